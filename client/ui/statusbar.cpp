/*
 * Builds the bar's widgets and switches them between live and playback. The constructor only fixes
 * the size; init() creates the children, and the mode and position methods do nothing before it
 * has run. mbPlayback is the shared state: sizeSpacer() and decideMessageArea() both read it, so a
 * mode change sets it before calling them. User actions leave as the bar's signals, except that
 * the speed box also drives the playback controller directly. Changes made by the program use
 * silent setters or signal blockers, so that they don't come back as user actions.
 */
#include "statusbar.h"

#include "appglobals.h"
#include "scrolldots.h"
#include "slider.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QSplitter>
#include <QTimerEvent>

namespace {

const QString kResourcePrefix = QStringLiteral(":/CQClient/resources/");
// The order is a contract: slot_speedChanged(), enterPlayback() and setReverseAllowed() address
// the buttons by index (1 rew, 2 reverse, 3 pause, 4 play, 5 ff). The names also form the image
// file names.
const char *const kPlayerNames[7] = {"jumpback", "rew", "reverse", "pause", "play", "ff", "jumpfwd"};

// An empty name stays empty instead of becoming a bare prefix, because SvgLabelButton takes an
// empty path to mean no image.
QString image(const QString &astrName)
{
    return astrName.isEmpty() ? QString() : kResourcePrefix + astrName;
}

} // namespace

// Steps away from zero double the value and steps towards it halve it, passing through 1, 0 and
// -1. Stepping down from 4 gives 2, 1, 0, -1, -2. A typed value need not be a power of two: 3 goes
// up to 6, or down to 1 by integer division.
void SpinBoxPow2::stepBy(int aiSteps)
{
    int v = value();
    for (int i = 0; i < qAbs(aiSteps); ++i) {
        const bool up = aiSteps > 0;
        if (v == 0)
            v = up ? 1 : -1;
        else if ((v > 0) == up)
            v *= 2;
        else
            v = qAbs(v) == 1 ? 0 : v / 2;
    }
    // Set once after the loop, so a step of several emits at most one valueChanged. The range is
    // applied here too: 16 stepped up becomes 32 and is cut back to 16.
    setValue(v);
}

StatusBar::StatusBar(QWidget *apParent) : QWidget(apParent)
{
    setFixedHeight(30);
    setContentsMargins(0, 0, 0, 1);
}

// Gives null when the main window is not set or does not implement tcStatusBarHost, so each caller
// tests the result.
tcStatusBarHost *StatusBar::host() const
{
    return dynamic_cast<tcStatusBarHost *>(gpMainWindow);
}

SvgLabelButton *StatusBar::makeButton(QWidget *apParent, int aiW, int aiH, const QString &astrOff,
                                      const QString &astrOn, const QString &astrTip)
{
    auto *b = new SvgLabelButton(apParent);
    b->setFrameStyle(0);
    b->setFixedSize(aiW, aiH);
    b->setImages(image(astrOff), image(astrOn));
    if (!astrTip.isEmpty())
        b->setToolTip(astrTip);
    return b;
}

