/*
 * Draws a day's recordings on a time slider and circles marked days in a calendar. The slider's
 * value is a second of the day, and its range is the visible part of the day, which dragging past
 * an edge or the wheel with Ctrl or Alt changes. Each byte of the record bar holds the flags of 15
 * seconds; columns() folds them into pixel columns, which paintEvent draws and markerColour looks
 * up. SliderStyle moves handle and groove to the bottom, leaving room above for ticks and hour
 * labels. User changes go out through sig_sliderChanged, while play times come in through slots
 * that are ignored during a drag.
 */
#include "slider.h"

#include "appglobals.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QWheelEvent>

// ---------------------------------------------------------------- style

SliderStyle::SliderStyle(QStyle *apBase) : QProxyStyle(apBase) {}

// Places the handle 2 pixels above the widget's lower edge and shifts the groove by the same
// distance. With height 40 and a base handle bottom of 25, the handle's bottom goes to 38 and the
// groove moves down 13. Only a widget named "Slider" is affected.
QRect SliderStyle::subControlRect(ComplexControl aeControl, const QStyleOptionComplex *apOption, SubControl aeSub,
                                  const QWidget *apWidget) const
{
    QRect r = QProxyStyle::subControlRect(aeControl, apOption, aeSub, apWidget);
    if (!apWidget || aeControl != CC_Slider || apWidget->objectName() != QLatin1String("Slider"))
        return r;
    const int h = apWidget->height();
    if (aeSub == SC_SliderHandle) {
        r.moveBottom(h - 2);
    } else if (aeSub == SC_SliderGroove) {
        // Asks the base class on purpose: this override would return the handle already moved, and
        // the shift would come out as 0.
        const QRect handle = QProxyStyle::subControlRect(aeControl, apOption, SC_SliderHandle, apWidget);
        r.translate(0, h - 2 - handle.bottom());
    }
    return r;
}

int SliderStyle::styleHint(StyleHint aeHint, const QStyleOption *apOption, const QWidget *apWidget,
                           QStyleHintReturn *apReturn) const
{
    // A click with any of these buttons jumps to the clicked place instead of moving by a page
    // step.
    if (aeHint == SH_Slider_AbsoluteSetButtons)
        return Qt::LeftButton | Qt::RightButton | Qt::MiddleButton;
    return QProxyStyle::styleHint(aeHint, apOption, apWidget, apReturn);
}

// ---------------------------------------------------------------- slider

Slider::Slider(QWidget *apParent) : QSlider(apParent)
{
    setOrientation(Qt::Horizontal);
    setRange(0, mnDay);
    setTickInterval(mnHour);
    setTickPosition(QSlider::TicksAbove);
    setTracking(true);
    setSingleStep(15);
    setPageStep(mnHour);
    setFocusPolicy(Qt::ClickFocus);
    // SliderStyle::subControlRect looks for this name; renaming the widget turns its placement
    // off.
    setObjectName(QStringLiteral("Slider"));
    // A proxy owns its base style: give it its own instance of the current one.
    mpStyle = new SliderStyle(QStyleFactory::create(style()->objectName()));
    // setStyle does not take ownership, so the parent link is what frees the style.
    mpStyle->setParent(this);
    setStyle(mpStyle);
    // A tool window of its own, so that it can reach beyond the slider. It belongs to the main
    // window, which may delete it first; the pointer then reads as null, hence the tests before
    // each later use.
    mpHoverLabel = new QLabel(gpMainWindow, Qt::Tool | Qt::FramelessWindowHint);
    mpHoverLabel->setStyleSheet(QStringLiteral("border: 1px solid black"));
    mpHoverLabel->setAlignment(Qt::AlignCenter);
    mpHoverLabel->setFixedSize(80, 25);
    mpHoverLabel->setAttribute(Qt::WA_ShowWithoutActivating);
    mpHoverLabel->setText(QStringLiteral("00:11:22"));
    mpHoverLabel->hide();
    connect(this, &QSlider::sliderPressed, this, &Slider::slot_sliderPressed);
    connect(this, &QSlider::sliderReleased, this, &Slider::slot_sliderReleased);
    connect(this, &QSlider::sliderMoved, this, &Slider::slot_sliderMoved);
    connect(this, &QSlider::actionTriggered, this, &Slider::slot_actionTriggered);
}

