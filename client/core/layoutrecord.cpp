/*
 * Keeps a video layout as a map of grids, where a grid is a list of pages and a page is rows of
 * cells with row heights and column widths beside them. Key 0 is the base grid; the members grid
 * and page choose the current page, on which cell lookups, swaps and size setters work. Row and
 * column counts come from the size vectors of a grid's first page, and a record without a name
 * counts as empty, so it needs its name before its shape is read. Nonzero flags decide whether a
 * grid other than the base takes part in choices, normalising and merging. Cell pointers handed
 * out point into the record's own containers and hold only until those are resized, replaced or
 * detached.
 */
#include "layoutrecord.h"

#include "appglobals.h"
#include "cqldb.h"
#include "diagnostics.h"
#include "videonode.h"

#include <QDebug>
#include <QSet>

namespace {

// The constructors and the destructor report under this one label, so that created and destroyed
// records balance in the diagnostics.
const QString kCounterLabel = QStringLiteral("Layout");

// Both counts must be nonzero because they are divisors; callers pass them through pageDimension()
// first. The shares are whole percentages, so three rows get 33 each and add up to 99, not 100.
void fillSizes(LayoutPageRecord &arPage, int aiRows, int aiCols)
{
    arPage.heights.fill(100 / aiRows, aiRows);
    arPage.widths.fill(100 / aiCols, aiCols);
}

// A page of rows x columns whose cells all span the given rows and columns.
LayoutPageRecord newPage(int aiRows, int aiCols, int aiSpan)
{
    LayoutPageRecord pg;
    fillSizes(pg, aiRows, aiCols);
    pg.rows.resize(aiRows);
    for (int r = 0; r < aiRows; ++r) {
        pg.rows[r].reserve(aiCols);
        for (int c = 0; c < aiCols; ++c)
            pg.rows[r].append(LayoutCellRecord(r, c, aiSpan, aiSpan, {}, QString()));
    }
    return pg;
}

// A null source and a source with an empty channel name give the same result, and
// LayoutCellRecord::isEmpty() rests on that.
QString sourceNameOf(const QSharedPointer<VideoNode> &apSource)
{
    return apSource ? apSource->channelName() : QString();
}

} // namespace

// ---- cells and pages ----

LayoutCellRecord::LayoutCellRecord(int aiRow, int aiCol, int aiRowSpan, int aiColSpan,
                                   const QSharedPointer<VideoNode> &apSource, const QString &astrFormat)
    : row(aiRow), col(aiCol), rowspan(aiRowSpan), colspan(aiColSpan), format(astrFormat), source(apSource)
{
}

// Position, spans and viewer stay as they are, so the cell keeps its place in the grid and only
// loses what it shows.
void LayoutCellRecord::clearSource()
{
    source.reset();
    format.clear();
}

QString LayoutCellRecord::sourceId() const
{
    return source ? source->fullId() : QString();
}

QString LayoutCellRecord::sourceName() const
{
    return source ? source->nodeName() : QString();
}

// The test is on the channel name, not on the pointer: a cell can hold a source and still count as
// empty. Code that needs the pointer itself has to test source separately.
bool LayoutCellRecord::isEmpty() const
{
    return sourceNameOf(source).isEmpty();
}

// A page without rows, or with rows that have no cells, also counts as having no sources.
bool LayoutPageRecord::hasNoSources() const
{
    for (const auto &cells : rows)
        for (const auto &cell : cells)
            if (!cell.isEmpty())
                return false;
    return true;
}

// ---- construction ----

int LayoutRecord::pageDimension(int aiCount, int aiKey)
{
    // A positive count wins; otherwise the grid key doubles as the size, and key 0 falls back to
    // 1. Count 0 with key 3 gives 3, and count 0 with key 0 gives 1. With keys that are not
    // negative the result is at least 1, which fillSizes() relies on.
    if (aiCount > 0)
        return aiCount;
    return aiKey != 0 ? aiKey : 1;
}

LayoutRecord::LayoutRecord()
{
    // The base grid exists from the start, with one page that has no rows yet.
    grids.insert(0, LayoutGridRecord{{LayoutPageRecord{}}, 0, 0});
    tnDiagnostics::objectCreated(kCounterLabel);
}

// Builds only the base grid and gives every page the same spans, since the merge map is keyed by
// row and column without a page.
LayoutRecord::LayoutRecord(int aiRows, int aiColumns, int aiPageCount, const QString &astrName,
                           const tmMergedCells *apMerged)
    : name(astrName)
{
    setupGrid(0, aiRows, aiColumns, aiPageCount);
    for (auto &pg : grids[0].pages) {
        for (int r = 0; r < pg.rows.size(); ++r) {
            for (int c = 0; c < pg.rows[r].size(); ++c) {
                LayoutCellRecord &cell = pg.rows[r][c];
                QPair<int, int> spans(1, 1);
                // With a map, a cell it does not list gets spans 0 and 0, not 1 and 1. The map
                // therefore has to list each cell that is to keep a span, unmerged ones included.
                if (apMerged)
                    spans = apMerged->value(qMakePair(r, c), qMakePair(0, 0));
                cell.rowspan = spans.first;
                cell.colspan = spans.second;
            }
        }
    }
    grid = 0;
    page = 0;
    tnDiagnostics::objectCreated(kCounterLabel);
}

