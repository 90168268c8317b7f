// Log rotator: line format, file names, the first file, removal of old files, fatal messages.
#include "logrotator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Checks tcLogRotator from its static helpers up to a process that dies. Line format, file names,
// midnight and removal are tested with fixed times passed in, without starting the rotator. Tests
// that need a real log file call start() and then wait in the event loop for logFileOpened. The
// rotator takes over Qt's message handler, which is global to the process, so tests put the
// default one back as soon as they no longer need it. A fatal message ends its process, so that
// case runs in a child started from this same executable.
class tst_LogRotator : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat_data();
    void lineFormat();
    void fileName();
    void msecsToMidnight();
    void firstFileAndLines();
    void removeOldLogs();
    void defaultFolderIsNeverSwept();
    void fatalReachesBothOutputs();
    void fatalChild();
};

void tst_LogRotator::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withContext");
    QTest::addColumn<QString>("tail");
    QTest::newRow("warning x.cpp:12") << int(QtWarningMsg) << true << QStringLiteral("x.cpp:12 WARNING: text");
    QTest::newRow("debug, no level word") << int(QtDebugMsg) << true << QStringLiteral("x.cpp:12 text");
    QTest::newRow("critical") << int(QtCriticalMsg) << true << QStringLiteral("x.cpp:12 CRITICAL: text");
    QTest::newRow("fatal") << int(QtFatalMsg) << true << QStringLiteral("x.cpp:12 FATAL: text");
    QTest::newRow("info") << int(QtInfoMsg) << true << QStringLiteral("x.cpp:12 INFO: text");
    QTest::newRow("no source position") << int(QtDebugMsg) << false << QStringLiteral(":0 text");
}

void tst_LogRotator::lineFormat()
{
    QFETCH(int, type);
    QFETCH(bool, withContext);
    QFETCH(QString, tail);
    const QMessageLogContext context = withContext ? QMessageLogContext("x.cpp", 12, "f()", "default")
                                                   : QMessageLogContext();
    // Single digits show the padding: 45 ms must appear as .045, and 7:08:09 as 07:08:09.
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    QCOMPARE(tcLogRotator::formatLine(QtMsgType(type), context, QStringLiteral("text"), t),
             QStringLiteral("2024-03-05 07:08:09.045: ") + tail);
}

void tst_LogRotator::fileName()
{
    tcLogRotator rotator;
    // Back to Qt's default handler, so that messages during this test don't go to the rotator.
    qInstallMessageHandler(nullptr);
    rotator.setPrefix(QStringLiteral("CorvalistenPlayerLOG"));
    const QDateTime t(QDate(2024, 3, 5), QTime(23, 1, 2));
    rotator.setLogDir(QStringLiteral("/tmp/logs"));
    const QString without = rotator.logFilePath(t);
    rotator.setLogDir(QStringLiteral("/tmp/logs/"));
    // A folder with a closing slash gives the same path as one without, not a doubled separator.
    QCOMPARE(rotator.logFilePath(t), without);
    QCOMPARE(without, QStringLiteral("/tmp/logs/CorvalistenPlayerLOG_2024-03-05-23-01-02.txt"));
}

void tst_LogRotator::msecsToMidnight()
{
    // Midnight itself counts as a full day ahead, 24 * 3600 * 1000, and not as 0, which would make
    // a timer fire at once.
    QCOMPARE(tcLogRotator::msecsToMidnight(QTime(0, 0)), 86400000);
    QCOMPARE(tcLogRotator::msecsToMidnight(QTime(23, 50)), 600000);
    QCOMPARE(tcLogRotator::msecsToMidnight(QTime(23, 59, 59, 999)), 1);
    // An invalid time is treated like 0:00.
    QCOMPARE(tcLogRotator::msecsToMidnight(QTime()), 86400000);
}

// The first file opens right after start (also within the last minutes of a day) and every message
// reaches it as one flushed line.
void tst_LogRotator::firstFileAndLines()
{
    QTemporaryDir dir;
    tcLogRotator rotator;
    rotator.setPrefix(QStringLiteral("CorvalistenPlayerLOG"));
    // Neither sub nor logs exists yet, so the rotator has to create the whole path.
    rotator.setLogDir(dir.path() + QStringLiteral("/sub/logs"));
    QSignalSpy opened(&rotator, &tcLogRotator::logFileOpened);
    // Written before the file opens (a file named on the command line): kept for the file.
    QMessageLogger("early.cpp", 3, "f()").warning("before the file");
    rotator.start();
    // wait() counts signals that arrive while it runs, so the file has to open from the event loop
    // and not inside start().
    QVERIFY(opened.wait(10000));
    const QString path = opened.first().first().toString();
    QCOMPARE(tcLogRotator::currentLogFile(), path);
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("CorvalistenPlayerLOG_")));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(dir.path() + QStringLiteral("/sub/logs")).absolutePath());
    QMessageLogger("x.cpp", 12, "f()").warning("warned %d", 7);
    qDebug().noquote() << "plain line";
    // Done before the file is read, so that no further message adds a line to the three expected.
    qInstallMessageHandler(nullptr);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The last line ends with a newline too; without SkipEmptyParts the empty rest after it would
    // count as a fourth line.
    const QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].endsWith(QStringLiteral(": early.cpp:3 WARNING: before the file")), qPrintable(lines[0]));
    // The time of writing isn't known, so just its shape is matched; the anchors at both ends rule
    // out extra text on the line.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: x\\.cpp:12 WARNING: warned 7$"))
                 .match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(QStringLiteral(" plain line")), qPrintable(lines[2]));
}

