#pragma once
// The recorders' nesting rule for a day's segments, shared by the XML and library searches.
#include "recordingsearch.h"

#include <QList>

namespace tnTank {

// Appends a segment: nested in the previous top-level one when it ends inside it,
// else as a new top-level segment (then aPrevious names it).
inline void appendSegment(QList<RecordingSegmentRecord> &alResult, int &anPrevious, const RecordingSegmentRecord &aSeg)
{
    if (anPrevious >= 0 && anPrevious < alResult.size()) {
        RecordingSegmentRecord &prev = alResult[anPrevious];
        if (qint64(prev.len) - aSeg.len >= (prev.start.msecsTo(aSeg.start) + 500) / 1000) {
            prev.subSegments.append(aSeg);
            return;
        }
    }
    alResult.append(aSeg);
    anPrevious = alResult.size() - 1;
}

} // namespace tnTank
