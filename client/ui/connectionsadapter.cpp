/*
 * Forwards the site tree's questions and requests to the shared connection manager. Two optional
 * callbacks come first: mfAsked is told of a connect or disconnect but can't stop it, while
 * mfMayRefresh can refuse a refresh.
 */
#include "connectionsadapter.h"

#include "connections.h"
#include "httpconnection.h"

tcConnectionsAdapter::tcConnectionsAdapter(const QSharedPointer<Connections> &apConnections)
    : mpConnections(apConnections)
{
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
    // Without a connection of that name the caller gets a default-constructed node.
    return conn ? conn->node() : tpNetNode();
}

void tcConnectionsAdapter::setConnected(const QString &astrName, bool abConnect, bool abRetry)
{
    if (mfAsked)
        mfAsked(astrName, abConnect);
    mpConnections->setConnected(astrName, abConnect, abRetry);
}

void tcConnectionsAdapter::refresh(const QString &astrName)
{
    if (mfMayRefresh && !mfMayRefresh(astrName))
        return;
    mpConnections->refresh(astrName);
}