// Unlike copy(), this keeps the name, the current grid and page, the flags and the viewers. It has
// to report the new object itself, because the destructor will report its end.
LayoutRecord::LayoutRecord(const LayoutRecord &arOther)
    : name(arOther.name), grid(arOther.grid), page(arOther.page), grids(arOther.grids),
      floatingViewers(arOther.floatingViewers)
{
    tnDiagnostics::objectCreated(kCounterLabel);
}

LayoutRecord::~LayoutRecord()
{
    tnDiagnostics::objectDestroyed(kCounterLabel);
}

// Also makes aiKey the current grid, so a caller that sets up several grids must choose the
// current one again afterwards. Run on an existing grid, it resets positions, spans and sizes but
// leaves the sources of cells that survive the resize.
void LayoutRecord::setupGrid(int aiKey, int aiRows, int aiColumns, int aiPageCount)
{
    grid = aiKey;
    const int rowsN = pageDimension(aiRows, aiKey);
    const int colsN = pageDimension(aiColumns, aiKey);
    // A negative page count would not be a valid size for the vector, so it becomes 0 pages.
    const int pageCount = qMax(0, aiPageCount);
    LayoutGridRecord &g = grids[aiKey]; // creates with page 0, flags 0
    g.pages.resize(pageCount);
    for (auto &pg : g.pages) {
        pg.heights.resize(rowsN);
        pg.rows.resize(rowsN);
        pg.widths.resize(colsN);
        fillSizes(pg, rowsN, colsN);
        for (int r = 0; r < rowsN; ++r) {
            pg.rows[r].resize(colsN);
            for (int c = 0; c < colsN; ++c) {
                LayoutCellRecord &cell = pg.rows[r][c];
                cell.row = r;
                cell.col = c;
                cell.rowspan = 1;
                cell.colspan = 1;
            }
        }
    }
}

// Creates the grid if the key is new. The current grid and page do not change, and the new page
// may differ in size from the ones before it.
void LayoutRecord::addPage(int aiKey, int aiRows, int aiColumns, int aiSpan)
{
    grids[aiKey].pages.append(newPage(pageDimension(aiRows, aiKey), pageDimension(aiColumns, aiKey), aiSpan));
}

// Gives a nameless copy without viewers, either of all grids or of the current page alone, which
// then becomes the base grid. This record needs a name: without one rowCount() and columnCount()
// return 0, and setupGrid() would size the copy from the key instead. The caller must name the
// result before asking for its shape.
QSharedPointer<LayoutRecord> LayoutRecord::copy(bool abAllGrids) const
{
    auto result = QSharedPointer<LayoutRecord>::create();
    LayoutRecord &out = *result;
    auto copyPage = [](const LayoutPageRecord &from, LayoutPageRecord &to) {
        to.heights = from.heights;
        to.widths = from.widths;
        // Sizes were taken from the grid's first page, and another page may have more or fewer
        // cells, so both sides bound the loops.
        for (int r = 0; r < to.rows.size() && r < from.rows.size(); ++r) {
            for (int c = 0; c < to.rows[r].size() && c < from.rows[r].size(); ++c) {
                const LayoutCellRecord &src = from.rows[r][c];
                LayoutCellRecord &dst = to.rows[r][c];
                dst.row = src.row;
                dst.col = src.col;
                dst.rowspan = src.rowspan;
                dst.colspan = src.colspan;
                dst.format = src.format;
                dst.source = src.source;
                // Viewers belong to the record that shows them; the copy starts without any.
                dst.viewer.reset();
            }
        }
    };
    if (abAllGrids) {
        for (auto it = grids.cbegin(); it != grids.cend(); ++it) {
            const int key = it.key();
            out.setupGrid(key, rowCount(key), columnCount(key), it->pages.size());
            auto &pages = out.grids[key].pages;
            for (int p = 0; p < pages.size(); ++p)
                copyPage(it->pages.at(p), pages[p]);
        }
    } else {
        // Whatever key the current grid has, its shown page lands in grid 0 as the only page.
        out.setupGrid(0, rowCount(grid), columnCount(grid), 1);
        const LayoutGridRecord current = gridOrEmpty(grid);
        if (page >= 0 && page < current.pages.size())
            copyPage(current.pages.at(page), out.grids[0].pages[0]);
    }
    // A copy starts on its base grid, as a record read back from its JSON form does.
    out.grid = 0;
    out.page = 0;
    // With flags 0 a grid other than the base no longer counts as saved: gridChoices() leaves it
    // out and dropUnwrittenGrids() would erase it. A caller that needs the flags has to put them
    // back, as copyWithShownGrid() does.
    for (auto &g : out.grids) {
        g.page = 0;
        g.flags = 0;
    }
    out.floatingViewers.clear();
    out.name.clear();
    return result;
}

