// The playback session against recorders as they behave in the field: a paused wall's session is
// set up and held without a PLAY (also when the pause comes during its set-up), a held session is
// kept alive within the timeout its server announced and set up again when the server dropped it
// anyway, each clip gets a session of its own, a clip with under a second left is not asked, a late
// answer is waited for (and told), and a session that ends unasked (no answer, a refusal) is closed
// and handed back with what happened.
#include "fakenetnode.h"
#include "peerprocess.h"
#include "peerskip.h"
#include "rtppackets.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "scriptedrtsppeer.h"

#include <QSignalSpy>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const qint64 kBase = 1700000000000; // a fixed play position
const QString kWaitText = QStringLiteral("Waiting for the recorder to answer...");

// A recorder's playback address names the moment and length to play (in its path, as a tank
// recorder's does).
QString momentOf(qint64 alMs)
{
    return QStringLiteral("at=") + QDateTime::fromMSecsSinceEpoch(alMs, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

class tcRecorderNode : public tcFakeNetNode
{
public:
    QString streamUrl(int, int, const QString &, bool abPlayback, bool, const PlayTimes &aTimes) const override
    {
        if (!abPlayback)
            return mstrUrl;
        return mstrUrl + QStringLiteral("/%1&timelen=%2").arg(momentOf(aTimes.base)).arg(qMax<qint64>(aTimes.stop - aTimes.base, 0) / 1000);
    }
};

PlayTimes clip(qint64 alStartOffset, int anSpeed, int anSources, bool abPaused, qint64 alBase = kBase)
{
    PlayTimes t;
    t.base = alBase;
    t.start = kBase + alStartOffset;
    t.stop = t.start + 120000;
    t.speed = anSpeed;
    t.numChannels = anSources;
    t.paused = abPaused;
    return t;
}

RtspStreamRecord recordFor(quint16 anPort)
{
    RtspStreamRecord r;
    r.host = QStringLiteral("127.0.0.1");
    r.rtspPort = anPort;
    r.siteId = 2;
    r.channel = 5;
    r.streamId = QStringLiteral("1");
    return r;
}

// One playback stream on this thread and a recorder: GStreamer's peer, or a scripted one.
struct tsSessionFixture
{
    tcGstRtspPeer gst;
    tcScriptedRtspPeer scripted;
    QSharedPointer<tcRecorderNode> node{new tcRecorderNode};
    QScopedPointer<tcRTSPStream> stream;
    QStringList errors;
    // The stream's messages, the states answered ("answered <state>") and losses ("lost: <why>"),
    // in the order they came.
    QStringList told;
    QStringList losses;   // what a session that ended unasked said
    int disconnects = 0;  // the no-data rule and closed connections
    int goodbyes = 0;

    bool startGst(const QStringList &alArgs)
    {
        if (!gst.start(QStringList{"--any-path", "--no-share", "--log-methods", "--log-setup", "--refuse-scale-zero"} +
                       alArgs))
            return false;
        make(gst.url(QStringLiteral("/rec")), gst.port());
        return true;
    }
    bool startScripted()
    {
        if (!scripted.listen())
            return false;
        make(scripted.url(QStringLiteral("/rec")), scripted.port());
        return true;
    }
    void make(const QString &astrUrl, quint16 anPort)
    {
        node->mstrSeries = QStringLiteral("N/A");
        node->mstrType = QStringLiteral("DVR / NVR");
        node->mstrUrl = astrUrl;
        stream.reset(new tcRTSPStream(recordFor(anPort), node, 1, false));
        QObject::connect(stream.data(), &tcRTSPStream::sig_error, stream.data(),
                         [this](const QString &astrText, int) { errors << astrText; });
        QObject::connect(stream.data(), &tcRTSPStream::sig_message, stream.data(),
                         [this](const QString &astrText) { told << astrText; });
        QObject::connect(stream.data(), &tcRTSPStream::sig_rtspResponse, stream.data(),
                         [this](int aiState) { told << QStringLiteral("answered ") + rtspStateName(aiState); });
        QObject::connect(stream.data(), &tcRTSPStream::sig_playbackLost, stream.data(),
                         [this](int, int, const QString &astrWhy) {
                             losses << astrWhy;
                             told << QStringLiteral("lost: ") + astrWhy;
                         });
        QObject::connect(stream.data(), &tcRTSPStream::sig_disconnected, stream.data(), [this] { ++disconnects; });
        QObject::connect(stream.data(), &tcRTSPStream::sig_goodbye, stream.data(), [this] { ++goodbyes; });
    }
    bool idle() const { return stream->state() == eRtspKeepAlive && stream->pending() == 0; }
    // The GStreamer peer's lines beginning with the prefix.
    QStringList lines(const QString &astrPrefix)
    {
        QStringList out;
        for (const QByteArray &line : gst.output().split('\n'))
            if (line.startsWith(astrPrefix.toLatin1()))
                out << QString::fromLatin1(line.trimmed());
        return out;
    }
    QString log() { return QString::fromLatin1(gst.output()); }
    // Sessions set up (the peer's media is video only: one SETUP each).
    int sessions() { return lines(QStringLiteral("METHOD SETUP")).size(); }
    // The scripted peer's requests as "<connection> <method> <Session>".
    QStringList requests() const
    {
        QStringList out;
        for (const tsRtspRequest &r : scripted.requests)
            out << QStringLiteral("%1 %2 %3").arg(r.connection).arg(r.method, r.headers.value(QStringLiteral("session")));
        return out;
    }
    // What was told from the first "Waiting for the recorder to answer..." on (empty when never).
    QStringList toldFromWait() const
    {
        return told.contains(kWaitText) ? told.mid(told.indexOf(kWaitText)) : QStringList();
    }
    // Video keeps coming: more packets than now.
    bool videoFlows(int aiTimeoutMs = 60000)
    {
        const quint64 n = stream->interleavedFrames(0);
        return QTest::qWaitFor([&] { return stream->interleavedFrames(0) > n + 10; }, aiTimeoutMs);
    }
};

} // namespace

#define NEED_GST_PEER()                                                                                              \
    do {                                                                                                             \
        if (!tcGstRtspPeer::available())                                                                             \
            CQ_SKIP_PEER(tcGstRtspPeer::missing());                                                                  \
    } while (0)

class tst_PlaybackSession : public QObject
{
    Q_OBJECT
private slots:
    void pausedSetupHolds_data();
    void pausedSetupHolds();
    void heldSessionKeptAlive_data();
    void heldSessionKeptAlive();
    void droppedSessionSetUpAgain_data();
    void droppedSessionSetUpAgain();
    void keepAliveRefusedGoesByOptions();
    void droppedTwiceIsLost();
    void closedWhilePlayingIsLost();
    void pauseDuringSetUpHolds_data();
    void pauseDuringSetUpHolds();
    void refusalIsLost_data();
    void refusalIsLost();
    void spentClipNotAsked_data();
    void spentClipNotAsked();
    void spentAfterDropNotAsked();
    void spentWhenDroppedPlayingNotAsked();
    void newClipOwnSession_data();
    void newClipOwnSession();
    void turnOnOwnSession();
    void lateAnswerTaken_data();
    void lateAnswerTaken();
    void unansweredRequestLost_data();
    void unansweredRequestLost();
    void connectionNeverTakenLost();
    void waitingToldAcrossThreads();
};

void tst_PlaybackSession::pausedSetupHolds_data()
{
    QTest::addColumn<int>("speed");         // the wall's speed (0: handed as a speed of 0)
    QTest::addColumn<qint64>("startOffset"); // of the clip from the wall's moment: past 500 ms it waits
    QTest::addColumn<QString>("resumeBy");  // "speed": the speed buttons; "play": the tile's play
    QTest::addColumn<QString>("scale");     // what the resumed session asks to turn to, when not forward

    QTest::newRow("paused, resumed") << 1 << qint64(0) << "speed" << "";
    // (Backwards from inside the clip: its part before the moment is what plays.)
    QTest::newRow("paused backwards, resumed backwards") << -1 << qint64(-60000) << "speed" << "-1.0";
    QTest::newRow("paused, resumed by play") << 1 << qint64(0) << "play" << "";
    QTest::newRow("handed speed 0") << 0 << qint64(0) << "speed" << "";
    QTest::newRow("handed speed 0, resumed by play") << 0 << qint64(0) << "play" << "";
    // The only source's clip is due at the next tick: paused, it stays due until resumed.
    QTest::newRow("clip due while paused") << 1 << qint64(5000) << "speed" << "";
    QTest::newRow("clip due while paused, resumed by play") << 1 << qint64(5000) << "play" << "";
}

void tst_PlaybackSession::pausedSetupHolds()
{
    NEED_GST_PEER();
    QFETCH(int, speed);
    QFETCH(qint64, startOffset);
    QFETCH(QString, resumeBy);
    QFETCH(QString, scale);
    tsSessionFixture f;
    QVERIFY2(f.startGst({}), f.gst.output().constData());
    const bool waits = startOffset > 500;
    if (waits)
        f.stream->slot_startup(); // the worker opens the session before the clip is handed
    f.stream->slot_playback(clip(startOffset, speed, 1, speed != 0));
    QTRY_VERIFY2_WITH_TIMEOUT(f.idle() && f.lines("METHOD SETUP").size() == 1, qPrintable(f.log()), 60000);
    for (int i = 0; i < 6; ++i) {
        f.stream->slot_playTimer(1000);
        QTest::qWait(300);
    }
    QVERIFY2(f.lines("METHOD PLAY").isEmpty(), qPrintable(f.log()));
    QVERIFY(f.stream->mbPaused);
    QCOMPARE(f.stream->mbWaiting, waits);

    if (resumeBy == QLatin1String("play"))
        f.stream->slot_play(0);
    else
        f.stream->setPlaybackSpeed(speed != 0 ? speed : 1);
    if (waits) {
        QTest::qWait(1500); // resumed, the clip still waits for its start
        QVERIFY2(f.lines("METHOD PLAY").isEmpty(), qPrintable(f.log()));
    }
    f.stream->slot_playTimer(40);
    QTRY_VERIFY2_WITH_TIMEOUT(!f.lines("METHOD PLAY").isEmpty(), qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    QVERIFY(!f.stream->mbPaused);
    QCOMPARE(f.stream->mnSpeed, speed != 0 ? speed : 1);
    if (!scale.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(!f.lines(QStringLiteral("SCALE ") + scale).isEmpty(), qPrintable(f.log()), 60000);
    QVERIFY2(f.lines("REFUSED SCALE").isEmpty(), qPrintable(f.log()));
    QCOMPARE(f.sessions(), 1);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

void tst_PlaybackSession::heldSessionKeptAlive_data()
{
    QTest::addColumn<qint64>("startOffset");
    QTest::newRow("paused") << qint64(0);
    QTest::newRow("set up, waiting for its clip") << qint64(60000);
}

// Held three times the server's timeout: kept alive by requests, never dropped, then played on the
// same session.
void tst_PlaybackSession::heldSessionKeptAlive()
{
    NEED_GST_PEER();
    QFETCH(qint64, startOffset);
    const bool waits = startOffset > 500;
    tsSessionFixture f;
    QVERIFY2(f.startGst({"--session-timeout", "10"}), f.gst.output().constData());
    f.stream->slot_startup();
    f.stream->slot_playback(clip(startOffset, 1, 2, !waits));
    QTRY_VERIFY2_WITH_TIMEOUT(f.idle() && f.lines("METHOD SETUP").size() == 1, qPrintable(f.log()), 60000);
    QCOMPARE(f.stream->sessionTimeoutS(), 10);
    QTest::qWait(32000);
    QVERIFY2(f.lines("METHOD GET_PARAMETER").size() >= 3 && f.lines("DROP").isEmpty() &&
                 f.lines("METHOD PLAY").isEmpty(),
             qPrintable(f.log()));

    if (waits)
        f.stream->slot_playTimer(int(startOffset)); // the clip's start
    else
        f.stream->setPlaybackSpeed(1);
    QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PLAY").size() == 1, qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    QCOMPARE(f.sessions(), 1);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

void tst_PlaybackSession::droppedSessionSetUpAgain_data()
{
    QTest::addColumn<QString>("held"); // "paused", "played then paused", "waiting"
    QTest::addColumn<bool>("closes");  // the server closes the dropped session's connection too

    QTest::newRow("paused") << "paused" << false;
    QTest::newRow("paused, connection closed") << "paused" << true;
    QTest::newRow("played then paused") << "played then paused" << false;
    QTest::newRow("waiting for its clip") << "waiting" << false;
    QTest::newRow("waiting for its clip, connection closed") << "waiting" << true;
}

// The client cannot keep the session alive (its thread is held up past the timeout): the server drops
// it; the stream goes on as asked on a session set up again, without an error.
void tst_PlaybackSession::droppedSessionSetUpAgain()
{
    NEED_GST_PEER();
    QFETCH(QString, held);
    QFETCH(bool, closes);
    tsSessionFixture f;
    QStringList args{"--session-timeout", "3"};
    if (closes)
        args << "--drop-closes";
    QVERIFY2(f.startGst(args), f.gst.output().constData());
    const bool waits = held == QLatin1String("waiting");
    f.stream->slot_startup();
    f.stream->slot_playback(clip(waits ? 5000 : 0, 1, 1, held == QLatin1String("paused")));
    if (held == QLatin1String("played then paused")) {
        QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PLAY").size() == 1, qPrintable(f.log()), 60000);
        QVERIFY2(f.videoFlows(), qPrintable(f.log()));
        QTest::qWait(1500); // a moment on into the clip
        f.stream->pause();
        QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PAUSE").size() == 1 && f.idle(), qPrintable(f.log()), 60000);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(f.idle() && f.lines("METHOD SETUP").size() == 1, qPrintable(f.log()), 60000);
    QTest::qSleep(8000);
    QTRY_VERIFY2_WITH_TIMEOUT(!f.lines("DROP").isEmpty(), qPrintable(f.log()), 60000);
    QTest::qWait(2000); // the stream learns of it (its keep-alive refused, or its connection closed)

    const int plays = f.lines("METHOD PLAY").size();
    if (waits)
        f.stream->slot_playTimer(40);
    else
        f.stream->setPlaybackSpeed(1);
    QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PLAY").size() == plays + 1 && f.sessions() == 2,
                              qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    const QStringList describes = f.lines("METHOD DESCRIBE");
    QCOMPARE(describes.size(), 2);
    // Set up again at the stream's moment: the clip's start, or where it was paused.
    QCOMPARE(describes.at(1) == describes.at(0), held != QLatin1String("played then paused"));
}

// A server without GET_PARAMETER keeps the held session by OPTIONS on it.
void tst_PlaybackSession::keepAliveRefusedGoesByOptions()
{
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.scripted.mstrSession = QStringLiteral("77;timeout=2");
    f.scripted.setHandler([&f](const tsRtspRequest &r) {
        if (r.method == QLatin1String("GET_PARAMETER"))
            return tcScriptedRtspPeer::reply(405, r.cseq(), {}, {}, QStringLiteral("Method Not Allowed"));
        return f.scripted.defaultReply(r);
    });
    f.stream->slot_playback(clip(0, 1, 2, true));
    QTRY_VERIFY2_WITH_TIMEOUT(f.requests().filter(QStringLiteral("1 OPTIONS 77")).size() >= 2,
                              qPrintable(f.requests().join('\n')), 60000);
    QVERIFY2(f.requests().contains(QStringLiteral("1 GET_PARAMETER 77")), qPrintable(f.requests().join('\n')));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QCOMPARE(f.scripted.connectionCount(), 1);
    QVERIFY(!f.scripted.methods().contains(QStringLiteral("PLAY")));
}

// The recorder drops the session again right after it was set up afresh: the stream lets go of it and
// says so; it sets nothing up again by itself.
void tst_PlaybackSession::droppedTwiceIsLost()
{
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.scripted.setHandler([&f](const tsRtspRequest &r) {
        if (r.method == QLatin1String("PLAY"))
            return tcScriptedRtspPeer::reply(454, r.cseq(), {}, {}, QStringLiteral("Session Not Found"));
        return f.scripted.defaultReply(r);
    });
    f.stream->slot_playback(clip(0, 1, 2, false));
    QTRY_VERIFY2_WITH_TIMEOUT(!f.losses.isEmpty(), qPrintable(f.requests().join('\n')), 60000);
    QCOMPARE(f.losses, QStringList{QStringLiteral("The recorder refused: 454 Session Not Found")});
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QCOMPARE(f.requests().filter(QStringLiteral(" PLAY ")),
             (QStringList{QStringLiteral("1 PLAY 47112344"), QStringLiteral("2 PLAY 47112344")}));
    QTest::qWait(1500);
    QCOMPARE(f.scripted.connectionCount(), 2);
    QVERIFY(!f.scripted.hasClient());
    QVERIFY(f.stream->isLost());
    // Lost, it ignores the tile's play: only a clip handed again opens a session.
    f.stream->slot_play(0);
    QTest::qWait(500);
    QCOMPARE(f.scripted.connectionCount(), 2);
}

// The recorder closes the connection of a session that plays: the stream lets go of it and says so.
void tst_PlaybackSession::closedWhilePlayingIsLost()
{
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.stream->slot_playback(clip(0, 1, 2, false));
    QTRY_VERIFY2_WITH_TIMEOUT(f.scripted.methods().contains(QStringLiteral("PLAY")) && f.scripted.hasClient(),
                              qPrintable(f.requests().join('\n')), 60000);
    f.scripted.closeClient();
    QTRY_VERIFY2_WITH_TIMEOUT(!f.losses.isEmpty(), qPrintable(f.requests().join('\n')), 60000);
    QCOMPARE(f.losses, QStringList{QStringLiteral("Connection closed by the recorder")});
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QVERIFY(f.stream->isLost());
    QTest::qWait(500);
    QCOMPARE(f.scripted.connectionCount(), 1);
}

void tst_PlaybackSession::pauseDuringSetUpHolds_data()
{
    QTest::addColumn<QString>("step"); // its reply comes after the pause
    QTest::newRow("OPTIONS") << "OPTIONS";
    QTest::newRow("DESCRIBE") << "DESCRIBE";
    QTest::newRow("SETUP") << "SETUP";
    QTest::newRow("PLAY") << "PLAY";
}

// Paused while its set-up is under way (a chain's next clip): held like any paused session, kept alive
// past the no-data time, and played on the same session when resumed.
void tst_PlaybackSession::pauseDuringSetUpHolds()
{
    QFETCH(QString, step);
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.scripted.mstrSession = QStringLiteral("47112344;timeout=4");
    tsRtspRequest held;
    f.scripted.setHandler([&](const tsRtspRequest &r) {
        if (r.method == step && held.method.isEmpty()) {
            held = r;
            return QByteArray();
        }
        return f.scripted.defaultReply(r);
    });
    f.stream->slot_playback(clip(0, 1, 2, false));
    QTRY_VERIFY_WITH_TIMEOUT(!held.method.isEmpty(), 60000);
    f.stream->slot_pause();
    f.scripted.send(f.scripted.defaultReply(held));
    QTRY_VERIFY2_WITH_TIMEOUT(f.idle(), qPrintable(f.requests().join('\n')), 60000);
    // Past the no-data time: kept alive, nothing lost, nothing played.
    QTest::qWait(12000);
    QVERIFY2(f.losses.isEmpty() && f.disconnects == 0, qPrintable(f.losses.join('\n')));
    QVERIFY2(f.requests().filter(QStringLiteral("GET_PARAMETER")).size() >= 3, qPrintable(f.requests().join('\n')));
    QCOMPARE(f.scripted.methods().count(QStringLiteral("PLAY")), step == QLatin1String("PLAY") ? 1 : 0);
    QCOMPARE(f.scripted.methods().contains(QStringLiteral("PAUSE")), step == QLatin1String("PLAY"));
    const int plays = f.scripted.methods().count(QStringLiteral("PLAY"));
    f.stream->setPlaybackSpeed(1);
    QTRY_VERIFY2_WITH_TIMEOUT(f.scripted.methods().count(QStringLiteral("PLAY")) == plays + 1 && f.idle(),
                              qPrintable(f.requests().join('\n')), 60000);
    QCOMPARE(f.scripted.connectionCount(), 1);
    QVERIFY(!f.stream->mbPaused);
    QVERIFY2(f.errors.isEmpty() && f.losses.isEmpty(), qPrintable((f.errors + f.losses).join('\n')));
}

void tst_PlaybackSession::refusalIsLost_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("answer"); // %1: the request's CSeq
    QTest::addColumn<QString>("why");
    QTest::newRow("SETUP refused") << "SETUP" << QByteArray("RTSP/1.0 503 Service Unavailable\r\nCSeq: %1\r\n\r\n")
                                   << "The recorder refused: 503 Service Unavailable";
    const QByteArray noVideo = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n"
                               "a=control:trackID=2\r\n";
    QTest::newRow("no video described")
        << "DESCRIBE"
        << QByteArray("RTSP/1.0 200 OK\r\nCSeq: %1\r\nContent-Type: application/sdp\r\nContent-Length: " +
                      QByteArray::number(noVideo.size()) + "\r\n\r\n" + noVideo)
        << "The recorder's video cannot be played: Video control missing.";
    QTest::newRow("SETUP without interleaved channels")
        << "SETUP" << QByteArray("RTSP/1.0 200 OK\r\nCSeq: %1\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n"
                                 "Session: 9\r\n\r\n")
        << "SETUP reply without interleaved channels - disconnecting...";
    QTest::newRow("unreadable reply") << "DESCRIBE"
                                      << QByteArray("RTSP/1.0 200 OK\r\nCSeq: %1\r\nX-Note: " +
                                                    QByteArray(tcRTSPStream::kMaxLineBytes + 1, 'a') + "\r\n\r\n")
                                      << "Unreadable reply from the recorder";
    // Refused again with the credentials tried.
    QTest::newRow("credentials refused")
        << "DESCRIBE"
        << QByteArray("RTSP/1.0 401 Unauthorized\r\nCSeq: %1\r\nWWW-Authenticate: Basic realm=\"rec\"\r\n\r\n")
        << "The recorder refused: 401 Incorrect username or password";
}

// A refusal (a recorder restarting, a reply the session cannot go on with) ends the session with what
// happened; handed its clip again the stream sets up anew and plays once the recorder takes it.
void tst_PlaybackSession::refusalIsLost()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, answer);
    QFETCH(QString, why);
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    bool refuse = true;
    f.scripted.setHandler([&](const tsRtspRequest &r) {
        if (r.method == method && refuse)
            return QString::fromLatin1(answer).arg(r.cseq()).toLatin1();
        return f.scripted.defaultReply(r);
    });
    const PlayTimes times = clip(0, 1, 2, false);
    f.stream->slot_playback(times);
    QTRY_COMPARE_WITH_TIMEOUT(f.losses, QStringList{why}, 60000);
    QVERIFY2(f.errors.isEmpty() && f.disconnects == 0, qPrintable(f.errors.join('\n')));
    QCOMPARE(f.stream->state(), int(eRtspTeardown));
    refuse = false;
    f.stream->slot_playback(times);
    QTRY_VERIFY2_WITH_TIMEOUT(f.requests().filter(QRegularExpression(QStringLiteral("^2 PLAY "))).size() == 1 &&
                                  f.idle(),
                              qPrintable(f.requests().join('\n')), 60000);
    QVERIFY(!f.stream->isLost());
    QCOMPARE(f.losses.size(), 1);
}

void tst_PlaybackSession::spentClipNotAsked_data()
{
    QTest::addColumn<PlayTimes>("times");
    PlayTimes t = clip(-60000, 1, 2, false);
    t.stop = kBase + 999; // under a second after the moment
    QTest::newRow("forwards, 999 ms left") << t;
    t.stop = kBase - 2000; // the stream's clock ran past its end
    QTest::newRow("forwards, past its end") << t;
    t.stop = kBase;
    QTest::newRow("forwards, ends at the moment") << t;
    PlayTimes r = clip(-999, -1, 2, false); // played backwards, 999 ms before the moment
    QTest::newRow("backwards, 999 ms left") << r;
    PlayTimes w = clip(5000, 1, 2, false);
    w.stop = w.start + 500; // a clip ahead, half a second long
    QTest::newRow("waited for, half a second long") << w;
}

// Under a second of a clip left from where the stream would start it: no request names it (no empty
// span), and the clip ends at once as if the recorder had ended it, so the wall goes on to the next.
void tst_PlaybackSession::spentClipNotAsked()
{
    QFETCH(PlayTimes, times);
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.stream->slot_playback(times);
    QTRY_COMPARE_WITH_TIMEOUT(f.goodbyes, 1, 20000);
    f.stream->slot_playTimer(40);
    QTest::qWait(500);
    QCOMPARE(f.scripted.connectionCount(), 0);
    QVERIFY(!f.stream->waitsForClip());
    QVERIFY2(f.errors.isEmpty() && f.losses.isEmpty(), qPrintable((f.errors + f.losses).join('\n')));
    // A clip with a second left is asked.
    PlayTimes whole = clip(0, 1, 2, false);
    whole.stop = kBase + 1000;
    f.stream->slot_playback(whole);
    QTRY_VERIFY2_WITH_TIMEOUT(f.scripted.methods().contains(QStringLiteral("PLAY")), qPrintable(f.requests().join('\n')),
                              20000);
    QVERIFY(f.scripted.requests.first().url.endsWith(QStringLiteral("&timelen=1")));
    QCOMPARE(f.goodbyes, 1);
}

// A paused session the recorder dropped once its stream's clock had run to under a second before the
// clip's end: Play sets nothing up for the rest (no empty span), the clip ends.
void tst_PlaybackSession::spentAfterDropNotAsked()
{
    NEED_GST_PEER();
    tsSessionFixture f;
    QVERIFY2(f.startGst({"--session-timeout", "3"}), f.gst.output().constData());
    PlayTimes t = clip(0, 1, 1, false);
    t.stop = kBase + 1500;
    f.stream->slot_playback(t);
    QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PLAY").size() == 1, qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    // The picture's clock runs on past the clip's end (the peer serves more than asked).
    QTRY_VERIFY_WITH_TIMEOUT(f.stream->playbackElapsedMs() > 1000, 20000);
    f.stream->pause();
    QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PAUSE").size() == 1 && f.idle(), qPrintable(f.log()), 60000);
    QTest::qSleep(8000); // no keep-alive: the server drops it
    QTRY_VERIFY2_WITH_TIMEOUT(!f.lines("DROP").isEmpty(), qPrintable(f.log()), 60000);
    QTest::qWait(2000);
    f.stream->setPlaybackSpeed(1);
    QTRY_COMPARE_WITH_TIMEOUT(f.goodbyes, 1, 20000);
    QTest::qWait(1000);
    QCOMPARE(f.sessions(), 1);
    QVERIFY2(f.lines("METHOD OPTIONS").size() == 1, qPrintable(f.log()));
    QVERIFY2(f.errors.isEmpty() && f.losses.isEmpty(), qPrintable((f.errors + f.losses).join('\n')));
}

// A playing session the recorder dropped (its speed change answered 454) once its stream's clock had run
// to under a second before the clip's end: nothing is set up for the rest (no empty span), the clip ends.
void tst_PlaybackSession::spentWhenDroppedPlayingNotAsked()
{
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.scripted.setHandler([&f](const tsRtspRequest &r) {
        if (r.method == QLatin1String("PLAY") && r.headers.contains(QStringLiteral("scale")))
            return tcScriptedRtspPeer::reply(454, r.cseq(), {}, {}, QStringLiteral("Session Not Found"));
        return f.scripted.defaultReply(r);
    });
    PlayTimes t = clip(0, 1, 2, false);
    t.stop = kBase + 1500;
    f.stream->slot_playback(t);
    QTRY_VERIFY2_WITH_TIMEOUT(f.scripted.methods().contains(QStringLiteral("PLAY")) && f.idle(),
                              qPrintable(f.requests().join('\n')), 20000);
    // 1.2 s of pictures (90 kHz, 40 ms apart).
    f.stream->media().mfFirstFrame();
    quint16 seq = quint16(f.scripted.mnRtpSeq);
    for (quint32 i = 0; i <= 30; ++i)
        f.scripted.sendInterleaved(0, tnRtpTest::rtp(tnRtpTest::hex("4101"), true, 96, seq++, i * 3600));
    QTRY_COMPARE_WITH_TIMEOUT(f.stream->playbackElapsedMs(), qint64(1200), 20000);
    f.stream->setPlaybackSpeed(2);
    f.scripted.sendInterleaved(0, tnRtpTest::rtp(tnRtpTest::hex("4101"), true, 96, seq++, 31 * 3600));
    QTRY_COMPARE_WITH_TIMEOUT(f.goodbyes, 1, 20000);
    QTest::qWait(500);
    QCOMPARE(f.scripted.methods().count(QStringLiteral("PLAY")), 2); // the second the speed's
    QCOMPARE(f.scripted.connectionCount(), 1);
    QVERIFY2(f.errors.isEmpty() && f.losses.isEmpty(), qPrintable((f.errors + f.losses).join('\n')));
}

void tst_PlaybackSession::newClipOwnSession_data()
{
    QTest::addColumn<PlayTimes>("next");
    QTest::addColumn<qint64>("nextAt"); // the moment the next clip's address names

    QTest::newRow("a later clip") << clip(20000, 1, 1, false, kBase + 20000) << kBase + 20000;
    // Turned back at a file's end: the clip before, played backwards from its end.
    PlayTimes before = clip(-60000, -1, 1, false);
    before.stop = kBase - 1000;
    QTest::newRow("the clip before, backwards") << before << kBase - 1000;
}

// A playing stream handed another clip plays it on a session of its own (GStreamer answers 404 to a
// PLAY naming another address than its session's).
void tst_PlaybackSession::newClipOwnSession()
{
    NEED_GST_PEER();
    QFETCH(PlayTimes, next);
    QFETCH(qint64, nextAt);
    tsSessionFixture f;
    QVERIFY2(f.startGst({}), f.gst.output().constData());
    f.stream->slot_playback(clip(0, 1, 1, false));
    QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PLAY").size() == 1, qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));

    f.stream->slot_playback(next);
    f.stream->slot_playTimer(40);
    const QString address = momentOf(nextAt);
    QTRY_VERIFY2_WITH_TIMEOUT(!f.lines("METHOD PLAY").filter(address).isEmpty() && f.sessions() == 2,
                              qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    QVERIFY(f.stream->sessionUrl().contains(address));
    if (next.speed < 0)
        QTRY_VERIFY2_WITH_TIMEOUT(!f.lines("SCALE -1.0").filter(address).isEmpty(), qPrintable(f.log()), 60000);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

// A playing stream is turned by Scale on its own session, not a new one.
void tst_PlaybackSession::turnOnOwnSession()
{
    NEED_GST_PEER();
    tsSessionFixture f;
    QVERIFY2(f.startGst({}), f.gst.output().constData());
    f.stream->slot_playback(clip(0, 1, 1, false));
    QTRY_VERIFY2_WITH_TIMEOUT(f.lines("METHOD PLAY").size() == 1, qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    f.stream->setPlaybackSpeed(-1);
    QTRY_VERIFY2_WITH_TIMEOUT(!f.lines("SCALE -1.0").filter(momentOf(kBase)).isEmpty(), qPrintable(f.log()), 60000);
    QVERIFY2(f.videoFlows(), qPrintable(f.log()));
    QCOMPARE(f.sessions(), 1);
    QCOMPARE(f.lines("METHOD DESCRIBE").size(), 1);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

void tst_PlaybackSession::lateAnswerTaken_data()
{
    QTest::addColumn<QString>("method"); // its first request is answered 12 s late
    QTest::addColumn<QString>("state");  // the stream's state that request asks in
    QTest::newRow("OPTIONS") << "OPTIONS" << "eRtspOptions";
    QTest::newRow("DESCRIBE") << "DESCRIBE" << "eRtspDescribe";
    QTest::newRow("SETUP") << "SETUP" << "eRtspSetupVideo";
    QTest::newRow("PLAY") << "PLAY" << "eRtspPlay";
}

// A busy recorder (seeking its file) answers a request of the set-up 12 s late: the stream waits for
// it, tells that it waits from 10 s on and clears that as the answer comes, and plays; nothing is
// lost, nothing set up again, and the no-data rule does not act meanwhile.
void tst_PlaybackSession::lateAnswerTaken()
{
    QFETCH(QString, method);
    QFETCH(QString, state);
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    tsRtspRequest held;
    QElapsedTimer asked;
    f.scripted.setHandler([&](const tsRtspRequest &r) {
        if (r.method == method && held.method.isEmpty()) {
            held = r;
            asked.start();
            return QByteArray();
        }
        return f.scripted.defaultReply(r);
    });
    f.stream->slot_playback(clip(0, 1, 2, false));
    QTRY_VERIFY_WITH_TIMEOUT(!held.method.isEmpty(), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(f.told.contains(kWaitText), qPrintable(f.told.join('\n')), 60000);
    // The answer comes 12 s after the request (the stream waits up to 20 s).
    QTest::qWait(int(qMax<qint64>(0, 12000 - asked.elapsed())));
    f.scripted.send(f.scripted.defaultReply(held));
    QTRY_VERIFY2_WITH_TIMEOUT(f.scripted.methods().contains(QStringLiteral("PLAY")) && f.idle(),
                              qPrintable(f.told.join('\n')), 60000);
    QCOMPARE(f.toldFromWait().mid(0, 3), (QStringList{kWaitText, QString(), QStringLiteral("answered ") + state}));
    QCOMPARE(f.told.count(kWaitText), 1);
    QVERIFY2(f.losses.isEmpty() && f.errors.isEmpty() && f.disconnects == 0,
             qPrintable((f.losses + f.errors).join('\n')));
    QCOMPARE(f.scripted.connectionCount(), 1);
}

void tst_PlaybackSession::unansweredRequestLost_data()
{
    QTest::addColumn<QString>("method"); // its first request is never answered
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("playFirst"); // Play while it waits to be handed its clip again
    QTest::newRow("OPTIONS") << "OPTIONS" << false << false;
    QTest::newRow("DESCRIBE") << "DESCRIBE" << false << false;
    QTest::newRow("SETUP") << "SETUP" << false << false;
    QTest::newRow("PLAY") << "PLAY" << false << false;
    QTest::newRow("keep-alive of a paused session") << "GET_PARAMETER" << true << false;
    QTest::newRow("keep-alive of a paused session, Play before its turn") << "GET_PARAMETER" << true << true;
}

// A request never answered is told as waited for, then ends the session with "No answer from the
// recorder" (the told wait cleared first), before the no-data rule acts; handed its clip again the
// stream sets up anew and plays. Play while it waits for that sets nothing up: it plays from the
// moment it is handed.
void tst_PlaybackSession::unansweredRequestLost()
{
    QFETCH(QString, method);
    QFETCH(bool, paused);
    QFETCH(bool, playFirst);
    tsSessionFixture f;
    QVERIFY(f.startScripted());
    f.scripted.mstrSession = QStringLiteral("47112344;timeout=4");
    bool held = false;
    f.scripted.setHandler([&](const tsRtspRequest &r) {
        if (r.method == method && !held) {
            held = true;
            return QByteArray();
        }
        return f.scripted.defaultReply(r);
    });
    const PlayTimes times = clip(0, 1, 2, paused);
    f.stream->slot_playback(times);
    QTRY_VERIFY_WITH_TIMEOUT(held, 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(!f.losses.isEmpty(), qPrintable(f.requests().join('\n')), 90000);
    QCOMPARE(f.losses, QStringList{QStringLiteral("No answer from the recorder")});
    QCOMPARE(f.toldFromWait(),
             (QStringList{kWaitText, QString(), QStringLiteral("lost: No answer from the recorder")}));
    QCOMPARE(f.disconnects, 0);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QTest::qWait(1500); // nothing set up by itself
    QCOMPARE(f.scripted.connectionCount(), 1);
    PlayTimes again = times;
    if (playFirst) {
        f.stream->setPlaybackSpeed(1);
        QVERIFY(f.stream->isLost());
        QTest::qWait(1500); // its turn to come
        QCOMPARE(f.scripted.connectionCount(), 1);
        again = clip(0, 1, 2, false, kBase + 20000); // the wall's moment, playing
    }
    f.stream->slot_playback(again);
    if (again.paused) {
        QTRY_VERIFY2_WITH_TIMEOUT(f.scripted.connectionCount() == 2 && f.idle(), qPrintable(f.requests().join('\n')),
                                  60000);
        f.stream->setPlaybackSpeed(1);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(f.requests().filter(QRegularExpression(QStringLiteral("^2 PLAY "))).size() == 1 &&
                                  f.idle(),
                              qPrintable(f.requests().join('\n')), 60000);
    QCOMPARE(f.scripted.connectionCount(), 2);
    for (const tsRtspRequest &r : qAsConst(f.scripted.requests))
        if (r.connection == 2 && r.method == QLatin1String("DESCRIBE"))
            QVERIFY2(r.url.contains(momentOf(again.base)), qPrintable(r.url));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

// A recorder whose accept queue is full: a connection to it never comes up (its SYN goes unanswered).
// Long after the stream's last data the connection attempt is told as waited for, then as no answer,
// not as no video.
void tst_PlaybackSession::connectionNeverTakenLost()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto closeAll = qScopeGuard([&] {
        ::close(filler);
        ::close(listener);
    });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
    QVERIFY(::connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0); // fills the queue
    tsSessionFixture f;
    f.make(QStringLiteral("rtsp://127.0.0.1:%1/rec").arg(ntohs(addr.sin_port)), ntohs(addr.sin_port));
    QTest::qWait(11000); // the stream's last data lies long ago
    f.stream->slot_playback(clip(0, 1, 2, false));
    QTRY_VERIFY_WITH_TIMEOUT(!f.losses.isEmpty(), 60000);
    QCOMPARE(f.told, (QStringList{kWaitText, QString(), QStringLiteral("lost: No answer from the recorder")}));
    QCOMPARE(f.disconnects, 0);
}

// The controller asks the worker on its own thread whether the stream waits for its clip.
void tst_PlaybackSession::waitingToldAcrossThreads()
{
    tcScriptedRtspPeer peer;
    QVERIFY(peer.listen());
    QSharedPointer<tcRecorderNode> node(new tcRecorderNode);
    node->mstrSeries = QStringLiteral("N/A");
    node->mstrType = QStringLiteral("DVR / NVR");
    node->mstrUrl = peer.url(QStringLiteral("/rec"));
    const tpRTSPStreamer worker = RTSPStreamer::create(recordFor(peer.port()), node, 1, false);
    worker->startup();
    worker->setPlayback(clip(60000, 1, 2, false));
    QTRY_VERIFY_WITH_TIMEOUT(worker->waitsForClip(), 20000);
    worker->setPlayback(clip(0, 1, 2, false));
    QTRY_VERIFY_WITH_TIMEOUT(!worker->waitsForClip(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.methods().contains(QStringLiteral("PLAY")), 20000);
    worker->teardown();
}

QTEST_MAIN(tst_PlaybackSession)
#include "tst_playbacksession.moc"
