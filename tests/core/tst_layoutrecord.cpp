/*
 * Exercises layout records with Qt Test, from building grids of cells through writing and reading
 * their JSON to naming, searching and merging them. Each test builds its own records, changes
 * cells directly through the nested grids, pages and rows, then compares what the record reports.
 * Two helpers flatten a grid into a list of strings, so one comparison covers a whole layout. The
 * round-trip tests feed toJson() into fromJson() and demand equal JSON, for sound input and for
 * input whose bad parts were dropped. Only the bulk test goes through files on disk, and it swaps
 * the data directory and the message handler for its duration.
 */
#include "cqldb.h"
#include "diagnostics.h"
#include "ipcamera.h"
#include "layoutrecord.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Each call makes a new object, so two calls with the same arguments give different pointers with
// the same id. The merge and missing-source tests depend on this: sources there must match by id.
// The id of channel("a") is "nvr1:1:a", in the order parent, channel, name.
tpVideoNode channel(const QString &name, int ch = 1, const QString &parent = "nvr1")
{
    return QSharedPointer<DVChannel>::create(name, ch, parent);
}

// Source names of a grid's cells, page by page, "-" for an empty cell.
QStringList sourceNames(const LayoutRecord &rec, int key)
{
    // Covered cells are not filtered out here, unlike in shownCells(), so the list has one entry
    // for each stored cell. A key with no grid gives an empty list, because value() returns a
    // default record and does not insert one.
    QStringList out;
    for (const LayoutPageRecord &pg : rec.grids.value(key).pages)
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &c : cells)
                out << (c.isEmpty() ? QString("-") : c.source->channelName());
    return out;
}

