// Stored sequence rows: defaults for absent or mistyped keys, the values a
// showing runs with, and the round trip through the row form.
#include "sequence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// The tables feed JSON text, not ready-made objects, so wrongly typed values reach
// tsSequence::fromJson() as the Qt parser delivers them. Each function with a _data partner runs
// once per row of that table.
class tst_Sequence : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void rowLoad_data();
    void rowLoad();
    void stepLoad_data();
    void stepLoad();
    void runValues_data();
    void runValues();
    void roundTrip_data();
    void roundTrip();
};


void tst_Sequence::defaults()
{
    // These are the values of a freshly built sequence only. Loading the row "{}" gives dwell 0
    // and gridDim 0 instead, as rowLoad checks.
    const tsSequence seq;
    QCOMPARE(seq.dwell, 5);
    QCOMPARE(seq.gridDim, 1);
    QVERIFY(seq.name.isEmpty());
    QVERIFY(seq.steps.isEmpty());
}

void tst_Sequence::rowLoad_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dwell");
    QTest::addColumn<int>("gridDim");
    QTest::addColumn<int>("steps");
    QTest::newRow("complete") << QByteArray(R"({"seqName":"Gate","dwell":7,"gridDim":3,"steps":[{},{}]})")
                              << "Gate" << 7 << 3 << 2;
    // An absent number loads as 0, not as the constructor's 5 or 1; runDwell() and runGridDim()
    // later turn that 0 into 5 and 1.
    QTest::newRow("empty row") << QByteArray("{}") << "" << 0 << 0 << 0;
    QTest::newRow("texts for numbers") << QByteArray(R"({"seqName":"A","dwell":"7","gridDim":"2"})") << "A" << 0 << 0
                                       << 0;
    QTest::newRow("number for name") << QByteArray(R"({"seqName":12,"dwell":3})") << "" << 3 << 0 << 0;
    QTest::newRow("steps not an array") << QByteArray(R"({"seqName":"B","steps":{"isLayout":true}})") << "B" << 0
                                        << 0 << 0;
    // 2.5 is no whole number, so it loads as 0 and is not cut to 2; true is not taken as 1 either.
    QTest::newRow("fraction") << QByteArray(R"({"seqName":"C","dwell":2.5,"gridDim":true})") << "C" << 0 << 0 << 0;
    // Loading keeps a negative value as it is and limits one too large for int to the int maximum,
    // so 1e12 does not wrap around or become 0.
    QTest::newRow("negative and huge") << QByteArray(R"({"seqName":"D","dwell":-5,"gridDim":1e12})") << "D" << -5
                                       << int(std::numeric_limits<int>::max()) << 0;
    QTest::newRow("name key is not read") << QByteArray(R"({"name":"E"})") << "" << 0 << 0 << 0;
}

void tst_Sequence::rowLoad()
{
    QFETCH(QByteArray, row);
    const tpSequence seq = tsSequence::fromJson(QJsonDocument::fromJson(row).object());
    // QTEST compares with the column of that name in the current table row.
    QTEST(seq->name, "name");
    QTEST(seq->dwell, "dwell");
    QTEST(seq->gridDim, "gridDim");
    QTEST(seq->steps.size(), "steps");
}

void tst_Sequence::stepLoad_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<bool>("isLayout");
    QTest::addColumn<QString>("idName");
    QTest::addColumn<int>("siteId");
    QTest::addColumn<int>("chanId");
    QTest::addColumn<QString>("dispName");
    QTest::newRow("channel")
        << QByteArray(R"({"isLayout":false,"idName":"{u}","siteId":2,"chanId":5,"dispName":"Door"})") << false
        << "{u}" << 2 << 5 << "Door";
    QTest::newRow("layout") << QByteArray(R"({"isLayout":true,"idName":"Yard","siteId":-1,"chanId":-1,"dispName":"Yard"})")
                            << true << "Yard" << -1 << -1 << "Yard";
    QTest::newRow("empty") << QByteArray("{}") << false << "" << 0 << 0 << "";
    // No value is converted between types: the text "true" gives false and the text "2" gives 0,
    // the same as absent keys.
    QTest::newRow("mistyped") << QByteArray(R"({"isLayout":"true","idName":5,"siteId":"2","chanId":null,"dispName":[]})")
                              << false << "" << 0 << 0 << "";
}

