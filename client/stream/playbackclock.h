#pragma once
// The clock of a playback stream: where the clip starts, how long the stream waits for it, the
// play time while waiting, and the elapsed play time counted from RTP timestamps. Pure code: no
// requests, no sockets; the stream decides what to send and asks this class when and where.
#include "mediatypes.h"
#include "playtimes.h"

struct tsPlaybackClockCounters
{
    quint64 mlPackets = 0;        // video packets offered to trackRtpPosition
    quint64 mlRepeated = 0;       // dropped as a repeat of the last sequence number (eric)
    quint64 mlResyncs = 0;        // resync sequence numbers met
    quint64 mlBackwardSteps = 0;  // timestamp steps taken as going back
};

class tcPlaybackClock
{
public:
    // A new clip request at alNowMs. abEric: the recorder waits by itself. Returns whether the
    // stream must wait for the clip (its start lies more than half a second after the base).
    bool setPlayback(const PlayTimes &asTimes, bool abExportSession, bool abEric, qint64 alNowMs);

    // One play-timer tick of anElapsedMs while waiting, at speed anSpeed: the play time (when set)
    // and the wait clock move on; true once the clip is due.
    bool tickWaiting(int anElapsedMs, int anSpeed);

    // Sequence and timestamp bookkeeping of one video RTP packet; false drops it.
    bool trackRtpPosition(tsMediaTrack &asTrack, const tsRtpHeader &asHeader, qint64 alNowMs, bool abEric,
                          bool abPlayback, int anSpeed);

    // Elapsed play time from the RTP timestamps at the video clock rate.
    qint64 elapsedMs(int anClockRate) const;
    // The first frame of a clip: the elapsed count starts at it.
    void firstFrame();
    // A new connection: its RTP timestamps have nothing to do with the last one's, so the count
    // starts again at its first frame, from the clip start that its address asks for.
    void newSession();

    const tsPlaybackClockCounters &counters() const { return msCounters; }

    int mnSourceCount = 0;
    qint64 mlClipStartMs = 0;
    qint64 mlPlayTimeMs = 0;
    qint64 mlWaitClockMs = 0, mlWaitTargetMs = 0, mlReverseWaitTargetMs = 0;
    qint64 mlElapsedTicks = 0;
    bool mbFirstFrame = false;
    qint64 mlPlaybackBaseMs = 0, mlExportEndMs = 0;
    bool mbVideoResync = false; // the next packet with the resync sequence number restarts the count

private:
    tsPlaybackClockCounters msCounters;
};
