// Face detection (page 0) and the recognition page (page 1) with its face half:
// loading both pages, face groups and similarities, the face updates and their answer.
#include "tankanalyticsdlg.h"
#include "ui_tankanalyticsdlg.h"

#include "tanksdk.h"

// Rebuilds page 0 or 1 from the cached records of the chosen channel. All four group boxes start
// disabled, and the show methods enable only those they have filled, so a channel without a
// function or a record leaves its box greyed out.
void tcTankAnalyticsDlg::loadDetectionPages()
{
    for (QWidget *w : {static_cast<QWidget *>(mpUi->grpFaceDetect), static_cast<QWidget *>(mpUi->grpPlateDetect),
                       static_cast<QWidget *>(mpUi->grpRecogParam), static_cast<QWidget *>(mpUi->grpRecogConfig)})
        w->setEnabled(false);
    mbPlateEdited = false;
    if (hasChannel()) {
        const tnTank::tsChannelInfo channel = channelInfo();
        // The schedules must be listed before any record is shown, because showRecognitionBlock
        // selects the record's schedule in this combo box.
        if (miTab == 1)
            fillSchedules();
        if (channel.supportVfd) {
            // A missing record is requested and loading stops, so at most one request goes out per
            // call. The closing setWaiting(false) is reached only when no supported record is
            // missing or no channel is chosen.
            if (!mhshVFD.contains(mstrChannelID)) {
                requestRecord(eRecVFD);
                return;
            }
            showFaceDetection(channel, mhshVFD.value(mstrChannelID));
        }
        if (channel.supportVehiclePlate) {
            if (!mhshLPR.contains(mstrChannelID)) {
                requestRecord(eRecLPR);
                return;
            }
            showPlateDetection(channel, mhshLPR.value(mstrChannelID));
        }
    }
    setWaiting(false);
}

void tcTankAnalyticsDlg::fillSchedules()
{
    QComboBox *c = mpUi->cmbRecogSched;
    // Filling is no edit: a channel without records must not leave Apply on.
    const QSignalBlocker block(c);
    c->clear();
    c->addItem(tr("None"), kNoneId);
    for (const QString &entry : mpSDK->mlstSchedules) {
        const QStringList parts = entry.split(QLatin1Char('\\'));
        if (parts.size() >= 2)
            c->addItem(parts.at(1), parts.at(0));
    }
}

// On page 1 this only brings up the face type, and the slot does the filling. On page 0 it copies
// the record into the detection widgets.
void tcTankAnalyticsDlg::showFaceDetection(const tnTank::tsChannelInfo &asChannel, const tnTank::tsVFDInfo &asInfo)
{
    if (miTab == 1) {
        if (asChannel.supportVfd) {
            // setCurrentIndex emits no change signal when index 0 is already current, so in that
            // case the slot is called directly to refresh the page.
            if (mpUi->cmbRecogType->currentIndex() == 0)
                slot_recogTypeChanged(0);
            else
                mpUi->cmbRecogType->setCurrentIndex(0);
        }
    } else {
        mpUi->chkVFDEnable->setChecked(asInfo.detection.enabled);
        selectByNumber(mpUi->cmbFaceDuration, asInfo.holdTime);
        selectByNumber(mpUi->cmbFaceSnapInterval, asInfo.snapInterval);
        mpUi->spnFaceSnapCount->setValue(asInfo.snapCount);
        mpUi->spnFaceMinSize->setValue(asInfo.minFaceFrame);
        mpUi->spnFaceMaxSize->setValue(asInfo.maxFaceFrame);
        mpUi->grpFaceDetect->setEnabled(true);
    }
    // Filling widgets can emit the same signals as a user's edit, so Apply is switched off last.
    setApplyEnabled(false);
}

void tcTankAnalyticsDlg::slot_hitMissChanged(int) { slot_recogTypeChanged(mpUi->cmbRecogType->currentIndex()); }

