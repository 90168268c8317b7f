#pragma once
// Values the site configuration dialog and the user editor derive from recorder
// records: channel ids, widget ranges, group names and levels. Pure: no widgets.
#include "tankrecords.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace tnTankCfg {

// The SDK id of a channel number: entry channel - 1 of the SDK's list, else
// "{0000001a-0000-0000-0000-000000000000}": the number in eight lower-case hex digits.
QString channelId(int anChannel, const QList<tnTank::tsChannelInfo> &alChannels);

// A range from lo to hi (either order) widened to hold the value, so a device's
// value is never clamped. With abKnownOnly, lo == hi counts as no range: fallback.
QPair<int, int> rangeWith(int anLo, int anHi, int anValue, bool abKnownOnly = false, int anFallbackLo = 0,
                          int anFallbackHi = 100);

// The group a user row shows: the group of the user's group id ("Common" for a
// default group named "Ordinary" in any case), else the user's own group name.
QString groupDisplayName(const tnTank::tsUserData &aUser, const QHash<QString, tnTank::tsUserGroup> &ahshGroups);

// The editor's group entries (name, id): sorted by name case-sensitively, one per
// name holding the id of the group met last.
QList<QPair<QString, QString>> groupEntries(const QHash<QString, tnTank::tsUserGroup> &ahshGroups);

// 1 "Administrator", 2 "Advanced" (any case), else 4.
int levelOfGroup(const QString &astrGroup);

} // namespace tnTankCfg
