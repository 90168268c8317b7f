#include "playbackclock.h"

#include "logging.h"

#include <cmath>

namespace {
// Milliseconds from NTP time b to NTP time a (32.32 fixed point), across the era's wrap.
qint64 ntpDiffMs(quint64 a, quint64 b)
{
    const qint64 d = static_cast<qint64>(a - b);
    return (d >> 32) * 1000 + static_cast<qint64>(((static_cast<quint64>(d) & 0xFFFFFFFFu) * 1000) >> 32);
}

constexpr qint64 kCounterTurn = Q_INT64_C(1) << 32;
// More turns between two reports than any recording spans (about 550 days at 90 kHz): nonsense.
constexpr double kMaxTurns = 1000;
} // namespace

bool tcPlaybackClock::setPlayback(const PlayTimes &t, bool abExportSession, bool abEric, qint64 alNowMs)
{
    // Base 0 keeps the stream's own clock.
    const qint64 lBase = t.base != 0 ? t.base : mlPlayTimeMs;
    mnSourceCount = t.numChannels;
    mlElapsedTicks = 0;
    mbFirstFrame = false;
    dropReportAnchor();
    mbReportWaiting = false;
    mlPlaybackBaseMs = lBase;
    mlExportEndMs = t.endTime;

    mlWaitClockMs = alNowMs;
    mlWaitFromMs = alNowMs;
    mlWaitTargetMs = alNowMs + (t.start - lBase);
    // A reverse wait ends once the clock runs back past the clip's end.
    mlReverseWaitTargetMs = alNowMs + (t.stop - lBase);

    bool bWait = false;
    if (abExportSession) {
        mlClipStartMs = lBase;
    } else if (t.speed < 0 && lBase - t.stop > 500) {
        // Backwards an earlier clip waits for the clock to run back to its end, and plays from there.
        mlClipStartMs = t.stop;
        bWait = !abEric;
    } else if (t.start - lBase <= 500) {
        mlClipStartMs = t.start > lBase ? t.start : lBase;
    } else {
        mlClipStartMs = t.start;
        bWait = !abEric;
    }
    // A waiting stream shows the wall's moment going on from its base, one that never played too.
    if (bWait)
        mlPlayTimeMs = lBase;
    return bWait;
}

bool tcPlaybackClock::tickWaiting(int anElapsedMs, int anSpeed)
{
    // The play time and the wait clock go the way the wall plays; a clip on the other side of
    // where the wait began (the direction turned) is never due: the stream is handed another.
    const qint64 lStep = anSpeed < 0 ? -qint64(anElapsedMs) : anSpeed > 0 ? qint64(anElapsedMs) : 0;
    if (mlPlayTimeMs != 0)
        mlPlayTimeMs += lStep;
    mlWaitClockMs += lStep;
    const bool bOnly = mnSourceCount == 1;
    if (anSpeed > 0)
        return mlWaitTargetMs > mlWaitFromMs && (bOnly || mlWaitClockMs >= mlWaitTargetMs);
    if (anSpeed < 0)
        return mlReverseWaitTargetMs <= mlWaitFromMs && (bOnly || mlWaitClockMs < mlReverseWaitTargetMs);
    return false;
}

qint64 tcPlaybackClock::elapsedMs(int anClockRate) const
{
    const qint64 lTicksPerMs = anClockRate / 1000;
    if (lTicksPerMs <= 0)
        return 0;
    return mlElapsedTicks / lTicksPerMs;
}

void tcPlaybackClock::firstFrame()
{
    if (!mbFirstFrame) {
        mbFirstFrame = true;
        mlElapsedTicks = 0;
        dropReportAnchor();
    }
}

void tcPlaybackClock::newSession()
{
    mbFirstFrame = false;
    mlElapsedTicks = 0;
    mbVideoResync = false;
    dropReportAnchor();
    mbReportWaiting = false;
    mbReportsIgnored = false;
    mbPictureSeen = false;
}

void tcPlaybackClock::senderReport(quint32 auSsrc, quint64 auNtp, quint32 auRtp, const tsMediaTrack &t,
                                   bool abPlayback, int anSpeed)
{
    // NTP time 0: a sender without a wall clock.
    if (!abPlayback || mbReportsIgnored || auNtp == 0 || anSpeed < 0)
        return;
    mbReportWaiting = true;
    muReportSsrc = auSsrc;
    muReportNtp = auNtp;
    muReportRtp = auRtp;
    if (mbFirstFrame && anSpeed > 0 && mbPictureSeen)
        checkReport(t.muLastRtpTimestamp, muPictureSsrc, t.mnClockRate);
}

