// The analytics dialog's trigger page against the device-library stand-in: the
// block each trigger type edits and where it is sent, presets of every PTZ channel,
// voice prompts, the record, alarm-out and snapshot lists and their add dialogs.
#include "analyticsrig.h"

#include <QCheckBox>
#include <QLabel>

using namespace tnRig;

namespace {

// Linkage values shared by all seeded blocks, so a test can tell what the dialog changed from what
// it read. Match tasks pass their guid and id; parameter blocks pass an empty guid and 0.
tnTank::tsTriggerLinks linked(const QString &astrGuid, int anId)
{
    tnTank::tsTriggerLinks t;
    t.taskGuid = astrGuid;
    t.taskId = anId;
    t.recordChannels = QStringList{"{C2}\\Dome"};
    t.snapChannels = QStringList{"{C1}\\Gate"};
    // The recorder lists ao1 as Siren_Box and ao2 as Lamp. It has no ao9, so the page shows two
    // rows for these three ids.
    t.alarmOuts = QStringList{"ao1", "ao2", "ao9"};
    t.presets = QStringList{"2\\Road\\{c1}\\Gate"}; // the channel id in another case
    t.audioId = "8";
    return t;
}

// Every record seeded, each block with lists, a preset and the voice prompt "Horn".
void seedAll(tsAnalyticsRig &rig)
{
    tnTank::tsVFDInfo face = faceRecord();
    // Face detection, tripwire and intrusion blocks belong to no match task, hence the empty guid
    // and the id 0.
    face.detection = linked(QString(), 0);
    face.detection.enabled = true;
    // The task ids 1 to 4 given to hit and miss, first for faces and then for plates, equal the
    // trigger type's index in cmbTrigType. typesAndBlocks compares taskId with the type, so the
    // two must stay in step.
    face.hit = linked("{T1}", 1);
    face.hit.enabled = true;
    face.miss = linked("{T2}", 2);
    rig.seed(0, faceContents(face));
    tnTank::tsLPRInfo plate = plateRecord();
    plate.hit = linked("{W}", 3);
    plate.miss = linked("{X}", 4);
    rig.seed(0, plateContents(plate));
    tnTank::tsTripwireCfg wire = tripwireRecord();
    wire.trigger = linked(QString(), 0);
    rig.seed(1, tripwireContents(wire));
    tnTank::tsIntrusionCfg intrusion = intrusionRecord();
    // The loop goes over pointers so that the links land in the intrusion record itself; a loop
    // over copies would leave the seeded zones unlinked.
    for (tnTank::tsIntrusionZone *z : {&intrusion.perimeter, &intrusion.entry, &intrusion.leave})
        z->trigger = linked(QString(), 0);
    rig.seed(1, intrusionContents(intrusion));
}

// Maps an index of cmbTrigType to the record block that type edits, so the case numbers must
// follow the combo's order. Types 9 to 11 have no block here and yield an empty one;
// typesAndBlocks returns before asking for them.
tnTank::tsTriggerLinks blockOf(tsAnalyticsRig &rig, int anType)
{
    switch (anType) {
    case 0:
        return rig.readVFD().detection;
    case 1:
        return rig.readVFD().hit;
    case 2:
        return rig.readVFD().miss;
    case 3:
        return rig.readLPR().hit;
    case 4:
        return rig.readLPR().miss;
    case 5:
        return rig.readTripwire().trigger;
    case 6:
        return rig.readIntrusion().perimeter.trigger;
    case 7:
        return rig.readIntrusion().entry.trigger;
    case 8:
        return rig.readIntrusion().leave.trigger;
    default:
        return {};
    }
}

// The edit commands that allEdits adds up. A command missing here would go unnoticed by the checks
// that nothing, or nothing else, was sent.
const char *const kEdits[] = {"editVfd", "editFaceMatchConfig", "editFaceMatchAlarmParam", "editVehicleConfig",
                              "editVehicleMatchAlarm", "editTripwire", "editIntelAreaConfig"};

// A total of 1 together with a count of 1 for the expected command shows that none of the other
// listed commands went out.
int allEdits(const tsAnalyticsRig &rig)
{
    int n = 0;
    for (const char *c : kEdits)
        n += rig.count(c);
    return n;
}

QTreeWidget *tree(QDialog *d, const char *n) { return w<QTreeWidget>(d, n); }

// Clears the old selection first, so that a following Delete click acts on this row alone. If no
// row has the text, nothing stays selected and Delete removes nothing.
void selectRow(QTreeWidget *t, const QString &astrText)
{
    t->clearSelection();
    const QList<QTreeWidgetItem *> found = t->findItems(astrText, Qt::MatchExactly);
    if (!found.isEmpty())
        found.first()->setSelected(true);
}

// Opens the dialog on a channel, turns to the trigger page and picks the type by its combo index.
// The caller owns the dialog through the returned pointer, so the raw pointers the tests take from
// it are valid only while that pointer lives.
std::unique_ptr<tcTankAnalyticsDlg> triggerPage(tsAnalyticsRig &rig, const QString &astrChannel, int anType)
{
    auto dlg = rig.open();
    selectChannel(dlg.get(), astrChannel);
    page(dlg.get(), 3);
    combo(dlg.get(), "cmbTrigType")->setCurrentIndex(anType);
    return dlg;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. Each test function builds and seeds its own rig, so edits made in one table
// row are not carried into the next through the rig.
class tst_TankTriggers : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the types are registered before any rig or
    // dialog exists.
    void initTestCase() { tnTank::registerMetaTypes(); }
    void typesAndBlocks_data();
    void typesAndBlocks();
    void presetsAndVoice();
    void presetReadsBackAsWritten_data();
    void presetReadsBackAsWritten();
    void alarmOutputByWholeId();
    void noPtzChannels();
    void listsAndAddDialogs();
    void snapshotsKept_data();
    void snapshotsKept();
};

void tst_TankTriggers::typesAndBlocks_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("text");
    const char *const names[] = {"Face Detected",         "Recognized Face",      "Unrecognized Face",
                                 "Recognized Plate",      "Unrecognized Plate",   "Line Crossing",
                                 "Intrusion: Appearance", "Intrusion: Entering",  "Intrusion: Exiting",
                                 "Object Abandoned/Missing", "Crowd Density",     "Tampering"};
    // Runs parallel to names: entry t is the command that type t must send. An empty entry marks a
    // type whose controls stay disabled.
    const char *const commands[] = {"editVfd",          "editFaceMatchAlarmParam", "editFaceMatchAlarmParam",
                                    "editVehicleMatchAlarm", "editVehicleMatchAlarm", "editTripwire",
                                    "editIntelAreaConfig", "editIntelAreaConfig", "editIntelAreaConfig",
                                    "",                 "",                      ""};
    // Types 5 to 8 use kDome and the others kGate, matching where seedAll puts the records. For
    // example, t = 5 gives "Line Crossing", kDome and "editTripwire", while t = 9 gives kGate and
    // no command.
    for (int t = 0; t < 12; ++t)
        QTest::newRow(names[t]) << t << (t >= 5 && t <= 8 ? kDome : kGate) << QString::fromLatin1(commands[t])
                                << QString::fromLatin1(names[t]);
    // Types that do have a command, opened on a channel without such a record: the type can still
    // be chosen, but its controls must be disabled.
    QTest::newRow("plate type, no plates") << 3 << kDome << QString() << "Recognized Plate";
    QTest::newRow("face type, no faces") << 1 << kYard << QString() << "Recognized Face";
}

