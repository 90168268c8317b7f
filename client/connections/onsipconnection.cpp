/*
 * Links to an IP camera through one RTSP worker and sends PTZ moves as control commands.
 * tryConnect makes the worker; the answer to its OPTIONS request marks the camera connected, and
 * slot_rtspDisco drops the worker when the stream ends by itself. A camera that the layout hook
 * does not report gets a probe, which is torn down after that first answer. mbTornDown is set
 * before each teardown, so that the end that follows is not taken for a lost camera.
 */
#include "onsipconnection.h"

#include "appglobals.h"
#include "connections.h"
#include "rtspstream.h"

namespace {
// One hook serves all connections. As a function-local static it is made on first use, so it can
// be set before a connection exists.
std::function<bool(const QString &)> &layoutHook()
{
    static std::function<bool(const QString &)> hook;
    return hook;
}
// Null while there is no main window or no manager yet, or when the manager is not a Connections,
// so callers test the result.
QSharedPointer<Connections> manager()
{
    return gpMainWindow ? qSharedPointerDynamicCast<Connections>(gpMainWindow->connectionManager())
                        : QSharedPointer<Connections>();
}
} // namespace

OnsipConnection::OnsipConnection(tpNetNode apNode) : HttpConnection(std::move(apNode))
{
    setPtzCapabilities(true, false, false, true, true, true, true, true, 32, 32);
}

OnsipConnection::~OnsipConnection() = default;

void OnsipConnection::setLayoutHook(std::function<bool(const QString &)> afContains)
{
    layoutHook() = std::move(afContains);
}

void OnsipConnection::tryConnect(bool abRetry)
{
    if (Connections::playbackActive())
        return;
    // A connected stream is kept; a worker whose stream is missing or not connected is replaced
    // below.
    if (mpStreamer && mpStreamer->stream() && mpStreamer->stream()->isConnected())
        return;
    HttpConnection::tryConnect(abRetry);
    if (!mpNode)
        return;
    const RtspStreamRecord record = mpNode->streamRecord(false, -1, -1);
    mpStreamer = RTSPStreamer::create(record, mpNode, 0, false);
    // Left set from the previous worker, this flag would make slot_rtspDisco ignore the loss of
    // the new one.
    mbTornDown = false;
    mbProbeOnly = !(layoutHook() && layoutHook()(nodeName()));
    RTSPStreamer *w = mpStreamer.data();
    // The connections are made before startup, so no early signal is missed. They are queued, so a
    // signal from a replaced worker can still arrive; the response and disconnect slots therefore
    // compare sender().
    connect(w, &RTSPStreamer::sig_rtspError, this, &OnsipConnection::slot_rtspError, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_rtspDisco, this, &OnsipConnection::slot_rtspDisco, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_rtspResponse, this, &OnsipConnection::slot_rtspResponse, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_gotHostIp, this, &HttpConnection::sig_gotHostIp, Qt::QueuedConnection);
    if (mbProbeOnly)
        w->setOptionsOnly();
    w->startup();
    if (!mbProbeOnly)
        if (const auto mgr = manager())
            mgr->addStreamer(mpStreamer, nodeName());
}

void OnsipConnection::disConnect()
{
    if (!mbOnsipConnected)
        return;
    mbOnsipConnected = false;
    HttpConnection::disConnect();
    if (mpStreamer) {
        mbTornDown = true;
        mpStreamer->teardown();
    }
}

bool OnsipConnection::isActive() const { return mbOnsipConnected; }

bool OnsipConnection::isConnected() const
{
    if (mpStreamer)
        return true;
    // Asking starts an attempt when there is no worker. The result says that a worker exists, not
    // that the camera has answered; isActive tells that.
    const_cast<OnsipConnection *>(this)->tryConnect(true);
    return !mpStreamer.isNull();
}

void OnsipConnection::requestSnapshot(tsSnapshotRequest)
{
    qWarning() << "ONSIP: Attempted to send snapshot command (not implemented)";
}

