// Frame buffer pacing, the video surface's formats and target rectangles, zoom and pan
// limits, painting and the statistics overlay's beep.
#include "../ui/uitestdb.h"
#include "constants.h"
#include "videoframes.h"
#include "videowidget.h"

#include <QPainter>
#include <QVideoSurfaceFormat>
#include <QtTest>

namespace {

// A frame made from an RGB32 image has the pixel format Format_RGB32, the one tsShownWidget starts
// its surface with. The sizes must agree as well, since the surface refuses a frame of another
// size.
QVideoFrame frameOf(const QSize &aSize, QColor aColor = Qt::red)
{
    QImage img(aSize, QImage::Format_RGB32);
    img.fill(aColor);
    return QVideoFrame(img);
}

// A widget of the given size whose surface shows frames of the given size.
struct tsShownWidget {
    VideoWidget widget;
    explicit tsShownWidget(const QSize &aWidget, const QSize &aFrame = QSize(1920, 1080))
    {
        widget.resize(aWidget);
        QVideoSurfaceFormat fmt(aFrame, QVideoFrame::Format_RGB32);
        widget.videoSurface()->start(fmt);
    }
};

} // namespace

class tst_FramePresentation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void bufferStartsAtSixFramesAndHoldsSixty();
    void bufferCatchesUpAndStaysAtLowMark();
    void zoomIsClamped_data();
    void zoomIsClamped();
    void panStaysWithinZoomedPicture();
    void zoomKeepsPointUnderPointer();
    void targetRectFollowsFormat_data();
    void targetRectFollowsFormat();
    void surfaceRefusesFormatsAndWrongFrames();
    void normalFormatLeavesWindowColouredBorders();
    void bottomToTopFramesAreDrawnUpright();
    void statisticsBeepOncePerNewLow();

private:
    // Opened once in initTestCase() and shared by all tests here, so a test that changes a setting
    // has to put it back.
    tcTestSettingsDb mDb;
};

void tst_FramePresentation::initTestCase()
{
    QVERIFY(mDb.isValid());
    QVERIFY(mDb.open());
}

void tst_FramePresentation::bufferStartsAtSixFramesAndHoldsSixty()
{
    VideoFrames frames(nullptr);
    QList<QVideoFrame> released;
    frames.setSink([&](const QVideoFrame &f) { released << f; });
    for (int i = 0; i < 5; ++i)
        frames.addFrame(frameOf(QSize(8, 8)));
    QVERIFY(!frames.isPacing()); // five frames of a stream that stopped: nothing shown yet
    // Runs the event loop, so a pacing timer would get its chance to fire if one were active.
    QTest::qWait(100);
    QVERIFY(released.isEmpty());
    frames.addFrame(frameOf(QSize(8, 8)));
    QVERIFY(frames.isPacing());

    // The queue never holds more than sixty: the oldest goes.
    frames.clear();
    QVERIFY(!frames.isPacing());
    QCOMPARE(frames.queued(), 0);
    QList<QVideoFrame> added;
    for (int i = 0; i < 61; ++i) {
        // The height tells the frames apart: frame i is 8 + i high. If the first one released is 9
        // high, it is frame 1, and frame 0 was the one dropped.
        added << frameOf(QSize(8, 8 + i));
        frames.addFrame(added.last());
    }
    // The loop above never returns to the event loop, so no timer tick can have taken a frame and
    // the count is exact.
    QCOMPARE(frames.queued(), 60);
    // Released in order, starting with the second frame added.
    QTRY_VERIFY_WITH_TIMEOUT(!released.isEmpty(), 20000);
    QCOMPARE(released.first().size(), QSize(8, 9));
}

