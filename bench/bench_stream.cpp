// Live stream figures of the engine, printed as one JSON object (bench/rtsp_bench.py drives it):
//
//   bench-stream play URL [--streams N] [--seconds S] [--view WxH]
//       N sessions in one process, each tcRTSPStream on its own thread as in the client, for S seconds
//       of wall time: CPU, resident memory and threads of the process, pictures delivered per stream,
//       CPU of each stream thread, access units received (RTP packets with the marker bit). Per
//       picture: the interval from the processing of the access unit's last RTP packet to
//       sig_frameReady, the interval from the moment the socket holding that packet was found
//       readable to sig_frameReady, and how many access units completed between two announced pictures (1 = none
//       waited behind another). The hooks cost two clock reads per picture. --view: each session
//       converts its pictures for a tile of that many pixels, as a wall's tiles ask (default: full size).
//   bench-stream decode FILE.mp4 [--frames N] [--fps F] [--view WxH]
//       Per-picture decode time and BGRA conversion time of the file's H.264 frames, decoded the way
//       the engine does it (one decoder thread, SWS_FAST_BILINEAR at the picture's own size), and the
//       thread CPU they took. --fps: one frame every 1/F s, as a live camera delivers them (a core
//       idle between frames runs the next one from colder caches), otherwise back to back. --view:
//       converted for a tile of that size (SWS_AREA), as the engine does for small tiles.
//   bench-stream depack CAPTURE [--seconds S] [--passes N]
//       Depacketiser throughput over the RTP packets of channel 0 of a capture written by
//       tests/stream/rtsp_capture.py (1 byte channel, 16-bit big-endian length, packet).
//       --passes N runs exactly N passes (for callgrind), otherwise passes for at least S seconds.
#include "procstatus.h"
#include "mediareceiver.h"
#include "cameranode.h"
#include "netnode.h"
#include "rtpdepacketizer.h"
#include "rtspstream.h"
#include "streamthreadpriority.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

