/*
 * Sorts a stream's interleaved data by channel into RTCP, audio and video, and turns it into
 * pictures, audio signals and export frames. Video packets are gathered in the depacketizer until
 * an access unit is complete, which then goes to the export, the decoder or both. P2P frames
 * arrive whole and join the same path at that last step. The tracks and the depacketizer are
 * references owned elsewhere, so they must outlive this object, and changes made to them here are
 * seen by their owner.
 */
#include "mediareceiver.h"

#include "logging.h"

#include <QDateTime>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

tcMediaReceiver::tcMediaReceiver(tsMediaTrack &asVideo, tsMediaTrack &asAudio, tcRtpDepacketizer &aDepacketizer,
                                 quint32 auSsrc, const QString &astrLocalHost, QObject *apParent)
    : QObject(apParent), mVideo(asVideo), mAudio(asAudio), mDepacketizer(aDepacketizer),
      mDecoder(this), // a child, so that it moves to the stream thread with the receiver
      mRtcp(auSsrc, astrLocalHost)
{
    // Signals that cross threads are queued, and Qt can only queue argument types that are
    // registered.
    qRegisterMetaType<AVCodecID>("AVCodecID");
    qRegisterMetaType<tsCameraInfo>("tsCameraInfo");
    qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
    mDecoder.setStats(&mStats);
    // The hook is called for each ready picture, not just once, and runs before the signal is
    // emitted.
    connect(&mDecoder, &tcVideoDecoder::sig_frameReady, this, [this] {
        if (mfFirstFrame)
            mfFirstFrame();
        emit sig_frameReady();
    });
    connect(&mDecoder, &tcVideoDecoder::sig_gotSnapshot, this, &tcMediaReceiver::sig_gotSnapshot);
    connect(&mDecoder, &tcVideoDecoder::sig_snapshotRequested, this, &tcMediaReceiver::sig_snapshotRequested);
}

// Used when no mfTrackRtpPosition hook is set; it accepts every packet. Packets of one picture
// share a timestamp, so mlTimestampChangeMs holds the arrival time of the first packet seen with
// the current one.
bool tcMediaReceiver::defaultTrackRtpPosition(tsMediaTrack &t, const tsRtpHeader &h, qint64 alNowMs)
{
    noteRtpSequence(t, t.muHighestSeq, h.muSeq);
    if (h.muTimestamp != t.muLastRtpTimestamp) {
        t.muLastRtpTimestamp = h.muTimestamp;
        t.mlTimestampChangeMs = alNowMs;
    }
    return true;
}

void tcMediaReceiver::processRawData(const char *apData, int anLength, quint8 auChannel)
{
    // A null pointer is let through only with length zero.
    if (anLength < 0 || (!apData && anLength > 0))
        return;
    // Every frame counts as received; only media keeps a playing session alive (the reader
    // also stamps replies through stats().noteData()).
    const qint64 lNow = nowMs();
    if (auChannel == mVideo.muRtcpChannel) {
        mStats.noteData(lNow);
        handleRtcp(apData, anLength, true, auChannel);
        return;
    }
    // Audio channel 255 means no audio set-up: nothing arrives on audio channels then.
    const bool bAudioSetUp = mAudio.muRtpChannel != 255;
    if (bAudioSetUp && auChannel == mAudio.muRtcpChannel) {
        mStats.noteData(lNow);
        handleRtcp(apData, anLength, false, auChannel);
        return;
    }
    // With video on channels 0 and 1 and audio on 2 and 3, a frame on 4 ends here; with no audio
    // set up, frames on 2 and 3 do too.
    if ((!bAudioSetUp || auChannel != mAudio.muRtpChannel) && auChannel != mVideo.muRtpChannel) {
        // A channel no set-up opened (yet): counted and dropped, warned about once a second.
        mStats.noteData(lNow);
        ++msCounters.mlWrongChannel;
        quint64 lSuppressed = 0;
        if (mWrongChannelWarning.note(lNow, &lSuppressed))
            qWarning() << "Warning:" << this << "processRawData" << mnChannel << "ch Got bad RTP data of length"
                       << anLength << "(media channel mismatch)" << lSuppressed
                       << "more dropped since the last warning";
        return;
    }
    if (auChannel == mVideo.muRtpChannel)
        mStats.noteVideo(lNow);
    else
        mStats.noteMedia(lNow);
    // Paused: nothing is played, but the video still moves the play clock on (handleVideo).
    const bool bAudio = auChannel == mAudio.muRtpChannel;
    // Dropped before the header is parsed, so paused audio enters neither the packet counters nor
    // the sequence tracking, though it has already been noted as media above.
    if (mDecoder.isPaused() && bAudio)
        return;
    tsRtpHeader h;
    if (!parseRtpHeader(reinterpret_cast<const uchar *>(apData), anLength, h)) {
        ++msCounters.mlBadRtp;
        LOG_RTSP << "processRawData" << mnChannel << "ch Got bad RTP data of length" << anLength << "(header)";
        return;
    }
    if (bAudio) {
        handleAudio(apData, anLength, h);
        return;
    }
    handleVideo(apData, anLength, h, auChannel);
}

