// Playback against a recorder that fails as field recorders do. The tank recorder peer (behind
// lighttpd's Digest) lists a UTC day; the stamping RTSP peer shows the recorder's clock in every
// picture and drops a session idle for 60 s; the field proxy in front of it holds (answers late) or
// never answers a request, refuses SETUP for a while, forgets every session, or closes a connection
// after a backwards PLAY, and logs each request, answer and close.
#include "peerskip.h"
#include "playrig.h"
#include "stampwall.h"

#include "faketankserver.h"
#include "peerprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>

using namespace tnPlayRig;

namespace {

const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kWaitText = QStringLiteral("Waiting for the recorder to answer...");
const QDate kDay(2026, 12, 9);

// Every channel recording the whole day (one file), or in files of anFile seconds from aFrom on for an hour.
QJsonObject recordings(int anChannels, int anFile = 0, const QDateTime &aFrom = {})
{
    QJsonObject table;
    for (int ch = 1; ch <= anChannels; ++ch)
        table.insert(QString::number(ch), anFile ? files(aFrom, 3600, anFile)
                                                 : QJsonArray{segment(QDateTime(kDay, QTime(0, 0)), 86400)});
    return table;
}

// The part of a channel's playback address that names a moment (the recorder's UTC clock).
QString addressOf(int anChannel, const QDateTime &aWall)
{
    return QStringLiteral("chID=%1&date=%2&time=%3&")
        .arg(anChannel)
        .arg(aWall.toString(QStringLiteral("yyyy-MM-dd")), aWall.toString(QStringLiteral("HH:mm:ss")));
}

} // namespace

class tst_PlaybackRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void pauseAtEachStep_data();
    void pauseAtEachStep();
    void requestAnsweredLate_data();
    void requestAnsweredLate();
    void requestNeverAnswered_data();
    void requestNeverAnswered();
    void setupRefusedAfterForget();
    void closedAfterReverse();
    void releasedSessionsClosed_data();
    void releasedSessionsClosed();

private:
    // A UTC recorder with channels named C1..Cn; its RTSP port is the proxy's, started with alProxy.
    bool serve(int anChannels, const QJsonObject &aRecordings, const QStringList &alProxy = {});
    // The wall of the recorder's channels on a grid, played from the date dialog at a UTC moment.
    bool open(tcRig &arRig, const QList<int> &alChannels, int aiGrid, const QDateTime &adtUtc);
    // The stamp of a channel's picture less the bar's moment, seconds; 99999 without a picture.
    int pictureOff(tcRig &arRig, int anChannel) const
    {
        return stampOff(arRig.tileOf(QStringLiteral("NVR"), anChannel).data(), bar());
    }
    // Each channel's picture follows the bar within a few seconds, all within aiMs.
    QString followsBar(tcRig &arRig, const QList<int> &alChannels, int aiMs = 60000);
    // Notes what the tiles say that is trouble, each change once (and every change for the row's log).
    void look(tcRig &arRig, const QList<int> &alChannels);
    QString tileText(tcRig &arRig, int anChannel) const;
    // What the tiles said of trouble, and a Scale 0 the peer refused; empty when nothing.
    QStringList troubles();
    QString troubleSeen() { return troubles().join('\n'); }
    QDateTime bar() const { return mpWindow->statusBarWidget()->lastPlayTime(); }
    // The bar's moment once it has stood for two seconds (the last pictures before a pause shown).
    QDateTime steadyBar() { return steadyBarOf(mpWindow); }
    void press(int aiButton) { emit mpWindow->statusBarWidget()->sig_playerButtonClicked(aiButton); }

    // The proxy's log from its anFrom-th line on.
    QList<tsEvent> events(int anFrom = 0) { return eventsOf(mpProxy->lines()).mid(anFrom); }
    int mark() { return mpProxy->lines().size(); }
    // The first line from anFrom on that afTest takes, waiting up to aiMs with the tiles looked at;
    // one of index -1 when none came.
    tsEvent waitFor(const std::function<bool(const tsEvent &)> &afTest, int anFrom, int aiMs, tcRig &arRig,
                    const QList<int> &alChannels);
    // The last lines about a channel since anFrom, for a failure's message (QTest keeps 1000 characters of
    // it; the whole log goes with the shots).
    QString trail(int anChannel, int anFrom = 0);
    // The client connections that asked for a channel's playback and are not closed.
    QList<int> openPorts(int anChannel);

    tcFakeTankServer mTank;
    QScopedPointer<tcGstRtspPeer> mpRtsp;
    QScopedPointer<tcRtspFieldProxy> mpProxy;
    bool mbPeers = false;
    QString mstrNoPeer;
    MainWindow *mpWindow = nullptr;
    QStringList mlTrouble;
    QMap<int, QString> mmLast;
    QStringList mlSaid; // every change of a tile's words, for the row's log
    QElapsedTimer mRowClock;
};

