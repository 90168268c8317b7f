/*
 * Keeps one network device's settings, clock and recording maps, converts the settings to and from
 * JSON, and starts searches and streams through the main window's connection manager. Separate
 * mutexes guard the host record, the pending requests, the zone, the measured clock and the
 * recording maps, and getters return copies taken under them. A day search is built, stored under
 * its key and then handed to the manager under the node's name. setRecordings, addRecordingDays
 * and the note methods file what was found and when it was asked, and the read methods answer from
 * those maps.
 */
#include "netnode.h"

#include "appglobals.h"
#include "constants.h"
#include "logging.h"
#include "timehelpers.h"

#include <QHostAddress>
#include "mutexlocker.h"
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <utility>

namespace {
// Dotted IPv4 other than 0.0.0.0.
bool isUsableIpv4(const QString &astrText)
{
    // The pattern insists on four decimal parts but not on their range; a part such as 300 passes
    // here and is refused by setAddress below.
    static const QRegularExpression re(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    if (!re.match(astrText).hasMatch())
        return false;
    QHostAddress addr;
    if (!addr.setAddress(astrText) || addr.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return addr.toIPv4Address() != 0;
}

} // namespace

// Null while there is no main window, so each caller tests the result before using it.
QSharedPointer<tcConnectionsInterface> NetNode::connectionManager()
{
    return gpMainWindow ? gpMainWindow->connectionManager() : QSharedPointer<tcConnectionsInterface>();
}

void NetNode::sendTimeInfoRequest(const QString &astrPath, RecordingSearchInterface *apListener)
{
    const QSharedPointer<tcConnectionsInterface> mgr = connectionManager();
    if (!mgr)
        return;
    tpSearchReq req(new RecordingSearch);
    req->node = sharedFromThis();
    req->mode = RecordingSearch::eTimeInfo;
    req->path = astrPath;
    req->listener = apListener;
    // Stored before it is sent, so searchRequest(0) already finds it when the answer comes. The
    // insert replaces an earlier request under key 0.
    putSearchRequest(0, req);
    mgr->searchHost(mstrName, req);
}

// ---------------------------------------------------------------- construction

NetNode::NetNode() = default;

NetNode::NetNode(const QString &astrName, const tsHostInfo &aHost)
    : mstrName(astrName), mHost(aHost), mstrUuid(newUuid())
{
}

// Rebuilds a node from its stored row. The host record is completed in a local first, because the
// older rows need their address moved between fields before it becomes mHost.
NetNode::NetNode(const QJsonObject &aJson)
{
    using namespace tnNodeJson;
    tsHostInfo host;
    host.hostType = integer(aJson, QStringLiteral("hostType"), -1, -1, 2);
    host.ipAddr = text(aJson, QStringLiteral("ipAddr"));
    host.ddnsn = text(aJson, QStringLiteral("ddnsn"));
    host.qrCode = text(aJson, QStringLiteral("qrCode"));
    if (host.hostType < 0) {
        // Rows written before the address kind was stored.
        if (isUsableIpv4(host.ipAddr) || !host.ddnsn.isEmpty()) {
            host.hostType = 0;
        } else {
            // With no DNS name stored and no usable IPv4 text, the old address field must hold a
            // host name, so it moves to ddnsn and type 1 makes addressOf read it there.
            host.ddnsn = host.ipAddr;
            host.ipAddr.clear();
            host.hostType = 1;
        }
        // The opposite case: a dotted address stored as the DNS name with an empty ipAddr was
        // given type 0 above, and addressOf reads ipAddr for that type, so the text has to move.
        if (isUsableIpv4(host.ddnsn) && host.ipAddr.isEmpty()) {
            host.ipAddr = host.ddnsn;
            host.ddnsn.clear();
        }
    }
    host.rtspPort = port(aJson, QStringLiteral("rtspPort"), 0);
    host.portId = port(aJson, QStringLiteral("portId"), 0);
    // A row without an RTSP port uses the web port for both: portId 8080 and no rtspPort give 8080
    // twice.
    if (host.rtspPort == 0)
        host.rtspPort = host.portId;
    host.userPw = text(aJson, QStringLiteral("userPw"));
    host.userId = text(aJson, QStringLiteral("userId"));
    mHost = host;

    mstrName = text(aJson, QStringLiteral("name"));
    mbShowAll = boolean(aJson, QStringLiteral("showAll"), true);
    mstrLayout = text(aJson, QStringLiteral("layout"));
    mbHttps = boolean(aJson, QStringLiteral("https"), false);
    mbIgnoreSSL = boolean(aJson, QStringLiteral("ignoreSSL"), false);
    mstrUuid = text(aJson, QStringLiteral("uuid"));
    // A row without an identity gets a new one, which lasts beyond this object only if the node is
    // written back.
    if (mstrUuid.isEmpty())
        mstrUuid = newUuid();
    if (aJson.contains(QStringLiteral("strmList")))
        mStreams = tsStreamList::fromJson(aJson.value(QStringLiteral("strmList")).toObject());
}

NetNode::~NetNode() = default;

QString NetNode::newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces);
}

