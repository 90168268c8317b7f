#pragma once
// One page of a layout on screen: a grid layout of tiles.
#include <QRect>
#include <QWidget>

class PageWidget : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Hands every tile back as a parentless widget first: the tiles belong to
    // the layout cells' shared pointers, not to the page.
    ~PageWidget() override;
};

// The widget's geometry with both corners mapped to global coordinates
// through its parent; the widget must have a parent.
QRect mapRectToGlobal(const QWidget *apWidget);
