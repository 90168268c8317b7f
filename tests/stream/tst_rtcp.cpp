/*
 * Exercises the RTCP session and the stream statistics with hand-built packets and made-up
 * millisecond times, so no socket or real clock is involved. The RTCP tests feed compound packets
 * to receive(), which leaves its findings in the track and a result. tick() then turns the track's
 * state into report frames or a keep-alive request, and the tests check those bytes at fixed
 * offsets. The statistics tests drive one object through rising times, so each check depends on
 * the calls before it.
 */
#include "rtcpsession.h"
#include "streamstats.h"

#include <QtEndian>
#include <QtTest>

namespace {
// fromHex() skips characters that are not hex digits, so the spaces in the packets below serve
// only to separate 32-bit words.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
// SR from SSRC 0xAABBCCDD, NTP 0x01020304:05060708, one empty report block length (6 words).
const QByteArray SR = hex("80c80006 aabbccdd 01020304 05060708 00000000 00000010 00000400");
// The length field counts 32-bit words minus one: 3 means 16 bytes. They hold the header, the
// SSRC, a CNAME item of length 3 and zeros up to the word boundary.
const QByteArray SDES = hex("81ca0003 aabbccdd 01036162 63000000");
const QByteArray BYE = hex("81cb0001 aabbccdd");
// Length 4 gives 20 bytes. The last 8, after header, SSRC and name, are the payload receive() must
// hand back in mabApp.
const QByteArray APP = hex("80cc0004 aabbccdd 45524943 11223344 55667788");

// Does no bounds check, so compare the frame size before calling it.
quint32 be32(const QByteArray &f, int pos)
{
    return qFromBigEndian<quint32>(f.constData() + pos);
}
} // namespace

class tst_Rtcp : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot with the _data suffix first, then calls the slot of the same name once
    // per row.
    void receive_data();
    void receive();
    void reportAnswersSenderReport();
    void reportLength_data();
    void reportLength();
    void ericKeepAlive();
    void statistics();
    void noDataRule();
};

void tst_Rtcp::receive_data()
{
    QTest::addColumn<QByteArray>("compound");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("eric");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("srs");
    QTest::addColumn<bool>("bye");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<bool>("reportDue");
    QTest::addColumn<QByteArray>("app");

    QTest::newRow("SR + SDES on video") << SR + SDES << true << false << true << 1 << false << false << true
                                        << QByteArray();
    QTest::newRow("eric video SR sets no report due") << SR << true << true << true << 1 << false << false << false
                                                      << QByteArray();
    QTest::newRow("eric audio SR sets report due") << SR << false << true << true << 1 << false << false << true
                                                   << QByteArray();
    // The SR behind the BYE must stay uncounted, which shows that the walk ended. The next two
    // rows use the same bytes and expect the SR to be reached.
    QTest::newRow("BYE stops the walk") << BYE + SR << true << false << true << 0 << true << false << false
                                        << QByteArray();
    QTest::newRow("BYE skipped while not connected") << BYE + SR << true << false << false << 1 << false << false
                                                     << true << QByteArray();
    QTest::newRow("BYE on audio ignored") << BYE + SR << false << false << true << 1 << false << false << true
                                          << QByteArray();
    // The header announces 28 bytes but 20 are present, so not even the sender report may be
    // counted.
    QTest::newRow("truncated packet drops the rest") << SR.left(20) << true << false << true << 0 << false << true
                                                     << false << QByteArray();
    // Three bytes cannot hold a 4-byte header. The packet is flagged malformed, yet the complete
    // SR before them still counts.
    QTest::newRow("three stray bytes after a packet") << SR + hex("80c9") + hex("00") << true << false << true << 1
                                                      << false << true << true << QByteArray();
    // 0xffff means (65535 + 1) * 4 = 262144 bytes, against the 8 supplied.
    QTest::newRow("length field beyond the frame") << hex("80c8ffff aabbccdd") << false << false << true << 0
                                                   << false << true << false << QByteArray();
    QTest::newRow("APP of an eric export session") << APP << true << true << true << 0 << false << false << false
                                                   << hex("1122334455667788");
}

