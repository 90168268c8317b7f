/*
 * Works out which files to open and when their recordings start. A start time comes from the .mst
 * files in the clip's folder or, failing that, from the clip's file name; commonStartTime joins
 * both sources over several files. The command line is reduced to a file list whose first name
 * tells whether it is a master file, and readMasterFile turns the first session of such a file
 * into a tile plan of at most kMaxTiles entries.
 */
#include "playeropening.h"

#include "recordingmasterfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace tnPlayerOpening {

namespace {
// The last component of a stored path, whichever separator the exporting system used.
QString storedFileName(const QString &astrPath)
{
    // With no separator both searches give -1, so the cut starts at 0 and the whole name is kept.
    const int cut = qMax(astrPath.lastIndexOf(QLatin1Char('/')), astrPath.lastIndexOf(QLatin1Char('\\')));
    return astrPath.mid(cut + 1);
}

// The client's clip names: its ISO time with '-' for ':', and "(n)" when the name was taken.
// False when the name is not one; a null time when its time does not read.
bool clientNameTime(const QString &astrName, QDateTime *apTime)
{
    static const QRegularExpression pattern(QStringLiteral(
        "_(\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d)(Z|[+-]\\d\\d-\\d\\d)?(\\(\\d+\\))?\\.[^.]+$"));
    const QRegularExpressionMatch m = pattern.match(astrName);
    if (!m.hasMatch())
        return false;
    const QDateTime time = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    const QString zone = m.captured(2);
    if (!time.isValid() || zone.isEmpty()) {
        *apTime = time; // local time
        // True even for an unreadable time, so that startTimeFromName stops here and does not try
        // its dash-separated forms.
        return true;
    }
    QDateTime utc(time.date(), time.time(), Qt::UTC);
    if (zone != QLatin1String("Z")) {
        const int minutes = zone.mid(1, 2).toInt() * 60 + zone.mid(4, 2).toInt();
        // A zone ahead of UTC is subtracted: 12-00-00+02-00 gives 120 minutes, so -7200 s and
        // 10:00 UTC.
        utc = utc.addSecs((zone[0] == QLatin1Char('+') ? -60 : 60) * minutes);
    }
    *apTime = utc.toLocalTime();
    return true;
}

// File name to session time of every master file in the folder (the first entry naming a file wins).
QHash<QString, QDateTime> masterFileTimes(const QString &astrDir)
{
    QHash<QString, QDateTime> times;
    const QDir dir(astrDir);
    // Sorting by name fixes which master file wins when two of them name the same clip.
    for (const QString &name : dir.entryList({QStringLiteral("*.mst")}, QDir::Files | QDir::Readable, QDir::Name)) {
        tcRecordingMasterFile master(dir.filePath(name), nullptr, QIODevice::ReadOnly);
        if (!master.read())
            continue;
        for (const tsRecordSession &session : master.sessions())
            for (const tcRecordingEntry &entry : session.mlEntries)
                if (session.mdtTime.isValid() && !times.contains(storedFileName(entry.mstrPath)))
                    times.insert(storedFileName(entry.mstrPath), session.mdtTime);
    }
    return times;
}
} // namespace