void tst_FramePresentation::bufferCatchesUpAndStaysAtLowMark()
{
    VideoFrames frames(nullptr);
    // The number of frames added depends on timing, so it is counted; equal totals at the end show
    // that catching up loses no frame.
    int nReleased = 0, nAdded = 0;
    frames.setSink([&](const QVideoFrame &) { ++nReleased; });
    const auto add = [&] {
        frames.addFrame(frameOf(QSize(8, 8)));
        ++nAdded;
    };
    for (int i = 0; i < 10; ++i)
        add();
    // Called directly, so the test decides when a tick happens and need not wait for the timer.
    frames.slot_timeout();
    QVERIFY(!frames.isCatchingUp()); // ten is not above the high mark
    // Fills up to eleven, the first count above the mark of ten, so that the next tick has to
    // switch catching up on.
    while (frames.queued() <= 10) // a late tick may have shown one already
        add();
    frames.slot_timeout();
    QVERIFY(frames.isCatchingUp());
    // Drained down to the low mark and then paced; catching up stays on until cleared.
    QTRY_VERIFY_WITH_TIMEOUT(frames.queued() == 0, 20000);
    QVERIFY(frames.isCatchingUp());
    QCOMPARE(nReleased, nAdded);
    frames.clear();
    QVERIFY(!frames.isCatchingUp());
}

void tst_FramePresentation::zoomIsClamped_data()
{
    // The zoom is held between 1 and 7: a request outside is set to the nearer limit and not
    // ignored.
    QTest::addColumn<double>("asked");
    QTest::addColumn<double>("result");
    QTest::newRow("below one") << 0.5 << 1.0;
    QTest::newRow("inside") << 3.0 << 3.0;
    QTest::newRow("above seven") << 10.0 << 7.0;
}

void tst_FramePresentation::zoomIsClamped()
{
    QFETCH(double, asked);
    QFETCH(double, result);
    tsShownWidget w(QSize(400, 300));
    w.widget.zoom(asked, QPointF(0, 0));
    QCOMPARE(w.widget.zoomFactor(), result);
}

void tst_FramePresentation::panStaysWithinZoomedPicture()
{
    tsShownWidget w(QSize(400, 300));
    w.widget.pan(QPointF(-50, -50));
    QCOMPARE(w.widget.videoSurface()->panOffset(), QPointF(0, 0)); // zoom 1: never panned

    w.widget.zoom(2.0, QPointF(0, 0));
    // The offset is in unzoomed widget units. At zoom 2 only half of the 400 x 300 widget's
    // picture is visible, so the offset may run from -200 to 0 across and from -150 to 0 down.
    w.widget.pan(QPointF(-1000, -1000));
    QCOMPARE(w.widget.videoSurface()->panOffset(), QPointF(-200, -150));
    // The axes are limited separately: x is stopped at 0, while y moves from -150 by 30 to -120.
    // The step is not divided by the zoom.
    w.widget.pan(QPointF(5000, 30));
    QCOMPARE(w.widget.videoSurface()->panOffset(), QPointF(0, -120));
    w.widget.resetZoom();
    QCOMPARE(w.widget.zoomFactor(), 1.0);
    QCOMPARE(w.widget.videoSurface()->panOffset(), QPointF(0, 0));
}

void tst_FramePresentation::zoomKeepsPointUnderPointer()
{
    tsShownWidget w(QSize(400, 300));
    const QPointF p(200, 100);
    // The expected offset is p / zoom - p: 200 / 2 - 200 = -100 across and 100 / 2 - 100 = -50
    // down.
    w.widget.zoom(2.0, p);
    const QPointF pan = w.widget.videoSurface()->panOffset();
    QCOMPARE(pan, QPointF(-100, -50));
    // Drawing scales by the zoom, then translates by the pan: p maps onto itself.
    QCOMPARE((p + pan) * 2.0, p);
}

