#pragma once
// The daylight-saving rule of a POSIX-style time-zone text, the part after the zone's
// first comma ("M3.2.0,M11.1.0/2:00", "J60/2,J300", "59,299"): when a recorder's
// clock runs on daylight time. A pure value: it reads no clock and no zone database.
// It does not read the zone's names or offsets (the time-zone reply's own parser does).
#include <QDate>
#include <QString>
#include <QtGlobal>

class tcZoneRule
{
public:
    tcZoneRule() = default;
    // Offsets in seconds east of UTC; the rule text without the leading comma.
    tcZoneRule(qint64 alStdOffset, qint64 alDstOffset, const QString &astrRule);

    // A rule with both change dates read.
    bool isValid() const { return mbValid; }
    // The offset in force at a moment (milliseconds since the epoch).
    qint64 offsetAt(qint64 alUtcMs) const;
    bool isDaylight(qint64 alUtcMs) const;

private:
    struct tsChange {
        char kind = 0;      // 'M' month.week.day, 'J' day 1..365 without Feb 29, 'N' day 0..365
        int month = 0, week = 0, weekday = 0, day = 0;
        qint64 seconds = 7200; // local time of day of the change
    };
    static bool parseChange(const QString &astrText, tsChange &arChange);
    static QDate dateOf(const tsChange &aChange, int anYear);

    qint64 mlStd = 0;
    qint64 mlDst = 0;
    tsChange mStart;
    tsChange mEnd;
    bool mbValid = false;
};
