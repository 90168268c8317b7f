#pragma once
// The device library's request texts and the reading of its replies and status
// records. Pure: no library calls, no state.
#include "tankrecords.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

namespace tnTankSdk {

// The request of every query without a condition.
QString emptyRequest();
QString createUserRequest(const tnTank::tsUserData &aUser);
QString deleteUserRequest(const tnTank::tsUserData &aUser);
// The streams not named (tnTank::teStreams) are left out: "ae" and "main" for the main stream,
// "sub" for the sub stream; so is the attribute of a value a stream's reply did not hold.
QString encodeRequest(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                      const QString &astrChannelId, int anStreams = tnTank::eBothStreams);

// A reply as the library wrote it (anLength may exceed the buffer): cut to the
// buffer, NUL bytes removed, blanks around it trimmed.
QByteArray cleanReply(const QByteArray &aabBuffer, quint32 anLength);

QHash<QString, tnTank::tsUserData> parseUsers(const QByteArray &aabReply);
QHash<QString, tnTank::tsUserGroup> parseGroups(const QByteArray &aabReply);
// Text of the first "status" element; empty when there is none.
QString firstStatus(const QByteArray &aabReply);

// Status records of the buffer: at most as many as it holds whatever the count, channels
// beyond anChannels skipped, names read within their field.
QVector<tnTank::tsChannelStatus> parseChannelStatus(const QByteArray &aabBuffer, int anCount, int anChannels);

// The message of a user modification.
QString modifyUserMessage(bool abOk, quint32 anCode, const QString &astrSdkText);

} // namespace tnTankSdk
