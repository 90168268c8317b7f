/*
 * Finds, changes and lists the video tiles that a layout record's cells hold. It keeps no tile
 * list of its own: each call walks the record given at construction, so the answer fits the record
 * as it stands at that moment. Cells store a general tile pointer, and viewerOf narrows it, so
 * tiles of another kind are passed over wherever a VideoViewer is needed. The methods differ in
 * reach: the current page, all pages of the current grid, or all grids. Floating tiles sit in a
 * separate map and are added only where a method says so.
 */
#include "layouttiles.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "pagewidget.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QBoxLayout>
#include <QGridLayout>

namespace {

// Without a settings database the overlay counts as on, and toBool gets the same default.
bool overlayOn()
{
    return gpSettingsDb ? gpSettingsDb->value(tnConst::kViewerOverlay).toBool(true) : true;
}

// Visits the cells of all pages of the grid, not only the current page. Cells are passed by
// reference, so a visitor may change them, but it must not add or remove pages or rows while the
// loops run.
template <typename Visit>
void forEachCell(LayoutGridRecord &arGrid, Visit afVisit)
{
    for (LayoutPageRecord &pg : arGrid.pages)
        for (auto &cells : pg.rows)
            for (LayoutCellRecord &cell : cells)
                afVisit(cell);
}

// Goes by the tiles and what they show, not by the sources stored in the cells; a cell without a
// video tile adds nothing. afTake is called only with an existing tile.
template <typename Take>
tmNodeMap pageTileNodes(const LayoutPageRecord *apPage, Take afTake)
{
    tmNodeMap nodes;
    if (!apPage)
        return nodes;
    for (const auto &cells : apPage->rows)
        for (const LayoutCellRecord &cell : cells)
            if (const tpVideoViewer tile = LayoutTiles::viewerOf(cell.viewer))
                if (afTake(*tile))
                    LayoutRecord::collectNode(nodes, tile->source());
    return nodes;
}

} // namespace

// The result shares ownership with the cell's pointer, so the tile stays alive while the caller
// holds it.
tpVideoViewer LayoutTiles::viewerOf(const tpCellTile &apTile)
{
    return qSharedPointerDynamicCast<VideoViewer>(apTile);
}

// ---- page widgets ----

void LayoutTiles::removePageWidget(LayoutPageRecord &arPage, QLayout *apLayout)
{
    if (!arPage.widget)
        return;
    if (apLayout)
        apLayout->removeWidget(arPage.widget);
    // The widget lives on until the event loop deletes it, so the record's pointer is nulled at
    // once to keep later code from using it.
    arPage.widget->deleteLater();
    arPage.widget = nullptr;
}

void LayoutTiles::createPageWidgets(QWidget *apParent, QBoxLayout *apBox)
{
    for (LayoutPageRecord &pg : mrLayout.grids[mrLayout.grid].pages) {
        // A page that still has a widget gets it replaced, so calling this twice does not leave
        // two widgets for one page in the box.
        if (pg.widget)
            removePageWidget(pg, apBox);
        pg.widget = new PageWidget(apParent);
        pg.widget->setVisible(true);
        if (apBox)
            apBox->addWidget(pg.widget, 0);
        // Constructed with the widget as parent, the grid layout installs itself on it and is
        // deleted along with it.
        auto *gridLayout = new QGridLayout(pg.widget);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        gridLayout->setSpacing(0);
    }
}

void LayoutTiles::removePageWidgets(QBoxLayout *apBox)
{
    for (LayoutPageRecord &pg : mrLayout.grids[mrLayout.grid].pages)
        if (pg.widget)
            removePageWidget(pg, apBox);
}

// ---- the current page ----

void LayoutTiles::setCurrentPage(int aiPage)
{
    const int pages = mrLayout.grids[mrLayout.grid].pages.size();
    // An index outside the grid leaves the page as it is; a grid without pages rejects every
    // index.
    if (aiPage < 0 || aiPage >= pages)
        return;
    mrLayout.setCurrentPage(aiPage);
    applyOverlaySetting();
}

