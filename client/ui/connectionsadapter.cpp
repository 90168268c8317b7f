#include "connectionsadapter.h"

#include "appglobals.h"
#include "connections.h"
#include "httpconnection.h"
#include "rtspstreamer.h"
#include "videoviewer.h"

tcConnectionsAdapter::tcConnectionsAdapter(const QSharedPointer<Connections> &apConnections)
    : mpConnections(apConnections)
{
}

void tcConnectionsAdapter::installTileHooks()
{
    Connections::tsTileHooks hooks;
    hooks.object = [](VideoViewer *t) -> QObject * { return t; };
    hooks.useHighStream = [](VideoViewer *t) { return t->useHighStream(); };
    hooks.swapStreamer = [](VideoViewer *t, const tpRTSPStreamer &w) { t->swapStreamer(w); };
    hooks.source = [](VideoViewer *t) { return t->source(); };
    hooks.connectPlaybackSignals = [](const tpRTSPStreamer &w, VideoViewer *t) {
        if (gpMainWindow)
            gpMainWindow->connectPlaybackSignals(w.data(), t);
    };
    Connections::setTileHooks(hooks);
}

bool tcConnectionsAdapter::ensureConnected(const QString &astrNodeName)
{
    return mpConnections->ensureConnected(astrNodeName);
}

int tcConnectionsAdapter::connectionState(const QString &astrNodeName) const
{
    const auto conn = mpConnections->getConnection(astrNodeName);
    return conn ? int(conn->state()) : -1;
}

bool tcConnectionsAdapter::connectionGaveUp(const QString &astrNodeName) const
{
    const auto conn = mpConnections->getConnection(astrNodeName);
    return conn && !conn->isActive() && !conn->isConnected() && !conn->isRetryArmed();
}

QSharedPointer<HttpConnection> tcConnectionsAdapter::getConnection(const QString &astrNodeName) const
{
    return mpConnections->getConnection(astrNodeName);
}

tpRTSPStreamer tcConnectionsAdapter::attachViewer(const QSharedPointer<VideoViewer> &apTile,
                                                  const QString &astrNodeName, int aiSite, int aiChannel, bool abHigh)
{
    return mpConnections->attachViewer(apTile, astrNodeName, aiSite, aiChannel, abHigh);
}

tpRTSPStreamer tcConnectionsAdapter::streamChange(const QSharedPointer<VideoViewer> &apTile,
                                                  const QString &astrNodeName, bool abHigh,
                                                  const tpRTSPStreamer &apCurrent)
{
    return mpConnections->streamChange(apTile.data(), astrNodeName, abHigh, apCurrent);
}

void tcConnectionsAdapter::detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apWorker)
{
    mpConnections->detachStreamer(astrNodeName, apWorker);
}

QObject *tcConnectionsAdapter::signalSource()
{
    return mpConnections.data();
}

bool tcConnectionsAdapter::isActive(const QString &astrName) const
{
    return mpConnections->isActive(astrName);
}

tpNetNode tcConnectionsAdapter::connectionNode(const QString &astrName) const
{
    const auto conn = mpConnections->getConnection(astrName);
    return conn ? conn->node() : tpNetNode();
}

void tcConnectionsAdapter::setConnected(const QString &astrName, bool abConnect, bool abRetry)
{
    mpConnections->setConnected(astrName, abConnect, abRetry);
}

void tcConnectionsAdapter::refresh(const QString &astrName)
{
    mpConnections->refresh(astrName);
}
