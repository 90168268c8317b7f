#include "onvifnodetypes.h"

#include "constants.h"
#include "onvifnode.h"

void registerOnvifNodeTypes()
{
    NetNode::registerNodeType(
        eNodeOnvifCamera,
        [](const QString &astrName, const tsHostInfo &aHost) { return NetNode::adopt(new tcOnvifNode(astrName, aHost)); },
        [](const QJsonObject &aJson) { return NetNode::adopt(new tcOnvifNode(aJson)); });
}
