/*
 * Picks the network interfaces a search may use, first by their flags and then by words in their
 * readable name, and asks for a larger receive buffer on a socket.
 */
#include "locateinterfaces.h"

#include <QUdpSocket>

bool isLocateInterface(const QNetworkInterface &aInterface)
{
    const QNetworkInterface::InterfaceFlags eFlags = aInterface.flags();
    if (!(eFlags & QNetworkInterface::IsUp) || (eFlags & QNetworkInterface::IsLoopBack)
        || (eFlags & QNetworkInterface::IsPointToPoint))
        return false;
    const QString strName = aInterface.humanReadableName();
    // An adapter of virtual software can be up like a real one, so the flags alone would let it
    // through: "VMware Network Adapter" falls to the first word.
    for (const char *pWord : {"vmware", "virtual", "loopback", "pseudo"})
        if (strName.contains(QLatin1String(pWord), Qt::CaseInsensitive))
            return false;
    return true;
}

QList<QNetworkInterface> locateInterfaces()
{
    QList<QNetworkInterface> l;
    for (const QNetworkInterface &aInterface : QNetworkInterface::allInterfaces())
        if (isLocateInterface(aInterface))
            l << aInterface;
    return l;
}

void setLocateReceiveBuffer(QUdpSocket *apSocket)
{
    apSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kLocateReceiveBuffer);
}
