#pragma once
// The video area of the main window: resizing it refits the layout manager's page area.
#include <QFrame>
#include <QSharedPointer>

class LayoutMgr;

class HScrollFrame : public QFrame
{
    Q_OBJECT
public:
    explicit HScrollFrame(QWidget *apParent = nullptr);
    void setLayoutMgr(const QSharedPointer<LayoutMgr> &apMgr) { mpLayoutMgr = apMgr; }

protected:
    void resizeEvent(QResizeEvent *apEvent) override;

private:
    QSharedPointer<LayoutMgr> mpLayoutMgr;
};
