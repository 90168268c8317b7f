#pragma once
// Time-zone and big-endian helpers. Offsets are seconds east of UTC.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

qint64 utcOffsetSeconds();
// The client's offset in force at a moment (milliseconds since the epoch), daylight time included.
qint64 localOffsetAt(qint64 alUtcMs);
// The client's day as moments (epoch ms): from its first moment (its midnight, or for a day without
// one the moment it begins at) to the next day's first moment.
qint64 localDayStartMs(const QDate &aDay);
qint64 localDayEndMs(const QDate &aDay);
// The moment a wall time of the client's clock names: the first showing of a time shown twice, a
// time a change skipped as the clock before the change reads it; invalid for an invalid time.
QDateTime localMoment(const QDate &aDate, const QTime &aTime);
QString msecsToUtcString(qint64 alMsecs);
// The moment an HTTP or RTSP Date header names (in UTC), in any of the three forms a recipient
// takes: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994". Invalid for any other text.
QDateTime parseHttpDate(const QByteArray &aabText);
quint32 readBigEndian32(const uchar *&apData, quint32 &anRemaining);
quint64 readBigEndian64(const uchar *&apData, quint32 &anRemaining);
// A POSIX-style offset ("-8", "0530", "-05:30") in seconds east of UTC; 0 when it is empty,
// unreadable or out of bounds (apOk then false).
qint64 parseUtcOffset(const QString &astrText, bool *apOk = nullptr);
// Name, first number, text up to the next number, rest ("EST5EDT": "EST", "5", "EDT", ""). A POSIX
// quoted name is taken whole: "<-02>2<-01>" gives "<-02>", "2", "<-01>", ""; one never closed holds no
// number ("<+03-3" gives "<+03-3", "", "", "").
QStringList splitAtNumber(const QString &astrText);

// The daylight part of a POSIX zone text (what follows the standard offset) as the C library reads
// it: the name (three letters or more, or three or more letters, digits, '+' and '-' in angle
// brackets), the offset written after it (a sign, blanks, then hh[:mm[:ss]]; empty when none) and
// the text after both. "EDT+4" gives "EDT", "+4", ""; "EDT " gives "EDT", "", " ". Without a name
// the name and offset are empty and the rest is the whole text.
struct tsDaylightPart {
    QString name;
    QString offset;
    QString rest;
};
tsDaylightPart splitDaylightPart(const QString &astrText);
