#pragma once
// The optional frame buffer of a tile: queues decoded frames and releases them at a steady
// pace of about 30 per second, draining faster once the queue has grown.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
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
    bool isPacing() const { return mTimer.isActive(); }
    bool isCatchingUp() const { return mbCatchUp; }

    // Where released frames go; the tile by default (tests and tools replace it).
    void setSink(const std::function<void(const QVideoFrame &)> &afSink) { mfSink = afSink; }

public slots:
    void slot_timeout();

private:
    const int mnLowMark = 5;
    const int mnHighMark = 10;
    const int mnMaxFrames = 60;
    QPointer<VideoViewer> mpViewer;
    QTimer mTimer;
    qint64 mnLastRelease = 0;
    QList<QVideoFrame> mlFrames;
    bool mbCatchUp = false;
    std::function<void(const QVideoFrame &)> mfSink;
};
