// The dome control dock's tour group: the target channel's tours, their steps,
// running, deleting and the tour editor.
#include "appglobals.h"
#include "cqldb.h"
#include "domecontroldock.h"
#include "hovericons.h"
#include "httpconnection.h"
#include "messagebox.h"
#include "netnode.h"
#include "tourconfig.h"
#include "tourstore.h"
#include "tourtable.h"
#include "ui_domecontroldock.h"

#include <QDebug>
#include <QSignalBlocker>

namespace {
// Shared by all docks and empty unless set, so it is tested before each call.
std::function<void(tcTourConfig *)> gfEditorHook;
const QString kResources = QStringLiteral(":/CQClient/resources/");

void setEnabledAll(std::initializer_list<QWidget *> alWidgets, bool abOn)
{
    for (QWidget *w : alWidgets)
        w->setEnabled(abOn);
}
} // namespace

void tcDomeControlDock::setTourEditorHook(std::function<void(tcTourConfig *)> afHook)
{
    gfEditorHook = std::move(afHook);
}

// Runs once, from the constructor. Without a settings database the store starts empty.
void tcDomeControlDock::setupTours()
{
    mpStore.reset(new tcTourStore(gpSettingsDb ? gpSettingsDb->loadTours() : QList<QJsonObject>()));
    // The index is turned into text here; for index -1, an emptied list, the text is empty, which
    // the slot takes as "no tour".
    connect(mpUi->comboBox_tour, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int anIndex) { slot_tourComboBox_changed(mpUi->comboBox_tour->itemText(anIndex)); });
    connect(mpUi->pushButton_tourRunStop, &QPushButton::released, this, &tcDomeControlDock::slot_tourRunStop_clicked);
    connect(mpUi->pushButton_tourNew, &QPushButton::released, this, &tcDomeControlDock::slot_tourNew_clicked);
    connect(mpUi->pushButton_tourDel, &QPushButton::released, this, &tcDomeControlDock::slot_tourDel_clicked);
    connect(mpUi->pushButton_tourEdit, &QPushButton::released, this, &tcDomeControlDock::slot_tourEdit_clicked);
    mpUi->pushButton_tourNew->installEventFilter(
        new tcButtonHoverWatcher(kResources + "plus.png", kResources + "plus_green.png", this));
    mpUi->pushButton_tourDel->installEventFilter(
        new tcButtonHoverWatcher(kResources + "minus.png", kResources + "minus_red.png", this));
    tnTourTable::setup(mpUi->tableWidget_tour, "tcDomeControlDock");
    // Steps are only shown here; changing them is left to the tour editor.
    mpUi->tableWidget_tour->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// Decides whether loadChannelTours may leave the display alone. Name, site and channel must match,
// the device must be the same object, and the store must still hold the very tours shown.
bool tcDomeControlDock::showsTargetTours() const
{
    if (!mpTarget || !mpChannelTours || mpChannelTours->siteName() != mstrNodeName
        || mpChannelTours->siteId() != mnSiteId || mpChannelTours->channel() != mnChannel)
        return false;
    // Another device under the same name (one deleted, another renamed or added) has its own.
    const tpNetNode device = mpToursDevice.toStrongRef();
    if (!device || device != mpTarget->node())
        return false;
    const tpSiteTours stored = mpStore->get(mstrNodeName, mnSiteId, mnChannel);
    // A channel without stored tours is shown through an empty object of the dock's own. That
    // counts as current while it has no tours; if it shows two and the store has none, the display
    // is stale.
    return stored ? stored == mpChannelTours : mpChannelTours->tourCount() == 0;
}

