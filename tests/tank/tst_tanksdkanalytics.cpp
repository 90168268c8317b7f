// Analytics through the device library against the stand-in: the alarm-linkage
// filling and reading, every edit request against hand-written texts, the queries
// over seeded replies, edit answers, catalogues and hostile texts round-tripping.
#include "sdkstandin.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QtTest>

using namespace tnSdkStandIn;
using tnTank::tsTriggerLinks;

namespace {
// A Qt message handler is a plain function without a context argument, so what it captures has to
// live at file scope. readFailures() appends here too, so clear the list before counting or
// joining its lines.
QStringList gDebugLines;
void keepDebug(QtMsgType aType, const QMessageLogContext &, const QString &astrText)
{
    // Messages of other types are dropped while this handler is installed, so a warning raised in
    // that span shows up nowhere. Keep the span as short as the calls under test.
    if (aType == QtDebugMsg)
        gDebugLines << astrText;
}

// The fixed opening of an edit request; together with C it encloses the content element in the
// expected texts. Seeded replies go without it, see content().
const QString H = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" systemType=\"NVMS-9000\" clientType=\"WEB\">");
const QString C = QStringLiteral("</request>");
// The id init() gives the first seeded channel. Replies are seeded under that channel, so a
// request made with this id finds them.
const QString kCh = QStringLiteral("{C1}");
// Puts the awkward cases into one text: the start of a tag, a bare ampersand, the end mark of a
// CDATA section, both kinds of quote and a template placeholder. It holds no backslash, because
// that character separates the parts of a record entry and would split the text.
const QString kHostile = QStringLiteral("<&]]>'%chlid%\"");

// The parameter-block linkage written from an empty record.
const QString kEmptyParamTrigger = QStringLiteral(
    "<trigger><sysRec><chls type=\"list\"></chls></sysRec><alarmOut><alarmOuts type=\"list\"></alarmOuts></alarmOut>"
    "<preset><presets type=\"list\"></presets></preset><snapSwitch>false</snapSwitch><msgPushSwitch>false"
    "</msgPushSwitch><buzzerSwitch>false</buzzerSwitch><popVideoSwitch>false</popVideoSwitch><emailSwitch>false"
    "</emailSwitch><sysAudio id=''></sysAudio></trigger>");

// The match-task linkage with buzzer and the given snapshot items, everything else empty.
QString matchTrigger(const QString &astrBuzzer, const QString &astrSnap)
{
    // The switches of alarmOut, preset, sysRec and sysSnap are true although their lists may be
    // empty, while popVideo is off and still lists the channel {C1}. A caller can vary just the
    // buzzer word and the snapshot items, so a test that sets another link needs its own text.
    return QStringLiteral("<trigger><sysAudio id=''></sysAudio><buzzerSwitch>") + astrBuzzer +
           QStringLiteral("</buzzerSwitch><popMsgSwitch>false</popMsgSwitch><emailSwitch>false</emailSwitch>"
                          "<msgPushSwitch>false</msgPushSwitch><popVideo><switch>false</switch><chls>"
                          "<item id=\"{C1}\"></item></chls></popVideo><alarmOut><switch>true</switch>"
                          "<alarmOuts type=\"list\"></alarmOuts></alarmOut><preset><switch>true</switch>"
                          "<presets type=\"list\"></presets></preset><sysRec><switch>true</switch>"
                          "<chls type=\"list\"></chls></sysRec><sysSnap><switch>true</switch><chls type=\"list\">") +
           astrSnap + QStringLiteral("</chls></sysSnap></trigger>");
}

QSharedPointer<TankRecorder> loggedIn()
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("10.1.2.3");
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    QSharedPointer<TankRecorder> r(new TankRecorder(QStringLiteral("R"), host));
    r->sdkLogin();
    return r;
}

// Wraps a reply body in the element the seeded answers start with. The body brings its own chl
// element.
QString content(const QString &astrInner) { return QStringLiteral("<content>") + astrInner + QStringLiteral("</content>"); }

// A linkage section holding its own presets and a switch word for them.
QString triggerWithPresets(const QString &astrSwitch, const QString &astrPresetName)
{
    // The words are chosen to exercise the reader: c2 has an empty name, the alarm outputs are
    // self-closed items, and the switches are spelled FALSE, true and True. snapSwitch and
    // popMsgSwitch contradict each other, which shows which of the two decides. A preset here
    // reads back as index, name, channel id and channel name, such as "4\Porch\c1\Gate".
    return QStringLiteral("<trigger><sysRec><chls type=\"list\"><item id=\"c1\"><![CDATA[Gate]]></item>"
                          "<item id=\"c2\"><![CDATA[]]></item></chls></sysRec>"
                          "<alarmOut><alarmOuts type=\"list\"><item id=\"ao1\"/><item id=\"ao2\"/></alarmOuts></alarmOut>"
                          "<preset><switch>") +
           astrSwitch + QStringLiteral("</switch><presets type=\"list\"><item><index>4</index><name><![CDATA[") +
           astrPresetName +
           QStringLiteral("]]></name><chl id=\"c1\"><![CDATA[Gate]]></chl></item></presets></preset>"
                          "<snapSwitch>FALSE</snapSwitch><popMsgSwitch>true</popMsgSwitch><msgPushSwitch>True"
                          "</msgPushSwitch><sysAudio id=\"s9\"/></trigger>");
}

// Counts what recorder 0, the one init() adds, was sent for a command. The tests use it to tell a
// list that was asked again from one that was kept.
int count(const QString &astrCommand) { return commandCount(0, astrCommand); }
} // namespace

class tst_TankSdkAnalytics : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void fillTrigger_data();
    void fillTrigger();
    void editRequests_data();
    void editRequests();
    void areaAndLineRequests();
    void faceQuery();
    void plateQuery();
    void intrusionQuery();
    void tripwireQuery();
    void damagedReplies_data();
    void damagedReplies();
    void readFailures_data();
    void readFailures();
    void editAnswers_data();
    void editAnswers();
    void catalogues();
    void oversizedCatalogue();
    void channelQueryOutlivesLogin_data();
    void channelQueryOutlivesLogin();
    void hostileTextsRoundTrip();
    void seedDocument();
};

void tst_TankSdkAnalytics::init()
{
    // Must come first: the tests compare absolute command counts and address the recorder by index
    // 0, so neither recorders nor counts may be left from the row before.
    reset();
    tsRecorder r;
    r.host = QStringLiteral("10.1.2.3");
    r.password = QStringLiteral("pw");
    // The order matters, because tests address channels by index. catalogues() expects Dome, the
    // second entry, to come back with chlIndex 1.
    for (const char *name : {"Gate", "Dome", "Yard"}) {
        tsChannel ch;
        ch.name = QString::fromLatin1(name);
        r.channels.append(ch);
    }
    r.channels[0].id = kCh;
    // Dome and Yard both support PTZ but just Dome has presets. That gives catalogues() two preset
    // queries and a single entry in the preset hash.
    r.channels[1].supports << QStringLiteral("supportPtz") << QStringLiteral("supportVfd");
    r.channels[1].presets << QStringLiteral("1\\Door") << QStringLiteral("2\\Road");
    r.channels[2].supports << QStringLiteral("supportPtz");
    r.schedules << QStringLiteral("{S1}\\Always");
    // The parts are output id, output name, device id and device name. The second entry ends in a
    // separator, which means an empty device name, and that empty part must survive the reading.
    r.alarmOuts << QStringLiteral("ao1\\Out1\\d1\\Box") << QStringLiteral("ao2\\Out2\\d1\\");
    r.alarmSounds << QStringLiteral("7\\Bell");
    // Five parts, which the face query must hand back unchanged in mlstFaceGroups. The plate
    // groups below have two parts.
    r.faceGroups << QStringLiteral("g1\\Staff\\allow\\1\\true");
    r.plateGroups << QStringLiteral("p1\\VIP") << QStringLiteral("p2\\Fleet");
    addRecorder(r);
}

