#include "playeropening.h"

#include "recordingmasterfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace tnPlayerOpening {

tsNameTime startTimeFromName(const QString &astrPath)
{
    tsNameTime result;
    const QString name = QFileInfo(astrPath).fileName();
    const QStringList pieces = name.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const int n = pieces.size();
    const bool channel = n >= 1 && pieces.last().startsWith(QLatin1String("ch"), Qt::CaseInsensitive);
    if (n >= 5 && channel) {
        const QDate date = QDate::fromString(pieces[n - 3], QStringLiteral("yyyyMMdd"));
        const QTime time = QTime::fromString(pieces[n - 2], QStringLiteral("HHmmss"));
        result.mdtTime = QDateTime(date, time, Qt::LocalTime);
        result.mbChannel = true;
    } else if (n >= 7) {
        const qint64 count = pieces.first().toLongLong(); // 0 when it is not a number
        result.mdtTime = QDateTime::fromMSecsSinceEpoch((count + 500) / 1000 * 1000, Qt::LocalTime);
    } else if (n == 2) {
        const QStringList subs = pieces[1].split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (subs.size() != 3)
            return result;
        const QDate date = QDate::fromString(pieces[0], QStringLiteral("yyyyMMdd"));
        const QTime time = QTime::fromString(subs[0], QStringLiteral("HHmmss"));
        QDateTime utc(date, time, Qt::UTC);
        if (subs[1].toInt() > 499)
            utc = utc.addSecs(1);
        result.mdtTime = utc.toLocalTime();
    }
    // A name that fits a pattern but whose date or time does not read carries no start time.
    result.mbValid = result.mdtTime.isValid();
    return result;
}

bool sameStart(const tsNameTime &aA, const tsNameTime &aB)
{
    if (aA.mbChannel && aB.mbChannel)
        return aA.mdtTime.date() == aB.mdtTime.date() && aA.mdtTime.time() == aB.mdtTime.time();
    return aA.mdtTime == aB.mdtTime;
}

QDateTime commonStartTime(const QStringList &alFiles)
{
    tsNameTime common;
    for (const QString &file : alFiles) {
        const tsNameTime start = startTimeFromName(file);
        if (!start.mbValid)
            continue;
        if (!common.mbValid)
            common = start;
        else if (!sameStart(common, start))
            return QDateTime();
    }
    return common.mbValid ? common.mdtTime : QDateTime();
}

QStringList scanCommandLine(const QStringList &alArgs)
{
    QStringList files;
    for (int i = 0; i < alArgs.size(); ++i) {
        const QString &arg = alArgs[i];
        if (!arg.startsWith(QLatin1Char('-'))) {
            files += alArgs.mid(i);
            break;
        }
        if (arg.size() >= 2 && arg[1] == QLatin1Char('m')) {
            if (i + 1 >= alArgs.size())
                break;
            files = QStringList{alArgs[++i]};
        }
    }
    return files;
}

bool isMasterFileList(const QStringList &alFiles)
{
    return !alFiles.isEmpty() && alFiles.first().endsWith(QLatin1String(".mst"), Qt::CaseSensitive);
}

QString readStyleSheet(const QString &astrPath)
{
    QFile file(astrPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

namespace {
// The last component of a stored path, whichever separator the exporting system used.
QString storedFileName(const QString &astrPath)
{
    const int cut = qMax(astrPath.lastIndexOf(QLatin1Char('/')), astrPath.lastIndexOf(QLatin1Char('\\')));
    return astrPath.mid(cut + 1);
}
} // namespace

bool readMasterFile(const QString &astrPath, QObject *apParent, tsMasterFilePlan *apPlan)
{
    // Read-only: opening never creates a missing file and works on read-only media.
    tcRecordingMasterFile master(astrPath, apParent, QIODevice::ReadOnly);
    if (!master.read())
        return false;
    *apPlan = tsMasterFilePlan();
    if (master.sessions().isEmpty())
        return true;
    const tsRecordSession &session = master.sessions().first();
    apPlan->mbHasSession = true;
    apPlan->mdtStart = session.mdtTime;
    const QString dir = QFileInfo(astrPath).absolutePath();
    for (const tcRecordingEntry &entry : session.mlEntries) {
        const QString name = storedFileName(entry.mstrPath);
        apPlan->mlTiles.append({dir + QLatin1Char('/') + name, entry.mstrDevice + QLatin1Char(':') + entry.mstrSource});
    }
    return true;
}

} // namespace tnPlayerOpening
