#pragma once
// Frame times of one clip from the stream's 90 kHz RTP time stamps: the frame interval (the declared
// rate, checked against the median of the first gaps) and jumps and steps back made regular. No muxing here.
#include <QVector>
#include <QtGlobal>

class tcClipTiming
{
public:
    static constexpr qint64 kClock = 90000;
    static constexpr qint64 kDefaultInterval = 3600; // 25 frames per second
    static constexpr int kProbeGaps = 6;             // gaps looked at before the interval is fixed
    static constexpr int kJumpIntervals = 5;         // a step beyond this many intervals is a jump

    struct tsCounters
    {
        qint64 mnFrames = 0;
        qint64 mnJumps = 0;     // steps ahead beyond kJumpIntervals, each made one interval
        qint64 mnStepsBack = 0; // zero or backward steps, each made one interval
        qint64 mlSkipped = 0;   // 90 kHz time left out by the jumps
    };

    // The interval: alDeclared (0 when none) unless the median of the gaps is more than a quarter
    // off it; without a declared one the median; without either the default.
    static qint64 chooseInterval(qint64 alDeclared, QVector<qint64> alGaps);

    // Before the interval is fixed: notes the gap to the previous stamp.
    void observe(quint32 auiStamp);
    bool hasEnoughGaps() const { return mlGaps.size() >= kProbeGaps; }
    // Fixes the interval; observed stamps are then replayed through next().
    void fix(qint64 alDeclared);
    bool isFixed() const { return mlInterval > 0; }
    qint64 interval() const { return mlInterval; }

    // Time of the next frame, 90 kHz after the first frame (which is 0).
    qint64 next(quint32 auiStamp);
    const tsCounters &counters() const { return mCounters; }

private:
    QVector<qint64> mlGaps;
    bool mbObserved = false;
    quint32 muiObserveLast = 0;

    qint64 mlInterval = 0;
    bool mbStarted = false;
    quint32 muiLast = 0;
    qint64 mlTime = 0;
    tsCounters mCounters;
};