// Rows pair a record and a template with the exact text expected. Square brackets in the templates
// keep the filled placeholders apart, so a value landing in the wrong place is visible in the
// comparison.
void tst_TankSdkAnalytics::fillTrigger_data()
{
    QTest::addColumn<tsTriggerLinks>("links");
    QTest::addColumn<bool>("withNames");
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("expected");

    tsTriggerLinks l;
    l.msgPush = true;
    l.snapPopup = true;
    l.audioId = QStringLiteral("7");
    // "lonely" has no name part and must vanish from the output, also when names are not written.
    // Snapshot channels below differ: "s1" without a name still yields an item.
    l.recordChannels = QStringList{QStringLiteral("c1\\Gate"), QStringLiteral("lonely")};
    l.alarmOuts = QStringList{QStringLiteral("AO1"), QStringLiteral("ao2")}; // whole ids in any case, not "ao10"
    // The second preset has three parts, without the channel name, and is left out. The first has
    // the four parts needed and becomes the item held in the constant below.
    l.presets = QStringList{QStringLiteral("1\\Home\\c1\\Gate"), QStringLiteral("2\\Door\\c1")};
    l.snapChannels = QStringList{QStringLiteral("s1"), QStringLiteral("s2\\Yard")};
    // Shared by the first two rows because preset items carry their names even when withNames is
    // false. That flag acts on the channel and alarm output items.
    const QString preset = QStringLiteral(
        "<item><index>1</index><name><![CDATA[Home]]></name><chl id=\"c1\"><![CDATA[Gate]]></chl></item>");
    // The five switches run together as push, buzzer, popup, email and snappop, so msgPush and
    // snapPopup give "truefalsefalsefalsetrue". An output's name is device name, underscore,
    // output name, as in Box_Out1, or the bare output name when the device name is empty, as in
    // Out2. The ids are spelled as in the catalogue: the record's "ao2" comes out as AO2.
    QTest::newRow("parameter block, names, no snapshot placeholder")
        << l << true << QStringLiteral("[%sysrec%][%alarmout%][%preset%][%push%%buzzer%%popup%%email%%snappop%][%audioid%]")
        << QStringLiteral("[<item id=\"c1\"><![CDATA[Gate]]></item>][<item id=\"ao1\"><![CDATA[Box_Out1]]></item>"
                          "<item id=\"AO2\"><![CDATA[Out2]]></item>][") +
               preset + QStringLiteral("][truefalsefalsefalsetrue][7]");
    // The same record without names: the items of channels and outputs stay empty elements, and
    // "s2\Yard" gives just its id.
    QTest::newRow("match task, ids only")
        << l << false << QStringLiteral("[%sysrec%][%alarmout%][%preset%][%syssnap%]")
        << QStringLiteral("[<item id=\"c1\"></item>][<item id=\"ao1\"></item><item id=\"AO2\"></item>][") + preset +
               QStringLiteral("][<item id=\"s1\"></item><item id=\"s2\"></item>]");
    QTest::newRow("snapshot names") << l << true << QStringLiteral("[%syssnap%]")
                                    << QStringLiteral("[<item id=\"s1\"></item><item id=\"s2\"><![CDATA[Yard]]></item>]");

    // Follows three kinds of harm. The quote in the audio id becomes &apos; and the "<" in the
    // channel id becomes &lt;. The name "a]]>b%chlid%" is split into two CDATA sections, "a]]" and
    // ">b%chlid%", so that its end mark cannot close the section early. Placeholder words arriving
    // inside values stay as text, and %chlid% in the template is left for another step.
    tsTriggerLinks h;
    h.audioId = QStringLiteral("x'%push%");
    h.recordChannels = QStringList{QStringLiteral("c<1\\a]]>b%chlid%")};
    QTest::newRow("hostile values") << h << true << QStringLiteral("<a id='%audioid%'>%sysrec%</a>%chlid%")
                                    << QStringLiteral("<a id='x&apos;%push%'><item id=\"c&lt;1\"><![CDATA[a]]]]>"
                                                      "<![CDATA[>b%chlid%]]></item></a>%chlid%");
}

void tst_TankSdkAnalytics::fillTrigger()
{
    QFETCH(tsTriggerLinks, links);
    QFETCH(bool, withNames);
    QFETCH(QString, tmpl);
    QFETCH(QString, expected);
    tcTankSDK sdk;
    // Filled by hand, so no login is needed. Besides the two outputs wanted, the list holds
    // entries with too few parts and two ids that merely begin like AO1, namely ao10 and AO1x; a
    // comparison by prefix would pull those into the result.
    sdk.mlstAlarmOuts = QStringList{QStringLiteral("ao1\\Out1\\d1\\Box"), QStringLiteral("AO2\\Out2\\d2\\"),
                                    QStringLiteral("b\\Other"), QStringLiteral("AO3"), QStringLiteral("ao10\\Horn\\d1\\"),
                                    QStringLiteral("AO1x\\Lamp")};
    // The template is filled in place, so tmpl holds the result afterwards.
    sdk.fillTriggerXml(links, tmpl, withNames);
    QCOMPARE(tmpl, expected);
}

// The type number picks the command. For faces 0 is detection, 1 matching and 2 the match tasks;
// for plates 0 is detection and 1 the match tasks. The kind column decides which record
// editRequests() builds.
void tst_TankSdkAnalytics::editRequests_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    // Common to both detection rows. The values come from the record built in editRequests():
    // snapInterval 2 becomes intervalTime and snapCount 3 becomes captureCycle.
    const QString vfdHead = QStringLiteral(
        "<content><chl id=\"{C1}\"><param><switch>true</switch><holdTime>10</holdTime><saveFacePicture>true"
        "</saveFacePicture><saveSourcePicture>false</saveSourcePicture><senceMode><Mode>customize</Mode><customize>"
        "<intervalTime>2</intervalTime><captureCycle>3</captureCycle></customize></senceMode><minFaceFrame>5"
        "</minFaceFrame><maxFaceFrame>50</maxFaceFrame><triggerAudio>false</triggerAudio><triggerWhiteLight>false"
        "</triggerWhiteLight>");
    // The record's hit task has its buzzer on and a snapshot channel, yet the linkage expected
    // here is the empty one. Detection writes its own links and must not borrow those of a task.
    // The region list stays as an empty element.
    QTest::newRow("face detection, no regions")
        << "face" << 0 << "editVfd"
        << H + vfdHead + QStringLiteral("<regionInfo type=\"list\"></regionInfo></param>") + kEmptyParamTrigger +
               QStringLiteral("</chl></content>") + C;
    // Adds two regions, which keep their order, and links on the detection part. The snapshot
    // channel set there leaves no trace in the text.
    QTest::newRow("face detection, regions and named linkage")
        << "faceRegions" << 0 << "editVfd"
        << H + vfdHead +
               QStringLiteral("<regionInfo type=\"list\"><item><X1>1</X1><Y1>2</Y1><X2>3</X2><Y2>4</Y2></item>"
                              "<item><X1>5</X1><Y1>6</Y1><X2>7</X2><Y2>8</Y2></item></regionInfo></param>"
                              "<trigger><sysRec><chls type=\"list\"><item id=\"c1\"><![CDATA[Gate]]></item></chls>"
                              "</sysRec><alarmOut><alarmOuts type=\"list\"></alarmOuts></alarmOut><preset>"
                              "<presets type=\"list\"></presets></preset><snapSwitch>false</snapSwitch><msgPushSwitch>"
                              "false</msgPushSwitch><buzzerSwitch>true</buzzerSwitch><popVideoSwitch>false"
                              "</popVideoSwitch><emailSwitch>false</emailSwitch><sysAudio id='7'></sysAudio></trigger>"
                              "</chl></content>") +
               C;
    // "g1\Staff\80" supplies the guid and the similarity 80. "g2\Guests" has no third part to take
    // a similarity from, so it is left out here although the task row below lists it.
    QTest::newRow("face matching: groups of three parts only")
        << "face" << 1 << "editFaceMatchConfig"
        << H + QStringLiteral("<content><chl id=\"{C1}\"><hitEnable>true</hitEnable><notHitEnable>false</notHitEnable>"
                              "<liveDisplaySwitch>true</liveDisplaySwitch><groupId><item guid=\"g1\"><similarity>80"
                              "</similarity></item></groupId></chl></content>") +
               C;
    // The groups belong to the hit task; the miss task gets an empty groupId from the same record.
    // The miss part sets just a guid and an id, so its schedule and hint come out empty instead of
    // being omitted.
    QTest::newRow("face tasks: every guid in the hit task, snapshots in match tasks")
        << "face" << 2 << "editFaceMatchAlarmParam"
        << H + QStringLiteral("<content><chl id=\"{C1}\"><task><item guid=\"{T1}\" id=\"1\">\n<param><ruleType>hit"
                              "</ruleType><pluseSwitch>true</pluseSwitch><nameId>0</nameId><groupId><item guid=\"g1\">"
                              "</item><item guid=\"g2\"></item></groupId><hint><word>Hi</word></hint></param>\n"
                              "<schedule id=\"{S}\"></schedule>\n") +
               matchTrigger(QStringLiteral("true"), QStringLiteral("<item id=\"s1\"></item>")) +
               QStringLiteral("</item><item guid=\"{T2}\" id=\"2\">\n<param><ruleType>miss</ruleType><pluseSwitch>false"
                              "</pluseSwitch><nameId>0</nameId><groupId></groupId><hint><word></word></hint></param>\n"
                              "<schedule id=\"\"></schedule>\n") +
               matchTrigger(QStringLiteral("false"), QString()) + QStringLiteral("</item></task></chl></content>") + C;
    // The record's sizes and region are untouched, so its defaults show: 3 and 50, each written as
    // both width and height, and a region from 0,0 to -1,-1. The switch is false although
    // hit.enabled is set, because detection has a flag of its own.
    QTest::newRow("plate detection: one region always")
        << "plate" << 0 << "editVehicleConfig"
        << H + QStringLiteral("<content><chl id=\"{C1}\"><param><switch>false</switch><plateSize type=\"list\"><item>"
                              "<MinWidth>3</MinWidth><MinHeight>3</MinHeight><MaxWidth>50</MaxWidth><MaxHeight>50"
                              "</MaxHeight></item></plateSize><regionInfo type=\"list\"><item><X1>0</X1><Y1>0</Y1>"
                              "<X2>-1</X2><Y2>-1</Y2></item></regionInfo></param></chl></content>") +
               C;
    // Two-part groups are enough here, unlike in face matching. The miss task was left untouched
    // and is still sent, with an empty guid, id 0 and the rule type "stranger".
    QTest::newRow("plate tasks: no pulse switch")
        << "plate" << 1 << "editVehicleMatchAlarm"
        << H + QStringLiteral("<content><chl id=\"{C1}\"><hitEnable>true</hitEnable><notHitEnable>false</notHitEnable>"
                              "<task><item guid=\"{W}\" id=\"3\">\n<param><ruleType>whitelist</ruleType><nameId>0"
                              "</nameId><groupId><item guid=\"p1\"></item></groupId><hint><word></word></hint></param>\n"
                              "<schedule id=\"\"></schedule>\n") +
               matchTrigger(QStringLiteral("false"), QString()) +
               QStringLiteral("</item><item guid=\"\" id=\"0\">\n<param><ruleType>stranger</ruleType><nameId>0</nameId>"
                              "<groupId></groupId><hint><word></word></hint></param>\n<schedule id=\"\"></schedule>\n") +
               matchTrigger(QStringLiteral("false"), QString()) + QStringLiteral("</item></task></chl></content>") + C;
}

