/*
 * Turns mouse presses on a label into toggle and click signals, and keeps at most one button of a
 * group checked when the user presses one. A press updates the button, then emits sig_toggled,
 * which lets the group uncheck the others, and then sig_clicked. Changes through setChecked() or
 * the group's check methods are silent.
 */
#include "svglabelbutton.h"

#include <QMouseEvent>

SvgLabelButton::SvgLabelButton(QWidget *apParent) : QLabel(apParent) {}

void SvgLabelButton::setImages(const QString &astrNormal, const QString &astrChecked, const QString &astrPressed)
{
    mstrNormal = astrNormal;
    mstrChecked = astrChecked;
    mstrPressed = astrPressed;
    if (!mstrNormal.isEmpty())
        mNormalPixmap.load(mstrNormal);
    if (!mstrChecked.isEmpty())
        mCheckedPixmap.load(mstrChecked);
    if (!mstrPressed.isEmpty())
        mPressedPixmap.load(mstrPressed);
    // Honours a state set before the images were loaded.
    setPixmap(mbChecked && !mstrChecked.isEmpty() ? mCheckedPixmap : mNormalPixmap);
    setScaledContents(true);
}

void SvgLabelButton::showState()
{
    // Without a checked image the state still changes, but the picture is left alone.
    if (!mstrChecked.isEmpty())
        setPixmap(mbChecked ? mCheckedPixmap : mNormalPixmap);
}

void SvgLabelButton::setChecked(bool abChecked)
{
    mbChecked = abChecked;
    showState();
}

// Acts on the press, not the release, and for any mouse button.
void SvgLabelButton::mousePressEvent(QMouseEvent *apEvent)
{
    Q_UNUSED(apEvent)
    if (!mstrChecked.isEmpty()) {
        if (!mbChecked && mbCheckable) {
            mbChecked = true;
            setPixmap(mCheckedPixmap);
            // State and picture are updated first, so receivers already see the button as checked.
            emit sig_toggled(true);
        } else if (mbChecked && mbUncheckable) {
            mbChecked = false;
            setPixmap(mNormalPixmap);
            emit sig_toggled(false);
        }
    }
    // Sent for every press, toggled or not, with the state as the sig_toggled receivers left it.
    emit sig_clicked(mbChecked);
    if (!mstrPressed.isEmpty())
        setPixmap(mPressedPixmap);
}

void SvgLabelButton::mouseReleaseEvent(QMouseEvent *apEvent)
{
    Q_UNUSED(apEvent)
    if (!mstrPressed.isEmpty())
        setPixmap(mNormalPixmap);
}

// ---------------------------------------------------------------- SvgButtonGroup

void SvgButtonGroup::addButton(SvgLabelButton *apButton)
{
    // Insertion order decides the index that the group's signals report. The group does not take
    // ownership.
    append(apButton);
    connect(apButton, &SvgLabelButton::sig_toggled, this, &SvgButtonGroup::slot_toggled);
    connect(apButton, &SvgLabelButton::sig_clicked, this, &SvgButtonGroup::slot_clicked);
}

void SvgButtonGroup::setVisible(bool abVisible)
{
    for (SvgLabelButton *button : qAsConst(*this))
        button->setVisible(abVisible);
}

// Passing null matches no button and so unchecks them all.
void SvgButtonGroup::checkButton(SvgLabelButton *apButton)
{
    for (SvgLabelButton *button : qAsConst(*this))
        button->setChecked(button == apButton);
}

void SvgButtonGroup::checkIndex(int anIndex)
{
    if (anIndex < 0 || anIndex >= count())
        return;
    checkButton(at(anIndex));
}

void SvgButtonGroup::hideButton(int anIndex)
{
    if (anIndex >= 0 && anIndex < count())
        at(anIndex)->hide();
}

void SvgButtonGroup::showButton(int anIndex)
{
    if (anIndex >= 0 && anIndex < count())
        at(anIndex)->show();
}

void SvgButtonGroup::slot_toggled(bool abChecked)
{
    auto *sender = qobject_cast<SvgLabelButton *>(QObject::sender());
    // Unchecking needs no action on the others; a direct call, not made through a signal, has no
    // sender and is ignored.
    if (!abChecked || !sender)
        return;
    // Emitted before the loop, so receivers still find the previously checked button checked.
    emit sig_checked(indexOf(sender));
    for (SvgLabelButton *button : qAsConst(*this)) {
        if (button != sender)
            button->setChecked(false);
    }
}

void SvgButtonGroup::slot_clicked(bool abChecked)
{
    Q_UNUSED(abChecked)
    emit sig_clicked(indexOf(qobject_cast<SvgLabelButton *>(QObject::sender())));
}
