#pragma once
// Finds ONSIP IP cameras by a broadcast query on UDP port 65534 from every usable IPv4 address.
#include "repeatedquerylocator.h"

class QHostAddress;

class tcSiteLocateONSIP : public tcRepeatedQueryLocator
{
    Q_OBJECT
public:
    explicit tcSiteLocateONSIP(tcSiteLocate *apParent);

    // The record of a camera's reply, or null when the datagram is not one to report (logged).
    static tpSiteData siteFromDatagram(const QByteArray &aDatagram);

protected:
    void openSockets() override;
    QByteArray query() const override;
    void sendQuery() override;
    tpSiteData readAnswer(const QByteArray &aDatagram) override { return siteFromDatagram(aDatagram); }

private:
    bool bindSocket(const QHostAddress &aAddress);
};
