// The tour editor: suggested cell values, the cell validator, the checks before
// a save and what a save does to the channel's tours.
#include "messagebox.h"
#include "ptzfakes.h"
#include "tourcelledit.h"
#include "tourconfig.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

namespace {
// Looks a widget up by its object name, so the tests can reach widgets that the dialog keeps to
// itself. The helpers below use the result without a null check, so the names here must match the
// object names in the dialog's form.
template <class T>
T *child(QObject *apParent, const char *apName)
{
    return apParent->findChild<T *>(QLatin1String(apName));
}
QTableWidget *table(tcTourConfig &arDlg) { return child<QTableWidget>(&arDlg, "tableWidget_tour"); }
QLineEdit *nameEdit(tcTourConfig &arDlg) { return child<QLineEdit>(&arDlg, "edtName"); }
QCheckBox *loopBox(tcTourConfig &arDlg) { return child<QCheckBox>(&arDlg, "chkLoop"); }
} // namespace

// The dialog tests build a tcTourConfig on a tcSiteTours held in memory, fill the table directly
// and call the dialog's slots themselves, so no clicks are simulated. Message boxes are diverted
// by a hook into mBoxes, which the save tests compare.
class tst_TourConfig : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and again for each data row, so a box recorded by
    // one row cannot show up in the next.
    void init();
    // The hook captures this object, so it is taken out again after every test.
    void cleanup() { tnMsgBox::setHook({}); }
    void titles();
    void suggestions_data();
    void suggestions();
    void editorOpensWithSuggestion();
    void closedDwellRefills_data();
    void closedDwellRefills();
    void validator_data();
    void validator();
    void refusedSaves_data();
    void refusedSaves();
    void saves();
    void cancelChangesNothing();

private:
    // Fills cells from "p,d" texts (an empty part leaves its cell empty).
    static void fill(tcTourConfig &arDlg, const QStringList &alRows);
    static QString cell(tcTourConfig &arDlg, int anRow, int anCol);
    QStringList mBoxes;
};

void tst_TourConfig::init()
{
    mBoxes.clear();
    // Answering Ok at once keeps a modal box from blocking the run. Title and text are joined with
    // ": ", the form in which refusedSaves lists its expected boxes.
    tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
        mBoxes << r.strTitle + ": " + r.strText;
        return QMessageBox::Ok;
    });
}

// Adds items but never removes any: over a loaded tour, an empty part leaves the old value
// standing. Tests that need a blank table call clearContents() first. For example "7," sets preset
// 7 and leaves the dwell alone, and "," skips the row.
void tst_TourConfig::fill(tcTourConfig &arDlg, const QStringList &alRows)
{
    QTableWidget *t = table(arDlg);
    for (int r = 0; r < alRows.size(); ++r) {
        const QStringList parts = alRows[r].split(',');
        for (int c = 0; c < 2 && c < parts.size(); ++c)
            if (!parts[c].isEmpty())
                t->setItem(r, c, new QTableWidgetItem(parts[c]));
    }
}

// Gives an empty text both for a cell without an item and for an item with empty text, so the
// callers cannot tell the two apart.
QString tst_TourConfig::cell(tcTourConfig &arDlg, int anRow, int anCol)
{
    const QTableWidgetItem *i = table(arDlg)->item(anRow, anCol);
    return i ? i->text() : QString();
}