// Call it once, before the bar is used. The splitter may be null, in which case the left spacer
// gets no width from it; the bar only keeps the pointer.
void StatusBar::init(QSplitter *apSplitter)
{
    // The controller is fetched just this once, so the host must already be able to supply it;
    // otherwise the speed box stays unconnected to it.
    if (tcStatusBarHost *h = host())
        mpPlayController = h->playbackController();

    mpLayout = new QHBoxLayout(this);
    mpLayout->setContentsMargins(0, 0, 16, 0);
    mpLayout->setSpacing(4);
    mpLeft = new QWidget(this);
    mpLeftLayout = new QHBoxLayout(mpLeft);
    mpLeftLayout->setContentsMargins(0, 0, 5, 0);
    mpLeft->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    mpLayout->addWidget(mpLeft, 0, Qt::AlignLeft);
    mpRight = new QWidget(this);
    mpRightLayout = new QHBoxLayout(mpRight);
    mpRightLayout->setContentsMargins(0, 0, 0, 0);
    mpRight->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    // With stretch 1 against 0 for the left part, the right part takes the spare width.
    mpLayout->addWidget(mpRight, 1);

    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    mpDateTime = new QLabel(mpLeft);
    mpDateTime->setFont(fixed);
    mpDateTime->setContentsMargins(16, 0, 0, 0);
    mpDateTime->hide();
    mpLeftLayout->addWidget(mpDateTime);
    mpLeftLayout->addStretch();
    mpSpeedLabel = new QLabel(QStringLiteral("Speed x"), mpLeft);
    mpSpeedLabel->setFont(fixed);
    mpSpeedLabel->hide();
    mpLeftLayout->addWidget(mpSpeedLabel);
    mpSpeed = new SpinBoxPow2(mpLeft);
    mpSpeed->setFont(fixed);
    mpSpeed->setRange(-16, 16);
    mpSpeed->setFixedSize(45, 25);
    mpSpeed->setFocusPolicy(Qt::NoFocus);
    mpSpeed->hide();
    mpLeftLayout->addWidget(mpSpeed);
    // The controller is known only as a QObject, hence the string-based connect. The slot is
    // looked up at run time, so renaming it would not cause a compile error here.
    if (mpPlayController)
        connect(mpSpeed, SIGNAL(valueChanged(int)), mpPlayController, SLOT(slot_playSpeed(int)));
    connect(mpSpeed, QOverload<int>::of(&QSpinBox::valueChanged), this, &StatusBar::slot_speedChanged);
    mpPlayerGroup = new SvgButtonGroup;
    mpPlayerGroup->setParent(this);
    for (int i = 0; i < 7; ++i) {
        const QString name = QString::fromLatin1(kPlayerNames[i]);
        // The two jump buttons get no checked image, and SvgLabelButton never toggles without one.
        // They therefore act as plain push buttons and leave the checked player button alone.
        const bool jump = i == 0 || i == 6;
        mpPlayers[i] = makeButton(mpLeft, 15, 15, name + QStringLiteral(".svg"),
                                  jump ? QString() : name + QStringLiteral("-on.svg"), QString());
        mpPlayers[i]->mbCheckable = true;
        mpPlayers[i]->hide();
        mpPlayerGroup->addButton(mpPlayers[i]);
        mpLeftLayout->addWidget(mpPlayers[i]);
    }
    // Uses sig_clicked rather than sig_checked so that the jump buttons, and presses on an already
    // checked button, are reported as well.
    connect(mpPlayerGroup, &SvgButtonGroup::sig_clicked, this, &StatusBar::sig_playerButtonClicked);

    mpSplitter = apSplitter;
    mpSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    mpLeftLayout->addSpacerItem(mpSpacer);
    sizeSpacer();
    if (mpSplitter)
        connect(mpSplitter, &QSplitter::splitterMoved, this, &StatusBar::slot_updateSpacer);

    mpModeGroup = new SvgButtonGroup;
    mpModeGroup->setParent(this);
    mpPlayback = makeButton(mpRight, 21, 19, QStringLiteral("stream-off.svg"), QStringLiteral("stream.svg"),
                            QStringLiteral("Show the playback and EZ Search dialog."));
    mpPlayback->mbCheckable = true;
    // Playback reports each press, even when already checked, whereas Live below reports only a
    // change to checked.
    connect(mpPlayback, &SvgLabelButton::sig_clicked, this, &StatusBar::sig_playbackClicked);
    mpLive = makeButton(mpRight, 27, 19, QStringLiteral("live_off.svg"), QStringLiteral("live.svg"),
                        QStringLiteral("Enter live mode."));
    mpLive->mbCheckable = true;
    mpLive->setChecked(true);
    // Connected before the button joins the group, so receivers of sig_liveClicked run before the
    // group unchecks Playback.
    connect(mpLive, &SvgLabelButton::sig_toggled, this, &StatusBar::sig_liveClicked);
    mpModeGroup->addButton(mpPlayback);
    mpModeGroup->addButton(mpLive);
    mpAudio = makeButton(mpRight, 27, 19, QStringLiteral("audio_off.svg"), QStringLiteral("audio_on.svg"),
                         QStringLiteral("Toggle audio."));
    mpAudio->mbCheckable = true;
    // Audio is the one button here that a second press switches off; it belongs to no group.
    mpAudio->mbUncheckable = true;
    connect(mpAudio, &SvgLabelButton::sig_toggled, this, &StatusBar::sig_audioClicked);
    mpRightLayout->addWidget(mpPlayback);
    mpRightLayout->addWidget(mpLive);
    mpRightLayout->addWidget(mpAudio);

    // Created without a parent; adding it to the layout makes mpRight its parent.
    mpMessage = new QLabel;
    mpRightLayout->addWidget(mpMessage);
    mpDots = new ScrollDots(this);
    mpRightLayout->addWidget(mpDots, 1, Qt::AlignHCenter);
    connect(mpDots, &ScrollDots::sig_pageChanged, this, &StatusBar::sig_pageChanged);
    mpSlider = new Slider(mpRight);
    mpSlider->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    mpSlider->hide();
    mpSlider->setShowLabels(true);
    mpSlider->setShowHoverLabel(true);
    mpRightLayout->addWidget(mpSlider, 1);
    connect(mpSlider, &Slider::sig_sliderChanged, this, &StatusBar::sig_sliderChanged);

    mpLayoutGroup = new SvgButtonGroup;
    mpLayoutGroup->setParent(this);
    // The loop starts at 0 so that a button's group index equals its grid size: index 3 loads
    // layout3x3-off.svg and layout3x3.svg. Index 0 is the custom layout, hidden until it is asked
    // for.
    for (int n = 0; n <= 6; ++n) {
        const QString base = QStringLiteral("layout%1x%1").arg(n);
        SvgLabelButton *b = n == 0 ? makeButton(mpRight, 15, 15, QStringLiteral("layout.svg"),
                                                QStringLiteral("layout-on.svg"), QString())
                                   : makeButton(mpRight, 15, 15, base + QStringLiteral("-off.svg"),
                                                base + QStringLiteral(".svg"), QString());
        b->mbCheckable = true;
        if (n == 0)
            b->hide();
        mpLayoutGroup->addButton(b);
        mpRightLayout->addWidget(b);
    }
    // sig_checked fires only when the choice changes, so pressing the current layout again sends
    // nothing.
    connect(mpLayoutGroup, &SvgButtonGroup::sig_checked, this, &StatusBar::sig_layoutClicked);
    mpRightLayout->addSpacerItem(new QSpacerItem(15, 30, QSizePolicy::Minimum, QSizePolicy::Minimum));
    mpFullScreen = makeButton(mpRight, 15, 15, QStringLiteral("fullScreen.svg"), QString(),
                              QStringLiteral("Enters full screen mode; press F11 to toggle."));
    connect(mpFullScreen, &SvgLabelButton::sig_clicked, this, [this] { emit sig_fullScreenClicked(); });
    mpRightLayout->addWidget(mpFullScreen);
    mpRightLayout->invalidate();
    // Comes last because it uses the message label, the dots and the slider, which must all exist.
    decideMessageArea();
}

