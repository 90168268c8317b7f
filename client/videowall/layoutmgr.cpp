/*
 * Shows one layout at a time as a row of page widgets inside a scroll area and fills the cells
 * with viewer tiles. init() comes first: it builds the scroll area that load() fills and picks the
 * start layout. load() and switchGrid() follow the same path: collect tiles worth keeping, release
 * the old cells, rebuild the page widgets, place tiles, then restore the page. mpCurrent is a
 * working copy of a record in mpLayouts, and edits to it reach the map through store(). Pages
 * asked for with sig_showPage are shown later, from the event loop.
 */
#include "layoutmgr.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "layoutstree.h"
#include "logging.h"
#include "netnode.h"
#include "pagewidget.h"
#include "layouttiles.h"
#include "videonode.h"
#include "tilehost.h"
#include "videoviewer.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTime>
#include <climits>

namespace {

tcWallHost *wallHost()
{
    // Null when there is no main window or it does not implement tcWallHost, so callers test the
    // result before use.
    return dynamic_cast<tcWallHost *>(gpMainWindow);
}

tpVideoViewer viewerOf(const LayoutCellRecord &arCell)
{
    return LayoutTiles::viewerOf(arCell.viewer);
}

QString settingText(const QString &astrKey)
{
    // Without a settings database the answer is the same empty string as for an unset key.
    return gpSettingsDb ? gpSettingsDb->value(astrKey).toString() : QString();
}

QString mapKey(const QString &astrName)
{
    return LayoutNames::baseName(astrName);
}

// Visits every real cell of every page of the layout's current grid.
template <typename Visit>
void forEachShownCell(const tpLayoutRecord &apLayout, Visit afVisit)
{
    if (!apLayout)
        return;
    // find() rather than operator[], which would add an empty grid for an unknown size. The
    // visitor gets the cell by reference and may change it, as releaseViewers() does.
    auto it = apLayout->grids.find(apLayout->grid);
    if (it == apLayout->grids.end())
        return;
    for (int p = 0; p < it->pages.size(); ++p)
        for (auto &cells : it->pages[p].rows)
            for (LayoutCellRecord &cell : cells)
                afVisit(p, cell);
}

// The current page of the layout's current grid, null when it does not exist.
LayoutPageRecord *pageRecord(const tpLayoutRecord &apLayout)
{
    if (!apLayout)
        return nullptr;
    auto it = apLayout->grids.find(apLayout->grid);
    if (it == apLayout->grids.end() || apLayout->page < 0 || apLayout->page >= it->pages.size())
        return nullptr;
    // Points into the grid's page list, so it must not be kept across a change of that list such
    // as trimToFirstPage().
    return &it->pages[apLayout->page];
}

} // namespace

LayoutMgr::LayoutMgr(const QSharedPointer<tmLayouts> &apLayouts) : mpLayouts(apLayouts)
{
    // A caller without a shared map gets an empty one of its own, so the other methods can use
    // mpLayouts untested.
    if (!mpLayouts)
        mpLayouts.reset(new tmLayouts);
}

LayoutMgr::~LayoutMgr()
{
    // The page area belongs to no widget: it goes with the manager.
    if (mpScrollArea && !mpScrollArea->parent())
        delete mpScrollArea.data();
}

// ---------------------------------------------------------------- set-up