void tst_TankSdkAnalytics::editRequests()
{
    QFETCH(QString, kind);
    QFETCH(int, type);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    // There is no login, and none is needed: the request text is handed out by signal whatever
    // becomes of the sending. The send then fails, which accounts for the debug message expected
    // below.
    tcTankSDK sdk;
    // Both spies exist in each row, though a row fires one of them. The first argument of the
    // signals is the command and the second the complete request text.
    QSignalSpy face(&sdk, &tcTankSDK::sig_reqEditVFD);
    QSignalSpy plate(&sdk, &tcTankSDK::sig_reqEditLPR);
    // This both hides the message of the failed send and demands it: QtTest fails the row if no
    // matching debug message arrives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("returned"));
    if (kind == QLatin1String("plate")) {
        tnTank::tsLPRInfo info;
        info.channelId = kCh;
        info.hit.enabled = true;
        info.hit.taskGuid = QStringLiteral("{W}");
        info.hit.taskId = 3;
        info.hit.snapChannels << QStringLiteral("ignored-in-plate-detection");
        info.hit.snapChannels.clear();
        info.groups << QStringLiteral("p1\\VIP");
        sdk.editLPR(type, info);
    } else {
        // One record serves the three face types, so each row also shows which fields its command
        // leaves alone. The groups differ in their number of parts on purpose.
        tnTank::tsVFDInfo info;
        info.channelId = kCh;
        info.detection.enabled = true;
        info.holdTime = 10;
        info.snapInterval = 2;
        info.snapCount = 3;
        info.minFaceFrame = 5;
        info.maxFaceFrame = 50;
        info.saveFacePicture = true;
        info.liveDisplay = true;
        info.hit.enabled = true;
        info.groups << QStringLiteral("g1\\Staff\\80") << QStringLiteral("g2\\Guests");
        info.hit.taskGuid = QStringLiteral("{T1}");
        info.hit.taskId = 1;
        info.hit.pulse = true;
        info.hit.prompt = QStringLiteral("Hi");
        info.hit.scheduleId = QStringLiteral("{S}");
        info.hit.buzzer = true;
        info.hit.snapChannels << QStringLiteral("s1");
        info.miss.taskGuid = QStringLiteral("{T2}");
        info.miss.taskId = 2;
        // These settings go to the detection part, so they matter for type 0 alone.
        if (kind == QLatin1String("faceRegions")) {
            info.regions << tnTank::tsFaceRegion{1, 2, 3, 4} << tnTank::tsFaceRegion{5, 6, 7, 8};
            info.detection.recordChannels << QStringLiteral("c1\\Gate");
            info.detection.buzzer = true;
            info.detection.audioId = QStringLiteral("7");
            info.detection.snapChannels << QStringLiteral("s1"); // no snapshot list in this template
        }
        sdk.editVFD(type, info);
    }
    QSignalSpy &spy = kind == QLatin1String("plate") ? plate : face;
    // Exactly one request per edit call. The check also guards the indexing below, since QCOMPARE
    // leaves the function when it fails.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toString(), command);
    QCOMPARE(spy[0][1].toString(), expected);
}

// Covers the two requests whose lists are padded to a minimum length. Areas and lines are filled
// up to four entries, and a longer list of areas is sent whole.
void tst_TankSdkAnalytics::areaAndLineRequests()
{
    tcTankSDK sdk;
    QSignalSpy zones(&sdk, &tcTankSDK::sig_reqEditIntrusion);
    QSignalSpy lines(&sdk, &tcTankSDK::sig_reqEditTripwire);
    // The first send below runs while keepDebug replaces QtTest's handler, so QtTest does not see
    // its messages. The expectation is met by the failed send of editTripwire() further down.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("returned"));

    // One zone's section, with %1 as the element name at both ends and %7 as the linkage. It is
    // filled by one arg() call with seven texts, which replaces the markers in a single pass, so
    // inserted text is not searched for markers. The count of 4 and the saveSourcePicture value
    // are fixed in the text, so the record must set saveSourcePicture in the three zones.
    const QString zoneText = QStringLiteral(
        "<%1>\n\t<param>\n\t\t<switch>%2</switch>\n\t\t<alarmHoldTime unit=\"s\">%3</alarmHoldTime>\n"
        "\t\t<boundary type=\"list\" count=\"4\"><itemType><point type=\"list\"/></itemType>%4</boundary>\n"
        "\t\t<triggerAudio>false</triggerAudio>\n\t\t<triggerWhiteLight>false</triggerWhiteLight>\n"
        "\t\t<saveSourcePicture>true</saveSourcePicture>\n\t\t<saveTargetPicture>false</saveTargetPicture>\n"
        "\t\t<objectFilter>\n\t\t\t<car><switch>false</switch><sensitivity>0</sensitivity></car>\n"
        "\t\t\t<person><switch>%5</switch><sensitivity>%6</sensitivity></person>\n"
        "\t\t\t<motor><switch>false</switch><sensitivity>0</sensitivity></motor>\n\t\t</objectFilter>\n"
        "\t</param>\n\t%7\n</%1>\n");
    // What an unused area looks like on the wire: an item with an empty point list and a count of
    // 0.
    const QString filler = QStringLiteral("<item><point type=\"list\" maxCount=\"8\" count=\"0\"></point></item>");

    tnTank::tsIntrusionCfg cfg;
    cfg.channelId = kCh;
    // Five corners: 0,1 then 10,11 and so on up to 40,41. The remaining points keep their defaults
    // and must not be counted.
    tnTank::tsIntrusionArea five;
    for (int k = 0; k < 5; ++k)
        five.points[k] = qMakePair(10 * k, 10 * k + 1);
    // A negative coordinate ends the area. The third corner is -1,15, so two corners are sent with
    // a count of 2, and the fourth, 30,30, is dropped although it is valid by itself.
    tnTank::tsIntrusionArea cut;
    cut.points[0] = {10, 10};
    cut.points[1] = {20, 10};
    cut.points[2] = {-1, 15};
    cut.points[3] = {30, 30};
    // Two areas, so two fillers follow them to make four. The entry zone below gets six empty
    // areas and sends six items, and the leave zone has none and sends four fillers.
    cfg.perimeter.areas << five << cut;
    // The zone's switch is taken from the enabled flag of its linkage; entry and leave leave it
    // unset and expect "false".
    cfg.perimeter.trigger.enabled = true;
    cfg.perimeter.holdTime = 20;
    cfg.perimeter.saveSourcePicture = true;
    cfg.perimeter.personSwitch = true;
    cfg.perimeter.personSensitivity = 60;
    cfg.entry.saveSourcePicture = true;
    cfg.entry.areas = QVector<tnTank::tsIntrusionArea>(6);
    cfg.leave.saveSourcePicture = true;
    gDebugLines.clear();
    // Installed around this one call. The previous handler is put back before the first
    // comparison, because a failing QCOMPARE returns at once and would leave keepDebug in place
    // for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(keepDebug);
    sdk.editIntrusion(cfg);
    qInstallMessageHandler(previous);

    QString fiveItems;
    for (int k = 0; k < 5; ++k)
        fiveItems += QStringLiteral("<item><X>%1</X><Y>%2</Y></item>").arg(10 * k).arg(10 * k + 1);
    const QString perimeterAreas =
        QStringLiteral("<item><point type=\"list\" maxCount=\"8\" count=\"5\">") + fiveItems +
        QStringLiteral("</point></item><item><point type=\"list\" maxCount=\"8\" count=\"2\"><item><X>10</X><Y>10</Y>"
                       "</item><item><X>20</X><Y>10</Y></item></point></item>") +
        filler + filler;
    QString sixEmpty;
    for (int k = 0; k < 6; ++k)
        sixEmpty += filler;
    QCOMPARE(zones.size(), 1);
    QCOMPARE(zones[0][0].toString(),
             H + QStringLiteral("<content><chl id=\"{C1}\">") +
                 zoneText.arg("perimeter", "true", "20", perimeterAreas, "true", "60", kEmptyParamTrigger) +
                 zoneText.arg("entry", "false", "0", sixEmpty, "false", "0", kEmptyParamTrigger) +
                 zoneText.arg("leave", "false", "0", filler + filler + filler + filler, "false", "0",
                              kEmptyParamTrigger) +
                 QStringLiteral("</chl></content>") + C);
    // The request goes to the debug output in pieces of 256 characters, before it is sent.
    const QString request = zones[0][0].toString();
    // Division rounded up: a request of 600 characters gives 855 / 256 = 3 pieces, of 256, 256 and
    // 88 characters.
    const int pieces = (request.size() + 255) / 256;
    // Strictly greater, since the lines about the failed send follow the request. The order also
    // shows that the request was logged first.
    QVERIFY(gDebugLines.size() > pieces); // then the failed send's lines
    // Joining without a separator must restore the request exactly, so no character may be lost or
    // doubled where two pieces meet.
    QCOMPARE(gDebugLines.mid(0, pieces).join(QString()), request);
    QCOMPARE(gDebugLines[0].size(), 256);
    QVERIFY(gDebugLines[pieces - 1].size() <= 256);

    tnTank::tsTripwireCfg wire;
    wire.channelId = kCh;
    wire.holdTime = 5;
    wire.saveTargetPicture = true;
    // The fields are sensitivity, direction, start x and y, end x and y. Direction 1 is written as
    // "rightortop" and 2 as "leftorbottom"; the sensitivity of 50 does not appear in the request.
    wire.lines << tnTank::tsTripwireLine{50, 1, 1, 2, 3, 4} << tnTank::tsTripwireLine{50, 2, 5, 6, 7, 8};
    sdk.editTripwire(wire);
    // Builds one expected line item. Chained arg() calls would misread a percent sign inside an
    // inserted value, but direction words and numbers contain none.
    auto line = [](const char *dir, int a, int b, int c, int d) {
        return QStringLiteral("<item><direction type=\"direction\">%1</direction><startPoint><X>%2</X><Y>%3</Y>"
                              "</startPoint><endPoint><X>%4</X><Y>%5</Y></endPoint></item>")
            .arg(QLatin1String(dir))
            .arg(a)
            .arg(b)
            .arg(c)
            .arg(d);
    };
    QCOMPARE(lines.size(), 1);
    // The two lines are followed by two "none" items with zero coordinates, which brings the list
    // to the four entries its count attribute states.
    QCOMPARE(lines[0][0].toString(),
             H + QStringLiteral("<content>\n<chl id=\"{C1}\">\n\t<param>\n\t\t<switch>false</switch>\n"
                                "\t\t<alarmHoldTime unit=\"s\">5</alarmHoldTime>\n"
                                "\t\t<objectFilter>\n\t\t\t<car><switch>false</switch><sensitivity>0</sensitivity></car>\n"
                                "\t\t\t<person><switch>false</switch><sensitivity>0</sensitivity></person>\n"
                                "\t\t\t<motor><switch>false</switch><sensitivity>0</sensitivity></motor>\n"
                                "\t\t</objectFilter>\n\t\t<line type=\"list\" count=\"4\"><itemType><direction "
                                "type=\"direction\"/></itemType>") +
                 line("rightortop", 1, 2, 3, 4) + line("leftorbottom", 5, 6, 7, 8) + line("none", 0, 0, 0, 0) +
                 line("none", 0, 0, 0, 0) +
                 QStringLiteral("</line>\n\t\t<triggerAudio>false</triggerAudio>\n\t\t<triggerWhiteLight>false"
                                "</triggerWhiteLight>\n\t\t<saveTargetPicture>true</saveTargetPicture>\n"
                                "\t\t<saveSourcePicture>false</saveSourcePicture>\n\t</param>\n\t") +
                 kEmptyParamTrigger + QStringLiteral("\n</chl>\n</content>\n") + C);
}

