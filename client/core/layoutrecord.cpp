#include "layoutrecord.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "diagnostics.h"
#include "videonode.h"

#include <QDebug>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

const QString kCounterLabel = QStringLiteral("Layout");

// A page count of rows or columns of 0 means the grid key (or 1 for the base grid).
int defaultedCount(int aiCount, int aiKey)
{
    if (aiCount > 0)
        return aiCount;
    return aiKey != 0 ? aiKey : 1;
}

// Rows or columns of a page read from JSON; larger or negative sizes come
// only from a damaged row and would make a page of millions of cells.
constexpr int kMaxPageDimension = 64;

void fillSizes(LayoutPageRecord &arPage, int aiRows, int aiCols)
{
    arPage.heights.fill(100 / aiRows, aiRows);
    arPage.widths.fill(100 / aiCols, aiCols);
}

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

bool LayoutCellRecord::isEmpty() const
{
    return sourceNameOf(source).isEmpty();
}

bool LayoutPageRecord::hasNoSources() const
{
    for (const auto &cells : rows)
        for (const auto &cell : cells)
            if (!cell.isEmpty())
                return false;
    return true;
}

// ---- construction ----

LayoutRecord::LayoutRecord()
{
    grids.insert(0, LayoutGridRecord{{LayoutPageRecord{}}, 0, 0});
    tnDiagnostics::objectCreated(kCounterLabel);
}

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

void LayoutRecord::setupGrid(int aiKey, int aiRows, int aiColumns, int aiPageCount)
{
    grid = aiKey;
    const int rowsN = defaultedCount(aiRows, aiKey);
    const int colsN = defaultedCount(aiColumns, aiKey);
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

void LayoutRecord::addPage(int aiKey, int aiRows, int aiColumns, int aiSpan)
{
    LayoutGridRecord &g = grids[aiKey];
    const int rowsN = defaultedCount(aiRows, aiKey);
    const int colsN = defaultedCount(aiColumns, aiKey);
    LayoutPageRecord pg;
    fillSizes(pg, rowsN, colsN);
    pg.rows.resize(rowsN);
    for (int r = 0; r < rowsN; ++r) {
        pg.rows[r].reserve(colsN);
        for (int c = 0; c < colsN; ++c)
            pg.rows[r].append(LayoutCellRecord(r, c, aiSpan, aiSpan, {}, QString()));
    }
    g.pages.append(pg);
}

QSharedPointer<LayoutRecord> LayoutRecord::copy(bool abAllGrids) const
{
    auto result = QSharedPointer<LayoutRecord>::create();
    LayoutRecord &out = *result;
    auto copyPage = [](const LayoutPageRecord &from, LayoutPageRecord &to) {
        to.heights = from.heights;
        to.widths = from.widths;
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
        out.setupGrid(0, rowCount(grid), columnCount(grid), 1);
        const LayoutGridRecord current = gridOrEmpty(grid);
        if (page >= 0 && page < current.pages.size())
            copyPage(current.pages.at(page), out.grids[0].pages[0]);
    }
    out.page = 0;
    for (auto &g : out.grids) {
        g.page = 0;
        g.flags = 0;
    }
    out.floatingViewers.clear();
    out.name.clear();
    return result;
}

// ---- JSON ----

QJsonObject LayoutRecord::toJson() const
{
    QJsonObject gridsObj;
    for (auto it = grids.cbegin(); it != grids.cend(); ++it) {
        const LayoutGridRecord &g = it.value();
        if (it.key() != 0 && g.flags == 0 && g.page == 0)
            continue;
        QJsonArray pagesArr;
        for (const LayoutPageRecord &pg : g.pages) {
            QJsonArray items;
            for (const auto &cells : pg.rows) {
                for (const LayoutCellRecord &cell : cells) {
                    if (cell.isCovered())
                        continue;
                    QJsonObject json = cell.source ? cell.source->toJson() : QJsonObject();
                    if (!cell.format.isEmpty())
                        json.insert(QStringLiteral("format"), cell.format);
                    items.append(QJsonObject{{QStringLiteral("row"), cell.row},
                                             {QStringLiteral("col"), cell.col},
                                             {QStringLiteral("rowspan"), cell.rowspan},
                                             {QStringLiteral("colspan"), cell.colspan},
                                             {QStringLiteral("json"), json}});
                }
            }
            QJsonArray heights, widths;
            for (int h : pg.heights)
                heights.append(h);
            for (int w : pg.widths)
                widths.append(w);
            pagesArr.append(QJsonObject{{QStringLiteral("items"), items},
                                        {QStringLiteral("height"), heights},
                                        {QStringLiteral("width"), widths}});
        }
        gridsObj.insert(QString::number(it.key()), QJsonObject{{QStringLiteral("page"), g.page},
                                                                {QStringLiteral("saved"), g.flags | 1},
                                                                {QStringLiteral("pages"), pagesArr}});
    }
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("grid"), grid},
                       {QStringLiteral("grids"), gridsObj}};
}

