/*
 * Registers, under family 1, the factories that build a TankRecorder from a name and host or from
 * JSON, and a TankConnection for such a node.
 */
#include "tanknodetypes.h"

#include "tankconnection.h"
#include "tankrecorder.h"
#include "tankrecords.h"

void registerTankNodeTypes()
{
    tnTank::registerMetaTypes();
    NetNode::registerRecorderFamily(
        1, [](const QString &astrName, const tsHostInfo &aHost) { return NetNode::adopt(new TankRecorder(astrName, aHost)); },
        [](const QJsonObject &aJson) { return NetNode::adopt(new TankRecorder(aJson)); });
    DVConnection::registerFamilyConnection(1, [](const tpNetNode &apNode) { return new TankConnection(apNode); });
}
