// The alarm trigger page (page 3): one trigger block of the chosen rule, its presets,
// voice prompt and the record, alarm-out and snapshot lists; Apply by trigger type.
#include "tankanalyticsdlg.h"
#include "ui_tankanalyticsdlg.h"

#include "listdialog.h"
#include "messagebox.h"
#include "tanksdk.h"

namespace {

// The order must match the items of cmbTrigType, whose index is compared directly with these
// values. applyFaceRecognition and applyPlateRecognition also use 1 to 4 as plain numbers, and
// other code here relies on ranges and differences, so a value cannot be moved or inserted alone.
enum teTrigType {
    eFaceDetected,
    eRecognizedFace,
    eUnrecognizedFace,
    eRecognizedPlate,
    eUnrecognizedPlate,
    eLineCrossing,
    eIntrusionAppearance,
    eIntrusionEntering,
    eIntrusionExiting
};

// Item roles of the preset channels: the chosen preset's index and name.
constexpr int kPresetIndexRole = Qt::UserRole + 1;
constexpr int kPresetNameRole = Qt::UserRole + 2;

// The tree owns the returned item. The visible text is in column 0 and the id is kept under
// Qt::UserRole, where collecting the lists finds it again.
QTreeWidgetItem *addListItem(QTreeWidget *apTree, const QString &astrText, const QString &astrId)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, astrText);
    item->setData(0, Qt::UserRole, astrId);
    apTree->addTopLevelItem(item);
    return item;
}

// Entries "id\name" of a block's channel list into a list and its map.
void fillChannelList(QTreeWidget *apTree, QMap<QString, QString> &amapList, const QStringList &alEntries)
{
    for (const QString &entry : alEntries) {
        const QStringList parts = entry.split(QLatin1Char('\\'));
        if (parts.size() < 2)
            continue;
        addListItem(apTree, parts.at(1), parts.at(0));
        // The map is keyed by name, with the id as its value, so the add dialogs can leave out
        // names that are already listed.
        amapList.insert(parts.at(1), parts.at(0));
    }
}

// The reverse of fillChannelList: an item "Gate" with id "5" becomes "5\Gate".
QStringList channelEntries(const QTreeWidget *apTree)
{
    QStringList out;
    for (int i = 0; i < apTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = apTree->topLevelItem(i);
        out << QStringLiteral("%1\\%2").arg(item->data(0, Qt::UserRole).toString(), item->text(0));
    }
    return out;
}

} // namespace

// Trees and maps describe the same rows and must be emptied together. A name left in a map would
// no longer be offered for adding, although its row is gone.
void tcTankAnalyticsDlg::clearTriggerLists()
{
    mpUi->treeRecord->clear();
    mpUi->treeAlarmOut->clear();
    mpUi->treeSnapshot->clear();
    mmapRecordChans.clear();
    mmapAlarmOuts.clear();
    mmapSnapshotChans.clear();
}

void tcTankAnalyticsDlg::slot_trigTypeChanged(int) { loadTriggerPage(true); }