void tst_Rtcp::receive()
{
    QFETCH(QByteArray, compound);
    QFETCH(bool, video);
    QFETCH(bool, eric);
    QFETCH(bool, connected);
    tcRtcpSession s(0x01020304, QStringLiteral("host"));
    tsMediaTrack t = video ? tsMediaTrack::videoDefaults() : tsMediaTrack::audioDefaults();
    tsRtcpContext c;
    c.mbEric = eric;
    c.mbExportSession = true;
    c.mbConnected = connected;
    const tsRtcpResult r = s.receive(reinterpret_cast<const uchar *>(compound.constData()), compound.size(), video,
                                     video ? 1 : 3, t, c, 5000);
    QTEST(r.mnSenderReports, "srs");
    QTEST(r.mbBye, "bye");
    QTEST(r.mbMalformed, "malformed");
    // QTEST reads the column as the type of its first argument, so the cast keeps that type equal
    // to the bool column.
    QTEST(bool(t.mbReportDue), "reportDue");
    QTEST(r.mabApp, "app");
    if (r.mnSenderReports) {
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(t.mabLastSenderReport), 28), SR.left(28));
        QCOMPARE(t.mlSenderReportMs, 5000);
        // The playback clock's wall-clock time of an RTP time.
        QVERIFY(r.mbSenderInfo);
        QCOMPARE(r.muSrSsrc, 0xAABBCCDDu);
        QCOMPARE(r.muSrNtp, Q_UINT64_C(0x0102030405060708));
        QCOMPARE(r.muSrRtp, 0u);
    }
}

void tst_Rtcp::reportAnswersSenderReport()
{
    tcRtcpSession s(0x01020304, QStringLiteral("camhost01"));
    tsMediaTrack video = tsMediaTrack::videoDefaults(), audio = tsMediaTrack::audioDefaults();
    video.muHighestSeq = 0x1234;
    video.muSeqCycles = 2;
    const QByteArray in = SR + SDES;
    s.receive(reinterpret_cast<const uchar *>(in.constData()), in.size(), true, 1, video, tsRtcpContext(), 10000);

    // The tick comes 500 ms after the SR arrived at 10000, so the delay field must be 500 * 65536
    // / 1000 = 32768.
    const tcRtcpSession::tsTickResult r = s.tick(video, audio, false, false, 10500);
    QVERIFY(!r.mbKeepAlive);
    QCOMPARE(r.mlFrames.size(), 1);
    const QByteArray f = r.mlFrames.first();
    QCOMPARE(f.size(), 56);
    // Interleaved framing: '$', channel 1, then 0x0034 = 52 bytes following the 4-byte prefix. The
    // receiver report starts at offset 4, and its length of 7 means 32 bytes, which puts the SDES
    // at offset 36.
    QCOMPARE(f.left(8).toHex(), QByteArray("2401003481c90007"));
    QCOMPARE(f.mid(8, 4).toHex(), QByteArray("04030201"));            // SSRC in memory order
    QCOMPARE(be32(f, 12), 0xAABBCCDDu);                                // source SSRC echoed
    QCOMPARE(f.mid(16, 4).toHex(), QByteArray("00ffffff"));
    QCOMPARE(be32(f, 20), 0x00021234u);                                // cycles << 16 + highest
    QCOMPARE(be32(f, 24), 0u);
    QCOMPARE(be32(f, 28), 0x03040506u);                                // middle of the NTP time
    QCOMPARE(be32(f, 32), quint32(500 * 65536 / 1000));                // delay in 1/65536 s
    QCOMPARE(f.mid(36, 8).toHex(), QByteArray("81ca000404030201"));
    // CNAME item type 1, length 9, the host name, then the terminating zero that fills the frame
    // to 56 bytes.
    QCOMPARE(f.mid(44).toHex(), QByteArray("0109") + QByteArray("camhost01").toHex() + "00");
    QCOMPARE(video.mlLastCommandMs, 10500);
    QVERIFY(!video.mbReportDue);
    // Answered once only.
    QVERIFY(s.tick(video, audio, false, false, 11500).mlFrames.isEmpty());
}

