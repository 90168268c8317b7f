#pragma once
// Stored devices of every kind for the site editor's tests, each with what the editor does
// not show: recorders and a server with two named channels, a camera set to "Dome", and a
// device layout and "show all" that differ from a new node's.
#include "constants.h"
#include "dvrecorder.h"
#include "netnode.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tnStoredDevices {

// "tank", "duke", "eric": a recorder of that family with channels 1 "Front" and 2 "Back";
// "server": a server whose site "Site A" holds those two; "camera": an IP camera;
// "onvif": an ONVIF camera. Null when the kind's node type is not registered.
inline tpNetNode make(const QString &astrKind, const QString &astrName, const tsHostInfo &aHost,
                      const QString &astrModel = QString())
{
    int type = eNodeDVRecorder;
    QJsonObject json;
    if (astrKind == QLatin1String("server")) {
        type = eNodeCQServer;
        json = NetNode::createNode(type, aHost, astrName, QString())->toJson();
        const QJsonArray names{QJsonObject{{"channel", 1}, {"name", "Front"}, {"ptzDome", 0}},
                               QJsonObject{{"channel", 2}, {"name", "Back"}, {"ptzDome", 0}}};
        json.insert("sites", QJsonArray{QJsonObject{{"name", "Site A"}, {"siteid", 1}, {"enabled", true},
                                                    {"channels", 2}, {"channelnames", names}}});
    } else if (astrKind == QLatin1String("camera") || astrKind == QLatin1String("onvif")) {
        type = astrKind == QLatin1String("camera") ? eNodeIPCamera : eNodeOnvifCamera;
        const tpNetNode node = NetNode::createNode(type, aHost, astrName, QString());
        if (!node)
            return tpNetNode();
        // The pair the editor gives a new camera.
        const QList<tsStreamRef> choices = NetNode::defaultStreamChoices(type);
        node->setStreamList(type == eNodeIPCamera ? tsStreamList(choices.at(0), choices.at(2))
                                                  : tsStreamList(choices.at(0), choices.at(1)));
        json = node->toJson();
        if (type == eNodeIPCamera)
            json.insert("ptzDome", 1);
    } else {
        const auto recorder =
            qSharedPointerDynamicCast<DVRecorder>(NetNode::createNode(type, aHost, astrName, astrKind));
        if (!recorder)
            return tpNetNode();
        QMap<int, tpDVChannel> channels;
        channels.insert(1, tpDVChannel::create(QStringLiteral("Front"), 1, astrName));
        channels.insert(2, tpDVChannel::create(QStringLiteral("Back"), 2, astrName));
        recorder->setChannels(channels);
        recorder->setModel(astrModel);
        json = recorder->toJson();
    }
    json.insert("showAll", false);
    json.insert("layout", astrName);
    return NetNode::createNodeFromJson(type, json);
}

// The full ids of the node's sources: its channels (a server's sites and their cameras), or a
// camera's own.
inline QStringList sourceIds(const tpNetNode &apNode)
{
    QStringList ids;
    if (!apNode)
        return ids;
    for (const tpVideoNode &source : apNode->channels()) {
        ids << source->fullId();
        for (const tpVideoNode &inner : source->channels())
            ids << inner->fullId();
    }
    if (ids.isEmpty())
        if (const tpVideoNode own = apNode->videoNode(0, 0))
            ids << own->fullId();
    return ids;
}

} // namespace tnStoredDevices
