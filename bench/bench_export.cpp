// Clip writer benchmark.
//   remux: N minutes of 1080p25 H.264 and H.265 (frames/s, GUI-thread ms per frame, memory), against
//          `ffmpeg -i IN -c copy OUT` on the same input;
//   watermark: 720p and 1080p H.264 re-encoded with a watermark (GUI-thread ms per frame, real-time
//              factor until the clip is complete), against ffmpeg's overlay + mpeg4 on the same input;
//   stall: the longest event-loop stall while 1 and 4 channels export at 25 frames/s from stream threads,
//          beside the same loop with no export (the machine's own share), as wall time and as the GUI
//          thread's own CPU time between two ticks (what the writer costs it, whatever the load), and for
//          the first two seconds alone, while the exports start (their first key frame probed); and the
//          GUI thread's CPU time each writer took until its output had started (every call queued to it,
//          its frames and its own notices).
// Usage: bench-export [--minutes 10] [--seconds 10] [--keep DIR] [--stall-only]
#include "procstatus.h"
#include "../tests/playback/clipfixture.h"
#include "clipexporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace tnClipFixture;

namespace {

long statusKb(const char *apKey)
{
    return procStatusValue(apKey);
}

// Without -y, ffmpeg would ask before overwriting an output left in a kept directory by an earlier
// run.
bool ffmpeg(const QStringList &alArgs)
{
    return run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + alArgs,
               nullptr, nullptr, 3600 * 1000);
}

