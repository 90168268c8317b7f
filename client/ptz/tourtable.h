#pragma once
// The two-column step table (Preset, Dwell) that the dock and the tour editor
// share: its set-up and the showing of a tour's steps.
#include "ptztour.h"

class QTableWidget;

namespace tnTourTable {

constexpr int kRows = 99;

// Columns, rows, titles, tool tips (translated in the caller's context), stretch and the selection colour.
void setup(QTableWidget *apTable, const char *apContext);
// Empties every cell; the rows stay.
void clearCells(QTableWidget *apTable);
// Row i shows step i's preset and dwell (the first kRows steps).
void showSteps(QTableWidget *apTable, const tpTour &apTour);

} // namespace tnTourTable
