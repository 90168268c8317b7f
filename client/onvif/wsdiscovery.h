#pragma once
// WS-Discovery for the ONVIF locator: the Probe datagram and the reading of ProbeMatches answers
// into located-site records. Pure code: no sockets, no timers.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "sitedata.h"

namespace tnWsDiscovery {

constexpr char kGroup[] = "239.255.255.250";
constexpr quint16 kPort = 3702;

// Probed type of the cycle whose count of cycles still to send is anLeft after the decrement.
QString probeType(int anLeft);

// One Probe for aType ("NetworkVideoTransmitter", "Device" or "NetworkVideoDisplay").
QByteArray probe(const QString &aType, const QUuid &aMessageId = QUuid::createUuid());

// Text after a namespace prefix ("dn:Device" gives "Device").
QString localName(const QString &astrName);

// The records of the accepted matches of one answer, in document order; alExcludedModels are
// upper-case model codes whose devices are not reported.
QList<tpSiteData> parseProbeMatches(const QByteArray &aDatagram, const QStringList &alExcludedModels);

} // namespace tnWsDiscovery
