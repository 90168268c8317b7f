/*
 * Lets a test drive the analytics dialog without a device or a person at the screen. The record
 * functions give settings, the contents functions turn them into the XML replies that seed()
 * stores per channel, and start() adds the recorder and makes a node and a connection. open() then
 * builds the dialog and waits for its channels. Message boxes and list dialogs are answered by
 * hooks that write down what was shown. After the test has applied its edits, the read functions
 * fetch the stored settings through a second login, apart from the dialog's node.
 */
#pragma once
// The analytics dialog's rig: the device-library stand-in seeded with one recorder
// (four channels of different abilities, catalogues), its node and connection,
// reply contents written from tnTank records, a reader that reads the stand-in's
// store back, and answers for the message boxes and list dialogs.
#include "listdialog.h"
#include "messagebox.h"
#include "sdkstandin.h"
#include "tankanalyticsdlg.h"
#include "tankconnection.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

namespace tnRig {

const QString kGate = QStringLiteral("{C1}"); // faces, plates, PTZ
const QString kDome = QStringLiteral("{C2}"); // line crossing, intrusion, PTZ
const QString kYard = QStringLiteral("{C3}"); // plates only
const QString kBare = QStringLiteral("{C4}"); // nothing

// Names go in unescaped, so markup characters in them stay text. A text that itself contains "]]>"
// would end the section early.
inline QString cdata(const QString &s) { return QStringLiteral("<![CDATA[") + s + QStringLiteral("]]>"); }
inline QString b(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
// The value goes in as it is, so it may hold further elements: el("param", el("switch", "true"))
// nests them. Plain text with markup characters needs cdata() first. Both arguments are passed in
// one arg() call, so a "%1" inside the value is not replaced again.
inline QString el(const QString &n, const QString &v) { return QStringLiteral("<%1>%2</%1>").arg(n, v); }

// A linkage section; recognition tasks name the message switch "popMsgSwitch".
inline QString triggerXml(const tnTank::tsTriggerLinks &t, bool abPopMsg = false)
{
    // snapPopup is written under one of two element names, chosen by abPopMsg; the reply has one
    // of them, not both.
    QString x = QStringLiteral("<trigger>") + el("msgPushSwitch", b(t.msgPush)) + el("buzzerSwitch", b(t.buzzer)) +
                el("popVideoSwitch", b(t.popVideo)) + el("emailSwitch", b(t.email)) +
                el(abPopMsg ? "popMsgSwitch" : "snapSwitch", b(t.snapPopup)) +
                QStringLiteral("<sysAudio id=\"%1\"/>").arg(t.audioId);
    // Entries read "id\name" with a single backslash. An entry without a name gives an item with
    // an empty CDATA section.
    auto chls = [](const QStringList &l) {
        QString s;
        for (const QString &e : l)
            s += QStringLiteral("<item id=\"%1\">%2</item>").arg(e.section('\\', 0, 0), cdata(e.section('\\', 1, 1)));
        return s;
    };
    x += QStringLiteral("<sysRec><chls type=\"list\">") + chls(t.recordChannels) + QStringLiteral("</chls></sysRec>");
    x += QStringLiteral("<sysSnap><chls type=\"list\">") + chls(t.snapChannels) + QStringLiteral("</chls></sysSnap>");
    x += QStringLiteral("<alarmOut><alarmOuts type=\"list\">");
    // Unlike channels, an alarm output is written whole as its id, so the entries here must be
    // bare ids without a name part.
    for (const QString &a : t.alarmOuts)
        x += QStringLiteral("<item id=\"%1\"/>").arg(a);
    // The preset switch is fixed to true, even when the list is empty.
    x += QStringLiteral("</alarmOuts></alarmOut><preset><switch>true</switch><presets type=\"list\">");
    // An entry has four parts: index, name, channel id and channel name. value() gives an empty
    // string for a part that is absent, so a short entry yields empty fields and no failed access.
    for (const QString &p : t.presets) {
        const QStringList q = p.split('\\');
        x += QStringLiteral("<item><index>%1</index><name>%2</name><chl id=\"%3\">%4</chl></item>")
                 .arg(q.value(0), cdata(q.value(1)), q.value(2), cdata(q.value(3)));
    }
    return x + QStringLiteral("</presets></preset></trigger>");
}

// Wraps one task of a recognition reply: the rule, an optional pulse switch, ready-made group
// markup, the prompt, the schedule and the linkage. astrGroups is inserted as it is, so the caller
// escapes the names in it. Whether the task is enabled is not written here; the callers put that
// into hitEnable and notHitEnable.
inline QString taskXml(const tnTank::tsTriggerLinks &t, const QString &astrRule, const QString &astrGroups,
                       bool abPulse)
{
    return QStringLiteral("<item guid=\"%1\" id=\"%2\"><param>").arg(t.taskGuid).arg(t.taskId) +
           el("ruleType", astrRule) + (abPulse ? el("pluseSwitch", b(t.pulse)) : QString()) + astrGroups +
           QStringLiteral("<hint><word>%1</word></hint></param><schedule id=\"%2\"/>").arg(cdata(t.prompt), t.scheduleId) +
           triggerXml(t, true) + QStringLiteral("</item>");
}

// Serves line crossing and each intrusion zone, which share these fields. The hold time choices
// become one comma-separated text: {10, 20, 30} is written as 10,20,30, and an empty list as an
// empty element.
inline QString targetsXml(const tnTank::tsTargetDetection &d)
{
    QString choices;
    for (int c : d.holdTimeChoices)
        choices += (choices.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(c);
    // The switch and the sensitivity are written independently, so a target that is off keeps its
    // sensitivity.
    auto target = [](const char *n, bool on, int sense) {
        return el(n, el("switch", b(on)) + el("sensitivity", QString::number(sense)));
    };
    return el("alarmHoldTime", QString::number(d.holdTime)) + el("holdTimeNote", choices) +
           el("objectFilter", target("person", d.personSwitch, d.personSensitivity) +
                                  target("car", d.carSwitch, d.carSensitivity) +
                                  target("motor", d.motorSwitch, d.motorSensitivity));
}

// Contents of the stand-in's queries for one channel, by query command.
inline QHash<QString, QString> faceContents(const tnTank::tsVFDInfo &v)
{
    // One face record is spread over three queries: detection with its linkage, the match switches
    // with the groups, and the two tasks. hit and miss are split as well: their enabled flags go
    // into the second reply and the rest into the third. A test that seeds a record needs all
    // three for it to read back whole.
    QHash<QString, QString> h;
    h.insert("queryVfd", QStringLiteral("<content><chl id=\"%1\"><param>").arg(v.channelId) +
                             el("switch", b(v.detection.enabled)) + el("holdTime", QString::number(v.holdTime)) +
                             QStringLiteral("<senceMode><customize>") +
                             el("intervalTime", QString::number(v.snapInterval)) +
                             el("captureCycle", QString::number(v.snapCount)) +
                             QStringLiteral("</customize></senceMode>") +
                             el("minFaceFrame", QString::number(v.minFaceFrame)) +
                             el("maxFaceFrame", QString::number(v.maxFaceFrame)) + QStringLiteral("</param>") +
                             triggerXml(v.detection) + QStringLiteral("</chl></content>"));
    QString groups;
    // A group reads "guid\name\similarity", so "g1\Staff\75" becomes an item with guid g1, name
    // Staff and similarity 75.
    for (const QString &g : v.groups) {
        const QStringList p = g.split('\\');
        groups += QStringLiteral("<item guid=\"%1\"><name>%2</name><similarity>%3</similarity></item>")
                      .arg(p.value(0), cdata(p.value(1)), p.value(2));
    }
    h.insert("queryFaceMatchConfig", QStringLiteral("<content><chl>") + el("hitEnable", b(v.hit.enabled)) +
                                         el("notHitEnable", b(v.miss.enabled)) +
                                         el("liveDisplaySwitch", b(v.liveDisplay)) +
                                         QStringLiteral("<groupId type=\"list\">") + groups +
                                         QStringLiteral("</groupId></chl></content>"));
    h.insert("queryFaceMatchAlarmParam", QStringLiteral("<content><chl><task type=\"list\">") +
                                             taskXml(v.hit, "hit", QString(), true) +
                                             taskXml(v.miss, "miss", QString(), true) +
                                             QStringLiteral("</task></chl></content>"));
    return h;
}

// Two queries make up a plate record: the switch with the plate sizes, and the match switches with
// both tasks. The groups belong to the whitelist task alone; the stranger task gets none. Neither
// task has a pulse switch, so a pulse value in the record is not carried over.
inline QHash<QString, QString> plateContents(const tnTank::tsLPRInfo &l)
{
    QHash<QString, QString> h;
    h.insert("queryVehicleConfig",
             QStringLiteral("<content><chl><param>") + el("switch", b(l.enabled)) +
                 QStringLiteral("<plateSize type=\"list\"><item><MinWidth>%1</MinWidth><MaxWidth>%2</MaxWidth></item>"
                                "</plateSize></param></chl></content>")
                     .arg(l.minPlateSize)
                     .arg(l.maxPlateSize));
    QString groups;
    // Plate groups have two parts, guid and name, without the similarity that face groups carry.
    for (const QString &g : l.groups)
        groups += QStringLiteral("<item guid=\"%1\">%2</item>").arg(g.section('\\', 0, 0), cdata(g.section('\\', 1, 1)));
    h.insert("queryVehicleMatchAlarm",
             QStringLiteral("<content><chl>") + el("hitEnable", b(l.hit.enabled)) + el("notHitEnable", b(l.miss.enabled)) +
                 QStringLiteral("<task type=\"list\">") +
                 taskXml(l.hit, "whitelist", QStringLiteral("<groupId type=\"list\">") + groups + "</groupId>", false) +
                 taskXml(l.miss, "stranger", QString(), false) + QStringLiteral("</task></chl></content>"));
    return h;
}

// Line crossing fits into one query: the switch, the targets, the lines and the linkage. The
// channel id is not written, so the reply belongs to whichever channel it is seeded for.
inline QHash<QString, QString> tripwireContents(const tnTank::tsTripwireCfg &c)
{
    QString lines;
    // Chained arg() calls fill the lowest marker that is left, so their order has to follow the
    // numbers: direction, sensitivity, start X and Y, end X and Y.
    for (const tnTank::tsTripwireLine &l : c.lines)
        lines += QStringLiteral("<item><direction>%1</direction><sensitivity>%2</sensitivity><startPoint><X>%3</X>"
                                "<Y>%4</Y></startPoint><endPoint><X>%5</X><Y>%6</Y></endPoint></item>")
                     .arg(tnTank::directionText(l.direction))
                     .arg(l.sensitivity)
                     .arg(l.startX)
                     .arg(l.startY)
                     .arg(l.endX)
                     .arg(l.endY);
    return {{"queryTripwire", QStringLiteral("<content><chl><param>") + el("switch", b(c.trigger.enabled)) +
                                  targetsXml(c) + QStringLiteral("<line type=\"list\">") + lines +
                                  QStringLiteral("</line></param>") + triggerXml(c.trigger) +
                                  QStringLiteral("</chl></content>")}};
}

// The three zones share one query, and each has its own switch, targets, areas and linkage. The
// lambda writes a zone under its element name, so the names passed at the end decide which zone a
// reader finds.
inline QHash<QString, QString> intrusionContents(const tnTank::tsIntrusionCfg &c)
{
    auto zone = [](const char *word, const tnTank::tsIntrusionZone &z) {
        QString areas;
        // Just the number of areas is taken from the record. Each one is written as the same
        // triangle (1,1), (9,1), (5,9), so points set in a zone do not reach the reply.
        for (int i = 0; i < z.areas.size(); ++i)
            areas += QStringLiteral("<item><point type=\"list\" count=\"3\"><item><X>1</X><Y>1</Y></item><item><X>9</X>"
                                    "<Y>1</Y></item><item><X>5</X><Y>9</Y></item></point></item>");
        return el(word, QStringLiteral("<param>") + el("switch", b(z.trigger.enabled)) + targetsXml(z) +
                            QStringLiteral("<boundary type=\"list\">") + areas + QStringLiteral("</boundary></param>") +
                            triggerXml(z.trigger));
    };
    return {{"queryIntelAreaConfig", QStringLiteral("<content><chl>") + zone("perimeter", c.perimeter) +
                                         zone("entry", c.entry) + zone("leave", c.leave) +
                                         QStringLiteral("</chl></content>")}};
}

// The seeded recorder: Gate (faces, plates, PTZ), Dome (line crossing, intrusion,
// PTZ), Yard (plates), Bare (nothing); schedules, alarm outputs, audio, groups.
inline tnSdkStandIn::tsRecorder defaultRecorder()
{
    tnSdkStandIn::tsRecorder r;
    // Host and password must match those in makeNode(), or the nodes of the rig address another
    // recorder or fail to log in.
    r.host = QStringLiteral("10.1.2.3");
    r.password = QStringLiteral("pw");
    // Appends in call order, and that order sets the index that seed() takes: 0 Gate, 1 Dome, 2
    // Yard, 3 Bare. A new channel belongs at the end, or existing indexes shift.
    auto channel = [&r](const QString &id, const QString &name, const QStringList &supports) {
        tnSdkStandIn::tsChannel c;
        c.id = id;
        c.name = name;
        c.supports = supports;
        r.channels.append(c);
    };
    channel(kGate, "Gate", {"supportVfd", "supportVehiclePlate", "supportPtz"});
    channel(kDome, "Dome", {"supportTripwire", "supportPea", "supportPassLine", "supportAOIEntry", "supportPtz"});
    channel(kYard, "Yard", {"supportVehiclePlate"});
    channel(kBare, "Bare", {});
    // Presets read "index\name", without the channel parts that a linkage entry carries.
    r.channels[0].presets = QStringList{"1\\Door", "2\\Road"};
    r.channels[1].presets = QStringList{"5\\Lot", "6\\Fence"};
    r.schedules = QStringList{"{S1}\\Always", "{S2}\\Nights"};
    // The second output leaves its last part empty, so an output without that name is covered as
    // well.
    r.alarmOuts = QStringList{"ao1\\Siren\\d1\\Box", "ao2\\Lamp\\d1\\"};
    r.alarmSounds = QStringList{"7\\Bell", "8\\Horn"};
    r.faceGroups = QStringList{"g1\\Staff\\allow\\1\\true"};
    r.plateGroups = QStringList{"p1\\VIP"};
    return r;
}

// A face record with groups, hit and miss tasks and detection on.
inline tnTank::tsVFDInfo faceRecord(const QString &astrChannel = kGate)
{
    // Gives distinct values to the fields, so a mix-up between them shows when the record is read
    // back: the frames are 8 and 40, the task ids 1 and 2, the schedules {S1} and {S2}.
    tnTank::tsVFDInfo v;
    v.channelId = astrChannel;
    v.detection.enabled = true;
    v.holdTime = 60;
    v.snapInterval = 120000;
    v.snapCount = 5;
    v.minFaceFrame = 8;
    v.maxFaceFrame = 40;
    v.liveDisplay = true;
    // The recorder's own catalogue has g1 but not g2, so this record also names a group that the
    // catalogue lacks.
    v.groups = QStringList{"g1\\Staff\\75", "g2\\Crew\\60"};
    v.hit.enabled = true;
    v.hit.taskGuid = "{T1}";
    v.hit.taskId = 1;
    v.hit.pulse = true;
    v.hit.prompt = "Hello";
    v.hit.scheduleId = "{S1}";
    v.miss.taskGuid = "{T2}";
    v.miss.taskId = 2;
    v.miss.scheduleId = "{S2}";
    return v;
}

// Recognition is off while the hit task is on, which keeps the two switches apart. The miss task
// has no schedule. Of the groups, p2 is not in the recorder's catalogue.
inline tnTank::tsLPRInfo plateRecord(const QString &astrChannel = kGate)
{
    tnTank::tsLPRInfo l;
    l.channelId = astrChannel;
    l.enabled = false;
    l.minPlateSize = 350;
    l.maxPlateSize = 5099;
    l.groups = QStringList{"p1\\VIP", "p2\\Fleet"};
    l.hit.enabled = true;
    l.hit.taskGuid = "{W}";
    l.hit.taskId = 3;
    l.hit.scheduleId = "{S2}";
    l.miss.taskGuid = "{X}";
    l.miss.taskId = 4;
    return l;
}

// The hold time of 150 is one of the choices offered. The three sensitivities differ, so one
// written to the wrong target would be noticed.
inline tnTank::tsTripwireCfg tripwireRecord()
{
    tnTank::tsTripwireCfg c;
    c.channelId = kDome;
    c.holdTimeChoices = {5, 45, 60, 90, 120, 150, 300};
    c.holdTime = 150;
    c.personSwitch = true;
    c.personSensitivity = 40;
    c.carSensitivity = 60;
    c.motorSensitivity = 70;
    // One line for each of the directions 0, 1 and 2. The end X of 100, 101 and 102 tells the
    // lines apart once they come back as a list.
    for (int d : {0, 1, 2}) {
        tnTank::tsTripwireLine l;
        l.direction = d;
        l.sensitivity = 30;
        l.endX = 100 + d;
        c.lines << l;
    }
    return c;
}

inline tnTank::tsIntrusionCfg intrusionRecord()
{
    tnTank::tsIntrusionCfg c;
    c.channelId = kDome;
    // Pointers to the members of c, so the loop fills the zones in place; looping over copies
    // would lose the values.
    for (tnTank::tsIntrusionZone *z : {&c.perimeter, &c.entry, &c.leave}) {
        z->holdTimeChoices = {10, 20, 30};
        z->holdTime = 20;
        z->personSensitivity = 50;
        z->carSensitivity = 50;
        z->motorSensitivity = 50;
        // Empty areas are enough, as intrusionContents() uses only their number.
        z->areas.resize(2);
    }
    // Has to follow the loop, which sets the hold time of each zone to 20: set earlier, the 30 of
    // the entry zone would be overwritten.
    c.perimeter.trigger.enabled = true;
    c.entry.holdTime = 30;
    return c;
}

struct tsAnalyticsRig
{
    tnSdkStandIn::tsRecorder rec = defaultRecorder();
    QSharedPointer<TankRecorder> node;
    QSharedPointer<TankConnection> conn;
    QSharedPointer<TankRecorder> readerNode;
    QStringList boxes;                 // "title|text" of every box, in order
    QStringList offered;               // texts the last list dialog offered
    QStringList listTitles;            // titles of the list dialogs run, in order
    int listMode = -1;                 // selection mode of the last list dialog
    QList<int> toCheck;                // rows the next list dialogs check
    // Set to false to answer the list dialogs as cancelled.
    bool acceptList = true;

    tsAnalyticsRig()
    {
        tnSdkStandIn::reset();
        // Without the hook a message box would wait for a person. Ok is returned whatever the box
        // asked.
        tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
            boxes << r.strTitle + QLatin1Char('|') + r.strText;
            return QMessageBox::Ok;
        });
        // Takes the place of running the dialog: it notes what is offered, ticks the wanted rows
        // and returns a result. A dialog without a list widget leaves offered empty and listMode
        // at -1.
        tcTankAnalyticsDlg::listDialogRunner() = [this](tcListDialog &d) {
            auto *list = d.findChild<QListWidget *>();
            listTitles << d.windowTitle();
            listMode = list ? int(list->selectionMode()) : -1;
            offered.clear();
            for (int i = 0; list && i < list->count(); ++i)
                offered << list->item(i)->text();
            // Rows past the end are skipped: with three entries, row 5 has no effect. The rows are
            // ticked before the result is chosen, so a cancelled dialog has ticks too, which its
            // caller must ignore.
            for (int row : toCheck)
                if (list && row < list->count())
                    list->item(row)->setCheckState(Qt::Checked);
            return acceptList ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
    }
    ~tsAnalyticsRig()
    {
        tnMsgBox::setHook(nullptr);
        tcTankAnalyticsDlg::listDialogRunner() = nullptr;
        conn.reset();
        node.reset();
        readerNode.reset();
        tnSdkStandIn::reset();
    }

    // A new node on every call, for the same address and user. start() and reader() each take one,
    // which gives them separate logins.
    static QSharedPointer<TankRecorder> makeNode()
    {
        tsHostInfo host;
        host.ipAddr = QStringLiteral("10.1.2.3");
        host.userId = QStringLiteral("admin");
        host.userPw = QStringLiteral("pw");
        return QSharedPointer<TankRecorder>(new TankRecorder(QStringLiteral("R"), host));
    }

    // anChannel is the zero-based index in rec.channels and must exist. A command seeded twice for
    // one channel keeps the later contents, so a test can replace a single reply of a record.
    void seed(int anChannel, const QHash<QString, QString> &ahshContents)
    {
        for (auto it = ahshContents.begin(); it != ahshContents.end(); ++it)
            rec.channels[anChannel].analytics.insert(it.key(), it.value());
    }

    // Adds the recorder to the stand-in and makes the node and its connection.
    void start()
    {
        tnSdkStandIn::addRecorder(rec);
        node = makeNode();
        // The custom deleter hands the deletion to the event loop, so resetting conn does not
        // destroy the connection at once.
        conn = QSharedPointer<TankConnection>(new TankConnection(node), &QObject::deleteLater);
    }

    // The dialog once its channel list came (the channel query answers from the event loop).
    std::unique_ptr<tcTankAnalyticsDlg> open()
    {
        // A test that needs the node earlier may call start() itself; a second start() would add
        // the recorder again.
        if (!node)
            start();
        auto dlg = std::make_unique<tcTankAnalyticsDlg>(conn);
        // Runs the event loop until no channel query is pending. After 20 s it just warns and
        // still returns the dialog, so the test then fails on its own checks, with this warning as
        // the hint.
        if (!QTest::qWaitFor([this] { return !node->getSDK()->channelsPending(); }, 20000))
            qWarning("tsAnalyticsRig: the channel list did not come within 20 s");
        return dlg;
    }

    int count(const QString &astrCommand) const
    {
        return tnSdkStandIn::commandCount(0, astrCommand);
    }

    // Reads the stand-in's store back through a login of its own.
    tcTankSDK *reader()
    {
        // Logs in on first use and keeps the login for later reads. Call it after start(), since
        // the recorder is not there before.
        if (!readerNode) {
            readerNode = makeNode();
            readerNode->sdkLogin();
        }
        return readerNode->getSDK();
    }
    // Pairs a request with the signal that answers it. The answer has to come during the call,
    // because the connection is cut right after it; with no answer the caller gets a default
    // record, whose empty fields then fail the comparison. Req is left to deduction, so the
    // request's return type does not matter.
    template <class T, class Req> T readBack(Req afRequest, void (tcTankSDK::*apSignal)(T), const QString &astrId)
    {
        tcTankSDK *sdk = reader();
        T out;
        QMetaObject::Connection c = QObject::connect(sdk, apSignal, [&out](T v) { out = v; });
        (sdk->*afRequest)(astrId);
        QObject::disconnect(c);
        return out;
    }
    tnTank::tsVFDInfo readVFD(const QString &id = kGate)
    {
        return readBack(&tcTankSDK::requestVFD, &tcTankSDK::sig_rspVFD, id);
    }
    tnTank::tsLPRInfo readLPR(const QString &id = kGate)
    {
        return readBack(&tcTankSDK::requestLPR, &tcTankSDK::sig_rspLPR, id);
    }
    // Reads Dome without asking for an id, as it is the one channel of the default recorder with
    // line crossing and intrusion.
    tnTank::tsTripwireCfg readTripwire() { return readBack(&tcTankSDK::requestTripwire, &tcTankSDK::sig_rspTripwire, kDome); }
    tnTank::tsIntrusionCfg readIntrusion()
    {
        return readBack(&tcTankSDK::requestIntrusion, &tcTankSDK::sig_rspIntrusion, kDome);
    }
};

// ---- widgets of a dialog by object name
template <class W = QWidget> W *w(QDialog *apDlg, const char *apName)
{
    // Stops the program on a wrong name, so the helpers below can use the result without a check
    // and a renamed widget is told by name.
    W *p = apDlg->findChild<W *>(QLatin1String(apName));
    if (!p)
        qFatal("no widget %s", apName);
    return p;
}
inline QComboBox *combo(QDialog *d, const char *n) { return w<QComboBox>(d, n); }
// The box gives null for a standard button it does not have, so ask just for buttons the dialog
// shows.
inline QPushButton *button(QDialog *d, QDialogButtonBox::StandardButton aeButton)
{
    return w<QDialogButtonBox>(d, "buttonBox")->button(aeButton);
}
inline bool applyOn(QDialog *d) { return button(d, QDialogButtonBox::Apply)->isEnabled(); }
// click() does nothing on a disabled button, so a test should check applyOn() first, or an apply
// that never happened goes unnoticed.
inline void apply(QDialog *d) { button(d, QDialogButtonBox::Apply)->click(); }
// Finds the entry by the channel id kept as its data, not by its text. An unknown id gives index
// -1, which clears the selection.
inline void selectChannel(QDialog *d, const QString &astrId)
{
    QComboBox *c = combo(d, "comboBox_camera");
    c->setCurrentIndex(c->findData(astrId));
}
// Pages count from 0, in the order of the tabs.
inline void page(QDialog *d, int anIndex) { w<QTabWidget>(d, "tabWidget")->setCurrentIndex(anIndex); }
inline QStringList texts(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}
// Lists the first column of the top-level items; children are left out.
inline QStringList texts(const QTreeWidget *t)
{
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        out << t->topLevelItem(i)->text(0);
    return out;
}

} // namespace tnRig
