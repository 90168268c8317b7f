#pragma once
// The maker's recording server (node type 1), its sites (type 2) and the
// channels of a site (type 3).
#include "netnode.h"
#include "videonode.h"

#include <QMap>
#include <QSharedPointer>
#include <QWeakPointer>
#include <functional>

class CQSite;
class CQDVChannel;
typedef QSharedPointer<CQSite> tpCQSite;
typedef QSharedPointer<CQDVChannel> tpCQDVChannel;
typedef QMap<int, QSharedPointer<CQSite>> tmSites;

// One channel of a server site.
class CQDVChannel : public DVChannel
{
public:
    CQDVChannel(const tsChInfo &aInfo, const QString &astrNodeName);
    CQDVChannel(const tsChInfo &aInfo, const QSharedPointer<CQSite> &apSite);

    QJsonObject toJson() const override;
    QString typeName() const override;
    QIcon icon() const override;
    QString nodeName() const override;
    QString fullId() const override;

    // The site is held weakly (the site owns its channels); the server name
    // and site id seen when it was tied answer while the site is gone.
    QSharedPointer<CQSite> site() const { return mpSite.toStrongRef(); }
    void setSite(const QSharedPointer<CQSite> &apSite);

private:
    QWeakPointer<CQSite> mpSite;
    QString mstrServerName;
};

// One site of a server: a video source holding its channels.
class CQSite : public VideoNode
{
public:
    CQSite();
    CQSite(const QJsonObject &aJson, const QString &astrServerName);

    QJsonObject toJson() const override;
    QString typeName() const override;
    QIcon icon() const override;
    void copyFrom(const QSharedPointer<VideoNode> &apOther) override;
    int channelCount() const override;
    QMap<int, QSharedPointer<VideoNode>> channels() const override;
    void setStreamList(const tsStreamList &aList) override;

    tpCQDVChannel channel(int anChannel) const;
    // Ties every channel to this site (held by apSelf): its site and site id.
    static void tieChannels(const tpCQSite &apSelf);
    // The site id, or the channel number when the site id is below 1.
    int effectiveSiteId() const { return mnSiteId < 1 ? mChInfo.channel : mnSiteId; }

    QMap<int, tpCQDVChannel> mmChannels;

private:
    QWeakPointer<CQSite> mpSelf;
};

class CQServer : public NetNode
{
    Q_OBJECT
public:
    CQServer(const QString &astrName, const tsHostInfo &aHost);
    explicit CQServer(const QJsonObject &aJson);
    ~CQServer() override;

    QJsonObject toJson() const override;
    QString typeName() const override;
    QString iconFile() const override;
    bool supportsReversePlayback() const override;
    bool hasWebPort() const override;
    int defaultWebPort() const override;
    QString webPortLabel() const override;
    QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                      const PlayTimes &aTimes) const override;
    QString searchPath(const tpVideoNode &apChannel, const QDateTime &aStart, const QDateTime &aEnd) const override;
    void getTimeZoneInfo(RecordingSearchInterface *apListener) override;
    tpVideoNode videoNode(int anSiteId, int anChannel) override;
    QMap<int, tpVideoNode> channels() const override;
    int channelCount() const override;
    tpRTSPStreamer openStream(VideoViewer *apViewer, QSharedPointer<HttpConnection> apConnection, int anSiteId,
                              int anChannel, bool abHighRes) override;
    QList<tsStreamRef> streamChoices() const override;

    tpCQSite site(int anSiteId) const;
    tpCQSite siteByName(const QString &astrName) const;
    const tmSites &sites() const { return mmSites; }
    void updateSites(const tmSites &aSites);

    tmSites mmSites;
};

typedef QSharedPointer<CQServer> tpCQServer;

namespace tnServerHooks {
// Connects a stream worker's sig_rtspDisco(int) to the connection manager's
// slot_rtspDisco(int); set by the connection layer.
extern std::function<void(const tpRTSPStreamer &)> gfConnectRtspDisco;
// The server node of the connection registered under a name (null when none);
// set by the connection layer.
extern std::function<tpNetNode(const QString &)> gfConnectionNode;
} // namespace tnServerHooks
