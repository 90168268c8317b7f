#include "playerviewwidget.h"

#include "filecontroller.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QMimeData>

namespace {
const QString kSwapViews = QStringLiteral("SwapViews");

// Span tables of the layouts with large and small cells: row, column, rows, columns per tile.
const char *spanTable(int anType)
{
    switch (anType) {
    case 8: return "0,0,2,2,0,2,1,1,1,2,1,1,2,0,1,1,2,1,1,1,2,2,1,1";
    case 9: return "0,0,2,2,0,2,2,2,2,0,2,2,2,2,1,1,2,3,1,1,3,2,1,1,3,3,1,1";
    case 10: return "0,0,3,3,0,3,1,1,1,3,1,1,2,3,1,1,3,0,1,1,3,1,1,1,3,2,1,1,3,3,1,1";
    case 11: return "0,0,2,2,0,2,2,2,2,0,1,1,2,1,1,1,2,2,1,1,2,3,1,1,3,0,1,1,3,1,1,1,3,2,1,1,3,3,1,1";
    default: return nullptr;
    }
}
} // namespace

tcPlayerViewWidget::tcPlayerViewWidget(QWidget *apParent) : QWidget(apParent)
{
    mpGrid = new QGridLayout(this);
    mpGrid->setSpacing(2);
    mpGrid->setContentsMargins(2, 2, 2, 2);
    setAcceptDrops(true);
    clearTiles();
}

tcPlayerViewWidget::~tcPlayerViewWidget()
{
    mmTiles.clear();
}

void tcPlayerViewWidget::insertController(tcFileController *apTile)
{
    qDebug() << "Inserting File controller index: " << mnNextIndex << " Filename: " << apTile->fileName();
    mmTiles.insert(mnNextIndex, apTile);
    apTile->setViewIndex(mnNextIndex);
    ++mnNextIndex;
}

int tcPlayerViewWidget::typeForCount(int anCount)
{
    if (anCount <= 1)
        return 0;
    for (int type = 1; type <= 7; ++type)
        if (anCount <= (type + 1) * (type + 1))
            return type;
    return 0;
}

void tcPlayerViewWidget::autoArrange()
{
    qDebug() << "arrange layout: index: " << mnNextIndex;
    arrange(typeForCount(mnNextIndex));
    if (!mmTiles.isEmpty())
        selectTile(mmTiles.first());
}

void tcPlayerViewWidget::place(int anIndex, int anRow, int anCol, int anRowSpan, int anColSpan)
{
    tcFileController *tile = mmTiles.value(anIndex);
    if (!tile) {
        tile = new tcFileController(QString(), QDateTime(), QString(), parentWidget());
        if (parentWidget())
            tile->installEventFilter(parentWidget());
        tile->setMouseTracking(true);
        tile->setViewIndex(anIndex);
    }
    mpGrid->addWidget(tile, anRow, anCol, anRowSpan, anColSpan);
    tile->show();
}

void tcPlayerViewWidget::arrange(int anType)
{
    mnPreviousType = mnType;
    mnType = anType;
    emptyLayout();
    if (anType >= 0 && anType <= 7) {
        const int n = anType + 1;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                place(r * n + c, r, c, 1, 1);
    } else if (const char *table = spanTable(anType)) {
        const QStringList v = QString::fromLatin1(table).split(QLatin1Char(','));
        for (int k = 0; 4 * k + 3 < v.size(); ++k)
            place(k, v[4 * k].toInt(), v[4 * k + 1].toInt(), v[4 * k + 2].toInt(), v[4 * k + 3].toInt());
    }
}

void tcPlayerViewWidget::emptyLayout()
{
    while (QLayoutItem *item = mpGrid->takeAt(0)) {
        if (auto *tile = qobject_cast<tcFileController *>(item->widget())) {
            tile->hide();
            if (tile->fileName().isEmpty()) {
                qDebug() << "Deleted...";
                delete tile;
            }
        }
        delete item;
    }
}

void tcPlayerViewWidget::clearTiles()
{
    emptyLayout();
    for (tcFileController *tile : qAsConst(mmTiles))
        delete tile;
    mmTiles.clear();
    mnNextIndex = 0;
    mnType = 0;
    mnPreviousType = 0;
    mDragStart = QPoint(-1, -1);
    autoArrange();
}

