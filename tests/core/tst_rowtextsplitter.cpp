// Cutting the row texts out of a settings file's text: what is cut, when the
// scan gives up, and that the skeleton with its texts put back is what the
// JSON reader makes of the whole text, over a seeded mutation campaign.
#include "rowtextsplitter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using namespace tnRowTextSplitter;

namespace {

QStringList cutTexts(const QByteArray &text, const tsSplit &s)
{
    QStringList out;
    for (const tsRowText &r : s.rows)
        out << QString::fromLatin1(text.mid(int(r.nAt), int(r.nSize)));
    return out;
}

bool digitsOnly(const QString &text)
{
    for (const QChar c : text)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 127)
            return false;
    return true;
}

// The skeleton's document with the cut texts back in its empty row strings.
QJsonDocument refilled(const QJsonDocument &skeleton, const QStringList &texts, bool &arMatched)
{
    arMatched = true;
    if (!skeleton.isObject())
        return skeleton;
    QJsonObject doc = skeleton.object();
    if (!doc.value("tables").isArray()) {
        arMatched = texts.isEmpty();
        return skeleton;
    }
    QJsonArray tables = doc.value("tables").toArray();
    int next = 0;
    for (int t = 0; t < tables.size(); ++t) {
        QJsonObject table = tables.at(t).toObject();
        if (!tables.at(t).isObject() || !table.value("rows").isArray())
            continue;
        QJsonArray rows = table.value("rows").toArray();
        for (int r = 0; r < rows.size(); ++r) {
            if (!rows.at(r).isString())
                continue;
            if (next >= texts.size() || !rows.at(r).toString().isEmpty()) {
                arMatched = false;
                return skeleton;
            }
            rows[r] = texts.at(next++);
        }
        table.insert("rows", rows);
        tables[t] = table;
    }
    arMatched = next == texts.size();
    doc.insert("tables", tables);
    return QJsonDocument(doc);
}

const QByteArray kWritten = R"({"created":"Tue Mar 1 10:00:00 2022","tables":[{"indexes":["name"],"name":"UsersTable",)"
                            R"("rows":["00ab","ff",""]}],"uuid":"{u}","version":2})";

} // namespace

