/*
 * Plays a recorder channel, live or from its recordings, through NET_SDK calls and feeds the
 * frames to the media receiver of an RTSP stream. A start closes the old handle, opens a new one
 * and passes dataCallback(), which turns SDK data into queue items; a drain posted to the stream
 * hands them on in order. mOpMutex keeps control calls apart, mMutex guards the play state and the
 * queue has its own mutex, and where several are held they are taken in that order. A play handle
 * counts as open above 0, while a login handle is valid from 0.
 */
#include "hxseriesqrclient.h"

#include "blockingcall.h"
#include "mediareceiver.h"
#include "mutexlocker.h"
#include "rtpdepacketizer.h"
#include "rtspstream.h"
#include "tankhelpers.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QList>
#include <QPair>
#include <cstring>

namespace tnTankMedia {

// Bytes 16 to 19 hold a four-letter code. A format too short for it gives an empty or partial code
// and ends at 7, as an unlisted code does.
int videoCodecOf(const QByteArray &aabFormat)
{
    const QByteArray code = aabFormat.mid(16, 4);
    return code == "HEVC" ? 173 : code == "H264" ? 27 : 7;
}

// The tag is read in the machine's byte order: on a little-endian host the bytes 07 00 give 7.
// With fewer than two bytes it stays 0 and the result is 0, as for an unlisted tag.
int audioCodecOf(const QByteArray &aabFormat)
{
    quint16 tag = 0;
    if (aabFormat.size() >= 2)
        std::memcpy(&tag, aabFormat.constData(), 2);
    return tag == 7 ? 0x10006 : tag == 6 ? 0x10007 : tag == 17 ? 0x10000 : 0;
}

// Gives the second and third arguments of NET_SDK_PlayBackControl. Speed 8 gives {1, 9}; a speed
// without its own case, such as 1 or 3, gives {1, 6}, and all negative speeds share {2, 6}.
QPair<int, int> speedControl(int anSpeed)
{
    if (anSpeed < 0)
        return {2, 6};
    switch (anSpeed) {
    case 2:
        return {1, 7};
    case 4:
        return {1, 8};
    case 8:
        return {1, 9};
    case 16:
        return {1, 10};
    case 32:
        return {1, 11};
    default:
        return {1, 6};
    }
}

qint64 playEnd(const PlayTimes &aTimes)
{
    // The end time wins when it is set and either comes before the stop or the stop is not after
    // the base. With base 1000 and stop 5000, an end time of 4000 gives 4000 and one of 6000 gives
    // 5000; with stop 0, 6000 is used.
    qint64 end = aTimes.stop;
    if (aTimes.endTime > 0 && (end <= aTimes.base || aTimes.endTime < end))
        end = aTimes.endTime;
    return end;
}

} // namespace tnTankMedia

namespace {
// One step for the receiver. Frames and format changes share one queue so that a new codec is set
// before the frames that need it. Only video fills ms and key; codec is for kinds 5 and 6, rate
// for 6.
struct tsItem
{
    int kind = 0; // 1 video, 2 audio, 5 video codec, 6 audio format
    qint64 ms = 0;
    bool key = false;
    QByteArray data;
    int codec = 0;
    int rate = 0;
    bool last = false; // the play range's end: the stream ends after it
};
} // namespace

// Held by shared_ptr in the client and in each posted drain, so a drain that runs after the client
// is gone still has a queue to read. The mutex covers all the fields.
struct tcHxSeriesQRClient::tsQueue
{
    QMutex mutex;
    QList<tsItem> items;
    int frames = 0;
    qint64 bytes = 0; // of the video frames
    bool drainPosted = false;
    bool waitKey = false;
    int stops = 0; // raised by every stop: a drain under way ends there
};

