// The node tables of the settings database: the four node maps by name.
#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "netnode.h"

#include <QDebug>
#include <QThread>
#include <QVector>
#include <algorithm>

namespace {

// The maps below are keyed by node name, but table rows are matched by this key, so a row is still
// found when its node's name has changed.
const QString kUuid = QStringLiteral("uuid");

// nodeTypeIndex works on a local copy of the name, so the caller's string stays as it is.
int kindOf(const QString &astrTypeName)
{
    QString type = astrTypeName;
    return nodeTypeIndex(type);
}

// A null pointer gives eNodeUndefined, which falls to the default branch in putNode and
// findChannel, so neither needs a null check of its own.
int kindOf(const tpNetNode &apNode)
{
    return apNode ? kindOf(apNode->typeName()) : eNodeUndefined;
}

} // namespace

// Rows are set aside per table, which lets loadNodes clear and removeNode prune one table's list
// without touching the others.
void CqlDb::noteUnbuiltRow(const QString &astrTable, const QJsonObject &aRow)
{
    qWarning() << "Error:" << static_cast<const void *>(this) << "load" << "row builds no node, kept as stored:"
               << astrTable << aRow.value(QStringLiteral("name")).toString();
    mmUnbuiltRows[astrTable].append(aRow);
}

// amSeen holds the latest row of each name during one load. With rows r1, r2 and r3 all named A,
// r1 and then r2 are set aside, and r3 stays in amSeen, matching the node that ends up in the map.
void CqlDb::keepShadowedRow(const QString &astrTable, QMap<QString, QJsonObject> &amSeen, const QString &astrName,
                            const QJsonObject &aRow)
{
    const auto it = amSeen.constFind(astrName);
    if (it != amSeen.cend()) {
        // The later row of a name wins; the earlier one stays stored as it was.
        qWarning() << "Error:" << static_cast<const void *>(this) << "load" << "duplicate node name, earlier row kept as stored:"
                   << astrTable << astrName;
        // The earlier row has to be copied out before the insert below, which overwrites it in
        // amSeen.
        mmUnbuiltRows[astrTable].append(it.value());
    }
    amSeen.insert(astrName, aRow);
}

// A name occurs once at most in each map, so a count of 2 or more means that different tables
// share it. This only logs; findNode still answers for such a name by its fixed order.
void CqlDb::warnCrossTableNames() const
{
    QMap<QString, int> seen;
    for (const QString &n : mmServers.keys())
        ++seen[n];
    for (const QString &n : mmRecorders.keys())
        ++seen[n];
    for (const QString &n : mmCameras.keys())
        ++seen[n];
    for (const QString &n : mmOnvif.keys())
        ++seen[n];
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > 1)
            qWarning() << "Error:" << static_cast<const void *>(this) << "load" << "node name used by more than one table"
                       << it.key();
}

// ---- loads ----

// Fills one kind's map from its table while the map is empty; rows that
// build no node, and earlier rows of a name a later row takes, are kept as stored.
template <typename T>
QList<QSharedPointer<T>> CqlDb::loadNodes(QMap<QString, QSharedPointer<T>> &amMap, int anKind,
                                          const QString &astrTable)
{
    // An empty map stands for "not loaded yet". Once it holds a node, the table is not read again;
    // while it stays empty, each call reads the rows anew.
    if (amMap.isEmpty()) {
        // Without this reset, a repeated load would append the same unbuilt rows a second time.
        mmUnbuiltRows.remove(astrTable);
        if (const tpJsonTable t = table(astrTable)) {
            // Nodes are built on several threads (reading a row touches nothing
            // shared) and handed over to this thread, where they live.
            const QList<tpJsonRow> rows = t->rows();
            // Sized before the threads start, so each slice writes only its own slots and needs no
            // lock. The vector must not be copied while they run, because operator[] on a shared
            // QVector detaches.
            QVector<tpNetNode> built(rows.size());
            // Taken here because currentThread() inside a slice would name the thread running that
            // slice.
            QThread *const home = QThread::currentThread();
            tcJsonDatabase::forSlices(rows.size(), [&](int anBegin, int anEnd) {
                for (int i = anBegin; i < anEnd; ++i) {
                    tpNetNode node = NetNode::createNodeFromJson(anKind, *rows.at(i));
                    // Qt lets an object be moved only from the thread it lives in, so the move has
                    // to happen inside the slice that built the node. A slice running on the home
                    // thread has nothing to move.
                    if (node && node->thread() != home)
                        node->moveToThread(home);
                    built[i] = std::move(node);
                }
            });
            // Merging runs on one thread in row order, which makes the winner among duplicate
            // names independent of how the slices were timed.
            QMap<QString, QJsonObject> seen;
            for (int i = 0; i < rows.size(); ++i) {
                const tpJsonRow &row = rows.at(i);
                // The cast is null both when no node was built and when the built object is not a
                // T; either way the row is kept as stored.
                const auto node = qSharedPointerObjectCast<T>(built.at(i));
                // Gives up the vector's reference now that the cast holds its own.
                built[i].reset();
                if (!node) {
                    noteUnbuiltRow(astrTable, *row);
                    continue;
                }
                // For cameras, putNode and updateCamera key the map by this same qualified call; a
                // different name here would give one camera two entries.
                const QString name = node->NetNode::name();
                keepShadowedRow(astrTable, seen, name, *row);
                amMap.insert(name, node);
            }
        }
    }
    // The list is in name order and shares its nodes with the map, so a change made through it is
    // seen by the find methods too.
    return amMap.values();
}