// Resets everything that depends on the type or on hit/miss, then lets the matching show method
// enable what applies. It also serves as the refresh for slot_hitMissChanged, which passes the
// unchanged type.
void tcTankAnalyticsDlg::slot_recogTypeChanged(int aiIndex)
{
    mpUi->grpRecogParam->setEnabled(false);
    mpUi->grpRecogConfig->setEnabled(false);
    {
        // Blocked so that emptying the list does not run the slots that react to a change of
        // group.
        const QSignalBlocker block(mpUi->cmbGrpSimPcnt);
        mpUi->cmbGrpSimPcnt->clear();
    }
    mpUi->cmbGrpSimPcnt->setEnabled(false);
    {
        // Unblocked, the 0 would count as a similarity typed by the user and reach
        // slot_groupPcntChanged, which turns Apply on.
        const QSignalBlocker block(mpUi->spnGrpSimPcnt);
        mpUi->spnGrpSimPcnt->setValue(0);
    }
    mpUi->spnGrpSimPcnt->setEnabled(false);
    mpUi->chkDisableLive->setEnabled(false);
    mpUi->btnSelectGroups->setEnabled(false);
    mpUi->chkAlarmOutPulse->setEnabled(false);
    mpUi->txtGroups->clear();

    const int kind = mpUi->cmbHitMiss->currentIndex();
    // Either combo box reports -1 when nothing is selected. The page then stays in the reset state
    // from above.
    if (aiIndex >= 0 && kind >= 0 && hasChannel()) {
        if (aiIndex == 0)
            showFaceRecognition(channelInfo(), kind);
        else if (aiIndex == 1)
            showPlateRecognition(channelInfo(), kind);
    }
    setApplyEnabled(false);
}

// Fills the face half for kind 1 (miss) or any other kind (hit). Pulse, live display and groups
// belong to the hit side only, so for a miss these widgets keep the disabled state set by
// slot_recogTypeChanged.
void tcTankAnalyticsDlg::showFaceRecognition(const tnTank::tsChannelInfo &asChannel, int anKind)
{
    // Item 1 is shared with the plate type, which names it differently, so it is renamed even when
    // there is no record to show.
    mpUi->cmbHitMiss->setItemText(1, tr("Stranger"));
    if (!asChannel.supportVfd || !mhshVFD.contains(mstrChannelID))
        return;
    const tnTank::tsVFDInfo rec = mhshVFD.value(mstrChannelID);
    // This refers into the local copy rec, which lives until the function ends, so the reference
    // remains valid for the call at the bottom.
    const tnTank::tsTriggerLinks &block = anKind == 1 ? rec.miss : rec.hit;
    if (anKind != 1) {
        mpUi->chkAlarmOutPulse->setEnabled(true);
        mpUi->chkAlarmOutPulse->setChecked(rec.hit.pulse);
        // Shown from the record even when disabled, so Apply sends it back as read.
        mpUi->chkDisableLive->setChecked(!rec.liveDisplay);
        if (!mpSDK->mlstFaceGroups.isEmpty()) {
            mpUi->btnSelectGroups->setEnabled(true);
            if (!rec.groups.isEmpty()) {
                mpUi->cmbGrpSimPcnt->setEnabled(true);
                mpUi->spnGrpSimPcnt->setEnabled(true);
                mpUi->chkDisableLive->setEnabled(true);
                QStringList names;
                {
                    // The first item added to an empty combo box becomes current and would emit a
                    // change, so signals stay blocked until the rows are complete. Within this
                    // scope the blocker's name hides the trigger block of the same name.
                    const QSignalBlocker block(mpUi->cmbGrpSimPcnt);
                    for (int pos = 0; pos < rec.groups.size(); ++pos) {
                        const QStringList parts = rec.groups.at(pos).split(QLatin1Char('\\'));
                        if (parts.size() < 3)
                            continue;
                        const int row = mpUi->cmbGrpSimPcnt->count();
                        mpUi->cmbGrpSimPcnt->addItem(parts.at(1), parts.at(0));
                        mpUi->cmbGrpSimPcnt->setItemData(row, parts.at(2).toInt(), kSimilarityRole);
                        // The row remembers its place in rec.groups, which differs from the row
                        // number once an entry has been skipped. With three entries of which the
                        // second has fewer than three parts, rows 0 and 1 carry positions 0 and 2.
                        mpUi->cmbGrpSimPcnt->setItemData(row, pos, kPositionRole);
                        names << parts.at(1);
                    }
                }
                // Because the combo box was blocked, slot_groupChanged did not run, so the
                // percentage of the first row is set here by hand.
                if (mpUi->cmbGrpSimPcnt->count() > 0) {
                    const QSignalBlocker block(mpUi->spnGrpSimPcnt);
                    mpUi->spnGrpSimPcnt->setValue(mpUi->cmbGrpSimPcnt->itemData(0, kSimilarityRole).toInt());
                }
                mpUi->txtGroups->setText(names.join(QStringLiteral("; ")));
            }
        }
    }
    showRecognitionBlock(block);
}

