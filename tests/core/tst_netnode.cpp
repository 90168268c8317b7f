// Device node model: node records, NetNode JSON and host rules, recorder and
// IP camera nodes, video nodes, factories, day searches and recording maps.
#include "constants.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "fakenodeenv.h"
#include "ipcamera.h"
#include "libczone.h"
#include "netnode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <thread>
#include <QtTest>

namespace {

// Parses a raw JSON literal for the data tables. QJsonDocument gives a null document for malformed
// text, and its object is empty, so a typing slip in a literal raises no error here: the row is
// then read as an empty object, and only its expected values can show the slip.
QJsonObject obj(const char *apJson)
{
    return QJsonDocument::fromJson(QByteArray(apJson)).object();
}

// A node with the base answers and a settable type name and family key.
class tcTestNode : public NetNode
{
public:
    using NetNode::NetNode;
    // An empty mstrType or mstrSeries means that the base answer stands. Both can be set after
    // construction, so one class can pose as a server, a recorder of a given family or a camera
    // where NetNode goes by these two virtual answers, as resolvedAddress() does.
    QString typeName() const override { return mstrType.isEmpty() ? NetNode::typeName() : mstrType; }
    QString series() const override { return mstrSeries.isEmpty() ? NetNode::series() : mstrSeries; }
    // Records the span that buildDaySearch() hands over and returns it as text. Local times print
    // without a zone suffix in Qt::ISODate, so daySearchKeysAndDates() can compare the path with
    // fixed text in whatever time zone the machine runs. The method is const, which is why mdtSpan
    // has to be mutable.
    QString searchPath(const tpVideoNode &, const QDateTime &aStart, const QDateTime &aEnd) const override
    {
        mdtSpan = qMakePair(aStart, aEnd);
        return aStart.toString(Qt::ISODate) + QLatin1Char('|') + aEnd.toString(Qt::ISODate);
    }
    // The channel answers are empty stubs that satisfy the pure interface. Tests on this node
    // therefore build their own DVChannel and pass it in instead of asking the node for one.
    tpVideoNode videoNode(int, int) override { return {}; }
    QMap<int, tpVideoNode> channels() const override { return {}; }
    int channelCount() const override { return 0; }
    QList<tsStreamRef> streamChoices() const override { return {}; }

    QString mstrType;
    QString mstrSeries;
    mutable QPair<QDateTime, QDateTime> mdtSpan; // the last search path's span
};

// Builds the node for one roundTrip() row. The recorder comes straight from its constructor and
// not from a factory, so rows may use families such as "eric" and "tank" without a registered
// maker for them.
tpNetNode makeNode(const QString &astrClass, const QJsonObject &aJson)
{
    if (astrClass == QLatin1String("plain"))
        return tpNetNode(new tcTestNode(aJson));
    if (astrClass == QLatin1String("recorder"))
        return tpNetNode(new DVRecorder(aJson));
    // Any text other than "plain" and "recorder" ends here, so a misspelt class name in a row
    // yields a camera instead of an error.
    return NetNode::createNodeFromJson(eNodeIPCamera, aJson);
}

// Fills a host record with fixed credentials; streamRecordPairs() relies on the user name "admin".
// Two calls with equal arguments give equal records, which factoryChoices() uses when it compares
// a node's hostInfo() with a second call.
tsHostInfo host(const QString &astrIp, int anWeb, int anRtsp, int anType = 0)
{
    tsHostInfo h;
    h.ipAddr = astrIp;
    h.portId = anWeb;
    h.rtspPort = anRtsp;
    h.hostType = anType;
    h.userId = QStringLiteral("admin");
    h.userPw = QStringLiteral("pw");
    return h;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test of its own: it fills the table for the slot of the same name, which then runs once per
// row, each time with new local objects. What a slot changes outside its locals, such as a hook, a
// message handler or a registered recorder family, is still there for later rows and slots unless
// it is put back.
class tst_NetNode : public QObject
{
    Q_OBJECT
private slots:
    // records
    void streamListFromTexts_data();
    void streamListFromTexts();
    void lowOrHigh();
    void chInfoFromJson_data();
    void chInfoFromJson();
    void emptyStreamListJson();

    // NetNode
    void readStoredNode_data();
    void readStoredNode();
    void emptyRowDefaults();
    void typeErrorsNameNoValue_data();
    void typeErrorsNameNoValue();
    void roundTrip_data();
    void roundTrip();
    void resolvedAddress_data();
    void resolvedAddress();
    void makeUrl_data();
    void makeUrl();
    void streamRecordPairs();
    void connectionManagerCalls();

    // IPCamera
    void cameraPorts_data();
    void cameraPorts();
    void cameraStreamUrl();
    void cameraIconFile_data();
    void cameraIconFile();
    void cameraSides();

    // DVRecorder
    void recorderChannelsFromJson();
    void recorderChannelOnDemand();
    void recorderStreamLists();
    void streamListsReadInTurn();

    // video nodes
    void fullId_data();
    void fullId();
    void videoNodeJson_data();
    void videoNodeJson();
    void copyFromKeepsOwnState();
    void nodeIdFromJson_data();
    void nodeIdFromJson();

    // factories
    void factoryChoices_data();
    void factoryChoices();
    void defaultStreams();

    // day searches and recording maps
    void daySearchKeysAndDates();
    void daySearchSpans_data();
    void daySearchSpans();
    void startDaySearch();
    void removeSearchRequest();
    void noteTodaySearch();
    void recordingDays();
    void recordingsAround_data();
    void recordingsAround();
    void sharedSegmentsOnce();
    void timelineCaching();
    void recorderClock_data();
    void recorderClock();
    void clockAhead_data();
    void clockAhead();
    void clockFromAnyThread();

    void concurrentHostAndMaps();

    // search and playback value types
    void searchModeNames_data();
    void searchModeNames();
    void searchText();
    void searchRequestDoesNotKeepNodeAlive();
    void segmentFromJson_data();
    void segmentFromJson();
    void playTimesText();
};

// ---------------------------------------------------------------- records

void tst_NetNode::streamListFromTexts_data()
{
    // The four texts are high label, high id, low label, low id. The two halves are not judged
    // alike: an empty id clears the high pair, while an empty label clears the low pair.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<tsStreamList>("expected");
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty high id drops high label") << QStringList{"Main", "", "Sub", "2"}
                                                    << tsStreamList({"", ""}, {"Sub", "2"}) << false;
    QTest::newRow("empty low label drops low id") << QStringList{"Main", "1", "", "2"}
                                                  << tsStreamList({"Main", "1"}, {"", ""}) << false;
    // The high label goes because its id is empty, but the low pair keeps "Sub" because its label
    // is filled. The list still counts as empty, since neither half has an id, so isEmpty() may be
    // true for a list that differs from a default one.
    QTest::newRow("labels only") << QStringList{"Main", "", "Sub", ""} << tsStreamList({"", ""}, {"Sub", ""})
                                 << true;
    QTest::newRow("full") << QStringList{"Main", "1", "Sub", "2"} << tsStreamList({"Main", "1"}, {"Sub", "2"})
                          << false;
}

void tst_NetNode::streamListFromTexts()
{
    QFETCH(QStringList, texts);
    QFETCH(tsStreamList, expected);
    QFETCH(bool, empty);
    const tsStreamList list(texts[0], texts[1], texts[2], texts[3]);
    QCOMPARE(list, expected);
    QCOMPARE(list.isEmpty(), empty);
}

// Without an argument the low stream is preferred and the high one stands in when there is no low
// one. Passing true turns that fallback off: for the list with only {"Main", "1"} the call gives
// Main by default and an empty reference with true.
void tst_NetNode::lowOrHigh()
{
    const tsStreamList both({"Main", "1"}, {"Sub", "2"});
    const tsStreamList highOnly({"Main", "1"}, {"", ""});
    QCOMPARE(both.lowOrHigh(), tsStreamRef("Sub", "2"));
    QCOMPARE(both.lowOrHigh(true), tsStreamRef("Sub", "2"));
    QCOMPARE(highOnly.lowOrHigh(), tsStreamRef("Main", "1"));
    QCOMPARE(highOnly.lowOrHigh(true), tsStreamRef());
}

// In ptzDome, -1 means not given. A refused channel number reads as 0 and clears the ok flag,
// while wrong types in the name or ptzDome only fall back to their defaults and leave ok set.
void tst_NetNode::chInfoFromJson_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ptzDome");
    QTest::addColumn<bool>("channelOk");
    QTest::newRow("empty") << QJsonObject() << 0 << "" << -1 << true;
    // The text comparison is case-sensitive: "True" is a text but not the accepted one, so it
    // gives 0, as false does, and not the -1 of a missing value. The next row has the accepted
    // spelling and gives 1.
    QTest::newRow("text True") << obj(R"({"ptzDome":"True"})") << 0 << "" << 0 << true;
    QTest::newRow("text true") << obj(R"({"ptzDome":"true"})") << 0 << "" << 1 << true;
    QTest::newRow("bool true") << obj(R"({"ptzDome":true})") << 0 << "" << 1 << true;
    QTest::newRow("bool false") << obj(R"({"ptzDome":false})") << 0 << "" << 0 << true;
    QTest::newRow("number as written") << obj(R"({"ptzDome":1,"channel":4,"name":"Door"})") << 4 << "Door" << 1
                                       << true;
    QTest::newRow("null, list, object") << obj(R"({"ptzDome":null})") << 0 << "" << -1 << true;
    QTest::newRow("list") << obj(R"({"ptzDome":[1]})") << 0 << "" << -1 << true;
    QTest::newRow("number name") << obj(R"({"name":12,"channel":2})") << 2 << "" << -1 << true;
    QTest::newRow("text channel") << obj(R"({"channel":"abc"})") << 0 << "" << -1 << false;
    QTest::newRow("negative channel") << obj(R"({"channel":-3})") << 0 << "" << -1 << false;
    // A number too large for a channel, a negative one and a fraction are all refused instead of
    // being cut or rounded: 2.5 becomes 0 with ok cleared, not 2.
    QTest::newRow("huge channel") << obj(R"({"channel":1e12})") << 0 << "" << -1 << false;
    QTest::newRow("fraction channel") << obj(R"({"channel":2.5})") << 0 << "" << -1 << false;
}

void tst_NetNode::chInfoFromJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(int, ptzDome);
    QFETCH(bool, channelOk);
    // Starts as the opposite of the expected flag, so fromJson() has to write it in both cases.
    // Starting from a fixed value would let some rows pass although the flag was never touched.
    bool ok = !channelOk;
    const tsChInfo info = tsChInfo::fromJson(json, &ok);
    QCOMPARE(info.channel, channel);
    QCOMPARE(info.name, name);
    QCOMPARE(info.ptzDome, ptzDome);
    QCOMPARE(ok, channelOk);
    // Reading back what was written must give an equal record. Rows with a refused channel are
    // left out, because their 0 is a replacement and not a value that was read.
    if (channelOk)
        QCOMPARE(tsChInfo::fromJson(info.toJson()), info);
}

// Even an empty list writes both halves with both keys, so a reader of the stored row finds the
// same shape whether or not streams are set.
void tst_NetNode::emptyStreamListJson()
{
    const tsStreamList list = tsStreamList::fromJson(QJsonObject());
    QCOMPARE(list, tsStreamList());
    QCOMPARE(list.toJson(), obj(R"({"streamHi":{"streamDisp":"","streamId":""},
                                    "streamLo":{"streamDisp":"","streamId":""}})"));
    // A text where an object belongs and a number where an id text belongs both read as empty. The
    // number 5 is not turned into the text "5".
    QCOMPARE(tsStreamList::fromJson(obj(R"({"streamHi":"x","streamLo":{"streamId":5}})")), tsStreamList());
}

