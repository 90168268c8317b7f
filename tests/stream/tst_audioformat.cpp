/*
 * Checks how SDP audio descriptions become a tsAudioFormat and how AAC packets become ADTS frames.
 * fromRtpmap() picks codec, channels and coded bits, applyFmtp() then adds the AAC parameters, and
 * a tcAacDepacketizer built from the result consumes the packets. That order matters, because the
 * depacketizer takes its header field widths from the format it is given. The tests read the ADTS
 * output back and compare unit sizes and the count of malformed input.
 */
#include "audioformat.h"
#include "rtppackets.h"

#include <QtTest>

extern "C" {
#include <libavcodec/codec_id.h>
}

using tnRtpTest::hex;

class tst_AudioFormat : public QObject
{
    Q_OBJECT
private slots:
    void rtpmap_data();
    void rtpmap();
    void aacFmtpAndAdtsHeader();
    void aac_data();
    void aac();
};

void tst_AudioFormat::rtpmap_data()
{
    QTest::addColumn<int>("pt");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("outChannels");
    QTest::addColumn<int>("bits");

    // Rows with a static payload type show that the number can decide alone: type 10 has no name
    // and states one channel, yet gives stereo. Names match in any case, as "pcmu" and "g726-40"
    // show.
    QTest::newRow("static 0") << 0 << "PCMU" << 8000 << 1 << int(AV_CODEC_ID_PCM_MULAW) << 1 << 0;
    QTest::newRow("static 8") << 8 << "PCMA" << 8000 << 1 << int(AV_CODEC_ID_PCM_ALAW) << 1 << 0;
    QTest::newRow("static 11 L16 is big-endian") << 11 << "L16" << 44100 << 1 << int(AV_CODEC_ID_PCM_S16BE) << 1 << 0;
    QTest::newRow("static 10 L16 stereo") << 10 << "" << 44100 << 1 << int(AV_CODEC_ID_PCM_S16BE) << 2 << 0;
    QTest::newRow("dynamic PCMU") << 97 << "pcmu" << 8000 << 1 << int(AV_CODEC_ID_PCM_MULAW) << 1 << 0;
    QTest::newRow("dynamic L16 stereo") << 96 << "L16" << 16000 << 2 << int(AV_CODEC_ID_PCM_S16BE) << 2 << 0;
    QTest::newRow("L8 unsigned") << 96 << "L8" << 16000 << 1 << int(AV_CODEC_ID_PCM_U8) << 1 << 0;
    // The coded bits per sample are the bit rate over the 8000 Hz sample rate: 16 kbit/s gives 2,
    // 40 kbit/s gives 5. The AAL2 variant packs its bits in the opposite order and so needs the
    // other FFmpeg decoder. A rate of 33 fits no variant and falls back to A-law with 0 bits.
    QTest::newRow("G726-16") << 96 << "G726-16" << 8000 << 1 << int(AV_CODEC_ID_ADPCM_G726LE) << 1 << 2;
    QTest::newRow("G726-24") << 96 << "G726-24" << 8000 << 1 << int(AV_CODEC_ID_ADPCM_G726LE) << 1 << 3;
    QTest::newRow("G726-32") << 96 << "G726-32" << 8000 << 1 << int(AV_CODEC_ID_ADPCM_G726LE) << 1 << 4;
    QTest::newRow("G726-40") << 96 << "g726-40" << 8000 << 1 << int(AV_CODEC_ID_ADPCM_G726LE) << 1 << 5;
    QTest::newRow("AAL2-G726-32") << 96 << "AAL2-G726-32" << 8000 << 1 << int(AV_CODEC_ID_ADPCM_G726) << 1 << 4;
    QTest::newRow("G726 odd rate is unknown") << 96 << "G726-33" << 8000 << 1 << int(AV_CODEC_ID_PCM_ALAW) << 1 << 0;
    QTest::newRow("AAC") << 96 << "MPEG4-GENERIC" << 16000 << 1 << int(AV_CODEC_ID_AAC) << 1 << 0;
    QTest::newRow("unknown name is A-law") << 96 << "X-VENDOR" << 8000 << 1 << int(AV_CODEC_ID_PCM_ALAW) << 1 << 0;
}

void tst_AudioFormat::rtpmap()
{
    QFETCH(int, pt);
    QFETCH(QString, name);
    QFETCH(int, rate);
    QFETCH(int, channels);
    const tsAudioFormat f = tnAudioFormat::fromRtpmap(pt, name, rate, channels);
    QTEST(f.mnCodecId, "codec");
    QTEST(f.mnChannels, "outChannels");
    QTEST(f.mnBitsPerSample, "bits");
    QCOMPARE(f.mnSampleRate, rate);
    // The codec word carries all three and is the plain id for mono without coded-sample bits.
    const uint word = tnAudioFormat::codecWord(f);
    QCOMPARE(tnAudioFormat::codecIdOf(word), f.mnCodecId);
    QCOMPARE(tnAudioFormat::channelsOf(word), f.mnChannels);
    QCOMPARE(tnAudioFormat::bitsPerSampleOf(word), f.mnBitsPerSample);
    // This is why the audio tests can pass a bare AV_CODEC_ID value to decoderFor() for mono
    // formats.
    if (f.mnChannels == 1 && f.mnBitsPerSample == 0)
        QCOMPARE(word, uint(f.mnCodecId));
}

