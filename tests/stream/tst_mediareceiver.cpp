/*
 * Feeds tcMediaReceiver hand-built RTP and RTCP packets and captured H.264 traffic, and checks the
 * signals, counters and track state that result. All tests but the SDK one go through tsStream,
 * whose feed() passes a packet with its channel number, and the channel decides between video,
 * audio and RTCP. The SDK test wires up its own receiver and hands it whole access units.
 * initTestCase() fills the captures that later tests share, and a test whose capture is empty
 * skips itself. Spies are attached before the packets they watch, because signals are not
 * replayed.
 */
#include "peerskip.h"
#include "mediafixture.h"
#include "mediareceiver.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnRtpTest;

namespace {
// Stand-in for the clip writer: records what arrives; an empty video frame ends it.
class tcRecordingSink : public tcExportSink
{
public:
    // Once set it stays set, and later video and audio are dropped, so the lists show exactly what
    // came before the end.
    bool mbEnded = false;
    // When true the sink deletes itself after an end frame and the test must not delete it; when
    // false the test owns it.
    bool mbDeleteOnEnd = false;
    QList<QByteArray> mlVideo;
    QList<qlonglong> mlFrameTimes;
    QList<QByteArray> mlAudio;
    int mnEndFrames = 0;

    bool isEnded() const override { return mbEnded; }
    void slot_updateVideo(QByteArray aabVideoPkt, uint, AVCodecID, qlonglong alFrameTime) override
    {
        // Checked before mbEnded, so an end frame is counted even on a sink that has already ended
        // and a repeated end would show in mnEndFrames.
        if (aabVideoPkt.isEmpty()) {
            ++mnEndFrames;
            slot_endExport();
            // Deletion waits for the event loop, so the sink outlives the current call.
            if (mbDeleteOnEnd)
                deleteLater();
            return;
        }
        if (!mbEnded) {
            mlVideo << aabVideoPkt;
            mlFrameTimes << alFrameTime;
        }
    }
    void slot_updateAudio(QByteArray aabAudio) override
    {
        if (!mbEnded)
            mlAudio << aabAudio;
    }
    void slot_endExport() override { mbEnded = true; }
};

// The receiver works on the tracks and depacketizer by reference: tests change or read mVideo and
// mAudio directly and see the effect. mReceiver must therefore stay declared last, to be built
// after them and destroyed before them.
struct tsStream
{
    tsMediaTrack mVideo = tsMediaTrack::videoDefaults();
    tsMediaTrack mAudio = tsMediaTrack::audioDefaults();
    tcRtpDepacketizer mDepacketizer;
    tcMediaReceiver mReceiver{mVideo, mAudio, mDepacketizer, 0x01020304, QStringLiteral("host")};

    // Sets up the session that RTSP would have negotiated: video keeps its default channels, which
    // the tests address as 0 and 1, and audio gets 2 and 3. The codec goes to both track and
    // depacketizer, and does so before initVideoDecoder(), which is given only a decoder name.
    tsStream(int codec = 27)
    {
        mVideo.meCodecId = codec;
        mVideo.muPayloadType = 96;
        mAudio.muRtpChannel = 2;
        mAudio.muRtcpChannel = 3;
        mAudio.muPayloadType = 0;
        mAudio.meCodecId = 65542;
        mDepacketizer.setCodec(codec);
        mReceiver.setConnected(true);
        mReceiver.initVideoDecoder(QString());
    }
    void feed(const QByteArray &p, quint8 channel) { mReceiver.processRawData(p.constData(), p.size(), channel); }
};
} // namespace

// The captures are written once and only read afterwards, so the order of the tests after
// initTestCase() does not matter.
class tst_MediaReceiver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void routing_data();
    void routing();
    void pausedDropsRtpButNotRtcp();
    void wrongChannelFloodWarnsOnceASecond_data();
    void wrongChannelFloodWarnsOnceASecond();
    void decodesCapturedStream();
    void exportSessionExportsWithoutDecoding();
    void byeEndsExport();
    void byeDrainsReorderedPictures();
    void ericSwitchesToH265();
    void replacingAnExportEndsTheRunningOne();
    void sdkFeed();

private:
    QTemporaryDir mDir;
    tnMediaFixture::tsCapture mH264;
    tnMediaFixture::tsCapture mH264B; // with B-frames
};