// ---------------------------------------------------------------- virtual operations

const QJsonObject &NetNode::jsonKeys()
{
    // Built once on first use and then shared; fillJson works on its own copy, so the template
    // stays unchanged.
    static const QJsonObject keys = tnNodeJson::keyTemplate(
        {QStringLiteral("name"), QStringLiteral("userId"), QStringLiteral("userPw"), QStringLiteral("hostType"),
         QStringLiteral("ipAddr"), QStringLiteral("ddnsn"), QStringLiteral("qrCode"), QStringLiteral("portId"),
         QStringLiteral("rtspPort"), QStringLiteral("strmList"), QStringLiteral("typeId"), QStringLiteral("showAll"),
         QStringLiteral("layout"), QStringLiteral("uuid"), QStringLiteral("https"), QStringLiteral("ignoreSSL")});
    return keys;
}

QJsonObject NetNode::toJson() const
{
    return fillJson(jsonKeys());
}

// Starts from the given template and overwrites the keys below. A key in aKeys that is not set
// here keeps the template's value, so a caller with a larger template has to fill its additional
// keys itself.
QJsonObject NetNode::fillJson(const QJsonObject &aKeys) const
{
    // One snapshot for all host keys, so a change made by another thread cannot mix old and new
    // fields in a row.
    const tsHostInfo host = hostInfo();
    QJsonObject json = aKeys;
    json[QStringLiteral("name")] = mstrName;
    json[QStringLiteral("userId")] = host.userId;
    json[QStringLiteral("userPw")] = host.userPw;
    json[QStringLiteral("hostType")] = host.hostType;
    json[QStringLiteral("ipAddr")] = host.ipAddr;
    json[QStringLiteral("ddnsn")] = host.ddnsn;
    json[QStringLiteral("qrCode")] = host.qrCode;
    json[QStringLiteral("portId")] = host.portId;
    json[QStringLiteral("rtspPort")] = host.rtspPort;
    json[QStringLiteral("strmList")] = streamList().toJson();
    json[QStringLiteral("typeId")] = typeName();
    json[QStringLiteral("showAll")] = mbShowAll;
    json[QStringLiteral("layout")] = mstrLayout;
    json[QStringLiteral("uuid")] = mstrUuid;
    json[QStringLiteral("https")] = mbHttps;
    json[QStringLiteral("ignoreSSL")] = mbIgnoreSSL;
    return json;
}

QString NetNode::typeName() const { return QStringLiteral("N/A"); }

QString NetNode::iconFile() const
{
    return isConnected() ? QStringLiteral("client-01.svg") : QStringLiteral("client_off.svg");
}

QString NetNode::series() const { return QStringLiteral("N/A"); }
bool NetNode::rtpSeqRestartsOnPlay() const { return false; }
bool NetNode::supportsReversePlayback() const { return true; }
bool NetNode::needsTimeInfo() const { return true; }
bool NetNode::usesGetParamControl() const { return false; }
bool NetNode::restoresPlaybackAfterExport() const { return true; }
bool NetNode::hasWebPort() const { return false; }
bool NetNode::hasRtspPort() const { return false; }
bool NetNode::hasStreamProfiles() const { return false; }
int NetNode::defaultWebPort() const { return 80; }
int NetNode::defaultRtspPort() const { return 554; }
QString NetNode::webPortLabel() const { return QStringLiteral("Web Port"); }
int NetNode::connectTimeoutMs() const { return 5000; }
int NetNode::requestTimeoutMs() const { return 10000; }
bool NetNode::isRecorder() const { return false; }
void NetNode::setModel(const QString &) {}