// Copies all grids and lets normaliseBaseGrid() move the largest one to key 0, with the shown grid
// taking part even if it was never flagged.
QSharedPointer<LayoutRecord> LayoutRecord::copyWithShownGrid() const
{
    const QSharedPointer<LayoutRecord> result = copy(true);
    LayoutRecord &out = *result;
    out.name = name; // the shape rules read it; the caller names the copy
    // copy() cleared the flags, and normaliseBaseGrid() passes over unflagged grids, so they must
    // be back before it runs.
    for (auto it = grids.cbegin(); it != grids.cend(); ++it)
        if (out.grids.contains(it.key()))
            out.grids[it.key()].flags = it->flags;
    // Bit 4 is added to the flags already there. Without it a shown grid with flags 0 would be
    // ignored in the comparison of sizes.
    if (grid != 0 && out.grids.contains(grid)) {
        out.grids[0].flags |= 4;
        out.grids[grid].flags |= 4;
    }
    out.normaliseBaseGrid();
    out.grid = 0;
    out.page = 0;
    out.name.clear();
    return result;
}

// ---- names and shape ----

QString LayoutRecord::displayName() const
{
    // The number comes from the base grid, not the shown one, and %1 is filled in twice: a base of
    // 3 rows and 3 columns reads "Layout 3x3".
    if (LayoutNames::isStandard(name)) {
        const int d = gridDimension(gridOrEmpty(0).pages);
        return QStringLiteral("Layout %1x%1").arg(d);
    }
    return name;
}

QString LayoutRecord::keyName() const
{
    // Here the current grid counts: showing a grid of 4 rows gives the standard name with 4
    // appended. Other layouts have one key whatever grid is shown.
    if (LayoutNames::isStandard(name))
        return LayoutNames::standardName(rowCount(grid));
    return name;
}

QString LayoutRecord::iconName() const
{
    const LayoutGridRecord base = gridOrEmpty(0);
    if (isRegular() && !base.pages.isEmpty()) {
        // Only the row count is used, held between 1 and 6, so a regular base of 8 rows gets
        // layout6x6.svg.
        const int n = qBound(1, int(base.pages.first().heights.size()), 6);
        return QStringLiteral("layout%1x%1.svg").arg(n);
    }
    return QStringLiteral("layout-on.svg");
}

// Counts the heights, not the cell rows, of the grid's first page. The check before it also makes
// sure that a first page exists.
int LayoutRecord::rowCount(int aiKey) const
{
    if (isEmptyPage(aiKey, 0))
        return 0;
    return gridOrEmpty(aiKey).pages.first().heights.size();
}

int LayoutRecord::columnCount(int aiKey) const
{
    if (isEmptyPage(aiKey, 0))
        return 0;
    return gridOrEmpty(aiKey).pages.first().widths.size();
}

// Only a square first page has a dimension: 3 by 3 gives 3, while 2 by 3 gives 0, as an empty list
// does.
int LayoutRecord::gridDimension(const QVector<LayoutPageRecord> &aPages)
{
    if (aPages.isEmpty())
        return 0;
    const LayoutPageRecord &first = aPages.first();
    return first.heights.size() == first.widths.size() ? first.heights.size() : 0;
}

// A missing name, an unknown key and a page number out of range all count as empty, as does a page
// that lacks heights or widths. Sources play no part here.
bool LayoutRecord::isEmptyPage(int aiKey, int aiPage) const
{
    if (name.isEmpty() || grids.isEmpty())
        return true;
    const auto it = grids.constFind(aiKey);
    if (it == grids.cend() || aiPage < 0 || aiPage >= it->pages.size())
        return true;
    const LayoutPageRecord &pg = it->pages.at(aiPage);
    return pg.heights.isEmpty() || pg.widths.isEmpty();
}

// The first check looks at the current page only, the source check at every page of the current
// grid. A layout with a source on another page is therefore not empty.
bool LayoutRecord::isEmpty(bool abCheckSources) const
{
    if (isEmptyPage(grid, page))
        return true;
    if (!abCheckSources)
        return false;
    for (const LayoutPageRecord &pg : grids.value(grid).pages)
        if (!pg.hasNoSources())
            return false;
    return true;
}

bool LayoutRecord::hasNamedSource(int aiKey) const
{
    for (const LayoutPageRecord &pg : grids.value(aiKey).pages)
        if (!pg.hasNoSources())
            return true;
    return false;
}

void LayoutRecord::dropUnwrittenGrids()
{
    for (auto it = grids.begin(); it != grids.end();) {
        // The base grid always stays. Another grid goes only if it has no flags and stands on page
        // 0, so one that was turned to a later page is kept.
        if (it.key() != 0 && it->flags == 0 && it->page == 0)
            it = grids.erase(it);
        else
            ++it;
    }
    // The shown grid may just have been erased; the view then falls back to the base grid and the
    // page stored with it.
    if (!grids.contains(grid)) {
        grid = 0;
        page = grids.value(0).page;
    }
}

bool LayoutRecord::isEmptyStandard() const
{
    return LayoutNames::isStandard(name) && isEmpty(true);
}

