// Live and recorded video of a QR-code tank recorder through the device library:
// the stand-in's encoded frames decoded by a real stream object, the play and
// control calls the client makes, damaged frame records, and stop/switch cycles.
#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "hxseriesqrclient.h"
#include "mediareceiver.h"
#include "rtspstream.h"
#include "sdkstandinrig.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QtTest>
#include <atomic>
#include <cstring>
#include <thread>

using namespace tnSdkStandIn;

namespace {
const QString kQr = QStringLiteral("QR-V1DE0C0DE");
// Ten o'clock local time, the start of each channel's recording. The tests give their ranges and
// expected frame times as offsets from it.
const qint64 kRecStart = QDateTime(QDate(2021, 5, 3), QTime(10, 0), Qt::LocalTime).toMSecsSinceEpoch();

// Two channels with the same ten-minute recording. The streams differ in size, 320x240 for main
// and 176x144 for sub, so the decoded width tells which one is playing; playbackAndSwitch() relies
// on this.
tsRecorder standInRecorder()
{
    tsRecorder r;
    r.qrId = kQr;
    r.password = QStringLiteral("pw");
    r.channels.resize(2);
    for (tsChannel &ch : r.channels) {
        ch.main.res = QStringLiteral("320x240");
        ch.sub.res = QStringLiteral("176x144");
        ch.sub.audio = QStringLiteral("OFF");
        tsRecording rec;
        rec.startMs = kRecStart;
        rec.endMs = kRecStart + 600000;
        ch.recordings = {rec};
    }
    return r;
}

QStringList calls(const QString &astrFunction = QString())
{
    QStringList out;
    for (const tsPlayCall &c : playCalls()) {
        if (!astrFunction.isEmpty() && c.function != astrFunction)
            continue;
        if (c.function == QLatin1String("NET_SDK_PlayBackControl"))
            out << QStringLiteral("control %1 %2").arg(c.command).arg(c.value);
        else if (c.function.contains(QLatin1String("Stop")))
            out << QStringLiteral("stop");
        else
            out << QStringLiteral("%1 ch%2 main%3").arg(c.function.mid(8)).arg(c.channel).arg(c.mainStream);
    }
    return out;
}

// Camera information as the stream reports it once a second.
tsCameraInfo cameraInfo(tcRTSPStream &arStream)
{
    tsCameraInfo info;
    // The lambda writes to a local by reference, so the connection is cut again before the
    // function returns; a later report would otherwise write to a variable that is gone. If no
    // report comes during updateCameraInfo(), the caller gets a default tsCameraInfo.
    const auto c = QObject::connect(&arStream.media(), &tcMediaReceiver::sig_reportCameraInfo,
                                    [&](tsCameraInfo i) { info = i; });
    arStream.media().updateCameraInfo(true, false);
    QObject::disconnect(c);
    return info;
}

// Builds the header of a frame record; the data travels separately. That lets damagedRecords()
// announce a length that does not match the bytes it passes. Times are in microseconds here, while
// lastFrameMs() answers in milliseconds.
QByteArray frameRecord(uint32_t anKind, uint32_t anLength, quint64 auUs = 0, int anWidth = 0, int anHeight = 0)
{
    tsSdkFrameInfo f;
    // Clears the fields not set below as well, keyFrame among them: a record counts as a key frame
    // once a test sets that field itself.
    std::memset(&f, 0, sizeof(f));
    f.kind = anKind;
    f.length = anLength;
    f.timeStampUs = auUs;
    f.width = uint32_t(anWidth);
    f.height = uint32_t(anHeight);
    return QByteArray(reinterpret_cast<const char *>(&f), sizeof(f));
}
} // namespace

class tst_TankQrVideo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void formatCodes();
    void speeds_data();
    void speeds();
    void liveDecodes_data();
    void liveDecodes();
    void liveControl();
    void unknownCodeCarryingH264();
    void playbackAndSwitch();
    void clipEndSaysGoodbye();
    void damagedRecords();
    void cyclesLeaveNoFrames();
    void stopFromFrameReceiver();
    void switchesRaceStartsAndStops();
    void loginEndsPlays();
    void quitEndsPlays(); // last: it runs the application's event loop to its end

private:
    // Fetched anew through mpStream at each call, so makeStream() has to come first. It gives null
    // if the stream's client is of another class, which makeStream() checks.
    tcHxSeriesQRClient *client() const { return qobject_cast<tcHxSeriesQRClient *>(mpStream->p2pClient()); }
    void makeStream(bool abPlayback);

    tpNetNode mpNode;
    QScopedPointer<tcRTSPStream> mpStream;
    QScopedPointer<tsSdkStandInRig> mpRig;
};

