// Video decoding of clips against ffmpeg's own BGRA decoding of the same files.
#include "peerskip.h"
#include "../stream/mediafixture.h"
#include "avfilereader.h"
#include "clipfixtures.h"
#include "filedecoder.h"
#include "messagelog.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

using namespace tnClipFixture;

namespace {
const QDateTime kStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), Qt::UTC);

// The video frames of a clip, in file order.
QList<tpAVFrame> videoFrames(const QString &astrFile, int *apWidth = nullptr, int *apHeight = nullptr,
                             tpCodecParameters *apParams = nullptr)
{
    QList<tpAVFrame> frames;
    tcAVFileReader *r = tcAVFileReader::create();
    r->setFileName(astrFile);
    r->setStartTime(kStart);
    if (r->open() >= 0) {
        int w = 0, h = 0;
        r->videoSize(w, h);
        if (apWidth)
            *apWidth = w;
        if (apHeight)
            *apHeight = h;
        if (apParams)
            *apParams = r->videoCodecParameters();
        for (;;) {
            tpAVFrame f;
            int status = 0;
            r->readFrame(f, status);
            if (status != 0)
                break;
            if (!f->audio)
                frames << f;
        }
    }
    tcAVFileReader::destroy(r);
    return frames;
}

tpAVFrame withFormat(const tpAVFrame &apFrame, int anFormat, bool abKey)
{
    tpAVFrame f = tpAVFrame::create(*apFrame);
    f->format = anFormat;
    f->keyFrame = abKey;
    return f;
}
} // namespace

// Hands frames to a decoding object on another thread, as a tile does.
class tcFrameSender : public QObject
{
    Q_OBJECT
signals:
    void sig_frame(tpAVFrame);
};

class tst_FileDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cudaFallback();
    void firstPictureMatchesFfmpeg_data();
    void firstPictureMatchesFfmpeg();
    void pictureAtViewSizeMatchesFfmpeg_data();
    void pictureAtViewSizeMatchesFfmpeg();
    void noVideoFormat_data();
    void noVideoFormat();
    void waitsForKeyFrame();
    void keyFrameAloneShownAtOnce();
    void endOfStreamGivesHeldPictures();
    void formatChangeReopens();
    void sizeChange();
    void ffmpegPanicLogged();

private:
    QString clip(const QString &astrName) const { return mDir.filePath(astrName); }
    QTemporaryDir mDir;
};

void tst_FileDecoder::initTestCase()
{
    if (!haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg/ffprobe not installed");
    tnMessageLog::install();
    registerAVFrameType();
    QVERIFY(makeClips(mDir.path()));
    QByteArray params, idr;
    QList<QPair<QByteArray, bool>> units;
    QVERIFY(makeHevcFragmentClip(mDir.path(), &params, &idr, &units));
}

// CUDA switched off by the environment is not tried; switched on, one failed attempt on a machine
// without it, and no decoder of this process tries again. Pictures come from the software decoder.
void tst_FileDecoder::cudaFallback()
{
    int w = 0, h = 0;
    tpCodecParameters params;
    const QList<tpAVFrame> frames = videoFrames(clip("h264_aac.mkv"), &w, &h, &params);
    QVERIFY(frames.size() > 10);
    auto decodeOne = [&](tcFileDecoder &d) {
        d.setVideoSize(w, h);
        d.setCodecParameters(params);
        QSignalSpy spy(&d, &tcFileDecoder::sig_PixmapReady);
        for (int i = 0; i < 10 && spy.isEmpty(); ++i)
            d.decodeFrame(frames[i]);
        return spy.size();
    };
    qputenv("CQ_PLAYER_NO_CUDA", "1");
    {
        tcFileDecoder d;
        QCOMPARE(decodeOne(d), 1);
        QCOMPARE(tcVideoDecoder::cudaAttempts(), 0);
        QCOMPARE(d.videoDecoder().codecName(), QStringLiteral("h264"));
    }
    qunsetenv("CQ_PLAYER_NO_CUDA");
    const bool gpu = tcVideoDecoder::cudaAllowed();
    for (int k = 0; k < 3; ++k) {
        tcFileDecoder d;
        QCOMPARE(decodeOne(d), 1);
        if (!d.videoDecoder().usesHardware())
            QCOMPARE(d.videoDecoder().codecName(), QStringLiteral("h264"));
    }
    QCOMPARE(tcVideoDecoder::cudaAttempts(), gpu ? 1 : 0);
}

void tst_FileDecoder::firstPictureMatchesFfmpeg_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("oracle");
    QTest::newRow("H.264 MKV, parameter sets out of band") << "h264_aac.mkv" << "h264_aac.mkv";
    QTest::newRow("H.264 AVI") << "h264_ulaw.avi" << "h264_ulaw.avi";
    QTest::newRow("H.264 Annex-B export") << "export_h264.mkv" << "v.h264";
    QTest::newRow("H.265 MKV, parameter sets out of band") << "hevc_ulaw.mkv" << "hevc_ulaw.mkv";
    QTest::newRow("H.265 MOV") << "hevc_aac.mov" << "hevc_aac.mov";
    QTest::newRow("H.265 fragmentation units") << "hevc_fu.nut" << "v.hevc";
    QTest::newRow("MJPEG AVI") << "mjpeg_alaw.avi" << "mjpeg_alaw.avi";
    QTest::newRow("MPEG-4 MOV") << "mpeg4_ulaw.mov" << "mpeg4_ulaw.mov";
    QTest::newRow("MPEG-4 MKV") << "mpeg4_alaw.mkv" << "mpeg4_alaw.mkv";
}

