// A tile whose stream falls silent: after 10 s without data the stream ends, the first restart
// of the tile's timer is dropped and the second one brings the video back. A camera that ends its
// live session with an RTCP BYE ends the stream the same way, and the tile says so.
#include "peerskip.h"
#include "tilefakes.h"

#include "exportsink.h"
#include "fakenetnode.h"
#include "messagebox.h"
#include "peerprocess.h"
#include "videonode.h"
#include "videowidget.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Counts what it is given and reports its end as the clip writer does.
class tcCountingSink : public tcExportSink
{
    Q_OBJECT
public:
    explicit tcCountingSink(QObject *apParent) : tcExportSink(apParent) {}
    bool isEnded() const override { return mbEnded; }
    void slot_updateVideo(QByteArray aabVideo, uint, AVCodecID, qlonglong) override
    {
        if (mbEnded)
            return;
        if (aabVideo.isEmpty())
            return slot_endExport();
        ++mnFrames;
    }
    void slot_updateAudio(QByteArray) override {}
    void slot_endExport() override
    {
        if (mbEnded)
            return;
        mbEnded = true;
        emit sig_exportComplete(QStringLiteral("cam-s"), mnFrames > 0, QString(), QStringLiteral("/clips/cam-s.avi"));
    }
    bool mbEnded = false;
    int mnFrames = 0;

signals:
    void sig_exportComplete(QString astrSiteName, bool abSuccess, QString astrReason, QString astrPath);
};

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

// A worker of an IP camera named so, on a stream server of this machine.
tpRTSPStreamer loopbackWorker(const QString &astrName, int aiChannel, quint16 anPort, const QString &astrUrl)
{
    auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("IP Camera"), astrUrl);
    node->setName(astrName);
    RtspStreamRecord rec;
    rec.host = QStringLiteral("127.0.0.1");
    rec.rtspPort = anPort;
    rec.channel = aiChannel;
    return RTSPStreamer::create(rec, node, 0, false);
}

} // namespace

class tst_TileSilence : public QObject
{
    Q_OBJECT
private slots:
    void silenceRestartsOnSecondTimeout();
    void goodbyeEndsStreamAndCaptureThenRestarts_data();
    void goodbyeEndsStreamAndCaptureThenRestarts();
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
        return loopbackWorker(astrName, aiChannel, relay.port(),
                              QStringLiteral("rtsp://127.0.0.1:%1/test").arg(relay.port()));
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

void tst_TileSilence::goodbyeEndsStreamAndCaptureThenRestarts_data()
{
    QTest::addColumn<int>("tiles"); // showing the one stream, so sharing its worker
    QTest::newRow("one tile") << 1;
    QTest::newRow("two tiles, one worker") << 2;
}

// The camera ends each live session with a BYE after some seconds of video: the tiles say the
// stream ended, the capture ends with its cause, nothing can be captured while they wait, and a new
// session (DESCRIBE, PLAY) brings the video back.
void tst_TileSilence::goodbyeEndsStreamAndCaptureThenRestarts()
{
    QFETCH(int, tiles);
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcTestSettingsDb db;
    QVERIFY(db.open());
    tcGstRtspPeer peer;
    QVERIFY2(peer.start({"--pattern", "ball", "--no-share", "--end-after", "6", "--log-methods", "--log-setup"}),
             peer.output().constData());
    auto describes = [&peer] { return peer.output().count("METHOD DESCRIBE"); };

    QList<QPointer<tcCountingSink>> sinks;
    RTSPStreamer::setExporterFactory([&sinks](const QString &, QObject *apParent) -> tcExportSink * {
        auto *sink = new tcCountingSink(apParent);
        sinks << sink;
        return sink;
    });
    QStringList boxes;
    tnMsgBox::setHook([&boxes](const tnMsgBox::tsBoxRequest &r) {
        boxes << r.strTitle + "|" + r.strText;
        return QMessageBox::Ok;
    });

    tcFakeWindow window;
    gpMainWindow = &window;
    auto pool = QSharedPointer<tcFakePool>::create();
    pool->mbStartWorkers = true;
    pool->mfMake = [&peer](const QString &astrName, int, int aiChannel, bool) {
        return loopbackWorker(astrName, aiChannel, peer.port(), peer.url());
    };
    window.mpPool = pool;
    {
        QList<tpVideoViewer> wall;
        for (int i = 0; i < tiles; ++i) {
            const tpVideoViewer tile = VideoViewer::create();
            tile->resize(320, 240);
            tile->show();
            tile->setSource(QSharedPointer<DVChannel>::create("Porch", 1, "cam-s"), true);
            wall << tile;
        }
        for (const tpVideoViewer &tile : wall)
            QTRY_VERIFY_WITH_TIMEOUT(tile->videoWidget()->videoSurface()->isActive(), 20000);
        const tpRTSPStreamer worker = wall.first()->streamer();
        QVERIFY(worker);
        QCOMPARE(wall.last()->streamer(), worker);
        QCOMPARE(describes(), 1);

        wall.first()->beginLiveCapture();
        QCOMPARE(sinks.size(), 1);
        const QPointer<tcCountingSink> capture = sinks.first();
        QCOMPARE(wall.first()->borderColour(), QString("firebrick"));

        // The BYE: every tile lets the worker go and says why, and the capture ends with its cause.
        QTRY_VERIFY_WITH_TIMEOUT(pool->mlCalls.contains("detach cam-s"), 30000);
        for (const tpVideoViewer &tile : wall) {
            QTRY_VERIFY(!tile->hasStream());
            QCOMPARE(tile->messageText(), QString("cam-s:1:Porch stream ended by the device"));
            QCOMPARE(tile->borderColour(), QString("black"));
        }
        QVERIFY(capture && capture->mbEnded && capture->mnFrames > 0);
        QCOMPARE(capture->endCause(), QString("the device ended the stream"));
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(QRegularExpression("^Live Capture\\|The live capture of cam-s ended at \\S+ \\S+: the device "
                                    "ended the stream\\.\\nIts clip is saved at /clips/cam-s\\.avi$")
                     .match(boxes.first())
                     .hasMatch(),
                 qPrintable(boxes.first()));

        // While the tiles wait to restart, nothing is captured on them.
        for (const tpVideoViewer &tile : wall) {
            tile->beginLiveCapture();
            QCOMPARE(tile->borderColour(), QString("black"));
        }
        QCOMPARE(sinks.size(), 1);

        // The camera answers a new session: the tiles play again, on one new worker, and say nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(describes() >= 2, 60000);
        for (const tpVideoViewer &tile : wall)
            QTRY_VERIFY_WITH_TIMEOUT(tile->hasStream() && tile->videoWidget()->videoSurface()->isActive() &&
                                         tile->messageText().isEmpty(),
                                     20000);
        QVERIFY(wall.first()->streamer() != worker);
        QCOMPARE(wall.last()->streamer(), wall.first()->streamer());
        QCOMPARE(boxes.size(), 1);
        for (const tpVideoViewer &tile : wall)
            tile->sendStreamCommand(false, true);
    }
    pool.reset();
    window.mpPool.reset();
    gpMainWindow = nullptr;
    tnMsgBox::setHook(nullptr);
    RTSPStreamer::setExporterFactory(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(tst_TileSilence)
#include "tst_tilesilence.moc"
