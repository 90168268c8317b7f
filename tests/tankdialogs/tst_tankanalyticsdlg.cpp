// The analytics dialog against the device-library stand-in: opening and its failures,
// login and logout, caches and requests, the face, plate, line-crossing and
// intrusion pages shown from seeded records and what their updates write.
#include "analyticsrig.h"
#include "tankanalyticsregister.h"
#include "tankdialogopener.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>

using namespace tnRig;

class tst_TankAnalyticsDlg : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this once before the first test function, so the types are registered before a
    // rig or a dialog exists.
    void initTestCase() { tnTank::registerMetaTypes(); }
    void openingFailures_data();
    void openingFailures();
    void formAndChannels();
    void openerRunsDialog();
    void sameNameChannels();
    void loginAndLogout_data();
    void loginAndLogout();
    void cachesAndSwitchingOn();
    void updateErrors_data();
    void updateErrors();
    void faceDetection();
    void faceRecognitionModes_data();
    void faceRecognitionModes();
    void faceRecognitionStoredInPart();
    void groupsKeptWithoutGroupList();
    void liveDisplayOfGrouplessRecord();
    void plates();
    void faceThenPlateOnPageZero_data();
    void faceThenPlateOnPageZero();
    void lineCrossing();
    void intrusionKinds();
    void crossingSwitchedOnDropsOthers_data();
    void crossingSwitchedOnDropsOthers();
    void badInput();
    void unreadRecords_data();
    void unreadRecords();
    void longChannelName();
};

// ---------------------------------------------------------------- frame

void tst_TankAnalyticsDlg::openingFailures_data()
{
    // The failure column picks the branch that prepares the fault in openingFailures(); the box
    // column is the expected message box as "title|text".
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("box");
    QTest::newRow("no connection") << "connection" << "Error Loading Info|Recorder information not found.";
    QTest::newRow("login refused") << "login" << "Error logging in|Login failed.";
    QTest::newRow("no channels") << "channels" << "Error getting channel information|Request failed.";
    // The channel list's reply is too large: the reason comes with the message.
    QTest::newRow("list past 16 MiB")
        << "oversize"
        << "Error getting channel information|Request failed.\nqueryNodeList: reply of 17825792 bytes is over the "
           "bound of 16777216 bytes";
    // NUM is a placeholder which the test turns into a digit pattern, because the two sizes in
    // this message are not fixed in advance. The previous row can spell its sizes out: 17 * 1024 *
    // 1024 is 17825792 and the bound, 16 * 1024 * 1024, is 16777216.
    QTest::newRow("list grows between asks")
        << "grow" << "Error getting channel information|Request failed.\nqueryNodeList: reply grew from NUM to NUM "
                     "bytes between asks";
}

// Prepares one fault per row before the dialog is constructed, then waits for the dialog to report
// that it failed to open. Besides the message it checks that nothing is left half open: the dialog
// stays invisible, the camera list empty and the cursor an arrow.
void tst_TankAnalyticsDlg::openingFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, box);
    tsAnalyticsRig rig;
    if (failure == "channels")
        rig.rec.channels.clear();
    rig.start();
    if (failure == "login" || failure == "oversize" || failure == "grow") {
        // One fault structure serves three rows; the fields that do not belong to the row keep a
        // neutral value (false or 0), so a row tests a single failure.
        tnSdkStandIn::tsFaults f;
        f.refuseLogin = failure == "login";
        // 17 MiB is one MiB above the 16 MiB bound quoted in the expected message, so the reply is
        // refused for its size and not for its contents.
        f.oversizeReplies = failure == "oversize" ? 17 * 1024 * 1024 : 0;
        f.growReplies = failure == "grow" ? 4096 : 0;
        // Confines the size faults to the channel list query, so the failure is reported for
        // queryNodeList, as the expected text demands.
        f.oversizeCommands = {QStringLiteral("queryNodeList")};
        tnSdkStandIn::setFaults(f);
    }
    // The dialog below then receives a null connection, which it must report instead of using.
    if (failure == "connection")
        rig.conn.reset();
    tcTankAnalyticsDlg dlg(rig.conn);
    // A refusal of the oversized list takes seconds of copying on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.failedToOpen(), 60000);
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(rig.boxes.size(), 1);
    // Escaping comes first: it leaves the letters NUM alone, while it would turn an inserted \d+
    // into literal text. The brackets, dots and the bar between title and text must be escaped
    // because they have a meaning in a pattern.
    const QString pattern = QRegularExpression::escape(box).replace(QLatin1String("NUM"), QLatin1String("\\d+"));
    // The anchored pattern has to match the whole box, so additional text before or after the
    // expected message fails the row too.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(rig.boxes[0]).hasMatch(),
             qPrintable(rig.boxes[0]));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(combo(&dlg, "comboBox_camera")->count(), 0);
    QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
}

// Opens the dialog on a record with unlisted values and a channel list with a duplicate id, then
// checks the form's fixed parts, the contents of its lists and that loading alone leaves Apply
// disabled.
void tst_TankAnalyticsDlg::formAndChannels()
{
    tsAnalyticsRig rig;
    tnTank::tsVFDInfo v = faceRecord();
    // Hold times are counted in seconds: 60 shows as "1 Minute" and 120 is the value behind the
    // sixth duration.
    v.holdTime = 7; // not a listed duration
    v.snapInterval = 4500;
    rig.seed(0, faceContents(v));
    // A second channel under Yard's id: two items, one entry (the later one).
    tnSdkStandIn::tsChannel twin = rig.rec.channels[2];
    twin.name = "Yard 2";
    rig.rec.channels.append(twin);
    auto dlg = rig.open();
    QVERIFY(!dlg->failedToOpen());
    QVERIFY(rig.boxes.isEmpty());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dlg->size(), QSize(588, 659));
    QVERIFY(!(dlg->windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dlg->isEnabled());
    QCOMPARE(dlg->cursor().shape(), Qt::ArrowCursor);
    auto *tabs = w<QTabWidget>(dlg.get(), "tabWidget");
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    QCOMPARE(titles, QStringList({"Face/Plate Detection", "Face/Plate Recognition", "Line Crossing/Intrusion",
                                  "Trigger Settings"}));
    QCOMPARE(w<QLabel>(dlg.get(), "lblNote")->text(),
             QStringLiteral("Note: A disabled feature indicates that it is not supported by the selected channel."));
    // The exposure controls are disabled although the face group as a whole is enabled on this
    // channel, as checked further down, so the cause is their own state and not that of the group.
    QVERIFY(!w(dlg.get(), "chkFaceEnableExp")->isEnabled());
    QVERIFY(!w(dlg.get(), "hslideFaceExposure")->isEnabled());

    QComboBox *camera = combo(dlg.get(), "comboBox_camera");
    QCOMPARE(texts(camera), QStringList({"Gate", "Dome", "Yard", "Bare", "Yard 2"}));
    QCOMPARE(camera->currentIndex(), 0);
    // Unlisted values keep the form's selections; the items carry their values.
    QComboBox *duration = combo(dlg.get(), "cmbFaceDuration");
    QComboBox *interval = combo(dlg.get(), "cmbFaceSnapInterval");
    QCOMPARE(duration->currentText(), QStringLiteral("20 Seconds"));
    QCOMPARE(interval->currentText(), QStringLiteral("4 Seconds"));
    // The tests pick durations by index, so the position of a value is part of what is checked:
    // index 5 must carry 120. The intervals are checked at both ends, index 0 and index 22 of 23
    // items.
    QCOMPARE(duration->itemData(5).toInt(), 120);
    QCOMPARE(interval->count(), 23);
    QCOMPARE(interval->itemData(0).toInt(), 300);
    QCOMPARE(interval->itemData(22).toInt(), 600000);
    QCOMPARE(w<QSpinBox>(dlg.get(), "spnFaceSnapCount")->value(), 5);
    QVERIFY(w(dlg.get(), "grpFaceDetect")->isEnabled());
    QVERIFY(!applyOn(dlg.get()));

    // Twin ids: one channel behind both items, so the record list offers one "Yard".
    page(dlg.get(), 3);
    combo(dlg.get(), "cmbTrigType")->setCurrentIndex(0);
    w<QPushButton>(dlg.get(), "btnAddRecord")->click();
    // The offered names come sorted and not in the recorder's channel order. Five camera items
    // give four names here, because the entry for the shared id carries the later name.
    QCOMPARE(rig.offered, QStringList({"Bare", "Dome", "Gate", "Yard 2"}));
}

