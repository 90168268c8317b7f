/*
 * Replaces a file as a whole, tells what stands at a path when it is not a plain file, and reads a
 * plain file in full. Writing goes to a temporary file that takes the target's place only after
 * the data is written and the caller's last check has agreed, so a failure before that leaves the
 * old file as it was. The functions report by text: empty means success, or nothing to object to,
 * and anything else is the reason.
 */
#include "durablefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

// Writes the pieces in order to the open file, dates it when asked and forces
// it to disk; the reason of a failure, or an empty text.
static QString writeThrough(QFileDevice &arFile, const std::vector<QByteArray> &alPieces,
                            const QDateTime &adtModified)
{
#ifdef Q_OS_UNIX
    // Unbuffered, so a short write or a full disk is seen here, with its cause.
    const int fd = arFile.handle();
    // Together these two mark the position across all pieces. With pieces of 5 and 10 bytes and a
    // write of 8, the first is done and 3 bytes of the second are, so the next round sends its
    // last 7.
    size_t next = 0;   // first piece not wholly written
    qsizetype done = 0; // bytes of it already written
    while (next < alPieces.size()) {
        iovec parts[256];
        int count = 0;
        // One call takes at most 256 pieces; the outer loop sends the rest.
        for (size_t i = next; i < alPieces.size() && count < 256; ++i) {
            const QByteArray &piece = alPieces[i];
            const qsizetype skip = i == next ? done : 0;
            if (piece.size() == skip)
                continue;
            parts[count].iov_base = const_cast<char *>(piece.constData() + skip);
            parts[count].iov_len = size_t(piece.size() - skip);
            ++count;
        }
        // Only empty pieces were left, so there is nothing more to write.
        if (count == 0)
            break;
        const ssize_t n = ::writev(fd, parts, count);
        // A signal interrupted the call before any byte was written, so the same round is
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes must count as a failure too, or the loop could go on for ever.
        if (n <= 0)
            return n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("no bytes written");
        qsizetype left = n;
        // Steps over each piece the write finished, and over empty ones, which need 0 bytes.
        while (next < alPieces.size() && left >= alPieces[next].size() - done) {
            left -= alPieces[next].size() - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    // Dated after the last write, which would otherwise set the time anew, and before fsync(), so
    // that the date is forced out with the data.
    if (adtModified.isValid() && !arFile.setFileTime(adtModified, QFileDevice::FileModificationTime))
        return arFile.errorString();
    if (::fsync(fd) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
#else
    for (const QByteArray &piece : alPieces)
        if (arFile.write(piece) != piece.size())
            return arFile.errorString();
    // Buffered data has to leave before the date is set, or a later write would change it.
    if (!arFile.flush())
        return arFile.errorString();
    if (adtModified.isValid() && !arFile.setFileTime(adtModified, QFileDevice::FileModificationTime))
        return arFile.errorString();
    return QString();
#endif
}

QString tnDurableFile::write(const QString &astrPath, const std::vector<QByteArray> &alPieces,
                             const std::function<bool(const QString &)> &afBeforeCommit,
                             const QDateTime &adtModified)
{
    QSaveFile file(astrPath); // discards the temporary file unless committed
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The writes on Unix bypass QSaveFile, which therefore cannot notice their errors at commit;
    // they have to be caught here.
    const QString failure = writeThrough(file, alPieces, adtModified);
    if (!failure.isEmpty())
        return failure;
    // Called with the data written but the old file still in place; returning false keeps the old
    // one.
    if (afBeforeCommit && !afBeforeCommit(astrPath))
        return QStringLiteral("abandoned before the temporary file replaced it");
    if (!file.commit())
        return file.errorString();
    return QString();
}

#ifdef Q_OS_UNIX
static QString kindOf(const struct stat &aStat)
{
    switch (aStat.st_mode & S_IFMT) {
    case S_IFREG:
        return QStringLiteral("a file");
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFIFO:
        return QStringLiteral("a named pipe (FIFO)");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    case S_IFCHR:
        return QStringLiteral("a character device");
    case S_IFBLK:
        return QStringLiteral("a block device");
    case S_IFLNK:
        return QStringLiteral("a symbolic link");
    }
    return QStringLiteral("something other than a file");
}
#endif

QString tnDurableFile::notAFile(const QString &astrPath)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(astrPath);
    struct stat s;
    // A missing path gives an empty text just like a plain file, so an empty answer does not prove
    // that a file exists.
    if (::lstat(path.constData(), &s) != 0 || S_ISREG(s.st_mode))
        return QString();
    if (!S_ISLNK(s.st_mode))
        return kindOf(s);
    char target[4096];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    // readlink() adds no terminating zero, so the length it returns is needed.
    const QString to = n < 0 ? QString() : QFile::decodeName(QByteArray(target, int(n)));
    struct stat t;
    QString leadsTo;
    // stat() follows the link where lstat() did not, so this describes the target. A link to a
    // plain file is still reported as a link.
    if (::stat(path.constData(), &t) == 0)
        leadsTo = QStringLiteral("which is ") + kindOf(t);
    else if (errno == ENOENT)
        leadsTo = QStringLiteral("which leads nowhere");
    else
        leadsTo = QStringLiteral("which cannot be followed (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QStringLiteral("a symbolic link to \"%1\", %2").arg(to, leadsTo);
#else
    const QFileInfo info(astrPath);
    if (info.isSymLink())
        return QStringLiteral("a link");
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? QStringLiteral("a folder") : QStringLiteral("something other than a file");
#endif
}

QString tnDurableFile::readWhole(const QString &astrPath, QByteArray *apBytes)
{
    QFile file;
#ifdef Q_OS_UNIX
    // Opened without waiting, so that a pipe with no writer (or a device) is
    // seen for what it is instead of holding the reader.
    const QByteArray path = QFile::encodeName(astrPath);
    int fd;
    do
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat s;
    // Asks about the opened descriptor, not the path, so the answer holds for what will be read
    // even if the path changes meanwhile. A link to a plain file passes, since open() followed it.
    if (::fstat(fd, &s) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return why;
    }
    if (!S_ISREG(s.st_mode)) {
        ::close(fd);
        QString what = notAFile(astrPath);
        // The path may have changed since it was opened; the descriptor's own kind is then
        // reported.
        if (what.isEmpty())
            what = kindOf(s);
        return QStringLiteral("it is not a file but %1").arg(what);
    }
    // Not waiting was needed only for opening; the reads should behave normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here the QFile owns the descriptor and closes it; if this fails, it must be closed by
    // hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
#else
    const QString what = notAFile(astrPath);
    if (!what.isEmpty() && QFileInfo(astrPath).exists() && !QFileInfo(astrPath).isFile())
        return QStringLiteral("it is not a file but %1").arg(what);
    file.setFileName(astrPath);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
#endif
    // Without a buffer the call just tests whether the file can be opened.
    if (!apBytes)
        return QString();
    *apBytes = file.readAll();
    // readAll() returns what it got before an error, so after a failure the buffer may hold part
    // of the file.
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return QString();
}
