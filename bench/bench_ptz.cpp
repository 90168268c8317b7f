// Dome control figures against the maker's-server stand-in behind lighttpd
// (tests/peers/cq_server_peer.py), with 16 distinct streams of GStreamer's RTSP
// server decoding meanwhile:
//  1. press-to-request latency: a dock button pressed (and released) until the
//     stand-in has logged the start (stop) request; median and p95;
//  2. a looped tour's go-to-preset requests as the stand-in logged them, against
//     the dwells (time unit shortened to 250 ms per dwell second);
//  3. a tank recorder (tests/peers/tank_peer.py) steered from the dock while a read
//     of the same connection is stuck (nothing, a snapshot stalled after half its
//     body, a snapshot dripping a byte per 100 ms, a recording search stalled):
//     press and release until the recorder logged the start and the stop, and the
//     start-to-stop gap the recorder saw for a button held 300 ms (from the press).
// Usage: QT_QPA_PLATFORM=offscreen bench-ptz [presses (default 40)] [tank presses per case (default 10)]
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "cqconnection.h"
#include "domecontroldock.h"
#include "faketankserver.h"
#include "faketile.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "poolstreams.h"
#include "tankconnection.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"
#include "tourstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The one connection the tour runner looks up by name.
class tcBenchManager : public tcConnectionsInterface
{
public:
    bool isActive(const QString &) const override { return true; }
    void searchHost(const QString &astrName, tpSearchReq apRequest) override
    {
        // An unknown name gives a null connection, and the request is then dropped without an
        // error.
        if (const auto conn = getConnection(astrName))
            conn->startSearch(apRequest);
    }
    tpRTSPStreamer getStreamer(const RtspStreamRecord &, QSharedPointer<HttpConnection>, VideoViewer *,
                               bool) override
    {
        // An empty streamer will do here: the 16 tiles get theirs from a separate Connections
        // object in main.
        return {};
    }
    // The name is compared with the node of the current connection, so mpConnection has to be set
    // before the first lookup. Any other name gives a null pointer.
    QSharedPointer<HttpConnection> getConnection(const QString &astrName) const override
    {
        return astrName == mpConnection->nodeName() ? mpConnection : QSharedPointer<HttpConnection>();
    }
    // benchTankBesideReads swaps in the tank's connection for its run and puts this one back
    // afterwards.
    QSharedPointer<HttpConnection> mpConnection;
};

// The main window as the dock and the tour runner see it.
class tcBenchWindow : public tcMainWindowBase
{
public:
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mpManager; }
    QSharedPointer<tcConnectionsInterface> mpManager;
};

// Takes microseconds and returns milliseconds, or 0 for an empty list. The list is passed by
// value, so sorting it leaves the caller's order alone.
double percentile(QList<qint64> alValues, double adP)
{
    if (alValues.isEmpty())
        return 0;
    std::sort(alValues.begin(), alValues.end());
    // Picks the nearest rank instead of interpolating. With 40 values the p95 is index int(0.95 *
    // 39 + 0.5) = 37, the third largest; with 10 values it is int(9.05) = 9, the largest, so a
    // short run reports its maximum as p95.
    const int i = qBound(0, int(adP * (alValues.size() - 1) + 0.5), alValues.size() - 1);
    return alValues.at(i) / 1000.0;
}

// Counts finished searches. A search that fails counts like one that completes, because the bench
// only asks whether a read is still pending.
class tcReadListener : public RecordingSearchInterface
{
public:
    void onSearchComplete(tpNetNode, tpVideoNode) override { ++ended; }
    void onSearchError(tpNetNode, tpVideoNode, QString) override { ++ended; }
    int ended = 0;
};

// Counts exact matches over the whole log. Callers compare the result with a running press or read
// number, so the log must not be cleared in the middle of a case.
int countPath(const QList<tsTankRequest> &alLog, const QString &astrPath)
{
    return int(std::count_if(alLog.cbegin(), alLog.cend(), [&](const tsTankRequest &r) { return r.path == astrPath; }));
}

