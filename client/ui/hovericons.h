#pragma once
// A push button icon that changes while the pointer is over the button, and a
// label that reports clicks.
#include <QLabel>
#include <QObject>
#include <QString>

class tcButtonHoverWatcher : public QObject
{
    Q_OBJECT
public:
    tcButtonHoverWatcher(const QString &astrNormal, const QString &astrHover, QObject *apParent);

    bool eventFilter(QObject *apWatched, QEvent *apEvent) override;

    QString mstrNormal;
    QString mstrHover;
};

// Watches the button: ":/CQClient/resources/<name>.svg" normally, "<name>_on.svg" under the pointer.
void installHoverIcons(QObject *apButton, const QString &astrName);

class tcClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit tcClickableLabel(QWidget *apParent = nullptr);

signals:
    void clicked();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *apEvent) override;
};
