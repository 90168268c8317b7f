// Decoding benchmark of the clip player: N clips (default 16 copies of one 1080p25 clip) decoded at
// once, each by its own reader and decoding object on its own thread, against N ffmpeg runs on the
// same files in the same run, decoding only (`-f null -`) and decoding and converting to BGRA as the
// player does (`-pix_fmt bgra -f null -`), with one thread and with ffmpeg's default threads; also
// where the player's time goes (decoding, conversion to BGRA, the picture handed to the tile) and
// the memory held by the readers' read-ahead queues.
//   bench-player [--clips 16] [--seconds 10] [--codec h264|hevc] [--dir DIR]
#include "avfilereader.h"
#include "filedecoder.h"
#include "benchclip.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
// High-water mark of this process over its whole life, in kB on Linux. The ffmpeg children are not
// in it.
long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Each worker writes only its own entry, and the main thread reads it after wait(), so no lock is
// needed. The sum and the sample count are kept apart so that a mean over all clips can be formed
// later.
struct tsClipResult
{
    int mnPictures = 0;
    int mnVideoFrames = 0;
    qint64 mnMaxQueueBytes = 0;
    qint64 mnSumQueueBytes = 0;
    int mnMaxQueuedFrames = 0;
    qint64 mnSamples = 0;
};

// One tile's work: read the clip through the queues and decode every video frame.
class tcClipWorker : public QThread
{
public:
    tcClipWorker(const QString &astrFile, tsClipResult *apResult) : mstrFile(astrFile), mpResult(apResult) {}

protected:
    // Reader and decoder are both created here, not in the constructor, so that they belong to
    // this thread and each clip is decoded independently of the others.
    void run() override
    {
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        tcAVFileReader *reader = tcAVFileReader::create();
        reader->setFileName(mstrFile);
        reader->setStartTime(start);
        // The result stays at zero for a clip that cannot be opened; it then lowers the totals,
        // and the other clips go on.
        if (reader->open() < 0) {
            tcAVFileReader::destroy(reader);
            return;
        }
        int w = 0, h = 0;
        reader->videoSize(w, h);
        tcFileDecoder decoder;
        // Size and codec parameters come from the opened reader and are set before the first frame
        // is decoded.
        decoder.setVideoSize(w, h);
        decoder.setCodecParameters(reader->videoCodecParameters());
        // This thread runs no event loop, so a queued signal would never be delivered; the direct
        // connection counts the picture within the emit.
        QObject::connect(&decoder, &tcFileDecoder::sig_PixmapReady, &decoder, [this] { ++mpResult->mnPictures; },
                         Qt::DirectConnection);
        for (;;) {
            tpAVFrame frame;
            int status = 0;
            reader->readFramesUntil(frame, status, false, start);
            if (status < 0)
                break;
            // Sampled once per frame read, audio included, since both kinds take up room in the
            // queues. Only video frames go on to the decoder.
            const qint64 bytes = reader->queuedBytes();
            mpResult->mnMaxQueueBytes = qMax(mpResult->mnMaxQueueBytes, bytes);
            mpResult->mnSumQueueBytes += bytes;
            mpResult->mnMaxQueuedFrames =
                qMax(mpResult->mnMaxQueuedFrames, reader->queuedVideo() + reader->queuedAudio());
            ++mpResult->mnSamples;
            if (!frame->audio) {
                ++mpResult->mnVideoFrames;
                decoder.decodeFrame(frame);
            }
        }
        tcAVFileReader::destroy(reader);
    }

private:
    QString mstrFile;
    tsClipResult *mpResult;
};

