/*
 * Runs the transport bar: its sliders, buttons and volume popup, and the play clock the tiles
 * follow. The clock is not counted up but derived from a pair of times, mdtWallBase and
 * mdtPlayBase, and the speed; speed changes, jumps and slider releases set a new pair and then
 * emit sig_speed_time_change, with true when the position jumped. While the speed is not 0, a 100
 * ms timer moves the slider and label and stops at the clip's ends. setTimeRange() must come
 * before setEndTime(), which measures from the start it stored.
 */
#include "playerctls.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

// The icons live in the library's resources (outside any namespace, as Q_INIT_RESOURCE requires).
void initPlayerResources()
{
    Q_INIT_RESOURCE(player);
}

namespace {
const QString kIconDir = QStringLiteral(":/ctrls/Resources/playerIcons-20150331/");
const QString kNoTime = QStringLiteral("--:--:--");

QToolButton *toolButton(QWidget *apParent, const char *apName, int anSize, const QString &astrIcon)
{
    auto *b = new QToolButton(apParent);
    b->setObjectName(QString::fromLatin1(apName));
    b->setMaximumSize(anSize, anSize);
    b->setIcon(QIcon(kIconDir + astrIcon));
    b->setIconSize(QSize(anSize, anSize));
    b->setAutoRaise(true);
    return b;
}
} // namespace

// Maps a pixel offset linearly to a value: for 0 to 3600000 over 600 pixels, offset 150 gives
// 900000. The product is formed in 64 bits because a range in milliseconds times pixels overflows
// an int. A length of 0 gives the minimum.
int tcJumpSlider::valueAt(int anMin, int anMax, int anPos, int anLength)
{
    if (anLength <= 0)
        return anMin;
    return int(qint64(anMin) + (qint64(anMax) - anMin) * anPos / anLength);
}

// Finds the value that puts the handle's centre under the pointer. The handle's travel is the
// groove less the handle's length: with a groove of 600 and a handle of 10 it is 590, and a press
// at 300 gives offset 295, the exact middle. Points beyond the ends are clamped to the minimum or
// maximum.
int tcJumpSlider::valueAtPoint(const QPoint &aPoint) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int handleLength = horizontal ? handle.width() : handle.height();
    const int span = qMax(0, (horizontal ? groove.width() : groove.height()) - handleLength);
    const int offset = (horizontal ? aPoint.x() - groove.left() : aPoint.y() - groove.top()) - handleLength / 2;
    const int value = valueAt(minimum(), maximum(), qBound(0, offset, span), span);
    // When the style counts from the far end, the value is mirrored: 30 in a range of 0 to 100
    // becomes 70. The sum is taken in 64 bits since both limits may be large.
    return opt.upsideDown ? int(qint64(minimum()) + maximum() - value) : value;
}

void tcJumpSlider::mousePressEvent(QMouseEvent *apEvent)
{
    const bool left = apEvent->button() == Qt::LeftButton;
    int value = 0;
    if (left) {
        value = valueAtPoint(apEvent->pos());
        // Moving the handle under the pointer before the base class sees the press makes its hit
        // test find the handle, so the same press goes on as a normal drag.
        setValue(value);
        apEvent->accept();
    }
    QSlider::mousePressEvent(apEvent);
    // Where the style's hit test misses the handle (a style sheet's handle margins, the groove's
    // ends), the base steps by pages and never reports a release: the press is held here instead.
    if (left && !isSliderDown()) {
        // Stops the page stepping the base has just begun, and the next line takes back the step
        // it made.
        setRepeatAction(SliderNoAction);
        setValue(value);
        mbHeld = true;
        setSliderDown(true);
    }
}

void tcJumpSlider::mouseMoveEvent(QMouseEvent *apEvent)
{
    // Drags that the base class recognised stay with it; here the pointer is followed just for a
    // press held by mousePressEvent.
    if (!mbHeld) {
        QSlider::mouseMoveEvent(apEvent);
        return;
    }
    setSliderPosition(valueAtPoint(apEvent->pos()));
    apEvent->accept();
}

void tcJumpSlider::mouseReleaseEvent(QMouseEvent *apEvent)
{
    QSlider::mouseReleaseEvent(apEvent);
    if (mbHeld && apEvent->button() == Qt::LeftButton) {
        mbHeld = false;
        // Emits sliderReleased, which the bar waits for to seek; for a held press the base class
        // does not emit it.
        setSliderDown(false);
        apEvent->accept();
    }
}

