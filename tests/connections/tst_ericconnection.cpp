// Eric-family connection against the fake eric recorder: sessions opened one
// after another, names and states, the start-up time-out, the manager's
// recorder test; search replies and PTZ codes.
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "ericconnection.h"
#include "ericrecords.h"
#include "ericrecorder.h"
#include "fakeericrecorder.h"
#include "fakenodeenv.h"
#include "libczone.h"
#include "loopbackpeers.h"
#include "peerprocess.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {
const QByteArray kKey = QByteArray::fromHex("5b2e8c71d4a3f09612e7bc4d58a1f3");

tpDVRecorder makeRecorder(quint16 anPort)
{
    tsHostInfo h = cqLoopbackHost(anPort);
    h.portId = -1;
    return qSharedPointerCast<DVRecorder>(NetNode::createNode(eNodeDVRecorder, h, QStringLiteral("E1"), "eric"));
}

// The channel a fake recorder's one session asked for (-1 when none).
int sessionChannel(const tcFakeEricRecorder &aRec)
{
    const QRegularExpression re(QStringLiteral("Channel=(\\d+)"));
    for (const tsFakeEricRequest &r : aRec.requests()) {
        const auto m = re.match(r.mstrUrl);
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return -1;
}

// n fake recorders of the given channels behind the relay, one per session; false when one cannot listen.
bool addRecorders(QList<QSharedPointer<tcFakeEricRecorder>> &alRecs, tcTcpRelay &aRelay, int anCount, int anChannels)
{
    for (int i = 0; i < anCount; ++i) {
        auto rec = QSharedPointer<tcFakeEricRecorder>::create(kKey);
        rec->mnChannels = anChannels;
        if (!rec->listen())
            return false;
        aRelay.backends << rec->port();
        alRecs << rec;
    }
    return true;
}

} // namespace

// The backup requests (pending flag in byte 12), counted by the channel of their session.
QMap<int, int> backupRequests(const QList<QSharedPointer<tcFakeEricRecorder>> &alRecorders)
{
    QMap<int, int> m;
    for (const auto &rec : alRecorders)
        for (const tsFakeEricRequest &r : rec->requests())
            if (r.mnCode == 0x27 && r.mabPayload.size() > 12)
                m[sessionChannel(*rec)] += 1;
    return m;
}

// Stands in for a session the connection made again after a reconnect.
class tcOtherSession : public QObject
{
    Q_OBJECT
signals:
    void sig_exportReadyEric(int ch);
};

class tst_EricConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startup_data();
    void startup();
    void startupTimeout();
    void sessionMadeAgainStaysConnected();
    void searchDeadlineOnceConnected();
    void recorderTest();
    void tilesUseTheSessions();
    void searchReplies_data();
    void searchReplies();
    void changedDaySlots_data();
    void changedDaySlots();
    void ptz();
    void backupsOutliveStartupTimeout();
    void readyFromAnotherSessionIsIgnored();
    void laterChannelOpensAtItsTurn_data();
    void laterChannelOpensAtItsTurn();
};

void tst_EricConnection::initTestCase()
{
    registerConnectionNodeTypes();
    tnEric::setScrambleKey(kKey);
}

void tst_EricConnection::startup_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("4 channels") << 4;
    QTest::newRow("1 channel") << 1;
}

