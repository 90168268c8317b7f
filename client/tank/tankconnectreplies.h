#pragma once
// Readers of the tank connect sequence's replies (device information, ports, channel list):
// bytes in, values out. No connection state, no channel objects, no bounds check (done before).
#include <QByteArray>
#include <QMap>
#include <QString>

namespace tnTank {

// Highest channel number: channel keys keep the site id above the low 8 bits.
constexpr int kMaxChannel = 255;

// A whole XML document (read to its end without error) whose document element is "config".
bool isConfigDocument(const QByteArray &aabReply);

// The "chlMaxCount" of a device information reply (0 when absent or not a positive number,
// at most kMaxChannel); false when the reply is not a config document.
bool readMaxChannels(const QByteArray &aabReply, int *apCount);

// The children "rtspPort" and "netPort" of the port element (0 when absent or not 1 to 65534);
// false when the reply is not a config document.
bool readPortConfig(const QByteArray &aabReply, int *apRtspPort, int *apNetPort);

// Channel names by number from the "item" children of "config" ("IPCamera" gets its number);
// false when the list is cut, is not a config document or names no channel.
bool readChannelList(const QByteArray &aabReply, QMap<int, QString> *apNames);

} // namespace tnTank
