// The ONVIF camera node's context menu: "Configure" opens the configuration dialog.
#include "appglobals.h"
#include "connectionsinterface.h"
#include "onvifconnection.h"
#include "onvifdialogopener.h"
#include "onvifnode.h"

#include <QMenu>

namespace {
// Gives a null pointer when there is no main window, no manager, or a connection of another class,
// so callers need just one test.
QSharedPointer<tcOnvifConnection> onvifConnection(const QString &astrName)
{
    const QSharedPointer<tcConnectionsInterface> manager = gpMainWindow ? gpMainWindow->connectionManager() : QSharedPointer<tcConnectionsInterface>();
    return manager ? qSharedPointerObjectCast<tcOnvifConnection>(manager->getConnection(astrName))
                   : QSharedPointer<tcOnvifConnection>();
}
} // namespace

void tcOnvifNode::addContextMenuActions(QMenu *apMenu)
{
    if (!apMenu)
        return;
    const QSharedPointer<tcOnvifConnection> conn = onvifConnection(name());
    QAction *action = apMenu->addAction(tr("Configure"));
    action->setObjectName(QStringLiteral("action_onvifConfigure"));
    // The state is tested once, while the menu is being built; a connection made while it is open
    // does not enable the entry.
    if (conn && conn->isConnected())
        connect(action, &QAction::triggered, this, &tcOnvifNode::slot_openCfgDlg);
    else
        action->setEnabled(false);
    action->setToolTip(QStringLiteral("Send configuration commands to the camera. Requires connecting."));
}

void tcOnvifNode::slot_openCfgDlg()
{
    // Without an installed opener the slot does nothing. The opener receives a shared pointer,
    // which keeps the node alive while held.
    if (onvifConfigDialogOpener())
        onvifConfigDialogOpener()(qSharedPointerObjectCast<tcOnvifNode>(NetNode::sharedFromThis()));
}
