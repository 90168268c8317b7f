// The player program started as a user starts it: its log file and the old logs it removes, the
// branding package of the working folder, and the master file named by "-m".
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "zipfixture.h"

// Both tests run the built program as a process of its own, with HOME set to a temporary folder,
// and judge it by its output and by the files it leaves there.
class tst_PlayerStartup : public QObject
{
    Q_OBJECT
private slots:
    void logBrandingAndOldLogs();
    void commandLineWarningsInLog();
};

void tst_PlayerStartup::logBrandingAndOldLogs()
{
    // Where the client's export looks for it: in the client's own folder.
    const QString program = QStringLiteral(CQ_BINARY_DIR "/client/cqplayer");
    QVERIFY2(QFile::exists(program), "the player program is not next to the client program");
    QTemporaryDir home;
    const QString logs = home.filePath(QStringLiteral("Documents/CorvalistenPlayer/logs"));
    QVERIFY(QDir().mkpath(logs));
    // Eight days is old enough for a log to be removed at the start.
    const QDateTime old = QDateTime::currentDateTime().addDays(-8);
    // All three files get the same age, so the name alone decides: the first must go, the other
    // two must stay.
    for (const char *name : {"CorvalistenPlayerLOG_2000-01-01-00-00-00.txt", "notes.txt", "Other_x.txt"}) {
        QFile f(logs + QLatin1Char('/') + QString::fromLatin1(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Set on the open file and with nothing written afterwards, as a later write would make
        // the file new again.
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // A branding package in the working folder.
    const QString work = home.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    // The ini entry maps the style sheet to s.qss within the package. The third entry's name
    // climbs out of the folder it is unpacked to; the test looks for it in the home folder at the
    // end.
    QVERIFY(tnZipFixture::writeZip(work + QStringLiteral("/brand.cqb"),
                                   {{QStringLiteral("ReplacementFiles.ini"), "stylesheet.qss=s.qss\n"},
                                    {QStringLiteral("s.qss"), "QToolBar { background-color: #ff8c00; }"},
                                    {QStringLiteral("../escaped.txt"), "x"}}));

    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // These variables would take precedence over the folders below HOME and lead the program away
    // from the prepared logs.
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(work);
    // Standard output and standard error arrive in one stream, so the checks on the text need not
    // know which of them a line went to.
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(program, {QStringLiteral("-m"), home.filePath(QStringLiteral("missing.mst"))});
    QVERIFY(player.waitForStarted());
    QStringList created;
    // The listing is taken anew at each poll and kept in created for the checks below. The pattern
    // also matches the old log of 2000, so a non-empty list is not enough: the wait goes on until
    // that one has gone.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(created = QDir(logs).entryList({QStringLiteral("CorvalistenPlayerLOG_2*.txt")})).isEmpty() &&
            !created.contains(QStringLiteral("CorvalistenPlayerLOG_2000-01-01-00-00-00.txt")),
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(player.bytesAvailable() > 0, 10000);
    // The first bytes may be just part of the output; the event loop runs on for a moment to
    // collect the lines that follow.
    QTest::qWait(200);
    player.kill();
    // Once the process has ended no more output can come, so the readAll below gets everything.
    player.waitForFinished();
    const QString out = QString::fromLatin1(player.readAll());

    // The old log is gone by now, so the one name left is the log of this run.
    QCOMPARE(created.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^CorvalistenPlayerLOG_\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.txt$"))
                .match(created.first()).hasMatch());
    QVERIFY(QFile::exists(logs + QStringLiteral("/notes.txt")));
    QVERIFY(QFile::exists(logs + QStringLiteral("/Other_x.txt")));
    QVERIFY2(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: :0 CorvalistenPlayer Started: "
                                               "\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d"))
                 .match(out).hasMatch(), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("Branding file loaded: ") + work + QStringLiteral("/brand.cqb")));
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("escaped.txt"))));
    // The master file named is missing: nothing is made.
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("missing.mst"))));
}

// A clip named on the command line is opened before the log file is: its warning reaches the file.
void tst_PlayerStartup::commandLineWarningsInLog()
{
    const QString program = QStringLiteral(CQ_BINARY_DIR "/client/cqplayer");
    QTemporaryDir home;
    const QString logs = home.filePath(QStringLiteral("Documents/CorvalistenPlayer/logs"));
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(home.path());
    player.setProcessChannelMode(QProcess::MergedChannels);
    // Without -m the path is taken as a clip, and as no such file exists, opening it gives the
    // warning looked for below.
    player.start(program, {home.filePath(QStringLiteral("missing.mkv"))});
    QVERIFY(player.waitForStarted());
    // Reads the log afresh at each call, since the program is still writing it. While there is no
    // folder, no log or no readable file the text is empty, which just keeps the wait below
    // polling.
    const auto logText = [&] {
        const QStringList files = QDir(logs).entryList({QStringLiteral("CorvalistenPlayerLOG_*.txt")});
        if (files.isEmpty())
            return QString();
        QFile f(logs + QLatin1Char('/') + files.first());
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("WARNING: Failed to Open File for playback")), 30000);
    // A killed program gets no chance to write out what it still buffers; the warning was seen in
    // the file before this.
    player.kill();
    player.waitForFinished();
    QVERIFY(logText().contains(QStringLiteral("CorvalistenPlayer Started: ")));
}

// The test itself shows no window; the player it starts brings its own application object.
QTEST_GUILESS_MAIN(tst_PlayerStartup)
#include "tst_playerstartup.moc"
