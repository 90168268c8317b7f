#pragma once
// The thumbnail requests of the search dialog, handed out one at a time: at most one
// is outstanding; it ends by its answer or by a time-out. It does not draw, cache or
// know connections: the dialog sends, shows and caches through the two callbacks.
#include "snapshotrequest.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class tcThumbnailQueue : public QObject
{
    Q_OBJECT
public:
    // Hands a request to its producer; false when it cannot be sent.
    using tfSend = std::function<bool(const tsSnapshotRequest &)>;
    // A request that ends without an answer: not sendable, or timed out.
    using tfFail = std::function<void(const tsSnapshotRequest &)>;

    static constexpr int kDefaultTimeoutMs = 10000;

    tcThumbnailQueue(tfSend afSend, tfFail afFail, QObject *apParent = nullptr);

    void setTimeoutMs(int anMs) { mTimer.setInterval(anMs); }
    int timeoutMs() const { return mTimer.interval(); }

    // Drops the queued requests; an outstanding one stays outstanding.
    void clear() { mlPending.clear(); }
    void enqueue(const tsSnapshotRequest &asRequest) { mlPending.append(asRequest); }
    // Sends the next queued request unless one is outstanding.
    void pump();
    // True when the answer ends the outstanding request (then the next one goes out).
    bool answered(const tsSnapshotRequest &asAnswer);

    bool hasOutstanding() const { return mbOutstanding; }
    int pendingCount() const { return mlPending.size(); }

    // Counters: requests handed to producers, answers taken, late or foreign answers, time-outs, unsendable.
    int sentCount() const { return mnSent; }
    int answeredCount() const { return mnAnswered; }
    int lateCount() const { return mnLate; }
    int timeoutCount() const { return mnTimeouts; }
    int unsendableCount() const { return mnUnsendable; }

private:
    static bool sameRequest(const tsSnapshotRequest &a, const tsSnapshotRequest &b);
    void slot_timeout();

    tfSend mfSend;
    tfFail mfFail;
    QList<tsSnapshotRequest> mlPending;
    tsSnapshotRequest mOutstanding;
    bool mbOutstanding = false;
    bool mbPumping = false;
    QTimer mTimer;
    int mnSent = 0;
    int mnAnswered = 0;
    int mnLate = 0;
    int mnTimeouts = 0;
    int mnUnsendable = 0;
};
