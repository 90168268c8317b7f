/*
 * Keeps the layouts in step with the devices and with the operator's renames and deletions.
 * Changes go through the layout manager's map, the layouts tree and the settings database, with
 * the latter two treated as optional. Removing a device works in two stages: the removal slot
 * clears its cells and remembers which layouts became empty, and removeNodeFromLayouts() later
 * deletes those. Editing a device takes another path, where restartNodeTiles() swaps the old
 * sources for new ones. Cells collected during a rename wait in mRelink until the device of that
 * name connects.
 */
#include "layoutkeeper.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "layoutmgr.h"
#include "layoutstree.h"
#include "logging.h"
#include "messagebox.h"
#include "videoviewer.h"

#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace {

// The layout manager as the target of the device layouts.
class tcMgrTarget : public tcDeviceLayoutTarget
{
public:
    // Holds plain pointers and is meant for a single make() call on the stack. The tree may be
    // null; the manager must not be.
    tcMgrTarget(LayoutMgr *apMgr, LayoutsTree *apTree) : mpMgr(apMgr), mpTree(apTree) {}
    bool createLayout(const QString &astrName, int anSize) override
    {
        return mpMgr->createLayout(astrName, anSize, anSize, 1);
    }
    tpLayoutRecord layoutByName(const QString &astrName) const override { return mpMgr->layoutByName(astrName); }
    void addLayoutItem(const tpLayoutRecord &apLayout) override
    {
        if (mpTree)
            mpTree->addLayoutItem(apLayout);
    }
    bool saveLayout(const tpLayoutRecord &apLayout) override
    {
        // Without a settings database the layout lives in the manager alone, which counts as
        // success.
        return gpSettingsDb ? gpSettingsDb->saveLayout(apLayout) : true;
    }

private:
    LayoutMgr *mpMgr;
    LayoutsTree *mpTree;
};

} // namespace

tcLayoutKeeper::tcLayoutKeeper(LayoutMgr *apMgr, LayoutsTree *apTree, QObject *apParent)
    : QObject(apParent), mpMgr(apMgr), mpTree(apTree)
{
}

bool tcLayoutKeeper::make(const tpNetNode &apNode)
{
    if (!mpMgr)
        return false;
    tcMgrTarget target(mpMgr, mpTree);
    return tnDeviceLayouts::make(target, apNode);
}

// Cameras and other devices part ways here. Recorders and servers get layouts of their own, made
// even when abOpen is false; a camera gets none and is at most put into the standard layout on
// screen.
void tcLayoutKeeper::addNodeLayout(const tpNetNode &apNode, bool abOpen)
{
    if (!apNode || !mpMgr)
        return;
    QString type = apNode->typeName();
    const int t = nodeTypeIndex(type);
    if (t != eNodeIPCamera && t != eNodeOnvifCamera) {
        const bool made = make(apNode);
        // The device's first made layout, never an empty one made up from its name.
        const QString name = apNode->mstrLayout;
        // Nothing is opened when no layout was made, for example because the names were already
        // taken, or when the noted name is not a stored layout.
        if (!made || !abOpen || name.isEmpty() || !mpMgr->layoutByName(name))
            return;
        QTreeWidgetItem *item = mpTree ? mpTree->findLayoutItem(name) : nullptr;
        show(name, true);
        if (item && mpTree)
            mpTree->setCurrentLayoutItem(item, false);
        return;
    }
    if (!abOpen)
        return;
    const tpLayoutRecord current = mpMgr->currentLayout();
    // A camera takes over the screen only if an empty standard layout is shown, so it never
    // displaces something the operator is watching.
    if (!current || !current->isEmptyStandard())
        return;
    mpMgr->setGridDim(1);
    // Read again after the grid change instead of relying on the record fetched before it.
    const tpLayoutRecord shown = mpMgr->currentLayout();
    if (const tpVideoViewer tile = shown ? LayoutTiles(*shown).viewerAtCell(0, 0) : tpVideoViewer()) {
        tile->setSource(apNode->videoNode(0, 0), true);
        apNode->mstrLayout = tnConst::kLayoutStandard;
    }
}

