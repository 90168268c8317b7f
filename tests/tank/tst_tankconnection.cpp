// Tank connection against the fake tank recorder (tests/peers/tank_peer.py), behind
// lighttpd's Digest where authentication matters: connect sequence, PTZ, stream and
// image settings, recording searches, device time and snapshots.
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "connectionsinterface.h"
#include "constants.h"
#include "faketankserver.h"
#include "fakenetnode.h"
#include "libczone.h"
#include "loopbackpeers.h"
#include "tankconnection.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"
#include "tankrig.h"
#include "sdkstandin.h"
#include "sdkstandinrig.h"
#include "tanksdk.h"
#include "cqldb.h"
#include "timehelpers.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QtTest>

namespace {
QByteArray keyFrame(const QString &astrDir, bool abH265)
{
    const QString file = astrDir + (abH265 ? "/key.hevc" : "/key.h264");
    // ffmpeg's lavfi source draws the picture itself, so no input file is needed. One frame of
    // 160x120 is encoded, the size the snapshots slot expects back from the decoder.
    QStringList args{"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-frames:v", "1"};
    // The formats hevc and h264 write the bare encoded stream without a container. x265 prints a
    // log of its own that ffmpeg's -loglevel does not silence, hence the extra parameter.
    if (abH265)
        args << "-c:v" << "libx265" << "-x265-params" << "log-level=error" << "-f" << "hevc" << file;
    else
        args << "-c:v" << "libx264" << "-f" << "h264" << file;
    // execute() returns a negative number when ffmpeg is missing or crashes, so that case also
    // ends in an empty array. The caller checks for it, which makes a missing encoder a plain test
    // failure.
    if (QProcess::execute("ffmpeg", args) != 0)
        return QByteArray();
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The declaration the client writes, compared byte for byte with the blank before the closing
// mark. PTZ bodies follow it with CR LF, search and snapshot bodies with nothing.
const char *kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// A tank recorder reached by QR code, logging in as admin with "pw".
tpNetNode qrRecorder(const QString &astrQr, const QString &astrName)
{
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = astrQr;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    return NetNode::createNode(eNodeDVRecorder, host, astrName, QStringLiteral("tank"));
}

// Stream items as a recorder writes them: main stream "0", sub stream "1".
const QByteArray kMainValues = "<name>main streamType=main</name><resolution>1280x720</resolution><frameRate>20</frameRate>"
                               "<bitrateType>CBR</bitrateType><maxBitrate Min=\"64\" Max=\"8192\">4096</maxBitrate>"
                               "<encodeType>H264</encodeType><GOP Min=\"1\" Max=\"100\">50</GOP><quality>higher</quality>";
// Every value text differs from the main stream's. A read or an edit that lands in the wrong item
// therefore shows, and the replacements meant for one item find nothing in the other.
const QByteArray kSubValues = "<name>sub streamType=sub</name><resolution>352x240</resolution><frameRate>10</frameRate>"
                              "<bitrateType>VBR</bitrateType><maxBitrate Min=\"32\" Max=\"2048\">512</maxBitrate>"
                              "<encodeType>H265</encodeType><GOP Min=\"1\" Max=\"60\">30</GOP><quality>lowest</quality>";
const QByteArray kMainItem = "<item id=\"0\">" + kMainValues + "</item>";
const QByteArray kSubItem = "<item id=\"1\">" + kSubValues + "</item>";

// The line breaks belong to the test data: the written document is compared with this one byte for
// byte, so a write that reformats it would fail.
QByteArray streamsDoc(const QByteArray &aabItems)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">\n<streams type=\"list\">\n" + aabItems +
           "\n</streams>\n</config>\n";
}

// An item of the main ("0") or the sub stream as it reads after editStreams.
QByteArray editedMain(QByteArray aabItem)
{
    // The patterns include the closing tag, so the 20 of the frame rate cannot match another
    // value. A value whose element was emptied is simply not found and stays as it came.
    // encodeType is not in the chain: editStreams asks for another encoding, yet the document that
    // goes out keeps the recorder's word.
    return aabItem.replace(">1280x720<", ">1920x1080<")
        .replace(">20</frameRate>", ">12</frameRate>")
        .replace(">CBR</bitrateType>", ">VBR</bitrateType>")
        .replace(">4096</maxBitrate>", ">3000</maxBitrate>")
        .replace(">50</GOP>", ">40</GOP>")
        .replace(">higher</quality>", ">highest</quality>");
}

// The counterpart for the sub stream. As with the main stream, the encodeType text stays although
// editStreams changes the encoding number.
QByteArray editedSub(QByteArray aabItem)
{
    return aabItem.replace(">352x240<", ">704x480<")
        .replace(">10</frameRate>", ">8</frameRate>")
        .replace(">VBR</bitrateType>", ">CBR</bitrateType>")
        .replace(">512</maxBitrate>", ">256</maxBitrate>")
        .replace(">30</GOP>", ">20</GOP>")
        .replace(">lowest</quality>", ">medium</quality>");
}

// Sets the numbers whose texts editedMain and editedSub write, so the three must be changed
// together. Bitrate type 0 reads VBR and 1 reads CBR; quality 4 reads highest and 2 medium. The
// unread bits are not touched: a value that was not read also gets a number here, which the write
// then has to leave out.
void editStreams(tnTank::tsStreamConfig &arMain, tnTank::tsStreamConfig &arSub)
{
    for (tnTank::tsStreamConfig *c : {&arMain, &arSub}) {
        // The two records are told apart by address, since their contents may be equal when they
        // come from the same defaults.
        const bool main = c == &arMain;
        c->width = main ? 1920 : 704;
        c->height = main ? 1080 : 480;
        c->frameRate = main ? 12 : 8;
        c->bitrateType = main ? 0 : 1;
        c->maxBitrate = main ? 3000 : 256;
        c->encoding = main ? tnTank::eEncH265 : tnTank::eEncH264;
        c->gop = main ? 40 : 20;
        c->quality = main ? 4 : 2;
    }
}

} // namespace

// Qt Test runs these slots in the order declared, each _data slot before its partner. The class
// has no members: every slot builds its own rig or connection, so rows do not see each other's
// recorder or node.
class tst_TankConnection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void factory_data();
    void factory();
    void connectLogin_data();
    void connectLogin();
    void connectSequence_data();
    void connectSequence();
    void ptzBodies_data();
    void ptzBodies();
    void ptzBesideStalledRead_data();
    void ptzBesideStalledRead();
    void streamSettings();
    void streamValuesUnread_data();
    void streamValuesUnread();
    void streamWords_data();
    void streamWords();
    void streamItemForms_data();
    void streamItemForms();
    void unwritableStreams_data();
    void unwritableStreams();
    void imageSettings();
    void unreadableSettings();
    void readsWithoutSettings_data();
    void readsWithoutSettings();
    void overlappingSettings_data();
    void overlappingSettings();
    void recordingSearch();
    void searchSpans_data();
    void searchSpans();
    void searchFailures_data();
    void searchFailures();
    void searchWithoutList_data();
    void searchWithoutList();
    void timeZone_data();
    void timeZone();
    void recorderClock_data();
    void recorderClock();
    void snapshots_data();
    void snapshots();
    void qrCodeThroughSdk();
    void channelsPastTheStatusBuffer_data();
    void channelsPastTheStatusBuffer();
};

void tst_TankConnection::initTestCase()
{
    // The factory rows depend on these calls: without the registration DVConnection::create has no
    // maker for the series tank.
    registerConnectionNodeTypes();
    registerTankNodeTypes();
}

// The family factory makes the tank family's connection once the tank library registered it.
void tst_TankConnection::factory_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("tank") << "tank" << QByteArray("TankConnection");
    QTest::newRow("duke") << "duke" << QByteArray("DukeConnection");
    // The series name is matched with its case, so "Tank" finds no family. The empty class name
    // marks the row in which a null connection is expected.
    QTest::newRow("Tank") << "Tank" << QByteArray();
}

// Creates a connection without using it. A fresh one has to know its node and be disconnected, so
// making it starts nothing on the network.
void tst_TankConnection::factory()
{
    QFETCH(QString, series);
    QFETCH(QByteArray, className);
    const tpNetNode node = tcFakeNetNode::make(series, QStringLiteral("DVR / NVR"));
    const tpDVConnection made = DVConnection::create(node);
    QCOMPARE(made.isNull(), className.isEmpty());
    if (made) {
        QCOMPARE(made->metaObject()->className(), className.constData());
        QCOMPARE(made->node(), node);
        QCOMPARE(made->state(), eHttpDisconnected);
    }
}

void tst_TankConnection::connectLogin_data()
{
    // The login kind travels as an int and is cast back in the slot, which spares the enum a
    // meta-type registration.
    QTest::addColumn<int>("auth");
    QTest::addColumn<bool>("wrongPassword");
    QTest::newRow("digest") << int(tcFakeTankServer::eDigest) << false;
    QTest::newRow("basic") << int(tcFakeTankServer::eBasic) << false;
    QTest::newRow("digest, wrong password") << int(tcFakeTankServer::eDigest) << true;
}

// Goes through the whole connect sequence behind a real login. The wrong-password row leaves
// early, since no step of the sequence gets past the login there.
void tst_TankConnection::connectLogin()
{
    QFETCH(int, auth);
    QFETCH(bool, wrongPassword);
    tsRig rig;
    // Has to happen before START_RIG: start() copies the password into the node's host record, and
    // a later change would not reach it.
    if (wrongPassword)
        rig.mstrPassword = QStringLiteral("wrong");
    START_RIG(rig, tcFakeTankServer::teAuth(auth));
    QVERIFY(!rig.conn->isActive());
    QList<int> errors;
    connect(rig.conn.data(), &HttpConnection::sig_connError, this, [&](QString, int anStatus) { errors << anStatus; });
    rig.conn->tryConnect(true);
    if (wrongPassword) {
        // Refused: reported once, the sequence ends and no retry runs against the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(errors, QList<int>{401}, 15000);
        QCOMPARE(rig.conn->reqState(), int(eTankIdle));
        QVERIFY(!rig.conn->isRetryArmed());
        // lighttpd refuses the login itself and does not pass the request on, so the recorder
        // behind it has seen nothing.
        QVERIFY(rig.server.requests().isEmpty());
        return;
    }
    // The state changes inside tryConnect, before the event loop has run. The second call below
    // relies on this to find the sequence under way.
    QCOMPARE(rig.conn->reqState(), int(eTankDeviceInfo));
    rig.conn->tryConnect(true); // under way: nothing happens
    QTRY_COMPARE_WITH_TIMEOUT(rig.connected, 1, 15000);
    QCOMPARE(rig.conn->reqState(), int(eTankConnected));
    // Also the proof that the second tryConnect did nothing: a second run would show GetDeviceInfo
    // again.
    QCOMPARE(rig.paths(), QStringList({"GetDeviceInfo", "GetPortConfig", "GetChannelList", "PtzGetPresets"}));
    for (const tsTankRequest &r : rig.server.requests()) {
        QCOMPARE(r.method, QStringLiteral("POST"));
        // The header is read at the recorder behind lighttpd, so it shows which scheme the client
        // chose for the login offered.
        QVERIFY2(r.authorization.startsWith(auth == tcFakeTankServer::eDigest ? "Digest " : "Basic "),
                 qPrintable(r.authorization));
    }
    // lighttpd's log: every challenge was answered once, and each request ended accepted.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.accessLog().size() >= 5, 15000);
    // Collects the paths of the accepted entries in log order. With the challenges left out, they
    // must match what the recorder itself logged.
    QStringList seen;
    const QList<tsTankAccess> log = rig.server.accessLog();
    for (int i = 0; i < log.size(); ++i) {
        // A challenge has to be followed directly by the same path with status 200. That next
        // entry is visited by the next turn of the loop, which then adds its path. The wait above
        // asks for five entries: four accepted requests and at least one challenge.
        if (log[i].status == 401) {
            QVERIFY(i + 1 < log.size());
            QCOMPARE(log[i + 1].path, log[i].path);
            QCOMPARE(log[i + 1].status, 200);
        } else {
            QCOMPARE(log[i].status, 200);
            seen << log[i].path;
        }
    }
    QCOMPARE(seen, rig.paths());
    // The first request is sent without credentials and gets challenged, so the client does not
    // offer the login unasked.
    QVERIFY(log.first().status == 401);

    // Placeholders 1..6, overwritten by the list; "IPCamera" gets its number.
    QCOMPARE(rig.maxChannels, QList<int>{6});
    // Device info announced six channels and the list named five. Channel 6 therefore remains as
    // the placeholder: present, numbered and disabled, while the listed "IPCamera" in place 5 is
    // enabled.
    const QMap<int, tpDVChannel> channels = qSharedPointerCast<DVRecorder>(rig.node)->channelMap(false);
    QCOMPARE(channels.size(), 6);
    QCOMPARE(channels[2]->channelName(), QString::fromUtf8("Tor Süd"));
    QCOMPARE(channels[5]->channelName(), QStringLiteral("IPCamera:5"));
    QCOMPARE(channels[6]->channelName(), QStringLiteral("IPCamera:6"));
    QVERIFY(channels[5]->isEnabled() && !channels[6]->isEnabled());
    // The host record said 554. The port configuration reply replaced it with 8554, and the node,
    // not just the connection, carries the result.
    QCOMPARE(rig.node->rtspPort(), 8554);
    QCOMPARE(qSharedPointerCast<TankRecorder>(rig.node)->netPort(), 6036);
    QCOMPARE(rig.conn->presetNames(), (QHash<int, QString>{{1, "CQP1"}, {2, "Gate"}}));

    // The node's menu entries follow the connection.
    QMenu menu;
    rig.node->addContextMenuActions(&menu);
    // value(0) yields null for an empty menu, so a missing entry fails the check instead of
    // indexing past the end.
    QVERIFY(menu.actions().value(0) && menu.actions()[0]->isEnabled() && menu.actions()[1]->isEnabled());
    rig.conn->disConnect();
    QVERIFY(!rig.conn->isActive());
    QMenu after;
    // A second menu is filled because the entries take their state when they are added; the first
    // menu would still show the connected state.
    rig.node->addContextMenuActions(&after);
    QVERIFY(!after.actions()[0]->isEnabled());
}