void tst_PlaybackRecovery::initTestCase()
{
    const QString strMissing = tcGstRtspPeer::available() ? tcFakeTankServer::missing(tcFakeTankServer::eDigest)
                                                          : tcGstRtspPeer::missing();
    if (!strMissing.isEmpty()) {
        mstrNoPeer = strMissing + QStringLiteral(" is missing");
        CQ_SKIP_PEER(mstrNoPeer);
    }
    QVERIFY(mTank.start(tcFakeTankServer::eDigest));
    mbPeers = true;
}

void tst_PlaybackRecovery::cleanupTestCase()
{
    cleanup();
    mTank.stop();
}

void tst_PlaybackRecovery::cleanup()
{
    // What the tiles said and the proxy logged, for looking at when CQ_SHOT_DIR names a folder.
    const QString out = qEnvironmentVariable("CQ_SHOT_DIR");
    QFile log(out + QStringLiteral("/recovery-%1-%2.log").arg(QTest::currentTestFunction(), QTest::currentDataTag())
                        .replace(' ', '_'));
    if (!out.isEmpty() && mpProxy && log.open(QIODevice::WriteOnly))
        log.write(mlSaid.join('\n').toUtf8() + "\n\nproxy:\n" + mpProxy->output());
    mlSaid.clear();
    if (mpProxy)
        mpProxy->stop();
    mpProxy.reset();
    if (mpRtsp)
        mpRtsp->stop();
    mpRtsp.reset();
    mlTrouble.clear();
    mmLast.clear();
    mpWindow = nullptr;
}

bool tst_PlaybackRecovery::serve(int anChannels, const QJsonObject &aRecordings, const QStringList &alProxy)
{
    mpRtsp.reset(new tcGstRtspPeer);
    if (!mpRtsp->start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "120", "--log-methods",
                        "--session-timeout", "60", "--refuse-scale-zero"}))
        return false;
    mpProxy.reset(new tcRtspFieldProxy);
    if (!mpProxy->start(mpRtsp->port(), alProxy))
        return false;
    mRowClock.start(); // as the proxy's clock, near enough
    mTank.serveChannels(anChannels, mpProxy->port(), aRecordings);
    return true;
}

bool tst_PlaybackRecovery::open(tcRig &arRig, const QList<int> &alChannels, int aiGrid, const QDateTime &adtUtc)
{
    if (!arRig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mpProxy->port()),
                           alChannels))
        return false;
    mpWindow = arRig.window(tnConst::kConnectLayout);
    if (!mpWindow)
        return false;
    arRig.showRecorder(QStringLiteral("NVR"), aiGrid); // small tiles: no swap to the high stream
    const QString name =
        QStringLiteral("recovery-dialog-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    const tsDialogSeen seen = chooseInDialog(mpWindow, adtUtc.toLocalTime(), QString(name).replace(' ', '_'));
    return seen.done && arRig.controller()->isActive();
}

