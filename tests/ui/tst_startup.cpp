// The client's start-up, login and teardown, each scenario in a child process.
#include "appglobals.h"
#include "clientmain.h"
#include "cqldb.h"
#include "messagebox.h"
#include "settingsbackup.h"
#include "settingsfiles.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStyle>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
int runScenario(const QByteArray &scenario, int &argc, char **argv)
{
    CqlDb::setDataDirOverride(qEnvironmentVariable("CQ_DATA_DIR"));
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
        fprintf(stderr, "BOX %s: %s\n", qPrintable(r.strTitle), qPrintable(r.strText));
        return QMessageBox::Ok;
    });
    setLoginDialogHook([scenario](QDialog *dlg) {
        QTimer::singleShot(0, dlg, [dlg, scenario] {
            if (scenario == "reject") {
                dlg->reject();
                return;
            }
            const QString password = qEnvironmentVariable("CQ_LOGIN_PASSWORD", "pa55word");
            dlg->findChild<QLineEdit *>("edtUser")->setText("admin");
            dlg->findChild<QLineEdit *>("edtPassword")->setText(password);
            if (auto *confirm = dlg->findChild<QLineEdit *>("edtConfirmPW"))
                confirm->setText(password);
            // A save that cannot be completed, from the login's own on or only at exit.
            auto failSaves = [] { tcJsonDatabase::setCommitHook([](const QString &) { return false; }); };
            if (scenario == "login save fails")
                failSaves();
            dlg->accept();
            if (dlg->isVisible()) {
                // The login refused what was typed: say why and end.
                auto *message = dlg->findChild<QLabel *>("lblMessage");
                fprintf(stderr, "LOGIN REFUSED %s\n", message ? qPrintable(message->text()) : "");
                dlg->reject();
                return;
            }
            if (scenario == "exit save fails")
                failSaves();
            // Once the main window runs, close it (or say so and keep running,
            // or restore a backup made of a setting changed since, which
            // restarts the client).
            QTimer::singleShot(300, [scenario] {
                if (gpMainWindow && scenario == "stay") {
                    fprintf(stderr, "RUNNING\n");
                } else if (gpMainWindow && scenario == "restore") {
                    const QString backup = qEnvironmentVariable("CQ_DATA_DIR") + ".backup.json";
                    gpSettingsDb->setValue("restored", "from the backup");
                    QString error;
                    if (!tcSettingsBackup::writeBackup(*gpSettingsDb, backup, &error))
                        fprintf(stderr, "BACKUP %s\n", qPrintable(error));
                    gpSettingsDb->setValue("restored", "not restored", true);
                    tcSettingsBackup::setFileNameHook(
                        [backup](QWidget *, bool, const QString &, const QString &, const QString &, QString *) {
                            return backup;
                        });
                    qputenv("CQ_STARTUP_SCENARIO", "restarted");
                    tcSettingsBackup::runRestore(gpMainWindow, *gpSettingsDb);
                    // The closing write takes its time, as a large file's on a slow disk does.
                    tcJsonDatabase::setCommitHook([](const QString &) {
                        QThread::msleep(3000);
                        return true;
                    });
                } else if (gpMainWindow && scenario == "restarted") {
                    QFile mark(qEnvironmentVariable("CQ_DATA_DIR") + ".restarted");
                    if (mark.open(QIODevice::WriteOnly))
                        mark.write(gpSettingsDb->value("restored").toString().toUtf8());
                    mark.close();
                    gpMainWindow->close();
                } else if (gpMainWindow) {
                    fprintf(stderr, "STYLE %s PALETTE %s\n", qPrintable(QApplication::style()->objectName()),
                            qPrintable(QApplication::palette().color(QPalette::Window).name()));
                    gpMainWindow->close();
                }
            });
        });
    });
    return runClient(argc, argv);
}

QStringList settingsFiles(const QString &dir)
{
    return QDir(dir).entryList({"*.json"}, QDir::Files);
}

// The state letter of a process ('T': stopped), or 0 when there is none.
char processState(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(") ");
    return end < 0 ? 0 : line.at(end + 2);
}
} // namespace

