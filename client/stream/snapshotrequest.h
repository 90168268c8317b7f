#pragma once
// A snapshot request and its answer; copying it copies the image in full.
#include "videonode.h"

#include <QDateTime>
#include <QImage>
#include <QMetaType>

struct tsSnapshotRequest
{
    tpVideoNode mpSource;      // channel whose picture is wanted
    QDateTime mdtRequested;    // when the operator asked
    QDateTime mdtFrameTime;    // frame time asked for; key of the pending request
    int mnSpanSecs = 0;        // length of the span after mdtFrameTime to take a frame from
    QImage mImage;             // the decoded picture, or null
    bool mbAnswered = false;

    tsSnapshotRequest() = default;
    tsSnapshotRequest(const tsSnapshotRequest &o)
        : mpSource(o.mpSource), mdtRequested(o.mdtRequested), mdtFrameTime(o.mdtFrameTime), mnSpanSecs(o.mnSpanSecs), mImage(o.mImage.copy()),
          mbAnswered(o.mbAnswered)
    {
    }
    tsSnapshotRequest &operator=(const tsSnapshotRequest &o)
    {
        mpSource = o.mpSource;
        mdtRequested = o.mdtRequested;
        mdtFrameTime = o.mdtFrameTime;
        mnSpanSecs = o.mnSpanSecs;
        mImage = o.mImage.copy();
        mbAnswered = o.mbAnswered;
        return *this;
    }
};
Q_DECLARE_METATYPE(tsSnapshotRequest)
