// The site configuration dialog of a tank recorder against the device-library stand-in
// and the fake tank recorder: start and login, the Video and Image pages, Apply and OK,
// the Users page, and recorders that answer badly or not at all.
#include "peerskip.h"
#include "../discoveryui/modaldriver.h"
#include "boxrecorder.h"
#include "standinrig.h"
#include "tankconfigdlg.h"
#include "tankconfigregister.h"
#include "tankuseredit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace tnDlgRig;

namespace {

// The texts come back in list order and unsorted, so a comparison with the result also checks the
// order in which the dialog filled the list. An empty list gives an empty result.
QStringList itemTexts(const QComboBox *apList)
{
    QStringList out;
    for (int i = 0; i < apList->count(); ++i)
        out << apList->itemText(i);
    return out;
}

// Takes column 0 of the top-level rows and sorts the names, so comparisons do not depend on the
// order in which the users were inserted. Expected lists must therefore be written in sorted
// order, for example admin before bob.
QStringList userNames(const QTreeWidget *apList)
{
    QStringList out;
    for (int i = 0; i < apList->topLevelItemCount(); ++i)
        out << apList->topLevelItem(i)->text(0);
    out.sort();
    return out;
}

// The name must match exactly, case included, and the first match wins. The result is nullptr when
// no row has the name. Several callers use the row at once without testing it, so they ask only
// for names they have put into the recorder.
QTreeWidgetItem *userRow(const QTreeWidget *apList, const QString &astrName)
{
    for (int i = 0; i < apList->topLevelItemCount(); ++i)
        if (apList->topLevelItem(i)->text(0) == astrName)
            return apList->topLevelItem(i);
    return nullptr;
}

// Goes through the real button, so a disabled button does nothing, as for an operator. The clicked
// signal is emitted before click() returns, so what the dialog does directly in its handler can be
// checked on the next line. What travels over HTTP needs a waiting check instead.
void click(tcTankConfigDlg &arDlg, QDialogButtonBox::StandardButton aeButton)
{
    arDlg.form().buttonBox->button(aeButton)->click();
}

// Reads the dialog's own cursor, which is the wait cursor while a page waits for an answer. This
// is separate from the enabled state of the pages: a test usually checks both, since either could
// be left behind when a wait ends.
bool waiting(const tcTankConfigDlg &arDlg) { return arDlg.cursor().shape() == Qt::WaitCursor; }

// A failed page: its values shut, its channel list usable.
bool valuesShut(const tcTankConfigDlg &arDlg, bool abImage)
{
    const tsTankConfigForm &f = arDlg.form();
    const QWidget *list = abImage ? f.imgChannel : f.vidChannel;
    // The Image page has one group of values, the Video page has two, one for each stream. A
    // failed Video page counts as shut only when both are shut; a single group still enabled gives
    // false.
    const QList<const QWidget *> values =
        abImage ? QList<const QWidget *>{f.imgSettings} : QList<const QWidget *>{f.high.group, f.low.group};
    // isEnabledTo() with the direct parent as limit looks at the widget's own switch only. A plain
    // isEnabled() would also be false when merely the page or the tab widget is disabled, and
    // would then take a waiting page for a failed one.
    for (const QWidget *w : values)
        if (w->isEnabledTo(w->parentWidget()))
            return false;
    // Here the limit is the tab widget, which is itself left out. The page and the list must be
    // enabled, but the tab widget may still be disabled, as it is in requestTimeout() while the
    // start is not over.
    return list->isEnabledTo(arDlg.form().tabWidget);
}

// The page's own switch, whatever the tab widget's.
bool pageEnabled(const tcTankConfigDlg &arDlg, const QWidget *apPage)
{
    return apPage->isEnabledTo(arDlg.form().tabWidget);
}

const tnSdkStandIn::tsChannel &channel(const tnSdkStandIn::tsRecorder &aRec, int anNumber)
{
    return aRec.channels.at(anNumber - 1);
}

// Answers every box; keeps what was asked and the users listed when it was asked.
class tcUserBoxes
{
public:
    // The hook captures this object, so the object has to stay in place and alive for as long as
    // boxes may appear. It also reads the user list at each box, so the dialog that owns the list
    // must still exist then.
    explicit tcUserBoxes(const QTreeWidget *apList) : mpList(apList)
    {
        tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
            seen << r.strTitle + QLatin1Char('|') + r.strText;
            // Taken at the moment the box appears, before the click that raised it goes on. This
            // is how a test can tell that the list was refilled before the result was told and not
            // afterwards.
            listed << userNames(mpList);
            // Only questions get the chosen answer. Information, warning and error boxes have
            // nothing to decide and are closed with Ok.
            return r.eIcon == QMessageBox::Question ? answer : QMessageBox::Ok;
        });
    }
    // The hook refers to this object; left in place, the next box would call into one that no
    // longer exists.
    ~tcUserBoxes() { tnMsgBox::setHook(nullptr); }
    const QTreeWidget *mpList;
    QStringList seen;
    // Has one entry for each entry of seen, added in the same call, so the last entry of one
    // belongs to the last entry of the other.
    QList<QStringList> listed;
    // Read at the time of the question, so a test may change it between two clicks:
    // addModifyDelete() first answers No and then Yes for the same user.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

// Fills an open user editor and presses OK.
void fillEditor(tcTankUserEdit *apEditor, const QString &astrUser, const QString &astrPassword, const QString &astrGroup)
{
    // The child widgets are looked up by object name and used without a check, so the names here
    // have to match those of the editor. The password goes into both password fields, so the two
    // agree when OK is pressed.
    apEditor->findChild<QLineEdit *>("lineEdit_user")->setText(astrUser);
    apEditor->findChild<QLineEdit *>("lineEdit_password")->setText(astrPassword);
    apEditor->findChild<QLineEdit *>("lineEdit_confPassword")->setText(astrPassword);
    // An empty group leaves the editor's own choice alone. The modify tests use that to see that
    // the user's present group is preselected and sent back.
    if (!astrGroup.isEmpty())
        apEditor->findChild<QComboBox *>("comboBox_group")->setCurrentText(astrGroup);
    // Comes last because OK ends the editor. Fields without a parameter here, such as the e-mail
    // or the check box, must be set by the caller before this function is called.
    apEditor->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for the one
// of the same name. The tests with a recorder build their own rig, boxes and dialog as locals, so
// a test does not lean on what an earlier one left. Boxes are set up ahead of the dialog wherever
// its construction may already raise one.
class tst_TankConfigDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void noConnection();
    void loginAndLogout_data();
    void loginAndLogout();
    void loginFails_data();
    void loginFails();
    void openedFromContextMenu();
    void waitsForChannelsAndVideo();
    void requestTimeout();
    void videoFill_data();
    void videoFill();
    void applyVideo();
    void qrRecorder_data();
    void qrRecorder();
    void channelsByStoredNumber();
    void lateAnswerForOtherChannel();
    void imageRangeAndFirstShow();
    void nothingSentFromUnloadedValues();
    void failureBehindOtherPage_data();
    void failureBehindOtherPage();
    void readWithoutSettingsAskedAgain_data();
    void readWithoutSettingsAskedAgain();
    void lateFailureOfOtherChannel_data();
    void lateFailureOfOtherChannel();
    void failedChannelKeepsList_data();
    void failedChannelKeepsList();
    void singleStreamChannel_data();
    void singleStreamChannel();
    void emptyImageValues_data();
    void emptyImageValues();
    void partlyEmptyStreams_data();
    void partlyEmptyStreams();
    void streamItemsWritten_data();
    void streamItemsWritten();
    void readOfClosedDialog_data();
    void readOfClosedDialog();
    void usersList();
    void groupsAskedAgainWhileNone();
    void addModifyDelete();
    void failedUserCommands_data();
    void failedUserCommands();
    void channelMapOddities();
    void noChannels();
    void manyUsersAndOddGroups();
};

// QtTest calls this once ahead of the first test, so the types are registered before any
// connection or dialog sends signals.
void tst_TankConfigDlg::initTestCase() { tnTank::registerMetaTypes(); }

// Called after each test function and each data row, also when a check failed. A failed QVERIFY or
// QCOMPARE returns from the function early, and no hook of that test may answer the boxes of the
// next one.
void tst_TankConfigDlg::cleanup() { tnMsgBox::setHook(nullptr); }

void tst_TankConfigDlg::noConnection()
{
    // Must exist before the dialog: the box is raised inside the constructor, and without a hook
    // it would wait for a click.
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(QSharedPointer<TankConnection>(), nullptr);
    // A dialog that cannot work ends itself during construction. The caller has to ask hasEnded()
    // before it runs the dialog; there is nothing to show.
    QVERIFY(dlg.hasEnded());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].eIcon, QMessageBox::Warning);
    QCOMPARE(boxes.seen[0].strTitle, QStringLiteral("Error Loading Info"));
    QCOMPARE(boxes.seen[0].strText, QStringLiteral("Recorder information not found."));

    // The recorder's action with no connection: the box, and no modal run to wait for.
    tsRig rig;
    registerTankConfigDialog();
    TankRecorder node(QStringLiteral("T"), cqLoopbackHost(9, kPassword));
    node.slot_openCfgDlg();
    // titles() joins the titles of the boxes seen so far with a bar, so the string also counts
    // them. The first comes from the dialog built above, the second from the recorder's action.
    QCOMPARE(boxes.titles(), QStringLiteral("Error Loading Info|Error Loading Info"));
}

void tst_TankConfigDlg::loginAndLogout_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("end");
    // True only where the dialog logged in itself and was ended with OK or Cancel. Escape and the
    // title bar leave the dialog's own login open, and a login that existed before the dialog is
    // kept however it ends.
    QTest::addColumn<bool>("loggedOutAfter");
    QTest::newRow("own login, OK") << false << "ok" << true;
    QTest::newRow("own login, Cancel") << false << "cancel" << true;
    QTest::newRow("own login, Escape") << false << "escape" << false;
    QTest::newRow("own login, title bar") << false << "close" << false;
    QTest::newRow("logged in, OK") << true << "ok" << false;
    QTest::newRow("logged in, Cancel") << true << "cancel" << false;
}

void tst_TankConfigDlg::loginAndLogout()
{
    QFETCH(bool, loggedIn);
    QFETCH(QString, end);
    QFETCH(bool, loggedOutAfter);
    tsRig rig;
    QVERIFY(rig.start());
    rig.putVideo(1);
    if (loggedIn)
        QVERIFY(rig.loginAsConnection());
    // Logins made up to here belong to the test. The difference taken after the construction is
    // the dialog's own: 1 when nobody was logged in, 0 when it could use the login of the
    // connection.
    const int logins = rig.logins();
    tcBoxRecorder boxes;
    // Login and the request for the channel list happen inside the constructor, so the checks
    // below need no event loop apart from the wait for the channels.
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    QVERIFY(!dlg.hasEnded());
    QCOMPARE(rig.logins() - logins, loggedIn ? 0 : 1);
    QCOMPARE(rig.openLogins(), 1);
    QVERIFY(rig.commandCount("queryNodeList") >= 1);
    // Channels came and the first channel's video was in the tables: ready.
    QVERIFY(dlg.form().tabWidget->isEnabled());
    QVERIFY(pageEnabled(dlg, dlg.form().tabVideo));
    QVERIFY(!waiting(dlg));
    // putVideo() gives channel n a main stream bitrate of 1000 + n. 1001 is therefore channel 1;
    // other tests find 1002 for channel 2, 1005 for channel 5 and 1300 for channel 300. The number
    // shows at once whose values a page holds.
    QCOMPARE(dlg.form().high.bitrate->value(), 1001);

    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (end == "ok")
        click(dlg, QDialogButtonBox::Ok);
    else if (end == "cancel")
        click(dlg, QDialogButtonBox::Cancel);
    else if (end == "escape")
        QTest::keyClick(&dlg, Qt::Key_Escape);
    else
        dlg.close();
    QVERIFY(!dlg.isVisible());
    // Cancel, Escape and the title bar all end as Rejected. They differ only in the login, which
    // is checked next.
    QCOMPARE(dlg.result(), int(end == "ok" ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(rig.openLogins(), loggedOutAfter ? 0 : 1);
    // OK applies the Video page while still logged in, so through the SDK.
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), end == "ok" ? 1 : 0);
    QCOMPARE(boxes.seen.size(), 0);
}

void tst_TankConfigDlg::loginFails_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("password");
    QTest::newRow("refused") << true << kPassword;
    QTest::newRow("wrong password") << false << "other";
}

void tst_TankConfigDlg::loginFails()
{
    QFETCH(bool, refuse);
    QFETCH(QString, password);
    tnSdkStandIn::tsRecorder seed = seedRecorder();
    seed.password = password;
    tsRig rig(seed);
    QVERIFY(rig.start());
    rig.putVideo(1);
    tnSdkStandIn::tsFaults faults;
    faults.refuseLogin = refuse;
    // Set before the dialog is built, since the only login attempt is made in its constructor.
    tnSdkStandIn::setFaults(faults);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(dlg.hasEnded());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].eIcon, QMessageBox::Information);
    QCOMPARE(boxes.titles(), QStringLiteral("Error"));
    QCOMPARE(boxes.seen[0].strText, QStringLiteral("Could not connect to recorder."));
    QCOMPARE(rig.openLogins(), 0);
    // After a failed login the dialog must stop: a request for the channel list here would mean
    // that it went on without a session.
    QCOMPARE(rig.commandCount("queryNodeList"), 0);
}

