#pragma once
// A picture stretched over the whole widget.
#include <QPixmap>
#include <QWidget>

class tcImage : public QWidget
{
    Q_OBJECT
public:
    explicit tcImage(QWidget *apParent = nullptr);

    QPixmap mPixmap;

protected:
    void paintEvent(QPaintEvent *apEvent) override;
};
