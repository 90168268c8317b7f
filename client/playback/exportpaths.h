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
// Gives a file a name that nothing holds: renameat2 with RENAME_NOREPLACE, or linkToFreeName where
// the file system refuses that flag. 0, or the call's errno (EEXIST: the name is taken, whatever
// holds it); the file then stays where it was. Never copies.
int moveToFreeName(const QString &astrFrom, const QString &astrTo);
// The same by link(2) and then unlink(2) of the old name.
int linkToFreeName(const QString &astrFrom, const QString &astrTo);