// The recorder's opener: a dialog that failed to open is not run; one that opened runs
// modally until closed.
void tst_TankAnalyticsDlg::openerRunsDialog()
{
    // Fills the global opener, which the test calls as the rest of the program would; it is
    // emptied again at the end.
    registerTankAnalyticsDialog();
    QVERIFY(tankAnalyticsDialogOpener());
    tsAnalyticsRig rig;
    rig.start();
    // The null connection is tried before the closing timer runs. A dialog wrongly run modally
    // here would block the test, since nothing would close it.
    tankAnalyticsDialogOpener()(QSharedPointer<TankConnection>());
    QCOMPARE(rig.boxes, QStringList{"Error Loading Info|Recorder information not found."});

    QString shown;
    // The opener blocks in a modal loop until the dialog closes, so the dialog has to be inspected
    // and closed from inside that loop. The timer fires there every 20 ms; a tick that finds no
    // analytics dialog active does nothing and the next one tries again.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&]() {
        if (auto *dlg = qobject_cast<tcTankAnalyticsDlg *>(QApplication::activeModalWidget())) {
            // The text is read before the click, because the dialog is closing afterwards and the
            // opener then returns.
            shown = combo(dlg, "comboBox_camera")->currentText();
            button(dlg, QDialogButtonBox::Cancel)->click();
        }
    });
    closer.start(20);
    tankAnalyticsDialogOpener()(rig.conn);
    // A filled string shows that the timer met a running dialog with its channels loaded. The
    // login check after it covers the logout that goes with Cancel.
    QCOMPARE(shown, QStringLiteral("Gate"));
    QVERIFY(!rig.node->getSDK()->isLoggedIn());
    // The opener is global and outlives this test, so it is emptied to keep the later tests
    // independent of it.
    tankAnalyticsDialogOpener() = nullptr;
}

// Two channels of one name: the second is shown and written when chosen; the add
// dialogs offer the name once, for the later channel.
void tst_TankAnalyticsDlg::sameNameChannels()
{
    tsAnalyticsRig rig;
    tnSdkStandIn::tsChannel twin = rig.rec.channels[0];
    // Here the name is shared and the id differs, the reverse of the twin in formAndChannels(),
    // where the id is shared and the name differs.
    twin.id = QStringLiteral("{C5}");
    rig.rec.channels.append(twin);
    rig.seed(0, faceContents(faceRecord()));
    tnTank::tsVFDInfo other = faceRecord(twin.id);
    other.holdTime = 5;
    // The recorder starts with four channels, so the appended twin has index 4, both for seeding
    // and in the camera list.
    rig.seed(4, faceContents(other));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    QComboBox *camera = combo(d, "comboBox_camera");
    QCOMPARE(camera->itemText(4), QStringLiteral("Gate"));
    QCOMPARE(combo(d, "cmbFaceDuration")->currentText(), QStringLiteral("1 Minute"));
    camera->setCurrentIndex(4);
    QCOMPARE(combo(d, "cmbFaceDuration")->currentText(), QStringLiteral("5 Seconds"));
    combo(d, "cmbFaceDuration")->setCurrentIndex(1);
    apply(d);
    // Index 1 stands for 10 seconds. Reading both channels back shows that the edit went to the
    // chosen id: the twin changes from 5 to 10, while the first Gate keeps its 60.
    QCOMPARE(rig.readVFD(twin.id).holdTime, 10);
    QCOMPARE(rig.readVFD(kGate).holdTime, 60);
    // One name, one candidate to record on: the later channel.
    page(d, 3);
    // Position 2 in the sorted offer (Bare, Dome, Gate, Yard) is "Gate". The name alone does not
    // tell which channel was taken, so the id stored in the tree item is compared.
    rig.toCheck = {2};
    w<QPushButton>(d, "btnAddRecord")->click();
    QCOMPARE(rig.offered, QStringList({"Bare", "Dome", "Gate", "Yard"}));
    QCOMPARE(w<QTreeWidget>(d, "treeRecord")->topLevelItem(0)->data(0, Qt::UserRole).toString(), twin.id);
}

// The rows show two conditions for a logout: the dialog made the login itself, and it was closed
// with OK or Cancel. Closing by the title bar or pressing Apply leaves the login standing, and so
// does a login that existed before.
void tst_TankAnalyticsDlg::loginAndLogout_data()
{
    QTest::addColumn<bool>("loggedBefore");
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("loggedAfter");
    QTest::newRow("own login, OK") << false << "ok" << false;
    QTest::newRow("own login, Cancel") << false << "cancel" << false;
    QTest::newRow("own login, title bar") << false << "reject" << true;
    QTest::newRow("own login, Apply") << false << "apply" << true;
    QTest::newRow("logged in before, OK") << true << "ok" << true;
    QTest::newRow("logged in before, Cancel") << true << "cancel" << true;
}

// Opens the dialog with or without an existing login, ends it in the way the row names and checks
// who is still logged in.
void tst_TankAnalyticsDlg::loginAndLogout()
{
    QFETCH(bool, loggedBefore);
    QFETCH(QString, close);
    QFETCH(bool, loggedAfter);
    tsAnalyticsRig rig;
    rig.start();
    if (loggedBefore)
        rig.node->sdkLogin();
    // Taken after the optional login above, so the difference below counts the dialog's own
    // logins: 1 when it had to log in, 0 when it reused the existing one.
    const int logins = tnSdkStandIn::counters().logins;
    auto dlg = rig.open();
    QCOMPARE(tnSdkStandIn::counters().logins, logins + (loggedBefore ? 0 : 1));
    QVERIFY(rig.node->getSDK()->isLoggedIn());
    QCOMPARE(rig.count("queryNodeList"), 2); // alarm outputs and channels
    if (close == "ok")
        button(dlg.get(), QDialogButtonBox::Ok)->click();
    else if (close == "cancel")
        button(dlg.get(), QDialogButtonBox::Cancel)->click();
    else if (close == "reject")
        dlg->reject();
    else
        apply(dlg.get());
    QCOMPARE(rig.node->getSDK()->isLoggedIn(), loggedAfter);
}

