/*
 * Gives locators do-nothing defaults for datagrams and stopping, plus their parent.
 */
#include "specificlocator.h"

#include "sitelocate.h"

tcSpecificLocator::tcSpecificLocator(tcSiteLocate *apParent)
    : QObject(apParent)
{
}

void tcSpecificLocator::sendDatagram(const QByteArray &)
{
}

void tcSpecificLocator::stopLocate()
{
}
