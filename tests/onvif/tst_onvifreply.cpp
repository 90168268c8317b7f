// SOAP reply flattening: keys of the reply map, items read one by one, faults, the synthetic
// fault of unusable replies, hostile documents, and the typed lookups.
#include "fuzzseed.h"
#include "onvifreply.h"

#include <QtTest>

namespace {
// Wraps a body in a SOAP 1.2 envelope, with the optional header placed before Body. Only env, tds,
// tt and trt are declared, so a fragment using another prefix must declare it or leave it unbound
// on purpose. The line breaks and indents add whitespace-only text around the content, as
// formatted replies have.
QByteArray envelope(const QByteArray &aabBody, const QByteArray &aabHeader = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">\n  "
           + aabHeader + "<env:Body>\n    " + aabBody + "\n  </env:Body>\n</env:Envelope>\n";
}

// The header holds an element with text of its own, so the reader has to get past it before it
// reaches Body. The samples in this namespace are built once at start-up and must stay below
// envelope().
const QByteArray kDeviceInfo = envelope(
    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer><tds:Model>Dome X</tds:Model>"
    "<tds:FirmwareVersion>1.2</tds:FirmwareVersion></tds:GetDeviceInformationResponse>",
    "<env:Header><wsa:Action xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">x</wsa:Action></env:Header>");

// Two Profiles are direct children of the response, and a third with the token "hidden" sits one
// level down inside Other, between them. Reading by item must return prof1 and prof2 and step over
// the nested one.
const QByteArray kProfiles = envelope(
    "<trt:GetProfilesResponse>"
    "<trt:Profiles token=\"prof1\" fixed=\"true\"><tt:Name>Main</tt:Name>"
    "<tt:VideoEncoderConfiguration token=\"enc1\"><tt:Resolution><tt:Width>1920</tt:Width></tt:Resolution>"
    "</tt:VideoEncoderConfiguration></trt:Profiles>"
    "<trt:Other><trt:Profiles token=\"hidden\"/></trt:Other>"
    "<trt:Profiles token=\"prof2\"><tt:Name>Sub</tt:Name></trt:Profiles>"
    "</trt:GetProfilesResponse>");

// Value occurs at two depths here. Only the full path keeps them apart: ":code:value" is
// env:Sender and ":code:subcode:value" is ter:NotAuthorized.
const QByteArray kFault = envelope(
    "<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>ter:NotAuthorized</env:Value>"
    "</env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">Sender not authorized</env:Text></env:Reason>"
    "</env:Fault>");

using tlPairs = QList<QPair<QString, QStringList>>;

// Recognises the map that stands in for a reply that could not be used. The size must be exactly
// 4, so values read before the error may not remain beside the fault. It carries ":fault" just as
// a fault sent by the device does, so one key tells a caller that either kind of failure happened.
bool isSynthetic(const tmOnvifReply &amMap)
{
    return amMap.size() == 4 && amMap.value(":code:value") == "Fault"
           && amMap.value(":code:subcode:value") == "Invalid Server Response"
           && amMap.value(":reason:text") == "Body, Response or Fault element not found."
           && amMap.value(":fault") == "true";
}

// Builds anDepth elements inside one another with a text at the innermost point. The reserve sizes
// are the tag lengths: the opening tag has 9 characters and the closing tag 4, so a depth of
// 100000 takes 900000 and 400000 bytes without regrowing.
QByteArray nested(int anDepth)
{
    QByteArray open, close;
    open.reserve(anDepth * 9);
    close.reserve(anDepth * 4);
    for (int i = 0; i < anDepth; ++i) {
        open += "<a x=\"1\">";
        close += "</a>";
    }
    return open + "deep" + close;
}
} // namespace

// Needed to carry the type through addColumn() and QFETCH, which store values in a QVariant. The
// macro must stand at global scope, and the alias hides the comma of QPair, which would otherwise
// split the macro argument.
Q_DECLARE_METATYPE(tlPairs)

class tst_OnvifReply : public QObject
{
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
    void itemsOneByOne();
    void unusableReplies_data();
    void unusableReplies();
    void faultWithoutReason();
    void deepNestingCapped();
    void oversizedReply();
    void lookups();
};

void tst_OnvifReply::keys_data()
{
    // A row lists only the keys it cares about. An empty value list means that the key must be
    // absent, since values() returns an empty list for an unknown key.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("attributes");
    QTest::addColumn<tlPairs>("expected"); // key, values (last occurrence first)

    // A key is the path below the response element, with prefixes dropped, names in lower case and
    // a colon before each step. tds:Model inside the response becomes ":model".
    QTest::newRow("prefixed names, Header skipped")
        << kDeviceInfo << "GetDeviceInformation" << false
        << tlPairs{{":model", {"Dome X"}}, {":manufacturer", {"Acme"}}, {":firmwareversion", {"1.2"}}};
    QTest::newRow("case of names does not matter")
        << QByteArray("<ENVELOPE><BODY><getdeviceinformationRESPONSE><MODEL>m</MODEL></getdeviceinformationRESPONSE>"
                      "</BODY></ENVELOPE>")
        << "GetDeviceInformation" << false << tlPairs{{":model", {"m"}}};
    QTest::newRow("repeated element: last first, values keep case")
        << envelope("<tds:GetScopesResponse><tds:Scopes><tt:ScopeItem>onvif://A</tt:ScopeItem></tds:Scopes>"
                    "<tds:Scopes><tt:ScopeItem>onvif://B</tt:ScopeItem></tds:Scopes></tds:GetScopesResponse>")
        << "GetScopes" << false << tlPairs{{":scopes:scopeitem", {"onvif://B", "onvif://A"}}};
    // The star separates the element path from the attribute name, so an attribute cannot collide
    // with a child element of the same name. The attribute's own prefix is dropped too:
    // tt:FirmwareUpgrade ends in "*firmwareupgrade".
    QTest::newRow("attributes under *name")
        << envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:System HttpFirmwareUpgrade=\"true\" "
                    "tt:FirmwareUpgrade=\"false\"/></tds:Capabilities></tds:GetCapabilitiesResponse>")
        << "GetCapabilities" << true
        << tlPairs{{":capabilities:system*httpfirmwareupgrade", {"true"}},
                   {":capabilities:system*firmwareupgrade", {"false"}}};
    QTest::newRow("attributes left out without the flag")
        << envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:System HttpFirmwareUpgrade=\"true\"/>"
                    "</tds:Capabilities></tds:GetCapabilitiesResponse>")
        << "GetCapabilities" << false << tlPairs{{":capabilities:system*httpfirmwareupgrade", {}}};
    // Fault paths start below Fault, whatever operation was asked for. Prefixes are removed from
    // names only, so the text "env:Sender" stays whole. The ":fault" entry has no element behind
    // it; the reader adds it.
    QTest::newRow("SOAP 1.2 fault relative to Fault")
        << kFault << "GetProfiles" << false
        << tlPairs{{":code:value", {"env:Sender"}}, {":code:subcode:value", {"ter:NotAuthorized"}},
                   {":reason:text", {"Sender not authorized"}}, {":fault", {"true"}}};
    // Prefixes are not resolved: one a reply never declares reads like any other, and a
    // declaration is no attribute.
    QTest::newRow("undeclared prefixes")
        << envelope("<trt2:GetVideoEncoderConfigurationOptionsResponse><trt2:Options xmlns:x=\"urn:x\" "
                    "x:GovLengthRange=\"1 150\" zz:Extra=\"e\"><tt2:QualityRange><tt2:Min>1</tt2:Min>"
                    "</tt2:QualityRange></trt2:Options></trt2:GetVideoEncoderConfigurationOptionsResponse>")
        << "GetVideoEncoderConfigurationOptions" << true
        << tlPairs{{":options:qualityrange:min", {"1"}}, {":options*govlengthrange", {"1 150"}},
                   {":options*extra", {"e"}}, {":options*x", {}}, {":options*xmlns:x", {}}};
    // Even the prefix of Envelope is unbound here, so Envelope, Body and the response all have to
    // be found by the part of the name after the colon.
    QTest::newRow("nothing declared at all")
        << QByteArray("<s:Envelope><s:Body><m:GetDeviceInformationResponse><m:Model a:b=\"c\">M</m:Model>"
                      "</m:GetDeviceInformationResponse></s:Body></s:Envelope>")
        << "GetDeviceInformation" << true << tlPairs{{":model", {"M"}}, {":model*b", {"c"}}};
    // The duration stays the text PT600H and is not turned into a number. A usable reply has no
    // ":fault" key at all, so callers can test for its presence.
    QTest::newRow("texts kept as sent, no fault key")
        << envelope("<tds:StartFirmwareUpgradeResponse><tds:UploadDelay>PT600H</tds:UploadDelay>"
                    "</tds:StartFirmwareUpgradeResponse>")
        << "StartFirmwareUpgrade" << false << tlPairs{{":uploaddelay", {"PT600H"}}, {":fault", {}}};
}