RtspStreamRecord NetNode::streamRecord(bool abHighRes, int anChannel, int anSiteId) const
{
    return streamRecordFor(pairOf(streamList(), abHighRes), abHighRes, anChannel, anSiteId);
}

tsStreamRef NetNode::pairOf(const tsStreamList &aList, bool abHighRes)
{
    return abHighRes ? aList.streamHi : aList.lowOrHigh(false);
}

RtspStreamRecord NetNode::streamRecordFor(const tsStreamRef &aPair, bool abHighRes, int anChannel, int anSiteId) const
{
    const tsHostInfo host = hostInfo(); // one snapshot: address and port agree
    RtspStreamRecord rec;
    rec.host = addressOf(host);
    rec.rtspPort = host.rtspPort;
    rec.userId = host.userId;
    rec.userPw = host.userPw;
    rec.siteId = anSiteId;
    rec.channel = anChannel;
    rec.streamDisp = aPair.streamDisp;
    rec.streamId = aPair.streamId;
    rec.highRes = abHighRes;
    return rec;
}

QString NetNode::streamUrl(int, int, const QString &, bool, bool, const PlayTimes &) const { return QString(); }

QString NetNode::searchPath(const tpVideoNode &, const QDateTime &, const QDateTime &) const { return QString(); }

void NetNode::getTimeZoneInfo(RecordingSearchInterface *apListener)
{
    // The base class has nothing to ask, so it reports completion at once, on the caller's thread
    // and with a null channel; the listener is not left waiting.
    if (apListener)
        apListener->onSearchComplete(sharedFromThis(), tpVideoNode());
}

int NetNode::setSessionID(int, const QString &) { return 0; }

bool NetNode::supportsPtz(int, int) const { return true; }

tpRTSPStreamer NetNode::openStream(VideoViewer *apViewer, QSharedPointer<HttpConnection> apConnection, int anSiteId,
                                   int anChannel, bool abHighRes)
{
    const QSharedPointer<tcConnectionsInterface> mgr = connectionManager();
    // Without a manager the caller gets a null streamer and has to test for it.
    if (!mgr) {
        qWarning() << "Error:" << this << "openStream" << "no connection manager for" << mstrName;
        return tpRTSPStreamer();
    }
    return mgr->getStreamer(streamRecord(abHighRes, anChannel, anSiteId), apConnection, apViewer, false);
}

QString NetNode::makeUrl(const QString &astrBase, const QString &astrPath) const
{
    // A path that already carries a scheme is a complete URL and must not get the base in front.
    // Otherwise a slash is added only when the base does not end in one, so \"base\" and \"base/\"
    // give the same result.
    if (astrPath.contains(QLatin1String("://")))
        return astrPath;
    if (astrBase.endsWith(QLatin1Char('/')))
        return QStringLiteral("%1%2").arg(astrBase, astrPath);
    return QStringLiteral("%1/%2").arg(astrBase, astrPath);
}

tsStreamList NetNode::ownStreamList() const
{
    return mStreams.isEmpty() ? tsStreamList() : mStreams;
}

tsStreamList NetNode::streamList() const { return ownStreamList(); }

void NetNode::setStreamList(const tsStreamList &aList) { mStreams = aList; }

bool NetNode::hasLowStream() const { return !mStreams.streamLo.streamId.isEmpty(); }

void NetNode::addContextMenuActions(QMenu *) {}

// ---------------------------------------------------------------- host and identity

tsHostInfo NetNode::hostInfo() const
{
    tcMutexLocker lock(&mHostMutex);
    return mHost;
}

void NetNode::setHostInfo(const tsHostInfo &aHost)
{
    // The copy is made before the lock and swapped in. Being declared first, it is destroyed after
    // the lock is released, so the old strings are freed without holding up other threads.
    tsHostInfo copy(aHost);
    tcMutexLocker lock(&mHostMutex);
    std::swap(mHost, copy);
}

// Type 1 selects the DNS name and type 2 the QR code; every other value, including -1, falls back
// to the IP address. It takes no lock, so a caller passing mHost itself must hold mHostMutex.
QString NetNode::addressOf(const tsHostInfo &aHost)
{
    if (aHost.hostType == 1)
        return aHost.ddnsn;
    if (aHost.hostType == 2)
        return aHost.qrCode;
    return aHost.ipAddr;
}

QString NetNode::hostAddress() const
{
    tcMutexLocker lock(&mHostMutex);
    return addressOf(mHost);
}

