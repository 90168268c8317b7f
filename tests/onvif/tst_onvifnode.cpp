// ONVIF camera node: factory, port rule, JSON round trip, streams and stream
// records, stream addresses across threads, and the node registry.
#include "constants.h"
#include "onvifnode.h"
#include "onvifnodetypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <thread>
#include <QtTest>

namespace {
// Checks the camera node as a holder of data: how it is created and kept alive, how it settles its
// ports, survives a trip through JSON and picks a stream to play. Small builders supply JSON
// objects, a host and three learnt streams, and several tests expect exactly those values, so a
// change to a builder reaches all its users. JSON text that does not parse becomes an empty object
// without an error, so a typo in a row shows up as missing members. Live nodes sit in a shared
// registry, which its test therefore measures from the count it finds.
QJsonObject obj(const char *apJson) { return QJsonDocument::fromJson(QByteArray(apJson)).object(); }

tsHostInfo host(int anWeb, int anRtsp)
{
    tsHostInfo h;
    h.ipAddr = QStringLiteral("10.0.0.9");
    h.hostType = 0;
    h.portId = anWeb;
    h.rtspPort = anRtsp;
    return h;
}

// The keys start with the pixel count padded to nine digits, such as 320 * 240 = 76800 as
// 000076800. QMap sorts them as text, and the padding makes that order run from smallest to
// largest picture; unpadded, 2073600 would come before 76800.
QMap<QString, tsStreamRef> threeStreams()
{
    return {{"000076800_a", {"320x240", "tokSmall"}},
            {"000921600_b", {"1280x720", "tokMid"}},
            {"002073600_c", {"1920x1080", "tokBig"}}};
}
} // namespace

class tst_OnvifNode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerOnvifNodeTypes(); }
    void factoryAndFaces();
    void rtspPortRule_data();
    void rtspPortRule();
    void roundTrip_data();
    void roundTrip();
    void streamChoices();
    void streamRecord_data();
    void streamRecord();
    void streamUrlAcrossThreads();
    void registryOrder();
    void learntRecords();
};

void tst_OnvifNode::factoryAndFaces()
{
    tpNetNode node = NetNode::createNode(eNodeOnvifCamera, host(80, 554), QStringLiteral("Cam"), QString());
    QVERIFY(node);
    auto *onvif = qobject_cast<tcOnvifNode *>(node.data());
    QVERIFY(onvif);
    QCOMPARE(node->typeName(), tnConst::kTypeOnvifCamera);
    QCOMPARE(node->iconFile(), QStringLiteral("dome_off.svg"));
    QVERIFY(!node->supportsReversePlayback() && !node->needsTimeInfo() && !node->hasRtspPort());
    QVERIFY(node->hasWebPort() && node->hasStreamProfiles());
    QCOMPARE(node->connectTimeoutMs(), 25000);
    QVERIFY(node->searchPath(tpVideoNode(), {}, {}).isEmpty());
    QVERIFY(node->channels().isEmpty());
    QCOMPARE(node->channelCount(), 0);
    QVERIFY(node->supportsPtz(3, 3));
    QCOMPARE(onvif->fullId(), QStringLiteral("Cam"));
    QVERIFY(!onvif->isSearchable());

    // The video side is the same object, not a copy, and this pointer shares its ownership. The
    // steps below drop the two pointers one after the other to show that either one alone keeps
    // the node alive.
    const tpVideoNode video = node->videoNode(5, 6);
    QCOMPARE(video.data(), static_cast<VideoNode *>(onvif));
    QCOMPARE(qobject_cast<VideoNode *>(node.data()), video.data());
    QPointer<NetNode> watch(node.data());
    node.reset();
    // No event loop runs here, so a deletion put off with deleteLater would stay pending. Forcing
    // it now makes the next check prove that the node is still owned, not merely waiting to be
    // deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(watch);
    const QJsonObject stored = video->toJson();
    QCOMPARE(stored.value("typeId").toString(), tnConst::kTypeOnvifCamera);
    const_cast<tpVideoNode &>(video).reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watch);

    const tpNetNode read = NetNode::createNodeFromJson(eNodeOnvifCamera, stored);
    QVERIFY(qobject_cast<tcOnvifNode *>(read.data()));
}

