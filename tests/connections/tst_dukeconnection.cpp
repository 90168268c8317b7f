// Duke-family connection against a configuration CGI behind lighttpd's real Digest login.
#include "peerskip.h"
#include "connectionnodetypes.h"
#include "constants.h"
#include "dukeconnection.h"
#include "dukerecorder.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString kPeer = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/duke_config_peer.py");
// Shared by two checks in badReplies: the text sig_connError carries and the tail of the logged
// warning's pattern. It must stay free of regular expression metacharacters.
const QString kTitleError = QStringLiteral("getConfig:ChannelTitle bad or empty response");

// Copies number and name into a plain map, so a single QCOMPARE checks which channels exist and
// what they are called.
QMap<int, QString> channelNames(const tpDVRecorder &apRecorder)
{
    QMap<int, QString> names;
    const auto map = apRecorder->channelMap(false);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        names.insert(it.key(), it.value()->channelName());
    return names;
}
} // namespace

// Drives a DukeConnection against one web server shared by all the tests. A test picks the peer's
// answer through its "mode" state, builds a recorder with old values in it, then checks the
// signals, what the recorder holds afterwards and the requests the server logged.
class tst_DukeConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connects();
    void badReplies_data();
    void badReplies();
    void startsOverAfterNetworkError();
    void wrongPassword();
    void notImplemented();

private:
    tpDVRecorder makeRecorder(quint16 anPort, const QString &astrPassword = QStringLiteral("secret"));

    tcLighttpdPeer mPeer;
    quint16 mnPort = 0;
};

void tst_DukeConnection::initTestCase()
{
    // Keeps the loopback requests from going through a proxy set on the machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    registerConnectionNodeTypes();
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    mnPort = mPeer.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(mPeer.start(kPeer), mPeer.output().constData());
}

void tst_DukeConnection::init()
{
    // Runs before each test and each data row, so request counts start from zero and a mode left
    // by badReplies does not reach the next test.
    mPeer.clearRequestLog();
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), "good"));
}

tpDVRecorder tst_DukeConnection::makeRecorder(quint16 anPort, const QString &astrPassword)
{
    tsHostInfo h = cqLoopbackHost(anPort, astrPassword);
    // Differs from the 5554 the peer reports, so a test can tell an applied port from an untouched
    // one.
    h.rtspPort = 554;
    auto rec = qSharedPointerCast<DVRecorder>(NetNode::createNode(eNodeDVRecorder, h, QStringLiteral("Duke1"), "duke"));
    // Channels the recorder had from an earlier start.
    rec->setChannels({{1, tpDVChannel::create(QStringLiteral("Old"), 1, QStringLiteral("Duke1"))}});
    return rec;
}

void tst_DukeConnection::connects()
{
    const tpDVRecorder rec = makeRecorder(mnPort);
    DukeConnection conn(rec);
    QSignalSpy channels(&conn, &DVConnection::sig_maxChannels);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    // The state moves within tryConnect itself, before any reply can arrive.
    QCOMPARE(conn.dukeState(), 1);
    QVERIFY(conn.isActive());
    conn.tryConnect(true); // a request is outstanding: nothing more
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QCOMPARE(channels.count(), 1);
    // The signal carries the number of channels, 2 here, not the highest channel number, which is
    // 4.
    QCOMPARE(channels.at(0).at(0).toInt(), 2);
    QCOMPARE(errors.count(), 0);
    QVERIFY(conn.isConnected());
    QCOMPARE(rec->rtspPort(), 5554);
    // The titles replace the earlier list: channel 1 is no longer "Old".
    QCOMPARE(channelNames(rec), (QMap<int, QString>{{1, "Front Door"}, {4, "Yard 2"}}));
    QVERIFY(rec->channelMap(true).size() == 2);
    // The port is asked for first, then the titles. Two entries also show that the second
    // tryConnect sent nothing.
    QCOMPARE(mPeer.requestLog(), (QStringList{"cgi-bin/configManager.cgi?action=getConfig&name=RTSP",
                                              "cgi-bin/configManager.cgi?action=getConfig&name=ChannelTitle"}));
    conn.tryConnect(true); // connected: nothing
    QCOMPARE(conn.state(), eHttpIdle);
    QCOMPARE(mPeer.requestLog().size(), 2);
    // The duke family has no recording search.
    conn.startSearch(tpSearchReq::create());
    QCOMPARE(mPeer.requestLog().size(), 2);
}