// The handle's leading edge in pixels along the slider's direction: left when horizontal, top when
// vertical. sliderChange() compares it with the edge last painted.
int tcJumpSlider::handleLeft() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    return orientation() == Qt::Horizontal ? handle.left() : handle.top();
}

void tcJumpSlider::sliderChange(SliderChange aeChange)
{
    // The clock's ticks move the value every 100 ms; the handle (and the played band up to it) only
    // every few ticks on a long clip: nothing is repainted while it stays.
    if (aeChange == SliderValueChange && mnPaintedHandle >= 0 && handleLeft() == mnPaintedHandle)
        return;
    QSlider::sliderChange(aeChange);
}

// Paints in three layers: the groove, the played band over it up to the handle's centre, and the
// handle last so that it covers the band's end.
void tcJumpSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Must be noted on each paint, as sliderChange() skips repaints by comparing with it.
    mnPaintedHandle = handleLeft();
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);

    QRect band = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    band.setRight(handle.center().x());
    // The order counts, since center() is read again after the top has moved: for a groove of rows
    // 0 to 9 the top becomes 5, the centre then 7 and the bottom 5.
    band.setTop(band.center().y() + 1);
    band.setBottom(band.center().y() - 2);
    const QColor highlight = palette().color(QPalette::Highlight);
    QLinearGradient gradient(band.center().x(), band.top(), band.center().x(), band.bottom());
    gradient.setColorAt(0, highlight.darker(120));
    gradient.setColorAt(1, highlight.lighter(108));
    painter.setPen(QPen(highlight.darker(130), 1));
    painter.setBrush(gradient);
    painter.drawRect(band);

    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
}

// Qt::Popup makes this a window of its own that closes when the user presses outside it. The
// slider's changes are passed on as the popup's own signal, so the bar needs no access to the
// slider.
tcVolPopUp::tcVolPopUp(QWidget *apParent) : QWidget(apParent, Qt::Popup)
{
    resize(40, 180);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("Layout"));
    layout->setSpacing(6);
    layout->setContentsMargins(6, 6, 6, 6);
    mpSlider = new QSlider(Qt::Vertical, this);
    mpSlider->setObjectName(QStringLiteral("slider_Level"));
    layout->addWidget(mpSlider);
    connect(mpSlider, &QSlider::valueChanged, this, &tcVolPopUp::valueChanged);
}