void tst_OnvifNode::rtspPortRule_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("rtsp");
    QTest::newRow("zero") << obj(R"({"portId":80,"rtspPort":0})") << 554;
    // Without a value the port first becomes 8080 like the web port, and the rule for equal ports
    // then turns it into 554.
    QTest::newRow("missing takes web, then 554") << obj(R"({"portId":8080})") << 554;
    QTest::newRow("equal to web") << obj(R"({"portId":8000,"rtspPort":8000})") << 554;
    QTest::newRow("other value") << obj(R"({"portId":80,"rtspPort":10554})") << 10554;
    QTest::newRow("text") << obj(R"({"portId":80,"rtspPort":"x"})") << 554;
}

void tst_OnvifNode::rtspPortRule()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, rtsp);
    QCOMPARE(tcOnvifNode(json).rtspPort(), rtsp);
    // The constructor that takes a host follows the same rule: -1 also ends as 554. This line does
    // not depend on the row.
    QCOMPARE(tcOnvifNode(QStringLiteral("n"), host(80, -1)).rtspPort(), 554);
}

void tst_OnvifNode::roundTrip_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("exact");
    // An exact row needs each member the writer puts out, and its streams in key order, because
    // the order of a JSON array counts in the comparison while that of object members does not.
    QTest::newRow("full") << obj(R"({"name":"Cam","userId":"admin","userPw":"pw","hostType":0,"ipAddr":"10.0.0.9",
        "ddnsn":"","qrCode":"","portId":80,"rtspPort":554,"typeId":"Tarvo 2.0/Onvif Camera","showAll":true,
        "layout":"","uuid":"{cccccccc-2222-3333-4444-555555555555}","https":true,"ignoreSSL":false,
        "strmList":{"streamHi":{"streamDisp":"1920x1080","streamId":"tokBig"},"streamLo":{"streamDisp":"320x240","streamId":"tokSmall"}},
        "streams":[{"streamId":"000076800_a","streamDisp":{"streamDisp":"320x240","streamId":"tokSmall"}},
                   {"streamId":"002073600_c","streamDisp":{"streamDisp":"1920x1080","streamId":"tokBig"}}]})")
                          << true;
    QTest::newRow("minimal") << obj(R"({"name":"Cam"})") << false;
    QTest::newRow("bad members") << obj(R"({"name":"Cam","strmList":[],"streams":{"a":1}})") << false;
    // The later entry for k wins. The last entry has no streamId and lands under the empty key,
    // where the stray 7 must not displace it.
    QTest::newRow("same key twice")
        << obj(R"({"streams":[{"streamId":"k","streamDisp":{"streamDisp":"A","streamId":"t1"}},
                              {"streamId":"k","streamDisp":{"streamDisp":"B","streamId":"t2"}},
                              7, {"streamDisp":{"streamDisp":"C","streamId":"t3"}}]})")
        << false;
}

void tst_OnvifNode::roundTrip()
{
    QFETCH(QJsonObject, json);
    QFETCH(bool, exact);
    const tcOnvifNode first(json);
    const QJsonObject written = first.toJson();
    if (exact)
        QCOMPARE(written, json);
    // Inexact input may gain defaults or lose duplicates on the first pass, so the rule is that a
    // second pass changes nothing more.
    const tcOnvifNode second(written);
    QCOMPARE(second.toJson(), written);
    // Comparing the members as well catches a value that the writer leaves out, which the two JSON
    // texts would both lack.
    QCOMPARE(second.mStreamList, first.mStreamList);
    QCOMPARE(second.mmStreams, first.mmStreams);
    // These checks hang on the row's name; renaming the row without changing this text would skip
    // them silently.
    if (QByteArray(QTest::currentDataTag()) == "same key twice") {
        QCOMPARE(first.mmStreams.value("k"), tsStreamRef("B", "t2"));
        QCOMPARE(first.mmStreams.value(""), tsStreamRef("C", "t3"));
    }
}

