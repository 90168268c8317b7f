#include "playbackclock.h"

bool tcPlaybackClock::setPlayback(const PlayTimes &t, bool abExportSession, bool abEric, qint64 alNowMs)
{
    // Base 0 keeps the stream's own clock.
    const qint64 lBase = t.base != 0 ? t.base : mlPlayTimeMs;
    mnSourceCount = t.numChannels;
    mlElapsedTicks = 0;
    mbFirstFrame = false;
    mlPlaybackBaseMs = lBase;
    mlExportEndMs = t.endTime;

    mlWaitClockMs = alNowMs;
    mlWaitTargetMs = alNowMs + (t.start - lBase);
    // A reverse wait ends once the clock runs back past the clip's end.
    mlReverseWaitTargetMs = alNowMs + (t.stop - lBase);

    bool bWait = false;
    if (abExportSession) {
        mlClipStartMs = lBase;
    } else if (t.start - lBase <= 500) {
        mlClipStartMs = t.start > lBase ? t.start : lBase;
    } else {
        mlClipStartMs = t.start;
        bWait = !abEric;
    }
    return bWait;
}

bool tcPlaybackClock::tickWaiting(int anElapsedMs, int anSpeed)
{
    if (mlPlayTimeMs != 0)
        mlPlayTimeMs += anElapsedMs;
    bool bKeepWaiting = true;
    if (anSpeed > 0) {
        mlWaitClockMs += anElapsedMs;
        bKeepWaiting = mlWaitClockMs < mlWaitTargetMs && mnSourceCount != 1;
    } else if (anSpeed < 0) {
        mlWaitClockMs -= anElapsedMs;
        bKeepWaiting = mlWaitClockMs >= mlReverseWaitTargetMs && mnSourceCount != 1;
    }
    return !bKeepWaiting;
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
    }
}

void tcPlaybackClock::newSession()
{
    mbFirstFrame = false;
    mlElapsedTicks = 0;
    mbVideoResync = false;
}

bool tcPlaybackClock::trackRtpPosition(tsMediaTrack &t, const tsRtpHeader &h, qint64 alNowMs, bool abEric,
                                       bool abPlayback, int anSpeed)
{
    ++msCounters.mlPackets;
    if (!mbFirstFrame)
        t.muLastRtpTimestamp = h.muTimestamp; // no distance before the clip's first frame
    if (mbVideoResync && h.muSeq == t.muResyncSeq) {
        ++msCounters.mlResyncs;
        t.muLastRtpTimestamp = h.muTimestamp;
        t.muSeqCycles = t.muResyncCycles;
        mbVideoResync = false;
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
            // an ordinary small one; a larger forward difference is a step back.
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
    noteRtpSequence(t, t.muHighestSeq, h.muSeq);
    return true;
}
