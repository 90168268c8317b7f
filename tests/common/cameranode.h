#pragma once
// The plainest camera node: one channel, no stream choices. Used by the
// benchmarks and fuzz targets that drive a stream without a real node.
#include "netnode.h"

class tcCameraNode : public NetNode
{
public:
    using NetNode::NetNode;
    QString typeName() const override { return QStringLiteral("IP Camera"); }
    tpVideoNode videoNode(int, int) override { return {}; }
    QMap<int, tpVideoNode> channels() const override { return {}; }
    int channelCount() const override { return 1; }
    QList<tsStreamRef> streamChoices() const override { return {}; }
};