// Returns true only if a stored layout was renamed and saved. With abRelink the cells are
// collected for later relinking and the tree item is renamed here; renameFromTree() passes false
// and updates the item itself.
bool tcLayoutKeeper::renameLayout(const QString &astrOld, const QString &astrNew, bool abRelink)
{
    if (!mpMgr)
        return false;
    const QSharedPointer<tmLayouts> layouts = mpMgr->layouts();
    bool result = false;
    const tpLayoutRecord stored = layouts ? layouts->value(astrOld) : tpLayoutRecord();
    // Another stored layout of the new name is never replaced: this one keeps its name.
    const bool taken = layouts && astrNew != astrOld && layouts->contains(astrNew);
    if (stored && taken)
        qWarning() << "Warning:" << this << "renameLayout" << astrOld << "keeps its name:" << astrNew << "is taken";
    if (stored && !taken) {
        // The map is keyed by name, so the entry under the old key has to go before the record
        // takes its new name.
        layouts->remove(astrOld);
        stored->name = astrNew;
        // Without a database the record is put back into the map here, and the comma expression
        // yields true.
        result = gpSettingsDb ? gpSettingsDb->saveLayout(stored) : (layouts->insert(astrNew, stored), true);
        // The layout on screen can be a separate record with a name of its own. If it is the
        // stored record, its name has already changed and the test simply fails.
        if (const tpLayoutRecord current = mpMgr->currentLayout())
            if (current->name == astrOld)
                current->name = astrNew;
        // The favourite and the login's start layout follow, in one write of the settings file.
        if (gpSettingsDb) {
            bool follow = false;
            for (const QString &key : {tnConst::kFavoriteLayout, tnConst::kLoginLayout}) {
                if (gpSettingsDb->value(key).toString() == astrOld) {
                    gpSettingsDb->setValue(key, astrNew);
                    follow = true;
                }
            }
            // The settings file is written only if at least one of the two entries named the old
            // layout.
            if (follow)
                gpSettingsDb->save();
        }
        if (result && mfRenamed)
            mfRenamed(astrOld, astrNew);
    }
    // Does not depend on the result: cells are collected even when no layout was stored under the
    // old name or the new one was taken.
    if (abRelink && layouts)
        mRelink.collect(*layouts, astrOld, astrNew);
    if (abRelink && result && mpTree)
        if (QTreeWidgetItem *item = mpTree->findLayoutItem(astrOld)) {
            item->setText(0, astrNew);
            // The name is kept twice in the item, as visible text and as data; deleteLayout()
            // reads the data to decide what to show next.
            item->setData(0, Qt::UserRole, astrNew);
        }
    return result;
}

void tcLayoutKeeper::clearFavorite(const QString &astrName)
{
    if (gpSettingsDb && gpSettingsDb->value(tnConst::kFavoriteLayout).toString() == astrName)
        gpSettingsDb->setValue(tnConst::kFavoriteLayout, QString(), true);
}

// Deletes without asking; the question belongs to deleteLayout(). Deleting a tree item also takes
// it out of the tree, and a null result from the search is harmless to delete.
void tcLayoutKeeper::deleteByName(const QString &astrName)
{
    if (!mpMgr || !mpMgr->layouts())
        return;
    mpMgr->layouts()->remove(astrName);
    clearFavorite(astrName);
    if (mpTree)
        delete mpTree->findLayoutItem(astrName);
    if (gpSettingsDb)
        gpSettingsDb->saveLayouts();
}

