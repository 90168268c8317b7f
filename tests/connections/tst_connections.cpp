// The connection manager: loading and announcing nodes, the registry, connect
// and disconnect reports, the site editor's connection tests against real and
// project peers, and pooled stream workers.
#include "peerskip.h"
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "dukeconnection.h"
#include "dvrecorder.h"
#include "ericconnection.h"
#include "fakehttpserver.h"
#include "fakenetnode.h"
#include "fakenodeenv.h"
#include "faketile.h"
#include "ipcamera.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "peerprocess.h"
#include "progresswait.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The pool reaches the test's tiles through these.
void installTileHooks()
{
    // The hooks are filled in by position, so their order must follow the fields of the hook
    // struct. The casts hold because the tests make their VideoViewer pointers with asViewer()
    // from a tcFakeTile. A test that installs the hooks takes them out again at its end with
    // setTileHooks({}).
    Connections::setTileHooks({[](VideoViewer *t) -> QObject * { return asTile(t); },
                               [](VideoViewer *t) { return asTile(t)->mbHigh; },
                               [](VideoViewer *t, bool abHigh) { asTile(t)->mbHigh = abHigh; },
                               [](VideoViewer *t, const tpRTSPStreamer &w) { asTile(t)->mpStreamer = w; },
                               [](VideoViewer *t) { return asTile(t)->mpSource; }, nullptr, nullptr});
}

// A connection of a camera kind whose class lives above this library.
class tcStubConnection : public HttpConnection
{
    Q_OBJECT
public:
    using HttpConnection::HttpConnection;
    void tryConnect(bool abRetry) override
    {
        // The base runs first, then the call is counted. With answers set, sig_connected goes out
        // inside this call, so a listener has to be connected before tryConnect() is called.
        HttpConnection::tryConnect(abRetry);
        ++connects;
        if (answers)
            emit sig_connected();
    }
    // Static because the registered creator makes the connection inside the manager, where a test
    // has no object yet to set it on. It holds for all stubs, so a test that sets it must put it
    // back.
    static inline bool answers = false; // the camera answers every connect at once
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}
    int connects = 0;
};

// An ONVIF node with no channels and no streams: enough for the node registry, the database and
// the choice of a connection, which need a name, an address and a type.
class tcFakeOnvif : public NetNode, public VideoNode
{
    Q_OBJECT
    Q_INTERFACES(VideoNode)
public:
    explicit tcFakeOnvif(const QJsonObject &aJson) : NetNode(aJson), mstrType(tnConst::kTypeOnvifCamera) {}
    QString typeName() const override { return mstrType; }
    tpVideoNode videoNode(int, int) override { return {}; }
    QMap<int, tpVideoNode> channels() const override { return {}; }
    int channelCount() const override { return 0; }
    QList<tsStreamRef> streamChoices() const override { return {}; }
    QString mstrType;
};

void registerStubOnvifConnection()
{
    Connections::registerConnectionCreator(eNodeOnvifCamera, [](const tpNetNode &n) {
        // deleteLater() leaves the deletion to the event loop, so a connection released from
        // within one of its own signals is not destroyed while its code still runs.
        return QSharedPointer<HttpConnection>(new tcStubConnection(n), &QObject::deleteLater);
    });
}

} // namespace

// The two lighttpd peers are started once and serve all the tests, while each test builds its own
// Connections and so begins with an empty registry and pool. QtTest runs the slots in the order
// declared here and calls a test once for each row of its _data slot. A failure or skip in
// initTestCase() keeps all of them from running.
class tst_Connections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadAnnouncesInOrder();
    void addNodeKinds_data();
    void addNodeKinds();
    void replaceAndRemove();
    void disconnectReports();
    void testTexts_data();
    void testTexts();
    void cameraTest();
    void wrongPasswordChecks_data();
    void wrongPasswordChecks();
    void onvifTest();
    void testWithoutConnectionClass_data();
    void testWithoutConnectionClass();
    void testIgnoresOtherConnections();
    void unanswerableSearches_data();
    void unanswerableSearches();
    void pooledWorker();
    void highLowSwap();
    void qrCodeSwitchInPlace();
    void attachAndDetach();

private:
    tcLighttpdPeer mCqPeer;
    tcLighttpdPeer mDukePeer;
    quint16 mnCqPort = 0;
    quint16 mnDukePort = 0;
    QTemporaryDir mDir;
};

