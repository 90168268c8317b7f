/*
 * Picks a folder for a snapshot, writes the image there as a PNG named after the given time, and
 * words the outcome for the user. save fills a tsResult step by step and message reads it, so the
 * fields set before a failure still reach the text.
 */
#include "snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QStandardPaths>

namespace tnSnapshot {

QString defaultCaptureDir()
{
    const QString located =
        QStandardPaths::locate(QStandardPaths::PicturesLocation, QString(), QStandardPaths::LocateDirectory);
    if (!located.isEmpty())
        return QDir::cleanPath(located);
    // Unlike locate, writableLocation gives a path without checking that the folder exists; save
    // makes it later.
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !standard.isEmpty() ? standard : QDir::homePath();
}

tsResult save(const QImage &aImage, const QString &astrCaptureDir, const QDateTime &adtNow)
{
    tsResult result;
    QString dir = astrCaptureDir.isEmpty() ? defaultCaptureDir() : astrCaptureDir;
    // mkpath also succeeds when the folder is already there, so the fallback is for real failures.
    if (!QDir().mkpath(dir)) {
        result.mstrFallback = dir;
        dir = QDir::homePath();
    }
    // Set before the checks below so that a failure message can name the file. The milliseconds
    // keep quick snapshots apart: 14:07:09.042 ends in "_14-07-09-042.png".
    result.mstrPath = QDir(dir).filePath(
        QStringLiteral("Snapshot_%1.png").arg(adtNow.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"))));
    // The home folder used as fallback is not created here, so it may be missing.
    if (!QFileInfo(dir).isDir()) {
        result.mstrError = QCoreApplication::translate("tnSnapshot", "the folder %1 does not exist").arg(dir);
        return result;
    }
    QImageWriter writer(result.mstrPath, "png");
    if (!writer.write(aImage)) {
        result.mstrError = writer.errorString();
        return result;
    }
    result.mbSaved = true;
    return result;
}

QString message(const tsResult &aResult)
{
    const QString path = QDir::toNativeSeparators(aResult.mstrPath);
    if (!aResult.mbSaved)
        return QCoreApplication::translate("tnSnapshot", "The snapshot could not be saved as %1: %2.")
            .arg(path, aResult.mstrError);
    QString text = QCoreApplication::translate("tnSnapshot", "Snapshot saved as %1").arg(path);
    if (!aResult.mstrFallback.isEmpty())
        text += QCoreApplication::translate("tnSnapshot", " (the folder %1 could not be made)")
                    .arg(QDir::toNativeSeparators(aResult.mstrFallback));
    return text;
}

} // namespace tnSnapshot