void LayoutMgr::init(QWidget *apVideoArea, LayoutsTree *apTree, bool abStartStreams)
{
    // Meant to run once per manager: each run makes a new scroll area, page box and container.
    // Without a video area the scroll area stays parentless, and the destructor then deletes it.
    mpVideoArea = apVideoArea;
    mpTree = apTree;
    mpScrollArea = new QScrollArea;
    mpPageBox = new QHBoxLayout;
    mpPageContainer = new QWidget;
    if (mpVideoArea) {
        auto *grid = new QGridLayout(mpVideoArea);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        grid->addWidget(mpScrollArea, 0, 0);
    }
    mpPageBox->setContentsMargins(0, 0, 0, 0);
    mpPageBox->setSpacing(0);
    mpScrollArea->setWidget(mpPageContainer);
    mpPageContainer->setLayout(mpPageBox);
    // The bars are hidden, but the horizontal one still does the paging: scrollToPage() moves its
    // value.
    mpScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mpScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mpScrollArea->setWidgetResizable(true);
    mpScrollArea->setFrameShape(QFrame::NoFrame);
    mpScrollArea->show();
    mpPageContainer->show();
    mpScrollArea->installEventFilter(this);

    // Queued, so a page asked for in the middle of a grid switch is scrolled to only after the
    // emitting code has returned to the event loop.
    connect(this, &LayoutMgr::sig_showPage, this, &LayoutMgr::slot_showPage, Qt::QueuedConnection);
    if (tcWallHost *host = wallHost())
        host->bindPageArea(mpScrollArea->horizontalScrollBar(), this);

    // The start layout: login choice, else the favourite, else the last one shown.
    QString name;
    // When no key names a known layout, the loop ends with the last-layout text in name, possibly
    // empty or unknown to the map; the fallback further down deals with that.
    for (const QString &key : {tnConst::kLoginLayout, tnConst::kFavoriteLayout, tnConst::kLastLayout}) {
        name = settingText(key);
        if (!name.isEmpty() && mpLayouts->contains(mapKey(name)))
            break;
    }
    // Raising the version to 2 makes this conversion run once. It takes the old entries out of the
    // map, so a start name that pointed to one of them is translated to a standard name as well.
    if (gpSettingsDb && gpSettingsDb->version() == 1) {
        normaliseUnnamedLayouts(gpSettingsDb->loadLayouts(1));
        gpSettingsDb->setVersion(2);
        gpSettingsDb->save();
        const int legacy = LayoutNames::legacyIndex(name);
        if (legacy > 0)
            name = LayoutNames::standardName(legacy);
    }
    // Both branches give the layouts for the tree. Without a database the standard layout is
    // removed from a copy, so mpLayouts keeps it.
    const tmLayouts user = gpSettingsDb ? LayoutNames::userLayouts() : [this] {
        tmLayouts out = *mpLayouts;
        out.remove(tnConst::kLayoutStandard);
        return out;
    }();
    // The chosen name is unknown. With no user layouts the one-tile standard layout is used,
    // unless the name already maps to the standard one; otherwise the first by key is taken, for
    // example "Alley" when "Alley" and "Gate" are stored. load() creates a standard layout that is
    // not there yet.
    if (!mpLayouts->contains(mapKey(name))) {
        if (user.isEmpty()) {
            if (mapKey(name) != tnConst::kLayoutStandard)
                name = LayoutNames::standardName(1);
        } else {
            name = user.firstKey();
        }
    }
    // The items go in before load(), which selects the shown name in the tree.
    if (mpTree)
        for (const tpLayoutRecord &layout : user)
            mpTree->addLayoutItem(layout);
    load(name, abStartStreams, true);
    if (mpTree)
        mpTree->selectLayout(mpCurrent, abStartStreams);
}

// ---------------------------------------------------------------- loading

void LayoutMgr::load(QString astrName, bool abStartStreams, bool abStopSequence, bool abKeepTiles)
{
    if (abStopSequence)
        if (tcWallHost *host = wallHost())
            host->stopSequence();
    // Keeps the old record alive after mpCurrent is replaced, because its page widgets are removed
    // later than its tiles.
    const tpLayoutRecord old = mpCurrent;
    const int size = LayoutNames::standardIndex(astrName);
    // A standard name with a size from 1 to 9 is turned into the one shared standard layout. The
    // size counts only when that layout is created here: size 3 gives one page of 3 by 3, while a
    // layout already in the map keeps its own grids.
    if (size >= 1 && size <= 9) {
        astrName = tnConst::kLayoutStandard;
        if (!mpLayouts->contains(astrName))
            createLayout(astrName, size, size, 1);
    }
    QMultiHash<QString, tpVideoViewer> moving;
    // Has to happen before releaseViewers(), which empties the cells; from then on this hash is
    // what holds the tiles to be carried over.
    if (old && abKeepTiles)
        moving = takeMovingTiles();
    if (old)
        releaseViewers();
    tpLayoutRecord stored = mpLayouts->value(astrName);
    // An unknown name does not fail: it gets a new layout of one tile under that name. The warning
    // is left out for the standard layout, which may well be absent.
    if (!stored) {
        createLayout(astrName, 1, 1, 1);
        stored = mpLayouts->value(astrName);
        if (astrName != tnConst::kLayoutStandard)
            qWarning() << "Warning:" << this << "load" << "layout not found:" << astrName;
    }
    if (!stored)
        return;
    if (old)
        LayoutTiles(*old).removePageWidgets(mpPageBox);
    // The shown layout is a copy, so clearing, swapping or resizing leaves the stored record alone
    // until store() runs.
    mpCurrent = stored->copy(true);
    mpCurrent->name = stored->name;
    // An empty standard layout is dropped from the map when another layout replaces it, so the
    // next standard name with a size creates a fresh grid of that size.
    if (old && old != mpCurrent && old->isEmptyStandard() && old->name != mpCurrent->name)
        mpLayouts->remove(tnConst::kLayoutStandard);
    LayoutTiles(*mpCurrent).createPageWidgets(mpPageContainer, mpPageBox);
    resizePageArea(false);
    // Read before placeAllViewers(), which makes each page current in turn and ends on the last
    // one.
    const int page = mpCurrent->page;
    placeAllViewers(abStartStreams, abKeepTiles ? &moving : nullptr);
    scrollToPage(page);
    if (gpSettingsDb)
        gpSettingsDb->setValue(tnConst::kLastLayout, mpCurrent->keyName());
    if (mpTree)
        mpTree->selectLayoutName(mpCurrent->name, false);
    if (const tpVideoViewer tile = LayoutTiles(*mpCurrent).firstViewerWithSource())
        if (tileHost() && tile->source())
            tileHost()->selectNode(tile->source()->toJson(), true, true);
    LayoutTiles(*mpCurrent).applyOverlaySetting();
}

