/*
 * Checks the layout record and the classes that work on it, from plain data up to real widgets. A
 * record keeps its grids in a map: key 0 is the base grid, other keys are square grids of that
 * size, and each grid is a list of pages of cells. The first tests change the record alone and
 * compare the source names per page. The later ones put tiles into cells through LayoutTiles,
 * which works on the record it is given, so changes made on either side must show on the other.
 * The last one builds page widgets and checks who owns the tiles when pages go.
 */
#include "layoutmgr.h"
#include "layoutrecord.h"
#include "layouttiles.h"
#include "pagewidget.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The name, channel number and parent make up the source id that the tests look for: channel("x")
// has the id "nvr1:1:x".
tpVideoNode channel(const QString &name, int ch = 1, const QString &parent = "nvr1")
{
    return QSharedPointer<DVChannel>::create(name, ch, parent);
}

// Source names of a grid's cells, one string per page, "-" for an empty cell.
QStringList pageSources(const LayoutRecord &rec, int key)
{
    QStringList out;
    // value() leaves the map as it is when the key is absent, so a missing grid gives an empty
    // list. operator[] would add the grid and upset the checks on keys().
    for (const LayoutPageRecord &pg : rec.grids.value(key).pages) {
        QStringList names;
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &c : cells)
                names << (c.isEmpty() ? QString("-") : c.source->channelName());
        out << names.join(' ');
    }
    return out;
}

// A regular 4 x 4 layout with sources s1..s10 in its first ten cells.
LayoutRecord wallOfTen()
{
    LayoutRecord rec(4, 4, 1, "Wall");
    for (int i = 0; i < 10; ++i)
        rec.appendSource(0, channel(QString("s%1").arg(i + 1)));
    return rec;
}

// The manager's page area, set up by hand for the operations under test.
class tcTestLayoutMgr : public LayoutMgr
{
public:
    tcTestLayoutMgr() : LayoutMgr(QSharedPointer<tmLayouts>::create())
    {
        mpVideoArea = &mArea;
        mArea.resize(800, 600);
        mpPageContainer = new QWidget(&mArea);
        mpPageBox = new QHBoxLayout(mpPageContainer);
    }
    // Makes the layout current and builds one page widget per page into the box, so a layout of
    // three pages gives a box count of 3.
    void show(const tpLayoutRecord &apLayout)
    {
        mpCurrent = apLayout;
        LayoutTiles(*apLayout).createPageWidgets(mpPageContainer, mpPageBox);
    }
    QHBoxLayout *box() const { return mpPageBox; }
    QWidget mArea;
};

} // namespace

