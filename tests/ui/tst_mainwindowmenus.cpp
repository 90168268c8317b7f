// The main window's menu commands: the logging components' "Select All" and
// "Clear All", the about box and "Bulk Updates...", adding and removing a
// device, backup through the File menu.
#include "aboutdlg.h"
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "deviceinfo.h"
#include "ipinput.h"
#include "logging.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "serversitedlg.h"
#include "settingsbackup.h"
#include "sitecommands.h"
#include "uiforms.h"
#include "uitestdb.h"

#include <QLabel>
#include <QTimer>
#include <QtTest>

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

private:
    tcTestSettingsDb mDb;
    MainWindow *mpWindow = nullptr;
    QTemporaryDir mDir;
};

void tst_MainWindowMenus::initTestCase()
{
    registerConnectionNodeTypes();
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    mDb.open();
    // The empty site tree opens the site editor at start-up: the operator cancels it.
    tcSiteCommands::setDialogRunner([](ServerSiteDlg &) { return int(QDialog::Rejected); });
    mpWindow = new MainWindow;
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
    ui->action_logHTTPDiags->trigger();
    QCOMPARE(gnLogMask.load(), 0x20);
    ui->action_logClearAll->trigger();
}

void tst_MainWindowMenus::aboutSeventhClick()
{
    Ui_MainWindow *ui = mpWindow->form();
    QVERIFY(!gpSettingsDb->value(tnConst::kBulkUpdates).toBool(false));
    QString title, text;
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
    tcSettingsBackup::setFileNameHook([&](QWidget *, bool abSave, const QString &, const QString &, const QString &) {
        return abSave ? file : QString();
    });
    mpWindow->form()->action_backupData->trigger();
    tcSettingsBackup::setFileNameHook(nullptr);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("{\n"));
}

QTEST_MAIN(tst_MainWindowMenus)
#include "tst_mainwindowmenus.moc"
