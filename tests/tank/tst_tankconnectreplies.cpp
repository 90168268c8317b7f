// Readers of the tank connect sequence's replies, of the time-zone reply and of a day's recording
// times, alone: what each keeps and what it refuses.
#include "cameranode.h"
#include "faketankserver.h"
#include "fuzzseed.h"
#include "libczone.h"
#include "peerskip.h"
#include "tankconnection.h"
#include "tankconnectreplies.h"
#include "timehelpers.h"

#include <QtTest>

using namespace tnTank;

namespace {
// A row as a fuzzing seed: a leading 0 gives the reply to the HTTP readers.
void seed(const QByteArray &aabReply)
{
    writeFuzzSeed("tank_http", QByteArray(1, '\0') + aabReply);
}

// How a zone row is compared with the C library: not, as it reads the text with the zone files, or
// with its built-in default rule (no zone files).
constexpr int kNotCompared = 0;
constexpr int kZoneFiles = 1;
constexpr int kBuiltInRule = 2;
} // namespace

class tst_TankConnectReplies : public QObject
{
    Q_OBJECT
private slots:
    void maxChannels_data();
    void maxChannels();
    void ports_data();
    void ports();
    void channelList_data();
    void channelList();
    void timeZone_data();
    void timeZone();
    void timeZoneDatabase();
    void dayTimes_data();
    void dayTimes();
};

void tst_TankConnectReplies::maxChannels_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("count");
    QTest::newRow("device information") << tcFakeTankServer::deviceInfo(16) << true << 16;
    QTest::newRow("without a count") << QByteArray("<config/>") << true << 0;
    QTest::newRow("past 255") << tcFakeTankServer::deviceInfo(4000) << true << 255;
    QTest::newRow("negative") << QByteArray("<config><chlMaxCount>-3</chlMaxCount></config>") << true << 0;
    QTest::newRow("HTML") << QByteArray("<html><body>chlMaxCount</body></html>") << false << 0;
    QTest::newRow("cut") << tcFakeTankServer::deviceInfo(16).left(120) << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
}

void tst_TankConnectReplies::maxChannels()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, read);
    QFETCH(int, count);
    seed(reply);
    int got = -1;
    QCOMPARE(readMaxChannels(reply, &got), read);
    QCOMPARE(got, count);
}

void tst_TankConnectReplies::ports_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("rtsp");
    QTest::addColumn<int>("net");
    QTest::newRow("both") << tcFakeTankServer::portConfig(8554, 6036) << true << 8554 << 6036;
    QTest::newRow("out of range") << tcFakeTankServer::portConfig(65535, 0) << true << 0 << 0;
    QTest::newRow("highest usable") << tcFakeTankServer::portConfig(1, 65534) << true << 1 << 65534;
    QTest::newRow("names in any case") << QByteArray("<config><p><RTSPPORT>554</RTSPPORT><NetPort>x</NetPort></p></config>")
                                       << true << 554 << 0;
    QTest::newRow("not config") << QByteArray("<ports><p><rtspPort>554</rtspPort></p></ports>") << false << 0 << 0;
    QTest::newRow("cut") << tcFakeTankServer::portConfig(8554, 6036).chopped(12) << false << 0 << 0;
}

void tst_TankConnectReplies::ports()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, read);
    QFETCH(int, rtsp);
    QFETCH(int, net);
    seed(reply);
    int gotRtsp = -1;
    int gotNet = -1;
    QCOMPARE(readPortConfig(reply, &gotRtsp, &gotNet), read);
    QCOMPARE(gotRtsp, rtsp);
    QCOMPARE(gotNet, net);
}

void tst_TankConnectReplies::channelList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("names"); // "number=name"; empty: refused
    QTest::newRow("list") << tcFakeTankServer::channelList({"Door", "IPCamera", "ipcamera"})
                          << QStringList{"1=Door", "2=IPCamera:2", "3=ipcamera:3"};
    QTest::newRow("items without name or number are passed over")
        << QByteArray("<config><item>1</item><item name=\"A\">x</item><item name=\"B\">300</item>"
                      "<other name=\"C\">4</other><item name=\"D\">5</item></config>")
        << QStringList{"5=D"};
    QTest::newRow("names no channel") << QByteArray("<config><status>ok</status></config>") << QStringList();
    QTest::newRow("not config") << QByteArray("<list><item name=\"A\">1</item></list>") << QStringList();
    QTest::newRow("cut after a whole item") << QByteArray("<config><item name=\"A\">1</item><item name=\"B\">2</it")
                                            << QStringList();
    QTest::newRow("HTML") << QByteArray("<!DOCTYPE html><html><body>Login") << QStringList();
}

