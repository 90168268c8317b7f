#pragma once
// The tiles and page widgets of a layout record: what shows a layout on
// screen. The record (core) keeps its cells and sources; this class drives the
// tiles its cells hold, finds them and lists what they show.
#include "layoutrecord.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>

class QBoxLayout;
class QLayout;
class QWidget;
class VideoViewer;
typedef QSharedPointer<VideoViewer> tpVideoViewer;

class LayoutTiles
{
public:
    explicit LayoutTiles(LayoutRecord &arLayout) : mrLayout(arLayout) {}

    // The video tile a cell holds; null for none or for a tile of another kind.
    static tpVideoViewer viewerOf(const tpCellTile &apTile);

    // ---- page widgets ----
    // One page widget with a grid layout per page of the current grid, in the box.
    void createPageWidgets(QWidget *apParent, QBoxLayout *apBox);
    void removePageWidgets(QBoxLayout *apBox);
    // Takes the page's widget out of the layout, schedules its deletion and forgets it.
    static void removePageWidget(LayoutPageRecord &arPage, QLayout *apLayout);

    // ---- the current page ----
    // The record's page change, then every tile of the grid refreshes its format and overlay.
    void setCurrentPage(int aiPage);
    void applyOverlaySetting();
    void setStreamingAll(bool abStart, bool abClearSurface);
    tpVideoViewer viewerAtCell(int aiRow, int aiCol);
    tpVideoViewer viewerAt(int aiIndex);
    int cellIndexOf(const tpVideoViewer &apViewer);
    bool pageContainsViewer(const tpVideoViewer &apViewer);
    tpVideoViewer firstViewerWithSource();
    QList<tpVideoViewer> viewersShowing(const QString &astrSourceId);
    int pageOfSource(const QString &astrSourceId);
    tpVideoViewer viewerAtPosition(int aiKey, int aiPage, int aiRow, int aiCol) const;

    // ---- whole grids ----
    tsCellPosition findViewer(const tpVideoViewer &apViewer, int aiKey) const;
    QList<tpVideoViewer> allViewers() const;
    QList<tpVideoViewer> floatingViewers() const;
    int floatingViewerCount() const;

    // ---- changes ----
    void setViewerAt(const tpVideoViewer &apViewer, int aiRow, int aiCol);
    // The two tiles' cells of the current page exchange tiles, sources and formats.
    void swapViewers(const tpVideoViewer &apA, const tpVideoViewer &apB);
    // The operator removed the tile's source: its cell of the current grid forgets it,
    // and so do the other grids unless another cell of the current grid still shows it.
    void forgetViewerSource(const tpVideoViewer &apViewer, const QString &astrSourceId);
    void dropIdleSources();

    // ---- node lists ----
    tmNodeMap currentPageNodes();
    tmNodeMap selectedPageNodes();
    tmNodeMap pageNodes();
    tmNodeMap searchableNodes();
    tmNodeMap allNodes() const;

private:
    LayoutRecord &mrLayout;
};
