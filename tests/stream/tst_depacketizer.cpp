/*
 * Feeds hand-built RTP packets to the depacketizer and compares the assembled bytes exactly. Video
 * packets go one by one through depacketizeVideo(), whose return value says whether a unit is
 * complete; accessUnit() holds the bytes gathered so far and counters() records refused packets.
 * The codec has to be chosen with setCodec() first: 27 stands for H.264, 173 for H.265 and 7 for
 * JPEG in these tables. JPEG headers are also checked segment by segment, by calling
 * depacketizeJpeg() without an RTP header. The audio header stripper and the parser for parameter
 * sets in SDP lines are free functions and are tested on their own.
 */
#include "rtpdepacketizer.h"
#include "rtppackets.h"

#include <QtTest>

using namespace tnRtpTest;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {
// The four-byte start code expected before each NAL unit in the output, whatever form the packet
// used.
const QByteArray SC = hex("00000001");
const QByteArray SPS264 = hex("6742c01e");
const QByteArray PPS264 = hex("68ce3c80");

// Big-endian 16-bit size as it precedes each unit in an aggregation packet: be16(4) gives 00 04.
QByteArray be16(int v)
{
    QByteArray b(2, '\0');
    qToBigEndian<quint16>(quint16(v), b.data());
    return b;
}

struct JpegSegment {
    int marker;
    QByteArray body;
};

// Splits a rebuilt JPEG header into its segments up to and including SOS.
QList<JpegSegment> jpegSegments(const QByteArray &jpeg)
{
    QList<JpegSegment> list;
    // Skips the two-byte SOI marker, which has no length field.
    int pos = 2;
    // Needs a whole marker and length field before reading them. Anything other than 0xFF ends the
    // walk, so a damaged header gives a shorter list.
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const int marker = uchar(jpeg[pos + 1]);
        const int len = qFromBigEndian<quint16>(jpeg.constData() + pos + 2);
        // The length field counts its own two bytes but not the marker. A segment ff dd 00 04 00
        // 10 has length 4, a body of 2 bytes, and the next marker 6 bytes on.
        list << JpegSegment{marker, jpeg.mid(pos + 4, len - 2)};
        pos += 2 + len;
        // Entropy-coded data follows SOS without length fields, so the walk cannot go further.
        if (marker == 0xDA)
            break;
    }
    return list;
}
} // namespace

class tst_Depacketizer : public QObject
{
    Q_OBJECT
private slots:
    void video_data();
    void video();
    void refused_data();
    void refused();
    void jpegTables_data();
    void jpegTables();
    void jpegFragments();
    void audioStrip_data();
    void audioStrip();
    void sprop_data();
    void sprop();
    void accessUnitCap();
};