QSharedPointer<LayoutRecord> LayoutRecord::fromJson(const QJsonObject &aJson, CqlDb *apDb)
{
    CqlDb *db = apDb ? apDb : gpSettingsDb;
    auto result = QSharedPointer<LayoutRecord>(new LayoutRecord);
    LayoutRecord &rec = *result;
    rec.grids.clear();
    rec.name = aJson.value(QStringLiteral("name")).toString();
    rec.grid = 0;
    rec.page = 0;
    const int span = LayoutNames::isStandard(rec.name) ? 1 : 0;
    const QJsonObject gridsObj = aJson.value(QStringLiteral("grids")).toObject();
    for (auto it = gridsObj.constBegin(); it != gridsObj.constEnd(); ++it) {
        const int key = it.key().toInt(); // not a number reads as 0
        const QJsonObject gObj = it.value().toObject();
        const int gPage = gObj.value(QStringLiteral("page")).toInt(0);
        const int gFlags = gObj.value(QStringLiteral("saved")).toInt(4);
        LayoutGridRecord &g = rec.grids[key];
        g.page = gPage;
        g.flags = gFlags;
        if (key == 0)
            rec.page = gPage;
        const QJsonArray pagesArr = gObj.value(QStringLiteral("pages")).toArray();
        for (const QJsonValue &pv : pagesArr) {
            const QJsonObject pObj = pv.toObject();
            const QJsonArray items = pObj.value(QStringLiteral("items")).toArray();
            const QJsonArray heights = pObj.value(QStringLiteral("height")).toArray();
            const QJsonArray widths = pObj.value(QStringLiteral("width")).toArray();
            const int rowsN = defaultedCount(heights.size(), key);
            const int colsN = defaultedCount(widths.size(), key);
            if (rowsN < 1 || rowsN > kMaxPageDimension || colsN < 1 || colsN > kMaxPageDimension) {
                qWarning() << "Error: LayoutRecord::fromJson" << rec.name << "grid" << key
                           << "page size out of range, page skipped:" << rowsN << "x" << colsN;
                continue;
            }
            rec.addPage(key, rowsN, colsN, span);
            LayoutPageRecord &pg = rec.grids[key].pages.last();
            for (const QJsonValue &iv : items) {
                const QJsonObject item = iv.toObject();
                const int rowspan = item.value(QStringLiteral("rowspan")).toInt(1);
                const int colspan = item.value(QStringLiteral("colspan")).toInt(1);
                const QJsonObject json = item.value(QStringLiteral("json")).toObject();
                QSharedPointer<VideoNode> source;
                if (db && !json.isEmpty())
                    source = db->nodeFromJson(json);
                const QString format = json.value(QStringLiteral("format")).toString();
                const int c = item.value(QStringLiteral("col")).toInt(0);
                const int r = item.value(QStringLiteral("row")).toInt(0);
                // An item outside the page's rows or columns names no cell.
                if (r < 0 || c < 0 || r >= pg.rows.size() || c >= pg.rows[r].size())
                    continue;
                pg.rows[r][c] = LayoutCellRecord(r, c, rowspan, colspan, source, format);
            }
            for (int i = 0; i < heights.size() && i < pg.heights.size(); ++i)
                pg.heights[i] = heights.at(i).toInt(0);
            for (int j = 0; j < widths.size() && j < pg.widths.size(); ++j)
                pg.widths[j] = widths.at(j).toInt(0);
        }
    }
    if (rec.grids.isEmpty())
        rec.grids.insert(0, LayoutGridRecord{{LayoutPageRecord{}}, 0, 0});
    return result;
}

