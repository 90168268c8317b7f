// The layout manager on a settings database: choice of the start layout, loading (missing
// names, the empty standard layout, merged cells), page bounds, fitting the page area, keys,
// and what a grid switch keeps of each tile.
#include "../ui/uitestdb.h"

#include "constants.h"
#include "ipcamera.h"
#include "layoutmgr.h"
#include "tilehost.h"
#include "layoutstree.h"
#include "videoviewer.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QtTest>

namespace {

// The main window the manager talks to in these tests. It answers from the manager under test and
// records what it is told (scroll bar, sequence stops, keys), so that a case can check the calls
// without a real window.
class tcWallWindow : public tcMainWindowBase, public tcTileHost, public tcWallHost
{
public:
    // Null until init() has set mpMgr; after that the window and the manager always name the same
    // layout.
    QSharedPointer<LayoutRecord> currentLayout() const override { return mpMgr ? mpMgr->currentLayout() : nullptr; }
    void bindPageArea(QScrollBar *apBar, LayoutMgr *) override { mpBar = apBar; }
    void stopSequence() override { ++mnStops; }
    void handleKeyPress(QKeyEvent *apEvent) override { mlKeys << apEvent->key(); }
    // The start flag is passed on and the third argument is fixed at true, as in the cases' own
    // calls to load(). Without a manager the request is dropped.
    void loadLayout(const QString &astrName, bool abStart) override
    {
        if (mpMgr)
            mpMgr->load(astrName, abStart, true);
    }
    void newLayout() override {}
    void showMessage(const QString &, int) override {}

    // Not owned: the test's shared pointer keeps the manager, and init() sets this one right after
    // creating it.
    LayoutMgr *mpMgr = nullptr;
    QScrollBar *mpBar = nullptr;
    int mnStops = 0;
    QList<int> mlKeys;
};

} // namespace

// Each case gets its own window, page area, tree and manager from init(), while mDb is one member
// opened and closed around every case. Choosing the start layout is left to start(), so that a
// case can first store layouts and write settings for it to find.
class tst_LayoutMgr : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startLayout_data();
    void startLayout();
    void missingNameMadeOneByOneWithWarning();
    void emptyStandardDroppedWhenAnotherLoads();
    void mergedCellSpansAndStandardGetsEveryCell();
    void pageBounds();
    void keepsLastPageWhenAreaGrows();
    void keysGoToWindow();
    void gridDimWithoutLayoutOnlyWarns();
    void highlightSelectsTilesOfTheNode();
    void legacyLayoutsMergedOnceIntoStandard();
    void selectedPageShownWhenOffScreen();
    void savedAtAnotherSizeStoresBaseGrid_data();
    void savedAtAnotherSizeStoresBaseGrid();
    void gridSwitchKeepsEachTilesWish();

private:
    void start();
    void store(const QString &astrName, int aiRows, int aiCols, int aiPages, const tmMergedCells *apMerged = nullptr);

    tcTestSettingsDb mDb;
    tcWallWindow *mpWindow = nullptr;
    QWidget *mpArea = nullptr;
    LayoutsTree *mpTree = nullptr;
    QSharedPointer<LayoutMgr> mpMgr;
};

// The database is opened first because the manager is built on its layouts map. The window is in
// gpMainWindow before the manager exists, and the tree comes last because its init() takes the
// manager.
void tst_LayoutMgr::init()
{
    QVERIFY(mDb.open());
    mpWindow = new tcWallWindow;
    gpMainWindow = mpWindow;
    mpArea = new QWidget;
    mpArea->resize(800, 600);
    mpTree = new LayoutsTree;
    mpMgr = QSharedPointer<LayoutMgr>::create(gpSettingsDb->layoutsMap());
    mpWindow->mpMgr = mpMgr.data();
    mpTree->init({}, mpMgr);
}

// The manager's reference goes first, then the tree, the area and the window. Objects handed to
// deleteLater() wait for an event loop that does not run here, so their deletion is forced while
// the database is still open. The files are removed only after it is closed.
void tst_LayoutMgr::cleanup()
{
    mpMgr.reset();
    delete mpTree;
    delete mpArea;
    gpMainWindow = nullptr;
    delete mpWindow;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mDb.close();
    // A fresh folder for the next case.
    for (const QString &f : QDir(CqlDb::dataDir()).entryList({"*.json"}, QDir::Files))
        QFile::remove(QDir(CqlDb::dataDir()).filePath(f));
}

