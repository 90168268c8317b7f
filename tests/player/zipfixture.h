#pragma once
// Zip archives for the branding tests, with entry names stored exactly as given.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace tnZipFixture {

inline bool writeZip(const QString &astrPath, const QList<QPair<QString, QByteArray>> &alEntries)
{
    QuaZip zip(astrPath);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto &entry : alEntries) {
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return false;
        out.write(entry.second);
        out.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

} // namespace tnZipFixture