void tst_TankConnection::connectSequence_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("message");
    // Channels in the connection's map at the end. Placeholders from the device info count too, so
    // the number tells how far the sequence got: 0 before the device info, 6 after it.
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rtspPort");

    QTest::newRow("404 on presets still connects") << "PtzGetPresets" << 404 << QByteArray("<html>no</html>") << true
                                                   << "" << 6 << 8554;
    // Device info was accepted, hence the six placeholders, but the node keeps the 554 of its host
    // record because the new port did not arrive.
    QTest::newRow("500 on port config: message and retry")
        << "GetPortConfig" << 500 << QByteArray() << false << "Error: connecting T (try setting video port)|15" << 6
        << 554;
    // The first step fails, so there is neither a count to make placeholders from nor a new port.
    QTest::newRow("500 on device info retries") << "GetDeviceInfo" << 500 << QByteArray() << false << "" << 0 << 554;
    // The two steps before the list succeeded: six placeholders stay in the connection's map and
    // the port is already 8554.
    QTest::newRow("500 on channel list retries")
        << "GetChannelList" << 500 << QByteArray() << false << "" << 6 << 8554;
    // The whole document stands on one line beside another count. Taking 16 from alarmInCount
    // would give 16 channels; taking 4 gives placeholders 1 to 4, and the five listed names bring
    // the map to 5.
    QTest::newRow("one-line device info: the count element")
        << "GetDeviceInfo" << 200
        << QByteArray("<config><deviceInfo><chlMaxCount>4</chlMaxCount><alarmInCount>16</alarmInCount></deviceInfo>"
                      "</config>")
        << true << "" << 5 << 8554;
    // Without a count no placeholders are made, so the map holds just the five channels of the
    // list.
    QTest::newRow("device info without count") << "GetDeviceInfo" << 200 << QByteArray("<config/>") << true << "" << 5
                                               << 8554;
    // The reply is whole and the sequence goes on, but the port it names is not taken over: the
    // node stays at 554.
    QTest::newRow("port config without usable rtsp port")
        << "GetPortConfig" << 200
        << QByteArray("<config><portConfig><rtspPort>65535</rtspPort><netPort>65534</netPort></portConfig></config>")
        << true << "" << 6 << 554;
    // Numbers 1 to 10000 are offered and the map ends with 1 to 255. The surplus is dropped
    // without failing the reply.
    QByteArray many = "<config>";
    for (int i = 1; i <= 10000; ++i)
        many += "<item name=\"C" + QByteArray::number(i) + "\">" + QByteArray::number(i) + "</item>";
    many += "</config>";
    QTest::newRow("10000 channels: numbers past 255 dropped") << "GetChannelList" << 200 << many << true << "" << 255
                                                              << 8554;
    // Sixty elements inside config make 61 levels, which is still accepted. The item after them is
    // read as channel 7 and joins the six placeholders, so 7 channels are expected.
    const QByteArray deep = "<config>" + QByteArray("<e>").repeated(60) + "1" + QByteArray("</e>").repeated(60) +
                            "<item name=\"Z\">7</item></config>";
    QTest::newRow("element nested 60 deep") << "GetChannelList" << 200 << deep << true << "" << 7 << 8554;
    // The reply has status 200 but is not XML. Presets are optional, so the sequence still ends
    // connected.
    QTest::newRow("HTML for presets: a recorder without presets")
        << "PtzGetPresets" << 200 << QByteArray("<!DOCTYPE html><html><body>Not found") << true << "" << 6 << 8554;
}

// Replaces one reply of a rig that would otherwise connect, then lets the sequence run. Rows that
// connect are checked at the end state; the others are recognised by the retry asking for the
// device info again.
void tst_TankConnection::connectSequence()
{
    QFETCH(QString, route);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, connects);
    QFETCH(QString, message);
    QFETCH(int, channels);
    QFETCH(int, rtspPort);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.server.setRoute(route, status, body);
    QList<int> errors;
    connect(rig.conn.data(), &HttpConnection::sig_connError, this, [&](QString, int anStatus) { errors << anStatus; });
    rig.conn->tryConnect(true);
    if (connects) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.connected, 1, 10000);
        QCOMPARE(rig.conn->reqState(), int(eTankConnected));
        // Connecting and reporting do not exclude each other: in the 404 row the sequence goes on
        // without presets, yet the error signal has come.
        QCOMPARE(errors.isEmpty(), status == 200); // the base still reports a failed reply
    } else {
        // The failed step ends the sequence; the base's retry starts it again.
        QTRY_VERIFY_WITH_TIMEOUT(rig.paths().count("GetDeviceInfo") >= 2, 10000);
        QVERIFY(!rig.conn->isConnected());
        QCOMPARE(rig.connected, 0);
    }
    // value(0) gives a null string when the window got no message, and that compares equal to the
    // empty text of most rows.
    QCOMPARE(rig.window.mlMessages.value(0), message);
    // The connection's own map, which holds the placeholders as soon as the device info is read.
    // The node's map is compared only for rows that connect, since the channels are handed over by
    // then.
    QCOMPARE(rig.conn->channelMap().size(), channels);
    if (connects)
        QCOMPARE(qSharedPointerCast<DVRecorder>(rig.node)->channelMap(false).size(), channels);
    QCOMPARE(rig.node->rtspPort(), rtspPort);
}

void tst_TankConnection::ptzBodies_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    const QByteArray h = QByteArray(kHeader) + "\r\n";
    // The expected levels fit speed * 8 / 100 rounded down, with 1 as the least: 100 gives 8, 50
    // gives 4, 99 gives 7 (7.92), 13 gives 1 (1.04), and 0 is lifted to 1.
    auto action = [&](int anLevel) {
        return h + "<actionInfo version=\"1.0\">\r\n<speed>" + QByteArray::number(anLevel) + "</speed>\r\n</actionInfo>";
    };
    // Going to a preset and moving an existing one share this body: the number alone, no name.
    // They differ in the path.
    auto preset = [&](int anId) {
        return h + "<presetInfo version=\"1.0\">\r\n<id>" + QByteArray::number(anId) + "</id>\r\n</presetInfo>";
    };
    QTest::newRow("zoom in, full speed") << int(ePTZ_ZoomIn) << 100 << 0 << "PtzControl/2/ZoomIn" << action(8);
    QTest::newRow("zoom out") << int(ePTZ_ZoomOut) << 50 << 0 << "PtzControl/2/ZoomOut" << action(4);
    // A stop carries a level like a movement does: 13 maps to 1, and the body has the same form.
    QTest::newRow("stop keeps the level") << int(ePTZ_Stop) << 13 << 0 << "PtzControl/2/Stop" << action(1);
    QTest::newRow("up, speed 0") << int(ePTZ_Up) << 0 << 0 << "PtzControl/2/Up" << action(1);
    QTest::newRow("right-down") << int(ePTZ_RightDown) << 99 << 0 << "PtzControl/2/RightDown" << action(7);
    // The command is sent even though it has no word of its own in the path: it goes out as
    // Unknown, with the level computed as usual.
    QTest::newRow("auto focus") << int(ePTZ_AutoFocus) << 100 << 0 << "PtzControl/2/Unknown" << action(8);
    QTest::newRow("go to preset") << int(ePTZ_GoToPreset) << 0 << 3 << "PtzGotoPreset/2" << preset(3);
    // Preset 2 is in the list parsed by the slot, so its position is modified and its name is left
    // alone.
    QTest::newRow("set existing preset") << int(ePTZ_SetPreset) << 0 << 2 << "PtzModifyPresetPosition/2" << preset(2);
    // Preset 5 is not in the list, so it is added and needs a name. CQP5 is free: preset 8 is
    // called CQP5x, which is a different name.
    QTest::newRow("new preset CQP5") << int(ePTZ_SetPreset) << 0 << 5 << "PtzAddPreset/2"
                                     << h + "<presetInfo version=\"1.0\">\r\n<name><![CDATA[CQP5]]></name>\r\n<id>5</id>"
                                            "\r\n</presetInfo>";
    // The name would follow the number, but preset 7 already holds CQP4. The next free name is
    // CQP5, so name and id differ in the body.
    QTest::newRow("new preset 4: CQP4 taken by 7") << int(ePTZ_SetPreset) << 0 << 4 << "PtzAddPreset/2"
                                                   << h + "<presetInfo version=\"1.0\">\r\n<name><![CDATA[CQP5]]></name>"
                                                          "\r\n<id>4</id>\r\n</presetInfo>";
}

// Sends one command from a connection that has a preset list and compares path and body exactly.
// The preset list decides between adding and modifying, so it is parsed before the command goes
// out.
void tst_TankConnection::ptzBodies()
{
    QFETCH(int, command);
    QFETCH(int, speed);
    QFETCH(int, preset);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    // Presets 1 to 3 named CQP1 to CQP3; CQP4 and CQP5 name presets 7 and 8.
    rig.conn->parsePresets("<config><presetInfo><item id=\"1\">CQP1</item><item id=\"2\">CQP2</item>"
                           "<item id=\"3\">CQP3</item><item id=\"7\">CQP4</item><item id=\"8\">CQP5x</item>"
                           "</presetInfo></config>");
    // Has to be announced before the call. Qt Test also fails the slot if the message does not
    // come, so this line checks the refusal of channel 9, which fakeConnected did not create.
    QTest::ignoreMessage(QtDebugMsg, "Tank: tried to send PTZ command to non-existent channel: 9");
    rig.conn->sendPtzCommand(0, 9, 0, ePTZ_Up, 50, 0);
    rig.conn->sendPtzCommand(0, 2, 0, ePTZCmd(command), speed, preset);
    QVERIFY(rig.waitRequests(1));
    // The first request has to be the row's command: had the one for channel 9 been sent, it would
    // stand here instead.
    const tsTankRequest r = rig.server.requests().first();
    QCOMPARE(r.path, path);
    QCOMPARE(r.body, body);
    QCOMPARE(r.contentType, QStringLiteral("text/xml"));
    // Sending a command is not a step of the request state: the connection stays at connected
    // throughout.
    QCOMPARE(rig.conn->reqState(), int(eTankConnected));
    // The connection notes the new name at once, without reading the list again. The expected name
    // is cut from the body: six characters past the start of "CDATA[", then four, as in CQP5.
    if (command == ePTZ_SetPreset && path.startsWith("PtzAdd"))
        QCOMPARE(rig.conn->presetNames().value(preset), QString::fromLatin1(body.mid(body.indexOf("CDATA[") + 6, 4)));
}

void tst_TankConnection::ptzBesideStalledRead_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<bool>("snapshot"); // else a recording search
    QTest::addColumn<QJsonObject>("delivery");
    QTest::addColumn<QString>("error");
    // The slot's body has 400 bytes, so half of it arrives before the reply stops.
    const QJsonObject stall{{"stall_after", 200}};
    // Bytes keep trickling in, so a time-out that starts anew with each arrival would not end this
    // read. The overall deadline set in the slot does.
    const QJsonObject drip{{"drip_ms", 100}};
    const int none = tcFakeTankServer::eNoAuth;
    QTest::newRow("snapshot stalls after half its body") << none << true << stall << "No answer within 5000 ms";
    QTest::newRow("snapshot drips") << none << true << drip << "No answer within 5000 ms";
    QTest::newRow("search stalls after half its body") << none << false << stall << "No answer within 5000 ms";
    QTest::newRow("search drips") << none << false << drip << "No answer within 5000 ms";
    // Both the snapshot and the PTZ start meet a login first; the start, held until it got
    // through, is sent again with the login, then the stop.
    QTest::newRow("snapshot stalls, Digest login") << int(tcFakeTankServer::eDigest) << true << stall
                                                   << "No answer within 5000 ms";
}

// PTZ commands reach the recorder, in order, while a read's reply is stuck; the read still
// ends with its own time-out.
void tst_TankConnection::ptzBesideStalledRead()
{
    QFETCH(int, auth);
    QFETCH(bool, snapshot);
    QFETCH(QJsonObject, delivery);
    QFETCH(QString, error);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::teAuth(auth));
    rig.fakeConnected();
    // The content is 400 letters and would be no use as a reply. It does not matter, because none
    // of these reads gets as far as being interpreted.
    QJsonObject route{{"body_hex", QString::fromLatin1(QByteArray(400, 'a').toHex())},
                      {"content_type", snapshot ? "video/h264" : "text/xml"}};
    for (auto it = delivery.begin(); it != delivery.end(); ++it)
        route.insert(it.key(), it.value());
    // A search first asks for the month's calendar, as nothing is known of it yet. The route is
    // set by the name before the slash, while the recorder logs the path with the channel.
    const QString readPath = snapshot ? QStringLiteral("GetSnapshotByTime/2") : QStringLiteral("SearchRecordDate/2");
    rig.server.setRoute(readPath.section('/', 0, 0), route);
    rig.conn->setRequestTimeoutMs(5000);
    // The drip rows are to be ended by the deadline, so it is set to 5000 ms. The stall rows get a
    // minute so that the request time-out ends them. Both ways the error says 5000 ms.
    rig.conn->setRequestDeadlineMs(delivery.contains("drip_ms") ? 5000 : 60000);
    QSignalSpy errors(rig.conn.data(), &HttpConnection::sig_connError);
    QList<tsSnapshotRequest> answers;
    connect(rig.conn.data(), &HttpConnection::sig_gotSnapshot, this,
            [&](tsSnapshotRequest aRequest) { answers << aRequest; });
    tcListener listener;
    if (snapshot) {
        tsSnapshotRequest req;
        req.mpNode = rig.conn->mmapChannels.value(2);
        req.mdtSnapshot = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
        rig.conn->requestSnapshot(req);
    } else {
        rig.node->startDaySearch(rig.node->videoNode(0, 2), QDate(2021, 5, 1), &listener);
    }
    // With a login the first try of the read is refused by lighttpd and may not have reached the
    // recorder yet, so these rows do not wait for it here.
    const bool login = auth != tcFakeTankServer::eNoAuth;
    if (!login) // the read is at the recorder and stuck before the commands are given
        QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(readPath); }, 10000));
    const QString left = QStringLiteral("PtzControl/2/Left");
    const QString stop = QStringLiteral("PtzControl/2/Stop");
    rig.conn->sendPtzCommand(0, 2, 0, ePTZ_Left, 100, 0);
    QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(left); }, 15000));
    // The stop is sent after the start has been seen at the recorder. The order checked below is
    // then the order in which the commands were really given.
    rig.conn->sendPtzCommand(0, 2, 0, ePTZ_Stop, 100, 0);
    QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(stop); }, 15000));
    // Noted as soon as the stop has arrived. If the read had already ended, the commands might
    // merely have been sent after it, and the slot would prove nothing.
    const bool readWaits = answers.isEmpty() && listener.mlErrors.isEmpty() && listener.mlDone.isEmpty();
    const QStringList paths = rig.paths();
    QVERIFY2(readWaits, "both commands reached the recorder while the read still waited");
    QVERIFY(paths.contains(readPath));
    // A command that was sent again with the login must still reach the recorder once: a repeated
    // start would move the camera again.
    QCOMPARE(paths.count(left), 1);
    QCOMPARE(paths.count(stop), 1);
    QVERIFY(paths.indexOf(left) < paths.indexOf(stop));
    if (login) {
        // Reduces the access log to the PTZ requests as "path status". The start is challenged and
        // repeated; the stop uses the login obtained by then and is accepted at the first try.
        auto answered = [&] {
            QStringList seen;
            for (const tsTankAccess &a : rig.server.accessLog())
                if (a.path.startsWith("PtzControl"))
                    seen << QStringLiteral("%1 %2").arg(a.path).arg(a.status);
            return seen;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answered(), QStringList({left + " 401", left + " 200", stop + " 200"}), 10000);
    }

    // The read ends with its time-out error; the commands reported none.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QVERIFY2(errors.at(0).at(0).toString().startsWith(error), qPrintable(errors.at(0).at(0).toString()));
    if (snapshot) {
        // A failed snapshot is still answered, marked done and without a picture, so whoever asked
        // is not left waiting.
        QCOMPARE(answers.size(), 1);
        QVERIFY(answers[0].mbDone);
        QVERIFY(answers[0].mimgPicture.isNull());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(listener.mlErrors.size(), 1, 10000);
        QVERIFY2(listener.mlErrors[0].startsWith(error), qPrintable(listener.mlErrors[0]));
        QVERIFY(listener.mlDone.isEmpty());
    }
    QCOMPARE(rig.conn->reqState(), int(eTankConnected));
    // Nothing may be left queued or in flight after the time-out; otherwise the next read would
    // wait behind it.
    QVERIFY(!rig.conn->isBusy());
}