QList<tpCQServer> CqlDb::loadServers()
{
    return loadNodes(mmServers, eNodeCQServer, tnConst::kServersTable);
}

QList<tpDVRecorder> CqlDb::loadRecorders()
{
    return loadNodes(mmRecorders, eNodeDVRecorder, tnConst::kRecordersTable);
}

QList<tpIPCamera> CqlDb::loadCameras()
{
    return loadNodes(mmCameras, eNodeIPCamera, tnConst::kCamerasTable);
}

// Onvif nodes are held as plain NetNode, so the cast in loadNodes succeeds for whatever node was
// built.
QList<tpNetNode> CqlDb::loadOnvif()
{
    return loadNodes(mmOnvif, eNodeOnvifCamera, tnConst::kOnvifTable);
}

// ---- look-ups ----

tpCQServer CqlDb::findServer(const QString &astrName) const
{
    // The look-ups read the maps only, never the tables, so a stored node is not found before its
    // table is loaded. An unknown name gives a null pointer and adds no entry.
    return mmServers.value(astrName);
}

tpDVRecorder CqlDb::findRecorder(const QString &astrName) const
{
    return mmRecorders.value(astrName);
}

tpIPCamera CqlDb::findCamera(const QString &astrName) const
{
    return mmCameras.value(astrName);
}

tpNetNode CqlDb::findOnvif(const QString &astrName) const
{
    return mmOnvif.value(astrName);
}

// The order decides when a name is in several maps: server, recorder, camera, Onvif. A name shared
// by a recorder and a camera gives the recorder.
tpNetNode CqlDb::findNode(const QString &astrName) const
{
    if (const auto s = findServer(astrName))
        return s;
    if (const auto r = findRecorder(astrName))
        return r;
    if (const auto c = findCamera(astrName))
        return c;
    return findOnvif(astrName);
}

