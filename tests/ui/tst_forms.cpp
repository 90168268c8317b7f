// The forms of the main window, the site editor and the about box, the about
// box itself and the preferences dialog.
#include "aboutdlg.h"
#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "preferencesdlg.h"
#include "serversitestree.h"
#include "uitestdb.h"
#include "uiforms.h"

#include <QDir>
#include <QRadioButton>
#include <QtTest>

// A window with the slots the form connects to, counting the calls.
class tcFormHost : public QMainWindow
{
    Q_OBJECT
public:
    // Slot names without their prefix, in call order. Repeats are kept, so an action connected
    // twice leaves two entries and fails a comparison with a one-element list.
    QStringList mlCalls;
public slots:
    void slot_backupData() { mlCalls << "backupData"; }
    void slot_restoreData() { mlCalls << "restoreData"; }
    void slot_preferences() { mlCalls << "preferences"; }
    void slot_bulkUpdates() { mlCalls << "bulkUpdates"; }
    void slot_newLayout() { mlCalls << "newLayout"; }
    void slot_helpAbout() { mlCalls << "helpAbout"; }
    void slot_saveLayout() { mlCalls << "saveLayout"; }
    void slot_showVideoStats() { mlCalls << "showVideoStats"; }
    void slot_recordFrames() { mlCalls << "recordFrames"; }
    void slot_useFrameBuffer() { mlCalls << "useFrameBuffer"; }
    void slot_saveDiagSettings() { mlCalls << "saveDiagSettings"; }
    void slot_loggingChanged() { mlCalls << "loggingChanged"; }
    void slot_dumpObjects() { mlCalls << "dumpObjects"; }
    void slot_clearLayout() { mlCalls << "clearLayout"; }
    void slot_hiliteGridBtns() { mlCalls << "hiliteGridBtns"; }
    void slot_saveLayoutAs() { mlCalls << "saveLayoutAs"; }
    void slot_openExports() { mlCalls << "openExports"; }
};

namespace {
// Names the actions in display order, with "-" for a separator. The action that opens a submenu
// has no object name here, so its menu's name is used: the menu bar yields "menuFile", not an
// empty string. An unnamed action must therefore have a menu, because menu() is dereferenced.
QStringList entries(const QWidget *apMenuOrBar)
{
    QStringList l;
    for (QAction *a : apMenuOrBar->actions())
        l << (a->isSeparator() ? QStringLiteral("-") : a->objectName().isEmpty() ? a->menu()->objectName() : a->objectName());
    return l;
}

// QIcon has no equality operator, so icons are compared as rendered 16x16 images, pixel by pixel.
// A null icon gives a null image. aeState chooses between the unchecked (Off) and the checked (On)
// picture.
QImage iconImage(const QIcon &aIcon, QIcon::State aeState = QIcon::Off)
{
    return aIcon.pixmap(16, 16, QIcon::Normal, aeState).toImage();
}
} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each test and around
// each data row. Every run so starts with its own settings environment, and nothing stored by one
// row reaches the next.
class tst_Forms : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mainWindowWidgets();
    void mainWindowActionsAndMenus();
    void mainWindowConnections();
    void siteEditorForm();
    void aboutBox();
    void preferencesLoad_data();
    void preferencesLoad();
    void preferencesStore();

private:
    // Replaces mpDb with the result of another open(). The tests call it after a dialog has stored
    // something, so that the values are read back through a newly opened database.
    void openDb() { mpDb = mpEnv->open(); }
    tcTestSettingsDb *mpEnv = nullptr;
    // Obtained from mpEnv and not deleted by this class; cleanup() merely clears the pointer once
    // the environment is gone.
    CqlDb *mpDb = nullptr;
};

void tst_Forms::init()
{
    mpEnv = new tcTestSettingsDb;
    openDb();
}

void tst_Forms::cleanup()
{
    delete mpEnv;
    mpEnv = nullptr;
    mpDb = nullptr;
}

