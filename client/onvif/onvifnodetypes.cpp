/*
 * Hooks the ONVIF classes into the node, connection and site locator factories by handing each one
 * a lambda that builds the matching object on demand.
 */
#include "onvifnodetypes.h"

#include "constants.h"
#include "connections.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "sitelocate.h"
#include "sitelocateonvif.h"

void registerOnvifNodeTypes()
{
    NetNode::registerNodeType(
        eNodeOnvifCamera,
        [](const QString &astrName, const tsHostInfo &aHost) { return NetNode::adopt(new tcOnvifNode(astrName, aHost)); },
        [](const QJsonObject &aJson) { return NetNode::adopt(new tcOnvifNode(aJson)); });
    // deleteLater postpones destruction to the event loop, so the last reference may be dropped
    // inside the connection's own signal handling.
    Connections::registerConnectionCreator(eNodeOnvifCamera, [](const tpNetNode &apNode) {
        return QSharedPointer<HttpConnection>(new tcOnvifConnection(apNode), &QObject::deleteLater);
    });
    tcSiteLocate::setCreator(tcSiteLocate::ePlaceOnvif,
                             [](tcSiteLocate *apParent, bool) { return new tcSiteLocateOnvif(apParent); });
}
