/*
 * Lets the operator pick a day and a time of day for playback to start, and hands the pair out
 * through dateTime(). Choosing a day or turning the calendar page asks the controller for that
 * day's recordings while an overlay covers the form. The results are there at once when
 * getRecordingInfo returns true, or come later through slot_searchComplete; both paths lift the
 * overlay and reload the bar before updateButtons decides whether the day can be played. The
 * slider and the time edit show the same moment and update each other.
 */
#include "setplaybackdlg.h"

#include "ezsearchhook.h"
#include "logging.h"
#include "slider.h"
#include "timehelpers.h"
#include "ui_setplaybackdlg.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimeEdit>

namespace {
// Drops the milliseconds; an invalid time goes back unchanged.
QTime wholeSeconds(const QTime &aTime)
{
    return aTime.isValid() ? QTime(aTime.hour(), aTime.minute(), aTime.second()) : aTime;
}
} // namespace

SetPlaybackDlg::SetPlaybackDlg(QWidget *apParent, const QSharedPointer<LayoutRecord> &apLayout,
                               tcRecordingInfoSource *apController)
    : QDialog(apParent), ui(new Ui_SetPlaybackDlg), layout(apLayout), shownDate(QDate::currentDate()),
      controller(apController)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    overlayOn();
    // Whole seconds: the fields show no more, and play requests count in seconds.
    const QTime now = wholeSeconds(QTime::currentTime());
    ui->timeEdit->setTime(now);
    // The slider counts seconds since midnight: 01:02:05 becomes 3725.
    ui->horizontalSlider->setValue(now.msecsSinceStartOfDay() / 1000);
    ui->horizontalSlider->setShowLabels(true);

    connect(ui->horizontalSlider, &QSlider::sliderMoved, this, &SetPlaybackDlg::slot_sliderMoved);
    // sliderMoved reports only moves with the handle held down; key and page steps arrive through
    // sig_sliderChanged.
    connect(ui->horizontalSlider, &Slider::sig_sliderChanged, this, &SetPlaybackDlg::slot_sliderMoved);
    connect(ui->calendarWidget, &QCalendarWidget::clicked, this, &SetPlaybackDlg::slot_dateClicked);
    connect(ui->timeEdit, &QTimeEdit::userTimeChanged, this, &SetPlaybackDlg::slot_timeChanged);
    connect(ui->calendarWidget, &QCalendarWidget::currentPageChanged, this, &SetPlaybackDlg::slot_pageChanged);
    connect(ui->pushButton_ezSearch, &QPushButton::clicked, this, &SetPlaybackDlg::slot_EZSearchClicked);
    // The notifier is a plain QObject, so its signal can only be named by string and is matched at
    // run time.
    if (controller && controller->searchNotifier())
        connect(controller->searchNotifier(), SIGNAL(sig_searchComplete(QString)), this,
                SLOT(slot_searchComplete(QString)));

    // The overlay is already on: a pass that ends inside the call turns it off.
    if (!controller || controller->getRecordingInfo(QDate::currentDate(), layout))
        slot_searchComplete(QString());
}

SetPlaybackDlg::~SetPlaybackDlg()
{
    delete ui;
}

QDateTime SetPlaybackDlg::dateTime() const
{
    // A time shown twice (a change back) is its first showing: the wall plays on into the second.
    return localMoment(ui->calendarWidget->selectedDate(), wholeSeconds(ui->timeEdit->time()));
}

void SetPlaybackDlg::overlayOn()
{
    if (overlay)
        return;
    overlay = new QLabel(this);
    overlay->setStyleSheet(QStringLiteral("background-color: rgba(50,50,50,200); color: yellow; font: 15px"));
    overlay->setText(QStringLiteral("Searching for recordings.\r\n\r\nPlease Wait..."));
    overlay->setAlignment(Qt::AlignCenter);
    overlay->setGeometry(rect());
    overlay->show();
    overlay->raise();
    // The button box stays enabled so that its other buttons work while a search runs; Ok is
    // switched off below.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child != ui->buttonBox && child != overlay)
            child->setEnabled(false);
    // The loop reaches direct children only; these are set by name, wherever the form nests them.
    ui->timeEdit->setEnabled(false);
    ui->pushButton_ezSearch->setEnabled(false);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // The overlay fills the whole dialog, so the button box must lie above it to stay clickable.
    ui->buttonBox->raise();
    // Lets the overlay paint before the caller goes on to its request.
    QCoreApplication::processEvents();
}

