#pragma once
// The widget inside a tile that paints its frames: its surface takes RGB frames without
// conversion, the widget draws them with the tile's digital zoom and pan, and shows a shared
// SVG image while there is no video.
#include <QAbstractVideoSurface>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QVideoFrame>
#include <QWidget>
#include <functional>

class QSvgRenderer;
class VideoWidget;

struct tsFrameStats {
    qint64 mnLastPresent = 0; // system-clock ns of the last accepted frame
    qint64 mnLastPaint = 0;   // same clock, last paint; 0 = no paint yet
    double mdLowRate = 30.0;  // lowest paint rate seen
    qint64 mnLowAge = 0;      // us between the last frame and the paint of the low
};

class VideoWidgetSurface : public QAbstractVideoSurface
{
    Q_OBJECT
public:
    explicit VideoWidgetSurface(VideoWidget *apWidget, QObject *apParent = nullptr);

    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType aeHandle = QAbstractVideoBuffer::NoHandle) const override;
    bool isFormatSupported(const QVideoSurfaceFormat &aFormat) const override;
    bool start(const QVideoSurfaceFormat &aFormat) override;
    void stop() override;
    bool present(const QVideoFrame &aFrame) override;

    void setFormat(const QString &astrFormat);
    QString viewFormat() const { return msFormat; }
    void updateTargetRect();
    QRect videoRect() const { return mrcTarget.toRect(); }
    QRectF targetRect() const { return mrcTarget; }
    void paint(QPainter *apPainter);

    double zoom() const { return mdZoom; }
    QPointF panOffset() const { return mptPan; }
    const tsFrameStats &stats() const { return mStats; }

    // The short system beep of the statistics overlay; tests count it.
    static void setBeepHook(const std::function<void()> &afBeep);
    // The statistics' clock in ns (steady clock when empty); tests drive it.
    static void setClockHook(const std::function<qint64()> &afNowNs);
    // Frames that reached the screen, each counted once (all surfaces; benchmarks read it).
    static qint64 paintedFrames();
    // Frames replaced by the next one before they were painted.
    static qint64 overwrittenFrames();

private:
    friend class VideoWidget;
    void paintStats(QPainter *apPainter);

    VideoWidget *mpWidget = nullptr;
    QImage::Format meImageFormat = QImage::Format_Invalid;
    QRectF mrcTarget;
    QSizeF mszImage{-1, -1};
    QRectF mrcSource;
    QVideoFrame mCurrentFrame;
    tsFrameStats mStats;
    QString msFormat;
    double mdZoom = 1.0;
    QPointF mptPan{0, 0};
    quint64 mnPresented = 0; // frames presented
    quint64 mnPainted = 0;   // ... of which the last one painted
};

class VideoWidget : public QWidget
{
    Q_OBJECT
public:
    explicit VideoWidget(QWidget *apParent = nullptr);
    ~VideoWidget() override;

    VideoWidgetSurface *videoSurface() const { return mpSurface; }
    QSize sizeHint() const override;

    void setLoading(bool abLoading);
    bool isLoading() const { return mbLoading; }
    void setFormat(const QString &astrFormat);
    void zoom(double adFactor, const QPointF &aptPosition);
    void pan(const QPointF &aptDelta);
    void resetZoom();
    double zoomFactor() const { return mpSurface ? mpSurface->zoom() : 1.0; }

    // The process-wide idle images, set by the main window.
    static void setEmptyViewRenderer(const QString &astrFile, QObject *apParent);
    static void setLoadingRenderer(const QString &astrFile, QObject *apParent);
    static void clearEmptyViewRenderer();
    static void clearLoadingRenderer();

protected:
    void paintEvent(QPaintEvent *apEvent) override;
    void resizeEvent(QResizeEvent *apEvent) override;

private:
    VideoWidgetSurface *mpSurface = nullptr;
    QTimer mRepaintTimer;
    bool mbLoading = false;
};