// Makes a layout without sources; cases that need some set them afterwards on the object
// layoutByName() returns. A failed QVERIFY leaves only this helper, so the calling case goes on.
void tst_LayoutMgr::store(const QString &astrName, int aiRows, int aiCols, int aiPages,
                          const tmMergedCells *apMerged)
{
    QVERIFY(mpMgr->createLayout(astrName, aiRows, aiCols, aiPages, apMerged));
}

// Call it after the layouts and settings are in place, since init() picks the start layout from
// them. Showing the area lets the pages get real sizes.
void tst_LayoutMgr::start()
{
    mpMgr->init(mpArea, mpTree, false);
    mpArea->show();
    QVERIFY(mpMgr->currentLayout());
}

void tst_LayoutMgr::startLayout_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("favourite");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("lastAfter");
    // The login layout "gone" is not stored and there is no favourite, so the last layout decides.
    // It is written with its size, "@standard2", but the layout shown is named "@standard".
    QTest::newRow("deleted login, standard last") << QStringList{"@standard", "x"} << "gone" << "" << "@standard2"
                                                  << "@standard" << "@standard2";
    // With nothing to choose from, a standard layout of size 1 is made, which is why the last
    // layout then reads "@standard1".
    QTest::newRow("nothing usable, no user layouts") << QStringList{} << "" << "" << "" << "@standard"
                                                     << "@standard1";
    // "b" is stored before "a", so showing "a" proves that the order of the names counts and not
    // the order of creation.
    QTest::newRow("first user layout in key order") << QStringList{"b", "a"} << "" << "nope" << "" << "a" << "a";
    // Both names are stored, so only the precedence decides: the favourite "b" wins over the last
    // "a", and the last layout is then rewritten to "b".
    QTest::newRow("favourite before last") << QStringList{"b", "a"} << "" << "b" << "a" << "b" << "b";
}

void tst_LayoutMgr::startLayout()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, login);
    QFETCH(QString, favourite);
    QFETCH(QString, last);
    QFETCH(QString, shown);
    QFETCH(QString, lastAfter);
    for (const QString &name : stored)
        store(name, 2, 2, 1);
    gpSettingsDb->setValue(tnConst::kLoginLayout, login);
    gpSettingsDb->setValue(tnConst::kFavoriteLayout, favourite);
    gpSettingsDb->setValue(tnConst::kLastLayout, last);
    start();
    QCOMPARE(mpMgr->currentLayout()->name, shown);
    QCOMPARE(gpSettingsDb->value(tnConst::kLastLayout).toString(), lastAfter);
    QCOMPARE(mpWindow->mnStops, 1);
    // The tree lists the user layouts and marks the shown one (the empty standard layout has no item).
    const int users = stored.size() - stored.count("@standard");
    // In the first row two layouts are stored and one is "@standard", so 2 - 1 = 1 item is
    // expected.
    QCOMPARE(mpTree->topLevelItemCount(), users);
    if (shown != tnConst::kLayoutStandard)
        QCOMPARE(mpTree->currentItem()->text(0), shown);
}

void tst_LayoutMgr::missingNameMadeOneByOneWithWarning()
{
    start();
    // Must stand before the load: it swallows one matching warning, and the case fails if that
    // warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("load.*layout not found:.*zz"));
    mpMgr->load(QStringLiteral("zz"), false, true);
    QCOMPARE(mpMgr->currentLayout()->name, QStringLiteral("zz"));
    QVERIFY(mpMgr->layoutByName(QStringLiteral("zz")));
    QCOMPARE(mpMgr->currentLayout()->rowCount(0), 1);
    // The shown layout is a working copy, never the stored object.
    QVERIFY(mpMgr->currentLayout() != mpMgr->layoutByName(QStringLiteral("zz")));
    // The standard name for a size makes the standard layout of that size.
    mpMgr->load(LayoutNames::standardName(3), false, true);
    // The size is not part of the layout's name. Loading "@standard3" gives a layout named
    // "@standard" with 3 rows, and only the last-layout setting keeps the 3.
    QCOMPARE(mpMgr->currentLayout()->name, tnConst::kLayoutStandard);
    QCOMPARE(mpMgr->currentLayout()->rowCount(0), 3);
    QCOMPARE(gpSettingsDb->value(tnConst::kLastLayout).toString(), QStringLiteral("@standard3"));
}