void tst_TankConnectReplies::channelList()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, names);
    seed(reply);
    QMap<int, QString> got{{9, "stale"}};
    QCOMPARE(readChannelList(reply, &got), !names.isEmpty());
    QStringList flat;
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        flat << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    QCOMPARE(flat, names);
}

// The zone and its daylight rule: the recorder's offset in January and in July and, where the C
// library reads the text alike, every hour of 2024 to 2027 and around each change; a text is
// refused (the client's zone) where the library takes no zone from it. A field out of its bounds
// refuses the rule (the plain offset stays) or, in an offset, the zone (the client's); the C
// library clamps such fields instead.
void tst_TankConnectReplies::timeZone_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("own"); // the recorder's own zone, not the client's
    QTest::addColumn<qint64>("january");
    QTest::addColumn<qint64>("july");
    QTest::addColumn<int>("libc"); // how it is compared with the C library
    QTest::newRow("northern") << "EST5EDT,M3.2.0,M11.1.0" << true << qint64(-18000) << qint64(-14400) << kZoneFiles;
    QTest::newRow("southern, time of change given") << "AEST-10AEDT-11,M10.1.0,M4.1.0/3" << true << qint64(39600)
                                                    << qint64(36000) << kZoneFiles;
    QTest::newRow("Julian days") << "CET-1CEST,J60/2,J300/3" << true << qint64(3600) << qint64(7200) << kZoneFiles;
    QTest::newRow("daylight offset 0") << "EST5EDT0,M3.2.0,M11.1.0" << true << qint64(-18000) << qint64(0)
                                       << kZoneFiles;
    QTest::newRow("negative daylight saving") << "IST-1GMT0,M10.5.0,M3.5.0/1" << true << qint64(0) << qint64(3600)
                                              << kZoneFiles;
    // Quoted names (tzdata's numeric abbreviations).
    QTest::newRow("quoted") << "<+03>-3" << true << qint64(10800) << qint64(10800) << kZoneFiles;
    QTest::newRow("quoted, half hour") << "<+0530>-5:30" << true << qint64(19800) << qint64(19800) << kZoneFiles;
    QTest::newRow("quoted, change before midnight") << "<-02>2<-01>,M3.5.0/-1,M10.5.0/0" << true << qint64(-7200)
                                                    << qint64(-3600) << kZoneFiles;
    QTest::newRow("quoted, change at 24:00") << "<-04>4<-03>,M9.1.6/24,M4.1.6/24" << true << qint64(-10800)
                                             << qint64(-14400) << kZoneFiles;
    QTest::newRow("quoted, daylight offset written") << "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0" << true
                                                     << qint64(39600) << qint64(37800) << kZoneFiles;
    // A daylight name without a rule keeps the library's default rule, the US one (EST5EDT and
    // CST6CDT are also zone files of their own, read alike).
    QTest::newRow("daylight name, no rule") << "EST5EDT" << true << qint64(-18000) << qint64(-14400) << kZoneFiles;
    QTest::newRow("CST6CDT, no rule") << "CST6CDT" << true << qint64(-21600) << qint64(-18000) << kZoneFiles;
    QTest::newRow("daylight time behind, no rule") << "IST-1GMT0" << true << qint64(3600) << qint64(0)
                                                   << kBuiltInRule;
    QTest::newRow("daylight offset written, no rule") << "XST6XDT4" << true << qint64(-21600) << qint64(-14400)
                                                      << kBuiltInRule;
    QTest::newRow("quoted daylight name, no rule") << "<-03>3<-02>" << true << qint64(-10800) << qint64(-7200)
                                                   << kBuiltInRule;
    QTest::newRow("no rule after the comma") << "EST5EDT," << true << qint64(-18000) << qint64(-14400)
                                             << kBuiltInRule;
    // The daylight offset with its sign, east or west, or after a blank.
    QTest::newRow("daylight offset with a plus, no rule") << "EST5EDT+4" << true << qint64(-18000) << qint64(-14400)
                                                          << kBuiltInRule;
    QTest::newRow("daylight offset without a sign, no rule") << "EST5EDT4" << true << qint64(-18000)
                                                             << qint64(-14400) << kBuiltInRule;
    QTest::newRow("daylight offset east, no rule") << "EST5EDT-4" << true << qint64(-18000) << qint64(14400)
                                                   << kBuiltInRule;
    QTest::newRow("quoted, daylight offset with a plus, no rule") << "<-03>3<-02>+2" << true << qint64(-10800)
                                                                  << qint64(-7200) << kBuiltInRule;
    QTest::newRow("blank before the daylight offset") << "EST5EDT 4" << true << qint64(-18000) << qint64(-14400)
                                                      << kBuiltInRule;
    // Text the library cannot read as a rule, a blank too: both changes at the year's start, so
    // daylight time all year but for the hour between them.
    QTest::newRow("trailing blank") << "EST5EDT " << true << qint64(-14400) << qint64(-14400) << kZoneFiles;
    QTest::newRow("blank before the rule") << "EST5EDT, M3.2.0,M11.1.0" << true << qint64(-14400) << qint64(-14400)
                                           << kZoneFiles;
    // Two letters are no name: no daylight time (the C library makes no sense of it either).
    QTest::newRow("daylight name too short") << "ABC5DE" << true << qint64(-18000) << qint64(-18000)
                                             << kNotCompared;
    // A quoted name never closed: the library takes no zone from the text, nor does the client.
    QTest::newRow("quoted name not closed") << "<+03-3" << false << qint64(0) << qint64(0) << kZoneFiles;
    QTest::newRow("rule time past 64 bits") << "EST5EDT,M3.2.0/9999999999999999,M11.1.0" << true << qint64(-18000)
                                            << qint64(-18000) << kNotCompared;
    QTest::newRow("rule time past a week") << "EST5EDT,M3.2.0,M11.1.0/168" << true << qint64(-18000)
                                           << qint64(-18000) << kNotCompared;
    QTest::newRow("rule month 13") << "EST5EDT,M13.2.0,M11.1.0" << true << qint64(-18000) << qint64(-18000)
                                   << kNotCompared;
    QTest::newRow("daylight offset past 64 bits") << "CST-8CDT-9223372036854775807,M4.1.0,M10.1.0" << true
                                                  << qint64(28800) << qint64(32400) << kNotCompared;
    QTest::newRow("offset past 64 bits") << "EST9223372036854775807EDT,M3.2.0,M11.1.0" << false << qint64(0)
                                         << qint64(0) << kNotCompared;
    QTest::newRow("offset past 24 hours") << "XST25:00XDT,M3.2.0,M11.1.0" << false << qint64(0) << qint64(0)
                                          << kNotCompared;
}