// Shows the trigger block that belongs to the chosen type. If its record is not cached, it is
// requested when abAllowRequest is set; otherwise the page stays empty and disabled. The same
// happens when the channel lacks the function.
void tcTankAnalyticsDlg::loadTriggerPage(bool abAllowRequest)
{
    mpUi->grpTrigTypes->setEnabled(false);
    mpUi->grpTrigParams->setEnabled(false);
    clearTriggerLists();
    if (!hasChannel()) {
        setApplyEnabled(false);
        return;
    }
    const tnTank::tsChannelInfo channel = channelInfo();
    const int type = mpUi->cmbTrigType->currentIndex();
    // Returns false only when a request was sent, which tells the code below to stop and wait. A
    // record shown, or one missing without leave to request it, both count as done.
    auto show = [&](auto &ahshCache, teRecord aeRecord, auto afBlock) {
        if (!ahshCache.contains(mstrChannelID)) {
            if (abAllowRequest) {
                requestRecord(aeRecord);
                return false;
            }
            return true;
        }
        const auto rec = ahshCache.value(mstrChannelID);
        // afBlock picks the one trigger block out of the record, so the same steps serve four
        // record types with different layouts.
        buildTriggerPage(type, channel, afBlock(rec));
        return true;
    };
    bool done = true;
    switch (type) {
    case eFaceDetected:
    case eRecognizedFace:
    case eUnrecognizedFace:
        if (channel.supportVfd)
            done = show(mhshVFD, eRecVFD, [type](const tnTank::tsVFDInfo &r) {
                return type == eFaceDetected ? r.detection : type == eRecognizedFace ? r.hit : r.miss;
            });
        break;
    case eRecognizedPlate:
    case eUnrecognizedPlate:
        if (channel.supportVehiclePlate)
            done = show(mhshLPR, eRecLPR,
                        [type](const tnTank::tsLPRInfo &r) { return type == eRecognizedPlate ? r.hit : r.miss; });
        break;
    case eLineCrossing:
        if (channel.supportTripwire)
            done = show(mhshTripwire, eRecTripwire, [](const tnTank::tsTripwireCfg &r) { return r.trigger; });
        break;
    case eIntrusionAppearance:
    case eIntrusionEntering:
    case eIntrusionExiting:
        if (channel.supportPea)
            done = show(mhshIntrusion, eRecIntrusion, [this, type](tnTank::tsIntrusionCfg r) {
                // The three intrusion types follow one another in the enum, so the difference
                // gives 0 for appearance, 1 for entering and 2 for exiting.
                return zoneOf(r, type - eIntrusionAppearance).trigger;
            });
        break;
    default:
        break;
    }
    // After a request, the Apply and waiting states are left as requestRecord set them.
    if (!done)
        return;
    setApplyEnabled(false);
    setWaiting(false);
}

// Builds the text of an alarm-out, which is also its key in mmapAlarmOuts. The parts "7", "Door",
// "x", "Hall" give "Door_Hall"; with the fourth part empty or absent the text is just "Door".
QString tcTankAnalyticsDlg::alarmOutText(const QStringList &alParts) const
{
    const QString name = alParts.value(1);
    if (alParts.size() > 3 && !alParts.at(3).isEmpty())
        return QStringLiteral("%1_%2").arg(name, alParts.at(3));
    return name;
}

