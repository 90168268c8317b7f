#pragma once
// Layout records: a named arrangement of grids, pages and cells, and its
// stored JSON form. The tile-side operations live with the video wall.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class VideoNode;
class VideoViewer;
class PageWidget;
class CqlDb;

struct LayoutCellRecord {
    int row = -1;
    int col = -1;
    int rowspan = 1;
    int colspan = 1;
    QString format;
    QSharedPointer<VideoViewer> viewer;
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
    PageWidget *widget = nullptr; // not owned, not stored

    bool hasNoSources() const;
};

struct LayoutGridRecord {
    QVector<LayoutPageRecord> pages;
    int page = 0;
    int flags = 0;
};

// (row, column) of a shown cell -> (rowspan, colspan)
using tmMergedCells = QHash<QPair<int, int>, QPair<int, int>>;

class LayoutRecord
{
public:
    QString name;
    int grid = 0;
    int page = 0;
    QMap<int, LayoutGridRecord> grids;
    QMap<QString, QSharedPointer<VideoViewer>> floatingViewers;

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

    // A record with the same cells and no tiles; its name is empty.
    QSharedPointer<LayoutRecord> copy(bool abAllGrids) const;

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
    bool isIrregular() const;
    bool isRegular() const { return !isIrregular(); }
    int currentGridSize() const;
    QList<int> gridChoices() const;
    void normaliseBaseGrid();

private:
    LayoutGridRecord gridOrEmpty(int aiKey) const { return grids.value(aiKey); }
};

using tpLayoutRecord = QSharedPointer<LayoutRecord>;
using tmLayouts = QMap<QString, tpLayoutRecord>;

namespace LayoutNames {
bool isStandard(const QString &astrName);
bool isNotStandard(const QString &astrName);
bool isNull(const QString &astrName);
bool isReserved(const QString &astrName);
// Any name beginning with "@standard", in any letter case.
bool isStandardFamily(const QString &astrName);
int standardIndex(const QString &astrName);
int legacyIndex(const QString &astrName);
QString standardName(int aiSize);
QString baseName(const QString &astrName);
tmLayouts userLayouts();
} // namespace LayoutNames
