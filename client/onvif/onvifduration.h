#pragma once
// ISO-8601 durations as ONVIF cameras send them (PnYnMnDTnHnMnS): parsing and adding to a time.
// Pure code; millisecond sums are 64-bit.
#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace tnOnvif {

struct tsDuration
{
    int mnYears = 0;
    int mnMonths = 0;
    int mnDays = 0;
    int mnHours = 0;
    int mnMinutes = 0;
    double mdSeconds = 0.0;
};

// A text that does not match gives the zero duration.
tsDuration parseDuration(const QString &asText);
// Years, then months, then days, then the time part in milliseconds.
QDateTime addDuration(const tsDuration &aDuration, const QDateTime &aTime);
// From now, so months and years count by the calendar; 0 when the end is out of range.
qint64 durationMsecs(const tsDuration &aDuration);
bool isZeroDuration(const tsDuration &aDuration);

} // namespace tnOnvif

Q_DECLARE_METATYPE(tnOnvif::tsDuration)
