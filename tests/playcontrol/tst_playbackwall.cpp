// The playback wall plays from one moment: the bar's. The tank recorder peer (behind lighttpd's
// Digest) lists a UTC day for each channel; the stamp playback peer serves each channel's main and
// sub stream as field recorders do (a span starts at its moment at PLAY, backwards from its end, at
// the speed asked; an idle session is dropped) and shows the recorder's clock in every picture; the
// field proxy in front of it logs each request and answer, or never answers one.
#include "peerskip.h"
#include "playrig.h"
#include "stampwall.h"

#include "faketankserver.h"
#include "peerprocess.h"
#include "rtspstreamer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

using namespace tnPlayRig;

namespace {

const QString kTime = QStringLiteral("HH:mm:ss");
const QDate kDay(2026, 12, 9);
// The recorder drops a session idle this long: a session held for a tile is kept alive every 6 s.
const int kSessionTimeout = 12;
// How far from the bar's moment a picture may be, seconds.
const int kNear = 2;

// The recorder's moment a tile's picture shows (UTC), or why none.
QString pictureAt(VideoViewer *apTile)
{
    const int stamp = apTile ? stampOf(apTile->grab().toImage()) : -1;
    return stamp < 0 ? QStringLiteral("no picture") : QTime(0, 0).addSecs(stamp).toString(kTime);
}

// A row's faults, each whole in the output, and joined for its failure (of which QTest keeps the
// first 1000 characters).
QString said(const QStringList &alFaults)
{
    for (const QString &f : alFaults)
        qWarning("%s", qPrintable(f));
    return alFaults.join('\n');
}

QString streamTypeOf(const QString &astrAddress)
{
    return astrAddress.contains(QLatin1String("streamType=main")) ? QStringLiteral("main") : QStringLiteral("sub");
}

// Whether a tile shows the main stream's picture (dark grey below the stamp's cells; the sub stream's
// is black): 1 main, 0 sub, -1 no stamped picture.
int mainPictureOf(VideoViewer *apTile)
{
    const QImage img = apTile ? apTile->grab().toImage().convertToFormat(QImage::Format_Grayscale8) : QImage();
    QRect band;
    if (img.isNull() || stampOf(img, &band) < 0)
        return -1;
    // The cells are the picture's top quarter: its ground lies a band's height and more below them.
    // Read at the right, clear of the tile's name on the left; the band's first rows may be blurred.
    const int x = band.right() - band.width() / 40;
    int bottom = band.top() + 4;
    while (bottom < img.height() && img.constScanLine(bottom)[x] > 60)
        ++bottom;
    const int at = band.top() + (bottom - band.top()) * 5 / 2;
    if (at >= img.height())
        return -1;
    return img.constScanLine(at)[x] > 16 ? 1 : 0;
}

} // namespace

class tst_PlaybackWall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void playingWallFollowsBar_data();
    void playingWallFollowsBar();
    void pausedThroughWallChanges_data();
    void pausedThroughWallChanges();
    void swapWhilePlaying_data();
    void swapWhilePlaying();
    void lostTileLeavesBarGoingOn_data();
    void lostTileLeavesBarGoingOn();