qint64 monoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double clockSeconds(clockid_t aId)
{
    timespec ts{};
    clock_gettime(aId, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// VmRSS (kB) and Threads of this process.
void procStatus(qint64 *apRssKb, int *apThreads)
{
    const long nRss = procStatusValue("VmRSS:");
    const long nThreads = procStatusValue("Threads:");
    if (nRss >= 0)
        *apRssKb = nRss;
    if (nThreads >= 0)
        *apThreads = int(nThreads);
}

QJsonObject percentiles(std::vector<double> av)
{
    QJsonObject o;
    o[QStringLiteral("count")] = int(av.size());
    if (av.empty())
        return o;
    std::sort(av.begin(), av.end());
    auto at = [&av](double q) { return av[std::min(av.size() - 1, size_t(q * (av.size() - 1) + 0.5))]; };
    double sum = 0;
    for (double v : av)
        sum += v;
    o[QStringLiteral("median")] = at(0.5);
    o[QStringLiteral("p90")] = at(0.9);
    o[QStringLiteral("p99")] = at(0.99);
    o[QStringLiteral("max")] = av.back();
    o[QStringLiteral("mean")] = sum / av.size();
    return o;
}

void print(const QJsonObject &aObject)
{
    std::printf("%s\n", QJsonDocument(aObject).toJson(QJsonDocument::Indented).constData());
    std::fflush(stdout);
}

// ---- play ----

// One session on its own thread. Everything written here on the stream thread is read by the main
// thread only after a blocking call into that thread (or after the thread ended).
struct tsSession
{
    tcRTSPStream *mpStream = nullptr;
    QThread mThread;
    std::atomic<int> mnPictures{0};
    std::atomic<bool> mbPlaying{false};
    QString mstrError;
    // latency hooks (stream thread)
    qint64 mlLastMarkerNs = 0;
    qint64 mlReadableNs = 0;       // the socket last became readable
    qint64 mlMarkerReadableNs = 0; // ... as of the last marker packet
    std::vector<double> mvFromReadableMs;
    int mnMarkersSinceFrame = 0;
    quint64 mlMarkers = 0;
    const void *mpSeqTrack = nullptr; // the track whose sequence is followed
    int mnLastSeq = -1;               // RTP sequence of its last packet
    quint64 mlPacketsMissing = 0; // packets the sequence skipped (lost before they reached the client)
    std::vector<double> mvLatencyMs;
    QMap<int, int> mmUnitsPerFrame;
    double mdThreadCpu0 = 0, mdThreadCpu = 0;
};

// Stamps the moment the event loop finds the stream's socket readable (before Qt reads it).
class tcReadableStamp : public QObject
{
public:
    explicit tcReadableStamp(qint64 *apStamp, QObject *apParent) : QObject(apParent), mpStamp(apStamp) {}
    bool eventFilter(QObject *, QEvent *apEvent) override
    {
        if (apEvent->type() == QEvent::SockAct)
            *mpStamp = monoNs();
        return false;
    }

private:
    qint64 *mpStamp;
};

void hookLatency(tsSession *apSession)
{
    // The socket's read notifier sits below the socket (in its socket engine).
    if (QTcpSocket *socket = apSession->mpStream->findChild<QTcpSocket *>()) {
        auto *stamp = new tcReadableStamp(&apSession->mlReadableNs, socket);
        for (QSocketNotifier *n : socket->findChildren<QSocketNotifier *>())
            if (n->type() == QSocketNotifier::Read)
                n->installEventFilter(stamp);
    }
    // Wrap whatever position tracking the session installed for PLAY; it still decides.
    tcMediaReceiver &media = apSession->mpStream->media();
    auto previous = media.mfTrackRtpPosition;
    media.mfTrackRtpPosition = [apSession, previous](tsMediaTrack &aTrack, const tsRtpHeader &aHeader, qint64 alNow) {
        if (!apSession->mpSeqTrack)
            apSession->mpSeqTrack = &aTrack; // the clip's one track
        if (&aTrack != apSession->mpSeqTrack) {
        } else if (apSession->mnLastSeq >= 0) {
            const int gap = (int(aHeader.muSeq) - apSession->mnLastSeq - 1 + 65536) % 65536;
            if (gap < 30000)
                apSession->mlPacketsMissing += quint64(gap);
        }
        if (&aTrack == apSession->mpSeqTrack)
            apSession->mnLastSeq = aHeader.muSeq;
        if (aHeader.mbMarker) {
            apSession->mlLastMarkerNs = monoNs();
            apSession->mlMarkerReadableNs = apSession->mlReadableNs;
            ++apSession->mnMarkersSinceFrame;
            ++apSession->mlMarkers;
        }
        return previous ? previous(aTrack, aHeader, alNow)
                        : tcMediaReceiver::defaultTrackRtpPosition(aTrack, aHeader, alNow);
    };
}

int runPlay(const QUrl &aUrl, int anStreams, int anSeconds, const QSize &aszView)
{
    qint64 lRss0 = 0;
    int nThreads0 = 0;
    procStatus(&lRss0, &nThreads0);

    tpNetNode node(new tcCameraNode);
    RtspStreamRecord rec;
    rec.host = aUrl.host();
    rec.rtspPort = aUrl.port(554);
    rec.streamId = QStringLiteral("1");

    std::vector<std::unique_ptr<tsSession>> sessions;
    sessions.reserve(size_t(anStreams));
    for (int i = 0; i < anStreams; ++i) {
        auto s = std::make_unique<tsSession>();
        tsSession *p = s.get();
        p->mpStream = new tcRTSPStream(rec, node, 0, false);
        p->mpStream->setBaseUrl(aUrl.toString());
        if (aszView.isValid())
            p->mpStream->setViewBoxes({tsViewBox{aszView, false}});
        s->mvLatencyMs.reserve(size_t(anSeconds) * 30 + 64);
        s->mvFromReadableMs.reserve(size_t(anSeconds) * 30 + 64);
        QObject::connect(
            p->mpStream, &tcRTSPStream::sig_frameReady, p->mpStream,
            [p]() {
                ++p->mnPictures;
                if (p->mlLastMarkerNs == 0)
                    return;
                const qint64 now = monoNs();
                p->mvLatencyMs.push_back((now - p->mlLastMarkerNs) / 1e6);
                if (p->mlMarkerReadableNs)
                    p->mvFromReadableMs.push_back((now - p->mlMarkerReadableNs) / 1e6);
                ++p->mmUnitsPerFrame[p->mnMarkersSinceFrame];
                p->mnMarkersSinceFrame = 0;
            },
            Qt::DirectConnection);
        QObject::connect(
            p->mpStream, &tcRTSPStream::sig_rtspResponse, p->mpStream,
            [p](int aiState) {
                if (aiState != eRtspPlay || p->mbPlaying)
                    return;
                hookLatency(p);
                p->mbPlaying = true;
            },
            Qt::DirectConnection);
        QObject::connect(
            p->mpStream, &tcRTSPStream::sig_error, p->mpStream,
            [p](const QString &astrText, int) {
                if (p->mstrError.isEmpty())
                    p->mstrError = astrText;
            },
            Qt::DirectConnection);
        p->mpStream->moveToThread(&p->mThread);
        p->mThread.start();
        sessions.push_back(std::move(s));
    }

    rusage ru0{};
    getrusage(RUSAGE_SELF, &ru0);
    const double wall0 = monoNs() / 1e9;
    for (auto &s : sessions) {
        tsSession *p = s.get();
        QMetaObject::invokeMethod(
            p->mpStream,
            [p]() {
                tnStreamThreadPriority::lowerCurrentThread(); // as the client's stream threads
                p->mdThreadCpu0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
                p->mpStream->slot_startup();
            },
            Qt::QueuedConnection);
    }

    // Resident memory and threads once everything plays (sampled every second, highest kept).
    qint64 lRssPeak = 0;
    int nThreadsPeak = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&]() {
        qint64 rss = 0;
        int threads = 0;
        procStatus(&rss, &threads);
        lRssPeak = qMax(lRssPeak, rss);
        nThreadsPeak = qMax(nThreadsPeak, threads);
    });
    sampler.start(1000);
    QTimer::singleShot(anSeconds * 1000, qApp, &QCoreApplication::quit);
    qApp->exec();
    sampler.stop();
    // Figures of the S seconds: a teardown that waits for a backlog does not stretch them.
    rusage ru1{};
    getrusage(RUSAGE_SELF, &ru1);
    const double wall = monoNs() / 1e9 - wall0;

    qint64 lRss1 = 0;
    int nThreads1 = 0;
    procStatus(&lRss1, &nThreads1);
    for (auto &s : sessions) {
        tsSession *p = s.get();
        QMetaObject::invokeMethod(
            p->mpStream,
            [p]() {
                p->mdThreadCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - p->mdThreadCpu0;
                p->mpStream->slot_teardown();
            },
            Qt::BlockingQueuedConnection);
    }
    auto tv = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double user = tv(ru1.ru_utime) - tv(ru0.ru_utime), sys = tv(ru1.ru_stime) - tv(ru0.ru_stime);

    QJsonObject out;
    out[QStringLiteral("mode")] = QStringLiteral("play");
    out[QStringLiteral("streams")] = anStreams;
    out[QStringLiteral("view")] = aszView.isValid() ? QStringLiteral("%1x%2").arg(aszView.width()).arg(aszView.height())
                                                    : QStringLiteral("full");
    out[QStringLiteral("wall_s")] = wall;
    out[QStringLiteral("cpu_user_s")] = user;
    out[QStringLiteral("cpu_sys_s")] = sys;
    out[QStringLiteral("cpu_s_per_stream_minute")] = (user + sys) / anStreams / (wall / 60.0);
    out[QStringLiteral("rss_base_kb")] = lRss0;
    out[QStringLiteral("rss_end_kb")] = lRss1;
    out[QStringLiteral("rss_peak_kb")] = lRssPeak;
    out[QStringLiteral("rss_per_stream_kb")] = double(qMax(lRss1, lRssPeak) - lRss0) / anStreams;
    out[QStringLiteral("threads_base")] = nThreads0;
    out[QStringLiteral("threads_end")] = nThreads1;
    out[QStringLiteral("threads_per_stream")] = double(qMax(nThreads1, nThreadsPeak) - nThreads0) / anStreams;

    QJsonArray perStream;
    int nPictures = 0, nPlaying = 0;
    std::vector<double> allLatency, allFromReadable;
    QMap<int, int> unitsPerFrame;
    quint64 lMarkers = 0, lMissing = 0;
    double threadCpuMax = 0, threadCpuSum = 0;
    for (auto &s : sessions) {
        tsSession *p = s.get();
        QJsonObject o;
        o[QStringLiteral("pictures")] = p->mnPictures.load();
        o[QStringLiteral("video_frames")] = double(p->mpStream->interleavedFrames(0));
        o[QStringLiteral("bytes")] = double(p->mpStream->interleavedBytes());
        o[QStringLiteral("thread_cpu_s")] = p->mdThreadCpu;
        o[QStringLiteral("units_received")] = double(p->mlMarkers);
        o[QStringLiteral("rtp_packets_missing")] = double(p->mlPacketsMissing);
        if (!p->mstrError.isEmpty())
            o[QStringLiteral("error")] = p->mstrError;
        perStream.append(o);
        nPictures += p->mnPictures;
        nPlaying += p->mbPlaying ? 1 : 0;
        threadCpuMax = qMax(threadCpuMax, p->mdThreadCpu);
        threadCpuSum += p->mdThreadCpu;
        allLatency.insert(allLatency.end(), p->mvLatencyMs.begin(), p->mvLatencyMs.end());
        allFromReadable.insert(allFromReadable.end(), p->mvFromReadableMs.begin(), p->mvFromReadableMs.end());
        for (auto it = p->mmUnitsPerFrame.cbegin(); it != p->mmUnitsPerFrame.cend(); ++it)
            unitsPerFrame[it.key()] += it.value();
        lMarkers += p->mlMarkers;
        lMissing += p->mlPacketsMissing;
    }
    out[QStringLiteral("playing")] = nPlaying;
    out[QStringLiteral("pictures_total")] = nPictures;
    out[QStringLiteral("stream_thread_cpu_s_max")] = threadCpuMax;
    out[QStringLiteral("stream_thread_cpu_s_mean")] = threadCpuSum / anStreams;
    out[QStringLiteral("per_stream")] = perStream;
    out[QStringLiteral("latency_ms")] = percentiles(allLatency);
    out[QStringLiteral("latency_from_readable_ms")] = percentiles(allFromReadable);
    QJsonObject hist;
    for (auto it = unitsPerFrame.cbegin(); it != unitsPerFrame.cend(); ++it)
        hist[QString::number(it.key())] = it.value();
    out[QStringLiteral("units_per_picture")] = hist;
    out[QStringLiteral("units_received")] = double(lMarkers);
    out[QStringLiteral("rtp_packets_missing")] = double(lMissing);

    for (auto &s : sessions) {
        tsSession *p = s.get();
        QMetaObject::invokeMethod(p->mpStream, [p]() { delete p->mpStream; }, Qt::BlockingQueuedConnection);
        p->mThread.quit();
        p->mThread.wait();
    }
    print(out);
    return nPlaying == anStreams ? 0 : 1;
}