void tst_OnvifReply::keys()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, operation);
    QFETCH(bool, attributes);
    QFETCH(tlPairs, expected);
    writeFuzzSeed("onvif", operation.toUtf8() + '\n' + reply); // seed: operation line, then the reply
    tcOnvifReplyReader reader;
    // An empty item name asks for the whole response in one map. The final true starts a new
    // document; calls that pass false continue with the one already loaded.
    const tmOnvifReply map = reader.parseEnvelope(reply, operation, QString(), true, attributes, true);
    // Only the listed keys are compared, so further entries in the map do not fail a row.
    for (const auto &pair : expected)
        QCOMPARE(map.values(pair.first), pair.second);
    // This holds for the fault row too: a well-formed fault from the device is a valid reply and
    // does not count as invalid.
    QCOMPARE(reader.counters().mlInvalid, quint64(0));
}

void tst_OnvifReply::itemsOneByOne()
{
    // The first line of this seed names the operation and, after a slash, the item, which selects
    // reading item by item.
    writeFuzzSeed("onvif", "GetProfiles/Profiles\n" + kProfiles);
    tcOnvifReplyReader reader;
    const QString op = QStringLiteral("GetProfiles"), item = QStringLiteral("Profiles");
    // Starts the document and returns the first item only. The reader keeps its position, so the
    // later calls pass an empty array and false, and must use the same reader object.
    tmOnvifReply first = reader.parseEnvelope(kProfiles, op, item, true, true, true);
    // Item keys are relative to the item element. The token of Profiles itself has no path in
    // front of its star and is stored as "*token".
    QCOMPARE(tcOnvifReplyReader::responseAttribute(first, QStringLiteral("token")), QStringLiteral("prof1"));
    QCOMPARE(first.value("*fixed"), QStringLiteral("true"));
    QCOMPARE(tcOnvifReplyReader::responseValue(first, QStringLiteral("Name")), QStringLiteral("Main"));
    // The last entry of the list is the attribute and those before it are the path, so this looks
    // up ":videoencoderconfiguration*token".
    QCOMPARE(tcOnvifReplyReader::responseAttribute(first, {"VideoEncoderConfiguration", "token"}), QStringLiteral("enc1"));
    QCOMPARE(tcOnvifReplyReader::responseValue(first, {"VideoEncoderConfiguration", "Resolution", "Width"}),
             QStringLiteral("1920"));

    // The nested Profiles inside Other is not an item of this level.
    const tmOnvifReply second = reader.parseEnvelope(QByteArray(), op, item, true, true, false);
    QCOMPARE(second.value("*token"), QStringLiteral("prof2"));
    QCOMPARE(second.value(":name"), QStringLiteral("Sub"));
    // An empty map means that there are no more items. Asking twice checks that the end is lasting
    // and the reader does not wrap round to prof1.
    QVERIFY(reader.parseEnvelope(QByteArray(), op, item, true, true, false).isEmpty());
    QVERIFY(reader.parseEnvelope(QByteArray(), op, item, true, true, false).isEmpty());

    // A fresh document starts over on the same reader.
    first = reader.parseEnvelope(kProfiles, op, item, true, true, true);
    QCOMPARE(first.value("*token"), QStringLiteral("prof1"));

    // A cut after the first item: the next call reports the reply unusable, then nothing more.
    const QByteArray cut = kProfiles.left(kProfiles.indexOf("<trt:Profiles token=\"prof2\">") + 20);
    // The 20 characters kept reach just past "token=", so the document breaks off inside the
    // second start tag. prof1 is still delivered, because an item is returned before what follows
    // it has been checked.
    QCOMPARE(reader.parseEnvelope(cut, op, item, true, true, true).value("*token"), QStringLiteral("prof1"));
    QVERIFY(isSynthetic(reader.parseEnvelope(QByteArray(), op, item, true, true, false)));
    QVERIFY(reader.parseEnvelope(QByteArray(), op, item, true, true, false).isEmpty());
}

