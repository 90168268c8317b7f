// The playback controller judging a recorder's lists on the recorder's own clock, as the
// recorder dates its answers: around the client's midnight (lists clipped to 23:59:59 as
// recorders answer a day's search, a motion channel's last recording at 23:57:30, a recorder
// five minutes behind, recordings behind a right Date), a recorder whose Dates are too far off to
// be its clock, a file listed with its planned end ahead, a wall far from today, the bar's and the
// date dialog's searches. A scripted connection answers at once, dating each answer on the
// recorder's clock; the client's clock is a zone made for the function. Against the tank peer
// behind lighttpd's Digest (its lists clipped to the asked day): a recorder dating its answers
// hours off its recordings, one whose recordings run five minutes behind a Date on the right
// clock, one 16 or 25 minutes behind the client, and a camera that stopped at 23:00.
#include "playrig.h"

#include "connections.h"
#include "dvconnection.h"
#include "faketankserver.h"
#include "libczone.h"
#include "loopbackpeers.h"
#include "peerskip.h"
#include "rtspstreamer.h"
#include "tankconnection.h"
#include "wallbar.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>

#include <memory>

using namespace tnPlayRig;

namespace {

const QString kNode = QStringLiteral("CLOCK");
// Recorders of this name prefix talk to the tank peer.
const QString kPeerNode = QStringLiteral("PEER");

// Warnings that a recorder's Date was ignored, while a row runs.
QStringList gIgnoredDates;
QtMessageHandler gPreviousHandler = nullptr;
void keepIgnoredDates(QtMsgType aeType, const QMessageLogContext &aContext, const QString &astrMsg)
{
    if (astrMsg.contains(QStringLiteral("noteRecorderClock")))
        gIgnoredDates << astrMsg;
    else if (gPreviousHandler)
        gPreviousHandler(aeType, aContext, astrMsg);
}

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
    // How far its recordings run behind its clock (a front end that writes them late).
    static qint64 &lagMs()
    {
        static qint64 ms = 0;
        return ms;
    }
    // "channel yyyy-MM-dd" per search, and when each was asked.
    static QStringList &asked()
    {
        static QStringList l;
        return l;
    }
    static QHash<QString, QList<qint64>> &askedAt()
    {
        static QHash<QString, QList<qint64>> h;
        return h;
    }
    static void forget()
    {
        asked().clear();
        askedAt().clear();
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
        const QDateTime present = QDateTime::fromMSecsSinceEpoch(alNowMs + aheadMs() - lagMs());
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
        askedAt()[dayKey(ch, day)] << now;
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
    void motionChannelAfterMidnight_data();
    void motionChannelAfterMidnight();
    void recorderBehindAcrossMidnight();
    void datesIgnoredNearLive();
    void fileEndingAhead();
    void wallFarFromToday();
    void barOnTheRecordersClock();
    void dateDialogOnTheRecordersClock_data();
    void dateDialogOnTheRecordersClock();
    void dateOffItsRecordingsAcrossMidnight_data();
    void dateOffItsRecordingsAcrossMidnight();
    void recordingsBehindARightDateNearLive_data();
    void recordingsBehindARightDateNearLive();
    void recordingsBehindARightDateReplayed();
    void recorderFarBehindAcrossMidnight_data();
    void recorderFarBehindAcrossMidnight();
    void cameraStoppedAt2300();

private:
    // The client's clock shows about aTime from now on (until the next call or the function's end);
    // its offset east of UTC.
    int clockAt(const QTime &aTime)
    {
        const tsMadeZone zone = zoneShowing(aTime);
        mpClock.reset(new tcLibcZone(zone.text));
        return zone.offset;
    }
    tpVideoNode channel(int anChannel) const { return gpSettingsDb->findChannel(mpNode, -1, anChannel); }
    int askedCount(int anChannel, const QDate &aDay) const
    {
        return tcClockConnection::asked().count(tcClockConnection::dayKey(anChannel, aDay));
    }
    // A channel's day as a search asked at aAsked (the client's clock) told it.
    void toldAt(int anChannel, const QDate &aDay, const QDateTime &aAsked)
    {
        storeDay(anChannel, aDay, tcClockConnection::listOf(anChannel, aDay, aAsked.toMSecsSinceEpoch()), aAsked);
    }
    // A channel's day stored as a search asked at aAsked told it with alList.
    void storeDay(int anChannel, const QDate &aDay, const QList<RecordingSegmentRecord> &alList, const QDateTime &aAsked)
    {
        const int key = channelKey(0, anChannel);
        mpNode->addRecordingDays(alList.isEmpty() ? 0 : 1 << (aDay.day() - 1), monthKey(aDay), key);
        mpNode->setRecordings(alList, QByteArray(6000, 1), monthKey(aDay), aDay.day(), key);
        RecordingSearch search;
        search.channel = channel(anChannel);
        search.date = aDay;
        search.askedMs = aAsked.toMSecsSinceEpoch();
        mpNode->noteDaySearch(search);
    }
    // The layout searched for a day (which the controller plays), then each channel's day as a
    // search asked at aAsked told it, and no search counted yet.
    void searched(const QDate &aDay, const QDateTime &aAsked)
    {
        mpCtl->getRecordingInfo(aDay, mpWindow->currentLayout());
        for (int ch : {1, 2, 3})
            toldAt(ch, aDay, aAsked);
        tcClockConnection::forget();
    }
    // The wall's moment is what the test says.
    void holdBar()
    {
        mBar.hold(mpCtl);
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
    // The tank peer records channels 1 to 3 in files of five minutes from 22:00 the day before on,
    // on its clock anRecordingsAhead seconds off the client's (its zone the client's, anOffset east
    // of UTC), and dates its answers anDateAhead seconds off that clock; its lists are clipped to the
    // asked day. A recorder of its own talking to it (its time zone unread) is on the wall.
    bool usePeer(int anOffset, int anRecordingsAhead, int anDateAhead);
    // Plays the peer's day before from adtFrom near live on into the new day: empty, or what went
    // wrong. apSaid: what channel 1's tile said meanwhile.
    QString playPeerAcrossMidnight(const QDateTime &adtFrom, QStringList *apSaid = nullptr);
    // Day searches of a channel's client day as the peer got them, with their arrival times.
    QList<double> peerAsked(int anChannel, const QDate &aDay) const;
    // Plays channel 1's clips to their ends at once from arLast (the clip handed) until one begins at
    // or after adtUntil: each must go on where the one before ended. Empty, or what went wrong.
    // apSaid: what its tile said meanwhile.
    QString playOnUntil(PlayTimes &arLast, const QDateTime &adtUntil, int aiTimeoutMs, QStringList *apSaid = nullptr);
    // The gaps between a day's searches the peer got, in seconds; where one is shorter than
    // adMinSecs, that gap as text.
    static QString tooClose(const QList<double> &alAsked, double adMinSecs);

    std::unique_ptr<tcLibcZone> mpClock;
    tcRig mRig;
    MainWindow *mpWindow = nullptr;
    PlayController *mpCtl = nullptr;
    tpNetNode mpNode;
    int mnRecorders = 0;
    tcWallBar mBar;
    tcFakeTankServer mTank;
    bool mbPeer = false;
    QString mstrNoPeer;
};

void tst_RecorderClock::initTestCase()
{
    DVConnection::registerFamilyConnection(tnConst::kFamilyMap.value(tnConst::kFamilyTank),
                                           [](const tpNetNode &n) -> DVConnection * {
                                               if (n->name().startsWith(kPeerNode))
                                                   return new TankConnection(n);
                                               return new tcClockConnection(n);
                                           });
    mstrNoPeer = tcFakeTankServer::missing(tcFakeTankServer::eDigest);
    if (mstrNoPeer.isEmpty()) {
        QVERIFY(mTank.start(tcFakeTankServer::eDigest));
        mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(3));
        // Streams go nowhere: the rows hand clips to a worker that does not play.
        mTank.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(cqFreeLoopbackPort(), 6036));
        mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Lobby", "Yard"}));
        mbPeer = true;
    } else {
        mstrNoPeer += QStringLiteral(" is missing");
    }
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
    mTank.stop();
}

