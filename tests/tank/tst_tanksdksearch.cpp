// Recording searches and recorded pictures through the device-library login,
// against the stand-in's seeded recordings: time zone, day masks, events and their
// nesting, bounded loops and picture downloads.
#include "appglobals.h"
#include "cqldb.h"
#include "libczone.h"
#include "sdkstandinrig.h"
#include "tankrecorder.h"
#include "tanksdk.h"
#include "timehelpers.h"

#include <QBuffer>
#include <limits>
#include <QtTest>

using namespace tnSdkStandIn;

namespace {
// Shared by the recorder that standInRecorder() seeds and the host that init() logs in to. The two
// must agree, since the host names its recorder by this id.
const QString kQr = QStringLiteral("QR-5EA2C0DE");

// Reads the clock time as local, as the QDateTime values expected in the tests are, so seeds and
// expectations agree in whatever zone the test runs. The result is in milliseconds since the epoch
// and falls on a full minute; a caller adds finer parts itself, as + 5000 for 10:00:05.
qint64 at(int anYear, int anMonth, int anDay, int anHour, int anMinute)
{
    return QDateTime(QDate(anYear, anMonth, anDay), QTime(anHour, anMinute), Qt::LocalTime).toMSecsSinceEpoch();
}

// Derives the end from a length in seconds. The cast comes before the multiplication, which would
// overflow a 32-bit int from 2147484 seconds on. With anSeconds 0 the end equals the start, which
// is how the event without length is seeded.
tsRecording rec(qint64 alStart, int anSeconds, int anKind)
{
    tsRecording r;
    r.startMs = alStart;
    r.endMs = alStart + qint64(anSeconds) * 1000;
    r.kind = anKind;
    return r;
}

// Encodes a plain picture in memory, so that pictures() can compare the size of what comes back.
// The buffer writes straight into out and has to be open for writing before save().
QByteArray jpeg(const QSize &aSize)
{
    QImage img(aSize, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG");
    return out;
}

// Channel numbers in the tests start at 1 and the list at 0, so channels[0] is channel 1. The
// password must equal the one init() puts into the host.
tsRecorder standInRecorder()
{
    tsRecorder r;
    r.qrId = kQr;
    r.password = QStringLiteral("pw");
    r.channels.resize(3);
    // Channel 1, 2021-05-03: a schedule hour, motion nested in it, an overlap that ends
    // later, an event without length; channel 2 records on 2021-06-30.
    r.channels[0].recordings = {rec(at(2021, 5, 3, 10, 0), 3600, 2), rec(at(2021, 5, 3, 10, 10), 600, 4),
                                rec(at(2021, 5, 3, 10, 50), 1200, 7), rec(at(2021, 5, 3, 12, 0), 0, 4),
                                rec(at(2021, 5, 1, 8, 0), 60, 2)};
    r.channels[1].recordings = {rec(at(2021, 6, 30, 9, 0), 60, 2)};
    // The list takes copies, so p is refilled further down for the second picture without changing
    // the first.
    tsPicture p;
    p.timeMs = at(2021, 5, 3, 10, 0) + 5000;
    p.jpeg = jpeg(QSize(64, 48));
    r.channels[0].pictures = {p};
    // Bytes that no JPEG decoder accepts, stored at 11:00 so that the request at 10:59:50 with its
    // interval of 10 meets them and not the real picture of 10:00:05.
    p.jpeg = "GIF89a not a picture";
    p.timeMs = at(2021, 5, 3, 11, 0);
    r.channels[0].pictures.append(p);
    return r;
}

// What run() saw of one step. calls stays 0 when the step sends no signal, which searchFailures()
// relies on; error holds the text of the latest signal and is empty on success.
struct tsStep
{
    int calls = 0;
    QString error;
};
} // namespace

// QtTest calls init() and cleanup() around each test function and each data row, so edits to the
// recorder and faults set in one row start from a newly built rig in the next. A test arranges the
// recorder first, then calls run() and reads the results from mpNode.
class tst_TankSdkSearch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void timeZone_data();
    void timeZone();
    void timeConfigFailureIsTold();
    void daysThenTimes();
    void changedDays_data();
    void changedDays();
    void overlongEventIsBounded();
    void searchFailures_data();
    void searchFailures();
    void pictures_data();
    void pictures();
    void seededRecordings();

private:
    // Runs one search step on the recorder's login; the step's answers.
    tsStep run(int anMode, const QDate &aDate, int anChannel = 1);

