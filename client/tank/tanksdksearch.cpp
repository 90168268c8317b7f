// Recording searches and recorded pictures of a recorder through the device library.
#include "httpconnection.h"
#include "recordingsearch.h"
#include "tankhelpers.h"
#include "tanksdk.h"
#include "tanksegments.h"
#include "timehelpers.h"
#include "videonode.h"
#include "wallclock.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <cstring>
#include <limits>

namespace {
// GMT offsets in seconds of the device's time-zone indexes.
const qint64 kZoneOffsets[] = {-43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -16200,
                               -14400, -12600, -10800, -7200,  -3600,  0,      3600,   7200,   10800,
                               12600,  14400,  16200,  18000,  19800,  20700,  21600,  23400,  25200,
                               28800,  32400,  34200,  36000,  39600,  43200,  46800};

// The wall time of a library time record (the client's clock), as Qt::UTC fields.
QDateTime fromSdkTime(const tsSdkTime &aTime)
{
    // The record counts years from 1900 and months from 0, so 124, 0, 5 becomes 5 January 2024.
    // Qt::UTC keeps the fields from being shifted by the client's zone; the value is no instant
    // until tcWallList places it.
    return QDateTime(QDate(aTime.year + 1900, aTime.month + 1, aTime.day),
                     QTime(aTime.hour, aTime.minute, aTime.second), Qt::UTC);
}

// Kind 2 gives 1, kind 4 gives 2, and any other kind, 0 included, gives 3.
int segmentType(quint32 anKind) { return anKind == 2 ? 1 : anKind == 4 ? 2 : 3; }

// Segment lengths are stored as int, so this is about 68 years in seconds.
constexpr qint64 kMaxSegmentSeconds = std::numeric_limits<int>::max();
} // namespace

const QString tcTankSDK::kDaysFailed = QStringLiteral("Get recording days failed.");
const QString tcTankSDK::kTimesFailed = QStringLiteral("Get recording times failed.");
const QString tcTankSDK::kTimeCfgFailed = QStringLiteral("Get device time failed.");

// The table holds 34 entries, indexes 0 to 33; index 14 is offset 0. An index outside it takes
// utcOffsetSeconds() instead of reading past the end.
qint64 tcTankSDK::zoneOffset(int anIndex)
{
    return anIndex >= 0 && anIndex <= 33 ? kZoneOffsets[anIndex] : utcOffsetSeconds();
}

void tcTankSDK::startSearch(tpSearchReq apSearch, tpNetNode apNode) { emit sig_reqSearch(apSearch, apNode); }

// Runs one request to one sig_searchStepComplete, whose text is empty on success. Time info is
// handled alone and returns; otherwise days come before times. A null request, or a mode with
// neither bit, ends without a signal.
void tcTankSDK::slot_startSearch(tpSearchReq apSearchReq, tpNetNode apNetNode)
{
    if (!apSearchReq)
        return;
    const int mode = apSearchReq->mode;
    if (mode & RecordingSearch::eTimeInfo) {
        quint32 size = 0;
        if (!NET_SDK_GetDVRConfig(mnLoginHandle.load(), NET_SDK_CONFIG_TIME, -1, &msTimeCfg, sizeof(msTimeCfg), &size,
                                  0)) {
            // A failure is told: the offsets kept are not the device's.
            emit sig_searchStepComplete(apSearchReq, apNetNode, kTimeCfgFailed);
            return;
        }
        if (apNetNode) {
            // Zone is changed on a local value and written back whole, so fields not set here keep
            // what the node had. The shift is set to 3600 even with daylight saving off; dst tells
            // whether it applies.
            tsRecorderZone zone = apNetNode->zone();
            zone.gmtOffset = zoneOffset(msTimeCfg.timeZone);
            zone.known = true;
            zone.dstShift = 3600;
            zone.dst = msTimeCfg.daylight != 0;
            apNetNode->setZone(zone);
        }
        emit sig_searchStepComplete(apSearchReq, apNetNode, QString());
        return;
    }
    if (!(mode & RecordingSearch::eRecordingDays))
        return;
    const int key = apSearchReq->key();
    // Only the exact mode reads the days first. Any other mode with this bit goes straight to
    // searchTimes, which relies on the day mask already in the node.
    if (mode == RecordingSearch::eRecordingDays) {
        const QString error = searchDays(apSearchReq, apNetNode, key);
        if (!error.isEmpty()) {
            emit sig_searchStepComplete(apSearchReq, apNetNode, error);
            return;
        }
        // The request goes out with the signal below, so its receiver sees the mode of the step
        // just run.
        apSearchReq->mode = RecordingSearch::eRecordTimes;
    }
    emit sig_searchStepComplete(apSearchReq, apNetNode, searchTimes(apSearchReq, apNetNode, key));
}