// Creates the bar's widgets and layouts without connecting anything. Texts such as "x32" and the
// pause icon are placeholders that the constructor replaces. Widgets get the bar as parent and are
// deleted with it; the object names are what a style sheet or findChild can address them by.
void Ui_tcPlayerCtls::setupUi(QWidget *apBar)
{
    apBar->setObjectName(QStringLiteral("tcPlayerCtls"));
    apBar->setWindowTitle(QStringLiteral("Player Controls"));
    apBar->resize(604, 83);
    apBar->setMinimumSize(600, 80);
    apBar->setMaximumHeight(83);
    apBar->setWindowOpacity(0.6);
    apBar->setAutoFillBackground(false);

    verticalLayout = new QVBoxLayout(apBar);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    horizontalSlider_Time = new tcJumpSlider(Qt::Horizontal, apBar);
    horizontalSlider_Time->setObjectName(QStringLiteral("horizontalSlider_Time"));
    horizontalSlider_Time->setMaximumHeight(10);
    horizontalSlider_Time->setTickPosition(QSlider::NoTicks);
    verticalLayout->addWidget(horizontalSlider_Time);

    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    label_CurrentTime = new QLabel(QStringLiteral("Current Time"), apBar);
    label_CurrentTime->setObjectName(QStringLiteral("label_CurrentTime"));
    label_CurrentTime->setFixedWidth(150);
    label_CurrentTime->setAlignment(Qt::AlignCenter);
    horizontalLayout->addWidget(label_CurrentTime);
    horizontalLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    toolButton_RR = toolButton(apBar, "toolButton_RR", 30, QStringLiteral("RW-Button.png"));
    toolButton_JB = toolButton(apBar, "toolButton_JB", 30, QStringLiteral("Jump-Back-Button.png"));
    toolButton_Play = toolButton(apBar, "toolButton_Play", 50, QStringLiteral("Pause-Button.png"));
    toolButton_JF = toolButton(apBar, "toolButton_JF", 30, QStringLiteral("Jump-Forward-Button.png"));
    toolButton_FF = toolButton(apBar, "toolButton_FF", 30, QStringLiteral("FF-Button.png"));
    for (QToolButton *b : {toolButton_RR, toolButton_JB, toolButton_Play, toolButton_JF, toolButton_FF})
        horizontalLayout->addWidget(b);
    label_Speed = new QLabel(QStringLiteral("x32"), apBar);
    label_Speed->setObjectName(QStringLiteral("label_Speed"));
    label_Speed->setMaximumSize(30, 20);
    label_Speed->setAlignment(Qt::AlignCenter);
    horizontalLayout->addWidget(label_Speed);
    horizontalLayout->addItem(new QSpacerItem(60, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addItem(new QSpacerItem(15, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    toolButton_Vol = toolButton(apBar, "toolButton_Vol", 30, QStringLiteral("Sound-Button-On.png"));
    toolButton_Vol->setText(QStringLiteral("..."));
    horizontalLayout->addWidget(toolButton_Vol);
    horizontalSlider = new QSlider(Qt::Horizontal, apBar);
    horizontalSlider->setObjectName(QStringLiteral("horizontalSlider"));
    horizontalSlider->setMaximumWidth(75);
    horizontalSlider->setRange(0, 100);
    // Set before the constructor connects valueChanged, so this does not reach setVolume().
    horizontalSlider->setValue(100);
    horizontalLayout->addWidget(horizontalSlider);
    verticalLayout->addLayout(horizontalLayout);

    horizontalLayout_Times = new QHBoxLayout;
    horizontalLayout_Times->setObjectName(QStringLiteral("horizontalLayout_Times"));
    horizontalLayout_Times->setSpacing(0);
    horizontalLayout_Times->setContentsMargins(-1, 0, -1, 0);
    label_MinTime = new QLabel(QStringLiteral("Min Time"), apBar);
    label_MinTime->setObjectName(QStringLiteral("label_MinTime"));
    label_MaxTime = new QLabel(QStringLiteral("Max Time"), apBar);
    label_MaxTime->setObjectName(QStringLiteral("label_MaxTime"));
    label_MaxTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_Times->addWidget(label_MinTime);
    horizontalLayout_Times->addWidget(label_MaxTime);
    verticalLayout->addLayout(horizontalLayout_Times);
}

// Builds the widgets first, then connects them, then sets the idle texts and the play icon. The
// refresh timer is set up here but not started; setSpeed() does that.
tcPlayerCtls::tcPlayerCtls(QWidget *apParent) : QWidget(apParent), mpUi(new Ui_tcPlayerCtls)
{
    initPlayerResources();
    mpUi->setupUi(this);
    mstrSoundOn = kIconDir + QStringLiteral("Sound-Button-On.png");
    mstrSoundOff = kIconDir + QStringLiteral("Sound-Button-Off.png");
    mstrPlay = kIconDir + QStringLiteral("Play-Button.png");
    mstrPause = kIconDir + QStringLiteral("Pause-Button.png");
    // Hidden, yet still kept up to date by setTimeRange(), setEndTime() and resetControls(), so
    // they can be shown without further work.
    mpUi->label_MinTime->hide();
    mpUi->label_MaxTime->hide();
    setMaximumHeight(70);
    mpUi->toolButton_Vol->setIcon(QIcon(mstrSoundOn));
    // Has no parent, hence the explicit delete in the destructor.
    mpVolPopUp = new tcVolPopUp;
    setContextMenuPolicy(Qt::ActionsContextMenu);
    mpUi->toolButton_Vol->setContextMenuPolicy(Qt::CustomContextMenu);
    mpRefreshTimer = new QTimer(this);

    connect(mpUi->toolButton_Vol, &QWidget::customContextMenuRequested, this, &tcPlayerCtls::showPopupVolume);
    // The popup's slider and the one on the bar both feed setVolume(); neither moves the other,
    // and the last one moved decides.
    connect(mpVolPopUp, &tcVolPopUp::valueChanged, this, &tcPlayerCtls::setVolume);
    connect(mpUi->horizontalSlider, &QSlider::valueChanged, this, &tcPlayerCtls::setVolume);
    connect(mpUi->toolButton_Vol, &QToolButton::clicked, this, &tcPlayerCtls::slot_toggleAudio);
    // The transport buttons act on the press itself, while the mute button above waits for the
    // full click.
    connect(mpUi->toolButton_Play, &QToolButton::pressed, this, &tcPlayerCtls::slot_play);
    connect(mpUi->toolButton_FF, &QToolButton::pressed, this, &tcPlayerCtls::slot_FF);
    connect(mpUi->toolButton_RR, &QToolButton::pressed, this, &tcPlayerCtls::slot_RR);
    connect(mpUi->toolButton_JB, &QToolButton::pressed, this, &tcPlayerCtls::slot_JB);
    connect(mpUi->toolButton_JF, &QToolButton::pressed, this, &tcPlayerCtls::slot_JF);
    // Seeking happens on release, so a drag does not send a seek for every position it passes.
    connect(mpUi->horizontalSlider_Time, &QSlider::sliderReleased, this, &tcPlayerCtls::slot_SliderReleased);
    connect(mpRefreshTimer, &QTimer::timeout, this, &tcPlayerCtls::slot_sliderTimer);

    mpUi->label_Speed->setText(QStringLiteral("x%1").arg(mnSpeed));
    mpUi->label_CurrentTime->setText(kNoTime);
    mpUi->label_MinTime->setText(kNoTime);
    mpUi->label_MaxTime->setText(kNoTime);
    mpRefreshTimer->setInterval(100);
    mpRefreshTimer->setSingleShot(false);
    setPlayIcon(false);
}

tcPlayerCtls::~tcPlayerCtls()
{
    mpRefreshTimer->stop();
    // Frees the struct of pointers; the widgets themselves are children of the bar and are deleted
    // by Qt.
    delete mpUi;
    delete mpVolPopUp;
}

// Accepted so that a press on the bar's bare area does not travel on to the parent widget; the
// same holds for moves below.
void tcPlayerCtls::mousePressEvent(QMouseEvent *apEvent)
{
    apEvent->accept();
}

void tcPlayerCtls::mouseMoveEvent(QMouseEvent *apEvent)
{
    apEvent->accept();
}

void tcPlayerCtls::setPlayIcon(bool abPlaying)
{
    mpUi->toolButton_Play->setIcon(QIcon(abPlaying ? mstrPause : mstrPlay));
}

// The play base plus the wall time passed since the wall base, times the speed. With base 10:00:00
// and 5 s passed, speed 4 gives 10:00:20, speed -2 gives 09:59:50 and speed 0 stays at 10:00:00.
// Null until both bases are set. The result is not limited to the clip; the tick and
// setCurrentTime() see to that.
QDateTime tcPlayerCtls::currentPlayTime() const
{
    if (mdtWallBase.isNull() || mdtPlayBase.isNull()) {
        qDebug() << "Sync Times invalid";
        return QDateTime();
    }
    return mdtPlayBase.addMSecs(mdtWallBase.msecsTo(now()) * mnSpeed);
}

// Declares that the clip's time adtStart is shown at the wall time adtWallBase, and makes adtStart
// the lower limit. Times are kept in UTC, so a daylight saving change does not shift the
// arithmetic; local time is used for display. Neither the timer nor the play icon is touched here.
void tcPlayerCtls::setTimeRange(const QDateTime &adtWallBase, const QDateTime &adtStart, int anSpeed)
{
    mdtWallBase = adtWallBase.toUTC();
    mdtPlayBase = adtStart.toUTC();
    mdtMin = mdtPlayBase;
    mnSpeed = anSpeed;
    mpUi->label_MinTime->setText(adtStart.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    updateCurrentTimeLabel();
}

void tcPlayerCtls::setEndTime(const QDateTime &adtEnd)
{
    mdtMax = adtEnd.toUTC();
    // The slider counts milliseconds from the clip's start in an int, so the span is capped at
    // 2147483647, about 24.8 days. An end before the start gives 0.
    const qint64 span = qBound<qint64>(0, mdtMin.msecsTo(mdtMax), std::numeric_limits<int>::max());
    mpUi->horizontalSlider_Time->setRange(0, int(span));
    mpUi->horizontalSlider_Time->setValue(0);
    mpUi->label_MaxTime->setText(adtEnd.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    qDebug() << "Slider Max: " << mpUi->horizontalSlider_Time->maximum();
}

void tcPlayerCtls::setDateFormat(const QString &astrFormat)
{
    mstrDateFormat = astrFormat;
    updateCurrentTimeLabel();
}

// Returns to the state without a clip. With null bases currentPlayTime() yields a null time. No
// sig_speed_time_change is emitted, so the tiles are not told.
void tcPlayerCtls::resetControls()
{
    mpUi->label_CurrentTime->setText(kNoTime);
    mpUi->label_MinTime->setText(kNoTime);
    mpUi->label_MaxTime->setText(kNoTime);
    setPlayIcon(false);
    mnSpeed = 0;
    mpUi->horizontalSlider_Time->setValue(0);
    mdtWallBase = mdtPlayBase = mdtMin = mdtMax = QDateTime();
    mpRefreshTimer->stop();
}

void tcPlayerCtls::setSpeed(int anSpeed)
{
    setPlayIcon(anSpeed != 0);
    if (anSpeed != 0)
        mpRefreshTimer->start();
    else
        mpRefreshTimer->stop();
    // The time reached so far is fixed with the old speed before the new one is stored. After 10 s
    // at speed 1, changing to 4 without this would count those 10 s fourfold and jump ahead by 30
    // s.
    mdtPlayBase = currentPlayTime();
    mdtWallBase = now();
    mnSpeed = anSpeed;
    mpUi->label_Speed->setText(QStringLiteral("x%1").arg(anSpeed));
    qDebug() << "setSpeed - Speed: " << anSpeed;
    // False tells listeners that the speed changed but the position did not jump.
    emit sig_speed_time_change(false);
}

// Jumps to a time, held within the clip's start and end where these are set, and leaves the speed
// as it is. Slider and label are updated before the signal goes out, so listeners find the bar and
// its clock at the new position.
void tcPlayerCtls::setCurrentTime(const QDateTime &adtTime)
{
    mdtPlayBase = adtTime.toUTC();
    mdtWallBase = now();
    if (mdtMin.isValid() && mdtPlayBase < mdtMin)
        mdtPlayBase = mdtMin;
    if (mdtMax.isValid() && mdtPlayBase > mdtMax)
        mdtPlayBase = mdtMax;
    mpUi->horizontalSlider_Time->setValue(int(qBound<qint64>(0, mdtMin.msecsTo(mdtPlayBase), std::numeric_limits<int>::max())));
    updateCurrentTimeLabel();
    emit sig_speed_time_change(true);
}

// Toggles between pause and normal speed: anything but 0, reverse included, pauses, and resuming
// starts at 1 rather than at the earlier speed.
void tcPlayerCtls::slot_play()
{
    qDebug() << "slot_PLay";
    if (mnSpeed != 0) {
        qDebug() << "slot_PLay - 0";
        setSpeed(0);
    } else {
        qDebug() << "slot_PLay - 1";
        setSpeed(1);
    }
}

// Goes one step up the ladder -32 ... -2, -1, 0, 1, 2 ... 32: forward speeds double up to 32,
// reverse speeds halve, so -8 becomes -4. The step from -1 to 0 pauses before playback turns
// forward.
void tcPlayerCtls::slot_FF()
{
    int next = mnSpeed;
    if (mnSpeed == 0)
        next = 1;
    else if (mnSpeed > 0)
        next = qMin(mnSpeed * 2, 32);
    else if (mnSpeed == -1)
        next = 0;
    else
        next = mnSpeed / 2;
    setSpeed(next);
}

// The mirror of slot_FF, one step down the same ladder: 8 becomes 4, 1 pauses, 0 starts reverse at
// -1, and reverse doubles down to -32.
void tcPlayerCtls::slot_RR()
{
    int next = mnSpeed;
    if (mnSpeed == 0)
        next = -1;
    else if (mnSpeed == 1)
        next = 0;
    else if (mnSpeed > 0)
        next = mnSpeed / 2;
    else
        next = qMax(mnSpeed * 2, -32);
    setSpeed(next);
}

// Moves back 10 s of clip time whatever the speed; setCurrentTime() stops it at the clip's start,
// and at the end for the jump forward.
void tcPlayerCtls::slot_JB()
{
    setCurrentTime(currentPlayTime().addSecs(-10));
    qDebug() << "slot_JB";
}

void tcPlayerCtls::slot_JF()
{
    setCurrentTime(currentPlayTime().addSecs(10));
    qDebug() << "slot_JF";
}

void tcPlayerCtls::slot_sliderTimer()
{
    const qint64 a = mdtMin.msecsTo(currentPlayTime());
    const qint64 b = mdtMin.msecsTo(mdtMax);
    // While the user holds the handle, the clock runs on but leaves the slider alone, or the
    // handle would be pulled away from the pointer.
    if (!mpUi->horizontalSlider_Time->isSliderDown())
        mpUi->horizontalSlider_Time->setValue(int(qBound<qint64>(0, a, std::numeric_limits<int>::max())));
    // Reaching either end pauses and returns to the start: in a clip of 60000 ms a tick at 60100
    // does so, as does reverse play arriving at 0. Without a range both spans are 0, so pressing
    // play ends at the first tick.
    if (a <= 0 || a > b) {
        // The speed goes first, so the jump's signal is sent with playback already paused and the
        // clock stays exactly at the start.
        setSpeed(0);
        setCurrentTime(mdtMin);
    }
    updateCurrentTimeLabel();
}

void tcPlayerCtls::slot_SliderReleased()
{
    // The slider's value is milliseconds from the clip's start, so adding it to mdtMin gives the
    // new play time directly.
    mdtPlayBase = mdtMin.addMSecs(mpUi->horizontalSlider_Time->value());
    mdtWallBase = now();
    qDebug() << "slot_SliderReleased";
    emit sig_speed_time_change(true);
    // Run by hand because the timer is stopped while paused; the label then follows at once, and
    // the end checks apply as well.
    slot_sliderTimer();
}

void tcPlayerCtls::slot_SliderPresseed()
{
}

// Shows the date and local time of day, or else the time since the clip's start: 3725000 ms is
// 3725 s and reads 01:02:05.
void tcPlayerCtls::updateCurrentTimeLabel()
{
    const QDateTime clock = currentPlayTime();
    if (mbShowDate) {
        mpUi->label_CurrentTime->setText(clock.toLocalTime().toString(mstrDateFormat + QStringLiteral(" HH:mm:ss")));
        return;
    }
    const qint64 s = mdtMin.msecsTo(clock) / 1000;
    mpUi->label_CurrentTime->setText(QStringLiteral("%1:%2:%3")
                                         .arg(s / 3600, 2, 10, QLatin1Char('0'))
                                         .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
                                         .arg(s % 60, 2, 10, QLatin1Char('0')));
}

void tcPlayerCtls::setVolume(int anVal)
{
    qDebug() << "vol=" << anVal;
    // Kept even while muted, so that slot_toggleAudio() can restore the level chosen last. The
    // slider's 0 to 100 is sent as 0.0 to 1.0.
    mnVolume = anVal;
    if (!mbMuted)
        emit sig_volume(anVal / 100.0);
}

// Muting sends volume 0 without touching mnVolume; unmuting sends the stored level again.
void tcPlayerCtls::slot_toggleAudio()
{
    mbMuted = !mbMuted;
    if (mbMuted) {
        emit sig_volume(0.0);
        mpUi->toolButton_Vol->setIcon(QIcon(mstrSoundOff));
    } else {
        emit sig_volume(mnVolume / 100.0);
        mpUi->toolButton_Vol->setIcon(QIcon(mstrSoundOn));
    }
}

void tcPlayerCtls::showPopupVolume(QPoint pos)
{
    // The button's position is relative to the bar, so the bar maps it to the screen. Taking off
    // the popup's height puts its lower edge at the button's top: with the button at 600 and a
    // height of 180 it opens at 420.
    QPoint p = mapToGlobal(mpUi->toolButton_Vol->pos());
    p.setY(p.y() - mpVolPopUp->height());
    qDebug() << "pos = " << pos;
    qDebug() << "newpos =" << p;
    mpVolPopUp->move(p);
    mpVolPopUp->show();
}
