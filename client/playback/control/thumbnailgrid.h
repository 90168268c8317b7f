#pragma once
// Times of the thumbnail grid: the three drill levels, the slot starts of a grid,
// the cache key of a slot and the moment to ask a picture for. Pure: no widgets,
// no connections; the dialog supplies coverage and recording segments.
#include "recordingsearch.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace tnThumbGrid {

constexpr int kThumbCount = 24;
constexpr int kCellSecs = 15;       // one coverage byte per 15 s
constexpr int kSegmentSnapSecs = 14; // a segment start this close after a covered cell is taken

// Level -> slot length in ms, level -> grid start offset in s.
const QHash<int, int> &levelSteps();
const QHash<int, int> &levelOffsets();
// Slot length of a level in whole seconds (0 for an unknown level).
int slotSeconds(int anLevel);

// The 24 slot starts of a grid of that level from adtStart.
QList<QDateTime> thumbnailTimes(const QDateTime &adtStart, int anLevel);

// "fullId:slot start (ISO 8601):seconds"
QString thumbnailKey(const QDateTime &adtSlotStart, const QString &astrFullId, int anSeconds);

// Seconds after adtSlot (0, 15, 30, ... below anSeconds) of the first covered cell; -1 when none.
int firstCoveredOffset(const QByteArray &abaCoverage, const QDateTime &adtSlot, int anSeconds);

// The first segment start from adtCell to adtCell + 14 s, walking the list in order and
// stopping at a segment starting later than that; invalid when there is none.
QDateTime segmentStartNear(const QList<RecordingSegmentRecord> &alSegments, const QDateTime &adtCell);

// The moment to ask a picture of the slot for; invalid when nothing is to be asked.
// afSegments is asked only when a later cell of the slot is the first covered one.
template <typename Segments>
QDateTime firstRecordedTime(const QByteArray &abaCoverage, const QDateTime &adtSlot, int anSeconds,
                            Segments afSegments)
{
    if (anSeconds < 1)
        return adtSlot;
    const int d = firstCoveredOffset(abaCoverage, adtSlot, anSeconds);
    if (d == 0)
        return adtSlot;
    if (d > 0) {
        const QDateTime cell = adtSlot.addSecs(d);
        const QDateTime near = segmentStartNear(afSegments(cell), cell);
        return near.isValid() ? near : cell;
    }
    return anSeconds > 3599 ? QDateTime() : adtSlot;
}

} // namespace tnThumbGrid