void LayoutMgr::releaseViewers()
{
    // Tiles with a source are taken off their page widget first, then the cell gives up its
    // reference. Those also held by takeMovingTiles()'s result live on to be placed again.
    forEachShownCell(mpCurrent, [](int, LayoutCellRecord &cell) {
        parkViewer(viewerOf(cell));
        cell.viewer.reset();
    });
}

void LayoutMgr::placeAllViewers(bool abStartStreams, QMultiHash<QString, tpVideoViewer> *apMoving)
{
    if (!mpCurrent)
        return;
    // Works page by page through the record's current page, because cellAt() and placeTile() refer
    // to that page. The last page is current afterwards, so callers save the page before and
    // restore it after.
    const int pages = mpCurrent->grids.value(mpCurrent->grid).pages.size();
    const int rowsN = mpCurrent->rowCount(mpCurrent->grid);
    const int colsN = mpCurrent->columnCount(mpCurrent->grid);
    const bool standard = mpCurrent->name == tnConst::kLayoutStandard;
    for (int p = 0; p < pages; ++p) {
        LayoutTiles(*mpCurrent).setCurrentPage(p);
        QWidget *widget = mpCurrent->grids[mpCurrent->grid].pages[p].widget;
        auto *gridLayout = widget ? qobject_cast<QGridLayout *>(widget->layout()) : nullptr;
        for (int r = 0; r < rowsN && !mpCurrent->isEmptyPage(mpCurrent->grid, 0); ++r) {
            for (int c = 0; c < colsN; ++c) {
                const LayoutCellRecord cell = mpCurrent->cellAt(r, c);
                int rs = cell.rowspan, cs = cell.colspan;
                // A covered cell lies under a merged neighbour. In a named layout it gets no tile:
                // a 2 by 2 merge at row 0, column 0 takes one tile and the three cells under it
                // are skipped. In the standard layout it gets a tile of its own, one cell in size.
                if (cell.isCovered()) {
                    if (!standard)
                        continue;
                    rs = cs = 1;
                }
                const QString id = cell.source ? cell.source->fullId() : QString();
                // take() removes one tile per cell, so a source shown in two cells uses up two old
                // tiles. When none is left, or the cell has no source, a new tile is made.
                const tpVideoViewer moving = apMoving && !id.isEmpty() ? apMoving->take(id) : tpVideoViewer();
                // A moved tile keeps what the operator asked of it: one stopped stays idle.
                if (moving)
                    placeTile(moving, r, c, rs, cs, abStartStreams && moving->isPlayWanted());
                else
                    placeViewer(id, r, c, rs, cs, abStartStreams);
                if (gridLayout) {
                    gridLayout->setRowStretch(r, mpCurrent->rowHeight(r));
                    gridLayout->setColumnStretch(c, mpCurrent->columnWidth(c));
                }
            }
        }
    }
}

tpLayoutRecord LayoutMgr::layoutByName(const QString &astrName) const
{
    return mpLayouts->value(astrName);
}

bool LayoutMgr::createLayout(const QString &astrName, int aiRows, int aiCols, int aiPages,
                             const tmMergedCells *apMerged)
{
    // An existing name is refused, never overwritten.
    if (mpLayouts->contains(astrName))
        return false;
    const LayoutRecord record(aiRows, aiCols, aiPages, astrName, apMerged);
    // When the settings database works on this very map, adding is left to it; otherwise the
    // record goes into the map alone and nothing is written.
    if (gpSettingsDb && gpSettingsDb->layoutsMap() == mpLayouts)
        return gpSettingsDb->addLayout(record);
    mpLayouts->insert(astrName, QSharedPointer<LayoutRecord>::create(record));
    return true;
}

bool LayoutMgr::isFavorite(const QString &astrName) const
{
    // The empty test matters because an unset favourite also reads as an empty string and would
    // match an empty name.
    return !astrName.isEmpty() && astrName == settingText(tnConst::kFavoriteLayout);
}

bool LayoutMgr::currentLayoutContains(const QString &astrSourceId) const
{
    if (!mpCurrent)
        return false;
    // Searches all pages of grid 0, whichever grid is shown at the moment.
    bool found = false;
    for (const LayoutPageRecord &pg : mpCurrent->grids.value(0).pages)
        for (const auto &cells : pg.rows)
            for (const LayoutCellRecord &cell : cells)
                found = found || (cell.source && cell.source->fullId() == astrSourceId);
    return found;
}

