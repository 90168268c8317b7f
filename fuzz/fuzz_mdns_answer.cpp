// libFuzzer entry for the acceptance of a multicast DNS answer. Seeds: fuzz/seeds_mdns (the test tables).
// The answer comes from 10.1.2.3 on 10.1.2.0/24, the addresses of the seeds, so that a host's
// several A records are chosen among as the locator does.
#include "mdnsanswer.h"
#include "quietinit.h"

#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mdns_locate::tsOrigin origin;
    origin.mnSender = 0x0a010203;
    origin.mlSubnets.append({0x0a010200, 0xffffff00});
    tpSiteData pData(new tsSiteData);
    mdns_locate::parseResponse(QByteArray(reinterpret_cast<const char *>(data), int(size)), pData, origin);
    return 0;
}
