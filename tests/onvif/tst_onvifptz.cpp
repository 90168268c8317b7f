// PTZ of the ONVIF connection against the fake camera: the queries after connect and the
// capabilities they set, each command as the camera receives it, presets by name, faults,
// commands the login may not give, a Stop that goes at the release behind the move it ends
// whatever the move's answer does, a dropped Stop sent again unless a later command ended
// what it ends, and commands that never wait behind a read.
#include "fakeonvifcamera.h"
#include "onvifnodetypes.h"

#include <QJsonArray>
#include <QtTest>

#include <algorithm>

namespace {
const QString kSchema = QStringLiteral("xmlns=\"http://www.onvif.org/ver10/schema\"");
const QString kStopNone = QStringLiteral("<PanTilt>false</PanTilt><Zoom>false</Zoom>");

struct tsCmd
{
    ePTZCmd code;
    int speed;
    int preset;
};

QList<QJsonObject> ptzRequests(const tcFakeCamera &aCam)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : aCam.requests())
        if (o.value(QStringLiteral("path")).toString() == QLatin1String("/onvif/ptz"))
            out << o;
    return out;
}

QString body(const QJsonObject &aRequest) { return aRequest.value(QStringLiteral("body")).toString(); }

// Requests answered (or arrived) in any order, put in the order of their connections.
QList<QJsonObject> byConnection(QList<QJsonObject> alRequests)
{
    std::stable_sort(alRequests.begin(), alRequests.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("conn")).toInt() < b.value(QStringLiteral("conn")).toInt();
    });
    return alRequests;
}

// The camera's two profiles as the tile's high and low resolution choices.
QSharedPointer<tcOnvifNode> ptzNode(quint16 anPort)
{
    auto node = makeCameraNode(anPort);
    node->setStreamList(tsStreamList({"Main", "profile1"}, {"Sub", "profile2"}));
    return node;
}

QJsonArray presetList(std::initializer_list<std::pair<const char *, const char *>> alPresets)
{
    QJsonArray out;
    for (const auto &p : alPresets)
        out.append(QJsonArray{QLatin1String(p.first), QLatin1String(p.second)});
    return out;
}
} // namespace
Q_DECLARE_METATYPE(QList<tsCmd>)

class tst_OnvifPtz : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerOnvifNodeTypes(); }
    void presetNames_data();
    void presetNames();
    void queriesAfterConnect_data();
    void queriesAfterConnect();
    void commands_data();
    void commands();
    void presets();
    void presetTokenByName_data();
    void presetTokenByName();
    void commandFaults_data();
    void commandFaults();
    void refusedCommands_data();
    void refusedCommands();
    void droppedStop_data();
    void droppedStop();
    void stopAtRelease_data();
    void stopAtRelease();
    void commandsBesideStalledRead_data();
    void commandsBesideStalledRead();
    void commandsBeforeConnect();

private:
    // Connects to a PTZ camera and waits until its presets have been read.
    static bool ready(tcFakeCamera &aCam, const QJsonObject &aScenario, QScopedPointer<tsRun> &apRun)
    {
        if (!aCam.start(aScenario))
            return false;
        apRun.reset(new tsRun(ptzNode(aCam.port())));
        return QTest::qWaitFor(
            [&] {
                return tcFakeCamera::ops(aCam.requests()).contains(QLatin1String("GetPresets")) && !apRun->conn.isBusy();
            },
            kWaitMs);
    }
};

void tst_OnvifPtz::presetNames_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "CQPreset-00";
    QTest::newRow("1") << 1 << "CQPreset-01";
    QTest::newRow("12") << 12 << "CQPreset-12";
    QTest::newRow("100") << 100 << "CQPreset-100";
}

void tst_OnvifPtz::presetNames()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QCOMPARE(tcOnvifConnection::ptzPresetName(number), name);
}

void tst_OnvifPtz::queriesAfterConnect_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QStringList>("ptzOps");
    QTest::addColumn<bool>("ptz");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("errors");
    const QStringList all{"GetConfigurations", "GetNodes", "GetPresets"};
    QTest::newRow("no PTZ service") << QJsonObject{} << QStringList() << false << "" << 0;
    QTest::newRow("no configuration") << QJsonObject{{"ptz", 0}} << all << false << "" << 0;
    QTest::newRow("one configuration") << QJsonObject{{"ptz", 1}} << all << true << "" << 0;
    QTest::newRow("GetNodes fault") << QJsonObject{{"ptz", 1}, {"faults", QJsonObject{{"GetNodes", "fault"}}}} << all
                                    << true << "Get PTZ nodes response returned a fault" << 0;
    QTest::newRow("GetConfigurations fault")
        << QJsonObject{{"ptz", 1}, {"faults", QJsonObject{{"GetConfigurations", "fault"}}}}
        << QStringList{"GetConfigurations"} << false << "Get PTZ Configs response returned a fault" << 1;
    QTest::newRow("GetPresets fault") << QJsonObject{{"ptz", 1}, {"faults", QJsonObject{{"GetPresets", "fault"}}}}
                                      << all << true << "Get PTZ presets response returned a fault" << 0;
    // The login may not read the presets: the 401 is answered once, then the presets stay unknown.
    QTest::newRow("GetPresets refused") << QJsonObject{{"ptz", 1}, {"refuse", QJsonObject{{"GetPresets", 401}}}}
                                        << all + QStringList{"GetPresets"} << true
                                        << "GetPresets refused, not sent again" << 0;
}

