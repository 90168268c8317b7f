// Playback control of an RTSP session: clip start and waiting, the play clock, RTP position,
// speeds, pause and resume by device family, and the end of a clip.
#include "fakenetnode.h"
#include "rtppackets.h"
#include "rtspstream.h"
#include "scriptedrtsppeer.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A node that records the times its playback address was built from and may refuse reverse play;
// its playback address may name the moment and length to play, as a recorder's does.
class tcPlayNode : public tcFakeNetNode
{
public:
    QString streamUrl(int, int, const QString &, bool abPlayback, bool, const PlayTimes &aTimes) const override
    {
        mlUrlTimes << aTimes;
        if (!abPlayback || !mbNamesMoment)
            return mstrUrl;
        return mstrUrl + QStringLiteral("?date=%1&timelen=%2")
                             .arg(QDateTime::fromMSecsSinceEpoch(aTimes.base, Qt::UTC).toString(Qt::ISODate))
                             .arg(qMax<qint64>(aTimes.stop - aTimes.base, 0) / 1000);
    }
    bool supportsReversePlayback() const override { return mbReverse; }
    mutable QList<PlayTimes> mlUrlTimes;
    bool mbReverse = true;
    bool mbNamesMoment = false;
};

const qint64 kBase = 1700000000000; // a fixed play position

PlayTimes times(qint64 alBase, qint64 alStartOffset, int anSpeed = 1, int anSources = 2, qint64 alLength = 60000)
{
    PlayTimes t;
    t.base = alBase;
    t.start = kBase + alStartOffset;
    t.stop = t.start + alLength;
    t.speed = anSpeed;
    t.numChannels = anSources;
    return t;
}

struct tsPlayFixture
{
    tcScriptedRtspPeer peer;
    QSharedPointer<tcPlayNode> node{new tcPlayNode};
    QScopedPointer<tcRTSPStream> stream;
    quint16 mnSeq = 1;
    quint32 muTs = 1000;

    tsPlayFixture(const QString &astrSeries = QStringLiteral("N/A"), const QString &astrType = QStringLiteral("DVR / NVR"),
                  int aiPlayback = 0, bool abExport = false)
    {
        peer.listen();
        node->mstrSeries = astrSeries;
        node->mstrType = astrType;
        node->mstrUrl = peer.url();
        RtspStreamRecord r;
        r.host = QStringLiteral("127.0.0.1");
        r.rtspPort = peer.port();
        r.userId = QStringLiteral("admin");
        r.userPw = QStringLiteral("secret");
        r.siteId = 2;
        r.channel = 5;
        r.streamId = QStringLiteral("1");
        stream.reset(new tcRTSPStream(r, node, aiPlayback, abExport));
    }
    bool connectAndIdle()
    {
        stream->slot_startup();
        return QTest::qWaitFor([this] { return stream->state() == eRtspKeepAlive && stream->pending() == 0; }, 20000);
    }
    // One video packet: carries out pending pauses and speed changes.
    void poke()
    {
        peer.sendInterleaved(0, tnRtpTest::rtp(tnRtpTest::hex("4101"), true, 96, mnSeq++, muTs += 3600));
    }
    QStringList methodsAfter(int anFrom) const { return peer.methods().mid(anFrom); }
};

} // namespace

class tst_Playback : public QObject
{
    Q_OBJECT
private slots:
    void clipStart_data();
    void clipStart();
    void baseZeroContinuesFromPlayTime();
    void noClipNoMoment();
    void addressNamesGivenMoment_data();
    void addressNamesGivenMoment();
    void waitingClock_data();
    void waitingClock();
    void waitingSessionTurned();
    void rtpPosition_data();
    void rtpPosition();
    void speedRequests_data();
    void speedRequests();
    void pauseResumeByFamily_data();
    void pauseResumeByFamily();
    void resumeWaitsForIdleSession();
    void reopenedSessionCountsFromItsFirstFrame();
    void lateCarriedPauseKeepsClockOnPicture();
    void senderReportsSetLongStepRight();
    void goodbye_data();
    void goodbye();
};

