// Export of recordings from the GStreamer RTSP peer, end to end: 1080p25 H.264 recorded clips served
// in real time, one export-only stream worker per channel feeding its clip writer (as the export run
// does), beside `ffmpeg -rtsp_transport tcp -i URL -c copy -t S` runs, one per channel, side by side.
// Reports this process's CPU time (user + system, stream threads included), its peak memory (VmHWM)
// and the longest stall of the GUI thread (the largest gap of a 10 ms timer), for 2 channels (remux,
// against ffmpeg), then 1 and 4 channels, remux and watermark.
// Usage: bench-peerexport [--seconds 300] [--short 20]
#include "peerprocess.h"
#include "procstatus.h"
#include "../tests/playback/clipfixture.h"
#include "clipexporter.h"
#include "exporterregistration.h"
#include "fakenetnode.h"
#include "loopbackpeers.h"
#include "rtspstreamer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// With RUSAGE_SELF this covers all threads of the process, so the difference between two calls is
// the cost of the work between them. 1 s user and 0 s system plus 500000 and 250000 microseconds
// give 1.75.
double cpuSeconds(int aiWho)
{
    rusage r{};
    getrusage(aiWho, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Result of both kinds of run. ffmpegRun() leaves the stall and the clip length at 0, as it has no
// event loop or clip probe to fill them.
struct tsRun
{
    double mdWall = 0, mdCpu = 0, mdMaxStallMs = 0, mdClipSeconds = 0;
    long mlPeakKb = 0;
    int mnOk = 0;
};

// One export run: a worker and writer per channel until every writer has completed.
tsRun exportRun(const tcGstRtspPeer &aPeer, const QString &astrOut, int anChannels, int anSeconds, bool abWatermark,
                const QString &astrWatermark)
{
    // Survives between calls so that paths and export names differ from run to run: channel 1 of
    // the second run asks for /r2c1&timelen=20 when the span is 20 s.
    static int snRun = 0;
    ++snRun;
    tsRun r;
    QList<tpRTSPStreamer> workers;
    QStringList clips;
    int nDone = 0;
    QEventLoop loop;
    QObject context;
    QElapsedTimer wall;
    qint64 lLastTick = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // Keeps the largest distance between two ticks. The timer starts before the workers are
    // created, and no tick can fire during that loop, so 200 ms of blocking setup gives a first
    // gap of at least 200 ms.
    QObject::connect(&ticker, &QTimer::timeout, &context, [&] {
        const qint64 now = wall.elapsed();
        r.mdMaxStallMs = qMax(r.mdMaxStallMs, double(now - lLastTick));
        lLastTick = now;
    });
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    wall.start();
    ticker.start();
    PlayTimes times;
    times.base = times.start = QDateTime::currentMSecsSinceEpoch();
    // The LL suffix makes the product 64 bits wide; 20 s end 20000 ms after the base.
    times.stop = times.endTime = times.base + anSeconds * 1000LL;
    times.speed = 1;
    times.numChannels = 1;
    for (int ch = 1; ch <= anChannels; ++ch) {
        // A path of its own per run and channel: one pipeline each, cut to the span.
        auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("IP Camera"),
                                        aPeer.url(QStringLiteral("/r%1c%2&timelen=%3").arg(snRun).arg(ch).arg(anSeconds)));
        const tpRTSPStreamer worker = RTSPStreamer::create(cqLoopbackStream(aPeer.port(), 0, ch), node, 1, true);
        auto *w = qobject_cast<tcClipExporter *>(worker->beginExport(QStringLiteral("Bench:%1:Ch%2").arg(snRun).arg(ch)));
        // A channel without a clip writer is left out of workers, so the completion count below
        // does not wait for it.
        if (!w)
            continue;
        // The writer gets its settings and its completion handler before setPlayback() hands the
        // worker the span to fetch.
        w->mstrExportDir = astrOut;
        w->miContainer = 0;
        w->mbLiveCapture = false;
        w->mdtStart = QDateTime::currentDateTime();
        if (abWatermark) {
            w->mbWatermark = true;
            w->mstrWatermarkFile = astrWatermark;
            w->miQuality = 5;
        }
        // With context as receiver the lambda runs in the thread that owns context, even if the
        // signal comes from another one, so clips and nDone need no lock. Failed exports count as
        // done too, but only successful ones leave a path to probe.
        QObject::connect(w, &tcClipExporter::sig_exportComplete, &context,
                         [&](const QString &, bool ok, const QString &, const QString &path) {
                             if (ok)
                                 clips << path;
                             if (++nDone == workers.size())
                                 loop.quit();
                         });
        worker->setPlayback(times);
        workers << worker;
    }
    // Upper limit for a stuck export: a 20 s span is given up after 140 s. The loop is the
    // receiver, so the pending timer dies with it and cannot fire into a later run.
    QTimer::singleShot((anSeconds + 120) * 1000, &loop, &QEventLoop::quit);
    // A quit() issued before exec() has no effect, so the loop is entered only while completions
    // are outstanding. With no workers it is skipped altogether.
    if (nDone < workers.size())
        loop.exec();
    ticker.stop();
    r.mdWall = wall.elapsed() / 1000.0;
    // Read before the workers are ended and the clips probed, so neither adds to the CPU figure.
    r.mdCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    for (const tpRTSPStreamer &worker : workers)
        worker->endExport();
    workers.clear();
    // No event loop runs between two exports, so objects handed to deleteLater() are destroyed
    // here explicitly instead of living on into the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The high-water mark covers the process since its start, so a run reports at least the peak
    // of the runs before it.
    r.mlPeakKb = procStatusValue("VmHWM:");
    for (const QString &clip : clips)
        r.mdClipSeconds += tnClipFixture::seconds(tnClipFixture::probe(clip).mFormat, "duration");
    r.mnOk = clips.size();
    // Turns the sum into the mean length: clips of 20.0 s and 19.6 s give 19.8. With no clip the
    // divisor is 1 and the result 0.
    r.mdClipSeconds /= qMax(1, r.mnOk);
    return r;
}

// The same spans fetched by ffmpeg processes side by side: their CPU time and the largest peak memory.
tsRun ffmpegRun(const tcGstRtspPeer &aPeer, const QString &astrOut, int anChannels, int anSeconds)
{
    tsRun r;
    QList<QProcess *> procs;
    QElapsedTimer wall;
    wall.start();
    for (int ch = 1; ch <= anChannels; ++ch) {
        auto *p = new QProcess;
        // The time command wraps ffmpeg and writes user seconds, system seconds and peak memory in
        // kB to stderr once ffmpeg has ended.
        p->start(QStringLiteral("/usr/bin/time"),
                 {"-f", "TIME %U %S %M", "ffmpeg", "-v", "error", "-y", "-rtsp_transport", "tcp", "-i",
                  aPeer.url(QStringLiteral("/ff%1&timelen=%2").arg(ch).arg(anSeconds)), "-c", "copy", "-t",
                  QString::number(anSeconds), QDir(astrOut).filePath(QStringLiteral("ff%1.mkv").arg(ch))});
        procs << p;
    }
    // All processes were started in the loop above and run in parallel; the order of waiting does
    // not change the wall time.
    for (QProcess *p : procs) {
        p->waitForFinished(-1);
        // ffmpeg's error messages share this stream, hence the prefix test. "TIME 1.50 0.25 45000"
        // adds 1.75 s of CPU time and offers 45000 kB as the peak.
        for (const QByteArray &line : p->readAllStandardError().split('\n'))
            if (line.startsWith("TIME ")) {
                const QList<QByteArray> f = line.split(' ');
                r.mdCpu += f.value(1).toDouble() + f.value(2).toDouble();
                r.mlPeakKb = qMax(r.mlPeakKb, f.value(3).toLong());
                ++r.mnOk;
            }
        delete p;
    }
    r.mdWall = wall.elapsed() / 1000.0;
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int nSeconds = 300, nShort = 20;
    const QStringList args = app.arguments();
    // Stops one short of the end so that a value always follows; an option given last without one
    // is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds"))
            nSeconds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--short"))
            nShort = args.at(i + 1).toInt();
    }
    registerClipExporter();
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("1080p_60s.mp4"));
    const QString input = dir.filePath(QStringLiteral("1080p.mp4"));
    // Encodes one minute and then repeats it by stream copy, which spares encoding the full
    // length. With the defaults the input is 305 s long, 5 s more than the longest span requested.
    // The second command runs only if the first succeeded.
    if (!tnClipFixture::run(QStringLiteral("ffmpeg"),
                            {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "60",
                             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "50",
                             "-b:v", "4M", one},
                            nullptr, nullptr, 3600 * 1000) ||
        !tnClipFixture::run(QStringLiteral("ffmpeg"),
                            {"-v", "error", "-y", "-stream_loop", "-1", "-i", one, "-c", "copy", "-t",
                             QString::number(qMax(nSeconds, nShort) + 5), input},
                            nullptr, nullptr, 3600 * 1000)) {
        std::fprintf(stderr, "cannot make the 1080p input\n");
        return 1;
    }
    QImage mark(160, 60, QImage::Format_ARGB32);
    mark.fill(QColor(255, 255, 255, 128));
    const QString watermark = dir.filePath(QStringLiteral("mark.png"));
    mark.save(watermark);
    tcGstRtspPeer peer;
    if (!peer.start({"--file", input, "--any-path", "--honor-timelen", "--no-share", "--path", "/clip"})) {
        std::fprintf(stderr, "GStreamer RTSP peer not available\n");
        return 1;
    }
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    std::printf("export from the RTSP peer, 1080p25 H.264; CPU = user + system seconds\n");
    // The ffmpeg and client runs have equal length and channel count and follow one another, so
    // they do not compete for the CPU. The percentage relates CPU to wall time: 6 s over 300 s is
    // 2%.
    const tsRun ff = ffmpegRun(peer, out, 2, nSeconds);
    std::printf("ffmpeg -c copy x2, %d s: wall %.1f s, CPU %.2f s (%.1f%% of one core), peak memory %ld kB each\n",
                nSeconds, ff.mdWall, ff.mdCpu, 100.0 * ff.mdCpu / ff.mdWall, ff.mlPeakKb);
    const tsRun two = exportRun(peer, out, 2, nSeconds, false, watermark);
    std::printf("client x2 remux, %d s: wall %.1f s, CPU %.2f s (%.1f%% of one core), peak memory %ld kB, "
                "longest GUI stall %.0f ms, %d clips of %.1f s\n",
                nSeconds, two.mdWall, two.mdCpu, 100.0 * two.mdCpu / two.mdWall, two.mlPeakKb, two.mdMaxStallMs,
                two.mnOk, two.mdClipSeconds);
    // Runs remux with 1 and 4 channels, then watermark with 1 and 4. As the peak memory figure
    // never falls, it has to be read in this order.
    for (bool wm : {false, true})
        for (int n : {1, 4}) {
            const tsRun r = exportRun(peer, out, n, nShort, wm, watermark);
            std::printf("client x%d %s, %d s: wall %.1f s, CPU %.2f s, peak memory %ld kB, longest GUI stall %.0f ms, "
                        "%d clips of %.1f s\n",
                        n, wm ? "watermark" : "remux", nShort, r.mdWall, r.mdCpu, r.mlPeakKb, r.mdMaxStallMs, r.mnOk,
                        r.mdClipSeconds);
        }
    peer.stop();
    return 0;
}
