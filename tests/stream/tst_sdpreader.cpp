// The session description reader on its own: what it takes from each section, what it refuses,
// and the session's control address with the addresses of its tracks.
#include "sdpreader.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// One line per description: verdict, video, audio, session control and announced web ports.
QString summary(const tsSdpDescription &d)
{
    // Indexed directly by meVerdict, so the strings must stand in the order of the enum values,
    // and a verdict added there needs its string here or the lookup reads past the array.
    static const char *const kVerdicts[] = {"ok", "no video control", "unsupported video"};
    // arg() fills the lowest marker still open, so the values must come in marker order. The calls
    // with two strings fill both markers in one pass, so a percent sign inside the first string is
    // not taken for a marker by the second. Brackets around the controls make an empty one visible
    // as [].
    return QStringLiteral("%1 | v %2 pt%3 %4 %5 [%6] | a %7 pt%8 %9 [%10] | s [%11] | http %12")
        .arg(QLatin1String(kVerdicts[d.meVerdict]))
        .arg(d.mnVideoCodec)
        .arg(d.muVideoPayload)
        .arg(d.mnVideoClock)
        .arg(d.mstrDecoderName.isEmpty() ? QStringLiteral("-") : d.mstrDecoderName, d.mstrVideoControl)
        .arg(d.mnAudioCodec)
        .arg(d.muAudioPayload)
        .arg(d.mnAudioClock)
        .arg(d.mstrAudioControl, d.mstrSessionControl)
        .arg([&d] {
            QStringList l;
            for (int n : d.mlHttpPorts)
                l << QString::number(n);
            return l.isEmpty() ? QStringLiteral("-") : l.join(QLatin1Char(','));
        }());
}

// Table rows become fuzzing seeds when CQ_FUZZ_SEEDS names a folder.
void seed(const QByteArray &aabSdp)
{
    // With the variable unset the function returns here, so an ordinary test run writes nothing.
    const QString strDir = qEnvironmentVariable("CQ_FUZZ_SEEDS");
    if (strDir.isEmpty())
        return;
    // Every non-word character of the row name becomes an underscore: "pcmu 0" is written as
    // sdp_pcmu_0. Rows whose names differ only in such characters would overwrite each other's
    // seed. The folder has to exist already, since QFile does not create it.
    QFile f(QDir(strDir).filePath(QStringLiteral("sdp_") + QString::fromLatin1(QTest::currentDataTag())
                                                               .replace(QRegularExpression(QStringLiteral("\\W")), "_")));
    if (f.open(QIODevice::WriteOnly))
        f.write(aabSdp);
}

// Ends before any m= line, so an a= line appended straight after it belongs to the session and not
// to a track.
const QByteArray kHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n";
const QByteArray kSpsPps = "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFNoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==\r\n";

} // namespace

// Qt Test pairs each _data slot with the slot of the same name and runs that slot once per row, so
// the two names have to change together.
class tst_SdpReader : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void parameterSets();
    void controlUrl_data();
    void controlUrl();
    void resolve_data();
    void resolve();
};

