// libFuzzer entry: the first byte picks the codec, the rest is a run of packets, each a 16-bit
// big-endian length and its bytes, as the interleaved reader hands them on. The same packets also
// go through the AAC (RFC 3640) depacketiser and the playback clock and, as one byte stream, through
// the reply reader.
#include "audioformat.h"
#include "playbackclock.h"
#include "quietinit.h"
#include "rtcpsession.h"
#include "rtpdepacketizer.h"
#include "rtspreplyreader.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>

int gnLogMask = 0;

// Warnings about bad packets are expected by the thousand; writing them would dominate the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int kCodecs[] = {tnCodec::eH264, tnCodec::eH265, tnCodec::eMJPEG, 0};
    if (size < 1)
        return 0;
    const int codec = kCodecs[data[0] & 3];
    tcRtpDepacketizer d;
    d.setCodec(codec);
    d.setKeyFrameSeen(data[0] & 4);
    tcRtcpSession rtcp(0x01020304, QStringLiteral("fuzzhost"));
    tsMediaTrack video = tsMediaTrack::videoDefaults(), audio = tsMediaTrack::audioDefaults();
    tsRtcpContext context;
    context.mbConnected = true;
    context.mbEric = data[0] & 8;
    context.mbExportSession = true;

    tsAudioFormat aacFormat = tnAudioFormat::fromRtpmap(96, QStringLiteral("MPEG4-GENERIC"), 16000, 1);
    tnAudioFormat::applyFmtp(aacFormat, data[0] & 32 ? QStringLiteral("a=fmtp:96 config=1408;sizelength=13;"
                                                                      "indexlength=3;indexdeltalength=3")
                                                     : QStringLiteral("a=fmtp:96 config=11;sizelength=6"));
    tcAacDepacketizer aac(aacFormat);
    QByteArray adts;

    // The whole input as a connection's byte stream, in pieces of the packet lengths.
    tcRtspReplyReader reader;
    {
        const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));
        const char *p = stream.constData();
        qint64 n = stream.size();
        while (n > 0) {
            const qint64 used = reader.feed(p, qMin<qint64>(n, 1 + (uchar(*p) & 63)));
            p += used;
            n -= used;
            if (reader.event() == tcRtspReplyReader::eFailure)
                reader.reset();
        }
    }

    tcPlaybackClock clock;
    clock.mbVideoResync = data[0] & 64;
    tsMediaTrack clockTrack = tsMediaTrack::videoDefaults();
    if (data[0] & 128)
        clockTrack.mnClockRate = 0x7FFFFFFF; // as large as a description can make it

    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t len = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        // Exact-size copies so that any over-read is caught.
        const QByteArray packet(reinterpret_cast<const char *>(data + pos), int(len));
        pos += len;
        const uchar *p = reinterpret_cast<const uchar *>(packet.constData());
        if (d.depacketizeVideo(p, packet.size())) {
            d.appendPadding();
            d.clearAccessUnit();
        }
        if (len >= 8)
            d.depacketizeJpeg(p, packet.size(), true);
        QByteArray audioPacket = packet;
        stripAudioRtpHeader(audioPacket);
        adts.clear();
        aac.depacketize(p, packet.size(), len & 1, adts);
        tsRtpHeader header;
        // RTCP types (200-204) reach the clock as reports only, as on their own channel.
        const bool bRtcpType = len >= 2 && (p[1] & 0x7F) >= 72 && (p[1] & 0x7F) <= 76;
        if (!bRtcpType && parseRtpHeader(p, packet.size(), header)) {
            clock.trackRtpPosition(clockTrack, header, 1000, data[0] & 8, true, (len & 2) ? -1 : 1);
            if (header.mbMarker)
                clock.firstFrame();
            clock.elapsedMs(header.muSsrc & 0xFFFFF);
        }
        const tsRtcpResult sr = rtcp.receive(p, packet.size(), true, 1, video, context, 1000);
        if (sr.mbSenderInfo)
            clock.senderReport(sr.muSrSsrc, sr.muSrNtp, sr.muSrRtp, clockTrack, true, (len & 4) ? 0 : 1);
        rtcp.receive(p, packet.size(), false, 3, audio, context, 1000);
        if (len < 256) {
            QByteArray sps, pps, vps;
            parseSpropParameterSets(QString::fromLatin1(packet), sps, pps, vps, data[0] & 16);
        }
    }
    rtcp.tick(video, audio, context.mbEric, false, 2000);
    return 0;
}
