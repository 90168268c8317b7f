// The main window's menu commands: the logging components' "Select All" and
// "Clear All", the about box and "Bulk Updates...", adding and removing a
// device, backup through the File menu, preferences, the user guide and the
// exports folder.
#include "aboutdlg.h"
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "clipexporter.h"
#include "cqldb.h"
#include "desktopopener.h"
#include "deviceinfo.h"
#include "dvrecorder.h"
#include "ipinput.h"
#include "logging.h"
#include "mainwindow.h"
#include "preferencesdlg.h"
#include "messagebox.h"
#include "serversitedlg.h"
#include "settingsbackup.h"
#include "sitecommands.h"
#include "uiforms.h"
#include "uitestdb.h"
#include "videoviewer.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QUrl>
#include <QTimer>
#include <QtTest>

// Drives one real MainWindow through its menu actions and checks what each leaves behind: the log
// mask, stored settings, connections, a backup file, message boxes and opened URLs. The window and
// the settings database are built once in initTestCase() and shared, so the test slots, which run
// in declaration order, see each other's changes. Dialogs and boxes that would wait for an
// operator are answered by hooks or by a timer that fires inside the dialog's own event loop.
// Hooks are global, so one that captures a test's locals has to be replaced before that test ends.
class tst_MainWindowMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loggingSelectAndClear();
    void aboutSeventhClick();
    void addAndRemoveDevice();
    void backupFromMenu();
    void preferencesTakeEffect();
    void userGuideAndExportsFolder_data();
    void userGuideAndExportsFolder();

private:
    // Opened before the window is built and closed after it is deleted, so the window never
    // outlives its settings.
    tcTestSettingsDb mDb;
    MainWindow *mpWindow = nullptr;
    QTemporaryDir mDir;
};

void tst_MainWindowMenus::initTestCase()
{
    registerConnectionNodeTypes();
    // Default answer for the whole run; a test that installs its own box hook puts this one back.
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    mDb.open();
    // The empty site tree opens the site editor at start-up: the operator cancels it.
    tcSiteCommands::setDialogRunner([](ServerSiteDlg &) { return int(QDialog::Rejected); });
    mpWindow = new MainWindow;
    // Set before slot_startup() runs, and cleared in cleanupTestCase() before the delete so that
    // it never dangles.
    gpMainWindow = mpWindow;
    mpWindow->slot_startup();
}

void tst_MainWindowMenus::cleanupTestCase()
{
    tcSiteCommands::setDialogRunner(nullptr);
    tnMsgBox::setHook(nullptr);
    gpMainWindow = nullptr;
    delete mpWindow;
    mDb.close();
}

void tst_MainWindowMenus::loggingSelectAndClear()
{
    Ui_MainWindow *ui = mpWindow->form();
    const QList<QAction *> components{ui->action_logFuncEntry,  ui->action_logFuncExit,    ui->action_logRTSPDiags,
                                      ui->action_logHTTPDiags,  ui->action_logUserActs,    ui->action_logSigSlots,
                                      ui->action_logConnections, ui->action_logInformation};
    ui->action_logSelectAll->trigger();
    QCOMPARE(gnLogMask.load(), -1); // every bit, also those no component uses
    for (QAction *a : components)
        QVERIFY2(a->isChecked(), qPrintable(a->objectName()));
    ui->action_logClearAll->trigger();
    QCOMPARE(gnLogMask.load(), 0);
    for (QAction *a : components)
        QVERIFY2(!a->isChecked(), qPrintable(a->objectName()));
    // From an empty mask one trigger checks the action. Comparing the whole mask with 0x20 proves
    // that this bit is set and that no other came with it.
    ui->action_logHTTPDiags->trigger();
    QCOMPARE(gnLogMask.load(), 0x20);
    ui->action_logClearAll->trigger();
}

