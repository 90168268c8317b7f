#pragma once
// Adding, editing and removing a device from the main window: the site editor,
// the settings database, the connection manager and the device's layouts.
#include "netnode.h"

#include <QJsonObject>
#include <QString>
#include <functional>

class Connections;
class CqlDb;
class ServerSiteDlg;
class QWidget;

class tcSiteCommands
{
public:
    // What the layout manager does for these commands (any may be empty).
    struct tsLayoutHooks
    {
        std::function<void(const tpNetNode &, bool abOpen)> addNodeLayout;
        std::function<bool(const QString &astrOld, const QString &astrNew, bool abRelink)> renameLayout;
        std::function<void(const QString &astrNodeName)> removeNodeFromLayouts;
        // Brackets the replacement of an edited device's connection, so that its
        // removal report leaves the layouts' cells alone.
        std::function<void(const QString &astrNodeName)> beginReplace;
        std::function<void(const QString &astrNodeName)> endReplace;
        // The tiles of an edited device start again on its new record.
        std::function<void(const QString &astrOldName, const tpNetNode &apNode)> restartNodeTiles;
        // Asked once the editor is accepted, before anything changes: whether the device's
        // connection may be replaced (false: the edit is not applied).
        std::function<bool(const QString &astrNodeName)> mayReplace;
    };

    // Runs the dialog modally (tests answer it instead); returns its result.
    typedef std::function<int(ServerSiteDlg &arDlg)> tfDialogRunner;
    static void setDialogRunner(tfDialogRunner afRunner);

    // The site editor on an empty record; accepted: layouts (devices with channels),
    // then the database, then the connection manager (not connected). The new node, or null.
    static tpNetNode addServerSite(QWidget *apParent, CqlDb &arDb, Connections *apConnections,
                                   const tsLayoutHooks &aHooks);
    // The site editor on a stored record; accepted (and the replacement allowed): the
    // device's own layout follows a new name, the stored node and its connection are
    // replaced by the edited one, and its cells and tiles take the new record (the tiles
    // restart on it, but those the operator stopped), whatever the edit changed.
    static tpNetNode editNode(QWidget *apParent, const QJsonObject &aNode, CqlDb &arDb, Connections *apConnections,
                              const tsLayoutHooks &aHooks);
    // Removes the device's connection, then its sources from every layout.
    static void removeNode(const QString &astrName, Connections *apConnections, const tsLayoutHooks &aHooks);
};