void tst_Forms::mainWindowWidgets()
{
    tcFormHost window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(1045, 508));
    QCOMPARE(window.centralWidget(), ui.centralWidget);
    QCOMPARE(ui.tabControlPanel->currentIndex(), 0);
    QCOMPARE(ui.tabControlPanel->count(), 3);
    QCOMPARE(ui.tabControlPanel->tabText(0), QStringLiteral("Servers / Sites"));
    QCOMPARE(ui.tabControlPanel->tabText(1), QStringLiteral("Layouts"));
    QCOMPARE(ui.tabControlPanel->tabText(2), QStringLiteral("Sequences"));
    // The index is the position in the splitter: the control panel comes first, the video area
    // second.
    QCOMPARE(ui.splitter->widget(0), ui.tabControlPanel);
    QCOMPARE(ui.splitter->widget(1), ui.frame_videos);

    // The form must create the derived tree, not a plain QTreeWidget; the cast gives null for the
    // base class.
    QVERIFY(qobject_cast<ServerSitesTree *>(ui.treeWidget_sites));
    QVERIFY(ui.treeWidget_sites->isHeaderHidden());
    // The header text is kept in the header item and can be read although the header is hidden.
    QCOMPARE(ui.treeWidget_sites->headerItem()->text(0), QStringLiteral("Servers / Sites"));
    // With this policy Qt emits customContextMenuRequested and shows no menu by itself, so whoever
    // uses the form has to answer that signal.
    QCOMPARE(ui.treeWidget_sites->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(ui.treeWidget_sites->sizePolicy().verticalStretch(), 2);
    QVERIFY(ui.treeWidget_layouts->isHeaderHidden());
    QVERIFY(ui.treeWidget_sequences->isHeaderHidden());

    // the sequence buttons: pause checked at start, play and pause exclusive
    QVERIFY(ui.pushButton_pauseSeq->isChecked());
    QVERIFY(!ui.pushButton_playSeq->isChecked());
    // Both buttons are read after the click. Looking at the play button alone would also pass if
    // the two were independent of each other.
    ui.pushButton_playSeq->click();
    QVERIFY(ui.pushButton_playSeq->isChecked());
    QVERIFY(!ui.pushButton_pauseSeq->isChecked());
    // Equal images here would mean that the play button has no separate picture for its checked
    // state.
    QVERIFY(iconImage(ui.pushButton_playSeq->icon()) != iconImage(ui.pushButton_playSeq->icon(), QIcon::On));
    QVERIFY(!iconImage(ui.pushButton_pauseSeq->icon()).isNull());

    // Written as a code point, so the comparison does not depend on the encoding of this source
    // file.
    QCOMPARE(ui.pushButton_toggleDock->text(), QString(QChar(0x25C4)));
    QCOMPARE(ui.pushButton_toggleDock->toolTip(), QStringLiteral("Toggle the Dome Control dock"));
    QCOMPARE(ui.pushButton_toggleDock->maximumSize(), QSize(16, 80));
    QCOMPARE(ui.pushButton_toggleDock->font().styleStrategy(), QFont::PreferAntialias);
    QCOMPARE(ui.verticalLayout->spacing(), 0);
}