// Runs one ffmpeg per clip at once; wall seconds, and CPU seconds of all of them.
QPair<double, double> runFfmpeg(const QStringList &alClips, const QStringList &alExtra,
                                const QStringList &alOutput = QStringList())
{
    // The system adds a child's CPU time to RUSAGE_CHILDREN only once the child has ended and been
    // waited for. The second reading therefore has to come after the loop that waits for all of
    // them.
    const double cpu0 = rusageSeconds(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    QList<QProcess *> procs;
    for (const QString &clip : alClips) {
        auto *p = new QProcess;
        // All processes are started before any is waited for, so they compete for the cores as the
        // player's threads do. alExtra stands before -i and so applies to reading and decoding the
        // input; alOutput stands after it and applies to the output.
        p->start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-v", "error"} + alExtra + QStringList{"-i", clip} + alOutput +
                     QStringList{"-f", "null", "-"});
        procs << p;
    }
    for (QProcess *p : procs) {
        p->waitForFinished(-1);
        delete p;
    }
    return {t.elapsed() / 1000.0, rusageSeconds(RUSAGE_CHILDREN) - cpu0};
}
} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QApplication is constructed, which picks the platform then. Offscreen
    // lets the run work without a display; a platform chosen by the user is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Drops debug messages only: QtInfoMsg has a higher number than QtWarningMsg, so info messages
    // pass this test too.
    qInstallMessageHandler([](QtMsgType t, const QMessageLogContext &, const QString &m) {
        if (t >= QtWarningMsg)
            fprintf(stderr, "%s\n", qPrintable(m));
    });
    registerAVFrameType();
    QCommandLineParser cl;
    cl.addOption({"clips", "clips decoded at once", "n", "16"});
    cl.addOption({"seconds", "clip length", "s", "10"});
    cl.addOption({"codec", "h264 or hevc", "codec", "h264"});
    cl.addOption({"dir", "folder for the clips (kept)", "dir"});
    cl.addHelpOption();
    cl.process(app);
    const int clips = cl.value("clips").toInt();
    const int seconds = cl.value("seconds").toInt();
    const QString codec = cl.value("codec");
    QTemporaryDir tmp;
    const QDir dir(cl.isSet("dir") ? cl.value("dir") : tmp.path());
    QDir().mkpath(dir.path());
    // Codec and length are part of the name, so a later run with the same --dir reuses the clip,
    // while other settings make a new one. Without --dir it goes away with the temporary folder.
    const QString master = dir.filePath(QStringLiteral("clip_%1_%2s.mkv").arg(codec).arg(seconds));
    if (!QFile::exists(master)) {
        printf("making a %d s 1080p25 %s clip...\n", seconds, qPrintable(codec));
        fflush(stdout);
        if (!makeClip(master, codec, seconds)) {
            fprintf(stderr, "ffmpeg could not make the clip\n");
            return 1;
        }
    }
    QStringList files;
    for (int i = 0; i < clips; ++i) {
        const QString f = dir.filePath(QStringLiteral("clip_%1_%2s_%3.mkv").arg(codec).arg(seconds).arg(i));
        // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(f);
        QFile::copy(master, f);
        files << f;
    }
    // Warm the page cache.
    for (const QString &f : files) {
        // The player is measured before ffmpeg, so without this it could bear disk reads that the
        // later runs are spared.
        QFile file(f);
        file.open(QIODevice::ReadOnly);
        while (!file.read(1 << 20).isEmpty()) {
        }
    }

    // Sized once, before the workers start: they hold pointers to its elements, which a resize
    // could move.
    QVector<tsClipResult> results(clips);
    {
        // CUDA tried (and given up) once before the clock starts.
        tcVideoDecoder warm;
    }
    const double cpu0 = rusageSeconds(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    QList<tcClipWorker *> workers;
    for (int i = 0; i < clips; ++i) {
        workers << new tcClipWorker(files[i], &results[i]);
        workers.last()->start();
    }
    // The wall time ends with the slowest clip, as every worker is waited for before the clock is
    // read.
    for (tcClipWorker *w : workers) {
        w->wait();
        delete w;
    }
    const double wall = t.elapsed() / 1000.0;
    const double cpu = rusageSeconds(RUSAGE_SELF) - cpu0;
    int pictures = 0, frames = 0, maxQueuedFrames = 0;
    qint64 maxQueue = 0, sumQueue = 0, samples = 0;
    for (const tsClipResult &r : results) {
        pictures += r.mnPictures;
        frames += r.mnVideoFrames;
        maxQueue = qMax(maxQueue, r.mnMaxQueueBytes);
        maxQueuedFrames = qMax(maxQueuedFrames, r.mnMaxQueuedFrames);
        sumQueue += r.mnSumQueueBytes;
        samples += r.mnSamples;
    }
    // The four ffmpeg runs follow one another, and the player has finished by then, so no
    // contender takes cores from another.
    const auto ffDefault = runFfmpeg(files, {});
    const auto ffOneThread = runFfmpeg(files, {"-threads", "1"});
    const auto ffBgraDefault = runFfmpeg(files, {}, {"-pix_fmt", "bgra"});
    const auto ffBgraOneThread = runFfmpeg(files, {"-threads", "1"}, {"-pix_fmt", "bgra"});
    // Frames per clip, not yet a rate: row() divides it by the wall time. 250 frames in 2 s make
    // 125 fps. The ffmpeg rows use the player's frame count too, as they read the same files.
    const double clipFps = double(frames) / clips;

    double load[3] = {};
    getloadavg(load, 3);
    printf("%d clips of %d s 1080p25 %s at once, %d cores, load average %.1f %.1f %.1f\n", clips, seconds,
           qPrintable(codec), QThread::idealThreadCount(), load[0], load[1], load[2]);
    printf("%-34s %8s %10s %12s %12s\n", "", "wall s", "fps/clip", "CPU s/clip", "CPU %/clip");
    auto row = [&](const char *name, double w, double c) {
        // With 16 clips of 10 s, 32 CPU seconds are 2 s per clip and 20 % of a core for real-time
        // playback.
        printf("%-34s %8.2f %10.1f %12.2f %12.1f\n", name, w, clipFps / w, c / clips, 100.0 * c / clips / seconds);
    };
    row("player (reader+decoder+BGRA)", wall, cpu);
    row("ffmpeg -f null (default threads)", ffDefault.first, ffDefault.second);
    row("ffmpeg -threads 1 -f null", ffOneThread.first, ffOneThread.second);
    row("ffmpeg -pix_fmt bgra (default thr.)", ffBgraDefault.first, ffBgraDefault.second);
    row("ffmpeg -threads 1 -pix_fmt bgra", ffBgraOneThread.first, ffBgraOneThread.second);
    // Below 1, the player used less CPU time than ffmpeg did for the same decoding and conversion.
    printf("player CPU / ffmpeg -threads 1 -pix_fmt bgra: %.2f; / default threads bgra: %.2f\n",
           cpu / ffBgraOneThread.second, cpu / ffBgraDefault.second);
    printf("(fps/clip: pictures per second per clip; CPU %%/clip: CPU time per clip over the clip's own length,\n"
           " 100%% = one core busy for real-time playback)\n");
    printf("player pictures %d of %d video frames\n", pictures, frames);
    // The last queue figure is an upper bound: it assumes that every clip reaches the largest
    // queue seen in any of them at the same moment. The mean is taken over all samples and is 0 if
    // no frame was read.
    printf("read-ahead queues: max %.2f MB per clip (%d frames), mean %.2f MB per clip, max x %d clips = %.1f MB;"
           " peak RSS of the run %.1f MB\n",
           maxQueue / 1048576.0, maxQueuedFrames, samples ? double(sumQueue) / samples / 1048576.0 : 0.0, clips,
           maxQueue * clips / 1048576.0, peakRssKb() / 1024.0);
    // Only the numbered copies are deleted; the master clip stays in a folder given with --dir.
    for (const QString &f : files)
        QFile::remove(f);
    return 0;
}
