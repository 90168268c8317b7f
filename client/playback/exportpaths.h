#pragma once
// Names of export files and folders: the stem from a source name and a time, a path that is not
// taken yet, the run's own folder, and a move that never replaces what holds a name.
#include <QDateTime>
#include <QString>

// name + "_" + the time's ISO 8601 text with " " made "_" and ":" made "-"; the name is reduced to
// characters that are safe in a file name.
QString exportFileStem(const QString &astrName, const QDateTime &adtTime);
QString exportFilePath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime);
// exportFilePath, or the same with "(n)" appended for the smallest n at which nothing exists.
QString uniqueExportPath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime);
// A device-supplied name reduced to a safe file-name alphabet: no separators, no "..", no leading dot,
// no control or reserved characters; never empty.
QString safeExportName(const QString &astrName);
// The run's folder: the first of exportFilePath and its "(n)" names that this call makes itself
// (mkdir fails on a name that exists, so two runs never share one). Empty, with the system's reason
// in *apError, when no folder can be made there.
QString takeExportFolder(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime,
                         QString *apError = nullptr);
// Gives a file a name that nothing holds: renameat2 with RENAME_NOREPLACE; where the file system
// refuses that flag, linkToFreeName; where it has no hard links either, copyToFreeName. 0, or the
// errno of the last way tried (EEXIST: the name is taken, whatever holds it; EXDEV: another file
// system, nothing copied); the file then stays where it was.
int moveToFreeName(const QString &astrFrom, const QString &astrTo);
// The same by link(2) and then unlink(2) of the old name.
int linkToFreeName(const QString &astrFrom, const QString &astrTo);
// The same by a copy into a new file made with O_CREAT|O_EXCL, durable (fsync) before the old name
// is removed. A copy that fails is removed again: nothing is left under the new name.
int copyToFreeName(const QString &astrFrom, const QString &astrTo);
// Copies the file at astrFrom into afdTo, a new file open for writing, and makes the copy durable
// (fsync). 0, or the errno of the step that failed.
int copyFileInto(const QString &astrFrom, int afdTo);