// Step 3: the dock steers a tank recorder's channel 2 while a read of the same connection is stuck.
void benchTankBesideReads(tcBenchManager &arManager, tcDomeControlDock &arDock, int anPresses)
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    tcFakeTankServer tank;
    tank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(2));
    tank.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(8554, 6036));
    // Two channels are listed, so the channel 2 that the dock steers and the reads ask for exists.
    tank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Dome"}));
    tank.setRoute("PtzGetPresets", 200, "<config><presetInfo/></config>");
    if (!tank.start()) {
        fprintf(stderr, "tank peer did not start\n");
        return;
    }
    const tpNetNode node =
        NetNode::createNode(eNodeDVRecorder, cqLoopbackHost(tank.port()), QStringLiteral("Tank"), "tank");
    // With deleteLater the connection is destroyed from the event loop, not at the moment the last
    // reference goes, which may be inside one of its own signals.
    QSharedPointer<TankConnection> conn(new TankConnection(node), &QObject::deleteLater);
    bool connected = false;
    QObject::connect(conn.data(), &HttpConnection::sig_connected, [&] { connected = true; });
    conn->tryConnect(false);
    if (!waitFor([&] { return connected; }, 15000)) {
        fprintf(stderr, "tank connection failed\n");
        return;
    }
    // Kept so that the dock and the manager can be handed back to the server connection at the
    // end.
    const QSharedPointer<HttpConnection> previous = arManager.mpConnection;
    arManager.mpConnection = conn;
    arDock.setTarget(conn, 0, 2, false);
    auto *left = arDock.findChild<QPushButton *>(QStringLiteral("pushButton_left"));
    const int holdMs = 300;
    // Snapshots report through this signal counter and searches through the listener. The
    // expressions below pick one of the two by the kind of read in the case.
    int snapshotsAnswered = 0;
    QObject::connect(conn.data(), &HttpConnection::sig_gotSnapshot, [&] { ++snapshotsAnswered; });
    tcReadListener listener;

    // One kind of obstruction: the route that gets stuck, and the keys that tell the peer how to
    // deliver its answer.
    struct tsCase
    {
        const char *name;
        QString route; // empty: nothing waits
        QJsonObject delivery;
    };
    // The answer body is 400 bytes, so a stall after 200 leaves half of it outstanding, and a byte
    // per 100 ms would need 40 s for the whole.
    const QList<tsCase> cases{{"nothing waiting", QString(), {}},
                              {"snapshot stalled after half its body", "GetSnapshotByTime", {{"stall_after", 200}}},
                              {"snapshot dripping", "GetSnapshotByTime", {{"drip_ms", 100}}},
                              {"recording search stalled", "SearchRecordDate", {{"stall_after", 200}}}};
    printf("\ntank recorder, PTZ beside a stuck read of the same connection (%d presses each, held %d ms)\n"
           "%-38s %10s %10s %10s %10s %12s\n",
           anPresses, holdMs, "read in flight", "press", "p95", "release", "p95", "held at rec");
    printf("%-38s %10s %10s %10s %10s %12s\n", "", "median ms", "ms", "median ms", "ms", "median ms");
    const QString start = QStringLiteral("PtzControl/2/Left");
    const QString stop = QStringLiteral("PtzControl/2/Stop");
    // One untimed press first: the connection's sockets and threads are made.
    emit left->pressed();
    emit left->released();
    // The warm-up stop must be in the log before the first case clears it. Arriving later, it
    // would be taken for the stop of press 0.
    waitFor([&] { return countPath(tank.requests(), stop) > 0; }, 10000);
    for (const tsCase &c : cases) {
        // Every count below starts from an empty log: press i is done when the log holds more than
        // i starts and more than i stops.
        tank.clearLogs();
        QJsonObject route{{"body_hex", QString::fromLatin1(QByteArray(400, 'a').toHex())}};
        // The delivery keys join the body in one route object; a case without any would answer
        // normally.
        for (auto it = c.delivery.begin(); it != c.delivery.end(); ++it)
            route.insert(it.key(), it.value());
        if (!c.route.isEmpty())
            tank.setRoute(c.route, route);
        const bool snapshot = c.route == QLatin1String("GetSnapshotByTime");
        const QString readPath = c.route + QStringLiteral("/2");
        int issued = 0;
        // The counters run on through all cases, so each case works with the difference from its
        // own start. The second snapshot case begins with the answers of the first already
        // counted.
        int endedBefore = snapshot ? snapshotsAnswered : listener.ended;
        QList<qint64> pressUs, releaseUs;
        QList<double> heldMs;
        QElapsedTimer clock;
        for (int i = 0; i < anPresses; ++i) {
            // Reads of this case that have ended. When it equals issued, none is in flight and a
            // new one is sent; while one is still stuck, the next presses share it. At i = 0 both
            // are 0, so the first press gets a read.
            const int ended = (snapshot ? snapshotsAnswered : listener.ended) - endedBefore;
            if (!c.route.isEmpty() && ended >= issued) {
                // A new read goes out and is at the recorder, stuck, before the button is pressed.
                if (snapshot) {
                    tsSnapshotRequest req;
                    req.mpNode = conn->mmapChannels.value(2);
                    req.mdtSnapshot = QDateTime::currentDateTime().addSecs(-3600 - i);
                    conn->requestSnapshot(req);
                } else {
                    // The month moves on with each press and starts again after twelve: i = 0 asks
                    // for January, i = 11 for December, i = 12 for January again.
                    node->startDaySearch(node->videoNode(0, 2), QDate(2021, 1 + i % 12, 1), &listener);
                }
                ++issued;
                // Without this wait the press could overtake the read and be measured with nothing
                // in its way.
                waitFor([&] { return countPath(tank.requests(), readPath) >= issued; }, 10000, 1);
            }
            // The button is held for the same time whenever the start arrives.
            qint64 pressed = -1, released = -1;
            QElapsedTimer releaseClock;
            // Notes the first moment each request is seen in the log, with -1 for not yet. It is
            // polled both during the hold and after the release, so a start that arrives only
            // after the release is still timed from the press.
            auto watch = [&] {
                const QList<tsTankRequest> log = tank.requests();
                if (pressed < 0 && countPath(log, start) > i)
                    pressed = clock.nsecsElapsed() / 1000;
                // The release clock is invalid until it is started, which keeps a stop from being
                // timed before the button is up.
                if (released < 0 && releaseClock.isValid() && countPath(log, stop) > i)
                    released = releaseClock.nsecsElapsed() / 1000;
                return pressed >= 0 && released >= 0;
            };
            clock.start();
            emit left->pressed();
            // The condition is false on purpose: the wait then lasts the full hold time, while
            // watch runs at each poll and catches a start that arrives meanwhile.
            waitFor([&] {
                watch();
                return false;
            }, holdMs, 1);
            releaseClock.start();
            emit left->released();
            // A press whose start or stop is not logged within a minute ends the case. It adds no
            // sample, so the figures cover completed presses only.
            if (!waitFor(watch, 60000, 1))
                break;
            pressUs << pressed;
            releaseUs << released;
            const QList<tsTankRequest> log = tank.requests();
            double at[2] = {0, 0};
            int seen[2] = {0, 0};
            // Finds the start and the stop number i by the recorder's own times, free of this
            // side's polling delay. The counter is compared before it is raised, so for i = 2 the
            // third match of each path is taken.
            for (const tsTankRequest &r : log) {
                const int k = r.path == start ? 0 : r.path == stop ? 1 : -1;
                if (k >= 0 && seen[k]++ == i)
                    at[k] = r.time;
            }
            // The recorder's times are in seconds, the table is in milliseconds.
            heldMs << (at[1] - at[0]) * 1000.0;
        }
        // The median is read straight from the middle of this list, so it has to be in order;
        // percentile sorts its own copy.
        std::sort(heldMs.begin(), heldMs.end());
        printf("%-38s %10.1f %10.1f %10.1f %10.1f %12.1f\n", c.name, percentile(pressUs, 0.5),
               percentile(pressUs, 0.95), percentile(releaseUs, 0.5), percentile(releaseUs, 0.95),
               heldMs.isEmpty() ? 0.0 : heldMs.at(heldMs.size() / 2));
        if (!c.route.isEmpty())
            tank.removeRoute(c.route);
        // The stuck read ends (its time-out) before the next case starts.
        waitFor([&] { return (snapshot ? snapshotsAnswered : listener.ended) - endedBefore >= issued; }, 60000);
    }
    // Dock and manager let go of the tank before its connection is closed, because main's dock
    // lives on after this function.
    arDock.setTarget(previous, 1, 1, false);
    arManager.mpConnection = previous;
    // The qualified name calls the base class's version directly, bypassing any override in
    // TankConnection.
    conn->HttpConnection::tryConnect(false);
    conn->disConnect();
    tank.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Keeps a proxy configured on the machine from getting between the bench and its loopback
    // peers.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // atoi gives 0 for text that is not a number, so a bad argument ends up at the minimum of 2
    // presses.
    const int presses = argc > 1 ? qMax(2, atoi(argv[1])) : 40;
    const int tankPresses = argc > 2 ? qMax(1, atoi(argv[2])) : 10;

    // 16 tiles playing.
    QProcess rtsp;
    rtsp.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_peer.py"),
                                                    "--width", "320", "--height", "240", "--fps", "25"});
    if (!rtsp.waitForReadyRead(20000)) {
        fprintf(stderr, "RTSP peer did not start\n");
        return 1;
    }
    // The peer's first line has five characters before the port number; mid(5) drops them.
    const quint16 rtspPort = quint16(rtsp.readLine().trimmed().mid(5).toUInt());
    Connections::registerConnectionCreator(eNodeOnvifCamera, [](const tpNetNode &n) {
        return QSharedPointer<HttpConnection>(new tcIdleConnection(n), &QObject::deleteLater);
    });
    // The manager knows tiles only as VideoViewer pointers and reaches their state through these
    // functions, which map each pointer to its tcFakeTile.
    Connections::setTileHooks({[](VideoViewer *t) -> QObject * { return asTile(t); },
                               [](VideoViewer *t) { return asTile(t)->mbHigh; },
                               [](VideoViewer *t, bool abHigh) { asTile(t)->mbHigh = abHigh; },
                               [](VideoViewer *t, const tpRTSPStreamer &w) { asTile(t)->mpStreamer = w; },
                               [](VideoViewer *t) { return asTile(t)->mpSource; }, nullptr, nullptr});
    QSharedPointer<Connections> mgr(new Connections);
    mgr->addNode(tpNetNode(new tcBenchNode(QStringLiteral("rtsp://127.0.0.1:%1/test").arg(rtspPort))), false);
    const auto idle = mgr->getConnection(QStringLiteral("Cam"));
    idle->waitRetry(false);
    QList<QSharedPointer<tcFakeTile>> tiles;
    for (int i = 0; i < 16; ++i) {
        auto tile = QSharedPointer<tcFakeTile>::create();
        // The index i goes into the record, which gives the tiles separate streams. The tile holds
        // the streamer, so clearing the tile list at the end lets go of the streamers too.
        tile->mpStreamer = mgr->getStreamer(record(rtspPort, i, false), idle, asViewer(tile.data()), false);
        tiles << tile;
    }
    // Each tile must have shown a frame, so the decoding load is there before anything is timed. A
    // time-out is printed but does not end the run.
    const bool playing = waitFor(
        [&] { return std::all_of(tiles.cbegin(), tiles.cend(), [](const auto &t) { return t->mnFrames > 0; }); },
        60000);
    printf("16 tiles playing: %s\n", playing ? "yes" : "no (timeout)");

    // The maker's server.
    tcLighttpdPeer peer;
    const quint16 port = peer.addListener(tcLighttpdPeer::eAuthDigest);
    if (!peer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py"))) {
        fprintf(stderr, "lighttpd peer did not start: %s\n", peer.output().constData());
        return 1;
    }
    const tpNetNode server = NetNode::createNode(eNodeCQServer, cqLoopbackHost(port), QStringLiteral("Srv"), "");
    QSharedPointer<HttpConnection> conn(new CQConnection(server));
    bool connected = false;
    QObject::connect(conn.data(), &HttpConnection::sig_connected, [&] { connected = true; });
    conn->tryConnect(true);
    if (!waitFor([&] { return connected; }, 15000)) {
        fprintf(stderr, "server connection failed\n");
        return 1;
    }

    tcBenchWindow window;
    QSharedPointer<tcBenchManager> manager(new tcBenchManager);
    manager->mpConnection = conn;
    window.mpManager = manager;
    // The global points at a local object, so it is set before the dock is made and cleared before
    // main returns.
    gpMainWindow = &window;
    tcDomeControlDock dock(QSharedPointer<HttpConnection>(), -1, -1, nullptr);
    dock.setTarget(conn, 1, 1, false);
    auto *up = dock.findChild<QPushButton *>(QStringLiteral("pushButton_up"));

    QList<qint64> pressUs, releaseUs;
    QElapsedTimer clock;
    for (int i = 0; i < presses; ++i) {
        // With the log emptied for each press, the first entry is the start and the second the
        // stop.
        peer.clearRequestLog();
        clock.start();
        emit up->pressed();
        // A request missing for 10 s ends the loop. Presses can then have one sample more than
        // releases; the heading prints the number of presses.
        if (!waitFor([&] { return peer.requestLog().size() >= 1; }, 10000, 1))
            break;
        pressUs << clock.nsecsElapsed() / 1000;
        // Restarted so that the release is timed from its own moment and not from the press.
        clock.start();
        emit up->released();
        if (!waitFor([&] { return peer.requestLog().size() >= 2; }, 10000, 1))
            break;
        releaseUs << clock.nsecsElapsed() / 1000;
    }
    printf("\npress-to-request at the stand-in (%d presses)\n%10s %10s %10s\n", int(pressUs.size()), "", "median ms",
           "p95 ms");
    printf("%10s %10.1f %10.1f\n", "press", percentile(pressUs, 0.5), percentile(pressUs, 0.95));
    printf("%10s %10.1f %10.1f\n", "release", percentile(releaseUs, 0.5), percentile(releaseUs, 0.95));

    // A looped tour: dwells 4, 8, 4, 8 "seconds" of 250 ms.
    const int unit = 250;
    const QList<int> dwells{4, 8, 4, 8};
    const tpSiteTours tours = dock.channelTours();
    tpTour tour(new tsTour);
    tour->name = QStringLiteral("Bench");
    // Step i goes to preset i + 1, so the logged presets should run 1, 2, 3, 4 and begin again.
    for (int i = 0; i < dwells.size(); ++i)
        tour->setStep(i, i + 1, dwells[i], 0);
    tours->addTour(tour);
    // Set before the tour starts: a dwell of 4 then lasts 1000 ms, one of 8 lasts 2000 ms, and a
    // full round 6 s.
    tours->setTimeUnitMs(unit);
    peer.clearRequestLog();
    QList<qint64> seen;
    clock.start();
    tours->runTour(QStringLiteral("Bench"), true, false);
    // Two full rounds and the first step of the third, 9 requests, so the jump from the last step
    // back to the first is covered twice.
    const int steps = 2 * dwells.size() + 1;
    waitFor(
        [&] {
            const int n = peer.requestLog().size();
            // Stamps every entry that is new since the last poll. Entries found together get the
            // same time, so the times are as fine as the polling.
            while (seen.size() < n)
                seen << clock.elapsed();
            return n >= steps;
        },
        60000, 1);
    tours->stopTour();
    printf("\nlooped tour, %d ms per dwell second: go-to-preset requests as logged\n%6s %8s %12s %12s %10s\n", unit,
           "step", "preset", "expected ms", "logged ms", "late ms");
    const QStringList log = peer.requestLog();
    qint64 expected = 0;
    for (int i = 0; i < seen.size() && i < log.size(); ++i) {
        // Takes all that follows arg2=, which must be the end of the entry: toInt gives 0 if other
        // text comes after the number.
        const int preset = log.at(i).section(QStringLiteral("arg2="), 1).toInt();
        printf("%6d %8d %12lld %12lld %10lld\n", i, preset, expected, seen.at(i), seen.at(i) - expected);
        // Sums the ideal dwells from the start of the tour: 0, 1000, 3000, 4000, 6000 ms and so
        // on. Nothing is reset to the logged times, so a drift shows as growing lateness.
        expected += qint64(dwells.at(i % dwells.size())) * unit;
    }

    benchTankBesideReads(*manager, dock, tankPresses);

    gpMainWindow = nullptr;
    // The tiles drop their streamers while the RTSP peer still runs; only then is the peer ended.
    tiles.clear();
    rtsp.terminate();
    rtsp.waitForFinished(5000);
    return 0;
}