// Sessions open for channels 0, 1, 2, … in turn; connected once every channel gave name and state.
void tst_EricConnection::startup()
{
    QFETCH(int, channels);
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    // One fake recorder per session, all reporting the same channels.
    QList<QSharedPointer<tcFakeEricRecorder>> recs;
    tcTcpRelay fanout;
    for (int i = 0; i < channels + 1; ++i) {
        auto rec = QSharedPointer<tcFakeEricRecorder>::create(kKey);
        rec->mnChannels = channels;
        rec->mmNames.insert(1, QStringLiteral("Front Door"));
        QVERIFY(rec->listen());
        fanout.backends << rec->port();
        recs << rec;
    }
    QVERIFY(fanout.listen());
    const tpDVRecorder node = makeRecorder(fanout.port());
    EricConnection conn(node);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    QSignalSpy maxChannels(&conn, &DVConnection::sig_maxChannels);
    QSignalSpy names(&conn, &DVConnection::sig_channelName);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QCOMPARE(conn.connState(), EricConnection::eStateGetMaxChann);
    QVERIFY(conn.isActive() && !conn.isConnected());
    QVERIFY(connected.wait(20000));
    QVERIFY(conn.isConnected());
    QCOMPARE(errors.count(), 0);
    QCOMPARE(maxChannels.count(), 1);
    QCOMPARE(maxChannels.at(0).at(0).toInt(), channels);
    QCOMPARE(names.count(), channels);
    QList<int> expected;
    for (int i = 0; i < channels; ++i)
        expected << i;
    // Created in channel order (the pool lists the newest first); each reached its own recorder.
    QList<int> order;
    for (const tpRTSPStreamer &w : mgr->pooledStreamers("E1"))
        order.prepend(w->mRecord.channel);
    QCOMPARE(order, expected);
    QList<int> reached;
    for (int i = 0; i < fanout.accepted; ++i)
        reached << sessionChannel(*recs.at(i));
    std::sort(reached.begin(), reached.end());
    QCOMPARE(reached, expected);
    QCOMPARE(conn.sessionChannels(), expected);
    QCOMPARE(mgr->pooledStreamers("E1").size(), channels);
    const auto map = node->channelMap(true);
    QCOMPARE(map.size(), channels);
    if (channels > 1)
        QCOMPARE(map.value(1)->channelName(), QStringLiteral("Front Door"));
    QTest::qWait(100);
    QCOMPARE(connected.count(), 1);
    conn.disConnect();
    QVERIFY(conn.sessionChannels().isEmpty());
    QVERIFY(!conn.isActive());
    QVERIFY(mgr->pooledStreamers("E1").isEmpty());
}

// No progress: "connection timeout" with the retry note and code 404; the retry's own
// time-out ends the retries.
void tst_EricConnection::startupTimeout()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    EricConnection conn(makeRecorder(silent.serverPort()));
    conn.setStartupTimeoutMs(300);
    conn.setRetryUnitMs(5);
    QStringList errors;
    QList<int> codes;
    connect(&conn, &HttpConnection::sig_connError, this, [&](QString astrText, int anCode) {
        errors << astrText;
        codes << anCode;
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("slot_onTimeout.*retry in 30 seconds"));
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, 10000);
    QCOMPARE(errors, (QStringList{"connection timeout - retry in 30 seconds", "connection timeout"}));
    QCOMPARE(codes, (QList<int>{404, 404}));
    QCOMPARE(conn.connState(), EricConnection::eStateDisco);
    QTest::qWait(300);
    QCOMPARE(errors.size(), 2);
}

// A connected recorder whose channel session is made again (a tile asks after the session
// went) is no start-up: no time-out for six start-up intervals, no second session.
void tst_EricConnection::sessionMadeAgainStaysConnected()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    QList<QSharedPointer<tcFakeEricRecorder>> recs;
    tcTcpRelay fanout;
    QVERIFY(addRecorders(recs, fanout, 3, 1));
    QVERIFY(fanout.listen());
    EricConnection conn(makeRecorder(fanout.port()));
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QVERIFY(connected.wait(20000));
    QVERIFY(!conn.isRetryArmed());
    // The test's clock: 300 ms stand for the 10 s start-up interval.
    conn.setStartupTimeoutMs(300);
    const tpRTSPStreamer first = conn.findChannelSession(0);
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_rtspDisco", Q_ARG(int, 0)));
    QVERIFY(!conn.findChannelSession(0));
    const tpRTSPStreamer again = conn.channelSession(0, false);
    QVERIFY(again && again != first);
    QCOMPARE(conn.sessionChannels(), QList<int>{0});
    QVERIFY(!conn.isRetryArmed());
    QTRY_COMPARE_WITH_TIMEOUT(fanout.accepted, 2, 10000);
    QTest::qWait(6 * 300); // a minute of the test's clock
    QVERIFY(conn.isConnected());
    QCOMPARE(conn.connState(), EricConnection::eStateConnected);
    QCOMPARE(conn.findChannelSession(0), again);
    QCOMPARE(conn.sessionChannels(), QList<int>{0});
    QCOMPARE(errors.count(), 0);
    QCOMPARE(fanout.accepted, 2);
    QCOMPARE(connected.count(), 1);
    conn.disConnect();
    env.mWindow.mpConnections.reset();
}