// Counts queries to tell a cached page from one that was read again. One read of the face record
// costs two queryVfd commands and one read of the plate record costs one queryVehicleConfig; the
// numbers below build on that.
void tst_TankAnalyticsDlg::cachesAndSwitchingOn()
{
    tsAnalyticsRig rig;
    tnTank::tsVFDInfo face = faceRecord();
    // Detection starts switched off, because it is the change from off to on that drops the other
    // records; a record already on could not show it.
    face.detection.enabled = false;
    rig.seed(0, faceContents(face));
    rig.seed(0, plateContents(plateRecord()));
    rig.seed(1, tripwireContents(tripwireRecord()));
    auto dlg = rig.open();
    QCOMPARE(rig.count("queryVfd"), 2);
    QCOMPARE(rig.count("queryVehicleConfig"), 1);
    // Pages and channels load from the cache; each change disables Apply.
    w<QCheckBox>(dlg.get(), "chkVFDEnable")->setChecked(true);
    // This edit is not applied. Changing the page discards it and the box is loaded from the
    // cached record again, which is why the same box can be switched on a second time further
    // down.
    QVERIFY(applyOn(dlg.get()));
    page(dlg.get(), 1);
    QVERIFY(!applyOn(dlg.get()));
    w<QCheckBox>(dlg.get(), "chkRecogEnable")->toggle();
    selectChannel(dlg.get(), kBare); // nothing to show, Apply off all the same
    QVERIFY(!applyOn(dlg.get()));
    selectChannel(dlg.get(), kGate);
    page(dlg.get(), 0);
    selectChannel(dlg.get(), kDome);
    page(dlg.get(), 2);
    // The first visit to this page on Dome reads the record once. The returns to Gate that follow
    // must leave the face and plate counts at 2 and 1.
    QCOMPARE(rig.count("queryTripwire"), 1);
    selectChannel(dlg.get(), kGate);
    page(dlg.get(), 0);
    QCOMPARE(rig.count("queryVfd"), 2);
    QCOMPARE(rig.count("queryVehicleConfig"), 1);

    // Face detection switched on drops this channel's other records: read again next time.
    w<QCheckBox>(dlg.get(), "chkVFDEnable")->setChecked(true);
    apply(dlg.get());
    QCOMPARE(rig.count("editVfd"), 1);
    QVERIFY(rig.readVFD().detection.enabled);
    QVERIFY(!applyOn(dlg.get()));
    page(dlg.get(), 1);
    page(dlg.get(), 0);
    // Two from opening and two from readVFD() above make 4. A fifth or sixth would mean that the
    // dialog read its own face record again, although only the other records were dropped.
    QCOMPARE(rig.count("queryVfd"), 2 + 2); // + the reader's
    // One read at opening and one after the drop. The plate record is needed again as soon as a
    // page showing it is loaded.
    QCOMPARE(rig.count("queryVehicleConfig"), 2);
    // The other channel's line crossing stays cached.
    selectChannel(dlg.get(), kDome);
    page(dlg.get(), 2);
    QCOMPARE(rig.count("queryTripwire"), 1);
    // Leaving it on drops nothing.
    selectChannel(dlg.get(), kGate);
    page(dlg.get(), 0);
    // The edit is applied with detection already on, so there is no change from off to on, and the
    // plate count must stay at 2.
    w<QSpinBox>(dlg.get(), "spnFaceSnapCount")->setValue(9);
    apply(dlg.get());
    page(dlg.get(), 1);
    QCOMPARE(rig.count("queryVehicleConfig"), 2);
}

// The applyAfter column records a difference between the pages: after a refused face update Apply
// stays enabled for another try, while after a refused plate, line crossing or intrusion update it
// is off.
void tst_TankAnalyticsDlg::updateErrors_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("applyAfter");
    QTest::newRow("face detection") << 0 << kGate << "Face Detection/Recognition update failed. Site returned: busy"
                                    << true;
    QTest::newRow("face recognition, first step")
        << 1 << kGate << "Face Recognition parameter update failed. Site returned: busy" << true;
    QTest::newRow("plate detection") << 0 << kYard << "Plate Detection/Recognition update failed. Site returned: busy"
                                     << false;
    QTest::newRow("line crossing") << 2 << kDome << "Line Crossing update failed. Site returned: busy" << false;
    QTest::newRow("intrusion") << 2 << kDome << "Intrusion update failed. Site returned: busy" << false;
}

// Lets the recorder refuse an edit on the page of the row, then checks the message, the state of
// Apply and that the dialog is usable again, with its cursor restored.
void tst_TankAnalyticsDlg::updateErrors()
{
    QFETCH(int, tab);
    QFETCH(QString, channel);
    QFETCH(QString, text);
    QFETCH(bool, applyAfter);
    tsAnalyticsRig rig;
    rig.rec.editStatus = "busy";
    rig.seed(0, faceContents(faceRecord()));
    rig.seed(2, plateContents(plateRecord(kYard)));
    rig.seed(1, tripwireContents(tripwireRecord()));
    rig.seed(1, intrusionContents(intrusionRecord()));
    auto dlg = rig.open();
    // Line crossing and intrusion share tab and channel, so the row's name is what separates them
    // when the intrusion view is chosen below. Dome is seeded with both records for that reason.
    selectChannel(dlg.get(), channel);
    page(dlg.get(), tab);
    if (QTest::currentDataTag() == QLatin1String("intrusion"))
        combo(dlg.get(), "cmbLineIntrusion")->setCurrentIndex(1);
    // An edit that enables Apply on each page.
    if (tab == 1)
        w<QCheckBox>(dlg.get(), "chkRecogEnable")->toggle();
    else if (tab == 2)
        w<QSlider>(dlg.get(), "hslidePeopleSense")->setValue(77);
    else if (channel == kYard)
        w<QSpinBox>(dlg.get(), "spnMinPlateSize")->setValue(9);
    else
        w<QSpinBox>(dlg.get(), "spnFaceSnapCount")->setValue(9);
    QVERIFY(applyOn(dlg.get()));
    apply(dlg.get());
    QCOMPARE(rig.boxes, QStringList{"Update Error|" + text});
    QCOMPARE(applyOn(dlg.get()), applyAfter);
    QVERIFY(dlg->isEnabled());
    QCOMPARE(dlg->cursor().shape(), Qt::ArrowCursor);
    // A failed first step sends no second one.
    QCOMPARE(rig.count("editFaceMatchAlarmParam"), 0);
}

// ---------------------------------------------------------------- faces

void tst_TankAnalyticsDlg::faceDetection()
{
    tsAnalyticsRig rig;
    rig.seed(0, faceContents(faceRecord()));
    auto dlg = rig.open();
    QCOMPARE(combo(dlg.get(), "cmbFaceDuration")->currentText(), QStringLiteral("1 Minute"));
    QCOMPARE(combo(dlg.get(), "cmbFaceSnapInterval")->currentText(), QStringLiteral("2 Minutes"));
    QCOMPARE(w<QSpinBox>(dlg.get(), "spnFaceMinSize")->value(), 8);
    QCOMPARE(w<QSpinBox>(dlg.get(), "spnFaceMaxSize")->value(), 40);
    QVERIFY(w<QCheckBox>(dlg.get(), "chkVFDEnable")->isChecked());
    // Index 5 stands for 120 and index 0 of the intervals for 300; both are compared with the
    // record read back below.
    combo(dlg.get(), "cmbFaceDuration")->setCurrentIndex(5);
    combo(dlg.get(), "cmbFaceSnapInterval")->setCurrentIndex(0);
    apply(dlg.get());
    QCOMPARE(rig.count("editVfd"), 1);
    // The detection page writes with editVfd alone. The snapshot count and both face sizes were
    // not edited and must come back as they were seeded.
    QCOMPARE(rig.count("editFaceMatchConfig"), 0);
    const tnTank::tsVFDInfo back = rig.readVFD();
    QCOMPARE(back.holdTime, 120);
    QCOMPARE(back.snapInterval, 300);
    QCOMPARE(back.snapCount, 5);
    QCOMPARE(back.minFaceFrame, 8);
    QCOMPARE(back.maxFaceFrame, 40);
    QVERIFY(!applyOn(dlg.get()));
    QVERIFY(rig.boxes.isEmpty());
}

// The configs column tells how many editFaceMatchConfig commands an edit needs. Switches,
// similarity and live display travel in that command; schedule, prompt and pulse do not, so those
// rows expect 0.
void tst_TankAnalyticsDlg::faceRecognitionModes_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("configs");
    QTest::newRow("schedule") << "schedule" << 0;
    QTest::newRow("text prompt") << "prompt" << 0;
    QTest::newRow("pulse") << "pulse" << 0;
    QTest::newRow("stranger block schedule") << "missSchedule" << 0;
    QTest::newRow("similarity") << "similarity" << 1;
    QTest::newRow("live display") << "live" << 1;
    QTest::newRow("enable") << "enable" << 1;
}

