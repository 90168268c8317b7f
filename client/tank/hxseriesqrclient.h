#pragma once
// Plays one channel of a QR-code tank recorder through the device library, live or
// from a time range, and hands its frames and format announcements to the stream's
// thread. Not a decoder: the stream's media receiver decodes.
#include "dvrnetsdk.h"
#include "p2pstreamclient.h"
#include "tanksdk.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <atomic>
#include <memory>

namespace tnTankMedia {
// FFmpeg codec id of a video format's compression code (bytes 16..19): HEVC 173, H264 27, else 7.
int videoCodecOf(const QByteArray &aabFormat);
// FFmpeg codec id of an audio format tag: 7 mu-law, 6 A-law, 17 PCM 16-bit, else 0.
int audioCodecOf(const QByteArray &aabFormat);
// Playback-control command and value of a speed: reverse 2 with 6, else 1 with 7..11 or 6.
QPair<int, int> speedControl(int anSpeed);
// End of a play range: the clip's stop, or the export range's end when that comes first or
// the clip has none.
qint64 playEnd(const PlayTimes &aTimes);
} // namespace tnTankMedia

// Starts, stops, switches and pauses may come from the stream's thread and the GUI thread
// at once: each runs whole under one lock, so no two plays ever run for one client. The
// library's callback thread never takes that lock.
class tcHxSeriesQRClient : public tcP2PStreamClient, public tcTankSdkPlay
{
    Q_OBJECT
public:
    tcHxSeriesQRClient(tcRTSPStream *apStream, const tpNetNode &apNode);
    ~tcHxSeriesQRClient() override;

    // Registers the factory with which streams of QR-code tank nodes create their client.
    static void registerFactory();

    void startLive(int aiUnused, int aiChannel, bool abHighRes) override;
    void startPlayback(const PlayTimes &aTimes, int aiChannel, bool abHighRes) override;
    void pause() override;
    void resume() override;
    void setSpeed(int aiSpeed) override;
    void switchStream() override;
    void stop(bool abLive, bool abAll) override;
    qint64 lastFrameMs() const override { return mlCurrentMs.load(); }
    // The login ends: whatever plays stops.
    void endPlay() override;

    bool startLiveChannel(int anChannel, int anMainStream);
    bool startPlaybackRange(qint64 alFromMs, qint64 alToMs, int anChannel, int anMainStream, int anSpeed);
    int playHandle() const;
    bool isLive() const;
    bool isPaused() const;
    // Video frames waiting for the stream's thread: at most kMaxQueuedFrames and kMaxQueuedBytes.
    int queuedFrames() const;
    qint64 queuedBytes() const;
    static constexpr int kMaxQueuedFrames = 64;
    static constexpr qint64 kMaxQueuedBytes = 48 * 1024 * 1024;

    static void dataCallback(int32_t anPlayHandle, const tsSdkFrameInfo *apFrame, const uint8_t *apData,
                             void *apOwner);

    // Frame work waiting for the stream's thread; shared with the queued drains.
    struct tsQueue;

private:
    void onStreamData(int32_t anPlayHandle, const tsSdkFrameInfo *apFrame, const uint8_t *apData);
    int loginHandle() const;
    // The operations' bodies; the operation lock is held by the caller.
    bool startLiveLocked(int anChannel, int anMainStream);
    bool startPlaybackLocked(qint64 alFromMs, qint64 alToMs, int anChannel, int anMainStream, int anSpeed);
    // Takes the handle out under the lock and stops it; no callback of it is handed on afterwards.
    void stopHandle();

    tcRTSPStream *mpStream;
    std::shared_ptr<tsTankSdkPlays> mpPlays; // the login's plays, this one among them
    QMutex mOpMutex;       // one start, stop, switch, pause or resume at a time
    mutable QMutex mMutex; // the fields below, shared with the callback thread
    int mnPlayHandle = -1;
    bool mbLive = true;
    bool mbPaused = false;
    int mnChannel = 0;
    int mnMainStream = -1;
    int mnSpeed = 0;
    qint64 mlEndMs = 0;
    bool mbRangeDone = false; // a frame at the range's end was handed on: the rest is dropped
    int mnVideoCodec = 27;
    int mnWidth = 0;
    int mnHeight = 0;
    QByteArray mabVideoFormat;
    int mnAudioCodec = 0x10006;
    QByteArray mabAudioFormat;
    std::atomic<qint64> mlCurrentMs{0};
    std::shared_ptr<tsQueue> mpQueue;
};
