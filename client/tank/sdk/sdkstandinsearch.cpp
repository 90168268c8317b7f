// The stand-in's recording-date and event searches and its recorded pictures,
// over the seeded recordings of its recorders.
#include "dvrnetsdk.h"
#include "mutexlocker.h"
#include "sdkstandinstore.h"

#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstring>

using namespace tnSdkStandIn;

namespace tnSdkStandIn {

// Lets a call set the thread's error and return in one statement. The header's default result of 0
// is the failure value of the C calls below.
int failWith(uint32_t anCode, int anResult)
{
    setLastError(anCode);
    return anResult;
}

int failWith(uint32_t anCode, const QString &astrWhy, int anResult)
{
    setLastError(anCode, astrWhy);
    return anResult;
}

// A nonzero anBaseYear also switches the month to counting from 0. March 2024 is stored as month
// 2, year 124 with base 1900, but as month 3, year 2024 with base 0.
void putTime(tsSdkTime &aTime, qint64 alMs, int anBaseYear)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(alMs, Qt::LocalTime);
    std::memset(&aTime, 0, sizeof(aTime));
    aTime.second = uint8_t(t.time().second());
    aTime.minute = uint8_t(t.time().minute());
    aTime.hour = uint8_t(t.time().hour());
    aTime.day = uint8_t(t.date().day());
    aTime.month = uint8_t(anBaseYear ? t.date().month() - 1 : t.date().month());
    aTime.year = uint16_t(t.date().year() - anBaseYear);
}

// Undoes putTime, so it needs the same base year the record was written with. Callers treat a
// negative result as no date, which also turns away moments before 1970.
qint64 timeMs(const tsSdkTime &aTime, int anBaseYear)
{
    const QDateTime t(QDate(aTime.year + anBaseYear, anBaseYear ? aTime.month + 1 : aTime.month, aTime.day),
                      QTime(aTime.hour, aTime.minute, aTime.second), Qt::LocalTime);
    return t.isValid() ? t.toMSecsSinceEpoch() : -1;
}

// A range's end as a recorder keeps its wall clock: a time shown twice (a change back) names its
// later showing, so the range holds both.
qint64 rangeEndMs(const tsSdkTime &aTime, int anBaseYear)
{
    qint64 ms = timeMs(aTime, anBaseYear);
    if (ms < 0)
        return ms;
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms);
    // Looks for the same wall clock an hour or half an hour later. If clocks go back from 3:00 to
    // 2:00, the first 2:30 plus an hour reads 2:30 again and becomes the end. From the second 2:30
    // an hour on reads 3:30, so the moment stays.
    for (qint64 later : {3600000LL, 1800000LL}) {
        const QDateTime other = QDateTime::fromMSecsSinceEpoch(ms + later);
        if (other.date() == wall.date() && other.time() == wall.time())
            return ms + later;
    }
    return ms;
}

} // namespace tnSdkStandIn

namespace {

// The results are built whole when a search opens, so later changes to the recordings do not reach
// it. Items are raw record bytes without their type, so a handle must be read with the next call
// that belongs to the call that opened it.
struct tsSearch
{
    QList<QByteArray> items; // records in the order they are delivered
    int next = 0;
    bool endless = false;
};

// Search handles (from 1); under the store's lock.
QHash<int, tsSearch> gSearches;
// Starts at 1 because the find calls return 0 for failure.
int gnNextSearch = 1;

// Takes no lock itself: the find calls already hold the store's mutex, and locking a plain QMutex
// twice in one thread would hang.
int addSearch(const tsSearch &aSearch)
{
    const int handle = gnNextSearch++;
    gSearches.insert(handle, aSearch);
    return handle;
}

template <typename T> int32_t nextItem(int32_t anSearch, T *apItem)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    auto it = gSearches.find(anSearch);
    if (it == gSearches.end() || !apItem)
        return failWith(NET_SDK_ERR_BAD_HANDLE);
    tsSearch &search = it.value();
    // With three items, next at 3 ends the search, unless it is endless; then the index below is
    // held at 2 and the last item repeats. An empty endless search still ends, since it has no
    // item to repeat.
    if (search.next >= search.items.size() && !(search.endless && !search.items.isEmpty()))
        return failWith(NET_SDK_ERR_NOT_FOUND);
    const QByteArray &item = search.items.at(qMin(search.next, search.items.size() - 1));
    std::memcpy(apItem, item.constData(), sizeof(T));
    ++search.next;
    setLastError(NET_SDK_ERR_NONE);
    return NET_SDK_ITEM_FOUND;
}

int closeSearch(int32_t anSearch)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    // The number of removed entries is 0 for a handle that was not opened or is already closed, so
    // a second close fails.
    if (!gSearches.remove(anSearch))
        return failWith(NET_SDK_ERR_BAD_HANDLE);
    return 1;
}

