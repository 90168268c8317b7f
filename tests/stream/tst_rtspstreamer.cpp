// The stream worker: its thread and counters, relays and requests, exports, the eric commands
// it carries, and the SDK stream client's calls.
#include "blockingcall.h"
#include "diagnostics.h"
#include "ericrecords.h"
#include "fakeericrecorder.h"
#include "fakenetnode.h"
#include "logging.h"
#include "mutexlocker.h"
#include "p2pstreamclient.h"
#include "rtppackets.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "streamthreadpriority.h"
#include "scriptedrtsppeer.h"

#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

const QString kContainer = QStringLiteral("Stream Container");
// The fake recorder is built with this key and tnEric::setScrambleKey gets the same one, so both
// ends scramble alike.
const QByteArray kKey = QByteArray::fromHex("5b2e8c71d4a3f09612e7bc4d58a1f3");

// Events of the writers and of the stream's deletion in one list, so that a test can compare their
// order across objects. init() empties it before each test row.
QStringList gSinkLog;

// A clip writer: ends on the empty frame and then releases itself, like the real one.
class tcFakeSink : public tcExportSink
{
    Q_OBJECT
public:
    tcFakeSink(const QString &astrName, QObject *apParent) : tcExportSink(apParent), mstrName(astrName) {}
    ~tcFakeSink() override { gSinkLog << mstrName + QStringLiteral(" deleted"); }
    bool isEnded() const override { return mbEnded; }
    // A frame with data only raises the counter. The empty frame ends the clip and then asks for
    // deletion; deleteLater() puts that off, so the "deleted" line appears only once deferred
    // deletes are delivered, for example by flushDeletes().
    void slot_updateVideo(QByteArray aabVideo, uint, AVCodecID, qlonglong) override
    {
        if (mbEnded)
            return;
        if (aabVideo.isEmpty()) {
            gSinkLog << mstrName + QStringLiteral(" end mark");
            slot_endExport();
            deleteLater();
            return;
        }
        ++mnFrames;
    }
    void slot_updateAudio(QByteArray) override {}
    void slot_endExport() override
    {
        // A repeated end changes nothing, so a writer logs one "ended" line and emits one
        // sig_exportComplete, whether the end mark or the worker comes first.
        if (mbEnded)
            return;
        // Set before the signal goes out, so a slot that asks isEnded() sees true and a nested end
        // request returns at once.
        mbEnded = true;
        // The cause is added only if one was set. A lost connection gives "A ended: the stream
        // from the device was closed", an ordinary end just "A ended".
        gSinkLog << mstrName + QStringLiteral(" ended") + (endCause().isEmpty() ? QString() : ": " + endCause());
        emit sig_exportComplete(mstrName, true, QString(), mstrName);
    }
    // Frames with data received before the end; the end mark itself is not counted.
    int mnFrames = 0;

signals:
    void sig_exportProgress(qint64 alProgress, QString astrStatus);
    void sig_exportComplete(QString astrSiteName, bool abSuccess, QString astrReason, QString astrPath);

private:
    QString mstrName;
    bool mbEnded = false;
};

class tcProgressReceiver : public QObject
{
    Q_OBJECT
public slots:
    void slot_exportProgress(qint64, QString) {}
    void slot_exportComplete(QString astrSite, bool, QString, QString) { mlComplete << astrSite; }

public:
    QStringList mlComplete;
};

// SDK stream client that notes each call and the thread it came on.
QMutex gP2PMutex;
// Both lists are filled under gP2PMutex in the same step, so entry i of one belongs to entry i of
// the other. The calls come from the stream thread while the test thread reads.
QStringList gP2PCalls;
QList<QThread *> gP2PThreads;
class tcThreadP2P : public tcP2PStreamClient
{
public:
    void note(const QString &astrCall)
    {
        tcMutexLocker lock(&gP2PMutex);
        gP2PCalls << astrCall;
        gP2PThreads << QThread::currentThread();
    }
    void startLive(int, int aiChannel, bool) override { note(QStringLiteral("startLive %1").arg(aiChannel)); }
    void startPlayback(const PlayTimes &aTimes, int, bool) override
    {
        // Only the speed is noted, which is enough to tell the clips of a test apart:
        // "startPlayback 2" and "startPlayback 1".
        note(QStringLiteral("startPlayback %1").arg(aTimes.speed));
    }
    void pause() override { note(QStringLiteral("pause")); }
    void resume() override { note(QStringLiteral("resume")); }
    void setSpeed(int aiSpeed) override { note(QStringLiteral("setSpeed %1").arg(aiSpeed)); }
    void switchStream() override { note(QStringLiteral("switchStream")); }
    void stop(bool, bool) override { note(QStringLiteral("stop")); }
    // A fixed moment 123 seconds after the tests' base of 1700000000000, so a play time taken from
    // the client cannot be confused with one counted on from the base.
    qint64 lastFrameMs() const override { return 1700000123000; }
};

// The default channel 3 comes back in the tests' expectations, such as "disco 3" after a lost
// connection.
RtspStreamRecord record(quint16 anPort, int anChannel = 3)
{
    RtspStreamRecord r;
    r.host = QStringLiteral("127.0.0.1");
    r.rtspPort = anPort;
    r.userId = QStringLiteral("admin");
    r.userPw = QStringLiteral("secret");
    r.siteId = 1;
    r.channel = anChannel;
    r.streamId = QStringLiteral("1");
    return r;
}

