/*
 * Queues a tile's frames and releases them at an even pace. addFrame fills the queue and, once
 * more than mnLowMark frames wait, registers the buffer with one shared timer; each tick calls
 * slot_timeout, which hands at most one frame to mfSink or, without one, to the tile. A buffer
 * that runs empty stays registered until clear or destruction. Nothing here is locked, so it all
 * belongs on the GUI thread.
 */
#include "videoframes.h"

#include "diagnostics.h"
#include "videoviewer.h"

#include <QRandomGenerator>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace {

// A steady clock, so changes to the system time do not disturb the pacing.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const QString kCounterLabel = QStringLiteral("Video Frames");
qint64 gnDropped = 0; // GUI thread

// The shared 11 ms clock of the pacing buffers (GUI thread); it runs while one of them paces.
class tcPacer : public QObject
{
public:
    explicit tcPacer(QObject *apParent) : QObject(apParent)
    {
        mTimer.setInterval(11);
        connect(&mTimer, &QTimer::timeout, this, &tcPacer::tick);
    }
    void add(VideoFrames *apBuffer)
    {
        if (!mlBuffers.contains(apBuffer))
            mlBuffers.append(apBuffer);
        // Starting a running timer would restart its interval and delay the buffers already
        // pacing.
        if (!mTimer.isActive())
            mTimer.start();
    }
    void remove(VideoFrames *apBuffer)
    {
        mlBuffers.removeOne(apBuffer);
        if (mlBuffers.isEmpty())
            mTimer.stop();
    }

private:
    void tick()
    {
        // A release may clear or delete buffers (a tile stopping): each is looked up again.
        const QList<VideoFrames *> buffers = mlBuffers;
        for (VideoFrames *buffer : buffers)
            if (mlBuffers.contains(buffer))
                buffer->slot_timeout();
    }

    QTimer mTimer;
    QList<VideoFrames *> mlBuffers;
};

// The application's pacer, made on first use; none once the application is gone.
tcPacer *pacer(bool abCreate)
{
    // Becomes null by itself when the application object deletes the pacer.
    static QPointer<tcPacer> s_pPacer;
    if (!s_pPacer && abCreate && QCoreApplication::instance())
        s_pPacer = new tcPacer(QCoreApplication::instance());
    return s_pPacer.data();
}

} // namespace

VideoFrames::VideoFrames(VideoViewer *apViewer) : QObject(nullptr), mpViewer(apViewer), mnLastRelease(nowNs())
{
    tnDiagnostics::objectCreated(kCounterLabel);
}

VideoFrames::~VideoFrames()
{
    setPacing(false);
    tnDiagnostics::objectDestroyed(kCounterLabel);
}

void VideoFrames::setPacing(bool abOn)
{
    if (abOn == mbPacing)
        return;
    mbPacing = abOn;
    // Switching off passes false and so never creates a pacer just to leave it.
    if (tcPacer *p = pacer(abOn))
        abOn ? p->add(this) : p->remove(this);
}

void VideoFrames::addFrame(const QVideoFrame &aFrame)
{
    mlFrames.append(aFrame);
    if (!mbPacing && mlFrames.size() > mnLowMark)
        setPacing(true);
    // A full queue loses its oldest frame, keeping the newest.
    if (mlFrames.size() > mnMaxFrames) {
        mlFrames.removeFirst();
        ++gnDropped;
    }
}

qint64 VideoFrames::droppedFrames()
{
    return gnDropped;
}

void VideoFrames::clear()
{
    setPacing(false);
    mlFrames.clear();
    mbCatchUp = false;
    // Zero makes the next frame due at once.
    mnLastRelease = 0;
}

void VideoFrames::slot_timeout()
{
    if (mlFrames.isEmpty())
        return;
    // Catching up starts above the high mark; from then until clear() the low mark is the
    // threshold.
    const int threshold = mbCatchUp ? mnLowMark : mnHighMark;
    qint64 delayMs = 33;
    if (mlFrames.size() > threshold) {
        // A random half of the ticks release at once, the rest keep the 33 ms gap. With exact 11
        // ms ticks the gap averages 1.75 ticks, about 19 ms.
        delayMs = (QRandomGenerator::global()->generate() & 1) ? 0 : 33;
        mbCatchUp = true;
    }
    const qint64 now = nowNs();
    // Whole milliseconds count: 32.9 ms is taken as 32 and waits for the next tick.
    if ((now - mnLastRelease) / 1000000 < delayMs)
        return;
    const QVideoFrame frame = mlFrames.takeFirst();
    if (mfSink)
        mfSink(frame);
    else if (mpViewer)
        mpViewer->presentFrame(frame);
    mnLastRelease = now;
}