// The context is filled anew for each packet because its flags can change during a session. Only
// sender reports of the video track reach mfSenderReport. On a BYE the export gets its end mark
// unless mfLiveSession is set and returns true; with no hook the session counts as not live.
void tcMediaReceiver::handleRtcp(const char *apData, int anLength, bool abVideo, quint8 auChannel)
{
    ++msCounters.mlRtcpPackets;
    tsRtcpContext c;
    c.mpObject = this;
    c.mnChannel = mnChannel;
    c.mbEric = mbEric;
    c.mbExportSession = mbExportSession;
    c.mbConnected = mbConnected;
    const tsRtcpResult r = mRtcp.receive(reinterpret_cast<const uchar *>(apData), anLength, abVideo, auChannel,
                                         abVideo ? mVideo : mAudio, c, nowMs());
    if (abVideo && r.mbSenderInfo && mfSenderReport)
        mfSenderReport(r.muSrSsrc, r.muSrNtp, r.muSrRtp);
    if (r.mbBye)
        endOfStream(!(mfLiveSession && mfLiveSession()));
    if (r.mbApp)
        emit sig_appPacket(r.mabApp);
}

void tcMediaReceiver::handleAudio(const char *apData, int anLength, const tsRtpHeader &h)
{
    ++msCounters.mlAudioPackets;
    if (h.muPayloadType != mAudio.muPayloadType) {
        ++msCounters.mlWrongPayloadType;
        qWarning() << "Error:" << this << "processRawData" << mnChannel << "ch Wrong Aud PayloadType expected"
                   << mAudio.muPayloadType << "got" << h.muPayloadType;
        return;
    }
    noteRtpSequence(mAudio, mAudio.muHighestSeq, h.muSeq);
    // This is a deep copy, so stripping the header leaves the caller's buffer untouched.
    QByteArray payload(apData, anLength);
    if (!stripAudioRtpHeader(payload)) {
        ++msCounters.mlBadRtp;
        return;
    }
    mStats.addAudioBytes(payload.size());
    // AAC is reframed only if the format given to setAudioFormat matches the track's codec;
    // otherwise the payload goes out as it came. When depacketize yields nothing for this packet,
    // nothing is emitted.
    if (msAudioFormat.mnCodecId == mAudio.meCodecId && mAudio.meCodecId == AV_CODEC_ID_AAC) {
        // RFC 3640 access units become ADTS frames, which carry their own configuration.
        QByteArray adts;
        mAac.depacketize(reinterpret_cast<const uchar *>(payload.constData()), payload.size(), h.mbMarker, adts);
        if (adts.isEmpty())
            return;
        payload = adts;
    }
    // The codec word carries channels and G.726's bits; a format set by the SDK feed goes as it is.
    const uint uCodec =
        msAudioFormat.mnCodecId == mAudio.meCodecId ? tnAudioFormat::codecWord(msAudioFormat) : uint(mAudio.meCodecId);
    emit sig_audioReady(uCodec, uint(mAudio.mnClockRate), payload);
    if (mbExportActive)
        emit sig_exportAudioFrame(payload);
}