void tst_LayoutMgr::emptyStandardDroppedWhenAnotherLoads()
{
    store(QStringLiteral("a"), 1, 1, 1);
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("@standard2"));
    // Created without any source. That is what lets the later load of "a" remove it from the
    // stored layouts.
    mpMgr->createLayout(tnConst::kLayoutStandard, 2, 2, 1);
    start();
    QCOMPARE(mpMgr->currentLayout()->name, tnConst::kLayoutStandard);
    mpMgr->load(QStringLiteral("a"), false, true);
    QVERIFY(!mpMgr->layoutByName(tnConst::kLayoutStandard));
}

void tst_LayoutMgr::mergedCellSpansAndStandardGetsEveryCell()
{
    // Every shown cell with its spans, as the layout dialog gives them.
    tmMergedCells merged;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (r >= 2 || c >= 2)
                merged.insert({r, c}, {1, 1});
    // This 2 x 2 cell covers (0,1), (1,0) and (1,1), which the loop left out. The map so holds 5
    // single cells and this one, 6 in all.
    merged.insert({0, 0}, {2, 2});
    store(QStringLiteral("m"), 3, 3, 1, &merged);
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("m"));
    start();
    const tpLayoutRecord layout = mpMgr->currentLayout();
    const tpVideoViewer big = LayoutTiles(*layout).viewerAtCell(0, 0);
    QVERIFY(big);
    // The viewer's parent is the page widget, and its grid layout knows the row, column and spans
    // the tile was really given.
    auto *grid = qobject_cast<QGridLayout *>(big->parentWidget()->layout());
    int r, c, rs, cs;
    grid->getItemPosition(grid->indexOf(big.data()), &r, &c, &rs, &cs);
    QCOMPARE(QVector<int>({r, c, rs, cs}), QVector<int>({0, 0, 2, 2}));
    QVERIFY(!LayoutTiles(*layout).viewerAtCell(1, 1));
    // Nine cells less the three covered ones: covered cells get no item at all, not a hidden one.
    QCOMPARE(grid->count(), 9 - 3);

    mpMgr->load(LayoutNames::standardName(3), false, true);
    const tpVideoViewer first = LayoutTiles(*mpMgr->currentLayout()).viewerAtCell(0, 0);
    // The spans belong to "m" alone; the standard layout of the same size fills all 9 cells.
    QCOMPARE(qobject_cast<QGridLayout *>(first->parentWidget()->layout())->count(), 9);
}

void tst_LayoutMgr::pageBounds()
{
    store(QStringLiteral("p"), 1, 1, 3);
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("p"));
    start();
    const tpLayoutRecord layout = mpMgr->currentLayout();
    QCOMPARE(layout->grids.value(0).pages.size(), 3);
    // Valid pages are 0 to 2. One below and one above are both ignored, so the page is still 0
    // afterwards.
    mpMgr->slot_pageChanged(-1);
    mpMgr->slot_pageChanged(3);
    QCOMPARE(layout->page, 0);
    mpMgr->slot_pageChanged(2);
    QCOMPARE(layout->page, 2);
    QVERIFY(layout->grids.value(0).flags & 0x1);
    QScrollBar *bar = mpWindow->mpBar;
    QVERIFY(bar);
    mpMgr->scrollToPage(1);
    // One page is one page step of the bar, so page 1 sits at exactly pageStep().
    QCOMPARE(bar->value(), bar->pageStep());
    QCOMPARE(layout->page, 1);
    // Past the end the bar goes to its maximum, but the layout's page stays at 1.
    mpMgr->scrollToPage(3);
    QCOMPARE(layout->page, 1);
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_LayoutMgr::keepsLastPageWhenAreaGrows()
{
    store(QStringLiteral("p"), 1, 1, 3);
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("p"));
    start();
    QScrollBar *bar = mpWindow->mpBar;
    mpMgr->scrollToPage(2);
    // Position plus visible width equals the content width only when the bar is at the far end.
    // The geometry may settle in later events, hence the retrying compare.
    QTRY_COMPARE(bar->value() + bar->pageStep(), mpMgr->scrollArea()->widget()->minimumWidth());
    mpArea->resize(1000, 600);
    mpMgr->resizePageArea(true);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Every page is 2 pixels narrower than the area, so three pages need 3 * 998 = 2994. The bar
    // must follow to the new end instead of keeping its old value.
    QCOMPARE(mpMgr->scrollArea()->widget()->minimumWidth(), 3 * (1000 - 2));
}