// Lists the cells that do not lie under another cell's span, as "row,col:rowspanxcolspan". Row and
// column come from the cell's own fields, so a cell holding wrong coordinates shows up in the
// comparison. A 2x3 page whose first cell spans 2x2 gives "0,0:2x2", "0,2:1x1" and "1,2:1x1"; the
// other three cells are covered.
QStringList shownCells(const LayoutRecord &rec, int key = 0, int page = 0)
{
    QStringList out;
    // value() returns temporaries, and the loop keeps the last one alive through its rows member.
    // A missing grid or page simply yields no rows.
    for (const auto &cells : rec.grids.value(key).pages.value(page).rows)
        for (const LayoutCellRecord &c : cells)
            if (!c.isCovered())
                out << QString("%1,%2:%3x%4").arg(c.row).arg(c.col).arg(c.rowspan).arg(c.colspan);
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table for the slot of the same name without the suffix, which then runs once per table row.
class tst_LayoutRecord : public QObject
{
    Q_OBJECT
private slots:
    void mergedCellsRoundTrip()
    {
        CqlDb db; // resolves cell sources; it has no file
        tpNetNode cam = NetNode::createNode(4, tsHostInfo(), "cam", QString());
        // The camera must be registered before fromJson() runs, because the source read back is
        // compared by pointer with the node's own video object.
        db.putNode(cam);
        // Taken before the inner block, so that the count after it shows whether both records were
        // destroyed with their scope.
        const int livingBefore = tnDiagnostics::objectCount("Layout");
        {
            // Maps each visible cell's {row, column} to its {rowspan, colspan}. Positions absent
            // from the map, here 0,1, 1,0 and 1,1, are the ones under the 2x2 cell.
            const tmMergedCells merged{{{0, 0}, {2, 2}}, {{0, 2}, {1, 1}}, {{1, 2}, {1, 1}}};
            LayoutRecord rec(2, 3, 1, "Hall", &merged);
            QCOMPARE(shownCells(rec), (QStringList{"0,0:2x2", "0,2:1x1", "1,2:1x1"}));
            rec.grids[0].pages[0].rows[0][2].source = cam->videoNode(0, 0);
            rec.grids[0].pages[0].rows[0][2].format = "clipped";
            rec.grids[0].pages[0].rows[1][2].format = "distorted";
            const QJsonObject json = rec.toJson();
            const QJsonArray items = json["grids"]["0"]["pages"][0]["items"].toArray();
            // Six cells but three items: covered cells are not written, so item 1 is cell 0,2 and
            // item 2 is cell 1,2.
            QCOMPARE(items.size(), 3);
            QCOMPARE(items.at(1)["json"]["format"].toString(), QString("clipped"));
            // The whole object is compared, so a cell with a format and no source must write the
            // format and nothing else.
            QCOMPARE(items.at(2)["json"].toObject(), (QJsonObject{{"format", "distorted"}}));
            QVERIFY(!items.at(0)["json"].toObject().contains("format"));
            const tpLayoutRecord back = LayoutRecord::fromJson(json, &db);
            QCOMPARE(shownCells(*back), shownCells(rec));
            QCOMPARE(back->grids[0].pages[0].rows[0][2].source, cam->videoNode(0, 0));
            QCOMPARE(back->grids[0].pages[0].rows[0][2].format, QString("clipped"));
            QCOMPARE(back->grids[0].pages[0].rows[1][2].format, QString("distorted"));
            QVERIFY(!back->grids[0].pages[0].rows[1][2].source);
            QCOMPARE(back->toJson(), json);
            // One merged cell makes the layout irregular, and the icon then no longer depends on
            // its size.
            QVERIFY(rec.isIrregular());
            QCOMPARE(rec.iconName(), QString("layout-on.svg"));
        }
        QCOMPARE(tnDiagnostics::objectCount("Layout"), livingBefore);
    }

    void gridsWritten()
    {
        LayoutRecord rec(2, 2, 1, "Two");
        // Zero rows and columns mean that the size comes from the key, so grid 3 gets three rows
        // of 100 / 3 = 33 each. Its flags are still 0, which keeps it out of the JSON checked
        // below until they are set.
        rec.setupGrid(3, 0, 0, 2);
        QCOMPARE(rec.grids[3].pages[0].heights, (QVector<int>{33, 33, 33}));
        QCOMPARE(rec.toJson().value("grids").toObject().keys(), QStringList{"0"});
        QCOMPARE(rec.toJson().value("grids")["0"]["saved"].toInt(), 1);
        // Page 1 exists because setupGrid() was asked for two pages.
        rec.grids[3].page = 1;
        rec.grids[3].flags = 1;
        QJsonObject json = rec.toJson();
        QCOMPARE(json.value("grids").toObject().keys(), (QStringList{"0", "3"}));
        QCOMPARE(json.value("grids")["3"]["page"].toInt(), 1);
        // Read back on the base grid; a grid without "saved" counts as saved.
        QJsonObject grids = json.value("grids").toObject();
        QJsonObject three = grids["3"].toObject();
        // Leaves grid 3 without its saved state, and reading it back must then give flags 4.
        three.remove("saved");
        grids["3"] = three;
        json["grids"] = grids;
        const tpLayoutRecord back = LayoutRecord::fromJson(json);
        QCOMPARE(back->grid, 0);
        QCOMPARE(back->grids[3].flags, 4);
        // With flags 4 a second 0 stands before the 3. shapeNames() sets flags 2 and gets 0, 2, 3
        // for the same 2x2 base.
        QCOMPARE(back->gridChoices(), (QList<int>{0, 2, 0, 3}));
    }

    void pageSizeFromKeyIsBounded_data()
    {
        QTest::addColumn<QByteArray>("grids");
        // Number of pages expected to survive. 0 also tells the test to expect the warning.
        QTest::addColumn<int>("pages");
        QTest::newRow("negative key") << QByteArray(R"({"-3":{"pages":[{}]}})") << 0;
        QTest::newRow("huge key") << QByteArray(R"({"200000":{"pages":[{}]}})") << 0;
        QTest::newRow("sizes from the key") << QByteArray(R"({"3":{"pages":[{}]}})") << 1;
        // The key is ordinary here, but the height list has 100,000 entries (99,999 repeats and a
        // last one), so the bound has to cover explicit sizes as well as those taken from the key.
        QTest::newRow("huge explicit sizes") << QByteArray(R"({"2":{"pages":[{"height":[)" +
                                                           QByteArray("1,").repeated(99999) + "1]}]}}")
                                            << 0;
    }

    // A damaged row must not make a page of millions of cells (or a negative size).
    void pageSizeFromKeyIsBounded()
    {
        QFETCH(QByteArray, grids);
        QFETCH(int, pages);
        const QJsonObject json{{"name", "Lobby"}, {"grids", QJsonDocument::fromJson(grids).object()}};
        // Must come before the call that warns. Qt Test also fails the test if an announced
        // message does not arrive, so this checks the warning as well as hiding it.
        if (!pages)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("page size out of range"));
        const tpLayoutRecord rec = LayoutRecord::fromJson(json, nullptr);
        // Each table row has a single grid, so the first key is the one under test. Reading it
        // with value() below keeps a dropped grid from being created by the lookup.
        const int key = json["grids"].toObject().keys().first().toInt();
        QCOMPARE(rec->grids.value(key).pages.size(), pages);
        if (pages)
            QCOMPARE(rec->rowCount(key), key);
    }

    void shapes()
    {
        // A default record has no rows, yet setupGrid() can still give its base grid pages; with
        // key 0 and no size each page gets a single column of width 100.
        LayoutRecord one;
        QVERIFY(one.isEmpty(false));
        QCOMPARE(one.rowCount(0), 0);
        one.setupGrid(0, 0, 0, 2);
        QCOMPARE(one.grids[0].pages.size(), 2);
        QCOMPARE(one.grids[0].pages[1].widths, QVector<int>{100});

        // Sizes above 6 share the 6x6 icon.
        LayoutRecord big(8, 8, 1, "Big");
        QCOMPARE(big.iconName(), QString("layout6x6.svg"));
        // The name "@standard" is shown by its size instead. A single source is enough to stop the
        // layout counting as an empty standard one.
        LayoutRecord standard(4, 4, 1, "@standard");
        QCOMPARE(standard.displayName(), QString("Layout 4x4"));
        QVERIFY(standard.isEmptyStandard());
        standard.grids[0].pages[0].rows[1][1].source = QSharedPointer<DVChannel>::create("c", 1, "rec");
        QVERIFY(!standard.isEmptyStandard());

        LayoutRecord small(2, 2, 1, "Small");
        // A saved grid larger than the base takes its place: the 4x4 grid moves from key 4 to key
        // 0, and the former 2x2 base is kept under its own size, key 2.
        small.setupGrid(4, 0, 0, 1);
        small.grids[4].flags = 2;
        small.normaliseBaseGrid();
        QCOMPARE(small.grid, 0);
        QCOMPARE(small.rowCount(0), 4);
        QCOMPARE(small.rowCount(2), 2);
        QVERIFY(!small.grids.contains(4));

        // setupGrid() also makes the new grid current. With page set to 2, copy(false) therefore
        // takes the third page of grid 3 and makes it the single page of the copy's base grid. The
        // format set on that page proves the right one was taken.
        small.setupGrid(3, 0, 0, 3);
        small.page = 2;
        small.grids[3].pages[2].rows[0][0].format = "clipped";
        const tpLayoutRecord part = small.copy(false);
        QCOMPARE(part->grids.keys(), QList<int>{0});
        QCOMPARE(part->rowCount(0), 0); // unnamed until the caller names it
        QCOMPARE(part->grids[0].pages.size(), 1);
        // Heights are counted directly because rowCount() still answers 0 for the unnamed copy.
        QCOMPARE(part->grids[0].pages[0].heights.size(), 3);
        QCOMPARE(part->grids[0].pages[0].rows[0][0].format, QString("clipped"));
    }

    void names_data()
    {
        // An index of 0 means the name has none. Only one digit counts after "@standard", so 12
        // gives 0, though its base name is still cut to "@standard". A legacy name keeps its digit
        // in the base name. Both indexes and the base name are case-sensitive.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("standard");
        QTest::addColumn<int>("legacy");
        QTest::addColumn<QString>("base");
        QTest::newRow("@standard7") << "@standard7" << 7 << 0 << "@standard";
        QTest::newRow("@standard12") << "@standard12" << 0 << 0 << "@standard";
        QTest::newRow("layout5") << "layout5" << 0 << 5 << "layout5";
        QTest::newRow("layout0") << "layout0" << 0 << 0 << "layout0";
        QTest::newRow("Layout5") << "Layout5" << 0 << 0 << "Layout5";
        QTest::newRow("@Standard3") << "@Standard3" << 0 << 0 << "@Standard3";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(int, standard);
        QFETCH(int, legacy);
        QFETCH(QString, base);
        QCOMPARE(LayoutNames::standardIndex(name), standard);
        QCOMPARE(LayoutNames::legacyIndex(name), legacy);
        QCOMPARE(LayoutNames::baseName(name), base);
        // Family membership ignores case, so "@Standard3" belongs to the family although its index
        // is 0 and its base name is left whole.
        QCOMPARE(LayoutNames::isStandardFamily(name), name.startsWith("@standard", Qt::CaseInsensitive));
    }

    // Names, icons and grid choices by shape: rows x columns, merged first cell, a saved grid 3.
    void shapeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QList<int>>("choices");
        QTest::addColumn<int>("size");
        QTest::newRow("standard 3x3") << "@standard" << 3 << 3 << false << "Layout 3x3" << "@standard3"
                                      << "layout3x3.svg" << QList<int>{0, 3, 3} << 3;
        // For a standard layout that is not square, the displayed size and the second grid choice
        // are 0, while the key, icon and current size follow the two rows.
        QTest::newRow("standard 2x3") << "@standard" << 2 << 3 << false << "Layout 0x0" << "@standard2"
                                      << "layout2x2.svg" << QList<int>{0, 0, 3} << 2;
        QTest::newRow("user 2x2") << "Hall" << 2 << 2 << false << "Hall" << "Hall" << "layout2x2.svg"
                                  << QList<int>{0, 2, 3} << 2;
        QTest::newRow("user 8x8") << "Big" << 8 << 8 << false << "Big" << "Big" << "layout6x6.svg"
                                  << QList<int>{0, 8, 3} << 8;
        // A user layout that is not square has no single base size: it is missing from the
        // choices, and the current size is 0. The merged row below gets the same result from a 3x3
        // layout.
        QTest::newRow("user 2x3") << "Wide" << 2 << 3 << false << "Wide" << "Wide" << "layout-on.svg"
                                  << QList<int>{0, 3} << 0;
        QTest::newRow("user merged") << "Hall" << 3 << 3 << true << "Hall" << "Hall" << "layout-on.svg"
                                     << QList<int>{0, 3} << 0;
    }
    void shapeNames()
    {
        QFETCH(QString, name);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(bool, merged);
        LayoutRecord rec(rows, cols, 1, name);
        // Setting the span on the one cell is enough to make the shape irregular; the cells
        // beneath it need not be marked for this.
        if (merged)
            rec.grids[0].pages[0].rows[0][0].rowspan = 2;
        rec.setupGrid(3, 0, 0, 1);
        rec.grids[3].flags = 2;
        // setupGrid() has left grid 3 current, and the table's values are those of the base grid.
        rec.grid = 0;
        QTEST(rec.displayName(), "display");
        QTEST(rec.keyName(), "key");
        QTEST(rec.iconName(), "icon");
        QTEST(rec.gridChoices(), "choices");
        QTEST(rec.currentGridSize(), "size");
        // On a saved grid the size is its key, whatever the base looks like: the 2x3 layout goes
        // from 0 to 3.
        rec.grid = 3;
        QCOMPARE(rec.currentGridSize(), 3);
    }

    // Stored layouts from damaged files: what cannot be placed is dropped with
    // a warning, the rest of the layout loads and writes back.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("grids");
        // Pieces of the expected warnings, then the visible cells of grid 0, then the grids that
        // remain. A position with no item in the JSON reads back as covered, so it is absent from
        // the cells column.
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QList<int>>("keys");
        // The end of a page object, shared by the rows below; valid rows and columns are 0 and 1.
        const QByteArray sizes2x2 = R"("height":[50,50],"width":[50,50])";
        QTest::newRow("cells outside the page")
            << (R"({"0":{"pages":[{"items":[{"row":0,"col":0},{"row":2,"col":0},{"row":0,"col":5},{"row":-1,"col":1}],)" +
                sizes2x2 + "}]}}")
            << QStringList{"cell 2 0 outside", "cell 0 5 outside", "cell -1 1 outside"} << QStringList{"0,0:1x1"}
            << QList<int>{0};
        // A span of -1 is read as 1 while the colspan of 2 beside it is kept, so the cell becomes
        // 1x2 and is not dropped.
        QTest::newRow("negative spans")
            << (R"({"0":{"pages":[{"items":[{"row":0,"col":0,"rowspan":-1,"colspan":2},{"row":1,"col":0}],)" +
                sizes2x2 + "}]}}")
            << QStringList{"negative span"} << QStringList{"0,0:1x2", "1,0:1x1"} << QList<int>{0};
        // The first cell covers the whole page, so both later items lie under it and are dropped,
        // each with its own warning.
        QTest::newRow("overlapping spans")
            << (R"({"0":{"pages":[{"items":[{"row":0,"col":0,"rowspan":2,"colspan":2},{"row":1,"col":1},{"row":0,"col":1,"rowspan":1}],)" +
                sizes2x2 + "}]}}")
            << QStringList{"cell 0 1 lies under", "cell 1 1 lies under"} << QStringList{"0,0:2x2"} << QList<int>{0};
        // Cell 0,1 reaches down over 1,1. Cell 1,0 wants that position too, but its own place is
        // free, so it stays and its span shrinks to 1x1.
        QTest::newRow("span reaching over a later cell")
            << (R"({"0":{"pages":[{"items":[{"row":0,"col":1,"rowspan":2},{"row":1,"col":0,"colspan":2}],)" +
                sizes2x2 + "}]}}")
            << QStringList{"cell 1 0 span 1 2 overlaps"} << QStringList{"0,1:2x1", "1,0:1x1"} << QList<int>{0};
        // From 1,1 one row and one column are left on the page, so 9x9 becomes 1x1, with no
        // warning expected.
        QTest::newRow("span beyond the page is cut")
            << (R"({"0":{"pages":[{"items":[{"row":1,"col":1,"rowspan":9,"colspan":9}],)" + sizes2x2 + "}]}}")
            << QStringList{} << QStringList{"1,1:1x1"} << QList<int>{0};
        QTest::newRow("unknown keys")
            << (R"({"0":{"colour":"red","pages":[{"x":1,"items":[{"row":0,"col":0,"what":[]}],)" + sizes2x2 + "}]}}")
            << QStringList{} << QStringList{"0,0:1x1"} << QList<int>{0};
        // A base grid without pages is given a 1x1 page, because a layout needs one to show.
        // Another grid without pages is dropped, which is why key 3 is gone and key 2 stays.
        QTest::newRow("no pages")
            << QByteArray(R"({"0":{"pages":[]},"3":{"saved":2,"pages":[]},"2":{"pages":[{}]}})")
            << QStringList{"grid 3 has no pages", "has no base grid page"} << QStringList{"0,0:1x1"}
            << QList<int>{0, 2};
        QTest::newRow("current page out of range")
            << (R"({"0":{"page":7,"pages":[{"items":[{"row":0,"col":0}],)" + sizes2x2 + "}]}}")
            << QStringList{"current page 7 out of range"} << QStringList{"0,0:1x1"} << QList<int>{0};
    }
    void badInput()
    {
        QFETCH(QByteArray, grids);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, cells);
        QFETCH(QList<int>, keys);
        const QJsonObject json{{"name", "Lobby"}, {"grids", QJsonDocument::fromJson(grids).object()}};
        // Unparsable text in a table row would give an empty object and a test of nothing, so a
        // typing mistake there fails here.
        QVERIFY(!json["grids"].toObject().isEmpty());
        // Escaped so that the text is matched literally, anywhere in the message.
        for (const QString &w : warnings)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(w)));
        const tpLayoutRecord rec = LayoutRecord::fromJson(json, nullptr);
        QCOMPARE(shownCells(*rec), cells);
        QCOMPARE(rec->grids.keys(), keys);
        // Whatever page was stored, the current one must be a usable index into the base grid.
        QVERIFY(rec->page >= 0 && rec->page < rec->grids[0].pages.size());
        // Written again, the layout reads back the same and without complaint.
        const tpLayoutRecord again = LayoutRecord::fromJson(rec->toJson(), nullptr);
        QCOMPARE(shownCells(*again), cells);
        QCOMPARE(again->toJson(), rec->toJson());
    }

    // A settings file with 10,000 layouts, a quarter of them damaged: every
    // layout loads (without what is dropped), and a save and reload keeps all.
    void manyStoredLayouts()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + "/CQClient";
        QVERIFY(QDir().mkpath(dir));
        // Has to be set before the databases below are opened, since it decides where they read
        // and save.
        CqlDb::setDataDirOverride(dir);
        const QJsonArray sizes{QJsonArray{50, 50}, QJsonArray{50, 50}};
        QJsonArray rows;
        for (int i = 0; i < 10000; ++i) {
            // The remainder of i / 4 picks the case. 0 adds an item in row 5 of a two-row page, 1
            // spans the first cell over the item at 1,1, 2 adds a grid 3 without pages, and 3 is
            // left intact.
            QJsonArray items{QJsonObject{{"row", 0}, {"col", 0}, {"rowspan", i % 4 == 1 ? 2 : 1}, {"colspan", i % 4 == 1 ? 2 : 1}},
                             QJsonObject{{"row", 1}, {"col", 1}}};
            if (i % 4 == 0)
                items.append(QJsonObject{{"row", 5}, {"col", 0}});
            const QJsonObject page{{"items", items}, {"height", sizes[0]}, {"width", sizes[1]}};
            QJsonObject grids{{"0", QJsonObject{{"pages", QJsonArray{page}}}}};
            if (i % 4 == 2)
                grids.insert("3", QJsonObject{{"saved", 4}, {"pages", QJsonArray{}}});
            // Padded to five digits, so names are unique and the lookups below can use "L00001".
            // They are also the keys that match a layout before and after saving.
            rows.append(QJsonObject{{"name", QString("L%1").arg(i, 5, 10, QChar('0'))}, {"grids", grids}});
        }
        const QJsonObject doc{{"version", 2},
                              {"created", "Tue Mar 1 10:00:00 2022"},
                              {"tables", QJsonArray{QJsonObject{{"name", "LayoutsTable"}, {"rows", rows}}}}};
        QFile file(dir + "/2020-01-01T00-00-00.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(doc).toJson(QJsonDocument::Compact));
        file.close();

        // A lambda that captures nothing can become the plain function pointer Qt wants, so the
        // counter has to be static. It is reset because a static keeps its value between runs.
        static int warnings = 0;
        warnings = 0;
        // Takes the place of Qt Test's own handler, so thousands of warnings are counted and not
        // printed. Messages of other kinds are discarded until the previous handler returns.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                                                    const QString &text) {
            if (type == QtWarningMsg && text.startsWith("Error: LayoutRecord::fromJson"))
                ++warnings;
        });
        QMap<QString, QJsonObject> loaded;
        {
            // Confined to a block so that this database is gone before a second one reads what it
            // saved.
            CqlDb db;
            db.open();
            QCOMPARE(db.layoutsMap()->size(), 10000);
            for (const tpLayoutRecord &rec : *db.layoutsMap())
                loaded.insert(rec->name, rec->toJson());
            QVERIFY(db.saveLayouts());
        }
        // Three of every four layouts have one fault each: 10000 * 3 / 4.
        QCOMPARE(warnings, 7500); // one per damaged layout
        // Number 1 is the case with the wide first cell, which wins over the item beneath it.
        // Number 2 has lost its grid without pages.
        QCOMPARE(shownCells(*LayoutRecord::fromJson(loaded.value("L00001"), nullptr)), QStringList{"0,0:2x2"});
        QCOMPARE(loaded.value("L00002")["grids"].toObject().keys(), QStringList{"0"});
        CqlDb fresh;
        fresh.open();
        qInstallMessageHandler(previous);
        QCOMPARE(fresh.layoutsMap()->size(), 10000);
        // Compared with the JSON from before the save, so what was dropped must stay away and
        // everything else must return unchanged.
        for (const tpLayoutRecord &rec : *fresh.layoutsMap())
            QCOMPARE(rec->toJson(), loaded.value(rec->name));
        CqlDb::setDataDirOverride(QString());
    }

    void cellSearch()
    {
        LayoutRecord rec(2, 2, 1, "Quad");
        auto &cells = rec.grids[0].pages[0].rows;
        cells[0][0].source = channel("a");
        cells[1][0].source = channel("b");
        // Indexes run row by row, so the sources sit at 0 and 2. The answer is 3, not the gap at
        // 1.
        QCOMPARE(rec.nextFreeIndex(0), 3);
        cells[1][1].source = channel("c");
        QCOMPARE(rec.nextFreeIndex(0), 4); // every page full
        cells[0][1].rowspan = 0;           // covered
        // The search starts at index 1, which is now covered, and moves on to 2.
        QCOMPARE(rec.firstRealCell(0, 1), 2);
        QCOMPARE(rec.realCellCount(), 3);
        QVERIFY(!rec.allCellsHaveSources()); // the covered cell has none
        QVERIFY(rec.containsSourceId("nvr1:1:b"));
        QVERIFY(!rec.containsSourceId("nvr1:1:x"));
        const tsCellPosition at = rec.findSource(cells[1][1].source, 0);
        QVERIFY(at.found);
        QCOMPARE(QList<int>({at.page, at.row, at.col}), QList<int>({0, 1, 1}));
        QVERIFY(!rec.findSource(cells[1][1].source, 3).found);
        // Row 2 does not exist on a two-row page, and the answer is a null pointer.
        QVERIFY(!rec.cellRef(2, 0));
        QCOMPARE(rec.cellByIndex(3)->source, cells[1][1].source);

        rec.grids[0].pages.append(LayoutPageRecord()); // no rows: passed over
        rec.addPage(0, 1, 1, 1);
        LayoutCellIterator it;
        it.init(&rec.grids[0].pages);
        QStringList walked;
        // current() and next() return null at the end, which stops the loop. The covered cell 0,1
        // is visited as well, and the final "00" is the single cell of the added page.
        for (LayoutCellRecord *c = it.current(); c; c = it.next())
            walked << QString("%1%2").arg(c->row).arg(c->col);
        QCOMPARE(walked, (QStringList{"00", "01", "10", "11", "00"}));
        QVERIFY(it.done);
        LayoutCellIterator none;
        none.init(nullptr);
        QVERIFY(none.done && !none.current());
        // The first page has no rows, so init() itself must already step to the second one.
        QVector<LayoutPageRecord> late{LayoutPageRecord(), rec.grids[0].pages.last()};
        none.init(&late);
        QCOMPARE(none.current(), &late[1].rows[0][0]);
    }

    // Grid 3 holds 9 sources, 8 of them also in the base grid, which holds 12.
    void mergeGrids()
    {
        LayoutRecord rec(4, 4, 1, "Wall");
        for (int i = 0; i < 12; ++i)
            rec.grids[0].pages[0].rows[i / 4][i % 4].source = channel(QString("s%1").arg(i, 2, 10, QChar('0')));
        rec.grids[0].pages[0].rows[0][1].source.reset(); // a gap the compaction closes
        // The base now holds s00, a gap, s02 to s11 in indexes 2 to 11, and s01 in the last cell:
        // still 12 sources.
        rec.grids[0].pages[0].rows[3][3].source = channel("s01");
        rec.setupGrid(3, 0, 0, 1);
        rec.grids[3].flags = 4;
        // Gives s02 to s09, all present in the base, so x9 is the single source the base lacks.
        for (int i = 0; i < 8; ++i)
            rec.grids[3].pages[0].rows[i / 3][i % 3].source = channel(QString("s%1").arg(i + 2, 2, 10, QChar('0')));
        rec.grids[3].pages[0].rows[2][2].source = channel("x9");
        rec.page = 0;
        QVERIFY(rec.mergeGrids());
        QCOMPARE(rec.grids.keys(), QList<int>{0});
        QCOMPARE(rec.grid, 0);
        QCOMPARE(rec.grids[0].flags, 4);
        // The base has more sources and keeps its order. Closing the gap moves s01 from index 15
        // to 11, x9 follows at 12, and three cells stay empty. The base also takes over flags 4
        // from the merged grid.
        QCOMPARE(sourceNames(rec, 0), (QStringList{"s00", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09",
                                                   "s10", "s11", "s01", "x9", "-", "-", "-"}));
        QVERIFY(!rec.mergeGrids()); // nothing missing any more
    }

    void mergeAddsPages()
    {
        LayoutRecord rec(1, 1, 1, "One");
        rec.grids[0].pages[0].rows[0][0].source = channel("a");
        rec.setupGrid(2, 0, 0, 1);
        rec.grids[2].flags = 1;
        rec.grids[2].pages[0].rows[0][0].source = channel("b");
        rec.grids[2].pages[0].rows[1][1].source = channel("c");
        QVERIFY(rec.mergeGrids()); // grid 2 has the most sources
        // Grid 2 becomes the base with its two sources moved together, and "a" from the old base
        // takes the next free cell.
        QCOMPARE(sourceNames(rec, 0), (QStringList{"b", "c", "a", "-"}));

        // In an irregular layout the base grid is kept; covered cells take nothing.
        const tmMergedCells merged{{{0, 0}, {1, 2}}, {{1, 0}, {1, 1}}, {{1, 1}, {1, 1}}};
        LayoutRecord hall(2, 2, 1, "Hall", &merged);
        hall.grids[0].pages[0].rows[1][1].source = channel("a");
        hall.setupGrid(3, 0, 0, 1);
        hall.grids[3].flags = 4;
        int i = 0;
        // The first three go into row 0 of the 3x3 grid, "e" into row 1.
        for (const QString &n : {"b", "c", "d", "e"}) {
            hall.grids[3].pages[0].rows[i / 3][i % 3].source = channel(n);
            ++i;
        }
        QVERIFY(hall.mergeGrids());
        QCOMPARE(shownCells(hall).size(), 3);
        QStringList shown;
        // Covered cells are skipped, which sourceNames() would not do. The first page has three
        // visible cells and takes a, b and c, with "a" moved to the front. The added page is a
        // plain 2x2 without the merge, so d and e leave two cells empty: 3 + 4 = 7 entries.
        for (int p = 0; p < hall.grids[0].pages.size(); ++p)
            for (const auto &cells : hall.grids[0].pages[p].rows)
                for (const LayoutCellRecord &c : cells)
                    if (!c.isCovered())
                        shown << (c.isEmpty() ? QString("-") : c.source->channelName());
        QCOMPARE(shown, (QStringList{"a", "b", "c", "d", "e", "-", "-"}));
    }

    void renameTargets()
    {
        LayoutRecord rec(2, 2, 1, "Doors");
        rec.grids[0].pages[0].rows[0][0].source = channel("Door", 3, "nvr1");
        // With channel 0 and a name equal to its parent, the id is just "nvr1", so the new id is
        // plain "nvr2".
        rec.grids[0].pages[0].rows[0][1].source = channel("nvr1", 0, "nvr1"); // a camera: its own source
        rec.grids[0].pages[0].rows[1][0].source = channel("Gate", 2, "nvr9");
        rec.setupGrid(3, 0, 0, 1);
        rec.grids[3].pages[0].rows[2][2].source = channel("Door", 3, "nvr1");
        // Maps each new id to the cells that need it, across all grids, so one id can have several
        // cells. "Gate" belongs to another parent and is left out. The values point into the
        // record's own pages and hold only while those are not resized or replaced.
        const auto targets = rec.renameTargets("nvr1", "nvr2");
        QCOMPARE(targets.uniqueKeys(), (QStringList{"nvr2", "nvr2:3:Door"}));
        QCOMPARE(targets.values("nvr2:3:Door").size(), 2);
        QVERIFY(targets.values("nvr2:3:Door").contains(&rec.grids[3].pages[0].rows[2][2]));
        QCOMPARE(targets.value("nvr2"), &rec.grids[0].pages[0].rows[0][1]);
    }

    void missingBaseSources()
    {
        LayoutRecord rec(2, 2, 1, "Quad");
        rec.grids[0].pages[0].rows[0][0].source = channel("a");
        rec.grids[0].pages[0].rows[0][1].source = channel("b");
        rec.grids[0].pages[0].rows[1][1].source = channel("c");
        rec.setupGrid(1, 0, 0, 1);
        // A separate object from the "b" in the base, yet it must count as the same source. What
        // remains missing is a and c, in base order; the base compared with itself lacks nothing.
        rec.grids[1].pages[0].rows[0][0].source = channel("b");
        QStringList names;
        for (const tpVideoNode &n : rec.missingBaseSources(1))
            names << n->channelName();
        QCOMPARE(names, (QStringList{"a", "c"}));
        QVERIFY(rec.missingBaseSources(0).isEmpty());
    }

    void copyWithShownGrid_data()
    {
        QTest::addColumn<int>("shown");       // grid size shown of a 2x2 layout with sources a, b, c
        QTest::addColumn<QList<int>>("keys"); // grids written, read back
        QTest::addColumn<int>("base");        // base grid size read back
        QTest::addColumn<QStringList>("cells");

        const QStringList nine{"a", "b", "c", "-", "-", "-", "-", "-", "-"};
        // The 3x3 grid is read back as the base with the three sources in it, and the old 2x2 base
        // moves to key 2. A smaller grid, as in the next row, stays beside the base under its own
        // key.
        QTest::newRow("larger grid") << 3 << QList<int>{0, 2} << 3 << nine;
        QTest::newRow("smaller grid") << 1 << QList<int>{0, 1} << 2 << QStringList{"a", "b", "c", "-"};
        QTest::newRow("base grid") << 2 << QList<int>{0} << 2 << QStringList{"a", "b", "c", "-"};
    }

    // Save As keeps the grid shown beside the base grid; the larger one is read back as the base.
    void copyWithShownGrid()
    {
        QFETCH(int, shown);
        QFETCH(QList<int>, keys);
        QFETCH(int, base);
        QFETCH(QStringList, cells);

        LayoutRecord rec(2, 2, 1, "Two");
        rec.grids[0].pages[0].rows[0][0].source = channel("a");
        rec.grids[0].pages[0].rows[0][1].source = channel("b");
        rec.grids[0].pages[0].rows[1][0].source = channel("c");
        rec.selectGridSize(shown);
        const tpLayoutRecord copy = rec.copyWithShownGrid();
        QVERIFY(copy->name.isEmpty());
        // Choosing the base's own size selects key 0, not a separate grid 2.
        QCOMPARE(rec.grid, shown == 2 ? 0 : shown); // the working copy stays as shown
        // The copy comes without a name, so it gets one before it is written.
        copy->name = "Big";
        copy->dropUnwrittenGrids();
        const tpLayoutRecord back = LayoutRecord::fromJson(copy->toJson(), nullptr);
        QCOMPARE(back->grids.keys(), keys);
        QCOMPARE(back->rowCount(0), base);
        QCOMPARE(back->grids.value(0).pages.size(), 1);
        // Checked on the copy, because the record read back had no database to resolve its
        // sources.
        QCOMPARE(sourceNames(*copy, 0), cells);
        if (keys.size() > 1)
            QVERIFY(back->gridChoices().contains(keys.last()));
    }

    void sizes()
    {
        LayoutRecord rec(2, 3, 2, "Sizes");
        // Widths that add up to 0 give no proportion to scale by.
        rec.grids[0].pages[1].widths = {0, 0, 0};
        rec.scaleToSize(1000, 600);
        // Whole-number shares: 1000 / 3 = 333 and 600 / 2 = 300.
        QCOMPARE(rec.grids[0].pages[0].widths, (QVector<int>{333, 333, 333}));
        QCOMPARE(rec.grids[0].pages[0].heights, (QVector<int>{300, 300}));
        QCOMPARE(rec.grids[0].pages[1].heights, (QVector<int>{50, 50})); // scaling stopped there
        // Row 3 lies beyond the two rows, so the list grows to four entries and the skipped row 2
        // gets 0. Reading a width past the end gives 0 as well.
        rec.setRowHeight(0, 3, 7);
        QCOMPARE(rec.grids[0].pages[0].heights, (QVector<int>{300, 300, 0, 7}));
        QCOMPARE(rec.rowHeight(3), 7);
        QCOMPARE(rec.columnWidth(3), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_LayoutRecord t;
    // Returns the number of failed tests, so the exit code is 0 when all pass. The application
    // object is created first because the tests run inside it.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_layoutrecord.moc"