void tst_TankTriggers::typesAndBlocks()
{
    QFETCH(int, type);
    QFETCH(QString, channel);
    QFETCH(QString, command);
    QFETCH(QString, text);
    tsAnalyticsRig rig;
    seedAll(rig);
    auto dlg = triggerPage(rig, channel, type);
    QDialog *d = dlg.get();
    QCOMPARE(combo(d, "cmbTrigType")->currentText(), text);
    const bool shown = !command.isEmpty();
    QCOMPARE(w(d, "grpTrigTypes")->isEnabled(), shown);
    QCOMPARE(w(d, "grpTrigParams")->isEnabled(), shown);
    // Filling the controls from the record must not count as an edit.
    QVERIFY(!applyOn(d));
    // With nothing to edit, Apply must send no command at all, and the checks below do not apply
    // to the row.
    if (!shown) {
        apply(d);
        QCOMPARE(allEdits(rig), 0);
        return;
    }
    // The recognition types are the four match task blocks. Only they can edit the snapshot list,
    // and for them the same check box is labelled as the pop-up message instead of the snapshot.
    const bool recognition = type >= 1 && type <= 4;
    QCOMPARE(w<QCheckBox>(d, "chkSnapPopupMsg")->text(),
             recognition ? QStringLiteral("Pop-up Message Box") : QStringLiteral("Snapshot"));
    for (const char *n : {"lblSnapshotChans", "treeSnapshot", "btnAddSnapshot", "btnDelSnapshot"})
        QCOMPARE(w(d, n)->isEnabled(), recognition);
    QCOMPARE(texts(tree(d, "treeSnapshot")), QStringList{"Gate"}); // shown also when disabled
    QCOMPARE(texts(tree(d, "treeRecord")), QStringList{"Dome"});

    // This counts as an edit only because the seeded blocks have the buzzer off; setChecked on a
    // box already checked would emit no toggle.
    w<QCheckBox>(d, "chkBuzzer")->setChecked(true);
    QVERIFY(applyOn(d));
    apply(d);
    QCOMPARE(allEdits(rig), 1);
    QCOMPARE(rig.count(command), 1);
    // A successful Apply makes the sent state the new baseline, so the button goes off again.
    QVERIFY(!applyOn(d));
    const tnTank::tsTriggerLinks back = blockOf(rig, type);
    QVERIFY(back.buzzer);
    if (type >= 1 && type <= 4)
        QCOMPARE(back.taskId, type); // the task goes back as read
    // Only the edited block changed.
    if (type == 1)
        QVERIFY(!rig.readVFD().miss.buzzer);
    // The three intrusion types share one command, so an edit of the entry zone could overwrite
    // its neighbours. The exit zone must keep its buzzer off.
    if (type == 7)
        QVERIFY(!rig.readIntrusion().leave.trigger.buzzer);
}

