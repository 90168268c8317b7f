#pragma once
// One request for a recorded picture of a channel, and the producer's answer in
// the same record; copying it copies the picture in full.
#include "videonode.h"

#include <QDateTime>
#include <QImage>
#include <QMetaType>

struct tsSnapshotRequest
{
    tpVideoNode mpNode;       // channel whose picture is wanted
    QDateTime mdtSlotStart;   // start of the requester's slot: names the answer, returned unchanged
    QDateTime mdtSnapshot;    // moment whose picture is wanted, returned unchanged
    int mnInterval = 0;       // seconds after mdtSnapshot a producer may look for a picture
    QImage mimgPicture;       // the answer's picture; null in a request or when none was obtained
    bool mbDone = false;      // set by the producer when it answers

    tsSnapshotRequest() = default;
    tsSnapshotRequest(const tsSnapshotRequest &o)
        : mpNode(o.mpNode), mdtSlotStart(o.mdtSlotStart), mdtSnapshot(o.mdtSnapshot), mnInterval(o.mnInterval),
          mimgPicture(o.mimgPicture.copy()), mbDone(o.mbDone)
    {
    }
    tsSnapshotRequest &operator=(const tsSnapshotRequest &o)
    {
        mpNode = o.mpNode;
        mdtSlotStart = o.mdtSlotStart;
        mdtSnapshot = o.mdtSnapshot;
        mnInterval = o.mnInterval;
        mimgPicture = o.mimgPicture.copy();
        mbDone = o.mbDone;
        return *this;
    }
};
Q_DECLARE_METATYPE(tsSnapshotRequest)
