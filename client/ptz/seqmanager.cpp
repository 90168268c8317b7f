/*
 * Holds the stored sequences by name, mirrors them as rows of the main window's tree and plays one
 * of them on a repeating timer. Play takes the current row, starts the timer and shows the first
 * page directly; each timeout then resumes in slot_dwellTimeout at the shared step index and loads
 * a stored layout or fills a grid with channels. Pausing, a failed page and a sequence that fits
 * one page end in stopActions. Changes to the map reach the settings store only through
 * saveSequences.
 */
#include "seqmanager.h"

#include "appglobals.h"
#include "connections.h"
#include "cqldb.h"
#include "httpconnection.h"
#include "layoutmgr.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "netnode.h"
#include "sequencedlg.h"
#include "uiforms.h"
#include "videonode.h"

#include <QCursor>
#include <QDebug>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

tcSettSeqMgmt::tcSettSeqMgmt(const QList<QJsonObject> &alRows, MainWindow *apWindow)
    : QObject(apWindow), mpWindow(apWindow)
{
    if (mpWindow && mpWindow->form()) {
        mpTree = mpWindow->form()->treeWidget_sequences;
        mpPlay = mpWindow->form()->pushButton_playSeq;
        mpPause = mpWindow->form()->pushButton_pauseSeq;
    }
    // Made even without a window or form, since isRunning, timerInterval and stopActions use it
    // without a test. It repeats until stopped.
    mpTimer = new QTimer(this);
    if (mpPause)
        mpPause->setChecked(true);

    if (mpTree) {
        connect(mpTree, &QTreeWidget::customContextMenuRequested, this, &tcSettSeqMgmt::slot_contextMenu);
        connect(mpTree, &QTreeWidget::itemDoubleClicked, this, &tcSettSeqMgmt::slot_itemDoubleClicked);
    }
    if (mpPlay)
        connect(mpPlay, &QPushButton::clicked, this, &tcSettSeqMgmt::slot_playClicked);
    if (mpPause)
        connect(mpPause, &QPushButton::clicked, this, &tcSettSeqMgmt::slot_pauseClicked);
    connect(mpTimer, &QTimer::timeout, this, &tcSettSeqMgmt::slot_dwellTimeout);

    mmSequences.clear();
    if (mpTree)
        mpTree->clear();
    // Of two rows with the same name the later record wins, and the tree still gets one row for
    // them.
    for (const QJsonObject &row : alRows)
        putSequence(tsSequence::fromJson(row));
}

tcSettSeqMgmt::~tcSettSeqMgmt() = default;

tcSettSeqMgmt *tcSettSeqMgmt::instance()
{
    // A failed cast of the window or of its sequence part gives null, so callers must test the
    // result.
    auto *window = qobject_cast<MainWindow *>(gpMainWindow);
    return window ? dynamic_cast<tcSettSeqMgmt *>(window->sequencePart()) : nullptr;
}

bool tcSettSeqMgmt::isRunning() const
{
    return mpTimer->isActive();
}

int tcSettSeqMgmt::timerInterval() const
{
    return mpTimer->interval();
}

// ---------------------------------------------------------------- the map

bool tcSettSeqMgmt::findSequence(const QString &astrName, tpSequence &arOut) const
{
    // arOut is written only on success; a failed look-up leaves the caller's previous pointer in
    // place.
    const auto it = mmSequences.constFind(astrName);
    if (it == mmSequences.constEnd())
        return false;
    arOut = it.value();
    return true;
}

void tcSettSeqMgmt::putSequence(const tpSequence &apSeq)
{
    if (!apSeq)
        return;
    // Replacing a record keeps its tree row and place. The test has to come before the insert,
    // after which every name would look known.
    if (!mmSequences.contains(apSeq->name) && mpTree)
        mpTree->addTopLevelItem(new QTreeWidgetItem(mpTree, QStringList{apSeq->name}));
    mmSequences.insert(apSeq->name, apSeq);
}

namespace {

void dropItem(QTreeWidget *apTree, QTreeWidgetItem *apItem)
{
    // Deleting the item also takes it out of its tree, so no separate removal is needed.
    if (apTree)
        apTree->removeItemWidget(apItem, 0);
    delete apItem;
}

} // namespace

// Changes the tree and the map but does not save; the caller does that. deleteItem saves by
// itself.
void tcSettSeqMgmt::removeSequence(const QString &astrName)
{
    if (!mmSequences.contains(astrName))
        return;
    if (mpTree)
        for (QTreeWidgetItem *item : mpTree->findItems(astrName, Qt::MatchExactly | Qt::MatchCaseSensitive))
            if (item->text(0) == astrName) {
                dropItem(mpTree, item);
                break;
            }
    mmSequences.remove(astrName);
}