namespace {
void drain(tcRTSPStream *apStream, const std::shared_ptr<tcHxSeriesQRClient::tsQueue> &apQueue)
{
    QList<tsItem> items;
    int stops = 0;
    {
        tcMutexLocker lock(&apQueue->mutex);
        stops = apQueue->stops;
        // The swap takes the whole batch at once, so the SDK callback can go on queueing while the
        // receiver works. With drainPosted cleared, the next item posts a new drain.
        items.swap(apQueue->items);
        apQueue->frames = 0;
        apQueue->bytes = 0;
        apQueue->drainPosted = false;
    }
    tcMediaReceiver &media = apStream->media();
    // The stream syncs these per RTSP packet; SDK frames come this way only.
    media.setExportActive(apStream->isExportActive());
    for (const tsItem &i : items) {
        {
            // A receiver of the last frame may have stopped the client: nothing more after that.
            tcMutexLocker lock(&apQueue->mutex);
            if (apQueue->stops != stops)
                break;
        }
        switch (i.kind) {
        case 1:
            media.feedP2PVideo(i.ms, i.key, i.data);
            break;
        case 2:
            media.feedP2PAudio(i.data);
            break;
        case 5:
            media.setP2PVideoCodec(i.codec);
            break;
        default:
            media.setP2PAudioFormat(i.codec, i.rate);
            break;
        }
        if (i.last) {
            // Like a BYE: the export closes, playback moves to the next clip.
            media.endOfStream();
            // No queue lock is held here, because stop() leads to stopHandle(), which takes the
            // same mutex.
            if (tcP2PStreamClient *client = apStream->p2pClient())
                client->stop(true, true);
            break;
        }
    }
}
} // namespace

tcHxSeriesQRClient::tcHxSeriesQRClient(tcRTSPStream *apStream, const tpNetNode &apNode)
    : mpStream(apStream), mabVideoFormat(40, '\0'), mabAudioFormat(18, '\0'), mpQueue(std::make_shared<tsQueue>())
{
    // For a node that is no TankRecorder mpPlays stays unset, loginHandle() gives -1 and each
    // start returns false before any SDK play call.
    if (auto *recorder = dynamic_cast<TankRecorder *>(apNode.data())) {
        mpPlays = recorder->getSDK()->plays();
        mpPlays->add(this);
    }
}

tcHxSeriesQRClient::~tcHxSeriesQRClient()
{
    // Leaves the list before the play is closed, so the list no longer holds a client that is
    // being destroyed.
    if (mpPlays)
        mpPlays->remove(this);
    tcMutexLocker op(&mOpMutex);
    stopHandle();
}

void tcHxSeriesQRClient::registerFactory()
{
    tcP2PStreamClient::setFactory([](tcRTSPStream *apOwner, const tpNetNode &apNode) -> tcP2PStreamClient * {
        return new tcHxSeriesQRClient(apOwner, apNode);
    });
}

int tcHxSeriesQRClient::loginHandle() const { return mpPlays ? mpPlays->login.load() : -1; }

int tcHxSeriesQRClient::playHandle() const
{
    tcMutexLocker lock(&mMutex);
    return mnPlayHandle;
}

bool tcHxSeriesQRClient::isLive() const
{
    tcMutexLocker lock(&mMutex);
    return mbLive;
}

bool tcHxSeriesQRClient::isPaused() const
{
    tcMutexLocker lock(&mMutex);
    return mbPaused;
}

int tcHxSeriesQRClient::queuedFrames() const
{
    tcMutexLocker lock(&mpQueue->mutex);
    return mpQueue->frames;
}

qint64 tcHxSeriesQRClient::queuedBytes() const
{
    tcMutexLocker lock(&mpQueue->mutex);
    return mpQueue->bytes;
}

// The caller holds mOpMutex, so no other start or stop can slip in before the SDK call. Clearing
// the handle makes onStreamData() drop late callbacks, and raising stops ends a drain that already
// took its batch. Without an open play it only empties the queue.
void tcHxSeriesQRClient::stopHandle()
{
    int handle = -1;
    bool live = true;
    {
        tcMutexLocker lock(&mMutex);
        handle = mnPlayHandle;
        live = mbLive;
        mnPlayHandle = -1;
        tcMutexLocker queueLock(&mpQueue->mutex);
        mpQueue->items.clear();
        ++mpQueue->stops;
        mpQueue->frames = 0;
        mpQueue->bytes = 0;
    }
    // Outside the data lock: the library may wait for a callback that waits for it.
    if (handle > 0) {
        if (live)
            NET_SDK_StopLivePlay(handle);
        else
            NET_SDK_StopPlayBack(handle);
    }
}

void tcHxSeriesQRClient::startLive(int, int aiChannel, bool abHighRes) { startLiveChannel(aiChannel, abHighRes ? 1 : 0); }

bool tcHxSeriesQRClient::startLiveChannel(int anChannel, int anMainStream)
{
    tcMutexLocker op(&mOpMutex);
    return startLiveLocked(anChannel, anMainStream);
}

