/*
 * Walks compound RTCP packets, keeps the last Sender Report in the track block and builds the
 * Receiver Report that answers it. receive stores the report with its arrival time and marks an
 * answer as due; tick later turns that mark into a frame through buildReport and clears it.
 * mSrMutex guards the stored report and its time between receive and buildReport. Both subtract
 * one alNowMs from another, so receive and tick must be given the same clock.
 */
#include "rtcpsession.h"

#include "logging.h"
#include "mutexlocker.h"

#include <QHostInfo>
#include <QtEndian>
#include <cstring>

tcRtcpSession::tcRtcpSession(quint32 auSsrc, const QString &astrLocalHost) : muSsrc(auSsrc), mstrLocalHost(astrLocalHost)
{
}

QString tcRtcpSession::localHostName()
{
    // The machine's own name, without a DNS query: streams are made on the GUI thread.
    static const QString strName = QHostInfo::localHostName();
    return strName;
}

tsRtcpResult tcRtcpSession::receive(const uchar *apData, int anLength, bool abVideo, quint8 auInterleave,
                                    tsMediaTrack &asTrack, const tsRtcpContext &c, qint64 alNowMs)
{
    tsRtcpResult r;
    if (!apData || anLength <= 0)
        return r;
    // What was gathered before a malformed packet stays in the result; only the rest of the buffer
    // is given up.
    int pos = 0;
    while (pos < anLength) {
        const int remaining = anLength - pos;
        if (remaining < 4) {
            r.mbMalformed = true;
            if (abVideo)
                LOG_RTSP << "processRawData" << c.mnChannel << "Got incomplete RTCP data on channel" << auInterleave
                         << "of length" << remaining;
            else
                qWarning() << "Error:" << c.mpObject << "processRawData" << "Got incomplete RTCP data on channel"
                           << auInterleave << "of length" << remaining;
            break;
        }
        const uchar *p = apData + pos;
        // The length field counts 32-bit words without the first one: a value of 6 gives 6 * 4 + 4
        // = 28 bytes. The smallest result is 4, so the walk always advances.
        const int length = qFromBigEndian<quint16>(p + 2) * 4 + 4;
        const int type = p[1];
        if (length > remaining) {
            r.mbMalformed = true;
            if (abVideo)
                qWarning() << "Error:" << c.mpObject << "processRawData" << "Got malformed RTCP data on channel"
                           << auInterleave << "of length" << remaining << "(packet truncated)";
            else
                LOG_RTSP << "processRawData" << c.mnChannel << "Got malformed RTCP data of length" << remaining;
            break;
        }
        switch (type) {
        case 200: {
            tcMutexLocker lock(&mSrMutex);
            // Cleared first because a report shorter than 28 bytes fills only part of the block;
            // no bytes of an earlier report may survive behind it.
            memset(asTrack.mabLastSenderReport, 0, sizeof asTrack.mabLastSenderReport);
            memcpy(asTrack.mabLastSenderReport, p, size_t(qMin(length, 28)));
            asTrack.mlSenderReportMs = alNowMs;
            // Eric video is not answered report by report: there tick sends one when kKeepAliveMs
            // has passed without a command.
            if (!abVideo || !c.mbEric)
                asTrack.mbReportDue = 1;
            ++r.mnSenderReports;
            if (length >= 28) {
                r.mbSenderInfo = true;
                r.muSrSsrc = qFromBigEndian<quint32>(p + 4);
                r.muSrNtp = qFromBigEndian<quint64>(p + 8);
                r.muSrRtp = qFromBigEndian<quint32>(p + 16);
            }
            break;
        }
        case 201:
        case 202:
            break;
        case 203:
            if (abVideo && c.mbConnected) {
                r.mbBye = true;
                return r;
            }
            break;
        case 204:
            if (abVideo) {
                if (c.mbEric && c.mbExportSession && length >= 12) {
                    r.mbApp = true;
                    // The 12 bytes skipped are header, source and name. QByteArray copies the
                    // data, so the result outlives the receive buffer.
                    r.mabApp = QByteArray(reinterpret_cast<const char *>(p + 12), length - 12);
                }
                break;
            }
            Q_FALLTHROUGH();
        default:
            LOG_RTSP << "processRawData" << c.mnChannel
                     << (abVideo ? "Unknown video RTCP Report Received: " : "Unknown audio RTCP Report Received: ")
                     << type;
            break;
        }
        pos += length;
    }
    return r;
}