void tcSettSeqMgmt::deleteItem(QTreeWidgetItem *apItem)
{
    if (!apItem)
        return;
    // Copied first, because the item is gone when the map entry is removed.
    const QString name = apItem->text(0);
    dropItem(mpTree, apItem);
    mmSequences.remove(name);
    saveOrReport();
}

bool tcSettSeqMgmt::saveSequences()
{
    // Writes the whole set each time, in the map's name order; without a settings store the result
    // is false.
    QList<QJsonObject> rows;
    for (auto it = mmSequences.cbegin(); it != mmSequences.cend(); ++it)
        rows << sequenceToJson(it.key());
    return gpSettingsDb && gpSettingsDb->setSeqs(rows);
}

void tcSettSeqMgmt::saveOrReport()
{
    if (!saveSequences() && gpSettingsDb)
        gpSettingsDb->reportSaveFailure(mpWindow);
}

QJsonObject tcSettSeqMgmt::sequenceToJson(const QString &astrName) const
{
    const tpSequence seq = mmSequences.value(astrName);
    if (!seq) {
        qDebug().noquote() << QStringLiteral("tcSettSeqMgMt: attempted to save nonexistent sequence: %1")
                                  .arg(astrName);
        return QJsonObject();
    }
    return seq->toJson();
}

void tcSettSeqMgmt::renameLayout(const QString &astrOld, const QString &astrNew)
{
    bool changed = false;
    // Channel steps are passed over even if their idName equals the old name, since for them it
    // holds a node's uuid. One save covers all renamed steps.
    for (const tpSequence &seq : qAsConst(mmSequences))
        for (const tpSequenceStep &step : qAsConst(seq->steps))
            if (step->isLayout && step->idName == astrOld) {
                step->idName = astrNew;
                step->dispName = astrNew;
                changed = true;
            }
    if (changed)
        saveOrReport();
}

// ---------------------------------------------------------------- tree commands

void tcSettSeqMgmt::slot_contextMenu(const QPoint &)
{
    QTreeWidgetItem *item = mpTree ? mpTree->currentItem() : nullptr;
    if (!item)
        return;
    QMenu menu;
    QAction *edit = menu.addAction(QStringLiteral("Edit"), this, &tcSettSeqMgmt::slot_editCurrItem);
    QAction *del = menu.addAction(QStringLiteral("Delete"), this, &tcSettSeqMgmt::slot_deleteCurrItem);
    // Only the row being played is locked; other sequences can be edited or deleted meanwhile.
    if (mpPlay && mpPlay->isChecked() && mpRunning && item->text(0) == mpRunning->name) {
        edit->setEnabled(false);
        del->setEnabled(false);
    }
    menu.exec(QCursor::pos());
}

void tcSettSeqMgmt::slot_editCurrItem()
{
    if (QTreeWidgetItem *item = mpTree ? mpTree->currentItem() : nullptr)
        openEditor(item->text(0));
}

void tcSettSeqMgmt::openEditor(const QString &astrName)
{
    // exec runs its own event loop, so the dwell timer keeps ticking and the editor may store a
    // new record under the name being played. slot_dwellTimeout allows for that before it saves.
    tcSettSequenceDlg dlg(astrName, nullptr);
    dlg.exec();
}

void tcSettSeqMgmt::slot_deleteCurrItem()
{
    if (mpTree)
        deleteItem(mpTree->currentItem());
}

void tcSettSeqMgmt::slot_itemDoubleClicked(QTreeWidgetItem *, int)
{
    // setChecked does not emit clicked, so the play slot is called directly.
    if (mpPlay)
        mpPlay->setChecked(true);
    slot_playClicked(true);
}

// ---------------------------------------------------------------- playing