private:
    // A UTC recorder with channels C1..Cn recording the whole day; its RTSP port is the proxy's.
    bool serve(int anChannels, const QStringList &alProxy = {});
    // All channels on a grid, played from the date dialog at a UTC moment (made by the peer first).
    bool open(tcRig &arRig, int anChannels, int aiGrid, const QDateTime &adtUtc);
    QDateTime bar() const { return mpWindow->statusBarWidget()->lastPlayTime(); }
    QDateTime steadyBar() { return steadyBarOf(mpWindow); }
    void press(int aiButton) { emit mpWindow->statusBarWidget()->sig_playerButtonClicked(aiButton); }
    void grid(int aiGrid) { QTest::mouseClick(mpWindow->statusBarWidget()->layoutButtons()->at(aiGrid), Qt::LeftButton); }
    // The tiles of the page shown, by channel.
    QMap<int, tpVideoViewer> shown() const;
    // Waits until every shown tile's picture is within kNear s of the bar twice in a row; what was
    // off when aiMs ran out, else empty.
    QString followsBar(int aiMs);
    // Watches a paused wall for aiMs: the bar stays at adtPaused, a picture shown is within kNear s of
    // it; what was wrong, else empty.
    QString holdsStill(const QDateTime &adtPaused, int aiMs);
    // The sessions that got a keep-alive from the anFrom-th line of the proxy's log on and are no
    // tile's: any, while the wall plays; while it is paused, one of a channel not shown or of a
    // stream its tile neither shows nor asked for, or a second one of the same stream.
    QStringList keptForNoTile(int anFrom, bool abPlaying);
    // The PLAY requests from the anFrom-th line on.
    QStringList playsSince(int anFrom);
    // The PLAY requests the recorder answered 200.
    int answeredPlays();
    void look();
    QString tileText(int anChannel) const;
    QList<tsEvent> events(int anFrom = 0) { return eventsOf(mpProxy->lines()).mid(anFrom); }
    int mark() { return mpProxy->lines().size(); }
    void watch(int aiMs);

    QTemporaryDir mDir;
    tcFakeTankServer mTank;
    QScopedPointer<tcStampPlaybackPeer> mpPeer;
    QScopedPointer<tcRtspFieldProxy> mpProxy;
    bool mbPeers = false;
    QString mstrNoPeer;
    MainWindow *mpWindow = nullptr;
    QStringList mlTrouble;
    QMap<int, QString> mmLast;
    QStringList mlSaid; // every change of a tile's words, for the row's log
    QElapsedTimer mRowClock;
};

void tst_PlaybackWall::initTestCase()
{
    QString strMissing = tcStampPlaybackPeer::missing();
    if (strMissing.isEmpty())
        strMissing = tcFakeTankServer::missing(tcFakeTankServer::eDigest);
    if (!strMissing.isEmpty()) {
        mstrNoPeer = strMissing + QStringLiteral(" is missing");
        CQ_SKIP_PEER(mstrNoPeer);
    }
    QVERIFY(mTank.start(tcFakeTankServer::eDigest));
    mbPeers = true;
}

void tst_PlaybackWall::cleanupTestCase()
{
    cleanup();
    mTank.stop();
}

void tst_PlaybackWall::cleanup()
{
    // What the tiles said, the proxy logged and the peer played, when CQ_SHOT_DIR names a folder.
    const QString out = qEnvironmentVariable("CQ_SHOT_DIR");
    QFile log(out + QStringLiteral("/wall-%1-%2.log").arg(QTest::currentTestFunction(), QTest::currentDataTag())
                        .replace(' ', '_'));
    if (!out.isEmpty() && mpProxy && mpPeer && log.open(QIODevice::WriteOnly))
        log.write(mlSaid.join('\n').toUtf8() + "\n\nproxy:\n" + mpProxy->output() + "\n\npeer:\n" + mpPeer->output());
    mlSaid.clear();
    if (mpProxy)
        mpProxy->stop();
    mpProxy.reset();
    if (mpPeer)
        mpPeer->stop();
    mpPeer.reset();
    mlTrouble.clear();
    mmLast.clear();
    mpWindow = nullptr;
}

bool tst_PlaybackWall::serve(int anChannels, const QStringList &alProxy)
{
    mpPeer.reset(new tcStampPlaybackPeer);
    if (!mpPeer->start(mDir.path(), kSessionTimeout))
        return false;
    mpProxy.reset(new tcRtspFieldProxy);
    if (!mpProxy->start(mpPeer->port(), alProxy))
        return false;
    mRowClock.start();
    QJsonObject table;
    for (int ch = 1; ch <= anChannels; ++ch)
        table.insert(QString::number(ch), QJsonArray{segment(QDateTime(kDay, QTime(0, 0)), 86400)});
    mTank.serveChannels(anChannels, mpProxy->port(), table);
    return true;
}

bool tst_PlaybackWall::open(tcRig &arRig, int anChannels, int aiGrid, const QDateTime &adtUtc)
{
    if (!warmStamp(mpPeer->port(), adtUtc)) // the peer itself: the proxy logs the client's requests only
        return false;
    QList<int> channels;
    for (int ch = 1; ch <= anChannels; ++ch)
        channels << ch;
    if (!arRig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mpProxy->port()),
                           channels))
        return false;
    mpWindow = arRig.window(tnConst::kConnectLayout);
    if (!mpWindow)
        return false;
    // Placed on a 3x3 grid, all nine fit; a smaller grid shows the first of them.
    arRig.showRecorder(QStringLiteral("NVR"), 3);
    if (aiGrid != 3)
        grid(aiGrid);
    if (!QTest::qWaitFor([&] { return shown().size() == qMin(anChannels, aiGrid * aiGrid); }, 10000))
        return false;
    const QString name = QStringLiteral("wall-dialog-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    const tsDialogSeen seen = chooseInDialog(mpWindow, adtUtc.toLocalTime(), QString(name).replace(' ', '_'));
    return seen.done && arRig.controller()->isActive();
}