QString tst_PlaybackRecovery::followsBar(tcRig &arRig, const QList<int> &alChannels, int aiMs)
{
    const QDeadlineTimer deadline(aiMs);
    QStringList late;
    for (int ch : alChannels) {
        QString seen;
        bool ok = false;
        do {
            QTest::qWait(250);
            look(arRig, alChannels);
            const int off = pictureOff(arRig, ch);
            seen = QStringLiteral("channel %1: picture %2 s from %3, tile says \"%4\"")
                       .arg(ch)
                       .arg(off)
                       .arg(bar().toUTC().toString(kFormat), tileText(arRig, ch));
            ok = qAbs(off) <= 4;
        } while (!ok && !deadline.hasExpired());
        if (!ok)
            late << seen;
    }
    return late.join(QStringLiteral("; "));
}

void tst_PlaybackRecovery::look(tcRig &arRig, const QList<int> &alChannels)
{
    for (int ch : alChannels) {
        const QString text = tileText(arRig, ch);
        if (text != mmLast.value(ch) && isTrouble(text))
            mlTrouble << QStringLiteral("channel %1: %2").arg(ch).arg(text);
        if (text != mmLast.value(ch))
            mlSaid << QStringLiteral("%1 s channel %2: \"%3\"").arg(mRowClock.elapsed() / 1000.0, 0, 'f', 1).arg(ch).arg(text);
        mmLast[ch] = text;
    }
}

QString tst_PlaybackRecovery::tileText(tcRig &arRig, int anChannel) const
{
    const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), anChannel);
    return tile ? tile->messageText() : QStringLiteral("(no tile)");
}

QStringList tst_PlaybackRecovery::troubles()
{
    QStringList out = mlTrouble;
    for (const QByteArray &line : mpRtsp->output().split('\n'))
        if (line.startsWith("REFUSED"))
            out << QString::fromLatin1(line);
    return out;
}

tsEvent tst_PlaybackRecovery::waitFor(const std::function<bool(const tsEvent &)> &afTest, int anFrom, int aiMs,
                                      tcRig &arRig, const QList<int> &alChannels)
{
    const QDeadlineTimer deadline(aiMs);
    tsEvent none;
    none.index = -1;
    while (true) {
        for (const tsEvent &e : events(anFrom))
            if (afTest(e))
                return e;
        if (deadline.hasExpired())
            return none;
        QTest::qWait(250);
        look(arRig, alChannels);
    }
}

QString tst_PlaybackRecovery::trail(int anChannel, int anFrom)
{
    QStringList out;
    for (const tsEvent &e : events(anFrom))
        if (e.channel == anChannel)
            out << e.text + QStringLiteral(" @") + QString::number(e.at, 'f', 1);
    return QStringLiteral("\nthe proxy's lines of channel %1:\n").arg(anChannel) + out.mid(qMax(0, out.size() - 8)).join('\n');
}

QList<int> tst_PlaybackRecovery::openPorts(int anChannel)
{
    QList<int> open;
    for (const tsEvent &e : events()) {
        if (e.word == QLatin1String("REQUEST") && e.channel == anChannel && !open.contains(e.port))
            open << e.port;
        else if (e.word == QLatin1String("CLOSE"))
            open.removeAll(e.port);
    }
    return open;
}

void tst_PlaybackRecovery::pauseAtEachStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("pauseSeconds");
    for (const char *step : {"OPTIONS", "DESCRIBE", "SETUP", "PLAY"})
        for (int seconds : {5, 90})
            QTest::newRow(qPrintable(QStringLiteral("%1, paused %2 s").arg(step).arg(seconds)))
                << QString::fromLatin1(step) << seconds;
}

