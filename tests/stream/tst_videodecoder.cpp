/*
 * Sends captured H.264, H.265 and JPEG packets through the depacketizer into the video decoder and
 * checks the pictures that come out, their reuse and hand-over to readers, scaling, pausing and
 * snapshots. initTestCase() makes the captures once and the tests share them. A packet that
 * completes an access unit leads to appendPadding() and decodeAccessUnit(), and the tests pick up
 * the picture when sig_frameReady fires. cudaFallback() has to stay the first test: a failed CUDA
 * opening is remembered for later decoders, and it counts that one failure.
 */
#include "peerskip.h"
#include "mediafixture.h"
#include "rtpdepacketizer.h"
#include "streamstats.h"
#include "videodecoder.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace tnMediaFixture;

namespace {
// Global because a Qt message handler is a plain function and cannot carry any state of its own.
QStringList gMessages;
QtMessageHandler gOldHandler = nullptr;
// Passes each message on as well as keeping it, so gOldHandler must be set while this handler is
// installed.
void collect(QtMsgType t, const QMessageLogContext &c, const QString &m)
{
    gMessages << m;
    gOldHandler(t, c, m);
}

struct tsRun
{
    QImage mFirst;
    int mnFrames = 0;
};

// Depacketises every packet and decodes each complete unit, as the stream does.
tsRun run(tcRtpDepacketizer &d, tcVideoDecoder &dec, const QList<QByteArray> &packets)
{
    tsRun r;
    // The slot runs inside decodeAccessUnit(), so currentImage() is the picture just announced.
    QObject::connect(&dec, &tcVideoDecoder::sig_frameReady, [&] {
        if (r.mFirst.isNull())
            r.mFirst = dec.currentImage();
        ++r.mnFrames;
    });
    for (const QByteArray &p : packets) {
        // True once the packet completes an access unit; a unit still open after the last packet
        // is not decoded.
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            // FFmpeg may read past the end of its input, so the padding has to be in place before
            // the unit is decoded.
            d.appendPadding();
            dec.decodeAccessUnit(d.accessUnit());
        }
    }
    // The lambda refers to the local r and must not outlive this call. With no receiver named,
    // this removes every connection to the decoder's signal, a caller's signal spy included, so a
    // spy sees nothing after run() returns.
    QObject::disconnect(&dec, &tcVideoDecoder::sig_frameReady, nullptr, nullptr);
    return r;
}

// Turns Q 255 first fragments (with tables) into Q 50 ones without tables.
QList<QByteArray> withoutJpegTables(const QList<QByteArray> &packets)
{
    QList<QByteArray> out;
    for (QByteArray p : packets) {
        // Behind a 12-byte RTP header the JPEG header has the fragment offset in bytes 13 to 15
        // and Q in byte 17. The casts keep bytes from 0x80 up from turning negative.
        const int offset = (uchar(p[13]) << 16) | (uchar(p[14]) << 8) | uchar(p[15]);
        if (offset == 0 && uchar(p[17]) >= 128) {
            // Bytes 20 to 23 are the table header, with the length of the tables in the last two.
            // For a length of 128, 4 + 128 = 132 bytes go, and the scan data then follows the JPEG
            // header directly.
            const int length = (uchar(p[22]) << 8) | uchar(p[23]);
            p[17] = char(50);
            p.remove(20, 4 + length);
        }
        out << p;
    }
    return out;
}
} // namespace

class tst_VideoDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cudaFallback();
    void matchesFfmpeg_data();
    void matchesFfmpeg();
    void imageHandedOutIsNeverOverwritten();
    void imagesStayIntactWhileAnotherThreadDecodes();
    void picturesLetGoAreReused();
    void announcedPicturesWaitForTheirReader_data();
    void announcedPicturesWaitForTheirReader();
    void resolutionChange();
    void viewBoxes();
    void pausedCountsWithoutSignal();
    void snapshot_data();
    void snapshot();
    void noDecoder();

private:
    // Holds the capture files for the whole run and is removed together with the test object.
    QTemporaryDir mDir;
    tsCapture mH264, mH265, mJpeg, mSmall;
};

