// The playback controller in the real main window, on recorders whose searches a
// scripted connection answers (at once, later, or with an error): the start moment,
// play requests, the player buttons, the play clock, and the search pass with its
// time-zone phase, stored results, freshness and questions that cannot be sent.
#include "playrig.h"

#include "dvconnection.h"
#include "dvrecorder.h"
#include "exportdlg.h"
#include "libczone.h"
#include "loopbackpeers.h"
#include "playdaysearch.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "scrolldots.h"
#include "svglabelbutton.h"
#include "timehelpers.h"
#include "wallbar.h"

#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>

#include <atomic>
#include <memory>

using namespace tnPlayRig;

namespace {

// The clip a worker's stream plays, read on the stream's own thread (through an atomic: Qt's
// blocking hand-over is not seen by the race checker).
qint64 clipStartOf(const tpRTSPStreamer &apWorker)
{
    std::atomic<qint64> clipStart{0};
    tcRTSPStream *stream = apWorker->stream();
    QMetaObject::invokeMethod(
        stream, [&clipStart, stream] { clipStart = stream->clipStartMs(); }, Qt::BlockingQueuedConnection);
    return clipStart;
}

const QDate kDay(2026, 3, 10);
// The day the tests' zone (America/St_Johns) shows 01:00-02:00 twice.
const QDate kBackDay(2026, 11, 1);

// A recorder of the tank family (whose connection class the test replaces) that
// asks its time zone through its connection.
class tcScriptedRecorder : public DVRecorder
{
public:
    tcScriptedRecorder(const QString &astrName, const tsHostInfo &aHost)
        : DVRecorder(astrName, aHost, tnConst::kFamilyTank)
    {
    }
    void getTimeZoneInfo(RecordingSearchInterface *apListener) override
    {
        sendTimeInfoRequest(QStringLiteral("GetTime"), apListener);
    }
};

// An answer of the recorder dated now on its clock (alAheadMs ahead of the client's), as its
// connection reads the Date.
void dateAnswer(const tpNetNode &apNode, qint64 alAheadMs)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    apNode->noteRecorderClock(QDateTime::fromMSecsSinceEpoch((now + alAheadMs) / 1000 * 1000, Qt::UTC), now);
}

// Answers searches as the test says: at once, on answerAll(), or with an error.
class tcScriptedConnection : public DVConnection
{
public:
    enum teMode { eHold, eAtOnce, eFail };
    static teMode &mode()
    {
        static teMode m = eAtOnce;
        return m;
    }
    static QList<tpSearchReq> &held()
    {
        static QList<tpSearchReq> l;
        return l;
    }
    static QStringList &asked()
    {
        static QStringList l;
        return l;
    }
    // Day searches as "NODE/channel yyyy-MM-dd".
    static QStringList &askedDays()
    {
        static QStringList l;
        return l;
    }
    // Recorders whose day searches answer from recorded(); "NODE/channel yyyy-MM-dd" -> clips.
    static QSet<QString> &tableNodes()
    {
        static QSet<QString> s;
        return s;
    }
    static QMap<QString, QList<tsClip>> &recorded()
    {
        static QMap<QString, QList<tsClip>> m;
        return m;
    }
    // Channels that record from a moment on up to the answer, as a recorder that goes on
    // recording: "NODE/channel" -> from when.
    static QMap<QString, QDateTime> &liveFrom()
    {
        static QMap<QString, QDateTime> m;
        return m;
    }
    // How far the recorder's clock runs ahead of the client's (ms; negative: behind): a live channel
    // has recorded up to its present.
    static qint64 &clockAhead()
    {
        static qint64 ms = 0;
        return ms;
    }
    // Recorders whose day searches read the month's calendar too, from recorded() and liveFrom().
    static QSet<QString> &calendarNodes()
    {
        static QSet<QString> s;
        return s;
    }
    // The clips of a channel's day: the table's, or what a live channel recorded up to now.
    static QList<tsClip> clipsOf(const QString &astrNode, int aiChannel, const QDate &aDay)
    {
        const QDateTime from = liveFrom().value(QStringLiteral("%1/%2").arg(astrNode).arg(aiChannel));
        if (!from.isValid())
            return recorded().value(dayKey(astrNode, aiChannel, aDay));
        const QDateTime start = qMax(from, QDateTime(aDay, QTime(0, 0)));
        const QDateTime stop =
            qMin(QDateTime::currentDateTime().addMSecs(clockAhead()), QDateTime(aDay.addDays(1), QTime(0, 0)));
        if (start.secsTo(stop) < 1)
            return {};
        return {{start.time(), int(start.secsTo(stop))}};
    }
    static QString dayKey(const QString &astrNode, int aiChannel, const QDate &aDay)
    {
        return QStringLiteral("%1/%2 %3").arg(astrNode).arg(aiChannel).arg(aDay.toString(Qt::ISODate));
    }

    using DVConnection::DVConnection;
    void startSearch(tpSearchReq apSearch) override
    {
        const int ch = apSearch->channel ? apSearch->channel->channelNumber() : -1;
        asked() << QStringLiteral("%1/%2").arg(nodeName()).arg(ch);
        if (apSearch->channel)
            askedDays() << dayKey(nodeName(), ch, apSearch->date);
        if (mode() == eHold)
            held() << apSearch;
        else
            answer(apSearch, mode() == eFail ? QStringLiteral("%1 said no").arg(nodeName()) : QString());
    }
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}

    static void answer(const tpSearchReq &apSearch, const QString &astrError)
    {
        const tpNetNode node = apSearch->node.toStrongRef();
        dateAnswer(node, clockAhead());
        // As a connection does: a question its asker gave up is answered to nobody.
        if (!astrError.isEmpty()) {
            if (apSearch->listener)
                apSearch->listener->onSearchError(node, apSearch->channel, astrError);
            return;
        }
        if (!apSearch->channel) {
            node->setTimeInfoKnown(true);
        } else if (tableNodes().contains(node->name())) {
            const int ch = apSearch->channel->channelNumber();
            if (calendarNodes().contains(node->name())) {
                // The month's recorded days, as a recorder lists them.
                const QDate first(apSearch->date.year(), apSearch->date.month(), 1);
                int mask = 0;
                for (QDate d = first; d.month() == first.month(); d = d.addDays(1))
                    if (!clipsOf(node->name(), ch, d).isEmpty())
                        mask |= 1 << (d.day() - 1);
                node->addRecordingDays(mask, apSearch->month, apSearch->key());
                node->noteCalendarRead(apSearch->key(), apSearch->month, apSearch->askedMs);
            }
            seed(node, ch, apSearch->date, clipsOf(node->name(), ch, apSearch->date));
            node->noteDaySearch(*apSearch);
        } else {
            node->addRecordingDays(1 << (apSearch->date.day() - 1), apSearch->month, apSearch->key());
            node->setRecordings({}, coverage({{QTime(8, 0), 60}}), apSearch->month, apSearch->date.day(),
                                apSearch->key());
            node->noteTodaySearch(apSearch->date, apSearch->channel);
        }
        if (apSearch->listener)
            apSearch->listener->onSearchComplete(node, apSearch->channel);
    }
    static void answerAll()
    {
        const QList<tpSearchReq> l = held();
        held().clear();
        for (const tpSearchReq &r : l)
            answer(r, QString());
    }
};

// The wall's moment set by the row; the controller's host is as it was once it goes.
class tcFakeBar
{
public:
    explicit tcFakeBar(PlayController *apCtl) { time.hold(apCtl); }
    tcFakeBar(const tcFakeBar &) = delete;
    tcFakeBar &operator=(const tcFakeBar &) = delete;
    tcWallBar time;
};

} // namespace

class tst_PlayController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void startMoment_data();
    void startMoment();
    void playTimesOutsidePlayback();
    void playerButtons_data();
    void playerButtons();
    void positionKeptWhileNoPlayTimeShows();
    void momentAcrossMidnight_data();
    void momentAcrossMidnight();
    void statusBarShowsTheMomentAtOnce();
    void pausedClockTicksWithoutDelta();
    void storedDayAnswersAtOnce();
    void timeZonesBeforeDaySearches();
    void passEndingInsideTheQuestion();
    void errorsOnlyEndThePass();
    void unsendableQuestionEndsThePass_data();
    void unsendableQuestionEndsThePass();
    void todaySearchedAgainAfterFiveMinutes_data();
    void todaySearchedAgainAfterFiveMinutes();
    void runningPlayedSetAndPageAreSearched();
    void playsIntoTheNextDay_data();
    void playsIntoTheNextDay();
    void dateDialogSearchesChannelsThatRanOut();
    void todayPlaysOnNearLive_data();
    void todayPlaysOnNearLive();
    void dayToldBeforeItEnded_data();
    void dayToldBeforeItEnded();
    void playsOnToTheNextRecordedDay_data();
    void playsOnToTheNextRecordedDay();
    void refusedNextDayIsTold();
    void ranOutThenWaitsOnToday();
    void endOfListAsksAgain_data();
    void endOfListAsksAgain();
    void stoppedCameraEndsForNow_data();
    void stoppedCameraEndsForNow();
    void turnAroundWhileWaiting_data();
    void turnAroundWhileWaiting();
    void turnLeavesPlayingStreams();
    void backwardsStartInAGap();
    void backwardsMeetsTheRecording();
    void backwardsToTheFirstRecording();
    void sessionCutShortGoesOn_data();
    void sessionCutShortGoesOn();
    void lateStartReplacesHeldWorker();
    void lateStartWhilePaused();
    void replacedStreamMovesNothing();
    void pauseHoldsThroughRestarts_data();
    void pauseHoldsThroughRestarts();
    void workerHooksUpOnce();
    void wallMovesAsItsTilesPlay();
    void exportPlaysForwardsAtSpeedOne_data();
    void exportPlaysForwardsAtSpeedOne();
    void dayWholeOnTheRecordersClock_data();
    void dayWholeOnTheRecordersClock();
    void channelsComingOntoThePage_data();
    void channelsComingOntoThePage();
    void channelsLeavingThePage();
    void lostSessionSetUpAgain_data();
    void lostSessionSetUpAgain();
    void lostSessionsPaced();
    void ericGetsFloatingChannelZero();
    void ericPlayResponsesFillTheMasks();
    void deletedControllerIsNotCalledBack();
    void mergeRecordBarGrowsItsTarget();

private:
    void show(const QString &astrName);
    tpVideoNode channel(const QString &astrName, int aiChannel) const;
    // Only the eric recorder's channels 1 and 2 on the wall; null when they do not show.
    tpLayoutRecord showEricOneAndTwo();
    // NVR6's channels 1..6 on a 2 x 2 grid: 1 to 4 on the first page, 5 and 6 on the second;
    // its recordings of two days from aDay.
    tpLayoutRecord showSixOnTwoPages(const QDate &aDay);
    int askedCount(const QString &astrChannel, const QDate &aDay) const;
    // NVR6's channels 1..4 record from aFrom up to the recorder's present (its clock alAheadMs ahead
    // of the client's); what a search asked at aAsked told is stored. False when they do not show.
    bool showLiveChannels(const QDateTime &aFrom, const QDateTime &aAsked, qint64 alAheadMs = 0);
    // A channel's day as a search asked at aAsked told it.
    void toldAt(const tpNetNode &apRecorder, int anChannel, const QDate &aDay, const QList<tsClip> &alClips,
                const QDateTime &aAsked);
    // Ends a channel's clip as its stream would; what the stream was handed next (zero when nothing).
    PlayTimes endClip(const QString &astrNode, int anChannel);
    // A stream worker of NVR6's channel that the tile plays, whose clip end reaches the controller.
    // abHears: its stream takes what it is handed (and so waits for a clip as a stream does).
    tpRTSPStreamer playingWorker(const tpVideoViewer &apTile, int anChannel, bool abHears = false);

    // The client's clock shows about noon for the whole case (a few minutes), so that rows near the
    // present keep their recordings on one day whatever the hour the case runs at.
    std::unique_ptr<tcLibcZone> mpClock;
    tcRig mRig;
    MainWindow *mpWindow = nullptr;
    PlayController *mpCtl = nullptr;
    tpNetNode mpNvr, mpNvr2, mpLost, mpEric, mpNvr6;
};

void tst_PlayController::initTestCase()
{
    mpClock.reset(new tcLibcZone(zoneShowing(QTime(12, 0)).text));
    DVConnection::registerFamilyConnection(tnConst::kFamilyMap.value(tnConst::kFamilyTank), [](const tpNetNode &n) {
        return new tcScriptedConnection(n);
    });
    const tsHostInfo away = cqLoopbackHost(1);
    mRig.db();
    mpNvr = NetNode::adopt(new tcScriptedRecorder(QStringLiteral("NVR"), away));
    mpNvr2 = NetNode::adopt(new tcScriptedRecorder(QStringLiteral("NVR2"), away));
    for (const tpNetNode &n : {mpNvr, mpNvr2}) {
        auto *rec = qobject_cast<DVRecorder *>(n.data());
        for (int ch : {1, 2, 3}) {
            rec->channel(ch)->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
            rec->channel(ch)->setEnabled(true);
        }
        rec->mbShowAll = false;
        QVERIFY(mRig.db()->insert(n));
    }
    // A family without a connection class: its questions cannot be sent.
    mpLost = NetNode::adopt(new DVRecorder(QStringLiteral("LOST"), away, tnConst::kFamilyNone));
    qobject_cast<DVRecorder *>(mpLost.data())->channel(1)->setEnabled(true);
    qobject_cast<DVRecorder *>(mpLost.data())->channel(1)->mChInfo.name = QStringLiteral("Ch 1");
    mpLost->mbShowAll = false;
    QVERIFY(mRig.db()->insert(mpLost));
    mpEric = mRig.addRecorder(QStringLiteral("ERIC"), tnConst::kFamilyEric, away, {0, 1, 2});
    // Six channels whose day searches answer from the recorder's table.
    mpNvr6 = NetNode::adopt(new tcScriptedRecorder(QStringLiteral("NVR6"), away));
    {
        auto *rec = qobject_cast<DVRecorder *>(mpNvr6.data());
        for (int ch = 1; ch <= 6; ++ch) {
            rec->channel(ch)->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
            rec->channel(ch)->setEnabled(true);
        }
        rec->mbShowAll = false;
        QVERIFY(mRig.db()->insert(mpNvr6));
    }
    tcScriptedConnection::tableNodes() << QStringLiteral("NVR6");

    seed(mpNvr, 1, kBackDay, {{QTime(0, 0), 4 * 3600}});
    // Channel 1: early morning, two clips mid-morning, late evening, and the next day's first minutes.
    seed(mpNvr, 1, kDay.addDays(-1), {});
    seed(mpNvr, 1, kDay, {{QTime(0, 0), 300}, {QTime(10, 20), 600}, {QTime(10, 30), 600, 2}, {QTime(23, 55), 299}});
    seed(mpNvr, 1, kDay.addDays(1), {{QTime(0, 0), 300}});
    seed(mpNvr, 2, kDay, {{QTime(10, 35), 600}});
    seed(mpNvr, 3, kDay, {});

    mpWindow = mRig.window(tnConst::kConnectNone);
    QVERIFY(mpWindow);
    mpCtl = mRig.controller();
    QVERIFY(mpCtl);
}

void tst_PlayController::cleanupTestCase()
{
    mRig.close();
}

void tst_PlayController::init()
{
    tcScriptedConnection::mode() = tcScriptedConnection::eAtOnce;
    tcScriptedConnection::held().clear();
    tcScriptedConnection::asked().clear();
    tcScriptedConnection::askedDays().clear();
    mpNvr->setTimeInfoKnown(true);
    mpNvr2->setTimeInfoKnown(true);
    mpNvr6->setTimeInfoKnown(true);
    for (const tpNetNode &n : {mpNvr, mpNvr2, mpNvr6})
        dateAnswer(n, 0);
    show(QStringLiteral("NVR"));
}

