// Square layouts of the tiles with placeholders in empty cells; stands in until the player's full
// tile grid (fixed layouts, drag and drop, single view) takes its place in createTileGrid.
#include "filecontroller.h"
#include "tilegrid.h"

#include <QDateTime>
#include <QGridLayout>
#include <QMap>
#include <QtMath>

namespace {
// The map holds the inserted tiles, keyed by cell from 0 without gaps. Placeholders are not in it:
// they exist as layout items and are deleted whenever the layout is emptied.
class tcSimpleTileGrid : public tcTileGrid
{
public:
    explicit tcSimpleTileGrid(QWidget *apParent) : tcTileGrid(apParent), mpWindow(apParent)
    {
        mpLayout = new QGridLayout(this);
        mpLayout->setSpacing(2);
        mpLayout->setContentsMargins(2, 2, 2, 2);
        tcSimpleTileGrid::clearTiles();
    }

    void clearTiles() override
    {
        // Emptied while the tiles still live, because emptyLayout reads each widget's file name.
        // The map is cleared before autoArrange, which would otherwise lay out deleted tiles.
        emptyLayout();
        qDeleteAll(mmTiles);
        mmTiles.clear();
        autoArrange();
    }
    void insertController(tcFileController *apTile) override
    {
        apTile->setViewIndex(mmTiles.size());
        mmTiles.insert(mmTiles.size(), apTile);
    }
    void autoArrange() override
    {
        const int n = mmTiles.size();
        // The smallest square that holds all tiles: 5 tiles give a side of 3, so type 2 with four
        // placeholders. No tile, or more than 64, gives a single cell.
        const int side = n <= 1 || n > 64 ? 1 : int(qCeil(qSqrt(double(n))));
        arrange(side - 1);
        if (!mmTiles.isEmpty()) {
            for (tcFileController *pTile : mmTiles)
                pTile->setPaintFlag(false);
            mmTiles.first()->setPaintFlag(true);
        }
    }
    void arrange(int anType) override
    {
        // Side length for each layout type: 0 to 7 give 1 to 8, type 8 gives 3 and types 9 to 11
        // give 4. Any other type leaves the grid empty.
        static const int sides[] = {1, 2, 3, 4, 5, 6, 7, 8, 3, 4, 4, 4};
        emptyLayout();
        if (anType < 0 || anType > 11)
            return;
        const int side = sides[anType];
        for (int index = 0; index < side * side; ++index) {
            // value gives null for a cell without a tile. Tiles beyond the last cell stay in the
            // map but are not placed.
            tcFileController *pTile = mmTiles.value(index);
            if (!pTile) {
                pTile = new tcFileController(QString(), QDateTime(), QString(), mpWindow);
                pTile->installEventFilter(mpWindow);
                pTile->setMouseTracking(true);
                pTile->setViewIndex(index);
            }
            // With side 3, index 5 goes to row 1, column 2.
            mpLayout->addWidget(pTile, index / side, index % side);
            pTile->show();
        }
    }
    QList<tcFileController *> tiles() const override { return mmTiles.values(); }
    void slot_speed_time_change(bool abTimeChange) override
    {
        for (tcFileController *pTile : mmTiles)
            pTile->speedTimeChange(abTimeChange);
    }

private:
    void emptyLayout()
    {
        // takeAt hands over the layout item but not its widget, so the item is deleted here while
        // an inserted tile is just hidden for the next arrangement.
        while (QLayoutItem *pItem = mpLayout->takeAt(0)) {
            if (auto *pTile = qobject_cast<tcFileController *>(pItem->widget())) {
                pTile->hide();
                // The map lookup keeps an inserted tile that has no file name from being deleted
                // as a placeholder.
                if (pTile->fileName().isEmpty() && !mmTiles.values().contains(pTile))
                    delete pTile;
            }
            delete pItem;
        }
    }

    QWidget *mpWindow;
    QGridLayout *mpLayout;
    QMap<int, tcFileController *> mmTiles;
};
} // namespace

tcTileGrid *createTileGrid(QWidget *apParent)
{
    return new tcSimpleTileGrid(apParent);
}