void tst_PlaybackRecovery::pauseAtEachStep()
{
    // Files of 20 s: a step of the set-up of channel 1's next file is answered 3 s late, and Pause
    // is pressed while it is held; Play after the pause. No tile reads trouble under the pause, the
    // bar goes on from the paused moment, channel 1 is played again and every channel follows the bar.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, step);
    QFETCH(int, pauseSeconds);
    const QDateTime chosen(kDay, QTime(9, 15, 5), Qt::UTC);
    const QDateTime next = chosen.addSecs(15);
    const QList<int> all{1, 2};
    QVERIFY(serve(2, recordings(2, 20, QDateTime(kDay, QTime(9, 0), Qt::UTC)), {"--hold", step, "3", addressOf(1, next)}));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("recovery-held-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(open(rig, all, 2, chosen));
    const QString started = followsBar(rig, all);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const auto isHeld = [](const tsEvent &e) { return e.word == QLatin1String("HELD"); };
    const tsEvent held = waitFor(isHeld, 0, 90000, rig, all);
    QVERIFY2(held.index >= 0, qPrintable("channel 1's next file was not asked for" + trail(1)));
    press(ePause);
    const QDateTime paused = steadyBar();
    QDeadlineTimer pause(pauseSeconds * 1000);
    while (!pause.hasExpired()) {
        QTest::qWait(250);
        look(rig, all);
    }
    QStringList faults;
    const QStringList underPause = troubles();
    if (!underPause.isEmpty())
        faults << "under the pause: " + underPause.join(", ");
    if (qAbs(paused.msecsTo(bar())) >= 1000)
        faults << QStringLiteral("paused at %1, %2 shown under the pause")
                      .arg(paused.toString(kFormat), bar().toString(kFormat));

    const int played = mark();
    press(ePlay);
    if (!QTest::qWaitFor([&] { return bar() != paused; }, 60000))
        faults << "the bar stood a minute after Play";
    else if (paused.secsTo(bar()) > 3)
        faults << QStringLiteral("paused at %1, went on at %2").arg(paused.toString(kFormat), bar().toString(kFormat));
    const QString behind = followsBar(rig, all);
    if (!behind.isEmpty())
        faults << behind;
    const auto playsOne = [](const tsEvent &e) {
        return e.word == QLatin1String("REQUEST") && e.method == QLatin1String("PLAY") && e.channel == 1;
    };
    if (waitFor(playsOne, played, 0, rig, all).index < 0)
        faults << "channel 1 got no PLAY after Play";
    QStringList afterPlay = troubles();
    for (const QString &t : underPause)
        afterPlay.removeOne(t);
    if (!afterPlay.isEmpty())
        faults << "after Play: " + afterPlay.join(", ");
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n') + trail(1, held.index)));
}

void tst_PlaybackRecovery::requestAnsweredLate_data()
{
    QTest::addColumn<QString>("method");
    for (const char *method : {"DESCRIBE", "SETUP", "PLAY"})
        QTest::newRow(method) << QString::fromLatin1(method);
}

void tst_PlaybackRecovery::requestAnsweredLate()
{
    // After a jump back a request of channel 2's new session is answered 14 s late (a busy recorder
    // seeking its file): its tile says that it waits for the recorder and never that it had no
    // answer, the channel is not set up again and plays (from the moment it asked: the wall went on
    // meanwhile), and channel 1 follows the bar.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, method);
    const QDateTime chosen(kDay, QTime(14, 15, 5), Qt::UTC);
    const QList<int> all{1, 2};
    QVERIFY(serve(2, recordings(2)));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("recovery-late-%1").arg(QTest::currentDataTag()));
    });
    QVERIFY(open(rig, all, 2, chosen));
    const QString started = followsBar(rig, all);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY(mpProxy->command(QStringLiteral("hold %1 14 chID=2&date=").arg(method)));
    press(eJumpBack);
    const auto isHeld = [](const tsEvent &e) { return e.word == QLatin1String("HELD"); };
    const tsEvent held = waitFor(isHeld, 0, 90000, rig, all);
    QVERIFY2(held.index >= 0, qPrintable("no such request came" + trail(2)));
    const auto answered = [&held](const tsEvent &e) {
        return e.word == QLatin1String("ANSWER") && e.port == held.port && e.method == held.method;
    };
    QStringList faults;
    if (waitFor(answered, held.index, 60000, rig, all).index < 0)
        faults << "the held request was not answered";
    // Channel 2's picture moves on (counted from the jump's pictures, not one shown before it).
    int first = -1, last = -1;
    const bool moves = QTest::qWaitFor(
        [&] {
            QTest::qWait(250);
            look(rig, all);
            last = stampOf(rig.tileOf(QStringLiteral("NVR"), 2)->grab().toImage());
            if (first < 0 || last < first)
                first = last;
            return first >= 0 && last - first >= 2;
        },
        60000);
    if (!moves)
        faults << QStringLiteral("channel 2's picture stood: stamp %1, then %2, tile says \"%3\"")
                      .arg(first)
                      .arg(last)
                      .arg(tileText(rig, 2));
    const QString behind = followsBar(rig, {1});
    if (!behind.isEmpty())
        faults << behind;
    QStringList said; // what channel 2 said in the row
    for (const QString &line : qAsConst(mlSaid))
        if (line.contains(QLatin1String(" channel 2: ")))
            said << line.section(QLatin1String(" channel 2: "), 1);
    if (!said.contains('"' + kWaitText + '"'))
        faults << QStringLiteral("channel 2 never said it waits; it said %1").arg(said.join(", "));
    if (!said.filter(QStringLiteral("No answer")).isEmpty() || tileText(rig, 2) == kWaitText)
        faults << QStringLiteral("channel 2 said %1").arg(said.join(", "));
    const int port = held.port;
    const auto setsUpAgain = [port](const tsEvent &e) {
        return e.word == QLatin1String("REQUEST") && e.method == QLatin1String("OPTIONS") && e.channel == 2 &&
               e.port != port;
    };
    if (waitFor(setsUpAgain, held.index, 0, rig, all).index >= 0)
        faults << "channel 2 was set up again";
    if (!troubleSeen().isEmpty())
        faults << troubleSeen();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n') + trail(2, held.index)));
}