void tst_TankConfigDlg::openedFromContextMenu()
{
    tsRig rig;
    QVERIFY(rig.start({1, 2, 5}));
    rig.putVideo(1);
    registerTankConfigDialog();
    QMenu menu;
    rig.rec->addContextMenuActions(&menu);
    // value(0) gives nullptr for an empty menu instead of failing, so the next check can report a
    // missing action.
    QAction *configure = menu.actions().value(0);
    QVERIFY(configure && configure->isEnabled());
    QCOMPARE(configure->text(), QStringLiteral("Configure"));
    QStringList items;
    QVariantList numbers;
    int bitrate = 0;
    bool ran = false;
    // Has to be arranged before the action is triggered: trigger() returns only when the modal
    // dialog has closed, so the handler is the only place from which it can be read and closed.
    whenModal<tcTankConfigDlg>([&](tcTankConfigDlg *apDlg) {
        // Without this flag a dialog that never opened would leave the test with untouched
        // variables and a less clear failure.
        ran = true;
        items = itemTexts(apDlg->form().vidChannel);
        // The number is read from the item's data, not from its position: the third entry is
        // channel 5, not channel 3.
        for (int i = 0; i < apDlg->form().imgChannel->count(); ++i)
            numbers << apDlg->form().imgChannel->itemData(i);
        bitrate = apDlg->form().high.bitrate->value();
        QCOMPARE(apDlg->windowTitle(), QStringLiteral("Site Configuration"));
        QCOMPARE(apDlg->form().tabWidget->count(), 3);
        QVERIFY(!apDlg->form().imgPreview->isVisible());
        click(*apDlg, QDialogButtonBox::Cancel);
    });
    configure->trigger();
    QVERIFY(ran);
    QCOMPARE(items, QStringList({"Cam 1", "Cam 2", "Cam 5"}));
    QCOMPARE(numbers, QVariantList({1, 2, 5}));
    QCOMPARE(bitrate, 1001);
    // Cancel in the handler must also have ended the login that the dialog made for itself.
    QCOMPARE(rig.openLogins(), 0);
}

void tst_TankConfigDlg::waitsForChannelsAndVideo()
{
    tsRig rig;
    // Tests that need answers over HTTP ask first whether the fake recorder can run here and are
    // skipped if not. This has to come before start(), whose second argument true brings the
    // server into the rig.
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    // No putVideo() in this test: the connection's tables are empty, so the dialog has to ask the
    // recorder, first for the capabilities and then for the configuration. Both replies are needed
    // before the page can be filled.
    rig.server.setRoute("GetStreamCaps/1", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig/1", 200, tcFakeTankServer::videoStreamConfig(4096));
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    // The channels came within the construction; the first video has not.
    QVERIFY(!dlg.form().tabWidget->isEnabled());
    QVERIFY(!pageEnabled(dlg, dlg.form().tabVideo));
    QVERIFY(waiting(dlg));
    QTRY_VERIFY_WITH_TIMEOUT(dlg.form().tabWidget->isEnabled(), 20000);
    QVERIFY(pageEnabled(dlg, dlg.form().tabVideo));
    QVERIFY(!waiting(dlg));
    // Two requests and no more: channel 2 is not read ahead, the Image page is not read before it
    // is shown, and the order is capabilities first.
    QCOMPARE(rig.paths(), QStringList({"GetStreamCaps/1", "GetVideoStreamConfig/1"}));
    QCOMPARE(boxes.seen.size(), 0);

    const tsTankStreamWidgets &h = dlg.form().high;
    QCOMPARE(itemTexts(h.resolutions), QStringList({"1920 x 1080", "1280 x 720"}));
    QCOMPARE(h.resolutions->currentText(), QStringLiteral("1280 x 720"));
    QCOMPARE(h.resolutions->currentData().toSize(), QSize(1280, 720));
    // The upper limit belongs to the chosen resolution, not to the stream as a whole. 1280 x 720
    // allows 30 here, while videoFill() finds 25 for a stream configured to 1920 x 1080.
    QCOMPARE(QList<int>({h.frameRate->minimum(), h.frameRate->maximum(), h.frameRate->value()}), QList<int>({1, 30, 20}));
    QCOMPARE(itemTexts(h.encoders), QStringList{"H264"}); // the configured one, appended
    QCOMPARE(QList<int>({h.bitrate->minimum(), h.bitrate->maximum(), h.bitrate->value()}),
             QList<int>({64, 8192, 4096}));
    QCOMPARE(h.bitrateType->currentText(), QStringLiteral("CBR"));
    QCOMPARE(h.quality->currentText(), QStringLiteral("Higher"));
    QCOMPARE(QList<int>({h.gop->minimum(), h.gop->maximum(), h.gop->value()}), QList<int>({1, 100, 50}));
    // The low stream has limits of its own. Had the dialog used the main stream's capabilities for
    // both, the maxima here would be 30, 8192 and 100 instead of 15, 2048 and 60.
    const tsTankStreamWidgets &l = dlg.form().low;
    QCOMPARE(l.resolutions->currentText(), QStringLiteral("352 x 240"));
    QCOMPARE(QList<int>({l.frameRate->maximum(), l.frameRate->value()}), QList<int>({15, 10}));
    QCOMPARE(l.encoders->currentText(), QStringLiteral("H265"));
    QCOMPARE(l.bitrateType->currentText(), QStringLiteral("VBR"));
    QCOMPARE(l.quality->currentText(), QStringLiteral("Lowest"));
    QCOMPARE(QList<int>({l.bitrate->maximum(), l.bitrate->value(), l.gop->maximum(), l.gop->value()}),
             QList<int>({2048, 512, 60, 30}));
}

void tst_TankConfigDlg::requestTimeout()
{
    tsRig rig;
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1}, true));
    // The recorder takes the request and never answers, so only the two time limits below can end
    // the wait.
    rig.server.setRoute("GetStreamCaps/1", QJsonObject{{"hang", true}});
    // Two limits run against each other. The dialog's guard of 100 ms fires first and only frees
    // the page; the connection gives up after 4000 ms and reports the read as failed. The distance
    // between them leaves time for the checks in the middle of the test.
    rig.conn->setRequestTimeoutMs(4000);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    // The dialog is already waiting for its first read when this is set, so the new limit has to
    // take hold for the wait in progress.
    dlg.setRequestTimeoutMs(100);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Timeout"), 20000);
    QCOMPARE(boxes.seen[0].strText, QStringLiteral("Request timed out."));
    QCOMPARE(boxes.seen[0].eIcon, QMessageBox::Warning);
    // The current page is usable again; the start waiting state is not over.
    QVERIFY(!waiting(dlg));
    QVERIFY(pageEnabled(dlg, dlg.form().tabVideo));
    // The guard opens the page and takes away the wait cursor, but the tab widget opens only when
    // the first read has ended, with values or with a failure.
    QVERIFY(!dlg.form().tabWidget->isEnabled());
    click(dlg, QDialogButtonBox::Apply); // nothing came: nothing to write, and it says so
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    QCOMPARE(boxes.titles(), QStringLiteral("Timeout|Not Applied"));
    QVERIFY(valuesShut(dlg, false));
    // The connection gives up later: that failure ends the start waiting state.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Timeout|Not Applied|Request Failed"), 20000);
    QCOMPARE(boxes.seen[2].strText, QStringLiteral("Failed to get video information for channel 1 (Cam 1)."));
    QVERIFY(dlg.form().tabWidget->isEnabled());
    QVERIFY(valuesShut(dlg, false));
}

void tst_TankConfigDlg::videoFill_data()
{
    // Picks the change made to the tables in videoFill(). Variant 0 runs into the default branch
    // and changes nothing.
    QTest::addColumn<int>("variant");
    QTest::addColumn<QStringList>("resolutions");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<int>("frameRateMax");
    QTest::addColumn<QStringList>("encoders");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QList<int>>("bitrate"); // min, max, value
    QTest::addColumn<QString>("quality");
    const QStringList res{"1920 x 1080", "1280 x 720"};
    const QStringList enc{"H264", "H265"};
    QTest::newRow("listed") << 0 << res << "1280 x 720" << 30 << enc << "H264" << QList<int>{64, 8192, 1001}
                            << "Higher";
    // A configured 800 x 600 is not in the list, so the first entry is shown, yet the frame rate
    // limit stays 30. In the next row the same entry is shown because it is the configured one,
    // and the limit is 25.
    QTest::newRow("unknown resolution") << 1 << res << "1920 x 1080" << 30 << enc << "H264"
                                        << QList<int>{64, 8192, 1001} << "Higher";
    QTest::newRow("listed at 25") << 2 << res << "1920 x 1080" << 25 << enc << "H264" << QList<int>{64, 8192, 1001}
                                  << "Higher";
    // An encoding that the connection's own list does not name is added at its end and selected,
    // so that the page shows what the recorder is set to.
    QTest::newRow("unknown encoding") << 3 << res << "1280 x 720" << 30 << QStringList{"H264", "H265", "MJPEG"}
                                      << "MJPEG" << QList<int>{64, 8192, 1001} << "Higher";
    // With nothing to choose from, the list is empty and has no current text. The frame rate keeps
    // its limit of 30, and Apply has to get the size from the configuration.
    QTest::newRow("no resolutions") << 4 << QStringList() << "" << 30 << enc << "H264" << QList<int>{64, 8192, 1001}
                                    << "Higher";
    // The limits arrive swapped, 8192 to 64, and the page must put them in order: a spin box given
    // a maximum below its minimum would not offer the range.
    QTest::newRow("min above max") << 5 << res << "1280 x 720" << 30 << enc << "H264" << QList<int>{64, 8192, 1001}
                                   << "Higher";
    // The recorder reports limits of 0 and 0 with a bitrate of 9000. The range is widened to the
    // value, 0 to 9000; clamped to the reported range it would show 0 and write that on Apply.
    QTest::newRow("value beyond range") << 6 << res << "1280 x 720" << 30 << enc << "H264"
                                        << QList<int>{0, 9000, 9000} << "Highest";
}

void tst_TankConfigDlg::videoFill()
{
    QFETCH(int, variant);
    QFETCH(QStringList, resolutions);
    QFETCH(QString, resolution);
    QFETCH(int, frameRateMax);
    QFETCH(QStringList, encoders);
    QFETCH(QString, encoder);
    QFETCH(QList<int>, bitrate);
    QFETCH(QString, quality);
    tsRig rig;
    QVERIFY(rig.start({1}));
    rig.putVideo(1);
    // Stream "0" of a channel is the one shown as the high stream. These references point into the
    // connection's tables, filled by putVideo() above, so the changes below are in place when the
    // dialog first reads them.
    tnTank::tsStreamCaps &caps = rig.conn->mhshStreamCaps[1]["0"];
    tnTank::tsStreamConfig &cfg = rig.conn->mhshStreamConfigs[1]["0"];
    switch (variant) {
    case 1: cfg.width = 800; cfg.height = 600; break;
    case 2: cfg.width = 1920; cfg.height = 1080; break;
    case 3: // a main stream the recorder offers in MJPEG as well
        cfg.encoding = 2;
        tnSdkStandIn::editRecorder(0, [](tnSdkStandIn::tsRecorder &r) { r.channels[0].mainCaps.encodings << "mjpeg"; });
        break;
    case 4: caps.resolutions.clear(); break;
    case 5: std::swap(caps.minBitrate, caps.maxBitrate); break;
    case 6: caps.minBitrate = 0; caps.maxBitrate = 0; cfg.maxBitrate = 9000; cfg.quality = 4; break;
    default: break;
    }
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    const tsTankStreamWidgets &h = dlg.form().high;
    QCOMPARE(itemTexts(h.resolutions), resolutions);
    QCOMPARE(h.resolutions->currentText(), resolution);
    QCOMPARE(h.frameRate->maximum(), frameRateMax);
    QCOMPARE(h.frameRate->value(), 20);
    QCOMPARE(itemTexts(h.encoders), encoders);
    QCOMPARE(h.encoders->currentText(), encoder);
    QCOMPARE(QList<int>({h.bitrate->minimum(), h.bitrate->maximum(), h.bitrate->value()}), bitrate);
    QCOMPARE(h.quality->currentText(), quality);
    QCOMPARE(boxes.seen.size(), 0);

    // Applied as shown: a list that never had a resolution keeps the configured size.
    click(dlg, QDialogButtonBox::Apply);
    // Compares with what the recorder holds after the write. The expected strings are derived from
    // the shown ones: "1280 x 720" without blanks is 1280x720, H264 in small letters is h264, and
    // the last number of the bitrate triple is the value.
    const tnSdkStandIn::tsEncode main = channel(rig.standIn(), 1).main;
    QCOMPARE(main.res, variant == 4 ? QStringLiteral("1280x720") : resolution.remove(' '));
    QCOMPARE(main.qoi, bitrate.last());
    QCOMPARE(main.enct, encoder.toLower());
}