// False means that nothing was deleted: the name is unknown or the operator did not answer Yes.
bool tcLayoutKeeper::deleteLayout(const QString &astrName)
{
    if (!mpMgr || !mpMgr->layoutByName(astrName))
        return false;
    const auto answer = tnMsgBox::question(gpMainWindow, QStringLiteral("Delete Layout"),
                                           QStringLiteral("Are you sure you want to delete %1?").arg(astrName),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    LOG_USER << "delete layout" << astrName;
    // Both values are taken before the deletion. The shared pointer keeps the record alive while
    // its streams are stopped and its map entry is removed.
    const tpLayoutRecord current = mpMgr->currentLayout();
    const bool shown = current && current->name == astrName;
    if (shown)
        LayoutTiles(*current).setStreamingAll(false, true);
    {
        // The tree's current item moves on quietly; what is shown next is decided below.
        const QSignalBlocker quiet(mpTree.data());
        deleteByName(astrName);
    }
    // Deleting a layout that is not on screen leaves the view alone, unless the tree has just lost
    // its last entry.
    if (!shown && !(mpTree && mpTree->topLevelItemCount() == 0))
        return true;
    // After the current item is deleted, Qt makes another one current if any remain, and that one
    // is shown. With none left the smallest standard layout takes over and the tree selection is
    // cleared.
    QTreeWidgetItem *next = mpTree ? mpTree->currentItem() : nullptr;
    if (next) {
        show(next->data(0, Qt::UserRole).toString(), true);
    } else {
        show(LayoutNames::standardName(1), false);
        if (mpTree)
            mpTree->selectLayoutName(QString(), false);
    }
    return true;
}

// The callback takes precedence when one is set; the manager is the fallback.
void tcLayoutKeeper::show(const QString &astrName, bool abStartStreams)
{
    if (mfShow)
        mfShow(astrName, abStartStreams);
    else if (mpMgr)
        mpMgr->load(astrName, abStartStreams, true);
}

// Returns the error to display. An empty string means either success or nothing to do, such as a
// blank or unchanged name.
QString tcLayoutKeeper::renameFromTree(const QString &astrOld, const QString &astrAnswer)
{
    const QString name = astrAnswer.simplified();
    if (name.isEmpty() || name == astrOld || !mpMgr)
        return QString();
    const QString quoted = QStringLiteral("\"%1\"").arg(name);
    // The reserved and duplicate tests come before renameLayout() so that the operator gets a
    // precise message instead of its plain false.
    if (LayoutNames::isReserved(name))
        return QStringLiteral("Error: ") + quoted + QStringLiteral(" is a reserved layout name");
    if (mpMgr->layoutByName(name))
        return QStringLiteral("Error: layout ") + quoted + QStringLiteral(" is already defined.");
    if (!renameLayout(astrOld, name, false))
        return QStringLiteral("Error: could not rename layout to ") + quoted;
    if (mpTree)
        if (QTreeWidgetItem *item = mpTree->findLayoutItem(astrOld)) {
            item->setText(0, name);
            item->setData(0, Qt::UserRole, name);
        }
    return QString();
}

// The second stage of a removal. Names remembered by slot_nodeRemoved() are joined with those
// emptied now, and duplicates are dropped so that no layout is handled twice.
void tcLayoutKeeper::removeNodeFromLayouts(const QString &astrNodeName)
{
    if (!mpMgr || !mpMgr->layouts())
        return;
    // The connection's removal report may have emptied them already.
    QStringList emptied = mhEmptied.take(astrNodeName);
    emptied += tnLayoutUpkeep::removeNodeFromLayouts(*mpMgr->layouts(), astrNodeName);
    emptied.removeDuplicates();
    bool deleted = false;
    for (const QString &name : qAsConst(emptied)) {
        const tpLayoutRecord layout = mpMgr->layoutByName(name);
        // Checked again because time may have passed since the layout was noted: one that is gone
        // or names a source once more is left alone.
        if (!layout || layout->hasNamedSource(0))
            continue;
        deleteByName(name);
        deleted = true;
    }
    // deleteByName() already saves all layouts, so a separate save is needed only if none was
    // deleted.
    if (!deleted && gpSettingsDb)
        gpSettingsDb->saveLayouts();
}

// Moves stored layouts, the current layout and its tiles from an edited device's old sources to
// the new ones. astrOldName is needed because existing cells and tiles still carry the name from
// before the edit.
void tcLayoutKeeper::restartNodeTiles(const QString &astrOldName, const tpNetNode &apNode)
{
    if (!mpMgr || !apNode)
        return;
    // The new node's sources by full id: its channels (a server's sites and their cameras), or a
    // camera's own video side.
    QHash<QString, tpVideoNode> fresh;
    for (const tpVideoNode &source : apNode->channels()) {
        if (!source)
            continue;
        fresh.insert(source->fullId(), source);
        for (const tpVideoNode &inner : source->channels())
            if (inner)
                fresh.insert(inner->fullId(), inner);
    }
    // Applies when the node is itself a video source, and makes it reachable by its own id.
    if (const tpVideoNode own = qSharedPointerDynamicCast<VideoNode>(apNode))
        fresh.insert(own->fullId(), own);
    // An old source's counterpart, under the device's new name when it changed.
    const auto renewed = [&](const tpVideoNode &apOld) {
        QString id = apOld->fullId();
        // Only the part before the first colon is replaced: for an id such as "Gate:2:1" and the
        // new name "Yard", colon is 4 and the result is "Yard:2:1". An id without a colon becomes
        // the new name.
        if (apNode->name() != astrOldName) {
            const int colon = id.indexOf(QLatin1Char(':'));
            id = colon < 0 ? apNode->name() : apNode->name() + id.mid(colon);
        }
        // A source with no counterpart on the new device is returned unchanged, so its cell keeps
        // what it had and is not counted as changed.
        return fresh.value(id, apOld);
    };
    // The number of cells that took another source.
    const auto renewCells = [&](const tpLayoutRecord &layout) {
        int changed = 0;
        if (!layout)
            return changed;
        for (LayoutGridRecord &g : layout->grids)
            for (LayoutPageRecord &pg : g.pages)
                for (auto &cells : pg.rows)
                    for (LayoutCellRecord &cell : cells)
                        if (cell.source && cell.sourceName() == astrOldName) {
                            const tpVideoNode source = renewed(cell.source);
                            changed += source != cell.source ? 1 : 0;
                            cell.source = source;
                        }
        return changed;
    };
    int storedChanges = 0;
    if (mpMgr->layouts())
        for (const tpLayoutRecord &layout : *mpMgr->layouts())
            storedChanges += renewCells(layout);
    // A renamed device's cells are stored at once: the file must not name a device it no longer holds.
    if (storedChanges > 0 && apNode->name() != astrOldName && gpSettingsDb)
        gpSettingsDb->saveLayouts();
    const tpLayoutRecord current = mpMgr->currentLayout();
    // The record on screen is renewed too, but its changes are not counted, since the count
    // decides only about saving the stored layouts.
    renewCells(current);
    if (!current)
        return;
    QList<tpVideoViewer> tiles = LayoutTiles(*current).allViewers();
    // Tiles in floating windows are not part of the grid list and are added here, so they restart
    // as well.
    tiles += LayoutTiles(*current).floatingViewers();
    for (const tpVideoViewer &tile : qAsConst(tiles)) {
        if (!tile || !tile->source() || tile->sourceName() != astrOldName)
            continue;
        const tpVideoNode source = renewed(tile->source());
        // A tile the operator stopped ("Do Not Connect", a Disconnect) stays idle: it starts when
        // the device connects. Every other one starts on the new record, whatever it did.
        const bool start = tile->isPlayWanted();
        // The operator's wish was read just before this stop, so stopping cannot affect whether
        // the tile starts again.
        tile->stopStreaming(true);
        tile->setSource(source, start);
    }
}

// Marks the wish on the device's tiles without starting or stopping them here. restartNodeTiles()
// later reads it to decide which tiles start.
void tcLayoutKeeper::setNodeTilesWanted(const QString &astrNodeName, bool abPlay)
{
    const tpLayoutRecord current = mpMgr ? mpMgr->currentLayout() : tpLayoutRecord();
    if (!current)
        return;
    QList<tpVideoViewer> tiles = LayoutTiles(*current).allViewers();
    tiles += LayoutTiles(*current).floatingViewers();
    for (const tpVideoViewer &tile : qAsConst(tiles))
        if (tile && tile->source() && tile->sourceName() == astrNodeName)
            tile->setPlayWanted(abPlay);
}

void tcLayoutKeeper::slot_nodeRemoved(tpNetNode apNode)
{
    // While a device is being replaced its cells must keep their sources, because
    // restartNodeTiles() finds them through the old name.
    if (!apNode || !mpMgr || tnLayoutUpkeep::isReplacing(apNode->name()))
        return;
    const QString name = apNode->name();
    // Stored layouts hold no tiles; the ones emptied here are deleted by removeNodeFromLayouts.
    if (mpMgr->layouts()) {
        // Added to what is already noted for this name, so a repeated report loses nothing before
        // removeNodeFromLayouts() collects the list.
        mhEmptied[name] += tnLayoutUpkeep::removeNodeFromLayouts(*mpMgr->layouts(), name);
        for (const tpLayoutRecord &layout : *mpMgr->layouts())
            if (layout)
                layout->grids[layout->grid].flags |= 4;
    }
    if (const tpLayoutRecord current = mpMgr->currentLayout()) {
        for (LayoutGridRecord &g : current->grids)
            for (LayoutPageRecord &pg : g.pages)
                for (auto &cells : pg.rows)
                    for (LayoutCellRecord &cell : cells) {
                        if (!cell.source || cell.sourceName() != name)
                            continue;
                        // The tile drops its video before the cell forgets its source; cells
                        // without a tile are just cleared.
                        if (const tpVideoViewer tile = LayoutTiles::viewerOf(cell.viewer))
                            tile->removeVideo();
                        cell.clearSource();
                    }
        current->grids[current->grid].flags |= 4;
    }
    if (gpSettingsDb)
        gpSettingsDb->saveLayouts();
}

void tcLayoutKeeper::slot_nodeConnected(tpNetNode apNode, bool abConnected)
{
    // Acts only on a connection of the one device whose cells wait in mRelink; an empty name there
    // means that nothing is waiting.
    if (!abConnected || !apNode || !mpMgr || mRelink.nodeName().isEmpty() || mRelink.nodeName() != apNode->name())
        return;
    QString type = apNode->typeName();
    const QList<tpVideoNode> sources =
        gpSettingsDb ? gpSettingsDb->videoNodesOfType(nodeTypeIndex(type)).values() : QList<tpVideoNode>();
    if (!mpMgr->layouts())
        return;
    // The sources offered are all those of the device's type in the database, and apply() returns
    // the cells concerned. Each is looked up again, and a tile found there starts on the cell's
    // source.
    const auto cells = mRelink.apply(*mpMgr->layouts(), sources);
    for (const tcRelinkCells::tsCell &c : cells)
        if (LayoutCellRecord *cell = tcRelinkCells::cellAt(*mpMgr->layouts(), c))
            if (const tpVideoViewer tile = LayoutTiles::viewerOf(cell->viewer))
                tile->setSource(cell->source, true);
}