void tcMediaReceiver::setAudioFormat(const tsAudioFormat &asFormat)
{
    msAudioFormat = asFormat;
    mAac.setFormat(asFormat);
}

void tcMediaReceiver::handleVideo(const char *apData, int, const tsRtpHeader &h, quint8)
{
    ++msCounters.mlVideoPackets;
    // An eric recorder may send type 98 where 96 was expected, which is taken as H.265. The
    // track's codec has to change before initVideoDecoder, which reads it from there. The expected
    // type is now 98, so this runs once, and a later 96 is counted as a wrong type.
    if (h.muPayloadType == 98 && mbEric && mVideo.muPayloadType == 96) {
        mVideo.muPayloadType = 98;
        mVideo.meCodecId = tnCodec::eH265;
        mDepacketizer.setCodec(tnCodec::eH265);
        mDecoder.freeDecoder();
        initVideoDecoder(QString::fromLatin1(tnCodec::cudaDecoderName(tnCodec::eH265)));
    }
    if (h.muPayloadType != mVideo.muPayloadType) {
        ++msCounters.mlWrongPayloadType;
        LOG_RTSP << "processRawData" << mnChannel << "Wrong Vid PayloadType expected" << mVideo.muPayloadType << "got"
                 << h.muPayloadType;
        return;
    }
    const qint64 now = nowMs();
    const bool accepted =
        mfTrackRtpPosition ? mfTrackRtpPosition(mVideo, h, now) : defaultTrackRtpPosition(mVideo, h, now);
    // A recorder carrying out a pause late goes on from the video it sent meanwhile.
    if (!accepted || mDecoder.isPaused())
        return;
    const uchar *payload = reinterpret_cast<const uchar *>(apData) + h.mnPayloadOffset;
    // False means that this packet completed no access unit, so there is nothing to deliver yet.
    if (!mDepacketizer.depacketizePayload(payload, h.mnPayloadLength, h.mbMarker))
        return;
    // FFmpeg's bitstream readers may read past the end of the data, so the unit needs padding
    // before it is decoded or exported.
    mDepacketizer.appendPadding();
    deliverAccessUnit(0, true);
}

// Hands the finished unit to a running export and, except in an export session, to the decoder.
// The frame time is the play clock's elapsed time if abUseElapsed is set, or 0 without a clock
// hook, and alFrameTime otherwise. An export session returns false because nothing was decoded.
bool tcMediaReceiver::deliverAccessUnit(qlonglong alFrameTime, bool abUseElapsed)
{
    QByteArray &unit = mDepacketizer.accessUnit();
    if (mbExportActive) {
        // An export session never reaches the decoder, whose ready signal would otherwise call
        // this hook.
        if (mbExportSession && mfFirstFrame)
            mfFirstFrame();
        const qlonglong frameTime = abUseElapsed ? (mfPlaybackElapsedMs ? mfPlaybackElapsedMs() : 0) : alFrameTime;
        emit sig_exportVideoFrame(unit, mVideo.muLastRtpTimestamp, AVCodecID(mVideo.meCodecId), frameTime);
        if (mbExportSession) {
            // The byte array is implicitly shared, so a queued receiver keeps its data when the
            // unit is cleared for the next picture.
            mDepacketizer.clearAccessUnit();
            return false;
        }
    }
    return mDecoder.decodeAccessUnit(unit);
}

void tcMediaReceiver::initVideoDecoder(const QString &astrCudaName)
{
    mDecoder.setCodec(mVideo.meCodecId);
    mDecoder.setDecoderName(astrCudaName);
    // The local array must live through the call, since constData points into it. An empty name is
    // passed as null.
    const QByteArray name = astrCudaName.toLatin1();
    mDecoder.initVideoDecoder(name.isEmpty() ? nullptr : name.constData());
}

