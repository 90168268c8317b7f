#pragma once
// The optional frame buffer of a tile: queues decoded frames and releases them at a steady
// pace of about 30 per second, draining faster once the queue has grown. One 11 ms clock of the
// thread ticks every pacing buffer (a timer per tile would wake the thread once per tile).
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVideoFrame>
#include <functional>

class VideoViewer;

class VideoFrames : public QObject
{
    Q_OBJECT
public:
    explicit VideoFrames(VideoViewer *apViewer);
    ~VideoFrames() override;

    void addFrame(const QVideoFrame &aFrame);
    void clear();

    int queued() const { return mlFrames.size(); }
    bool isPacing() const { return mbPacing; }
    bool isCatchingUp() const { return mbCatchUp; }

    // Where released frames go; the tile by default (tests and tools replace it).
    void setSink(const std::function<void(const QVideoFrame &)> &afSink) { mfSink = afSink; }
    // Frames let go unshown because a buffer was full (all buffers; benchmarks read it).
    static qint64 droppedFrames();

public slots:
    void slot_timeout();

private:
    void setPacing(bool abOn);

    const int mnLowMark = 5;
    const int mnHighMark = 10;
    const int mnMaxFrames = 60;
    QPointer<VideoViewer> mpViewer;
    bool mbPacing = false;
    qint64 mnLastRelease = 0;
    QList<QVideoFrame> mlFrames;
    bool mbCatchUp = false;
    std::function<void(const QVideoFrame &)> mfSink;
};