// Delivers the pending deleteLater() calls of the calling thread at once. Deferred deletes
// otherwise wait for control to return to the event loop, so a test could not check within its own
// body that an object is gone.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs f on the worker's stream thread and waits for it.
template <typename F> void onStream(const tpRTSPStreamer &apWorker, F f)
{
    tcRTSPStream *pStream = apWorker->stream();
    // Since the call blocks until f has run, callers may let f write to their local variables by
    // reference.
    tnThreads::runAndWait(pStream, [pStream, f]() { f(pStream); });
}

// Returns a copy made under the lock, so the caller can compare it while the stream thread goes on
// adding calls.
QStringList p2pCalls()
{
    tcMutexLocker lock(&gP2PMutex);
    return gP2PCalls;
}

// Asks the stream for its own export flag, not the worker's isExporting(). The two can differ for
// a moment, because the worker's request reaches the stream on another thread.
bool exportMarked(const tpRTSPStreamer &apWorker)
{
    bool b = false;
    onStream(apWorker, [&b](tcRTSPStream *s) { b = s->isExportActive(); });
    return b;
}

int streamState(const tpRTSPStreamer &apWorker)
{
    int n = -1;
    onStream(apWorker, [&n](tcRTSPStream *s) { n = s->state(); });
    return n;
}

// Idle means the keep-alive state with no request outstanding. Both values are read in one visit
// to the stream thread, so they describe the same moment. Returns false if that is not reached
// within 5 seconds.
bool waitIdle(const tpRTSPStreamer &apWorker)
{
    return QTest::qWaitFor(
        [&] {
            int nState = -1, nPending = -1;
            onStream(apWorker, [&](tcRTSPStream *s) {
                nState = s->state();
                nPending = s->pending();
            });
            return nState == eRtspKeepAlive && nPending == 0;
        },
        5000);
}

// A worker against a scripted RTSP peer. The constructor only creates it; a test calls startup()
// itself, so it can also look at the worker before it connects.
struct tsWorker
{
    tcScriptedRtspPeer peer;
    QSharedPointer<tcFakeNetNode> node;
    tpRTSPStreamer worker;

    explicit tsWorker(const QString &astrType = QStringLiteral("DVR / NVR"), int aiPlayback = 0)
    {
        // The port must be open first, because the node's address and the stream record are both
        // built from it.
        peer.listen();
        node = tcFakeNetNode::make(QStringLiteral("N/A"), astrType, peer.url());
        worker = RTSPStreamer::create(record(peer.port()), node, aiPlayback, false);
    }
    ~tsWorker()
    {
        // The worker goes first and its deferred deletes are delivered while the node and the peer
        // still exist; as members they are destroyed after this body.
        worker.reset();
        flushDeletes();
    }
};

// A worker of an eric node against the fake recorder, the scrambling key set.
struct tsEricWorker
{
    tcFakeEricRecorder rec{kKey};
    QSharedPointer<tcFakeNetNode> node;
    tpRTSPStreamer worker;

    // Returns false, with no worker made, if the recorder cannot listen. The key is set before the
    // worker is created. The default password is the one the recorder accepts; ericLoginRefused()
    // passes another.
    bool start(int aiPlayback, bool abExportSession, const QString &astrPassword = QStringLiteral("secret"))
    {
        if (!rec.listen())
            return false;
        tnEric::setScrambleKey(kKey);
        node = tcFakeNetNode::make(QStringLiteral("eric"), QStringLiteral("DVR / NVR"), rec.url());
        // Channel 0 replaces the default 3 of record().
        RtspStreamRecord r = record(rec.port(), 0);
        r.userPw = astrPassword;
        worker = RTSPStreamer::create(r, node, aiPlayback, abExportSession);
        return true;
    }
    ~tsEricWorker()
    {
        worker.reset();
        flushDeletes();
    }
};

} // namespace

// The worker lives on the test thread and its stream on a thread of its own, so effects that cross
// between them are awaited with QTRY macros or waitIdle(), while effects on the worker itself can
// be compared at once.
class tst_RTSPStreamer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void containerCount();
    void relaysOnlyWhileConnected();
    void lostConnection();
    void exportLifecycle_data();
    void exportLifecycle();
    void exportReceiver();
    void playClock();
    void updateHttpPort_data();
    void updateHttpPort();
    void sdkClientCallsOnStreamThread();
    void ericLive();
    void ericLoginRefused();
    void ericPlayback();
    void ericPlayWaitsForReadyRecorder();
    void ericExport();
    void ericSearch();
    void signalLog_data();
    void signalLog();
};

void tst_RTSPStreamer::initTestCase()
{
    // Each writer the worker asks for is a tcFakeSink named after its file, which is how "A" and
    // "B" get into gSinkLog.
    RTSPStreamer::setExporterFactory(
        [](const QString &astrFile, QObject *apParent) { return new tcFakeSink(astrFile, apParent); });
}

void tst_RTSPStreamer::init()
{
    gSinkLog.clear();
}

