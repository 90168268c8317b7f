// A tank recorder's live and playback addresses played through the stream engine
// against GStreamer's RTSP server mounted at the recorder's paths.
#include "peerskip.h"
#include "loopbackpeers.h"
#include "peerprocess.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"
#include "constants.h"
#include "timehelpers.h"

#include <QtTest>

// Builds a tank node, mounts the path it asks for on a local RTSP server and plays it until frames
// arrive.
class tst_TankStream : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void plays_data();
    void plays();
};

void tst_TankStream::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    // Has to come before plays(), where createNode() makes a node by the type name "tank".
    registerTankNodeTypes();
}

void tst_TankStream::plays_data()
{
    QTest::addColumn<bool>("playback");
    QTest::addColumn<bool>("highRes");
    QTest::newRow("live main") << false << true;
    QTest::newRow("live sub") << false << false;
    QTest::newRow("playback main") << true << true;
}

// The peer needs the path before it starts and the node needs the peer's port afterwards, so the
// address is built twice: first for its path, then to compare it with the peer's own.
void tst_TankStream::plays()
{
    QFETCH(bool, playback);
    QFETCH(bool, highRes);
    const tsHostInfo host = cqLoopbackHost(80);
    const tpNetNode node = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("Tank"), QStringLiteral("tank"));
    QVERIFY(node);
    const RtspStreamRecord probe = node->streamRecord(highRes, 2, 0);

    PlayTimes times;
    if (playback) {
        times.base = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        times.start = times.base;
        times.stop = times.base + 60000;
        times.speed = 1;
        times.numChannels = 1;
        // Two hours ahead of the client, so the playback times are built for a recorder in another
        // zone.
        times.gmtOffset = utcOffsetSeconds() + 7200;
    }
    // The port is not known before the peer runs: mount the path the node builds.
    const QString url = node->streamUrl(2, 0, probe.streamId, playback, false, times);
    const QString path = url.mid(url.indexOf('/', 7));
    QVERIFY2(path.startsWith(playback ? "/chID=2&date=" : "/chID=2&streamType="), qPrintable(path));
    QVERIFY(path.contains(highRes ? "streamType=main" : "streamType=sub"));

    tcGstRtspPeer peer;
    QVERIFY2(peer.start({"--auth", "digest", "--path", path}), peer.output().constData());
    node->setRtspPort(peer.port());
    QCOMPARE(node->streamUrl(2, 0, probe.streamId, playback, false, times), peer.url(path));

    // The record is taken anew, now that the port is set, and not from probe.
    const tpRTSPStreamer worker = RTSPStreamer::create(node->streamRecord(highRes, 2, 0), node, playback ? 1 : 0, false);
    int frames = 0;
    QStringList errors;
    connect(worker.data(), &RTSPStreamer::sig_frameReady, this, [&]() { ++frames; });
    connect(worker.data(), &RTSPStreamer::sig_rtspError, this,
            [&](QString astrText, int aiCode) { errors << QStringLiteral("%1|%2").arg(astrText).arg(aiCode); });
    // The playback times have to be set before startup().
    if (playback)
        worker->setPlayback(times);
    worker->startup();
    // An error ends the wait early, so a failure is told at once and not after 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(frames > 5 || !errors.isEmpty(), 20000);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QCOMPARE(worker->currentImage().size(), QSize(320, 240));
    // Stops the stream while frames and errors, which the lambdas hold by reference, still exist.
    worker->teardown();
}

QTEST_MAIN(tst_TankStream)
#include "tst_tankstream.moc"
