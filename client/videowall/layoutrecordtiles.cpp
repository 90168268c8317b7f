// The layout record's operations that drive tiles and page widgets.
#include "layoutrecord.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "pagewidget.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QBoxLayout>
#include <QDebug>
#include <QGridLayout>

namespace {

// With no settings database open, the overlay counts as on.
bool overlayOn()
{
    return gpSettingsDb ? gpSettingsDb->value(tnConst::kViewerOverlay).toBool(true) : true;
}

// The cell and its tile take the source; the display format goes back to the setting.
void giveSource(LayoutCellRecord &arCell, const tpVideoNode &apSource)
{
    // The chosen display format belonged to the previous source, so the cell and its tile both
    // drop it before the new source is set. A cell without a tile just records the source.
    arCell.source = apSource;
    arCell.format.clear();
    if (arCell.viewer) {
        arCell.viewer->setFormat(QString());
        arCell.viewer->setSource(apSource, true);
    }
}

// Goes page by page, then row by row, and hands over each cell by reference, so the visitor can
// change it in place. It visits cells without a tile or a source too; visitors test for these
// themselves.
template <typename Visit>
void forEachCell(LayoutGridRecord &arGrid, Visit afVisit)
{
    for (LayoutPageRecord &pg : arGrid.pages)
        for (auto &cells : pg.rows)
            for (LayoutCellRecord &cell : cells)
                afVisit(cell);
}

} // namespace

// ---- pages ----

void LayoutPageRecord::removeWidget(QLayout *apLayout)
{
    // Clearing the pointer makes a second call harmless. The widget leaves the box layout at once,
    // but its deletion waits for the event loop, so an event handler of the page that is still
    // running can finish. Qt deletes child widgets along with their parent, so a tile that must
    // survive has to be given another parent first.
    if (!widget)
        return;
    if (apLayout)
        apLayout->removeWidget(widget);
    widget->deleteLater();
    widget = nullptr;
}

// Works on the current grid only. A page that already has a widget gets a new one, so calling this
// twice leaves no duplicates in the box.
void LayoutRecord::createPageWidgets(QWidget *apParent, QBoxLayout *apBox)
{
    for (LayoutPageRecord &pg : grids[grid].pages) {
        if (pg.widget)
            pg.removeWidget(apBox);
        pg.widget = new PageWidget(apParent);
        pg.widget->setVisible(true);
        if (apBox)
            apBox->addWidget(pg.widget, 0);
        // Constructed on the page widget, the grid layout installs itself there and is owned by
        // it, so nothing else has to delete it. Zero margins and spacing let the tiles touch.
        auto *gridLayout = new QGridLayout(pg.widget);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        gridLayout->setSpacing(0);
    }
}

// Uses the current grid, so it has to run before the record switches to another grid, while the
// old pages can still be reached.
void LayoutRecord::removePageWidgets(QBoxLayout *apBox)
{
    for (LayoutPageRecord &pg : grids[grid].pages)
        if (pg.widget)
            pg.removeWidget(apBox);
}

// ---- the current page ----

void LayoutRecord::setCurrentPage(int aiPage)
{
    // An index outside the grid is ignored and the old page stays.
    LayoutGridRecord &g = grids[grid];
    if (aiPage < 0 || aiPage >= g.pages.size())
        return;
    // The page number is held twice: in the grid, from which selectGridSize restores it on a
    // return to that grid, and in the record for the grid shown. Both must change together.
    g.page = aiPage;
    page = aiPage;
    // Bit 0x1 of the flags is set exactly when the page chosen here is not the first; the other
    // bits are left alone.
    if (aiPage != 0)
        g.flags |= 0x1;
    else
        g.flags &= ~0x1;
    applyOverlaySetting();
}

// The setting is read once, then applied to the tiles on every page of the current grid, not just
// the visible one. An empty text removes the overlay.
void LayoutRecord::applyOverlaySetting()
{
    const bool on = overlayOn();
    forEachCell(grids[grid], [on](LayoutCellRecord &cell) {
        if (!cell.viewer)
            return;
        cell.viewer->applyFormat();
        cell.viewer->setOverlayText(on ? cell.viewer->sourceId() : QString());
    });
}