void tst_RTSPStreamer::containerCount()
{
    // The counts before the test are the baseline, so objects that exist already do not disturb
    // the comparisons.
    const int nContainers = tnDiagnostics::objectCount(kContainer);
    const int nStreams = tcRTSPStream::streamCount();
    const int nSockets = tcRTSPStream::socketCount();
    tcScriptedRtspPeer peers[3];
    {
        QList<tpRTSPStreamer> lWorkers;
        // A set keeps a shared thread once, so a size of 3 proves that each worker has its own
        // thread.
        QSet<QThread *> threads;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(peers[i].listen());
            auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("DVR / NVR"), peers[i].url());
            lWorkers << RTSPStreamer::create(record(peers[i].port(), i), node, 0, false);
            lWorkers.last()->startup();
            threads << lWorkers.last()->streamThread();
        }
        QCOMPARE(tnDiagnostics::objectCount(kContainer), nContainers + 3);
        QCOMPARE(tcRTSPStream::streamCount(), nStreams + 3);
        QCOMPARE(threads.size(), 3);
        QVERIFY(!threads.contains(QThread::currentThread()));
        // The stream's parts live where it runs: queued calls to them run on the stream thread.
        for (const auto &w : lWorkers) {
            QCOMPARE(w->stream()->thread(), w->streamThread());
            QCOMPARE(w->stream()->ericCommands().thread(), w->streamThread());
            QCOMPARE(w->stream()->media().thread(), w->streamThread());
            QCOMPARE(w->stream()->media().decoder().thread(), w->streamThread());
        }
        // Stream threads give way to the thread that paints.
        const int niceHere = tnStreamThreadPriority::currentNice();
        for (const auto &w : lWorkers) {
            int nice = niceHere;
            onStream(w, [&nice](tcRTSPStream *) { nice = tnStreamThreadPriority::currentNice(); });
#ifdef Q_OS_LINUX
            // 19 is the weakest priority Linux knows, so the sum is capped there: a test run
            // already at nice 19 expects 19 for the stream threads too.
            QCOMPARE(nice, qMin(19, niceHere + tnStreamThreadPriority::kNiceSteps));
#endif
        }
        // Lowering the stream threads must leave the calling thread's priority as it was.
        QCOMPARE(tnStreamThreadPriority::currentNice(), niceHere);
        // The sockets are counted only once all sessions are idle, since the connections are made
        // on the stream threads after startup() has returned.
        for (const auto &w : lWorkers)
            QVERIFY(waitIdle(w));
        QCOMPARE(tcRTSPStream::socketCount(), nSockets + 3);
    }
    // The workers went with the block above. What they left to deleteLater() must be gone too
    // before the counts can be back at their baseline.
    flushDeletes();
    QCOMPARE(tnDiagnostics::objectCount(kContainer), nContainers);
    QCOMPARE(tcRTSPStream::streamCount(), nStreams);
    QCOMPARE(tcRTSPStream::socketCount(), nSockets);
}

void tst_RTSPStreamer::relaysOnlyWhileConnected()
{
    tsWorker w;
    QSignalSpy frames(w.worker.data(), &RTSPStreamer::sig_frameReady);
    QSignalSpy audio(w.worker.data(), &RTSPStreamer::sig_audioReady);
    // Emits the stream's own signals on its thread, so the relay is tested without media from the
    // peer. The 50 ms let queued signals arrive, and in the cases that expect nothing they give an
    // unwanted one time to show up.
    auto announce = [&] {
        onStream(w.worker, [](tcRTSPStream *s) {
            emit s->sig_frameReady();
            emit s->sig_audioReady(7, 8000, QByteArray("ab"));
        });
        QTest::qWait(50);
    };
    announce(); // not connected yet
    QCOMPARE(frames.count(), 0);
    QCOMPARE(audio.count(), 0);
    w.worker->startup();
    QVERIFY(waitIdle(w.worker));
    announce();
    QCOMPARE(frames.count(), 1);
    QCOMPARE(audio.count(), 1);
    QCOMPARE(audio.at(0).at(2).toByteArray(), QByteArray("ab"));
    w.worker->teardown();
    // teardown() takes effect on the stream thread, so the state is awaited before the next
    // announcement; otherwise that could still fall into the connected time.
    QTRY_COMPARE(streamState(w.worker), int(eRtspTeardown));
    announce(); // connection lost
    QCOMPARE(frames.count(), 1);
    QCOMPARE(audio.count(), 1);
}

void tst_RTSPStreamer::lostConnection()
{
    tsWorker w;
    QStringList lOrder;
    connect(w.worker.data(), &RTSPStreamer::sig_teardown, this, [&] { lOrder << QStringLiteral("teardown"); });
    connect(w.worker.data(), &RTSPStreamer::sig_rtspDisco, this,
            [&](int anChannel) { lOrder << QStringLiteral("disco %1").arg(anChannel); });
    w.worker->startup();
    QVERIFY(waitIdle(w.worker));
    w.peer.closeClient();
    // The whole list is compared, so the order counts: listeners hear of the teardown before the
    // disconnect. The 3 is the channel from record().
    QTRY_COMPARE(lOrder, (QStringList{"teardown", "disco 3"}));
    QTRY_COMPARE(streamState(w.worker), int(eRtspTeardown)); // the teardown reached the stream
}

