#pragma once
// The connection manager as the tiles and the site tree see it.
#include "serversitestree.h"
#include "tilestreampool.h"

#include <QSharedPointer>

class Connections;

class tcConnectionsAdapter : public tcTileStreamPool, public tcSiteTreeConnections
{
public:
    explicit tcConnectionsAdapter(const QSharedPointer<Connections> &apConnections);

    // Hands the pool what it needs of a tile (once per process).
    static void installTileHooks();

    // tcTileStreamPool
    bool ensureConnected(const QString &astrNodeName) override;
    int connectionState(const QString &astrNodeName) const override;
    bool connectionGaveUp(const QString &astrNodeName) const override;
    QSharedPointer<HttpConnection> getConnection(const QString &astrNodeName) const override;
    tpRTSPStreamer attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName, int aiSite,
                                int aiChannel, bool abHigh) override;
    tpRTSPStreamer streamChange(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName, bool abHigh,
                                const tpRTSPStreamer &apCurrent) override;
    void detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apWorker) override;

    // tcSiteTreeConnections
    QObject *signalSource() override;
    bool isActive(const QString &astrName) const override;
    tpNetNode connectionNode(const QString &astrName) const override;
    void setConnected(const QString &astrName, bool abConnect, bool abRetry) override;
    void refresh(const QString &astrName) override;

private:
    QSharedPointer<Connections> mpConnections;
};