// Shared last step of the face and plate halves. Callers reach it only with a cached record, so
// enabling both group boxes here means there is something to edit.
void tcTankAnalyticsDlg::showRecognitionBlock(const tnTank::tsTriggerLinks &asBlock)
{
    mpUi->grpRecogParam->setEnabled(true);
    mpUi->grpRecogConfig->setEnabled(true);
    mpUi->chkRecogEnable->setChecked(asBlock.enabled);
    selectByText(mpUi->cmbRecogSched, asBlock.scheduleId);
    mpUi->edtTextPrompt->setText(asBlock.prompt);
}

// Shows the similarity kept with the newly chosen row. The blocker keeps mere browsing through the
// groups from writing a value back and enabling Apply.
void tcTankAnalyticsDlg::slot_groupChanged(int aiValue)
{
    const QSignalBlocker block(mpUi->spnGrpSimPcnt);
    mpUi->spnGrpSimPcnt->setValue(mpUi->cmbGrpSimPcnt->itemData(aiValue, kSimilarityRole).toInt());
}

// Stores the new similarity in the current row's item data. Each group thus keeps its own value
// while another is shown, and groupsFromCombo collects them all on Apply.
void tcTankAnalyticsDlg::slot_groupPcntChanged(int aiValue)
{
    const int row = mpUi->cmbGrpSimPcnt->currentIndex();
    if (row >= 0)
        mpUi->cmbGrpSimPcnt->setItemData(row, aiValue, kSimilarityRole);
    setApplyEnabled(true);
}

// Groups are chosen on the recorder; the dialog only changes the similarities listed.
void tcTankAnalyticsDlg::slot_selectGroups() {}

// Returns alGroups with the combo box rows written back at their remembered positions. Starting
// from the full list keeps the order and also the entries that were too short to get a row.
QStringList tcTankAnalyticsDlg::groupsFromCombo(const QStringList &alGroups, bool abWithSimilarity) const
{
    QStringList out = alGroups;
    const QComboBox *c = mpUi->cmbGrpSimPcnt;
    for (int i = 0; i < c->count(); ++i) {
        bool ok = false;
        const int pos = c->itemData(i, kPositionRole).toInt(&ok);
        if (!ok || pos < 0 || pos >= out.size())
            continue;
        const QString guid = c->itemData(i, Qt::UserRole).toString();
        if (!abWithSimilarity) {
            out[pos] = QStringLiteral("%1\\%2").arg(guid, c->itemText(i));
            continue;
        }
        const int similarity = c->itemData(i, kSimilarityRole).toInt();
        // An entry is rewritten only if its number differs, so untouched entries keep their exact
        // text and applyFaceRecognition sees the lists as equal. For example, "g1\Staff\80" stays
        // as it is at 80 and becomes "g1\Staff\85" at 85.
        if (out.at(pos).split(QLatin1Char('\\')).value(2).toInt() != similarity)
            out[pos] = QStringLiteral("%1\\%2\\%3").arg(guid, c->itemText(i)).arg(similarity);
    }
    return out;
}

// Sends detection settings with command 0, taken either from the trigger page or from page 0. The
// cache is not changed here; slot_editVFDRsp stores msVFD once the recorder has accepted it.
void tcTankAnalyticsDlg::applyFaceDetection(bool abFromTriggerPage)
{
    if (!startUpdate(mhshVFD, msVFD)) {
        mbPlateAfterFace = false; // nothing sent, so no plate update follows later
        return;
    }
    // Cleared so that slot_editVFDRsp takes the next answer as the final one and sends no second
    // command.
    mbTwoStepFaceUpdate = false;
    if (abFromTriggerPage) {
        collectTriggerLinks(msVFD.detection, false);
    } else {
        const bool wasOn = msVFD.detection.enabled;
        msVFD.detection.enabled = mpUi->chkVFDEnable->isChecked();
        msVFD.holdTime = mpUi->cmbFaceDuration->currentData().toInt();
        msVFD.snapInterval = mpUi->cmbFaceSnapInterval->currentData().toInt();
        takeMoved(mpUi->spnFaceSnapCount, msVFD.snapCount);
        takeMoved(mpUi->spnFaceMinSize, msVFD.minFaceFrame);
        takeMoved(mpUi->spnFaceMaxSize, msVFD.maxFaceFrame);
        // Only the change from off to on calls dropOtherRecords. Applying again with detection
        // already on leaves the other records alone.
        if (!wasOn && msVFD.detection.enabled)
            dropOtherRecords(mstrChannelID, eRecVFD);
    }
    setWaiting(true);
    mpSDK->editVFD(0, msVFD);
}