// Covers the tiles on all pages of the current grid, so a page shown later is already up to date.
// The setting is read once, before the walk; when it is off, each tile gets an empty text.
void LayoutTiles::applyOverlaySetting()
{
    const bool on = overlayOn();
    forEachCell(mrLayout.grids[mrLayout.grid], [on](LayoutCellRecord &cell) {
        const tpVideoViewer tile = viewerOf(cell.viewer);
        if (!tile)
            return;
        tile->applyFormat();
        tile->setOverlayText(on ? tile->sourceId() : QString());
    });
}

// Reaches the tiles on hidden pages of the current grid too, but not the floating ones.
void LayoutTiles::setStreamingAll(bool abStart, bool abClearSurface)
{
    forEachCell(mrLayout.grids[mrLayout.grid], [=](LayoutCellRecord &cell) {
        if (const tpVideoViewer tile = viewerOf(cell.viewer))
            tile->sendStreamCommand(abStart, abClearSurface);
    });
}

tpVideoViewer LayoutTiles::viewerAtCell(int aiRow, int aiCol)
{
    const LayoutCellRecord *cell = mrLayout.cellRef(aiRow, aiCol);
    return cell ? viewerOf(cell->viewer) : tpVideoViewer();
}

tpVideoViewer LayoutTiles::viewerAt(int aiIndex)
{
    const LayoutCellRecord *cell = mrLayout.cellByIndex(aiIndex);
    return cell ? viewerOf(cell->viewer) : tpVideoViewer();
}

// Numbers cells row by row with the grid's column count, not the length of the single row: with 4
// columns, row 1 and column 2 give 1 * 4 + 2 = 6. Gives -1 when the tile is not on the current
// page.
int LayoutTiles::cellIndexOf(const tpVideoViewer &apViewer)
{
    const LayoutPageRecord *pg = mrLayout.currentPageConst();
    // A null viewer is refused here because it would otherwise equal the first cell without a
    // tile.
    if (!apViewer || !pg || pg->rows.isEmpty())
        return -1;
    const int k = mrLayout.columnCount(mrLayout.grid);
    for (int r = 0; r < pg->rows.size(); ++r)
        for (int c = 0; c < pg->rows.at(r).size(); ++c)
            if (pg->rows.at(r).at(c).viewer == apViewer)
                return r * k + c;
    return -1;
}

bool LayoutTiles::pageContainsViewer(const tpVideoViewer &apViewer)
{
    const LayoutPageRecord *pg = mrLayout.currentPageConst();
    if (!pg || !apViewer)
        return false;
    for (const auto &cells : pg->rows)
        for (const LayoutCellRecord &cell : cells)
            if (cell.viewer == apViewer)
                return true;
    return false;
}

// Searches row by row from the top left, so with several filled tiles the topmost, then leftmost,
// wins.
tpVideoViewer LayoutTiles::firstViewerWithSource()
{
    const LayoutPageRecord *pg = mrLayout.currentPageConst();
    if (!pg)
        return {};
    for (const auto &cells : pg->rows)
        for (const LayoutCellRecord &cell : cells)
            if (const tpVideoViewer tile = viewerOf(cell.viewer))
                if (!tile->isEmpty())
                    return tile;
    return {};
}

QList<tpVideoViewer> LayoutTiles::viewersShowing(const QString &astrSourceId)
{
    QList<tpVideoViewer> out;
    const int rowsN = mrLayout.rowCount(mrLayout.grid);
    const int colsN = mrLayout.columnCount(mrLayout.grid);
    if (const LayoutPageRecord *pg = mrLayout.currentPageConst()) {
        // Both limits apply: the grid's nominal size and what the page really stores, since rows
        // may be shorter or longer than the nominal size.
        for (int r = 0; r < rowsN && r < pg->rows.size(); ++r) {
            for (int c = 0; c < colsN && c < pg->rows.at(r).size(); ++c) {
                const tpVideoViewer v = viewerOf(pg->rows.at(r).at(c).viewer);
                if (v && v->sourceId() == astrSourceId)
                    out << v;
            }
        }
    }
    // Floating tiles are keyed by source id, so one lookup is enough; a missing key gives a null
    // tile, which is not added.
    if (const tpVideoViewer floating = viewerOf(mrLayout.floatingViewers.value(astrSourceId)))
        out << floating;
    return out;
}

