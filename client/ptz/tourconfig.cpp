/*
 * Lets the user type one tour as rows of preset and dwell, and changes the tour only on save.
 * Opening a cell makes the delegate signal, and the slot then puts suggested values into empty
 * cells. Saving checks the entries, renames or creates the tour and rebuilds its steps from the
 * complete rows. An existing tour is changed in place, so other holders of the same pointer see
 * the result; cancelling leaves it as it was.
 */
#include "tourconfig.h"

#include "messagebox.h"
#include "tourcelledit.h"
#include "tourtable.h"
#include "ui_tourconfig.h"

#include <algorithm>

tcTourConfig::tcTourConfig(QWidget *apParent, tpSiteTours apSiteTours, tpTour apTour, int anSpeed)
    : QDialog(apParent), mpUi(new Ui_tcTourConfig), mpSiteTours(std::move(apSiteTours)), mpTour(std::move(apTour)),
      mpDelegate(new tcTableEditDelegate), mnSpeed(anSpeed)
{
    mpUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(mpUi->btnSave, &QPushButton::clicked, this, &tcTourConfig::slot_save_clicked);
    connect(mpUi->btnCancel, &QPushButton::clicked, this, &tcTourConfig::slot_cancel_clicked);

    QTableWidget *table = mpUi->tableWidget_tour;
    tnTourTable::setup(table, "tcTourConfig");
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Moving to a cell is enough to open its editor, and with it to fill in a suggestion.
    table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    table->setItemDelegate(mpDelegate);
    connect(mpDelegate, &tcTableEditDelegate::editMode, this, &tcTourConfig::slot_tourEditMode);

    if (mpTour) {
        setWindowTitle(tr("Edit Tour"));
        mpUi->edtName->setText(mpTour->name);
        mpUi->chkLoop->setChecked(mpTour->loop);
        tnTourTable::showSteps(table, mpTour);
    } else {
        setWindowTitle(tr("Create Tour"));
        mpUi->edtName->setText(mpSiteTours ? mpSiteTours->defaultTourName() : QString());
        mpUi->chkLoop->setChecked(true);
    }
}

tcTourConfig::~tcTourConfig()
{
    // The view goes with the form; it must not keep the delegate past it.
    mpUi->tableWidget_tour->setItemDelegate(nullptr);
    // It was created without a parent and the view does not take ownership, so it is deleted here.
    delete mpDelegate;
    delete mpUi;
}

QString tcTourConfig::cellText(int anRow, int anCol) const
{
    // A cell that was never filled has no item; it reads as empty text.
    const QTableWidgetItem *item = mpUi->tableWidget_tour->item(anRow, anCol);
    return item ? item->text() : QString();
}

void tcTourConfig::slot_tourEditMode(bool abEdit, int anRow, int anCol)
{
    if (abEdit) {
        if (!hasText(anRow, 0) && !hasText(anRow, 1)) {
            // The preset goes first: the dwell suggestion is empty for a row that has no preset
            // yet.
            fillDefault(anRow, 0);
            fillDefault(anRow, 1);
        } else {
            fillDefault(anRow, anCol);
        }
    } else if (anCol == 1) {
        // A dwell that was cleared gets its suggestion back on leaving the cell, while a cleared
        // preset stays empty so that a row can be taken out of the tour.
        fillDefault(anRow, 1);
    }
}

void tcTourConfig::fillDefault(int anRow, int anCol)
{
    if (anCol < 0 || anCol > 1 || anRow < 0 || anRow >= tnTourTable::kRows)
        return;
    if (hasText(anRow, anCol))
        return;
    const QString value = suggestValue(anRow, anCol);
    if (QTableWidgetItem *item = mpUi->tableWidget_tour->item(anRow, anCol))
        item->setText(value);
    else
        mpUi->tableWidget_tour->setItem(anRow, anCol, new QTableWidgetItem(value));
}

QString tcTourConfig::suggestValue(int anRow, int anCol) const
{
    int n = 0;
    // n ends as the first row without a preset, which is the row where the next step belongs.
    while (n < tnTourTable::kRows && hasText(n, 0))
        ++n;
    if (anCol == 0) {
        if (anRow > n)
            return QString();
        QVector<int> presets;
        for (int i = 0; i < n; ++i) {
            const int v = cellText(i, 0).toInt();
            if (v != 0)
                presets << v;
        }
        std::sort(presets.begin(), presets.end());
        int candidate = 1;
        // Steps through the sorted presets until one lies above the candidate: 1, 2, 4 gives 3,
        // and 1, 2, 3 gives 4.
        for (int v : qAsConst(presets)) {
            if (v > candidate)
                break;
            ++candidate;
        }
        return QString::number(candidate);
    }
    if (anCol == 1) {
        if (anRow >= n)
            return QString();
        // Repeats the nearest dwell above that is not 0; with none there, the row gets 10 seconds.
        for (int i = anRow - 1; i >= 0; --i) {
            const int v = cellText(i, 1).toInt();
            if (v != 0)
                return QString::number(v);
        }
        return QStringLiteral("10");
    }
    return QString();
}

void tcTourConfig::slot_save_clicked()
{
    const QString name = mpUi->edtName->text();
    if (name.isEmpty()) {
        tnMsgBox::information(this, tr("Entry Required"), tr("Tour name may not be blank."));
        return;
    }
    QTableWidget *table = mpUi->tableWidget_tour;
    bool anyText = false;
    for (int r = 0; r < table->rowCount() && !anyText; ++r)
        anyText = hasText(r, 0) || hasText(r, 1);
    if (!anyText) {
        tnMsgBox::information(this, tr("Entry Required"), tr("Tour may not be empty."));
        return;
    }
    // An edited tour may keep its own name, which the check for duplicates would otherwise find in
    // the list and refuse.
    const bool sameName = mpTour && name.compare(mpTour->name, Qt::CaseInsensitive) == 0;
    if (!sameName && mpSiteTours && mpSiteTours->tourNames().contains(name, Qt::CaseInsensitive)) {
        tnMsgBox::information(this, tr("Invalid Entry"),
                              tr("A tour with the name '%1' already exists for this site and channel. Please "
                                 "enter a unique name.")
                                  .arg(name));
        return;
    }
    if (mpTour) {
        if (!sameName) {
            // The tour is taken out while it still has the old name, because removal goes by name.
            if (mpSiteTours)
                mpSiteTours->removeTour(mpTour->name);
            mpTour->name = name;
            if (mpSiteTours)
                mpSiteTours->addTour(mpTour);
        }
        // Drops the old steps; otherwise a tour cut from five steps to three would keep the last
        // two.
        mpTour->resize(0);
    } else {
        mpTour.reset(new tsTour);
        mpTour->name = name;
        if (mpSiteTours)
            mpSiteTours->addTour(mpTour);
    }
    mpTour->loop = mpUi->chkLoop->isChecked();
    storeSteps();
    done(QDialog::Accepted);
}

void tcTourConfig::storeSteps()
{
    int k = 0;
    for (int r = 0; r < tnTourTable::kRows; ++r) {
        // Half-filled and blank rows are left out without using up an index: if rows 0 and 2 are
        // complete, they become steps 0 and 1.
        if (!hasText(r, 0) || !hasText(r, 1))
            continue;
        mpTour->setStep(k, cellText(r, 0).toInt(), cellText(r, 1).toInt(), mnSpeed);
        ++k;
    }
}

void tcTourConfig::slot_cancel_clicked()
{
    done(QDialog::Rejected);
}