void tst_TankConfigDlg::applyVideo()
{
    tsRig rig(seedRecorder(3));
    QVERIFY(rig.start({1, 2, 26}));
    for (int ch : {1, 2, 26})
        rig.putVideo(ch);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    const tsTankConfigForm &f = dlg.form();
    f.vidChannel->setCurrentIndex(1);
    QCOMPARE(f.high.bitrate->value(), 1002);
    f.high.bitrate->setValue(3000);
    f.high.encoders->setCurrentText("H265");
    f.high.bitrateType->setCurrentText("VBR");
    f.high.gop->setValue(25);
    f.high.frameRate->setValue(12);
    // The low stream is edited in two values only. The rest has to arrive as it was read: frame
    // rate 10, bitrate 502, GOP 30.
    f.low.resolutions->setCurrentIndex(0);
    f.low.quality->setCurrentText("Highest");
    click(dlg, QDialogButtonBox::Apply);

    const tnSdkStandIn::tsRecorder state = rig.standIn();
    const QString request = state.lastRequests.value("editNodeEncodeInfo");
    // The item must carry the id that the recorder gave to channel 2. An id made from the number
    // is only for channels that the SDK does not list.
    QVERIFY2(request.contains("<item id=\"" + channel(state, 2).id + "\">"), qPrintable(request));
    const tnSdkStandIn::tsEncode main = channel(state, 2).main;
    const tnSdkStandIn::tsEncode sub = channel(state, 2).sub;
    QCOMPARE(main.res, QStringLiteral("1280x720"));
    QCOMPARE(QList<int>({main.fps, main.qoi, main.gop}), QList<int>({12, 3000, 25}));
    // The quality was not touched and still goes out, because the request holds the whole stream.
    // What was not edited must therefore come from the values that were read.
    QCOMPARE(main.bitType + "/" + main.enct + "/" + main.level, QStringLiteral("VBR/h265/higher"));
    QCOMPARE(sub.res, QStringLiteral("704x480"));
    QCOMPARE(QList<int>({sub.fps, sub.qoi, sub.gop}), QList<int>({10, 502, 30}));
    QCOMPARE(sub.bitType + "/" + sub.enct + "/" + sub.level, QStringLiteral("VBR/h265/highest"));
    QCOMPARE(channel(state, 1).main.qoi, tnSdkStandIn::tsEncode().qoi); // other channels untouched
    const QJsonObject shown = QJsonDocument::fromJson(tnSdkStandIn::stateJson()).object();
    QCOMPARE(shown["recorders"][0]["channels"][1]["main"]["qoi"].toInt(), 3000);

    // The tables keep the values from before: showing the channel again shows them.
    QCOMPARE(rig.conn->mhshStreamConfigs[2]["0"].maxBitrate, 1002);
    f.vidChannel->setCurrentIndex(0);
    f.vidChannel->setCurrentIndex(1);
    QCOMPARE(f.high.bitrate->value(), 1002);
    QCOMPARE(f.high.encoders->currentText(), QStringLiteral("H264"));

    // Beyond the SDK's list the id is made from the number; a recorder without that channel
    // refuses, and that is told.
    f.vidChannel->setCurrentIndex(2);
    click(dlg, QDialogButtonBox::Apply);
    // The number fills the first group of the id as eight hexadecimal digits: 26 is 1a, hence
    // 0000001a. channelMapOddities() does the same with 300, which is 12c.
    QVERIFY(rig.lastRequest("editNodeEncodeInfo")
                .contains("<item id=\"{0000001a-0000-0000-0000-000000000000}\">"));
    QCOMPARE(boxes.titles(), QStringLiteral("Request Failed"));
    QCOMPARE(boxes.seen[0].strText, QStringLiteral("The recorder refused the video settings of channel 26 (Cam 26)."));
}

// The video failure comes at once and the SDK's channel list from its worker afterwards: the
// failed values stay shut once the list is in, and Apply writes nothing and says so.
void tst_TankConfigDlg::qrRecorder_data()
{
    QTest::addColumn<bool>("holdList");
    QTest::newRow("list as it comes") << false;
    QTest::newRow("list held until after the failure") << true;
}

void tst_TankConfigDlg::qrRecorder()
{
    QFETCH(bool, holdList);
    tsRig rig;
    QVERIFY(rig.start({1, 2}, false, true));
    // This login belongs to the connection and not to the dialog. It must still be open when the
    // dialog has ended with OK.
    QVERIFY(rig.loginAsConnection());
    // Keeps the answer to the list query back, so that the failed video read is certain to come
    // first. Without the hold, either order may occur.
    if (holdList)
        rig.hold(QStringLiteral("queryNodeList"), true);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed"), 10000);
    QCOMPARE(boxes.seen[0].strText, QStringLiteral("Failed to get video information for channel 1 (Cam 1)."));
    if (holdList) {
        // Shows that the order really is the wanted one: the failure was told while the list is
        // still on its way.
        QVERIFY(rig.rec->getSDK()->channelsPending());
        QVERIFY(valuesShut(dlg, false));
        rig.hold(QStringLiteral("queryNodeList"), false);
    }
    QVERIFY(rig.waitChannels());
    QVERIFY(dlg.form().tabWidget->isEnabled());
    // The arrival of the list must not open the groups again. There are no values behind them, and
    // opened they could be edited and applied.
    QVERIFY(valuesShut(dlg, false));
    QVERIFY(!waiting(dlg));
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    QCOMPARE(boxes.titles(), QStringLiteral("Request Failed|Not Applied"));

    // The Image page is read when it is first shown and fails on its own, so a further box comes.
    // Its text speaks of video information as well; the same wording serves both pages.
    dlg.form().tabWidget->setCurrentWidget(dlg.form().tabImage);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed|Not Applied|Request Failed"), 10000);
    QCOMPARE(boxes.seen[2].strText, QStringLiteral("Failed to get video information for channel 1 (Cam 1)."));
    QVERIFY(valuesShut(dlg, true));

    dlg.form().tabWidget->setCurrentWidget(dlg.form().tabUsers);
    // Users come through the SDK, so this page works although both reads of the channel failed.
    QCOMPARE(userNames(dlg.form().users), QStringList{"admin"});
    QVERIFY(pageEnabled(dlg, dlg.form().tabUsers));
    click(dlg, QDialogButtonBox::Ok);
    QCOMPARE(rig.openLogins(), 1); // the connection's login stays
    // Still the three boxes from above: OK on the Users page has no channel values to write and so
    // has nothing to report about them.
    QCOMPARE(boxes.seen.size(), 3);
}

// Both pages show and write the channel stored with the item, as the lists hold it.
void tst_TankConfigDlg::channelsByStoredNumber()
{
    tsRig rig(seedRecorder(5));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2, 5}, true));
    for (int ch : {1, 2, 5}) {
        rig.putVideo(ch);
        rig.putImage(ch, 11 * ch);
    }
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    const tsTankConfigForm &f = dlg.form();
    f.vidChannel->setCurrentIndex(2);
    QCOMPARE(f.high.bitrate->value(), 1005);
    f.high.bitrate->setValue(2500);
    click(dlg, QDialogButtonBox::Apply);
    const tnSdkStandIn::tsRecorder state = rig.standIn();
    QCOMPARE(channel(state, 5).main.qoi, 2500);
    // Channel 3 is where the write would have landed if the position had been used.
    QCOMPARE(channel(state, 3).main.qoi, tnSdkStandIn::tsEncode().qoi);

    f.tabWidget->setCurrentWidget(f.tabImage);
    QCOMPARE(f.brightness->value(), 11);
    f.imgChannel->setCurrentIndex(2);
    QCOMPARE(f.brightness->value(), 55);
    f.brightness->setValue(77);
    click(dlg, QDialogButtonBox::Apply);
    // The only HTTP request of the test. The values of all three channels were put into the
    // tables, and the Video page was written through the SDK.
    QTRY_COMPARE_WITH_TIMEOUT(rig.paths(), QStringList{"SetImageConfig/5"}, 20000);
    QVERIFY(rig.server.requests().first().body.contains("<bright Min=\"0\" Max=\"255\">77</bright>"));
    // Writing does not change the table: it keeps the 55 that was read, from 11 times channel 5,
    // and not the 77 that was sent.
    QCOMPARE(rig.conn->mhshImageConfigs[5].bright, 55);
    QCOMPARE(boxes.seen.size(), 0);
}

// An answer for a channel that is no longer selected leaves the page on the selected
// one, so Apply cannot write one channel's values onto another.
void tst_TankConfigDlg::lateAnswerForOtherChannel()
{
    tsRig rig(seedRecorder(2));
    QVERIFY(rig.start({1, 2}));
    rig.putVideo(1);
    rig.putImage(1, 11);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    const tsTankConfigForm &f = dlg.form();
    // The Image page loads on its first showing. It is shown once here so that both pages hold
    // channel 1 before the foreign answers arrive.
    f.tabWidget->setCurrentWidget(f.tabImage);
    QCOMPARE(f.brightness->value(), 11);
    f.tabWidget->setCurrentWidget(f.tabVideo);

    // The tables are filled before the signals are sent, as after a real read. A page that took
    // the signal without comparing the channel would find values there and show 1002 and 22.
    rig.putVideo(2);
    rig.putImage(2, 22);
    emit rig.conn->sig_gotStreamInfo(2, 0); // no read of this dialog
    emit rig.conn->sig_gotImageInfo(2, 0);
    // Gives queued handlers their turn. Without it the checks below could pass merely because the
    // signals had not been delivered yet.
    QCoreApplication::processEvents();
    QCOMPARE(f.high.bitrate->value(), 1001);
    QCOMPARE(f.brightness->value(), 11);
    click(dlg, QDialogButtonBox::Apply);
    const tnSdkStandIn::tsRecorder state = rig.standIn();
    QCOMPARE(channel(state, 1).main.qoi, 1001);
    QCOMPARE(channel(state, 2).main.qoi, tnSdkStandIn::tsEncode().qoi);
    QCOMPARE(boxes.seen.size(), 0);
}

// The sliders take the entry's range; the Image page loads its channel when first shown.
void tst_TankConfigDlg::imageRangeAndFirstShow()
{
    tsRig rig;
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    rig.server.setRoute("GetImageConfig/1", 200, tcFakeTankServer::imageConfig(230));
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    QVERIFY(dlg.form().tabWidget->isEnabled());
    // The video values were in the tables, and the Image page has not been shown, so opening the
    // dialog costs no HTTP request.
    QVERIFY(rig.paths().isEmpty());
    dlg.form().tabWidget->setCurrentWidget(dlg.form().tabImage);
    QVERIFY(waiting(dlg));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.form().brightness->value(), 230, 20000);
    QVERIFY(!waiting(dlg));
    QVERIFY(pageEnabled(dlg, dlg.form().tabImage));
    QCOMPARE(rig.paths(), QStringList{"GetImageConfig/1"});
    const QSlider *s = dlg.form().brightness;
    QCOMPARE(QList<int>({s->minimum(), s->maximum()}), QList<int>({0, 255}));
    QCOMPARE(dlg.form().hue->value(), 200);
    QCOMPARE(dlg.form().hue->maximum(), 255);

    // Unchanged values go back unclamped.
    rig.server.clearLogs();
    click(dlg, QDialogButtonBox::Apply);
    QTRY_COMPARE_WITH_TIMEOUT(rig.paths(), QStringList{"SetImageConfig/1"}, 20000);
    // The reply and the body sent back are compared as bytes. A value forced into a narrower
    // slider range, or a document written anew in another form, would show up here.
    QCOMPARE(rig.server.requests().first().body, tcFakeTankServer::imageConfig(230));
    QCOMPARE(boxes.seen.size(), 0);
}

// A channel whose values never came is never written, on either page, with Apply or OK.
void tst_TankConfigDlg::nothingSentFromUnloadedValues()
{
    tsRig rig;
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    // Only the requests that must fail get a route. Channel 1's video comes from the table, so the
    // Video page first holds good values, which then have to disappear when channel 2 is chosen.
    rig.server.setRoute("GetStreamCaps/2", 500, QByteArray());
    rig.server.setRoute("GetImageConfig/1", 500, QByteArray());
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    const tsTankConfigForm &f = dlg.form();
    f.vidChannel->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed"), 20000);
    // Nothing of channel 1's stays under channel 2's name.
    QCOMPARE(f.high.bitrate->text(), QStringLiteral("-"));
    QCOMPARE(f.high.resolutions->count(), 0);
    click(dlg, QDialogButtonBox::Apply);

    f.tabWidget->setCurrentWidget(f.tabImage);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed|Not Applied|Request Failed"), 20000);
    // OK writes the shown page as Apply does, so on the failed Image page it gives the same
    // notice. The dialog still ends and logs out, as the last check shows.
    click(dlg, QDialogButtonBox::Ok);
    QCOMPARE(boxes.titles(), QStringLiteral("Request Failed|Not Applied|Request Failed|Not Applied"));
    // A post would have gone out before this marker.
    rig.conn->sendPtzCommand(0, 1, 0, ePTZ_Stop, 50, 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.paths().size(), 3, 20000);
    // The configuration of channel 2 is not in the list: once the capabilities have failed, the
    // second half of the read is not asked for. Between the image read and the marker there is no
    // write.
    QCOMPARE(rig.paths(), QStringList({"GetStreamCaps/2", "GetImageConfig/1", "PtzControl/1/Stop"}));
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    QCOMPARE(rig.openLogins(), 0);
}

// A page's read fails while the other page's read waits behind it (the recorder answers one at
// a time): the failure is told, the other page shows its values, and the failed page stays shut
// (a failed Video page with nothing to apply). The failing reply is held until the other page
// has asked.
void tst_TankConfigDlg::failureBehindOtherPage_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<bool>("videoFails"); // else the image read fails and the video read waits
    QTest::addColumn<QJsonObject>("failure");
    const int none = tcFakeTankServer::eNoAuth;
    // A reply that never comes needs no gate: the connection's own limit ends this read.
    const QJsonObject hang{{"hang", true}};
    // The "hold" entry is for the test and not for the server. failureBehindOtherPage() takes it
    // out and puts a gate in its place.
    const QJsonObject failed{{"status", 500}, {"hold", true}};
    // The reply breaks off after 40 bytes of a valid document. It fails in the middle of the
    // transfer, unlike a status of 500, which arrives as a complete answer.
    const QJsonObject cut{{"body_hex", QString::fromLatin1(tcFakeTankServer::streamCaps().toHex())},
                          {"cut_after", 40},
                          {"hold", true}};
    QTest::newRow("video hangs") << none << true << hang;
    QTest::newRow("video 500") << none << true << failed;
    QTest::newRow("video cut") << none << true << cut;
    QTest::newRow("video hangs, Digest login") << int(tcFakeTankServer::eDigest) << true << hang;
    QTest::newRow("video 500, Digest login") << int(tcFakeTankServer::eDigest) << true << failed;
    QTest::newRow("image hangs") << none << false << hang;
    QTest::newRow("image 500") << none << false << failed;
}