void tst_Rtcp::reportLength_data()
{
    QTest::addColumn<int>("hostLength");
    QTest::addColumn<int>("frameLength");
    // The name starts at offset 46 and needs at least one zero after it, with the end rounded up
    // to 4 bytes: 46 + 9 + 1 = 56, while an empty name gives 47, padded to 48.
    QTest::newRow("9 characters") << 9 << 56;
    QTest::newRow("empty") << 0 << 48;
    QTest::newRow("64 characters") << 64 << 112;
    QTest::newRow("longer than 64 is cut") << 100 << 112;
}

void tst_Rtcp::reportLength()
{
    QFETCH(int, hostLength);
    QFETCH(int, frameLength);
    tcRtcpSession s(1, QString(hostLength, QLatin1Char('h')));
    const QByteArray f = s.buildReport(tsMediaTrack::videoDefaults(), 0);
    QCOMPARE(f.size(), frameLength);
    QCOMPARE(int(qFromBigEndian<quint16>(f.constData() + 2)), frameLength - 4);
    QCOMPARE(int(uchar(f[45])), qMin(hostLength, 64));
    // The SDES takes frameLength - 36 bytes and its length field is words minus one, hence
    // (frameLength - 40) / 4. For 56 that is 4.
    QCOMPARE(int(qFromBigEndian<quint16>(f.constData() + 38)), (frameLength - 40) / 4);
    QCOMPARE(f.back(), '\0');
}

void tst_Rtcp::ericKeepAlive()
{
    tcRtcpSession s(1, QStringLiteral("h"));
    tsMediaTrack video = tsMediaTrack::videoDefaults(), audio = tsMediaTrack::audioDefaults();
    video.mlLastCommandMs = 1000;
    // 2999 ms after the last command nothing is due; at 3000 ms the next tick asks for a
    // keep-alive.
    QVERIFY(s.tick(video, audio, true, true, 3999).mlFrames.isEmpty());
    tcRtcpSession::tsTickResult r = s.tick(video, audio, true, true, 4000);
    QVERIFY(r.mbKeepAlive);
    QVERIFY(r.mlFrames.isEmpty());
    // A request outstanding: the video report goes instead.
    r = s.tick(video, audio, true, false, 4000);
    QVERIFY(!r.mbKeepAlive);
    QCOMPARE(r.mlFrames.size(), 1);
    QCOMPARE(video.mlLastCommandMs, 4000);
    QVERIFY(!video.mbReportDue);
}

void tst_Rtcp::statistics()
{
    // The count is shared by all instances, so the checks are relative to its value at the start.
    const int before = tcStreamStats::receivingStreamCount();
    {
        tcStreamStats st;
        const int perSecond[] = {10, 20, 30, 40, 50, 60};
        // The mean of up to five latest seconds: 10, then (10 + 20) / 2 = 15, and in the sixth
        // second the 10 drops out, giving (20 + 30 + 40 + 50 + 60) / 5 = 40.
        const int expected[] = {10, 15, 20, 25, 30, 40};
        for (int i = 0; i < 6; ++i) {
            for (int f = 0; f < perSecond[i]; ++f)
                st.addFrame();
            st.addAudioBytes(perSecond[i] * 100);
            st.noteData(1000 * i);
            const tcStreamStats::tsTick t = st.tick(1000 * i + 1, true, false, 27, 640, 480);
            QCOMPARE(t.msInfo.frameRate, expected[i]);
            QCOMPARE(t.msInfo.audioBytesPerSecond, expected[i] * 100);
            QCOMPARE(t.msInfo.codec, 27);
            QCOMPARE(t.msInfo.width, 640);
            QCOMPARE(tcStreamStats::receivingStreamCount(), before + 1);
        }
        st.tick(7000, true, false, 27, 640, 480); // a second without data
        QCOMPARE(tcStreamStats::receivingStreamCount(), before);
        st.noteData(8000);
        st.tick(8001, true, false, 27, 640, 480);
        QCOMPARE(tcStreamStats::receivingStreamCount(), before + 1);
    }
    QCOMPARE(tcStreamStats::receivingStreamCount(), before); // the destructor lowers it
}