// A 1080p/720p elementary stream of one minute, looped to the wanted length without re-encoding.
QString makeInput(const QString &astrDir, const QString &astrCodec, int anWidth, int anHeight, int anMinutes)
{
    // Any codec name other than "hevc" is treated as H.264. The result serves as ffmpeg format,
    // name prefix and file extension alike.
    const QString fmt = astrCodec == QLatin1String("hevc") ? QStringLiteral("hevc") : QStringLiteral("h264");
    // For H.265 at 1080 lines this gives hevc_1080p_1min.hevc. The width is not part of the name,
    // so two widths with the same height would share one file.
    const QString one = QStringLiteral("%1/%2_%3p_1min.%2").arg(astrDir, fmt).arg(anHeight);
    QStringList enc{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(anWidth).arg(anHeight), QStringLiteral("-t"),
                    QStringLiteral("60"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-b:v"),
                    QStringLiteral("4M")};
    // Both encoders run without B-frames, so units come in display order and the feeders can stamp
    // them by simply counting. A key frame at least every 50 frames means one every 2 s at 25
    // frames/s.
    if (fmt == QLatin1String("h264"))
        enc << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
            << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-g") << QStringLiteral("50");
    else
        enc << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
            << QStringLiteral("-x265-params") << QStringLiteral("bframes=0:keyint=50:log-level=error");
    enc << QStringLiteral("-f") << fmt << one;
    // An existing file skips the encoding, which makes repeated runs with a kept directory quick.
    // Changed encoder settings therefore take effect only after the old files are removed.
    if (!QFile::exists(one) && !ffmpeg(enc))
        return QString();
    if (anMinutes <= 1)
        return one;
    const QString all = QStringLiteral("%1/%2_%3p_%4min.%2").arg(astrDir, fmt).arg(anHeight).arg(anMinutes);
    if (!QFile::exists(all)) {
        // Annex-B streams join byte by byte; each minute starts with its parameter sets and a key frame.
        QFile src(one), dst(all);
        if (!src.open(QIODevice::ReadOnly) || !dst.open(QIODevice::WriteOnly))
            return QString();
        // At 4 Mbit/s one minute is roughly 30 MB, held in memory while the long file is written.
        // The peak memory printed later belongs to the whole process, so it can include this.
        const QByteArray abOne = src.readAll();
        for (int i = 0; i < anMinutes; ++i)
            dst.write(abOne);
    }
    return all;
}

// The caller owns the returned writer and must delete it. An empty watermark name leaves the
// watermark fields at their defaults, which is how the remux runs are set up.
tcClipExporter *newWriter(const QString &astrDir, const QString &astrName, int aiContainer, const QString &astrWatermark)
{
    auto *w = new tcClipExporter(astrName);
    w->mstrExportDir = astrDir;
    w->miContainer = aiContainer;
    w->mbLiveCapture = false;
    w->mdtStart = QDateTime::currentDateTime();
    if (!astrWatermark.isEmpty()) {
        w->mbWatermark = true;
        w->mstrWatermarkFile = astrWatermark;
        w->miQuality = 4;
    }
    return w;
}

// Counts only the calling thread, and neither sleep nor time spent waiting for a core. Subtract
// two readings only if both were taken on the same thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct tsRun
{
    int mnFrames = 0;
    // The writer's time sums the slot calls and the end of the export, and the maximum covers
    // single frames only. The wall time stops when the export has been ended, the done time after
    // the writer is deleted.
    double mdWriterMs = 0, mdMaxFrameMs = 0, mdWallS = 0, mdDoneS = 0;
    // The reading at frame 1000 stays 0 for shorter feeds. Compared with the one at the end, it
    // shows whether memory grows with the clip. The peak is the process's, so a later run also
    // carries the peak of earlier ones.
    long mnRssAt1000 = 0, mnRssEnd = 0, mnHwm = 0;
};

// Feeds a stream file straight into one writer; times the writer's share.
tsRun feedFile(const QString &astrFile, const char *apFormat, AVCodecID aeCodec, const QString &astrOut,
               int aiContainer, const QString &astrWatermark, int anMaxFrames = -1)
{
    tsRun r;
    tcUnitReader reader(astrFile, apFormat);
    tcClipExporter *w = newWriter(astrOut, QStringLiteral("bench:%1").arg(QFileInfo(astrFile).baseName()), aiContainer,
                                  astrWatermark);
    QByteArray unit;
    QElapsedTimer wall, t;
    wall.start();
    const QByteArray audio(160, char(0xFF));
    // A negative limit means the whole file. The limit is tested before reading, so no unit is
    // taken from the reader and then dropped.
    while ((anMaxFrames < 0 || r.mnFrames < anMaxFrames) && reader.next(unit)) {
        // Restarted after the unit has been read, so file reading counts towards the wall time but
        // not the writer's share.
        t.start();
        // 3600 steps of the first stamp and 40 ms of the second are one frame at 25 frames/s:
        // frame 25 is 90,000 steps past the base and at 1,000 ms. Both must advance together.
        w->slot_updateVideo(unit, 0x10000000u + quint32(r.mnFrames) * 3600u, aeCodec, qlonglong(r.mnFrames) * 40);
        w->slot_updateAudio(audio);
        w->slot_updateAudio(audio);
        const double ms = t.nsecsElapsed() / 1e6;
        r.mdWriterMs += ms;
        r.mdMaxFrameMs = std::max(r.mdMaxFrameMs, ms);
        if (++r.mnFrames == 1000)
            r.mnRssAt1000 = statusKb("VmRSS:");
    }
    // Ending the export adds to the writer's total, and so to the printed average per frame, but
    // not to the longest frame.
    t.start();
    w->slot_endExport();
    r.mdWriterMs += t.nsecsElapsed() / 1e6;
    r.mdWallS = wall.nsecsElapsed() / 1e9;
    delete w; // a watermark worker still encoding is drained here
    r.mdDoneS = wall.nsecsElapsed() / 1e9;
    r.mnRssEnd = statusKb("VmRSS:");
    r.mnHwm = statusKb("VmHWM:");
    return r;
}

double timeFfmpegCopy(const QString &astrFile, const QString &astrFormat, const QString &astrOut)
{
    QElapsedTimer t;
    t.start();
    // A raw elementary stream carries no container timing, so the rate has to be given ahead of
    // -i, as an input option. A failed run returns -1, which the caller prints as 0 frames/s.
    if (!ffmpeg({QStringLiteral("-f"), astrFormat, QStringLiteral("-r"), QStringLiteral("25"), QStringLiteral("-i"),
                 astrFile, QStringLiteral("-c"), QStringLiteral("copy"), astrOut}))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

// A stream thread: emits its frames at 25 per second, queued to the writer on the GUI thread.
class tcPacedSource : public QObject
{
    Q_OBJECT
public:
    // The list shares its data with the caller's, so several channels do not multiply the frames
    // in memory. No parent is set, since an object with a parent can't be moved to another thread.
    tcPacedSource(const QList<QByteArray> &alUnits, int anFrames) : mlUnits(alUnits), mnFrames(anFrames) {}

signals:
    void sig_exportVideoFrame(QByteArray, uint, AVCodecID, qlonglong);
    void sig_exportAudioFrame(QByteArray);
    void sig_done();

public slots:
    // Runs on the stream's own thread and blocks it until the last frame is sent, so the sleeps
    // never hold up the GUI thread. The unit list must not be empty, because its size is used as a
    // divisor.
    void slot_run()
    {
        QElapsedTimer t;
        t.start();
        const QByteArray audio(160, char(0xFF));
        for (int i = 0; i < mnFrames; ++i) {
            // Due times count from the start, not from the previous frame, so delays don't add up.
            // If frame 50, due at 2,000 ms, goes out at 2,030, frame 51 waits only 10 ms to be on
            // time again at 2,040.
            const qint64 due = qint64(i) * 40;
            const qint64 now = t.elapsed();
            if (due > now)
                QThread::msleep(ulong(due - now));
            // The units repeat while the stamps keep rising: with 250 units, frame 250 sends unit
            // 0 again, stamped 10,000 ms. Unit 0 starts the stream file, so the repeat begins at a
            // key frame.
            emit sig_exportVideoFrame(mlUnits.at(i % mlUnits.size()), 0x10000000u + quint32(i) * 3600u, AV_CODEC_ID_H264,
                                      qlonglong(i) * 40);
            emit sig_exportAudioFrame(audio);
            emit sig_exportAudioFrame(audio);
        }
        // Posted after all frames and to the same receiving thread, so it is handled only once
        // this stream's frames have been delivered.
        emit sig_done();
    }

private:
    QList<QByteArray> mlUnits;
    int mnFrames;
};

double timeFfmpegWatermark(const QString &astrFile, const QString &astrWatermark, int anHeight, int anFrames,
                           const QString &astrOut)
{
    QElapsedTimer t;
    t.start();
    // The overlay is a tenth of the picture height and keeps its proportions: 1080 lines scale the
    // 400x200 image to 216x108, placed 10 pixels from the right and bottom edges. The frame limit
    // equals the one given to the writer, so both do the same length.
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-r"), QStringLiteral("25"),
                 QStringLiteral("-i"), astrFile, QStringLiteral("-i"), astrWatermark, QStringLiteral("-filter_complex"),
                 QStringLiteral("[1]scale=-1:%1[w];[0][w]overlay=main_w-overlay_w-10:main_h-overlay_h-10").arg(anHeight / 10),
                 QStringLiteral("-frames:v"), QString::number(anFrames), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                 QStringLiteral("-qmax"), QStringLiteral("4"), astrOut}))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