void tst_TankConfigDlg::failureBehindOtherPage()
{
    QFETCH(int, auth);
    QFETCH(bool, videoFails);
    QFETCH(QJsonObject, failure);
    tsRig rig(seedRecorder(2));
    if (!tcFakeTankServer::available(tcFakeTankServer::teAuth(auth)))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::teAuth(auth)) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true, false, tcFakeTankServer::teAuth(auth)));
    rig.conn->setRequestTimeoutMs(3000);
    rig.putVideo(1);
    rig.server.setRoute("GetStreamCaps/2", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig/2", 200, tcFakeTankServer::videoStreamConfig(4096));
    rig.server.setRoute("GetImageConfig/1", 200, tcFakeTankServer::imageConfig(230));
    const QString failing = videoFails ? QStringLiteral("GetStreamCaps/2") : QStringLiteral("GetImageConfig/1");
    // take() removes the entry and gives false for rows that have none. The gate is created only
    // for held replies; rows that hang have nothing waiting when "go" is opened.
    if (failure.take("hold").toBool())
        failure.insert("hold_until", rig.server.gate("go"));
    rig.server.setRoute(failing, failure);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000); // the connection's own time-out is what ends a hanging read
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    QVERIFY(f.tabWidget->isEnabled());

    QWidget *failedPage = videoFails ? f.tabVideo : f.tabImage;
    QWidget *otherPage = videoFails ? f.tabImage : f.tabVideo;
    // The failing request must be at the recorder before the other page asks, or the two reads
    // could go out in the opposite order and nothing would wait behind the failure. Hence the wait
    // for its path ahead of each change of page.
    if (videoFails) {
        f.vidChannel->setCurrentIndex(1);
        QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(failing); }, 10000));
        f.tabWidget->setCurrentWidget(f.tabImage);
    } else {
        f.tabWidget->setCurrentWidget(f.tabImage);
        QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(failing); }, 10000));
        f.tabWidget->setCurrentWidget(f.tabVideo);
        // Channel 1 is in the tables and would be shown at once. Channel 2 is chosen so that the
        // Video page really has to ask and queue.
        f.vidChannel->setCurrentIndex(1);
    }
    // Both pages now wait for a read of their own. The failure of one must not be taken as the end
    // of both waits.
    QVERIFY(!pageEnabled(dlg, f.tabImage) && !pageEnabled(dlg, f.tabVideo));
    rig.server.open("go");

    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed"), 20000);
    QCOMPARE(boxes.seen[0].strText, videoFails
                                         ? QStringLiteral("Failed to get video information for channel 2 (Cam 2).")
                                         : QStringLiteral("Failed to get video information for channel 1 (Cam 1)."));
    if (videoFails)
        QTRY_COMPARE_WITH_TIMEOUT(f.brightness->value(), 230, 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(f.high.bitrate->value(), 4096, 20000);
    QVERIFY(pageEnabled(dlg, otherPage));
    // The failed page itself is open again, so that another channel can be chosen on it; only its
    // groups of values stay shut.
    QVERIFY(pageEnabled(dlg, failedPage));
    QVERIFY(valuesShut(dlg, !videoFails));
    QVERIFY(f.tabWidget->isEnabled());
    QVERIFY(!waiting(dlg));

    if (!videoFails)
        return;
    // The failed values stay shut when shown again, and Apply on them writes nothing and says so.
    f.tabWidget->setCurrentWidget(f.tabVideo);
    QVERIFY(valuesShut(dlg, false));
    rig.server.clearLogs();
    click(dlg, QDialogButtonBox::Apply);
    rig.conn->sendPtzCommand(0, 1, 0, ePTZ_Stop, 50, 0); // a post would have gone out before this marker
    QTRY_COMPARE_WITH_TIMEOUT(rig.paths(), QStringList{"PtzControl/1/Stop"}, 10000);
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    QCOMPARE(boxes.titles(), QStringLiteral("Request Failed|Not Applied"));
}

// A recorder that answers a read with a whole document holding no settings: each Configure
// tells the failure and asks again; no values are shown and nothing is written.
void tst_TankConfigDlg::readWithoutSettingsAskedAgain_data()
{
    // The three kinds of document differ in how far they look right: one reports a failure, one is
    // empty, and one has the expected frame but no stream or image in it. Each arrives complete,
    // so only its content tells that there are no settings.
    QTest::addColumn<QString>("path"); // the request answered with the body; an image read is the Image page's
    QTest::addColumn<QByteArray>("body");
    const QByteArray failed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><status>failed</status>"
                              "<errorCode>1</errorCode></response>";
    const QByteArray empty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response/>";
    QTest::newRow("video configuration: failure document") << "GetVideoStreamConfig/2" << failed;
    QTest::newRow("video: empty response") << "GetStreamCaps/2" << empty;
    QTest::newRow("video configuration: no stream")
        << "GetVideoStreamConfig/2" << QByteArray("<config><streams type=\"list\"/></config>");
    QTest::newRow("image: failure document") << "GetImageConfig/1" << failed;
    QTest::newRow("image: empty response") << "GetImageConfig/1" << empty;
    QTest::newRow("image: no image") << "GetImageConfig/1" << QByteArray("<config><imageInfo/></config>");
}

void tst_TankConfigDlg::readWithoutSettingsAskedAgain()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    const bool image = path.startsWith("GetImageConfig");
    tsRig rig(seedRecorder(2));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    // A route without a channel number answers for any channel. The row's own path, set last,
    // takes its place for the one request under test.
    rig.server.setRoute("GetStreamCaps", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig", 200, tcFakeTankServer::videoStreamConfig(4096));
    rig.server.setRoute(path, 200, body);
    // The image read fails on channel 1, which the page asks for when first shown. The video read
    // uses channel 2, because channel 1 is served from the table.
    const int ch = image ? 1 : 2;
    for (int round = 1; round <= 2; ++round) { // Configure, Cancel, Configure again
        tcBoxRecorder boxes;
        tcTankConfigDlg dlg(rig.conn);
        QVERIFY(rig.waitChannels());
        const tsTankConfigForm &f = dlg.form();
        QWidget *page = image ? f.tabImage : f.tabVideo;
        if (image)
            f.tabWidget->setCurrentWidget(f.tabImage);
        else
            f.vidChannel->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed"), 20000);
        QCOMPARE(boxes.seen[0].strText,
                 QStringLiteral("Failed to get video information for channel %1 (Cam %1).").arg(ch));
        // One more request with each round: the first dialog asks once, the second asks again. Had
        // the connection kept anything from the failed read, the second dialog would show it
        // without asking.
        QCOMPARE(rig.paths().count(path), round);
        QVERIFY(pageEnabled(dlg, page));
        QVERIFY(valuesShut(dlg, image));
        QVERIFY(!waiting(dlg));
        // The capabilities of channel 2 must be absent too, even in the rows where their request
        // succeeded and only the configuration failed. Half a read left behind would look like a
        // known channel.
        QVERIFY(!rig.conn->mhshStreamConfigs.contains(2) && !rig.conn->mhshStreamCaps.contains(2));
        QVERIFY(!rig.conn->mhshImageConfigs.contains(1));

        // The log runs on over both rounds, so only the requests from this position on belong to
        // this Apply.
        const int before = rig.paths().size();
        click(dlg, QDialogButtonBox::Apply);
        rig.conn->sendPtzCommand(0, 1, 0, ePTZ_Stop, 50, 0); // a post would have gone out before this marker
        QTRY_COMPARE_WITH_TIMEOUT(rig.paths().mid(before), QStringList{"PtzControl/1/Stop"}, 10000);
        QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
        QCOMPARE(boxes.titles(), QStringLiteral("Request Failed|Not Applied"));
        click(dlg, QDialogButtonBox::Cancel);
    }
}

// A read of channel 2 fails after the page's guard gave up on it and the operator went back to
// channel 1: the failure is told for channel 2, and channel 1's page stays usable.
void tst_TankConfigDlg::lateFailureOfOtherChannel_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<QJsonObject>("failure"); // held until channel 1 is shown again
    const QJsonObject status500{{"status", 500}};
    const QJsonObject document{{"body", "<?xml version=\"1.0\"?><response><status>failed</status></response>"}};
    const QJsonObject cut{{"body_hex", QString::fromLatin1(tcFakeTankServer::streamCaps().toHex())}, {"cut_after", 40}};
    QTest::newRow("video, 500") << false << status500;
    QTest::newRow("video, failure document") << false << document;
    QTest::newRow("video, cut") << false << cut;
    QTest::newRow("image, 500") << true << status500;
    QTest::newRow("image, failure document") << true << document;
}

void tst_TankConfigDlg::lateFailureOfOtherChannel()
{
    QFETCH(bool, image);
    QFETCH(QJsonObject, failure);
    tsRig rig(seedRecorder(2));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    rig.putImage(1, 11);
    const QString path = image ? QStringLiteral("GetImageConfig/2") : QStringLiteral("GetStreamCaps/2");
    // The gate keeps the failure back until the operator is on channel 1 again. The same gate is
    // used in all rows; what comes out of it differs.
    failure.insert("hold_until", rig.server.gate("go"));
    rig.server.setRoute(path, failure);
    rig.server.setRoute("SetImageConfig", 200, QByteArray());
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(100); // stands for the 15 s guard
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    QComboBox *list = image ? f.imgChannel : f.vidChannel;
    QWidget *page = image ? f.tabImage : f.tabVideo;
    if (image) {
        // Channel 1's image is in the table and appears at once, so the page has something to
        // return to later.
        f.tabWidget->setCurrentWidget(f.tabImage);
        QCOMPARE(f.brightness->value(), 11);
    }
    list->setCurrentIndex(1);
    // The request has to be at the recorder before the guard runs out. If it were still waiting to
    // be sent, the later failure would not be that of a read already under way.
    QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(path); }, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Timeout"), 20000);
    dlg.setRequestTimeoutMs(600000); // the guard gave up once; the reads below end by their answers
    list->setCurrentIndex(0); // shown at once from what was read
    QCOMPARE(image ? f.brightness->value() : f.high.bitrate->value(), image ? 11 : 1001);
    // From here the old read can fail. The page shows channel 1 and waits for nothing, so the box
    // has to take the channel from the answer and not from the list.
    rig.server.open("go");

    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Timeout|Request Failed"), 20000);
    QCOMPARE(boxes.seen[1].strText, QStringLiteral("Failed to get video information for channel 2 (Cam 2)."));
    QVERIFY(pageEnabled(dlg, page));
    QVERIFY(list->isEnabled());
    QVERIFY(f.tabWidget->isEnabled());
    QVERIFY(!waiting(dlg));
    QCOMPARE(list->currentIndex(), 0);
    // The same values as before the failure: it must neither empty the page nor shut the groups,
    // since they belong to another channel.
    QCOMPARE(image ? f.brightness->value() : f.high.bitrate->value(), image ? 11 : 1001);

    // Channel 1's page still writes channel 1.
    rig.server.clearLogs();
    if (image) {
        f.brightness->setValue(12);
        click(dlg, QDialogButtonBox::Apply);
        QTRY_COMPARE_WITH_TIMEOUT(rig.paths(), QStringList{"SetImageConfig/1"}, 20000);
        QVERIFY(rig.server.requests().first().body.contains(">12</bright>"));
    } else {
        f.high.bitrate->setValue(1500);
        click(dlg, QDialogButtonBox::Apply);
        QCOMPARE(channel(rig.standIn(), 1).main.qoi, 1500);
        QCOMPARE(channel(rig.standIn(), 2).main.qoi, tnSdkStandIn::tsEncode().qoi);
    }

    // Nothing of the failed read was kept: channel 2 is asked again, and shown once it is read.
    rig.server.removeRoute(path);
    rig.server.setRoute("GetStreamCaps/2", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig/2", 200, tcFakeTankServer::videoStreamConfig(4096));
    rig.server.setRoute("GetImageConfig/2", 200, tcFakeTankServer::imageConfig(230));
    list->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(image ? f.brightness->value() : f.high.bitrate->value(), image ? 230 : 4096, 20000);
    QCOMPARE(rig.paths().count(path), 1);
    QVERIFY(pageEnabled(dlg, page));
    QCOMPARE(boxes.seen.size(), 2);
}

namespace {
// A complete, well-formed reply with a status and no settings. Nothing in the transfer marks it as
// a failure; the connection has to see it from the content.
const QByteArray kFailureDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><status>failed</status>"
                                    "<errorCode>1</errorCode><errorDesc>Operation failed</errorDesc></response>";

// The image page's group of sliders.
QGroupBox *imageValues(const tcTankConfigDlg &arDlg) { return arDlg.findChild<QGroupBox *>("groupBox"); }

// The group's own switch, whatever its page's.
bool groupEnabled(const QGroupBox *apGroup) { return apGroup->isEnabledTo(apGroup->parentWidget()); }

// A post would have gone out before this marker: the peer's requests from the given one on,
// once the marker is in.
QStringList pathsUpToMarker(tsRig &arRig, int anFrom)
{
    // The log must not hold an earlier marker, or the wait would end before this one has come. If
    // it never arrives, the result is a text that matches no expected path, so the comparison
    // fails with a readable reason and not with an empty list.
    arRig.conn->sendPtzCommand(0, 1, 0, ePTZ_Stop, 50, 0);
    if (!QTest::qWaitFor([&] { return arRig.paths().contains("PtzControl/1/Stop"); }, 10000))
        return {QStringLiteral("no marker")};
    return arRig.paths().mid(anFrom);
}
} // namespace

// A channel whose read holds no settings (a recorder channel without a camera): its values are
// shut and told, and the channel list stays usable: the other channels read and Apply writes them.
void tst_TankConfigDlg::failedChannelKeepsList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("failure");
    const QJsonObject document{{"body", QString::fromLatin1(kFailureDocument)}};
    QTest::newRow("video, capabilities failure document") << "GetStreamCaps/1" << document;
    QTest::newRow("video, configuration failure document") << "GetVideoStreamConfig/1" << document;
    QTest::newRow("video, 500") << "GetStreamCaps/1" << QJsonObject{{"status", 500}};
    QTest::newRow("image, failure document") << "GetImageConfig/1" << document;
    QTest::newRow("image, 500") << "GetImageConfig/1" << QJsonObject{{"status", 500}};
}

