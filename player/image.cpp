/*
 * Paints the pixmap stretched to the widget's current size, ignoring its aspect ratio, with smooth
 * filtering on for that one draw.
 */
#include "image.h"

#include <QPainter>

tcImage::tcImage(QWidget *apParent) : QWidget(apParent) {}

void tcImage::paintEvent(QPaintEvent *apEvent)
{
    QWidget::paintEvent(apEvent);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(QRect(0, 0, width(), height()), mPixmap, mPixmap.rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}