// Collects the dates into one bit mask per month and hands a mask over whenever the month changes.
// Dates 1 and 5 of year 2024, month 3 give mask 1 | 16 = 17 under key 202403. The order matters:
// searchTimes reads the asked month's mask back from the node.
QString tcTankSDK::searchDays(const tpSearchReq &apSearch, const tpNetNode &apNode, int anKey)
{
    const int search = NET_SDK_FindRecDate(mnLoginHandle.load());
    if (search < 1)
        return kDaysFailed;
    int current = 0;
    int mask = 0;
    int items = 0;
    bool capped = false;
    tsSdkRecDate date;
    std::memset(&date, 0, sizeof(date));
    while (NET_SDK_FindNextRecDate(search, &date) == NET_SDK_ITEM_FOUND) {
        // Bounds the loop should the library keep reporting items; reaching the cap ends in
        // kDaysFailed.
        if (++items > kMaxSearchItems) {
            capped = true;
            break;
        }
        const int month = date.year * 100 + date.month;
        if (month != current) {
            // current is 0 only until the first record, when there is no month to hand over yet.
            if (current != 0 && apNode)
                apNode->addRecordingDays(mask, current, anKey);
            mask = 0;
        }
        // Day 1 is bit 0 and day 31 is bit 30, so the sign bit stays clear; a day outside the
        // range would shift wrongly.
        if (date.day >= 1 && date.day <= 31)
            mask |= 1 << (date.day - 1);
        current = month;
    }
    // Closed before the cap is judged, so the failing path gives the search handle back too.
    NET_SDK_FindRecDateClose(search);
    if (capped) {
        qWarning() << "tcTankSDK: recording dates beyond" << kMaxSearchItems << "items";
        return kDaysFailed;
    }
    if (apNode) {
        // No later record follows the last month, so the loop itself never hands it over.
        if (current != 0)
            apNode->addRecordingDays(mask, current, anKey);
        // The asked month is handed over even when the device listed no date in it.
        apNode->addRecordingDays(0, apSearch->month, anKey);
        apNode->noteCalendarRead(anKey, 0, apSearch->askedMs);
    }
    return QString();
}

QString tcTankSDK::searchTimes(const tpSearchReq &apSearch, const tpNetNode &apNode, int anKey)
{
    // Nothing to search or nowhere to store the result counts as success.
    if (!apNode || !apSearch->channel)
        return QString();
    const int dayMask = apNode->recordingDays(apSearch->month).value(anKey, 0);
    // The day from its first moment to the last second before the next day's.
    const qint64 dayFrom = localDayStartMs(apSearch->date);
    const qint64 dayTo = localDayEndMs(apSearch->date);
    tsSdkTime start;
    tsSdkTime end;
    tnTank::toSdkTime(start, dayFrom, 1900);
    tnTank::toSdkTime(end, dayTo - 1000, 1900);
    QByteArray coverage(6000, '\0');
    QList<RecordingSegmentRecord> list;
    // The whole month's mask is tested, not the asked day's bit: with any recorded day in the
    // month the device is asked, with none the node's recordings stay untouched.
    if (dayMask == 0)
        return QString();
    // The library counts channels from 0, so channel 1 is asked for as 0.
    const int search = NET_SDK_FindEvent(mnLoginHandle.load(), apSearch->channel->channelNumber() - 1,
                                         NET_SDK_EVENT_ALL, start, end);
    if (search <= 0) {
        QString text;
        const quint32 code = lastError(&text);
        qDebug() << "NET_SDK_FindEvent error" << code << text;
        return kTimesFailed;
    }
    int previous = -1;
    int items = 0;
    bool capped = false;
    // The events' times in their order: an hour shown twice is told apart by it.
    tcWallList wall(tcWallClock(), dayFrom, dayTo);
    tsSdkEvent event;
    std::memset(&event, 0, sizeof(event));
    while (NET_SDK_FindNextEvent(search, &event) == NET_SDK_ITEM_FOUND) {
        if (++items > kMaxSearchItems) {
            capped = true;
            break;
        }
        RecordingSegmentRecord seg;
        qint64 startMs = 0, stopMs = 0;
        // Called for each event before its length is judged, because the list tells repeated hours
        // apart by the order it is fed.
        if (!wall.nextSpan(fromSdkTime(event.start), fromSdkTime(event.end), startMs, stopMs))
            continue;
        seg.start = QDateTime::fromMSecsSinceEpoch(startMs);
        // Whole seconds: a span of 1999 ms gives 1, while 999 ms gives 0 and is dropped, as is one
        // that ends before it starts.
        const qint64 len = (stopMs - startMs) / 1000;
        if (len <= 0)
            continue;
        // A record whose end lies decades on (a damaged index) is held to the longest length a
        // segment can carry, never wrapped to a negative one.
        if (len > kMaxSegmentSeconds)
            qWarning() << "tcTankSDK: recording event of" << len << "s held to" << kMaxSegmentSeconds << "s";
        seg.len = int(qMin<qint64>(len, kMaxSegmentSeconds));
        seg.stream = 2;
        seg.type = segmentType(event.kind);
        tnTank::appendSegment(list, previous, seg);
    }
    NET_SDK_FindEventClose(search);
    if (capped) {
        qWarning() << "tcTankSDK: recording events beyond" << kMaxSearchItems << "items";
        // Returns before setRecordings, so a capped search leaves the node's earlier recordings in
        // place.
        return kTimesFailed;
    }
    if (!list.isEmpty())
        HttpConnection::addPlaybackDays(coverage, list, QDateTime::fromMSecsSinceEpoch(dayFrom));
    // Reached with an empty list too, so a day without events is still stored and noted, with
    // coverage all zero.
    apNode->setRecordings(list, coverage, apSearch->month, apSearch->day, anKey);
    apNode->noteDaySearch(*apSearch);
    return QString();
}