void tst_OnvifReply::unusableReplies_data()
{
    // There is one column only, because all rows must end in the same synthetic fault, however far
    // the reader got.
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not XML") << QByteArray("HTTP/1.1 garbage \x01\x02 {json: 1}");
    QTest::newRow("HTML page") << QByteArray("<html><body><h1>404</h1></body></html>");
    QTest::newRow("no Body") << QByteArray("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header/></s:Envelope>");
    // The document is well formed, but its response belongs to another operation. The element
    // looked for is the operation name followed by "Response".
    QTest::newRow("other response") << envelope("<tds:GetHostnameResponse><x>1</x></tds:GetHostnameResponse>");
    QTest::newRow("cut before the response") << kDeviceInfo.left(kDeviceInfo.indexOf("<tds:GetDevice") + 5);
    // Manufacturer is complete and the text of Model has been read by this point. Neither may
    // survive, or a caller could take half a reply for a full one.
    QTest::newRow("cut inside the response") << kDeviceInfo.left(kDeviceInfo.indexOf("</tds:Model>"));
    // A genuine fault code has already been read here. The result must still be the synthetic
    // fault and not a mixture of the two.
    QTest::newRow("cut inside a fault") << kFault.left(kFault.indexOf("</env:Code>"));
    QTest::newRow("mismatched end tag") << envelope("<tds:GetDeviceInformationResponse><tds:Model>x</tds:Mode>"
                                                    "</tds:GetDeviceInformationResponse>");
    // Each entity repeats the one before it ten times, so lol9 stands for 10 to the power of 8
    // copies of "lol", or 300 million characters from a very short reply.
    QTest::newRow("DOCTYPE with nested entities")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
                      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
                      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
                      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
                      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
                      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
                      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
                      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
                      "<Envelope><Body><GetDeviceInformationResponse><Model>&lol9;</Model>"
                      "</GetDeviceInformationResponse></Body></Envelope>");
    // The rest of this document would read normally, so the declaration alone must cause the
    // refusal. No entity has to be expanded to reach that decision.
    QTest::newRow("DOCTYPE alone is refused")
        << QByteArray("<!DOCTYPE Envelope><Envelope><Body><GetDeviceInformationResponse><Model>m</Model>"
                      "</GetDeviceInformationResponse></Body></Envelope>");
}

