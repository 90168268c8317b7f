// Clips written from a QR-code tank recorder's video: the device-library stand-in's frames
// through a stream worker and the registered clip writer, then ffprobe and a full ffmpeg decode.
#include "clipexporter.h"
#include "clipfixture.h"
#include "livecliprows.h"
#include "progresswait.h"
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

namespace {
// Ten o'clock local time. standInRecorder() starts its recording here and playbackRangeToClip()
// counts its range from here, so both agree in whatever time zone the test runs.
const qint64 kRecStart = QDateTime(QDate(2021, 5, 3), QTime(10, 0), Qt::LocalTime).toMSecsSinceEpoch();

// One channel with one ten-minute recording (600000 ms). The codec name goes to the main stream,
// the one qrWorker() asks for with highRes.
tsRecorder standInRecorder(const QString &astrCodec)
{
    tsRecorder r;
    r.qrId = QStringLiteral("QR-EXPORT");
    r.password = QStringLiteral("pw");
    r.channels.resize(1);
    r.channels[0].main.res = QStringLiteral("352x288");
    r.channels[0].main.enct = astrCodec;
    r.channels[0].main.gop = 25;
    r.channels[0].recordings = {tsRecording{kRecStart, kRecStart + 600000, 2}};
    return r;
}

// A worker on channel 1's main stream of a logged-in QR-code node of the stand-in.
tpRTSPStreamer qrWorker(const tsRecorder &aRecorder, bool abPlayback)
{
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = aRecorder.qrId;
    host.userId = QStringLiteral("admin");
    host.userPw = aRecorder.password;
    tpNetNode node = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("Q"), QStringLiteral("tank"));
    // The login comes before the worker is created, so that the worker finds a logged-in node to
    // play on.
    qSharedPointerCast<TankRecorder>(node)->sdkLogin();
    RtspStreamRecord rec;
    rec.channel = 1;
    rec.highRes = true;
    return RTSPStreamer::create(rec, node, abPlayback ? 1 : 0, abPlayback);
}

// The clip writer of a worker's export, set up for a folder, and what it reports.
struct tsExport
{
    // Not owned here: the QPointer turns null if the writer is deleted first. It is also null when
    // beginExport() yields something other than a tcClipExporter, which the tests check before
    // going on.
    QPointer<tcClipExporter> mpWriter;
    // Receiver of both connections below. The lambdas capture this, and the connections end when
    // mContext is destroyed with the struct.
    QObject mContext;
    int mnProgress = 0;
    // Sum of the amounts reported: each progress signal carries a step, not a running total.
    qint64 mlProgressMs = 0;
    bool mbDone = false, mbOk = false;
    QString mstrPath, mstrReason;

    tsExport(const tpRTSPStreamer &apWorker, const QString &astrDir, int anContainer)
        : mpWriter(qobject_cast<tcClipExporter *>(apWorker->beginExport(QStringLiteral("Q:1:Gate"))))
    {
        // Without a writer there is nothing to set up or connect, and mbDone stays false.
        if (!mpWriter)
            return;
        mpWriter->mstrExportDir = astrDir;
        mpWriter->miContainer = anContainer;
        mpWriter->mbLiveCapture = false;
        QObject::connect(mpWriter, &tcClipExporter::sig_exportProgress, &mContext, [this](qint64 l, const QString &) {
            ++mnProgress;
            mlProgressMs += l;
        });
        QObject::connect(mpWriter, &tcClipExporter::sig_exportComplete, &mContext,
                         [this](const QString &, bool ok, const QString &reason, const QString &path) {
                             mbDone = true;
                             mbOk = ok;
                             mstrReason = reason;
                             mstrPath = path;
                         });
    }
};

void release(tpRTSPStreamer &arWorker)
{
    arWorker.reset();
    // Objects handed to deleteLater() are deleted here, without waiting for a return to the event
    // loop. The null receiver means those of every object in this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_COMPARE_WITH_TIMEOUT(counters().openPlays, 0, 30000);
}
} // namespace

class tst_TankQrExport : public QObject
{
    Q_OBJECT
    QTemporaryDir mDir;

private slots:
    void initTestCase();
    void liveToClip_data();
    void liveToClip();
    void playbackRangeToClip();
};

