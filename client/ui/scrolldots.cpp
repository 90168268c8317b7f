/*
 * Uses the value of a QScrollBar as the current page index, with child buttons in place of the
 * bar's own painting and mouse handling. A new value reaches sliderChange, which checks the
 * matching dot and moves the linked bar. In the other direction slot_valueChanged turns the linked
 * bar's position into a page, with mbSyncing set so that the bar being followed is not moved back.
 */
#include "scrolldots.h"

#include <QHBoxLayout>

namespace {
const QString kRes = QStringLiteral(":/CQClient/resources/");
constexpr int kButtonSize = 8;
} // namespace

ScrollDots::ScrollDots(QWidget *apParent) : QScrollBar(Qt::Horizontal, apParent)
{
    setRange(0, 0);
    mpLeftArrow = makeButton(kRes + QStringLiteral("leftangle.svg"), QString());
    mpRightArrow = makeButton(kRes + QStringLiteral("rightangle.svg"), QString());
    mpLayout = newRow();
    mpLayout->addWidget(mpLeftArrow);
    mpLayout->addWidget(mpRightArrow);
    connect(mpLeftArrow, &SvgLabelButton::sig_clicked, this, &ScrollDots::slot_left);
    connect(mpRightArrow, &SvgLabelButton::sig_clicked, this, &ScrollDots::slot_right);
    connect(&mDots, &SvgButtonGroup::sig_checked, this, &ScrollDots::slot_checked);
}

QHBoxLayout *ScrollDots::newRow()
{
    // the row fills the bar's height, so the 8-pixel buttons sit in its middle
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

SvgLabelButton *ScrollDots::makeButton(const QString &astrNormal, const QString &astrChecked)
{
    auto *button = new SvgLabelButton(this);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setFrameShape(QFrame::NoFrame);
    button->setImages(astrNormal, astrChecked, QString());
    return button;
}

void ScrollDots::setPageCount(int anCount)
{
    // Deletion waits for the event loop, so a rebuild that starts from a dot's own click does not
    // destroy the button while it is still emitting.
    for (SvgLabelButton *dot : qAsConst(mDots))
        dot->deleteLater();
    mDots.clear();

    mpLayout->removeWidget(mpLeftArrow);
    mpLayout->removeWidget(mpRightArrow);
    // A widget accepts a new layout only when it has none, so the old one must go before newRow.
    // Deleting a layout leaves the buttons alive.
    delete mpLayout;
    mpLayout = newRow();

    mpLayout->addWidget(mpLeftArrow);
    for (int i = 0; i < anCount; ++i) {
        SvgLabelButton *dot = makeButton(kRes + QStringLiteral("circle-off.svg"), kRes + QStringLiteral("circle.svg"));
        dot->mbCheckable = true;
        mpLayout->addWidget(dot);
        mDots.addButton(dot);
    }
    mpLayout->addWidget(mpRightArrow);

    const int before = value();
    // Three pages give 0 to 2; no page and one page both give 0 to 0.
    setRange(0, qMax(0, anCount - 1));
    // setRange announces a clamped value itself; otherwise bring the dots and the bar in step here
    if (value() == before)
        sliderChange(SliderValueChange);
}

void ScrollDots::setScrollBar(QScrollBar *apBar)
{
    if (mpLinkedBar)
        disconnect(mpLinkedBar, &QScrollBar::valueChanged, this, &ScrollDots::slot_valueChanged);
    mpLinkedBar = apBar;
    if (mpLinkedBar)
        connect(mpLinkedBar, &QScrollBar::valueChanged, this, &ScrollDots::slot_valueChanged, Qt::DirectConnection);
}

void ScrollDots::moveLinkedBar(int anPage)
{
    // With a step of 400, page 2 asks for 800; a bar that ends at 500 clamps this to 500.
    if (mpLinkedBar)
        mpLinkedBar->setValue(mpLinkedBar->pageStep() * anPage);
}

void ScrollDots::sliderChange(SliderChange aeChange)
{
    QScrollBar::sliderChange(aeChange);
    if (aeChange != SliderValueChange)
        return;
    const int page = value();
    {
        const QSignalBlocker blocker(&mDots);
        for (int i = 0; i < mDots.count(); ++i)
            mDots.at(i)->setChecked(i == page);
    }
    // While the linked bar leads, moving it here would snap it to the start of the page.
    if (!mbSyncing)
        moveLinkedBar(page);
}

void ScrollDots::slot_left(bool abChecked)
{
    Q_UNUSED(abChecked)
    if (value() > minimum()) {
        const int page = value() - 1;
        setValue(page);
        emit sig_pageChanged(page);
    }
}

void ScrollDots::slot_right(bool abChecked)
{
    Q_UNUSED(abChecked)
    if (value() < maximum()) {
        const int page = value() + 1;
        setValue(page);
        emit sig_pageChanged(page);
    }
}

void ScrollDots::slot_checked(int anIndex)
{
    setValue(anIndex);
    emit sig_pageChanged(anIndex);
    // setValue does nothing when the page is already current, so this call also brings back a bar
    // that stands between two page starts.
    moveLinkedBar(anIndex);
}

void ScrollDots::slot_valueChanged(int anValue)
{
    if (!mpLinkedBar)
        return;
    const int step = mpLinkedBar->pageStep();
    // a bar without a page step has no pages to follow
    if (step <= 0)
        return;
    int page = anValue / step;
    // The end of the bar shows the last page, also when the pages are narrower than the step.
    const int end = mpLinkedBar->maximum();
    // With a step of 400 and an end of 500, plain division gives page 1, while rounding up gives
    // (500 + 399) / 400 = 2.
    if (end > 0 && anValue >= end)
        page = qMin(maximum(), (end + step - 1) / step);
    if (page == value())
        return;
    mbSyncing = true;
    setValue(page);
    emit sig_pageChanged(page);
    mbSyncing = false;
}