// ---- decode ----

int runDecode(const QString &astrFile, int anFrames, int anFps, QSize aszView)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, astrFile.toLocal8Bit().constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(astrFile));
        return 1;
    }
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&fmt);
        return 1;
    }
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->time_base = AVRational{1, 30};
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        return 1;
    }
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *sws = nullptr;
    std::vector<uint8_t> image;
    int lines[4] = {};
    std::vector<double> decodeMs, scaleMs, totalMs;
    double cpuS = 0; // thread CPU of decoding and converting alone
    const qint64 start = monoNs();
    while (int(decodeMs.size()) < anFrames && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index != index) {
            av_packet_unref(pkt);
            continue;
        }
        if (anFps > 0) { // at the camera's pace, as a live stream arrives
            const qint64 due = start + qint64(decodeMs.size()) * 1000000000 / anFps;
            const qint64 now = monoNs();
            if (due > now)
                QThread::usleep(unsigned((due - now) / 1000));
        }
        const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        const qint64 t0 = monoNs();
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            const qint64 t1 = monoNs();
            if (!sws) {
                const QSize out = aszView.isEmpty() ? QSize(frame->width, frame->height) : aszView;
                image.resize(size_t(out.width()) * out.height() * 4);
                sws = sws_getCachedContext(nullptr, frame->width, frame->height, AVPixelFormat(frame->format),
                                           out.width(), out.height(), AV_PIX_FMT_BGRA,
                                           aszView.isEmpty() ? SWS_FAST_BILINEAR : SWS_AREA, nullptr, nullptr,
                                           nullptr);
                av_image_fill_linesizes(lines, AV_PIX_FMT_BGRA, out.width());
            }
            uint8_t *dest[4] = {image.data(), nullptr, nullptr, nullptr};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dest, lines);
            const qint64 t2 = monoNs();
            decodeMs.push_back((t1 - t0) / 1e6);
            scaleMs.push_back((t2 - t1) / 1e6);
            totalMs.push_back((t2 - t0) / 1e6);
        }
        cpuS += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    }
    QJsonObject out;
    out[QStringLiteral("mode")] = QStringLiteral("decode");
    out[QStringLiteral("width")] = ctx->width;
    out[QStringLiteral("height")] = ctx->height;
    out[QStringLiteral("decode_ms")] = percentiles(decodeMs);
    out[QStringLiteral("convert_ms")] = percentiles(scaleMs);
    out[QStringLiteral("decode_convert_ms")] = percentiles(totalMs);
    out[QStringLiteral("fps")] = anFps;
    out[QStringLiteral("decode_convert_cpu_ms_per_frame")] = decodeMs.empty() ? 0.0 : cpuS * 1000 / decodeMs.size();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    print(out);
    return decodeMs.empty() ? 1 : 0;
}

