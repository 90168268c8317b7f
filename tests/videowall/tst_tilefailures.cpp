// Tiles whose source cannot stream say why and keep retrying, through the connection manager's
// pool: a camera whose connection never got a stream address, a server that refuses PLAY, and
// an ONVIF camera (the fake of tests/peers) that refuses the login.
#include "tilefakes.h"
#include "../onvif/fakeonvifcamera.h"
#include "onvifnodetypes.h"

#include "connections.h"
#include "constants.h"
#include "fakenetnode.h"
#include "logging.h"
#include "scriptedrtsppeer.h"
#include "videonode.h"
#include "videowidget.h"

#include <QtTest>

namespace {

// A connection that never talks to its device: idle counts as connected, unless it is told that
// its query sequence failed, when it stays down and retries.
class tcCameraConnection : public HttpConnection
{
public:
    using HttpConnection::HttpConnection;
    bool isConnected() const override { return !mbFailed && HttpConnection::isConnected(); }
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}
    bool mbFailed = false;
};

} // namespace

class tst_TileFailures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failedStartShowsReasonAndRetries_data();
    void failedStartShowsReasonAndRetries();
    void refusedLoginShowsConnectionReason();

private:
    tcTestSettingsDb mDb;
    Connections::tfConnectionCreator mfCameraConnection; // the real ONVIF connection
    tcFakeWindow *mpWindow = nullptr;
    QSharedPointer<Connections> mpManager;
};

void tst_TileFailures::initTestCase()
{
    QVERIFY(mDb.open());
    gnLogMask = qEnvironmentVariableIntValue("CQ_TEST_LOGMASK");
    registerOnvifNodeTypes();
    mfCameraConnection = Connections::connectionCreator(eNodeOnvifCamera);
    Connections::registerConnectionCreator(eNodeOnvifCamera, [](const tpNetNode &n) {
        return QSharedPointer<HttpConnection>(new tcCameraConnection(n), &QObject::deleteLater);
    });
}

void tst_TileFailures::init()
{
    mpWindow = new tcFakeWindow;
    gpMainWindow = mpWindow;
    mpManager = QSharedPointer<Connections>::create();
    mpWindow->mpManager = mpManager;
}

void tst_TileFailures::cleanup()
{
    mpManager->disconnectAll();
    mpWindow->mpManager.reset();
    mpManager.reset();
    gpMainWindow = nullptr;
    delete mpWindow;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_TileFailures::failedStartShowsReasonAndRetries_data()
{
    QTest::addColumn<bool>("withAddress"); // the camera's connection found its stream address
    QTest::addColumn<QString>("message");
    QTest::newRow("no stream address") << false << "Error RTSP connect failed - host target not configured";
    QTest::newRow("PLAY refused") << true << "Error Network response error 404 - disconnecting...";
}

void tst_TileFailures::failedStartShowsReasonAndRetries()
{
    QFETCH(bool, withAddress);
    QFETCH(QString, message);
    tcScriptedRtspPeer peer;
    QVERIFY(peer.listen());
    peer.setHandler([&peer](const tsRtspRequest &r) {
        return r.method == "PLAY" ? tcScriptedRtspPeer::reply(404, r.cseq(), {}, {}, "Not Found") : peer.defaultReply(r);
    });
    auto cam = tcFakeNetNode::make("N/A", tnConst::kTypeOnvifCamera);
    cam->setName("Gate Dome");
    auto giveAddress = [&cam, &peer] {
        cam->mstrUrl = peer.url();
        tsHostInfo host;
        host.ipAddr = QStringLiteral("127.0.0.1");
        host.hostType = 0;
        host.portId = peer.port();
        host.rtspPort = peer.port();
        cam->setHostInfo(host);
    };
    if (withAddress)
        giveAddress();
    mpManager->addNode(cam, false);
    const auto conn = mpManager->getConnection("Gate Dome").dynamicCast<tcCameraConnection>();
    QVERIFY(conn);
    conn->mbFailed = !withAddress;
    conn->waitRetry(false);

    const tpVideoViewer tile = VideoViewer::create();
    tile->setGeometry(20, 40, 320, 240);
    tile->show();
    tile->setSource(QSharedPointer<DVChannel>::create("Gate Dome", 0, "Gate Dome"), true);
    // The reason shows once the connection's time-out has passed at the latest (with room for a
    // loaded machine), not only when the tile's restart comes.
    QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), message, conn->connectTimeoutMs() + 8000);
    QVERIFY(!tile->videoWidget()->videoSurface()->isActive());
    QVERIFY(mpManager->pooledStreamers("Gate Dome").isEmpty()); // the failed worker is not handed out again
    // It stays while the tile waits.
    QTest::qWait(4000);
    QCOMPARE(tile->messageText(), message);

    // The restart timer tries again with what the source says by then: a camera whose connection
    // found its stream address meanwhile is asked on a new connection.
    const int connections = peer.connectionCount();
    giveAddress();
    conn->mbFailed = false;
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() > connections && peer.methods().count("PLAY") > connections, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), QStringLiteral("Error Network response error 404 - disconnecting..."),
                              10000);
    tile->sendStreamCommand(false, true);
}

// The camera's connection knows why it failed; the tile says that, not what a session to an
// address the camera never gave would say (its default RTSP port, refused).
void tst_TileFailures::refusedLoginShowsConnectionReason()
{
    const Connections::tfConnectionCreator fake = Connections::connectionCreator(eNodeOnvifCamera);
    Connections::registerConnectionCreator(eNodeOnvifCamera, mfCameraConnection);
    tcFakeCamera cam;
    QVERIFY(cam.start({{"users", QJsonObject{{"admin", "other"}}}}));
    const auto node = makeCameraNode(cam.port(), QStringLiteral("admin"), QStringLiteral("secret"),
                                     QStringLiteral("Door Cam"));
    mpManager->addNode(node, false);
    Connections::registerConnectionCreator(eNodeOnvifCamera, fake);
    QVERIFY(mpManager->getConnection("Door Cam").dynamicCast<tcOnvifConnection>());

    const tpVideoViewer tile = VideoViewer::create();
    tile->setGeometry(20, 40, 320, 240);
    tile->show();
    tile->setSource(QSharedPointer<DVChannel>::create("Door Cam", 0, "Door Cam"), true);
    const QString reason = QStringLiteral("Error response from site: Sender not authorized");
    QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), reason, kWaitMs);
    QVERIFY(mpManager->pooledStreamers("Door Cam").isEmpty());
    // It stays while the tile waits and its restart tries again.
    QTest::qWait(3000);
    QCOMPARE(tile->messageText(), reason);
    QVERIFY(mpManager->pooledStreamers("Door Cam").isEmpty());
    tile->sendStreamCommand(false, true);
}

QTEST_MAIN(tst_TileFailures)
#include "tst_tilefailures.moc"
