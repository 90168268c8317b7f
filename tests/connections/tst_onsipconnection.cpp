// IP-camera connection against GStreamer's RTSP server (probe and on-screen
// streams), the PTZ CGI path through lighttpd, and a Stop the dome drops.
#include "peerskip.h"
#include "connections.h"
#include "domepeer.h"
#include "fakenetnode.h"
#include "fakenodeenv.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "onsipconnection.h"
#include "peerprocess.h"
#include "rtspstream.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QtTest>

namespace {
QSharedPointer<tcFakeNetNode> camera(const QString &astrUrl, quint16 anPort)
{
    auto cam = tcFakeNetNode::make(QStringLiteral("ONSIP"), QStringLiteral("IP Camera"), astrUrl);
    cam->setName(QStringLiteral("Cam"));
    cam->setHostInfo(cqLoopbackHost(anPort, QString(), QString()));
    return cam;
}

bool streamClosed(const tpRTSPStreamer &apWorker)
{
    return !apWorker || !apWorker->stream() || !apWorker->stream()->isConnected();
}
} // namespace

class tst_OnsipConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void probeWhenNotOnScreen();
    void probeStopsAtOptions();
    void onScreenJoinsThePool();
    void nothingDuringPlayback();
    void errorsBeforeAnAnswer();
    void ptzPaths_data();
    void ptzPaths();
    void droppedStop_data();
    void droppedStop();

private:
    tcGstRtspPeer mPeer;
    tcLighttpdPeer mHttp;
    quint16 mnHttpPort = 0;
};

void tst_OnsipConnection::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QString strMissing = tcGstRtspPeer::available() ? tcLighttpdPeer::missing() : tcGstRtspPeer::missing();
    if (!strMissing.isEmpty())
        CQ_SKIP_PEER(strMissing + QStringLiteral(" is missing"));
    QVERIFY2(mPeer.start({QStringLiteral("--log-methods")}), mPeer.output().constData());
    mnHttpPort = mHttp.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(mHttp.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py")), mHttp.output().constData());
}

void tst_OnsipConnection::cleanup()
{
    OnsipConnection::setLayoutHook(nullptr);
    Connections::setPlaybackHooks({});
}

// A camera the layout does not show answers its first request, counts as connected,
// and the probe stream goes; the next connect makes a new worker.
void tst_OnsipConnection::probeWhenNotOnScreen()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    OnsipConnection conn(camera(mPeer.url(), mPeer.port()));
    QVERIFY(conn.mbPtz && !conn.mbPtzAutoFocus && conn.mnPtzMaxGoto == 32);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    QVERIFY(!conn.isActive());
    conn.tryConnect(true);
    QVERIFY(conn.isProbeOnly());
    const tpRTSPStreamer probe = conn.streamer();
    QVERIFY(probe);
    QVERIFY(connected.wait(15000));
    QVERIFY(conn.isActive());
    QVERIFY(!conn.isProbeOnly());
    QVERIFY(mgr->pooledStreamers("Cam").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(streamClosed(probe), 10000);
    QTest::qWait(200);
    QCOMPARE(conn.streamer(), probe); // torn down by the connection: kept, not reported
    conn.tryConnect(true);
    QVERIFY(conn.streamer() != probe);
    conn.disConnect();
    QVERIFY(!conn.isActive());
}

// However late the GUI thread reads the camera's first answer, a probe's stream asks nothing after
// OPTIONS: no session is set up and played for a probe.
void tst_OnsipConnection::probeStopsAtOptions()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    OnsipConnection conn(camera(mPeer.url(), mPeer.port()));
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    const int plays = mPeer.output().count("METHOD PLAY ");
    conn.tryConnect(true);
    QVERIFY(conn.isProbeOnly());
    const tpRTSPStreamer probe = conn.streamer();
    QThread::msleep(3000); // a busy GUI thread: the stream thread goes on alone
    QVERIFY(connected.wait(15000));
    QTRY_VERIFY_WITH_TIMEOUT(streamClosed(probe), 10000);
    QTest::qWait(300);
    QCOMPARE(mPeer.output().count("METHOD PLAY "), plays);
    conn.disConnect();
}

void tst_OnsipConnection::onScreenJoinsThePool()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    OnsipConnection::setLayoutHook([](const QString &astrName) { return astrName == QLatin1String("Cam"); });
    OnsipConnection conn(camera(mPeer.url(), mPeer.port()));
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    conn.tryConnect(true);
    QVERIFY(!conn.isProbeOnly());
    const tpRTSPStreamer worker = conn.streamer();
    QCOMPARE(mgr->pooledStreamers("Cam"), QList<tpRTSPStreamer>{worker});
    QVERIFY(connected.wait(15000));
    QTRY_VERIFY_WITH_TIMEOUT(worker->stream() && worker->stream()->isConnected(), 10000);
    conn.tryConnect(true); // connected stream: nothing
    QCOMPARE(conn.streamer(), worker);
    QVERIFY(conn.isConnected());
    conn.disConnect();
    QTRY_VERIFY_WITH_TIMEOUT(streamClosed(worker), 10000);
}

void tst_OnsipConnection::nothingDuringPlayback()
{
    Connections::setPlaybackHooks({[] { return true; }, nullptr});
    OnsipConnection conn(camera(mPeer.url(), mPeer.port()));
    conn.tryConnect(true);
    QVERIFY(!conn.streamer());
    QVERIFY(!conn.isActive());
}

