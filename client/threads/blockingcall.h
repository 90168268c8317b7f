#pragma once
// Runs a function on an object's thread, waiting for it to finish (a blocking queued call) or not.
// Qt hands the call over inside its own library, out of ThreadSanitizer's sight; the hand-over is
// announced to the sanitizer on both sides: what the caller wrote before is seen by the function,
// and what the function wrote is seen by the caller afterwards.
#include "mutexlocker.h"

#include <QMetaObject>
#include <QObject>
#include <type_traits>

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

// The function object Qt carries to the other thread. Qt makes its copy after
// the caller's last statement and frees it on either thread, inside its own
// library: every copy announces the hand-over when it is made, the call and the
// copy's end take it up.
template <class F> class tcHandOverCall
{
public:
    explicit tcHandOverCall(F af) : mf(std::move(af)) { handOverRelease(); }
    tcHandOverCall(const tcHandOverCall &aOther) : mf(aOther.mf) { handOverRelease(); }
    tcHandOverCall(tcHandOverCall &&aOther) noexcept : mf(std::move(aOther.mf)) { handOverRelease(); }
    tcHandOverCall &operator=(const tcHandOverCall &) = delete;
    ~tcHandOverCall() { handOverAcquire(); }
    void operator()() const
    {
        handOverAcquire();
        mf();
        handOverRelease();
    }

private:
    F mf;
};

// Runs the function later on the object's thread (a queued call).
template <class F> void post(QObject *apContext, F &&af)
{
    QMetaObject::invokeMethod(apContext, tcHandOverCall<std::decay_t<F>>(std::forward<F>(af)),
                              Qt::QueuedConnection);
}

// The object must live on another, running thread.
template <class F> void runAndWait(QObject *apContext, F &&af)
{
    auto call = [&af] { af(); };
    QMetaObject::invokeMethod(apContext, tcHandOverCall<decltype(call)>(call), Qt::BlockingQueuedConnection);
    handOverAcquire();
}

} // namespace tnThreads