void tst_TankConnectReplies::timeZone()
{
    QFETCH(QString, zone);
    QFETCH(bool, own);
    QFETCH(qint64, january);
    QFETCH(qint64, july);
    QFETCH(int, libc);
    const QByteArray reply = QStringLiteral("<config><timeZone>%1</timeZone><daylightSwitch>true</daylightSwitch></config>")
                                 .arg(zone.toHtmlEscaped())
                                 .toUtf8();
    // A leading 11 gives the reply to the time-zone reader.
    writeFuzzSeed("tank_http", QByteArray(1, '\x0b') + reply,
                  QStringLiteral("time_zone_%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    const tpNetNode node(new tcCameraNode);
    TankConnection conn(node);
    QVERIFY(conn.parseTimeInfo(reply));
    QVERIFY(node->hasTimeInfo());
    QCOMPARE(node->zone().local, !own);
    const qint64 jan = QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 jul = QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    QCOMPARE(node->offsetAt(jan), own ? january : localOffsetAt(jan));
    QCOMPARE(node->offsetAt(jul), own ? july : localOffsetAt(jul));
    if (libc == kNotCompared)
        return;
    QCOMPARE(own, libcReadsZone(zone));
    if (!own)
        return;
    const QTemporaryDir noZoneFiles;
    QVERIFY(noZoneFiles.isValid());
    const QByteArray tzDir = libc == kBuiltInRule ? QFile::encodeName(noZoneFiles.path()) : QByteArray();
    const QString mismatch = zoneMismatch(libcZoneSamples(zone, 2024, 2027, 3600, tzDir),
                                          [&](qint64 alSecs) { return node->offsetAt(alSecs * 1000); });
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// Every rule at the end of this machine's tzdata files (the POSIX TZ text closing each TZif file
// of version 2 or later), sent as a recorder's time-zone reply, read as the C library reads it
// from 2020 to 2035: every 5 hours and on both sides of each change. None is refused.
void tst_TankConnectReplies::timeZoneDatabase()
{
    QMap<QString, QString> rules; // text -> the first file that ends with it
    QDirIterator it(QStringLiteral("/usr/share/zoneinfo"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        if (!data.startsWith("TZif") || data.size() < 5 || data.at(4) < '2' || !data.endsWith('\n'))
            continue;
        const int from = data.lastIndexOf('\n', data.size() - 2) + 1;
        const QString text = QString::fromLatin1(data.mid(from, data.size() - 1 - from));
        if (!text.isEmpty() && !rules.contains(text))
            rules.insert(text, it.filePath());
    }
    if (rules.size() < 20)
        CQ_SKIP_PEER("tzdata (/usr/share/zoneinfo)");
    const tpNetNode node(new tcCameraNode);
    TankConnection conn(node);
    QStringList failures;
    for (auto rule = rules.cbegin(); rule != rules.cend(); ++rule) {
        const QByteArray reply = "<config><time><timeZone type=\"string\"><![CDATA[" + rule.key().toLatin1() +
                                 "]]></timeZone><daylightSwitch type=\"boolean\">true</daylightSwitch></time></config>";
        QVERIFY(conn.parseTimeInfo(reply));
        QString mismatch;
        if (node->zone().local)
            mismatch = QStringLiteral("refused");
        else
            mismatch = zoneMismatch(libcZoneSamples(rule.key(), 2020, 2035, 5 * 3600),
                                    [&](qint64 alSecs) { return node->offsetAt(alSecs * 1000); });
        if (!mismatch.isEmpty()) {
            failures << rule.key();
            qWarning().noquote() << QStringLiteral("%1 (%2): %3").arg(rule.key(), rule.value(), mismatch);
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 rules read otherwise: %3")
                                                .arg(failures.size())
                                                .arg(rules.size())
                                                .arg(failures.join(QStringLiteral("  ")))));
}


void tst_TankConnectReplies::dayTimes_data()
{
    // A recorder's list of one client day, on the recorder's clock, in the order it recorded: each
    // entry at its moment (UTC), the two showings of an hour shown twice told apart by the order.
    QTest::addColumn<QString>("clientZone");
    QTest::addColumn<QString>("recorderZone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QStringList>("listed"); // "yyyy-MM-dd HH:mm:ss", 600 s each unless "|<seconds>" follows
    QTest::addColumn<QStringList>("moments"); // nested recordings after the one they lie in
    const QString santiago = QStringLiteral("<-04>4<-03>,M9.1.6/24,M4.1.6/24");
    const auto at = [](const QString &astrDay, const QStringList &alTimes) {
        QStringList out;
        for (const QString &t : alTimes)
            out << astrDay + QLatin1Char(' ') + t;
        return out;
    };
    // America/Santiago, 2026-04-04: 23:00-24:00 is shown twice.
    QTest::newRow("both showings, in order")
        << "America/Santiago" << santiago << QDate(2026, 4, 4)
        << at("2026-04-04", {"22:50:00", "23:00:00", "23:30:00", "23:50:00", "23:00:00", "23:30:00", "23:50:00"})
        << at("2026-04-05", {"01:50:00", "02:00:00", "02:30:00", "02:50:00", "03:00:00", "03:30:00", "03:50:00"});
    QTest::newRow("a single showing, listed once")
        << "America/Santiago" << santiago << QDate(2026, 4, 4) << at("2026-04-04", {"23:00:00", "23:10:00", "23:20:00"})
        << at("2026-04-05", {"02:00:00", "02:10:00", "02:20:00"});
    // Files of an hour: the same time named again is the next showing; a shorter recording named at
    // the same time lies within the first.
    QTest::newRow("hourly files, both showings")
        << "America/Santiago" << santiago << QDate(2026, 4, 4)
        << at("2026-04-04", {"22:00:00|3600", "23:00:00|3600", "23:00:00|3600"})
        << (QStringList{"2026-04-05 01:00:00"} << at("2026-04-05", {"02:00:00", "03:00:00"}));
    QTest::newRow("nested at the same time")
        << "America/Santiago" << santiago << QDate(2026, 4, 4) << at("2026-04-04", {"23:00:00|3600", "23:00:00|300"})
        << at("2026-04-05", {"02:00:00", "02:00:00"});
    QTest::newRow("change at 02:00, both showings")
        << "America/New_York" << "EST5EDT,M3.2.0,M11.1.0" << QDate(2026, 11, 1)
        << at("2026-11-01", {"00:50:00", "01:00:00", "01:50:00", "01:00:00", "01:50:00", "02:00:00"})
        << at("2026-11-01", {"04:50:00", "05:00:00", "05:50:00", "06:00:00", "06:50:00", "07:00:00"});
    // A client at -02:30: its day ends in the recorder's first 23:30. The recorder's wall-clock span
    // ends there and lists both showings up to it.
    QTest::newRow("span ending in the first showing")
        << "<-0230>2:30" << santiago << QDate(2026, 4, 4)
        << at("2026-04-04", {"23:00:00", "23:10:00", "23:20:00", "23:00:00", "23:10:00", "23:20:00"})
        << at("2026-04-05", {"02:00:00", "02:10:00", "02:20:00", "03:00:00", "03:10:00", "03:20:00"});
    // A client at -03:30: its day begins at the recorder's second 23:30.
    QTest::newRow("span beginning in the second showing")
        << "<-0330>3:30" << santiago << QDate(2026, 4, 5)
        << (at("2026-04-04", {"23:30:00", "23:40:00"}) << QStringLiteral("2026-04-05 00:00:00"))
        << at("2026-04-05", {"03:30:00", "03:40:00", "04:00:00"});
}

void tst_TankConnectReplies::dayTimes()
{
    QFETCH(QString, clientZone);
    QFETCH(QString, recorderZone);
    QFETCH(QDate, day);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, moments);
    const tcLibcZone client(clientZone);
    const tpNetNode node(new tcCameraNode);
    TankConnection conn(node);
    QVERIFY(conn.parseTimeInfo(QStringLiteral("<config><timeZone>%1</timeZone><daylightSwitch>true</daylightSwitch>"
                                              "</config>")
                                   .arg(recorderZone.toHtmlEscaped())
                                   .toUtf8()));
    QByteArray reply = "<config><timesectionList type=\"list\">";
    for (const QString &t : listed)
        reply += "<item><starttime seconds=\"" + (t.contains('|') ? t.section('|', 1).toLatin1() : QByteArray("600")) +
                 "\" recType=\"schedule\">" + t.section('|', 0, 0).toLatin1() + "</starttime></item>";
    reply += "</timesectionList></config>";
    const auto search = tpSearchReq::create();
    search->node = node;
    search->mode = RecordingSearch::eRecordTimes;
    search->date = day;
    search->month = monthKey(day);
    search->day = day.day();
    QVERIFY(conn.parseSearchBody(search, reply));
    QList<RecordingSegmentRecord> list;
    QVERIFY(node->dayRecordings(day, 0, &list));
    QStringList got;
    for (const RecordingSegmentRecord &r : list) {
        got << r.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        for (const RecordingSegmentRecord &n : r.subSegments)
            got << n.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    QCOMPARE(got, moments);
}

QTEST_MAIN(tst_TankConnectReplies)
#include "tst_tankconnectreplies.moc"
