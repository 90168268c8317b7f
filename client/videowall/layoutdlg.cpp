/*
 * Lets the operator name a new layout and shape its grid on a live preview of frames. Changing a
 * dimension rebuilds a plain grid; Shift-clicks collect cells in mhSelected, and releasing Shift
 * turns them into rectangles in mmMerged, from which the preview is drawn again. mmMerged is thus
 * the result the caller reads, while the frames and the grid layout are throwaway objects replaced
 * at each rebuild. Accepting succeeds only once the name passes validation.
 */
#include "layoutdlg.h"
#include "ui_layoutdlg.h"

#include "appglobals.h"
#include "layoutmgr.h"
#include "tilehost.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>

LayoutDlg::LayoutDlg(const QString &astrName, QWidget *apParent) : QDialog(apParent), mpUi(new Ui::LayoutDlg)
{
    // Removes the "?" button that some platforms put in a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    mpUi->setupUi(this);
    mpUi->lineEdit_name->setText(astrName);
    connect(mpUi->spinBox_width, QOverload<int>::of(&QSpinBox::valueChanged), this, &LayoutDlg::slot_dimChanged);
    connect(mpUi->spinBox_height, QOverload<int>::of(&QSpinBox::valueChanged), this, &LayoutDlg::slot_dimChanged);
    // The dialog filters its own events. Presses on preview frames get here too, because a plain
    // QFrame leaves them unhandled and Qt passes them up to the parent.
    installEventFilter(this);
    // The spin boxes were connected after setupUi() had set their values, so the first preview
    // must be built by hand.
    slot_dimChanged(0);
}

LayoutDlg::~LayoutDlg()
{
    // Frees just the generated struct; the widgets it points to are children of the dialog and go
    // with it.
    delete mpUi;
}

QString LayoutDlg::layoutName() const
{
    // Trims the ends and collapses inner white space, so "  Front   door " becomes "Front door".
    // validate() tests this same form, not the raw text.
    return mpUi->lineEdit_name->text().simplified();
}

int LayoutDlg::gridWidth() const
{
    return mpUi->spinBox_width->value();
}

int LayoutDlg::gridHeight() const
{
    return mpUi->spinBox_height->value();
}

// Ask for this anew after each clearPreview(), which deletes the old grid layout; a pointer kept
// across it would dangle.
QGridLayout *LayoutDlg::previewLayout() const
{
    return qobject_cast<QGridLayout *>(mpUi->frame->layout());
}

// ---- preview ----

