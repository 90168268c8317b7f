#include "durablefile.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>
#ifdef Q_OS_UNIX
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
    size_t next = 0;   // first piece not wholly written
    qsizetype done = 0; // bytes of it already written
    while (next < alPieces.size()) {
        iovec parts[256];
        int count = 0;
        for (size_t i = next; i < alPieces.size() && count < 256; ++i) {
            const QByteArray &piece = alPieces[i];
            const qsizetype skip = i == next ? done : 0;
            if (piece.size() == skip)
                continue;
            parts[count].iov_base = const_cast<char *>(piece.constData() + skip);
            parts[count].iov_len = size_t(piece.size() - skip);
            ++count;
        }
        if (count == 0)
            break;
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("no bytes written");
        qsizetype left = n;
        while (next < alPieces.size() && left >= alPieces[next].size() - done) {
            left -= alPieces[next].size() - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    if (adtModified.isValid() && !arFile.setFileTime(adtModified, QFileDevice::FileModificationTime))
        return arFile.errorString();
    if (::fsync(fd) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
#else
    for (const QByteArray &piece : alPieces)
        if (arFile.write(piece) != piece.size())
            return arFile.errorString();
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
    const QString failure = writeThrough(file, alPieces, adtModified);
    if (!failure.isEmpty())
        return failure;
    if (afBeforeCommit && !afBeforeCommit(astrPath))
        return QStringLiteral("abandoned before the temporary file replaced it");
    if (!file.commit())
        return file.errorString();
    return QString();
}
