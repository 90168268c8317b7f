#pragma once
// The connection manager as the site tree sees it.
#include "serversitestree.h"

#include <QSharedPointer>
#include <functional>

class Connections;

class tcConnectionsAdapter : public tcSiteTreeConnections
{
public:
    explicit tcConnectionsAdapter(const QSharedPointer<Connections> &apConnections);

    QObject *signalSource() override;
    bool isActive(const QString &astrName) const override;
    tpNetNode connectionNode(const QString &astrName) const override;
    void setConnected(const QString &astrName, bool abConnect, bool abRetry) override;
    void refresh(const QString &astrName) override;

    // Told the device's name and whether it is to connect before the tree's Connect, Disconnect
    // or Disconnect All goes to the connection manager.
    std::function<void(const QString &astrName, bool abConnect)> mfAsked;
    // Asked before the tree's Refresh goes to the connection manager; false: nothing is done.
    std::function<bool(const QString &astrName)> mfMayRefresh;

private:
    QSharedPointer<Connections> mpConnections;
};