    // Shared, because the search signal carries the node and run() compares it with this pointer.
    QSharedPointer<TankRecorder> mpNode;
    // Holds the seeded recorder. It has to exist before the login and to outlast mpNode, see
    // cleanup().
    QScopedPointer<tsSdkStandInRig> mpRig;
};

// The rig comes first, since sdkLogin() needs a recorder to answer it. The login is complete when
// the call returns: isLoggedIn() is checked at once, without an event loop.
void tst_TankSdkSearch::init()
{
    mpRig.reset(new tsSdkStandInRig(standInRecorder()));
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = kQr;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    mpNode.reset(new TankRecorder(QStringLiteral("R"), host));
    mpNode->sdkLogin();
    QVERIFY(mpNode->getSDK()->isLoggedIn());
}

// The node holds the login, so it goes before the rig that the login was made against.
void tst_TankSdkSearch::cleanup()
{
    mpNode.reset();
    mpRig.reset();
}

// Fills a request from one date, so that month, day and date cannot disagree, and collects the
// answer through a temporary connection. This works because the step answers before startSearch()
// returns; an answer sent later would be lost and calls would stay 0.
tsStep tst_TankSdkSearch::run(int anMode, const QDate &aDate, int anChannel)
{
    auto search = tpSearchReq::create();
    search->channel = mpNode->videoNode(0, anChannel);
    search->mode = anMode;
    search->date = aDate;
    search->month = monthKey(aDate);
    search->day = aDate.day();
    tsStep step;
    tcTankSDK *sdk = mpNode->getSDK();
    // The lambda writes to locals of run() by reference. A QCOMPARE that fails in here marks the
    // test as failed but returns from the lambda alone, so run() still finishes.
    const auto c = connect(sdk, &tcTankSDK::sig_searchStepComplete, this, [&](tpSearchReq s, tpNetNode n, QString e) {
        ++step.calls;
        step.error = e;
        QCOMPARE(s, search);
        QCOMPARE(n, tpNetNode(mpNode));
    });
    sdk->startSearch(search, mpNode);
    // Tests such as daysThenTimes() call run() several times on the same login. Left connected,
    // this lambda would be called for the next search with references to locals that are gone.
    disconnect(c);
    return step;
}

// Offsets are in seconds: -43200 is -12 h, 20700 is 5 h 45 min (18000 + 2700) and 46800 is +13 h.
// Index 33 is the last one with an offset of its own; from 34 on the client's own offset is
// expected.
void tst_TankSdkSearch::timeZone_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("daylight");
    QTest::addColumn<qint64>("offset");
    QTest::newRow("first") << 0 << false << qint64(-43200);
    QTest::newRow("+5:45") << 23 << true << qint64(20700);
    QTest::newRow("last") << 33 << false << qint64(46800);
    QTest::newRow("beyond the table") << 34 << true << qint64(utcOffsetSeconds());
    QTest::newRow("far beyond") << 40 << false << qint64(utcOffsetSeconds());
}