bool LayoutMgr::saveCurrent()
{
    // Fails when nothing is shown or the layout has no name to be stored under.
    if (!mpCurrent || mpCurrent->name.isEmpty())
        return false;
    return store(mpCurrent->name, false);
}

bool LayoutMgr::saveLayoutAs(const QString &astrName)
{
    if (!mpCurrent || astrName.isEmpty())
        return false;
    // The tree gets its item whatever the result, since store() fills the map before it writes to
    // the database. mpCurrent keeps its old name.
    const bool stored = store(astrName, true);
    if (mpTree)
        mpTree->addLayoutItem(layoutByName(astrName));
    return stored;
}

bool LayoutMgr::store(const QString &astrName, bool abShownGrid)
{
    // A changed grid larger than the base grid becomes the layout's own (as before a grid
    // switch); the map then holds what the settings file holds: a later open shows the same.
    mpCurrent->normaliseBaseGrid();
    // The copy is taken after the base grid has been normalised, so that change is stored too.
    // Renaming and dropping grids touch the copy only, not the shown layout.
    const tpLayoutRecord stored = abShownGrid ? mpCurrent->copyWithShownGrid() : mpCurrent->copy(true);
    stored->name = astrName;
    stored->dropUnwrittenGrids();
    mpLayouts->insert(mapKey(stored->name), stored);
    // The map already holds the new record here, so false means that only the write to the
    // database failed.
    return gpSettingsDb ? gpSettingsDb->saveLayout(stored) : true;
}

void LayoutMgr::clearLayout()
{
    if (!mpCurrent)
        return;
    // Goes back to the base grid first because trimToFirstPage() cuts only the selected grid; with
    // another size shown, the base grid would keep its extra pages.
    switchGrid(0);
    clearSources(mpCurrent);
    trimToFirstPage(mpCurrent);
    resizePageArea(false);
    applyStretch();
}

// ---------------------------------------------------------------- pages

void LayoutMgr::makePageCurrent(int aiPage)
{
    // Expects a current layout; the callers test for it.
    LayoutTiles(*mpCurrent).setCurrentPage(aiPage);
}

void LayoutMgr::slot_pageChanged(int aiPage)
{
    // Page numbers start at 0, and one outside the shown grid is ignored. The log line counts from
    // 1.
    if (!mpCurrent || aiPage < 0 || aiPage >= mpCurrent->grids.value(mpCurrent->grid).pages.size())
        return;
    LOG_USER << "viewer page change:" << aiPage + 1;
    makePageCurrent(aiPage);
}

void LayoutMgr::slot_showPage(int aiPage)
{
    scrollToPage(aiPage);
}

void LayoutMgr::scrollToPage(int aiPage)
{
    if (!mpCurrent || !mpScrollArea)
        return;
    LayoutTiles(*mpCurrent).dropIdleSources();
    QScrollBar *bar = mpScrollArea->horizontalScrollBar();
    // One page step per page: with a step of 1280, page 2 sets the bar to 2560. The bar itself
    // limits values beyond its range.
    bar->setValue(aiPage * bar->pageStep());
    // A page outside the grid may move the bar but does not become the record's current page.
    if (aiPage >= 0 && aiPage < mpCurrent->grids.value(mpCurrent->grid).pages.size())
        makePageCurrent(aiPage);
}

void LayoutMgr::showPageOf(const QString &astrSourceId)
{
    if (!mpCurrent)
        return;
    // A negative page means that no cell shows the source, and the view then stays where it is.
    const int page = LayoutTiles(*mpCurrent).pageOfSource(astrSourceId);
    if (page >= 0)
        emit sig_showPage(page);
}

void LayoutMgr::resizePageArea(bool abKeepAtEnd)
{
    if (!mpCurrent || !mpVideoArea || !mpScrollArea || !mpPageContainer)
        return;
    mpCurrent->scaleToSize(mpVideoArea->width(), mpVideoArea->height());
    QScrollBar *bar = mpScrollArea->horizontalScrollBar();
    const int v = bar->value();
    const int s = bar->pageStep();
    const int w0 = mpPageContainer->minimumWidth();
    const int n = mpCurrent->grids.value(mpCurrent->grid).pages.size();
    const int w1 = n * (mpVideoArea->width() - 2);
    const int h1 = mpVideoArea->height() - 2;
    // Scales the scroll position with the container so the same page stays in view. Three pages in
    // an area 1002 wide make w0 3000; at 502 wide w1 is 1500, and position 1000 (page 1) becomes
    // 500, still page 1. The product is taken in 64 bits to avoid overflow. On the first call w0
    // is 0 and the position is kept.
    int value = w0 != 0 ? int(qint64(v) * w1 / w0) : v;
    // A view that stood at the right end, such as v 2000 with step 1000 and w0 3000, stays there:
    // the bar cuts INT_MAX down to its new maximum.
    if (abKeepAtEnd && n > 1 && v + s == w0)
        value = INT_MAX;
    // Automatic resizing is off while the sizes are set, so the scroll area does not resize the
    // container in between. The container grows before the value is set because the bar's range
    // follows its width, and a value beyond the old range would be cut.
    mpScrollArea->setWidgetResizable(false);
    mpPageContainer->setMinimumSize(w1, h1);
    mpPageContainer->resize(qMax(w1, mpPageContainer->width()), qMax(h1, mpPageContainer->height()));
    bar->setValue(value);
    mpScrollArea->setWidgetResizable(true);
}