void tst_OnvifNode::streamChoices()
{
    tcOnvifNode node(QStringLiteral("n"), host(80, 554));
    // Until streams are learnt, two fixed choices stand in.
    QCOMPARE(node.streamChoices(), (QList<tsStreamRef>{{"Main", "profile1"}, {"Sub", "profile2"}}));
    node.mmStreams = threeStreams();
    QCOMPARE(node.streamChoices(),
             (QList<tsStreamRef>{{"320x240", "tokSmall"}, {"1280x720", "tokMid"}, {"1920x1080", "tokBig"}}));
    node.setStreamList(tsStreamList({"x", "tokMid"}, {"", ""}));
    QCOMPARE(node.streamList(), tsStreamList({"x", "tokMid"}, {"", ""}));
    QVERIFY(!node.hasLowStream());
}

void tst_OnvifNode::streamRecord_data()
{
    QTest::addColumn<tsStreamList>("list");
    QTest::addColumn<bool>("withStreams");
    QTest::addColumn<bool>("high");
    QTest::addColumn<tsStreamRef>("chosen");
    // The labels differ from those of the learnt streams, so the rows show that a known token
    // keeps the label from the list: Mid, not 1280x720.
    const tsStreamList mid({"Mid", "tokMid"}, {"Small", "tokSmall"});
    QTest::newRow("empty list, high: largest") << tsStreamList() << true << true << tsStreamRef("1920x1080", "tokBig");
    QTest::newRow("empty list, low: smallest") << tsStreamList() << true << false << tsStreamRef("320x240", "tokSmall");
    QTest::newRow("known token") << mid << true << true << tsStreamRef("Mid", "tokMid");
    QTest::newRow("known low token") << mid << true << false << tsStreamRef("Small", "tokSmall");
    QTest::newRow("low without id takes high")
        << tsStreamList({"Mid", "tokMid"}, {"", ""}) << true << false << tsStreamRef("Mid", "tokMid");
    // Once streams are learnt, a token that is not among them gives way to the largest; with none
    // learnt, as in the next row, it is kept.
    QTest::newRow("unknown token") << tsStreamList({"Old", "gone"}, {"", ""}) << true << true
                                   << tsStreamRef("1920x1080", "tokBig");
    QTest::newRow("no streams learnt") << tsStreamList({"Old", "gone"}, {"", ""}) << false << true
                                       << tsStreamRef("Old", "gone");
    QTest::newRow("nothing") << tsStreamList() << false << true << tsStreamRef();
}

void tst_OnvifNode::streamRecord()
{
    QFETCH(tsStreamList, list);
    QFETCH(bool, withStreams);
    QFETCH(bool, high);
    QFETCH(tsStreamRef, chosen);
    tcOnvifNode node(QStringLiteral("n"), host(80, 10554));
    node.setStreamList(list);
    if (withStreams)
        node.mmStreams = threeStreams();
    // Channel 1 and site 2 differ so that swapping them would show, as the port 10554 differs from
    // the default 554.
    const RtspStreamRecord rec = node.streamRecord(high, 1, 2);
    QCOMPARE(tsStreamRef(rec.streamDisp, rec.streamId), chosen);
    QCOMPARE(rec.highRes, high);
    QCOMPARE(rec.host, QStringLiteral("10.0.0.9"));
    QCOMPARE(rec.rtspPort, 10554);
    QCOMPARE(rec.channel, 1);
    QCOMPARE(rec.siteId, 2);
}