// Checks how the recognition page shows a face record, makes the single edit of the row and
// applies it. Command counts show which steps were sent, and the record read back shows that the
// edit arrived.
void tst_TankAnalyticsDlg::faceRecognitionModes()
{
    QFETCH(QString, edit);
    QFETCH(int, configs);
    tsAnalyticsRig rig;
    tnTank::tsVFDInfo face = faceRecord();
    face.hit.scheduleId = "{s1}"; // ids are matched without regard to case
    rig.seed(0, faceContents(face));
    auto dlg = rig.open();
    page(dlg.get(), 1);
    QDialog *d = dlg.get();
    QComboBox *groups = combo(d, "cmbGrpSimPcnt");
    QCOMPARE(combo(d, "cmbRecogType")->currentIndex(), 0);
    QCOMPARE(combo(d, "cmbHitMiss")->itemText(1), QStringLiteral("Stranger"));
    QCOMPARE(texts(groups), QStringList({"Staff", "Crew"}));
    // The visible name is for the operator; the item data holds the group's id, by which the
    // record refers to the group.
    QCOMPARE(groups->itemData(1).toString(), QStringLiteral("g2"));
    QCOMPARE(w<QLabel>(d, "txtGroups")->text(), QStringLiteral("Staff; Crew"));
    QCOMPARE(w<QSpinBox>(d, "spnGrpSimPcnt")->value(), 75);
    QCOMPARE(texts(combo(d, "cmbRecogSched")), QStringList({"None", "Always", "Nights"}));
    QCOMPARE(combo(d, "cmbRecogSched")->currentText(), QStringLiteral("Always"));
    QCOMPARE(w<QLineEdit>(d, "edtTextPrompt")->text(), QStringLiteral("Hello"));
    QVERIFY(w<QCheckBox>(d, "chkAlarmOutPulse")->isChecked());
    // The box is the inverse of the record's field: it is unchecked while live display is on, and
    // checking it stores false.
    QVERIFY(!w<QCheckBox>(d, "chkDisableLive")->isChecked());
    QVERIFY(w(d, "btnSelectGroups")->isEnabled());
    // Choosing another group shows its similarity without enabling Apply.
    groups->setCurrentIndex(1);
    QCOMPARE(w<QSpinBox>(d, "spnGrpSimPcnt")->value(), 60);
    QVERIFY(!applyOn(d));

    if (edit == "schedule")
        combo(d, "cmbRecogSched")->setCurrentIndex(2);
    else if (edit == "prompt")
        w<QLineEdit>(d, "edtTextPrompt")->setText("Bye");
    else if (edit == "pulse")
        w<QCheckBox>(d, "chkAlarmOutPulse")->setChecked(false);
    else if (edit == "missSchedule") {
        // Index 1 turns the same widgets over to the stranger part of the record, whose schedule
        // is "Nights". Choosing index 0, "None", must therefore land in miss and leave hit alone.
        combo(d, "cmbHitMiss")->setCurrentIndex(1);
        QCOMPARE(combo(d, "cmbRecogSched")->currentText(), QStringLiteral("Nights"));
        combo(d, "cmbRecogSched")->setCurrentIndex(0);
    } else if (edit == "similarity")
        w<QSpinBox>(d, "spnGrpSimPcnt")->setValue(90);
    else if (edit == "live")
        w<QCheckBox>(d, "chkDisableLive")->setChecked(true);
    else
        w<QCheckBox>(d, "chkRecogEnable")->setChecked(false);
    QVERIFY(applyOn(d));
    apply(d);
    QCOMPARE(rig.count("editFaceMatchConfig"), configs);
    // The alarm parameters go out once for every row, whether or not the configuration step came
    // before them. Detection itself is not touched by this page.
    QCOMPARE(rig.count("editFaceMatchAlarmParam"), 1);
    QCOMPARE(rig.count("editVfd"), 0);
    QVERIFY(!applyOn(d));
    const tnTank::tsVFDInfo back = rig.readVFD();
    if (edit == "schedule")
        QCOMPARE(back.hit.scheduleId, QStringLiteral("{S2}"));
    else if (edit == "prompt")
        QCOMPARE(back.hit.prompt, QStringLiteral("Bye"));
    else if (edit == "pulse")
        QVERIFY(!back.hit.pulse);
    else if (edit == "missSchedule")
        QCOMPARE(back.miss.scheduleId, tcTankAnalyticsDlg::kNoneId);
    else if (edit == "similarity")
        QCOMPARE(back.groups.value(1).section('\\', 2), QStringLiteral("90"));
    else if (edit == "live")
        QVERIFY(!back.liveDisplay);
    else
        QVERIFY(!back.hit.enabled);
    // This id is not edited by the test but has to survive the update, whichever edit was made.
    QCOMPARE(back.hit.taskGuid, QStringLiteral("{T1}"));
}

// The recorder drops off between the two recognition commands: the message says what was
// stored, Apply stays on, and the next Apply sends the rest.
void tst_TankAnalyticsDlg::faceRecognitionStoredInPart()
{
    tsAnalyticsRig rig;
    rig.seed(0, faceContents(faceRecord()));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    page(d, 1);
    // The two edits are chosen to fall into different commands: the switch goes with
    // editFaceMatchConfig, the prompt with editFaceMatchAlarmParam. Failing the second command
    // thus stores the switch and loses the prompt.
    w<QCheckBox>(d, "chkRecogEnable")->setChecked(false);
    w<QLineEdit>(d, "edtTextPrompt")->setText("Bye");
    tnSdkStandIn::tsFaults f;
    f.failCommands = {QStringLiteral("editFaceMatchAlarmParam")};
    tnSdkStandIn::setFaults(f);
    // Both messages must be announced before apply() causes them. QtTest also fails the test when
    // an announced message does not appear, so these lines check the logging as well.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"editFaceMatchAlarmParam\" returned"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("updated in part"));
    apply(d);
    QCOMPARE(rig.boxes.size(), 1);
    // The comparison ends at the opening of the error number, so the number and the text behind it
    // are left free.
    QVERIFY2(rig.boxes[0].startsWith(
                 "Update Error|Face Recognition was updated in part: its switches, live display and groups were "
                 "stored, its alarm tasks (schedule, prompt, pulse and alarm actions) were not. Site returned: "
                 "Update Face Detection/Recognition failed. (error "),
             qPrintable(rig.boxes[0]));
    tnTank::tsVFDInfo back = rig.readVFD();
    // The recorder now holds a mix: the switch is already off while the prompt is still "Hello".
    // This is the state that the message describes.
    QVERIFY(!back.hit.enabled);
    QCOMPARE(back.hit.prompt, QStringLiteral("Hello"));
    QVERIFY(applyOn(d));
    QVERIFY(d->isEnabled());

    tnSdkStandIn::setFaults(tnSdkStandIn::tsFaults());
    apply(d);
    // Still the one box from the first try, so the second Apply went through without a message.
    QCOMPARE(rig.boxes.size(), 1);
    QCOMPARE(rig.count("editFaceMatchConfig"), 1); // the stored part is not sent again
    back = rig.readVFD();
    QVERIFY(!back.hit.enabled);
    QCOMPARE(back.hit.prompt, QStringLiteral("Bye"));
    QVERIFY(!applyOn(d));
}

// With no group list from the recorder the record's groups go back untouched.
void tst_TankAnalyticsDlg::groupsKeptWithoutGroupList()
{
    tsAnalyticsRig rig;
    // The records below still name their groups; what is missing is the recorder's list, from
    // which the page takes the group names it shows.
    rig.rec.faceGroups.clear();
    rig.rec.plateGroups.clear();
    rig.seed(0, faceContents(faceRecord()));
    rig.seed(0, plateContents(plateRecord()));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    page(d, 1);
    QCOMPARE(combo(d, "cmbGrpSimPcnt")->count(), 0);
    QVERIFY(!w(d, "btnSelectGroups")->isEnabled());
    QVERIFY(w<QLabel>(d, "txtGroups")->text().isEmpty());
    w<QCheckBox>(d, "chkRecogEnable")->setChecked(false);
    apply(d);
    QCOMPARE(rig.count("editFaceMatchConfig"), 1);
    // A group entry is id, name and similarity with a backslash between them. An empty name leaves
    // two backslashes side by side, as between g1 and 75.
    QCOMPARE(rig.readVFD().groups, QStringList({"g1\\\\75", "g2\\\\60"})); // names are not stored by the edit

    combo(d, "cmbRecogType")->setCurrentIndex(1);
    QCOMPARE(combo(d, "cmbGrpSimPcnt")->count(), 0);
    w<QLineEdit>(d, "edtTextPrompt")->setText("Plate!");
    apply(d);
    QCOMPARE(rig.count("editVehicleMatchAlarm"), 1);
    const QString sent = tnSdkStandIn::lastRequest(0, "editVehicleMatchAlarm");
    // Plate groups are sent by id alone. Both ids of the record must be in the request although
    // the page could list neither of them.
    QVERIFY(sent.contains("<item guid=\"p1\"></item><item guid=\"p2\"></item>"));
    QCOMPARE(rig.readLPR().hit.prompt, QStringLiteral("Plate!"));
}

