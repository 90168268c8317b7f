/*
 * Sets up and fills a table of fixed size in which each row stands for one tour step, with the
 * preset in column 0 and the dwell in column 1.
 */
#include "tourtable.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QTableWidget>

namespace tnTourTable {

void setup(QTableWidget *apTable, const char *apContext)
{
    apTable->setStyleSheet(QStringLiteral("QTableView { selection-background-color: palette(Highlight); }"));
    apTable->setColumnCount(2);
    apTable->setRowCount(kRows);
    auto *preset = new QTableWidgetItem(QCoreApplication::translate(apContext, "Preset"));
    preset->setToolTip(
        QCoreApplication::translate(apContext, "Preset Number: The preset number to go to for the tour step."));
    auto *dwell = new QTableWidgetItem(QCoreApplication::translate(apContext, "Dwell"));
    dwell->setToolTip(QCoreApplication::translate(apContext, "Dwell Seconds: The number of seconds to remain at the "
                                                             "preset position before going to the next preset in the "
                                                             "tour."));
    // The table takes ownership of header and cell items, so they are not deleted here.
    apTable->setHorizontalHeaderItem(0, preset);
    apTable->setHorizontalHeaderItem(1, dwell);
    apTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

void clearCells(QTableWidget *apTable)
{
    // Unlike clear(), this keeps the header items with their titles and tool tips.
    apTable->clearContents();
}

void showSteps(QTableWidget *apTable, const tpTour &apTour)
{
    if (!apTour)
        return;
    // Steps beyond the last row are not shown. Rows after the last step keep their old text, so a
    // table that showed a longer tour has to be cleared first.
    const int n = qMin(apTour->steps.size(), apTable->rowCount());
    for (int i = 0; i < n; ++i) {
        const tsTourStep &s = apTour->steps.at(i);
        apTable->setItem(i, 0, new QTableWidgetItem(QString::number(s.preset)));
        apTable->setItem(i, 1, new QTableWidgetItem(QString::number(s.dwell)));
    }
}

} // namespace tnTourTable