void tst_LogRotator::removeOldLogs()
{
    QTemporaryDir dir;
    const QDateTime now(QDate(2024, 3, 12), QTime(10, 0));
    // Gives 2024-03-05 10:00. A file changed exactly then stays, and one changed a millisecond
    // earlier goes.
    const QDateTime cutoff = now.addDays(-7);
    struct File { const char *name; QDateTime modified; bool kept; };
    const QList<File> files = {
        {"P_at-cutoff.txt", cutoff, true},
        {"P_just-before.txt", cutoff.addMSecs(-1), false},
        {"P_new.txt", now, true},
        {"notes.txt", cutoff.addDays(-30), true},      // another name
        {"P_old.log", cutoff.addDays(-30), true},      // another extension
        {"p_lower.txt", cutoff.addDays(-30), true},    // another prefix
        {"Other_old.txt", cutoff.addDays(-30), true},
    };
    for (const File &file : files) {
        QFile f(dir.filePath(QString::fromLatin1(file.name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.flush(); // a later flush would set the time again
        // setFileTime needs the file open, so the time is set before f goes out of scope.
        QVERIFY(f.setFileTime(file.modified, QFileDevice::FileModificationTime));
    }
    tcLogRotator rotator;
    qInstallMessageHandler(nullptr);
    rotator.setPrefix(QStringLiteral("P"));
    rotator.setLogDir(dir.path());
    rotator.removeOldLogs(now);
    for (const File &file : files)
        QVERIFY2(QFile::exists(dir.filePath(QString::fromLatin1(file.name))) == file.kept, file.name);
}

// Without a folder of its own the rotator writes into the documents folder and removes nothing there.
void tst_LogRotator::defaultFolderIsNeverSwept()
{
    QTemporaryDir home;
    // Moves the home directory into a temporary one, so the test doesn't write into the user's own
    // documents folder.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", QByteArray());
    tcLogRotator rotator;
    qInstallMessageHandler(nullptr);
    rotator.setPrefix(QStringLiteral("P"));
    const QString docs = rotator.logDir();
    QVERIFY(QDir().mkpath(docs));
    QFile f(docs + QStringLiteral("/P_old.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Sixty days is far past the seven-day limit, and the name has the right prefix and extension,
    // so the folder alone is what keeps this file.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-60), QFileDevice::FileModificationTime));
    f.close();
    rotator.removeOldLogs();
    QVERIFY(f.exists());
    // Setting an empty folder must count as having none, with the same protection.
    rotator.setLogDir(QString());
    rotator.removeOldLogs();
    QVERIFY(f.exists());
}

void tst_LogRotator::fatalReachesBothOutputs()
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CQ_LOG_FATAL_DIR"), dir.path());
    child.setProcessEnvironment(env);
    // The argument makes the child run the fatalChild function and no other test.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("fatalChild")});
    // Leaves room for the child's own wait of up to 10 seconds for its log file.
    QVERIFY(child.waitForFinished(60000));
    // qFatal aborts the process, so a normal exit would mean that the child skipped or failed
    // before reaching it.
    QVERIFY(child.exitStatus() == QProcess::CrashExit);
    const QString out = QString::fromLatin1(child.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("FATAL: going down")), qPrintable(out));
    const QStringList logs = QDir(dir.path()).entryList({QStringLiteral("F_*.txt")});
    QCOMPARE(logs.size(), 1);
    QFile f(dir.filePath(logs.first()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("FATAL: going down"));
}

// Runs only as the child of fatalReachesBothOutputs.
void tst_LogRotator::fatalChild()
{
    const QString dir = qEnvironmentVariable("CQ_LOG_FATAL_DIR");
    // In an ordinary run the variable isn't set; without this skip, qFatal would take down the
    // whole test program.
    if (dir.isEmpty())
        QSKIP("child of fatalReachesBothOutputs");
    tcLogRotator rotator;
    rotator.setPrefix(QStringLiteral("F"));
    rotator.setLogDir(dir);
    QSignalSpy opened(&rotator, &tcLogRotator::logFileOpened);
    rotator.start();
    // The file has to be open before the fatal message, or the parent might find no log to read.
    QVERIFY(opened.wait(10000));
    // The abort runs no destructors, so the line must already be in the file when the message
    // handler returns.
    qFatal("going down");
}

QTEST_GUILESS_MAIN(tst_LogRotator)
#include "tst_logrotator.moc"