void LayoutRecord::setStreamingAll(bool abStart, bool abClearSurface)
{
    forEachCell(grids[grid], [=](LayoutCellRecord &cell) {
        if (cell.viewer)
            cell.viewer->sendStreamCommand(abStart, abClearSurface);
    });
}

// Searches the current page row by row from the top left. The result is an empty pointer when
// there is no page or no tile on it has a source.
tpVideoViewer LayoutRecord::firstViewerWithSource()
{
    LayoutPageRecord *pg = currentPage();
    if (!pg)
        return {};
    for (const auto &cells : pg->rows)
        for (const LayoutCellRecord &cell : cells)
            if (cell.viewer && !cell.viewer->isEmpty())
                return cell.viewer;
    return {};
}

QList<tpVideoViewer> LayoutRecord::viewersShowing(const QString &astrSourceId)
{
    QList<tpVideoViewer> out;
    // The loops are bounded by the grid's size and by the rows and cells really stored, so a page
    // with fewer entries than its grid size is not read past its end.
    const int rowsN = rowCount(grid);
    const int colsN = columnCount(grid);
    if (LayoutPageRecord *pg = currentPage()) {
        for (int r = 0; r < rowsN && r < pg->rows.size(); ++r) {
            for (int c = 0; c < colsN && c < pg->rows.at(r).size(); ++c) {
                const tpVideoViewer &v = pg->rows.at(r).at(c).viewer;
                if (v && v->sourceId() == astrSourceId)
                    out << v;
            }
        }
    }
    // Floating tiles are keyed by source id, so at most one is added, after those of the page.
    if (const tpVideoViewer floating = floatingViewers.value(astrSourceId))
        out << floating;
    return out;
}

// Compares the source of the tile, not of the cell, so a cell without a tile is not found. The
// first matching page wins; -1 means none.
int LayoutRecord::pageOfSource(const QString &astrSourceId)
{
    const QVector<LayoutPageRecord> &pages = grids[grid].pages;
    for (int p = 0; p < pages.size(); ++p)
        for (const auto &cells : pages.at(p).rows)
            for (const LayoutCellRecord &cell : cells)
                if (cell.viewer && cell.viewer->sourceId() == astrSourceId)
                    return p;
    return -1;
}

// ---- changes ----

void LayoutRecord::setSource(int aiKey, int aiIndex, const tpVideoNode &apSource)
{
    if (isEmptyPage(aiKey, 0)) {
        qWarning() << "Error:" << static_cast<const void *>(this) << "setSource"
                   << "failure setting layout source";
        return;
    }
    // Worked out before the cell changes, so the check sees the layout as it was. A new source set
    // in a sized grid is also added to base grid 0. That inner call has key 0, which makes
    // needBase false, so the recursion ends there.
    const bool needBase = aiKey != 0 && apSource && !containsSource(apSource);
    // Indexes run through all pages: a 2x2 grid with 3 pages accepts 0 to 11.
    const int perPage = rowCount(aiKey) * columnCount(aiKey);
    if (aiIndex < 0 || aiIndex >= perPage * grids.value(aiKey).pages.size())
        return;
    LayoutCellRecord *cell = cellOfIndex(aiKey, aiIndex);
    if (!cell)
        return;
    giveSource(*cell, apSource);
    if (needBase)
        appendSource(0, apSource);
}

// Removes the source from all grids, not only the one shown, so it cannot come back on a change of
// grid size.
void LayoutRecord::clearSourceId(const QString &astrSourceId)
{
    for (LayoutGridRecord &g : grids) {
        forEachCell(g, [&](LayoutCellRecord &cell) {
            if (!cell.source || cell.sourceId() != astrSourceId)
                return;
            cell.clearSource();
            if (cell.viewer)
                cell.viewer->setSource(tpVideoNode(), false);
        });
    }
}