void tst_RecorderClock::init()
{
    tcClockConnection::table().clear();
    tcClockConnection::forget();
    tcClockConnection::aheadMs() = 0;
    tcClockConnection::lagMs() = 0;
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
    mBar.release();
    mpClock.reset();
    if (gPreviousHandler) {
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
    }
}

bool tst_RecorderClock::usePeer(int anOffset, int anRecordingsAhead, int anDateAhead)
{
    const QJsonArray since{QDateTime(QDate::currentDate().addDays(-1), QTime(22, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           QStringLiteral("schedule")};
    mTank.setConfigValue("time_zone", zoneText(anOffset));
    mTank.setConfigValue("daylight", false);
    mTank.setConfigValue("wall_offset", anOffset + anRecordingsAhead);
    mTank.setConfigValue("date_ahead", anDateAhead);
    mTank.setConfigValue("file_seconds", 300);
    mTank.setConfigValue("clip_to_window", true);
    mTank.setConfigValue("recordings", QJsonObject());
    mTank.setConfigValue("recording_since", QJsonObject{{"1", since}, {"2", since}, {"3", since}});
    mTank.clearLogs();
    const tpNetNode node = NetNode::createRecorder(kPeerNode + QString::number(++mnRecorders),
                                                   loopbackHost(mTank.port(), 1), tnConst::kFamilyTank);
    auto *rec = qobject_cast<DVRecorder *>(node.data());
    if (!rec)
        return false;
    for (int ch : {1, 2, 3}) {
        rec->channel(ch)->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
        rec->channel(ch)->setEnabled(true);
    }
    rec->mbShowAll = false;
    if (!mRig.db()->insert(node))
        return false;
    mpWindow->connections()->addRecorder(node, false);
    mpWindow->slot_removeAllVideos();
    mpNode = node;
    mRig.showRecorder(node->name(), 2);
    gIgnoredDates.clear();
    gPreviousHandler = qInstallMessageHandler(keepIgnoredDates);
    return QTest::qWaitFor([this] { return LayoutTiles(*mpWindow->currentLayout()).pageNodes().size() == 3; }, 10000);
}

QList<double> tst_RecorderClock::peerAsked(int anChannel, const QDate &aDay) const
{
    // The recorder keeps the client's zone: its day begins at the client's midnight.
    const QByteArray from = "[CDATA[" + QDateTime(aDay, QTime(0, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    QList<double> at;
    for (const tsTankRequest &r : mTank.requests())
        if (r.path == QStringLiteral("SearchByTime/%1").arg(anChannel) && r.body.contains(from))
            at << r.time;
    return at;
}

QString tst_RecorderClock::playOnUntil(PlayTimes &arLast, const QDateTime &adtUntil, int aiTimeoutMs,
                                       QStringList *apSaid)
{
    const tpRTSPStreamer worker = playingWorker(1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    // Where a clip handed plays from: its moment, or its start when that lies after it.
    const auto playsFrom = [](const PlayTimes &t) { return qMax(t.base, t.start); };
    const auto span = [&](const PlayTimes &t) {
        return QDateTime::fromMSecsSinceEpoch(playsFrom(t)).toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('-') +
               QDateTime::fromMSecsSinceEpoch(t.stop).toString(QStringLiteral("HH:mm:ss"));
    };
    QStringList spans{span(arLast)};
    QElapsedTimer waited;
    waited.start();
    while (QDateTime::fromMSecsSinceEpoch(arLast.start) < adtUntil) {
        mBar = QDateTime::fromMSecsSinceEpoch(arLast.stop - 1000);
        const int before = handed.size();
        emit worker->sig_goodbye(0, 1);
        const bool next = QTest::qWaitFor(
            [&] {
                if (apSaid && !told(1).isEmpty() && !apSaid->contains(told(1)))
                    *apSaid << told(1);
                return handed.size() > before || told(1).startsWith(QStringLiteral("No "));
            },
            qMax(1, aiTimeoutMs - int(waited.elapsed())));
        const QString where = QStringLiteral(" (handed %1; the tile says \"%2\")").arg(spans.join(' '), told(1));
        if (told(1).startsWith(QStringLiteral("No ")))
            return QStringLiteral("the channel ran out") + where;
        if (!next)
            return QStringLiteral("nothing handed after %1").arg(span(arLast)) + where;
        const PlayTimes t = handed.last().at(0).value<PlayTimes>();
        spans << span(t);
        if (playsFrom(t) > arLast.stop + 1000)
            return QStringLiteral("skipped to %1").arg(span(t)) + where;
        arLast = t;
    }
    return QString();
}

QString tst_RecorderClock::tooClose(const QList<double> &alAsked, double adMinSecs)
{
    for (int i = 1; i < alAsked.size(); ++i)
        if (alAsked.at(i) - alAsked.at(i - 1) < adMinSecs)
            return QStringLiteral("asked again %1 s after the search before").arg(alAsked.at(i) - alAsked.at(i - 1));
    return QString();
}

QString tst_RecorderClock::playPeerAcrossMidnight(const QDateTime &adtFrom, QStringList *apSaid)
{
    const QDate day = adtFrom.date();
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    QSignalSpy searched(mpCtl, &PlayController::sig_searchComplete);
    if (!mpCtl->getRecordingInfo(day, mpWindow->currentLayout()) &&
        !QTest::qWaitFor([&] { return searched.size() >= 1; }, 30000))
        return QStringLiteral("the date dialog's search never ended");
    mpCtl->startPlayback(adtFrom, true);
    PlayTimes last = mpCtl->getPlayTimes(mpNode->name(), 0, 1);
    if (last.stop == 0 || last.base != adtFrom.toMSecsSinceEpoch())
        return QStringLiteral("nothing played from %1: %2").arg(adtFrom.toString(Qt::ISODate), told(1));
    const QString wrong = playOnUntil(last, midnight, 240000, apSaid);
    if (!wrong.isEmpty())
        return wrong;
    if (QDateTime::fromMSecsSinceEpoch(last.start) != midnight)
        return QStringLiteral("the new day began at %1").arg(QDateTime::fromMSecsSinceEpoch(last.start).toString());
    return QString();
}

void tst_RecorderClock::clippedListsAfterMidnight()
{
    // Just after the client's midnight, the recorder's clock right: its lists of the day before are
    // clipped to 23:59:59. Asked again after the midnight, its recordings reach the day's end: the
    // day is whole, the channel goes on into the new day at its first second, and neither the
    // stream's end nor the bar showing the day asks the day again.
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

void tst_RecorderClock::motionChannelAfterMidnight_data()
{
    QTest::addColumn<QTime>("clock"); // the client's clock
    QTest::addColumn<bool>("goesOn"); // on to the new day's first recording at once
    QTest::newRow("just after midnight: the channel waits") << QTime(0, 1, 30) << false;
    QTest::newRow("half an hour after midnight: the day whole") << QTime(0, 31) << true;
}

void tst_RecorderClock::motionChannelAfterMidnight()
{
    // Channels recorded on motion: the day before's last recording at 23:57:30, the new day's first
    // at 00:00:10; the day was asked at 23:59. At the end of that last recording the day, over since,
    // is asked again. Just after midnight its list, ending before the day's end, may lack the
    // recorder's last minutes (recordings behind its Date): the channel waits in play and says so,
    // and the new day is not asked. Half an hour after midnight no recorder still records the day: it
    // is whole and the channel goes on at the new day's first recording. The bar asks no more.
    QFETCH(QTime, clock);
    QFETCH(bool, goesOn);
    clockAt(clock);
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
    QCOMPARE(askedCount(1, day), 1);
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    if (goesOn) {
        QVERIFY2(handed.size() == 1, qPrintable(QStringLiteral("the tile says: ") + told(1)));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(handed.last().at(0).value<PlayTimes>().start), midnight.addSecs(10));
        QCOMPARE(askedCount(1, midnight.date()), 1);
    } else {
        QVERIFY(handed.isEmpty());
        QCOMPARE(told(1), QStringLiteral("Waiting for recordings after ") +
                              QDateTime(day, QTime(23, 57, 30)).toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
        QCOMPARE(askedCount(1, midnight.date()), 0);
    }
    mBar = midnight.addSecs(-60);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 20000);
    QCOMPARE(askedCount(1, day), 1);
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

void tst_RecorderClock::datesIgnoredNearLive()
{
    // The recorder dates its answers 16 minutes behind the client's clock: not its clock (logged
    // once), so its lists know what they hold, no more. Near live, at the end of what channel 1's
    // list holds, it waits in play for the recorder's next recordings (not a camera that stopped),
    // is asked again soon and plays on.
    clockAt(QTime(12, 0));
    tcClockConnection::aheadMs() = -960000;
    gIgnoredDates.clear();
    gPreviousHandler = qInstallMessageHandler(keepIgnoredDates);
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    for (int ch : {1, 2, 3})
        tcClockConnection::table()[ch].liveFrom = now.addSecs(-3600);
    dated();
    QVERIFY(!mpNode->clockKnown());
    searched(now.date(), now);
    const QDateTime upTo = now.addSecs(-960);
    mpCtl->startPlayback(upTo.addSecs(-20), true);
    const tpRTSPStreamer worker = playingWorker(1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    mBar = upTo.addSecs(-1);
    emit worker->sig_goodbye(0, 1);
    QVERIFY(handed.isEmpty());
    QCOMPARE(told(1),
             QStringLiteral("Waiting for recordings after ") + upTo.toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(!handed.isEmpty(), 30000);
    const PlayTimes next = handed.last().at(0).value<PlayTimes>();
    QVERIFY(next.stop > upTo.toMSecsSinceEpoch() + 1000);
    QCOMPARE(askedCount(1, now.date()), 1);
    QVERIFY2(gIgnoredDates.size() == 1, qPrintable(gIgnoredDates.join(QStringLiteral(" | "))));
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
    tcClockConnection::forget();
    mpCtl->startPlayback(QDateTime(day, QTime(9, 59)), true);
    const tpRTSPStreamer worker = playingWorker(1);
    mBar = QDateTime(day, QTime(9, 59, 59));
    emit worker->sig_goodbye(0, 1);
    // Today, which it may still record, lies ahead: it waits.
    QCOMPARE(told(1), QStringLiteral("Waiting for recordings after ") +
                          QDateTime(day, QTime(10, 0)).toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 20000);
    QCOMPARE(askedCount(1, today), 0);
    // The wall comes near today.
    mBar = QDateTime(today, QTime(0, 0)).addSecs(-600);
    QTRY_COMPARE_WITH_TIMEOUT(askedCount(1, today), 1, 20000);
}

void tst_RecorderClock::barOnTheRecordersClock()
{
    // A few minutes after the client's midnight the recorder's clock, eight seconds before its own
    // midnight, runs behind the client's; the day before was asked ten seconds before the client's
    // midnight. The bar shows that day: it is asked again once the day ended on the recorder's
    // clock, not before, and then no more (whole). Its Date names whole seconds: near its midnight
    // the day may be asked once more.
    clockAt(QTime(0, 3));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    const qint64 ahead = QDateTime::currentDateTime().msecsTo(midnight) - 8000;
    tcClockConnection::aheadMs() = ahead;
    for (int ch : {1, 2, 3})
        tcClockConnection::table()[ch].liveFrom = QDateTime(day, QTime(20, 0));
    dated();
    searched(day, midnight.addSecs(-10));
    mpCtl->startPlayback(QDateTime(day, QTime(23, 50)), true);
    QTRY_VERIFY_WITH_TIMEOUT(askedCount(1, day) >= 1 && askedCount(2, day) >= 1 && askedCount(3, day) >= 1, 30000);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 20000);
    QStringList asked = tcClockConnection::asked();
    ticks.clear();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 20000);
    QCOMPARE(tcClockConnection::asked(), asked);
    for (int ch : {1, 2, 3}) {
        QVERIFY(askedCount(ch, day) <= 2);
        for (qint64 at : tcClockConnection::askedAt().value(tcClockConnection::dayKey(ch, day)))
            QVERIFY2(at + ahead >= midnight.toMSecsSinceEpoch() - 1000,
                     qPrintable(QStringLiteral("channel %1 asked at %2 on the recorder's clock")
                                    .arg(ch)
                                    .arg(QDateTime::fromMSecsSinceEpoch(at + ahead).toString(Qt::ISODateWithMs))));
    }
}

void tst_RecorderClock::dateDialogOnTheRecordersClock_data()
{
    QTest::addColumn<int>("ahead");      // seconds the recorder's clock runs ahead of the client's
    QTest::addColumn<int>("lag");        // seconds its recordings run behind its clock
    QTest::addColumn<int>("askedAfter"); // when the day was asked, seconds after the client's midnight
    QTest::addColumn<bool>("searched");
    QTest::newRow("asked after midnight, the clock right") << 0 << 0 << 30 << false;
    QTest::newRow("asked after the client's midnight, the recorder five minutes behind") << -300 << 0 << 60 << true;
    QTest::newRow("asked after the recorder's midnight, five minutes behind") << -300 << 0 << 310 << false;
    // Whole only once ended on both clocks.
    QTest::newRow("asked before the client's midnight, the recorder five minutes ahead") << 300 << 0 << -240 << true;
    QTest::newRow("asked before midnight on both clocks") << 60 << 0 << -240 << true;
    // Recordings five minutes behind a right Date: asked after midnight, short of the day's end. It may
    // still grow: asked again once its question is five minutes old.
    QTest::newRow("short of its end, asked at 00:00:04") << 0 << 300 << 4 << true;
    QTest::newRow("short of its end, asked at 00:02") << 0 << 300 << 120 << false;
}

void tst_RecorderClock::dateDialogOnTheRecordersClock()
{
    // The date dialog's search of the day before, a few minutes after the client's midnight: the day
    // is asked again unless its list was asked after it ended on both clocks and is whole, or may
    // still grow but was asked within five minutes.
    QFETCH(int, ahead);
    QFETCH(int, lag);
    QFETCH(int, askedAfter);
    QFETCH(bool, searched);
    clockAt(QTime(0, 6, 30));
    tcClockConnection::aheadMs() = qint64(ahead) * 1000;
    tcClockConnection::lagMs() = qint64(lag) * 1000;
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

void tst_RecorderClock::dateOffItsRecordingsAcrossMidnight_data()
{
    QTest::addColumn<int>("dateAhead"); // seconds the peer's Date runs ahead of its recordings' clock
    QTest::newRow("Date an hour ahead") << 3600;
    QTest::newRow("Date two hours ahead") << 7200;
    QTest::newRow("Date five hours behind") << -18000;
}

void tst_RecorderClock::dateOffItsRecordingsAcrossMidnight()
{
    // The tank peer records up to the present on the client's clock and dates its answers hours off
    // it (a front end on a clock of its own, firmware writing local time as GMT). Played near live
    // across the client's midnight: the Date is not taken (logged once), each clip goes on where the
    // one before ended into the new day's first second, with no "No more clips available" and no
    // wait for the Date's midnight; the new day is asked only once it began.
    if (!mbPeer)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, dateAhead);
    const int offset = clockAt(QTime(23, 59, 40));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date();
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    QVERIFY2(now.secsTo(midnight) >= 20, qPrintable(now.toString()));
    QVERIFY(usePeer(offset, 0, dateAhead));
    QSignalSpy searched(mpCtl, &PlayController::sig_searchComplete);
    if (!mpCtl->getRecordingInfo(day, mpWindow->currentLayout()))
        QTRY_VERIFY_WITH_TIMEOUT(searched.size() >= 1, 30000);
    QCOMPARE(mpNode->clockAheadMs(QDateTime::currentMSecsSinceEpoch()), qint64(0));
    const QDateTime from = now.addSecs(-15).addMSecs(-now.time().msec());
    mpCtl->startPlayback(from, true);
    PlayTimes last = mpCtl->getPlayTimes(mpNode->name(), 0, 1);
    QVERIFY2(last.stop != 0 && last.base == from.toMSecsSinceEpoch(), qPrintable(told(1)));
    const QString wrong = playOnUntil(last, midnight, 150000);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(last.start), midnight);
    const QList<double> newDay = peerAsked(1, midnight.date());
    QVERIFY(!newDay.isEmpty());
    for (double t : newDay)
        QVERIFY2(t >= midnight.toMSecsSinceEpoch() / 1000.0 - 1, "the new day asked before it began");
    QCOMPARE(mpNode->clockAheadMs(QDateTime::currentMSecsSinceEpoch()), qint64(0));
    QVERIFY2(gIgnoredDates.size() == 1, qPrintable(gIgnoredDates.join(QStringLiteral(" | "))));
    QVERIFY2(gIgnoredDates.first().contains(mpNode->name()), qPrintable(gIgnoredDates.first()));
}

void tst_RecorderClock::recordingsBehindARightDateNearLive_data()
{
    QTest::addColumn<int>("behind"); // seconds the wall starts behind what the peer has recorded
    QTest::newRow("90 s behind") << 90;
    QTest::newRow("8 minutes behind") << 480;
}

void tst_RecorderClock::recordingsBehindARightDateNearLive()
{
    // The tank peer's recordings run five minutes behind the client's clock while it dates its
    // answers on the client's clock (a front end dating them on its own). A few minutes after the
    // client's midnight it has recorded the day before up to a minute or less before its end: the
    // date dialog's lists stop there. Played near live, nothing of the evening is skipped: at the
    // end of what a list holds the channel waits (and says so), the day is asked again at most once
    // a minute while it can still grow, and once its recordings reach the day's end the channel goes
    // on at the new day's first second. Whole then, the day is asked no more.
    if (!mbPeer)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, behind);
    const int offset = clockAt(QTime(0, 4, 59));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    QVERIFY(usePeer(offset, -300, 300));
    mpNode->keepClientZone();
    QDateTime recorded = QDateTime::currentDateTime().addSecs(-300);
    recorded = recorded.addMSecs(-recorded.time().msec());
    QVERIFY2(recorded < midnight, qPrintable(recorded.toString()));
    QStringList said;
    const QString wrong = playPeerAcrossMidnight(recorded.addSecs(-behind), &said);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(said.filter(QStringLiteral("Waiting for recordings after ")).size() >= 1, qPrintable(said.join(" | ")));
    const QList<double> asked = peerAsked(1, day);
    QVERIFY2(asked.size() >= 2, qPrintable(QString::number(asked.size())));
    const QString close = tooClose(asked, 45);
    QVERIFY2(close.isEmpty(), qPrintable(close));
    mBar = midnight.addSecs(-60);
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 20000);
    QCOMPARE(peerAsked(1, day).size(), asked.size());
    QVERIFY2(gIgnoredDates.isEmpty(), qPrintable(gIgnoredDates.join(QStringLiteral(" | "))));
}

void tst_RecorderClock::recordingsBehindARightDateReplayed()
{
    // The same peer eight minutes after the client's midnight. The day before's lists were asked at
    // 00:01:10, when it had recorded up to 23:56:10. Replayed from the date dialog: the lists, short
    // of the day's end and six minutes old, may still grow and are asked again; whole now, the
    // evening plays to the new day's first second with no more questions, and neither a second
    // replay nor the bar asks the day again.
    if (!mbPeer)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(0, 8));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    QVERIFY2(QDateTime::currentDateTime() >= midnight.addSecs(420), "too near midnight");
    QVERIFY(usePeer(offset, -300, 300));
    mpNode->keepClientZone();
    const QDateTime asked = midnight.addSecs(70);
    for (int ch : {1, 2, 3}) {
        QList<RecordingSegmentRecord> list;
        for (QDateTime t(day, QTime(22, 0)); t < asked.addSecs(-300); t = t.addSecs(300)) {
            RecordingSegmentRecord r;
            r.start = t;
            r.len = int(qMin<qint64>(300, t.secsTo(asked.addSecs(-300))));
            list << r;
        }
        storeDay(ch, day, list, asked);
    }
    QString wrong = playPeerAcrossMidnight(QDateTime(day, QTime(23, 54, 30)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    for (int ch : {1, 2, 3})
        QCOMPARE(peerAsked(ch, day).size(), 1);
    mpCtl->stopPlayback();
    wrong = playPeerAcrossMidnight(QDateTime(day, QTime(23, 57)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    mBar = QDateTime(day, QTime(23, 57));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 20000);
    for (int ch : {1, 2, 3})
        QCOMPARE(peerAsked(ch, day).size(), 1);
    QVERIFY2(gIgnoredDates.isEmpty(), qPrintable(gIgnoredDates.join(QStringLiteral(" | "))));
}

void tst_RecorderClock::recorderFarBehindAcrossMidnight_data()
{
    QTest::addColumn<int>("behind"); // whole minutes the peer runs behind the client's clock
    QTest::newRow("16 minutes behind") << 16;
    QTest::newRow("25 minutes behind") << 25;
}

void tst_RecorderClock::recorderFarBehindAcrossMidnight()
{
    // The tank peer's clock, its recordings and its Date, runs 16 or 25 minutes behind the client's:
    // the Date is not taken (logged once) and its clock is not known. After the client's midnight it
    // has recorded the day before up to 23:59:40: that list is not the whole day. Played near live,
    // the day's last seconds play once recorded, then the new day's first second: nothing skipped.
    if (!mbPeer)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, behind);
    const int offset = clockAt(QTime(0, behind, 20));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    // Behind by the minutes asked, give or take the seconds the zone left: its present 23:59:40.
    const int lag = int(midnight.addSecs(-20).secsTo(QDateTime::currentDateTime()));
    QVERIFY2(lag > 15 * 60 && lag < 30 * 60, qPrintable(QString::number(lag)));
    QVERIFY(usePeer(offset, -lag, 0));
    mpNode->keepClientZone();
    QStringList said;
    const QString wrong = playPeerAcrossMidnight(midnight.addSecs(-80), &said);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(!mpNode->clockKnown());
    QCOMPARE(mpNode->clockAheadMs(QDateTime::currentMSecsSinceEpoch()), qint64(0));
    QVERIFY2(gIgnoredDates.size() == 1, qPrintable(gIgnoredDates.join(QStringLiteral(" | "))));
    const QString close = tooClose(peerAsked(1, day), 45);
    QVERIFY2(close.isEmpty(), qPrintable(close));
}

void tst_RecorderClock::cameraStoppedAt2300()
{
    // Channel 1 of the tank peer stopped recording at 23:00 the day before; channels 2 and 3 record
    // on. Its day's list was asked at 23:59:30, before the day ended; half a minute before the bound
    // of half an hour after the client's midnight the wall plays it from 22:59. At its last
    // recording's end the day, over since, is asked again at once and the channel waits in play. Its
    // list may still grow: asked again at most once a minute until asked after the bound, then whole:
    // the channel waits on today (far from the wall) and the day is asked no more.
    if (!mbPeer)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(0, 29, 50));
    const QDate day = QDate::currentDate().addDays(-1);
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    const QDateTime bound = midnight.addSecs(1800);
    QVERIFY(usePeer(offset, 0, 0));
    mpNode->keepClientZone();
    const QJsonArray since{QDateTime(day, QTime(22, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           QStringLiteral("schedule")};
    mTank.setConfigValue("recording_since", QJsonObject{{"2", since}, {"3", since}});
    QJsonArray files;
    QList<RecordingSegmentRecord> list;
    for (QDateTime t(day, QTime(22, 0)); t < QDateTime(day, QTime(23, 0)); t = t.addSecs(300)) {
        files << QJsonArray{t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), 300, QStringLiteral("schedule")};
        RecordingSegmentRecord r;
        r.start = t;
        r.len = 300;
        list << r;
    }
    mTank.setConfigValue("recordings", QJsonObject{{"1", files}});
    QSignalSpy searched(mpCtl, &PlayController::sig_searchComplete);
    if (!mpCtl->getRecordingInfo(day, mpWindow->currentLayout()))
        QTRY_VERIFY_WITH_TIMEOUT(searched.size() >= 1, 30000);
    storeDay(1, day, list, QDateTime(day, QTime(23, 59, 30)));
    mTank.clearLogs();
    mBar = QDateTime(day, QTime(22, 59));
    mpCtl->startPlayback(mBar, true);
    QVERIFY(mpCtl->getPlayTimes(mpNode->name(), 0, 1).stop != 0);
    const tpRTSPStreamer worker = playingWorker(1);
    QSignalSpy handed(worker.data(), &RTSPStreamer::sig_playback);
    mBar = QDateTime(day, QTime(22, 59, 59));
    emit worker->sig_goodbye(0, 1);
    QCOMPARE(mpCtl->playedNodeCount(), 3);
    const QString waits = QStringLiteral("Waiting for recordings after ") +
                          QDateTime(day, QTime(23, 0)).toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
    QTRY_COMPARE_WITH_TIMEOUT(told(1), waits, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(mpCtl->playedNodeCount() == 2, 150000);
    QVERIFY(handed.isEmpty());
    QCOMPARE(told(1), waits);
    const QList<double> asked = peerAsked(1, day);
    QVERIFY2(asked.size() >= 2, qPrintable(QString::number(asked.size())));
    const QString close = tooClose(asked, 45);
    QVERIFY2(close.isEmpty(), qPrintable(close));
    for (int i = 0; i < asked.size(); ++i)
        QVERIFY2((asked.at(i) * 1000 >= bound.toMSecsSinceEpoch()) == (i == asked.size() - 1),
                 qPrintable(QStringLiteral("search %1 of %2 at %3")
                                .arg(i + 1)
                                .arg(asked.size())
                                .arg(QDateTime::fromMSecsSinceEpoch(qint64(asked.at(i) * 1000)).toString())));
    QSignalSpy ticks(mpCtl, &PlayController::sig_playTimer);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 6, 20000);
    QCOMPARE(peerAsked(1, day).size(), asked.size());
    QCOMPARE(peerAsked(1, midnight.date()).size(), 0);
}

QTEST_MAIN(tst_RecorderClock)
#include "tst_recorderclock.moc"
