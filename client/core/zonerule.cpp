/*
 * Turns a pair of daylight-change texts into a choice between two fixed offsets. The constructor
 * parses the text once into a start and an end change; isDaylight places both in the moment's year
 * on each call, and offsetAt picks the offset by its answer. A rule that did not parse can still
 * be asked: isDaylight is then false and the standard offset holds all year.
 */
#include "zonerule.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace {
// [+-]hh[:mm[:ss]] in seconds, hours up to 167 (a week), minutes and seconds up to 59; false
// when it is not such a text.
bool parseClock(const QString &astrText, qint64 &arSeconds)
{
    QString body = astrText;
    qint64 sign = 1;
    if (body.startsWith(QLatin1Char('-')) || body.startsWith(QLatin1Char('+'))) {
        sign = body.startsWith(QLatin1Char('-')) ? -1 : 1;
        body = body.mid(1);
    }
    const QStringList parts = body.split(QLatin1Char(':'));
    if (parts.size() > 3)
        return false;
    static const qint64 weights[3] = {3600, 60, 1};
    static const qint64 highest[3] = {167, 59, 59};
    qint64 sum = 0;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // Digits only: no second sign, no blanks.
        if (part.isEmpty() || !std::all_of(part.cbegin(), part.cend(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }))
            return false;
        bool ok = false;
        const qint64 v = part.toLongLong(&ok);
        if (!ok || v > highest[i])
            return false;
        sum += v * weights[i];
    }
    // The sign covers the whole sum: "-1:30" gives -5400. On failure arSeconds is left untouched.
    arSeconds = sign * sum;
    return true;
}

qint64 epochSecondsOf(const QDate &aDate, qint64 alSeconds)
{
    // Reads the wall time as if it were UTC; the caller subtracts the offset. The seconds may be
    // negative or exceed a day, which moves the change to another date.
    return QDateTime(aDate, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() + alSeconds;
}
} // namespace

tcZoneRule::tcZoneRule(qint64 alStdOffset, qint64 alDstOffset, const QString &astrRule)
    : mlStd(alStdOffset), mlDst(alDstOffset)
{
    const QStringList parts = astrRule.trimmed().split(QLatin1Char(','));
    mbValid = parts.size() == 2 && parseChange(parts.at(0).trimmed(), mStart) &&
              parseChange(parts.at(1).trimmed(), mEnd);
}

bool tcZoneRule::parseChange(const QString &astrText, tsChange &arChange)
{
    const QString date = astrText.section(QLatin1Char('/'), 0, 0);
    // Without a slash the default of 7200 (02:00) stays; a slash with nothing after it is refused.
    if (astrText.contains(QLatin1Char('/')) && !parseClock(astrText.section(QLatin1Char('/'), 1), arChange.seconds))
        return false;
    if (date.isEmpty())
        return false;
    bool ok = false;
    if (date.startsWith(QLatin1Char('M'))) {
        const QStringList f = date.mid(1).split(QLatin1Char('.'));
        if (f.size() != 3)
            return false;
        bool a = false, b = false, c = false;
        arChange.kind = 'M';
        arChange.month = f.at(0).toInt(&a);
        arChange.week = f.at(1).toInt(&b);
        arChange.weekday = f.at(2).toInt(&c);
        return a && b && c && arChange.month >= 1 && arChange.month <= 12 && arChange.week >= 1 &&
               arChange.week <= 5 && arChange.weekday >= 0 && arChange.weekday <= 6;
    }
    if (date.startsWith(QLatin1Char('J'))) {
        arChange.kind = 'J';
        arChange.day = date.mid(1).toInt(&ok);
        return ok && arChange.day >= 1 && arChange.day <= 365;
    }
    arChange.kind = 'N';
    arChange.day = date.toInt(&ok);
    return ok && arChange.day >= 0 && arChange.day <= 365;
}

QDate tcZoneRule::dateOf(const tsChange &aChange, int anYear)
{
    const QDate jan1(anYear, 1, 1);
    // J60 is March 1 in both kinds of year: 59 days after January 1, or 60 in a leap year.
    if (aChange.kind == 'J') // February 29 is never counted
        return jan1.addDays(aChange.day - 1 + (QDate::isLeapYear(anYear) && aChange.day >= 60 ? 1 : 0));
    if (aChange.kind == 'N')
        return jan1.addDays(aChange.day);
    const QDate first(anYear, aChange.month, 1);
    const int firstWeekday = first.dayOfWeek() % 7; // 0 = Sunday
    // For M3.2.0 in 2024, March 1 is a Friday (5), so the first Sunday is 2 days on and the second
    // 9: March 10.
    QDate d = first.addDays((aChange.weekday - firstWeekday + 7) % 7 + 7 * (aChange.week - 1));
    while (d.month() != aChange.month) // week 5: the last such day of the month
        d = d.addDays(-7);
    return d;
}

bool tcZoneRule::isDaylight(qint64 alUtcMs) const
{
    if (!mbValid)
        return false;
    const qint64 t = alUtcMs / 1000;
    // The changes of the moment's year in UTC, as the C library takes them.
    const int year = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date().year();
    // The start is given in standard time, the end in daylight time.
    const qint64 start = epochSecondsOf(dateOf(mStart, year), mStart.seconds) - mlStd;
    // With offsets -18000 and -14400, a 02:00 start falls at 07:00 UTC and a 02:00 end at 06:00
    // UTC.
    const qint64 end = epochSecondsOf(dateOf(mEnd, year), mEnd.seconds) - mlDst;
    // The start second counts as daylight time, the end second no longer does.
    if (start < end)
        return t >= start && t < end;
    return t < end || t >= start; // southern hemisphere: daylight time spans the new year
}

qint64 tcZoneRule::offsetAt(qint64 alUtcMs) const { return isDaylight(alUtcMs) ? mlDst : mlStd; }
