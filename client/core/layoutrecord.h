#pragma once
// Layout records: a named arrangement of grids, pages and cells, its stored
// JSON form (read and written in layoutjson.cpp) and the operations on its
// cells. A cell holds the tile showing it only as a handle: the tiles and page
// widgets are the video wall's, and so are the operations that drive them
// (client/videowall).
#include "layoutnames.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <functional>

class VideoNode;
class CqlDb;
class QWidget;

typedef QSharedPointer<VideoNode> tpVideoNode;
// Video node uuid text -> live node.
using tmNodeMap = QMap<QString, tpVideoNode>;

// The tile that shows a cell while the cell's page is on screen, as the record
// sees it: the video wall's tiles implement it.
class tcCellTile
{
public:
    virtual ~tcCellTile() = default;
    // The cell took a source (or none): the tile shows it, streaming when abStart;
    // with abClearFormat the tile's own display format goes back to the setting first.
    virtual void takeCellSource(const tpVideoNode &apSource, bool abStart, bool abClearFormat) = 0;
};
using tpCellTile = QSharedPointer<tcCellTile>;

struct LayoutCellRecord {
    int row = -1;
    int col = -1;
    int rowspan = 1;
    int colspan = 1;
    QString format;
    tpCellTile viewer;
    QSharedPointer<VideoNode> source;

    LayoutCellRecord() = default;
    LayoutCellRecord(int aiRow, int aiCol, int aiRowSpan, int aiColSpan, const QSharedPointer<VideoNode> &apSource,
                     const QString &astrFormat);

    // Hidden under a merged neighbour.
    bool isCovered() const { return row < 0 || col < 0 || rowspan == 0 || colspan == 0; }
    void clearSource();
    QString sourceId() const;
    QString sourceName() const;
    bool isEmpty() const;
};

struct LayoutPageRecord {
    QVector<QVector<LayoutCellRecord>> rows;
    QVector<int> heights;
    QVector<int> widths;
    QWidget *widget = nullptr; // the page's widget while shown; not owned, not stored

    bool hasNoSources() const;
};

struct LayoutGridRecord {
    QVector<LayoutPageRecord> pages;
    int page = 0;
    int flags = 0;
};

// (row, column) of a shown cell -> (rowspan, colspan)
using tmMergedCells = QHash<QPair<int, int>, QPair<int, int>>;

// A cursor over every cell of a page vector: page by page, row by row.
struct LayoutCellIterator {
    int page = 0;
    int row = 0;
    int col = 0;
    bool done = true;
    QVector<LayoutPageRecord> *pages = nullptr;

    void init(QVector<LayoutPageRecord> *apPages);
    LayoutCellRecord *current() const;
    LayoutCellRecord *next();
};

// Where a source or tile was found: page, row and position within the row.
struct tsCellPosition {
    bool found = false;
    int page = 0;
    int row = 0;
    int col = 0;
};

class LayoutRecord
{
public:
    QString name;
    int grid = 0;
    int page = 0;
    QMap<int, LayoutGridRecord> grids;
    // Tiles in windows of their own during playback, by their source's full id.
    QMap<QString, tpCellTile> floatingViewers;

    LayoutRecord();
    LayoutRecord(int aiRows, int aiColumns, int aiPageCount, const QString &astrName,
                 const tmMergedCells *apMerged = nullptr);
    LayoutRecord(const LayoutRecord &arOther);
    LayoutRecord &operator=(const LayoutRecord &arOther) = default;
    ~LayoutRecord();

    // Sources are resolved to live nodes through the settings database
    // (apDb, or gpSettingsDb when null); unresolved cells keep no source.
    static QSharedPointer<LayoutRecord> fromJson(const QJsonObject &aJson, CqlDb *apDb = nullptr);
    QJsonObject toJson() const;

    // A record with the same cells and no tiles, on its base grid; its name is empty.
    QSharedPointer<LayoutRecord> copy(bool abAllGrids) const;
    // A copy with all grids that keeps what is shown: the current grid and the base
    // grid count as saved, the other grids keep their change bits, and the larger of
    // the saved square grids becomes the base grid (normaliseBaseGrid).
    QSharedPointer<LayoutRecord> copyWithShownGrid() const;
    // Forgets the grids that the JSON form leaves out, so the record holds what its
    // stored row holds; a current grid among them gives way to the base grid.
    void dropUnwrittenGrids();