// Fills the page from one trigger block. What it stores in the widgets and their item roles is
// what collectTriggerLinks reads back on Apply, so the two must be changed together.
void tcTankAnalyticsDlg::buildTriggerPage(int anType, const tnTank::tsChannelInfo &,
                                          const tnTank::tsTriggerLinks &asBlock)
{
    Ui::tcTankAnalyticsDlg *u = mpUi;
    u->grpTrigTypes->setEnabled(true);
    u->grpTrigParams->setEnabled(true);
    u->chkPush->setChecked(asBlock.msgPush);
    u->chkBuzzer->setChecked(asBlock.buzzer);
    u->chkPopupVid->setChecked(asBlock.popVideo);
    u->chkEMail->setChecked(asBlock.email);
    u->chkSnapPopupMsg->setChecked(asBlock.snapPopup);

    // Covers the four recognized and unrecognized types, which lie next to each other in the enum.
    // Only these can edit the snapshot channels, and for them the check box has a different
    // caption.
    const bool recognition = anType >= eRecognizedFace && anType <= eUnrecognizedPlate;
    u->chkSnapPopupMsg->setText(recognition ? tr("Pop-up Message Box") : tr("Snapshot"));
    // The widgets are of different classes, so the casts are needed to give the braced list a
    // single element type.
    for (QWidget *w : {static_cast<QWidget *>(u->lblSnapshotChans), static_cast<QWidget *>(u->treeSnapshot),
                       static_cast<QWidget *>(u->btnAddSnapshot), static_cast<QWidget *>(u->btnDelSnapshot)})
        w->setEnabled(recognition);

    u->cmbVoicePrompt->clear();
    clearTriggerLists();
    {
        // Without the blocker, adding the first row would run slot_presetChanChanged before that
        // row has its preset roles.
        const QSignalBlocker block(u->cmbTrigPresetChan);
        u->cmbTrigPresetChan->clear();
        for (const tnTank::tsChannelInfo &c : mmapChannels) {
            if (!c.supportPtz)
                continue;
            QString index;
            QString name;
            for (const QString &entry : asBlock.presets) {
                if (!entry.contains(c.id, Qt::CaseInsensitive))
                    continue;
                const QStringList parts = entry.split(QLatin1Char('\\'));
                if (parts.size() >= 2) {
                    index = parts.at(0);
                    name = parts.at(1);
                }
                // The first entry that names the channel decides, even if it is too short to yield
                // a preset.
                break;
            }
            // Each PTZ channel gets a row, with or without a preset. An empty index marks a
            // channel without one, and collectTriggerLinks skips such rows.
            const int row = u->cmbTrigPresetChan->count();
            u->cmbTrigPresetChan->addItem(shownName(c.name), c.id);
            // The tooltip holds the unaltered channel name, since the item text is whatever
            // shownName returns. collectTriggerLinks writes the name back from here.
            u->cmbTrigPresetChan->setItemData(row, c.name, Qt::ToolTipRole);
            u->cmbTrigPresetChan->setItemData(row, index, kPresetIndexRole);
            u->cmbTrigPresetChan->setItemData(row, name, kPresetNameRole);
        }
        const bool any = u->cmbTrigPresetChan->count() > 0;
        u->cmbTrigPresetChan->setEnabled(any);
        u->cmbTrigPresetName->setEnabled(any);
        if (any) {
            // Signals of the channel list are still blocked, so the preset names for the first row
            // are loaded by a direct call.
            slot_presetChanChanged(0);
        } else {
            // This placeholder carries no id and no preset index, so nothing is collected from it.
            u->cmbTrigPresetChan->addItem(tr("None"));
            const QSignalBlocker names(u->cmbTrigPresetName);
            u->cmbTrigPresetName->clear();
            u->cmbTrigPresetName->addItem(tr("None"));
        }
    }

    u->cmbVoicePrompt->addItem(tr("None"), kNoneId);
    for (const QString &entry : mpSDK->mlstAlarmAudio) {
        const QStringList parts = entry.split(QLatin1Char('\\'));
        if (parts.size() >= 2)
            u->cmbVoicePrompt->addItem(parts.at(1), parts.at(0));
    }
    if (!asBlock.audioId.isEmpty())
        selectByText(u->cmbVoicePrompt, asBlock.audioId);

    fillChannelList(u->treeRecord, mmapRecordChans, asBlock.recordChannels);
    for (const QString &id : asBlock.alarmOuts) {
        // An id that mhshAlarmOuts does not know has no name to show and gets no row.
        if (!mhshAlarmOuts.contains(id))
            continue;
        const QString text = alarmOutText(mhshAlarmOuts.value(id));
        addListItem(u->treeAlarmOut, text, id);
        mmapAlarmOuts.insert(text, id);
    }
    fillChannelList(u->treeSnapshot, mmapSnapshotChans, asBlock.snapChannels);
}

// Lists the presets of the chosen channel and selects the one remembered in that channel's row.
// Signals of the name list are blocked, as slot_presetNameChanged would otherwise overwrite the
// remembered choice during refilling.
void tcTankAnalyticsDlg::slot_presetChanChanged(int aiIndex)
{
    if (aiIndex < 0)
        return;
    const QSignalBlocker block(mpUi->cmbTrigPresetName);
    const QString channelId = mpUi->cmbTrigPresetChan->itemData(aiIndex).toString();
    const QString chosen = mpUi->cmbTrigPresetChan->itemData(aiIndex, kPresetIndexRole).toString();
    mpUi->cmbTrigPresetName->clear();
    // The empty id matters: choosing this item stores an empty index in the channel row, which
    // removes the preset on Apply.
    mpUi->cmbTrigPresetName->addItem(tr("None"), QString());
    for (const QString &entry : mpSDK->mhshPresets.value(channelId)) {
        const QStringList parts = entry.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (parts.size() >= 2)
            mpUi->cmbTrigPresetName->addItem(parts.at(1), parts.at(0));
    }
    if (!chosen.isEmpty())
        selectByText(mpUi->cmbTrigPresetName, chosen);
}