// ---------------------------------------------------------------- NetNode

void tst_NetNode::readStoredNode_data()
{
    // The host kind is kept when it is stored as a usable number. Otherwise it is derived: an IPv4
    // text in either address field gives kind 0 and lands in ipAddr, and anything else gives kind
    // 1 with the text in ddnsn. So "cam.example.net" found in ipAddr moves across to ddnsn.
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("ddns");
    QTest::addColumn<int>("web");
    QTest::addColumn<int>("rtsp");
    QTest::newRow("empty") << QJsonObject() << 1 << "" << "" << 0 << 0;
    QTest::newRow("ipv4") << obj(R"({"ipAddr":"10.0.0.5"})") << 0 << "10.0.0.5" << "" << 0 << 0;
    QTest::newRow("name in ipAddr") << obj(R"({"ipAddr":"cam.example.net"})") << 1 << "" << "cam.example.net" << 0
                                    << 0;
    QTest::newRow("ipv4 in ddnsn") << obj(R"({"ddnsn":"10.0.0.9"})") << 0 << "10.0.0.9" << "" << 0 << 0;
    // With a stored kind nothing is moved. The same address as in the row before stays in ddnsn
    // here, because kind 1 was read and not worked out.
    QTest::newRow("stored kind kept") << obj(R"({"hostType":1,"ddnsn":"10.0.0.9"})") << 1 << "" << "10.0.0.9" << 0
                                      << 0;
    QTest::newRow("any address") << obj(R"({"ipAddr":"0.0.0.0"})") << 1 << "" << "0.0.0.0" << 0 << 0;
    QTest::newRow("unknown kind derived") << obj(R"({"hostType":9,"ipAddr":"10.0.0.5"})") << 0 << "10.0.0.5" << ""
                                          << 0 << 0;
    QTest::newRow("text kind derived") << obj(R"({"hostType":"2","ipAddr":"10.0.0.5"})") << 0 << "10.0.0.5" << ""
                                       << 0 << 0;
    // An RTSP port that is missing or unusable takes the web port, so 8000 alone gives 8000 for
    // both. It does not work the other way round: a missing web port stays 0.
    QTest::newRow("web only") << obj(R"({"hostType":0,"portId":8000})") << 0 << "" << "" << 8000 << 8000;
    QTest::newRow("both ports") << obj(R"({"hostType":0,"portId":8000,"rtspPort":554})") << 0 << "" << "" << 8000
                                << 554;
    QTest::newRow("text port") << obj(R"({"hostType":0,"portId":"abc","rtspPort":"554"})") << 0 << "" << "" << 0
                               << 0;
    // -5 is refused and becomes 0, whereas the -1 further down is kept as it is, because it marks
    // a port that was left unset. Range checks on ports must let -1 through.
    QTest::newRow("negative port") << obj(R"({"hostType":0,"portId":-5,"rtspPort":554})") << 0 << "" << "" << 0
                                   << 554;
    // 70000 is above the largest port number, 65535, so it is dropped and the web port 80 takes
    // its place, exactly as if rtspPort were missing.
    QTest::newRow("huge port") << obj(R"({"hostType":0,"portId":80,"rtspPort":70000})") << 0 << "" << "" << 80
                               << 80;
    QTest::newRow("unset ports kept") << obj(R"({"hostType":0,"portId":-1,"rtspPort":-1})") << 0 << "" << "" << -1
                                      << -1;
    QTest::newRow("wrong-typed texts") << obj(R"({"hostType":0,"ipAddr":17,"ddnsn":[1]})") << 0 << "" << "" << 0
                                       << 0;
}

void tst_NetNode::readStoredNode()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, kind);
    QFETCH(QString, ip);
    QFETCH(QString, ddns);
    QFETCH(int, web);
    QFETCH(int, rtsp);
    tcTestNode node(json);
    QCOMPARE(node.hostType(), kind);
    QCOMPARE(node.ipAddr(), ip);
    QCOMPARE(node.ddnsName(), ddns);
    QCOMPARE(node.webPort(), web);
    QCOMPARE(node.rtspPort(), rtsp);
}

void tst_NetNode::emptyRowDefaults()
{
    // The braces are needed. With parentheses, tcTestNode a(QJsonObject()) would declare a
    // function and not create a node.
    tcTestNode a{QJsonObject()};
    // Each field holds the wrong type, and each falls back by itself: the numeric uuid is replaced
    // by a fresh one, showAll keeps its default of true, and the number 1 is not accepted as true
    // for https.
    tcTestNode b{obj(R"({"uuid":17,"showAll":"no","https":1})")};
    // The form with braces and lower-case hex digits, as QUuid writes it. The plain full row in
    // roundTrip_data() uses the same form.
    const QRegularExpression uuidForm(
        QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    for (tcTestNode *n : {&a, &b}) {
        QVERIFY(n->name().isEmpty());
        QVERIFY(n->mbShowAll);
        QVERIFY(!n->mbHttps);
        QVERIFY(!n->mbIgnoreSSL);
        QVERIFY(n->streamList().isEmpty());
        QVERIFY(uuidForm.match(n->uuid()).hasMatch());
    }
    // The pattern alone would also accept one fixed default uuid, so two nodes made from rows
    // without a usable uuid must also differ from each other.
    QVERIFY(a.uuid() != b.uuid());
    QVERIFY(uuidForm.match(tcTestNode(QStringLiteral("n"), tsHostInfo()).uuid()).hasMatch());
}

namespace {
// A Qt message handler is a plain function pointer and cannot carry state, hence the file-level
// list. typeErrorsNameNoValue() and clockAhead() share it, so each clears it before installing the
// handler.
QStringList gCaught;
// Messages are collected and not passed on, so nothing logged while this handler is installed
// shows up in the test output.
void catchMessage(QtMsgType, const QMessageLogContext &, const QString &astrMsg)
{
    gCaught << astrMsg;
}
} // namespace

void tst_NetNode::typeErrorsNameNoValue_data()
{
    // The value in each row contains "Secret" or is 4711, the two markers the test looks for in
    // the log. A new row needs one of them, or the check for a leaked value proves nothing. The
    // expected text names the key and the kind of value found, never the value.
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("password in a list") << obj(R"({"userPw":["Secret-In-List"]})") << R"("userPw" is not a text: a list)";
    QTest::newRow("password in an object") << obj(R"({"userPw":{"p":"Secret-In-Object"}})")
                                           << R"("userPw" is not a text: an object)";
    QTest::newRow("password as a number") << obj(R"({"userPw":4711})") << R"("userPw" is not a text: a number)";
    QTest::newRow("user in a list") << obj(R"({"userId":["Secret-User"]})") << R"("userId" is not a text: a list)";
    QTest::newRow("port as text") << obj(R"({"portId":"Secret-Port"})") << R"("portId" is not a usable integer: a text)";
    QTest::newRow("flag as text") << obj(R"({"https":"Secret-Flag"})") << R"("https" is not a boolean: a text)";
}

void tst_NetNode::typeErrorsNameNoValue()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, expected);
    gCaught.clear();
    // The handler is in place only while the node is constructed and is put back before the first
    // check. QVERIFY2 returns from the function when it fails, so a check made in between would
    // leave the handler installed for the tests that follow.
    const QtMessageHandler previous = qInstallMessageHandler(catchMessage);
    tcTestNode node(json);
    qInstallMessageHandler(previous);
    const QString all = gCaught.join('\n');
    // The whole log is searched and not just the expected line, so a second message that repeats
    // the value would fail the row too.
    QVERIFY2(!all.contains("Secret") && !all.contains("4711"), qPrintable(all));
    QVERIFY2(all.contains(expected), qPrintable(all));
}

void tst_NetNode::roundTrip_data()
{
    // In exact rows toJson() must return the input key for key. Such a row therefore has to list
    // every key the class writes, with the type it is written in; a key added to toJson() must be
    // added here as well. The other rows are incomplete or wrong-typed, and for them only the
    // second writing is compared with the first.
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("exact");
    const char *plain = R"({"name":"Node A","userId":"u","userPw":"p","hostType":2,"ipAddr":"10.0.0.1",
        "ddnsn":"a.example","qrCode":"QR123","portId":8080,"rtspPort":8554,
        "strmList":{"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}},
        "typeId":"N/A","showAll":false,"layout":"L1","uuid":"{11111111-2222-3333-4444-555555555555}",
        "https":true,"ignoreSSL":true})";
    QTest::newRow("plain full") << "plain" << obj(plain) << true;
    QTest::newRow("plain minimal") << "plain" << obj(R"({"name":"n"})") << false;
    QTest::newRow("plain bad types") << "plain" << obj(R"({"name":3,"portId":"x","strmList":5,"https":"yes"})")
                                     << false;
    // The fields have to agree with each other for an exact match: "channels" equals the number of
    // chInfo entries, and each entry names the recorder as its parent.
    const char *recorder = R"({"name":"Rec1","userId":"admin","userPw":"x","hostType":0,"ipAddr":"192.168.1.20",
        "ddnsn":"","qrCode":"","portId":80,"rtspPort":554,
        "strmList":{"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}},
        "typeId":"DVR / NVR","showAll":true,"layout":"","uuid":"{aaaaaaaa-2222-3333-4444-555555555555}",
        "https":false,"ignoreSSL":false,"series":"duke","model":"X16","channels":2,
        "chInfo":[
          {"chInfo":{"channel":1,"name":"Door","ptzDome":1},"parent":"Rec1","enabled":true,"audioIn":true,
           "audioOut":false,"typeId":"DVChannel",
           "strmList":{"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}}},
          {"chInfo":{"channel":2,"name":"Yard","ptzDome":-1},"parent":"Rec1","enabled":false,"audioIn":false,
           "audioOut":true,"typeId":"DVChannel",
           "strmList":{"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}}}]})";
    QTest::newRow("recorder full") << "recorder" << obj(recorder) << true;
    QTest::newRow("recorder minimal") << "recorder" << obj(R"({"series":"eric"})") << false;
    // The list mixes a number, an entry with a negative channel and a usable entry. Whatever
    // survives the first reading must be written in a form that the second reading accepts
    // unchanged.
    QTest::newRow("recorder bad channels")
        << "recorder" << obj(R"({"series":"tank","chInfo":[5,{"chInfo":{"channel":-2}},{"chInfo":{"channel":3}}]})")
        << false;
    const char *camera = R"({"name":"Cam1","userId":"admin","userPw":"x","hostType":1,"ipAddr":"",
        "ddnsn":"cam.example.net","qrCode":"","portId":80,"rtspPort":554,
        "strmList":{"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub1","streamId":"2"}},
        "typeId":"IP Camera","showAll":true,"layout":"","uuid":"{bbbbbbbb-2222-3333-4444-555555555555}",
        "https":false,"ignoreSSL":true,"ptzDome":1})";
    QTest::newRow("camera full") << "camera" << obj(camera) << true;
    // A lone web port of 554 is read as the RTSP port, leaving the web port 0. What is written
    // therefore differs from the input, and reading 0 and 554 back must not shift the ports again.
    QTest::newRow("camera minimal") << "camera" << obj(R"({"name":"c","portId":554})") << false;
}

void tst_NetNode::roundTrip()
{
    QFETCH(QString, cls);
    QFETCH(QJsonObject, json);
    QFETCH(bool, exact);
    const tpNetNode first = makeNode(cls, json);
    QVERIFY(first);
    const QJsonObject written = first->toJson();
    if (exact)
        QCOMPARE(written, json);
    // Building a second node from the written form shows that writing settles after one pass. For
    // rows without a uuid it also shows that the generated one is written and kept, since a fresh
    // one here would make the two objects differ.
    const tpNetNode second = makeNode(cls, written);
    QCOMPARE(second->toJson(), written);
    QCOMPARE(second->hostInfo(), first->hostInfo());
}

void tst_NetNode::resolvedAddress_data()
{
    // Each row starts from web port 80 and RTSP port 554 and gives the ports after a DDNS answer.
    // Which of them follow the answered port depends on the node's type and, for recorders, on its
    // family.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("series");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("web");
    QTest::addColumn<int>("rtsp");
    QTest::newRow("port 0 changes only the address") << tnConst::kTypeCQServer << "" << 0 << 80 << 554;
    // A server's two ports both become the answered port plus 2: 7000 gives 7002 and 7002. Port 0,
    // in the row above, means that the answer had no port, so no offset is applied and 80 and 554
    // stay.
    QTest::newRow("server") << tnConst::kTypeCQServer << "" << 7000 << 7002 << 7002;
    QTest::newRow("duke recorder") << tnConst::kTypeDVRecorder << "duke" << 7000 << 7000 << 554;
    QTest::newRow("tank recorder") << tnConst::kTypeDVRecorder << "tank" << 7000 << 7000 << 554;
    // A family name that is not known behaves like "duke" and "tank": the web port follows and the
    // RTSP port stays. Of the recorder rows only "eric" keeps both of its ports.
    QTest::newRow("unknown family") << tnConst::kTypeDVRecorder << "zzz" << 7000 << 7000 << 554;
    QTest::newRow("eric recorder") << tnConst::kTypeDVRecorder << "eric" << 7000 << 80 << 554;
    QTest::newRow("ip camera") << tnConst::kTypeIPCamera << "ONSIP" << 7000 << 80 << 554;
    QTest::newRow("onvif camera") << "Tarvo 2.0 anything" << "" << 7000 << 7000 << 554;
    QTest::newRow("untyped") << "" << "" << 7000 << 80 << 554;
}

void tst_NetNode::resolvedAddress()
{
    QFETCH(QString, type);
    QFETCH(QString, series);
    QFETCH(int, port);
    QFETCH(int, web);
    QFETCH(int, rtsp);
    tcTestNode node(QStringLiteral("n"), host(QStringLiteral("1.1.1.1"), 80, 554, 1));
    node.mstrType = type;
    node.mstrSeries = series;
    node.setResolvedAddress(QStringLiteral("10.9.8.7"), port);
    QCOMPARE(node.ipAddr(), QStringLiteral("10.9.8.7"));
    // The host kind must stay 1 although an IP address is now filled in. The address is only the
    // current answer for a name, and turning the kind to 0 would make the node look like one with
    // a fixed address.
    QCOMPARE(node.hostType(), 1);
    QCOMPARE(node.webPort(), web);
    QCOMPARE(node.rtspPort(), rtsp);
}

void tst_NetNode::makeUrl_data()
{
    // The base and path are joined with exactly one slash, whether or not the base ends in one. A
    // path that already has a scheme is returned alone and the base is ignored.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    QTest::newRow("slash") << "http://h:80/" << "a/b" << "http://h:80/a/b";
    QTest::newRow("no slash") << "http://h:80" << "a/b" << "http://h:80/a/b";
    QTest::newRow("absolute path") << "http://h:80" << "rtsp://x/y" << "rtsp://x/y";
}

void tst_NetNode::makeUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, url);
    QCOMPARE(tcTestNode().makeUrl(base, path), url);
}