void tst_FramePresentation::targetRectFollowsFormat_data()
{
    // 199 and 149 are the centre of the 400 x 300 rectangle in whole pixels, (0 + 399) / 2 and (0
    // + 299) / 2. Half sizes are rounded down too, 225 / 2 to 112 and 533 / 2 to 266. These
    // roundings are part of the expected values, so a computation in floating point would miss
    // them by up to a pixel.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QRectF>("target");
    // 1920 x 1080 into 400 x 300: left = 199 - w/2, top = 149 - h/2.
    QTest::newRow("normal") << tnConst::kFormatNormal << QRectF(199 - 200, 149 - 112, 400, 225);
    // Fills the height and lets the sides overhang: 300 * 1920 / 1080 is 533 whole pixels, wider
    // than the widget's 400.
    QTest::newRow("clipped") << tnConst::kFormatClipped << QRectF(199 - 266, 149 - 150, 533, 300);
    QTest::newRow("distorted") << tnConst::kFormatDistorted << QRectF(199 - 200, 149 - 150, 400, 300);
    QTest::newRow("setting") << QString() << QRectF(199 - 200, 149 - 112, 400, 225);
}

void tst_FramePresentation::targetRectFollowsFormat()
{
    QFETCH(QString, format);
    QFETCH(QRectF, target);
    tsShownWidget w(QSize(400, 300));
    w.widget.setFormat(format);
    QCOMPARE(w.widget.videoSurface()->targetRect(), target);
}

void tst_FramePresentation::surfaceRefusesFormatsAndWrongFrames()
{
    VideoWidget widget;
    VideoWidgetSurface *s = widget.videoSurface();
    QCOMPARE(s->supportedPixelFormats(),
             (QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32,
                                              QVideoFrame::Format_ARGB32_Premultiplied, QVideoFrame::Format_RGB565,
                                              QVideoFrame::Format_RGB555}));
    // Frames are accepted only from ordinary memory; for texture handles the list is empty.
    QVERIFY(s->supportedPixelFormats(QAbstractVideoBuffer::GLTextureHandle).isEmpty());
    QVERIFY(!s->isFormatSupported(QVideoSurfaceFormat(QSize(16, 16), QVideoFrame::Format_YUV420P)));

    // One call covers one message, so each refused start needs its own.
    QTest::ignoreMessage(QtWarningMsg, "Warning: VideoWidgetSurface::start error");
    QVERIFY(!s->start(QVideoSurfaceFormat(QSize(16, 16), QVideoFrame::Format_YUV420P)));
    QTest::ignoreMessage(QtWarningMsg, "Warning: VideoWidgetSurface::start error");
    // The pixel format is supported here; the zero width alone makes the start fail.
    QVERIFY(!s->start(QVideoSurfaceFormat(QSize(0, 16), QVideoFrame::Format_RGB32)));

    widget.resize(64, 48);
    QVERIFY(s->start(QVideoSurfaceFormat(QSize(16, 16), QVideoFrame::Format_RGB32)));
    QVERIFY(s->present(frameOf(QSize(16, 16))));
    QVERIFY(!s->present(frameOf(QSize(32, 16)))); // another size stops the surface
    QCOMPARE(s->error(), QAbstractVideoSurface::IncorrectFormatError);
    QVERIFY(!s->isActive());
    // Stopping also empties the target rectangle, so nothing of the former format remains.
    QVERIFY(s->targetRect().isEmpty());
}

void tst_FramePresentation::normalFormatLeavesWindowColouredBorders()
{
    // 160 x 90 scaled to a width of 400 is 225 high and starts at 149 - 112 = 37. Rows 5 and 295
    // therefore lie in the borders and row 150 in the picture.
    tsShownWidget w(QSize(400, 300), QSize(160, 90));
    QPalette pal = w.widget.palette();
    pal.setColor(QPalette::Window, QColor(10, 200, 30));
    w.widget.setPalette(pal);
    QVERIFY(w.widget.videoSurface()->present(frameOf(QSize(160, 90), Qt::red)));
    // grab() renders the widget into a pixmap, so it need not be shown on a screen.
    const QImage shot = w.widget.grab().toImage();
    QCOMPARE(shot.pixelColor(200, 5), QColor(10, 200, 30));  // border above
    QCOMPARE(shot.pixelColor(200, 150), QColor(Qt::red));   // picture
    QCOMPARE(shot.pixelColor(200, 295), QColor(10, 200, 30)); // border below

    // The picture is now 533 x 300 and covers the widget, so points close to the upper and lower
    // edges must be red.
    w.widget.setFormat(tnConst::kFormatClipped);
    QVERIFY(w.widget.videoSurface()->present(frameOf(QSize(160, 90), Qt::red)));
    const QImage clipped = w.widget.grab().toImage();
    QCOMPARE(clipped.pixelColor(200, 2), QColor(Qt::red));
    QCOMPARE(clipped.pixelColor(2, 297), QColor(Qt::red));
}

