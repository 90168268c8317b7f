/*
 * Declares a timer-driven search whose sockets, timer and try counter live from startLocate until
 * the tries run out, with results emitted through the parent.
 */
#pragma once
// Finds MzSeries recorders by a broadcast query on ports 8300 and 8301.
#include <QAbstractSocket>
#include <QList>
#include <QStringList>

#include "specificlocator.h"

class QHostAddress;
class QNetworkDatagram;
class QTimer;
class QUdpSocket;

class tcSiteLocateMzSeries : public tcSpecificLocator
{
    Q_OBJECT
public:
    explicit tcSiteLocateMzSeries(tcSiteLocate *apParent);
    ~tcSiteLocateMzSeries() override;

    void startLocate(int anTries, int anPeriodMs) override;

private slots:
    void slot_timeout();
    void slot_DatagramAvailable();
    void slot_SocketError(QAbstractSocket::SocketError acSocketError);

private:
    void openSockets();
    void closeSockets();
    void handleDatagram(const QNetworkDatagram &aDatagram);
    // Returns a bound and connected socket, or null when the port cannot be bound.
    QUdpSocket *createSocket(QObject *apParent, const QHostAddress &aAddress, quint16 anPort);

    QStringList mlModelSeries;
    // Holds at most one socket; empty when idle or when its bind failed.
    QList<QUdpSocket *> mlSockets8300;
    QList<QUdpSocket *> mlSockets8301;
    tcSiteLocate *mpParent;
    // Has no QObject parent; the destructor deletes it.
    QTimer *mpTimer;
    // Used as a flag: 1 from startLocate until the tries are used up, otherwise 0.
    qint32 mbRunning = 0;
    qint32 mnTriesLeft = 0;
};
