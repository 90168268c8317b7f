#include "sitelocateonsip.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "onsippacket.h"
#include "sitelocate.h"

tcSiteLocateONSIP::tcSiteLocateONSIP(tcSiteLocate *apParent)
    : tcSpecificLocator(apParent)
    , mpSiteLocate(apParent)
    , mpTimer(new QTimer)
{
    connect(mpTimer, &QTimer::timeout, this, &tcSiteLocateONSIP::slot_timeout);
}

tcSiteLocateONSIP::~tcSiteLocateONSIP()
{
    qDeleteAll(mlSockets);
    delete mpTimer;
}

void tcSiteLocateONSIP::startLocate(int anTries, int anPeriodMs)
{
    openSockets();
    mbaQuery = tcOnsipPacket().toDatagram();
    mbLocating = true;
    mnTriesLeft = anTries;
    slot_timeout();
    mpTimer->start(anPeriodMs);
}

void tcSiteLocateONSIP::slot_timeout()
{
    if (mnTriesLeft-- <= 0) {
        mnTriesLeft = 0;
        mbLocating = false;
        mpTimer->stop();
        closeSockets();
        return;
    }
    const QHostAddress broadcast(QHostAddress::Broadcast);
    for (QUdpSocket *pSocket : qAsConst(mlSockets)) {
        if (pSocket->localAddress() == broadcast)
            continue;
        const qint64 nWritten = pSocket->writeDatagram(mbaQuery, broadcast, tcOnsipPacket::kPort);
        if (nWritten != mbaQuery.size())
            qDebug().noquote() << QStringLiteral("writeDatagram() returned: %1").arg(nWritten);
    }
}

void tcSiteLocateONSIP::slot_DataAvailable()
{
    QPointer<QUdpSocket> pSocket = qobject_cast<QUdpSocket *>(sender());
    QPointer<tcSiteLocateONSIP> pSelf(this);
    while (pSelf && mbLocating && pSocket && pSocket->hasPendingDatagrams()) {
        // Every datagram is read, so one that is dropped never holds up those queued behind it.
        if (const tpSiteData pData = siteFromDatagram(pSocket->receiveDatagram().data()))
            emit mpSiteLocate->sig_locateFoundSite(QStringLiteral("ONSIP"), pData);
    }
}

void tcSiteLocateONSIP::slot_SocketError(QAbstractSocket::SocketError acSocketError)
{
    qDebug("Problem with UDP connection: socket error %d", static_cast<int>(acSocketError));
}

tpSiteData tcSiteLocateONSIP::siteFromDatagram(const QByteArray &aDatagram)
{
    tcOnsipPacket packet;
    if (!packet.parse(aDatagram)) {
        qDebug("invalid datagram");
        return {};
    }
    const IpInstallerRecord &r = packet.record();
    if (r.mnPacketType == 1)
        return {};
    if (r.mnPacketType != 2) {
        qDebug().noquote() << QStringLiteral("invalid UDP packet type: %1").arg(r.mnPacketType);
        return {};
    }
    if (!r.mbHasAddrMode || !r.mbHasRtspPort || !r.mbHasDevName) {
        qDebug().noquote() << QStringLiteral("missing some data: %1, %2, %3")
                                  .arg(int(r.mbHasAddrMode))
                                  .arg(int(r.mbHasRtspPort))
                                  .arg(int(r.mbHasDevName));
        return {};
    }
    tpSiteData pData(new tsSiteData);
    pData->mbShowRtspPort = true;
    if (r.mbOtherMaker) {
        if (r.mstrModel.startsWith(QLatin1Char('N'), Qt::CaseInsensitive))
            return {};
        pData->msModelName = r.mstrModel;
    }
    struct tsModeAddress
    {
        int mnMode;
        int mnTag;
        const char *pMissing;
    };
    static const tsModeAddress aModes[] = {
        {1, 4, "missing static IP data"}, {2, 9, "missing PppIP data"}, {4, 16, "missing dhcpIP data"}};
    for (const tsModeAddress &m : aModes) {
        if (m.mnMode != r.mnAddrMode)
            continue;
        if (r.hasText(m.mnTag))
            pData->mstrIP = r.text(m.mnTag);
        else
            qDebug("%s", m.pMissing);
    }
    if (r.mbHasHttpPort)
        pData->mnHttpPort = r.mnHttpPort;
    pData->mnRtspPort = int(r.mnRtspPort & 0xffff);
    pData->mstrName = r.mstrDevName;
    if (pData->msModelName.isEmpty())
        pData->msModelName = QStringLiteral("ONSIP");
    pData->mstrMAC = r.mstrMAC;
    pData->msNodeType = QStringLiteral("IP Camera");
    pData->msModelType = QStringLiteral("ONSIP");
    return pData;
}

void tcSiteLocateONSIP::openSockets()
{
    if (!mlSockets.isEmpty())
        closeSockets();
    for (const QNetworkInterface &aInterface : locateInterfaces())
        for (const QNetworkAddressEntry &aEntry : aInterface.addressEntries())
            if (aEntry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                bindSocket(aEntry.ip());
    if (!bindSocket(QHostAddress(QHostAddress::Broadcast)))
        bindSocket(QHostAddress(QHostAddress::AnyIPv4));
}

void tcSiteLocateONSIP::closeSockets()
{
    for (QUdpSocket *pSocket : qAsConst(mlSockets)) {
        pSocket->abort();
        pSocket->deleteLater();
    }
    mlSockets.clear();
}

bool tcSiteLocateONSIP::bindSocket(const QHostAddress &aAddress)
{
    auto *pSocket = new QUdpSocket(this);
    if (!pSocket->bind(aAddress, tcOnsipPacket::kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete pSocket;
        qWarning().noquote() << QStringLiteral("ONSIP locator unable to bind to %1:%2")
                                    .arg(aAddress.toString())
                                    .arg(tcOnsipPacket::kPort);
        return false;
    }
    mlSockets.append(pSocket);
    qDebug().noquote() << QStringLiteral("ONSIP Discovery socket bound to %1:%2")
                              .arg(pSocket->localAddress().toString())
                              .arg(pSocket->localPort());
    connect(pSocket, &QAbstractSocket::errorOccurred, this, &tcSiteLocateONSIP::slot_SocketError);
    connect(pSocket, &QUdpSocket::readyRead, this, &tcSiteLocateONSIP::slot_DataAvailable);
    return true;
}