// Judges by the first page of the base grid. The standard layout is never irregular, whatever its
// cells say.
bool LayoutRecord::isIrregular() const
{
    if (LayoutNames::isStandard(name))
        return false;
    const LayoutGridRecord base = gridOrEmpty(0);
    if (base.pages.isEmpty())
        return false;
    const LayoutPageRecord &first = base.pages.first();
    const int firstRowCells = first.rows.isEmpty() ? 0 : first.rows.first().size();
    // The number of cells in the first row is compared with the number of rows, so a page that is
    // not square is irregular: 2 rows of 3 cells compare 3 with 2.
    if (firstRowCells != first.heights.size())
        return true;
    for (const auto &cells : first.rows)
        for (const LayoutCellRecord &cell : cells)
            if (cell.rowspan > 1 || cell.colspan > 1)
                return true;
    return false;
}

int LayoutRecord::currentGridSize() const
{
    if (grid != 0)
        return rowCount(grid);
    return isIrregular() ? 0 : rowCount(0);
}

// Starts with 0 for the base grid itself, then adds the base's dimension if it is regular, then
// the flagged keys in rising order. A 3x3 base without flags and a flagged grid 4 give 0, 3, 4.
QList<int> LayoutRecord::gridChoices() const
{
    QList<int> choices{0};
    if (isRegular())
        choices << gridDimension(gridOrEmpty(0).pages);
    for (auto it = grids.cbegin(); it != grids.cend(); ++it)
        if (it->flags != 0)
            choices << it.key();
    return choices;
}

// Makes the largest flagged square grid the base and stores the old base under its own dimension.
// With a 2x2 base and flagged grids 3 (3x3) and 4 (4x4), grid 4 moves to key 0, key 4 disappears
// and the 2x2 grid goes to key 2.
void LayoutRecord::normaliseBaseGrid()
{
    if (grids.isEmpty() || isIrregular())
        return;
    const int base = gridDimension(gridOrEmpty(0).pages);
    int largest = base;
    int largestKey = 0;
    for (auto it = grids.cbegin(); it != grids.cend(); ++it) {
        if (it.key() == 0 || it->flags == 0)
            continue;
        const int d = gridDimension(it->pages);
        if (d > largest) {
            largest = d;
            largestKey = it.key();
        }
    }
    // A base of dimension 0 is not square and would have no key to move to.
    if (base == 0 || largest == base || largestKey == 0)
        return;
    // The old base is taken out first because the next line overwrites key 0. Whatever was stored
    // under the key equal to its dimension is replaced.
    const LayoutGridRecord oldBase = grids.value(0);
    grids[0] = grids.value(largestKey);
    grids.remove(largestKey);
    grids[base] = oldBase;
    if (grid == largestKey)
        grid = 0;
}

// ---- cell iterator ----

void LayoutCellIterator::init(QVector<LayoutPageRecord> *apPages)
{
    pages = apPages;
    page = row = 0;
    // Starts one before the first column, because next() steps forward before it looks.
    col = -1;
    done = !pages;
    next(); // onto the first cell, or done
}

LayoutCellRecord *LayoutCellIterator::current() const
{
    if (!pages || page < 0 || page >= pages->size())
        return nullptr;
    // Non-const access detaches the page list from any record sharing it, so writing through the
    // returned pointer changes only these pages.
    LayoutPageRecord &pg = (*pages)[page];
    if (row < 0 || row >= pg.rows.size() || col < 0 || col >= pg.rows[row].size())
        return nullptr;
    return &pg.rows[row][col];
}

// Pages without rows and rows without cells are passed over.
LayoutCellRecord *LayoutCellIterator::next()
{
    if (done || !pages)
        return nullptr;
    ++col;
    // Moves on until the position names a cell. On a 2x2 page, after row 0, column 1, the column
    // becomes 2, which is past the row, so the search goes on at row 1, column 0.
    while (page < pages->size()) {
        const LayoutPageRecord &pg = pages->at(page);
        if (row < pg.rows.size()) {
            if (col < pg.rows.at(row).size())
                return current();
            col = 0;
            ++row;
            continue;
        }
        row = 0;
        col = 0;
        ++page;
    }
    // The end is final: further calls return null until init() is run again.
    done = true;
    return nullptr;
}

// ---- cells of the current page ----

LayoutPageRecord *LayoutRecord::currentPage()
{
    auto it = grids.find(grid);
    if (it == grids.end() || page < 0 || page >= it->pages.size())
        return nullptr;
    return &it->pages[page];
}

const LayoutPageRecord *LayoutRecord::currentPageConst() const
{
    auto it = grids.constFind(grid);
    if (it == grids.cend() || page < 0 || page >= it->pages.size())
        return nullptr;
    return &it->pages.at(page);
}

// Returns a copy, so changes to it do not reach the layout; outside the page it is a default cell.
// Use cellRef() to change a cell.
LayoutCellRecord LayoutRecord::cellAt(int aiRow, int aiCol)
{
    const LayoutCellRecord *cell = cellRef(aiRow, aiCol);
    return cell ? *cell : LayoutCellRecord();
}