Slider::~Slider()
{
    delete mpHoverLabel.data();
}

void Slider::setTime(const QTime &aTime)
{
    // A drag in progress wins over times set from outside, or the handle would jump away from the
    // mouse.
    if (isSliderDown() || !aTime.isValid())
        return;
    setValue(aTime.msecsSinceStartOfDay() / 1000);
}

void Slider::setRecordBar(const QByteArray &abaBar)
{
    mbaRecordBar = abaBar;
    update();
}

void Slider::setShowLabels(bool abShow)
{
    // Without this test a repeated call would add or take away the label height twice.
    if (abShow == mbShowLabels)
        return;
    mbShowLabels = abShow;
    const int base = qMax(minimumHeight(), sizeHint().height());
    setMinimumHeight(base + (abShow ? mnLabelPixels + 2 : -(mnLabelPixels + 2)));
    update();
}

void Slider::slot_playTime(QDateTime adtTime)
{
    if (isSliderDown() || mnPlayCount == 1)
        return;
    setTime(adtTime.time());
}

void Slider::slot_playTimer(int aiSeconds, int)
{
    if (isSliderDown() || mnPlayCount == 1)
        return;
    // Seconds outside a day are dropped: 90000 would be hour 25.
    if (QTime::isValid(aiSeconds / 3600, (aiSeconds / 60) % 60, aiSeconds % 60) && aiSeconds >= 0)
        setValue(aiSeconds);
}

void Slider::slot_sliderPressed() {}

void Slider::slot_sliderReleased()
{
    if (mpHoverLabel)
        mpHoverLabel->hide();
    // Reports where the drag ended; during the drag only sliderMoved is emitted.
    emit sig_sliderChanged(value());
}

void Slider::slot_sliderMoved(int aiValue)
{
    if (!mbShowHoverLabel || !mpHoverLabel)
        return;
    mpHoverLabel->setText(QTime(0, 0).addSecs(aiValue).toString(QStringLiteral("HH:mm:ss")));
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect hd = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QPoint centre((hd.left() + hd.right()) / 2, (hd.top() + hd.bottom()) / 2);
    // The label is 80 by 25 pixels: 40 to the left centres it on the handle, and 32 up leaves its
    // lower edge 7 pixels above the handle's centre.
    mpHoverLabel->move(mapToGlobal(centre) - QPoint(40, 32));
    mpHoverLabel->show();
}

// Qt emits actionTriggered once the position is set but before the value follows, so
// sliderPosition() is the new one. SliderMove is left out because drags are reported on release.
void Slider::slot_actionTriggered(int aiAction)
{
    if (aiAction != QAbstractSlider::SliderMove)
        emit sig_sliderChanged(sliderPosition());
}

// The highest flag wins, as a column may combine several slots: 6 gives mOtherColour, 2 gives
// mMotionColour and 1 the highlight colour.
QColor Slider::columnColour(int aiFlags) const
{
    if (aiFlags & 4)
        return mOtherColour;
    if (aiFlags & 2)
        return mMotionColour;
    return palette().color(QPalette::Highlight);
}

