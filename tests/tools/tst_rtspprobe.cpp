// rtsp-probe against the GStreamer RTSP peer, the scripted peer and a closed port.
#include "peerskip.h"
#include "peerprocess.h"
#include "scriptedrtsppeer.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {
// An H.265 clip with B-frames (libx265's default GOP), 2 s at 25 fps.
const int kClipPictures = 50;

// Runs the probe while the event loop serves in-process peers; its standard output.
QString runProbe(const QStringList &alArgs, int *apExit)
{
    // QSignalSpy can record the signal's second argument only if its type is known to the
    // meta-object system.
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess probe;
    // Connected before start(), so a probe that ends at once is not missed.
    QSignalSpy finished(&probe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
#ifdef CQ_RTSP_PROBE
    // The path is a compile-time define. Without it nothing is started here, and initTestCase()
    // invokes the skip macro before any row is run.
    probe.start(QStringLiteral(CQ_RTSP_PROBE), alArgs);
#endif
    // wait() keeps this thread's event loop running. The scripted peer lives in this thread, so a
    // blocking waitForFinished() here would leave its replies unsent. After 60 s the probe is
    // killed and then waited for, so that its exit status is settled before it is read; a killed
    // or crashed probe gives -1, which no row expects.
    if (!finished.wait(60000)) {
        probe.kill();
        probe.waitForFinished();
    }
    *apExit = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    // Just standard output is returned; what the probe writes to standard error does not reach the
    // line checks.
    return QString::fromUtf8(probe.readAllStandardOutput());
}
} // namespace

class tst_RtspProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void run_data();
    void run();
    void refused_data();
    void refused();

private:
    // Lives as long as the test object, so the clip made once in initTestCase() is still there for
    // the rows of run(). The directory is removed with it.
    QTemporaryDir mDir;
    // Full path of the clip. run() puts it in place of %CLIP% and later looks for it among the
    // peer's arguments to recognise the clip row.
    QString mstrClip;
};

void tst_RtspProbe::initTestCase()
{
#ifndef CQ_RTSP_PROBE
    CQ_SKIP_PEER("rtsp-probe not built");
#endif
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    mstrClip = mDir.filePath(QStringLiteral("h265b.mp4"));
    QProcess ffmpeg;
    // 2 s at 25 fps gives the 50 pictures of kClipPictures, and 320x240 is the size run() expects
    // of the saved PNG. Changing the rate, length or size here means changing those too.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx265",
                                            "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", mstrClip});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

// Expected lines and the last line are compared as prefixes, so varying tails such as picture
// counts can be left out. Exit code 0 is a played session, 1 a failed one and 2 a bad argument.
void tst_RtspProbe::run_data()
{
    QTest::addColumn<QStringList>("peerArgs"); // empty: no peer, a closed port
    QTest::addColumn<QStringList>("probeArgs"); // %URL% is replaced
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // lines that must appear, in order
    QTest::addColumn<QString>("lastLine");     // start of the last line

    QTest::newRow("digest, audio") << QStringList{"--auth", "digest", "--audio", "pcmu"}
                                   << QStringList{"--user", "admin", "--password", "secret", "--seconds", "1", "--png",
                                                  "%PNG%", "%URL%"}
                                   << 0
                                   << QStringList{"state: eRtspOptions -> ok (status 200)",
                                                  "state: eRtspDescribe -> ok (status 200)",
                                                  "video: H264 (FFmpeg id 27), payload type 96, clock 90000 Hz",
                                                  "audio: PCM_MULAW (FFmpeg id 65542), payload type 0, 8000 Hz",
                                                  "state: eRtspSetupVideo -> ok (status 200)",
                                                  "state: eRtspSetupAudio -> ok (status 200)",
                                                  "state: eRtspPlay -> playing (status 200)",
                                                  "frames: video", "png: "}
                                   << "OK: played 1 s";
    // The password p@ss:w/rd has to be percent-encoded, %40 for @, %3A for : and %2F for /,
    // because those characters separate the parts of a URL. The row writes its own URL and
    // therefore takes %HOSTPORT% instead of %URL%.
    QTest::newRow("credentials in the URL") << QStringList{"--auth", "basic", "--password", "p@ss:w/rd"}
                                            << QStringList{"--seconds", "1", "rtsp://admin:p%40ss%3Aw%2Frd@%HOSTPORT%/test"}
                                            << 0 << QStringList{"audio: none", "state: eRtspPlay -> playing (status 200)"}
                                            << "OK: played 1 s";
    // Most of this clip's pictures are TRAIL_N units (header 00 01). All of them are decoded but the
    // few the decoder still holds for reordering when the BYE closes the session.
    QTest::newRow("h265 clip with B-frames ends with BYE")
        << QStringList{"--codec", "h265", "--file", "%CLIP%", "--no-share"}
        << QStringList{"--seconds", "20", "--png", "%PNG%", "%URL%"} << 0
        << QStringList{"video: HEVC (FFmpeg id 173)", "state: eRtspPlay -> playing (status 200)",
                       "bye: the peer ended the stream", "frames: video", "png: "}
        << "OK: the clip ended after";
    QTest::newRow("wrong password") << QStringList{"--auth", "digest"}
                                    << QStringList{"--user", "admin", "--password", "nope", "%URL%"} << 1
                                    << QStringList{"error: Incorrect username or password (code 401)"}
                                    << "FAILED: Incorrect username or password (status 401)";
    // No peer arguments means no peer is started. The status is 0 because no RTSP reply ever
    // arrived.
    QTest::newRow("closed port") << QStringList{} << QStringList{"%URL%"} << 1 << QStringList{}
                                 << "FAILED: on socket: Connection refused (status 0)";
    // Arguments are rejected with exit code 2, so the closed port behind the URL does not show in
    // the result.
    QTest::newRow("timeout not a number") << QStringList{} << QStringList{"--timeout", "soon", "%URL%"} << 2
                                          << QStringList{} << "FAILED: --timeout needs a positive number";
    QTest::newRow("seconds not a number") << QStringList{} << QStringList{"--seconds", "x", "%URL%"} << 2
                                          << QStringList{} << "FAILED: --seconds needs a number";
}