void tcSettSeqMgmt::slot_playClicked(bool)
{
    QTreeWidgetItem *item = mpTree ? mpTree->currentItem() : nullptr;
    if (!item) {
        tnMsgBox::warning(mpWindow, QStringLiteral("Error"), QStringLiteral("No sequence selected."));
        if (mpPause)
            mpPause->setChecked(true);
        return;
    }
    if (mpWindow)
        mpWindow->toggleGridButtons(false);
    if (findSequence(item->text(0), mpRunning)) {
        mnStep = 0;
        // Started before the first showing, because that showing may already end in stopActions,
        // which has to find the timer running to stop it.
        mpTimer->start(mpRunning->runDwell() * 1000);
        slot_dwellTimeout();
        return;
    }
    const auto answer = tnMsgBox::critical(mpWindow, QStringLiteral("Missing Sequence"),
                                           QStringLiteral("Sequence information not found; delete list entry?"),
                                           QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        deleteItem(item);
    // Also ends an earlier run, whose timer would otherwise go on ticking.
    stopActions(false);
}

void tcSettSeqMgmt::slot_pauseClicked(bool)
{
    stopActions(true);
}

void tcSettSeqMgmt::stopSequence()
{
    stopActions(true);
}

void tcSettSeqMgmt::stopActions(bool abRefresh)
{
    if (mpPause)
        mpPause->setChecked(true);
    // The inactive timer alone marks the stopped state; mpRunning and mnStep keep their values.
    mpTimer->stop();
    if (!mpWindow)
        return;
    mpWindow->toggleGridButtons(true);
    if (abRefresh)
        mpWindow->refreshLayout();
}

QSharedPointer<VideoNode> tcSettSeqMgmt::channelSource(const tsSequenceStep &arStep) const
{
    // A null at one link, from the window down to the node, passes through to the result, and
    // slot_dwellTimeout then treats the step as missing.
    const QSharedPointer<Connections> connections = mpWindow ? mpWindow->connections() : nullptr;
    const QSharedPointer<HttpConnection> conn =
        connections ? connections->getConnectionByUuid(arStep.idName) : nullptr;
    const tpNetNode node = conn ? conn->node() : tpNetNode();
    return node ? node->videoNode(arStep.siteId, arStep.chanId) : nullptr;
}

// Shows one page: a stored layout, or the channel steps in a row until the grid is full, a stored
// layout follows or the list ends. With a four-cell grid and the steps A, B, C, D, E and layout L,
// the showings are A to D, then E alone, then L, and then A to D again.
void tcSettSeqMgmt::slot_dwellTimeout()
{
    const QSharedPointer<LayoutMgr> mgr = mpWindow ? mpWindow->layoutMgr() : nullptr;
    if (!mgr || !mpRunning)
        return;
    // Keeps the record alive through this call even if mpRunning is replaced.
    const tpSequence seq = mpRunning;
    const int gridDim = seq->runGridDim();
    // A reference, so each advance is kept for the next timeout.
    int &i = mnStep;
    const int start = i;
    bool placed = false;
    bool gathering = false;
    tpLayoutRecord page;
    bool shown = false; // a layout was loaded, or a page filled
    bool removed = false;
    while (!shown) {
        const int n = seq->steps.size();
        if (n == 0)
            break;
        // The index wraps only at the start of a page. While gathering, the end of the list closes
        // the page partly filled instead of repeating the first steps on it.
        if (i >= n) {
            if (gathering)
                break;
            i = 0;
        }
        const tpSequenceStep step = seq->steps.at(i);
        if (step->isLayout) {
            if (mgr->layouts() && mgr->layouts()->contains(step->idName)) {
                if (gathering)
                    break; // the next showing loads it
                mgr->load(step->idName, true, false);
                mpWindow->refreshLayout();
                // Advanced here because the break skips the shared increment below.
                ++i;
                placed = true;
                break;
            }
        } else if (const QSharedPointer<VideoNode> source = channelSource(*step)) {
            // The first channel of a page sets up the standard grid; the following ones join the
            // same page.
            if (!gathering) {
                mgr->load(LayoutNames::standardName(gridDim), true, false);
                page = mgr->currentLayout();
                if (!page) {
                    qDebug() << "tcSettSeqMgmt: Failed to create new layout";
                    stopActions(true);
                    return;
                }
                LayoutMgr::clearSources(page);
                mgr->setGridDim(gridDim);
            }
            // The grid the layout shows at that size (the base grid when its shape matches).
            page->appendSource(page->grid, source);
            placed = true;
            gathering = !page->allCellsHaveSources();
        }
        // placed stays set for the rest of the showing, so a missing step met after the first
        // placed one is skipped but stays stored. With X gone, A, Y gone and B on a four-cell
        // grid, X is removed while Y is only passed over.
        if (placed) {
            ++i;
            shown = !gathering;
            continue;
        }
        // Missing and the first step tried: it leaves the stored sequence.
        seq->steps.removeAt(i);
        // The index stays, since the next step has moved into this place.
        removed = true;
    }
    // One save for every step this showing removed.
    // A record the editor stored meanwhile under this name is newer: it stays.
    tpSequence stored;
    // The comparison is of pointers: it asks for the same object, not for equal contents.
    if (removed && (!findSequence(seq->name, stored) || stored == seq)) {
        putSequence(seq);
        saveOrReport();
    }
    if (!placed) {
        tnMsgBox::warning(mpWindow, QStringLiteral("Empty Sequence"),
                          QStringLiteral("No steps could be found for %1; either the sequence was empty or all of "
                                         "its steps have been deleted.")
                              .arg(seq->name));
        stopActions(true);
        return;
    }
    // Counted again, as steps may have been removed. If the next index leads back to where this
    // showing began, one page holds the whole sequence and the timer is not needed: three channels
    // on a four-cell grid give start 0, i 3 and 3 % 3 = 0.
    const int n = seq->steps.size();
    if (n > 0 && i % n == start)
        stopActions(true);
}