LayoutCellRecord *LayoutRecord::cellRef(int aiRow, int aiCol)
{
    LayoutPageRecord *pg = currentPage();
    if (!pg || aiRow < 0 || aiCol < 0 || aiRow >= pg->rows.size() || aiCol >= pg->rows[aiRow].size())
        return nullptr;
    return &pg->rows[aiRow][aiCol];
}

// Indexes run row by row over the current page with the first row's width: in rows of 3, index 4
// is row 1, column 1. An index past the last row ends as null in cellRef().
LayoutCellRecord *LayoutRecord::cellByIndex(int aiIndex)
{
    const LayoutPageRecord *pg = currentPageConst();
    if (!pg || pg->rows.isEmpty() || aiIndex < 0)
        return nullptr;
    const int k = pg->rows.first().size();
    if (k == 0)
        return nullptr;
    return cellRef(aiIndex / k, aiIndex % k);
}

// Searches the current page only, row by row, within the row and column counts of the grid's first
// page.
tpVideoNode LayoutRecord::firstSource() const
{
    if (isEmptyPage(grid, 0))
        return {};
    const LayoutPageRecord *pg = currentPageConst();
    if (!pg)
        return {};
    const int rowsN = rowCount(grid);
    const int colsN = columnCount(grid);
    for (int r = 0; r < rowsN && r < pg->rows.size(); ++r)
        for (int c = 0; c < colsN && c < pg->rows.at(r).size(); ++c)
            if (!pg->rows.at(r).at(c).isEmpty())
                return pg->rows.at(r).at(c).source;
    return {};
}

// ---- whole grids ----

namespace {

// The cell at a flat index over R rows and K columns per page, or null.
const LayoutCellRecord *cellOfFlatIndex(const LayoutGridRecord &aGrid, int aiRows, int aiCols, int aiIndex)
{
    // The index runs on across pages. With 2 rows and 3 columns a page has 6 cells, so index 8 is
    // page 1, row 0, column 2.
    const int perPage = aiRows * aiCols;
    if (perPage <= 0 || aiIndex < 0)
        return nullptr;
    const int p = aiIndex / perPage;
    const int r = (aiIndex % perPage) / aiCols;
    const int c = (aiIndex % perPage) % aiCols;
    if (p >= aGrid.pages.size() || r >= aGrid.pages.at(p).rows.size() || c >= aGrid.pages.at(p).rows.at(r).size())
        return nullptr;
    return &aGrid.pages.at(p).rows.at(r).at(c);
}

} // namespace

// The same flat index as in cellOfFlatIndex(), for any grid and not just the current one; null
// when no such cell exists.
LayoutCellRecord *LayoutRecord::cellOfIndex(int aiKey, int aiIndex)
{
    const int rowsN = rowCount(aiKey);
    const int colsN = columnCount(aiKey);
    auto it = grids.find(aiKey);
    if (it == grids.end() || !cellOfFlatIndex(*it, rowsN, colsN, aiIndex))
        return nullptr;
    // Non-const access: a record copied from another shares its containers
    // until written to, and must never write into the other's cells.
    const int perPage = rowsN * colsN;
    return &it->pages[aiIndex / perPage].rows[(aiIndex % perPage) / colsN][(aiIndex % perPage) % colsN];
}

// If only covered cells follow, the result is the total number of cells, one past the last index.
// A grid without cells gives aiStart back. Callers must be ready for an index that has no cell.
int LayoutRecord::firstRealCell(int aiKey, int aiStart) const
{
    const int rowsN = rowCount(aiKey);
    const int colsN = columnCount(aiKey);
    if (rowsN * colsN == 0)
        return aiStart;
    const LayoutGridRecord g = gridOrEmpty(aiKey);
    const int total = rowsN * colsN * g.pages.size();
    for (int i = qMax(0, aiStart); i < total; ++i) {
        const LayoutCellRecord *cell = cellOfFlatIndex(g, rowsN, colsN, i);
        if (cell && !cell->isCovered())
            return i;
    }
    return total;
}

// Looks backwards for the last cell with a source and returns the next uncovered one, so gaps
// before it are not offered. In a 2x2 page with sources at 0 and 2 the result is 3, not 1. If the
// last cell is taken, the result is one past the end.
int LayoutRecord::nextFreeIndex(int aiKey) const
{
    const int rowsN = rowCount(aiKey);
    const int colsN = columnCount(aiKey);
    const LayoutGridRecord g = gridOrEmpty(aiKey);
    for (int p = g.pages.size() - 1; p >= 0; --p) {
        for (int r = rowsN - 1; r >= 0; --r) {
            for (int c = colsN - 1; c >= 0; --c) {
                const int index = p * rowsN * colsN + r * colsN + c;
                const LayoutCellRecord *cell = cellOfFlatIndex(g, rowsN, colsN, index);
                if (cell && !cell->isEmpty())
                    return firstRealCell(aiKey, index + 1);
            }
        }
    }
    return 0;
}