void tst_OnvifReply::unusableReplies()
{
    QFETCH(QByteArray, reply);
    writeFuzzSeed("onvif", "GetDeviceInformation/Model\n" + reply);
    tcOnvifReplyReader reader;
    const tmOnvifReply map = reader.parseEnvelope(reply, QStringLiteral("GetDeviceInformation"), QString(), true, true, true);
    // On failure the message lists the keys that were found, which tells a real reply from a
    // partly filled map.
    QVERIFY2(isSynthetic(map), qPrintable(QStringList(map.keys()).join(' ')));
    // Checked before the item-mode call below, which parses the same bad reply again on this
    // reader.
    QCOMPARE(reader.counters().mlInvalid, quint64(1));
    // Item mode on the same reply gives the same fault, then nothing.
    QVERIFY(isSynthetic(reader.parseEnvelope(reply, QStringLiteral("GetDeviceInformation"), "Model", true, true, true)));
    // The fault is handed out once and is followed by an empty map, so a loop that reads items
    // until the map is empty comes to an end.
    QVERIFY(reader.parseEnvelope(QByteArray(), QStringLiteral("GetDeviceInformation"), "Model", true, true, false).isEmpty());
}

void tst_OnvifReply::faultWithoutReason()
{
    tcOnvifReplyReader reader;
    // The call asks for Profiles items, yet a fault takes the place of the first item. Loops over
    // items therefore have to look for ":fault" in what they get.
    const tmOnvifReply map = reader.parseEnvelope(
        envelope("<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code></env:Fault>"),
        QStringLiteral("GetProfiles"), QStringLiteral("Profiles"), true, false, true);
    QCOMPARE(map.value(":fault"), QStringLiteral("true"));
    // The map can hold several values for a key, so the size shows that the marker was added
    // exactly once.
    QCOMPARE(map.values(":fault").size(), 1);
    QCOMPARE(map.value(":code:value"), QStringLiteral("env:Receiver"));
    // A missing reason is not filled in with a substitute text. Code that reports a fault must
    // cope without ":reason:text".
    QVERIFY(!map.contains(":reason:text"));
    // Faults sent by the device have their own counter, apart from mlInvalid, which counts
    // unusable replies.
    QCOMPARE(reader.counters().mlFaults, quint64(1));
    QVERIFY(reader.parseEnvelope(QByteArray(), "GetProfiles", "Profiles", true, false, false).isEmpty());
}