// For example, ePTZ_GoToPreset with preset 5 gives ptz.cgi?cmd=presetgoto&id=5, and ePTZ_LeftUp
// gives ptz.cgi?cmd=movecont&dir=-1,1. Only the two preset commands use anPreset.
QString OnsipConnection::ptzCommandPath(ePTZCmd aeCommand, int anPreset)
{
    QString text;
    switch (aeCommand) {
    case ePTZ_GoToPreset:
        text = QStringLiteral("cmd=presetgoto&id=%1").arg(anPreset);
        break;
    case ePTZ_SetPreset:
        text = QStringLiteral("cmd=presetsave&id=%1").arg(anPreset);
        break;
    case ePTZ_FocusFar:
        text = QStringLiteral("cmd=focuscont&dir=1");
        break;
    case ePTZ_FocusNear:
        text = QStringLiteral("cmd=focuscont&dir=-1");
        break;
    case ePTZ_IrisOpen:
        text = QStringLiteral("cmd=iriscont&dir=1");
        break;
    case ePTZ_IrisClose:
        text = QStringLiteral("cmd=iriscont&dir=-1");
        break;
    case ePTZ_ZoomIn:
        text = QStringLiteral("cmd=zoomcont&dir=1");
        break;
    case ePTZ_ZoomOut:
        text = QStringLiteral("cmd=zoomcont&dir=-1");
        break;
    default: {
        static const QHash<int, QString> moves{{ePTZ_Up, "0,1"},       {ePTZ_Down, "0,-1"},    {ePTZ_Left, "-1,0"},
                                               {ePTZ_Right, "1,0"},     {ePTZ_LeftUp, "-1,1"},  {ePTZ_LeftDown, "-1,-1"},
                                               {ePTZ_RightUp, "1,1"},   {ePTZ_RightDown, "1,-1"}};
        text = QStringLiteral("cmd=movecont&dir=%1").arg(moves.value(aeCommand, QStringLiteral("0,0")));
        break;
    }
    }
    return QStringLiteral("ptz.cgi?%1").arg(text);
}

void OnsipConnection::sendPtzCommand(int anSite, int anChannel, int, ePTZCmd aeCommand, int, int anPreset)
{
    const QString path = ptzCommandPath(aeCommand, anPreset);
    tsPtzTag tag = ptzTag(aeCommand, anSite, anChannel);
    // The move "0,0" (a Stop, auto focus, an unknown code) ends every continuous move.
    if (path == ptzCommandPath(ePTZ_Stop, 0)) {
        tag.kind = ePtzStop;
        tag.axes = ePtzAllAxes;
    }
    sendControlCmd(path, false, QByteArray(), tag);
}

void OnsipConnection::slot_rtspResponse(int nRtspCmd)
{
    if (nRtspCmd != eRtspOptions || sender() != mpStreamer.data())
        return;
    mbOnsipConnected = true;
    LOG_SIG << this << "slot_rtspResponse" << "OnsipConnection::sig_connected";
    emit sig_connected();
    // The worker stays in mpStreamer after the teardown, so isConnected remains true and does not
    // start another probe.
    if (mbProbeOnly && mpStreamer) {
        mbProbeOnly = false;
        mbTornDown = true;
        mpStreamer->teardown();
    }
}

void OnsipConnection::slot_rtspDisco(int)
{
    // The end of a stream this connection tore down itself (a probe, a disconnect) changes nothing.
    if (!mpStreamer || sender() != mpStreamer.data() || mbTornDown || !mpStreamer->stream())
        return;
    if (const auto mgr = manager())
        mgr->setConnected(nodeName(), false, true);
    // With the pointer empty, the next isConnected or tryConnect can make a new worker.
    mpStreamer.reset();
}

void OnsipConnection::slot_rtspError(QString error, int iErrorCode)
{
    qWarning() << "Warning:" << this << "slot_rtspError" << error << iErrorCode;
    disConnect();
}
