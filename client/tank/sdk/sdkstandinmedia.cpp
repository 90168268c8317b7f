// The stand-in's live and recorded video: one delivery thread per play handle that
// announces the formats, then encodes pictures of the channel and moment (H.264,
// H.265 or MJPEG as the channel's stream settings say) with mu-law audio, paced by
// time and speed. Every stop call joins its thread; plays end with their login's
// logout and with the library's clean-up.
#include "dvrnetsdk.h"
#include "mutexlocker.h"
#include "sdkstandinstore.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWaitCondition>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace tnSdkStandIn;

namespace {

// One play as shared by the calls and its thread. The settings are filled in before the thread
// starts and run reads them without a lock; after that only stop, which is atomic, and the fields
// under the mutex may change.
struct tsPlay
{
    int handle = 0;
    int login = 0;
    int channel = 0;
    bool live = true;
    int width = 320;
    int height = 240;
    int fps = 25;
    int gop = 50;
    QString codec;
    bool audio = true;
    bool silent = false;
    QByteArray fourcc; // announced code when set
    qint64 fromMs = 0;
    qint64 toMs = 0;
    // Taken when the play starts, so later edits of the recorder do not reach a running play.
    QList<tsRecording> recordings;
    tfSdkDataCallback callback = nullptr;
    void *owner = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    QMutex mutex; // rate, direction, pause
    QWaitCondition wake;
    // 6 is normal speed, see rateOf.
    int rateValue = 6;
    bool reverse = false;
    bool paused = false;
};

using tpPlay = std::shared_ptr<tsPlay>;

// Ends a play taken out of the table: its thread is told to stop and joined.
void endPlay(const tpPlay &apPlay)
{
    // Set before the wake, so a thread that wakes finds it. The waits in run are timed as well, so
    // a wake that comes just before a wait only delays the end by that wait.
    apPlay->stop = true;
    {
        tcMutexLocker lock(&apPlay->mutex);
        apPlay->wake.wakeAll();
    }
    // A recorded play that was given no callback has no thread, and there is nothing to wait for.
    if (apPlay->thread.joinable()) {
        if (apPlay->thread.get_id() == std::this_thread::get_id())
            apPlay->thread.detach(); // a stop from inside its own callback: the thread ends on return
        else
            apPlay->thread.join();
    }
}

// The plays by handle, under the store's lock. A process that ends with plays running
// (no clean-up) has their threads ended here, not left to abort the process.
struct tsPlayTable : QHash<int, tpPlay>
{
    ~tsPlayTable()
    {
        for (const tpPlay &p : qAsConst(*this))
            endPlay(p);
    }
};
tsPlayTable gPlays;
// Guarded by the store's lock like the table, and kept until resetMedia clears it.
QList<tsPlayCall> gCalls;
// Atomic because the play threads count frames without taking the store's lock.
std::atomic<int> gnFrames{0};

// Each value above 6 doubles the speed: 7 gives 2, 9 gives 1 << 3 = 8, 11 gives 32. Values outside
// 7 to 11 play at normal speed.
double rateOf(int anValue) { return anValue >= 7 && anValue <= 11 ? double(1 << (anValue - 6)) : 1.0; }

// Encoder of one play; null when the codec is missing.
struct tsEncoder
{
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *sws = nullptr;
    // Also runs when open gave up halfway; the FFmpeg free calls accept pointers that are still
    // null.
    ~tsEncoder()
    {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(sws);
    }
    bool open(const tsPlay &aPlay)
    {
        const bool mjpeg = aPlay.codec == QLatin1String("mjpeg");
        // Names other than h265 and mjpeg fall to H.264. The two x26x encoders are looked up by
        // name, so an FFmpeg built without them makes open fail.
        const AVCodec *codec = aPlay.codec == QLatin1String("h265") ? avcodec_find_encoder_by_name("libx265")
                               : mjpeg                            ? avcodec_find_encoder(AV_CODEC_ID_MJPEG)
                                                                  : avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return false;
        ctx = avcodec_alloc_context3(codec);
        ctx->width = aPlay.width;
        ctx->height = aPlay.height;
        // One tick is one frame, which lets encode use the plain picture index as its time stamp.
        ctx->time_base = AVRational{1, aPlay.fps};
        ctx->framerate = AVRational{aPlay.fps, 1};
        ctx->gop_size = aPlay.gop;
        // Without B-frames, and with the zerolatency tune below, pictures come out in the order
        // they went in and without being held for later ones.
        ctx->max_b_frames = 0;
        // The MJPEG encoder works on full-range colour, hence the J format.
        ctx->pix_fmt = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        ctx->thread_count = 1;
        if (!mjpeg) {
            // Private options must be set before avcodec_open2, which reads them when it sets up
            // the encoder.
            av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
            av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
            // Repeated headers put the parameter sets in front of every key frame, so a decoder
            // can start at any of them.
            if (aPlay.codec == QLatin1String("h265"))
                av_opt_set(ctx->priv_data, "x265-params", "log-level=none:repeat-headers=1", 0);
        }
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            return false;
        frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        av_frame_get_buffer(frame, 0);
        packet = av_packet_alloc();
        // The size stays the same and only the pixel format changes. BGRA is how a Format_RGB32
        // image lies in memory on a little-endian machine.
        sws = sws_getContext(ctx->width, ctx->height, AV_PIX_FMT_BGRA, ctx->width, ctx->height, ctx->pix_fmt,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
        return sws != nullptr;
    }
    // One access unit of the picture; empty while the encoder holds it back.
    QByteArray encode(const QImage &aImage, qint64 anIndex, bool *apKey)
    {
        // The encoder may still refer to the last picture's buffer; this gives the frame a fresh
        // one then, so that the picture is not overwritten.
        av_frame_make_writable(frame);
        const uint8_t *src[1] = {aImage.constBits()};
        const int stride[1] = {int(aImage.bytesPerLine())};
        sws_scale(sws, src, stride, 0, ctx->height, frame->data, frame->linesize);
        frame->pts = anIndex;
        QByteArray out;
        if (avcodec_send_frame(ctx, frame) < 0)
            return out;
        // Reads until the encoder has no more to give. If several packets come they are joined and
        // the last one sets the key flag; if none comes, apKey is left alone.
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out.append(reinterpret_cast<const char *>(packet->data), packet->size);
            *apKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(packet);
        }
        return out;
    }
};

// Runs on the play's own thread with no lock held, so the callback may call into the library. The
// kinds used here are 5 and 6 for the video and audio formats, 1 for video and 2 for audio.
void deliver(tsPlay &aPlay, uint32_t anKind, const QByteArray &aabData, bool abKey, qint64 alMs)
{
    tsSdkFrameInfo info;
    std::memset(&info, 0, sizeof(info));
    info.kind = anKind;
    info.length = uint32_t(aabData.size());
    info.keyFrame = abKey ? 1 : 0;
    info.width = uint32_t(aPlay.width);
    info.height = uint32_t(aPlay.height);
    // Milliseconds become microseconds: 1500 is told as 1500000.
    info.timeStampUs = uint64_t(alMs) * 1000;
    if (anKind == 1)
        ++gnFrames;
    // The bytes belong to the caller's array, so a callback must copy what it wants to keep.
    aPlay.callback(aPlay.handle, &info, reinterpret_cast<const uint8_t *>(aabData.constData()), aPlay.owner);
}

QByteArray videoFormat(const tsPlay &aPlay)
{
    // Laid out as a Windows BITMAPINFOHEADER: its own size, width, height, one plane, 24 bits,
    // then the codec's four-character code at offset 16. The other fields stay zero.
    QByteArray f(40, '\0');
    auto put32 = [&](int at, quint32 v) { std::memcpy(f.data() + at, &v, 4); };
    put32(0, 40);
    put32(4, quint32(aPlay.width));
    put32(8, quint32(aPlay.height));
    f[12] = 1;
    f[14] = 24;
    const char *fourcc = aPlay.codec == QLatin1String("h265")    ? "HEVC"
                         : aPlay.codec == QLatin1String("mjpeg") ? "MJPG"
                                                                 : "H264";
    // An announced code is used only when it has exactly four bytes, since four are copied;
    // otherwise the codec's own is told.
    std::memcpy(f.data() + 16, aPlay.fourcc.size() == 4 ? aPlay.fourcc.constData() : fourcc, 4);
    return f;
}

QByteArray audioFormat()
{
    // Laid out as a WAVEFORMATEX, with tag 7 for mu-law. The last two bytes, the size of extra
    // data, stay zero.
    QByteArray f(18, '\0');
    const quint16 tag = 7, channels = 1, align = 1, bits = 8;
    const quint32 rate = 8000;
    std::memcpy(f.data(), &tag, 2);
    std::memcpy(f.data() + 2, &channels, 2);
    std::memcpy(f.data() + 4, &rate, 4);
    // The rate is written twice, as samples and as bytes per second, which are equal for one
    // channel of one byte per sample.
    std::memcpy(f.data() + 8, &rate, 4);
    std::memcpy(f.data() + 12, &align, 2);
    std::memcpy(f.data() + 14, &bits, 2);
    return f;
}

QImage picture(const tsPlay &aPlay, qint64 alMs)
{
    QImage img(aPlay.width, aPlay.height, QImage::Format_RGB32);
    // The hue tells channels apart: index 1 gives 67, index 6 gives 402 % 360 = 42.
    img.fill(QColor::fromHsv((aPlay.channel * 67) % 360, 160, 120));
    // Drawing text needs a QGuiApplication; under a plain QCoreApplication the picture is the bare
    // colour.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QPainter p(&img);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(qMax(10, aPlay.height / 12));
        p.setFont(font);
        p.drawText(img.rect(), Qt::AlignCenter,
                   QStringLiteral("CH%1 %2\n%3")
                       .arg(aPlay.channel + 1)
                       .arg(aPlay.live ? QStringLiteral("LIVE") : QStringLiteral("REC"))
                       .arg(QDateTime::fromMSecsSinceEpoch(alMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
    }
    return img;
}

// The recorded moment at or after alMs inside [from, to]; -1 when none is left.
qint64 recordedAt(const tsPlay &aPlay, qint64 alMs)
{
    qint64 best = -1;
    for (const tsRecording &r : aPlay.recordings) {
        // Each recording is first cut to the play's range. Ends are exclusive: for recordings
        // 1000-2000 and 5000-6000 in a wide range, 1500 gives 1500, 2000 jumps the gap to 5000,
        // and 6000 gives -1.
        const qint64 from = qMax(r.startMs, aPlay.fromMs);
        const qint64 to = qMin(r.endMs, aPlay.toMs);
        if (to <= from || to <= alMs)
            continue;
        const qint64 at = qMax(from, alMs);
        // Keeping the earliest candidate means the recordings need not be sorted.
        if (best < 0 || at < best)
            best = at;
    }
    return best;
}

void run(tsPlay *apPlay)
{
    tsPlay &play = *apPlay;
    tsEncoder enc;
    // A silent play needs no encoder. When the encoder cannot open, the thread ends before
    // announcing anything, and the play stays in the table until it is stopped.
    if (!play.silent && !enc.open(play))
        return;
    deliver(play, 5, videoFormat(play), false, 0);
    if (play.audio)
        deliver(play, 6, audioFormat(), false, 0);
    // A silent play stays here until it is stopped, so the loop below is not entered for it.
    while (play.silent && !play.stop.load()) {
        tcMutexLocker lock(&play.mutex);
        lock.wait(play.wake, 100);
    }
    // Whole milliseconds: 25 frames a second give 40, 30 give 33.
    const qint64 stepMs = 1000 / qMax(1, play.fps);
    qint64 index = 0;
    qint64 moment = play.live ? QDateTime::currentMSecsSinceEpoch() : play.fromMs;
    // 0xFF is silence in mu-law. One block covers one frame: 8000 / 25 = 320 bytes.
    const QByteArray silence(int(8000 / qMax(1, play.fps)), char(0xFF));
    while (!play.stop.load()) {
        double rate = 1.0;
        {
            tcMutexLocker lock(&play.mutex);
            // The wait is repeated because a wake may also mean a new speed, and it ends on stop
            // so that a paused play can be joined.
            while (play.paused && !play.stop.load())
                lock.wait(play.wake, 100);
            rate = rateOf(play.rateValue);
            // The last turn already moved one step on. After showing 1000 at 40 ms a step the
            // moment is 1040, and taking off 80 gives 960.
            if (play.reverse)
                moment -= 2 * stepMs; // one step back in all
        }
        if (play.stop.load())
            break;
        if (play.live) {
            moment = QDateTime::currentMSecsSinceEpoch();
        } else {
            moment = recordedAt(play, moment);
            if (moment < 0) { // end of the range: idle until stopped
                tcMutexLocker lock(&play.mutex);
                lock.wait(play.wake, 50);
                // Parks the moment at the range's end, where recordedAt finds nothing. Left at -1,
                // the next look would find the first recording and play it all again.
                moment = play.toMs;
                continue;
            }
        }
        bool key = false;
        // The index counts pictures and not recorded time, so the encoder's time stamps keep
        // rising over gaps and in reverse.
        const QByteArray unit = enc.encode(picture(play, moment), index++, &key);
        if (!unit.isEmpty())
            deliver(play, 1, unit, key, moment);
        if (play.audio)
            deliver(play, 2, silence, false, moment);
        if (!play.live)
            moment += stepMs;
        tcMutexLocker lock(&play.mutex);
        // Speed changes only the wait, not the step: 40 ms at normal speed, 10 ms at four times,
        // and at least 1 ms. A control or stop call ends the wait early.
        lock.wait(play.wake, ulong(qMax(1.0, stepMs / rate)));
    }
}

int32_t startPlay(int32_t anLogin, int anChannel, bool abMain, bool abLive, qint64 alFrom, qint64 alTo,
                  tfSdkDataCallback afCallback, void *apOwner, const char *apFunction)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    const tsRecorder *rec = loggedIn(s, anLogin);
    if (!rec)
        return 0;
    // The range is checked for recorded plays only; live ones pass zeroes.
    if (anChannel < 0 || anChannel >= rec->channels.size() || (!abLive && (alFrom < 0 || alTo < alFrom)))
        return failWith(NET_SDK_ERR_PARAMETER);
    const tsChannel &ch = rec->channels[anChannel];
    auto play = std::make_shared<tsPlay>();
    play->handle = s.nextPlay++;
    play->login = anLogin;
    play->channel = anChannel;
    play->live = abLive;
    const tsEncode &enc = abMain ? ch.main : ch.sub;
    const QStringList size = enc.res.split(QLatin1Char('x'));
    // The lowest bit is cleared because 4:2:0 pictures need even sides: 353 becomes 352. A missing
    // or unreadable number counts as 0 and is raised to 16.
    play->width = qBound(16, size.value(0).toInt() & ~1, 4096);
    play->height = qBound(16, size.value(1).toInt() & ~1, 2304);
    play->fps = qBound(1, enc.fps, 60);
    play->gop = qMax(1, enc.gop);
    play->codec = enc.enct.toLower();
    play->audio = enc.audio.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
    // Faults are taken over at the start; changing them later does not affect this play.
    play->silent = s.faults.silentMedia;
    play->fourcc = s.faults.videoFourcc;
    play->fromMs = alFrom;
    play->toMs = alTo;
    play->recordings = ch.recordings;
    play->callback = afCallback;
    play->owner = apOwner;
    tsPlayCall call;
    call.function = QString::fromLatin1(apFunction);
    call.handle = play->handle;
    call.channel = anChannel;
    call.mainStream = abMain ? 1 : 0;
    call.fromMs = alFrom;
    call.toMs = alTo;
    // Only accepted starts are recorded, whereas stopPlay and NET_SDK_PlayBackControl record their
    // calls before looking up the handle.
    gCalls.append(call);
    gPlays.insert(play->handle, play);
    s.plays.insert(play->handle);
    ++s.counters.openPlays;
    // Live plays begin at once. A recorded one has no callback yet, and its thread starts in
    // NET_SDK_SetPlayDataCallBack.
    if (abLive && afCallback)
        play->thread = std::thread(run, play.get());
    setLastError(NET_SDK_ERR_NONE);
    return play->handle;
}

int stopPlay(int32_t anPlay, const char *apFunction)
{
    tpPlay play;
    {
        tsStore &s = store();
        tcMutexLocker lock(&s.mutex);
        tsPlayCall call;
        call.function = QString::fromLatin1(apFunction);
        call.handle = anPlay;
        gCalls.append(call);
        // Taking the play out under the lock means that of two stops for one handle only the first
        // gets it; the other reports a bad handle.
        play = gPlays.take(anPlay);
        if (!play)
            return failWith(NET_SDK_ERR_BAD_HANDLE);
        s.plays.remove(anPlay);
        --s.counters.openPlays;
    }
    // Joined outside the store's lock, since the play's callback may be waiting for that lock in a
    // library call of its own.
    endPlay(play);
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

} // namespace

namespace tnSdkStandIn {

QList<tsPlayCall> playCalls()
{
    tcMutexLocker lock(&store().mutex);
    QList<tsPlayCall> out;
    for (tsPlayCall call : gCalls) {
        call.function = detached(call.function);
        out.append(call);
    }
    return out;
}

int framesDelivered() { return gnFrames.load(); }

void stopPlaysOf(int anLogin)
{
    QList<tpPlay> ended;
    {
        tsStore &s = store();
        tcMutexLocker lock(&s.mutex);
        // Plays are moved to a list under the lock and ended after it is dropped. The list's
        // shared pointers keep them alive once they have left the table.
        for (auto it = gPlays.begin(); it != gPlays.end();) {
            if (anLogin != kAllLogins && it.value()->login != anLogin) {
                ++it;
                continue;
            }
            ended.append(it.value());
            s.plays.remove(it.key());
            --s.counters.openPlays;
            it = gPlays.erase(it);
        }
    }
    for (const tpPlay &p : ended)
        endPlay(p);
}

void resetMedia()
{
    // Comes before the lock because stopPlaysOf takes it itself, and before the frame count is
    // cleared so that running plays do not add to it afterwards.
    stopPlaysOf(kAllLogins);
    tcMutexLocker lock(&store().mutex);
    gCalls.clear();
    gnFrames = 0;
}

} // namespace tnSdkStandIn

extern "C" {

int32_t NET_SDK_LivePlay(int32_t anLogin, const tsSdkLivePlay *apPlay, tfSdkDataCallback afCallback, void *apOwner)
{
    if (!apPlay || !afCallback)
        return failWith(NET_SDK_ERR_PARAMETER);
    // Here 0 means the main stream, while NET_SDK_PlayBackByTimeEx takes any value but 0 for it.
    return startPlay(anLogin, apPlay->channel, apPlay->streamType == 0, true, 0, 0, afCallback, apOwner,
                     "NET_SDK_LivePlay");
}

int32_t NET_SDK_PlayBackByTimeEx(int32_t anLogin, const int32_t *apChannels, int32_t anChannels, tsSdkTime aStart,
                                 tsSdkTime aEnd, void *, int32_t anMainStream)
{
    if (!apChannels || anChannels != 1)
        return failWith(NET_SDK_ERR_PARAMETER);
    // The end is moved on by 999 ms so that the last second is played through; an equal start and
    // end still give a range of 999 ms.
    return startPlay(anLogin, apChannels[0], anMainStream != 0, false, timeMs(aStart, 1900), timeMs(aEnd, 1900) + 999, nullptr,
                     nullptr, "NET_SDK_PlayBackByTimeEx");
}

int NET_SDK_SetPlayDataCallBack(int32_t anPlay, tfSdkDataCallback afCallback, void *apOwner)
{
    tcMutexLocker lock(&store().mutex);
    const tpPlay play = gPlays.value(anPlay);
    // A joinable thread means a callback was already set. A second one is refused, because
    // assigning over a running std::thread would end the process.
    if (!play || play->live || !afCallback || play->thread.joinable())
        return failWith(NET_SDK_ERR_BAD_HANDLE);
    // Both are set before the thread starts, as run reads them without a lock.
    play->callback = afCallback;
    play->owner = apOwner;
    play->thread = std::thread(run, play.get());
    return 1;
}

int NET_SDK_PlayBackControl(int32_t anPlay, int32_t anCommand, int32_t anValue, int32_t)
{
    tpPlay play;
    {
        tcMutexLocker lock(&store().mutex);
        tsPlayCall call;
        call.function = QStringLiteral("NET_SDK_PlayBackControl");
        call.handle = anPlay;
        call.command = anCommand;
        call.value = anValue;
        gCalls.append(call);
        // The play stays in the table. The shared pointer held here keeps it alive if another
        // thread stops it meanwhile.
        play = gPlays.value(anPlay);
    }
    if (!play || play->live)
        return failWith(NET_SDK_ERR_BAD_HANDLE);
    tcMutexLocker lock(&play->mutex);
    switch (anCommand) {
    case 0:
        // Pausing keeps speed and direction, and setting those does not lift a pause; only command
        // 3 does.
        play->paused = true;
        break;
    case 1:
        play->reverse = false;
        play->rateValue = anValue;
        break;
    case 2:
        play->reverse = true;
        play->rateValue = anValue;
        break;
    case 3:
        play->paused = false;
        break;
    default:
        return failWith(NET_SDK_ERR_PARAMETER);
    }
    // Wakes the thread from its pause or frame wait, so the change takes effect without waiting
    // out the current step.
    play->wake.wakeAll();
    return 1;
}

int NET_SDK_StopLivePlay(int32_t anPlay) { return stopPlay(anPlay, "NET_SDK_StopLivePlay"); }
int NET_SDK_StopPlayBack(int32_t anPlay) { return stopPlay(anPlay, "NET_SDK_StopPlayBack"); }

} // extern "C"
