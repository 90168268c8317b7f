#include "playbackclock.h"

#include <QtTest>

class tst_PlaybackClock : public QObject
{
    Q_OBJECT
private slots:
    void setPlayback_data();
    void setPlayback();
    void waiting_data();
    void waiting();
    void rtpPosition_data();
    void rtpPosition();
    void senderReports_data();
    void senderReports();
};

void tst_PlaybackClock::setPlayback_data()
{
    QTest::addColumn<qint64>("base");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<bool>("exportSession");
    QTest::addColumn<bool>("eric");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<qint64>("clipStart");
    QTest::addColumn<int>("speed");
    QTest::newRow("start at the base") << qint64(100000) << qint64(100000) << false << false << false << qint64(100000) << 1;
    QTest::newRow("start within half a second") << qint64(100000) << qint64(100500) << false << false << false
                                                << qint64(100500) << 1;
    QTest::newRow("start before the base") << qint64(100000) << qint64(90000) << false << false << false
                                           << qint64(100000) << 1;
    QTest::newRow("later start waits") << qint64(100000) << qint64(100501) << false << false << true << qint64(100501) << 1;
    QTest::newRow("eric recorder waits by itself") << qint64(100000) << qint64(160000) << false << true << false
                                                   << qint64(160000) << 1;
    QTest::newRow("export starts at the base") << qint64(100000) << qint64(160000) << true << false << false
                                               << qint64(100000) << 1;
    QTest::newRow("base 0 keeps the play time") << qint64(0) << qint64(50100) << false << false << false
                                                << qint64(50100) << 1;
    // Backwards an earlier clip waits for the clock to run back to its end, and plays from there;
    // one that holds the base plays from the base.
    QTest::newRow("backwards, an earlier clip waits") << qint64(200000) << qint64(100000) << false << false << true
                                                      << qint64(160000) << -1;
    QTest::newRow("backwards, the clip ends within half a second") << qint64(160500) << qint64(100000) << false
                                                                   << false << false << qint64(160500) << -1;
    QTest::newRow("backwards, the clip holds the base") << qint64(130000) << qint64(100000) << false << false << false
                                                        << qint64(130000) << -1;
    QTest::newRow("backwards, eric waits by itself") << qint64(200000) << qint64(100000) << false << true << false
                                                     << qint64(160000) << -1;
}

void tst_PlaybackClock::setPlayback()
{
    QFETCH(qint64, base);
    QFETCH(qint64, start);
    QFETCH(bool, exportSession);
    QFETCH(bool, eric);
    tcPlaybackClock c;
    c.mlPlayTimeMs = 50000;
    c.mlElapsedTicks = 99;
    c.mbFirstFrame = true;
    PlayTimes t;
    t.base = base;
    t.start = start;
    t.stop = start + 60000;
    t.numChannels = 2;
    QFETCH(int, speed);
    t.speed = speed;
    QTEST(c.setPlayback(t, exportSession, eric, 1000), "wait");
    QTEST(c.mlClipStartMs, "clipStart");
    const qint64 effectiveBase = base ? base : 50000;
    QCOMPARE(c.mlWaitTargetMs, 1000 + start - effectiveBase);
    QCOMPARE(c.mlReverseWaitTargetMs, 1000 + start + 60000 - effectiveBase);
    QCOMPARE(c.mlElapsedTicks, qint64(0));
    QVERIFY(!c.mbFirstFrame);
    // A waiting stream shows the moment its wait counts from.
    QFETCH(bool, wait);
    QCOMPARE(c.mlPlayTimeMs, wait ? effectiveBase : qint64(50000));
}