// Reads the one field selected by the member pointer. The return value is copied before the lock
// is released, so no caller keeps a reference into mHost.
template <typename T> T NetNode::hostField(T tsHostInfo::*apField) const
{
    tcMutexLocker lock(&mHostMutex);
    return mHost.*apField;
}

void NetNode::setHostText(QString tsHostInfo::*apField, const QString &astrValue)
{
    tcMutexLocker lock(&mHostMutex);
    assignShared(mHost.*apField, astrValue);
}

void NetNode::setHostNumber(int tsHostInfo::*apField, int anValue)
{
    tcMutexLocker lock(&mHostMutex);
    mHost.*apField = anValue;
}

QString NetNode::ipAddr() const { return hostField(&tsHostInfo::ipAddr); }
QString NetNode::ddnsName() const { return hostField(&tsHostInfo::ddnsn); }
QString NetNode::qrCode() const { return hostField(&tsHostInfo::qrCode); }
QString NetNode::userId() const { return hostField(&tsHostInfo::userId); }
QString NetNode::userPw() const { return hostField(&tsHostInfo::userPw); }
int NetNode::hostType() const { return hostField(&tsHostInfo::hostType); }
int NetNode::webPort() const { return hostField(&tsHostInfo::portId); }
int NetNode::rtspPort() const { return hostField(&tsHostInfo::rtspPort); }
void NetNode::setIpAddr(const QString &astrAddr) { setHostText(&tsHostInfo::ipAddr, astrAddr); }
void NetNode::setDdnsName(const QString &astrName) { setHostText(&tsHostInfo::ddnsn, astrName); }
void NetNode::setQrCode(const QString &astrCode) { setHostText(&tsHostInfo::qrCode, astrCode); }
void NetNode::setHostType(int anType) { setHostNumber(&tsHostInfo::hostType, anType); }
void NetNode::setWebPort(int anPort) { setHostNumber(&tsHostInfo::portId, anPort); }
void NetNode::setRtspPort(int anPort) { setHostNumber(&tsHostInfo::rtspPort, anPort); }

void NetNode::setResolvedAddress(const QString &astrAddr, int anPort)
{
    // Virtual answers first: they must not run under the host lock.
    QString type = typeName();
    const int nodeType = nodeTypeIndex(type);
    const QString family = series();

    tcMutexLocker lock(&mHostMutex);
    assignShared(mHost.ipAddr, astrAddr);
    // A port below 1 means that only the address was resolved; the stored ports stay as they are.
    if (anPort < 1)
        return;
    switch (nodeType) {
    case eNodeDVRecorder:
        // A recorder of family 3 keeps its web port. A series that is not in the map yields -1 and
        // therefore takes the new port.
        if (tnConst::kFamilyMap.value(family, -1) != 3)
            mHost.portId = anPort;
        break;
    case eNodeOnvifCamera:
        mHost.portId = anPort;
        break;
    case eNodeCQServer:
        // Both ports lie 2 above the resolved one: 8000 gives 8002 for web and RTSP alike.
        mHost.portId = anPort + 2;
        mHost.rtspPort = anPort + 2;
        break;
    default:
        break;
    }
}

bool NetNode::isConnected() const
{
    const QSharedPointer<tcConnectionsInterface> mgr = connectionManager();
    // The manager looks connections up by node name, so the answer depends on mstrName being the
    // name the connection was made under.
    return mgr && mgr->isActive(mstrName);
}

// Returns a null pointer when nothing is stored under the key.
tpSearchReq NetNode::searchRequest(int anKey) const
{
    tcMutexLocker lock(&mSearchMutex);
    return mmSearchReqs.value(anKey);
}

int NetNode::searchRequestCount() const
{
    tcMutexLocker lock(&mSearchMutex);
    return mmSearchReqs.size();
}

void NetNode::putSearchRequest(int anKey, const tpSearchReq &apRequest)
{
    tcMutexLocker lock(&mSearchMutex);
    mmSearchReqs.insert(anKey, apRequest);
}

// ---------------------------------------------------------------- day searches

