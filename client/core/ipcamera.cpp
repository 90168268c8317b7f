/*
 * Models one camera as both a device node and its single video source. The stream list is held
 * twice, in mStreams for the device side and mVideoStreams for the video side; constructors and
 * setStreamList() fill both, and readers prefer mStreams. The shape number picks the icon and
 * decides whether PTZ is offered.
 */
#include "ipcamera.h"

#include "constants.h"

IPCamera::IPCamera() = default;

IPCamera::IPCamera(const QString &astrName, const tsHostInfo &aHost) : NetNode(astrName, aHost)
{
    const tsStreamList list = defaultStreamList(eNodeIPCamera);
    mStreams = list;
    mVideoStreams = list;
    becomeOwnSource(astrName);
}

IPCamera::IPCamera(const QJsonObject &aJson) : NetNode(aJson)
{
    if (mStreams.isEmpty()) // the video side is still empty here
        mStreams = defaultStreamList(eNodeIPCamera);
    mnShape = tnNodeJson::integer(aJson, QStringLiteral("ptzDome"), -1);
    tsHostInfo host = hostInfo();
    // Equal ports leave only the RTSP one: with both at 554, portId becomes 0 and rtspPort stays
    // 554. The edit is made on a local copy, so it must be handed back through setHostInfo().
    if (host.rtspPort == host.portId) {
        host.portId = 0;
        setHostInfo(host);
    }
    becomeOwnSource(mstrName);
    mChInfo.ptzDome = mnShape;
    mVideoStreams = ownStreamList();
}

IPCamera::~IPCamera() = default;

QIcon IPCamera::icon() const { return resourceIcon(iconFile()); }

QJsonObject IPCamera::toJson() const
{
    // Built once, on the first call, and shared by all cameras; this camera's own shape is written
    // in afterwards.
    static const QJsonObject keys = tnNodeJson::keyTemplate(NetNode::jsonKeys(), {QStringLiteral("ptzDome")});
    QJsonObject json = NetNode::fillJson(keys);
    json[QStringLiteral("ptzDome")] = mnShape;
    return json;
}

QString IPCamera::typeName() const { return tnConst::kTypeIPCamera; }

QString IPCamera::iconFile() const
{
    // Shape 1 while disconnected gives "dome_off.svg"; -1 falls through to "lens".
    const QString word = mnShape == 0 ? QStringLiteral("bullet") : mnShape == 1 ? QStringLiteral("dome")
                                                                                 : QStringLiteral("lens");
    return word + (isConnected() ? QStringLiteral(".svg") : QStringLiteral("_off.svg"));
}

QString IPCamera::series() const { return tnConst::kFamilyOnsip; }
bool IPCamera::supportsPtz(int, int) const { return mnShape == 1; }
bool IPCamera::needsTimeInfo() const { return false; }
bool IPCamera::hasWebPort() const { return true; }
bool IPCamera::hasRtspPort() const { return true; }

RtspStreamRecord IPCamera::streamRecord(bool abHighRes, int anChannel, int anSiteId) const
{
    return streamRecordFor(pairOf(ownStreamList(), abHighRes), abHighRes, anChannel, anSiteId);
}

// Playback, export and times are ignored: id "1" gives a path of "StdCh1" either way.
QString IPCamera::streamUrl(int, int, const QString &astrStreamId, bool, bool, const PlayTimes &) const
{
    return QStringLiteral("rtsp://%1:%2/%3")
        .arg(hostAddress())
        .arg(rtspPort())
        .arg(QStringLiteral("StdCh%1").arg(astrStreamId));
}

// Needs a camera already owned by a QSharedPointer; otherwise the result is null.
tpVideoNode IPCamera::videoNode(int, int)
{
    return qSharedPointerDynamicCast<VideoNode>(sharedFromThis());
}

QMap<int, tpVideoNode> IPCamera::channels() const { return {}; }
int IPCamera::channelCount() const { return 0; }

tsStreamList IPCamera::streamList() const
{
    if (!mStreams.isEmpty())
        return mStreams;
    if (!mVideoStreams.isEmpty())
        return mVideoStreams;
    return tsStreamList();
}

void IPCamera::setStreamList(const tsStreamList &aList)
{
    mStreams = aList;
    mVideoStreams = aList;
}

bool IPCamera::hasLowStream() const
{
    // A non-empty mStreams decides alone, even when only mVideoStreams has a low stream id.
    if (!mStreams.isEmpty())
        return !mStreams.streamLo.streamId.isEmpty();
    return !mVideoStreams.streamLo.streamId.isEmpty();
}

QList<tsStreamRef> IPCamera::streamChoices() const { return defaultStreamChoices(eNodeIPCamera); }
bool IPCamera::isSearchable() const { return false; }