// Rebuilds the list, the table and the buttons for the target's channel, and picks up a tour that
// is already running there. The early return keeps the user's selection when the target is set
// again unchanged.
void tcDomeControlDock::loadChannelTours()
{
    if (showsTargetTours())
        return;
    // Clearing and filling the list would call slot_tourComboBox_changed along the way; with
    // signals blocked it is called once by hand, after the selection is settled.
    const QSignalBlocker comboBlock(mpUi->comboBox_tour);
    const QSignalBlocker tableBlock(mpUi->tableWidget_tour);
    // Enables the whole group first; the branches below then switch off what does not apply.
    setTourRunning(false);
    mpUi->comboBox_tour->clear();
    tnTourTable::clearCells(mpUi->tableWidget_tour);
    // The former channel's tours may go on running, but their steps must no longer move this
    // table.
    if (mpChannelTours)
        disconnect(mpChannelTours.data(), nullptr, this, nullptr);
    if (!mpTarget) {
        mpChannelTours.reset();
        mpToursDevice.clear();
        return;
    }
    // Recorded together with the tours, since showsTargetTours compares this device with the
    // target's. The pointer is weak and does not keep a removed device alive.
    mpToursDevice = mpTarget->node();
    mpChannelTours = mpStore->get(mstrNodeName, mnSiteId, mnChannel);
    // This object is not in the store yet; openTourEditor puts it there once a tour has been
    // accepted.
    if (!mpChannelTours)
        mpChannelTours.reset(new tcSiteTours(mstrNodeName, mnSiteId, mnChannel));
    connect(mpChannelTours.data(), &tcSiteTours::sig_tourGoPreset, this, &tcDomeControlDock::slot_tourGoPreset);
    connect(mpChannelTours.data(), &tcSiteTours::sig_tourComplete, this, &tcDomeControlDock::slot_tourComplete);

    const QStringList names = mpChannelTours->tourNames();
    if (names.isEmpty()) {
        mpCurrentTour.reset();
        disableTourList();
        mpUi->pushButton_tourNew->setEnabled(true);
        return;
    }
    mpUi->comboBox_tour->addItems(names);
    const tpTour running = mpChannelTours->runningTour();
    // A running tour is selected in preference to the first one, so that the Stop button belongs
    // to the tour on display.
    const QString selected = running && names.contains(running->name) ? running->name : names.first();
    mpUi->comboBox_tour->setCurrentText(selected);
    slot_tourComboBox_changed(selected);
    mpUi->comboBox_tour->setEnabled(true);
    mpUi->pushButton_tourDel->setEnabled(true);
    if (running && running->name == selected) {
        setTourRunning(true);
        mpUi->pushButton_tourRunStop->setEnabled(!running->steps.isEmpty());
        // Catches up with a tour that advanced while another channel was shown; a row outside the
        // table is ignored.
        const int row = mpChannelTours->currentStep();
        if (mpChannelTours->siteId() == mnSiteId && mpChannelTours->channel() == mnChannel && row >= 0
            && row < mpUi->tableWidget_tour->rowCount())
            mpUi->tableWidget_tour->setCurrentCell(row, 0);
    } else {
        const tpTour first = mpChannelTours->findTour(names.first());
        mpUi->pushButton_tourRunStop->setEnabled(first && !first->steps.isEmpty());
    }
}

// Unlike loadChannelTours, leaves no channel behind: showsTargetTours then returns false, so the
// next load rebuilds everything.
void tcDomeControlDock::dropChannelTours()
{
    const QSignalBlocker comboBlock(mpUi->comboBox_tour);
    const QSignalBlocker tableBlock(mpUi->tableWidget_tour);
    if (mpChannelTours)
        disconnect(mpChannelTours.data(), nullptr, this, nullptr);
    mpChannelTours.reset();
    mpToursDevice.clear();
    mpCurrentTour.reset();
    // Has to precede disableTourList, because it enables the controls that the latter turns off.
    setTourRunning(false);
    mpUi->comboBox_tour->clear();
    tnTourTable::clearCells(mpUi->tableWidget_tour);
    mpUi->tableWidget_tour->setCurrentItem(nullptr);
    disableTourList();
}