bool NetNode::buildDaySearch(const tpVideoNode &apChannel, const QDate &aDate, RecordingSearchInterface *apListener)
{
    // Refused before anything is stored, so an earlier request under the same key stays in place;
    // startDaySearch relies on the false result.
    if (!aDate.isValid()) {
        qWarning() << "Error:" << this << "buildDaySearch" << mstrName << "invalid date";
        return false;
    }
    tpSearchReq req(new RecordingSearch);
    req->node = sharedFromThis();
    req->channel = apChannel;
    req->mode = RecordingSearch::eRecordingDays;
    req->month = monthKey(aDate);
    req->day = aDate.day();
    req->date = aDate;
    // The client's day, from its first moment to the last second before the next day's.
    req->path = searchPath(apChannel, QDateTime::fromMSecsSinceEpoch(localDayStartMs(aDate)),
                           QDateTime::fromMSecsSinceEpoch(localDayEndMs(aDate) - 1000));
    req->listener = apListener;
    req->askedMs = QDateTime::currentMSecsSinceEpoch();
    // Only warns: the request is still stored and reported as built, but it carries no node.
    if (!req->node)
        qWarning() << "Error:" << this << "buildDaySearch" << mstrName << "is not held by a shared pointer";
    putSearchRequest(req->key(), req);
    return true;
}

void NetNode::startDaySearch(const tpVideoNode &apChannel, const QDate &aDate, RecordingSearchInterface *apListener)
{
    const QSharedPointer<tcConnectionsInterface> mgr = connectionManager();
    if (!mgr)
        return;
    if (!buildDaySearch(apChannel, aDate, apListener))
        return; // an older request under the same key must not go out again
    // Reads the request back under the channel's key, or 0 without a channel.
    // RecordingSearch::key() must yield the same number, or the request just built is not the one
    // found here.
    const tpSearchReq req = searchRequest(apChannel ? apChannel->channelKey() : 0);
    if (req)
        mgr->searchHost(mstrName, req);
}

// Key -1 clears every request, any other key removes just its own. The result tells whether
// nothing is pending any more, taken under the same lock as the removal.
bool NetNode::removeSearchRequest(int anKey)
{
    tcMutexLocker lock(&mSearchMutex);
    if (anKey == -1)
        mmSearchReqs.clear();
    else
        mmSearchReqs.remove(anKey);
    return mmSearchReqs.isEmpty();
}

namespace tnNodeHooks {
// Maps a channel to the node that should receive the search time. It may stay empty, in which case
// noteTodaySearch uses the channel it was given.
std::function<tpVideoNode(const tpVideoNode &)> gfResolveVideoNode;
}

void NetNode::noteTodaySearch(const QDate &aDate, const tpVideoNode &apChannel)
{
    if (aDate != QDate::currentDate() || !apChannel)
        return;
    tpVideoNode live;
    if (tnNodeHooks::gfResolveVideoNode)
        live = tnNodeHooks::gfResolveVideoNode(apChannel);
    // Also reached when the resolver finds nothing, so the time is recorded on the passed node
    // rather than lost.
    if (!live)
        live = apChannel;
    live->mlTodaySearchMs = QDateTime::currentMSecsSinceEpoch();
}

// Replaces the provisional time from setRecordings with the moment the search was asked, so it has
// to be called after it; in the other order the later time would win. The braces release mMutex
// before noteTodaySearch runs the resolver.
void NetNode::noteDaySearch(const RecordingSearch &aSearch)
{
    if (aSearch.date.isValid() && aSearch.askedMs > 0) {
        tcMutexLocker lock(&mMutex);
        mmAskedAt[monthKey(aSearch.date)][aSearch.key()][aSearch.date.day()] = aSearch.askedMs;
    }
    noteTodaySearch(aSearch.date, aSearch.channel);
}

void NetNode::noteCalendarRead(int anChannelKey, int anMonthKey, qint64 alAskedMs)
{
    tcMutexLocker lock(&mMutex);
    // A month not read before starts at 0. The larger time is kept, so a late answer to an older
    // request cannot make the calendar look older than it is.
    qint64 &at = mmCalendarAt[anChannelKey][anMonthKey];
    at = qMax(at, alAskedMs);
}

// ---------------------------------------------------------------- the recorder's clock

tsRecorderZone NetNode::zone() const
{
    tcMutexLocker lock(&mZoneMutex);
    return mZone;
}

void NetNode::setZone(const tsRecorderZone &aZone)
{
    tsRecorderZone copy(aZone);
    tcMutexLocker lock(&mZoneMutex);
    std::swap(mZone, copy);
}

void NetNode::setTimeInfoKnown(bool abKnown)
{
    tcMutexLocker lock(&mZoneMutex);
    mZone.known = abKnown;
}