// Copies the choice into the current channel's row. Since the name list is refilled for each
// channel, these roles are the only place where the choices for the other channels are kept.
void tcTankAnalyticsDlg::slot_presetNameChanged(int aiIndex)
{
    const int row = mpUi->cmbTrigPresetChan->currentIndex();
    if (row >= 0 && aiIndex >= 0) {
        mpUi->cmbTrigPresetChan->setItemData(row, mpUi->cmbTrigPresetName->itemData(aiIndex).toString(),
                                             kPresetIndexRole);
        mpUi->cmbTrigPresetChan->setItemData(row, mpUi->cmbTrigPresetName->itemText(aiIndex), kPresetNameRole);
    }
    setApplyEnabled(true);
}

// Returns the checked rows as indexes into alCandidates, or an empty list if the dialog was not
// accepted. A runner set through listDialogRunner takes the place of exec.
QList<int> tcTankAnalyticsDlg::chooseFrom(const QString &astrTitle, const QStringList &alCandidates)
{
    tcListDialog dlg(astrTitle, QAbstractItemView::SingleSelection, this);
    dlg.setItemsFrom(alCandidates, nullptr);
    const int result = listDialogRunner() ? listDialogRunner()(dlg) : dlg.exec();
    return result == QDialog::Accepted ? dlg.checkedItems() : QList<int>();
}

// Offers the channels whose names are not yet in amapList and adds the chosen ones to both tree
// and map, which keeps the two in step.
void tcTankAnalyticsDlg::addChannelsTo(QTreeWidget *apTree, QMap<QString, QString> &amapList,
                                       const QString &astrTitle)
{
    QMap<QString, QString> candidates;
    for (const tnTank::tsChannelInfo &c : mmapChannels)
        if (!amapList.contains(c.name))
            candidates.insert(c.name, c.id);
    // The map yields its keys sorted by name. The returned rows refer to exactly this list, so it
    // must not be rebuilt between the dialog and the loop.
    const QStringList names = candidates.keys();
    const QList<int> rows = chooseFrom(astrTitle, names);
    for (int row : rows) {
        const QString &name = names.at(row);
        addListItem(apTree, name, candidates.value(name));
        amapList.insert(name, candidates.value(name));
    }
    // Cancelling or checking nothing changes no row and so leaves Apply as it was.
    if (!rows.isEmpty())
        setApplyEnabled(true);
}

void tcTankAnalyticsDlg::slot_addRecordChannel()
{
    addChannelsTo(mpUi->treeRecord, mmapRecordChans, tr("Add Record Channels"));
}

void tcTankAnalyticsDlg::slot_addSnapshotChannel()
{
    addChannelsTo(mpUi->treeSnapshot, mmapSnapshotChans, tr("Add Snapshot Channels"));
}

void tcTankAnalyticsDlg::slot_addAlarmOut()
{
    if (mhshAlarmOuts.isEmpty()) {
        tnMsgBox::information(this, tr("Add Alarm-outs"), tr("No alarm-outs are currently defined."));
        return;
    }
    QStringList ids = mhshAlarmOuts.keys();
    // Sorting gives a fixed order of insertion. If two alarm-outs have the same text, the later id
    // in string order is the one offered.
    ids.sort();
    QMap<QString, QString> candidates;
    for (const QString &id : ids) {
        const QString text = alarmOutText(mhshAlarmOuts.value(id));
        if (!mmapAlarmOuts.contains(text))
            candidates.insert(text, id);
    }
    const QStringList texts = candidates.keys();
    const QList<int> rows = chooseFrom(tr("Add Alarm-outs"), texts);
    for (int row : rows) {
        const QString &text = texts.at(row);
        addListItem(mpUi->treeAlarmOut, text, candidates.value(text));
        mmapAlarmOuts.insert(text, candidates.value(text));
    }
    if (!rows.isEmpty())
        setApplyEnabled(true);
}