// Stands in for the C library's flock() in this program, Qt's calls included: a scenario
// child given CQ_STOP_AT_MARK ("before" or "after") stops itself once at the lock call
// on the settings folder mark it has just made, before or after taking the lock, and
// waits there until it is let go on (SIGCONT).
extern "C" int flock(int fd, int operation)
{
    static bool stopped = false;
    const char *when = ::getenv("CQ_STOP_AT_MARK");
    bool atMark = false;
    if (when && !stopped) {
        char path[4096];
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), path,
                                     sizeof path - 1);
        atMark = n > 0 && QByteArray(path, int(n)).endsWith("/settings.lock");
        stopped = atMark;
    }
    if (atMark && qstrcmp(when, "before") == 0)
        ::raise(SIGSTOP);
    const int result = int(::syscall(SYS_flock, fd, operation));
    if (atMark && qstrcmp(when, "after") == 0)
        ::raise(SIGSTOP);
    return result;
}

class tst_Startup : public QObject
{
    Q_OBJECT

    // Starts a scenario; its standard error goes to a file when one is named.
    QProcess *start(const QString &scenario, const QString &dataDir, const QString &errorFile = QString())
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CQ_STARTUP_SCENARIO", scenario);
        env.insert("CQ_DATA_DIR", dataDir);
        p->setProcessEnvironment(env);
        if (!errorFile.isEmpty())
            p->setStandardErrorFile(errorFile);
        p->start(QCoreApplication::applicationFilePath(), QStringList());
        return p;
    }
    QProcess *run(const QString &scenario, const QString &dataDir)
    {
        QProcess *p = start(scenario, dataDir);
        p->waitForFinished(60000);
        return p;
    }