// A search the connected recorder never answers ends at its deadline, which runs from the connect.
void tst_EricConnection::searchDeadlineOnceConnected()
{
    tcFakeEricRecorder rec(kKey);
    rec.mnChannels = 1;
    QVERIFY(rec.listen());
    const tpDVRecorder node = makeRecorder(rec.port());
    EricConnection conn(node);
    conn.setRequestDeadlineMs(300);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create(); // not held by the node: no session asks for it
    search->node = node;
    search->mode = RecordingSearch::eRecordingDays;
    search->listener = &listener;
    conn.startSearch(search);
    QVERIFY(connected.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(listener.mFailed.size(), 1, 10000);
    QCOMPARE(listener.mErrors.at(0), QStringLiteral("No answer within 300 ms"));
    QVERIFY(listener.mCompleted.isEmpty());
    QVERIFY(conn.isConnected());
    conn.disConnect();
    QCOMPARE(listener.mFailed.size(), 1);
}

void tst_EricConnection::recorderTest()
{
    tcFakeEricRecorder rec(kKey);
    rec.mnChannels = 16;
    QVERIFY(rec.listen());
    Connections mgr;
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    mgr.test(makeRecorder(rec.port()));
    QVERIFY(complete.wait(20000));
    QCOMPARE(complete.at(0).at(0).toString(), QStringLiteral("Received 16 channels from E1"));
    QVERIFY(complete.at(0).at(1).toBool());
}

// A tile of an eric recorder gets the connection's own session of its channel; no worker is made.
void tst_EricConnection::tilesUseTheSessions()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    tcFakeEricRecorder rec(kKey);
    rec.mnChannels = 1;
    QVERIFY(rec.listen());
    const tpDVRecorder node = makeRecorder(rec.port());
    mgr->addNode(node, false);
    const auto conn = mgr->getConnection("E1");
    auto *eric = qobject_cast<EricConnection *>(conn.data());
    QVERIFY(eric);
    const RtspStreamRecord record = node->streamRecord(false, 0, -1);
    const tpRTSPStreamer worker = mgr->getStreamer(record, conn, nullptr, false);
    QVERIFY(worker);
    QCOMPARE(worker, eric->findChannelSession(0));
    QVERIFY(eric->isActive());
    QCOMPARE(mgr->pooledStreamers("E1"), QList<tpRTSPStreamer>{worker});
    QCOMPARE(mgr->getStreamer(record, conn, nullptr, false), worker);
    QCOMPARE(mgr->pooledStreamers("E1").size(), 1);
    QSignalSpy connected(eric, &HttpConnection::sig_connected);
    QVERIFY(connected.wait(20000));
    mgr->disconnectAll();
    QVERIFY(mgr->pooledStreamers("E1").isEmpty());
    QVERIFY(!eric->isActive());
    env.mWindow.mpConnections.reset();
}