// Spreads the 15-second slots of the visible range over the pixels the handle can travel. A range
// of 0 to 14400 is 960 slots; over 600 pixels that is 1.6 each, so n is 1 and f is 0.6. The first
// column takes one slot, the second two as acc reaches 1.2, and they start at seconds 0 and 15.
QVector<Slider::tsColumn> Slider::columns(const QRect &aGroove) const
{
    QVector<tsColumn> out;
    if (mbaRecordBar.isEmpty())
        return out;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const int space = qMax(1, style()->pixelMetric(QStyle::PM_SliderSpaceAvailable, &opt, this));
    // Half the width the handle cannot travel, so that columns begin where the handle's centre
    // stands at the minimum.
    const int x0 = (aGroove.width() - space) / 2;
    const int first = minimum() / 15;
    const int end = maximum() / 15;
    const double spp = double(end - first) / space;
    const int n = qMax(1, int(spp));
    const double f = spp - int(spp);
    double acc = 0;
    int slot = first;
    // Slots past the end of a short bar count as empty. The cast to uchar keeps bytes above 127
    // from turning negative.
    const auto byteAt = [this](int i) { return i < mbaRecordBar.size() ? int(uchar(mbaRecordBar.at(i))) : 0; };
    for (int x = x0; slot < end; ++x) {
        const int start = slot;
        int flags = 0;
        for (int k = 0; k < n && slot < end; ++k)
            flags |= byteAt(slot++);
        acc += f;
        if (acc >= 1) {
            if (slot < end)
                flags |= byteAt(slot++);
            acc -= 1;
        }
        // Columns without flags are left out, so a gap shows the background and markerColour finds
        // the last recording before it.
        if (flags)
            out.append({x, start * 15, flags});
    }
    return out;
}

// Searches backwards for the last column that starts at or before the value. With a column at
// second 45, values up to 74 take its colour; from 75 on the marker is black unless a later column
// has begun.
QColor Slider::markerColour() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QVector<tsColumn> cols = columns(g);
    for (int i = cols.size() - 1; i >= 0; --i) {
        if (cols.at(i).value <= value())
            return value() - cols.at(i).value <= 29 ? columnColour(cols.at(i).flags) : QColor(Qt::black);
    }
    return Qt::black;
}

// Paints everything itself, in layers: the bar's frame, the recordings, the handle, the ticks with
// labels, and the marker line last so that it stays visible on the handle.
void Slider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect hd = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);

    p.setPen(Qt::black);
    p.setBrush(palette().brush(QPalette::Window));
    p.drawRoundedRect(QRect(g.left(), hd.top() + 2, g.width(), hd.height() - 4), 2, 2, Qt::AbsoluteSize);

    const QVector<tsColumn> cols = columns(g);
    for (const tsColumn &c : cols) {
        p.setPen(columnColour(c.flags));
        p.drawLine(c.x, hd.top() + 3, c.x, hd.bottom() - 2);
    }

    // A copy limited to the handle keeps the style from drawing its groove and ticks over the
    // columns; opt stays whole for the measurements below.
    QStyleOptionSlider handleOpt = opt;
    handleOpt.subControls = QStyle::SC_SliderHandle;
    handleOpt.tickPosition = QSlider::NoTicks;
    style()->drawComplexControl(QStyle::CC_Slider, &handleOpt, &p, this);

    const int len = style()->pixelMetric(QStyle::PM_SliderLength, &opt, this);
    const int tickOffset = style()->pixelMetric(QStyle::PM_SliderTickmarkOffset, &opt, this);
    QFont font = p.font();
    font.setPixelSize(mnLabelPixels);
    const QRect box = QFontMetrics(font).boundingRect(QStringLiteral("99"));
    const int half = box.width() / 2;
    int lastLabel = 0;
    bool firstLabel = true;
    p.setFont(font);
    // Going one past the maximum still draws the closing tick when the range ends a second short
    // of a full step; the position is held at the maximum. qMax keeps a tick interval of 0 from
    // looping for ever.
    for (qint64 v = minimum(); v <= qint64(maximum()) + 1; v += qMax(1, tickInterval())) {
        const int x = QStyle::sliderPositionFromValue(minimum(), maximum(), int(qMin<qint64>(v, maximum())),
                                                      opt.rect.width() - len, false) + len / 2;
        p.setPen(Qt::white);
        p.drawLine(x, hd.top(), x, hd.top() - tickOffset);
        // A label is skipped unless it is more than one and a half label widths from the last one
        // drawn, so narrow sliders show fewer hours.
        if (mbShowLabels && v % mnHour == 0 && (firstLabel || x - lastLabel > half + box.width())) {
            QRect r = box;
            r.moveLeft(x - half);
            r.moveBottom(hd.top() - tickOffset - 1);
            p.drawText(r, Qt::AlignHCenter, QStringLiteral("%1").arg(v / mnHour, 2, 10, QLatin1Char('0')));
            lastLabel = x;
            firstLabel = false;
        }
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(markerColour(), 1.2));
    const double mx = hd.left() + hd.width() / 2 + 0.2;
    p.drawLine(QPointF(mx, hd.top() + 2), QPointF(mx, hd.bottom() - 1));
}

