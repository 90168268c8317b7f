#pragma once
// Shows one layout at a time in the main window's video area: one page
// widget per page of the layout's current grid in a horizontal scroll area.
#include "layoutrecord.h"

#include <QObject>
#include <QSharedPointer>

class QHBoxLayout;
class QScrollArea;
class QWidget;

class LayoutMgr : public QObject
{
    Q_OBJECT
public:
    explicit LayoutMgr(const QSharedPointer<tmLayouts> &apLayouts);
    ~LayoutMgr() override;

    // The stored layout of that name, empty when the map has none.
    tpLayoutRecord layoutByName(const QString &astrName) const;
    // Whether the current layout's current page holds the tile.
    bool currentPageContains(const tpVideoViewer &apViewer) const;
    // Equal stretch for every row and column of the current page's grid layout.
    void applyStretch();
    // Drops every page of the layout's current grid but the first.
    void trimToFirstPage(const tpLayoutRecord &apLayout);
    // The two tiles of the current page exchange their cells and grid places.
    void swapTiles(const tpVideoViewer &apA, const tpVideoViewer &apB);
    // The layout shown (tests and tools set it directly).
    tpLayoutRecord currentLayout() const { return mpCurrent; }
    void setCurrentLayout(const tpLayoutRecord &apLayout) { mpCurrent = apLayout; }

protected:
    tpLayoutRecord mpCurrent;
    QWidget *mpVideoArea = nullptr;
    QSharedPointer<tmLayouts> mpLayouts;
    QWidget *mpPageContainer = nullptr;
    QScrollArea *mpScrollArea = nullptr;
    QHBoxLayout *mpPageBox = nullptr;
};