// "storedSets" says whether SPS and PPS are known before the first packet, "result" is the return
// value for the last packet of the row, and "unit" is everything assembled by then.
void tst_Depacketizer::video_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("storedSets");
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("unit");

    const QByteArray idr = hex("65888400");
    QTest::newRow("h264 single IDR gets stored parameter sets")
        << 27 << true << QList<QByteArray>{rtp(idr)} << true << SC + SPS264 + SC + PPS264 + SC + idr;
    // The FU-A start packet carries the original NAL header in two halves: the upper bits of 7c
    // and the type in 85. (7c & e0) | (85 & 1f) gives 65, an IDR, which then stands once before
    // the joined fragments.
    QTest::newRow("h264 FU-A S/M/E IDR")
        << 27 << true
        << QList<QByteArray>{rtp(hex("7c85aaaa"), false), rtp(hex("7c05bbbb"), false), rtp(hex("7c45cc"), true)}
        << true << SC + SPS264 + SC + PPS264 + SC + hex("65aaaabbbbcc");
    QTest::newRow("h264 non-IDR before a key frame is discarded")
        << 27 << false << QList<QByteArray>{rtp(hex("419a00"))} << false << QByteArray();
    // The SPS alone is enough to let the following non-IDR picture through, even without a PPS.
    QTest::newRow("h264 in-band SPS opens the gate")
        << 27 << false << QList<QByteArray>{rtp(SPS264, false), rtp(hex("419a00"))} << true
        << SC + SPS264 + SC + hex("419a00");
    // The start code in the payload is removed before the usual one is written; otherwise the unit
    // would hold two in a row.
    QTest::newRow("h264 start code inside the payload is stored once")
        << 27 << true << QList<QByteArray>{rtp(hex("00000001") + idr)} << true
        << SC + SPS264 + SC + PPS264 + SC + idr;
    // The first byte 18 is NAL type 24, an aggregation packet. Each unit in it gets its own start
    // code, and its size field is dropped.
    QTest::newRow("h264 STAP-A with SPS, PPS and IDR")
        << 27 << false
        << QList<QByteArray>{rtp(hex("18") + be16(4) + SPS264 + be16(4) + PPS264 + be16(4) + idr)} << true
        << SC + SPS264 + SC + PPS264 + SC + idr;
    // The sets arrive in an earlier packet of the same unit, so the IDR must not have them
    // inserted a second time.
    QTest::newRow("h264 STAP-A parameter sets, IDR in the next packet")
        << 27 << false
        << QList<QByteArray>{rtp(hex("18") + be16(4) + SPS264 + be16(4) + PPS264, false), rtp(idr)} << true
        << SC + SPS264 + SC + PPS264 + SC + idr;
    // Joining a middle or end fragment without its start would produce a NAL unit with no header,
    // so nothing is stored.
    QTest::newRow("h264 FU continuation without its start is dropped")
        << 27 << true << QList<QByteArray>{rtp(hex("7c05bbbb"), false), rtp(hex("7c45cc"))} << false << QByteArray();
    QTest::newRow("h264 single zero before the NAL is dropped")
        << 27 << true << QList<QByteArray>{rtp(hex("00") + idr)} << true << SC + SPS264 + SC + PPS264 + SC + idr;
    // Stripping the leading zeros leaves no NAL unit at all, so no parameter sets are written
    // either.
    QTest::newRow("h264 all-zero payload") << 27 << true << QList<QByteArray>{rtp(hex("000000"))} << false
                                           << QByteArray();

    // H.265 headers are two bytes with the type in bits 1 to 6 of the first: 40 gives 32 (VPS), 42
    // gives 33 (SPS), 44 gives 34 (PPS) and 26 gives 19 (an IDR).
    const QByteArray vps = hex("40010c01"), sps = hex("42010101"), pps = hex("4401c172"), idr5 = hex("2601af09");
    QTest::newRow("h265 AP with VPS, SPS, PPS then IDR")
        << 173 << false
        << QList<QByteArray>{rtp(hex("6001") + be16(4) + vps + be16(4) + sps + be16(4) + pps, false), rtp(idr5)}
        << true << SC + vps + SC + sps + SC + pps + SC + idr5;
    // The first byte 62 is type 49, a fragment. The FU header 93 is the start bit plus type 19, so
    // the rebuilt header is 19 << 1 = 26, followed by the 01 of the packet. No parameter sets are
    // known here, so none are expected.
    QTest::newRow("h265 FU IDR S/E")
        << 173 << false << QList<QByteArray>{rtp(hex("620193aa"), false), rtp(hex("620153bb"))} << true
        << SC + hex("2601aabb");
    // Type 0 (TRAIL_N, most B-pictures) has the header 00 01; type 1 (TRAIL_R) 02 01. The IDR first opens
    // the gate; the caller has not taken its unit yet, so the new NAL units follow it.
    const QByteArray trailN = hex("0001d0aa"), trailR = hex("0201d0bb");
    // The first header byte is a real zero here. Dropping a lone leading zero, as the H.264 row
    // above expects, would destroy this NAL unit.
    QTest::newRow("h265 TRAIL_N single keeps its header")
        << 173 << false << QList<QByteArray>{rtp(idr5), rtp(trailN)} << true << SC + idr5 + SC + trailN;
    QTest::newRow("h265 TRAIL_R single")
        << 173 << false << QList<QByteArray>{rtp(idr5), rtp(trailR)} << true << SC + idr5 + SC + trailR;
    QTest::newRow("h265 TRAIL_N and TRAIL_R aggregated")
        << 173 << false << QList<QByteArray>{rtp(idr5), rtp(hex("6001") + be16(4) + trailN + be16(4) + trailR)}
        << true << SC + idr5 + SC + trailN + SC + trailR;
    // FU header 80 is the start bit with type 0, so the header is rebuilt as 00 01 and the leading
    // zero has to survive this path too.
    QTest::newRow("h265 TRAIL_N fragmented S/M/E")
        << 173 << false
        << QList<QByteArray>{rtp(idr5), rtp(hex("620180d0"), false), rtp(hex("620100aa"), false),
                             rtp(hex("620140bb"))}
        << true << SC + idr5 + SC + hex("0001d0aabb");
    QTest::newRow("h265 TRAIL_R fragmented S/E")
        << 173 << false << QList<QByteArray>{rtp(idr5), rtp(hex("620181d0"), false), rtp(hex("620141bb"))}
        << true << SC + idr5 + SC + hex("0201d0bb");
    // Exactly the start code may go: after 00 00 00 01 the next bytes 00 01 are the NAL header and
    // look much like the start code's own end.
    QTest::newRow("h265 start code before a TRAIL_N is dropped")
        << 173 << false << QList<QByteArray>{rtp(idr5), rtp(hex("00000001") + trailN)} << true << SC + idr5 + SC + trailN;
    QTest::newRow("h265 three-byte start code before a TRAIL_N is dropped")
        << 173 << false << QList<QByteArray>{rtp(idr5), rtp(hex("000001") + trailN)} << true << SC + idr5 + SC + trailN;
    QTest::newRow("h265 trailing picture before key frame")
        << 173 << false << QList<QByteArray>{rtp(hex("0201d0"))} << false << QByteArray();
}