// The New button is left out on purpose: a channel without tours still needs it to get its first
// one.
void tcDomeControlDock::disableTourList()
{
    setEnabledAll({mpUi->comboBox_tour, mpUi->pushButton_tourRunStop, mpUi->checkBox_tourLoop, mpUi->pushButton_tourDel,
                   mpUi->pushButton_tourEdit},
                  false);
}

// Shows the named tour's steps and loop setting. Other methods call it directly after changing the
// list with its signals blocked. An unknown name leaves the table empty and the buttons as they
// were.
void tcDomeControlDock::slot_tourComboBox_changed(const QString &astrName)
{
    const QSignalBlocker tableBlock(mpUi->tableWidget_tour);
    tnTourTable::clearCells(mpUi->tableWidget_tour);
    mpUi->checkBox_tourLoop->setChecked(false);
    if (astrName.isEmpty()) {
        disableTourList();
        return;
    }
    mpCurrentTour = mpChannelTours ? mpChannelTours->findTour(astrName) : tpTour();
    if (!mpCurrentTour)
        return;
    tnTourTable::showSteps(mpUi->tableWidget_tour, mpCurrentTour);
    mpUi->checkBox_tourLoop->setChecked(mpCurrentTour->loop);
    setEnabledAll({mpUi->comboBox_tour, mpUi->checkBox_tourLoop, mpUi->pushButton_tourDel, mpUi->pushButton_tourEdit},
                  mpUi->comboBox_tour->count() > 0);
    // A tour without steps can be edited or deleted, but not run.
    mpUi->pushButton_tourRunStop->setEnabled(!mpCurrentTour->steps.isEmpty());
}

// Run/Stop is not in the list, as it must stay usable to end the tour; only its text changes.
void tcDomeControlDock::setTourRunning(bool abRunning)
{
    setEnabledAll({mpUi->comboBox_tour, mpUi->checkBox_tourLoop, mpUi->pushButton_tourNew, mpUi->pushButton_tourDel,
                   mpUi->pushButton_tourEdit},
                  !abRunning);
    mpUi->pushButton_tourRunStop->setText(abRunning ? tr("Stop") : tr("Run"));
}

void tcDomeControlDock::endTours(const QString &astrSiteName)
{
    // The dock's channel may be one the store no longer holds (a removed device's, replaced).
    const bool shown = mpChannelTours && mpChannelTours->siteName() == astrSiteName && mpChannelTours->isRunning();
    mpStore->stopSite(astrSiteName);
    if (!shown)
        return;
    mpChannelTours->stopTour();
    setTourRunning(false);
    mpUi->tableWidget_tour->setCurrentItem(nullptr);
}

// One button does both jobs: it stops whatever tour runs on the channel, else starts the selected
// one. If runTour refuses, the controls stay unlocked.
void tcDomeControlDock::slot_tourRunStop_clicked()
{
    if (!mpChannelTours)
        return;
    if (mpChannelTours->isRunning()) {
        mpChannelTours->stopTour();
        setTourRunning(false);
        return;
    }
    if (mpChannelTours->runTour(mpUi->comboBox_tour->currentText(), mpUi->checkBox_tourLoop->isChecked(), mbHighRes))
        setTourRunning(true);
}

// Only moves the highlight to the step being run; no command is sent from here. Signals for
// another site or channel are ignored.
void tcDomeControlDock::slot_tourGoPreset(int nSiteId, int nCh, int nRow)
{
    if (mpTarget && nSiteId == mnSiteId && nCh == mnChannel && nRow >= 0 && nRow < mpUi->tableWidget_tour->rowCount())
        mpUi->tableWidget_tour->setCurrentCell(nRow, 0);
}

void tcDomeControlDock::slot_tourComplete(int nSiteId, int nCh)
{
    if (!mpTarget || nSiteId != mnSiteId || nCh != mnChannel)
        return;
    setTourRunning(false);
    mpUi->tableWidget_tour->setCurrentItem(nullptr);
}

