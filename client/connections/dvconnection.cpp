/*
 * Chooses the connection class for a recorder node by the family number its series maps to. Two
 * families are built directly; family 1 comes from a creator that must have been registered before
 * create() is called.
 */
#include "dvconnection.h"

#include "constants.h"
#include "dukeconnection.h"
#include "ericconnection.h"

#include <QHash>

namespace {
QHash<int, DVConnection::tfConnectionCreator> &creators()
{
    // Built on first use, so a registration made during static initialisation finds the map ready.
    static QHash<int, DVConnection::tfConnectionCreator> map;
    return map;
}
} // namespace

DVConnection::DVConnection(tpNetNode apNode) : HttpConnection(std::move(apNode)) {}

void DVConnection::startSearch(tpSearchReq apSearch) { HttpConnection::startSearch(apSearch); }

void DVConnection::registerFamilyConnection(int anFamily, tfConnectionCreator afCreate)
{
    creators().insert(anFamily, std::move(afCreate));
}

QSharedPointer<DVConnection> DVConnection::create(tpNetNode apNode)
{
    if (!apNode)
        return {};
    // An unlisted series gives 0, which falls to the default case and a null result.
    const int family = tnConst::kFamilyMap.value(apNode->series(), 0);
    DVConnection *made = nullptr;
    switch (family) {
    case 2:
        made = new DukeConnection(apNode);
        break;
    case 3:
        made = new EricConnection(apNode);
        break;
    case 1: {
        const tfConnectionCreator create = creators().value(family);
        if (create)
            made = create(apNode);
        else
            qWarning() << "Error:" << "DVConnection::create" << apNode->name() << "no connection class for family"
                       << apNode->series();
        break;
    }
    default:
        break;
    }
    if (!made)
        return {};
    return QSharedPointer<DVConnection>(made, &QObject::deleteLater);
}