void tst_Connections::initTestCase()
{
    // Keeps loopback connections direct on a machine that has a proxy configured.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    registerConnectionNodeTypes();
    // Two ways to build the node are registered: from a name with host data, as createNode() is
    // called here, and from JSON.
    NetNode::registerNodeType(
        eNodeOnvifCamera,
        [](const QString &n, const tsHostInfo &h) {
            // Just the name and address are carried over; ports and login of the host data are
            // dropped.
            return NetNode::adopt(new tcFakeOnvif(QJsonObject{{"name", n}, {"ipAddr", h.ipAddr}}));
        },
        [](const QJsonObject &j) { return NetNode::adopt(new tcFakeOnvif(j)); });
    registerStubOnvifConnection();
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    // The listener is added before the peer starts, and the port it returns is what the tests
    // later put into their nodes.
    mnCqPort = mCqPeer.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(mCqPeer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py")), mCqPeer.output().constData());
    mnDukePort = mDukePeer.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(mDukePeer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/duke_config_peer.py")),
             mDukePeer.output().constData());
}

// Servers, then recorders, cameras and ONVIF cameras are announced, each before its
// connection exists; nothing connects until connectAll.
void tst_Connections::loadAnnouncesInOrder()
{
    // Set before open(), so the database is made below the temporary folder, which is removed
    // along with this object.
    CqlDb::setDataDirOverride(mDir.filePath("db/CQClient"));
    CqlDb db;
    db.open();
    // Nothing listens on this port, so none of the five nodes can really connect; the test is
    // about order, classes and states.
    const quint16 closed = cqFreeLoopbackPort();
    QVERIFY(db.insert(NetNode::createNode(eNodeCQServer, cqLoopbackHost(closed), "S1", "")));
    QVERIFY(db.insert(NetNode::createNode(eNodeCQServer, cqLoopbackHost(closed), "S2", "")));
    QVERIFY(db.insert(NetNode::createNode(eNodeDVRecorder, cqLoopbackHost(closed), "R1", "duke")));
    QVERIFY(db.insert(NetNode::createNode(eNodeIPCamera, cqLoopbackHost(closed), "C1", "ONSIP")));
    QVERIFY(db.insert(NetNode::createNode(eNodeOnvifCamera, cqLoopbackHost(closed), "O1", "")));
    CqlDb *saved = gpSettingsDb;
    // The global database is swapped just around load() and put back before the first check,
    // because a failing check returns at once and would leave the pointer on a local object.
    gpSettingsDb = &db;
    Connections mgr;
    QStringList announced;
    connect(&mgr, &Connections::sig_nodeAdded, this, [&](tpNetNode n) {
        // A "+" marks a node whose connection was already there when it was announced. The
        // expected list has none; "S1+" would mean that the connection was made before the signal.
        announced << n->name() + (mgr.getConnection(n->name()) ? "+" : "");
    });
    mgr.load(false);
    gpSettingsDb = saved;
    QCOMPARE(announced, (QStringList{"S1", "S2", "R1", "C1", "O1"}));
    for (const QString &name : {"S1", "S2", "R1", "C1", "O1"}) {
        const auto conn = mgr.getConnection(name);
        QVERIFY2(conn, qPrintable(name));
        QCOMPARE(conn->state(), eHttpDisconnected);
        // The lookup by uuid must lead to the same connection object as the lookup by name.
        QCOMPARE(mgr.getConnectionByUuid(conn->nodeUuid()), conn);
        QVERIFY(!mgr.isActive(name));
    }
    // The class names show which connection class the manager picked for the node's kind and
    // series.
    QCOMPARE(mgr.getConnection("S1")->metaObject()->className(), "CQConnection");
    QCOMPARE(mgr.getConnection("R1")->metaObject()->className(), "DukeConnection");
    mgr.connectAll();
    // Active cannot mean logged in here, as the port is closed; it covers a connection that is
    // still trying.
    for (const QString &name : {"S1", "S2", "R1"})
        QVERIFY2(mgr.isActive(name), qPrintable(name));
    QCOMPARE(mgr.getConnection("C1")->metaObject()->className(), "OnsipConnection");
    // The stub counts its connects, so 1 shows that load() made none and connectAll() made exactly
    // one.
    QCOMPARE(qobject_cast<tcStubConnection *>(mgr.getConnection("O1").data())->connects, 1);
    mgr.disconnectAll();
}

void tst_Connections::addNodeKinds_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("registered");
    // The rows with false are types for which the manager keeps no connection: the node is then
    // neither announced nor registered.
    QTest::newRow("DVChannel") << "DVChannel" << false;
    QTest::newRow("Corvalisten Site") << "Corvalisten Site" << false;
    QTest::newRow("unknown") << "Toaster" << false;
    QTest::newRow("IP Camera") << "IP Camera" << true;
    QTest::newRow("Tarvo 2.0 variant") << "Tarvo 2.0 Mini" << true;
}

void tst_Connections::addNodeKinds()
{
    QFETCH(QString, type);
    QFETCH(bool, registered);
    Connections mgr;
    QSignalSpy added(&mgr, &Connections::sig_nodeAdded);
    auto node = tcFakeNetNode::make("N/A", type);
    // The name is set before addNode(), because the registry is asked by that name below.
    node->setName("X");
    mgr.addNode(node, false);
    QCOMPARE(added.count(), registered ? 1 : 0);
    QCOMPARE(!mgr.getConnection("X").isNull(), registered);
}

