// Plate detection (page 0) and the plate half of the recognition page (page 1):
// sizes shown in percent, the plate updates and their answer.
#include "tankanalyticsdlg.h"
#include "ui_tankanalyticsdlg.h"

#include "tanksdk.h"

// On page 1 this selects the recognition type and lets the slot fill the page. On page 0 it fills
// the plate detection widgets.
void tcTankAnalyticsDlg::showPlateDetection(const tnTank::tsChannelInfo &asChannel, const tnTank::tsLPRInfo &asInfo)
{
    if (miTab == 1) {
        // Faces come first when a channel supports both. Type 1 is chosen only for a channel with
        // plates and no faces.
        const int type = asChannel.supportVfd || !asChannel.supportVehiclePlate ? 0 : 1;
        if (mpUi->cmbRecogType->currentIndex() == type)
            slot_recogTypeChanged(type);
        else
            mpUi->cmbRecogType->setCurrentIndex(type);
    } else {
        mpUi->chkLPREnable->setChecked(asInfo.enabled);
        // Sizes are stored in hundredths of a percent and shown in whole percent, so a stored 1250
        // appears as 12.
        mpUi->spnMinPlateSize->setValue(asInfo.minPlateSize / 100);
        mpUi->spnMaxPlateSize->setValue(asInfo.maxPlateSize / 100);
        mpUi->grpPlateDetect->setEnabled(true);
        // Reset after the widgets are filled, so loading a record does not count as an edit.
        mbPlateEdited = false;
    }
    setApplyEnabled(false);
}

// Plate groups carry no similarity, so two parts are enough for a row and the percentage widgets
// stay disabled.
void tcTankAnalyticsDlg::showPlateRecognition(const tnTank::tsChannelInfo &asChannel, int anKind)
{
    mpUi->cmbHitMiss->setItemText(1, tr("Strange Plate"));
    if (!asChannel.supportVehiclePlate || !mhshLPR.contains(mstrChannelID))
        return;
    const tnTank::tsLPRInfo rec = mhshLPR.value(mstrChannelID);
    const tnTank::tsTriggerLinks &block = anKind == 1 ? rec.miss : rec.hit;
    if (anKind != 1 && !mpSDK->mlstPlateGroups.isEmpty()) {
        mpUi->btnSelectGroups->setEnabled(true);
        QStringList names;
        const QSignalBlocker blocker(mpUi->cmbGrpSimPcnt);
        for (int pos = 0; pos < rec.groups.size(); ++pos) {
            const QStringList parts = rec.groups.at(pos).split(QLatin1Char('\\'));
            if (parts.size() < 2)
                continue;
            const int row = mpUi->cmbGrpSimPcnt->count();
            mpUi->cmbGrpSimPcnt->addItem(parts.at(1), parts.at(0));
            // The position counts skipped entries too, so that groupsFromCombo writes back to the
            // right place.
            mpUi->cmbGrpSimPcnt->setItemData(row, pos, kPositionRole);
            names << parts.at(1);
        }
        mpUi->txtGroups->setText(names.join(QLatin1Char(';')));
    }
    showRecognitionBlock(block);
}

// Only gathers the values into msLPR. Sending is separate because slot_editVFDRsp may send them
// later, after a face update has succeeded.
bool tcTankAnalyticsDlg::collectPlateDetection()
{
    if (!startUpdate(mhshLPR, msLPR))
        return false;
    // Must be read before the next line overwrites the switch; sendPlateDetection uses it to
    // recognise a change from off to on.
    mbPlateWasOn = msLPR.enabled;
    msLPR.enabled = mpUi->chkLPREnable->isChecked();
    // Percent on screen: a size left as shown keeps its hundredths.
    takeMoved(mpUi->spnMinPlateSize, msLPR.minPlateSize, 100);
    takeMoved(mpUi->spnMaxPlateSize, msLPR.maxPlateSize, 100);
    return true;
}

// Relies on collectPlateDetection having filled msLPR and mbPlateWasOn beforehand.
void tcTankAnalyticsDlg::sendPlateDetection()
{
    if (!mbPlateWasOn && msLPR.enabled)
        dropOtherRecords(mstrChannelID, eRecLPR);
    setWaiting(true);
    mpSDK->editLPR(0, msLPR);
}

void tcTankAnalyticsDlg::applyPlateDetection()
{
    if (collectPlateDetection())
        sendPlateDetection();
}

// Kind -1 reads the recognition page; 3 and 4 are the trigger page's values for recognized and
// unrecognized plates. Any other kind sends nothing.
void tcTankAnalyticsDlg::applyPlateRecognition(int anKind)
{
    if (!startUpdate(mhshLPR, msLPR))
        return;
    if (anKind == -1) {
        const bool miss = mpUi->cmbHitMiss->currentIndex() == 1;
        tnTank::tsTriggerLinks &block = miss ? msLPR.miss : msLPR.hit;
        if (!miss)
            msLPR.groups = groupsFromCombo(msLPR.groups, false);
        block.enabled = mpUi->chkRecogEnable->isChecked();
        block.scheduleId = mpUi->cmbRecogSched->currentData().toString();
        block.prompt = mpUi->edtTextPrompt->text();
    } else if (anKind == 3 || anKind == 4) {
        collectTriggerLinks(anKind == 3 ? msLPR.hit : msLPR.miss, true);
    } else {
        setApplyEnabled(false);
        return;
    }
    setWaiting(true);
    mpSDK->editLPR(1, msLPR);
}

void tcTankAnalyticsDlg::slot_editLPRRsp(QString astrError)
{
    if (!takeEditAnswer(tr("Plate Detection/Recognition update failed. Site returned: %1"), astrError))
        return;
    // The cache takes over the edited record only after the answer has been accepted.
    mhshLPR.insert(mstrChannelID, msLPR);
    mbPlateEdited = false;
}