void tst_FileDecoder::firstPictureMatchesFfmpeg()
{
    QFETCH(QString, file);
    QFETCH(QString, oracle);
    int w = 0, h = 0;
    tpCodecParameters params;
    const QList<tpAVFrame> frames = videoFrames(clip(file), &w, &h, &params);
    QVERIFY(frames.size() > 20);
    QCOMPARE(QSize(w, h), QSize(320, 240));

    // On its own thread, reached by queued signal, as a tile runs it.
    QThread thread;
    auto *decoder = new tcFileDecoder;
    decoder->setVideoSize(w, h);
    decoder->setCodecParameters(params);
    decoder->setStreamName(file);
    decoder->moveToThread(&thread);
    connect(&thread, &QThread::finished, decoder, &QObject::deleteLater);
    tcFrameSender sender;
    connect(&sender, &tcFrameSender::sig_frame, decoder, &tcFileDecoder::decodeFrame);
    QSignalSpy spy(decoder, &tcFileDecoder::sig_PixmapReady);
    thread.start();
    for (int i = 0; i < 20; ++i)
        emit sender.sig_frame(frames[i]);
    QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 10, 30000);
    thread.quit();
    thread.wait();

    const QImage mine = spy.first().first().value<QPixmap>().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage theirs = tnMediaFixture::ffmpegFirstPicture({QStringLiteral("-i"), clip(oracle)}, 320, 240);
    QVERIFY(!theirs.isNull());
    const double psnr = tnMediaFixture::psnr(mine, theirs);
    QVERIFY2(psnr > 35, qPrintable(QStringLiteral("PSNR %1 dB").arg(psnr)));
}

void tst_FileDecoder::pictureAtViewSizeMatchesFfmpeg_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("view");
    // Halved once or twice by 2x2 means, then scaled; or scaled alone (above half the size).
    QTest::newRow("H.264 to half") << "h264_ulaw.avi" << QSize(160, 120);
    QTest::newRow("H.264 below half") << "h264_ulaw.avi" << QSize(100, 74);
    QTest::newRow("H.264 to a quarter") << "h264_ulaw.avi" << QSize(80, 60);
    QTest::newRow("H.264 above half") << "h264_ulaw.avi" << QSize(240, 180);
    QTest::newRow("MJPEG full range below half") << "mjpeg_alaw.avi" << QSize(150, 100);
}

// A picture converted to a tile's size shows what ffmpeg's own scaling of the clip shows.
void tst_FileDecoder::pictureAtViewSizeMatchesFfmpeg()
{
    QFETCH(QString, file);
    QFETCH(QSize, view);
    int w = 0, h = 0;
    tpCodecParameters params;
    const QList<tpAVFrame> frames = videoFrames(clip(file), &w, &h, &params);
    QVERIFY(!frames.isEmpty());
    tcFileDecoder decoder;
    decoder.setVideoSize(w, h);
    decoder.setCodecParameters(params);
    decoder.setViewSize(view);
    QSignalSpy spy(&decoder, &tcFileDecoder::sig_PixmapReady);
    frames.first()->alone = true;
    decoder.decodeFrame(frames.first());
    QCOMPARE(spy.size(), 1);
    const QImage mine = spy.first().first().value<QPixmap>().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(mine.size(), view);
    const QImage theirs = tnMediaFixture::ffmpegFirstPicture(
        {QStringLiteral("-i"), clip(file), QStringLiteral("-vf"),
         QStringLiteral("scale=%1:%2:flags=area,format=yuv420p").arg(view.width()).arg(view.height())},
        view.width(), view.height());
    QVERIFY(!theirs.isNull());
    const double psnr = tnMediaFixture::psnr(mine, theirs);
    QVERIFY2(psnr > 30, qPrintable(QStringLiteral("PSNR %1 dB").arg(psnr)));
}