// Takes this computer's UTC offset for the recorder's and marks the zone as both local and known.
// The offset is worked out before the lock is taken.
void NetNode::keepClientZone()
{
    const qint64 offset = utcOffsetSeconds();
    tcMutexLocker lock(&mZoneMutex);
    mZone.gmtOffset = offset;
    mZone.local = true;
    mZone.known = true;
}

qint64 NetNode::offsetAt(qint64 alUtcMs) const { return clock().offsetAt(alUtcMs); }

QDateTime NetNode::fromRecorderTime(const QDate &aDate, const QTime &aTime) const
{
    // A wall time can name several moments or none, for example around a clock change. The first
    // in the list is used, and without one the result is an invalid QDateTime that the caller must
    // test for.
    const QVector<qint64> moments = clock().momentsOf(aDate, aTime);
    return moments.isEmpty() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(moments.first());
}

QDateTime NetNode::toRecorderTime(qint64 alUtcMs) const { return clock().wallAt(alUtcMs); }

// Compares the date of a recorder's answer with its arrival here and keeps the difference as the
// clock's lead. True means the reading was stored; invalid input, a difference beyond
// kClockDriftMs and a reading older than the stored one all give false.
bool NetNode::noteRecorderClock(const QDateTime &adtDated, qint64 alReceivedMs)
{
    if (!adtDated.isValid() || alReceivedMs <= 0)
        return false;
    // A Date names a whole second; the recorder's clock was within it when the answer left.
    const qint64 ahead = adtDated.toMSecsSinceEpoch() + 500 - alReceivedMs;
    // A positive value means the recorder is ahead. A date of 12:00:00 received at 12:00:01.200
    // gives 500 - 1200 = -700 ms.
    const bool off = qAbs(ahead) > kClockDriftMs;
    bool tell = false;
    {
        tcMutexLocker lock(&mClockMutex);
        if (off) {
            // Only the first reading in a run of bad ones is reported; an accepted reading arms
            // the warning again.
            tell = !mbClockOffLogged;
            mbClockOffLogged = true;
        } else if (alReceivedMs >= mlClockReceivedMs) {
            mbClockOffLogged = false;
            mlClockReceivedMs = alReceivedMs;
            mlClockAheadMs = ahead;
            return true;
        }
    }
    // Printed after the lock is released, so slow log output does not hold up readers of the
    // clock.
    if (tell)
        qWarning().noquote() << QStringLiteral("Warning: noteRecorderClock %1 dates its answers %2, %3 s off this "
                                               "computer's clock: not its clock, ignored")
                                    .arg(mstrName, adtDated.toUTC().toString(Qt::ISODate))
                                    .arg(ahead / 1000);
    return false;
}

qint64 NetNode::clockAheadMs(qint64) const
{
    tcMutexLocker lock(&mClockMutex);
    return mlClockAheadMs;
}

bool NetNode::clockKnown() const
{
    tcMutexLocker lock(&mClockMutex);
    // False only when a date was rejected and no reading has ever been accepted. Before the first
    // answer the clock counts as known.
    return mlClockReceivedMs != 0 || !mbClockOffLogged;
}

// ---------------------------------------------------------------- recording maps

QMap<int, int> NetNode::recordingDays(int anMonthKey) const
{
    tcMutexLocker lock(&mMutex);
    return mmRecordingDays.value(anMonthKey);
}

QMap<int, QMap<int, QByteArray>> NetNode::timelines(int anMonthKey) const
{
    tcMutexLocker lock(&mMutex);
    return mmTimelines.value(anMonthKey);
}

void NetNode::addRecordingDays(int anDayMask, int anMonthKey, int anChannelKey)
{
    tcMutexLocker lock(&mMutex);
    int &mask = mmRecordingDays[anMonthKey][anChannelKey];
    // Day d is bit d - 1, so day 5 is 0x10 and day 31 is bit 30. The top bit marks the calendar as
    // held, which keeps the mask nonzero for a month without recordings. Days already set stay
    // set, and the unsigned types avoid signed trouble with the top bit.
    mask = int(quint32(anDayMask) | 0x80000000u | quint32(mask));
}