void tst_NetNode::streamRecordPairs()
{
    tcTestNode node(QStringLiteral("n"), host(QStringLiteral("10.0.0.2"), 80, 8554));
    node.setStreamList(tsStreamList({"Main", "1"}, {"", ""}));
    // The arguments are high resolution, channel and site id. The low stream is asked for but the
    // list has none, so the record carries the high stream's id and label. highRes stays false all
    // the same: it repeats the request and does not describe the stream found.
    RtspStreamRecord rec = node.streamRecord(false, 3, 2);
    QCOMPARE(rec.streamId, QStringLiteral("1"));
    QCOMPARE(rec.streamDisp, QStringLiteral("Main"));
    QVERIFY(!rec.highRes);
    QCOMPARE(rec.host, QStringLiteral("10.0.0.2"));
    QCOMPARE(rec.rtspPort, 8554);
    QCOMPARE(rec.channel, 3);
    QCOMPARE(rec.siteId, 2);
    QCOMPARE(rec.userId, QStringLiteral("admin"));

    // Labels without ids count as no streams.
    node.setStreamList(tsStreamList({"Main", ""}, {"Sub", ""}));
    QCOMPARE(node.streamList(), tsStreamList());
    // With no streams the record is still produced, with empty stream fields and the requested
    // highRes. A caller has to look at streamId to learn whether there is anything to open.
    rec = node.streamRecord(true, 1, 0);
    QVERIFY(rec.streamId.isEmpty() && rec.streamDisp.isEmpty());
    QVERIFY(rec.highRes);
    QVERIFY(!node.hasLowStream());
}

void tst_NetNode::connectionManagerCalls()
{
    // The same node is used first without and then with a connection manager, so it must look the
    // manager up on each call and not keep what it found earlier.
    const tpNetNode node(new tcTestNode(QStringLiteral("Rec"), host(QStringLiteral("10.0.0.2"), 80, 554)));
    tcFakeSearchListener listener;
    {
        tcFakeNodeEnv noManager(false);
        QVERIFY(!node->isConnected());
        QCOMPARE(node->iconFile(), QStringLiteral("client_off.svg"));
        // The expected message has to be announced before the call that logs it. Qt Test fails the
        // function if an announced message never comes, so this line also checks that the warning
        // is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("openStream"));
        QVERIFY(!node->openStream(nullptr, {}, 0, 1, true));
    }
    tcFakeNodeEnv env;
    // Connections are matched by the node's name and not by its uuid, so this entry alone makes
    // the node count as connected.
    env.mpConnections->mActive.insert(QStringLiteral("Rec"));
    QVERIFY(node->isConnected());
    QCOMPARE(node->iconFile(), QStringLiteral("client-01.svg"));
    // Here the order is site id 2, then channel 5, the reverse of streamRecord(true, 5, 2) below.
    // Both are plain integers, so the compiler does not notice when they are swapped.
    node->openStream(nullptr, {}, 2, 5, true);
    QCOMPARE(env.mpConnections->mStreamRequests.size(), 1);
    QCOMPARE(env.mpConnections->mStreamRequests[0], node->streamRecord(true, 5, 2));
    QCOMPARE(env.mpConnections->mStreamFlags[0], false);

    node->getTimeZoneInfo(&listener);
    // A null listener is accepted and adds no completion, so the count below stays at 1. The
    // listener given on the line before is answered within the call: no event loop runs before the
    // check.
    node->getTimeZoneInfo(nullptr);
    QCOMPARE(listener.mCompleted.size(), 1);
    QCOMPARE(listener.mCompleted[0].first, node);
    QVERIFY(!listener.mCompleted[0].second);
}

// ---------------------------------------------------------------- IPCamera

void tst_NetNode::cameraPorts_data()
{
    // A camera with a single port uses it for RTSP, so the web port becomes 0. Two equal ports
    // count as a single one: 8000 and 8000 give 0 and 8000. A plain node given only 8000 would
    // have it in both places.
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("web");
    QTest::addColumn<int>("rtsp");
    QTest::newRow("web port only") << obj(R"({"portId":554})") << 0 << 554;
    QTest::newRow("both") << obj(R"({"portId":80,"rtspPort":554})") << 80 << 554;
    QTest::newRow("same in both") << obj(R"({"portId":8000,"rtspPort":8000})") << 0 << 8000;
    QTest::newRow("none") << QJsonObject() << 0 << 0;
}

void tst_NetNode::cameraPorts()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, web);
    QFETCH(int, rtsp);
    IPCamera cam(json);
    QCOMPARE(cam.webPort(), web);
    QCOMPARE(cam.rtspPort(), rtsp);
}

void tst_NetNode::cameraStreamUrl()
{
    IPCamera cam(QStringLiteral("Cam"), host(QStringLiteral("10.1.1.2"), 80, 554));
    const QString url = QStringLiteral("rtsp://10.1.1.2:554/StdCh2");
    QCOMPARE(cam.streamUrl(0, 0, QStringLiteral("2"), false, false, PlayTimes()), url);
    PlayTimes t;
    t.base = 1700000000000;
    // Other channel and site numbers, both flags turned and a base time set, yet the URL is the
    // same. For a camera only the host, the RTSP port and the stream id enter it: id "2" gives
    // StdCh2.
    QCOMPARE(cam.streamUrl(7, 3, QStringLiteral("2"), true, true, t), url);
    // Host kind 1 makes the URL use the DDNS name, although the IP address from the constructor is
    // still stored in the node.
    cam.setDdnsName(QStringLiteral("cam.example.net"));
    cam.setHostType(1);
    QCOMPARE(cam.streamUrl(0, 0, QStringLiteral("1"), false, false, PlayTimes()),
             QStringLiteral("rtsp://cam.example.net:554/StdCh1"));
    // Only the IP address follows a DDNS answer.
    cam.setResolvedAddress(QStringLiteral("10.2.2.2"), 9000);
    QCOMPARE(cam.webPort(), 80);
    QCOMPARE(cam.rtspPort(), 554);
}

void tst_NetNode::cameraIconFile_data()
{
    // Shape 0 is a bullet and 1 a dome; the unset -1 and the unlisted 2 both fall back to the lens
    // picture. The _off variant is used when the fake manager has no active entry under the
    // camera's name.
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("file");
    QTest::newRow("generic") << -1 << true << "lens.svg";
    QTest::newRow("other") << 2 << false << "lens_off.svg";
    QTest::newRow("bullet") << 0 << true << "bullet.svg";
    QTest::newRow("dome off") << 1 << false << "dome_off.svg";
}

void tst_NetNode::cameraIconFile()
{
    QFETCH(int, shape);
    QFETCH(bool, connected);
    QFETCH(QString, file);
    tcFakeNodeEnv env;
    IPCamera cam(QStringLiteral("Cam"), tsHostInfo());
    cam.mnShape = shape;
    if (connected)
        env.mpConnections->mActive.insert(QStringLiteral("Cam"));
    QCOMPARE(cam.iconFile(), file);
}

