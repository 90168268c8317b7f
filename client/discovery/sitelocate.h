#pragma once
// Front object of the locators: creates, starts, feeds and stops them, and carries their reports.
#include <functional>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include "sitedata.h"
#include "specificlocator.h"

class tcSiteLocate : public QObject
{
    Q_OBJECT
public:
    // Places of the locators, in creation order.
    enum teLocatorPlace { ePlaceTank, ePlaceONSIP, ePlaceOnvif, ePlaceMzSeries, ePlaceONSIPM, ePlaceCount };
    using tfCreator = std::function<tcSpecificLocator *(tcSiteLocate *apParent, bool abTankOnly)>;
    // Libraries that bring a locator register its creator; an empty creator restores the built-in one
    // (a placeholder that finds nothing for the places no library has filled).
    static void setCreator(teLocatorPlace aePlace, tfCreator afCreator);

    tcSiteLocate(QObject *apParent, bool abTankOnly);

    void locateFrom(const QHostAddress &aLocal);
    void sendDatagram(const QByteArray &aDatagram);
    void stopAll();

    const QList<tcSpecificLocator *> &locators() const { return mlLocators; }

signals:
    void sig_locateFoundSite(QString, tpSiteData apData);

private:
    QHostAddress mLocalAddress;
    QList<tcSpecificLocator *> mlLocators;
};