void tst_PlayController::cleanup()
{
    tcScriptedConnection::liveFrom().clear();
    tcScriptedConnection::clockAhead() = 0;
    tcScriptedConnection::calendarNodes().clear();
    mpCtl->stopPlayback();
    mpCtl->setPlayedNodes({});
    // The first page again, without NVR6's channels.
    mpWindow->layoutMgr()->scrollToPage(0);
    for (const tpVideoNode &n : LayoutTiles(*mpWindow->currentLayout()).allNodes())
        if (n->nodeName() == QLatin1String("NVR6"))
            mpWindow->currentLayout()->clearSourceId(n->fullId());
}

void tst_PlayController::show(const QString &astrName)
{
    mpWindow->slot_removeAllVideos();
    mRig.showRecorder(astrName, 2);
}

tpVideoNode tst_PlayController::channel(const QString &astrName, int aiChannel) const
{
    return gpSettingsDb->findChannel(gpSettingsDb->findNode(astrName), -1, aiChannel);
}

tpLayoutRecord tst_PlayController::showEricOneAndTwo()
{
    const tpLayoutRecord layout = mpWindow->currentLayout();
    mpWindow->slot_removeAllVideos();
    layout->setSource(0, channel("ERIC", 1));
    layout->setSource(1, channel("ERIC", 2));
    mpWindow->refreshLayout();
    const bool shown = QTest::qWaitFor([&layout] { return LayoutTiles(*layout).pageNodes().size() == 2; }, 10000);
    return shown ? layout : tpLayoutRecord();
}

void tst_PlayController::startMoment_data()
{
    QTest::addColumn<QTime>("asked");
    QTest::addColumn<QTime>("start");      // T: the base of every request
    QTest::addColumn<QTime>("clip1");      // clip of channel 1 (invalid: none)
    QTest::addColumn<QTime>("clip2");
    QTest::newRow("inside one, gap of the other") << QTime(10, 25) << QTime(10, 25) << QTime(10, 20) << QTime(10, 35);
    QTest::newRow("gap of all") << QTime(10, 10) << QTime(10, 20) << QTime(10, 20) << QTime(10, 35);
    QTest::newRow("nothing after") << QTime(23, 59, 59, 500) << QTime(23, 59, 59, 500) << QTime() << QTime();
}

void tst_PlayController::startMoment()
{
    QFETCH(QTime, asked);
    QFETCH(QTime, start);
    QFETCH(QTime, clip1);
    QFETCH(QTime, clip2);
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    const QDateTime when(kDay, asked);
    // The next day's first clip is around the last moment of the day too: start it at 23:59:59.5 only.
    mpCtl->startPlayback(when, true);
    QVERIFY(mpCtl->isActive());
    QCOMPARE(mpCtl->playTime(), when); // a fresh start keeps the asked moment
    const QMap<QString, PlayTimes> times = mpCtl->recordedPlayTimes();
    const PlayTimes t1 = times.value(PlayController::playTimesKey("NVR", 0, 1));
    const PlayTimes t2 = times.value(PlayController::playTimesKey("NVR", 0, 2));
    if (clip1.isValid()) {
        QCOMPARE(t1.base, QDateTime(kDay, start).toMSecsSinceEpoch());
        QCOMPARE(t1.start, QDateTime(kDay, clip1).toMSecsSinceEpoch());
        QCOMPARE(t1.stop, t1.start + 600000);
        QCOMPARE(t1.numChannels, 3);
        QCOMPARE(t2.base, t1.base);
        QCOMPARE(t2.start, QDateTime(kDay, clip2).toMSecsSinceEpoch());
        QCOMPARE(mpCtl->timerInterval(), 500);
        QVERIFY(mpCtl->timerRunning());
    } else {
        // Only the next day's first clip is left for channel 1.
        QCOMPARE(t1.start, QDateTime(kDay.addDays(1), QTime(0, 0)).toMSecsSinceEpoch());
        QVERIFY(t2.isZero());
        // Channel 2 has nothing to play from the start moment: its tile says so instead of
        // waiting silently.
        QCOMPARE(mRig.tileOf("NVR", 2)->messageText(),
                 QStringLiteral("No recording at or after %1")
                     .arg(QDateTime(kDay.addDays(1), QTime(0, 0)).toString("MM/dd/yy HH:mm:ss")));
    }
    QVERIFY(!times.contains(PlayController::playTimesKey("NVR", 0, 3)));
    // What a stream fetches: the base is the play moment.
    QCOMPARE(mpCtl->getPlayTimes("NVR", 0, 1).base, when.toMSecsSinceEpoch());
}

void tst_PlayController::playTimesOutsidePlayback()
{
    QVERIFY(mpCtl->getPlayTimes("NVR", 0, 1).isZero());
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    const QDateTime when(kDay, QTime(10, 25));
    mpCtl->startPlayback(when, true);
    const PlayTimes unknown = mpCtl->getPlayTimes("NVR", 0, 9);
    QCOMPARE(unknown.base, when.toMSecsSinceEpoch());
    QCOMPARE(unknown.start, 0);
    QCOMPARE(unknown.stop, 0);
    mpCtl->stopPlayback();
    QVERIFY(mpCtl->getPlayTimes("NVR", 0, 1).isZero());
    QVERIFY(!mpCtl->timerRunning());
}

void tst_PlayController::playerButtons_data()
{
    QTest::addColumn<QTime>("from");
    QTest::addColumn<int>("speed");  // set before the click
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("expectSpeed");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<QDateTime>("expectTime"); // invalid: unchanged
    const QTime t(10, 25);
    QTest::newRow("fast forward at 16") << t << 16 << 5 << 16 << 0 << QDateTime();
    QTest::newRow("fast forward from 1") << t << 1 << 5 << 2 << 1 << QDateTime();
    QTest::newRow("fast forward from reverse") << t << -4 << 5 << 2 << 1 << QDateTime();
    QTest::newRow("fast reverse from 1") << t << 1 << 1 << -2 << 1 << QDateTime();
    QTest::newRow("fast reverse from -2") << t << -2 << 1 << -4 << 1 << QDateTime();
    QTest::newRow("fast reverse at -16") << t << -16 << 1 << -16 << 0 << QDateTime();
    QTest::newRow("reverse") << t << 4 << 2 << -1 << 1 << QDateTime();
    QTest::newRow("pause") << t << 1 << 3 << 0 << 1 << QDateTime();
    QTest::newRow("play while playing") << t << 1 << 4 << 1 << 0 << QDateTime();
    QTest::newRow("play while paused") << t << 0 << 4 << 1 << 1 << QDateTime();
    QTest::newRow("jump back") << t << 1 << 0 << 1 << 1 << QDateTime(kDay, QTime(10, 24));
    // 23:59:30 the day before holds nothing: playback goes on at the next clip.
    QTest::newRow("jump back at 00:00:30") << QTime(0, 0, 30) << 1 << 0 << 1 << 1 << QDateTime(kDay, QTime(0, 0));
    QTest::newRow("jump forward at 23:59:30")
        << QTime(23, 59, 30) << 1 << 6 << 1 << 1 << QDateTime(kDay.addDays(1), QTime(0, 0, 30));
}

void tst_PlayController::playerButtons()
{
    QFETCH(QTime, from);
    QFETCH(int, speed);
    QFETCH(int, button);
    QFETCH(int, expectSpeed);
    QFETCH(int, signalCount);
    QFETCH(QDateTime, expectTime);
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    mpCtl->startPlayback(QDateTime(kDay, from), true);
    mpCtl->setSpeed(speed);
    QCOMPARE(mpCtl->speed(), speed);
    QSignalSpy changed(mpCtl, &PlayController::sig_speedChanged);
    emit mpWindow->statusBarWidget()->sig_playerButtonClicked(button);
    QCOMPARE(mpCtl->speed(), expectSpeed);
    QCOMPARE(changed.count(), signalCount); // a jump restarts at speed 1
    if (expectTime.isValid()) {
        QCOMPARE(mpCtl->playTime(), expectTime);
        QCOMPARE(mpCtl->seconds(), expectTime.time().msecsSinceStartOfDay() / 1000);
    }
    if (expectSpeed != 0 && signalCount && !expectTime.isValid())
        QCOMPARE(mpCtl->timerInterval(), 1000 / qAbs(expectSpeed));
}

namespace {
enum teAct { eJumpForward, eJumpBack, eSlider, eExport };
}

void tst_PlayController::momentAcrossMidnight_data()
{
    QTest::addColumn<QDateTime>("started"); // fresh start from the date dialog
    QTest::addColumn<QDateTime>("shown");   // what the status bar shows when the operator acts
    QTest::addColumn<int>("act");
    QTest::addColumn<int>("slider");        // seconds of the day clicked on the slider
    QTest::addColumn<QDateTime>("moment");  // where the wall goes, or what the export proposes
    QTest::addColumn<QDateTime>("clip");    // channel 1's clip asked for (invalid: not checked)
    const QDate d0 = kDay, d1 = kDay.addDays(1);
    const QDateTime before(d0, QTime(23, 59, 20));
    QTest::newRow("jump forward after midnight") << before << QDateTime(d1, QTime(0, 0, 16)) << int(eJumpForward) << 0
                                                 << QDateTime(d1, QTime(0, 1, 16)) << QDateTime(d1, QTime(0, 0));
    QTest::newRow("jump back after midnight") << before << QDateTime(d1, QTime(0, 1, 20)) << int(eJumpBack) << 0
                                              << QDateTime(d1, QTime(0, 0, 20)) << QDateTime(d1, QTime(0, 0));
    QTest::newRow("jump back across midnight") << before << QDateTime(d1, QTime(0, 0, 30)) << int(eJumpBack) << 0
                                               << QDateTime(d0, QTime(23, 59, 30)) << QDateTime(d0, QTime(23, 55));
    QTest::newRow("jump back to the day started") << QDateTime(d1, QTime(0, 0, 10)) << QDateTime(d1, QTime(0, 0, 40))
                                                  << int(eJumpBack) << 0 << QDateTime(d0, QTime(23, 59, 40))
                                                  << QDateTime(d0, QTime(23, 55));
    QTest::newRow("slider on the day shown") << before << QDateTime(d1, QTime(0, 0, 16)) << int(eSlider) << 3480
                                             << QDateTime(d1, QTime(0, 58)) << QDateTime();
    QTest::newRow("slider on the day shown, clip") << before << QDateTime(d1, QTime(0, 0, 16)) << int(eSlider) << 120
                                                   << QDateTime(d1, QTime(0, 2)) << QDateTime(d1, QTime(0, 0));
    QTest::newRow("slider back on the day shown")
        << QDateTime(d1, QTime(0, 0, 10)) << QDateTime(d0, QTime(23, 59, 58)) << int(eSlider) << 86200
        << QDateTime(d0, QTime(23, 56, 40)) << QDateTime(d0, QTime(23, 55));
    QTest::newRow("export after midnight") << before << QDateTime(d1, QTime(0, 0, 31, 600)) << int(eExport) << 0
                                           << QDateTime(d1, QTime(0, 0, 31)) << QDateTime(d1, QTime(0, 0));
    // The tests' zone turns its clock back from 02:00 to 01:00 that night: a time of the hour shown
    // twice on the slider is its first showing.
    const QDateTime back(kBackDay, QTime(0, 50));
    QTest::newRow("slider in the hour shown twice") << back << back.addSecs(300) << int(eSlider) << 5400
                                                    << back.addSecs(2400) << QDateTime(kBackDay, QTime(0, 0));
}

void tst_PlayController::momentAcrossMidnight()
{
    // The wall plays on past midnight (or back before it): the status bar's moment, date and
    // time, is where jumps, the slider's day, the export's proposal and its resume start from.
    QFETCH(QDateTime, started);
    QFETCH(QDateTime, shown);
    QFETCH(int, act);
    QFETCH(int, slider);
    QFETCH(QDateTime, moment);
    QFETCH(QDateTime, clip);
    // The status bar stands in: the tiles of this test report no moment of their own.
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;

    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    mpCtl->startPlayback(started, true);
    bar = shown;
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    QCOMPARE(ticks.last().at(0).toInt(), shown.time().msecsSinceStartOfDay() / 1000);

    StatusBar *status = mpWindow->statusBarWidget();
    if (act == eExport) {
        // The tile's play times once its stream went on to the clip after midnight.
        PlayTimes times = mpCtl->getPlayTimes("NVR", 0, 1);
        times.start = clip.toMSecsSinceEpoch();
        times.stop = times.start + 300000;
        {
            tcExportDlg dlg(QStringLiteral("NVR"), times, mpWindow);
            QVERIFY(!dlg.isInvalid());
            QCOMPARE(dlg.findChild<QDateTimeEdit *>("dateTimeEdit_start")->dateTime().toMSecsSinceEpoch(),
                     moment.toMSecsSinceEpoch());
            QCOMPARE(dlg.findChild<QDateTimeEdit *>("dateTimeEdit_stop")->dateTime().toMSecsSinceEpoch(),
                     moment.toMSecsSinceEpoch() + 30000);
        }
        // A run that stops the streams plays again from the moment shown.
        mpCtl->suspendForExport();
        mpCtl->resumeAfterExport();
    } else if (act == eSlider) {
        emit status->sig_sliderChanged(slider);
    } else {
        emit status->sig_playerButtonClicked(act == eJumpForward ? 6 : 0);
    }
    QCOMPARE(mpCtl->playTime(), moment);
    QCOMPARE(mpCtl->seconds(), moment.time().msecsSinceStartOfDay() / 1000);
    QCOMPARE(bar, moment); // the status bar is told at once
    // What every stream fetches: its clock starts at the moment, on its clip of that moment.
    QCOMPARE(mpCtl->getPlayTimes("NVR", 0, 1).base, moment.toMSecsSinceEpoch());
    if (clip.isValid()) {
        const PlayTimes t1 = mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR", 0, 1));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(t1.start), clip);
        QCOMPARE(t1.base, moment.toMSecsSinceEpoch());
    }
}

void tst_PlayController::statusBarShowsTheMomentAtOnce()
{
    // A start and a jump across midnight show their moment, date first, before any tile reports one.
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    StatusBar *status = mpWindow->statusBarWidget();
    const QDateTime started(kDay, QTime(23, 59, 50));
    mpCtl->startPlayback(started, true);
    QCOMPARE(status->lastPlayTime(), started);
    QCOMPARE(status->dateTimeLabel()->text(), started.toString("MM/dd/yy HH:mm:ss"));
    emit status->sig_playerButtonClicked(6);
    const QDateTime jumped(kDay.addDays(1), QTime(0, 0, 50));
    QCOMPARE(status->lastPlayTime(), jumped);
    QCOMPARE(status->dateTimeLabel()->text(), jumped.toString("MM/dd/yy HH:mm:ss"));
}

void tst_PlayController::positionKeptWhileNoPlayTimeShows()
{
    // Every tile stopped for want of video: none reports a play time, and the ticks keep the
    // position playback started at. (Runs before any test whose tiles report one.)
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    const QDateTime started(kDay, QTime(10, 25, 7));
    mpCtl->startPlayback(started, true);
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(mpWindow->currentLayout(), true))
        tile->slot_rtspDisco(0);
    QCOMPARE(mpWindow->statusBarWidget()->lastPlayTime(), started); // the start's own moment
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 20000);
    QCOMPARE(ticks.last().at(0).toInt(), 10 * 3600 + 25 * 60 + 7);
    QCOMPARE(mpCtl->seconds(), 10 * 3600 + 25 * 60 + 7);
    QCOMPARE(mpWindow->statusBarWidget()->lastPlayTime(), started);
}

void tst_PlayController::pausedClockTicksWithoutDelta()
{
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    mpCtl->startPlayback(QDateTime(kDay, QTime(10, 25)), true);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    mpCtl->slot_playerButtonClicked(3);
    QVERIFY(mpCtl->timerRunning());
    ticks.clear();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 20000);
    for (const QList<QVariant> &tick : qAsConst(ticks))
        QCOMPARE(tick.at(1).toInt(), 0);
}