// Keeps the right part lined up with the splitter in live mode. A negative width means that the
// first pane's size is used, less 5: a pane of 205 gives 200. In playback the width is 0, leaving
// the room to the date, speed and player buttons.
void StatusBar::sizeSpacer(int aiWidth)
{
    if (!mpSpacer)
        return;
    int w = 0;
    if (!mbPlayback) {
        if (aiWidth >= 0)
            w = aiWidth;
        else if (mpSplitter && !mpSplitter->sizes().isEmpty())
            w = mpSplitter->sizes().first() - 5;
    }
    mpSpacer->changeSize(qMax(0, w), 30, QSizePolicy::Minimum, QSizePolicy::Minimum);
    // A changed spacer size takes effect only once its layout is invalidated.
    mpLeftLayout->invalidate();
}

// splitterMoved also carries the handle index; only the position is taken.
void StatusBar::slot_updateSpacer(int aiWidth)
{
    sizeSpacer(aiWidth);
}

void StatusBar::showMessage(const QString &astrText, int aiSeconds)
{
    // Drop the timer of the previous message first, or it would clear the new one too early.
    if (mnTimerId) {
        killTimer(mnTimerId);
        mnTimerId = 0;
    }
    if (!mpMessage)
        return;
    mpMessage->setText(astrText);
    mpMessage->show();
    if (mpSlider)
        mpSlider->hide();
    // With 0 seconds no timer is started and the text stays until something replaces it.
    if (aiSeconds != 0)
        mnTimerId = startTimer(aiSeconds * 1000, Qt::CoarseTimer);
}

