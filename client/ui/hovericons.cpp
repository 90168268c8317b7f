/*
 * Swaps a button's icon through an event filter as the pointer enters and leaves, and turns mouse
 * presses on a label into signals. The two parts are independent of each other.
 */
#include "hovericons.h"

#include <QEvent>
#include <QIcon>
#include <QPushButton>

namespace {
const QString kRes = QStringLiteral(":/CQClient/resources/");
}

tcButtonHoverWatcher::tcButtonHoverWatcher(const QString &astrNormal, const QString &astrHover, QObject *apParent)
    : QObject(apParent), mstrNormal(astrNormal), mstrHover(astrHover)
{
}

bool tcButtonHoverWatcher::eventFilter(QObject *apWatched, QEvent *apEvent)
{
    auto *button = qobject_cast<QPushButton *>(apWatched);
    if (!button || !button->isEnabled())
        return false;
    if (apEvent->type() == QEvent::Enter) {
        button->setIcon(QIcon(mstrHover));
        // True ends the event here, so the button itself doesn't receive Enter, nor Leave below.
        return true;
    }
    if (apEvent->type() == QEvent::Leave) {
        button->setIcon(QIcon(mstrNormal));
        return true;
    }
    return false;
}

void installHoverIcons(QObject *apButton, const QString &astrName)
{
    // The button is the watcher's parent and so deletes it.
    auto *watcher = new tcButtonHoverWatcher(kRes + QStringLiteral("%1.svg").arg(astrName),
                                             kRes + QStringLiteral("%1_on.svg").arg(astrName), apButton);
    apButton->installEventFilter(watcher);
}

tcClickableLabel::tcClickableLabel(QWidget *apParent) : QLabel(apParent, Qt::WindowFlags())
{
    setAttribute(Qt::WA_Hover);
}

void tcClickableLabel::mousePressEvent(QMouseEvent *apEvent)
{
    Q_UNUSED(apEvent)
    emit clicked();
}

void tcClickableLabel::mouseDoubleClickEvent(QMouseEvent *apEvent)
{
    // Qt's default handler would call mousePressEvent. Without it a double-click gives one
    // clicked, from its first press, and then one doubleClicked.
    Q_UNUSED(apEvent)
    emit doubleClicked();
}