void tst_TankTriggers::presetsAndVoice()
{
    tsAnalyticsRig rig;
    seedAll(rig);
    auto dlg = triggerPage(rig, kGate, 1);
    QDialog *d = dlg.get();
    QComboBox *chan = combo(d, "cmbTrigPresetChan");
    QComboBox *name = combo(d, "cmbTrigPresetName");
    // Only the channels with PTZ support are offered; Bare and Yard are missing.
    QCOMPARE(texts(chan), QStringList({"Gate", "Dome"}));
    QCOMPARE(texts(name), QStringList({"None", "Door", "Road"}));
    // The seeded preset names the channel as {c1} while the recorder has {C1}, so Road is found
    // only if ids are compared without regard to case.
    QCOMPARE(name->currentText(), QStringLiteral("Road"));
    QCOMPARE(texts(combo(d, "cmbVoicePrompt")), QStringList({"None", "Bell", "Horn"}));
    QCOMPARE(combo(d, "cmbVoicePrompt")->currentText(), QStringLiteral("Horn"));
    // Each PTZ channel keeps its own choice; showing another does not enable Apply.
    chan->setCurrentIndex(1);
    QCOMPARE(texts(name), QStringList({"None", "Lot", "Fence"}));
    QCOMPARE(name->currentText(), QStringLiteral("None"));
    QVERIFY(!applyOn(d));
    name->setCurrentIndex(2);
    QVERIFY(applyOn(d));
    chan->setCurrentIndex(0);
    QCOMPARE(name->currentText(), QStringLiteral("Road"));
    apply(d);
    // A preset is written as index, name, channel id and channel name, joined by backslashes.
    // Gate's entry goes back with the recorder's spelling {C1}, and Dome's choice goes out
    // although Gate was the channel on show when Apply was pressed.
    QCOMPARE(rig.readVFD().hit.presets, QStringList({"2\\Road\\{C1}\\Gate", "6\\Fence\\{C2}\\Dome"}));

    // "None" leaves a channel out; the voice prompt "None" sends the empty id.
    name->setCurrentIndex(0);
    combo(d, "cmbVoicePrompt")->setCurrentIndex(0);
    apply(d);
    const tnTank::tsTriggerLinks back = rig.readVFD().hit;
    QCOMPARE(back.presets, QStringList{"6\\Fence\\{C2}\\Dome"});
    QCOMPARE(back.audioId, tcTankAnalyticsDlg::kNoneId);
}