QMap<int, tpVideoViewer> tst_PlaybackWall::shown() const
{
    QMap<int, tpVideoViewer> out;
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(mpWindow->currentLayout(), true))
        if (tile->source() && tile->sourceName() == QLatin1String("NVR"))
            out.insert(tile->source()->channelNumber(), tile);
    return out;
}

QString tst_PlaybackWall::tileText(int anChannel) const
{
    const tpVideoViewer tile = shown().value(anChannel);
    return tile ? tile->messageText() : QStringLiteral("(not shown)");
}

void tst_PlaybackWall::look()
{
    const QMap<int, tpVideoViewer> tiles = shown();
    for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
        const QString text = it.value()->messageText();
        if (text == mmLast.value(it.key()))
            continue;
        if (isTrouble(text))
            mlTrouble << QStringLiteral("channel %1: %2").arg(it.key()).arg(text);
        mlSaid << QStringLiteral("%1 s channel %2: \"%3\"").arg(mRowClock.elapsed() / 1000.0, 0, 'f', 1).arg(it.key()).arg(text);
        mmLast[it.key()] = text;
    }
}

void tst_PlaybackWall::watch(int aiMs)
{
    const QDeadlineTimer deadline(aiMs);
    while (!deadline.hasExpired()) {
        QTest::qWait(250);
        look();
    }
}

QString tst_PlaybackWall::followsBar(int aiMs)
{
    const QDeadlineTimer deadline(aiMs);
    QMap<int, int> good; // channel -> samples in a row within kNear s
    QStringList off;
    while (true) {
        QTest::qWait(250);
        look();
        const QMap<int, tpVideoViewer> tiles = shown();
        off.clear();
        for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
            const int o = stampOff(it.value().data(), bar());
            good[it.key()] = qAbs(o) <= kNear ? good.value(it.key()) + 1 : 0;
            if (good.value(it.key()) < 2)
                off << QStringLiteral("channel %1 shows %2 under the bar's %3 (\"%4\")")
                           .arg(it.key())
                           .arg(pictureAt(it.value().data()), bar().toUTC().toString(kTime), it.value()->messageText());
        }
        if (off.isEmpty() && !tiles.isEmpty())
            return QString();
        if (deadline.hasExpired() && tiles.isEmpty())
            return QStringLiteral("no tile shown");
        if (deadline.hasExpired()) // (QTest keeps a message's first 1000 characters)
            return off.mid(0, 3).join(QStringLiteral(", ")) +
                   (off.size() > 3 ? QStringLiteral(" and %1 more channels").arg(off.size() - 3) : QString());
    }
}

QString tst_PlaybackWall::holdsStill(const QDateTime &adtPaused, int aiMs)
{
    const QDeadlineTimer deadline(aiMs);
    QMap<int, int> bad; // channel -> samples in a row off the bar (a picture misread once is no fault)
    QStringList faults;
    bool moved = false;
    while (!deadline.hasExpired()) {
        QTest::qWait(250);
        look();
        if (!moved && qAbs(adtPaused.msecsTo(bar())) > 1000) {
            moved = true;
            faults << QStringLiteral("the paused bar moved from %1 to %2")
                          .arg(adtPaused.toUTC().toString(kTime), bar().toUTC().toString(kTime));
        }
        const QMap<int, tpVideoViewer> tiles = shown();
        for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
            const int o = stampOff(it.value().data(), adtPaused);
            // A tile held at its SETUP may show no picture.
            bad[it.key()] = o != 99999 && qAbs(o) > kNear ? bad.value(it.key()) + 1 : 0;
            if (bad.value(it.key()) == 2)
                faults << QStringLiteral("channel %1 shows %2 under the paused %3")
                              .arg(it.key())
                              .arg(pictureAt(it.value().data()), adtPaused.toUTC().toString(kTime));
        }
    }
    return faults.join(QStringLiteral("; "));
}