// Works on a copy of the selection, so items can be deleted while looping. The map entry has to go
// first because its key is read from the item, and removing it makes the name available for adding
// again.
void tcTankAnalyticsDlg::removeSelected(QTreeWidget *apTree, QMap<QString, QString> &amapList)
{
    const QList<QTreeWidgetItem *> selected = apTree->selectedItems();
    for (QTreeWidgetItem *item : selected) {
        amapList.remove(item->text(0));
        // Deleting an item also takes it out of its tree widget.
        delete item;
    }
    if (!selected.isEmpty())
        setApplyEnabled(true);
}

void tcTankAnalyticsDlg::slot_delRecordChannel() { removeSelected(mpUi->treeRecord, mmapRecordChans); }

void tcTankAnalyticsDlg::slot_delAlarmOut() { removeSelected(mpUi->treeAlarmOut, mmapAlarmOuts); }

void tcTankAnalyticsDlg::slot_delSnapshotChannel() { removeSelected(mpUi->treeSnapshot, mmapSnapshotChans); }

// Writes the page back into a block. Fields that this page does not show, such as the switch,
// schedule and prompt, are left alone, so the caller must pass a block that already holds the
// record's values.
void tcTankAnalyticsDlg::collectTriggerLinks(tnTank::tsTriggerLinks &asBlock, bool abWithSnapshots) const
{
    const Ui::tcTankAnalyticsDlg *u = mpUi;
    asBlock.msgPush = u->chkPush->isChecked();
    asBlock.buzzer = u->chkBuzzer->isChecked();
    asBlock.popVideo = u->chkPopupVid->isChecked();
    asBlock.email = u->chkEMail->isChecked();
    asBlock.snapPopup = u->chkSnapPopupMsg->isChecked();
    asBlock.audioId = u->cmbVoicePrompt->currentData().toString();

    asBlock.presets.clear();
    for (int i = 0; i < u->cmbTrigPresetChan->count(); ++i) {
        const QString index = u->cmbTrigPresetChan->itemData(i, kPresetIndexRole).toString();
        if (index.isEmpty())
            continue;
        // An entry reads index, preset name, channel id, channel name, as in "3\Gate\ch2\Yard".
        // buildTriggerPage finds it again by the channel id and takes the first two parts.
        asBlock.presets << QStringLiteral("%1\\%2\\%3\\%4")
                               .arg(index, u->cmbTrigPresetChan->itemData(i, kPresetNameRole).toString(),
                                    u->cmbTrigPresetChan->itemData(i).toString(),
                                    u->cmbTrigPresetChan->itemData(i, Qt::ToolTipRole).toString());
    }
    asBlock.recordChannels = channelEntries(u->treeRecord);
    asBlock.alarmOuts.clear();
    for (int i = 0; i < u->treeAlarmOut->topLevelItemCount(); ++i)
        asBlock.alarmOuts << u->treeAlarmOut->topLevelItem(i)->data(0, Qt::UserRole).toString();
    // Blocks written without the snapshot list keep the one they were read with.
    if (abWithSnapshots)
        asBlock.snapChannels = channelEntries(u->treeSnapshot);
}

// Hands the page to the apply method for the rule. The type is passed on as a number, and the
// called methods use it to choose the block to change; with no type selected nothing is sent.
void tcTankAnalyticsDlg::applyTrigger()
{
    const int type = mpUi->cmbTrigType->currentIndex();
    switch (type) {
    case eFaceDetected:
        applyFaceDetection(true);
        break;
    case eRecognizedFace:
    case eUnrecognizedFace:
        applyFaceRecognition(type);
        break;
    case eRecognizedPlate:
    case eUnrecognizedPlate:
        applyPlateRecognition(type);
        break;
    case eLineCrossing:
        applyTripwire(true);
        break;
    case eIntrusionAppearance:
    case eIntrusionEntering:
    case eIntrusionExiting:
        applyIntrusion(type);
        break;
    default:
        break;
    }
}
