#pragma once
// Recording-search requests, recording segments and the search listener.
// They live in core because the node model builds and stores them.
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

class NetNode;
class VideoNode;
typedef QSharedPointer<NetNode> tpNetNode;
typedef QSharedPointer<VideoNode> tpVideoNode;

// One recording segment as a device reports it.
struct RecordingSegmentRecord
{
    QDateTime start;
    int len = 0;    // seconds
    int stream = 2; // device stream number
    int type = 0;   // 1 schedule, 2 motion, 3 other; 0 read from an empty object
    QList<RecordingSegmentRecord> subSegments;

    // Empty object: null start, len 0, stream 2, type 0.
    static RecordingSegmentRecord fromJson(const QJsonObject &aJson);

    bool operator==(const RecordingSegmentRecord &o) const
    {
        return start == o.start && len == o.len && stream == o.stream && type == o.type &&
               subSegments == o.subSegments;
    }
    bool operator!=(const RecordingSegmentRecord &o) const { return !(*this == o); }
};

// Listener of recording searches (the playback controller implements it).
class RecordingSearchInterface
{
public:
    virtual ~RecordingSearchInterface() = default;
    // A null channel after a time-zone step means that step is done.
    virtual void onSearchComplete(tpNetNode apNode, tpVideoNode apChannel) = 0;
    virtual void onSearchError(tpNetNode apNode, tpVideoNode apChannel, QString astrError) = 0;
};

// One request to a device: time information, recording days or times, or a snapshot.
struct RecordingSearch
{
    enum teMode {
        eTimeInfo = 0x10000,
        eTimeDst = 0x10001,
        eRecordingDays = 0x20000,
        eRecordTimes = 0x20001,
        eSnapshot = 0x40000 // ORed with the channel number
    };

    QWeakPointer<NetNode> node; // weak: the node keeps its requests in its own map
    tpVideoNode channel;
    int mode = 0;
    int month = 0; // year * 100 + month
    int day = 0;   // day of month; in a snapshot request the time in epoch seconds
    QDate date;
    QString path;
    RecordingSearchInterface *listener = nullptr; // not owned
    qint64 askedMs = 0; // when the request was made (epoch ms): its answer knows nothing later

    QString modeName() const;
    // "host:%1; ch:%2; date:%3; url:%4; mode:%5"
    QString toString() const;
    // (site id << 8) | channel number of the channel, 0 without one.
    int key() const;
};
typedef QSharedPointer<RecordingSearch> tpSearchReq;

// (site id << 8) | channel number: the key of search requests and recording maps.
inline int channelKey(int anSiteId, int anChannel) { return (anSiteId << 8) | anChannel; }
// year * 100 + month
inline int monthKey(const QDate &aDate) { return aDate.year() * 100 + aDate.month(); }

Q_DECLARE_METATYPE(RecordingSegmentRecord)
Q_DECLARE_METATYPE(tpSearchReq)