QStringList tst_PlaybackWall::keptForNoTile(int anFrom, bool abPlaying)
{
    // Each session's channel and stream, from the SETUP that made it.
    const QList<tsEvent> all = events();
    QMap<int, QString> streamOfPort;
    QMap<QString, QPair<int, QString>> sessions; // id -> (channel, stream)
    QMap<QString, int> madeAt;                    // id -> its SETUP's line
    for (const tsEvent &e : all) {
        if (e.word == QLatin1String("REQUEST") && e.address.contains(QLatin1String("chID=")))
            streamOfPort[e.port] = streamTypeOf(e.address);
        if (e.word == QLatin1String("ANSWER") && e.method == QLatin1String("SETUP") && !e.session.isEmpty() &&
            !sessions.contains(e.session)) {
            sessions.insert(e.session, qMakePair(e.channel, streamOfPort.value(e.port)));
            madeAt.insert(e.session, e.index);
        }
    }
    QSet<QString> kept;
    for (const tsEvent &e : all.mid(anFrom))
        if (e.word == QLatin1String("REQUEST") && !e.session.isEmpty() &&
            (e.method == QLatin1String("GET_PARAMETER") || e.method == QLatin1String("OPTIONS")))
            kept << e.session;
    // What each shown tile shows and asks for.
    QMap<int, QSet<QString>> allowed;
    const QMap<int, tpVideoViewer> tiles = shown();
    for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
        if (it.value()->streamer())
            allowed[it.key()] << (it.value()->streamer()->mRecord.highRes ? QStringLiteral("main") : QStringLiteral("sub"));
        allowed[it.key()] << (it.value()->useHighStream() ? QStringLiteral("main") : QStringLiteral("sub"));
    }
    QStringList out;
    QMap<QPair<int, QString>, QList<QPair<int, QString>>> byStream; // (channel, stream) -> (SETUP line, id)
    for (const QString &id : kept) {
        const QPair<int, QString> of = sessions.value(id);
        const QString name = QStringLiteral("channel %1's %2 session %3").arg(of.first).arg(of.second, id);
        if (abPlaying)
            out << name + QStringLiteral(" kept alive while the wall plays");
        else if (!allowed.value(of.first).contains(of.second))
            out << name + (tiles.contains(of.first) ? QStringLiteral(" kept alive, its tile on the other stream")
                                                   : QStringLiteral(" kept alive, its channel not shown"));
        else
            byStream[of] << qMakePair(madeAt.value(id), id);
    }
    for (auto it = byStream.begin(); it != byStream.end(); ++it) {
        std::sort(it->begin(), it->end());
        for (int i = 0; i + 1 < it->size(); ++i)
            out << QStringLiteral("channel %1's %2 session %3 kept alive beside a later one")
                       .arg(it.key().first)
                       .arg(it.key().second, it->at(i).second);
    }
    return out;
}

QStringList tst_PlaybackWall::playsSince(int anFrom)
{
    QStringList out;
    for (const tsEvent &e : events(anFrom))
        if (e.word == QLatin1String("REQUEST") && e.method == QLatin1String("PLAY"))
            out << QStringLiteral("channel %1's %2 (%3)").arg(e.channel).arg(streamTypeOf(e.address), e.session);
    return out;
}

int tst_PlaybackWall::answeredPlays()
{
    int n = 0;
    for (const tsEvent &e : events())
        n += e.word == QLatin1String("ANSWER") && e.method == QLatin1String("PLAY") && e.status == QLatin1String("200");
    return n;
}

void tst_PlaybackWall::playingWallFollowsBar_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("1x") << "1x";
    // Sessions held at their SETUP for seconds start at their moment when played.
    QTest::newRow("held by a grid change, then Play") << "held";
    // New sessions played backwards start at their span's end.
    QTest::newRow("backwards, then a grid change") << "backwards";
    // Reverse within the clips' first second, where a recorder turned backwards plays its span
    // from the end: the part before the moment is set up instead.
    QTest::newRow("backwards as the clips start") << "at once";
}

