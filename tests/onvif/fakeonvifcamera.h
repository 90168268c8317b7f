#pragma once
// The fake ONVIF camera of tests/peers as a process with its own scenario and request log,
// one connection run against it, and a capture of debug lines.
#include "constants.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "peerprocess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
const QString kPeer = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/onvif_camera_peer.py");
constexpr int kWaitMs = 60000;

// Captures every message while alive.
struct tsLogCapture
{
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &asText) { lines().append(asText); }
    tsLogCapture() : mPrevious(qInstallMessageHandler(&handler)) { lines().clear(); }
    ~tsLogCapture() { qInstallMessageHandler(mPrevious); }
    QtMessageHandler mPrevious;
};

// A fake camera process with its scenario and request log in a folder of its own.
class tcFakeCamera
{
public:
    QString path(const QString &astrName) const { return mDir.filePath(astrName); }
    bool start(const QJsonObject &aScenario, quint16 anPort = 0)
    {
        if (!setScenario(aScenario))
            return false;
        if (!mProcess.start(QStringLiteral("/usr/bin/python3"),
                            {kPeer, QStringLiteral("--state"), mDir.path(), QStringLiteral("--port"),
                             QString::number(anPort)},
                            QStringLiteral("PORT ")))
            return false;
        mnPort = quint16(mProcess.readyText().trimmed().toUInt());
        return mnPort != 0;
    }
    void stop() { mProcess.stop(); }
    bool setScenario(const QJsonObject &aScenario) const
    {
        QFile f(mDir.filePath(QStringLiteral("scenario.json")));
        return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(aScenario).toJson()) > 0;
    }
    QList<QJsonObject> requests() const { return readLog(mDir.filePath(QStringLiteral("requests.log"))); }
    // Requests as they arrived, before any answer, with the number of their connection.
    QList<QJsonObject> arrivals() const { return readLog(mDir.filePath(QStringLiteral("arrivals.log"))); }
    static QList<QJsonObject> readLog(const QString &astrFile)
    {
        QList<QJsonObject> out;
        QFile f(astrFile);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    static QStringList ops(const QList<QJsonObject> &alLog)
    {
        QStringList out;
        for (const QJsonObject &o : alLog)
            out << o.value(QStringLiteral("op")).toString();
        return out;
    }
    quint16 port() const { return mnPort; }

private:
    QTemporaryDir mDir;
    tcPeerProcess mProcess;
    quint16 mnPort = 0;
};

// One connection to a camera node, with its two outcomes counted; started at once.
struct tsRun
{
    explicit tsRun(const QSharedPointer<tcOnvifNode> &apNode, int anRetryUnitMs = 0, int anRequestTimeoutMs = 0)
        : node(apNode), conn(apNode), connected(&conn, &HttpConnection::sig_connected),
          errors(&conn, &HttpConnection::sig_connError)
    {
        if (anRetryUnitMs > 0)
            conn.setRetryUnitMs(anRetryUnitMs);
        if (anRequestTimeoutMs > 0)
            conn.setRequestTimeoutMs(anRequestTimeoutMs);
        conn.tryConnect(true);
    }
    int outcomes() const { return connected.count() + errors.count(); }
    QString error() const { return errors.value(0).value(0).toString(); }
    QSharedPointer<tcOnvifNode> node;
    tcOnvifConnection conn;
    QSignalSpy connected;
    QSignalSpy errors;
};

// A camera node on the fake's loopback port.
inline QSharedPointer<tcOnvifNode> makeCameraNode(quint16 anPort, const QString &asUser = QStringLiteral("admin"),
                                                  const QString &asPassword = QStringLiteral("secret"),
                                                  const QString &asName = QStringLiteral("Cam"))
{
    tsHostInfo h;
    h.ipAddr = QStringLiteral("127.0.0.1");
    h.hostType = 0;
    h.portId = anPort;
    h.rtspPort = 554;
    h.userId = asUser;
    h.userPw = asPassword;
    return qSharedPointerCast<tcOnvifNode>(NetNode::createNode(eNodeOnvifCamera, h, asName, QString()));
}
} // namespace
