// Video wall benchmark driver: tiles fed by a synthetic source or by real stream workers.
//
//   bench-videowall synthetic <tiles> <seconds> <frame w> <frame h>
//       tiles in one 1920x1080 window, each fed 25 frames/s on the GUI thread through
//       VideoViewer::presentImage (the path of a worker's frame-ready signal): delivered and
//       presented frames per second and tile, GUI-thread and process CPU.
//   bench-videowall latency <seconds>
//       the frame buffer alone fed 25 frames/s: time each frame spends in it.
//   bench-videowall paint <frame w> <frame h> <repeats>
//       cost of painting one frame into tiles of several sizes (raster, as the window's backing store).
//   bench-videowall rtsp <tiles> <seconds> <url>
//       tiles on their own stream workers of the url, in a grid window: process CPU and frames.
//   bench-videowall stall <tiles> <stall seconds> <url>
//       tiles on workers of the url; the GUI thread is blocked for a while, then resident memory
//       is followed while the backlog drains.
// Each mode prints one line "RESULT key=value ...".
#include "procstatus.h"
#include "appglobals.h"
#include "cameranode.h"
#include "rtspstreamer.h"
#include "tilehost.h"
#include "tilestreampool.h"
#include "videoframes.h"
#include "videonode.h"
#include "videoviewer.h"
#include "videowidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVideoSurfaceFormat>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

// CPU time of the calling thread only. Callers read it on the GUI thread before and after a
// measured span, so the difference is what painting, timers and delivered signals cost that
// thread. The absolute value has no use here.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User plus system time of every thread of the process, decoding workers included. Divided by wall
// time it can exceed 100 %, since several cores may be busy at once.
double processCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// The key is passed with its colon, as in "VmRSS:". Callers treat the result as kB and divide by
// 1024 to print MB.
long statusKb(const char *apKey)
{
    return procStatusValue(apKey);
}