void tst_PlayController::storedDayAnswersAtOnce()
{
    // A month that no other function searches: its mask is the days stored here, and the searched
    // month's mark.
    const QDate day(2026, 2, 10);
    seed(mpNvr, 1, day, {{QTime(0, 0), 300}, {QTime(10, 20), 600}, {QTime(10, 30), 600, 2}, {QTime(23, 55), 299}});
    seed(mpNvr, 1, day.addDays(1), {{QTime(0, 0), 300}});
    seed(mpNvr, 2, day, {{QTime(10, 35), 600}});
    seed(mpNvr, 3, day, {});
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    QVERIFY(mpCtl->getRecordingInfo(day, mpWindow->currentLayout()));
    QCOMPARE(done.count(), 0);
    QVERIFY(tcScriptedConnection::asked().isEmpty());
    // The 10th and the 11th (the next day's first minutes).
    QCOMPARE(mpCtl->dayMask(), 0x80000000u | (1u << (day.day() - 1)) | (1u << day.day()));
    QByteArray both =
        coverage({{QTime(0, 0), 300}, {QTime(10, 20), 600}, {QTime(10, 30), 600, 2}, {QTime(23, 55), 299}});
    PlayController::mergeRecordBar(both, coverage({{QTime(10, 35), 600}}));
    QCOMPARE(mpCtl->recordBar(), both);
}

void tst_PlayController::timeZonesBeforeDaySearches()
{
    show(QStringLiteral("NVR2"));
    mpNvr->setTimeInfoKnown(false);
    mpNvr2->setTimeInfoKnown(false);
    // Both recorders on the wall: NVR2's page and NVR's channel 1 as the played set.
    mpCtl->setPlayedNodes({{QStringLiteral("a"), channel("NVR", 1)}, {QStringLiteral("b"), channel("NVR2", 1)}});
    tcScriptedConnection::mode() = tcScriptedConnection::eHold;
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    const QDate day = kDay.addDays(5); // never searched
    QVERIFY(!mpCtl->getRecordingInfo(day, mpWindow->currentLayout()));
    QCOMPARE(tcScriptedConnection::held().size(), 2);
    QCOMPARE(mpCtl->timeZoneHosts().size(), 2);
    const auto takeOf = [](const QString &astrName) {
        QList<tpSearchReq> &held = tcScriptedConnection::held();
        for (int i = 0; i < held.size(); ++i)
            if (held.at(i)->node.toStrongRef()->name() == astrName)
                return held.takeAt(i);
        return tpSearchReq();
    };
    // NVR2 answers: still no day search.
    tcScriptedConnection::answer(takeOf(QStringLiteral("NVR2")), QString());
    QCOMPARE(tcScriptedConnection::held().size(), 1);
    QCOMPARE(tcScriptedConnection::asked().size(), 2);
    // NVR fails: the day searches go out at once, NVR's channel dropped (NVR2's page is left).
    tcScriptedConnection::answer(takeOf(QStringLiteral("NVR")), QStringLiteral("zone?"));
    QCOMPARE(mpCtl->timeZoneHosts().size(), 0);
    QCOMPARE(tcScriptedConnection::held().size(), 3);
    QCOMPARE(done.count(), 0);
    tcScriptedConnection::answerAll();
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("zone?"));
    QVERIFY(mpCtl->dayMask() & (1u << (day.day() - 1)));
    QVERIFY(mpCtl->pendingChannels().isEmpty());
}

void tst_PlayController::passEndingInsideTheQuestion()
{
    mpNvr->setTimeInfoKnown(false);
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    QVERIFY(!mpCtl->getRecordingInfo(kDay.addDays(6), mpWindow->currentLayout()));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QString());
    QVERIFY(mpCtl->pendingChannels().isEmpty());
    QVERIFY(mpCtl->timeZoneHosts().isEmpty());
    // A late repeat of an answer does not end the pass again.
    tpSearchReq req(new RecordingSearch);
    mpCtl->onSearchComplete(mpNvr, channel("NVR", 1));
    QCOMPARE(done.count(), 1);
}

void tst_PlayController::errorsOnlyEndThePass()
{
    tcScriptedConnection::mode() = tcScriptedConnection::eFail;
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    QVERIFY(!mpCtl->getRecordingInfo(kDay.addDays(7), mpWindow->currentLayout()));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("NVR said no"));
    QCOMPARE(mpCtl->searchError(), QStringLiteral("NVR said no"));
}

void tst_PlayController::unsendableQuestionEndsThePass_data()
{
    QTest::addColumn<bool>("timeKnown");
    QTest::newRow("time zone") << false;
    QTest::newRow("day search") << true;
}

void tst_PlayController::unsendableQuestionEndsThePass()
{
    QFETCH(bool, timeKnown);
    mpLost->setTimeInfoKnown(timeKnown);
    show(QStringLiteral("LOST"));
    QCOMPARE(LayoutTiles(*mpWindow->currentLayout()).pageNodes().size(), 1);
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    mpCtl->getRecordingInfo(kDay.addDays(8), mpWindow->currentLayout());
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("No connection for LOST"));
    QVERIFY(mpCtl->pendingChannels().isEmpty());
    QVERIFY(mpCtl->timeZoneHosts().isEmpty());
}

void tst_PlayController::todaySearchedAgainAfterFiveMinutes_data()
{
    QTest::addColumn<qint64>("age"); // ms since today's search; -1 never
    QTest::addColumn<bool>("searched");
    QTest::newRow("never") << qint64(-1) << true;
    QTest::newRow("a second ago") << qint64(1000) << false;
    QTest::newRow("six minutes ago") << qint64(360000) << true;
}

void tst_PlayController::todaySearchedAgainAfterFiveMinutes()
{
    QFETCH(qint64, age);
    QFETCH(bool, searched);
    const QDate today = QDate::currentDate();
    for (int ch : {1, 2, 3}) {
        seed(mpNvr, ch, today, {{QTime(1, 0), 60}});
        channel("NVR", ch)->mlTodaySearchMs = age < 0 ? 0 : QDateTime::currentMSecsSinceEpoch() - age;
    }
    QCOMPARE(mpCtl->getRecordingInfo(today, mpWindow->currentLayout()), !searched);
    QCOMPARE(tcScriptedConnection::asked().size(), searched ? 3 : 0);
}

void tst_PlayController::runningPlayedSetAndPageAreSearched()
{
    // The running played set is searched, and the page shown with it: the start plays the page.
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    mpCtl->startPlayback(QDateTime(kDay, QTime(10, 25)), true);
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    show(QStringLiteral("NVR2"));
    tcScriptedConnection::mode() = tcScriptedConnection::eHold;
    tcScriptedConnection::asked().clear(); // what the start asked (channel 3's next day, when never told)
    QVERIFY(!mpCtl->getRecordingInfo(kDay.addDays(9), mpWindow->currentLayout()));
    QStringList asked = tcScriptedConnection::asked();
    asked.sort();
    QCOMPARE(asked, (QStringList{"NVR/1", "NVR/2", "NVR/3", "NVR2/1", "NVR2/2", "NVR2/3"}));
}

tpLayoutRecord tst_PlayController::showSixOnTwoPages(const QDate &aDay)
{
    // The recorder's table: channels 1, 4, 5 and 6 record both days whole; channel 2 the day's
    // last hour and ten minutes after the next midnight; channel 3 until midnight, then nothing.
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    const QDate next = aDay.addDays(1);
    for (int ch : {1, 4, 5, 6}) {
        table[tcScriptedConnection::dayKey("NVR6", ch, aDay)] = {{QTime(0, 0), 86400}};
        table[tcScriptedConnection::dayKey("NVR6", ch, next)] = {{QTime(0, 0), 86400}};
    }
    table[tcScriptedConnection::dayKey("NVR6", 2, aDay)] = {{QTime(23, 0), 3600}};
    table[tcScriptedConnection::dayKey("NVR6", 2, next)] = {{QTime(0, 10), 600}};
    table[tcScriptedConnection::dayKey("NVR6", 3, aDay)] = {{QTime(22, 0), 7200}};

    // Nothing else in any grid of the layout (earlier functions fill other grids too).
    const tpLayoutRecord shown = mpWindow->currentLayout();
    QStringList sources;
    for (const LayoutGridRecord &grid : qAsConst(shown->grids))
        for (const LayoutPageRecord &page : grid.pages)
            for (const auto &row : page.rows)
                for (const LayoutCellRecord &cell : row)
                    if (cell.source)
                        sources << cell.sourceId();
    for (const QString &id : qAsConst(sources))
        shown->clearSourceId(id);
    mpWindow->slot_removeAllVideos();
    mRig.showRecorder(QStringLiteral("NVR6"), 3);
    mpWindow->slot_gridClicked(2);
    const tpLayoutRecord layout = mpWindow->currentLayout();
    QStringList first, all;
    for (const tpVideoNode &n : LayoutTiles(*layout).pageNodes())
        first << n->fullId();
    for (const tpVideoNode &n : LayoutTiles(*layout).allNodes())
        all << n->fullId();
    first.sort();
    all.sort();
    QStringList wantFirst, wantAll;
    for (int ch = 1; ch <= 6; ++ch)
        (ch <= 4 ? wantFirst : wantAll) << channel("NVR6", ch)->fullId();
    wantAll = wantFirst + wantAll;
    if (first != wantFirst || all != wantAll) {
        qWarning() << "pages:" << first << all;
        return {};
    }
    return layout;
}

int tst_PlayController::askedCount(const QString &astrChannel, const QDate &aDay) const
{
    const int slash = astrChannel.indexOf('/');
    return tcScriptedConnection::askedDays().count(
        tcScriptedConnection::dayKey(astrChannel.left(slash), astrChannel.mid(slash + 1).toInt(), aDay));
}

namespace {
enum teCross { eRunOut, eReverseRunOut, eCrossJumpForward, eCrossJumpBack, eCrossSlider, eCrossResume, eHeldJumps };
const int kNoMore = -1000000;  // "No more clips available"
const int kNothing = -2000000; // "No recording at or after ..."
const int kRefused = -3000000; // "Recording search failed: ..."
} // namespace

void tst_PlayController::playsIntoTheNextDay_data()
{
    // Moments as seconds from the next day's midnight (negative: before it); days as 0 for the
    // day searched in the date dialog's day and 1 for the next.
    QTest::addColumn<QDate>("day");        // the first of the row's days (rows share no day)
    QTest::addColumn<int>("started");     // fresh start; the date dialog searched that moment's day
    QTest::addColumn<int>("act");
    QTest::addColumn<int>("shown");       // the status bar's moment when the operator acts
    QTest::addColumn<int>("slider");      // seconds of the day clicked on the slider
    QTest::addColumn<int>("moment");      // where the wall goes (unchecked for a clip's end)
    QTest::addColumn<QList<int>>("clips"); // channels 1..3: their clip's start, kNoMore or kNothing
    QTest::addColumn<QStringList>("asked"); // "channel/day" searched, each once
    QTest::addColumn<int>("recorder");       // from the start on: 0 answers, 1 fails, 2 zone never read
    const int day = 86400;
    QDate d(2026, 4, 2);
    const auto row = [&d](const char *apName) -> QTestData & {
        QTestData &data = QTest::newRow(apName) << d;
        d = d.addDays(5);
        return data;
    };
    row("played on past midnight") << -40 << int(eRunOut) << 0 << 0 << 0 << QList<int>{0, 600, kNoMore}
                                   << QStringList{"1/1", "2/1", "3/1"} << 0;
    row("played back past midnight") << 30 << int(eReverseRunOut) << 0 << 0 << 0 << QList<int>{-day}
                                     << QStringList{"1/0"} << 0;
    row("jump forward into the next day") << -40 << int(eCrossJumpForward) << -10 << 0 << 50
                                          << QList<int>{0, 600, kNothing}
                                          << QStringList{"1/1", "2/1", "3/1", "3/2", "4/1"} << 0;
    row("jump back across midnight") << 20 << int(eCrossJumpBack) << 30 << 0 << -30
                                     << QList<int>{-day, -3600, -7200} << QStringList{"1/0", "2/0", "3/0", "4/0"} << 0;
    row("slider click on the new day") << -40 << int(eCrossSlider) << 16 << 3600 << 3600
                                       << QList<int>{0, kNothing, kNothing}
                                       << QStringList{"1/1", "2/1", "2/2", "3/1", "3/2", "4/1"} << 0;
    row("export's resume on the new day") << -40 << int(eCrossResume) << 31 << 0 << 31
                                          << QList<int>{0, 600, kNothing}
                                          << QStringList{"1/1", "2/1", "3/1", "3/2", "4/1"} << 0;
    row("a second jump while the searches run") << -40 << int(eHeldJumps) << -10 << 0 << 110
                                                << QList<int>{0, 600, kNothing}
                                                << QStringList{"1/1", "2/1", "3/1", "3/2", "4/1"} << 0;
    // The day searches fail: every channel says so, not that it has nothing, and is asked again
    // later, not at once.
    row("the recorder refuses the searches") << -50400 << int(eCrossSlider) << -50384 << 90000 << 3600
                                             << QList<int>{kRefused, kRefused, kRefused}
                                             << QStringList{"1/1", "2/1", "3/1"} << 1;
    // A recorder whose zone was never read is asked for it first.
    row("the recorder's zone never read") << -50400 << int(eCrossSlider) << -50384 << 90000 << 3600
                                          << QList<int>{0, kNothing, kNothing} << QStringList{"1/1", "2/1", "3/1"}
                                          << 2;
}