// Follows the stream settings from reading to writing back: capabilities and configuration are
// read twice, both streams are written, then one alone, and last a reply that leaves out a
// stream's values is read.
void tst_TankConnection::streamSettings()
{
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    // The third resolution is not of the form width x height. It is kept in the list with a width
    // of -1, so the list still has three entries.
    const QByteArray caps = "<config><streamCaps><item id=\"1\"><resolution type=\"list\">"
                            "<item maxFrameRate=\"25\">1920x1080</item><item maxFrameRate=\"30\">1280x720</item>"
                            "<item maxFrameRate=\"5\">bad</item></resolution></item>"
                            "<item id=\"2\"><resolution><item maxFrameRate=\"30\">640x480</item></resolution></item>"
                            "</streamCaps></config>";
    // Device text in UTF-8 with a Latin-1-looking byte sequence that must survive the round trip.
    const QByteArray config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">\n<streams type=\"list\">\n"
        "<item id=\"1\">\n<name><![CDATA[Kamera S\xc3\xbc"
        "d streamType=main]]></name>\n<resolution>1920x1080</resolution>\n<frameRate>25</frameRate>\n"
        "<bitrateType>CBR</bitrateType>\n<maxBitrate Min=\"64\" Max=\"8192\">4096</maxBitrate>\n"
        "<encodeType>H264</encodeType>\n<GOP Min=\"1\" Max=\"100\">50</GOP>\n<quality>higher</quality>\n</item>\n"
        "<item id=\"2\">\n<name>sub streamType=sub</name>\n<resolution>640x480</resolution>\n<frameRate>15</frameRate>"
        "\n<bitrateType>VBR</bitrateType>\n<maxBitrate Min=\"32\" Max=\"2048\">512</maxBitrate>\n"
        "<encodeType>H265</encodeType>\n<GOP>30</GOP>\n<quality>lowest</quality>\n</item>\n</streams>\n</config>\n";
    rig.server.setRoute("GetStreamCaps", 200, caps);
    rig.server.setRoute("GetVideoStreamConfig", 200, config);
    QList<int> infos;
    connect(rig.conn.data(), &TankConnection::sig_gotStreamInfo, this, [&](int anChannel) { infos << anChannel; });
    // The second round repeats the read on a connection that already holds the answer. Three
    // resolutions are expected afterwards, not six.
    for (int round = 0; round < 2; ++round) {
        rig.conn->requestStreamCaps(2);
        QCOMPARE(rig.conn->reqState(), int(eTankStreamCaps));
        QTRY_COMPARE_WITH_TIMEOUT(infos.size(), round + 1, 10000);
    }
    QCOMPARE(infos, QList<int>({2, 2}));
    QCOMPARE(rig.conn->reqState(), int(eTankConnected));
    // One call makes two requests: the capabilities, then the configuration. The signal comes once
    // for the pair, after the second reply.
    QCOMPARE(rig.paths(), QStringList({"GetStreamCaps/2", "GetVideoStreamConfig/2", "GetStreamCaps/2",
                                       "GetVideoStreamConfig/2"}));
    // A second reply replaces the list; the ranges of the configuration stay.
    const tnTank::tsStreamCaps main = rig.conn->mhshStreamCaps[2]["1"];
    QCOMPARE(main.resolutions.size(), 3);
    QCOMPARE(main.resolutions[1].maxFrameRate, 30);
    QCOMPARE(main.resolutions[1].width, 1280);
    QCOMPARE(main.resolutions[2].width, -1);
    // The limits come from the Min and Max attributes of the configuration reply, although they
    // are kept in the record of the capabilities.
    QCOMPARE(QList<int>({main.minBitrate, main.maxBitrate, main.minGop, main.maxGop}), QList<int>({64, 8192, 1, 100}));
    QCOMPARE(rig.conn->mhshStreamCaps[2]["2"].resolutions.size(), 1);

    tnTank::tsStreamConfig m = rig.conn->mhshStreamConfigs[2]["1"];
    tnTank::tsStreamConfig s = rig.conn->mhshStreamConfigs[2]["2"];
    QCOMPARE(m.name, QString::fromUtf8("Kamera Süd streamType=main"));
    // Read from the stream's name: the word after "streamType=".
    QCOMPARE(m.streamType, QStringLiteral("main"));
    // Words become numbers: CBR is 1, H264 is 0 and "higher" is 3. The rest are the numbers as
    // written.
    QCOMPARE(QList<int>({m.channel, m.width, m.height, m.frameRate, m.bitrateType, m.maxBitrate, m.encoding, m.gop,
                         m.quality}),
             QList<int>({2, 1920, 1080, 25, 1, 4096, 0, 50, 3}));
    // The other ends of the scales: VBR is 0, H265 is 1 and "lowest" is 0.
    QCOMPARE(QList<int>({s.bitrateType, s.encoding, s.gop, s.quality}), QList<int>({0, 1, 30, 0}));

    // Edited and written back: only the edited texts change, the device's bytes stay.
    m.width = 1280;
    m.height = 720;
    m.quality = 4;
    // m and s are copies of the stored records. Editing them does not change what the connection
    // holds, which the second write below depends on.
    s.frameRate = 10;
    s.bitrateType = 1;
    rig.server.clearLogs();
    rig.conn->setVideoStreamConfig(m, s, 2, QStringLiteral("{CH}"));
    // The state changes inside the call; a write, too, is a request of its own in the sequence.
    QCOMPARE(rig.conn->reqState(), int(eTankSetConfig));
    QVERIFY(rig.waitRequests(1));
    // The expected document is the device's reply with four texts exchanged. The CDATA name, the
    // umlaut's two bytes and the line breaks have to come back untouched.
    QByteArray expected = config;
    expected.replace("<resolution>1920x1080</resolution>", "<resolution>1280x720</resolution>");
    expected.replace("<quality>higher</quality>", "<quality>highest</quality>");
    expected.replace("<frameRate>15</frameRate>", "<frameRate>10</frameRate>");
    expected.replace("<bitrateType>VBR</bitrateType>", "<bitrateType>CBR</bitrateType>");
    const tsTankRequest r = rig.server.requests().first();
    QCOMPARE(r.path, QStringLiteral("SetVideoStreamConfig/2"));
    QCOMPARE(r.body, expected);
    // The records are passed by reference and now hold the document that was sent. Both get the
    // same one, since a single document carries both streams; a later write from these records
    // starts from it.
    QCOMPARE(m.replyXml.toUtf8(), expected);
    QCOMPARE(s.replyXml, m.replyXml);

    // One stream sent: the other's item goes back as it came, and neither record of it changes.
    tnTank::tsStreamConfig m2 = rig.conn->mhshStreamConfigs[2]["1"];
    // Read from the connection again. They are still as the recorder sent them: the first write
    // updated the caller's records, not these.
    tnTank::tsStreamConfig s2 = rig.conn->mhshStreamConfigs[2]["2"];
    m2.maxBitrate = 2000;
    s2.maxBitrate = 999;
    rig.server.clearLogs();
    // The 999 set for the sub stream must not go out, as the last argument names the main stream
    // alone.
    QVERIFY(rig.conn->setVideoStreamConfig(m2, s2, 2, QStringLiteral("{CH}"), tnTank::eMainStream));
    QVERIFY(rig.waitRequests(1));
    QByteArray mainOnly = config;
    mainOnly.replace(">4096</maxBitrate>", ">2000</maxBitrate>");
    QCOMPARE(rig.server.requests().first().body, mainOnly);
    // The record of the stream that was not sent keeps the document it came with.
    QCOMPARE(s2.replyXml, QString::fromUtf8(config));
    // With no stream named nothing is sent, and the return value is 0, the set of streams written.
    QVERIFY(!rig.conn->setVideoStreamConfig(m2, s2, 2, QStringLiteral("{CH}"), 0));

    // A reply that names one stream (the other's item holds no value) leaves the channel that stream.
    QByteArray oneStream = config;
    // Replaces everything from the second item's start tag up to the end of the list. The new item
    // has an id and a name, but none of its value elements holds a value.
    oneStream.replace(oneStream.indexOf("<item id=\"2\">"), oneStream.indexOf("</streams>") - oneStream.indexOf("<item id=\"2\">"),
                      "<item id=\"2\"><name>sub</name><resolution/><frameRate></frameRate><GOP Min=\"1\" Max=\"60\"/></item>\n");
    rig.server.setRoute("GetVideoStreamConfig", 200, oneStream);
    rig.conn->requestStreamCaps(2);
    QTRY_COMPARE_WITH_TIMEOUT(infos.size(), 3, 10000);
    // Stream 2 was stored by the earlier reads and is gone now: a reply replaces the channel's
    // streams instead of being merged into them.
    QCOMPARE(rig.conn->mhshStreamConfigs[2].keys(), QList<QString>{"1"});

    // A stream id missing from the document (or one with pattern characters) changes nothing.
    tnTank::tsStreamConfig other = m;
    // The id holds a quote, a bracket and characters with a meaning in search patterns. Taken as a
    // pattern it could match an item; taken as text it matches none, and the document comes back
    // as it was.
    other.streamId = QStringLiteral("1\">.*");
    QCOMPARE(TankConnection::replaceStreamItem(config, other), QString::fromUtf8(config));
}

// A stream value element without a number (or a word) holds no value: it is not read, and the
// write leaves it as it came while the values that were read go as edited; the recorder (the
// peer) checks and keeps the document.
void tst_TankConnection::streamValuesUnread_data()
{
    QTest::addColumn<QByteArray>("mainItem");
    QTest::addColumn<QByteArray>("subItem");
    QTest::addColumn<int>("mainUnread"); // tnTank::teStreamValue bits
    QTest::addColumn<int>("subUnread");
    // Takes the item by value, so the shared constants stay as they are, and the calls can be
    // nested to change several elements.
    auto with = [](QByteArray aabItem, const char *apFrom, const char *apTo) { return aabItem.replace(apFrom, apTo); };
    // The baseline: with each value present no unread bit is set, and the slot's edits all reach
    // the document.
    QTest::newRow("every value") << kMainItem << kSubItem << 0 << 0;
    QTest::newRow("main frame rate closed empty")
        << with(kMainItem, "<frameRate>20</frameRate>", "<frameRate/>") << kSubItem << int(tnTank::eVidFrameRate) << 0;
    QTest::newRow("main GOP with end tags, empty")
        << with(kMainItem, ">50</GOP>", "></GOP>") << kSubItem << int(tnTank::eVidGop) << 0;
    QTest::newRow("main bitrate blank")
        << with(kMainItem, ">4096</maxBitrate>", "> \n </maxBitrate>") << kSubItem << int(tnTank::eVidMaxBitrate) << 0;
    QTest::newRow("main frame rate not a number")
        << with(kMainItem, ">20</frameRate>", ">auto</frameRate>") << kSubItem << int(tnTank::eVidFrameRate) << 0;
    // The separator is there but no number beside it. Width and height share one bit, as they are
    // one element.
    QTest::newRow("main resolution without numbers")
        << with(kMainItem, ">1280x720<", ">x<") << kSubItem << int(tnTank::eVidResolution) << 0;
    // Three forms of an empty word in one item: a closed element, one with nothing between its
    // tags and one with a blank. Each sets its own bit.
    QTest::newRow("main words empty")
        << with(with(with(kMainItem, "<bitrateType>CBR</bitrateType>", "<bitrateType/>"), ">H264<", "><"),
                ">higher</quality>", "> </quality>")
        << kSubItem << int(tnTank::eVidBitrateType | tnTank::eVidEncoding | tnTank::eVidQuality) << 0;
    // An element that is missing altogether counts as unread just like an empty one.
    QTest::newRow("sub GOP and quality missing")
        << kMainItem
        << with(with(kSubItem, "<GOP Min=\"1\" Max=\"60\">30</GOP>", ""), "<quality>lowest</quality>", "")
        << 0 << int(tnTank::eVidGop | tnTank::eVidQuality);
    QTest::newRow("sub words not known")
        << kMainItem
        << with(with(with(kSubItem, ">VBR<", ">n/a<"), ">H265<", ">n/a<"), ">lowest</quality>", ">n/a</quality>")
        << 0 << int(tnTank::eVidBitrateType | tnTank::eVidEncoding | tnTank::eVidQuality);
    // The text starts with a known-looking prefix but is not a known word. It is left unread
    // rather than taken for the nearest encoding.
    QTest::newRow("main encoding not known") << with(kMainItem, ">H264<", ">H.265+<") << kSubItem
                                             << int(tnTank::eVidEncoding) << 0;
    QTest::newRow("sub frame rate empty, resolution closed")
        << kMainItem
        << with(with(kSubItem, ">10</frameRate>", "></frameRate>"), "<resolution>352x240</resolution>", "<resolution/>")
        << 0 << int(tnTank::eVidFrameRate | tnTank::eVidResolution);
}

// Reads a document, edits each value in both records, writes it and reads it again. The unread
// bits have to carry from the read to the write: they decide which of the edited numbers stay out
// of the document.
void tst_TankConnection::streamValuesUnread()
{
    QFETCH(QByteArray, mainItem);
    QFETCH(QByteArray, subItem);
    QFETCH(int, mainUnread);
    QFETCH(int, subUnread);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    const QByteArray config = streamsDoc(mainItem + "\n" + subItem);
    // Given as stored settings of channel 2 instead of fixed routes, so that a later read can
    // return what was written. A route would go on answering with the original.
    rig.server.setConfigValue(
        "settings", QJsonObject{{"2", QJsonObject{{"GetStreamCaps", QString::fromUtf8(tcFakeTankServer::streamCaps())},
                                                  {"GetVideoStreamConfig", QString::fromUtf8(config)}}}});
    QList<int> infos;
    connect(rig.conn.data(), &TankConnection::sig_gotStreamInfo, this, [&](int anChannel) { infos << anChannel; });
    rig.conn->requestStreamCaps(2);
    QTRY_COMPARE_WITH_TIMEOUT(infos, QList<int>{2}, 10000);
    tnTank::tsStreamConfig m = rig.conn->mhshStreamConfigs[2]["0"];
    tnTank::tsStreamConfig s = rig.conn->mhshStreamConfigs[2]["1"];
    // The bits are compared as a whole, so a value wrongly marked unread fails as well as one
    // wrongly marked read.
    QCOMPARE(int(m.unread), mainUnread);
    QCOMPARE(int(s.unread), subUnread);
    // What was read holds its value.
    if (!(mainUnread & tnTank::eVidMaxBitrate))
        QCOMPARE(m.maxBitrate, 4096);
    if (!(subUnread & tnTank::eVidFrameRate))
        QCOMPARE(s.frameRate, 10);

    // Gives numbers to the unread values too. If the write ignored the bits, it would try to place
    // them, and the comparison below would fail.
    editStreams(m, s);
    rig.server.clearLogs();
    // An unread value does not hold its stream back: the return value names both streams in each
    // row.
    QCOMPARE(rig.conn->setVideoStreamConfig(m, s, 2, QStringLiteral("{CH}")), int(tnTank::eBothStreams));
    QVERIFY(rig.waitRequests(1));
    // Built by the same edits on the row's items. An element emptied by the row does not match the
    // replacement and so is expected back as it came.
    const QByteArray expected = streamsDoc(editedMain(mainItem) + "\n" + editedSub(subItem));
    QCOMPARE(rig.server.requests().first().path, QStringLiteral("SetVideoStreamConfig/2"));
    QCOMPARE(rig.server.requests().first().body, expected);
    // The recorder took it: the next read answers the written document.
    rig.conn->requestStreamCaps(2);
    QTRY_COMPARE_WITH_TIMEOUT(infos.size(), 2, 10000);
    QCOMPARE(rig.conn->mhshStreamConfigs[2]["0"].replyXml.toUtf8(), expected);
}