void tst_MediaReceiver::initTestCase()
{
    // Both clips are asked for with 20 pictures of 320 x 240, the numbers the decoding tests
    // compare with. Without GStreamer the packet list is empty.
    mH264 = tnMediaFixture::capture(mDir.path(), QStringLiteral("h264"), 20, 320, 240);
    mH264B = tnMediaFixture::capture(mDir.path(), QStringLiteral("h264b"), 20, 320, 240);
}

void tst_MediaReceiver::routing_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("audio");
    QTest::addColumn<QByteArray>("audioPayload");
    QTest::addColumn<int>("wrongChannel");
    QTest::addColumn<int>("wrongType");
    QTest::addColumn<int>("badRtp");

    // Six payload bytes go in and two come out: the leading four are taken off before
    // sig_audioReady.
    QTest::newRow("audio payload stripped") << rtp(hex("7e7e0104 0102"), false, 0) << 2 << 1 << hex("0102") << 0 << 0
                                            << 0;
    QTest::newRow("audio wrong payload type") << rtp(hex("0102"), false, 8) << 2 << 0 << QByteArray() << 0 << 1 << 0;
    // The fixture uses channels 0 to 3, so 6 belongs to no track and must be counted there, not as
    // a wrong payload type.
    QTest::newRow("unknown channel") << rtp(hex("65")) << 6 << 0 << QByteArray() << 1 << 0 << 0;
    QTest::newRow("video wrong payload type") << rtp(hex("65"), true, 97) << 0 << 0 << QByteArray() << 0 << 1 << 0;
    // Two bytes are less than the 12-byte fixed RTP header, so the packet is bad RTP before its
    // payload type is of interest.
    QTest::newRow("short RTP on video") << hex("8060") << 0 << 0 << QByteArray() << 0 << 0 << 1;
    // 0xA0 is RTP version 2 with the padding bit set, which makes the last octet the padding
    // length. It says 9 while the payload has only 2 bytes, so the packet must be rejected rather
    // than yield a negative length.
    QTest::newRow("audio padding beyond payload") << rtp(hex("0109"), false, 0, 1, 0, 0xA0) << 2 << 0 << QByteArray()
                                                  << 0 << 0 << 1;
}

void tst_MediaReceiver::routing()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, channel);
    QFETCH(int, audio);
    QFETCH(QByteArray, audioPayload);
    tsStream s;
    QSignalSpy audioSpy(&s.mReceiver, &tcMediaReceiver::sig_audioReady);
    s.feed(packet, quint8(channel));
    QCOMPARE(audioSpy.count(), audio);
    // The signal's arguments exist only in the row that expects audio. The sequence number is
    // checked there too, as an accepted packet must also update the track.
    if (audio) {
        QCOMPARE(audioSpy.first().at(0).toUInt(), 65542u);
        QCOMPARE(audioSpy.first().at(1).toUInt(), 8000u);
        QCOMPARE(audioSpy.first().at(2).toByteArray(), audioPayload);
        QCOMPARE(s.mAudio.muHighestSeq, quint16(1));
    }
    // QTEST compares with the row's column of that name. All three counters are checked in each
    // row, so a packet counted under the wrong heading fails as well.
    QTEST(int(s.mReceiver.counters().mlWrongChannel), "wrongChannel");
    QTEST(int(s.mReceiver.counters().mlWrongPayloadType), "wrongType");
    QTEST(int(s.mReceiver.counters().mlBadRtp), "badRtp");
}

namespace {
// Global because a Qt message handler is a plain function and cannot carry a pointer to the test.
QStringList gWarnings;
void collectWarnings(QtMsgType aeType, const QMessageLogContext &, const QString &astrText)
{
    if (aeType == QtWarningMsg)
        gWarnings << astrText;
}
} // namespace

