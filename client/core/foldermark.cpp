#include "foldermark.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QSysInfo>
#include <cerrno>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tnFolderMark {
namespace {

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

// Whether a process of this machine with that number still runs that program.
// When it cannot be told (another user's process), it counts as running.
bool running(qint64 anPid, const QString &astrProgram)
{
#ifdef Q_OS_UNIX
    if (::kill(pid_t(anPid), 0) == -1 && errno == ESRCH)
        return false;
#ifdef Q_OS_LINUX
    const QByteArray exe = QByteArrayLiteral("/proc/") + QByteArray::number(anPid) + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(exe.constData(), target, sizeof target);
    if (n < 0)
        return errno != ENOENT; // ENOENT: ended (a zombie)
    // A program replaced while it runs reads "<path> (deleted)".
    QString name = QFileInfo(QFile::decodeName(QByteArray(target, int(n)))).fileName();
    const QString deleted = QStringLiteral(" (deleted)");
    if (name.endsWith(deleted))
        name.chop(deleted.size());
    return name == QFileInfo(astrProgram).fileName();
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

enum teState {
    eMakerGone, // lock free, and the mark names no process running here
    eVanished,  // no mark any more
    eHeld,      // its lock is held: its maker runs
    eUnreadable, // it cannot be opened: nothing proves its maker gone
    eUntried,   // its lock cannot be tried here
    eRunning,   // lock free, but it names a process that still runs here
    eElsewhere, // lock free, but made on another machine, which a lock may not reach
};

struct tsExamined {
    teState eState = eUntried;
    tsMarkText text;
    QString strFileOwner;
    bool bRemoved = false;
};

// The mark opened, with the lock its maker holds taken when it is free.
class tcMarkProbe
{
public:
    explicit tcMarkProbe(const QString &astrPath) : mabPath(QFile::encodeName(astrPath))
    {
#ifdef Q_OS_UNIX
        mnFd = ::open(mabPath.constData(), O_RDWR | O_CLOEXEC);
        if (mnFd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            mnFd = ::open(mabPath.constData(), O_RDONLY | O_CLOEXEC);
        if (mnFd < 0) {
            mnError = errno;
            return;
        }
        mbOpened = true;
        char buf[4096];
        ssize_t n;
        while ((n = ::pread(mnFd, buf, sizeof buf, mabText.size())) > 0 && mabText.size() < 16384)
            mabText.append(buf, int(n));
        if (::flock(mnFd, LOCK_EX | LOCK_NB) != 0)
            mnError = errno;
#else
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
    // 0 when the lock is this probe's; otherwise why not.
    int error() const { return mnError; }
    const QByteArray &text() const { return mabText; }

    // Removes the mark whose lock this probe holds, when the name still is that mark.
    bool remove()
    {
        if (mnError != 0)
            return false;
#ifdef Q_OS_UNIX
        struct stat locked, named;
        if (::fstat(mnFd, &locked) != 0 || ::stat(mabPath.constData(), &named) != 0 ||
            locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
            return false;
        return ::unlink(mabPath.constData()) == 0;
#else
        return QFile::remove(QFile::decodeName(mabPath));
#endif
    }

private:
    QByteArray mabPath;
    QByteArray mabText;
    int mnFd = -1;
    int mnError = 0;
    bool mbOpened = false;
};

tsExamined examine(const QString &astrPath, bool abRemoveWhenGone)
{
    tsExamined e;
    tcMarkProbe probe(astrPath);
    e.text = parse(probe.text());
    if (!probe.opened()) {
        if (probe.error() == ENOENT) {
            e.eState = eVanished;
        } else {
            e.eState = eUnreadable;
            const QFileInfo info(astrPath);
            e.strFileOwner = info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
        }
        return e;
    }
    if (probe.error() != 0) {
        e.eState = probe.error() == EWOULDBLOCK ? eHeld : eUntried;
        return e;
    }
    if (e.text.nPid <= 0)
        e.eState = eMakerGone; // made by a start that died before writing itself in
    else if (!onThisMachine(e.text))
        e.eState = eElsewhere;
    else if (!e.text.abBoot.isEmpty() && e.text.abBoot != QSysInfo::bootUniqueId())
        e.eState = eMakerGone;
    else
        e.eState = running(e.text.nPid, e.text.strProgram) ? eRunning : eMakerGone;
    if (e.eState == eMakerGone && abRemoveWhenGone)
        e.bRemoved = probe.remove();
    return e;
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

tsResult refusal(const tsExamined &aExamined)
{
    tsResult r;
    r.eOutcome = aExamined.eState == eRunning ? eLettingGo : eInUse;
    r.strOwner = ownerText(aExamined);
    return r;
}

bool namesThisProcess(const QString &astrPath)
{
    QFile f(astrPath);
    return f.open(QIODevice::ReadOnly) && parse(f.read(16384)).nPid == QCoreApplication::applicationPid();
}

// Marks made while their start was held up before its lock call, and taken over by
// another start meanwhile: never released, as that would delete the other one's mark.
QList<QLockFile *> &lostMarks()
{
    static auto *lost = new QList<QLockFile *>;
    return *lost;
}

} // namespace

tsResult acquire(const QString &astrPath)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto *lock = new QLockFile(astrPath);
        // Held as long as its maker runs, however long.
        lock->setStaleLockTime(0);
        bool made = lock->tryLock(0);
        if (!made && lock->error() != QLockFile::LockFailedError) {
            delete lock;
            tsResult r;
            r.eOutcome = eUnmarked;
            return r;
        }
        if (!made) {
            const tsExamined found = examine(astrPath, false);
            if (found.eState != eMakerGone) {
                delete lock;
                if (found.eState == eVanished)
                    continue;
                return refusal(found);
            }
            // Removed and made anew in turn with other starts, and with Qt's own stale-mark
            // removal, which takes the same turn.
            const QString turnPath = astrPath + QStringLiteral(".rmlock");
            QLockFile turn(turnPath);
            turn.setStaleLockTime(0);
            if (!turn.tryLock(0)) {
                const bool busy = turn.error() == QLockFile::LockFailedError;
                // A turn whose maker is gone (killed while taking over) is taken over at once.
                if (!busy || !examine(turnPath, true).bRemoved || !turn.tryLock(0)) {
                    delete lock;
                    if (!busy)
                        return refusal(found);
                    tsResult r;
                    r.eOutcome = eTakingOver;
                    return r;
                }
            }
            const tsExamined again = examine(astrPath, true);
            if (!again.bRemoved && again.eState != eVanished) {
                delete lock;
                return refusal(again);
            }
            if (again.bRemoved) {
                const QString who = ownerText(again);
                qWarning().noquote() << "CqlDb: took over the settings folder mark of a client that is gone:"
                                     << astrPath << (who.isEmpty() ? QStringLiteral("(it named none)") : "(" + who + ")");
            }
            made = lock->tryLock(0);
            if (!made) {
                delete lock;
                continue;
            }
        }
        if (namesThisProcess(astrPath)) {
            tsResult r;
            r.eOutcome = eOwned;
            r.pLock.reset(lock);
            return r;
        }
        qWarning() << "CqlDb: the settings folder mark this start made was taken over before it locked it:"
                   << astrPath;
        lostMarks() << lock;
    }
    // Marks that kept coming and going.
    return refusal(examine(astrPath, false));
}

} // namespace tnFolderMark
