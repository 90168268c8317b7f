#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "messagebox.h"
#include "passwordhash.h"
#include "peerprocess.h"
#include "peerskip.h"
#include "settingsfiles.h"
#include "settingsintegrity.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Stands in for the ONVIF camera node, which lives above core.
class FakeOnvif : public NetNode, public VideoNode
{
    Q_OBJECT
    Q_INTERFACES(VideoNode)
public:
    explicit FakeOnvif(const QJsonObject &aJson) : NetNode(aJson), VideoNode()
    {
        mstrParent = mChInfo.name = mstrName;
    }
    QJsonObject toJson() const override { return NetNode::toJson(); }
    QString typeName() const override { return tnConst::kTypeOnvifCamera; }
    tpVideoNode videoNode(int, int) override { return qSharedPointerDynamicCast<VideoNode>(sharedFromThis()); }
    QMap<int, tpVideoNode> channels() const override { return {}; }
    int channelCount() const override { return 0; }
    QList<tsStreamRef> streamChoices() const override { return {}; }
    tsStreamList streamList() const override { return NetNode::streamList(); }
    void setStreamList(const tsStreamList &l) override { NetNode::setStreamList(l); }
    bool hasLowStream() const override { return NetNode::hasLowStream(); }
};

void registerFakes()
{
    // The duke family stands for every recorder family here.
    NetNode::registerRecorderFamily(
        2, [](const QString &n, const tsHostInfo &h) { return NetNode::adopt(new DVRecorder(n, h, "duke")); },
        [](const QJsonObject &j) { return NetNode::adopt(new DVRecorder(j)); });
    NetNode::registerNodeType(
        eNodeOnvifCamera,
        [](const QString &n, const tsHostInfo &h) {
            QJsonObject j{{"name", n}, {"userPw", h.userPw}, {"ipAddr", h.ipAddr}};
            return NetNode::adopt(new FakeOnvif(j));
        },
        [](const QJsonObject &j) { return NetNode::adopt(new FakeOnvif(j)); });
}

using tnSettingsFiles::folderFiles;
using tnSettingsFiles::host;
using tnSettingsFiles::readBytes;
using tnSettingsFiles::writeBytes;

