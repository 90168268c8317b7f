// ISO-8601 durations: parsing, adding to a fixed time (calendar months, 64-bit milliseconds),
// the length of a duration and the zero test.
#include "fuzzseed.h"
#include "onvifduration.h"

#include <QtTest>

using namespace tnOnvif;

// Checks how duration text is split into fields, how a duration moves a UTC time, and how long it
// is in milliseconds. Qt Test runs a slot once per row of the slot with the same name plus _data,
// and QFETCH reads the row's columns by name and type. The parsing test also leaves each row's
// text behind as a fuzzing seed, so a new row there adds a seed too.
class tst_OnvifDuration : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void add_data();
    void add();
    void lengths();
};

void tst_OnvifDuration::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("ymdhm");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("zero");
    QTest::newRow("PT2M30S") << "PT2M30S" << QList<int>{0, 0, 0, 0, 2} << 30.0 << false;
    QTest::newRow("P1DT0.5S") << "P1DT0.5S" << QList<int>{0, 0, 1, 0, 0} << 0.5 << false;
    QTest::newRow("all fields") << "P1Y2M3DT4H5M6.25S" << QList<int>{1, 2, 3, 4, 5} << 6.25 << false;
    QTest::newRow("PT0S") << "PT0S" << QList<int>{0, 0, 0, 0, 0} << 0.0 << true;
    // The seconds field still holds 0.000001; just the zero test treats it as nothing, so a zero
    // result does not mean that each field is 0.
    QTest::newRow("tiny seconds count as zero") << "PT0.000001S" << QList<int>{0, 0, 0, 0, 0} << 0.000001 << true;
    QTest::newRow("not anchored") << "delay: PT600H." << QList<int>{0, 0, 0, 600, 0} << 0.0 << false;
    QTest::newRow("no match") << "soon" << QList<int>{0, 0, 0, 0, 0} << 0.0 << true;
    QTest::newRow("empty") << "" << QList<int>{0, 0, 0, 0, 0} << 0.0 << true;
    // 99999999999 is above the int limit of 2147483647; the field is left at 0, so the whole
    // duration counts as zero.
    QTest::newRow("hours beyond int stay 0") << "PT99999999999H" << QList<int>{0, 0, 0, 0, 0} << 0.0 << true;
}

void tst_OnvifDuration::parse()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ymdhm);
    QFETCH(double, seconds);
    QFETCH(bool, zero);
    // As a fuzzing seed: the text in the reply that carries durations.
    writeFuzzSeed("onvif_duration", "StartFirmwareUpgrade\n<Envelope><Body><StartFirmwareUpgradeResponse><UploadDelay>"
                                        + text.toUtf8() + "</UploadDelay></StartFirmwareUpgradeResponse></Body></Envelope>");
    const tsDuration d = parseDuration(text);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE((QList<int>{d.mnYears, d.mnMonths, d.mnDays, d.mnHours, d.mnMinutes}), ymdhm);
    QCOMPARE(d.mdSeconds, seconds);
    QCOMPARE(isZeroDuration(d), zero);
}

void tst_OnvifDuration::add_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    const QDateTime jan31(QDate(2024, 1, 31), QTime(10, 0), Qt::UTC);
    QTest::newRow("a month from 31 January") << "P1M" << jan31 << QDateTime(QDate(2024, 2, 29), QTime(10, 0), Qt::UTC);
    // 31 January 2024 becomes 31 January 2025, then 28 February because that month is shorter,
    // then 1 March.
    QTest::newRow("year then month then day")
        << "P1Y1M1D" << jan31 << QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC);
    QTest::newRow("seconds cut to whole ms")
        << "PT1.2349S" << jan31 << QDateTime(QDate(2024, 1, 31), QTime(10, 0, 1, 234), Qt::UTC);
    QTest::newRow("600 hours: past 32-bit milliseconds")
        << "PT600H" << jan31 << jan31.addMSecs(Q_INT64_C(2160000000));
    QTest::newRow("huge seconds") << "PT9999999999S" << jan31 << jan31.addMSecs(Q_INT64_C(9999999999000));
}

void tst_OnvifDuration::add()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QCOMPARE(addDuration(parseDuration(text), from), to);
}

void tst_OnvifDuration::lengths()
{
    QCOMPARE(durationMsecs(parseDuration("PT1H")), Q_INT64_C(3600000));
    // 600 * 3600000 = 2160000000, just above the signed 32-bit limit of 2147483647.
    QCOMPARE(durationMsecs(parseDuration("PT600H")), Q_INT64_C(2160000000));
    // 2 * 60000 + 30.5 * 1000 = 150500, so the half second is kept.
    QCOMPARE(durationMsecs(parseDuration("PT2M30.5S")), Q_INT64_C(150500));
    QCOMPARE(durationMsecs(tsDuration()), Q_INT64_C(0));
}

QTEST_GUILESS_MAIN(tst_OnvifDuration)
#include "tst_onvifduration.moc"
