// The stored JSON form of a layout record, written and read back: grids by key,
// their pages of items (row, column, spans, the source's JSON with its format)
// and row and column sizes. The reader takes damaged rows apart cell by cell:
// pages out of size are skipped, items outside a page dropped and spans made to
// tile the page. Sources are resolved through the settings database; nothing
// here touches a tile or a file.
#include "layoutrecord.h"

#include "appglobals.h"
#include "cqldb.h"
#include "videonode.h"

#include <QDebug>
#include <QJsonArray>
#include <QSet>

namespace {

// Rows or columns of a page read from JSON; larger or negative sizes come
// only from a damaged row and would make a page of millions of cells.
constexpr int kMaxPageDimension = 64;

} // namespace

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

namespace {

// Makes the shown cells of a page read from JSON tile it without overlaps:
// spans are kept within the page, a negative span becomes 1, a cell whose
// corner lies under an earlier cell is dropped and a cell that would reach
// over an earlier one shrinks to 1 x 1.
void sanitiseSpans(LayoutPageRecord &arPage, const QSet<QPair<int, int>> &aFromItems, const QString &astrContext)
{
    const int rowsN = arPage.rows.size();
    const int colsN = arPage.widths.size();
    QVector<bool> claimed(rowsN * colsN, false);
    auto isClaimed = [&](int r, int c) { return claimed.at(r * colsN + c); };
    for (int r = 0; r < rowsN; ++r) {
        for (int c = 0; c < arPage.rows.at(r).size(); ++c) {
            LayoutCellRecord &cell = arPage.rows[r][c];
            if (cell.isCovered())
                continue;
            const bool named = aFromItems.contains(qMakePair(r, c));
            if (isClaimed(r, c)) {
                if (named)
                    qWarning() << "Error: LayoutRecord::fromJson" << astrContext << "cell" << r << c
                               << "lies under a merged cell, dropped";
                cell = LayoutCellRecord();
                cell.rowspan = cell.colspan = 0;
                continue;
            }
            if (cell.rowspan < 0 || cell.colspan < 0) {
                qWarning() << "Error: LayoutRecord::fromJson" << astrContext << "cell" << r << c
                           << "negative span" << cell.rowspan << cell.colspan << "read as 1";
                if (cell.rowspan < 0)
                    cell.rowspan = 1;
                if (cell.colspan < 0)
                    cell.colspan = 1;
            }
            cell.rowspan = qMin(cell.rowspan, rowsN - r);
            cell.colspan = qMin(cell.colspan, colsN - c);
            bool overlaps = false;
            for (int i = r; i < r + cell.rowspan && !overlaps; ++i)
                for (int j = c; j < c + cell.colspan; ++j)
                    if (isClaimed(i, j)) {
                        overlaps = true;
                        break;
                    }
            if (overlaps) {
                qWarning() << "Error: LayoutRecord::fromJson" << astrContext << "cell" << r << c << "span"
                           << cell.rowspan << cell.colspan << "overlaps another cell, read as 1 x 1";
                cell.rowspan = cell.colspan = 1;
            }
            for (int i = r; i < r + cell.rowspan; ++i)
                for (int j = c; j < c + cell.colspan; ++j)
                    claimed[i * colsN + j] = true;
        }
    }
}

} // namespace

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
        const QJsonArray pagesArr = gObj.value(QStringLiteral("pages")).toArray();
        for (const QJsonValue &pv : pagesArr) {
            const QJsonObject pObj = pv.toObject();
            const QJsonArray items = pObj.value(QStringLiteral("items")).toArray();
            const QJsonArray heights = pObj.value(QStringLiteral("height")).toArray();
            const QJsonArray widths = pObj.value(QStringLiteral("width")).toArray();
            const int rowsN = pageDimension(heights.size(), key);
            const int colsN = pageDimension(widths.size(), key);
            if (rowsN < 1 || rowsN > kMaxPageDimension || colsN < 1 || colsN > kMaxPageDimension) {
                qWarning() << "Error: LayoutRecord::fromJson" << rec.name << "grid" << key
                           << "page size out of range, page skipped:" << rowsN << "x" << colsN;
                continue;
            }
            rec.addPage(key, rowsN, colsN, span);
            LayoutPageRecord &pg = rec.grids[key].pages.last();
            const QString context =
                QStringLiteral("%1 grid %2 page %3").arg(rec.name).arg(key).arg(rec.grids[key].pages.size() - 1);
            QSet<QPair<int, int>> fromItems;
            for (const QJsonValue &iv : items) {
                const QJsonObject item = iv.toObject();
                const int rowspan = item.value(QStringLiteral("rowspan")).toInt(1);
                const int colspan = item.value(QStringLiteral("colspan")).toInt(1);
                const QJsonObject json = item.value(QStringLiteral("json")).toObject();
                const int c = item.value(QStringLiteral("col")).toInt(0);
                const int r = item.value(QStringLiteral("row")).toInt(0);
                // An item outside the page's rows or columns names no cell.
                if (r < 0 || c < 0 || r >= pg.rows.size() || c >= pg.rows[r].size()) {
                    qWarning() << "Error: LayoutRecord::fromJson" << context << "cell" << r << c
                               << "outside the page, dropped";
                    continue;
                }
                QSharedPointer<VideoNode> source;
                if (db && !json.isEmpty())
                    source = db->nodeFromJson(json);
                const QString format = json.value(QStringLiteral("format")).toString();
                pg.rows[r][c] = LayoutCellRecord(r, c, rowspan, colspan, source, format);
                fromItems.insert(qMakePair(r, c));
            }
            for (int i = 0; i < heights.size() && i < pg.heights.size(); ++i)
                pg.heights[i] = heights.at(i).toInt(0);
            for (int j = 0; j < widths.size() && j < pg.widths.size(); ++j)
                pg.widths[j] = widths.at(j).toInt(0);
            sanitiseSpans(pg, fromItems, context);
        }
    }
    // A grid without pages holds nothing to show; the base grid gets one plain cell.
    for (auto it = rec.grids.begin(); it != rec.grids.end();) {
        if (it->pages.isEmpty() && it.key() != 0) {
            qWarning() << "Error: LayoutRecord::fromJson" << rec.name << "grid" << it.key()
                       << "has no pages, dropped";
            it = rec.grids.erase(it);
            continue;
        }
        if (it->page < 0 || it->page >= qMax(1, int(it->pages.size()))) {
            qWarning() << "Error: LayoutRecord::fromJson" << rec.name << "grid" << it.key() << "current page"
                       << it->page << "out of range, read as 0";
            it->page = 0;
        }
        ++it;
    }
    if (gridsObj.isEmpty()) {
        rec.grids.insert(0, LayoutGridRecord{{LayoutPageRecord{}}, 0, 0}); // as the empty record
    } else if (rec.grids.value(0).pages.isEmpty()) {
        qWarning() << "Error: LayoutRecord::fromJson" << rec.name << "has no base grid page, one cell made";
        const int flags = rec.grids.contains(0) ? rec.grids.value(0).flags : 0;
        rec.grids[0] = LayoutGridRecord{{}, 0, flags};
        rec.addPage(0, 1, 1, 1);
    }
    rec.page = rec.grids.value(0).page;
    return result;
}