// Gives the lowest page whose tile shows the source, or -1. A source stored in a cell without a
// video tile is not found.
int LayoutTiles::pageOfSource(const QString &astrSourceId)
{
    const QVector<LayoutPageRecord> &pages = mrLayout.grids[mrLayout.grid].pages;
    for (int p = 0; p < pages.size(); ++p)
        for (const auto &cells : pages.at(p).rows)
            for (const LayoutCellRecord &cell : cells)
                if (const tpVideoViewer tile = viewerOf(cell.viewer))
                    if (tile->sourceId() == astrSourceId)
                        return p;
    return -1;
}

tpVideoViewer LayoutTiles::viewerAtPosition(int aiKey, int aiPage, int aiRow, int aiCol) const
{
    // constFind leaves the map alone for an unknown key, where operator[] would insert an empty
    // grid.
    const auto it = mrLayout.grids.constFind(aiKey);
    if (it == mrLayout.grids.cend() || aiPage < 0 || aiPage >= it->pages.size())
        return {};
    const LayoutPageRecord &pg = it->pages.at(aiPage);
    // The position must lie within the page's heights and widths and also within the stored rows.
    // With 2 heights and 3 widths, row 1 and column 2 pass only if row 1 really holds three cells.
    if (aiRow < 0 || aiCol < 0 || aiRow >= pg.heights.size() || aiCol >= pg.widths.size() ||
        aiRow >= pg.rows.size() || aiCol >= pg.rows.at(aiRow).size())
        return {};
    return viewerOf(pg.rows.at(aiRow).at(aiCol).viewer);
}

// ---- whole grids ----

tsCellPosition LayoutTiles::findViewer(const tpVideoViewer &apViewer, int aiKey) const
{
    return mrLayout.findCell(aiKey, [&](const LayoutCellRecord &cell) { return cell.viewer == apViewer; });
}

// Covers all grids, without the floating tiles. Nothing is filtered for duplicates: a tile held by
// cells of two grids appears twice.
QList<tpVideoViewer> LayoutTiles::allViewers() const
{
    QList<tpVideoViewer> out;
    for (const LayoutGridRecord &g : mrLayout.grids)
        for (const LayoutPageRecord &pg : g.pages)
            for (const auto &cells : pg.rows)
                for (const LayoutCellRecord &cell : cells)
                    if (const tpVideoViewer tile = viewerOf(cell.viewer))
                        out << tile;
    return out;
}

QList<tpVideoViewer> LayoutTiles::floatingViewers() const
{
    QList<tpVideoViewer> out;
    for (const tpCellTile &tile : mrLayout.floatingViewers)
        if (const tpVideoViewer viewer = viewerOf(tile))
            out << viewer;
    return out;
}

// Counts every non-null tile, whatever its kind, so the number can exceed the length of
// floatingViewers().
int LayoutTiles::floatingViewerCount() const
{
    int count = 0;
    for (const tpCellTile &tile : mrLayout.floatingViewers)
        if (tile)
            ++count;
    return count;
}

// ---- changes ----

void LayoutTiles::setViewerAt(const tpVideoViewer &apViewer, int aiRow, int aiCol)
{
    if (aiRow < 0 || aiCol < 0)
        return;
    LayoutPageRecord *pg = mrLayout.currentPage();
    if (!pg)
        return;
    // The page grows to reach the cell. On a page of 2 rows with 2 cells each, setting row 2,
    // column 3 gives 3 rows of 4 cells.
    if (pg->rows.size() < aiRow + 1)
        pg->rows.resize(aiRow + 1);
    // All rows are widened, not just the target row, so none is shorter than the new column needs.
    // Longer rows keep their length.
    for (auto &cells : pg->rows)
        if (cells.size() < aiCol + 1)
            cells.resize(aiCol + 1);
    // Only the tile pointer changes; the cell's stored source stays as it was.
    pg->rows[aiRow][aiCol].viewer = apViewer;
}