// "action" picks the branch in exportLifecycle(); the empty one matches none. "exportingAfter" is
// the state just before the worker is destroyed.
void tst_RTSPStreamer::exportLifecycle_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("exportingAfter");
    QTest::addColumn<QStringList>("log"); // after the worker is gone

    const QString d = QStringLiteral("stream deleted");
    // "A deleted" stands before "B ended" because A releases itself on its end mark, while B runs
    // until the worker is destroyed.
    QTest::newRow("a second begin ends the first")
        << "replace" << true << QStringList{"A end mark", "A ended", "A deleted", "B ended", d, "B deleted"};
    // A writer stopped without an end mark does not release itself. It stays until the worker
    // goes, so its deletion is logged after the stream's.
    QTest::newRow("pause ends it") << "pause" << false << QStringList{"A ended", d, "A deleted"};
    QTest::newRow("endExport ends it") << "endExport" << false << QStringList{"A ended", d, "A deleted"};
    QTest::newRow("lost session ends it, saying why")
        << "disconnect" << false << QStringList{"A ended: the stream from the device was closed", d, "A deleted"};
    QTest::newRow("closing the worker ends it") << "teardown" << false << QStringList{"A ended", d, "A deleted"};
    QTest::newRow("writer ended by its end mark")
        << "endMark" << false << QStringList{"A end mark", "A ended", "A deleted", d};
    QTest::newRow("destroyed while exporting") << "" << true << QStringList{"A ended", d, "A deleted"};
}

void tst_RTSPStreamer::exportLifecycle()
{
    QFETCH(QString, action);
    QFETCH(bool, exportingAfter);
    QFETCH(QStringList, log);
    // Held by pointer so that the test can destroy the worker at a chosen moment and still read
    // the log and the spies' counts afterwards.
    auto w = std::make_unique<tsWorker>();
    RTSPStreamer *pWorker = w->worker.data();
    QSignalSpy ends(pWorker, &RTSPStreamer::sig_endExport);
    QSignalSpy ended(pWorker, &RTSPStreamer::sig_exportEnded);
    pWorker->startup();
    QVERIFY(waitIdle(w->worker));
    // The connection must be direct: the stream is its own receiver here, and a queued call to an
    // object being destroyed would never be delivered.
    connect(pWorker->stream(), &QObject::destroyed, pWorker->stream(), [] { gSinkLog << "stream deleted"; },
            Qt::DirectConnection);

    // A QPointer turns null when the writer is deleted, which lets the branches below check its
    // release without touching freed memory.
    QPointer<tcExportSink> pA = pWorker->beginExport(QStringLiteral("A"));
    QVERIFY(pA);
    QVERIFY(pWorker->isExporting());
    QTRY_VERIFY(exportMarked(w->worker));
    auto frameFromStream = [&](const QByteArray &aabFrame) {
        // The frame is captured by value and emitted on the stream thread, so it takes the same
        // way to the writer as a real one. The short wait then lets it arrive.
        onStream(w->worker, [aabFrame](tcRTSPStream *s) { emit s->sig_exportVideoFrame(aabFrame, 1, AV_CODEC_ID_H264, 0); });
        QTest::qWait(30);
    };
    frameFromStream("frame");
    QCOMPARE(static_cast<tcFakeSink *>(pA.data())->mnFrames, 1);

    if (action == QLatin1String("replace")) {
        QPointer<tcExportSink> pB = pWorker->beginExport(QStringLiteral("B"));
        QVERIFY(pB && pB != pA);
        QCOMPARE(pWorker->exporter(), pB.data());
        // A has only asked for its deletion so far; this carries it out, so that the pointer check
        // below means something.
        flushDeletes();
        QVERIFY(!pA); // the first writer finished its clip and released itself
        frameFromStream("frame");
        // One frame, not two: B did not get the one sent to A earlier.
        QCOMPARE(static_cast<tcFakeSink *>(pB.data())->mnFrames, 1);
    } else if (action == QLatin1String("pause")) {
        pWorker->pause();
    } else if (action == QLatin1String("endExport")) {
        pWorker->endExport();
    } else if (action == QLatin1String("teardown")) {
        pWorker->teardown(); // as a tile that lets go of its stream closes it
    } else if (action == QLatin1String("disconnect")) {
        w->peer.closeClient();
        // The stream thread notices the closed connection, so the end of the export comes some
        // time later, unlike with the direct calls above.
        QTRY_VERIFY(!pWorker->isExporting());
    } else if (action == QLatin1String("endMark")) {
        frameFromStream(QByteArray()); // as at the end of a played clip
        flushDeletes();
        QVERIFY(!pA);
        QVERIFY(!pWorker->exporter()); // no dangling writer
    }
    QCOMPARE(pWorker->isExporting(), exportingAfter);
    // In the "replace" row the one end is that of A; B is still running.
    QCOMPARE(ended.count(), action.isEmpty() ? 0 : 1); // each end is told to the tiles
    // Taken before the destruction, so the comparison below counts only what the destructor adds:
    // one request in the "replace" and empty rows, none in the others.
    const int nEnds = ends.count();
    w.reset();
    // Destruction sends the end request only to a writer still running.
    QCOMPARE(ends.count(), nEnds + (exportingAfter ? 1 : 0));
    QCOMPARE(gSinkLog, log);
}