// ---------------------------------------------------------------- tiles

void LayoutMgr::placeViewer(const QString &astrSourceId, int aiRow, int aiCol, int aiRowSpan, int aiColSpan,
                            bool abStartStreams)
{
    // The id is not needed: placeTile() reads the source from the record's cell.
    Q_UNUSED(astrSourceId)
    if (mpCurrent)
        placeTile(VideoViewer::create(), aiRow, aiCol, aiRowSpan, aiColSpan, abStartStreams);
}

void LayoutMgr::placeTile(const tpVideoViewer &apTile, int aiRow, int aiCol, int aiRowSpan, int aiColSpan,
                          bool abStartStreams)
{
    // Needs a current layout and a tile, and works on the record's current page. The tile is
    // entered in the cell first, then put into that page's grid layout, which makes it a child of
    // the page widget.
    LayoutTiles(*mpCurrent).setViewerAt(apTile, aiRow, aiCol);
    LayoutPageRecord *pg = pageRecord(mpCurrent);
    auto *gridLayout = pg && pg->widget ? qobject_cast<QGridLayout *>(pg->widget->layout()) : nullptr;
    if (gridLayout)
        gridLayout->addWidget(apTile.data(), aiRow, aiCol, aiRowSpan, aiColSpan);
    const LayoutCellRecord cell = mpCurrent->cellAt(aiRow, aiCol);
    // Format and source come from the cell, so the record decides what a new or moved tile shows.
    // The format is set first because setSource() is what is told to start the stream.
    apTile->setFormat(cell.format);
    apTile->setSource(cell.source, abStartStreams);
    apTile->show();
}

void LayoutMgr::parkViewer(const tpVideoViewer &apViewer)
{
    // Only a tile with a source is detached, so that it can outlive the page widget it sat in; an
    // empty one stays with its page.
    if (!apViewer || apViewer->sourceId().isEmpty())
        return;
    apViewer->hide();
    apViewer->setParent(nullptr);
}

bool LayoutMgr::eventFilter(QObject *apWatched, QEvent *apEvent)
{
    if (apEvent->type() == QEvent::KeyPress && apWatched == mpScrollArea) {
        if (tcWallHost *host = wallHost())
            host->handleKeyPress(static_cast<QKeyEvent *>(apEvent));
        // Key presses on the scroll area end here even without a host, so arrow keys do not scroll
        // between pages.
        return true;
    }
    return QObject::eventFilter(apWatched, apEvent);
}

// ---------------------------------------------------------------- grid sizes

void LayoutMgr::setGridDim(int aiSize)
{
    if (!mpCurrent) {
        qWarning() << "Error:" << this << "setGridDim" << "no current layout";
        return;
    }
    // Size 0 stands for the layout's own base grid. A regular 3 by 3 base counts as 3, so asking
    // for 3 changes nothing and 4 switches. An irregular base counts as 0, so every other size
    // switches. With another grid shown, asking for 0 leads back to the base.
    int present;
    if (mpCurrent->grid != 0)
        present = mpCurrent->rowCount(mpCurrent->grid);
    else
        present = mpCurrent->isIrregular() ? 0 : mpCurrent->rowCount(0);
    if (aiSize != present)
        switchGrid(aiSize);
}

void LayoutMgr::switchGrid(int aiSize)
{
    if (!mpCurrent)
        return;
    // A tile whose source the new grid shows again moves into its new cell with its
    // stream, or idle as the operator left it; the others are released.
    QMultiHash<QString, tpVideoViewer> moving = takeMovingTiles();
    // Must run before selectGridSize(): it walks only the selected grid and would miss the old
    // grid's tiles afterwards.
    releaseViewers();
    LayoutTiles(*mpCurrent).removePageWidgets(mpPageBox);
    mpCurrent->selectGridSize(aiSize);
    // The page that belongs to the new grid, kept because placeAllViewers() leaves the last page
    // current.
    const int page = mpCurrent->page;
    LayoutTiles(*mpCurrent).createPageWidgets(mpPageContainer, mpPageBox);
    resizePageArea(false);
    placeAllViewers(true, &moving);
    LayoutTiles(*mpCurrent).setCurrentPage(page);
    showSelectedPage();
    if (gpSettingsDb)
        gpSettingsDb->setValue(tnConst::kLastLayout, mpCurrent->keyName());
}