void LayoutRecord::forgetViewerSource(const tpVideoViewer &apViewer, const QString &astrSourceId)
{
    if (!apViewer || astrSourceId.isEmpty())
        return;
    // The first pass empties the tile's own cell and looks for the source in the other cells of
    // the shown grid. Only if none has it do the remaining grids lose it as well.
    bool stillShown = false;
    forEachCell(grids[grid], [&](LayoutCellRecord &cell) {
        if (cell.viewer == apViewer)
            cell.clearSource();
        else if (cell.source && cell.sourceId() == astrSourceId)
            stillShown = true;
    });
    if (stillShown)
        return;
    for (auto g = grids.begin(); g != grids.end(); ++g) {
        if (g.key() == grid)
            continue;
        forEachCell(*g, [&](LayoutCellRecord &cell) {
            if (cell.source && cell.sourceId() == astrSourceId)
                cell.clearSource();
        });
    }
}

// Keeps a source only where a tile is showing one. If no tile in the grid does, the grid's flags
// are reset too.
void LayoutRecord::dropIdleSources()
{
    LayoutGridRecord &g = grids[grid];
    bool inUse = false;
    forEachCell(g, [&](LayoutCellRecord &cell) {
        if (cell.viewer && !cell.viewer->isEmpty())
            inUse = true;
        else
            cell.clearSource();
    });
    if (!inUse)
        g.flags = 0;
}

// ---- node lists ----

namespace {

// Collects the sources of the tiles on one page that pass the test; a null page gives an empty
// map.
template <typename Take>
tmNodeMap pageTileNodes(LayoutPageRecord *apPage, Take afTake)
{
    tmNodeMap nodes;
    if (!apPage)
        return nodes;
    for (const auto &cells : apPage->rows)
        for (const LayoutCellRecord &cell : cells)
            if (cell.viewer && afTake(*cell.viewer))
                LayoutRecord::collectNode(nodes, cell.viewer->source());
    return nodes;
}

void addFloating(tmNodeMap &amNodes, const QMap<QString, tpVideoViewer> &amFloating)
{
    for (const tpVideoViewer &v : amFloating)
        if (v)
            LayoutRecord::collectNode(amNodes, v->source());
}

} // namespace

tmNodeMap LayoutRecord::currentPageNodes()
{
    return pageTileNodes(currentPage(), [](const VideoViewer &v) { return v.hasStream(false); });
}

// Floating tiles are included without being asked whether they are selected.
tmNodeMap LayoutRecord::selectedPageNodes()
{
    tmNodeMap nodes = pageTileNodes(currentPage(), [](const VideoViewer &v) { return v.isSelected(); });
    addFloating(nodes, floatingViewers);
    return nodes;
}

tmNodeMap LayoutRecord::pageNodes()
{
    tmNodeMap nodes = pageTileNodes(currentPage(), [](const VideoViewer &v) { return !v.isEmpty(); });
    addFloating(nodes, floatingViewers);
    return nodes;
}

tmNodeMap LayoutRecord::searchableNodes()
{
    // The source is tested for null before isSearchable is called on it.
    tmNodeMap nodes = pageTileNodes(currentPage(), [](const VideoViewer &v) {
        return v.hasStream(false) && v.source() && v.source()->isSearchable();
    });
    addFloating(nodes, floatingViewers);
    return nodes;
}

// Reads the cells' sources on all pages of the current grid, so sources without a tile count too,
// unlike in the page queries above.
tmNodeMap LayoutRecord::allNodes() const
{
    tmNodeMap nodes;
    for (const LayoutPageRecord &pg : grids.value(grid).pages)
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &cell : cells)
                if (!cell.isEmpty())
                    collectNode(nodes, cell.source);
    addFloating(nodes, floatingViewers);
    return nodes;
}

// ---- grid sizes ----

void LayoutRecord::appendSource(int aiKey, const tpVideoNode &apSource)
{
    const int index = nextFreeIndex(aiKey);
    const int rowsN = rowCount(aiKey);
    const int colsN = columnCount(aiKey);
    const int perPage = rowsN * colsN;
    // In a 2x2 grid with one page, free index 4 gives page 4 / 4 = 1, which equals the page count,
    // so a page is added before the source is set.
    const int pageOfIndex = perPage ? index / perPage : index;
    if (pageOfIndex == grids.value(aiKey).pages.size())
        addPage(aiKey, rowsN, colsN, 1);
    setSource(aiKey, index, apSource);
}