// The words of a stream item: the forms the recorders write read as before; a word the client
// does not know is not read, like an element without text.
void tst_TankConnection::streamWords_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: not read
    // The rows show how the words are matched. Blanks around the word are dropped. Encodings and
    // qualities are read in either case, as h264 and HIGHEST show, but cbr in small letters is not
    // taken for CBR.
    const struct
    {
        const char *name, *element, *text;
        int value;
    } rows[] = {{"CBR", "bitrateType", "CBR", 1},
                {"VBR", "bitrateType", "VBR", 0},
                {"CBR between blanks", "bitrateType", "\n CBR ", 1},
                {"cbr", "bitrateType", "cbr", -1},
                {"bitrate type n/a", "bitrateType", "n/a", -1},
                {"H264", "encodeType", "H264", 0},
                {"h264", "encodeType", "h264", 0},
                {"H265", "encodeType", "H265", 1},
                {"h265", "encodeType", "h265", 1},
                {"MJPEG", "encodeType", "MJPEG", 2},
                {"mjpeg", "encodeType", "mjpeg", 2},
                {"H.265+", "encodeType", "H.265+", -1},
                {"H265+", "encodeType", "H265+", -1},
                {"encoding n/a", "encodeType", "n/a", -1},
                {"lowest", "quality", "lowest", 0},
                {"lower", "quality", "lower", 1},
                {"medium", "quality", "medium", 2},
                {"Higher", "quality", "Higher", 3},
                {"HIGHEST", "quality", "HIGHEST", 4},
                {"best", "quality", "best", -1},
                {"quality n/a", "quality", "n/a", -1}};
    for (const auto &r : rows)
        QTest::newRow(r.name) << r.element << r.text << r.value;
}

// Puts one word into the main item and parses the document directly. No recorder is involved.
void tst_TankConnection::streamWords()
{
    QFETCH(QString, element);
    QFETCH(QString, text);
    QFETCH(int, value);
    // The three word elements share one check: the branch picks the unread bit and a pointer to
    // the member the word is read into. Quality is the default.
    quint32 bit = tnTank::eVidQuality;
    qint32 tnTank::tsStreamConfig::*field = &tnTank::tsStreamConfig::quality;
    if (element == "bitrateType") {
        bit = tnTank::eVidBitrateType;
        field = &tnTank::tsStreamConfig::bitrateType;
    } else if (element == "encodeType") {
        bit = tnTank::eVidEncoding;
        field = &tnTank::tsStreamConfig::encoding;
    }
    QString item = QString::fromUtf8(kMainItem);
    // The return value is the number of elements changed. Requiring 1 makes sure the word under
    // test really got into the document.
    QCOMPARE(tnTank::replaceElementText(item, element, text), 1);
    // Port 1 is a placeholder, for the connection is not started; the slot calls its parser alone.
    TankConnection conn(NetNode::createNode(eNodeDVRecorder, cqLoopbackHost(1, QStringLiteral("pw")), QStringLiteral("W"),
                                            QStringLiteral("tank")));
    QVERIFY(conn.parseVideoStreamConfig(streamsDoc(item.toUtf8() + kSubItem), 2));
    const tnTank::tsStreamConfig m = conn.mhshStreamConfigs[2]["0"];
    // A known word leaves no bit set, and an unknown one sets its own bit and no other.
    QCOMPARE(int(m.unread), value < 0 ? int(bit) : 0);
    if (value >= 0)
        QCOMPARE(m.*field, value);
    // The other values and the other stream read as they are.
    QCOMPARE(QList<int>({m.width, m.frameRate, m.maxBitrate, m.gop}), QList<int>({1280, 20, 4096, 50}));
    const tnTank::tsStreamConfig s = conn.mhshStreamConfigs[2]["1"];
    // VBR, H265 and lowest as 0, 1 and 0: the word changed in the main item has not spilled over
    // into the sub stream.
    QCOMPARE(QList<int>({int(s.unread), s.bitrateType, s.encoding, s.quality}), QList<int>({0, 0, 1, 0}));
}

// The write finds the stream's item by its id attribute however the tag is written, and writes
// the values that were read into the item's own value elements; where it cannot, the document
// comes back unchanged and that is told.
void tst_TankConnection::streamItemForms_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QByteArray>("expected"); // empty: not written
    const QByteArray v = kMainValues;
    // The expected document is made by exchanging two texts wherever they occur, matching the 3000
    // and 40 that the slot sets. A row marked as not written gets an empty expectation.
    auto row = [](const char *apName, const QByteArray &aabItems, bool abWritten) {
        const QByteArray doc = streamsDoc(aabItems);
        QByteArray expected = doc;
        expected.replace(">4096</maxBitrate>", ">3000</maxBitrate>").replace(">50</GOP>", ">40</GOP>");
        QTest::newRow(apName) << doc << (abWritten ? expected : QByteArray());
    };
    row("plain tag", "<item id=\"0\">" + v + "</item>" + kSubItem, true);
    row("attribute after the id", "<item id=\"0\" type=\"main\">" + v + "</item>", true);
    row("attribute before the id", "<item type=\"main\" id=\"0\">" + v + "</item>", true);
    row("single quotes and blanks", "<item  id = '0' >" + v + "</item >", true);
    row("tag in capitals", "<ITEM id=\"0\">" + v + "</ITEM>", true);
    // The first closing item tag belongs to the nested item. Ending there would cut the search off
    // before the values, so nesting has to be counted.
    row("items nested before the values", "<item id=\"0\"><audio type=\"list\"><item>G.711</item></audio>" + v + "</item>",
        true);
    // The item inside the comment must be passed over: its GOP of 7 stays and the real item behind
    // it is changed.
    row("the id in a comment first", "<!-- <item id=\"0\"><GOP>7</GOP></item> -->" + kMainItem, true);
    // Both items carry the id, and both are expected with the new values.
    row("two items of the id", kMainItem + kMainItem, true);
    // The start tag may not be taken to end at the > inside the quoted attribute; the element's
    // text begins after the real end of the tag.
    row("attribute value holding >",
        "<item id=\"0\">" + QByteArray(v).replace("<maxBitrate ", "<maxBitrate unit=\"kb>s\" ") + "</item>", true);
    {
        // The new value replaces the whole CDATA section, so the element holds plain text
        // afterwards.
        const QByteArray doc = streamsDoc(kMainItem).replace(">50</GOP>", "><![CDATA[50]]></GOP>");
        QTest::newRow("value in CDATA") << doc
                                        << QByteArray(doc).replace("><![CDATA[50]]></GOP>", ">40</GOP>")
                                               .replace(">4096</maxBitrate>", ">3000</maxBitrate>");
    }
    {
        // The mark at the front, the CR LF line ends and a two-byte letter before the item all
        // have to survive decoding, editing and encoding. A position counted in bytes instead of
        // characters would go wrong at the umlaut.
        QByteArray doc = "\xef\xbb\xbf" + streamsDoc("\xc3\xbc" + kMainItem + kSubItem).replace("\n", "\r\n");
        QTest::newRow("byte-order mark, CR LF, umlaut")
            << doc << QByteArray(doc).replace(">4096</maxBitrate>", ">3000</maxBitrate>").replace(">50</GOP>", ">40</GOP>");
    }
    // Ids are compared as text. 00 and 0x would both be 0 if read as numbers, but neither is the
    // stream asked for.
    row("no item of the id", "<item id=\"00\">" + v + "</item><item id=\"0x\">" + v + "</item>" + kSubItem, false);
    // The GOP counts as read but has no element to go into. The whole item is then refused: the
    // bitrate, which does have a place, is not written either.
    row("a read value without its element", QByteArray(kMainItem).replace("<GOP Min=\"1\" Max=\"100\">50</GOP>", ""),
        false);
    // A closed element offers no text to replace. This is an error only because the record holds a
    // read value for it; an unread one would simply be left alone.
    row("a read value in a closed element", QByteArray(kMainItem).replace(">50</GOP>", "/>"), false);
    // Replacing the text here would also throw away the nested element, so the write is refused.
    row("a value element holding an element", QByteArray(kMainItem).replace(">50</GOP>", ">50<unit>f</unit></GOP>"),
        false);
    row("an item without elements", "<item id=\"0\"/>", false);
}

void tst_TankConnection::streamItemForms()
{
    QFETCH(QByteArray, doc);
    QFETCH(QByteArray, expected);
    // Set by hand to the values of kMainValues, apart from the bitrate of 3000 and the GOP of 40.
    // Those two are therefore the only texts that should change.
    tnTank::tsStreamConfig c = tnTank::parsedStreamDefaults();
    c.streamId = QStringLiteral("0");
    c.width = 1280;
    c.height = 720;
    c.frameRate = 20;
    c.bitrateType = 1;
    c.maxBitrate = 3000;
    c.gop = 40;
    c.quality = 3;
    const QString text = tnTank::decodeXml(doc);
    // Starts as the opposite of what is expected, so a call that leaves the flag unset fails the
    // comparison too.
    bool written = expected.isEmpty();
    const QString out = TankConnection::replaceStreamItem(text, c, &written);
    QCOMPARE(written, !expected.isEmpty());
    // Compared as bytes after encoding. For a refused write the original document is expected, not
    // an empty or half-edited one.
    QCOMPARE(tnTank::encodeXml(out), expected.isEmpty() ? doc : expected);
}

// A stream whose item the document lacks, or whose read value has no element to go into, is
// not written: the other stream still goes, and with none nothing is posted.
void tst_TankConnection::unwritableStreams_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<int>("sent"); // tnTank::teStreams
    // Its GOP will be set by editStreams and is not marked unread, so the item exists but cannot
    // take the record.
    const QByteArray noGop = QByteArray(kMainItem).replace("<GOP Min=\"1\" Max=\"100\">50</GOP>", "");
    QTest::newRow("both items") << streamsDoc(kMainItem + kSubItem) << int(tnTank::eBothStreams);
    QTest::newRow("main item missing") << streamsDoc(kSubItem) << int(tnTank::eSubStream);
    QTest::newRow("main GOP element missing") << streamsDoc(noGop + kSubItem) << int(tnTank::eSubStream);
    QTest::newRow("sub item missing") << streamsDoc(kMainItem) << int(tnTank::eMainStream);
    QTest::newRow("neither item") << streamsDoc("<item id=\"7\">" + kMainValues + "</item>") << 0;
}

// Builds the two records without a read, each holding the row's document as its reply, and checks
// which streams go out.
void tst_TankConnection::unwritableStreams()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, sent);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    tnTank::tsStreamConfig m = tnTank::parsedStreamDefaults();
    tnTank::tsStreamConfig s = m;
    m.streamId = QStringLiteral("0");
    s.streamId = QStringLiteral("1");
    // The write edits this text, and both records carry the same document, as they do after a real
    // read.
    m.replyXml = s.replyXml = QString::fromUtf8(doc);
    editStreams(m, s);
    // The warning is announced just for the rows that leave a stream out. Announcing it for the
    // row that sends both would fail that row, since Qt Test also demands that the message come.
    if (sent != int(tnTank::eBothStreams))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("setVideoStreamConfig"));
    QCOMPARE(rig.conn->setVideoStreamConfig(m, s, 2, QStringLiteral("{CH}")), sent);
    rig.conn->requestImageConfig(1); // goes out behind any post
    QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains("GetImageConfig/1"); }, 10000));
    if (!sent) {
        QCOMPARE(rig.paths(), QStringList{"GetImageConfig/1"});
        return;
    }
    QByteArray expected = doc;
    // Splits the document where the sub item begins, or gives -1 when there is none. The sub part
    // is edited first, which leaves the split position valid for the main part.
    const int sub = expected.indexOf("<item id=\"1\">");
    if (sent & tnTank::eSubStream)
        expected = expected.left(sub) + editedSub(expected.mid(sub));
    // The main edits are applied in front of the split alone, or to the whole document when no sub
    // item follows.
    if (sent & tnTank::eMainStream)
        expected = editedMain(sub < 0 ? expected : expected.left(sub)) + (sub < 0 ? QByteArray() : expected.mid(sub));
    QCOMPARE(rig.paths(), QStringList({"SetVideoStreamConfig/2", "GetImageConfig/1"}));
    QCOMPARE(rig.server.requests().first().body, expected);
}

// Reads one channel's image settings, writes them back edited, then lets the read of a second
// channel run into its time-out.
void tst_TankConnection::imageSettings()
{
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    // The element brightness begins with the name of another one, bright. Its 7 must not be read
    // as the brightness setting, nor be changed by the write.
    const QByteArray image = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><image>"
                             "<bright Min=\"0\" Max=\"100\">50</bright><contrast Min=\"1\" Max=\"99\">40</contrast>"
                             "<hue Min=\"0\" Max=\"255\">128</hue><saturation Min=\"0\" Max=\"100\">60</saturation>"
                             "<brightness>7</brightness></image></config>";
    rig.server.setRoute("GetImageConfig", 200, image);
    // The route with a channel is more specific and applies to channel 2; channel 1 is still
    // answered by the one above.
    rig.server.setRoute("GetImageConfig/2", QJsonObject{{"hang", true}});
    QList<int> infos; // a failure as the negated channel
    connect(rig.conn.data(), &TankConnection::sig_gotImageInfo, this, [&](int anChannel) { infos << anChannel; });
    connect(rig.conn.data(), &TankConnection::sig_imageInfoFailed, this, [&](int anChannel) { infos << -anChannel; });
    rig.conn->requestImageConfig(1);
    QCOMPARE(rig.conn->reqState(), int(eTankImageConfig));
    QTRY_COMPARE_WITH_TIMEOUT(infos, QList<int>{1}, 10000);
    tnTank::tsImageConfig c = rig.conn->mhshImageConfigs[1];
    // The record's own channel stays at -1. Which channel it belongs to is known from its key in
    // the map.
    QCOMPARE(QList<int>({c.channel, c.bright, c.brightMin, c.brightMax, c.contrast, c.contrastMin, c.hue, c.hueMax,
                         c.saturation, c.saturationMax}),
             QList<int>({-1, 50, 0, 100, 40, 1, 128, 255, 60, 100}));
    c.bright = 70;
    // 0 is a proper hue and the lowest of its range, so it has to be written and not taken for a
    // missing value.
    c.hue = 0;
    rig.server.clearLogs();
    rig.conn->setImageConfig(c, 1);
    QVERIFY(rig.waitRequests(1));
    QByteArray expected = image;
    // Contrast and saturation were read and are written with the same numbers, so they show no
    // difference. The ranges in the attributes stay too.
    expected.replace(">50</bright>", ">70</bright>").replace(">128</hue>", ">0</hue>");
    QCOMPARE(rig.server.requests().first().path, QStringLiteral("SetImageConfig/1"));
    QCOMPARE(rig.server.requests().first().body, expected);

    // The set command's late reply is not taken for the next request; that one never
    // comes: the dialog hears of the failure and the connection stays connected.
    rig.conn->setRequestTimeoutMs(500);
    rig.conn->requestImageConfig(2);
    // The failure is told with the channel it was asked for, here as -2. No record is made for it,
    // as the check of the map shows.
    QTRY_COMPARE_WITH_TIMEOUT(infos, QList<int>({1, -2}), 10000);
    QVERIFY(rig.conn->isConnected());
    QCOMPARE(rig.conn->mhshImageConfigs.contains(2), false);
}

