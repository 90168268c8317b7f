#include "streamstats.h"

#include <QDateTime>

QMutex tcStreamStats::smReceivingMutex;
int tcStreamStats::snReceiving = 0;

tcStreamStats::tcStreamStats()
{
    mlLastDataMs = QDateTime::currentMSecsSinceEpoch();
}

tcStreamStats::~tcStreamStats()
{
    QMutexLocker lock(&mDataMutex);
    if (mbReceiving) {
        QMutexLocker counter(&smReceivingMutex);
        --snReceiving;
    }
}

int tcStreamStats::receivingStreamCount()
{
    QMutexLocker lock(&smReceivingMutex);
    return snReceiving;
}

bool tcStreamStats::isReceiving() const
{
    QMutexLocker lock(&mDataMutex);
    return mbReceiving;
}

void tcStreamStats::addFrame()
{
    QMutexLocker lock(&mFrameMutex);
    ++mlFrames.last();
}

void tcStreamStats::addAudioBytes(int anBytes)
{
    QMutexLocker lock(&mAudioMutex);
    mlAudioBytes.last() += anBytes;
}

void tcStreamStats::noteData(qint64 alNowMs)
{
    QMutexLocker lock(&mDataMutex);
    mbDataArrived = true;
    mlLastDataMs = alNowMs;
}

void tcStreamStats::resetDataClock(qint64 alNowMs)
{
    QMutexLocker lock(&mDataMutex);
    mlLastDataMs = alNowMs;
}

qint64 tcStreamStats::lastDataMs() const
{
    QMutexLocker lock(&mDataMutex);
    return mlLastDataMs;
}

int tcStreamStats::rollAverage(QList<int> &alCounts)
{
    qint64 sum = 0;
    for (int n : alCounts)
        sum += n;
    const int average = int(sum / alCounts.size());
    alCounts.append(0);
    while (alCounts.size() > 5)
        alCounts.removeFirst();
    return average;
}

tcStreamStats::tsTick tcStreamStats::tick(qint64 alNowMs, bool abSocketExists, bool abPauseSent, int anCodec,
                                          int anWidth, int anHeight)
{
    tsTick t;
    {
        QMutexLocker lock(&mFrameMutex);
        mnLastFrameRate = rollAverage(mlFrames);
    }
    {
        QMutexLocker lock(&mAudioMutex);
        mnLastAudioRate = rollAverage(mlAudioBytes);
    }
    {
        QMutexLocker lock(&mDataMutex);
        if (mbDataArrived != mbReceiving) {
            QMutexLocker counter(&smReceivingMutex);
            snReceiving += mbDataArrived ? 1 : -1;
        }
        mbReceiving = mbDataArrived;
        mbDataArrived = false;
        t.mbDisconnected = abSocketExists && alNowMs > mlLastDataMs + kNoDataMs && !abPauseSent;
    }
    t.msInfo.codec = anCodec;
    t.msInfo.width = anWidth;
    t.msInfo.height = anHeight;
    t.msInfo.frameRate = mnLastFrameRate;
    t.msInfo.audioBytesPerSecond = mnLastAudioRate;
    return t;
}
