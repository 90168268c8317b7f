// The tile grid: layouts and span tables, placeholders, selection, drag to swap, single view.
#include "peerskip.h"
#include "clipfixtures.h"
#include "filecontroller.h"
#include "messagelog.h"
#include "playbackapp.h"
#include "playerviewwidget.h"

#include <QGridLayout>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// All tiles start together; the tests here are about places in the grid, not about time.
const QDateTime kStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));

// A place in the grid as QGridLayout gives it: first row and column, then the rows and columns
// spanned. A plain tile at the top left is {0, 0, 1, 1}.
struct tsCell
{
    int row, col, rows, cols;
    bool operator==(const tsCell &o) const { return row == o.row && col == o.col && rows == o.rows && cols == o.cols; }
};
} // namespace

// The grid with its drag handlers reachable: a drop outside a running drag is handed in directly.
class tcTestView : public tcPlayerViewWidget
{
public:
    using tcPlayerViewWidget::tcPlayerViewWidget;
    using tcPlayerViewWidget::dragMoveEvent;
    using tcPlayerViewWidget::dropEvent;
};

// Each test gets a new window and grid from init, puts tiles in with fill and compares their cells
// through cellOf. The clips in mDir are made once and shared by the whole run.
class tst_PlayerViewWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void autoChoice_data();
    void autoChoice();
    void threeTilesInTwoByTwo();
    void spanTables_data();
    void spanTables();
    void manyTilesSingleCell();
    void hiddenTilesComeBack();
    void dragSwaps();
    void dragOntoItselfOrFromPlaceholder();
    void realDragWithTheMouse();
    void doubleClickSingleView();
    void clickOnSpacing();
    void changesReachEveryTile();
    void layoutsLookedAt();

private:
    void fill(int anCount, bool abRealClips = false);
    tsCell cellOf(QWidget *apTile) const;
    // geometry() is relative to the parent widget, so the point fits mouse events sent to the grid
    // as long as the tiles are its direct children.
    QPoint centreOf(QWidget *apTile) const { return apTile->geometry().center(); }
    void drop(const QPoint &aFrom, const QPoint &aTo);

    QTemporaryDir mDir;
    tcPlaybackApp *mpApp = nullptr;
    // Owned by mpApp, its parent, and therefore not deleted on its own.
    tcTestView *mpView = nullptr;
};

void tst_PlayerViewWidget::initTestCase()
{
    // Points the sound library at a socket that does not exist, so that the run does not depend on
    // a sound server. It has to be set before the first window is made.
    qputenv("PULSE_SERVER", "unix:/nonexistent/cq-no-sound");
    tnMessageLog::install();
    // Without ffmpeg the run goes on: most tests use files that do not open, and those that need
    // pictures skip themselves.
    if (tnClipFixture::haveFfmpeg())
        QVERIFY(tnClipFixture::makeClips(mDir.path()));
}

// Qt Test calls this before each test and each data row, so no layout or selection carries over.
void tst_PlayerViewWidget::init()
{
    mpApp = new tcPlaybackApp;
    mpApp->viewWidget()->hide(); // this test's own grid takes its place
    mpView = new tcTestView(mpApp);
    mpApp->centralLayout()->addWidget(mpView);
    mpApp->resize(800, 600);
    mpApp->show();
    // Tiles get their final geometry once the window is shown, and the tests aim their clicks by
    // that geometry.
    QVERIFY(QTest::qWaitForWindowExposed(mpApp));
}

void tst_PlayerViewWidget::cleanup()
{
    // Deletes the grid as well, as a child of the window; mpView is set again by the next init.
    delete mpApp;
    mpApp = nullptr;
}

// Tiles on files that do not open are cheap and still count as tiles with a file.
void tst_PlayerViewWidget::fill(int anCount, bool abRealClips)
{
    // With more tiles than clips the list starts over: of ten tiles, the ninth and tenth show the
    // first two clips again.
    const QStringList clips{"h264_aac.mkv", "hevc_ulaw.mkv", "mjpeg_alaw.avi", "mpeg4_ulaw.mov",
                            "h264_ulaw.avi", "mpeg4_alaw.mkv", "hevc_aac.mov", "export_h264.mkv"};
    mpView->clearTiles();
    for (int i = 0; i < anCount; ++i) {
        const QString name = abRealClips ? mDir.filePath(clips[i % clips.size()])
                                         : mDir.filePath(QStringLiteral("none_%1.mkv").arg(i));
        mpView->insertController(new tcFileController(name, kStart, QStringLiteral("tile %1").arg(i), mpApp));
    }
    mpView->autoArrange();
    // Lets the pending layout work finish, so that geometry read right after fill is up to date.
    QCoreApplication::processEvents();
}

