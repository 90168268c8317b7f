// SDK video of QR-code tank recorders: access units of an elementary stream handed to the stream
// client's data callback at the stream's rate from a thread of their own (as the device library
// does), decoded to pictures by a stream worker: CPU per frame and callback-to-picture latency,
// against `ffmpeg -i SAME -f null -` on the same elementary stream in the same run. Then, with the
// stand-in's own frames flowing: stop and switch latency, and pictures after a stop returned.
//   bench-qrfeed [SECONDS]   (default 10)
#include "clipfixture.h"
#include "constants.h"
#include "hxseriesqrclient.h"
#include "mediareceiver.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "sdkstandinrig.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <time.h>

using namespace tnSdkStandIn;
using tcClock = std::chrono::steady_clock;

namespace {

// CPU time of the whole process, all threads together, so the difference of two readings includes
// the feeder and the decoding threads.
double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User plus system time of child processes that have ended and been waited for. Two readings
// around a finished child give that child's cost alone.
double childCpuSeconds()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

double msSince(tcClock::time_point at) { return std::chrono::duration<double, std::milli>(tcClock::now() - at).count(); }

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &afCondition, int anMs)
{
    // The condition is tested before the time, so one that already holds returns true without
    // running any events.
    QElapsedTimer t;
    t.start();
    while (!afCondition()) {
        if (t.elapsed() > anMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the loop from occupying a core. It also limits how finely a caller can time
        // something through this wait.
        QThread::msleep(2);
    }
    return true;
}

// Tells whether an access unit in start-code form holds a key picture. It looks at each NAL unit,
// because parameter sets may stand before the picture.
bool isKeyUnit(const QByteArray &aabUnit, bool abHevc)
{
    const auto *p = reinterpret_cast<const uchar *>(aabUnit.constData());
    // The bound keeps the header byte at i + 3 inside the buffer. A four-byte start code is found
    // too, by its last three bytes.
    for (int i = 0; i + 4 < aabUnit.size(); ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        // H.264 keeps the type in the low five bits: 0x65 & 0x1F = 5, an IDR slice. HEVC keeps it
        // in the six bits above the lowest: 0x26 >> 1 = 19, within the random access range 16 to
        // 21.
        const int type = abHevc ? (p[i + 3] >> 1) & 0x3F : p[i + 3] & 0x1F;
        if (abHevc ? (type >= 16 && type <= 21) : type == 5)
            return true;
    }
    return false;
}

// Stays all zero when there were no samples.
struct tsPercentiles
{
    double median = 0, p95 = 0, max = 0;
};

// Sorts its own copy, so the caller's list keeps its order in time.
tsPercentiles percentiles(std::vector<double> alValues)
{
    tsPercentiles r;
    if (alValues.empty())
        return r;
    std::sort(alValues.begin(), alValues.end());
    r.median = alValues[alValues.size() / 2];
    // With 250 samples this is index 237; with 20 it is index 19, the largest, so p95 and maximum
    // are then the same.
    r.p95 = alValues[std::min(alValues.size() - 1, alValues.size() * 95 / 100)];
    r.max = alValues.back();
    return r;
}

// Describes a recorder with one channel. The sub stream stays at 640x360 whatever the main stream
// is, and tsRig tells the two apart by that width.
tsRecorder recorder(const QString &astrCodec, int anWidth, int anHeight, int anFps)
{
    tsRecorder r;
    r.qrId = QStringLiteral("QR-BENCH");
    r.password = QStringLiteral("pw");
    r.channels.resize(1);
    tsChannel &ch = r.channels[0];
    ch.main.res = QStringLiteral("%1x%2").arg(anWidth).arg(anHeight);
    ch.main.enct = astrCodec;
    ch.main.fps = anFps;
    // A key picture every two seconds, as in the files feedBench encodes: 50 frames at 25 per
    // second.
    ch.main.gop = anFps * 2;
    ch.main.audio = QStringLiteral("OFF");
    ch.sub.res = QStringLiteral("640x360");
    ch.sub.audio = QStringLiteral("OFF");
    return r;
}

// A logged-in QR-code tank node of the seeded stand-in and a live worker on its main stream.
struct tsRig
{
    // Declared first, so it is built before the node and the worker and destroyed after them.
    tsSdkStandInRig standIn;
    tpNetNode node;
    tpRTSPStreamer worker;
    // Arrival times in order of arrival; feedBench matches them to the fed units by index.
    std::vector<tcClock::time_point> pictures;
    QMutex mutex; // pictures
    std::atomic<int> count{0};
    std::atomic<int> smallPictures{0}; // pictures of the sub stream

    tsRig(const tsRecorder &aRecorder, const tsFaults &aFaults) : standIn(aRecorder)
    {
        // The faults are in force before the login and the worker's start, so the session sees
        // them from its beginning.
        setFaults(aFaults);
        tsHostInfo host;
        host.hostType = 2;
        host.qrCode = aRecorder.qrId;
        host.userId = QStringLiteral("admin");
        host.userPw = aRecorder.password;
        node = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("Q"), QStringLiteral("tank"));
        qSharedPointerCast<TankRecorder>(node)->sdkLogin();
        RtspStreamRecord rec;
        rec.channel = 1;
        rec.highRes = true;
        worker = RTSPStreamer::create(rec, node, 0, false);
        // Room for far more pictures than a default run makes, so the vector does not reallocate
        // while latencies are taken.
        pictures.reserve(100000);
        // Connected before startup so that the first picture is not missed. The direct connection
        // runs the slot on the emitting thread at once: the time is the picture's own and not that
        // of a later event loop pass. This is why the list needs the mutex and the counters are
        // atomic.
        QObject::connect(
            &worker->stream()->media(), &tcMediaReceiver::sig_frameReady, worker->stream(),
            [this]() {
                const tcClock::time_point now = tcClock::now();
                // The main streams used here are at least 1920 wide, so the width alone identifies
                // the sub stream.
                if (worker->currentImage().width() <= 640)
                    ++smallPictures;
                QMutexLocker lock(&mutex);
                pictures.push_back(now);
                // Raised after the time is stored and under the same lock, so whoever reads a
                // count of n finds n entries in the list.
                ++count;
            },
            Qt::DirectConnection);
        worker->startup();
        worker->slot_play();
    }
    ~tsRig()
    {
        worker.reset();
        // Objects waiting for deleteLater are destroyed now, since no event loop of the
        // application is running to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitFor([]() { return counters().openPlays == 0; }, 30000);
    }
    // Null while the stream has no client of this type, so callers wait for it before the first
    // use.
    tcHxSeriesQRClient *client() const { return qobject_cast<tcHxSeriesQRClient *>(worker->stream()->p2pClient()); }
    // Runs a call on the stream's thread, where the stream itself starts and stops its client.
    void onStreamThread(const std::function<void()> &afCall)
    {
        // Returns once the call has run, so a lambda may capture the caller's locals by reference.
        // Called from the stream's own thread it would deadlock.
        QMetaObject::invokeMethod(worker->stream(), afCall, Qt::BlockingQueuedConnection);
    }
};

