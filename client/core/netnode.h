#pragma once
// The base of every network device the client knows, with its JSON form,
// its recording maps and the node factories.
#include <atomic>
#include "connectionsinterface.h"
#include "noderecords.h"
#include "playtimes.h"
#include "recordingsearch.h"
#include "videonode.h"
#include "wallclock.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QEnableSharedFromThis>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <functional>

class QMenu;
class HttpConnection;
class VideoViewer;

class NetNode;
typedef QSharedPointer<NetNode> tpNetNode;

class NetNode : public QObject, public QEnableSharedFromThis<NetNode>
{
    Q_OBJECT
public:
    NetNode();
    NetNode(const QString &astrName, const tsHostInfo &aHost);
    explicit NetNode(const QJsonObject &aJson);
    ~NetNode() override;

    // ---- virtual operations, in this order ----
    virtual QJsonObject toJson() const;
    virtual QString typeName() const;
    virtual QString iconFile() const;
    virtual QString series() const;
    virtual bool rtpSeqRestartsOnPlay() const;
    virtual bool supportsReversePlayback() const;
    virtual bool needsTimeInfo() const;
    virtual bool usesGetParamControl() const;
    virtual bool restoresPlaybackAfterExport() const;
    virtual bool hasWebPort() const;
    virtual bool hasRtspPort() const;
    virtual bool hasStreamProfiles() const;
    virtual int defaultWebPort() const;
    virtual int defaultRtspPort() const;
    virtual QString webPortLabel() const;
    virtual int connectTimeoutMs() const;
    virtual int requestTimeoutMs() const;
    virtual bool isRecorder() const;
    virtual void setModel(const QString &astrModel);
    virtual RtspStreamRecord streamRecord(bool abHighRes, int anChannel, int anSiteId) const;
    virtual QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback,
                              bool abExportMode, const PlayTimes &aTimes) const;
    virtual QString searchPath(const tpVideoNode &apChannel, const QDateTime &aStart, const QDateTime &aEnd) const;
    virtual void getTimeZoneInfo(RecordingSearchInterface *apListener);
    virtual int setSessionID(int anSessionId, const QString &astrChannel);
    virtual tpVideoNode videoNode(int anSiteId, int anChannel) = 0;
    virtual QMap<int, tpVideoNode> channels() const = 0;
    virtual int channelCount() const = 0;
    virtual bool supportsPtz(int anSiteId, int anChannel) const;
    virtual tpRTSPStreamer openStream(VideoViewer *apViewer, QSharedPointer<HttpConnection> apConnection, int anSiteId,
                                      int anChannel, bool abHighRes);
    virtual QString makeUrl(const QString &astrBase, const QString &astrPath) const;
    virtual tsStreamList streamList() const;
    virtual void setStreamList(const tsStreamList &aList);
    virtual bool hasLowStream() const;
    virtual QList<tsStreamRef> streamChoices() const = 0;
    virtual void addContextMenuActions(QMenu *apMenu);

    // ---- identity and host (host fields are guarded: DDNS answers arrive on stream threads) ----
    QString name() const { return mstrName; }
    void setName(const QString &astrName) { mstrName = astrName; }
    QString uuid() const { return mstrUuid; }
    void setUuid(const QString &astrUuid) { mstrUuid = astrUuid; }

    tsHostInfo hostInfo() const;
    void setHostInfo(const tsHostInfo &aHost);
    // ddnsn for kind 1, qrCode for kind 2, else ipAddr.
    QString hostAddress() const;
    QString ipAddr() const;
    QString ddnsName() const;
    QString qrCode() const;
    void setIpAddr(const QString &astrAddr);
    void setDdnsName(const QString &astrName);
    void setQrCode(const QString &astrCode);
    int hostType() const;
    void setHostType(int anType);
    bool isDdns() const { return hostType() == 1; }
    bool isQrCode() const { return hostType() == 2; }
    int webPort() const;
    void setWebPort(int anPort);
    int rtspPort() const;
    void setRtspPort(int anPort);
    QString userId() const;
    QString userPw() const;
    // Stores a DDNS answer; may be called from any thread.
    void setResolvedAddress(const QString &astrAddr, int anPort);

    bool isConnected() const;
    tpSearchReq searchRequest(int anKey) const;

    // ---- day searches ----
    // False (nothing stored) for an invalid date.
    bool buildDaySearch(const tpVideoNode &apChannel, const QDate &aDate, RecordingSearchInterface *apListener);
    void startDaySearch(const tpVideoNode &apChannel, const QDate &aDate, RecordingSearchInterface *apListener);
    bool removeSearchRequest(int anKey);
    void noteTodaySearch(const QDate &aDate, const tpVideoNode &apChannel);
    // A day search's answer was stored: the day's list is known as of the moment it was asked
    // (today's stamp as noteTodaySearch sets it).
    void noteDaySearch(const RecordingSearch &aSearch);
    // A reading of the recorder's calendar, asked at alAskedMs: of one month, or (anMonthKey 0)
    // of every month, as a recorder that lists all its days answers.
    void noteCalendarRead(int anChannelKey, int anMonthKey, qint64 alAskedMs);

    // ---- recording maps (under mMutex) ----
    QMap<int, int> recordingDays(int anMonthKey) const;
    QMap<int, QMap<int, QByteArray>> timelines(int anMonthKey) const;
    void addRecordingDays(int anDayMask, int anMonthKey, int anChannelKey);
    void setRecordings(const QList<RecordingSegmentRecord> &aSegments, const QByteArray &aTimeline, int anMonthKey,
                       int anDay, int anChannelKey);
    QList<RecordingSegmentRecord> recordingsAround(const QDateTime &aTime, const tpVideoNode &apSource);
    // The stored list of one client day, in time order; false when the day was never stored.
    bool dayRecordings(const QDate &aDay, int anChannelKey, QList<RecordingSegmentRecord> *apList) const;
    // When the stored list of a day was asked (epoch ms; the time it was stored when the asking
    // time is unknown); 0 when none is stored.
    qint64 daySearchedAt(const QDate &aDay, int anChannelKey) const;
    // When the calendar covering a month was last read (epoch ms); 0 when never.
    qint64 calendarReadAt(int anChannelKey, int anMonthKey) const;

    // ---- the recorder's clock, as the recorder dates its answers ----
    // A reading: the second an answer of the recorder was dated at (its HTTP or RTSP Date header,
    // parsed) and when the client received that answer (epoch ms, the client's clock). Any thread.
    // The latest reading received counts: a recorder's clock drifts and may be set meanwhile. An
    // invalid one, one received before the one held, or one more than kClockDriftMs off the client's
    // clock is ignored: false. So far off, the Date is not the recordings' clock (an unset clock, a
    // front end on a clock of its own, local time written as GMT); it is logged once, until a Date
    // within the bound comes again. The reading held, if any, stays.
    bool noteRecorderClock(const QDateTime &adtDated, qint64 alReceivedMs);
    // How far the recorder's clock runs ahead of the client's (negative: behind) by its latest
    // reading, taken at the middle of the second it names; 0 (the client's clock stands for the
    // recorder's) until a reading is held. A recording list tells nothing of it: a list that ends
    // early may be a pause in recording, and a file may be listed with its planned end.
    // (The offset holds at any moment alNowMs of the client's clock: the latest reading stands.)
    qint64 clockAheadMs(qint64 alNowMs) const;
    // Whether the recorder's clock is known: false while no reading is held and its answers are
    // dated too far off to be its clock (a recorder that dates none keeps the client's clock).
    bool clockKnown() const;
    // How far a recorder's clock drifts from the client's: a Date further off is not its clock.
    static constexpr qint64 kClockDriftMs = 15 * 60000LL;

    // ---- factories ----
    static tpNetNode createNode(int anNodeType, const tsHostInfo &aHost, const QString &astrName,
                                const QString &astrSeries);
    static tpNetNode createRecorder(const QString &astrName, const tsHostInfo &aHost, const QString &astrSeries);
    static tpNetNode createFromJson(const QJsonObject &aJson);
    // A stored node of any table by node type (1, 4, 5, 7); null for other types or a refused row.
    static tpNetNode createNodeFromJson(int anNodeType, const QJsonObject &aJson);
    static tsStreamList defaultStreamList(int anNodeType);
    static QList<tsStreamRef> defaultStreamChoices(int anNodeType);
    static QString nodeIdFromJson(const QJsonObject &aJson);

    // Creators of node classes that live above core; each library registers its own
    // (registerConnectionNodeTypes, registerTankNodeTypes, registerOnvifNodeTypes).
    typedef std::function<tpNetNode(const QString &astrName, const tsHostInfo &aHost)> tfNodeCreator;
    typedef std::function<tpNetNode(const QJsonObject &aJson)> tfJsonCreator;
    // Node type 7.
    static void registerNodeType(int anNodeType, tfNodeCreator afCreate, tfJsonCreator afFromJson);
    // Recorder families by family value (1 tank, 2 duke, 3 eric).
    static void registerRecorderFamily(int anFamily, tfNodeCreator afCreate, tfJsonCreator afFromJson);

    // Wraps a new node in its shared pointer: cameras (types 4, 7) with deferred deletion.
    static tpNetNode adopt(NetNode *apNode);

    // ---- fields, in order ----
    QString mstrName;
    QString mstrLayout;