void tst_VideoDecoder::initTestCase()
{
    QVERIFY(mDir.isValid());
    mH264 = capture(mDir.path(), QStringLiteral("h264"), 30, 320, 240);
    // An empty H.264 capture is taken as a missing GStreamer. Once this one exists, an empty one
    // among the other three is a failure.
    if (mH264.mlPackets.isEmpty())
        CQ_SKIP_PEER("GStreamer capture not available");
    mH265 = capture(mDir.path(), QStringLiteral("h265"), 30, 320, 240);
    mJpeg = capture(mDir.path(), QStringLiteral("jpeg"), 10, 320, 240);
    mSmall = capture(mDir.path(), QStringLiteral("h264"), 5, 160, 128);
    QVERIFY(!mH265.mlPackets.isEmpty() && !mJpeg.mlPackets.isEmpty() && !mSmall.mlPackets.isEmpty());
}

// This machine offers the CUDA decoders but has no device: the first opening fails once and falls
// back; later decoders do not try CUDA again.
void tst_VideoDecoder::cudaFallback()
{
    gMessages.clear();
    gOldHandler = qInstallMessageHandler(collect);
    tcVideoDecoder first;
    first.setCodec(27);
    first.setDecoderName(QStringLiteral("h264_cuvid"));
    first.initVideoDecoder("h264_cuvid");
    tcVideoDecoder second;
    second.setCodec(27);
    second.initVideoDecoder("h264_cuvid");
    // Restored before the first check, because a failing check or a skip returns at once and would
    // leave collect() installed for the tests that follow.
    qInstallMessageHandler(gOldHandler);

    if (avcodec_find_decoder_by_name("h264_cuvid") == nullptr)
        QSKIP("FFmpeg built without CUDA decoders");
    QVERIFY(tcVideoDecoder::cudaFailed());
    // Exactly one message for two decoders: the second must not have tried CUDA again.
    QCOMPARE(gMessages.count(QStringLiteral("avcodec_open2 failed")), 1);
    QVERIFY(!gMessages.contains(QStringLiteral("initVideoDecoder failed")));
    QVERIFY(first.hasDecoder() && !first.cudaInUse());
    QVERIFY(second.hasDecoder() && !second.cudaInUse());
    QVERIFY(second.decoderName().isEmpty());
}

void tst_VideoDecoder::matchesFfmpeg_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("frames");
    QTest::newRow("h264 (STAP-A parameter sets, FU-A)") << "h264" << 27 << "h264" << 30;
    QTest::newRow("h265 (AP parameter sets, FU)") << "h265" << 173 << "hevc" << 30;
    QTest::newRow("jpeg Q 255 with tables") << "jpeg" << 7 << "mjpeg" << 10;
    QTest::newRow("jpeg Q 50 without tables") << "jpegq" << 7 << "mjpeg" << 10;
}

void tst_VideoDecoder::matchesFfmpeg()
{
    QFETCH(QString, which);
    QFETCH(int, codec);
    QFETCH(QString, format);
    QFETCH(int, frames);
    // "jpegq" also ends up with the JPEG capture, and only its packets are changed. The reference
    // picture still comes from the original stream, so the row passes only if the tables made for
    // Q 50 come close to the encoder's.
    const tsCapture &c = which == "h264" ? mH264 : which == "h265" ? mH265 : mJpeg;
    const QList<QByteArray> packets = which == "jpegq" ? withoutJpegTables(c.mlPackets) : c.mlPackets;

    tcRtpDepacketizer d;
    d.setCodec(codec);
    tcVideoDecoder dec;
    dec.setCodec(codec);
    dec.initVideoDecoder(tnCodec::cudaDecoderName(codec));
    QVERIFY(dec.hasDecoder());
    const tsRun r = run(d, dec, packets);
    // run() does not flush the decoder at the end, so the full count also shows that no picture is
    // held back inside it.
    QCOMPARE(r.mnFrames, frames);
    const QImage ref = ffmpegFirstFrame(c.mstrEs, format, 320, 240);
    QVERIFY(!ref.isNull());
    const double quality = psnr(r.mFirst, ref);
    qInfo("%s: PSNR %.1f dB", qPrintable(which), quality);
    // Leaves room for rounding in the colour conversion: 40 dB on 8-bit values is a mean squared
    // error of about 65025 / 10000 = 6.5.
    QVERIFY2(quality >= 40, qPrintable(QStringLiteral("PSNR %1 dB").arg(quality)));
}