void tst_TankConfigDlg::failedChannelKeepsList()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, failure);
    const bool image = path.startsWith("GetImageConfig");
    tsRig rig(seedRecorder(3));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2, 3}, true));
    rig.server.setRoute("GetStreamCaps", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("SetImageConfig", 200, QByteArray());
    for (int ch : {1, 2, 3}) {
        // Each channel gets numbers that name it: bitrates 1001, 2002 and 3003, brightness 11, 22
        // and 33. Values of one channel shown under another are seen at once.
        rig.server.setRoute(QStringLiteral("GetVideoStreamConfig/%1").arg(ch), 200,
                            tcFakeTankServer::videoStreamConfig(1000 * ch + ch));
        rig.server.setRoute(QStringLiteral("GetImageConfig/%1").arg(ch), 200, tcFakeTankServer::imageConfig(11 * ch));
    }
    // Set last, so that it replaces the good answer given to channel 1 in the loop above.
    rig.server.setRoute(path, failure);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000); // the answers end every wait here
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    QComboBox *list = image ? f.imgChannel : f.vidChannel;
    QWidget *page = image ? f.tabImage : f.tabVideo;
    const QList<QGroupBox *> values =
        image ? QList<QGroupBox *>{imageValues(dlg)} : QList<QGroupBox *>{f.high.group, f.low.group};
    // In the image rows channel 1's video is read well at the start. The tab widget is disabled
    // until then, and the Image page asks for its values only when shown.
    if (image) { // the tab is chosen once the start is over
        QTRY_VERIFY_WITH_TIMEOUT(f.tabWidget->isEnabled(), 20000);
        f.tabWidget->setCurrentWidget(f.tabImage);
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed"), 20000);
    QCOMPARE(boxes.seen[0].strText, QStringLiteral("Failed to get video information for channel 1 (Cam 1)."));
    QTRY_VERIFY_WITH_TIMEOUT(!waiting(dlg), 20000);
    QVERIFY(f.tabWidget->isEnabled());
    QVERIFY(list->isEnabledTo(&dlg));
    for (QGroupBox *g : values)
        QVERIFY2(!groupEnabled(g), qPrintable(g->title()));

    // Apply on the failed channel sends nothing and says so.
    int from = rig.paths().size();
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(pathsUpToMarker(rig, from), QStringList{"PtzControl/1/Stop"});
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    QCOMPARE(boxes.titles(), QStringLiteral("Request Failed|Not Applied"));
    QCOMPARE(boxes.seen[1].strText,
             QStringLiteral("The %1 settings of channel 1 (Cam 1) were not read: nothing was sent.")
                 .arg(image ? "image" : "video"));

    // The other channels read, show and write.
    for (int ch : {2, 3}) {
        QVERIFY(list->isEnabledTo(&dlg));
        list->setCurrentIndex(ch - 1);
        if (image)
            QTRY_COMPARE_WITH_TIMEOUT(f.brightness->value(), 11 * ch, 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(f.high.bitrate->value(), 1000 * ch + ch, 20000);
        QVERIFY(!waiting(dlg));
        QVERIFY(pageEnabled(dlg, page));
        for (QGroupBox *g : values)
            QVERIFY2(groupEnabled(g), qPrintable(g->title()));
        from = rig.paths().size();
        if (image) {
            // 42 and 43 for the image, 2502 and 2503 for the video: values that occur nowhere else
            // in the test, so a match can only come from this write.
            f.brightness->setValue(40 + ch);
            click(dlg, QDialogButtonBox::Apply);
            QTRY_VERIFY_WITH_TIMEOUT(rig.paths().contains(QStringLiteral("SetImageConfig/%1").arg(ch)), 20000);
            QVERIFY(rig.server.requests().last().body.contains(QStringLiteral(">%1</bright>").arg(40 + ch).toUtf8()));
        } else {
            f.high.bitrate->setValue(2500 + ch);
            click(dlg, QDialogButtonBox::Apply);
            // Checked at once, without waiting: the write through the SDK is done when the click
            // returns. The image write above goes over HTTP and has to be waited for.
            QCOMPARE(channel(rig.standIn(), ch).main.qoi, 2500 + ch);
        }
    }
    QCOMPARE(channel(rig.standIn(), 1).main.qoi, tnSdkStandIn::tsEncode().qoi);
    QCOMPARE(boxes.seen.size(), 2);
}

// A channel whose replies name one stream: that stream is shown and written as edited, the other
// is shown absent and never sent.
void tst_TankConfigDlg::singleStreamChannel_data()
{
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<QByteArray>("config");
    QByteArray caps = tcFakeTankServer::streamCaps();
    // Cuts out everything from the second stream's item up to the closing tag. The second argument
    // of remove() is a length, hence the end position minus the start.
    caps.remove(caps.indexOf("<item id=\"1\">"), caps.indexOf("</streamCaps>") - caps.indexOf("<item id=\"1\">"));
    QByteArray config = tcFakeTankServer::videoStreamConfig(4096);
    const int sub = config.indexOf("<item id=\"1\">");
    const int end = config.indexOf("</streams>");
    QByteArray mainOnly = config;
    mainOnly.remove(sub, end - sub);
    // The item is there with its id and its limits but without a single value. Limits alone do not
    // make a stream, and the page has to treat it like one that is not named at all.
    QByteArray emptySub = config;
    emptySub.replace(sub, end - sub,
                     "<item id=\"1\"><name/><resolution/><frameRate/><bitrateType/>"
                     "<maxBitrate Min=\"32\" Max=\"2048\"/><encodeType/><GOP Min=\"1\" Max=\"60\"/><quality/></item>");
    QTest::newRow("main stream only") << caps << mainOnly;
    QTest::newRow("sub stream item without values") << tcFakeTankServer::streamCaps() << emptySub;
    // Every value is present as text, but none can be used: n/a is no size, no number and no known
    // word. The result must be the same as for empty elements.
    QByteArray unknownSub = config;
    unknownSub.replace(sub, end - sub,
                       "<item id=\"1\"><name>sub</name><resolution>n/a</resolution><frameRate>n/a</frameRate>"
                       "<bitrateType>n/a</bitrateType><maxBitrate Min=\"32\" Max=\"2048\">n/a</maxBitrate>"
                       "<encodeType>n/a</encodeType><GOP Min=\"1\" Max=\"60\">n/a</GOP><quality>n/a</quality></item>");
    QTest::newRow("sub stream reporting every value as n/a") << tcFakeTankServer::streamCaps() << unknownSub;
}

void tst_TankConfigDlg::singleStreamChannel()
{
    QFETCH(QByteArray, caps);
    QFETCH(QByteArray, config);
    tnSdkStandIn::tsRecorder seed = seedRecorder(2);
    // Entry 1 is channel 2. The recorder itself has no second stream there, in line with what the
    // HTTP replies of the rows say.
    seed.channels[1].hasSub = false;
    tsRig rig(seed);
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    rig.server.setRoute("GetStreamCaps/2", 200, caps);
    rig.server.setRoute("GetVideoStreamConfig/2", 200, config);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.vidChannel->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(f.high.bitrate->value(), 4096, 20000);
    QVERIFY(pageEnabled(dlg, f.tabVideo));
    QVERIFY(groupEnabled(f.high.group));
    // The sub stream is shown absent: nothing of channel 1's, nothing made up.
    QVERIFY(!groupEnabled(f.low.group));
    QCOMPARE(f.low.resolutions->count(), 0);
    QCOMPARE(f.low.encoders->count(), 0);
    QCOMPARE(f.low.quality->currentIndex(), -1);
    // A spin box shows its special text in place of the number when it stands at its minimum. The
    // next check makes sure that there is such a text; an empty one would switch this off and a
    // number would appear.
    QCOMPARE(f.low.bitrate->text(), f.low.bitrate->specialValueText());
    QVERIFY(!f.low.bitrate->specialValueText().isEmpty());

    f.high.bitrate->setValue(2500);
    click(dlg, QDialogButtonBox::Apply);
    const tnSdkStandIn::tsRecorder state = rig.standIn();
    QCOMPARE(channel(state, 2).main.qoi, 2500);
    QCOMPARE(channel(state, 2).main.res, QStringLiteral("1280x720"));
    // Leaving the stream out matters more than its content: an element with empty or invented
    // values would be a write to a stream that was never read.
    QVERIFY2(!rig.lastRequest("editNodeEncodeInfo").contains("<sub"), qPrintable(rig.lastRequest("editNodeEncodeInfo")));
    QCOMPARE(boxes.seen.size(), 0);

    // Channel 1's two streams are shown and written as before.
    f.vidChannel->setCurrentIndex(0);
    // Shutting the low group was for channel 2 only. With channel 1 it has to open and fill again:
    // its bitrate is 500 + 1, the pattern putVideo() uses for the second stream.
    QVERIFY(groupEnabled(f.low.group));
    QCOMPARE(f.low.bitrate->value(), 501);
    click(dlg, QDialogButtonBox::Apply);
    QVERIFY(rig.lastRequest("editNodeEncodeInfo").contains("<sub res=\"352x240\""));
    QCOMPARE(boxes.seen.size(), 0);
}

// An image reply whose value elements hold no value: those values were not read; a reply of none
// fails and is told, and nothing is posted.
void tst_TankConfigDlg::emptyImageValues_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<bool>>("read"); // brightness, contrast, hue, saturation; none: the read failed
    auto doc = [](const char *apImage) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><image>" + QByteArray(apImage) + "</image></config>";
    };
    // With no value in any element, the read as a whole counts as failed, which the empty list
    // stands for. The limits in the attributes do not change that.
    QTest::newRow("all closed empty")
        << doc("<bright Min=\"0\" Max=\"255\"/><contrast Min=\"0\" Max=\"100\"/><hue Min=\"0\" Max=\"255\"/>"
               "<saturation Min=\"0\" Max=\"100\"/>")
        << QList<bool>();
    QTest::newRow("all with end tags, blank")
        << doc("<bright Min=\"0\" Max=\"255\"></bright><contrast Min=\"0\" Max=\"100\"> </contrast>"
               "<hue Min=\"0\" Max=\"255\"></hue><saturation Min=\"0\" Max=\"100\"></saturation>")
        << QList<bool>();
    // One value is enough for the read to succeed. The other three sliders are shut one by one
    // inside an open group.
    QTest::newRow("brightness only")
        << doc("<bright Min=\"0\" Max=\"255\">77</bright><contrast Min=\"0\" Max=\"100\"/><hue Min=\"0\" Max=\"255\"/>"
               "<saturation Min=\"0\" Max=\"100\"></saturation>")
        << QList<bool>{true, false, false, false};
}

void tst_TankConfigDlg::emptyImageValues()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<bool>, read);
    tsRig rig(seedRecorder(2));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    // Channel 1 is loaded and shown first, so the sliders hold real values when the empty reply
    // comes. Those must not pass for values of channel 2.
    rig.putImage(1, 11);
    rig.server.setRoute("GetImageConfig/2", 200, reply);
    rig.server.setRoute("SetImageConfig", 200, QByteArray());
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.tabWidget->setCurrentWidget(f.tabImage);
    QCOMPARE(f.brightness->value(), 11);
    f.imgChannel->setCurrentIndex(1);
    const QList<QSlider *> sliders{f.brightness, f.contrast, f.hue, f.saturation};
    if (read.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles(), QStringLiteral("Request Failed"), 20000);
        QVERIFY(!rig.conn->mhshImageConfigs.contains(2));
        QVERIFY(!groupEnabled(imageValues(dlg)));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(groupEnabled(imageValues(dlg)), 20000);
        // Measured against the group, so this is the slider's own switch. The group is open, and
        // in the one row that gets here only the first slider is.
        for (int i = 0; i < sliders.size(); ++i)
            QCOMPARE(sliders[i]->isEnabledTo(imageValues(dlg)), read[i]);
        QCOMPARE(f.brightness->value(), 77);
    }
    // setValue() also works on a disabled slider, so the values that were not read are moved too.
    // A write that simply took every slider would send them.
    for (QSlider *s : sliders)
        s->setValue(s->value() + 3);
    const int from = rig.paths().size();
    click(dlg, QDialogButtonBox::Apply);
    if (read.isEmpty()) {
        QCOMPARE(boxes.titles(), QStringLiteral("Request Failed|Not Applied"));
        QCOMPARE(pathsUpToMarker(rig, from), QStringList{"PtzControl/1/Stop"});
        return;
    }
    // Only the value that was read is written; the empty elements go back as they came.
    QTRY_VERIFY_WITH_TIMEOUT(rig.paths().mid(from).contains("SetImageConfig/2"), 20000);
    // The reply itself is the pattern for the write: 77 plus 3 gives 80, and the remaining bytes
    // stay as they came, empty elements and their limits included.
    QByteArray expected = reply;
    expected.replace(">77</bright>", ">80</bright>");
    QCOMPARE(rig.server.requests().at(from).body, expected);
    QCOMPARE(rig.paths().mid(from), QStringList{"SetImageConfig/2"});
    QCOMPARE(boxes.seen.size(), 0);
}

