/*
 * Registers two recorder families, under the numbers 2 and 3, giving each one factory that builds
 * a node from a name and host data and another that builds it from JSON.
 */
#include "connectionnodetypes.h"

#include "dukerecorder.h"
#include "ericrecorder.h"

void registerConnectionNodeTypes()
{
    NetNode::registerRecorderFamily(
        2, [](const QString &astrName, const tsHostInfo &aHost) { return NetNode::adopt(new DukeRecorder(astrName, aHost)); },
        [](const QJsonObject &aJson) { return NetNode::adopt(new DukeRecorder(aJson)); });
    NetNode::registerRecorderFamily(
        3, [](const QString &astrName, const tsHostInfo &aHost) { return NetNode::adopt(new EricRecorder(astrName, aHost)); },
        [](const QJsonObject &aJson) { return NetNode::adopt(new EricRecorder(aJson)); });
}