// Waits in a nested event loop, so timers fire, queued signals arrive and tiles repaint meanwhile.
// Replacing it with a sleep would stop the feeds and painting that the benchmark measures; only
// the stall mode does that, on purpose.
void waitMs(int aiMs)
{
    QEventLoop loop;
    QTimer::singleShot(aiMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Draws the pictures ahead of the measurement, so that the feed's cost does not include making
// them. Each has its own hue and disc position. With aiCount 8 the hue goes 0, 37, ... 259 and the
// disc's centre moves from 0.2 to 0.725 of the width, so successive pictures differ.
QList<QImage> syntheticFrames(int aiW, int aiH, int aiCount)
{
    QList<QImage> out;
    for (int i = 0; i < aiCount; ++i) {
        QImage img(aiW, aiH, QImage::Format_RGB32);
        img.fill(QColor::fromHsv((i * 37) % 360, 120, 160));
        QPainter p(&img);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(aiW * (0.2 + 0.6 * i / aiCount), aiH / 2.0), aiH / 6.0, aiH / 6.0);
        out << img;
    }
    return out;
}

// A window with a grid of tiles.
struct tsWall {
    QWidget window;
    QList<tpVideoViewer> tiles;
    explicit tsWall(int aiTiles)
    {
        // The smallest square grid that holds the tiles: 16 tiles give 4 columns, 10 tiles also
        // give 4 columns but fill only three rows. The tile's index divided by n is its row, the
        // remainder its column.
        const int n = int(std::ceil(std::sqrt(double(aiTiles))));
        auto *grid = new QGridLayout(&window);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        for (int i = 0; i < aiTiles; ++i) {
            tiles << VideoViewer::create();
            grid->addWidget(tiles.last().data(), i / n, i % n);
        }
        window.resize(1920, 1080);
        window.show();
    }
    ~tsWall()
    {
        // Adding the tiles to the layout made them children of the window, while the shared
        // handles also own them. Unparenting keeps the window's destructor from deleting a tile
        // that a handle elsewhere still refers to.
        for (const tpVideoViewer &t : tiles)
            t->setParent(nullptr);
    }
};

// Feeds all tiles from one GUI-thread timer and reports rates as differences between two readings
// of running counters. Needs at least one tile, because the rates divide by aiTiles and the result
// line reads the first tile's size.
int runSynthetic(int aiTiles, int aiSeconds, int aiW, int aiH)
{
    tsWall wall(aiTiles);
    waitMs(500);
    const QList<QImage> frames = syntheticFrames(aiW, aiH, 8);
    qint64 delivered = 0;
    int index = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    // 40 ms gives 25 ticks a second. When the GUI thread cannot keep up, QTimer skips ticks
    // instead of piling them up, so overload shows as a delivered rate below 25.
    feed.setInterval(40);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // One tick gives the same picture to every tile, and the index runs round the prepared
        // ones.
        const QImage &img = frames.at(index++ % frames.size());
        for (const tpVideoViewer &t : wall.tiles) {
            t->presentImage(img, false);
            ++delivered;
        }
    });
    feed.start();
    waitMs(1000); // buffers filled and pacing
    // The presented and painted counters are static, shared by all tiles and running since the
    // start, so the warm-up second has to be subtracted through these baselines.
    const qint64 d0 = delivered, p0 = VideoViewer::presentedFrames(), s0 = VideoWidgetSurface::paintedFrames();
    const double g0 = threadCpuSeconds(), c0 = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    waitMs(aiSeconds * 1000);
    // The time really elapsed, not the time asked for: a busy event loop can return late, and the
    // counters went on meanwhile. For example, 4000 frames in 10.0 s over 16 tiles is 25 frames/s
    // per tile.
    const double secs = clock.elapsed() / 1000.0;
    const double gui = threadCpuSeconds() - g0, cpu = processCpuSeconds() - c0;
    const double dFps = (delivered - d0) / secs / aiTiles;
    const double pFps = (VideoViewer::presentedFrames() - p0) / secs / aiTiles;
    const double sFps = (VideoWidgetSurface::paintedFrames() - s0) / secs / aiTiles;
    // Read while the feed is still running, so this is the buffers' working depth. A tile without
    // a frame buffer counts as zero.
    int queued = 0;
    for (const tpVideoViewer &t : wall.tiles)
        queued += t->frameBuffer() ? t->frameBuffer()->queued() : 0;
    std::printf("RESULT mode=synthetic tiles=%d frame=%dx%d tile=%dx%d delivered_fps=%.1f presented_fps=%.1f "
                "painted_fps=%.1f gui_cpu_pct=%.1f process_cpu_pct=%.1f mean_queue=%.1f\n",
                aiTiles, aiW, aiH, wall.tiles.first()->width(), wall.tiles.first()->height(), dFps, pFps, sFps,
                100 * gui / secs, 100 * cpu / secs, double(queued) / aiTiles);
    feed.stop();
    return 0;
}

// Stamps each frame with the time it enters the buffer and subtracts that when the sink gets it.
// Frames still waiting at the end have no latency and appear only as queue_end.
int runLatency(int aiSeconds)
{
    VideoFrames buffer(nullptr);
    QElapsedTimer clock;
    clock.start();
    QList<double> lat;
    // Start times are in microseconds and the clock in nanoseconds, hence the factor 1000. A frame
    // stamped 40000 and released at 240 ms gives (240000000 - 40000000) / 1e6 = 200 ms. Both ends
    // must use the same clock.
    buffer.setSink([&](const QVideoFrame &f) { lat << (clock.nsecsElapsed() - f.startTime() * 1000) / 1e6; });
    QImage img(64, 36, QImage::Format_RGB32);
    img.fill(Qt::gray);
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(40);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        QVideoFrame f(img);
        f.setStartTime(clock.nsecsElapsed() / 1000);
        buffer.addFrame(f);
    });
    feed.start();
    waitMs(aiSeconds * 1000);
    std::sort(lat.begin(), lat.end());
    // The list may be empty if no frame left the buffer: the divisor is then 1, and value()
    // returns 0 for an index out of range, so the line still prints. With 250 samples the 95th
    // percentile is entry 237 of the sorted list.
    const double mean = std::accumulate(lat.begin(), lat.end(), 0.0) / qMax(1, lat.size());
    std::printf("RESULT mode=latency frames=%d mean_ms=%.1f median_ms=%.1f p95_ms=%.1f max_ms=%.1f queue_end=%d\n",
                int(lat.size()), mean, lat.value(lat.size() / 2), lat.value(lat.size() * 95 / 100),
                lat.isEmpty() ? 0.0 : lat.last(), buffer.queued());
    return 0;
}