void tst_Playback::clipStart_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<bool>("exportSession");
    QTest::addColumn<qint64>("startOffset"); // start - base
    QTest::addColumn<bool>("playsNow");
    QTest::addColumn<qint64>("clipOffset"); // clip start - base

    QTest::newRow("start 500 ms after base") << "N/A" << false << qint64(500) << true << qint64(500);
    QTest::newRow("start 501 ms after base waits") << "N/A" << false << qint64(501) << false << qint64(501);
    QTest::newRow("start before base") << "N/A" << false << qint64(-3000) << true << qint64(0);
    QTest::newRow("export session never waits") << "N/A" << true << qint64(90000) << true << qint64(0);
    QTest::newRow("eric never waits") << "eric" << false << qint64(90000) << true << qint64(90000);
}

void tst_Playback::clipStart()
{
    QFETCH(QString, series);
    QFETCH(bool, exportSession);
    QFETCH(qint64, startOffset);
    QFETCH(bool, playsNow);
    QFETCH(qint64, clipOffset);
    tsPlayFixture f(series, QStringLiteral("DVR / NVR"), 0, exportSession);
    QSignalSpy messages(f.stream.data(), &tcRTSPStream::sig_message);

    PlayTimes t = times(kBase, startOffset, 4);
    t.endTime = kBase + 777;
    QCOMPARE(f.stream->setPlayback(t), playsNow);
    QCOMPARE(f.stream->mbWaiting, !playsNow);
    QCOMPARE(f.stream->clipStartMs(), kBase + clipOffset);
    QVERIFY(f.stream->isPlayback());
    QCOMPARE(f.stream->mnSpeed, 4);
    QCOMPARE(f.stream->mnRequestedSpeed, 4);
    QCOMPARE(f.stream->exportEndMs(), kBase + 777);
    // The playback address is built from the request with the clip start as its base.
    QCOMPARE(f.node->mlUrlTimes.size(), 1);
    QCOMPARE(f.node->mlUrlTimes.last().base, kBase + clipOffset);
    QCOMPARE(f.node->mlUrlTimes.last().start, t.start);
    if (playsNow) {
        QCOMPARE(messages.count(), 0);
    } else {
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Next clip at: ") +
                     QDateTime::fromMSecsSinceEpoch(kBase + clipOffset).toString(QStringLiteral("HH:mm:ss")));
    }
}

void tst_Playback::baseZeroContinuesFromPlayTime()
{
    tsPlayFixture f;
    f.stream->slot_playback(times(kBase, 0)); // plays at once: opens the clip's connection
    f.stream->slot_playTimer(40);            // playing: the play time follows the clip start
    QCOMPARE(f.stream->playTimeMs(), kBase);
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->state(), int(eRtspKeepAlive), 20000);

    PlayTimes next = times(0, 10000);
    QVERIFY(!f.stream->setPlayback(next));
    QCOMPARE(f.stream->state(), int(eRtspNone)); // the next play opens a new connection
    QCOMPARE(f.stream->playbackBaseMs(), kBase);
    QCOMPARE(f.stream->waitTargetMs() - f.stream->waitClockMs(), qint64(10000));
}

void tst_Playback::noClipNoMoment()
{
    // A stream that was never handed its clip tells the wall no moment (its clock would read the
    // epoch); once handed one, it tells the clip's.
    tsPlayFixture f;
    QSignalSpy playTimes(f.stream.data(), &tcRTSPStream::sig_playTime);
    f.stream->slot_playTimer(40);
    f.stream->slot_playTimer(40);
    QCOMPARE(playTimes.count(), 0);
    f.stream->slot_playback(times(kBase, 0));
    f.stream->slot_playTimer(40);
    QCOMPARE(playTimes.count(), 1);
    QCOMPARE(playTimes.last().at(0).toDateTime().toMSecsSinceEpoch(), kBase);
}

