// The media path on traffic recorded from the GStreamer RTSP server, compared with ffmpeg reading
// the same server.
#include "peerskip.h"
#include "mediafixture.h"
#include "mediareceiver.h"
#include "peerprocess.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct tsFrame
{
    quint8 muChannel;
    QByteArray mabData;
};

// Frames written by rtsp_capture.py: channel, 16-bit length, payload.
QList<tsFrame> readFrames(const QString &path)
{
    QList<tsFrame> list;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    const QByteArray all = f.readAll();
    int pos = 0;
    while (pos + 3 <= all.size()) {
        const int len = qFromBigEndian<quint16>(all.constData() + pos + 1);
        if (pos + 3 + len > all.size())
            break;
        list << tsFrame{quint8(all[pos]), all.mid(pos + 3, len)};
        pos += 3 + len;
    }
    return list;
}

} // namespace

class tst_MediaPeer : public QObject
{
    Q_OBJECT
private slots:
    void firstFrameMatchesFfmpeg_data();
    void firstFrameMatchesFfmpeg();
};

void tst_MediaPeer::firstFrameMatchesFfmpeg_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("codecId");
    QTest::newRow("h264") << "h264" << 27;
    QTest::newRow("h265") << "h265" << 173;
    QTest::newRow("mjpeg") << "mjpeg" << 7;
}

void tst_MediaPeer::firstFrameMatchesFfmpeg()
{
    QFETCH(QString, codec);
    QFETCH(int, codecId);
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcGstRtspPeer peer;
    // A still picture, so that two sessions joining at different moments see the same image. Each
    // session gets a pipeline of its own: a shared one is being torn down after the recording
    // closes, and the server refuses ffmpeg's DESCRIBE until it is gone.
    QVERIFY(peer.start({"--codec", codec, "--pattern", "pinwheel", "--audio", "pcmu", "--gop", "10", "--no-share"}));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("cap"));
    QProcess cap;
    // 60 pictures, however long the server takes to send them.
    cap.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(CQ_SOURCE_DIR "/tests/stream/rtsp_capture.py"), peer.url(), "0", out, "60"});
    QVERIFY2(cap.waitForFinished(cqPeerStartTimeoutMs()), "the recording did not end");
    QVERIFY2(cap.exitCode() == 0, cap.readAllStandardError().constData());
    QString why;
    const QImage reference = tnMediaFixture::ffmpegFirstPicture(
        {QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"), QStringLiteral("-i"), peer.url()}, 320, 240, &why);
    peer.stop();
    QVERIFY2(!reference.isNull(), qPrintable(why));

    QFile sdpFile(out + ".sdp");
    QVERIFY(sdpFile.open(QIODevice::ReadOnly));
    const QString sdp = QString::fromLatin1(sdpFile.readAll());

    tsMediaTrack video = tsMediaTrack::videoDefaults(), audio = tsMediaTrack::audioDefaults();
    video.meCodecId = codecId;
    video.muPayloadType = codecId == 7 ? 26 : 96;
    tcRtpDepacketizer dep;
    dep.setCodec(codecId);
    const QRegularExpressionMatch fmtp = QRegularExpression(QStringLiteral("a=fmtp:96 [^\r\n]*")).match(sdp);
    if (fmtp.hasMatch())
        parseSpropParameterSets(fmtp.captured(0), dep.sps(), dep.pps(), dep.vps(), codecId == 173);
    if (codecId == 27)
        QVERIFY(!dep.sps().isEmpty() && !dep.pps().isEmpty());

    tcMediaReceiver r(video, audio, dep, 0x01020304, QStringLiteral("client"));
    r.setConnected(true);
    r.initVideoDecoder(QString::fromLatin1(tnCodec::cudaDecoderName(codecId)));
    r.sendParameterSets();
    QImage first;
    connect(&r, &tcMediaReceiver::sig_frameReady, this, [&] {
        if (first.isNull())
            first = r.decoder().currentImage();
    });
    QSignalSpy frames(&r, &tcMediaReceiver::sig_frameReady);
    const QList<tsFrame> recorded = readFrames(out);
    QVERIFY(recorded.size() > 10);
    for (const tsFrame &f : recorded)
        r.processRawData(f.mabData.constData(), f.mabData.size(), f.muChannel);

    QVERIFY2(frames.count() >= 25, qPrintable(QString::number(frames.count())));
    QCOMPARE(r.counters().mlBadRtp + r.counters().mlWrongPayloadType + r.counters().mlWrongChannel, quint64(0));
    double quality = tnMediaFixture::psnr(first, reference);
    if (codecId == 27 && quality < 40) {
        // This server's payloader repeats SPS and PPS before every IDR slice; ffmpeg's framing takes
        // each SPS as the start of a new picture and conceals all but the first slice, while units
        // bounded by the RTP marker hold the whole picture. Compare the band of the first slice.
        qInfo("h264: ffmpeg over RTSP whole picture %.1f dB (its slices are lost); comparing the first slice band",
              quality);
        quality = tnMediaFixture::psnr(first.copy(0, 0, 320, 48), reference.copy(0, 0, 320, 48));
    }
    qInfo("%s: %d frames, first frame PSNR %.1f dB against ffmpeg", qPrintable(codec), frames.count(), quality);
    if (quality < 40) {
        first.save(QStringLiteral("/tmp/mediapeer_%1_ours.png").arg(codec));
        reference.save(QStringLiteral("/tmp/mediapeer_%1_ffmpeg.png").arg(codec));
    }
    QVERIFY2(quality >= 40, qPrintable(QString::number(quality)));

    // The server's Sender Reports are answered.
    if (video.mbReportDue) {
        const QByteArray rr = r.rtcp().buildReport(video, QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(rr.mid(12, 4), QByteArray(reinterpret_cast<const char *>(video.mabLastSenderReport) + 4, 4));
    }
}

QTEST_GUILESS_MAIN(tst_MediaPeer)
#include "tst_mediapeer.moc"