void tst_RtspProbe::run()
{
    QFETCH(QStringList, peerArgs);
    QFETCH(QStringList, probeArgs);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QString, lastLine);

    tcGstRtspPeer peer;
    quint16 port = 0;
    // Has to happen before the peer starts, and the check for the clip path further down relies on
    // the replaced text.
    for (QString &a : peerArgs)
        a.replace("%CLIP%", mstrClip);
    if (peerArgs.isEmpty()) {
        // A port picked as free has no listener, which gives the refused connection that the
        // "closed port" row waits for.
        port = cqFreeLoopbackPort();
    } else {
        QVERIFY(peer.start(peerArgs));
        port = peer.port();
    }
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(port);
    QTemporaryDir dir;
    const QString png = dir.filePath("first.png");
    // QFETCH made local copies, so replacing in place leaves the row's data alone. The port is
    // known only now, which is why the rows carry placeholders.
    for (QString &a : probeArgs)
        a.replace("%URL%", "rtsp://" + hostPort + "/test").replace("%HOSTPORT%", hostPort).replace("%PNG%", png);

    int exit = 0;
    const QString output = runProbe(probeArgs, &exit);
    // Trimming first drops the final newline; otherwise the last element would be an empty string
    // and the lastLine check would fail.
    const QStringList lines = output.trimmed().split('\n');
    QVERIFY2(exit == exitCode, qPrintable(output));
    // Each search starts after the previous hit, so the order matters and one output line cannot
    // satisfy two entries. Other lines may lie between: if Options is found at index 3, Describe
    // is looked for from index 4 on.
    int from = 0;
    for (const QString &e : expected) {
        int at = -1;
        for (int i = from; i < lines.size() && at < 0; ++i)
            if (lines.at(i).startsWith(e))
                at = i;
        QVERIFY2(at >= 0, qPrintable(e + "\n---\n" + output));
        from = at + 1;
    }
    QVERIFY2(lines.last().startsWith(lastLine), qPrintable(output));
    // True for the rows that pass %PNG%. A missing or unreadable file gives a null image, whose
    // size is 0x0, and fails the comparison.
    if (probeArgs.contains(png)) {
        QImage image(png);
        QCOMPARE(image.size(), QSize(320, 240));
    }
    if (peerArgs.contains(mstrClip)) {
        const QRegularExpressionMatch m = QRegularExpression("pictures (\\d+)").match(output);
        QVERIFY(m.hasMatch());
        const int pictures = m.captured(1).toInt();
        // Accepts 46 to 50 pictures: up to four may still be held for reordering when the stream
        // ends, and more than 50 would mean pictures counted twice.
        QVERIFY2(pictures >= kClipPictures - 4 && pictures <= kClipPictures, qPrintable(output));
        // ffmpeg reading the whole clip from the same mount decodes as many.
        QProcess ffmpeg;
        // The peer is still running here, so ffmpeg opens a second session on the same mount. The
        // null output decodes without writing a file.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-rtsp_transport", "tcp", "-i",
                                                "rtsp://" + hostPort + "/test", "-f", "null", "-"});
        QVERIFY(ffmpeg.waitForFinished(60000));
        // ffmpeg reports its frame count on standard error. The pattern allows spaces after the
        // equals sign because the number is padded.
        const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
        const QRegularExpressionMatch f = QRegularExpression("frame=\\s*(\\d+)").match(log);
        QVERIFY2(f.hasMatch(), qPrintable(log));
        const int ffmpegFrames = f.captured(1).toInt();
        qInfo("whole clip: rtsp-probe %d pictures, ffmpeg %d frames", pictures, ffmpegFrames);
        // Integer arithmetic: for 50 ffmpeg frames, 50 * 95 / 100 is 47, so the probe needs at
        // least 47 pictures, one more than the range above demands.
        QVERIFY2(pictures >= ffmpegFrames * 95 / 100, qPrintable(output + log));
    }
}

