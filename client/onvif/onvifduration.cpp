/*
 * Turns ISO-8601 duration texts into calendar fields and applies those to a point in time. The
 * fields stay separate because a month or year has no fixed length in milliseconds; it gets one
 * once addDuration has a start date, which durationMsecs supplies as the current time.
 */
#include "onvifduration.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace tnOnvif {

tsDuration parseDuration(const QString &asText)
{
    static const QRegularExpression re(QStringLiteral(
        "P((?<year>\\d+)Y)?((?<month>\\d+)M)?((?<day>\\d+)D)?"
        "(T((?<hour>\\d+)H)?((?<minute>\\d+)M)?((?<second>\\d+(\\.\\d+)?)S)?)?"));
    tsDuration d;
    // The P is required while the other parts are optional. A part left out captures an empty
    // text, which converts to 0, so PT5S fills the seconds alone.
    const QRegularExpressionMatch m = re.match(asText);
    if (!m.hasMatch())
        return d;
    d.mnYears = m.captured(QStringLiteral("year")).toInt();
    d.mnMonths = m.captured(QStringLiteral("month")).toInt();
    d.mnDays = m.captured(QStringLiteral("day")).toInt();
    d.mnHours = m.captured(QStringLiteral("hour")).toInt();
    d.mnMinutes = m.captured(QStringLiteral("minute")).toInt();
    d.mdSeconds = m.captured(QStringLiteral("second")).toDouble();
    return d;
}

QDateTime addDuration(const tsDuration &aDuration, const QDateTime &aTime)
{
    // Seconds beyond any date QDateTime holds (about 2.9e14 years) are cut there.
    const double secondMs = std::trunc(std::min(aDuration.mdSeconds * 1000.0, 1.0e18));
    // Hours are widened before multiplying so the product cannot overflow int. PT1H30M2.5S gives
    // 90 * 60000 + 2500 = 5402500.
    const qint64 ms = (qint64(aDuration.mnHours) * 60 + aDuration.mnMinutes) * 60000 + qint64(secondMs);
    return aTime.addYears(aDuration.mnYears).addMonths(aDuration.mnMonths).addDays(aDuration.mnDays).addMSecs(ms);
}

qint64 durationMsecs(const tsDuration &aDuration)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime end = addDuration(aDuration, now);
    return end.isValid() ? end.toMSecsSinceEpoch() - now.toMSecsSinceEpoch() : 0;
}

// Seconds are compared with a tolerance because they are a double; the other fields must be
// exactly 0.
bool isZeroDuration(const tsDuration &aDuration)
{
    return aDuration.mnYears == 0 && aDuration.mnMonths == 0 && aDuration.mnDays == 0 && aDuration.mnHours == 0
           && aDuration.mnMinutes == 0 && aDuration.mdSeconds <= 1e-5;
}

} // namespace tnOnvif