void tcPlayerViewWidget::slot_speed_time_change(bool timechange)
{
    for (tcFileController *tile : qAsConst(mmTiles))
        tile->speedTimeChange(timechange);
}

void tcPlayerViewWidget::selectTile(tcFileController *apTile)
{
    for (int i = 0; i < mpGrid->count(); ++i)
        if (auto *tile = qobject_cast<tcFileController *>(mpGrid->itemAt(i)->widget()))
            tile->setPaintFlag(false);
    for (tcFileController *tile : qAsConst(mmTiles))
        tile->setPaintFlag(false);
    if (apTile)
        apTile->setPaintFlag(true);
}

tcFileController *tcPlayerViewWidget::tileAt(const QPoint &aPos) const
{
    return qobject_cast<tcFileController *>(childAt(aPos));
}

void tcPlayerViewWidget::dragEnterEvent(QDragEnterEvent *apEvent)
{
    if (apEvent->mimeData()->hasText())
        apEvent->accept();
    else
        apEvent->ignore();
}

void tcPlayerViewWidget::dragMoveEvent(QDragMoveEvent *apEvent)
{
    if (!apEvent->mimeData()->hasText()) {
        apEvent->ignore();
        return;
    }
    apEvent->accept();
    if (apEvent->mimeData()->text() == kSwapViews) {
        tcFileController *source = tileAt(mDragStart);
        if (tileAt(apEvent->pos()) == source || !source || source->fileName().isEmpty())
            apEvent->setDropAction(Qt::IgnoreAction);
    }
}

void tcPlayerViewWidget::dropEvent(QDropEvent *apEvent)
{
    if (!apEvent->mimeData()->hasText()) {
        apEvent->ignore();
        return;
    }
    if (apEvent->mimeData()->text() != kSwapViews)
        return;
    tcFileController *s = tileAt(mDragStart);
    tcFileController *t = tileAt(apEvent->pos());
    if (s && t && s != t) {
        const int si = s->viewIndex();
        const int ti = t->viewIndex();
        mmTiles.remove(si);
        mmTiles.remove(ti);
        if (!s->fileName().isEmpty()) {
            s->setViewIndex(ti);
            mmTiles.insert(ti, s);
        }
        if (!t->fileName().isEmpty()) {
            t->setViewIndex(si);
            mmTiles.insert(si, t);
        }
        if (mnType != 0)
            arrange(mnType);
    }
    apEvent->setDropAction(Qt::MoveAction);
    apEvent->accept();
}

void tcPlayerViewWidget::mousePressEvent(QMouseEvent *apEvent)
{
    tcFileController *tile = tileAt(apEvent->pos());
    if (!tile)
        return;
    selectTile(tile);
    if (apEvent->button() == Qt::LeftButton) {
        mDragStart = QPoint(-1, -1);
        if (!tile->fileName().isEmpty())
            mDragStart = apEvent->pos();
    }
    QWidget::mousePressEvent(apEvent);
}

void tcPlayerViewWidget::mouseMoveEvent(QMouseEvent *apEvent)
{
    if ((apEvent->buttons() & Qt::LeftButton) && mDragStart != QPoint(-1, -1) &&
        (apEvent->pos() - mDragStart).manhattanLength() >= QApplication::startDragDistance()) {
        tcFileController *tile = tileAt(mDragStart);
        if (tile && !tile->fileName().isEmpty()) {
            auto *drag = new QDrag(this);
            auto *mime = new QMimeData;
            mime->setText(kSwapViews);
            drag->setMimeData(mime);
            drag->setPixmap(tile->pixmap().scaled(30, 30, Qt::KeepAspectRatio));
            drag->setHotSpot(QPoint(mDragStart.x() % 30, mDragStart.y() % 30));
            drag->exec(Qt::MoveAction);
        }
    }
    QWidget::mouseMoveEvent(apEvent);
}

void tcPlayerViewWidget::mouseDoubleClickEvent(QMouseEvent *apEvent)
{
    tcFileController *tile = tileAt(apEvent->pos());
    if (apEvent->button() == Qt::LeftButton && tile && !tile->fileName().isEmpty()) {
        if (mnType != 0) {
            emptyLayout();
            mpGrid->addWidget(tile, 0, 0);
            tile->show();
            mnPreviousType = mnType;
            mnType = 0;
        } else {
            arrange(mnPreviousType);
        }
    }
    QWidget::mouseDoubleClickEvent(apEvent);
}
