#include "tanknodetypes.h"

#include "tankrecorder.h"
#include "tankrecords.h"

void registerTankNodeTypes()
{
    tnTank::registerMetaTypes();
    NetNode::registerRecorderFamily(
        1, [](const QString &astrName, const tsHostInfo &aHost) { return NetNode::adopt(new TankRecorder(astrName, aHost)); },
        [](const QJsonObject &aJson) { return NetNode::adopt(new TankRecorder(aJson)); });
}