// Follows one face record through its several queries: detection, matching, match tasks and the
// group catalogue. The seeded replies differ in spelling and leave keys out, to show what the
// reader tolerates and what it fills in.
void tst_TankSdkAnalytics::faceQuery()
{
    editRecorder(0, [](tsRecorder &r) {
        // Leaves out holdTime, so the missing key is seen inside a section that exists. TRUE in
        // capitals must still switch detection on.
        r.channels[0].analytics.insert(
            "queryVfd",
            content(QStringLiteral("<chl id=\"{C1}\"><param><switch>TRUE</switch><saveFacePicture>true"
                                   "</saveFacePicture><senceMode><customize><intervalTime>4</intervalTime><captureCycle>"
                                   "6</captureCycle></customize></senceMode><minFaceFrame>8</minFaceFrame>"
                                   "<regionInfo type=\"list\"><item><X1>1</X1><Y1>2</Y1><X2>3</X2><Y2>4</Y2></item>"
                                   "<item><X1>5</X1><Y1>6</Y1><X2>7</X2><Y2>8</Y2></item></regionInfo></param>") +
                    triggerWithPresets("true", "Porch") + QStringLiteral("</chl>")));
        // The group's guid, name and similarity are joined into one entry, "g1\Staff\75", the same
        // three-part form that the matching edit takes.
        r.channels[0].analytics.insert(
            "queryFaceMatchConfig",
            content(QStringLiteral("<chl><hitEnable>true</hitEnable><notHitEnable>false</notHitEnable>"
                                   "<liveDisplaySwitch>True</liveDisplaySwitch><groupId type=\"list\">"
                                   "<item guid=\"g1\"><name><![CDATA[Staff]]></name><similarity>75</similarity></item>"
                                   "</groupId></chl>")));
        // Three tasks, with one of an unknown rule type in the middle. The reader must pass over
        // it and still reach the miss task, and HIT in capitals must count as the hit task.
        r.channels[0].analytics.insert(
            "queryFaceMatchAlarmParam",
            content(QStringLiteral("<chl><task type=\"list\"><item guid=\"{T1}\" id=\"1\"><param><ruleType>HIT</ruleType>"
                                   "<pluseSwitch>true</pluseSwitch><hint><word>Hello</word></hint></param>"
                                   "<schedule id=\"{S1}\"/><trigger><buzzerSwitch>true</buzzerSwitch><preset><switch>"
                                   "true</switch><presets type=\"list\"><item><index>1</index><name><![CDATA[Hit]]>"
                                   "</name><chl id=\"c1\"><![CDATA[Gate]]></chl></item></presets></preset></trigger>"
                                   "</item><item guid=\"{X}\" id=\"9\"><param><ruleType>other</ruleType></param></item>"
                                   "<item guid=\"{T2}\" id=\"2\"><param><ruleType>miss</ruleType></param><trigger>"
                                   "<preset><switch>true</switch><presets type=\"list\"><item><index>2</index><name>"
                                   "<![CDATA[Miss]]></name><chl id=\"c2\"><![CDATA[Yard]]></chl></item></presets>"
                                   "</preset></trigger></item></task></chl>")));
    });
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspVFD);
    // Answers before it returns, so the spy can be checked without running the event loop. The
    // channel list works differently, see catalogues().
    sdk->requestVFD(kCh);
    QCOMPARE(spy.size(), 1);
    const auto info = spy[0][0].value<tnTank::tsVFDInfo>();
    QCOMPARE(info.channelId, kCh);
    QVERIFY(info.detection.enabled && info.saveFacePicture && !info.saveSourcePicture);
    QCOMPARE(info.holdTime, 0); // section present, hold time missing
    QCOMPARE(info.snapInterval, 4);
    QCOMPARE(info.snapCount, 6);
    QCOMPARE(info.minFaceFrame, 8);
    QCOMPARE(info.regions.size(), 2);
    QCOMPARE(info.regions[1].x2, 7);
    // A channel with an empty name keeps its separator, giving "c2\", so the entry still has two
    // parts when it is written back. Alarm outputs are kept as bare ids.
    QCOMPARE(info.detection.recordChannels, QStringList({"c1\\Gate", "c2\\"}));
    QCOMPARE(info.detection.alarmOuts, QStringList({"ao1", "ao2"}));
    QCOMPARE(info.detection.presets, QStringList{"4\\Porch\\c1\\Gate"});
    QVERIFY(!info.detection.snapPopup); // "snapswitch" false wins over "popmsgswitch"
    QVERIFY(info.detection.msgPush);
    QCOMPARE(info.detection.audioId, QStringLiteral("s9"));
    QVERIFY(info.hit.enabled && !info.miss.enabled && info.liveDisplay);
    QCOMPARE(info.groups, QStringList{"g1\\Staff\\75"});
    QCOMPARE(info.hit.taskGuid, QStringLiteral("{T1}"));
    QCOMPARE(info.hit.taskId, 1);
    QVERIFY(info.hit.pulse && info.hit.buzzer);
    QCOMPARE(info.hit.prompt, QStringLiteral("Hello"));
    QCOMPARE(info.hit.scheduleId, QStringLiteral("{S1}"));
    // Each task keeps the presets of its own linkage.
    QCOMPARE(info.hit.presets, QStringList{"1\\Hit\\c1\\Gate"});
    QCOMPARE(info.miss.presets, QStringList{"2\\Miss\\c2\\Yard"});
    QCOMPARE(info.miss.taskId, 2);
    QCOMPARE(sdk->mlstFaceGroups, QStringList{"g1\\Staff\\allow\\1\\true"});
    // Pins the traffic of one read: queryVfd goes out twice and the group catalogue is asked once.
    // The second read below leaves the catalogue count at 1, so the groups are kept for the life
    // of the login.
    QCOMPARE(count("queryVfd"), 2);
    QCOMPARE(count("queryFacePersonnalInfoGroupList"), 1);
    sdk->requestVFD(kCh);
    QCOMPARE(count("queryFacePersonnalInfoGroupList"), 1);
    QCOMPARE(spy.size(), 2);
}