struct tsStall
{
    // The stall is wall time between two ticks, while the busy and call figures are the GUI
    // thread's CPU time. A long stall with a small busy figure therefore points to the machine's
    // load, not to the writer. The stalled share runs from 0 to 1.
    double mdMaxStallMs = 0, mdMaxBusyMs = 0, mdMaxCallMs = 0, mdStalledShare = 0, mdDrainS = 0;
    double mdStartStallMs = 0, mdStartCallMs = 0; // the first two seconds: the exports starting
    double mdStartCpuMs = 0;                      // the most one writer took until its output had started
};

// Times every call queued to the writers on the GUI thread (the stream's frames and audio, and the
// writer's own notices such as its prepared start), in that thread's CPU time.
class tcCallTimer : public QObject
{
public:
    // Keeps a reference to the caller's timer, which must outlive this object.
    explicit tcCallTimer(const QElapsedTimer &aSinceStart) : mSinceStart(aSinceStart) {}
    double mdMaxCallMs = 0, mdMaxStartCallMs = 0;
    QHash<QObject *, double> mhStartCpuMs; // per writer, until its output had started

protected:
    // Queued signals reach a writer as MetaCall events. The filter delivers each one itself
    // between two CPU readings, then returns true so that Qt doesn't deliver it a second time.
    // Other events pass through unmeasured.
    bool eventFilter(QObject *apObject, QEvent *apEvent) override
    {
        // If a writer call runs an event loop of its own, calls delivered inside it pass
        // unmeasured. Their time is already part of the outer call and would otherwise count
        // twice.
        if (apEvent->type() != QEvent::MetaCall || mbInside)
            return false;
        // Read before delivery, so the call in which the output starts still counts in full
        // towards the start cost. The cast relies on this filter being installed on writers only.
        const bool bStarted = static_cast<tcClipExporter *>(apObject)->hasStarted();
        mbInside = true;
        const double cpu = threadCpuMs();
        apObject->event(apEvent);
        const double ms = threadCpuMs() - cpu;
        mbInside = false;
        mdMaxCallMs = std::max(mdMaxCallMs, ms);
        // Checked after the call, so one that begins at 1,990 ms and ends at 2,010 does not count
        // as a start call.
        if (mSinceStart.elapsed() < 2000)
            mdMaxStartCallMs = std::max(mdMaxStartCallMs, ms);
        if (!bStarted)
            mhStartCpuMs[apObject] += ms;
        return true; // delivered here
    }

private:
    const QElapsedTimer &mSinceStart;
    bool mbInside = false;
};