void tst_NetNode::cameraSides()
{
    tpNetNode node = NetNode::createNode(eNodeIPCamera, host(QStringLiteral("10.0.0.3"), 80, 554), "Cam", "");
    QVERIFY(node);
    auto *cam = qobject_cast<IPCamera *>(node.data());
    QVERIFY(cam);
    // The camera is one object that is both a NetNode and a VideoNode. The two base parts may lie
    // at different addresses, so both pointers are brought to VideoNode before they are compared.
    QCOMPARE(qobject_cast<VideoNode *>(node.data()), static_cast<VideoNode *>(cam));
    // The two sides have separate ids, so code holding a camera must know whether it needs the
    // node's uuid or the video side's videoUuid.
    QVERIFY(cam->videoUuid() != cam->uuid());
    QVERIFY(!cam->toJson().contains(QStringLiteral("chInfo")));
    QCOMPARE(cam->fullId(), QStringLiteral("Cam"));
    QVERIFY(!cam->isSearchable());
    QCOMPARE(cam->streamList(), tsStreamList({"Main", "1"}, {"Sub1", "2"}));
    QCOMPARE(cam->streamChoices().size(), 3);

    // The video side shares ownership with the node pointer.
    tpVideoNode video = node->videoNode(4, 9);
    QCOMPARE(video.data(), static_cast<VideoNode *>(cam));
    // The site and channel arguments make no difference for a camera: 4 and 9 give the same
    // pointer as 0 and 0.
    QCOMPARE(node->videoNode(0, 0), video);
    // QPointer watches without owning, so it does not lengthen the object's life. The raw pointer
    // cam does not notice the deletion and must not be used after the last owner is gone.
    QPointer<NetNode> watch(node.data());
    node.reset();
    // Runs any pending deleteLater() at once. Without this the check on the next line would pass
    // even if the deletion had already been queued, because no event loop runs here to carry it
    // out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(watch);
    video.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watch); // cameras go by deferred deletion

    IPCamera loose(QStringLiteral("Loose"), tsHostInfo());
    // This camera lives on the stack and no shared pointer owns it, so it has no ownership to
    // share and answers with null.
    QVERIFY(!loose.videoNode(0, 0));
    // At the camera's own top level a boolean ptzDome is not accepted and leaves -1, unlike in
    // tsChInfo, where true reads as 1. Only the number 1 sets the dome shape here.
    QCOMPARE(IPCamera(obj(R"({"ptzDome":true})")).mnShape, -1);
    QCOMPARE(IPCamera(obj(R"({"ptzDome":1})")).mnShape, 1);
    const IPCamera fromRow(obj(R"({"name":"C2"})"));
    QCOMPARE(fromRow.streamList(), tsStreamList({"Main", "1"}, {"Sub1", "2"}));
    // A row without a stream list gets the default one, and that default is written out again, so
    // the stored row holds the list from the first writing on.
    QCOMPARE(fromRow.toJson().value("strmList").toObject(), fromRow.streamList().toJson());
}

// ---------------------------------------------------------------- DVRecorder

void tst_NetNode::recorderChannelsFromJson()
{
    // Channels are filed by number, so of the two entries for channel 1 the later one replaces the
    // earlier: three entries give two channels, and channel 1 is called "second". An entry without
    // a parent takes the recorder's name.
    const DVRecorder rec(obj(R"({"name":"R","series":"duke","chInfo":[
        {"chInfo":{"channel":1,"name":"first"}},{"chInfo":{"channel":1,"name":"second"}},
        {"chInfo":{"channel":4,"name":"four"},"enabled":true}]})"));
    QCOMPARE(rec.channelCount(), 2);
    QCOMPARE(rec.channelMap(false).value(1)->channelName(), QStringLiteral("second"));
    QCOMPARE(rec.channelMap(false).value(1)->parentName(), QStringLiteral("R"));
    // The argument true limits the map to enabled channels. Channel 1 says nothing about being
    // enabled and is left out, so the default is off.
    QCOMPARE(rec.channelMap(true).keys(), QList<int>{4});
    // The written "channels" value is the number of channels held and not the number of entries
    // read, which was three.
    QCOMPARE(rec.toJson().value("channels").toInt(), 2);
    QCOMPARE(rec.toJson().value("chInfo").toArray().size(), 2);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a list"));
    QCOMPARE(DVRecorder(obj(R"({"chInfo":{"channel":1}})")).channelCount(), 0);
}

void tst_NetNode::recorderChannelOnDemand()
{
    DVRecorder rec(QStringLiteral("R"), tsHostInfo(), QStringLiteral("duke"));
    // Asking for a channel that does not exist creates it with an empty name and files it. The
    // second call must return the same object, and the new channel appears in toJson() from then
    // on, so a mere lookup changes what is stored.
    const tpDVChannel ch = rec.channel(5);
    QVERIFY(ch);
    QCOMPARE(rec.channel(5), ch);
    QVERIFY(ch->channelName().isEmpty());
    QCOMPARE(ch->nodeName(), QStringLiteral("R"));
    QCOMPARE(rec.toJson().value("channels").toInt(), 1);
    // The site number plays no part for a recorder, so 7 and 0 lead to the same channel. This
    // lookup also creates channel 3, which is why the count further down is 2: channels 5 and 3.
    QCOMPARE(rec.videoNode(7, 3), rec.videoNode(0, 3));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no channel"));
    QVERIFY(!rec.channel(-1));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no channel"));
    // Both -1 and 256 lie outside the accepted channel numbers. They are refused with a warning
    // and nothing is created, which the unchanged count of 2 on the next line confirms.
    QVERIFY(!rec.videoNode(0, 256));
    QCOMPARE(rec.channelCount(), 2);

    QMap<int, tpDVChannel> replacement{{1, tpDVChannel(new DVChannel("one", 1, "R"))}, {2, tpDVChannel()}};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropping empty channel"));
    // setChannels() replaces the whole map and does not merge: channels 3 and 5 disappear, the
    // null entry for 2 is dropped with a warning, and only 1 remains.
    rec.setChannels(replacement);
    QCOMPARE(rec.channelMap(false).keys(), QList<int>{1});
}

void tst_NetNode::recorderStreamLists()
{
    const tsStreamList defaults({"Main", "1"}, {"Sub", "2"});
    DVRecorder fromRow(obj(R"({"series":"tank","chInfo":[{"chInfo":{"channel":2}}]})"));
    // A row without a stream list gives the recorder the default list, and the channels read from
    // that row receive the same one.
    QCOMPARE(fromRow.streamList(), defaults);
    QCOMPARE(fromRow.channel(2)->streamList(), defaults);

    const tsStreamList stored({"Main", "5"}, {"Sub", "6"});
    DVRecorder withList(obj(R"({"strmList":{"streamHi":{"streamDisp":"Main","streamId":"5"},
        "streamLo":{"streamDisp":"Sub","streamId":"6"}},"chInfo":[{"chInfo":{"channel":2}}]})"));
    QCOMPARE(withList.channel(2)->streamList(), stored);

    withList.setStreamList(defaults);
    QCOMPARE(withList.channel(2)->streamList(), defaults);
    // setStreamList() hands the list to the channels present at that moment. Channel 9 is created
    // by this very call, later, and starts with an empty list, so code that creates channels on
    // demand must not count on the recorder's streams.
    QVERIFY(withList.channel(9)->streamList().isEmpty());
    QCOMPARE(DVRecorder("R", tsHostInfo(), "eric").streamList(), defaults);
}

void tst_NetNode::streamListsReadInTurn()
{
    // Lists alike and different in turn, one with a stream id that is a number.
    const char *const texts[] = {
        R"({"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}})",
        R"({"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}})",
        R"({"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"3"}})",
        R"({"streamHi":{"streamDisp":"Main","streamId":1},"streamLo":{"streamDisp":"Sub","streamId":"2"}})",
        R"({"streamHi":{"streamDisp":"Main","streamId":"1"},"streamLo":{"streamDisp":"Sub","streamId":"2"}})",
        R"({"streamHi":{"streamDisp":"Main","streamId":"1"}})"};
    // The fourth entry differs from the first only in the missing quotes around its id, and that
    // must matter: the number reads as an empty id while the label "Main" stays. The fifth equals
    // the first again, so nothing from the entry before may carry over. The last has no streamLo,
    // which leaves the low pair empty.
    const tsStreamList expected[] = {{{"Main", "1"}, {"Sub", "2"}}, {{"Main", "1"}, {"Sub", "2"}},
                                     {{"Main", "1"}, {"Sub", "3"}}, {{"Main", ""}, {"Sub", "2"}},
                                     {{"Main", "1"}, {"Sub", "2"}}, {{"Main", "1"}, {}}};
    for (int i = 0; i < 6; ++i) {
        // Only the text with the numeric id gives a warning. It is announced for that round alone,
        // because an announced message that does not come fails the function.
        if (i == 3)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("streamId"));
        QCOMPARE(tsStreamList::fromJson(obj(texts[i])), expected[i]);
    }
}

// ---------------------------------------------------------------- video nodes

void tst_NetNode::fullId_data()
{
    // The id is made of parent, channel number and name, joined by colons. Without a parent, or
    // with a parent equal to the name, it is the name alone, which is why cameraSides() expects
    // just "Cam" for a camera.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::newRow("channel") << "Rec1" << "Door" << "Rec1:3:Door";
    QTest::newRow("same as name") << "Cam" << "Cam" << "Cam";
    QTest::newRow("no parent") << "" << "Door" << "Door";
}

void tst_NetNode::fullId()
{
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(QString, id);
    QCOMPARE(DVChannel(name, 3, parent).fullId(), id);
}

void tst_NetNode::videoNodeJson_data()
{
    // Two layouts are read: a site record with "siteid" and "channelnames", and a channel record
    // with "chInfo". In the site layout the channel number comes from the entry in the list, but
    // the name comes from the site's own "name" key, so the entry's "x" is not used and the name
    // stays empty.
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("audio");
    QTest::newRow("site without name") << obj(R"({"siteid":4,"channelnames":[{"channel":2,"name":"x"}]})") << 4 << 2
                                       << "" << 0;
    QTest::newRow("site with name") << obj(R"({"siteid":4,"name":"Shop"})") << 4 << 0 << "Shop" << 0;
    // An unusable site id becomes 0 and does not reject the record: the name is still read.
    QTest::newRow("bad site id") << obj(R"({"siteid":"four","name":"Shop"})") << 0 << 0 << "Shop" << 0;
    // The audio flags are bits, 1 for input and 2 for output. The text "true" counts and "True"
    // does not, so this row gives 1. In the next rows a boolean true for output gives 2, and the
    // numbers 1 and 1 give 0.
    QTest::newRow("audio text") << obj(R"({"chInfo":{"channel":1},"audioIn":"true","audioOut":"True"})") << 0 << 1
                                << "" << 1;
    QTest::newRow("audio booleans") << obj(R"({"chInfo":{"channel":1},"audioIn":false,"audioOut":true})") << 0 << 1
                                    << "" << 2;
    QTest::newRow("audio numbers") << obj(R"({"chInfo":{"channel":1},"audioIn":1,"audioOut":1})") << 0 << 1 << ""
                                   << 0;
}

void tst_NetNode::videoNodeJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, site);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(int, audio);
    const DVChannel a(json, QStringLiteral("P"));
    QCOMPARE(a.siteId(), site);
    QCOMPARE(a.channelNumber(), channel);
    QCOMPARE(a.channelName(), name);
    QCOMPARE(a.mnAudioFlags, audio);
    QVERIFY(a.streamList().isEmpty());
    QVERIFY(!a.hasLowStream());
    // Two channels built from the same JSON get different ids, so videoUuid identifies the object
    // in memory and cannot be used to find a stored channel again.
    QVERIFY(a.videoUuid() != DVChannel(json, QStringLiteral("P")).videoUuid());

    // Written and read back: equal key for key.
    const QJsonObject written = a.toJson();
    // The written form uses the chInfo layout even for input in the site layout, so this also
    // checks that both kinds of input end in a form that reads back without loss.
    QCOMPARE(DVChannel(written, QStringLiteral("P")).toJson(), written);
}