tsNameTime startTimeFromName(const QString &astrPath)
{
    tsNameTime result;
    const QString name = QFileInfo(astrPath).fileName();
    if (clientNameTime(name, &result.mdtTime)) {
        result.mbValid = result.mdtTime.isValid();
        return result;
    }
    // The number of dash-separated pieces picks the form; the last piece still carries the
    // extension.
    const QStringList pieces = name.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const int n = pieces.size();
    const bool channel = n >= 1 && pieces.last().startsWith(QLatin1String("ch"), Qt::CaseInsensitive);
    if (n >= 5 && channel) {
        // Counted from the end, so extra dashes at the front do no harm:
        // a-b-20240131-120500-ch1.mp4 has n = 5, date in piece 2 and time in piece 3.
        const QDate date = QDate::fromString(pieces[n - 3], QStringLiteral("yyyyMMdd"));
        const QTime time = QTime::fromString(pieces[n - 2], QStringLiteral("HHmmss"));
        result.mdtTime = QDateTime(date, time, Qt::LocalTime);
        result.mbChannel = true;
    } else if (n >= 7) {
        // Milliseconds since the epoch: 1499 becomes 1999 / 1000 * 1000 = 1000, while 1500 becomes
        // 2000.
        const qint64 count = pieces.first().toLongLong(); // 0 when it is not a number
        // Rounded to the second; a number too large to round is no time.
        if (count <= std::numeric_limits<qint64>::max() - 500)
            result.mdtTime = QDateTime::fromMSecsSinceEpoch((count + 500) / 1000 * 1000, Qt::LocalTime);
    } else if (n == 2) {
        // UTC with milliseconds: 20240131-120500.750.mp4 splits into 120500, 750 and mp4, and 750
        // rounds up to 12:05:01.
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
    // Two channel names are compared by their written date and time, any other pair as moments,
    // whatever time zone each was written in.
    if (aA.mbChannel && aB.mbChannel)
        return aA.mdtTime.date() == aB.mdtTime.date() && aA.mdtTime.time() == aB.mdtTime.time();
    return aA.mdtTime == aB.mdtTime;
}

QDateTime startTimeFromMasterFiles(const QString &astrPath)
{
    const QFileInfo info(astrPath);
    // A clip that no master file lists gets a null time.
    return masterFileTimes(info.absolutePath()).value(info.fileName());
}

QDateTime commonStartTime(const QStringList &alFiles)
{
    tsNameTime common;
    QHash<QString, QHash<QString, QDateTime>> folders; // each folder's master files read once
    for (const QString &file : alFiles) {
        const QFileInfo info(file);
        const QString dir = info.absolutePath();
        if (!folders.contains(dir))
            folders.insert(dir, masterFileTimes(dir));
        tsNameTime start;
        start.mdtTime = folders[dir].value(info.fileName());
        start.mbValid = start.mdtTime.isValid();
        // The name counts only when the master files give no time for the clip.
        if (!start.mbValid)
            start = startTimeFromName(file);
        // A file without a start time does not spoil the result; only two differing times do.
        if (!start.mbValid)
            continue;
        if (!common.mbValid)
            common = start;
        else if (!sameStart(common, start))
            return QDateTime();
    }
    return common.mbValid ? common.mdtTime : QDateTime();
}

// Expects the arguments without the program name, which would otherwise be taken as the first
// file.
QStringList scanCommandLine(const QStringList &alArgs)
{
    QStringList files;
    for (int i = 0; i < alArgs.size(); ++i) {
        const QString &arg = alArgs[i];
        if (!arg.startsWith(QLatin1Char('-'))) {
            // The first argument without a dash ends the option scan; it and everything after it
            // are files, even later ones with a dash.
            files += alArgs.mid(i);
            break;
        }
        if (arg.size() >= 2 && arg[1] == QLatin1Char('m')) {
            if (i + 1 >= alArgs.size())
                break;
            // A later -m replaces an earlier one, and ++i keeps its value from being read as a
            // plain file.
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
    // Text ends at the first NUL byte, and each byte before it becomes one Latin-1 character.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

bool readMasterFile(const QString &astrPath, QObject *apParent, tsMasterFilePlan *apPlan)
{
    // Read-only: opening never creates a missing file and works on read-only media.
    tcRecordingMasterFile master(astrPath, apParent, QIODevice::ReadOnly);
    // On failure the caller's plan stays untouched.
    if (!master.read())
        return false;
    *apPlan = tsMasterFilePlan();
    // A readable file without sessions is a success with a freshly reset plan.
    if (master.sessions().isEmpty())
        return true;
    const tsRecordSession &session = master.sessions().first();
    apPlan->mbHasSession = true;
    apPlan->mdtStart = session.mdtTime;
    const QString dir = QFileInfo(astrPath).absolutePath();
    for (const tcRecordingEntry &entry : session.mlEntries) {
        if (apPlan->mlTiles.size() == kMaxTiles) {
            apPlan->mnLeftOut = session.mlEntries.size() - kMaxTiles;
            break;
        }
        // Clips are expected beside the master file, not at their stored path, so an exported
        // folder can be moved.
        const QString name = storedFileName(entry.mstrPath);
        apPlan->mlTiles.append({dir + QLatin1Char('/') + name, entry.mstrDevice + QLatin1Char(':') + entry.mstrSource});
    }
    return true;
}

QString leftOutMessage(int anLeftOut)
{
    // translate() fills %n and picks the plural form from anLeftOut; arg() then fills %1.
    return QCoreApplication::translate("tnPlayerOpening",
                                       "The player shows at most %1 clips at once; %n entries were left out.", nullptr,
                                       anLeftOut)
        .arg(kMaxTiles);
}

} // namespace tnPlayerOpening