void tst_Playback::addressNamesGivenMoment_data()
{
    QTest::addColumn<int>("playback");
    QTest::addColumn<bool>("namesMoment"); // the node's playback address names the moment
    QTest::addColumn<int>("timesGiven");   // 0 never, 1 before the connection, 2 once it asked for OPTIONS
    QTest::addColumn<qint64>("clipOffset"); // clip start - base: past 500 ms the clip waits
    QTest::newRow("times after the connection asked") << 1 << true << 2 << qint64(0);
    QTest::newRow("times after the connection asked, clip waits") << 1 << true << 2 << qint64(5000);
    QTest::newRow("times before the connection") << 1 << true << 1 << qint64(0);
    QTest::newRow("live") << 0 << true << 0 << qint64(0);
    QTest::newRow("playback address without a moment") << 1 << false << 0 << qint64(0);
}

// A playback session opened before its play times (the connection manager starts a stream and
// asks it to play before the playback controller hands its clip) asks for nothing at an address
// built without them; once given, it opens at theirs.
void tst_Playback::addressNamesGivenMoment()
{
    QFETCH(int, playback);
    QFETCH(bool, namesMoment);
    QFETCH(int, timesGiven);
    QFETCH(qint64, clipOffset);
    tsPlayFixture f(QStringLiteral("tank"), QStringLiteral("DVR / NVR"), playback);
    f.node->mbNamesMoment = namesMoment;
    const PlayTimes t = times(kBase, clipOffset, 1, 1);
    if (timesGiven == 1)
        f.stream->slot_playback(t);
    f.stream->slot_startup();
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->dispatchCount() > 0, 20000); // the connection asked for its OPTIONS
    f.stream->slot_play(0);
    if (timesGiven == 2)
        f.stream->slot_playback(t);
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0, 20000);

    QStringList urls;
    for (const tsRtspRequest &r : f.peer.requests)
        urls << r.method + QLatin1Char(' ') + r.url;
    QVERIFY2(urls.filter(QStringLiteral("1970-01-01")).isEmpty() && urls.filter(QStringLiteral("timelen=0")).isEmpty(),
             qPrintable(urls.join(QLatin1Char('\n'))));
    const QString first = QStringLiteral("OPTIONS ") + f.peer.url();
    if (playback && namesMoment)
        QVERIFY2(urls.value(0).startsWith(first + QStringLiteral("?date=") +
                                          QDateTime::fromMSecsSinceEpoch(kBase + clipOffset, Qt::UTC)
                                              .toString(Qt::ISODate)),
                 qPrintable(urls.value(0)));
    else
        QCOMPARE(urls.value(0), first);
    QCOMPARE(f.peer.methods().contains(QStringLiteral("PLAY")), clipOffset == 0);
}

// A stream whose session was set up for a later clip it waits for is handed the clip before (the
// wall turned back): that clip is set up afresh, never asked for on the session of the other.
void tst_Playback::waitingSessionTurned()
{
    tsPlayFixture f(QStringLiteral("tank"), QStringLiteral("DVR / NVR"), 1);
    f.node->mbNamesMoment = true;
    f.stream->slot_playback(times(kBase, 5000, 1, 1));
    QVERIFY(f.stream->mbWaiting || f.stream->state() != eRtspNone);
    QVERIFY(f.connectAndIdle());
    QVERIFY(f.stream->mbWaiting);
    const int waited = f.peer.requests.last().connection;
    // Backwards from the base: the clip that ended a second before it (the only source: no wait).
    f.stream->slot_playback(times(kBase, -61000, -1, 1));
    f.stream->slot_playTimer(40);
    const QString turned = QStringLiteral("date=") + QDateTime::fromMSecsSinceEpoch(kBase - 1000, Qt::UTC).toString(Qt::ISODate);
    const auto asked = [&] {
        for (const tsRtspRequest &r : f.peer.requests)
            if (r.method == QLatin1String("DESCRIBE") && r.url.contains(turned))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked() && f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0, 20000);
    QStringList seen;
    for (const tsRtspRequest &r : f.peer.requests) {
        seen << QStringLiteral("%1 %2 %3").arg(r.connection).arg(r.method, r.url);
        QVERIFY2(r.connection != waited || r.method != QLatin1String("PLAY"), qPrintable(seen.join(QLatin1Char('\n'))));
    }
    QVERIFY2(f.peer.methods().contains(QStringLiteral("PLAY")), qPrintable(seen.join(QLatin1Char('\n'))));
}