// Encodes a test clip, feeds its units to the client in real time, then has ffmpeg decode the same
// file for comparison. Returns 1 if the clip cannot be made or the live play does not open, else
// 0.
int feedBench(const QString &astrDir, const QString &astrCodec, int anWidth, int anHeight, int anFps, int anSeconds)
{
    const bool hevc = astrCodec == QLatin1String("h265");
    // Gives for example h264_1080p25.h264. Codec, height and rate are in the name, so the four
    // cases do not overwrite each other's files.
    const QString es = QStringLiteral("%1/%2_%3p%4.%5").arg(astrDir, astrCodec).arg(anHeight).arg(anFps)
                           .arg(hevc ? QStringLiteral("hevc") : QStringLiteral("h264"));
    const int frames = anSeconds * anFps;
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(anWidth).arg(anHeight).arg(anFps),
                     QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p")};
    // Both encoders are told to use no B-frames and a key picture every two seconds. Without
    // B-frames the pictures come out in the order of the units, which the latency calculation
    // relies on.
    if (hevc)
        args << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-x265-params")
             << QStringLiteral("bframes=0:log-level=error:keyint=%1").arg(anFps * 2) << QStringLiteral("-f")
             << QStringLiteral("hevc");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("veryfast") << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-g")
             << QString::number(anFps * 2) << QStringLiteral("-f") << QStringLiteral("h264");
    args << es;
    if (!tnClipFixture::run(QStringLiteral("ffmpeg"), args, nullptr, nullptr, 600000)) {
        std::fprintf(stderr, "encoding %s failed\n", qPrintable(es));
        return 1;
    }
    QList<QByteArray> units = tnClipFixture::readUnits(es, hevc ? "hevc" : "h264");
    // The units are shortened in place, so the key test and the length passed to the client see
    // the final size.
    for (QByteArray &u : units)
        u.chop(64); // the library delivers bare access units

    tsFaults f;
    f.silentMedia = true; // the formats only: the frames are this feed's
    tsRig rig(recorder(astrCodec, anWidth, anHeight, anFps), f);
    // A positive handle means the live play is open; the callback below has to be given that
    // handle.
    if (!waitFor([&]() { return rig.client() && rig.client()->playHandle() > 0; }, 30000)) {
        std::fprintf(stderr, "no live play\n");
        return 1;
    }
    QThread::msleep(300);
    QCoreApplication::processEvents();
    const int handle = rig.client()->playHandle();
    tcHxSeriesQRClient *client = rig.client();

    // Sized beforehand and filled by index from the feeder. This thread reads it only after the
    // join, so it needs no lock.
    std::vector<tcClock::time_point> sent(size_t(units.size()));
    // Read after encoding and set-up, so neither is charged to the frames.
    const double cpu0 = cpuSeconds();
    const tcClock::time_point start = tcClock::now();
    std::thread feeder([&]() {
        // 40000 us at 25 frames per second. At 30 it is cut to 33333 us, which over 300 frames
        // adds up to only 0.1 ms.
        const auto period = std::chrono::microseconds(1000000 / anFps);
        for (int i = 0; i < units.size(); ++i) {
            // Each unit has a fixed due time counted from the start. A callback that takes long
            // delays its successor at most, and the feed then catches up instead of slowing down.
            std::this_thread::sleep_until(start + i * period);
            tsSdkFrameInfo info;
            // Leaves the fields that are not filled in below at zero.
            std::memset(&info, 0, sizeof(info));
            info.kind = 1;
            info.length = uint32_t(units[i].size());
            info.keyFrame = isKeyUnit(units[i], hevc) ? 1 : 0;
            info.width = uint32_t(anWidth);
            info.height = uint32_t(anHeight);
            info.timeStampUs = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
            // Taken before the call, so the time spent inside the callback is part of the latency.
            sent[size_t(i)] = tcClock::now();
            tcHxSeriesQRClient::dataCallback(handle, &info, reinterpret_cast<const uint8_t *>(units[i].constData()),
                                             client);
        }
    });
    // This thread runs no events while it waits; pictures made meanwhile are counted through the
    // direct connection in tsRig.
    feeder.join();
    int last = -1;
    // Until every picture is out, or no new one for two seconds.
    QElapsedTimer quiet;
    quiet.start();
    // The quiet time restarts with each new count, and last = -1 makes the first pass restart it
    // too. A slow decoder may therefore take as long as it needs, while missing pictures cost two
    // seconds of waiting.
    while (rig.count.load() < units.size() && quiet.elapsed() < 2000) {
        if (rig.count.load() != last) {
            last = rig.count.load();
            quiet.restart();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Read after the last pictures are out, so frames decoded after the feed ended are included.
    const double cpu = cpuSeconds() - cpu0;
    const int pictures = rig.count.load();
    std::vector<double> latency;
    {
        // The worker is still alive and could add a picture, hence the lock. Picture i is paired
        // with unit i, which holds as long as every unit gives a picture; the two counts in the
        // output show whether it did.
        QMutexLocker lock(&rig.mutex);
        for (int i = 0; i < pictures && i < units.size(); ++i)
            latency.push_back(std::chrono::duration<double, std::milli>(rig.pictures[size_t(i)] - sent[size_t(i)]).count());
    }
    const tsPercentiles lat = percentiles(latency);

    // A fresh baseline: the encoder was a child process as well, and its time must not be counted
    // as decoding.
    const double child0 = childCpuSeconds();
    const tcClock::time_point ff0 = tcClock::now();
    tnClipFixture::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                  es, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                       nullptr, nullptr, 600000);
    const double ffWall = msSince(ff0);
    const double ffCpu = childCpuSeconds() - child0;
    // The client's CPU time is divided by the pictures it made, with 0 printed if there were none,
    // and ffmpeg's by the number of units in the file.
    std::printf("%s %dx%d@%d: %d units fed, %d pictures; client+decode+scale CPU %.2f ms/frame; "
                "callback-to-picture latency median %.1f ms, p95 %.1f ms, max %.1f ms | "
                "ffmpeg -i SAME -f null -: CPU %.2f ms/frame (%.0f ms wall for all)\n",
                qPrintable(astrCodec), anWidth, anHeight, anFps, int(units.size()), pictures,
                pictures ? cpu * 1000 / pictures : 0.0, lat.median, lat.p95, lat.max,
                ffCpu * 1000 / units.size(), ffWall);
    // Shows each result as soon as its case ends, even when the output goes to a pipe or a file.
    std::fflush(stdout);
    return 0;
}

// Each cycle switches to the other stream, stops the client, looks for stragglers and starts
// again. The rig begins on the main stream, so even cycles go to the sub stream and odd ones back.
int stopSwitchBench(int anCycles)
{
    tsRig rig(recorder(QStringLiteral("h264"), 1920, 1080, 25), tsFaults());
    if (!waitFor([&]() { return rig.count.load() > 10; }, 60000)) {
        std::fprintf(stderr, "no pictures from the stand-in\n");
        return 1;
    }
    std::vector<double> switchReturn, switchPicture, stopReturn;
    int afterStop = 0, deliveredAfterStop = 0;
    for (int i = 0; i < anCycles; ++i) {
        // Switch from the GUI thread, as the connection manager does; main <-> sub.
        const bool toSub = i % 2 == 0;
        // Both counts are taken before the switch, so a picture that arrives while the call is
        // still running is noticed.
        const int small = rig.smallPictures.load();
        const int seen = rig.count.load();
        const tcClock::time_point t0 = tcClock::now();
        rig.client()->switchStream();
        switchReturn.push_back(msSince(t0));
        // Towards the sub stream one new small picture is enough. Towards the main stream it takes
        // three new pictures with no small one since the switch began. A cycle that times out adds
        // no sample, and the output says how many were seen.
        if (waitFor([&]() { return toSub ? rig.smallPictures.load() > small : rig.count.load() - seen > 2 &&
                                                                                 rig.smallPictures.load() == small; },
                    30000))
            switchPicture.push_back(msSince(t0));

        // Stop on the stream's thread; nothing may follow its return.
        int countAtStop = 0, deliveredAtStop = 0;
        // The counts are read on the stream's thread directly after stop returns, so whatever
        // comes later falls into the differences below.
        rig.onStreamThread([&]() {
            const tcClock::time_point s0 = tcClock::now();
            rig.client()->stop(true, true);
            stopReturn.push_back(msSince(s0));
            countAtStop = rig.count.load();
            deliveredAtStop = framesDelivered();
        });
        // The condition is always false, so this runs the event loop for the full 400 ms, ten
        // frame periods at 25 per second, in which a late frame would show.
        waitFor([]() { return false; }, 400);
        afterStop += rig.count.load() - countAtStop;
        deliveredAfterStop += framesDelivered() - deliveredAtStop;
        const int restart = rig.count.load();
        // The last argument is false after a switch to the sub stream and true after one to the
        // main stream. Playing thus resumes on the stream just switched to, and the next cycle's
        // switch goes the expected way.
        rig.onStreamThread([&]() { rig.client()->startLive(0, 1, !toSub); });
        // Three new pictures show that the stream flows again before the next switch is timed.
        waitFor([&]() { return rig.count.load() > restart + 2; }, 30000);
    }
    const tsPercentiles sr = percentiles(switchReturn), sp = percentiles(switchPicture), st = percentiles(stopReturn);
    std::printf("1920x1080@25 h264 with 640x360 sub, %d cycles: switchStream returns median %.1f ms (max %.1f); "
                "first picture of the other stream median %.1f ms (p95 %.1f, %d of %d seen); stop returns median "
                "%.1f ms (max %.1f); pictures after stop returned: %d; frames the library delivered after: %d\n",
                anCycles, sr.median, sr.max, sp.median, sp.p95, int(switchPicture.size()), anCycles, st.median, st.max,
                afterStop, deliveredAfterStop);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least two seconds; text that is not a number counts as 0 and gives the minimum.
    const int seconds = argc > 1 ? qMax(2, atoi(argv[1])) : 10;
    registerTankNodeTypes();
    tcHxSeriesQRClient::registerFactory();
    // Removed with the encoded clips when main returns.
    QTemporaryDir dir;
    int rc = 0;
    // Combining the results with |= lets the later cases run after a failure, and the exit code is
    // still 1 if one of them failed.
    rc |= feedBench(dir.path(), QStringLiteral("h264"), 1920, 1080, 25, seconds);
    rc |= feedBench(dir.path(), QStringLiteral("h265"), 1920, 1080, 25, seconds);
    rc |= feedBench(dir.path(), QStringLiteral("h264"), 3840, 2160, 30, seconds);
    rc |= feedBench(dir.path(), QStringLiteral("h265"), 3840, 2160, 30, seconds);
    // Twenty cycles make ten switches in each direction.
    rc |= stopSwitchBench(20);
    return rc;
}