void tst_TankQrVideo::initTestCase()
{
    registerTankNodeTypes();
    tcHxSeriesQRClient::registerFactory();
}

void tst_TankQrVideo::init()
{
    mpRig.reset(new tsSdkStandInRig(standInRecorder()));
}

// Faults and recorder changes that should affect the login or the stream have to be set before
// this call, as it logs in right away.
void tst_TankQrVideo::makeStream(bool abPlayback)
{
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = kQr;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    mpNode = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("Q"), QStringLiteral("tank"));
    // The client plays on the recorder's login, so that has to exist before a test starts a play.
    qSharedPointerCast<TankRecorder>(mpNode)->sdkLogin();
    RtspStreamRecord rec;
    // Channels count from 1 here and from 0 in the library: channel 1 shows up as "ch0" in
    // calls().
    rec.channel = 1;
    mpStream.reset(new tcRTSPStream(rec, mpNode, abPlayback ? 1 : 0, false));
    QVERIFY(client());
}

void tst_TankQrVideo::cleanup()
{
    mpStream.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs after every test, so a play left open by any of them is reported.
    QCOMPARE(counters().openPlays, 0);
    mpNode.clear();
    mpRig.reset();
}

void tst_TankQrVideo::formatCodes()
{
    // A video format block of 40 bytes with its four-letter code at offset 16. The buffer is
    // reused, each code overwriting the one before.
    QByteArray video(40, '\0');
    // The match is case-sensitive: "H264" gives 27, but "h264" is unknown and falls back to 7, the
    // answer for MJPG.
    for (const auto &c : {qMakePair(QByteArray("HEVC"), 173), qMakePair(QByteArray("H264"), 27),
                          qMakePair(QByteArray("MJPG"), 7), qMakePair(QByteArray("h264"), 7)}) {
        video.replace(16, 4, c.first);
        QCOMPARE(tnTankMedia::videoCodecOf(video), c.second);
    }
    // For audio the first byte decides: 7 gives 0x10006, while 1 has no match among the codecs and
    // gives 0.
    for (const auto &c : {qMakePair(7, 0x10006), qMakePair(6, 0x10007), qMakePair(17, 0x10000), qMakePair(1, 0)}) {
        QByteArray audio(18, '\0');
        audio[0] = char(c.first);
        QCOMPARE(tnTankMedia::audioCodecOf(audio), c.second);
    }
}

// Expected strings are "control", the command and its value, as calls() writes them. Forward
// speeds use command 1 with a value that starts at 6 for normal speed and grows by one per
// doubling: 2 gives 7, 4 gives 8, 32 gives 11.
void tst_TankQrVideo::speeds_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("2") << false << 2 << QStringList{"control 1 7"};
    QTest::newRow("4") << false << 4 << QStringList{"control 1 8"};
    QTest::newRow("8") << false << 8 << QStringList{"control 1 9"};
    QTest::newRow("16") << false << 16 << QStringList{"control 1 10"};
    QTest::newRow("32") << false << 32 << QStringList{"control 1 11"};
    // Not a power of two, so it plays at the value of normal speed.
    QTest::newRow("3") << false << 3 << QStringList{"control 1 6"};
    QTest::newRow("1") << false << 1 << QStringList{"control 1 6"};
    // Backwards has its own command, and the 4 is not passed on: the value stays 6.
    QTest::newRow("-4 reverse") << false << -4 << QStringList{"control 2 6"};
    QTest::newRow("0 pauses") << false << 0 << QStringList{"control 0 6"};
    QTest::newRow("paused: resumed first") << true << 8 << QStringList{"control 3 6", "control 1 9"};
}

void tst_TankQrVideo::speeds()
{
    QFETCH(bool, paused);
    QFETCH(int, speed);
    QFETCH(QStringList, expected);
    makeStream(true);
    QVERIFY(client()->startPlaybackRange(kRecStart, kRecStart + 60000, 1, 1, 0));
    if (paused) {
        client()->pause();
        client()->pause(); // once only
        // The log also holds the pause made above. The paused row therefore expects three calls in
        // all: "control 0 6" for the pause, "control 3 6" to resume, "control 1 9" for speed 8.
        expected.prepend(QStringLiteral("control 0 6"));
    }
    client()->setSpeed(speed);
    QCOMPARE(calls(QStringLiteral("NET_SDK_PlayBackControl")), expected);
    // Setting a speed other than 0 also ends a pause, so the paused row has to report false here.
    QCOMPARE(client()->isPaused(), speed == 0);
}

