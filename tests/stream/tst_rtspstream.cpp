// RTSP session against the scriptable peer: the request sequence and its
// wire form, authorization, set-up replies, failures and hostile replies.
#include "ddnsresolver.h"
#include "ericrecords.h"
#include "fakehttpserver.h"
#include "fakenetnode.h"
#include "logging.h"
#include "mediafixture.h"
#include "p2pstreamclient.h"
#include "peerskip.h"
#include "rtspstream.h"
#include "scriptedrtsppeer.h"

#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// One scripted peer and one stream connected to it. Members are destroyed in reverse order: the
// spies, the stream, its node and last the peer. A test calls peer.listen() first when the stream
// is to reach the peer, because start() reads the peer's port and address.
struct tsSession
{
    tcScriptedRtspPeer peer;
    QSharedPointer<tcFakeNetNode> node;
    QScopedPointer<tcRTSPStream> stream;
    // Created by start(), so errorTexts() and answered() may be called only after it.
    QScopedPointer<QSignalSpy> errors, responses, disconnects, losses;

    // A port of -1 stands for the peer's own port, while 0 is passed on as it is, since a record
    // without a port is a case of its own. The result says nothing about the session; tests wait
    // for a state or a signal.
    bool start(const QString &astrSeries = QStringLiteral("N/A"), const QString &astrHost = QStringLiteral("127.0.0.1"),
               int anPort = -1, const QString &astrPassword = QStringLiteral("secret"), int aiPlayback = 0,
               int anSpeed = 1)
    {
        node = tcFakeNetNode::make(astrSeries, QStringLiteral("IP Camera"), peer.url());
        RtspStreamRecord rec;
        rec.host = astrHost;
        rec.rtspPort = anPort < 0 ? peer.port() : anPort;
        rec.userId = QStringLiteral("admin");
        rec.userPw = astrPassword;
        rec.channel = 3;
        rec.streamId = QStringLiteral("1");
        stream.reset(new tcRTSPStream(rec, node, aiPlayback, false));
        // Set before startup because the speed decides which requests a playback session sends.
        stream->mnSpeed = anSpeed;
        // The spies are attached before slot_startup, since an error such as an unconfigured host
        // is emitted from within that call.
        errors.reset(new QSignalSpy(stream.data(), &tcRTSPStream::sig_error));
        responses.reset(new QSignalSpy(stream.data(), &tcRTSPStream::sig_rtspResponse));
        disconnects.reset(new QSignalSpy(stream.data(), &tcRTSPStream::sig_disconnected));
        losses.reset(new QSignalSpy(stream.data(), &tcRTSPStream::sig_playbackLost));
        stream->slot_startup();
        return true;
    }
    // Gives errors as "text|code" and lost playback sessions as "lost|text". Losses come after the
    // errors in the list, whatever their order in time.
    QStringList errorTexts() const
    {
        QStringList l;
        for (const auto &args : *errors)
            l << QStringLiteral("%1|%2").arg(args.at(0).toString()).arg(args.at(1).toInt());
        // A playback session that ended unasked is handed back, not reported as an error.
        for (const auto &args : *losses)
            l << QStringLiteral("lost|%1").arg(args.at(2).toString());
        return l;
    }
    QList<int> answered() const
    {
        QList<int> l;
        for (const auto &args : *responses)
            l << args.at(0).toInt();
        return l;
    }
};

// The answers expected from the peer's default description, which offers a video and an audio
// track.
const QList<int> kFullSequence{eRtspOptions, eRtspDescribe, eRtspSetupVideo, eRtspSetupAudio, eRtspPlay};

// A Qt message handler is a plain function without captures, so the lines have to go to a variable
// outside it.
QStringList gLogLines;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &astrMsg)
{
    gLogLines << astrMsg;
}

tcP2PStreamClient *gpLastP2P = nullptr;
// Stands in for the peer-to-peer client. The control calls do nothing except stop(), which records
// its two flags so that a test can see how a stream ended it.
class tcFakeP2P : public tcP2PStreamClient
{
public:
    void startLive(int, int, bool) override {}
    void startPlayback(const PlayTimes &, int, bool) override {}
    void pause() override {}
    void resume() override {}
    void setSpeed(int) override {}
    void switchStream() override {}
    void stop(bool abLive, bool abAll) override { mlStops << qMakePair(abLive, abAll); }
    qint64 lastFrameMs() const override { return 0; }
    QList<QPair<bool, bool>> mlStops;
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first to
// fill the table of the test with that name. Apart from the capture below, tests share just static
// state, such as the resolver's settings and the stream counters, and have to leave that as they
// found it.
class tst_RTSPStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void liveSequence();
    void sessionControlAddress_data();
    void sessionControlAddress();
    void authorization_data();
    void authorization();
    void refusedCredentials_data();
    void refusedCredentials();
    void errorReplies_data();
    void errorReplies();
    void describe_data();
    void describe();
    void hostileReplies_data();
    void hostileReplies();
    void randomBytes_data();
    void randomBytes();
    void parseTransportValues_data();
    void parseTransportValues();
    void rtpInfo_data();
    void rtpInfo();
    void controlRequests_data();
    void controlRequests();
    void waitingRequestDoesNotSpin();
    void logsHideCredentials();
    void ericSetup();
    void testSessionTearsDown();
    void urlCompletion_data();
    void urlCompletion();
    void interleavedFramesSplitAnywhere();
    void receiverReports();
    void noDataClockFollowsTheConnection();
    void noDataRuleCountsMedia_data();
    void noDataRuleCountsMedia();
    void countersAndClosing();
    void ddnsConnect_data();
    void ddnsConnect();
    void teardownDuringDdnsLookup();
    void qrCodeStream();

private:
    QTemporaryDir mDir;
    // Ten pictures of H.264 as RTP packets, recorded once in initTestCase. The packet list is
    // empty when GStreamer is not there; sessionControlAddress, the one test using it, then skips.
    tnMediaFixture::tsCapture mH264;
};

void tst_RTSPStream::initTestCase()
{
    // Queued connections can carry an enum argument only when its type is registered.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    mH264 = tnMediaFixture::capture(mDir.path(), QStringLiteral("h264"), 10, 320, 240);
}