// Expects mOpMutex to be held: resume() and switchStream() call it from inside their own locked
// section.
bool tcHxSeriesQRClient::startLiveLocked(int anChannel, int anMainStream)
{
    {
        tcMutexLocker lock(&mMutex);
        if (mbLive && mnPlayHandle > 0 && mnMainStream == anMainStream)
            return true;
    }
    stopHandle();
    const int login = loginHandle();
    tcMutexLocker lock(&mMutex);
    mbLive = true;
    mbPaused = false;
    if (login < 0) // 0 is a valid login handle
        return false;
    mnChannel = anChannel;
    mnMainStream = anMainStream;
    // Zero makes onStreamData() announce the video codec again, even when size and code equal
    // those of the play before.
    mnVideoCodec = 0;
    mnAudioCodec = 0;
    const quint32 rate = 8000;
    // Bytes 4 to 7 are the sample rate, the same four that onStreamData() reads for the receiver.
    std::memcpy(mabAudioFormat.data() + 4, &rate, 4);
    tsSdkLivePlay play;
    std::memset(&play, 0, sizeof(play));
    // Channels count from 1 here and from 0 in the SDK, so channel 1 is sent as 0.
    play.channel = anChannel - 1;
    // The live call has the opposite sense to anMainStream: main is 0 and the other stream 1. The
    // playback call further down takes 1 for main.
    play.streamType = anMainStream == 0 ? 1 : 0;
    play.window = nullptr;
    play.one = 1;
    // The data lock is held: a first callback waits until the handle is known.
    mnPlayHandle = NET_SDK_LivePlay(login, &play, &tcHxSeriesQRClient::dataCallback, this);
    return mnPlayHandle > 0;
}

void tcHxSeriesQRClient::startPlayback(const PlayTimes &aTimes, int aiChannel, bool abHighRes)
{
    startPlaybackRange(aTimes.base, tnTankMedia::playEnd(aTimes), aiChannel, abHighRes ? 1 : 0, 0);
}

bool tcHxSeriesQRClient::startPlaybackRange(qint64 alFromMs, qint64 alToMs, int anChannel, int anMainStream,
                                            int anSpeed)
{
    tcMutexLocker op(&mOpMutex);
    return startPlaybackLocked(alFromMs, alToMs, anChannel, anMainStream, anSpeed);
}

bool tcHxSeriesQRClient::startPlaybackLocked(qint64 alFromMs, qint64 alToMs, int anChannel, int anMainStream,
                                             int anSpeed)
{
    stopHandle();
    const int login = loginHandle();
    int handle = -1;
    {
        tcMutexLocker lock(&mMutex);
        mbLive = false;
        mbPaused = false;
        if (login < 0)
            return false;
        mnChannel = anChannel;
        mnMainStream = anMainStream;
        mnSpeed = anSpeed;
        // Starting at the range's begin gives the first frame something to measure its gap from,
        // and lets switchStream() restart there if no frame has come yet.
        mlCurrentMs = alFromMs;
        mlEndMs = alToMs;
        // Left set, this would make onStreamData() drop every video and audio frame of the new
        // range.
        mbRangeDone = false;
        mnVideoCodec = 0;
        mnAudioCodec = 0;
        const quint32 rate = 8000;
        std::memcpy(mabAudioFormat.data() + 4, &rate, 4);
        tsSdkTime start;
        tsSdkTime end;
        tnTank::toSdkTime(start, alFromMs, 1900);
        tnTank::toSdkTime(end, alToMs, 1900);
        const int32_t channel = anChannel - 1;
        handle = NET_SDK_PlayBackByTimeEx(login, &channel, 1, start, end, nullptr, anMainStream != 0 ? 1 : 0);
        mnPlayHandle = handle;
    }
    // Frames start only once the callback is set; none can arrive before it.
    if (handle > 0)
        NET_SDK_SetPlayDataCallBack(handle, &tcHxSeriesQRClient::dataCallback, this);
    return handle > 0;
}

