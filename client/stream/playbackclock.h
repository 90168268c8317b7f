#pragma once
// The clock of a playback stream: where the clip starts, how long the stream waits for it, the
// play time while waiting, and the elapsed play time counted from RTP timestamps, set right by the
// recorder's Sender Reports where they follow the picture. Pure code: no requests, no sockets; the
// stream decides what to send and asks this class when and where.
#include "mediatypes.h"
#include "playtimes.h"

struct tsPlaybackClockCounters
{
    quint64 mlPackets = 0;        // video packets offered to trackRtpPosition
    quint64 mlRepeated = 0;       // dropped as a repeat of the last sequence number (eric)
    quint64 mlResyncs = 0;        // resync sequence numbers met
    quint64 mlBackwardSteps = 0;  // timestamp steps taken as going back
    quint64 mlReportCorrections = 0; // steps read the wrong way round the 32-bit counter, set right by an SR
};

class tcPlaybackClock
{
public:
    // A new clip request at alNowMs. abEric: the recorder waits by itself. Returns whether the
    // stream must wait for the clip (its start lies more than half a second after the base, or
    // played backwards its end more than half a second before it).
    bool setPlayback(const PlayTimes &asTimes, bool abExportSession, bool abEric, qint64 alNowMs);

    // One play-timer tick of anElapsedMs while waiting, at speed anSpeed: the play time (when set)
    // and the wait clock move on in the direction of play; true once the clip is due (never for a
    // clip that lies against it).
    bool tickWaiting(int anElapsedMs, int anSpeed);

    // Sequence and timestamp bookkeeping of one video RTP packet; false drops it.
    bool trackRtpPosition(tsMediaTrack &asTrack, const tsRtpHeader &asHeader, qint64 alNowMs, bool abEric,
                          bool abPlayback, int anSpeed);

    // A Sender Report of the video source: the wall-clock time (64-bit NTP) of one of its RTP times.
    // While playing forward it is held against the picture nearest to it; a report whose time is
    // not the picture's, not even a whole turn of the 32-bit counter away, makes the session's
    // reports ignored. A turn away sets the elapsed count right: the serial reading of a step of
    // more than half the counter took it the wrong way.
    void senderReport(quint32 auSsrc, quint64 auNtp, quint32 auRtp, const tsMediaTrack &asTrack, bool abPlayback,
                      int anSpeed);
    // The session's Sender Reports were found not to follow the picture.
    bool senderReportsIgnored() const { return mbReportsIgnored; }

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
    qint64 mlWaitFromMs = 0; // where the wait clock began
    qint64 mlElapsedTicks = 0;
    bool mbFirstFrame = false;
    qint64 mlPlaybackBaseMs = 0, mlExportEndMs = 0;
    bool mbVideoResync = false; // the next packet with the resync sequence number restarts the count

    // Farthest a report's RTP time may lie from the picture it is held against, and how far its
    // wall-clock time may miss the picture's.
    static constexpr qint64 kReportReachMs = 60000;
    static constexpr qint64 kReportSlackMs = 1000;

private:
    // Holds the waiting report against a picture of the stream (its RTP time and source).
    void checkReport(quint32 auPictureRtp, quint32 auPictureSsrc, int anClockRate);
    void dropReportAnchor() { mbAnchor = false; }

    tsPlaybackClockCounters msCounters;

    // The last Sender Report, until a picture near its RTP time is seen.
    bool mbReportWaiting = false;
    quint32 muReportSsrc = 0, muReportRtp = 0;
    quint64 muReportNtp = 0;
    // The wall-clock time of a picture (NTP, and ms to add to it) and the elapsed count there.
    bool mbAnchor = false;
    quint32 muAnchorSsrc = 0;
    quint64 muAnchorNtp = 0;
    qint64 mlAnchorOffsetMs = 0;
    qint64 mlAnchorTicks = 0;
    bool mbReportsIgnored = false;
    quint32 muPictureSsrc = 0; // source of the last video packet
    bool mbPictureSeen = false;
};
