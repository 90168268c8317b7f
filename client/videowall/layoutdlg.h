#pragma once
// The modal "New Layout" dialog: a name, a grid of 1 to 6 columns by 1 to 6
// rows, and cells combined by clicking them with Shift held.
#include "layoutrecord.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>

class QFrame;
class QGridLayout;
class QMouseEvent;
namespace Ui {
class LayoutDlg;
}

class LayoutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit LayoutDlg(const QString &astrName, QWidget *apParent = nullptr);
    ~LayoutDlg() override;

    QString layoutName() const;
    int gridWidth() const;
    int gridHeight() const;
    // (row, column) of every shown cell -> (rowspan, colspan).
    tmMergedCells mergedCells() const { return mmMerged; }

public slots:
    void accept() override;
    void slot_dimChanged(int aiUnused);
    void slot_textEdited(const QString &astrText);

protected:
    bool eventFilter(QObject *apWatched, QEvent *apEvent) override;

private:
    bool validate();
    void rebuildPreview();
    void mergeSelection();
    void selectCell(int aiRow, int aiCol, QFrame *apFrame);
    void checkDiagonal(int aiRow, int aiCol, int aiRowStep, int aiColStep);
    void pickCellUnderCursor(const QMouseEvent *apEvent);
    void onShiftKey(bool abPressed);
    QGridLayout *previewLayout() const;
    // A cell frame of the preview at (row, column) with the spans given.
    QFrame *addCellFrame(int aiRow, int aiCol, int aiRowSpan, int aiColSpan);
    void clearPreview();

    Ui::LayoutDlg *mpUi;
    QList<QFrame *> mlFrames;
    QHash<QPair<int, int>, QFrame *> mhSelected;
    tmMergedCells mmMerged;
    bool mbShiftHeld = false;
};