void tst_PlaybackClock::waiting_data()
{
    QTest::addColumn<QList<int>>("speeds"); // one per 1000 ms tick, the last repeated
    QTest::addColumn<int>("sources");
    QTest::addColumn<bool>("earlier");      // the clip ended 3 s before the base, else it starts 3 s after it
    QTest::addColumn<int>("ticksToStart");  // ticks until the clip is due; -1 never within 10
    QTest::addColumn<int>("playTimeMoved"); // ms the play time moved by then (after 10 ticks when never)
    QTest::newRow("forward waits out the gap") << QList<int>{1} << 2 << false << 3 << 3000;
    QTest::newRow("one source starts at once") << QList<int>{1} << 1 << false << 1 << 1000;
    QTest::newRow("reverse runs back past the clip's end") << QList<int>{-1} << 2 << true << 4 << -4000;
    QTest::newRow("paused never starts") << QList<int>{0} << 2 << false << -1 << 0;
    // The direction turned while the stream waits: the clip on the other side never starts, and the
    // clock goes the way the wall plays.
    QTest::newRow("reverse never starts a later clip") << QList<int>{1, -1} << 2 << false << -1 << -8000;
    QTest::newRow("reverse, one source, never a later clip") << QList<int>{-1} << 1 << false << -1 << -10000;
    QTest::newRow("forward never starts an earlier clip") << QList<int>{-1, 1} << 2 << true << -1 << 8000;
    QTest::newRow("turned back and forth: the later clip when reached") << QList<int>{1, -1, 1} << 2 << false << 5
                                                                          << 3000;
}

void tst_PlaybackClock::waiting()
{
    QFETCH(QList<int>, speeds);
    QFETCH(int, sources);
    QFETCH(bool, earlier);
    QFETCH(int, ticksToStart);
    QFETCH(int, playTimeMoved);
    tcPlaybackClock c;
    PlayTimes t;
    t.base = 100000;
    t.start = earlier ? 37000 : 103000;
    t.stop = earlier ? 97000 : 163000;
    t.speed = speeds.first();
    t.numChannels = sources;
    // A stream that never played: its play time goes on from the base.
    c.setPlayback(t, false, false, 0);
    int due = -1;
    for (int i = 1; i <= 10 && due < 0; ++i)
        if (c.tickWaiting(1000, speeds.value(i - 1, speeds.last())))
            due = i;
    QCOMPARE(due, ticksToStart);
    QCOMPARE(c.mlPlayTimeMs, 100000 + playTimeMoved);
}

Q_DECLARE_METATYPE(QList<quint32>)

void tst_PlaybackClock::rtpPosition_data()
{
    QTest::addColumn<QList<quint32>>("timestamps"); // one packet each, sequence numbers 1, 2, ...
    QTest::addColumn<int>("speed");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::newRow("forward") << QList<quint32>{0, 9000, 18000, 27000} << 1 << qint64(300);
    QTest::newRow("reverse counts down") << QList<quint32>{27000, 18000, 9000} << -1 << qint64(-200);
    QTest::newRow("timestamp wrap") << QList<quint32>{0xFFFFDCD8u, 0x00002328u} << 1 << qint64(200);
    QTest::newRow("step back") << QList<quint32>{90000, 0} << 1 << qint64(-1000);

    // Ten seconds of play, one step of the picture's stamp between two frames (a gap in the
    // recording, or a going back), ten seconds more: the elapsed time is the picture's.
    const auto step = [](const char *apName, quint32 auFrom, double adStep, int anSpeed = 1,
                         qint64 alReadAs = 0) {
        const qint64 lStep = qRound64(adStep * 90000);
        const quint32 uAt = auFrom + 900000u + quint32(lStep); // modulo 2^32
        const qint64 lTicks = 1800000 + (alReadAs ? alReadAs : lStep);
        QTest::newRow(apName) << QList<quint32>{auFrom, auFrom + 900000u, uAt, uAt + 900000u} << anSpeed
                              << (anSpeed < 0 ? -lTicks : lTicks) / 90;
    };
    step("forward 5 s", 1000, 5);
    step("forward 59.9 s", 1000, 59.9);
    step("forward 60.1 s", 1000, 60.1);
    step("forward 300 s", 1000, 300);
    step("forward 3600 s", 1000, 3600);
    step("back 5 s", 40000000, -5);
    step("back 120 s", 40000000, -120);
    step("play across the wrap", 0u - 1350000u, 0.04);
    step("forward 61 s across the wrap", 0u - 1800000u, 61);
    step("back 5 s across the wrap", 0u - 900000u + 90000u, -5);
    step("reverse play, forward 60.1 s", 1000, 60.1, -1);
    // Past half the counter (6.6 h at 90 kHz) a forward difference reads as a step back.
    step("forward 7 h reads as back", 1000, 7 * 3600, 1, -(0x100000000LL - 7 * 3600 * 90000LL));
}

