// Stream workers against GStreamer's RTSP server serving a recorded clip: playback speeds,
// pause and resume, and the end of the clip while exporting.
#include "peerskip.h"
#include "exportsink.h"
#include "fakenetnode.h"
#include "loopbackpeers.h"
#include "peerprocess.h"
#include "progresswait.h"
#include "rtspstream.h"
#include "rtspstreamer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include "logging.h"

namespace {

class tcCountingSink : public tcExportSink
{
    Q_OBJECT
public:
    using tcExportSink::tcExportSink;
    bool isEnded() const override { return mbEnded; }
    void slot_updateVideo(QByteArray aabVideo, uint, AVCodecID, qlonglong alFrameTime) override
    {
        if (mbEnded)
            return;
        if (aabVideo.isEmpty()) {
            mbEndMark = true;
            slot_endExport();
            return;
        }
        ++mnFrames;
        mlLastFrameTime = alFrameTime;
    }
    void slot_updateAudio(QByteArray) override {}
    void slot_endExport() override { mbEnded = true; }
    int mnFrames = 0;
    qlonglong mlLastFrameTime = 0;
    bool mbEnded = false, mbEndMark = false;
};

// Passes a client's connection on to the server and keeps the requests the client sent. The
// client's stream interleaves its RTCP reports as '$' frames, which may come right before a
// request: requests are read as the server reads them, frames passed over.
class tcRecordingRelay : public QObject
{
    Q_OBJECT
public:
    bool listen(quint16 anTarget)
    {
        mnTarget = anTarget;
        connect(&mServer, &QTcpServer::newConnection, this, &tcRecordingRelay::onConnection);
        return mServer.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return mServer.serverPort(); }

    // The Scale header of each PLAY request sent so far ("" for none).
    QStringList playScales() const
    {
        QStringList lScales;
        for (const QByteArray &abRequest : mlRequests) {
            if (!abRequest.startsWith("PLAY "))
                continue;
            QString strScale;
            for (const QByteArray &abLine : abRequest.split('\n'))
                if (abLine.toLower().startsWith("scale:"))
                    strScale = QString::fromLatin1(abLine.mid(6).trimmed());
            lScales << strScale;
        }
        return lScales;
    }

private:
    void onConnection()
    {
        while (QTcpSocket *pClient = mServer.nextPendingConnection()) {
            auto *pServer = new QTcpSocket(pClient);
            auto pPending = std::make_shared<QByteArray>();
            connect(pClient, &QTcpSocket::readyRead, this, [this, pClient, pServer, pPending]() {
                const QByteArray ab = pClient->readAll();
                *pPending += ab;
                takeRequests(*pPending);
                pServer->write(ab); // held until connected
            });
            connect(pServer, &QTcpSocket::readyRead, pClient,
                    [pClient, pServer]() { pClient->write(pServer->readAll()); });
            connect(pClient, &QTcpSocket::disconnected, pServer, &QTcpSocket::disconnectFromHost);
            connect(pServer, &QTcpSocket::disconnected, pClient, &QTcpSocket::disconnectFromHost);
            pServer->connectToHost(QHostAddress::LocalHost, mnTarget);
        }
    }

    // Takes the whole requests and frames off the front of one connection's bytes.
    void takeRequests(QByteArray &arPending)
    {
        for (;;) {
            if (arPending.startsWith('$')) {
                if (arPending.size() < 4)
                    return;
                const int nFrame = 4 + ((uchar(arPending[2]) << 8) | uchar(arPending[3]));
                if (arPending.size() < nFrame)
                    return;
                arPending.remove(0, nFrame);
                continue;
            }
            const int nEnd = arPending.indexOf("\r\n\r\n");
            if (nEnd < 0)
                return;
            const QByteArray abHead = arPending.left(nEnd + 2);
            int nBody = 0;
            for (const QByteArray &abLine : abHead.split('\n'))
                if (abLine.toLower().startsWith("content-length:"))
                    nBody = abLine.mid(15).trimmed().toInt();
            if (arPending.size() < nEnd + 4 + nBody)
                return;
            mlRequests << abHead;
            arPending.remove(0, nEnd + 4 + nBody);
        }
    }

    QTcpServer mServer;
    quint16 mnTarget = 0;
    QList<QByteArray> mlRequests;
};

} // namespace

class tst_WorkerLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void playbackOfRecordedClip();

private:
    QTemporaryDir mDir;
    QString mstrClip;
};

void tst_WorkerLive::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    const QString strFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (strFfmpeg.isEmpty())
        CQ_SKIP_PEER("ffmpeg not installed");
    mstrClip = mDir.filePath(QStringLiteral("clip.mp4"));
    const int nRc = QProcess::execute(strFfmpeg, {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc=size=320x240:rate=25", "-t", "30", "-c:v", "libx264",
                                                  "-g", "5", "-pix_fmt", "yuv420p", "-profile:v", "baseline", mstrClip});
    QCOMPARE(nRc, 0);
    RTSPStreamer::setExporterFactory(
        [](const QString &, QObject *apParent) -> tcExportSink * { return new tcCountingSink(apParent); });
}

