#pragma once
// Shows one layout at a time in the main window's video area: one page
// widget per page of the layout's current grid in a horizontal scroll area.
#include "layouttiles.h"

#include <QJsonObject>
#include <QMultiHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QSharedPointer>

class QHBoxLayout;
class QKeyEvent;
class QScrollBar;
class QWidget;
class LayoutsTree;
class LayoutMgr;
class NetNode;
typedef QSharedPointer<NetNode> tpNetNode;

// What the video wall asks of the main window beyond the tiles' needs
// (reached through gpMainWindow; tests install a fake window).
class tcWallHost
{
public:
    virtual ~tcWallHost() = default;
    // Binds the page dots to the page area's scroll bar and routes page requests to the manager.
    virtual void bindPageArea(QScrollBar *apBar, LayoutMgr *apMgr) = 0;
    virtual void stopSequence() = 0;
    virtual void handleKeyPress(QKeyEvent *apEvent) = 0;
    virtual void loadLayout(const QString &astrName, bool abStartStreams) = 0;
    virtual void newLayout() = 0;
    virtual void showMessage(const QString &astrText, int aiSeconds) = 0;
};

class LayoutMgr : public QObject
{
    Q_OBJECT
public:
    explicit LayoutMgr(const QSharedPointer<tmLayouts> &apLayouts);
    ~LayoutMgr() override;

    // Builds the page area in the video area and opens the start layout.
    void init(QWidget *apVideoArea, LayoutsTree *apTree, bool abStartStreams);
    // Shows a stored layout (a working copy of it). With abKeepTiles each tile of the layout shown
    // whose source the new one shows again moves into its new cell as it is: playing on, or idle
    // as the operator left it (abStartStreams starts only those to play).
    void load(QString astrName, bool abStartStreams, bool abStopSequence, bool abKeepTiles = false);

    // The stored layout of that name, empty when the map has none.
    tpLayoutRecord layoutByName(const QString &astrName) const;
    bool createLayout(const QString &astrName, int aiRows, int aiCols, int aiPages,
                      const tmMergedCells *apMerged = nullptr);
    bool isFavorite(const QString &astrName) const;
    bool currentLayoutContains(const QString &astrSourceId) const;
    void clearLayout();
    // Stores the working copy under its name.
    bool saveCurrent();
    // Stores the working copy under another name and lists it in the tree; the
    // working copy keeps its name. The copy keeps the grid shown beside the base grid.
    bool saveLayoutAs(const QString &astrName);

    // Whether the current layout's current page holds the tile.
    bool currentPageContains(const tpVideoViewer &apViewer) const;
    // Equal stretch for every row and column of the current page's grid layout.
    void applyStretch();
    // Drops every page of the layout's current grid but the first.
    void trimToFirstPage(const tpLayoutRecord &apLayout);

    // ---- pages ----
    void scrollToPage(int aiPage);
    void showPageOf(const QString &astrSourceId);
    void resizePageArea(bool abKeepAtEnd);
    QScrollArea *scrollArea() const { return mpScrollArea; }

    // ---- tiles ----
    void placeViewer(const QString &astrSourceId, int aiRow, int aiCol, int aiRowSpan, int aiColSpan,
                     bool abStartStreams);
    static void parkViewer(const tpVideoViewer &apViewer);

    // ---- grid sizes ----
    void setGridDim(int aiSize);
    void switchGrid(int aiSize);
    void normaliseUnnamedLayouts(tmLayouts aLayouts);

    // ---- selection and operations on the shown tiles ----
    void showSelectedPage();
    bool viewerOnScreen(const tpVideoViewer &apViewer) const;
    // The two tiles of the current page exchange their cells and grid places.
    void swapTiles(const tpVideoViewer &apA, const tpVideoViewer &apB);
    void addNodeJson(const QJsonObject &aNode);
    void resetBorders();
    void endCaptures();
    static QList<tpVideoViewer> playingViewers(const tpLayoutRecord &apLayout, bool abWithFloating);
    static QMap<int, tpVideoViewer> selectedViewers(const tpLayoutRecord &apLayout);
    static void highlightNode(const tpLayoutRecord &apLayout, const QJsonObject &aNode);
    static void clearSources(const tpLayoutRecord &apLayout);
    static void setMessagesHiddenAll(const tpLayoutRecord &apLayout, bool abHidden);
    static tpVideoViewer addFloatingViewer(const tpLayoutRecord &apLayout, const tpVideoNode &apSource);
    static void closeFloatingViewers(const tpLayoutRecord &apLayout);

    // The layout shown (tests and tools set it directly).
    tpLayoutRecord currentLayout() const { return mpCurrent; }
    void setCurrentLayout(const tpLayoutRecord &apLayout) { mpCurrent = apLayout; }
    QSharedPointer<tmLayouts> layouts() const { return mpLayouts; }

signals:
    void sig_showPage(int aiPage);

public slots:
    void slot_pageChanged(int aiPage);
    void slot_showPage(int aiPage);

protected:
    bool eventFilter(QObject *apWatched, QEvent *apEvent) override;

    // Places the tiles of every page of the current grid; a cell whose source has a
    // tile among apMoving (by full source id) takes that tile, which keeps its stream,
    // or stays idle when the operator stopped it.
    void placeAllViewers(bool abStartStreams, QMultiHash<QString, tpVideoViewer> *apMoving = nullptr);
    // Puts a tile into the cell (row, col) of the current page and shows the cell's source on it.
    void placeTile(const tpVideoViewer &apTile, int aiRow, int aiCol, int aiRowSpan, int aiColSpan,
                   bool abStartStreams);
    // Parks and releases every tile of the current grid.
    void releaseViewers();
    // The tiles of the current grid that show a source, by full source id, to be placed again.
    QMultiHash<QString, tpVideoViewer> takeMovingTiles();
    void makePageCurrent(int aiPage);
    // Files a copy of the working copy under that name, in the map and the settings file;
    // with abShownGrid the copy keeps the grid shown (LayoutRecord::copyWithShownGrid).
    bool store(const QString &astrName, bool abShownGrid);

    tpLayoutRecord mpCurrent;
    QWidget *mpVideoArea = nullptr;
    LayoutsTree *mpTree = nullptr;
    QSharedPointer<tmLayouts> mpLayouts;
    QWidget *mpPageContainer = nullptr;
    QPointer<QScrollArea> mpScrollArea;
    QHBoxLayout *mpPageBox = nullptr;
};
