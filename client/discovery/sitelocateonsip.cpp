/*
 * Supplies the ONSIP side of the repeated-query search: which sockets to open, what to send and
 * how a reply becomes a site record. openSockets binds one socket per local IPv4 address plus one
 * for broadcasts, and sendQuery sends from them to the broadcast address. Replies come back
 * through readAnswer to siteFromDatagram, which parses the packet, rejects what is not a complete
 * camera answer and copies the rest into a new record.
 */
#include "sitelocateonsip.h"

#include <QDebug>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "onsippacket.h"

tcSiteLocateONSIP::tcSiteLocateONSIP(tcSiteLocate *apParent)
    : tcRepeatedQueryLocator(apParent, "ONSIP", "")
{
}

QByteArray tcSiteLocateONSIP::query() const
{
    // A default packet has type 1, the type that siteFromDatagram ignores.
    return tcOnsipPacket().toDatagram();
}

void tcSiteLocateONSIP::sendQuery()
{
    const QHostAddress broadcast(QHostAddress::Broadcast);
    for (QUdpSocket *pSocket : qAsConst(mlSockets)) {
        // The socket bound to the broadcast address serves for listening, since that address is
        // not a valid source. The any-address fallback does not match this test and so sends as
        // well.
        if (pSocket->localAddress() == broadcast)
            continue;
        const qint64 nWritten = pSocket->writeDatagram(mbaQuery, broadcast, tcOnsipPacket::kPort);
        if (nWritten != mbaQuery.size())
            qDebug().noquote() << QStringLiteral("writeDatagram() returned: %1").arg(nWritten);
    }
}

tpSiteData tcSiteLocateONSIP::siteFromDatagram(const QByteArray &aDatagram)
{
    tcOnsipPacket packet;
    if (!packet.parse(aDatagram)) {
        qDebug("invalid datagram");
        return {};
    }
    const IpInstallerRecord &r = packet.record();
    // Type 1 is a query. Our own broadcasts can come back to these sockets, so they are dropped
    // without a log line.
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
        // Models of another maker that start with N or n are not reported; other names are kept as
        // the model name.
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
    // The address mode picks the tag that holds the current address: mode 4 selects tag 16, the
    // DHCP address. If that text is missing, or the mode is in no row, the record is still
    // reported with an empty IP.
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
    // The field is 32 bits wide and the low 16 are kept: 0x0001022A becomes 0x022A, port 554.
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
    // A socket bound to one interface address does not receive broadcasts on Linux, so a further
    // socket takes them. Where the system refuses to bind the broadcast address, the any-address
    // is used instead.
    if (!bindSocket(QHostAddress(QHostAddress::Broadcast)))
        bindSocket(QHostAddress(QHostAddress::AnyIPv4));
}

bool tcSiteLocateONSIP::bindSocket(const QHostAddress &aAddress)
{
    auto *pSocket = new QUdpSocket(this);
    // Several sockets here use the same port, and other programs may too, so the bind has to be
    // shared.
    if (!pSocket->bind(aAddress, tcOnsipPacket::kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete pSocket;
        qWarning().noquote() << QStringLiteral("ONSIP locator unable to bind to %1:%2")
                                    .arg(aAddress.toString())
                                    .arg(tcOnsipPacket::kPort);
        return false;
    }
    addSocket(pSocket);
    qDebug().noquote() << QStringLiteral("ONSIP Discovery socket bound to %1:%2")
                              .arg(pSocket->localAddress().toString())
                              .arg(pSocket->localPort());
    return true;
}