void tcTankSDK::requestSnapshot(tsSnapshotRequest aRequest, int anChannel) { emit sig_reqSnapshot(aRequest, anChannel); }

// Searches for one picture record in the interval, downloads it into a fixed buffer and decodes it
// as JPEG. A failure at any step gives a null image.
QImage tcTankSDK::fetchPicture(const QDateTime &adtStart, int anInterval, int anChannel)
{
    tsSdkPictureCondition cond;
    std::memset(&cond, 0, sizeof(cond));
    cond.channel = quint32(anChannel - 1);
    const qint64 startMs = adtStart.toMSecsSinceEpoch();
    tnTank::toSdkTime(cond.start, startMs, 0);
    // Widened before multiplying: 2,200,000 s in milliseconds would already overflow an int.
    tnTank::toSdkTime(cond.end, startMs + qint64(anInterval) * 1000, 0);
    cond.one = 1;
    cond.alsoOne = 1;
    tsSdkPictureRecord picture;
    std::memset(&picture, 0, sizeof(picture));
    int32_t count = 0;
    if (!NET_SDK_SearchPictures(mnLoginHandle.load(), &cond, sizeof(picture), &picture, &count))
        return QImage();
    QByteArray buffer(NET_SDK_PICTURE_SIZE, '\0');
    tsSdkPictureInfo info;
    std::memset(&info, 0, sizeof(info));
    if (!NET_SDK_DownLoadPicture(mnLoginHandle.load(), &picture, &info, buffer.data(), NET_SDK_PICTURE_SIZE))
        return QImage();
    if (info.length > quint32(NET_SDK_PICTURE_SIZE))
        qWarning() << "tcTankSDK: picture of" << info.length << "bytes cut to" << NET_SDK_PICTURE_SIZE;
    // The library's length can exceed the buffer, so it is clamped before it is used to cut the
    // data.
    const int length = int(qMin<quint32>(info.length, NET_SDK_PICTURE_SIZE));
    // JPEG data starts with FF D8; an empty or different answer is turned away before the decoder
    // sees it.
    if (length < 2 || uchar(buffer[0]) != 0xFF || uchar(buffer[1]) != 0xD8)
        return QImage();
    buffer.truncate(length);
    // QBuffer works on the array itself, so buffer has to outlive device and reader; QImageReader
    // opens the device on its own.
    QBuffer device(&buffer);
    QImageReader reader(&device, "jpeg");
    return reader.read();
}

void tcTankSDK::slot_snapshot(tsSnapshotRequest asRequest, int aiChannel)
{
    // The request is a copy that travels back filled. mbDone is set even when no picture came, so
    // the receiver has to test the image for null.
    asRequest.mimgPicture = fetchPicture(asRequest.mdtSnapshot, asRequest.mnInterval, aiChannel);
    asRequest.mbDone = true;
    emit sig_rspSnapshot(asRequest);
}
