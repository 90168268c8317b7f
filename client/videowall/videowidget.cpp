/*
 * Shows video in a widget by way of a Qt video surface. start() fixes the format and lays out the
 * target rectangle, present() stores a frame and requests an update, and the widget's paintEvent()
 * later has the surface's paint() draw it. Zoom and pan are stored in the surface but changed by
 * the widget, its friend. While the surface is inactive, the widget draws one of two SVG renderers
 * shared by the whole process. The frame counters and the beep and clock hooks are process-wide
 * too.
 */
#include "videowidget.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"

#include <QApplication>
#include <QDebug>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QVideoSurfaceFormat>
#include <QtMath>
#include <chrono>

namespace {

// QPointer turns null when the renderer's parent deletes it, so paintEvent() can test the slot
// instead of meeting a dangling pointer.
QPointer<QSvgRenderer> gpEmptyRenderer;
QPointer<QSvgRenderer> gpLoadingRenderer;

std::function<void()> &beepHook()
{
    static std::function<void()> s_fBeep = [] { QApplication::beep(); };
    return s_fBeep;
}

std::function<qint64()> &clockHook()
{
    // Empty until a hook is set, which makes nowNs() fall back to the steady clock.
    static std::function<qint64()> s_fClock;
    return s_fClock;
}

qint64 nowNs()
{
    if (clockHook())
        return clockHook()();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 gnPaintedFrames = 0; // GUI thread
qint64 gnOverwrittenFrames = 0;

QString settingText(const QString &astrKey)
{
    // Without a settings database the built-in default applies, so painting works before one is
    // opened.
    return (gpSettingsDb ? gpSettingsDb->setting(astrKey) : CqlDb::defaultValue(astrKey)).toString();
}

bool settingFlag(const QString &astrKey)
{
    return (gpSettingsDb ? gpSettingsDb->setting(astrKey) : CqlDb::defaultValue(astrKey)).toBool();
}

void replaceRenderer(QPointer<QSvgRenderer> &arSlot, const QString &astrFile, QObject *apParent)
{
    delete arSlot.data();
    arSlot = new QSvgRenderer(astrFile, apParent);
}

} // namespace

// ---------------------------------------------------------------------------
// Surface

VideoWidgetSurface::VideoWidgetSurface(VideoWidget *apWidget, QObject *apParent)
    : QAbstractVideoSurface(apParent), mpWidget(apWidget)
{
}

void VideoWidgetSurface::setBeepHook(const std::function<void()> &afBeep)
{
    // An empty function restores the default beep rather than silencing it.
    beepHook() = afBeep ? afBeep : [] { QApplication::beep(); };
}

void VideoWidgetSurface::setClockHook(const std::function<qint64()> &afNowNs)
{
    clockHook() = afNowNs;
}

qint64 VideoWidgetSurface::paintedFrames()
{
    return gnPaintedFrames;
}

qint64 VideoWidgetSurface::overwrittenFrames()
{
    return gnOverwrittenFrames;
}

QList<QVideoFrame::PixelFormat> VideoWidgetSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType aeHandle) const
{
    // paint() reads pixels through a CPU mapping, so no formats are offered for GPU or other
    // handle types.
    if (aeHandle != QAbstractVideoBuffer::NoHandle)
        return {};
    return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32, QVideoFrame::Format_ARGB32_Premultiplied,
            QVideoFrame::Format_RGB565, QVideoFrame::Format_RGB555};
}

bool VideoWidgetSurface::isFormatSupported(const QVideoSurfaceFormat &aFormat) const
{
    const QImage::Format eImage = QVideoFrame::imageFormatFromPixelFormat(aFormat.pixelFormat());
    const QSize sz = aFormat.frameSize();
    return eImage != QImage::Format_Invalid && sz.width() > 0 && sz.height() > 0 &&
           aFormat.handleType() == QAbstractVideoBuffer::NoHandle;
}

bool VideoWidgetSurface::start(const QVideoSurfaceFormat &aFormat)
{
    const QImage::Format eImage = QVideoFrame::imageFormatFromPixelFormat(aFormat.pixelFormat());
    const QSize sz = aFormat.frameSize();
    if (eImage == QImage::Format_Invalid || sz.isEmpty()) {
        qWarning() << "Warning: VideoWidgetSurface::start error";
        return false;
    }
    meImageFormat = eImage;
    mszImage = sz;
    mrcSource = aFormat.viewport();
    // The base class marks the surface active and stores the format. updateTargetRect() depends on
    // both and would return early if it ran before this call.
    QAbstractVideoSurface::start(aFormat);
    if (mpWidget)
        mpWidget->updateGeometry();
    updateTargetRect();
    if (mpWidget)
        mpWidget->repaint();
    return true;
}

void VideoWidgetSurface::stop()
{
    // Letting go of the frame also keeps one that was still unpainted from being counted as
    // overwritten when the next frame arrives.
    mCurrentFrame = QVideoFrame();
    mrcTarget = QRectF();
    QAbstractVideoSurface::stop();
    if (mpWidget)
        mpWidget->update();
}

