/*
 * Gathers counts and arrival times from the threads that handle a stream, and turns them into
 * rates and a disconnect decision in tick(). Frames, audio bytes and arrival state have a mutex
 * each, so the writers of one do not hold up those of another. The receiving count is shared by
 * the whole process and changes only when a stream starts or stops receiving, or is destroyed
 * while receiving.
 */
#include "streamstats.h"

#include "mutexlocker.h"

#include <QDateTime>

QMutex tcStreamStats::smReceivingMutex;
int tcStreamStats::snReceiving = 0;

tcStreamStats::tcStreamStats()
{
    // The clocks start at now; from 0 the first tick with a socket would already report a
    // disconnect.
    mlLastDataMs = mlLastVideoMs = QDateTime::currentMSecsSinceEpoch();
}

tcStreamStats::~tcStreamStats()
{
    // Takes this stream out of the shared count. Where both mutexes are needed, the data mutex is
    // locked first, here as in tick().
    tcMutexLocker lock(&mDataMutex);
    if (mbReceiving) {
        tcMutexLocker counter(&smReceivingMutex);
        --snReceiving;
    }
}

int tcStreamStats::receivingStreamCount()
{
    tcMutexLocker lock(&smReceivingMutex);
    return snReceiving;
}

bool tcStreamStats::isReceiving() const
{
    tcMutexLocker lock(&mDataMutex);
    return mbReceiving;
}

void tcStreamStats::addFrame()
{
    tcMutexLocker lock(&mFrameMutex);
    // The last entry is the running second; the list is never empty, as it starts with one and
    // rollAverage appends another.
    ++mlFrames.last();
}

void tcStreamStats::addAudioBytes(int anBytes)
{
    tcMutexLocker lock(&mAudioMutex);
    mlAudioBytes.last() += anBytes;
}

void tcStreamStats::noteData(qint64 alNowMs)
{
    tcMutexLocker lock(&mDataMutex);
    mbDataArrived = true;
    if (!mbMediaExpected)
        mlLastDataMs = alNowMs;
}

void tcStreamStats::noteMedia(qint64 alNowMs)
{
    tcMutexLocker lock(&mDataMutex);
    mbDataArrived = true;
    mlLastDataMs = alNowMs;
}

void tcStreamStats::noteVideo(qint64 alNowMs)
{
    tcMutexLocker lock(&mDataMutex);
    mbDataArrived = true;
    mlLastDataMs = mlLastVideoMs = alNowMs;
}

void tcStreamStats::resetDataClock(qint64 alNowMs)
{
    tcMutexLocker lock(&mDataMutex);
    mbMediaExpected = false;
    mlLastDataMs = alNowMs;
}

void tcStreamStats::expectMedia(qint64 alNowMs)
{
    tcMutexLocker lock(&mDataMutex);
    mbMediaExpected = true;
    mlLastDataMs = mlLastVideoMs = alNowMs;
}

qint64 tcStreamStats::lastDataMs() const
{
    tcMutexLocker lock(&mDataMutex);
    return mlLastDataMs;
}

int tcStreamStats::rollAverage(QList<int> &alCounts)
{
    // With 25, 25, 24, 26, 25 the sum 125 gives 25; then a 0 is appended for the next second and
    // the oldest entry goes. While fewer than five entries exist, the sum is divided by their
    // number.
    qint64 sum = 0;
    for (int n : alCounts)
        sum += n;
    const int average = int(sum / alCounts.size());
    alCounts.append(0);
    while (alCounts.size() > 5)
        alCounts.removeFirst();
    return average;
}

tcStreamStats::tsTick tcStreamStats::tick(qint64 alNowMs, bool abSocketExists, bool abMediaHeld, int anCodec,
                                          int anWidth, int anHeight)
{
    tsTick t;
    {
        tcMutexLocker lock(&mFrameMutex);
        mnLastFrameRate = rollAverage(mlFrames);
    }
    {
        tcMutexLocker lock(&mAudioMutex);
        mnLastAudioRate = rollAverage(mlAudioBytes);
    }
    {
        tcMutexLocker lock(&mDataMutex);
        // Only a change moves the shared count, so each stream counts at most once.
        if (mbDataArrived != mbReceiving) {
            tcMutexLocker counter(&smReceivingMutex);
            snReceiving += mbDataArrived ? 1 : -1;
        }
        mbReceiving = mbDataArrived;
        mbDataArrived = false;
        if (abMediaHeld)
            mlLastDataMs = mlLastVideoMs = alNowMs;
        // Video last seen at 5000 is silent from 15001 on, not yet at 15000, even if audio keeps
        // the data clock fresh.
        const bool bVideoSilent = mbMediaExpected && alNowMs > mlLastVideoMs + kNoDataMs;
        t.mbDisconnected = abSocketExists && (alNowMs > mlLastDataMs + kNoDataMs || bVideoSilent);
    }
    t.msInfo.codec = anCodec;
    t.msInfo.width = anWidth;
    t.msInfo.height = anHeight;
    t.msInfo.frameRate = mnLastFrameRate;
    t.msInfo.audioBytesPerSecond = mnLastAudioRate;
    return t;
}
