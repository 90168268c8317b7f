// The clip player in its window beside ffmpeg: a player process (this program again: the player
// program's log, style sheet and 800 x 600 window, as cqplayer starts) plays N copies of a 1080p25
// H.264 or H.265 clip with µ-law audio at 1x in N tiles, while N `ffmpeg -threads 1 -re -i CLIP -pix_fmt bgra
// -f null -` decode the same clip at the same time; after a warm-up, the CPU time of the player process
// (and of its GUI thread alone) against that of the ffmpeg processes over the same seconds, and the
// pictures each tile painted. Needs an X display (xvfb-run) with a window manager (openbox, started
// here when none runs).
//   bench-playerwindow [--codecs h264,hevc] [--tiles 1,4] [--runs 3] [--seconds 40] [--warmup 5] [--dir DIR]
#include "benchclip.h"
#include "filecontroller.h"
#include "playbackapp.h"
#include "playerappresources.h"
#include "playerctls.h"
#include "playerprogram.h"
#include "playerviewwidget.h"
#include "playerwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

FILE *gpOut = stdout;

// CPU ticks (user + system) of a process or of one of this process's threads; -1 when gone.
long long cpuTicks(const QString &astrStatPath)
{
    QFile f(astrStatPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const int close = line.lastIndexOf(')'); // the command name may hold spaces
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields after the name, from 0: state ... utime is the 12th, stime the 13th.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

long long processTicks(qint64 alPid)
{
    return cpuTicks(QStringLiteral("/proc/%1/stat").arg(alPid));
}

// The event loop for that long, sleeping between events.
void runEvents(int anMs)
{
    QEventLoop loop;
    QTimer::singleShot(anMs, &loop, &QEventLoop::quit);
    loop.exec();
}

struct tsRun
{
    double mdPlayerPct = 0;   // the player process, % of one core
    double mdGuiPct = 0;      // its GUI thread
    double mdFfmpegPct = 0;   // all ffmpeg processes together
    double mdPicturesPerTileS = 0;
    QString mstrTile;
};

// The player process (this program again, with --child): the program's window plays the clips at 1x;
// "PLAYING" on standard error once Play is pressed, then every second the pictures painted by all tiles
// and the size of the first tile ("PICTURES <n> <w>x<h>").
int runChild(const QStringList &alClips, const QString &astrLogs)
{
    auto program = std::make_unique<tcPlayerProgram>(astrLogs);
    program->start(alClips);
    tcPlayerWindow *window = program->window();
    runEvents(1500); // the window shown, the tiles' first pictures decoded
    QMetaObject::invokeMethod(window->playerCtls(), "slot_play"); // the Play button
    fprintf(stderr, "PLAYING\n");
    for (;;) {
        runEvents(1000);
        int n = 0;
        QSize size;
        for (int i = 0; i < window->viewWidget()->tileCount(); ++i)
            if (tcFileController *t = window->viewWidget()->tile(i)) {
                n += t->picturesShown();
                size = size.isValid() ? size : t->size();
            }
        fprintf(stderr, "PICTURES %d %dx%d\n", n, size.width(), size.height());
    }
}

// The last "PICTURES" line the child wrote so far.
QPair<int, QString> lastPictures(QProcess &aChild, QByteArray &arBuffer)
{
    arBuffer += aChild.readAllStandardError();
    const int at = arBuffer.lastIndexOf("PICTURES ");
    if (at < 0)
        return {0, QString()};
    const QList<QByteArray> f = arBuffer.mid(at).split('\n').first().split(' ');
    return {f.value(1).toInt(), QString::fromLatin1(f.value(2))};
}

tsRun runOnce(const QString &astrClip, int anTiles, int anWarmup, int anSeconds, const QString &astrLogs)
{
    tsRun r;
    const long hz = sysconf(_SC_CLK_TCK);
    QProcess child;
    QStringList args{QStringLiteral("--child"), astrLogs};
    for (int i = 0; i < anTiles; ++i)
        args << astrClip;
    child.setStandardOutputFile(QProcess::nullDevice()); // the player's log lines
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForStarted(20000);
    QByteArray err;
    QElapsedTimer wait;
    wait.start();
    while (!err.contains("PLAYING") && wait.elapsed() < 60000 && child.state() == QProcess::Running) {
        runEvents(100);
        err += child.readAllStandardError();
    }
    // ffmpeg starts with the player's Play.
    QList<QProcess *> ffmpegs;
    for (int i = 0; i < anTiles; ++i) {
        auto *p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-threads", "1", "-re", "-i", astrClip,
                                            "-pix_fmt", "bgra", "-f", "null", "-"});
        ffmpegs << p;
    }
    runEvents(anWarmup * 1000);
    const auto ffmpegTicks = [&ffmpegs] {
        long long n = 0;
        for (QProcess *p : qAsConst(ffmpegs))
            n += qMax(0LL, processTicks(p->processId()));
        return n;
    };
    const qint64 pid = child.processId();
    const QString guiStat = QStringLiteral("/proc/%1/task/%1/stat").arg(pid);
    const long long self0 = processTicks(pid);
    const long long gui0 = cpuTicks(guiStat);
    const long long ff0 = ffmpegTicks();
    const int pics0 = lastPictures(child, err).first;
    QElapsedTimer wall;
    wall.start();
    runEvents(anSeconds * 1000);
    const double secs = wall.nsecsElapsed() / 1e9;
    const long long self1 = processTicks(pid);
    const long long gui1 = cpuTicks(guiStat);
    const long long ff1 = ffmpegTicks();
    const QPair<int, QString> pics1 = lastPictures(child, err);

    r.mdPlayerPct = 100.0 * double(self1 - self0) / hz / secs;
    r.mdGuiPct = 100.0 * double(gui1 - gui0) / hz / secs;
    r.mdFfmpegPct = 100.0 * double(ff1 - ff0) / hz / secs;
    r.mdPicturesPerTileS = double(pics1.first - pics0) / anTiles / secs;
    r.mstrTile = pics1.second;
    for (QProcess *p : qAsConst(ffmpegs)) {
        p->kill();
        p->waitForFinished(10000);
        delete p;
    }
    child.kill();
    child.waitForFinished(10000);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/cq-no-sound"); // no sound server: the audio path without a device
    QApplication app(argc, argv);
    initPlayerAppResources();
    if (app.arguments().value(1) == QLatin1String("--child"))
        return runChild(app.arguments().mid(3), app.arguments().value(2));
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        fprintf(stderr, "bench-playerwindow needs an X display (run it under xvfb-run -a -s \"-screen 0 1920x1080x24\")\n");
        return 2;
    }
    int nSeconds = 40, nWarmup = 5, nRuns = 3;
    QList<int> tileCounts{1, 4};
    QStringList codecs{QStringLiteral("h264"), QStringLiteral("hevc")};
    QString strDir;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); ++i) {
        if (a[i] == QLatin1String("--seconds"))
            nSeconds = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--warmup"))
            nWarmup = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--runs"))
            nRuns = a[i + 1].toInt();
        else if (a[i] == QLatin1String("--dir"))
            strDir = a[i + 1];
        else if (a[i] == QLatin1String("--codecs"))
            codecs = a[i + 1].split(QLatin1Char(','));
        else if (a[i] == QLatin1String("--tiles")) {
            tileCounts.clear();
            for (const QString &n : a[i + 1].split(QLatin1Char(',')))
                tileCounts << n.toInt();
        }
    }
    QTemporaryDir tmp;
    const QString dir = strDir.isEmpty() ? tmp.path() : strDir;
    QDir().mkpath(dir);

    // A window manager, as on a desktop: openbox when none runs on this display yet.
    QProcess wm;
    if (QProcess::execute(QStringLiteral("sh"), {"-c", "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window"}) != 0) {
        wm.setStandardOutputFile(QProcess::nullDevice());
        wm.setStandardErrorFile(QProcess::nullDevice());
        wm.start(QStringLiteral("openbox"), QStringList());
        runEvents(1000);
    }

    const int clipSeconds = nWarmup + nSeconds + 15;
    for (const QString &codec : qAsConst(codecs)) {
        const QString clip = dir + QStringLiteral("/player_%1_%2s.mkv").arg(codec).arg(clipSeconds);
        if (!QFile::exists(clip) && !makeClip(clip, codec, clipSeconds)) {
            fprintf(stderr, "could not make %s\n", qPrintable(clip));
            return 1;
        }
        QFile load(QStringLiteral("/proc/loadavg"));
        const QByteArray avg = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
        fprintf(gpOut, "machine: %d cores, load average %s; clip 1920x1080 25 fps %s 4 Mb/s with mu-law, window 800x600\n",
                QThread::idealThreadCount(), avg.constData(), codec == QLatin1String("hevc") ? "H.265" : "H.264");
        fflush(gpOut);
        for (int tiles : qAsConst(tileCounts)) {
            QList<double> ratios;
            for (int run = 1; run <= nRuns; ++run) {
                const tsRun r = runOnce(clip, tiles, nWarmup, nSeconds, dir + QStringLiteral("/logs/"));
                const double ratio = r.mdFfmpegPct > 0 ? r.mdPlayerPct / r.mdFfmpegPct : 0;
                ratios << ratio;
                fprintf(gpOut,
                        "tiles %d run %d: player %.1f %% CPU (GUI thread %.1f %%), %d ffmpeg %.1f %% CPU; player/ffmpeg "
                        "%.2f per clip; %.1f pictures/s per tile of %s, over %d s\n",
                        tiles, run, r.mdPlayerPct, r.mdGuiPct, tiles, r.mdFfmpegPct, ratio, r.mdPicturesPerTileS,
                        qPrintable(r.mstrTile), nSeconds);
                fflush(gpOut);
            }
            std::sort(ratios.begin(), ratios.end());
            fprintf(gpOut, "tiles %d: player/ffmpeg per clip %.2f..%.2f (median %.2f)\n", tiles, ratios.first(),
                    ratios.last(), ratios.at(ratios.size() / 2));
            fflush(gpOut);
        }
    }
    if (wm.state() != QProcess::NotRunning) {
        wm.terminate();
        wm.waitForFinished(5000);
    }
    return 0;
}