void tst_Playback::waitingClock_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("sources");
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<qint64>("playAdvance"); // of the play time while waiting
    QTest::addColumn<int>("turnTo");         // the speed asked while it waits (0: none)

    QTest::newRow("clock short of the clip") << 1 << 2 << QList<int>{600, 600} << true << qint64(1200) << 0;
    QTest::newRow("clock reaches the clip") << 1 << 2 << QList<int>{600, 600, 800} << false << qint64(-1) << 0;
    QTest::newRow("only source starts at the next tick") << 1 << 1 << QList<int>{1} << false << qint64(-1) << 0;
    // Paused, the clock stands.
    QTest::newRow("speed 0 keeps waiting") << 0 << 1 << QList<int>{500, 500, 500} << true << qint64(0) << 0;
    // Backwards a later clip is never due: the clock goes back, the stream waits to be handed another.
    QTest::newRow("reverse never starts a later clip") << -2 << 2 << QList<int>{40, 40} << true << qint64(-80) << 0;
    QTest::newRow("reverse, only source, never a later clip") << -1 << 1 << QList<int>{40} << true << qint64(-40) << 0;
    // Turned while it waits, before any session sent the new speed: its clock goes the new way.
    QTest::newRow("turned back while waiting") << 1 << 2 << QList<int>{300, 300} << true << qint64(-600) << -1;
}

void tst_Playback::waitingClock()
{
    QFETCH(int, speed);
    QFETCH(int, sources);
    QFETCH(QList<int>, ticks);
    QFETCH(bool, waiting);
    QFETCH(qint64, playAdvance);
    QFETCH(int, turnTo);
    tsPlayFixture f;
    // A first clip gives the stream a play time.
    QVERIFY(f.stream->setPlayback(times(kBase, 0)));
    f.stream->slot_playTimer(0);
    QCOMPARE(f.stream->playTimeMs(), kBase);

    QSignalSpy playTimes(f.stream.data(), &tcRTSPStream::sig_playTime);
    QVERIFY(!f.stream->setPlayback(times(kBase, 2000, speed, sources)));
    if (turnTo != 0)
        f.stream->setPlaybackSpeed(turnTo);
    for (int nTick : ticks)
        f.stream->slot_playTimer(nTick);
    QCOMPARE(f.stream->mbWaiting, waiting);
    if (waiting) {
        QCOMPARE(f.stream->playTimeMs(), kBase + playAdvance);
        QCOMPARE(playTimes.count(), ticks.size());
        QCOMPARE(playTimes.last().at(0).toDateTime().toMSecsSinceEpoch(), kBase + playAdvance);
    } else {
        QCOMPARE(f.stream->playTimeMs(), kBase + 2000); // the clip starts at its start
    }
}

void tst_Playback::rtpPosition_data()
{
    QTest::addColumn<bool>("playback");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("firstFrame");
    QTest::addColumn<QList<quint32>>("stamps");
    QTest::addColumn<qint64>("elapsed");

    QTest::newRow("forward steps add") << true << 1 << true << QList<quint32>{0, 3600, 7200} << qint64(7200);
    QTest::newRow("reverse speed subtracts") << true << -2 << true << QList<quint32>{0, 3600, 7200} << qint64(-7200);
    QTest::newRow("timestamp going back") << true << 1 << true << QList<quint32>{9000, 6000} << qint64(-3000);
    QTest::newRow("step of 5,399,999 is added") << true << 1 << true << QList<quint32>{0, 5399999} << qint64(5399999);
    QTest::newRow("step of 5,400,000 is added") << true << 1 << true << QList<quint32>{0, 5400000} << qint64(5400000);
    QTest::newRow("wrap of the timestamp is forward") << true << 1 << true << QList<quint32>{0xFFFFF000u, 0x1000u}
                                                      << qint64(0x2000);
    QTest::newRow("nothing before the first frame") << true << 1 << false << QList<quint32>{0, 3600, 7200} << qint64(0);
    QTest::newRow("live counts nothing") << false << 1 << true << QList<quint32>{0, 3600} << qint64(0);
}