// Counts uncovered cells over all pages of the current grid, not just the shown page.
int LayoutRecord::realCellCount() const
{
    if (isEmptyPage(grid, 0))
        return 0;
    const int rowsN = rowCount(grid);
    const int colsN = columnCount(grid);
    int count = 0;
    for (const LayoutPageRecord &pg : grids.value(grid).pages)
        for (int r = 0; r < rowsN && r < pg.rows.size(); ++r)
            for (int c = 0; c < colsN && c < pg.rows.at(r).size(); ++c)
                if (!pg.rows.at(r).at(c).isCovered())
                    ++count;
    return count;
}

int LayoutRecord::pageEntryCount(int aiKey, int aiPage) const
{
    const auto it = grids.constFind(aiKey);
    if (it == grids.cend() || aiPage < 0 || aiPage >= it->pages.size())
        return 0;
    int count = 0;
    for (const auto &cells : it->pages.at(aiPage).rows)
        count += cells.size();
    return count;
}

// Counts two different things: every entry, covered ones included, or only the cells that have a
// viewer.
int LayoutRecord::pageCellCount(int aiPage, bool abAllEntries) const
{
    if (abAllEntries)
        return pageEntryCount(grid, aiPage);
    const auto it = grids.constFind(grid);
    if (it == grids.cend() || aiPage < 0 || aiPage >= it->pages.size())
        return 0;
    int count = 0;
    for (const auto &cells : it->pages.at(aiPage).rows)
        for (const LayoutCellRecord &cell : cells)
            if (cell.viewer)
                ++count;
    return count;
}

namespace {

// Searches page by page, then by row and column, so the first match is the one nearest the start.
// An unknown key or no match returns the position as it was constructed.
template <typename Match>
tsCellPosition firstCellOf(const QMap<int, LayoutGridRecord> &amGrids, int aiKey, Match afMatch)
{
    tsCellPosition pos;
    const auto it = amGrids.constFind(aiKey);
    if (it == amGrids.cend())
        return pos;
    for (int p = 0; p < it->pages.size(); ++p) {
        const auto &rows = it->pages.at(p).rows;
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < rows.at(r).size(); ++c) {
                if (afMatch(rows.at(r).at(c))) {
                    pos.found = true;
                    pos.page = p;
                    pos.row = r;
                    pos.col = c;
                    return pos;
                }
            }
        }
    }
    return pos;
}

} // namespace

// Looks for a counterexample, so a grid without any cells gives true, and a covered cell without a
// source is enough for false.
bool LayoutRecord::allCellsHaveSources() const
{
    return !firstCellOf(grids, grid, [](const LayoutCellRecord &cell) { return cell.isEmpty(); }).found;
}

// Only the base grid is searched. A source with an empty channel name matches too, since the test
// is on the pointer and the id.
bool LayoutRecord::containsSourceId(const QString &astrSourceId) const
{
    return firstCellOf(grids, 0, [&](const LayoutCellRecord &cell) {
               return cell.source && cell.sourceId() == astrSourceId;
           }).found;
}

bool LayoutRecord::containsSource(const tpVideoNode &apSource) const
{
    return firstCellOf(grids, 0, [&](const LayoutCellRecord &cell) { return cell.source == apSource; }).found;
}

// Compares pointers, not ids: another node object with the same id is not found. A null argument
// finds the first cell that has no source.
tsCellPosition LayoutRecord::findSource(const tpVideoNode &apSource, int aiKey) const
{
    return firstCellOf(grids, aiKey, [&](const LayoutCellRecord &cell) { return cell.source == apSource; });
}

tsCellPosition LayoutRecord::findCell(int aiKey, const std::function<bool(const LayoutCellRecord &)> &afMatch) const
{
    return firstCellOf(grids, aiKey, afMatch);
}

// ---- changes ----

void LayoutRecord::swapCells(int aiIndexA, int aiIndexB)
{
    LayoutCellRecord *a = cellByIndex(aiIndexA);
    LayoutCellRecord *b = cellByIndex(aiIndexB);
    if (!a || !b || a == b)
        return;
    // The ids are read before the swap, because the other grids still have to be searched for the
    // old owners.
    const QString idA = a->source ? a->sourceId() : QString();
    const QString idB = b->source ? b->sourceId() : QString();
    qSwap(a->viewer, b->viewer);
    qSwap(a->source, b->source);
    qSwap(a->format, b->format);
    // The other grids exchange the two sources too, so a grid change keeps the swap.
    if (idA.isEmpty() || idB.isEmpty() || idA == idB)
        return;
    // Reached only if both cells had different, nonempty ids, so moving a source to a free cell
    // leaves the other grids alone. Other pages of the current grid are not touched either.
    for (auto g = grids.begin(); g != grids.end(); ++g) {
        if (g.key() == grid)
            continue;
        for (LayoutPageRecord &pg : g->pages) {
            for (auto &cells : pg.rows) {
                for (LayoutCellRecord &cell : cells) {
                    if (!cell.source)
                        continue;
                    const QString id = cell.sourceId();
                    if (id != idA && id != idB)
                        continue;
                    const LayoutCellRecord *other = id == idA ? a : b; // swapped already
                    cell.source = other->source;
                    cell.format = other->format;
                }
            }
        }
    }
}