void tst_OnvifPtz::queriesAfterConnect()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QStringList, ptzOps);
    QFETCH(bool, ptz);
    QFETCH(QString, logged);
    QFETCH(int, errors);
    tcFakeCamera cam;
    QVERIFY(cam.start(scenario));
    tsLogCapture capture;
    tsRun run(ptzNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.connected.count(), 1, kWaitMs);
    // Settled: the last query was answered (or, without PTZ, nothing follows the addresses).
    if (!ptzOps.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(tcFakeCamera::ops(ptzRequests(cam)), ptzOps, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run.conn.isBusy(), kWaitMs);
    QCOMPARE(run.errors.count(), errors);
    if (!logged.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(tsLogCapture::lines().join('\n').contains(logged), kWaitMs);
    QCOMPARE(tcFakeCamera::ops(ptzRequests(cam)), ptzOps);
    QCOMPARE(run.conn.isConnected(), true);
    QCOMPARE(run.conn.mbPtz, ptz);
    QCOMPARE(run.conn.mbPtzGotoPreset, ptz);
    QCOMPARE(run.conn.mbPtzSetPreset, ptz);
    QCOMPARE(run.conn.mbPtzZoom, ptz);
    QCOMPARE(run.conn.mbPtzFocus, ptz);
    QCOMPARE(run.conn.mbPtzIris, ptz);
    QVERIFY(!run.conn.mbPtzSpeed);
    QVERIFY(!run.conn.mbPtzAutoFocus);
    QCOMPARE(run.conn.mnPtzMaxGoto, ptz ? 99 : -1);
    QCOMPARE(run.conn.mnPtzMaxSet, ptz ? 99 : -1);
    // Every PTZ request carries the login; GetPresets names the high-resolution profile.
    for (const QJsonObject &o : ptzRequests(cam))
        QVERIFY(o.value(QStringLiteral("secured")).toBool());
    for (const QJsonObject &o : ptzRequests(cam))
        if (o.value(QStringLiteral("op")).toString() == QLatin1String("GetPresets"))
            QVERIFY2(body(o).contains(QLatin1String("<ProfileToken>profile1</ProfileToken>")), qPrintable(body(o)));
}

void tst_OnvifPtz::commands_data()
{
    QTest::addColumn<QList<tsCmd>>("cmds");
    QTest::addColumn<QStringList>("expected"); // "op|text the body holds"
    const QString up = QStringLiteral("ContinuousMove|<Velocity><PanTilt x=\"0.0\" y=\"1.0\" %1/></Velocity>").arg(kSchema);
    QTest::newRow("up, release") << QList<tsCmd>{{ePTZ_Up, 100, 0}, {ePTZ_Stop, 100, 0}}
                                 << QStringList{up, "Stop|<PanTilt>true</PanTilt><Zoom>false</Zoom>"};
    QTest::newRow("second release stops nothing")
        << QList<tsCmd>{{ePTZ_Up, 100, 0}, {ePTZ_Stop, 100, 0}, {ePTZ_Stop, 100, 0}}
        << QStringList{up, "Stop|<PanTilt>true</PanTilt><Zoom>false</Zoom>", "Stop|" + kStopNone};
    // The left move, let go of before it went out, is not sent; the Stop still ends the zoom.
    QTest::newRow("zoom, left, one release")
        << QList<tsCmd>{{ePTZ_ZoomIn, 100, 0}, {ePTZ_Left, 100, 0}, {ePTZ_Stop, 100, 0}}
        << QStringList{QStringLiteral("ContinuousMove|<Zoom x=\"1.0\" %1/>").arg(kSchema),
                       "Stop|<PanTilt>true</PanTilt><Zoom>true</Zoom>"};
    QTest::newRow("speed is not sent")
        << QList<tsCmd>{{ePTZ_RightDown, 10, 0}, {ePTZ_RightDown, 100, 0}, {ePTZ_ZoomOut, 1, 0}}
        << QStringList{QStringLiteral("ContinuousMove|<PanTilt x=\"1.0\" y=\"-1.0\" %1/>").arg(kSchema),
                       QStringLiteral("ContinuousMove|<PanTilt x=\"1.0\" y=\"-1.0\" %1/>").arg(kSchema),
                       QStringLiteral("ContinuousMove|<Zoom x=\"-1.0\" %1/>").arg(kSchema)};
    QTest::newRow("focus, iris and unknown codes send nothing")
        << QList<tsCmd>{{ePTZ_AutoFocus, 100, 0}, {ePTZ_FocusFar, 100, 0}, {ePTZ_FocusNear, 100, 0},
                        {ePTZ_IrisOpen, 100, 0}, {ePTZ_IrisClose, 100, 0}, {ePTZCmd(18), 100, 0},
                        {ePTZCmd(31), 100, 0}, {ePTZ_Stop, 100, 0}}
        << QStringList{"Stop|" + kStopNone};
    QTest::newRow("diagonals")
        << QList<tsCmd>{{ePTZ_LeftUp, 100, 0}, {ePTZ_LeftDown, 100, 0}, {ePTZ_RightUp, 100, 0}, {ePTZ_Down, 100, 0}}
        << QStringList{QStringLiteral("ContinuousMove|<PanTilt x=\"-1.0\" y=\"1.0\" %1/>").arg(kSchema),
                       QStringLiteral("ContinuousMove|<PanTilt x=\"-1.0\" y=\"-1.0\" %1/>").arg(kSchema),
                       QStringLiteral("ContinuousMove|<PanTilt x=\"1.0\" y=\"1.0\" %1/>").arg(kSchema),
                       QStringLiteral("ContinuousMove|<PanTilt x=\"0.0\" y=\"-1.0\" %1/>").arg(kSchema)};
}

void tst_OnvifPtz::commands()
{
    QFETCH(QList<tsCmd>, cmds);
    QFETCH(QStringList, expected);
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    QVERIFY(ready(cam, {{"ptz", 1}}, run));
    const int before = ptzRequests(cam).size();
    for (const tsCmd &c : cmds)
        run->conn.sendPtzCommand(1, 0, 0, c.code, c.speed, c.preset);
    QTRY_COMPARE_WITH_TIMEOUT(ptzRequests(cam).size(), before + expected.size(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    const QList<QJsonObject> sent = byConnection(ptzRequests(cam).mid(before));
    QCOMPARE(sent.size(), expected.size());
    for (int i = 0; i < sent.size(); ++i) {
        const QString op = expected.at(i).section('|', 0, 0);
        const QString text = expected.at(i).section('|', 1);
        QCOMPARE(sent.at(i).value(QStringLiteral("op")).toString(), op);
        QCOMPARE(sent.at(i).value(QStringLiteral("status")).toInt(), 200);
        QVERIFY2(body(sent.at(i)).contains(text), qPrintable(body(sent.at(i))));
        // The low-resolution profile of the tile's flag; no time-out or speed of our own.
        QVERIFY2(body(sent.at(i)).startsWith(QLatin1String("<")) &&
                     body(sent.at(i)).contains(QLatin1String("<ProfileToken>profile2</ProfileToken>")),
                 qPrintable(body(sent.at(i))));
        QVERIFY(!body(sent.at(i)).contains(QLatin1String("Timeout")));
        QVERIFY(!body(sent.at(i)).contains(QLatin1String("Speed")));
    }
    QCOMPARE(run->errors.count(), 0);
}

// Set preset 7 creates it, the list is read again, and go-to and a second set use its token.
void tst_OnvifPtz::presets()
{
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    QVERIFY(ready(cam, {{"ptz", 1}, {"presets", presetList({{"preset_1", "Gate"}})}}, run));
    const int before = ptzRequests(cam).size();
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_SetPreset, 100, 7);
    QTRY_COMPARE_WITH_TIMEOUT(ptzRequests(cam).size(), before + 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_GoToPreset, 100, 7);
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_SetPreset, 100, 7);
    QTRY_COMPARE_WITH_TIMEOUT(ptzRequests(cam).size(), before + 5, kWaitMs);
    const QList<QJsonObject> sent = byConnection(ptzRequests(cam).mid(before));
    QCOMPARE(tcFakeCamera::ops(sent),
             (QStringList{"SetPreset", "GetPresets", "GotoPreset", "SetPreset", "GetPresets"}));
    QCOMPARE(body(sent.at(0)).contains(QLatin1String("PresetToken")), false);
    QVERIFY2(body(sent.at(0)).contains(QLatin1String("<PresetName>CQPreset-07</PresetName>")), qPrintable(body(sent.at(0))));
    QVERIFY2(body(sent.at(0)).contains(QLatin1String("<ProfileToken>profile1</ProfileToken>")), qPrintable(body(sent.at(0))));
    QVERIFY2(body(sent.at(2)).contains(QLatin1String("<PresetToken>preset_2</PresetToken>")), qPrintable(body(sent.at(2))));
    QCOMPARE(sent.at(2).value(QStringLiteral("status")).toInt(), 200);
    QVERIFY2(body(sent.at(3)).contains(QLatin1String("<PresetToken>preset_2</PresetToken><PresetName>CQPreset-07"
                                                     "</PresetName>")),
             qPrintable(body(sent.at(3))));
    QCOMPARE(run->errors.count(), 0);
}

void tst_OnvifPtz::presetTokenByName_data()
{
    QTest::addColumn<QJsonArray>("stored");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::newRow("any case") << presetList({{"t9", "Door"}, {"t5", "cqpreset-05"}}) << 5 << "t5" << 200;
    QTest::newRow("smallest token of equal names")
        << presetList({{"b", "CQPreset-05"}, {"a", "CQPRESET-05"}, {"c", "CQPreset-05"}}) << 5 << "a" << 200;
    QTest::newRow("unknown: the name itself, the camera refuses")
        << presetList({{"t1", "Preset 5"}}) << 5 << "CQPreset-05" << 400;
    QTest::newRow("markup in a token") << presetList({{"a&<b>", "CQPreset-12"}}) << 12 << "a&amp;&lt;b&gt;" << 200;
}

void tst_OnvifPtz::presetTokenByName()
{
    QFETCH(QJsonArray, stored);
    QFETCH(int, preset);
    QFETCH(QString, token);
    QFETCH(int, status);
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    QVERIFY(ready(cam, {{"ptz", 1}, {"presets", stored}}, run));
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    tsLogCapture capture;
    const int before = ptzRequests(cam).size();
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_GoToPreset, 100, preset);
    QTRY_COMPARE_WITH_TIMEOUT(ptzRequests(cam).size(), before + 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    const QJsonObject sent = ptzRequests(cam).last();
    QVERIFY2(body(sent).contains(QStringLiteral("<PresetToken>%1</PresetToken>").arg(token)), qPrintable(body(sent)));
    QCOMPARE(sent.value(QStringLiteral("status")).toInt(), status);
    // A refused command is a log line, not a connection error.
    QCOMPARE(tsLogCapture::lines().join('\n').contains(QLatin1String("Goto preset response returned a fault")),
             status != 200);
    QCOMPARE(run->errors.count(), 0);
    QVERIFY(run->conn.isConnected());
}

// A refused command is one log line; a refused SetPreset does not read the list again.
void tst_OnvifPtz::commandFaults_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("line");
    QTest::newRow("ContinuousMove") << "ContinuousMove" << int(ePTZ_Up) << QStringList{"ContinuousMove"}
                                    << "Continuous move response returned a fault";
    QTest::newRow("Stop") << "Stop" << int(ePTZ_Stop) << QStringList{"Stop"} << "Stop response returned a fault";
    QTest::newRow("SetPreset") << "SetPreset" << int(ePTZ_SetPreset) << QStringList{"SetPreset"}
                               << "Set preset response returned a fault";
    QTest::newRow("SetPreset cut") << "SetPreset" << int(ePTZ_SetPreset) << QStringList{"SetPreset"}
                                   << "Set preset response returned a fault";
}