private:
    tsHostInfo mHost;
    mutable QMutex mHostMutex; // guards mHost
    template <typename T> T hostField(T tsHostInfo::*apField) const;
    void setHostText(QString tsHostInfo::*apField, const QString &astrValue);
    void setHostNumber(int tsHostInfo::*apField, int anValue);

public:
    bool mbShowAll = true;

    // ---- the recorder's clock (its zone is read by stream threads: under mZoneMutex) ----
    tsRecorderZone zone() const;
    void setZone(const tsRecorderZone &aZone);
    bool hasTimeInfo() const { return zone().known; }
    void setTimeInfoKnown(bool abKnown);
    qint64 gmtOffset() const { return zone().gmtOffset; }
    // The recorder keeps the client's zone: its offset from the client's clock, known from now.
    void keepClientZone();
    tcWallClock clock() const { return tcWallClock(zone()); }
    // Its offset from UTC in force at a moment, in seconds east (the client's until the
    // recorder's time information was read).
    qint64 offsetAt(qint64 alUtcMs) const;
    // A wall-clock time read from the recorder (date and time fields only) as the same
    // moment in the client's local time: the first showing of an hour shown twice (a list is
    // read with tcWallList); invalid for an invalid time.
    QDateTime fromRecorderTime(const QDate &aDate, const QTime &aTime) const;
    // A moment as the recorder's wall clock (the fields hold the recorder's time, as Qt::UTC).
    QDateTime toRecorderTime(qint64 alUtcMs) const;

