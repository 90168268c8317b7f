/*
 * Checks fixed lookup data: how a type name turns into an index, and what the family, type and
 * table constants hold. The index check runs once per data row, while the constants are compared
 * directly in one slot. The slots share no state.
 */
#include "constants.h"
#include "modelcodes.h"

#include <QtTest>

class tst_Constants : public QObject
{
    Q_OBJECT
private slots:
    void nodeTypeIndex_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::newRow("undefined") << "undefined" << 0 << "undefined";
        QTest::newRow("server") << "Corvalisten Server" << 1 << "Corvalisten Server";
        QTest::newRow("recorder") << "DVR / NVR" << 5 << "DVR / NVR";
        // Matching is case-sensitive, and a name that fits nothing gives 0, the index of
        // "undefined", with its text left alone.
        QTest::newRow("case differs") << "dvr / nvr" << 0 << "dvr / nvr";
        QTest::newRow("tarvo alone") << "Tarvo 2.0" << 7 << "Tarvo 2.0/Onvif Camera";
        // Beginning with "Tarvo 2.0" is enough, and the caller's string becomes the full type
        // name.
        QTest::newRow("tarvo prefix") << "Tarvo 2.0 anything" << 7 << "Tarvo 2.0/Onvif Camera";
        QTest::newRow("tarvo lower") << "tarvo 2.0" << 0 << "tarvo 2.0";
        QTest::newRow("unknown") << "Toaster" << 0 << "Toaster";
        QTest::newRow("empty") << "" << 0 << "";
    }
    void nodeTypeIndex()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(QString, after);
        // The leading :: reaches the free function, which this slot of the same name hides. It can
        // rewrite name, hence the next check.
        QCOMPARE(::nodeTypeIndex(name), index);
        QCOMPARE(name, after);
    }

    void familiesAndTexts()
    {
        using namespace tnConst;
        QCOMPARE(kFamilyMap.size(), 5);
        QCOMPARE(kFamilyMap.value("tank", -1), 1);
        QCOMPARE(kFamilyMap.value("duke", -1), 2);
        QCOMPARE(kFamilyMap.value("eric", -1), 3);
        QVERIFY(!kFamilyMap.contains("ONSIP"));
        QVERIFY(!kFamilyMap.contains("Onvif"));
        QCOMPARE(kVersionText, QString("Windows v1.4.0"));
        QCOMPARE(kRecordFrames, QString("record frames"));
        QCOMPARE(kNodeTypeNames.size(), 8);
        QCOMPARE(kNodeTypeNames.at(7), QString("Tarvo 2.0/Onvif Camera"));
        QCOMPARE(kTableNames.size(), 8);
        QCOMPARE(kTableIndexMap.value("RecordersTable"), QJsonArray{"uuid"});
        QCOMPARE(kTableIndexMap.value("SeqsTable"), QJsonArray{"name"});
        QCOMPARE(gslModelCodes, QStringList{"QRT7301A-K"});
    }
};

QTEST_APPLESS_MAIN(tst_Constants)
#include "tst_constants.moc"
