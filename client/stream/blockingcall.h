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

// The function object Qt carries over: Qt allocates its copy after the caller's
// last statement and frees it inside the waiting call, so the copy announces
// the hand-over when it is made, and the copy's end waits for the function's.
template <class F> class tcHandOverCall
{
public:
    explicit tcHandOverCall(F *apf) : mpf(apf) { handOverRelease(); }
    tcHandOverCall(const tcHandOverCall &aOther) : mpf(aOther.mpf) { handOverRelease(); }
    tcHandOverCall(tcHandOverCall &&aOther) noexcept : mpf(aOther.mpf) { handOverRelease(); }
    tcHandOverCall &operator=(const tcHandOverCall &) = delete;
    ~tcHandOverCall() { handOverAcquire(); }
    void operator()() const
    {
        handOverAcquire();
        (*mpf)();
        handOverRelease();
    }

private:
    F *mpf;
};

// A function posted to an object's thread without waiting: Qt frees its copy
// on either thread once it has run.
template <class F> class tcPostedCall
{
public:
    explicit tcPostedCall(F af) : mf(std::move(af)) { handOverRelease(); }
    tcPostedCall(const tcPostedCall &aOther) : mf(aOther.mf) { handOverRelease(); }
    tcPostedCall(tcPostedCall &&aOther) noexcept : mf(std::move(aOther.mf)) { handOverRelease(); }
    tcPostedCall &operator=(const tcPostedCall &) = delete;
    ~tcPostedCall() { handOverAcquire(); }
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
    QMetaObject::invokeMethod(apContext, tcPostedCall<std::decay_t<F>>(std::forward<F>(af)), Qt::QueuedConnection);
}

// The object must live on another, running thread.
template <class F> void runAndWait(QObject *apContext, F &&af)
{
    using tFunction = std::remove_reference_t<F>;
    QMetaObject::invokeMethod(apContext, tcHandOverCall<tFunction>(&af), Qt::BlockingQueuedConnection);
    handOverAcquire();
}

} // namespace tnThreads
