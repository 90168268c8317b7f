/*
 * Keeps the state of one camera: the operator's stream pair, the selectable streams and the
 * records the camera reported, stored by key or token. Building a node from a name or from JSON
 * runs init(), which settles the RTSP port and enters the node in a process-wide list; the
 * destructor takes it out again. streamRecord() picks a stream, and streamUrl() turns a stream id
 * into the address learnt for it. One mutex guards the list and another the addresses; the
 * remaining maps are used here without a lock.
 */
#include "onvifnode.h"

#include "constants.h"

#include <QJsonArray>
#include "mutexlocker.h"

namespace {
QMutex gRegistryMutex;
QList<tcOnvifNode *> &registry()
{
    // Built on the first call. Callers hold gRegistryMutex for as long as they use the returned
    // reference.
    static QList<tcOnvifNode *> list;
    return list;
}

void registerNode(tcOnvifNode *apNode)
{
    tcMutexLocker lock(&gRegistryMutex);
    registry().append(apNode);
}
} // namespace

// Registers the node but skips init(), so neither the port rule nor becomeOwnSource() is applied.
tcOnvifNode::tcOnvifNode() { registerNode(this); }

tcOnvifNode::tcOnvifNode(const QString &astrName, const tsHostInfo &aHost) : NetNode(astrName, aHost) { init(); }

tcOnvifNode::tcOnvifNode(const QJsonObject &aJson) : NetNode(aJson)
{
    init();
    mStreamList = tsStreamList::fromJson(aJson.value(QStringLiteral("strmList")).toObject());
    for (const QJsonValue &v : aJson.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject obj = v.toObject();
        // The JSON field "streamId" carries the map's sort key, while the stream's own id sits
        // inside "streamDisp". A repeated key keeps the last entry.
        mmStreams.insert(tnNodeJson::text(obj, QStringLiteral("streamId")),
                         tsStreamRef::fromJson(obj.value(QStringLiteral("streamDisp")).toObject()));
    }
}

tcOnvifNode::~tcOnvifNode()
{
    tcMutexLocker lock(&gRegistryMutex);
    registry().removeAll(this);
}

void tcOnvifNode::init()
{
    const int rtsp = rtspPort();
    // An RTSP port that is unset or equal to the web port is replaced by the standard 554: 80 with
    // web port 80 becomes 554, 8554 stays.
    if (rtsp < 1 || rtsp == webPort())
        setRtspPort(554);
    becomeOwnSource(mstrName);
    registerNode(this);
}

QList<tcOnvifNode *> tcOnvifNode::allNodes()
{
    // The list is copied under the lock, so callers can walk it without one. Its pointers own
    // nothing and must not be used after their node is destroyed.
    tcMutexLocker lock(&gRegistryMutex);
    return registry();
}

QJsonObject tcOnvifNode::toJson() const
{
    QJsonObject json = NetNode::toJson(); // "strmList" from streamList(), the operator's pair
    QJsonArray streams;
    for (auto it = mmStreams.cbegin(); it != mmStreams.cend(); ++it)
        streams.append(QJsonObject{{QStringLiteral("streamId"), it.key()},
                                   {QStringLiteral("streamDisp"), it.value().toJson()}});
    json.insert(QStringLiteral("streams"), streams);
    return json;
}

QString tcOnvifNode::typeName() const { return tnConst::kTypeOnvifCamera; }

QString tcOnvifNode::iconFile() const
{
    return isConnected() ? QStringLiteral("dome.svg") : QStringLiteral("dome_off.svg");
}

bool tcOnvifNode::rtpSeqRestartsOnPlay() const { return false; }
bool tcOnvifNode::supportsReversePlayback() const { return false; }
bool tcOnvifNode::needsTimeInfo() const { return false; }
bool tcOnvifNode::restoresPlaybackAfterExport() const { return true; }
bool tcOnvifNode::hasWebPort() const { return true; }
bool tcOnvifNode::hasStreamProfiles() const { return true; }
int tcOnvifNode::connectTimeoutMs() const { return 25000; }

// Prefers the operator's choice as long as the camera still lists its id. Otherwise the sort order
// decides: with 640x480 and 1920x1080 known, a high request takes the last, 1920x1080, and a low
// one the first. While no streams are known, the operator's choice is used unchecked.
RtspStreamRecord tcOnvifNode::streamRecord(bool abHighRes, int anChannel, int anSiteId) const
{
    tsStreamRef wanted;
    if (!mStreamList.isEmpty())
        wanted = pairOf(mStreamList, abHighRes);

    tsStreamRef chosen = wanted;
    bool known = false;
    if (!mStreamList.isEmpty()) {
        for (const tsStreamRef &ref : mmStreams) {
            if (ref.streamId == wanted.streamId) {
                known = true;
                break;
            }
        }
    }
    if (!known && !mmStreams.isEmpty())
        chosen = abHighRes ? mmStreams.last() : mmStreams.first();

    return streamRecordFor(chosen, abHighRes, anChannel, anSiteId);
}