void StatusBar::timerEvent(QTimerEvent *apEvent)
{
    if (apEvent->timerId() != mnTimerId)
        return QWidget::timerEvent(apEvent);
    // QObject timers repeat, so this one is killed at its first timeout to act as a single shot.
    killTimer(mnTimerId);
    mnTimerId = 0;
    if (mpMessage)
        mpMessage->clear();
    decideMessageArea();
}

// Picks what fills the middle of the bar. Playback always gets the slider. In live mode, two or
// more pages show the dots unless a sequence is running, and otherwise the message label is shown.
// A missing host counts as no sequence. The live branch does not touch the slider; enterLive()
// hides it.
void StatusBar::decideMessageArea()
{
    if (!mpMessage)
        return;
    if (mbPlayback) {
        mpSlider->show();
        mpMessage->hide();
        mpDots->hide();
        return;
    }
    const bool sequence = host() && host()->sequenceRunning();
    const bool dots = mpDots->pageCount() >= 2 && !sequence;
    mpDots->setVisible(dots);
    mpMessage->setVisible(!dots);
}

void StatusBar::setPageCount(int aiPages)
{
    if (!mpDots)
        return;
    // Set the count first, because decideMessageArea() reads it back from the dots.
    mpDots->setPageCount(aiPages);
    decideMessageArea();
}

void StatusBar::setPageScrollBar(QScrollBar *apBar)
{
    if (mpDots)
        mpDots->setScrollBar(apBar);
}

void StatusBar::checkLayoutButton(int aiIndex)
{
    if (!mpLayoutGroup)
        return;
    // checkIndex() ignores an index out of range, so -1 or 7 goes through checkButton(nullptr)
    // instead, which unchecks every layout button.
    if (aiIndex < 0 || aiIndex >= mpLayoutGroup->count())
        mpLayoutGroup->checkButton(nullptr);
    else
        mpLayoutGroup->checkIndex(aiIndex);
}

void StatusBar::setCustomLayoutVisible(bool abVisible)
{
    if (mpLayoutGroup)
        mpLayoutGroup->at(0)->setVisible(abVisible);
}

void StatusBar::setLayoutButtonsVisible(bool abVisible, bool abCustomVisible)
{
    if (!mpLayoutGroup)
        return;
    mpLayoutGroup->at(0)->setVisible(abVisible && abCustomVisible);
    for (int i = 1; i < mpLayoutGroup->count(); ++i)
        mpLayoutGroup->at(i)->setVisible(abVisible);
}

void StatusBar::hiliteLayoutButtons(const QList<int> &alIndices)
{
    if (!mpLayoutGroup)
        return;
    // Buttons not in the list get an empty style sheet, which removes an earlier highlight; an
    // empty list clears them all.
    for (int i = 0; i < mpLayoutGroup->count(); ++i)
        mpLayoutGroup->at(i)->setStyleSheet(alIndices.contains(i) ? mstrHilite : QString());
}

void StatusBar::setRecordBar(const QByteArray &abaBar)
{
    if (mpSlider)
        mpSlider->setRecordBar(abaBar);
}