void tst_VideoDecoder::imageHandedOutIsNeverOverwritten()
{
    tcRtpDepacketizer d;
    d.setCodec(27);
    tcVideoDecoder dec;
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    QImage held;
    QByteArray heldBytes;
    int frames = 0;
    connect(&dec, &tcVideoDecoder::sig_frameReady, this, [&] {
        if (++frames == 1) {
            // The QImage shares its pixels with the decoder's picture, while the byte array is a
            // real copy to compare with later.
            held = dec.currentImage();
            heldBytes = QByteArray(reinterpret_cast<const char *>(held.constBits()), int(held.sizeInBytes()));
        }
    });
    for (const QByteArray &p : mH264.mlPackets) {
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            d.appendPadding();
            dec.decodeAccessUnit(d.accessUnit());
        }
    }
    QVERIFY(frames > 10);
    // The moving test pattern changes every picture; the copy taken at the first must not.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(held.constBits()), int(held.sizeInBytes())), heldBytes);
    // Shows that the decoder did move on; otherwise the unchanged bytes above would prove nothing.
    QVERIFY(dec.currentImage() != held);
}

void tst_VideoDecoder::imagesStayIntactWhileAnotherThreadDecodes()
{
    tcVideoDecoder dec;
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    std::atomic<bool> done{false}, enough{false};
    // Decoding goes on until the reader has held a few pictures, however the threads are scheduled.
    std::thread stream([&] {
        // At least ten rounds, then more until the reader has enough. The limit of 2000 ends the
        // test if the reader never gets there.
        for (int round = 0; round < 10 || (!enough && round < 2000); ++round) {
            // A new depacketizer each round, because the same packets start over with their old
            // sequence numbers.
            tcRtpDepacketizer d;
            d.setCodec(27);
            for (const QByteArray &p : mH264.mlPackets)
                if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
                    d.appendPadding();
                    dec.decodeAccessUnit(d.accessUnit());
                }
        }
        done = true;
    });
    auto sum = [](const QImage &img) {
        return qHash(QByteArray::fromRawData(reinterpret_cast<const char *>(img.constBits()), int(img.sizeInBytes())));
    };
    QList<QPair<QImage, uint>> held;
    while (!done) {
        const QImage img = dec.currentImage();
        // Comparing images compares their pixels, so a picture seen twice in a row is kept once.
        // The hash is taken at once, to be checked again after decoding has ended.
        if (!img.isNull() && (held.isEmpty() || held.last().first != img))
            held << qMakePair(img, sum(img));
        if (held.size() > 5)
            enough = true;
    }
    // Joined before any check: a failing one returns, and destroying a thread that is still
    // joinable ends the program.
    stream.join();
    QVERIFY(held.size() > 5);
    for (const auto &h : held)
        QCOMPARE(sum(h.first), h.second);
}

// A viewer that holds the last few pictures, as a tile's frame buffer does: pictures it lets go
// are written again instead of new ones being made for every frame.
void tst_VideoDecoder::picturesLetGoAreReused()
{
    tcRtpDepacketizer d;
    d.setCodec(27);
    tcVideoDecoder dec;
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    QList<QImage> held;
    QSet<qint64> made; // the serial number of each image's data
    connect(&dec, &tcVideoDecoder::sig_frameReady, this, [&] {
        held << dec.currentImage();
        // The upper half of the cache key identifies the pixel buffer and the lower half changes
        // as it is written, so a buffer used again adds nothing to the set.
        made << (held.last().cacheKey() >> 32);
        if (held.size() > 3)
            held.removeFirst();
    });
    for (const QByteArray &p : mH264.mlPackets) {
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            d.appendPadding();
            dec.decodeAccessUnit(d.accessUnit());
        }
    }
    QVERIFY(held.size() == 3);
    // Without reuse the 30 pictures would give 30 serial numbers. The limit covers the three held
    // here and a few more in the decoder's hands.
    QVERIFY2(made.size() <= 8, qPrintable(QString::number(made.size())));
}

// A reader late by many announcements takes the last pictures oldest first (eight, or as many as the
// byte limit holds, at least one), then the newest; without the queue every announcement reads the newest.
void tst_VideoDecoder::announcedPicturesWaitForTheirReader_data()
{
    QTest::addColumn<bool>("queue");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("kept");
    // Four bytes per pixel make 307200 bytes. The 48 MiB of the "eight" row would hold 163 such
    // pictures, so there the limit by count applies and not the one by bytes.
    const qint64 picture = 320 * 240 * 4;
    QTest::newRow("no queue") << false << qint64(0) << 1;
    QTest::newRow("eight") << true << 48LL * 1024 * 1024 << 8;
    QTest::newRow("three by bytes") << true << 3 * picture << 3;
    QTest::newRow("one larger than the limit") << true << picture / 2 << 1;
}

