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

void LayoutMgr::swapTiles(const tpVideoViewer &apA, const tpVideoViewer &apB)
{
    if (!mpCurrent || !apA || !apB || apA == apB)
        return;
    const int a = mpCurrent->cellIndexOf(apA);
    const int b = mpCurrent->cellIndexOf(apB);
    if (a < 0 || b < 0)
        return;
    mpCurrent->swapViewers(apA, apB);
    auto *ga = apA->parentWidget() ? qobject_cast<QGridLayout *>(apA->parentWidget()->layout()) : nullptr;
    auto *gb = apB->parentWidget() ? qobject_cast<QGridLayout *>(apB->parentWidget()->layout()) : nullptr;
    if (!ga || !gb)
        return;
    int ra = 0, ca = 0, rsa = 1, csa = 1, rb = 0, cb = 0, rsb = 1, csb = 1;
    ga->getItemPosition(ga->indexOf(apA.data()), &ra, &ca, &rsa, &csa);
    gb->getItemPosition(gb->indexOf(apB.data()), &rb, &cb, &rsb, &csb);
    ga->removeWidget(apA.data());
    gb->removeWidget(apB.data());
    QWidget *pa = apA->parentWidget();
    QWidget *pb = apB->parentWidget();
    if (pa != pb) {
        apA->setParent(pb);
        apB->setParent(pa);
    }
    gb->addWidget(apA.data(), rb, cb, rsb, csb);
    ga->addWidget(apB.data(), ra, ca, rsa, csa);
    apA->show();
    apB->show();
}