void tst_FileDecoder::noVideoFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("unknown") << int(eFmtUnknown);
    QTest::newRow("unknown audio") << int(eFmtUnknownAudio);
    QTest::newRow("µ-law") << int(eFmtG711Ulaw);
    QTest::newRow("metadata") << int(eFmtObjectMetadata);
}

void tst_FileDecoder::noVideoFormat()
{
    QFETCH(int, format);
    const QList<tpAVFrame> frames = videoFrames(clip("export_h264.mkv"));
    QVERIFY(!frames.isEmpty());
    tcFileDecoder d;
    d.setStreamName(QStringLiteral("cam"));
    QSignalSpy spy(&d, &tcFileDecoder::sig_PixmapReady);
    tnMessageLog::clear();
    for (int i = 0; i < 3; ++i)
        d.decodeFrame(withFormat(frames[i], format, true));
    QCOMPARE(spy.size(), 0);
    QVERIFY(!d.videoDecoder().hasCodec());
    QCOMPARE(tnMessageLog::count(QStringLiteral("[cam:%1] Invalid stream format.").arg(format)), 3);
    QCOMPARE(tnMessageLog::count(QStringLiteral("[cam:%1] unable to obtain decoder.").arg(format)), 3);
    QCOMPARE(tnMessageLog::count(QStringLiteral("Unable to open decoder")), 0);
}

// Frames before the first key frame are dropped without decoding; from the key frame on every
// frame gives a picture (the export has no B-frames).
void tst_FileDecoder::waitsForKeyFrame()
{
    const QList<tpAVFrame> frames = videoFrames(clip("export_h264.mkv"));
    QVERIFY(frames.size() > 50);
    QVERIFY(frames[25]->keyFrame);
    tcFileDecoder d;
    QSignalSpy spy(&d, &tcFileDecoder::sig_PixmapReady);
    tnMessageLog::clear();
    for (int i = 1; i < 25; ++i)
        d.decodeFrame(frames[i]);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(tnMessageLog::count(QStringLiteral("Resetting Decoder.")), 0);
    for (int i = 25; i < 50; ++i)
        d.decodeFrame(frames[i]);
    QCOMPARE(spy.size(), 25);
}

// A stream with reordering delay (B-frames): a key frame sent on its own after a seek, or in fast
// or reverse play, gives its picture at once instead of waiting for frames that never come.
void tst_FileDecoder::keyFrameAloneShownAtOnce()
{
    const QString file = mDir.filePath(QStringLiteral("bframes.mkv"));
    QVERIFY(ffmpeg(sources(3) + gop1s(QStringLiteral("libx264")) + QStringList{"-an", file}));
    int w = 0, h = 0;
    tpCodecParameters params;
    const QList<tpAVFrame> frames = videoFrames(file, &w, &h, &params);
    QVERIFY(frames.size() >= 75);
    QVERIFY(frames[25]->keyFrame && frames[50]->keyFrame);
    tcFileDecoder d;
    d.setVideoSize(w, h);
    d.setCodecParameters(params);
    QSignalSpy spy(&d, &tcFileDecoder::sig_PixmapReady);
    for (int i = 0; i < 20; ++i)
        d.decodeFrame(frames[i]);
    const int playing = spy.size();
    QVERIFY(playing > 0 && playing < 20); // pictures lag behind the packets
    tpAVFrame alone = tpAVFrame::create(*frames[25]);
    alone->alone = true;
    d.decodeFrame(alone);
    QCOMPARE(spy.size(), playing + 1);
    d.decodeFrame(alone);
    QCOMPARE(spy.size(), playing + 2);
    // Play goes on from the key frame, sent again as the tile does after its seek.
    for (int i = 25; i < 50; ++i)
        d.decodeFrame(frames[i]);
    QVERIFY(spy.size() > playing + 2);
}

