#pragma once
// Keeping stored layouts consistent with the devices: sources of a removed
// device, and cells that follow a device whose name changed.
#include "layoutrecord.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tnLayoutUpkeep {
// Every cell of every grid whose source belongs to the device loses its source
// and format; tiles are not touched. Returns the number of cells cleared.
int removeNodeSources(LayoutRecord &arLayout, const QString &astrNodeName);
// Clears the device's sources in every layout of the map; returns, in map order,
// the layouts that held its sources and whose base grid has no named source left
// because of it (a layout whose base grid was empty before is never listed).
QStringList removeNodeFromLayouts(tmLayouts &arLayouts, const QString &astrNodeName);

// An edited device's connection is replaced, not removed: while a name is
// marked, a removal report for it must leave the layouts' cells alone.
void beginReplace(const QString &astrNodeName);
void endReplace(const QString &astrNodeName);
bool isReplacing(const QString &astrNodeName);
} // namespace tnLayoutUpkeep

// Cells of stored layouts that wait for a renamed device's sources. Cells are
// kept by position (layout, grid, page, row, column) so that a layout replaced
// or deleted in the meantime leaves no dangling reference.
class tcRelinkCells
{
public:
    struct tsCell
    {
        QString layout;
        int grid = 0;
        int page = 0;
        int row = 0;
        int col = 0;
        QString oldId; // the cell's source id when collected
        bool operator==(const tsCell &o) const
        {
            return layout == o.layout && grid == o.grid && page == o.page && row == o.row && col == o.col;
        }
    };

    // Forgets what was collected and collects the cells of every layout whose
    // source's device is astrOldName, keyed by the full id the source will have.
    void collect(const tmLayouts &alLayouts, const QString &astrOldName, const QString &astrNewName);
    void clear();
    QString nodeName() const { return mstrNodeName; }
    bool isEmpty() const { return mmCells.isEmpty(); }
    QList<tsCell> cells(const QString &astrFullId) const { return mmCells.values(astrFullId); }

    // Gives each waiting cell that still exists and still holds its old source
    // the source of its full id;
    // returns the cells given a source. Everything is forgotten afterwards.
    QList<tsCell> apply(tmLayouts &arLayouts, const QList<tpVideoNode> &alSources);

    // The cell at a position, null when the layout or the cell no longer exists.
    static LayoutCellRecord *cellAt(tmLayouts &arLayouts, const tsCell &aCell);

private:
    QString mstrNodeName;
    QMultiMap<QString, tsCell> mmCells;
};