void tst_PlayController::playsIntoTheNextDay()
{
    // NVR6's first page plays one day and goes on into the next (or the one before): by playing
    // on, a jump, the slider or the resume after an export. The day it goes into is searched
    // once per channel, and each channel plays its clip of that day; one with nothing after says so.
    QFETCH(QDate, day);
    QFETCH(int, started);
    QFETCH(int, act);
    QFETCH(int, shown);
    QFETCH(int, slider);
    QFETCH(int, moment);
    QFETCH(QList<int>, clips);
    QFETCH(QStringList, asked);
    QFETCH(int, recorder);
    // Nothing of the row before is outstanding: what it left queued reaches its stopped controller.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!mpCtl->isActive() && tcScriptedConnection::held().isEmpty());
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    const tpLayoutRecord layout = showSixOnTwoPages(day);
    QVERIFY(layout);
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;

    // The date dialog searched the day started on; playback starts there.
    const QDateTime start = midnight.addSecs(started);
    mpCtl->getRecordingInfo(start.date(), layout);
    QVERIFY(mpCtl->pendingChannels().isEmpty());
    tcScriptedConnection::askedDays().clear();
    mpCtl->startPlayback(start, true);
    QVERIFY(mpCtl->isActive());

    QMap<int, PlayTimes> handed; // a clip's end: what each worker was handed
    QStringList outAtSecondJump;
    if (act == eRunOut || act == eReverseRunOut) {
        if (act == eReverseRunOut)
            mpCtl->setSpeed(-1);
        for (int ch = 1; ch <= clips.size(); ++ch) {
            const tpRTSPStreamer worker =
                RTSPStreamer::create(mpNvr6->streamRecord(false, ch, -1), mpNvr6, 1, false);
            QObject::disconnect(worker.data(), &RTSPStreamer::sig_playback, nullptr, nullptr);
            mRig.tileOf("NVR6", ch)->swapStreamer(worker);
            QSignalSpy spy(worker.data(), &RTSPStreamer::sig_playback);
            connect(worker.data(), &RTSPStreamer::sig_goodbye, mpCtl, &PlayController::slot_nextClip);
            emit worker->sig_goodbye(0, ch);
            if (!spy.isEmpty())
                handed.insert(ch, spy.last().at(0).value<PlayTimes>());
        }
    } else {
        // Held from here: the searches ahead of the clip's end too.
        if (act == eHeldJumps)
            tcScriptedConnection::mode() = tcScriptedConnection::eHold;
        if (recorder == 1)
            tcScriptedConnection::mode() = tcScriptedConnection::eFail;
        if (recorder == 2)
            mpNvr6->setTimeInfoKnown(false);
        tcScriptedConnection::asked().clear();
        bar = midnight.addSecs(shown);
        QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
        QCOMPARE(mpCtl->playPosition(), bar);
        StatusBar *status = mpWindow->statusBarWidget();
        if (act == eCrossJumpForward || act == eHeldJumps)
            emit status->sig_playerButtonClicked(6);
        else if (act == eCrossJumpBack)
            emit status->sig_playerButtonClicked(0);
        else if (act == eCrossSlider)
            emit status->sig_sliderChanged(slider);
        else if (act == eCrossResume) {
            mpCtl->suspendForExport();
            mpCtl->resumeAfterExport();
        }
        if (act == eHeldJumps) {
            // A second jump while the first one's searches are out. The connections go down with it:
            // what was out is asked once more (its late answers reach nobody), nothing else twice, and
            // the wall goes where the second jump went.
            QVERIFY(!tcScriptedConnection::held().isEmpty());
            outAtSecondJump = tcScriptedConnection::askedDays();
            emit status->sig_playerButtonClicked(6);
            for (int i = 0; i < 50 && !tcScriptedConnection::held().isEmpty(); ++i)
                tcScriptedConnection::answer(tcScriptedConnection::held().takeFirst(), QString());
            QVERIFY(tcScriptedConnection::held().isEmpty());
        }
        QTRY_COMPARE_WITH_TIMEOUT(mpCtl->playTime(), midnight.addSecs(moment), 20000);
        if (recorder == 1) // nothing plays, the clock runs to ask again in a while
            QVERIFY(mpCtl->timerRunning());
        if (recorder == 2) {
            const QStringList all = tcScriptedConnection::asked();
            QCOMPARE(all.count(QStringLiteral("NVR6/-1")), 1);
            QCOMPARE(all.first(), QStringLiteral("NVR6/-1"));
        }
    }

    // Each channel's tile and clip as its evaluation leaves them, which may come after the wall's moment.
    for (int ch = 1; ch <= clips.size(); ++ch) {
        const int want = clips.at(ch - 1);
        const tpVideoViewer tile = mRig.tileOf("NVR6", ch);
        QVERIFY(tile);
        if (want == kNoMore) {
            QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), QStringLiteral("No more clips available"), 20000);
            continue;
        }
        if (want == kNothing) {
            QTRY_VERIFY2_WITH_TIMEOUT(tile->messageText().startsWith(QStringLiteral("No recording at or after")),
                                      qPrintable(tile->messageText()), 20000);
            continue;
        }
        if (want == kRefused) {
            QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), QStringLiteral("Recording search failed: NVR6 said no"),
                                      20000);
            continue;
        }
        const auto playing = [&] {
            return handed.contains(ch) ? handed.value(ch)
                                       : mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, ch));
        };
        QTRY_COMPARE_WITH_TIMEOUT(QDateTime::fromMSecsSinceEpoch(playing().start), midnight.addSecs(want), 20000);
        const PlayTimes t = playing();
        const QString text = tile->messageText();
        QVERIFY2(!text.startsWith(QStringLiteral("No ")), qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(text)));
        if (handed.contains(ch) && act == eRunOut)
            QCOMPARE(t.base, 0); // the stream keeps its clock
        if (handed.contains(ch) && act == eReverseRunOut) // backwards from where the clip ended
            QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.base), midnight);
    }
    QStringList twice;
    for (const QString &a : qAsConst(tcScriptedConnection::askedDays()))
        if (tcScriptedConnection::askedDays().count(a) > 1 + outAtSecondJump.count(a) && !twice.contains(a))
            twice << a;
    QVERIFY2(twice.isEmpty(), qPrintable("asked twice: " + twice.join(", ")));
    for (const QString &a : qAsConst(asked)) {
        const QDate d = day.addDays(a.section('/', 1).toInt());
        const int n = askedCount("NVR6/" + a.section('/', 0, 0), d);
        QVERIFY2(n >= 1 && n <= 1 + outAtSecondJump.count(tcScriptedConnection::dayKey("NVR6", a.section('/', 0, 0).toInt(), d)),
                 qPrintable(QStringLiteral("channel %1 not asked for %2; asked: %3")
                                .arg(a.section('/', 0, 0), d.toString(Qt::ISODate),
                                     tcScriptedConnection::askedDays().join(", "))));
    }
}

void tst_PlayController::dateDialogSearchesChannelsThatRanOut()
{
    // Channel 3 ran out of clips and left the played set; the date dialog's next day is searched
    // on every channel of the page, and each plays from the moment chosen.
    const QDate day(2026, 5, 20);
    const tpLayoutRecord layout = showSixOnTwoPages(day);
    QVERIFY(layout);
    mpCtl->setPlayedNodes({{QStringLiteral("a"), channel("NVR6", 1)}, {QStringLiteral("b"), channel("NVR6", 2)}});
    const QDate next = day.addDays(1);
    mpCtl->getRecordingInfo(next, layout);
    for (int ch = 1; ch <= 4; ++ch)
        QVERIFY2(askedCount(QStringLiteral("NVR6/%1").arg(ch), next) == 1,
                 qPrintable(tcScriptedConnection::askedDays().join(", ")));
    // Channel 3 records nothing that day; channel 4 does.
    mpCtl->startPlayback(QDateTime(next, QTime(4, 35)), true);
    const PlayTimes t4 = mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, 4));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(t4.start), QDateTime(next, QTime(0, 0)));
    QVERIFY(!mRig.tileOf("NVR6", 4)->messageText().startsWith(QStringLiteral("No ")));
}

void tst_PlayController::toldAt(const tpNetNode &apRecorder, int anChannel, const QDate &aDay,
                                const QList<tsClip> &alClips, const QDateTime &aAsked)
{
    seed(apRecorder, anChannel, aDay, alClips);
    RecordingSearch told;
    told.channel = channel(apRecorder->name(), anChannel);
    told.date = aDay;
    told.askedMs = aAsked.toMSecsSinceEpoch();
    apRecorder->noteDaySearch(told);
}

bool tst_PlayController::showLiveChannels(const QDateTime &aFrom, const QDateTime &aAsked, qint64 alAheadMs)
{
    if (!showSixOnTwoPages(QDate(2026, 1, 5)))
        return false;
    tcScriptedConnection::clockAhead() = alAheadMs;
    dateAnswer(mpNvr6, alAheadMs);
    const QDateTime upTo = aAsked.addMSecs(alAheadMs);
    for (int ch = 1; ch <= 4; ++ch) {
        tcScriptedConnection::liveFrom().insert(QStringLiteral("NVR6/%1").arg(ch), aFrom);
        for (QDate d = aFrom.date(); d <= aAsked.date(); d = d.addDays(1)) {
            const QDateTime start = qMax(aFrom, QDateTime(d, QTime(0, 0)));
            const QDateTime stop = qMin(upTo, QDateTime(d.addDays(1), QTime(0, 0)));
            if (start.secsTo(stop) < 1)
                continue;
            toldAt(mpNvr6, ch, d, {{start.time(), int(start.secsTo(stop))}}, aAsked);
        }
    }
    return true;
}

PlayTimes tst_PlayController::endClip(const QString &astrNode, int anChannel)
{
    const tpNetNode node = gpSettingsDb->findNode(astrNode);
    const tpRTSPStreamer worker = RTSPStreamer::create(node->streamRecord(false, anChannel, -1), node, 1, false);
    QObject::disconnect(worker.data(), &RTSPStreamer::sig_playback, nullptr, nullptr);
    // The stream the channel's tile shows.
    if (const tpVideoViewer tile = mRig.tileOf(astrNode, anChannel))
        tile->swapStreamer(worker);
    QSignalSpy spy(worker.data(), &RTSPStreamer::sig_playback);
    connect(worker.data(), &RTSPStreamer::sig_goodbye, mpCtl, &PlayController::slot_nextClip);
    emit worker->sig_goodbye(0, anChannel);
    return spy.isEmpty() ? PlayTimes() : spy.last().at(0).value<PlayTimes>();
}

tpRTSPStreamer tst_PlayController::playingWorker(const tpVideoViewer &apTile, int anChannel, bool abHears)
{
    const tpRTSPStreamer worker = RTSPStreamer::create(mpNvr6->streamRecord(false, anChannel, -1), mpNvr6, 1, false);
    if (!abHears)
        QObject::disconnect(worker.data(), &RTSPStreamer::sig_playback, nullptr, nullptr);
    connect(worker.data(), &RTSPStreamer::sig_goodbye, mpCtl, &PlayController::slot_nextClip);
    apTile->swapStreamer(worker);
    return worker;
}

namespace {
enum teNearLive { eKnownEnd, eJumpPast, eCaughtUp, eCaughtUpWallOn };
} // namespace

void tst_PlayController::todayPlaysOnNearLive_data()
{
    QTest::addColumn<int>("act");
    QTest::addColumn<int>("ahead"); // seconds the recorder's clock runs ahead of the client's
    QTest::newRow("a clip's end known three minutes ago") << int(eKnownEnd) << 0;
    QTest::newRow("a jump past the known end") << int(eJumpPast) << 0;
    QTest::newRow("caught up with the recorder") << int(eCaughtUp) << 0;
    QTest::newRow("caught up while the wall went on") << int(eCaughtUpWallOn) << 0;
    // What a search knew is what the recorder had recorded by its own clock.
    QTest::newRow("a clip's end known three minutes ago, the recorder 15 s behind") << int(eKnownEnd) << -15;
    QTest::newRow("a clip's end known three minutes ago, the recorder a minute behind") << int(eKnownEnd) << -60;
    QTest::newRow("a clip's end known three minutes ago, the recorder five minutes behind") << int(eKnownEnd) << -300;
    QTest::newRow("a clip's end known three minutes ago, the recorder a minute ahead") << int(eKnownEnd) << 60;
    QTest::newRow("a jump past the known end, the recorder a minute behind") << int(eJumpPast) << -60;
    QTest::newRow("caught up with a recorder a minute behind") << int(eCaughtUp) << -60;
}

void tst_PlayController::todayPlaysOnNearLive()
{
    // The recorder goes on recording while the wall plays a little behind it: at the end of what
    // the last search knew (or past it) the day is asked again before anything else, and the
    // channel plays on; one that caught up waits for the recorder, then plays on.
    QFETCH(int, act);
    QFETCH(int, ahead);
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec()); // the wall shows whole seconds
    const QDateTime asked = act >= eCaughtUp ? now : now.addSecs(-180);
    QVERIFY(showLiveChannels(now.addSecs(-3600), asked, ahead * 1000));
    // What the search knew, on the client's clock: the recorder's present when it was asked.
    const QDateTime knew = asked.addSecs(ahead);
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(knew.addSecs(-20).date(), mpWindow->currentLayout());
    tcScriptedConnection::askedDays().clear();
    mpCtl->startPlayback(knew.addSecs(-20), true);
    QVERIFY2(tcScriptedConnection::askedDays().isEmpty(), qPrintable(tcScriptedConnection::askedDays().join(", ")));
    const QDate today = knew.date();

    if (act == eKnownEnd) {
        const PlayTimes next = endClip("NVR6", 1);
        QCOMPARE(askedCount("NVR6/1", today), 1);
        QCOMPARE(askedCount("NVR6/1", today.addDays(1)), 0);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.start), qMax(now.addSecs(-3600), QDateTime(today, QTime(0, 0))));
        QVERIFY2(next.stop >= now.addSecs(ahead).toMSecsSinceEpoch() - 1000,
                 qPrintable(QDateTime::fromMSecsSinceEpoch(next.stop).toString()));
        QCOMPARE(next.base, 0);
    } else if (act == eJumpPast) {
        // The wall shows 30 s before the known end; a minute on was recorded after the search.
        bar = knew.addSecs(-30);
        QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
        emit mpWindow->statusBarWidget()->sig_playerButtonClicked(6);
        QCOMPARE(mpCtl->playTime(), knew.addSecs(30));
        for (int ch = 1; ch <= 4; ++ch) {
            QCOMPARE(askedCount(QStringLiteral("NVR6/%1").arg(ch), knew.addSecs(30).date()), 1);
            const PlayTimes t = mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, ch));
            QVERIFY2(t.stop > knew.addSecs(31).toMSecsSinceEpoch(), qPrintable(QStringLiteral("channel %1").arg(ch)));
            QVERIFY2(!mRig.tileOf("NVR6", ch)->messageText().startsWith(QStringLiteral("No ")),
                     qPrintable(mRig.tileOf("NVR6", ch)->messageText()));
        }
    } else {
        // Caught up: nothing recorded after the clip's end yet. The tile says what it waits for and
        // the channel stays in play; a while later the day is asked again and the channel plays on.
        const tpVideoViewer tile = mRig.tileOf("NVR6", 1);
        const tpRTSPStreamer worker = playingWorker(tile, 1);
        QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
        bar = knew.addSecs(-1);
        emit worker->sig_goodbye(0, 1);
        QVERIFY(handed.isEmpty());
        QCOMPARE(tile->messageText(), QStringLiteral("Waiting for recordings after %1")
                                          .arg(knew.toString(QStringLiteral("MM/dd/yy HH:mm:ss"))));
        QCOMPARE(mpCtl->playedNodeCount(), 6);
        QCOMPARE(askedCount("NVR6/1", today), 0);
        if (act == eCaughtUpWallOn) {
            // The other channels play on meanwhile; the day's answer comes a moment after it is
            // asked: the channel goes on at the wall's moment, not where its stream stopped.
            tcScriptedConnection::mode() = tcScriptedConnection::eHold;
            bar = knew.addSecs(8);
            QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
            QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
            const auto heldFor1 = [] {
                for (const tpSearchReq &r : tcScriptedConnection::held())
                    if (r->channel && r->channel->channelNumber() == 1)
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(heldFor1(), 30000);
            QVERIFY(handed.isEmpty());
            tcScriptedConnection::mode() = tcScriptedConnection::eAtOnce;
            tcScriptedConnection::answerAll();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!handed.isEmpty(), 30000);
        QCOMPARE(askedCount("NVR6/1", today), 1);
        const PlayTimes next = handed.last().at(0).value<PlayTimes>();
        QVERIFY(next.stop > knew.toMSecsSinceEpoch() + 1000);
        if (act == eCaughtUpWallOn)
            QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.base), bar);
        else
            QCOMPARE(next.base, 0);
        QCOMPARE(tile->playbackWait(), QString());
    }
}

void tst_PlayController::dayToldBeforeItEnded_data()
{
    QTest::addColumn<int>("act"); // 0 the date dialog, 1 a jump, 2 the slider, 3 played on
    QTest::newRow("date dialog") << 0;
    QTest::newRow("jump back") << 1;
    QTest::newRow("slider") << 2;
    QTest::newRow("played on from its evening") << 3;
}