void tst_EricConnection::searchReplies_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("dayMask");
    QTest::addColumn<QList<int>>("marked");

    QByteArray days(24, '\0');
    days[8] = 0x22;
    days[20] = 0x05;
    QTest::newRow("days") << days << false << false << 5 << QList<int>{};
    QByteArray shortDays(20, '\0');
    shortDays[8] = 0x22;
    QTest::newRow("days, 20 bytes") << shortDays << false << false << 0 << QList<int>{};

    QByteArray times(778, '\0');
    times[8] = 0x24;
    times[28] = 0x0f;           // slots 0..3
    times[28 + 5759 / 8] = char(0x80); // slot 5759, open at the end of the day
    QTest::newRow("times") << times << true << false << -1 << QList<int>{0, 1, 2, 3, 5759};
    QByteArray none(778, '\0');
    none[8] = 0x24;
    QTest::newRow("times, none set") << none << true << false << -1 << QList<int>{};

    QByteArray tiny(10, '\0');
    QTest::newRow("16 bytes or fewer") << tiny << false << true << -1 << QList<int>{};
    QByteArray shortTimes(500, '\0');
    shortTimes[8] = 0x24;
    QTest::newRow("times under 778 bytes") << shortTimes << false << true << -1 << QList<int>{};
    QByteArray unknown(800, '\0');
    unknown[8] = 0x30;
    QTest::newRow("unknown record") << unknown << false << true << -1 << QList<int>{};
}

void tst_EricConnection::searchReplies()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, completed);
    QFETCH(bool, failed);
    QFETCH(int, dayMask);
    QFETCH(QList<int>, marked);
    const tpDVRecorder node = makeRecorder(1);
    EricConnection conn(node);
    tcFakeSearchListener listener;
    const QDate day(2026, 6, 10);
    QVERIFY(node->buildDaySearch(node->channel(2), day, &listener));
    if (failed)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("search result parsing failed"));
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_searchResult", Q_ARG(int, 2), Q_ARG(QByteArray, record)));
    QCOMPARE(listener.mCompleted.size(), completed ? 1 : 0);
    QCOMPARE(listener.mFailed.size(), failed ? 1 : 0);
    const int month = 202606;
    if (dayMask >= 0)
        QCOMPARE(node->recordingDays(month).value(2) & 0x7fffffff, dayMask);
    if (completed) {
        const QByteArray map = node->timelines(month).value(2).value(10);
        QCOMPARE(map.size(), 6000);
        for (int i = 0; i < map.size(); ++i)
            QCOMPARE(int(map.at(i)), marked.contains(i) ? 1 : 0);
    }
    // No channel-2 request: the reply is dropped with a warning.
    node->removeSearchRequest(-1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("search record null"));
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_searchResult", Q_ARG(int, 2), Q_ARG(QByteArray, record)));
}

