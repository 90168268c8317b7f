/*
 * Computes the slot times and cache keys of a thumbnail grid and finds where recording begins
 * within a slot. firstRecordedTime in the header combines the two lookups: firstCoveredOffset
 * finds the cell, segmentStartNear refines it to a segment's start. A level missing from the
 * tables reads as 0.
 */
#include "thumbnailgrid.h"

namespace tnThumbGrid {

const QHash<int, int> &levelSteps()
{
    static const QHash<int, int> steps{{0, 3600000}, {1, 150000}, {2, 60000}};
    return steps;
}

const QHash<int, int> &levelOffsets()
{
    // Level 2 starts 30 * 24 = 720 s early, so its 24 one-minute slots reach from 12 minutes
    // before the given start to 12 minutes after.
    static const QHash<int, int> offsets{{0, 0}, {1, 0}, {2, -30 * kThumbCount}};
    return offsets;
}

int slotSeconds(int anLevel) { return levelSteps().value(anLevel) / 1000; }

QList<QDateTime> thumbnailTimes(const QDateTime &adtStart, int anLevel)
{
    QList<QDateTime> times;
    QDateTime t = adtStart.addSecs(levelOffsets().value(anLevel));
    const int step = levelSteps().value(anLevel);
    for (int i = 0; i < kThumbCount; ++i) {
        times.append(t);
        t = t.addMSecs(step);
    }
    return times;
}

QString thumbnailKey(const QDateTime &adtSlotStart, const QString &astrFullId, int anSeconds)
{
    return QStringLiteral("%1:%2:%3").arg(astrFullId, adtSlotStart.toString(Qt::ISODate)).arg(anSeconds);
}

int firstCoveredOffset(const QByteArray &abaCoverage, const QDateTime &adtSlot, int anSeconds)
{
    const int ms = adtSlot.time().isValid() ? adtSlot.time().msecsSinceStartOfDay() : 0;
    // A slot at 01:00:00 gives 3600000 / 15000 = cell 240; d = 30 then looks at cell 242.
    const int first = ms / (kCellSecs * 1000);
    for (int d = 0; d < anSeconds; d += kCellSecs) {
        const int cell = first + d / kCellSecs;
        if (cell >= 0 && cell < abaCoverage.size() && abaCoverage.at(cell) != 0)
            return d;
    }
    return -1;
}

QDateTime segmentStartNear(const QList<RecordingSegmentRecord> &alSegments, const QDateTime &adtCell)
{
    const qint64 from = adtCell.toSecsSinceEpoch();
    for (const RecordingSegmentRecord &seg : alSegments) {
        if (!seg.start.isValid())
            continue;
        const qint64 s = seg.start.toSecsSinceEpoch();
        if (s > from + kSegmentSnapSecs)
            break;
        if (s >= from)
            return seg.start.toLocalTime();
    }
    return QDateTime();
}

} // namespace tnThumbGrid
