#pragma once
// The page indicator of the status bar: one dot per page between two arrows,
// kept in step with the horizontal scroll bar of the page area.
#include "svglabelbutton.h"

#include <QPointer>
#include <QScrollBar>

class QHBoxLayout;

class ScrollDots : public QScrollBar
{
    Q_OBJECT
public:
    explicit ScrollDots(QWidget *apParent = nullptr);

    void setPageCount(int anCount);
    void setScrollBar(QScrollBar *apBar);
    int pageCount() const { return mDots.count(); }
    SvgLabelButton *leftArrow() const { return mpLeftArrow; }
    SvgLabelButton *rightArrow() const { return mpRightArrow; }
    const SvgButtonGroup &dots() const { return mDots; }

signals:
    void sig_pageChanged(int anPage);

protected:
    void mousePressEvent(QMouseEvent *) override {}
    void mouseReleaseEvent(QMouseEvent *) override {}
    void mouseMoveEvent(QMouseEvent *) override {}
    void paintEvent(QPaintEvent *) override {}
    void sliderChange(SliderChange aeChange) override;

private slots:
    void slot_left(bool abChecked);
    void slot_right(bool abChecked);
    void slot_checked(int anIndex);
    void slot_valueChanged(int anValue);

private:
    QHBoxLayout *newRow();
    SvgLabelButton *makeButton(const QString &astrNormal, const QString &astrChecked);
    // Moves the linked bar to the page's position.
    void moveLinkedBar(int anPage);

    SvgLabelButton *mpLeftArrow = nullptr;
    SvgLabelButton *mpRightArrow = nullptr;
    SvgButtonGroup mDots;
    QPointer<QScrollBar> mpLinkedBar;
    QHBoxLayout *mpLayout = nullptr;
    bool mbSyncing = false;
};