void tst_PlaybackRecovery::requestNeverAnswered_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("jump"); // else on the chain to channel 2's next file of 20 s
    QTest::newRow("PLAY on a chain") << "PLAY" << false;
    QTest::newRow("SETUP on a chain") << "SETUP" << false;
    QTest::newRow("OPTIONS after a jump back") << "OPTIONS" << true;
    QTest::newRow("DESCRIBE after a jump back") << "DESCRIBE" << true;
}

void tst_PlaybackRecovery::requestNeverAnswered()
{
    // A request of channel 2 is never answered (its connection stays open): its tile says that it
    // waits for the recorder, then that it had no answer within 25 s, the channel is set up again on a
    // new session, and then every channel follows the bar.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, method);
    QFETCH(bool, jump);
    const QDateTime chosen(kDay, QTime(10, 15, 5), Qt::UTC);
    const QDateTime next = chosen.addSecs(15);
    const QList<int> all{1, 2};
    if (jump)
        QVERIFY(serve(2, recordings(2)));
    else
        QVERIFY(serve(2, recordings(2, 20, QDateTime(kDay, QTime(10, 0), Qt::UTC)),
                      {"--swallow", method, "1", addressOf(2, next)}));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("recovery-unanswered-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(open(rig, all, 2, chosen));
    const QString started = followsBar(rig, all);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    if (jump) {
        // The next such request of channel 2's playback is the jump's.
        QVERIFY(mpProxy->command(QStringLiteral("swallow %1 1 chID=2&date=").arg(method)));
        press(eJumpBack);
    }
    const auto isSwallowed = [](const tsEvent &e) { return e.word == QLatin1String("SWALLOWED"); };
    const tsEvent swallowed = waitFor(isSwallowed, 0, 90000, rig, all);
    QVERIFY2(swallowed.index >= 0, qPrintable("no such request came" + trail(2)));
    QElapsedTimer since;
    since.start();
    QStringList said;
    const bool told = QTest::qWaitFor(
        [&] {
            look(rig, all);
            const QString text = tileText(rig, 2);
            if (said.value(said.size() - 1) != text)
                said << text;
            return text.contains(QLatin1String("No answer from the recorder"));
        },
        45000);
    // 25 s is the aim (20 s for the answer); up to 45 s passes on a loaded machine, with the figure in the log.
    const qint64 took = since.elapsed();
    if (told && took > 25000)
        qWarning("channel 2 told of the request never answered only after %lld ms", took);
    else
        qInfo("channel 2 %s after %lld ms", told ? "told of the request never answered" : "still silent", took);
    QStringList faults;
    if (!told || !said.contains(kWaitText))
        faults << QStringLiteral("channel 2's tile said: \"%1\"").arg(said.join("\", \""));
    const int port = swallowed.port;
    const auto setsUpAgain = [port](const tsEvent &e) {
        return e.word == QLatin1String("REQUEST") && e.method == QLatin1String("OPTIONS") && e.channel == 2 &&
               e.port != port;
    };
    if (waitFor(setsUpAgain, swallowed.index, 60000, rig, all).index < 0)
        faults << "channel 2 was not set up again";
    const QString behind = followsBar(rig, all);
    if (!behind.isEmpty())
        faults << behind;
    if (!troubleSeen().isEmpty())
        faults << troubleSeen();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n') + trail(2, swallowed.index)));
}

void tst_PlaybackRecovery::setupRefusedAfterForget()
{
    // Four channels paused; the recorder refuses SETUP (503) for a minute from the moment it forgets
    // every session and closes their connections; Play. Each tile tells of the refusal, SETUP is asked again
    // at a bounded pace, every channel follows the bar once SETUP is taken, and the bar runs on.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDateTime chosen(kDay, QTime(11, 0), Qt::UTC);
    const QList<int> all{1, 2, 3, 4};
    QVERIFY(serve(4, recordings(4)));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] { shot(mpWindow, QStringLiteral("recovery-refused")); });
    QVERIFY(open(rig, all, 2, chosen));
    const QString started = followsBar(rig, all);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    press(ePause);
    const QDateTime paused = steadyBar();
    // Refused first: a set-up again right after the close is refused too.
    const int from = mark();
    QVERIFY(mpProxy->command(QStringLiteral("refuse-setup 503 60")));
    QVERIFY(mpProxy->command(QStringLiteral("forget")));
    press(ePlay);
    QElapsedTimer refusing;
    refusing.start();
    QMap<int, QStringList> said;
    QSet<int> told;
    while (refusing.elapsed() < 62000) {
        QTest::qWait(250);
        look(rig, all);
        for (int ch : all) {
            const QString text = tileText(rig, ch);
            if (said.value(ch).value(said.value(ch).size() - 1) != text)
                said[ch] << text;
            if (text.contains(QLatin1String("refused"), Qt::CaseInsensitive) && text.contains(QLatin1String("503")))
                told << ch;
        }
    }
    // Taken again, the channels play on (a try at most 30 s after the last refused one).
    QDeadlineTimer back(90000);
    while (bar() <= paused.addSecs(2) && !back.hasExpired()) {
        QTest::qWait(250);
        look(rig, all);
    }
    const QString behind = followsBar(rig, all);
    // Once every channel plays, the bar runs on: not 5 s without moving on.
    QStringList stood;
    for (int i = 0; i < 3; ++i) {
        const QDateTime before = bar();
        QDeadlineTimer span(5000);
        while (!span.hasExpired()) {
            QTest::qWait(250);
            look(rig, all);
        }
        if (bar() <= before.addSecs(2))
            stood << QStringLiteral("%1 -> %2").arg(before.toString(kFormat), bar().toString(kFormat));
    }

    QStringList faults;
    for (int ch : all) {
        if (!told.contains(ch))
            faults << QStringLiteral("channel %1 never told of the refusal; it said \"%2\"")
                          .arg(ch)
                          .arg(said.value(ch).join("\", \""));
        // The peer's clips have video only: each SETUP is a try.
        QList<double> tries;
        for (const tsEvent &e : events(from))
            if (e.word == QLatin1String("REFUSED") && e.channel == ch)
                tries << e.at;
        QStringList at;
        for (double t : tries)
            at << QString::number(t - tries.first(), 'f', 1);
        if (tries.size() < 2)
            faults << QStringLiteral("channel %1 asked SETUP %2 times in the minute refused (at %3 s)")
                          .arg(ch)
                          .arg(tries.size())
                          .arg(at.join(", "));
        // At once after the first refusal, then no faster than every 10 s.
        for (int i = 2; i < tries.size(); ++i)
            if (tries.at(i) - tries.at(i - 1) < 10) {
                faults << QStringLiteral("channel %1 asked SETUP again within 10 s (at %2 s)").arg(ch).arg(at.join(", "));
                break;
            }
    }
    if (!behind.isEmpty())
        faults << behind + trail(1, from);
    if (!stood.isEmpty())
        faults << "the bar stood: " + stood.join(", ");
    if (!troubleSeen().isEmpty())
        faults << troubleSeen();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