void tst_SdpReader::read_data()
{
    // The column names and types are what read() fetches by; a type that differs there stops the
    // test at run time.
    QTest::addColumn<QByteArray>("sdp");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("ignoredRtpmaps");

    // The audio codec numbers come from the FFmpeg header, while the video ones are written out in
    // the rows: 27 for H.264, 173 for H.265 and 7 for MJPEG.
    const QString pcmu = QString::number(AV_CODEC_ID_PCM_MULAW), alaw = QString::number(AV_CODEC_ID_PCM_ALAW),
                  u8 = QString::number(AV_CODEC_ID_PCM_U8), aac = QString::number(AV_CODEC_ID_AAC);
    // The control line before m= lands in the session field and the one after it in the video
    // field. Without an audio section the audio fields show their defaults: codec 0, payload type
    // 0, clock 8000.
    QTest::newRow("h264 96 with session control")
        << QByteArray(kHead + "a=control:*\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n")
        << "ok | v 27 pt96 90000 h264_cuvid [trackID=1] | a 0 pt0 8000 [] | s [*] | http -" << 0;
    QTest::newRow("h265, LF line ends, no session control")
        << QByteArray("v=0\nm=video 0 RTP/AVP 97\na=rtpmap:97 H265/90000\na=control:v\n")
        << "ok | v 173 pt97 90000 hevc_cuvid [v] | a 0 pt0 8000 [] | s [] | http -" << 0;
    // Payload type 26 gives the codec by itself. The decoder name stays empty here, while the next
    // row gets one through its rtpmap.
    QTest::newRow("jpeg 26 without rtpmap") << QByteArray(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n")
                                            << "ok | v 7 pt26 90000 - [v] | a 0 pt0 8000 [] | s [] | http -" << 0;
    QTest::newRow("other video name is MJPEG")
        << QByteArray(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 X-VENDOR/90000\r\na=control:v\r\n")
        << "ok | v 7 pt96 90000 mjpeg_cuvid [v] | a 0 pt0 8000 [] | s [] | http -" << 0;
    // The m= line offers 98 and the rtpmap describes 96, so the rtpmap is dropped and counted.
    // Codec and payload type stay 0, which makes the video unsupported even though a control
    // address is there.
    QTest::newRow("rtpmap of another type")
        << QByteArray(kHead + "m=video 0 RTP/AVP 98\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n")
        << "unsupported video | v 0 pt0 90000 - [v] | a 0 pt0 8000 [] | s [] | http -" << 1;
    QTest::newRow("rtpmap without encoding")
        << QByteArray(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96\r\na=control:v\r\n")
        << "unsupported video | v 0 pt0 90000 - [v] | a 0 pt0 8000 [] | s [] | http -" << 1;
    // Codec and control are both absent here, and the verdict names the control: that check comes
    // before the one for the codec.
    QTest::newRow("no media") << kHead + "a=control:rtsp://h/agg\r\n"
                              << "no video control | v 0 pt0 90000 - [] | a 0 pt0 8000 [] | s [rtsp://h/agg] | http -"
                              << 0;
    QTest::newRow("no video control")
        << QByteArray(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n")
        << "no video control | v 27 pt96 90000 h264_cuvid [] | a 0 pt0 8000 [] | s [] | http -" << 0;
    // The first video section wins as a whole. The rtpmap of the second is passed over without
    // being counted as ignored, hence the 0.
    QTest::newRow("second video section ignored")
        << QByteArray(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:first\r\n"
                              "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:second\r\n")
        << "ok | v 27 pt96 90000 h264_cuvid [first] | a 0 pt0 8000 [] | s [] | http -" << 0;
    QTest::newRow("control of another medium ignored")
        << QByteArray(kHead + "m=application 0 RTP/AVP 107\r\na=control:meta\r\n"
                              "m=video 0 RTP/AVP 26\r\na=control:v\r\n")
        << "ok | v 7 pt26 90000 - [v] | a 0 pt0 8000 [] | s [] | http -" << 0;
    // An rtpmap without a rate sets the clock to 90000 even for audio, whose clock is 8000 when
    // there is no audio section.
    QTest::newRow("no clock rate: 90000, also for audio")
        << QByteArray(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264\r\na=control:v\r\n"
                              "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L8\r\na=control:a\r\n")
        << "ok | v 27 pt96 90000 h264_cuvid [v] | a " + u8 + " pt97 90000 [a] | s [] | http -" << 0;
    // The first audio section wins here too: payload type 8 and control a stay, and the second
    // section changes neither.
    QTest::newRow("pcma 8, pcmu 0 in a second audio section")
        << QByteArray(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                              "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:a\r\n"
                              "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:b\r\n")
        << "ok | v 7 pt26 90000 - [v] | a " + alaw + " pt8 8000 [a] | s [] | http -" << 0;
    // Payload type 0 and clock 8000 are also the defaults, so only the codec number and the
    // control show that the section was taken.
    QTest::newRow("pcmu 0") << QByteArray(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                  "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:a\r\n")
                            << "ok | v 7 pt26 90000 - [v] | a " + pcmu + " pt0 8000 [a] | s [] | http -" << 0;
    // The trailing /1 must not end up in the clock, which is 16000.
    QTest::newRow("dynamic unknown audio name is A-law")
        << QByteArray(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                              "m=audio 0 RTP/AVP 100\r\na=rtpmap:100 X-VENDOR/16000/1\r\na=control:a\r\n")
        << "ok | v 7 pt26 90000 - [v] | a " + alaw + " pt100 16000 [a] | s [] | http -" << 0;
    // The summary has no field for fmtp values, so this row shows only that such a line leaves
    // codec, clock and control as they are.
    QTest::newRow("aac with its fmtp")
        << QByteArray(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                              "m=audio 0 RTP/AVP 100\r\na=rtpmap:100 MPEG4-GENERIC/16000/1\r\n"
                              "a=fmtp:100 streamtype=5;mode=AAC-hbr;config=1408;sizelength=13\r\na=control:a\r\n")
        << "ok | v 7 pt26 90000 - [v] | a " + aac + " pt100 16000 [a] | s [] | http -" << 0;
    // The port is found after other text as well as at the start of the line, a line without one
    // adds nothing, and the ports keep the order of their lines.
    QTest::newRow("web port in i= lines")
        << QByteArray(kHead + "i=camera http8080\r\ni=no port\r\ni=http81\r\nm=video 0 RTP/AVP 26\r\na=control:v\r\n")
        << "ok | v 7 pt26 90000 - [v] | a 0 pt0 8000 [] | s [] | http 8080,81" << 0;
    // The NUL is added as a one-byte array because a string literal would end at it. The control
    // behind it must not replace v.
    QTest::newRow("cut at a NUL byte")
        << QByteArray(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n" + QByteArray(1, '\0') + "a=control:w\r\n")
        << "ok | v 7 pt26 90000 - [v] | a 0 pt0 8000 [] | s [] | http -" << 0;
    // This m= line lists no payload type to compare with, so the rtpmap is accepted and supplies
    // 96 itself.
    QTest::newRow("upper-case keys, short m= line")
        << QByteArray("M=video 0\r\nA=RTPMAP:96 H264/90000\r\nA=CONTROL:v\r\n")
        << "ok | v 27 pt96 90000 h264_cuvid [v] | a 0 pt0 8000 [] | s [] | http -" << 0;
    QTest::newRow("empty") << QByteArray()
                           << "no video control | v 0 pt0 90000 - [] | a 0 pt0 8000 [] | s [] | http -" << 0;
}

void tst_SdpReader::read()
{
    QFETCH(QByteArray, sdp);
    QFETCH(QString, expected);
    // Written before the reader runs, so an input that crashes it is on disk already.
    seed(sdp);
    // A new reader for each row, so the counters below describe this one description.
    tcSdpReader reader;
    const tsSdpDescription d = reader.read(sdp);
    QCOMPARE(summary(d), expected);
    QTEST(int(reader.counters().mlRtpmapsIgnored), "ignoredRtpmaps");
    QCOMPARE(reader.counters().mlDescriptions, quint64(1));
    // Both verdicts other than ePlayable count as refused.
    QCOMPARE(reader.counters().mlRefused, quint64(d.meVerdict == tsSdpDescription::ePlayable ? 0 : 1));
    // The text kept with the description has no carriage returns, whichever line ends came in.
    QVERIFY(!d.mstrText.contains(QLatin1Char('\r')));
}

void tst_SdpReader::parameterSets()
{
    // One reader serves all three descriptions, so that anything left over from an earlier one
    // would show in a later one.
    tcSdpReader reader;
    // H.264: SPS and PPS of the video section; an audio section's fmtp is not read for them.
    tsSdpDescription d = reader.read(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" + kSpsPps +
                                     "a=control:v\r\nm=audio 0 RTP/AVP 96\r\n" + kSpsPps);
    // The length 5 has to be given: without it the array would end at the first zero byte, and
    // startsWith() with an empty array is always true. The bytes are a four-byte start code and
    // the NAL header, 0x67 for an SPS (0x67 & 0x1f = 7) and 0x68 for a PPS (8).
    QVERIFY(d.mabSps.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
    QVERIFY(d.mabPps.startsWith(QByteArray("\x00\x00\x00\x01\x68", 5)));
    QVERIFY(d.mabVps.isEmpty());
    // H.265: the fmtp line after the rtpmap is read by the H.265 names.
    d = reader.read(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
                            "a=fmtp:96 sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwA8lZgJ;sprop-sps=QgEBAWAAAAMAkAAAAwAAAwA8oAoIDxZZZUpkwLQgAAADACAAAAMDIQ==;"
                            "sprop-pps=RAHBcrRiQA==\r\na=control:v\r\n");
    // H.265 keeps the NAL type in bits 1 to 6 of the first byte: 0x40 >> 1 = 32 is the VPS, 0x42
    // gives 33 for the SPS and 0x44 gives 34 for the PPS.
    QVERIFY(d.mabVps.startsWith(QByteArray("\x00\x00\x00\x01\x40", 5)));
    QVERIFY(d.mabSps.startsWith(QByteArray("\x00\x00\x00\x01\x42", 5)));
    QVERIFY(d.mabPps.startsWith(QByteArray("\x00\x00\x00\x01\x44", 5)));
    // Each description starts empty.
    d = reader.read(kHead + "m=video 0 RTP/AVP 26\r\na=control:v\r\n");
    QVERIFY(d.mabSps.isEmpty() && d.mabPps.isEmpty() && d.mabVps.isEmpty());
    // Unlike the description, the counters carry on from one read() to the next.
    QCOMPARE(reader.counters().mlDescriptions, quint64(3));
}

void tst_SdpReader::controlUrl_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("contentBase");
    QTest::addColumn<QString>("contentLocation");
    QTest::addColumn<QString>("expected");
    // Request address throughout: rtsp://h:554/live
    QTest::newRow("Content-Base only") << "" << "rtsp://h:554/cb/" << "" << "rtsp://h:554/cb/";
    // Content-Base takes precedence over Content-Location when both are given.
    QTest::newRow("asterisk takes the base") << "*" << "rtsp://h:554/cb/" << "rtsp://h:554/cl" << "rtsp://h:554/cb/";
    QTest::newRow("relative session control") << "agg" << "rtsp://h:554/cb/" << "" << "rtsp://h:554/cb/agg";
    QTest::newRow("whole session control") << "rtsp://h:554/agg/" << "rtsp://h:554/cb/" << ""
                                           << "rtsp://h:554/agg/";
    QTest::newRow("Content-Location without Content-Base") << "" << "" << "rtsp://h:554/cl" << "rtsp://h:554/cl";
    // A path with a leading slash replaces the whole path of the request address: /live gives way
    // to /other/.
    QTest::newRow("relative Content-Location") << "*" << "" << "/other/" << "rtsp://h:554/other/";
    QTest::newRow("only the request address") << "" << "" << "" << "rtsp://h:554/live";
    QTest::newRow("session control on the request address") << "stream" << "" << "" << "rtsp://h:554/live/stream";
}

void tst_SdpReader::controlUrl()
{
    QFETCH(QString, session);
    QFETCH(QString, contentBase);
    QFETCH(QString, contentLocation);
    QTEST(tnSdp::controlUrl(session, contentBase, contentLocation, QStringLiteral("rtsp://h:554/live")), "expected");
}

void tst_SdpReader::resolve_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");
    QTest::newRow("base with slash") << "rtsp://h/cb/" << "trackID=1" << "rtsp://h/cb/trackID=1";
    // A slash is put in where the base has none, so agg stays part of the track's address.
    QTest::newRow("base without slash") << "rtsp://h/agg" << "stream=0" << "rtsp://h/agg/stream=0";
    QTest::newRow("whole track address") << "rtsp://h/cb/" << "rtsp://other/t1" << "rtsp://other/t1";
    // An asterisk and an empty control both stand for the base itself, which comes back unchanged.
    QTest::newRow("asterisk") << "rtsp://h/cb/" << "*" << "rtsp://h/cb/";
    QTest::newRow("empty") << "rtsp://h/cb/" << "" << "rtsp://h/cb/";
}

void tst_SdpReader::resolve()
{
    QFETCH(QString, base);
    QFETCH(QString, control);
    QTEST(tnSdp::resolve(base, control), "expected");
}

QTEST_GUILESS_MAIN(tst_SdpReader)
#include "tst_sdpreader.moc"