QMap<QString, tpNetNode> CqlDb::allNodes() const
{
    // Inserted last wins: the same precedence as findNode.
    QMap<QString, tpNetNode> out = mmOnvif;
    for (auto it = mmCameras.cbegin(); it != mmCameras.cend(); ++it)
        out.insert(it.key(), it.value());
    for (auto it = mmRecorders.cbegin(); it != mmRecorders.cend(); ++it)
        out.insert(it.key(), it.value());
    for (auto it = mmServers.cbegin(); it != mmServers.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// Names must be unique across all four maps, because findNode can return only one node per name.
// Rows set aside in mmUnbuiltRows do not count as taken.
bool CqlDb::isNameFree(const QString &astrName) const
{
    return !mmServers.contains(astrName) && !mmRecorders.contains(astrName) && !mmCameras.contains(astrName) &&
           !mmOnvif.contains(astrName);
}

QString CqlDb::getTableName(const QString &astrTypeName) const
{
    switch (kindOf(astrTypeName)) {
    case eNodeCQServer:
        return tnConst::kServersTable;
    case eNodeIPCamera:
        return tnConst::kCamerasTable;
    case eNodeDVRecorder:
        return tnConst::kRecordersTable;
    case eNodeOnvifCamera:
        return tnConst::kOnvifTable;
    default:
        qWarning() << "Error:" << static_cast<const void *>(this) << "getTableName" << "unknown site type"
                   << astrTypeName;
        return QString();
    }
}

// ---- changes ----

void CqlDb::putNode(const tpNetNode &apNode)
{
    // Changes only the map, replacing a node of the same name; rows and file are left to the
    // caller. A node whose class does not match its type name is not stored, since the cast gives
    // null.
    switch (kindOf(apNode)) {
    case eNodeCQServer:
        if (const auto s = qSharedPointerObjectCast<CQServer>(apNode))
            mmServers.insert(s->name(), s);
        break;
    case eNodeIPCamera:
        if (const auto c = qSharedPointerObjectCast<IPCamera>(apNode))
            mmCameras.insert(c->NetNode::name(), c);
        break;
    case eNodeDVRecorder:
        if (const auto r = qSharedPointerObjectCast<DVRecorder>(apNode))
            mmRecorders.insert(r->name(), r);
        break;
    case eNodeOnvifCamera:
        mmOnvif.insert(apNode->name(), apNode);
        break;
    default:
        break;
    }
}

bool CqlDb::insert(const tpNetNode &apNode)
{
    if (!apNode)
        return false;
    if (!isNameFree(apNode->name())) {
        qWarning() << "Error:" << static_cast<const void *>(this) << "insert" << "not adding duplicate"
                   << apNode->typeName() << apNode->name();
        return false;
    }
    const tpJsonTable t = table(getTableName(apNode->typeName()));
    if (!t)
        return false;
    // The row goes in before the map, so a refused row leaves the map as it was.
    if (!t->addRow(apNode->toJson())) {
        qWarning() << "Error:" << static_cast<const void *>(this) << "insert" << "row refused, node not added"
                   << apNode->typeName() << apNode->name();
        return false;
    }
    putNode(apNode);
    // False here means that the write failed; the node and its row are already in memory by then.
    return save();
}

bool CqlDb::updateCamera(const tpIPCamera &apCamera)
{
    if (!apCamera)
        return false;
    // The map is updated even if the table is absent, and the result reports only whether the save
    // worked.
    mmCameras.insert(apCamera->NetNode::name(), apCamera);
    if (const tpJsonTable t = table(tnConst::kCamerasTable))
        t->updateRow(kUuid, apCamera->uuid(), apCamera->toJson());
    return save();
}

bool CqlDb::updateRecorder(const tpDVRecorder &apRecorder)
{
    if (!apRecorder)
        return false;
    mmRecorders.insert(apRecorder->name(), apRecorder);
    if (const tpJsonTable t = table(tnConst::kRecordersTable))
        t->updateRow(kUuid, apRecorder->uuid(), apRecorder->toJson());
    return save();
}

void CqlDb::setChannelName(const QString &astrRecorder, int anChannel, const QString &astrName)
{
    const tpDVRecorder rec = findRecorder(astrRecorder);
    if (!rec)
        return;
    // An unknown channel number changes no name, yet the recorder is still written. The name must
    // be set before updateRecorder, which takes the row from toJson().
    if (const tpDVChannel ch = rec->channel(anChannel))
        ch->mChInfo.name = astrName;
    updateRecorder(rec);
}

bool CqlDb::updateSites(const QString &astrServer, const tmSites &aSites)
{
    // A stored server takes over aSites first. For one that is not stored, the hook, if set, may
    // supply a node, which is written with the sites it already has. The save runs even when
    // neither yields a server.
    tpCQServer server = findServer(astrServer);
    if (server)
        server->updateSites(aSites);
    else if (tnServerHooks::gfConnectionNode)
        server = qSharedPointerObjectCast<CQServer>(tnServerHooks::gfConnectionNode(astrServer));
    if (server)
        if (const tpJsonTable t = table(tnConst::kServersTable))
            t->updateRow(kUuid, server->uuid(), server->toJson());
    return save();
}

bool CqlDb::showAll(const QString &astrName) const
{
    if (const auto s = findServer(astrName))
        return s->mbShowAll;
    if (const auto r = findRecorder(astrName))
        return r->mbShowAll;
    return false;
}

void CqlDb::setShowAll(const QString &astrName, bool abShowAll)
{
    // Stays empty when the name is neither a server nor a recorder, and then nothing is written.
    QString uuid;
    if (const auto s = findServer(astrName)) {
        s->mbShowAll = abShowAll;
        uuid = s->uuid();
    }
    if (const auto r = findRecorder(astrName)) {
        r->mbShowAll = abShowAll;
        uuid = r->uuid();
    }
    if (uuid.isEmpty())
        return;
    // The uuid is looked for among the recorders, then among the servers, and t must end up on the
    // table that holds the row, since the removal and re-adding below use it. Unless exactly one
    // row matches, the rows stay untouched and only the flag in memory has changed.
    tpJsonTable t = table(tnConst::kRecordersTable);
    QList<tpJsonRow> rows = t ? t->findRows(kUuid, uuid) : QList<tpJsonRow>();
    if (rows.size() != 1) {
        t = table(tnConst::kServersTable);
        rows = t ? t->findRows(kUuid, uuid) : QList<tpJsonRow>();
        if (rows.size() != 1)
            return;
    }
    // Copied before the removal. Editing the stored row instead of rebuilding it with toJson()
    // keeps its other fields as they were.
    QJsonObject copy = *rows.first();
    t->removeRow(kUuid, uuid);
    copy.insert(QStringLiteral("showAll"), abShowAll);
    t->addRow(copy);
    save();
}

bool CqlDb::removeNode(const QString &astrTypeName, const QString &astrName, const QString &astrUuid)
{
    // Each remove() returns how many entries it took out, so a sum of 0 means that no map knew the
    // name, and the tables are then left alone.
    const int removed = mmServers.remove(astrName) + mmRecorders.remove(astrName) + mmCameras.remove(astrName) +
                        mmOnvif.remove(astrName);
    if (removed == 0)
        return false;
    const QString tableName = getTableName(astrTypeName);
    if (const tpJsonTable t = table(tableName))
        t->removeRow(kUuid, astrUuid);
    // Older stored rows of the name go with it; kept, they would return at the next load.
    const auto kept = mmUnbuiltRows.find(tableName);
    // With kept rows named A, B, A, removing A leaves only B.
    if (kept != mmUnbuiltRows.end())
        kept->erase(std::remove_if(kept->begin(), kept->end(),
                                   [&](const QJsonObject &row) {
                                       return row.value(QStringLiteral("name")).toString() == astrName;
                                   }),
                    kept->end());
    return save();
}

// ---- video nodes ----

tpVideoNode CqlDb::resolveVideoNode(const tpVideoNode &apReference) const
{
    // Swaps a reference for the stored node it describes, so callers get the live object. Null
    // comes back for a null reference and, except for IP cameras, when the device is not stored.
    if (!apReference)
        return tpVideoNode();
    switch (kindOf(apReference->typeName())) {
    case eNodeCQSite: {
        const auto server = findServer(apReference->nodeName());
        return server ? server->siteByName(apReference->channelName()) : tpVideoNode();
    }
    case eNodeCQDVChannel: {
        const auto server = findServer(apReference->nodeName());
        return server ? server->videoNode(apReference->siteId(), apReference->channelNumber()) : tpVideoNode();
    }
    case eNodeIPCamera: {
        const auto cam = findCamera(apReference->channelName());
        // A camera that is not stored gives back the reference itself, so callers cannot take a
        // non-null result as proof that it is stored.
        return cam ? cam->videoNode(0, 0) : apReference;
    }
    case eNodeDVChannel: {
        const auto rec = findRecorder(apReference->nodeName());
        if (!rec)
            return tpVideoNode();
        // A positive site id takes priority as the channel number: site id 3 with channel number 0
        // gives channel 3, while site id 0 with channel number 5 gives channel 5.
        const int n = apReference->siteId() > 0 ? apReference->siteId() : apReference->channelNumber();
        return rec->channel(n);
    }
    case eNodeOnvifCamera: {
        const auto cam = findOnvif(apReference->nodeName());
        return cam ? cam->videoNode(0, 0) : tpVideoNode();
    }
    default:
        return tpVideoNode();
    }
}

// Reads only the cell, so it also works for removed devices. A missing key gives an empty string,
// and an unknown type is treated like a channel.
QString CqlDb::deviceNameOfCell(const QJsonObject &aCell)
{
    // A camera is its own source; a channel or a site names its device as its parent.
    const int kind = kindOf(aCell.value(QStringLiteral("typeId")).toString());
    const bool camera = kind == eNodeIPCamera || kind == eNodeOnvifCamera;
    return aCell.value(camera ? QStringLiteral("name") : QStringLiteral("parent")).toString();
}

tpVideoNode CqlDb::nodeFromJson(const QJsonObject &aCell) const
{
    const QString name = aCell.value(QStringLiteral("name")).toString();
    const QString parent = aCell.value(QStringLiteral("parent")).toString();
    // A missing or non-numeric site id counts as 0. Sites are found by this id here, whereas
    // resolveVideoNode finds them by name.
    const int siteId = aCell.value(QStringLiteral("siteid")).toInt(0);
    const int channel = tsChInfo::fromJson(aCell.value(QStringLiteral("chInfo")).toObject()).channel;
    switch (kindOf(aCell.value(QStringLiteral("typeId")).toString())) {
    case eNodeCQSite: {
        const auto server = findServer(parent);
        return server ? server->site(siteId) : tpVideoNode();
    }
    case eNodeCQDVChannel: {
        const auto server = findServer(parent);
        return server ? findChannel(server, siteId, channel) : tpVideoNode();
    }
    case eNodeIPCamera: {
        const auto cam = findCamera(name);
        return cam ? cam->videoNode(0, 0) : tpVideoNode();
    }
    case eNodeDVChannel: {
        const auto rec = findRecorder(parent);
        return rec ? tpVideoNode(rec->channel(channel)) : tpVideoNode();
    }
    case eNodeOnvifCamera: {
        const auto cam = findOnvif(name);
        return cam ? cam->videoNode(0, 0) : tpVideoNode();
    }
    default:
        return tpVideoNode();
    }
}

// Handles servers and recorders; any other node gives null. For a recorder the site number is
// ignored.
tpVideoNode CqlDb::findChannel(const tpNetNode &apNode, int anSite, int anChannel) const
{
    switch (kindOf(apNode)) {
    case eNodeCQServer: {
        const auto server = qSharedPointerObjectCast<CQServer>(apNode);
        const tpCQSite site = server ? server->site(anSite) : tpCQSite();
        if (!site)
            return tpVideoNode();
        // A site with at most one channel is itself the video source: asked for channel 7, it
        // returns the site. With four channels, the site's own channel look-up decides.
        if (site->channelCount() > 1)
            return site->channel(anChannel);
        return site;
    }
    case eNodeDVRecorder: {
        const auto rec = qSharedPointerObjectCast<DVRecorder>(apNode);
        return rec ? tpVideoNode(rec->channel(anChannel)) : tpVideoNode();
    }
    default:
        return tpVideoNode();
    }
}

QMap<QString, tpVideoNode> CqlDb::videoNodesOfType(int anKind) const
{
    QMap<QString, tpVideoNode> out;
    // Kind 0 collects from all four maps into one result, where a later entry replaces an earlier
    // one with the same key.
    if (anKind == 0 || anKind == eNodeCQServer) {
        for (const tpCQServer &server : mmServers) {
            for (const tpCQSite &site : server->sites()) {
                if (!site)
                    continue;
                out.insert(site->fullId(), site);
                // A site with several channels is listed together with its channels, not replaced
                // by them.
                if (site->channelCount() > 1)
                    for (const tpCQDVChannel &ch : qAsConst(site->mmChannels))
                        out.insert(ch->fullId(), ch);
            }
        }
    }
    if (anKind == 0 || anKind == eNodeDVRecorder) {
        for (const tpDVRecorder &rec : mmRecorders)
            for (const tpDVChannel &ch : rec->channelMap(false))
                if (ch)
                    out.insert(ch->fullId(), ch);
    }
    // Cameras of both kinds are keyed by channel name, while sites and channels are keyed by full
    // id.
    if (anKind == 0 || anKind == eNodeIPCamera) {
        for (const tpIPCamera &cam : mmCameras)
            if (const tpVideoNode v = cam->videoNode(0, 0))
                out.insert(v->channelName(), v);
    }
    if (anKind == 0 || anKind == eNodeOnvifCamera) {
        for (const tpNetNode &cam : mmOnvif)
            if (const tpVideoNode v = cam->videoNode(0, 0))
                out.insert(v->channelName(), v);
    }
    return out;
}

QMap<QString, tpVideoNode> CqlDb::nodeVideoSources(const tpNetNode &apNode) const
{
    QMap<QString, tpVideoNode> out;
    if (!apNode)
        return out;
    const QMap<QString, tpVideoNode> all = videoNodesOfType(kindOf(apNode));
    // Narrows the sources of that kind to this node by name and keys them all by full id, cameras
    // included, so these keys can differ from those of videoNodesOfType.
    for (const tpVideoNode &v : all)
        if (v->nodeName() == apNode->name())
            out.insert(v->fullId(), v);
    return out;
}