void tst_TourConfig::titles()
{
    tpSiteTours tours(new tcSiteTours("Cam", 0, 0));
    tours->addTour(makeTour("Tour_1", {{3, 20, 40}}, false));
    // A null tour opens the dialog for creating, an existing one for editing. With one tour
    // present the suggested name is Tour_2.
    tcTourConfig create(nullptr, tours, {}, 100);
    QCOMPARE(create.windowTitle(), QString("Create Tour"));
    QCOMPARE(nameEdit(create)->text(), QString("Tour_2"));
    QVERIFY(loopBox(create)->isChecked());
    QCOMPARE(table(create)->rowCount(), 99);
    QCOMPARE(table(create)->columnCount(), 2);
    // The lookup is made in lower case, yet the name field below must show the spelling under
    // which the tour is stored.
    tcTourConfig edit(nullptr, tours, tours->findTour("tour_1"), 100);
    QCOMPARE(edit.windowTitle(), QString("Edit Tour"));
    QCOMPARE(nameEdit(edit)->text(), QString("Tour_1"));
    QVERIFY(!loopBox(edit)->isChecked());
    QCOMPARE(cell(edit, 0, 0), QString("3"));
    QCOMPARE(cell(edit, 0, 1), QString("20"));
}

void tst_TourConfig::suggestions_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("dwell");
    QTest::newRow("empty table") << QStringList{} << 0 << 1 << "1" << "10";
    QTest::newRow("next after three") << QStringList{"1,10", "2,20", "3,30"} << 3 << 0 << "4" << "30";
    // Presets 1 and 3 are taken, so row 2 gets the free 2, and the dwell 15 comes from the row
    // directly above.
    QTest::newRow("gap filled") << QStringList{"1,10", "3,15"} << 2 << 0 << "2" << "15";
    // The lowest free preset would be 3, but the expected value is 4, the row index 3 plus one. A
    // change to the search for free presets has to keep this case and the gap case above apart.
    QTest::newRow("duplicates") << QStringList{"1,10", "1,10", "2,10"} << 3 << 0 << "4" << "10";
    // Rows 1 and 2 are empty, so row 3 does not follow directly on the filled rows and gets no
    // suggestion at all.
    QTest::newRow("past the end") << QStringList{"5,10"} << 3 << 0 << "" << "";
    // A dwell of 0 is not passed on; with nothing but zeros above, the suggestion falls back to
    // 10.
    QTest::newRow("zero dwells above") << QStringList{"1,0", "2,0"} << 2 << 0 << "3" << "10";
    // A preset already entered is kept and just the missing dwell is filled in.
    QTest::newRow("only the dwell missing") << QStringList{"1,10", "7,"} << 1 << 1 << "7" << "10";
}

void tst_TourConfig::suggestions()
{
    QFETCH(QStringList, rows);
    QFETCH(int, row);
    QFETCH(int, col);
    tcTourConfig dlg(nullptr, tpSiteTours(new tcSiteTours("Cam", 0, 0)), {}, 100);
    fill(dlg, rows);
    // Both cells are checked whichever column is opened: the "empty table" row opens the dwell
    // column and still expects preset 1 beside it.
    dlg.slot_tourEditMode(true, row, col);
    QTEST(cell(dlg, row, 0), "preset");
    QTEST(cell(dlg, row, 1), "dwell");
}

void tst_TourConfig::editorOpensWithSuggestion()
{
    tcTourConfig dlg(nullptr, tpSiteTours(new tcSiteTours("Cam", 0, 0)), {}, 100);
    dlg.show();
    QTableWidget *t = table(dlg);
    // Goes through the view's own editing rather than calling the slot, which proves that the slot
    // is connected and runs before the editor takes its text. The cell has no item yet, so the
    // index is taken from the model.
    t->edit(t->model()->index(0, 1));
    QTRY_VERIFY_WITH_TIMEOUT(t->indexWidget(t->model()->index(0, 1)), 10000);
    auto *editor = qobject_cast<QLineEdit *>(t->indexWidget(t->model()->index(0, 1)));
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString("10"));
    QCOMPARE(cell(dlg, 0, 0), QString("1"));
    QVERIFY(editor->validator());
}

void tst_TourConfig::closedDwellRefills_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("dwell");
    // Row 1 holds a dwell of 0 and is passed over, so row 2 takes the 30 from row 0.
    QTest::newRow("nearest above") << QStringList{"1,30", "2,0", "3,"} << "30";
    QTest::newRow("none above") << QStringList{"1,"} << "10";
}

