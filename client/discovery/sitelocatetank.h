#pragma once
// Finds tank-family recorders (and, in tank-only mode, cameras) by an "MHED" multicast probe.
#include <QAbstractSocket>

#include "specificlocator.h"

class QNetworkDatagram;
class QTimer;
class QUdpSocket;

class tcSiteLocateTank : public tcSpecificLocator
{
    Q_OBJECT
public:
    tcSiteLocateTank(tcSiteLocate *apParent, bool abTankOnly);
    ~tcSiteLocateTank() override;

    void startLocate(int anTries, int anPeriodMs) override;
    void sendDatagram(const QByteArray &aDatagram) override;
    void stopLocate() override;
    bool takesDatagrams() const override { return true; }

    // The open socket, or null while closed.
    QUdpSocket *socket() const { return mpSocket; }

private slots:
    void slot_timeout();
    void slot_SocketError(QAbstractSocket::SocketError acSocketError);
    void slot_DataAvailable();

private:
    bool openSocket();
    void dropSocket();
    void handleDatagram(const QNetworkDatagram &aDatagram);

    tcSiteLocate *mpParent;
    QUdpSocket *mpSocket = nullptr;
    QTimer *mpTimer;
    bool mbRunning = false;
    bool mbTankOnly;
    qint32 mnTriesLeft = 0;
};
