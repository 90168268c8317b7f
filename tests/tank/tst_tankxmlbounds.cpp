// Bounds of a tank XML reply checked on its bytes, and the flattening reader's own depth bound.
#include "tankhelpers.h"
#include "tankxmlbounds.h"

#include <QXmlStreamReader>
#include <QtTest>

namespace {
// nested(2) gives <e><e>1</e></e>: anLevels counts the wrappers, and levels inside aabInner come
// on top.
QByteArray nested(int anLevels, const QByteArray &aabInner = "1")
{
    return QByteArray("<e>").repeated(anLevels) + aabInner + QByteArray("</e>").repeated(anLevels);
}

// The names are numbered because XML forbids the same attribute twice in one tag: attributes(2)
// gives <config a0="1" a1="1"/>.
QByteArray attributes(int anCount)
{
    QByteArray out = "<config";
    for (int i = 0; i < anCount; ++i)
        out += " a" + QByteArray::number(i) + "=\"1\"";
    return out + "/>";
}
} // namespace

// Checks both guards against deep XML: the byte scan of tcTankXmlBounds and the reader's own
// limit. Both allow 64 levels.
class tst_TankXmlBounds : public QObject
{
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void counters();
    void sectionDepth();
};

void tst_TankXmlBounds::check_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("refusal");
    const int within = tcTankXmlBounds::eWithin;
    QTest::newRow("plain reply") << QByteArray("<?xml version=\"1.0\"?><config><item id=\"1\">A</item></config>")
                                 << within;
    QTest::newRow("64 levels") << nested(64) << within;
    // One level past the row above, which pins the limit: 64 passes and 65 is the first to be
    // refused.
    QTest::newRow("65 levels") << nested(65) << int(tcTankXmlBounds::eTooDeep);
    QTest::newRow("20000 levels") << nested(20000) << int(tcTankXmlBounds::eTooDeep);
    QTest::newRow("empty elements do not nest") << QByteArray("<config>") + QByteArray("<e/>").repeated(5000) + "</config>"
                                                << within;
    QTest::newRow("siblings do not add up")
        << QByteArray("<config>") + QByteArray("<a><b>1</b></a>").repeated(5000) + "</config>" << within;
    // The 100 tags in the CDATA section would exceed 64 levels if they were counted.
    QTest::newRow("markup inside CDATA, comments and values is text")
        << QByteArray("<config a=\"<b><c>\"><!-- <d><d><d> --><![CDATA[") + QByteArray("<x>").repeated(100) +
               "]]><?pi <y><y>?></config>"
        << within;
    QTest::newRow("256 attributes") << attributes(256) << within;
    QTest::newRow("40000 attributes") << attributes(40000) << int(tcTankXmlBounds::eTooManyAttributes);
    // The blanks alone fill the cap; the two tags add 17 bytes and take the reply over it.
    QTest::newRow("past the size cap") << QByteArray("<config>") + QByteArray(tcTankXmlBounds::kMaxReplyBytes, ' ') +
                                              "</config>"
                                       << int(tcTankXmlBounds::eTooLarge);
    QTest::newRow("cut tag: left to the reader") << QByteArray("<config><item name=\"A") << within;
    // Two end tags with nothing open must not upset the depth count: the 64 levels after them
    // still pass.
    QTest::newRow("stray end tags") << QByteArray("</a></b>") + nested(64) << within;
    QTest::newRow("not XML") << QByteArray("\x01\x02 garbage << >> ==") << within;
}

void tst_TankXmlBounds::check()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, refusal);
    tcTankXmlBounds bounds;
    QCOMPARE(int(bounds.check(reply)), refusal);
    QCOMPARE(bounds.errorText().isEmpty(), refusal == tcTankXmlBounds::eWithin);
}

// One object is reused on purpose: each check replaces the error text, so a good reply clears the
// refusal before it, while the counters add up to 3 checked and 1 refused.
void tst_TankXmlBounds::counters()
{
    tcTankXmlBounds bounds;
    bounds.check("<config/>");
    bounds.check(nested(100));
    QCOMPARE(bounds.errorText(), QStringLiteral("XML nested deeper than 64 levels"));
    bounds.check("<config/>");
    QCOMPARE(bounds.errorText(), QString());
    QCOMPARE(bounds.counters().mlChecked, quint64(3));
    QCOMPARE(bounds.counters().mlRefused, quint64(1));
}

// The flattening stops at the bound with the reader's error and keeps what it read above it.
void tst_TankXmlBounds::sectionDepth()
{
    // config, 62 times e and v make exactly 64 levels, the deepest that is read.
    QXmlStreamReader within(QByteArray("<config>") + nested(62, "<v>7</v>") + "</config>");
    // The reader has to stand on the root element before the section is read.
    within.readNextStartElement();
    const tnTank::tmSection s = tnTank::readXMLSectionToHash(within, false);
    QVERIFY(!within.hasError());
    // Keys join the element names below the root with "_", so the value sits under 62 times "e_"
    // followed by "v".
    QCOMPARE(s.value(QString("e_").repeated(62) + "v"), QStringLiteral("7"));

    QXmlStreamReader deep(QByteArray("<config><top>1</top>") + nested(20000) + "</config>");
    deep.readNextStartElement();
    // Must precede the call; the message is expected, because the read stops before the end of the
    // document.
    QTest::ignoreMessage(QtDebugMsg, "TankConnection::readXMLSectionToHash reached unexpected end of document.");
    const tnTank::tmSection cut = tnTank::readXMLSectionToHash(deep, false);
    QVERIFY(deep.hasError());
    QCOMPARE(deep.errorString(), QStringLiteral("XML nested deeper than 64 levels"));
    // top was read before the limit was met, so it stays in the result.
    QCOMPARE(cut.value("top"), QStringLiteral("1"));
}

QTEST_MAIN(tst_TankXmlBounds)
#include "tst_tankxmlbounds.moc"