void LayoutDlg::clearPreview()
{
    // A widget accepts a new layout only after its old one is gone. Deleting a layout leaves its
    // widgets alive, so the frames are deleted separately, and mhSelected is emptied because it
    // points to those frames. mmMerged is left untouched, since rebuildPreview() reads it right
    // afterwards.
    delete mpUi->frame->layout();
    qDeleteAll(mlFrames);
    mlFrames.clear();
    mhSelected.clear();
    auto *grid = new QGridLayout(mpUi->frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
}

QFrame *LayoutDlg::addCellFrame(int aiRow, int aiCol, int aiRowSpan, int aiColSpan)
{
    auto *cell = new QFrame(mpUi->frame);
    cell->setFrameShape(QFrame::Box);
    cell->setFrameShadow(QFrame::Plain);
    cell->setLineWidth(1);
    cell->setAutoFillBackground(true);
    previewLayout()->addWidget(cell, aiRow, aiCol, aiRowSpan, aiColSpan);
    mlFrames.append(cell);
    return cell;
}

// Starts over with plain cells, so earlier merges are dropped when a dimension changes. The
// argument is unused because both spin boxes share this slot and the values are read from them
// directly.
void LayoutDlg::slot_dimChanged(int)
{
    clearPreview();
    for (int r = 0; r < gridHeight(); ++r)
        for (int c = 0; c < gridWidth(); ++c)
            addCellFrame(r, c, 1, 1);
    // With nothing selected this records each cell as 1 by 1, so mergedCells() is complete even if
    // the operator never merges: 2 columns by 3 rows give six entries.
    mergeSelection();
}

void LayoutDlg::rebuildPreview()
{
    clearPreview();
    for (int r = 0; r < gridHeight(); ++r) {
        for (int c = 0; c < gridWidth(); ++c) {
            // A position missing from mmMerged lies under a merged cell and gets no frame of its
            // own.
            const auto it = mmMerged.constFind(qMakePair(r, c));
            if (it != mmMerged.cend())
                addCellFrame(r, c, it->first, it->second);
        }
    }
}

// Rebuilds mmMerged from the current preview in two passes: cells not selected keep their spans,
// then the selection is cut into rectangles. In a plain 3 by 3 grid with the top left four cells
// selected, (0,0) grows to 2 by 2 and the other five stay single, leaving six entries.
void LayoutDlg::mergeSelection()
{
    mmMerged.clear();
    QGridLayout *grid = previewLayout();
    int r, c, rs, cs;
    for (int i = 0; i < grid->count(); ++i) {
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        if (!mhSelected.contains(qMakePair(r, c)))
            mmMerged.insert(qMakePair(r, c), qMakePair(rs, cs));
    }
    // Frames were added row by row and the grid keeps that order, so the first selected cell met
    // is the top left one of its rectangle.
    for (int i = 0; i < grid->count(); ++i) {
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        if (!mhSelected.contains(qMakePair(r, c)))
            continue;
        // Grows down the first column and along the first row, then checks the inside. If (0,0),
        // (0,1) and (1,0) are selected but (1,1) is not, both spans reach 2 and the row check cuts
        // rowspan to 1; (1,0) becomes a cell of its own later in the loop.
        int rowspan = 1;
        while (r + rowspan < grid->rowCount() && mhSelected.contains(qMakePair(r + rowspan, c)))
            ++rowspan;
        int colspan = 1;
        while (c + colspan < grid->columnCount() && mhSelected.contains(qMakePair(r, c + colspan)))
            ++colspan;
        // Keep the rectangle to rows that are selected all along: a cell that is
        // not selected must never end up under the merged cell.
        for (int i2 = 1; i2 < rowspan; ++i2) {
            bool full = true;
            for (int j = 1; j < colspan && full; ++j)
                full = mhSelected.contains(qMakePair(r + i2, c + j));
            if (!full) {
                rowspan = i2;
                break;
            }
        }
        // Cells used up leave the selection, so the outer loop passes over them and they get no
        // entry in mmMerged.
        for (int i2 = 0; i2 < rowspan; ++i2)
            for (int j = 0; j < colspan; ++j)
                mhSelected.remove(qMakePair(r + i2, c + j));
        mmMerged.insert(qMakePair(r, c), qMakePair(rowspan, colspan));
    }
    // Must come last: it deletes the grid that the loops above were reading.
    rebuildPreview();
}

// ---- picking cells ----

void LayoutDlg::selectCell(int aiRow, int aiCol, QFrame *apFrame)
{
    const QPair<int, int> key(aiRow, aiCol);
    // Ends the mutual recursion with checkDiagonal(): each cell enters the selection once, and a
    // null frame marks a position that cannot join.
    if (!apFrame || mhSelected.contains(key))
        return;
    // Inserted before the diagonal checks, which look for this cell in the selection and may call
    // back here.
    mhSelected.insert(key, apFrame);
    QPalette pal = apFrame->palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::blue, Qt::SolidPattern));
    apFrame->setPalette(pal);
    checkDiagonal(aiRow, aiCol, +1, +1);
    checkDiagonal(aiRow, aiCol, +1, -1);
    checkDiagonal(aiRow, aiCol, -1, +1);
    checkDiagonal(aiRow, aiCol, -1, -1);
}

// Fills the square between two selected cells that touch at a corner. With (0,0) selected and
// (1,1) just added, the step -1, -1 finds (0,0) and selects (1,0) and (0,1) as well.
void LayoutDlg::checkDiagonal(int aiRow, int aiCol, int aiRowStep, int aiColStep)
{
    if (!mhSelected.contains(qMakePair(aiRow + aiRowStep, aiCol + aiColStep)))
        return;
    QGridLayout *grid = previewLayout();
    // Only a plain cell that starts at the position can join the square.
    auto plainCellAt = [grid](int r, int c) -> QFrame * {
        // itemAtPosition() also returns a merged cell that merely covers the position, hence the
        // comparison of its origin and spans below.
        QLayoutItem *item = grid->itemAtPosition(r, c);
        if (!item || !item->widget())
            return nullptr;
        int ir, ic, rs, cs;
        grid->getItemPosition(grid->indexOf(item->widget()), &ir, &ic, &rs, &cs);
        if (ir != r || ic != c || rs != 1 || cs != 1)
            return nullptr;
        return qobject_cast<QFrame *>(item->widget());
    };
    selectCell(aiRow, aiCol + aiColStep, plainCellAt(aiRow, aiCol + aiColStep));
    selectCell(aiRow + aiRowStep, aiCol, plainCellAt(aiRow + aiRowStep, aiCol));
}