// Settings replies with a byte invalid for their declared encoding are read as decoded text;
// replies that are cut, refused or name nothing answer -1 and are never posted back.
void tst_TankConnection::unreadableSettings()
{
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    // The byte E9 followed by a blank is not valid UTF-8, although the declaration says UTF-8. A
    // strict parser would refuse the document for it.
    const QByteArray config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><streams type=\"list\">"
                              "<item id=\"1\"><name>Hof \xe9 streamType=main</name><resolution>1280x720</resolution>"
                              "<frameRate>25</frameRate><GOP Min=\"1\" Max=\"100\">50</GOP></item>"
                              "</streams></config>";
    const QByteArray image = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><image><title>Hof \xe9</title>"
                             "<bright Min=\"0\" Max=\"100\">50</bright></image></config>";
    rig.server.setRoute("GetVideoStreamConfig/1", 200, config);
    rig.server.setRoute("GetImageConfig/1", 200, image);
    rig.server.setRoute("GetVideoStreamConfig/2", 200, "<html><body>Login</body></html>", "text/html");
    rig.server.setRoute("GetVideoStreamConfig/3",
                        QJsonObject{{"body_hex", QString::fromLatin1(config.toHex())}, {"cut_after", 60}});
    // 20000 elements are opened and not closed, so the reply is both too deep and incomplete.
    rig.server.setRoute("GetVideoStreamConfig/4",
                        QJsonObject{{"body", "<config>" + QString("<e>").repeated(20000) + "</config>"}});
    QList<int> infos; // a failure as the negated channel
    connect(rig.conn.data(), &TankConnection::sig_gotStreamInfo, this, [&](int anChannel) { infos << anChannel; });
    connect(rig.conn.data(), &TankConnection::sig_streamInfoFailed, this, [&](int anChannel) { infos << -anChannel; });
    // Image answers are noted as 100 plus the channel, which keeps them apart from the stream
    // answers in the same list.
    connect(rig.conn.data(), &TankConnection::sig_gotImageInfo, this, [&](int anChannel) { infos << 100 + anChannel; });

    rig.conn->requestVideoStreamConfig(1);
    QTRY_COMPARE_WITH_TIMEOUT(infos, QList<int>{1}, 10000);
    const tnTank::tsStreamConfig read = rig.conn->mhshStreamConfigs[1]["1"];
    // The invalid byte has become the replacement character U+FFFD, written EF BF BD here, and the
    // text around it is intact.
    QCOMPARE(read.name, QString::fromUtf8("Hof \xef\xbf\xbd streamType=main"));
    QCOMPARE(QList<int>({read.width, read.height, read.frameRate, read.gop}), QList<int>({1280, 720, 25, 50}));
    QVERIFY(read.replyXml.contains(QLatin1String("<frameRate>25</frameRate>")));
    rig.conn->requestImageConfig(1);
    QTRY_COMPARE_WITH_TIMEOUT(infos, QList<int>({1, 101}), 10000);
    QCOMPARE(rig.conn->mhshImageConfigs[1].bright, 50);
    QCOMPARE(rig.conn->mhshImageConfigs[1].brightMax, 100);

    // Two answers are in the list already, so after channel 2 there are three, after channel 3
    // four and after channel 4 five: ch + 1 in each turn.
    for (int ch : {2, 3, 4}) {
        rig.conn->requestVideoStreamConfig(ch);
        QTRY_COMPARE_WITH_TIMEOUT(infos.size(), ch + 1, 10000);
        QCOMPARE(infos.last(), -ch);
        QVERIFY(!rig.conn->mhshStreamConfigs.contains(ch));
        QVERIFY(rig.conn->isConnected());
    }

    // An empty configuration is never posted.
    tnTank::tsStreamConfig none = tnTank::parsedStreamDefaults();
    // Neither record has a reply document, so there is nothing to edit and nothing that could be
    // posted.
    tnTank::tsImageConfig noImage;
    rig.server.clearLogs();
    rig.conn->setVideoStreamConfig(none, none, 2, QString());
    rig.conn->setImageConfig(noImage, 2);
    QCOMPARE(rig.conn->reqState(), int(eTankConnected));
    // A marker request: once it is the single path in the log, neither of the two writes before it
    // was sent.
    rig.conn->sendPtzCommand(0, 1, 0, ePTZ_Stop, 50, 0);
    QVERIFY(rig.waitRequests(1));
    QCOMPARE(rig.paths(), QStringList{"PtzControl/1/Stop"});
}

// A whole, well-formed reply that holds no settings (the recorder's failure document) is a
// failed read: told for its channel, nothing kept, and the next read asks again.
void tst_TankConnection::readsWithoutSettings_data()
{
    QTest::addColumn<QString>("path"); // the request answered with the body
    QTest::addColumn<QByteArray>("body");
    // Well formed and sent with status 200, so transport and parser have nothing to object to. The
    // content alone tells that the read failed.
    const QByteArray failed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><status>failed</status>"
                              "<errorCode>1</errorCode><errorDesc>Operation failed</errorDesc></response>";
    const QByteArray empty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response/>";
    QTest::newRow("video: failure document") << "GetStreamCaps/2" << failed;
    QTest::newRow("video: empty response") << "GetStreamCaps/2" << empty;
    QTest::newRow("video: no stream") << "GetStreamCaps/2" << QByteArray("<config><streamCaps/></config>");
    // The capabilities are read successfully before this reply. The slot nevertheless expects
    // nothing kept for the channel: a video read counts as a whole or not at all.
    QTest::newRow("video configuration: failure document") << "GetVideoStreamConfig/2" << failed;
    QTest::newRow("video configuration: empty response") << "GetVideoStreamConfig/2" << empty;
    QTest::newRow("video configuration: no stream")
        << "GetVideoStreamConfig/2" << QByteArray("<config><streams type=\"list\"/></config>");
    // A stream is kept under its id, so an item without one cannot be stored and does not count.
    QTest::newRow("video configuration: items without an id")
        << "GetVideoStreamConfig/2" << QByteArray("<config><streams><item><name>x</name></item></streams></config>");
    QTest::newRow("image: failure document") << "GetImageConfig/2" << failed;
    QTest::newRow("image: empty response") << "GetImageConfig/2" << empty;
    // There is a bright element, but not inside an image element, so it is not taken.
    QTest::newRow("image: no image") << "GetImageConfig/2"
                                     << QByteArray("<config><imageInfo><bright>5</bright></imageInfo></config>");
    QTest::newRow("image: empty image") << "GetImageConfig/2" << QByteArray("<config><image/></config>");
    // The ranges are there but no value is. Ranges alone do not make a read succeed.
    QTest::newRow("image: value elements closed empty")
        << "GetImageConfig/2"
        << QByteArray("<config><image><bright Min=\"0\" Max=\"255\"/><contrast Min=\"0\" Max=\"100\"/>"
                      "<hue Min=\"0\" Max=\"255\"/><saturation Min=\"0\" Max=\"100\"/></image></config>");
    QTest::newRow("image: value elements blank or not numbers")
        << "GetImageConfig/2"
        << QByteArray("<config><image><bright></bright><contrast> </contrast><hue>n/a</hue>"
                      "<saturation><![CDATA[]]></saturation></image></config>");
}

// Reads channel 1 successfully, then channel 2 twice against the row's reply, then once more
// against a good one. What is kept is checked at each stage.
void tst_TankConnection::readsWithoutSettings()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    rig.server.setRoute("GetStreamCaps", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig", 200, tcFakeTankServer::videoStreamConfig(1000));
    rig.server.setRoute("GetImageConfig", 200, tcFakeTankServer::imageConfig(50));
    // Names the channel, so it replaces the answer for channel 2 alone.
    rig.server.setRoute(path, 200, body);
    // Answers in the order they come, as the kind and the channel: V2 for a video read, I2 for an
    // image read, with a ! before the channel when it failed.
    QStringList got;
    connect(rig.conn.data(), &TankConnection::sig_gotStreamInfo, this,
            [&](int n) { got << QStringLiteral("V%1").arg(n); });
    connect(rig.conn.data(), &TankConnection::sig_gotImageInfo, this,
            [&](int n) { got << QStringLiteral("I%1").arg(n); });
    connect(rig.conn.data(), &TankConnection::sig_streamInfoFailed, this,
            [&](int n) { got << QStringLiteral("V!%1").arg(n); });
    connect(rig.conn.data(), &TankConnection::sig_imageInfoFailed, this,
            [&](int n) { got << QStringLiteral("I!%1").arg(n); });
    const bool image = path.startsWith("GetImageConfig");
    // Channel 1 was read before: its settings stay.
    rig.conn->requestStreamCaps(1);
    QTRY_COMPARE_WITH_TIMEOUT(got, QStringList{"V1"}, 10000);
    rig.conn->requestImageConfig(1);
    QTRY_COMPARE_WITH_TIMEOUT(got, QStringList({"V1", "I1"}), 10000);

    const QString failure = image ? QStringLiteral("I!2") : QStringLiteral("V!2");
    for (int round = 1; round <= 2; ++round) {
        if (image)
            rig.conn->requestImageConfig(2);
        else
            rig.conn->requestStreamCaps(2);
        // Two answers of channel 1 precede, so round 1 ends with three entries and round 2 with
        // four.
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 2 + round, 10000);
        QCOMPARE(got.last(), failure);
        QCOMPARE(rig.paths().count(path), round); // asked again: nothing was kept to answer from
        QVERIFY(!rig.conn->mhshStreamCaps.contains(2));
        QVERIFY(!rig.conn->mhshStreamConfigs.contains(2));
        QVERIFY(!rig.conn->mhshImageConfigs.contains(2));
        QCOMPARE(rig.conn->reqState(), int(eTankConnected));
    }
    // The two failures of channel 2 have not touched what was read for channel 1 before.
    QCOMPARE(rig.conn->mhshStreamConfigs.value(1).value("0").maxBitrate, 1000);
    QCOMPARE(rig.conn->mhshImageConfigs.value(1).bright, 50);

    // Once the recorder answers with settings, they are read and kept.
    rig.server.removeRoute(path);
    if (image)
        rig.conn->requestImageConfig(2);
    else
        rig.conn->requestStreamCaps(2);
    QTRY_COMPARE_WITH_TIMEOUT(got.last(), image ? QStringLiteral("I2") : QStringLiteral("V2"), 10000);
    if (image) {
        QCOMPARE(rig.conn->mhshImageConfigs.value(2).bright, 50);
    } else {
        // Capabilities and configuration are both stored now, so the earlier failures left nothing
        // behind that blocks a later read.
        QCOMPARE(rig.conn->mhshStreamCaps.value(2).value("0").resolutions.size(), 2);
        QCOMPARE(rig.conn->mhshStreamConfigs.value(2).value("0").maxBitrate, 1000);
    }
}

// A settings request made while another is unanswered (reads go out one at a time): each one is
// answered, the first whatever became of it, and a later read still is. The first request's
// reply is held at the recorder until the second has been made.
void tst_TankConnection::overlappingSettings_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("first"); // V: video read, I: image read (W: image write); then the channel
    QTest::addColumn<QJsonObject>("routes"); // by path; "hold": held until the second request is made
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("answers"); // V or I with the channel answered, ! before a failed one's
    QTest::addColumn<QString>("password");

    const int none = tcFakeTankServer::eNoAuth;
    const int digest = tcFakeTankServer::eDigest;
    // Never answered, so the first read is ended by the rig's request time-out of 3000 ms.
    const QJsonObject hang{{"hang", true}};
    const QJsonObject failed{{"status", 500}, {"hold", true}};
    const QByteArray caps = tcFakeTankServer::streamCaps();
    // Forty bytes of a good capabilities reply, held back until the second request exists. The cut
    // then happens with another read waiting.
    const QJsonObject cut{{"body_hex", QString::fromLatin1(caps.toHex())}, {"cut_after", 40}, {"hold", true}};
    const QJsonObject refused{{"status", 401}, {"hold", true}};
    const QJsonObject held{{"hold", true}, {"body", QString::fromLatin1(caps)}};
    // Delivered whole with a good status; it is the XML that breaks off. The fault shows up in
    // parsing and not in the transfer.
    const QJsonObject cutXml{{"body", "<config><streams><item id=\"0\"><name>main</na"}};
    auto on = [](const char *apPath, const QJsonObject &aRoute) { return QJsonObject{{apPath, aRoute}}; };

    QTest::newRow("video hangs, image") << none << "V2" << on("GetStreamCaps/2", hang) << "I1"
                                        << QStringList{"I1", "V!2"} << "secret";
    QTest::newRow("video 500, image") << none << "V2" << on("GetStreamCaps/2", failed) << "I1"
                                      << QStringList{"I1", "V!2"} << "secret";
    QTest::newRow("video cut, image") << none << "V2" << on("GetStreamCaps/2", cut) << "I1"
                                      << QStringList{"I1", "V!2"} << "secret";
    QTest::newRow("video 401, image") << none << "V2" << on("GetStreamCaps/2", refused) << "I1"
                                      << QStringList{"I1", "V!2"} << "secret";
    // The capabilities come; the configuration, asked after them, goes behind the image read.
    QTest::newRow("video configuration malformed, image")
        << none << "V2" << QJsonObject{{"GetStreamCaps/2", held}, {"GetVideoStreamConfig/2", cutXml}} << "I1"
        << QStringList{"I1", "V!2"} << "secret";
    QTest::newRow("image hangs, video") << none << "I1" << on("GetImageConfig/1", hang) << "V2"
                                        << QStringList{"I!1", "V2"} << "secret";
    QTest::newRow("image 500, video") << none << "I1" << on("GetImageConfig/1", failed) << "V2"
                                      << QStringList{"I!1", "V2"} << "secret";
    QTest::newRow("image malformed, video")
        << none << "I1"
        << on("GetImageConfig/1", QJsonObject{{"hold", true}, {"body", "<config><image><bright>5</bright><contr"}})
        << "V2" << QStringList{"I!1", "V2"} << "secret";
    // Two reads of the same kind differ in the channel alone, so an answer given under the wrong
    // channel would show here.
    QTest::newRow("video of another channel") << none << "V1" << on("GetStreamCaps/1", held) << "V2"
                                              << QStringList{"V1", "V2"} << "secret";
    const QJsonObject heldImage{{"hold", true}, {"body", QString::fromLatin1(tcFakeTankServer::imageConfig(10))}};
    QTest::newRow("image of another channel") << none << "I1" << on("GetImageConfig/1", heldImage) << "I2"
                                              << QStringList{"I1", "I2"} << "secret";
    // A write produces no answer signal, so the failed read is the single answer expected. The
    // slot checks separately that the write reached the recorder.
    QTest::newRow("video 500, image written") << none << "V2" << on("GetStreamCaps/2", failed) << "W1"
                                              << QStringList{"V!2"} << "secret";
    QTest::newRow("video hangs, image, Digest login") << digest << "V2" << on("GetStreamCaps/2", hang) << "I1"
                                                      << QStringList{"I1", "V!2"} << "secret";
    QTest::newRow("video 500, image, Digest login") << digest << "V2" << on("GetStreamCaps/2", failed) << "I1"
                                                    << QStringList{"I1", "V!2"} << "secret";
    QTest::newRow("video 401, image, Digest login") << digest << "V2" << on("GetStreamCaps/2", refused) << "I1"
                                                    << QStringList{"I1", "V!2"} << "secret";
    // The recorder's password changed: both reads are refused, and every one after them.
    QTest::newRow("password changed, Digest login") << digest << "V2" << QJsonObject() << "I1"
                                                    << QStringList{"I!1", "V!2"} << "changed";
}

