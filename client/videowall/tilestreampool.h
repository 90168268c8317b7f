#pragma once
// What a tile needs of the connection manager's stream-worker pool; an adapter over the
// manager implements it, tests use a fake.
#include <QSharedPointer>
#include <QString>

class HttpConnection;
class RTSPStreamer;
class VideoViewer;
typedef QSharedPointer<RTSPStreamer> tpRTSPStreamer;

class tcTileStreamPool
{
public:
    virtual ~tcTileStreamPool() = default;

    // True when the node's connection is ready; otherwise starts connecting it and says false.
    virtual bool ensureConnected(const QString &astrNodeName) = 0;
    // The state number of the node's connection, -1 when there is none.
    virtual int connectionState(const QString &astrNodeName) const = 0;
    // The node's connection exists and will not retry by itself.
    virtual bool connectionGaveUp(const QString &astrNodeName) const = 0;
    // Why the node's connection last failed; empty once it connected or when it never failed.
    virtual QString connectionFailure(const QString &astrNodeName) const = 0;
    virtual QSharedPointer<HttpConnection> getConnection(const QString &astrNodeName) const = 0;
    // The pooled worker of that stream with the tile's signals hooked to it; null on failure.
    virtual tpRTSPStreamer attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName,
                                        int aiSite, int aiChannel, bool abHigh) = 0;
    // Starts moving the tile to the other stream of its channel; the worker that will serve it.
    virtual tpRTSPStreamer streamChange(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName,
                                        bool abHigh, const tpRTSPStreamer &apCurrent) = 0;
    // Drops the worker from the pool.
    virtual void detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apWorker) = 0;
    // Gives up the tile's move to the other stream, if one is under way.
    virtual void dropSwap(VideoViewer *) {}
};