QByteArray tcRtcpSession::buildReport(const tsMediaTrack &t, qint64 alNowMs) const
{
    // Cut to 64 bytes, which keeps the one-byte length field and the frame size in range.
    const QByteArray cname = mstrLocalHost.toUtf8().left(64);
    const int L = cname.size();
    // The SDES chunk is source (4), item type and length (2), the name and at least one zero as
    // end mark, rounded up to a multiple of 4. A name of 5 bytes gives (5 + 10) / 4 * 4 = 12, so
    // the frame has 52 bytes and its length field says 48.
    const int P = (L + 7 + 3) / 4 * 4;
    QByteArray f(40 + P, '\0');
    uchar *d = reinterpret_cast<uchar *>(f.data());
    d[0] = 0x24;
    d[1] = t.muRtcpChannel;
    qToBigEndian<quint16>(quint16(36 + P), d + 2);
    d[4] = 0x81;
    d[5] = 201;
    qToBigEndian<quint16>(7, d + 6);
    memcpy(d + 8, &muSsrc, 4); // host memory order
    {
        tcMutexLocker lock(&mSrMutex);
        memcpy(d + 12, t.mabLastSenderReport + 4, 4);
        // Bytes 10 to 13 of the Sender Report are the middle 32 bits of its NTP time, the form the
        // sender expects back.
        memcpy(d + 28, t.mabLastSenderReport + 10, 4);
        // The delay since the report in units of 1/65536 s: 500 ms gives 32768.
        const quint32 delay =
            t.mbReportDue ? quint32(qint64(alNowMs - t.mlSenderReportMs) * 65536 / 1000) : 0;
        qToBigEndian<quint32>(delay, d + 32);
    }
    d[16] = 0;
    d[17] = d[18] = d[19] = 0xFF;
    // Extended sequence number: one wrap and a highest number of 5 give 65541.
    qToBigEndian<quint32>((quint32(t.muSeqCycles) << 16) + t.muHighestSeq, d + 20);
    // jitter (24..27) stays 0
    d[36] = 0x81;
    d[37] = 202;
    qToBigEndian<quint16>(quint16(P / 4), d + 38);
    memcpy(d + 40, &muSsrc, 4);
    d[44] = 1;
    d[45] = uchar(L);
    memcpy(d + 46, cname.constData(), size_t(L));
    return f;
}

tcRtcpSession::tsTickResult tcRtcpSession::tick(tsMediaTrack &asVideo, tsMediaTrack &asAudio, bool abEric,
                                                bool abKeepAliveAllowed, qint64 alNowMs)
{
    tsTickResult r;
    if (abEric && alNowMs - asVideo.mlLastCommandMs >= kKeepAliveMs) {
        // Leaves before the reports, so a due audio report waits for a later tick. mlLastCommandMs
        // is not moved here; until it is, every tick asks for the keep-alive again.
        if (abKeepAliveAllowed) {
            r.mbKeepAlive = true;
            return r;
        }
        // Set so that buildReport fills in the delay, then cleared so that the next test does not
        // send the same report twice.
        asVideo.mbReportDue = 1;
        r.mlFrames << buildReport(asVideo, alNowMs);
        asVideo.mbReportDue = 0;
        asVideo.mlLastCommandMs = alNowMs;
    }
    if (asVideo.mbReportDue) {
        r.mlFrames << buildReport(asVideo, alNowMs);
        asVideo.mbReportDue = 0;
        asVideo.mlLastCommandMs = alNowMs;
    }
    if (asAudio.mbReportDue) {
        r.mlFrames << buildReport(asAudio, alNowMs);
        asAudio.mbReportDue = 0;
        asVideo.mlLastCommandMs = alNowMs;
    }
    return r;
}