void tst_RTSPStreamer::exportReceiver()
{
    tsWorker w;
    tcProgressReceiver receiver;
    QSignalSpy next(w.worker.data(), &RTSPStreamer::sig_startNextExportEric);
    w.worker->startup();
    QVERIFY(waitIdle(w.worker));
    QVERIFY(w.worker->beginExportWithProgress(QStringLiteral("clip.mkv"), &receiver));
    QTRY_VERIFY(exportMarked(w.worker));
    w.worker->endExport();
    // Compared without waiting: endExport() ends the writer within the call, and its completion
    // has reached the receiver when the call returns.
    QCOMPARE(receiver.mlComplete, QStringList{"clip.mkv"});
    // The stream learns that the export is complete and clears its export flags.
    QTRY_COMPARE(next.count(), 1);
    // No waiting here either: once sig_startNextExportEric has arrived, the flag must already be
    // cleared.
    QVERIFY(!exportMarked(w.worker));
}

void tst_RTSPStreamer::playClock()
{
    tsWorker w(QStringLiteral("DVR / NVR"), 1);
    QSignalSpy playTimes(w.worker.data(), &RTSPStreamer::sig_playTime);
    QSignalSpy messages(w.worker.data(), &RTSPStreamer::sig_message);
    const qint64 lBase = 1700000000000;
    // A clip of one minute whose start equals its base, so there is nothing to wait for before it
    // plays.
    PlayTimes t;
    t.base = lBase;
    t.start = lBase;
    t.stop = lBase + 60000;
    t.speed = 1;
    t.numChannels = 2;
    w.worker->setPlayback(t); // plays at once
    QVERIFY(waitIdle(w.worker));
    // A tick with delta 0 reports the unchanged moment, lBase.
    w.worker->slot_playTimer(7, 0);
    QTRY_COMPARE(playTimes.count(), 1);
    QCOMPARE(playTimes.at(0).at(0).toDateTime().toMSecsSinceEpoch(), lBase);

    PlayTimes next = t;
    next.base = 0; // continue from the play time
    // The play time stands at lBase and this clip starts 60 seconds later, so the worker announces
    // it with a message instead of playing at once.
    next.start = lBase + 60000;
    next.stop = next.start + 60000;
    w.worker->setPlayback(next);
    QTRY_COMPARE(messages.count(), 1);
    QVERIFY(messages.at(0).at(0).toString().startsWith(QStringLiteral("Next clip at: ")));
    w.worker->slot_playTimer(7, 40); // only the delta counts
    QTRY_COMPARE(playTimes.count(), 2);
    // The clock went on from the old play time: lBase + 0 + 40 gives 1700000000040, although the
    // new clip has base 0.
    QCOMPARE(playTimes.at(1).at(0).toDateTime().toMSecsSinceEpoch(), lBase + 40);
}

void tst_RTSPStreamer::updateHttpPort_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("webPort");
    QTest::addColumn<int>("expected");
    QTest::newRow("camera without web port takes it") << "IP Camera" << 0 << 8080;
    QTest::newRow("camera with a web port keeps it") << "IP Camera" << 80 << 80;
    QTest::newRow("recorder keeps its own") << "DVR / NVR" << 0 << 0;
}

void tst_RTSPStreamer::updateHttpPort()
{
    QFETCH(QString, type);
    QFETCH(int, webPort);
    QFETCH(int, expected);
    tsWorker w(type);
    w.node->setWebPort(webPort);
    onStream(w.worker, [](tcRTSPStream *s) { emit s->sig_updateHttpPort(8080); });
    // A fixed wait, because two of the three rows expect no change; a retrying comparison would
    // pass there before the signal had arrived.
    QTest::qWait(50);
    QCOMPARE(w.node->webPort(), expected);
}

void tst_RTSPStreamer::sdkClientCallsOnStreamThread()
{
    {
        tcMutexLocker lock(&gP2PMutex);
        gP2PCalls.clear();
        gP2PThreads.clear();
    }
    tcP2PStreamClient::setFactory([](tcRTSPStream *, const tpNetNode &) { return new tcThreadP2P; });
    // No peer is started and the record has port 0: for this host type the calls go to the SDK
    // client made by the factory.
    auto node = tcFakeNetNode::make(QStringLiteral("tank"), QStringLiteral("DVR / NVR"));
    node->setHostType(2); // reached by QR code
    auto worker = RTSPStreamer::create(record(0, 6), node, 0, false);
    QThread *pStreamThread = worker->streamThread();
    worker->startup();
    worker->slot_play();
    worker->setPlaybackSpeed(4);
    worker->switchP2PStream();
    worker->pause(); // the SDK client is not paused this way
    PlayTimes t;
    // Start equals base, so this clip starts at once and is noted as "startPlayback 2", after its
    // speed.
    t.base = t.start = 1700000000000;
    t.speed = 2;
    worker->setPlayback(t);
    worker->setPlaybackSpeed(0);
    // A clip that must wait: the play clock starts it through the client as well.
    QSignalSpy playTimes(worker.data(), &RTSPStreamer::sig_playTime);
    PlayTimes later = t;
    later.start = t.base + 60000;
    later.speed = 1;
    later.numChannels = 1;
    worker->setPlayback(later);
    worker->slot_playTimer(0, 40);
    worker->slot_playTimer(0, 40); // playing: the position is the client's last frame
    // startup() and slot_play() together give a single startLive, and pause() leaves no entry. As
    // the whole list is compared, an extra call would fail the test.
    const QStringList lExpected{"startLive 6",     "setSpeed 4", "switchStream",
                                "startPlayback 2", "setSpeed 0", "startPlayback 1"};
    QTRY_COMPARE(p2pCalls(), lExpected);
    // Waiting, the moment goes on from the base; playing, it is the client's last frame.
    QTRY_COMPARE(playTimes.count(), 2);
    QCOMPARE(playTimes.at(0).at(0).toDateTime().toMSecsSinceEpoch(), t.base + 40);
    QCOMPARE(playTimes.at(1).at(0).toDateTime().toMSecsSinceEpoch(), qint64(1700000123000));
    QVERIFY(!worker->isPaused());
    worker.reset();
    flushDeletes();
    // The factory is static and outlives this test, so it is cleared for the tests that follow.
    tcP2PStreamClient::setFactory({});
    // What comes after the expected calls was added by the destruction alone: one stop.
    QCOMPARE(p2pCalls().mid(lExpected.size()), QStringList{"stop"});
    // Locked only now, because p2pCalls() above takes the same mutex, and a QMutex that is not
    // recursive would block its own thread.
    tcMutexLocker lock(&gP2PMutex);
    for (QThread *pThread : gP2PThreads)
        QCOMPARE(pThread, pStreamThread); // never the caller's thread
}

