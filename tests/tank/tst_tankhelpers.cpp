// Tank protocol helpers, the section flattening and the value records.
#include "fuzzseed.h"
#include "tankhelpers.h"
#include "tankrecords.h"
#include "tanksdkxml.h"

#include <QtTest>
#include <QXmlStreamReader>

using namespace tnTank;
// Checks the Tank helpers by comparing what they return for fixed inputs with values written out
// by hand. Qt Test calls the private slots one after another; where a slot has a partner ending in
// _data, that partner fills a table first and the slot then runs once per row, fetching columns by
// name. Most slots build their own readers and records, so no state passes between tests. The
// flattening tests share one pattern: place a stream reader on a start element, turn that section
// into a hash, and compare the hash or its size.
typedef QHash<QString, QString> tmHash;
// Table columns travel as QVariant, so the hash type has to be known to the meta-type system. The
// alias also keeps the template's comma out of the macro argument.
Q_DECLARE_METATYPE(tmHash)

class tst_TankHelpers : public QObject
{
    Q_OBJECT
private slots:
    void words();
    void sdkTime();
    void replaceText_data();
    void replaceText();
    void readers();
    void requestId();
    void section_data();
    void section();
    void sectionBadInput_data();
    void sectionBadInput();
    void safeText();
    void fillOnePass_data();
    void fillOnePass();
    void records();
};

// Pins the number and word mappings together with their fallbacks for unknown input: empty
// encoding text gives 2, encoding 7 gives MJPEG, quality "best" gives 0, which is "lowest", and
// direction 5 gives "none". Case matters in only some helpers: "Highest" and "TRUE" are accepted,
// while isCBR rejects "cbr".
void tst_TankHelpers::words()
{
    QCOMPARE(encodingFromText("h265"), 1);
    QCOMPARE(encodingFromText("H264"), 0);
    QCOMPARE(encodingFromText(""), 2);
    QCOMPARE(encodingText(1), QStringLiteral("H265"));
    QCOMPARE(encodingText(7), QStringLiteral("MJPEG"));
    QVERIFY(isCBR("CBR"));
    QVERIFY(!isCBR("cbr"));
    QCOMPARE(bitrateTypeText(1), QStringLiteral("CBR"));
    QCOMPARE(bitrateTypeText(0), QStringLiteral("VBR"));
    QCOMPARE(qualityFromText("Highest"), 4);
    QCOMPARE(qualityFromText("lower"), 1);
    QCOMPARE(qualityFromText("best"), 0);
    QCOMPARE(qualityText(3), QStringLiteral("higher"));
    QCOMPARE(qualityText(9), QStringLiteral("lowest"));
    QCOMPARE(directionText(2), QStringLiteral("leftorbottom"));
    QCOMPARE(directionText(5), QStringLiteral("none"));
    QVERIFY(isTrueText("TRUE"));
    QVERIFY(!isTrueText("1"));
    QCOMPARE(boolText(false), QStringLiteral("false"));
    QCOMPARE(attributeKey("Item", "ID"), QStringLiteral("item*id"));
}

void tst_TankHelpers::sdkTime()
{
    // Built in local time, so the expected clock digits hold in whichever time zone the test runs.
    const qint64 ms = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime).toMSecsSinceEpoch();
    tsSdkTime t;
    // The last argument is the year base and also decides how months count: with 1900, March 2024
    // becomes month 2 and year 124; with 0 it becomes month 3 and year 2024.
    toSdkTime(t, ms, 1900);
    const QByteArray raw(reinterpret_cast<const char *>(&t), sizeof t);
    // The byte order is part of the contract: second 9, minute 7, hour 14 (0x0e), a zero byte, day
    // 5, month 2. The explicit length 6 is needed because a zero byte sits in the middle of the
    // literal.
    QCOMPARE(raw.left(6), QByteArray("\x09\x07\x0e\x00\x05\x02", 6));
    QCOMPARE(t.year, quint16(124));
    // Since mid(8) takes everything from offset 8, this fixes the struct at 16 bytes as well as
    // requiring the second half to be zero.
    QCOMPARE(raw.mid(8), QByteArray(8, '\0'));
    toSdkTime(t, ms, 0);
    QCOMPARE(int(t.month), 3);
    QCOMPARE(int(t.year), 2024);
}

