// The line-crossing and intrusion page (page 2): hold times, lines or areas with
// their directions, detection targets, and the two updates with their answers.
#include "tankanalyticsdlg.h"
#include "ui_tankanalyticsdlg.h"

#include "tanksdk.h"

namespace {

// Shows a channel's line-crossing or intrusion record on one set of shared widgets and turns the
// widgets back into an update. Loading goes from loadLineIntrusionPage to showTripwire or
// showIntrusion, which fill the widgets from the cache or ask for the missing record and run again
// when it arrives. Applying copies the cached record into a working one, changes that and sends
// it. The working record enters the cache only after an answer without an error.
QString holdTimeText(int anSeconds)
{
    if (anSeconds < 60)
        return QObject::tr("%1 Seconds").arg(anSeconds);
    if (anSeconds < 120)
        return QObject::tr("1 Minute");
    // Whole minutes only, the rest is cut: 150 seconds gives 150 / 60 = 2, "2 Minutes". The branch
    // above covers 60 to 119, so the plural starts at 2.
    return QObject::tr("%1 Minutes").arg(anSeconds / 60);
}

} // namespace

void tcTankAnalyticsDlg::loadLineIntrusionPage()
{
    // Off first, so that each early end leaves the page locked: no channel, a function the channel
    // does not support, or a record still to be read.
    mpUi->chkEnableLineIntr->setEnabled(false);
    mpUi->grpLineIntrParams->setEnabled(false);
    mpUi->grpLineIntrDetect->setEnabled(false);
    if (!hasChannel())
        return;
    const tnTank::tsChannelInfo channel = channelInfo();
    const bool intrusion = mpUi->cmbLineIntrusion->currentIndex() != 0;
    mpUi->lblIntrActivity->setVisible(intrusion);
    mpUi->cmbIntrActivity->setVisible(intrusion);
    mpUi->lblLineLine->setText(intrusion ? tr("Area:") : tr("Line:"));
    mpUi->lblLineDirection->setVisible(!intrusion);
    mpUi->cmbLineDirection->setVisible(!intrusion);
    if (intrusion && channel.supportPea)
        showIntrusion(true);
    else if (!intrusion && channel.supportTripwire)
        showTripwire(true);
}

void tcTankAnalyticsDlg::slot_lineIntrChanged(int)
{
    loadLineIntrusionPage();
    // Needed for the paths where neither show method ran and Apply would keep its earlier state.
    setApplyEnabled(false);
}

// The combo's signals are not blocked, so filling it turns Apply on; callers switch Apply off
// afterwards.
void tcTankAnalyticsDlg::fillHoldTimes(const QList<qint32> &alChoices, int anHoldTime)
{
    mpUi->cmbLineDuration->clear();
    for (qint32 e : alChoices)
        mpUi->cmbLineDuration->addItem(holdTimeText(e), e);
    selectByNumber(mpUi->cmbLineDuration, anHoldTime);
}

void tcTankAnalyticsDlg::showTargets(const tnTank::tsTargetDetection &asTargets)
{
    mpUi->chkDetectPeople->setChecked(asTargets.personSwitch);
    mpUi->hslidePeopleSense->setValue(asTargets.personSensitivity);
    mpUi->chkDetectCars->setChecked(asTargets.carSwitch);
    mpUi->hslideCarSense->setValue(asTargets.carSensitivity);
    mpUi->chkDetectOther->setChecked(asTargets.motorSwitch);
    mpUi->hslideOtherSense->setValue(asTargets.motorSensitivity);
}

void tcTankAnalyticsDlg::collectTargets(tnTank::tsTargetDetection &asTargets) const
{
    asTargets.personSwitch = mpUi->chkDetectPeople->isChecked();
    // takeMoved compares with the clamped value: if a slider ends at 100 and the record holds 120,
    // an untouched slider reads 100 and 120 is kept.
    takeMoved(mpUi->hslidePeopleSense, asTargets.personSensitivity);
    asTargets.carSwitch = mpUi->chkDetectCars->isChecked();
    takeMoved(mpUi->hslideCarSense, asTargets.carSensitivity);
    asTargets.motorSwitch = mpUi->chkDetectOther->isChecked();
    takeMoved(mpUi->hslideOtherSense, asTargets.motorSensitivity);
    // No choices offered: the hold time goes back as read.
    if (mpUi->cmbLineDuration->currentIndex() >= 0)
        asTargets.holdTime = mpUi->cmbLineDuration->currentData().toInt();
}