void tst_TourConfig::closedDwellRefills()
{
    QFETCH(QStringList, rows);
    tcTourConfig dlg(nullptr, tpSiteTours(new tcSiteTours("Cam", 0, 0)), {}, 100);
    fill(dlg, rows);
    const int row = rows.size() - 1;
    // Closing the preset editor must leave the dwell empty; closing the dwell editor, two lines
    // on, is what refills it.
    dlg.slot_tourEditMode(false, row, 0);
    QCOMPARE(cell(dlg, row, 1), QString());
    dlg.slot_tourEditMode(false, row, 1);
    QTEST(cell(dlg, row, 1), "dwell");
}

void tst_TourConfig::validator_data()
{
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("dwell too short") << 4 << 86400 << "2" << "4" << false;
    QTest::newRow("dwell too long") << 4 << 86400 << "90000" << "86400" << false;
    QTest::newRow("preset zero") << 1 << 99 << "0" << "1" << false;
    // An empty text is acceptable and fixup() leaves it empty, so a cell can be cleared again.
    QTest::newRow("empty") << 1 << 99 << "" << "" << true;
    QTest::newRow("in range") << 1 << 99 << "42" << "42" << true;
    // A text without a number is replaced by the lower bound.
    QTest::newRow("not a number") << 4 << 86400 << "-" << "4" << false;
}

void tst_TourConfig::validator()
{
    QFETCH(int, bottom);
    QFETCH(int, top);
    QFETCH(QString, input);
    tcIntValidator v(bottom, top, true, nullptr);
    int pos = 0;
    // validate() takes its text by reference and may alter it, so it works on a copy and fixup()
    // still gets the original input.
    QString probe = input;
    QFETCH(bool, acceptable);
    QCOMPARE(v.validate(probe, pos) == QValidator::Acceptable, acceptable);
    v.fixup(input);
    QTEST(input, "fixed");
}

void tst_TourConfig::refusedSaves_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("box");
    // Both the name and the table are wrong here, but one box is expected: the name is checked
    // first and the save stops at the first failure.
    QTest::newRow("blank name, empty table") << "" << QStringList{} << false
                                             << "Entry Required: Tour name may not be blank.";
    QTest::newRow("empty table") << "Front" << QStringList{} << false << "Entry Required: Tour may not be empty.";
    // Names are compared without regard to letter case, and the message quotes the name as typed,
    // not the stored Tour_1.
    QTest::newRow("duplicate in other case")
        << "tour_1" << QStringList{"1,10"} << false
        << "Invalid Entry: A tour with the name 'tour_1' already exists for this site and channel. Please enter a "
           "unique name.";
    QTest::newRow("renamed onto another") << "BACK" << QStringList{"1,10"} << true
                                          << "Invalid Entry: A tour with the name 'BACK' already exists for this "
                                             "site and channel. Please enter a unique name.";
}

void tst_TourConfig::refusedSaves()
{
    QFETCH(QString, name);
    QFETCH(QStringList, rows);
    QFETCH(bool, editing);
    tpSiteTours tours(new tcSiteTours("Cam", 0, 0));
    const tpTour first = makeTour("Tour_1", {{2, 8, 50}});
    tours->addTour(first);
    tours->addTour(makeTour("Back", {{3, 8, 50}}));
    tcTourConfig dlg(nullptr, tours, editing ? first : tpTour(), 100);
    // In the editing row the dialog has already loaded the tour's steps, which must go before the
    // row's own cells are filled in.
    table(dlg)->clearContents();
    fill(dlg, rows);
    nameEdit(dlg)->setText(name);
    dlg.slot_save_clicked();
    QFETCH(QString, box);
    QCOMPARE(mBoxes, QStringList{box});
    // Rejected is also the result of a dialog that was never closed, so this shows that the
    // refused save did not accept it.
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // Nothing changed.
    QCOMPARE(tours->tourNames(), (QStringList{"Back", "Tour_1"}));
    QCOMPARE(first->name, QString("Tour_1"));
    QCOMPARE(first->steps.size(), 1);
    QCOMPARE(first->steps[0].preset, 2);
}