void tst_RTSPStreamer::ericLive()
{
    tsEricWorker e;
    QVERIFY(e.start(0, false));
    QSignalSpy channels(e.worker.data(), &RTSPStreamer::sig_maxChannels);
    QSignalSpy names(e.worker.data(), &RTSPStreamer::sig_channelName);
    QSignalSpy status(e.worker.data(), &RTSPStreamer::sig_videoStatus);
    e.worker->startup();
    // 0x16 is the last step of the start-up checked below, so once it is there the order can be
    // compared in one go.
    QTRY_VERIFY_WITH_TIMEOUT(e.rec.trace().contains(QStringLiteral("0x16")), 5000);
    QCOMPARE(e.rec.trace().mid(0, 10).join(' '),
             QStringLiteral("OPTIONS DESCRIBE SETUP 0x10 0x37 0x13 0x41 0x45 PLAY 0x16"));
    QTRY_COMPARE(channels.count(), 1);
    QCOMPARE(channels.at(0).at(0).toInt(), 4);
    QCOMPARE(names.count(), 1);
    QCOMPARE(names.at(0).at(1).toString(), QStringLiteral("Camera 1"));
    QCOMPARE(status.count(), 1);

    // Payloads of the requests with one code, in hex and in the order received.
    auto payloads = [&e](int anCode) {
        QStringList l;
        for (const auto &r : e.rec.requests())
            if (r.mnCode == anCode)
                l << QString::fromLatin1(r.mabPayload.toHex());
        return l;
    };
    e.worker->sendPtzCommand(ePTZ_Stop, 0, 5);
    QTRY_COMPARE(payloads(0x25).size(), 1);
    e.worker->sendPtzCommand(ePTZ_RightDown, 3, 9);
    // The second byte carries the last argument: 5 gives 05 and 9 gives 09.
    QTRY_COMPARE(payloads(0x25), (QStringList{"00050000", "20090000"}));

    // Pause and resume of a live eric stream: stop and start video.
    QVERIFY(waitIdle(e.worker));
    e.worker->pause();
    quint16 seq = 1;
    // Feeds video packets with rising sequence numbers while waiting, until the recorder has seen
    // a second 0x16 request, the one that stops video.
    QVERIFY(QTest::qWaitFor(
        [&] {
            e.rec.peer().sendInterleaved(0, tnRtpTest::rtp("\x41", true, 96, seq++));
            QTest::qWait(20);
            return payloads(0x16).size() == 2;
        },
        5000));
    QVERIFY(waitIdle(e.worker));
    e.worker->slot_play();
    // The first byte switches video: on from the start-up, off by pause(), on again by
    // slot_play().
    QTRY_COMPARE(payloads(0x16), (QStringList{"01000000", "00000000", "01000000"}));
}

void tst_RTSPStreamer::ericLoginRefused()
{
    tsEricWorker e;
    QVERIFY(e.start(0, false, QStringLiteral("wrong")));
    QSignalSpy errors(e.worker.data(), &RTSPStreamer::sig_rtspError);
    e.worker->startup();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 5000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Password error"));
    QCOMPARE(errors.at(0).at(1).toInt(), 401);
    // After the refusal the session is closed properly, with a TEARDOWN to the recorder.
    QTRY_VERIFY(e.rec.trace().contains(QStringLiteral("TEARDOWN")));
}

