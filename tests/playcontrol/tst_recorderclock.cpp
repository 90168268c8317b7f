// The playback controller judging a recorder's lists on the recorder's own clock, as the
// recorder dates its answers: around the client's midnight (lists clipped to 23:59:59 as
// recorders answer a day's search, a motion channel's last recording at 23:57:30, a recorder
// five minutes behind), a file listed with its planned end ahead, a wall far from today, the
// bar's and the date dialog's searches. A scripted connection answers at once, dating each
// answer on the recorder's clock; the client's clock is a zone made for the function.
#include "playrig.h"

#include "connections.h"
#include "dvconnection.h"
#include "libczone.h"
#include "loopbackpeers.h"
#include "rtspstreamer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>

#include <memory>

using namespace tnPlayRig;

namespace {

const QString kNode = QStringLiteral("CLOCK");

// A channel's recordings: clips listed as they are (a file with its planned end too), and a
// recording from a moment on up to the recorder's present.
struct tsTable {
    QList<QPair<QDateTime, int>> clips;
    QDateTime liveFrom;
};

// Answers day searches at once from the table, as a recorder answers a day's search: the
// recordings that overlap the asked day, the one still being recorded up to the recorder's
// present and cut at the day's 23:59:59. Each answer is dated on the recorder's clock.
class tcClockConnection : public DVConnection
{
public:
    static QMap<int, tsTable> &table()
    {
        static QMap<int, tsTable> t;
        return t;
    }
    static qint64 &aheadMs()
    {
        static qint64 ms = 0;
        return ms;
    }
    // "channel yyyy-MM-dd" per search.
    static QStringList &asked()
    {
        static QStringList l;
        return l;
    }
    static bool &calendar()
    {
        static bool b = false;
        return b;
    }
    static QString dayKey(int anChannel, const QDate &aDay)
    {
        return QStringLiteral("%1 %2").arg(anChannel).arg(aDay.toString(Qt::ISODate));
    }
    // The recorder's list of a day asked at alNowMs (the client's clock).
    static QList<RecordingSegmentRecord> listOf(int anChannel, const QDate &aDay, qint64 alNowMs)
    {
        const QDateTime from(aDay, QTime(0, 0)), to(aDay, QTime(23, 59, 59));
        const QDateTime present = QDateTime::fromMSecsSinceEpoch(alNowMs + aheadMs());
        const tsTable t = table().value(anChannel);
        QList<RecordingSegmentRecord> out;
        for (const auto &c : t.clips)
            if (c.first <= to && c.first.addSecs(c.second) > from && c.first <= present) {
                RecordingSegmentRecord r;
                r.start = c.first;
                r.len = c.second;
                out << r;
            }
        if (t.liveFrom.isValid()) {
            const QDateTime start = qMax(t.liveFrom, from);
            const QDateTime stop = qMin(present, to);
            if (start.secsTo(stop) >= 1) {
                RecordingSegmentRecord r;
                r.start = start;
                r.len = int(start.secsTo(stop));
                out << r;
            }
        }
        return out;
    }

    using DVConnection::DVConnection;
    void startSearch(tpSearchReq apSearch) override
    {
        const tpNetNode node = apSearch->node.toStrongRef();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The answer's Date, on the recorder's clock.
        node->noteRecorderClock(QDateTime::fromMSecsSinceEpoch((now + aheadMs()) / 1000 * 1000, Qt::UTC), now);
        if (!apSearch->channel) {
            node->setTimeInfoKnown(true);
            apSearch->listener->onSearchComplete(node, apSearch->channel);
            return;
        }
        const int ch = apSearch->channel->channelNumber();
        const QDate day = apSearch->date;
        asked() << dayKey(ch, day);
        if (calendar()) {
            // The month's recorded days up to the recorder's present, as a recorder lists them.
            int mask = 0;
            for (QDate d(day.year(), day.month(), 1); d.month() == day.month(); d = d.addDays(1))
                if (!listOf(ch, d, now).isEmpty())
                    mask |= 1 << (d.day() - 1);
            node->addRecordingDays(mask, apSearch->month, apSearch->key());
            node->noteCalendarRead(apSearch->key(), apSearch->month, apSearch->askedMs);
        }
        const QList<RecordingSegmentRecord> list = listOf(ch, day, now);
        QList<tsClip> bar;
        for (const RecordingSegmentRecord &r : list)
            if (r.start.date() == day)
                bar << tsClip{r.start.time(), r.len};
        node->addRecordingDays(list.isEmpty() ? 0 : 1 << (day.day() - 1), apSearch->month, apSearch->key());
        node->setRecordings(list, coverage(bar), apSearch->month, day.day(), apSearch->key());
        node->noteDaySearch(*apSearch);
        apSearch->listener->onSearchComplete(node, apSearch->channel);
    }
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}
};

} // namespace

