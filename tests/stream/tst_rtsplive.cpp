// RTSP session against GStreamer's RTSP server (tests/peers/rtsp_peer.py),
// the stream running on its own thread as in the client.
#include "peerskip.h"
#include "audiodecoder.h"
#include "blockingcall.h"
#include "ddnsresolver.h"
#include "fakehttpserver.h"
#include "fakenetnode.h"
#include "peerprocess.h"
#include "rtspstream.h"
#include "tone.h"

#include <QNetworkProxy>
#include <QThread>
#include <QtTest>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// A stream on its own thread; what it reports is collected on the test thread.
class tcThreadedStream : public QObject
{
public:
    // The stream is built and wired here on the test thread, then moved. Since `this` stays on the
    // test thread, signals emitted from the stream's thread arrive queued, so the collected lists
    // need no lock but fill up only while the test runs an event loop, as the QTRY macros do.
    tcThreadedStream(const RtspStreamRecord &aRecord, const tpNetNode &apNode, const QString &astrUrl)
    {
        mpStream = new tcRTSPStream(aRecord, apNode, 0, false);
        mpStream->setBaseUrl(astrUrl);
        connect(mpStream, &tcRTSPStream::sig_rtspResponse, this, [this](int aiState) { mlAnswered << aiState; });
        connect(mpStream, &tcRTSPStream::sig_frameReady, this, [this]() { ++mnFrames; });
        connect(mpStream, &tcRTSPStream::sig_audioReady, this, [this](uint auCodec, uint auRate, QByteArray abData) {
            muAudioCodec = auCodec;
            muAudioRate = auRate;
            mlAudio << abData;
        });
        // Text and code are joined with a bar, so a test can compare one string such as "Incorrect
        // username or password|401".
        connect(mpStream, &tcRTSPStream::sig_error, this,
                [this](QString astrText, int aiCode) { mlErrors << QStringLiteral("%1|%2").arg(astrText).arg(aiCode); });
        mpStream->moveToThread(&mThread);
        mThread.start();
        // Queued by name, so startup runs once mThread's event loop turns, and QObjects it creates
        // belong to that thread.
        QMetaObject::invokeMethod(mpStream, "slot_startup", Qt::QueuedConnection);
    }
    // The stream is deleted on its own thread while that thread's event loop still runs; only then
    // is the loop ended. Without the wait, mThread would be destroyed while running, which Qt
    // treats as fatal.
    ~tcThreadedStream() override
    {
        tnThreads::runAndWait(mpStream, [this]() { delete mpStream; });
        mThread.quit();
        mThread.wait();
    }
    // Runs f on the stream's thread and waits for it.
    template <typename F> void onStream(F f)
    {
        // The caller blocks until f returns, so f may write to the caller's local variables by
        // reference.
        tnThreads::runAndWait(mpStream, [this, f]() { f(mpStream); });
    }

    tcRTSPStream *mpStream;
    QThread mThread;
    // States in the order in which their requests were answered.
    QList<int> mlAnswered;
    QStringList mlErrors;
    int mnFrames = 0;
    uint muAudioCodec = 0, muAudioRate = 0;
    QList<QByteArray> mlAudio;
};

// The sequence is compared as a whole. The digest and basic rows expect it too, so a request
// repeated after a 401 may not add a second entry.
const QList<int> kWithAudio{eRtspOptions, eRtspDescribe, eRtspSetupVideo, eRtspSetupAudio, eRtspPlay};
const QList<int> kVideoOnly{eRtspOptions, eRtspDescribe, eRtspSetupVideo, eRtspPlay};

// Host, port and password vary between tests; user and stream id are fixed.
RtspStreamRecord record(const QString &astrHost, int anPort, const QString &astrPassword)
{
    RtspStreamRecord rec;
    rec.host = astrHost;
    rec.rtspPort = anPort;
    rec.userId = QStringLiteral("admin");
    rec.userPw = astrPassword;
    rec.streamId = QStringLiteral("1");
    return rec;
}

} // namespace

class tst_RTSPLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void session_data();
    void session();
    void wrongPassword_data();
    void wrongPassword();
    void ddnsNamedNode();
};

void tst_RTSPLive::initTestCase()
{
    // A skip in initTestCase keeps Qt Test from running the test functions that follow.
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
}