void tst_TankQrExport::initTestCase()
{
    QVERIFY(mDir.isValid());
    registerTankNodeTypes();
    tcHxSeriesQRClient::registerFactory();
    registerClipExporter();
}

void tst_TankQrExport::liveToClip_data()
{
    addLiveClipRows();
}

void tst_TankQrExport::liveToClip()
{
    QFETCH(QString, codec);
    QFETCH(int, container);
    QFETCH(QString, probedCodec);
    QFETCH(QString, ext);
    tsSdkStandInRig rig(standInRecorder(codec));
    tpRTSPStreamer worker = qrWorker(recorder(0), false);
    QSignalSpy frames(worker.data(), &RTSPStreamer::sig_frameReady);
    worker->startup();
    worker->slot_play();
    // Four pictures have to arrive before the export begins, so it joins a stream already running.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 3, 30000);

    // The row's tag names the folder, which keeps the clips of different rows apart.
    tsExport e(worker, mDir.filePath(QTest::currentDataTag()), container);
    QVERIFY(e.mpWriter);
    QVERIFY2(tnProgressWait::whileMoving([&] { return e.mnProgress >= 60; }, [&] { return e.mnProgress; }),
             qPrintable(QString::number(e.mnProgress)));
    worker->endExport();
    // Checked without waiting: the completion signal has to arrive before endExport() returns.
    QVERIFY(e.mbDone);
    QVERIFY2(e.mbOk, qPrintable(e.mstrReason));
    QVERIFY(e.mstrPath.endsWith(ext));
    release(worker);

    const tsProbe p = probe(e.mstrPath);
    QCOMPARE(p.mVideo.value("codec_name").toString(), probedCodec);
    QCOMPARE(p.mVideo.value("width").toInt(), 352);
    QCOMPARE(p.mVideo.value("height").toInt(), 288);
    // ffprobe gives this count as text, hence toString() before toInt(). The bound of 40 leaves
    // room below the 60 progress reports awaited above.
    QVERIFY(p.mVideo.value("nb_read_frames").toString().toInt() >= 40);
    QCOMPARE(p.mAudio.value("codec_name").toString(), QStringLiteral("pcm_mulaw"));
    QCOMPARE(p.mAudio.value("sample_rate").toString(), QStringLiteral("8000"));
    QCOMPARE(decodeErrors(e.mstrPath), QByteArray());
}

// An export of a recorded range, as the export dialog starts it: the clip ends by itself at the
// range's end, and the progress counts the range, not the epoch.
void tst_TankQrExport::playbackRangeToClip()
{
    tsSdkStandInRig rig(standInRecorder(QStringLiteral("h264")));
    tpRTSPStreamer worker = qrWorker(recorder(0), true);
    tsExport e(worker, mDir.filePath(QStringLiteral("range")), 1);
    QVERIFY(e.mpWriter);
    PlayTimes times;
    // The range runs from 10:01:00 to 10:01:04, inside the recording. The writer is attached
    // before setPlayback() hands the range over, so it is in place from the first frame.
    times.base = kRecStart + 60000;
    times.endTime = times.base + 4000;
    worker->setPlayback(times);
    QTRY_VERIFY_WITH_TIMEOUT(e.mbDone, 60000); // no end call: the range's end closes the clip
    QVERIFY2(e.mbOk, qPrintable(e.mstrReason));
    // Four seconds were asked for, with a second of tolerance on either side. A sum that took in
    // epoch time would be around 1.6 trillion.
    QVERIFY2(e.mlProgressMs > 3000 && e.mlProgressMs <= 5000, qPrintable(QString::number(e.mlProgressMs)));
    const QList<tsPlayCall> calls = playCalls();
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls[0].fromMs, times.base);
    QCOMPARE(calls[0].toMs, times.endTime + 999); // whole seconds
    release(worker);

    const tsProbe p = probe(e.mstrPath);
    QCOMPARE(p.mVideo.value("codec_name").toString(), QStringLiteral("h264"));
    const double seconds = p.mFormat.value("duration").toString().toDouble();
    QVERIFY2(seconds > 3.0 && seconds < 6.0, qPrintable(QString::number(seconds)));
    QCOMPARE(decodeErrors(e.mstrPath), QByteArray());
}

QTEST_MAIN(tst_TankQrExport)
#include "tst_tankqrexport.moc"