void tcPlaybackClock::checkReport(quint32 auPictureRtp, quint32 auPictureSsrc, int anClockRate)
{
    if (!mbReportWaiting || auPictureSsrc != muReportSsrc || anClockRate <= 0)
        return;
    // A picture far from the report's RTP time may lie across a step from it: wait for a nearer one.
    const qint32 nFromReport = static_cast<qint32>(auPictureRtp - muReportRtp);
    if (qAbs(qint64(nFromReport)) * 1000 > kReportReachMs * anClockRate)
        return;
    mbReportWaiting = false;
    const qint64 lOffsetMs = qint64(nFromReport) * 1000 / anClockRate;
    if (mbAnchor && muAnchorSsrc == auPictureSsrc) {
        // The picture's wall-clock time against the anchor's, and the elapsed count between them.
        // In ticks, as a double: a wall clock of any size stays in range, whole turns exact.
        const qint64 lWallMs = ntpDiffMs(muReportNtp, muAnchorNtp) + lOffsetMs - mlAnchorOffsetMs;
        const double dMiss = double(lWallMs) * anClockRate / 1000.0 - double(mlElapsedTicks - mlAnchorTicks);
        const double dTurns = std::nearbyint(dMiss / double(kCounterTurn));
        const double dRestMs = (dMiss - dTurns * double(kCounterTurn)) * 1000.0 / anClockRate;
        if (qAbs(dTurns) > kMaxTurns || qAbs(dRestMs) > kReportSlackMs) {
            // Live wall time, or none that the picture keeps: the serial reading stands.
            mbReportsIgnored = true;
            dropReportAnchor();
            LOG_RTSP << "playback clock: Sender Reports miss the picture by" << qint64(dMiss * 1000.0 / anClockRate)
                     << "ms; ignored for this session";
            return;
        }
        const qint64 lTurns = qint64(dTurns);
        if (lTurns != 0) {
            mlElapsedTicks += lTurns * kCounterTurn;
            ++msCounters.mlReportCorrections;
            LOG_RTSP << "playback clock: a step set right by" << lTurns * kCounterTurn << "ticks by a Sender Report";
        }
    }
    mbAnchor = true;
    muAnchorSsrc = auPictureSsrc;
    muAnchorNtp = muReportNtp;
    mlAnchorOffsetMs = lOffsetMs;
    mlAnchorTicks = mlElapsedTicks;
}

bool tcPlaybackClock::trackRtpPosition(tsMediaTrack &t, const tsRtpHeader &h, qint64 alNowMs, bool abEric,
                                       bool abPlayback, int anSpeed)
{
    ++msCounters.mlPackets;
    if (mbPictureSeen && h.muSsrc != muPictureSsrc)
        dropReportAnchor(); // another source: its times are not the anchor's
    muPictureSsrc = h.muSsrc;
    mbPictureSeen = true;
    if (!mbFirstFrame)
        t.muLastRtpTimestamp = h.muTimestamp; // no distance before the clip's first frame
    if (mbVideoResync && h.muSeq == t.muResyncSeq) {
        ++msCounters.mlResyncs;
        t.muLastRtpTimestamp = h.muTimestamp;
        t.muSeqCycles = t.muResyncCycles;
        mbVideoResync = false;
        // The count skips the timestamps' jump here; a report from before it may lie across it.
        dropReportAnchor();
        mbReportWaiting = false;
        noteRtpSequence(t, static_cast<quint16>(h.muSeq - 1), h.muSeq);
        return true;
    }
    if (abEric && h.muSeq == t.muHighestSeq) {
        ++msCounters.mlRepeated;
        return false;
    }
    if (h.muTimestamp != t.muLastRtpTimestamp) {
        if (abPlayback) {
            // Serial-number arithmetic on the 32-bit timestamp: a forward difference up to half the
            // counter is a step forward, however long (a gap in the recording), and a wrap across 0
            // an ordinary small one; a larger forward difference is a step back. A Sender Report
            // that follows the picture sets a longer step right (checkReport).
            const quint32 uForward = h.muTimestamp - t.muLastRtpTimestamp;
            if (uForward <= 0x80000000u) {
                if (anSpeed >= 0)
                    mlElapsedTicks += uForward;
                else
                    mlElapsedTicks -= uForward;
            } else {
                ++msCounters.mlBackwardSteps;
                mlElapsedTicks -= static_cast<quint32>(t.muLastRtpTimestamp - h.muTimestamp);
            }
        }
        t.muLastRtpTimestamp = h.muTimestamp;
        t.mlTimestampChangeMs = alNowMs;
    }
    if (abPlayback && anSpeed < 0) {
        // Reports are held against forward play only.
        dropReportAnchor();
        mbReportWaiting = false;
    } else if (abPlayback && anSpeed > 0 && mbFirstFrame) {
        checkReport(h.muTimestamp, h.muSsrc, t.mnClockRate);
    }
    noteRtpSequence(t, t.muHighestSeq, h.muSeq);
    return true;
}
