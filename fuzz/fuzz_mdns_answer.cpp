// libFuzzer entry for the acceptance of a multicast DNS answer. Seeds: fuzz/seeds_mdns (the test tables).
#include "mdnsanswer.h"
#include "quietinit.h"

#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tpSiteData pData(new tsSiteData);
    mdns_locate::parseResponse(QByteArray(reinterpret_cast<const char *>(data), int(size)), pData);
    return 0;
}