void tst_MediaReceiver::wrongChannelFloodWarnsOnceASecond_data()
{
    QTest::addColumn<QList<qint64>>("times"); // ms of each occurrence
    QTest::addColumn<QList<int>>("warned");   // suppressed counts named by the warnings due
    QTest::newRow("first warns at once") << QList<qint64>{5000} << QList<int>{0};
    // 5999 is 999 ms after the first warning, still inside its second, so only the first
    // occurrence is reported.
    QTest::newRow("burst within a second") << QList<qint64>{5000, 5001, 5500, 5999} << QList<int>{0};
    // 5000 warns with 0 suppressed, 5001 and 5500 are held back, 6000 is a full second later and
    // names those 2. 6001 is held back again and would appear only in a later warning.
    QTest::newRow("next second names the count") << QList<qint64>{5000, 5001, 5500, 6000, 6001} << QList<int>{0, 2};
    // 4000 lies before the last warning. Waiting for the clock to catch up would keep the warning
    // silent for as long as the step was, so a time going backwards warns at once.
    QTest::newRow("clock stepped back warns") << QList<qint64>{5000, 4000} << QList<int>{0, 0};
}

// A channel no set-up opened: every frame is counted and dropped, the warning comes at most once a second.
void tst_MediaReceiver::wrongChannelFloodWarnsOnceASecond()
{
    QFETCH(QList<qint64>, times);
    tcRateLimitedWarning w;
    QList<int> warned;
    for (qint64 t : times) {
        quint64 suppressed = 0;
        // note() says whether a warning is due and, if so, hands out how many were held back since
        // the last one.
        if (w.note(t, &suppressed))
            warned << int(suppressed);
    }
    QTEST(warned, "warned");

    // The receiver on a flood of full-size frames (audio not set up yet: channel 2 unknown).
    tsStream s;
    // 255 stands for a channel not set up yet, so channel 2, audio in the other tests, is unknown
    // here.
    s.mAudio.muRtpChannel = 255;
    s.mAudio.muRtcpChannel = 255;
    // 65523 payload bytes and the 12-byte RTP header make 65535, the largest length the 16-bit
    // field of an interleaved frame can hold.
    const QByteArray big = rtp(QByteArray(65535 - 12, 'x'), false, 0);
    gWarnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(collectWarnings);
    for (int i = 0; i < 2000; ++i)
        s.feed(big, quint8(i % 2 ? 2 : 255)); // 255 is no audio channel before the audio set-up either
    // Restored before the checks, because a failing QCOMPARE returns from the function and would
    // leave the handler in place for the following tests.
    qInstallMessageHandler(old);
    QCOMPARE(s.mReceiver.counters().mlWrongChannel, quint64(2000));
    // The RTCP channel is 255 as well, so frames on 255 must not pass for RTCP just because the
    // numbers are equal.
    QCOMPARE(s.mReceiver.counters().mlRtcpPackets, quint64(0));
    // The flood may run across a second boundary or two on a slow machine, hence up to three
    // warnings rather than exactly one.
    QVERIFY2(gWarnings.size() >= 1 && gWarnings.size() <= 3, qPrintable(gWarnings.join('\n')));
    QVERIFY(gWarnings.first().contains("(media channel mismatch)"));
}

void tst_MediaReceiver::pausedDropsRtpButNotRtcp()
{
    tsStream s;
    s.mReceiver.setPaused(true);
    QSignalSpy audioSpy(&s.mReceiver, &tcMediaReceiver::sig_audioReady);
    s.feed(rtp(hex("0102"), false, 0), 2);
    QCOMPARE(audioSpy.count(), 0);
    // A sender report: type 0xc8 is 200, and length 6 means seven 32-bit words, 28 bytes. It must
    // still mark a report as due, so the server gets its answers during a pause.
    s.feed(hex("80c80006 aabbccdd 01020304 05060708 00000000 00000010 00000400"), 1);
    QVERIFY(s.mVideo.mbReportDue);
}

void tst_MediaReceiver::decodesCapturedStream()
{
    if (mH264.mlPackets.isEmpty())
        CQ_SKIP_PEER("GStreamer capture not available");
    tsStream s;
    QSignalSpy frames(&s.mReceiver, &tcMediaReceiver::sig_frameReady);
    int firstFrameCalls = 0;
    s.mReceiver.mfFirstFrame = [&] { ++firstFrameCalls; };
    for (const QByteArray &p : mH264.mlPackets)
        s.feed(p, 0);
    QCOMPARE(frames.count(), 20);
    // The callback runs for each of the 20 decoded pictures, not just for the first one.
    QCOMPARE(firstFrameCalls, 20);
    QCOMPARE(s.mReceiver.decoder().currentImage().size(), QSize(320, 240));
    QVERIFY(s.mVideo.muHighestSeq != 0);
    const tcStreamStats::tsTick t = s.mReceiver.stats().tick(0, false, false, 27, 0, 0);
    QCOMPARE(t.msInfo.frameRate, 20);
}