// Daylight time is kept apart from the offset: the +5:45 row has daylight on and still expects
// 20700, while the shift of 3600 is expected whether the flag is on or off.
void tst_TankSdkSearch::timeZone()
{
    QFETCH(int, index);
    QFETCH(bool, daylight);
    QFETCH(qint64, offset);
    // The recorder changes after init() has logged in, so the new values can reach the node only
    // through a read that the step makes.
    editRecorder(0, [&](tsRecorder &r) {
        r.timeZone = index;
        r.daylight = daylight;
    });
    const tsStep step = run(RecordingSearch::eTimeDst, QDate(2021, 5, 3));
    QCOMPARE(step.calls, 1);
    QCOMPARE(step.error, QString());
    QCOMPARE(mpNode->gmtOffset(), offset);
    QVERIFY(mpNode->hasTimeInfo());
    QCOMPARE(mpNode->zone().dstShift, qint64(3600));
    QCOMPARE(mpNode->zone().dst, daylight);
}

// A refused time query has to leave the node as it was. The offset 1234 matches no row of
// timeZone_data(), so a value overwritten by a table entry would show, and hasTimeInfo() must stay
// false although a zone was set by hand.
void tst_TankSdkSearch::timeConfigFailureIsTold()
{
    tsRecorderZone zone;
    zone.gmtOffset = 1234;
    mpNode->setZone(zone);
    tsFaults f;
    f.failTimeConfig = true;
    setFaults(f);
    const tsStep step = run(RecordingSearch::eTimeInfo, QDate(2021, 5, 3));
    QCOMPARE(step.calls, 1);
    QCOMPARE(step.error, tcTankSDK::kTimeCfgFailed);
    QCOMPARE(mpNode->gmtOffset(), qint64(1234));
    QVERIFY(!mpNode->hasTimeInfo());
}

// Follows one search in the days mode to its results: the day masks, the nested segments and the
// timeline bar. That mode runs the event search as well, yet it answers with one signal.
void tst_TankSdkSearch::daysThenTimes()
{
    const tsStep step = run(RecordingSearch::eRecordingDays, QDate(2021, 5, 3));
    QCOMPARE(step.calls, 1);
    QCOMPARE(step.error, QString());
    // The whole recorder's dates under this channel's key; the searched month marked.
    QCOMPARE(mpNode->recordingDays(202105).value(1), int(0x80000000u | 0x1 | 0x4));
    // Bit n - 1 stands for day n: the 1st and 3rd of May give 0x1 and 0x4, the 30th of June gives
    // bit 29. 31 days fill bits 0 to 30, which leaves bit 31 free for the mark.
    QCOMPARE(mpNode->recordingDays(202106).value(1), int(0x80000000u | (1 << 29)));

    const QList<RecordingSegmentRecord> segs =
        mpNode->recordingsAround(QDateTime(QDate(2021, 5, 3), QTime(10, 30)), mpNode->videoNode(0, 1));
    // The event from 10:10 to 10:20 lies wholly inside 10:00 to 11:00 and so becomes its
    // sub-segment. The one from 10:50 to 11:10 ends after 11:00, so it stands as a second segment.
    QCOMPARE(segs.size(), 2);
    QCOMPARE(segs[0].start, QDateTime(QDate(2021, 5, 3), QTime(10, 0)));
    QCOMPARE(segs[0].len, 3600);
    // The seeded kinds come back as segment types: kind 2 as 1, kind 4 as 2 and kind 7 as 3.
    QCOMPARE(segs[0].type, 1);
    QCOMPARE(segs[0].subSegments.size(), 1);
    QCOMPARE(segs[0].subSegments[0].type, 2);
    QCOMPARE(segs[0].subSegments[0].len, 600);
    QCOMPARE(segs[1].start, QDateTime(QDate(2021, 5, 3), QTime(10, 50)));
    QCOMPARE(segs[1].type, 3);
    QCOMPARE(segs[1].len, 1200);
    // One byte covers 15 seconds, so an hour takes 240 slots and 10:00 is slot 2400. A plain day
    // needs 5760 slots; 6000 has room for the 25 hours of a day on which the clock goes back.
    const QByteArray bar = mpNode->timelines(202105).value(1).value(3);
    QCOMPARE(bar.size(), 6000);
    QCOMPARE(int(bar[2400]), 1);
    // Type n sets bit n - 1, and events that overlap share a slot by OR. Slot 2440 is 10:10, where
    // types 1 and 2 run together.
    QCOMPARE(int(bar[2440]), 1 | 2);
    QCOMPARE(int(bar[2600]), 1 | 4);
    // Slot 2650 is 11:02:30: the schedule hour has ended and the overlapping event still runs.
    QCOMPARE(int(bar[2650]), 4);
    QCOMPARE(int(bar[2880]), 0); // the event without length was dropped

    // Another channel of the same month: its own segments under its own key.
    QCOMPARE(run(RecordingSearch::eRecordingDays, QDate(2021, 6, 30), 2).error, QString());
    const QList<RecordingSegmentRecord> ch2 =
        mpNode->recordingsAround(QDateTime(QDate(2021, 6, 30), QTime(9, 0, 30)), mpNode->videoNode(0, 2));
    QCOMPARE(ch2.size(), 1);
    QCOMPARE(ch2[0].len, 60);

    // A day of a month searched without recordings answers without asking the library.
    tsFaults f;
    // With this fault set an event search would end in an error, so the empty error below shows
    // that none was made. The seeds lie in May and June, which leaves July without a recording.
    f.failEventSearch = true;
    setFaults(f);
    QCOMPARE(run(RecordingSearch::eRecordTimes, QDate(2021, 7, 2)).error, QString());
}