void tst_FramePresentation::bottomToTopFramesAreDrawnUpright()
{
    VideoWidget widget;
    widget.resize(100, 100);
    QVideoSurfaceFormat fmt(QSize(100, 100), QVideoFrame::Format_RGB32);
    // Belongs to the format and so has to be set before start() receives it.
    fmt.setScanLineDirection(QVideoSurfaceFormat::BottomToTop);
    QVERIFY(widget.videoSurface()->start(fmt));
    // Stored first line first: red lines first, so the picture's bottom is red.
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::blue);
    // The temporary painter ends with this statement, so painting is finished before the image is
    // put into a frame.
    QPainter(&img).fillRect(0, 0, 100, 50, Qt::red);
    QVERIFY(widget.videoSurface()->present(QVideoFrame(img)));
    const QImage shot = widget.grab().toImage();
    QCOMPARE(shot.pixelColor(50, 10), QColor(Qt::blue));
    QCOMPARE(shot.pixelColor(50, 90), QColor(Qt::red));
}

void tst_FramePresentation::statisticsBeepOncePerNewLow()
{
    gpSettingsDb->setValue(tnConst::kShowVideoStats, true, false);
    int nBeeps = 0;
    // Both hooks are static and refer to local variables of this function, so they must be cleared
    // before it returns.
    VideoWidgetSurface::setBeepHook([&] { ++nBeeps; });
    qint64 nowNs = 1000000000;
    VideoWidgetSurface::setClockHook([&] { return nowNs; });
    tsShownWidget w(QSize(80, 60), QSize(16, 16));
    VideoWidgetSurface *s = w.widget.videoSurface();
    auto paintAfter = [&](int anMs) {
        // 300 ms become 300000000 ns. The LL suffix makes the product 64 bits wide, which a step
        // above 2147 ms would need.
        nowNs += anMs * 1000000LL;
        QImage target(80, 60, QImage::Format_RGB32);
        QPainter p(&target);
        s->present(frameOf(QSize(16, 16)));
        // Painted by hand into an image. The widget is never shown and gets no paint events, so
        // only these calls advance the statistics.
        s->paint(&p);
    };
    paintAfter(0); // first paint: only the clock starts
    QCOMPARE(s->stats().mnLastPaint, nowNs);
    paintAfter(300); // about 3 per second: a new low
    QTRY_COMPARE(nBeeps, 1);
    const double low = s->stats().mdLowRate;
    // The rate is 1000 divided by the gap in milliseconds: 300 ms give 3.33 per second, 40 ms give
    // 25, and 900 ms give 1.11, which is below the first low.
    QCOMPARE(low, 1000.0 / 300);
    for (int i = 0; i < 10; ++i)
        paintAfter(40); // 25 per second: no new low
    QCOMPARE(s->stats().mdLowRate, low);
    paintAfter(900); // slower still: the next low
    QTRY_COMPARE(nBeeps, 2);
    QCOMPARE(s->stats().mdLowRate, 1000.0 / 900);
    // Lets a surplus beep that is still queued arrive before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(nBeeps, 2);
    VideoWidgetSurface::setClockHook({});
    VideoWidgetSurface::setBeepHook({});
    gpSettingsDb->setValue(tnConst::kShowVideoStats, false, false);
}

QTEST_MAIN(tst_FramePresentation)
#include "tst_framepresentation.moc"
