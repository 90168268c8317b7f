#pragma once
// Runs a function on an object's thread and waits for it to finish (a blocking queued call).
// Qt hands the call over inside its own library, out of ThreadSanitizer's sight; the hand-over is
// announced to the sanitizer on both sides: what the caller wrote before is seen by the function,
// and what the function wrote is seen by the caller afterwards.
#include "mutexlocker.h"

#include <QMetaObject>
#include <QObject>

namespace tnThreads {

#ifdef CQ_THREAD_SANITIZER
// One address for every hand-over: the function cannot read its own captures before the
// acquire, since they were written by the caller.
inline char gcHandOver = 0;
inline void handOverRelease() { __tsan_release(&gcHandOver); }
inline void handOverAcquire() { __tsan_acquire(&gcHandOver); }
#else
inline void handOverRelease() {}
inline void handOverAcquire() {}
#endif

// The object must live on another, running thread.
template <class F> void runAndWait(QObject *apContext, F &&af)
{
    handOverRelease();
    QMetaObject::invokeMethod(
        apContext,
        [&af]() {
            handOverAcquire();
            af();
            handOverRelease();
        },
        Qt::BlockingQueuedConnection);
    handOverAcquire();
}

} // namespace tnThreads