void tst_Playback::rtpPosition()
{
    QFETCH(bool, playback);
    QFETCH(int, speed);
    QFETCH(bool, firstFrame);
    QFETCH(QList<quint32>, stamps);
    QFETCH(qint64, elapsed);
    tsPlayFixture f(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), playback ? 1 : 0);
    f.stream->mnSpeed = speed;
    if (firstFrame)
        f.stream->media().mfFirstFrame();
    tsMediaTrack t;
    t.muLastRtpTimestamp = stamps.first();
    tsRtpHeader h;
    quint16 seq = 0xFFFE;
    for (quint32 uTs : stamps) {
        h.muSeq = seq++;
        h.muTimestamp = uTs;
        QVERIFY(f.stream->trackRtpPosition(t, h, 1234));
    }
    QCOMPARE(f.stream->elapsedTicks(), elapsed);
    QCOMPARE(t.muLastRtpTimestamp, stamps.last());
    QCOMPARE(t.muSeqCycles, quint16(stamps.size() > 2 ? 1 : 0)); // 0xFFFE, 0xFFFF, 0x0000
    if (playback && elapsed > 0)
        QCOMPARE(f.stream->playbackElapsedMs(), elapsed / 90);
}

void tst_Playback::speedRequests_data()
{
    QTest::addColumn<bool>("reverseAllowed");
    QTest::addColumn<QList<int>>("speeds");
    QTest::addColumn<QStringList>("requests"); // method and Scale value
    QTest::addColumn<int>("requestedSpeed");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("message");

    QTest::newRow("faster") << true << QList<int>{2} << QStringList{"PLAY 2.0"} << 2 << false << "";
    QTest::newRow("reverse") << true << QList<int>{-4} << QStringList{"PLAY -4.0"} << -4 << false << "";
    QTest::newRow("16 times") << true << QList<int>{16} << QStringList{"PLAY 16.0"} << 16 << false << "";
    QTest::newRow("reverse refused pauses") << false << QList<int>{-2} << QStringList{"PAUSE -"} << 1 << true
                                            << "Reverse playback not available";
    // 0 is a pause, never a Scale: the resume goes on at the speed asked since, the way asked.
    QTest::newRow("0 pauses, 2 resumes") << true << QList<int>{0, 2} << QStringList{"PAUSE -", "PLAY 2.0"} << 2 << false
                                         << "";
    QTest::newRow("2, 0 pauses, -1 resumes backwards")
        << true << QList<int>{2, 0, -1} << QStringList{"PLAY 2.0", "PAUSE -", "PLAY -1.0"} << -1 << false << "";
    QTest::newRow("0 twice keeps the speed asked") << true << QList<int>{-4, 0, 0} << QStringList{"PLAY -4.0", "PAUSE -"}
                                                   << -4 << true << "";
}

void tst_Playback::speedRequests()
{
    QFETCH(bool, reverseAllowed);
    QFETCH(QList<int>, speeds);
    QFETCH(QStringList, requests);
    QFETCH(int, requestedSpeed);
    QFETCH(bool, paused);
    QFETCH(QString, message);
    tsPlayFixture f(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), 1);
    f.node->mbReverse = reverseAllowed;
    QSignalSpy messages(f.stream.data(), &tcRTSPStream::sig_message);
    QVERIFY(f.connectAndIdle());
    const int nFrom = f.peer.requests.size();
    for (int nSpeed : speeds) {
        f.stream->setPlaybackSpeed(nSpeed);
        // Data packets carry the change out once the session is idle.
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.poke();
                QTest::qWait(20);
                return f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0 &&
                       (f.stream->mnSpeed == f.stream->mnRequestedSpeed || f.stream->mbPauseRequested) &&
                       (!f.stream->mbPauseRequested || f.stream->mbPauseSent);
            },
            20000));
    }
    QTest::qWait(100);
    QStringList lSeen;
    for (const auto &r : f.peer.requests.mid(nFrom))
        lSeen << r.method + QLatin1Char(' ') + r.headers.value(QStringLiteral("scale"), QStringLiteral("-"));
    QCOMPARE(lSeen, requests);
    QCOMPARE(f.stream->mnRequestedSpeed, requestedSpeed);
    QCOMPARE(bool(f.stream->mbPaused), paused);
    QCOMPARE(messages.count(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(messages.at(0).at(0).toString(), message);
}

void tst_Playback::pauseResumeByFamily_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("playback");
    QTest::addColumn<QStringList>("onPause");
    QTest::addColumn<QStringList>("onResume");

    QTest::newRow("recorder, live") << "N/A" << "DVR / NVR" << 0 << QStringList{"PAUSE -"} << QStringList{"PLAY -"};
    QTest::newRow("recorder, playback") << "N/A" << "DVR / NVR" << 1 << QStringList{"PAUSE -"}
                                        << QStringList{"PLAY 1.0"};
    QTest::newRow("tank, live") << "tank" << "DVR / NVR" << 0 << QStringList{} << QStringList{};
    QTest::newRow("tank, playback") << "tank" << "DVR / NVR" << 1 << QStringList{"PAUSE -"} << QStringList{"PLAY 1.0"};
    // The camera's connection is dropped; resuming opens a new one.
    QTest::newRow("IP camera, live") << "N/A" << "IP Camera" << 0 << QStringList{"<closed>"}
                                     << QStringList{"OPTIONS -", "DESCRIBE -", "SETUP -", "SETUP -", "PLAY -"};
}

