#pragma once
// Reassembles video RTP packets into access units: H.264 and H.265 as Annex B byte streams with
// four-byte start codes, MJPEG (RFC 2435) as complete JPEG files. Pure code: no sockets, no FFmpeg.
#include "mediatypes.h"

#include <QByteArray>
#include <QString>

struct tsDepacketizerCounters
{
    quint64 mlPackets = 0;         // packets offered
    quint64 mlBadHeader = 0;       // RTP header, CSRC, extension or padding inconsistent
    quint64 mlMalformed = 0;       // payload structure inconsistent (aggregation, FU, JPEG headers)
    quint64 mlEmpty = 0;           // nothing left after the leading zeros
    quint64 mlGated = 0;           // complete units dropped before the first key frame
    quint64 mlOversize = 0;        // units dropped at the size cap
    quint64 mlUnits = 0;           // complete units delivered
};

class tcRtpDepacketizer
{
public:
    static constexpr int kMaxAccessUnit = 16 * 1024 * 1024;

    tcRtpDepacketizer();

    void setCodec(int anCodecId) { mnCodec = anCodecId; }
    int codec() const { return mnCodec; }

    // Parameter sets, each empty or start code + one NAL unit.
    QByteArray &sps() { return mabSps; }
    QByteArray &pps() { return mabPps; }
    QByteArray &vps() { return mabVps; }

    bool keyFrameSeen() const { return mbKeyFrameSeen; }
    void setKeyFrameSeen(bool abSeen) { mbKeyFrameSeen = abSeen; }

    // The unit being assembled. After a true result it is complete (no padding yet).
    QByteArray &accessUnit() { return mabAccessUnit; }
    void clearAccessUnit();
    void appendPadding();

    // One whole RTP packet (header included). True when the access unit is complete and may be decoded.
    bool depacketizeVideo(const uchar *apPacket, int anLength, tsRtpHeader *apHeader = nullptr);
    // The payload part, for callers that parsed the header themselves.
    bool depacketizePayload(const uchar *apPayload, int anLength, bool abMarker);
    // One RFC 2435 payload; returns the marker bit, or false when the payload is refused.
    bool depacketizeJpeg(const uchar *apPayload, int anLength, bool abMarker);

    const tsDepacketizerCounters &counters() const { return msCounters; }

private:
    bool assemble(const uchar *apPayload, int anLength, bool abMarker);
    bool h264Nal(const uchar *apNal, int anLength, bool abMarker);
    bool h265Nal(const uchar *apNal, int anLength, bool abMarker);
    using tfNalHandler = bool (tcRtpDepacketizer::*)(const uchar *, int, bool);
    bool aggregate(const uchar *apPayload, int anLength, int anHeaderLen, int anMinNal, tfNalHandler afNal,
                   bool abMarker);
    void appendNal(const uchar *apNal, int anLength);
    void appendParameterSetPrefix();
    bool completeWithMarker(bool abMarker);
    bool fragmentUnit(const uchar *p, int n, int anHeaderLen, uchar auFu, const char *apNalHeader, int anNalHeaderLen,
                      bool abIdr, bool abMarker);
    bool checkCap(int anMore);

    int mnCodec = 0;
    bool mbKeyFrameSeen = false;
    bool mbJpegStarted = false;
    bool mbFuOpen = false;
    int mnJpegScanStart = 0;
    QByteArray mabAccessUnit;
    QByteArray mabSps, mabPps, mabVps;
    tsDepacketizerCounters msCounters;
};

void appendHuffmanTable(QByteArray &aabOut, const uchar abBits[16], const uchar *apValues, int anCount, int anTableId,
                        int anTableClass);

// The 64-entry quantisation tables (zig-zag order) that RFC 2435 derives from Q values 1 to 127.
void makeJpegQuantTables(int anQ, uchar abLuma[64], uchar abChroma[64]);

// Cuts RTP header, CSRCs, extension, padding and an optional 0x7E 0x7E 0x01 vendor header off an
// audio packet in place. False (packet unchanged) when the headers do not fit the packet.
bool stripAudioRtpHeader(QByteArray &aabPacket);

// Reads sprop-parameter-sets (H.264) or sprop-vps/sps/pps (H.265) from one "a=fmtp:" line.
void parseSpropParameterSets(const QString &astrFmtpLine, QByteArray &aabSps, QByteArray &aabPps, QByteArray &aabVps,
                             bool abIsH265);