void tst_OnvifReply::deepNestingCapped()
{
    // A reader that descended one call per element would need 100000 nested calls. The reply is
    // about 1.3 million bytes, so the half used at the end of this test stops among the opening
    // tags, with some 72000 elements still open.
    const int depth = 100000;
    tcOnvifReplyReader reader;
    const QByteArray reply = envelope("<tds:GetDeviceInformationResponse><tds:Model>m</tds:Model>" + nested(depth)
                                      + "<tds:SerialNumber>s</tds:SerialNumber></tds:GetDeviceInformationResponse>");
    const tmOnvifReply map = reader.parseEnvelope(reply, "GetDeviceInformation", QString(), true, true, true);
    QCOMPARE(map.value(":model"), QStringLiteral("m"));
    QCOMPARE(map.value(":serialnumber"), QStringLiteral("s")); // reading goes on after the deep part
    int longest = 0;
    // The attribute x gives each kept level a key of its own: the second level is stored as
    // ":a:a*x". The number of colons is therefore the depth of the deepest element kept.
    for (const QString &key : map.keys())
        longest = qMax(longest, key.count(QLatin1Char(':')));
    QCOMPARE(longest, tcOnvifReplyReader::kMaxDepth);
    // The text sits at the innermost level, far below the cap, so it is dropped and not attached
    // to the last level kept.
    QVERIFY(!map.values().contains("deep"));
    // Each element below the cap counts once. Levels 1 to kMaxDepth are stored, and the remaining
    // depth - kMaxDepth are skipped.
    QCOMPARE(reader.counters().mlDeepSkipped, quint64(depth - tcOnvifReplyReader::kMaxDepth));

    // Deep and cut: unusable, no crash.
    QVERIFY(isSynthetic(reader.parseEnvelope(reply.left(reply.size() / 2), "GetDeviceInformation", QString(), true,
                                             true, true)));
}

void tst_OnvifReply::oversizedReply()
{
    // 20 MB of text, and long paths stored many times: both stop at the character budget.
    const QByteArray text(20 * 1024 * 1024, 'x');
    // One reader serves all three documents of this test, so its counters add up until the final
    // check.
    tcOnvifReplyReader reader;
    const QByteArray large = envelope("<tds:GetDeviceInformationResponse><tds:Model>" + text
                                      + "</tds:Model></tds:GetDeviceInformationResponse>");
    // The 20971520 characters of Model are over the limit. The whole reply is refused; a shortened
    // model text would look like a real value.
    QVERIFY(isSynthetic(reader.parseEnvelope(large, "GetDeviceInformation", QString(), true, true, true)));
    // The refusal says what was over which bound; the next document starts without one.
    QCOMPARE(reader.refusal(), QStringLiteral("Reply of %1 bytes holds more than %2 characters of names and texts")
                                   .arg(large.size())
                                   .arg(tcOnvifReplyReader::kMaxChars));
    // A normal reply right after a refusal must read as usual, which shows that the character
    // budget starts anew for each document.
    QVERIFY(!isSynthetic(reader.parseEnvelope(kDeviceInfo, "GetDeviceInformation", QString(), true, true, true)));
    QVERIFY(reader.refusal().isEmpty());

    const QByteArray name(4000, 'n');
    QByteArray open, close;
    // One level fewer than the cap is opened, so the elements placed inside sit exactly at
    // kMaxDepth. They are stored and not skipped as too deep, which leaves the character budget as
    // the limit under test.
    for (int i = 0; i < tcOnvifReplyReader::kMaxDepth - 1; ++i) {
        open += "<" + name + ">";
        close.prepend("</" + name + ">");
    }
    QByteArray many;
    // Each of the 2000 elements has a text and an attribute. Its path holds kMaxDepth names of
    // 4000 characters, each with a colon, so one key takes kMaxDepth * 4001 characters. The stored
    // keys thus grow far beyond the size of the document.
    for (int i = 0; i < 2000; ++i)
        many += "<" + name + " a=\"1\">v</" + name + ">";
    QVERIFY(isSynthetic(reader.parseEnvelope(envelope("<tds:GetDeviceInformationResponse>" + open + many + close
                                                      + "</tds:GetDeviceInformationResponse>"),
                                             "GetDeviceInformation", QString(), true, true, true)));
    // The two oversized replies count and the good one between them does not.
    QCOMPARE(reader.counters().mlInvalid, quint64(2));
}

