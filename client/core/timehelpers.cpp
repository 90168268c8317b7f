/*
 * Converts between moments, offsets and text for the local zone, HTTP dates and zone strings such
 * as "EST5EDT", and reads big-endian numbers from a byte buffer. Local days and moments come from
 * tcWallClock, local offsets straight from Qt. Input that cannot be read gives an invalid
 * QDateTime, a false flag or a zero, so callers have to look at the result. The splitting
 * functions only cut a zone string into parts; parseUtcOffset reads an offset text as seconds.
 */
#include "timehelpers.h"

#include "wallclock.h"

#include <QDateTime>

qint64 utcOffsetSeconds()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

// The offset in force at the given moment, which differs from utcOffsetSeconds() when a daylight
// saving change lies between that moment and now.
qint64 localOffsetAt(qint64 alUtcMs)
{
    return QDateTime::fromMSecsSinceEpoch(alUtcMs).offsetFromUtc();
}

qint64 localDayStartMs(const QDate &aDay) { return tcWallClock().dayStartMs(aDay); }

qint64 localDayEndMs(const QDate &aDay) { return tcWallClock().dayEndMs(aDay); }

QDateTime localMoment(const QDate &aDate, const QTime &aTime)
{
    const QVector<qint64> moments = tcWallClock().momentsOf(aDate, aTime);
    // When the wall clock names several moments the first is taken; when it names none the result
    // is an invalid QDateTime.
    return moments.isEmpty() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(moments.first());
}