// The codec column is the id expected in videoTrack().meCodecId: 27 in the H.264 rows, 173 for
// H.265, 7 for MJPEG. The audioCodec of the row without audio is not looked at, because session()
// returns before that comparison.
void tst_RTSPLive::session_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("audioCodec"); // FFmpeg id the session description names
    // The peer's audio is a 440 Hz sine; each row decodes it and measures the tone.
    QTest::newRow("h264, digest") << QStringList{"--auth", "digest"} << 27 << false << 0;
    QTest::newRow("h264, basic, pcmu") << QStringList{"--auth", "basic", "--audio", "pcmu"} << 27 << true
                                       << int(AV_CODEC_ID_PCM_MULAW);
    QTest::newRow("h264, both offered, pcma") << QStringList{"--auth", "both", "--audio", "pcma"} << 27 << true
                                              << int(AV_CODEC_ID_PCM_ALAW);
    QTest::newRow("h265, digest, l16") << QStringList{"--codec", "h265", "--auth", "digest", "--audio", "l16"} << 173
                                      << true << int(AV_CODEC_ID_PCM_S16BE);
    QTest::newRow("mjpeg, none, aac") << QStringList{"--codec", "mjpeg", "--audio", "aac"} << 7 << true
                                      << int(AV_CODEC_ID_AAC);
    QTest::newRow("h264, g726-32") << QStringList{"--audio", "g726"} << 27 << true << int(AV_CODEC_ID_ADPCM_G726LE);
    QTest::newRow("h264, 8-bit linear") << QStringList{"--audio", "l8"} << 27 << true << int(AV_CODEC_ID_PCM_U8);
}

