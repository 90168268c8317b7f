/*
 * Broadcasts a query from two sockets, one per port, and reports the answers that the parser
 * accepts. startLocate opens the sockets and sends the first round; slot_timeout sends the later
 * rounds and finally closes everything. Replies arrive on the same sockets and go through the
 * shared reader to handleDatagram, which emits on the owning tcSiteLocate while mbRunning is set.
 */
#include "sitelocatemzseries.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "locatereader.h"
#include "mzseriesanswer.h"
#include "sitelocate.h"

tcSiteLocateMzSeries::tcSiteLocateMzSeries(tcSiteLocate *apParent)
    : tcSpecificLocator(apParent)
    , mlModelSeries(mzseries_locate::modelSeries())
    , mpParent(apParent)
    , mpTimer(new QTimer)
{
    connect(mpTimer, &QTimer::timeout, this, &tcSiteLocateMzSeries::slot_timeout);
}

tcSiteLocateMzSeries::~tcSiteLocateMzSeries()
{
    // The sockets are also children of this object. Deleting them here takes them off the child
    // list, so QObject's destructor does not free them again.
    qDeleteAll(mlSockets8300);
    qDeleteAll(mlSockets8301);
    delete mpTimer;
}

void tcSiteLocateMzSeries::startLocate(int anTries, int anPeriodMs)
{
    openSockets();
    mbRunning = 1;
    mnTriesLeft = anTries;
    slot_timeout();
    mpTimer->start(anPeriodMs);
}

void tcSiteLocateMzSeries::slot_timeout()
{
    // The check comes before the send: with 4 tries at 1000 ms, rounds go out at 0, 1, 2 and 3 s,
    // and the tick at 4 s ends the search.
    if (mnTriesLeft <= 0) {
        mpTimer->stop();
        mbRunning = 0;
        closeSockets();
        return;
    }
    --mnTriesLeft;
    const QByteArray abQuery = mzseries_locate::query();
    // Each list sends to the port its own socket is bound to, so a device that answers the source
    // port reaches that same socket.
    for (QUdpSocket *pSocket : qAsConst(mlSockets8300))
        pSocket->writeDatagram(abQuery, QHostAddress::Broadcast, mzseries_locate::kPortA);
    for (QUdpSocket *pSocket : qAsConst(mlSockets8301))
        pSocket->writeDatagram(abQuery, QHostAddress::Broadcast, mzseries_locate::kPortB);
}

void tcSiteLocateMzSeries::slot_DatagramAvailable()
{
    tcLocateReader::instance().readSoon(qobject_cast<QUdpSocket *>(sender()),
                                        [this](const QNetworkDatagram &aDatagram) { handleDatagram(aDatagram); });
}

void tcSiteLocateMzSeries::handleDatagram(const QNetworkDatagram &aDatagram)
{
    // The reader may hand over a datagram after the search has ended; such an answer is dropped.
    if (!mbRunning)
        return;
    if (const tpSiteData pData = mzseries_locate::parseAnswer(aDatagram.data(), mlModelSeries))
        emit mpParent->sig_locateFoundSite(QStringLiteral("eric"), pData);
}

void tcSiteLocateMzSeries::slot_SocketError(QAbstractSocket::SocketError acSocketError)
{
    qDebug("Problem with UDP connection: socket error %d", static_cast<int>(acSocketError));
}

void tcSiteLocateMzSeries::openSockets()
{
    // A restart must release the old sockets first: they hold their ports unshared, so a second
    // bind to the same port would fail.
    if (!mlSockets8300.isEmpty() || !mlSockets8301.isEmpty())
        closeSockets();
    // On Linux a socket bound to the broadcast address never sees a unicast reply: bind to any address.
    if (QUdpSocket *pSocket = createSocket(this, QHostAddress(QHostAddress::AnyIPv4), mzseries_locate::kPortA))
        mlSockets8300.append(pSocket);
    // The two ports are independent. If one bind fails, its list stays empty and the search goes
    // on with the other port.
    if (QUdpSocket *pSocket = createSocket(this, QHostAddress(QHostAddress::AnyIPv4), mzseries_locate::kPortB))
        mlSockets8301.append(pSocket);
}

void tcSiteLocateMzSeries::closeSockets()
{
    for (QUdpSocket *pSocket : qAsConst(mlSockets8300) + mlSockets8301) {
        // abort frees the port immediately, which openSockets relies on when it binds again right
        // after this; deleteLater alone would hold the port until the event loop runs.
        pSocket->abort();
        pSocket->deleteLater();
    }
    mlSockets8300.clear();
    mlSockets8301.clear();
}

QUdpSocket *tcSiteLocateMzSeries::createSocket(QObject *apParent, const QHostAddress &aAddress, quint16 anPort)
{
    auto *pSocket = new QUdpSocket(apParent);
    if (!pSocket->bind(aAddress, anPort, QUdpSocket::DontShareAddress)) {
        // Nothing is connected to the socket yet and no list holds it, so it can be deleted
        // directly.
        delete pSocket;
        qWarning().noquote() << QStringLiteral("Unable to bind to local address: %1").arg(aAddress.toString());
        return nullptr;
    }
    setLocateReceiveBuffer(pSocket);
    connect(pSocket, &QAbstractSocket::errorOccurred, this,
            &tcSiteLocateMzSeries::slot_SocketError);
    connect(pSocket, &QUdpSocket::readyRead, this, &tcSiteLocateMzSeries::slot_DatagramAvailable);
    return pSocket;
}