QMultiHash<QString, tpVideoViewer> LayoutMgr::takeMovingTiles()
{
    // A moved tile starts unselected, as a new one.
    QMultiHash<QString, tpVideoViewer> moving;
    // The cells keep their references as well until releaseViewers() runs. A multi-hash is used
    // because one source may fill several cells, and each of its tiles can move.
    forEachShownCell(mpCurrent, [&moving](int, LayoutCellRecord &cell) {
        const tpVideoViewer tile = viewerOf(cell);
        if (tile && !tile->sourceId().isEmpty()) {
            tile->setSelected(false);
            moving.insert(tile->sourceId(), tile);
        }
    });
    return moving;
}

void LayoutMgr::normaliseUnnamedLayouts(tmLayouts aLayouts)
{
    auto merged = QSharedPointer<LayoutRecord>::create();
    int i = 0;
    // Each old layout becomes one grid of the merged layout, numbered by its place in the map. A
    // null entry still uses up its number: with the second of three null, grids 0 and 2 are
    // filled.
    for (auto it = aLayouts.begin(); it != aLayouts.end(); ++it, ++i) {
        const tpLayoutRecord &layout = it.value();
        if (!layout)
            continue;
        // Merged before the copy because only grid 0 is taken over.
        layout->mergeGrids();
        merged->setGrid(i, layout->grids.value(0));
        mpLayouts->remove(it.key());
    }
    merged->name = tnConst::kLayoutStandard;
    const bool missing = merged->mergeGrids();
    // Inserted after the loop, so that removing an old entry with the same key cannot take the
    // merged layout out again.
    mpLayouts->insert(tnConst::kLayoutStandard, merged);
    if (gpSettingsDb)
        gpSettingsDb->saveLayouts();
    if (missing)
        if (tcWallHost *host = wallHost())
            host->showMessage(QStringLiteral("layout DB updated: un-named layouts merged"), 10);
    qDebug() << "layout DB updated: all un-named layouts are normalized";
}

// ---------------------------------------------------------------- shown tiles

bool LayoutMgr::viewerOnScreen(const tpVideoViewer &apViewer) const
{
    if (!apViewer || !mpVideoArea || !apViewer->parentWidget())
        return false;
    const QRect tile = mapRectToGlobal(apViewer.data());
    const QRect area = mpVideoArea->parentWidget() ? mapRectToGlobal(mpVideoArea)
                                                   : QRect(mpVideoArea->mapToGlobal(QPoint()), mpVideoArea->size());
    const QRect both = tile & area;
    // A tile counts as visible when at least an eighth of its width lies in the video area: one
    // 400 wide needs 50. Any overlap in height will do. Tiles without a parent, such as parked
    // ones, were ruled out above.
    return !both.isEmpty() && both.width() >= apViewer->width() / 8;
}

void LayoutMgr::showSelectedPage()
{
    if (!mpCurrent)
        return;
    const QMap<int, tpVideoViewer> selected = selectedViewers(mpCurrent);
    if (selected.isEmpty()) {
        emit sig_showPage(mpCurrent->page);
        return;
    }
    // One selected tile in view is enough to stay on the current page.
    for (const tpVideoViewer &tile : selected) {
        if (viewerOnScreen(tile)) {
            emit sig_showPage(mpCurrent->page);
            return;
        }
    }
    // Keys are page numbers in rising order, so the first is the lowest page with a selection.
    // From page 4 with a selection on page 1 the view goes to 1; a distance of 99 or more, such as
    // from 5 to 120, leaves it on 5.
    const int lowest = selected.firstKey();
    emit sig_showPage(qAbs(lowest - mpCurrent->page) >= 99 ? mpCurrent->page : lowest);
}

void LayoutMgr::addNodeJson(const QJsonObject &aNode)
{
    highlightNode(mpCurrent, aNode);
}

void LayoutMgr::resetBorders()
{
    for (const tpVideoViewer &tile : playingViewers(mpCurrent, false))
        tile->refreshBorder();
}

void LayoutMgr::endCaptures()
{
    for (const tpVideoViewer &tile : playingViewers(mpCurrent, false))
        tile->endCapture();
}