void tst_EricConnection::changedDaySlots_data()
{
    // A day's slots are the recorder's wall clock (the client's) from its midnight: recorded runs at
    // their moments (UTC) and lengths on days of 23 and 25 hours.
    QTest::addColumn<QString>("clientZone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("first"); // the recorded slots, first to last
    QTest::addColumn<int>("last");
    QTest::addColumn<QStringList>("runs"); // "yyyy-MM-dd HH:mm:ss len"
    const QString santiago = QStringLiteral("America/Santiago");
    // 00:00-02:00 recorded on a day that begins at 01:00: its first hour.
    QTest::newRow("day begun at 01:00") << santiago << QDate(2026, 9, 6) << 0 << 479
                                        << QStringList{"2026-09-06 04:00:00 3600"};
    // 23:00 to the end of a day that shows 23:00-24:00 twice: both showings.
    QTest::newRow("23:00 to the end, shown twice") << santiago << QDate(2026, 4, 4) << 5520 << 5759
                                                   << QStringList{"2026-04-05 02:00:00 7200"};
    const QString ny = QStringLiteral("America/New_York");
    QTest::newRow("03:00-04:00 after a change back at 02:00") << ny << QDate(2026, 11, 1) << 720 << 959
                                                              << QStringList{"2026-11-01 08:00:00 3600"};
    QTest::newRow("03:00-04:00 after a change forward at 02:00") << ny << QDate(2026, 3, 8) << 720 << 959
                                                                 << QStringList{"2026-03-08 07:00:00 3600"};
}

void tst_EricConnection::changedDaySlots()
{
    QFETCH(QString, clientZone);
    QFETCH(QDate, day);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QStringList, runs);
    const tcLibcZone client(clientZone);
    const tpDVRecorder node = makeRecorder(1);
    node->keepClientZone(); // as playback sets an eric recorder
    EricConnection conn(node);
    tcFakeSearchListener listener;
    QVERIFY(node->buildDaySearch(node->channel(2), day, &listener));
    QByteArray record(778, '\0');
    record[8] = 0x24;
    for (int i = first; i <= last; ++i)
        record[28 + i / 8] = char(uchar(record.at(28 + i / 8)) | (1 << (i % 8)));
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_searchResult", Q_ARG(int, 2), Q_ARG(QByteArray, record)));
    QCOMPARE(listener.mCompleted.size(), 1);
    QList<RecordingSegmentRecord> list;
    QVERIFY(node->dayRecordings(day, 2, &list));
    QStringList got;
    for (const RecordingSegmentRecord &r : list)
        got << r.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + QString::number(r.len);
    QCOMPARE(got, runs);
}

void tst_EricConnection::ptz()
{
    const QList<int> codes{14, 13, 28, 8, 7, 26, 25, 5, 6, 3, 4, 1, 2, 0, 29, 30, 31, 32};
    for (int i = 0; i < codes.size(); ++i)
        QCOMPARE(EricConnection::ptzCodeFor(i), codes.at(i));
    QCOMPARE(EricConnection::ptzCodeFor(18), -1);
    QCOMPARE(EricConnection::ptzCodeFor(-1), -1);
    // A channel without a session: nothing is sent and nothing is added.
    EricConnection conn(makeRecorder(1));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no session for channel 7"));
    conn.sendPtzCommand(0, 7, 0, ePTZ_Left, 50, 0);
    QVERIFY(!conn.findChannelSession(7));
    QVERIFY(conn.sessionChannels().isEmpty());
    QVERIFY(conn.mbPtz && !conn.mbPtzSpeed && conn.mnPtzMaxGoto == 99);
}

// An export's sessions never finish a start-up (no names, no states), so its time-out comes
// while the backups run one after another: the next channel's backup is still asked for.
void tst_EricConnection::backupsOutliveStartupTimeout()
{
    QList<QSharedPointer<tcFakeEricRecorder>> recs;
    tcTcpRelay fanout;
    QVERIFY(addRecorders(recs, fanout, 2, 2));
    QVERIFY(fanout.listen());
    EricConnection conn(makeRecorder(fanout.port()));
    conn.setStartupTimeoutMs(300);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.beginExportMode();
    const tpRTSPStreamer s0 = conn.channelSession(0, true);
    const tpRTSPStreamer s1 = conn.channelSession(1, true);
    QVERIFY(s0 && s1 && s0 != s1);
    const auto backups = [&] { return backupRequests(recs); };
    // Both ready: one backup starts.
    QTRY_COMPARE_WITH_TIMEOUT(backups().size(), 1, 30000);
    const int first = backups().firstKey();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("slot_onTimeout.*retry in 30 seconds"));
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 30000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("connection timeout - retry in 30 seconds"));
    // The first backup ends: the other channel's session gets its backup command.
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_startNextExportEric"));
    QTRY_COMPARE_WITH_TIMEOUT(backups().size(), 2, 30000);
    QVERIFY(backups().contains(1 - first));
    conn.endExportMode();
    conn.disConnect();
}