void tst_Connections::replaceAndRemove()
{
    tcFakeNodeEnv env(false);
    Connections mgr;
    QSignalSpy removed(&mgr, &Connections::sig_nodeRemoved);
    // Points at the running server peer, and the true passed to addNode() connects at once, so the
    // first connection is active by the time it is replaced.
    const tpNetNode first = NetNode::createNode(eNodeCQServer, cqLoopbackHost(mnCqPort), "S", "");
    mgr.addNode(first, true);
    const auto firstConn = mgr.getConnection("S");
    QVERIFY(firstConn->isActive());
    // Same name but a node of its own with its own uuid, so the name must now lead to the second
    // connection and so must the second uuid.
    const tpNetNode second = NetNode::createNode(eNodeCQServer, cqLoopbackHost(mnCqPort), "S", "");
    mgr.addNode(second, false);
    QVERIFY(mgr.getConnection("S") != firstConn);
    QCOMPARE(mgr.getConnectionByUuid(second->uuid()), mgr.getConnection("S"));
    QVERIFY(firstConn->isActive()); // replaced, not disconnected
    // Removing an unknown name must stay silent; otherwise the count below would be 2 after the
    // real removal instead of 1.
    mgr.remove("nobody");
    QCOMPARE(removed.count(), 0);
    mgr.remove("S");
    QCOMPARE(removed.count(), 1);
    QVERIFY(!mgr.getConnection("S"));
    // Removal has to clear both lookups, by name and by uuid, and ensureConnected() then reports
    // false for the name.
    QVERIFY(!mgr.getConnectionByUuid(second->uuid()));
    QVERIFY(!mgr.ensureConnected("S"));
}

// A disconnect of a connected server is reported twice (its own report, then the caller's),
// and the connection waits to retry; a connect and an error are relayed for the node.
void tst_Connections::disconnectReports()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    // Code that reaches the manager through the main window gets this one. The reference is
    // dropped at the end of the test, so the manager is destroyed with the local pointer while env
    // still exists, not during the destruction of env.
    env.mWindow.mpConnections = mgr;
    QSignalSpy nodeConnected(mgr.data(), &Connections::sig_nodeConnected);
    const tpNetNode server = NetNode::createNode(eNodeCQServer, cqLoopbackHost(mnCqPort), "S", "");
    mgr->addNode(server, false);
    // The node was added without connecting, so the first call returns false but sets the connect
    // going. Once the signal has come, the same call returns true.
    QVERIFY(!mgr->ensureConnected("S"));
    QTRY_COMPARE_WITH_TIMEOUT(nodeConnected.count(), 1, 10000);
    QVERIFY(nodeConnected.at(0).at(1).toBool());
    QVERIFY(mgr->ensureConnected("S"));
    mgr->setConnected("S", false, true);
    // One report of the connect and two of the disconnect make 3.
    QCOMPARE(nodeConnected.count(), 3);
    QVERIFY(!nodeConnected.at(1).at(1).toBool() && !nodeConnected.at(2).at(1).toBool());
    QCOMPARE(mgr->getConnection("S")->state(), eHttpWaitingRetry);
    // An unknown name adds no report, so the count stays at 3 and the next failure is the fourth.
    mgr->setConnected("nobody", false, false);
    QCOMPARE(nodeConnected.count(), 3);

    // A registered server's error is reported as the node being disconnected.
    const tpNetNode dead = NetNode::createNode(eNodeCQServer, cqLoopbackHost(cqFreeLoopbackPort()), "D", "");
    // The port is closed, so the attempt is refused and comes back as one more report, number 4,
    // with the flag false.
    mgr->addNode(dead, true);
    QTRY_COMPARE_WITH_TIMEOUT(nodeConnected.count(), 4, 10000);
    QCOMPARE(nodeConnected.at(3).at(0).value<tpNetNode>(), dead);
    QVERIFY(!nodeConnected.at(3).at(1).toBool());
    mgr->disconnectAll();
    env.mWindow.mpConnections.reset();
}

void tst_Connections::testTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passed");
    // Both counts come from what the two peer scripts serve; a change of their sites or channels
    // changes these texts.
    QTest::newRow("server") << int(eNodeCQServer) << false << "Received 2 sites from Srv" << true;
    QTest::newRow("recorder") << int(eNodeDVRecorder) << false << "Received 2 channels from Srv" << true;
    QTest::newRow("silent recorder") << int(eNodeDVRecorder) << true << "Timeout waiting for response" << false;
    QTest::newRow("silent server") << int(eNodeCQServer) << true << "Timeout waiting for response" << false;
}

