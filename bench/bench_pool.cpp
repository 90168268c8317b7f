// Stream-worker pool figures against GStreamer's RTSP server (tests/peers/rtsp_peer.py):
//  1. threads, sockets and resident memory for 16, 36 and 64 distinct streams;
//  2. the same for 1, 16 and 64 tiles on one stream (one worker);
//  3. time from a tile's high-stream request to its move, and the frames it showed meanwhile.
// Usage: bench-pool [rounds of the swap (default 10)]
#include "procstatus.h"
#include "cameranode.h"
#include "connections.h"
#include "constants.h"
#include "faketile.h"
#include "poolstreams.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

struct tsUsage
{
    int threads = 0;
    int rssKb = 0;
};

// Snapshot for the tables below, which print threads and memory as the growth over the baseline;
// sockets are printed as absolute counts.
tsUsage usage()
{
    tsUsage u;
    u.threads = int(procStatusValue("Threads:"));
    u.rssKb = int(procStatusValue("VmRSS:"));
    return u;
}

// Counts the descriptors whose link text begins with "socket:". Such links point to no real file,
// and QDir lists broken links only with the System filter.
int socketCount()
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char buf[256] = {};
        const QByteArray path = fds.filePath(fd).toLocal8Bit();
        // readlink() adds no terminating zero and returns the length, so the text is built from
        // that length. A descriptor that has closed since the listing, such as the one used for
        // the listing itself, gives -1 and is skipped.
        const ssize_t len = readlink(path.constData(), buf, sizeof buf - 1);
        if (len > 0 && QByteArray(buf, int(len)).startsWith("socket:"))
            ++n;
    }
    return n;
}

