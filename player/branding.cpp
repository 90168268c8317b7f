/*
 * Replaces the player's style sheet and named resource files with those from a zip package. load()
 * unpacks the package into a temporary folder and reads its ini file, which maps resource names to
 * relative paths; resolve() then looks names up there and falls back to the caller's default.
 * Folder and ini belong together and are exchanged as a pair, after unpacking has succeeded. The
 * single instance lives until the Qt application object is destroyed.
 */
#include "branding.h"

#include "mutexlocker.h"
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {
const QString kIniName = QStringLiteral("ReplacementFiles.ini");
const QString kStyleSheetKey = QStringLiteral("stylesheet.qss");

// Guards creation and deletion of the instance pointer, not the members of the object.
QMutex gInstanceMutex;
tcBranding *gpInstance = nullptr;

void destroyInstance()
{
    tcMutexLocker lock(&gInstanceMutex);
    delete gpInstance; // removes the unpacked folder
    gpInstance = nullptr;
}

// The flag separates a file that cannot be opened from one that is merely empty, as both give an
// empty string.
QString readLatin1(const QString &astrPath, bool *apOk)
{
    QFile file(astrPath);
    *apOk = file.open(QIODevice::ReadOnly);
    return *apOk ? QString::fromLatin1(file.readAll()) : QString();
}

// True when astrPath lies inside astrDir (both absolute and clean).
bool isInside(const QString &astrDir, const QString &astrPath)
{
    // The added slash stops a sibling with the same beginning from matching: "/tmp/ab" is not
    // inside "/tmp/a".
    return astrPath.startsWith(astrDir + QLatin1Char('/'));
}

// Unpacks the listed entries into astrDir as plain files, within the size cap.
bool unpack(const QString &astrArchive, const QStringList &alEntries, const QString &astrDir)
{
    QuaZip zip(astrArchive);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    // The root is resolved and clean, so that the prefix test compares like with like.
    const QString root = QDir(astrDir).canonicalPath();
    qint64 total = 0;
    for (const QString &entry : alEntries) {
        if (!tcBranding::isSafeRelativePath(entry)) {
            qWarning().noquote() << "Branding: entry skipped:" << entry;
            // An entry with an unacceptable name is left out without failing the package; read and
            // write errors below do fail it.
            continue;
        }
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + entry);
        if (!isInside(root, target)) {
            qWarning().noquote() << "Branding: entry skipped:" << entry;
            continue;
        }
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(target);
            continue;
        }
        if (!zip.setCurrentFile(entry, QuaZip::csSensitive))
            return false;
        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        // An archive may list a file without an entry for its folder.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        char buffer[65536];
        for (;;) {
            const qint64 n = in.read(buffer, sizeof buffer);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            // Counts the bytes really unpacked, over all entries together, and checks them before
            // writing. Sizes stated in the archive play no part.
            total += n;
            if (total > tcBranding::kMaxUnpackedBytes) {
                qWarning().noquote() << "Branding: package unpacks to more than" << tcBranding::kMaxUnpackedBytes
                                     << "bytes:" << astrArchive;
                return false;
            }
            if (out.write(buffer, n) != n)
                return false;
        }
        // The checksum result is available once the entry is closed, so the error is queried
        // afterwards.
        in.close();
        if (in.getZipError() != UNZ_OK)
            return false; // a damaged entry (CRC)
    }
    return true;
}
} // namespace

tcBranding::tcBranding() = default;
tcBranding::~tcBranding() = default;

tcBranding *tcBranding::instance()
{
    tcMutexLocker lock(&gInstanceMutex);
    if (!gpInstance) {
        gpInstance = new tcBranding;
        // Qt runs the routine while the application object is being destroyed, so the temporary
        // folder is removed at exit.
        qAddPostRoutine(destroyInstance);
    }
    return gpInstance;
}

