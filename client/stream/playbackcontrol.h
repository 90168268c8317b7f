#pragma once
// Playback control of one stream: play, pause, resume, speed changes, the clip requests and the
// play-clock tick. It sets the stream's request state and asks for requests with the stream's
// sig_sendCommand; it writes nothing to the socket. The clock arithmetic is tcPlaybackClock's.
#include "playtimes.h"

class tcRTSPStream;

class tcPlaybackControl
{
public:
    explicit tcPlaybackControl(tcRTSPStream &aStream) : mS(aStream) {}

    void play();
    void pause();
    void resume();
    // True when the clip should play now, false while the stream waits for it.
    bool setPlayback(const PlayTimes &aTimes);
    void startClip();
    // One tick of the playback controller's clock.
    void playTimer(int iElapsed);
    void setPlaybackSpeed(int anSpeed);
    // A pause or speed change asked for while a request was outstanding, once the session idles.
    void applyPendingPlayback();
    // The session was lost (dropped by the recorder, or no answer): a waiting or paused stream sets
    // it up again when its clip starts or it is resumed, any other at once, at the stream's moment.
    void setUpAgain();

    // A clip with less than this left from where the stream would start it is not asked: the wall
    // goes on to the next one.
    static constexpr qint64 kMinClipLeftMs = 1000;

private:
    // Less than kMinClipLeftMs of the clip left from the clip start, the way it plays.
    bool clipSpent() const;
    // The clip ends without a request, as if the recorder had ended it.
    void endSpentClip();
    // A paused wall's clip: its session is set up and held, no PLAY.
    void hold();
    // The address and clip start become the stream's moment (it goes on from there on a new session).
    void rebaseToMoment();

    tcRTSPStream &mS;
};