// Replaces the whole grid or adds it. The current grid and page are not adjusted, so a shorter
// page list can leave page out of range, and cell lookups then return null.
void LayoutRecord::setGrid(int aiKey, const LayoutGridRecord &aGrid)
{
    grids[aiKey] = aGrid;
}

// Changes nothing itself: it lists the affected cells of all grids under the id they would have
// after the rename. Several cells may share one id, hence the multimap. The pointers lead into
// this record, so use them before its grids change.
QMultiMap<QString, LayoutCellRecord *> LayoutRecord::renameTargets(const QString &astrOldName,
                                                                  const QString &astrNewName)
{
    QMultiMap<QString, LayoutCellRecord *> out;
    for (LayoutGridRecord &g : grids) {
        for (LayoutPageRecord &pg : g.pages) {
            for (auto &cells : pg.rows) {
                for (LayoutCellRecord &cell : cells) {
                    if (!cell.source || cell.sourceName() != astrOldName)
                        continue;
                    const QString id = cell.sourceId();
                    const int colon = id.indexOf(QLatin1Char(':'));
                    // Only the part before the first colon is replaced: with the new name "b", the
                    // id "a:2" becomes "b:2". An id without a colon becomes the new name alone.
                    const QString newId =
                        colon < 0 ? astrNewName : QStringLiteral("%1:%2").arg(astrNewName, id.mid(colon + 1));
                    out.insert(newId, &cell);
                }
            }
        }
    }
    return out;
}

// ---- node lists ----

void LayoutRecord::collectNode(tmNodeMap &amNodes, const tpVideoNode &apSource)
{
    if (!apSource)
        return;
    // Prefers the node the settings database resolves to and falls back to the given one, also
    // when there is no database. The key is the given node's uuid in both cases.
    tpVideoNode live = gpSettingsDb ? gpSettingsDb->resolveVideoNode(apSource) : tpVideoNode();
    amNodes.insert(apSource->videoUuid(), live ? live : apSource);
}

// ---- grid sizes and merging ----

void LayoutRecord::setSourceFormat(const QString &astrSourceId, const QString &astrFormat)
{
    if (astrSourceId.isEmpty())
        return;
    for (LayoutGridRecord &g : grids)
        for (LayoutPageRecord &pg : g.pages)
            for (auto &cells : pg.rows)
                for (LayoutCellRecord &cell : cells)
                    if (cell.source && cell.sourceId() == astrSourceId)
                        cell.format = astrFormat;
}

// Lists the base grid's sources that grid aiSize lacks, in cell order. If that grid does not
// exist, all of them are missing. A source that fills two base cells is listed twice.
QList<tpVideoNode> LayoutRecord::missingBaseSources(int aiSize) const
{
    QList<tpVideoNode> out;
    if (aiSize == 0)
        return out;
    QSet<QString> present;
    for (const LayoutPageRecord &pg : grids.value(aiSize).pages)
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &cell : cells)
                if (!cell.isEmpty())
                    present.insert(cell.sourceId());
    for (const LayoutPageRecord &pg : grids.value(0).pages)
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &cell : cells)
                if (!cell.isEmpty() && !present.contains(cell.sourceId()))
                    out << cell.source;
    return out;
}

