#pragma once
// Finds the maker's IP cameras by a multicast DNS question for "_tarvo._tcp.local".
#include <QAbstractSocket>
#include <QList>
#include <QNetworkInterface>

#include "sitedata.h"
#include "specificlocator.h"

class QTimer;
class QUdpSocket;

class tcSiteLocateONSIPM : public tcSpecificLocator
{
    Q_OBJECT
public:
    explicit tcSiteLocateONSIPM(tcSiteLocate *apParent);
    ~tcSiteLocateONSIPM() override;

    void startLocate(int anTries, int anPeriodMs) override;

    // Fills the record from an accepted answer; false (with its debug line) otherwise.
    static bool parseResponse(const QByteArray &aMessage, const tpSiteData &apData);

    const QList<QUdpSocket *> &sockets() const { return mlSockets; }

private slots:
    void slot_timeout();
    void slot_DataAvailable();
    void slot_SocketError(QAbstractSocket::SocketError acSocketError);

private:
    void openSockets();
    void closeSockets();

    QList<QUdpSocket *> mlSockets;
    tcSiteLocate *mpSiteLocate;
    QTimer *mpTimer;
    QByteArray mbaQuery;
    bool mbLocating = false;
    int mnTriesLeft = 0;
    QList<QNetworkInterface> mlInterfaces; // those the group was joined on
};