class tst_RecorderClock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void clippedListsAfterMidnight();
    void motionChannelAfterMidnight();
    void recorderBehindAcrossMidnight();
    void fileEndingAhead();
    void wallFarFromToday();
    void dateDialogOnTheRecordersClock_data();
    void dateDialogOnTheRecordersClock();

private:
    // The client's clock shows about aTime from now on (until the next call or the function's end).
    void clockAt(const QTime &aTime) { mpClock.reset(new tcLibcZone(zoneShowing(aTime).text)); }
    tpVideoNode channel(int anChannel) const { return gpSettingsDb->findChannel(mpNode, -1, anChannel); }
    int askedCount(int anChannel, const QDate &aDay) const
    {
        return tcClockConnection::asked().count(tcClockConnection::dayKey(anChannel, aDay));
    }
    // A channel's day as a search asked at aAsked (the client's clock) told it.
    void toldAt(int anChannel, const QDate &aDay, const QDateTime &aAsked)
    {
        const QList<RecordingSegmentRecord> list =
            tcClockConnection::listOf(anChannel, aDay, aAsked.toMSecsSinceEpoch());
        const int key = channelKey(0, anChannel);
        mpNode->addRecordingDays(list.isEmpty() ? 0 : 1 << (aDay.day() - 1), monthKey(aDay), key);
        mpNode->setRecordings(list, QByteArray(6000, 1), monthKey(aDay), aDay.day(), key);
        RecordingSearch told;
        told.channel = channel(anChannel);
        told.date = aDay;
        told.askedMs = aAsked.toMSecsSinceEpoch();
        mpNode->noteDaySearch(told);
    }
    // The layout searched for a day (which the controller plays), then each channel's day as a
    // search asked at aAsked told it, and no search counted yet.
    void searched(const QDate &aDay, const QDateTime &aAsked)
    {
        mpCtl->getRecordingInfo(aDay, mpWindow->currentLayout());
        for (int ch : {1, 2, 3})
            toldAt(ch, aDay, aAsked);
        tcClockConnection::asked().clear();
    }
    // The wall's moment is what the test says.
    void holdBar()
    {
        mSaved = mpCtl->host();
        mpCtl->host().statusPlayTime = [this] { return mBar; };
        mpCtl->host().showPlayTime = [this](const QDateTime &adtTime) { mBar = adtTime; };
    }
    // A stream worker of the channel that its tile plays, whose clip end reaches the controller.
    tpRTSPStreamer playingWorker(int anChannel)
    {
        const tpRTSPStreamer worker = RTSPStreamer::create(mpNode->streamRecord(false, anChannel, -1), mpNode, 1, false);
        QObject::disconnect(worker.data(), &RTSPStreamer::sig_playback, nullptr, nullptr);
        connect(worker.data(), &RTSPStreamer::sig_goodbye, mpCtl, &PlayController::slot_nextClip);
        mRig.tileOf(mpNode->name(), anChannel)->swapStreamer(worker);
        return worker;
    }
    // An answer of the recorder dated now on its clock, as its connection reads it.
    void dated()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        mpNode->noteRecorderClock(
            QDateTime::fromMSecsSinceEpoch((now + tcClockConnection::aheadMs()) / 1000 * 1000, Qt::UTC), now);
    }
    QString told(int anChannel) const { return mRig.tileOf(mpNode->name(), anChannel)->messageText(); }

    std::unique_ptr<tcLibcZone> mpClock;
    tcRig mRig;
    MainWindow *mpWindow = nullptr;
    PlayController *mpCtl = nullptr;
    tpNetNode mpNode;
    int mnRecorders = 0;
    QDateTime mBar;
    PlayController::tsHost mSaved;
};

