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
};

void tst_PlaybackClock::setPlayback_data()
{
    QTest::addColumn<qint64>("base");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<bool>("exportSession");
    QTest::addColumn<bool>("eric");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<qint64>("clipStart");
    QTest::newRow("start at the base") << qint64(100000) << qint64(100000) << false << false << false << qint64(100000);
    QTest::newRow("start within half a second") << qint64(100000) << qint64(100500) << false << false << false
                                                << qint64(100500);
    QTest::newRow("start before the base") << qint64(100000) << qint64(90000) << false << false << false
                                           << qint64(100000);
    QTest::newRow("later start waits") << qint64(100000) << qint64(100501) << false << false << true << qint64(100501);
    QTest::newRow("eric recorder waits by itself") << qint64(100000) << qint64(160000) << false << true << false
                                                   << qint64(160000);
    QTest::newRow("export starts at the base") << qint64(100000) << qint64(160000) << true << false << false
                                               << qint64(100000);
    QTest::newRow("base 0 keeps the play time") << qint64(0) << qint64(50100) << false << false << false
                                                << qint64(50100);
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
    QTEST(c.setPlayback(t, exportSession, eric, 1000), "wait");
    QTEST(c.mlClipStartMs, "clipStart");
    const qint64 effectiveBase = base ? base : 50000;
    QCOMPARE(c.mlWaitTargetMs, 1000 + start - effectiveBase);
    QCOMPARE(c.mlReverseWaitTargetMs, 1000 + start + 60000 - effectiveBase);
    QCOMPARE(c.mlElapsedTicks, qint64(0));
    QVERIFY(!c.mbFirstFrame);
}

void tst_PlaybackClock::waiting_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("ticksToStart"); // 1000 ms ticks until the clip is due; -1 never within 10
    QTest::newRow("forward waits out the gap") << 1 << 2 << 3;
    QTest::newRow("one source starts at once") << 1 << 1 << 1;
    QTest::newRow("reverse runs back past the clip's end") << -1 << 2 << 1;
    QTest::newRow("paused never starts") << 0 << 2 << -1;
}

void tst_PlaybackClock::waiting()
{
    QFETCH(int, speed);
    QFETCH(int, sources);
    QFETCH(int, ticksToStart);
    tcPlaybackClock c;
    PlayTimes t;
    t.base = 100000;
    t.start = 103000; // 3 s later
    t.stop = 100000 - 500;
    t.numChannels = sources;
    QVERIFY(c.setPlayback(t, false, false, 0));
    c.mlPlayTimeMs = 100000;
    int due = -1;
    for (int i = 1; i <= 10 && due < 0; ++i)
        if (c.tickWaiting(1000, speed))
            due = i;
    QCOMPARE(due, ticksToStart);
    if (due > 0)
        QCOMPARE(c.mlPlayTimeMs, 100000 + 1000 * due);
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

QTEST_GUILESS_MAIN(tst_PlaybackClock)
#include "tst_playbackclock.moc"