void LayoutRecord::placeSource(int aiRow, int aiCol, const tpVideoNode &apSource)
{
    const bool needBase = grid != 0 && apSource && !containsSource(apSource);
    const LayoutPageRecord *pg = currentPage();
    if (!pg)
        return;
    const int rowsN = pg->heights.size();
    const int colsN = pg->widths.size();
    if (aiRow < 0 || aiCol < 0 || aiRow >= rowsN || aiCol >= colsN)
        return;
    LayoutCellRecord *cell = cellRef(aiRow, aiCol);
    if (!cell)
        return;
    giveSource(*cell, apSource);
    if (!needBase)
        return;
    // Position counted through all pages: in a 3x3 grid, row 2, column 0 on page 1 gives 0 + 3 * 2
    // + 9 * 1 = 15.
    const int index = aiCol + colsN * aiRow + rowsN * colsN * page;
    if (index < pageEntryCount(0, 0))
        setSource(0, index, apSource);
    else
        appendSource(0, apSource);
}

void LayoutRecord::selectGridSize(int aiSize)
{
    if (aiSize < 0)
        return;
    const int old = grid;
    // A grid of this size exists already: it is reused with its own page, after taking in the base
    // sources it lacks.
    if (grids.contains(aiSize)) {
        if (old != 0 && old != aiSize)
            grids.remove(old);
        const QList<tpVideoNode> missing = missingBaseSources(aiSize);
        for (const tpVideoNode &source : missing)
            appendSource(aiSize, source);
        grid = aiSize;
        page = grids.value(aiSize).page;
        return;
    }
    // A regular base grid that already has the wanted dimension is shown itself, so no second grid
    // is built: size 3 on a 3x3 base selects key 0.
    if (isRegular() && gridDimension(grids.value(0).pages) == aiSize) {
        if (old != 0 && old != aiSize)
            grids.remove(old);
        grid = 0;
        page = grids.value(0).page;
        return;
    }

    const tpVideoNode first = firstSource();
    const int cells = realCellCount();
    // Held by value, because the map is changed below while the old cells are still being read.
    const LayoutGridRecord oldGrid = grids.value(old);
    int named = 0;
    for (const LayoutPageRecord &pg : oldGrid.pages)
        for (const auto &row : pg.rows)
            for (const LayoutCellRecord &cell : row)
                named += cell.isEmpty() ? 0 : 1;
    // Rounds up: 9 cells in a 2x2 grid need (9 + 3) / 4 = 3 pages. Size 0 counts as one cell per
    // page, which avoids a division by zero.
    const int perPage = aiSize * aiSize ? aiSize * aiSize : 1;
    // Sources in covered cells of a damaged layout still get a place.
    const int pageCount = qMax(1, (qMax(cells, named) + perPage - 1) / perPage);
    setupGrid(aiSize, aiSize, aiSize, pageCount);
    page = 0;
    if (cells == 0)
        return;

    LayoutGridRecord &target = grids[aiSize];
    LayoutCellIterator out;
    out.init(&target.pages);
    LayoutCellRecord *dst = out.current();
    bool firstPlaced = false;
    for (const LayoutPageRecord &pg : oldGrid.pages) {
        for (const auto &row : pg.rows) {
            for (const LayoutCellRecord &cell : row) {
                // The target advances only when a source is placed, so the sources are packed in
                // order and gaps in the old grid disappear.
                if (cell.isEmpty() || !dst)
                    continue;
                dst->source = cell.source;
                dst->format = cell.format;
                // The page that receives the layout's first source becomes the current one.
                if (!firstPlaced && cell.source == first) {
                    page = out.page;
                    firstPlaced = true;
                }
                dst = out.next();
            }
        }
    }
    // Runs backwards so that a removal does not shift pages still to be checked. Page 0 stays even
    // when empty, and the current page number moves down when a page before it goes.
    for (int p = target.pages.size() - 1; p >= 1; --p) {
        if (target.pages.at(p).hasNoSources()) {
            target.pages.remove(p);
            if (page > p)
                --page;
        }
    }
    if (old != 0)
        grids.remove(old);
}