// Files one day's search result. Empty results are stored too, because dayRecordings takes the
// presence of the timeline entry as proof that the day was searched.
void NetNode::setRecordings(const QList<RecordingSegmentRecord> &aSegments, const QByteArray &aTimeline,
                            int anMonthKey, int anDay, int anChannelKey)
{
    tcMutexLocker lock(&mMutex);
    assignShared(mmTimelines[anMonthKey][anChannelKey][anDay], aTimeline);
    assignShared(mmSegments[anMonthKey][anChannelKey][anDay], aSegments);
    // Known as of now until the search that brought it says when it was asked.
    mmAskedAt[anMonthKey][anChannelKey][anDay] = QDateTime::currentMSecsSinceEpoch();
    // A recorded day of a month whose calendar is held joins it (the calendar may be older).
    if (!aSegments.isEmpty() && anDay >= 1 && anDay <= 31) {
        // Uses find rather than the index operator, which would create an entry for a month whose
        // calendar was never read.
        auto month = mmRecordingDays.find(anMonthKey);
        if (month != mmRecordingDays.end() && month->value(anChannelKey, 0) != 0)
            (*month)[anChannelKey] |= 1 << (anDay - 1);
    }
}

// False means the day has not been searched, and apList is then left untouched. True with an empty
// list means it was searched and has no recordings. A null apList asks just the first question.
bool NetNode::dayRecordings(const QDate &aDay, int anChannelKey, QList<RecordingSegmentRecord> *apList) const
{
    tcMutexLocker lock(&mMutex);
    const auto month = mmTimelines.constFind(monthKey(aDay));
    if (month == mmTimelines.constEnd() || !month->value(anChannelKey).contains(aDay.day()))
        return false;
    if (apList) {
        *apList = mmSegments.value(monthKey(aDay)).value(anChannelKey).value(aDay.day());
        std::stable_sort(apList->begin(), apList->end(),
                         [](const RecordingSegmentRecord &a, const RecordingSegmentRecord &b) { return a.start < b.start; });
    }
    return true;
}

// Returns 0 when no search time is held for that day and channel.
qint64 NetNode::daySearchedAt(const QDate &aDay, int anChannelKey) const
{
    tcMutexLocker lock(&mMutex);
    return mmAskedAt.value(monthKey(aDay)).value(anChannelKey).value(aDay.day(), 0);
}

qint64 NetNode::calendarReadAt(int anChannelKey, int anMonthKey) const
{
    tcMutexLocker lock(&mMutex);
    const QMap<int, qint64> readings = mmCalendarAt.value(anChannelKey);
    // A reading filed under month key 0 counts for every month: with 1000 for the month and 2000
    // under 0 the answer is 2000. Without either it is 0.
    return qMax(readings.value(anMonthKey, 0), readings.value(0, 0));
}

// Collects the segments of the day before, the day itself and the day after, so one that crosses
// midnight is found whichever day it was filed under. It also refreshes the source's own timeline
// for the day.
QList<RecordingSegmentRecord> NetNode::recordingsAround(const QDateTime &aTime, const tpVideoNode &apSource)
{
    if (!apSource) {
        qWarning() << "Error:" << this << "recordingsAround" << mstrName << "without a source";
        return {};
    }
    const QDate day = aTime.date();
    const int key = apSource->channelKey();
    QByteArray timeline;
    QList<RecordingSegmentRecord> result;
    {
        tcMutexLocker lock(&mMutex);
        timeline = mmTimelines.value(monthKey(day)).value(key).value(day.day());
        for (const QDate &d : {day.addDays(-1), day, day.addDays(1)})
            result += mmSegments.value(monthKey(d)).value(key).value(d.day());
    }
    // Days searched on one clock and recorded on another share the segments at their edges:
    // each segment once, in time order.
    std::stable_sort(result.begin(), result.end(), [](const RecordingSegmentRecord &a, const RecordingSegmentRecord &b) {
        return a.start < b.start;
    });
    // Removing repeats works on neighbours, so it depends on the sort above having brought equal
    // starts together.
    result.erase(std::unique(result.begin(), result.end(),
                             [](const RecordingSegmentRecord &a, const RecordingSegmentRecord &b) {
                                 return a.start == b.start && a.len == b.len;
                             }),
                 result.end());
    // The source's timeline belongs to the caller's thread.
    if (!timeline.isEmpty())
        apSource->mmTimelines[day] = timeline;
    // A timeline the source already holds is kept when this node has none. Only when both are
    // empty does the day get 6000 zero bytes, so that the source has a timeline of full length for
    // it.
    if (apSource->mmTimelines.value(day).isEmpty())
        apSource->mmTimelines[day] = QByteArray(6000, '\0');
    return result;
}
