#pragma once
// Finds the maker's IP cameras by a multicast DNS question for "_tarvo._tcp.local".
#include <QHash>
#include <QNetworkInterface>
#include <QPair>
#include <QVector>

#include "repeatedquerylocator.h"

class tcSiteLocateONSIPM : public tcRepeatedQueryLocator
{
    Q_OBJECT
public:
    explicit tcSiteLocateONSIPM(tcSiteLocate *apParent);

    // Fills the record from the first accepted instance; false (with its debug lines) otherwise.
    static bool parseResponse(const QByteArray &aMessage, const tpSiteData &apData);

protected:
    void openSockets() override;
    QByteArray query() const override;
    void sendQuery() override;
    tpSiteData readAnswer(const QByteArray &aDatagram) override;
    // A message may announce several cameras; a host's address is chosen by where it came from.
    QList<tpSiteData> readAnswers(const QNetworkDatagram &aDatagram) override;

private:
    // The IPv4 addresses and masks of an interface, as numbers.
    static QVector<QPair<quint32, quint32>> subnets(const QNetworkInterface &aInterface);

    QList<QNetworkInterface> mlInterfaces; // those the group was joined on
    QHash<int, QVector<QPair<quint32, quint32>>> mhSubnets; // theirs, by interface index
};