void tst_TankTriggers::presetReadsBackAsWritten_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("command");
    // Parameter blocks (no preset switch in their linkage) and a match task (with one).
    QTest::newRow("face detected") << kGate << 0 << "editVfd";
    QTest::newRow("line crossing") << kDome << 5 << "editTripwire";
    QTest::newRow("intrusion: entering") << kDome << 7 << "editIntelAreaConfig";
    QTest::newRow("recognized plate") << kGate << 3 << "editVehicleMatchAlarm";
}

// A preset chosen and applied shows again when the dialog is opened anew, and the next
// Apply sends it again.
void tst_TankTriggers::presetReadsBackAsWritten()
{
    QFETCH(QString, channel);
    QFETCH(int, type);
    QFETCH(QString, command);
    tsAnalyticsRig rig;
    seedAll(rig);
    {
        // The inner scope destroys this dialog before the second one opens, so the preset seen
        // later cannot come from the first dialog's controls.
        auto dlg = triggerPage(rig, channel, type);
        QDialog *d = dlg.get();
        combo(d, "cmbTrigPresetChan")->setCurrentIndex(1); // Dome
        combo(d, "cmbTrigPresetName")->setCurrentIndex(2); // Fence
        apply(d);
        QVERIFY(rig.boxes.isEmpty());
        QCOMPARE(rig.count(command), 1);
    }
    auto again = triggerPage(rig, channel, type);
    QDialog *d = again.get();
    combo(d, "cmbTrigPresetChan")->setCurrentIndex(1);
    QCOMPARE(combo(d, "cmbTrigPresetName")->currentText(), QStringLiteral("Fence"));
    // Showing another preset channel is no edit, so something else must change before Apply sends.
    // toggle() does that whatever state the box was read with.
    w<QCheckBox>(d, "chkBuzzer")->toggle();
    apply(d);
    // The rig counts across both dialogs: one command from the first and one from this one.
    QCOMPARE(rig.count(command), 2);
    QVERIFY(tnSdkStandIn::lastRequest(0, command).contains(
        "<item><index>6</index><name><![CDATA[Fence]]></name><chl id=\"{C2}\"><![CDATA[Dome]]></chl></item>"));
    QVERIFY(rig.boxes.isEmpty());
}

// Choosing one alarm output switches that one only, also when another id begins with it.
void tst_TankTriggers::alarmOutputByWholeId()
{
    tsAnalyticsRig rig;
    // Both ids begin with ao1, the second in another case. They are added before the dialog opens
    // so that it reads them with the recorder's outputs.
    rig.rec.alarmOuts << "ao10\\Horn\\d2\\" << "AO1B\\Bell\\d2\\";
    seedAll(rig);
    {
        auto dlg = triggerPage(rig, kGate, 1);
        QDialog *d = dlg.get();
        QTreeWidget *outs = tree(d, "treeAlarmOut");
        // Horn and Bell stay out of the list: the linked ao1 must match neither ao10 nor AO1B.
        QCOMPARE(texts(outs), QStringList({"Lamp", "Siren_Box"}));
        selectRow(outs, "Lamp");
        w<QPushButton>(d, "btnDelAlarm")->click();
        apply(d);
        const QString sent = tnSdkStandIn::lastRequest(0, "editFaceMatchAlarmParam");
        // The command carries both face tasks. Cutting at the item of {T2} leaves the text before
        // it, which holds the hit task {T1}, so a match in the miss task cannot satisfy the check.
        const QString hitTask = sent.section("<item guid=\"{T2}\"", 0, 0);
        // The closing tag right after ao1 proves that the list holds this one id: no ao2, which
        // was removed, and no ao10.
        QVERIFY2(hitTask.contains("<alarmOuts type=\"list\"><item id=\"ao1\"></item></alarmOuts>"), qPrintable(hitTask));
    }
    auto again = triggerPage(rig, kGate, 1);
    QCOMPARE(texts(tree(again.get(), "treeAlarmOut")), QStringList{"Siren_Box"});
}

