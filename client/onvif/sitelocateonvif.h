#pragma once
// Finds ONVIF cameras by a WS-Discovery Probe multicast from every usable IPv4 address.
#include <QHostAddress>
#include <QMap>
#include <optional>

#include "repeatedquerylocator.h"

class tcSiteLocateOnvif : public tcRepeatedQueryLocator
{
    Q_OBJECT
public:
    explicit tcSiteLocateOnvif(tcSiteLocate *apParent);

    // The IPv4 addresses of the usable interfaces, in interface order.
    static QList<QHostAddress> interfaceAddresses();

    // Tests keep off the real network: the addresses to bind instead of the interfaces', and
    // where the Probes go instead of the WS-Discovery group.
    void setBindAddresses(const QList<QHostAddress> &alAddresses) { mlBindAddresses = alAddresses; }
    void setProbeTarget(const QHostAddress &aAddress, quint16 anPort);

protected:
    void openSockets() override;
    QByteArray query() const override { return {}; } // each cycle builds its own Probe
    void sendQuery() override;
    tpSiteData readAnswer(const QByteArray &aDatagram) override;
    QList<tpSiteData> readAnswers(const QNetworkDatagram &aDatagram) override;

private:
    QMap<QString, QString> mmExcludedModels;
    std::optional<QList<QHostAddress>> mlBindAddresses;
    QHostAddress mTarget;
    quint16 mnTargetPort;
};