void tst_TankQrVideo::liveDecodes_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("codecId");
    QTest::newRow("H.264") << QStringLiteral("h264") << 27;
    QTest::newRow("H.265") << QStringLiteral("h265") << 173;
    QTest::newRow("MJPEG") << QStringLiteral("mjpeg") << 7;
}

void tst_TankQrVideo::liveDecodes()
{
    QFETCH(QString, codec);
    QFETCH(int, codecId);
    // Index 0 is the channel the client calls 1. The change is made before the login, so the
    // recorder offers the new codec from the start.
    editRecorder(0, [&](tsRecorder &r) { r.channels[0].main.enct = codec; });
    makeStream(false);
    int frames = 0;
    // Filled in pairs, codec then sample rate; two entries make one report.
    QList<uint> audio;
    connect(&mpStream->media(), &tcMediaReceiver::sig_frameReady, this, [&]() { ++frames; });
    connect(&mpStream->media(), &tcMediaReceiver::sig_audioReady, this,
            [&](uint c, uint rate) { audio << c << rate; });
    QVERIFY(client()->startLiveChannel(1, 1));
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 3, 30000);
    const tsCameraInfo info = cameraInfo(*mpStream);
    QCOMPARE(info.codec, codecId);
    QCOMPARE(info.width, 320);
    QCOMPARE(info.height, 240);
    // Sound may arrive later than the third picture, so it has a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(audio.size() >= 2, 30000);
    QCOMPARE(audio.mid(0, 2), QList<uint>({0x10006, 8000}));
}