void tst_Rtcp::noDataRule()
{
    tcStreamStats st;
    st.noteData(100000);
    // The limit is exclusive: exactly 10000 ms of silence is still accepted, 10001 ms is not.
    QVERIFY(!st.tick(110000, true, false, 0, 0, 0).mbDisconnected);
    QVERIFY(st.tick(110001, true, false, 0, 0, 0).mbDisconnected);
    QVERIFY(st.tick(111001, true, false, 0, 0, 0).mbDisconnected); // every second again
    QVERIFY(!st.tick(111001, true, true, 0, 0, 0).mbDisconnected);  // a PAUSE was sent
    QVERIFY(!st.tick(111001, false, false, 0, 0, 0).mbDisconnected); // no socket
    // Once media is expected, other bytes no longer keep the session; media does.
    st.expectMedia(120000);
    st.noteData(129000);
    // The bytes at 129000 are only 1001 ms old, but the clock has run since expectMedia() at
    // 120000, which makes 10001 ms.
    QVERIFY(st.tick(130001, true, false, 0, 0, 0).mbDisconnected);
    st.noteVideo(130500);
    QVERIFY(!st.tick(140500, true, false, 0, 0, 0).mbDisconnected);
    // a held session's clock stands at the last tick
    QVERIFY(!st.tick(150000, true, true, 0, 0, 0).mbDisconnected);
    QVERIFY(!st.tick(160000, true, false, 0, 0, 0).mbDisconnected);
    QVERIFY(st.tick(160001, true, false, 0, 0, 0).mbDisconnected);
    // a new connection: any bytes keep it again until the next PLAY
    st.resetDataClock(170000);
    st.noteData(179000);
    // 10001 ms after the reset, but the bytes at 179000 count again.
    QVERIFY(!st.tick(180001, true, false, 0, 0, 0).mbDisconnected);
    // Once playing, audio alone does not keep a session whose video went silent; video does.
    st.expectMedia(200000);
    st.noteVideo(201000);
    // Media arrives every second while the last video stays at 201000. The final pass at 211000 is
    // exactly 10000 ms later and still passes; 211001 does not.
    for (qint64 t = 202000; t <= 211000; t += 1000) {
        st.noteMedia(t);
        QVERIFY(!st.tick(t, true, false, 0, 0, 0).mbDisconnected);
    }
    st.noteMedia(211001);
    QVERIFY(st.tick(211001, true, false, 0, 0, 0).mbDisconnected);
    st.noteVideo(211500);
    QVERIFY(!st.tick(221500, true, false, 0, 0, 0).mbDisconnected);
    // a held session's video clock stands as well
    st.noteMedia(230000);
    QVERIFY(!st.tick(235000, true, true, 0, 0, 0).mbDisconnected);
    st.noteMedia(244000);
    QVERIFY(!st.tick(245000, true, false, 0, 0, 0).mbDisconnected);
    // The held tick moved the video clock to 235000, so the limit is passed here although media
    // came at 244000.
    QVERIFY(st.tick(245001, true, false, 0, 0, 0).mbDisconnected);
}

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_Rtcp)
#include "tst_rtcp.moc"