// A scroll area would normally use Right to scroll itself. Both keys must reach the window, in the
// order typed.
void tst_LayoutMgr::keysGoToWindow()
{
    start();
    QTest::keyClick(mpMgr->scrollArea(), Qt::Key_F11);
    QTest::keyClick(mpMgr->scrollArea(), Qt::Key_Right);
    QCOMPARE(mpWindow->mlKeys, (QList<int>{Qt::Key_F11, Qt::Key_Right}));
}

// start() is not called here, so no layout has been loaded. The call must warn and must not create
// one.
void tst_LayoutMgr::gridDimWithoutLayoutOnlyWarns()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error:.*setGridDim.*no current layout"));
    mpMgr->setGridDim(2);
    QVERIFY(!mpMgr->currentLayout());
}

namespace {
// Every call makes a new node, so two cameras of the same name are still different objects.
tpVideoNode camera(const QString &astrName)
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    return qSharedPointerDynamicCast<VideoNode>(NetNode::adopt(new IPCamera(astrName, host)));
}
} // namespace

void tst_LayoutMgr::highlightSelectsTilesOfTheNode()
{
    start();
    mpMgr->setGridDim(2);
    const tpLayoutRecord layout = mpMgr->currentLayout();
    // The lambda below uses viewerAt(0) to viewerAt(3) without a null check, so the page must have
    // its 4 cells.
    QCOMPARE(layout->pageCellCount(layout->page, true), 4);
    const tpVideoNode a = camera(QStringLiteral("A")), b = camera(QStringLiteral("B"));
    layout->setSource(0, a);
    layout->setSource(1, b);
    // A plays in cells 0 and 3, yet highlighting it selects cell 0 only: the first match counts.
    layout->setSource(3, a);
    const auto selected = [&layout] {
        QList<int> out;
        for (int i = 0; i < 4; ++i)
            if (LayoutTiles(*layout).viewerAt(i)->isSelected())
                out << i;
        return out;
    };
    mpMgr->addNodeJson(a->toJson());
    QCOMPARE(selected(), QList<int>{0});
    // A recorder stands for many sources: the selection stays.
    mpMgr->addNodeJson(QJsonObject{{"typeId", tnConst::kTypeDVRecorder}, {"name", "NVR"}});
    QCOMPARE(selected(), QList<int>{0});
    mpMgr->addNodeJson(b->toJson());
    QCOMPARE(selected(), QList<int>{1});
    // Nothing matches: the earlier selection comes back; with none before, the first playing tile.
    const QJsonObject other = camera(QStringLiteral("C"))->toJson();
    mpMgr->addNodeJson(other);
    QCOMPARE(selected(), QList<int>{1});
    // Clears the selection so that the next call has no earlier one to restore and falls back to
    // cell 0.
    LayoutTiles(*layout).viewerAt(1)->setSelected(false);
    mpMgr->addNodeJson(other);
    QCOMPARE(selected(), QList<int>{0});
}

void tst_LayoutMgr::legacyLayoutsMergedOnceIntoStandard()
{
    store(QStringLiteral("layout2"), 2, 2, 1);
    store(QStringLiteral("layout3"), 3, 3, 1);
    store(QStringLiteral("mine"), 1, 1, 1);
    const tpVideoNode a = camera(QStringLiteral("A")), b = camera(QStringLiteral("B"));
    mpMgr->layoutByName(QStringLiteral("layout2"))->setSource(0, a);
    mpMgr->layoutByName(QStringLiteral("layout3"))->setSource(4, b);
    // Version 1 has to be set before start(), which merges "layout2" and "layout3" and leaves
    // version 2. The last layout names "layout3", which the merge removes, so the standard layout
    // is shown in its place.
    gpSettingsDb->setVersion(1);
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("layout3"));
    start();
    QCOMPARE(gpSettingsDb->version(), 2);
    QVERIFY(!mpMgr->layoutByName(QStringLiteral("layout2")));
    QVERIFY(!mpMgr->layoutByName(QStringLiteral("layout3")));
    QVERIFY(mpMgr->layoutByName(QStringLiteral("mine")));
    const tpLayoutRecord layout = mpMgr->currentLayout();
    QCOMPARE(layout->name, tnConst::kLayoutStandard);
    // Both sources survive in the one standard layout.
    QVERIFY(layout->containsSource(a));
    QVERIFY(layout->containsSource(b));
}