    // A page's count of rows or columns: 0 means the grid key (or 1 for the base grid).
    static int pageDimension(int aiCount, int aiKey);
    void setupGrid(int aiKey, int aiRows, int aiColumns, int aiPageCount);
    void addPage(int aiKey, int aiRows, int aiColumns, int aiSpan);

    QString displayName() const;
    QString keyName() const;
    QString iconName() const;

    int rowCount(int aiKey) const;
    int columnCount(int aiKey) const;
    static int gridDimension(const QVector<LayoutPageRecord> &aPages);
    bool isEmptyPage(int aiKey, int aiPage) const;
    bool isEmpty(bool abCheckSources) const;
    bool isEmptyStandard() const;
    // Whether a cell of any page of that grid holds a source with a name.
    bool hasNamedSource(int aiKey) const;
    bool isIrregular() const;
    bool isRegular() const { return !isIrregular(); }
    int currentGridSize() const;
    QList<int> gridChoices() const;
    void normaliseBaseGrid();

    // ---- cells of the current page ----
    // Makes a page of the current grid current (its tiles are the video wall's to refresh).
    void setCurrentPage(int aiPage);
    // The current page of the current grid, null when it does not exist.
    LayoutPageRecord *currentPage();
    const LayoutPageRecord *currentPageConst() const;
    LayoutCellRecord cellAt(int aiRow, int aiCol);
    LayoutCellRecord *cellRef(int aiRow, int aiCol);
    LayoutCellRecord *cellByIndex(int aiIndex);
    tpVideoNode firstSource() const;

    // ---- whole grids ----
    int firstRealCell(int aiKey, int aiStart) const;
    int nextFreeIndex(int aiKey) const;
    int realCellCount() const;
    int pageEntryCount(int aiKey, int aiPage) const;
    // With abAllEntries every cell record of the page, else the cells that hold a tile.
    int pageCellCount(int aiPage, bool abAllEntries) const;
    bool allCellsHaveSources() const;
    bool containsSourceId(const QString &astrSourceId) const;
    bool containsSource(const tpVideoNode &apSource) const;
    tsCellPosition findSource(const tpVideoNode &apSource, int aiKey) const;
    // The first cell of that grid, page by page and row by row, that matches.
    tsCellPosition findCell(int aiKey, const std::function<bool(const LayoutCellRecord &)> &afMatch) const;

    // ---- changes ----
    // A cell that takes a source hands it to its tile, started, with the tile's format cleared.
    void setSource(int aiKey, int aiIndex, const tpVideoNode &apSource);
    void setSource(int aiIndex, const tpVideoNode &apSource) { setSource(grid, aiIndex, apSource); }
    // Two cells of the current page (flat indexes over its first row) exchange tiles, sources
    // and formats (spans stay); the other grids exchange the two sources with their formats.
    void swapCells(int aiIndexA, int aiIndexB);
    void setGrid(int aiKey, const LayoutGridRecord &aGrid);
    // Every cell showing that source forgets it; a tile in such a cell is given none.
    void clearSourceId(const QString &astrSourceId);
    // A tile's viewer format follows its source into every grid's cells.
    void setSourceFormat(const QString &astrSourceId, const QString &astrFormat);
    // New source id -> cell whose source belongs to the old node name; valid
    // until the grids' containers change.
    QMultiMap<QString, LayoutCellRecord *> renameTargets(const QString &astrOldName, const QString &astrNewName);

    // ---- node lists ----
    static void collectNode(tmNodeMap &amNodes, const tpVideoNode &apSource);

    // ---- grid sizes and merging ----
    void selectGridSize(int aiSize);
    QList<tpVideoNode> missingBaseSources(int aiSize) const;
    void appendSource(int aiKey, const tpVideoNode &apSource);
    void placeSource(int aiRow, int aiCol, const tpVideoNode &apSource);
    // Folds every saved grid into the base grid; true when sources had to be added.
    bool mergeGrids();

    // ---- page sizes ----
    void setRowHeight(int aiPage, int aiRow, int aiValue);
    void setColumnWidth(int aiPage, int aiCol, int aiValue);
    int rowHeight(int aiRow) const;
    int columnWidth(int aiCol) const;
    void scaleToSize(int aiWidth, int aiHeight);

private:
    // Cell of a flat grid index over the first page's row and column counts.
    LayoutCellRecord *cellOfIndex(int aiKey, int aiIndex);

    LayoutGridRecord gridOrEmpty(int aiKey) const { return grids.value(aiKey); }
};