// Times two ways of painting one picture into an off-screen image: the surface's own paint, and a
// plain drawImage with the painter's default hints as the baseline. No window is shown, so the
// window system takes no part in the figures.
int runPaint(int aiW, int aiH, int aiRepeats)
{
    const QImage img = syntheticFrames(aiW, aiH, 1).first();
    // The tile sizes of a 1920x1080 window split 2x2, 4x4, 6x6 and 8x8.
    for (const QSize tile : {QSize(960, 540), QSize(480, 270), QSize(320, 180), QSize(240, 135)}) {
        VideoWidget widget;
        widget.resize(tile);
        widget.videoSurface()->start(QVideoSurfaceFormat(img.size(), QVideoFrame::Format_RGB32));
        QImage target(tile, QImage::Format_RGB32);
        const QVideoFrame frame(img);
        // Presented once, before the clock starts; the loop then paints this same frame each time,
        // so handing a frame over is not in the figure.
        widget.videoSurface()->present(frame);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < aiRepeats; ++i) {
            // A new painter per round, in both loops alike, so its set-up cost weighs equally on
            // the two results.
            QPainter p(&target);
            widget.videoSurface()->paint(&p);
        }
        const double smoothUs = t.nsecsElapsed() / 1e3 / aiRepeats;
        t.restart();
        for (int i = 0; i < aiRepeats; ++i) {
            QPainter p(&target);
            p.drawImage(QRectF(QPointF(0, 0), QSizeF(tile)), img);
        }
        const double fastUs = t.nsecsElapsed() / 1e3 / aiRepeats;
        std::printf("RESULT mode=paint frame=%dx%d tile=%dx%d smooth_us=%.0f unsmoothed_us=%.0f\n", aiW, aiH,
                    tile.width(), tile.height(), smoothUs, fastUs);
    }
    return 0;
}

// A camera node that answers every request with the one url, whatever channel or stream is asked
// for. mstrUrl must be set before a worker uses the node.
class tcUrlNode : public tcCameraNode
{
public:
    using tcCameraNode::tcCameraNode;
    QString streamUrl(int, int, const QString &, bool, bool, const PlayTimes &) const override { return mstrUrl; }
    QString mstrUrl;
};