// A record without groups keeps its live display: the disabled box shows its own record,
// not the one shown before.
void tst_TankAnalyticsDlg::liveDisplayOfGrouplessRecord()
{
    tsAnalyticsRig rig;
    // Yard has no face support of its own in this rig, so it is added here; otherwise its face
    // record would not be shown.
    rig.rec.channels[2].supports << "supportVfd";
    tnTank::tsVFDInfo gate = faceRecord();
    gate.liveDisplay = false;
    rig.seed(0, faceContents(gate));
    tnTank::tsVFDInfo yard = faceRecord(kYard);
    yard.groups.clear();
    rig.seed(2, faceContents(yard));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    page(d, 1);
    // Gate is shown first so that the box is checked. If Yard did not set the box itself, the
    // check would remain and the next Apply would store false for Yard.
    QVERIFY(w<QCheckBox>(d, "chkDisableLive")->isChecked());
    selectChannel(d, kYard);
    QVERIFY(!w(d, "chkDisableLive")->isEnabled());
    QVERIFY(!w<QCheckBox>(d, "chkDisableLive")->isChecked());
    // An unrelated edit makes the page send the configuration, and live display goes along with
    // it. Reading true back shows that the value came from Yard's record.
    w<QCheckBox>(d, "chkRecogEnable")->setChecked(false);
    apply(d);
    const tnTank::tsVFDInfo back = rig.readVFD(kYard);
    QVERIFY(!back.hit.enabled);
    QVERIFY(back.liveDisplay);
}

// ---------------------------------------------------------------- plates

void tst_TankAnalyticsDlg::plates()
{
    tsAnalyticsRig rig;
    rig.seed(2, plateContents(plateRecord(kYard)));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    selectChannel(d, kYard);
    QVERIFY(!w(d, "grpFaceDetect")->isEnabled());
    QVERIFY(w(d, "grpPlateDetect")->isEnabled());
    // The spin boxes show hundreds, rounded down: a stored 350 appears as 3 and 5099 as 50.
    // Writing the shown number back would turn 5099 into 5000, so an untouched box has to return
    // the value as read.
    QCOMPARE(w<QSpinBox>(d, "spnMinPlateSize")->value(), 3);
    QCOMPARE(w<QSpinBox>(d, "spnMaxPlateSize")->value(), 50);
    // The minimum moved, the maximum untouched: 1200 and the maximum as read.
    w<QSpinBox>(d, "spnMinPlateSize")->setValue(12);
    apply(d);
    QCOMPARE(rig.count("editVehicleConfig"), 1);
    tnTank::tsLPRInfo back = rig.readLPR(kYard);
    QCOMPARE(back.minPlateSize, 1200);
    QCOMPARE(back.maxPlateSize, 5099);

    // A plates-only channel opens the recognition page on plates.
    page(d, 1);
    QCOMPARE(combo(d, "cmbRecogType")->currentText(), QStringLiteral("License Plate"));
    QCOMPARE(combo(d, "cmbHitMiss")->itemText(1), QStringLiteral("Strange Plate"));
    QCOMPARE(texts(combo(d, "cmbGrpSimPcnt")), QStringList({"VIP", "Fleet"}));
    // Similarity, live display and pulse are disabled for plates, although the group names are
    // still listed for reading.
    QVERIFY(!w(d, "cmbGrpSimPcnt")->isEnabled());
    QVERIFY(!w(d, "spnGrpSimPcnt")->isEnabled());
    QVERIFY(!w(d, "chkDisableLive")->isEnabled());
    QVERIFY(!w(d, "chkAlarmOutPulse")->isEnabled());
    QCOMPARE(w<QLabel>(d, "txtGroups")->text(), QStringLiteral("VIP;Fleet"));
    QCOMPARE(combo(d, "cmbRecogSched")->currentText(), QStringLiteral("Nights"));
    combo(d, "cmbHitMiss")->setCurrentIndex(1);
    w<QCheckBox>(d, "chkRecogEnable")->setChecked(true);
    apply(d);
    QCOMPARE(rig.count("editVehicleMatchAlarm"), 1);
    back = rig.readLPR(kYard);
    // Only the part for strange plates was switched on. The other part must keep its own switch,
    // since both go out in one command.
    QVERIFY(back.miss.enabled && back.hit.enabled);
    QVERIFY(tnSdkStandIn::lastRequest(0, "editVehicleMatchAlarm").contains(
        "<item guid=\"p1\"></item><item guid=\"p2\"></item>"));
    // Still the single command from the detection page: applying recognition does not send the
    // detection settings again.
    QCOMPARE(rig.count("editVehicleConfig"), 1);
}

// Page 0 with both groups: the face settings first, then the plate settings when edited.
void tst_TankAnalyticsDlg::faceThenPlateOnPageZero_data()
{
    QTest::addColumn<bool>("editPlate");
    QTest::addColumn<QString>("editStatus");
    QTest::addColumn<int>("plateEdits");
    // The editPlate column decides whether the plate group is touched, and plateEdits how many
    // plate commands follow. In the last row the plates were edited, but a refused face update
    // ends the sequence before them.
    QTest::newRow("face only") << false << "success" << 0;
    QTest::newRow("face and plate") << true << "success" << 1;
    QTest::newRow("face refused") << true << "busy" << 0;
}

// Edits the face group, and the plate group if the row says so, applies once and counts the
// commands. The successful combined row goes on to check what switching plates on does to the
// cached face record.
void tst_TankAnalyticsDlg::faceThenPlateOnPageZero()
{
    QFETCH(bool, editPlate);
    QFETCH(QString, editStatus);
    QFETCH(int, plateEdits);
    tsAnalyticsRig rig;
    rig.rec.editStatus = editStatus;
    rig.seed(0, faceContents(faceRecord()));
    rig.seed(0, plateContents(plateRecord()));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    QVERIFY(w(d, "grpFaceDetect")->isEnabled() && w(d, "grpPlateDetect")->isEnabled());
    combo(d, "cmbFaceDuration")->setCurrentIndex(0);
    if (editPlate) {
        w<QCheckBox>(d, "chkLPREnable")->setChecked(true);
        w<QSpinBox>(d, "spnMaxPlateSize")->setValue(20);
    }
    apply(d);
    // The count covers received commands, including a refused one, so it is 1 in the "busy" row
    // too.
    QCOMPARE(rig.count("editVfd"), 1);
    QCOMPARE(rig.count("editVehicleConfig"), plateEdits);
    if (plateEdits) {
        const tnTank::tsLPRInfo back = rig.readLPR();
        QVERIFY(back.enabled);
        // 20 in the spin box is stored as 2000, while the untouched minimum returns as 350 and not
        // as the 300 its rounded display would give.
        QCOMPARE(back.maxPlateSize, 2000);
        QCOMPARE(back.minPlateSize, 350);
        QVERIFY(!applyOn(d));
        // Switching plates on dropped the face record: an Apply now sends neither group,
        // and no plate update trails a later face update.
        combo(d, "cmbFaceDuration")->setCurrentIndex(1);
        w<QSpinBox>(d, "spnMaxPlateSize")->setValue(30);
        apply(d);
        QVERIFY(!applyOn(d));
        QCOMPARE(rig.count("editVfd"), 1);
        QCOMPARE(rig.count("editVehicleConfig"), 1);
        // The face record is read again on the next showing.
        const int reads = rig.count("queryVfd");
        page(d, 1);
        QCOMPARE(rig.count("queryVfd"), reads + 2);
        w<QLineEdit>(d, "edtTextPrompt")->setText("Later");
        apply(d);
        QCOMPARE(rig.count("editFaceMatchAlarmParam"), 1);
        QCOMPARE(rig.count("editVehicleConfig"), 1);
    }
}