QString tcOnvifNode::streamUrl(int, int, const QString &astrStreamId, bool, bool, const PlayTimes &) const
{
    // The id alone selects the address; channel, site, playback and times play no part.
    return streamUri(astrStreamId);
}

QString tcOnvifNode::searchPath(const tpVideoNode &, const QDateTime &, const QDateTime &) const { return QString(); }

void tcOnvifNode::getTimeZoneInfo(RecordingSearchInterface *) {}

tpVideoNode tcOnvifNode::videoNode(int, int)
{
    // The node is its own video source, so site and channel are ignored. The cast shares ownership
    // with the existing pointers to the node.
    return qSharedPointerDynamicCast<VideoNode>(sharedFromThis());
}

QMap<int, tpVideoNode> tcOnvifNode::channels() const { return {}; }
int tcOnvifNode::channelCount() const { return 0; }
tsStreamList tcOnvifNode::streamList() const { return mStreamList; }
void tcOnvifNode::setStreamList(const tsStreamList &aList) { mStreamList = aList; }
bool tcOnvifNode::hasLowStream() const { return !mStreamList.streamLo.streamId.isEmpty(); }

QList<tsStreamRef> tcOnvifNode::streamChoices() const
{
    // Until streams have been learnt, the defaults of the node type are offered.
    if (mmStreams.isEmpty())
        return defaultStreamChoices(eNodeOnvifCamera);
    return mmStreams.values();
}

bool tcOnvifNode::isSearchable() const { return false; }

void tcOnvifNode::setStreamUri(const QString &astrToken, const QString &astrUri)
{
    tcMutexLocker lock(&mUriMutex);
    assignShared(mmStreamUris[astrToken], astrUri);
}

QString tcOnvifNode::streamUri(const QString &astrToken) const
{
    tcMutexLocker lock(&mUriMutex);
    return mmStreamUris.value(astrToken);
}

QMap<QString, QString> tcOnvifNode::streamUris() const
{
    tcMutexLocker lock(&mUriMutex);
    return mmStreamUris;
}

void tcOnvifNode::clearStreamUris()
{
    tcMutexLocker lock(&mUriMutex);
    mmStreamUris.clear();
}

tnOnvif::tsProfileInfo &tcOnvifNode::setProfile(const QString &astrToken, const QString &astrName)
{
    // Replaces a record already kept under the token, including its encoder options. The reference
    // points into mmProfiles, so don't hold it across later changes to that map.
    return *mmProfiles.insert(astrToken, tnOnvif::tsProfileInfo(astrToken, astrName));
}

tnOnvif::tsProfileInfo &tcOnvifNode::profile(const QString &astrToken) { return mmProfiles[astrToken]; }

bool tcOnvifNode::hasEncoderOptions(const QString &astrToken) const
{
    // constFind() leaves the map alone, whereas profile() would insert a record for an unknown
    // token.
    const auto it = mmProfiles.constFind(astrToken);
    return it != mmProfiles.cend() && !it->mmOptions.isEmpty();
}

void tcOnvifNode::setEncoderConfig(const tnOnvif::tsEncoderConfig &aConfig) { mmEncoderConfigs.insert(aConfig.msToken, aConfig); }

bool tcOnvifNode::hasEncoderConfig(const QString &astrToken) const
{
    // Tells a reported configuration from the default record encoderConfig() gives for an unknown
    // token.
    return !astrToken.isEmpty() && mmEncoderConfigs.contains(astrToken);
}

tnOnvif::tsEncoderConfig tcOnvifNode::encoderConfig(const QString &astrToken) const
{
    return mmEncoderConfigs.value(astrToken);
}

void tcOnvifNode::setImagingSettings(const tnOnvif::tsImagingSettings &aSettings)
{
    mmImgSettings.insert(aSettings.msSourceToken, aSettings);
}

void tcOnvifNode::setImagingOptions(const QString &astrSourceToken, const tnOnvif::tsImagingOptions &aOptions)
{
    mmImgOptions.insert(astrSourceToken, aOptions);
}

tnOnvif::tsImagingSettings tcOnvifNode::imagingSettings(const QString &astrSourceToken) const
{
    return mmImgSettings.value(astrSourceToken);
}

bool tcOnvifNode::hasImagingOptions(const QString &astrSourceToken) const { return mmImgOptions.contains(astrSourceToken); }
