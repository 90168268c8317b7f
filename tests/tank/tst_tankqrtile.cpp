// A QR-code tank recorder's channel on a real tile through the connection manager, against the
// device-library stand-in: the tile plays a channel past the status buffer, a Disconnect ends the
// login and its play and the tile says so, a Connect logs in once more and the picture moves again.
#include "../videowall/tilefakes.h"

#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "hxseriesqrclient.h"
#include "sdkstandin.h"
#include "tankconnection.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"
#include "tanksdk.h"
#include "videonode.h"
#include "videowidget.h"

#include <QtTest>
#include <chrono>

using namespace tnSdkStandIn;

namespace {
const QString kNode = QStringLiteral("QR Tank");
const QString kNat = QStringLiteral("nat.test");

// Steady-clock nanoseconds of the tile's last picture (0 never).
qint64 lastPresent(const tpVideoViewer &apTile)
{
    return apTile->videoWidget()->videoSurface()->stats().mnLastPresent;
}

int livePlays()
{
    int n = 0;
    for (const tsPlayCall &c : playCalls())
        n += c.function == QLatin1String("NET_SDK_LivePlay") && c.channel == 199 ? 1 : 0;
    return n;
}
} // namespace

class tst_TankQrTile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void disconnectThenConnect();

private:
    tcTestSettingsDb mDb;
};

void tst_TankQrTile::initTestCase()
{
    QVERIFY(mDb.open());
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    tcHxSeriesQRClient::registerFactory();
}

void tst_TankQrTile::disconnectThenConnect()
{
    // 300 channels: channel 200 lies past the 64 records of the status buffer.
    tsRecorder device;
    device.qrId = QStringLiteral("QR7F3A9C21");
    device.password = QStringLiteral("pw");
    device.channels.resize(300);
    tsChannel &yard = device.channels[199];
    yard.name = QStringLiteral("Yard");
    yard.main.res = QStringLiteral("320x240");
    yard.sub.res = QStringLiteral("176x144");
    yard.sub.audio = QStringLiteral("OFF");
    reset();
    addRecorder(device);
    setNatHost(kNat);
    gpSettingsDb->setValue(tcTankSDK::kNatHostKey, kNat);

    tcFakeWindow window;
    gpMainWindow = &window;
    const auto manager = QSharedPointer<Connections>::create();
    window.mpManager = manager;
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = device.qrId;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    const tpNetNode node = NetNode::createNode(eNodeDVRecorder, host, kNode, QStringLiteral("tank"));
    manager->addNode(node, false);
    const auto conn = manager->getConnection(kNode).dynamicCast<TankConnection>();
    QVERIFY(conn);

    manager->setConnected(kNode, true, true); // the site tree's Connect
    QTRY_VERIFY_WITH_TIMEOUT(conn->isConnected(), 20000);
    const tpDVChannel channel = conn->channelMap().value(200);
    QVERIFY(channel && channel->isEnabled());
    QCOMPARE(channel->channelName(), QStringLiteral("Yard"));

    const tpVideoViewer tile = VideoViewer::create();
    tile->setGeometry(20, 40, 320, 240);
    tile->show();
    tile->setSource(channel, true);
    QTRY_VERIFY_WITH_TIMEOUT(lastPresent(tile) > 0, 30000);
    QCOMPARE(livePlays(), 1);
    QCOMPARE(counters().openLogins, 1);

    // Disconnect: the login ends at once, its play with it; the tile says it is disconnected.
    manager->setConnected(kNode, false, false);
    QCOMPARE(counters().openLogins, 0);
    QTRY_COMPARE_WITH_TIMEOUT(counters().openPlays, 0, 10000);
    QCOMPARE(tile->messageText(), channel->fullId() + QStringLiteral(" disconnected"));
    QVERIFY(!tile->videoWidget()->videoSurface()->isActive());
    QTest::qWait(1000);
    QCOMPARE(livePlays(), 1);
    QCOMPARE(counters().logins, 1);

    // Connect: one new login, a new play, and pictures after it.
    const qint64 connectedAt =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    manager->setConnected(kNode, true, true);
    QTRY_COMPARE_WITH_TIMEOUT(livePlays(), 2, 20000);
    QCOMPARE(counters().logins, 2);
    QCOMPARE(counters().openLogins, 1);
    QTRY_VERIFY_WITH_TIMEOUT(lastPresent(tile) > connectedAt, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->messageText().contains(QLatin1String("disconnected")), 10000);

    tile->sendStreamCommand(false, true);
    manager->disconnectAll();
    QTRY_COMPARE_WITH_TIMEOUT(counters().openPlays, 0, 10000);
    QCOMPARE(counters().openLogins, 0);
    window.mpManager.reset();
    gpMainWindow = nullptr;
}

QTEST_MAIN(tst_TankQrTile)
#include "tst_tankqrtile.moc"