void LayoutDlg::pickCellUnderCursor(const QMouseEvent *apEvent)
{
    QWidget *under = childAt(mapFromGlobal(apEvent->globalPos()));
    // Only direct children of the preview frame are cells; clicks elsewhere in the dialog are
    // ignored.
    if (!under || under->parentWidget() != mpUi->frame)
        return;
    const int index = previewLayout()->indexOf(under);
    if (index < 0)
        return;
    int r, c, rs, cs;
    previewLayout()->getItemPosition(index, &r, &c, &rs, &cs);
    // Cells merged earlier cannot be picked again, as only 1 by 1 cells enter the selection.
    if (mbShiftHeld && rs == 1 && cs == 1)
        selectCell(r, c, qobject_cast<QFrame *>(under));
}

void LayoutDlg::onShiftKey(bool abPressed)
{
    if (abPressed) {
        mbShiftHeld = true;
        return;
    }
    // A release without a press seen here, as when Shift was already down before the dialog got
    // the keyboard, changes nothing.
    if (mbShiftHeld) {
        for (QFrame *frame : qAsConst(mhSelected))
            frame->setPalette(QApplication::palette(frame));
        mergeSelection();
    }
    mbShiftHeld = false;
}

bool LayoutDlg::eventFilter(QObject *apWatched, QEvent *apEvent)
{
    if (apWatched == this) {
        switch (apEvent->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto *key = static_cast<QKeyEvent *>(apEvent);
            // Auto-repeat is ignored, so holding Shift counts as one press and one release.
            if (key->key() == Qt::Key_Shift && !key->isAutoRepeat())
                onShiftKey(apEvent->type() == QEvent::KeyPress);
            break;
        }
        case QEvent::MouseButtonPress:
            pickCellUnderCursor(static_cast<QMouseEvent *>(apEvent));
            break;
        default:
            break;
        }
    }
    // Events are only observed, never swallowed here, so the dialog still handles its keys and
    // clicks as usual.
    return QDialog::eventFilter(apWatched, apEvent);
}

// ---- validation ----

bool LayoutDlg::validate()
{
    const QString name = layoutName();
    QString message;
    if (name.isEmpty()) {
        message = tr("Please provide a layout name.");
    } else if (name.startsWith(QLatin1Char('@'))) {
        message = name + tr(" is a reserved layout name.");
    } else {
        // Without a tile host or layout manager the check for duplicates is skipped and the name
        // passes.
        const QSharedPointer<LayoutMgr> mgr = tileHost() ? tileHost()->layoutManager() : QSharedPointer<LayoutMgr>();
        if (mgr && mgr->layoutByName(name))
            message = name + tr(" is already defined.");
    }
    if (message.isEmpty())
        return true;
    mpUi->label_hint->setText(message);
    mpUi->lineEdit_name->setFocus();
    // The hint stays until the operator edits the name. UniqueConnection keeps repeated failed
    // attempts from stacking up connections.
    connect(mpUi->lineEdit_name, &QLineEdit::textEdited, this, &LayoutDlg::slot_textEdited, Qt::UniqueConnection);
    return false;
}

void LayoutDlg::slot_textEdited(const QString &)
{
    mpUi->label_hint->clear();
    // Disconnects itself, as the hint needs clearing once per failed attempt.
    disconnect(mpUi->lineEdit_name, &QLineEdit::textEdited, this, &LayoutDlg::slot_textEdited);
}

void LayoutDlg::accept()
{
    // On failure the base class is not called, so the dialog stays open with the hint shown.
    if (validate())
        QDialog::accept();
}