void tst_MediaReceiver::exportSessionExportsWithoutDecoding()
{
    if (mH264.mlPackets.isEmpty())
        CQ_SKIP_PEER("GStreamer capture not available");
    tsStream s;
    s.mReceiver.setExportActive(true);
    s.mReceiver.setExportSession(true);
    // Supplies the time stamp of exported frames, which comes back as the signal's fourth
    // argument.
    s.mReceiver.mfPlaybackElapsedMs = [] { return qlonglong(1234); };
    QSignalSpy frames(&s.mReceiver, &tcMediaReceiver::sig_frameReady);
    QSignalSpy exported(&s.mReceiver, &tcMediaReceiver::sig_exportVideoFrame);
    for (const QByteArray &p : mH264.mlPackets)
        s.feed(p, 0);
    QCOMPARE(frames.count(), 0);
    QCOMPARE(exported.count(), 20);
    const QByteArray first = exported.first().at(0).toByteArray();
    QVERIFY(first.startsWith(hex("00000001")));
    // The frame ends in 64 zero bytes, the padding FFmpeg wants behind its input because its
    // readers may run past the end.
    QVERIFY(first.endsWith(QByteArray(64, '\0')));
    QCOMPARE(exported.first().at(3).toLongLong(), 1234);
}

void tst_MediaReceiver::byeEndsExport()
{
    tsStream s;
    s.mReceiver.setExportActive(true);
    QSignalSpy exported(&s.mReceiver, &tcMediaReceiver::sig_exportVideoFrame);
    QSignalSpy bye(&s.mReceiver, &tcMediaReceiver::sig_byeReceived);
    s.mReceiver.setChannel(3, 7);
    // Two RTCP packets in one frame: a BYE (0xcb is 203) of 8 bytes, then a sender report.
    s.feed(hex("81cb0001 aabbccdd 80c80006 aabbccdd 01020304 05060708 00000000 00000010 00000400"), 1);
    QCOMPARE(bye.count(), 1);
    QCOMPARE(bye.first().at(0).toInt(), 3);
    QCOMPARE(bye.first().at(1).toInt(), 7);
    QCOMPARE(exported.count(), 1);
    // An empty frame is the end mark for the export, the same one tcRecordingSink waits for.
    QVERIFY(exported.first().at(0).toByteArray().isEmpty());
    QVERIFY(!s.mVideo.mbReportDue); // the SR behind the BYE was not read
}

void tst_MediaReceiver::byeDrainsReorderedPictures()
{
    if (mH264B.mlPackets.isEmpty())
        CQ_SKIP_PEER("GStreamer capture not available");
    tsStream s;
    QSignalSpy frames(&s.mReceiver, &tcMediaReceiver::sig_frameReady);
    QSignalSpy bye(&s.mReceiver, &tcMediaReceiver::sig_byeReceived);
    int framesAtBye = -1;
    // Takes the count at the moment the BYE is announced; looking after feed() returns could not
    // tell whether the pictures came out before or after the signal.
    connect(&s.mReceiver, &tcMediaReceiver::sig_byeReceived, this, [&] { framesAtBye = frames.count(); });
    const QByteArray byePacket = hex("81cb0001 aabbccdd");
    // Twice: after the drain the decoder takes the next clip.
    for (int round = 1; round <= 2; ++round) {
        for (const QByteArray &p : mH264B.mlPackets)
            s.feed(p, 0);
        // Guards the test itself: if all pictures were out already, the BYE would have nothing to
        // drain and the check below would prove nothing.
        QVERIFY2(frames.count() < 20 * round, "the clip should keep pictures back for reordering");
        s.feed(byePacket, 1);
        QCOMPARE(bye.count(), round);
        QCOMPARE(framesAtBye, 20 * round); // every picture is out before the end is announced
    }
    QCOMPARE(s.mReceiver.decoder().currentImage().size(), QSize(320, 240));
}