// ---- depack ----

int runDepack(const QString &astrFile, double adSeconds, int anPasses)
{
    QFile f(astrFile);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(astrFile));
        return 1;
    }
    const QByteArray all = f.readAll();
    QList<QByteArray> packets;
    qint64 bytes = 0;
    for (int pos = 0; pos + 3 <= all.size();) {
        const quint8 channel = quint8(all[pos]);
        const int len = qFromBigEndian<quint16>(all.constData() + pos + 1);
        if (channel == 0) {
            packets << all.mid(pos + 3, len);
            bytes += packets.last().size();
        }
        pos += 3 + len;
    }
    if (packets.isEmpty())
        return 1;
    qint64 total = 0, units = 0, unitBytes = 0;
    int passes = 0;
    const double c0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer t;
    t.start();
    while (anPasses > 0 ? passes < anPasses : t.nsecsElapsed() < qint64(adSeconds * 1e9)) {
        tcRtpDepacketizer d;
        d.setCodec(tnCodec::eH264);
        for (const QByteArray &p : packets) {
            if (d.depacketizeVideo(reinterpret_cast<const uchar *>(p.constData()), p.size())) {
                unitBytes += d.accessUnit().size();
                d.appendPadding();
                d.clearAccessUnit();
                ++units;
            }
        }
        total += bytes;
        ++passes;
    }
    const double secs = t.nsecsElapsed() / 1e9;
    const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    QJsonObject out;
    out[QStringLiteral("mode")] = QStringLiteral("depack");
    out[QStringLiteral("packets")] = packets.size();
    out[QStringLiteral("bytes_per_pass")] = double(bytes);
    out[QStringLiteral("passes")] = passes;
    out[QStringLiteral("units")] = double(units);
    out[QStringLiteral("unit_bytes")] = double(unitBytes);
    out[QStringLiteral("seconds")] = secs;
    out[QStringLiteral("mb_per_s")] = total / 1e6 / secs;
    out[QStringLiteral("units_per_s")] = units / secs;
    out[QStringLiteral("cpu_ns_per_byte")] = cpu * 1e9 / total;
    print(out);
    return 0;
}