// ---------------------------------------------------------------- line crossing and intrusion

void tst_TankAnalyticsDlg::lineCrossing()
{
    tsAnalyticsRig rig;
    rig.seed(1, tripwireContents(tripwireRecord()));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    selectChannel(d, kDome);
    page(d, 2);
    QComboBox *duration = combo(d, "cmbLineDuration");
    // The texts are rounded down to whole minutes and can repeat: 150 seconds shows as "2
    // Minutes", like another entry before it. That is why the selection is checked by index and
    // not by text.
    QCOMPARE(texts(duration), QStringList({"5 Seconds", "45 Seconds", "1 Minute", "1 Minute", "2 Minutes", "2 Minutes",
                                           "5 Minutes"}));
    QCOMPARE(duration->currentIndex(), 5); // 150
    QCOMPARE(texts(combo(d, "cmbLineDirection")), QStringList({"A <--> B", "A  --> B", "B  --> A"}));
    QCOMPARE(w<QLabel>(d, "lblLineLine")->text(), QStringLiteral("Line:"));
    // isHidden() asks about the label itself, so it gives a useful answer even while the dialog is
    // not on the screen; isVisible() would be false for every child then.
    QVERIFY(w(d, "lblIntrActivity")->isHidden());
    QVERIFY(w(d, "grpLineIntrDetect")->isEnabled());
    QVERIFY(w<QCheckBox>(d, "chkDetectPeople")->isChecked());
    QCOMPARE(w<QSlider>(d, "hslidePeopleSense")->value(), 40);
    QComboBox *line = combo(d, "cmbLineLine");
    QComboBox *dir = combo(d, "cmbLineDirection");
    QCOMPARE(texts(line), QStringList({"1", "2", "3"}));
    QCOMPARE(dir->currentIndex(), 0);
    // Choosing a line loads its direction into the second list. That is display and not an edit,
    // so Apply must stay off.
    line->setCurrentIndex(2);
    QCOMPARE(dir->currentIndex(), 2);
    QVERIFY(!applyOn(d));
    // Directions for line 2, then line 1, kept until Apply.
    line->setCurrentIndex(1);
    dir->setCurrentIndex(2);
    line->setCurrentIndex(0);
    dir->setCurrentIndex(1);
    line->setCurrentIndex(1);
    QCOMPARE(dir->currentIndex(), 2);
    w<QCheckBox>(d, "chkEnableLineIntr")->setChecked(true);
    apply(d);
    QCOMPARE(rig.count("editTripwire"), 1);
    const tnTank::tsTripwireCfg back = rig.readTripwire();
    QCOMPARE(back.lines.size(), 4); // the request pads to four lines
    QCOMPARE(back.lines[0].direction, 1);
    QCOMPARE(back.lines[1].direction, 2);
    QCOMPARE(back.lines[2].direction, 2);
    // The coordinates are not edited on this page and have to return with the line they belong to.
    // The same goes for the hold time and the sensitivity below.
    QCOMPARE(back.lines[2].endX, 102);
    QVERIFY(back.trigger.enabled);
    QCOMPARE(back.holdTime, 150);
    QCOMPARE(back.personSensitivity, 40);

    // Intrusion and back: from the cache, no request.
    combo(d, "cmbLineIntrusion")->setCurrentIndex(1);
    QCOMPARE(rig.count("queryIntelAreaConfig"), 1);
    QCOMPARE(w<QLabel>(d, "lblLineLine")->text(), QStringLiteral("Area:"));
    // Taken after readTripwire(), which queried the record too, so the comparison below sees the
    // dialog's own requests alone.
    const int reads = rig.count("queryTripwire");
    combo(d, "cmbLineIntrusion")->setCurrentIndex(0);
    QCOMPARE(rig.count("queryTripwire"), reads);
    QCOMPARE(texts(line), QStringList({"1", "2", "3"}));
}

void tst_TankAnalyticsDlg::intrusionKinds()
{
    tsAnalyticsRig rig;
    tnTank::tsIntrusionCfg cfg = intrusionRecord();
    // With "Exiting" as the one kind switched on, the page has to open on it; otherwise the kind
    // shown could be mistaken for a fixed default.
    cfg.perimeter.trigger.enabled = false;
    cfg.leave.trigger.enabled = true;
    cfg.leave.holdTime = 25; // not a choice
    rig.seed(1, intrusionContents(cfg));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    selectChannel(d, kDome);
    page(d, 2);
    combo(d, "cmbLineIntrusion")->setCurrentIndex(1);
    QComboBox *activity = combo(d, "cmbIntrActivity");
    QCheckBox *enable = w<QCheckBox>(d, "chkEnableLineIntr");
    QCOMPARE(activity->currentText(), QStringLiteral("Exiting"));
    QVERIFY(enable->isChecked());
    QVERIFY(!w(d, "lblIntrActivity")->isHidden());
    QVERIFY(w(d, "cmbLineDirection")->isHidden());
    QCOMPARE(texts(combo(d, "cmbLineLine")), QStringList({"1", "2"}));
    // 25 is not among the choices, so the list stands at its first entry.
    QCOMPARE(combo(d, "cmbLineDuration")->currentIndex(), 0);

    // Another kind shows its own switch: a duration edit does not switch kinds.
    activity->setCurrentIndex(1);
    QVERIFY(!enable->isChecked());
    QCOMPARE(combo(d, "cmbLineDuration")->currentText(), QStringLiteral("30 Seconds"));
    combo(d, "cmbLineDuration")->setCurrentIndex(0);
    apply(d);
    tnTank::tsIntrusionCfg back = rig.readIntrusion();
    QVERIFY(back.leave.trigger.enabled);
    QVERIFY(!back.entry.trigger.enabled);
    QCOMPARE(back.entry.holdTime, 10);

    // Switching "Entering" on switches the others off.
    activity->setCurrentIndex(1);
    enable->setChecked(true);
    apply(d);
    back = rig.readIntrusion();
    QVERIFY(back.entry.trigger.enabled);
    QVERIFY(!back.leave.trigger.enabled && !back.perimeter.trigger.enabled);
    // The areas go back together with the switch; the second one must still have its three
    // corners.
    QCOMPARE(tnTank::cornerCount(back.entry.areas.value(1)), 3);
    QCOMPARE(rig.count("editIntelAreaConfig"), 2);
}

// Line crossing or an intrusion kind switched on: the other record is read again when shown.
void tst_TankAnalyticsDlg::crossingSwitchedOnDropsOthers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QString>("otherQuery");
    QTest::newRow("line crossing on") << 0 << true << "queryIntelAreaConfig";
    QTest::newRow("line crossing left off") << 0 << false << "queryIntelAreaConfig";
    QTest::newRow("intrusion kind on") << 1 << true << "queryTripwire";
    QTest::newRow("intrusion kind left off") << 1 << false << "queryTripwire";
}