void tst_MediaReceiver::ericSwitchesToH265()
{
    tsStream s;
    s.mReceiver.setEric(true);
    // Type 98 on a track set to 96 would normally count as wrong, as 97 does in routing_data().
    // With setEric() it moves the track, depacketizer and decoder to codec 173 together.
    s.feed(rtp(hex("2601af"), true, 98), 0);
    QCOMPARE(s.mVideo.muPayloadType, quint8(98));
    QCOMPARE(s.mVideo.meCodecId, 173);
    QCOMPARE(s.mDepacketizer.codec(), 173);
    QVERIFY(s.mReceiver.decoder().hasDecoder());
    QCOMPARE(s.mReceiver.counters().mlWrongPayloadType, quint64(0));
}

void tst_MediaReceiver::replacingAnExportEndsTheRunningOne()
{
    tsStream s;
    s.mReceiver.setExportActive(true);
    tcExportFeed feed(&s.mReceiver);
    auto *a = new tcRecordingSink;
    auto *b = new tcRecordingSink;
    b->mbDeleteOnEnd = true;
    // b deletes itself, so it may only be looked at through a guarded pointer afterwards.
    QPointer<tcRecordingSink> watchB(b);
    feed.begin(a);
    s.mReceiver.feedP2PAudio(hex("0102"));
    QTRY_COMPARE(a->mlAudio.size(), 1);
    feed.begin(b);
    // Starting b must send a its end frame first, or a's clip would never be closed. QTRY lets
    // events run, as the sink may be reached through them.
    QTRY_COMPARE(a->mnEndFrames, 1);
    QVERIFY(a->isEnded());
    s.mReceiver.feedP2PAudio(hex("0304"));
    QTRY_COMPARE(b->mlAudio.size(), 1);
    QCOMPARE(a->mlAudio.size(), 1);
    // The writer ends itself (a BYE) and deletes itself: the feed lets go of it.
    s.feed(hex("81cb0001 aabbccdd"), 1);
    QTRY_VERIFY(watchB.isNull());
    QVERIFY(!feed.isExporting());
    // Audio and end() after the sink is gone must not touch it; processEvents() then runs whatever
    // they queued while the test can still notice.
    s.mReceiver.feedP2PAudio(hex("0506"));
    feed.end();
    QCoreApplication::processEvents();
    delete a;
}

void tst_MediaReceiver::sdkFeed()
{
    if (mH264.mlPackets.isEmpty())
        CQ_SKIP_PEER("GStreamer capture not available");
    // Access units as the SDK would hand them over.
    QList<QByteArray> units;
    tcRtpDepacketizer d;
    d.setCodec(27);
    for (const QByteArray &p : mH264.mlPackets)
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            // A true return means an access unit is complete. It is copied out and then cleared,
            // so the next one starts empty.
            units << d.accessUnit();
            d.clearAccessUnit();
        }
    QCOMPARE(units.size(), 20);

    // Left without videoDefaults() and without initVideoDecoder(): setP2PVideoCodec() alone has to
    // set the codec and open the decoder.
    tsMediaTrack video, audio = tsMediaTrack::audioDefaults();
    tcRtpDepacketizer dep;
    tcMediaReceiver r(video, audio, dep, 1, QStringLiteral("h"));
    r.setP2PVideoCodec(27);
    QCOMPARE(video.meCodecId, 27);
    QVERIFY(r.decoder().hasDecoder());
    QSignalSpy frames(&r, &tcMediaReceiver::sig_frameReady);
    // Times run from 1000 to 1760 in steps of 40, and only the first unit is flagged as a key
    // frame.
    for (int i = 0; i < units.size(); ++i)
        r.feedP2PVideo(1000 + i * 40, i == 0, units.at(i));
    QCOMPARE(frames.count(), 20);
    // No RTP went through dep here, so the key frame flag can only have come from the SDK path.
    QVERIFY(dep.keyFrameSeen());

    r.setP2PAudioFormat(65536, 16000);
    QSignalSpy audioSpy(&r, &tcMediaReceiver::sig_audioReady);
    r.feedP2PAudio(QByteArray(640, '\0'));
    QCOMPARE(audioSpy.count(), 1);
    QCOMPARE(audioSpy.first().at(0).toUInt(), 65536u);
    QCOMPARE(audioSpy.first().at(1).toUInt(), 16000u);
    // The 640 bytes fed must also reach the statistics, not just the audio signal.
    QCOMPARE(r.stats().tick(0, false, false, 27, 0, 0).msInfo.audioBytesPerSecond, 640);
}

QTEST_GUILESS_MAIN(tst_MediaReceiver)
#include "tst_mediareceiver.moc"