void tst_TourConfig::saves()
{
    // The blocks below share this channel and build on each other: the first adds Tour_2, the
    // second keeps the name Tour_1, the third renames that tour. Their order matters.
    tpSiteTours tours(new tcSiteTours("Cam", 0, 0));
    const tpTour first = makeTour("Tour_1", {{2, 8, 10}, {3, 9, 70}}, true);
    tours->addTour(first);

    // Creating: rows 0 and 2 close up; every step at the dialog's speed.
    {
        tcTourConfig dlg(nullptr, tours, {}, 60);
        fill(dlg, {"5,12", ",", "6,14"});
        loopBox(dlg)->setChecked(false);
        dlg.slot_save_clicked();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        const tpTour t = tours->findTour("Tour_2");
        // The dialog hands out the same tour object that the channel holds, not a copy.
        QVERIFY(t && t == dlg.tour());
        QVERIFY(!t->loop);
        QCOMPARE(t->steps.size(), 2);
        QCOMPARE(t->steps[1].preset, 6);
        QCOMPARE(t->steps[1].dwell, 14);
        QCOMPARE(t->steps[0].speed, 60);
    }
    // A change of letter case alone keeps the name; speeds become the dialog's.
    {
        tcTourConfig dlg(nullptr, tours, first, 100);
        nameEdit(dlg)->setText("TOUR_1");
        dlg.slot_save_clicked();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(first->name, QString("Tour_1"));
        QCOMPARE(first->steps.size(), 2);
        QCOMPARE(first->steps[0].speed, 100);
        QCOMPARE(first->steps[1].speed, 100);
    }
    // Renaming moves the tour; a preset without dwell saves a tour without steps.
    {
        tcTourConfig dlg(nullptr, tours, first, 100);
        table(dlg)->clearContents();
        fill(dlg, {"4,"});
        nameEdit(dlg)->setText(" Front ");
        dlg.slot_save_clicked();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The spaces around the name are kept, and the old name Tour_1 is gone from the channel.
        QCOMPARE(tours->tourNames(), (QStringList{" Front ", "Tour_2"}));
        QCOMPARE(first->name, QString(" Front "));
        QVERIFY(first->steps.isEmpty());
    }
    // A tour longer than the table keeps only the first 99 steps.
    {
        const tpTour longTour = makeTour("Long", QVector<tsTourStep>(120, tsTourStep{1, 5, 0}));
        tours->addTour(longTour);
        tcTourConfig dlg(nullptr, tours, longTour, 100);
        // Index 98 is the last of the 99 table rows, so the loaded tour fills the table completely
        // and steps 99 to 119 have no row.
        QCOMPARE(cell(dlg, 98, 0), QString("1"));
        dlg.slot_save_clicked();
        QCOMPARE(longTour->steps.size(), 99);
    }
    QVERIFY(mBoxes.isEmpty());
}

void tst_TourConfig::cancelChangesNothing()
{
    tpSiteTours tours(new tcSiteTours("Cam", 0, 0));
    const tpTour first = makeTour("Tour_1", {{2, 8, 10}}, true);
    tours->addTour(first);
    tcTourConfig dlg(nullptr, tours, first, 100);
    // Steps, name and loop flag are all changed before cancelling. The dialog was given the
    // channel's own tour object, so an edit written through before saving would show in the checks
    // below.
    fill(dlg, {"9,99", "3,5"});
    nameEdit(dlg)->setText("Other");
    loopBox(dlg)->setChecked(false);
    dlg.slot_cancel_clicked();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(tours->tourNames(), QStringList{"Tour_1"});
    QVERIFY(first->loop);
    QCOMPARE(first->steps.size(), 1);
    QCOMPARE(first->steps[0].preset, 2);
}

QTEST_MAIN(tst_TourConfig)
#include "tst_tourconfig.moc"
