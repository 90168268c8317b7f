#pragma once
// What the stream-pool benchmarks share: a camera node with a fixed stream
// address, a connection that does nothing, a condition wait and a stream record.
#include "cameranode.h"
#include "constants.h"
#include "httpconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

class tcBenchNode : public tcCameraNode
{
public:
    explicit tcBenchNode(const QString &astrUrl) : tcCameraNode(), mstrUrl(astrUrl) { setName(QStringLiteral("Cam")); }
    QString typeName() const override { return tnConst::kTypeOnvifCamera; }
    QString streamUrl(int, int, const QString &, bool, bool, const PlayTimes &) const override { return mstrUrl; }
    QString mstrUrl;
};

class tcIdleConnection : public HttpConnection
{
public:
    using HttpConnection::HttpConnection;
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}
};

// Runs events until the condition holds or the time is up; whether it holds.
inline bool waitFor(const std::function<bool()> &afDone, int anMs, int anSliceMs = 20)
{
    QElapsedTimer t;
    t.start();
    while (!afDone() && t.elapsed() < anMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, anSliceMs);
    return afDone();
}

// Stream "1" (high) or "2" (low) of a channel at 127.0.0.1.
inline RtspStreamRecord record(quint16 anPort, int anChannel, bool abHigh)
{
    RtspStreamRecord r;
    r.host = QStringLiteral("127.0.0.1");
    r.rtspPort = anPort;
    r.channel = anChannel;
    r.streamDisp = abHigh ? QStringLiteral("Main") : QStringLiteral("Sub");
    r.streamId = abHigh ? QStringLiteral("1") : QStringLiteral("2");
    r.highRes = abHigh;
    return r;
}