void tst_TankSdkSearch::changedDays_data()
{
    // The client's clock (the library's) is America/Santiago: 2026-04-04 shows 23:00-24:00 twice,
    // 2026-09-06 begins at 01:00. Channel 1 records ten minutes in each showing of the 23:00 of
    // 04-04 (in that order), at 23:30 of 09-05 and at 01:30 of 09-06. A day's list holds its own
    // recordings at their moments (UTC).
    QTest::addColumn<QDate>("day");
    // UTC moments, since the local time 23:00 on 2026-04-04 names two of them. The first showing
    // is at UTC-3, so 23:00 is 02:00 UTC; the second is at UTC-4, so it is 03:00 UTC.
    QTest::addColumn<QStringList>("moments");
    QTest::newRow("25-hour day, both showings") << QDate(2026, 4, 4)
                                                << QStringList{"2026-04-05 02:00:00", "2026-04-05 03:00:00"};
    // The clock is still at UTC-4, so 23:30 is 03:30 UTC, half an hour before the change at 04:00
    // UTC.
    QTest::newRow("the day before a change at 24:00") << QDate(2026, 9, 5) << QStringList{"2026-09-06 03:30:00"};
    // From the change on the clock is at UTC-3, so 01:30 is 04:30 UTC.
    QTest::newRow("23-hour day, begins at 01:00") << QDate(2026, 9, 6) << QStringList{"2026-09-06 04:30:00"};
}

// Searches one day and expects exactly the recordings that belong to it, although the four seeds
// lie close to midnight and to changes of the clock.
void tst_TankSdkSearch::changedDays()
{
    QFETCH(QDate, day);
    QFETCH(QStringList, moments);
    // Declared before the seeds and the search, so both work under this zone until the function
    // ends.
    const tcLibcZone client(QStringLiteral("America/Santiago"));
    // Seeds are given in UTC because at() could not tell the two showings of 23:00 apart.
    const auto utc = [](int anMonth, int anDay, int anHour, int anMinute) {
        return QDateTime(QDate(2026, anMonth, anDay), QTime(anHour, anMinute), Qt::UTC).toMSecsSinceEpoch();
    };
    editRecorder(0, [&](tsRecorder &r) {
        r.channels[0].recordings = {rec(utc(4, 5, 2, 0), 600, 2), rec(utc(4, 5, 3, 0), 600, 2),
                                    rec(utc(9, 6, 3, 30), 600, 2), rec(utc(9, 6, 4, 30), 600, 2)};
    });
    QCOMPARE(run(RecordingSearch::eRecordingDays, day).error, QString());
    QList<RecordingSegmentRecord> list;
    QVERIFY(mpNode->dayRecordings(day, 1, &list));
    // Compared in UTC: printed as local time, both showings of the 25-hour day would read 23:00
    // and a swapped or doubled entry could pass.
    QStringList got;
    for (const RecordingSegmentRecord &r : list)
        got << r.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(got, moments);
}

