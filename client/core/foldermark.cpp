#include "foldermark.h"

#include "durablefile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>
#include <memory>
#endif

namespace tnFolderMark {
namespace {

// How long a client of this program that has let go of its mark's lock may take to remove
// it: Qt's lock file, which clients before this one used, closes its mark before removing it.
constexpr int kLetGoMs = 2000;

// What a mark says: Qt's lines (marks of Qt before 5.10 end after the host, those of earlier
// clients after the boot id), then a line of this client's own that tells its maker by what the
// way it was launched does not change: "pidns=<its pid namespace> start=<its start time>", the
// start in clock ticks since the machine's boot. Only whole lines count: a line cut short names
// nothing.
struct tsMarkText {
    qint64 nPid = 0;
    QString strProgram;
    QString strHost;
    QByteArray abMachine;
    QByteArray abBoot;
    quint64 nPidNs = 0;
    qint64 nStart = -1;
    // Whether the mark tells its maker by more than the name it was launched under.
    bool knowsMaker() const { return nPidNs != 0 && nStart >= 0; }
};

tsMarkText parse(const QByteArray &aabText)
{
    tsMarkText t;
    QList<QByteArray> lines = aabText.split('\n');
    lines.removeLast(); // what follows the last line break
    bool ok = false;
    const qint64 pid = lines.value(0).toLongLong(&ok);
    if (!ok || pid <= 0)
        return t;
    t.nPid = pid;
    t.strProgram = QString::fromUtf8(lines.value(1));
    t.strHost = QString::fromUtf8(lines.value(2));
    t.abMachine = lines.value(3);
    t.abBoot = lines.value(4);
    quint64 ns = 0;
    qint64 start = -1;
    for (const QByteArray &field : lines.value(5).split(' ')) {
        if (field.startsWith("pidns="))
            ns = field.mid(6).toULongLong();
        else if (field.startsWith("start="))
            start = field.mid(6).toLongLong(&ok);
    }
    if (ns != 0 && ok && start >= 0) {
        t.nPidNs = ns;
        t.nStart = start;
    }
    return t;
}

// Qt's rule: the machine id decides when both sides have one, else the host name,
// and a mark without a host is this machine's. A mark of this very boot is this machine's
// whatever it calls itself (a container has a host name and machine id of its own).
bool onThisMachine(const tsMarkText &aText)
{
    if (!aText.abBoot.isEmpty() && aText.abBoot == QSysInfo::bootUniqueId())
        return true;
    const QByteArray ours = QSysInfo::machineUniqueId();
    if (!aText.abMachine.isEmpty() && !ours.isEmpty())
        return aText.abMachine == ours;
    return aText.strHost.isEmpty() || aText.strHost == QSysInfo::machineHostName();
}

// Which file a mark is: a name that comes to stand for another file is another mark.
struct tsFileId {
    quint64 nDevice = 0;
    quint64 nInode = 0;
    bool operator==(const tsFileId &o) const { return nDevice == o.nDevice && nInode == o.nInode; }
    bool operator!=(const tsFileId &o) const { return !(*this == o); }
};

#ifdef Q_OS_UNIX
tsFileId idOf(const struct stat &aStat)
{
    return {quint64(aStat.st_dev), quint64(aStat.st_ino)};
}

// The file a name stands for now; false when it stands for none.
bool idOfName(const QByteArray &aabPath, tsFileId &arId)
{
    struct stat s;
    if (::stat(aabPath.constData(), &s) != 0)
        return false;
    arId = idOf(s);
    return true;
}

// Whether the name still stands for the open file.
bool nameIsFile(int anFd, const QByteArray &aabPath)
{
    struct stat open;
    tsFileId named;
    return ::fstat(anFd, &open) == 0 && idOfName(aabPath, named) && named == idOf(open);
}

// A lock failure that says the file system keeps no locks ("No locks available": NFS without
// its lock service), not that someone holds one.
bool noLocksHere(int anError)
{
    return anError == ENOLCK || anError == EOPNOTSUPP || anError == ENOSYS;
}
#endif

// The marks this process holds, which without locks only it can tell as its own (made and
// let go of on the settings database's thread).
QList<tsFileId> &heldIds()
{
    static QList<tsFileId> ids;
    return ids;
}

bool heldHere(const tsFileId &aId)
{
    return heldIds().contains(aId);
}

#ifdef Q_OS_LINUX
// The kernel's number of the first pid namespace, in which every process of the machine is seen.
constexpr quint64 kFirstPidNs = 0xEFFFFFFCu;

quint64 ownPidNs()
{
    struct stat s;
    return ::stat("/proc/self/ns/pid", &s) == 0 ? quint64(s.st_ino) : 0;
}

// How far this process's boot clock runs ahead of the machine's (a time namespace of its own),
// in clock ticks: /proc gives start times on that clock.
qint64 bootClockAhead()
{
    static const qint64 ahead = [] {
        QFile f(QStringLiteral("/proc/self/timens_offsets"));
        if (!f.open(QIODevice::ReadOnly))
            return qint64(0);
        const qint64 hz = ::sysconf(_SC_CLK_TCK);
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> w = line.simplified().split(' ');
            if (w.size() == 3 && w.at(0) == "boottime")
                return w.at(1).toLongLong() * hz + w.at(2).toLongLong() * hz / 1000000000;
        }
        return qint64(0);
    }();
    return ahead;
}

struct tsProcStat {
    bool bOk = false;
    bool bEnded = false; // a zombie: ended, not yet reaped
    qint64 nStart = -1;  // clock ticks since the machine's boot
};

tsProcStat procStat(const QByteArray &aabProcDir)
{
    tsProcStat st;
    QFile f(QFile::decodeName(aabProcDir + "/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return st;
    const QByteArray line = f.readAll();
    // "pid (name) state ppid ...": the name may hold anything, so fields count from its end.
    const int end = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(end + 1).simplified().split(' ');
    bool ok = false;
    const qint64 start = fields.value(19).toLongLong(&ok);
    if (end < 0 || !ok)
        return st;
    st.bOk = true;
    st.bEnded = fields.at(0) == "Z" || fields.at(0) == "X";
    st.nStart = start - bootClockAhead();
    return st;
}

// One tick apart at most: a time namespace's offset may round the other way.
bool sameStart(qint64 anA, qint64 anB)
{
    return qAbs(anA - anB) <= 1;
}

qint64 ownStart()
{
    static const qint64 start = procStat("/proc/self").nStart;
    return start;
}
#endif

enum teSeen {
    eEnded,  // no such process any more (or its number now another's)
    eRuns,   // it runs
    eUnseen, // this process cannot tell
};

// The process a mark names, as far as this process can see it.
struct tsMaker {
    teSeen eSeen = eUnseen;
    qint64 nPid = 0;  // with eRuns: its number as this process sees it
    QString strWhy;   // with eUnseen: why it cannot be told
};

const QString kHiddenWhy = QStringLiteral("/proc hides other users' processes from this start, so its end cannot be told");
const QString kOtherNsWhy = QStringLiteral("this start cannot look into the process namespace it runs in (a sandbox or "
                                           "container), so its end cannot be told");

// The process of this pid namespace with that number; with a start time given (not -1), only
// when it started then.
tsMaker lookUp(qint64 anPid, qint64 anStart)
{
    tsMaker m;
#ifdef Q_OS_UNIX
    if (::kill(pid_t(anPid), 0) == -1 && errno == ESRCH) {
        m.eSeen = eEnded;
        return m;
    }
#ifdef Q_OS_LINUX
    const tsProcStat st = procStat(QByteArrayLiteral("/proc/") + QByteArray::number(anPid));
    if (!st.bOk) {
        // Hidden (another user's, under hidepid), unless it ended meanwhile.
        m.eSeen = ::kill(pid_t(anPid), 0) == -1 && errno == ESRCH ? eEnded : eUnseen;
        m.strWhy = kHiddenWhy;
        return m;
    }
    if (st.bEnded || (anStart >= 0 && !sameStart(st.nStart, anStart))) {
        m.eSeen = eEnded;
        return m;
    }
#else
    Q_UNUSED(anStart);
#endif
    m.eSeen = eRuns;
    m.nPid = anPid;
#else
    // The system keeps a running owner's mark from being removed.
    Q_UNUSED(anPid);
    Q_UNUSED(anStart);
    m.eSeen = eEnded;
#endif
    return m;
}

// The process a mark that knows its maker names: looked up by its number in this pid namespace,
// else among the processes of its own namespace that this one sees. That namespace's processes
// are all seen, or none: it is gone when every process here could be looked into and either some
// of its processes were seen, or this is the first namespace, which sees every one.
tsMaker findMaker(const tsMarkText &aText)
{
#ifdef Q_OS_LINUX
    const quint64 ours = ownPidNs();
    if (ours != 0 && aText.nPidNs == ours)
        return lookUp(aText.nPid, aText.nStart);
    tsMaker m;
    m.strWhy = kOtherNsWhy;
    DIR *d = ::opendir("/proc");
    if (!d)
        return m;
    bool all = true, sawFirst = false, sawNs = false;
    while (const dirent *entry = ::readdir(d)) {
        bool number = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (!number)
            continue;
        const QByteArray dir = QByteArrayLiteral("/proc/") + entry->d_name;
        // The first process here runs in this namespace; its own may not be looked into.
        if (pid == 1) {
            sawFirst = true;
            continue;
        }
        struct stat ns;
        if (::stat((dir + "/ns/pid").constData(), &ns) != 0) {
            all = all && errno == ENOENT; // ended meanwhile
            continue;
        }
        if (quint64(ns.st_ino) != aText.nPidNs)
            continue;
        sawNs = true;
        // Its numbers from this namespace's down to its own.
        QFile status(QFile::decodeName(dir + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QByteArray numbers;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("NSpid:"))
                numbers = line.mid(6).simplified();
        const tsProcStat st = procStat(dir);
        if (numbers.split(' ').last().toLongLong() == aText.nPid && st.bOk && !st.bEnded &&
            sameStart(st.nStart, aText.nStart)) {
            m.eSeen = eRuns;
            m.nPid = pid;
            break;
        }
    }
    ::closedir(d);
    if (m.eSeen != eRuns && all && sawFirst && (sawNs || ours == kFirstPidNs))
        m.eSeen = eEnded;
    return m;
#else
    return lookUp(aText.nPid, aText.nStart);
#endif
}

// Whether a process may run the program a mark of Qt or of an earlier client names: such a mark
// names it as launched (the name of its first argument), which may be a launcher's link or a
// name given with exec -a. When that cannot be told (another user's process), it may.
bool runsProgram(qint64 anPid, const QString &astrProgram)
{
#ifdef Q_OS_LINUX
    const QByteArray proc = QByteArrayLiteral("/proc/") + QByteArray::number(anPid);
    const QString program = QFileInfo(astrProgram).fileName();
    bool seen = false;
    char target[4096];
    const ssize_t n = ::readlink((proc + "/exe").constData(), target, sizeof target);
    if (n >= 0) {
        seen = true;
        // A program replaced while it runs reads "<path> (deleted)".
        QString name = QFileInfo(QFile::decodeName(QByteArray(target, int(n)))).fileName();
        const QString deleted = QStringLiteral(" (deleted)");
        if (name.endsWith(deleted))
            name.chop(deleted.size());
        if (name == program)
            return true;
    }
    QFile cmdline(QFile::decodeName(proc + "/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray first = cmdline.readAll().split('\0').first();
        seen = seen || !first.isEmpty();
        if (!first.isEmpty() && QFileInfo(QFile::decodeName(first)).fileName() == program)
            return true;
    }
    // The name the system keeps for it (that of the path it was started by), cut to 15 bytes.
    QFile comm(QFile::decodeName(proc + "/comm"));
    if (comm.open(QIODevice::ReadOnly)) {
        QByteArray name = comm.readAll();
        if (name.endsWith('\n'))
            name.chop(1);
        seen = seen || !name.isEmpty();
        if (!name.isEmpty() && name == QFile::encodeName(program).left(15))
            return true;
    }
    return !seen;
#else
    Q_UNUSED(anPid);
    Q_UNUSED(astrProgram);
    return true;
#endif
}

enum teOpen { eClosed, eOpen, eUnknown };

// Whether a process has the file open, as far as this process may look into it.
teOpen hasOpen(qint64 anPid, const tsFileId &aId)
{
#ifdef Q_OS_LINUX
    const QByteArray dir = QByteArrayLiteral("/proc/") + QByteArray::number(anPid) + "/fd/";
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return errno == ENOENT ? eClosed : eUnknown;
    teOpen found = eClosed;
    while (const dirent *entry = ::readdir(d)) {
        struct stat s;
        if (entry->d_name[0] != '.' && ::stat((dir + entry->d_name).constData(), &s) == 0 && idOf(s) == aId) {
            found = eOpen;
            break;
        }
    }
    ::closedir(d);
    return found;
#else
    Q_UNUSED(anPid);
    Q_UNUSED(aId);
    return eUnknown;
#endif
}

enum teState {
    eMakerGone,   // lock free, and the mark names no other process that could be its maker
    eVanished,    // no mark any more
    eHeld,        // its lock is held: its maker runs
    eUnreadable,  // it cannot be opened: nothing proves its maker gone
    eUntried,     // its lock cannot be tried here
    eOpenUnlocked, // lock free, but the process it names runs here with it open (or cannot be looked into)
    eClosing,     // lock free, and the process of this program it names runs here without it open
    eElsewhere,   // lock free, but made on another machine, which a lock may not reach
    eOutOfSight,  // no lock here, and the process it names cannot be looked into
    eNoFileThere, // something other than a file stands under its name
};

struct tsExamined {
    teState eState = eUntried;
    tsMarkText text;
    tsMaker maker; // the process it names, when looked for
    QString strFileOwner;
    QString strNotAFile;
    bool bRemoved = false;
};

// The mark opened, with the lock its maker holds taken when it is free. Opened for reading and
// writing where that is allowed, as over NFS an exclusive lock needs a descriptor open for
// writing; nothing is written. A name that stands for no file is neither opened nor followed.
class tcMarkProbe
{
public:
    explicit tcMarkProbe(const QString &astrPath) : mabPath(QFile::encodeName(astrPath))
    {
#ifdef Q_OS_UNIX
        mstrNotAFile = tnDurableFile::notAFile(astrPath);
        if (!mstrNotAFile.isEmpty())
            return;
        // No wait on a pipe nor a link put there meanwhile.
        constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        bool readOnly = false;
        mnFd = ::open(mabPath.constData(), O_RDWR | kFlags);
        if (mnFd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            readOnly = true;
            mnFd = ::open(mabPath.constData(), O_RDONLY | kFlags);
        }
        if (mnFd < 0) {
            mnError = errno;
            if (mnError != ENOENT)
                mstrNotAFile = tnDurableFile::notAFile(astrPath);
            return;
        }
        struct stat s;
        if (::fstat(mnFd, &s) != 0) {
            mnError = errno;
            return;
        }
        if (!S_ISREG(s.st_mode)) {
            mstrNotAFile = tnDurableFile::notAFile(astrPath);
            if (mstrNotAFile.isEmpty())
                mstrNotAFile = QStringLiteral("something other than a file");
            return;
        }
        mbOpened = true;
        mId = idOf(s);
        if (::flock(mnFd, LOCK_EX | LOCK_NB) != 0) {
            mnError = errno;
            // Over NFS only a shared lock may be asked on a descriptor open for reading only; it
            // is as free as an exclusive one while the maker holds none.
            if (mnError == EBADF && readOnly)
                mnError = ::flock(mnFd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
        }
        mbNoLocks = noLocksHere(mnError);
        if ((mnError == 0 || mbNoLocks) && !nameIsFile(mnFd, mabPath))
            mbReplaced = true; // removed, or made anew, since it was opened
        char buf[4096];
        ssize_t n;
        while ((n = ::pread(mnFd, buf, sizeof buf, mabText.size())) > 0 && mabText.size() < 16384)
            mabText.append(buf, int(n));
#else
        const QFileInfo info(astrPath);
        if (info.isSymLink() || (info.exists() && !info.isFile())) {
            mstrNotAFile = info.isSymLink() ? QStringLiteral("a link")
                           : info.isDir()   ? QStringLiteral("a folder")
                                            : QStringLiteral("something other than a file");
            return;
        }
        QFile f(astrPath);
        if (!f.open(QIODevice::ReadOnly)) {
            mnError = f.exists() ? EACCES : ENOENT;
            return;
        }
        mbOpened = true;
        mabText = f.read(16384);
#endif
    }
    ~tcMarkProbe()
    {
#ifdef Q_OS_UNIX
        if (mnFd >= 0)
            ::close(mnFd);
#endif
    }
    tcMarkProbe(const tcMarkProbe &) = delete;
    tcMarkProbe &operator=(const tcMarkProbe &) = delete;

    bool opened() const { return mbOpened; }
    bool replaced() const { return mbReplaced; }
    // The file system has no locks (NFS without its lock service): no lock tells anything.
    bool noLocks() const { return mbNoLocks; }
    // What stands under the name instead of a file; empty when it is a file or nothing.
    const QString &notAFileThere() const { return mstrNotAFile; }
    // 0 when the lock is this probe's; otherwise why not.
    int error() const { return mnError; }
    const QByteArray &text() const { return mabText; }
    const tsFileId &id() const { return mId; }

    // Removes the mark whose lock this probe holds (or that no lock guards), when the name
    // still is that mark.
    bool remove()
    {
        if (mnError != 0 && !mbNoLocks)
            return false;
#ifdef Q_OS_UNIX
        return nameIsFile(mnFd, mabPath) && ::unlink(mabPath.constData()) == 0;
#else
        return QFile::remove(QFile::decodeName(mabPath));
#endif
    }

private:
    QByteArray mabPath;
    QByteArray mabText;
    QString mstrNotAFile;
    tsFileId mId;
    int mnFd = -1;
    int mnError = 0;
    bool mbOpened = false;
    bool mbReplaced = false;
    bool mbNoLocks = false;
};

// Whether the process a mark of this machine and boot names is its maker and holds it. Where the
// mark's lock was free (taken by this probe), only a maker that runs without that lock can hold
// it; where no lock can be had, what the mark names decides alone, and a maker that cannot be
// looked into holds it as far as this process can tell.
teState judgeMaker(tsExamined &arExamined, const tcMarkProbe &aProbe, const tsFileId &aWaitedOn)
{
    const tsMarkText &t = arExamined.text;
    const bool lockFree = !aProbe.noLocks();
    const bool thisNumber = t.nPid == QCoreApplication::applicationPid();
#ifdef Q_OS_LINUX
    const bool thisProcess = thisNumber && (!t.knowsMaker() || t.nPidNs == ownPidNs());
#else
    const bool thisProcess = thisNumber;
#endif
    if (thisProcess) {
        // Unless this process holds it (under another path), not made by this process: the
        // number came back.
        return heldHere(aProbe.id()) ? eHeld : eMakerGone;
    }
    tsMaker &m = arExamined.maker;
    m = t.knowsMaker() ? findMaker(t) : lookUp(t.nPid, -1);
    switch (m.eSeen) {
    case eEnded:
        return eMakerGone;
    case eUnseen:
        return lockFree ? eMakerGone : eOutOfSight;
    case eRuns:
        break;
    }
    if (!t.knowsMaker()) {
        // Marks of Qt and of earlier clients name their maker by the program's name only.
        if (t.strProgram.isEmpty())
            return lockFree ? eMakerGone : eUntried; // cut short while it was written
        if (!runsProgram(m.nPid, t.strProgram))
            return eMakerGone;
    }
    switch (hasOpen(m.nPid, aProbe.id())) {
    case eClosed:
        return aProbe.id() == aWaitedOn ? eMakerGone : eClosing;
    case eOpen:
    case eUnknown:
        break;
    }
    return eOpenUnlocked;
}

tsExamined judge(const QString &astrPath, const tcMarkProbe &aProbe, const tsFileId &aWaitedOn)
{
    tsExamined e;
    e.text = parse(aProbe.text());
    if (!aProbe.notAFileThere().isEmpty()) {
        e.eState = eNoFileThere;
        e.strNotAFile = aProbe.notAFileThere();
    } else if (!aProbe.opened()) {
        if (aProbe.error() == ENOENT) {
            e.eState = eVanished;
        } else {
            e.eState = eUnreadable;
            const QFileInfo info(astrPath);
            e.strFileOwner = info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
        }
    } else if (aProbe.error() != 0 && !aProbe.noLocks()) {
        e.eState = aProbe.error() == EWOULDBLOCK ? eHeld : eUntried;
        if (e.eState == eHeld && e.text.knowsMaker())
            e.maker = findMaker(e.text); // to name it as this process sees it
    } else if (aProbe.replaced()) {
        e.eState = eVanished;
    } else if (e.text.nPid <= 0) {
        // Made by a start that died before writing itself in; where no lock guards it, as well
        // by one that is writing itself in or cannot (a full disk): nothing tells which.
        e.eState = aProbe.noLocks() ? eUntried : eMakerGone;
    } else if (!onThisMachine(e.text)) {
        e.eState = eElsewhere;
    } else if (!e.text.abBoot.isEmpty() && e.text.abBoot != QSysInfo::bootUniqueId()) {
        e.eState = eMakerGone;
    } else {
        e.eState = judgeMaker(e, aProbe, aWaitedOn);
    }
    return e;
}

// Whether the name stops standing for that mark within the time given.
bool leaves(const QString &astrPath, const tsFileId &aId, int anMs)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(astrPath);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        tsFileId now;
        if (!idOfName(path, now) || now != aId)
            return true;
        if (waited.elapsed() >= anMs)
            return false;
        QThread::msleep(10);
    }
#else
    Q_UNUSED(astrPath);
    Q_UNUSED(aId);
    Q_UNUSED(anMs);
    return false;
#endif
}

// What the mark at astrPath is; with abRemoveWhenGone, removed when its maker is gone. A
// free mark naming a process of this program that runs without it open is given kLetGoMs
// to go: a client letting go of it, or its dead maker's number taken by another client.
// arWaitedOn is the mark last waited on, which is not waited on again.
tsExamined examine(const QString &astrPath, bool abRemoveWhenGone, tsFileId &arWaitedOn)
{
    {
        tcMarkProbe probe(astrPath);
        tsExamined e = judge(astrPath, probe, arWaitedOn);
        if (e.eState != eClosing) {
            if (e.eState == eMakerGone && abRemoveWhenGone)
                e.bRemoved = probe.remove();
            return e;
        }
        arWaitedOn = probe.id();
    }
    if (leaves(astrPath, arWaitedOn, kLetGoMs)) {
        tsExamined e;
        e.eState = eVanished;
        return e;
    }
    return examine(astrPath, abRemoveWhenGone, arWaitedOn);
}

// "process 12 on host": the process a mark names, by its number as this process sees it when
// it was found, else by the number the mark gives.
QString processText(const tsMarkText &aText, const tsMaker &aMaker)
{
    if (aText.nPid <= 0)
        return QString();
    QString host = aText.strHost;
    if (host.isEmpty())
        host = onThisMachine(aText) ? QStringLiteral("this machine") : QStringLiteral("another machine");
    return QStringLiteral("process %1 on %2").arg(aMaker.eSeen == eRuns ? aMaker.nPid : aText.nPid).arg(host);
}

QString ownerText(const tsExamined &aExamined)
{
    if (aExamined.eState == eUnreadable)
        return QStringLiteral("user %1, whose mark cannot be read").arg(aExamined.strFileOwner);
    return processText(aExamined.text, aExamined.maker);
}

tsResult refusal(const QString &astrPath, const tsExamined &aExamined)
{
    tsResult r;
    if (aExamined.eState == eNoFileThere) {
        r.eOutcome = eNotAFile;
        r.strPath = astrPath;
        r.strWhat = aExamined.strNotAFile;
        return r;
    }
    r.eOutcome = eInUse;
    r.strOwner = ownerText(aExamined);
    if (aExamined.eState == eOutOfSight)
        r.strUnseen = aExamined.maker.strWhy;
    return r;
}

enum teMade {
    eMade,   // made and locked (written in where it could be): this process's
    eExists, // there is a mark already
    eLost,   // made, but another start took it before this one could lock it
    eCannot, // no mark can be made here
};

struct tsMade {
    teMade eResult = eCannot;
    QSharedPointer<tcHeldMark> pMark;
    // With eCannot: why.
    QString strWhy;
};

#ifdef Q_OS_UNIX
bool writeAll(int anFd, const QByteArray &aabText)
{
    for (qint64 done = 0; done < aabText.size();) {
        const ssize_t n = ::write(anFd, aabText.constData() + done, size_t(aabText.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
#endif

} // namespace

#ifdef Q_OS_UNIX
class tcHeldMark
{
public:
    tcHeldMark(int anFd, const QByteArray &aabPath) : mnFd(anFd), mabPath(aabPath)
    {
        struct stat s;
        if (::fstat(mnFd, &s) == 0)
            mId = idOf(s);
        heldIds().append(mId);
    }
    void setWritten(const QByteArray &aabText) { mabWritten = aabText; }
    // See stillHeld(). Gone only when the file system says the name stands for nothing: any
    // other failure to look at it decides nothing.
    teHeld isOwn(QString &arHolder, QString &arWhy) const
    {
        const auto cannotTell = [&arWhy] {
            arWhy = QString::fromLocal8Bit(strerror(errno));
            return eCannotTell;
        };
        struct stat held, named;
        if (::fstat(mnFd, &held) != 0)
            return cannotTell();
        QByteArray now;
        if (::stat(mabPath.constData(), &named) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return cannotTell();
        } else if (idOf(named) == idOf(held)) {
            if (mabWritten.isEmpty())
                return eStillHeld;
            char buf[4096];
            ssize_t n;
            while ((n = ::pread(mnFd, buf, sizeof buf, now.size())) != 0 && now.size() < 16384) {
                if (n < 0 && errno != EINTR)
                    return cannotTell();
                if (n > 0)
                    now.append(buf, int(n));
            }
            if (now == mabWritten)
                return eStillHeld;
        } else {
            tnDurableFile::readWhole(QFile::decodeName(mabPath), &now); // to name its maker
        }
        const tsMarkText t = parse(now);
        arHolder = processText(t, t.knowsMaker() ? findMaker(t) : tsMaker());
        return eNoLongerHeld;
    }
    // Removed while still locked, so that no start finds it free with its maker still here.
    ~tcHeldMark()
    {
        if (nameIsFile(mnFd, mabPath))
            ::unlink(mabPath.constData());
        heldIds().removeOne(mId);
        ::close(mnFd);
    }
    tcHeldMark(const tcHeldMark &) = delete;
    tcHeldMark &operator=(const tcHeldMark &) = delete;

private:
    int mnFd;
    QByteArray mabPath;
    tsFileId mId;
    QByteArray mabWritten; // empty: held empty
};
#else
class tcHeldMark
{
public:
    explicit tcHeldMark(QLockFile *apLock) : mpLock(apLock) {}
    // The system keeps a held lock file from being removed.
    teHeld isOwn(QString &, QString &) const { return eStillHeld; }

private:
    std::unique_ptr<QLockFile> mpLock;
};
#endif

namespace {

// Makes the mark in Qt's lines, holding its lock from before it is written in.
tsMade make(const QString &astrPath)
{
    tsMade m;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(astrPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        m.eResult = errno == EEXIST ? eExists : eCannot;
        m.strWhy = QString::fromLocal8Bit(strerror(errno));
        return m;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            // Another start holds it, finding it empty, to take it over: left to that start.
            ::close(fd);
            m.eResult = eLost;
            return m;
        }
        // A file system without these locks: marked all the same, as Qt's lock file does.
        const int error = errno;
        qWarning() << "CqlDb: the settings folder mark cannot be locked here:" << astrPath << strerror(error);
    }
    if (!nameIsFile(fd, path)) {
        // Taken over and removed before it was locked.
        ::close(fd);
        m.eResult = eLost;
        return m;
    }
    m.pMark.reset(new tcHeldMark(fd, path));
    QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                      QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() +
                      '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
#ifdef Q_OS_LINUX
    if (ownPidNs() != 0 && ownStart() >= 0)
        text += "pidns=" + QByteArray::number(ownPidNs()) + " start=" + QByteArray::number(ownStart()) + '\n';
#endif
    if (writeAll(fd, text)) {
        m.pMark->setWritten(text);
    } else {
        // Kept, empty, for as long as this process runs: others refuse a held mark, and one
        // left by a crash names nobody, as a start that died before writing itself in.
        const QString why = QString::fromLocal8Bit(strerror(errno));
        const QString emptied = ::ftruncate(fd, 0) == 0 ? QString() : QStringLiteral(", nor can it be emptied");
        qWarning().noquote() << QStringLiteral("CqlDb: the settings folder mark %1 is held, but names nobody: its "
                                               "lines cannot be written (%2)%3")
                                    .arg(astrPath, why, emptied);
    }
    ::fdatasync(fd);
    m.eResult = eMade;
#else
    auto *lock = new QLockFile(astrPath);
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m.eResult = eMade;
        m.pMark.reset(new tcHeldMark(lock));
    } else {
        m.eResult = lock->error() == QLockFile::LockFailedError ? eExists : eCannot;
        m.strWhy = QStringLiteral("it cannot be made");
        delete lock;
    }
#endif
    return m;
}

} // namespace

tsResult acquire(const QString &astrPath)
{
    tsFileId waitedOn;
    for (int attempt = 0; attempt < 3; ++attempt) {
        tsMade made = make(astrPath);
        // Removed and made anew in turn with other starts, and with the stale-mark removal of
        // Qt's lock file, which takes the same turn.
        tsMade turn;
        if (made.eResult == eExists) {
            const tsExamined found = examine(astrPath, false, waitedOn);
            if (found.eState == eVanished)
                continue;
            if (found.eState != eMakerGone)
                return refusal(astrPath, found);
            const QString turnPath = astrPath + QStringLiteral(".rmlock");
            turn = make(turnPath);
            if (turn.eResult == eExists || turn.eResult == eLost) {
                // A turn whose maker is gone (killed while taking over) is taken over at once.
                tsFileId turnWaitedOn;
                const tsExamined other = examine(turnPath, true, turnWaitedOn);
                if (other.eState == eNoFileThere)
                    return refusal(turnPath, other);
                if (other.bRemoved || other.eState == eVanished)
                    turn = make(turnPath);
            }
            if (turn.eResult == eCannot) {
                // Its maker is gone, but the turn of a takeover cannot be made (no free inode).
                tsResult r;
                r.eOutcome = eCannotTakeOver;
                r.strOwner = ownerText(found);
                r.strPath = turnPath;
                r.strWhy = turn.strWhy;
                return r;
            }
            if (turn.eResult != eMade) {
                tsResult r;
                r.eOutcome = eTakingOver;
                return r;
            }
            const tsExamined again = examine(astrPath, true, waitedOn);
            if (!again.bRemoved && again.eState != eVanished)
                return refusal(astrPath, again);
            if (again.bRemoved) {
                const QString who = ownerText(again);
                qWarning().noquote() << "CqlDb: took over the settings folder mark of a client that is gone:"
                                     << astrPath << (who.isEmpty() ? QStringLiteral("(it named none)") : "(" + who + ")");
            }
            made = make(astrPath);
        }
        switch (made.eResult) {
        case eMade: {
            tsResult r;
            r.eOutcome = eOwned;
            r.pMark = made.pMark;
            return r;
        }
        case eCannot: {
            tsResult r;
            r.eOutcome = eUnmarked;
            r.strWhy = made.strWhy;
            return r;
        }
        case eLost:
            qWarning() << "CqlDb: the settings folder mark this start made was taken over before it locked it:"
                       << astrPath;
            break;
        case eExists: // made by another start meanwhile
            break;
        }
    }
    // Marks that kept coming and going.
    return refusal(astrPath, examine(astrPath, false, waitedOn));
}

teHeld stillHeld(const QSharedPointer<tcHeldMark> &apMark, QString &arHolder, QString &arWhy)
{
    arHolder.clear();
    arWhy.clear();
    return apMark ? apMark->isOwn(arHolder, arWhy) : eStillHeld;
}

} // namespace tnFolderMark