void tst_RtspProbe::refused_data()
{
    QTest::addColumn<QByteArray>("optionsReply"); // %1: the request's CSeq; empty: the normal reply
    QTest::addColumn<QByteArray>("afterPlay");    // an RTCP packet sent after the PLAY reply
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("lastLine");

    // The peer answers normally but sends no media, so the 2 s limit from --seconds ends the
    // session.
    QTest::newRow("silent session") << QByteArray() << QByteArray() << 2
                                    << "FAILED: no picture decoded in 2 s after PLAY (status 200)";
    QTest::newRow("no CSeq") << QByteArray("RTSP/1.0 200 OK\r\n\r\n") << QByteArray() << 5
                             << "FAILED: RTSP reply without CSeq - disconnecting... (status 200)";
    QTest::newRow("line too long") << QByteArray("RTSP/1.0 200 OK\r\nX: " + QByteArray(10 * 1024, 'a') + "\r\n\r\n")
                                   << QByteArray() << 5
                                   << "FAILED: RTSP reply line too long - disconnecting... (status 200)";
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit value can hold. Parsed
    // into 32 bits it would wrap to 0 and look like an empty body; the expected text shows the
    // full number.
    QTest::newRow("huge Content-Length")
        << QByteArray("RTSP/1.0 200 OK\r\nCSeq: %1\r\nContent-Length: 4294967296\r\n\r\n") << QByteArray() << 5
        << "FAILED: RTSP reply body of 4294967296 bytes is too large - disconnecting... (status 200)";
    QTest::newRow("refused with 404") << QByteArray("RTSP/1.0 404 Not Found\r\nCSeq: %1\r\n\r\n") << QByteArray()
                                      << 5 << "FAILED: Network response error 404 - disconnecting... (status 404)";
    // RTCP BYE (version 2, one source, type 203) on the video RTCP channel.
    QTest::newRow("bye before a picture")
        << QByteArray() << QByteArray::fromHex("81cb00011234abcd") << 5
        << "FAILED: the peer ended the stream before a picture was decoded (status 200)";
    // The peer is as quiet as in "silent session", but with 30 s to play the 10 s no-data rule
    // comes first.
    QTest::newRow("stalled peer caught by the no-data rule")
        << QByteArray() << QByteArray() << 30 << "FAILED: No data from the device for 10 seconds (status 200)";
}

// Each refusal ends with the engine's own text and the last reply's status.
void tst_RtspProbe::refused()
{
    QFETCH(QByteArray, optionsReply);
    QFETCH(QByteArray, afterPlay);
    QFETCH(int, seconds);
    QFETCH(QString, lastLine);
    tcScriptedRtspPeer peer;
    QVERIFY(peer.listen());
    peer.msdp = tcScriptedRtspPeer::standardSdp(false);
    // The captures are by reference, which holds because the handler is used while runProbe()
    // below runs the event loop and the row's data are still in scope.
    peer.setHandler([&](const tsRtspRequest &r) {
        // Works on a copy because replace() edits in place: changing optionsReply itself would
        // leave the first CSeq in it for later requests. A row without %1 is sent unchanged.
        if (r.method == "OPTIONS" && !optionsReply.isEmpty())
            return QByteArray(optionsReply).replace("%1", QByteArray::number(r.cseq()));
        QByteArray reply = peer.defaultReply(r);
        if (r.method == "PLAY" && !afterPlay.isEmpty()) {
            // Header of an interleaved packet on the RTSP connection: a dollar sign, channel 1 and
            // a two-byte length. The explicit size 4 is needed because the zero bytes would
            // otherwise end the string early.
            QByteArray frame("$\x01\0\0", 4);
            // The length is big-endian and counts the packet without this header, so the 8-byte
            // BYE gives 00 08.
            qToBigEndian<quint16>(quint16(afterPlay.size()), frame.data() + 2);
            // Appended to the PLAY reply itself, so the packet directly follows it in the stream.
            reply += frame + afterPlay;
        }
        return reply;
    });
    int exit = 0;
    const QString output = runProbe({"--seconds", QString::number(seconds), "--timeout", "60", peer.url()}, &exit);
    QVERIFY2(exit == 1, qPrintable(output));
    // Compares the whole last line, not a prefix as run() does, so the status in brackets is
    // checked as well.
    QCOMPARE(output.trimmed().split('\n').last(), lastLine);
}

// No widgets are used, and QImage can load a PNG without a GUI application, so the test needs no
// display.
QTEST_GUILESS_MAIN(tst_RtspProbe)
#include "tst_rtspprobe.moc"
