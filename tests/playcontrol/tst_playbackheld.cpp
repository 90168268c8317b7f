// A wall held and turned against a recorder that behaves as field recorders do: its RTSP server
// drops a session idle for 60 s (454), refuses "Scale: 0.0" (400) and answers a PLAY naming another
// address than its session's with 404. The tank recorder peer (behind lighttpd's Digest) lists a
// UTC day in files; the stamping RTSP peer shows the recorder's clock in every picture.
#include "peerskip.h"
#include "playrig.h"
#include "stampwall.h"

#include "faketankserver.h"
#include "peerprocess.h"
#include "scrolldots.h"
#include "slider.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>

using namespace tnPlayRig;

namespace {

const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QDate kDay(2026, 12, 9);

} // namespace

class tst_PlaybackHeld : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void pauseHoldsThroughWallChanges_data();
    void pauseHoldsThroughWallChanges();
    void pauseOutlastsTheSession_data();
    void pauseOutlastsTheSession();
    void startInAGap();
    void reverseAtTheChain();
    void fastReverseForAMinute();

private:
    // A UTC recorder with channels named C1..Cn; the peer started with the field options and aExtra.
    bool serve(int anChannels, const QJsonObject &aRecordings, const QStringList &alExtra = {});
    // The wall of the recorder's channels on a grid, played from the date dialog at a UTC moment.
    bool open(tcRig &arRig, const QList<int> &alChannels, int aiGrid, const QDateTime &adtUtc);
    // The stamp of a channel's picture less the bar's moment, seconds; 99999 without a picture.
    int pictureOff(tcRig &arRig, int anChannel) const
    {
        return stampOff(arRig.tileOf(QStringLiteral("NVR"), anChannel).data(), bar());
    }
    // Each channel's picture follows the bar within a few seconds (waits up to a minute each).
    QString followsBar(tcRig &arRig, const QList<int> &alChannels);
    // Notes what the tiles say that is trouble, each change once.
    void look(tcRig &arRig, const QList<int> &alChannels);
    // What the peer logged that a field recorder refuses or does: Scale 0 refused, a session dropped
    // for want of a keep-alive. (A request naming another clip than its session's is answered 404,
    // which the tile reports.)
    QStringList refusals();
    // What the tiles said of trouble and what the peer refused or dropped; empty when nothing.
    QString troubleSeen() { return (mlTrouble + refusals()).join('\n'); }
    QDateTime bar() const { return mpWindow->statusBarWidget()->lastPlayTime(); }
    // The bar's moment once it has stood for two seconds (the last pictures before a pause shown).
    QDateTime steadyBar() { return steadyBarOf(mpWindow); }
    void press(int aiButton) { emit mpWindow->statusBarWidget()->sig_playerButtonClicked(aiButton); }

    tcFakeTankServer mTank;
    QScopedPointer<tcGstRtspPeer> mpRtsp;
    bool mbPeers = false;
    QString mstrNoPeer;
    MainWindow *mpWindow = nullptr;
    QStringList mlTrouble;
    QMap<int, QString> mmLast;
};

void tst_PlaybackHeld::initTestCase()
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

void tst_PlaybackHeld::cleanupTestCase()
{
    if (mpRtsp)
        mpRtsp->stop();
    mTank.stop();
}

void tst_PlaybackHeld::cleanup()
{
    if (mpRtsp)
        mpRtsp->stop();
    mpRtsp.reset();
    mlTrouble.clear();
    mmLast.clear();
    mpWindow = nullptr;
}

bool tst_PlaybackHeld::serve(int anChannels, const QJsonObject &aRecordings, const QStringList &alExtra)
{
    mpRtsp.reset(new tcGstRtspPeer);
    QStringList args{"--any-path", "--no-share", "--stamp", "--stamp-seconds", "120",
                     "--log-methods", "--session-timeout", "60", "--refuse-scale-zero"};
    if (!mpRtsp->start(args + alExtra))
        return false;
    mTank.serveChannels(anChannels, mpRtsp->port(), aRecordings);
    return true;
}