void tst_PlayController::dayToldBeforeItEnded()
{
    // A day searched in its evening, before it ended; the client ran on past its midnight. Going
    // back to that evening asks the day again: its last minutes play and show on the bar.
    QFETCH(int, act);
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime asked(day, QTime(23, 57, 30));
    QVERIFY(showLiveChannels(QDateTime(day, QTime(20, 0)), asked));
    // What the day ended with, recorded after that search.
    const QDateTime late(day, QTime(23, 59));
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    tcScriptedConnection::askedDays().clear();
    const int lateSlot = late.time().msecsSinceStartOfDay() / 15000;

    if (act == 0) {
        QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
        QVERIFY(!mpCtl->getRecordingInfo(day, mpWindow->currentLayout()));
        QCOMPARE(askedCount("NVR6/1", day), 1);
        QVERIFY(mpCtl->recordBar().at(lateSlot) != 0);
        // Once told after it ended, the day is whole: not asked again.
        QVERIFY(mpCtl->getRecordingInfo(day, mpWindow->currentLayout()));
        QCOMPARE(askedCount("NVR6/1", day), 1);
        return;
    }
    if (act == 3) {
        mpCtl->setPlayedNodes({});
        mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
        tcScriptedConnection::askedDays().clear();
        toldAt(mpNvr6, 1, day, {{QTime(20, 0), 3 * 3600 + 57 * 60 + 30}}, asked);
        mpCtl->startPlayback(asked.addSecs(-60), true);
        const PlayTimes next = endClip("NVR6", 1);
        QCOMPARE(askedCount("NVR6/1", day), 1);
        QCOMPARE(askedCount("NVR6/1", day.addDays(1)), 0);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.start), QDateTime(day, QTime(20, 0)));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.stop), QDateTime(day.addDays(1), QTime(0, 0)));
        return;
    }
    // Playing the evening's first hour, then on to its last minutes by a jump or the slider: the
    // day is asked once (by the bar, which shows it, or by the jump).
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    for (int ch = 1; ch <= 4; ++ch)
        toldAt(mpNvr6, ch, day, {{QTime(20, 0), 3 * 3600 + 57 * 60 + 30}}, asked);
    tcScriptedConnection::askedDays().clear();
    mpCtl->startPlayback(asked.addSecs(-3600), true);
    bar = act == 1 ? late.addSecs(-60) : asked.addSecs(-3600);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    if (act == 1)
        emit mpWindow->statusBarWidget()->sig_playerButtonClicked(6);
    else
        emit mpWindow->statusBarWidget()->sig_sliderChanged(late.time().msecsSinceStartOfDay() / 1000);
    QCOMPARE(mpCtl->playTime(), late);
    for (int ch = 1; ch <= 4; ++ch) {
        QCOMPARE(askedCount(QStringLiteral("NVR6/%1").arg(ch), day), 1);
        const PlayTimes t = mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, ch));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.stop), QDateTime(day.addDays(1), QTime(0, 0)));
    }
}

void tst_PlayController::playsOnToTheNextRecordedDay_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QDate>("next");     // the channel's next recorded day
    QTest::addColumn<QList<QDate>>("asked"); // besides the day played
    QTest::newRow("two days later") << QDate(2026, 8, 10) << QDate(2026, 8, 12) << QList<QDate>{QDate(2026, 8, 12)};
    QTest::newRow("in the next month") << QDate(2026, 8, 30) << QDate(2026, 9, 2)
                                       << QList<QDate>{QDate(2026, 9, 1), QDate(2026, 9, 2)};
}

void tst_PlayController::playsOnToTheNextRecordedDay()
{
    // A channel quiet for days: past its day's last clip it plays on at the next day its recorder's
    // calendar lists (the next month's calendar asked when needed), not "No more clips available".
    QFETCH(QDate, day);
    QFETCH(QDate, next);
    QFETCH(QList<QDate>, asked);
    QVERIFY(showSixOnTwoPages(QDate(2026, 1, 5)));
    tcScriptedConnection::calendarNodes() << QStringLiteral("NVR6");
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    for (int ch = 1; ch <= 4; ++ch) {
        table[tcScriptedConnection::dayKey("NVR6", ch, day)] = {{QTime(23, 0), 3600}};
        table[tcScriptedConnection::dayKey("NVR6", ch, next)] = {{QTime(6, 0), 600}};
    }
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    tcScriptedConnection::askedDays().clear();
    mpCtl->startPlayback(QDateTime(day, QTime(23, 30)), true);
    const PlayTimes t = endClip("NVR6", 1);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.start), QDateTime(next, QTime(6, 0)));
    QStringList want;
    for (const QDate &d : asked)
        want << tcScriptedConnection::dayKey("NVR6", 1, d);
    QCOMPARE(tcScriptedConnection::askedDays(), want);
    QCOMPARE(mRig.tileOf("NVR6", 1)->messageText().startsWith(QStringLiteral("No ")), false);
}

void tst_PlayController::refusedNextDayIsTold()
{
    // The recorder refuses the next day's search: the tile tells the refusal, not that there is no
    // more, and the channel stays in play; a later answer with recordings plays it on.
    const QDate day(2026, 9, 20);
    QVERIFY(showSixOnTwoPages(day));
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(23, 30)), true);
    const tpVideoViewer tile = mRig.tileOf("NVR6", 2);
    const tpRTSPStreamer worker = playingWorker(tile, 2);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    tcScriptedConnection::mode() = tcScriptedConnection::eFail;
    emit worker->sig_goodbye(0, 2);
    QVERIFY(handed.isEmpty());
    QCOMPARE(tile->messageText(), QStringLiteral("Recording search failed: NVR6 said no"));
    QCOMPARE(mpCtl->playedNodeCount(), 6);
    // The date dialog's search of the next day gets an answer.
    tcScriptedConnection::mode() = tcScriptedConnection::eAtOnce;
    mpCtl->getRecordingInfo(day.addDays(1), mpWindow->currentLayout());
    QTRY_VERIFY_WITH_TIMEOUT(!handed.isEmpty(), 10000);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(handed.last().at(0).value<PlayTimes>().start),
             QDateTime(day.addDays(1), QTime(0, 10)));
}

void tst_PlayController::ranOutThenWaitsOnToday()
{
    // Channel 3 records nothing after its day's midnight: played to its end it has no more clips. The
    // wall goes on to today, which its recorder still records: its tiles say it waits.
    const QDate day(2026, 10, 16);
    QVERIFY(showSixOnTwoPages(day));
    tcFakeBar fakeBar(mpCtl);
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(23, 30)), true);
    fakeBar.time = QDateTime(day, QTime(23, 59, 59));
    QCOMPARE(endClip("NVR6", 3).start, 0);
    const tpVideoViewer tile = mRig.tileOf("NVR6", 3);
    QCOMPARE(tile->messageText(), QStringLiteral("No more clips available"));
    // Today, asked a moment ago, holds nothing of it yet.
    QDateTime now = QDateTime::currentDateTime();
    toldAt(mpNvr6, 3, now.date(), {}, now);
    now = now.addSecs(-120).addMSecs(-now.time().msec());
    fakeBar.time = now;
    QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), QStringLiteral("Waiting for recordings after ") +
                                                       now.toString(QStringLiteral("MM/dd/yy HH:mm:ss")),
                              20000);
}

void tst_PlayController::endOfListAsksAgain_data()
{
    QTest::addColumn<int>("ahead"); // seconds the recorder's clock runs ahead of the client's
    QTest::newRow("the recorder's clock right") << 0;
    QTest::newRow("the recorder a minute behind") << -60;
    QTest::newRow("the recorder five minutes behind") << -300;
}

void tst_PlayController::endOfListAsksAgain()
{
    // Every channel of the page reaches the end of what the search just told: each waits for the
    // recorder (none says it has no more), the clock runs on, and the day asked again plays them on.
    QFETCH(int, ahead);
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    QVERIFY(showLiveChannels(now.addSecs(-3600), now, ahead * 1000));
    const QDateTime knew = now.addSecs(ahead);
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(knew.addSecs(-20).date(), mpWindow->currentLayout());
    mpCtl->startPlayback(knew.addSecs(-20), true);
    tcScriptedConnection::askedDays().clear();
    QList<QSharedPointer<QSignalSpy>> handed;
    QList<tpRTSPStreamer> workers;
    for (int ch = 1; ch <= 4; ++ch) {
        workers << playingWorker(mRig.tileOf("NVR6", ch), ch);
        handed << QSharedPointer<QSignalSpy>::create(workers.last().data(), &RTSPStreamer::sig_playback);
    }
    bar = knew.addSecs(-1);
    for (int ch = 1; ch <= 4; ++ch)
        emit workers.at(ch - 1)->sig_goodbye(0, ch);
    for (int ch = 1; ch <= 4; ++ch) {
        const QString text = mRig.tileOf("NVR6", ch)->messageText();
        QVERIFY2(text.startsWith(QStringLiteral("Waiting for recordings after")),
                 qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(text)));
    }
    QCOMPARE(mpCtl->playedNodeCount(), 6);
    QVERIFY(mpCtl->timerRunning());
    for (int ch = 1; ch <= 4; ++ch) {
        QTRY_VERIFY_WITH_TIMEOUT(!handed.at(ch - 1)->isEmpty(), 30000);
        const PlayTimes next = handed.at(ch - 1)->last().at(0).value<PlayTimes>();
        QVERIFY2(next.stop > knew.toMSecsSinceEpoch() + 1000, qPrintable(QStringLiteral("channel %1").arg(ch)));
        QCOMPARE(askedCount(QStringLiteral("NVR6/%1").arg(ch), knew.date()), 1);
        QCOMPARE(askedCount(QStringLiteral("NVR6/%1").arg(ch), knew.date().addDays(1)), 0);
    }
}

void tst_PlayController::stoppedCameraEndsForNow_data()
{
    QTest::addColumn<bool>("allStopped");   // every camera of the page, else channel 3 only
    QTest::addColumn<bool>("startedAfter"); // the wall starts after it stopped, else plays to its end
    // The layout holds the page's channels only, and the last of them loses its session past the end
    // of its recording: no channel plays on.
    QTest::addColumn<bool>("lastLost");
    QTest::newRow("one camera stopped, the others record on") << false << false << false;
    QTest::newRow("every camera stopped") << true << false << false;
    QTest::newRow("one camera stopped, the wall started after") << false << true << false;
    QTest::newRow("every camera of the layout stopped, the last lost") << true << false << true;
}

void tst_PlayController::stoppedCameraEndsForNow()
{
    // A camera that stopped recording hours ago on a day its recorder still records: at its last
    // clip's end, or from a start after it, it has no more clips for now and its tiles say it waits.
    // It is asked again now and then, never at every tick, with the clock running even when no
    // channel plays, and once the wall comes to what its list knew; recorded again, it plays on.
    QFETCH(bool, allStopped);
    QFETCH(bool, startedAfter);
    QFETCH(bool, lastLost);
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    const QDateTime stopped = now.addSecs(-9000);
    QVERIFY(showLiveChannels(now.addSecs(-3600), now.addSecs(-120)));
    if (lastLost)
        for (int ch : {5, 6})
            mpWindow->currentLayout()->clearSourceId(channel("NVR6", ch)->fullId());
    const QList<int> quiet = allStopped ? QList<int>{1, 2, 3, 4} : QList<int>{3};
    for (int ch : quiet) {
        tcScriptedConnection::liveFrom().remove(QStringLiteral("NVR6/%1").arg(ch));
        tcScriptedConnection::recorded()[tcScriptedConnection::dayKey("NVR6", ch, now.date())] = {
            {stopped.addSecs(-1800).time(), 1800}};
        toldAt(mpNvr6, ch, now.date(), {{stopped.addSecs(-1800).time(), 1800}}, now.addSecs(-120));
    }
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(now.date(), mpWindow->currentLayout());
    const QDateTime start = startedAfter ? now.addSecs(-1800) : stopped.addSecs(-20);
    mpCtl->startPlayback(start, true);
    tcScriptedConnection::askedDays().clear();
    bar = startedAfter ? start : stopped.addSecs(-1);
    for (int ch : quiet)
        if (!startedAfter && (!lastLost || ch != 4))
            QCOMPARE(endClip("NVR6", ch).start, 0);
    if (lastLost) {
        const tpRTSPStreamer worker = playingWorker(mRig.tileOf("NVR6", 4), 4);
        connect(worker.data(), &RTSPStreamer::sig_playbackLost, mpCtl, &PlayController::slot_streamLost);
        bar = stopped.addSecs(5);
        QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
        emit worker->sig_playbackLost(0, 4, QStringLiteral("Connection closed by the recorder"));
    }
    const QDateTime from = startedAfter ? start : stopped;
    // (The lost one went on from the wall's moment, a little past its recording.)
    for (int ch : quiet)
        if (lastLost && ch == 4)
            QVERIFY(mRig.tileOf("NVR6", ch)->messageText().startsWith(QStringLiteral("Waiting for recordings after ")));
        else
            QCOMPARE(mRig.tileOf("NVR6", ch)->messageText(),
                     QStringLiteral("Waiting for recordings after ") + from.toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
    // Its list was asked two minutes ago: asked again at once, then not for a while.
    QVERIFY(mpCtl->timerRunning());
    QTRY_COMPARE_WITH_TIMEOUT(askedCount("NVR6/3", now.date()), 1, 20000);
    QTest::qWait(3000);
    QCOMPARE(askedCount("NVR6/3", now.date()), 1);
    QVERIFY(mpCtl->timerRunning());
    if (!startedAfter)
        QCOMPARE(mpCtl->playedNodeCount(), (lastLost ? 4 : 6) - quiet.size()); // still out of play
    if (allStopped)
        return; // no list tells where the recorder's clock is: asked again a minute on

    // The camera records again; the wall comes to what the last search knew: asked, and it plays on.
    const QDateTime again = QDateTime::currentDateTime().addSecs(-30);
    tcScriptedConnection::recorded()[tcScriptedConnection::dayKey("NVR6", 3, now.date())] << tsClip{again.time(), 25};
    bar = QDateTime::currentDateTime().addSecs(-50);
    bar = bar.addMSecs(-bar.time().msec());
    QTRY_COMPARE_WITH_TIMEOUT(askedCount("NVR6/3", now.date()), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, 3)).start ==
            QDateTime(now.date(), again.time()).toMSecsSinceEpoch(),
        20000);
    QVERIFY(!mRig.tileOf("NVR6", 3)->messageText().startsWith(QStringLiteral("No ")));
}

void tst_PlayController::backwardsMeetsTheRecording()
{
    // The recorder a minute behind; the wall waits for a moment it has not recorded yet. Reverse:
    // each stream waits for the end of what the list knew while the recorder records on; the day is
    // asked again and the later recording handed from the wall's moment, so the wall meets the
    // recording where it is, leaving nothing the recorder holds unplayed.
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    QVERIFY(showLiveChannels(now.addSecs(-3600), now, -60000));
    const QDateTime at = now.addSecs(-10);
    tcFakeBar fakeBar(mpCtl);
    mpCtl->getRecordingInfo(now.date(), mpWindow->currentLayout());
    mpCtl->startPlayback(at, true);
    for (int ch = 1; ch <= 4; ++ch) {
        const QString text = mRig.tileOf("NVR6", ch)->messageText();
        QVERIFY2(text.startsWith(QStringLiteral("Waiting for recordings after")),
                 qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(text)));
    }
    tcScriptedConnection::askedDays().clear();
    emit mpWindow->statusBarWidget()->sig_playerButtonClicked(2); // reverse
    QCOMPARE(mpCtl->speed(), -1);
    QList<PlayTimes> first;
    QList<tpRTSPStreamer> workers;
    QList<QSharedPointer<QSignalSpy>> handed;
    for (int ch = 1; ch <= 4; ++ch) {
        first << mpCtl->getPlayTimes("NVR6", 0, ch);
        QVERIFY2(first.last().stop != 0 && first.last().stop <= now.addSecs(-59).toMSecsSinceEpoch(),
                 qPrintable(QStringLiteral("channel %1").arg(ch)));
        QCOMPARE(first.last().speed, -1);
        // The tile's stream has the clip and waits for the wall to come back to its end.
        workers << playingWorker(mRig.tileOf("NVR6", ch), ch, true);
        workers.last()->setPlayback(first.last());
        QTRY_VERIFY_WITH_TIMEOUT(workers.last()->waitsForClip(), 10000);
        handed << QSharedPointer<QSignalSpy>::create(workers.last().data(), &RTSPStreamer::sig_playback);
    }
    for (int ch = 1; ch <= 4; ++ch) {
        QTRY_VERIFY_WITH_TIMEOUT(!handed.at(ch - 1)->isEmpty(), 40000);
        const PlayTimes later = handed.at(ch - 1)->last().at(0).value<PlayTimes>();
        QVERIFY2(later.stop > first.at(ch - 1).stop + 2000, qPrintable(QStringLiteral("channel %1").arg(ch)));
        QCOMPARE(later.speed, -1);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(later.base), at);
        QVERIFY(askedCount(QStringLiteral("NVR6/%1").arg(ch), now.date()) >= 1);
    }
}