class tst_RowTextSplitter : public QObject
{
    Q_OBJECT
private slots:
    void cuts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("skeleton");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("as written") << kWritten
                                    << QByteArray(kWritten).replace(R"(["00ab","ff",""])", R"(["","",""])")
                                    << QStringList{"00ab", "ff", ""};
        QTest::newRow("spaces and line breaks")
            << QByteArray("{ \"tables\" :\n [ { \"rows\" : [ \"a1\" ,\r\n\t\"b2\" ] } ] }\n")
            << QByteArray("{ \"tables\" :\n [ { \"rows\" : [ \"\" ,\r\n\t\"\" ] } ] }\n") << QStringList{"a1", "b2"};
        QTest::newRow("objects and other values stay")
            << QByteArray(R"({"tables":[{"rows":[{"name":"x"},"c3",7,null,["d4"]]},5,"t",[]],"v":[true,-1.5e3]})")
            << QByteArray(R"({"tables":[{"rows":[{"name":"x"},"",7,null,["d4"]]},5,"t",[]],"v":[true,-1.5e3]})")
            << QStringList{"c3"};
        QTest::newRow("rows outside the tables stay")
            << QByteArray(R"({"rows":["a"],"x":{"tables":[{"rows":["b"]}]},"tables":[{"x":{"rows":["c"]},"rows":[]}]})")
            << QByteArray(R"({"rows":["a"],"x":{"tables":[{"rows":["b"]}]},"tables":[{"x":{"rows":["c"]},"rows":[]}]})")
            << QStringList{};
        QTest::newRow("escapes outside row texts")
            << QByteArray("{\"x\":{\"k\\\"ey\":\"va\\\\lue\\\"\"},\"tables\":[{\"name\":\"a\\\"b\",\"rows\":[\"e5\"]}]}")
            << QByteArray("{\"x\":{\"k\\\"ey\":\"va\\\\lue\\\"\"},\"tables\":[{\"name\":\"a\\\"b\",\"rows\":[\"\"]}]}")
            << QStringList{"e5"};
        QTest::newRow("trailing text left to the reader")
            << QByteArray(R"({"tables":[{"rows":["f6"]}]} x)") << QByteArray(R"({"tables":[{"rows":[""]}]} x)")
            << QStringList{"f6"};
        QTest::newRow("an array at the top") << QByteArray(R"([{"tables":[{"rows":["a"]}]}])")
                                             << QByteArray(R"([{"tables":[{"rows":["a"]}]}])") << QStringList{};
    }
    void cuts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, skeleton);
        QFETCH(QStringList, texts);
        tsSplit s;
        QVERIFY(split(text, s));
        QCOMPARE(s.skeleton, skeleton);
        QCOMPARE(cutTexts(text, s), texts);
    }

    void givesUp_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("escape in a row text") << QByteArray("{\"tables\":[{\"rows\":[\"ab\\\"cd\"]}]}");
        QTest::newRow("tables twice") << QByteArray(R"({"tables":[],"tables":[{"rows":["a"]}]})");
        QTest::newRow("rows twice") << QByteArray(R"({"tables":[{"rows":[],"rows":["a"]}]})");
        QTest::newRow("escaped key of the document") << QByteArray("{\"tab\\u006ces\":[{\"rows\":[\"a\"]}]}");
        QTest::newRow("escaped key of a table") << QByteArray("{\"tables\":[{\"row\\u0073\":[\"a\"]}]}");
        QTest::newRow("unterminated text") << QByteArray("{\"tables\":[{\"rows\":[\"abc");
        QTest::newRow("escape at the end") << QByteArray("{\"a\":\"\\");
        QTest::newRow("cut short") << QByteArray("{\"tables\":[{\"rows\":[\"a\",");
        QTest::newRow("missing colon") << QByteArray(R"({"tables"[]})");
        QTest::newRow("not a value") << QByteArray(R"({"tables":[{"rows":[#]}]})");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("too deep") << QByteArray(kMaxDepth + 1, '[') + QByteArray(kMaxDepth + 1, ']');
    }
    void givesUp()
    {
        QFETCH(QByteArray, text);
        tsSplit s;
        QVERIFY(!split(text, s));
    }

    void deepestNesting()
    {
        tsSplit s;
        const QByteArray deep = QByteArray(kMaxDepth, '[') + QByteArray(kMaxDepth, ']');
        QVERIFY(split(deep, s));
        QCOMPARE(s.skeleton, deep);
    }

    // Wherever the scan goes on with row texts of digits only (what the loader
    // uses), the reader makes of the skeleton what it makes of the whole text.
    void skeletonReadsAsTheWhole()
    {
        QFile f(CQ_SOURCE_DIR "/tests/core/data/settings-four-nodes.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        const QByteArray indented = QJsonDocument::fromJson(file).toJson(QJsonDocument::Indented);
        const QByteArray alphabet = "{}[]\":,\\ \nabcdef0123456789tnul-.e+/x\x01\xc3\xa9\xff";
        QRandomGenerator rng(5807);
        int compared = 0, cut = 0;
        for (int c = 0; c < 6000; ++c) {
            QByteArray text = c % 3 == 0 ? indented : c % 3 == 1 ? file : kWritten;
            const int changes = 1 + int(rng.bounded(3));
            for (int k = 0; k < changes; ++k) {
                const int at = int(rng.bounded(text.size()));
                switch (rng.bounded(4)) {
                case 0:
                    text[at] = alphabet.at(int(rng.bounded(alphabet.size())));
                    break;
                case 1:
                    text.insert(at, alphabet.at(int(rng.bounded(alphabet.size()))));
                    break;
                case 2:
                    text.remove(at, 1 + int(rng.bounded(8)));
                    break;
                default:
                    text.truncate(at);
                }
            }
            tsSplit s;
            if (!split(text, s))
                continue;
            const QStringList texts = cutTexts(text, s);
            if (!std::all_of(texts.cbegin(), texts.cend(), digitsOnly))
                continue;
            ++compared;
            cut += texts.isEmpty() ? 0 : 1;
            QJsonParseError wholeError, skeletonError;
            const QJsonDocument whole = QJsonDocument::fromJson(text, &wholeError);
            const QJsonDocument skeleton = QJsonDocument::fromJson(s.skeleton, &skeletonError);
            QVERIFY2(whole.isNull() == skeleton.isNull(), text.left(300).constData());
            bool matched = false;
            const QJsonDocument back = refilled(skeleton, texts, matched);
            QVERIFY2(matched, text.left(300).constData());
            QVERIFY2(back == whole, text.left(300).constData());
        }
        // The campaign reaches both kinds of outcome often.
        QVERIFY2(compared > 1000 && cut > 500, qPrintable(QString("%1 compared, %2 cut").arg(compared).arg(cut)));
    }
};

QTEST_APPLESS_MAIN(tst_RowTextSplitter)
#include "tst_rowtextsplitter.moc"
