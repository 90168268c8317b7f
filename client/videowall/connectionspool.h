#pragma once
// The tiles' view of the connection manager: its worker pool and connections, and the
// operations of a tile that the pool calls back.
#include "tilestreampool.h"

#include <QSharedPointer>

class Connections;

class tcConnectionsPool : public tcTileStreamPool
{
public:
    explicit tcConnectionsPool(const QSharedPointer<Connections> &apManager);

    // Hands the manager what it needs of a tile (once per process).
    static void installTileHooks();

    bool ensureConnected(const QString &astrNodeName) override;
    int connectionState(const QString &astrNodeName) const override;
    bool connectionGaveUp(const QString &astrNodeName) const override;
    QString connectionFailure(const QString &astrNodeName) const override;
    QSharedPointer<HttpConnection> getConnection(const QString &astrNodeName) const override;
    tpRTSPStreamer attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName, int aiSite,
                                int aiChannel, bool abHigh) override;
    tpRTSPStreamer streamChange(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName, bool abHigh,
                                const tpRTSPStreamer &apCurrent) override;
    void detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apWorker) override;
    void dropSwap(VideoViewer *apTile) override;

private:
    QSharedPointer<Connections> mpManager;
};