void tst_NetNode::copyFromKeepsOwnState()
{
    // A record with neither "siteid" nor "chInfo" fits no known layout. The channel is still
    // built, with default channel data and a warning, and the name "x" is not taken over.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("VideoNode.*has bad node JSON"));
    const tpVideoNode bad(new DVChannel(obj(R"({"name":"x"})"), QStringLiteral("R")));
    QCOMPARE(bad->mChInfo, tsChInfo());

    tpVideoNode src(new DVChannel(tsChInfo(3, "Door", 1), QStringLiteral("R")));
    src->mbEnabled = true;
    src->mlTodaySearchMs = 42;
    src->setAudioOut(true);
    src->setStreamList(tsStreamList({"Main", "1"}, {"Sub", "2"}));
    src->mmTimelines.insert(QDate(2024, 1, 1), QByteArray(6000, 1));

    // The target starts with values unlike those of the source, so each field shows afterwards
    // whether it was copied. Its timeline is for another date, so merging the two maps would show
    // as a second key.
    DVChannel dst(QStringLiteral("old"), 1, QStringLiteral("Other"));
    const QString uuid = dst.videoUuid();
    dst.mmTimelines.insert(QDate(2023, 1, 1), QByteArray(10, 2));
    dst.mnCurrentSegment = 4;
    dst.copyFrom(src);
    QCOMPARE(dst.mChInfo, src->mChInfo);
    QCOMPARE(dst.nodeName(), QStringLiteral("R"));
    QVERIFY(dst.isEnabled());
    QCOMPARE(dst.mlTodaySearchMs, qint64(42));
    QVERIFY(dst.audioOut() && !dst.audioIn());
    QCOMPARE(dst.streamList(), src->streamList());
    // The id, the timelines and the current segment belong to the object and survive the copy.
    // What describes the channel, such as its name, parent, streams, audio flags and enabled
    // state, comes from the source.
    QCOMPARE(dst.videoUuid(), uuid);
    QCOMPARE(dst.mmTimelines.keys(), QList<QDate>{QDate(2023, 1, 1)});
    QCOMPARE(dst.mnCurrentSegment, 4);
}

void tst_NetNode::nodeIdFromJson_data()
{
    // The parts are joined by colons: parent, site and name for a server channel, parent and name
    // for other channels. A type that is not known counts as such an other channel. Without chInfo
    // the plain name is the id.
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("id");
    QTest::newRow("server channel") << obj(R"({"chInfo":{"channel":2,"name":"Gate"},"parent":"Srv",
        "typeId":"Corvalisten DVChan","site":"Shop"})") << "Srv:Shop:Gate";
    QTest::newRow("recorder channel") << obj(R"({"chInfo":{"channel":2,"name":"Gate"},"parent":"Rec",
        "typeId":"DVChannel"})") << "Rec:Gate";
    QTest::newRow("unknown type") << obj(R"({"chInfo":{"name":"Gate"},"parent":"Rec","typeId":"zzz"})")
                                  << "Rec:Gate";
    QTest::newRow("node") << obj(R"({"name":"Cam1","typeId":"IP Camera"})") << "Cam1";
    QTest::newRow("nothing") << obj(R"({"name":7})") << "";
}

void tst_NetNode::nodeIdFromJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, id);
    QCOMPARE(NetNode::nodeIdFromJson(json), id);
}

// ---------------------------------------------------------------- factories

void tst_NetNode::factoryChoices_data()
{
    // An empty type name in a row means that the factory must return null with a warning. Type 4
    // is the camera and 5 the recorder; for recorders the family decides further.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("typeName");
    QTest::newRow("camera") << 4 << "" << "IP Camera";
    QTest::newRow("registered family") << 5 << "duke" << "DVR / NVR";
    QTest::newRow("jenny") << 5 << "jenny" << "";
    QTest::newRow("none") << 5 << "none" << "";
    QTest::newRow("unknown family") << 5 << "acme" << "";
    QTest::newRow("family not registered") << 5 << "tank" << "";
    // Types outside 4 and 5 are refused even though the family passed with them, "duke", has a
    // maker: the family counts only once the type says recorder.
    for (int type : {0, 2, 3, 6, 8, -1})
        QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type))) << type << "duke" << "";
}