class tst_LayoutOps : public QObject
{
    Q_OBJECT
private slots:
    // The ten sources are dealt out row by row with size * size cells per page: size 3 needs two
    // pages (9 + 1), size 2 three (4 + 4 + 2), and size 5 fits all in one page of 25.
    void reflow_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("3") << 3 << QStringList{"s1 s2 s3 s4 s5 s6 s7 s8 s9", "s10 - - - - - - - -"};
        QTest::newRow("2") << 2 << QStringList{"s1 s2 s3 s4", "s5 s6 s7 s8", "s9 s10 - -"};
        QTest::newRow("5") << 5 << QStringList{"s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 - - - - - - - - - - - - - - -"};
    }
    void reflow()
    {
        QFETCH(int, size);
        QFETCH(QStringList, pages);
        LayoutRecord rec = wallOfTen();
        rec.selectGridSize(size);
        QCOMPARE(rec.grid, size);
        QCOMPARE(rec.page, 0);
        QCOMPARE(pageSources(rec, size), pages);
        QCOMPARE(rec.rowCount(size), size);
        // Back to the base size: the base grid again, the square grid gone.
        rec.selectGridSize(4);
        // The 4 x 4 base grid is stored under key 0, so size 4 selects grid 0 and no grid 4 is
        // made.
        QCOMPARE(rec.grid, 0);
        QCOMPARE(rec.grids.keys(), QList<int>{0});
    }

    void reflowKeepsShownSourceInView()
    {
        LayoutRecord rec(2, 2, 1, "Two");
        for (int i = 0; i < 12; ++i)
            rec.appendSource(0, channel(QString("s%1").arg(i + 1)));
        rec.page = 2; // s9 is the first source shown
        rec.selectGridSize(1);
        QCOMPARE(rec.grids[1].pages.size(), 12);
        // Page 2 of a four-cell grid starts at flat index 2 * 4 = 8, and with one cell per page
        // that index is page 8. Keeping page number 2 would show s3 instead of s9.
        QCOMPARE(rec.page, 8);
    }

    // A stored grid 3 lacks s9 of the base grid, and the base grid has grown by s11 and s12.
    void existingGridGetsMissingSources()
    {
        LayoutRecord rec = wallOfTen();
        rec.appendSource(0, channel("s11"));
        rec.appendSource(0, channel("s12"));
        // With 0 for rows and columns the grid takes its size from the key: the loop below writes
        // up to rows[2][2].
        rec.setupGrid(3, 0, 0, 1);
        int i = 0;
        for (const QString &n : {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s10"}) {
            // Written straight into the cell, as setSource() would also touch the base grid. Each
            // channel is a new object, so the merge has to recognise a source by what it is and
            // not by its pointer, or s1 would turn up twice.
            rec.grids[3].pages[0].rows[i / 3][i % 3].source = channel(n);
            ++i;
        }
        rec.grid = 0;
        rec.selectGridSize(3);
        QCOMPARE(rec.grid, 3);
        // The stored order is kept: s9 is not slipped in between s8 and s10. The nine cells are
        // full, so the missing sources go to a new page in base order.
        QCOMPARE(pageSources(rec, 3), (QStringList{"s1 s2 s3 s4 s5 s6 s7 s8 s10", "s9 s11 s12 - - - - - -"}));
        QCOMPARE(rec.grids.keys(), (QList<int>{0, 3}));
    }

    void setSourceKeepsBaseComplete()
    {
        LayoutRecord rec(2, 2, 1, "Quad");
        rec.appendSource(0, channel("a"));
        rec.setupGrid(3, 0, 0, 1);
        const tpVideoNode held = rec.grids[0].pages[0].rows[0][0].source;
        // Flat index 4 in a 3 x 3 grid is row 1, column 1. The base grid already has this source,
        // so it gets no second copy.
        rec.setSource(3, 4, held);
        // The base grid lacks b and takes it in its first empty cell, 1, not at index 5.
        rec.setSource(3, 5, channel("b"));
        QCOMPARE(pageSources(rec, 0), QStringList{"a b - -"});
        QCOMPARE(pageSources(rec, 3), QStringList{"- - - - a b - - -"});
        // Out of range: nothing, not even in the base grid.
        rec.setSource(3, 9, channel("c"));
        QCOMPARE(pageSources(rec, 0), QStringList{"a b - -"});
        // A copy shares nothing it writes to.
        LayoutRecord copy = rec;
        copy.setSource(0, 3, channel("q"));
        QCOMPARE(pageSources(rec, 0), QStringList{"a b - -"});
        QCOMPARE(pageSources(copy, 0), QStringList{"a b - q"});
        // A full base grid grows a page.
        rec.appendSource(0, channel("d"));
        rec.appendSource(0, channel("e"));
        rec.appendSource(0, channel("f"));
        // Appending fills the empty cells first: d and e take cells 2 and 3, and only f needs a
        // new page.
        QCOMPARE(pageSources(rec, 0), (QStringList{"a b d e", "f - - -"}));

        LayoutRecord unnamed;
        // Has to be set before the call that warns, and the test fails if the warning never comes.
        // The pattern leaves the hex number open, as an address differs from run to run.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Error: 0x[0-9a-f]+ setSource failure setting layout source$"));
        unnamed.setSource(0, 0, channel("a"));
    }

    void placeSource()
    {
        LayoutRecord rec(2, 2, 1, "Quad");
        rec.appendSource(0, channel("a"));
        rec.selectGridSize(3);
        auto tile = tpVideoViewer::create();
        tile->setFormat("clipped");
        // The tile must be in the cell before placeSource() runs, since the test expects the
        // record to pass the new source on to it and to clear the format it had.
        LayoutTiles(rec).setViewerAt(tile, 1, 1);
        rec.placeSource(1, 1, channel("b"));
        QCOMPARE(tile->source()->channelName(), QString("b"));
        QCOMPARE(tile->format(), QString());
        // The base grid gets it at the same flat index (4 is past its first page).
        QCOMPARE(pageSources(rec, 0), QStringList{"a b - -"});
        // Row 3 is past the last row, 2, of the 3 x 3 grid, so c must not reach the base grid
        // either.
        rec.placeSource(3, 0, channel("c"));
        QCOMPARE(pageSources(rec, 0), QStringList{"a b - -"});
    }

    void currentPage()
    {
        LayoutRecord rec(1, 1, 2, "Pages");
        const tpVideoViewer tile = tpVideoViewer::create();
        tile->setSource(channel("a"), false);
        rec.grids[0].pages[1].rows[0][0].viewer = tile;
        LayoutTiles(rec).setCurrentPage(1);
        QCOMPARE(tile->overlayText(), QString("nvr1:1:a")); // "viewerOverlay" is on by default
        // Bit 0 of the flags is set while page 1 is shown and cleared on the return to page 0.
        QCOMPARE(rec.grids[0].flags, 1);
        QCOMPARE(rec.page, 1);
        // The pages are 0 and 1, so a request for page 2 is ignored and the shown page stays.
        LayoutTiles(rec).setCurrentPage(2);
        QCOMPARE(rec.page, 1);
        LayoutTiles(rec).setCurrentPage(0);
        QCOMPARE(rec.grids[0].flags, 0);
    }

    void tilesOnThePage()
    {
        LayoutRecord rec(2, 2, 1, "Tiles");
        LayoutTiles tiles(rec);
        const tpVideoViewer a = tpVideoViewer::create(), b = tpVideoViewer::create(), c = tpVideoViewer::create();
        tiles.setViewerAt(a, 0, 0);
        tiles.setViewerAt(b, 0, 1);
        tiles.setViewerAt(c, 1, 0);
        QCOMPARE(tiles.allViewers().size(), 3);
        // The tiles are already in their cells, so appending also hands them the sources: a gets
        // x, b gets y and c stays empty.
        rec.appendSource(0, channel("x"));
        rec.appendSource(0, channel("y"));
        rec.grids[0].pages[0].rows[0][0].format = "clipped";
        rec.grids[0].flags = 4;
        QCOMPARE(a->sourceId(), QString("nvr1:1:x"));
        tiles.swapViewers(a, b);
        // The format goes with its source, as the tile keeps it.
        QCOMPARE(rec.grids[0].pages[0].rows[0][1].format, QString("clipped"));
        QCOMPARE(rec.grids[0].pages[0].rows[0][0].format, QString());
        QCOMPARE(tiles.viewerAtCell(0, 0), b);
        QCOMPARE(rec.cellAt(0, 0).source->channelName(), QString("y"));
        QCOMPARE(tiles.cellIndexOf(a), 1);
        // The tiles keep showing what they showed: b (now first) shows y, a shows x.
        QCOMPARE(tiles.firstViewerWithSource(), b);
        QCOMPARE(tiles.viewersShowing("nvr1:1:x"), QList<tpVideoViewer>{a});
        QCOMPARE(tiles.pageOfSource("nvr1:1:y"), 0);
        QCOMPARE(tiles.pageOfSource("nvr1:1:q"), -1);

        // pageNodes count every floating tile, selectedPageNodes the selected tiles.
        const tpVideoViewer floating = tpVideoViewer::create();
        floating->setSource(channel("z"), false);
        rec.floatingViewers.insert("nvr1:1:z", floating);
        a->setSelected(true);
        // The three are x and y from the grid and the floating z; c shows nothing and is not
        // counted.
        QCOMPARE(tiles.pageNodes().size(), 3);
        QCOMPARE(tiles.selectedPageNodes().size(), 2);
        QCOMPARE(tiles.currentPageNodes().size(), 0); // no streams attached

        // After the swap x sits in cell (0, 1) with tile a; both the cell and the tile have to let
        // it go, while y stays.
        rec.clearSourceId("nvr1:1:x");
        QVERIFY(a->isEmpty());
        QVERIFY(rec.cellAt(0, 1).isEmpty());
        QVERIFY(!rec.cellAt(0, 0).isEmpty());

        // A tile showing nothing loses its cell's source; the flags stay while one shows something.
        rec.grids[0].pages[0].rows[1][1].source = channel("w");
        tiles.dropIdleSources();
        QVERIFY(rec.cellAt(1, 1).isEmpty());
        QCOMPARE(rec.grids[0].flags, 4);
        // Emptying the tile directly leaves y behind in its cell. Now no tile shows anything, so
        // the next call clears that cell and resets the flags as well.
        b->setSource(tpVideoNode(), false);
        tiles.dropIdleSources();
        QVERIFY(rec.cellAt(0, 0).isEmpty());
        QCOMPARE(rec.grids[0].flags, 0);
    }

    // A cell may hold a tile of another kind (a test's fake): it is no video tile, and the
    // tile lists pass it over instead of reading it as one.
    void otherTileKindIsNoViewer()
    {
        struct tsOtherTile : tcCellTile
        {
            void takeCellSource(const tpVideoNode &, bool, bool) override {}
        };
        LayoutRecord rec(1, 2, 1, "Kinds");
        LayoutTiles tiles(rec);
        const tpVideoViewer video = tpVideoViewer::create();
        tiles.setViewerAt(video, 0, 0);
        const tpCellTile other = tpCellTile(new tsOtherTile);
        rec.grids[0].pages[0].rows[0][1].viewer = other;
        // viewerOf() gives null for a tile of another kind, so callers have to check its result
        // before using it.
        QVERIFY(!LayoutTiles::viewerOf(other));
        QCOMPARE(LayoutTiles::viewerOf(rec.grids[0].pages[0].rows[0][0].viewer), video);
        QVERIFY(!tiles.viewerAtCell(0, 1));
        QCOMPARE(tiles.allViewers(), QList<tpVideoViewer>{video});
    }

    void pageWidgetsKeepTiles()
    {
        tcTestLayoutMgr mgr;
        auto rec = tpLayoutRecord::create(1, 2, 3, "Three");
        mgr.show(rec);
        QCOMPARE(mgr.box()->count(), 3);
        // A QPointer turns null when its widget is destroyed, which lets the test see below that
        // the pages are really deleted.
        QPointer<QWidget> first = rec->grids[0].pages[0].widget;
        QPointer<QWidget> second = rec->grids[0].pages[1].widget;
        QVERIFY(qobject_cast<PageWidget *>(first.data()));
        auto *gridLayout = qobject_cast<QGridLayout *>(first->layout());
        QVERIFY(gridLayout);
        QCOMPARE(gridLayout->spacing(), 0);
        const tpVideoViewer tile = tpVideoViewer::create();
        gridLayout->addWidget(tile.data(), 0, 1);
        const tpVideoViewer later = tpVideoViewer::create();
        // The page is chosen first because setViewerAt() takes only a row and a column and fills
        // the page being shown.
        LayoutTiles(*rec).setCurrentPage(1);
        LayoutTiles(*rec).setViewerAt(later, 0, 0);
        QVERIFY(mgr.currentPageContains(later));
        QVERIFY(!mgr.currentPageContains(tile));

        // Page 1 has no widget in its layout yet; the call must cope with that.
        mgr.applyStretch();
        auto *secondLayout = qobject_cast<QGridLayout *>(second->layout());
        secondLayout->addWidget(later.data(), 0, 0);
        mgr.applyStretch();
        QCOMPARE(secondLayout->rowStretch(0), 600);
        // The stretch factors come from the 800 x 600 area. Only cell (0, 0) of this layout holds
        // a widget, so column 0 gets the full 800 and not 400, though the record has two columns.
        QCOMPARE(secondLayout->columnStretch(0), 800);

        mgr.trimToFirstPage(rec);
        QCOMPARE(rec->grids[0].pages.size(), 1);
        QCOMPARE(rec->page, 0);
        QCOMPARE(rec->grids[0].flags & 1, 0);
        QCOMPARE(mgr.box()->count(), 1);
        // No event loop runs here, so deferred deletions have to be delivered by hand before the
        // checks. Qt deletes a widget's children with it, so a tile still parented to the page
        // would be destroyed while its shared pointer still held it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!second);
        QVERIFY(later->parent() == nullptr); // handed back before the page went

        LayoutTiles(*rec).removePageWidgets(mgr.box());
        QCOMPARE(mgr.box()->count(), 0);
        // The record must drop its pointer at once, as the widget itself lives only until the
        // deferred delete below.
        QVERIFY(!rec->grids[0].pages[0].widget);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(tile->parent() == nullptr);
        // Reading a property shows that the tile outlived its page.
        QCOMPARE(tile->objectName(), QString("VideoViewer"));
    }
};

int main(int argc, char **argv)
{
    // Widgets need a QApplication, so it is created before the tests run and outlives the test
    // object.
    QApplication app(argc, argv);
    tst_LayoutOps t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_layoutops.moc"
