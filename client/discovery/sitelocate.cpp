/*
 * Builds one locator per place and passes start, datagram and stop calls on to them. The
 * constructor asks a table of registered creators first and falls back to the built-in locators,
 * so a creator has to be registered before the tcSiteLocate is constructed. Results come back the
 * other way: the locators emit sig_locateFoundSite on this object.
 */
#include "sitelocate.h"

#include <QDebug>

#include "sitelocatemzseries.h"
#include "sitelocateonsip.h"
#include "sitelocateonsipm.h"
#include "sitelocatetank.h"

namespace {

// Holds the place of a locator whose library has not registered it.
class tcPlaceholderLocator : public tcSpecificLocator
{
public:
    using tcSpecificLocator::tcSpecificLocator;
    void startLocate(int, int) override {}
};

// The table is a function-local static, so it exists by the first call, even when a library
// registers its creator during static initialisation. The index is not checked here; callers pass
// a valid place.
tcSiteLocate::tfCreator &creatorAt(tcSiteLocate::teLocatorPlace aePlace)
{
    static tcSiteLocate::tfCreator aCreators[tcSiteLocate::ePlaceCount];
    return aCreators[aePlace];
}

tcSpecificLocator *createBuiltIn(tcSiteLocate::teLocatorPlace aePlace, tcSiteLocate *apParent, bool abTankOnly)
{
    switch (aePlace) {
    case tcSiteLocate::ePlaceTank:
        return new tcSiteLocateTank(apParent, abTankOnly);
    case tcSiteLocate::ePlaceONSIP:
        return new tcSiteLocateONSIP(apParent);
    case tcSiteLocate::ePlaceMzSeries:
        return new tcSiteLocateMzSeries(apParent);
    case tcSiteLocate::ePlaceONSIPM:
        return new tcSiteLocateONSIPM(apParent);
    // ePlaceOnvif has no built-in locator and lands here.
    default:
        return new tcPlaceholderLocator(apParent);
    }
}

} // namespace

void tcSiteLocate::setCreator(teLocatorPlace aePlace, tfCreator afCreator)
{
    if (aePlace >= 0 && aePlace < ePlaceCount)
        creatorAt(aePlace) = std::move(afCreator);
}

tcSiteLocate::tcSiteLocate(QObject *apParent, bool abTankOnly)
    : QObject(apParent)
{
    // Done before the locators exist, so that the record type is known by the time one of them can
    // report.
    registerSiteDataType();
    // Tank-only mode runs the loop once, for place 0; otherwise it covers places 0 to 4.
    const int nLast = abTankOnly ? ePlaceTank : ePlaceONSIPM;
    for (int n = ePlaceTank; n <= nLast; ++n) {
        const auto ePlace = static_cast<teLocatorPlace>(n);
        const tfCreator &fCreator = creatorAt(ePlace);
        tcSpecificLocator *pLocator = fCreator ? fCreator(this, abTankOnly) : nullptr;
        // A creator that returns null is treated like an empty one, so the list gets a locator for
        // this place either way.
        if (!pLocator)
            pLocator = createBuiltIn(ePlace, this, abTankOnly);
        mlLocators.append(pLocator);
    }
}

void tcSiteLocate::locateFrom(const QHostAddress &aLocal)
{
    if (aLocal != mLocalAddress) {
        qDebug().nospace() << "Overriding local address " << mLocalAddress << "->" << aLocal;
        mLocalAddress = aLocal;
    }
    for (tcSpecificLocator *pLocator : qAsConst(mlLocators))
        pLocator->startLocate(4, 1000);
}

void tcSiteLocate::sendDatagram(const QByteArray &aDatagram)
{
    for (tcSpecificLocator *pLocator : qAsConst(mlLocators))
        if (pLocator->takesDatagrams())
            pLocator->sendDatagram(aDatagram);
}

void tcSiteLocate::stopAll()
{
    // A locator that takes no datagrams is left running; a repeated-query search ends by itself
    // once its tries are used up.
    for (tcSpecificLocator *pLocator : qAsConst(mlLocators))
        if (pLocator->takesDatagrams())
            pLocator->stopLocate();
}
