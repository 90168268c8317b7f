#pragma once
// Base of the locators that send one query from their sockets a few times at a fixed period and
// read the answers on the same sockets while the search runs (ONSIP and multicast DNS).
#include <QAbstractSocket>
#include <QList>

#include "sitedata.h"
#include "specificlocator.h"

class QNetworkDatagram;
class QTimer;
class QUdpSocket;

class tcRepeatedQueryLocator : public tcSpecificLocator
{
    Q_OBJECT
public:
    ~tcRepeatedQueryLocator() override;

    // Opens the sockets, sends at once and then every period until the tries are used up.
    void startLocate(int anTries, int anPeriodMs) override;

    const QList<QUdpSocket *> &sockets() const { return mlSockets; }

protected:
    // apLogPrefix goes in front of the socket-error line.
    tcRepeatedQueryLocator(tcSiteLocate *apParent, const char *apSiteType, const char *apLogPrefix);

    virtual void openSockets() = 0;
    virtual QByteArray query() const = 0;
    // One send of mbaQuery.
    virtual void sendQuery() = 0;
    // The record of an answer to report, or null.
    virtual tpSiteData readAnswer(const QByteArray &aDatagram) = 0;
    // The records of an answer that may describe several devices, read with where it came from;
    // by default readAnswer's.
    virtual QList<tpSiteData> readAnswers(const QNetworkDatagram &aDatagram);

    // Takes a bound socket into the search.
    void addSocket(QUdpSocket *apSocket);
    void closeSockets();

    QList<QUdpSocket *> mlSockets;
    tcSiteLocate *mpSiteLocate;
    QTimer *mpTimer;
    QByteArray mbaQuery;
    bool mbLocating = false;
    int mnTriesLeft = 0;

protected slots:
    void slot_timeout();
    void slot_DataAvailable();
    void slot_SocketError(QAbstractSocket::SocketError acSocketError);

private:
    void handleDatagram(const QNetworkDatagram &aDatagram);

    const char *mpSiteType;
    const char *mpLogPrefix;
};
