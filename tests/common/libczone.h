#pragma once
// The C library's reading of a POSIX TZ text, the reference for the client's reading of a
// recorder's zone: the offset in force at moments over whole years, around every change. And a
// fixed zone made to show a wanted time now, for rows that play near the present.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVector>
#include <QtGlobal>

#include <cstdlib>
#include <ctime>

struct tsZoneSample {
    qint64 mlUtcSecs = 0; // seconds since the epoch
    qint64 mlOffset = 0;  // seconds east of UTC
};

// The C library's zone set to a TZ text (setenv TZ, tzset) for its lifetime; TZ and TZDIR as they
// were after. A TZDIR given names the zone files' folder: an empty one keeps them out, and a
// daylight name without a rule then takes the library's built-in default rule. (With the zone files
// such a name, when it is no file itself, takes the changes of their "posixrules" moved by amounts
// that earlier settings of TZ in the process leave behind: no reading to compare with.)
class tcLibcZone
{
public:
    explicit tcLibcZone(const QString &astrTz, const QByteArray &aabTzDir = QByteArray())
        : mbHadTz(qEnvironmentVariableIsSet("TZ")), mabTz(qgetenv("TZ")),
          mbHadDir(qEnvironmentVariableIsSet("TZDIR")), mabDir(qgetenv("TZDIR"))
    {
        if (!aabTzDir.isNull())
            setenv("TZDIR", aabTzDir.constData(), 1);
        setenv("TZ", astrTz.toLatin1().constData(), 1);
        tzset();
    }
    ~tcLibcZone()
    {
        mbHadTz ? setenv("TZ", mabTz.constData(), 1) : unsetenv("TZ");
        mbHadDir ? setenv("TZDIR", mabDir.constData(), 1) : unsetenv("TZDIR");
        tzset();
    }
    // The library took a zone from the text (a text it cannot read leaves UTC without a name).
    bool read() const { return tzname[0] && *tzname[0]; }

private:
    bool mbHadTz;
    QByteArray mabTz;
    bool mbHadDir;
    QByteArray mabDir;
};

// A fixed zone whose clock shows about aWanted now (whole minutes): its POSIX text and offset.
struct tsMadeZone {
    QString text;
    int offset = 0; // seconds east of UTC
};

inline QString zoneText(int anOffset)
{
    return QStringLiteral("FIX%1%2:%3")
        .arg(anOffset > 0 ? QStringLiteral("-") : QString())
        .arg(qAbs(anOffset) / 3600)
        .arg(qAbs(anOffset) % 3600 / 60, 2, 10, QLatin1Char('0'));
}

inline tsMadeZone zoneShowing(const QTime &aWanted)
{
    // The second now begun counts as passed: the zone never shows a moment past the wanted one.
    const int utc = (QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay() + 999) / 1000;
    int offset = ((aWanted.msecsSinceStartOfDay() / 1000 - utc) % 86400 + 86400) % 86400;
    if (offset > 14 * 3600)
        offset -= 86400;
    // Whole minutes, rounded down: the zone shows the wanted time or up to a minute before it,
    // never after (a row keeps the time it needs before the moment it waits for).
    offset -= (offset % 60 + 60) % 60;
    return {zoneText(offset), offset};
}

// Moments from the start of year anFirst to the end of year anLast, every alStep seconds, and the
// last second before and the first second after each change of the offset, with the offset that
// the C library (localtime_r under tcLibcZone) gives at each.
inline QVector<tsZoneSample> libcZoneSamples(const QString &astrTz, int anFirst, int anLast, qint64 alStep,
                                             const QByteArray &aabTzDir = QByteArray())
{
    const tcLibcZone zone(astrTz, aabTzDir);
    const auto offsetAt = [](qint64 alSecs) {
        const time_t t = time_t(alSecs);
        tm parts{};
        localtime_r(&t, &parts);
        return qint64(parts.tm_gmtoff);
    };
    const qint64 from = QDateTime(QDate(anFirst, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 to = QDateTime(QDate(anLast + 1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    QVector<tsZoneSample> out;
    qint64 before = from;
    qint64 offset = offsetAt(from);
    out.append({from, offset});
    for (qint64 t = from + alStep; t < to; t += alStep) {
        const qint64 now = offsetAt(t);
        if (now != offset) {
            // The second of the change, by halving.
            qint64 lo = before, hi = t;
            while (hi - lo > 1) {
                const qint64 mid = lo + (hi - lo) / 2;
                (offsetAt(mid) == offset ? lo : hi) = mid;
            }
            out.append({hi - 1, offset});
            out.append({hi, offsetAt(hi)});
        }
        out.append({t, now});
        before = t;
        offset = now;
    }
    return out;
}

// Whether the C library takes a zone from a TZ text.
inline bool libcReadsZone(const QString &astrTz) { return tcLibcZone(astrTz).read(); }

// The first sample at which afOffsetAt (seconds since the epoch -> seconds east) differs from the
// C library, as text; empty when it never does.
template <typename F> QString zoneMismatch(const QVector<tsZoneSample> &aSamples, F afOffsetAt)
{
    for (const tsZoneSample &s : aSamples) {
        const qint64 got = afOffsetAt(s.mlUtcSecs);
        if (got != s.mlOffset)
            return QStringLiteral("at %1: %2, the C library %3")
                .arg(QDateTime::fromSecsSinceEpoch(s.mlUtcSecs, Qt::UTC).toString(Qt::ISODate))
                .arg(got)
                .arg(s.mlOffset);
    }
    return QString();
}
