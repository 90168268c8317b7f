/*
 * Packs one device's settings into a fixed-layout datagram and later compares an announcement with
 * the same offsets. With a static plan, checkRange() has to pass before buildDatagram() is used:
 * both derive addresses through raised(), which wraps inside the last octet.
 */
#include "ipupdatedatagram.h"

#include <QtEndian>
#include <cstring>

namespace tnIPUpdate {

namespace {

void putAddress(QByteArray &arOut, int anAt, quint32 anValue)
{
    // Host order becomes network order: 0xC0A8010A is written as the bytes C0 A8 01 0A.
    qToBigEndian(anValue, reinterpret_cast<uchar *>(arOut.data() + anAt));
}

void putBytes(QByteArray &arOut, int anAt, const quint8 *apBytes, int anSize)
{
    std::memcpy(arOut.data() + anAt, apBytes, size_t(anSize));
}

quint32 raised(quint32 anStart, int anPosition)
{
    return (anStart & 0xFFFFFF00u) | ((anStart + quint32(anPosition)) & 0xFFu);
}

} // namespace

QByteArray buildDatagram(const tsSiteData &aSite, bool abDHCP, const tsAddressPlan &aPlan, int anPosition,
                         const QByteArray &aabPassword64)
{
    QByteArray out(kDatagramSize, '\0');
    std::memcpy(out.data(), "MHED", 4);
    out[4] = 0x08;
    out[6] = 0x01;
    out[8] = 0x03;
    putBytes(out, 32, aSite.mabMAC, 6);
    if (abDHCP) {
        putBytes(out, 40, aSite.mabIPv4, 4);
        putBytes(out, 44, aSite.mabMask, 4);
        putBytes(out, 48, aSite.mabGateway, 4);
        putBytes(out, 112, aSite.mabDNS1, 4);
        putBytes(out, 116, aSite.mabDNS2, 4);
        out[138] = 1;
    } else {
        putAddress(out, 40, raised(aPlan.mnStart, anPosition));
        putAddress(out, 44, aPlan.mnMask);
        putAddress(out, 48, aPlan.mnGateway);
        putAddress(out, 112, aPlan.mnPrimaryDNS);
        putAddress(out, 116, aPlan.mnAltDNS);
    }
    // At most 28 bytes go in at 84, ending right before the DNS address at 112; a shorter password
    // leaves zeros behind it.
    const QByteArray abPassword = aabPassword64.left(kPasswordSize);
    std::memcpy(out.data() + 84, abPassword.constData(), size_t(abPassword.size()));
    return out;
}

teRangeError checkRange(const tsAddressPlan &aPlan, int anCount)
{
    const quint32 nMask = aPlan.mnMask;
    if ((aPlan.mnStart ^ aPlan.mnGateway) & nMask)
        return eRangeOtherSubnet;
    if (int(aPlan.mnStart & 0xFFu) + anCount > 256)
        return eRangeTooHigh;
    for (int n = 0; n < anCount; ++n) {
        const quint32 nAddress = raised(aPlan.mnStart, n);
        const quint32 nHost = nAddress & ~nMask;
        if ((nAddress & nMask) != (aPlan.mnStart & nMask) || nHost == (~nMask))
            return eRangeTooHigh;
        if (nHost == 0 && nMask != 0xFFFFFFFFu)
            return eRangeNetwork; // only the start itself can be

        if (nAddress == aPlan.mnGateway)
            return eRangeGateway;
    }
    return eRangeOk;
}

bool confirms(const tsSiteData &aAnnounced, const QByteArray &aabDatagram, bool abDHCP)
{
    if (abDHCP)
        return aAnnounced.mbDHCP != 0;
    // 52 is the end of the gateway field, so a shorter or empty datagram confirms nothing. DNS
    // addresses are not compared.
    if (aabDatagram.size() < 52)
        return false;
    const char *p = aabDatagram.constData();
    return std::memcmp(aAnnounced.mabIPv4, p + 40, 4) == 0 && std::memcmp(aAnnounced.mabMask, p + 44, 4) == 0
           && std::memcmp(aAnnounced.mabGateway, p + 48, 4) == 0;
}

} // namespace tnIPUpdate
