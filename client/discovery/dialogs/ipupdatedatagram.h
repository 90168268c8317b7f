#pragma once
// The tank family's 140-byte network-settings datagram, the check of an address range handed out
// to several devices, and the confirmation rule. No sockets, no widgets.
#include <QByteArray>
#include <QString>

#include "sitedata.h"

namespace tnIPUpdate {

constexpr int kDatagramSize = 140;
constexpr int kPasswordSize = 28;

// Addresses as 32-bit host-order values (first octet in the high byte).
struct tsAddressPlan
{
    quint32 mnStart = 0;
    quint32 mnMask = 0;
    quint32 mnGateway = 0;
    quint32 mnPrimaryDNS = 0;
    quint32 mnAltDNS = 0;
};

// Static settings for the device at position anPosition (the start's last octet raised by it), or
// with abDHCP the device's announced block and the DHCP flag. aabPassword64 is cut to 28 bytes.
QByteArray buildDatagram(const tsSiteData &aSite, bool abDHCP, const tsAddressPlan &aPlan, int anPosition,
                         const QByteArray &aabPassword64);

enum teRangeError { eRangeOk, eRangeOtherSubnet, eRangeNetwork, eRangeTooHigh, eRangeGateway };
// The range start .. start+count-1 (last octet raised): same subnet as the gateway, no address
// past the last octet, outside the subnet, equal to its network or broadcast address or to the gateway.
teRangeError checkRange(const tsAddressPlan &aPlan, int anCount);

// An announcement confirms the datagram sent to the device.
bool confirms(const tsSiteData &aAnnounced, const QByteArray &aabDatagram, bool abDHCP);

} // namespace tnIPUpdate