void tst_Playback::pauseResumeByFamily()
{
    QFETCH(QString, series);
    QFETCH(QString, type);
    QFETCH(int, playback);
    QFETCH(QStringList, onPause);
    QFETCH(QStringList, onResume);
    tsPlayFixture f(series, type, playback);
    QSignalSpy gone(&f.peer, &tcScriptedRtspPeer::clientGone);
    QVERIFY(f.connectAndIdle());
    auto seen = [&f](int anFrom) {
        QStringList l;
        for (const auto &r : f.peer.requests.mid(anFrom))
            l << r.method + QLatin1Char(' ') + r.headers.value(QStringLiteral("scale"), QStringLiteral("-"));
        return l;
    };

    int nFrom = f.peer.requests.size();
    f.stream->slot_pause();
    QVERIFY(f.stream->mbPaused);
    f.poke();
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->mbPauseSent, 20000);
    QStringList lSent = onPause;
    const bool closes = lSent.removeAll(QStringLiteral("<closed>")) > 0;
    QTRY_COMPARE_WITH_TIMEOUT(seen(nFrom), lSent, 20000);
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, 20000);
    } else {
        QTest::qWait(100);
        QCOMPARE(gone.count(), 0);
    }

    nFrom = f.peer.requests.size();
    f.stream->slot_play(0); // resumes a sent pause
    QTRY_COMPARE_WITH_TIMEOUT(seen(nFrom), onResume, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.stream->mbPauseSent && f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0,
                             20000);
    QTest::qWait(300);
    QCOMPARE(seen(nFrom), onResume); // nothing more
    QVERIFY(!f.stream->mbPaused);
}

void tst_Playback::resumeWaitsForIdleSession()
{
    tsPlayFixture f(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), 1);
    QByteArray held;
    f.peer.setHandler([&](const tsRtspRequest &r) {
        if (r.method == QLatin1String("PAUSE")) {
            held = f.peer.defaultReply(r);
            return QByteArray();
        }
        return f.peer.defaultReply(r);
    });
    QVERIFY(f.connectAndIdle());
    f.stream->pause();
    f.poke();
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 20000); // PAUSE sent, its reply held back
    const int nFrom = f.peer.requests.size();
    f.stream->resume();
    QTest::qWait(650); // several retries while the PAUSE is outstanding
    QCOMPARE(f.peer.requests.size(), nFrom);
    f.peer.send(held);
    QTRY_COMPARE_WITH_TIMEOUT(f.peer.requests.size(), nFrom + 1, 20000); // the next retry, not a stuck resume
    QCOMPARE(f.peer.requests.last().method, QStringLiteral("PLAY"));
    QCOMPARE(f.peer.requests.last().headers.value(QStringLiteral("scale")), QStringLiteral("1.0"));
}