QString option(const QStringList &alArgs, const QString &astrName, const QString &astrDefault)
{
    const int i = alArgs.indexOf(astrName);
    return i >= 0 && i + 1 < alArgs.size() ? alArgs.at(i + 1) : astrDefault;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("play") && args.size() >= 3) {
        const QUrl url(args.at(2));
        const QStringList view = option(args, QStringLiteral("--view"), QString()).split(QLatin1Char('x'));
        const QSize size = view.size() == 2 ? QSize(view.at(0).toInt(), view.at(1).toInt()) : QSize();
        return runPlay(url, option(args, QStringLiteral("--streams"), QStringLiteral("1")).toInt(),
                       option(args, QStringLiteral("--seconds"), QStringLiteral("60")).toInt(), size);
    }
    if (mode == QLatin1String("decode") && args.size() >= 3) {
        const QStringList view = option(args, QStringLiteral("--view"), QString()).split(QLatin1Char('x'));
        return runDecode(args.at(2), option(args, QStringLiteral("--frames"), QStringLiteral("750")).toInt(),
                         option(args, QStringLiteral("--fps"), QStringLiteral("0")).toInt(),
                         view.size() == 2 ? QSize(view.at(0).toInt(), view.at(1).toInt()) : QSize());
    }
    if (mode == QLatin1String("depack") && args.size() >= 3)
        return runDepack(args.at(2), option(args, QStringLiteral("--seconds"), QStringLiteral("3")).toDouble(),
                         option(args, QStringLiteral("--passes"), QStringLiteral("0")).toInt());
    std::fprintf(stderr, "usage: bench-stream play URL [--streams N] [--seconds S] [--view WxH]\n"
                         "       bench-stream decode FILE.mp4 [--frames N] [--fps F] [--view WxH]\n"
                         "       bench-stream depack CAPTURE [--seconds S | --passes N]\n");
    return 2;
}