void tst_DukeConnection::badReplies_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("rtspPort");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<QString>("firstName");
    // A bad port reply is not fatal: the recorder keeps 554 and the titles are still fetched.
    QTest::newRow("no port line") << QByteArray("noport") << 554 << true << 2 << "Front Door";
    QTest::newRow("port 0") << QByteArray("zeroport") << 554 << true << 2 << "Front Door";
    // Bad titles do fail the connection, but the port from the step before stays applied and the
    // old channel list is kept.
    QTest::newRow("empty titles") << QByteArray("emptytitles") << 5554 << false << 1 << "Old";
    QTest::newRow("not a title list") << QByteArray("garbagetitles") << 5554 << false << 1 << "Old";
    // 10,000 lines naming indices 0..299: channels 1..255 only, the last line of each wins.
    QTest::newRow("10,000 title lines") << QByteArray("hugetitles") << 5554 << true << 255 << "Camera 9900";
}

void tst_DukeConnection::badReplies()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, rtspPort);
    QFETCH(bool, connected);
    QFETCH(int, channelCount);
    QFETCH(QString, firstName);
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), mode));
    const tpDVRecorder rec = makeRecorder(mnPort);
    DukeConnection conn(rec);
    // Long enough for the retry to be still pending when isRetryArmed is checked below.
    conn.setRetryUnitMs(1000);
    QSignalSpy channels(&conn, &DVConnection::sig_maxChannels);
    QSignalSpy connectedSpy(&conn, &HttpConnection::sig_connected);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    // Matches "noport" and "zeroport". An expected message that never comes fails the test, so
    // these lines also require the warning.
    if (mode.endsWith("port"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("parseGetRtspPort.*getConfig:RTSP bad response"));
    if (!connected)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("parseGetChannels.*" + kTitleError));
    conn.tryConnect(true);
    // Either outcome ends the wait, so a row that takes the wrong path fails at the checks below
    // instead of timing out.
    QTRY_VERIFY_WITH_TIMEOUT(connectedSpy.count() + errors.count() > 0, 10000);
    QCOMPARE(rec->rtspPort(), rtspPort);
    QCOMPARE(rec->channelMap(false).size(), channelCount);
    // The map is ordered by key, so this is the lowest channel number.
    QCOMPARE(rec->channelMap(false).first()->channelName(), firstName);
    QCOMPARE(conn.isConnected(), connected);
    if (connected) {
        QCOMPARE(channels.at(0).at(0).toInt(), channelCount);
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(channels.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), kTitleError);
        QCOMPARE(errors.at(0).at(1).toInt(), 400);
        QCOMPARE(conn.dukeState(), 0);
        QVERIFY(conn.isRetryArmed());
    }
}

void tst_DukeConnection::startsOverAfterNetworkError()
{
    const tpDVRecorder rec = makeRecorder(cqFreeLoopbackPort());
    DukeConnection conn(rec);
    // A short unit makes the retry come quickly; the test never calls tryConnect again.
    conn.setRetryUnitMs(5);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(1).toInt(), 400);
    QCOMPARE(conn.dukeState(), 0);
    QVERIFY(!conn.isActive());
    // The recorder is shared with the connection, so the pending retry picks up the new port and
    // runs both requests from the start.
    rec->setWebPort(mnPort);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QCOMPARE(rec->channelMap(false).size(), 2);
}

void tst_DukeConnection::wrongPassword()
{
    const tpDVRecorder rec = makeRecorder(mnPort, QStringLiteral("wrong"));
    DukeConnection conn(rec);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(1).toInt(), 401);
    QCOMPARE(conn.dukeState(), 0);
    QVERIFY(!conn.isActive());
    // Unlike the 400 errors, a refused login arms no retry.
    QVERIFY(!conn.isRetryArmed());
    QCOMPARE(channelNames(rec), (QMap<int, QString>{{1, "Old"}}));
    // Gives an unwanted second error time to show up.
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
}

void tst_DukeConnection::notImplemented()
{
    DukeConnection conn(makeRecorder(mnPort));
    QTest::ignoreMessage(QtWarningMsg, "Duke: Attempted to send PTZ command (not implemented)");
    conn.sendPtzCommand(0, 1, 0, ePTZ_Left, 50, 0);
    QTest::ignoreMessage(QtWarningMsg, "Duke: Attempted to send snapshot command (not implemented)");
    conn.requestSnapshot(tsSnapshotRequest());
    QCOMPARE(conn.state(), eHttpDisconnected);
    QVERIFY(!conn.mbPtz);
    // Lets the event loop run, so a request sent by mistake would reach the server's log.
    QTest::qWait(50);
    QVERIFY(mPeer.requestLog().isEmpty());
}

QTEST_GUILESS_MAIN(tst_DukeConnection)
#include "tst_dukeconnection.moc"
