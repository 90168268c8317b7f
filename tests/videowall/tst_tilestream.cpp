// Tiles on real stream workers against GStreamer's RTSP server: moving video, two tiles
// sharing one server session, the last stop closing it, and a server that goes away; the
// same through the connection manager's pool; pictures converted to the size the tiles paint.
#include "peerskip.h"
#include "tilefakes.h"

#include "connections.h"
#include "constants.h"
#include "fakenetnode.h"
#include "logging.h"
#include "peerprocess.h"
#include "videodecoder.h"
#include "videoframes.h"
#include "videonode.h"
#include "videowidget.h"

#include <QVideoSurfaceFormat>
#include <QtTest>

namespace {

// When the tile's surface last took a frame (0 never).
qint64 lastPresent(const tpVideoViewer &apTile)
{
    return apTile->videoWidget()->videoSurface()->stats().mnLastPresent;
}

// A connection that never talks to its device: idle counts as connected.
class tcIdleConnection : public HttpConnection
{
public:
    using HttpConnection::HttpConnection;
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}
};

} // namespace

class tst_TileStream : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void movingVideoOnTwoTilesOfOneSession();
    void serverGoneShowsErrorAndRestartsOnTimer();
    void tilesShareOneSessionThroughTheManager();
    void picturesOfTheSizeTheTilesPaint();
    void stalledGuiLosesNoPicture();

private:
    bool startPeer(tcGstRtspPeer &arPeer, const QStringList &alExtra = {});
    tpVideoViewer shownTile(int aiX);
    // Two tiles of one session: the first stop keeps the stream, the last closes the session.
    void stopOneThenTheLast(tcGstRtspPeer &arPeer, const tpVideoViewer &apA, const tpVideoViewer &apB);

    tcTestSettingsDb mDb;
    tcFakeWindow *mpWindow = nullptr;
    QSharedPointer<tcFakePool> mpPool;
    quint16 mnPort = 0;
};

void tst_TileStream::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    QVERIFY(mDb.open());
    gnLogMask = qEnvironmentVariableIntValue("CQ_TEST_LOGMASK");
}

void tst_TileStream::init()
{
    mpWindow = new tcFakeWindow;
    gpMainWindow = mpWindow;
    mpPool = QSharedPointer<tcFakePool>::create();
    mpPool->mbStartWorkers = true;
    mpPool->mfMake = [this](const QString &astrName, int aiSite, int aiChannel, bool abHigh) {
        auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("IP Camera"),
                                        QStringLiteral("rtsp://127.0.0.1:%1/test").arg(mnPort));
        node->setName(astrName);
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = mnPort;
        rec.siteId = aiSite;
        rec.channel = aiChannel;
        rec.highRes = abHigh;
        return RTSPStreamer::create(rec, node, 0, false);
    };
    mpWindow->mpPool = mpPool;
}