void tst_LayoutMgr::selectedPageShownWhenOffScreen()
{
    store(QStringLiteral("p"), 1, 1, 3);
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("p"));
    start();
    QVERIFY(QTest::qWaitForWindowExposed(mpArea));
    const tpLayoutRecord layout = mpMgr->currentLayout();
    // Each check takes its signal out of the spy, so the next one reads the signal of its own
    // call.
    QSignalSpy shown(mpMgr.data(), &LayoutMgr::sig_showPage);
    mpMgr->showSelectedPage();
    QCOMPARE(shown.takeFirst().at(0).toInt(), 0);
    // The selected tile sits on page 2, out of view.
    layout->setSource(2, camera(QStringLiteral("A")));
    // viewerAtCell() looks at the current page, so page 2 is made current to reach its tile, then
    // page 0 again to put the selected tile out of view.
    LayoutTiles(*layout).setCurrentPage(2);
    LayoutTiles(*layout).viewerAtCell(0, 0)->setSelected(true);
    QVERIFY(LayoutTiles(*layout).viewerAtCell(0, 0)->isSelected());
    LayoutTiles(*layout).setCurrentPage(0);
    mpMgr->showSelectedPage();
    QCOMPARE(shown.takeFirst().at(0).toInt(), 2);
    QTRY_COMPARE(layout->page, 2);
    // Now it is on screen: the current page stays.
    mpMgr->showSelectedPage();
    QCOMPARE(shown.takeFirst().at(0).toInt(), 2);
}

void tst_LayoutMgr::savedAtAnotherSizeStoresBaseGrid_data()
{
    QTest::addColumn<int>("base");      // stored as base x base, with A and B
    QTest::addColumn<int>("shown");     // the size shown when saved
    QTest::addColumn<bool>("changed");  // C dropped into the shown grid
    QTest::addColumn<QString>("stored"); // base grid stored by Save: size, then each page's sources
    QTest::addColumn<QString>("storedAs"); // the same stored by Save Layout As
    QTest::addColumn<QList<int>>("gridsAs"); // grids stored by Save Layout As
    QTest::newRow("shown smaller") << 2 << 1 << false << "2x2 A,B,-,-" << "2x2 A,B,-,-" << QList<int>{0, 1};
    // Save keeps the 1 x 1 base with its two pages, "A B". Save Layout As makes the 2 x 2 grid
    // shown the base, key 0, and keeps the smaller one under its size, key 1.
    QTest::newRow("shown larger") << 1 << 2 << false << "1x1 A B" << "2x2 A,B,-,-" << QList<int>{0, 1};
    QTest::newRow("shown larger and changed")
        << 1 << 2 << true << "2x2 A,B,C,-" << "2x2 A,B,C,-" << QList<int>{0};
}