// A session made again for a channel whose backup already ran says it is ready: the channel is not
// queued again, and each channel's backup is asked for once.
void tst_EricConnection::readyFromAnotherSessionIsIgnored()
{
    QList<QSharedPointer<tcFakeEricRecorder>> recs;
    tcTcpRelay fanout;
    QVERIFY(addRecorders(recs, fanout, 2, 2));
    QVERIFY(fanout.listen());
    EricConnection conn(makeRecorder(fanout.port()));
    conn.beginExportMode();
    const tpRTSPStreamer s0 = conn.channelSession(0, true);
    const tpRTSPStreamer s1 = conn.channelSession(1, true);
    QVERIFY(s0 && s1 && s0 != s1);
    const auto backups = [&] { return backupRequests(recs); };
    QTRY_COMPARE_WITH_TIMEOUT(backups().size(), 1, 30000);
    const int first = backups().firstKey();

    tcOtherSession other;
    QVERIFY(connect(&other, SIGNAL(sig_exportReadyEric(int)), &conn, SLOT(slot_exportReadyEric(int))));
    emit other.sig_exportReadyEric(first);
    // The first backup ends; then the next one (none is left after the other channel's).
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_startNextExportEric"));
    QTRY_COMPARE_WITH_TIMEOUT(backups().size(), 2, 30000);
    QVERIFY(QMetaObject::invokeMethod(&conn, "slot_startNextExportEric"));
    QTest::qWait(500); // a third request, if any, reaches its fake recorder
    const QMap<int, int> seen = backups();
    QCOMPARE(seen.value(first), 1);
    QCOMPARE(seen.value(1 - first), 1);
    conn.endExportMode();
    conn.disConnect();
}

void tst_EricConnection::laterChannelOpensAtItsTurn_data()
{
    QTest::addColumn<bool>("lost");
    QTest::newRow("first backup ends") << false;
    QTest::newRow("first session lost") << true;
}

// Backups run one channel after another: the later channel's session, play times set, opens only
// when the first channel's turn ends (idle until then, the no-data rule would end it).
void tst_EricConnection::laterChannelOpensAtItsTurn()
{
    QFETCH(bool, lost);
    QList<QSharedPointer<tcFakeEricRecorder>> recs;
    tcTcpRelay fanout;
    QVERIFY(addRecorders(recs, fanout, 2, 2));
    QVERIFY(fanout.listen());
    EricConnection conn(makeRecorder(fanout.port()));
    conn.beginExportMode();
    const tpRTSPStreamer s0 = conn.channelSession(0, true);
    const tpRTSPStreamer s1 = conn.channelSession(1, true);
    QVERIFY(s0 && s1 && s0 != s1);
    PlayTimes times;
    times.base = times.start = QDateTime::currentMSecsSinceEpoch() - 3600000;
    times.endTime = times.base + 3000;
    s0->setPlayback(times);
    s1->setPlayback(times);
    const auto backups = [&] { return backupRequests(recs); };
    QTRY_COMPARE_WITH_TIMEOUT(backups().size(), 1, 30000);
    QCOMPARE(backups().firstKey(), 0);
    QCOMPARE(fanout.accepted, 1);
    QVERIFY(recs.at(1)->requests().isEmpty());
    // A ready or an end from the waiting session does not open its turn.
    emit s1->sig_exportReadyEric(1);
    emit s1->sig_startNextExportEric();
    QCoreApplication::processEvents();
    QVERIFY(s1->isHeld());
    if (lost) {
        recs.at(0)->peer().closeClient();
    } else {
        emit s0->sig_startNextExportEric();
        emit s0->sig_exportReadyEric(0); // its turn is over: no second backup
    }
    QTRY_COMPARE_WITH_TIMEOUT(backups().value(1), 1, 30000);
    QCOMPARE(fanout.accepted, 2);
    QCOMPARE(backups().value(0), 1);
    conn.endExportMode();
    conn.disConnect();
}

QTEST_MAIN(tst_EricConnection)
#include "tst_ericconnection.moc"