// Playback keeps its handle and is only told to pause; a second pause does nothing. Live play is
// closed, but mbLive, the channel and the stream type stay for resume().
void tcHxSeriesQRClient::pause()
{
    tcMutexLocker op(&mOpMutex);
    int handle = -1;
    {
        tcMutexLocker lock(&mMutex);
        if (mnPlayHandle <= 0)
            return;
        if (!mbLive) {
            if (mbPaused)
                return;
            mbPaused = true;
            handle = mnPlayHandle;
        }
    }
    if (handle > 0)
        NET_SDK_PlayBackControl(handle, 0, 6, 0);
    else
        stopHandle(); // live play cannot pause
}

// An open handle that is paused gets the resume command. With no handle, live play is opened again
// from the saved channel and stream type, while a closed playback stays closed.
void tcHxSeriesQRClient::resume()
{
    tcMutexLocker op(&mOpMutex);
    int handle = -1;
    int channel = 0;
    int mainStream = 0;
    {
        tcMutexLocker lock(&mMutex);
        if (mnPlayHandle > 0) {
            if (!mbPaused)
                return;
            mbPaused = false;
            handle = mnPlayHandle;
        } else if (!mbLive) {
            return;
        }
        channel = mnChannel;
        mainStream = mnMainStream;
    }
    if (handle > 0)
        NET_SDK_PlayBackControl(handle, 3, 6, 0);
    else
        startLiveLocked(channel, mainStream);
}

void tcHxSeriesQRClient::setSpeed(int aiSpeed)
{
    if (aiSpeed == 0) {
        // pause() locks mOpMutex itself, so it is called before the lock below.
        pause();
        return;
    }
    tcMutexLocker op(&mOpMutex);
    int handle = -1;
    bool wasPaused = false;
    {
        tcMutexLocker lock(&mMutex);
        if (mnPlayHandle <= 0 || mbLive)
            return;
        mnSpeed = aiSpeed;
        handle = mnPlayHandle;
        wasPaused = mbPaused;
        mbPaused = false;
    }
    const QPair<int, int> control = tnTankMedia::speedControl(aiSpeed);
    // A paused playback is resumed before it gets its new speed. Live play never comes this far,
    // as it has no speed.
    if (wasPaused)
        NET_SDK_PlayBackControl(handle, 3, 6, 0);
    NET_SDK_PlayBackControl(handle, control.first, control.second, 0);
}

// The stream type cannot change on an open handle here, so the play is closed and opened again
// with the other type. Playback goes on from the time of the last video frame, read after the
// stop, to the same end.
void tcHxSeriesQRClient::switchStream()
{
    tcMutexLocker op(&mOpMutex);
    bool live = true;
    int channel = 0;
    int mainStream = 0;
    qint64 endMs = 0;
    int speed = 0;
    {
        tcMutexLocker lock(&mMutex);
        if (mnPlayHandle <= 0)
            return;
        live = mbLive;
        channel = mnChannel;
        mainStream = mnMainStream == 1 ? 0 : 1;
        endMs = mlEndMs;
        speed = mnSpeed;
    }
    stopHandle();
    if (live)
        startLiveLocked(channel, mainStream);
    else
        startPlaybackLocked(mlCurrentMs.load(), endMs, channel, mainStream, speed);
}

void tcHxSeriesQRClient::stop(bool, bool)
{
    tcMutexLocker op(&mOpMutex);
    stopHandle();
}

// Closes the play like stop(); the two flags have no effect in this client.
void tcHxSeriesQRClient::endPlay() { stop(true, true); }

void tcHxSeriesQRClient::dataCallback(int32_t anPlayHandle, const tsSdkFrameInfo *apFrame, const uint8_t *apData,
                                      void *apOwner)
{
    if (apOwner && apFrame)
        static_cast<tcHxSeriesQRClient *>(apOwner)->onStreamData(anPlayHandle, apFrame, apData);
}