bool tst_PlaybackHeld::open(tcRig &arRig, const QList<int> &alChannels, int aiGrid, const QDateTime &adtUtc)
{
    if (!warmStamp(mpRtsp->port(), adtUtc))
        return false;
    if (!arRig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mpRtsp->port()),
                           alChannels))
        return false;
    mpWindow = arRig.window(tnConst::kConnectLayout);
    if (!mpWindow)
        return false;
    arRig.showRecorder(QStringLiteral("NVR"), aiGrid); // small tiles: no swap to the high stream
    const QString name = QStringLiteral("held-dialog-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    const tsDialogSeen seen = chooseInDialog(mpWindow, adtUtc.toLocalTime(), QString(name).replace(' ', '_'));
    return seen.done && arRig.controller()->isActive();
}

QString tst_PlaybackHeld::followsBar(tcRig &arRig, const QList<int> &alChannels)
{
    QStringList late;
    for (int ch : alChannels) {
        QString seen;
        const bool ok = QTest::qWaitFor(
            [&] {
                QTest::qWait(250);
                look(arRig, alChannels);
                const int off = pictureOff(arRig, ch);
                const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), ch);
                seen = QStringLiteral("channel %1: picture %2 s from %3, tile says \"%4\"")
                           .arg(ch)
                           .arg(off)
                           .arg(bar().toUTC().toString(kFormat), tile ? tile->messageText() : QStringLiteral("(none)"));
                return qAbs(off) <= 4;
            },
            60000);
        if (!ok)
            late << seen;
    }
    return late.join(QStringLiteral("; "));
}

void tst_PlaybackHeld::look(tcRig &arRig, const QList<int> &alChannels)
{
    for (int ch : alChannels) {
        const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), ch);
        const QString text = tile ? tile->messageText() : QString();
        if (text != mmLast.value(ch) && isTrouble(text))
            mlTrouble << QStringLiteral("channel %1: %2").arg(ch).arg(text);
        mmLast[ch] = text;
    }
}

QStringList tst_PlaybackHeld::refusals()
{
    QStringList out;
    for (const QByteArray &line : mpRtsp->output().split('\n'))
        // (A session the client let go of, closing its connection, times out at the peer as it may.)
        if (line.startsWith("REFUSED") || (line.startsWith("DROP") && !line.trimmed().endsWith("(client gone)")))
            out << QString::fromLatin1(line);
    return out;
}

void tst_PlaybackHeld::pauseHoldsThroughWallChanges_data()
{
    QTest::addColumn<bool>("grid");    // else the second page
    QTest::addColumn<bool>("reverse"); // played back before the pause
    QTest::newRow("grid change") << true << false;
    QTest::newRow("page change") << false << false;
    QTest::newRow("reversed, grid change") << true << true;
}