void tst_TankTriggers::noPtzChannels()
{
    tsAnalyticsRig rig;
    // The reference makes the change reach the rig's own channels, and it has to happen before the
    // dialog is opened.
    for (tnSdkStandIn::tsChannel &c : rig.rec.channels)
        c.supports.removeAll("supportPtz");
    seedAll(rig);
    auto dlg = triggerPage(rig, kGate, 2);
    QDialog *d = dlg.get();
    QCOMPARE(texts(combo(d, "cmbTrigPresetChan")), QStringList{"None"});
    QCOMPARE(texts(combo(d, "cmbTrigPresetName")), QStringList{"None"});
    QVERIFY(!w(d, "cmbTrigPresetChan")->isEnabled());
    QVERIFY(!w(d, "cmbTrigPresetName")->isEnabled());
    // The preset boxes are disabled, so an unrelated edit is needed to get the block sent.
    w<QCheckBox>(d, "chkEMail")->setChecked(true);
    apply(d);
    const tnTank::tsTriggerLinks back = rig.readVFD().miss;
    QVERIFY(back.email);
    // The seeded Road preset belongs to a channel that is no longer PTZ, so it is dropped when the
    // block is written.
    QVERIFY(back.presets.isEmpty());
}

void tst_TankTriggers::listsAndAddDialogs()
{
    tsAnalyticsRig rig;
    seedAll(rig);
    auto dlg = triggerPage(rig, kGate, 1);
    QDialog *d = dlg.get();
    QTreeWidget *outs = tree(d, "treeAlarmOut");
    QTreeWidget *records = tree(d, "treeRecord");
    // Names with the device description; an id the recorder no longer lists is left out.
    QCOMPARE(texts(outs), QStringList({"Lamp", "Siren_Box"}));
    // The rows are in name order, not in the order of the ids read: Siren_Box comes second
    // although ao1 was seeded first. The id travels in the item's user data.
    QCOMPARE(outs->topLevelItem(1)->data(0, Qt::UserRole).toString(), QStringLiteral("ao1"));

    // Removing without a selection is no edit.
    records->clearSelection();
    w<QPushButton>(d, "btnDelRecord")->click();
    QVERIFY(!applyOn(d));
    // Every output listed: the add dialog opens empty.
    w<QPushButton>(d, "btnAddAlarm")->click();
    QCOMPARE(rig.listTitles, QStringList{"Add Alarm-outs"});
    QCOMPARE(rig.listMode, 1);
    QVERIFY(rig.offered.isEmpty());
    QVERIFY(!applyOn(d));
    selectRow(outs, "Lamp");
    w<QPushButton>(d, "btnDelAlarm")->click();
    QCOMPARE(texts(outs), QStringList{"Siren_Box"});
    QVERIFY(applyOn(d));
    // toCheck holds the row numbers to tick in the next add dialog, counted in the list it offers.
    rig.toCheck = {0};
    w<QPushButton>(d, "btnAddAlarm")->click();
    QCOMPARE(rig.offered, QStringList{"Lamp"});
    QCOMPARE(texts(outs), QStringList({"Lamp", "Siren_Box"}));

    // Record channels: only the unlisted ones, by name.
    rig.toCheck = {0, 2};
    // Rows 0 and 2 of the offered Bare, Gate and Yard are ticked, so Bare and Yard join Dome, and
    // the list stays in name order.
    w<QPushButton>(d, "btnAddRecord")->click();
    QCOMPARE(rig.listTitles.last(), QStringLiteral("Add Record Channels"));
    QCOMPARE(rig.offered, QStringList({"Bare", "Gate", "Yard"}));
    QCOMPARE(texts(records), QStringList({"Bare", "Dome", "Yard"}));
    // A cancelled dialog adds nothing.
    rig.acceptList = false;
    w<QPushButton>(d, "btnAddSnapshot")->click();
    QCOMPARE(rig.listTitles.last(), QStringLiteral("Add Snapshot Channels"));
    QCOMPARE(rig.offered, QStringList({"Bare", "Dome", "Yard"}));
    QCOMPARE(texts(tree(d, "treeSnapshot")), QStringList{"Gate"});
    rig.acceptList = true;
    // Row 1 of the offered Bare, Dome and Yard is Dome.
    rig.toCheck = {1};
    w<QPushButton>(d, "btnAddSnapshot")->click();
    QCOMPARE(texts(tree(d, "treeSnapshot")), QStringList({"Dome", "Gate"}));

    button(d, QDialogButtonBox::Ok)->click();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    // All the list edits above leave in one command, sent by OK without a separate Apply.
    QCOMPARE(rig.count("editFaceMatchAlarmParam"), 1);
    const QString sent = tnSdkStandIn::lastRequest(0, "editFaceMatchAlarmParam");
    const QString hitTask = sent.section("<item guid=\"{T2}\"", 0, 0);
    // The ids follow the rows on show: Bare is {C4}, Dome {C2} and Yard {C3}.
    QVERIFY2(hitTask.contains("<sysRec><switch>true</switch><chls type=\"list\"><item id=\"{C4}\"></item>"
                              "<item id=\"{C2}\"></item><item id=\"{C3}\"></item></chls>"),
             qPrintable(hitTask));
    QVERIFY(hitTask.contains("<item id=\"ao2\"></item><item id=\"ao1\"></item>"));
    // An output the recorder does not list is not shown, and it is also gone from the block once
    // that is written.
    QVERIFY(!hitTask.contains("ao9"));
    QVERIFY(hitTask.contains("<sysSnap><switch>true</switch><chls type=\"list\"><item id=\"{C2}\"></item>"
                             "<item id=\"{C1}\"></item></chls>"));
    QVERIFY(!rig.node->getSDK()->isLoggedIn()); // OK ends the dialog's own login
}