void tst_VideoDecoder::announcedPicturesWaitForTheirReader()
{
    QFETCH(bool, queue);
    QFETCH(qint64, maxBytes);
    QFETCH(int, kept);
    tcRtpDepacketizer d;
    d.setCodec(27);
    tcVideoDecoder dec;
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    dec.setQueueAnnounced(queue, maxBytes);
    QList<qint64> announced;
    connect(&dec, &tcVideoDecoder::sig_frameReady, this, [&] { announced << dec.currentImage().cacheKey(); });
    for (const QByteArray &p : mH264.mlPackets) {
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            d.appendPadding();
            dec.decodeAccessUnit(d.accessUnit());
        }
    }
    QVERIFY(announced.size() > 8);
    // With 30 announcements and 8 kept, the pictures 22 to 29 come out in that order. Equal cache
    // keys mean the very same image and not just equal pixels.
    for (int i = announced.size() - kept; i < announced.size(); ++i)
        QCOMPARE(dec.takeAnnouncedImage().cacheKey(), announced.at(i));
    // With the queue used up, a further call gives the newest picture again.
    QCOMPARE(dec.takeAnnouncedImage().cacheKey(), announced.last());
}

void tst_VideoDecoder::resolutionChange()
{
    tcVideoDecoder dec;
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    tcRtpDepacketizer d;
    d.setCodec(27);
    run(d, dec, mH264.mlPackets);
    const QImage big = dec.currentImage();
    QCOMPARE(big.size(), QSize(320, 240));
    // The second capture is a stream of its own with its own sequence numbers, so it gets its own
    // depacketizer.
    tcRtpDepacketizer d2;
    d2.setCodec(27);
    const tsRun r = run(d2, dec, mSmall.mlPackets);
    QVERIFY(r.mnFrames > 0);
    QCOMPARE(dec.currentImage().size(), QSize(160, 128));
    QCOMPARE(dec.pictureWidth(), 160);
    // The picture taken before the change keeps its old size and buffer.
    QCOMPARE(big.size(), QSize(320, 240));
}