tsCell tst_PlayerViewWidget::cellOf(QWidget *apTile) const
{
    const int i = mpView->gridLayout()->indexOf(apTile);
    // A tile that the current layout leaves out has no cell; the result {-1, -1, 0, 0} matches no
    // real place.
    if (i < 0)
        return {-1, -1, 0, 0};
    tsCell c{};
    mpView->gridLayout()->getItemPosition(i, &c.row, &c.col, &c.rows, &c.cols);
    return c;
}

void tst_PlayerViewWidget::drop(const QPoint &aFrom, const QPoint &aTo)
{
    // The press tells the grid where the drag starts, as the events below carry just the target.
    // The release at the same point, with no movement between, keeps a real drag from starting.
    QTest::mousePress(mpView, Qt::LeftButton, Qt::NoModifier, aFrom);
    QTest::mouseRelease(mpView, Qt::LeftButton, Qt::NoModifier, aFrom);
    QMimeData mime;
    mime.setText(QStringLiteral("SwapViews"));
    // A drag move comes before the drop, as it would in a running drag, and both carry the same
    // text and target.
    QDragMoveEvent move(aTo, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    mpView->dragMoveEvent(&move);
    QDropEvent ev(aTo, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    mpView->dropEvent(&ev);
    QCoreApplication::processEvents();
    mpView->gridLayout()->activate(); // the new cells get their places
}

void tst_PlayerViewWidget::autoChoice_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("type");
    // Both ends of each range. Type t is a square of t + 1 cells a side: 4 tiles fill type 1 (2 x
    // 2), a fifth needs type 2 (3 x 3), and so on up to 64 in type 7. No square is left for 65,
    // which falls back to the single cell of type 0.
    const QList<QPair<int, int>> rows{{0, 0},  {1, 0},  {2, 1},  {4, 1},  {5, 2},  {9, 2},  {10, 3}, {16, 3},
                                      {17, 4}, {25, 4}, {26, 5}, {36, 5}, {37, 6}, {49, 6}, {50, 7}, {64, 7},
                                      {65, 0}};
    for (const auto &r : rows)
        QTest::addRow("%d tiles", r.first) << r.first << r.second;
}

void tst_PlayerViewWidget::autoChoice()
{
    QFETCH(int, count);
    QFETCH(int, type);
    QCOMPARE(tcPlayerViewWidget::typeForCount(count), type);
}

void tst_PlayerViewWidget::threeTilesInTwoByTwo()
{
    fill(3);
    QCOMPARE(mpView->layoutType(), 1);
    // Four cells for three tiles: the last one is filled with a placeholder.
    QCOMPARE(mpView->gridLayout()->count(), 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(cellOf(mpView->tile(i)), (tsCell{i / 2, i % 2, 1, 1}));
    auto *last = qobject_cast<tcFileController *>(mpView->gridLayout()->itemAtPosition(1, 1)->widget());
    // A placeholder is a tcFileController too; its empty file name is what tells it from a tile.
    QVERIFY(last && last->fileName().isEmpty());
    QVERIFY(mpView->tile(0)->isSelected());
    QVERIFY(!mpView->tile(1)->isSelected());
}

void tst_PlayerViewWidget::spanTables_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("count");
    // Four numbers for each tile in turn: row, column, rows spanned, columns spanned.
    QTest::addColumn<QList<int>>("cells");
    // One 2 x 2 tile and five single ones fill a 3 x 3 grid: 4 + 5 = 9.
    QTest::newRow("layout6") << 8 << 6 << QList<int>{0, 0, 2, 2, 0, 2, 1, 1, 1, 2, 1, 1, 2, 0, 1, 1, 2, 1, 1, 1, 2, 2, 1, 1};
    QTest::newRow("layout7") << 9 << 7
                             << QList<int>{0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 2, 2, 2, 2, 1, 1, 2, 3, 1, 1, 3, 2, 1, 1, 3, 3, 1, 1};
    // One 3 x 3 tile with seven single ones along the right and bottom edges: 9 + 7 = 16 cells of
    // a 4 x 4 grid.
    QTest::newRow("layout8") << 10 << 8
                             << QList<int>{0, 0, 3, 3, 0, 3, 1, 1, 1, 3, 1, 1, 2, 3, 1, 1,
                                           3, 0, 1, 1, 3, 1, 1, 1, 3, 2, 1, 1, 3, 3, 1, 1};
    QTest::newRow("layout10") << 11 << 10
                              << QList<int>{0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 1, 1, 2, 1, 1, 1, 2, 2, 1, 1,
                                            2, 3, 1, 1, 3, 0, 1, 1, 3, 1, 1, 1, 3, 2, 1, 1, 3, 3, 1, 1};
    // Fewer tiles than cells: they take the first cells of the table in order, and the other seven
    // get placeholders.
    QTest::newRow("layout10 with three tiles") << 11 << 3 << QList<int>{0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 1, 1};
}

void tst_PlayerViewWidget::spanTables()
{
    QFETCH(int, type);
    QFETCH(int, count);
    QFETCH(QList<int>, cells);
    fill(count);
    // fill has already chosen a square layout by the number of tiles, so the table under test is
    // set explicitly afterwards.
    mpView->arrange(type);
    for (int k = 0; k < count; ++k)
        QCOMPARE(cellOf(mpView->tile(k)), (tsCell{cells[4 * k], cells[4 * k + 1], cells[4 * k + 2], cells[4 * k + 3]}));
    // Every cell of the table is filled; the cells beyond the tiles with placeholders.
    const int tableCells = type == 8 ? 6 : type == 9 ? 7 : type == 10 ? 8 : 10;
    QCOMPARE(mpView->gridLayout()->count(), tableCells);
    int placeholders = 0;
    for (int i = 0; i < mpView->gridLayout()->count(); ++i)
        placeholders += qobject_cast<tcFileController *>(mpView->gridLayout()->itemAt(i)->widget())->fileName().isEmpty();
    // For the row with three tiles in layout10 this is 10 - 3 = 7; for the full tables it is 0.
    QCOMPARE(placeholders, tableCells - count);
}

void tst_PlayerViewWidget::manyTilesSingleCell()
{
    fill(65);
    QCOMPARE(mpView->layoutType(), 0);
    QCOMPARE(mpView->gridLayout()->count(), 1);
    QCOMPARE(mpView->gridLayout()->itemAt(0)->widget(), mpView->tile(0));
    QVERIFY(mpView->tile(0)->isVisible());
    // Tiles without a cell must be hidden, or they would lie over the one that is shown.
    QVERIFY(!mpView->tile(64)->isVisible());
}

void tst_PlayerViewWidget::hiddenTilesComeBack()
{
    fill(9);
    mpView->arrange(1);
    // The 2 x 2 layout shows four tiles, but the other five are still held by the grid, so a
    // larger layout can bring them back.
    QCOMPARE(mpView->tileCount(), 9);
    for (int i = 4; i < 9; ++i)
        QVERIFY(!mpView->tile(i)->isVisible());
    mpView->arrange(2);
    for (int i = 0; i < 9; ++i) {
        QVERIFY(mpView->tile(i)->isVisible());
        QCOMPARE(cellOf(mpView->tile(i)), (tsCell{i / 3, i % 3, 1, 1}));
    }
}

void tst_PlayerViewWidget::dragSwaps()
{
    fill(3);
    tcFileController *first = mpView->tile(0);
    tcFileController *third = mpView->tile(2);
    drop(centreOf(first), centreOf(third));
    QCOMPARE(cellOf(first), (tsCell{1, 0, 1, 1}));
    QCOMPARE(cellOf(third), (tsCell{0, 0, 1, 1}));
    // The order of the tiles changes along with the cells, so a later arrange keeps the swap.
    QCOMPARE(mpView->tile(0), third);
    QCOMPARE(first->viewIndex(), 2);
    // Onto a placeholder: the tile moves there and its old cell becomes empty.
    QWidget *placeholder = mpView->gridLayout()->itemAtPosition(1, 1)->widget();
    drop(centreOf(third), centreOf(placeholder));
    QCOMPARE(cellOf(third), (tsCell{1, 1, 1, 1}));
    auto *emptied = qobject_cast<tcFileController *>(mpView->gridLayout()->itemAtPosition(0, 0)->widget());
    QVERIFY(emptied && emptied->fileName().isEmpty());
}

void tst_PlayerViewWidget::dragOntoItselfOrFromPlaceholder()
{
    fill(3);
    tcFileController *first = mpView->tile(0);
    drop(centreOf(first), centreOf(first));
    QCOMPARE(cellOf(first), (tsCell{0, 0, 1, 1}));
    QWidget *placeholder = mpView->gridLayout()->itemAtPosition(1, 1)->widget();
    // Taken before the drop, while the placeholder is known to be in place.
    const QPoint from = centreOf(placeholder);
    // A placeholder cannot be dragged: a tile that is the target of such a drop stays where it is,
    // and so do the others.
    drop(from, centreOf(first));
    QCOMPARE(cellOf(first), (tsCell{0, 0, 1, 1}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(cellOf(mpView->tile(i)), (tsCell{i / 2, i % 2, 1, 1}));
}

// A real drag on a real display (xdotool drives the pointer): the first tile dropped on the third.
void tst_PlayerViewWidget::realDragWithTheMouse()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        CQ_SKIP_PEER("xdotool not available");
    fill(3);
    mpApp->activateWindow();
    // Gives the window system time to raise the window; the pointer acts on whatever lies on top
    // at that place.
    QTest::qWait(200);
    tcFileController *first = mpView->tile(0);
    tcFileController *third = mpView->tile(2);
    const QPoint from = first->mapToGlobal(first->rect().center());
    const QPoint to = third->mapToGlobal(third->rect().center());
    QProcess xdo;
    // Runs beside the test, because this process has to handle the drag while the pointer moves.
    // The first move of 20 pixels each way exceeds the usual drag start distance; the pauses let
    // each step arrive before the next.
    xdo.start(QStringLiteral("sh"),
              {"-c", QStringLiteral("xdotool mousemove %1 %2 sleep 0.2 mousedown 1 sleep 0.2 mousemove %3 %4 sleep 0.2 "
                                    "mousemove %5 %6 sleep 0.3 mousemove %7 %8 sleep 0.3 mouseup 1")
                         .arg(from.x()).arg(from.y()).arg(from.x() + 20).arg(from.y() + 20)
                         .arg((from.x() + to.x()) / 2).arg((from.y() + to.y()) / 2).arg(to.x()).arg(to.y())});
    QTRY_VERIFY_WITH_TIMEOUT(xdo.state() == QProcess::NotRunning, 10000);
    // xdotool may end before the drop has been handled, so the new cell is waited for as well.
    QTRY_COMPARE_WITH_TIMEOUT(cellOf(first), (tsCell{1, 0, 1, 1}), 5000);
    QCOMPARE(cellOf(third), (tsCell{0, 0, 1, 1}));
}

void tst_PlayerViewWidget::doubleClickSingleView()
{
    fill(7);
    QCOMPARE(mpView->layoutType(), 2);
    tcFileController *fifth = mpView->tile(4);
    QTest::mouseDClick(mpView, Qt::LeftButton, Qt::NoModifier, centreOf(fifth));
    QCOMPARE(mpView->layoutType(), 0);
    QCOMPARE(mpView->gridLayout()->count(), 1);
    QCOMPARE(cellOf(fifth), (tsCell{0, 0, 1, 1}));
    QVERIFY(fifth->isVisible());
    // The tile has grown to the whole grid; its new geometry must be in place before the second
    // double click is aimed at its centre.
    QCoreApplication::processEvents();
    QTest::mouseDClick(mpView, Qt::LeftButton, Qt::NoModifier, centreOf(fifth));
    // The second double click returns to the layout that was in use before the single view, with
    // every tile in its old cell.
    QCOMPARE(mpView->layoutType(), 2);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(cellOf(mpView->tile(i)), (tsCell{i / 3, i % 3, 1, 1}));
}

void tst_PlayerViewWidget::clickOnSpacing()
{
    fill(4);
    QVERIFY(mpView->tile(0)->isSelected());
    const QRect a = mpView->tile(0)->geometry();
    // right() is the last column of pixels inside the tile, so + 2 is the second one outside it;
    // the spacing must be at least that wide.
    const QPoint gap(a.right() + 2, a.center().y()); // between the first two tiles
    // Makes sure that the point is on no tile, as otherwise the click below would prove nothing.
    QVERIFY(!mpView->childAt(gap) || !qobject_cast<tcFileController *>(mpView->childAt(gap)));
    QTest::mouseClick(mpView, Qt::LeftButton, Qt::NoModifier, gap);
    QVERIFY(mpView->tile(0)->isSelected());
    QTest::mouseClick(mpView, Qt::LeftButton, Qt::NoModifier, centreOf(mpView->tile(3)));
    QVERIFY(mpView->tile(3)->isSelected());
    QVERIFY(!mpView->tile(0)->isSelected());
}

void tst_PlayerViewWidget::changesReachEveryTile()
{
    if (!tnClipFixture::haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg not installed");
    fill(3, true);
    // Drops what opening the clips has logged, so the counts belong to the calls below.
    tnMessageLog::clear();
    mpView->slot_speed_time_change(true);
    // One message from each of the three tiles: true reports a change of time, false a change of
    // speed.
    QCOMPARE(tnMessageLog::count(QStringLiteral(" TimeChange")), 3);
    mpView->slot_speed_time_change(false);
    QCOMPARE(tnMessageLog::count(QStringLiteral(" SpeedChange")), 3);
}

// Layouts for 6, 7, 8 and 10 clips: every tile shows its first picture.
void tst_PlayerViewWidget::layoutsLookedAt()
{
    if (!tnClipFixture::haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg not installed");
    // Pairs of clip count and layout type, the same as the full tables in spanTables_data, so no
    // placeholder is needed.
    const QList<QPair<int, int>> layouts{{6, 8}, {7, 9}, {8, 10}, {10, 11}};
    for (const auto &l : layouts) {
        fill(l.first, true);
        mpView->arrange(l.second);
        for (int i = 0; i < l.first; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(mpView->tile(i)->picturesShown() > 0, 15000);
    }
}

QTEST_MAIN(tst_PlayerViewWidget)
#include "tst_playerviewwidget.moc"
