#include "exportpaths.h"

#include <QFileInfo>

QString safeExportName(const QString &astrName)
{
    static const QString kReserved = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(astrName.size());
    for (const QChar c : astrName) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.isSurrogate() || c == QChar(0xFFFD) || kReserved.contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_."));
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
    for (int n = 1;; ++n) {
        const QString strTry = QStringLiteral("%1(%2)").arg(strPath).arg(n);
        if (!QFileInfo::exists(strTry))
            return strTry;
    }
}