void tst_PlaybackHeld::pauseHoldsThroughWallChanges()
{
    // Six channels, four on the page played; paused, a grid or page change brings 5 and 6: they wait
    // paused at the bar's moment, no Scale 0 goes out, and Play resumes every channel from the bar.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(bool, grid);
    QFETCH(bool, reverse);
    QJsonObject table;
    for (int ch = 1; ch <= 6; ++ch)
        table.insert(QString::number(ch), QJsonArray{segment(QDateTime(kDay, QTime(0, 0)), 86400)});
    QVERIFY(serve(6, table));
    const QDateTime chosen(kDay, QTime(9, 15), Qt::UTC);
    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mpRtsp->port()),
                            {1, 2, 3, 4, 5, 6}));
    mpWindow = rig.window(tnConst::kConnectLayout);
    QVERIFY(mpWindow);
    QVERIFY(warmStamp(mpRtsp->port(), chosen));
    rig.showRecorder(QStringLiteral("NVR"), 3);
    StatusBar *status = mpWindow->statusBarWidget();
    QTest::mouseClick(status->layoutButtons()->at(2), Qt::LeftButton);
    QTRY_COMPARE(LayoutTiles(*mpWindow->currentLayout()).pageNodes().size(), 4);
    QVERIFY(chooseInDialog(mpWindow, chosen.toLocalTime(), QStringLiteral("held-grid")).done);
    const QList<int> first{1, 2, 3, 4};
    const QString late = followsBar(rig, first);
    QVERIFY2(late.isEmpty(), qPrintable(late));
    if (reverse) {
        press(eReverse);
        const QDateTime turned = bar();
        QTRY_VERIFY_WITH_TIMEOUT(bar() < turned.addSecs(-2), 60000);
    }
    press(ePause);
    const QDateTime paused = steadyBar();
    if (grid)
        QTest::mouseClick(status->layoutButtons()->at(3), Qt::LeftButton);
    else // the second page's dot: the two arrows come first
        QTest::mouseClick(status->pageDots()->findChildren<SvgLabelButton *>().at(3), Qt::LeftButton);
    QTRY_VERIFY(rig.tileOf(QStringLiteral("NVR"), 5) && rig.tileOf(QStringLiteral("NVR"), 6));
    // The new channels are set up at the bar's moment, and nothing plays on under the pause.
    for (int ch : {5, 6})
        QTRY_VERIFY_WITH_TIMEOUT(mpRtsp->sawAddress(QStringLiteral("chID=%1&").arg(ch)), 60000);
    const QList<int> shown = grid ? QList<int>{1, 2, 3, 4, 5, 6} : QList<int>{5, 6};
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(250);
        look(rig, shown);
    }
    // (A restart names whole seconds: the bar may show the paused second's start.)
    QVERIFY2(qAbs(paused.msecsTo(bar())) < 1000,
             qPrintable(QStringLiteral("paused at %1, %2 shown").arg(paused.toString(kFormat), bar().toString(kFormat))));
    QVERIFY2(rig.controller()->isPaused(), "the wall played on");
    for (int ch : {5, 6}) {
        const int off = pictureOff(rig, ch);
        QVERIFY2(off == 99999 || qAbs(off) <= 4,
                 qPrintable(QStringLiteral("channel %1 shows %2 s from the paused bar").arg(ch).arg(off)));
    }
    QVERIFY2(refusals().isEmpty(), qPrintable(refusals().join('\n')));
    shot(mpWindow, QStringLiteral("held-paused-%1").arg(QTest::currentDataTag()).replace(' ', '_'));

    // Play resumes every channel from the bar's moment, in the direction last asked.
    press(reverse ? eReverse : ePlay);
    if (reverse)
        QTRY_VERIFY_WITH_TIMEOUT(bar() < paused.addSecs(-2), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(bar() > paused.addSecs(2), 60000);
    if (!reverse) { // the peer serves backwards sessions forwards: only forward pictures follow the bar
        const QString behind = followsBar(rig, shown);
        QVERIFY2(behind.isEmpty(), qPrintable(behind));
    } else {
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(250);
            look(rig, shown);
        }
    }
    QVERIFY2(troubleSeen().isEmpty(), qPrintable(troubleSeen()));
    rig.close();
}

void tst_PlaybackHeld::pauseOutlastsTheSession_data()
{
    QTest::addColumn<int>("pauseSeconds");
    QTest::addColumn<bool>("exportMeanwhile"); // the export dialog's hold and release while paused
    QTest::newRow("paused 90 s") << 90 << false;
    QTest::newRow("an export while paused") << 5 << true;
}

