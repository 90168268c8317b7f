// The playback controller in the real main window, on recorders whose searches a
// scripted connection answers (at once, later, or with an error): the start moment,
// play requests, the player buttons, the play clock, and the search pass with its
// time-zone phase, stored results, freshness and questions that cannot be sent.
#include "playrig.h"

#include "dvconnection.h"
#include "dvrecorder.h"
#include "exportdlg.h"
#include "loopbackpeers.h"
#include "timehelpers.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace tnPlayRig;

namespace {

const QDate kDay(2026, 3, 10);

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

    using DVConnection::DVConnection;
    void startSearch(tpSearchReq apSearch) override
    {
        const int ch = apSearch->channel ? apSearch->channel->channelNumber() : -1;
        asked() << QStringLiteral("%1/%2").arg(nodeName()).arg(ch);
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
        if (!astrError.isEmpty()) {
            apSearch->listener->onSearchError(node, apSearch->channel, astrError);
            return;
        }
        if (!apSearch->channel) {
            node->mbTimeInfo = true;
        } else {
            node->addRecordingDays(1 << (apSearch->date.day() - 1), apSearch->month, apSearch->key());
            node->setRecordings({}, coverage({{QTime(8, 0), 60}}), apSearch->month, apSearch->date.day(),
                                apSearch->key());
            node->noteTodaySearch(apSearch->date, apSearch->channel);
        }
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
    void runningPlayedSetIsSearchedUnchanged();
    void ericGetsFloatingChannelZero();
    void ericPlayResponsesFillTheMasks();
    void deletedControllerIsNotCalledBack();
    void mergeRecordBarGrowsItsTarget();

private:
    void show(const QString &astrName);
    tpVideoNode channel(const QString &astrName, int aiChannel) const;
    // Only the eric recorder's channels 1 and 2 on the wall; null when they do not show.
    tpLayoutRecord showEricOneAndTwo();

    tcRig mRig;
    MainWindow *mpWindow = nullptr;
    PlayController *mpCtl = nullptr;
    tpNetNode mpNvr, mpNvr2, mpLost, mpEric;
};

void tst_PlayController::initTestCase()
{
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
    mpNvr->mbTimeInfo = true;
    mpNvr2->mbTimeInfo = true;
    show(QStringLiteral("NVR"));
}

void tst_PlayController::cleanup()
{
    mpCtl->stopPlayback();
    mpCtl->setPlayedNodes({});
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
    const PlayController::tsHost saved = mpCtl->host();
    const auto restore = qScopeGuard([this, saved] { mpCtl->host() = saved; });
    QDateTime bar;
    mpCtl->host().statusPlayTime = [&bar] { return bar; };
    mpCtl->host().showPlayTime = [&bar](const QDateTime &adtTime) { bar = adtTime; };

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
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    QCOMPARE(done.count(), 0);
    QVERIFY(tcScriptedConnection::asked().isEmpty());
    // The month's days: the 10th and the 11th (the next day's first minutes).
    QCOMPARE(mpCtl->dayMask() & 0x7fffffffu, (1u << (kDay.day() - 1)) | (1u << kDay.day()));
    QByteArray both =
        coverage({{QTime(0, 0), 300}, {QTime(10, 20), 600}, {QTime(10, 30), 600, 2}, {QTime(23, 55), 299}});
    PlayController::mergeRecordBar(both, coverage({{QTime(10, 35), 600}}));
    QCOMPARE(mpCtl->recordBar(), both);
}

void tst_PlayController::timeZonesBeforeDaySearches()
{
    show(QStringLiteral("NVR2"));
    mpNvr->mbTimeInfo = false;
    mpNvr2->mbTimeInfo = false;
    // Both recorders on the wall: NVR2's page and NVR's channel 1 as the played set.
    mpCtl->setPlayedNodes({{QStringLiteral("a"), channel("NVR", 1)}, {QStringLiteral("b"), channel("NVR2", 1)}});
    tcScriptedConnection::mode() = tcScriptedConnection::eHold;
    QSignalSpy done(mpCtl, &PlayController::sig_searchComplete);
    const QDate day = kDay.addDays(5); // never searched
    QVERIFY(!mpCtl->getRecordingInfo(day, mpWindow->currentLayout()));
    QCOMPARE(tcScriptedConnection::held().size(), 2);
    QCOMPARE(mpCtl->timeZoneHosts().size(), 2);
    // One answer: still no day search.
    tcScriptedConnection::answer(tcScriptedConnection::held().takeFirst(), QString());
    QCOMPARE(tcScriptedConnection::held().size(), 1);
    QCOMPARE(tcScriptedConnection::asked().size(), 2);
    // The other fails: both day searches go out at once (the failed host's channel is dropped).
    tcScriptedConnection::answer(tcScriptedConnection::held().takeFirst(), QStringLiteral("zone?"));
    QCOMPARE(mpCtl->timeZoneHosts().size(), 0);
    QCOMPARE(tcScriptedConnection::held().size(), 1);
    QCOMPARE(done.count(), 0);
    tcScriptedConnection::answerAll();
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("zone?"));
    QVERIFY(mpCtl->dayMask() & (1u << (day.day() - 1)));
    QVERIFY(mpCtl->pendingChannels().isEmpty());
}

void tst_PlayController::passEndingInsideTheQuestion()
{
    mpNvr->mbTimeInfo = false;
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
    mpLost->mbTimeInfo = timeKnown;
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

void tst_PlayController::runningPlayedSetIsSearchedUnchanged()
{
    QVERIFY(mpCtl->getRecordingInfo(kDay, mpWindow->currentLayout()));
    mpCtl->startPlayback(QDateTime(kDay, QTime(10, 25)), true);
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    show(QStringLiteral("NVR2"));
    tcScriptedConnection::mode() = tcScriptedConnection::eHold;
    QVERIFY(!mpCtl->getRecordingInfo(kDay.addDays(9), mpWindow->currentLayout()));
    QCOMPARE(tcScriptedConnection::asked(), (QStringList{"NVR/1", "NVR/2", "NVR/3"}));
}

void tst_PlayController::ericGetsFloatingChannelZero()
{
    const tpLayoutRecord layout = showEricOneAndTwo();
    QVERIFY(layout);
    mpEric->mbTimeInfo = false;
    mpCtl->getRecordingInfo(kDay, layout);
    QCOMPARE(LayoutTiles(*layout).floatingViewerCount(), 1);
    QVERIFY(layout->floatingViewers.value(channel("ERIC", 0)->fullId()));
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    // The computer's offset, no question.
    QVERIFY(mpEric->mbTimeInfo);
    QCOMPARE(mpEric->mlGmtOffset, utcOffsetSeconds());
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
    mpNvr->mbTimeInfo = false;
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