// Follows one undisturbed live session and pins down the exact requests, the state kept from the
// replies and what happens when the peer goes away.
void tst_RTSPStream::liveSequence()
{
    tsSession s;
    QVERIFY(s.peer.listen());
    QVERIFY(s.start());
    // The stream lives on the test thread here, so it advances while QTRY or qWait runs the event
    // loop and stands still between them.
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    QCOMPARE(s.answered(), kFullSequence);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(s.peer.methods(), (QStringList{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    QVERIFY(s.errors->isEmpty());

    const auto &r = s.peer.requests;
    // Numbers rise by one per request: if OPTIONS has 500, the requests after it have 501, 502,
    // 503 and PLAY has 504.
    for (int i = 1; i < r.size(); ++i)
        QCOMPARE(r[i].cseq(), r[0].cseq() + 1 + (i - 1));
    // The first number is not fixed, but has to lie within this range. The hostile replies rely on
    // that for a CSeq that cannot match.
    QVERIFY(r[0].cseq() >= 1 && r[0].cseq() <= 32768);
    for (const auto &q : r)
        QCOMPARE(q.headers.value("user-agent"), QStringLiteral("RTSPClient"));
    QCOMPARE(r[0].url, s.peer.url());
    QCOMPARE(r[1].headers.value("accept"), QStringLiteral("application/sdp"));
    QCOMPARE(r[2].url, s.peer.url() + "/trackID=1");
    QCOMPARE(r[2].headers.value("transport"), QStringLiteral("RTP/AVP/TCP;unicast;interleaved=0-1"));
    // The first SETUP cannot name a session, because the session id comes with its reply; the
    // second SETUP has to carry it.
    QVERIFY(!r[2].headers.contains("session"));
    QCOMPARE(r[3].url, s.peer.url() + "/trackID=2");
    QCOMPARE(r[3].headers.value("transport"), QStringLiteral("RTP/AVP/TCP;unicast;interleaved=2-3"));
    QCOMPARE(r[3].headers.value("session"), QStringLiteral("47112344"));
    // PLAY addresses the session as a whole, the base address with a closing slash, not a single
    // track.
    QCOMPARE(r[4].url, s.peer.url() + "/");
    QCOMPARE(r[4].headers.value("range"), QStringLiteral("npt=0.000-"));
    // Compared on the raw bytes because the parsed headers no longer show their order: CSeq comes
    // first and User-Agent last.
    QVERIFY(r[0].raw.startsWith("OPTIONS " + s.peer.url().toLatin1() + " RTSP/1.0\r\nCSeq: "));
    QVERIFY(r[4].raw.endsWith("User-Agent: RTSPClient\r\n\r\n"));

    // What the set-up replies left behind.
    QCOMPARE(s.stream->session(), QStringLiteral("47112344"));
    QCOMPARE(s.stream->videoTrack().meCodecId, 27);
    QCOMPARE(s.stream->videoTrack().muPayloadType, quint8(96));
    QCOMPARE(s.stream->decoderName(), QStringLiteral("h264_cuvid"));
    QCOMPARE(s.stream->audioTrack().muRtpChannel, quint8(2));
    QCOMPARE(s.stream->audioTrack().muRtcpChannel, quint8(3));
    // The highest number seen starts one below the sequence number announced in the PLAY reply, so
    // that the first packet counts as the next one. The rtpInfo rows show the same step, from 100
    // to 99.
    QCOMPARE(s.stream->videoTrack().muHighestSeq, quint16(99));
    // Offset 4 is where an RTCP sender report holds its SSRC. The peer's SSRC stands there in
    // network order before a sender report has come in.
    QCOMPARE(qFromBigEndian<quint32>(s.stream->videoTrack().mabLastSenderReport + 4), s.peer.muSsrc);
    // The parameter sets are kept with a four-byte start code; 0x67 and 0x68 are the H.264 unit
    // headers of SPS and PPS. The length 5 is given because the text constructor would stop at the
    // first zero byte.
    QVERIFY(s.stream->sps().startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
    QVERIFY(s.stream->pps().startsWith(QByteArray("\x00\x00\x00\x01\x68", 5)));

    // Keep-alive state: nothing more is sent; a lost peer is reported.
    QTest::qWait(200);
    QCOMPARE(s.peer.requests.size(), 5);
    s.peer.closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(s.disconnects->size(), 1, 5000);
}

void tst_RTSPStream::sessionControlAddress_data()
{
    // A server that serves only its session's control address: SETUP and PLAY elsewhere get 404.
    // %1 stands for the peer's address (rtsp://127.0.0.1:port), which the stream asks for at /live.
    QTest::addColumn<QString>("series");
    QTest::addColumn<QStringList>("headers");  // of the DESCRIBE reply
    QTest::addColumn<QString>("sessionLevel"); // session-level SDP lines
    QTest::addColumn<QString>("control");      // the address served

    // The same five descriptions are run for both series, so the two must agree on which address
    // they choose.
    for (const QString &series : {QStringLiteral("N/A"), QStringLiteral("tank")}) {
        const QByteArray tag = series.toLatin1();
        QTest::newRow(tag + ": Content-Base only") << series << QStringList{"Content-Base: %1/cb/"} << "" << "%1/cb/";
        // An asterisk as control means the base address itself, so the result equals that of the
        // row without a control line.
        QTest::newRow(tag + ": Content-Base and asterisk")
            << series << QStringList{"Content-Base: %1/cb/"} << "a=control:*\r\n" << "%1/cb/";
        // This address has no closing slash: SETUP must go to %1/cl/trackID=1, while PLAY goes to
        // %1/cl unchanged.
        QTest::newRow(tag + ": Content-Location only")
            << series << QStringList{"Content-Location: %1/cl"} << "" << "%1/cl";
        QTest::newRow(tag + ": session-level control only")
            << series << QStringList{} << "a=control:%1/agg/\r\n" << "%1/agg/";
        // A relative control is resolved against Content-Base: /cb/ and agg give /cb/agg, and the
        // track then becomes /cb/agg/trackID=1.
        QTest::newRow(tag + ": relative session-level control")
            << series << QStringList{"Content-Base: %1/cb/"} << "a=control:agg\r\n" << "%1/cb/agg";
    }
}

// Rebuilds the DESCRIBE reply from the row, serves nothing but the expected address and then sends
// real packets, so a session set up at the right place must also yield pictures.
void tst_RTSPStream::sessionControlAddress()
{
    QFETCH(QString, series);
    QFETCH(QStringList, headers);
    QFETCH(QString, sessionLevel);
    QFETCH(QString, control);
    if (mH264.mlPackets.isEmpty())
        CQ_SKIP_PEER("GStreamer capture not available");
    tsSession s;
    QVERIFY(s.peer.listen());
    // The port is known only after listen(), so the placeholders of the table are filled in here.
    const QString root = QStringLiteral("rtsp://127.0.0.1:%1").arg(s.peer.port());
    control.replace("%1", root);
    for (QString &h : headers)
        h.replace("%1", root);
    // One video track and no audio, which is why a single SETUP is expected below.
    const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n" + sessionLevel.replace("%1", root).toLatin1() +
                           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
    // Bytes 2 and 3 of an RTP header are the sequence number. The peer takes over that of the
    // first captured packet, so that its numbering fits the packets sent later.
    s.peer.mnRtpSeq = qFromBigEndian<quint16>(mH264.mlPackets.first().constData() + 2);
    // DESCRIBE is answered from the row. Other requests except OPTIONS must start with the
    // expected address, which lets the track address pass too, since it begins with the control
    // address.
    s.peer.setHandler([&](const tsRtspRequest &r) {
        if (r.method == "DESCRIBE")
            return tcScriptedRtspPeer::reply(200, r.cseq(), headers + QStringList{"Content-Type: application/sdp"}, sdp);
        if (r.method != "OPTIONS" && !r.url.startsWith(control))
            return tcScriptedRtspPeer::reply(404, r.cseq(), {}, {}, "Not Found");
        return s.peer.defaultReply(r);
    });
    QVERIFY(s.start(series));
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    QVERIFY2(s.errors->isEmpty(), qPrintable(s.errorTexts().join(';')));
    QCOMPARE(s.peer.methods(), (QStringList{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
    QCOMPARE(s.peer.requests.at(1).url, root + "/live");
    // The slash is added just where the control address lacks one, so no double slash may appear.
    QCOMPARE(s.peer.requests.at(2).url, control + (control.endsWith('/') ? "" : "/") + "trackID=1");
    QCOMPARE(s.peer.requests.at(3).url, control);

    // Pictures arrive.
    QSignalSpy pictures(s.stream.data(), &tcRTSPStream::sig_frameReady);
    // The packets go out on channel 0, the video channel, in the order captured.
    for (const QByteArray &p : mH264.mlPackets)
        s.peer.sendInterleaved(0, p);
    // The capture was made with ten pictures, so each of them has to be decoded and reported.
    QTRY_COMPARE_WITH_TIMEOUT(pictures.count(), 10, 10000);
    QCOMPARE(s.stream->currentImage().size(), QSize(320, 240));
}

void tst_RTSPStream::authorization_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("extra");
    // Entry 0 belongs to request 1, the repeated OPTIONS. The first row has four entries for five
    // requests; value() yields an empty string for the fifth, which is what is expected there.
    QTest::addColumn<QStringList>("ncs"); // nc of the requests after the retried one
    QTest::newRow("digest, no qop") << "digest" << "" << QStringList{"", "", "", ""};
    // Out of the offered list a qop is chosen, so a count is sent as eight hex digits, starting at
    // 1 with the repeated OPTIONS and reaching 5 with PLAY.
    QTest::newRow("digest, qop list") << "digest" << "qop=\"auth,auth-int\""
                                      << QStringList{"00000001", "00000002", "00000003", "00000004", "00000005"};
    QTest::newRow("basic") << "basic" << "" << QStringList{};
}

// The peer refuses the first OPTIONS with a challenge; the stream has to repeat it with
// credentials and then send these along unasked.
void tst_RTSPStream::authorization()
{
    QFETCH(QString, scheme);
    QFETCH(QString, extra);
    QFETCH(QStringList, ncs);
    tsSession s;
    QVERIFY(s.peer.listen());
    s.peer.setAuth(scheme, "admin", "secret", extra);
    QVERIFY(s.start());
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    QVERIFY2(s.errors->isEmpty(), qPrintable(s.errorTexts().join(';')));
    // OPTIONS is the one method sent twice. A second DESCRIBE or SETUP would mean that the
    // credentials were not kept for the next request.
    QCOMPARE(s.peer.methods(), (QStringList{"OPTIONS", "OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    const auto &r = s.peer.requests;
    QVERIFY(!r[0].headers.contains("authorization"));
    // The repeated request is a new request and takes the next number.
    QCOMPARE(r[1].cseq(), r[0].cseq() + 1);
    // Starts at 1, because request 0 went out before the challenge was known.
    for (int i = 1; i < r.size(); ++i) {
        const QString auth = r[i].headers.value("authorization");
        QVERIFY(auth.startsWith(scheme == "basic" ? "Basic " : "Digest "));
        if (scheme == "digest") {
            const QRegularExpression reNc("nc=([0-9a-f]+)");
            const QString nc = reNc.match(auth).captured(1);
            QCOMPARE(nc, ncs.value(i - 1));
            // Five requests were authorized with counts 1 to 5, so the counter stands at the next
            // value. It moves on without qop too, although nc is not sent then.
            QCOMPARE(s.stream->nonceCount(), 6);
        }
    }
    if (scheme == "basic")
        QCOMPARE(s.stream->nonceCount(), 0);
}

// An empty scheme means that the peer asks for no scheme at all and its 401 carries no challenge.
// refuseLater keeps the password right and refuses PLAY instead.
void tst_RTSPStream::refusedCredentials_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("refuseLater"); // 401 on PLAY after accepted credentials
    QTest::newRow("digest, wrong password") << "digest" << false;
    QTest::newRow("basic, wrong password") << "basic" << false;
    QTest::newRow("401 without challenge") << "" << false;
    QTest::newRow("401 on PLAY after DESCRIBE") << "digest" << true;
}

void tst_RTSPStream::refusedCredentials()
{
    QFETCH(QString, scheme);
    QFETCH(bool, refuseLater);
    tsSession s;
    QVERIFY(s.peer.listen());
    if (!scheme.isEmpty())
        s.peer.setAuth(scheme, "admin", refuseLater ? "secret" : "other");
    // The handler's own 401 has no WWW-Authenticate header, so the stream has nothing to build a
    // new answer from. Other requests fall through to the peer's own check.
    s.peer.setHandler([&](const tsRtspRequest &r) {
        if (scheme.isEmpty() || (refuseLater && r.method == "PLAY"))
            return tcScriptedRtspPeer::reply(401, r.cseq());
        return s.peer.defaultReply(r);
    });
    QVERIFY(s.start());
    // A refusal is reported twice: a text for the user with the code 401, then the general network
    // error with code 0.
    QTRY_COMPARE_WITH_TIMEOUT(s.errors->size(), 2, 5000);
    QCOMPARE(s.errorTexts(), (QStringList{"Incorrect username or password|401",
                                          "Network response error 401 - disconnecting...|0"}));
    QCOMPARE(s.stream->state(), int(eRtspTeardown));
    QCOMPARE(s.stream->status(), 401);
    // Nothing is sent after the refused request, so its method remains the last in the list.
    QCOMPARE(s.peer.methods().last(), refuseLater ? QStringLiteral("PLAY") : QStringLiteral("OPTIONS"));
    // A socket error now reports the earlier text.
    s.stream->slot_socketError(QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(s.errors->last().at(0).toString(),
             QStringLiteral("on socket: Network response error 401 - disconnecting..."));
}

// These statuses end the session whatever request they answer; the status appears in the text,
// while the code passed along is 0.
void tst_RTSPStream::errorReplies_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("454 on SETUP") << "SETUP" << 454 << "Network response error 454 - disconnecting...|0";
    QTest::newRow("404 on DESCRIBE") << "DESCRIBE" << 404 << "Network response error 404 - disconnecting...|0";
    QTest::newRow("500 on PLAY") << "PLAY" << 500 << "Network response error 500 - disconnecting...|0";
}

void tst_RTSPStream::errorReplies()
{
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(QString, error);
    // Declared before the session, so it is destroyed after it: the lambdas below write to it by
    // reference and the stream may still emit while being taken down.
    QStringList order;
    tsSession s;
    QVERIFY(s.peer.listen());
    s.peer.setHandler([&](const tsRtspRequest &r) {
        return r.method == method ? tcScriptedRtspPeer::reply(status, r.cseq()) : s.peer.defaultReply(r);
    });
    // The connections below can be made after start(), because the replies they depend on are
    // handled only when the event loop runs.
    QVERIFY(s.start());
    // The reason comes ahead of the lost connection, so that a tile hears why before it stops.
    connect(s.stream.data(), &tcRTSPStream::sig_error, this, [&order] { order << "error"; });
    connect(s.stream.data(), &tcRTSPStream::sig_disconnected, this, [&order] { order << "disconnected"; });
    QTRY_COMPARE_WITH_TIMEOUT(s.errors->size(), 1, 5000);
    QCOMPARE(s.errorTexts(), QStringList{error});
    QCOMPARE(order.value(0), QStringLiteral("error"));
    QCOMPARE(s.stream->state(), int(eRtspTeardown));
    QVERIFY(s.stream->isClosed());
    // Leaves time for a further request to show up; the refused one has to stay the last.
    QTest::qWait(100);
    QCOMPARE(s.peer.methods().last(), method);
}

// The expected values hold for rows with an error as well, where they show how far the description
// was read. Untouched fields keep a video clock of 90000 and an audio clock of 8000.
void tst_RTSPStream::describe_data()
{
    QTest::addColumn<QByteArray>("sdp");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("clock");
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<int>("audioCodec");
    QTest::addColumn<int>("audioClock");
    QTest::addColumn<QString>("videoControl");

    const QByteArray head = "v=0\r\ns=x\r\na=control:*\r\n";
    QTest::newRow("h264 96") << QByteArray(head + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n")
                             << "" << 27 << 96 << 90000 << "h264_cuvid" << 0 << 8000 << "trackID=1";
    QTest::newRow("h265") << QByteArray(head + "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:v\r\n")
                          << "" << 173 << 97 << 90000 << "hevc_cuvid" << 0 << 8000 << "v";
    // Payload type 26 is assigned to JPEG by the RTP profile, so no rtpmap line is needed. No
    // decoder name is expected for it.
    QTest::newRow("jpeg 26 static") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n") << "" << 7 << 26
                                    << 90000 << "" << 0 << 8000 << "v";
    // The media line offers 98 but the rtpmap describes 96, so the map is not applied: codec and
    // payload type stay 0, although the control was read.
    QTest::newRow("rtpmap of another type") << QByteArray(head + "m=video 0 RTP/AVP 98\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n")
                                            << "Payload type missing or unsupported.|404" << 0 << 0 << 90000 << "" << 0
                                            << 8000 << "v";
    QTest::newRow("no media") << head << "Video control missing.|404" << 0 << 0 << 90000 << "" << 0 << 8000 << "";
    // The codec is recognised and kept, yet without a control there is no address to send SETUP
    // to, so the description is refused.
    QTest::newRow("no video control") << QByteArray(head + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n")
                                      << "Video control missing.|404" << 27 << 96 << 90000 << "h264_cuvid" << 0 << 8000
                                      << "";
    QTest::newRow("second video ignored")
        << QByteArray(head + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:first\r\n"
                             "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:second\r\n")
        << "" << 27 << 96 << 90000 << "h264_cuvid" << 0 << 8000 << "first";
    // An rtpmap without a rate gives 90000, for audio too. The audio clock is therefore 90000 here
    // and not the 8000 it has when there is no audio track.
    QTest::newRow("no clock rate") << QByteArray(head + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264\r\na=control:v\r\n"
                                                        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L8\r\na=control:a\r\n")
                                   << "" << 27 << 96 << 90000 << "h264_cuvid" << int(AV_CODEC_ID_PCM_U8) << 90000 << "v";
    QTest::newRow("pcma 8") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                 "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:a\r\n")
                            << "" << 7 << 26 << 90000 << "" << int(AV_CODEC_ID_PCM_ALAW) << 8000 << "v";
    // An unknown name on a dynamic type is taken as A-law, while the rate of 16000 from the map is
    // kept.
    QTest::newRow("dynamic unknown name") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                             "m=audio 0 RTP/AVP 100\r\na=rtpmap:100 X-VENDOR/16000/1\r\na=control:a\r\n")
                                        << "" << 7 << 26 << 90000 << "" << int(AV_CODEC_ID_PCM_ALAW) << 16000 << "v";
    QTest::newRow("aac by name") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                      "m=audio 0 RTP/AVP 100\r\na=rtpmap:100 MPEG4-GENERIC/16000/1\r\n"
                                                      "a=fmtp:100 streamtype=5;mode=AAC-hbr;config=1408;sizelength=13\r\n"
                                                      "a=control:a\r\n")
                                 << "" << 7 << 26 << 90000 << "" << int(AV_CODEC_ID_AAC) << 16000 << "v";
    QTest::newRow("g726 by name") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                       "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000\r\na=control:a\r\n")
                                  << "" << 7 << 26 << 90000 << "" << int(AV_CODEC_ID_ADPCM_G726LE) << 8000 << "v";
    // L16 samples travel in network byte order, hence the big-endian decoder id.
    QTest::newRow("l16 static 11 is big-endian") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                       "m=audio 0 RTP/AVP 11\r\na=rtpmap:11 L16/44100\r\na=control:a\r\n")
                                  << "" << 7 << 26 << 90000 << "" << int(AV_CODEC_ID_PCM_S16BE) << 44100 << "v";
    QTest::newRow("pcmu 0") << QByteArray(head + "m=video 0 RTP/AVP 26\r\na=control:v\r\n"
                                                 "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:a\r\n")
                            << "" << 7 << 26 << 90000 << "" << int(AV_CODEC_ID_PCM_MULAW) << 8000 << "v";
}

// Accepted descriptions must lead to a running session; refused ones must stop it right after
// DESCRIBE with one error.
void tst_RTSPStream::describe()
{
    QFETCH(QByteArray, sdp);
    QFETCH(QString, error);
    QFETCH(int, codec);
    QFETCH(int, payload);
    QFETCH(int, clock);
    QFETCH(QString, decoder);
    QFETCH(int, audioCodec);
    QFETCH(int, audioClock);
    QFETCH(QString, videoControl);
    tsSession s;
    QVERIFY(s.peer.listen());
    s.peer.msdp = sdp;
    QVERIFY(s.start());
    if (error.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
        QVERIFY(s.errors->isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(s.errors->size(), 1, 5000);
        QCOMPARE(s.errorTexts(), QStringList{error});
        QTest::qWait(100);
        QCOMPARE(s.peer.methods().last(), QStringLiteral("DESCRIBE"));
        // A reply that arrived well but cannot be used leaves the state at DESCRIBE. This differs
        // from an error status, which moves the stream to teardown.
        QCOMPARE(s.stream->state(), int(eRtspDescribe));
    }
    // From here on the checks apply to both outcomes, so a refused description is compared field
    // by field as well.
    QCOMPARE(s.stream->videoTrack().meCodecId, codec);
    QCOMPARE(int(s.stream->videoTrack().muPayloadType), payload);
    QCOMPARE(s.stream->videoTrack().mnClockRate, clock);
    QCOMPARE(s.stream->decoderName(), decoder);
    QCOMPARE(s.stream->audioTrack().meCodecId, audioCodec);
    QCOMPARE(s.stream->audioTrack().mnClockRate, audioClock);
    QCOMPARE(s.stream->videoControl(), videoControl);
    // Audio is set up only when the SDP named an audio control.
    if (error.isEmpty())
        QCOMPARE(s.peer.methods().count("SETUP"), s.stream->audioControl().isEmpty() ? 1 : 2);
}

// %1 in a reply or an error text stands for the CSeq of the request being answered, which is not
// known before the request arrives.
void tst_RTSPStream::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<bool>("dribble");
    QTest::addColumn<QByteArray>("optionsReply"); // empty: the normal one
    QTest::addColumn<QString>("error");           // empty: the session comes up

    QTest::newRow("split at every byte") << QByteArray() << true << QByteArray() << "";
    QTest::newRow("garbage before replies") << QByteArray("xx\r\n\x01\xff garbage ") << false << QByteArray() << "";
    // The 12 body bytes have to be read and dropped by their length; the next reply starts
    // directly after them.
    QTest::newRow("lower-case protocol and header") << QByteArray() << false
                                                    << QByteArray("Rtsp/1.0 200 OK\r\ncseq: %1\r\ncontent-length: 12\r\n\r\n0123456789ab")
                                                    << "";
    QTest::newRow("no CSeq") << QByteArray() << false << QByteArray("RTSP/1.0 200 OK\r\n\r\n")
                             << "RTSP reply without CSeq - disconnecting...|0";
    // 99999 lies above the range the first CSeq is taken from, so it cannot match by chance.
    QTest::newRow("wrong CSeq") << QByteArray() << false << QByteArray("RTSP/1.0 200 OK\r\nCSeq: 99999\r\n\r\n")
                                << "RTSP reply CSeq 99999 does not match request %1 - disconnecting...|0";
    QTest::newRow("10 kB status line") << QByteArray() << false
                                       << QByteArray("RTSP/1.0 200 " + QByteArray(10 * 1024, 'O') + "\r\n\r\n")
                                       << "RTSP reply line too long - disconnecting...|0";
    // The size has to be refused from the header alone, since no body follows. The full number in
    // the text shows that it was not cut to 32 bits.
    QTest::newRow("4 GB body") << QByteArray() << false
                               << QByteArray("RTSP/1.0 200 OK\r\nCSeq: %1\r\nContent-Length: 4294967296\r\n\r\n")
                               << "RTSP reply body of 4294967296 bytes is too large - disconnecting...|0";
    // The reply carries the right CSeq, so what ends the session is the status line, read as
    // status 400.
    QTest::newRow("other protocol") << QByteArray() << false << QByteArray("RTP/2.0 200 OK\r\nCSeq: %1\r\n\r\n")
                                    << "Network response error 400 - disconnecting...|0";
    QTest::newRow("no status code") << QByteArray() << false << QByteArray("RTSP/1.0\r\nCSeq: %1\r\n\r\n")
                                    << "Network response error 400 - disconnecting...|0";
    // A thousand lines with the same name: they have to be counted as lines, since as a map they
    // would be a single entry.
    QByteArray flood = "RTSP/1.0 200 OK\r\nCSeq: %1\r\n";
    for (int i = 0; i < 1000; ++i)
        flood += "X-Pad: 1\r\n";
    QTest::newRow("header flood") << QByteArray() << false << flood + "\r\n"
                                  << "RTSP reply has too many header lines - disconnecting...|0";
}

// Replaces the OPTIONS reply, or disturbs how replies are delivered, and checks that the session
// either comes up in full or ends with the one expected reason.
void tst_RTSPStream::hostileReplies()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, dribble);
    QFETCH(QByteArray, optionsReply);
    QFETCH(QString, error);
    tsSession s;
    QVERIFY(s.peer.listen());
    s.peer.setPrefix(prefix);
    s.peer.setDribble(dribble);
    s.peer.setHandler([&](const tsRtspRequest &r) {
        // The reply passes through QString for arg() and back as Latin-1, which keeps one byte per
        // character.
        if (r.method == "OPTIONS" && !optionsReply.isEmpty())
            return optionsReply.contains("%1") ? QString::fromLatin1(optionsReply).arg(r.cseq()).toLatin1()
                                               : optionsReply;
        return s.peer.defaultReply(r);
    });
    QVERIFY(s.start());
    if (error.isEmpty()) {
        // The limit is longer than in other tests, because one row delivers the replies in single
        // bytes.
        QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 20000);
        QCOMPARE(s.answered(), kFullSequence);
        QVERIFY(s.errors->isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.errors->size(), 1, 5000);
    const QString expected = error.contains("%1") ? error.arg(s.peer.requests.at(0).cseq()) : error;
    QCOMPARE(s.errorTexts(), QStringList{expected});
    QCOMPARE(s.stream->state(), int(eRtspTeardown));
    // After a broken reply no second request may go out.
    QCOMPARE(s.peer.requests.size(), 1);
}

void tst_RTSPStream::randomBytes_data()
{
    QTest::addColumn<quint32>("seed");
    // The seeds are fixed, so a failing row can be run again with the same bytes.
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
        QTest::newRow(qPrintable(QString::number(seed))) << seed;
}

void tst_RTSPStream::randomBytes()
{
    // Bytes made of the pieces of replies and frames, in any order, in place of
    // a reply: the session ends or goes on, and nothing breaks.
    QFETCH(quint32, seed);
    // The pieces include frame headers that announce 5 and 65535 bytes, which can swallow the
    // noise after them, a length too big for 64 bits, and a zero byte. Explicit lengths are needed
    // where the data holds zeros.
    const QList<QByteArray> pieces{"RTSP/1.0 ", "200 ", "401 ", "\r\n", "\r\n\r\n", "CSeq: ", "Content-Length: ",
                                   "Content-Length: 99999999999999999999", "$", QByteArray("$\x00\x00\x05", 4),
                                   QByteArray("$\x01\xff\xff", 4), "12", "0", ":", " ", "R",
                                   "WWW-Authenticate: Digest ", QByteArray(1, '\0'), "\xff"};
    QRandomGenerator gen(seed);
    QByteArray noise;
    // Adds pieces until at least 64 KiB are reached. On average after one piece in four a random
    // byte is put in, so that values outside the list turn up as well.
    while (noise.size() < 64 * 1024) {
        noise += pieces.at(gen.bounded(pieces.size()));
        if (gen.bounded(4) == 0)
            noise += char(gen.bounded(256));
    }
    tsSession s;
    QVERIFY(s.peer.listen());
    s.peer.setHandler([&](const tsRtspRequest &r) {
        return r.method == "OPTIONS" ? noise : s.peer.defaultReply(r);
    });
    QVERIFY(s.start());
    // At least one and not exactly one: the noise may contain a 401 with a challenge, after which
    // the stream can repeat its request.
    QTRY_VERIFY_WITH_TIMEOUT(s.peer.requests.size() >= 1, 5000);
    QTest::qWait(300);
    // Either closed with a reason, or still waiting for the reply.
    if (s.stream->state() == eRtspTeardown)
        QVERIFY(!s.errors->isEmpty());
    // Whatever the noise held, the number of stored header lines stays within the stream's limit.
    QVERIFY(s.stream->replyHeaders().size() <= tcRTSPStream::kMaxHeaderLines);
}

// Each row gives a Transport header, the two channel numbers read from it and the SSRC, written
// there in hexadecimal.
void tst_RTSPStream::parseTransportValues_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("rtp");
    QTest::addColumn<int>("rtcp");
    QTest::addColumn<quint32>("ssrc");
    QTest::newRow("pair and ssrc") << "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=1A2B3C4D" << 2 << 3 << 0x1A2B3C4Du;
    // With one number the second channel is the next one, so 4 gives 4 and 5.
    QTest::newRow("single number") << "RTP/AVP/TCP;interleaved=4" << 4 << 5 << 0u;
    // Without an interleaved part the channels are 0 and 1; the client ports are not mistaken for
    // them. Unreadable numbers, in the next row, end at the same values.
    QTest::newRow("no interleaved") << "RTP/AVP;unicast;client_port=5000-5001" << 0 << 1 << 0u;
    QTest::newRow("not numbers") << "interleaved=a-b;ssrc=xyz" << 0 << 1 << 0u;
    // Both spellings name the same field and the last one counts: 0-1 is replaced by 6-9.
    QTest::newRow("later wins, any case") << "Interleaved=0-1;INTERLEAVED=6-9;SSRC=ff" << 6 << 9 << 0xFFu;
}

void tst_RTSPStream::parseTransportValues()
{
    QFETCH(QString, transport);
    QFETCH(int, rtp);
    QFETCH(int, rtcp);
    QFETCH(quint32, ssrc);
    // No row expects 77, so a channel that the function left unwritten would be noticed.
    quint8 a = 77, b = 77;
    QCOMPARE(parseTransport(transport, &a, &b), ssrc);
    QCOMPARE(int(a), rtp);
    QCOMPARE(int(b), rtcp);
    // Null is allowed for the channels; the SSRC is returned all the same.
    QCOMPARE(parseTransport(transport, nullptr, nullptr), ssrc);
}

// The expected numbers are one below those announced. A track without a matching entry stays at 0.
void tst_RTSPStream::rtpInfo_data()
{
    QTest::addColumn<QString>("rtpInfo");
    QTest::addColumn<int>("videoSeq");
    QTest::addColumn<int>("videoCycles");
    QTest::addColumn<int>("audioSeq");
    QTest::newRow("both") << "url=rtsp://h/live/trackID=1;seq=100;rtptime=5,url=rtsp://h/live/trackID=2;seq=7"
                          << 99 << 0 << 6;
    // The address ends in a bare 1, and the entry still counts for the video track, which was set
    // up as trackID=1.
    QTest::newRow("single character track") << "url=rtsp://h/live/1;seq=500" << 499 << 0 << 0;
    // One below 0 wraps to 0xFFFF, and the cycle count is set to 0xFFFF with it. When the packet
    // numbered 0 arrives, the step over the wrap brings the 16-bit cycle count back to 0.
    QTest::newRow("seq 0") << "url=trackID=1;seq=0" << 0xFFFF << 0xFFFF << 0;
    QTest::newRow("unmatched entry skipped") << "url=rtsp://h/other;seq=5" << 0 << 0 << 0;
}

void tst_RTSPStream::rtpInfo()
{
    QFETCH(QString, rtpInfo);
    QFETCH(int, videoSeq);
    QFETCH(int, videoCycles);
    QFETCH(int, audioSeq);
    tsSession s;
    QVERIFY(s.peer.listen());
    s.peer.setHandler([&](const tsRtspRequest &r) {
        // Only the PLAY reply is replaced; the tracks are set up by the default replies, so the
        // entries are matched against trackID=1 and trackID=2.
        if (r.method == "PLAY")
            return tcScriptedRtspPeer::reply(200, r.cseq(), {"RTP-Info: " + rtpInfo});
        return s.peer.defaultReply(r);
    });
    QVERIFY(s.start());
    // Attached after start() but before the event loop runs, so the one PLAY reply cannot be
    // missed.
    QSignalSpy playResponses(s.stream.data(), &tcRTSPStream::sig_playResponse);
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    QCOMPARE(int(s.stream->videoTrack().muHighestSeq), videoSeq);
    QCOMPARE(int(s.stream->videoTrack().muSeqCycles), videoCycles);
    QCOMPARE(int(s.stream->audioTrack().muHighestSeq), audioSeq);
    QCOMPARE(playResponses.size(), 1);
    QCOMPARE(playResponses.at(0).at(1).toInt(), 3);
}

// The table covers live and playback sessions, at several speeds, with a command that is accepted
// or refused. "<absent>" means that the header must not be sent.
void tst_RTSPStream::controlRequests_data()
{
    QTest::addColumn<int>("playback");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("command"); // dispatched once the session idles; 0 none
    QTest::addColumn<int>("reply");   // status of the reply to that command
    QTest::addColumn<QStringList>("tail"); // the last requests' methods
    // Taken from request 4, which is the first PLAY after OPTIONS, DESCRIBE and two SETUPs.
    QTest::addColumn<QString>("playRange");
    QTest::addColumn<QString>("lastScale");
    QTest::addColumn<QString>("error");

    // A refused resume leaves a live session running without an error, while a refused pause, two
    // rows below, ends it.
    QTest::newRow("live resume refused") << 0 << 1 << int(eRtspResume) << 454 << QStringList{"PLAY", "PLAY"}
                                         << "npt=0.000-" << "<absent>" << "";
    QTest::newRow("live resume") << 0 << 1 << int(eRtspResume) << 200 << QStringList{"PLAY", "PLAY"} << "npt=0.000-"
                                 << "<absent>" << "";
    QTest::newRow("live pause") << 0 << 1 << int(eRtspPause) << 200 << QStringList{"PLAY", "PAUSE"} << "npt=0.000-"
                                << "<absent>" << "";
    QTest::newRow("pause refused") << 0 << 1 << int(eRtspPause) << 455 << QStringList{"PLAY", "PAUSE"} << "npt=0.000-"
                                   << "<absent>" << "Network response error 455 - disconnecting...|0";
    // At normal speed one PLAY is enough, without a Range and without a Scale.
    QTest::newRow("playback speed 1") << 1 << 1 << 0 << 200 << QStringList{"SETUP", "PLAY"} << "<absent>"
                                      << "<absent>" << "";
    // A playback at another speed starts with a plain PLAY and sends a second one that carries the
    // Scale, 2.0 here and -4.0 for reverse.
    QTest::newRow("playback speed 2") << 1 << 2 << 0 << 200 << QStringList{"PLAY", "PLAY"} << "<absent>" << "2.0"
                                      << "";
    QTest::newRow("playback reverse 4") << 1 << -4 << 0 << 200 << QStringList{"PLAY", "PLAY"} << "<absent>"
                                        << "-4.0" << "";
    QTest::newRow("playback resume at 3") << 1 << 3 << int(eRtspResume) << 200 << QStringList{"PLAY", "PLAY"}
                                          << "<absent>" << "3.0" << "";
    // Speed 0 gives no Scale at all, whereas a resume at speed 1, in the last row, does send 1.0.
    QTest::newRow("playback resume at 0") << 1 << 0 << int(eRtspResume) << 200 << QStringList{"PLAY", "PLAY"}
                                          << "<absent>" << "<absent>" << "";
    // A dropped session (454) is set up again (tst_playbacksession); any other refusal ends the session,
    // handed back with the recorder's words.
    QTest::newRow("playback resume refused") << 1 << 1 << int(eRtspResume) << 455 << QStringList{"PLAY", "PLAY"}
                                             << "<absent>" << "1.0" << "lost|The recorder refused: 455 Error";
}

// Brings the session up, sends at most one command and then compares the end of the request list,
// the headers and the final state.
void tst_RTSPStream::controlRequests()
{
    QFETCH(int, playback);
    QFETCH(int, speed);
    QFETCH(int, command);
    QFETCH(int, reply);
    QFETCH(QStringList, tail);
    QFETCH(QString, playRange);
    QFETCH(QString, lastScale);
    QFETCH(QString, error);
    tsSession s;
    QVERIFY(s.peer.listen());
    int plays = 0;
    s.peer.setHandler([&](const tsRtspRequest &r) {
        // Tells the command's PLAY from those of the start. A playback at a speed other than 1
        // begins with two, so the third is the command; otherwise it is the second. The counter
        // moves only on PLAY, because the test for the method stands before it.
        const bool isCommand = (r.method == "PLAY" && ++plays > (playback && speed != 1 ? 2 : 1)) || r.method == "PAUSE";
        if (isCommand && reply != 200)
            return tcScriptedRtspPeer::reply(reply, r.cseq());
        return s.peer.defaultReply(r);
    });
    QVERIFY(s.start("N/A", "127.0.0.1", -1, "secret", playback, speed));
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    // Gives the second PLAY of a fast playback time to go out, so that it is counted in `before`
    // and not taken for the command.
    QTest::qWait(50);
    const int before = s.peer.requests.size();
    if (command) {
        s.stream->slot_sendCommand(command, 0);
        // One command must lead to exactly one more request.
        QTRY_COMPARE_WITH_TIMEOUT(s.peer.requests.size(), before + 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(s.stream->state() == eRtspKeepAlive || s.stream->state() == eRtspTeardown, 5000);
    }
    QTest::qWait(50);
    // Takes as many requests from the end as the row lists: with six requests and two entries the
    // comparison begins at index 4.
    QCOMPARE(s.peer.methods().mid(s.peer.requests.size() - tail.size()), tail);
    QCOMPARE(s.peer.requests.at(4).headers.value("range", "<absent>"), playRange);
    QCOMPARE(s.peer.requests.last().headers.value("scale", "<absent>"), lastScale);
    QCOMPARE(s.peer.requests.last().headers.value("session"), QStringLiteral("47112344"));
    QCOMPARE(s.errorTexts(), error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(s.stream->state(), error.isEmpty() ? int(eRtspKeepAlive) : int(eRtspTeardown));
}

// A command that comes while a reply is outstanding has to wait quietly: it is remembered once and
// sent later, without being tried over and over in between.
void tst_RTSPStream::waitingRequestDoesNotSpin()
{
    tsSession s;
    QVERIFY(s.peer.listen());
    QByteArray held;
    // The DESCRIBE reply is held back for a while.
    s.peer.setHandler([&](const tsRtspRequest &r) {
        if (r.method == "DESCRIBE") {
            // The finished reply is stored and an empty one returned, so nothing is sent yet. Both
            // returns are QByteArray, which the lambda needs for its return type to be deduced.
            held = s.peer.defaultReply(r);
            return QByteArray();
        }
        return s.peer.defaultReply(r);
    });
    QVERIFY(s.start());
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 5000);
    const quint64 before = s.stream->dispatchCount();
    s.stream->slot_rtspPlay(); // asks for PLAY while DESCRIBE is unanswered
    QTest::qWait(300);
    // Over 300 ms at most two dispatches are allowed; a stream that kept rescheduling the request
    // would count up far beyond that.
    QVERIFY2(s.stream->dispatchCount() - before <= 2, qPrintable(QString::number(s.stream->dispatchCount() - before)));
    QCOMPARE(s.stream->deferredCount(), quint64(1));
    QCOMPARE(s.peer.methods(), (QStringList{"OPTIONS", "DESCRIBE"}));
    // The reply still fits, since no other request was sent and the CSeq it answers is the current
    // one.
    s.peer.send(held);
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    // One PLAY belongs to the normal start, the other is the one that was put off. It must come
    // after the set-up, as the next check shows.
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.methods().count("PLAY"), 2, 5000);
    QCOMPARE(s.peer.methods().mid(0, 5), (QStringList{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    QVERIFY(s.errors->isEmpty());
}

// Runs a digest and a basic session with logging turned up and searches the collected lines for
// the password in its various forms.
void tst_RTSPStream::logsHideCredentials()
{
    const int oldMask = gnLogMask;
    gnLogMask = 0xFF;
    gLogLines.clear();
    const QtMessageHandler old = qInstallMessageHandler(captureLog);
    {
        // Both sessions end with this block, while the handler is still installed, so lines
        // written during destruction are searched too.
        tsSession s;
        QVERIFY(s.peer.listen());
        s.peer.setAuth("digest", "admin", "Pa55-w0rd!");
        QVERIFY(s.start("N/A", "127.0.0.1", -1, "Pa55-w0rd!"));
        QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
        tsSession b;
        QVERIFY(b.peer.listen());
        b.peer.setAuth("basic", "admin", "Pa55-w0rd!");
        QVERIFY(b.start("N/A", "127.0.0.1", -1, "Pa55-w0rd!"));
        QTRY_COMPARE_WITH_TIMEOUT(b.stream->state(), int(eRtspKeepAlive), 5000);
    }
    // Put back before the checks, because a failing QVERIFY returns at once and would leave the
    // handler in place for later tests.
    qInstallMessageHandler(old);
    gnLogMask = oldMask;
    const QString all = gLogLines.join('\n');
    // These two lines must be there; without them the checks below would also pass with an empty
    // log.
    QVERIFY(all.contains("sendRTSPCommand"));
    QVERIFY(all.contains("Authorization: <hidden>"));
    QVERIFY(!all.contains("Pa55-w0rd!"));
    // The digest header carries its hash in this field. The check after it looks for the form of
    // the Basic header, the Base64 text of user and password.
    QVERIFY(!all.contains("response="));
    QVERIFY(!all.contains(QString::fromLatin1(QByteArray("admin:Pa55-w0rd!").toBase64())));
}

// This series uses its own addresses and takes its session number from the node, which can replace
// the one the device sent.
void tst_RTSPStream::ericSetup()
{
    tnEric::setScrambleKey(QByteArray(15, 'k'));
    tsSession s;
    QVERIFY(s.peer.listen());
    // The id comes with a parameter; the node is expected to be handed just the number 55.
    s.peer.mstrSession = QStringLiteral("55;timeout=30");
    QVERIFY(s.start("eric"));
    // Set after start() but in time, because the SETUP reply is processed only once the event loop
    // runs.
    s.node->mnStoredSession = 7; // another session of this stream came first
    // GET_PARAMETER follows the PLAY, so once it is there the five requests looked at below exist.
    QTRY_VERIFY_WITH_TIMEOUT(s.peer.methods().contains("GET_PARAMETER"), 5000);
    const auto &r = s.peer.requests;
    // OPTIONS goes to the bare host, without port and path, and the tracks are addressed as /video
    // and /audio instead of by their control names.
    QCOMPARE(r[0].url, QStringLiteral("rtsp://127.0.0.1"));
    QCOMPARE(r[2].url, s.peer.url() + "/video");
    QCOMPARE(r[3].url, s.peer.url() + "/audio");
    // The second SETUP goes out without a session id, unlike in the ordinary sequence.
    QVERIFY(!r[3].headers.contains("session"));
    // The node is offered 55 for stream "1" but already holds 7. The stream has to adopt 7 and use
    // it in the request that follows the SETUPs.
    QCOMPARE(s.node->mlSessionCalls.value(0), qMakePair(55, QStringLiteral("1")));
    QCOMPARE(s.stream->sessionNo(), 7);
    QCOMPARE(s.stream->session(), QStringLiteral("7"));
    QCOMPARE(r[4].headers.value("session"), QStringLiteral("7"));
}

// In test mode the session is ended by a TEARDOWN request as soon as PLAY has been answered.
void tst_RTSPStream::testSessionTearsDown()
{
    tsSession s;
    QVERIFY(s.peer.listen());
    QVERIFY(s.start());
    // Takes effect although start() has returned, since the replies are still to come.
    s.stream->setTestMode(true);
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.methods().count("TEARDOWN"), 1, 5000);
    // The state returns to keep-alive once the TEARDOWN is answered; eRtspTeardown is not expected
    // here. Nothing further may be sent.
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    QTest::qWait(100);
    QCOMPARE(s.peer.methods(), (QStringList{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"}));
    QCOMPARE(s.peer.requests.last().headers.value("session"), QStringLiteral("47112344"));
}

// %1 stands for the peer's port in both columns.
void tst_RTSPStream::urlCompletion_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sent");
    QTest::newRow("path") << "/live/ch1" << "rtsp://127.0.0.1:%1/live/ch1";
    QTest::newRow("full url") << "rtsp://127.0.0.1:%1/x" << "rtsp://127.0.0.1:%1/x";
    // Only the lower-case scheme marks a complete address. Other text is treated as a path and put
    // behind host and port.
    QTest::newRow("capital scheme") << "RTSP://h/x" << "rtsp://127.0.0.1:%1RTSP://h/x";
}

void tst_RTSPStream::urlCompletion()
{
    QFETCH(QString, base);
    QFETCH(QString, sent);
    tsSession s;
    QVERIFY(s.peer.listen());
    // Only the address of the first request matters, so a 500 ends the session right there.
    s.peer.setHandler([](const tsRtspRequest &r) { return tcScriptedRtspPeer::reply(500, r.cseq()); });
    QVERIFY(s.start());
    // The address may still be changed after start(), because OPTIONS is sent when the connection
    // is up, which needs the event loop.
    s.stream->setBaseUrl(base.arg(s.peer.port()));
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.requests.size(), 1, 5000);
    QCOMPARE(s.peer.requests.at(0).url, sent.arg(s.peer.port()));
}

// Frames for three channels with stray text between them arrive in single bytes; they must be told
// apart and counted without harm to the session.
void tst_RTSPStream::interleavedFramesSplitAnywhere()
{
    tsSession s;
    QVERIFY(s.peer.listen());
    QVERIFY(s.start());
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    // Switched on after the set-up, so that only the frames are split.
    s.peer.setDribble(true);
    s.peer.sendInterleaved(0, QByteArray(300, 'v'));
    s.peer.send("junk");
    s.peer.sendInterleaved(2, QByteArray(5, 'a'));
    s.peer.sendInterleaved(1, QByteArray());
    // The empty frame was sent last and TCP keeps the order, so once it is counted the others have
    // been handled as well.
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->interleavedFrames(1), quint64(1), 10000);
    QCOMPARE(s.stream->interleavedFrames(0), quint64(1));
    QCOMPARE(s.stream->interleavedFrames(2), quint64(1));
    // Payload bytes only: 300 + 5 + 0. The four-byte frame headers and the stray text are not
    // included.
    QCOMPARE(s.stream->interleavedBytes(), quint64(305));
    QCOMPARE(s.stream->state(), int(eRtspKeepAlive));
}

void tst_RTSPStream::receiverReports()
{
    tsSession s;
    QVERIFY(s.peer.listen());
    QVERIFY(s.start());
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    // A sender report on the video RTCP channel is answered by a receiver report.
    QByteArray sr(28, '\0');
    // The first byte holds RTP version 2, 200 is the type of a sender report, and the length 6
    // means seven 32-bit words, which are the 28 bytes of the packet.
    sr[0] = char(0x80);
    sr[1] = char(200);
    sr[3] = 6;
    qToBigEndian<quint32>(0xCAFEF00D, reinterpret_cast<uchar *>(sr.data()) + 4);
    s.peer.sendInterleaved(1, sr);
    QTRY_VERIFY_WITH_TIMEOUT(!s.peer.interleavedIn.isEmpty(), 20000);
    const auto report = s.peer.interleavedIn.first();
    QCOMPARE(int(report.first), 1);
    // A receiver report with one block takes 8 bytes for header and own SSRC and 24 for the block.
    QVERIFY(report.second.size() >= 32);
    QCOMPARE(quint8(report.second.at(1)), quint8(201));
    // The own SSRC goes out in host memory order.
    QCOMPARE(qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(report.second.constData()) + 4), s.stream->ssrc());
    // The block begins at offset 8 with the SSRC it reports on. It has to be the one from the
    // sender report, not the one given at set-up.
    QCOMPARE(qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(report.second.constData()) + 8), 0xCAFEF00Du);
    // Nothing else was sent in between, and the session goes on.
    QCOMPARE(s.peer.requests.size(), 5);
    QCOMPARE(s.stream->state(), int(eRtspKeepAlive));
}

void tst_RTSPStream::noDataClockFollowsTheConnection()
{
    // A connection made long after the last data (or the stream's creation) is not lost at once,
    // and the set-up replies count as data although no media frame has come yet.
    tsSession s;
    QVERIFY(s.peer.listen());
    // Taken before start(), so a data time at or after it must come from this connection.
    const qint64 lStart = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(s.start());
    // Puts the last data a minute back while the connection is not yet up. If connecting did not
    // renew the clock, the check below would find the session dead.
    s.stream->media().stats().resetDataClock(lStart - 60000);
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    QCOMPARE(s.stream->interleavedFrames(0), quint64(0));
    QVERIFY(s.stream->media().stats().lastDataMs() >= lStart);
    // Called directly instead of waiting for its timer, so the check on quiet sessions runs at a
    // known moment.
    s.stream->slot_updateCameraInfo();
    QCOMPARE(s.disconnects->size(), 0);
}

// A stream without video for too long is given up. The rows tell which channel's traffic counts;
// channels 0 to 3 are those set up.
void tst_RTSPStream::noDataRuleCountsMedia_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("lost");
    QTest::newRow("RTCP only") << 1 << true;
    QTest::newRow("a channel never set up") << 7 << true;
    QTest::newRow("video RTP") << 0 << false;
    QTest::newRow("audio RTP, the video silent") << 2 << true;
}

void tst_RTSPStream::noDataRuleCountsMedia()
{
    // A playing session that only trickles non-media bytes has gone quiet; video keeps it, sound alone
    // does not.
    QFETCH(int, channel);
    QFETCH(bool, lost);
    tsSession s;
    QVERIFY(s.peer.listen());
    QVERIFY(s.start());
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    // the last media a minute ago
    s.stream->media().stats().expectMedia(QDateTime::currentMSecsSinceEpoch() - 60000);
    QByteArray packet(28, '\0');
    // The same 28 bytes serve as either kind of packet: the second byte makes it a sender report,
    // payload type 0 for audio or 96 for video. The 6 is the report's length, or the low byte of
    // the sequence number when read as RTP.
    packet[0] = char(0x80);
    packet[1] = char(channel == 1 ? 200 : channel == 2 ? 0 : 96); // a sender report, else RTP
    packet[3] = 6;
    s.peer.sendInterleaved(quint8(channel), packet);
    // The frame has to be counted before the check runs; otherwise the video row would be judged
    // as silent too.
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->interleavedFrames(quint8(channel)), quint64(1), 10000);
    s.stream->slot_updateCameraInfo();
    QCOMPARE(s.disconnects->size(), lost ? 1 : 0);
    QCOMPARE(s.stream->errorText(), lost ? QStringLiteral("No data from the device for 10 seconds") : QString());
}

// Checks that the static counters follow the life of streams and sockets, also for streams that
// are not started or cannot connect.
void tst_RTSPStream::countersAndClosing()
{
    // The counters are shared by the whole process, so the test compares with the values found at
    // the start.
    const int streams = tcRTSPStream::streamCount();
    const int sockets = tcRTSPStream::socketCount();
    {
        tsSession never;
        QVERIFY(never.peer.listen());
        never.node = tcFakeNetNode::make();
        RtspStreamRecord rec;
        rec.host = "127.0.0.1";
        rec.rtspPort = never.peer.port();
        // Counted from construction, but a socket comes only with a start. Tearing it down
        // unstarted has to work and leave the socket count alone.
        tcRTSPStream stream(rec, never.node, 0, false);
        QCOMPARE(tcRTSPStream::streamCount(), streams + 1);
        stream.slot_teardown();
        QCOMPARE(stream.state(), int(eRtspTeardown));
        QCOMPARE(tcRTSPStream::socketCount(), sockets);

        tsSession s;
        QVERIFY(s.peer.listen());
        QVERIFY(s.start());
        // start() has already begun to connect; asking again must not add a second socket.
        s.stream->connectSocket(true);
        QCOMPARE(tcRTSPStream::socketCount(), sockets + 1);
        QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
        // The socket is gone when the call returns. The connection is simply closed, and no
        // TEARDOWN request is sent, as the check on the methods shows.
        s.stream->slot_teardown();
        QCOMPARE(tcRTSPStream::socketCount(), sockets);
        QCOMPARE(s.stream->state(), int(eRtspTeardown));
        QTRY_VERIFY_WITH_TIMEOUT(!s.peer.hasClient(), 5000);
        QVERIFY(!s.peer.methods().contains("TEARDOWN"));

        // Empty host, and port 0 on a camera: no socket at all, and each attempt says why.
        RtspStreamRecord bad;
        tcRTSPStream empty(bad, never.node, 0, false);
        QSignalSpy emptyErrors(&empty, &tcRTSPStream::sig_error);
        // The error is emitted within the call, so the checks below need no event loop.
        empty.slot_startup();
        bad.host = "127.0.0.1";
        tcRTSPStream noPort(bad, never.node, 0, false);
        QSignalSpy noPortErrors(&noPort, &tcRTSPStream::sig_error);
        noPort.slot_startup();
        // Each attempt reports its own error, hence two for this stream. A record with a host but
        // port 0 gives the same text as one without a host.
        noPort.play(); // a later start tries again
        QCOMPARE(tcRTSPStream::socketCount(), sockets);
        QCOMPARE(empty.state(), int(eRtspNone));
        QCOMPARE(emptyErrors.count(), 1);
        QCOMPARE(emptyErrors.at(0).at(0).toString(), QStringLiteral("RTSP connect failed - host target not configured"));
        QCOMPARE(emptyErrors.at(0).at(1).toInt(), 0);
        QCOMPARE(noPortErrors.count(), 2);
        QCOMPARE(noPort.errorText(), QStringLiteral("RTSP connect failed - host target not configured"));
        // A recorder takes the node's RTSP port.
        never.node->mstrType = "DVR / NVR";
        // The record still has port 0, so the port can only have come from the node. The socket is
        // counted as soon as the start returns, before the connection is up.
        never.node->setRtspPort(never.peer.port());
        tcRTSPStream recorder(bad, never.node, 0, false);
        recorder.slot_startup();
        QCOMPARE(recorder.port(), never.peer.port());
        QCOMPARE(tcRTSPStream::socketCount(), sockets + 1);
    }
    // The streams of the block above are destroyed by now, including those that were not torn down
    // by hand, so both counters must be back at their first values.
    QCOMPARE(tcRTSPStream::streamCount(), streams);
    QCOMPARE(tcRTSPStream::socketCount(), sockets);

    // Streams made in the same second still get their own SSRCs.
    QSet<quint32> ssrcs;
    // Each temporary stream ends with its statement, so the eight are made one after another
    // within a moment. They need neither a host nor a node for this.
    for (int i = 0; i < 8; ++i)
        ssrcs.insert(tcRTSPStream(RtspStreamRecord(), tpNetNode(), 0, false).ssrc());
    QCOMPARE(ssrcs.size(), 8);

    // Closed port: a socket error names the cause.
    tsSession closed;
    QVERIFY(closed.peer.listen());
    // Listening and closing again yields a port on which nobody answers. It is read before close()
    // and passed on explicitly.
    const quint16 port = closed.peer.port();
    closed.peer.close();
    QVERIFY(closed.start("N/A", "127.0.0.1", port));
    QTRY_COMPARE_WITH_TIMEOUT(closed.errors->size(), 1, 5000);
    QVERIFY(closed.errorTexts().at(0).startsWith("on socket: Connection refused"));
}

// -1 stands for the RTSP peer's port in both port columns. A record port of 0 leaves the port to
// the answer of the lookup.
void tst_RTSPStream::ddnsConnect_data()
{
    QTest::addColumn<int>("recordPort"); // -1: the RTSP peer's port
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("port from answer") << 0 << "rtsp://127.0.0.1:%1/" << 302 << -1 << "";
    // The record names a port, so port 9 from the answer is ignored and only the address is taken
    // over.
    QTest::newRow("record port stays") << -1 << "rtsp://127.0.0.1:9/" << 302 << -1 << "";
    // An answer without a port gives 80, but one with a colon and nothing behind it gives 554.
    QTest::newRow("no port in answer") << 0 << "rtsp://127.0.0.1/" << 302 << 80 << "";
    QTest::newRow("empty port in answer") << 0 << "rtsp://127.0.0.1:/" << 302 << 554 << "";
    QTest::newRow("not found") << 0 << "" << 404 << 0 << "DVR Not Found.|0";
    // The redirect is received, but its scheme is not one the resolver accepts, so it counts as
    // having no address.
    QTest::newRow("unknown scheme") << 0 << "ftp://127.0.0.1:21/" << 302 << 0 << "DDNS answer without an address.|0";
}

// Looks the host up through the fake server, set as proxy so that the made-up domain needs no real
// name lookup, and checks what node and stream take over from the answer.
void tst_RTSPStream::ddnsConnect()
{
    QFETCH(int, recordPort);
    QFETCH(QString, location);
    QFETCH(int, status);
    QFETCH(int, port);
    QFETCH(QString, error);
    tcFakeHttpServer ddns;
    QVERIFY(ddns.listen());
    tsSession s;
    QVERIFY(s.peer.listen());
    ddns.setHandler([&](const tsHttpRequest &) {
        if (status != 302)
            return tcFakeHttpServer::response(status);
        // The placeholder is replaced only where the row has one.
        const QString target = location.contains("%1") ? location.arg(s.peer.port()) : location;
        return tcFakeHttpServer::response(302, {"Location: " + target.toLatin1()});
    });
    // Cache, domain and proxy are static and must be set before start(). A cached answer would
    // avoid the request that is counted at the end.
    tcDDNSResolver::clearCache();
    tcDDNSResolver::setServiceDomain("ddns.test");
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", ddns.port()));
    QVERIFY(s.start("N/A", "mycam", recordPort));
    // Set before the answer can arrive. A failed lookup must leave this address alone, a
    // successful one must replace it.
    s.node->setIpAddr(QStringLiteral("10.0.0.5")); // the last known address
    QSignalSpy gotIp(s.stream.data(), &tcRTSPStream::sig_gotHostIp);
    const int expectedPort = port < 0 ? s.peer.port() : port;
    if (error.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(gotIp.size(), 1, 5000);
        QCOMPARE(gotIp.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(gotIp.at(0).at(1).toInt(), expectedPort);
        QCOMPARE(s.node->ipAddr(), QStringLiteral("127.0.0.1"));
        QCOMPARE(s.stream->host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(int(s.stream->port()), expectedPort);
        // Only at the peer's own port does a server of this test answer, so for 80 and 554 the
        // session itself is not awaited.
        if (expectedPort == s.peer.port())
            QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 5000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(s.errors->size(), 1, 5000);
        QCOMPARE(s.errorTexts(), QStringList{error});
        QVERIFY(gotIp.isEmpty());
        QCOMPARE(s.node->ipAddr(), QStringLiteral("10.0.0.5"));
        // The name also stays in the stream, so that a later attempt can look it up again.
        QCOMPARE(s.stream->host(), QStringLiteral("mycam"));
    }
    // One lookup per start, whether it succeeds or not.
    QCOMPARE(ddns.requests.size(), 1);
    QCOMPARE(QString::fromLatin1(ddns.requests.at(0).target), QStringLiteral("http://mycam.ddns.test/"));
    // The proxy is static too; left in place, it would send later lookups to a server that no
    // longer exists.
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
}

void tst_RTSPStream::teardownDuringDdnsLookup()
{
    // The lookup's late answer (here a failure) reaches nobody once the stream is torn down.
    tcFakeHttpServer ddns;
    QVERIFY(ddns.listen());
    ddns.setHandler([](const tsHttpRequest &) { return tcFakeHttpServer::response(404); });
    tcDDNSResolver::clearCache();
    tcDDNSResolver::setServiceDomain("ddns.test");
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", ddns.port()));
    tsSession s;
    // The RTSP peer does not listen here, since the stream is stopped before it gets an address to
    // connect to.
    QVERIFY(s.start("N/A", "mycam", 0));
    // Follows directly on start(), with no event loop between them, so the lookup's answer cannot
    // have been handled yet.
    s.stream->slot_teardown();
    // Gives the 404 time to come back. An error seen after this would mean that the answer still
    // reached the stream.
    QTest::qWait(500);
    QVERIFY2(s.errors->isEmpty(), qPrintable(s.errorTexts().join(';')));
    QCOMPARE(s.stream->host(), QStringLiteral("mycam"));
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
}

// A device reached by its QR code is handled by a peer-to-peer client and not by a socket. The
// fake made by the factory shows when it is created and how it is stopped.
void tst_RTSPStream::qrCodeStream()
{
    QList<tcFakeP2P *> created;
    // The factory is static and holds a reference to the local list, so it has to be taken out
    // again before the function ends.
    tcP2PStreamClient::setFactory([&created](tcRTSPStream *, const tpNetNode &) {
        auto *p = new tcFakeP2P;
        created << p;
        return p;
    });
    auto node = tcFakeNetNode::make("tank", "DVR / NVR");
    node->setHostType(2);
    node->setQrCode("QR123");
    const int sockets = tcRTSPStream::socketCount();
    RtspStreamRecord rec;
    rec.host = "QR123";
    {
        tcRTSPStream stream(rec, node, 0, false);
        // The client is made by the stream's constructor, before startup.
        QCOMPARE(created.size(), 1);
        QCOMPARE(stream.p2pClient(), static_cast<tcP2PStreamClient *>(created.at(0)));
        stream.slot_startup();
        // There is no RTSP exchange to wait for: the state is keep-alive as soon as startup
        // returns, and the socket count has not moved.
        QCOMPARE(stream.state(), int(eRtspKeepAlive));
        QVERIFY(stream.isConnected());
        QCOMPARE(tcRTSPStream::socketCount(), sockets);
        stream.slot_teardown();
        QCOMPARE(stream.state(), int(eRtspTeardown));
        // Checked inside the block, while the stream still exists; the list holds plain pointers
        // that do not keep the client alive.
        QCOMPARE(created.at(0)->mlStops.size(), 1);
        QCOMPARE(created.at(0)->mlStops.at(0), qMakePair(true, true));
    }
    tcP2PStreamClient::setFactory({});
    // Objects given to deleteLater() are normally destroyed by the event loop. Sending these
    // events by hand carries that out before the test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file included below
// is required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_RTSPStream)
#include "tst_rtspstream.moc"