void tst_PlaybackWall::playingWallFollowsBar()
{
    // The rig, as the wall plays today: a 2x2 wall played at 1x follows the bar, and so does a wall
    // whose sessions a grid change set up again, held paused at their SETUP before Play, or played
    // backwards, also from the moment its clips began; no session is kept for no tile.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, how);
    const QDateTime chosen(kDay, QTime(8, 30), Qt::UTC);
    QVERIFY(serve(9));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("wall-rig-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(open(rig, 9, 2, chosen));
    const bool backwards = how == QLatin1String("backwards") || how == QLatin1String("at once");
    if (how == QLatin1String("at once")) {
        // As soon as the recorder answered each tile's PLAY.
        QTRY_VERIFY_WITH_TIMEOUT(playsSince(0).size() >= 4 && answeredPlays() >= playsSince(0).size(), 60000);
        press(eReverse);
    } else {
        const QString started = followsBar(60000);
        QVERIFY2(started.isEmpty(), qPrintable(started));
    }
    QCOMPARE(shown().size(), 4);
    if (how == QLatin1String("held")) {
        press(ePause);
        steadyBar();
        grid(3);
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 9, 10000);
        watch(6000);
        press(ePlay);
    } else if (how == QLatin1String("backwards")) {
        const QDateTime turned = bar();
        press(eReverse);
        QTRY_VERIFY_WITH_TIMEOUT(bar() < turned.addSecs(-2), 60000);
        grid(3);
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 9, 10000);
    }
    const QString settled = followsBar(60000);
    QVERIFY2(settled.isEmpty(), qPrintable(settled));
    const QDateTime first = bar();
    const int from = mark();
    watch(8000);
    const int went = backwards ? bar().secsTo(first) : first.secsTo(bar());
    QVERIFY2(went >= 5, qPrintable(QStringLiteral("the bar went from %1 to %2 in 8 s")
                                       .arg(first.toUTC().toString(kTime), bar().toUTC().toString(kTime))));
    const QString playing = followsBar(30000);
    QVERIFY2(playing.isEmpty(), qPrintable(playing));
    const QStringList kept = keptForNoTile(from, true);
    QVERIFY2(kept.isEmpty(), qPrintable(kept.join('\n')));
    QVERIFY2(mlTrouble.isEmpty(), qPrintable(mlTrouble.join('\n')));
}

void tst_PlaybackWall::pausedThroughWallChanges_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<QList<int>>("resume"); // the buttons pressed after the changes, in turn
    // Resumed the other way first: a held session whose way changes before it plays.
    QTest::newRow("1x, then Reverse and Play") << 1 << QList<int>{eReverse, ePlay};
    QTest::newRow("-1x, then Play and Reverse") << -1 << QList<int>{ePlay, eReverse};
    QTest::newRow("-4x, then Play and Reverse") << -4 << QList<int>{ePlay, eReverse};
}