void tst_Connections::testTexts()
{
    QFETCH(int, kind);
    QFETCH(bool, silent);
    QFETCH(QString, text);
    QFETCH(bool, passed);
    tcSilentServer silentPort;
    QVERIFY(silentPort.listen());
    // A silent row uses a port that gives no answer; the others go to the peer that fits the kind
    // of node.
    const quint16 port = silent ? silentPort.port() : kind == eNodeCQServer ? mnCqPort : mnDukePort;
    Connections mgr;
    // Both limits lie below the 15000 ms wait further down, so a test that times out still reports
    // inside that wait.
    mgr.setTestTimeoutMs(silent ? 500 : 10000);
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    QSignalSpy sites(&mgr, &Connections::sig_gotSites);
    const tpNetNode node = NetNode::createNode(kind, cqLoopbackHost(port), "Srv", kind == eNodeDVRecorder ? "duke" : "");
    mgr.test(node);
    QVERIFY(mgr.isTestRunning());
    QVERIFY(complete.wait(15000));
    QCOMPARE(complete.at(0).at(0).toString(), text);
    QCOMPARE(complete.at(0).at(1).toBool(), passed);
    // The site list is announced just for a server that answered: 1 in the first row, 0 for the
    // recorder and for both silent rows.
    QCOMPARE(sites.count(), passed && kind == eNodeCQServer ? 1 : 0);
    QVERIFY(!mgr.isTestRunning());
    QVERIFY(!mgr.getConnection("Srv")); // a test registers nothing
    // Gives a second completion report the chance to arrive, so that the count below would show
    // it.
    QTest::qWait(100);
    QCOMPARE(complete.count(), 1);
}

void tst_Connections::cameraTest()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcGstRtspPeer peer;
    QVERIFY2(peer.start({}), peer.output().constData());
    // The stream address comes from the peer itself, and the host data set below carries the same
    // port.
    auto cam = tcFakeNetNode::make("ONSIP", "IP Camera", peer.url());
    cam->setName("Cam");
    cam->setHostInfo(cqLoopbackHost(peer.port()));
    Connections mgr;
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    mgr.test(cam);
    QVERIFY(complete.wait(20000));
    QCOMPARE(complete.at(0).at(0).toString(), QStringLiteral("Video Received from Cam"));
    QVERIFY(complete.at(0).at(1).toBool());

    // This port accepts the connection instead of refusing it, so no error ends the test early and
    // the time limit has to.
    tcSilentServer silentPort;
    QVERIFY(silentPort.listen());
    auto mute = tcFakeNetNode::make("ONSIP", "IP Camera", QStringLiteral("rtsp://127.0.0.1:%1/x").arg(silentPort.port()));
    mute->setHostInfo(cqLoopbackHost(silentPort.port()));
    // Shortened only now, so the first test, which has to start a real stream, runs with the
    // manager's own limit.
    mgr.setTestTimeoutMs(500);
    mgr.test(mute);
    QVERIFY(complete.wait(10000));
    // Index 1 because the spy still holds the first test's report; the second run also shows that
    // one manager can test again after a finished test.
    QCOMPARE(complete.at(1).at(0).toString(), QStringLiteral("Timeout waiting for response"));
}

void tst_Connections::wrongPasswordChecks_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("heard"); // the start of the first report
    // The server's refusal arrives as a connection error with its status, the other two as a
    // completed test that did not pass, where false is written as 0.
    QTest::newRow("server") << int(eNodeCQServer) << "error:401:Host requires authentication";
    QTest::newRow("duke recorder") << int(eNodeDVRecorder) << "complete:0:Host requires authentication";
    QTest::newRow("IP camera") << int(eNodeIPCamera) << "complete:0:Incorrect username or password";
}

// "Check Site" with a wrong password: the first thing the site editor hears is the refused
// login, not the time-out.
void tst_Connections::wrongPasswordChecks()
{
    QFETCH(int, kind);
    QFETCH(QString, heard);
    // Declared outside the branch, because the peer must keep running until the end of the test.
    tcGstRtspPeer rtsp;
    tpNetNode node;
    if (kind == eNodeIPCamera) {
        if (!tcGstRtspPeer::available())
            CQ_SKIP_PEER("GStreamer RTSP peer not available");
        QVERIFY2(rtsp.start({"--auth", "digest"}), rtsp.output().constData());
        auto cam = tcFakeNetNode::make("ONSIP", "IP Camera", rtsp.url());
        cam->setName("Cam");
        // The peer asks for a digest login, and the host data carries a password it does not
        // accept.
        cam->setHostInfo(cqLoopbackHost(rtsp.port(), QStringLiteral("wrong")));
        node = cam;
    } else {
        const quint16 port = kind == eNodeCQServer ? mnCqPort : mnDukePort;
        node = NetNode::createNode(kind, cqLoopbackHost(port, QStringLiteral("wrong")), "Srv",
                                   kind == eNodeDVRecorder ? "duke" : "");
    }
    Connections mgr;
    // Longer than the 45000 ms wait below, so the test's own time-out cannot be the first thing
    // heard.
    mgr.setTestTimeoutMs(60000);
    // Both signals write into one list, which keeps their order: the first entry is the first
    // report of either kind.
    QStringList reports; // "error:<status>:<text>" or "complete:<passed>:<text>"
    connect(&mgr, &Connections::sig_connError, this, [&](QString astrText, int anStatus) {
        reports << QStringLiteral("error:%1:%2").arg(anStatus).arg(astrText);
    });
    connect(&mgr, &Connections::sig_testComplete, this, [&](QString astrText, bool abPassed) {
        reports << QStringLiteral("complete:%1:%2").arg(abPassed).arg(astrText);
    });
    mgr.test(node);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty(), 45000);
    QVERIFY2(reports.first().startsWith(heard), qPrintable(reports.first()));
    QVERIFY2(!reports.first().contains(QStringLiteral("Timeout waiting for response")), qPrintable(reports.first()));
    // In the server row just an error may have come and the test may still run. It is ended while
    // reports exists, since that list is declared after mgr and destroyed before it.
    mgr.cancelTest();
}

