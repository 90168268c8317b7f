// Cutting the row texts out of a settings file's text: what is cut, when the
// scan gives up, and that the skeleton with its texts put back is what the
// JSON reader makes of the whole text, over a seeded mutation campaign.
#include "rowtextcheck.h"
#include "rowtextsplitter.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

using namespace tnRowTextSplitter;

namespace {

// The offsets and sizes in the split refer to the original text, not to the skeleton, so the
// caller must pass the same text that was split.
QStringList cutTexts(const QByteArray &text, const tsSplit &s)
{
    // Latin-1 turns each byte into one character, so a wrong offset inside a multi-byte sequence
    // still shows as a difference.
    QStringList out;
    for (const tsRowText &r : s.rows)
        out << QString::fromLatin1(text.mid(int(r.nAt), int(r.nSize)));
    return out;
}

// The last row is an empty text on purpose: it is cut too, as a row of size 0, so the split lists
// three rows and the third adds nothing.
const QByteArray kWritten = R"({"created":"Tue Mar 1 10:00:00 2022","tables":[{"indexes":["name"],"name":"UsersTable",)"
                            R"("rows":["00ab","ff",""]}],"uuid":"{u}","version":2})";
// Escaped quotes and backslashes in texts other than rows.
const QByteArray kEscapes = "{\"a\":\"\\\"],\\\\\",\"tables\":[{\"name\":\"q\\\"\",\"rows\":[\"0a\",{\"x\":\"\\\"\"},\"1b\"]}]}";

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
        // The replaced piece keeps its quotes and commas: an emptied text remains as "" in its
        // place, so the number and order of the rows stay the same.
        QTest::newRow("as written") << kWritten
                                    << QByteArray(kWritten).replace(R"(["00ab","ff",""])", R"(["","",""])")
                                    << QStringList{"00ab", "ff", ""};
        QTest::newRow("spaces and line breaks")
            << QByteArray("{ \"tables\" :\n [ { \"rows\" : [ \"a1\" ,\r\n\t\"b2\" ] } ] }\n")
            << QByteArray("{ \"tables\" :\n [ { \"rows\" : [ \"\" ,\r\n\t\"\" ] } ] }\n") << QStringList{"a1", "b2"};
        // Only texts directly in a "rows" array are cut. The "d4" one array deeper stays, as do
        // the members of "tables" that are not objects.
        QTest::newRow("objects and other values stay")
            << QByteArray(R"({"tables":[{"rows":[{"name":"x"},"c3",7,null,["d4"]]},5,"t",[]],"v":[true,-1.5e3]})")
            << QByteArray(R"({"tables":[{"rows":[{"name":"x"},"",7,null,["d4"]]},5,"t",[]],"v":[true,-1.5e3]})")
            << QStringList{"c3"};
        // The place counts, not the name: "rows" must belong to a table directly inside the
        // "tables" of the top-level object. None of the four arrays here gives a text, so the
        // skeleton equals the input.
        QTest::newRow("rows outside the tables stay")
            << QByteArray(R"({"rows":["a"],"x":{"tables":[{"rows":["b"]}]},"tables":[{"x":{"rows":["c"]},"rows":[]}]})")
            << QByteArray(R"({"rows":["a"],"x":{"tables":[{"rows":["b"]}]},"tables":[{"x":{"rows":["c"]},"rows":[]}]})")
            << QStringList{};
        QTest::newRow("escapes outside row texts")
            << QByteArray("{\"x\":{\"k\\\"ey\":\"va\\\\lue\\\"\"},\"tables\":[{\"name\":\"a\\\"b\",\"rows\":[\"e5\"]}]}")
            << QByteArray("{\"x\":{\"k\\\"ey\":\"va\\\\lue\\\"\"},\"tables\":[{\"name\":\"a\\\"b\",\"rows\":[\"\"]}]}")
            << QStringList{"e5"};
        // The split succeeds although the text is not valid JSON; the stray x is carried over into
        // the skeleton, where the reader meets it.
        QTest::newRow("trailing text left to the reader")
            << QByteArray(R"({"tables":[{"rows":["f6"]}]} x)") << QByteArray(R"({"tables":[{"rows":[""]}]} x)")
            << QStringList{"f6"};
        // Both row texts occur once in the constant, so the plain replacements touch nothing else.
        // The text of "a" holds an escaped quote followed by a bracket, which a scan that ignored
        // escapes would take for its end.
        QTest::newRow("escaped quotes") << kEscapes << QByteArray(kEscapes).replace("0a", "").replace("1b", "")
                                        << QStringList{"0a", "1b"};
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
        // Giving up does not mean that the text is bad JSON. An escape in a row text, a repeated
        // key and an escaped key are readable, but the scan must refuse them rather than cut the
        // wrong thing.
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("escape in a row text") << QByteArray("{\"tables\":[{\"rows\":[\"ab\\\"cd\"]}]}");
        QTest::newRow("tables twice") << QByteArray(R"({"tables":[],"tables":[{"rows":["a"]}]})");
        QTest::newRow("rows twice") << QByteArray(R"({"tables":[{"rows":[],"rows":["a"]}]})");
        // The escape stands for the letter l, so the reader sees the key "tables" where a
        // comparison of bytes would not.
        QTest::newRow("escaped key of the document") << QByteArray("{\"tab\\u006ces\":[{\"rows\":[\"a\"]}]}");
        QTest::newRow("escaped key of a table") << QByteArray("{\"tables\":[{\"row\\u0073\":[\"a\"]}]}");
        QTest::newRow("unterminated text") << QByteArray("{\"tables\":[{\"rows\":[\"abc");
        QTest::newRow("escape at the end") << QByteArray("{\"a\":\"\\");
        QTest::newRow("cut short") << QByteArray("{\"tables\":[{\"rows\":[\"a\",");
        QTest::newRow("missing colon") << QByteArray(R"({"tables"[]})");
        QTest::newRow("not a value") << QByteArray(R"({"tables":[{"rows":[#]}]})");
        QTest::newRow("empty") << QByteArray();
        // One level more than the scan accepts; deepestNesting() holds the other side of this
        // limit.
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
        // The fixed seed gives the same texts in each run, so a failing case can be repeated.
        QRandomGenerator rng(5807);
        int compared = 0, cut = 0;
        for (int c = 0; c < 6000; ++c) {
            const QByteArray bases[] = {indented, file, kWritten, kEscapes};
            QByteArray text = bases[c % 4];
            const int changes = 1 + int(rng.bounded(3));
            // A truncation at 0 empties the text, and there is then no position left to choose for
            // a further change.
            for (int k = 0; k < changes && !text.isEmpty(); ++k) {
                const int at = int(rng.bounded(text.size()));
                switch (rng.bounded(4)) {
                case 0:
                    text[at] = alphabet.at(int(rng.bounded(alphabet.size())));
                    break;
                case 1:
                    text.insert(at, alphabet.at(int(rng.bounded(alphabet.size()))));
                    break;
                case 2:
                    // Removes 1 to 8 bytes; near the end of the text, fewer, because the removal
                    // stops there.
                    text.remove(at, 1 + int(rng.bounded(8)));
                    break;
                default:
                    text.truncate(at);
                }
            }
            const tnRowTextCheck::tsOutcome outcome = tnRowTextCheck::check(text);
            QVERIFY2(outcome.strMismatch.isEmpty(), qPrintable(outcome.strMismatch + ": " + text.left(300)));
            // Counted so that the check after the loop fails if the mutations hardly ever get as
            // far as a comparison or a cut.
            compared += outcome.bCompared ? 1 : 0;
            cut += outcome.bCut ? 1 : 0;
        }
        // The campaign reaches both kinds of outcome often.
        QVERIFY2(compared > 1000 && cut > 500, qPrintable(QString("%1 compared, %2 cut").arg(compared).arg(cut)));
    }
};

QTEST_APPLESS_MAIN(tst_RowTextSplitter)
#include "tst_rowtextsplitter.moc"
