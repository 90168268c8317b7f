#pragma once
// Where a snapshot goes and how its saving went. Not the grabbing of the picture (the window's) nor
// the telling of the user.
#include <QDateTime>
#include <QString>

class QImage;

namespace tnSnapshot {

// The user's pictures folder when it exists, else the standard pictures location (created on the
// first save), else the home folder.
QString defaultCaptureDir();

struct tsResult
{
    bool mbSaved = false;
    QString mstrPath;     // the file written, or the one that could not be
    QString mstrError;    // why it failed
    QString mstrFallback; // the capture folder that could not be made, when the home folder was used
};

// "Snapshot_<local time>.png" in the capture folder, made when missing; a folder that cannot be
// made falls back to the home folder. An empty capture folder means the default one.
tsResult save(const QImage &aImage, const QString &astrCaptureDir, const QDateTime &adtNow);

// What the user is told.
QString message(const tsResult &aResult);

} // namespace tnSnapshot
