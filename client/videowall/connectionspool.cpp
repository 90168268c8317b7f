/*
 * Passes the tiles' requests on to the shared connection manager and gives that manager a set of
 * callbacks for acting on tiles. Without a manager the calls do nothing or return an empty or
 * unchanged value, so tiles need no check of their own. The callbacks are static and shared by all
 * pools, while each pool holds its own shared reference to its manager.
 */
#include "connectionspool.h"

#include "appglobals.h"
#include "connections.h"
#include "tilehost.h"
#include "videoviewer.h"

// The hooks go in with the first pool, before a tile can ask that pool for a stream.
tcConnectionsPool::tcConnectionsPool(const QSharedPointer<Connections> &apManager) : mpManager(apManager)
{
    installTileHooks();
}

void tcConnectionsPool::installTileHooks()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    // Set before the hooks are built; later pools find it true and leave the installed set alone.
    s_bDone = true;
    Connections::tsTileHooks hooks;
    // The conversion to QObject needs the full VideoViewer class, which is included here.
    hooks.object = [](VideoViewer *apTile) -> QObject * { return apTile; };
    hooks.useHighStream = [](VideoViewer *apTile) { return apTile && apTile->useHighStream(); };
    hooks.setHighStream = [](VideoViewer *apTile, bool abHigh) {
        if (apTile)
            apTile->setHighAttached(abHigh);
    };
    hooks.swapStreamer = [](VideoViewer *apTile, const tpRTSPStreamer &apWorker) {
        if (apTile)
            apTile->swapStreamer(apWorker);
    };
    // A null tile yields an empty source, just as the hooks above ignore one.
    hooks.source = [](VideoViewer *apTile) { return apTile ? apTile->source() : tpVideoNode(); };
    // The tile host is looked up at the moment of the call, not captured, so it may be set after
    // the hooks; with no host the signals stay unconnected.
    hooks.connectPlaybackSignals = [](const tpRTSPStreamer &apWorker, VideoViewer *apTile) {
        if (tcTileHost *host = tileHost())
            host->connectPlaybackSignals(apWorker.data(), apTile);
    };
    Connections::setTileHooks(hooks);
}

bool tcConnectionsPool::ensureConnected(const QString &astrNodeName)
{
    return mpManager && mpManager->ensureConnected(astrNodeName);
}

// -1 stands for no connection under that name, apart from the states of an existing one.
int tcConnectionsPool::connectionState(const QString &astrNodeName) const
{
    const QSharedPointer<HttpConnection> conn = getConnection(astrNodeName);
    return conn ? int(conn->state()) : -1;
}

// A name without a connection returns false: there is nothing that could have given up.
bool tcConnectionsPool::connectionGaveUp(const QString &astrNodeName) const
{
    // A connection that retries has its retry armed after it went down, or carries on from an
    // edited device's connection that retried.
    const QSharedPointer<HttpConnection> conn = getConnection(astrNodeName);
    return conn && !conn->isRetrying();
}

QString tcConnectionsPool::connectionFailure(const QString &astrNodeName) const
{
    return mpManager ? mpManager->connectionFailure(astrNodeName) : QString();
}

QSharedPointer<HttpConnection> tcConnectionsPool::getConnection(const QString &astrNodeName) const
{
    return mpManager ? mpManager->getConnection(astrNodeName) : QSharedPointer<HttpConnection>();
}

tpRTSPStreamer tcConnectionsPool::attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName,
                                               int aiSite, int aiChannel, bool abHigh)
{
    return mpManager ? mpManager->attachViewer(apTile, astrNodeName, aiSite, aiChannel, abHigh) : tpRTSPStreamer();
}

// Without a manager the caller gets its current worker back and keeps its picture, whereas
// attachViewer() returns an empty one.
tpRTSPStreamer tcConnectionsPool::streamChange(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName,
                                               bool abHigh, const tpRTSPStreamer &apCurrent)
{
    return mpManager ? mpManager->streamChange(apTile.data(), astrNodeName, abHigh, apCurrent) : apCurrent;
}

void tcConnectionsPool::detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apWorker)
{
    if (mpManager)
        mpManager->detachStreamer(astrNodeName, apWorker);
}

void tcConnectionsPool::dropSwap(VideoViewer *apTile)
{
    if (mpManager)
        mpManager->dropSwap(apTile);
}
