#pragma once
// The area of the player's main window in which the playback tiles are laid out: square grids of
// 1x1 to 8x8 cells or four layouts with large and small cells, placeholders in empty cells, drag to
// swap, double-click for a single view, selection, and speed or position changes to every tile.
#include <QMap>
#include <QPoint>
#include <QWidget>

class QGridLayout;
class tcFileController;

class tcPlayerViewWidget : public QWidget
{
    Q_OBJECT
public:
    explicit tcPlayerViewWidget(QWidget *apParent = nullptr);
    ~tcPlayerViewWidget() override;

    void insertController(tcFileController *apTile);
    void autoArrange();
    void arrange(int anType);
    void clearTiles();
    void selectTile(tcFileController *apTile);

    static int typeForCount(int anCount);
    int layoutType() const { return mnType; }
    int tileCount() const { return mmTiles.size(); }
    tcFileController *tile(int anIndex) const { return mmTiles.value(anIndex); }
    QGridLayout *gridLayout() const { return mpGrid; }

public slots:
    void slot_speed_time_change(bool timechange);

protected:
    void dragEnterEvent(QDragEnterEvent *apEvent) override;
    void dragMoveEvent(QDragMoveEvent *apEvent) override;
    void dropEvent(QDropEvent *apEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *apEvent) override;
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseMoveEvent(QMouseEvent *apEvent) override;

private:
    void emptyLayout();
    tcFileController *tileAt(const QPoint &aPos) const;
    void place(int anIndex, int anRow, int anCol, int anRowSpan, int anColSpan);

    QGridLayout *mpGrid = nullptr;
    QMap<int, tcFileController *> mmTiles;
    int mnNextIndex = 0;
    int mnType = 0;
    int mnPreviousType = 0;
    QPoint mDragStart{-1, -1};
};