void tst_OnvifNode::streamUrlAcrossThreads()
{
    const tpNetNode node = NetNode::createNode(eNodeOnvifCamera, host(80, 554), QStringLiteral("n"), QString());
    auto *onvif = qobject_cast<tcOnvifNode *>(node.data());
    QVERIFY(node->streamUrl(0, 0, QStringLiteral("tokBig"), false, false, PlayTimes()).isEmpty());

    // A stream thread asks for its address while the connection learns and forgets them.
    std::thread reader([node] {
        // The answers are ignored, since an empty address and a stored one are both right at this
        // point. The loop is there to make the two threads collide, and the lambda's own copy of
        // the pointer keeps the node alive meanwhile.
        for (int i = 0; i < 3000; ++i)
            node->streamUrl(0, 0, QStringLiteral("tokBig"), false, false, PlayTimes());
    });
    for (int i = 0; i < 3000; ++i) {
        onvif->setStreamUri(QStringLiteral("tokBig"), QStringLiteral("rtsp://10.0.0.9:554/big%1").arg(i));
        if (i % 7 == 0)
            onvif->clearStreamUris();
    }
    // Joining first makes the checks below free of the race, and a std::thread destroyed while
    // still joinable would end the program.
    reader.join();
    onvif->setStreamUri(QStringLiteral("tokBig"), QStringLiteral("rtsp://10.0.0.9:554/big"));
    // Other channel numbers and flags give the same address: the token alone selects it.
    QCOMPARE(node->streamUrl(9, 9, QStringLiteral("tokBig"), true, true, PlayTimes()),
             QStringLiteral("rtsp://10.0.0.9:554/big"));
    onvif->clearStreamUris();
    QVERIFY(node->streamUrl(0, 0, QStringLiteral("tokBig"), false, false, PlayTimes()).isEmpty());
}

void tst_OnvifNode::registryOrder()
{
    const int before = tcOnvifNode::allNodes().size();
    auto *a = new tcOnvifNode(QStringLiteral("a"), host(80, 554));
    auto *b = new tcOnvifNode(obj(R"({"name":"b"})"));
    auto *c = new tcOnvifNode(QStringLiteral("c"), host(80, 554));
    // Both constructors register the node, and the list keeps the order of creation; deleting the
    // middle node leaves the others in place.
    QCOMPARE(tcOnvifNode::allNodes().mid(before), (QList<tcOnvifNode *>{a, b, c}));
    delete b;
    QCOMPARE(tcOnvifNode::allNodes().mid(before), (QList<tcOnvifNode *>{a, c}));
    delete a;
    delete c;
    QCOMPARE(tcOnvifNode::allNodes().size(), before);
}

void tst_OnvifNode::learntRecords()
{
    tcOnvifNode node(QStringLiteral("Cam"), host(80, 554));
    // An unknown token gets an empty profile, which callers then fill in place.
    node.profile("p1").mmOptions.insert(2, tnOnvif::tsEncoderOptions());
    QVERIFY(node.mmProfiles.contains("p1"));
    QVERIFY(node.hasEncoderOptions("p1"));
    // A profile set again starts over, options included.
    node.setProfile("p1", "Main").msEncoderToken = "enc1";
    // The token was written through the reference that setProfile returned, so finding it here
    // shows that the reference leads to the stored record.
    QCOMPARE(node.mmProfiles.value("p1").msName, QStringLiteral("Main"));
    QCOMPARE(node.mmProfiles.value("p1").msEncoderToken, QStringLiteral("enc1"));
    QVERIFY(!node.hasEncoderOptions("p1"));

    // Looking up an unknown token yields a default record; QSize(-1, -1) is Qt's invalid size, so
    // callers can tell it from a real resolution.
    const tnOnvif::tsEncoderConfig missing = node.encoderConfig("nope");
    QCOMPARE(missing.mszResolution, QSize(-1, -1));
    QVERIFY(missing.msToken.isEmpty());
    tnOnvif::tsEncoderConfig c;
    // The record is filed under the token it carries, so that must be set before storing; imaging
    // settings work the same way with their source token.
    c.msToken = "enc1";
    c.mnBitrateLimit = 2048;
    node.setEncoderConfig(c);
    QCOMPARE(node.encoderConfig("enc1").mnBitrateLimit, 2048);

    QCOMPARE(node.imagingSettings("vs1").mdBrightness, -999.0);
    tnOnvif::tsImagingSettings s;
    s.msSourceToken = "vs1";
    s.mdBrightness = 40.0;
    node.setImagingSettings(s);
    QCOMPARE(node.imagingSettings("vs1").mdBrightness, 40.0);
    // Settings and options are kept apart: storing settings does not make options known, while
    // storing even default options does.
    QVERIFY(!node.hasImagingOptions("vs1"));
    node.setImagingOptions("vs1", tnOnvif::tsImagingOptions());
    QVERIFY(node.hasImagingOptions("vs1"));
}

QTEST_MAIN(tst_OnvifNode)
#include "tst_onvifnode.moc"
