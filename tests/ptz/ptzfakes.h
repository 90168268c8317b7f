#pragma once
// Plain classes (no Q_OBJECT): the header is not a source of the tests that use it.
// Stand-ins for the PTZ tests: a connection that records its PTZ commands, a
// node whose channel count and PTZ support are set, a connection manager that
// hands out connections by name and a main window that may be in playback.
#include "appglobals.h"
#include "connectionsinterface.h"
#include "fakenetnode.h"
#include "httpconnection.h"
#include "ptztour.h"
#include "tilehost.h"

#include <QMap>
#include <QtTest>

struct tsPtzCall {
    int site;
    int channel;
    int flag;
    int command;
    int speed;
    int preset;
    bool operator==(const tsPtzCall &o) const
    {
        return site == o.site && channel == o.channel && flag == o.flag && command == o.command && speed == o.speed
               && preset == o.preset;
    }
};

namespace QTest {
template <>
inline char *toString(const tsPtzCall &c)
{
    return qstrdup(QByteArray("{site %1 ch %2 flag %3 cmd %4 speed %5 preset %6}")
                       .replace("%1", QByteArray::number(c.site))
                       .replace("%2", QByteArray::number(c.channel))
                       .replace("%3", QByteArray::number(c.flag))
                       .replace("%4", QByteArray::number(c.command))
                       .replace("%5", QByteArray::number(c.speed))
                       .replace("%6", QByteArray::number(c.preset))
                       .constData());
}
} // namespace QTest

class tcPtzNode : public tcFakeNetNode
{
public:
    using tcFakeNetNode::tcFakeNetNode;
    int channelCount() const override { return mnChannels; }
    bool supportsPtz(int, int) const override { return mbPtz; }
    int mnChannels = 0;
    bool mbPtz = true;
};

class tcRecordingConnection : public HttpConnection
{
public:
    explicit tcRecordingConnection(const QString &astrNode = QStringLiteral("Cam"))
        : HttpConnection(tpNetNode(new tcPtzNode(astrNode)))
    {
    }
    // Every capability on, as a PTZ camera reports them (speed excepted).
    void setAll(int anMax = 99) { setPtzCapabilities(true, false, true, true, true, true, true, true, anMax, anMax); }
    void setCaps(bool abPanTilt, bool abAf, bool abFocus, bool abIris, bool abZoom, bool abGo, bool abSet, int anMax)
    {
        setPtzCapabilities(abPanTilt, false, abAf, abFocus, abIris, abZoom, abGo, abSet, anMax, anMax);
    }
    tcPtzNode *ptzNode() const { return static_cast<tcPtzNode *>(node().data()); }

    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed, int anPreset) override
    {
        mlCalls.append({anSite, anChannel, anFlag, int(aeCommand), anSpeed, anPreset});
    }
    QList<tsPtzCall> mlCalls;
};

class tcPtzConnections : public tcConnectionsInterface
{
public:
    bool isActive(const QString &) const override { return false; }
    void searchHost(const QString &, tpSearchReq) override {}
    tpRTSPStreamer getStreamer(const RtspStreamRecord &, QSharedPointer<HttpConnection>, VideoViewer *,
                               bool) override
    {
        return {};
    }
    QSharedPointer<HttpConnection> getConnection(const QString &astrName) const override
    {
        return mmConnections.value(astrName);
    }
    QMap<QString, QSharedPointer<HttpConnection>> mmConnections;
};

class tcPtzMainWindow : public tcMainWindowBase, public tcTileHost
{
public:
    tcPtzMainWindow() : mpConnections(new tcPtzConnections) {}
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mpConnections; }
    bool isPlaybackActive() const override { return mbPlayback; }
    QSharedPointer<tcPtzConnections> mpConnections;
    bool mbPlayback = false;
};

// Installs the window as gpMainWindow for its lifetime.
class tcPtzWindowScope
{
public:
    explicit tcPtzWindowScope(tcMainWindowBase *apWindow) : mpSaved(gpMainWindow) { gpMainWindow = apWindow; }
    ~tcPtzWindowScope() { gpMainWindow = mpSaved; }

private:
    tcMainWindowBase *mpSaved;
};

inline tpTour makeTour(const QString &astrName, const QVector<tsTourStep> &alSteps, bool abLoop = false)
{
    tpTour t(new tsTour);
    t->name = astrName;
    t->steps = alSteps;
    t->loop = abLoop;
    return t;
}
