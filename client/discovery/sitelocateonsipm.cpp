/*
 * Supplies the multicast DNS side of the repeated-query search. openSockets joins the group on the
 * usable interfaces with a single socket and remembers those interfaces and their subnets.
 * sendQuery then asks out of each remembered interface, and readAnswers gives the parser the
 * sender and the matching subnets so that it can choose a host's address. Both tables are rebuilt
 * on each opening and must agree with the groups the socket has joined.
 */
#include "sitelocateonsipm.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "mdnsanswer.h"

tcSiteLocateONSIPM::tcSiteLocateONSIPM(tcSiteLocate *apParent)
    : tcRepeatedQueryLocator(apParent, "ONSIPM", "tcSiteLocateONSIPM: ")
{
}

bool tcSiteLocateONSIPM::parseResponse(const QByteArray &aMessage, const tpSiteData &apData)
{
    return mdns_locate::parseResponse(aMessage, apData);
}

QByteArray tcSiteLocateONSIPM::query() const
{
    return mdns_locate::query();
}

void tcSiteLocateONSIPM::sendQuery()
{
    const QHostAddress group(QLatin1String(mdns_locate::kGroup));
    for (QUdpSocket *pSocket : qAsConst(mlSockets))
        for (const QNetworkInterface &aInterface : qAsConst(mlInterfaces)) {
            // The outgoing interface is a setting of the socket, so it must be set again before
            // each send. With one socket and three interfaces, a tick sends three datagrams.
            pSocket->setMulticastInterface(aInterface);
            pSocket->writeDatagram(mbaQuery, group, mdns_locate::kPort);
        }
}

tpSiteData tcSiteLocateONSIPM::readAnswer(const QByteArray &aDatagram)
{
    // A datagram built from bare bytes has no sender and no interface index, so readAnswers falls
    // back to the subnets of the searched interfaces.
    const QList<tpSiteData> l = readAnswers(QNetworkDatagram(aDatagram));
    return l.isEmpty() ? tpSiteData() : l.first();
}

QList<tpSiteData> tcSiteLocateONSIPM::readAnswers(const QNetworkDatagram &aDatagram)
{
    // Template with the values that the records of this message start from.
    tsSiteData blank;
    blank.mbShowRtspPort = true;
    mdns_locate::tsOrigin origin;
    bool bIPv4 = false;
    // bIPv4 becomes false when the sender has no IPv4 form; the origin then keeps its default
    // sender.
    const quint32 nSender = aDatagram.senderAddress().toIPv4Address(&bIPv4);
    if (bIPv4)
        origin.mnSender = nSender;
    // The receiving interface's subnets; every searched interface's when it is not known.
    const auto it = mhSubnets.constFind(int(aDatagram.interfaceIndex()));
    if (it != mhSubnets.constEnd())
        origin.mlSubnets = *it;
    else
        for (const auto &l : qAsConst(mhSubnets))
            origin.mlSubnets += l;
    return mdns_locate::parseResponses(aDatagram.data(), blank, origin);
}

QVector<QPair<quint32, quint32>> tcSiteLocateONSIPM::subnets(const QNetworkInterface &aInterface)
{
    QVector<QPair<quint32, quint32>> l;
    for (const QNetworkAddressEntry &aEntry : aInterface.addressEntries())
        if (aEntry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            l.append({aEntry.ip().toIPv4Address(), aEntry.netmask().toIPv4Address()});
    return l;
}

// On Linux a socket bound to an interface's address never receives what is sent to the group: one
// socket on the any-address joins the group on every usable interface and asks out of each of them.
void tcSiteLocateONSIPM::openSockets()
{
    if (!mlSockets.isEmpty())
        closeSockets();
    // Cleared before the bind, so a failed opening leaves no interfaces or subnets from an earlier
    // search.
    mlInterfaces.clear();
    mhSubnets.clear();
    const QHostAddress group(QLatin1String(mdns_locate::kGroup));
    auto *pSocket = new QUdpSocket(this);
    // The system's own multicast DNS service often holds this port already, so the bind has to be
    // shared.
    if (!pSocket->bind(QHostAddress::AnyIPv4, mdns_locate::kPort,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete pSocket;
        qWarning().noquote() << QStringLiteral("tcSiteLocateONSIPM: Unable to bind to UDP port: %1").arg(mdns_locate::kPort);
        return;
    }
    for (const QNetworkInterface &aInterface : locateInterfaces()) {
        for (const QNetworkAddressEntry &aEntry : aInterface.addressEntries()) {
            // An interface without an IPv4 address is passed over. After a failed join, the loop
            // tries again at the interface's next IPv4 address, if it has one.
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
            mhSubnets.insert(aInterface.index(), subnets(aInterface));
            break; // one membership per interface
        }
    }
    // Without a membership the socket could not hear the group. The socket list stays empty, so
    // the timer runs its tries without sending.
    if (mlInterfaces.isEmpty()) {
        delete pSocket;
        return;
    }
    // Added last, so the early exits above can delete the socket without it being in the list or
    // connected.
    addSocket(pSocket);
}