void tst_TankHelpers::replaceText_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");
    // Matching ignores case and replaces each occurrence, yet the tags keep their own spelling in
    // the result.
    QTest::newRow("both elements") << "<a><bright>1</bright><x/><BRIGHT>2</BRIGHT></a>"
                                   << "bright"
                                   << "50"
                                   << "<a><bright>50</bright><x/><BRIGHT>50</BRIGHT></a>";
    QTest::newRow("attributes kept") << "<gop min=\"1\" max=\"9\">4</gop>"
                                     << "gop"
                                     << "8"
                                     << "<gop min=\"1\" max=\"9\">8</gop>";
    QTest::newRow("longer name untouched") << "<brightness>3</brightness>"
                                           << "bright"
                                           << "9"
                                           << "<brightness>3</brightness>";
    // The value must go in literally: \1 and $1 stay as typed, and markup characters are escaped,
    // so a value cannot close the element or open a new one.
    QTest::newRow("value is text, no back-reference") << "<q>lowest</q>"
                                                      << "q"
                                                      << "\\1$1</q><x>&"
                                                      << "<q>\\1$1&lt;/q&gt;&lt;x&gt;&amp;</q>";
    // The dot in a.b must not act as a pattern wildcard, otherwise axb would be changed too.
    QTest::newRow("element name is literal") << "<a.b>1</a.b><axb>2</axb>"
                                             << "a.b"
                                             << "7"
                                             << "<a.b>7</a.b><axb>2</axb>";
    QTest::newRow("no match") << "<a>1</a>"
                              << "b"
                              << "2"
                              << "<a>1</a>";
}

void tst_TankHelpers::replaceText()
{
    QFETCH(QString, xml);
    QFETCH(QString, element);
    QFETCH(QString, value);
    QFETCH(QString, result);
    // The XML string is edited in place, so the same variable is compared afterwards.
    replaceElementText(xml, element, value);
    QCOMPARE(xml, result);
}

void tst_TankHelpers::readers()
{
    QXmlStreamReader r(QByteArray("<config><a/><Item id=\"1\"/><b><c><ITEM/></c></b></config>"));
    // The search ignores case: "item" stops at <Item>, passing over the sibling <a/>.
    QVERIFY(readToElement(r, "item"));
    QCOMPARE(r.attributes().value("id"), QStringLiteral("1"));
    // A failed search consumes the reader up to the end of the document, so this check has to come
    // last for r.
    QVERIFY(!readToElement(r, "nothing"));

    // skipToItem: an item at any depth of the current element, not beyond its end.
    QXmlStreamReader s(QByteArray("<r><list><x><y><item>1</item></y></x></list><item/></r>"));
    QVERIFY(readToElement(s, "list"));
    QVERIFY(skipToItem(s));
    QCOMPARE(s.readElementText(), QStringLiteral("1"));
    QXmlStreamReader e(QByteArray("<r><list><x/></list><item/></r>"));
    QVERIFY(readToElement(e, "list"));
    // The <item/> after </list> must not be found, or a caller looping over one list would run
    // into its neighbour's items.
    QVERIFY(!skipToItem(e));
    QXmlStreamReader bad(QByteArray("<r><list><x>"));
    QVERIFY(readToElement(bad, "list"));
    QVERIFY(!skipToItem(bad));
    // Expected messages must be announced before the call that logs them, and the test fails if
    // one never arrives. The second is matched by pattern, so any non-empty quoted text passes.
    QTest::ignoreMessage(QtDebugMsg, "tnTank: Error reading xml while searching for \"item\"");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\".+\"$"));
    QXmlStreamReader broken(QByteArray("<r><a></b>"));
    QVERIFY(!readToElement(broken, "item"));
}

// The id is read from the reply's "request" property and must be the final part:
// "GetVideoStreamConfig/3" gives 3, while "PtzControl/2/Up" gives 0. A missing property and a null
// reply give 0 as well, so 0 cannot be told apart from "no id".
void tst_TankHelpers::requestId()
{
    QObject reply;
    QCOMPARE(requestIdOf(&reply), 0);
    reply.setProperty("request", "GetVideoStreamConfig/3");
    QCOMPARE(requestIdOf(&reply), 3);
    reply.setProperty("request", "PtzControl/2/Up");
    QCOMPARE(requestIdOf(&reply), 0);
    QCOMPARE(requestIdOf(nullptr), 0);
}