void tst_Depacketizer::video()
{
    QFETCH(int, codec);
    QFETCH(bool, storedSets);
    QFETCH(QList<QByteArray>, packets);
    QFETCH(bool, result);
    QFETCH(QByteArray, unit);

    tcRtpDepacketizer d;
    d.setCodec(codec);
    // The stored sets are handed over with their start code already in front, through the
    // references that sps() and pps() return.
    if (storedSets) {
        d.sps() = SC + SPS264;
        d.pps() = SC + PPS264;
    }
    bool r = false;
    // Each pass overwrites r, so the results of earlier packets are not checked.
    for (const QByteArray &p : packets)
        r = d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size());
    QCOMPARE(r, result);
    // Comparing hex text makes a mismatch readable in the test output.
    QCOMPARE(d.accessUnit().toHex(), unit.toHex());
}

// Each row breaks one length or structure rule, so that a reader trusting the field would run past
// the packet or store a meaningless unit.
void tst_Depacketizer::refused_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QByteArray>("packet");

    // Eleven bytes, one less than the fixed RTP header.
    QTest::newRow("shorter than the header") << 27 << hex("80e00001000003e8112233");
    // First byte 8F claims 15 CSRC entries, which is 60 bytes, but 2 bytes follow the header.
    QTest::newRow("CSRC count beyond the packet") << 27 << rtp(hex("65aa"), true, 96, 1, 1000, 0x8F);
    // The extension length counts 32-bit words: 9 words would be 36 bytes, and 2 are there.
    QTest::newRow("extension beyond the packet") << 27 << rtp(hex("beef0009") + hex("65aa"), true, 96, 1, 1000, 0x90);
    QTest::newRow("extension header cut") << 27 << rtp(hex("be"), true, 96, 1, 1000, 0x90);
    QTest::newRow("padding beyond the payload") << 27 << rtp(hex("6588ff"), true, 96, 1, 1000, 0xA0);
    // The last byte counts the padding including itself, so zero is not a possible count.
    QTest::newRow("padding count zero") << 27 << rtp(hex("658800"), true, 96, 1, 1000, 0xA0);
    QTest::newRow("STAP-A size beyond the packet") << 27 << rtp(hex("18") + be16(40) + SPS264);
    QTest::newRow("STAP-A size field cut") << 27 << rtp(hex("18") + be16(4) + SPS264 + hex("00"));
    // The second unit is well formed, yet the empty first one makes the whole packet malformed.
    QTest::newRow("STAP-A with an empty unit") << 27 << rtp(hex("18") + be16(0) + be16(2) + hex("6588"));
    QTest::newRow("STAP-A without units") << 27 << rtp(hex("18"));
    QTest::newRow("H.265 AP with a one-byte unit") << 173 << rtp(hex("6001") + be16(1) + hex("40"));
    QTest::newRow("H.265 AP size beyond the packet") << 173 << rtp(hex("6001") + be16(9) + hex("4001"));
    // Types from 64 on carry a four-byte restart header after the eight-byte JPEG header, and just
    // 2 bytes of it are present.
    QTest::newRow("JPEG restart type shorter than its header") << 7 << rtp(hex("00000000400a1010000a"));
    QTest::newRow("JPEG table length beyond the payload") << 7 << rtp(hex("00000000 01ff1010 0000 0080") + QByteArray(8, 'x'));
    QTest::newRow("JPEG table header cut") << 7 << rtp(hex("00000000 01ff1010 0000"));
    // Precision 01 marks the first table as 16-bit, so it needs 128 bytes, but the table length
    // says 64.
    QTest::newRow("JPEG 16-bit table that does not fit")
        << 7 << rtp(hex("00000000 01ff1010 0001 0040") + QByteArray(64, 'x'));
    // The fragment offset is 256, and no frame has been started that it could continue.
    QTest::newRow("JPEG fragment without its first part") << 7 << rtp(hex("00000100 01ff1010") + QByteArray(8, 'x'));
}