// A recorder index whose event ends 80 years on (more than 2^31 s): the segment keeps the longest
// length a segment can carry, and an event inside it still nests there.
void tst_TankSdkSearch::overlongEventIsBounded()
{
    editRecorder(0, [](tsRecorder &r) {
        // The end is set by hand on the next line, as rec() takes an int of seconds: 80 years are
        // about 2.52 billion, above the int limit of 2147483647.
        tsRecording damaged = rec(at(2021, 5, 3, 14, 0), 0, 2);
        damaged.endMs = at(2101, 5, 3, 14, 0);
        r.channels[0].recordings = {damaged, rec(at(2021, 5, 3, 14, 30), 60, 4)};
    });
    tsFaults f;
    // The end must reach the client as seeded; cut to the searched day, the length would stay far
    // below the bound.
    f.unclippedEvents = true;
    setFaults(f);
    // Has to stand before the search that logs it. QtTest also fails the test if the warning does
    // not come, so this checks the warning too.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recording event of \\d+ s held to 2147483647 s"));
    QCOMPARE(run(RecordingSearch::eRecordingDays, QDate(2021, 5, 3)).error, QString());
    const QList<RecordingSegmentRecord> segs =
        mpNode->recordingsAround(QDateTime(QDate(2021, 5, 3), QTime(14, 10)), mpNode->videoNode(0, 1));
    QCOMPARE(segs.size(), 1);
    QCOMPARE(segs[0].start, QDateTime(QDate(2021, 5, 3), QTime(14, 0)));
    QCOMPARE(segs[0].len, std::numeric_limits<int>::max());
    QCOMPARE(segs[0].subSegments.size(), 1);
    QCOMPARE(segs[0].subSegments[0].len, 60);
    // The held length runs on for decades past midnight, and on this day's bar it fills the slots
    // up to 5759, the last of 24 hours at 240 slots each.
    const QByteArray bar = mpNode->timelines(202105).value(1).value(3);
    QCOMPARE(int(bar[3360]), 1);     // 14:00
    QCOMPARE(int(bar[5759]), 1);     // the day's last slot
    QCOMPARE(int(bar[3480]), 1 | 2); // 14:30
}

// The fault number picks the flag that searchFailures() sets; 3 sets none.
void tst_TankSdkSearch::searchFailures_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("date search refused") << 0 << int(RecordingSearch::eRecordingDays) << tcTankSDK::kDaysFailed;
    QTest::newRow("date loop never ends") << 1 << int(RecordingSearch::eRecordingDays) << tcTankSDK::kDaysFailed;
    // The dates come through here and the event search after them fails, so the error names the
    // times and not the days.
    QTest::newRow("event search refused") << 2 << int(RecordingSearch::eRecordingDays) << tcTankSDK::kTimesFailed;
    // Asks for nothing the step can fetch, and expects no signal at all.
    QTest::newRow("neither time nor recordings") << 3 << int(RecordingSearch::eSnapshot | 1) << QString();
}

void tst_TankSdkSearch::searchFailures()
{
    QFETCH(int, fault);
    QFETCH(int, mode);
    QFETCH(QString, error);
    tsFaults f;
    f.failDateSearch = fault == 0;
    f.endlessDates = fault == 1;
    f.failEventSearch = fault == 2;
    setFaults(f);
    const tsStep step = run(mode, QDate(2021, 5, 3));
    // For fault 3 no signal arrives, so error keeps its empty default, which is what that row
    // expects.
    QCOMPARE(step.calls, fault == 3 ? 0 : 1);
    QCOMPARE(step.error, error);
}