void tst_PlaybackWall::pausedThroughWallChanges()
{
    // Nine channels on a 2x2 wall played at a speed, then paused. Grid 1x1 (the tile left takes its
    // main stream), back to 2x2, 3x3 (five more channels), a tile's single view and back: at each step
    // the bar stays, a picture shown is within 2 s of it, no PLAY goes out and no session is kept for
    // no tile. Then each button in turn: every tile within 2 s of the bar, which moves the way asked.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, speed);
    QFETCH(QList<int>, resume);
    const QDateTime chosen(kDay, QTime(9, 20), Qt::UTC);
    QVERIFY(serve(9));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("wall-paused-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(open(rig, 9, 2, chosen));
    const QString started = followsBar(60000);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    if (speed < 0) {
        const QDateTime before = bar();
        for (int s = -1; s >= speed; s *= 2)
            press(s == -1 ? eReverse : eFastReverse);
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller()->speed(), speed, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bar() < before.addSecs(-3), 60000);
    } else {
        watch(3000);
    }
    const QString before = followsBar(60000);
    QVERIFY2(before.isEmpty(), qPrintable(QStringLiteral("at %1x: ").arg(speed) + before));
    press(ePause);
    QDateTime paused = steadyBar();

    QStringList faults;
    const auto step = [&](const QString &astrName, const std::function<void()> &afChange) {
        // A wall that played on under the pause at the step before is held where it stands now.
        paused = bar();
        const int before = faults.size();
        const int changed = mark();
        afChange();
        watch(2000);
        const int from = mark();
        const QString still = holdsStill(paused, 8000);
        if (!still.isEmpty())
            faults << astrName + QStringLiteral(": ") + still;
        const QStringList plays = playsSince(changed);
        if (!plays.isEmpty())
            faults << astrName + QStringLiteral(": PLAY under the pause on ") + plays.join(QStringLiteral(", "));
        const QStringList kept = keptForNoTile(from, false);
        if (!kept.isEmpty())
            faults << astrName + QStringLiteral(": ") + kept.join(QStringLiteral(", "));
        qInfo("%s: %s", qPrintable(astrName), faults.size() == before ? "held" : "see below");
        shot(mpWindow, QStringLiteral("wall-paused-%1-%2").arg(QTest::currentDataTag(), astrName).replace(' ', '_'));
    };
    step(QStringLiteral("grid 1x1"), [&] { grid(1); });
    step(QStringLiteral("grid 2x2"), [&] { grid(2); });
    step(QStringLiteral("grid 3x3"), [&] { grid(3); });
    step(QStringLiteral("single view"), [&] {
        const tpVideoViewer tile = shown().value(5);
        if (tile)
            QTest::mouseDClick(tile.data(), Qt::LeftButton);
    });
    step(QStringLiteral("back from single view"), [&] {
        const tpVideoViewer tile = shown().value(5);
        if (tile)
            QTest::mouseDClick(tile.data(), Qt::LeftButton);
    });
    if (shown().size() != 9)
        faults << QStringLiteral("%1 tiles shown after the single view").arg(shown().size());

    for (int button : resume) {
        const QString name = button == ePlay ? QStringLiteral("Play") : QStringLiteral("Reverse");
        const QDateTime was = bar();
        const int before = faults.size();
        press(button);
        const bool forwards = button == ePlay;
        if (!QTest::qWaitFor([&] { look(); return forwards ? bar() > was.addSecs(2) : bar() < was.addSecs(-2); },
                             60000)) {
            faults << QStringLiteral("%1: the bar stood at %2").arg(name, bar().toUTC().toString(kTime));
            continue;
        }
        const QString off = followsBar(60000);
        if (!off.isEmpty())
            faults << name + QStringLiteral(": ") + off;
        const int from = mark();
        watch(8000);
        const QStringList kept = keptForNoTile(from, true);
        if (!kept.isEmpty())
            faults << name + QStringLiteral(": ") + kept.join(QStringLiteral(", "));
        qInfo("%s: %s", qPrintable(name), faults.size() == before ? "followed" : "see below");
    }
    if (!mlTrouble.isEmpty())
        faults << mlTrouble;
    QVERIFY2(faults.isEmpty(), qPrintable(said(faults)));
}

void tst_PlaybackWall::swapWhilePlaying_data()
{
    QTest::addColumn<bool>("single"); // a double-click on channel 1's tile, else grid 1x1
    QTest::newRow("grid 1x1") << false;
    QTest::newRow("single view") << true;
}

void tst_PlaybackWall::swapWhilePlaying()
{
    // A 2x2 wall played for a while; channel 1's tile fills the wall and takes its main stream. It
    // goes on within 2 s of the bar, the bar moves on meanwhile, and no session is kept for no tile.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(bool, single);
    const QDateTime chosen(kDay, QTime(10, 40), Qt::UTC);
    QVERIFY(serve(4));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("wall-swap-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(open(rig, 4, 2, chosen));
    const QString started = followsBar(60000);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    watch(5000); // the wall's moment away from the start's
    const QString before = followsBar(30000);
    QVERIFY2(before.isEmpty(), qPrintable(before));
    const QDateTime swapped = bar();
    QElapsedTimer since;
    since.start();
    if (single)
        QTest::mouseDClick(shown().value(1).data(), Qt::LeftButton);
    else
        grid(1);
    QTRY_COMPARE_WITH_TIMEOUT(shown().keys(), QList<int>{1}, 10000);
    QStringList faults;
    const auto onMain = [&] {
        look();
        return mainPictureOf(shown().value(1).data()) == 1;
    };
    if (!QTest::qWaitFor(onMain, 60000))
        faults << QStringLiteral("channel 1's tile never showed its main stream (it says \"%1\")").arg(tileText(1));
    const int came = stampOff(shown().value(1).data(), bar());
    const QString off = followsBar(30000);
    if (!off.isEmpty())
        faults << off;
    // The bar went on at the wall's speed (a few seconds' slack for a busy machine).
    const qint64 went = swapped.msecsTo(bar());
    if (went < since.elapsed() - 3000)
        faults << QStringLiteral("the bar went on %1 s in %2 s from %3 (the main stream's first picture %4 s from it)")
                      .arg(went / 1000.0)
                      .arg(since.elapsed() / 1000.0)
                      .arg(swapped.toUTC().toString(kTime))
                      .arg(came);
    const int from = mark();
    watch(8000);
    const QStringList kept = keptForNoTile(from, true);
    if (!kept.isEmpty())
        faults << kept;
    if (!mlTrouble.isEmpty())
        faults << mlTrouble;
    QVERIFY2(faults.isEmpty(), qPrintable(said(faults)));
}

void tst_PlaybackWall::lostTileLeavesBarGoingOn_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("channel"); // the tile that loses its session
    QTest::addColumn<bool>("selected");
    QTest::newRow("PLAY, selected tile") << "PLAY" << 5 << true;
    QTest::newRow("OPTIONS, selected tile") << "OPTIONS" << 5 << true;
    QTest::newRow("PLAY, first tile") << "PLAY" << 1 << false;
    QTest::newRow("OPTIONS, first tile") << "OPTIONS" << 1 << false;
}