void tst_Depacketizer::refused()
{
    QFETCH(int, codec);
    QFETCH(QByteArray, packet);
    tcRtpDepacketizer d;
    d.setCodec(codec);
    // Opens the key frame gate, so that a false result comes from the packet's structure and not
    // from waiting for a key frame.
    d.setKeyFrameSeen(true);
    d.accessUnit() = SC + hex("4101"); // earlier data survives a refused packet unless cleared by rule
    QVERIFY(!d.depacketizeVideo(reinterpret_cast<const uchar *>(packet.constData()), packet.size()));
    const tsDepacketizerCounters &c = d.counters();
    // A refused packet is counted once, in either of the two counters; the rows do not say which.
    QCOMPARE(c.mlBadHeader + c.mlMalformed, quint64(1));
    if (codec != 7)
        QCOMPARE(d.accessUnit(), SC + hex("4101"));
}

// The eight-byte JPEG header ends in type, Q, width / 8 and height / 8, so 0806 means 64 by 48
// pixels. Type 0 gives luma sampling 0x21 and type 1 gives 0x22. The chroma table is 1, except
// where the packet brings a single table that all components share.
void tst_Depacketizer::jpegTables_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("dqtCount");
    QTest::addColumn<int>("sampling");
    QTest::addColumn<int>("chromaTable");
    QTest::addColumn<QByteArray>("firstTable");
    QTest::addColumn<QByteArray>("scan");

    QByteArray table0;
    // Values 1 to 64 are all different, so a shifted or reordered table would show up.
    for (int i = 0; i < 64; ++i)
        table0.append(char(i + 1));
    QTest::newRow("Q 255, one 8-bit table, type 1")
        << hex("00000000 01ff0806 0000 0040") + table0 + hex("d0d1") << 1 << 0x22 << 0 << table0 << hex("d0d1");
    // The table length 0080 is 128 bytes, which makes two 8-bit tables of 64.
    QTest::newRow("Q 255, two tables, type 0")
        << hex("00000000 00ff0806 0000 0080") + table0 + table0 + hex("d0") << 2 << 0x21 << 1 << table0 << hex("d0");
    // Length 0 means the sender gave no tables: no DQT segment is written, although SOF still
    // refers to table 1 for chroma.
    QTest::newRow("Q 255, table length 0") << hex("00000000 00ff0806 0000 0000 d0") << 0 << 0x21 << 1 << QByteArray()
                                           << hex("d0");
    // Type 0x41 is 64 + 1: sampling as for type 1, plus a restart header whose first two bytes,
    // 0010, must reappear in the DRI segment.
    QTest::newRow("restart type 65 with interval")
        << hex("00000000 41ff0806 0010ffff 0000 0040") + table0 + hex("d0") << 1 << 0x22 << 0 << table0 << hex("d0");
    // Q 50 keeps the standard luminance table (here in zig-zag order); Q 10 scales it by five, capped at 255.
    QTest::newRow("Q 50 derives the tables")
        << hex("00000000 00320806 d0") << 2 << 0x21 << 1
        << hex("100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c3933383740485c4e404457453738506d51575f"
               "626768673e4d71797064785c656763")
        << hex("d0");
    // The first entry 0x10 = 16 becomes 80 = 0x50, while 0x3d = 61 would become 305 and is stored
    // as ff.
    QTest::newRow("Q 10 derives the tables")
        << hex("00000000 010a0806 d0") << 2 << 0x22 << 1
        << hex("50373c463c32504641465a55505f78c882786e6e78f5afb991c8ffffffffffffffffffffffffffffffffffffffffffffff"
               "ffffffffffffffffffffffffffffff")
        << hex("d0");
}