void tst_OnvifPtz::commandFaults()
{
    QFETCH(QString, op);
    QFETCH(int, code);
    QFETCH(QStringList, sent);
    QFETCH(QString, line);
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    QVERIFY(ready(cam, {{"ptz", 1}}, run));
    const QString kind = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("cut")) ? "cut" : "fault";
    QVERIFY(cam.setScenario({{"ptz", 1}, {"faults", QJsonObject{{op, kind}}}}));
    tsLogCapture capture;
    const int before = ptzRequests(cam).size();
    run->conn.sendPtzCommand(1, 0, 1, ePTZCmd(code), 100, 3);
    QTRY_VERIFY_WITH_TIMEOUT(tsLogCapture::lines().join('\n').contains(line), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    QCOMPARE(tcFakeCamera::ops(ptzRequests(cam).mid(before)), sent);
    QCOMPARE(run->errors.count(), 0);
    QVERIFY(run->conn.isConnected());
    // The connection still steers afterwards.
    QVERIFY(cam.setScenario({{"ptz", 1}}));
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_Stop, 100, 0);
    QTRY_COMPARE_WITH_TIMEOUT(ptzRequests(cam).size(), before + sent.size() + 1, kWaitMs);
    QCOMPARE(ptzRequests(cam).last().value(QStringLiteral("status")).toInt(), 200);
}