// A picture of the channel and moment; with an Exif header in place of JFIF when asked.
QByteArray makePicture(int anChannel, qint64 alMs, bool abExif)
{
    QImage img(320, 180, QImage::Format_RGB32);
    // Channels count from 1 here: channel 1 has hue 0, channel 2 has 67, and channel 7 wraps from
    // 402 to 42.
    img.fill(QColor::fromHsv(((anChannel - 1) * 67) % 360, 160, 140)); // the hue of the channel's video
    // Drawing text needs the fonts of a QGuiApplication. Without one the picture stays a plain
    // colour.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QPainter p(&img);
        p.setPen(Qt::white);
        p.drawText(img.rect(), Qt::AlignCenter,
                   QStringLiteral("CH%1\n%2")
                       .arg(anChannel)
                       .arg(QDateTime::fromMSecsSinceEpoch(alMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", 80);
    // A JPEG opens with a two-byte start marker, so a JFIF segment shows as FF E0 at offset 2. The
    // size test covers the length bytes read next.
    if (abExif && out.size() > 6 && uchar(out[2]) == 0xFF && uchar(out[3]) == 0xE0) {
        // Offset just past the JFIF segment. The stored length counts its own two bytes but not
        // the marker, so a length of 16 gives 20, and 18 bytes are replaced from offset 2.
        const int app0 = 2 + 2 + ((uchar(out[4]) << 8) | uchar(out[5]));
        // The length 0x16 is 22: two length bytes, six of Exif signature, eight of TIFF header and
        // six for an empty directory. It must change with the content.
        static const char exif[] = "\xFF\xE1\x00\x16"
                                   "Exif\0\0"
                                   "II*\0\x08\0\0\0"
                                   "\0\0\0\0\0\0";
        // The explicit size keeps the embedded zero bytes and drops only the literal's closing
        // one.
        out.replace(2, app0 - 2, QByteArray(exif, sizeof(exif) - 1));
    }
    return out;
}

} // namespace

extern "C" {

int32_t NET_SDK_FindRecDate(int32_t anLogin)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    const tsRecorder *rec = loggedIn(s, anLogin);
    if (!rec)
        return 0;
    if (s.faults.failDateSearch)
        return failWith(NET_SDK_ERR_COMMAND);
    // The map keeps one entry per day however many recordings touch it. A recording's end is
    // exclusive, so one from 22:00 to midnight counts for its first day only; the qMax keeps the
    // start day of a recording with no length.
    QMap<QDate, bool> dates; // of the whole recorder, in order
    for (const tsChannel &ch : rec->channels)
        for (const tsRecording &r : ch.recordings)
            for (QDate d = QDateTime::fromMSecsSinceEpoch(r.startMs).date();
                 d.isValid() && d <= QDateTime::fromMSecsSinceEpoch(qMax(r.startMs, r.endMs - 1)).date();
                 d = d.addDays(1))
                dates.insert(d, true);
    tsSearch search;
    search.endless = s.faults.endlessDates;
    for (auto it = dates.constBegin(); it != dates.constEnd(); ++it) {
        tsSdkRecDate d;
        d.day = uint8_t(it.key().day());
        d.month = uint8_t(it.key().month());
        d.year = uint16_t(it.key().year());
        search.items.append(QByteArray(reinterpret_cast<const char *>(&d), sizeof(d)));
    }
    setLastError(NET_SDK_ERR_NONE);
    // A recorder with no recordings still gets a handle; the first next call then reports that
    // nothing was found.
    return addSearch(search);
}

int32_t NET_SDK_FindNextRecDate(int32_t anSearch, tsSdkRecDate *apDate) { return nextItem(anSearch, apDate); }
int NET_SDK_FindRecDateClose(int32_t anSearch) { return closeSearch(anSearch); }

int32_t NET_SDK_FindEvent(int32_t anLogin, int32_t anChannel, uint32_t, tsSdkTime aStart, tsSdkTime aEnd)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    const tsRecorder *rec = loggedIn(s, anLogin);
    if (!rec)
        return 0;
    if (s.faults.failEventSearch)
        return failWith(NET_SDK_ERR_COMMAND);
    const qint64 from = timeMs(aStart, 1900);
    const qint64 to = rangeEndMs(aEnd, 1900);
    // Since from is not negative by the last test, to < from also catches an end that is no date.
    if (anChannel < 0 || anChannel >= rec->channels.size() || from < 0 || to < from)
        return failWith(NET_SDK_ERR_PARAMETER);
    tsSearch search;
    for (const tsRecording &r : rec->channels[anChannel].recordings) {
        // Events with no length are delivered as recorded; others are clipped to the range.
        if (r.endMs > r.startMs && (r.endMs <= from || r.startMs > to))
            continue;
        // An event with no length counts when its moment lies in the range, both ends included.
        if (r.endMs <= r.startMs && (r.startMs < from || r.startMs > to))
            continue;
        tsSdkEvent e;
        std::memset(&e, 0, sizeof(e));
        e.channel = uint32_t(anChannel);
        const bool clip = r.endMs > r.startMs && !s.faults.unclippedEvents;
        putTime(e.start, clip ? qMax(r.startMs, from) : r.startMs, 1900);
        // The end names a whole second that belongs to the range, so the exclusive end lies 1000
        // ms later: a range to 23:59:59 clips a longer recording at 00:00:00.
        putTime(e.end, clip ? qMin(r.endMs, to + 1000) : r.endMs, 1900);
        e.kind = uint32_t(r.kind);
        search.items.append(QByteArray(reinterpret_cast<const char *>(&e), sizeof(e)));
    }
    setLastError(NET_SDK_ERR_NONE);
    return addSearch(search);
}

int32_t NET_SDK_FindNextEvent(int32_t anSearch, tsSdkEvent *apEvent) { return nextItem(anSearch, apEvent); }
int NET_SDK_FindEventClose(int32_t anSearch) { return closeSearch(anSearch); }

int NET_SDK_SearchPictures(int32_t anLogin, const tsSdkPictureCondition *apCondition, int32_t anRecordSize,
                           tsSdkPictureRecord *apPicture, int32_t *apCount)
{
    // Cleared before any check, so a failed search leaves a count of 0.
    if (apCount)
        *apCount = 0;
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    const tsRecorder *rec = loggedIn(s, anLogin);
    if (!rec)
        return 0;
    if (!apCondition || !apPicture || !apCount || anRecordSize != int32_t(sizeof(tsSdkPictureRecord)))
        return failWith(NET_SDK_ERR_PARAMETER);
    const int channel = int(apCondition->channel);
    const qint64 from = timeMs(apCondition->start, 0);
    const qint64 to = timeMs(apCondition->end, 0);
    if (channel < 0 || channel >= rec->channels.size() || from < 0 || to < from || apCondition->one != 1 ||
        apCondition->alsoOne != 1)
        return failWith(NET_SDK_ERR_PARAMETER);
    const tsChannel &ch = rec->channels[channel];
    QList<qint64> found; // seeded pictures by index, or a moment inside a recording (index -1)
    int first = -1;
    for (int i = 0; i < ch.pictures.size(); ++i)
        if (ch.pictures[i].timeMs >= from && ch.pictures[i].timeMs <= to) {
            found.append(ch.pictures[i].timeMs);
            if (first < 0)
                first = i;
        }
    // Only a channel without seeded pictures falls back to its recordings. One whose pictures all
    // lie outside the range reports nothing found.
    if (ch.pictures.isEmpty())
        for (const tsRecording &r : ch.recordings)
            if (r.startMs <= to && r.endMs > from) {
                // The earliest moment in both range and recording: for a recording from 9:00 and a
                // range from 9:30 it is 9:30.
                found.append(qMax(r.startMs, from));
                break;
            }
    if (found.isEmpty())
        return failWith(NET_SDK_ERR_NOT_FOUND);
    // Only the first match is written out, while the count covers all matches.
    std::memset(apPicture, 0, sizeof(*apPicture));
    apPicture->channel = uint32_t(channel);
    putTime(apPicture->time, found.first(), 0);
    // The all-ones index tells NET_SDK_DownLoadPicture to draw a picture from the record's channel
    // and time instead of looking up a seeded one.
    apPicture->index = first >= 0 ? uint32_t(first) : 0xFFFFFFFFu;
    *apCount = found.size();
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

int NET_SDK_DownLoadPicture(int32_t anLogin, const tsSdkPictureRecord *apPicture, tsSdkPictureInfo *apInfo,
                            char *apBuffer, int32_t anBufferSize)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    const tsRecorder *rec = loggedIn(s, anLogin);
    if (!rec)
        return 0;
    if (!apPicture || !apInfo || !apBuffer || anBufferSize < 0 || int(apPicture->channel) >= rec->channels.size())
        return failWith(NET_SDK_ERR_PARAMETER);
    const tsChannel &ch = rec->channels[int(apPicture->channel)];
    QByteArray jpeg;
    if (apPicture->index < uint32_t(ch.pictures.size()))
        jpeg = ch.pictures[int(apPicture->index)].jpeg;
    else if (apPicture->index == 0xFFFFFFFFu)
        jpeg = makePicture(int(apPicture->channel) + 1, timeMs(apPicture->time, 0), s.faults.exifPictures);
    else
        return failWith(NET_SDK_ERR_NOT_FOUND);
    std::memset(apInfo, 0, sizeof(*apInfo));
    // Copies no more than the buffer holds. The length set next is not cut to the buffer, so a
    // caller can see that its buffer was too small.
    std::memcpy(apBuffer, jpeg.constData(), size_t(qMin(jpeg.size(), int(anBufferSize))));
    apInfo->length = s.faults.pictureClaim > 0 ? uint32_t(s.faults.pictureClaim) : uint32_t(jpeg.size());
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

} // extern "C"