void tst_NetNode::factoryChoices()
{
    QFETCH(int, type);
    QFETCH(QString, series);
    QFETCH(QString, typeName);
    // Registers the makers for family 2, which the "duke" row relies on. This runs again for each
    // row, so registering the same family twice must do no harm. The entry is not taken back
    // afterwards, and the "tank" row works only while no earlier test registers that family.
    NetNode::registerRecorderFamily(
        2, [](const QString &n, const tsHostInfo &h) { return NetNode::adopt(new DVRecorder(n, h, "duke")); },
        [](const QJsonObject &j) { return NetNode::adopt(new DVRecorder(j)); });
    if (typeName.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error: create"));
    const tpNetNode node = NetNode::createNode(type, host("10.0.0.1", 80, 554), "N", series);
    QCOMPARE(node ? node->typeName() : QString(), typeName);
    if (node) {
        QCOMPARE(node->name(), QStringLiteral("N"));
        QCOMPARE(node->hostInfo(), host("10.0.0.1", 80, 554));
        // The object must know its own shared owner, because other parts ask it for
        // sharedFromThis(). That is why the makers above return their nodes through
        // NetNode::adopt().
        QCOMPARE(node.data(), node->sharedFromThis().data());
    }
    // Stored rows choose by "series".
    if (type == 5) {
        QJsonObject row{{"name", "N"}};
        if (!series.isEmpty())
            row.insert("series", series);
        if (typeName.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error: createFromJson"));
        // The stored row has a series but no type number, so for recorders both ways in,
        // createNode() and createFromJson(), must agree on which families can be made.
        QCOMPARE(bool(NetNode::createFromJson(row)), !typeName.isEmpty());
    }
}

void tst_NetNode::defaultStreams()
{
    // The camera's low stream is labelled "Sub1" and the others' "Sub". Labels are compared and
    // stored as text, so the two spellings are not interchangeable.
    QCOMPARE(NetNode::defaultStreamList(4), tsStreamList({"Main", "1"}, {"Sub1", "2"}));
    QCOMPARE(NetNode::defaultStreamList(5), tsStreamList({"Main", "1"}, {"Sub", "2"}));
    QCOMPARE(NetNode::defaultStreamList(1), tsStreamList({"Main", "1"}, {"Sub", "2"}));
    // The list holds at most a high and a low stream, while the choices may offer more: the camera
    // has a third entry, "Sub2", that is not in its default list.
    QCOMPARE(NetNode::defaultStreamChoices(4),
             (QList<tsStreamRef>{{"Main", "1"}, {"Sub1", "2"}, {"Sub2", "3"}}));
    QCOMPARE(NetNode::defaultStreamChoices(7), (QList<tsStreamRef>{{"Main", "profile1"}, {"Sub", "profile2"}}));
    QCOMPARE(NetNode::defaultStreamChoices(0), (QList<tsStreamRef>{{"Main", "1"}, {"Sub", "2"}}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("createFromJson"));
    // A row without "series", and one whose series is a number, are both refused with null, so
    // callers have to test the result before using it.
    QVERIFY(!NetNode::createFromJson(obj(R"({"name":"x"})")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("createFromJson"));
    QVERIFY(!NetNode::createFromJson(obj(R"({"series":3})")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unknown node type"));
    QVERIFY(!NetNode::createNodeFromJson(6, QJsonObject()));
}

// ---------------------------------------------------------------- day searches and recording maps

void tst_NetNode::daySearchKeysAndDates()
{
    const tpNetNode node(new tcTestNode(QStringLiteral("R"), tsHostInfo()));
    tcFakeSearchListener listener;
    tpVideoNode ch(new DVChannel(QStringLiteral("c"), 3, QStringLiteral("R")));
    // The request is filed under site id times 256 plus channel number: 2 * 256 + 3 = 515, the key
    // asked for below.
    ch->mnSiteId = 2;
    node->buildDaySearch(ch, QDate(2022, 3, 9), &listener);
    const tpSearchReq req = node->searchRequest(515);
    QVERIFY(req);
    QCOMPARE(req->node, node);
    QCOMPARE(req->channel, ch);
    QCOMPARE(req->mode, 0x20000);
    // The month is kept as one number, year times 100 plus month, so March 2022 is 202203. The
    // recording maps use the same form.
    QCOMPARE(req->month, 202203);
    QCOMPARE(req->day, 9);
    QCOMPARE(req->date, QDate(2022, 3, 9));
    QCOMPARE(req->path, QStringLiteral("2022-03-09T00:00:00|2022-03-09T23:59:59"));
    QCOMPARE(req->listener, static_cast<RecordingSearchInterface *>(&listener));
    QCOMPARE(req->modeName(), QStringLiteral("Recordings/Days"));

    node->buildDaySearch(ch, QDate(2022, 3, 10), &listener);
    // The day is not part of the key, so a channel has one request at a time and a search for the
    // 10th replaces that for the 9th. The old request stays readable through req, which still
    // shares it.
    QVERIFY(node->searchRequest(515) != req);
    // Without a channel the request goes under key 0. Together with 515 that makes the two
    // requests counted below; the invalid date in between files nothing.
    node->buildDaySearch(tpVideoNode(), QDate(2022, 3, 9), nullptr);
    QVERIFY(node->searchRequest(0));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid date"));
    node->buildDaySearch(ch, QDate(), nullptr);
    QCOMPARE(node->searchRequestCount(), 2);
    // Channel 3 on site 0 would have key 3, so this shows that the site is really part of the key.
    QVERIFY(!node->searchRequest(3));
    node->removeSearchRequest(-1); // the requests hold the node
}

void tst_NetNode::startDaySearch()
{
    const tpNetNode node(new tcTestNode(QStringLiteral("R"), tsHostInfo()));
    const tpVideoNode ch(new DVChannel(QStringLiteral("c"), 3, QStringLiteral("R")));
    {
        tcFakeNodeEnv noManager(false);
        node->startDaySearch(ch, QDate(2022, 3, 9), nullptr);
        // Without a connection manager there is nobody to run the search, so no request may be
        // left behind in the node's map.
        QVERIFY(node->searchRequestCount() == 0);
    }
    tcFakeNodeEnv env;
    node->startDaySearch(ch, QDate(2022, 3, 9), nullptr);
    QCOMPARE(env.mpConnections->mSearches.size(), 1);
    QCOMPARE(env.mpConnections->mSearches[0].first, QStringLiteral("R"));
    // The manager must get the very object that the node filed and not a copy, since the answer is
    // later matched with it. The site id is 0 here, so the key is the channel number, 3.
    QCOMPARE(env.mpConnections->mSearches[0].second, node->searchRequest(3));

    // A day that cannot be searched sends nothing, not the request already stored.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("invalid date"));
    node->startDaySearch(ch, QDate(), nullptr);
    QCOMPARE(env.mpConnections->mSearches.size(), 1);
    node->removeSearchRequest(-1);
}

// The result says whether the map is empty now and not whether something was removed. Removing 1
// gives true while it is the only request, but false when channel 2 is still waiting. An unknown
// key such as 7 also gives false then, and -1 clears everything and gives true.
void tst_NetNode::removeSearchRequest()
{
    const tpNetNode node(new tcTestNode(QStringLiteral("R"), tsHostInfo()));
    const tpVideoNode a(new DVChannel(QStringLiteral("a"), 1, QStringLiteral("R")));
    const tpVideoNode b(new DVChannel(QStringLiteral("b"), 2, QStringLiteral("R")));
    node->buildDaySearch(a, QDate(2022, 3, 9), nullptr);
    QVERIFY(node->removeSearchRequest(1));
    node->buildDaySearch(a, QDate(2022, 3, 9), nullptr);
    node->buildDaySearch(b, QDate(2022, 3, 9), nullptr);
    QVERIFY(!node->removeSearchRequest(1));
    QVERIFY(!node->removeSearchRequest(7));
    QVERIFY(node->removeSearchRequest(-1));
    QVERIFY(node->searchRequestCount() == 0);
}

void tst_NetNode::noteTodaySearch()
{
    tcTestNode node(QStringLiteral("R"), tsHostInfo());
    const tpVideoNode given(new DVChannel(QStringLiteral("a"), 1, QStringLiteral("R")));
    // Only a search of the current day leaves a time stamp; yesterday's leaves it at 0.
    node.noteTodaySearch(QDate::currentDate().addDays(-1), given);
    QCOMPARE(given->mlTodaySearchMs, qint64(0));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    node.noteTodaySearch(QDate::currentDate(), given);
    QVERIFY(given->mlTodaySearchMs >= before);

    const tpVideoNode live(new DVChannel(QStringLiteral("a"), 1, QStringLiteral("R")));
    // With the hook set, the stamp goes to the video node it returns and not to the one passed in.
    // The given node is set back to 0 first, so that it can show it was left alone.
    tnNodeHooks::gfResolveVideoNode = [live](const tpVideoNode &) { return live; };
    given->mlTodaySearchMs = 0;
    node.noteTodaySearch(QDate::currentDate(), given);
    // The hook is global and its lambda shares ownership of live. It is cleared before the checks,
    // since a failing check returns early and would leave it to later tests.
    tnNodeHooks::gfResolveVideoNode = nullptr;
    QCOMPARE(given->mlTodaySearchMs, qint64(0));
    QVERIFY(live->mlTodaySearchMs >= before);
}

void tst_NetNode::recordingDays()
{
    tcTestNode node;
    node.addRecordingDays(0, 202403, 5);
    // The top bit is set even when the mask has no days. A month that was answered without
    // recordings is thereby different from one never asked about, for which value() gives 0. As an
    // int the result is negative, so it must not be tested with "greater than 0".
    QCOMPARE(node.recordingDays(202403).value(5), int(0x80000000));
    node.addRecordingDays(0x1, 202403, 517);
    node.addRecordingDays(0x4, 202403, 517);
    // Masks for the same month and channel are combined and not replaced: 0x1 and 0x4 together
    // with the top bit give 0x80000005.
    QCOMPARE(node.recordingDays(202403).value(517), int(0x80000005));
    QVERIFY(node.recordingDays(202402).isEmpty());
    // Day masks and timelines are filed separately, so noting days for a month creates no timeline
    // for it.
    QVERIFY(node.timelines(202403).isEmpty());

    DVChannel ch(QStringLiteral("c"), 5, QStringLiteral("R"));
    ch.mnSiteId = 2;
    QCOMPARE(ch.channelKey(), 517);
    QCOMPARE(DVChannel(QStringLiteral("c"), 5, QStringLiteral("R")).channelKey(), 5);
}

void tst_NetNode::recordingsAround_data()
{
    // The recordings are filed by month, so the day before or after may lie under another month
    // key or in another year. These rows put the boundary inside the three days: 29 or 28 February
    // before 1 March, and 31 December before 1 January.
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QList<QDate>>("days");
    QTest::newRow("first of March, leap year") << QDateTime(QDate(2024, 3, 1), QTime(12, 0))
                                               << QList<QDate>{QDate(2024, 2, 29), QDate(2024, 3, 1), QDate(2024, 3, 2)};
    QTest::newRow("first of March") << QDateTime(QDate(2023, 3, 1), QTime(0, 0))
                                    << QList<QDate>{QDate(2023, 2, 28), QDate(2023, 3, 1), QDate(2023, 3, 2)};
    QTest::newRow("new year") << QDateTime(QDate(2024, 1, 1), QTime(1, 0))
                              << QList<QDate>{QDate(2023, 12, 31), QDate(2024, 1, 1), QDate(2024, 1, 2)};
}

void tst_NetNode::recordingsAround()
{
    QFETCH(QDateTime, time);
    QFETCH(QList<QDate>, days);
    tcTestNode node;
    const tpVideoNode src(new DVChannel(QStringLiteral("c"), 5, QStringLiteral("R")));
    QList<RecordingSegmentRecord> expected;
    // Neighbouring days and other channels must stay out.
    for (const QDate &d : QList<QDate>{days[0].addDays(-1), days[0], days[1], days[2], days[2].addDays(1)}) {
        RecordingSegmentRecord seg;
        seg.start = QDateTime(d, QTime(8, 0));
        // Using the day of the month as the length makes each day's segment different, so one from
        // a wrong day would be noticed in the comparison.
        seg.len = d.day();
        node.setRecordings({seg}, QByteArray(6000, 1), monthKey(d), d.day(), 5);
        // Channel 6 gets other segments and a timeline of twos. If the lookup mixed up channels,
        // the result would be too long or the timeline check would find 2 instead of 1.
        node.setRecordings({seg, seg}, QByteArray(6000, 2), monthKey(d), d.day(), 6);
        if (days.contains(d))
            expected.append(seg);
    }
    QCOMPARE(node.recordingsAround(time, src), expected);
    // The call has a side effect: it copies the asked day's timeline into the channel. The
    // segments are only returned, and the channel's own list stays empty, as the next line shows.
    QCOMPARE(src->mmTimelines.value(time.date()), QByteArray(6000, 1));
    QVERIFY(src->mlSegments.isEmpty());
}

void tst_NetNode::sharedSegmentsOnce()
{
    // Days searched on the client's clock overlap the recorder's: a segment across midnight
    // comes back with both days, and an earlier day's answer may end after a later one's start.
    tcTestNode node;
    const QDate day(2026, 12, 12);
    const tpVideoNode src(new DVChannel(QStringLiteral("c"), 1, QStringLiteral("R")));
    const auto seg = [](const QDateTime &aStart, int anLen) {
        RecordingSegmentRecord r;
        r.start = aStart;
        r.len = anLen;
        return r;
    };
    // Segment a runs 86400 seconds, from 20:30 on the 11th to 20:30 on the 12th, where b takes
    // over. Segment c, at 09:00 on the 12th, lies entirely within a.
    const RecordingSegmentRecord a = seg(QDateTime(day.addDays(-1), QTime(20, 30)), 86400);
    const RecordingSegmentRecord b = seg(QDateTime(day, QTime(20, 30)), 86400);
    const RecordingSegmentRecord c = seg(QDateTime(day, QTime(9, 0)), 60);
    node.setRecordings({a, b}, QByteArray(6000, 1), monthKey(day), day.day(), 1);
    node.setRecordings({b}, QByteArray(6000, 1), monthKey(day), day.day() + 1, 1);
    // c starts on the 12th but is filed with the 11th, so going through the days in order is not
    // enough. Simply joining the three lists would give a, c, a, b, b; the result has to be
    // ordered by start with each segment once: a, c, b.
    node.setRecordings({a, c}, QByteArray(6000, 1), monthKey(day), day.day() - 1, 1);
    QCOMPARE(node.recordingsAround(QDateTime(day, QTime(23, 59, 45)), src), (QList<RecordingSegmentRecord>{a, c, b}));
}

// One channel's list of a day: asked at a moment, its last recording ending at another
// (none: an empty list).
struct tsListSeen
{
    int channel;
    QDate day;
    QDateTime asked;
    QDateTime lastEnd;
};
// Needed so that QTest::addColumn and QFETCH can carry a list of this type in a QVariant. The
// macro specialises a Qt template and has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(QList<tsListSeen>)

// A Date the recorder dated an answer with, and when the answer was received.
struct tsClockReading
{
    QDateTime dated;
    QDateTime received;
    // What noteRecorderClock() must return for this reading: true when it is now the one held,
    // false when it was ignored.
    bool taken;
};
Q_DECLARE_METATYPE(QList<tsClockReading>)

void tst_NetNode::clockAhead_data()
{
    // The recorder's clock is what it dates its answers with; its lists never move it. A Date over
    // 15 minutes off the client's clock is not the recordings' clock (an unset clock, a front end on
    // a clock of its own, local time written as GMT): ignored, the reading held stays, and it is
    // logged once until a Date within the bound comes again.
    QTest::addColumn<QList<tsClockReading>>("readings");
    QTest::addColumn<QList<tsListSeen>>("lists");
    // The recorder's clock minus the client's, in milliseconds, so a recorder running behind gives
    // a negative value.
    QTest::addColumn<qint64>("ahead");
    QTest::addColumn<int>("logged"); // warnings of a Date far off
    QTest::addColumn<bool>("known");  // its clock known: a reading held, or no Date ignored
    const QDate day(2026, 12, 17);
    const auto t = [day](int h, int m, int s = 0) { return QDateTime(day, QTime(h, m, s)); };
    // Builds the Date a recorder would send: the client's local moment in UTC, moved by the number
    // of seconds the recorder's clock is off.
    const auto utc = [](const QDateTime &aLocal, int anSecs) { return aLocal.toUTC().addSecs(anSecs); };
    const QDateTime noon = t(12, 0);
    const QList<tsListSeen> noLists;
    // A Date names its second: the middle of it is taken.
    QTest::newRow("none read: the client's clock") << QList<tsClockReading>{} << noLists << qint64(0) << 0 << true;
    // 300 seconds behind is -300000 ms, and the half second added for the middle of the named
    // second makes it -299500.
    QTest::newRow("five minutes behind") << QList<tsClockReading>{{utc(noon, -300), noon, true}} << noLists
                                         << qint64(-299500) << 0 << true;
    QTest::newRow("thirteen minutes ahead") << QList<tsClockReading>{{utc(noon, 780), noon, true}} << noLists
                                            << qint64(780500) << 0 << true;
    // The clocks agree, but the answer came 300 ms into the second: 500 - 300 leaves 200. The time
    // of receipt is thus used in milliseconds although the Date has only whole seconds.
    QTest::newRow("right") << QList<tsClockReading>{{utc(noon, 0), noon.addMSecs(300), true}} << noLists
                           << qint64(200) << 0 << true;
    QTest::newRow("set meanwhile: the latest counts")
        << QList<tsClockReading>{{utc(noon, -300), noon, true}, {utc(noon.addSecs(10), 60), noon.addSecs(10), true}}
        << noLists << qint64(60500) << 0 << true;
    // The order of receipt decides, not the order of the calls: an answer that another thread
    // reports late must not undo a newer one.
    QTest::newRow("a reading received before the one held is ignored")
        << QList<tsClockReading>{{utc(noon.addSecs(10), 60), noon.addSecs(10), true}, {utc(noon, -300), noon, false}}
        << noLists << qint64(60500) << 0 << true;
    QTest::newRow("an unreadable Date is ignored")
        << QList<tsClockReading>{{utc(noon, -60), noon, true}, {QDateTime(), noon.addSecs(1), false}} << noLists
        << qint64(-59500) << 0 << true;
    // The drift bound.
    QTest::newRow("fourteen minutes ahead is taken") << QList<tsClockReading>{{utc(noon, 840), noon, true}}
                                                     << noLists << qint64(840500) << 0 << true;
    QTest::newRow("fourteen minutes behind is taken") << QList<tsClockReading>{{utc(noon, -840), noon, true}}
                                                      << noLists << qint64(-839500) << 0 << true;
    // Three Dates far off in a row give one warning. Nothing was held before, so the clock stays
    // at 0 and counts as unknown, whereas the row without readings counts as known because no Date
    // was refused.
    QTest::newRow("sixteen minutes ahead is ignored, logged once")
        << QList<tsClockReading>{{utc(noon, 960), noon, false}, {utc(noon.addSecs(5), 960), noon.addSecs(5), false},
                                 {utc(noon.addSecs(9), 960), noon.addSecs(9), false}}
        << noLists << qint64(0) << 1 << false;
    // The clock stays known here because the earlier reading, one minute behind, is still held:
    // -60000 + 500 = -59500.
    QTest::newRow("an hour ahead: the reading held stays")
        << QList<tsClockReading>{{utc(noon, -60), noon, true}, {utc(noon.addSecs(5), 3600), noon.addSecs(5), false}}
        << noLists << qint64(-59500) << 1 << true;
    QTest::newRow("two hours ahead is ignored")
        << QList<tsClockReading>{{utc(noon, 7200), noon, false}} << noLists << qint64(0) << 1 << false;
    QTest::newRow("five hours behind is ignored")
        << QList<tsClockReading>{{utc(noon, -18000), noon, false}} << noLists << qint64(0) << 1 << false;
    QTest::newRow("a day off is ignored") << QList<tsClockReading>{{utc(noon, -86400), noon.addMSecs(500), false}}
                                          << noLists << qint64(0) << 1 << false;
    QTest::newRow("decades off are ignored")
        << QList<tsClockReading>{{utc(noon, -60), noon, true},
                                 {QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), noon.addSecs(5), false},
                                 {utc(noon.addSecs(6), 86401), noon.addSecs(6), false}}
        << noLists << qint64(-59500) << 1 << true;
    // Logged again only after a Date within the bound came between.
    QTest::newRow("far off, right, far off again: logged twice")
        << QList<tsClockReading>{{utc(noon, 7200), noon, false},
                                 {utc(noon.addSecs(3), 7200), noon.addSecs(3), false},
                                 {utc(noon.addSecs(5), 30), noon.addSecs(5), true},
                                 {utc(noon.addSecs(8), -18000), noon.addSecs(8), false}}
        << noLists << qint64(30500) << 2 << true;
    // Lists as recorders answer a day's search, after the client's midnight: clipped to 23:59:59,
    // a motion channel's last recording at 23:57:30, a file listed with its planned end ahead.
    const QDate before = day.addDays(-1);
    const QDateTime after(day, QTime(0, 0, 30));
    // If lists counted, these would point in different directions: the second ends two and a half
    // minutes before midnight, and the third ends 780 seconds after the moment it was asked for.
    // The expected offset is still 0.
    const QList<tsListSeen> lists{{1, before, after, QDateTime(before, QTime(23, 59, 59))},
                                  {2, before, after, QDateTime(before, QTime(23, 57, 30))},
                                  {3, day, t(23, 52), t(23, 52).addSecs(780)},
                                  {4, day, noon, t(8, 0)}};
    QTest::newRow("lists tell nothing") << QList<tsClockReading>{} << lists << qint64(0) << 0 << true;
    QTest::newRow("lists beside a reading") << QList<tsClockReading>{{utc(after, -300), after, true}} << lists
                                            << qint64(-299500) << 0 << true;
}

void tst_NetNode::clockAhead()
{
    QFETCH(QList<tsClockReading>, readings);
    QFETCH(QList<tsListSeen>, lists);
    QFETCH(qint64, ahead);
    QFETCH(int, logged);
    QFETCH(bool, known);
    tcTestNode node;
    // The warnings must say which recorder they are about, so the node gets a name that can be
    // looked for in the text.
    node.setName(QStringLiteral("NVR"));
    for (const tsListSeen &l : lists) {
        QList<RecordingSegmentRecord> list;
        if (l.lastEnd.isValid()) {
            RecordingSegmentRecord r;
            // Starting 600 seconds before the wanted end with a length of 600 makes the last
            // segment end exactly at lastEnd.
            r.start = l.lastEnd.addSecs(-600);
            r.len = 600;
            list << r;
        }
        node.setRecordings(list, QByteArray(6000, 1), monthKey(l.day), l.day.day(), l.channel);
        RecordingSearch search;
        search.channel = tpVideoNode(new DVChannel(QStringLiteral("c"), l.channel, QStringLiteral("R")));
        search.date = l.day;
        search.askedMs = l.asked.toMSecsSinceEpoch();
        node.noteDaySearch(search);
    }
    // Cleared only after the lists were filed, so that the count below covers the readings alone.
    gCaught.clear();
    const QtMessageHandler previous = qInstallMessageHandler(catchMessage);
    QList<bool> taken;
    for (const tsClockReading &r : readings)
        taken << node.noteRecorderClock(r.dated, r.received.toMSecsSinceEpoch());
    qInstallMessageHandler(previous);
    // The results are collected first and checked here, once the previous message handler is back.
    // A check inside the reading loop could return early and leave catchMessage installed.
    for (int i = 0; i < readings.size(); ++i)
        QVERIFY2(taken.at(i) == readings.at(i).taken, qPrintable(QStringLiteral("reading %1").arg(i)));
    // Asked one second after the last reading. Both clocks advance alike, so the offset must come
    // out the same as at the moment of receipt.
    const qint64 now = readings.isEmpty() ? QDateTime::currentMSecsSinceEpoch()
                                          : readings.last().received.toMSecsSinceEpoch() + 1000;
    QCOMPARE(node.clockAheadMs(now), ahead);
    QCOMPARE(node.clockKnown(), known);
    const QStringList warned = gCaught.filter(QStringLiteral("noteRecorderClock"));
    QCOMPARE(warned.size(), logged);
    for (const QString &w : warned)
        QVERIFY2(w.contains(QStringLiteral("NVR")) && w.contains(QStringLiteral("ignored")), qPrintable(w));
}

void tst_NetNode::clockFromAnyThread()
{
    // Readings come from the connection (GUI thread) and from stream sessions (their own threads)
    // while the playback rule reads the clock: the latest received stands.
    tcTestNode node;
    const qint64 base = QDateTime::currentMSecsSinceEpoch();
    const QDateTime dated = QDateTime::fromMSecsSinceEpoch(base, Qt::UTC);
    QList<QThread *> threads;
    // Thread i dates its readings base plus i seconds and receives them at base + 4n + i. Those
    // times run through 0 to 7999 ms without a repeat, so there is exactly one latest reading
    // however the threads are interleaved. The lambdas refer to node and dated, so all threads
    // must have ended before these leave scope.
    for (int i = 0; i < 4; ++i)
        threads << QThread::create([&node, &dated, base, i] {
            for (int n = 0; n < 2000; ++n)
                node.noteRecorderClock(dated.addSecs(i), base + qint64(n) * 4 + i);
        });
    for (QThread *t : threads)
        t->start();
    // The values read here are not checked, since they depend on timing. The loop is there to read
    // the clock while the other threads are writing it.
    for (int n = 0; n < 2000; ++n)
        node.clockAheadMs(base);
    for (QThread *t : threads) {
        QVERIFY(t->wait(30000));
        delete t;
    }
    // The last received: thread 3's last reading (at base + 7999), dated base + 3 s.
    QCOMPARE(node.clockAheadMs(base), qint64(3000 + 500 - 7999));
}

void tst_NetNode::recorderClock_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("daylight");
    QTest::addColumn<QDateTime>("wall");   // the recorder's clock
    QTest::addColumn<QDateTime>("moment"); // the same moment in UTC
    // A POSIX time zone rule: daylight time runs from the second Sunday in March to the first
    // Sunday in November, changing at 02:00 when no time is given. In 2026 these are 8 March and 1
    // November, the dates used below.
    const QString us = QStringLiteral("M3.2.0,M11.1.0");
    // Both columns are built as UTC times, so neither is shifted by the time zone of the machine.
    // In the wall column the UTC mark has no meaning of its own; only date and time count.
    const auto d = [](int m, int dd, int h, int mi) { return QDateTime(QDate(2026, m, dd), QTime(h, mi), Qt::UTC); };
    QTest::newRow("winter") << us << true << d(1, 10, 8, 0) << d(1, 10, 13, 0);
    // The offset is four hours in summer and five in winter, so 08:00 is 12:00 UTC here and 13:00
    // UTC in the row above.
    QTest::newRow("summer") << us << true << d(7, 10, 8, 0) << d(7, 10, 12, 0);
    // 01:30 is still before the change at 02:00, so five hours apply and give 06:30 UTC. At 08:00
    // on the same day four hours apply, so the date alone does not settle the offset.
    QTest::newRow("before the spring change") << us << true << d(3, 8, 1, 30) << d(3, 8, 6, 30);
    QTest::newRow("after the spring change") << us << true << d(3, 8, 8, 0) << d(3, 8, 12, 0);
    QTest::newRow("after the fall change") << us << true << d(11, 1, 8, 0) << d(11, 1, 13, 0);
    // 01:00-02:00 of the fall change is shown twice: a single time is its first showing.
    QTest::newRow("in the hour shown twice") << us << true << d(11, 1, 1, 30) << d(11, 1, 5, 30);
    // With daylight time switched off the standard offset holds in July too, even though a rule is
    // stored. A missing rule, in the next row, has the same effect.
    QTest::newRow("daylight switched off") << us << false << d(7, 10, 8, 0) << d(7, 10, 13, 0);
    QTest::newRow("no rule") << QString() << true << d(7, 10, 8, 0) << d(7, 10, 13, 0);
}

void tst_NetNode::recorderClock()
{
    QFETCH(QString, rule);
    QFETCH(bool, daylight);
    QFETCH(QDateTime, wall);
    QFETCH(QDateTime, moment);
    tcTestNode node;
    tsRecorderZone zone;
    zone.gmtOffset = -18000;
    // The full offset from UTC in summer, -4 hours, and not the one hour added to the standard
    // offset.
    zone.dstOffset = -14400;
    zone.rule = rule;
    zone.dst = daylight;
    zone.known = true;
    node.setZone(zone);
    const QDateTime local = node.fromRecorderTime(wall.date(), wall.time());
    // Compared as milliseconds since 1970, because the two values are expressed in different time
    // zones and only the moment matters.
    QCOMPARE(local.toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
    QCOMPARE(node.toRecorderTime(moment.toMSecsSinceEpoch()), wall);

    // A recorder on the client's own clock reads as the client's local time, in any season.
    zone.local = true;
    node.setZone(zone);
    const QDateTime same = node.fromRecorderTime(wall.date(), wall.time());
    QCOMPARE(same.date(), wall.date());
    QCOMPARE(same.time(), wall.time());
}

void tst_NetNode::daySearchSpans_data()
{
    // The client's clock, a day, and the span asked for it (UTC): from the day's first moment to the
    // last second before the next day's.
    QTest::addColumn<QString>("clientZone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");
    const QString santiago = QStringLiteral("America/Santiago");
    // The day begins at UTC-3 and ends at UTC-4, so from 03:00Z it takes 25 hours to the next
    // midnight at 04:00Z, and the last second is 03:59:59Z. Adding 24 hours to the start would
    // lose the repeated hour.
    QTest::newRow("25-hour day, 23:00-24:00 shown twice")
        << santiago << QDate(2026, 4, 4) << "2026-04-04T03:00:00Z" << "2026-04-05T03:59:59Z";
    QTest::newRow("the day before a change at 24:00")
        << santiago << QDate(2026, 9, 5) << "2026-09-05T04:00:00Z" << "2026-09-06T03:59:59Z";
    // The clock jumps from 24:00 to 01:00, so this day has no midnight. Its first moment is 01:00
    // at UTC-3, which is 04:00Z, directly after the end of the day before. Its end, 23 hours
    // later, comes from the next day's start at 03:00Z.
    QTest::newRow("23-hour day, begins at 01:00")
        << santiago << QDate(2026, 9, 6) << "2026-09-06T04:00:00Z" << "2026-09-07T02:59:59Z";
    const QString ny = QStringLiteral("America/New_York");
    QTest::newRow("25-hour day, change at 02:00")
        << ny << QDate(2026, 11, 1) << "2026-11-01T04:00:00Z" << "2026-11-02T04:59:59Z";
    // New York begins this day at UTC-5 and ends it at UTC-4, so 05:00Z to 04:00Z the next day is
    // 23 hours, again less one second.
    QTest::newRow("23-hour day, change at 02:00")
        << ny << QDate(2026, 3, 8) << "2026-03-08T05:00:00Z" << "2026-03-09T03:59:59Z";
}

void tst_NetNode::daySearchSpans()
{
    QFETCH(QString, clientZone);
    QFETCH(QDate, day);
    QFETCH(QString, start);
    QFETCH(QString, stop);
    // Has to exist before the searches are built, because the day is turned into moments on the
    // client's clock, and it must stay in scope until the last of them is checked.
    const tcLibcZone client(clientZone);
    tcFakeSearchListener listener;
    const tpVideoNode ch(new DVChannel(QStringLiteral("c"), 1, QStringLiteral("S")));
    // A node's own search path gets the span's moments; the maker's server writes them in UTC.
    const QSharedPointer<tcTestNode> node(new tcTestNode(QStringLiteral("R"), tsHostInfo()));
    QVERIFY(node->buildDaySearch(ch, day, &listener));
    QCOMPARE(node->mdtSpan.first.toUTC().toString(Qt::ISODate), start);
    QCOMPARE(node->mdtSpan.second.toUTC().toString(Qt::ISODate), stop);
    const tpNetNode server(new CQServer(QStringLiteral("S"), tsHostInfo()));
    QVERIFY(server->buildDaySearch(ch, day, &listener));
    QCOMPARE(server->searchRequest(1)->path,
             QStringLiteral("search/0/1/1?source=server&start=%1&stop=%2").arg(start, stop));
}

void tst_NetNode::timelineCaching()
{
    tcTestNode node;
    const QDate day(2024, 5, 10);
    const QDateTime time(day, QTime(10, 0));
    const tpVideoNode src(new DVChannel(QStringLiteral("c"), 1, QStringLiteral("R")));
    QVERIFY(node.recordingsAround(time, src).isEmpty());
    // With nothing filed for the day the channel still gets a timeline, 6000 zero bytes, so code
    // that draws it finds the full length.
    QCOMPARE(src->mmTimelines.value(day), QByteArray(6000, '\0'));

    src->mmTimelines[day] = QByteArray(6000, 3);
    node.setRecordings({}, QByteArray(), monthKey(day), 10, 1);
    node.recordingsAround(time, src);
    // An empty timeline in the node's map means there is nothing to offer and must not overwrite
    // the one the channel already has. The full one filed next does replace it: threes become
    // fours.
    QCOMPARE(src->mmTimelines.value(day), QByteArray(6000, 3));

    node.setRecordings({}, QByteArray(6000, 4), monthKey(day), 10, 1);
    node.recordingsAround(time, src);
    QCOMPARE(src->mmTimelines.value(day), QByteArray(6000, 4));
    // Timelines of a month are looked up by channel key first and then by day of the month.
    QCOMPARE(node.timelines(monthKey(day)).value(1).value(10), QByteArray(6000, 4));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("without a source"));
    QVERIFY(node.recordingsAround(time, tpVideoNode()).isEmpty());
}

void tst_NetNode::concurrentHostAndMaps()
{
    // DDNS answers and search results arrive on other threads while the GUI
    // thread writes the node out; a stream thread reads the recorder's clock while its
    // time information is stored.
    const tpNetNode node(new tcTestNode(QStringLiteral("R"), host(QStringLiteral("1.1.1.1"), 80, 554, 1)));
    // Set before the worker starts, as this field has no lock of its own. With the server type
    // each resolved address sets both ports to the answered port plus 2, which the equality check
    // at the end depends on.
    static_cast<tcTestNode *>(node.data())->mstrType = tnConst::kTypeCQServer;
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread worker([node, &done, &reading] {
        while (!reading) // start once the reader runs, however loaded the machine
            std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            node->setResolvedAddress(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250), 7000 + i % 3);
            node->setIpAddr(QStringLiteral("10.1.0.1"));
            // i % 4 spreads the masks over four channel keys, 0 to 3, so the month has four
            // entries at the end.
            node->addRecordingDays(1 << (i % 31), 202401, i % 4);
            node->setRecordings({}, QByteArray(16, char(i)), 202401, 1 + i % 28, i % 4);
            tsRecorderZone zone;
            zone.known = true;
            zone.dst = true;
            zone.gmtOffset = -18000;
            zone.dstOffset = -14400;
            // The rule changes on each round between two texts of different length, so the
            // reader's conversions run while the stored text is really being replaced.
            zone.rule = i % 2 ? QStringLiteral("M3.2.0,M11.1.0") : QStringLiteral("M4.1.0/2,M10.5.0/2");
            node->setZone(zone);
        }
        done = true;
    });
    const tpVideoNode src(new DVChannel(QStringLiteral("c"), 1, QStringLiteral("R")));
    int seen = 0;
    // The body runs at least once, and its last line releases the worker. With the test at the
    // top, or without that line, the worker could wait forever and join() would not return.
    do {
        seen += node->toJson().value("ipAddr").toString().size() > 0;
        seen += node->streamRecord(true, 1, 0).rtspPort > 0;
        node->recordingDays(202401);
        node->timelines(202401);
        node->recordingsAround(QDateTime(QDate(2024, 1, 5), QTime(1, 0)), src);
        // Both offsets the worker stores, -18000 and -14400, lie within this bound. Results are
        // added to seen and not checked one by one, so the loop keeps a steady load; what matters
        // is that reading and writing together do no damage.
        seen += qAbs(node->offsetAt(1700000000000)) <= 18000;
        node->fromRecorderTime(QDate(2024, 11, 3), QTime(1, 30));
        reading = true;
    } while (!done);
    // Joining comes before the final checks, so that they see the state after the worker's last
    // write.
    worker.join();
    QVERIFY(seen > 0);
    QCOMPARE(node->webPort(), node->rtspPort());
    QCOMPARE(node->recordingDays(202401).size(), 4);
}

// ---------------------------------------------------------------- value types

void tst_NetNode::searchModeNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    // The lowest bit splits each group: within 0x20000 it separates single recording times from
    // days, and within 0x10000 time with daylight saving from time alone. Modes without a name
    // give the text "null", not an empty string.
    QTest::newRow("times") << 0x20001 << "RecordTimes";
    QTest::newRow("days") << 0x20000 << "Recordings/Days";
    QTest::newRow("time and dst") << 0x10001 << "Time/DST";
    QTest::newRow("time") << 0x10000 << "TimeInfo";
    QTest::newRow("snapshot") << (0x40000 | 3) << "null";
    QTest::newRow("none") << 0 << "null";
}

void tst_NetNode::searchModeNames()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    RecordingSearch req;
    req.mode = mode;
    QCOMPARE(req.modeName(), name);
}