// Gets both records into the cache, applies an edit on one of them and then shows the other. Its
// query count tells whether it was still cached.
void tst_TankAnalyticsDlg::crossingSwitchedOnDropsOthers()
{
    QFETCH(int, kind);
    QFETCH(bool, switchOn);
    QFETCH(QString, otherQuery);
    tsAnalyticsRig rig;
    rig.seed(1, tripwireContents(tripwireRecord()));
    tnTank::tsIntrusionCfg cfg = intrusionRecord();
    // The switch has to be off at first, or setChecked(true) would change nothing and the row
    // would not test switching on.
    cfg.perimeter.trigger.enabled = false;
    rig.seed(1, intrusionContents(cfg));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    selectChannel(d, kDome);
    page(d, 2);
    QComboBox *which = combo(d, "cmbLineIntrusion");
    // Showing intrusion and then the kind of the row leaves both records read once, whichever kind
    // it is; the sum of 2 confirms that before the edit.
    which->setCurrentIndex(1);
    which->setCurrentIndex(kind);
    QCOMPARE(rig.count("queryTripwire") + rig.count("queryIntelAreaConfig"), 2);
    if (switchOn)
        w<QCheckBox>(d, "chkEnableLineIntr")->setChecked(true);
    else
        w<QSlider>(d, "hslideCarSense")->setValue(12);
    apply(d);
    QCOMPARE(rig.count(kind == 0 ? "editTripwire" : "editIntelAreaConfig"), 1);
    // 1 - kind is the other view. A dropped record is queried a second time, a cached one stays at
    // 1.
    which->setCurrentIndex(1 - kind);
    QCOMPARE(rig.count(otherQuery), switchOn ? 2 : 1);
}

// ---------------------------------------------------------------- bad input

void tst_TankAnalyticsDlg::badInput()
{
    tsAnalyticsRig rig;
    // Three malformed entries: no backslash at all, empty id and name, and an id without a name.
    // They are listed with empty texts after "None", as checked below.
    rig.rec.schedules = QStringList{"lonely", "\\", "{S9}\\"};
    rig.rec.alarmOuts.clear();
    for (int i = 0; i < 10000; ++i)
        rig.rec.faceGroups << QStringLiteral("f%1\\Group %1\\allow\\1\\true").arg(i);
    tnTank::tsVFDInfo face = faceRecord();
    face.groups.clear();
    for (int i = 0; i < 10000; ++i)
        face.groups << QStringLiteral("f%1\\Group %1\\%2").arg(i).arg(i % 101);
    face.groups[0] = "f0\\Odd\\high"; // a similarity that is no number
    face.groups[1] = "broken\\\\7"; // without a name
    face.snapCount = 0; // below the spin box
    rig.seed(0, faceContents(face));
    tnTank::tsTripwireCfg wire = tripwireRecord();
    wire.holdTimeChoices.clear();
    wire.holdTime = 33;
    wire.lines.clear();
    for (int i = 0; i < 64; ++i) {
        // The directions cycle through 0, 1 and 2, so a line that was shifted or reset would show
        // up when they are read back.
        tnTank::tsTripwireLine l;
        l.direction = i % 3;
        wire.lines << l;
    }
    rig.seed(1, tripwireContents(wire));
    // Started explicitly before open(), because the node's SDK must exist for its audio list to be
    // replaced in between.
    rig.start();
    rig.node->getSDK()->mlstAlarmAudio = QStringList{"nobackslash"}; // kept by the channel query
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    QVERIFY(!dlg->failedToOpen());

    // The channel without abilities: every group disabled, nothing asked.
    selectChannel(d, kBare);
    const QList<QStringList> groupsOfPage{{"grpFaceDetect", "grpPlateDetect"},
                                          {"grpRecogParam", "grpRecogConfig"},
                                          {"chkEnableLineIntr", "grpLineIntrParams", "grpLineIntrDetect"},
                                          {"grpTrigTypes", "grpTrigParams"}};
    // Apply is tried on each of the four pages while the channel supports nothing. The zero counts
    // below show that no edit command resulted, nor a line crossing query.
    for (int tab : {0, 1, 2, 3}) {
        page(d, tab);
        for (const QString &g : groupsOfPage[tab])
            QVERIFY2(!w(d, qPrintable(g))->isEnabled(), qPrintable(g));
        apply(d);
    }
    combo(d, "cmbLineIntrusion")->setCurrentIndex(1);
    QVERIFY(!w(d, "grpLineIntrParams")->isEnabled());
    combo(d, "cmbLineIntrusion")->setCurrentIndex(0);
    QCOMPARE(texts(combo(d, "cmbRecogSched")), QStringList({"None", "", "", ""}));
    for (const char *c : {"editVfd", "editFaceMatchConfig", "editFaceMatchAlarmParam", "editVehicleConfig",
                          "editVehicleMatchAlarm", "editTripwire", "editIntelAreaConfig", "queryTripwire"})
        QCOMPARE(rig.count(c), 0);

    // 10,000 groups (as many as the library's reply holds), one not a number, one
    // without name and similarity: listed; untouched groups go back as read.
    const int read = rig.readVFD().groups.size();
    QVERIFY(read > 100);
    selectChannel(d, kGate);
    page(d, 1);
    QCOMPARE(combo(d, "cmbRecogSched")->currentText(), QStringLiteral("None")); // {S1} is not listed
    QCOMPARE(combo(d, "cmbGrpSimPcnt")->count(), read);
    QCOMPARE(w<QSpinBox>(d, "spnGrpSimPcnt")->value(), 0);
    combo(d, "cmbGrpSimPcnt")->setCurrentIndex(0); // the similarity that is no number: the recorder takes a number only
    // Entry 0 had the text "high" and shows as 0. It is replaced by a number here, because the
    // recorder would not accept the text back.
    w<QSpinBox>(d, "spnGrpSimPcnt")->setValue(50);
    combo(d, "cmbGrpSimPcnt")->setCurrentIndex(2);
    w<QSpinBox>(d, "spnGrpSimPcnt")->setValue(99);
    apply(d);
    QCOMPARE(rig.count("editFaceMatchConfig"), 1);
    const QStringList groups = rig.readVFD().groups;
    QCOMPARE(groups.size(), read);
    QCOMPARE(groups.at(0), QStringLiteral("f0\\\\50"));
    // Entries 0 and 2 were edited and carry 50 and 99. Entries 1 and 3 were not and must keep
    // their 7 and 3.
    QCOMPARE(groups.at(1), QStringLiteral("broken\\\\7"));
    QCOMPARE(groups.at(2), QStringLiteral("f2\\\\99"));
    QCOMPARE(groups.at(3), QStringLiteral("f3\\\\3"));
    // A snapshot count below the spin box goes back as read: the recorder refuses it.
    page(d, 0);
    w<QCheckBox>(d, "chkVFDEnable")->setChecked(false);
    apply(d);
    QCOMPARE(rig.readVFD().snapCount, 0);
    QCOMPARE(rig.boxes.size(), 1);
    // takeFirst() also removes the box from the list, so that the last check of this test finds
    // the alarm-out message alone.
    QVERIFY2(rig.boxes.takeFirst().startsWith("Update Error|Face Detection/Recognition update failed. Site returned: "
                                              "Update Face Detection/Recognition failed. (error 12: Value out of "
                                              "range: senceMode/customize/captureCycle \"0\""),
             "refusal");

    // No hold-time choices, 64 lines: the hold time goes back as read, every direction kept.
    selectChannel(d, kDome);
    page(d, 2);
    QCOMPARE(combo(d, "cmbLineDuration")->count(), 0);
    QCOMPARE(combo(d, "cmbLineLine")->count(), 64);
    combo(d, "cmbLineLine")->setCurrentIndex(63);
    combo(d, "cmbLineDirection")->setCurrentIndex(1);
    apply(d);
    const tnTank::tsTripwireCfg back = rig.readTripwire();
    QCOMPARE(back.holdTime, 33);
    QCOMPARE(back.lines.size(), 64);
    // Line index 62 keeps its seeded direction, 62 % 3 = 2. The last line was seeded with 0 and
    // now holds the chosen 1.
    QCOMPARE(back.lines[62].direction, 62 % 3);
    QCOMPARE(back.lines[63].direction, 1);

    // No alarm outputs, an audio entry without a backslash: "None" only, a box to add.
    page(d, 3);
    combo(d, "cmbTrigType")->setCurrentIndex(5);
    QCOMPARE(texts(combo(d, "cmbVoicePrompt")), QStringList{"None"});
    w<QPushButton>(d, "btnAddAlarm")->click();
    QCOMPARE(rig.boxes, QStringList{"Add Alarm-outs|No alarm-outs are currently defined."});
}

