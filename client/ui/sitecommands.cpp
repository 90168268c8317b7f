#include "sitecommands.h"

#include "connections.h"
#include "cqldb.h"
#include "logging.h"
#include "serversitedlg.h"

namespace {
tcSiteCommands::tfDialogRunner &runner()
{
    static tcSiteCommands::tfDialogRunner f;
    return f;
}

int run(ServerSiteDlg &arDlg)
{
    return runner() ? runner()(arDlg) : arDlg.exec();
}
} // namespace

void tcSiteCommands::setDialogRunner(tfDialogRunner afRunner)
{
    runner() = std::move(afRunner);
}

tpNetNode tcSiteCommands::addServerSite(QWidget *apParent, CqlDb &arDb, Connections *apConnections,
                                        const tsLayoutHooks &aHooks)
{
    ServerSiteDlg dlg(QJsonObject(), apParent);
    if (run(dlg) != QDialog::Accepted || !dlg.node())
        return tpNetNode();
    const tpNetNode node = dlg.node();
    if (node->channelCount() != 0 && aHooks.addNodeLayout)
        aHooks.addNodeLayout(node, false);
    arDb.insert(node);
    // A removed device's own layout, kept under its name, is the added device's again.
    if (arDb.isDeviceLayout(node->name()))
        arDb.reloadLayout(node->name());
    if (apConnections)
        apConnections->addNode(node, false);
    return node;
}

tpNetNode tcSiteCommands::editNode(QWidget *apParent, const QJsonObject &aNode, CqlDb &arDb,
                                   Connections *apConnections, const tsLayoutHooks &aHooks)
{
    ServerSiteDlg dlg(aNode, apParent);
    if (run(dlg) != QDialog::Accepted || !dlg.node())
        return tpNetNode();
    const QString oldName = aNode.value(QStringLiteral("name")).toString();
    const QString oldType = aNode.value(QStringLiteral("typeId")).toString();
    const QString oldUuid = aNode.value(QStringLiteral("uuid")).toString();
    const QString newName = dlg.name();
    if (aHooks.mayReplace && !aHooks.mayReplace(oldName)) {
        LOG_USER << "edit node" << oldName << "not applied";
        return tpNetNode();
    }
    LOG_USER << "edit node" << oldName << "->" << newName;
    // The edited device's connection goes on as the old one: retrying when that one did.
    const bool retrying = apConnections && apConnections->retriesAfterFailure(oldName);
    if (oldName != newName && aHooks.renameLayout)
        aHooks.renameLayout(oldName, newName, true);
    arDb.removeNode(oldType, oldName, oldUuid);
    if (apConnections) {
        // A replacement, not a removal: the layouts keep the device's cells.
        if (aHooks.beginReplace)
            aHooks.beginReplace(oldName);
        apConnections->remove(oldName);
        if (aHooks.endReplace)
            aHooks.endReplace(oldName);
    }
    const tpNetNode node = dlg.node();
    arDb.insert(node);
    if (apConnections) {
        apConnections->addNode(node, false);
        if (retrying)
            apConnections->keepRetrying(node->name());
    }
    // Whatever the edit changed, the tiles start again on the new connection: the old one and
    // its workers are gone. A new name re-points every layout cell and tile at once: stored
    // cells that kept naming the old device would be read back empty at the next start.
    if (aHooks.restartNodeTiles)
        aHooks.restartNodeTiles(oldName, node);
    return node;
}

void tcSiteCommands::removeNode(const QString &astrName, Connections *apConnections, const tsLayoutHooks &aHooks)
{
    if (apConnections)
        apConnections->remove(astrName);
    if (aHooks.removeNodeFromLayouts)
        aHooks.removeNodeFromLayouts(astrName);
}