void tcHxSeriesQRClient::onStreamData(int32_t anPlayHandle, const tsSdkFrameInfo *apFrame, const uint8_t *apData)
{
    tcMutexLocker lock(&mMutex);
    // Callbacks of a stopped or replaced handle are dropped.
    if (mnPlayHandle <= 0 || anPlayHandle != mnPlayHandle)
        return;
    // The cap of one above the limit keeps an oversized frame recognisable as too long, while the
    // 32-bit length cannot turn negative as an int.
    const int length = int(qMin<quint32>(apFrame->length, quint32(tcRtpDepacketizer::kMaxAccessUnit) + 1));
    if (!apData && length > 0)
        return;
    if (mbRangeDone && (apFrame->kind == 1 || apFrame->kind == 2))
        return;
    // This only wraps the library's buffer without copying. Whatever is queued is copied further
    // down, because the drain runs after the callback has returned.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(apData), length);
    tsItem item;
    item.kind = int(apFrame->kind);
    switch (apFrame->kind) {
    case 1: {
        const qint64 previous = mlCurrentMs.load();
        // Microseconds become whole milliseconds: 5000040 gives 5000. The position moves on even
        // when the frame itself is refused below.
        mlCurrentMs = qint64(apFrame->timeStampUs / 1000);
        if (length <= 0 || length > tcRtpDepacketizer::kMaxAccessUnit)
            return;
        item.ms = mlCurrentMs.load();
        item.key = apFrame->keyFrame != 0;
        item.data = QByteArray(data.constData(), data.size());
        // The library tells no end: the range ends with the frame whose next one would reach it.
        const qint64 gap = item.ms - previous > 0 && item.ms - previous < 1000 ? item.ms - previous : 40;
        // With the end at 60000, a frame at 59960 after one at 59920 has a gap of 40 and is the
        // last. After one at 59927 the gap is 33, and 59993 lets one more frame come. A gap of 0,
        // a step back or one of a second or more counts as 40. Reverse play is not ended here.
        if (!mbLive && mnSpeed >= 0 && mlEndMs > 0 && item.ms + gap >= mlEndMs)
            item.last = mbRangeDone = true;
        break;
    }
    case 2:
        if (length <= 0)
            return;
        item.data = QByteArray(data.constData(), data.size());
        break;
    case 5: {
        if (length < 40)
            return;
        const QByteArray format = data.left(40);
        // A repeated format is dropped unless the size or the four-letter code changed, so the
        // receiver is told only of real changes.
        if (mnVideoCodec != 0 && int(apFrame->width) == mnWidth && int(apFrame->height) == mnHeight &&
            format.mid(16, 4) == mabVideoFormat.mid(16, 4))
            return;
        mnWidth = int(apFrame->width);
        mnHeight = int(apFrame->height);
        mabVideoFormat = QByteArray(format.constData(), 40);
        mnVideoCodec = tnTankMedia::videoCodecOf(mabVideoFormat);
        item.codec = mnVideoCodec;
        break;
    }
    case 6: {
        if (length < 18 || data.left(18) == mabAudioFormat)
            return;
        mabAudioFormat = QByteArray(data.constData(), 18);
        mnAudioCodec = tnTankMedia::audioCodecOf(mabAudioFormat);
        quint32 rate = 0;
        std::memcpy(&rate, mabAudioFormat.constData() + 4, 4);
        item.codec = mnAudioCodec;
        item.rate = int(rate);
        break;
    }
    default:
        return;
    }
    tcMutexLocker queueLock(&mpQueue->mutex);
    tsQueue &q = *mpQueue;
    if (item.kind == 1) {
        // A blocked stream thread: beyond the bound, frames are dropped up to the next key frame.
        if (q.frames >= kMaxQueuedFrames || q.bytes + item.data.size() > kMaxQueuedBytes) {
            // Codec and format items are kept, since the frames after the next key frame still
            // need them. Queued audio goes together with the video.
            QList<tsItem> kept;
            for (const tsItem &i : q.items)
                if (i.kind >= 5)
                    kept.append(i);
            q.items = kept;
            q.frames = 0;
            q.bytes = 0;
            q.waitKey = true;
        }
        // Frames between key frames cannot be decoded without the dropped ones. The range's last
        // frame passes all the same, because it carries the end mark that closes the stream.
        if (q.waitKey && !item.key && !item.last)
            return;
        q.waitKey = false;
        ++q.frames;
        q.bytes += item.data.size();
    } else if (item.kind == 2 && q.waitKey) {
        // Audio waits for the key frame too, so sound does not run on while the picture is
        // missing.
        return;
    }
    q.items.append(item);
    // One posted drain takes all that is queued by the time it runs, so a blocked stream thread
    // does not gather a pile of them. stopHandle() leaves the flag alone, as the drain already
    // posted still comes and picks up the items of a new play.
    if (!q.drainPosted) {
        q.drainPosted = true;
        tcRTSPStream *stream = mpStream;
        std::shared_ptr<tsQueue> queue = mpQueue;
        tnThreads::post(stream, [stream, queue]() { drain(stream, queue); });
    }
}