// A pool that gives every tile its own worker on the url, started at once.
class tcUrlPool : public tcTileStreamPool
{
public:
    // Connection checks always report success and getConnection returns a null pointer, as the
    // streams come straight from the url with no recorder session behind them.
    explicit tcUrlPool(const QUrl &aUrl) : mUrl(aUrl) {}
    bool ensureConnected(const QString &) override { return true; }
    int connectionState(const QString &) const override { return 0; }
    bool connectionGaveUp(const QString &) const override { return false; }
    QString connectionFailure(const QString &) const override { return QString(); }
    QSharedPointer<HttpConnection> getConnection(const QString &) const override { return {}; }
    tpRTSPStreamer attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrName, int, int,
                                bool) override
    {
        tsHostInfo host;
        host.ipAddr = mUrl.host();
        // Each tile gets a node and worker of its own, even for the same url, so N tiles mean N
        // separate streams and decoders.
        auto node = QSharedPointer<tcUrlNode>::create(astrName, host);
        node->mstrUrl = mUrl.toString();
        RtspStreamRecord rec;
        rec.host = mUrl.host();
        // 554, the standard RTSP port, stands in when the url names none.
        rec.rtspPort = mUrl.port(554);
        rec.channel = 1;
        tpRTSPStreamer w = RTSPStreamer::create(rec, node, 0, false);
        // Both connections are made before the worker starts, so the first frames are neither
        // missed by the tile nor left out of the count. mnDelivered counts announcements, whether
        // or not the tile ends up showing the picture.
        QObject::connect(w.data(), &RTSPStreamer::sig_frameReady, apTile.data(), &VideoViewer::slot_frameReady);
        QObject::connect(w.data(), &RTSPStreamer::sig_frameReady, [this] { ++mnDelivered; });
        mlWorkers << w;
        w->startup();
        w->slot_play();
        return w;
    }
    tpRTSPStreamer streamChange(const QSharedPointer<VideoViewer> &, const QString &, bool,
                                const tpRTSPStreamer &apCurrent) override
    {
        // Keeps the worker a tile already has, so the number of streams stays constant through a
        // run.
        return apCurrent;
    }
    void detachStreamer(const QString &, const tpRTSPStreamer &) override {}

    QUrl mUrl;
    QList<tpRTSPStreamer> mlWorkers;
    qint64 mnDelivered = 0;
};

class tcBenchWindow : public tcMainWindowBase, public tcTileHost
{
public:
    QSharedPointer<tcTileStreamPool> tileStreamPool() const override { return mpPool; }
    QSharedPointer<tcTileStreamPool> mpPool;
};

