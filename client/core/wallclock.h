#pragma once
// A clock's wall time and the moments it names: the client's local clock, or a recorder's as its
// time information told it. Where a clock changes to daylight time some wall times are never
// shown; where it changes back an hour is shown twice. A device lists its recordings in the order
// it made them, which tells the two showings apart (tcWallList). Pure code: the client's clock is
// read through the C library, a recorder's through its zone rule.
#include "zonerule.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVector>
#include <QtGlobal>

// A recorder's time zone as its time information told it.
struct tsRecorderZone {
    bool known = false;   // the time information was read
    bool dst = false;     // the recorder observes daylight time
    qint64 dstShift = 0;  // daylight shift, seconds
    qint64 gmtOffset = 0; // standard offset, seconds east of UTC
    // The daylight rule as the recorder reported it ("M3.2.0,M11.1.0"), used while dst is set.
    // Empty: gmtOffset all year.
    QString rule;
    qint64 dstOffset = 0; // the offset on daylight time, seconds east of UTC
    bool local = false;   // the recorder keeps the client's zone

    bool operator==(const tsRecorderZone &o) const
    {
        return known == o.known && dst == o.dst && dstShift == o.dstShift && gmtOffset == o.gmtOffset &&
               rule == o.rule && dstOffset == o.dstOffset && local == o.local;
    }
};

class tcWallClock
{
public:
    // The client's clock.
    tcWallClock() = default;
    // A recorder's clock: the client's until its zone is known, or while it keeps the client's.
    explicit tcWallClock(const tsRecorderZone &aZone);

    bool isLocal() const { return mbLocal; }
    // The offset in force at a moment (milliseconds since the epoch), seconds east of UTC.
    qint64 offsetAt(qint64 alUtcMs) const;
    // A moment as this clock shows it (the fields hold the wall time, as Qt::UTC).
    QDateTime wallAt(qint64 alUtcMs) const;
    // The moments a wall time names, earliest first: one; two in an hour shown twice; for a time a
    // change skipped, the moment the clock before the change names (so 02:30 of a change at 02:00
    // is 03:30).
    QVector<qint64> momentsOf(const QDate &aDate, const QTime &aTime) const;
    // The day's first moment: its midnight, or for a day without one the moment it begins at.
    qint64 dayStartMs(const QDate &aDay) const;
    qint64 dayEndMs(const QDate &aDay) const { return dayStartMs(aDay.addDays(1)); }

private:
    bool mbLocal = true;
    qint64 mlFixed = 0; // the offset all year, without a rule
    tcZoneRule mRule;
    bool mbRule = false;
};

// Reads the wall times of one list in its order: a time shown twice is its first showing unless the
// list went back in time to it, or named it again for another recording than one within the entry
// before (the second showing comes after the first). With the span the list
// was asked for (epoch ms, end exclusive), of the showings the order allows one within the span is
// taken first, so a list that begins inside the second showing reads right.
class tcWallList
{
public:
    explicit tcWallList(const tcWallClock &aClock, qint64 alFromMs = 0, qint64 alToMs = 0);
    // The moment of the list's next entry, which covers alSeconds from its time; invalid for an
    // invalid time.
    QDateTime next(const QDate &aDate, const QTime &aTime, qint64 alSeconds = 0);
    // The list's next entry given by its start and end wall times (Qt::UTC fields): its start as
    // next() reads it and its end, the end's first showing not before the start; false when either
    // is invalid.
    bool nextSpan(const QDateTime &adtFrom, const QDateTime &adtTo, qint64 &arStartMs, qint64 &arEndMs);

private:
    tcWallClock mClock;
    qint64 mlFrom = 0;
    qint64 mlTo = 0;
    qint64 mlLast = 0;  // the last entry's moment
    qint64 mlLastSeconds = 0; // and what it covers
    bool mbAny = false; // an entry was read
};