void tst_RTSPStreamer::ericPlayback()
{
    tsEricWorker e;
    QVERIFY(e.start(1, false));
    e.worker->startup();
    QTRY_VERIFY_WITH_TIMEOUT(e.rec.trace().count(QStringLiteral("0x13")) >= 1, 5000);
    QVERIFY(waitIdle(e.worker)); // a playback session idles after its status record
    // Unlike the live start-up, this one ends at 0x13: no PLAY goes out until a playback is asked
    // for.
    QCOMPARE(e.rec.trace().join(' '), QStringLiteral("OPTIONS DESCRIBE SETUP 0x10 0x37 0x13"));

    // Mode byte and channel mask of each playback record.
    auto modes = [&e]() {
        QStringList l;
        // The casts keep a byte above 127 from becoming negative. The text is decimal, so a byte
        // 0x10 reads as 16.
        for (const auto &r : e.rec.requests())
            if (r.mnCode == 0x19)
                l << QStringLiteral("%1/%2").arg(int(quint8(r.mabPayload.at(8)))).arg(int(quint8(r.mabPayload.at(12))));
        return l;
    };
    quint16 seq = 1;
    // Sends video packets until the recorder has at least the given number of playback records, or
    // fails after 5 seconds.
    auto pokeUntil = [&](int anCount) {
        return QTest::qWaitFor(
            [&] {
                e.rec.peer().sendInterleaved(0, tnRtpTest::rtp("\x41", true, 96, seq++));
                QTest::qWait(20);
                return modes().size() >= anCount;
            },
            5000);
    };
    // Mask 0x5 has bits 0 and 2 set and must come back unchanged in every later record.
    e.worker->startPlaybackEric(0x5);
    QTRY_COMPARE(modes(), QStringList{"1/5"});
    QVERIFY(waitIdle(e.worker));
    e.worker->pause();
    QVERIFY(pokeUntil(2));
    QVERIFY(waitIdle(e.worker));
    e.worker->slot_play(); // resumes the sent pause
    QTRY_COMPARE(modes().size(), 3);
    QVERIFY(waitIdle(e.worker));
    e.worker->setPlaybackSpeed(-8);
    QVERIFY(pokeUntil(4));
    QVERIFY(waitIdle(e.worker));
    e.worker->setPlaybackSpeed(16);
    QVERIFY(pokeUntil(5));
    // In order: start 1, pause 16, resume 1, speed -8 as mode 10 and speed 16 as mode 15.
    QCOMPARE(modes(), (QStringList{"1/5", "16/5", "1/5", "10/5", "15/5"}));
}

void tst_RTSPStreamer::ericPlayWaitsForReadyRecorder()
{
    tsEricWorker e;
    QVERIFY(e.start(1, false));
    e.worker->startup();
    QVERIFY(waitIdle(e.worker));
    // Also used as an index into the trace below, which works because the trace has one entry per
    // request.
    const int nBefore = e.rec.requests().size();
    // Rounded down to a whole second, since the record carries seconds: 1700000000987 becomes
    // 1700000000000.
    const qint64 lStart = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    PlayTimes t;
    t.base = t.start = lStart;
    t.speed = 1;
    e.worker->setPlayback(t); // the recorder's start-up is not complete: nothing goes out
    QTest::qWait(300);
    QCOMPARE(e.rec.requests().size(), nBefore);

    e.node->mbEricReady = true;
    e.worker->setPlayback(t);
    // Exactly one PLAY and one record: the clip held back before is not sent late in addition.
    QTRY_COMPARE(e.rec.trace().mid(nBefore), (QStringList{"PLAY", "0x19"}));
    qint32 nOffset = 0;
    onStream(e.worker, [&nOffset](tcRTSPStream *s) { nOffset = s->ericCommands().state().mnClockOffset; });
    const QByteArray abStart = e.rec.requests().last().mabPayload;
    // The first four bytes are the start in seconds, little-endian, less the clock offset held by
    // the stream. With an offset of 5, 1700000000000 ms would go out as 1699999995.
    QCOMPARE(qint64(qFromLittleEndian<quint32>(abStart.constData())), lStart / 1000 - nOffset);
    QCOMPARE(int(abStart.at(8)), 1);
}

void tst_RTSPStreamer::ericExport()
{
    tsEricWorker e;
    QVERIFY(e.start(1, true));
    QSignalSpy ready(e.worker.data(), &RTSPStreamer::sig_exportReadyEric);
    QSignalSpy next(e.worker.data(), &RTSPStreamer::sig_startNextExportEric);
    // The writer is in place before the session starts, so the export is already pending when the
    // recorder becomes ready.
    QPointer<tcExportSink> pSink = e.worker->beginExport(QStringLiteral("eric.mkv"));
    QVERIFY(pSink);
    e.worker->startup();
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    // An export session logs in with 0x10 and goes straight to PLAY, without the 0x37 and 0x13 of
    // a playback session.
    QCOMPARE(e.rec.trace().join(' '), QStringLiteral("OPTIONS DESCRIBE SETUP 0x10 PLAY"));

    const qint64 lBase = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000 - 3600000;
    PlayTimes t;
    t.base = t.start = lBase;
    // Stop and endTime differ on purpose, 10 and 5 minutes after the base, so the check below
    // shows that the Backup request takes its end from endTime.
    t.stop = lBase + 600000;
    t.endTime = lBase + 300000;
    t.speed = 1;
    e.worker->setPlayback(t);
    e.worker->sendBackupCmdEric();
    QTRY_COMPARE(e.rec.trace().count(QStringLiteral("0x27")), 1);
    qint32 nOffset = 0;
    onStream(e.worker, [&nOffset](tcRTSPStream *s) { nOffset = s->ericCommands().state().mnClockOffset; });
    const QByteArray abBackup = e.rec.requests().last().mabPayload;
    QCOMPARE(qint64(qFromLittleEndian<quint32>(abBackup.constData())), lBase / 1000 - nOffset);
    QCOMPARE(qint64(qFromLittleEndian<quint32>(abBackup.constData() + 4)), t.endTime / 1000 - nOffset);
    QCOMPARE(int(abBackup.at(12)), 1); // the export is still pending
    QVERIFY(e.worker->isExporting());

    // The second Backup reply ends the export: the writer gets its end mark.
    QVERIFY(waitIdle(e.worker));
    e.worker->sendBackupCmdEric();
    QTRY_VERIFY(gSinkLog.contains(QStringLiteral("eric.mkv end mark")));
    QVERIFY(!e.worker->isExporting());
    QTRY_COMPARE(next.count(), 1);
    e.worker.reset();
    flushDeletes();
    // The end mark made the writer release itself, so nothing is left of it once the deferred
    // deletes have run.
    QVERIFY(!pSink);
}