void tst_PlaybackClock::rtpPosition()
{
    QFETCH(QList<quint32>, timestamps);
    QFETCH(int, speed);
    tcPlaybackClock c;
    c.firstFrame();
    tsMediaTrack v = tsMediaTrack::videoDefaults();
    v.muLastRtpTimestamp = timestamps.first();
    quint16 seq = 1;
    for (quint32 ts : timestamps) {
        tsRtpHeader h;
        h.muSeq = seq++;
        h.muTimestamp = ts;
        QVERIFY(c.trackRtpPosition(v, h, 5000, false, true, speed));
    }
    QTEST(c.elapsedMs(90000), "elapsedMs");
    QCOMPARE(v.muHighestSeq, quint16(timestamps.size()));

    // An eric recorder's repeated sequence number is dropped; a resync number restarts the count.
    tsRtpHeader h;
    h.muSeq = v.muHighestSeq;
    h.muTimestamp = 1;
    QVERIFY(!c.trackRtpPosition(v, h, 5000, true, true, speed));
    QCOMPARE(c.counters().mlRepeated, quint64(1));
    c.mbVideoResync = true;
    v.muResyncSeq = 500;
    v.muResyncCycles = 3;
    h.muSeq = 500;
    h.muTimestamp = 777;
    QVERIFY(c.trackRtpPosition(v, h, 6000, true, true, speed));
    QVERIFY(!c.mbVideoResync);
    QCOMPARE(v.muSeqCycles, quint16(3));
    QCOMPARE(v.muLastRtpTimestamp, quint32(777));
}

namespace {
// What a recorder's Sender Reports say of the wall-clock time.
enum teReports {
    eNoReports,
    eFollow,      // the recording moment of their RTP time
    eFollowAhead, // the same, and the stepped picture's report comes before that picture
    eLive,        // the time they are sent at, whatever the picture shows
    eZero,        // NTP time 0: no wall clock
    eOtherSource, // the recording moment, for another SSRC than the pictures'
    eLeaping,     // a wall clock that leaps years between reports
};

quint64 ntpOf(qint64 alMs)
{
    const quint64 uSeconds = quint64(alMs / 1000) + 2208988800u;
    return (uSeconds << 32) | ((quint64(alMs % 1000) << 32) / 1000);
}

// The serial reading of a forward timestamp difference, in ticks.
qint64 serial(quint32 auForward)
{
    return auForward <= 0x80000000u ? qint64(auForward) : qint64(auForward) - 0x100000000LL;
}
} // namespace

Q_DECLARE_METATYPE(teReports)