// Keeps events flowing for at least the given time. Deferred deletions are sent explicitly because
// processEvents() can leave them pending when no exec() is running.
void spin(int anMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < anMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_peer.py"), "--width", "160", "--height", "120", "--fps",
                "25", "--gop", "25"});
    if (!peer.waitForReadyRead(20000)) {
        fprintf(stderr, "RTSP peer did not start\n");
        return 1;
    }
    // Five characters are dropped before parsing, so "PORT 8554" gives 8554. A line without the
    // prefix or with port 0 is printed as the error.
    const QByteArray ready = peer.readLine().trimmed();
    const quint16 port = quint16(ready.mid(5).toUInt());
    if (!ready.startsWith("PORT") || !port) {
        fprintf(stderr, "RTSP peer: %s\n", ready.constData());
        return 1;
    }

    // Set before the node is added, so that getConnection() can use this creator. The deleter is
    // deleteLater, so such an object goes away only when deferred deletions are handled, as spin()
    // does.
    Connections::registerConnectionCreator(eNodeOnvifCamera, [](const tpNetNode &n) {
        return QSharedPointer<HttpConnection>(new tcIdleConnection(n), &QObject::deleteLater);
    });
    // Lets the pool work on the fake tiles through plain functions. The hook that receives a
    // worker stores it in the tile and notes the time since mSwapClock was started; the swap table
    // at the end takes its milliseconds from there.
    Connections::setTileHooks({[](VideoViewer *t) -> QObject * { return asTile(t); },
                               [](VideoViewer *t) { return asTile(t)->mbHigh; },
                               [](VideoViewer *t, bool abHigh) { asTile(t)->mbHigh = abHigh; },
                               [](VideoViewer *t, const tpRTSPStreamer &w) {
                                   asTile(t)->mpStreamer = w;
                                   asTile(t)->mlSwapMs = asTile(t)->mSwapClock.elapsed();
                               },
                               [](VideoViewer *t) { return asTile(t)->mpSource; }, nullptr, nullptr});
    Connections mgr;
    const tpNetNode node(new tcBenchNode(QStringLiteral("rtsp://127.0.0.1:%1/test").arg(port)));
    mgr.addNode(node, false);
    const auto conn = mgr.getConnection(QStringLiteral("Cam"));
    conn->waitRetry(false); // counts as connected
    spin(200);
    // Taken after 200 ms of event processing with the idle connection in place, so its cost is not
    // charged to the streams.
    const tsUsage base = usage();
    printf("baseline: threads %d, sockets %d, RSS %d KiB\n", base.threads, socketCount(), base.rssKb);

    printf("\ndistinct streams (one tile each)\n%8s %8s %8s %8s %10s %10s\n", "streams", "workers", "threads",
           "sockets", "RSS KiB", "ready ms");
    for (int n : {16, 36, 64}) {
        QList<QSharedPointer<tcFakeTile>> tiles;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < n; ++i) {
            auto tile = QSharedPointer<tcFakeTile>::create();
            // The index selects the stream, so each tile asks for a different one; the second
            // table passes 0 for all its tiles and so shares one.
            tile->mpStreamer = mgr.getStreamer(record(port, i, false), conn, asViewer(tile.data()), false);
            tiles << tile;
        }
        // Ready means that the slowest tile has its first frame. The clock has run since before
        // the first getStreamer() call, so creating the workers is included.
        const bool all = waitFor(
            [&] {
                for (const auto &t : tiles)
                    if (t->mnFrames == 0)
                        return false;
                return true;
            },
            60000);
        const qint64 readyMs = clock.elapsed();
        spin(500);
        const tsUsage u = usage();
        printf("%8d %8d %8d %8d %10d %10s\n", n, int(mgr.pooledStreamers("Cam").size()), u.threads - base.threads,
               socketCount(), u.rssKb - base.rssKb, all ? qPrintable(QString::number(readyMs)) : "timeout");
        // Takes the connection down, marks it as connected again and drops the tiles. The 1.5 s
        // that follow give workers time to end and be deleted, so that they do not show up in the
        // next row.
        mgr.setConnected(QStringLiteral("Cam"), false, false);
        conn->waitRetry(false);
        tiles.clear();
        spin(1500);
    }

    printf("\ntiles on one stream\n%8s %8s %8s %8s %10s\n", "tiles", "workers", "threads", "sockets", "RSS KiB");
    for (int n : {1, 16, 64}) {
        QList<QSharedPointer<tcFakeTile>> tiles;
        for (int i = 0; i < n; ++i) {
            auto tile = QSharedPointer<tcFakeTile>::create();
            tile->mpStreamer = mgr.getStreamer(record(port, 0, false), conn, asViewer(tile.data()), false);
            tiles << tile;
        }
        // One worker feeds all the tiles here, so the last tile's first frame is enough to go on.
        waitFor([&] { return tiles.last()->mnFrames > 0; }, 30000);
        spin(500);
        const tsUsage u = usage();
        printf("%8d %8d %8d %8d %10d\n", n, int(mgr.pooledStreamers("Cam").size()), u.threads - base.threads,
               socketCount(), u.rssKb - base.rssKb);
        mgr.setConnected(QStringLiteral("Cam"), false, false);
        conn->waitRetry(false);
        tiles.clear();
        spin(1500);
    }

    printf("\nlow -> high swap (%d rounds)\n%8s %12s %14s\n", rounds, "round", "swap ms", "frames meanwhile");
    auto source = tpDVChannel::create(QStringLiteral("Cam"), 0, QStringLiteral("Cam"));
    source->setStreamList(tsStreamList(tsStreamRef("Main", "1"), tsStreamRef("Sub", "2")));
    QList<qint64> times;
    for (int r = 0; r < rounds; ++r) {
        tcFakeTile tile;
        tile.mpSource = source;
        tile.mpStreamer = mgr.getStreamer(record(port, 0, false), conn, asViewer(&tile), false);
        // Waits for at least six frames, so the low stream is really running when the swap is
        // requested.
        waitFor([&] { return tile.mnFrames > 5; }, 30000);
        // Holding this reference keeps the old worker alive, so its address cannot be reused and
        // the comparison below reliably detects a new one.
        const tpRTSPStreamer low = tile.mpStreamer;
        tile.mbHigh = true;
        const int before = tile.mnFrames;
        // Started directly before the request, because the worker hook reads this clock when the
        // tile moves.
        tile.mSwapClock.start();
        mgr.streamChange(asViewer(&tile), QStringLiteral("Cam"), true, low);
        const bool moved = waitFor([&] { return tile.mpStreamer != low; }, 30000);
        // Frames that arrived between the request and the end of the wait: at the peer's 25 frames
        // per second, a swap of 400 ms with no gap in the picture gives about 10.
        printf("%8d %12s %14d\n", r + 1, moved ? qPrintable(QString::number(tile.mlSwapMs)) : "timeout",
               tile.mnFrames - before);
        if (moved)
            times << tile.mlSwapMs;
        mgr.setConnected(QStringLiteral("Cam"), false, false);
        conn->waitRetry(false);
        spin(500);
    }
    if (!times.isEmpty()) {
        std::sort(times.begin(), times.end());
        // Rounds that timed out are not in the list. For ten values the median is taken at index
        // 5, the sixth smallest.
        printf("swap ms: min %lld, median %lld, max %lld\n", times.first(), times.at(times.size() / 2), times.last());
    }
    peer.terminate();
    peer.waitForFinished(3000);
    return 0;
}

#include "bench_pool.moc"