void tst_PlayController::turnAroundWhileWaiting_data()
{
    // Channel 2 waits in a gap for a clip this far after the start (seconds), else (0) every channel
    // waits at the recordings' end.
    QTest::addColumn<int>("ahead");
    QTest::newRow("at the end of the recordings") << 0;
    QTest::newRow("in a gap") << 900;
    QTest::newRow("in a gap, the clip less than a minute ahead") << 40;
}

void tst_PlayController::turnAroundWhileWaiting()
{
    // Reverse pressed while channels wait for a later clip: each is handed the recording before the
    // wall's moment from that moment (its stream waits for the clock to run back to it, as the wall
    // does); forward again, the later clip from the wall's moment. A channel inside its clip turns
    // by itself.
    QFETCH(int, ahead);
    const bool gap = ahead != 0;
    const QDate day = ahead == 900 ? QDate(2026, 10, 6) : ahead ? QDate(2026, 10, 8) : QDate(2026, 10, 12);
    QVERIFY(showSixOnTwoPages(QDate(2026, 1, 5)));
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    for (int ch = 1; ch <= 4; ++ch) {
        table[tcScriptedConnection::dayKey("NVR6", ch, day)] = {{QTime(10, 0), 3600}};
        table[tcScriptedConnection::dayKey("NVR6", ch, day.addDays(1))] = {{QTime(6, 0), 600}};
    }
    const QTime later = QTime(10, 30).addSecs(ahead);
    if (gap)
        table[tcScriptedConnection::dayKey("NVR6", 2, day)] = {{QTime(9, 0), 600}, {later, 600}};
    else // channel 4 records nothing after: it has no more clips
        table.remove(tcScriptedConnection::dayKey("NVR6", 4, day.addDays(1)));
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    const QDateTime start(day, gap ? QTime(10, 30) : QTime(10, 59, 30));
    mpCtl->startPlayback(start, true);
    QList<tpRTSPStreamer> workers;
    QList<QSharedPointer<QSignalSpy>> handed;
    for (int ch = 1; ch <= 4; ++ch) {
        workers << playingWorker(mRig.tileOf("NVR6", ch), ch, true);
        handed << QSharedPointer<QSignalSpy>::create(workers.last().data(), &RTSPStreamer::sig_playback);
    }
    const QList<int> waiting = gap ? QList<int>{2} : QList<int>{1, 2, 3};
    if (!gap) { // every stream went on to the next day's clip and waits for it; channel 4 ended
        for (int ch = 1; ch <= 4; ++ch)
            emit workers.at(ch - 1)->sig_goodbye(0, ch);
        for (int ch : waiting)
            QCOMPARE(QDateTime::fromMSecsSinceEpoch(handed.at(ch - 1)->last().at(0).value<PlayTimes>().start),
                     QDateTime(day.addDays(1), QTime(6, 0)));
        QCOMPARE(mRig.tileOf("NVR6", 4)->messageText(), QStringLiteral("No more clips available"));
    } else { // each stream has its start's request, as the connection manager hands it
        for (int ch = 1; ch <= 4; ++ch)
            workers.at(ch - 1)->setPlayback(mpCtl->getPlayTimes("NVR6", 0, ch));
    }
    for (int ch : waiting)
        QTRY_VERIFY_WITH_TIMEOUT(workers.at(ch - 1)->waitsForClip(), 10000);
    const QDateTime at = gap ? start.addSecs(5) : QDateTime(day, QTime(11, 0, 25));
    bar = at;
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    for (const auto &spy : qAsConst(handed))
        spy->clear();

    StatusBar *status = mpWindow->statusBarWidget();
    emit status->sig_playerButtonClicked(2); // reverse
    QCOMPARE(mpCtl->speed(), -1);
    const QDateTime before = gap ? QDateTime(day, QTime(9, 10)) : QDateTime(day, QTime(11, 0));
    for (int ch = 1; ch <= 4; ++ch) {
        if (!waiting.contains(ch)) {
            QVERIFY2(handed.at(ch - 1)->isEmpty(), qPrintable(QStringLiteral("channel %1 handed again").arg(ch)));
            continue;
        }
        QVERIFY2(!handed.at(ch - 1)->isEmpty(), qPrintable(QStringLiteral("channel %1 handed nothing").arg(ch)));
        const PlayTimes back = handed.at(ch - 1)->last().at(0).value<PlayTimes>();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(back.stop), before);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(back.base), at);
        QCOMPARE(back.speed, -1);
        QVERIFY(!mRig.tileOf("NVR6", ch)->messageText().startsWith(QStringLiteral("No ")));
        handed.at(ch - 1)->clear();
    }
    if (!gap) {
        // The channel that had no more starts again on the clip before, from the wall's moment.
        QTRY_COMPARE_WITH_TIMEOUT(mpCtl->getPlayTimes("NVR6", 0, 4).stop, QDateTime(day, QTime(11, 0)).toMSecsSinceEpoch(),
                                  10000);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(mpCtl->getPlayTimes("NVR6", 0, 4).base), at);
    }

    // Forward again from where the wall went back to: a stream that still waits (channel 2 out of
    // its clip in the gap; at the recordings' end, the streams waiting for the wall to come back to
    // their clip's end) goes on from the wall's moment: the later clip, waiting through the gap, or
    // the clip the wall is in. Streams playing their clips turn by themselves.
    const QDateTime back = gap ? at.addSecs(-3) : QDateTime(day, QTime(10, 59, 50));
    bar = back;
    ticks.clear();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    emit status->sig_playerButtonClicked(4); // play
    QCOMPARE(mpCtl->speed(), 1);
    for (int ch = 1; ch <= 4; ++ch) {
        if (!gap && ch == 4)
            continue; // its tile started a stream of its own
        if (gap && ch != 2) {
            QVERIFY2(handed.at(ch - 1)->isEmpty(), qPrintable(QStringLiteral("channel %1 handed again").arg(ch)));
            continue;
        }
        QVERIFY2(!handed.at(ch - 1)->isEmpty(), qPrintable(QStringLiteral("channel %1 handed nothing").arg(ch)));
        const PlayTimes on = handed.at(ch - 1)->last().at(0).value<PlayTimes>();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(on.start), QDateTime(day, gap ? later : QTime(10, 0)));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(on.base), back);
        QCOMPARE(on.speed, 1);
    }
}

void tst_PlayController::turnLeavesPlayingStreams()
{
    // The streams run a little ahead of the bar. A stream playing its clip, though the clip starts
    // after the bar's moment (it has just chained to its next file), turns by itself on its own
    // session when Reverse is pressed: it is handed nothing. Going back fast, a stream that chained
    // to the file before plays it while the bar still shows a moment of the later file: it is not
    // met with the later recording either.
    const QDate day(2026, 10, 28);
    QVERIFY(showSixOnTwoPages(QDate(2026, 1, 5)));
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    for (int ch = 1; ch <= 4; ++ch)
        table[tcScriptedConnection::dayKey("NVR6", ch, day)] = {{QTime(10, 0), 1800}, {QTime(10, 30), 1800}};
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(10, 29, 50)), true);
    const QDateTime next(day, QTime(10, 30));
    QList<tpRTSPStreamer> workers;
    QList<QSharedPointer<QSignalSpy>> handed;
    for (int ch = 1; ch <= 4; ++ch) {
        workers << playingWorker(mRig.tileOf("NVR6", ch), ch, true);
        emit workers.last()->sig_goodbye(0, ch);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(mpCtl->getPlayTimes("NVR6", 0, ch).start), next);
        // Its clock was at its clip's end: it plays the next file at once.
        PlayTimes playing = mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, ch));
        playing.base = playing.start;
        workers.last()->setPlayback(playing);
        handed << QSharedPointer<QSignalSpy>::create(workers.last().data(), &RTSPStreamer::sig_playback);
    }
    for (const tpRTSPStreamer &worker : qAsConst(workers)) {
        // What was handed has reached the stream: it plays that clip.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(clipStartOf(worker)), next);
        QVERIFY(!worker->waitsForClip());
    }
    bar = next.addSecs(-1);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    StatusBar *status = mpWindow->statusBarWidget();
    for (int button : {2, 1, 1}) { // reverse, then -2 and -4
        emit status->sig_playerButtonClicked(button);
        for (int ch = 1; ch <= 4; ++ch)
            QVERIFY2(handed.at(ch - 1)->isEmpty(),
                     qPrintable(QStringLiteral("channel %1 handed another clip at speed %2").arg(ch).arg(mpCtl->speed())));
    }
    QCOMPARE(mpCtl->speed(), -4);

    // Back at the file's start each stream chains to the file before and plays it from its end; the
    // bar lags at a moment of the later file.
    for (int ch = 1; ch <= 4; ++ch) {
        emit workers.at(ch - 1)->sig_goodbye(0, ch);
        QCOMPARE(handed.at(ch - 1)->count(), 1);
        const PlayTimes back = handed.at(ch - 1)->last().at(0).value<PlayTimes>();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(back.stop), next);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(back.base), next);
        handed.at(ch - 1)->clear();
    }
    for (const tpRTSPStreamer &worker : qAsConst(workers)) {
        // What was handed has reached the stream: it plays that clip.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(clipStartOf(worker)), next);
        QVERIFY(!worker->waitsForClip());
    }
    bar = next.addSecs(3);
    ticks.clear();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 20000);
    for (int ch = 1; ch <= 4; ++ch)
        QVERIFY2(handed.at(ch - 1)->isEmpty(), qPrintable(QStringLiteral("channel %1 met again").arg(ch)));
}

void tst_PlayController::backwardsStartInAGap()
{
    // The wall plays backwards and starts again by itself (a grid change) at a moment in a gap of
    // every channel: it starts at the end of the latest recording before the moment, each channel
    // on the clip before, backwards.
    const QDate day(2026, 11, 20);
    QVERIFY(showSixOnTwoPages(QDate(2026, 1, 5)));
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    for (int ch = 1; ch <= 6; ++ch)
        table[tcScriptedConnection::dayKey("NVR6", ch, day)] = {{QTime(9, 0), 1200}, {QTime(10, 0), ch == 2 ? 1500 : 1800},
                                                                {QTime(11, 0), 600}};
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(11, 2)), true);
    emit mpWindow->statusBarWidget()->sig_playerButtonClicked(2); // reverse
    bar = QDateTime(day, QTime(10, 50));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    mpWindow->slot_gridClicked(3);
    for (int ch : {5, 6, 1, 2, 3, 4}) {
        const QString key = PlayController::playTimesKey("NVR6", 0, ch);
        QTRY_VERIFY2_WITH_TIMEOUT(mpCtl->recordedPlayTimes().value(key).start ==
                                      QDateTime(day, QTime(10, 0)).toMSecsSinceEpoch(),
                                  qPrintable(QStringLiteral("channel %1").arg(ch)), 10000);
        const PlayTimes times = mpCtl->recordedPlayTimes().value(key);
        QCOMPARE(times.speed, -1);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(times.base), QDateTime(day, QTime(10, 30)));
    }
    QCOMPARE(bar, QDateTime(day, QTime(10, 30)));
    QCOMPARE(mpCtl->speed(), -1);
}

void tst_PlayController::backwardsToTheFirstRecording()
{
    // Played backwards to the first recording: every channel has no more clips, and the wall, which
    // starts again once no tile plays, stays backwards: nothing plays forward by itself.
    const QDate day(2026, 10, 26);
    QVERIFY(showSixOnTwoPages(QDate(2026, 1, 5)));
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    for (int ch = 1; ch <= 4; ++ch)
        table[tcScriptedConnection::dayKey("NVR6", ch, day)] = {{QTime(10, 0), 600}};
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(10, 5)), true);
    emit mpWindow->statusBarWidget()->sig_playerButtonClicked(2); // reverse
    QCOMPARE(mpCtl->speed(), -1);
    bar = QDateTime(day, QTime(10, 0, 1));
    QSignalSpy speeds(mpCtl, &PlayController::sig_speedChanged);
    for (int ch = 1; ch <= 4; ++ch)
        QCOMPARE(endClip("NVR6", ch).start, 0);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTest::qWait(1500);
    QCOMPARE(mpCtl->speed(), -1);
    QVERIFY(speeds.isEmpty());
    for (int ch = 1; ch <= 4; ++ch)
        QVERIFY2(!mpCtl->recordedPlayTimes().contains(PlayController::playTimesKey("NVR6", 0, ch)),
                 qPrintable(QStringLiteral("channel %1 plays again").arg(ch)));
}

void tst_PlayController::sessionCutShortGoesOn_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QTime>("stopped"); // the stream's last moment (invalid: it told none)
    QTest::addColumn<QTime>("next");    // the clip handed next
    QTest::addColumn<QTime>("from");    // where its stream goes on (invalid: its own clock)
    // Channel 1's clips: 10:00 and 10:10, ten minutes each; its session ends.
    QTest::newRow("cut five minutes before the clip's end") << 1 << QTime(10, 4, 30) << QTime(10, 0) << QTime();
    QTest::newRow("ended at the clip's end") << 1 << QTime(10, 9, 58) << QTime(10, 10) << QTime();
    QTest::newRow("no moment told") << 1 << QTime() << QTime(10, 10) << QTime();
    // The stream's clock ran on past the next clip's end (a recorder serving more than the span):
    // the next clip goes on from the ended clip's end, never from beyond it (a span of no length).
    QTest::newRow("ran on past the next clip") << 1 << QTime(10, 20, 30) << QTime(10, 10) << QTime(10, 10);
    QTest::newRow("backwards, cut well after the clip's start") << -1 << QTime(10, 14) << QTime(10, 10)
                                                                << QTime(10, 14);
    // The stream's clock ran on past the clip's start (a recorder serving the turned span forward):
    // the next clip goes on from the clip's start all the same.
    QTest::newRow("backwards, ended at the clip's start") << -1 << QTime(10, 9, 41) << QTime(10, 0) << QTime(10, 10);
}

void tst_PlayController::sessionCutShortGoesOn()
{
    // The recorder ends a clip's session well before the clip's end (a session limit, a drop): the
    // channel goes on from where its stream stopped, not past the rest of the clip.
    QFETCH(int, direction);
    QFETCH(QTime, stopped);
    QFETCH(QTime, next);
    QFETCH(QTime, from);
    const QDate day(2026, 11, 2);
    QVERIFY(showSixOnTwoPages(QDate(2026, 1, 5)));
    QMap<QString, QList<tsClip>> &table = tcScriptedConnection::recorded();
    for (int ch = 1; ch <= 4; ++ch)
        table[tcScriptedConnection::dayKey("NVR6", ch, day)] = {{QTime(10, 0), 600}, {QTime(10, 10), 600}};
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, direction > 0 ? QTime(10, 2) : QTime(10, 18)), true);
    if (direction < 0)
        mpCtl->setSpeed(-1);
    const tpRTSPStreamer worker = playingWorker(mRig.tileOf("NVR6", 1), 1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    if (stopped.isValid())
        QMetaObject::invokeMethod(worker.data(), "slot_playTime", Qt::DirectConnection,
                                  Q_ARG(QDateTime, QDateTime(day, stopped)));
    emit worker->sig_goodbye(0, 1);
    QVERIFY(!handed.isEmpty());
    const PlayTimes t = handed.last().at(0).value<PlayTimes>();
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.start), QDateTime(day, next));
    if (from.isValid())
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.base), QDateTime(day, from));
    else
        QCOMPARE(t.base, 0); // the stream keeps its clock: it goes on where it stopped
}