void tst_TankHelpers::section_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<tmHash>("expected");

    // Shows the key format: names in lower case, "_" between path steps, "*" before an attribute,
    // and a four-digit item index from zero at the end. The section's own name prefixes only its
    // own attributes, as in content*type. White space inside text is collapsed, and the
    // indentation around <name> yields no key for the item itself.
    QTest::newRow("typed list") << QByteArray("<config><content type=\"list\">\n"
                                              "  <item id=\"{A}\"><name>One</name></item>\n"
                                              "  <item id=\"{B}\">\n    <name> Two  words </name>\n  </item>\n"
                                              "</content></config>")
                                << "content" << false
                                << tmHash{{"content*type", "list"},
                                          {"item*id#0000", "{A}"},
                                          {"item_name#0000", "One"},
                                          {"item*id#0001", "{B}"},
                                          {"item_name#0001", "Two words"}};
    // A name ending in "List" is enough for numbering, even without a type attribute.
    QTest::newRow("name ends in List") << QByteArray("<chlList><item>a</item><item>b</item></chlList>") << "chllist"
                                       << false << tmHash{{"item#0000", "a"}, {"item#0001", "b"}};
    // With merge on, the same XML is not numbered; both items share the key "item" and their texts
    // are joined by a backslash.
    QTest::newRow("List name under merge is no list")
        << QByteArray("<chlList><item>a</item><item>b</item></chlList>") << "chllist" << true
        << tmHash{{"item", "a\\b"}};
    QTest::newRow("merge joins repeats") << QByteArray("<net><mac>11</mac><mac>22</mac><p v=\"1\"/><p v=\"2\"/></net>")
                                         << "net" << true << tmHash{{"mac", "11\\22"}, {"p*v", "1\\2"}};
    QTest::newRow("without merge the last wins")
        << QByteArray("<net><mac>11</mac><mac>22</mac></net>") << "net" << false << tmHash{{"mac", "22"}};
    // Without merge an empty element still leaves a key with an empty value, so callers can tell
    // that the device sent it. The next row shows that merge drops it.
    QTest::newRow("empty child present") << QByteArray("<image><bright min=\"0\">5</bright><hue/></image>") << "image"
                                         << false << tmHash{{"bright", "5"}, {"bright*min", "0"}, {"hue", ""}};
    QTest::newRow("empty child under merge absent")
        << QByteArray("<image><bright>5</bright><hue/></image>") << "image" << true << tmHash{{"bright", "5"}};
    // The video element gets no key of its own, because its only text follows a child.
    QTest::newRow("nested paths, root attribute, text after child dropped")
        << QByteArray("<stream Id=\"7\"><video><res W=\"1\">1920x1080</res>tail</video></stream>") << "stream" << false
        << tmHash{{"stream*id", "7"}, {"video_res", "1920x1080"}, {"video_res*w", "1"}};
    QTest::newRow("cdata and entities") << QByteArray("<c><name><![CDATA[a<b]]></name><t>x&amp;y</t></c>") << "c"
                                        << false << tmHash{{"name", "a<b"}, {"t", "x&y"}};
    QTest::newRow("non-ASCII name") << QByteArray("<c><name>Tor Süd</name></c>") << "c" << false
                                    << tmHash{{"name", QString::fromUtf8("Tor Süd")}};
}

void tst_TankHelpers::section()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, root);
    QFETCH(bool, merge);
    QFETCH(tmHash, expected);
    // Each row's XML is also passed on as a fuzzing seed, so new rows widen that input set too.
    writeFuzzSeed("tank_http", QByteArray(1, '\0') + xml); // a leading 0: the HTTP readers
    QXmlStreamReader r(xml);
    QVERIFY(readToElement(r, root));
    const tmHash got = readXMLSectionToHash(r, merge);
    QCOMPARE(got, expected);
    // The reader must be left on the section's own end tag, so that the caller can carry on with
    // whatever follows it.
    QVERIFY(r.isEndElement());
    QCOMPARE(r.name().toString().toLower(), root);
}

