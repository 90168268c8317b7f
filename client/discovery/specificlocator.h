#pragma once
// Base of every family's locator.
#include <QByteArray>
#include <QObject>

class tcSiteLocate;

class tcSpecificLocator : public QObject
{
    Q_OBJECT
public:
    explicit tcSpecificLocator(tcSiteLocate *apParent);

    virtual void startLocate(int anTries, int anPeriodMs) = 0;
    virtual void sendDatagram(const QByteArray &aDatagram);
    virtual void stopLocate();

    // True in locators that override sendDatagram and stopLocate; only those are fed and stopped.
    virtual bool takesDatagrams() const { return false; }
};
