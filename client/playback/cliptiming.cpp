/*
 * Turns one stream's wrapping 90 kHz stamps into rising clip times: observe() gathers gaps, fix()
 * settles the interval from them, and next() needs that interval to even out irregular steps.
 */
#include "cliptiming.h"

#include <algorithm>

qint64 tcClipTiming::chooseInterval(qint64 alDeclared, QVector<qint64> alGaps)
{
    alGaps.erase(std::remove_if(alGaps.begin(), alGaps.end(), [](qint64 l) { return l <= 0 || l > 2 * kClock; }),
                 alGaps.end());
    qint64 median = 0;
    if (!alGaps.isEmpty()) {
        std::sort(alGaps.begin(), alGaps.end());
        median = alGaps.at((alGaps.size() - 1) / 2); // the lower one of two: a lost frame doubles a gap
    }
    // A declared 3600 stands for medians from 2700 to 4500; at 4501 the difference times four is
    // 3604, so the median wins.
    if (alDeclared > 0 && (median == 0 || qAbs(median - alDeclared) * 4 <= alDeclared))
        return alDeclared;
    return median > 0 ? median : kDefaultInterval;
}

void tcClipTiming::observe(quint32 auiStamp)
{
    if (mbObserved)
        mlGaps.append(qint32(auiStamp - muiObserveLast));
    mbObserved = true;
    muiObserveLast = auiStamp;
}

void tcClipTiming::fix(qint64 alDeclared)
{
    mlInterval = chooseInterval(alDeclared, mlGaps);
}

qint64 tcClipTiming::next(quint32 auiStamp)
{
    ++mCounters.mnFrames;
    if (!mbStarted) {
        mbStarted = true;
        muiLast = auiStamp;
        return mlTime = 0;
    }
    // Read as signed, a step from 0xFFFFFF00 to 0x00000100 is 512 ahead, not a huge step back.
    qint64 delta = qint32(auiStamp - muiLast); // the 32-bit clock wraps
    muiLast = auiStamp;
    if (delta <= 0) {
        ++mCounters.mnStepsBack;
        delta = mlInterval;
    } else if (delta > kJumpIntervals * mlInterval) {
        ++mCounters.mnJumps;
        mCounters.mlSkipped += delta - mlInterval;
        delta = mlInterval;
    }
    return mlTime += delta;
}