void tst_NetNode::searchText()
{
    RecordingSearch req;
    // A request with nothing set must still print, because the text is meant for any state: a
    // missing node and channel show as "null", and an invalid date as nothing.
    QCOMPARE(req.toString(), QStringLiteral("host:null; ch:null; date:; url:; mode:null"));
    const tpNetNode node(new tcTestNode(QStringLiteral("R"), tsHostInfo()));
    req.node = node; // weak: the node keeps its requests, not the other way round
    req.channel = tpVideoNode(new DVChannel(QStringLiteral("c"), 4, QStringLiteral("R")));
    req.mode = 0x20000;
    req.path = QStringLiteral("p");
    QVERIFY(req.toString().startsWith(QStringLiteral("host:R; ch:4; date:")));
    // With a site id set, the "ch" field shows the site, 2, in place of the channel number 4
    // printed before.
    req.channel->mnSiteId = 2;
    QVERIFY(req.toString().contains(QStringLiteral("ch:2;")));
    QVERIFY(req.toString().endsWith(QStringLiteral("url:p; mode:Recordings/Days")));
}

// A node with a day search filed in its own map is freed with its last outside holder.
void tst_NetNode::searchRequestDoesNotKeepNodeAlive()
{
    // The weak pointer is declared outside the block, so it can be asked after the node's only
    // outside owner has gone. If the request filed in the node's map owned the node, the two would
    // keep each other alive and the watch would not be null.
    QWeakPointer<NetNode> watch;
    {
        const tpNetNode node(new tcTestNode(QStringLiteral("R"), tsHostInfo()));
        const tpVideoNode channel(new DVChannel(QStringLiteral("c"), 1, QStringLiteral("R")));
        QVERIFY(node->buildDaySearch(channel, QDate(2024, 5, 1), nullptr));
        watch = node;
    }
    QVERIFY(watch.isNull());
}

