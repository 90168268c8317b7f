/*
 * Drives the layout dialog with real key and mouse events and reads back its table of merged
 * cells. The dialog's widgets are found by object name, and init() makes a new dialog for every
 * test and data row, while one fake main window with a stored layout named Lobby serves them all.
 * Picked cells turn blue on a click with Shift held and are merged when Shift is released, so
 * picks are checked between shiftClick() and releaseShift(). Changes of the grid take effect
 * through the event loop, which is why setSize() and releaseShift() end in settle().
 */
#include "appglobals.h"
#include "layoutdlg.h"
#include "layoutmgr.h"
#include "tilehost.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

namespace {

class tcFakeMainWindow : public tcMainWindowBase, public tcTileHost
{
public:
    QSharedPointer<LayoutMgr> layoutManager() const override { return mpMgr; }
    QSharedPointer<LayoutMgr> mpMgr;
};

QString cellText(const tmMergedCells &cells)
{
    QStringList out;
    // Each entry reads "row,column:rowsxcolumns", so "1,0:1x3" is a cell at the start of the
    // second row that spans three columns.
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        out << QString("%1,%2:%3x%4").arg(it.key().first).arg(it.key().second).arg(it->first).arg(it->second);
    // Makes the text independent of the table's own order. Sorting is by character, which equals
    // grid order while the indices have one digit.
    out.sort();
    return out.join(' ');
}

} // namespace

class tst_LayoutDlg : public QObject
{
    Q_OBJECT

    tcFakeMainWindow mWindow;
    // Declared after mWindow and so destroyed before it, as the dialog was given that window.
    QScopedPointer<LayoutDlg> mpDlg;