void StatusBar::enterPlayback(const QDateTime &adtTime, int aiPlayCount, int aiPending)
{
    if (!mpSlider)
        return;
    // Must precede sizeSpacer() and decideMessageArea(), which choose by this flag.
    mbPlayback = true;
    mpPlayback->setChecked(true);
    mpLive->setChecked(false);
    mbReverseAllowed = aiPending > 0;
    mpMessage->hide();
    mpSlider->show();
    mpSpeedLabel->show();
    mpSpeed->show();
    mpDateTime->show();
    for (SvgLabelButton *b : mpPlayers)
        b->show();
    sizeSpacer();
    // Has to follow the loop that shows all the player buttons, or rew and reverse would reappear.
    if (!mbReverseAllowed) {
        mpPlayers[1]->hide();
        mpPlayers[2]->hide();
    }
    mpSlider->setTime(adtTime.time());
    {
        // Blocked so that the reset to normal speed reaches neither the controller nor
        // slot_speedChanged(). That is why the play button, index 4, is checked by hand below.
        const QSignalBlocker block(mpSpeed);
        mpSpeed->setValue(1);
    }
    mpPlayerGroup->checkIndex(4);
    mnPlayCount = aiPlayCount;
    mpSlider->setPlayCount(aiPlayCount);
    decideMessageArea();
}

// setChecked() emits nothing, so entering live this way does not send sig_liveClicked.
void StatusBar::enterLive()
{
    if (!mpSlider)
        return;
    mbPlayback = false;
    mpPlayback->setChecked(false);
    mpLive->setChecked(true);
    mpMessage->show();
    mpSlider->hide();
    mpSpeedLabel->hide();
    mpSpeed->hide();
    mpDateTime->hide();
    for (SvgLabelButton *b : mpPlayers)
        b->hide();
    sizeSpacer();
}

void StatusBar::setReverseAllowed(bool abAllowed)
{
    mbReverseAllowed = abAllowed;
    // init() fills the whole array, so testing one entry is enough for both.
    if (mpPlayers[1]) {
        mpPlayers[1]->setVisible(abAllowed);
        mpPlayers[2]->setVisible(abAllowed);
    }
}

void StatusBar::setLiveChecked(bool abChecked)
{
    // One of the mode group is checked: Playback is the other.
    if (mpLive)
        mpLive->setChecked(abChecked);
    if (mpPlayback)
        mpPlayback->setChecked(!abChecked);
}

void StatusBar::showPlayPosition(const QDateTime &adtTime)
{
    if (!mpSlider)
        return;
    // While the user drags the handle, playback must not pull it away; the date label still
    // follows.
    if (!mpSlider->isSliderDown())
        mpSlider->setTime(adtTime.time());
    mpDateTime->setText(adtTime.toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
    // The first call also counts as a new day, since the stored time starts out invalid and has a
    // null date.
    const bool newDay = adtTime.date() != mdtLastPlayTime.date();
    // Stored before the host is called, so lastPlayTime() already gives the new day inside
    // updateRecordBar().
    mdtLastPlayTime = adtTime;
    if (newDay)
        if (tcStatusBarHost *h = host())
            h->updateRecordBar();
}

// Reached both from the speed box and from setSpeed(). It maps the speed to a player button: -4
// checks rew, -1 reverse, 0 pause, 1 play and 8 ff.
void StatusBar::slot_speedChanged(int aiSpeed)
{
    if (!mpSpeed)
        return;
    {
        // Without the blocker, a speed set through setSpeed() would re-enter this slot and also be
        // sent to the controller.
        const QSignalBlocker block(mpSpeed);
        mpSpeed->setValue(aiSpeed);
    }
    int index = 4;
    if (aiSpeed == 0)
        index = 3;
    else if (aiSpeed == -1)
        index = 2;
    else if (aiSpeed < -1)
        index = 1;
    else if (aiSpeed > 1)
        index = 5;
    mpPlayerGroup->checkIndex(index);
}