// Sends nothing unless both SPS and PPS are known. A missing VPS is normal, as only H.265 has one.
void tcMediaReceiver::sendParameterSets()
{
    if (mDepacketizer.sps().isEmpty() || mDepacketizer.pps().isEmpty())
        return;
    mDecoder.sendPacketToFFMPEG(mDepacketizer.sps());
    mDecoder.sendPacketToFFMPEG(mDepacketizer.pps());
    if (!mDepacketizer.vps().isEmpty())
        mDecoder.sendPacketToFFMPEG(mDepacketizer.vps());
}

// Draining comes first, so the last pictures are out before listeners hear of the end. Without
// abEndMark a running export is left open, but sig_byeReceived is emitted either way.
void tcMediaReceiver::endOfStream(bool abEndMark)
{
    // The clip's last reordered pictures are still in the decoder.
    if (!mDecoder.isPaused())
        mDecoder.drain();
    if (mbExportActive && abEndMark)
        emit sig_exportVideoFrame(QByteArray(), 0, AVCodecID(mVideo.meCodecId), 0);
    emit sig_byeReceived(mnSite, mnChannel);
    LOG_RTSP << "Goodbye: siteId" << mnSite << "channel" << mnChannel;
}

bool tcMediaReceiver::feedP2PVideo(qlonglong alFrameMs, bool abKeyFrame, const QByteArray &aabFrame)
{
    // The data clock is reset before the size check, so even a frame that is refused counts as a
    // sign of life.
    mStats.resetDataClock(nowMs());
    if (abKeyFrame)
        mDepacketizer.setKeyFrameSeen(true);
    if (aabFrame.isEmpty() || aabFrame.size() > tcRtpDepacketizer::kMaxAccessUnit)
        return false;
    // Exports time their frames by the 90 kHz stamp.
    mVideo.muLastRtpTimestamp = quint32(quint64(alFrameMs) * 90);
    QByteArray &unit = mDepacketizer.accessUnit();
    // Anything left from an earlier unit would otherwise end up in front of this frame.
    mDepacketizer.clearAccessUnit();
    unit.append(aabFrame);
    mDepacketizer.appendPadding();
    // An export session counts its progress from the play clock, as RTSP exports do.
    return deliverAccessUnit(alFrameMs, mbExportSession);
}

// The frame carries no RTP header, so it is passed on unchanged with the bare codec id, not the
// codec word handleAudio can build.
void tcMediaReceiver::feedP2PAudio(const QByteArray &aabFrame)
{
    mStats.resetDataClock(nowMs());
    emit sig_audioReady(uint(mAudio.meCodecId), uint(mAudio.mnClockRate), aabFrame);
    if (mbExportActive)
        emit sig_exportAudioFrame(aabFrame);
    mStats.addAudioBytes(aabFrame.size());
}

void tcMediaReceiver::setP2PVideoCodec(int anCodecId)
{
    // Set first, because initVideoDecoder takes the codec from the track.
    mVideo.meCodecId = anCodecId;
    mDepacketizer.setCodec(anCodecId);
    initVideoDecoder(QString::fromLatin1(tnCodec::cudaDecoderName(anCodecId)));
}

// Changes only the track. The format kept by setAudioFormat stays as it was, and feedP2PAudio does
// not use it.
void tcMediaReceiver::setP2PAudioFormat(int anCodecId, int anSampleRate)
{
    mAudio.meCodecId = anCodecId;
    mAudio.mnClockRate = anSampleRate;
}

// The statistics tick decides whether the stream counts as disconnected, so sig_disconnected
// depends on this being called. The camera info is reported even then, after that signal.
void tcMediaReceiver::updateCameraInfo(bool abSocketExists, bool abMediaHeld)
{
    const tcStreamStats::tsTick t = mStats.tick(nowMs(), abSocketExists, abMediaHeld, mVideo.meCodecId,
                                                mDecoder.pictureWidth(), mDecoder.pictureHeight());
    if (t.mbDisconnected)
        emit sig_disconnected();
    emit sig_reportCameraInfo(t.msInfo);
}
