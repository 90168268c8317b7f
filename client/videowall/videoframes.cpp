#include "videoframes.h"

#include "diagnostics.h"
#include "videoviewer.h"

#include <QRandomGenerator>
#include <chrono>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const QString kCounterLabel = QStringLiteral("Video Frames");

} // namespace

VideoFrames::VideoFrames(VideoViewer *apViewer) : QObject(nullptr), mpViewer(apViewer), mnLastRelease(nowNs())
{
    mTimer.setInterval(11);
    connect(&mTimer, &QTimer::timeout, this, &VideoFrames::slot_timeout);
    tnDiagnostics::objectCreated(kCounterLabel);
}

VideoFrames::~VideoFrames()
{
    tnDiagnostics::objectDestroyed(kCounterLabel);
}

void VideoFrames::addFrame(const QVideoFrame &aFrame)
{
    mlFrames.append(aFrame);
    if (!mTimer.isActive() && mlFrames.size() > mnLowMark)
        mTimer.start();
    if (mlFrames.size() > mnMaxFrames)
        mlFrames.removeFirst();
}

void VideoFrames::clear()
{
    mTimer.stop();
    mlFrames.clear();
    mbCatchUp = false;
    mnLastRelease = 0;
}

void VideoFrames::slot_timeout()
{
    if (mlFrames.isEmpty())
        return;
    const int threshold = mbCatchUp ? mnLowMark : mnHighMark;
    qint64 delayMs = 33;
    if (mlFrames.size() > threshold) {
        delayMs = (QRandomGenerator::global()->generate() & 1) ? 0 : 33;
        mbCatchUp = true;
    }
    const qint64 now = nowNs();
    if ((now - mnLastRelease) / 1000000 < delayMs)
        return;
    const QVideoFrame frame = mlFrames.takeFirst();
    if (mfSink)
        mfSink(frame);
    else if (mpViewer)
        mpViewer->presentFrame(frame);
    mnLastRelease = now;
}