// The ONVIF test starts the stream once the camera's connection reports connected.
void tst_Connections::onvifTest()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcGstRtspPeer peer;
    QVERIFY2(peer.start({}), peer.output().constData());
    auto cam = tcFakeNetNode::make("N/A", tnConst::kTypeOnvifCamera, peer.url());
    cam->setName("Onvif");
    cam->setHostInfo(cqLoopbackHost(peer.port()));
    Connections mgr;
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    // Set just around test(), so the stub has to be connected inside that call. It is put back
    // before any check can return early, and later tests find a stub that does not answer.
    tcStubConnection::answers = true;
    mgr.test(cam);
    tcStubConnection::answers = false;
    QVERIFY(complete.wait(20000));
    QCOMPARE(complete.at(0).at(0).toString(), QStringLiteral("Video Received from Onvif"));
    QVERIFY(complete.at(0).at(1).toBool());
    // The tested camera must not stay behind in the registry.
    QVERIFY(!mgr.getConnection("Onvif"));
}

// A family whose connection class is not built still ends its test at the time-out.
void tst_Connections::testWithoutConnectionClass_data()
{
    QTest::addColumn<bool>("recorder");
    QTest::newRow("ONVIF camera") << false;
    QTest::newRow("tank recorder") << true;
}

void tst_Connections::testWithoutConnectionClass()
{
    QFETCH(bool, recorder);
    // Takes away the creator that initTestCase() registered, so the manager finds no class for the
    // ONVIF kind.
    Connections::registerConnectionCreator(eNodeOnvifCamera, nullptr);
    Connections mgr;
    mgr.setTestTimeoutMs(300);
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    // Port 1 is only a filler: without a connection class nothing is opened, and the 300 ms limit
    // is what ends the test.
    mgr.test(recorder ? NetNode::adopt(new DVRecorder("NoClass", cqLoopbackHost(1), tnConst::kFamilyTank))
                      : NetNode::createNode(eNodeOnvifCamera, cqLoopbackHost(1), "NoClass", ""));
    // The results are kept and the stub creator is registered again before any check. A failing
    // check returns at once and would otherwise leave the later tests without their stub.
    const bool running = mgr.isTestRunning();
    const bool ended = complete.wait(10000);
    registerStubOnvifConnection();
    QVERIFY(running);
    QVERIFY(ended);
    QCOMPARE(complete.at(0).at(0).toString(), QStringLiteral("Timeout waiting for response"));
    QVERIFY(!complete.at(0).at(1).toBool());
    QVERIFY(!mgr.isTestRunning());
}

// While a test runs, a registered server failing in the background does not reach the test.
void tst_Connections::testIgnoresOtherConnections()
{
    tcSilentServer silentPort;
    QVERIFY(silentPort.listen());
    Connections mgr;
    // Long enough for the background server's refusal to arrive while the test still runs.
    mgr.setTestTimeoutMs(1500);
    QSignalSpy errors(&mgr, &Connections::sig_connError);
    QSignalSpy nodeConnected(&mgr, &Connections::sig_nodeConnected);
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    mgr.test(NetNode::createNode(eNodeCQServer, cqLoopbackHost(silentPort.port()), "T", ""));
    mgr.addNode(NetNode::createNode(eNodeCQServer, cqLoopbackHost(cqFreeLoopbackPort()), "Bg", ""), true);
    QVERIFY(complete.wait(10000));
    QCOMPARE(complete.at(0).at(0).toString(), QStringLiteral("Timeout waiting for response"));
    // The background failure may not surface as an error of the test. The next check shows that
    // the failure did happen, without which a count of 0 would prove nothing.
    QCOMPARE(errors.count(), 0);
    QVERIFY(nodeConnected.count() >= 1);
    mgr.disconnectAll();
}

