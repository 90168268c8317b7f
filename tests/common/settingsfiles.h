#pragma once
// Helpers of the settings tests: whole files read and written (with a chosen
// modification time) and the host record of a test device.
#include "noderecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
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