void tst_MainWindowMenus::aboutSeventhClick()
{
    Ui_MainWindow *ui = mpWindow->form();
    // The setting must start off, or finding it on after the clicks would prove nothing.
    QVERIFY(!gpSettingsDb->value(tnConst::kBulkUpdates).toBool(false));
    QString title, text;
    // Queued before the trigger because trigger() returns only once the modal dialog closes; the
    // dialog's event loop runs this lambda. Title and text are only copied here and compared
    // afterwards, since a failed check inside the lambda would return before accept() and leave
    // the dialog open.
    QTimer::singleShot(0, this, [&] {
        auto *dlg = qobject_cast<AboutDlg *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        title = dlg->windowTitle();
        text = dlg->findChild<QLabel *>("label")->text();
        auto *icon = dlg->findChild<QLabel *>("label_icon");
        for (int i = 0; i < 7; ++i)
            QTest::mouseClick(icon, Qt::LeftButton);
        dlg->accept();
    });
    ui->action_about->trigger();
    QCOMPARE(title, QString("About Corvalisten\u00ae CMS"));
    QVERIFY(text.startsWith(QString("Corvalisten\u00ae CMS\n\nVersion: Windows v1.4.0\n\nBuild Date: 2022-03-01\n\n")));
    QVERIFY(gpSettingsDb->value(tnConst::kBulkUpdates).toBool(false));
    QVERIFY(ui->action_bulkupdates->isVisible());
}

void tst_MainWindowMenus::addAndRemoveDevice()
{
    tcSiteCommands::setDialogRunner([](ServerSiteDlg &dlg) {
        auto *f = dlg.form();
        f->edtSiteName->setText("Srv");
        f->frmIPAddr->setText("127.0.0.1");
        f->edtUserID->setText("admin");
        dlg.accept(); // "Site Not Validated" answered Yes
        // The dialog's own result is passed on, so an accept() that did not finish the dialog is
        // not reported as accepted.
        return dlg.result();
    });
    mpWindow->form()->action_serverSites->trigger();
    QVERIFY(gpSettingsDb->findServer("Srv"));
    QVERIFY(mpWindow->connections()->getConnection("Srv"));
    QVERIFY(!mpWindow->connections()->isActive("Srv"));
    mpWindow->removeNode("Srv");
    QVERIFY(!mpWindow->connections()->getConnection("Srv"));
}

void tst_MainWindowMenus::backupFromMenu()
{
    const QString file = mDir.filePath("menu.JSON");
    // An empty name is what a cancelled file dialog gives, so only a save request gets the path.
    // The lambda refers to the local file name and is removed right after the trigger.
    tcSettingsBackup::setFileNameHook([&](QWidget *, bool abSave, const QString &, const QString &,
                                       const QString &, QString *) {
        return abSave ? file : QString();
    });
    mpWindow->form()->action_backupData->trigger();
    tcSettingsBackup::setFileNameHook(nullptr);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("{\n"));
}

void tst_MainWindowMenus::preferencesTakeEffect()
{
    const tpLayoutRecord layout = mpWindow->currentLayout();
    QVERIFY(layout);
    const tpVideoViewer tile = LayoutTiles(*layout).viewerAt(0);
    QVERIFY(tile);
    // The tile needs a source to have a name to show. The non-empty check below gives the later
    // empty comparison its meaning.
    tile->setSource(QSharedPointer<DVChannel>::create("c1", 1, "R"), false);
    LayoutTiles(*layout).applyOverlaySetting();
    QVERIFY(!tile->overlayText().isEmpty());
    // The operator turns the names off and picks "clip to fit".
    QObject context;
    bool seen = false;
    // The context object cancels the timer if no dialog ever ran it; otherwise it could fire in a
    // later test and write to a dead "seen".
    QTimer::singleShot(0, &context, [&seen] {
        auto *dlg = qobject_cast<PreferencesDlg *>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        seen = true;
        dlg->findChild<QCheckBox *>("checkBox_names")->setChecked(false);
        dlg->findChild<QRadioButton *>("radioButton_clip")->setChecked(true);
        dlg->accept();
    });
    mpWindow->form()->action_preferences->trigger();
    QVERIFY2(seen, "no Preferences dialog");
    // The fallback is true, so a setting that was never stored fails here too.
    QCOMPARE(gpSettingsDb->value(tnConst::kViewerOverlay).toBool(true), false);
    QCOMPARE(gpSettingsDb->value(tnConst::kViewerFormat).toString(), QStringLiteral("clipped"));
    // The test does not apply the overlay setting again, so the command itself must have refreshed
    // the tile.
    QCOMPARE(tile->overlayText(), QString());
    tile->setSource({}, false);
}

