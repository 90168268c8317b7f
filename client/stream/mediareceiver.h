#pragma once
// The media path of one stream: routes interleaved frames to RTCP, audio and the video
// depacketiser, decodes complete access units, feeds exports, takes the SDK stream's frames and
// keeps the per-second statistics. The stream owns it and keeps its flags current.
#include "audioformat.h"
#include "exportsink.h"
#include "mediatypes.h"
#include "rtcpsession.h"
#include "rtpdepacketizer.h"
#include "streamstats.h"
#include "videodecoder.h"

#include <QObject>
#include <atomic>
#include <functional>

struct tsMediaCounters
{
    quint64 mlBadRtp = 0;        // RTP header inconsistent
    quint64 mlWrongChannel = 0;  // frames on a channel no set-up opened (dropped)
    quint64 mlWrongPayloadType = 0;
    quint64 mlAudioPackets = 0;
    quint64 mlVideoPackets = 0;
    quint64 mlRtcpPackets = 0;
};

// At most one warning a second; the frames in between are counted and named by the next one.
class tcRateLimitedWarning
{
public:
    // True when a warning is due now; apSuppressed then holds the occurrences since the last one.
    bool note(qint64 alNowMs, quint64 *apSuppressed)
    {
        if (mbWarned && alNowMs >= mlLastMs && alNowMs - mlLastMs < 1000) {
            ++mlSuppressed;
            return false;
        }
        *apSuppressed = mlSuppressed;
        mlSuppressed = 0;
        mlLastMs = alNowMs;
        mbWarned = true;
        return true;
    }

private:
    bool mbWarned = false;
    qint64 mlLastMs = 0;
    quint64 mlSuppressed = 0;
};

class tcMediaReceiver : public QObject
{
    Q_OBJECT
public:
    tcMediaReceiver(tsMediaTrack &asVideo, tsMediaTrack &asAudio, tcRtpDepacketizer &aDepacketizer, quint32 auSsrc,
                    const QString &astrLocalHost, QObject *apParent = nullptr);

    tcVideoDecoder &decoder() { return mDecoder; }
    tcRtcpSession &rtcp() { return mRtcp; }
    tcStreamStats &stats() { return mStats; }
    const tsMediaCounters &counters() const { return msCounters; }

    // The audio format of the session description; audio packets carry its codec word.
    void setAudioFormat(const tsAudioFormat &asFormat);
    const tsAudioFormat &audioFormat() const { return msAudioFormat; }
    const tsAacCounters &aacCounters() const { return mAac.counters(); }

    // Flags of the stream, kept current by it.
    void setPaused(bool abPaused) { mDecoder.setPaused(abPaused); }
    void setConnected(bool abConnected) { mbConnected = abConnected; }
    void setExportActive(bool abActive) { mbExportActive = abActive; }
    void setExportSession(bool abSession) { mbExportSession = abSession; }
    void setEric(bool abEric) { mbEric = abEric; }
    void setChannel(int anSite, int anChannel)
    {
        mnSite = anSite;
        mnChannel = anChannel;
    }

    // Playback hooks. trackRtpPosition: false drops the packet (default: sequence and timestamp
    // bookkeeping). firstFrame: before each delivered or exported frame. elapsedMs: the export frame time.
    std::function<bool(tsMediaTrack &, const tsRtpHeader &, qint64)> mfTrackRtpPosition;
    std::function<void()> mfFirstFrame;
    std::function<qlonglong()> mfPlaybackElapsedMs;
    // True while the session shows live video: its BYE then sends no export end mark (the stream's
    // end ends the capture). Unset: every BYE ends a clip.
    std::function<bool()> mfLiveSession;
    // A whole Sender Report on the video RTCP channel: source, NTP time, RTP time.
    std::function<void(quint32, quint64, quint32)> mfSenderReport;

    // One interleaved frame (after the stream applied pending playback changes).
    void processRawData(const char *apData, int anLength, quint8 auChannel);

    // Decoder set-up from the session description, and the parameter sets when PLAY succeeds.
    void initVideoDecoder(const QString &astrCudaName);
    void sendParameterSets();

    // Entry points of the SDK stream client (its callback thread).
    bool feedP2PVideo(qlonglong alFrameMs, bool abKeyFrame, const QByteArray &aabFrame);
    void feedP2PAudio(const QByteArray &aabFrame);
    void setP2PVideoCodec(int anCodecId);
    void setP2PAudioFormat(int anCodecId, int anSampleRate);
    // The source ended (an RTCP BYE, or an SDK play range played out): decoder drained,
    // the export's end mark (unless abEndMark is false), then sig_byeReceived.
    void endOfStream(bool abEndMark = true);

    // Once a second: statistics and the no-data rule.
    void updateCameraInfo(bool abSocketExists, bool abMediaHeld);

    static bool defaultTrackRtpPosition(tsMediaTrack &asTrack, const tsRtpHeader &asHeader, qint64 alNowMs);

signals:
    void sig_frameReady();
    void sig_audioReady(uint auCodec, uint auSampleRate, QByteArray aabPayload);
    void sig_exportVideoFrame(QByteArray aabVideo, uint auiTimestamp, AVCodecID aeAVCodec, qlonglong alFrameTime);
    void sig_exportAudioFrame(QByteArray aabAudio);
    void sig_reportCameraInfo(tsCameraInfo asCameraInfo);
    void sig_disconnected();
    // A BYE arrived while connected: the stream closes its socket and reports sig_goodbye.
    void sig_byeReceived(int anSite, int anChannel);
    // An APP packet of an eric export session, from its offset 12.
    void sig_appPacket(QByteArray aabData);
    void sig_gotSnapshot(tsSnapshotRequest asRequest);
    void sig_snapshotRequested();

private:
    void handleRtcp(const char *apData, int anLength, bool abVideo, quint8 auChannel);
    void handleAudio(const char *apData, int anLength, const tsRtpHeader &asHeader);
    void handleVideo(const char *apData, int anLength, const tsRtpHeader &asHeader, quint8 auChannel);
    // Exports or decodes the complete unit (input padding already appended).
    bool deliverAccessUnit(qlonglong alFrameTime, bool abUseElapsed);

    tsMediaTrack &mVideo;
    tsMediaTrack &mAudio;
    tcRtpDepacketizer &mDepacketizer;
    tcVideoDecoder mDecoder;
    tcRtcpSession mRtcp;
    tcStreamStats mStats;
    tsMediaCounters msCounters;
    tsAudioFormat msAudioFormat;
    tcAacDepacketizer mAac;
    tcRateLimitedWarning mWrongChannelWarning;
    std::atomic<bool> mbConnected{false}, mbExportActive{false}, mbExportSession{false}, mbEric{false};
    int mnSite = 0, mnChannel = 0;
};