// Makes two requests that overlap and then a third. The gate keeps the first reply back until the
// second request has been made, so the overlap does not depend on timing.
void tst_TankConnection::overlappingSettings()
{
    QFETCH(int, auth);
    QFETCH(QString, first);
    QFETCH(QJsonObject, routes);
    QFETCH(QString, second);
    QFETCH(QStringList, answers);
    QFETCH(QString, password);
    tsRig rig;
    // Copied into the node by start(), so it has to be set first. In the row "changed" it no
    // longer matches the login lighttpd accepts.
    rig.mstrPassword = password;
    START_RIG(rig, tcFakeTankServer::teAuth(auth));
    rig.fakeConnected();
    // fakeConnected creates channels 1 and 2. Channel 3 is added for the later read at the end.
    rig.conn->mmapChannels.insert(3, tpDVChannel(new DVChannel(QStringLiteral("c"), 3, QStringLiteral("T"))));
    rig.server.setRoute("GetStreamCaps", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig", 200, tcFakeTankServer::videoStreamConfig(1000));
    rig.server.setRoute("GetImageConfig", 200, tcFakeTankServer::imageConfig(50));
    rig.server.setRoute("SetImageConfig", 200, QByteArray());
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        QJsonObject route = it.value().toObject();
        // take() reads the key and removes it, so the peer gets its own hold_until with the gate's
        // token and not the word used in the table.
        if (route.take("hold").toBool())
            route.insert("hold_until", rig.server.gate("go"));
        rig.server.setRoute(it.key(), route);
    }
    QStringList got;
    // Each answer carries the number its read was given, a resent (401) read's included.
    QHash<QString, quint64> asked;
    QStringList wrongNumbers;
    // The second argument is the key under which the read was noted, without the mark for a
    // failure. The channel is appended to both.
    auto answered = [&](const char *apKind, const char *apAsked, int anChannel, quint64 anRead) {
        got << QString::fromLatin1(apKind) + QString::number(anChannel);
        if (asked.value(QString::fromLatin1(apAsked) + QString::number(anChannel)) != anRead)
            wrongNumbers << got.last();
    };
    connect(rig.conn.data(), &TankConnection::sig_gotStreamInfo, this,
            [&](int anChannel, quint64 anRead) { answered("V", "V", anChannel, anRead); });
    connect(rig.conn.data(), &TankConnection::sig_gotImageInfo, this,
            [&](int anChannel, quint64 anRead) { answered("I", "I", anChannel, anRead); });
    connect(rig.conn.data(), &TankConnection::sig_streamInfoFailed, this,
            [&](int anChannel, quint64 anRead) { answered("V!", "V", anChannel, anRead); });
    connect(rig.conn.data(), &TankConnection::sig_imageInfoFailed, this,
            [&](int anChannel, quint64 anRead) { answered("I!", "I", anChannel, anRead); });
    auto make = [&](const QString &astrRequest) {
        const int ch = astrRequest.mid(1).toInt();
        if (astrRequest.startsWith('V')) {
            // The number is stored once the call returns. An answer given inside the call would
            // find no number here and be listed as wrong, so the answers have to come later.
            asked.insert(astrRequest, rig.conn->requestStreamCaps(ch));
        } else if (astrRequest.startsWith('I')) {
            asked.insert(astrRequest, rig.conn->requestImageConfig(ch));
        } else {
            // The document has to be supplied: the write edits it, and a record without one is not
            // posted.
            tnTank::tsImageConfig image;
            image.bright = 70;
            image.replyXml = QString::fromUtf8(tcFakeTankServer::imageConfig(50));
            rig.conn->setImageConfig(image, ch);
        }
    };
    const QString firstPath = (first.startsWith('V') ? "GetStreamCaps/" : "GetImageConfig/") + first.mid(1);
    // The recorder has to hold the first request before the second is made, otherwise the two
    // might not overlap.
    make(first);
    if (password == "secret") // else refused at the login, never reaching the recorder
        QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(firstPath); }, 10000));
    make(second);
    rig.server.open("go");
    // The rows list their answers in sorted order. Which of two overlapping reads ends first is
    // not part of the rule.
    auto sorted = [&] {
        QStringList out = got;
        out.sort();
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sorted(), answers, 20000);
    if (second.startsWith('W'))
        QTRY_VERIFY_WITH_TIMEOUT(rig.paths().contains("SetImageConfig/1"), 10000);
    // A failed read keeps nothing.
    for (const QString &answer : answers) {
        // Skips the letter and the mark, so "V!2" gives 2. For a successful answer the result is
        // not used.
        const int ch = answer.mid(2).toInt();
        if (answer.startsWith("V!"))
            QVERIFY(!rig.conn->mhshStreamConfigs.contains(ch) && !rig.conn->mhshStreamCaps.contains(ch));
        if (answer.startsWith("I!"))
            QVERIFY(!rig.conn->mhshImageConfigs.contains(ch));
    }

    // The connection stays connected, and a later read is answered.
    QVERIFY(rig.conn->isConnected());
    make("V3");
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), answers.size() + 1, 20000);
    QCOMPARE(got.last(), password == "secret" ? QStringLiteral("V3") : QStringLiteral("V!3"));
    QCOMPARE(wrongNumbers, QStringList());
    // The numbers are distinct if as many remain in the set as reads were made. Matching numbers
    // alone would not show that two reads had been given the same one.
    QCOMPARE(QSet<quint64>(asked.cbegin(), asked.cend()).size(), asked.size());
}

// Follows one search from an idle connection to the stored days, time bar and clips, then a second
// one in the same month.
void tst_TankConnection::recordingSearch()
{
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    // The days are written without leading zeros and belong to two months. Both months are filled
    // from this single reply.
    rig.server.setRoute("SearchRecordDate", 200,
                        "<?xml version=\"1.0\"?>\n<config>\n<dateList>\n<item>2021-5-1</item>\n<item>2021-5-3</item>\n"
                        "<item>2021-6-30</item>\n</dateList>\n</config>\n");
    // A scheduled hour with motion inside it, an alarm that overlaps the end of that hour, a
    // section of no length and one without a type.
    rig.server.setRoute("SearchByTime", 200,
                        "<config><timesectionList type=\"list\">"
                        "<item><starttime seconds=\"3600\" recType=\"schedule\">2021-05-03 10:00:00</starttime></item>"
                        "<item><starttime seconds=\"600\" recType=\"motion\">2021-05-03 10:10:00</starttime></item>"
                        "<item><starttime seconds=\"1200\" recType=\"alarm\">2021-05-03 10:50:00</starttime></item>"
                        "<item><starttime seconds=\"0\" recType=\"motion\">2021-05-03 12:00:00</starttime></item>"
                        "<item><starttime seconds=\"60\">2021-05-03 13:00:00</starttime></item>"
                        "</timesectionList></config>");
    const tpVideoNode ch = rig.node->videoNode(0, 3);
    tcListener listener;
    // Handed over while idle: the connect sequence runs first, without retry.
    rig.node->startDaySearch(ch, QDate(2021, 5, 3), &listener);
    QCOMPARE(rig.conn->reqState(), int(eTankDeviceInfo));
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone, QList<int>{3}, 15000);
    QVERIFY(listener.mlErrors.isEmpty());
    // The first four requests are the connect sequence; the two of the search follow it.
    QCOMPARE(rig.paths().mid(4), QStringList({"SearchRecordDate/3", "SearchByTime/3"}));
    const tsTankRequest times = rig.server.requests().at(5);
    QCOMPARE(times.body, QByteArray(kHeader) + "<config version=\"1.0\"><search>"
                                               "<starttime type=\"string\"><![CDATA[2021-05-03 00:00:00]]></starttime>"
                                               "<endtime type=\"string\"><![CDATA[2021-05-03 23:59:59]]></endtime>"
                                               "</search></config>");
    QCOMPARE(rig.server.requests().at(4).body, QByteArray());

    // Day n is bit n - 1, so 1 and 3 May give 0x1 and 0x4, and 30 June gives 1 << 29. Thirty-one
    // days leave the top bit free; it is set for both months the calendar named.
    QCOMPARE(rig.node->recordingDays(202105).value(3), int(0x80000000u | 0x1 | 0x4));
    QCOMPARE(rig.node->recordingDays(202106).value(3), int(0x80000000u | (1 << 29)));
    const QByteArray bar = rig.node->timelines(202105).value(3).value(3);
    // 240 cells make an hour, 15 seconds each, so 6000 cells cover 25 hours, enough for a day on
    // which the clock is set back.
    QCOMPARE(bar.size(), 6000);
    // 10:00-11:00 schedule (motion nested at 10:10), 10:50-11:10 other.
    QCOMPARE(int(bar[2400]), 1);
    // Cell 2440 is 10:10. The bits add up where recordings overlap: 1 for schedule, 2 for motion,
    // 4 for alarm.
    QCOMPARE(int(bar[2440]), 1 | 2);
    QCOMPARE(int(bar[2600]), 1 | 4);
    // Cell 2650 is 11:02:30: the scheduled hour is over and the alarm section, 1200 seconds from
    // 10:50, is still running. It ends at 11:10, cell 2680, which is empty again.
    QCOMPARE(int(bar[2650]), 4);
    QCOMPARE(int(bar[2680]), 0);
    const QList<RecordingSegmentRecord> segs = rig.node->recordingsAround(QDateTime(QDate(2021, 5, 3), QTime(12, 0)), ch);
    // Five sections give two clips. The motion lies within the scheduled hour and becomes its
    // sub-segment; the section of 0 seconds and the one without a type give none.
    QCOMPARE(segs.size(), 2);
    QCOMPARE(segs[0].subSegments.size(), 1);
    QCOMPARE(segs[0].subSegments[0].type, 2);
    QCOMPARE(segs[1].type, 3);
    QCOMPARE(segs[1].len, 1200);

    // The month is known now: the next day goes straight to the times.
    rig.server.clearLogs();
    rig.node->startDaySearch(ch, QDate(2021, 5, 20), &listener);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone.size(), 2, 10000);
    QCOMPARE(rig.paths(), QStringList{"SearchByTime/3"});
}

void tst_TankConnection::searchSpans_data()
{
    // The span a day's times are asked for, on the recorder's clock: the client's day from its first
    // moment to the last second before the next day's.
    QTest::addColumn<QString>("clientZone");
    QTest::addColumn<QString>("recorderZone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("listed"); // the month's calendar lists the day (else it is read, without it)
    // A POSIX zone: daylight time starts at 24:00 on the first Saturday of September and ends at
    // 24:00 on the first Saturday of April, so both changes fall on midnight. In 2026 these are 5
    // September and 4 April.
    const QString santiago = QStringLiteral("<-04>4<-03>,M9.1.6/24,M4.1.6/24");
    const QString clientSantiago = QStringLiteral("America/Santiago");
    QTest::newRow("25-hour day") << clientSantiago << santiago << QDate(2026, 4, 4) << "2026-04-04 00:00:00"
                                 << "2026-04-04 23:59:59" << false;
    // Ends as an ordinary day. The next day's first moment reads 01:00, but the span must end at
    // 23:59:59 and not run to 00:59:59.
    QTest::newRow("the day before a change at 24:00")
        << clientSantiago << santiago << QDate(2026, 9, 5) << "2026-09-05 00:00:00" << "2026-09-05 23:59:59" << false;
    QTest::newRow("23-hour day, begins at 01:00")
        << clientSantiago << santiago << QDate(2026, 9, 6) << "2026-09-06 01:00:00" << "2026-09-06 23:59:59" << false;
    // The same client day on a recorder that changes at 02:00 (New York, on daylight time then).
    QTest::newRow("23-hour client day, recorder in New York") << clientSantiago << "EST5EDT,M3.2.0,M11.1.0"
                                                              << QDate(2026, 9, 6) << "2026-09-06 00:00:00"
                                                              << "2026-09-06 22:59:59" << false;
    // The clock goes back during the day and not at its edge, so both bounds read as on other days
    // although the span is 25 hours long.
    QTest::newRow("25-hour day, change at 02:00") << "America/New_York" << "EST5EDT,M3.2.0,M11.1.0"
                                                  << QDate(2026, 11, 1) << "2026-11-01 00:00:00"
                                                  << "2026-11-01 23:59:59" << false;
    // A day the calendar lists, on a recorder keeping UTC: the client's 25-hour day runs through the
    // second showing of 23:00-24:00 to the next day's first moment (04:00 UTC), not to the first
    // showing's 23:59:59.
    QTest::newRow("25-hour client day listed, recorder on UTC")
        << clientSantiago << "GMT0" << QDate(2026, 4, 4) << "2026-04-04 03:00:00" << "2026-04-05 03:59:59" << true;
}

// Turns the client's day into the recorder's clock. In the New York row 6 September begins at
// 01:00 three hours behind UTC, which is 04:00 UTC or 00:00 in New York, and ends at 03:00 UTC or
// 23:00 there, so the last second asked for is 22:59:59.
void tst_TankConnection::searchSpans()
{
    QFETCH(QString, clientZone);
    QFETCH(QString, recorderZone);
    QFETCH(QDate, day);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, listed);
    // Lives to the end of the slot, and is made before the search because the bounds of the day
    // depend on the client's zone.
    const tcLibcZone client(clientZone);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    // Handed to the parser directly, without a request. The zone text holds < and >, which have to
    // be escaped to be element text in XML.
    QVERIFY(rig.conn->parseTimeInfo(
        QStringLiteral("<config><timeZone>%1</timeZone><daylightSwitch>true</daylightSwitch></config>")
            .arg(recorderZone.toHtmlEscaped())
            .toUtf8()));
    rig.server.setRoute("SearchByTime", 200, "<config><timesectionList type=\"list\"></timesectionList></config>");
    const tpVideoNode ch = rig.node->videoNode(0, 1);
    // The month is known: the times are asked.
    rig.node->addRecordingDays(listed ? 1 << (day.day() - 1) : 0, monthKey(day), ch->channelKey());
    tcListener listener;
    rig.node->startDaySearch(ch, day, &listener);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone.size(), 1, 15000);
    // The times alone were asked for, even in the rows whose calendar does not list the day: the
    // month being known is enough to skip the calendar request.
    QCOMPARE(rig.paths(), QStringList{"SearchByTime/1"});
    const QByteArray body = rig.server.requests().first().body;
    // Both bounds are checked as adjoining text, so their order and the lack of anything between
    // them are covered too.
    QVERIFY2(body.contains("<starttime type=\"string\"><![CDATA[" + from.toLatin1() + "]]></starttime>"
                           "<endtime type=\"string\"><![CDATA[" + to.toLatin1() + "]]></endtime>"),
             body.constData());
}

void tst_TankConnection::searchFailures_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QJsonObject>("reply");
    QTest::newRow("times reply 500") << true << "SearchByTime" << QJsonObject{{"status", 500}};
    QTest::newRow("times reply never comes") << true << "SearchByTime" << QJsonObject{{"hang", true}};
    QTest::newRow("days reply 404") << true << "SearchRecordDate" << QJsonObject{{"status", 404}};
    // The search is handed over while the connection is idle, which starts the connect sequence;
    // the failure hits that sequence before the search itself is sent.
    QTest::newRow("connect fails while the search waits") << false << "GetDeviceInfo" << QJsonObject{{"status", 500}};
    QTest::newRow("connect reply cut while the search waits")
        << false << "GetChannelList" << QJsonObject{{"body", "<config><item name=\"A\">1</item>"}, {"cut_after", 12}};
    QTest::newRow("days reply cut") << true << "SearchRecordDate"
                                    << QJsonObject{{"body", "<config><item>2021-5-1</item></config>"}, {"cut_after", 20}};
    // The elements are opened and not closed. The calendar before it is good, so the failure
    // belongs to the second request of the search.
    QTest::newRow("times reply 20000 levels deep")
        << true << "SearchByTime"
        << QJsonObject{{"body", "<config>" + QString("<e>").repeated(20000) + "</config>"}};
}