bool LayoutRecord::mergeGrids()
{
    // Ids in order of first appearance over the saved grids, and their sources.
    QStringList allIds;
    QSet<QString> allSet;
    QHash<QString, tpVideoNode> sources;
    int chosen = 0;
    // Starts below 0 so that the first grid examined is chosen even if it has no sources.
    int chosenCount = -1;
    for (auto it = grids.cbegin(); it != grids.cend(); ++it) {
        // Unflagged grids other than the base are passed over, and what only they contain is
        // dropped when the map is cleared at the end.
        if (it.key() != 0 && it->flags == 0)
            continue;
        QSet<QString> ids;
        for (const LayoutPageRecord &pg : it->pages) {
            for (const auto &cells : pg.rows) {
                for (const LayoutCellRecord &cell : cells) {
                    if (cell.isEmpty())
                        continue;
                    const QString id = cell.sourceId();
                    ids.insert(id);
                    sources.insert(id, cell.source);
                    if (!allSet.contains(id)) {
                        allSet.insert(id);
                        allIds << id;
                    }
                }
            }
        }
        // Strictly more distinct sources are needed to win, so on a tie the grid met first, the
        // one with the lower key, stays chosen.
        if (ids.size() > chosenCount) {
            chosenCount = ids.size();
            chosen = it.key();
        }
    }
    // An irregular layout keeps its base grid, and with it its spans, even if another grid holds
    // more sources.
    if (isIrregular())
        chosen = 0;

    LayoutGridRecord merged = grids.value(chosen);
    // Compact: every distinct source once, in cell order, from the first cell on.
    // Covered cells are never written to: a source there would be invisible and
    // lost when the layout is saved.
    QSet<QString> placed;
    LayoutCellIterator write;
    write.init(&merged.pages);
    LayoutCellRecord *w = write.current();
    auto advanceWrite = [&]() {
        w = write.next();
        while (w && w->isCovered())
            w = write.next();
    };
    // The iterator may start on a covered cell, which advanceWrite() would otherwise have skipped.
    if (w && w->isCovered())
        advanceWrite();
    // A second iterator reads the same pages. The write position moves on by one uncovered cell
    // per source placed, so it never gets ahead of the reader and overwrites nothing still unread.
    LayoutCellIterator read;
    read.init(&merged.pages);
    for (LayoutCellRecord *r = read.current(); r; r = read.next()) {
        if (r->isEmpty() || r->isCovered())
            continue;
        const QString id = r->sourceId();
        if (placed.contains(id))
            continue;
        // A source already in the right cell stays there. Otherwise it moves up: for A, empty, B,
        // source B goes to the second cell and the third is cleared.
        if (w && w != r) {
            w->source = r->source;
            r->source.reset();
        }
        placed.insert(id);
        advanceWrite();
    }

    // Besides sources found only in other grids, this catches those sitting in covered cells of
    // the chosen grid, which the loop above did not place.
    QStringList missing;
    for (const QString &id : qAsConst(allIds))
        if (!placed.contains(id))
            missing << id;
    // Taken before the missing sources are filled in, because it is the return value: whether the
    // chosen grid had to be given any.
    const bool anyMissing = !missing.isEmpty();

    int next = 0;
    while (w && next < missing.size()) {
        w->source = sources.value(missing.at(next++));
        advanceWrite();
    }
    // What does not fit goes to new pages the size of the last one. pageDimension() keeps them
    // from being empty, so each round places at least one source and the loop ends. Nine left over
    // on 2x2 pages need three new pages.
    while (next < missing.size()) {
        int rowsN = 0;
        int colsN = 0;
        if (!merged.pages.isEmpty()) {
            rowsN = merged.pages.last().heights.size();
            colsN = merged.pages.last().widths.size();
        }
        merged.pages.append(newPage(pageDimension(rowsN, chosen), pageDimension(colsN, chosen), 1));
        LayoutPageRecord &pg = merged.pages.last();
        for (auto &cells : pg.rows)
            for (LayoutCellRecord &cell : cells)
                if (next < missing.size())
                    cell.source = sources.value(missing.at(next++));
    }

    merged.page = 0;
    // Nonzero flags mark the merged grid as saved, with the same bit copyWithShownGrid() sets.
    merged.flags = 4;
    grids.clear();
    grids.insert(0, merged);
    grid = 0;
    page = 0;
    return anyMissing;
}

// ---- sizes ----

namespace {

// Sets one entry of a size vector, growing it (new entries 0) to reach it.
void setSizeEntry(QVector<int> &arSizes, int aiIndex, int aiValue)
{
    if (aiIndex < 0)
        return;
    if (aiIndex >= arSizes.size())
        arSizes.resize(aiIndex + 1);
    arSizes[aiIndex] = aiValue;
}

} // namespace

// A row past the end lengthens heights without adding cells. On the first page this also raises
// rowCount(), which counts heights.
void LayoutRecord::setRowHeight(int aiPage, int aiRow, int aiValue)
{
    auto it = grids.find(grid);
    if (it != grids.end() && aiPage >= 0 && aiPage < it->pages.size())
        setSizeEntry(it->pages[aiPage].heights, aiRow, aiValue);
}

void LayoutRecord::setColumnWidth(int aiPage, int aiCol, int aiValue)
{
    auto it = grids.find(grid);
    if (it != grids.end() && aiPage >= 0 && aiPage < it->pages.size())
        setSizeEntry(it->pages[aiPage].widths, aiCol, aiValue);
}

int LayoutRecord::rowHeight(int aiRow) const
{
    const LayoutPageRecord *pg = currentPageConst();
    return pg && aiRow >= 0 && aiRow < pg->heights.size() ? pg->heights.at(aiRow) : 0;
}

int LayoutRecord::columnWidth(int aiCol) const
{
    const LayoutPageRecord *pg = currentPageConst();
    return pg && aiCol >= 0 && aiCol < pg->widths.size() ? pg->widths.at(aiCol) : 0;
}

// Replaces the stored sizes on every page of the current grid with shares of the given width and
// height. Fractions are cut off: four columns of 25 scaled to 1001 become 250 each, 1000 in all. A
// later call starts from these results.
void LayoutRecord::scaleToSize(int aiWidth, int aiHeight)
{
    auto it = grids.find(grid);
    if (it == grids.end())
        return;
    for (LayoutPageRecord &pg : it->pages) {
        // The sums must be complete before the entries are overwritten, since each share is taken
        // from the old total.
        qint64 sumH = 0;
        qint64 sumW = 0;
        for (int h : qAsConst(pg.heights))
            sumH += h;
        for (int w : qAsConst(pg.widths))
            sumW += w;
        // Sums below 1 cannot serve as divisors. Such a page ends the whole call, so pages after
        // it keep their sizes while earlier ones are already scaled.
        if (pg.widths.isEmpty() || sumH < 1 || sumW < 1)
            return;
        for (int &w : pg.widths)
            w = int(double(w) / double(sumW) * aiWidth);
        for (int &h : pg.heights)
            h = int(double(h) / double(sumH) * aiHeight);
    }
}
