// A clip written from a QR-code tank recorder's video: the device-library stand-in's frames
// through a stream worker and the registered clip writer, then ffprobe and a full ffmpeg decode.
#include "clipexporter.h"
#include "clipfixture.h"
#include "constants.h"
#include "exporterregistration.h"
#include "hxseriesqrclient.h"
#include "rtspstreamer.h"
#include "sdkstandinrig.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnClipFixture;
using namespace tnSdkStandIn;

class tst_TankQrExport : public QObject
{
    Q_OBJECT
    QTemporaryDir mDir;

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
        registerTankNodeTypes();
        tcHxSeriesQRClient::registerFactory();
        registerClipExporter();
    }

    void playbackRangeToClip();
    void liveToClip_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("container");
        QTest::addColumn<QString>("probedCodec");
        QTest::addColumn<QString>("ext");
        QTest::newRow("h264 avi") << "h264" << 1 << "h264" << ".avi";
        QTest::newRow("h265 mkv") << "h265" << 1 << "hevc" << ".mkv";
        QTest::newRow("mjpeg mov") << "mjpeg" << 2 << "mjpeg" << ".mov";
    }

    void liveToClip()
    {
        QFETCH(QString, codec);
        QFETCH(int, container);
        QFETCH(QString, probedCodec);
        QFETCH(QString, ext);
        tsRecorder r;
        r.qrId = QStringLiteral("QR-EXPORT");
        r.password = QStringLiteral("pw");
        r.channels.resize(1);
        r.channels[0].main.res = QStringLiteral("352x288");
        r.channels[0].main.enct = codec;
        r.channels[0].main.gop = 25;
        tsSdkStandInRig rig(r);

        tsHostInfo host;
        host.hostType = 2;
        host.qrCode = r.qrId;
        host.userId = QStringLiteral("admin");
        host.userPw = QStringLiteral("pw");
        tpNetNode node = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("Q"), QStringLiteral("tank"));
        qSharedPointerCast<TankRecorder>(node)->sdkLogin();
        RtspStreamRecord rec;
        rec.channel = 1;
        rec.highRes = true;
        tpRTSPStreamer worker = RTSPStreamer::create(rec, node, 0, false);
        QSignalSpy frames(worker.data(), &RTSPStreamer::sig_frameReady);
        worker->startup();
        worker->slot_play();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 3, 30000);

        QPointer<tcClipExporter> w = qobject_cast<tcClipExporter *>(worker->beginExport(QStringLiteral("Q:1:Gate")));
        QVERIFY(w);
        w->mstrExportDir = mDir.filePath(QTest::currentDataTag());
        w->miContainer = container;
        w->mbLiveCapture = false;
        int nProgress = 0;
        bool bDone = false, bOk = false;
        QString strPath, strReason;
        QObject context;
        connect(w, &tcClipExporter::sig_exportProgress, &context, [&](qint64, const QString &) { ++nProgress; });
        connect(w, &tcClipExporter::sig_exportComplete, &context,
                [&](const QString &, bool ok, const QString &reason, const QString &path) {
                    bDone = true;
                    bOk = ok;
                    strReason = reason;
                    strPath = path;
                });
        QTRY_VERIFY_WITH_TIMEOUT(nProgress >= 60, 60000);
        worker->endExport();
        QVERIFY(bDone);
        QVERIFY2(bOk, qPrintable(strReason));
        QVERIFY(strPath.endsWith(ext));
        worker.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE_WITH_TIMEOUT(counters().openPlays, 0, 30000);

        const tsProbe p = probe(strPath);
        QCOMPARE(p.mVideo.value("codec_name").toString(), probedCodec);
        QCOMPARE(p.mVideo.value("width").toInt(), 352);
        QCOMPARE(p.mVideo.value("height").toInt(), 288);
        QVERIFY(p.mVideo.value("nb_read_frames").toString().toInt() >= 40);
        QCOMPARE(p.mAudio.value("codec_name").toString(), QStringLiteral("pcm_mulaw"));
        QCOMPARE(p.mAudio.value("sample_rate").toString(), QStringLiteral("8000"));
        QCOMPARE(decodeErrors(strPath), QByteArray());
    }
};

// An export of a recorded range, as the export dialog starts it: the clip ends by itself at the
// range's end, and the progress counts the range, not the epoch.
void tst_TankQrExport::playbackRangeToClip()
{
    const qint64 recStart = QDateTime(QDate(2021, 5, 3), QTime(10, 0), Qt::LocalTime).toMSecsSinceEpoch();
    tsRecorder r;
    r.qrId = QStringLiteral("QR-EXPORT");
    r.password = QStringLiteral("pw");
    r.channels.resize(1);
    r.channels[0].main.res = QStringLiteral("352x288");
    r.channels[0].main.gop = 25;
    r.channels[0].recordings = {tsRecording{recStart, recStart + 600000, 2}};
    tsSdkStandInRig rig(r);
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = r.qrId;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    tpNetNode node = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("Q"), QStringLiteral("tank"));
    qSharedPointerCast<TankRecorder>(node)->sdkLogin();
    RtspStreamRecord rec;
    rec.channel = 1;
    rec.highRes = true;
    tpRTSPStreamer worker = RTSPStreamer::create(rec, node, 1, true);
    QPointer<tcClipExporter> w = qobject_cast<tcClipExporter *>(worker->beginExport(QStringLiteral("Q:1:Gate")));
    QVERIFY(w);
    w->mstrExportDir = mDir.filePath(QStringLiteral("range"));
    w->miContainer = 1;
    w->mbLiveCapture = false;
    qint64 progress = 0;
    bool bDone = false, bOk = false;
    QString strPath, strReason;
    QObject context;
    connect(w, &tcClipExporter::sig_exportProgress, &context, [&](qint64 l, const QString &) { progress += l; });
    connect(w, &tcClipExporter::sig_exportComplete, &context,
            [&](const QString &, bool ok, const QString &reason, const QString &path) {
                bDone = true;
                bOk = ok;
                strReason = reason;
                strPath = path;
            });
    PlayTimes times;
    times.base = recStart + 60000;
    times.endTime = times.base + 4000;
    worker->setPlayback(times);
    QTRY_VERIFY_WITH_TIMEOUT(bDone, 60000); // no end call: the range's end closes the clip
    QVERIFY2(bOk, qPrintable(strReason));
    QVERIFY2(progress > 3000 && progress <= 5000, qPrintable(QString::number(progress)));
    const QList<tsPlayCall> calls = playCalls();
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls[0].fromMs, times.base);
    QCOMPARE(calls[0].toMs, times.endTime + 999); // whole seconds
    worker.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_COMPARE_WITH_TIMEOUT(counters().openPlays, 0, 30000);

    const tsProbe p = probe(strPath);
    QCOMPARE(p.mVideo.value("codec_name").toString(), QStringLiteral("h264"));
    const double seconds = p.mFormat.value("duration").toString().toDouble();
    QVERIFY2(seconds > 3.0 && seconds < 6.0, qPrintable(QString::number(seconds)));
    QCOMPARE(decodeErrors(strPath), QByteArray());
}

QTEST_MAIN(tst_TankQrExport)
#include "tst_tankqrexport.moc"