QByteArray plainDoc(const QJsonArray &tables = {}, int version = 2)
{
    return QJsonDocument(QJsonObject{{"version", version}, {"created", "Tue Mar 1 10:00:00 2022"}, {"tables", tables}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject tableJson(const QString &name, const QJsonArray &rows)
{
    return QJsonObject{{"name", name}, {"rows", rows}};
}

// Run once before the next lock call on a settings folder mark in this process.
std::function<void()> &beforeMarkLock()
{
    static std::function<void()> run;
    return run;
}

// A folder on a file system that keeps no locks (tests/peers/nolock_fs.py over FUSE: every
// flock() answers ENOLCK, as an NFSv3 home without its lock service does, or the error named;
// "-": the kernel keeps them), mounted on the path given while it lives; its files lie in a
// folder beside it. With a control file given, the name that file holds cannot be looked at
// (EIO) while it does.
class NoLockFolder
{
public:
    enum teMount { eMounted, eNoPeer, eNotRoot, eFailed };
    teMount mount(const QString &astrDir, const QString &astrError = "ENOLCK", const QString &astrEioControl = {})
    {
        if (QProcess::execute("/usr/bin/python3", {"-c", "import fusepy"}) != 0)
            return eNoPeer;
        if (::geteuid() != 0)
            return eNotRoot;
        if (!QDir().mkpath(astrDir) || !QDir().mkpath(astrDir + "-files"))
            return eFailed;
        QStringList args{CQ_SOURCE_DIR "/tests/peers/nolock_fs.py", astrDir + "-files", astrDir, astrError};
        if (!astrEioControl.isEmpty())
            args << "--eio" << astrEioControl;
        if (!mPeer.start("/usr/bin/python3", args, "READY"))
            return eFailed;
        mstrDir = astrDir;
        return eMounted;
    }
    ~NoLockFolder()
    {
        if (!mstrDir.isEmpty())
            QProcess::execute("umount", {"-l", mstrDir}); // the peer ends with its mount
        mPeer.stop();
    }

private:
    tcPeerProcess mPeer;
    QString mstrDir;
};

} // namespace

// Mounts a folder without locks on the path given, or skips (fails when the peer is missing
// from a full run).
#define MOUNT_NO_LOCK_FOLDER(folder, dir, ...)                                                                  \
    do {                                                                                                        \
        switch ((folder).mount(dir, ##__VA_ARGS__)) {                                                           \
        case NoLockFolder::eMounted:                                                                            \
            break;                                                                                              \
        case NoLockFolder::eNoPeer:                                                                             \
            CQ_SKIP_PEER("python3-fusepy (tests/peers/nolock_fs.py)");                                          \
        case NoLockFolder::eNotRoot:                                                                            \
            QSKIP("a FUSE folder needs root: run as root");                                                     \
        case NoLockFolder::eFailed:                                                                             \
            QFAIL("the folder without locks could not be mounted");                                             \
        }                                                                                                       \
    } while (0)

// Stands in for the C library's flock() in this program, Qt's calls included. With
// CQ_DB_NFS_LOCKS set it follows NFS, where flock() takes a byte-range lock: an exclusive lock
// needs a descriptor open for writing, a shared one a descriptor open for reading.
extern "C" int flock(int fd, int operation)
{
    if (beforeMarkLock()) {
        char path[4096];
        const ssize_t n =
            ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), path, sizeof path - 1);
        if (n > 0 && QByteArray(path, int(n)).endsWith("/settings.lock"))
            std::exchange(beforeMarkLock(), nullptr)();
    }
    if (qEnvironmentVariableIsSet("CQ_DB_NFS_LOCKS") && !(operation & LOCK_UN)) {
        const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        if (access == ((operation & LOCK_EX) ? O_RDONLY : O_WRONLY)) {
            errno = EBADF;
            return -1;
        }
    }
    return int(::syscall(SYS_flock, fd, operation));
}

// Stands in for the C library's stat() in this program: while the file CQ_DB_MARK_NAME_EIO names
// exists, looking a mark up by its name ("<folder>/settings.lock") fails with EIO, as a network
// folder failing for a moment does, while the mark a client holds open stays readable (fstat()
// and reads are left alone).
extern "C" int stat(const char *path, struct stat *buf)
{
    const char *control = ::getenv("CQ_DB_MARK_NAME_EIO");
    if (control && QByteArray(path).endsWith("/settings.lock") && ::access(control, F_OK) == 0) {
        errno = EIO;
        return -1;
    }
    return ::fstatat(AT_FDCWD, path, buf, 0);
}

class tst_CqlDb : public QObject
{
    Q_OBJECT

    QTemporaryDir mTmp;
    QString mDir;
    QStringList mBoxes;

    QStringList filesOnDisk(const QString &filter = "*.json") const
    {
        return QDir(mDir).entryList({filter}, QDir::Files, QDir::Name);
    }
    void seed(const QString &name, const QByteArray &bytes, int age)
    {
        QDir().mkpath(mDir);
        QVERIFY(writeBytes(mDir + "/" + name, bytes, QDateTime::currentDateTime().addSecs(-age)));
    }

    // Gives the folder to user nobody, as a shared settings folder is, so that a start of
    // that user may mark it; false when that needs root.
    bool giveFolderToNobody()
    {
        if (::chown(QFile::encodeName(mDir).constData(), 65534, 65534) != 0)
            return false;
        for (QString d = QFileInfo(mDir).absolutePath();; d = QFileInfo(d).absolutePath()) {
            if (!QFile::setPermissions(d, QFile::permissions(d) | QFile::ExeOther))
                return false;
            if (d == mTmp.path() || d == "/")
                return true;
        }
    }
    // Starts this program as a helper with the variables given (run by the command given, and
    // launched as the program given: launched()).
    static void startChild(QProcess &p, const QMap<QString, QString> &vars, const QStringList &wrapper = {},
                           const QStringList &program = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = vars.begin(); it != vars.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        const QStringList command = wrapper +
                                    (program.isEmpty() ? QStringList{QCoreApplication::applicationFilePath()} : program) +
                                    QStringList{"-silent", "noSuchTest"};
        p.start(command.first(), command.mid(1));
    }
    // This program launched by its path, through a launcher's link of another name, or under
    // another name (exec -a), as a desktop entry or a wrapper script starts a client.
    QStringList launched(const QString &how)
    {
        const QString self = QCoreApplication::applicationFilePath();
        if (how == "link") {
            const QString link = mTmp.path() + "/corvalisten";
            QFile::link(self, link);
            return {link};
        }
        if (how == "exec -a")
            return {"bash", "-c", "exec -a corvalisten \"$0\" \"$@\"", self};
        return {self};
    }
    // The first process a command started (the one unshare runs), once it runs.
    static qint64 childOf(qint64 pid)
    {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const QByteArray children = readBytes(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
            if (!children.isEmpty())
                return children.split(' ').first().toLongLong();
            QThread::msleep(10);
        }
        return 0;
    }
    // The lines a helper says in answer to a line sent to it, up to its "saved" or "not saved ...".
    static QStringList saveAnswer(QProcess &p, const QByteArray &line)
    {
        p.write(line + "\n");
        QStringList said;
        QDeadlineTimer deadline(60000);
        while (said.isEmpty() || !(said.last().startsWith("saved") || said.last().startsWith("not saved"))) {
            if (!p.canReadLine()) {
                if (p.state() == QProcess::NotRunning || deadline.hasExpired())
                    return said << "(ended)";
                p.waitForReadyRead(100);
                continue;
            }
            said << QString::fromUtf8(p.readLine()).trimmed();
        }
        return said;
    }
    // Whether a helper says the word given before it ends.
    static bool saysHeld(QProcess &p, const QByteArray &word = "held", QByteArray *apSaid = nullptr)
    {
        QByteArray said;
        QDeadlineTimer deadline(60000);
        bool held = true;
        while (!(said += p.readAllStandardOutput()).contains(word)) {
            if (p.state() == QProcess::NotRunning || deadline.hasExpired()) {
                held = false;
                break;
            }
            p.waitForReadyRead(100);
        }
        if (apSaid)
            *apSaid = said + p.readAllStandardError();
        return held;
    }
    // A tmpfs with the options given on the folder, in a mount namespace of its own, for as long as
    // this lives: "inside" runs a command there, "seen" is the folder there as seen from here.
    struct tsOwnDisk {
        QProcess process;
        QStringList inside;
        QString seen;
        ~tsOwnDisk()
        {
            process.kill();
            process.waitForFinished(60000);
        }
    };
    // False when no mount namespace can be made (not root).
    bool mountOwnDisk(tsOwnDisk &arDisk, const QString &astrOptions)
    {
        QDir().mkpath(mDir);
        arDisk.process.start("unshare", {"--mount", "--propagation", "private", "sh", "-c",
                                         "mount -t tmpfs -o " + astrOptions +
                                             " tmpfs \"$0\" && echo held && exec sleep 100000",
                                         mDir});
        if (!saysHeld(arDisk.process))
            return false;
        const QString pid = QString::number(arDisk.process.processId());
        arDisk.inside = QStringList{"nsenter", "--target", pid, "--mount", "--"};
        arDisk.seen = QString("/proc/%1/root%2").arg(pid, mDir);
        return true;
    }
    // Empty files made in the folder until no inode is left: their paths.
    static QStringList takeEveryInode(const QString &astrFolder)
    {
        QStringList fill;
        for (;;) {
            QFile f(astrFolder + QString("/fill%1").arg(fill.size()));
            if (!f.open(QIODevice::WriteOnly))
                return fill;
            fill << f.fileName();
        }
    }
    // Sends a line to a helper and returns the line it answers (empty when it ends first).
    static QString answer(QProcess &p, const QByteArray &line)
    {
        p.write(line + "\n");
        QDeadlineTimer deadline(60000);
        while (!p.canReadLine()) {
            if (p.state() == QProcess::NotRunning || deadline.hasExpired())
                return QString();
            p.waitForReadyRead(100);
        }
        return QString::fromUtf8(p.readLine()).trimmed();
    }
    // Opens the folder in a child process (as user nobody, or run by the command given) and
    // returns what it said: "OPENED held <value>" or "REFUSED <why>".
    QString openInChild(bool asNobody, const QStringList &wrapper = {}, const QStringList &program = {})
    {
        QProcess start;
        QMap<QString, QString> vars{{"CQ_DB_OPEN_DIR", mDir}};
        if (asNobody)
            vars.insert("CQ_DB_OPEN_AS_NOBODY", "1");
        startChild(start, vars, wrapper, program);
        if (!start.waitForFinished(60000))
            return "did not end";
        return QString::fromUtf8(start.readAllStandardOutput() + start.readAllStandardError()) +
               (start.exitCode() == 0 ? "" : QString("exit %1").arg(start.exitCode()));
    }
    // Saves "held" 7 into the folder, for a later start to load.
    bool savedHeld()
    {
        QString fatal;
        CqlDb last;
        return last.tryOpen(fatal) && last.setValue("held", 7, true);
    }
    static bool lockIsFree(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    }

private slots:
    void initTestCase()
    {
        registerFakes();
        tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
            mBoxes << r.strTitle + ": " + r.strText;
            return QMessageBox::Ok;
        });
    }

    void init()
    {
        mDir = mTmp.path() + "/" + QTest::currentTestFunction() + "_" +
               QString(QTest::currentDataTag()).replace(' ', '_') + "/CQClient";
        CqlDb::setDataDirOverride(mDir);
        CqlDb::setReadProbe(nullptr);
        mBoxes.clear();
    }

    void firstRunCreatesFolderAndOneFileOnSave()
    {
        CqlDb db;
        db.open();
        QVERIFY(QDir(mDir).exists());
        QVERIFY(mBoxes.isEmpty());
        QVERIFY(filesOnDisk().isEmpty());
        QCOMPARE(db.mnVersion, 2);
        QStringList names = tnConst::kTableNames;
        names.sort();
        QCOMPARE(db.mTables.keys(), names);
        QCOMPARE(db.mstrUuid.size(), 38);
        QVERIFY(!db.mstrCreated.isEmpty());
        QVERIFY(db.save());
        const QStringList files = filesOnDisk();
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.json$").match(files.first()).hasMatch(),
                 qPrintable(files.first()));
    }

    void pruning_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<int>("remaining");
        QTest::newRow("twelve, saving run") << 12 << true << 10;
        QTest::newRow("ten, run without save") << 10 << false << 9;
        QTest::newRow("three, saving run") << 3 << true << 4;
    }
    void pruning()
    {
        QFETCH(int, existing);
        QFETCH(bool, saves);
        QFETCH(int, remaining);
        for (int i = 0; i < existing; ++i)
            seed(QString("2020-01-%1T00-00-00.json").arg(i + 1, 2, 10, QChar('0')), plainDoc(), 1000 * (existing - i));
        CqlDb db;
        db.open();
        if (saves)
            QVERIFY(db.saveAll());
        const QStringList files = filesOnDisk();
        QCOMPARE(files.size(), remaining);
        // The oldest go first.
        QVERIFY(!files.contains("2020-01-01T00-00-00.json") || existing < 10);
        QVERIFY(files.contains(QString("2020-01-%1T00-00-00.json").arg(existing, 2, 10, QChar('0'))));
    }

    void unloadableFiles_data()
    {
        QTest::addColumn<QByteArrayList>("newest");       // contents, newest first
        QTest::addColumn<bool>("olderGood");             // a sound file behind them
        QTest::addColumn<int>("movedAside");
        QTest::addColumn<QString>("box");
        const QString lastSaved = "Database Failure: Failed to load last saved settings; using most recent valid settings file.";
        QTest::newRow("not json") << QByteArrayList{"not json"} << true << 1 << lastSaved;
        QTest::newRow("empty and truncated") << QByteArrayList{"", plainDoc().left(20)} << true << 2 << lastSaved;
        QTest::newRow("empty object") << QByteArrayList{"{}"} << true << 1 << lastSaved;
        QTest::newRow("two bad, nothing else") << QByteArrayList{"[]", "{"} << false << 0 << QString();
        QTest::newRow("all sound") << QByteArrayList{} << true << 0 << QString();
    }
    void unloadableFiles()
    {
        QFETCH(QByteArrayList, newest);
        QFETCH(bool, olderGood);
        QFETCH(int, movedAside);
        QFETCH(QString, box);
        const QJsonArray servers{QJsonObject{{"name", "srv"}, {"uuid", "{s}"}}};
        if (olderGood)
            seed("2020-01-01T00-00-00.json", plainDoc({tableJson("ServersTable", servers)}), 5000);
        for (int i = 0; i < newest.size(); ++i)
            seed(QString("2021-01-0%1T00-00-00.json").arg(i + 1), newest.at(i), 10 * (i + 1));
        CqlDb db;
        QString fatal;
        // Without a file that loads the program does not start (and changes nothing).
        QCOMPARE(db.tryOpen(fatal), olderGood);
        QCOMPARE(mBoxes, box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(filesOnDisk("*.json.bad").size(), movedAside);
        QCOMPARE(bool(db.findServer("srv")), olderGood);
        QCOMPARE(db.mDocument.isEmpty(), !olderGood);
        // The operator can still recover what was moved aside.
        for (int i = 0; i < newest.size(); ++i)
            QCOMPARE(readBytes(QString("%1/2021-01-0%2T00-00-00.json%3").arg(mDir).arg(i + 1).arg(olderGood ? ".bad" : "")),
                     newest.at(i));
    }

    void newestModificationIsTriedFirst()
    {
        seed("2099-01-01T00-00-00.json", plainDoc({tableJson("ServersTable", {QJsonObject{{"name", "late name"}}})}), 100);
        seed("2000-01-01T00-00-00.json", plainDoc({tableJson("ServersTable", {QJsonObject{{"name", "fresh"}}})}), 10);
        CqlDb db;
        db.open();
        QVERIFY(db.findServer("fresh"));
        QVERIFY(!db.findServer("late name"));
    }

    // Ten generations whose names carry the times they were written, with the
    // modification times a copy of the folder gives them.
    void generationsOfOneTime_data()
    {
        QTest::addColumn<QList<int>>("times"); // per generation, oldest name first: ms after 1700000000 s
        QTest::addColumn<int>("loaded");
        QTest::addColumn<QList<int>>("removed");
        QTest::newRow("touched to one time") << QVector<int>(10, 0).toList() << 10 << QList<int>{1};
        // cp -r writes them in directory order, a few milliseconds apart.
        QTest::newRow("copied across milliseconds") << QList<int>{3, 0, 7, 1, 9, 4, 2, 8, 5, 6} << 10 << QList<int>{1};
        // An old generation copied back: its fresh time makes it the one used,
        // and the generations written after it all stay.
        QList<int> restored;
        for (int g = 1; g <= 10; ++g)
            restored << (g == 1 ? 11 : g) * 60000;
        QTest::newRow("old generation copied back") << restored << 1 << QList<int>{};
        // Copied 1.5 s apart, the newest name first: only two at a time are of one time.
        QList<int> chain;
        for (int g = 1; g <= 10; ++g)
            chain << (10 - g) * 1500;
        QTest::newRow("copied 1.5 s apart") << chain << 2 << QList<int>{1};
    }

    void generationsOfOneTime()
    {
        QFETCH(QList<int>, times);
        QFETCH(int, loaded);
        QFETCH(QList<int>, removed);
        QDir().mkpath(mDir);
        auto name = [](int g) { return QString("2023-11-%1T08-00-00.json").arg(g, 2, 10, QChar('0')); };
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
        for (int g = 1; g <= 10; ++g) {
            const QJsonArray servers{QJsonObject{{"name", QString("gen %1").arg(g)}, {"uuid", QString("{g%1}").arg(g)}}};
            QVERIFY(writeBytes(mDir + "/" + name(g), plainDoc({tableJson("ServersTable", servers)}),
                               base.addMSecs(times.at(g - 1))));
        }
        QString runFile;
        {
            CqlDb db;
            db.open();
            QVERIFY(mBoxes.isEmpty());
            QCOMPARE(db.allNodes().keys(), QStringList{QString("gen %1").arg(loaded)});
            QStringList kept;
            for (int g = 1; g <= 10; ++g)
                if (!removed.contains(g))
                    kept << name(g);
            QCOMPARE(filesOnDisk(), kept);
            db.setValue("run", 1);
            QVERIFY(db.saveAll());
            runFile = db.mstrFileName;
        }
        // The next start goes on from what this one saved.
        CqlDb next;
        next.open();
        QVERIFY(mBoxes.isEmpty());
        QCOMPARE(next.value("run").toInt(), 1);
        QCOMPARE(next.allNodes().keys(), QStringList{QString("gen %1").arg(loaded)});
        QVERIFY(QFile::exists(runFile));
    }

    // Generations whose times lie ahead of the clock, or a clock set back
    // between runs (every file moved ahead instead): each start finds what the
    // one before saved, and no file newer by name than the one used goes.
    void laterStartsFindEachSave_data()
    {
        QTest::addColumn<QList<int>>("names"); // per generation, oldest first: seconds from now its name carries
        QTest::addColumn<QList<int>>("times"); // and its modification time
        QTest::addColumn<int>("shift");        // seconds every file moves ahead after each run
        const int month = 30 * 86400;
        QList<int> ahead, copied, past;
        for (int g = 1; g <= 10; ++g) {
            ahead << month - (10 - g) * 100;
            copied << month;
            past << -(11 - g) * 100;
        }
        QTest::newRow("written a month ahead") << ahead << ahead << 0;
        QTest::newRow("copied with a clock a month ahead") << past << copied << 0;
        QTest::newRow("clock set back a day between saves") << past << past << 86400;
    }
    void laterStartsFindEachSave()
    {
        QFETCH(QList<int>, names);
        QFETCH(QList<int>, times);
        QFETCH(int, shift);
        QDir().mkpath(mDir);
        const QString stampForm = "yyyy-MM-ddTHH-mm-ss";
        const QDateTime now = QDateTime::currentDateTime();
        auto nameAt = [&](const QDateTime &t) { return t.toString(stampForm) + ".json"; };
        for (int g = 1; g <= names.size(); ++g) {
            const QJsonArray servers{QJsonObject{{"name", QString("gen %1").arg(g)}, {"uuid", QString("{g%1}").arg(g)}}};
            QVERIFY(writeBytes(mDir + "/" + nameAt(now.addSecs(names.at(g - 1))),
                               plainDoc({tableJson("ServersTable", servers)}), now.addSecs(times.at(g - 1))));
        }
        QString loaded = nameAt(now.addSecs(names.last()));
        for (int run = 1; run <= 3; ++run) {
            const QStringList before = filesOnDisk();
            {
                CqlDb db;
                QString fatal;
                QVERIFY2(db.tryOpen(fatal), qPrintable(fatal));
                QVERIFY(mBoxes.isEmpty());
                QCOMPARE(db.allNodes().keys(), QStringList{QString("gen %1").arg(names.size())});
                QCOMPARE(db.value("run").toInt(), run - 1);
                db.setValue("run", run);
                QVERIFY(db.saveAll());
                for (const QString &f : before)
                    QVERIFY2(f < loaded || filesOnDisk().contains(f),
                             qPrintable(QString("run %1 removed %2").arg(run).arg(f)));
                loaded = QFileInfo(db.mstrFileName).fileName();
            }
            if (shift == 0)
                continue;
            QStringList all = filesOnDisk();
            std::sort(all.begin(), all.end(), std::greater<QString>());
            for (const QString &f : all) {
                const QString from = mDir + "/" + f;
                const QDateTime modified = QFileInfo(from).lastModified();
                const QString to = nameAt(QDateTime::fromString(f.left(19), stampForm).addSecs(shift));
                QVERIFY(QFile::rename(from, mDir + "/" + to));
                QVERIFY(writeBytes(mDir + "/" + to, readBytes(mDir + "/" + to), modified.addSecs(shift)));
                if (f == loaded)
                    loaded = to;
            }
        }
    }

    // One client per settings folder: a second one is refused and changes
    // nothing; the folder of a client killed outright is taken over. So too over NFS, where
    // the lock of a mark can be tried only on a descriptor open for writing, and where no
    // lock can be had at all (the process the mark names decides).
    void oneClientPerFolder_data()
    {
        QTest::addColumn<bool>("nfs");
        QTest::addColumn<bool>("noLocks");
        QTest::newRow("local") << false << false;
        QTest::newRow("NFS") << true << false;
        QTest::newRow("ENOLCK") << false << true;
    }
    void oneClientPerFolder()
    {
        QFETCH(bool, nfs);
        QFETCH(bool, noLocks);
        if (nfs)
            qputenv("CQ_DB_NFS_LOCKS", "1"); // for the helper too
        const auto localLocks = qScopeGuard([] { qunsetenv("CQ_DB_NFS_LOCKS"); });
        NoLockFolder folder;
        if (noLocks)
            MOUNT_NO_LOCK_FOLDER(folder, mDir);
        QDir().mkpath(mDir);
        const QString lock = mDir + "/settings.lock";
        QProcess holder;
        startChild(holder, {{"CQ_DB_HOLD_DIR", mDir}});
        QVERIFY(saysHeld(holder));
        auto snapshot = [this] { return folderFiles(mDir); };
        const auto before = snapshot();
        QVERIFY(before.contains("settings.lock"));
        auto refusal = [this](qint64 pid) {
            return QString("The settings folder %1 is in use by another Corvalisten CMS (process %2 on ")
                .arg(QDir::toNativeSeparators(mDir))
                .arg(pid);
        };
        QString fatal;
        {
            CqlDb second;
            QVERIFY(!second.tryOpen(fatal));
            QVERIFY2(fatal.startsWith(refusal(holder.processId())), qPrintable(fatal));
            QVERIFY(fatal.endsWith("If no other client is running, delete " + QDir::toNativeSeparators(lock) +
                                   " and start again."));
            QVERIFY(!second.save());
        }
        QVERIFY(mBoxes.isEmpty());
        QCOMPARE(snapshot(), before);

        holder.kill(); // SIGKILL: the lock file stays behind
        QVERIFY(holder.waitForFinished(60000));
        QVERIFY(QFile::exists(lock));
        {
            CqlDb next;
            QVERIFY2(next.tryOpen(fatal), qPrintable(fatal));
            QCOMPARE(next.value("held").toInt(), 1);
            QVERIFY(!next.listDatabaseFiles().join(' ').contains("lock"));
            next.setValue("held", 2);
            QVERIFY(next.saveAll());
            // A reader of what this process saved shares its mark.
            CqlDb reader;
            QVERIFY2(reader.tryOpen(fatal), qPrintable(fatal));
            QCOMPARE(reader.value("held").toInt(), 2);
        }
        QVERIFY(!QFile::exists(lock));
        CqlDb last;
        QVERIFY2(last.tryOpen(fatal), qPrintable(fatal));
        QCOMPARE(last.value("held").toInt(), 2);
    }

    // Where no lock can be had, a mark is judged by what it names alone: taken over when the
    // process it names is gone (ended, of an earlier boot, or this very number come back),
    // refused when nothing it names can be told gone (an empty mark: a start writing itself in,
    // or one on a full disk; a process of another host).
    void markWithoutLocks_data()
    {
        QTest::addColumn<QByteArray>("mark"); // "<pid>" stands for a process that has ended
        QTest::addColumn<QString>("refusal"); // what the refusal says; empty: taken over
        const QByteArray app = QCoreApplication::applicationName().toUtf8();
        const QByteArray here = app + "\n" + QSysInfo::machineHostName().toUtf8() + "\n" +
                                QSysInfo::machineUniqueId() + "\n";
        QTest::newRow("an ended process") << "<pid>\n" + here + QSysInfo::bootUniqueId() + "\n" << QString();
        QTest::newRow("this process's number")
            << QByteArray::number(QCoreApplication::applicationPid()) + "\n" + here + QSysInfo::bootUniqueId() + "\n"
            << QString();
        QTest::newRow("a running process, of an earlier boot")
            << QByteArray::number(qint64(::getppid())) + "\n" + here + "an-earlier-boot\n" << QString();
        QTest::newRow("empty") << QByteArray() << QString("Corvalisten CMS. Only one client");
        QTest::newRow("another host") << QByteArray("4242\nCorvalisten-CMS\nother-host\n")
                                      << QString("(process 4242 on other-host). Only one client");
    }
    void markWithoutLocks()
    {
        QFETCH(QByteArray, mark);
        QFETCH(QString, refusal);
        NoLockFolder folder;
        MOUNT_NO_LOCK_FOLDER(folder, mDir);
        QVERIFY(savedHeld());
        if (mark.startsWith("<pid>")) {
            QProcess ended;
            ended.start("true", QStringList());
            QVERIFY(ended.waitForStarted(60000));
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished(60000));
            mark.replace("<pid>", QByteArray::number(pid));
        }
        const QString lock = mDir + "/settings.lock";
        QVERIFY(writeBytes(lock, mark, QDateTime::currentDateTime().addSecs(-60)));
        const QStringList saves = filesOnDisk();
        QString fatal;
        {
            CqlDb next;
            const bool opened = next.tryOpen(fatal);
            if (refusal.isEmpty()) {
                QVERIFY2(opened, qPrintable(fatal));
                QCOMPARE(next.value("held").toInt(), 7);
                QVERIFY(readBytes(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
                // Held by this process now: another settings object of it shares it, and a
                // start of another process is refused.
                const QString said = openInChild(false);
                QVERIFY2(said.startsWith(QString("REFUSED The settings folder %1 is in use by another Corvalisten "
                                                 "CMS (process %2 on ")
                                             .arg(QDir::toNativeSeparators(mDir))
                                             .arg(QCoreApplication::applicationPid())),
                         qPrintable(said));
            } else {
                QVERIFY(!opened);
                QVERIFY2(fatal.startsWith(QString("The settings folder %1 is in use by another Corvalisten CMS")
                                              .arg(QDir::toNativeSeparators(mDir))),
                         qPrintable(fatal));
                QVERIFY2(fatal.contains(refusal), qPrintable(fatal));
                QCOMPARE(readBytes(lock), mark);
                QCOMPARE(filesOnDisk(), saves);
            }
        }
        QCOMPARE(QFile::exists(lock), !refusal.isEmpty());
        QVERIFY(!QFile::exists(lock + ".rmlock"));
        QVERIFY(mBoxes.isEmpty());
    }

    void ownerlessMarkTakenOver_data()
    {
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        const QByteArray app = QCoreApplication::applicationName().toUtf8();
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        const QByteArray machine = QSysInfo::machineUniqueId();
        const QByteArray boot = QSysInfo::bootUniqueId();
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<int>("age"); // seconds
        QTest::addColumn<QString>("refusal"); // what the refusal says; empty: taken over
        // Nobody holds these marks' lock: what they name decides.
        QTest::newRow("empty") << QByteArray() << 60 << QString();
        // A start holds its mark's lock from its first moment, so age proves nothing.
        QTest::newRow("empty, just made") << QByteArray() << 0 << QString();
        QTest::newRow("empty, dated ahead") << QByteArray() << -3600 << QString();
        QTest::newRow("unreadable owner") << QByteArray("not a mark\n") << 60 << QString();
        // This process's number: not its mark, as it holds the lock of each mark it makes. The
        // number came back, as it does for a start in a pid namespace of its own.
        QTest::newRow("this process on this host") << pid + "\n" + app + "\n" + host + "\n" << 60 << QString();
        // Qt keeps it (a mark without a host is this machine's), so this rule alone decides.
        QTest::newRow("this process, program without host") << pid + "\n" + app + "\n" << 60 << QString();
        QTest::newRow("this process, empty host line, this machine's id")
            << pid + "\n" + app + "\n\n" + machine + "\n" + boot + "\n" << 60 << QString();
        QTest::newRow("a running process of another program")
            << QByteArray::number(qint64(::getppid())) + "\n" + app + "\n" + host + "\n" << 60 << QString();
        // A lock may not reach across machines.
        QTest::newRow("owner on another host") << QByteArray("4242\nCorvalisten-CMS\nother-host\n") << 60
                                               << QString("(process 4242 on other-host). Only one client");
        QTest::newRow("empty host line, another machine's id")
            << QByteArray("4242\nCorvalisten-CMS\n\nanother-machine-id\nsome-boot\n") << 60
            << QString("(process 4242 on another machine). Only one client");
    }

    // A folder mark whose lock nobody holds is taken over when its maker is gone, whatever
    // its age; one that names a process still running on this machine, or another machine,
    // is not.
    void ownerlessMarkTakenOver()
    {
        QFETCH(QByteArray, mark);
        QFETCH(int, age);
        QFETCH(QString, refusal);
        const bool taken = refusal.isEmpty();
        QString fatal;
        QVERIFY(savedHeld());
        const QString lock = mDir + "/settings.lock";
        QVERIFY(!QFile::exists(lock));
        QVERIFY(writeBytes(lock, mark, QDateTime::currentDateTime().addSecs(-age)));
        const QStringList saves = filesOnDisk();
        {
            CqlDb next;
            QCOMPARE(next.tryOpen(fatal), taken);
            if (taken) {
                QCOMPARE(next.value("held").toInt(), 7);
                QVERIFY(readBytes(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
            } else {
                QVERIFY2(fatal.startsWith(QString("The settings folder %1 is in use by another Corvalisten CMS ")
                                              .arg(QDir::toNativeSeparators(mDir))),
                         qPrintable(fatal));
                QVERIFY2(fatal.contains(refusal), qPrintable(fatal));
                QCOMPARE(readBytes(lock), mark);
                QCOMPARE(filesOnDisk(), saves);
            }
        }
        QVERIFY(mBoxes.isEmpty());
        QCOMPARE(QFile::exists(lock), !taken);
        QVERIFY(!QFile::exists(lock + ".rmlock"));
    }

    // A mark whose lock a live process holds is refused at any age, even when it names no
    // owner (a start held up between making it and writing itself in); so is a free mark
    // that the running client it names keeps open (an older client whose lock failed). Once
    // that process is gone, the mark is taken over at once, and so is a takeover's turn left
    // by a killed start. A free mark naming a running client of another folder is its dead
    // maker's, whose number that client took: taken over while it runs.
    void markOfARunningProcess_data()
    {
        QTest::addColumn<QString>("held");  // the file the helper makes here; empty: it runs another folder's client
        QTest::addColumn<bool>("locked");   // whether the helper locks that file
        QTest::addColumn<bool>("named");    // whether the mark names the helper
        QTest::addColumn<QString>("refusal"); // what a start is told while the helper runs; empty: taken over
        const QString inUse("The settings folder %1 is in use by another Corvalisten CMS%3. Only one client at a time "
                            "can use it: close the other one first. Nothing was changed.\n"
                            "If no other client is running, delete %2 and start again.");
        QTest::newRow("mark held") << "settings.lock" << true << false << inUse;
        QTest::newRow("takeover's turn held")
            << "settings.lock.rmlock" << true << false
            << QString("Another Corvalisten CMS is taking over the settings folder %1 at this moment: wait a few "
                       "seconds and start again. Nothing was changed.");
        QTest::newRow("mark kept open unlocked by the client it names") << "settings.lock" << false << true << inUse;
        QTest::newRow("mark naming a client of another folder") << QString() << true << true << QString();
    }
    void markOfARunningProcess()
    {
        QFETCH(QString, held);
        QFETCH(bool, locked);
        QFETCH(bool, named);
        QFETCH(QString, refusal);
        QString fatal;
        QVERIFY(savedHeld());
        const QString lock = mDir + "/settings.lock";
        QProcess holder;
        if (held.isEmpty())
            startChild(holder, {{"CQ_DB_HOLD_DIR", QFileInfo(mDir).path() + "/other"}});
        else if (locked)
            startChild(holder, {{"CQ_DB_HOLD_MARK", mDir + "/" + held}});
        else
            startChild(holder, {{"CQ_DB_HOLD_MARK", mDir + "/" + held}, {"CQ_DB_HOLD_UNLOCKED", "1"}});
        QVERIFY(saysHeld(holder));
        // A minute old; written in place, so the file the helper has open stays the mark.
        const QString host = QSysInfo::machineHostName();
        const QByteArray mark = named ? QByteArray::number(holder.processId()) + "\n" +
                                            QCoreApplication::applicationName().toUtf8() + "\n" + host.toUtf8() + "\n"
                                      : QByteArray();
        QVERIFY(writeBytes(lock, mark, QDateTime::currentDateTime().addSecs(-60)));
        const QStringList saves = filesOnDisk();
        auto takenOver = [&] {
            CqlDb next;
            QVERIFY2(next.tryOpen(fatal), qPrintable(fatal));
            QCOMPARE(next.value("held").toInt(), 7);
            QVERIFY(readBytes(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
            QVERIFY(!QFile::exists(lock + ".rmlock"));
        };
        if (refusal.isEmpty()) {
            takenOver();
        } else {
            {
                CqlDb second;
                QVERIFY(!second.tryOpen(fatal));
                const QString owner = named ? QString(" (process %1 on %2)").arg(holder.processId()).arg(host) : "";
                QCOMPARE(fatal, QString(refusal)
                                    .replace("%1", QDir::toNativeSeparators(mDir))
                                    .replace("%2", QDir::toNativeSeparators(lock))
                                    .replace("%3", owner));
            }
            QVERIFY(QFile::exists(mDir + "/" + held));
            QCOMPARE(filesOnDisk(), saves);
            holder.kill();
            QVERIFY(holder.waitForFinished(60000));
            takenOver();
        }
        holder.kill();
        holder.waitForFinished(60000);
        QVERIFY(mBoxes.isEmpty());
    }

    // A start that makes its mark while another start holds that mark's lock (a takeover
    // that found it empty, as a start killed before writing itself in leaves it) is not its
    // owner: it is refused and writes nothing into the mark, which the other takes over.
    void markLockedByAnotherWhileMaking()
    {
        QString fatal;
        QVERIFY(savedHeld());
        const QString lock = mDir + "/settings.lock";
        int other = -1;
        const auto closeOther = qScopeGuard([&other] {
            if (other >= 0)
                ::close(other);
        });
        beforeMarkLock() = [&other, &lock] {
            other = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
            if (other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0)
                ::close(std::exchange(other, -1));
        };
        const QStringList saves = filesOnDisk();
        {
            CqlDb second;
            const bool opened = second.tryOpen(fatal);
            beforeMarkLock() = nullptr;
            QVERIFY(other >= 0);
            QVERIFY2(!opened, "a start whose fresh mark another start locked runs as its owner");
            QCOMPARE(fatal, QString("The settings folder %1 is in use by another Corvalisten CMS. Only one client at a "
                                    "time can use it: close the other one first. Nothing was changed.\n"
                                    "If no other client is running, delete %2 and start again.")
                                .arg(QDir::toNativeSeparators(mDir), QDir::toNativeSeparators(lock)));
        }
        QCOMPARE(readBytes(lock), QByteArray());
        QCOMPARE(filesOnDisk(), saves);
        ::close(std::exchange(other, -1));
        {
            CqlDb next;
            QVERIFY2(next.tryOpen(fatal), qPrintable(fatal));
            QCOMPARE(next.value("held").toInt(), 7);
        }
        QVERIFY(!QFile::exists(lock));
        QVERIFY(mBoxes.isEmpty());
    }

    // A start in a pid namespace of its own has the same number every time: the next start
    // after one was killed finds a mark naming its own number, and takes it over.
    void killedStartInAPidNamespaceOfItsOwn()
    {
        const QStringList unshare{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        if (QProcess::execute(unshare.first(), unshare.mid(1) << "true") != 0)
            QSKIP("a pid namespace of its own needs root: run as root");
        QDir().mkpath(mDir);
        const QString lock = mDir + "/settings.lock";
        QProcess holder;
        startChild(holder, {{"CQ_DB_HOLD_DIR", mDir}}, unshare);
        QVERIFY(saysHeld(holder));
        holder.kill(); // and with it the start inside, by SIGKILL
        QVERIFY(holder.waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(lockIsFree(lock), 60000);
        QVERIFY(readBytes(lock).startsWith("1\n"));
        const QString said = openInChild(false, unshare);
        QVERIFY2(said.contains("OPENED held 1"), qPrintable(said));
        QVERIFY(!QFile::exists(lock));
    }

    // A client is the same client whatever name it was launched under (a launcher's link of
    // another name, exec -a), its mark written by this client or cut to the lines a client
    // before this one wrote. While it runs, paused too, a start by the path or through the link
    // is refused naming it; once it is killed its mark is taken over. With locks its lock
    // decides; without them (ENOLCK, EOPNOTSUPP) what its mark says of its maker.
    void holderLaunchedUnderAnotherName_data()
    {
        QTest::addColumn<QString>("locks"); // "local", or what a lock call answers
        QTest::addColumn<QString>("holder"); // how the holder was launched
        QTest::addColumn<QString>("start"); // how the next start is launched
        QTest::addColumn<bool>("olderMark");
        for (const char *locks : {"local", "ENOLCK", "EOPNOTSUPP"})
            for (const char *holder : {"link", "exec -a"})
                for (const char *start : {"path", "link"})
                    QTest::addRow("%s, held by %s, start by %s", locks, holder, start)
                        << locks << holder << start << false;
        QTest::newRow("ENOLCK, older mark, held by link") << "ENOLCK" << "link" << "path" << true;
        QTest::newRow("ENOLCK, older mark, held by exec -a") << "ENOLCK" << "exec -a" << "link" << true;
    }
    void holderLaunchedUnderAnotherName()
    {
        QFETCH(QString, locks);
        QFETCH(QString, holder);
        QFETCH(QString, start);
        QFETCH(bool, olderMark);
        NoLockFolder folder;
        if (locks != "local")
            MOUNT_NO_LOCK_FOLDER(folder, mDir, locks);
        QDir().mkpath(mDir);
        const QString lock = mDir + "/settings.lock";
        QProcess held;
        startChild(held, {{"CQ_DB_HOLD_DIR", mDir}}, {}, launched(holder));
        const auto end = qScopeGuard([&held] {
            held.kill();
            held.waitForFinished(60000);
        });
        QVERIFY(saysHeld(held));
        if (olderMark) {
            // Written in place, so the file the holder has open stays the mark.
            const QList<QByteArray> lines = readBytes(lock).split('\n');
            QVERIFY(writeBytes(lock, lines.mid(0, 5).join('\n') + '\n'));
        }
        const auto before = folderFiles(mDir);
        const QString refused = QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS "
                                        "(process %2 on ")
                                    .arg(QDir::toNativeSeparators(mDir))
                                    .arg(held.processId());
        // A holder that ended by itself would make a takeover right: say so instead.
        const qint64 holderPid = held.processId();
        const auto holderRuns = [holderPid] {
            const QByteArray stat = readBytes(QString("/proc/%1/stat").arg(holderPid));
            const int end = stat.lastIndexOf(") ");
            return end >= 0 && stat.at(end + 2) != 'Z' && stat.at(end + 2) != 'X';
        };
        QString said = openInChild(false, {}, launched(start));
        QVERIFY2(holderRuns(), "the holder ended by itself");
        QVERIFY2(said.startsWith(refused), qPrintable(said));
        ::kill(pid_t(held.processId()), SIGSTOP);
        said = openInChild(false, {}, launched(start));
        QVERIFY2(holderRuns(), "the holder ended by itself");
        QVERIFY2(said.startsWith(refused), qPrintable(said));
        QCOMPARE(folderFiles(mDir), before);
        held.kill();
        QVERIFY(held.waitForFinished(60000));
        said = openInChild(false, {}, launched(start));
        QVERIFY2(said.contains("OPENED held 1"), qPrintable(said));
        QVERIFY(!QFile::exists(lock));
    }

    // A holder this start cannot see as it sees its own processes: in a pid namespace of its
    // own (a sandbox or container), seen from here or from another such namespace; in a time
    // namespace of its own; hidden by /proc (hidepid=invisible, the start runs as another user).
    // While it runs a start is refused naming it; once it has ended its mark is taken over where
    // its end can be known (with locks always), and otherwise refused saying why.
    void holderOutOfSight_data()
    {
        QTest::addColumn<QString>("locks");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("takenOnceEnded");
        for (const char *locks : {"local", "ENOLCK", "EOPNOTSUPP"}) {
            const bool locking = qstrcmp(locks, "local") == 0;
            QTest::addRow("%s, own pid namespace, seen from here", locks) << locks << "pid ns" << true;
            QTest::addRow("%s, own pid namespace, seen from another", locks)
                << locks << "pid ns, from another" << locking;
            QTest::addRow("%s, hidden by hidepid", locks) << locks << "hidepid" << true;
        }
        QTest::newRow("ENOLCK, own time namespace") << "ENOLCK" << "time ns" << true;
    }
    void holderOutOfSight()
    {
        QFETCH(QString, locks);
        QFETCH(QString, where);
        QFETCH(bool, takenOnceEnded);
        const QStringList ownPidNs{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        if (QProcess::execute(ownPidNs.first(), ownPidNs.mid(1) << "true") != 0)
            QSKIP("namespaces of its own need root: run as root");
        NoLockFolder folder;
        if (locks != "local")
            MOUNT_NO_LOCK_FOLDER(folder, mDir, locks);
        QDir().mkpath(mDir);
        QStringList holderIn, startIn;
        if (where.startsWith("pid ns"))
            holderIn = ownPidNs;
        if (where == "pid ns, from another") {
            // The holder is not the namespace's first process, so that the namespace outlives it
            // (a container whose client ended): no start's namespace can take its number then.
            holderIn << "sh" << "-c" << "\"$0\" \"$@\" & wait; exec sleep 100000";
            startIn = ownPidNs;
        }
        if (where == "time ns")
            holderIn = QStringList{"unshare", "--time", "--boottime", "100000", "--fork", "--kill-child"};
        if (where == "hidepid") {
            startIn = QStringList{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                  "mount -t proc -o hidepid=invisible proc /proc && exec \"$0\" \"$@\""};
            QVERIFY(giveFolderToNobody());
        }
        QProcess held;
        startChild(held, {{"CQ_DB_HOLD_DIR", mDir}}, holderIn);
        const auto end = qScopeGuard([&held] {
            held.kill();
            held.waitForFinished(60000);
        });
        QVERIFY(saysHeld(held));
        qint64 pid = holderIn.isEmpty() ? held.processId() : childOf(held.processId()); // as seen here
        if (where == "pid ns, from another")
            pid = childOf(pid);
        QVERIFY(pid > 0);
        const QString inUse = QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS (process ")
                                  .arg(QDir::toNativeSeparators(mDir));
        // Seen from another pid namespace the holder is known by its number in its own.
        const QString named = inUse + QString::number(where == "pid ns, from another" ? 2 : pid) + " on ";
        const auto before = folderFiles(mDir);
        QString said = openInChild(where == "hidepid", startIn);
        QVERIFY2(said.startsWith(named), qPrintable(said));
        QCOMPARE(folderFiles(mDir), before);
        if (where == "pid ns, from another") {
            ::kill(pid_t(pid), SIGKILL);
        } else {
            held.kill();
            QVERIFY(held.waitForFinished(60000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString("/proc/%1").arg(pid)), 60000);
        said = openInChild(where == "hidepid", startIn);
        if (takenOnceEnded) {
            QVERIFY2(said.contains("OPENED held 1"), qPrintable(said));
        } else {
            QVERIFY2(said.startsWith(named), qPrintable(said));
            QVERIFY2(said.contains("unless it has ended: this start cannot look into the process namespace it runs in "
                                   "(a sandbox or container), so its end cannot be told."),
                     qPrintable(said));
            QVERIFY2(said.contains("If no other client is running, delete " +
                                   QDir::toNativeSeparators(mDir + "/settings.lock") + " and start again."),
                     qPrintable(said));
            QCOMPARE(folderFiles(mDir), before);
        }
    }

    // Starts at the same instant, on a folder whose mark is free or left by a killed client:
    // one of them owns it, the others are refused, round after round.
    void simultaneousStartsOneOwner_data()
    {
        QTest::addColumn<QString>("locks");
        QTest::addColumn<bool>("leftMark");
        for (const char *locks : {"local", "ENOLCK"}) {
            QTest::addRow("%s, free", locks) << locks << false;
            QTest::addRow("%s, a killed client's mark", locks) << locks << true;
        }
    }
    void simultaneousStartsOneOwner()
    {
        QFETCH(QString, locks);
        QFETCH(bool, leftMark);
        NoLockFolder folder;
        if (locks != "local")
            MOUNT_NO_LOCK_FOLDER(folder, mDir, locks);
        QDir().mkpath(mDir);
        for (int round = 0; round < 5; ++round) {
            if (leftMark) {
                QProcess killed;
                startChild(killed, {{"CQ_DB_HOLD_DIR", mDir}});
                QVERIFY(saysHeld(killed));
                killed.kill();
                QVERIFY(killed.waitForFinished(60000));
            }
            QProcess starts[4];
            for (QProcess &p : starts)
                startChild(p, {{"CQ_DB_HOLD_DIR", mDir}});
            int owners = 0;
            QStringList said;
            for (QProcess &p : starts) {
                QByteArray words;
                owners += saysHeld(p, "held", &words) ? 1 : 0; // the others end, refused
                said << QString::fromLocal8Bit(words).trimmed();
            }
            QVERIFY2(owners == 1, qPrintable(QStringLiteral("round %1, %2 owners; the starts said:\n").arg(round).arg(owners) +
                                             said.join(QStringLiteral("\n--\n"))));
            for (QProcess &p : starts) {
                p.kill();
                p.waitForFinished(60000);
            }
        }
    }

    // A client whose mark another start took over (the operator removed it, as a refusal says
    // to do when no other client seems to run) writes nothing more, tells the operator once,
    // and leaves the other's mark alone when it ends: the next start loads what the other saved.
    void takenOverMarkStopsWrites_data()
    {
        QTest::addColumn<QString>("locks");
        QTest::newRow("local") << "local";
        QTest::newRow("ENOLCK") << "ENOLCK";
    }
    void takenOverMarkStopsWrites()
    {
        QFETCH(QString, locks);
        NoLockFolder folder;
        if (locks != "local")
            MOUNT_NO_LOCK_FOLDER(folder, mDir, locks);
        QDir().mkpath(mDir);
        const QString lock = mDir + "/settings.lock";
        QProcess first, second;
        const auto end = qScopeGuard([&] {
            for (QProcess *p : {&first, &second}) {
                p->kill();
                p->waitForFinished(60000);
            }
        });
        startChild(first, {{"CQ_DB_HOLD_DIR", mDir}, {"CQ_DB_HOLD_SAVE_ON_INPUT", "1"}});
        QVERIFY(saysHeld(first));
        QCOMPARE(saveAnswer(first, "save 5"), QStringList{"saved"});
        QVERIFY(QFile::remove(lock));
        startChild(second, {{"CQ_DB_HOLD_DIR", mDir}});
        QVERIFY(saysHeld(second));
        const QByteArray secondMark = readBytes(lock);
        QVERIFY(secondMark.startsWith(QByteArray::number(second.processId()) + "\n"));
        QStringList said = saveAnswer(first, "save 6");
        QCOMPARE(said.size(), 2);
        QVERIFY2(said.first().startsWith(
                     QString("BOX Database Failure: This client no longer holds the settings folder %1: another "
                             "Corvalisten CMS (process %2 on ")
                         .arg(QDir::toNativeSeparators(mDir))
                         .arg(second.processId())),
                 qPrintable(said.first()));
        QVERIFY2(said.last().startsWith("not saved: "), qPrintable(said.last()));
        said = saveAnswer(first, "save 7");
        QCOMPARE(said.size(), 1); // told once
        QVERIFY2(said.last().startsWith("not saved: "), qPrintable(said.last()));
        first.write("quit\n");
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(readBytes(lock), secondMark);
        second.kill();
        QVERIFY(second.waitForFinished(60000));
        said = QStringList{openInChild(false)};
        QVERIFY2(said.first().contains("OPENED held 1"), qPrintable(said.first()));
    }

    // A mark that cannot be looked at for a moment (a network or FUSE folder failing with EIO),
    // or whose name cannot while the file held open still reads, decides nothing: that save fails
    // saying why, told once, and the client keeps its mark and saves again once it can be looked
    // at. Only a mark the file system says is gone (or that another client took over: above)
    // stops the writes.
    void unreadableMarkFailsOneSave_data()
    {
        QTest::addColumn<QString>("locks");
        QTest::addColumn<QString>("event");
        for (const QString locks : {"-", "ENOLCK"})
            for (const char *event : {"stat fails for a moment", "stat fails for good", "removed",
                                      "name fails for a moment, held file readable"})
                QTest::addRow("%s, %s", event, locks == "-" ? "locks" : "ENOLCK") << locks << event;
    }
    void unreadableMarkFailsOneSave()
    {
        QFETCH(QString, locks);
        QFETCH(QString, event);
        const QString control = mDir + ".eio";
        const QString nameControl = mDir + ".name-eio"; // the name only, not the file held open
        NoLockFolder folder;
        MOUNT_NO_LOCK_FOLDER(folder, mDir, locks, control);
        const QString lock = mDir + "/settings.lock";
        QProcess first;
        const auto end = qScopeGuard([&] {
            QFile::remove(control);
            QFile::remove(nameControl);
            first.kill();
            first.waitForFinished(60000);
        });
        startChild(first,
                   {{"CQ_DB_HOLD_DIR", mDir}, {"CQ_DB_HOLD_SAVE_ON_INPUT", "1"}, {"CQ_DB_MARK_NAME_EIO", nameControl}});
        QVERIFY(saysHeld(first));
        QCOMPARE(saveAnswer(first, "save 5"), QStringList{"saved"});
        const QByteArray mark = readBytes(lock);
        QVERIFY(mark.startsWith(QByteArray::number(first.processId()) + "\n"));
        int loaded = 5;
        if (event == "removed") {
            QVERIFY(QFile::remove(lock));
            const QStringList said = saveAnswer(first, "save 6");
            QCOMPARE(said.size(), 2);
            QVERIFY2(said.first().startsWith(QString("BOX Database Failure: This client no longer holds the settings "
                                                     "folder %1: its mark %2 was removed while it ran.")
                                                 .arg(mDir, lock)),
                     qPrintable(said.first()));
            QVERIFY2(said.last().startsWith("not saved: this client no longer holds"), qPrintable(said.last()));
            QCOMPARE(saveAnswer(first, "save 7"), QStringList{said.last()}); // stopped, told once
        } else {
            const QString why = QString("this client cannot tell whether it still holds the settings folder %1: its "
                                        "mark %2 cannot be read (Input/output error)")
                                    .arg(mDir, lock);
            const QString failing = event.startsWith("name") ? nameControl : control;
            QVERIFY(writeBytes(failing, "settings.lock"));
            const QStringList said = saveAnswer(first, "save 6");
            QCOMPARE(said.size(), 2);
            QVERIFY2(said.first().startsWith("BOX Database Failure: T" + why.mid(1) + ". | This save failed;"),
                     qPrintable(said.first()));
            QCOMPARE(said.last(), "not saved: " + why);
            if (event == "stat fails for good") {
                // Told once, not stopped; it ends with the mark still unreadable.
                QCOMPARE(saveAnswer(first, "save 7"), QStringList{"not saved: " + why});
            } else {
                QVERIFY(QFile::remove(failing));
                QCOMPARE(readBytes(lock), mark);
                // Still this client's: a second start is refused.
                const QString second = openInChild(false);
                QVERIFY2(second.startsWith(QString("REFUSED The settings folder %1 is in use by another Corvalisten "
                                                   "CMS (process %2 on ")
                                               .arg(mDir)
                                               .arg(first.processId())),
                         qPrintable(second));
                QCOMPARE(saveAnswer(first, "save 7"), QStringList{"saved"});
                loaded = 7;
            }
        }
        first.write("quit\n");
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(QFile::remove(control) || !QFile::exists(control));
        const QString next = openInChild(false);
        QVERIFY2(next.startsWith(QString("OPENED held %1").arg(loaded)), qPrintable(next));
    }

    // Where the failure of a save is reported (the closing write, a dialog's save), a mark that
    // cannot be read is told in one box; a later save that fails alike is reported as any
    // failed save, and a new failure after the mark was read again is told again.
    void unreadableMarkToldOnce()
    {
        const QString control = mDir + ".eio";
        NoLockFolder folder;
        MOUNT_NO_LOCK_FOLDER(folder, mDir, "ENOLCK", control);
        const auto end = qScopeGuard([&control] { QFile::remove(control); });
        CqlDb db;
        QString fatal;
        QVERIFY2(db.tryOpen(fatal), qPrintable(fatal));
        QVERIFY(db.setValue("held", 1, true));
        const QString told = "Database Failure: This client cannot tell whether it still holds the settings folder";
        const QString failed = "Database Failure: Failed to save user settings: this client cannot tell";
        QStringList boxes;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(writeBytes(control, "settings.lock"));
            for (int save = 0; save < 2; ++save) {
                mBoxes.clear();
                QVERIFY(!db.setValue("held", 2, true));
                QVERIFY2(db.lastError().endsWith("(Input/output error)"), qPrintable(db.lastError()));
                db.reportSaveFailure(nullptr);
                QCOMPARE(mBoxes.size(), 1);
                boxes << mBoxes.first().left((save == 0 ? told : failed).size());
            }
            QVERIFY(QFile::remove(control));
            QVERIFY(db.setValue("held", 3, true));
        }
        QCOMPARE(boxes, (QStringList{told, failed, told, failed}));
    }

    // A free mark naming another user's process, which this user cannot look into: the name
    // the system keeps for its program decides, and a process of this program, which may
    // have the mark open, is refused as a client of this folder.
    void markNamingAnotherUsersProcess_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<bool>("taken");
        QTest::newRow("another program") << QByteArray("Corvalisten-CMS") << true;
        QTest::newRow("this program") << QCoreApplication::applicationName().toUtf8() << false;
    }
    void markNamingAnotherUsersProcess()
    {
        QFETCH(QByteArray, program);
        QFETCH(bool, taken);
        QDir().mkpath(mDir);
        const QString lock = mDir + "/settings.lock";
        QProcess other;
        startChild(other, {{"CQ_DB_IDLE_AS_DAEMON", "1"}});
        const auto end = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(60000);
        });
        if (!saysHeld(other)) {
            QVERIFY(other.state() == QProcess::NotRunning);
            QSKIP("running a process as another user needs root: run as root");
        }
        const QString host = QSysInfo::machineHostName();
        const QByteArray mark = QByteArray::number(other.processId()) + "\n" + program + "\n" + host.toUtf8() + "\n";
        QVERIFY(writeBytes(lock, mark, QDateTime::currentDateTime().addSecs(-60)));
        if (!giveFolderToNobody())
            QSKIP("giving files to other users needs root: run as root");
        const QString said = openInChild(true);
        if (taken) {
            QVERIFY2(said.contains("OPENED"), qPrintable(said));
            QVERIFY(!QFile::exists(lock));
        } else {
            QVERIFY2(said.contains(QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS "
                                           "(process %2 on %3). Only one client")
                                       .arg(QDir::toNativeSeparators(mDir))
                                       .arg(other.processId())
                                       .arg(host)),
                     qPrintable(said));
            QCOMPARE(readBytes(lock), mark);
        }
    }

    // Over NFS a start that may open another user's mark only for reading tries its lock
    // shared: the lock its maker holds refuses, and a free one is taken over.
    void anotherUsersMarkOverNfs_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("its maker runs") << true;
        QTest::newRow("its maker is gone") << false;
    }
    void anotherUsersMarkOverNfs()
    {
        QFETCH(bool, held);
        qputenv("CQ_DB_NFS_LOCKS", "1");
        const auto localLocks = qScopeGuard([] { qunsetenv("CQ_DB_NFS_LOCKS"); });
        QDir().mkpath(mDir);
        const QString lock = mDir + "/settings.lock";
        QProcess maker; // root, as the mark's maker
        if (held) {
            startChild(maker, {{"CQ_DB_HOLD_MARK", lock}});
            QVERIFY(saysHeld(maker));
        } else {
            QVERIFY(writeBytes(lock, QByteArray(), QDateTime::currentDateTime().addSecs(-60)));
        }
        QVERIFY(!(QFile::permissions(lock) & QFile::WriteOther));
        if (!giveFolderToNobody())
            QSKIP("giving files to other users needs root: run as root");
        const QString said = openInChild(true);
        if (held)
            QVERIFY2(said.startsWith(QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS. "
                                             "Only one client")
                                         .arg(QDir::toNativeSeparators(mDir))),
                     qPrintable(said));
        else
            QVERIFY2(said.contains("OPENED"), qPrintable(said));
        QCOMPARE(QFile::exists(lock), held);
    }

    // A mark this user cannot open proves nothing about its owner: refused, naming the
    // user the mark belongs to. The start runs as another user than the mark's, in a
    // folder it may write, as a shared settings folder is.
    void unreadableMarkOfAnotherUser()
    {
        QVERIFY(savedHeld());
        const QString lock = mDir + "/settings.lock";
        const QByteArray mark = "4242\nCorvalisten-CMS\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        QVERIFY(writeBytes(lock, mark, QDateTime::currentDateTime().addSecs(-60)));
        QVERIFY(QFile::setPermissions(lock, QFile::ReadOwner | QFile::WriteOwner));
        // The mark is daemon's; the start runs as nobody, in a folder it may write.
        if (::chown(QFile::encodeName(lock).constData(), 1, 1) != 0 || !giveFolderToNobody())
            QSKIP("giving files to other users needs root: run as root");
        const QMap<QString, QByteArray> before = folderFiles(mDir);
        const QString said = openInChild(true);
        QVERIFY2(said.contains(QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS (user "
                                       "daemon, whose mark cannot be read). Only one client")
                                   .arg(QDir::toNativeSeparators(mDir))),
                 qPrintable(said));
        QCOMPARE(QFileInfo(lock).ownerId(), 1u);
        QVERIFY(::chown(QFile::encodeName(lock).constData(), 0, 0) == 0);
        QCOMPARE(folderFiles(mDir), before);
    }

    // Anything but a file where the mark or the takeover's turn goes is refused at once, saying
    // what it is and where; nothing is opened through it, waited on or removed.
    void markThatIsNotAFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what");
        for (const QString name : {"settings.lock", "settings.lock.rmlock"}) {
            auto row = [&name](const char *kind) -> QTestData & {
                return QTest::addRow("%s %s", qPrintable(name), kind) << name << kind;
            };
            row("pipe") << "a named pipe (FIFO)";
            row("link to a pipe") << "a symbolic link to \"pipe\", which is a named pipe (FIFO)";
            row("folder") << "a folder";
            row("dangling link") << "a symbolic link to \"gone\", which leads nowhere";
        }
    }
    void markThatIsNotAFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, what);
        QVERIFY(savedHeld());
        const QString lock = mDir + "/settings.lock";
        if (name != "settings.lock") // a mark whose maker died before writing itself in
            QVERIFY(writeBytes(lock, QByteArray(), QDateTime::currentDateTime().addSecs(-60)));
        const QByteArray at = QFile::encodeName(mDir + "/" + name);
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(at.constData(), 0644), 0);
        } else if (kind == "link to a pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(mDir + "/pipe").constData(), 0644), 0);
            QCOMPARE(::symlink("pipe", at.constData()), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(mDir + "/" + name));
        } else {
            QCOMPARE(::symlink("gone", at.constData()), 0);
        }
        struct stat there;
        QCOMPARE(::lstat(at.constData(), &there), 0);
        auto files = [this] { // no pipe is read, nor through a link
            QMap<QString, QByteArray> out;
            for (const QFileInfo &f : QDir(mDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
                out.insert(f.fileName(), readBytes(f.filePath()));
            return out;
        };
        const QMap<QString, QByteArray> before = files();
        const QString said = openInChild(false); // a start that waits is killed after a minute
        QCOMPARE(said, QString("REFUSED The settings folder %1 cannot be marked as in use: %2 is not a file but %3. "
                               "Nothing was changed.\nMove or delete it and start again.\n")
                           .arg(QDir::toNativeSeparators(mDir), QDir::toNativeSeparators(mDir + "/" + name), what));
        struct stat after;
        QCOMPARE(::lstat(at.constData(), &after), 0);
        QCOMPARE(after.st_mode, there.st_mode);
        QCOMPARE(files(), before);
    }

    // A start whose mark cannot be written into for a full disk holds it empty for as long as
    // it runs: a later start is refused meanwhile, and what the first saves once there is room
    // is what the start after it loads (its mark, left empty by a crash, is taken over).
    void fullDiskAtTheStart()
    {
        tsOwnDisk disk; // 2 MB
        if (!mountOwnDisk(disk, "size=2m"))
            QSKIP("a mount namespace of its own needs root: run as root");
        const QStringList &inside = disk.inside;
        const QString &seen = disk.seen;
        {
            QFile fill(seen + "/fill");
            QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(64 * 1024, 'x');
            while (fill.write(block) > 0) {
            }
        }
        QProcess first;
        startChild(first, {{"CQ_DB_HOLD_DIR", mDir}, {"CQ_DB_HOLD_SAVE_ON_INPUT", "1"}}, inside);
        QVERIFY(saysHeld(first));
        const QString lock = seen + "/settings.lock";
        QVERIFY2(QFile::exists(lock), "a start on a full disk holds no mark");
        QCOMPARE(readBytes(lock), QByteArray());
        QVERIFY(!lockIsFree(lock));
        QVERIFY(QFile::remove(seen + "/fill"));

        QString said = openInChild(false, inside);
        QVERIFY2(said.startsWith(QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS. Only "
                                         "one client")
                                     .arg(QDir::toNativeSeparators(mDir))),
                 qPrintable(said));
        QCOMPARE(first.write("save\n"), 5);
        QVERIFY(saysHeld(first, "saved"));
        first.kill();
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(QFile::exists(lock));
        said = openInChild(false, inside);
        QVERIFY2(said.contains("OPENED held 1"), qPrintable(said));
        QVERIFY(!QFile::exists(lock));
    }

    // A start on a disk without a free inode can make no mark and runs unmarked, but writes
    // nothing before it has marked the folder: once inodes are back, its first save marks it
    // (a later start is refused), or, when another start came first and marked it, fails
    // naming that one, and marks it once that one is gone. Never two owners. A late mark never
    // replaces unasked what the other saved meanwhile: the operator is asked, and a No keeps the
    // other's settings the newest, this client saving nothing more.
    void noFreeInodeAtTheStart_data()
    {
        QTest::addColumn<QString>("other"); // another start comes first: "" (none), "killed" or "ends"
        QTest::addColumn<QString>("reply"); // to the question of the first's late mark
        QTest::newRow("the first saves first") << "" << "";
        QTest::newRow("another start comes first and is killed; saved over") << "killed" << "yes";
        QTest::newRow("another start comes first and ends; its settings kept") << "ends" << "no";
    }
    void noFreeInodeAtTheStart()
    {
        QFETCH(QString, other);
        QFETCH(QString, reply);
        tsOwnDisk disk; // of few inodes
        if (!mountOwnDisk(disk, "size=2m,nr_inodes=32"))
            QSKIP("a mount namespace of its own needs root: run as root");
        const QStringList &inside = disk.inside;
        const QString &seen = disk.seen;
        const QStringList fill = takeEveryInode(seen);
        QVERIFY(!fill.isEmpty());
        const QString lock = seen + "/settings.lock";
        QProcess first;
        startChild(first,
                   {{"CQ_DB_HOLD_DIR", mDir}, {"CQ_DB_HOLD_SAVE_ON_INPUT", "1"}, {"CQ_DB_HOLD_ANSWER", reply}},
                   inside);
        QVERIFY(saysHeld(first));
        QVERIFY(!QFile::exists(lock));
        QCOMPARE(answer(first, "save 9"),
                 QString("not saved: the settings folder %1 cannot be marked as in use (No space left on device), "
                         "and it is never written unmarked")
                     .arg(QDir::toNativeSeparators(mDir)));
        for (const QString &f : qAsConst(fill))
            QVERIFY(QFile::remove(f));
        auto refusedFor = [this](qint64 pid) {
            return QString("REFUSED The settings folder %1 is in use by another Corvalisten CMS (process %2 on ")
                .arg(QDir::toNativeSeparators(mDir))
                .arg(pid);
        };
        QString said;
        if (!other.isEmpty()) {
            // Started in a later second than the first, so that it names its file otherwise.
            const QString firstStarted = QDateTime::currentDateTime().toString(Qt::ISODate);
            QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime().toString(Qt::ISODate) != firstStarted, 10000);
            QProcess second;
            startChild(second, {{"CQ_DB_HOLD_DIR", mDir}, {"CQ_DB_HOLD_SAVE_ON_INPUT", "1"}}, inside);
            QVERIFY(saysHeld(second));
            QCOMPARE(saveAnswer(second, "save 2"), QStringList{"saved"});
            said = answer(first, "save 4");
            QVERIFY2(said.startsWith(QString("not saved: the settings folder %1 is in use by another Corvalisten CMS "
                                             "(process %2 on ")
                                         .arg(QDir::toNativeSeparators(mDir))
                                         .arg(second.processId())),
                     qPrintable(said));
            if (other == "ends")
                second.write("quit\n");
            else
                second.kill();
            QVERIFY(second.waitForFinished(60000));
            // What the other one wrote, dated ahead of the clock, stays the newest unless the
            // operator says otherwise.
            const QStringList written = QDir(seen).entryList({"*.json"}, QDir::Files);
            QCOMPARE(written.size(), 1);
            QFile file(seen + "/" + written.first());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        const QStringList saved = saveAnswer(first, "save 3");
        if (reply.isEmpty()) {
            QCOMPARE(saved, QStringList{"saved"});
        } else {
            QCOMPARE(saved.size(), 2);
            QVERIFY2(saved.first().startsWith(QString("BOX Settings Saved by Another Client: While this client could "
                                                      "not mark the settings folder %1 as in use")
                                                  .arg(QDir::toNativeSeparators(mDir))),
                     qPrintable(saved.first()));
            QCOMPARE(saved.last().startsWith("saved"), reply == "yes");
        }
        if (reply == "no") {
            // Holding nothing and saving nothing more, without asking again.
            QVERIFY(!QFile::exists(lock));
            said = openInChild(false, inside);
            QVERIFY2(said.contains("OPENED held 2"), qPrintable(said));
            const QStringList again = saveAnswer(first, "save 5");
            QCOMPARE(again.size(), 1);
            QVERIFY2(again.first().startsWith("not saved: "), qPrintable(again.first()));
        } else {
            said = openInChild(false, inside);
            QVERIFY2(said.startsWith(refusedFor(first.processId())), qPrintable(said));
        }
        first.kill();
        QVERIFY(first.waitForFinished(60000));
        said = openInChild(false, inside);
        QVERIFY2(said.contains(reply == "no" ? "OPENED held 2" : "OPENED held 3"), qPrintable(said));
        QVERIFY(!QFile::exists(lock));
    }

    // A crashed client's mark on a disk without a free inode cannot be taken over (the turn of a
    // takeover needs one): the start is refused saying so, not as if that client still ran, and
    // takes the folder over once there is room.
    void crashedMarkWithoutFreeInode()
    {
        tsOwnDisk disk; // of few inodes
        if (!mountOwnDisk(disk, "size=2m,nr_inodes=32"))
            QSKIP("a mount namespace of its own needs root: run as root");
        const QStringList &inside = disk.inside;
        const QString &seen = disk.seen;
        QProcess crashed;
        startChild(crashed, {{"CQ_DB_HOLD_DIR", mDir}}, inside);
        QVERIFY(saysHeld(crashed));
        const qint64 pid = crashed.processId(); // nsenter runs it in its own place
        crashed.kill(); // no clean-up, as in a crash
        QVERIFY(crashed.waitForFinished(60000));
        QVERIFY(QFile::exists(seen + "/settings.lock"));
        const QStringList fill = takeEveryInode(seen);
        QVERIFY(!fill.isEmpty());
        const auto before = folderFiles(seen);
        QString said = openInChild(false, inside);
        QCOMPARE(said, QString("REFUSED The settings folder %1 holds the mark of a Corvalisten CMS that is no longer "
                               "running (process %2 on %3), but this start cannot take it over: %4 cannot be made (No "
                               "space left on device). Nothing was changed.\nDelete %5, or make room on that disk, and "
                               "start again.\n")
                           .arg(QDir::toNativeSeparators(mDir))
                           .arg(pid)
                           .arg(QSysInfo::machineHostName())
                           .arg(QDir::toNativeSeparators(mDir + "/settings.lock.rmlock"),
                                QDir::toNativeSeparators(mDir + "/settings.lock")));
        QCOMPARE(folderFiles(seen), before);
        QVERIFY(QFile::remove(fill.last()));
        said = openInChild(false, inside);
        QVERIFY2(said.contains("OPENED held 1"), qPrintable(said));
    }

    // A name of a settings file that is no file (a link to a named pipe, or the pipe itself) is
    // never opened waiting: a link is a file that cannot be read (the start loads an older one,
    // or refuses when there is none), a pipe is no settings file at all. Nothing is changed.
    void settingsFileThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("older"); // an intact older settings file lies beside it
        QTest::addColumn<QString>("said");
        const QString failed("BOX Database Failure: Failed to load last saved settings; using most recent valid "
                             "settings file.\nOPENED held 7\n");
        QTest::newRow("link to a pipe, older file") << "link" << true << failed;
        QTest::newRow("link to a pipe, alone")
            << "link" << false
            << QString("REFUSED No settings file can be loaded; nothing was changed.\n%1: cannot be read: it is not a "
                       "file but a symbolic link to \"pipe\", which is a named pipe (FIFO)\n");
        QTest::newRow("pipe, older file") << "pipe" << true << QString("OPENED held 7\n");
    }
    void settingsFileThatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, older);
        QFETCH(QString, said);
        if (older) {
            QVERIFY(savedHeld());
            for (const QString &f : filesOnDisk()) { // an older generation
                QFile file(mDir + "/" + f);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
            }
        } else {
            QDir().mkpath(mDir);
        }
        const QString newest = mDir + "/2030-01-01T00-00-00.json";
        const QByteArray at = QFile::encodeName(newest);
        if (kind == "link") {
            QCOMPARE(::mkfifo(QFile::encodeName(mDir + "/pipe").constData(), 0644), 0);
            QCOMPARE(::symlink("pipe", at.constData()), 0);
        } else {
            QCOMPARE(::mkfifo(at.constData(), 0644), 0);
        }
        struct stat there;
        QCOMPARE(::lstat(at.constData(), &there), 0);
        auto files = [this] { // no pipe is read, nor through a link
            QMap<QString, QByteArray> out;
            for (const QFileInfo &f : QDir(mDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
                out.insert(f.fileName(), readBytes(f.filePath()));
            return out;
        };
        const QMap<QString, QByteArray> before = files();
        const QString told = openInChild(false); // a start that waits is killed after a minute
        QVERIFY2(told.startsWith(said.replace("%1", newest)), qPrintable(told));
        struct stat after;
        QCOMPARE(::lstat(at.constData(), &after), 0);
        QCOMPARE(after.st_mode, there.st_mode);
        QCOMPARE(files(), before);
    }

    void unopenableFileIsLeftInPlace()
    {
        seed("2020-01-01T00-00-00.json", plainDoc({tableJson("ServersTable", {QJsonObject{{"name", "old"}}})}), 100);
        seed("2021-01-01T00-00-00.json", plainDoc({tableJson("ServersTable", {QJsonObject{{"name", "new"}}})}), 10);
        CqlDb::setReadProbe([](const QString &p) { return !p.endsWith("2021-01-01T00-00-00.json"); });
        CqlDb db;
        db.open();
        QVERIFY(db.findServer("old"));
        QVERIFY(filesOnDisk().contains("2021-01-01T00-00-00.json"));
        QVERIFY(filesOnDisk("*.bad").isEmpty());
        QCOMPARE(mBoxes.size(), 1);
    }

    void badFilesKeepFewCopies()
    {
        seed("2021-01-01T00-00-00.json", plainDoc(), 1000);
        for (int i = 0; i < CqlDb::kKeptBadFiles + 2; ++i) {
            seed(QString("2021-02-0%1T00-00-00.json").arg(i + 1), "junk", 10 * (i + 1));
            CqlDb db;
            db.open();
        }
        QCOMPARE(filesOnDisk("*.json.bad").size(), CqlDb::kKeptBadFiles);
        QCOMPARE(filesOnDisk(), QStringList{"2021-01-01T00-00-00.json"});
    }

    void unsoundContentLoadsWhatIsSound()
    {
        const QJsonArray recorders{QJsonObject{{"name", "rec"}, {"uuid", "{r1}"}, {"series", "duke"}},
                                   QJsonObject{{"name", "future"}, {"uuid", "{r2}"}, {"series", "zeta"}},
                                   QJsonObject{{"name", "twin"}, {"uuid", "{r3}"}, {"series", "duke"}}};
        const QJsonArray servers{QJsonObject{{"name", "twin"}, {"uuid", "{s1}"}},
                                 QJsonObject{{"name", "dup"}, {"uuid", "{s2}"}, {"portId", 1}},
                                 QJsonObject{{"name", "dup"}, {"uuid", "{s3}"}, {"portId", 2}}};
        const QJsonObject unknown = tableJson("GadgetsTable", {QJsonObject{{"k", 1}}});
        QJsonArray tables{tableJson("RecordersTable", recorders), tableJson("ServersTable", servers), unknown};
        for (const QString &name : tnConst::kTableNames)
            if (name != "RecordersTable" && name != "ServersTable")
                tables.append(tableJson(name, {}));
        seed("2020-01-01T00-00-00.json", plainDoc(tables, 3), 10);
        CqlDb db;
        db.open();
        QVERIFY(mBoxes.isEmpty());
        QVERIFY(db.findRecorder("rec"));
        QVERIFY(!db.findRecorder("future"));
        QVERIFY(db.findRecorder("twin") && db.findServer("twin"));
        QCOMPARE(db.findNode("twin"), tpNetNode(db.findServer("twin")));
        QVERIFY(!db.isNameFree("twin"));
        QCOMPARE(db.findServer("dup")->webPort(), 2); // the later row of a name
        QVERIFY(db.saveAll());
        // A fresh load finds every stored row again.
        CqlDb again;
        again.open();
        QCOMPARE(again.table("RecordersTable")->rows().size(), 3);
        QCOMPARE(again.table("ServersTable")->rows().size(), 3);
        QCOMPARE(again.mTables.value("GadgetsTable")->rows().size(), 1);
        QVERIFY(again.findRecorder("twin") && again.findServer("twin"));
        // The node in use stays the one in use from start to start.
        QCOMPARE(again.findServer("dup")->webPort(), 2);
        QVERIFY(again.saveAll());
        {
            CqlDb third;
            third.open();
            QCOMPARE(third.findServer("dup")->webPort(), 2);
            // Removing the name removes its older stored copy too: it does not come back.
            const tpCQServer dup = third.findServer("dup");
            QVERIFY(third.removeNode(dup->typeName(), "dup", dup->uuid()));
            QVERIFY(third.saveAll());
        }
        CqlDb fourth;
        fourth.open();
        QVERIFY(!fourth.findServer("dup"));
        QCOMPARE(fourth.table("ServersTable")->rows().size(), 1);
    }

    void fileWithoutTablesIsDamaged()
    {
        const QByteArray bytes = R"({"version":1,"viewerFormat":"clipped"})";
        seed("2020-01-01T00-00-00.json", bytes, 10);
        CqlDb db;
        QString fatal;
        QVERIFY(!db.tryOpen(fatal));
        QVERIFY2(fatal.endsWith("2020-01-01T00-00-00.json: damaged: it has no \"tables\" array"), qPrintable(fatal));
        QVERIFY(mBoxes.isEmpty());
        QCOMPARE(filesOnDisk(), QStringList{"2020-01-01T00-00-00.json"});
        QCOMPARE(readBytes(mDir + "/2020-01-01T00-00-00.json"), bytes);
    }

    void nodeRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("series");
        QTest::newRow("server") << int(eNodeCQServer) << QString();
        QTest::newRow("camera") << int(eNodeIPCamera) << QString();
        QTest::newRow("recorder") << int(eNodeDVRecorder) << QString("duke");
        QTest::newRow("onvif") << int(eNodeOnvifCamera) << QString();
    }
    void nodeRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(QString, series);
        CqlDb db;
        db.open();
        tpNetNode node = NetNode::createNode(type, host("s3cret"), "dev", series);
        QVERIFY(node);
        QVERIFY(db.insert(node));
        QCOMPARE(db.findNode("dev"), node);
        if (type == eNodeDVRecorder) {
            db.setChannelName("dev", 3, "Door");
            // A channel made on demand has no streams until the recorder hands them on.
            node->setStreamList(node->streamList());
            QVERIFY(db.updateRecorder(qSharedPointerObjectCast<DVRecorder>(node)));
        }
        if (type == eNodeIPCamera) {
            qSharedPointerObjectCast<IPCamera>(node)->setShape(1);
            QVERIFY(db.updateCamera(qSharedPointerObjectCast<IPCamera>(node)));
        }
        const QJsonObject stored = node->toJson();
        {
            CqlDb fresh;
            fresh.open();
            tpNetNode back = fresh.findNode("dev");
            QVERIFY(back);
            QCOMPARE(back->toJson(), stored);
            QCOMPARE(back->typeName(), node->typeName());
            QVERIFY(fresh.removeNode(back->typeName(), "dev", back->uuid()));
            QVERIFY(!fresh.findNode("dev"));
        }
        CqlDb after;
        after.open();
        QVERIFY(!after.findNode("dev"));
        QCOMPARE(after.table(after.getTableName(node->typeName()))->rows().size(), 0);
    }

    void insertRefusals()
    {
        CqlDb db;
        db.open();
        QVERIFY(db.insert(NetNode::createNode(eNodeDVRecorder, host("a"), "one", "duke")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: 0x[0-9a-f]+ insert not adding duplicate "
                                                              "\"IP Camera\" \"one\"$"));
        QVERIFY(!db.insert(NetNode::createNode(eNodeIPCamera, host("b"), "one", QString())));
        QVERIFY(!db.findCamera("one"));
        // A row the table refuses (its uuid is stored already) keeps the node out.
        tpNetNode clash = NetNode::createNode(eNodeDVRecorder, host("c"), "two", "duke");
        clash->setUuid(db.findRecorder("one")->uuid());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("duplicate"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("insert row refused"));
        QVERIFY(!db.insert(clash));
        QVERIFY(db.isNameFree("two"));
        QVERIFY(!db.removeNode("DVR / NVR", "nobody", db.findRecorder("one")->uuid()));
        QCOMPARE(db.table("RecordersTable")->rows().size(), 1);
    }

    void showAllAndSites()
    {
        CqlDb db;
        db.open();
        auto server = qSharedPointerObjectCast<CQServer>(NetNode::createNode(eNodeCQServer, host("x"), "srv", {}));
        QVERIFY(db.insert(server));
        QVERIFY(db.showAll("srv"));
        db.setShowAll("srv", false);
        QVERIFY(!db.showAll("srv"));
        QCOMPARE(db.table("ServersTable")->findRows("uuid", server->uuid()).first()->value("showAll").toBool(), false);
        auto site = tpCQSite::create(QJsonObject{{"siteid", 4}, {"name", "Lobby"}, {"channels", 2},
                                                 {"channelnames", QJsonArray{QJsonObject{{"channel", 1}, {"name", "A"}},
                                                                             QJsonObject{{"channel", 2}, {"name", "B"}}}}},
                                     "srv");
        CQSite::tieChannels(site);
        QVERIFY(db.updateSites("srv", tmSites{{4, site}}));
        CqlDb fresh;
        fresh.open();
        QVERIFY(!fresh.showAll("srv"));
        QCOMPARE(fresh.findServer("srv")->site(4)->channel(2)->channelName(), QString("B"));
        QCOMPARE(fresh.videoNodesOfType(eNodeCQServer).keys(),
                 (QStringList{"srv:1:Lobby", "srv:Lobby:1:A", "srv:Lobby:2:B"}));
        QVERIFY(fresh.videoNodesOfType(2).isEmpty());
    }

    void resolvingStoredReferences_data()
    {
        QTest::addColumn<QJsonObject>("cell");
        QTest::addColumn<QString>("fullId"); // empty: unresolved
        QTest::newRow("site") << QJsonObject{{"typeId", "Corvalisten Site"}, {"parent", "srv"}, {"siteid", 1}}
                              << "srv:1:Solo";
        QTest::newRow("one-channel site answers itself")
            << QJsonObject{{"typeId", "Corvalisten DVChan"}, {"parent", "srv"}, {"siteid", 1},
                           {"chInfo", QJsonObject{{"channel", 9}}}}
            << "srv:1:Solo";
        QTest::newRow("recorder channel made on demand")
            << QJsonObject{{"typeId", "DVChannel"}, {"parent", "rec"}, {"chInfo", QJsonObject{{"channel", 7}}}}
            << "rec:7:";
        QTest::newRow("camera") << QJsonObject{{"typeId", "IP Camera"}, {"name", "cam"}} << "cam";
        QTest::newRow("onvif prefix") << QJsonObject{{"typeId", "Tarvo 2.0 x"}, {"name", "onv"}} << "onv";
        QTest::newRow("missing server") << QJsonObject{{"typeId", "Corvalisten Site"}, {"parent", "none"}} << "";
        QTest::newRow("unknown type") << QJsonObject{{"typeId", "Toaster"}, {"name", "cam"}} << "";
    }
    void resolvingStoredReferences()
    {
        QFETCH(QJsonObject, cell);
        QFETCH(QString, fullId);
        CqlDb db;
        db.open();
        auto server = qSharedPointerObjectCast<CQServer>(NetNode::createNode(eNodeCQServer, host("x"), "srv", {}));
        auto site = tpCQSite::create(QJsonObject{{"siteid", 1}, {"name", "Solo"},
                                                 {"channelnames", QJsonArray{QJsonObject{{"channel", 1}}}}},
                                     "srv");
        CQSite::tieChannels(site);
        server->updateSites({{1, site}});
        QVERIFY(db.insert(server));
        QVERIFY(db.insert(NetNode::createNode(eNodeDVRecorder, host("x"), "rec", "duke")));
        QVERIFY(db.insert(NetNode::createNode(eNodeIPCamera, host("x"), "cam", {})));
        QVERIFY(db.insert(NetNode::createNode(eNodeOnvifCamera, host("x"), "onv", {})));
        const tpVideoNode v = db.nodeFromJson(cell);
        QCOMPARE(v ? v->fullId() : QString(), fullId);
        if (v)
            QCOMPARE(db.resolveVideoNode(tpVideoNode(v)), v);
    }

    void cameraReferenceOutlivesCamera()
    {
        CqlDb db;
        db.open();
        tpNetNode cam = NetNode::createNode(eNodeIPCamera, host("x"), "cam", {});
        QVERIFY(db.insert(cam));
        tpVideoNode ref = cam->videoNode(0, 0);
        QVERIFY(db.removeNode(cam->typeName(), "cam", cam->uuid()));
        auto copy = QSharedPointer<DVChannel>::create(QJsonObject{{"chInfo", QJsonObject{{"name", "cam"}}}}, "cam");
        QCOMPARE(db.resolveVideoNode(ref), ref);
        QVERIFY(!db.resolveVideoNode(copy)); // a DVChannel of no recorder
    }

    void usersAreHashed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << "Op" << "pa ss" << true;
        QTest::newRow("exists") << "Op" << "" << true;
        QTest::newRow("name case") << "op" << "" << false;
        QTest::newRow("trailing space") << "Op" << "pa ss " << false;
        QTest::newRow("wrong") << "Op" << "pass" << false;
    }
    void usersAreHashed()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        CqlDb db;
        db.open();
        QVERIFY(db.saveUser("Op", "pa ss"));
        const QString stored = db.table("UsersTable")->findRows("name", "Op").first()->value("password").toString();
        QVERIFY(stored.startsWith("pbkdf2-sha256$"));
        QVERIFY(!stored.contains("pa ss"));
        QCOMPARE(db.checkUser(name, password), accepted);
    }

    void clearTextSecretsAreReplaced()
    {
        // An older plain file: clear user and device passwords, a reversible last password.
        const QString created = "Tue Mar 1 10:00:00 2022";
        tcJsonDatabase keys;
        keys.mstrCreated = created;
        const QString lastPwCipher = keys.encrypt("last-pw");
        const QJsonArray users{QJsonObject{{"name", "old"}, {"password", "plain-pw"}}};
        const QJsonArray cams{QJsonObject{{"name", "cam"}, {"uuid", "{c}"}, {"userPw", "DevPw-plain"}}};
        QJsonObject doc{{"version", 2}, {"created", created}, {"userPw", lastPwCipher},
                        {"tables", QJsonArray{tableJson("UsersTable", users), tableJson("CamerasTable", cams)}}};
        seed("2020-01-01T00-00-00.json", QJsonDocument(doc).toJson(QJsonDocument::Compact), 10);
        CqlDb db;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("plain database"));
        db.open();
        QVERIFY(db.checkUser("old", "plain-pw"));
        QVERIFY(!db.checkUser("old", "plain-p"));
        QVERIFY(tnPassword::verify("last-pw", db.value("userPw").toString()));
        QVERIFY(db.saveAll());
        const QByteArray file = readBytes(db.mstrFileName);
        QVERIFY(!file.isEmpty());
        for (const QByteArray secret : {QByteArray("plain-pw"), QByteArray("DevPw-plain"), lastPwCipher.toLatin1()})
            QVERIFY2(!file.contains(secret), secret.constData());
        // The login dialog's way of storing the last password keeps only a hash.
        QVERIFY(db.setEncryptedValue("userPw", "next-pw", true));
        QVERIFY(tnPassword::verify("next-pw", db.value("userPw").toString()));
        CqlDb again;
        again.open();
        QVERIFY(again.checkUser("old", "plain-pw"));
        QCOMPARE(again.findCamera("cam")->userPw(), QString("DevPw-plain"));
        QVERIFY(tnPassword::isHashed(
            again.table("UsersTable")->findRows("name", "old").first()->value("password").toString()));
    }

    void backupHoldsNoClearPasswordsAndRestores()
    {
        QJsonObject before;
        QByteArray bytes;
        {
            CqlDb db;
            db.open();
            QVERIFY(db.insert(NetNode::createNode(eNodeDVRecorder, host("DevPw-rec-123"), "rec", "duke")));
            QVERIFY(db.insert(NetNode::createNode(eNodeIPCamera, host("DevPw-cam-456"), "cam", {})));
            QVERIFY(db.insert(NetNode::createNode(eNodeCQServer, host("DevPw-srv-789"), "srv", {})));
            db.setTours({QJsonObject{{"TourName", "t"}, {"Preset", 1}}});
            QVERIFY(db.saveUser("here", "x"));
            db.setValue("viewerFormat", "clipped");
            QVERIFY(db.saveAll());
            bytes = db.backupDocument().toJson();
            before = QJsonObject{{"rec", db.findNode("rec")->toJson()},
                                 {"cam", db.findNode("cam")->toJson()},
                                 {"srv", db.findNode("srv")->toJson()}};
        }
        QVERIFY(!bytes.contains("DevPw"));
        QVERIFY(bytes.contains("\"uuid\""));

        // Another installation restores it.
        mDir += "2";
        CqlDb::setDataDirOverride(mDir);
        CqlDb other;
        other.open();
        QVERIFY(other.saveUser("there", "y"));
        other.setValue("userId", "there");
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        QVERIFY(other.loadFromDocument(doc));
        QCOMPARE(doc.object().value("uuid").toString(), other.mstrUuid);
        QCOMPARE(doc.object().value("userId").toString(), QString("there"));
        other.mDocument = doc;
        QVERIFY(other.writeFile());
        CqlDb restored;
        restored.open();
        for (const QString &n : before.keys())
            QCOMPARE(restored.findNode(n)->toJson(), before.value(n).toObject());
        QCOMPARE(restored.loadTours().size(), 1);
        QCOMPARE(restored.setting("viewerFormat").toString(), QString("clipped"));
        QVERIFY(restored.checkUser("there", ""));
        QVERIFY(!restored.checkUser("here", ""));
    }

    void backupDocumentChecks_data()
    {
        QTest::addColumn<QJsonObject>("backup");
        QTest::addColumn<QString>("warning"); // empty: the backup is taken
        const QJsonObject plain{{"version", 2},
                                {"tables", QJsonArray{tableJson("ServersTable", {QJsonObject{{"name", "s"}}})}}};
        QJsonObject sealed = plain;
        tnSettingsIntegrity::sealDocument(sealed);
        QJsonObject changed = sealed;
        changed.insert("version", 1);
        QTest::newRow("no tables") << QJsonObject{{"version", 2}} << "";
        QTest::newRow("plain rows") << plain << "";
        QTest::newRow("with its digest") << sealed << "";
        QTest::newRow("a value changed") << changed << "backup is damaged.*integrity digest";
        QTest::newRow("rows under a foreign key")
            << QJsonObject{{"version", 2},
                           {"uuid", "{00000000-0000-0000-0000-000000000000}"},
                           {"created", "x"},
                           {"tables", QJsonArray{tableJson("ServersTable", {QString(64, 'a')})}}}
            << "backup rows do not decrypt";
        QTest::newRow("rows not encrypted")
            << QJsonObject{{"version", 2}, {"uuid", "{u}"}, {"tables", plain.value("tables")}}
            << "backup is damaged.*not an encrypted text";
    }
    void backupDocumentChecks()
    {
        QFETCH(QJsonObject, backup);
        QFETCH(QString, warning);
        const bool ok = backup.contains("tables") && warning.isEmpty();
        CqlDb db;
        db.open();
        QJsonDocument doc(backup);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QCOMPARE(db.loadFromDocument(doc), ok);
        if (!ok)
            QCOMPARE(doc.object(), backup);
        else
            QVERIFY(!doc.object().contains("sha256"));
    }

    void droppedStandardLayoutLeavesRecordersAlone()
    {
        const QJsonObject cell{{"typeId", "DVChannel"}, {"parent", "rec"}, {"chInfo", QJsonObject{{"channel", 7}}}};
        const QJsonObject page{{"height", QJsonArray{100}}, {"width", QJsonArray{100}},
                               {"items", QJsonArray{QJsonObject{{"row", 0}, {"col", 0}, {"json", cell}}}}};
        const QJsonObject standard{{"name", "@standard"},
                                   {"grids", QJsonObject{{"0", QJsonObject{{"pages", QJsonArray{page}}}}}}};
        seed("2020-01-01T00-00-00.json",
             plainDoc({tableJson("RecordersTable", {QJsonObject{{"name", "rec"}, {"uuid", "{r1}"}, {"series", "duke"}}}),
                       tableJson("LayoutsTable", {standard})}),
             10);
        CqlDb db;
        db.open();
        QVERIFY(db.layoutsMap()->isEmpty());
        QCOMPARE(db.findRecorder("rec")->channelCount(), 0); // no channel 7 made for a layout not kept
    }

    void layoutSelection()
    {
        const auto lay = [](const QString &n) {
            return QJsonObject{{"name", n}, {"grids", QJsonObject{{"0", QJsonObject{{"pages", QJsonArray{QJsonObject{
                                                                            {"height", QJsonArray{100}},
                                                                            {"width", QJsonArray{100}}}}}}}}}};
        };
        seed("2020-01-01T00-00-00.json",
             plainDoc({tableJson("LayoutsTable",
                                 {lay("@standard3"), lay("@Standard"), lay("Lobby"), lay("layout2"), lay("layout0")})}),
             10);
        CqlDb db;
        db.open();
        QCOMPARE(db.layoutsMap()->keys(), (QStringList{"Lobby", "layout0", "layout2"}));
        db.putLayout(QSharedPointer<LayoutRecord>::create(1, 1, 1, "@standard"));
        QCOMPARE(db.loadLayouts(1).keys(), (QStringList{"@standard", "layout2"}));
        QCOMPARE(db.loadLayouts(2).keys(), (QStringList{"Lobby", "layout0", "layout2"}));
        QVERIFY(db.loadLayouts(0).isEmpty());
        // An empty standard layout lives in memory only.
        db.layoutsMap()->remove("@standard");
        QVERIFY(db.addLayout(LayoutRecord(2, 2, 1, "@standard")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("addLayout not adding duplicate layout \"Lobby\""));
        QVERIFY(!db.addLayout(LayoutRecord(2, 2, 1, "Lobby")));
        QVERIFY(db.addLayout(LayoutRecord(2, 2, 1, "New")));
        QVERIFY(db.saveLayouts());
        CqlDb fresh;
        fresh.open();
        QCOMPARE(fresh.layoutsMap()->keys(), (QStringList{"Lobby", "New", "layout0", "layout2"}));
    }

    void toursAndSequences()
    {
        CqlDb db;
        db.open();
        const QJsonObject step{{"TourName", "t"}, {"Preset", 2}};
        db.setTours({step, step});
        db.setSeqs({QJsonObject{{"seqName", "s"}}});
        {
            CqlDb fresh;
            fresh.open();
            QCOMPARE(fresh.loadTours(), (QList<QJsonObject>{step, step}));
            QCOMPARE(fresh.loadSeqs().size(), 1);
            fresh.setTours({});
        }
        CqlDb last;
        last.open();
        QVERIFY(last.loadTours().isEmpty());
        QVERIFY(last.saveAll()); // rebuilding leaves users alone
    }

    void earlierFileSavesToSameBytes()
    {
        // Written by an earlier version: two recorders, a server and a camera.
        const QByteArray earlier = readBytes(CQ_SOURCE_DIR "/tests/core/data/settings-four-nodes.json");
        QVERIFY(!earlier.isEmpty());
        seed("2026-12-12T21-40-48.json", earlier, 100);
        CqlDb db;
        db.open();
        QCOMPARE(db.allNodes().size(), 4);
        QVERIFY(db.saveAll());
        const QStringList files = filesOnDisk();
        QCOMPARE(files.size(), 2);
        QCOMPARE(readBytes(mDir + "/2026-12-12T21-40-48.json"), earlier);
        // The new file is the same bytes with the integrity digest as its last member.
        const QByteArray saved = readBytes(db.mstrFileName);
        const int digest = saved.lastIndexOf(",\"sha256\":\"");
        QCOMPARE(digest, earlier.size() - 1);
        QCOMPARE(saved.left(digest) + "}", earlier);
        QCOMPARE(saved.size(), earlier.size() + 76);
    }

    void manyNodesRoundTrip()
    {
        {
            CqlDb db;
            db.open();
            for (int i = 0; i < 150; ++i)
                db.putNode(NetNode::createNode(eNodeIPCamera, host(QString("pw-%1").arg(i)), QString("cam %1").arg(i),
                                               QString()));
            QVERIFY(db.saveAll());
        }
        CqlDb db;
        db.open();
        QCOMPARE(db.allNodes().size(), 150);
        QCOMPARE(db.findCamera("cam 149")->hostInfo().userPw, QString("pw-149"));
    }

    void largeTableLoadsInRowOrder()
    {
        // Enough rows that the nodes are built on several threads: the result
        // must be that of a load row by row, with every node on this thread.
        QJsonArray recorders;
        for (int i = 0; i < 300; ++i) {
            QString name = QString("rec %1").arg(i);
            QString series = "duke";
            if (i % 50 == 7)
                name = "dup"; // the later row of a name is the one in use
            if (i % 60 == 11)
                series = "zeta"; // builds no node, kept as stored
            recorders.append(QJsonObject{{"name", name}, {"uuid", QString("{r%1}").arg(i)}, {"series", series},
                                         {"portId", i + 1}});
        }
        seed("2020-01-01T00-00-00.json", plainDoc({tableJson("RecordersTable", recorders)}, 2), 10);
        CqlDb db;
        db.open();
        QCOMPARE(db.allNodes().size(), 300 - 5 - 5);
        QCOMPARE(db.findRecorder("dup")->webPort(), 258);
        QVERIFY(!db.findRecorder("rec 11"));
        for (const tpNetNode &node : db.allNodes())
            QCOMPARE(node->thread(), QThread::currentThread());
        QVERIFY(db.saveAll());
        CqlDb again;
        again.open();
        QCOMPARE(again.table("RecordersTable")->rows().size(), 300);
        QCOMPARE(again.findRecorder("dup")->webPort(), 258);
    }

    void wrongKeyMaterialIsFatalAndChangesNoFile()
    {
        {
            CqlDb db;
            db.open();
            QVERIFY(db.saveUser("admin", "pw"));
            QVERIFY(db.save());
        }
        const QByteArray made = readBytes(mDir + "/" + filesOnDisk().first());
        for (int i = 0; i < CqlDb::kKeptFiles; ++i)
            seed(QString("2020-01-%1T00-00-00.json").arg(i + 1, 2, 10, QChar('0')), made, 1000 * (20 - i));
        auto snapshot = [this] { return folderFiles(mDir); };
        const QMap<QString, QByteArray> before = snapshot();
        QCOMPARE(before.size(), CqlDb::kKeptFiles + 1);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CQ_DB_FATAL_DIR", mDir);
        env.insert("CORVALISTEN_DB_PASSPHRASE", "not this installation's phrase");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"-silent", "noSuchTest"});
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitCode() == kFatalExitStatus, qPrintable(out));
        QVERIFY2(out.contains("BOX Fatal Error: The settings cannot be read: the key material"), qPrintable(out));
        QCOMPARE(snapshot(), before);
    }

    void failedSaveIsReported()
    {
        CqlDb db;
        db.open();
        tcJsonDatabase::setCommitHook([](const QString &) { return false; });
        const bool saved = db.saveAll();
        tcJsonDatabase::setCommitHook({});
        QVERIFY(!saved);
        db.reportSaveFailure(nullptr);
        QCOMPARE(mBoxes, QStringList{"Database Failure: Failed to save user settings: abandoned before the temporary "
                                     "file replaced it\nThe previously saved settings are kept."});
        QVERIFY(filesOnDisk().isEmpty());
    }

    void unwritableFolderIsFatal()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CQ_DB_FATAL_DIR", "/dev/null/CQClient");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"-silent", "noSuchTest"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), kFatalExitStatus);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(out.contains("BOX Fatal Error: Database can not be opened for write access"), qPrintable(out));
    }
};

