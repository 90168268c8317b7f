#pragma once
// The network interfaces that the broadcast and multicast locators search.
#include <QList>
#include <QNetworkInterface>

// Up, neither loopback nor point-to-point, and no "vmware", "virtual", "loopback" or "pseudo" in
// the name (any case).
bool isLocateInterface(const QNetworkInterface &aInterface);
QList<QNetworkInterface> locateInterfaces();