void tst_PlaybackHeld::pauseOutlastsTheSession()
{
    // Paused longer than the recorder keeps an idle session, or across an export: Play resumes every
    // channel from the bar's moment, no second skipped and no word of trouble on a tile.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, pauseSeconds);
    QFETCH(bool, exportMeanwhile);
    QJsonObject table;
    for (int ch = 1; ch <= 2; ++ch)
        table.insert(QString::number(ch), QJsonArray{segment(QDateTime(kDay, QTime(0, 0)), 86400)});
    QVERIFY(serve(2, table));
    tcRig rig;
    const QDateTime chosen(kDay, QTime(11, exportMeanwhile ? 30 : 40), Qt::UTC);
    QVERIFY(open(rig, {1, 2}, 2, chosen));
    const QString late = followsBar(rig, {1, 2});
    QVERIFY2(late.isEmpty(), qPrintable(late));
    press(ePause);
    const QDateTime paused = steadyBar();
    PlayController *ctl = rig.controller();
    if (exportMeanwhile) { // what the export dialog does to the wall around its run
        ctl->play(false);
        QTest::qWait(2000);
        ctl->play(true);
    }
    QDeadlineTimer held(pauseSeconds * 1000);
    while (!held.hasExpired()) {
        QTest::qWait(500);
        look(rig, {1, 2});
    }
    QCOMPARE(bar(), paused);
    press(ePlay);
    // The first moments after Play are the paused one's: nothing skipped.
    QTRY_VERIFY_WITH_TIMEOUT(bar() != paused, 60000);
    QVERIFY2(paused.secsTo(bar()) <= 3, qPrintable(QStringLiteral("paused at %1, went on at %2")
                                                       .arg(paused.toString(kFormat), bar().toString(kFormat))));
    const QString behind = followsBar(rig, {1, 2});
    QVERIFY2(behind.isEmpty(), qPrintable(behind));
    // Kept alive: the recorder never dropped a session it was asked on.
    QVERIFY2(troubleSeen().isEmpty(), qPrintable(troubleSeen()));
    shot(mpWindow, QStringLiteral("held-resumed-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    rig.close();
}

void tst_PlaybackHeld::startInAGap()
{
    // Channel 2 records three minutes after the moment chosen (motion): it waits with its session
    // held, and plays when the bar comes to its recording, without an error and without the bar
    // going back.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDateTime chosen(kDay, QTime(13, 20), Qt::UTC);
    const QJsonObject table{{"1", QJsonArray{segment(QDateTime(kDay, QTime(0, 0)), 86400)}},
                            {"2", QJsonArray{segment(chosen.addSecs(180), 600)}}};
    QVERIFY(serve(2, table));
    tcRig rig;
    QVERIFY(open(rig, {1, 2}, 2, chosen));
    QDateTime last = bar();
    QStringList back;
    QDeadlineTimer deadline(600000);
    while (bar() < chosen.addSecs(190) && !deadline.hasExpired()) {
        QTest::qWait(500);
        look(rig, {1, 2});
        if (bar().isValid() && last.isValid() && bar() < last.addSecs(-2))
            back << QStringLiteral("%1 -> %2").arg(last.toString(kFormat), bar().toString(kFormat));
        last = bar();
    }
    QVERIFY2(bar() >= chosen.addSecs(190), qPrintable(bar().toString(kFormat)));
    const QString late = followsBar(rig, {1, 2});
    QVERIFY2(late.isEmpty(), qPrintable(late));
    QVERIFY2(back.isEmpty(), qPrintable("the bar went back: " + back.join(", ")));
    QVERIFY2(troubleSeen().isEmpty(), qPrintable(troubleSeen()));
    rig.close();
}

void tst_PlaybackHeld::reverseAtTheChain()
{
    // Files of 10 s: right after the streams chain to their next file, Reverse and Play pressed in
    // turn every 100 ms for 2 s, ending on Reverse. No request names another clip than its
    // session's, no tile freezes or reports trouble, the bar goes back; Play then plays on.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDateTime chosen(kDay, QTime(5, 49, 20), Qt::UTC);
    QJsonObject table;
    for (int ch = 1; ch <= 4; ++ch)
        table.insert(QString::number(ch), files(QDateTime(kDay, QTime(5, 40)), 1800, 10));
    QVERIFY(serve(4, table));
    tcRig rig;
    const QList<int> all{1, 2, 3, 4};
    QVERIFY(open(rig, all, 2, chosen));
    // The next file asked of every channel: the streams have chained.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int ch : all)
                if (!mpRtsp->sawAddress(QStringLiteral("chID=%1&date=2026-12-09&time=05:49:30").arg(ch)))
                    return false;
            return true;
        }(),
        90000);
    for (int i = 0; i < 20; ++i) {
        press(i % 2 ? ePlay : eReverse);
        QTest::qWait(100);
    }
    press(eReverse);
    const QDateTime turned = bar();
    QDateTime last = turned;
    QStringList on;
    QDeadlineTimer watch(20000);
    while (!watch.hasExpired()) {
        QTest::qWait(250);
        look(rig, all);
        if (bar() > last.addSecs(1))
            on << QStringLiteral("%1 -> %2").arg(last.toString(kFormat), bar().toString(kFormat));
        last = bar();
    }
    QVERIFY2(bar() < turned.addSecs(-3), qPrintable(QStringLiteral("turned at %1, now %2")
                                                        .arg(turned.toString(kFormat), bar().toString(kFormat))));
    QVERIFY2(on.isEmpty(), qPrintable("the bar ran on in reverse: " + on.join(", ")));
    press(ePlay);
    const QString late = followsBar(rig, all);
    QVERIFY2(late.isEmpty(), qPrintable(late));
    QVERIFY2(troubleSeen().isEmpty(), qPrintable(troubleSeen()));
    rig.close();
}