// A login that may watch but not steer: a refused command is lost and logged (a 401 after its
// one resend, as a camera challenges a login anew; a 403 at once), the connection and its
// stream addresses stay, and the next command the camera takes goes as usual.
void tst_OnvifPtz::refusedCommands_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    const QString again = QStringLiteral("refused, not sent again");
    QTest::newRow("move, 401") << "ContinuousMove" << int(ePTZ_Up) << 401 << "ContinuousMove " + again;
    QTest::newRow("Stop, 401") << "Stop" << int(ePTZ_Stop) << 401 << "Stop " + again;
    QTest::newRow("go-to, 401") << "GotoPreset" << int(ePTZ_GoToPreset) << 401 << "GotoPreset " + again;
    QTest::newRow("preset set, 401") << "SetPreset" << int(ePTZ_SetPreset) << 401 << "SetPreset " + again;
    QTest::newRow("move, 403") << "ContinuousMove" << int(ePTZ_Up) << 403
                               << "Continuous move response returned a fault";
    QTest::newRow("go-to, 403") << "GotoPreset" << int(ePTZ_GoToPreset) << 403
                                << "Goto preset response returned a fault";
}

void tst_OnvifPtz::refusedCommands()
{
    QFETCH(QString, op);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QString, line);
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    const QJsonObject plain{{"ptz", 1}, {"presets", presetList({{"p3", "CQPreset-03"}})}};
    QVERIFY(ready(cam, plain, run));
    QJsonObject refusing = plain;
    refusing.insert("refuse", QJsonObject{{op, status}});
    QVERIFY(cam.setScenario(refusing));
    const int streams = run->node->streamUris().size();
    QVERIFY(streams > 0);
    const teHttpConnState state = run->conn.state();
    tsLogCapture capture;
    const int before = ptzRequests(cam).size();
    run->conn.sendPtzCommand(1, 0, 1, ePTZCmd(code), 100, 3);
    const QList<int> refusals = status == 401 ? QList<int>{401, 401} : QList<int>{403};
    QTRY_VERIFY_WITH_TIMEOUT(ptzRequests(cam).size() >= before + refusals.size() && !run->conn.isBusy(), kWaitMs);
    QCOMPARE(run->errors.count(), 0);
    QList<int> statuses;
    for (const QJsonObject &o : ptzRequests(cam).mid(before)) {
        QCOMPARE(o.value("op").toString(), op);
        statuses << o.value("status").toInt();
    }
    QCOMPARE(statuses, refusals);
    QVERIFY2(tsLogCapture::lines().join('\n').contains(line), qPrintable(tsLogCapture::lines().join('\n')));
    QVERIFY(run->conn.isConnected());
    QCOMPARE(run->conn.state(), state);
    QCOMPARE(run->node->streamUris().size(), streams);
    // Steered again once the camera takes the command.
    QVERIFY(cam.setScenario(plain));
    run->conn.sendPtzCommand(1, 0, 1, ePTZCmd(code), 100, 3);
    QTRY_VERIFY_WITH_TIMEOUT(ptzRequests(cam).size() > before + statuses.size(), kWaitMs);
    QCOMPARE(ptzRequests(cam).at(before + statuses.size()).value("op").toString(), op);
    QCOMPARE(ptzRequests(cam).at(before + statuses.size()).value("status").toInt(), 200);
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    QCOMPARE(run->errors.count(), 0);
}

