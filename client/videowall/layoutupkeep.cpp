/*
 * Clears a removed device's sources from stored layouts and relinks cells after a device was
 * renamed. Relinking takes two steps: collect notes the position and expected new id of each
 * affected cell while the old sources still stand, and apply later fills those cells from the
 * sources of the new name. Apart from that, a set of names marks devices being replaced. The
 * removal functions do not consult it, so a caller handling a removal must ask isReplacing first.
 */
#include "layoutupkeep.h"

#include "videonode.h"

#include <QHash>
#include <QSet>

namespace tnLayoutUpkeep {

namespace {
// Names are held in a set, not counted: marking a name twice still needs only one endReplace.
QSet<QString> &replacing()
{
    static QSet<QString> names; // GUI thread only
    return names;
}
} // namespace

void beginReplace(const QString &astrNodeName)
{
    replacing().insert(astrNodeName);
}

void endReplace(const QString &astrNodeName)
{
    replacing().remove(astrNodeName);
}

bool isReplacing(const QString &astrNodeName)
{
    return replacing().contains(astrNodeName);
}

int removeNodeSources(LayoutRecord &arLayout, const QString &astrNodeName)
{
    int cleared = 0;
    for (LayoutGridRecord &g : arLayout.grids)
        for (LayoutPageRecord &pg : g.pages)
            for (auto &cells : pg.rows)
                for (LayoutCellRecord &cell : cells)
                    if (cell.source && cell.sourceName() == astrNodeName) {
                        cell.clearSource();
                        ++cleared;
                    }
    return cleared;
}

QStringList removeNodeFromLayouts(tmLayouts &arLayouts, const QString &astrNodeName)
{
    QStringList emptied;
    for (auto it = arLayouts.begin(); it != arLayouts.end(); ++it) {
        if (!it.value())
            continue;
        // The stored base grid decides, whatever grid the record was last shown in.
        const bool held = it.value()->hasNamedSource(0);
        // The removal stands first in the condition so that it runs for every layout, even when
        // held is false. The last test then sees the base grid after clearing.
        if (removeNodeSources(*it.value(), astrNodeName) > 0 && held && !it.value()->hasNamedSource(0))
            emptied << it.key();
    }
    return emptied;
}

} // namespace tnLayoutUpkeep

void tcRelinkCells::clear()
{
    mstrNodeName.clear();
    mmCells.clear();
}

void tcRelinkCells::collect(const tmLayouts &alLayouts, const QString &astrOldName, const QString &astrNewName)
{
    // Only one rename can wait at a time; a new one drops the cells still waiting for the previous
    // one.
    clear();
    mstrNodeName = astrNewName;
    for (auto it = alLayouts.cbegin(); it != alLayouts.cend(); ++it) {
        if (!it.value())
            continue;
        // The layout's own rule gives each cell its new id; kept here by position.
        const QMultiMap<QString, LayoutCellRecord *> targets = it.value()->renameTargets(astrOldName, astrNewName);
        // renameTargets maps new ids to cells; this turns it round, so the walk below can look up
        // each cell by its address.
        QHash<const LayoutCellRecord *, QString> newIds;
        for (auto t = targets.cbegin(); t != targets.cend(); ++t)
            newIds.insert(t.value(), t.key());
        if (newIds.isEmpty())
            continue;
        // The walk uses const access throughout. Non-const access could detach the shared
        // containers and copy the cells, and the addresses in newIds would no longer match.
        for (auto g = it.value()->grids.cbegin(); g != it.value()->grids.cend(); ++g) {
            const QVector<LayoutPageRecord> &pages = g.value().pages;
            for (int p = 0; p < pages.size(); ++p)
                for (int r = 0; r < pages.at(p).rows.size(); ++r)
                    for (int c = 0; c < pages.at(p).rows.at(r).size(); ++c) {
                        const LayoutCellRecord *cell = &pages.at(p).rows.at(r).at(c);
                        const auto found = newIds.constFind(cell);
                        if (found != newIds.cend())
                            mmCells.insert(found.value(), tsCell{it.key(), g.key(), p, r, c, cell->sourceId()});
                    }
        }
    }
}

// The pointer leads into the layout's own data and holds only until its pages or rows change, so
// use it at once.
LayoutCellRecord *tcRelinkCells::cellAt(tmLayouts &arLayouts, const tsCell &aCell)
{
    const tpLayoutRecord layout = arLayouts.value(aCell.layout);
    if (!layout || !layout->grids.contains(aCell.grid))
        return nullptr;
    QVector<LayoutPageRecord> &pages = layout->grids[aCell.grid].pages;
    if (aCell.page < 0 || aCell.page >= pages.size())
        return nullptr;
    auto &rows = pages[aCell.page].rows;
    if (aCell.row < 0 || aCell.row >= rows.size() || aCell.col < 0 || aCell.col >= rows[aCell.row].size())
        return nullptr;
    return &rows[aCell.row][aCell.col];
}

QList<tcRelinkCells::tsCell> tcRelinkCells::apply(tmLayouts &arLayouts, const QList<tpVideoNode> &alSources)
{
    QList<tsCell> done;
    for (const tpVideoNode &source : alSources) {
        if (!source || source->nodeName() != mstrNodeName)
            continue;
        for (const tsCell &c : mmCells.values(source->fullId())) {
            LayoutCellRecord *cell = cellAt(arLayouts, c);
            // A cell that is covered by now, or whose source has changed since collecting, is left
            // alone.
            if (!cell || cell->isCovered() || cell->sourceId() != c.oldId)
                continue;
            cell->source = source;
            done << c;
        }
    }
    // Cells whose new source was not in this list are forgotten too; a second call finds nothing
    // to do.
    clear();
    return done;
}