void tcDomeControlDock::slot_tourDel_clicked()
{
    if (!mpCurrentTour)
        return;
    const QString question = tr("Are you sure you want to delete %1?").arg(mpCurrentTour->name);
    if (tnMsgBox::question(this, tr("Confirm Delete"), question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::NoButton)
        != QMessageBox::Yes)
        return;
    const QSignalBlocker comboBlock(mpUi->comboBox_tour);
    const QSignalBlocker tableBlock(mpUi->tableWidget_tour);
    // Signals are blocked, so the tour that becomes current is shown by the explicit call at the
    // end.
    mpUi->comboBox_tour->removeItem(mpUi->comboBox_tour->currentIndex());
    tnTourTable::clearCells(mpUi->tableWidget_tour);
    // The store is written only if the channel really held the tour.
    if (mpChannelTours && mpChannelTours->removeTour(mpCurrentTour->name)) {
        mpStore->put(mpChannelTours);
        saveTours();
    }
    slot_tourComboBox_changed(mpUi->comboBox_tour->currentText());
}

void tcDomeControlDock::slot_tourNew_clicked()
{
    openTourEditor(tpTour());
}

void tcDomeControlDock::slot_tourEdit_clicked()
{
    if (mpCurrentTour)
        openTourEditor(mpCurrentTour);
}

// A null tour means a new one. The dialog works on the channel's tours, and the result reaches the
// store only if it is accepted.
void tcDomeControlDock::openTourEditor(const tpTour &apTour)
{
    if (!mpChannelTours)
        return;
    const int speed = mpUi->horizontalSlider_percentage->value();
    const QString oldName = apTour ? apTour->name : QString();
    // The editor may outlive a change of target; it keeps its own reference.
    const tpSiteTours channel = mpChannelTours;
    tcTourConfig dlg(this, channel, apTour, speed);
    if (gfEditorHook)
        gfEditorHook(&dlg);
    // exec() runs its own event loop, so devices may change and mpChannelTours may be replaced
    // before it returns.
    if (dlg.exec() != QDialog::Accepted)
        return;
    if (channel != mpChannelTours) {
        // The target changed meanwhile: keep the tour, leave the other channel's display alone;
        // but never over the tours another device now has under the name.
        const tpSiteTours stored = mpStore->get(channel->siteName(), channel->siteId(), channel->channel());
        if (stored && stored != channel) {
            qWarning() << "tcDomeControlDock: tour" << dlg.tour()->name << "of a device no longer there not saved";
            return;
        }
        // Reached when the store holds nothing for the channel or this same object, so no other
        // device's tours are replaced.
        mpStore->put(channel);
        saveTours();
        return;
    }
    mpCurrentTour = dlg.tour();
    const QSignalBlocker comboBlock(mpUi->comboBox_tour);
    const QSignalBlocker tableBlock(mpUi->tableWidget_tour);
    tnTourTable::clearCells(mpUi->tableWidget_tour);
    bool isNew = !apTour;
    // A renamed tour is removed and appended: with A, B, C in the list and B renamed to D, the
    // list becomes A, C, D with D selected at index 2. An unchanged name keeps its place.
    if (apTour && mpCurrentTour->name != oldName) {
        mpUi->comboBox_tour->removeItem(mpUi->comboBox_tour->currentIndex());
        isNew = true;
    }
    if (isNew) {
        mpUi->comboBox_tour->addItem(mpCurrentTour->name);
        mpUi->comboBox_tour->setCurrentIndex(mpUi->comboBox_tour->count() - 1);
    }
    mpStore->put(channel);
    saveTours();
    // The list's signals are blocked, so the table, the loop box and the buttons are refreshed by
    // hand.
    slot_tourComboBox_changed(mpUi->comboBox_tour->currentText());
}

void tcDomeControlDock::saveTours()
{
    // A failed save is reported through the settings database, if there is one.
    if (!mpStore->save() && gpSettingsDb)
        gpSettingsDb->reportSaveFailure(this);
}
