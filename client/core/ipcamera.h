#pragma once
// The node of a single ONSIP-family IP camera (node type 4): a device node and
// its own single video source.
#include "netnode.h"
#include "videonode.h"

class IPCamera : public NetNode, public VideoNode
{
    Q_OBJECT
    Q_INTERFACES(VideoNode)
public:
    IPCamera();
    IPCamera(const QString &astrName, const tsHostInfo &aHost);
    explicit IPCamera(const QJsonObject &aJson);
    ~IPCamera() override;

    // Own virtual operation, after those of NetNode; also the video side's icon.
    virtual QIcon icon() const override;

    QJsonObject toJson() const override;
    QString typeName() const override;
    QString iconFile() const override;
    QString series() const override;
    bool needsTimeInfo() const override;
    bool hasWebPort() const override;
    bool hasRtspPort() const override;
    RtspStreamRecord streamRecord(bool abHighRes, int anChannel, int anSiteId) const override;
    QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                      const PlayTimes &aTimes) const override;
    tpVideoNode videoNode(int anSiteId, int anChannel) override;
    QMap<int, tpVideoNode> channels() const override;
    int channelCount() const override;
    tsStreamList streamList() const override;
    void setStreamList(const tsStreamList &aList) override;
    bool hasLowStream() const override;
    QList<tsStreamRef> streamChoices() const override;
    bool isSearchable() const override;
    // The family answers nothing about pan, tilt and zoom: a camera that has them is
    // the one the operator marked a dome ("Set Icon").
    bool supportsPtz(int anSiteId, int anChannel) const override;

    using NetNode::isConnected;

    int shape() const { return mnShape; }
    void setShape(int anShape)
    {
        mnShape = anShape;
        mChInfo.ptzDome = anShape;
    }

    int mnShape = -1; // 0 bullet, 1 dome, other a generic lens
};

typedef QSharedPointer<IPCamera> tpIPCamera;