void tst_TileStream::cleanup()
{
    mpPool.reset();
    gpMainWindow = nullptr;
    delete mpWindow;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool tst_TileStream::startPeer(tcGstRtspPeer &arPeer, const QStringList &alExtra)
{
    if (!arPeer.start(QStringList{"--no-share", "--count-frames", "--pattern", "ball"} + alExtra))
        return false;
    mnPort = arPeer.port();
    return true;
}

tpVideoViewer tst_TileStream::shownTile(int aiX)
{
    const tpVideoViewer tile = VideoViewer::create();
    tile->setWindowTitle(QStringLiteral("tile %1").arg(aiX));
    tile->setGeometry(20 + aiX * 340, 40, 320, 240);
    tile->show();
    return tile;
}

void tst_TileStream::movingVideoOnTwoTilesOfOneSession()
{
    tcGstRtspPeer peer;
    QVERIFY2(startPeer(peer), peer.output().constData());
    const tpVideoNode source = QSharedPointer<DVChannel>::create("Yard", 1, "cam-a");
    const tpVideoViewer a = shownTile(0);
    a->setSource(source, true);
    QVERIFY(a->hasStream());
    QTRY_VERIFY_WITH_TIMEOUT(a->videoWidget()->videoSurface()->isActive(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(a->messageText(), QString(), 20000); // the loading message goes with the first frame

    // Moving video: a later picture differs from an earlier one.
    const QImage first = a->grab().toImage();
    QTRY_VERIFY_WITH_TIMEOUT(a->grab().toImage() != first, 20000);

    // A second tile of the same stream shares the worker and its one server session.
    const tpVideoViewer b = shownTile(1);
    b->setSource(QSharedPointer<DVChannel>::create("Yard", 1, "cam-a"), true);
    QCOMPARE(b->streamer(), a->streamer());
    QCOMPARE(mpPool->mmWorkers.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(b->videoWidget()->videoSurface()->isActive(), 20000);

    stopOneThenTheLast(peer, a, b);
}

void tst_TileStream::stopOneThenTheLast(tcGstRtspPeer &arPeer, const tpVideoViewer &apA, const tpVideoViewer &apB)
{
    // Stopping one keeps the stream for the other.
    apA->sendStreamCommand(false, true);
    QVERIFY(!apA->videoWidget()->videoSurface()->isActive());
    for (int i = 0; i < 3; ++i) {
        const qint64 mark = lastPresent(apB);
        QTRY_VERIFY_WITH_TIMEOUT(lastPresent(apB) > mark, 20000);
    }
    QVERIFY(!arPeer.output().contains("SENT"));

    // Stopping the last closes the session: the server ends its only media.
    apB->sendStreamCommand(false, true);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += arPeer.output()).contains("SENT 0 "), 30000);
    QVERIFY2(!out.contains("SENT 1 "), out.constData());
}

void tst_TileStream::serverGoneShowsErrorAndRestartsOnTimer()
{
    tcGstRtspPeer peer;
    QVERIFY2(startPeer(peer), peer.output().constData());
    const quint16 port = mnPort;
    const tpVideoViewer tile = shownTile(0);
    tile->setSource(QSharedPointer<DVChannel>::create("Gate", 1, "cam-b"), true);
    QTRY_VERIFY_WITH_TIMEOUT(tile->videoWidget()->videoSurface()->isActive(), 20000);

    peer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!tile->hasStream(), 20000);
    QVERIFY(!tile->videoWidget()->videoSurface()->isActive());
    const QString shown = tile->messageText();
    QVERIFY2(shown.startsWith("Error ") || shown.endsWith("loading..."), qPrintable(shown));

    // The server comes back on the same port; the tile's restart timer brings the video back.
    tcGstRtspPeer again;
    QVERIFY2(startPeer(again, {"--port", QString::number(port)}), again.output().constData());
    QTRY_VERIFY_WITH_TIMEOUT(tile->videoWidget()->videoSurface()->isActive(), 45000);
    tile->sendStreamCommand(false, true);
}

void tst_TileStream::tilesShareOneSessionThroughTheManager()
{
    tcGstRtspPeer peer;
    QVERIFY2(startPeer(peer), peer.output().constData());
    // The manager's pool in place of the fake one: the tiles wrap it themselves.
    mpWindow->mpPool.reset();
    auto mgr = QSharedPointer<Connections>::create();
    mpWindow->mpManager = mgr;
    // A camera kind whose connection counts as connected at once.
    Connections::registerConnectionCreator(eNodeOnvifCamera, [](const tpNetNode &n) {
        return QSharedPointer<HttpConnection>(new tcIdleConnection(n), &QObject::deleteLater);
    });
    auto cam = tcFakeNetNode::make("N/A", tnConst::kTypeOnvifCamera,
                                   QStringLiteral("rtsp://127.0.0.1:%1/test").arg(mnPort));
    cam->setName("Cam");
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.hostType = 0;
    host.portId = mnPort;
    host.rtspPort = mnPort;
    cam->setHostInfo(host);
    mgr->addNode(cam, false);
    QVERIFY(mgr->getConnection("Cam"));
    mgr->getConnection("Cam")->waitRetry(false);

    const tpVideoViewer a = shownTile(0), b = shownTile(1);
    a->setSource(QSharedPointer<DVChannel>::create("Cam", 0, "Cam"), true);
    QTRY_VERIFY_WITH_TIMEOUT(a->videoWidget()->videoSurface()->isActive(), 20000);
    b->setSource(QSharedPointer<DVChannel>::create("Cam", 0, "Cam"), true);
    QTRY_VERIFY_WITH_TIMEOUT(b->videoWidget()->videoSurface()->isActive(), 20000);
    QVERIFY(a->streamer() && a->streamer() == b->streamer());
    QCOMPARE(mgr->pooledStreamers("Cam").size(), 1);

    stopOneThenTheLast(peer, a, b);
    mgr->disconnectAll();
    mpWindow->mpManager.reset();
}

// A small tile gets pictures of its own size; a digital zoom, or a larger tile of the same
// stream, gets them whole again.
void tst_TileStream::picturesOfTheSizeTheTilesPaint()
{
    tcGstRtspPeer peer;
    QVERIFY2(startPeer(peer, {"--width", "640", "--height", "480"}), peer.output().constData());
    auto frameSize = [](const tpVideoViewer &apTile) {
        return apTile->videoWidget()->videoSurface()->surfaceFormat().frameSize();
    };
    const tpVideoViewer a = shownTile(0);
    a->resize(200, 150); // paints 198 x 148
    a->setSource(QSharedPointer<DVChannel>::create("Yard", 1, "cam-a"), true);
    QTRY_COMPARE_WITH_TIMEOUT(frameSize(a), QSize(197, 148), 20000);
    QCOMPARE(a->streamer()->pictureSize(), QSize(640, 480));

    a->setSelected(true);
    QWheelEvent wheel(QPointF(50, 50), a->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(a.data(), &wheel);
    QVERIFY(a->videoWidget()->zoomFactor() > 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(frameSize(a), QSize(640, 480), 20000);
    a->slot_resized(); // zoom back to 1
    QTRY_COMPARE_WITH_TIMEOUT(frameSize(a), QSize(197, 148), 20000);

    const tpVideoViewer b = shownTile(1); // 320 x 240: more than a third of the picture
    b->setSource(QSharedPointer<DVChannel>::create("Yard", 1, "cam-a"), true);
    QCOMPARE(b->streamer(), a->streamer());
    QTRY_COMPARE_WITH_TIMEOUT(frameSize(a), QSize(640, 480), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(frameSize(b), QSize(640, 480), 20000);
    b->sendStreamCommand(false, true);
    QTRY_COMPARE_WITH_TIMEOUT(frameSize(a), QSize(197, 148), 20000);
    a->sendStreamCommand(false, true);
}

// A GUI thread held up (a long paint, a busy slot) while the stream decodes on: each waiting
// announcement reads its own picture, not the newest one again.
void tst_TileStream::stalledGuiLosesNoPicture()
{
    tcGstRtspPeer peer;
    QVERIFY2(startPeer(peer), peer.output().constData());
    const tpVideoViewer a = shownTile(0);
    a->setSource(QSharedPointer<DVChannel>::create("Yard", 1, "cam-a"), true);
    QTRY_VERIFY_WITH_TIMEOUT(a->streamer() && a->videoWidget()->videoSurface()->isActive(), 20000);
    QSignalSpy announced(a->streamer().data(), &RTSPStreamer::sig_frameReady);
    QTRY_VERIFY_WITH_TIMEOUT(announced.count() > 10, 20000);
    for (int round = 0; round < 3; ++round) {
        const qint64 repeated = VideoViewer::repeatedPictures();
        const qint64 overflowed = tcVideoDecoder::overflowedAnnounced();
        const int before = announced.count();
        QThread::msleep(200); // five pictures at 25 fps
        QTRY_VERIFY_WITH_TIMEOUT(announced.count() > before + 10, 20000);
        // A loaded machine may hold the GUI thread longer than the queue lasts; only those
        // pictures may repeat.
        QVERIFY2(VideoViewer::repeatedPictures() - repeated <= tcVideoDecoder::overflowedAnnounced() - overflowed,
                 qPrintable(QStringLiteral("%1 repeated, %2 dropped from the queue")
                                .arg(VideoViewer::repeatedPictures() - repeated)
                                .arg(tcVideoDecoder::overflowedAnnounced() - overflowed)));
    }
    a->sendStreamCommand(false, true);
}

QTEST_MAIN(tst_TileStream)
#include "tst_tilestream.moc"
