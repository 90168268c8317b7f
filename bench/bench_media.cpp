// Media path figures on a captured stream: depacketiser throughput, and decode + conversion CPU per
// frame against ffmpeg decoding the same encoder output.
//   bench-media [WIDTH HEIGHT FRAMES]   (default 1920 1080 300)
#include "rtpdepacketizer.h"
#include "rtppackets.h"
#include "videodecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

// Captures an RTP stream for each codec through a Python script, then measures the depacketiser
// alone, depacketiser and decoder together, and ffmpeg on the elementary stream of the same
// capture. Packets are held in memory before timing starts, so file reading is not measured.
// Processor time is the difference of two readings, from this process for its own decoder and from
// its children for ffmpeg.
static double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sums user and system time of children that have ended and been waited for. The capture script is
// among them, so only a difference between two readings is meaningful.
static double childCpuSeconds()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// codec names the stream for the capture script and format names it for ffmpeg; they differ for
// h265, which ffmpeg calls hevc.
static int runBench(const QString &codec, int ffCodec, const QString &format, const QString &dir, int w, int h,
                    int frames)
{
    const QString rtp = dir + "/" + codec + ".rtp", es = dir + "/" + codec + ".es";
    QProcess cap;
    cap.start("/usr/bin/python3", {QStringLiteral(CQ_SOURCE_DIR "/tests/stream/capture_rtp.py"), codec,
                                   QString::number(frames), QString::number(w), QString::number(h), rtp, es});
    if (!cap.waitForFinished(600000) || cap.exitCode() != 0) {
        fprintf(stderr, "capture of %s failed\n", qPrintable(codec));
        return 1;
    }
    const QList<QByteArray> packets = tnRtpTest::readPackets(rtp);
    qint64 bytes = 0;
    for (const QByteArray &p : packets)
        bytes += p.size();

    // Depacketiser alone, repeated for at least a second.
    QElapsedTimer t;
    t.start();
    qint64 total = 0;
    int units = 0;
    // Only whole passes are counted, each with a new depacketiser so no state carries over. Three
    // passes over 60 MB in 1.2 s give 150 MB/s.
    while (t.elapsed() < 1000) {
        tcRtpDepacketizer d;
        d.setCodec(ffCodec);
        for (const QByteArray &p : packets) {
            // A true result means an access unit is complete; it is cleared before the next packet
            // is fed.
            if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
                d.appendPadding();
                ++units;
                d.clearAccessUnit();
            }
        }
        total += bytes;
    }
    const double depSecs = t.nsecsElapsed() / 1e9;
    const double mbps = total / 1e6 / depSecs;

    // Depacketise + decode + convert to 32-bit images, single-threaded decoder as in the client.
    tcRtpDepacketizer d;
    d.setCodec(ffCodec);
    tcVideoDecoder dec;
    dec.setCodec(ffCodec);
    dec.initVideoDecoder(nullptr);
    int decoded = 0;
    QObject::connect(&dec, &tcVideoDecoder::sig_frameReady, [&] { ++decoded; });
    const double c0 = cpuSeconds();
    t.restart();
    for (const QByteArray &p : packets) {
        if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
            d.appendPadding();
            dec.decodeAccessUnit(d.accessUnit());
        }
    }
    // Divides by the pictures delivered, with at least 1 to avoid dividing by zero: 1.5 s for 300
    // pictures is 5.00 ms.
    const double ours = (cpuSeconds() - c0) / qMax(1, decoded) * 1000;
    const double oursWall = t.nsecsElapsed() / 1e6 / qMax(1, decoded);

    // ffmpeg on the elementary stream, one thread, to 32-bit BGRA.
    const double f0 = childCpuSeconds();
    const QString cmd = QStringLiteral("ffmpeg -v error -threads 1 -f %1 -i %2 -pix_fmt bgra -f null - >/dev/null 2>&1")
                            .arg(format, es);
    // system() returns after the shell has ended, so ffmpeg's time is in the children's total by
    // the next reading.
    const int rc = std::system(cmd.toLocal8Bit().constData());
    const double ff = (childCpuSeconds() - f0) / frames * 1000;

    printf("%-5s %dx%d, %d packets, %.1f MB: depacketiser %.0f MB/s (%d units/s); "
           "decode+convert %.2f ms CPU/frame (%.2f ms wall, %d frames); ffmpeg -threads 1 %.2f ms CPU/frame%s\n",
           qPrintable(codec), w, h, int(packets.size()), bytes / 1e6, mbps, int(units / depSecs),
           ours, oursWall, decoded, ff, rc == 0 ? "" : " (ffmpeg failed)");
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Sizes are taken only when all three arguments are given; otherwise all three defaults apply.
    const int w = argc > 3 ? atoi(argv[1]) : 1920;
    const int h = argc > 3 ? atoi(argv[2]) : 1080;
    const int frames = argc > 3 ? atoi(argv[3]) : 300;
    QTemporaryDir dir;
    int rc = 0;
    // Results are combined with or, so a failed capture does not stop the later codecs but still
    // makes the exit code non-zero.
    rc |= runBench("h264", 27, "h264", dir.path(), w, h, frames);
    rc |= runBench("h265", 173, "hevc", dir.path(), w, h, frames);
    rc |= runBench("jpeg", 7, "mjpeg", dir.path(), w, h, frames);
    return rc;
}