// Two requests for one stream share one pooled worker; a worker waits for its device
// connection, then plays.
void tst_Connections::unanswerableSearches_data()
{
    QTest::addColumn<QString>("series"); // empty: the maker's server
    QTest::addColumn<int>("delivery");   // of the search reply
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("disconnect"); // disconnected once the search is out
    QTest::addColumn<QString>("error");   // part of the listener's error text
    const int whole = tcFakeHttpServer::eWhole;
    QTest::newRow("server: error status") << "" << whole << QByteArray("500") << false << "replied";
    QTest::newRow("server: wrong password") << "" << whole << QByteArray("401") << false << "authentication";
    QTest::newRow("server: reply cut") << "" << int(tcFakeHttpServer::eCutBody) << QByteArray("200") << false << "";
    // Bytes keep coming here, so it is the limit on the whole request, 1000 ms, that ends it, not
    // the 10000 ms request timeout.
    QTest::newRow("server: reply drips past the deadline")
        << "" << int(tcFakeHttpServer::eDrip) << QByteArray("200") << false << "No answer within 1000 ms";
    QTest::newRow("server: disconnected in flight")
        << "" << int(tcFakeHttpServer::eStall) << QByteArray("200") << true << "Disconnected";
    QTest::newRow("eric: silent recorder") << "eric" << whole << QByteArray() << false << "connection timeout";
    // The start-up limit is raised to 60000 ms for this row, so the disconnect comes first and
    // decides the error text.
    QTest::newRow("eric: disconnected while starting") << "eric" << whole << QByteArray() << true << "Disconnected";
    QTest::newRow("duke: no recording search") << "duke" << whole << QByteArray() << false << "not supported";
}

// A search that cannot be answered ends in the listener's error, once: nothing stays pending.
void tst_Connections::unanswerableSearches()
{
    QFETCH(QString, series);
    QFETCH(int, delivery);
    QFETCH(QByteArray, status);
    QFETCH(bool, disconnect);
    QFETCH(QString, error);
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    tcSilentServer silent;
    QVERIFY(silent.listen());
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    server.mnDripMs = 100;
    // The row's delivery applies to the search alone; the site list before it arrives whole.
    server.setDeliveryFor("/search", tcFakeHttpServer::teDelivery(delivery));
    // A 401 row refuses whatever is asked. Otherwise the site list succeeds, so the connection
    // gets as far as the search, and only the search receives the row's status. The 400 blanks
    // give the cut and dripping deliveries a body to work on.
    server.setHandler([&](const tsHttpRequest &r) {
        if (status == "401")
            return tcFakeHttpServer::response(401, {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\""});
        if (r.target.startsWith("/getsites"))
            return tcFakeHttpServer::response(200, {}, "{\"sites\":[]}");
        return tcFakeHttpServer::response(status.toInt(), {}, QByteArray(400, ' '));
    });
    const bool eric = series == QLatin1String("eric");
    const tpNetNode node = NetNode::createNode(series.isEmpty() ? eNodeCQServer : eNodeDVRecorder,
                                               cqLoopbackHost(eric ? silent.port() : server.port()), "N", series);
    mgr->addNode(node, false);
    const auto conn = mgr->getConnection("N");
    QVERIFY(conn);
    conn->setRequestTimeoutMs(10000);
    // For eric the deadline is moved out of the way, so that the 300 ms start-up limit below
    // produces the error; for the others 1000 ms is the limit under test.
    conn->setRequestDeadlineMs(eric ? 60000 : 1000);
    if (auto *e = qobject_cast<EricConnection *>(conn.data()))
        e->setStartupTimeoutMs(disconnect ? 60000 : 300);
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create();
    search->node = node;
    search->mode = RecordingSearch::eRecordingDays;
    search->path = QStringLiteral("search/1/2/1");
    search->date = QDate(2026, 6, 10);
    search->listener = &listener;
    // Only the eric rows file the search with the node beforehand, under its own key.
    if (eric)
        node->putSearchRequest(search->key(), search);
    mgr->searchHost("N", search);
    if (disconnect) {
        // Two requests mean that the site list is done and the search is out, so the disconnect
        // hits it in flight. The eric row disconnects right away, while the recorder is still
        // starting.
        if (!eric)
            QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 10000);
        conn->disConnect();
    }
    QTRY_COMPARE_WITH_TIMEOUT(listener.mFailed.size(), 1, 20000);
    QVERIFY2(listener.mErrors.at(0).contains(error), qPrintable(listener.mErrors.at(0)));
    // Leaves time for a second report of the same search, which the next check would catch.
    QTest::qWait(200);
    QCOMPARE(listener.mFailed.size(), 1);
    QVERIFY(listener.mCompleted.isEmpty());
    mgr->disconnectAll();
    // Closing down must not report the finished search again: one failure and no completion still
    // add up to 1.
    QCOMPARE(listener.mFailed.size() + listener.mCompleted.size(), 1);
    env.mWindow.mpConnections.reset();
}

