/*
 * Formats a playback request as one line of text, showing a zero time as 0 instead of a date in
 * 1970.
 */
#include "playtimes.h"

#include <QDateTime>

namespace {
QString timeText(qint64 alMs)
{
    return alMs == 0 ? QStringLiteral("0") : QDateTime::fromMSecsSinceEpoch(alMs).toString();
}
} // namespace

QString PlayTimes::toString() const
{
    if (isZero())
        return QString();
    return QStringLiteral("base: %1; start:%2; stop:%3; speed:%4%5")
        .arg(timeText(base), timeText(start), timeText(stop))
        .arg(speed)
        .arg(paused ? QStringLiteral(" (paused)") : QString());
}
