// rtsp-probe against the GStreamer RTSP peer and a closed port.
#include "peerprocess.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_RtspProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void run_data();
    void run();
};

void tst_RtspProbe::initTestCase()
{
#ifndef CQ_RTSP_PROBE
    QSKIP("rtsp-probe not built");
#endif
    if (!tcGstRtspPeer::available())
        QSKIP("GStreamer RTSP peer not available");
}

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
    QTest::newRow("credentials in the URL") << QStringList{"--auth", "basic", "--password", "p@ss:w/rd"}
                                            << QStringList{"--seconds", "1", "rtsp://admin:p%40ss%3Aw%2Frd@%HOSTPORT%/test"}
                                            << 0 << QStringList{"audio: none", "state: eRtspPlay -> playing (status 200)"}
                                            << "OK: played 1 s";
    QTest::newRow("wrong password") << QStringList{"--auth", "digest"}
                                    << QStringList{"--user", "admin", "--password", "nope", "%URL%"} << 1
                                    << QStringList{"error: Incorrect username or password (code 401)"}
                                    << "FAILED: Incorrect username or password (status 401)";
    QTest::newRow("closed port") << QStringList{} << QStringList{"%URL%"} << 1 << QStringList{}
                                 << "FAILED: on socket: Connection refused (status 0)";
    QTest::newRow("timeout not a number") << QStringList{} << QStringList{"--timeout", "soon", "%URL%"} << 2
                                          << QStringList{} << "FAILED: --timeout needs a positive number";
    QTest::newRow("seconds not a number") << QStringList{} << QStringList{"--seconds", "x", "%URL%"} << 2
                                          << QStringList{} << "FAILED: --seconds needs a number";
}

void tst_RtspProbe::run()
{
#ifdef CQ_RTSP_PROBE
    QFETCH(QStringList, peerArgs);
    QFETCH(QStringList, probeArgs);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    QFETCH(QString, lastLine);

    tcGstRtspPeer peer;
    quint16 port = 0;
    if (peerArgs.isEmpty()) {
        port = cqFreeLoopbackPort();
    } else {
        QVERIFY(peer.start(peerArgs));
        port = peer.port();
    }
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(port);
    QTemporaryDir dir;
    const QString png = dir.filePath("last.png");
    for (QString &a : probeArgs)
        a.replace("%URL%", "rtsp://" + hostPort + "/test").replace("%HOSTPORT%", hostPort).replace("%PNG%", png);

    QProcess probe;
    probe.start(QStringLiteral(CQ_RTSP_PROBE), probeArgs);
    QVERIFY(probe.waitForFinished(60000));
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    const QStringList lines = output.trimmed().split('\n');
    QVERIFY2(probe.exitCode() == exitCode, qPrintable(output));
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
    if (probeArgs.contains(png)) {
        QImage image(png);
        QCOMPARE(image.size(), QSize(320, 240));
    }
#endif
}

QTEST_GUILESS_MAIN(tst_RtspProbe)
#include "tst_rtspprobe.moc"
