#pragma once
// Per-second statistics of one stream: decoded frames, audio bytes, data arrival and the
// process-wide count of streams that are receiving.
#include "mediatypes.h"

#include <QList>
#include <QMutex>

class tcStreamStats
{
public:
    tcStreamStats();
    ~tcStreamStats();
    tcStreamStats(const tcStreamStats &) = delete;
    tcStreamStats &operator=(const tcStreamStats &) = delete;

    // Any thread (stream thread, SDK callback thread).
    void addFrame();
    void addAudioBytes(int anBytes);
    // Any bytes: they count as receiving, and keep the no-data clock only until media is expected.
    void noteData(qint64 alNowMs);
    // RTP on a media channel: always keeps the no-data clock.
    void noteMedia(qint64 alNowMs);
    // RTP on the video channel: keeps the no-data clock and the video clock. Once media is expected,
    // video silent for as long as the no-data rule allows counts as no data, whatever audio arrives.
    void noteVideo(qint64 alNowMs);
    qint64 lastDataMs() const;
    // Restarts the no-data clock (at connect) without counting data; any bytes keep it again.
    void resetDataClock(qint64 alNowMs);
    // After PLAY: the clock restarts and from now on only media keeps it.
    void expectMedia(qint64 alNowMs);

    struct tsTick
    {
        tsCameraInfo msInfo;
        bool mbDisconnected = false; // no data (media once expected), or no video once media is expected, for more than 10 s
    };
    // Once a second: rolls the averages, updates the receiving count and applies the 10-second rule.
    // While the media is held (a PAUSE sent, a playback waiting) the clock stands at now.
    tsTick tick(qint64 alNowMs, bool abSocketExists, bool abMediaHeld, int anCodec, int anWidth, int anHeight);

    bool isReceiving() const;
    // Any thread: the streams update it on their own threads.
    static int receivingStreamCount();

    static constexpr qint64 kNoDataMs = 10000;

private:
    static int rollAverage(QList<int> &alCounts);

    mutable QMutex mFrameMutex, mAudioMutex, mDataMutex;
    QList<int> mlFrames{0};
    QList<int> mlAudioBytes{0};
    bool mbDataArrived = false;
    bool mbMediaExpected = false;
    qint64 mlLastDataMs = 0;
    qint64 mlLastVideoMs = 0;
    bool mbReceiving = false;
    int mnLastFrameRate = 0;
    int mnLastAudioRate = 0;

    static QMutex smReceivingMutex;
    static int snReceiving;
};