private:
    tsRecorderZone mZone;
    mutable QMutex mZoneMutex;

private:
    QMap<int, tpSearchReq> mmSearchReqs; // read by stream threads: under mSearchMutex
    mutable QMutex mSearchMutex;

public:
    void putSearchRequest(int anKey, const tpSearchReq &apRequest);
    int searchRequestCount() const;
    QString mstrUuid;
    bool mbHttps = false;
    bool mbIgnoreSSL = false;

private:
    QMap<int, QMap<int, int>> mmRecordingDays;
    QMap<int, QMap<int, QMap<int, QByteArray>>> mmTimelines;
    QMap<int, QMap<int, QMap<int, QList<RecordingSegmentRecord>>>> mmSegments;
    QMap<int, QMap<int, QMap<int, qint64>>> mmAskedAt; // month, channel key, day: when asked
    QMap<int, QMap<int, qint64>> mmCalendarAt;         // channel key, month (0 every month): read when
    mutable QMutex mClockMutex; // guards the clock reading, which any thread may note
    qint64 mlClockReceivedMs = 0; // when the latest reading was received (0: none held)
    qint64 mlClockAheadMs = 0;
    bool mbClockOffLogged = false; // a Date too far off was logged since the last good one

public:
    mutable QMutex mMutex; // guards the three recording maps
    std::atomic<bool> mbEricReady{false}; // read by the stream thread
    qint64 mlEricWaitMask = 0;
    qint64 mlEricDoneMask = 0;
    qint64 mlEricStartMs = 0;
    tsStreamList mStreams;

    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    static QString newUuid();

protected:
    // The keys of the node's own members, to extend for a subclass's template.
    static const QJsonObject &jsonKeys();
    // The node's own members written into a copy of a template holding their keys.
    QJsonObject fillJson(const QJsonObject &aKeys) const;
    // The plain node's list rule: mStreams when an id is set, else an empty list.
    tsStreamList ownStreamList() const;
    // The high pair, or for low resolution the low pair (the high one without a low id).
    static tsStreamRef pairOf(const tsStreamList &aList, bool abHighRes);
    // The stream record of one pair: host fields, channel, site and the pair.
    RtspStreamRecord streamRecordFor(const tsStreamRef &aPair, bool abHighRes, int anChannel, int anSiteId) const;
    // ddnsn for kind 1, qrCode for kind 2, else ipAddr.
    static QString addressOf(const tsHostInfo &aHost);
    // The main window's connection manager; null before there is one.
    static QSharedPointer<tcConnectionsInterface> connectionManager();
    // Files a time-information request under key 0 and sends it through the
    // connection manager, which reports to the listener; nothing without a manager.
    void sendTimeInfoRequest(const QString &astrPath, RecordingSearchInterface *apListener);
};

Q_DECLARE_METATYPE(tpNetNode)

namespace tnNodeHooks {
// The live video node the settings database holds for a given one (null when none);
// the settings database sets it, noteTodaySearch uses it.
extern std::function<tpVideoNode(const tpVideoNode &)> gfResolveVideoNode;
} // namespace tnNodeHooks