    QFrame *preview() const { return mpDlg->findChild<QFrame *>("frame"); }
    QGridLayout *grid() const { return qobject_cast<QGridLayout *>(preview()->layout()); }
    // Any position covered by a merged cell yields that same cell. Outside the grid there is no
    // item to ask, so callers must stay within the size set before.
    QWidget *cell(int r, int c) const { return grid()->itemAtPosition(r, c)->widget(); }
    bool isBlue(int r, int c) const { return cell(r, c)->palette().color(QPalette::Window) == QColor(Qt::blue); }
    void setSize(int width, int height)
    {
        // The two values are set one after the other, so the dialog passes through a size in
        // between: from 1 x 1 by way of 3 x 1 to 3 x 2.
        mpDlg->findChild<QSpinBox *>("spinBox_width")->setValue(width);
        mpDlg->findChild<QSpinBox *>("spinBox_height")->setValue(height);
        settle();
    }
    // New cell frames show and get their geometry from the event loop.
    void settle()
    {
        QCoreApplication::processEvents();
        // Applies the geometry at once; mouse clicks are aimed at a cell's centre and need its
        // final size.
        grid()->activate();
    }
    void shiftClick(const QList<QPoint> &cells)
    {
        // The dialog gets Shift as a key event and the clicks carry it as a modifier. Points are
        // (column, row), hence the swapped arguments to cell().
        QTest::keyPress(mpDlg.data(), Qt::Key_Shift);
        for (const QPoint &p : cells)
            QTest::mouseClick(cell(p.y(), p.x()), Qt::LeftButton, Qt::ShiftModifier);
    }
    void releaseShift()
    {
        QTest::keyRelease(mpDlg.data(), Qt::Key_Shift);
        settle();
    }

private slots:
    void initTestCase()
    {
        auto layouts = QSharedPointer<tmLayouts>::create();
        layouts->insert("Lobby", tpLayoutRecord::create(2, 2, 1, "Lobby"));
        mWindow.mpMgr.reset(new LayoutMgr(layouts));
        gpMainWindow = &mWindow;
    }
    void init()
    {
        mpDlg.reset(new LayoutDlg(QString(), &mWindow));
        mpDlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(mpDlg.data()));
        // The focus check in refusedNames() needs this, because hasFocus() is true only in the
        // active window.
        QApplication::setActiveWindow(mpDlg.data());
    }
    void cleanupTestCase() { gpMainWindow = nullptr; }

    void opensPlain()
    {
        QCOMPARE(mpDlg->windowTitle(), QString("New Layout"));
        QCOMPARE(grid()->count(), 1);
        QCOMPARE(cellText(mpDlg->mergedCells()), QString("0,0:1x1"));
        setSize(3, 2);
        QCOMPARE(grid()->count(), 6);
        QCOMPARE(grid()->rowCount(), 2);
        QCOMPARE(grid()->columnCount(), 3);
    }

    // Two diagonal corners make a square; releasing Shift merges it.
    void shiftClickMerges_data()
    {
        QTest::addColumn<QList<QPoint>>("clicks"); // (column, row)
        QTest::addColumn<QString>("merged");
        QTest::newRow("down right") << QList<QPoint>{{0, 0}, {1, 1}} << "0,0:2x2 0,2:1x1 1,2:1x1";
        // The order of the corners does not matter: (2,1) and then (1,0) still make a square that
        // starts at row 0, column 1.
        QTest::newRow("up left") << QList<QPoint>{{2, 1}, {1, 0}} << "0,0:1x1 0,1:2x2 1,0:1x1";
        QTest::newRow("down left") << QList<QPoint>{{2, 0}, {1, 1}} << "0,0:1x1 0,1:2x2 1,0:1x1";
        QTest::newRow("row of three") << QList<QPoint>{{0, 1}, {1, 1}, {2, 1}} << "0,0:1x1 0,1:1x1 0,2:1x1 1,0:1x3";
        QTest::newRow("whole grid") << QList<QPoint>{{0, 0}, {2, 1}, {1, 1}, {2, 0}} << "0,0:2x3";
        // A single pick merges nothing, so the table keeps all six cells.
        QTest::newRow("one cell") << QList<QPoint>{{1, 0}} << "0,0:1x1 0,1:1x1 0,2:1x1 1,0:1x1 1,1:1x1 1,2:1x1";
    }
    void shiftClickMerges()
    {
        QFETCH(QList<QPoint>, clicks);
        QFETCH(QString, merged);
        setSize(3, 2);
        shiftClick(clicks);
        for (const QPoint &p : clicks)
            QVERIFY(isBlue(p.y(), p.x()));
        releaseShift();
        QCOMPARE(cellText(mpDlg->mergedCells()), merged);
        // Entries are separated by single spaces, so two spaces mean three entries, and the grid
        // must hold one widget for each.
        QCOMPARE(grid()->count(), merged.count(' ') + 1);
        QVERIFY(!isBlue(0, 0));
    }

    void diagonalCompletes()
    {
        setSize(3, 2);
        shiftClick({{0, 0}, {1, 1}});
        // Only the corners (0,0) and (1,1) were clicked; the other two cells of the square are
        // picked by the dialog, and the third column stays out.
        QVERIFY(isBlue(0, 1));
        QVERIFY(isBlue(1, 0));
        QVERIFY(!isBlue(0, 2));
        QVERIFY(!isBlue(1, 2));
        releaseShift();
    }

    void picksNothing()
    {
        setSize(3, 2);
        // Clicks without Shift pick nothing, so the later release has nothing to merge.
        QTest::mouseClick(cell(0, 0), Qt::LeftButton);
        QTest::mouseClick(cell(1, 1), Qt::LeftButton);
        QVERIFY(!isBlue(0, 0));
        releaseShift();
        QCOMPARE(grid()->count(), 6);

        shiftClick({{0, 0}, {1, 1}});
        releaseShift();
        // The merged cell cannot be picked again.
        shiftClick({{0, 0}});
        QVERIFY(!isBlue(0, 0));
        releaseShift();
        QCOMPARE(cellText(mpDlg->mergedCells()), QString("0,0:2x2 0,2:1x1 1,2:1x1"));
        // A new size throws the merges away.
        setSize(3, 3);
        QCOMPARE(grid()->count(), 9);
        // Nine entries mean that every cell of the 3 x 3 grid is single again.
        QCOMPARE(mpDlg->mergedCells().size(), 9);
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // The typed names have spaces around them, while the messages show the name trimmed, so
        // trimming comes before the checks.
        QTest::newRow("empty") << "   " << "Please provide a layout name.";
        QTest::newRow("reserved") << " @null" << "@null is a reserved layout name.";
        QTest::newRow("existing") << "Lobby " << "Lobby is already defined.";
    }
    void refusedNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto *edit = mpDlg->findChild<QLineEdit *>("lineEdit_name");
        auto *hint = mpDlg->findChild<QLabel *>("label_hint");
        edit->setText(typed);
        mpDlg->accept();
        // A result of 0 is also what a rejected dialog returns; that it is still visible shows it
        // was not closed.
        QVERIFY(mpDlg->isVisible());
        QCOMPARE(mpDlg->result(), 0);
        QCOMPARE(hint->text(), message);
        QVERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A);
        QCOMPARE(hint->text(), QString());
        edit->setText("Lobby2");
        QTest::keyClick(edit, Qt::Key_B);
        QCOMPARE(hint->text(), QString());
    }

    void accepted()
    {
        auto *edit = mpDlg->findChild<QLineEdit *>("lineEdit_name");
        // Spaces at the ends are to be removed and each run inside reduced to one, giving "Front
        // door hall".
        QTest::keyClicks(edit, "  Front   door  hall ");
        setSize(2, 3);
        shiftClick({{0, 1}, {0, 2}});
        releaseShift();
        mpDlg->accept();
        QCOMPARE(mpDlg->result(), int(QDialog::Accepted));
        QCOMPARE(mpDlg->layoutName(), QString("Front door hall"));
        QCOMPARE(mpDlg->gridWidth(), 2);
        QCOMPARE(mpDlg->gridHeight(), 3);
        QCOMPARE(cellText(mpDlg->mergedCells()), QString("0,0:1x1 0,1:1x1 1,0:2x1 1,1:1x1 2,1:1x1"));
        // The table makes the layout the dialog showed.
        const tmMergedCells merged = mpDlg->mergedCells();
        LayoutRecord rec(mpDlg->gridHeight(), mpDlg->gridWidth(), 1, mpDlg->layoutName(), &merged);
        QVERIFY(rec.isIrregular());
        // Two columns by three rows are six cells; merging two of them leaves five.
        QCOMPARE(rec.realCellCount(), 5);
    }
};

int main(int argc, char **argv)
{
    // Made before the test object and destroyed after it, so the last dialog is deleted while the
    // application still exists.
    QApplication app(argc, argv);
    tst_LayoutDlg t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_layoutdlg.moc"
