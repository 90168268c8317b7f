// Node factories, default stream lists and the creator registry.
#include "constants.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "netnode.h"

#include <QDebug>

namespace {

// A default entry has both members empty; value() returns one for a key nobody registered, and the
// lookups below test for that.
struct tsCreators
{
    NetNode::tfNodeCreator create;
    NetNode::tfJsonCreator fromJson;
};

QMap<int, tsCreators> &nodeTypeCreators()
{
    // Built on the first call, so a creator can be registered while static objects of other files
    // are still being constructed.
    static QMap<int, tsCreators> map;
    return map;
}

QMap<int, tsCreators> &familyCreators()
{
    static QMap<int, tsCreators> map;
    return map;
}

} // namespace

void NetNode::registerNodeType(int anNodeType, tfNodeCreator afCreate, tfJsonCreator afFromJson)
{
    // A second registration for the same type replaces the first. The factories below consult this
    // map for eNodeOnvifCamera; the other types are settled in their switches.
    nodeTypeCreators().insert(anNodeType, tsCreators{std::move(afCreate), std::move(afFromJson)});
}

// Families must be numbered from 1: the lookups refuse 0 and negative numbers even when an entry
// exists.
void NetNode::registerRecorderFamily(int anFamily, tfNodeCreator afCreate, tfJsonCreator afFromJson)
{
    familyCreators().insert(anFamily, tsCreators{std::move(afCreate), std::move(afFromJson)});
}

// Takes ownership of a new node and picks how it will be destroyed; null gives a null pointer.
// Pass each object once, since a second call would start a separate reference count for it.
tpNetNode NetNode::adopt(NetNode *apNode)
{
    if (!apNode)
        return tpNetNode();
    QString type = apNode->typeName();
    const int nodeType = nodeTypeIndex(type);
    // deleteLater() waits for the event loop, so the last reference to a camera can go while one
    // of its own handlers is still running. Other nodes are deleted at once.
    if (nodeType == eNodeIPCamera || nodeType == eNodeOnvifCamera)
        return tpNetNode(apNode, [](NetNode *p) { p->deleteLater(); });
    return tpNetNode(apNode);
}

tpNetNode NetNode::createNode(int anNodeType, const tsHostInfo &aHost, const QString &astrName,
                              const QString &astrSeries)
{
    switch (anNodeType) {
    case eNodeCQServer:
        return adopt(new CQServer(astrName, aHost));
    case eNodeIPCamera:
        return adopt(new IPCamera(astrName, aHost));
    case eNodeDVRecorder:
        return createRecorder(astrName, aHost, astrSeries);
    case eNodeOnvifCamera: {
        // value() adds nothing to the map when the key is absent, unlike operator[]. A registered
        // creator returns the shared pointer itself, so adopt() is not applied and the deleter is
        // the creator's choice.
        const tsCreators c = nodeTypeCreators().value(anNodeType);
        if (c.create)
            return c.create(astrName, aHost);
        qWarning() << "Error: createNode no creator registered for node type" << anNodeType << astrName;
        return tpNetNode();
    }
    default:
        qWarning() << "Error: createNode unknown node type" << anNodeType << astrName;
        return tpNetNode();
    }
}

tpNetNode NetNode::createRecorder(const QString &astrName, const tsHostInfo &aHost, const QString &astrSeries)
{
    const int family = tnConst::kFamilyMap.value(astrSeries, -1);
    const tsCreators c = familyCreators().value(family);
    if (family < 1 || !c.create) {
        qWarning() << "Error: createRecorder no recorder for family" << astrSeries << astrName;
        return tpNetNode();
    }
    return c.create(astrName, aHost);
}

tpNetNode NetNode::createFromJson(const QJsonObject &aJson)
{
    const QJsonValue v = aJson.value(QStringLiteral("series"));
    const QString series = v.toString();
    // toString() turns a missing or numeric series into an empty text, so the isString() test
    // keeps such a value out of the family lookup and leaves -1, which is refused below.
    const int family = v.isString() ? tnConst::kFamilyMap.value(series, -1) : -1;
    const tsCreators c = familyCreators().value(family);
    if (family < 1 || !c.fromJson) {
        qWarning() << "Error: createFromJson no recorder for series" << v << "of"
                   << aJson.value(QStringLiteral("name")).toString();
        return tpNetNode();
    }
    return c.fromJson(aJson);
}

tpNetNode NetNode::createNodeFromJson(int anNodeType, const QJsonObject &aJson)
{
    switch (anNodeType) {
    case eNodeCQServer:
        return adopt(new CQServer(aJson));
    case eNodeIPCamera:
        return adopt(new IPCamera(aJson));
    case eNodeDVRecorder:
        return createFromJson(aJson);
    case eNodeOnvifCamera: {
        const tsCreators c = nodeTypeCreators().value(anNodeType);
        if (c.fromJson)
            return c.fromJson(aJson);
        qWarning() << "Error: createNodeFromJson no reader registered for node type" << anNodeType;
        return tpNetNode();
    }
    default:
        qWarning() << "Error: createNodeFromJson unknown node type" << anNodeType;
        return tpNetNode();
    }
}

tsStreamList NetNode::defaultStreamList(int anNodeType)
{
    // For an IP camera the low label is kStreamSub1, to agree with the first two entries of its
    // defaultStreamChoices().
    return tsStreamList(tsStreamRef(tnConst::kStreamMain, tnConst::kStream1),
                        anNodeType == eNodeIPCamera ? tsStreamRef(tnConst::kStreamSub1, tnConst::kStream2)
                                                    : tsStreamRef(tnConst::kStreamSub, tnConst::kStream2));
}

QList<tsStreamRef> NetNode::defaultStreamChoices(int anNodeType)
{
    using namespace tnConst;
    if (anNodeType == eNodeIPCamera)
        return {{kStreamMain, kStream1}, {kStreamSub1, kStream2}, {kStreamSub2, kStream3}};
    if (anNodeType == eNodeOnvifCamera)
        return {{kStreamMain, kProfile1}, {kStreamSub, kProfile2}};
    return {{kStreamMain, kStream1}, {kStreamSub, kStream2}};
}

// The presence of "chInfo" marks a channel, whose id is built from its parent; other nodes use
// their name. Parent "Lobby", site "S2" and channel name "Door" give "Lobby:S2:Door" for
// kTypeCQDVChannel and "Lobby:Door" for other types.
QString NetNode::nodeIdFromJson(const QJsonObject &aJson)
{
    if (aJson.contains(QStringLiteral("chInfo"))) {
        const tsChInfo info = tsChInfo::fromJson(aJson.value(QStringLiteral("chInfo")).toObject());
        const QString parent = tnNodeJson::text(aJson, QStringLiteral("parent"));
        if (aJson.value(QStringLiteral("typeId")).toString() == tnConst::kTypeCQDVChannel)
            return QStringLiteral("%1:%2:%3").arg(parent, tnNodeJson::text(aJson, QStringLiteral("site")), info.name);
        return QStringLiteral("%1:%2").arg(parent, info.name);
    }
    return tnNodeJson::text(aJson, QStringLiteral("name"));
}