namespace {

// The value widgets of a stream group by the names of the values.
QMap<QString, QWidget *> valueWidgets(const tsTankStreamWidgets &aStream)
{
    // The keys, put behind "high." or "low.", are the names used in the absent column of
    // partlyEmptyStreams_data(). A key changed here has to be changed there as well.
    return {{"resolution", aStream.resolutions}, {"frameRate", aStream.frameRate}, {"bitrateType", aStream.bitrateType},
            {"encoding", aStream.encoders},      {"bitrate", aStream.bitrate},     {"quality", aStream.quality},
            {"gop", aStream.gop}};
}

// A value shown as not read: shut and holding nothing.
bool shownAbsent(const QWidget *apWidget)
{
    // A value still enabled by its own switch counts as read, whatever it shows. The page or group
    // around it does not matter here.
    if (apWidget->isEnabledTo(apWidget->parentWidget()))
        return false;
    if (const auto *box = qobject_cast<const QSpinBox *>(apWidget))
        return !box->specialValueText().isEmpty() && box->text() == box->specialValueText();
    // Whatever is not a spin box is taken for a combo box without a check, so only widgets from
    // valueWidgets() may be passed in.
    return qobject_cast<const QComboBox *>(apWidget)->currentIndex() < 0;
}

// The stand-in's setting under the request's attribute name.
QString encodeValue(const tnSdkStandIn::tsEncode &aEncode, const QString &astrAttribute)
{
    // The GOP has two names in the request, aGOP for the main stream and GOP for the second one,
    // and both lead to the same field. An unknown name gives an empty string.
    const QMap<QString, QString> values{{"res", aEncode.res},
                                        {"fps", QString::number(aEncode.fps)},
                                        {"bitType", aEncode.bitType},
                                        {"QoI", QString::number(aEncode.qoi)},
                                        {"enct", aEncode.enct},
                                        {"aGOP", QString::number(aEncode.gop)},
                                        {"GOP", QString::number(aEncode.gop)},
                                        {"level", aEncode.level}};
    return values.value(astrAttribute);
}

} // namespace

// A stream item partly without values: those are shown absent and never sent, through the device
// library (left out of the request) or over HTTP (their elements go back as they came); the
// values that were read go as edited.
void tst_TankConfigDlg::partlyEmptyStreams_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("absent"); // "high." or "low." and the value's name
    QTest::addColumn<bool>("library");
    QByteArray mainEmpty = tcFakeTankServer::videoStreamConfig(4096);
    mainEmpty.replace("<frameRate>20</frameRate>", "<frameRate/>").replace(">50</GOP>", "></GOP>");
    QByteArray subEmpty = tcFakeTankServer::videoStreamConfig(4096);
    // Each value is absent in another way: closed element, pair of tags with nothing or a blank
    // between them, limits without a value, or no element at all. Only the frame rate of 10 stays,
    // so the stream as a whole still counts as read.
    subEmpty.replace("<resolution>352x240</resolution>", "<resolution/>")
        .replace("<bitrateType>VBR</bitrateType>", "<bitrateType></bitrateType>")
        .replace("<maxBitrate Min=\"32\" Max=\"2048\">512</maxBitrate>", "<maxBitrate Min=\"32\" Max=\"2048\"/>")
        .replace("<encodeType>H265</encodeType>", "<encodeType> </encodeType>")
        .replace("<GOP Min=\"1\" Max=\"60\">30</GOP>", "")
        .replace("<quality>lowest</quality>", "<quality/>");
    const QStringList mainAbsent{"high.frameRate", "high.gop"};
    const QStringList subAbsent{"low.resolution", "low.bitrateType", "low.bitrate", "low.encoding", "low.gop",
                                "low.quality"};
    QTest::newRow("main frame rate and GOP empty, device library") << mainEmpty << mainAbsent << true;
    QTest::newRow("main frame rate and GOP empty, HTTP") << mainEmpty << mainAbsent << false;
    QTest::newRow("sub all but frame rate empty or missing, device library") << subEmpty << subAbsent << true;
    QTest::newRow("sub all but frame rate empty or missing, HTTP") << subEmpty << subAbsent << false;
    // Words the client does not know are no values either.
    QByteArray subWords = tcFakeTankServer::videoStreamConfig(4096);
    subWords.replace(">VBR</bitrateType>", ">n/a</bitrateType>")
        .replace(">H265</encodeType>", ">n/a</encodeType>")
        .replace(">lowest</quality>", ">n/a</quality>");
    const QStringList subWordsAbsent{"low.bitrateType", "low.encoding", "low.quality"};
    QTest::newRow("sub words n/a, device library") << subWords << subWordsAbsent << true;
    QTest::newRow("sub words n/a, HTTP") << subWords << subWordsAbsent << false;
    // A codec name outside the known words makes only the encoding absent. The stream's other
    // values remain usable and are written.
    const QByteArray mainCodec = tcFakeTankServer::videoStreamConfig(4096).replace(">H264<", ">H.265+<");
    QTest::newRow("main encoding H.265+, device library") << mainCodec << QStringList{"high.encoding"} << true;
    QTest::newRow("main encoding H.265+, HTTP") << mainCodec << QStringList{"high.encoding"} << false;
}

void tst_TankConfigDlg::partlyEmptyStreams()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, absent);
    QFETCH(bool, library);
    tsRig rig(seedRecorder(2));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    rig.server.setConfigValue(
        "settings", QJsonObject{{"2", QJsonObject{{"GetStreamCaps", QString::fromUtf8(tcFakeTankServer::streamCaps())},
                                                  {"GetVideoStreamConfig", QString::fromUtf8(config)}}}});
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.vidChannel->setCurrentIndex(1);
    // No row takes the main bitrate away, so its arrival shows in all of them that channel 2 is on
    // the page and channel 1's 1001 is gone.
    QTRY_COMPARE_WITH_TIMEOUT(f.high.bitrate->value(), 4096, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(pageEnabled(dlg, f.tabVideo), 20000);
    QMap<QString, QWidget *> widgets;
    for (const QString &stream : {"high", "low"}) {
        const QMap<QString, QWidget *> own = valueWidgets(stream == "high" ? f.high : f.low);
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            widgets.insert(stream + "." + it.key(), it.value());
    }
    // Why the page does not show the channel as read; empty when it does.
    auto shownProblem = [&]() -> QString {
        for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
            if (absent.contains(it.key())) {
                if (!shownAbsent(it.value()))
                    return it.key() + " is shown as read";
                continue;
            }
            const auto *box = qobject_cast<const QSpinBox *>(it.value());
            const auto *list = qobject_cast<const QComboBox *>(it.value());
            // A value that was read must be usable all the way up to the page, must not show the
            // special text and must have a current entry. Any one of these missing means that the
            // operator could not see or edit it.
            if (!it.value()->isEnabledTo(f.tabWidget) || (box && box->text() == box->specialValueText()) ||
                (list && list->currentIndex() < 0))
                return it.key() + " is not shown as read";
        }
        return QString();
    };
    QVERIFY2(shownProblem().isEmpty(), qPrintable(shownProblem()));

    // Every value that can change does.
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        if (absent.contains(it.key()))
            continue;
        // Numbers go down by one: 4096 to 4095, 20 to 19, 10 to 9. Lists go to the next entry and
        // from the last back to the first, so 1280 x 720, second of two, becomes 1920 x 1080. A
        // list with a single entry stays as it is.
        if (auto *box = qobject_cast<QSpinBox *>(it.value()))
            box->setValue(box->value() - 1);
        else if (auto *list = qobject_cast<QComboBox *>(it.value()); list->count() > 1)
            list->setCurrentIndex((list->currentIndex() + 1) % list->count());
    }
    // What the recorder holds before the write. A value that is left out of the request has to be
    // the same afterwards.
    const tnSdkStandIn::tsRecorder before = rig.standIn();
    if (!library)
        rig.rec->getSDK()->logout(true); // the library's login ended: the write goes over HTTP
    const int from = rig.paths().size();
    click(dlg, QDialogButtonBox::Apply);
    if (library) {
        const tnSdkStandIn::tsRecorder state = rig.standIn();
        const QString request = state.lastRequests.value("editNodeEncodeInfo");
        QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 1);
        const QMap<QString, QString> attributes{{"resolution", "res"}, {"frameRate", "fps"}, {"bitrateType", "bitType"},
                                                {"bitrate", "QoI"},    {"quality", "level"}, {"encoding", "enct"}};
        for (const QString &stream : {"high", "low"}) {
            const bool high = stream == "high";
            // The two streams stand in different elements of the request. Each is cut out first,
            // since both use the same attribute names and a search in the whole text could find
            // the other stream's.
            const int start = request.indexOf(high ? "<ae " : "<sub ");
            const QString element = request.mid(start, request.indexOf(high ? "</main>" : "</sub>") - start);
            QMap<QString, QString> names = attributes;
            names.insert("gop", high ? "aGOP" : "GOP");
            for (auto it = names.cbegin(); it != names.cend(); ++it) {
                const QString key = stream + "." + it.key();
                const QString was = encodeValue(high ? channel(before, 2).main : channel(before, 2).sub, it.value());
                const QString now = encodeValue(high ? channel(state, 2).main : channel(state, 2).sub, it.value());
                // The blank in front makes the name exact: without it, a search for GOP=" would
                // also succeed on aGOP=".
                const bool sent = element.contains(" " + it.value() + "=\"");
                // Works both ways: an absent value must not be sent, and a value that was read
                // must be. Leaving out too much fails here just like sending too much.
                QVERIFY2(sent == !absent.contains(key), qPrintable(key + ": " + request));
                if (!sent)
                    QCOMPARE(now, was);
            }
        }
        QCOMPARE(channel(state, 2).main.qoi, 4095);
        QCOMPARE(channel(state, 2).sub.fps, 9);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rig.paths().mid(from).contains("SetVideoStreamConfig/2"), 20000);
        // The document is split where the second stream begins, since both streams use the same
        // elements. Replaced in one go, the main stream's CBR, turned into VBR, would be turned
        // back by the step meant for the other stream.
        const int sub = config.indexOf("<item id=\"1\">");
        QByteArray expected = config.left(sub);
        // Replacing a text that does not occur changes nothing. One chain of edits therefore
        // serves all rows: an absent value has no matching text, so its element stays as it came.
        expected.replace(">1280x720<", ">1920x1080<")
            .replace(">20</frameRate>", ">19</frameRate>")
            .replace(">CBR</bitrateType>", ">VBR</bitrateType>")
            .replace(">4096</maxBitrate>", ">4095</maxBitrate>")
            .replace(">50</GOP>", ">49</GOP>")
            .replace(">Higher</quality>", ">highest</quality>");
        expected += config.mid(sub)
                        .replace(">352x240<", ">704x480<")
                        .replace(">10</frameRate>", ">9</frameRate>")
                        .replace(">VBR</bitrateType>", ">CBR</bitrateType>")
                        .replace(">512</maxBitrate>", ">511</maxBitrate>")
                        .replace(">30</GOP>", ">29</GOP>")
                        .replace(">lowest</quality>", ">lower</quality>");
        QCOMPARE(rig.server.requests().at(from).body, expected);
        QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    }
    QCOMPARE(boxes.seen.size(), 0);

    // Another channel shows every value again; coming back shows this one as read.
    f.vidChannel->setCurrentIndex(0);
    // Channel 1 has every value, so each widget that was shut for channel 2 must be usable again.
    // The key lookup turns the widget back into its name for the message.
    for (QWidget *w : qAsConst(widgets))
        QVERIFY2(w->isEnabledTo(f.tabWidget), qPrintable(widgets.key(w)));
    f.vidChannel->setCurrentIndex(1);
    QVERIFY2(shownProblem().isEmpty(), qPrintable(shownProblem()));
}

// Over HTTP the write finds each stream's item by its id attribute however the tag is written;
// a stream whose value cannot be written is not sent, and Apply says so.
void tst_TankConfigDlg::streamItemsWritten_data()
{
    QTest::addColumn<QByteArray>("config");
    // A set of bits, one for each stream. 0 means that neither could be written and no request
    // goes out.
    QTest::addColumn<int>("sent"); // tnTank::teStreams
    QTest::addColumn<QString>("told");
    const QByteArray config = tcFakeTankServer::videoStreamConfig(4096);
    // The second item has two blanks, its id in single quotes and another attribute behind it. A
    // search for the literal text of the tag would miss both items.
    QTest::newRow("item tags with other attributes")
        << QByteArray(config).replace("<item id=\"0\">", "<item type=\"main\" id=\"0\">")
               .replace("<item id=\"1\">", "<item  id='1' type=\"sub\">")
        << int(tnTank::eBothStreams) << QString();
    // Only the second stream has a GOP of 30, so only its element gets the extra child. The last
    // row uses the closing tag alone and so changes both streams.
    QTest::newRow("sub GOP holding an element")
        << QByteArray(config).replace(">30</GOP>", ">30<unit>frames</unit></GOP>") << int(tnTank::eMainStream)
        << "The Low Stream settings of channel 2 (Cam 2) could not be written: they were not sent. The High Stream "
           "settings were sent.";
    QTest::newRow("both GOPs holding an element")
        << QByteArray(config).replace("</GOP>", "<unit>frames</unit></GOP>") << 0
        << "The video settings of channel 2 (Cam 2) could not be written: nothing was sent.";
}

