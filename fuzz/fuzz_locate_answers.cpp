// libFuzzer entry for the tank multicast and MzSeries answer readers: every input is read as both
// (the tank reader in locate and in tank-only mode). Seeds: fuzz/seeds_locate (the test tables).
#include "mzseriesanswer.h"
#include "tankanswer.h"

#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray abDatagram(reinterpret_cast<const char *>(data), int(size));
    for (const bool bTankOnly : {false, true}) {
        const tpSiteData p = tank_locate::parseAnswer(abDatagram, bTankOnly);
        // Only the maker's devices are listed in tank-only mode.
        if (p && bTankOnly && !p->mstrMAC.startsWith(QLatin1String("0e:4b:93:"), Qt::CaseInsensitive))
            __builtin_trap();
    }
    mzseries_locate::parseAnswer(abDatagram);
    return 0;
}