// Moves both ends or neither, so the visible span keeps its length and stays within the day.
bool Slider::shiftRange(int aiDelta)
{
    const int lo = minimum() + aiDelta;
    const int hi = maximum() + aiDelta;
    if (lo < 0 || hi > mnDay)
        return false;
    setRange(lo, hi);
    return true;
}

void Slider::mouseMoveEvent(QMouseEvent *apEvent)
{
    QSlider::mouseMoveEvent(apEvent);
    const QDateTime now = QDateTime::currentDateTime();
    // Allows one shift per half second; otherwise each mouse move outside the slider would shift
    // the range by another hour.
    if (mdtLastPan.isValid() && mdtLastPan.msecsTo(now) <= 499)
        return;
    const int x = qRound(apEvent->localPos().x());
    bool shifted = false;
    if (minimum() > 0 && x < 0)
        shifted = shiftRange(-mnHour);
    else if (x > width() && maximum() < mnDay - 1)
        shifted = shiftRange(mnHour);
    if (shifted)
        mdtLastPan = now;
}

void Slider::wheelEvent(QWheelEvent *apEvent)
{
    const Qt::KeyboardModifiers mods = apEvent->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    // An ignored event goes on to the parent, so the plain wheel does not change the time.
    if (!ctrl && !alt) {
        apEvent->ignore();
        return;
    }
    int lo = minimum();
    int hi = maximum();
    // Ctrl zooms by moving the end only: wheel down shows an hour more, wheel up an hour less.
    if (ctrl)
        hi += apEvent->angleDelta().y() < 0 ? mnHour : -mnHour;
    if (alt) {
        const int d = apEvent->angleDelta().x() > 0 ? mnHour : -mnHour;
        lo += d;
        hi += d;
    }
    // Refuses ranges that leave the day, fall below one hour or exclude the current value;
    // setRange would otherwise force the value to the nearest end.
    if (hi > mnDay || lo < 0 || hi - lo < mnHour || value() < lo || value() > hi) {
        apEvent->ignore();
        return;
    }
    // Hourly ticks above four hours, quarter hours from there down.
    if (ctrl)
        setTickInterval(hi - lo > 4 * mnHour ? mnHour : 15 * mnMinutes);
    setRange(lo, hi);
    apEvent->accept();
}

// ---------------------------------------------------------------- calendar

CalendarWidget::CalendarWidget(QWidget *apParent) : QCalendarWidget(apParent) {}

// Dates are kept in a set, so adding one twice has no effect, and only that cell is repainted.
void CalendarWidget::addMarkedDate(const QDate &aDate)
{
    mMarked.insert(aDate);
    updateCell(aDate);
}

void CalendarWidget::paintCell(QPainter *apPainter, const QRect &aRect, const QDate &aDate) const
{
    QCalendarWidget::paintCell(apPainter, aRect, aDate);
    if (!mMarked.contains(aDate))
        return;
    // The calendar uses the same painter for other cells, so its state is put back after the
    // circle. A cell 30 pixels high gets a radius of 13, which leaves room for the pen.
    apPainter->save();
    apPainter->setRenderHint(QPainter::Antialiasing, true);
    apPainter->setPen(QPen(Qt::yellow, 2));
    apPainter->setBrush(Qt::NoBrush);
    const double r = aRect.height() / 2.0 - 2;
    apPainter->drawEllipse(QPointF(aRect.left() + aRect.width() / 2.0, aRect.top() + aRect.height() / 2.0), r, r);
    apPainter->restore();
}
