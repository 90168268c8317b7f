#pragma once
// Finds the maker's IP cameras by a multicast DNS question for "_tarvo._tcp.local".
#include <QNetworkInterface>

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
    // A message may announce several cameras.
    QList<tpSiteData> readAnswers(const QByteArray &aDatagram) override;

private:
    QList<QNetworkInterface> mlInterfaces; // those the group was joined on
};