// Viewers painting a third of the picture or less get it converted to their size; without them the
// pictures are the full-size ones, byte for byte.
void tst_VideoDecoder::viewBoxes()
{
    tcVideoDecoder full, boxed;
    for (tcVideoDecoder *dec : {&full, &boxed}) {
        dec->setCodec(27);
        dec->initVideoDecoder(nullptr);
    }
    // 3 x 100 = 300 is within the width of 320, so the picture is scaled. It keeps its shape
    // inside the box: 240 x 100 / 320 = 75 lines.
    boxed.setViewBoxes({tsViewBox{QSize(100, 100), false}});
    tcRtpDepacketizer d1, d2, d3;
    for (tcRtpDepacketizer *d : {&d1, &d2, &d3})
        d->setCodec(27);
    QCOMPARE(run(d1, full, mH264.mlPackets).mnFrames, 30);
    QCOMPARE(run(d2, boxed, mH264.mlPackets).mnFrames, 30);
    const QImage small = boxed.currentImage();
    QCOMPARE(small.size(), QSize(100, 75));
    QCOMPARE(boxed.pictureWidth(), 320); // the camera information keeps the picture's size
    const double quality =
        psnr(small, full.currentImage().scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    qInfo("scaled against Qt's smooth scaling: PSNR %.1f dB", quality);
    // The limit is low because the two scalers filter differently; it catches a wrong picture or a
    // shifted one, not small differences.
    QVERIFY2(quality >= 21, qPrintable(QStringLiteral("PSNR %1 dB").arg(quality)));

    // An empty list brings back full-size pictures. The same packets are then decoded again, so
    // both decoders end on the same last picture.
    boxed.setViewBoxes({});
    run(d3, boxed, mH264.mlPackets);
    QCOMPARE(boxed.currentImage(), full.currentImage());
}

void tst_VideoDecoder::pausedCountsWithoutSignal()
{
    tcStreamStats stats;
    tcVideoDecoder dec;
    dec.setStats(&stats);
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    dec.setPaused(true);
    tcRtpDepacketizer d;
    d.setCodec(27);
    QSignalSpy spy(&dec, &tcVideoDecoder::sig_frameReady);
    run(d, dec, mH264.mlPackets);
    QCOMPARE(spy.count(), 0);
    // All 30 pictures were decoded and counted although none was announced.
    const tcStreamStats::tsTick t = stats.tick(0, false, false, 27, 0, 0);
    QCOMPARE(t.msInfo.frameRate, 30);
}

void tst_VideoDecoder::snapshot_data()
{
    QTest::addColumn<int>("secondsShift");
    QTest::addColumn<int>("lengthShift");
    QTest::addColumn<bool>("image");
    QTest::newRow("matching reply") << 0 << 0 << true;
    QTest::newRow("frame time matches no request") << 5 << 0 << false;
    QTest::newRow("length mismatch") << 0 << 1 << false;
}

void tst_VideoDecoder::snapshot()
{
    QFETCH(int, secondsShift);
    QFETCH(int, lengthShift);
    QFETCH(bool, image);

    // The first key frame of the capture, as the recorder would send it back.
    tcRtpDepacketizer d;
    d.setCodec(27);
    QByteArray keyFrame;
    for (const QByteArray &p : mH264.mlPackets)
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            // Copied before any padding is added, since its size goes into the length field of the
            // reply.
            keyFrame = d.accessUnit();
            break;
        }
    QVERIFY(!keyFrame.isEmpty());

    tcVideoDecoder dec;
    dec.setCodec(27);
    dec.initVideoDecoder(nullptr);
    dec.setViewBoxes({tsViewBox{QSize(50, 50), false}}); // a snapshot is whole whatever the tiles paint
    // The device clock is an hour behind the time in the request: 1700000000 from the device plus
    // 3600 is the 1700003600 asked for.
    const qint64 offset = 3600;
    const quint32 deviceSecs = 1700000000;
    tsSnapshotRequest req;
    req.mdtSnapshot = QDateTime::fromSecsSinceEpoch(deviceSecs + offset);
    QSignalSpy asked(&dec, &tcVideoDecoder::sig_snapshotRequested);
    QSignalSpy frames(&dec, &tcVideoDecoder::sig_frameReady);
    QSignalSpy answered(&dec, &tcVideoDecoder::sig_gotSnapshot);
    dec.addSnapshotRequest(req);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(dec.snapshotMs(), (deviceSecs + offset) * 1000LL);

    // The reply starts with 12 bytes: the frame time in seconds at 0 and the frame length at 8,
    // both little-endian. The key frame follows.
    QByteArray reply(12, '\0');
    qToLittleEndian<quint32>(deviceSecs + secondsShift, reply.data());
    qToLittleEndian<quint32>(quint32(keyFrame.size() + lengthShift), reply.data() + 8);
    reply += keyFrame;
    dec.decodeSnapshot(reinterpret_cast<const uchar *>(reply.constData()), reply.size(), offset);
    // The answer comes exactly once even when the reply does not fit. It is then marked done, with
    // a null picture and an invalid time.
    QCOMPARE(answered.count(), 1);
    const tsSnapshotRequest got = answered.first().first().value<tsSnapshotRequest>();
    QVERIFY(got.mbDone);
    QCOMPARE(!got.mimgPicture.isNull(), image);
    if (image)
        QCOMPARE(got.mimgPicture.size(), QSize(320, 240));
    QCOMPARE(got.mdtSnapshot.isValid(), image);
    // A snapshot decodes without announcing a frame, so live viewers do not notice it.
    QCOMPARE(frames.count(), 0);
    QCOMPARE(dec.isPaused(), false);
    // Only a matching reply removes the request; after a refused one it is still pending.
    QCOMPARE(dec.pendingSnapshots(), image ? 0 : 1);
}

void tst_VideoDecoder::noDecoder()
{
    tcVideoDecoder dec;
    QByteArray unit = QByteArray::fromHex("0000000165") + QByteArray(64, '\0');
    QVERIFY(!dec.decodeAccessUnit(unit)); // no context yet: refused
    // The unit is emptied even when it is refused, so a caller must not count on its bytes after
    // the call.
    QVERIFY(unit.isEmpty());
    dec.setCodec(99999);
    // Has to be registered before the call that logs it; the test also fails if the message never
    // comes.
    QTest::ignoreMessage(QtDebugMsg, "avcodec_find_decoder failed");
    dec.initVideoDecoder(nullptr);
    QVERIFY(!dec.hasDecoder());
    // MJPEG named by payload type alone opens the software decoder.
    dec.setCodec(7);
    dec.initVideoDecoder(nullptr);
    QVERIFY(dec.hasDecoder() && !dec.cudaInUse());
}

// Runs without a window system, which QImage does not need.
QTEST_GUILESS_MAIN(tst_VideoDecoder)
#include "tst_videodecoder.moc"