bool VideoWidgetSurface::present(const QVideoFrame &aFrame)
{
    const QVideoSurfaceFormat fmt = surfaceFormat();
    // A frame must match the format given to start(), because paint() interprets its bytes with
    // the image format chosen there. A mismatch ends the session.
    if (aFrame.pixelFormat() != fmt.pixelFormat() || aFrame.size() != fmt.frameSize()) {
        setError(IncorrectFormatError);
        stop();
        return false;
    }
    mStats.mnLastPresent = nowNs();
    // Differing counters mean the stored frame has not been painted yet and is about to be
    // replaced.
    if (mnPainted != mnPresented && mCurrentFrame.isValid())
        ++gnOverwrittenFrames;
    mCurrentFrame = aFrame;
    ++mnPresented;
    if (mpWidget)
        mpWidget->update(mrcTarget.toAlignedRect());
    return true;
}

void VideoWidgetSurface::setFormat(const QString &astrFormat)
{
    msFormat = astrFormat;
    updateTargetRect();
}

void VideoWidgetSurface::updateTargetRect()
{
    if (!mpWidget || !isActive())
        return;
    // For a 1920x1080 hint in a 400x300 widget, keeping the aspect gives 400x225, clipping gives
    // 533x300 and distorting gives 400x300.
    QSize size = surfaceFormat().sizeHint();
    const QString strFormat = msFormat.isEmpty() ? settingText(tnConst::kViewerFormat) : msFormat;
    Qt::AspectRatioMode eMode = Qt::KeepAspectRatio;
    if (strFormat == tnConst::kFormatClipped)
        eMode = Qt::KeepAspectRatioByExpanding;
    else if (strFormat == tnConst::kFormatDistorted)
        eMode = Qt::IgnoreAspectRatio;
    size.scale(mpWidget->size(), eMode);
    const int left = (mpWidget->width() - 1) / 2 - size.width() / 2;
    const int top = (mpWidget->height() - 1) / 2 - size.height() / 2;
    mrcTarget = QRectF(left, top, size.width(), size.height());
}

void VideoWidgetSurface::paint(QPainter *apPainter)
{
    // Mapping fails while there is no frame, for instance in the repaint that start() triggers
    // before the first present().
    if (!mCurrentFrame.isMapped() && !mCurrentFrame.map(QAbstractVideoBuffer::ReadOnly))
        return;
    const QTransform saved = apPainter->transform();
    // Bottom-up frames are mirrored about the widget's height: in a 300 pixel high widget, y
    // becomes 300 - y.
    if (surfaceFormat().scanLineDirection() == QVideoSurfaceFormat::BottomToTop) {
        apPainter->scale(1, -1);
        apPainter->translate(0, -(mpWidget ? mpWidget->height() : 0));
    }
    // The image wraps the mapped memory without copying it, so unmap() has to wait until
    // drawImage() is done.
    const QImage image(mCurrentFrame.bits(), mCurrentFrame.width(), mCurrentFrame.height(),
                       mCurrentFrame.bytesPerLine(), meImageFormat);
    if (mdZoom > 1.0) {
        // The pan offset is in unzoomed units: a point x lands at zoom * (x + pan).
        apPainter->scale(mdZoom, mdZoom);
        apPainter->translate(mptPan);
    }
    apPainter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    apPainter->drawImage(mrcTarget, image, mrcSource);
    apPainter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Restored before the statistics are drawn, so that the text is neither mirrored nor zoomed.
    apPainter->setTransform(saved);
    mCurrentFrame.unmap();
    // Repaints of the same frame, such as after an expose, leave the count unchanged.
    if (mnPainted != mnPresented) {
        mnPainted = mnPresented;
        ++gnPaintedFrames;
    }
    if (settingFlag(tnConst::kShowVideoStats))
        paintStats(apPainter);
}

void VideoWidgetSurface::paintStats(QPainter *apPainter)
{
    const qint64 now = nowNs();
    // A rate needs two paints, so the first one just records its time.
    if (mStats.mnLastPaint == 0) {
        mStats.mnLastPaint = now;
        return;
    }
    const qint64 age = (now - mStats.mnLastPresent) / 1000;
    // Microseconds, at least 1 to avoid dividing by zero. An interval of 40000 gives a rate of 25.
    const qint64 interval = qMax<qint64>(1, (now - mStats.mnLastPaint) / 1000);
    const double rate = 1000000.0 / double(interval);
    const int h = apPainter->window().height();
    const int w = apPainter->window().width();
    if (mStats.mdLowRate >= rate) {
        // Deferred to the event loop so that the hook does not run in the middle of a paint.
        QTimer::singleShot(0, qApp, [] {
            if (beepHook())
                beepHook()();
        });
        mStats.mnLowAge = age;
        mStats.mdLowRate = rate;
    }
    apPainter->setPen(Qt::green);
    // The height of the text follows the rate: 25 in a 300 pixel high window is drawn at y = 250.
    // The cap keeps high rates visible.
    const int y = qMin(double(h - 15), h * rate / 30.0);
    apPainter->drawText(5, y, QString::number(rate, 'g', 4));
    apPainter->drawText(w - 200, y, QString::number(age));
    const int yLow = int(h * mStats.mdLowRate / 30.0);
    apPainter->drawText(5, yLow, QString::number(mStats.mdLowRate, 'g', 4));
    apPainter->drawText(w - 200, yLow, QString::number(mStats.mnLowAge));
    // Holding Ctrl raises the recorded low by 5 per paint, until the current rate counts as a new
    // low again.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier)
        mStats.mdLowRate += 5.0;
    mStats.mnLastPaint = now;
}

