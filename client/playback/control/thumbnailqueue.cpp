/*
 * Sends snapshot requests one at a time, in list order. pump marks a request outstanding and
 * starts the timer; a matching answer, a refused send or the timeout frees the place for the next.
 * Refused and timed-out requests are reported through mfFail.
 */
#include "thumbnailqueue.h"

tcThumbnailQueue::tcThumbnailQueue(tfSend afSend, tfFail afFail, QObject *apParent)
    : QObject(apParent), mfSend(std::move(afSend)), mfFail(std::move(afFail))
{
    mTimer.setSingleShot(true);
    mTimer.setInterval(kDefaultTimeoutMs);
    connect(&mTimer, &QTimer::timeout, this, &tcThumbnailQueue::slot_timeout);
}

void tcThumbnailQueue::pump()
{
    // A producer may answer inside the send: the loop below then goes on.
    if (mbPumping)
        return;
    mbPumping = true;
    while (!mbOutstanding && !mlPending.isEmpty()) {
        const tsSnapshotRequest request = mlPending.takeFirst();
        mOutstanding = request;
        // Set before the send, so that an answer arriving inside mfSend finds its request.
        mbOutstanding = true;
        mTimer.start();
        ++mnSent;
        if (!mfSend(request)) {
            --mnSent;
            ++mnUnsendable;
            if (mbOutstanding && sameRequest(mOutstanding, request)) {
                mbOutstanding = false;
                mTimer.stop();
            }
            mfFail(request);
        }
    }
    mbPumping = false;
}

bool tcThumbnailQueue::answered(const tsSnapshotRequest &asAnswer)
{
    // An answer arriving after its timeout is counted as late and leaves the request now
    // outstanding alone.
    if (!mbOutstanding || !sameRequest(mOutstanding, asAnswer)) {
        ++mnLate;
        return false;
    }
    ++mnAnswered;
    mbOutstanding = false;
    mTimer.stop();
    pump();
    return true;
}

bool tcThumbnailQueue::sameRequest(const tsSnapshotRequest &a, const tsSnapshotRequest &b)
{
    if (!a.mpNode || !b.mpNode)
        return false;
    return a.mpNode->fullId() == b.mpNode->fullId() && a.mdtSlotStart == b.mdtSlotStart &&
           a.mnInterval == b.mnInterval && a.mdtSnapshot == b.mdtSnapshot;
}

void tcThumbnailQueue::slot_timeout()
{
    if (!mbOutstanding)
        return;
    // Copied because mfFail may lead to another pump, which overwrites mOutstanding.
    const tsSnapshotRequest request = mOutstanding;
    mbOutstanding = false;
    ++mnTimeouts;
    mfFail(request);
    pump();
}