void tst_PlayController::lateStartReplacesHeldWorker()
{
    // A channel waits at the start for a moment its recorder has not recorded yet; its tile holds a
    // worker the connection manager did not start for want of a clip. Once the recorder tells of
    // the clip the tile's stream starts on it: the held worker is let go.
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    QVERIFY(showLiveChannels(now.addSecs(-3600), now, -300 * 1000));
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    const QDateTime chosen = now.addSecs(-290); // recorded ten seconds from now
    mpCtl->getRecordingInfo(chosen.date(), mpWindow->currentLayout());
    mpCtl->startPlayback(chosen, true);
    const tpVideoViewer tile = mRig.tileOf("NVR6", 1);
    QVERIFY2(tile->messageText().startsWith(QStringLiteral("Waiting for recordings after")), qPrintable(tile->messageText()));
    const tpRTSPStreamer held = RTSPStreamer::create(mpNvr6->streamRecord(false, 1, -1), mpNvr6, 1, false);
    tile->swapStreamer(held);
    QTRY_VERIFY_WITH_TIMEOUT(mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, 1)).stop != 0,
                             40000);
    QVERIFY(tile->streamer() != held);
}

void tst_PlayController::lateStartWhilePaused()
{
    // The wall is paused while a channel waits for a moment its recorder has not recorded yet; the
    // recording comes during the pause: the channel starts on it paused, at the speed the wall goes
    // on at (never a speed of 0).
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    QVERIFY(showLiveChannels(now.addSecs(-3600), now, -300 * 1000));
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    const QDateTime chosen = now.addSecs(-290); // recorded ten seconds from now
    mpCtl->getRecordingInfo(chosen.date(), mpWindow->currentLayout());
    mpCtl->startPlayback(chosen, true);
    QVERIFY(mRig.tileOf("NVR6", 1)->messageText().startsWith(QStringLiteral("Waiting for recordings after")));
    emit mpWindow->statusBarWidget()->sig_playerButtonClicked(3); // pause
    QCOMPARE(mpCtl->speed(), 0);
    const QString key = PlayController::playTimesKey("NVR6", 0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(mpCtl->recordedPlayTimes().value(key).stop != 0, 40000);
    const PlayTimes late = mpCtl->recordedPlayTimes().value(key);
    QCOMPARE(late.speed, 1);
    QVERIFY(late.paused);
    QCOMPARE(mpCtl->speed(), 0);
    emit mpWindow->statusBarWidget()->sig_playerButtonClicked(4); // play
    QCOMPARE(mpCtl->speed(), 1);
    QVERIFY(!mpCtl->isPaused());
}

namespace {
enum teRestart { eGridChange, ePageChange, eExportRestart, eExportResume };
} // namespace

void tst_PlayController::pauseHoldsThroughRestarts_data()
{
    QTest::addColumn<int>("restart");
    QTest::addColumn<int>("speed"); // asked before the pause
    QTest::newRow("a grid change") << int(eGridChange) << 1;
    QTest::newRow("a grid change, reversed") << int(eGridChange) << -1;
    QTest::newRow("a page change") << int(ePageChange) << 1;
    QTest::newRow("a page change, fast reverse") << int(ePageChange) << -4;
    QTest::newRow("an export that restarts the wall") << int(eExportRestart) << 2;
    QTest::newRow("an export that restarts the wall, reversed") << int(eExportRestart) << -1;
    QTest::newRow("an export that pauses the streams") << int(eExportResume) << 1;
}

void tst_PlayController::pauseHoldsThroughRestarts()
{
    // Whatever restarts the wall by itself, a paused wall stays paused: its channels are handed their
    // clips paused, at the speed and in the direction last asked, and none is resumed; Play then
    // plays on.
    QFETCH(int, restart);
    QFETCH(int, speed);
    const QDate day(2026, 6, 24);
    const tpLayoutRecord layout = showSixOnTwoPages(day);
    QVERIFY(layout);
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, layout);
    mpCtl->startPlayback(QDateTime(day, QTime(10, 0)), true);
    bar = QDateTime(day, QTime(10, 2, 7));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);
    if (speed != 1)
        mpCtl->slot_playSpeed(speed);
    StatusBar *status = mpWindow->statusBarWidget();
    emit status->sig_playerButtonClicked(3); // pause
    QCOMPARE(mpCtl->speed(), 0);
    QSignalSpy speeds(mpCtl, &PlayController::sig_speedChanged);
    QList<QSharedPointer<QSignalSpy>> resumed;
    QList<tpRTSPStreamer> workers;
    for (int ch = 1; ch <= 4; ++ch) {
        workers << playingWorker(mRig.tileOf("NVR6", ch), ch);
        resumed << QSharedPointer<QSignalSpy>::create(workers.last().data(), &RTSPStreamer::sig_play);
    }

    // The channels handed again, those that come onto the page first (the wall starts again once
    // their day is known); backwards channels 2 and 3 have nothing before the moment.
    QList<int> channels = speed > 0 ? QList<int>{1, 2, 3, 4} : QList<int>{1, 4};
    switch (restart) {
    case eGridChange:
        mpWindow->slot_gridClicked(3);
        channels = QList<int>{5, 6} + channels;
        break;
    case ePageChange: // the second page's dot: the two arrows come first
        QTest::mouseClick(status->pageDots()->findChildren<SvgLabelButton *>().at(3), Qt::LeftButton);
        channels = {5, 6};
        break;
    case eExportRestart:
        mpCtl->suspendForExport();
        mpCtl->resumeAfterExport();
        break;
    case eExportResume: // the streams it paused go on only as the wall does
        mpCtl->play(false);
        mpCtl->play(true);
        channels.clear();
        break;
    }
    for (int ch : qAsConst(channels)) {
        const QString key = PlayController::playTimesKey("NVR6", 0, ch);
        QTRY_VERIFY2_WITH_TIMEOUT(mpCtl->recordedPlayTimes().value(key).stop != 0,
                                  qPrintable(QStringLiteral("channel %1 handed nothing").arg(ch)), 10000);
        const PlayTimes times = mpCtl->recordedPlayTimes().value(key);
        QVERIFY2(times.paused, qPrintable(QStringLiteral("channel %1 handed to play").arg(ch)));
        QCOMPARE(times.speed, speed);
    }
    QCOMPARE(mpCtl->speed(), 0);
    QVERIFY(mpCtl->isPaused());
    QCOMPARE(mpCtl->playSpeed(), speed);
    QVERIFY2(speeds.isEmpty(), "the bar was told of another speed");
    for (const auto &spy : qAsConst(resumed))
        QCOMPARE(spy->count(), 0);
    // The clock stands while paused.
    ticks.clear();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 20000);
    QCOMPARE(ticks.last().at(1).toInt(), 0);

    emit status->sig_playerButtonClicked(4); // play
    QCOMPARE(mpCtl->speed(), 1);
    QVERIFY(!mpCtl->isPaused());
}

void tst_PlayController::workerHooksUpOnce()
{
    // A worker the window hooks up again (a tile's stream started once more) hears each tick once and
    // tells each clip's end once.
    const QDate day(2026, 11, 16); // a day no other function plays
    QVERIFY(showSixOnTwoPages(day));
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(23, 30)), true);
    const tpVideoViewer tile = mRig.tileOf("NVR6", 2);
    const tpRTSPStreamer worker = RTSPStreamer::create(mpNvr6->streamRecord(false, 2, -1), mpNvr6, 1, false);
    QObject::disconnect(worker.data(), &RTSPStreamer::sig_playback, nullptr, nullptr);
    tile->swapStreamer(worker);
    mpWindow->connectPlaybackSignals(worker.data(), tile.data());
    mpWindow->connectPlaybackSignals(worker.data(), tile.data());
    // (At once: the tile may start a stream of its own later.)
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    emit worker->sig_goodbye(0, 2);
    QCOMPARE(handed.count(), 1);
    QSignalSpy heard(worker.data(), &RTSPStreamer::sig_playTimer);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 20000);
    QCOMPARE(heard.count(), ticks.count());
}

void tst_PlayController::wallMovesAsItsTilesPlay()
{
    // A jump places the wall and the bar; from then on the wall goes on as the tiles of the jump play,
    // not past them: not as a stream of the start before tells (a floating tile, which the jump does
    // not stop), nor one a tile hears but does not show; and a tile that hangs holds nothing back,
    // though it is selected and the first of the page.
    const QDate day(2026, 11, 18); // a day no other function plays
    QVERIFY(showSixOnTwoPages(day));
    const tpLayoutRecord layout = mpWindow->currentLayout();
    mpCtl->getRecordingInfo(day, layout);
    StatusBar *bar = mpWindow->statusBarWidget();
    const QDateTime started(day, QTime(10, 0));
    mpCtl->startPlayback(started, true);
    const tpVideoViewer floating = LayoutMgr::addFloatingViewer(layout, channel("NVR6", 5));
    const auto closeFloating = qScopeGuard([&layout] { LayoutMgr::closeFloatingViewers(layout); });
    const auto hookUp = [this](const tpVideoViewer &apTile, int anChannel) {
        const tpRTSPStreamer worker = playingWorker(apTile, anChannel);
        mpWindow->connectPlaybackSignals(worker.data(), apTile.data());
        return worker;
    };
    const auto tell = [](const tpRTSPStreamer &apWorker, const QDateTime &adtTime) {
        QMetaObject::invokeMethod(apWorker.data(), "slot_playTime", Qt::DirectConnection, Q_ARG(QDateTime, adtTime));
    };
    const tpRTSPStreamer old = hookUp(floating, 5);
    tell(old, started.addSecs(1));

    const QDateTime jumped = started.addSecs(-19);
    mpCtl->jumpToTime(jumped.time().msecsSinceStartOfDay() / 1000);
    QCOMPARE(bar->lastPlayTime(), jumped);
    QCOMPARE(floating->streamer(), old); // a floating tile is not stopped

    const tpVideoViewer first = mRig.tileOf("NVR6", 1);
    first->setSelected(true);
    const tpRTSPStreamer hung = hookUp(first, 1);
    const tpVideoViewer second = mRig.tileOf("NVR6", 2);
    const tpRTSPStreamer shown = hookUp(second, 2);
    // Made after the jump, heard by a tile, but not what it shows.
    const tpRTSPStreamer unseen = RTSPStreamer::create(mpNvr6->streamRecord(false, 2, -1), mpNvr6, 1, false);
    mpWindow->connectPlaybackSignals(unseen.data(), second.data());
    tell(hung, jumped);
    QElapsedTimer played;
    played.start();
    QStringList ahead;
    QDateTime at = jumped;
    // The tile plays at half the speed (its recorder is slow to serve): the wall with it.
    while (played.elapsed() < 5000) {
        at = jumped.addMSecs(played.elapsed() / 2);
        tell(shown, at);
        tell(unseen, at.addSecs(30));
        tell(old, started.addMSecs(3000 + 4 * played.elapsed()));
        // (A tile is taken to have played on at the wall's speed since it last told: up to a tick.)
        if (bar->lastPlayTime() > at.addMSecs(600))
            ahead << bar->lastPlayTime().toString("HH:mm:ss.zzz") + " for " + at.toString("HH:mm:ss.zzz");
        QTest::qWait(50);
    }
    QVERIFY2(ahead.isEmpty(), qPrintable(ahead.join(' ')));
    // It kept up with the tile that plays (a tick or two behind it at most).
    QVERIFY2(bar->lastPlayTime() >= at.addMSecs(-1500),
             qPrintable(bar->lastPlayTime().toString("HH:mm:ss.zzz") + " for " + at.toString("HH:mm:ss.zzz")));
    QCOMPARE(mpCtl->playPosition(), bar->lastPlayTime().addMSecs(-bar->lastPlayTime().time().msec()));
}

void tst_PlayController::exportPlaysForwardsAtSpeedOne_data()
{
    QTest::addColumn<QList<int>>("speeds"); // asked of the wall in turn; 0: pause
    QTest::addColumn<QTime>("clip");        // the clip the channel's request holds then
    QTest::addColumn<QTime>("until");       // the end of the clips that follow it without a gap
    QTest::newRow("paused") << QList<int>{0} << QTime(10, 30) << QTime(10, 40);
    QTest::newRow("at speed 2") << QList<int>{2} << QTime(10, 30) << QTime(10, 40);
    QTest::newRow("reversed") << QList<int>{-1} << QTime(0, 0) << QTime(0, 5);
    QTest::newRow("at speed -4, paused") << QList<int>{-4, 0} << QTime(0, 0) << QTime(0, 5);
}

void tst_PlayController::exportPlaysForwardsAtSpeedOne()
{
    // Whatever the wall does, an export of a channel plays its clip's range forwards at speed 1, and
    // plays at once.
    QFETCH(QList<int>, speeds);
    QFETCH(QTime, clip);
    QFETCH(QTime, until);
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    mpCtl->startPlayback(QDateTime(kDay, QTime(10, 25)), true);
    for (int s : speeds)
        mpCtl->setSpeed(s);
    // The channel's next clip, asked the way the wall plays.
    const PlayTimes next = endClip("NVR", 1);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.start), QDateTime(kDay, clip));
    QCOMPARE(next.speed, mpCtl->playSpeed());
    QCOMPARE(next.paused, mpCtl->isPaused());

    const PlayTimes times = mpCtl->exportPlayTimes("NVR", 0, 1);
    QCOMPARE(times.speed, 1);
    QVERIFY(!times.paused);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(times.start), QDateTime(kDay, clip));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(times.stop), QDateTime(kDay, until));
}

void tst_PlayController::replacedStreamMovesNothing()
{
    // A stream its tile no longer shows (the tile started another) ends its clip: the channel does
    // not move on, and its play request stays the one the tile's stream has.
    const QDate day(2026, 10, 20);
    QVERIFY(showSixOnTwoPages(day));
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(23, 30)), true);
    const tpVideoViewer tile = mRig.tileOf("NVR6", 2);
    const tpRTSPStreamer old = playingWorker(tile, 2);
    QSignalSpy oldHanded(old.data(), &RTSPStreamer::sig_playback);
    const tpRTSPStreamer shown = playingWorker(tile, 2);
    QSignalSpy shownHanded(shown.data(), &RTSPStreamer::sig_playback);
    const PlayTimes before = mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, 2));
    emit old->sig_goodbye(0, 2);
    QVERIFY(oldHanded.isEmpty());
    QCOMPARE(mpCtl->recordedPlayTimes().value(PlayController::playTimesKey("NVR6", 0, 2)).start, before.start);
    QVERIFY(!tile->messageText().startsWith(QStringLiteral("No ")));
    emit shown->sig_goodbye(0, 2);
    QVERIFY(!shownHanded.isEmpty());
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(shownHanded.last().at(0).value<PlayTimes>().start),
             QDateTime(day.addDays(1), QTime(0, 10)));
}

void tst_PlayController::dayWholeOnTheRecordersClock_data()
{
    QTest::addColumn<int>("behind");   // seconds the recorder's clock runs behind the client's
    QTest::addColumn<int>("askedAgo"); // seconds since the day was asked
    QTest::addColumn<bool>("searched");
    // Asked two minutes after the client's midnight: the recorder had its last minutes still to record.
    QTest::newRow("asked after midnight, the recorder five minutes behind") << 300 << 0 << true;
    QTest::newRow("asked after midnight, the recorder's clock right") << 0 << 0 << false;
    // Today, told before its end: asked again once the question is five minutes old.
    QTest::newRow("today asked six minutes ago") << 0 << 360 << true;
    QTest::newRow("today asked a minute ago") << 0 << 60 << false;
}