// Kind -1 reads the recognition page, while 1 and 2 are the trigger page's values for recognized
// and unrecognized faces. Changes to a switch, the groups or live display need command 1 first and
// then command 2; the rest needs only command 2.
void tcTankAnalyticsDlg::applyFaceRecognition(int anKind)
{
    if (!startUpdate(mhshVFD, msVFD))
        return;
    mbTwoStepFaceUpdate = false;
    if (anKind == -1) {
        const bool enabled = mpUi->chkRecogEnable->isChecked();
        const bool miss = mpUi->cmbHitMiss->currentIndex() == 1;
        tnTank::tsTriggerLinks &block = miss ? msVFD.miss : msVFD.hit;
        // The group, live display and pulse widgets are filled only for a hit, so for a miss they
        // are not read and the record keeps its values.
        if (!miss) {
            const QStringList groups = groupsFromCombo(msVFD.groups, true);
            if (groups != msVFD.groups) {
                mbTwoStepFaceUpdate = true;
                msVFD.groups = groups;
            }
            const bool live = !mpUi->chkDisableLive->isChecked();
            if (live != msVFD.liveDisplay)
                mbTwoStepFaceUpdate = true;
            msVFD.liveDisplay = live;
            msVFD.hit.pulse = mpUi->chkAlarmOutPulse->isChecked();
        }
        if (block.enabled != enabled)
            mbTwoStepFaceUpdate = true;
        block.enabled = enabled;
        block.scheduleId = mpUi->cmbRecogSched->currentData().toString();
        block.prompt = mpUi->edtTextPrompt->text();
        setWaiting(true);
        // Changing just the schedule sends 2 at once. Changing one similarity sends 1, and
        // slot_editVFDRsp follows up with 2 using the same msVFD.
        mpSDK->editVFD(mbTwoStepFaceUpdate ? 1 : 2, msVFD);
    } else if (anKind == 1 || anKind == 2) {
        collectTriggerLinks(anKind == 1 ? msVFD.hit : msVFD.miss, true);
        setWaiting(true);
        mpSDK->editVFD(2, msVFD);
    } else {
        setApplyEnabled(false);
    }
}

// Handles the answers to all three face commands. In a two-step update it runs twice: the first
// answer sends the second command, and the second answer finishes the update.
void tcTankAnalyticsDlg::slot_editVFDRsp(QString astrError)
{
    setWaiting(false);
    if (mbTwoStepFaceUpdate) {
        // Cleared before the second command goes out, so that its answer takes the final path
        // below instead of sending again.
        mbTwoStepFaceUpdate = false;
        if (!astrError.isEmpty()) {
            showUpdateError(tr("Face Recognition parameter update failed. Site returned: %1"), astrError);
            return;
        }
        // Only what the first command carries is stored so far: the switches, live display and groups.
        if (mhshVFD.contains(mstrChannelID)) {
            tnTank::tsVFDInfo &cached = mhshVFD[mstrChannelID];
            cached.hit.enabled = msVFD.hit.enabled;
            cached.miss.enabled = msVFD.miss.enabled;
            cached.groups = msVFD.groups;
            cached.liveDisplay = msVFD.liveDisplay;
        }
        // Remembered so that a failure of the second command can be reported as a partial update
        // rather than a complete failure.
        mbFaceMatchStored = true;
        setWaiting(true);
        mpSDK->editVFD(2, msVFD);
        return;
    }
    // Both flags are copied and reset before the error check, so a failed update leaves nothing
    // behind that could affect the next answer.
    const bool plateNext = mbPlateAfterFace;
    mbPlateAfterFace = false;
    const bool firstStored = mbFaceMatchStored;
    mbFaceMatchStored = false;
    if (!astrError.isEmpty()) {
        if (firstStored)
            showUpdateError(tr("Face Recognition was updated in part: its switches, live display and groups were "
                               "stored, its alarm tasks (schedule, prompt, pulse and alarm actions) were not. "
                               "Site returned: %1"),
                            astrError);
        else
            showUpdateError(tr("Face Detection/Recognition update failed. Site returned: %1"), astrError);
        return;
    }
    setApplyEnabled(false);
    // The whole edited record enters the cache only now, after success. A waiting plate update
    // follows only from here, so a face error also stops the plate update.
    mhshVFD.insert(mstrChannelID, msVFD);
    if (plateNext)
        sendPlateDetection();
}