// Any number other than 1 or 2, including -1 for no selection, gives the perimeter zone. The
// reference points into asCfg, so writes land there and it must not outlive that record.
tnTank::tsIntrusionZone &tcTankAnalyticsDlg::zoneOf(tnTank::tsIntrusionCfg &asCfg, int anActivity) const
{
    return anActivity == 1 ? asCfg.entry : anActivity == 2 ? asCfg.leave : asCfg.perimeter;
}

bool tcTankAnalyticsDlg::openCrossingControls(bool abCached, teRecord aeRecord, bool abAllowRequest,
                                              bool abTargets)
{
    if (!abCached) {
        // The answer slots show the page again with requests forbidden; otherwise a record still
        // missing after its answer would be asked for endlessly.
        if (abAllowRequest)
            requestRecord(aeRecord);
        setApplyEnabled(false);
        return false;
    }
    if (!hasChannel())
        return false;
    mpUi->chkEnableLineIntr->setEnabled(true);
    mpUi->grpLineIntrParams->setEnabled(true);
    mpUi->grpLineIntrDetect->setEnabled(abTargets);
    return true;
}

void tcTankAnalyticsDlg::showTripwire(bool abAllowRequest)
{
    if (!openCrossingControls(mhshTripwire.contains(mstrChannelID), eRecTripwire, abAllowRequest,
                              channelInfo().supportPassLine))
        return;
    const tnTank::tsTripwireCfg cfg = mhshTripwire.value(mstrChannelID);
    {
        const QSignalBlocker block(mpUi->cmbLineLine);
        mpUi->chkEnableLineIntr->setChecked(cfg.trigger.enabled);
        fillHoldTimes(cfg.holdTimeChoices, cfg.holdTime);
        mpUi->cmbLineLine->clear();
        // The item data holds each line's direction and is the only place where unsent direction
        // edits live until applyTripwire reads them.
        for (int i = 0; i < cfg.lines.size(); ++i)
            mpUi->cmbLineLine->addItem(QString::number(i + 1), cfg.lines.at(i).direction);
        // Called by hand because the line combo's signals are blocked; with no lines the index is
        // -1 and the slot returns at once.
        slot_lineLineChanged(mpUi->cmbLineLine->currentIndex());
        showTargets(cfg);
    }
    setApplyEnabled(false);
}

void tcTankAnalyticsDlg::showIntrusion(bool abAllowRequest)
{
    const tnTank::tsChannelInfo channel = channelInfo();
    if (!openCrossingControls(mhshIntrusion.contains(mstrChannelID), eRecIntrusion, abAllowRequest,
                              channel.supportAOIEntry || channel.supportAOILeave))
        return;
    const tnTank::tsIntrusionCfg cfg = mhshIntrusion.value(mstrChannelID);
    {
        const QSignalBlocker block(mpUi->cmbIntrActivity);
        // One kind is shown, picked in the order leave, entry, perimeter: with both leave and
        // entry on, kind is 2. With all off it is 0 and "Enable" is unchecked.
        const int kind = cfg.leave.trigger.enabled ? 2 : cfg.entry.trigger.enabled ? 1 : 0;
        mpUi->chkEnableLineIntr->setChecked(kind != 0 || cfg.perimeter.trigger.enabled);
        mpUi->cmbIntrActivity->setCurrentIndex(kind);
        // A direct call fills the page even when the index was already kind, where setCurrentIndex
        // would emit nothing.
        slot_intrActivityChanged(kind);
    }
    setApplyEnabled(false);
}

void tcTankAnalyticsDlg::slot_intrActivityChanged(int aiIndex)
{
    if (!mhshIntrusion.contains(mstrChannelID)) {
        setApplyEnabled(false);
        return;
    }
    // A fresh copy of the cached record, so unsent edits of the kind shown before are dropped.
    tnTank::tsIntrusionCfg cfg = mhshIntrusion.value(mstrChannelID);
    const tnTank::tsIntrusionZone &zone = zoneOf(cfg, aiIndex);
    {
        const QSignalBlocker block(mpUi->cmbLineLine);
        fillHoldTimes(zone.holdTimeChoices, zone.holdTime);
        mpUi->cmbLineLine->clear();
        for (int i = 0; i < zone.areas.size(); ++i)
            mpUi->cmbLineLine->addItem(QString::number(i + 1), i);
        showTargets(zone);
    }
    // "Enable" follows the kind now shown, so Apply does not switch kinds unasked.
    mpUi->chkEnableLineIntr->setChecked(zone.trigger.enabled);
    setApplyEnabled(false);
}