QList<tpVideoViewer> LayoutMgr::playingViewers(const tpLayoutRecord &apLayout, bool abWithFloating)
{
    QList<tpVideoViewer> out;
    if (!apLayout)
        return out;
    // Only the current page counts here, and empty tiles are left out. Floating tiles are added
    // without that test.
    if (const LayoutPageRecord *pg = pageRecord(apLayout))
        for (const auto &cells : pg->rows)
            for (const LayoutCellRecord &cell : cells)
                if (const tpVideoViewer tile = viewerOf(cell))
                    if (!tile->isEmpty())
                        out << tile;
    if (abWithFloating)
        for (const tpVideoViewer &tile : LayoutTiles(*apLayout).floatingViewers())
            if (tile)
                out << tile;
    return out;
}

QMap<int, tpVideoViewer> LayoutMgr::selectedViewers(const tpLayoutRecord &apLayout)
{
    QMap<int, tpVideoViewer> out;
    forEachShownCell(apLayout, [&out](int aiPage, LayoutCellRecord &cell) {
        const tpVideoViewer tile = viewerOf(cell);
        // The page is the key, so one tile per page is kept: a later selected tile on the same
        // page replaces the earlier one.
        if (tile && tile->isSelected())
            out.insert(aiPage, tile);
    });
    return out;
}

void LayoutMgr::highlightNode(const tpLayoutRecord &apLayout, const QJsonObject &aNode)
{
    if (!apLayout)
        return;
    const QString type = aNode.value(QStringLiteral("typeId")).toString();
    // These node types leave the selection untouched. A site passes this test with one channel, or
    // with no channel count, which reads as 0.
    if (type == tnConst::kTypeDVRecorder || type == tnConst::kTypeCQServer ||
        (type == tnConst::kTypeCQSite && aNode.value(QStringLiteral("channels")).toInt() > 1))
        return;
    // Taken before the loop below clears the selections, to put them back if nothing matches.
    const QMap<int, tpVideoViewer> before = selectedViewers(apLayout);
    const QString id = NetNode::nodeIdFromJson(aNode);
    const bool clicked = VideoViewer::takeTileClicked();
    bool matched = false;
    forEachShownCell(apLayout, [&](int, LayoutCellRecord &cell) {
        const tpVideoViewer tile = viewerOf(cell);
        if (!tile || !tile->source())
            return;
        if (matched) {
            tile->setSelected(false);
            return;
        }
        // After a click the tile itself answers, so the clicked one wins even when another cell
        // shows the same source. Otherwise the first tile whose source equals the whole node
        // object is chosen, and a node without an id matches none. Once one has matched, the rest
        // are deselected.
        const bool match = clicked ? tile->takeClicked() : (!id.isEmpty() && tile->source()->toJson() == aNode);
        tile->setSelected(match);
        matched = match;
    });
    if (!selectedViewers(apLayout).isEmpty())
        return;
    // Nothing matched: the earlier selection returns, or, if there was none, the first non-empty
    // tile of the current page is selected.
    if (before.isEmpty()) {
        const QList<tpVideoViewer> playing = playingViewers(apLayout, false);
        if (!playing.isEmpty())
            playing.first()->setSelected(true);
    } else {
        for (const tpVideoViewer &tile : before)
            tile->setSelected(true);
    }
}

void LayoutMgr::clearSources(const tpLayoutRecord &apLayout)
{
    if (!apLayout)
        return;
    LayoutTiles(*apLayout).setCurrentPage(0);
    // Clears every grid of the layout, not just the shown one, so that switching size later does
    // not bring old sources back.
    for (auto g = apLayout->grids.begin(); g != apLayout->grids.end(); ++g) {
        g->page = 0;
        g->flags = 0;
        for (LayoutPageRecord &pg : g->pages)
            for (auto &cells : pg.rows)
                for (LayoutCellRecord &cell : cells) {
                    cell.source.reset();
                    cell.format.clear();
                    if (const tpVideoViewer tile = viewerOf(cell))
                        tile->setSource({}, false);
                }
    }
    for (const tpVideoViewer &tile : LayoutTiles(*apLayout).floatingViewers())
        if (tile)
            tile->setSource({}, false);
}

void LayoutMgr::setMessagesHiddenAll(const tpLayoutRecord &apLayout, bool abHidden)
{
    if (!apLayout)
        return;
    // Goes through all grids and pages; cells without a tile are passed over.
    for (const LayoutGridRecord &g : apLayout->grids)
        for (const LayoutPageRecord &pg : g.pages)
            for (const auto &cells : pg.rows)
                for (const LayoutCellRecord &cell : cells)
                    if (const tpVideoViewer tile = viewerOf(cell))
                        tile->setMessagesHidden(abHidden);
}

tpVideoViewer LayoutMgr::addFloatingViewer(const tpLayoutRecord &apLayout, const tpVideoNode &apSource)
{
    if (!apLayout)
        return {};
    const tpVideoViewer tile = VideoViewer::create();
    tile->setWindowFlags(Qt::Tool);
    // The source is set before the insert because the tile's source id is the key. No stream is
    // started, and showing the window is left to the caller.
    tile->setSource(apSource, false);
    apLayout->floatingViewers.insert(tile->sourceId(), tile);
    return tile;
}

