#pragma once
// Per-medium RTP/RTCP state, the per-second stream statistics and the parsed RTP header.
#include <QMetaType>
#include <QtGlobal>

// Codec ids as FFmpeg numbers them (AVCodecID), so no FFmpeg header is needed here.
namespace tnCodec {
constexpr int eNone = 0;
constexpr int eMJPEG = 7;
constexpr int eH264 = 27;
constexpr int eH265 = 173;

// FFmpeg's CUDA decoder of a codec; null when it has none.
inline const char *cudaDecoderName(int anCodecId)
{
    switch (anCodecId) {
    case eH264:
        return "h264_cuvid";
    case eH265:
        return "hevc_cuvid";
    case eMJPEG:
        return "mjpeg_cuvid";
    default:
        return nullptr;
    }
}
} // namespace tnCodec

// Input padding appended behind every access unit handed to FFmpeg.
constexpr int gnInputPadding = 64;

struct tsMediaTrack
{
    qint64 mlTimestampChangeMs = 0;   // arrival of the packet at which the RTP timestamp last changed
    qint64 mlSenderReportMs = 0;      // arrival of the last Sender Report
    qint64 mlLastCommandMs = 0;       // last request or report sent (video block only)
    qint32 meCodecId = 0;
    qint32 mnClockRate = 90000;
    quint32 muLastRtpTimestamp = 0;
    quint32 muJitter = 0;             // never computed
    quint16 muHighestSeq = 0;
    quint16 muSeqCycles = 0;
    quint16 muResyncSeq = 0;
    quint16 muResyncCycles = 0;
    quint8 muPayloadType = 0;
    quint8 muRtpChannel = 0;
    quint8 muRtcpChannel = 1;
    quint8 mbReportDue = 0;
    quint8 mabLastSenderReport[28] = {};

    static tsMediaTrack videoDefaults()
    {
        return tsMediaTrack();
    }
    static tsMediaTrack audioDefaults()
    {
        tsMediaTrack t;
        t.mnClockRate = 8000;
        t.muRtpChannel = 255;
        t.muRtcpChannel = 255;
        return t;
    }
};

// Sequence bookkeeping of a media block: a step from the upper to the lower half of the 16-bit range
// (from auPrev to auSeq) counts one wrap; auSeq becomes the highest sequence number.
inline void noteRtpSequence(tsMediaTrack &asTrack, quint16 auPrev, quint16 auSeq)
{
    if ((auPrev & 0x8000) && !(auSeq & 0x8000))
        ++asTrack.muSeqCycles;
    asTrack.muHighestSeq = auSeq;
}

struct tsCameraInfo
{
    qint32 codec = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 frameRate = 0;
    qint32 audioBytesPerSecond = 0;
};
Q_DECLARE_METATYPE(tsCameraInfo)

// The fixed RTP header plus where the payload lies once CSRCs, extension and padding are accounted for.
struct tsRtpHeader
{
    quint8 muVersion = 0;
    bool mbPadding = false;
    bool mbExtension = false;
    quint8 muCsrcCount = 0;
    bool mbMarker = false;
    quint8 muPayloadType = 0;
    quint16 muSeq = 0;
    quint32 muTimestamp = 0;
    quint32 muSsrc = 0;
    int mnPayloadOffset = 0;
    int mnPayloadLength = 0;
};

// Reads the RTP header of a packet; false (nothing read past the end) when the packet is shorter than
// its header, CSRC list or extension claim, or its padding count does not fit the payload.
bool parseRtpHeader(const uchar *apData, int anLength, tsRtpHeader &asHeader);
