// libFuzzer entry for the ONSIP discovery datagram's parser. Seeds: fuzz/seeds_onsip (the test tables).
#include "onsippacket.h"
#include "quietinit.h"

#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tcOnsipPacket packet;
    packet.parse(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const tcOnsipPacket copy = packet;
    if (copy.toDatagram().size() != tcOnsipPacket::kHeaderSize)
        __builtin_trap();
    return 0;
}