void tst_TankConfigDlg::streamItemsWritten()
{
    QFETCH(QByteArray, config);
    QFETCH(int, sent);
    QFETCH(QString, told);
    tsRig rig(seedRecorder(2));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2}, true));
    rig.putVideo(1);
    rig.server.setRoute("GetStreamCaps/2", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig/2", 200, config);
    rig.server.setRoute("SetVideoStreamConfig", 200, QByteArray());
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.vidChannel->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(f.high.bitrate->value(), 4096, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(pageEnabled(dlg, f.tabVideo), 20000);
    // The GOP with an element inside does not make the read fail: the page shows the low stream
    // with its 512 in all rows, and the trouble appears only when it is to be written.
    QCOMPARE(f.low.bitrate->value(), 512);
    f.high.bitrate->setValue(4095);
    f.low.bitrate->setValue(511);
    rig.rec->getSDK()->logout(true); // the library's login ended: the write goes over HTTP
    const int from = rig.paths().size();
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(boxes.titles(), told.isEmpty() ? QString() : QStringLiteral("Not Applied"));
    if (!told.isEmpty())
        QCOMPARE(boxes.seen[0].strText, told);
    // A read goes out behind any post of the same lane.
    rig.conn->requestImageConfig(1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.paths().mid(from).contains("GetImageConfig/1"), 20000);
    // Nothing could be written, so the read that follows the click is the only request.
    if (!sent) {
        QCOMPARE(rig.paths().mid(from), QStringList{"GetImageConfig/1"});
        return;
    }
    QCOMPARE(rig.paths().mid(from), QStringList({"SetVideoStreamConfig/2", "GetImageConfig/1"}));
    QByteArray expected = config;
    // Besides the edited bitrate, the quality changes its spelling: it is written in small letters
    // although nobody touched it. The reply had Higher, the write has higher.
    if (sent & tnTank::eMainStream)
        expected.replace(">4096</maxBitrate>", ">4095</maxBitrate>").replace(">Higher</quality>", ">higher</quality>");
    // A stream that is not sent keeps its item in the document as it was read, with 512 and not
    // the 511 typed in.
    if (sent & tnTank::eSubStream)
        expected.replace(">512</maxBitrate>", ">511</maxBitrate>");
    QCOMPARE(rig.server.requests().at(from).body, expected);
}

// A read that a closed dialog asked for is never told in the next one: neither its failure nor
// its late values reach a page that did not ask for them. Reads go out one at a time, so the new
// dialog's read waits behind the old one; the rows hold each read at the recorder until it is its
// turn.
void tst_TankConfigDlg::readOfClosedDialog_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("sameChannel");
    QTest::addColumn<QJsonObject>("oldEnd"); // the old read's first reply
    QTest::addColumn<bool>("between");       // the old read fails at its second reply, the new one's first in
    const QJsonObject document{{"body", QString::fromLatin1(kFailureDocument)}};
    const QJsonObject status500{{"status", 500}};
    const QJsonObject cut{{"body_hex", QString::fromLatin1(tcFakeTankServer::streamCaps().toHex())}, {"cut_after", 40}};
    // A good first reply. Its row lets the old read get past the capabilities and fail only at the
    // configuration.
    const QJsonObject caps{{"body", QString::fromLatin1(tcFakeTankServer::streamCaps())}};
    const QJsonObject lateImage{{"body", QString::fromLatin1(tcFakeTankServer::imageConfig(5))}};
    QTest::newRow("video, same channel, failure document") << false << true << document << false;
    QTest::newRow("video, same channel, 500") << false << true << status500 << false;
    QTest::newRow("video, same channel, fails between the new read's replies") << false << true << caps << true;
    QTest::newRow("video, other channel, failure document") << false << false << document << false;
    QTest::newRow("video, other channel, cut") << false << false << cut << false;
    QTest::newRow("image, same channel, failure document") << true << true << document << false;
    QTest::newRow("image, same channel, late values") << true << true << lateImage << false;
    QTest::newRow("image, other channel, 500") << true << false << status500 << false;
}

void tst_TankConfigDlg::readOfClosedDialog()
{
    QFETCH(bool, image);
    QFETCH(bool, sameChannel);
    QFETCH(QJsonObject, oldEnd);
    QFETCH(bool, between);
    tsRig rig(seedRecorder(3));
    if (!tcFakeTankServer::available(tcFakeTankServer::eNoAuth))
        CQ_SKIP_PEER(tcFakeTankServer::missing(tcFakeTankServer::eNoAuth) + QStringLiteral(" is missing"));
    QVERIFY(rig.start({1, 2, 3}, true));
    rig.conn->setRequestTimeoutMs(600000); // the old read ends when the row lets it
    rig.putVideo(1);
    rig.putImage(1, 11);
    rig.server.setRoute("GetStreamCaps", 200, tcFakeTankServer::streamCaps());
    rig.server.setRoute("GetVideoStreamConfig", 200, tcFakeTankServer::videoStreamConfig(4096));
    rig.server.setRoute("GetImageConfig", 200, tcFakeTankServer::imageConfig(230));
    rig.server.setRoute("SetImageConfig", 200, QByteArray());
    const QString oldPath = image ? QStringLiteral("GetImageConfig/2") : QStringLiteral("GetStreamCaps/2");
    // The old read stays at the recorder until the test opens this gate, long after its dialog has
    // been closed.
    oldEnd.insert("hold_until", rig.server.gate("old"));
    rig.server.setRoute(oldPath, oldEnd);
    if (between)
        rig.server.setRoute("GetVideoStreamConfig/2", QJsonObject{{"status", 500}, {"hold_until", rig.server.gate("oldcfg")}});
    // The two spies together see each way a read of this kind can end. They sit on the connection,
    // so they also record ends that the dialog has to ignore.
    QSignalSpy failed(rig.conn.data(), image ? &TankConnection::sig_imageInfoFailed : &TankConnection::sig_streamInfoFailed);
    QSignalSpy read(rig.conn.data(), image ? &TankConnection::sig_gotImageInfo : &TankConnection::sig_gotStreamInfo);
    tcBoxRecorder boxes;
    {
        // The inner block destroys the first dialog before the second one is built. The connection
        // lives on, and with it the read that is still under way.
        tcTankConfigDlg old(rig.conn);
        QVERIFY(rig.waitChannels());
        if (image)
            old.form().tabWidget->setCurrentWidget(old.form().tabImage);
        (image ? old.form().imgChannel : old.form().vidChannel)->setCurrentIndex(1);
        // The request has to have reached the recorder before Cancel. Otherwise the route removed
        // below could already apply to it, and the old read would not end as the row says.
        QVERIFY(QTest::qWaitFor([&] { return rig.paths().contains(oldPath); }, 10000));
        click(old, QDialogButtonBox::Cancel);
    }
    rig.server.removeRoute(oldPath); // channel 2 answers from now on
    const int ch = sameChannel ? 2 : 3;
    const QString newPath = QStringLiteral("%1/%2").arg(image ? "GetImageConfig" : "GetVideoStreamConfig").arg(ch);
    if (!between) // the new read's last reply waits until the old read has ended
        rig.server.setRoute(newPath, QJsonObject{{"body", QString::fromLatin1(image ? tcFakeTankServer::imageConfig(230)
                                                                                     : tcFakeTankServer::videoStreamConfig(4096))},
                                                 {"hold_until", rig.server.gate("new")}});

    tcTankConfigDlg dlg(rig.conn);
    dlg.setRequestTimeoutMs(600000);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    if (image)
        f.tabWidget->setCurrentWidget(f.tabImage);
    QComboBox *list = image ? f.imgChannel : f.vidChannel;
    list->setCurrentIndex(ch - 1);
    // Lets the old read end (its values or its failure) and the page have its turn.
    auto endOld = [&](const QString &astrGate) {
        const int answers = failed.size() + read.size();
        rig.server.open(astrGate);
        const bool came = QTest::qWaitFor([&] { return failed.size() + read.size() > answers; }, 20000);
        QCoreApplication::processEvents();
        return came;
    };
    if (between) {
        // The old read's capabilities come, the new read's behind them; then the old one fails.
        rig.server.open("old");
        // The old read's second request is at the recorder now and held there. Only then is the
        // route changed, so the held one still ends with 500 and the new read's request for the
        // same path gets a good answer.
        QVERIFY(QTest::qWaitFor([&] { return rig.paths().count("GetVideoStreamConfig/2") == 1; }, 20000));
        rig.server.setRoute("GetVideoStreamConfig/2", 200, tcFakeTankServer::videoStreamConfig(4096));
        QVERIFY(endOld("oldcfg"));
    } else {
        QVERIFY(endOld("old"));
    }
    // Not told, and the page still waits for its own read.
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(list->currentIndex(), ch - 1);
    // Without the gate "new", as in the row that fails in between, the new read may already be
    // complete at this point, so its wait can be checked only in the other rows.
    if (!between) {
        QVERIFY(waiting(dlg));
        rig.server.open("new");
    }
    if (image)
        QTRY_COMPARE_WITH_TIMEOUT(f.brightness->value(), 230, 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(f.high.bitrate->value(), 4096, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!waiting(dlg), 20000);
    QVERIFY(pageEnabled(dlg, image ? f.tabImage : f.tabVideo));
    if (image) {
        QVERIFY(groupEnabled(imageValues(dlg)));
        f.brightness->setValue(99);
    } else {
        QVERIFY(groupEnabled(f.high.group) && groupEnabled(f.low.group));
        QCOMPARE(itemTexts(f.high.resolutions), QStringList({"1920 x 1080", "1280 x 720"}));
        f.high.bitrate->setValue(2500);
    }
    // A last test that the page belongs to the new read: the edited value has to go to the channel
    // now selected, which in some rows is the very channel that the old read failed on.
    click(dlg, QDialogButtonBox::Apply);
    if (image) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.paths().contains(QStringLiteral("SetImageConfig/%1").arg(ch)), 20000);
        QVERIFY(rig.server.requests().last().body.contains(">99</bright>"));
    } else {
        QCOMPARE(channel(rig.standIn(), ch).main.qoi, 2500);
    }
    QCOMPARE(boxes.seen.size(), 0);
}

void tst_TankConfigDlg::usersList()
{
    tnSdkStandIn::tsRecorder seed = seedRecorder(1);
    // Three groups are spelled Ordinary in different cases. Those with true in the third field are
    // shown as Common, whatever the case; the one with false keeps its own name, ORDINARY.
    seed.groups = {{"g-adm", "Administrator", true}, {"g-ord", "Ordinary", true}, {"g-ORD", "ORDINARY", false},
                   {"g-low", "oRdInArY", true}};
    tnSdkStandIn::tsUser admin;
    admin.id = "u0";
    admin.name = "admin";
    admin.password = kPassword;
    admin.level = 1;
    seed.users << admin;
    const QList<QPair<QString, QString>> users{{"ann", "g-ord"}, {"bob", "g-ORD"}, {"cy", "g-low"}, {"dee", "g-adm"}};
    for (const auto &u : users) {
        tnSdkStandIn::tsUser user;
        user.id = "id-" + u.first;
        user.name = u.first;
        user.email = u.first + "@example.test";
        user.groupId = u.second;
        user.modifyPassword = u.first == "bob";
        seed.users << user;
    }
    tsRig rig(seed);
    QVERIFY(rig.start({1}));
    rig.putVideo(1);
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    // The users are not asked for before their page is shown, so the list is empty although the
    // dialog is ready.
    QCOMPARE(f.users->topLevelItemCount(), 0);
    f.tabWidget->setCurrentWidget(f.tabUsers);
    QCOMPARE(userNames(f.users), QStringList({"admin", "ann", "bob", "cy", "dee"}));
    QTreeWidgetItem *header = f.users->headerItem();
    QCOMPARE(QStringList({header->text(0), header->text(1), header->text(2), header->text(3)}),
             QStringList({"Username", "Modifiable Password", "E-Mail", "Permission Group"}));
    // The fourth entry is the account id, kept as hidden data in the first column. Modify and
    // Remove find the user by it and not by the name shown.
    auto cells = [&](const QString &astrName) {
        const QTreeWidgetItem *row = userRow(f.users, astrName);
        return QStringList({row->text(1), row->text(2), row->text(3), row->data(0, Qt::UserRole).toString()});
    };
    // This account has no group id and is still shown as Administrator.
    QCOMPARE(cells("admin"), QStringList({"No", "", "Administrator", "u0"}));
    QCOMPARE(cells("ann"), QStringList({"No", "ann@example.test", "Common", "id-ann"}));
    QCOMPARE(cells("bob"), QStringList({"Yes", "bob@example.test", "ORDINARY", "id-bob"}));
    QCOMPARE(cells("cy"), QStringList({"No", "cy@example.test", "Common", "id-cy"}));
    QCOMPARE(cells("dee").at(2), QStringLiteral("Administrator"));
    QVERIFY(pageEnabled(dlg, f.tabUsers));
    QVERIFY(!waiting(dlg));

    // Groups once, users at every showing.
    f.tabWidget->setCurrentWidget(f.tabVideo);
    f.tabWidget->setCurrentWidget(f.tabUsers);
    QCOMPARE(rig.commandCount("queryAuthGroupList"), 1);
    QCOMPARE(rig.commandCount("queryUserList"), 2);

    // A list answer that carries passwords leaves none in the rows.
    tnTank::tsUserData withPassword;
    withPassword.id = "id-eve";
    withPassword.userName = "eve";
    withPassword.password = "Pa55-word";
    // Sent straight from the SDK object, since the test wants an answer with a password in it. The
    // list is replaced and not extended: only eve is left.
    emit rig.rec->getSDK()->sig_rspUsers({{withPassword.id, withPassword}});
    QCOMPARE(userNames(f.users), QStringList{"eve"});
    const QTreeWidgetItem *row = f.users->topLevelItem(0);
    // Four columns in three roles are searched: the text shown, the hidden data and the tool tip.
    // Part of the password is enough to fail.
    for (int col = 0; col < 4; ++col)
        for (int role : {int(Qt::DisplayRole), int(Qt::UserRole), int(Qt::ToolTipRole)})
            QVERIFY(!row->data(col, role).toString().contains("Pa55"));
}

// A recorder that gives no groups is asked again at the next showing, until it does.
void tst_TankConfigDlg::groupsAskedAgainWhileNone()
{
    tsRig rig(seedRecorder(1));
    QVERIFY(rig.start({1}));
    rig.putVideo(1);
    tnSdkStandIn::tsFaults faults;
    // Only the query for groups fails. The users must still be listed, and the page must stay
    // usable without groups.
    faults.failCommands = {QStringLiteral("queryAuthGroupList")};
    tnSdkStandIn::setFaults(faults);
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    // Goes to another page first, because choosing the page that is already current is not a new
    // showing and would ask for nothing.
    auto show = [&f]() {
        f.tabWidget->setCurrentWidget(f.tabVideo);
        f.tabWidget->setCurrentWidget(f.tabUsers);
    };
    show();
    show();
    QCOMPARE(rig.commandCount("queryAuthGroupList"), 2);
    QCOMPARE(userNames(f.users), QStringList{"admin"});
    QVERIFY(pageEnabled(dlg, f.tabUsers));
    tnSdkStandIn::setFaults(tnSdkStandIn::tsFaults());
    show();
    show();
    // Two failed queries and then a good one make 3. The fourth showing asks for no groups, since
    // they are known by then, but the users are read each time, which makes 4.
    QCOMPARE(rig.commandCount("queryAuthGroupList"), 3);
    QCOMPARE(rig.commandCount("queryUserList"), 4);
}