QString msecsToUtcString(qint64 alMsecs)
{
    // The format has no milliseconds, so they are dropped: 1999 gives "1970-01-01T00:00:01Z".
    return QDateTime::fromMSecsSinceEpoch(alMsecs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

namespace {
// 1 to 12 for an English month's three letters, any case; 0 otherwise.
int monthOf(const QByteArray &aabName)
{
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    // The whole name is compared, so "November" gives 0.
    const QByteArray name = aabName.toLower();
    for (int i = 0; i < 12; ++i)
        if (name == kMonths[i])
            return i + 1;
    return 0;
}

// A number of one to anMaxDigits decimal digits; -1 otherwise.
int numberOf(const QByteArray &aabText, int anMaxDigits)
{
    if (aabText.isEmpty() || aabText.size() > anMaxDigits)
        return -1;
    // Checked by hand because toInt() alone would also take a sign or surrounding blanks.
    for (char c : aabText)
        if (c < '0' || c > '9')
            return -1;
    return aabText.toInt();
}

// "hh:mm:ss", two digits each.
QTime timeOf(const QByteArray &aabText)
{
    const QList<QByteArray> parts = aabText.split(':');
    if (parts.size() != 3)
        return QTime();
    for (const QByteArray &p : parts)
        if (p.size() != 2 || numberOf(p, 2) < 0)
            return QTime();
    // QTime checks the ranges itself: "24:00:00" or a second of 60 gives an invalid time, which
    // parseHttpDate refuses.
    return QTime(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
}
} // namespace

QDateTime parseHttpDate(const QByteArray &aabText)
{
    // simplified() folds runs of blanks, so the two before a one-digit day in the last form do not
    // produce an empty part. The number of parts then tells the forms apart: six, four or five.
    // The weekday is not compared with the date.
    const QList<QByteArray> t = aabText.simplified().split(' ');
    int day = -1, month = 0, year = -1;
    QTime time;
    if (t.size() == 6 && t[0].endsWith(',') && t[5] == "GMT") {
        // Sun, 06 Nov 1994 08:49:37 GMT
        day = t[1].size() == 2 ? numberOf(t[1], 2) : -1;
        month = monthOf(t[2]);
        year = t[3].size() == 4 ? numberOf(t[3], 4) : -1;
        time = timeOf(t[4]);
    } else if (t.size() == 4 && t[0].endsWith(',') && t[3] == "GMT") {
        // Sunday, 06-Nov-94 08:49:37 GMT: a two-digit year from 70 is of the 1900s.
        const QList<QByteArray> d = t[1].split('-');
        if (d.size() == 3 && d[0].size() == 2 && d[2].size() == 2) {
            day = numberOf(d[0], 2);
            month = monthOf(d[1]);
            year = numberOf(d[2], 2);
            // 94 becomes 1994 and 69 becomes 2069. A failed -1 must stay negative, or it would
            // turn into 1999.
            if (year >= 0)
                year += year >= 70 ? 1900 : 2000;
        }
        time = timeOf(t[2]);
    } else if (t.size() == 5) {
        // Sun Nov  6 08:49:37 1994
        month = monthOf(t[1]);
        // One digit is enough here, as this form pads the day with a blank instead of a zero.
        day = numberOf(t[2], 2);
        time = timeOf(t[3]);
        year = t[4].size() == 4 ? numberOf(t[4], 4) : -1;
    }
    // Fields that could not be read still hold -1 or 0 and fail here. QDate then refuses days the
    // month does not have, such as 31 February.
    const QDate date = day > 0 && month > 0 && year >= 0 ? QDate(year, month, day) : QDate();
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

// Moves the pointer and the count on together. With fewer than four bytes left it returns 0 and
// sets the count to 0, so later reads fail too; the 0 itself looks the same as a stored zero.
quint32 readBigEndian32(const uchar *&apData, quint32 &anRemaining)
{
    if (anRemaining < 4) {
        anRemaining = 0;
        return 0;
    }
    const quint32 v = (quint32(apData[0]) << 24) | (quint32(apData[1]) << 16) | (quint32(apData[2]) << 8) |
                      quint32(apData[3]);
    apData += 4;
    anRemaining -= 4;
    return v;
}

quint64 readBigEndian64(const uchar *&apData, quint32 &anRemaining)
{
    // Tested for all eight bytes at once. With five left, the first half would otherwise be read
    // and the second come back as 0, giving a wrong number.
    if (anRemaining < 8) {
        anRemaining = 0;
        return 0;
    }
    const quint64 hi = readBigEndian32(apData, anRemaining);
    const quint64 lo = readBigEndian32(apData, anRemaining);
    return (hi << 32) | lo;
}

// The sign is turned round, as zone strings count hours west of Greenwich as positive: "5" gives
// -18000 and "-3" gives 10800. A refused text also returns 0, so only apOk tells it from a real
// zero offset.
qint64 parseUtcOffset(const QString &astrText, bool *apOk)
{
    if (apOk)
        *apOk = false;
    QString body = astrText;
    qint64 sign = -1;
    if (body.startsWith(QLatin1Char('-'))) {
        body = body.mid(1);
        sign = 1;
    }
    // An offset is at most 24 hours; its minutes and seconds at most 59.
    const QStringList parts = body.split(QLatin1Char(':'));
    if (parts.size() == 1) {
        bool ok = false;
        const qint64 value = body.toLongLong(&ok);
        // Without a colon, up to 14 means hours and a larger number means hours and minutes run
        // together: "530" is 5 h 30 min and gives -19800. A second minus sign leaves a negative
        // value and is refused.
        if (!ok || value < 0 || (value > 14 && (value > 2459 || value % 100 > 59)))
            return 0;
        if (apOk)
            *apOk = true;
        if (value > 14)
            return sign * ((value / 100) * 3600 + (value % 100) * 60);
        return sign * value * 3600;
    }
    // With colons the fields are hours, minutes and seconds: "5:30:15" sums to 18000 + 1800 + 15 =
    // 19815 and returns -19815.
    static const int weights[3] = {3600, 60, 1};
    static const int highest[3] = {24, 59, 59};
    qint64 sum = 0;
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        const qint64 v = parts.at(i).toLongLong();
        if (v < 0 || v > highest[i])
            return 0;
        sum += v * weights[i];
    }
    if (apOk)
        *apOk = true;
    return sum * sign;
}

namespace {
bool isDigit(QChar c)
{
    // ASCII digits only; QChar::isDigit() would also accept those of other scripts.
    return c.unicode() >= '0' && c.unicode() <= '9';
}
// A blank as the C library's isspace() sees one.
bool isBlank(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}
// Start of the next number at or after aiFrom (a '-' directly before the digit included), or -1.
// A name in angle brackets ("<+03>", "<-0930>") is a name, its digits no number; a bracket never
// closed makes the rest a broken name.
int nextNumber(const QString &s, int aiFrom)
{
    for (int i = aiFrom; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('<')) {
            const int close = s.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0)
                return -1;
            i = close;
            continue;
        }
        // The minus counts only when it lies at or after aiFrom, so the number never reaches back
        // into text the caller has already taken.
        if (isDigit(s.at(i)))
            return (i > aiFrom && s.at(i - 1) == QLatin1Char('-')) ? i - 1 : i;
    }
    return -1;
}
} // namespace

// Always returns four parts that joined together give the text again: what precedes the first
// number, that number with its sign and colons, what precedes the second, and the rest from there
// on. "EST5EDT4" gives "EST", "5", "EDT" and "4"; "<+03>-3" gives "<+03>", "-3" and two empty
// parts.
QStringList splitAtNumber(const QString &astrText)
{
    QStringList out{QString(), QString(), QString(), QString()};
    const int start = nextNumber(astrText, 0);
    if (start < 0) {
        out[0] = astrText;
        return out;
    }
    out[0] = astrText.left(start);
    int end = start;
    if (astrText.at(end) == QLatin1Char('-'))
        ++end;
    while (end < astrText.size() && (isDigit(astrText.at(end)) || astrText.at(end) == QLatin1Char(':')))
        ++end;
    out[1] = astrText.mid(start, end - start);
    const int next = nextNumber(astrText, end);
    if (next < 0) {
        out[2] = astrText.mid(end);
        return out;
    }
    out[2] = astrText.mid(end, next - end);
    out[3] = astrText.mid(next);
    return out;
}

tsDaylightPart splitDaylightPart(const QString &astrText)
{
    const auto letter = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    };
    const int n = astrText.size();
    tsDaylightPart out;
    int i = 0;
    while (i < n && letter(astrText.at(i)))
        ++i;
    // A plain name needs at least three letters. With fewer, only the form in angle brackets can
    // still give a name.
    if (i < 3) {
        i = 0;
        if (astrText.startsWith(QLatin1Char('<'))) {
            int j = 1;
            while (j < n && (letter(astrText.at(j)) || isDigit(astrText.at(j)) || astrText.at(j) == QLatin1Char('+') ||
                             astrText.at(j) == QLatin1Char('-')))
                ++j;
            // j - 1 is the number of characters between the brackets: for "<+03>" j stops at 4,
            // which makes three, and the name keeps its brackets.
            if (j < n && astrText.at(j) == QLatin1Char('>') && j - 1 >= 3)
                i = j + 1;
        }
    }
    if (i == 0) {
        out.rest = astrText;
        return out;
    }
    out.name = astrText.left(i);
    // A sign is taken even when no digits follow it.
    QString sign;
    if (i < n && (astrText.at(i) == QLatin1Char('+') || astrText.at(i) == QLatin1Char('-')))
        sign = astrText.at(i++);
    // Blanks before the digits are passed over.
    int digits = i;
    // Counted in a separate index, so blanks that no digit follows stay in rest: "EDT ,M3" leaves
    // " ,M3".
    while (digits < n && isBlank(astrText.at(digits)))
        ++digits;
    if (digits < n && isDigit(astrText.at(digits))) {
        int end = digits;
        while (end < n && isDigit(astrText.at(end)))
            ++end;
        // Minutes and seconds, each after a ':' (one not followed by a digit is left over).
        for (int field = 1; field < 3 && end + 1 < n && astrText.at(end) == QLatin1Char(':') &&
                            isDigit(astrText.at(end + 1));
             ++field) {
            ++end;
            while (end < n && isDigit(astrText.at(end)))
                ++end;
        }
        // The blanks between sign and digits are left out: "EDT- 4:30,M3" gives the offset "-4:30"
        // and the rest ",M3".
        out.offset = sign + astrText.mid(digits, end - digits);
        i = end;
    }
    out.rest = astrText.mid(i);
    return out;
}
