#pragma once
// Finds ONSIP IP cameras by a broadcast query on UDP port 65534 from every usable IPv4 address.
#include <QAbstractSocket>
#include <QList>

#include "sitedata.h"
#include "specificlocator.h"

class QHostAddress;
class QTimer;
class QUdpSocket;

class tcSiteLocateONSIP : public tcSpecificLocator
{
    Q_OBJECT
public:
    explicit tcSiteLocateONSIP(tcSiteLocate *apParent);
    ~tcSiteLocateONSIP() override;

    void startLocate(int anTries, int anPeriodMs) override;

    // The record of a camera's reply, or null when the datagram is not one to report (logged).
    static tpSiteData siteFromDatagram(const QByteArray &aDatagram);

    const QList<QUdpSocket *> &sockets() const { return mlSockets; }

private slots:
    void slot_timeout();
    void slot_DataAvailable();
    void slot_SocketError(QAbstractSocket::SocketError acSocketError);

private:
    void openSockets();
    void closeSockets();
    bool bindSocket(const QHostAddress &aAddress);

    QList<QUdpSocket *> mlSockets;
    tcSiteLocate *mpSiteLocate;
    QTimer *mpTimer;
    QByteArray mbaQuery;
    bool mbLocating = false;
    int mnTriesLeft = 0;
};
