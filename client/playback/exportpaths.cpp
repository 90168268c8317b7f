/*
 * Builds the paths of export files and folders from a source name and a time, and moves a file to
 * a name that nothing holds yet. The path functions stack up: the cleaned name goes into the stem,
 * the stem into the path, and a number in brackets is added when that path is taken. A move tries
 * a rename, then a hard link, then a copy, and goes on to the next way only when the file system
 * lacks the one before. In each way the system call that makes the new name also refuses a taken
 * one.
 */
#include "exportpaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

QString safeExportName(const QString &astrName)
{
    static const QString kReserved = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(astrName.size());
    // A character outside the basic plane arrives as two surrogates and so becomes "__". With no
    // surrogates left, the cut by single units further down cannot split a pair.
    for (const QChar c : astrName) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.isSurrogate() || c == QChar(0xFFFD) || kReserved.contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    // One pass can leave a new pair behind: "a...b" becomes "a_..b" and then "a__.b". Each
    // replacement removes a dot, so the loop ends.
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_."));
    // Only a single leading dot gets here, as "..x" is "_.x" by now. On Unix a leading dot would
    // hide the file.
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    // A file name stays well under the usual 255-byte limit, extension and time included.
    while (out.toUtf8().size() > 160)
        out.chop(1);
    if (out.trimmed().isEmpty())
        out = QStringLiteral("_");
    return out;
}

QString exportFileStem(const QString &astrName, const QDateTime &adtTime)
{
    // The text has whole seconds only, so two exports of one source within a second get the same
    // stem. The time 14:07:09 ends up as 14-07-09.
    QString strTime = adtTime.toString(Qt::ISODate);
    strTime.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('-'));
    return safeExportName(astrName) + QLatin1Char('_') + strTime;
}

QString exportFilePath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime)
{
    return astrFolder + QLatin1Char('/') + exportFileStem(astrName, adtTime);
}

QString uniqueExportPath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime)
{
    const QString strPath = exportFilePath(astrFolder, astrName, adtTime);
    if (!QFileInfo::exists(strPath))
        return strPath;
    // With the plain path and "(1)" both present, the result ends in "(2)".
    for (int n = 1;; ++n) {
        const QString strTry = QStringLiteral("%1(%2)").arg(strPath).arg(n);
        if (!QFileInfo::exists(strTry))
            return strTry;
    }
}

QString takeExportFolder(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime,
                         QString *apError)
{
    QDir().mkpath(astrFolder); // the chosen folder itself; mkdir below tells when it is not there
    const QString strPath = exportFilePath(astrFolder, astrName, adtTime);
    for (int n = 0;; ++n) {
        const QString strTry = n == 0 ? strPath : QStringLiteral("%1(%2)").arg(strPath).arg(n);
        // Making the folder is also the test whether the name is free, so nothing can take it in
        // between.
        if (::mkdir(QFile::encodeName(strTry).constData(), 0777) == 0)
            return strTry;
        const int err = errno;
        // Only a taken name is worth another number. Any other error, such as a missing right,
        // would come back for every n and the loop would not end.
        if (err != EEXIST) {
            if (apError)
                *apError = qt_error_string(err);
            return QString();
        }
    }
}

int moveToFreeName(const QString &astrFrom, const QString &astrTo)
{
    const QByteArray from = QFile::encodeName(astrFrom), to = QFile::encodeName(astrTo);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    // Other errors go straight back to the caller: EEXIST must not lead to another try, and EXDEV
    // must not start a copy.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // The file system does not know the flag.
    err = linkToFreeName(astrFrom, astrTo);
    // Nor hard links (some FUSE and network mounts, FAT), or not this many.
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK || err == EXDEV)
        err = copyToFreeName(astrFrom, astrTo);
    return err;
}

int linkToFreeName(const QString &astrFrom, const QString &astrTo)
{
    const QByteArray from = QFile::encodeName(astrFrom), to = QFile::encodeName(astrTo);
    // link(2) fails with EEXIST when the new name exists, which keeps the rule that nothing is
    // replaced.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    // The new name holds the file now; an old name that stays is a second name of the same file.
    if (::unlink(from.constData()) != 0)
        qDebug().noquote() << QStringLiteral("exportpaths: %1 stays as a second name of %2: %3")
                                  .arg(astrFrom, astrTo, qt_error_string(errno));
    return 0;
}

int copyToFreeName(const QString &astrFrom, const QString &astrTo)
{
    const QByteArray from = QFile::encodeName(astrFrom), to = QFile::encodeName(astrTo);
    // O_EXCL ensures that the file is new, so the unlink after a failed copy can only hit what
    // this call made.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int err = copyFileInto(astrFrom, fd);
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // nearer to the cause.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        if (::unlink(to.constData()) != 0)
            qDebug().noquote() << QStringLiteral("exportpaths: the unfinished copy %1 stays: %2")
                                      .arg(astrTo, qt_error_string(errno));
        return err;
    }
    // The new name itself outlives a crash too.
    const int dir = ::open(QFile::encodeName(QFileInfo(astrTo).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // The old name goes last: until here the source is whole, whatever fails. If it cannot be
    // removed, the move still counts as done.
    if (::unlink(from.constData()) != 0)
        qDebug().noquote() << QStringLiteral("exportpaths: %1 stays beside its copy %2: %3")
                                  .arg(astrFrom, astrTo, qt_error_string(errno));
    return 0;
}

int copyFileInto(const QString &astrFrom, int afdTo)
{
    const int fd = ::open(QFile::encodeName(astrFrom).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    std::vector<char> buffer(1 << 20);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. A result of 0 sets no errno and is turned into EIO, or the loop could spin.
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(afdTo, buffer.data() + done, size_t(n - done));
            if (w > 0)
                done += w;
            else if (w == 0)
                err = EIO;
            else if (errno != EINTR)
                err = errno;
        }
        if (err != 0)
            break;
    }
    ::close(fd);
    if (err == 0 && ::fsync(afdTo) != 0)
        err = errno;
    return err;
}