void tst_RTSPStreamer::ericSearch()
{
    tsEricWorker e;
    QVERIFY(e.start(1, false));
    QSignalSpy results(e.worker.data(), &RTSPStreamer::sig_searchResult);
    e.worker->startup();
    QVERIFY(waitIdle(e.worker));
    tpSearchReq req(new RecordingSearch);
    req->date = QDate(2026, 12, 1);
    // startSearchEric() takes no arguments; the worker finds the request at the node, so it must
    // be put there first.
    e.node->putSearchRequest(0, req);
    e.worker->startSearchEric();
    QTRY_COMPARE(results.count(), 2);
    QStringList lDates;
    for (const auto &r : e.rec.requests())
        if (r.mnCode == 0x21 || r.mnCode == 0x23)
            lDates << QString::number(qFromLittleEndian<quint32>(r.mabPayload.constData()));
    // Both search requests carry the day as the seconds of its midnight in UTC, here 1796083200,
    // whatever time zone the test runs in.
    const QString strMidnight = QString::number(QDateTime(req->date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
    QCOMPARE(lDates, (QStringList{strMidnight, strMidnight}));
    QCOMPARE(results.at(0).at(0).toInt(), 0);
}

void tst_RTSPStreamer::signalLog_data()
{
    QTest::addColumn<QString>("operation");
    // Compared with the end of the logged line; an empty text means that the operation must log
    // nothing.
    QTest::addColumn<QString>("line"); // after the time, "SIG :" and the worker
    QTest::newRow("slot_play") << "slot_play" << "slot_play sig_play";
    QTest::newRow("pause") << "pause" << "pause sig_pause";
    QTest::newRow("setPlayback") << "setPlayback" << "setPlayback sig_playback";
    QTest::newRow("startPlaybackEric") << "startPlaybackEric" << "startPlaybackEric sig_play";
    QTest::newRow("startSearchEric") << "startSearchEric" << "startSearchEric sig_search";
    QTest::newRow("sendRtspPlay") << "sendRtspPlay" << "sendRtspPlay sig_rtspPlay";
    QTest::newRow("teardown logs nothing") << "teardown" << "";
}

namespace {
QStringList gLogLines;
// Keeps the worker's own lines (test thread); the stream thread's lines are not the subject.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &astrMsg)
{
    // The handler is called on whichever thread logs. This test also keeps the list to one thread,
    // so it needs no lock.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        gLogLines << astrMsg;
}
} // namespace

void tst_RTSPStreamer::signalLog()
{
    QFETCH(QString, operation);
    QFETCH(QString, line);
    // The mask is set before the stream thread starts, and that thread is done with it before it is restored.
    const int nMask = gnLogMask;
    gnLogMask = eLogSignals;
    const QtMessageHandler old = qInstallMessageHandler(captureLog);
    tsWorker w;
    // Drops what the creation of the worker logged, so that only the operation's own lines remain.
    gLogLines.clear();
    if (operation == QLatin1String("slot_play"))
        w.worker->slot_play();
    else if (operation == QLatin1String("pause"))
        w.worker->pause();
    else if (operation == QLatin1String("setPlayback"))
        w.worker->setPlayback(PlayTimes());
    else if (operation == QLatin1String("startPlaybackEric"))
        w.worker->startPlaybackEric(1);
    else if (operation == QLatin1String("startSearchEric"))
        w.worker->startSearchEric();
    else if (operation == QLatin1String("sendRtspPlay"))
        w.worker->sendRtspPlay();
    else
        w.worker->teardown();
    // Copied before the worker is destroyed, so lines logged during its shutdown do not count.
    const QStringList lLines = gLogLines;
    w.worker.reset(); // its thread ends here
    flushDeletes();
    qInstallMessageHandler(old);
    gnLogMask = nMask;
    if (line.isEmpty()) {
        QCOMPARE(lLines, QStringList());
        return;
    }
    QCOMPARE(lLines.size(), 1);
    // Matches a line such as 12:34:56.789 SIG : RTSPStreamer(0x7f10) slot_play sig_play. The
    // quotes around the time are optional, because Qt's debug stream may print a string with them.
    QVERIFY2(QRegularExpression(QStringLiteral("^\"?\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\"? SIG : RTSPStreamer\\(0x[0-9a-f]+\\) "))
                 .match(lLines.at(0))
                 .hasMatch(),
             qPrintable(lLines.at(0)));
    QVERIFY2(lLines.at(0).endsWith(line), qPrintable(lLines.at(0)));
}

// Supplies main() and runs the private slots as tests. The moc file is included below because
// classes with Q_OBJECT are defined in this source file itself.
QTEST_MAIN(tst_RTSPStreamer)
#include "tst_rtspstreamer.moc"