void tst_OnvifReply::lookups()
{
    // The lookups are static and work on any map, so they are tested on one filled by hand. ":a:b"
    // is inserted twice, and the order matters because the newest value wins.
    tmOnvifReply map;
    map.insert(":a:b", "first");
    map.insert(":a:b", "Last");
    map.insert(":n", "12.5");
    map.insert(":bad", "abc");
    map.insert(":inf", "inf");
    map.insert(":range:min", "-3");
    map.insert(":a*token", "t0");
    map.insert("*token", "item");

    // The path is lower-cased and joined before the lookup, so {"A", "B"} finds ":a:b". Of its two
    // values the one inserted last is returned.
    QCOMPARE(tcOnvifReplyReader::responseValue(map, {"A", "B"}), QStringLiteral("Last"));
    QCOMPARE(tcOnvifReplyReader::responseValues(map, {"a", "b"}), QStringList({"Last", "first"}));
    // A missing key gives an empty text. A caller that has to tell this from an element with no
    // content must ask the map itself.
    QCOMPARE(tcOnvifReplyReader::responseValue(map, "missing"), QString());
    QVERIFY(tcOnvifReplyReader::responseValues(map, {"missing"}).isEmpty());
    // With a path the key is ":a*token"; with the bare name below it is "*token". Both exist in
    // this map with different values, so a mix-up would show.
    QCOMPARE(tcOnvifReplyReader::responseAttribute(map, {"A", "Token"}), QStringLiteral("t0"));
    QCOMPARE(tcOnvifReplyReader::responseAttribute(map, "token"), QStringLiteral("item"));
    // The result has three states: 1 for equal regardless of case, 0 for different and -1 for a
    // missing key. Only the newest value counts, so "first" gives 0 although it is stored. Because
    // -1 is true in C++, compare with 1 and do not use the result as a condition.
    QCOMPARE(tcOnvifReplyReader::responseMatches(map, {"a", "b"}, "LAST"), 1);
    QCOMPARE(tcOnvifReplyReader::responseMatches(map, {"a", "b"}, "first"), 0);
    QCOMPARE(tcOnvifReplyReader::responseMatches(map, {"missing"}, ""), -1);
    QCOMPARE(tcOnvifReplyReader::responseNumber(map, {"n"}), 12.5);
    QCOMPARE(tcOnvifReplyReader::responseNumber(map, {"bad"}), -999.0);
    QCOMPARE(tcOnvifReplyReader::responseNumber(map, {"inf"}), -999.0);
    QCOMPARE(tcOnvifReplyReader::responseNumber(map, {"missing"}), -999.0);
    // Both start at 0, a value that neither check expects, so the test sees that each end is
    // written.
    double lo = 0, hi = 0;
    // The ends are looked up separately as ":range:min" and ":range:max". Only the minimum exists,
    // so lo becomes -3 and hi is overwritten with -999 even though its key is missing.
    tcOnvifReplyReader::responseRange(map, {"Range"}, lo, hi);
    QCOMPARE(lo, -3.0);
    QCOMPARE(hi, -999.0);

    tcOnvifReplyReader::setInvalid(map);
    // Comparing the whole value list shows that ":fault" is present exactly once, on a map that
    // had no such key before.
    QVERIFY(map.values(":fault") == QStringList({"true"}));
}

QTEST_GUILESS_MAIN(tst_OnvifReply)
#include "tst_onvifreply.moc"