void LayoutMgr::closeFloatingViewers(const tpLayoutRecord &apLayout)
{
    if (!apLayout)
        return;
    // The windows are closed while the layout still holds them; only then are the references
    // dropped.
    for (const tpVideoViewer &tile : LayoutTiles(*apLayout).floatingViewers())
        if (tile)
            tile->close();
    apLayout->floatingViewers.clear();
}

bool LayoutMgr::currentPageContains(const tpVideoViewer &apViewer) const
{
    return mpCurrent && LayoutTiles(*mpCurrent).pageContainsViewer(apViewer);
}

void LayoutMgr::applyStretch()
{
    if (!mpCurrent || !mpVideoArea)
        return;
    const auto it = mpCurrent->grids.constFind(mpCurrent->grid);
    if (it == mpCurrent->grids.cend() || mpCurrent->page < 0 || mpCurrent->page >= it->pages.size())
        return;
    QWidget *widget = it->pages.at(mpCurrent->page).widget;
    auto *gridLayout = widget ? qobject_cast<QGridLayout *>(widget->layout()) : nullptr;
    if (!gridLayout)
        return;
    // Gives the current page equal rows and columns in place of the record's sizes: a height of
    // 900 with three rows makes 300 each. A QGridLayout has at least one row and one column, so
    // neither division is by zero.
    const int rowsN = gridLayout->rowCount();
    const int colsN = gridLayout->columnCount();
    for (int r = 0; r < rowsN; ++r)
        gridLayout->setRowStretch(r, mpVideoArea->height() / rowsN);
    for (int c = 0; c < colsN; ++c)
        gridLayout->setColumnStretch(c, mpVideoArea->width() / colsN);
}

void LayoutMgr::trimToFirstPage(const tpLayoutRecord &apLayout)
{
    if (!apLayout)
        return;
    LayoutTiles(*apLayout).setCurrentPage(0);
    QVector<LayoutPageRecord> &pages = apLayout->grids[apLayout->grid].pages;
    // Cells drop their tiles before the page widget that contains them is removed.
    for (int p = 1; p < pages.size(); ++p) {
        LayoutPageRecord &pg = pages[p];
        for (auto &cells : pg.rows)
            for (LayoutCellRecord &cell : cells)
                cell.viewer.reset();
        if (pg.widget)
            LayoutTiles::removePageWidget(pg, mpPageBox);
    }
    // The test keeps resize() from adding a page to a grid that has none.
    if (pages.size() > 1)
        pages.resize(1);
}

void LayoutMgr::swapTiles(const tpVideoViewer &apA, const tpVideoViewer &apB)
{
    if (!mpCurrent || !apA || !apB || apA == apB)
        return;
    LayoutTiles tiles(*mpCurrent);
    // Both tiles must sit in cells of the layout; a floating one, for instance, is refused before
    // anything changes.
    if (tiles.cellIndexOf(apA) < 0 || tiles.cellIndexOf(apB) < 0)
        return;
    tiles.swapViewers(apA, apB);
    mpCurrent->grids[mpCurrent->grid].flags |= 0x4;
    auto *ga = apA->parentWidget() ? qobject_cast<QGridLayout *>(apA->parentWidget()->layout()) : nullptr;
    auto *gb = apB->parentWidget() ? qobject_cast<QGridLayout *>(apB->parentWidget()->layout()) : nullptr;
    if (!ga || !gb)
        return;
    // Positions and spans are read before either tile is removed, as a removed widget no longer
    // has an index. Spans stay with the place: if A fills 2 by 2 at (0,0) and B one cell at (0,2),
    // B then fills 2 by 2 and A one cell.
    int ra = 0, ca = 0, rsa = 1, csa = 1, rb = 0, cb = 0, rsb = 1, csb = 1;
    ga->getItemPosition(ga->indexOf(apA.data()), &ra, &ca, &rsa, &csa);
    gb->getItemPosition(gb->indexOf(apB.data()), &rb, &cb, &rsb, &csb);
    ga->removeWidget(apA.data());
    gb->removeWidget(apB.data());
    QWidget *pa = apA->parentWidget();
    QWidget *pb = apB->parentWidget();
    // The tiles sit on different pages, so they trade parents too. Qt hides a widget whose parent
    // changes, which is why both are shown again at the end.
    if (pa != pb) {
        apA->setParent(pb);
        apB->setParent(pa);
    }
    gb->addWidget(apA.data(), rb, cb, rsb, csb);
    ga->addWidget(apB.data(), ra, ca, rsa, csa);
    apA->show();
    apB->show();
}