// Serves both modes on live streams: a positive aiStallSeconds selects the stall measurement, and
// aiSeconds is then not used.
int runRtsp(int aiTiles, int aiSeconds, const QString &astrUrl, int aiStallSeconds)
{
    tcBenchWindow mw;
    auto pool = QSharedPointer<tcUrlPool>::create(QUrl(astrUrl));
    // The pool is in place and the window installed globally before any tile gets a source, so
    // that code looking for the pool through the main window finds this one. The wall lives in an
    // inner block so that it goes before mw does.
    mw.mpPool = pool;
    gpMainWindow = &mw;
    {
        tsWall wall(aiTiles);
        for (int i = 0; i < aiTiles; ++i)
            wall.tiles.at(i)->setSource(QSharedPointer<DVChannel>::create(QStringLiteral("cam%1").arg(i), 1,
                                                                           QStringLiteral("node%1").arg(i)),
                                        true);
        // Sessions up and the start-up backlog of every stream caught up (CQ_WALL_WARMUP_S, 15 s).
        const int warmup = qEnvironmentVariableIntValue("CQ_WALL_WARMUP_S");
        waitMs((warmup > 0 ? warmup : 15) * 1000);
        if (aiStallSeconds > 0) {
            // Taken after the warm-up, so the growth leaves out the memory the streams need in
            // normal running.
            const long base = statusKb("VmRSS:");
            QThread::sleep(aiStallSeconds); // the GUI thread is blocked
            long peak = base;
            QTimer sample;
            // Sampling can only begin after the block, since this timer needs the GUI thread's
            // event loop. Starting from base keeps the growth from going negative. With 409600 kB
            // before, a peak of 614400 kB and 16 tiles, the growth is 12.5 MB per tile. VmHWM,
            // printed beside it, is the kernel's own peak, but covers the whole process life.
            QObject::connect(&sample, &QTimer::timeout, [&] { peak = qMax(peak, statusKb("VmRSS:")); });
            sample.start(5);
            waitMs(8000);
            int queued = 0;
            for (const tpVideoViewer &tile : wall.tiles)
                queued += tile->frameBuffer() ? tile->frameBuffer()->queued() : 0;
            std::printf("RESULT mode=stall tiles=%d stall_s=%d rss_before_mb=%.0f rss_peak_mb=%.0f "
                        "peak_growth_per_tile_mb=%.1f hwm_mb=%.0f queued_after=%d\n",
                        aiTiles, aiStallSeconds, base / 1024.0, peak / 1024.0, (peak - base) / 1024.0 / aiTiles,
                        statusKb("VmHWM:") / 1024.0, queued);
        } else {
            const qint64 d0 = pool->mnDelivered, p0 = VideoViewer::presentedFrames();
            const qint64 s0 = VideoWidgetSurface::paintedFrames();
            // Frames never shown: dropped from a full buffer, replaced before a paint, or skipped
            // because two announcements read one picture.
            const qint64 dr0 = VideoFrames::droppedFrames(), ow0 = VideoWidgetSurface::overwrittenFrames();
            const qint64 rp0 = VideoViewer::repeatedPictures();
            const double g0 = threadCpuSeconds(), c0 = processCpuSeconds();
            QElapsedTimer clock;
            clock.start();
            waitMs(aiSeconds * 1000);
            const double secs = clock.elapsed() / 1000.0;
            const long long dropped = VideoFrames::droppedFrames() - dr0;
            const long long replaced = VideoWidgetSurface::overwrittenFrames() - ow0;
            const long long repeated = VideoViewer::repeatedPictures() - rp0;
            // The three losses happen at different stages and are added up against the delivered
            // count: 3 lost of 10000 gives 0.99970. The divisor is at least 1, so a stream that
            // delivers nothing does not divide by zero.
            const long long lost = dropped + replaced + repeated;
            std::printf("RESULT mode=rtsp tiles=%d delivered_fps=%.1f presented_fps=%.1f painted_fps=%.1f "
                        "frames_lost=%lld (dropped %lld, replaced %lld, repeated %lld) shown_of_delivered=%.5f gui_cpu_pct=%.1f "
                        "process_cpu_pct=%.1f rss_mb=%.0f\n",
                        aiTiles, (pool->mnDelivered - d0) / secs / aiTiles,
                        (VideoViewer::presentedFrames() - p0) / secs / aiTiles,
                        (VideoWidgetSurface::paintedFrames() - s0) / secs / aiTiles,
                        lost, dropped, replaced, repeated, 1.0 - double(lost) / qMax<qint64>(1, pool->mnDelivered - d0),
                        100 * (threadCpuSeconds() - g0) / secs, 100 * (processCpuSeconds() - c0) / secs,
                        statusKb("VmRSS:") / 1024.0);
        }
        // Commands go out while the tiles still exist; then the pool drops its worker references,
        // and the end of the block destroys the wall.
        for (const tpVideoViewer &tile : wall.tiles)
            tile->sendStreamCommand(false, true);
        pool->mlWorkers.clear();
    }
    // Lets the event loop handle what the teardown queued while gpMainWindow still points to a
    // live window.
    waitMs(500);
    gpMainWindow = nullptr;
    return 0;
}

} // namespace

// The sizes tested include the program name, so synthetic with its four values needs 6. An unknown
// mode or too few arguments ends at the usage line with exit code 2.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    if (mode == "synthetic" && a.size() >= 6)
        return runSynthetic(a[2].toInt(), a[3].toInt(), a[4].toInt(), a[5].toInt());
    if (mode == "latency" && a.size() >= 3)
        return runLatency(a[2].toInt());
    if (mode == "paint" && a.size() >= 5)
        return runPaint(a[2].toInt(), a[3].toInt(), a[4].toInt());
    if (mode == "rtsp" && a.size() >= 5)
        return runRtsp(a[2].toInt(), a[3].toInt(), a[4], 0);
    // Here the third argument is the length of the stall, so it goes in the last parameter and the
    // measuring time is 0.
    if (mode == "stall" && a.size() >= 5)
        return runRtsp(a[2].toInt(), 0, a[4], a[3].toInt());
    std::fprintf(stderr, "usage: see the head of bench_videowall.cpp\n");
    return 2;
}