void tst_PlaybackWall::lostTileLeavesBarGoingOn()
{
    // A 3x3 wall of nine channels jumps back; one tile's request of the jump is never answered (its
    // connection stays open) until the client gives it up and sets the channel up again. The bar
    // moved on meanwhile, and afterwards every tile is within 2 s of it.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, method);
    QFETCH(int, channel);
    QFETCH(bool, selected);
    const QDateTime chosen(kDay, QTime(11, 10), Qt::UTC);
    QVERIFY(serve(9));
    tcRig rig;
    const auto atEnd = qScopeGuard([&] {
        shot(mpWindow, QStringLiteral("wall-lost-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    });
    QVERIFY(warmStamp(mpPeer->port(), chosen.addSecs(-60)));
    QVERIFY(open(rig, 9, 3, chosen));
    const QString started = followsBar(60000);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QCOMPARE(shown().size(), 9);
    if (selected) {
        QTest::mouseClick(shown().value(channel).data(), Qt::LeftButton);
        QTRY_VERIFY(shown().value(channel)->isSelected());
    }
    // Else no tile is selected: the first one that plays speaks for the wall.
    const QMap<int, tpVideoViewer> tiles = shown();
    for (auto it = tiles.cbegin(); it != tiles.cend(); ++it)
        if (it.value()->isSelected() && !(selected && it.key() == channel))
            QFAIL(qPrintable(QStringLiteral("channel %1's tile is selected").arg(it.key())));
    QVERIFY(mpProxy->command(QStringLiteral("swallow %1 1 chID=%2&date=").arg(method).arg(channel)));
    press(eJumpBack);
    const auto isSwallowed = [](const tsEvent &e) { return e.word == QLatin1String("SWALLOWED"); };
    QVERIFY2(QTest::qWaitFor([&] {
                 look();
                 for (const tsEvent &e : events())
                     if (isSwallowed(e))
                         return true;
                 return false;
             }, 60000),
             "no such request came");
    QElapsedTimer since;
    since.start();
    const QDateTime hung = bar();
    tsEvent swallowed;
    for (const tsEvent &e : events())
        if (isSwallowed(e))
            swallowed = e;
    // Given up and set up again on another connection (however long the client waits for an answer).
    const auto again = [&] {
        look();
        for (const tsEvent &e : events(swallowed.index))
            if (e.word == QLatin1String("REQUEST") && e.method == QLatin1String("OPTIONS") && e.channel == channel &&
                e.port != swallowed.port)
                return true;
        return false;
    };
    QStringList faults;
    if (!QTest::qWaitFor(again, 90000))
        faults << QStringLiteral("channel %1 was not set up again; it says \"%2\"").arg(channel).arg(tileText(channel));
    // At the wall's speed, less a few seconds for the tiles to start after the jump on a busy machine.
    const qint64 went = hung.msecsTo(bar());
    if (went < since.elapsed() - 5000)
        faults << QStringLiteral("the bar went on %1 s in the %2 s channel %3 hung, from %4")
                      .arg(went / 1000.0)
                      .arg(since.elapsed() / 1000.0)
                      .arg(channel)
                      .arg(hung.toUTC().toString(kTime));
    const QString off = followsBar(60000);
    if (!off.isEmpty())
        faults << QStringLiteral("set up again: ") + off;
    QVERIFY2(faults.isEmpty(), qPrintable(said(faults)));
}

QTEST_MAIN(tst_PlaybackWall)
#include "tst_playbackwall.moc"
