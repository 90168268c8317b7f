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

// What a mark says, in Qt's lines; marks of Qt before 5.10 end after the host.
// Only whole lines count: a line cut short names nothing.
struct tsMarkText {
    qint64 nPid = 0;
    QString strProgram;
    QString strHost;
    QByteArray abMachine;
    QByteArray abBoot;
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
    return t;
}

// Qt's rule: the machine id decides when both sides have one, else the host name,
// and a mark without a host is this machine's.
bool onThisMachine(const tsMarkText &aText)
{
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

// Whether a process of this machine with that number still runs that program.
// When it cannot be told (another user's process), it counts as running.
bool running(qint64 anPid, const QString &astrProgram)
{
#ifdef Q_OS_UNIX
    if (::kill(pid_t(anPid), 0) == -1 && errno == ESRCH)
        return false;
#ifdef Q_OS_LINUX
    const QByteArray proc = QByteArrayLiteral("/proc/") + QByteArray::number(anPid);
    const QString program = QFileInfo(astrProgram).fileName();
    char target[4096];
    const ssize_t n = ::readlink((proc + "/exe").constData(), target, sizeof target);
    if (n < 0) {
        if (errno == ENOENT)
            return false; // ended (a zombie)
        // Another user's process: the name the system keeps for it, cut to 15 bytes.
        QFile comm(QFile::decodeName(proc + "/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            return true;
        QByteArray name = comm.readAll();
        if (name.endsWith('\n'))
            name.chop(1);
        return name.isEmpty() || name == QFile::encodeName(program).left(15);
    }
    // A program replaced while it runs reads "<path> (deleted)".
    QString name = QFileInfo(QFile::decodeName(QByteArray(target, int(n)))).fileName();
    const QString deleted = QStringLiteral(" (deleted)");
    if (name.endsWith(deleted))
        name.chop(deleted.size());
    return name == program;
#else
    Q_UNUSED(astrProgram);
    return true;
#endif
#else
    // The system keeps a running owner's mark from being removed.
    Q_UNUSED(anPid);
    Q_UNUSED(astrProgram);
    return false;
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
    eNoFileThere, // something other than a file stands under its name
};

struct tsExamined {
    teState eState = eUntried;
    tsMarkText text;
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
    } else if (e.text.nPid == QCoreApplication::applicationPid()) {
        // Unless this process holds it (under another path), not made by this process: the
        // number came back (a start in a pid namespace of its own has the same number every time).
        e.eState = heldHere(aProbe.id()) ? eHeld : eMakerGone;
    } else if (!running(e.text.nPid, e.text.strProgram)) {
        e.eState = eMakerGone;
    } else {
        switch (hasOpen(e.text.nPid, aProbe.id())) {
        case eClosed:
            e.eState = aProbe.id() == aWaitedOn ? eMakerGone : eClosing;
            break;
        case eOpen:
        case eUnknown:
            e.eState = eOpenUnlocked;
            break;
        }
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

QString ownerText(const tsExamined &aExamined)
{
    if (aExamined.eState == eUnreadable)
        return QStringLiteral("user %1, whose mark cannot be read").arg(aExamined.strFileOwner);
    if (aExamined.text.nPid <= 0)
        return QString();
    QString host = aExamined.text.strHost;
    if (host.isEmpty())
        host = onThisMachine(aExamined.text) ? QStringLiteral("this machine") : QStringLiteral("another machine");
    return QStringLiteral("process %1 on %2").arg(aExamined.text.nPid).arg(host);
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
};
#else
class tcHeldMark
{
public:
    explicit tcHeldMark(QLockFile *apLock) : mpLock(apLock) {}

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
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QCoreApplication::applicationName().toUtf8() + '\n' +
                            QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                            QSysInfo::bootUniqueId() + '\n';
    if (!writeAll(fd, text)) {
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
            if (turn.eResult == eCannot)
                return refusal(astrPath, found);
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

} // namespace tnFolderMark
