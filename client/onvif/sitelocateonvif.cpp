/*
 * Sends WS-Discovery Probes from one UDP socket per local IPv4 address and turns the replies into
 * site data. openSockets fills the socket list, sendQuery writes the same Probe through each
 * socket in it, and the read methods leave the parsing to tnWsDiscovery. The excluded models set
 * up in the constructor go along with each parse, so those devices are dropped there.
 */
#include "sitelocateonvif.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "modelcodes.h"
#include "wsdiscovery.h"

tcSiteLocateOnvif::tcSiteLocateOnvif(tcSiteLocate *apParent)
    : tcRepeatedQueryLocator(apParent, "Onvif", "")
    , mTarget(QLatin1String(tnWsDiscovery::kGroup))
    , mnTargetPort(tnWsDiscovery::kPort)
{
    // Only the keys are used. readMatch compares them with the upper-cased hardware text, so a
    // code has to be in upper case to match.
    for (const QString &strCode : gslModelCodes)
        mmExcludedModels.insert(strCode, QString());
}

QList<QHostAddress> tcSiteLocateOnvif::interfaceAddresses()
{
    QList<QHostAddress> l;
    for (const QNetworkInterface &aInterface : locateInterfaces())
        for (const QNetworkAddressEntry &aEntry : aInterface.addressEntries())
            if (aEntry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                l << aEntry.ip();
    return l;
}

void tcSiteLocateOnvif::setProbeTarget(const QHostAddress &aAddress, quint16 anPort)
{
    mTarget = aAddress;
    mnTargetPort = anPort;
}

void tcSiteLocateOnvif::openSockets()
{
    if (!mlSockets.isEmpty())
        closeSockets();
    // An empty list set by setBindAddresses still counts as set and opens no sockets; only an
    // unset one falls back to the interfaces.
    const QList<QHostAddress> lAddresses = mlBindAddresses ? *mlBindAddresses : interfaceAddresses();
    for (const QHostAddress &aAddress : lAddresses) {
        auto *pSocket = new QUdpSocket(this);
        // Port 0 lets the system pick a free port. If the address cannot be bound, the socket
        // tries the wildcard address, and only when that fails too is this address skipped.
        if (!pSocket->bind(aAddress, 0, QUdpSocket::DontShareAddress)
            && !pSocket->bind(QHostAddress(QStringLiteral("0.0.0.0")), 0, QUdpSocket::DontShareAddress)) {
            delete pSocket;
            qWarning().noquote() << QStringLiteral("Unable to bind to local address: %1").arg(aAddress.toString());
            continue;
        }
        addSocket(pSocket);
    }
}

void tcSiteLocateOnvif::sendQuery()
{
    // The tries left select the device type, so successive cycles ask for different ones. The
    // Probe is built once per cycle, so all sockets send the same MessageID.
    const QByteArray baProbe = tnWsDiscovery::probe(tnWsDiscovery::probeType(mnTriesLeft));
    for (QUdpSocket *pSocket : qAsConst(mlSockets))
        pSocket->writeDatagram(baProbe, mTarget, mnTargetPort);
}

tpSiteData tcSiteLocateOnvif::readAnswer(const QByteArray &aDatagram)
{
    // Keeps only the first match, or null when there is none; readAnswers returns them all.
    const QList<tpSiteData> l = tnWsDiscovery::parseProbeMatches(aDatagram, mmExcludedModels.keys());
    return l.isEmpty() ? tpSiteData() : l.first();
}

QList<tpSiteData> tcSiteLocateOnvif::readAnswers(const QNetworkDatagram &aDatagram)
{
    return tnWsDiscovery::parseProbeMatches(aDatagram.data(), mmExcludedModels.keys());
}
