#include "layoutmgr.h"

#include "pagewidget.h"
#include "videoviewer.h"

#include <QGridLayout>
#include <QHBoxLayout>

LayoutMgr::LayoutMgr(const QSharedPointer<tmLayouts> &apLayouts) : mpLayouts(apLayouts)
{
    if (!mpLayouts)
        mpLayouts.reset(new tmLayouts);
}

LayoutMgr::~LayoutMgr() = default;

tpLayoutRecord LayoutMgr::layoutByName(const QString &astrName) const
{
    return mpLayouts->value(astrName);
}

bool LayoutMgr::currentPageContains(const tpVideoViewer &apViewer) const
{
    return mpCurrent && mpCurrent->pageContainsViewer(apViewer);
}

void LayoutMgr::applyStretch()
{
    if (!mpCurrent || !mpVideoArea)
        return;
    const auto it = mpCurrent->grids.constFind(mpCurrent->grid);
    if (it == mpCurrent->grids.cend() || mpCurrent->page < 0 || mpCurrent->page >= it->pages.size())
        return;
    PageWidget *widget = it->pages.at(mpCurrent->page).widget;
    auto *gridLayout = widget ? qobject_cast<QGridLayout *>(widget->layout()) : nullptr;
    if (!gridLayout)
        return;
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
    apLayout->setCurrentPage(0);
    QVector<LayoutPageRecord> &pages = apLayout->grids[apLayout->grid].pages;
    for (int p = 1; p < pages.size(); ++p) {
        LayoutPageRecord &pg = pages[p];
        for (auto &cells : pg.rows)
            for (LayoutCellRecord &cell : cells)
                cell.viewer.reset();
        if (pg.widget)
            pg.removeWidget(mpPageBox);
    }
    if (pages.size() > 1)
        pages.resize(1);
}