void tst_Depacketizer::jpegTables()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, dqtCount);
    QFETCH(int, sampling);
    QFETCH(int, chromaTable);
    QFETCH(QByteArray, firstTable);
    QFETCH(QByteArray, scan);

    tcRtpDepacketizer d;
    // The payload goes in without an RTP header; the final true marks it as the last part of the
    // frame, so the JPEG has to be complete at once.
    QVERIFY(d.depacketizeJpeg(reinterpret_cast<const uchar *>(payload.constData()), payload.size(), true));
    const QByteArray &jpeg = d.accessUnit();
    QVERIFY(jpeg.startsWith(hex("ffd8ffe000104a46494600010100000100010000")));
    const QList<JpegSegment> segs = jpegSegments(jpeg);
    QList<QByteArray> dqts;
    QByteArray sof, dri;
    int dhts = 0;
    for (const JpegSegment &s : segs) {
        if (s.marker == 0xDB)
            dqts << s.body;
        else if (s.marker == 0xC0)
            sof = s.body;
        else if (s.marker == 0xC4)
            ++dhts;
        else if (s.marker == 0xDD)
            dri = s.body;
    }
    QCOMPARE(dqts.size(), dqtCount);
    // The first byte of a DQT body holds precision and table number, so the 64 entries start after
    // it.
    if (dqtCount > 0)
        QCOMPARE(dqts.first().mid(1).toHex(), firstTable.toHex());
    // SOF holds 8-bit precision, height 0030 = 48, width 0040 = 64 and three components. Only the
    // luma sampling and the table of the two chroma components depend on the row.
    QCOMPARE(sof.toHex(), (hex("08003000400301") + QByteArray(1, char(sampling)) + hex("0002 11") +
                           QByteArray(1, char(chromaTable)) + hex("0311") + QByteArray(1, char(chromaTable)))
                              .toHex());
    // One DC and one AC Huffman table each for luma and chroma; RTP does not carry them, so they
    // have to be written into every frame.
    QCOMPARE(dhts, 4);
    // A row without a restart type must produce no DRI segment, which leaves the body empty.
    QCOMPARE(dri.toHex(), QByteArray(uchar(payload[4]) == 0x41 ? "0010" : ""));
    QCOMPARE(segs.last().marker, 0xDA);
    QVERIFY(jpeg.endsWith(hex("ffda000c03010002110311003f00") + scan));
}

void tst_Depacketizer::jpegFragments()
{
    tcRtpDepacketizer d;
    d.setCodec(7);
    const QByteArray first = rtp(hex("00000000 01320806 aabb"), false);
    // Offset 2 matches the two scan bytes, aa bb, that the first fragment delivered.
    const QByteArray second = rtp(hex("00000002 01320806 ccdd"), true);
    QVERIFY(!d.depacketizeVideo(reinterpret_cast<const uchar *>(first.constData()), first.size()));
    QVERIFY(d.depacketizeVideo(reinterpret_cast<const uchar *>(second.constData()), second.size()));
    // 00 3f 00 closes the SOS header, so this proves that the scan bytes follow directly, with no
    // second header between the fragments.
    QVERIFY(d.accessUnit().endsWith(hex("003f00aabbccdd")));

    // A lost middle fragment: the offset no longer matches and the frame is dropped.
    const QByteArray late = rtp(hex("00000008 01320806 eeff"), true);
    // Offset 0 starts a new frame, although the finished one was not taken. The late fragment then
    // claims offset 8 while 2 bytes are present.
    QVERIFY(!d.depacketizeVideo(reinterpret_cast<const uchar *>(first.constData()), first.size()));
    QVERIFY(!d.depacketizeVideo(reinterpret_cast<const uchar *>(late.constData()), late.size()));
    QVERIFY(d.accessUnit().isEmpty());
}

// Where "ok" is false, the payload column repeats the packet, because a refused packet must stay
// unchanged.
void tst_Depacketizer::audioStrip_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("plain") << rtp(hex("01020304"), false, 0) << true << hex("01020304");
    // The last byte 03 counts itself, so three bytes go and 01 02 00 remains.
    QTest::newRow("padding") << rtp(hex("0102 0000 0003"), false, 0, 1, 0, 0xA0) << true << hex("010200");
    // Extension length 1 means one 32-bit word, aabbccdd, after the four-byte extension header.
    QTest::newRow("extension") << rtp(hex("beef0001 aabbccdd 0506"), false, 0, 1, 0, 0x90) << true << hex("0506");
    // The fourth byte gives the length of the whole vendor header: 6 covers 7e 7e 01 06 and aa bb.
    QTest::newRow("vendor header") << rtp(hex("7e7e0106 aabb 0708"), false, 0) << true << hex("0708");
    // 0x29 = 41 is not accepted as a header length, so the bytes 7e 7e stay in the audio and are
    // not cut.
    QTest::newRow("vendor length 41 is data") << rtp(hex("7e7e0129 0708"), false, 0) << true << hex("7e7e01290708");
    QTest::newRow("one CSRC") << rtp(hex("01020304 0a0b"), false, 0, 1, 0, 0x81) << true << hex("0a0b");
    QTest::newRow("short packet") << hex("8000000100") << false << hex("8000000100");
    QTest::newRow("padding beyond payload") << rtp(hex("0109"), false, 0, 1, 0, 0xA0) << false
                                            << rtp(hex("0109"), false, 0, 1, 0, 0xA0);
}