// The size is that of the decoded picture. QSize(0, 0) is the size of a null QImage and stands for
// an answer without a picture.
void tst_TankSdkSearch::pictures_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QSize>("size");
    const QDateTime ten(QDate(2021, 5, 3), QTime(10, 0));
    QTest::newRow("seeded JPEG") << ten << 1 << 0 << QSize(64, 48);
    QTest::newRow("length claims 3 MiB") << ten << 1 << 1 << QSize(64, 48);
    // 10:00 plus 3590 s is 10:59:50, ten seconds before the bytes that are no JPEG.
    QTest::newRow("not a JPEG") << ten.addSecs(3590) << 1 << 0 << QSize(0, 0);
    QTest::newRow("none in range") << ten.addDays(1) << 1 << 0 << QSize(0, 0);
    QTest::newRow("made while recording") << QDateTime(QDate(2021, 6, 30), QTime(9, 0)) << 2 << 0 << QSize(320, 180);
    QTest::newRow("made with Exif") << QDateTime(QDate(2021, 6, 30), QTime(9, 0)) << 2 << 2 << QSize(320, 180);
}

// One request must give one answer, in hand when requestSnapshot() returns. A failed download is
// an answer too: mbDone is set and the picture is empty.
void tst_TankSdkSearch::pictures()
{
    QFETCH(QDateTime, moment);
    QFETCH(int, channel);
    QFETCH(int, fault);
    QFETCH(QSize, size);
    tsFaults f;
    f.pictureClaim = fault == 1 ? 3 * 1024 * 1024 : 0;
    f.exifPictures = fault == 2;
    setFaults(f);
    tsSnapshotRequest req;
    req.mdtSnapshot = moment;
    req.mnInterval = 10;
    QList<tsSnapshotRequest> answers;
    connect(mpNode->getSDK(), &tcTankSDK::sig_rspSnapshot, this,
            [&](tsSnapshotRequest r) { answers << r; });
    mpNode->getSDK()->requestSnapshot(req, channel);
    QCOMPARE(answers.size(), 1);
    QVERIFY(answers[0].mbDone);
    // The answer carries the moment that was asked for, not the picture's own: 10:00:00 for the
    // one stored at 10:00:05.
    QCOMPARE(answers[0].mdtSnapshot, moment);
    QCOMPARE(answers[0].mimgPicture.size(), size);
}

// Reads a recorder from JSON. It joins the one from init(), so its index is 1. The start has no
// zone and is taken as local time, which is why at() gives the same moment; 90 seconds become
// 90000 ms.
void tst_TankSdkSearch::seededRecordings()
{
    QString error;
    QVERIFY2(loadSeed(R"({"recorders":[{"qrId":"QR-SEED","channels":[{"name":"A",
        "main":{"res":"640x360","enct":"h265"},"sub":{"audio":"OFF"},
        "recordings":[{"start":"2021-05-09T08:00:00","seconds":90,"kind":4}]}]}]})",
                      &error),
             qPrintable(error));
    // value(0) gives an empty channel if the seed was not taken, so the comparisons fail instead
    // of the access.
    const tsChannel ch = recorder(1).channels.value(0);
    QCOMPARE(ch.main.res, QStringLiteral("640x360"));
    QCOMPARE(ch.main.enct, QStringLiteral("h265"));
    QCOMPARE(ch.sub.audio, QStringLiteral("OFF"));
    QCOMPARE(ch.recordings.size(), 1);
    QCOMPARE(ch.recordings[0].startMs, at(2021, 5, 9, 8, 0));
    QCOMPARE(ch.recordings[0].endMs - ch.recordings[0].startMs, qint64(90000));
    QCOMPARE(ch.recordings[0].kind, 4);
}

QTEST_MAIN(tst_TankSdkSearch)
#include "tst_tanksdksearch.moc"