// The Stop of a pan (and of a zoom with it) that the camera read and closed on without a word,
// then another button let go of before the close or after it: the Stop goes again, after that
// button's request, unless a later command ended or took over the pan (a move of it, a go-to); a
// Stop of other axes (a zoom's; focus and iris stop nothing) does not. Sent again, the old Stop
// would end a zoom held meanwhile: it waits for the zoom's Stop. It ends no go-to or held move,
// and the dome ends still.
void tst_OnvifPtz::droppedStop_data()
{
    QTest::addColumn<int>("code");    // the button after the Stop, -1 none
    QTest::addColumn<int>("release"); // 0 none, 1 at once, 2 once the close is handled
    QTest::addColumn<QString>("op");  // what its press sends, if anything
    QTest::addColumn<bool>("again");  // the pan's Stop goes again
    QTest::addColumn<bool>("zoomToo"); // a zoom moved with the pan
    QTest::newRow("nothing") << -1 << 0 << "" << true << false;
    QTest::newRow("preset set") << int(ePTZ_SetPreset) << 0 << "SetPreset" << true << false;
    QTest::newRow("auto focus") << int(ePTZ_AutoFocus) << 0 << "" << true << false;
    QTest::newRow("focus") << int(ePTZ_FocusFar) << 1 << "" << true << false;
    QTest::newRow("iris") << int(ePTZ_IrisOpen) << 1 << "" << true << false;
    QTest::newRow("zoom") << int(ePTZ_ZoomIn) << 1 << "ContinuousMove" << true << false;
    QTest::newRow("zoom held") << int(ePTZ_ZoomIn) << 2 << "ContinuousMove" << true << false;
    QTest::newRow("go-to") << int(ePTZ_GoToPreset) << 0 << "GotoPreset" << false << false;
    QTest::newRow("another move") << int(ePTZ_Left) << 1 << "ContinuousMove" << false << false;
    QTest::newRow("another move held") << int(ePTZ_Left) << 2 << "ContinuousMove" << false << false;
    QTest::newRow("zoom held, both stopped") << int(ePTZ_ZoomIn) << 2 << "ContinuousMove" << true << true;
}