// Checks a session in three stages: the order of the answers, then video arriving and being
// decoded, then, for rows with audio, the pitch of the decoded sound.
void tst_RTSPLive::session()
{
    QFETCH(QStringList, args);
    QFETCH(int, codec);
    QFETCH(bool, audio);
    QFETCH(int, audioCodec);
    tcGstRtspPeer peer;
    QVERIFY2(peer.start(args), peer.output().constData());
    auto node = tcFakeNetNode::make();
    // Declared after the peer, so it is destroyed first: the stream is closed and its thread ended
    // while the server still runs.
    tcThreadedStream t(record("127.0.0.1", peer.port(), "secret"), node, peer.url());
    QTRY_COMPARE_WITH_TIMEOUT(t.mlAnswered, audio ? kWithAudio : kVideoOnly, 30000);
    QVERIFY2(t.mlErrors.isEmpty(), qPrintable(t.mlErrors.join('\n')));

    // The session is kept and media keeps arriving.
    const auto videoIn = [&t] {
        quint64 n = 0;
        // The counter belongs to the stream's thread, so it is read there and copied out. Channel
        // 0 carries the video RTP.
        t.onStream([&n](tcRTSPStream *s) { n = s->interleavedFrames(0); });
        return n;
    };
    // The once-a-second statistics count the stream as receiving.
    QTRY_VERIFY2_WITH_TIMEOUT(videoIn() > 10 && t.mnFrames > 5 && tcRTSPStream::receivingStreamCount() == 1,
                              qPrintable(QStringLiteral("%1 frames in, %2 pictures, %3 receiving")
                                             .arg(videoIn())
                                             .arg(t.mnFrames)
                                             .arg(tcRTSPStream::receivingStreamCount())),
                              30000);
    int state = 0, videoCodec = 0;
    quint64 audioFrames = 0;
    QString session;
    QSize picture;
    // One hop fetches the values together, so they describe the same moment. The checks stay
    // outside because a failing QCOMPARE merely returns from the function it stands in, which here
    // would be the lambda.
    t.onStream([&](tcRTSPStream *s) {
        picture = s->currentImage().size();
        state = s->state();
        videoCodec = s->videoTrack().meCodecId;
        audioFrames = s->interleavedFrames(2);
        session = s->session();
    });
    QCOMPARE(state, int(eRtspKeepAlive));
    QCOMPARE(videoCodec, codec);
    QVERIFY(!session.isEmpty());
    QCOMPARE(picture, QSize(320, 240));
    QVERIFY(t.mlErrors.isEmpty());
    // Without audio in the description no frame may have come in on channel 2, the audio RTP
    // channel.
    if (!audio) {
        QCOMPARE(audioFrames, quint64(0));
        return;
    }

    // The tone as a tile hears it: decoded to 16-bit mono at the output's 8000 Hz, a second of it.
    QTRY_VERIFY_WITH_TIMEOUT(!t.mlAudio.isEmpty(), 30000);
    // The FFmpeg id is taken from the low 24 bits; the decoder below is given the unmasked value.
    QCOMPARE(int(t.muAudioCodec & 0xFFFFFF), audioCodec);
    // The address of this variable identifies the holder of the decoder: the same pointer is
    // passed when asking for it and when releasing it.
    int owner = 0;
    tcAudioDecoder *d = tcAudioDecoder::decoderFor(t.muAudioCodec, t.muAudioRate, &owner);
    QVERIFY(d->mpContext);
    QByteArray pcm;
    int used = 0;
    // Called again at each poll of the QTRY below. The index `used` lives outside, so a call
    // decodes just the packets that came since the last one. Two bytes make a sample, so 8000
    // samples are one second.
    const auto decoded = [&] {
        for (; used < t.mlAudio.size(); ++used)
            d->decode(t.mlAudio.at(used), pcm);
        return pcm.size() / 2;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(decoded() > 8000, qPrintable(QString::number(pcm.size() / 2)), 30000);
    tcAudioDecoder::releaseDecoders(&owner);
    // 3 percent of 440 is 13.2, so about 426.8 to 453.2 Hz passes. The peak check below keeps a
    // near-silent signal from passing on pitch alone.
    const double hz = tnTone::frequency(pcm, 8000, 800);
    QVERIFY2(qAbs(hz - 440) < 440 * 0.03, qPrintable(QStringLiteral("%1 Hz, peak %2").arg(hz).arg(tnTone::peak(pcm))));
    QVERIFY2(tnTone::peak(pcm) > 3000, qPrintable(QString::number(tnTone::peak(pcm))));
}

void tst_RTSPLive::wrongPassword_data()
{
    QTest::addColumn<QString>("auth");
    QTest::newRow("digest") << "digest";
    QTest::newRow("basic") << "basic";
}

void tst_RTSPLive::wrongPassword()
{
    QFETCH(QString, auth);
    tcGstRtspPeer peer;
    QVERIFY(peer.start({"--auth", auth}));
    tcThreadedStream t(record("127.0.0.1", peer.port(), "wrong"), tcFakeNetNode::make(), peer.url());
    // Two errors are awaited, and the one with the readable text and the code 401 has to be the
    // first.
    QTRY_COMPARE_WITH_TIMEOUT(t.mlErrors.size(), 2, 15000);
    QCOMPARE(t.mlErrors.at(0), QStringLiteral("Incorrect username or password|401"));
    int status = 0;
    t.onStream([&](tcRTSPStream *s) { status = s->status(); });
    QCOMPARE(status, 401);
}

// The fake HTTP server is set as the resolver's proxy, so the made-up domain needs no name lookup:
// the request goes straight to the fake server, which redirects to the RTSP peer.
void tst_RTSPLive::ddnsNamedNode()
{
    tcGstRtspPeer peer;
    QVERIFY(peer.start({"--auth", "digest"}));
    tcFakeHttpServer ddns;
    QVERIFY(ddns.listen());
    ddns.setHandler([&](const tsHttpRequest &) {
        return tcFakeHttpServer::response(302, {"Location: rtsp://127.0.0.1:" + QByteArray::number(peer.port()) + "/"});
    });
    // The cache, domain and proxy are static and outlast a test. An entry left in the cache would
    // keep the first pass from sending the request counted below.
    tcDDNSResolver::clearCache();
    tcDDNSResolver::setServiceDomain("ddns.test");
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", ddns.port()));

    // Both passes use a new node and a new stream, so what the second pass reuses must come from
    // the resolver itself. Record port 0 leaves the port to the answer.
    for (int i = 0; i < 2; ++i) {
        auto node = tcFakeNetNode::make();
        node->setHostType(1);
        node->setDdnsName("frontdoor");
        tcThreadedStream t(record("frontdoor", 0, "secret"), node, peer.url());
        QTRY_COMPARE_WITH_TIMEOUT(t.mlAnswered, kVideoOnly, 15000);
        QVERIFY2(t.mlErrors.isEmpty(), qPrintable(t.mlErrors.join('\n')));
        QCOMPARE(node->ipAddr(), QStringLiteral("127.0.0.1"));
        // The second stream is answered from the cache.
        QCOMPARE(ddns.requests.size(), 1);
    }
    // A request sent through an HTTP proxy names the full address in its request line, which is
    // how the looked-up name can be checked.
    QCOMPARE(QString::fromLatin1(ddns.requests.at(0).target), QStringLiteral("http://frontdoor.ddns.test/"));
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
}

QTEST_GUILESS_MAIN(tst_RTSPLive)
#include "tst_rtsplive.moc"