void tst_RecorderClock::initTestCase()
{
    DVConnection::registerFamilyConnection(tnConst::kFamilyMap.value(tnConst::kFamilyTank), [](const tpNetNode &n) {
        return new tcClockConnection(n);
    });
    // The window opens on a site tree that holds a recorder (an empty one asks for the first).
    QVERIFY(mRig.addRecorder(kNode, tnConst::kFamilyTank, cqLoopbackHost(1), {1}));
    mpWindow = mRig.window(tnConst::kConnectNone);
    QVERIFY(mpWindow);
    mpCtl = mRig.controller();
    QVERIFY(mpCtl);
}

void tst_RecorderClock::cleanupTestCase()
{
    mRig.close();
}

void tst_RecorderClock::init()
{
    tcClockConnection::table().clear();
    tcClockConnection::asked().clear();
    tcClockConnection::aheadMs() = 0;
    tcClockConnection::calendar() = false;
    // A recorder of its own for each function: what earlier ones stored is not there.
    mpNode = NetNode::adopt(new DVRecorder(kNode + QString::number(++mnRecorders), cqLoopbackHost(1),
                                           tnConst::kFamilyTank));
    auto *rec = qobject_cast<DVRecorder *>(mpNode.data());
    for (int ch : {1, 2, 3}) {
        rec->channel(ch)->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
        rec->channel(ch)->setEnabled(true);
    }
    rec->mbShowAll = false;
    QVERIFY(mRig.db()->insert(mpNode));
    mpWindow->connections()->addRecorder(mpNode, false);
    mpNode->setTimeInfoKnown(true);
    mpWindow->slot_removeAllVideos();
    mRig.showRecorder(mpNode->name(), 2);
    QVERIFY(QTest::qWaitFor([this] { return LayoutTiles(*mpWindow->currentLayout()).pageNodes().size() == 3; }, 10000));
    holdBar();
}

void tst_RecorderClock::cleanup()
{
    mpCtl->stopPlayback();
    mpCtl->setPlayedNodes({});
    mpCtl->host() = mSaved;
    mpClock.reset();
}

void tst_RecorderClock::clippedListsAfterMidnight()
{
    // Just after the client's midnight, the recorder's clock right: its lists of the day before are
    // clipped to 23:59:59. Asked once more after the midnight, the day is whole: the channel goes
    // on into the new day at its first second, and neither the stream's end nor the bar showing the
    // day asks the day again.
    clockAt(QTime(0, 1, 30));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    for (int ch : {1, 2, 3})
        tcClockConnection::table()[ch].liveFrom = QDateTime(day, QTime(20, 0));
    dated();
    searched(day, QDateTime(day, QTime(23, 59)));
    mpCtl->startPlayback(QDateTime(day, QTime(23, 58, 30)), true);
    QCOMPARE(tcClockConnection::asked(), QStringList());
    const tpRTSPStreamer worker = playingWorker(1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    mBar = QDateTime(day, QTime(23, 58, 59));
    emit worker->sig_goodbye(0, 1);
    QCOMPARE(handed.size(), 1);
    PlayTimes next = handed.last().at(0).value<PlayTimes>();
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.stop), QDateTime(day, QTime(23, 59, 59)));
    QCOMPARE(askedCount(1, day), 1);
    // The day's last second: on into the new day.
    mBar = QDateTime(day, QTime(23, 59, 58));
    emit worker->sig_goodbye(0, 1);
    QCOMPARE(handed.size(), 2);
    next = handed.last().at(0).value<PlayTimes>();
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.start), midnight);
    QCOMPARE(askedCount(1, day), 1);
    QCOMPARE(askedCount(1, midnight.date()), 1);
    // The bar shows the day for a few ticks: each channel's day asked at most once after midnight.
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 20000);
    for (int ch : {1, 2, 3})
        QVERIFY2(askedCount(ch, day) <= 1,
                 qPrintable(QStringLiteral("channel %1: the day asked %2 times").arg(ch).arg(askedCount(ch, day))));
}