void tcTankAnalyticsDlg::slot_lineLineChanged(int aiIndex)
{
    // For intrusion the item data is an area's position, not a direction, and must not be read as
    // one.
    if (aiIndex < 0 || mpUi->cmbLineIntrusion->currentIndex() != 0)
        return;
    const int direction = mpUi->cmbLineLine->itemData(aiIndex).toInt();
    // Without the blocker, merely picking another line would run slot_lineDirChanged and turn
    // Apply on.
    const QSignalBlocker block(mpUi->cmbLineDirection);
    // An unknown direction such as 7 is shown as item 0, but the line's item data stays 7 until
    // the user picks a direction.
    mpUi->cmbLineDirection->setCurrentIndex(direction == 1 ? 1 : direction == 2 ? 2 : 0);
}

void tcTankAnalyticsDlg::slot_lineDirChanged(int aiIndex)
{
    setApplyEnabled(true);
    const int line = mpUi->cmbLineLine->currentIndex();
    if (line >= 0 && aiIndex >= 0)
        mpUi->cmbLineLine->setItemData(line, mpUi->cmbLineDirection->itemData(aiIndex));
}

void tcTankAnalyticsDlg::applyTripwire(bool abFromTriggerPage)
{
    if (!startUpdate(mhshTripwire, msTripwire))
        return;
    if (abFromTriggerPage) {
        collectTriggerLinks(msTripwire.trigger, false);
    } else {
        // The smaller count keeps the index inside both the combo and the record just copied from
        // the cache.
        const int lines = qMin(mpUi->cmbLineLine->count(), msTripwire.lines.size());
        for (int i = 0; i < lines; ++i)
            msTripwire.lines[i].direction = mpUi->cmbLineLine->itemData(i).toInt();
        const bool wasOn = msTripwire.trigger.enabled;
        msTripwire.trigger.enabled = mpUi->chkEnableLineIntr->isChecked();
        collectTargets(msTripwire);
        // Switching the function on makes the channel's other records be read again when next
        // needed. This happens before the answer, so also when the update fails.
        if (!wasOn && msTripwire.trigger.enabled)
            dropOtherRecords(mstrChannelID, eRecTripwire);
    }
    setWaiting(true);
    mpSDK->editTripwire(msTripwire);
}

void tcTankAnalyticsDlg::applyIntrusion(int anKind)
{
    if (!startUpdate(mhshIntrusion, msIntrusion))
        return;
    if (anKind == -1) {
        tnTank::tsIntrusionZone &zone = zoneOf(msIntrusion, mpUi->cmbIntrActivity->currentIndex());
        const bool on = mpUi->chkEnableLineIntr->isChecked();
        // Switching a zone on clears all three switches, its own included, since zone refers into
        // msIntrusion; the assignment after this block must follow to leave exactly one on. A zone
        // that was already on, or goes off, leaves the others alone.
        if (!zone.trigger.enabled && on) {
            msIntrusion.perimeter.trigger.enabled = false;
            msIntrusion.entry.trigger.enabled = false;
            msIntrusion.leave.trigger.enabled = false;
            dropOtherRecords(mstrChannelID, eRecIntrusion);
        }
        zone.trigger.enabled = on;
        collectTargets(zone);
    } else if (anKind >= 6 && anKind <= 8) {
        // Trigger kinds are shifted by 6 to zoneOf's numbers: 6 is perimeter, 7 entry, 8 leave.
        collectTriggerLinks(zoneOf(msIntrusion, anKind - 6).trigger, false);
    } else {
        setApplyEnabled(false);
        return;
    }
    setWaiting(true);
    mpSDK->editIntrusion(msIntrusion);
}

void tcTankAnalyticsDlg::slot_editLineCrossingRsp(QString astrError)
{
    // Stored under the selected channel, which relies on the dialog being disabled between sending
    // and answer.
    if (takeEditAnswer(tr("Line Crossing update failed. Site returned: %1"), astrError))
        mhshTripwire.insert(mstrChannelID, msTripwire);
}

void tcTankAnalyticsDlg::slot_editIntrusionRsp(QString astrError)
{
    if (takeEditAnswer(tr("Intrusion update failed. Site returned: %1"), astrError))
        mhshIntrusion.insert(mstrChannelID, msIntrusion);
}
