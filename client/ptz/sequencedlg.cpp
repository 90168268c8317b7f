/*
 * Edits one sequence in a form whose order table is the working copy; two trees offer the layouts
 * and channels to add. A step travels between them as five data roles on an item, and nothing
 * reaches the manager before Apply, which checks the form, replaces the record and saves. OK and
 * the question on closing both go through Apply. The dirty flag decides whether Apply stores
 * anything and whether closing asks, and mstrName follows the name the record is stored under.
 */
#include "sequencedlg.h"

#include "connections.h"
#include "cqldb.h"
#include "appglobals.h"
#include "httpconnection.h"
#include "layoutrecord.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "netnode.h"
#include "seqmanager.h"
#include "ui_sequencedlg.h"
#include "videonode.h"

#include <QCloseEvent>
#include <QHeaderView>

namespace {

// A step from the five data roles of an item, read through afData(role).
template <typename Data>
tpSequenceStep stepFrom(Data afData)
{
    // Table and tree items differ in how data() is called, since the tree needs a column; the
    // callable hides that, so both are read by the same code.
    auto step = tpSequenceStep::create();
    step->isLayout = afData(tcSettSequenceDlg::eRoleIsLayout).toBool();
    step->idName = afData(tcSettSequenceDlg::eRoleIdName).toString();
    step->siteId = afData(tcSettSequenceDlg::eRoleSiteId).toInt();
    step->chanId = afData(tcSettSequenceDlg::eRoleChanId).toInt();
    step->dispName = afData(tcSettSequenceDlg::eRoleDispName).toString();
    return step;
}

tpSequenceStep stepOf(const QTableWidgetItem *apItem)
{
    return stepFrom([apItem](int aiRole) { return apItem->data(aiRole); });
}

// Null for an item that stands for no step (a device with channels, a larger site).
tpSequenceStep stepOf(const QTreeWidgetItem *apItem)
{
    // tagItem sets all roles together, so a missing idName marks an untagged item. An empty string
    // is still a valid value, and such an item counts as a step.
    if (!apItem->data(0, tcSettSequenceDlg::eRoleIdName).isValid())
        return {};
    return stepFrom([apItem](int aiRole) { return apItem->data(0, aiRole); });
}

// Writes what stepFrom reads. A new step field has to be added in both and in appendSteps, which
// sets the same roles on table items.
void tagItem(QTreeWidgetItem *apItem, const tsSequenceStep &arStep)
{
    apItem->setData(0, tcSettSequenceDlg::eRoleIsLayout, arStep.isLayout);
    apItem->setData(0, tcSettSequenceDlg::eRoleIdName, arStep.idName);
    apItem->setData(0, tcSettSequenceDlg::eRoleSiteId, arStep.siteId);
    apItem->setData(0, tcSettSequenceDlg::eRoleChanId, arStep.chanId);
    apItem->setData(0, tcSettSequenceDlg::eRoleDispName, arStep.dispName);
}

void collect(QTreeWidgetItem *apItem, QList<tpSequenceStep> &arSteps)
{
    if (const tpSequenceStep step = stepOf(apItem))
        arSteps << step;
}

} // namespace

