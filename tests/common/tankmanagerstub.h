/*
 * Surrounds a tank recorder node with one connection: the window hands out the manager, and the
 * manager answers with mpConn whatever host name it is asked for. A test sets mpConn first; while
 * it is null, isActive() is false and searches are dropped.
 */
#pragma once
// Stand-ins for the main window and the connection manager around one tank
// connection, for tests that drive a tank recorder node.
#include "appglobals.h"
#include "connectionsinterface.h"
#include "tankconnection.h"

class tcTankManager : public tcConnectionsInterface
{
public:
    bool isActive(const QString &) const override { return mpConn && mpConn->isActive(); }
    void searchHost(const QString &, tpSearchReq apRequest) override
    {
        if (mpConn)
            mpConn->startSearch(apRequest);
    }
    tpRTSPStreamer getStreamer(const RtspStreamRecord &, QSharedPointer<HttpConnection>, VideoViewer *, bool) override
    {
        // No stream worker is ever made here.
        return {};
    }
    QSharedPointer<HttpConnection> getConnection(const QString &) const override { return mpConn; }
    QSharedPointer<TankConnection> mpConn;
};

class tcTankWindow : public tcMainWindowBase
{
public:
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mpManager; }
    void showMessage(const QString &astrText, int anSeconds) override
    {
        // Kept as text|seconds, so "Saved" for 5 seconds is listed as "Saved|5".
        mlMessages << QStringLiteral("%1|%2").arg(astrText).arg(anSeconds);
    }
    QSharedPointer<tcTankManager> mpManager{new tcTankManager};
    QStringList mlMessages;
};