void tst_PlaybackClock::senderReports_data()
{
    QTest::addColumn<quint32>("from");       // RTP time of the first picture
    QTest::addColumn<qint64>("step");        // seconds the recording steps between pictures 10 and 11
    QTest::addColumn<int>("reports");        // teReports
    QTest::addColumn<int>("speed");
    QTest::addColumn<qint64>("elapsedMs");   // at the 20th picture, one a second
    QTest::addColumn<int>("corrections");
    QTest::addColumn<bool>("ignored");

    const auto row = [](const char *apName, quint32 auFrom, qint64 alStep, teReports aeReports, int anSpeed = 1) {
        // The picture after the step lies a second plus the step on; reverse play counts every step down.
        const qint64 lStepped = serial(90000u + quint32(quint64(alStep * 90000)));
        const qint64 lSerialMs = (anSpeed < 0 ? -(18 * 90000 + qAbs(lStepped)) : 18 * 90000 + lStepped) / 90;
        const qint64 lPictureMs = 19000 + alStep * 1000;
        const bool bFollow = anSpeed > 0 && (aeReports == eFollow || aeReports == eFollowAhead);
        const qint64 lMs = bFollow ? lPictureMs : lSerialMs;
        const int nCorrections = bFollow && lPictureMs != lSerialMs ? 1 : 0;
        const bool bIgnored = (aeReports == eLive && alStep != 0) || aeReports == eLeaping;
        QTest::newRow(apName) << auFrom << alStep << int(aeReports) << anSpeed << lMs << nCorrections << bIgnored;
    };
    // Steps past half the counter: the reports decide; without them the serial reading stands.
    for (qint64 lStep : {8 * 3600, 12 * 3600, -7 * 3600, 14 * 3600}) {
        const QByteArray name = (lStep > 0 ? "+" : "") + QByteArray::number(lStep / 3600) + " h";
        row(name + ", reports follow the picture", 1000, lStep, eFollow);
        row(name + ", no reports", 1000, lStep, eNoReports);
    }
    row("+8 h, report before its picture", 1000, 8 * 3600, eFollowAhead);
    row("-7 h, report before its picture", 1000, -7 * 3600, eFollowAhead);
    row("+8 h across the wrap, reports follow", 0u - 900000u, 8 * 3600, eFollow);
    row("+14 h across the wrap, reports follow", 0u - 1800000u, 14 * 3600, eFollow);
    // Steps the serial reading gets right: reports that follow agree with it.
    row("+61 s, reports follow", 1000, 61, eFollow);
    row("-5 s across the wrap, reports follow", 0u - 900000u, -5, eFollow);
    row("+6 h, reports follow", 1000, 6 * 3600, eFollow);
    row("no step, reports follow", 1000, 0, eFollow);
    // Reports that do not follow the picture are found out and ignored; the serial reading stands.
    row("+8 h, reports in live time", 1000, 8 * 3600, eLive);
    row("+61 s, reports in live time", 1000, 61, eLive);
    row("no step, reports in live time", 1000, 0, eLive);
    row("+8 h, reports without a wall clock", 1000, 8 * 3600, eZero);
    row("+8 h, reports of another source", 1000, 8 * 3600, eOtherSource);
    row("+8 h, reports leaping years", 1000, 8 * 3600, eLeaping);
    row("+8 h in reverse play, reports follow", 1000, 8 * 3600, eFollow, -1);
}

void tst_PlaybackClock::senderReports()
{
    QFETCH(quint32, from);
    QFETCH(qint64, step);
    QFETCH(int, reports);
    QFETCH(int, speed);
    const quint32 kSsrc = 0x11223344;
    const qint64 kMoment = 1797000000000; // the first picture's recording moment, ms
    const qint64 kSent = 1799000000000;   // when the recorder sent it, ms
    tcPlaybackClock c;
    c.firstFrame();
    tsMediaTrack v = tsMediaTrack::videoDefaults();
    v.muLastRtpTimestamp = from;
    const auto report = [&](qint64 alMoment, qint64 alSent, quint32 auRtp) {
        const quint64 uNtp = reports == eLive      ? ntpOf(alSent)
                             : reports == eZero    ? 0
                             : reports == eLeaping ? ntpOf(alMoment) + (quint64(alMoment % 7919) << 48)
                                                   : ntpOf(alMoment);
        c.senderReport(reports == eOtherSource ? kSsrc + 1 : kSsrc, uNtp, auRtp, v, true, speed);
    };
    for (int t = 0; t < 20; ++t) {
        const qint64 lStep = t >= 10 ? step : 0;
        const quint32 uRtp = from + quint32(t) * 90000u + quint32(quint64(lStep * 90000));
        const qint64 lMoment = kMoment + t * 1000 + lStep * 1000;
        if (reports == eFollowAhead && t == 10)
            report(lMoment, kSent + t * 1000, uRtp);
        tsRtpHeader h;
        h.muSeq = quint16(t + 1);
        h.muTimestamp = uRtp;
        h.muSsrc = kSsrc;
        QVERIFY(c.trackRtpPosition(v, h, 5000 + t * 1000, false, true, speed));
        // Half a second after pictures 2, 7, 12 and 17 (the step lies between 7 and 12).
        if (reports != eNoReports && t % 5 == 2)
            report(lMoment + 500, kSent + t * 1000 + 500, uRtp + 45000);
    }
    QTEST(c.elapsedMs(90000), "elapsedMs");
    QTEST(int(c.counters().mlReportCorrections), "corrections");
    QTEST(c.senderReportsIgnored(), "ignored");

    // A new session judges its own reports afresh.
    c.newSession();
    QVERIFY(!c.senderReportsIgnored());
}

QTEST_GUILESS_MAIN(tst_PlaybackClock)
#include "tst_playbackclock.moc"
