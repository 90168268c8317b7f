#pragma once
// What the locators' sockets share: the network interfaces the broadcast and multicast locators
// search, and the receive buffer every locator socket asks for.
#include <QList>
#include <QNetworkInterface>

class QUdpSocket;

// Hundreds of devices answer a query at once; the system's default buffer holds about ninety
// answers of a kilobyte and drops the rest. Asked of the system, which may grant less.
constexpr int kLocateReceiveBuffer = 2 << 20;

// Asks for kLocateReceiveBuffer on a bound socket.
void setLocateReceiveBuffer(QUdpSocket *apSocket);

// Up, neither loopback nor point-to-point, and no "vmware", "virtual", "loopback" or "pseudo" in
// the name (any case).
bool isLocateInterface(const QNetworkInterface &aInterface);
QList<QNetworkInterface> locateInterfaces();