// Both tiles must be on the current page; if either is not, nothing is swapped.
void LayoutTiles::swapViewers(const tpVideoViewer &apA, const tpVideoViewer &apB)
{
    const int a = cellIndexOf(apA);
    const int b = cellIndexOf(apB);
    if (a >= 0 && b >= 0)
        mrLayout.swapCells(a, b);
}

void LayoutTiles::forgetViewerSource(const tpVideoViewer &apViewer, const QString &astrSourceId)
{
    if (!apViewer || astrSourceId.isEmpty())
        return;
    // One sweep clears the tile's own cell and looks for the source elsewhere in the grid. If a
    // camera is in two cells, removing it from one sets this flag, and the other grids keep it.
    bool stillShown = false;
    forEachCell(mrLayout.grids[mrLayout.grid], [&](LayoutCellRecord &cell) {
        if (cell.viewer == apViewer)
            cell.clearSource();
        else if (cell.source && cell.sourceId() == astrSourceId)
            stillShown = true;
    });
    if (stillShown)
        return;
    for (auto g = mrLayout.grids.begin(); g != mrLayout.grids.end(); ++g) {
        if (g.key() == mrLayout.grid)
            continue;
        // Other grids are matched by source id, since their cells need not hold this tile.
        forEachCell(*g, [&](LayoutCellRecord &cell) {
            if (cell.source && cell.sourceId() == astrSourceId)
                cell.clearSource();
        });
    }
}

// A cell keeps its source only while its video tile shows something. The grid's flags are reset
// only when no cell on any of its pages is in use.
void LayoutTiles::dropIdleSources()
{
    LayoutGridRecord &g = mrLayout.grids[mrLayout.grid];
    bool inUse = false;
    forEachCell(g, [&](LayoutCellRecord &cell) {
        const tpVideoViewer tile = viewerOf(cell.viewer);
        if (tile && !tile->isEmpty())
            inUse = true;
        else
            cell.clearSource();
    });
    if (!inUse)
        g.flags = 0;
}

// ---- node lists ----

namespace {

// Applies no filter: the callers' conditions on selection or stream concern the page's tiles,
// while each floating video tile is added regardless.
void addFloating(tmNodeMap &amNodes, const QMap<QString, tpCellTile> &amFloating)
{
    for (const tpCellTile &tile : amFloating)
        if (const tpVideoViewer v = LayoutTiles::viewerOf(tile))
            LayoutRecord::collectNode(amNodes, v->source());
}

} // namespace

// Unlike the lists below, this one leaves out the floating tiles.
tmNodeMap LayoutTiles::currentPageNodes()
{
    return pageTileNodes(mrLayout.currentPageConst(), [](const VideoViewer &v) { return v.hasStream(false); });
}

tmNodeMap LayoutTiles::selectedPageNodes()
{
    tmNodeMap nodes = pageTileNodes(mrLayout.currentPageConst(), [](const VideoViewer &v) { return v.isSelected(); });
    addFloating(nodes, mrLayout.floatingViewers);
    return nodes;
}

tmNodeMap LayoutTiles::pageNodes()
{
    tmNodeMap nodes = pageTileNodes(mrLayout.currentPageConst(), [](const VideoViewer &v) { return !v.isEmpty(); });
    addFloating(nodes, mrLayout.floatingViewers);
    return nodes;
}

tmNodeMap LayoutTiles::searchableNodes()
{
    tmNodeMap nodes = pageTileNodes(mrLayout.currentPageConst(), [](const VideoViewer &v) {
        // The source is tested for null before it is asked whether it is searchable.
        return v.hasStream(false) && v.source() && v.source()->isSearchable();
    });
    addFloating(nodes, mrLayout.floatingViewers);
    return nodes;
}

// Reads the sources stored in the cells instead of the tiles, so cells without a tile count as
// well, on all pages of the current grid. value() adds no grid when the key is missing.
tmNodeMap LayoutTiles::allNodes() const
{
    tmNodeMap nodes;
    for (const LayoutPageRecord &pg : mrLayout.grids.value(mrLayout.grid).pages)
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &cell : cells)
                if (!cell.isEmpty())
                    LayoutRecord::collectNode(nodes, cell.source);
    addFloating(nodes, mrLayout.floatingViewers);
    return nodes;
}