void tst_Forms::mainWindowActionsAndMenus()
{
    tcFormHost window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // Comparing whole lists makes the order part of the check: a missing, an extra or a moved
    // entry fails. The names here are those of the menus, since the actions that open them are
    // unnamed.
    QCOMPARE(entries(ui.menuBar),
             (QStringList{"menuFile", "menuSettings", "menuLayouts", "menuHelp", "menuDiagnostics"}));
    QCOMPARE(entries(ui.menuFile),
             (QStringList{"action_backupData", "action_restoreData", "action_openExports", "action_exit"}));
    QCOMPARE(entries(ui.menuSettings), (QStringList{"action_serverSites", "action_newSequence",
                                                    "action_preferences", "action_bulkupdates"}));
    QCOMPARE(entries(ui.menuLayouts), (QStringList{"action_newLayout", "action_saveLayout", "action_saveLayoutAs"}));
    QCOMPARE(entries(ui.menuHelp), (QStringList{"action_barGettingStarted", "action_about", "action_userManual"}));
    // The logging submenu appears as one entry under its menu's name; its own content is compared
    // separately below.
    QCOMPARE(entries(ui.menuDiagnostics),
             (QStringList{"action_useFrameBuffer", "action_showVideoStats", "action_hiliteGridBtns",
                          "action_recordFrames", "action_dumpObjects", "action_openDiagnosticMonitor",
                          "menu_loggingComponents", "-", "action_saveDiagSettings"}));
    QCOMPARE(entries(ui.menu_loggingComponents),
             (QStringList{"action_logFuncEntry", "action_logFuncExit", "action_logRTSPDiags", "action_logHTTPDiags",
                          "action_logUserActs", "action_logSigSlots", "action_logConnections",
                          "action_logInformation", "-", "action_logSelectAll", "action_logClearAll"}));
    QCOMPARE(ui.menu_loggingComponents->title(), QStringLiteral("Logging Components"));
    // Two of these actions are shared with the menus: action_serverSites with Settings and
    // action_barGettingStarted with Help. Changing the text or state of either one changes it in
    // both places. The other two belong to the tool bar and have their own counterparts in the
    // menus.
    QCOMPARE(entries(ui.mainToolBar), (QStringList{"action_serverSites", "action_barLayouts", "action_barNewSequence",
                                                   "action_barGettingStarted"}));
    QCOMPARE(ui.mainToolBar->iconSize(), QSize(14, 14));
    QCOMPARE(ui.mainToolBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(ui.mainToolBar->windowTitle(), QStringLiteral("Show Toolbar"));
    QCOMPARE(window.toolBarArea(ui.mainToolBar), Qt::TopToolBarArea);

    // "Visit Website" is in the Help menu and the tool bar, but hidden
    QVERIFY(!ui.action_barGettingStarted->isVisible());
    QCOMPARE(ui.action_barGettingStarted->text(), QStringLiteral("Visit Website"));
    // diagnostics switches are checkable, "Record Frames" is not
    QVERIFY(!ui.action_recordFrames->isCheckable());
    // The object name in the failure message tells which action of the loop is not checkable.
    for (QAction *a : {ui.action_showVideoStats, ui.action_useFrameBuffer, ui.action_hiliteGridBtns,
                       ui.action_logFuncEntry, ui.action_logFuncExit, ui.action_logRTSPDiags, ui.action_logUserActs,
                       ui.action_logSigSlots, ui.action_logHTTPDiags, ui.action_logConnections,
                       ui.action_logInformation})
        QVERIFY2(a->isCheckable(), qPrintable(a->objectName()));
    QVERIFY(!ui.action_logSelectAll->isCheckable());
    // the same plus icon for "Add Server / Site" and the tool-bar "New Sequence"
    const QImage plus = iconImage(ui.action_serverSites->icon());
    // Two null images compare equal, so without this check a picture missing from both actions
    // would pass the next comparison.
    QVERIFY(!plus.isNull());
    QCOMPARE(iconImage(ui.action_barNewSequence->icon()), plus);
    QCOMPARE(ui.action_serverSites->toolTip(), QStringLiteral("Add or search for a new server/site"));
    // A tool button takes its label from iconText(), which is why that is checked here and not the
    // action's text.
    QCOMPARE(ui.action_barLayouts->iconText(), QStringLiteral("New Layout"));
    QCOMPARE(ui.action_barLayouts->toolTip(), QStringLiteral("Create a layout"));
    QCOMPARE(ui.action_preferences->text(), QStringLiteral("Preferences..."));
    // findChildren() searches recursively and also returns the unnamed actions that open the
    // menus, so the test is limited to actions the form has named.
    for (QAction *a : window.findChildren<QAction *>()) {
        if (!a->objectName().isEmpty())
            QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->objectName()));
    }
}

void tst_Forms::mainWindowConnections()
{
    tcFormHost window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // Pairs each action with the entry its slot leaves in mlCalls. Two of the logging actions
    // stand here, and both must arrive at the same slot, "loggingChanged".
    const QList<QPair<QAction *, QString>> wired{
        {ui.action_backupData, "backupData"},     {ui.action_restoreData, "restoreData"},
        {ui.action_preferences, "preferences"},   {ui.action_bulkupdates, "bulkUpdates"},
        {ui.action_newLayout, "newLayout"},       {ui.action_about, "helpAbout"},
        {ui.action_saveLayout, "saveLayout"},     {ui.action_showVideoStats, "showVideoStats"},
        {ui.action_recordFrames, "recordFrames"}, {ui.action_useFrameBuffer, "useFrameBuffer"},
        {ui.action_saveDiagSettings, "saveDiagSettings"}, {ui.action_logFuncEntry, "loggingChanged"},
        {ui.action_logClearAll, "loggingChanged"}, {ui.action_dumpObjects, "dumpObjects"},
        {ui.action_clearLayout, "clearLayout"},   {ui.action_hiliteGridBtns, "hiliteGridBtns"},
        {ui.action_saveLayoutAs, "saveLayoutAs"}, {ui.action_openExports, "openExports"}};
    for (const auto &w : wired) {
        // Clearing the list first ties the result to this one action. Triggering action_about must
        // leave exactly ["helpAbout"]; a second connection would give ["helpAbout", "helpAbout"],
        // and a missing one an empty list.
        window.mlCalls.clear();
        w.first->trigger();
        QCOMPARE(window.mlCalls, QStringList{w.second});
    }
    // left to the main window itself
    window.mlCalls.clear();
    // If the form connected one of these to a slot of the host, its name would appear in mlCalls
    // and the check for an empty list would fail.
    for (QAction *a : {ui.action_serverSites, ui.action_barLayouts, ui.action_saveFavLayout, ui.action_newSequence,
                       ui.action_barNewSequence, ui.action_userManual, ui.action_openDiagnosticMonitor,
                       ui.action_barGettingStarted})
        a->trigger();
    QVERIFY(window.mlCalls.isEmpty());
    // The window has to be shown first: a window that was not shown is invisible anyway, and the
    // check after action_exit would pass without anything being closed.
    window.show();
    ui.action_exit->trigger();
    QVERIFY(!window.isVisible());
}