// Whatever step fails, the listener has to hear one error and no completion.
void tst_TankConnection::searchFailures()
{
    QFETCH(bool, connected);
    QFETCH(QString, route);
    QFETCH(QJsonObject, reply);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.server.setRoute(route, reply);
    rig.server.setRoute("SearchRecordDate", 200, "<config><item>2021-5-1</item></config>");
    // The good calendar reply on the line above has just replaced the row's own reply for this
    // route, so the row's is put back.
    if (route == "SearchRecordDate")
        rig.server.setRoute(route, reply);
    // Shorter than the rig's default, since the row whose reply does not come has to wait it out.
    rig.conn->setRequestTimeoutMs(800);
    if (connected)
        rig.fakeConnected();
    const tpVideoNode ch = rig.node->videoNode(0, 1);
    tcListener listener;
    rig.node->startDaySearch(ch, QDate(2021, 5, 1), &listener);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlErrors.size(), 1, 10000);
    QVERIFY(listener.mlDone.isEmpty());
    QVERIFY2(!listener.mlErrors[0].isEmpty(), "the error text reaches the listener");
    if (!connected) {
        // The connect sequence has ended with the failed step, and the search is no longer queued,
        // so a later connect would not run it.
        QCOMPARE(rig.conn->reqState(), int(eTankIdle));
        QVERIFY(!rig.conn->hasPendingSearch());
    }
}

void tst_TankConnection::searchWithoutList_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("held");     // the day's list is stored before this search
    QTest::addColumn<QString>("error"); // empty: the search completes
    QTest::addColumn<int>("clips");     // clips of the day afterwards; -1 none stored
    // The recorder's way of refusing with status 200: no config element, but words for the reason.
    // The listener should get those words.
    const QString failed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><status>failed</status>"
                           "<errorCode>1</errorCode><errorDesc>Operation failed</errorDesc></response>";
    const auto body = [](const QString &astrBody) { return QJsonObject{{"body", astrBody}}; };
    QTest::newRow("failed times reply, list held")
        << "SearchByTime" << body(failed) << true << "Operation failed" << 2;
    QTest::newRow("failed times reply, first search")
        << "SearchByTime" << body(failed) << false << "Operation failed" << -1;
    QTest::newRow("failed days reply") << "SearchRecordDate" << body(failed) << false << "Operation failed" << -1;
    // There is no description to pass on, so the error says what the reply lacks.
    QTest::newRow("failed without its words")
        << "SearchByTime" << body("<response><status>failed</status></response>") << true << "missing config" << 2;
    // The root is right but the section list is missing. An absent list is a failure, unlike a
    // list that is there and empty.
    QTest::newRow("config without time sections")
        << "SearchByTime" << body("<config version=\"1.0\"><dateList/></config>") << true << "missing time section" << 2;
    QTest::newRow("times reply 500, list held")
        << "SearchByTime" << QJsonObject{{"status", 500}} << true << "server replied" << 2;
    // An empty list is a valid answer. It replaces the two clips held, so the day is stored with 0
    // clips and not with -1.
    QTest::newRow("empty list") << "SearchByTime" << body("<config><timesectionList type=\"list\"/></config>") << true
                                << "" << 0;
    // Reading stops at the unknown element: the two items before it are kept, the one after it is
    // not, and the search still completes.
    QTest::newRow("partly unreadable list")
        << "SearchByTime"
        << body("<config><timesectionList>"
                "<item><starttime seconds=\"60\" recType=\"motion\">2021-05-03 08:00:00</starttime></item>"
                "<item><starttime seconds=\"60\" recType=\"motion\">2021-05-03 09:00:00</starttime></item>"
                "<bogus/><item><starttime seconds=\"60\" recType=\"motion\">2021-05-03 10:00:00</starttime></item>"
                "</timesectionList></config>")
        << false << "" << 2;
    // A calendar without days is no failure. The search goes on to the times and stores the two
    // clips they name.
    QTest::newRow("calendar without days")
        << "SearchRecordDate" << body("<config version=\"1.0\"><dateList type=\"list\"/></config>") << false << ""
        << 2;
}

// A reply without a list fails its search as an HTTP error does: the listener hears the recorder's
// words once, and the day, its asked time and the month stay as they were.
void tst_TankConnection::searchWithoutList()
{
    QFETCH(QString, route);
    QFETCH(QJsonObject, reply);
    QFETCH(bool, held);
    QFETCH(QString, error);
    QFETCH(int, clips);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    const QByteArray days = "<config><dateList><item>2021-5-3</item><item>2021-5-4</item></dateList></config>";
    const QByteArray times = "<config><timesectionList type=\"list\">"
                             "<item><starttime seconds=\"600\" recType=\"schedule\">2021-05-03 10:00:00</starttime></item>"
                             "<item><starttime seconds=\"600\" recType=\"motion\">2021-05-03 12:00:00</starttime></item>"
                             "</timesectionList></config>";
    rig.server.setRoute("SearchRecordDate", 200, days);
    rig.server.setRoute("SearchByTime", 200, times);
    const tpVideoNode ch = rig.node->videoNode(0, 1);
    const int key = ch->channelKey();
    const QDate day(2021, 5, 3);
    tcListener listener;
    // Gets the two clips stored first, so that the row's reply meets a list already there. The
    // listener is emptied to count anew.
    if (held) {
        rig.node->startDaySearch(ch, day, &listener);
        QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone.size(), 1, 10000);
        listener.mlDone.clear();
    }
    // Taken just before the search under test. After a failure, these three have to be found
    // unchanged.
    const qint64 askedBefore = rig.node->daySearchedAt(day, key);
    const int maskBefore = rig.node->recordingDays(202105).value(key);
    const QByteArray barBefore = rig.node->timelines(202105).value(key).value(3);

    rig.server.setRoute(route, reply);
    rig.server.clearLogs();
    rig.node->startDaySearch(ch, day, &listener);
    // Waits for either outcome, so a wrong one fails in the comparisons below and not by running
    // out of time.
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone.size() + listener.mlErrors.size(), 1, 10000);
    QList<RecordingSegmentRecord> list;
    const bool stored = rig.node->dayRecordings(day, key, &list);
    // -1 stands for a day with no stored list, which differs from a stored list of 0 clips.
    QCOMPARE(stored ? list.size() : -1, clips);
    if (error.isEmpty()) {
        QCOMPARE(listener.mlErrors, QStringList());
        // The mask is set even when the calendar named no day: a month that was read carries a
        // mark of its own.
        QVERIFY(rig.node->recordingDays(202105).value(key) != 0);
    } else {
        QCOMPARE(listener.mlErrors.size(), 1);
        QVERIFY2(listener.mlErrors[0].contains(error), qPrintable(listener.mlErrors[0]));
        QCOMPARE(rig.node->daySearchedAt(day, key), askedBefore);
        QCOMPARE(rig.node->timelines(202105).value(key).value(3), barBefore);
        // Left out when a first search fails at the times: its calendar reply was good, so the
        // month has rightly changed by then.
        if (held || route == "SearchRecordDate")
            QCOMPARE(rig.node->recordingDays(202105).value(key), maskBefore);
        // The failed calendar is not noted as read. That is why the next search in the month asks
        // for it again.
        if (route == "SearchRecordDate")
            QCOMPARE(rig.node->calendarReadAt(key, 202105), qint64(0));
        QVERIFY(!rig.conn->hasPendingSearch());
    }

    // A later search on the same connection: every reply before it has been handled, and a failed
    // search went no further and was not also completed.
    rig.server.setRoute(route, 200, route == "SearchRecordDate" ? days : times);
    rig.node->startDaySearch(ch, QDate(2021, 5, 4), &listener);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone.size() + listener.mlErrors.size(), 2, 10000);
    // Still the one error from before, so the later search completed and the failed one was not
    // reported a second time.
    QCOMPARE(listener.mlErrors.size(), error.isEmpty() ? 0 : 1);
    // The logs hold both searches. After a failed calendar reply the first two requests are the
    // calendar twice; after a good one the times follow directly.
    if (route == "SearchRecordDate")
        QCOMPARE(rig.paths().mid(0, 2), error.isEmpty() ? QStringList({"SearchRecordDate/1", "SearchByTime/1"})
                                                        : QStringList({"SearchRecordDate/1", "SearchRecordDate/1"}));
}

// In these zone texts the offset counts west of UTC. CST-8 therefore lies eight hours east, 28800
// seconds, and EST5 five hours west, -18000.
void tst_TankConnection::timeZone_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("dstShift");
    QTest::addColumn<bool>("dst");
    QTest::addColumn<qint64>("julyOffset"); // the offset in force on a July day
    const qint64 july = QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("-8, no daylight") << QByteArray("<config><time><timeZone>CST-8</timeZone>"
                                                   "<daylightSwitch>false</daylightSwitch></time></config>")
                                     << qint64(28800) << qint64(0) << false << qint64(28800);
    // A daylight offset of 0 puts daylight time at UTC, as the C library reads it.
    QTest::newRow("daylight part with offset 0") << QByteArray("<config><timeZone>EST5EDT0,M3.2.0,M11.1.0</timeZone>"
                                                               "<daylightSwitch>TRUE</daylightSwitch></config>")
                                                 << qint64(-18000) << qint64(3600) << true << qint64(0);
    // dstShift holds the daylight offset as written, eleven hours or 39600 seconds, and not the
    // hour between the two. July is winter there, so the standard offset of 36000 is in force.
    QTest::newRow("daylight offset written") << QByteArray("<config><timeZone>AEST-10AEDT-11,M10.1.0,M4.1.0/3"
                                                           "</timeZone><daylightSwitch>true</daylightSwitch></config>")
                                             << qint64(36000) << qint64(39600) << true << qint64(36000);
    // The text still contains the daylight rules, but the switch is off: the July offset stays at
    // -18000.
    QTest::newRow("daylight switched off") << QByteArray("<config><timeZone>EST5EDT,M3.2.0,M11.1.0</timeZone>"
                                                         "<daylightSwitch>false</daylightSwitch></config>")
                                           << qint64(-18000) << qint64(0) << false << qint64(-18000);
    // The reply has no daylightSwitch element, and dst is expected to be true without it.
    QTest::newRow("unreadable zone keeps this computer's offset")
        << QByteArray("<config><timeZone>local</timeZone></config>") << qint64(utcOffsetSeconds()) << qint64(0) << true
        << localOffsetAt(july);
}

// Has the node ask for the recorder's time, then repeats it against a failing reply. The July
// offset tests the rules of the zone, which the plain numbers would not show.
void tst_TankConnection::timeZone()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, offset);
    QFETCH(qint64, dstShift);
    QFETCH(bool, dst);
    QFETCH(qint64, julyOffset);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    rig.server.setRoute("GetDateAndTime", 200, body);
    tcListener listener;
    rig.node->getTimeZoneInfo(&listener);
    // The request concerns the whole recorder. tcListener notes 0 when the answer comes without a
    // channel.
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlDone, QList<int>{0}, 10000);
    QVERIFY(rig.node->hasTimeInfo());
    QCOMPARE(rig.node->gmtOffset(), offset);
    QCOMPARE(rig.node->zone().dstShift, dstShift);
    QCOMPARE(rig.node->zone().dst, dst);
    QCOMPARE(rig.node->offsetAt(QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()), julyOffset);
    QCOMPARE(rig.paths(), QStringList{"GetDateAndTime"});

    // A failed reply is an error for the listener; the node keeps what it had.
    rig.server.setRoute("GetDateAndTime", 500, "");
    rig.node->getTimeZoneInfo(&listener);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mlErrors.size(), 1, 10000);
    QCOMPARE(rig.node->gmtOffset(), offset);
}

void tst_TankConnection::recorderClock_data()
{
    // The recorder's clock as it dates its answers reaches the node through lighttpd (which passes
    // the recorder's Date on and dates only its own challenges, which count for nothing): the peer's
    // clock, wall_offset seconds east of UTC, taken back to UTC by its zone.
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("zone");   // the peer's time_zone (empty: this computer's)
    QTest::addColumn<int>("zoneOffset"); // its offset, seconds east
    QTest::addColumn<int>("ahead");      // seconds the peer's clock runs ahead of this computer's
    QTest::addColumn<QJsonObject>("last"); // keys of the last answer's route (PtzGetPresets)
    QTest::addColumn<int>("read");       // seconds ahead the node reads; 99999: none read
    const int digest = tcFakeTankServer::eDigest;
    const int local = int(QDateTime::currentDateTime().offsetFromUtc());
    // FIX-3:30 lies three and a half hours east of UTC, 12600 seconds. Five minutes behind makes
    // the wall offset 12300.
    QTest::newRow("five minutes behind, Digest") << digest << "FIX-3:30" << 12600 << -300 << QJsonObject() << -300;
    // FIX8 lies eight hours west: -28800 seconds, and with 780 ahead the wall offset is -28020.
    QTest::newRow("thirteen minutes ahead, Basic") << int(tcFakeTankServer::eBasic) << "FIX8" << -28800 << 780
                                                   << QJsonObject() << 780;
    QTest::newRow("this computer's zone, right") << digest << "" << local << 0 << QJsonObject() << 0;
    // A reply that trickles in for seconds is read as its head arrives (straight from the peer:
    // lighttpd holds a proxied answer until its end).
    QTest::newRow("an answer trickling in") << int(tcFakeTankServer::eNoAuth) << "FIX-3:30" << 12600 << -300
                                            << QJsonObject{{"drip_ms", 20}} << -300;
    // The last answer's date cannot be read, so the -300 learnt from the answers before it has to
    // remain.
    QTest::newRow("an unreadable Date is ignored") << digest << "FIX-3:30" << 12600 << -300
                                                   << QJsonObject{{"date", "garbage"}} << -300;
    QTest::newRow("a Date decades off is ignored") << digest << "FIX-3:30" << 12600 << -300
                                                   << QJsonObject{{"date", "Thu, 01 Jan 1970 00:00:00 GMT"}} << -300;
    // 129600 seconds are 36 hours. The earlier reading stays in force, so the node still reads
    // -300.
    QTest::newRow("a Date a day and a half off is ignored")
        << digest << "FIX-3:30" << 12600 << -300
        << QJsonObject{{"date", QDateTime::currentDateTimeUtc().addSecs(-129600).toString(
                                    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))}}
        << -300;
    // A failure may come from a front end on a clock of its own.
    QTest::newRow("a failed answer's Date is not read")
        << digest << "FIX-3:30" << 12600 << -300
        << QJsonObject{{"status", 500},
                       {"date", QDateTime::currentDateTimeUtc().addSecs(7200).toString(
                                    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))}}
        << -300;
    // A null value makes the peer leave the header out. The slot does the same for the other three
    // answers, so no date reaches the node at all.
    QTest::newRow("no Date: none read") << digest << "FIX-3:30" << 12600 << -300 << QJsonObject{{"date", QJsonValue()}}
                                        << 99999;
}

// Runs the connect sequence against a peer whose clock is shifted and asks the node how far ahead
// that clock is.
void tst_TankConnection::recorderClock()
{
    QFETCH(int, auth);
    QFETCH(QString, zone);
    QFETCH(int, zoneOffset);
    QFETCH(int, ahead);
    QFETCH(QJsonObject, last);
    QFETCH(int, read);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::teAuth(auth));
    // An empty zone leaves the peer at its own setting, the zone of this computer.
    if (!zone.isEmpty())
        rig.server.setConfigValue("time_zone", zone);
    // The peer's wall clock is given as one offset from UTC. The node has to split it again into
    // the zone's part and the clock's error.
    rig.server.setConfigValue("wall_offset", zoneOffset + ahead);
    QJsonObject presets{{"body_hex", QString::fromLatin1(kPresets.toHex())}};
    // The row's keys are laid over the good presets reply, adding to it or replacing what it has.
    for (auto it = last.begin(); it != last.end(); ++it)
        presets.insert(it.key(), it.value());
    rig.server.setRoute("PtzGetPresets", presets);
    if (read == 99999) // no answer dated
        for (const char *path : {"GetDeviceInfo", "GetPortConfig", "GetChannelList"}) {
            const QByteArray body = path == QByteArray("GetDeviceInfo")   ? tcFakeTankServer::deviceInfo(6)
                                    : path == QByteArray("GetPortConfig") ? tcFakeTankServer::portConfig(8554, 6036)
                                                                          : tcFakeTankServer::channelList({"Door"});
            rig.server.setRoute(path, QJsonObject{{"body_hex", QString::fromLatin1(body.toHex())}, {"date", QJsonValue()}});
        }
    rig.conn->tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.connected, 1, 20000);
    const qint64 got = rig.node->clockAheadMs(QDateTime::currentMSecsSinceEpoch());
    // With nothing read the node reports 0, which is to say that it takes the recorder's clock as
    // right.
    const qint64 want = read == 99999 ? 0 : qint64(read) * 1000;
    // The Date header carries whole seconds, which alone can shift the reading by almost a second;
    // the rest allows for the way through the network.
    QVERIFY2(qAbs(got - want) <= 1500, qPrintable(QStringLiteral("read %1 ms ahead, %2 wanted").arg(got).arg(want)));
}