void tst_PlayController::dayWholeOnTheRecordersClock()
{
    // The date dialog's search: a day is whole once asked after it ended on the recorder's clock;
    // one still being recorded is asked again after five minutes.
    QFETCH(int, behind);
    QFETCH(int, askedAgo);
    QFETCH(bool, searched);
    show(QStringLiteral("NVR2"));
    const QDateTime now = QDateTime::currentDateTime();
    const bool today = askedAgo > 0;
    const QDate day = today ? now.date() : now.date().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    const QDateTime asked = today ? now.addSecs(-askedAgo) : midnight.addSecs(120);
    const QDateTime upTo = today ? asked : qMin(asked.addSecs(-behind), midnight);
    for (int ch : {1, 2, 3}) {
        const QDateTime from(day, QTime(0, 0));
        toldAt(mpNvr2, ch, day, {{QTime(0, 0), int(from.secsTo(upTo))}}, asked);
        // Today's stamp, as the search that told it set it.
        channel("NVR2", ch)->mlTodaySearchMs = today ? asked.toMSecsSinceEpoch() : 0;
    }
    tcScriptedConnection::askedDays().clear();
    dateAnswer(mpNvr2, -qint64(behind) * 1000);
    QCOMPARE(mpCtl->getRecordingInfo(day, mpWindow->currentLayout()), !searched);
    QCOMPARE(askedCount("NVR2/1", day), searched ? 1 : 0);
}

void tst_PlayController::channelsComingOntoThePage_data()
{
    QTest::addColumn<bool>("grid"); // the 3 x 3 button, else the second page's dot
    QTest::newRow("grid change") << true;
    QTest::newRow("page change") << false;
}

void tst_PlayController::channelsComingOntoThePage()
{
    // Playback of the first page; channels 5 and 6 come onto the page shown. Their day is searched
    // and they play the moment shown, as the channels that were there.
    QFETCH(bool, grid);
    const QDate day = grid ? QDate(2026, 6, 10) : QDate(2026, 6, 14);
    const tpLayoutRecord layout = showSixOnTwoPages(day);
    QVERIFY(layout);
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, layout);
    QCOMPARE(askedCount("NVR6/5", day), 0);
    mpCtl->startPlayback(QDateTime(day, QTime(10, 0)), true);
    bar = QDateTime(day, QTime(10, 2, 7));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);

    if (grid)
        mpWindow->slot_gridClicked(3);
    else // the second page's dot: the two arrows come first
        QTest::mouseClick(mpWindow->statusBarWidget()->pageDots()->findChildren<SvgLabelButton *>().at(3),
                          Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(LayoutTiles(*mpWindow->currentLayout()).pageNodes().size() == (grid ? 6 : 2), 5000);
    for (int ch : {5, 6}) {
        QTRY_COMPARE_WITH_TIMEOUT(askedCount(QStringLiteral("NVR6/%1").arg(ch), day), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            mpCtl->recordedPlayTimes().contains(PlayController::playTimesKey("NVR6", 0, ch)), 10000);
        QCOMPARE(mpCtl->getPlayTimes("NVR6", 0, ch).base, QDateTime(day, QTime(10, 2, 7)).toMSecsSinceEpoch());
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(mpCtl->getPlayTimes("NVR6", 0, ch).start), QDateTime(day, QTime(0, 0)));
    }
}

void tst_PlayController::channelsLeavingThePage()
{
    // Channels 2 to 4 leave the page (2 x 2 to 1 x 1): their requests go with their sessions. Back on
    // the page they start at the bar's moment, not at the start's.
    const QDate day(2026, 6, 12);
    const tpLayoutRecord layout = showSixOnTwoPages(day);
    QVERIFY(layout);
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, layout);
    mpCtl->startPlayback(QDateTime(day, QTime(10, 0)), true);
    QCOMPARE(mpCtl->getPlayTimes("NVR6", 0, 4).base, QDateTime(day, QTime(10, 0)).toMSecsSinceEpoch());
    const tpVideoViewer four = mRig.tileOf("NVR6", 4);
    const tpRTSPStreamer worker = playingWorker(four, 4);
    QSignalSpy closed(worker.data(), &RTSPStreamer::sig_teardown);
    bar = QDateTime(day, QTime(10, 2, 7));
    mpWindow->slot_gridClicked(1);
    QTRY_COMPARE_WITH_TIMEOUT(LayoutTiles(*mpWindow->currentLayout()).pageNodes().size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(mpCtl->getPlayTimes("NVR6", 0, 4).stop, qint64(0), 10000);
    QVERIFY(mpCtl->getPlayTimes("NVR6", 0, 1).stop != 0);
    // Its tile, moved to another page of the grid, lets its session go.
    QVERIFY(LayoutTiles(*mpWindow->currentLayout()).allViewers().contains(four));
    QVERIFY(!four->hasStream());
    QCOMPARE(closed.count(), 1);
    mpWindow->slot_gridClicked(2);
    QTRY_COMPARE_WITH_TIMEOUT(LayoutTiles(*mpWindow->currentLayout()).pageNodes().size(), 4, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(mpCtl->getPlayTimes("NVR6", 0, 4).stop != 0, 10000);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(mpCtl->getPlayTimes("NVR6", 0, 4).base), QDateTime(day, QTime(10, 2, 7)));
}

namespace {
enum teLostBefore { eNotBefore, eMinuteBefore, eBeforeLeaving };
} // namespace

void tst_PlayController::lostSessionSetUpAgain_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QTime>("wall");  // the bar's moment when the session is lost
    QTest::addColumn<QTime>("start"); // the clip handed again
    QTest::addColumn<int>("before");  // a loss of the channel before
    // Channel 2 records 23:00-24:00 and 00:10-00:20.
    QTest::newRow("playing") << 1 << false << QTime(23, 31, 5) << QTime(23, 0) << int(eNotBefore);
    QTest::newRow("paused") << 1 << true << QTime(23, 31, 5) << QTime(23, 0) << int(eNotBefore);
    QTest::newRow("backwards") << -2 << false << QTime(23, 31, 5) << QTime(23, 0) << int(eNotBefore);
    QTest::newRow("lost again over a minute after set up again")
        << 1 << false << QTime(23, 31, 5) << QTime(23, 0) << int(eMinuteBefore);
    QTest::newRow("lost before it left the page and came back")
        << 1 << false << QTime(23, 31, 5) << QTime(23, 0) << int(eBeforeLeaving);
}

void tst_PlayController::lostSessionSetUpAgain()
{
    // A stream's session ends unasked (no answer, a refusal): its channel is handed its clip again at
    // once at the bar's moment, paused and at the speed as the wall is, and its tiles say what happened
    // until a picture comes. A stream no tile shows is left alone. A loss over a minute after the
    // channel was set up again, or before it left the page, does not count against it.
    QFETCH(int, speed);
    QFETCH(bool, paused);
    QFETCH(QTime, wall);
    QFETCH(QTime, start);
    QFETCH(int, before);
    const QDate day(2026, 4, 14);
    QVERIFY(showSixOnTwoPages(day));
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(23, 30)), true);
    mpCtl->setSpeed(speed);
    if (paused)
        mpCtl->setSpeed(0);
    if (before != eNotBefore) {
        const tpRTSPStreamer first = playingWorker(mRig.tileOf("NVR6", 2), 2);
        connect(first.data(), &RTSPStreamer::sig_playbackLost, mpCtl, &PlayController::slot_streamLost);
        QSignalSpy firstHanded(first.data(), &RTSPStreamer::sig_playback);
        emit first->sig_playbackLost(0, 2, QStringLiteral("Connection closed by the recorder"));
        QCOMPARE(firstHanded.count(), 1);
        if (before == eMinuteBefore) {
            QTest::qWait(61000); // past the minute its losses count in a row
        } else {
            mpWindow->slot_gridClicked(1);
            QTRY_COMPARE_WITH_TIMEOUT(mpCtl->getPlayTimes("NVR6", 0, 2).stop, qint64(0), 10000);
            mpWindow->slot_gridClicked(2);
            QTRY_VERIFY_WITH_TIMEOUT(mpCtl->getPlayTimes("NVR6", 0, 2).stop != 0, 10000);
        }
    }
    const tpVideoViewer tile = mRig.tileOf("NVR6", 2);
    const tpRTSPStreamer gone = RTSPStreamer::create(mpNvr6->streamRecord(false, 2, -1), mpNvr6, 1, false);
    connect(gone.data(), &RTSPStreamer::sig_playbackLost, mpCtl, &PlayController::slot_streamLost);
    QSignalSpy goneHanded(gone.data(), &RTSPStreamer::sig_playback);
    const tpRTSPStreamer worker = playingWorker(tile, 2);
    connect(worker.data(), &RTSPStreamer::sig_playbackLost, mpCtl, &PlayController::slot_streamLost);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    bar = QDateTime(day, wall);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 20000);

    emit gone->sig_playbackLost(0, 2, QStringLiteral("No answer from the recorder"));
    QVERIFY(goneHanded.isEmpty() && handed.isEmpty());
    QVERIFY(!tile->messageText().contains(QLatin1String("No answer")));

    emit worker->sig_playbackLost(0, 2, QStringLiteral("No answer from the recorder"));
    QCOMPARE(handed.count(), 1);
    const PlayTimes t = handed.last().at(0).value<PlayTimes>();
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.base), bar);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(t.start), QDateTime(day, start));
    QCOMPARE(t.speed, speed);
    QCOMPARE(t.paused, paused);
    QCOMPARE(tile->messageText(), QStringLiteral("No answer from the recorder - setting the session up again..."));
    // Not the wall's clock while it does not play.
    QVERIFY(!tile->playsOn());
    // The stream no tile shows, lost right after: neither counted against the channel nor told on its tile.
    emit gone->sig_playbackLost(0, 2, QStringLiteral("Connection closed by the recorder"));
    QVERIFY(goneHanded.isEmpty());
    QCOMPARE(handed.count(), 1);
    QCOMPARE(tile->messageText(), QStringLiteral("No answer from the recorder - setting the session up again..."));
}

void tst_PlayController::lostSessionsPaced()
{
    // A channel that loses its session again soon after it was set up again (a recorder refusing SETUP
    // for a while) is set up again after 15 s, and from then on every 30 s, saying what happened; a day's
    // answer meanwhile does not set it up sooner.
    const QDate day(2026, 4, 17);
    QVERIFY(showSixOnTwoPages(day));
    tcFakeBar fakeBar(mpCtl);
    tcWallBar &bar = fakeBar.time;
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    mpCtl->startPlayback(QDateTime(day, QTime(10, 0)), true);
    const tpVideoViewer tile = mRig.tileOf("NVR6", 1);
    const tpRTSPStreamer worker = playingWorker(tile, 1);
    connect(worker.data(), &RTSPStreamer::sig_playbackLost, mpCtl, &PlayController::slot_streamLost);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    const QString refused = QStringLiteral("The recorder refused: 503 Service Unavailable");
    emit worker->sig_playbackLost(0, 1, refused);
    QCOMPARE(handed.count(), 1); // at once
    emit worker->sig_playbackLost(0, 1, refused);
    QCOMPARE(tile->messageText(), refused + QStringLiteral(" - setting the session up again..."));
    // A day's answer meanwhile does not set it up before its turn.
    tcPlayDaySearch *days = mpCtl->findChild<tcPlayDaySearch *>();
    QVERIFY(days);
    emit days->sig_settled();
    QCOMPARE(handed.count(), 1);
    QElapsedTimer second;
    second.start();
    QTRY_COMPARE_WITH_TIMEOUT(handed.count(), 2, 60000);
    QVERIFY2(second.elapsed() >= 14000, qPrintable(QString::number(second.elapsed())));
    emit worker->sig_playbackLost(0, 1, refused);
    QElapsedTimer third;
    third.start();
    QTRY_COMPARE_WITH_TIMEOUT(handed.count(), 3, 90000);
    QVERIFY2(third.elapsed() >= 29000, qPrintable(QString::number(third.elapsed())));
    QCOMPARE(tile->messageText(), refused + QStringLiteral(" - setting the session up again..."));
}

void tst_PlayController::ericGetsFloatingChannelZero()
{
    const tpLayoutRecord layout = showEricOneAndTwo();
    QVERIFY(layout);
    mpEric->setTimeInfoKnown(false);
    mpCtl->getRecordingInfo(kDay, layout);
    QCOMPARE(LayoutTiles(*layout).floatingViewerCount(), 1);
    QVERIFY(layout->floatingViewers.value(channel("ERIC", 0)->fullId()));
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    // The computer's offset, no question.
    QVERIFY(mpEric->hasTimeInfo());
    QCOMPARE(mpEric->gmtOffset(), utcOffsetSeconds());
    QVERIFY(mpCtl->timeZoneHosts().isEmpty());
    mpCtl->stopPlayback();
    QCOMPARE(LayoutTiles(*layout).floatingViewerCount(), 0);
}

// Channels 1 and 2 on the wall: channel 0 plays on its floating tile and all three are
// awaited; an unexpected channel joins the wait as it answers.
void tst_PlayController::ericPlayResponsesFillTheMasks()
{
    for (int ch : {0, 1, 2})
        seed(mpEric, ch, kDay, {{QTime(10, 20), 600}});
    const tpLayoutRecord layout = showEricOneAndTwo();
    QVERIFY(layout);
    QVERIFY(mpCtl->getRecordingInfo(kDay, layout));
    mpCtl->startPlayback(QDateTime(kDay, QTime(10, 25)), true);
    QCOMPARE(mpEric->mlEricWaitMask, qint64(0b111));
    QCOMPARE(mpEric->mlEricDoneMask, qint64(0));
    QCOMPARE(mpEric->mlEricStartMs, QDateTime(kDay, QTime(10, 25)).toMSecsSinceEpoch());
    mpCtl->slot_playResponse(QStringLiteral("ERIC"), 1);
    mpCtl->slot_playResponse(QStringLiteral("ERIC"), 5);
    QCOMPARE(mpEric->mlEricWaitMask, qint64(0b100111));
    QCOMPARE(mpEric->mlEricDoneMask, qint64(0b100010));
    mpCtl->slot_playResponse(QStringLiteral("ERIC"), 2);
    mpCtl->slot_playResponse(QStringLiteral("ERIC"), 0);
    QCOMPARE(mpEric->mlEricDoneMask, mpEric->mlEricWaitMask);
    // Answers of another family are ignored.
    mpCtl->slot_playResponse(QStringLiteral("NVR"), 3);
    QCOMPARE(mpNvr->mlEricDoneMask, qint64(0));
    // A new start clears the handshake.
    mpCtl->startPlayback(QDateTime(kDay, QTime(10, 26)), true);
    QCOMPARE(mpEric->mlEricDoneMask, qint64(0));
    QCOMPARE(mpEric->mlEricWaitMask, qint64(0b111));
}

void tst_PlayController::deletedControllerIsNotCalledBack()
{
    tcScriptedConnection::mode() = tcScriptedConnection::eHold;
    mpNvr->setTimeInfoKnown(false);
    auto *other = new PlayController(mpWindow);
    QVERIFY(!other->getRecordingInfo(kDay.addDays(11), mpWindow->currentLayout()));
    QCOMPARE(tcScriptedConnection::held().first()->listener, static_cast<RecordingSearchInterface *>(other));
    delete other;
    // The answer finds no listener (it would crash on a deleted one).
    QCOMPARE(tcScriptedConnection::held().size(), 1);
    QVERIFY(!tcScriptedConnection::held().first()->listener);
    tcScriptedConnection::held().clear();
}

void tst_PlayController::mergeRecordBarGrowsItsTarget()
{
    QByteArray target = QByteArray::fromHex("0100");
    PlayController::mergeRecordBar(target, QByteArray::fromHex("02040600"));
    QCOMPARE(target, QByteArray::fromHex("03040600"));
    PlayController::mergeRecordBar(target, QByteArray::fromHex("04"));
    QCOMPARE(target, QByteArray::fromHex("07040600"));
}

QTEST_MAIN(tst_PlayController)
#include "tst_playcontroller.moc"