// Reads a plate record twice, first with a detection reply that has no parameter section and then
// with one whose section lacks some keys. The two cases leave different values behind.
void tst_TankSdkAnalytics::plateQuery()
{
    editRecorder(0, [](tsRecorder &r) {
        // Both groups sit inside the hit task, spelled WhiteList here, and become the record's
        // group list. The hit linkage has popMsgSwitch without a snapSwitch, and then popMsgSwitch
        // does set snapPopup.
        r.channels[0].analytics.insert(
            "queryVehicleMatchAlarm",
            content(QStringLiteral("<chl><hitEnable>true</hitEnable><notHitEnable>TRUE</notHitEnable><task type=\"list\">"
                                   "<item guid=\"{W}\" id=\"3\"><param><ruleType>WhiteList</ruleType><groupId type=\"list\">"
                                   "<item guid=\"p1\">VIP</item><item guid=\"p2\">Fleet</item></groupId></param>"
                                   "<trigger><popMsgSwitch>true</popMsgSwitch></trigger></item>"
                                   "<item guid=\"{X}\" id=\"4\"><param><ruleType>stranger</ruleType></param><trigger>"
                                   "<emailSwitch>true</emailSwitch></trigger></item></task></chl>")));
        r.channels[0].analytics.insert("queryVehicleConfig", content("<chl/>"));
    });
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspLPR);
    sdk->requestLPR(kCh);
    QCOMPARE(spy.size(), 1);
    auto info = spy[0][0].value<tnTank::tsLPRInfo>();
    // No parameter section: the defaults stay, and the record says it was not read.
    QCOMPARE(info.readError, QStringLiteral("queryVehicleConfig: no parameters in the reply"));
    QCOMPARE(info.minPlateSize, 3);
    QCOMPARE(info.maxPlateSize, 50);
    QCOMPARE(info.regionX2, -1);
    QVERIFY(info.hit.enabled && info.miss.enabled);
    QCOMPARE(info.groups, QStringList({"p1\\VIP", "p2\\Fleet"}));
    // The two tasks switch on different links, so a linkage read into the wrong task would be seen
    // in this line or the next.
    QVERIFY(info.hit.snapPopup && !info.hit.email);
    QVERIFY(info.miss.email);
    QCOMPARE(info.miss.taskGuid, QStringLiteral("{X}"));
    QCOMPARE(sdk->mlstPlateGroups, QStringList({"p1\\VIP", "p2\\Fleet"}));

    // Replaces the one reply while the login stays open, so the next read picks it up. Heights are
    // absent from it: the plate sizes are read from MinWidth and MaxWidth.
    editRecorder(0, [](tsRecorder &r) {
        r.channels[0].analytics.insert(
            "queryVehicleConfig",
            content(QStringLiteral("<chl><param><switch>true</switch><plateSize type=\"list\"><item><MinWidth>9"
                                   "</MinWidth><MaxWidth>99</MaxWidth></item></plateSize><regionInfo type=\"list\"><item>"
                                   "<X1>1</X1><Y1>2</Y1><X2>300</X2></item></regionInfo></param></chl>")));
    });
    sdk->requestLPR(kCh);
    info = spy[1][0].value<tnTank::tsLPRInfo>();
    QVERIFY(info.enabled);
    // Now a section exists, so the defaults of 3, 50 and -1 give way to what it says, and a key it
    // lacks reads as 0.
    QCOMPARE(info.minPlateSize, 9);
    QCOMPARE(info.maxPlateSize, 99);
    QCOMPARE(info.regionX2, 300);
    QCOMPARE(info.regionY2, 0); // present section, missing corner
    // Two reads, one catalogue query: the plate groups are kept after the first, like the face
    // groups.
    QCOMPARE(count("queryPlateLibrary"), 1);
}

void tst_TankSdkAnalytics::intrusionQuery()
{
    // Builds one area from two comma-separated lists. When the lists differ in length the longer
    // one sets the number of points, and the surplus points lack their X or their Y.
    auto area = [](const QString &xs, const QString &ys) {
        QString points;
        const QStringList x = xs.split(','), y = ys.split(',');
        for (int i = 0; i < qMax(x.size(), y.size()); ++i)
            points += QStringLiteral("<item>") + (i < x.size() ? "<X>" + x[i] + "</X>" : QString()) +
                      (i < y.size() ? "<Y>" + y[i] + "</Y>" : QString()) + QStringLiteral("</item>");
        return QStringLiteral("<item><sensitivity>50</sensitivity><point type=\"list\" count=\"%1\">").arg(x.size()) +
               points + QStringLiteral("</point></item>");
    };
    // Twenty corners, 0,100 up to 19,119. No comma follows the last number, which would add an
    // empty corner when the list is split again.
    QString twenty, twentyY;
    for (int i = 0; i < 20; ++i) {
        twenty += QString::number(i) + (i < 19 ? "," : "");
        twentyY += QString::number(100 + i) + (i < 19 ? "," : "");
    }
    // Six items test the corner rules. Four x against three y values give three corners, twenty
    // are cut to eight, and two are too few and give none. The letters become zeros. The item
    // without points comes next, and the area of nines behind it must not appear. The empty piece
    // in "5,10,,20" is skipped among the hold time choices.
    const QString zones =
        QStringLiteral("<chl><perimeter><param><switch>true</switch><alarmHoldTime>10</alarmHoldTime><holdTimeNote>"
                       "5,10,,20</holdTimeNote><saveTargetPicture>TRUE</saveTargetPicture><objectFilter><car><switch>"
                       "true</switch><sensitivity>40</sensitivity></car></objectFilter><boundary type=\"list\">") +
        area("1,2,3,4", "5,6,7") + area(twenty, twentyY) + area("1,2", "3,4") + area("a,b,c", "d") +
        QStringLiteral("<item><other/></item>") + area("9,9,9", "9,9,9") +
        QStringLiteral("</boundary></param>") + triggerWithPresets("true", "P1") +
        QStringLiteral("</perimeter><entry><param><switch>false</switch></param>") + triggerWithPresets("true", "E1") +
        QStringLiteral("</entry><leave><param/>") + triggerWithPresets("false", "L1") + QStringLiteral("</leave></chl>");
    editRecorder(0, [&](tsRecorder &r) { r.channels[0].analytics.insert("queryIntelAreaConfig", content(zones)); });
    auto rec = loggedIn();
    QSignalSpy spy(rec->getSDK(), &tcTankSDK::sig_rspIntrusion);
    rec->getSDK()->requestIntrusion(kCh);
    QCOMPARE(spy.size(), 1);
    const auto cfg = spy[0][0].value<tnTank::tsIntrusionCfg>();
    const auto &p = cfg.perimeter;
    QVERIFY(p.trigger.enabled && p.saveTargetPicture && p.carSwitch);
    QCOMPARE(p.holdTime, 10);
    QCOMPARE(p.carSensitivity, 40);
    QCOMPARE(p.holdTimeChoices, QList<qint32>({5, 10, 20}));
    // The item without a point list ends the areas.
    QCOMPARE(p.areas.size(), 4);
    QCOMPARE(tnTank::cornerCount(p.areas[0]), 3);
    QCOMPARE(p.areas[0].sensitivity, 50);
    QCOMPARE(tnTank::cornerCount(p.areas[1]), 8);
    // Eight is the limit and the first eight are kept, so the last one is point number 7 with
    // 7,107.
    QCOMPARE(p.areas[1].points[7], qMakePair(7, 107));
    QCOMPARE(tnTank::cornerCount(p.areas[2]), 0); // two x values only
    QCOMPARE(p.areas[3].points[0], qMakePair(0, 0)); // not numeric
    // The three zones carry presets of different names, so a reader that searched the whole reply
    // instead of the zone's own section would mix them up.
    QCOMPARE(p.trigger.presets, QStringList{"4\\P1\\c1\\Gate"});
    QCOMPARE(cfg.entry.trigger.presets, QStringList{"4\\E1\\c1\\Gate"});
    // The leave zone's preset switch is false, which discards its presets. The rest of its linkage
    // is still read, as the next check shows.
    QVERIFY(cfg.leave.trigger.presets.isEmpty());
    QVERIFY(cfg.leave.trigger.msgPush);
    // The entry zone is switched off, yet its presets were read above: the zone's switch does not
    // decide whether its links are kept.
    QVERIFY(!cfg.entry.trigger.enabled);
}