void tst_TankConnection::snapshots_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<int>("picture"); // 1 a picture, 0 none, -1 either (the frame itself is whole)
    QTest::newRow("H.264 key frame") << "video/h264" << false << QJsonObject() << 1;
    QTest::newRow("H.265 key frame") << "video/H265" << true << QJsonObject() << 1;
    // The frame is a good one, but the content type decides whether it goes to the decoder. No
    // picture is expected.
    QTest::newRow("other content type") << "image/jpeg" << false << QJsonObject() << 0;
    // The recorder promises more than it sends. The frame itself arrives whole, so a picture may
    // or may not come of it; what counts is that the request is answered.
    QTest::newRow("declared length past the body") << "video/h264" << false << QJsonObject{{"content_length", 999999}}
                                                   << -1;
    QTest::newRow("not a frame") << "video/h264" << false << QJsonObject{{"body", "garbage"}} << 0;
}

// Asks for one snapshot, decodes a real key frame where the row sends one, and checks that the
// request is answered whatever came back.
void tst_TankConnection::snapshots()
{
    QFETCH(QString, contentType);
    QFETCH(bool, h265);
    QFETCH(QJsonObject, extra);
    QFETCH(int, picture);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.fakeConnected();
    const QByteArray frame = keyFrame(rig.server.dir(), h265);
    QVERIFY(!frame.isEmpty());
    QJsonObject route{{"body_hex", QString::fromLatin1(frame.toHex())}, {"content_type", contentType}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        route.insert(it.key(), it.value());
    // A row with a body of its own would otherwise send two bodies in the route, text and hex. The
    // text one has to stand alone.
    if (route.contains("body"))
        route.remove("body_hex");
    rig.server.setRoute("GetSnapshotByTime", route);
    rig.conn->setRequestTimeoutMs(2000);

    QList<tsSnapshotRequest> answers;
    connect(rig.conn.data(), &HttpConnection::sig_gotSnapshot, this,
            [&](tsSnapshotRequest aRequest) { answers << aRequest; });
    tsSnapshotRequest req;
    req.mpNode = rig.conn->mmapChannels.value(2);
    req.mdtSnapshot = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    QTest::ignoreMessage(QtDebugMsg, "Tank: tried to send snapshot command to non-existent channel: 5");
    // A channel the connection does not have. The request is dropped with the announced message:
    // it gets no answer, and the first request logged below is the one for channel 2.
    tsSnapshotRequest wrong = req;
    wrong.mpNode = tpVideoNode(new DVChannel(QStringLiteral("x"), 5, QStringLiteral("T")));
    rig.conn->requestSnapshot(wrong);
    rig.conn->requestSnapshot(req);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QVERIFY(answers[0].mbDone);
    QCOMPARE(answers[0].mpNode, req.mpNode);
    QCOMPARE(answers[0].mdtSnapshot, req.mdtSnapshot);
    if (picture >= 0)
        QCOMPARE(int(!answers[0].mimgPicture.isNull()), picture);
    // 160x120 is what keyFrame encoded, so the picture came from that frame and was not scaled.
    if (!answers[0].mimgPicture.isNull())
        QCOMPARE(answers[0].mimgPicture.size(), QSize(160, 120));
    const tsTankRequest r = rig.server.requests().first();
    QCOMPARE(r.path, QStringLiteral("GetSnapshotByTime/2"));
    QCOMPARE(r.body, QByteArray(kHeader) + "<config version=\"1.0\"><search>"
                                           "<time type=\"string\"><![CDATA[2024-03-05 14:07:09]]></time>"
                                           "<length type=\"uint16\">10</length></search></config>");
    // The answered request has left the queue. If it stayed, the next snapshot would wait behind
    // it.
    QCOMPARE(rig.conn->pendingSnapshots(), 0);
    if (picture == 1) { // the decoder is opened again for the next one
        rig.conn->requestSnapshot(req);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
        QVERIFY(!answers[1].mimgPicture.isNull());
    }
}

// Takes one QR-code node through a refused login, the retry, a reconnect, settings, snapshots and
// the release of the login. The device library is called directly, so most results are there when
// the call returns and are compared without waiting.
void tst_TankConnection::qrCodeThroughSdk()
{
    using namespace tnSdkStandIn;
    reset();
    setNatHost(QStringLiteral("nat.test"));
    tsRecorder device;
    device.qrId = QStringLiteral("QR77ABCD");
    device.password = QStringLiteral("other"); // not the node's, at first
    // The three kinds of name to be resolved: a plain one, none, and the generic one that gets its
    // number. They come out as Gate, Channel 2 and IPCamera:3.
    for (const char *name : {"Gate", "", "IPCamera"}) {
        tsChannel ch;
        ch.name = QString::fromLatin1(name);
        device.channels.append(ch);
    }
    device.channels[1].online = false;
    addRecorder(device);
    CqlDb db;
    db.setValue(tcTankSDK::kNatHostKey, QStringLiteral("nat.test"));
    // Both global pointers are redirected to locals of this slot, so the old values are kept and
    // put back at its end.
    CqlDb *savedDb = gpSettingsDb;
    gpSettingsDb = &db;

    tcTankWindow window;
    tcMainWindowBase *saved = gpMainWindow;
    gpMainWindow = &window;
    const tpNetNode node = qrRecorder(device.qrId, QStringLiteral("Q"));
    {
        // Held without deleteLater, so the connection is destroyed as soon as the last reference
        // goes. The login counters after the block depend on that.
        QSharedPointer<TankConnection> conn(new TankConnection(node));
        window.mpManager->mpConn = conn;
        QStringList events;
        connect(conn.data(), &DVConnection::sig_maxChannels, this, [&](int n) { events << QString::number(n); });
        connect(conn.data(), &HttpConnection::sig_connected, this, [&]() { events << "connected"; });

        // A wrong password ends the sequence with one error; with the retry flag the base logs in again.
        QStringList errors;
        connect(conn.data(), &HttpConnection::sig_connError, this, [&](QString astrText, int) { errors << astrText; });
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("login to \"QR77ABCD\" failed, error 1"));
        conn->tryConnect(false);
        // No wait is needed: the login has already failed inside tryConnect.
        QCOMPARE(conn->reqState(), int(eTankIdle));
        QVERIFY(!conn->isRetryArmed());
        QCOMPARE(errors, QStringList{"Login through the device library failed"});
        const tsLoginCall first = loginCalls().value(0);
        QCOMPARE(first.function, QStringLiteral("NET_SDK_LoginEx"));
        QCOMPARE(first.host, QStringLiteral("nat.test"));
        QCOMPARE(first.port, 80);
        QCOMPARE(first.qrId, device.qrId);
        conn->setRetryUnitMs(10);
        conn->tryConnect(true);
        // The failed attempts are counted too: one without the retry flag and one with it. The
        // retry stays armed after the second.
        QCOMPARE(counters().logins, 2);
        QVERIFY(conn->isRetryArmed());
        QCOMPARE(errors.size(), 2);
        // The node's password becomes right on the recorder's side, so the armed retry gets
        // through without another tryConnect.
        editRecorder(0, [](tsRecorder &r) { r.users[0].password = QStringLiteral("pw"); }); // its account table
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList({"3", "connected"}), 10000);
        // Refused logins leave nothing open; one successful login does.
        QCOMPARE(counters().openLogins, 1);

        const QMap<int, tpDVChannel> channels = conn->channelMap();
        QCOMPARE(channels.size(), 3);
        QCOMPARE(channels[1]->channelName(), QStringLiteral("Gate"));
        QCOMPARE(channels[2]->channelName(), QStringLiteral("Channel 2"));
        QCOMPARE(channels[3]->channelName(), QStringLiteral("IPCamera:3"));
        QVERIFY(channels[1]->isEnabled() && !channels[2]->isEnabled() && channels[3]->isEnabled());
        QCOMPARE(qSharedPointerCast<DVRecorder>(node)->channelMap(false).size(), 3);

        // A search handed over while idle logs in again (closing the open login) and then runs.
        conn->HttpConnection::tryConnect(false); // retry flag off
        conn->disConnect();
        tcListener listener;
        node->startDaySearch(node->videoNode(0, 1), QDate(2021, 5, 1), &listener);
        // The count and the connected signal have come a second time, after the two of the first
        // connect.
        QCOMPARE(events.size(), 4);
        QCOMPARE(conn->reqState(), int(eTankConnected));
        // Still one, although a second login was made: the earlier one was closed and not left
        // behind.
        QCOMPARE(counters().openLogins, 1);
        // The reconnect keeps the channel objects: playback keeps its clips on them.
        QCOMPARE(conn->channelMap().value(2).data(), channels[2].data());
        QCOMPARE(qSharedPointerCast<DVRecorder>(node)->channelMap(false).value(3).data(), channels[3].data());
        QCOMPARE(listener.mlDone, QList<int>{1}); // told once: no recordings
        QVERIFY(listener.mlErrors.isEmpty());

        // Settings requests are answered at once; stream settings go through the library.
        QList<int> infos; // a failure as the negated channel
        connect(conn.data(), &TankConnection::sig_gotStreamInfo, this, [&](int n) { infos << n; });
        connect(conn.data(), &TankConnection::sig_streamInfoFailed, this, [&](int n) { infos << -n; });
        connect(conn.data(), &TankConnection::sig_gotImageInfo, this, [&](int n) { infos << n + 100; });
        connect(conn.data(), &TankConnection::sig_imageInfoFailed, this, [&](int n) { infos << -(n + 100); });
        conn->requestStreamCaps(1);
        conn->requestVideoStreamConfig(2);
        conn->requestImageConfig(3);
        // These reads fail on this route: -1 and -2 for the video reads, -103 for the image read
        // of channel 3. They are answered before the calls return.
        QCOMPARE(infos, QList<int>({-1, -2, -103}));
        // Filled in by hand and without a reply document. Over HTTP a record without one is not
        // posted; through the library the values themselves are passed.
        tnTank::tsStreamConfig main;
        main.width = 1920;
        main.height = 1080;
        main.frameRate = 25;
        main.maxBitrate = 4096;
        main.encoding = tnTank::eEncH265;
        tnTank::tsStreamConfig sub; // settings the channel offers: the recorder takes them
        sub.width = 352;
        sub.height = 288;
        sub.frameRate = 10;
        sub.maxBitrate = 512;
        conn->setVideoStreamConfig(main, sub, 2, recorder(0).channels[1].id);
        // The recorder now holds what was set, with the size and the encoding turned into its own
        // words.
        QCOMPARE(recorder(0).channels[1].main.res, QStringLiteral("1920x1080"));
        QCOMPARE(recorder(0).channels[1].main.enct, QStringLiteral("h265"));

        QList<tsSnapshotRequest> answers;
        connect(conn.data(), &HttpConnection::sig_gotSnapshot, this, [&](tsSnapshotRequest r) { answers << r; });
        tsSnapshotRequest req;
        req.mpNode = channels[2];
        conn->requestSnapshot(req);
        conn->requestSnapshot(req);
        QCOMPARE(answers.size(), 2); // relayed once each
        QVERIFY(answers[1].mbDone);
        // Drops the window's reference. The connection is then gone when the block ends, before
        // the checks on the login.
        window.mpManager->mpConn.reset();
    }
    // The connection let go of the recorder's login on its way.
    QVERIFY(!qSharedPointerCast<TankRecorder>(node)->mpSDK);
    QCOMPARE(counters().openLogins, 0);
    // Each initialisation of the library has been matched by a clean-up.
    QCOMPARE(counters().cleanup, counters().init);
    // Pending searches point back at the node; removing them lets it be released.
    node->removeSearchRequest(-1);
    gpMainWindow = saved;
    gpSettingsDb = savedDb;
}

void tst_TankConnection::channelsPastTheStatusBuffer_data()
{
    QTest::addColumn<int>("written"); // records the library writes at most, whatever the buffer; -1 all that fit
    QTest::newRow("asked again with room") << -1;
    QTest::newRow("library writes 64 only") << 64;
}

// A 300-channel recorder: the status buffer holds 64 records. Channels past it are never
// marked offline for lack of room; channels past 255 are beyond the client's numbering.
void tst_TankConnection::channelsPastTheStatusBuffer()
{
    QFETCH(int, written);
    using namespace tnSdkStandIn;
    tsRecorder device;
    device.qrId = QStringLiteral("QR300CH");
    device.password = QStringLiteral("pw");
    device.channels.resize(300);
    for (int i = 0; i < device.channels.size(); ++i)
        device.channels[i].name = QStringLiteral("Cam %1").arg(i + 1);
    device.channels[9].online = false;  // channel 10, inside the first 64
    device.channels[69].online = false; // channel 70, past them
    tsSdkStandInRig rig(device, QStringLiteral("nat.test"));
    tsFaults f;
    f.statusRecords = written;
    setFaults(f);

    tcTankWindow window;
    tcMainWindowBase *saved = gpMainWindow;
    gpMainWindow = &window;
    const tpNetNode node = qrRecorder(device.qrId, QStringLiteral("Big"));
    {
        QSharedPointer<TankConnection> conn(new TankConnection(node));
        window.mpManager->mpConn = conn;
        // 300 channels against a numbering that ends at 255: the surplus 45 are left out with one
        // warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has 300 channels; channels past 255 are not offered"));
        // In the other row the library fills the larger buffer, so nothing is left unread and this
        // message must not be expected.
        if (written >= 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("channel status count 300 beyond the records "
                                                                  "written; 64 read"));
        conn->tryConnect(false);
        // The login and the channel list run inside tryConnect, so the connection is complete
        // here.
        QVERIFY(conn->isConnected());
        const QMap<int, tpDVChannel> channels = conn->channelMap();
        QCOMPARE(channels.size(), 255);
        // Channel 10 lies within the first 64 records, so its offline state is known in both rows.
        QVERIFY(!channels[10]->isEnabled());
        QCOMPARE(channels[64]->channelName(), QStringLiteral("Cam 64"));
        // Described channels take their names and states; the others stay offered as listed.
        QVERIFY(channels[200]->isEnabled());
        // With room for all the records channel 200 has its own name. With 64 read it has none and
        // takes the form Camera:200, but it is still offered.
        QCOMPARE(channels[200]->channelName(), written < 0 ? QStringLiteral("Cam 200") : QStringLiteral("Camera:200"));
        // Channel 70 is offline on the recorder. With 64 records read this is not known, and the
        // channel stays enabled; asked again with room, it is read and disabled.
        QCOMPARE(channels[70]->isEnabled(), written >= 0);
        QVERIFY(channels[255]->isEnabled());
        QVERIFY(qSharedPointerCast<DVRecorder>(node)->channelMap(true).contains(200));
        window.mpManager->mpConn.reset();
    }
    gpMainWindow = saved;
}

QTEST_MAIN(tst_TankConnection)
#include "tst_tankconnection.moc"