void tst_NetNode::segmentFromJson_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("stream");
    QTest::addColumn<int>("type");
    // An empty object leaves type 0, while a filled one without a usable type gets 3, as the next
    // row shows. The stream is 2 in both cases when it is not given.
    QTest::newRow("empty") << QJsonObject() << 0 << 2 << 0;
    QTest::newRow("defaults") << obj(R"({"start":"2022-03-09T10:00:00","len":30})") << 30 << 2 << 3;
    // The type text is compared without regard to case: "MOTION" gives 2 and "Schedule" gives 1. A
    // type given as a number is not taken over, so the 2 in the last row becomes 3.
    QTest::newRow("motion in capitals") << obj(R"({"len":5,"stream":1,"type":"MOTION"})") << 5 << 1 << 2;
    QTest::newRow("schedule") << obj(R"({"type":"Schedule"})") << 0 << 2 << 1;
    QTest::newRow("wrong types") << obj(R"({"len":"30","stream":"x","type":2})") << 0 << 2 << 3;
}

void tst_NetNode::segmentFromJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, len);
    QFETCH(int, stream);
    QFETCH(int, type);
    const RecordingSegmentRecord seg = RecordingSegmentRecord::fromJson(json);
    QCOMPARE(seg.len, len);
    QCOMPARE(seg.stream, stream);
    QCOMPARE(seg.type, type);
    QVERIFY(seg.subSegments.isEmpty());
    // In these rows a start is valid exactly when the key is present, so a missing one must stay
    // invalid and not turn into some default date.
    QCOMPARE(seg.start.isValid(), json.contains("start"));
}

void tst_NetNode::playTimesText()
{
    PlayTimes t;
    t.speed = 4;
    // A speed alone does not make a play time: with no times set, the text is empty.
    QVERIFY(t.toString().isEmpty());
    t.start = QDateTime(QDate(2022, 3, 9), QTime(10, 0)).toMSecsSinceEpoch();
    // The start is printed as a local date and time, while base and stop, both unset, show as
    // plain 0. The expected text is formatted from the same local time, so the check holds in any
    // time zone.
    QCOMPARE(t.toString(), QStringLiteral("base: 0; start:%1; stop:0; speed:4")
                               .arg(QDateTime(QDate(2022, 3, 9), QTime(10, 0)).toString()));
}

// Makes the main function, with an application object that lives as long as the tests. The moc
// include after it is needed because the class with Q_OBJECT is defined in a source file, and it
// has to come after that definition.
QTEST_MAIN(tst_NetNode)
#include "tst_netnode.moc"
