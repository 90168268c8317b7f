// Eight stream workers against one GStreamer RTSP peer, churned for a while (CQ_SOAK_SECONDS,
// default 4): destroyed and recreated, paused and resumed, torn down and restarted. Every
// worker and stream counter returns to its start once they are gone. Meant for sanitizer builds.
#include "peerskip.h"
#include "diagnostics.h"
#include "fakenetnode.h"
#include "peerprocess.h"
#include "rtspstream.h"
#include "rtspstreamer.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

class tst_WorkerSoak : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void eightWorkers();
};

void tst_WorkerSoak::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
}

void tst_WorkerSoak::eightWorkers()
{
    const int nSeconds = qEnvironmentVariableIsSet("CQ_SOAK_SECONDS") ? qEnvironmentVariableIntValue("CQ_SOAK_SECONDS")
                                                                       : 4;
    tcGstRtspPeer peer;
    // A pipeline per session: one shared by all stalls every session while one of them lags behind.
    QVERIFY2(peer.start({"--audio", "pcmu", "--fps", "15", "--no-share"}), peer.output().constData());
    auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), peer.url());

    const QString strContainer = QStringLiteral("Stream Container");
    const int nContainers = tnDiagnostics::objectCount(strContainer);
    const int nStreams = tcRTSPStream::streamCount();
    const int nSockets = tcRTSPStream::socketCount();
    const int nReceiving = tcRTSPStream::receivingStreamCount();

    constexpr int kWorkers = 8;
    QVector<tpRTSPStreamer> workers(kWorkers);
    qint64 lFrames = 0, lAudio = 0, lImages = 0;
    int nCreated = 0, nErrors = 0;
    auto make = [&](int i) {
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = peer.port();
        rec.channel = i;
        rec.streamId = QStringLiteral("1");
        workers[i] = RTSPStreamer::create(rec, node, 0, false);
        RTSPStreamer *pWorker = workers[i].data();
        connect(pWorker, &RTSPStreamer::sig_frameReady, this, [&lFrames, &lImages, pWorker] {
            ++lFrames;
            if (!pWorker->currentImage().isNull())
                ++lImages;
        });
        connect(pWorker, &RTSPStreamer::sig_audioReady, this, [&lAudio] { ++lAudio; });
        connect(pWorker, &RTSPStreamer::sig_rtspError, this, [&nErrors](QString astrText, int) {
            ++nErrors;
            qWarning() << "stream error" << astrText;
        });
        pWorker->startup();
        pWorker->addWatcher();
        ++nCreated;
    };
    for (int i = 0; i < kWorkers; ++i)
        make(i);

    QRandomGenerator rng(20261212);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nSeconds * 1000) {
        QTest::qWait(200);
        const int i = int(rng.bounded(kWorkers));
        switch (rng.bounded(6)) {
        case 0: // the last holder lets go: deferred deletion, then a new worker
            workers[i].reset();
            make(i);
            break;
        case 1:
            workers[i]->pause();
            break;
        case 2:
            workers[i]->slot_play();
            break;
        case 3:
            workers[i]->teardown();
            workers[i]->startup();
            break;
        case 4: // what a tile reads directly from the GUI thread
            lImages += workers[i]->currentImage().isNull() ? 0 : 1;
            lImages += workers[i]->isPaused() ? 0 : 1;
            break;
        default:
            workers[i]->removeWatcher();
            workers[i]->addWatcher();
            break;
        }
    }
    // On a loaded machine the peer may not have served a frame yet: the workers still run, so wait.
    QTRY_VERIFY2_WITH_TIMEOUT(lFrames > 0 && lImages > 0 && lAudio > 0,
                              qPrintable(QStringLiteral("%1 frames, %2 audio packets").arg(lFrames).arg(lAudio)), 60000);
    qInfo() << "workers created" << nCreated << "frames" << lFrames << "audio packets" << lAudio << "errors" << nErrors;

    workers.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(tnDiagnostics::objectCount(strContainer), nContainers);
    QCOMPARE(tcRTSPStream::streamCount(), nStreams);
    QCOMPARE(tcRTSPStream::socketCount(), nSockets);
    QCOMPARE(tcRTSPStream::receivingStreamCount(), nReceiving);
}

QTEST_MAIN(tst_WorkerSoak)
#include "tst_workersoak.moc"