// At the end of a clip with B-frames the decoder gives out the pictures it held back, so every
// picture of the clip is shown; after that it decodes again from the next key frame.
void tst_FileDecoder::endOfStreamGivesHeldPictures()
{
    const QString file = mDir.filePath(QStringLiteral("bf2.mkv"));
    QVERIFY(makeBFrameClip(file));
    const int pictures = countFrames(file);
    int w = 0, h = 0;
    tpCodecParameters params;
    const QList<tpAVFrame> frames = videoFrames(file, &w, &h, &params);
    QVERIFY(pictures >= 50);
    QCOMPARE(frames.size(), pictures);
    QVERIFY(frames[0]->keyFrame && frames[25]->keyFrame);
    auto end = tpAVFrame::create();
    end->endOfStream = true;
    tcFileDecoder d;
    d.setVideoSize(w, h);
    d.setCodecParameters(params);
    QSignalSpy spy(&d, &tcFileDecoder::sig_PixmapReady);
    tnMessageLog::clear();
    for (const tpAVFrame &f : frames)
        d.decodeFrame(f);
    QVERIFY(spy.size() < pictures); // held back until the end is known
    d.decodeFrame(end);
    QCOMPARE(spy.size(), pictures);
    d.decodeFrame(end); // nothing left
    QCOMPARE(spy.size(), pictures);
    // Played again from the second key frame, as after a seek.
    spy.clear();
    for (int i = 25; i < frames.size(); ++i)
        d.decodeFrame(frames[i]);
    d.decodeFrame(end);
    QCOMPARE(spy.size(), frames.size() - 25);
    QCOMPARE(tnMessageLog::count(QStringLiteral("Resetting Decoder.")), 0);
}

void tst_FileDecoder::formatChangeReopens()
{
    const QList<tpAVFrame> h264 = videoFrames(clip("export_h264.mkv"));
    const QList<tpAVFrame> mjpeg = videoFrames(clip("mjpeg_alaw.avi"));
    QVERIFY(h264.size() > 5 && mjpeg.size() > 5);
    tcFileDecoder d;
    QSignalSpy spy(&d, &tcFileDecoder::sig_PixmapReady);
    tnMessageLog::clear();
    for (int i = 0; i < 5; ++i)
        d.decodeFrame(h264[i]);
    for (int i = 0; i < 5; ++i)
        d.decodeFrame(mjpeg[i]);
    QCOMPARE(d.videoDecoder().codecName(), QStringLiteral("mjpeg"));
    for (int i = 0; i < 5; ++i)
        d.decodeFrame(h264[i]);
    QCOMPARE(d.videoDecoder().codecName(), QStringLiteral("h264"));
    QCOMPARE(spy.size(), 15);
    QCOMPARE(tnMessageLog::count(QStringLiteral("Prepared Codec - Format Changed")), 3);
}

// A picture size change inside the stream: one warning, then pictures of the new size from the
// next key frame on.
void tst_FileDecoder::sizeChange()
{
    QVERIFY(ffmpeg(sources(2, QStringLiteral("160x120")).mid(0, 4) + gop1s("libx264") +
                   QStringList{"-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", clip("small.h264")}));
    auto units = readUnits(clip("v.h264"), "h264").mid(0, 50);
    const int big = units.size();
    units += readUnits(clip("small.h264"), "h264");
    QVERIFY(writeExportMkv(clip("resize.mkv"), AV_CODEC_ID_H264, 320, 240, interleave(units, QByteArray())));
    const QList<tpAVFrame> frames = videoFrames(clip("resize.mkv"));
    QCOMPARE(frames.size(), units.size());
    tcFileDecoder d;
    d.setVideoSize(320, 240);
    QList<QSize> sizes;
    connect(&d, &tcFileDecoder::sig_PixmapReady, this, [&](const QPixmap &p) { sizes << p.size(); });
    tnMessageLog::clear();
    for (const tpAVFrame &f : frames)
        d.decodeFrame(f);
    QCOMPARE(tnMessageLog::count(QStringLiteral("Unexpected Size - Decoder should have been reset? 320x240 != 160x120")), 1);
    QCOMPARE(sizes.count(QSize(320, 240)), big);
    // The key frame that brought the new size was refused; the next one starts the small pictures.
    QCOMPARE(sizes.count(QSize(160, 120)), frames.size() - big - 25);
    QCOMPARE(sizes.last(), QSize(160, 120));
}

void tst_FileDecoder::ffmpegPanicLogged()
{
    tcVideoDecoder setUp; // the one-time set-up installs the log callback
    tnMessageLog::clear();
    av_log(nullptr, AV_LOG_ERROR, "an ordinary error\n");
    av_log(nullptr, AV_LOG_PANIC, "the end of everything\n");
    QCOMPARE(tnMessageLog::count(QStringLiteral("an ordinary error")), 0);
    QCOMPARE(tnMessageLog::count(QStringLiteral("FFMPEG fatal error: the end of everything")), 1);
    QCOMPARE(tnMessageLog::matching(QStringLiteral("the end of everything")).size(), 2);
}

QTEST_MAIN(tst_FileDecoder)
#include "tst_filedecoder.moc"