int main(int argc, char **argv)
{
    const QString holdDir = qEnvironmentVariable("CQ_DB_HOLD_DIR");
    if (!holdDir.isEmpty()) {
        // Opens the folder, saves, says so and runs until it is killed. Boxes are said on one
        // line ("BOX <title>: <text>") and answered as CQ_DB_HOLD_ANSWER says ("no"; else Yes).
        QApplication app(argc, argv);
        tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
            printf("BOX %s: %s\n", qPrintable(r.strTitle), qPrintable(QString(r.strText).replace('\n', " | ")));
            fflush(stdout);
            if (!(r.buttons & QMessageBox::Yes))
                return QMessageBox::Ok;
            return qEnvironmentVariable("CQ_DB_HOLD_ANSWER") == "no" ? QMessageBox::No : QMessageBox::Yes;
        });
        CqlDb::setDataDirOverride(holdDir);
        CqlDb db;
        QString fatal;
        if (!db.tryOpen(fatal))
            return 2;
        if (!qEnvironmentVariableIsEmpty("CQ_DB_HOLD_SAVE_ON_INPUT")) {
            // Saves only on a line of input (a full disk has room again by then): "save [N]"
            // stores "held" N (1 when not given) and says whether it was written, until killed
            // or told "quit".
            printf("held\n");
            fflush(stdout);
            char line[64];
            while (fgets(line, sizeof line, stdin)) {
                const QList<QByteArray> words = QByteArray(line).simplified().split(' ');
                if (words.first() == "quit")
                    return 0;
                const int held = words.size() > 1 ? words.at(1).toInt() : 1;
                if (db.setValue("held", held, true))
                    printf("saved\n");
                else
                    printf("not saved: %s\n", qPrintable(db.lastError()));
                fflush(stdout);
            }
            return app.exec();
        }
        if (!db.setValue("held", 1, true))
            return 2;
        printf("held\n");
        fflush(stdout);
        return app.exec();
    }
    const QString markPath = qEnvironmentVariable("CQ_DB_HOLD_MARK");
    if (!markPath.isEmpty()) {
        // Makes a mark as a start does and holds its lock without writing itself in (or,
        // with CQ_DB_HOLD_UNLOCKED, only keeps it open), until it is killed.
        const int fd = ::open(QFile::encodeName(markPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || (qEnvironmentVariableIsEmpty("CQ_DB_HOLD_UNLOCKED") && ::flock(fd, LOCK_EX | LOCK_NB) != 0))
            return 2;
        printf("held\n");
        fflush(stdout);
        for (;;)
            ::pause();
    }
    if (!qEnvironmentVariableIsEmpty("CQ_DB_IDLE_AS_DAEMON")) {
        // Runs as user daemon, holding nothing, until it is killed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(1) != 0 || ::setuid(1) != 0)
            return 3;
        printf("held\n");
        fflush(stdout);
        for (;;)
            ::pause();
    }
    const QString openDir = qEnvironmentVariable("CQ_DB_OPEN_DIR");
    if (!openDir.isEmpty()) {
        // Opens the folder (as user nobody with CQ_DB_OPEN_AS_NOBODY) and says what it was told.
        if (!qEnvironmentVariableIsEmpty("CQ_DB_OPEN_AS_NOBODY") &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
        QCoreApplication app(argc, argv);
        tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
            printf("BOX %s: %s\n", qPrintable(r.strTitle), qPrintable(r.strText));
            return QMessageBox::Ok;
        });
        CqlDb::setDataDirOverride(openDir);
        CqlDb db;
        QString fatal;
        if (db.tryOpen(fatal))
            printf("OPENED held %d\n", db.value("held").toInt());
        else
            printf("REFUSED %s\n", qPrintable(fatal));
        return 0;
    }
    const QString fatalDir = qEnvironmentVariable("CQ_DB_FATAL_DIR");
    if (!fatalDir.isEmpty()) {
        QApplication app(argc, argv);
        tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
            fprintf(stderr, "BOX %s: %s\n", qPrintable(r.strTitle), qPrintable(r.strText));
            return QMessageBox::Ok;
        });
        CqlDb::setDataDirOverride(fatalDir);
        CqlDb db;
        db.open();
        return 0;
    }
    QApplication app(argc, argv);
    tst_CqlDb t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_cqldb.moc"