void tst_Playback::reopenedSessionCountsFromItsFirstFrame()
{
    // A playing session ends and is opened again without a new clip request: its address asks for
    // the clip start, and its RTP timestamps start anywhere. The clock follows the new session's
    // pictures from the clip start, not the old session's count.
    tsPlayFixture f(QStringLiteral("tank"), QStringLiteral("DVR / NVR"), 1);
    f.stream->slot_playback(times(kBase, 0));
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0, 20000);
    f.poke();
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(1), 20000);
    f.stream->media().mfFirstFrame(); // the decoder's first picture
    for (int i = 0; i < 200; ++i)     // 8 s at 25 pictures a second
        f.poke();
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(201), 20000);
    QCOMPARE(f.stream->elapsedTicks(), qint64(200 * 3600));
    f.stream->slot_playTimer(1000);
    QCOMPARE(f.stream->playTimeMs(), kBase + 8000);

    QSignalSpy gone(&f.peer, &tcScriptedRtspPeer::clientGone);
    f.peer.closeClient();
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, 20000);
    f.stream->slot_teardown(); // as the worker does when the stream reports it gone
    f.stream->slot_play(0);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.connectionCount() == 2 && f.stream->state() == eRtspKeepAlive &&
                                 f.stream->pending() == 0,
                             20000);
    QCOMPARE(f.node->mlUrlTimes.size(), 1); // the same address: the clip start
    QCOMPARE(f.node->mlUrlTimes.last().base, kBase);

    f.muTs = 0x90000000u; // the new session's timestamps
    const quint64 nFrames = f.stream->interleavedFrames(0);
    f.poke(); // before its first picture
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), nFrames + 1, 20000);
    f.stream->media().mfFirstFrame();
    for (int i = 0; i < 25; ++i)
        f.poke();
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), nFrames + 26, 20000);
    f.stream->slot_playTimer(1000);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(f.stream->playTimeMs()), QDateTime::fromMSecsSinceEpoch(kBase + 1000));
}

void tst_Playback::lateCarriedPauseKeepsClockOnPicture()
{
    // A tank recorder, busy, carries out a PAUSE 2 s after it was asked, sending video until then;
    // on the resume it goes on from there, its timestamps starting anew. The video sent while the
    // pause was under way is not shown, but the pictures after the resume follow it: the clock
    // counts it, so that it stays on those pictures.
    tsPlayFixture f(QStringLiteral("tank"), QStringLiteral("DVR / NVR"), 1);
    f.node->mbSeqRestarts = true;
    f.stream->slot_playback(times(kBase, 0));
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0, 20000);
    f.poke();
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(1), 20000);
    f.stream->media().mfFirstFrame();
    for (int i = 0; i < 200; ++i) // 8 s shown
        f.poke();
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(201), 20000);
    QCOMPARE(f.stream->elapsedTicks(), qint64(200 * 3600));

    f.peer.setHandler([&f](const tsRtspRequest &r) {
        if (r.method == QLatin1String("PAUSE"))
            for (int i = 0; i < 50; ++i) // 2 s more before the pause takes hold
                f.poke();
        return f.peer.defaultReply(r);
    });
    f.stream->pause();
    f.poke(); // arrives paused and sends the PAUSE
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->mbPauseSent && f.stream->pending() == 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(252), 20000);

    f.peer.mnRtpSeq = f.mnSeq; // the resume's first packet
    f.muTs = 0x50000000u;      // its timestamps start again
    f.stream->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!f.stream->mbPauseSent && f.stream->state() == eRtspKeepAlive && f.stream->pending() == 0,
                             20000);
    QCOMPARE(f.peer.requests.last().method, QStringLiteral("PLAY"));
    for (int i = 0; i < 26; ++i) // 1 s after the resume's first picture
        f.poke();
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(278), 20000);
    // 8 s shown, 51 pictures sent while pausing, the restart not counted, then 1 s.
    QCOMPARE(f.stream->elapsedTicks(), qint64((200 + 51 + 25) * 3600));
    f.stream->slot_playTimer(1000);
    QCOMPARE(f.stream->playTimeMs(), kBase + (200 + 51 + 25) * 40);
}