// Enables Ok and the thumbnail search whatever the day holds, so updateButtons has to run
// afterwards.
void SetPlaybackDlg::overlayOff()
{
    if (!overlay)
        return;
    // Deleted first so that the loop below cannot find it among the children; the null pointer
    // lets the next overlayOn build a new one.
    delete overlay;
    overlay = nullptr;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        child->setEnabled(true);
    ui->timeEdit->setEnabled(true);
    ui->pushButton_ezSearch->setEnabled(true);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void SetPlaybackDlg::showBar()
{
    bar = controller ? controller->recordBar() : QByteArray();
    ui->horizontalSlider->setRecordBar(bar);
}

// Bit d - 1 stands for day d of the selected month: a mask of 5 marks the 1st and the 3rd. Marks
// are only added, so marking a month twice changes nothing.
void SetPlaybackDlg::markRecordingDays()
{
    if (!controller)
        return;
    const QDate selected = ui->calendarWidget->selectedDate();
    const quint32 mask = controller->dayMask();
    for (int d = 1; d <= selected.daysInMonth(); ++d)
        if (mask & (1u << (d - 1)))
            ui->calendarWidget->addMarkedDate(QDate(selected.year(), selected.month(), d));
}

void SetPlaybackDlg::updateButtons()
{
    const bool marked = ui->calendarWidget->isMarked(ui->calendarWidget->selectedDate());
    ui->pushButton_ezSearch->setEnabled(marked);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(marked);
}

// After an error the marks and the bar are still refreshed; only the message and the log differ.
void SetPlaybackDlg::slot_searchComplete(QString error)
{
    overlayOff();
    markRecordingDays();
    showBar();
    shownDate = ui->calendarWidget->selectedDate();
    if (!error.isEmpty()) {
        qWarning() << "Warning:" << this << "slot_searchComplete" << "Search completed with error:" << error;
        ui->label_message->setText(QStringLiteral("Search complete (errors logged)"));
    } else {
        ui->label_message->setText(QStringLiteral("Please choose a start time"));
    }
    updateButtons();
}

void SetPlaybackDlg::slot_dateClicked(QDate date)
{
    LOG_USER << "time slider date clicked" << date.toString(QStringLiteral("yyyy-MM-dd"));
    // On before asking: a pass may end before the call returns.
    overlayOn();
    // True means there is no completion signal to wait for, so its work is done here. The marks
    // are read again only for a new month, since one mask covers one month.
    if (!controller || controller->getRecordingInfo(date, layout)) {
        overlayOff();
        showBar();
        if (date.month() != shownDate.month() || date.year() != shownDate.year())
            markRecordingDays();
        shownDate = date;
    }
    updateButtons();
}

void SetPlaybackDlg::slot_pageChanged(int aiYear, int aiMonth)
{
    const QDate first(aiYear, aiMonth, 1);
    if (!first.isValid())
        return;
    // Keeps the day of the month where the new month has it: the 31st becomes the 30th in April.
    const int day = qMin(ui->calendarWidget->selectedDate().day(), first.daysInMonth());
    const QDate date(aiYear, aiMonth, day);
    ui->calendarWidget->setSelectedDate(date);
    // setSelectedDate does not emit clicked, so the request is made directly.
    slot_dateClicked(date);
}

void SetPlaybackDlg::slot_sliderMoved(int value)
{
    // 3725 gives 1 hour, 62 - 60 = 2 minutes and 5 seconds. setTime leads back to
    // slot_timeChanged, which sets the value the slider already holds, and the round ends there.
    ui->timeEdit->setTime(QTime(value / 3600, value / 60 - (value / 3600) * 60, value % 60));
}

void SetPlaybackDlg::slot_timeChanged(QTime time)
{
    ui->horizontalSlider->setValue(time.msecsSinceStartOfDay() / 1000);
}

void SetPlaybackDlg::slot_EZSearchClicked()
{
    const tfEzSearchOpener &open = ezSearchOpener();
    if (!open) {
        qWarning() << "Warning:" << this << "slot_EZSearchClicked" << "thumbnail search is not available";
        return;
    }
    QDateTime chosen;
    // False leaves the dialog open and its time untouched. Otherwise only the time of chosen is
    // used; the date stays the calendar's.
    if (!open(this, layout, ui->calendarWidget->selectedDate(), chosen))
        return;
    ui->timeEdit->setTime(wholeSeconds(chosen.time()));
    accept();
}

void SetPlaybackDlg::resizeEvent(QResizeEvent *apEvent)
{
    QDialog::resizeEvent(apEvent);
    // No layout manages the overlay, so it is resized by hand; resize events also come while there
    // is none.
    if (overlay)
        overlay->setGeometry(rect());
}
