#pragma once
// Helpers of the settings tests: whole files read and written (with a chosen
// modification time), a folder's files with their bytes, and the host record of a
// test device.
#include "noderecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

namespace tnSettingsFiles {

inline QByteArray readBytes(const QString &astrPath)
{
    QFile f(astrPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeBytes(const QString &astrPath, const QByteArray &aabBytes, const QDateTime &aMtime = QDateTime())
{
    QFile f(astrPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(aabBytes) != aabBytes.size())
        return false;
    f.flush();
    return !aMtime.isValid() || f.setFileTime(aMtime, QFileDevice::FileModificationTime);
}

// Every file of a folder, hidden ones too, by name with its bytes: what a test compares
// to show that nothing in the folder changed.
inline QMap<QString, QByteArray> folderFiles(const QString &astrDir)
{
    QMap<QString, QByteArray> out;
    for (const QString &f : QDir(astrDir).entryList(QDir::Files | QDir::Hidden))
        out.insert(f, readBytes(astrDir + QLatin1Char('/') + f));
    return out;
}

inline tsHostInfo host(const QString &astrPassword, const QString &astrIp = QStringLiteral("10.0.0.5"))
{
    tsHostInfo h;
    h.userId = QStringLiteral("admin");
    h.userPw = astrPassword;
    h.ipAddr = astrIp;
    h.hostType = 0;
    h.portId = 80;
    h.rtspPort = 554;
    return h;
}

} // namespace tnSettingsFiles