void tst_OnvifPtz::droppedStop()
{
    QFETCH(int, code);
    QFETCH(int, release);
    QFETCH(QString, op);
    QFETCH(bool, again);
    QFETCH(bool, zoomToo);
    const int first = zoomToo ? 2 : 1; // the moves before the Stop
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    const QJsonObject plain{{"ptz", 1}, {"presets", presetList({{"p3", "CQPreset-03"}})}};
    QVERIFY(ready(cam, plain, run));
    QJsonObject dropping = plain;
    dropping.insert("drop", QJsonObject{{"Stop", 1}});
    // The close comes once the button's requests given before it came.
    dropping.insert("drop_hold", (op.isEmpty() ? 0 : 1) + (release == 1 ? 1 : 0));
    QVERIFY(cam.setScenario(dropping));
    const int before = ptzRequests(cam).size();
    auto arrivals = [&cam] {
        int n = 0;
        for (const QJsonObject &o : cam.arrivals())
            n += o.value("path").toString() == QLatin1String("/onvif/ptz") && !o.contains("gone");
        return n;
    };
    const int arrivedBefore = arrivals();
    auto motion = [&cam] {
        QJsonObject last;
        for (const QJsonObject &o : ptzRequests(cam))
            if (o.contains(QStringLiteral("motion")))
                last = o.value(QStringLiteral("motion")).toObject();
        return last;
    };
    // Requests of these commands, answered or dropped, and nothing of them in flight.
    auto settled = [&](int anCount) { return ptzRequests(cam).size() >= before + anCount && !run->conn.isBusy(); };
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_Up, 100, 0);
    if (zoomToo)
        run->conn.sendPtzCommand(1, 0, 1, ePTZ_ZoomOut, 100, 0);
    QTRY_VERIFY_WITH_TIMEOUT(settled(first), kWaitMs);
    QCOMPARE(motion().value("PanTilt").toString(), QStringLiteral("moving"));
    // Each reaches the camera before the next is given.
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_Stop, 100, 0);
    QTRY_VERIFY_WITH_TIMEOUT(arrivals() >= arrivedBefore + first + 1, kWaitMs);
    if (code >= 0)
        run->conn.sendPtzCommand(1, 0, 1, ePTZCmd(code), 100, 3);
    if (!op.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(arrivals() >= arrivedBefore + first + 2, kWaitMs);
    if (release == 1)
        run->conn.sendPtzCommand(1, 0, 1, ePTZ_Stop, 100, 0);
    if (release == 2) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(first + (op.isEmpty() ? 1 : 2)), kWaitMs);
        // The old Stop did not end the held move.
        QCOMPARE(motion().value(code == ePTZ_ZoomIn ? "Zoom" : "PanTilt").toString(), QStringLiteral("moving"));
        run->conn.sendPtzCommand(1, 0, 1, ePTZ_Stop, 100, 0);
    }
    const int given = first + 1 + (op.isEmpty() ? 0 : 1) + (release ? 1 : 0);
    QTRY_VERIFY_WITH_TIMEOUT(settled(given), kWaitMs);
    const QList<QJsonObject> sent = byConnection(ptzRequests(cam).mid(before));
    QStringList ops;
    int answeredPan = -1; // the last answered Stop of the pan
    for (int i = 0; i < sent.size(); ++i) {
        const QJsonObject &o = sent.at(i);
        ops << o.value("op").toString();
        QVERIFY2(o.value("cut").toArray().isEmpty(), qPrintable(ops.join(' ')));
        if (ops.last() == QLatin1String("Stop") && o.value("status").toInt() == 200 &&
            body(o).contains(QLatin1String("<PanTilt>true</PanTilt>")))
            answeredPan = i;
    }
    const QJsonObject end = motion();
    QVERIFY2(end.value("PanTilt").toString() != QLatin1String("moving") &&
                 end.value("Zoom").toString() != QLatin1String("moving"),
             qPrintable(ops.join(' ')));
    QCOMPARE(ops.count("Stop"), 1 + (release ? 1 : 0) + (again ? 1 : 0));
    if (op == QLatin1String("SetPreset") || op == QLatin1String("GotoPreset"))
        QCOMPARE(ops.count(op), 1);
    // Sent again after the other command.
    if (again && !op.isEmpty())
        QVERIFY2(answeredPan > ops.indexOf(op, first), qPrintable(ops.join(' ')));
    QCOMPARE(run->errors.count(), 0);
}