tcSettSequenceDlg::tcSettSequenceDlg(const QString &astrName, QWidget *apParent)
    : QDialog(apParent), mpUi(new Ui_tcSettSequenceDlgClass), mpMgr(tcSettSeqMgmt::instance()), mstrName(astrName)
{
    mpUi->setupUi(this);
    mpUi->tableWidget_SeqOrder->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Runs before the connections are made, so filling in the stored dwell and grid size does not
    // mark the dialog as changed.
    loadSequence(astrName);
    fillSourceTrees();

    connect(mpUi->pushButton_Add, &QPushButton::clicked, this, &tcSettSequenceDlg::slot_pushButton_Add);
    connect(mpUi->pushButton_Remove, &QPushButton::clicked, this, &tcSettSequenceDlg::slot_pushButton_Remove);
    connect(mpUi->pushButton_RemoveAll, &QPushButton::clicked, this, &tcSettSequenceDlg::slot_pushButton_RemoveAll);
    connect(mpUi->pushButton_Up, &QPushButton::clicked, this, &tcSettSequenceDlg::slot_pushButton_Up);
    connect(mpUi->pushButton_Down, &QPushButton::clicked, this, &tcSettSequenceDlg::slot_pushButton_Down);
    connect(mpUi->pushButton_Apply, &QPushButton::clicked, this, &tcSettSequenceDlg::slot_pushButton_Apply);
    connect(mpUi->buttonBox, &QDialogButtonBox::accepted, this, &tcSettSequenceDlg::slot_pushButton_Ok);
    // Cancel goes through closeEvent, where unapplied changes are asked about.
    connect(mpUi->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
    connect(mpUi->spinBox_DwellTime, QOverload<int>::of(&QSpinBox::valueChanged), this,
            QOverload<>::of(&tcSettSequenceDlg::setDirty));
    // The overload without an argument is picked on purpose of the flag: the bool one would take
    // the new index as its value, and choosing index 0 would clear it.
    connect(mpUi->comboBox_GridSize, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<>::of(&tcSettSequenceDlg::setDirty));
    // textEdited comes from the user's typing only, so setText in loadSequence does not set the
    // flag.
    connect(mpUi->lineEdit_seqName, &QLineEdit::textEdited, this, &tcSettSequenceDlg::slot_textEdited);
    connect(mpUi->treeWidget_sites, &QTreeWidget::itemSelectionChanged, this, &tcSettSequenceDlg::slot_siteSelected);
    connect(mpUi->treeWidget_layouts, &QTreeWidget::itemSelectionChanged, this,
            &tcSettSequenceDlg::slot_layoutSelected);

    // Brings the Apply button in line with the flag.
    setDirty(false);
    mpUi->spinBox_DwellTime->installEventFilter(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

tcSettSequenceDlg::~tcSettSequenceDlg()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete mpUi;
}

// ---------------------------------------------------------------- loading

void tcSettSequenceDlg::loadSequence(const QString &astrName)
{
    // Emptied first because appendSteps adds to the rows already there, and revert loads into a
    // filled table.
    mpUi->tableWidget_SeqOrder->setRowCount(0);
    tpSequence seq;
    if (mpMgr && mpMgr->findSequence(astrName, seq)) {
        mpUi->lineEdit_seqName->setText(astrName.isEmpty() ? QStringLiteral("Default") : astrName);
        // A stored dwell below 1 appears as 5, the value it is played with. The record itself
        // changes only on Apply.
        mpUi->spinBox_DwellTime->setValue(seq->dwell < 1 ? tsSequence::kDefaultDwell : seq->dwell);
        // A stored grid above the offered sizes shows as the largest.
        mpUi->comboBox_GridSize->setCurrentIndex(
            qBound(0, seq->gridDim - 1, mpUi->comboBox_GridSize->count() - 1));
        appendSteps(seq->steps);
    } else {
        // An unknown name, as for a new sequence, starts from the defaults with an empty step
        // list.
        mpUi->lineEdit_seqName->setText(QStringLiteral("Default"));
        mpUi->spinBox_DwellTime->setValue(tsSequence::kDefaultDwell);
        mpUi->comboBox_GridSize->setCurrentIndex(0);
    }
}

void tcSettSequenceDlg::tagSource(QTreeWidgetItem *apItem, const QSharedPointer<VideoNode> &apSource) const
{
    // The item then stays untagged, and adding it yields no step.
    if (!apSource)
        return;
    auto *window = qobject_cast<MainWindow *>(gpMainWindow);
    const QSharedPointer<Connections> connections = window ? window->connections() : nullptr;
    // The source knows its node by name, but the manager finds a step's connection by uuid, so the
    // connection is looked up here to get it.
    const QSharedPointer<HttpConnection> owner =
        connections ? connections->getConnection(apSource->nodeName()) : nullptr;
    tsSequenceStep step;
    step.idName = owner ? owner->nodeUuid() : QString();
    step.siteId = apSource->siteId();
    step.chanId = apSource->channelNumber();
    step.dispName = apSource->channelName();
    tagItem(apItem, step);
}

// Builds up to three levels in the sites tree: the node, its sources, and the channels of a source
// that has several. Only the leaves are tagged as steps; the levels above stand for everything
// below them when they are added.
void tcSettSequenceDlg::fillSourceTrees()
{
    const tmLayouts layouts = LayoutNames::userLayouts();
    for (auto it = layouts.cbegin(); it != layouts.cend(); ++it) {
        if (LayoutNames::isReserved(it.key()))
            continue;
        auto *item = new QTreeWidgetItem(mpUi->treeWidget_layouts, QStringList{it.key()});
        // idName keeps the map key, by which the manager loads the layout; the display name serves
        // only as the visible text.
        tpSequenceStep step = tsSequenceStep::layoutStep(it.key());
        if (it.value())
            step->dispName = it.value()->displayName();
        tagItem(item, *step);
    }

    auto *window = qobject_cast<MainWindow *>(gpMainWindow);
    const QSharedPointer<Connections> connections = window ? window->connections() : nullptr;
    if (!connections)
        return;
    // By node name: a stable order of the registry.
    for (const QSharedPointer<HttpConnection> &conn : connections->registeredConnections()) {
        const tpNetNode node = conn ? conn->node() : tpNetNode();
        if (!node)
            continue;
        auto *top = new QTreeWidgetItem(mpUi->treeWidget_sites, QStringList{node->name()});
        // A node without channels is offered as a step itself, under the ids -1 and -1 that a new
        // step also starts with.
        if (node->channelCount() == 0) {
            tagSource(top, node->videoNode(-1, -1));
            continue;
        }
        const QMap<int, QSharedPointer<VideoNode>> channels = node->channels();
        for (const QSharedPointer<VideoNode> &source : channels) {
            if (!source)
                continue;
            auto *child = new QTreeWidgetItem(top, QStringList{source->channelName()});
            if (source->channelCount() <= 1) {
                tagSource(child, source);
                continue;
            }
            const QMap<int, QSharedPointer<VideoNode>> siteChannels = source->channels();
            for (const QSharedPointer<VideoNode> &channel : siteChannels) {
                if (!channel)
                    continue;
                // A channel without a name is listed by its number, as in CH3. Only the tree shows
                // this text; the step keeps the empty name.
                const QString text = channel->channelName().isEmpty()
                                         ? QStringLiteral("CH%1").arg(channel->channelNumber())
                                         : channel->channelName();
                tagSource(new QTreeWidgetItem(child, QStringList{text}), channel);
            }
        }
    }
}

// ---------------------------------------------------------------- the step list

void tcSettSequenceDlg::appendSteps(const QList<tpSequenceStep> &alSteps)
{
    QTableWidget *table = mpUi->tableWidget_SeqOrder;
    for (const tpSequenceStep &step : alSteps) {
        if (!step)
            continue;
        const int row = table->rowCount();
        table->insertRow(row);
        table->setRowHeight(row, 20);
        auto *item = new QTableWidgetItem(step->dispName);
        // Without the editable flag the text cannot be typed over, so it stays in step with the
        // roles below.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setTextAlignment(Qt::AlignCenter);
        item->setData(eRoleIsLayout, step->isLayout);
        item->setData(eRoleIdName, step->idName);
        item->setData(eRoleSiteId, step->siteId);
        item->setData(eRoleChanId, step->chanId);
        item->setData(eRoleDispName, step->dispName);
        table->setItem(row, 0, item);
    }
    // Makes the last row current, so Remove and Up act on the step just added.
    if (table->rowCount() > 0)
        table->setCurrentCell(table->rowCount() - 1, 0);
}

void tcSettSequenceDlg::slot_pushButton_Add()
{
    QList<tpSequenceStep> steps;
    // selectedItems returns a list of its own, so items may be deselected inside the loop.
    for (QTreeWidgetItem *item : mpUi->treeWidget_layouts->selectedItems()) {
        collect(item, steps);
        item->setSelected(false);
    }
    for (QTreeWidgetItem *item : mpUi->treeWidget_sites->selectedItems()) {
        // Adds every leaf below the selected item. A node with one single-channel source and one
        // source of three channels gives 1 + 3 = 4 steps. Repeats are not filtered, so a channel
        // can appear in a sequence more than once.
        if (item->childCount() == 0)
            collect(item, steps);
        for (int c = 0; c < item->childCount(); ++c) {
            QTreeWidgetItem *child = item->child(c);
            if (child->childCount() == 0)
                collect(child, steps);
            for (int g = 0; g < child->childCount(); ++g)
                collect(child->child(g), steps);
        }
        item->setSelected(false);
    }
    // A selection without any tagged item changes nothing and leaves the flag alone.
    if (steps.isEmpty())
        return;
    appendSteps(steps);
    setDirty(true);
}

void tcSettSequenceDlg::slot_pushButton_Remove()
{
    QTableWidget *table = mpUi->tableWidget_SeqOrder;
    if (!isActiveWindow() || table->rowCount() == 0)
        return;
    table->removeRow(table->currentRow());
    // An emptied table counts as unchanged: Apply is disabled, closing asks nothing and the stored
    // sequence stays as it was.
    setDirty(table->rowCount() > 0);
}

void tcSettSequenceDlg::slot_pushButton_RemoveAll()
{
    QTableWidget *table = mpUi->tableWidget_SeqOrder;
    if (!isActiveWindow() || table->rowCount() == 0)
        return;
    table->setRowCount(0);
    setDirty(false);
}

// Both rows must exist; the callers check the bounds.
void tcSettSequenceDlg::swapRows(int aiFrom, int aiTo)
{
    QTableWidget *table = mpUi->tableWidget_SeqOrder;
    // takeItem hands the item over without deleting it. Both are taken before either is set,
    // because setItem deletes the item it replaces.
    QTableWidgetItem *from = table->takeItem(aiFrom, 0);
    QTableWidgetItem *to = table->takeItem(aiTo, 0);
    table->setItem(aiFrom, 0, to);
    table->setItem(aiTo, 0, from);
    // The current row follows the moved step, so pressing the button again moves it further.
    table->setCurrentCell(aiTo, 0);
    setDirty(true);
}

void tcSettSequenceDlg::slot_pushButton_Up()
{
    const int row = mpUi->tableWidget_SeqOrder->currentRow();
    // Row 0 is already at the top, and -1 means that no row is current.
    if (!isActiveWindow() || mpUi->tableWidget_SeqOrder->rowCount() == 0 || row <= 0)
        return;
    swapRows(row, row - 1);
}

void tcSettSequenceDlg::slot_pushButton_Down()
{
    const int row = mpUi->tableWidget_SeqOrder->currentRow();
    // With three rows, row 2 is the last and cannot move down.
    if (!isActiveWindow() || row < 0 || row >= mpUi->tableWidget_SeqOrder->rowCount() - 1)
        return;
    swapRows(row, row + 1);
}

void tcSettSequenceDlg::slot_layoutSelected()
{
    // Only one tree holds a selection at a time. Clearing the other one runs its handler too,
    // which finds nothing selected and stops there, so the two do not call each other endlessly.
    if (!mpUi->treeWidget_layouts->selectedItems().isEmpty())
        mpUi->treeWidget_sites->clearSelection();
}

void tcSettSequenceDlg::slot_siteSelected()
{
    if (!mpUi->treeWidget_sites->selectedItems().isEmpty())
        mpUi->treeWidget_layouts->clearSelection();
}

// ---------------------------------------------------------------- apply, OK, close

bool tcSettSequenceDlg::slot_pushButton_Apply()
{
    QList<tpSequenceStep> steps;
    QTableWidget *table = mpUi->tableWidget_SeqOrder;
    for (int row = 0; row < table->rowCount(); ++row)
        if (const QTableWidgetItem *item = table->item(row, 0))
            steps << stepOf(item);
    // Trims the ends and joins inner blanks, so "  Night   tour " is stored as "Night tour".
    const QString name = mpUi->lineEdit_seqName->text().simplified();
    if (name.isEmpty()) {
        tnMsgBox::warning(this, QStringLiteral("Sequence Name Required"),
                          QStringLiteral("Please enter a sequence name."));
        return false;
    }
    if (steps.isEmpty()) {
        tnMsgBox::warning(this, QStringLiteral("Empty Sequence"), QStringLiteral("Please add sites or layouts."));
        return false;
    }
    // Placed after the checks, so OK is refused for an empty name or table even when nothing was
    // changed. Otherwise an unchanged form counts as applied.
    if (!mbDirty)
        return true;
    if (!mpMgr)
        return false;
    // A new record is built instead of changing the stored one. A run in progress holds the old
    // object and keeps its steps until play is pressed again.
    auto seq = tpSequence::create();
    seq->steps = steps;
    seq->name = name;
    seq->dwell = mpUi->spinBox_DwellTime->value();
    // The entries start at size 1: index 2 is stored as 3, and loadSequence takes the one off
    // again.
    seq->gridDim = mpUi->comboBox_GridSize->currentIndex() + 1;
    // Only a changed name can meet another record. After a Yes the entry under the old name goes
    // and putSequence replaces the other one, so a single record remains.
    if (name != mstrName) {
        tpSequence other;
        if (mpMgr->findSequence(name, other)
            && tnMsgBox::question(
                   this, QStringLiteral("Duplicate Sequence"),
                   QStringLiteral("A sequence with name \"%1\" already exists. Do you want to overwrite it?").arg(name),
                   QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes)
            return false;
        mpMgr->removeSequence(mstrName);
        // Set before the save: if that fails, the next try sees an unchanged name and does not ask
        // about overwriting again.
        mstrName = name;
    }
    // From here on the manager lists and plays the new record, even if writing it fails.
    mpMgr->putSequence(seq);
    if (!mpMgr->saveSequences()) {
        // Still changed: the operator may try again or cancel.
        if (gpSettingsDb)
            gpSettingsDb->reportSaveFailure(this);
        return false;
    }
    setDirty(false);
    return true;
}

void tcSettSequenceDlg::slot_pushButton_Ok()
{
    // A refused or failed Apply keeps the dialog open.
    if (slot_pushButton_Apply())
        accept();
}

void tcSettSequenceDlg::slot_textEdited(const QString &)
{
    setDirty(true);
}

void tcSettSequenceDlg::setDirty(bool afDirty)
{
    // Flag and button change together here, so other code must not set mbDirty directly.
    mbDirty = afDirty;
    mpUi->pushButton_Apply->setEnabled(afDirty);
}

// True lets the dialog close. Yes allows it only if Apply succeeds, so a missing name, a declined
// overwrite or a failed save keeps it open; No drops the changes.
bool tcSettSequenceDlg::confirmClose()
{
    if (!mbDirty)
        return true;
    const auto answer = tnMsgBox::question(this, QStringLiteral("Sequence"),
                                           QStringLiteral("Do you wish to apply the Sequence settings?"),
                                           QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return slot_pushButton_Apply();
    revert();
    return true;
}

void tcSettSequenceDlg::revert()
{
    loadSequence(mstrName);
    // Cleared after loading, because the spin box and the grid list set the flag when their values
    // change.
    setDirty(false);
}

bool tcSettSequenceDlg::eventFilter(QObject *apWatched, QEvent *apEvent)
{
    // The filter sits on the dwell spin box: the wheel is swallowed there, so scrolling over it
    // cannot change the dwell, while keys and arrow buttons work as usual.
    if (apEvent->type() == QEvent::Wheel)
        return true;
    return QDialog::eventFilter(apWatched, apEvent);
}

void tcSettSequenceDlg::closeEvent(QCloseEvent *apEvent)
{
    // An ignored close event leaves the dialog open with its contents untouched.
    if (!confirmClose()) {
        apEvent->ignore();
        return;
    }
    QDialog::closeEvent(apEvent);
}