// The package beside the program wins over anything in astrDir. Otherwise the first name in
// case-insensitive order is taken, "alpha.cqb" before "Beta.cqb"; without a match the result is
// empty, which load() rejects.
QString tcBranding::findBrandingFile(const QString &astrDir)
{
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/Corvalisten.cqb");
    if (QFileInfo::exists(besideProgram))
        return besideProgram;
    const QDir dir(astrDir);
    const QStringList found =
        dir.entryList({QStringLiteral("*.cqb")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    return found.isEmpty() ? QString() : dir.absoluteFilePath(found.first());
}

QString tcBranding::defaultResourceDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Corvalisten/Resources");
}

bool tcBranding::isSafeRelativePath(const QString &astrPath)
{
    if (astrPath.isEmpty() || astrPath.contains(QLatin1Char('\\')) || astrPath.contains(QLatin1Char('\0')))
        return false;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(astrPath).hasMatch())
        return false;
    const QString clean = QDir::cleanPath(astrPath);
    // Tested after cleaning: "a/../b" becomes "b" and passes, while "../b" keeps its dots and is
    // refused. A name such as "a..b" is refused too.
    return !QDir::isAbsolutePath(clean) && !clean.startsWith(QLatin1Char('/')) && !clean.contains(QLatin1String(".."));
}

QString tcBranding::unpackedDir() const
{
    return mpTempDir ? mpTempDir->path() : QString();
}

QString tcBranding::packagePath(const QString &astrName) const
{
    if (!mpTempDir || !mpIni || !mpIni->contains(astrName))
        return QString();
    const QString value = mpIni->value(astrName).toString();
    // The value comes from the package's ini file, so it gets the same test as the archive's entry
    // names.
    if (!isSafeRelativePath(value)) {
        qWarning().noquote() << "Branding: unsafe file name for" << astrName << ":" << value;
        return QString();
    }
    return mpTempDir->path() + QLatin1Char('/') + value;
}

// Returns false, with the current package untouched and no signal sent, when the ini file is
// missing, there are too many entries or unpacking fails.
bool tcBranding::load(const QString &astrArchive, const QString &astrDefaultStyleSheet)
{
    const QStringList entries = astrArchive.isEmpty() ? QStringList() : JlCompress::getFileList(astrArchive);
    if (!entries.contains(kIniName))
        return false;
    if (entries.size() > kMaxEntries) {
        qWarning().noquote() << "Branding: package holds more than" << kMaxEntries << "entries:" << astrArchive;
        return false;
    }
    // Unpacks into a folder of its own first; on failure the local pointer removes it along with
    // any partial content.
    auto pDir = std::make_unique<QTemporaryDir>();
    if (!pDir->isValid() || !unpack(astrArchive, entries, pDir->path())) {
        qWarning().noquote() << "Branding: cannot unpack" << astrArchive;
        return false; // the package loaded before stays in force
    }
    // The settings object refers to a file in the old folder, so it goes before that folder does.
    mpIni.reset();
    mpTempDir = std::move(pDir); // removes the previous package's folder
    mpIni = std::make_unique<QSettings>(QStringLiteral("%1/%2").arg(mpTempDir->path(), kIniName), QSettings::IniFormat);

    QString sheetPath = packagePath(kStyleSheetKey);
    bool ok = false;
    QString sheet = sheetPath.isEmpty() ? QString() : readLatin1(sheetPath, &ok);
    // Covers both a package without a style sheet and one whose file cannot be read. If the
    // default cannot be read either, an empty sheet is sent.
    if (!ok) {
        sheetPath = astrDefaultStyleSheet;
        sheet = readLatin1(sheetPath, &ok);
    }
    // Sent after the exchange, so a directly connected slot that calls resolve() already gets the
    // new package's files.
    emit newStyleSheet(sheet);
    emit newStyleSheetPath(sheetPath);
    mstrArchive = astrArchive;
    return true;
}

QString tcBranding::resolve(const QString &astrName, const QString &astrDefault) const
{
    const QString path = packagePath(astrName);
    return path.isEmpty() ? astrDefault : path;
}