void tst_TankHelpers::sectionBadInput_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("keys");
    QTest::addColumn<bool>("broken");
    // Text at the very end of the data is not reported: no end proves it complete.
    QTest::newRow("cut in the middle") << QByteArray("<c><a>1</a><b>2") << 1 << true;
    QTest::newRow("mismatched tags") << QByteArray("<c><a>1</b></c>") << 1 << true;
    QByteArray deep = "<c>";
    for (int i = 0; i < 1000; ++i)
        deep += "<e>";
    deep += "x";
    for (int i = 0; i < 1000; ++i)
        deep += "</e>";
    deep += "</c>";
    // The text "x" lies below the depth limit, so no key comes back, and the refusal logs the same
    // message as a cut document.
    QTest::newRow("nested 1000 deep: refused past 64 levels") << deep << 0 << true;
    QByteArray many = "<list type=\"list\">";
    for (int i = 0; i < 10000; ++i)
        many += "<item id=\"" + QByteArray::number(i) + "\">n</item>";
    many += "</list>";
    // One key for the list's type plus two for each of the 10000 items makes 20001. The last index
    // is 9999, so four digits still suffice.
    QTest::newRow("10000 items") << many << 20001 << false;
}

void tst_TankHelpers::sectionBadInput()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, keys);
    QFETCH(bool, broken);
    QXmlStreamReader r(xml);
    QVERIFY(r.readNextStartElement());
    if (broken)
        QTest::ignoreMessage(QtDebugMsg, "TankConnection::readXMLSectionToHash reached unexpected end of document.");
    const tmHash got = readXMLSectionToHash(r, false);
    QCOMPARE(got.size(), keys);
    if (keys == 20001)
        QCOMPARE(got.value("item*id#9999"), QStringLiteral("9999"));

    // A reader that does not stand on a start element yields an empty hash.
    QXmlStreamReader notStart(QByteArray("text only"));
    QVERIFY(readXMLSectionToHash(notStart, false).isEmpty());
    QXmlStreamReader comment(QByteArray("<c><!-- note --><a>1</a></c>"));
    QVERIFY(comment.readNextStartElement());
    // A comment inside a section is logged but does not stop the reading, so a=1 is still
    // collected.
    QTest::ignoreMessage(QtDebugMsg, "TankConnection::readXMLSectionToHash encountered unexpected token.");
    QCOMPARE(readXMLSectionToHash(comment, false), (tmHash{{"a", "1"}}));
}

void tst_TankHelpers::safeText()
{
    // The sequence "]]>" would end a CDATA section early, so it is split across two: the first
    // holds "a]]", the second ">b". Reading the element joins them again, as the next check shows.
    QCOMPARE(cdata("a]]>b"), QStringLiteral("<![CDATA[a]]]]><![CDATA[>b]]>"));
    QXmlStreamReader r(QString("<n>" + cdata("x]]><y>") + "</n>"));
    QVERIFY(r.readNextStartElement());
    QCOMPARE(r.readElementText(), QStringLiteral("x]]><y>"));
    QCOMPARE(xmlEscaped("a\"<&>"), QStringLiteral("a&quot;&lt;&amp;&gt;"));

    // Device text round-trips byte for byte, whatever encoding the document declares.
    const QByteArray utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><c><name>T\xc3\xb6r \xe2\x82\xac</name></c>";
    QCOMPARE(encodeXml(decodeXml(utf8)), utf8);
    QVERIFY(decodeXml(utf8).contains(QString::fromUtf8("Tör €")));
    const QByteArray latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><c><name>T\xf6r</name></c>";
    QCOMPARE(encodeXml(decodeXml(latin1)), latin1);
    const QByteArray bom = "\xef\xbb\xbf<c>\xc3\xa9</c>";
    QCOMPARE(encodeXml(decodeXml(bom)), bom);
    // Decoding stops at the first zero byte. The length 13 is given explicitly so that the bytes
    // after it really reach the function.
    QCOMPARE(decodeXml(QByteArray("<c>a</c>\0junk", 13)), QStringLiteral("<c>a</c>"));

    // Decoded replies are whole documents whatever encoding they declare; cut ones are not.
    for (const QByteArray &doc : {utf8, latin1, bom})
        QVERIFY(isWellFormedXml(decodeXml(doc)));
    // A reply cut off inside a closing tag must be refused, as must an empty one.
    QVERIFY(!isWellFormedXml(decodeXml("<c><name>a</na")));
    QVERIFY(!isWellFormedXml(QString()));
}