// Channels export at the stream's pace; a 1 ms timer on the GUI thread measures the event loop's gaps.
tsStall measureStall(const QList<QByteArray> &alUnits, int anChannels, int anSeconds, const QString &astrOut,
                     const QString &astrWatermark)
{
    // The three lists run in parallel: index c is the same channel in each, which the cleanup at
    // the end relies on.
    QList<QThread *> threads;
    QList<tcPacedSource *> sources;
    QList<tcClipExporter *> writers;
    int nDone = 0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    tcCallTimer calls(sinceStart);
    for (int c = 0; c < anChannels; ++c) {
        auto *src = new tcPacedSource(alUnits, anSeconds * 25);
        auto *th = new QThread;
        // Moved before the thread starts, so that slot_run executes there. The writer stays on
        // this thread, and its calls therefore show up as load on the GUI event loop.
        src->moveToThread(th);
        tcClipExporter *w = newWriter(astrOut, QStringLiteral("stall:%1:%2").arg(anChannels).arg(c), 0, astrWatermark);
        w->installEventFilter(&calls);
        QObject::connect(src, &tcPacedSource::sig_exportVideoFrame, w, &tcClipExporter::slot_updateVideo,
                         Qt::QueuedConnection);
        QObject::connect(src, &tcPacedSource::sig_exportAudioFrame, w, &tcClipExporter::slot_updateAudio,
                         Qt::QueuedConnection);
        // With the call timer as context object the lambda runs on the GUI thread, so the plain
        // counter needs no lock.
        QObject::connect(src, &tcPacedSource::sig_done, &calls, [&nDone] { ++nDone; }, Qt::QueuedConnection);
        QObject::connect(th, &QThread::started, src, &tcPacedSource::slot_run);
        threads << th;
        sources << src;
        writers << w;
    }
    QVector<double> gaps, startGaps;
    double maxBusy = 0;
    QElapsedTimer tick;
    double lastCpu = threadCpuMs();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    // The gap is read before the clock restarts, so the handler's own work falls into the next
    // gap. On an idle loop the gaps are about 1 ms, the timer's interval.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        gaps << tick.nsecsElapsed() / 1e6;
        if (sinceStart.elapsed() < 2000)
            startGaps << gaps.last();
        tick.start();
        const double cpu = threadCpuMs();
        maxBusy = std::max(maxBusy, cpu - lastCpu);
        lastCpu = cpu;
    });
    tick.start();
    timer.start();
    QElapsedTimer wall;
    wall.start();
    for (QThread *th : qAsConst(threads))
        th->start();
    // Without channels the loop below would end at once, as 0 of 0 streams are done, so the
    // baseline runs by the clock instead. processEvents returns when nothing is pending, so both
    // loops keep polling, and that CPU time is part of the busy figure in every run.
    if (anChannels == 0) {
        while (wall.elapsed() < anSeconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    while (nDone < anChannels)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    tsStall s;
    // The figures are copied before the writers are ended, so closing the clips doesn't count as a
    // stall or a writer call.
    s.mdMaxBusyMs = maxBusy;
    s.mdMaxCallMs = calls.mdMaxCallMs;
    s.mdStartCallMs = calls.mdMaxStartCallMs;
    for (double ms : qAsConst(calls.mhStartCpuMs))
        s.mdStartCpuMs = std::max(s.mdStartCpuMs, ms);
    for (double g : qAsConst(startGaps))
        s.mdStartStallMs = std::max(s.mdStartStallMs, g);
    timer.stop();
    QElapsedTimer drain;
    drain.start();
    // Ends the writers one after another on this thread, so the drain time is the sum over all
    // channels, not the slowest one.
    for (tcClipExporter *w : qAsConst(writers)) {
        w->slot_endExport();
        delete w; // waits for a watermark worker still encoding
    }
    s.mdDrainS = drain.nsecsElapsed() / 1e9; // how far the writers fell behind the streams
    for (int c = 0; c < anChannels; ++c) {
        // The thread must have finished before its source is deleted, since the source belongs to
        // that thread and slot_run uses its members.
        threads[c]->quit();
        threads[c]->wait();
        delete sources[c];
        delete threads[c];
    }
    double total = 0, stalled = 0;
    // Weighted by time, not by number of gaps: 80 gaps of 1 ms and one of 40 ms give 40 / 120,
    // printed as 33 %. A gap of exactly 20 ms doesn't count as stalled.
    for (double g : qAsConst(gaps)) {
        total += g;
        if (g > 20)
            stalled += g;
        s.mdMaxStallMs = std::max(s.mdMaxStallMs, g);
    }
    s.mdStalledShare = total > 0 ? stalled / total : 0;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType aeType, const QMessageLogContext &, const QString &astrMsg) {
        if (aeType >= QtWarningMsg)
            fprintf(stderr, "%s\n", qPrintable(astrMsg));
    });
    int nMinutes = 10, nSeconds = 10;
    QString strKeep;
    const QStringList args = app.arguments();
    const bool bStallOnly = args.contains(QStringLiteral("--stall-only"));
    // The last argument is never taken as an option name, so an option without its value is
    // ignored and the default stays.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes"))
            nMinutes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            nSeconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--keep"))
            strKeep = args[i + 1];
    }
    // The temporary directory is removed at exit with all inputs and clips. With --keep they stay,
    // and the next run reuses the generated streams.
    QTemporaryDir tmp;
    const QString dir = strKeep.isEmpty() ? tmp.path() : strKeep;
    QDir().mkpath(dir);
    const QString out = dir + QStringLiteral("/out");
    QDir().mkpath(out);
    {
        QFile f(QStringLiteral("/proc/loadavg"));
        const QByteArray load = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
        printf("machine: %d cores, load average %s (shared with other builds)\n", QThread::idealThreadCount(),
               load.constData());
    }

    // Remux.
    for (const char *codec : {"h264", "hevc"}) {
        if (bStallOnly)
            break;
        const QString in = makeInput(dir, QLatin1String(codec), 1920, 1080, nMinutes);
        if (in.isEmpty()) {
            fprintf(stderr, "could not make the %s input\n", codec);
            return 1;
        }
        // The codec id must match the format name given to the reader, because the writer is told
        // the codec and gets only raw units.
        const AVCodecID id = qstrcmp(codec, "h264") == 0 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        const tsRun r = feedFile(in, codec, id, out, 0, QString());
        const double ff = timeFfmpegCopy(in, QLatin1String(codec), out + QStringLiteral("/ffmpeg_%1.mkv").arg(codec));
        printf("remux %s 1080p25 %d min (%.0f MB): %d frames, writer %.1f s = %.0f frames/s, %.3f ms/frame on the GUI "
               "thread (max %.1f ms); whole feed incl. reading %.1f s = %.0f frames/s; ffmpeg -c copy %.1f s = %.0f "
               "frames/s; RSS at frame 1000 %ld kB, at end %ld kB, peak %ld kB\n",
               codec, nMinutes, QFileInfo(in).size() / 1e6, r.mnFrames, r.mdWriterMs / 1000,
               r.mnFrames / (r.mdWriterMs / 1000), r.mdWriterMs / r.mnFrames, r.mdMaxFrameMs, r.mdWallS,
               r.mnFrames / r.mdWallS, ff, ff > 0 ? r.mnFrames / ff : 0.0, r.mnRssAt1000, r.mnRssEnd, r.mnHwm);
        fflush(stdout);
    }

    // Watermark.
    QImage wmk(400, 200, QImage::Format_ARGB32);
    wmk.fill(QColor(255, 0, 255, 160));
    const QString wmkFile = dir + QStringLiteral("/wmk.png");
    wmk.save(wmkFile);
    QList<QByteArray> units720, units1080;
    for (int h : {720, 1080}) {
        const QString in = makeInput(dir, QStringLiteral("h264"), h == 720 ? 1280 : 1920, h, 1);
        QList<QByteArray> &units = h == 720 ? units720 : units1080;
        tcUnitReader reader(in, "h264");
        QByteArray u;
        // 250 units are 10 s of video, or five key frame intervals of 50. They are collected even
        // with --stall-only, because the stall runs below replay them from memory.
        while (units.size() < 250 && reader.next(u))
            units << u;
        if (bStallOnly)
            continue;
        // 500 frames are 20 s of video. If the clip is complete after 5 s, the real-time factor is
        // 20 / 5 = 4; below 1 a live stream would outrun the writer. The done time is used because
        // encoding can go on after the export has been ended.
        const tsRun r = feedFile(in, "h264", AV_CODEC_ID_H264, out, 1, wmkFile, 500);
        const double ff = timeFfmpegWatermark(in, wmkFile, h, 500, out + QStringLiteral("/ffmpeg_wmk_%1.avi").arg(h));
        printf("watermark %dp25 H.264 -> MPEG-4: %d frames, %.2f ms/frame on the GUI thread (max %.1f ms), clip complete "
               "after %.1f s = real-time factor %.2f (1 channel); ffmpeg overlay + mpeg4 %.1f s = real-time factor %.2f\n",
               h, r.mnFrames, r.mdWriterMs / r.mnFrames, r.mdMaxFrameMs, r.mdDoneS, (r.mnFrames * 0.04) / r.mdDoneS, ff,
               ff > 0 ? (r.mnFrames * 0.04) / ff : 0.0);
        fflush(stdout);
    }

    // Event-loop stalls.
    {
        // Runs the same timer and polling without any writer, as the value to hold the export runs
        // against.
        const tsStall s = measureStall(units1080, 0, nSeconds, out, QString());
        printf("stall baseline, no export, for %d s: longest event-loop stall %.1f ms (GUI thread busy at most %.1f ms "
               "between two ticks), %.0f %% of the time in stalls over 20 ms; first 2 s: longest stall %.1f ms\n",
               nSeconds, s.mdMaxStallMs, s.mdMaxBusyMs, 100 * s.mdStalledShare, s.mdStartStallMs);
        fflush(stdout);
    }
    for (const char *mode : {"remux", "watermark"}) {
        for (int h : {720, 1080}) {
            // Remuxing is measured at 1080 lines only, watermarking at both sizes, which leaves
            // six runs with 1 and 4 channels each.
            if (qstrcmp(mode, "remux") == 0 && h == 720)
                continue;
            for (int ch : {1, 4}) {
                const tsStall s = measureStall(h == 720 ? units720 : units1080, ch, nSeconds, out,
                                               qstrcmp(mode, "watermark") == 0 ? wmkFile : QString());
                printf("stall %s %dp25, %d channel(s) for %d s: longest event-loop stall %.1f ms (GUI thread busy at most "
                       "%.1f ms between two ticks, longest writer call %.1f ms), %.0f %% of the time in stalls over 20 ms, "
                       "writers finished %.1f s after the streams; starting (first 2 s): longest stall %.1f ms, longest "
                       "writer call %.1f ms of GUI-thread CPU, %.1f ms of GUI-thread CPU per writer until its output "
                       "started\n",
                       mode, h, ch, nSeconds, s.mdMaxStallMs, s.mdMaxBusyMs, s.mdMaxCallMs, 100 * s.mdStalledShare,
                       s.mdDrainS, s.mdStartStallMs, s.mdStartCallMs, s.mdStartCpuMs);
                fflush(stdout);
            }
        }
    }
    return 0;
}

#include "bench_export.moc"