void tst_PlaybackRecovery::closedAfterReverse()
{
    // Reverse pressed while playing; the recorder closes channel 1's connection right after its
    // backwards PLAY. Channel 1 is set up again (OPTIONS, then a backwards PLAY), its tile reads no
    // trouble a minute later, and the bar goes back. (The peer serves a backwards session forwards:
    // its pictures are not compared.)
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDateTime chosen(kDay, QTime(12, 0), Qt::UTC);
    const QList<int> all{1, 2};
    QVERIFY(serve(2, recordings(2), {"--close-after-reverse", "chID=1&date="}));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] { shot(mpWindow, QStringLiteral("recovery-reverse-closed")); });
    QVERIFY(open(rig, all, 2, chosen));
    const QString started = followsBar(rig, all);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const int from = mark();
    press(eReverse);
    const QDateTime turned = bar();
    const auto isClosed = [](const tsEvent &e) { return e.word == QLatin1String("CLOSED"); };
    const tsEvent closed = waitFor(isClosed, from, 60000, rig, all);
    QVERIFY2(closed.index >= 0, qPrintable("channel 1 sent no backwards PLAY" + trail(1, from)));
    QElapsedTimer since;
    since.start();
    const auto options = [](const tsEvent &e) {
        return e.word == QLatin1String("REQUEST") && e.method == QLatin1String("OPTIONS") && e.channel == 1;
    };
    QStringList faults;
    const tsEvent again = waitFor(options, closed.index, 60000, rig, all);
    const auto backwards = [](const tsEvent &e) {
        return e.word == QLatin1String("REQUEST") && e.method == QLatin1String("PLAY") && e.channel == 1 &&
               e.scale.startsWith('-');
    };
    if (again.index < 0)
        faults << "channel 1 was not set up again";
    else if (waitFor(backwards, again.index, 60000, rig, all).index < 0)
        faults << "channel 1 was not played backwards again";
    while (since.elapsed() < 60000) {
        QTest::qWait(250);
        look(rig, all);
    }
    const QString text = tileText(rig, 1);
    if (isTrouble(text) || text.contains(QLatin1String("again")))
        faults << QStringLiteral("a minute on, channel 1 says \"%1\"").arg(text);
    if (bar() >= turned.addSecs(-3))
        faults << QStringLiteral("turned at %1, now %2").arg(turned.toString(kFormat), bar().toString(kFormat));
    if (!troubleSeen().isEmpty())
        faults << troubleSeen();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n') + trail(1, from)));
}

