/*
 * Releases a page's tiles before Qt deletes the page's children, and converts a widget's geometry
 * to global coordinates.
 */
#include "pagewidget.h"

#include "videoviewer.h"

PageWidget::~PageWidget()
{
    const QList<VideoViewer *> tiles = findChildren<VideoViewer *>();
    for (VideoViewer *tile : tiles)
        tile->setParent(nullptr);
}

QRect mapRectToGlobal(const QWidget *apWidget)
{
    const QWidget *parent = apWidget->parentWidget();
    const QRect r = apWidget->geometry();
    return QRect(parent->mapToGlobal(r.topLeft()), parent->mapToGlobal(r.bottomRight()));
}
