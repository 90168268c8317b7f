// A tile whose stream falls silent: after 10 s without data the stream ends, the first restart
// of the tile's timer is dropped and the second one brings the video back.
#include "peerskip.h"
#include "tilefakes.h"

#include "fakenetnode.h"
#include "peerprocess.h"
#include "videonode.h"
#include "videowidget.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Passes RTSP connections to the server; while muted, nothing of the server reaches the client.
class tcMutingRelay : public QObject
{
public:
    bool mbMuted = false;
    quint16 mnBackend = 0;
    bool listen()
    {
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = mServer.nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, mnBackend);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [this, in, out] {
                    const QByteArray ab = out->readAll();
                    if (!mbMuted)
                        in->write(ab);
                });
                connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            }
        });
        return mServer.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return mServer.serverPort(); }

private:
    QTcpServer mServer;
};

} // namespace

class tst_TileSilence : public QObject
{
    Q_OBJECT
private slots:
    void silenceRestartsOnSecondTimeout();
};

void tst_TileSilence::silenceRestartsOnSecondTimeout()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcTestSettingsDb db;
    QVERIFY(db.open());
    tcGstRtspPeer peer;
    QVERIFY2(peer.start({"--pattern", "ball"}), peer.output().constData());
    tcMutingRelay relay;
    relay.mnBackend = peer.port();
    QVERIFY(relay.listen());

    tcFakeWindow window;
    gpMainWindow = &window;
    auto pool = QSharedPointer<tcFakePool>::create();
    pool->mbStartWorkers = true;
    pool->mfMake = [&relay](const QString &astrName, int, int aiChannel, bool) {
        auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("IP Camera"),
                                        QStringLiteral("rtsp://127.0.0.1:%1/test").arg(relay.port()));
        node->setName(astrName);
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = relay.port();
        rec.channel = aiChannel;
        return RTSPStreamer::create(rec, node, 0, false);
    };
    window.mpPool = pool;
    {
        const tpVideoViewer tile = VideoViewer::create();
        tile->resize(320, 240);
        tile->show();
        tile->setSource(QSharedPointer<DVChannel>::create("Porch", 1, "cam-s"), true);
        QTRY_VERIFY_WITH_TIMEOUT(tile->videoWidget()->videoSurface()->isActive(), 20000);
        QCOMPARE(pool->mlCalls.count("attach cam-s"), 1);

        relay.mbMuted = true;
        QElapsedTimer silent;
        silent.start();
        QTRY_VERIFY_WITH_TIMEOUT(pool->mlCalls.contains("detach cam-s"), 20000); // the stream ended
        QVERIFY(silent.elapsed() >= 9000);
        QVERIFY(!tile->hasStream());
        QVERIFY(tile->messageText().endsWith("loading..."));
        relay.mbMuted = false;

        QElapsedTimer down;
        down.start();
        QTRY_VERIFY_WITH_TIMEOUT(pool->mlCalls.count("attach cam-s") == 2, 45000);
        QVERIFY2(down.elapsed() > 20000, "restarted on the first timeout"); // 15 s dropped, 30 s taken
        QTRY_VERIFY_WITH_TIMEOUT(tile->videoWidget()->videoSurface()->isActive(), 20000);
        tile->sendStreamCommand(false, true);
    }
    pool.reset();
    window.mpPool.reset();
    gpMainWindow = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(tst_TileSilence)
#include "tst_tilesilence.moc"