void tst_PlaybackHeld::fastReverseForAMinute()
{
    // Files of 10 s played back at -2 then -4 for a minute: the bar only goes back, no tile reports
    // trouble, no request names another clip than its session's; Play then plays on.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDateTime chosen(kDay, QTime(7, 30), Qt::UTC);
    QJsonObject table;
    for (int ch = 1; ch <= 2; ++ch)
        table.insert(QString::number(ch), files(QDateTime(kDay, QTime(6, 0)), 7200, 10));
    QVERIFY(serve(2, table));
    tcRig rig;
    QVERIFY(open(rig, {1, 2}, 2, chosen));
    const QString started = followsBar(rig, {1, 2});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    press(eFastReverse);
    QCOMPARE(rig.controller()->speed(), -2);
    const QDateTime turned = bar();
    QDateTime last = turned;
    QStringList on, trace;
    QList<QDateTime> each5s{turned};
    QElapsedTimer clock;
    clock.start();
    bool faster = false;
    while (clock.elapsed() < 60000) {
        QTest::qWait(250);
        if (!faster && clock.elapsed() > 30000) {
            press(eFastReverse);
            QCOMPARE(rig.controller()->speed(), -4);
            faster = true;
        }
        look(rig, {1, 2});
        if (bar() > last.addSecs(1))
            on << QStringLiteral("%1 -> %2").arg(last.toString(kFormat), bar().toString(kFormat));
        last = bar();
        if (clock.elapsed() >= 5000 * each5s.size()) {
            each5s << bar();
            trace << bar().toString(QStringLiteral("HH:mm:ss"));
        }
    }
    // (The peer serves a backwards session forwards at its own pace: only the way and the going on
    // are the client's.) No 15 s without the bar going back.
    for (int i = 3; i < each5s.size(); ++i)
        QVERIFY2(each5s.at(i) < each5s.at(i - 3), qPrintable("the wall stood: " + trace.join(", ")));
    QVERIFY2(on.isEmpty(), qPrintable("the bar ran on in reverse: " + on.join(", ")));
    press(ePlay);
    const QString late = followsBar(rig, {1, 2});
    QVERIFY2(late.isEmpty(), qPrintable(late));
    QVERIFY2(troubleSeen().isEmpty(), qPrintable(troubleSeen()));
    rig.close();
}

QTEST_MAIN(tst_PlaybackHeld)
#include "tst_playbackheld.moc"
