// libFuzzer entry for the reading of WS-Discovery ProbeMatches. Seeds: fuzz/seeds_wsd.
#include "wsdiscovery.h"
#include "quietinit.h"

#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tnWsDiscovery::parseProbeMatches(QByteArray(reinterpret_cast<const char *>(data), int(size)),
                                     {QStringLiteral("QRT7301A-K")});
    return 0;
}