void tst_Forms::siteEditorForm()
{
    QDialog dlg;
    Ui_ServerSiteDlg ui;
    ui.setupUi(&dlg);
    QCOMPARE(dlg.objectName(), QStringLiteral("ServerSiteDlg"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Server/Site Details"));
    QCOMPARE(dlg.size(), QSize(370, 452));
    QCOMPARE(dlg.minimumSize(), QSize(370, 400));
    // As with the site tree, the form must create the special input widget and not its base class,
    // or the cast gives null.
    QVERIFY(qobject_cast<tcIpInput *>(ui.frmIPAddr));
    QCOMPARE(ui.frmIPAddr->frameShape(), QFrame::NoFrame);

    // ports: 0 shows "auto", anything else the number
    QCOMPARE(ui.spnWebPort->text(), QStringLiteral("auto"));
    QCOMPARE(ui.spnVidPort->text(), QStringLiteral("auto"));
    // 65535 is the highest TCP or UDP port number.
    QCOMPARE(ui.spnWebPort->maximum(), 65535);
    ui.spnWebPort->setValue(8080);
    QCOMPARE(ui.spnWebPort->text(), QStringLiteral("8080"));
    // 1 is the nearest value to 0, so this shows that "auto" belongs to 0 alone and not to a range
    // of low ports.
    ui.spnVidPort->setValue(1);
    QCOMPARE(ui.spnVidPort->text(), QStringLiteral("1"));

    // the DDNS name refuses a 33rd character
    QTest::keyClicks(ui.edtDDNSName, QString(33, QLatin1Char('a')));
    // Of 33 key presses 32 arrive: the field silently drops the last one and keeps what was typed
    // before.
    QCOMPARE(ui.edtDDNSName->text().size(), 32);

    QCOMPARE(ui.edtPassword->echoMode(), QLineEdit::Password);
    QVERIFY(!ui.chkIgnoreMinor->isEnabled());
    // isEnabled() is also false for a child of a disabled parent, so the loop covers the
    // containers too. A control added to the form in a disabled state fails here until it is
    // excluded like chkIgnoreMinor.
    for (QWidget *w : dlg.findChildren<QWidget *>()) {
        if (w != ui.chkIgnoreMinor)
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }
    QCOMPARE(ui.lblSiteName->text(), QStringLiteral("Name:"));
    QCOMPARE(ui.lblHostType->text(), QStringLiteral("IP Address:"));
    QCOMPARE(ui.lblDDNSHint->text(), QStringLiteral("(prefix only)"));
    QCOMPARE(ui.btnCheckSite->text(), QStringLiteral("Check Site"));
    QCOMPARE(ui.btnSiteLocate->text(), QStringLiteral("Site Locate"));
    QCOMPARE(ui.lblHiStream->text(), QStringLiteral("High Res"));
    QCOMPARE(ui.lblLoStream->text(), QStringLiteral("Low Res"));
    for (QLabel *icon : {ui.icnSiteName, ui.icnSiteType, ui.icnHostType, ui.icnWebPort, ui.icnUserID,
                         ui.icnPassword, ui.icnStreams}) {
        // A resource path that does not resolve leaves a null pixmap. ReturnByValue selects the
        // overload that returns a QPixmap instead of a pointer.
        QVERIFY2(!icon->pixmap(Qt::ReturnByValue).isNull(), qPrintable(icon->objectName()));
        QCOMPARE(icon->maximumSize(), QSize(20, 20));
    }
    QCOMPARE(ui.formLayout->horizontalSpacing(), 5);

    // OK and Cancel end the dialog through accept() and reject()
    dlg.show();
    ui.bboxBottom->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // The first click has closed the dialog, so it is shown again. The order matters as well: a
    // new dialog's result is 0, which equals Rejected, so Cancel is tested after OK has left
    // Accepted behind.
    dlg.show();
    ui.bboxBottom->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
}

void tst_Forms::aboutBox()
{
    {
        // The bare form is examined first, in its own scope. It has the title "Dialog" and a
        // visible marker, so the title "About" and the hidden marker found further down are the
        // work of AboutDlg.
        QDialog plain;
        Ui_AboutDlg form;
        form.setupUi(&plain);
        QCOMPARE(plain.windowTitle(), QStringLiteral("Dialog"));
        QVERIFY(!form.lblBulkUpdates->isHidden()); // the form alone shows the marker
        QCOMPARE(form.lblBulkUpdates->text(), QStringLiteral("*** Bulk updates enabled ***"));
        QCOMPARE(form.buttonBox->standardButtons(), QDialogButtonBox::Ok);
        QCOMPARE(form.label_icon->minimumSize(), QSize(100, 100));
        QCOMPARE(form.label_icon->maximumSize(), QSize(100, 100));
    }
    // The three arguments come back as the window title, the text of "label" and the picture in
    // "label_icon".
    AboutDlg dlg(QStringLiteral("About"), QStringLiteral("Corvalisten CMS"),
                 QStringLiteral(":/CQClient/resources/CQClient.svg"));
    // The widgets are reached by object name, so renaming one in the form means renaming it here.
    auto *marker = dlg.findChild<QLabel *>(QStringLiteral("lblBulkUpdates"));
    auto *icon = dlg.findChild<QLabel *>(QStringLiteral("label_icon"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About"));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("Corvalisten CMS"));
    QVERIFY(!icon->pixmap(Qt::ReturnByValue).isNull());
    // isHidden() is used because the dialog is not shown yet: isVisible() would be false for every
    // child, while isHidden() is true just for those hidden explicitly.
    QVERIFY(marker->isHidden());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // six presses do nothing, the seventh switches bulk updates on, saved at once
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(icon, Qt::LeftButton);
    QVERIFY(marker->isHidden());
    QTest::mouseClick(dlg.findChild<QLabel *>(QStringLiteral("label")), Qt::LeftButton); // not on the logo
    // The click on the text must not restart the count: six earlier presses plus this one make
    // seven. After a restart this would be the first press and the marker would stay hidden.
    QTest::mouseClick(icon, Qt::LeftButton);
    QVERIFY(!marker->isHidden());
    openDb();
    QCOMPARE(mpDb->value(tnConst::kBulkUpdates).toBool(), true);
    // The count starts over after a switch, so it takes seven further presses to turn bulk updates
    // off again.
    for (int i = 0; i < 7; ++i)
        QTest::mouseClick(icon, Qt::LeftButton);
    QVERIFY(marker->isHidden());
    // There is no openDb() before this read: the database opened above must already show the
    // change the dialog has made.
    QCOMPARE(mpDb->value(tnConst::kBulkUpdates).toBool(), false);
}

void tst_Forms::preferencesLoad_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<int>("minHeight");
    QTest::addColumn<int>("maxViewers");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("names");
    QTest::addColumn<bool>("stamps");
    // With nothing stored the dialog falls back to its defaults: 500, 4, "normal" and both
    // overlays on.
    QTest::newRow("empty") << QJsonObject() << 500 << 4 << "normal" << true << true;
    QTest::newRow("clipped") << QJsonObject{{"viewerFormat", "clipped"}, {"viewerOverlay", false}} << 500 << 4
                             << "clipped" << false << true;
    // This row turns off the time stamps and the one before it the names, so mixing up the two
    // overlay keys would fail both rows.
    QTest::newRow("distorted") << QJsonObject{{"viewerFormat", "distorted"}, {"viewerTimeOverlay", false}} << 500 << 4
                               << "distorted" << true << false;
    // The format is matched with regard to case: "Clipped" is not "clipped", so the default
    // "normal" is shown.
    QTest::newRow("case differs") << QJsonObject{{"viewerFormat", "Clipped"}} << 500 << 4 << "normal" << true << true;
    // Values above the range are cut to its upper end, 12000 to 9999 and 150 to 99; they are not
    // replaced by the defaults 500 and 4.
    QTest::newRow("clamped") << QJsonObject{{"hirez_minheight", 12000}, {"hirez_maxviewers", 150}} << 9999 << 99
                             << "normal" << true << true;
}

void tst_Forms::preferencesLoad()
{
    QFETCH(QJsonObject, stored);
    QFETCH(int, minHeight);
    QFETCH(int, maxViewers);
    QFETCH(QString, format);
    QFETCH(bool, names);
    QFETCH(bool, stamps);
    // The values have to be stored before the dialog is constructed, because the getters are read
    // straight after construction.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        mpDb->setValue(it.key(), it.value());
    PreferencesDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Preferences"));
    // The flag would put a "?" help button in the title bar on Windows.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dlg.minHeight(), minHeight);
    QCOMPARE(dlg.maxViewers(), maxViewers);
    QCOMPARE(dlg.viewerFormat(), format);
    QCOMPARE(dlg.showNames(), names);
    QCOMPARE(dlg.showTimestamps(), stamps);

    // accepting unchanged stores only when a stored value differs from what is shown
    const bool differs = stored.contains("hirez_minheight") || stored.value("viewerFormat") == "Clipped";
    // True for the last two rows: "Clipped" is shown as "normal", and 12000 and 150 are shown as
    // 9999 and 99. A missing key is no difference: the "empty" row shows defaults throughout and
    // still stores nothing.
    QCOMPARE(dlg.storeChanges(), differs);
    openDb();
    if (differs) {
        // In the "case differs" row just the format differs, yet 500 and 4 are expected here: one
        // difference writes the other values as well. A missing key would read as 0.
        QCOMPARE(mpDb->value("hirez_minheight").toInt(), minHeight);
        QCOMPARE(mpDb->value("hirez_maxviewers").toInt(), maxViewers);
        QCOMPARE(mpDb->value("viewerFormat").toString(), format);
    } else {
        // Undefined means that the key is absent, which a stored default of 500 would not be. None
        // of the rows that come here has put this key in.
        QVERIFY(mpDb->value("hirez_minheight").isUndefined());
    }
}

void tst_Forms::preferencesStore()
{
    PreferencesDlg dlg;
    // The database is empty, so this moves the time stamps away from their default of true.
    dlg.findChild<QCheckBox *>(QStringLiteral("checkBox_timestamps"))->setChecked(false);
    dlg.findChild<QRadioButton *>(QStringLiteral("radioButton_clip"))->setChecked(true);
    QCOMPARE(dlg.viewerFormat(), QStringLiteral("clipped"));
    // The radio buttons exclude each other, so this choice takes back "clipped", and only the last
    // one counts when storing.
    dlg.findChild<QRadioButton *>(QStringLiteral("radioButton_distort"))->setChecked(true);
    QCOMPARE(dlg.viewerFormat(), QStringLiteral("distorted"));
    QVERIFY(dlg.storeChanges());
    // all five reach the file in the one save
    openDb();
    // The limits and the name overlay were not touched; their defaults 4, 500 and true are written
    // together with the two changes.
    QCOMPARE(mpDb->value("hirez_maxviewers").toInt(), 4);
    QCOMPARE(mpDb->value("hirez_minheight").toInt(), 500);
    QCOMPARE(mpDb->value("viewerFormat").toString(), QStringLiteral("distorted"));
    // The fallback passed to toBool() is the opposite of the expected value here and in the next
    // line, so a key that was not written fails instead of passing by default.
    QCOMPARE(mpDb->value("viewerOverlay").toBool(false), true);
    QCOMPARE(mpDb->value("viewerTimeOverlay").toBool(true), false);
    // a cancelled dialog changes nothing: nothing is stored unless asked
    PreferencesDlg again;
    // This dialog was loaded from the values just stored and shows them unchanged. reject() adds
    // no difference, so storeChanges() has nothing to write and returns false.
    again.reject();
    QVERIFY(!again.storeChanges());
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(tst_Forms)
#include "tst_forms.moc"
