#pragma once
// Names of export files and folders: the stem from a source name and a time, and a path that is
// not taken yet. No file is created here.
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