// Presses and releases against cameras that answer a move at once, in 3 s, never, or with
// a fault: each Stop reaches the camera on a connection opened after its move's, while the
// move is still unanswered (before a late answer; before the client gives a silent one up).
void tst_OnvifPtz::stopAtRelease_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("timeoutMs"); // after which the client gives a request up
    QTest::newRow("answers at once") << QJsonObject{{"ptz", 1}} << 2 << 3000;
    QTest::newRow("answers moves in 3 s")
        << QJsonObject{{"ptz", 1}, {"ptz_delay_ms", QJsonObject{{"ContinuousMove", 3000}}}} << 3 << 10000;
    QTest::newRow("never answers a move")
        << QJsonObject{{"ptz", 1}, {"silent_s", 600}, {"faults", QJsonObject{{"ContinuousMove", "silent"}}}} << 2
        << 3000;
    QTest::newRow("refuses a move") << QJsonObject{{"ptz", 1}, {"faults", QJsonObject{{"ContinuousMove", "fault"}}}}
                                    << 2 << 3000;
}

void tst_OnvifPtz::stopAtRelease()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(int, presses);
    QFETCH(int, timeoutMs);
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    QJsonObject plain = scenario;
    plain.remove(QStringLiteral("faults"));
    plain.remove(QStringLiteral("ptz_delay_ms"));
    QVERIFY(ready(cam, plain, run));
    QVERIFY(cam.setScenario(scenario));
    // A silent move is given up after this; its Stop must not wait for that.
    run->conn.setRequestTimeoutMs(timeoutMs);
    auto arrived = [&cam](const QString &asOp) {
        QList<QJsonObject> out;
        for (const QJsonObject &o : cam.arrivals())
            if (o.value("op").toString() == asOp && !o.contains("gone"))
                out << o;
        return byConnection(out);
    };
    for (int i = 1; i <= presses; ++i) {
        run->conn.sendPtzCommand(1, 0, 0, ePTZ_Up, 100, 0);
        QTRY_COMPARE_WITH_TIMEOUT(arrived("ContinuousMove").size(), i, kWaitMs);
        run->conn.sendPtzCommand(1, 0, 0, ePTZ_Stop, 100, 0);
        QTRY_COMPARE_WITH_TIMEOUT(arrived("Stop").size(), i, kWaitMs);
    }
    const QList<QJsonObject> moves = arrived("ContinuousMove");
    const QList<QJsonObject> stops = arrived("Stop");
    QCOMPARE(moves.size(), presses);
    QCOMPARE(stops.size(), presses);
    const bool late = scenario.contains("ptz_delay_ms");
    if (late)
        QTRY_COMPARE_WITH_TIMEOUT(tcFakeCamera::ops(ptzRequests(cam)).count("ContinuousMove"), presses, kWaitMs);
    for (int i = 0; i < presses; ++i) {
        const int moveConn = moves.at(i).value("conn").toInt();
        QVERIFY2(stops.at(i).value("conn").toInt() > moveConn, "a Stop went out before its move");
        if (i > 0)
            QVERIFY(moveConn > stops.at(i - 1).value("conn").toInt());
        const double stopAt = stops.at(i).value("arrived").toDouble();
        for (const QJsonObject &o : ptzRequests(cam))
            if (o.value("conn").toInt() == moveConn && late)
                QVERIFY2(stopAt < o.value("answered").toDouble(), "the Stop waited for its move's answer");
        for (const QJsonObject &o : cam.arrivals())
            if (o.value("conn").toInt() == moveConn && o.contains("gone"))
                QVERIFY2(stopAt < o.value("gone").toDouble(), "the Stop waited until the move was given up");
    }
    QTRY_COMPARE_WITH_TIMEOUT(tcFakeCamera::ops(ptzRequests(cam)).count("Stop"), presses, kWaitMs);
    for (const QJsonObject &o : ptzRequests(cam))
        if (o.value("op").toString() == QLatin1String("Stop")) {
            QCOMPARE(o.value("status").toInt(), 200);
            QVERIFY2(body(o).contains(QLatin1String("<PanTilt>true</PanTilt>")), qPrintable(body(o)));
        }
    QCOMPARE(run->errors.count(), 0);
}

