#include "sitelocateonsipm.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "mdnsanswer.h"
#include "sitelocate.h"

tcSiteLocateONSIPM::tcSiteLocateONSIPM(tcSiteLocate *apParent)
    : tcSpecificLocator(apParent)
    , mpSiteLocate(apParent)
    , mpTimer(new QTimer)
{
    connect(mpTimer, &QTimer::timeout, this, &tcSiteLocateONSIPM::slot_timeout);
}

tcSiteLocateONSIPM::~tcSiteLocateONSIPM()
{
    qDeleteAll(mlSockets);
    delete mpTimer;
}

void tcSiteLocateONSIPM::startLocate(int anTries, int anPeriodMs)
{
    openSockets();
    mbaQuery = mdns_locate::query();
    mbLocating = true;
    mnTriesLeft = anTries;
    slot_timeout();
    mpTimer->start(anPeriodMs);
}

bool tcSiteLocateONSIPM::parseResponse(const QByteArray &aMessage, const tpSiteData &apData)
{
    return mdns_locate::parseResponse(aMessage, apData);
}

void tcSiteLocateONSIPM::slot_timeout()
{
    if (mnTriesLeft-- <= 0) {
        mnTriesLeft = 0;
        mbLocating = false;
        mpTimer->stop();
        closeSockets();
        return;
    }
    const QHostAddress group(QLatin1String(mdns_locate::kGroup));
    for (QUdpSocket *pSocket : qAsConst(mlSockets))
        for (const QNetworkInterface &aInterface : qAsConst(mlInterfaces)) {
            pSocket->setMulticastInterface(aInterface);
            pSocket->writeDatagram(mbaQuery, group, mdns_locate::kPort);
        }
}

void tcSiteLocateONSIPM::slot_DataAvailable()
{
    QPointer<QUdpSocket> pSocket = qobject_cast<QUdpSocket *>(sender());
    QPointer<tcSiteLocateONSIPM> pSelf(this);
    while (pSelf && mbLocating && pSocket && pSocket->hasPendingDatagrams()) {
        tpSiteData pData(new tsSiteData);
        pData->mbShowRtspPort = true;
        if (parseResponse(pSocket->receiveDatagram().data(), pData))
            emit mpSiteLocate->sig_locateFoundSite(QStringLiteral("ONSIPM"), pData);
    }
}

void tcSiteLocateONSIPM::slot_SocketError(QAbstractSocket::SocketError acSocketError)
{
    qDebug("tcSiteLocateONSIPM: Problem with UDP connection: socket error %d", static_cast<int>(acSocketError));
}

// On Linux a socket bound to an interface's address never receives what is sent to the group: one
// socket on the any-address joins the group on every usable interface and asks out of each of them.
void tcSiteLocateONSIPM::openSockets()
{
    if (!mlSockets.isEmpty())
        closeSockets();
    mlInterfaces.clear();
    const QHostAddress group(QLatin1String(mdns_locate::kGroup));
    auto *pSocket = new QUdpSocket(this);
    if (!pSocket->bind(QHostAddress::AnyIPv4, mdns_locate::kPort,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete pSocket;
        qWarning().noquote() << QStringLiteral("tcSiteLocateONSIPM: Unable to bind to UDP port: %1").arg(mdns_locate::kPort);
        return;
    }
    for (const QNetworkInterface &aInterface : locateInterfaces()) {
        for (const QNetworkAddressEntry &aEntry : aInterface.addressEntries()) {
            if (aEntry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (!pSocket->joinMulticastGroup(group, aInterface)) {
                qWarning().noquote() << QStringLiteral("tcSiteLocateONSIPM: Unable to multicast group: %1").arg(group.toString());
                continue;
            }
            qDebug().noquote() << QStringLiteral("tcSiteLocateONSIPM: Discovery socket bound to %1:%2 for multicast group %3")
                                      .arg(aEntry.ip().toString())
                                      .arg(mdns_locate::kPort)
                                      .arg(group.toString());
            mlInterfaces << aInterface;
            break; // one membership per interface
        }
    }
    if (mlInterfaces.isEmpty()) {
        delete pSocket;
        return;
    }
    mlSockets.append(pSocket);
    connect(pSocket, &QAbstractSocket::errorOccurred, this, &tcSiteLocateONSIPM::slot_SocketError);
    connect(pSocket, &QUdpSocket::readyRead, this, &tcSiteLocateONSIPM::slot_DataAvailable);
}

void tcSiteLocateONSIPM::closeSockets()
{
    for (QUdpSocket *pSocket : qAsConst(mlSockets)) {
        pSocket->abort();
        pSocket->deleteLater();
    }
    mlSockets.clear();
}