void tst_RecorderClock::motionChannelAfterMidnight()
{
    // Channels recorded on motion: the day before's last recording at 23:57:30, the new day's first
    // at 00:00:10. At the end of that last recording, just after the client's midnight, the day is
    // asked once more, found whole, and the channel goes on at the new day's first recording: no
    // wait for the day before, no second of the new day unasked.
    clockAt(QTime(0, 1, 30));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    for (int ch : {1, 2, 3}) {
        tcClockConnection::table()[ch].clips = {{QDateTime(day, QTime(23, 30)), 1650}};
        tcClockConnection::table()[ch].liveFrom = midnight.addSecs(10);
    }
    dated();
    searched(day, QDateTime(day, QTime(23, 59)));
    mpCtl->startPlayback(QDateTime(day, QTime(23, 57)), true);
    const tpRTSPStreamer worker = playingWorker(1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    mBar = QDateTime(day, QTime(23, 57, 29));
    emit worker->sig_goodbye(0, 1);
    QVERIFY2(handed.size() == 1, qPrintable(QStringLiteral("the tile says: ") + told(1)));
    const PlayTimes next = handed.last().at(0).value<PlayTimes>();
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(next.start), midnight.addSecs(10));
    QCOMPARE(askedCount(1, day), 1);
    QCOMPARE(askedCount(1, midnight.date()), 1);
    QVERIFY2(!told(1).startsWith(QStringLiteral("Waiting")), qPrintable(told(1)));
}

void tst_RecorderClock::recorderBehindAcrossMidnight()
{
    // The recorder's clock five minutes behind the client's, its channels recording on. Past the
    // client's midnight the day is not whole yet: the channel plays on what the recorder records.
    // Once the recorder's midnight passed, the day is asked at most once more and the channel goes
    // on into the new day at its first second.
    clockAt(QTime(0, 4, 50));
    tcClockConnection::aheadMs() = -300000;
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    const QDateTime recorderNow = QDateTime::currentDateTime().addSecs(-300);
    QVERIFY2(recorderNow < midnight, qPrintable(recorderNow.toString()));
    for (int ch : {1, 2, 3})
        tcClockConnection::table()[ch].liveFrom = QDateTime(day, QTime(20, 0));
    dated();
    searched(day, QDateTime::currentDateTime().addSecs(-20));
    mpCtl->startPlayback(recorderNow.addSecs(-60), true);
    const tpRTSPStreamer worker = playingWorker(1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    // Each clip handed is played to its end at once (the wall at its end).
    PlayTimes last = mpCtl->getPlayTimes(mpNode->name(), 0, 1);
    QVERIFY(last.stop != 0);
    int afterMidnight = -1;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
        if (QDateTime::fromMSecsSinceEpoch(last.start) >= midnight)
            break;
        mBar = QDateTime::fromMSecsSinceEpoch(last.stop - 1000);
        const int before = handed.size();
        emit worker->sig_goodbye(0, 1);
        QTRY_VERIFY_WITH_TIMEOUT(handed.size() > before, 30000);
        last = handed.last().at(0).value<PlayTimes>();
        if (afterMidnight < 0 && QDateTime::currentDateTime().addSecs(-300) >= midnight)
            afterMidnight = askedCount(1, day);
    }
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(last.start), midnight);
    QVERIFY(afterMidnight >= 0);
    QVERIFY2(askedCount(1, day) - afterMidnight <= 1,
             qPrintable(QStringLiteral("the day asked %1 times after the recorder's midnight")
                            .arg(askedCount(1, day) - afterMidnight)));
}