void tst_TankConfigDlg::addModifyDelete()
{
    tsRig rig(seedRecorder(1));
    QVERIFY(rig.start({1}));
    rig.putVideo(1);
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.tabWidget->setCurrentWidget(f.tabUsers);
    tcUserBoxes boxes(f.users);

    // Add: the editor's record reaches the stand-in; "Complete" comes after the list was refilled.
    QString title;
    QStringList groups;
    // The click on the button below returns only when the editor has closed, so its handler is set
    // first. E-mail and check box are filled before fillEditor(), which presses OK.
    whenModal<tcTankUserEdit>([&](tcTankUserEdit *apEditor) {
        title = apEditor->windowTitle();
        groups = itemTexts(apEditor->findChild<QComboBox *>("comboBox_group"));
        apEditor->findChild<QCheckBox *>("checkBox_passMod")->setChecked(true);
        apEditor->findChild<QLineEdit *>("lineEdit_email")->setText("bob@example.test");
        fillEditor(apEditor, "bob", "pw1", "Advanced");
    });
    f.addUser->click();
    QCOMPARE(title, QStringLiteral("Add User"));
    QCOMPARE(groups, QStringList({"Administrator", "Advanced", "Ordinary"}));
    QCOMPARE(boxes.seen, QStringList{"Complete|success"});
    QCOMPARE(boxes.listed.last(), QStringList({"admin", "bob"}));
    // Stays empty if the recorder has no such user, so the comparisons below fail instead of
    // reading a user that is not there.
    tnSdkStandIn::tsUser bob;
    for (const tnSdkStandIn::tsUser &u : rig.standIn().users)
        if (u.name == "bob")
            bob = u;
    QCOMPARE(bob.password + "|" + bob.email, QStringLiteral("pw1|bob@example.test"));
    QCOMPARE(bob.level, 2);
    QVERIFY(bob.modifyPassword);
    QVERIFY(f.tabWidget->isEnabled());
    QVERIFY(!waiting(dlg));

    // Modify by double click: password typed again, the old name names the account.
    QStringList shown;
    f.users->setCurrentItem(userRow(f.users, "bob"));
    whenModal<tcTankUserEdit>([&](tcTankUserEdit *apEditor) {
        shown << apEditor->windowTitle() << apEditor->findChild<QLineEdit *>("lineEdit_user")->text()
              << apEditor->findChild<QLineEdit *>("lineEdit_password")->text()
              << apEditor->findChild<QComboBox *>("comboBox_group")->currentText();
        // The empty group keeps the preselected Advanced, which has to arrive as level 2 again.
        fillEditor(apEditor, "robert", "pw2", QString());
    });
    // The signal is sent directly and stands for a double click on the current row.
    emit f.users->doubleClicked(f.users->currentIndex());
    QCOMPARE(shown, QStringList({"Update User", "bob", "", "Advanced"}));
    QCOMPARE(boxes.seen.last(), QStringLiteral("Complete|User updated successfully."));
    QCOMPARE(boxes.listed.last(), QStringList({"admin", "robert"}));
    const tnSdkStandIn::tsUserManageCall call = tnSdkStandIn::userManageCalls().last();
    QCOMPARE(call.oldName, QStringLiteral("bob"));
    QVERIFY(call.hasNewName);
    QCOMPARE(call.newName + "|" + call.password, QStringLiteral("robert|pw2"));
    QCOMPARE(call.level, 2);
    QVERIFY(f.tabWidget->isEnabled());

    // A refused change shows the SDK's text after a refreshed list.
    f.users->setCurrentItem(userRow(f.users, "robert"));
    // The name admin is taken, so the recorder refuses the change. The list in the box must still
    // show robert and not the name that was typed.
    whenModal<tcTankUserEdit>([&](tcTankUserEdit *apEditor) { fillEditor(apEditor, "admin", "pw3", QString()); });
    f.modifyUser->click();
    QCOMPARE(boxes.seen.last(), QStringLiteral("Error|Update user failed with error code: 8.\r\n"
                                               "User name already in use: admin"));
    QCOMPARE(boxes.listed.last(), QStringList({"admin", "robert"}));

    // Delete: asked first; No keeps the account, Yes removes it.
    boxes.answer = QMessageBox::No;
    f.users->setCurrentItem(userRow(f.users, "robert"));
    f.removeUser->click();
    QCOMPARE(boxes.seen.last(), QStringLiteral("Confirm User Deletion|Are you sure you want to delete user \"robert\"?"));
    QCOMPARE(rig.standIn().users.size(), 2);
    boxes.answer = QMessageBox::Yes;
    // Answering No left the row current, so a second click asks about the same user. This time two
    // boxes come, the question and then the result, and the last one is compared.
    f.removeUser->click();
    QCOMPARE(boxes.seen.last(), QStringLiteral("Complete|success"));
    QCOMPARE(boxes.listed.last(), QStringList{"admin"});
    QCOMPARE(rig.standIn().users.size(), 1);
    // The administrator cannot be deleted: the failure and the recorder's reason.
    f.users->setCurrentItem(userRow(f.users, "admin"));
    f.removeUser->click();
    QCOMPARE(boxes.seen.last(),
             QStringLiteral("Error|Delete user failed: error 6: Invalid parameter: the administrator cannot be deleted"));

    // No current row: Remove and Modify do nothing.
    const int seen = boxes.seen.size();
    f.users->setCurrentItem(nullptr);
    f.removeUser->click();
    f.modifyUser->click();
    QCOMPARE(boxes.seen.size(), seen);

    // A row whose account is not among the users: a debug line, no editor, no question.
    QTreeWidgetItem *stale = userRow(f.users, "admin");
    // Only the stored id is changed, not the name shown. That makes a row which looks right but
    // leads to no account.
    stale->setData(0, Qt::UserRole, QStringLiteral("gone"));
    f.users->setCurrentItem(stale);
    // ignoreMessage() also demands the message: if the dialog does not write it, the test fails.
    QTest::ignoreMessage(QtDebugMsg, "tcTankConfigDlg slot_modUser: UserID not found in hash!");
    QTest::ignoreMessage(QtDebugMsg, "tcTankConfigDlg slot_delUser: UserID not found in hash!");
    f.modifyUser->click();
    f.removeUser->click();
    QCOMPARE(boxes.seen.size(), seen);
    QCOMPARE(rig.standIn().users.size(), 1);
}

void tst_TankConfigDlg::failedUserCommands_data()
{
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("recorder gone") << true << "bob"
                                   << QStringList{"Error|Add user failed: error 5: Command failed"};
    // The recorder is reachable and gives its own reason, error 8. In the row above nothing is
    // answered properly, and the general error 5 is told.
    QTest::newRow("name taken") << false << "admin"
                                << QStringList{"Error|Add user failed: error 8: User name already in use: admin"};
    QTest::newRow("added") << false << "bob" << QStringList{"Complete|success"};
}

// A command that fails says so and why; a list that cannot be read stays as it was.
void tst_TankConfigDlg::failedUserCommands()
{
    QFETCH(bool, gone);
    QFETCH(QString, name);
    QFETCH(QStringList, boxes);
    tsRig rig(seedRecorder(1));
    QVERIFY(rig.start({1}));
    rig.putVideo(1);
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.tabWidget->setCurrentWidget(f.tabUsers);
    QCOMPARE(userNames(f.users), QStringList{"admin"});
    tcUserBoxes seen(f.users);
    // Set after the list was read, so the recorder goes away in the middle of the work and the
    // page has a list that it could lose.
    if (gone) {
        tnSdkStandIn::tsFaults faults;
        faults.failAllCommands = true;
        tnSdkStandIn::setFaults(faults);
    }
    whenModal<tcTankUserEdit>([&](tcTankUserEdit *apEditor) { fillEditor(apEditor, name, "pw1", "Ordinary"); });
    f.addUser->click();
    // The whole list of boxes is compared: one for each command. When the recorder is gone, the
    // refresh of the list fails as well but must not bring a second box here.
    QCOMPARE(seen.seen, boxes);
    // The new user is listed only when the name was free and the recorder was there. In the other
    // cases the list is the one from before the command.
    QCOMPARE(seen.listed.last(), name == "bob" && !gone ? QStringList({"admin", "bob"}) : QStringList{"admin"});
    QVERIFY(pageEnabled(dlg, f.tabUsers));
    QVERIFY(!waiting(dlg));
    // The page shown again while the recorder is gone: the list stays, a box says why.
    f.tabWidget->setCurrentWidget(f.tabVideo);
    f.tabWidget->setCurrentWidget(f.tabUsers);
    QCOMPARE(userNames(f.users), seen.listed.last());
    if (gone)
        QCOMPARE(seen.seen.last(),
                 QStringLiteral("Request Failed|Failed to get user information.\nerror 5: Command failed"));
}

// Null nodes are skipped; a channel above 255 keeps its number and gets a longer id.
void tst_TankConfigDlg::channelMapOddities()
{
    tsRig rig(seedRecorder(1));
    QVERIFY(rig.start({1}));
    // Entries without a channel are put at 0, before the real one, and at 7, behind it. The lists
    // may hold neither a blank line nor a shifted number because of them.
    rig.conn->mmapChannels.insert(0, tpDVChannel());
    rig.conn->mmapChannels.insert(7, tpDVChannel());
    rig.conn->mmapChannels.insert(300, tpDVChannel(new DVChannel(QStringLiteral("Far"), 300, QStringLiteral("T"))));
    rig.putVideo(1);
    rig.putVideo(300);
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    QCOMPARE(itemTexts(f.vidChannel), QStringList({"Cam 1", "Far"}));
    QCOMPARE(itemTexts(f.imgChannel), QStringList({"Cam 1", "Far"}));
    // The second entry is channel 300, and its bitrate 1300 is 1000 + 300: the number came through
    // the dialog without being cut to a byte.
    f.vidChannel->setCurrentIndex(1);
    QCOMPARE(f.high.bitrate->value(), 1300);
    click(dlg, QDialogButtonBox::Apply);
    QVERIFY(rig.lastRequest("editNodeEncodeInfo")
                .contains("<item id=\"{0000012c-0000-0000-0000-000000000000}\">"));
    QCOMPARE(boxes.titles(), QStringLiteral("Request Failed")); // the recorder has no such channel
}

// No channel at all: nothing asked of the connection, ready once the SDK answered.
void tst_TankConfigDlg::noChannels()
{
    tsRig rig;
    QVERIFY(rig.start({}));
    tcBoxRecorder boxes;
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    QVERIFY(dlg.form().tabWidget->isEnabled());
    QCOMPARE(dlg.form().vidChannel->count(), 0);
    // OK finds no channel on the Video page. It must end the dialog without a write and, unlike on
    // a page whose read failed, without a notice.
    click(dlg, QDialogButtonBox::Ok);
    QCOMPARE(rig.commandCount("editNodeEncodeInfo"), 0);
    QCOMPARE(rig.openLogins(), 0);
    QCOMPARE(boxes.seen.size(), 0);
}

void tst_TankConfigDlg::manyUsersAndOddGroups()
{
    tnSdkStandIn::tsRecorder seed = seedRecorder(1);
    // Two groups share the name Team, one of them without an id. The users below belong to g-team,
    // and the editor must offer the name only once.
    seed.groups = {{"", "Team", false}, {"g-team", "Team", false}, {"g-adm", "Administrator", true}};
    tnSdkStandIn::tsUser admin;
    admin.id = "u0";
    admin.name = "admin";
    admin.password = kPassword;
    seed.users << admin;
    for (int i = 0; i < 2000; ++i) {
        tnSdkStandIn::tsUser u;
        u.id = QStringLiteral("id-%1").arg(i);
        u.name = QStringLiteral("user%1").arg(i, 4, 10, QLatin1Char('0'));
        u.groupId = "g-team";
        seed.users << u;
    }
    tsRig rig(seed);
    QVERIFY(rig.start({1}));
    rig.putVideo(1);
    tcTankConfigDlg dlg(rig.conn);
    QVERIFY(rig.waitChannels());
    const tsTankConfigForm &f = dlg.form();
    f.tabWidget->setCurrentWidget(f.tabUsers);
    // The library's reply buffer holds part of them: shown as far as it came.
    QVERIFY(f.users->topLevelItemCount() >= 1);
    QVERIFY(pageEnabled(dlg, f.tabUsers));
    // The user without a group id is not taken for the group without one.
    QCOMPARE(userRow(f.users, "admin")->text(3), QStringLiteral("Administrator"));
    // The full set is handed to the dialog directly, past the reply buffer. Names are not padded
    // with zeros here, unlike above, so a row user1999 can only come from this list.
    QHash<QString, tnTank::tsUserData> all;
    for (int i = 0; i < 2000; ++i) {
        tnTank::tsUserData u;
        u.id = QStringLiteral("id-%1").arg(i);
        u.userName = QStringLiteral("user%1").arg(i);
        u.authGroupId = "g-team";
        all.insert(u.id, u);
    }
    emit rig.rec->getSDK()->sig_rspUsers(all);
    QCOMPARE(f.users->topLevelItemCount(), 2000);
    QCOMPARE(userRow(f.users, "user1999")->text(3), QStringLiteral("Team"));

    QStringList groups;
    whenModal<tcTankUserEdit>([&](tcTankUserEdit *apEditor) {
        groups = itemTexts(apEditor->findChild<QComboBox *>("comboBox_group"));
        // Leaves the editor without adding anybody; only its list of groups is of interest.
        apEditor->reject();
    });
    f.addUser->click();
    QCOMPARE(groups, QStringList({"Administrator", "Team"}));
}

// Supplies main() with an application object, which the widgets need. The moc file has to be
// included behind the class, since the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(tst_TankConfigDlg)
#include "tst_tankconfigdlg.moc"