void tst_Sequence::stepLoad()
{
    QFETCH(QByteArray, step);
    // The step under test comes first and a bare 7 follows, so the array has two elements whatever
    // the table supplies.
    const QByteArray row = "{\"seqName\":\"S\",\"steps\":[" + step + ",7]}";
    const tpSequence seq = tsSequence::fromJson(QJsonDocument::fromJson(row).object());
    QCOMPARE(seq->steps.size(), 2); // a non-object element is a step of defaults
    const tpSequenceStep s = seq->steps.first();
    QTEST(s->isLayout, "isLayout");
    QTEST(s->idName, "idName");
    QTEST(s->siteId, "siteId");
    QTEST(s->chanId, "chanId");
    QTEST(s->dispName, "dispName");
}

void tst_Sequence::runValues_data()
{
    QTest::addColumn<int>("dwell");
    QTest::addColumn<int>("gridDim");
    QTest::addColumn<int>("runDwell");
    QTest::addColumn<int>("runGridDim");
    QTest::newRow("editor range") << 3 << 2 << 3 << 2;
    // Zero and below select the defaults 5 and 1, not the nearest allowed value; 1 is already
    // valid and stays 1.
    QTest::newRow("zero") << 0 << 0 << 5 << 1;
    QTest::newRow("negative") << -5 << -1 << 5 << 1;
    QTest::newRow("one") << 1 << 1 << 1 << 1;
    QTest::newRow("a day") << 86400 << 6 << 86400 << 6;
    // Values above the range are cut to its upper end, 86400 and 6. In milliseconds 86400 becomes
    // 86400000, which fits an int, while 1000000000 times 1000 would not.
    QTest::newRow("beyond") << 1000000000 << 100 << 86400 << 6;
    QTest::newRow("int max") << std::numeric_limits<int>::max() << 7 << 86400 << 6;
}

void tst_Sequence::runValues()
{
    tsSequence seq;
    QFETCH(int, dwell);
    QFETCH(int, gridDim);
    seq.dwell = dwell;
    seq.gridDim = gridDim;
    QTEST(seq.runDwell(), "runDwell");
    QTEST(seq.runGridDim(), "runGridDim");
    // The interval a timer gets stays a positive int.
    QVERIFY(qint64(seq.runDwell()) * 1000 <= std::numeric_limits<int>::max());
}

void tst_Sequence::roundTrip_data()
{
    QTest::addColumn<QByteArray>("row");
    // Both kinds of step appear, and the second has an empty dispName and a siteId of 0. The
    // comparison needs these keys written out even when they hold such values.
    QTest::newRow("mixed steps") << QByteArray(
        R"({"seqName":"Night","dwell":3,"gridDim":2,"steps":[)"
        R"({"isLayout":true,"idName":"Yard","siteId":-1,"chanId":-1,"dispName":"Yard"},)"
        R"({"isLayout":false,"idName":"{1}","siteId":0,"chanId":3,"dispName":""}]})");
    // Out-of-range values stay as stored until the sequence is saved from the editor.
    QTest::newRow("stored out of range") << QByteArray(R"({"seqName":"Odd","dwell":0,"gridDim":100,"steps":[]})");
}

void tst_Sequence::roundTrip()
{
    QFETCH(QByteArray, row);
    const QJsonObject in = QJsonDocument::fromJson(row).object();
    // The comparison is by key and value, so the order of keys in the text above does not matter.
    const QJsonObject out = tsSequence::fromJson(in)->toJson();
    QCOMPARE(out, in);
    // QJsonObject::keys() returns the keys sorted, hence the alphabetical list. It also shows that
    // no further key is written.
    QCOMPARE(out.keys(), (QStringList{"dwell", "gridDim", "seqName", "steps"}));
    const tpSequence again = tsSequence::fromJson(out);
    QCOMPARE(again->toJson(), in);
}

// No application object is created, as the tests use only values and JSON.
QTEST_APPLESS_MAIN(tst_Sequence)
#include "tst_sequence.moc"
