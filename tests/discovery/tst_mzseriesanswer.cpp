// Reading MzSeries answers, the query, and the shape of the model-series list.
#include <QtTest>

#include "fuzzseed.h"
#include "mzseriesanswer.h"

namespace {

QByteArray answer(const QByteArray &abName, const QByteArray &abMac = "0e:4b:93:12:34:56", int nSize = 942)
{
    // The buffer starts at 942 bytes or more so that every fixed offset below exists, and resize()
    // comes last. With nSize 941 all fields are written first and just the final byte is lost.
    QByteArray a(qMax(nSize, 942), '\0');
    a.replace(16, 11, "192.168.1.7");
    a.replace(36, abMac.size(), abMac);
    // Low byte first: 0x2A + 0x02 * 256 = 42 + 512.
    a[56] = 0x2A; // RTSP port 554
    a[57] = 0x02;
    a.replace(64, abName.size(), abName);
    // parseAnswer() wants 1 at byte 934 and 16 at byte 938; rejected() spoils each in turn.
    a[934] = 1;
    a[938] = 16;
    a.resize(nSize);
    return a;
}

} // namespace

class tst_MzSeriesAnswer : public QObject
{
    Q_OBJECT
private slots:
    void query()
    {
        // The last eight bytes, 01000000 10000000, are the same ones answer() puts at 934 and 938.
        QCOMPARE(mzseries_locate::query(), QByteArray::fromHex("0aa0000000000000010000000800000001000000100000" "00"));
    }

    void seriesListShape()
    {
        const QStringList &l = mzseries_locate::modelSeries();
        QCOMPARE(l.size(), 21);
        QCOMPARE(QSet<QString>(l.begin(), l.end()).size(), l.size());
        for (int n = 0; n < l.size(); ++n) {
            const QString &s = l.at(n);
            QVERIFY2(n < 8 ? (s.size() == 3 || s.size() == 4) : s.size() == 2, qPrintable(s));
            for (QChar c : s)
                QVERIFY2(c >= QLatin1Char('A') && c <= QLatin1Char('Z'), qPrintable(s));
            // Codes are matched in list order, so an entry containing an earlier one could never
            // be chosen: the shorter code would be found first.
            for (int m = 0; m < n; ++m)
                QVERIFY2(!s.contains(l.at(m)), qPrintable(s + " after " + l.at(m)));
        }
    }

    void model_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("model");
        QTest::newRow("four letters beat the two they contain") << QByteArray("NV-QRXA16") << "QRXA";
        QTest::newRow("two-letter code") << QByteArray("x8LD-04") << "LD";
        // WRN stands after HL in the name and still wins, so the place in the list decides, not
        // the place in the name.
        QTest::newRow("earlier code wins") << QByteArray("HL-WRNZ") << "WRN";
        QTest::newRow("case-sensitive") << QByteArray("Nqrxa-AB") << "AB";
        QTest::newRow("no code: capitals after first byte") << QByteArray("N-ABC8c") << "ABC";
        // The name starts at byte 64 and its first byte is skipped, so bytes 65 to 83 give at most
        // 19 capitals; the final B at byte 84 is left out.
        QTest::newRow("capitals end at byte 83") << QByteArray("xABCDEFGIJKMOPQSUWYAB") << "ABCDEFGIJKMOPQSUWYA";
    }
    void model()
    {
        QFETCH(QByteArray, name);
        writeFuzzSeed("mzseries", answer(name));
        const tpSiteData p = mzseries_locate::parseAnswer(answer(name));
        QVERIFY(p);
        QTEST(p->msModelName, "model");
        QCOMPARE(p->mstrName, QString::fromLatin1(name));
    }

    void fields()
    {
        const tpSiteData p = mzseries_locate::parseAnswer(answer("NV-QRXA16"));
        QVERIFY(p);
        QCOMPARE(p->mstrIP, QStringLiteral("192.168.1.7"));
        QCOMPARE(p->mstrMAC, QStringLiteral("0e:4b:93:12:34:56"));
        QCOMPARE(p->mnRtspPort, 554);
        QCOMPARE(p->mnHttpPort, 0);
        QVERIFY(p->mbShowRtspPort);
        QCOMPARE(p->msModelType, QStringLiteral("eric"));
        QCOMPARE(p->msNodeType, QStringLiteral("DVR / NVR"));
    }

    void rejected_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QByteArray a = answer("NV-QRXA16", "0e:4b:93:12:34:56", 941);
        QTest::newRow("941 bytes") << a;
        a = answer("NV-QRXA16");
        a[934] = 2;
        QTest::newRow("first marker") << a;
        a = answer("NV-QRXA16");
        a[938] = 15;
        QTest::newRow("second marker") << a;
        a = answer("NV-QRXA16");
        // Byte 938 still holds 16 here, so the check has to cover the word up to byte 941.
        a[941] = 1;
        QTest::newRow("second marker high byte") << a;
        QTest::newRow("foreign MAC") << answer("NV-QRXA16", "0e:4b:94:12:34:56");
        QTest::newRow("empty") << QByteArray();
    }
    void rejected()
    {
        QFETCH(QByteArray, datagram);
        writeFuzzSeed("mzseries", datagram);
        QVERIFY(!mzseries_locate::parseAnswer(datagram));
    }

    // A name without a NUL runs only to the marker word's first NUL, inside the 942 bytes.
    void textWithoutNul()
    {
        // The 870 letters fill bytes 64 to 933. The marker's 1 at byte 934 is then read as text,
        // hence QChar(1), and the zero at 935 ends the name.
        QByteArray a = answer(QByteArray(870, 'K'), "0e:4b:93:12:34:56", 1200);
        a.replace(942, 258, QByteArray(258, 'K'));
        const tpSiteData p = mzseries_locate::parseAnswer(a);
        QVERIFY(p);
        QCOMPARE(p->mstrName, QString(870, QLatin1Char('K')) + QChar(1));
        QCOMPARE(p->msModelName, QString(19, QLatin1Char('K')));
    }
};

QTEST_GUILESS_MAIN(tst_MzSeriesAnswer)
#include "tst_mzseriesanswer.moc"
