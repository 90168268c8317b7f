#include "wallclock.h"

#include "timehelpers.h"

#include <algorithm>

namespace {
const qint64 kHourMs = 3600000;
// Offsets reach a day either way (a POSIX zone allows 24:59): wall times and their moments lie
// this far apart at most.
const qint64 kReachMs = 26 * kHourMs;

qint64 wallMsOf(const QDate &aDate, const QTime &aTime)
{
    return QDateTime(aDate, aTime, Qt::UTC).toMSecsSinceEpoch();
}
} // namespace

tcWallClock::tcWallClock(const tsRecorderZone &aZone)
    : mbLocal(aZone.local || !aZone.known), mlFixed(aZone.gmtOffset)
{
    if (!mbLocal && aZone.dst && !aZone.rule.isEmpty()) {
        mRule = tcZoneRule(aZone.gmtOffset, aZone.dstOffset, aZone.rule);
        mbRule = mRule.isValid();
    }
}

qint64 tcWallClock::offsetAt(qint64 alUtcMs) const
{
    if (mbLocal)
        return localOffsetAt(alUtcMs);
    return mbRule ? mRule.offsetAt(alUtcMs) : mlFixed;
}

QDateTime tcWallClock::wallAt(qint64 alUtcMs) const
{
    return QDateTime::fromMSecsSinceEpoch(alUtcMs + offsetAt(alUtcMs) * 1000, Qt::UTC);
}

QVector<qint64> tcWallClock::momentsOf(const QDate &aDate, const QTime &aTime) const
{
    if (!aDate.isValid() || !aTime.isValid())
        return {};
    const qint64 wall = wallMsOf(aDate, aTime);
    // The offsets in force around the wall time; a moment is one whose offset makes it that time.
    QVector<qint64> offsets;
    for (qint64 probe : {wall - kReachMs, wall - kReachMs / 2, wall, wall + kReachMs / 2, wall + kReachMs}) {
        const qint64 o = offsetAt(probe);
        if (!offsets.contains(o))
            offsets.append(o);
    }
    QVector<qint64> moments;
    for (qint64 o : qAsConst(offsets)) {
        const qint64 m = wall - o * 1000;
        if (offsetAt(m) == o && !moments.contains(m))
            moments.append(m);
    }
    if (moments.isEmpty()) {
        // Skipped by a change: read with the offset in force before it.
        const qint64 earliest = wall - *std::max_element(offsets.cbegin(), offsets.cend()) * 1000;
        moments.append(wall - offsetAt(earliest) * 1000);
    }
    std::sort(moments.begin(), moments.end());
    return moments;
}

qint64 tcWallClock::dayStartMs(const QDate &aDay) const
{
    if (!aDay.isValid())
        return 0;
    // The client's midnight as the C library reads it is a good guess (checked below).
    const QDateTime local(aDay, QTime(0, 0), Qt::LocalTime);
    const qint64 guess = mbLocal && local.isValid() ? local.toMSecsSinceEpoch() : momentsOf(aDay, QTime(0, 0)).first();
    const auto dateAt = [this](qint64 alMs) { return wallAt(alMs).date(); };
    if (dateAt(guess) == aDay && dateAt(guess - 1) < aDay)
        return guess;
    // Otherwise the first moment that reads as the day, around the guess.
    qint64 lo = guess - kReachMs, hi = guess + kReachMs;
    if (dateAt(lo) >= aDay || dateAt(hi) < aDay)
        return guess;
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (dateAt(mid) < aDay ? lo : hi) = mid;
    }
    return hi;
}

tcWallList::tcWallList(const tcWallClock &aClock, qint64 alFromMs, qint64 alToMs)
    : mClock(aClock), mlFrom(alFromMs), mlTo(alToMs)
{
}

QDateTime tcWallList::next(const QDate &aDate, const QTime &aTime, qint64 alSeconds)
{
    const QVector<qint64> moments = mClock.momentsOf(aDate, aTime);
    if (moments.isEmpty())
        return QDateTime();
    // The showings not before the entry before it (the list goes on in time; all of them when none
    // is), and of those the first within the asked span, else the first.
    // An entry at the same time as the one before it is the same showing only when it lies within
    // it (a recording nested in a longer one); the same file again is the next showing.
    QVector<qint64> ahead;
    for (qint64 m : moments)
        if (!mbAny || m > mlLast || (m == mlLast && alSeconds < mlLastSeconds))
            ahead.append(m);
    if (ahead.isEmpty())
        ahead = moments;
    qint64 chosen = ahead.first();
    if (mlTo > mlFrom) {
        for (qint64 m : qAsConst(ahead)) {
            const qint64 end = m + qMax<qint64>(alSeconds, 0) * 1000;
            if ((end > mlFrom || m >= mlFrom) && m < mlTo) {
                chosen = m;
                break;
            }
        }
    }
    mlLast = chosen;
    mlLastSeconds = alSeconds;
    mbAny = true;
    return QDateTime::fromMSecsSinceEpoch(chosen);
}

bool tcWallList::nextSpan(const QDateTime &adtFrom, const QDateTime &adtTo, qint64 &arStartMs, qint64 &arEndMs)
{
    if (!adtFrom.isValid() || !adtTo.isValid())
        return false;
    const QDateTime start = next(adtFrom.date(), adtFrom.time(), adtFrom.secsTo(adtTo));
    const QVector<qint64> ends = mClock.momentsOf(adtTo.date(), adtTo.time());
    if (!start.isValid() || ends.isEmpty())
        return false;
    arStartMs = start.toMSecsSinceEpoch();
    arEndMs = ends.last();
    for (qint64 m : ends) {
        if (m >= arStartMs) {
            arEndMs = m;
            break;
        }
    }
    return true;
}