// ---------------------------------------------------------------------------
// Widget

VideoWidget::VideoWidget(QWidget *apParent) : QWidget(apParent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground, true);
    // Layouts ignore the size hint, so the video's resolution does not dictate the tile's size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    mpSurface = new VideoWidgetSurface(this, this);
    connect(&mRepaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    // About 15 repaints a second, running while the loading image is wanted.
    mRepaintTimer.setInterval(66);
}

VideoWidget::~VideoWidget()
{
    mRepaintTimer.stop();
}

QSize VideoWidget::sizeHint() const
{
    return mpSurface->surfaceFormat().sizeHint();
}

void VideoWidget::setLoading(bool abLoading)
{
    mbLoading = abLoading;
    if (abLoading)
        mRepaintTimer.start();
    else
        mRepaintTimer.stop();
    update();
}

void VideoWidget::setFormat(const QString &astrFormat)
{
    mpSurface->setFormat(astrFormat);
    update();
}

void VideoWidget::pan(const QPointF &aptDelta)
{
    if (!mpSurface)
        return;
    const double z = mpSurface->mdZoom;
    QPointF &p = mpSurface->mptPan;
    // Keeps the zoomed picture covering the widget: at zoom 2 and width 400 the offset stays
    // between -200 and 0, and at zoom 1 it can only be 0.
    p.setX(qMax(-width() * (z - 1) / z, qMin(0.0, p.x() + aptDelta.x())));
    p.setY(qMax(-height() * (z - 1) / z, qMin(0.0, p.y() + aptDelta.y())));
    update();
}

void VideoWidget::zoom(double adFactor, const QPointF &aptPosition)
{
    if (!mpSurface)
        return;
    const double old = mpSurface->mdZoom;
    // The factor is the new absolute zoom, not a multiplier of the old one.
    const double z = qBound(1.0, adFactor, 7.0);
    mpSurface->mdZoom = z;
    // Keeps the point under the cursor in place: going from 1 to 2 at x = 100 shifts by 50 - 100 =
    // -50, and 2 * (100 - 50) is 100 again. The new zoom must already be stored, as pan() clamps
    // with it.
    pan(QPointF(aptPosition.x() / z - aptPosition.x() / old, aptPosition.y() / z - aptPosition.y() / old));
}

void VideoWidget::resetZoom()
{
    mpSurface->mdZoom = 1.0;
    mpSurface->mptPan = QPointF(0, 0);
}

void VideoWidget::paintEvent(QPaintEvent *apEvent)
{
    QPainter painter(this);
    if (mpSurface->isActive()) {
        const QRect video = mpSurface->videoRect();
        // The system background is off, so the bars beside the video are filled here. Leaving out
        // the video's own area avoids painting it twice.
        if (!video.contains(apEvent->rect())) {
            QRegion region = apEvent->region();
            region = region.subtracted(QRegion(video));
            const QBrush brush = palette().window();
            for (const QRect &r : region)
                painter.fillRect(r, brush);
        }
        mpSurface->paint(&painter);
        return;
    }
    QSvgRenderer *renderer = mbLoading ? gpLoadingRenderer.data() : gpEmptyRenderer.data();
    if (!renderer)
        return;
    QSize size = renderer->defaultSize();
    size.scale(this->size(), Qt::KeepAspectRatio);
    const int dx = width() - size.width();
    const int dy = height() - size.height();
    // Centres the image along the axis where the aspect ratio leaves room.
    const int left = dx > 1 ? dx / 2 : 0;
    const int top = dy > 1 ? dy / 2 : 0;
    renderer->render(&painter, QRectF(left, top, size.width(), size.height()));
}

void VideoWidget::resizeEvent(QResizeEvent *apEvent)
{
    QWidget::resizeEvent(apEvent);
    // The target rectangle depends on the widget's size and would otherwise keep the old layout.
    mpSurface->updateTargetRect();
}

void VideoWidget::setEmptyViewRenderer(const QString &astrFile, QObject *apParent)
{
    replaceRenderer(gpEmptyRenderer, astrFile, apParent);
}

void VideoWidget::setLoadingRenderer(const QString &astrFile, QObject *apParent)
{
    replaceRenderer(gpLoadingRenderer, astrFile, apParent);
}

void VideoWidget::clearEmptyViewRenderer()
{
    delete gpEmptyRenderer.data();
    gpEmptyRenderer = nullptr;
}

void VideoWidget::clearLoadingRenderer()
{
    delete gpLoadingRenderer.data();
    gpLoadingRenderer = nullptr;
}