// A read the camera holds back (the presets at connect, an imaging write's read-back): a move,
// its stop and a go-to reach the camera, in order, while it still waits; then it ends as usual.
void tst_OnvifPtz::commandsBesideStalledRead_data()
{
    QTest::addColumn<QString>("stalled");
    QTest::newRow("presets at connect") << "GetPresets";
    QTest::newRow("imaging read-back") << "GetImagingSettings";
}

void tst_OnvifPtz::commandsBesideStalledRead()
{
    QFETCH(QString, stalled);
    const QJsonObject plain{{"ptz", 1}, {"presets", presetList({{"CQPreset-05", "CQPreset-05"}})}, {"stall_s", 600}};
    QJsonObject stalling = plain;
    stalling.insert("stall", QJsonArray{stalled});
    tcFakeCamera cam;
    QScopedPointer<tsRun> run;
    auto held = [&cam, &stalled] {
        for (const QJsonObject &o : cam.requests())
            if (o.value("op").toString() == stalled && o.value("held").toBool())
                return true;
        return false;
    };
    // Answers of the stalled operation (a read-back's read was answered at connect already).
    auto answers = [&cam, &stalled] {
        int n = 0;
        for (const QJsonObject &o : cam.requests())
            n += o.value("op").toString() == stalled && !o.value("held").toBool();
        return n;
    };
    int before = 0;
    if (stalled == QLatin1String("GetPresets")) {
        QVERIFY(cam.start(stalling));
        run.reset(new tsRun(ptzNode(cam.port())));
    } else {
        QVERIFY(ready(cam, plain, run));
        before = answers();
        QVERIFY(cam.setScenario(stalling));
        tnOnvif::tsImagingSettings s = run->node->imagingSettings(QStringLiteral("vs1"));
        s.msSourceToken = QStringLiteral("vs1");
        s.mdBrightness = 70;
        run->conn.slot_updateImagingSettings(s);
    }
    QTRY_VERIFY_WITH_TIMEOUT(held(), kWaitMs);
    QVERIFY(run->conn.mbPtz);
    const QStringList commands{"ContinuousMove", "Stop", "GotoPreset"};
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_Up, 100, 0);
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_Stop, 100, 0);
    run->conn.sendPtzCommand(1, 0, 1, ePTZ_GoToPreset, 100, 5);
    auto sent = [&cam, &commands] {
        QList<QJsonObject> out;
        for (const QJsonObject &o : ptzRequests(cam))
            if (commands.contains(o.value("op").toString()))
                out << o;
        return byConnection(out);
    };
    QTRY_COMPARE_WITH_TIMEOUT(sent().size(), commands.size(), kWaitMs);
    QVERIFY2(answers() == before, "the commands waited for the stalled read");
    const QList<QJsonObject> cmds = sent();
    QCOMPARE(tcFakeCamera::ops(cmds), commands);
    for (int i = 0; i < cmds.size(); ++i) {
        QCOMPARE(cmds.at(i).value("status").toInt(), 200);
        // In the order given: each on a connection opened after the one before's.
        if (i > 0)
            QVERIFY(cmds.at(i).value("conn").toInt() > cmds.at(i - 1).value("conn").toInt());
    }
    QVERIFY2(body(cmds.at(1)).contains(QLatin1String("<PanTilt>true</PanTilt>")), qPrintable(body(cmds.at(1))));

    QFile release(cam.path(QStringLiteral("release")));
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();
    QTRY_COMPARE_WITH_TIMEOUT(answers(), before + 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run->conn.isBusy(), kWaitMs);
    QCOMPARE(run->errors.count(), 0);
    QVERIFY(run->conn.isConnected());
}

// Go-tos of a running tour reach a camera whose connection has not run its queries yet (a
// renamed device's new one); the queries still run when it is connected, and steer after.
void tst_OnvifPtz::commandsBeforeConnect()
{
    tcFakeCamera cam;
    QVERIFY(cam.start({{"ptz", 1}}));
    tcOnvifConnection conn(ptzNode(cam.port()));
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    conn.sendPtzCommand(0, 0, 1, ePTZ_GoToPreset, 100, 1);
    conn.sendPtzCommand(0, 0, 1, ePTZ_GoToPreset, 100, 2);
    QTRY_COMPARE_WITH_TIMEOUT(tcFakeCamera::ops(ptzRequests(cam)).count("GotoPreset"), 2, kWaitMs);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tcFakeCamera::ops(cam.requests()).contains("GetPresets") && !conn.isBusy(), kWaitMs);
    QVERIFY(conn.mbPtz);
}

QTEST_MAIN(tst_OnvifPtz)
#include "tst_onvifptz.moc"