// Asks for the same stream twice and then looks the worker up in the pool. The node is added
// without connecting, so this is about the pool's bookkeeping and not about pictures.
void tst_Connections::pooledWorker()
{
    Connections mgr;
    const tpNetNode server = NetNode::createNode(eNodeCQServer, cqLoopbackHost(mnCqPort), "S", "");
    mgr.addNode(server, false);
    const RtspStreamRecord rec = cqLoopbackStream(1, 1, 2);
    const auto conn = mgr.getConnection("S");
    const tpRTSPStreamer a = mgr.getStreamer(rec, conn, nullptr, false);
    const tpRTSPStreamer b = mgr.getStreamer(rec, conn, nullptr, false);
    QVERIFY(a);
    QCOMPARE(a, b);
    QCOMPARE(mgr.pooledStreamers("S").size(), 1);
    bool exact = false;
    RtspStreamRecord other = rec;
    other.streamId = QStringLiteral("2");
    // With stream 2 asked for and only stream 1 pooled, the search still returns the node's worker
    // but sets exact to false.
    QCOMPARE(mgr.findStreamer("S", exact, other), a);
    QVERIFY(!exact);
    // The call stands left of &&, so exact is read only after findStreamer() has set it.
    QVERIFY(mgr.findStreamer("S", exact, rec) == a && exact);
    // The disconnect empties the pool although a and b still hold the worker.
    mgr.setConnected("S", false, false);
    QVERIFY(mgr.pooledStreamers("S").isEmpty());
}