// A record that fails or comes back cut is shown as not read: a box says why, Apply stays
// off and sends nothing, and a later visit reads it again.
void tst_TankAnalyticsDlg::unreadRecords_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("variant"); // crossing page: 0 line crossing, 1 intrusion; trigger page: the type
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("what");
    QTest::newRow("face detection fails") << kGate << 0 << 0 << "queryVfd" << false << "grpFaceDetect" << "chkVFDEnable"
                                          << "face detection/recognition";
    QTest::newRow("plate detection cut") << kYard << 0 << 0 << "queryVehicleConfig" << true << "grpPlateDetect"
                                         << "chkLPREnable" << "plate detection/recognition";
    QTest::newRow("face recognition cut") << kGate << 1 << 0 << "queryFaceMatchConfig" << true << "grpRecogParam"
                                          << "chkRecogEnable" << "face detection/recognition";
    QTest::newRow("line crossing fails") << kDome << 2 << 0 << "queryTripwire" << false << "grpLineIntrParams"
                                         << "chkEnableLineIntr" << "line crossing";
    QTest::newRow("line crossing cut") << kDome << 2 << 0 << "queryTripwire" << true << "grpLineIntrParams"
                                       << "chkEnableLineIntr" << "line crossing";
    QTest::newRow("intrusion fails") << kDome << 2 << 1 << "queryIntelAreaConfig" << false << "grpLineIntrParams"
                                     << "chkEnableLineIntr" << "intrusion";
    QTest::newRow("face triggers fail") << kGate << 3 << 1 << "queryFaceMatchAlarmParam" << false << "grpTrigTypes"
                                        << "chkPush" << "face detection/recognition";
    QTest::newRow("plate triggers cut") << kYard << 3 << 4 << "queryVehicleMatchAlarm" << true << "grpTrigTypes"
                                        << "chkPush" << "plate detection/recognition";
}

// Opens on a channel that reads nothing, sets the fault, then walks to the record of the row. It
// checks the message, that no edit gets through and that the record is read again once the fault
// is gone.
void tst_TankAnalyticsDlg::unreadRecords()
{
    QFETCH(QString, channel);
    QFETCH(int, tab);
    QFETCH(int, variant);
    QFETCH(QString, command);
    QFETCH(bool, cut);
    QFETCH(QString, group);
    QFETCH(QString, enable);
    QFETCH(QString, what);
    tsAnalyticsRig rig;
    rig.seed(0, faceContents(faceRecord()));
    rig.seed(0, plateContents(plateRecord()));
    rig.seed(2, plateContents(plateRecord(kYard)));
    rig.seed(1, tripwireContents(tripwireRecord()));
    rig.seed(1, intrusionContents(intrusionRecord()));
    // The move comes after the seeding, which goes by index: Gate is 0, Dome 1 and Yard 2 there.
    // Afterwards Bare is first and the others have moved up by one.
    rig.rec.channels.move(3, 0); // the dialog opens on the channel without analytics: nothing read yet
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    QCOMPARE(combo(d, "comboBox_camera")->currentData().toString(), kBare);
    QVERIFY(rig.boxes.isEmpty());

    tnSdkStandIn::tsFaults f;
    if (cut) {
        f.cutReplies = 120; // the link drops in the middle of the reply
        f.cutCommands = {command};
    } else {
        f.failCommands = {command};
    }
    tnSdkStandIn::setFaults(f);
    const tnSdkStandIn::tsRecorder before = tnSdkStandIn::recorder(0);
    // Page and kind are set while Bare is still selected, which asks for nothing. The channel
    // comes last, so the failing query runs once and leaves exactly one box.
    page(d, tab);
    if (tab == 2)
        combo(d, "cmbLineIntrusion")->setCurrentIndex(variant);
    if (tab == 3)
        combo(d, "cmbTrigType")->setCurrentIndex(variant);
    selectChannel(d, channel);
    QCOMPARE(rig.boxes.size(), 1);
    // The box names the kind of record and the command that failed. The reason after the colon
    // depends on the fault, so only the beginning is compared.
    QVERIFY2(rig.boxes[0].startsWith(QStringLiteral("Error getting channel information|The %1 settings of the channel "
                                                    "could not be read.\n%2: ")
                                         .arg(what, command)),
             qPrintable(rig.boxes[0]));
    QVERIFY(d->isEnabled());
    QCOMPARE(d->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!w(d, qPrintable(group))->isEnabled());
    QVERIFY(!applyOn(d));
    // What the operator may still touch changes nothing on the recorder.
    w<QCheckBox>(d, qPrintable(enable))->toggle();
    apply(d);
    QVERIFY(!applyOn(d));
    for (const char *c : {"editVfd", "editFaceMatchConfig", "editFaceMatchAlarmParam", "editVehicleConfig",
                          "editVehicleMatchAlarm", "editTripwire", "editIntelAreaConfig"})
        QCOMPARE(rig.count(c), 0);
    QCOMPARE(tnSdkStandIn::recorder(0).channels[0].analytics, before.channels[0].analytics);
    QCOMPARE(tnSdkStandIn::recorder(0).channels[1].analytics, before.channels[1].analytics);

    // The recorder back: the next visit reads again and shows the record.
    tnSdkStandIn::setFaults(tnSdkStandIn::tsFaults());
    // Going to Bare and back makes a new visit. A failed read left nothing in the cache, so the
    // record is asked for again, and the box count of 1 shows that it worked this time.
    selectChannel(d, kBare);
    selectChannel(d, channel);
    QCOMPARE(rig.boxes.size(), 1);
    QVERIFY(w(d, qPrintable(group))->isEnabled());
}

// A 205-character channel name does not widen the dialog; the full name is its tooltip.
void tst_TankAnalyticsDlg::longChannelName()
{
    tsAnalyticsRig rig;
    // The literal has 19 characters, with its closing space, and 186 are added, which makes 205.
    const QString name = QStringLiteral("Loading dock north ") + QString(186, QLatin1Char('x'));
    QCOMPARE(name.size(), 205);
    rig.rec.channels[1].name = name;
    rig.seed(1, tripwireContents(tripwireRecord()));
    auto dlg = rig.open();
    QDialog *d = dlg.get();
    QComboBox *camera = combo(d, "comboBox_camera");
    // The list shows a shortened text, so the full name has to be kept elsewhere: in the item's
    // tooltip and, once the channel is chosen, in that of the list itself.
    QVERIFY(camera->itemText(1).size() < 100);
    QCOMPARE(camera->itemData(1, Qt::ToolTipRole).toString(), name);
    selectChannel(d, kDome);
    QCOMPARE(camera->toolTip(), name);
    page(d, 3);
    combo(d, "cmbTrigType")->setCurrentIndex(5);
    QCOMPARE(combo(d, "cmbTrigPresetChan")->itemData(1, Qt::ToolTipRole).toString(), name);
    // The dialog can be as narrow as without the name, and fits the screen once shown.
    QVERIFY2(d->minimumSizeHint().width() < 700, qPrintable(QString::number(d->minimumSizeHint().width())));
    d->show();
    // The frame's size is dependable once the window is on the screen, so the test waits for that
    // before it measures.
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY2(d->frameGeometry().width() <= d->screen()->availableGeometry().width(),
             qPrintable(QString::number(d->frameGeometry().width())));
    // The preset sent names the channel in full.
    combo(d, "cmbTrigPresetChan")->setCurrentIndex(1);
    // Trigger type 5 belongs to the line crossing record, so the preset travels in editTripwire.
    // Taking the name from the list's visible text would send the shortened form.
    combo(d, "cmbTrigPresetName")->setCurrentIndex(1);
    apply(d);
    QVERIFY(tnSdkStandIn::lastRequest(0, "editTripwire").contains("<![CDATA[" + name + "]]>"));
}

// The test class is declared in this source file, so the code that moc generates for it has to be
// included below, after the class definition.
QTEST_MAIN(tst_TankAnalyticsDlg)
#include "tst_tankanalyticsdlg.moc"