// Blocks written without the snapshot list keep the snapshot channels they were read with.
void tst_TankTriggers::snapshotsKept_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("channel");
    QTest::newRow("Face Detected") << 0 << kGate;
    QTest::newRow("Line Crossing") << 5 << kDome;
    QTest::newRow("Intrusion: Entering") << 7 << kDome;
}

void tst_TankTriggers::snapshotsKept()
{
    QFETCH(int, type);
    QFETCH(QString, channel);
    tsAnalyticsRig rig;
    seedAll(rig);
    auto dlg = triggerPage(rig, channel, type);
    QDialog *d = dlg.get();
    // The push box is edited because the snapshot tree is disabled for these types; any loss of
    // its channels would come from the write itself.
    w<QCheckBox>(d, "chkPush")->toggle();
    apply(d);
    QVERIFY(rig.boxes.isEmpty());
    QCOMPARE(allEdits(rig), 1);
    // Shown again from the cache the answer left.
    const int reads = rig.count("queryVfd") + rig.count("queryTripwire") + rig.count("queryIntelAreaConfig");
    // Type 9 has no block, so going there and back makes the page show the block afresh. The
    // unchanged number of queries proves that no new read supplied it.
    combo(d, "cmbTrigType")->setCurrentIndex(9);
    combo(d, "cmbTrigType")->setCurrentIndex(type);
    QCOMPARE(rig.count("queryVfd") + rig.count("queryTripwire") + rig.count("queryIntelAreaConfig"), reads);
    QCOMPARE(texts(tree(d, "treeSnapshot")), QStringList{"Gate"});
    QCOMPARE(texts(tree(d, "treeRecord")), QStringList{"Dome"});
}

// The class with Q_OBJECT is declared in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(tst_TankTriggers)
#include "tst_tanktriggers.moc"