// Saved while shown at another size: Save stores the base grid alone (a changed larger grid
// became the base), Save Layout As keeps the grid shown beside it, the larger one as the base.
// The map keeps what the settings row holds, and opening it shows that base grid.
void tst_LayoutMgr::savedAtAnotherSizeStoresBaseGrid()
{
    QFETCH(int, base);
    QFETCH(int, shown);
    QFETCH(bool, changed);
    QFETCH(QString, stored);
    QFETCH(QString, storedAs);
    QFETCH(QList<int>, gridsAs);
    // A 1 x 1 base needs two pages to hold both A and B; a 2 x 2 base holds them on one.
    store(QStringLiteral("Lobby"), base, base, base == 1 ? 2 : 1);
    const tpLayoutRecord lobby = mpMgr->layoutByName(QStringLiteral("Lobby"));
    lobby->setSource(0, 0, camera(QStringLiteral("A")));
    lobby->setSource(0, 1, camera(QStringLiteral("B")));
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("Lobby"));
    start();
    mpMgr->setGridDim(shown);
    const tpLayoutRecord current = mpMgr->currentLayout();
    QCOMPARE(current->grid, shown);
    if (changed) {
        current->setSource(2, camera(QStringLiteral("C")));
        // The source is set directly on the record, so the flag is set by hand too; this row
        // expects the shown grid to be stored as the base.
        current->grids[current->grid].flags |= 0x4;
    }
    QVERIFY(mpMgr->saveCurrent());
    QVERIFY(mpMgr->saveLayoutAs(QStringLiteral("Yard")));
    QVERIFY(mpTree->findLayoutItem(QStringLiteral("Yard")));
    // Saving under another name does not switch to it: "Lobby" stays the shown layout.
    QCOMPARE(mpMgr->currentLayout()->name, QStringLiteral("Lobby"));
    // Writes grid 0 as its size, then its pages parted by spaces and their cells by commas, with
    // "-" for an empty cell. Two 1 x 1 pages give "1x1 A B", one 2 x 2 page gives "2x2 A,B,-,-".
    const auto text = [](const LayoutRecord &arLayout) {
        QStringList pages;
        for (const LayoutPageRecord &pg : arLayout.grids.value(0).pages) {
            QStringList cells;
            for (const auto &row : pg.rows)
                for (const LayoutCellRecord &cell : row)
                    cells << (cell.isEmpty() ? QStringLiteral("-") : cell.sourceName());
            pages << cells.join(',');
        }
        return QStringLiteral("%1x%2 ").arg(arLayout.rowCount(0)).arg(arLayout.columnCount(0)) + pages.join(' ');
    };
    for (const QString &name : {QStringLiteral("Lobby"), QStringLiteral("Yard")}) {
        const bool as = name == QLatin1String("Yard");
        const tpLayoutRecord saved = mpMgr->layoutByName(name);
        QCOMPARE(saved->grids.keys(), as ? gridsAs : QList<int>{0});
        QCOMPARE(saved->grid, 0);
        QCOMPARE(text(*saved), as ? storedAs : stored);
        // Writing to JSON and reading back must neither lose a grid nor add one.
        QCOMPARE(LayoutRecord::fromJson(saved->toJson())->grids.keys(), saved->grids.keys());
        mpMgr->load(name, false, true);
        QCOMPARE(mpMgr->currentLayout()->grid, 0);
        QCOMPARE(text(*mpMgr->currentLayout()), as ? storedAs : stored);
    }
}

// A grid switch moves each tile with what the operator asked of it: one stopped stays idle, one
// to play plays on.
void tst_LayoutMgr::gridSwitchKeepsEachTilesWish()
{
    store(QStringLiteral("Lobby"), 2, 2, 1);
    const tpLayoutRecord lobby = mpMgr->layoutByName(QStringLiteral("Lobby"));
    lobby->setSource(0, 0, camera(QStringLiteral("A")));
    lobby->setSource(0, 1, camera(QStringLiteral("B")));
    gpSettingsDb->setValue(tnConst::kLastLayout, QStringLiteral("Lobby"));
    start(); // without streams: both tiles idle
    const tpVideoViewer a = LayoutTiles(*mpMgr->currentLayout()).viewerAt(0);
    const tpVideoViewer b = LayoutTiles(*mpMgr->currentLayout()).viewerAt(1);
    QVERIFY(a && b && a->sourceName() == QLatin1String("A") && b->sourceName() == QLatin1String("B"));
    QVERIFY(!a->isPlayWanted() && !b->isPlayWanted());
    a->setPlayWanted(true); // its device's Connect
    // Starting from 2 x 2, this goes larger, smaller and back. At size 1 the two tiles cannot
    // share a page, so all viewers are searched.
    for (int size : {3, 1, 2}) {
        mpMgr->setGridDim(size);
        QCOMPARE(mpMgr->currentLayout()->currentGridSize(), size);
        const QList<tpVideoViewer> tiles = LayoutTiles(*mpMgr->currentLayout()).allViewers();
        // Compares the viewer objects themselves, so a new tile showing the same camera would not
        // pass.
        QVERIFY2(tiles.contains(a) && tiles.contains(b), qPrintable(QString::number(size)));
        QVERIFY(a->isPlayWanted());
        QVERIFY2(!b->isPlayWanted(), qPrintable(QString::number(size)));
    }
}

QTEST_MAIN(tst_LayoutMgr)
#include "tst_layoutmgr.moc"
