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

private:
    tcRTSPStream &mS;
};