void tst_RecorderClock::fileEndingAhead()
{
    // At 23:52 channel 1's list holds a file with its planned end 13 minutes ahead; the others record
    // up to the present. Their day is not whole: at the end of what their list knew they wait and
    // the day is asked again; the next day is not asked before it begins.
    clockAt(QTime(23, 52));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date();
    tcClockConnection::table()[1].clips = {{QDateTime(day, QTime(23, 40)), int(QDateTime(day, QTime(23, 40)).secsTo(now.addSecs(780)))}};
    for (int ch : {2, 3})
        tcClockConnection::table()[ch].liveFrom = QDateTime(day, QTime(23, 0));
    dated();
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    QCOMPARE(askedCount(2, day), 1);
    mpCtl->startPlayback(now.addSecs(-30).addMSecs(-now.time().msec()), true);
    const tpRTSPStreamer worker = playingWorker(2);
    mBar = QDateTime::currentDateTime().addSecs(-1);
    emit worker->sig_goodbye(0, 2);
    QVERIFY2(!told(2).startsWith(QStringLiteral("No ")), qPrintable(told(2)));
    QTRY_VERIFY_WITH_TIMEOUT(askedCount(2, day) >= 2, 30000);
    QCOMPARE(askedCount(2, day.addDays(1)), 0);
    QCOMPARE(askedCount(3, day.addDays(1)), 0);
}

void tst_RecorderClock::wallFarFromToday()
{
    // The wall plays a day 18 days back; channel 1 recorded nothing after that day's morning. The
    // calendar lists nothing later: today is not asked while the wall is far from it; played on to
    // near today, it is.
    clockAt(QTime(12, 0));
    tcClockConnection::calendar() = true;
    const QDate today = QDate::currentDate();
    const QDate day = today.addDays(-18);
    tcClockConnection::table()[1].clips = {{QDateTime(day, QTime(9, 0)), 3600}};
    for (int ch : {2, 3})
        tcClockConnection::table()[ch].clips = {{QDateTime(day, QTime(0, 0)), 86400}};
    dated();
    mpCtl->getRecordingInfo(day, mpWindow->currentLayout());
    tcClockConnection::asked().clear();
    mpCtl->startPlayback(QDateTime(day, QTime(9, 59)), true);
    const tpRTSPStreamer worker = playingWorker(1);
    mBar = QDateTime(day, QTime(9, 59, 59));
    emit worker->sig_goodbye(0, 1);
    QCOMPARE(told(1), QStringLiteral("No more clips available"));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 20000);
    QCOMPARE(askedCount(1, today), 0);
    // The wall comes near today.
    mBar = QDateTime(today, QTime(0, 0)).addSecs(-600);
    QTRY_COMPARE_WITH_TIMEOUT(askedCount(1, today), 1, 20000);
}

void tst_RecorderClock::dateDialogOnTheRecordersClock_data()
{
    QTest::addColumn<int>("ahead");      // seconds the recorder's clock runs ahead of the client's
    QTest::addColumn<int>("askedAfter"); // when the day was asked, seconds after the client's midnight
    QTest::addColumn<bool>("searched");
    QTest::newRow("asked after midnight, the clock right") << 0 << 30 << false;
    QTest::newRow("asked after the client's midnight, the recorder five minutes behind") << -300 << 60 << true;
    QTest::newRow("asked after the recorder's midnight, five minutes behind") << -300 << 310 << false;
    QTest::newRow("asked before the client's midnight, the recorder five minutes ahead") << 300 << -240 << false;
    QTest::newRow("asked before midnight on both clocks") << 60 << -240 << true;
}

void tst_RecorderClock::dateDialogOnTheRecordersClock()
{
    // The date dialog's search of the day before, a few minutes after the client's midnight: the day
    // is asked again unless its list was asked after it ended on the recorder's clock.
    QFETCH(int, ahead);
    QFETCH(int, askedAfter);
    QFETCH(bool, searched);
    clockAt(QTime(0, 6, 30));
    tcClockConnection::aheadMs() = qint64(ahead) * 1000;
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    for (int ch : {1, 2, 3}) {
        tcClockConnection::table()[ch].liveFrom = QDateTime(day, QTime(20, 0));
        toldAt(ch, day, midnight.addSecs(askedAfter));
    }
    dated();
    QCOMPARE(mpCtl->getRecordingInfo(day, mpWindow->currentLayout()), !searched);
    QCOMPARE(askedCount(1, day), searched ? 1 : 0);
}

QTEST_MAIN(tst_RecorderClock)
#include "tst_recorderclock.moc"