void tst_TankSdkAnalytics::tripwireQuery()
{
    // One line running from 1,2 to 3,4 with sensitivity 30, so any line in the result can be
    // checked against the same numbers.
    auto line = [](const QString &dir) {
        return QStringLiteral("<item><direction>") + dir +
               QStringLiteral("</direction><sensitivity>30</sensitivity><startPoint><X>1</X><Y>2</Y></startPoint>"
                              "<endPoint><X>3</X><Y>4</Y></endPoint></item>");
    };
    // A hundred more lines, alternating between an unknown word and a known one. Together with the
    // three named lines this makes 103, all of which must be read although an edit request pads
    // its list to four.
    QString many;
    for (int i = 0; i < 100; ++i)
        many += line(i % 2 ? "LeftOrBottom" : "up");
    const QString body = QStringLiteral("<chl><param><switch>true</switch><alarmHoldTime>30</alarmHoldTime>"
                                        "<saveTargetPicture>true</saveTargetPicture><line type=\"list\">") +
                         line("RightOrTop") + line("leftorbottom") + line("sideways") + many +
                         QStringLiteral("</line></param>") + triggerWithPresets("TRUE", "W") + QStringLiteral("</chl>");
    editRecorder(0, [&](tsRecorder &r) { r.channels[0].analytics.insert("queryTripwire", content(body)); });
    auto rec = loggedIn();
    QSignalSpy spy(rec->getSDK(), &tcTankSDK::sig_rspTripwire);
    rec->getSDK()->requestTripwire(kCh);
    QCOMPARE(spy.size(), 1);
    const auto cfg = spy[0][0].value<tnTank::tsTripwireCfg>();
    QVERIFY(cfg.trigger.enabled && cfg.saveTargetPicture);
    QCOMPARE(cfg.holdTime, 30);
    QCOMPARE(cfg.lines.size(), 103);
    // The words are matched in any case: RightOrTop gives 1 and leftorbottom 2. An unknown word
    // such as "sideways" gives 0, and its line stays in the list.
    QCOMPARE(cfg.lines[0].direction, 1);
    QCOMPARE(cfg.lines[1].direction, 2);
    QCOMPARE(cfg.lines[2].direction, 0);
    QCOMPARE(cfg.lines[1].endY, 4);
    QCOMPARE(cfg.lines[1].sensitivity, 30);
    QCOMPARE(cfg.trigger.presets, QStringList{"4\\W\\c1\\Gate"});
}

// Replies without their sections, not XML, padded or failing: defaults, one answer each.
void tst_TankSdkAnalytics::damagedReplies_data()
{
    // The same reply is given to the seven analytics queries of a row. holdTime is checked on the
    // face record and plateMax on the plate record, so -1 and 50 are the defaults of the two, and
    // 0 means that a section was found without the key.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("pad");
    QTest::addColumn<int>("holdTime");
    QTest::addColumn<int>("plateMax");
    QTest::addColumn<QString>("unread"); // records marked as not read: Vfd, Lpr, Intrusion, Tripwire
    // A parameter section cut short or without a key reads that key as 0; a record without
    // its settings, or from a reply that is no XML, says it was not read.
    QTest::newRow("no sections") << QStringLiteral("<content/>") << false << -1 << 50 << "VL";
    // Breaks off inside a closing tag. The param section has already been opened by then, so the
    // missing keys read as 0 and not as defaults, and the four records are marked as unread.
    QTest::newRow("not xml") << QStringLiteral("<content><chl><param><switch>true</sw") << false << 0 << 0 << "VLIT";
    QTest::newRow("padded") << QStringLiteral("<content><chl><param><holdTime>7</holdTime></param></chl></content>")
                            << true << 7 << 0 << "";
}

void tst_TankSdkAnalytics::damagedReplies()
{
    QFETCH(QString, reply);
    QFETCH(bool, pad);
    QFETCH(int, holdTime);
    QFETCH(int, plateMax);
    QFETCH(QString, unread);
    editRecorder(0, [&](tsRecorder &r) {
        for (const char *c : {"queryVfd", "queryFaceMatchConfig", "queryFaceMatchAlarmParam", "queryVehicleConfig",
                              "queryVehicleMatchAlarm", "queryIntelAreaConfig", "queryTripwire"})
            r.channels[0].analytics.insert(c, reply);
    });
    tsFaults f;
    f.padReplies = pad;
    setFaults(f);
    // Just the reply that breaks off makes the parser report an error, and an expectation set for
    // the other rows would fail them for lack of the message.
    if (reply.endsWith(QLatin1String("</sw")))
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("tnTank: Error reading xml while searching for"));
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy vfd(sdk, &tcTankSDK::sig_rspVFD), lpr(sdk, &tcTankSDK::sig_rspLPR),
        zones(sdk, &tcTankSDK::sig_rspIntrusion), wire(sdk, &tcTankSDK::sig_rspTripwire);
    sdk->requestVFD(kCh);
    sdk->requestLPR(kCh);
    sdk->requestIntrusion(kCh);
    sdk->requestTripwire(kCh);
    // The damaged replies must still produce answers, because whoever asked is waiting for one.
    // The checks below index the first answer of each kind.
    QCOMPARE(vfd.size() + lpr.size() + zones.size() + wire.size(), 4);
    const auto info = vfd[0][0].value<tnTank::tsVFDInfo>();
    QCOMPARE(info.holdTime, holdTime);
    QVERIFY(info.regions.isEmpty() && info.groups.isEmpty());
    QCOMPARE(lpr[0][0].value<tnTank::tsLPRInfo>().maxPlateSize, plateMax);
    QVERIFY(zones[0][0].value<tnTank::tsIntrusionCfg>().perimeter.areas.isEmpty());
    QVERIFY(wire[0][0].value<tnTank::tsTripwireCfg>().lines.isEmpty());
    // Collapses the four error texts into one word in the fixed order V, L, I, T, so "VL" means
    // that the face and plate records were marked and the other two were not.
    const QString marked = QString(info.readError.isEmpty() ? "" : "V") +
                           (lpr[0][0].value<tnTank::tsLPRInfo>().readError.isEmpty() ? "" : "L") +
                           (zones[0][0].value<tnTank::tsIntrusionCfg>().readError.isEmpty() ? "" : "I") +
                           (wire[0][0].value<tnTank::tsTripwireCfg>().readError.isEmpty() ? "" : "T");
    QCOMPARE(marked, unread);

    // A failing library answers too.
    f.failAllCommands = true;
    // The padding setting stays in force; what changes is that commands now fail on a login that
    // is already open.
    setFaults(f);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("returned"));
    sdk->requestTripwire(kCh);
    QCOMPARE(wire.size(), 2);
    // The channel id is filled in on failure too, so the receiver can tell which channel the
    // answer is about. The error text names the command, the error number and its message.
    QCOMPARE(wire[1][0].value<tnTank::tsTripwireCfg>().channelId, kCh);
    QCOMPARE(wire[1][0].value<tnTank::tsTripwireCfg>().readError,
             QStringLiteral("queryTripwire: error 5: Command failed"));
}

// Nine commands, each once failing and once cut, make 18 rows. The two group catalogues are among
// them, so a lost catalogue marks the record just like a lost reply about the channel.
void tst_TankSdkAnalytics::readFailures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("cut");
    for (const char *c : {"queryFacePersonnalInfoGroupList", "queryVfd", "queryFaceMatchConfig",
                          "queryFaceMatchAlarmParam", "queryPlateLibrary", "queryVehicleConfig",
                          "queryVehicleMatchAlarm", "queryIntelAreaConfig", "queryTripwire"}) {
        QTest::addRow("%s fails", c) << QString::fromLatin1(c) << false;
        QTest::addRow("%s cut", c) << QString::fromLatin1(c) << true;
    }
}