void tst_AudioFormat::aacFmtpAndAdtsHeader()
{
    tsAudioFormat f = tnAudioFormat::fromRtpmap(96, "MPEG4-GENERIC", 16000, 1);
    // Keys come in mixed case with a space after each semicolon here, and in lower case without
    // spaces in aac(); both spellings have to parse.
    tnAudioFormat::applyFmtp(f, "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1408; "
                                "SizeLength=13; IndexLength=3; IndexDeltaLength=3");
    QCOMPARE(f.mabConfig, hex("1408"));
    QCOMPARE(f.mnSizeLength, 13);
    QCOMPARE(f.mnIndexLength, 3);
    QCOMPARE(f.mnIndexDeltaLength, 3);
    // config 1408: AAC LC (2), 16 kHz (index 8), mono.
    tcAacDepacketizer d(f);
    QByteArray out;
    // The packet is 7 bytes: 0x0010 announces 16 bits of headers, then one header and three
    // payload bytes follow. The temporary from hex() lives until the end of the full expression,
    // so the pointer stays valid during the call.
    QVERIFY(d.depacketize(reinterpret_cast<const uchar *>(hex("0010 0018 aabbcc").constData()), 7, true, out));
    // 0x0018 = size 3, index 0. ADTS: LC profile 1, index 8, one channel, frame length 10.
    QCOMPARE(out.toHex(), QByteArray("fff1604001 5ffc aabbcc").replace(' ', ""));
    QCOMPARE(tnAudioFormat::aacFrequencyIndex(44100), 4);
    QCOMPARE(tnAudioFormat::aacFrequencyIndex(16000), 8);
}

Q_DECLARE_METATYPE(QList<QByteArray>)

void tst_AudioFormat::aac_data()
{
    QTest::addColumn<QList<QByteArray>>("packets"); // the last one carries the marker
    QTest::addColumn<QList<int>>("unitSizes");      // ADTS frames written, payload sizes
    QTest::addColumn<int>("malformed");
    // AU headers of 16 bits each (13 size + 3 index).
    QTest::newRow("two units") << QList<QByteArray>{hex("0020 0010 0018 aabb ccddee")} << QList<int>{2, 3} << 0;
    QTest::newRow("one unit over three packets")
        << QList<QByteArray>{hex("0010 0028 0102"), hex("0010 0028 0304"), hex("0010 0028 05")} << QList<int>{5} << 0;
    // The second header asks for 16 bytes where two are present in all. The first unit would fit,
    // but the packet is rejected as a whole: no frame is written and one error is counted.
    QTest::newRow("sizes beyond the payload") << QList<QByteArray>{hex("0020 0010 0080 aabb")} << QList<int>{} << 1;
    QTest::newRow("header length beyond the payload") << QList<QByteArray>{hex("00ff 00")} << QList<int>{} << 1;
    // The second fragment claims 6 bytes where the first said 5, so the unit begun is dropped and
    // counted once, not once per packet.
    QTest::newRow("fragment of another size") << QList<QByteArray>{hex("0010 0028 0102"), hex("0010 0030 0304")}
                                              << QList<int>{} << 1;
    QTest::newRow("empty") << QList<QByteArray>{QByteArray()} << QList<int>{} << 1;
}

void tst_AudioFormat::aac()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QList<int>, unitSizes);
    tsAudioFormat f = tnAudioFormat::fromRtpmap(96, "MPEG4-GENERIC", 16000, 1);
    tnAudioFormat::applyFmtp(f, "a=fmtp:96 config=1408;sizelength=13;indexlength=3;indexdeltalength=3");
    tcAacDepacketizer d(f);
    QByteArray out;
    // Only the last packet has the marker set, which ends a unit spread over several packets.
    for (int i = 0; i < packets.size(); ++i)
        d.depacketize(reinterpret_cast<const uchar *>(packets.at(i).constData()), packets.at(i).size(),
                      i == packets.size() - 1, out);
    QList<int> sizes;
    for (int pos = 0; pos + 7 <= out.size();) {
        QCOMPARE(uchar(out[pos]), uchar(0xFF));
        // The 13-bit frame length is spread over three bytes as 2, 8 and 3 bits and includes the 7
        // header bytes. For 40 01 5f that is 0 + 8 + 2 = 10, so the payload is 3.
        const int len = ((uchar(out[pos + 3]) & 3) << 11) | (uchar(out[pos + 4]) << 3) | (uchar(out[pos + 5]) >> 5);
        sizes << len - 7;
        pos += len;
    }
    QCOMPARE(sizes, unitSizes);
    QTEST(int(d.counters().mlMalformed), "malformed");
}

QTEST_GUILESS_MAIN(tst_AudioFormat)
#include "tst_audioformat.moc"
