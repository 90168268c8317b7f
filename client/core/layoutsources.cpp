// Putting sources into a layout's cells: the current page, setting, appending,
// placing and clearing sources, and the re-flow of a grid into another size.
// A cell that changes its source tells its tile (tcCellTile); nothing else here
// touches a tile.
#include "layoutrecord.h"

#include "videonode.h"

#include <QDebug>

namespace {

// The cell and its tile take the source; the display format goes back to the setting.
void giveSource(LayoutCellRecord &arCell, const tpVideoNode &apSource)
{
    arCell.source = apSource;
    arCell.format.clear();
    if (arCell.viewer)
        arCell.viewer->takeCellSource(apSource, true, true);
}

} // namespace

// An unknown grid key gets an empty record here, whose page count of 0 then refuses every index.
// Flag bit 0x1 is set while the grid stands on a page other than its first.
void LayoutRecord::setCurrentPage(int aiPage)
{
    LayoutGridRecord &g = grids[grid];
    if (aiPage < 0 || aiPage >= g.pages.size())
        return;
    g.page = aiPage;
    page = aiPage;
    if (aiPage != 0)
        g.flags |= 0x1;
    else
        g.flags &= ~0x1;
}

void LayoutRecord::setSource(int aiKey, int aiIndex, const tpVideoNode &apSource)
{
    if (isEmptyPage(aiKey, 0)) {
        qWarning() << "Error:" << static_cast<const void *>(this) << "setSource"
                   << "failure setting layout source";
        return;
    }
    // Asked before the cell takes the source, because a search made afterwards could find the copy
    // just written and the base grid would miss it.
    const bool needBase = aiKey != 0 && apSource && !containsSource(apSource);
    const int perPage = rowCount(aiKey) * columnCount(aiKey);
    // The index runs over all pages: with 2 rows, 2 columns and 3 pages the last valid one is 11.
    // A grid with no cells per page refuses every index here.
    if (aiIndex < 0 || aiIndex >= perPage * grids.value(aiKey).pages.size())
        return;
    LayoutCellRecord *cell = cellOfIndex(aiKey, aiIndex);
    if (!cell)
        return;
    giveSource(*cell, apSource);
    // The nested setSource runs with key 0, where needBase is false, so the recursion stops there.
    if (needBase)
        appendSource(0, apSource);
}

void LayoutRecord::clearSourceId(const QString &astrSourceId)
{
    for (LayoutGridRecord &g : grids)
        for (LayoutPageRecord &pg : g.pages)
            for (auto &cells : pg.rows)
                for (LayoutCellRecord &cell : cells) {
                    if (!cell.source || cell.sourceId() != astrSourceId)
                        continue;
                    cell.clearSource();
                    if (cell.viewer)
                        cell.viewer->takeCellSource(tpVideoNode(), false, false);
                }
}

void LayoutRecord::appendSource(int aiKey, const tpVideoNode &apSource)
{
    const int index = nextFreeIndex(aiKey);
    const int rowsN = rowCount(aiKey);
    const int colsN = columnCount(aiKey);
    const int perPage = rowsN * colsN;
    // In a one-page grid of 2 by 2, free index 4 gives page 1, which equals the page count, so a
    // page is added first; setSource would otherwise refuse the index. The zero test guards the
    // division.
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
    // Flat index of the cell in the current grid: row 1, column 0 on page 1 of a 2 by 2 grid gives
    // 0 + 2 + 4 = 6. The base grid takes the source there if its first page has that many entries.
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
    // A regular base grid that already has the wanted size is used itself, so no second grid of
    // that size is built.
    if (isRegular() && gridDimension(grids.value(0).pages) == aiSize) {
        if (old != 0 && old != aiSize)
            grids.remove(old);
        grid = 0;
        page = grids.value(0).page;
        return;
    }

    const tpVideoNode first = firstSource();
    const int cells = realCellCount();
    const LayoutGridRecord oldGrid = grids.value(old);
    int named = 0;
    for (const LayoutPageRecord &pg : oldGrid.pages)
        for (const auto &row : pg.rows)
            for (const LayoutCellRecord &cell : row)
                named += cell.isEmpty() ? 0 : 1;
    // The page count rounds up and is at least 1: 10 cells in 3 by 3 give (10 + 8) / 9 = 2 pages.
    // Size 0 divides by 1.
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
                if (cell.isEmpty() || !dst)
                    continue;
                dst->source = cell.source;
                dst->format = cell.format;
                // The page that receives the first source found before the change becomes current,
                // so the view stays with it.
                if (!firstPlaced && cell.source == first) {
                    page = out.page;
                    firstPlaced = true;
                }
                dst = out.next();
            }
        }
    }
    // Runs backwards so that a removal does not shift pages still to be tested; page 0 stays even
    // when empty.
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
