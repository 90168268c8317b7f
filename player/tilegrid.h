#pragma once
// What the main window needs of the tile grid, and the grid it gets.
#include <QWidget>

class tcFileController;

class tcTileGrid : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Deletes every tile; the grid then shows one placeholder tile.
    virtual void clearTiles() = 0;
    // Takes a tile; it is placed at the next arrangement.
    virtual void insertController(tcFileController *apTile) = 0;
    // Chooses the layout from the number of tiles.
    virtual void autoArrange() = 0;
    // Lays the tiles out in one of the grid's layout types.
    virtual void arrange(int anType) = 0;
    virtual QList<tcFileController *> tiles() const = 0;

public slots:
    // Every speed or position change of the transport bar reaches every tile.
    virtual void slot_speed_time_change(bool abTimeChange) = 0;
};

// The grid for a main window (apParent is the window: placeholder tiles are made with it as parent).
tcTileGrid *createTileGrid(QWidget *apParent);