void tst_PlaybackRecovery::releasedSessionsClosed_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("Remove All") << "remove all";
    QTest::newRow("grid 2x2 to 1x1") << "grid";
    QTest::newRow("layout switch") << "layout";
    QTest::newRow("LIVE") << "live";
}

void tst_PlaybackRecovery::releasedSessionsClosed()
{
    // Four channels paused; the wall changes so that tiles no longer show some: their playback
    // connections are closed within 10 s, and no request names their playback again for 70 s (past
    // the keep-alive of a 60-s session). A channel still shown plays on from the bar at Play.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, change);
    const QDateTime chosen(kDay, QTime(13, 0), Qt::UTC);
    const QList<int> all{1, 2, 3, 4};
    QVERIFY(serve(4, recordings(4)));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("recovery-released-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(open(rig, all, 2, chosen));
    if (change == QLatin1String("layout")) // a stored layout without the recorder's channels
        QVERIFY(mpWindow->layoutMgr()->createLayout(QStringLiteral("Yard"), 2, 2, 1));
    const QString started = followsBar(rig, all);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    press(ePause);
    steadyBar();
    const bool grid = change == QLatin1String("grid");
    const QList<int> released = grid ? QList<int>{2, 3, 4} : all;
    const int from = mark();
    if (change == QLatin1String("remove all"))
        mpWindow->form()->action_clearLayout->trigger();
    else if (grid)
        QTest::mouseClick(mpWindow->statusBarWidget()->layoutButtons()->at(1), Qt::LeftButton);
    else if (change == QLatin1String("layout")) // as the layouts' tree does (it is off in playback)
        mpWindow->loadLayout(QStringLiteral("Yard"), true);
    else
        emit mpWindow->statusBarWidget()->sig_liveClicked(true);
    const QList<int> shown = grid ? QList<int>{1} : QList<int>{};

    QElapsedTimer since;
    since.start();
    const auto stillOpen = [&] {
        QStringList out;
        for (int ch : released)
            for (int port : openPorts(ch))
                out << QStringLiteral("channel %1 on port %2").arg(ch).arg(port);
        return out;
    };
    while (!stillOpen().isEmpty() && since.elapsed() < 10000) {
        QTest::qWait(250);
        look(rig, shown);
    }
    qInfo("released connections %s after %lld ms", stillOpen().isEmpty() ? "closed" : "open", since.elapsed());
    QStringList faults;
    if (!stillOpen().isEmpty())
        faults << "open 10 s after the change: " + stillOpen().join(", ");

    // No request names a released channel's playback or one of its sessions for 70 s.
    QSet<QString> sessions;
    for (const tsEvent &e : events())
        if (released.contains(e.channel) && !e.session.isEmpty())
            sessions << e.session;
    const int after = mark();
    QDeadlineTimer watch(70000);
    while (!watch.hasExpired()) {
        QTest::qWait(250);
        look(rig, shown);
    }
    QMap<int, QStringList> asked; // channel -> its requests after the change
    for (const tsEvent &e : events(after))
        if (e.word == QLatin1String("REQUEST") && (released.contains(e.channel) || sessions.contains(e.session)))
            asked[e.channel] << e.method;
    for (auto it = asked.cbegin(); it != asked.cend(); ++it)
        faults << QStringLiteral("channel %1 asked %2 after the change").arg(it.key()).arg(it.value().join(", "));
    if (grid) {
        press(ePlay);
        const QString behind = followsBar(rig, shown);
        if (!behind.isEmpty())
            faults << behind + trail(1, from);
    }
    if (!troubleSeen().isEmpty())
        faults << troubleSeen();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

QTEST_MAIN(tst_PlaybackRecovery)
#include "tst_playbackrecovery.moc"