// Any one command of a record's read that fails or comes back cut marks the record as not
// read, naming the command; the others still run.
void tst_TankSdkAnalytics::readFailures()
{
    QFETCH(QString, command);
    QFETCH(bool, cut);
    // Gives every channel query a complete reply with the sections its reader looks for, so the
    // one disturbed command is the sole source of an error. The catalogues are not set here, since
    // they come from the groups seeded in init().
    editRecorder(0, [](tsRecorder &r) {
        const QString trig = QStringLiteral("<trigger><buzzerSwitch>true</buzzerSwitch></trigger>");
        r.channels[0].analytics = {
            {"queryVfd", content("<chl><param><holdTime>5</holdTime></param>" + trig + "</chl>")},
            {"queryFaceMatchConfig", content("<chl><hitEnable>true</hitEnable><groupId/></chl>")},
            {"queryFaceMatchAlarmParam", content("<chl><task/></chl>")},
            {"queryVehicleConfig", content("<chl><param><switch>true</switch></param></chl>")},
            {"queryVehicleMatchAlarm", content("<chl><hitEnable>true</hitEnable><task/></chl>")},
            {"queryIntelAreaConfig", content("<chl><perimeter><param><switch>true</switch></param></perimeter></chl>")},
            {"queryTripwire", content("<chl><param><switch>true</switch></param>" + trig + "</chl>")}};
    });
    tsFaults f;
    if (cut) {
        // The length limit applies to the commands named next to it, so the other replies arrive
        // whole.
        f.cutReplies = 70;
        f.cutCommands = {command};
    } else {
        f.failCommands = {command};
    }
    setFaults(f);
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    // Gathers the error texts of four record types in one list, empty ones included. The requests
    // answer before they return, so the list is complete once the last call is done.
    QStringList errors;
    connect(sdk, &tcTankSDK::sig_rspVFD, this, [&](tnTank::tsVFDInfo i) { errors << i.readError; });
    connect(sdk, &tcTankSDK::sig_rspLPR, this, [&](tnTank::tsLPRInfo i) { errors << i.readError; });
    connect(sdk, &tcTankSDK::sig_rspIntrusion, this, [&](tnTank::tsIntrusionCfg i) { errors << i.readError; });
    connect(sdk, &tcTankSDK::sig_rspTripwire, this, [&](tnTank::tsTripwireCfg i) { errors << i.readError; });
    // Used instead of ignoreMessage() because the number of messages depends on the row. It is
    // undone before the first comparison, which could otherwise leave the function with the
    // handler still installed.
    QtMessageHandler old = qInstallMessageHandler(keepDebug); // the reading logs what it could not read
    sdk->requestVFD(kCh);
    sdk->requestLPR(kCh);
    sdk->requestIntrusion(kCh);
    sdk->requestTripwire(kCh);
    qInstallMessageHandler(old);
    QCOMPARE(errors.size(), 4);
    // The pattern keeps texts with at least one visible character. Four answers came, and exactly
    // one may carry an error, so a failure in one record must not spill into another.
    QCOMPARE(errors.filter(QRegularExpression("\\S")).size(), 1);
    const QString error = errors.filter(QRegularExpression("\\S")).first();
    QVERIFY2(error.startsWith(command + (cut ? ": reply is not well-formed XML" : ": error 5: Command failed")),
             qPrintable(error));
    // This command belongs to the face read together with three others. Its count is 1 in the rows
    // where one of those is the command disturbed, so an early error does not end the read.
    QCOMPARE(count("queryFaceMatchAlarmParam"), 1); // every step ran
}

// The expected texts are what the edit signals deliver, and an empty text means success. A status
// word other than success, in any case, is passed on as it is; without one a fixed sentence for
// the kind of edit takes its place.
void tst_TankSdkAnalytics::editAnswers_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("zone");
    QTest::newRow("success in capitals") << "SUCCESS" << false << "" << "";
    QTest::newRow("device text") << "Busy" << false << "Busy" << "Busy";
    QTest::newRow("no status") << "" << false << "Update Face Detection/Recognition failed."
                               << "Update Intrusion failed.";
    // The seeded status says success, but the command itself fails, and that decides. The
    // library's error is appended to the fixed sentence in brackets.
    QTest::newRow("command failed") << "success" << true
                                    << "Update Face Detection/Recognition failed. (error 5: Command failed)"
                                    << "Update Intrusion failed. (error 5: Command failed)";
}

void tst_TankSdkAnalytics::editAnswers()
{
    QFETCH(QString, status);
    QFETCH(bool, fail);
    QFETCH(QString, face);
    QFETCH(QString, zone);
    editRecorder(0, [&](tsRecorder &r) { r.editStatus = status; });
    tsFaults f;
    f.failAllCommands = fail;
    setFaults(f);
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy vfd(sdk, &tcTankSDK::sig_rspEditVFD), lpr(sdk, &tcTankSDK::sig_rspEditLPR),
        zones(sdk, &tcTankSDK::sig_rspEditIntrusion), wire(sdk, &tcTankSDK::sig_rspEditTripwire);
    // One expectation covers one message, so it is set again before the second edit.
    if (fail)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("returned"));
    tnTank::tsVFDInfo v;
    v.channelId = kCh;
    sdk->editVFD(1, v);
    QCOMPARE(vfd.size(), 1);
    QCOMPARE(vfd[0][0].toString(), face);
    tnTank::tsIntrusionCfg c;
    c.channelId = kCh;
    for (tnTank::tsIntrusionZone *z : {&c.perimeter, &c.entry, &c.leave}) {
        z->holdTime = 10;
        z->personSensitivity = z->carSensitivity = z->motorSensitivity = 50;
    }
    if (fail)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("returned"));
    sdk->editIntrusion(c);
    QCOMPARE(zones.size(), 1);
    QCOMPARE(zones[0][0].toString(), zone);

    // Unknown types answer at once and send nothing.
    const int before = count("editVehicleConfig") + count("editVfd");
    // Type 3 is outside the known numbers, which end at 2 for faces and 1 for plates. The
    // rejection comes through the normal answer signal, so a waiting caller is released.
    sdk->editVFD(3, v);
    sdk->editLPR(3, tnTank::tsLPRInfo());
    QCOMPARE(vfd.size(), 2);
    QCOMPARE(vfd[1][0].toString(), QStringLiteral("Invalid Request"));
    QCOMPARE(lpr.size(), 1);
    QCOMPARE(lpr[0][0].toString(), QStringLiteral("Invalid Request"));
    QCOMPARE(count("editVehicleConfig") + count("editVfd"), before);
    // No tripwire edit was made, so an answer on this signal would have been sent to the wrong
    // receiver.
    QCOMPARE(wire.size(), 0);
}

// Follows the channel list through a first query, a repeated one, a forced one and one with empty
// replies. The command counts show which catalogues are kept between queries.
void tst_TankSdkAnalytics::catalogues()
{
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspChannels);
    // The library is asked off the GUI thread: the answer comes from the event loop.
    sdk->requestChannels(false);
    QVERIFY(sdk->channelsPending());
    // Nothing may arrive before the event loop runs. QTRY_COMPARE below runs it while waiting, and
    // the pending flag must be down once the answer is there.
    QCOMPARE(spy.size(), 0);
    QTRY_COMPARE(spy.size(), 1);
    QVERIFY(!sdk->channelsPending());
    const auto channels = spy[0][0].value<QList<tnTank::tsChannelInfo>>();
    QCOMPARE(channels.size(), 3);
    QCOMPARE(channels[0].id, kCh);
    QCOMPARE(channels[1].name, QStringLiteral("Dome"));
    QCOMPARE(channels[1].chlIndex, 1);
    QVERIFY(channels[1].supportPtz && channels[1].supportVfd && !channels[0].supportPtz);
    QCOMPARE(sdk->mlstSchedules, QStringList{"{S1}\\Always"});
    QCOMPARE(sdk->mlstAlarmOuts, QStringList({"ao1\\Out1\\d1\\Box", "ao2\\Out2\\d1\\"}));
    QCOMPARE(sdk->mlstAlarmAudio, QStringList{"7\\Bell"});
    // Presets asked for the two PTZ channels; the one without presets gets no entry.
    QCOMPARE(count("queryChlPresetList"), 2);
    QCOMPARE(sdk->mhshPresets.size(), 1);
    // Presets are keyed by channel id. Dome's id is taken from the answer, as init() fixes an id
    // for the first channel alone.
    QCOMPARE(sdk->mhshPresets.value(channels[1].id), QStringList({"1\\Door", "2\\Road"}));
    // The alarm outputs are asked with this command as well. The latest one is the channel query,
    // which is why its list of required fields can be checked here.
    const QString chlRequest = lastRequest(0, "queryNodeList");
    QVERIFY(chlRequest.startsWith("<?xml version: \"1.0\" encoding=\"utf-8\" ?>"));
    QVERIFY(chlRequest.contains(
        "<requireField><name/><chlIndex/><chlType/><supportVfd/><supportVehiclePlate/><supportAOIEntry/>"
        "<supportAOILeave/><supportTripwire/><supportPea/><supportPeaTrigger/><supportIpd/><supportAvd/><supportCdd/>"
        "<supportOsc/><supportCpc/><supportPassLine/><supportAudioAlarmOut/><supportAutoTrack/><supportPtz/>"
        "<protocolType/></requireField>"));

    // Passing false keeps schedules and alarm outputs from the first query, while the channels and
    // the presets of both PTZ channels are asked again, which takes the preset count from 2 to 4.
    sdk->requestChannels(false);
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(count("queryScheduleList"), 1);
    QCOMPARE(count("queryNodeList"), 3); // outputs once, channels twice
    QCOMPARE(count("queryChlPresetList"), 4);
    // Passing true asks for the schedules again. The alarm sounds are still asked just once over
    // the three queries.
    sdk->requestChannels(true);
    QTRY_COMPARE(spy.size(), 3);
    QCOMPARE(count("queryScheduleList"), 2);
    QCOMPARE(count("queryAlarmAudioCfg"), 1);

    // No bytes from the library: an empty list, still one answer.
    tsFaults f;
    f.emptySuccess = true;
    setFaults(f);
    sdk->requestChannels(true);
    QTRY_COMPARE(spy.size(), 4);
    QVERIFY(spy[3][0].value<QList<tnTank::tsChannelInfo>>().isEmpty());
    // The presets of the earlier queries must go too, or they would belong to channels no longer
    // in the list.
    QVERIFY(sdk->mhshPresets.isEmpty());
}