// ---- names and shape ----

QString LayoutRecord::displayName() const
{
    if (LayoutNames::isStandard(name)) {
        const int d = gridDimension(gridOrEmpty(0).pages);
        return QStringLiteral("Layout %1x%1").arg(d);
    }
    return name;
}

QString LayoutRecord::keyName() const
{
    if (LayoutNames::isStandard(name))
        return LayoutNames::standardName(rowCount(grid));
    return name;
}

QString LayoutRecord::iconName() const
{
    const LayoutGridRecord base = gridOrEmpty(0);
    if (isRegular() && !base.pages.isEmpty()) {
        const int n = qBound(1, int(base.pages.first().heights.size()), 6);
        return QStringLiteral("layout%1x%1.svg").arg(n);
    }
    return QStringLiteral("layout-on.svg");
}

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

int LayoutRecord::gridDimension(const QVector<LayoutPageRecord> &aPages)
{
    if (aPages.isEmpty())
        return 0;
    const LayoutPageRecord &first = aPages.first();
    return first.heights.size() == first.widths.size() ? first.heights.size() : 0;
}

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

bool LayoutRecord::isEmptyStandard() const
{
    return LayoutNames::isStandard(name) && isEmpty(true);
}

bool LayoutRecord::isIrregular() const
{
    if (LayoutNames::isStandard(name))
        return false;
    const LayoutGridRecord base = gridOrEmpty(0);
    if (base.pages.isEmpty())
        return false;
    const LayoutPageRecord &first = base.pages.first();
    const int firstRowCells = first.rows.isEmpty() ? 0 : first.rows.first().size();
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
    if (base == 0 || largest == base || largestKey == 0)
        return;
    const LayoutGridRecord oldBase = grids.value(0);
    grids[0] = grids.value(largestKey);
    grids.remove(largestKey);
    grids[base] = oldBase;
    if (grid == largestKey)
        grid = 0;
}

// ---- names ----

namespace LayoutNames {

bool isStandard(const QString &astrName)
{
    return astrName == tnConst::kLayoutStandard;
}

bool isNotStandard(const QString &astrName)
{
    return !isStandard(astrName);
}

bool isNull(const QString &astrName)
{
    return astrName == tnConst::kLayoutNull;
}

bool isReserved(const QString &astrName)
{
    return astrName.startsWith(QLatin1Char('@'));
}

bool isStandardFamily(const QString &astrName)
{
    return astrName.startsWith(tnConst::kLayoutStandard, Qt::CaseInsensitive);
}

int standardIndex(const QString &astrName)
{
    static const QRegularExpression re(
        QStringLiteral("^%1\\d$").arg(QRegularExpression::escape(tnConst::kLayoutStandard)));
    return re.match(astrName).hasMatch() ? astrName.right(1).toInt() : 0;
}

int legacyIndex(const QString &astrName)
{
    static const QRegularExpression re(QStringLiteral("^layout\\d$"));
    return re.match(astrName).hasMatch() ? astrName.right(1).toInt() : 0;
}

QString standardName(int aiSize)
{
    return QStringLiteral("%1%2").arg(tnConst::kLayoutStandard).arg(aiSize);
}

QString baseName(const QString &astrName)
{
    return astrName.startsWith(tnConst::kLayoutStandard) ? tnConst::kLayoutStandard : astrName;
}

tmLayouts userLayouts()
{
    return gpSettingsDb ? gpSettingsDb->loadLayouts(2) : tmLayouts();
}

} // namespace LayoutNames
