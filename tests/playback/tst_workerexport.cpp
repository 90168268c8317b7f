// A running stream written to a clip through its stream worker: GStreamer's RTSP server with
// µ-law audio, the worker's export entry, the registered clip writer, ffprobe on the result.
#include "peerskip.h"
#include "clipexporter.h"
#include "clipfixture.h"
#include "livecliprows.h"
#include "exporterregistration.h"
#include "fakenetnode.h"
#include "loopbackpeers.h"
#include "peerprocess.h"
#include "progresswait.h"
#include "rtspstreamer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnClipFixture;

class tst_WorkerExport : public QObject
{
    Q_OBJECT
    QTemporaryDir mDir;

private slots:
    void initTestCase()
    {
        if (!tcGstRtspPeer::available())
            CQ_SKIP_PEER("GStreamer RTSP peer not available");
        QVERIFY(mDir.isValid());
        registerClipExporter();
    }

    void liveStreamToClip_data()
    {
        addLiveClipRows();
    }

    void liveStreamToClip()
    {
        QFETCH(QString, codec);
        QFETCH(int, container);
        QFETCH(QString, probedCodec);
        QFETCH(QString, ext);
        tcGstRtspPeer peer;
        QVERIFY2(peer.start({"--codec", codec, "--audio", "pcmu", "--width", "640", "--height", "360", "--gop", "25"}),
                 peer.output().constData());
        auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("IP Camera"), peer.url());
        const RtspStreamRecord rec = cqLoopbackStream(peer.port(), 1, 1);
        tpRTSPStreamer worker = RTSPStreamer::create(rec, node, 0, false);
        QSignalSpy frames(worker.data(), &RTSPStreamer::sig_frameReady);
        worker->startup();
        // The first pictures wait for the peer's encoder to start; the rest for the work to move.
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 60000);
        QVERIFY2(tnProgressWait::whileMoving([&] { return frames.count() > 3; }, [&] { return frames.count(); }),
                 qPrintable(QStringLiteral("%1 frames").arg(frames.count())));

        QPointer<tcClipExporter> w = qobject_cast<tcClipExporter *>(worker->beginExport(QStringLiteral("Cam:1:Door")));
        QVERIFY(w);
        w->mstrExportDir = mDir.filePath(QTest::currentDataTag());
        w->miContainer = container;
        w->mbLiveCapture = false;
        qint64 lProgress = 0;
        int nProgress = 0;
        bool bDone = false, bOk = false;
        QString strPath, strReason;
        QObject context; // the handlers go with this function
        connect(w, &tcClipExporter::sig_exportProgress, &context, [&](qint64 l, const QString &) {
            lProgress += l;
            ++nProgress;
        });
        connect(w, &tcClipExporter::sig_exportComplete, &context,
                [&](const QString &, bool ok, const QString &reason, const QString &path) {
                    bDone = true;
                    bOk = ok;
                    strReason = reason;
                    strPath = path;
                });
        // 3 s of video that the peer encodes live: as long as it takes while frames keep coming.
        QVERIFY2(tnProgressWait::whileMoving([&] { return nProgress >= 75; }, [&] { return nProgress; }),
                 qPrintable(QStringLiteral("%1 frames, %2 ms").arg(nProgress).arg(lProgress)));
        worker->endExport(); // the writer ends before this returns
        QVERIFY(bDone);
        QVERIFY2(bOk, qPrintable(strReason));
        QVERIFY(strPath.startsWith(w->mstrExportDir + QStringLiteral("/Cam-1-Door_")));
        QVERIFY(strPath.endsWith(ext));
        QVERIFY(!worker->isExporting());
        worker.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const tsProbe p = probe(strPath);
        QCOMPARE(p.mVideo.value("codec_name").toString(), probedCodec);
        QCOMPARE(p.mVideo.value("width").toInt(), 640);
        QCOMPARE(p.mVideo.value("height").toInt(), 360);
        QVERIFY(p.mVideo.value("nb_read_frames").toString().toInt() >= 50);
        QCOMPARE(p.mAudio.value("codec_name").toString(), QStringLiteral("pcm_mulaw"));
        QCOMPARE(decodeErrors(strPath), QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_WorkerExport)
#include "tst_workerexport.moc"