void tst_Playback::senderReportsSetLongStepRight()
{
    // A recorder serves 8 h of its night's gap in one session, its Sender Reports on the recording's
    // clock: the step, which reads backwards round the 32-bit counter, counts forward.
    tsPlayFixture f(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), 1);
    QVERIFY(f.connectAndIdle());
    f.stream->media().mfFirstFrame();
    const qint64 kStep = 8 * 3600;
    const quint64 kNtpSeconds = 3990000000u; // the first picture's recording moment
    const auto report = [&](quint32 auRtp, quint64 auSeconds) {
        QByteArray sr = tnRtpTest::hex("80c80006 11223344");
        sr += tnRtpTest::hex("00000000 80000000"); // NTP: the seconds set below, and a half
        qToBigEndian<quint32>(quint32(auSeconds), sr.data() + 8);
        QByteArray rest(12, '\0');
        qToBigEndian<quint32>(auRtp, rest.data());
        f.peer.sendInterleaved(1, sr + rest);
    };
    quint16 seq = 1;
    for (int t = 0; t < 15; ++t) {
        const qint64 lStep = t >= 10 ? kStep : 0;
        const quint32 uTs = quint32(t) * 90000u + quint32(lStep * 90000);
        f.peer.sendInterleaved(0, tnRtpTest::rtp(tnRtpTest::hex("4101"), true, 96, seq++, uTs));
        if (t % 5 == 2)
            report(uTs + 45000, kNtpSeconds + quint64(t + lStep));
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->interleavedFrames(0), quint64(15), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->elapsedTicks(), (14 + kStep) * 90000, 20000);
    QCOMPARE(f.stream->playbackElapsedMs(), (14 + kStep) * 1000);
}

// A recording's BYE ends its clip (the next one follows); a live session's BYE ends the stream as a
// drop does: the stream reports itself disconnected, and a capture's end is left to whoever says why.
void tst_Playback::goodbye_data()
{
    QTest::addColumn<int>("playback");
    QTest::addColumn<bool>("exporting");
    QTest::newRow("playback, exporting") << 1 << true;
    QTest::newRow("playback, not exporting") << 1 << false;
    QTest::newRow("live, capturing") << 0 << true;
    QTest::newRow("live, not capturing") << 0 << false;
}

void tst_Playback::goodbye()
{
    QFETCH(int, playback);
    QFETCH(bool, exporting);
    tsPlayFixture f(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), playback);
    QSignalSpy frames(f.stream.data(), &tcRTSPStream::sig_exportVideoFrame);
    QSignalSpy byes(f.stream.data(), &tcRTSPStream::sig_goodbye);
    QSignalSpy drops(f.stream.data(), &tcRTSPStream::sig_disconnected);
    QSignalSpy gone(&f.peer, &tcScriptedRtspPeer::clientGone);
    QVERIFY(f.connectAndIdle());
    if (exporting)
        f.stream->beginExport();
    const int nSockets = tcRTSPStream::socketCount();
    // BYE followed by a second BYE in the same frame: the rest is not read.
    const QByteArray abBye = tnRtpTest::hex("81cb0001 aabbccdd");
    f.peer.sendInterleaved(1, abBye + abBye);
    QTRY_COMPARE_WITH_TIMEOUT(byes.count(), 1, 20000);
    QCOMPARE(byes.at(0).at(0).toInt(), 2);
    QCOMPARE(byes.at(0).at(1).toInt(), 5);
    QCOMPARE(f.stream->state(), int(eRtspTeardown));
    QCOMPARE(tcRTSPStream::socketCount(), nSockets - 1);
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 20000);
    QCOMPARE(frames.count(), exporting && playback ? 1 : 0);
    if (exporting && playback) {
        QVERIFY(frames.at(0).at(0).toByteArray().isEmpty());
        QCOMPARE(frames.at(0).at(3).toLongLong(), 0);
    }
    QCOMPARE(drops.count(), playback ? 0 : 1);
    QCOMPARE(f.stream->endedByDevice(), !playback);
    // A BYE after the session closed is not answered again.
    QTest::qWait(100);
    QCOMPARE(byes.count(), 1);
    QCOMPARE(drops.count(), playback ? 0 : 1);
    // A new session is not one the device ended.
    QVERIFY(f.connectAndIdle());
    QVERIFY(!f.stream->endedByDevice());
}

QTEST_MAIN(tst_Playback)
#include "tst_playback.moc"