// H.264 announced under a code the client does not know: taken for MJPEG, nothing decodes,
// nothing breaks; the stream keeps running.
void tst_TankQrVideo::unknownCodeCarryingH264()
{
    tsFaults f;
    // The formatCodes() fallback in a running stream: "X264" is no known code, so H.264 data goes
    // to the decoder for codec 7.
    f.videoFourcc = "X264";
    setFaults(f);
    makeStream(false);
    int frames = 0;
    connect(&mpStream->media(), &tcMediaReceiver::sig_frameReady, this, [&]() { ++frames; });
    QVERIFY(client()->startLiveChannel(1, 1));
    QTRY_VERIFY_WITH_TIMEOUT(framesDelivered() >= 20, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(cameraInfo(*mpStream).codec, 7, 30000);
    QCOMPARE(frames, 0);
    // Data that does not decode must not end the play: its handle stays open.
    QVERIFY(client()->playHandle() > 0);
}

void tst_TankQrVideo::liveControl()
{
    tsFaults f;
    f.firstLoginZero = true; // a valid login handle
    setFaults(f);
    makeStream(false);
    // Handle 0 counts as logged in; -1 is the value for no login. A test for "greater than 0"
    // would refuse the plays below.
    QCOMPARE(qSharedPointerCast<TankRecorder>(mpNode)->getSDK()->loginHandle(), 0);
    QVERIFY(client()->startLiveChannel(1, 0));
    QVERIFY(client()->startLiveChannel(1, 0)); // the stream it plays: no call
    QCOMPARE(calls(), QStringList{"LivePlay ch0 main0"});
    client()->pause(); // live play stops
    QCOMPARE(client()->playHandle(), -1);
    client()->resume();
    client()->switchStream();
    // Reads as start, stop by pause(), the same stream again by resume(), then stop and start on
    // the main stream by switchStream(). The second startLiveChannel() above left no entry.
    QCOMPARE(calls(), QStringList({"LivePlay ch0 main0", "stop", "LivePlay ch0 main0", "stop", "LivePlay ch0 main1"}));
    client()->setSpeed(4); // live: nothing
    QCOMPARE(calls().size(), 5);
}

void tst_TankQrVideo::playbackAndSwitch()
{
    makeStream(true);
    // Asks from five seconds before the recording begins. The request goes to the library
    // unchanged, and the first frames carry times from the recording's start.
    QVERIFY(client()->startPlaybackRange(kRecStart - 5000, kRecStart + 300000, 1, 1, 0));
    QTRY_VERIFY_WITH_TIMEOUT(client()->lastFrameMs() >= kRecStart + 1000, 30000);
    QVERIFY(client()->lastFrameMs() < kRecStart + 300000);
    // Taken just before the switch: the new play has to go on from this moment, not from the start
    // of the range.
    const qint64 at = client()->lastFrameMs();
    client()->switchStream();
    const QList<tsPlayCall> c = playCalls();
    QCOMPARE(c.size(), 3);
    QCOMPARE(c[0].fromMs, kRecStart - 5000);
    QCOMPARE(c[1].function, QStringLiteral("NET_SDK_StopPlayBack"));
    QCOMPARE(c[2].function, QStringLiteral("NET_SDK_PlayBackByTimeEx"));
    QCOMPARE(c[2].mainStream, 0);
    // The library takes whole seconds: with the last frame at 10:00:01.400, a play from
    // 10:00:01.000 is 400 ms off and passes.
    QVERIFY(qAbs(c[2].fromMs - at) < 1000); // whole seconds
    // The call log shows what was requested; the width of 176 shows that sub stream pictures are
    // really being decoded.
    QTRY_VERIFY_WITH_TIMEOUT(cameraInfo(*mpStream).width == 176, 30000);
}

// The recording ends with the clip: its last frame ends the stream like a BYE (the next clip follows).
void tst_TankQrVideo::clipEndSaysGoodbye()
{
    makeStream(true);
    QSignalSpy goodbye(mpStream.data(), &tcRTSPStream::sig_goodbye);
    int frames = 0;
    connect(&mpStream->media(), &tcMediaReceiver::sig_frameReady, this, [&]() { ++frames; });
    // The last three seconds of the recording, 10:09:57 to 10:10:00.
    QVERIFY(client()->startPlaybackRange(kRecStart + 597000, kRecStart + 600000, 1, 1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(goodbye.count(), 1, 30000);
    // The client closes the play by itself; the test makes no stop call.
    QCOMPARE(client()->playHandle(), -1);
    QVERIFY(frames > 0);
    QVERIFY(client()->lastFrameMs() >= kRecStart + 599000);
    // Further events must bring neither a late picture nor a second goodbye, which would skip a
    // clip.
    const int seen = frames;
    QCoreApplication::processEvents();
    QCOMPARE(frames, seen);
    QCOMPARE(goodbye.count(), 1);
}

void tst_TankQrVideo::damagedRecords()
{
    makeStream(true);
    // A range without recordings: the library announces the formats and stays silent.
    QVERIFY(client()->startPlaybackRange(kRecStart + 3600000, kRecStart + 7200000, 1, 1, 0));
    // The codec is known from the announced format alone. With no frames coming from the library,
    // the records fed below are the only ones that can move lastFrameMs().
    QTRY_COMPARE_WITH_TIMEOUT(cameraInfo(*mpStream).codec, 27, 30000);
    const int h = client()->playHandle();
    QByteArray data(64, '\x11');
    // Calls the callback as the library would, with the client as its user pointer, then delivers
    // the stream's posted events. The frame is thus handled on this thread before feed() returns,
    // and its effect can be read at once.
    auto feed = [&](const QByteArray &aRecord, const QByteArray &aData, int anHandle) {
        tcHxSeriesQRClient::dataCallback(anHandle, reinterpret_cast<const tsSdkFrameInfo *>(aRecord.constData()),
                                         reinterpret_cast<const uint8_t *>(aData.constData()), client());
        QCoreApplication::sendPostedEvents(mpStream.data());
    };
    // 1500999 microseconds become 1500 ms: the remainder is cut off, not rounded.
    feed(frameRecord(1, 64, 1500999), data, h);
    QCOMPARE(client()->lastFrameMs(), qint64(1500));
    // Taken for a current frame, this would move the time to 9000 ms.
    feed(frameRecord(1, 64, 9000000), data, h + 1); // a stale handle
    QCOMPARE(client()->lastFrameMs(), qint64(1500));
    feed(frameRecord(1, 0, 2000000), QByteArray(), h); // empty
    // One byte stands behind a claimed length of almost 4 GiB, so the length has to be refused
    // before any data is copied.
    feed(frameRecord(1, 0xFFFFFFF0u, 3000000), data.left(1), h); // past any access unit
    // Kind 5 announces a video format. Ten bytes end before the code at offset 16, so the codec
    // known so far has to stay.
    feed(frameRecord(5, 10, 0, 320, 240), QByteArray(10, 'x'), h); // a 10-byte video format
    QCOMPARE(cameraInfo(*mpStream).codec, 27);
    QByteArray fmt(40, '\0');
    fmt.replace(16, 4, "XVID"); // unknown code
    feed(frameRecord(5, 40, 0, 320, 240), fmt, h);
    QCOMPARE(cameraInfo(*mpStream).codec, 7);
    feed(frameRecord(6, 17, 0), QByteArray(17, '\x06'), h); // a 17-byte audio format
    // The record with the impossible length still set the time, 3000000 microseconds, though its
    // data is unusable. The format records after it carry time 0 and leave it alone.
    QCOMPARE(client()->lastFrameMs(), qint64(3000));
    feed(frameRecord(1, 64, 2500000), data, h); // time going back: taken as told
    QCOMPARE(client()->lastFrameMs(), qint64(2500));

    // A blocked stream thread: the queue stays bounded and restarts at a key frame.
    QByteArray keyRecord = frameRecord(1, 64, 4000000);
    reinterpret_cast<tsSdkFrameInfo *>(keyRecord.data())->keyFrame = 1;
    // Unlike feed(), this delivers no posted events, so the frames stay in the queue as they would
    // behind a busy stream thread.
    auto queue = [&](const QByteArray &aRecord) {
        tcHxSeriesQRClient::dataCallback(h, reinterpret_cast<const tsSdkFrameInfo *>(aRecord.constData()),
                                         reinterpret_cast<const uint8_t *>(data.constData()), client());
    };
    queue(keyRecord);
    for (int i = 0; i < 3 * tcHxSeriesQRClient::kMaxQueuedFrames; ++i)
        queue(frameRecord(1, 64, 4000000 + i));
    // Once the limit is passed the queue is emptied, and frames that are not key frames are turned
    // away because they cannot be decoded without the ones dropped.
    QCOMPARE(client()->queuedFrames(), 0); // dropped up to the next key frame
    queue(keyRecord);
    QCOMPARE(client()->queuedFrames(), 1);
    // 4K-sized key frames: the bytes stay bounded as well.
    const QByteArray big(12 * 1024 * 1024, '\x22');
    QByteArray bigRecord = frameRecord(1, uint32_t(big.size()), 5000000);
    reinterpret_cast<tsSdkFrameInfo *>(bigRecord.data())->keyFrame = 1;
    // Eight frames of 12 MiB make 96 MiB, few in number but large. The limit is checked after each
    // one, so going over it for a moment would show as well.
    for (int i = 0; i < 8; ++i) {
        tcHxSeriesQRClient::dataCallback(h, reinterpret_cast<const tsSdkFrameInfo *>(bigRecord.constData()),
                                         reinterpret_cast<const uint8_t *>(big.constData()), client());
        QVERIFY(client()->queuedBytes() <= tcHxSeriesQRClient::kMaxQueuedBytes);
    }
    // Keeping to the byte limit must not mean dropping everything: a key frame still waits.
    QVERIFY(client()->queuedFrames() >= 1);
    client()->stop(true, true);
    QCOMPARE(client()->queuedFrames(), 0);
    QCOMPARE(client()->queuedBytes(), qint64(0));
}

void tst_TankQrVideo::cyclesLeaveNoFrames()
{
    makeStream(false);
    int frames = 0;
    connect(&mpStream->media(), &tcMediaReceiver::sig_frameReady, this, [&]() { ++frames; });
    for (int i = 0; i < 200; ++i) {
        // Alternates channels 1 and 2 and takes the main stream every third round, so successive
        // starts differ in channel, stream or both.
        QVERIFY(client()->startLiveChannel(1 + i % 2, i % 3 == 0 ? 1 : 0));
        if (i % 4 == 0)
            client()->switchStream();
        if (i % 50 == 0)
            QTRY_VERIFY_WITH_TIMEOUT(framesDelivered() > i / 50, 30000);
        QCoreApplication::processEvents();
        client()->stop(true, true);
    }
    const int before = frames;
    QCoreApplication::processEvents();
    QCOMPARE(frames, before); // nothing queued survives a stop
    QCOMPARE(counters().openPlays, 0);
}

// A receiver of a picture stops the client while more frames wait in the same hand-over:
// none of them is decoded after the stop.
void tst_TankQrVideo::stopFromFrameReceiver()
{
    makeStream(false);
    int frames = 0;
    // stop() runs inside the signal, in the middle of the hand-over, so the loop that passes on
    // the waiting frames has to notice that the play has ended.
    connect(&mpStream->media(), &tcMediaReceiver::sig_frameReady, this, [&]() {
        if (++frames == 1)
            client()->stop(true, true);
    });
    QVERIFY(client()->startLiveChannel(1, 1));
    // Frames pile up while this thread does not run its events.
    QElapsedTimer waited;
    waited.start();
    // msleep() runs no events, so the frames gather in the queue until eight wait or a minute has
    // passed; the check after the loop tells the two apart.
    while (client()->queuedFrames() < 8 && waited.elapsed() < 60000)
        QThread::msleep(20);
    QVERIFY(client()->queuedFrames() >= 8);
    QTRY_COMPARE_WITH_TIMEOUT(frames, 1, 30000);
    QCOMPARE(client()->playHandle(), -1);
    QCoreApplication::processEvents();
    QCOMPARE(frames, 1);
}

// Stream switches from the GUI thread race starts and stops on the stream's thread:
// never two plays for one client, and none left once it stopped.
void tst_TankQrVideo::switchesRaceStartsAndStops()
{
    tsFaults f;
    f.silentMedia = true; // plays that cost a thread each, no encoder
    setFaults(f);
    makeStream(false);
    // Fetched once, before the thread starts, so that neither thread goes through mpStream during
    // the race.
    tcHxSeriesQRClient *c = client();
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        // Alternates sub and main stream, which makes each start a change of stream, and stops
        // after every third.
        for (int i = 0; i < 10000; ++i) {
            c->startLiveChannel(1, i % 2);
            if (i % 3 == 0)
                c->stop(true, true);
        }
        done = true;
    });
    int most = 0;
    int switches = 0;
    while (!done.load()) {
        c->switchStream();
        // Sampled after each switch; a value of 2 would mean that a new play was opened before the
        // old one was closed.
        most = qMax(most, counters().openPlays);
        ++switches;
    }
    // Joined before the checks: a failed check returns from the test, and destroying a std::thread
    // that is still joinable ends the program. After it, handle and counter no longer change.
    worker.join();
    QVERIFY(switches > 0);
    QVERIFY2(most <= 1, qPrintable(QString::number(most)));
    // A play may or may not be left over from the race; what counts is that client and library
    // agree on it.
    QCOMPARE(counters().openPlays, c->playHandle() > 0 ? 1 : 0);
    c->stop(true, true);
    QCOMPARE(counters().openPlays, 0);
}

// Plays end with the login they run on, before the library logs out or is cleaned up.
void tst_TankQrVideo::loginEndsPlays()
{
    makeStream(false);
    const auto recorder = qSharedPointerCast<TankRecorder>(mpNode);
    QVERIFY(client()->startLiveChannel(1, 1));
    QTRY_VERIFY_WITH_TIMEOUT(framesDelivered() > 0, 30000);
    recorder->getSDK()->logout(false);
    // Read straight after logout() with no events run, so the play has to be closed within that
    // call.
    QCOMPARE(client()->playHandle(), -1);
    QCOMPARE(counters().openPlays, 0);
    QVERIFY(!client()->startLiveChannel(1, 1)); // no login to play on

    // The same client object can play again after a new login; no new stream is needed.
    recorder->sdkLogin();
    QVERIFY(client()->startLiveChannel(1, 0));
    recorder->releaseSDK(); // the recorder goes: logout, the library's clean-up
    QCOMPARE(client()->playHandle(), -1);
    QCOMPARE(counters().openPlays, 0);
    QCOMPARE(counters().cleanup, 1);
    // The client outlives the recorder's library object, so a start has to fail cleanly rather
    // than use the released login.
    QVERIFY(!client()->startLiveChannel(1, 0));
}

// The application's event loop ends while a tile plays: the play stops and the login
// closes before anything is torn down.
void tst_TankQrVideo::quitEndsPlays()
{
    makeStream(false);
    QVERIFY(client()->startLiveChannel(1, 1));
    QTRY_VERIFY_WITH_TIMEOUT(framesDelivered() > 0, 30000);
    QCOMPARE(counters().openLogins, 1);
    // Posted through a timer because quit() has no effect before exec() is running.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // The stream and the node still exist here, so it is the end of the event loop that closed the
    // play and the login, not their destructors.
    QCOMPARE(client()->playHandle(), -1);
    QCOMPARE(counters().openPlays, 0);
    QCOMPARE(counters().openLogins, 0);
}

QTEST_MAIN(tst_TankQrVideo)
#include "tst_tankqrvideo.moc"