// A reply beyond the library's first buffer is asked again and read whole; one cut on
// its way (or a library that fails) fails the channel list: nothing read in part is offered.
void tst_TankSdkAnalytics::oversizedCatalogue()
{
    editRecorder(0, [](tsRecorder &r) {
        r.schedules.clear();
        for (int i = 0; i < 3000; ++i)
            r.schedules << QStringLiteral("{S%1}\\Schedule number %1").arg(i);
        // Starts behind the three channels from init() and goes on to 300. Ids and names count
        // from 1, so the last index, 299, is "Camera 300".
        for (int i = r.channels.size(); i < 300; ++i) {
            tsChannel ch;
            ch.id = channelIdFor(i + 1);
            ch.name = QStringLiteral("Camera %1").arg(i + 1);
            r.channels.append(ch);
        }
    });
    auto rec = loggedIn();
    QSignalSpy spy(rec->getSDK(), &tcTankSDK::sig_rspChannels);
    rec->getSDK()->requestChannels(false);
    QTRY_COMPARE(spy.size(), 1);
    // Count and last entry together show that the reply was neither shortened nor misread at its
    // end.
    QCOMPARE(rec->getSDK()->mlstSchedules.size(), 3000);
    QCOMPARE(rec->getSDK()->mlstSchedules.last(), QStringLiteral("{S2999}\\Schedule number 2999"));
    const auto channels = spy[0][0].value<QList<tnTank::tsChannelInfo>>();
    QCOMPARE(channels.size(), 300);
    QCOMPARE(channels.last().name, QStringLiteral("Camera 300"));

    tsFaults f;
    f.cutReplies = 60000;
    f.cutCommands = {QStringLiteral("queryScheduleList")};
    setFaults(f);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("channel list not read: queryScheduleList"));
    // Must be true: with false the schedules would be taken from the first query, and the cut
    // reply would not be met.
    rec->getSDK()->requestChannels(true);
    QTRY_COMPARE(spy.size(), 2);
    // The schedule reply alone was cut, yet the channels are withheld as well, and the schedules
    // read earlier are cleared.
    QVERIFY(spy[1][0].value<QList<tnTank::tsChannelInfo>>().isEmpty());
    QVERIFY(rec->getSDK()->mlstSchedules.isEmpty());
}

// Hostile texts are escaped where they land and read back unchanged.
// The login closes, or its object goes, while the worker is inside the library asking the
// channel list: the worker's calls fail on the closed login and nothing of it outlives the object.
void tst_TankSdkAnalytics::channelQueryOutlivesLogin_data()
{
    QTest::addColumn<bool>("release");
    QTest::newRow("logout, then a new login") << false;
    QTest::newRow("login object deleted") << true;
}

void tst_TankSdkAnalytics::channelQueryOutlivesLogin()
{
    // True destroys the login object and false closes its login but keeps the object. The two ways
    // part after the common start below.
    QFETCH(bool, release);
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QVERIFY(sdk->isLoggedIn());
    tsFaults slow;
    slow.slowMs = 250; // long beside the checks below, even on a loaded machine
    // Set after logging in, so the login itself is not slowed down.
    setFaults(slow);
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspChannels);
    sdk->requestChannels(true);
    QVERIFY(sdk->channelsPending());
    // The first command answered: the worker is in the library for the next ones.
    QTRY_COMPARE(count("queryScheduleList"), 1);
    QVERIFY(sdk->channelsPending());

    if (release) {
        rec->releaseSDK(); // waits for the worker, whose answer is never delivered
        QCOMPARE(counters().openLogins, 0);
        // Checked directly after the release, which shows that it does not return while the object
        // is still alive.
        QCOMPARE(tcTankSDK::liveObjects(), 0);
        // Runs the event loop for a while, so that an answer left in the queue would be delivered
        // and seen by the spy.
        QTest::qWait(200);
        QCOMPARE(spy.size(), 0);
        // The sdk pointer is dead from here on, so the rest is for the other row.
        return;
    }

    // The login is closed at once, with the worker still busy. Its next library call fails with an
    // invalid handle, and that text is kept in lastFailure().
    sdk->logout(true);
    QCOMPARE(counters().openLogins, 0);
    // An answer still has to come, empty, so that the pending flag falls and the object can be
    // asked again. The long limit allows for the slowed commands.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 20000);
    QVERIFY(!sdk->channelsPending());
    QVERIFY(spy[0][0].value<QList<tnTank::tsChannelInfo>>().isEmpty());
    QVERIFY(sdk->lastFailure().contains(QStringLiteral("Invalid handle")));

    // Logged in again, the next query reads the whole list on the new login.
    setFaults(tsFaults());
    // The same object logs in again, so sdk stays valid. A leftover of the broken query would show
    // as a wrong channel count or as a failure text that was not cleared.
    rec->sdkLogin();
    QVERIFY(sdk->isLoggedIn());
    QCOMPARE(counters().openLogins, 1);
    sdk->requestChannels(true);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 20000);
    QCOMPARE(spy[1][0].value<QList<tnTank::tsChannelInfo>>().size(), 3);
    QVERIFY(sdk->lastFailure().isEmpty());
    QCOMPARE(sdk->mlstSchedules, QStringList{"{S1}\\Always"});
}

void tst_TankSdkAnalytics::hostileTextsRoundTrip()
{
    auto rec = loggedIn();
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy edits(sdk, &tcTankSDK::sig_rspEditVFD);
    tnTank::tsVFDInfo v;
    v.channelId = kCh;
    v.holdTime = 5;
    v.snapInterval = 1000;
    v.snapCount = 1;
    v.minFaceFrame = 5;
    v.maxFaceFrame = 50;
    v.detection.recordChannels << QStringLiteral("c1\\") + kHostile;
    v.detection.audioId = kHostile;
    // The hostile text stands in two places of one entry, as preset name and as channel name, with
    // the separators around it still marking four parts.
    v.detection.presets << QStringLiteral("1\\") + kHostile + QStringLiteral("\\c1\\") + kHostile;
    v.hit.prompt = kHostile;
    v.hit.taskGuid = kHostile;
    v.hit.scheduleId = kHostile;
    v.miss.taskGuid = QStringLiteral("{T2}");
    // Type 0 sends the detection part with its linkage and type 2 the match tasks. Both are
    // needed, because the texts are spread over the two.
    sdk->editVFD(0, v);
    sdk->editVFD(2, v);
    QCOMPARE(edits.size(), 2);
    QCOMPARE(edits[0][0].toString(), QString());
    QCOMPARE(edits[1][0].toString(), QString());
    QCOMPARE(counters().malformedRequests, 0);

    QSignalSpy spy(sdk, &tcTankSDK::sig_rspVFD);
    sdk->requestVFD(kCh);
    const auto back = spy[0][0].value<tnTank::tsVFDInfo>();
    QCOMPARE(back.detection.recordChannels, QStringList{"c1\\" + kHostile});
    QCOMPARE(back.detection.audioId, kHostile);
    QCOMPARE(back.hit.prompt, kHostile);
    QCOMPARE(back.hit.taskGuid, kHostile);
    QCOMPARE(back.hit.scheduleId, kHostile);
    // The parameter-block linkage has no preset switch: its presets read back all the same.
    QCOMPARE(back.detection.presets, QStringList{"1\\" + kHostile + "\\c1\\" + kHostile});
}

// The running client's stand-in takes its analytics from the seed document.
void tst_TankSdkAnalytics::seedDocument()
{
    // Removes the recorder added by init(), since the document describes one with the same
    // address.
    reset();
    QString why;
    // Within the raw string the doubled backslash belongs to JSON and stands for one, so the group
    // is read as "p1\VIP". If the document is refused, the text in why becomes the failure
    // message.
    QVERIFY2(loadSeed(R"({"recorders": [{"host": "10.1.2.3", "password": "pw", "plateGroups": ["p1\\VIP"],
        "channels": [{"id": "{C1}", "supports": ["supportTripwire"], "analytics": {"queryTripwire":
        "<content><chl><param><alarmHoldTime>12</alarmHoldTime></param></chl></content>"}}]}]})",
                      &why),
             qPrintable(why));
    auto rec = loggedIn();
    QSignalSpy wire(rec->getSDK(), &tcTankSDK::sig_rspTripwire);
    QSignalSpy channels(rec->getSDK(), &tcTankSDK::sig_rspChannels);
    // The tripwire answer is there when the call returns, so it can be indexed at once. The
    // channel list asked after it arrives later through the event loop.
    rec->getSDK()->requestTripwire(kCh);
    rec->getSDK()->requestChannels(false);
    QCOMPARE(wire[0][0].value<tnTank::tsTripwireCfg>().holdTime, 12);
    QTRY_COMPARE(channels.size(), 1);
    // value(0) gives a default entry for an empty list, so a missing channel fails the check
    // instead of stopping the program.
    QVERIFY(channels[0][0].value<QList<tnTank::tsChannelInfo>>().value(0).supportTripwire);
    rec->getSDK()->requestLPR(kCh);
    // The plate groups are loaded as part of a plate query, so one has to be made before this list
    // can be compared.
    QCOMPARE(rec->getSDK()->mlstPlateGroups, QStringList{"p1\\VIP"});
}

// Supplies the application object whose event loop delivers the channel list answers. The moc file
// is included below because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(tst_TankSdkAnalytics)
#include "tst_tanksdkanalytics.moc"