void tst_WorkerLive::playbackOfRecordedClip()
{
    gnLogMask = qEnvironmentVariableIntValue("CQ_TEST_LOGMASK");
    tcGstRtspPeer peer;
    QVERIFY2(peer.start({"--file", mstrClip, "--no-share"}), peer.output().constData());
    tcRecordingRelay relay;
    QVERIFY(relay.listen(peer.port()));
    auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"),
                                    QStringLiteral("rtsp://127.0.0.1:%1/test").arg(relay.port()));
    const RtspStreamRecord rec = cqLoopbackStream(relay.port(), 4, 2);
    auto worker = RTSPStreamer::create(rec, node, 1, false);
    QList<int> lAnswered;
    QStringList lErrors;
    connect(worker.data(), &RTSPStreamer::sig_rtspResponse, this, [&](int aiState) { lAnswered << aiState; });
    connect(worker.data(), &RTSPStreamer::sig_rtspError, this,
            [&](QString astrText, int aiCode) { lErrors << QStringLiteral("%1|%2").arg(astrText).arg(aiCode); });
    QSignalSpy frames(worker.data(), &RTSPStreamer::sig_frameReady);
    QSignalSpy goodbye(worker.data(), &RTSPStreamer::sig_goodbye);

    const qint64 lNow = QDateTime::currentMSecsSinceEpoch();
    PlayTimes t;
    t.base = lNow;
    t.start = lNow;
    t.stop = lNow + 30000;
    t.speed = 1;
    t.numChannels = 1;
    worker->setPlayback(t);
    QTRY_VERIFY_WITH_TIMEOUT(lAnswered.contains(eRtspPlay), 15000);
    auto *pSink = static_cast<tcCountingSink *>(worker->beginExport(QStringLiteral("clip.mkv")));
    QVERIFY(pSink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 30000);
    QVERIFY2(tnProgressWait::whileMoving([&] { return frames.count() > 5 && pSink->mnFrames > 5; },
                                         [&] { return frames.count() + pSink->mnFrames; }),
             qPrintable(QStringLiteral("%1 pictures, %2 exported").arg(frames.count()).arg(pSink->mnFrames)));

    // Each speed goes out as its own PLAY with a Scale header once packets flow; the server seeks
    // for each request, which takes seconds on a loaded machine.
    for (int nSpeed : {2, 1}) {
        const int nBefore = lAnswered.count(eRtspSpeed);
        worker->setPlaybackSpeed(nSpeed);
        QTRY_COMPARE_WITH_TIMEOUT(lAnswered.count(eRtspSpeed), nBefore + 1, 20000);
        QCOMPARE(relay.playScales().value(relay.playScales().size() - 1), QStringLiteral("%1.0").arg(nSpeed));
    }
    QVERIFY2(lErrors.isEmpty(), qPrintable(lErrors.join('\n')));

    // Pausing the worker ends the running export; pausing a playback session sends PAUSE.
    worker->pause();
    QTRY_VERIFY_WITH_TIMEOUT(lAnswered.contains(eRtspPause), 20000);
    QVERIFY(worker->isPaused());
    QVERIFY(!worker->isExporting());
    pSink = static_cast<tcCountingSink *>(worker->beginExport(QStringLiteral("clip2.mkv")));
    QVERIFY(pSink);
    worker->slot_play();
    QTRY_VERIFY_WITH_TIMEOUT(lAnswered.contains(eRtspResume), 20000);
    QVERIFY(!worker->isPaused());
    QTRY_VERIFY_WITH_TIMEOUT(pSink->mnFrames > 0, 30000);
    QVERIFY2(tnProgressWait::whileMoving([&] { return pSink->mnFrames > 5; }, [&] { return pSink->mnFrames; }),
             qPrintable(QString::number(pSink->mnFrames)));
    QVERIFY(pSink->mlLastFrameTime > 0); // frame times follow the RTP position

    // Reverse: played back to the clip's start, which ends it like its end does. So close to the
    // start, the server's BYE may come before its reply to the request, and the BYE closes the
    // session: the request itself is checked where it was sent.
    worker->setPlaybackSpeed(-4);
    QTRY_COMPARE_WITH_TIMEOUT(relay.playScales().size(), 5, 20000);
    QCOMPARE(relay.playScales(), QStringList({QString(), "2.0", "1.0", "1.0", "-4.0"}));

    // The end of the clip: BYE, the export's end mark, then the goodbye.
    QPointer<tcCountingSink> pGuard(pSink);
    QTRY_COMPARE_WITH_TIMEOUT(goodbye.count(), 1, 20000);
    QCOMPARE(goodbye.at(0).at(0).toInt(), 4);
    QCOMPARE(goodbye.at(0).at(1).toInt(), 2);
    QTRY_VERIFY(pGuard && pGuard->mbEndMark);
    QVERIFY(!worker->isExporting());
    QVERIFY2(lErrors.isEmpty(), qPrintable(lErrors.join('\n')));
    worker.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(tst_WorkerLive)
#include "tst_workerlive.moc"