private slots:
    void loginThenCloseLeavesOneFile()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        QProcess *p = run("accept", data);
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY2(p->exitCode() == 0, qPrintable(err));
        QCOMPARE(settingsFiles(data).size(), 1);
        QVERIFY2(err.contains("STYLE fusion PALETTE #3c3c3c"), qPrintable(err));
        // The stored operator password is a one-way hash.
        QFile f(data + "/" + settingsFiles(data).first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("pa55word"));
    }

    // The settings folder is the program file's, however the client was launched.
    void folderNamedAfterTheProgramFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("by its path") << "path";
        QTest::newRow("through a link of another name") << "link";
        QTest::newRow("exec -a") << "exec -a";
    }
    void folderNamedAfterTheProgramFile()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString self = QCoreApplication::applicationFilePath();
        const QString link = dir.filePath("corvalisten");
        QVERIFY(QFile::link(self, link));
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CQ_STARTUP_SCENARIO", "accept");
        env.remove("CQ_DATA_DIR");
        env.insert("XDG_DATA_HOME", dir.filePath("share"));
        p->setProcessEnvironment(env);
        if (how == "path")
            p->start(self, QStringList());
        else if (how == "link")
            p->start(link, QStringList());
        else
            p->start("bash", {"-c", "exec -a corvalisten \"$0\"", self});
        QVERIFY(p->waitForFinished(60000));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(p->exitCode() == 0, qPrintable(err));
        const QString folder = dir.filePath("share/" + QFileInfo(self).completeBaseName() + "/CQClient");
        QCOMPARE(settingsFiles(folder).size(), 1);
        QVERIFY(!QFileInfo::exists(dir.filePath("share/corvalisten")));
    }

    void failedSavesAreReported_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("files");
        QTest::newRow("at login") << "login save fails" << 2 << 0;
        QTest::newRow("at exit") << "exit save fails" << 1 << 1;
    }
    void failedSavesAreReported()
    {
        QFETCH(QString, scenario);
        QFETCH(int, boxes);
        QFETCH(int, files);
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        QProcess *p = run(scenario, data);
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(p->exitCode() == 0, qPrintable(err));
        QCOMPARE(err.count("BOX Database Failure: Failed to save user settings: abandoned before the temporary file "
                           "replaced it"),
                 boxes);
        QCOMPARE(settingsFiles(data).size(), files);
        if (files == 1) {
            // What the login saved is what the next start finds.
            CqlDb::setDataDirOverride(data);
            CqlDb db;
            db.open();
            QVERIFY(db.checkUser("admin", "pa55word"));
            CqlDb::setDataDirOverride(QString());
        }
    }

    void rejectedLoginSavesNothing()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        QProcess *p = run("reject", data);
        QCOMPARE(p->exitCode(), 0);
        QCOMPARE(settingsFiles(data).size(), 0);
    }

    void unusableFolderIsFatal()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess *p = run("accept", dir.filePath("file/appdata"));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(p->exitCode() != 0, qPrintable(err));
        QVERIFY(err.contains("Fatal Error"));
    }

    // A damaged newest settings file: the start says so, uses the older one
    // and keeps the damaged one aside; with nothing intact it stops, changing nothing.
    void damagedSettingsAtStart()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        QProcess *first = run("accept", data);
        QCOMPARE(first->exitCode(), 0);
        QCOMPARE(settingsFiles(data).size(), 1);
        const QString newest = data + "/" + settingsFiles(data).first();
        const QString older = data + "/2020-01-01T00-00-00.json";
        QVERIFY(QFile::copy(newest, older));
        QFile f(newest);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.replace("\"tables\"", "\"tablrs\"");
        QVERIFY(f.seek(0) && f.write(bytes) == bytes.size());
        f.close();
        QFile olderFile(older);
        QVERIFY(olderFile.open(QIODevice::ReadWrite));
        QVERIFY(olderFile.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        olderFile.close();

        // Nothing intact: nothing starts and nothing changes.
        QDir stash(dir.filePath("stash"));
        QVERIFY(QDir().mkpath(stash.path()) && QFile::rename(older, stash.filePath("older.json")));
        QProcess *stopped = run("accept", data);
        QString err = QString::fromUtf8(stopped->readAllStandardError());
        QVERIFY2(stopped->exitCode() == kFatalExitStatus, qPrintable(err));
        QVERIFY2(err.contains("BOX Fatal Error: No settings file can be loaded; nothing was changed.\n" + newest +
                              ": damaged: its contents do not match its integrity digest"),
                 qPrintable(err));
        QCOMPARE(QDir(data).entryList(QDir::Files), QStringList{QFileInfo(newest).fileName()});
        QFile damaged(newest);
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), bytes);
        damaged.close();

        // With the older file back, it is used.
        QVERIFY(QFile::rename(stash.filePath("older.json"), older));
        QProcess *second = run("accept", data);
        err = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(second->exitCode() == 0, qPrintable(err));
        QVERIFY2(err.contains("BOX Database Failure: Failed to load last saved settings; using most recent valid "
                              "settings file."),
                 qPrintable(err));
        QVERIFY(QFile::exists(newest + ".bad"));
        QVERIFY(settingsFiles(data).contains("2020-01-01T00-00-00.json"));
        QCOMPARE(settingsFiles(data).size(), 2);
    }

    // A second client on the settings folder of a running one says so and
    // stops, changing nothing; once the first is killed outright, a new start
    // takes the folder over and finds what the first saved.
    void secondClientIsRefused()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        QProcess &first = *start("stay", data);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += first.readAllStandardError()).contains("RUNNING"), 60000);
        auto snapshot = [&data] { return tnSettingsFiles::folderFiles(data); };
        const auto before = snapshot();
        QCOMPARE(settingsFiles(data).size(), 1);

        QProcess *second = run("accept", data);
        QString err = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(second->exitCode() == kFatalExitStatus, qPrintable(err));
        QVERIFY2(err.contains(QString("BOX Fatal Error: The settings folder %1 is in use by another Corvalisten CMS "
                                      "(process %2 on ")
                                  .arg(data)
                                  .arg(first.processId())),
                 qPrintable(err));
        QVERIFY(!err.contains("RUNNING"));
        QCOMPARE(snapshot(), before);

        first.kill();
        QVERIFY(first.waitForFinished(60000));
        QProcess *third = run("accept", data);
        err = QString::fromUtf8(third->readAllStandardError());
        QVERIFY2(third->exitCode() == 0 && !err.contains("BOX"), qPrintable(err));
        QVERIFY(!QFile::exists(data + "/settings.lock"));
    }

    // A start held up (stopped) while it makes its mark, with the mark a minute old by then:
    // still holding the mark's lock, it keeps the folder and a second start is refused; not
    // yet holding it, the second takes the folder over and the first, let go on, finds its
    // mark taken and is refused. Either way one client has the folder, and the next start
    // logs in with the password of the one that had it.
    void startHeldUpWhileMarking_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("after its lock call") << "after";
        QTest::newRow("before its lock call") << "before";
    }
    void startHeldUpWhileMarking()
    {
        QFETCH(QString, stop);
        const bool firstKeeps = stop == "after";
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        const QString mark = data + "/settings.lock";
        auto startAs = [&](const QString &scenario, const QString &password, const QString &stopAt = QString()) {
            auto *p = new QProcess(this);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("CQ_STARTUP_SCENARIO", scenario);
            env.insert("CQ_DATA_DIR", data);
            env.insert("CQ_LOGIN_PASSWORD", password);
            if (!stopAt.isEmpty())
                env.insert("CQ_STOP_AT_MARK", stopAt);
            p->setProcessEnvironment(env);
            p->start(QCoreApplication::applicationFilePath(), QStringList());
            return p;
        };

        QProcess &first = *startAs("accept", "first-pw", stop);
        QTRY_VERIFY_WITH_TIMEOUT(processState(first.processId()) == 'T', 60000);
        QVERIFY(QFile::exists(mark));
        QCOMPARE(QFileInfo(mark).size(), 0);
        // A minute old: as old as a stop of any length makes it.
        const timespec times[2] = {{0, UTIME_OMIT}, {QDateTime::currentSecsSinceEpoch() - 60, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(mark).constData(), times, 0) == 0);

        QProcess &second = *startAs(firstKeeps ? "accept" : "stay", "second-pw");
        QString err;
        if (firstKeeps) {
            QVERIFY(second.waitForFinished(60000));
            err = QString::fromUtf8(second.readAllStandardError());
            QVERIFY2(second.exitCode() == kFatalExitStatus, qPrintable(err));
            QVERIFY2(err.contains(QString("BOX Fatal Error: The settings folder %1 is in use by another Corvalisten "
                                          "CMS. Only one client at a time can use it")
                                      .arg(data)),
                     qPrintable(err));
            QVERIFY(settingsFiles(data).isEmpty());
        } else {
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += second.readAllStandardError()).contains("RUNNING"), 60000);
        }

        ::kill(pid_t(first.processId()), SIGCONT);
        QVERIFY(first.waitForFinished(60000));
        err = QString::fromUtf8(first.readAllStandardError());
        if (firstKeeps) {
            QVERIFY2(first.exitCode() == 0 && !err.contains("BOX"), qPrintable(err));
        } else {
            QVERIFY2(first.exitCode() == kFatalExitStatus, qPrintable(err));
            QVERIFY2(err.contains(QString("BOX Fatal Error: The settings folder %1 is in use by another Corvalisten "
                                          "CMS (process %2 on ")
                                      .arg(data)
                                      .arg(second.processId())),
                     qPrintable(err));
            second.kill();
            QVERIFY(second.waitForFinished(60000));
        }

        QProcess *next = startAs("accept", firstKeeps ? "first-pw" : "second-pw");
        QVERIFY(next->waitForFinished(60000));
        err = QString::fromUtf8(next->readAllStandardError());
        QVERIFY2(next->exitCode() == 0 && err.contains("STYLE") && !err.contains("BOX") && !err.contains("LOGIN"),
                 qPrintable(err));
    }

    // Restoring a backup restarts the client once this one has let go of the
    // settings folder; the new one starts with the restored settings.
    void restoreRestartsTheClient()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("appdata");
        // A file, not a pipe: the restarted client writes to it after this one ended.
        QProcess *p = start("restore", data, dir.filePath("stderr.txt"));
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
        QFile mark(data + ".restarted");
        QTRY_VERIFY_WITH_TIMEOUT(mark.size() > 0, 60000);
        QVERIFY(mark.open(QIODevice::ReadOnly));
        QFile err(dir.filePath("stderr.txt"));
        QVERIFY(err.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(mark.readAll()), QString("from the backup"));
        // The restarted client has ended too.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(data + "/settings.lock"), 60000);
        const QByteArray said = err.readAll();
        QVERIFY2(!said.contains("BOX Fatal"), said.constData());
    }

    void darkPaletteRoles()
    {
        const QPalette p = makeDarkPalette(QPalette(Qt::green));
        QCOMPARE(p.color(QPalette::Active, QPalette::Window), QColor(60, 60, 60));
        QCOMPARE(p.color(QPalette::Inactive, QPalette::Base), QColor(Qt::black));
        QCOMPARE(p.color(QPalette::Active, QPalette::Text), QColor(Qt::white));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), QColor(160, 160, 164));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Light), QColor(0, 0, 0, 0));
        QCOMPARE(p.color(QPalette::Active, QPalette::Light), QPalette(Qt::green).color(QPalette::Active, QPalette::Light));
    }
};

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv("CQ_STARTUP_SCENARIO");
    if (!scenario.isEmpty())
        return runScenario(scenario, argc, argv);
    QApplication app(argc, argv);
    tst_Startup tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_startup.moc"
