/*
 * Checks the free-standing helpers: reading UTC offsets, HTTP dates and zone texts, applying
 * daylight-saving rules, reading big-endian numbers, counting objects, logging and ending on a
 * fatal error. Most run from data tables, and a valid zone rule is also compared with the C
 * library's reading of it. Two tests start this same program again with an environment variable
 * set; main() sees the variable and prints an offset or raises a fatal error instead of running
 * tests. The logging tests share the global mask and the list of captured messages, so each sets
 * both up for itself.
 */
#include "appglobals.h"
#include "diagnostics.h"
#include "libczone.h"
#include "logging.h"
#include "messagebox.h"
#include "timehelpers.h"
#include "zonerule.h"

#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

namespace {
QStringList gCaptured;
void captureHandler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    gCaptured << msg;
}
// Collects messages for as long as it lives. The destructor puts the former handler back, also
// when a failed comparison leaves the test early, so later messages reach Qt Test again.
struct Capture {
    QtMessageHandler old;
    Capture() { gCaptured.clear(); old = qInstallMessageHandler(captureHandler); }
    ~Capture() { qInstallMessageHandler(old); }
};
} // namespace

class tst_Helpers : public QObject
{
    Q_OBJECT
private slots:
    // The text counts hours west of UTC, as POSIX zone texts do, while the result counts seconds
    // east of it. That is why the signs are opposite: "-8" gives 8 * 3600 = 28800.
    void parseUtcOffset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("ok");
        QTest::newRow("-8") << "-8" << qint64(28800) << true;
        QTest::newRow("5") << "5" << qint64(-18000) << true;
        QTest::newRow("+5") << "+5" << qint64(-18000) << true;
        // The sign applies to the minutes as well: 5 * 3600 + 30 * 60 = 19800.
        QTest::newRow("-05:30") << "-05:30" << qint64(19800) << true;
        // Without a colon, four digits are read as hhmm: 05 hours and 30 minutes.
        QTest::newRow("0530") << "0530" << qint64(-19800) << true;
        QTest::newRow("-1030") << "-1030" << qint64(37800) << true;
        QTest::newRow("empty") << "" << qint64(0) << false;
        // A bare number up to 14 means hours, here 14 * 3600 = 50400. The next row shows that 15
        // is already read as hhmm, so as 0 hours 15 minutes, or 900 seconds.
        QTest::newRow("14") << "14" << qint64(-50400) << true;
        QTest::newRow("15") << "15" << qint64(-900) << true;
        // The third field counts as seconds and the fourth is passed over: 3600 + 2 * 60 + 3 =
        // 3723.
        QTest::newRow("h:m:s:x") << "-01:02:03:04" << qint64(3723) << true;
        QTest::newRow("junk") << "abc" << qint64(0) << false;
        // 0 read is UTC, not "none".
        QTest::newRow("0") << "0" << qint64(0) << true;
        QTest::newRow("-0:00") << "-0:00" << qint64(0) << true;
        // Out of bounds: unreadable, not a product that overflows.
        QTest::newRow("24:59") << "-24:59" << qint64(89940) << true;
        // The row above is still accepted with 24 * 3600 + 59 * 60 = 89940 seconds; the 25th hour
        // is the first to be refused.
        QTest::newRow("25 hours") << "25:00" << qint64(0) << false;
        QTest::newRow("60 minutes") << "5:60" << qint64(0) << false;
        // The form without a colon keeps to the same bounds: 60 minutes are refused and not
        // carried over into an hour.
        QTest::newRow("hhmm 60 minutes") << "0560" << qint64(0) << false;
        QTest::newRow("hhmm 25 hours") << "2500" << qint64(0) << false;
        QTest::newRow("largest 64-bit") << "9223372036854775807" << qint64(0) << false;
        QTest::newRow("hours past 64 bits") << "-99999999999999999:00" << qint64(0) << false;
        QTest::newRow("negative minutes") << "5:-30" << qint64(0) << false;
    }
    void parseUtcOffset()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        QFETCH(bool, ok);
        // Starts as the opposite of what is expected, so the comparison passes only if the
        // function really writes the flag, on success and on failure alike.
        bool read = !ok;
        QCOMPARE(::parseUtcOffset(text, &read), seconds);
        QCOMPARE(read, ok);
        // The flag may be left out; the result must be the same.
        QCOMPARE(::parseUtcOffset(text), seconds);
    }

    void parseHttpDate_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QDateTime>("moment"); // invalid: not read
        const QDateTime nov6(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
        // The first three rows write one moment in the three forms HTTP allows and must all give
        // the same result.
        QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << nov6;
        QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << nov6;
        QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << nov6;
        // A two-digit year has no fixed century: 26 is read as 2026, while 94 two rows above is
        // 1994.
        QTest::newRow("RFC 850, this century") << QByteArray("Thursday, 17-Dec-26 23:59:59 GMT")
                                               << QDateTime(QDate(2026, 12, 17), QTime(23, 59, 59), Qt::UTC);
        QTest::newRow("month in capitals") << QByteArray("Thu, 17 DEC 2026 00:00:30 GMT")
                                           << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 30), Qt::UTC);
        QTest::newRow("blanks around") << QByteArray("  Thu, 17 Dec 2026 00:00:30 GMT ")
                                       << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 30), Qt::UTC);
        const QDateTime none;
        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("garbage") << QByteArray("garbage") << none;
        // GMT is the only zone taken. Another name, or none at all in this form, makes the date
        // unreadable and is not treated as UTC.
        QTest::newRow("another zone") << QByteArray("Thu, 17 Dec 2026 00:00:30 EST") << none;
        QTest::newRow("no zone") << QByteArray("Thu, 17 Dec 2026 00:00:30") << none;
        // A day the month does not have is refused, not moved on into March.
        QTest::newRow("31 February") << QByteArray("Tue, 31 Feb 2026 10:00:00 GMT") << none;
        QTest::newRow("hour 24") << QByteArray("Thu, 17 Dec 2026 24:00:00 GMT") << none;
        // The day needs both digits in this form, "07" and not "7".
        QTest::newRow("one-digit day") << QByteArray("Thu, 7 Dec 2026 10:00:00 GMT") << none;
        QTest::newRow("unknown month") << QByteArray("Thu, 17 Dez 2026 10:00:00 GMT") << none;
        QTest::newRow("minutes not numbers") << QByteArray("Thu, 17 Dec 2026 10:xx:00 GMT") << none;
        QTest::newRow("seconds left out") << QByteArray("Thu, 17 Dec 2026 10:00 GMT") << none;
    }
    void parseHttpDate()
    {
        QFETCH(QByteArray, text);
        QFETCH(QDateTime, moment);
        const QDateTime read = ::parseHttpDate(text);
        // Validity is compared first, as an unreadable text has no moment to compare.
        QCOMPARE(read.isValid(), moment.isValid());
        if (moment.isValid()) {
            QCOMPARE(read, moment);
            // QDateTime compares moments only, so the same moment given in local time would pass
            // the line above; the time spec needs a check of its own.
            QCOMPARE(read.timeSpec(), Qt::UTC);
        }
    }

    // Each row expects four parts: standard name, offset, daylight name, offset. Parts that are
    // not there stay in the list as empty strings, so a caller can index all four.
    void splitAtNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("EST5EDT") << "EST5EDT" << QStringList{"EST", "5", "EDT", ""};
        QTest::newRow("CST-8CDT-9") << "CST-8CDT-9" << QStringList{"CST", "-8", "CDT", "-9"};
        // A minus goes with the number, as in the row above, but a plus stays at the end of the
        // name.
        QTest::newRow("GMT+08:00") << "GMT+08:00" << QStringList{"GMT+", "08:00", "", ""};
        QTest::newRow("no digits") << "UTC" << QStringList{"UTC", "", "", ""};
        // A minus with no digit after it does not start a number and stays in the name.
        QTest::newRow("ABC-") << "ABC-" << QStringList{"ABC-", "", "", ""};
        QTest::newRow("empty") << "" << QStringList{"", "", "", ""};
        QTest::newRow("leading minus") << "-3X" << QStringList{"", "-3", "X", ""};
        QTest::newRow("wide chars") << QString::fromUtf8("\u00e9\u4e2d1a") << QStringList{QString::fromUtf8("\u00e9\u4e2d"), "1", "a", ""};
        // POSIX quoted names are names, whatever digits they hold.
        QTest::newRow("quoted") << "<+03>-3" << QStringList{"<+03>", "-3", "", ""};
        QTest::newRow("quoted, daylight name") << "<-02>2<-01>" << QStringList{"<-02>", "2", "<-01>", ""};
        QTest::newRow("quoted, both offsets") << "<+1030>-10:30<+11>-11"
                                              << QStringList{"<+1030>", "-10:30", "<+11>", "-11"};
        QTest::newRow("quoted, unquoted daylight") << "<+00>0WEST-1" << QStringList{"<+00>", "0", "WEST", "-1"};
        // Without the closing bracket the rest of the text is all name, so the digits in it are
        // not split off.
        QTest::newRow("not closed") << "<+03-3" << QStringList{"<+03-3", "", "", ""};
        QTest::newRow("daylight name not closed") << "EST5<EDT4" << QStringList{"EST", "5", "<EDT4", ""};
    }
    void splitAtNumber()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QCOMPARE(::splitAtNumber(text), parts);
    }

    // The daylight part after the standard offset: name, offset (its sign with it), what is left.
    void splitDaylightPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("name only") << "EDT" << QStringList{"EDT", "", ""};
        QTest::newRow("offset") << "EDT4" << QStringList{"EDT", "4", ""};
        // Here the plus belongs to the offset, unlike in splitAtNumber(), which leaves it with the
        // name.
        QTest::newRow("plus") << "EDT+4" << QStringList{"EDT", "+4", ""};
        QTest::newRow("minus, seconds") << "EDT-4:30:15" << QStringList{"EDT", "-4:30:15", ""};
        QTest::newRow("quoted, plus") << "<-02>+2" << QStringList{"<-02>", "+2", ""};
        QTest::newRow("trailing blank") << "EDT " << QStringList{"EDT", "", " "};
        QTest::newRow("blank after the offset") << "EDT+4 " << QStringList{"EDT", "+4", " "};
        // Blanks before the digits are passed over; a sign without digits is taken alone.
        QTest::newRow("blank before the offset") << "EDT+ 4" << QStringList{"EDT", "+4", ""};
        // The sign is used up although no offset comes of it: both the offset and the rest are
        // empty.
        QTest::newRow("sign alone") << "EDT+" << QStringList{"EDT", "", ""};
        QTest::newRow("sign, blank") << "EDT- " << QStringList{"EDT", "", " "};
        // hh:mm:ss at most; a colon without digits is left over.
        QTest::newRow("fourth field") << "EDT4:5:6:7" << QStringList{"EDT", "4:5:6", ":7"};
        QTest::newRow("lone colon") << "EDT4:" << QStringList{"EDT", "4", ":"};
        QTest::newRow("rule without comma") << "<EDT>M3.2.0" << QStringList{"<EDT>", "", "M3.2.0"};
        // No name: nothing read.
        QTest::newRow("two letters") << "DE+4" << QStringList{"", "", "DE+4"};
        QTest::newRow("quoted, two characters") << "<+1>2" << QStringList{"", "", "<+1>2"};
        QTest::newRow("quoted, not closed") << "<EDT4" << QStringList{"", "", "<EDT4"};
        QTest::newRow("empty") << "" << QStringList{"", "", ""};
    }
    void splitDaylightPart()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        const tsDaylightPart got = ::splitDaylightPart(text);
        // The three fields are put into a list so that one comparison covers them and a failure
        // shows which one differs.
        QCOMPARE((QStringList{got.name, got.offset, got.rest}), parts);
    }

    void utcTexts()
    {
        QCOMPARE(msecsToUtcString(0), QString("1970-01-01T00:00:00Z"));
        // Milliseconds are cut off, not rounded up to the next second.
        QCOMPARE(msecsToUtcString(999), QString("1970-01-01T00:00:00Z"));
        QCOMPARE(msecsToUtcString(1646092800000LL), QString("2022-03-01T00:00:00Z"));
    }

    void utcOffsetFollowsZone()
    {
        // Child processes see the zone from TZ.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ", "UTC");
        env.insert("CQ_PRINT_OFFSET", "1");
        p.setProcessEnvironment(env);
        // The arguments are there as a guard: with CQ_PRINT_OFFSET set, main() returns before Qt
        // Test reads them. If that branch were lost, the child would stop at an unknown test name
        // and not run the suite, which would start children of its own.
        p.start(QCoreApplication::applicationFilePath(), {"-silent", "noSuchTest"});
        QVERIFY(p.waitForFinished(20000));
        // The whole output is compared, so the child may print nothing to standard output except
        // this line.
        QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("offset=0"));
        env.insert("TZ", "Asia/Kolkata");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"-silent", "noSuchTest"});
        QVERIFY(p.waitForFinished(20000));
        // India is 5 hours 30 minutes ahead of UTC: 5 * 3600 + 30 * 60 = 19800, counted positive
        // towards the east.
        QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("offset=19800"));
    }

    // Daylight-saving rules of recorders' zone texts: the offset in force on each side of a change.
    void zoneRule_data()
    {
        // Both offsets count seconds east of UTC, and the moment is given in UTC. Most changes are
        // tested at the second they take effect, many also at the second before, so an error of
        // one second or of one hour shows.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<qint64>("std");
        QTest::addColumn<qint64>("dst");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<qint64>("offset");
        const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        };
        const QString us = QStringLiteral("M3.2.0,M11.1.0");
        QTest::newRow("US, before spring") << us << qint64(-18000) << qint64(-14400) << utc(2026, 3, 8, 6, 59, 59)
                                           << qint64(-18000);
        // The second Sunday of March 2026 is the 8th. The change comes at 02:00 when no time is
        // given, still on standard time five hours behind UTC, so at 07:00Z.
        QTest::newRow("US, spring") << us << qint64(-18000) << qint64(-14400) << utc(2026, 3, 8, 7, 0, 0)
                                    << qint64(-14400);
        QTest::newRow("US, before fall") << us << qint64(-18000) << qint64(-14400) << utc(2026, 11, 1, 5, 59, 59)
                                         << qint64(-14400);
        // The way back is counted on daylight time, four hours behind: 02:00 on 1 November is
        // 06:00Z, not 07:00Z.
        QTest::newRow("US, fall") << us << qint64(-18000) << qint64(-14400) << utc(2026, 11, 1, 6, 0, 0)
                                  << qint64(-18000);
        const QString eu = QStringLiteral("M3.5.0,M10.5.0/3"); // last Sundays
        // Week 5 means the last such day of the month, here the 29th. 02:00 at one hour ahead is
        // 01:00Z.
        QTest::newRow("EU, last Sunday of March") << eu << qint64(3600) << qint64(7200) << utc(2026, 3, 29, 1, 0, 0)
                                                  << qint64(7200);
        QTest::newRow("EU, just before") << eu << qint64(3600) << qint64(7200) << utc(2026, 3, 29, 0, 59, 59)
                                         << qint64(3600);
        // 03:00 on 25 October, counted on daylight time two hours ahead, is also 01:00Z.
        QTest::newRow("EU, October end") << eu << qint64(3600) << qint64(7200) << utc(2026, 10, 25, 1, 0, 0)
                                         << qint64(3600);
        // Daylight time starts in October and ends in April, so within a calendar year it is the
        // time outside the two changes, not between them.
        const QString au = QStringLiteral("M10.1.0,M4.1.0/3"); // daylight time over the new year
        QTest::newRow("south, January") << au << qint64(36000) << qint64(39600) << utc(2026, 1, 15, 0, 0, 0)
                                        << qint64(39600);
        QTest::newRow("south, July") << au << qint64(36000) << qint64(39600) << utc(2026, 7, 1, 0, 0, 0)
                                     << qint64(36000);
        // The first Sunday of April is the 5th; 03:00 there at eleven hours ahead is still 16:00Z
        // on the 4th.
        QTest::newRow("south, April end") << au << qint64(36000) << qint64(39600) << utc(2026, 4, 4, 16, 0, 0)
                                          << qint64(36000);
        // The J form never counts 29 February, so J60 is 1 March in leap years too.
        QTest::newRow("J: March 1st in a leap year") << "J60,J300" << qint64(3600) << qint64(7200)
                                                     << utc(2024, 3, 1, 1, 0, 0) << qint64(7200);
        // The plain form starts at 0 and counts the leap day: 31 days of January and 28 of
        // February put day 59 on 29 February in 2024.
        QTest::newRow("n: counts February 29th") << "59,299" << qint64(3600) << qint64(7200)
                                                  << utc(2024, 2, 29, 1, 0, 0) << qint64(7200);
        QTest::newRow("n: the day before") << "59,299" << qint64(3600) << qint64(7200) << utc(2024, 2, 28, 12, 0, 0)
                                          << qint64(3600);
        // The given time replaces the usual 02:00: 00:30 at five hours behind is 05:30Z.
        QTest::newRow("time of change given") << "M3.2.0/0:30,M11.1.0" << qint64(-18000) << qint64(-14400)
                                              << utc(2026, 3, 8, 5, 30, 0) << qint64(-14400);
        QTest::newRow("unreadable: standard time") << "M13.1.0,M11.1.0" << qint64(-18000) << qint64(-14400)
                                                   << utc(2026, 7, 1, 0, 0, 0) << qint64(-18000);
        QTest::newRow("one change only: standard time") << "M3.2.0" << qint64(-18000) << qint64(-14400)
                                                        << utc(2026, 7, 1, 0, 0, 0) << qint64(-18000);
        // A time of change a week after midnight at most, or before it (tzdata's Greenland).
        QTest::newRow("167 hours") << "M3.2.0/167,M11.1.0" << qint64(-18000) << qint64(-14400)
                                   << utc(2026, 3, 15, 3, 59, 59) << qint64(-18000);
        // 167 hours are 6 days and 23 hours, so from midnight on 8 March the change moves to 23:00
        // on the 14th, which is 04:00Z on the 15th.
        QTest::newRow("167 hours, reached") << "M3.2.0/167,M11.1.0" << qint64(-18000) << qint64(-14400)
                                            << utc(2026, 3, 15, 4, 0, 0) << qint64(-14400);
        // One hour before midnight on Sunday the 29th is 23:00 on Saturday; two hours behind UTC,
        // that is 01:00Z on the 29th.
        QTest::newRow("before midnight") << "M3.5.0/-1,M10.5.0/0" << qint64(-7200) << qint64(-3600)
                                         << utc(2026, 3, 29, 1, 0, 0) << qint64(-3600);
        // Hour 24 of Saturday 5 September is midnight of the 6th, or 04:00Z at four hours behind.
        QTest::newRow("at midnight ending a day") << "M9.1.6/24,M4.1.6/24" << qint64(-14400) << qint64(-10800)
                                                  << utc(2026, 9, 6, 4, 0, 0) << qint64(-10800);
        // Both changes at midnight starting the year, as the C library leaves a rule it cannot read:
        // standard time only between them, counted in the year of the moment in UTC.
        QTest::newRow("changes at the year's start") << "0/0,0/0" << qint64(-18000) << qint64(-14400)
                                                     << utc(2026, 1, 1, 4, 30, 0) << qint64(-18000);
        // Daylight time behind standard time (tzdata's Dublin: "winter time" is the daylight half).
        const QString ie = QStringLiteral("M10.5.0,M3.5.0/1");
        // The rule's daylight half runs from October to March and has the smaller offset, 0
        // against 3600. Code that takes the larger offset for daylight time would swap summer and
        // winter.
        QTest::newRow("negative daylight saving, winter") << ie << qint64(3600) << qint64(0)
                                                          << utc(2026, 1, 15, 12, 0, 0) << qint64(0);
        QTest::newRow("negative daylight saving, summer") << ie << qint64(3600) << qint64(0)
                                                          << utc(2026, 7, 15, 12, 0, 0) << qint64(3600);
        QTest::newRow("negative daylight saving, October") << ie << qint64(3600) << qint64(0)
                                                           << utc(2026, 10, 25, 1, 0, 0) << qint64(0);
    }

    // A rule with a field out of its bounds is refused: the recorder keeps its plain offset.
    void zoneRuleRefused_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::newRow("hours past 64 bits") << "M3.2.0/9999999999999999,M11.1.0";
        QTest::newRow("largest 64-bit hours") << "M3.2.0,M11.1.0/-9223372036854775807";
        // One hour past the last accepted value of 167.
        QTest::newRow("168 hours") << "M3.2.0/168,M11.1.0";
        QTest::newRow("60 minutes") << "M3.2.0/2:60,M11.1.0";
        QTest::newRow("60 seconds") << "M3.2.0,M11.1.0/2:00:60";
        QTest::newRow("four clock parts") << "M3.2.0/1:2:3:4,M11.1.0";
        QTest::newRow("two signs") << "M3.2.0/--2,M11.1.0";
        QTest::newRow("empty time") << "M3.2.0/,M11.1.0";
        QTest::newRow("month 0") << "M0.2.0,M11.1.0";
        QTest::newRow("month 13") << "M3.2.0,M13.1.0";
        QTest::newRow("week 0") << "M3.0.0,M11.1.0";
        // Weeks run from 1 to 5, and 5 already stands for the last one.
        QTest::newRow("week 6") << "M3.6.0,M11.1.0";
        QTest::newRow("day 7") << "M3.2.7,M11.1.0";
        QTest::newRow("Julian 0") << "J0,J300";
        // The J form runs from 1 to 365. The form without J starts at 0 and ends at 365, so 366 is
        // out of bounds in both this row and the next.
        QTest::newRow("Julian 366") << "J60,J366";
        QTest::newRow("day 366") << "59,366";
        QTest::newRow("negative day") << "-1,299";
    }
    void zoneRuleRefused()
    {
        QFETCH(QString, rule);
        const tcZoneRule zone(-18000, -14400, rule);
        QVERIFY(!zone.isValid());
        // A probe in the middle of each month would catch daylight time wherever in the year a
        // half-read rule had put it.
        for (int month = 1; month <= 12; ++month)
            QCOMPARE(zone.offsetAt(QDateTime(QDate(2026, month, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()),
                     qint64(-18000));
    }
    void zoneRule()
    {
        QFETCH(QString, rule);
        QFETCH(qint64, std);
        QFETCH(qint64, dst);
        QFETCH(QDateTime, moment);
        QFETCH(qint64, offset);
        const tcZoneRule zone(std, dst, rule);
        QCOMPARE(zone.offsetAt(moment.toMSecsSinceEpoch()), offset);
        // The C library reads the rule alike around each change of three years. (A rule the client
        // refuses leaves its plain offset, a choice of its own.)
        if (!zone.isValid())
            return;
        // Turns seconds east into the POSIX form, which counts west: -18000 becomes "5:00:00" and
        // 19800 becomes "-5:30:00". The sign is written separately and the parts are taken from
        // the absolute value, so minutes and seconds never get a sign of their own.
        const auto west = [](qint64 alEast) {
            const qint64 a = qAbs(alEast);
            return QStringLiteral("%1%2:%3:%4")
                .arg(alEast > 0 ? "-" : "")
                .arg(a / 3600)
                .arg(a / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(a % 60, 2, 10, QLatin1Char('0'));
        };
        // For the first US row this gives "<STD>5:00:00<DST>4:00:00,M3.2.0,M11.1.0".
        const QString tz = QStringLiteral("<STD>%1<DST>%2,%3").arg(west(std), west(dst), rule);
        const int year = moment.date().year();
        // The samples count in seconds while offsetAt() takes milliseconds, hence the factor of
        // 1000. The years before and after are included so that changes around New Year are
        // compared too.
        const QString mismatch = zoneMismatch(libcZoneSamples(tz, year - 1, year + 1, 5 * 3600),
                                              [&](qint64 alSecs) { return zone.offsetAt(alSecs * 1000); });
        QVERIFY2(mismatch.isEmpty(), qPrintable(tz + QLatin1Char(' ') + mismatch));
    }

    void bigEndian()
    {
        // The first eight bytes form one 64-bit number; the last three keep the array larger than
        // what the reads are told is left.
        const uchar bytes[] = {0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB, 0xCC};
        const uchar *p = bytes;
        quint32 left = 8;
        // The upper half is 1 and the lower half 2: 1 * 4294967296 + 2. A successful read moves
        // the pointer on by eight and takes eight from what is left.
        QCOMPARE(readBigEndian64(p, left), quint64(4294967298ULL));
        QCOMPARE(left, 0u);
        QCOMPARE(p, bytes + 8);
        left = 3;
        // Three bytes are too few for a 32-bit number. The result is 0, the pointer stays where it
        // is and the remaining count drops to 0, so later reads fail as well and do not pick up a
        // fragment.
        QCOMPARE(readBigEndian32(p, left), 0u);
        QCOMPARE(left, 0u);
        QCOMPARE(p, bytes + 8);
        QCOMPARE(readBigEndian32(p, left), 0u);
        p = bytes;
        left = 7;
        QCOMPARE(readBigEndian64(p, left), quint64(0));
        QCOMPARE(p, bytes);
        QCOMPARE(left, 0u);
    }

    void counters()
    {
        // A name no other test uses, since the counts are kept for the whole process.
        const QString name = "tst Layout";
        tnDiagnostics::objectCreated(name);
        tnDiagnostics::objectCreated(name);
        tnDiagnostics::objectDestroyed(name);
        QCOMPARE(tnDiagnostics::objectCounts().value(name), 1);
        tnDiagnostics::objectDestroyed(name);
        // A count that falls to 0 keeps its entry, while destroying a name that was never counted,
        // as below, does not create one.
        QVERIFY(tnDiagnostics::objectCounts().contains(name));
        QCOMPARE(tnDiagnostics::objectCounts().value(name), 0);
        tnDiagnostics::objectDestroyed("never created");
        QVERIFY(!tnDiagnostics::objectCounts().contains("never created"));
        QVERIFY(tnDiagnostics::messages(255).isEmpty());
        tnDiagnostics::log(2, "x");
        QVERIFY(tnDiagnostics::messages(255).isEmpty());
    }

    void countersAcrossThreads()
    {
        const QString name = "tst threaded";
        QList<QThread *> threads;
        // Four threads make 1000 matching pairs each on one name. An update lost between two
        // threads would leave the final count off 0.
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([name] {
                for (int i = 0; i < 1000; ++i) {
                    tnDiagnostics::objectCreated(name);
                    tnDiagnostics::objectDestroyed(name);
                }
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            // A QThread must not be deleted while it is running, so each is waited for first. This
            // also makes sure all counting is over before the result is read.
            t->wait();
            delete t;
        }
        QCOMPARE(tnDiagnostics::objectCount(name), 0);
    }

    void scopeTracer_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << 0 << "" << QStringList{};
        // Bit 0x02 turns on the line at entry and 0x04 the one at exit, each independent of the
        // other.
        QTest::newRow("enter only") << 0x02 << "" << QStringList{"Enter:"};
        QTest::newRow("exit only") << 0x04 << "t" << QStringList{"Exit:"};
        QTest::newRow("both with text") << 0x06 << "t" << QStringList{"Enter:", "Exit:"};
    }
    void scopeTracer()
    {
        QFETCH(int, mask);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QObject traced;
        gnLogMask = mask;
        {
            // Lives longer than the tracer in the inner block, so the line written by the tracer's
            // destructor is captured before the checks begin.
            Capture c;
            { ScopeTracer t(&traced, "fn", text); }
            QCOMPARE(gCaptured.size(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                QVERIFY2(gCaptured.at(i).contains(" " + expected.at(i) + " QObject("), qPrintable(gCaptured.at(i)));
                QVERIFY(gCaptured.at(i).contains("\"fn\""));
            }
            // The text goes with the entry line only and is not repeated at exit.
            if (!text.isEmpty() && expected.size() == 2) {
                QVERIFY(gCaptured.at(0).endsWith("\"t\""));
                QVERIFY(!gCaptured.at(1).contains("\"t\""));
            }
        }
        gnLogMask = 0;
    }

    void componentLineSkipsWorkWhenOff()
    {
        int evaluated = 0;
        // Counts how often the argument is worked out. With the mask off, the log line has to skip
        // the whole expression, not just drop its output, so that logging costs nothing when it is
        // not wanted.
        auto costly = [&] { ++evaluated; return QString("x"); };
        Capture c;
        gnLogMask = 0;
        LOG_RTSP << costly();
        QCOMPARE(evaluated, 0);
        QVERIFY(gCaptured.isEmpty());
        gnLogMask = eLogRtsp;
        LOG_RTSP << costly();
        gnLogMask = 0;
        QCOMPARE(evaluated, 1);
        QCOMPARE(gCaptured.size(), 1);
        // The time and the text are in quotes because QDebug puts them around each QString.
        QVERIFY(QRegularExpression("^\"\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\" RTSP: \"x\"$").match(gCaptured.first()).hasMatch());
    }

    void logObjectLifetimeAndDump()
    {
        tcMainWindowBase window;
        // Set before the LogObject is made: this pointer is the only link the test gives it to the
        // window whose signal it answers below.
        gpMainWindow = &window;
        Capture c;
        gnLogMask = eLogInfo;
        auto *owner = new QObject;
        owner->setObjectName("owner");
        // Made as a child of owner, so it needs no delete of its own: it goes when owner is
        // deleted, and that is when the last line is logged.
        auto *lo = new LogObject(owner);
        Q_UNUSED(lo);
        QCOMPARE(gCaptured.size(), 1);
        QVERIFY(gCaptured.at(0).contains("INFO: object created: QObject("));
        QVERIFY(gCaptured.at(0).contains("parent: QObject(0x0)"));
        // With the mask cleared, only output that does not depend on it can add the second
        // message.
        gnLogMask = 0;
        emit window.sig_dumpObjects(); // printed whatever the mask
        QCOMPARE(gCaptured.size(), 2);
        QVERIFY(gCaptured.at(1).startsWith("QObject("));
        QVERIFY(gCaptured.at(1).contains("owner"));
        gnLogMask = eLogInfo;
        delete owner;
        gnLogMask = 0;
        QCOMPARE(gCaptured.size(), 3);
        QVERIFY(gCaptured.at(2).contains("INFO: object deleted"));
        gpMainWindow = nullptr;
    }

    void fatalErrorExits_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("gui thread") << "gui";
        QTest::newRow("other thread") << "thread";
    }
    void fatalErrorExits()
    {
        QFETCH(QString, where);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the child which thread to fail on; main() reads it before it gets to the tests.
        env.insert("CQ_FATAL_FROM", where);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"-silent", "noSuchTest"});
        QVERIFY(p.waitForFinished(20000));
        // The child has to end by an exit of its own. A crash would also stop it, but would not
        // count as a normal exit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), kFatalExitStatus);
        QVERIFY(kFatalExitStatus != 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        // The warning must come before the box, so that the message is already in the log while
        // the box waits for an answer.
        const int warn = out.indexOf("Fatal error (exiting application) \"disk gone\"");
        const int box = out.indexOf("BOX Fatal Error: disk gone");
        QVERIFY2(warn >= 0 && box > warn, qPrintable(out));
        // The box request arrives on the thread that failed; it is not handed over to the
        // application's thread.
        QVERIFY(out.contains(where == "gui" ? "on-gui=1" : "on-gui=0"));
        // From a worker the process ends without the exit handlers and static destructors
        // that would run while the application's thread still uses what they destroy.
        QCOMPARE(out.contains("exit handlers ran"), where == "gui");
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("CQ_PRINT_OFFSET")) {
        // Printed before any QApplication exists, then main() returns, so the parent finds this
        // one line and nothing from Qt Test.
        printf("offset=%lld\n", static_cast<long long>(utcOffsetSeconds()));
        return 0;
    }
    const QByteArray fatalFrom = qgetenv("CQ_FATAL_FROM");
    if (!fatalFrom.isEmpty()) {
        QApplication app(argc, argv);
        // Leaves a mark in the output by which the parent can tell whether the process went
        // through its normal exit handlers.
        std::atexit([] { fprintf(stderr, "exit handlers ran\n"); });
        // Replaces the real message box, which would wait for a click that never comes. It has to
        // be in place before fatalError() is called.
        tnMsgBox::setHook([&app](const tnMsgBox::tsBoxRequest &r) {
            const bool onGui = QThread::currentThread() == app.thread();
            fprintf(stderr, "BOX %s: %s on-gui=%d\n", qPrintable(r.strTitle), qPrintable(r.strText), int(onGui));
            return QMessageBox::Ok;
        });
        if (fatalFrom == "gui") {
            fatalError("disk gone");
        } else {
            QThread *t = QThread::create([] { fatalError("disk gone"); });
            t->start();
            // Holds the application's thread here while the worker fails, so app is still alive
            // when the hook looks at it.
            t->wait();
        }
        // Reached only if fatalError() came back. The status 0 then differs from the one the
        // parent expects, and its test fails.
        return 0;
    }
    QApplication app(argc, argv);
    tst_Helpers tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_helpers.moc"
