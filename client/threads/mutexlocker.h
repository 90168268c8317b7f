#pragma once
// A QMutexLocker that ThreadSanitizer understands. Qt's own library is not
// instrumented, so a QMutex handed over under contention shows no ordering to
// the sanitizer; in sanitizer builds the locker announces acquire and release.
#include <QMutex>
#include <QWaitCondition>

#if defined(__SANITIZE_THREAD__)
#define CQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CQ_THREAD_SANITIZER 1
#endif
#endif

#ifdef CQ_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

class tcMutexLocker
{
public:
    explicit tcMutexLocker(QMutex *apMutex) : mpMutex(apMutex)
    {
        mpMutex->lock();
#ifdef CQ_THREAD_SANITIZER
        __tsan_acquire(mpMutex);
#endif
    }
    ~tcMutexLocker()
    {
#ifdef CQ_THREAD_SANITIZER
        __tsan_release(mpMutex);
#endif
        mpMutex->unlock();
    }
    // Waits on the condition; the mutex is given up and taken back inside Qt, so the
    // sanitizer is told of both.
    bool wait(QWaitCondition &arCondition, unsigned long anMs)
    {
#ifdef CQ_THREAD_SANITIZER
        __tsan_release(mpMutex);
#endif
        const bool woken = arCondition.wait(mpMutex, anMs);
#ifdef CQ_THREAD_SANITIZER
        __tsan_acquire(mpMutex);
#endif
        return woken;
    }
    tcMutexLocker(const tcMutexLocker &) = delete;
    tcMutexLocker &operator=(const tcMutexLocker &) = delete;

private:
    QMutex *mpMutex;
};

// Replaces an implicitly shared value that other threads may hold copies of.
// The plain assignment releases the old data inside Qt's library, out of the
// sanitizer's sight; copy and swap releases it in our own code.
template <class T> inline void assignShared(T &aTarget, const T &aValue)
{
    T copy(aValue);
    aTarget.swap(copy);
}
