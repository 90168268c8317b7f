// Playback benchmark of the player's window: N tiles (default 16, a 4x4 grid) of one 1080p25 clip
// played through the transport bar at 1x and at 32x: pictures presented per second per tile, CPU of
// the GUI thread, and the worst skew between the tiles' released frames; then N ffplay windows of
// the same clips in the same run for comparison. Run it under xvfb-run (or with a display).
//   bench-playersync [--tiles 16] [--seconds 8] [--dir DIR] [--no-ffplay]
#include "benchclip.h"
#include "filecontroller.h"
#include "playbackapp.h"
#include "playerctls.h"
#include "playerviewwidget.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {
double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop for that long, sleeping in it as the player's own loop does (a loop of
// processEvents calls would keep the GUI thread busy polling and count as the player's CPU).
void spin(int anMs)
{
    QEventLoop loop;
    QTimer::singleShot(anMs, &loop, &QEventLoop::quit);
    loop.exec();
}

struct tsRun
{
    double mdWall = 0, mdGuiCpu = 0, mdProcessCpu = 0, mdFpsMin = 0, mdFpsMean = 0;
    qint64 mnWorstSkewMs = 0, mnMeanSkewMs = 0;
    double mdClockRate = 0;
};

// Plays from the start at the speed for up to anMs of wall time (or until the bar pauses at the end).
tsRun play(tcPlaybackApp &aApp, const QList<tcFileController *> &alTiles, int anSpeed, int anMs)
{
    tcPlayerCtls *bar = aApp.playerCtls();
    bar->setSpeed(0);
    bar->setCurrentTime(bar->minTime());
    spin(300);
    QVector<int> pictures0;
    for (tcFileController *t : alTiles)
        pictures0 << t->picturesShown();
    const QDateTime clock0 = bar->currentPlayTime();
    const double cpu0 = threadCpu();
    const double process0 = rusageSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    bar->setSpeed(anSpeed);
    qint64 worst = 0, sum = 0, samples = 0;
    while (wall.elapsed() < anMs && bar->speed() != 0) {
        spin(50);
        QDateTime lo, hi;
        for (tcFileController *t : alTiles) {
            const QDateTime v = t->lastReleasedVideoTime();
            if (!v.isValid())
                continue;
            lo = lo.isValid() ? qMin(lo, v) : v;
            hi = hi.isValid() ? qMax(hi, v) : v;
        }
        if (lo.isValid()) {
            worst = qMax(worst, lo.msecsTo(hi));
            sum += lo.msecsTo(hi);
            ++samples;
        }
    }
    tsRun r;
    r.mdWall = wall.elapsed() / 1000.0;
    const QDateTime clock1 = bar->speed() != 0 ? bar->currentPlayTime() : bar->maxTime();
    r.mdClockRate = clock0.msecsTo(clock1) / 1000.0 / r.mdWall;
    r.mdGuiCpu = threadCpu() - cpu0;
    r.mdProcessCpu = rusageSeconds(RUSAGE_SELF) - process0;
    bar->setSpeed(0);
    double fpsSum = 0, fpsMin = 1e9;
    for (int i = 0; i < alTiles.size(); ++i) {
        const double fps = (alTiles[i]->picturesShown() - pictures0[i]) / r.mdWall;
        fpsSum += fps;
        fpsMin = qMin(fpsMin, fps);
    }
    r.mdFpsMean = fpsSum / alTiles.size();
    r.mdFpsMin = fpsMin;
    r.mnWorstSkewMs = worst;
    r.mnMeanSkewMs = samples ? sum / samples : 0;
    return r;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType t, const QMessageLogContext &, const QString &m) {
        if (t >= QtCriticalMsg)
            fprintf(stderr, "%s\n", qPrintable(m));
    });
    QCommandLineParser cl;
    cl.addOption({"tiles", "tiles at once", "n", "16"});
    cl.addOption({"seconds", "seconds played at 1x", "s", "8"});
    cl.addOption({"dir", "folder for the clip (kept)", "dir"});
    cl.addOption({"no-ffplay", "skip the ffplay comparison"});
    cl.addHelpOption();
    cl.process(app);
    const int n = cl.value("tiles").toInt();
    const int seconds = cl.value("seconds").toInt();
    QTemporaryDir tmp;
    const QDir dir(cl.isSet("dir") ? cl.value("dir") : tmp.path());
    QDir().mkpath(dir.path());
    // Long enough for a few seconds at 32x.
    const int clipSeconds = qMax(seconds + 2, 90);
    const QString clip = dir.filePath(QStringLiteral("clip_h264_%1s.mkv").arg(clipSeconds));
    if (!QFile::exists(clip)) {
        printf("making a %d s 1080p25 clip...\n", clipSeconds);
        fflush(stdout);
        if (!makeClip(clip, QStringLiteral("h264"), clipSeconds))
            return 1;
    }
    const QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
    tcPlaybackApp window;
    QList<tcFileController *> tiles;
    QDateTime end;
    for (int i = 0; i < n; ++i) {
        tiles << new tcFileController(clip, start, QStringLiteral("tile %1").arg(i), &window);
        window.viewWidget()->insertController(tiles.last());
        end = qMax(end, tiles.last()->endTime());
    }
    window.viewWidget()->autoArrange();
    tcPlayerCtls *bar = window.playerCtls();
    bar->resetControls();
    bar->setShowDate(true);
    bar->setTimeRange(QDateTime::currentDateTime(), start, 0);
    bar->setEndTime(end);
    window.resize(1600, 900);
    window.show();
    spin(1500);

    const tsRun normal = play(window, tiles, 1, seconds * 1000);
    const tsRun fast = play(window, tiles, 32, seconds * 1000);
    printf("%d tiles of a 1080p25 H.264 clip (%s), %d cores, platform %s\n", n, qPrintable(QFileInfo(clip).fileName()),
           QThread::idealThreadCount(), qPrintable(QGuiApplication::platformName()));
    printf("%-6s %7s %9s %8s %10s %14s %14s %13s %8s\n", "speed", "wall s", "fps/tile", "fps min", "GUI CPU %",
           "process CPU %", "skew worst ms", "skew mean ms", "clock x");
    for (const auto &r : {qMakePair(1, normal), qMakePair(32, fast)})
        printf("%-6d %7.2f %9.1f %8.1f %10.1f %14.1f %14lld %13lld %8.2f\n", r.first, r.second.mdWall,
               r.second.mdFpsMean, r.second.mdFpsMin, 100.0 * r.second.mdGuiCpu / r.second.mdWall,
               100.0 * r.second.mdProcessCpu / r.second.mdWall, r.second.mnWorstSkewMs, r.second.mnMeanSkewMs,
               r.second.mdClockRate);
    printf("(CPU %%: of one core; skew: spread of the frame times the tiles released last, sampled every\n"
           " 50 ms; at 32x only key frames are released, so one group of pictures is one step; clock x: play\n"
           " clock seconds per wall second)\n");
    window.hide();
    qDeleteAll(tiles);
    tiles.clear();

    if (!cl.isSet("no-ffplay") && !QStandardPaths::findExecutable(QStringLiteral("ffplay")).isEmpty()) {
        const double cpu0 = rusageSeconds(RUSAGE_CHILDREN);
        QElapsedTimer wall;
        wall.start();
        QList<QProcess *> procs;
        for (int i = 0; i < n; ++i) {
            auto *p = new QProcess;
            p->start(QStringLiteral("ffplay"),
                     {"-loglevel", "error", "-autoexit", "-an", "-t", QString::number(seconds), "-x", "400", "-y",
                      "225", "-left", QString::number((i % 4) * 400), "-top", QString::number((i / 4) * 225), clip});
            procs << p;
        }
        for (QProcess *p : procs) {
            p->waitForFinished(-1);
            delete p;
        }
        const double w = wall.elapsed() / 1000.0;
        printf("%d ffplay windows, %d s each at 1x: wall %.2f s, CPU %.1f %% of one core per window\n", n, seconds, w,
               100.0 * (rusageSeconds(RUSAGE_CHILDREN) - cpu0) / w / n);
        printf("player at 1x for comparison: %.1f %% of one core per tile (whole process)\n",
               100.0 * normal.mdProcessCpu / normal.mdWall / n);
    }
    return 0;
}