// Two tiles on one stream share one worker and one server session; a tile that asks for the
// high stream keeps showing the low one until the high worker's first frame, then moves.
void tst_Connections::highLowSwap()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcGstRtspPeer peer;
    QVERIFY2(peer.start({}), peer.output().constData());
    // The relay stands between the workers and the peer and counts connections, which shows on the
    // network side whether a worker is really shared.
    tcTcpRelay relay;
    relay.backends << peer.port();
    QVERIFY(relay.listen());

    installTileHooks();
    Connections mgr;
    // A camera kind whose stub connection counts as connected at once.
    auto cam = tcFakeNetNode::make("N/A", tnConst::kTypeOnvifCamera, QStringLiteral("rtsp://127.0.0.1:%1/test").arg(relay.port()));
    cam->setName("Cam");
    cam->setHostInfo(cqLoopbackHost(relay.port()));
    mgr.addNode(cam, false);
    const auto conn = mgr.getConnection("Cam");
    QVERIFY(conn);
    conn->waitRetry(false); // idle: connected

    auto source = tpDVChannel::create(QStringLiteral("Cam"), 0, QStringLiteral("Cam"));
    // The high stream has id 1 and the low one id 2. The pool reaches this list through the tile's
    // source hook, and the change to high must end up with id 1.
    source->setStreamList(tsStreamList(tsStreamRef("Main", "1"), tsStreamRef("Sub", "2")));
    tcFakeTile a, b;
    a.mpSource = b.mpSource = source;
    RtspStreamRecord low;
    low.host = QStringLiteral("127.0.0.1");
    low.rtspPort = relay.port();
    low.channel = 0;
    low.streamDisp = QStringLiteral("Sub");
    low.streamId = QStringLiteral("2");
    a.mpStreamer = mgr.getStreamer(low, conn, asViewer(&a), false);
    QVERIFY(a.mpStreamer);
    // Waits for a running stream, so that the second tile joins a worker that already plays.
    QTRY_VERIFY_WITH_TIMEOUT(a.mnFrames > 3, 15000);
    b.mpStreamer = mgr.getStreamer(low, conn, asViewer(&b), false);
    QCOMPARE(a.mpStreamer, b.mpStreamer);
    QCOMPARE(mgr.pooledStreamers("Cam").size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(b.mnFrames > 3, 15000);
    // Two tiles with pictures but a single accepted connection: the second tile opened none of its
    // own.
    QCOMPARE(relay.accepted, 1);

    const tpRTSPStreamer lowWorker = a.mpStreamer;
    // The test sets the tile's wish itself, before it asks for the change.
    a.mbHigh = true;
    const tpRTSPStreamer target = mgr.streamChange(asViewer(&a), "Cam", true, lowWorker);
    QVERIFY(target && target != lowWorker);
    QVERIFY(target->mRecord.highRes);
    QCOMPARE(target->mRecord.streamId, QStringLiteral("1"));
    // Checked without returning to the event loop, so no frame of the high stream can have been
    // delivered yet and the swap must still be pending.
    QCOMPARE(a.mpStreamer, lowWorker); // still on the low stream
    QCOMPARE(mgr.pendingSwaps(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(a.mpStreamer, target, 15000);
    QCOMPARE(mgr.pendingSwaps(), 0);
    const int atSwap = a.mnFrames;
    // Needs four more frames after the swap: with 10 at the swap it is done at 14. The wait lasts
    // as long as frames keep coming, and a failure prints how many did.
    QVERIFY2(tnProgressWait::whileMoving([&] { return a.mnFrames > atSwap + 3; }, [&] { return a.mnFrames; }),
             qPrintable(QString::number(a.mnFrames - atSwap)));
    // The tile notes each change of sender, so the list must begin with the low worker and end
    // with the high one.
    QCOMPARE(a.mlFrom.first(), lowWorker.data());
    QCOMPARE(a.mlFrom.last(), target.data());
    // One connection for each worker; both stay pooled because the other tile still shows the low
    // stream.
    QCOMPARE(relay.accepted, 2);
    QCOMPARE(mgr.pooledStreamers("Cam").size(), 2);
    // The other tile stays on the low worker; asking for the same resolution changes nothing.
    QCOMPARE(b.mpStreamer, lowWorker);
    QCOMPARE(mgr.streamChange(asViewer(&b), "Cam", false, lowWorker), lowWorker);
    QCOMPARE(mgr.pendingSwaps(), 0);
    // The tiles are declared after mgr and destroyed before it, so the hooks go first and the
    // manager cannot reach a dead tile through them.
    Connections::setTileHooks({});
    mgr.setConnected("Cam", false, false);
}

// A QR-code tank recorder switches its stream inside the worker; the worker's record and
// the tile's flag follow, so the next change switches back.
void tst_Connections::qrCodeSwitchInPlace()
{
    installTileHooks();
    Connections mgr;
    auto node = tcFakeNetNode::make("tank", tnConst::kTypeOnvifCamera);
    node->setName("Q");
    tsHostInfo h;
    // The host is named by a QR code in place of an address. No peer runs here: the test follows
    // the worker's record and the tile's flag, not frames.
    h.hostType = 2;
    h.qrCode = QStringLiteral("QR123");
    node->setHostInfo(h);
    mgr.addNode(node, false);
    const auto conn = mgr.getConnection("Q");
    auto source = tpDVChannel::create(QStringLiteral("Q"), 1, QStringLiteral("Q"));
    source->setStreamList(tsStreamList(tsStreamRef("Main", "1"), tsStreamRef("Sub", "2")));
    tcFakeTile fake;
    fake.mpSource = source;
    RtspStreamRecord low;
    low.host = QStringLiteral("QR123");
    low.channel = 1;
    low.streamDisp = QStringLiteral("Sub");
    low.streamId = QStringLiteral("2");
    fake.mpStreamer = mgr.getStreamer(low, conn, asViewer(&fake), false);
    const tpRTSPStreamer worker = fake.mpStreamer;
    QVERIFY(worker);
    // High, low and high again must give the stream ids 1, 2 and 1 on one and the same worker,
    // with nothing pending and a pool of one. Going back matters, since it works only if the
    // record followed the change before.
    for (bool high : {true, false, true}) {
        QCOMPARE(mgr.streamChange(asViewer(&fake), "Q", high, worker), worker);
        QCOMPARE(worker->mRecord.highRes, high);
        QCOMPARE(worker->mRecord.streamId, high ? QStringLiteral("1") : QStringLiteral("2"));
        // The test never sets this flag itself; the manager does, through the tile hook.
        QCOMPARE(fake.mbHigh, high);
        QCOMPARE(mgr.pendingSwaps(), 0);
        QCOMPARE(mgr.pooledStreamers("Q").size(), 1);
    }
    Connections::setTileHooks({});
    mgr.disconnectAll();
}

void tst_Connections::attachAndDetach()
{
    tcFakeNodeEnv env(false);
    auto mgr = QSharedPointer<Connections>::create();
    env.mWindow.mpConnections = mgr;
    installTileHooks();
    // VideoViewer is only declared here, so the shared pointer cannot delete it as such. The
    // deleter turns the pointer back into the tcFakeTile it was made from.
    const QSharedPointer<VideoViewer> tile(asViewer(new tcFakeTile), [](VideoViewer *v) { delete asTile(v); });
    // Has to be set up before the call that logs the warning; the test also fails if the warning
    // does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("attachViewer.*\"Nobody\".*not found"));
    QVERIFY(!mgr->attachViewer(tile, "Nobody", 0, 1, false));

    auto cam = tcFakeNetNode::make("N/A", tnConst::kTypeOnvifCamera, QStringLiteral("rtsp://127.0.0.1:1/x"));
    cam->setName("Cam");
    // Nothing listens on this port, so the worker gets no pictures; the test is about who holds
    // it.
    cam->setHostInfo(cqLoopbackHost(cqFreeLoopbackPort()));
    mgr->addNode(cam, false);
    auto *stub = qobject_cast<tcStubConnection *>(mgr->getConnection("Cam").data());
    const tpRTSPStreamer worker = mgr->attachViewer(tile, "Cam", 0, 1, false);
    QVERIFY(worker);
    QCOMPARE(stub->connects, 1); // an inactive connection is connected first
    QCOMPARE(mgr->pooledStreamers("Cam"), QList<tpRTSPStreamer>{worker});
    // Attaching the same tile to the same stream again must return the worker it already has.
    QCOMPARE(mgr->attachViewer(tile, "Cam", 0, 1, false), worker);
    mgr->detachStreamer("Cam", worker);
    // The pool has let go of the worker, but the local pointer keeps it alive, so the test stops
    // it itself with teardown().
    QVERIFY(mgr->pooledStreamers("Cam").isEmpty());
    Connections::setTileHooks({});
    worker->teardown();
    env.mWindow.mpConnections.reset();
}

// The include that follows brings in the meta-object code for the Q_OBJECT classes defined in this
// .cpp file; without it they would not link.
QTEST_MAIN(tst_Connections)
#include "tst_connections.moc"
