/*
 * Checks the record's packed layout at compile time and registers its shared pointer with Qt's
 * type system.
 */
#include "sitedata.h"

#include <cstddef>

// 6 MAC bytes, five addresses of 4 bytes and 1 flag byte: 6 + 20 + 1 = 27.
static_assert(offsetof(tsSiteData, mbDHCP) + 1 - offsetof(tsSiteData, mabMAC) == 27,
              "the network block is 27 packed bytes");

void registerSiteDataType()
{
    static const int nId = qRegisterMetaType<tpSiteData>("tpSiteData");
    Q_UNUSED(nId);
}