// "guide" picks the command, "present" says whether its target can be reached, "launcher" is what
// the fake opener returns, and "title" is the first box expected, empty for none.
void tst_MainWindowMenus::userGuideAndExportsFolder_data()
{
    QTest::addColumn<bool>("guide");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("launcher");
    QTest::addColumn<QString>("title");
    QTest::newRow("guide missing") << true << false << true << "File not Found";
    QTest::newRow("guide opened") << true << true << true << "";
    QTest::newRow("guide without launcher") << true << true << false << "Unable to Open";
    QTest::newRow("exports opened") << false << true << true << "";
    QTest::newRow("exports without launcher") << false << true << false << "Unable to Open";
    QTest::newRow("exports cannot be made") << false << false << true << "Export Folder not Found";
}

void tst_MainWindowMenus::userGuideAndExportsFolder()
{
    QFETCH(bool, guide);
    QFETCH(bool, present);
    QFETCH(bool, launcher);
    QFETCH(QString, title);
    // the exports folder lives in a Documents folder of our own
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Redirected before exportDir() is asked, so that the path falls inside the temporary home.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    const QString path = guide ? tnDesktop::userGuidePath() : tcClipExporter::exportDir();
    QVERIFY(path.startsWith(guide ? QCoreApplication::applicationDirPath() : home.path()));
    QFile file(guide ? path : home.filePath("Documents"));
    // "guide opened" creates the guide and "guide missing" does not; "exports cannot be made"
    // creates the blocking file and "exports opened" does not. An empty file is enough.
    if (guide ? present : !present) // a file where the Documents folder would be cannot hold it
        QVERIFY(file.open(QIODevice::WriteOnly));
    QList<QUrl> opened;
    tnDesktop::setOpener([&](const QUrl &url) {
        opened << url;
        return launcher;
    });
    QStringList boxes;
    // Each box adds two entries, so index 0 is the first title and index 1 its text.
    tnMsgBox::setHook([&](const tnMsgBox::tsBoxRequest &r) {
        boxes << r.strTitle << r.strText;
        return QMessageBox::Ok;
    });
    (guide ? mpWindow->form()->action_userManual : mpWindow->form()->action_openExports)->trigger();
    // Hooks, file and environment are put back before the comparisons, because a failing one
    // leaves the function at once.
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    tnDesktop::setOpener(nullptr);
    // Closes the file first if it is open. The guide lies under the application directory, where a
    // leftover would spoil the next "guide missing" run.
    file.remove();
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // value(0) of an empty list is an empty string, which matches the rows that expect no box.
    QCOMPARE(boxes.value(0), title);
    if (title == "File not Found" || title == "Unable to Open")
        QVERIFY2(boxes.value(1).contains(QDir::toNativeSeparators(path)), qPrintable(boxes.value(1)));
    // A failing launcher is still asked once: "guide without launcher" expects one URL as well as
    // the box.
    QCOMPARE(opened.size(), present ? 1 : 0);
    if (present)
        QCOMPARE(opened.at(0), QUrl::fromLocalFile(path));
}

QTEST_MAIN(tst_MainWindowMenus)
#include "tst_mainwindowmenus.moc"