// Before the camera's first answer an RTSP error is only logged; a disconnect does nothing.
void tst_OnsipConnection::errorsBeforeAnAnswer()
{
    tcFakeNodeEnv env;
    const quint16 closed = cqFreeLoopbackPort();
    OnsipConnection conn(camera(QStringLiteral("rtsp://127.0.0.1:%1/x").arg(closed), closed));
    conn.disConnect();
    QCOMPARE(conn.state(), eHttpDisconnected);
    QVERIFY(env.mpConnections->mConnectedCalls.isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("slot_rtspError"));
    conn.tryConnect(true);
    QSignalSpy streamErrors(conn.streamer().data(), &RTSPStreamer::sig_rtspError);
    QVERIFY(streamErrors.wait(15000));
    QTest::qWait(100);
    QVERIFY(!conn.isActive());
    QVERIFY(env.mpConnections->mConnectedCalls.isEmpty());
}

void tst_OnsipConnection::ptzPaths_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("path");
    QTest::newRow("go to preset 7") << int(ePTZ_GoToPreset) << 7 << "ptz.cgi?cmd=presetgoto&id=7";
    QTest::newRow("set preset") << int(ePTZ_SetPreset) << 3 << "ptz.cgi?cmd=presetsave&id=3";
    QTest::newRow("auto focus stops") << int(ePTZ_AutoFocus) << 0 << "ptz.cgi?cmd=movecont&dir=0,0";
    QTest::newRow("stop") << int(ePTZ_Stop) << 0 << "ptz.cgi?cmd=movecont&dir=0,0";
    QTest::newRow("up") << int(ePTZ_Up) << 0 << "ptz.cgi?cmd=movecont&dir=0,1";
    QTest::newRow("left-down") << int(ePTZ_LeftDown) << 0 << "ptz.cgi?cmd=movecont&dir=-1,-1";
    QTest::newRow("focus near") << int(ePTZ_FocusNear) << 0 << "ptz.cgi?cmd=focuscont&dir=-1";
    QTest::newRow("iris open") << int(ePTZ_IrisOpen) << 0 << "ptz.cgi?cmd=iriscont&dir=1";
    QTest::newRow("zoom out") << int(ePTZ_ZoomOut) << 0 << "ptz.cgi?cmd=zoomcont&dir=-1";
    QTest::newRow("unknown") << 99 << 0 << "ptz.cgi?cmd=movecont&dir=0,0";
}

void tst_OnsipConnection::ptzPaths()
{
    QFETCH(int, command);
    QFETCH(int, preset);
    QFETCH(QString, path);
    QCOMPARE(OnsipConnection::ptzCommandPath(ePTZCmd(command), preset), path);
    // On the wire, behind the camera's Digest login; the speed is never sent.
    mHttp.clearRequestLog();
    auto cam = camera(QString(), mnHttpPort);
    tsHostInfo h = cam->hostInfo();
    h.userId = QStringLiteral("admin");
    h.userPw = QStringLiteral("secret");
    cam->setHostInfo(h);
    OnsipConnection conn(cam);
    conn.sendPtzCommand(1, 2, 0, ePTZCmd(command), 77, preset);
    QTRY_COMPARE_WITH_TIMEOUT(mHttp.requestLog(), QStringList{path}, 10000);
}

// The pan's Stop the camera read and closed on without a reply byte is sent again by no one but
// the connection, and only when no later command ended the pan: auto focus and every release send
// the Stop's "0,0" themselves, a go-to or a move takes the pan over. Neither a go-to nor a held
// move is ended by the old Stop.
void tst_OnsipConnection::droppedStop_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("release"); // teRelease
    QTest::addColumn<QString>("held"); // the dome's axis of a button let go of later
    QTest::addColumn<bool>("again");
    QTest::newRow("nothing") << -1 << int(eNoRelease) << "" << true;
    QTest::newRow("preset set") << int(ePTZ_SetPreset) << int(eNoRelease) << "" << true;
    QTest::newRow("auto focus") << int(ePTZ_AutoFocus) << int(eNoRelease) << "" << false;
    QTest::newRow("focus") << int(ePTZ_FocusNear) << int(eReleaseAtOnce) << "" << false;
    QTest::newRow("iris") << int(ePTZ_IrisClose) << int(eReleaseAtOnce) << "" << false;
    QTest::newRow("zoom") << int(ePTZ_ZoomIn) << int(eReleaseAtOnce) << "" << false;
    QTest::newRow("zoom held") << int(ePTZ_ZoomIn) << int(eReleaseLater) << "zoom" << false;
    QTest::newRow("go-to") << int(ePTZ_GoToPreset) << int(eNoRelease) << "" << false;
    QTest::newRow("another move held") << int(ePTZ_Left) << int(eReleaseLater) << "pan_tilt" << false;
}

void tst_OnsipConnection::droppedStop()
{
    QFETCH(int, code);
    QFETCH(int, release);
    QFETCH(QString, held);
    QFETCH(bool, again);
    tcDomePeer dome;
    QVERIFY(dome.start(1, droppedStopHold(code, release)));
    OnsipConnection conn(camera(QString(), dome.port()));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    cqDroppedStopRun(conn, dome, code, release, held, code >= 0, again);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(errors.count(), 0);
}

QTEST_MAIN(tst_OnsipConnection)
#include "tst_onsipconnection.moc"