void tst_Depacketizer::audioStrip()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, ok);
    QFETCH(QByteArray, payload);
    // Works in place: the packet that goes in holds the payload afterwards.
    QCOMPARE(stripAudioRtpHeader(packet), ok);
    QCOMPARE(packet.toHex(), payload.toHex());
}

void tst_Depacketizer::sprop_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<QByteArray>("sps");
    QTest::addColumn<QByteArray>("pps");
    QTest::addColumn<QByteArray>("vps");

    // The base64 items are taken by position, SPS then PPS, and each gets a start code in front.
    // Z0LAHg== decodes to 67 42 c0 1e.
    QTest::newRow("h264 two items and a third ignored")
        << "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHg==,aM48gA==,AAAA;profile-level-id=42c01e"
        << false << SC + SPS264 << SC + PPS264 << QByteArray();
    QTest::newRow("h264 key in any case") << "a=fmtp:96 SPROP-Parameter-Sets=Z0LAHg==" << false << SC + SPS264
                                          << QByteArray() << QByteArray();
    // H.265 names each set by its own key, so the order in the line does not matter; the columns
    // here run SPS, PPS, VPS.
    QTest::newRow("h265 three sets")
        << "a=fmtp:96 sprop-vps=QAEMAQ==; sprop-sps=QgEBAQ==; sprop-pps=RAHBcg==" << true << SC + hex("42010101")
        << SC + hex("4401c172") << SC + hex("40010c01");
    QTest::newRow("no space after the payload type") << "a=fmtp:96" << false << QByteArray() << QByteArray()
                                                     << QByteArray();
    QTest::newRow("no colon") << "a=fmtp 96 sprop-parameter-sets=Z0LAHg==" << false << QByteArray() << QByteArray()
                              << QByteArray();
}

void tst_Depacketizer::sprop()
{
    QFETCH(QString, line);
    QFETCH(bool, h265);
    QByteArray sps, pps, vps;
    parseSpropParameterSets(line, sps, pps, vps, h265);
    // QTEST compares with the column of that name in the current row. A set missing from the line
    // has to stay empty.
    QTEST(sps, "sps");
    QTEST(pps, "pps");
    QTEST(vps, "vps");
}

// Sends one fragmented NAL unit that never ends: 301 packets of 60000 bytes, about 18 million
// bytes, to reach the size limit.
void tst_Depacketizer::accessUnitCap()
{
    tcRtpDepacketizer d;
    d.setCodec(27);
    // The NAL type is 1, not a key frame, so without this the gate would discard the data and the
    // limit would not be reached.
    d.setKeyFrameSeen(true);
    const QByteArray start = rtp(hex("7c81") + QByteArray(60000, 'a'), false);
    const QByteArray middle = rtp(hex("7c01") + QByteArray(60000, 'b'), false);
    QVERIFY(!d.depacketizeVideo(reinterpret_cast<const uchar *>(start.constData()), start.size()));
    for (int i = 0; i < 300; ++i)
        d.depacketizeVideo(reinterpret_cast<const uchar *>(middle.constData()), middle.size());
    QVERIFY(d.accessUnit().size() <= tcRtpDepacketizer::kMaxAccessUnit);
    // Tells an overrun that was counted from data that was lost for some other reason.
    QVERIFY(d.counters().mlOversize >= 1);
    // The next unit assembles normally.
    const QByteArray single = rtp(hex("4101"));
    // A complete NAL unit has to be accepted straight after the overrun, without a reset by the
    // caller.
    QVERIFY(d.depacketizeVideo(reinterpret_cast<const uchar *>(single.constData()), single.size()));
}

// No application object is needed, as all calls are direct and nothing waits for events.
QTEST_APPLESS_MAIN(tst_Depacketizer)
#include "tst_depacketizer.moc"