void tst_TankHelpers::records()
{
    const tsLPRInfo lpr;
    QCOMPARE(lpr.minPlateSize, 3);
    QCOMPARE(lpr.maxPlateSize, 50);
    QCOMPARE(QList<int>({lpr.regionX1, lpr.regionY1, lpr.regionX2, lpr.regionY2}), QList<int>({0, 0, -1, -1}));
    const tsVFDInfo vfd;
    QCOMPARE(QList<int>({vfd.holdTime, vfd.snapInterval, vfd.snapCount, vfd.minFaceFrame, vfd.maxFaceFrame}),
             QList<int>({-1, -1, -1, -1, -1}));
    QVERIFY(!vfd.liveDisplay && !vfd.saveFacePicture && !vfd.saveSourcePicture && !vfd.triggerAudio &&
            !vfd.triggerWhiteLight && !vfd.detection.enabled);
    const tsChannelInfo ch;
    QCOMPARE(ch.chlIndex, -1);
    QVERIFY(!ch.supportPtz && !ch.supportVfd && !ch.supportAOIEntry);
    const tsUserData user;
    QVERIFY(user.enabled && user.authEffective && !user.modifyPassword);
    QCOMPARE(user.level, 4);

    tsIntrusionArea area;
    QCOMPARE(cornerCount(area), 0);
    area.points[0] = {1, 1};
    area.points[1] = {2, 2};
    area.points[3] = {4, 4};
    // Points 0, 1 and 3 are set but 2 is not, and the count is 2: counting ends at the first unset
    // point, so corners have to be filled without gaps.
    QCOMPARE(cornerCount(area), 2);

    tsLPRInfo copy = lpr;
    copy.hit.presets << "1\\P\\{C}\\Door";
    // Changing a copy's list must leave the source record untouched.
    QVERIFY(lpr.hit.presets.isEmpty());

    // Starting values for a parsed stream: most are -1, but bitrate type 0, encoding 1 and quality
    // 0 are the numbers that words() maps to VBR, H265 and lowest.
    const tsStreamConfig parsed = parsedStreamDefaults();
    QCOMPARE(QList<int>({parsed.channel, parsed.width, parsed.height, parsed.frameRate, parsed.bitrateType,
                         parsed.maxBitrate, parsed.encoding, parsed.gop, parsed.quality}),
             QList<int>({-1, -1, -1, -1, 0, -1, 1, -1, 0}));

    // Queued signals look up argument types by name at run time, so these spellings, including the
    // missing space after commas, must match the registered ones. A failure prints the name
    // concerned.
    registerMetaTypes();
    for (const char *name : {"tnTank::tsVFDInfo", "tnTank::tsLPRInfo", "tnTank::tsIntrusionCfg", "tnTank::tsTripwireCfg",
                             "tnTank::tsResolutionCap", "tnTank::teAnalyticsType", "QList<tnTank::tsChannelInfo>",
                             "QHash<QString,tnTank::tsUserData>", "QHash<QString,tnTank::tsUserGroup>",
                             "QVector<tnTank::tsChannelStatus>", "tnTank::tsImageConfig"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    // A record survives a queued signal by value.
    tsVFDInfo sent;
    sent.groups << "{G}\\Staff\\80";
    const QVariant v = QVariant::fromValue(sent);
    QCOMPARE(v.value<tsVFDInfo>().groups, sent.groups);
}

void tst_TankHelpers::fillOnePass_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<tmHash>("values");
    QTest::addColumn<QString>("filled");
    // Names are matched whole, so %a% does not interfere with %ab%.
    QTest::newRow("a name that starts another") << "%ab%|%a%" << tmHash{{"%a%", "1"}, {"%ab%", "2"}} << "2|1";
    // Replaced text is not scanned again. With repeated passes, %a% would turn into %b% and then
    // back into %a%.
    QTest::newRow("values keep their own %name%") << "<%a%><%b%>" << tmHash{{"%a%", "%b%"}, {"%b%", "%a%"}}
                                                  << "<%b%><%a%>";
    QTest::newRow("no value: kept") << "%x% %a% 100% %%" << tmHash{{"%a%", "v"}} << "%x% v 100% %%";
    // The first percent sign belongs to no name and is kept; the second one opens %a%.
    QTest::newRow("percent sign before a name") << "100%%a%" << tmHash{{"%a%", "v"}} << "100%v";
    QTest::newRow("repeated") << "%a%-%a%" << tmHash{{"%a%", "x"}} << "x-x";
}

void tst_TankHelpers::fillOnePass()
{
    QFETCH(QString, tmpl);
    QFETCH(tmHash, values);
    QFETCH(QString, filled);
    QCOMPARE(tnTankSdk::fillNamed(tmpl, values), filled);
}

// Runs the slots under a core application without a GUI. The moc file is included below because
// the Q_OBJECT class is declared in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_TankHelpers)
#include "tst_tankhelpers.moc"
