/*
 * Puts a runnable copy of the clip player into a PlayApp folder inside an export, with a fixed set
 * of Qt plug-ins and the libraries it needs. Those libraries are found by reading import tables
 * directly from the file bytes: the first bytes choose the PE or the ELF reader, and both check
 * ranges before they read and refuse names that are not plain. Starting from the player in the
 * target folder, the copying follows imports level by level and takes only what the source folder
 * holds.
 */
#include "playercopy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cstring>

namespace {

// A read-only view of a whole file, mapped when possible.
class tcFileBytes
{
public:
    explicit tcFileBytes(const QString &astrPath) : mFile(astrPath)
    {
        // After a failed open or for an empty file mpData stays null, and has() and text() then
        // answer false to everything.
        if (!mFile.open(QIODevice::ReadOnly))
            return;
        mnSize = quint64(mFile.size());
        if (mnSize == 0)
            return;
        mpData = mFile.map(0, qint64(mnSize));
        if (!mpData) {
            // Where the file cannot be mapped, it is read whole. mpData then points into mabCopy,
            // which must not be changed afterwards, and the size becomes that of the bytes really
            // read.
            mabCopy = mFile.readAll();
            mpData = reinterpret_cast<const uchar *>(mabCopy.constData());
            mnSize = quint64(mabCopy.size());
        }
    }
    bool isOpen() const { return mFile.isOpen(); }
    quint64 size() const { return mpData ? mnSize : 0; }
    bool has(quint64 anOffset, quint64 anLength) const
    {
        // Written as a subtraction because offset plus length, both taken from the file, could
        // wrap around. With 100 bytes, offset 90 and length 20 fail, since 20 is more than the 10
        // left.
        return mpData && anOffset <= mnSize && anLength <= mnSize - anOffset;
    }
    // The number readers check nothing themselves: has() must have confirmed the range first.
    // Putting the value together byte by byte gives little-endian on any host and needs no
    // alignment; the bytes 4D 5A give 0x5A4D.
    quint16 u16(quint64 anOffset) const { return quint16(mpData[anOffset] | (mpData[anOffset + 1] << 8)); }
    quint32 u32(quint64 anOffset) const { return quint32(u16(anOffset)) | (quint32(u16(anOffset + 2)) << 16); }
    quint64 u64(quint64 anOffset) const { return quint64(u32(anOffset)) | (quint64(u32(anOffset + 4)) << 32); }
    // NUL-terminated text starting at anOffset and ending before anLimit; false when there is no NUL.
    bool text(quint64 anOffset, quint64 anLimit, QString &astrText) const
    {
        // The limit may come from a section or table that claims more than the file has, so it is
        // cut before the search for the NUL.
        anLimit = qMin(anLimit, mnSize);
        if (!mpData || anOffset >= anLimit)
            return false;
        const void *pNul = memchr(mpData + anOffset, 0, size_t(anLimit - anOffset));
        if (!pNul)
            return false;
        const int n = int(static_cast<const uchar *>(pNul) - (mpData + anOffset));
        astrText = QString::fromLatin1(reinterpret_cast<const char *>(mpData + anOffset), n);
        return true;
    }

private:
    QFile mFile;
    QByteArray mabCopy;
    const uchar *mpData = nullptr;
    quint64 mnSize = 0;
};

struct tsSection
{
    quint32 muiAddress = 0, muiVirtualSize = 0, muiRawSize = 0, muiRawOffset = 0;
};

// File offset of a relative virtual address, through the section that holds it; false when none does
// or the bytes lie outside the section's data in the file.
bool rvaToOffset(const QList<tsSection> &alSections, const tcFileBytes &aFile, quint32 auiRva, quint64 anLength,
                 quint64 &anOffset, quint64 &anLimit)
{
    for (const tsSection &s : alSections) {
        // A section can be larger in memory than in the file, or padded in the file, so the larger
        // size decides which section owns the address.
        const quint64 span = qMax(s.muiVirtualSize, s.muiRawSize);
        if (auiRva < s.muiAddress || quint64(auiRva) >= quint64(s.muiAddress) + span)
            continue;
        // For a section at address 0x1000 with its data at file offset 0x400, the address 0x1234
        // gives rel 0x234 and offset 0x634.
        const quint64 rel = auiRva - s.muiAddress;
        anOffset = quint64(s.muiRawOffset) + rel;
        anLimit = quint64(s.muiRawOffset) + s.muiRawSize;
        // An address in the part that exists only in memory belongs to the section but has no
        // bytes in the file, hence false.
        return rel + anLength <= s.muiRawSize && aFile.has(anOffset, anLength);
    }
    return false;
}

constexpr quint16 kMachineX64 = 0x8664;
constexpr quint16 kPe32PlusMagic = 0x20B;

#if defined(__x86_64__)
// ELF files are accepted only for the processor this program is built for, while the PE reader
// takes x64 files wherever it runs.
constexpr quint16 kElfMachine = 62;
#elif defined(__aarch64__)
constexpr quint16 kElfMachine = 183;
#else
constexpr quint16 kElfMachine = 0xFFFF;
#endif

// Qt loads plug-ins at run time, so the player's import table does not name them and they have to
// be listed. The names for both systems share one list; those the source folder lacks are skipped
// by the copy.
const char *const kPlugins[] = {
    // Windows
    "platforms/qwindows.dll", "audio/qtaudio_windows.dll", "imageformats/qico.dll", "imageformats/qjpeg.dll",
    "imageformats/qsvg.dll", "imageformats/qtiff.dll", "printsupport/windowsprintersupport.dll",
    "sqldrivers/qsqlite.dll",
    // the same plug-ins of Qt on Linux
    "platforms/libqxcb.so", "audio/libqtaudio_pulse.so", "imageformats/libqico.so", "imageformats/libqjpeg.so",
    "imageformats/libqsvg.so", "imageformats/libqtiff.so", "printsupport/libcupsprintersupport.so",
    "sqldrivers/libqsqlite.so"};

// Must contain each folder used in kPlugins: QFile::copy does not create folders, so a plug-in
// without its folder would not be copied.
const char *const kPluginDirs[] = {"platforms", "audio", "imageformats", "printsupport", "sqldrivers"};

} // namespace

bool isPlainLibraryName(const QString &astrName)
{
    // The name is later joined to the source and target folders, and a separator or ".." could
    // lead out of them. "../x.dll" is refused for its slash, "C:x.dll" for its colon.
    if (astrName.isEmpty() || astrName == QLatin1String(".") || astrName == QLatin1String("..") ||
        astrName.contains(QLatin1Char('/')) || astrName.contains(QLatin1Char('\\')) ||
        astrName.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : astrName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

// Names from a file are taken only as plain file names.
static void appendPlainName(QStringList &alNames, const char *apReader, const QString &astrPath,
                            const QString &astrName)
{
    if (isPlainLibraryName(astrName))
        alNames.append(astrName);
    else
        qDebug() << apReader << astrPath << "import name refused:" << astrName;
}

bool tcWinImportTable::readImports(const QString &astrPath)
{
    tcFileBytes file(astrPath);
    if (!file.isOpen())
        return false;
    // DOS header, then the NT headers at e_lfanew.
    if (!file.has(0, 64) || file.u16(0) != 0x5A4D)
        return false;
    const quint64 nt = file.u32(0x3C);
    // The 24 bytes are the 4-byte signature and the 20-byte file header, which holds the machine,
    // the section count and the size of the optional header read below.
    if (!file.has(nt, 24) || file.u32(nt) != 0x00004550)
        return false;
    const quint16 machine = file.u16(nt + 4);
    if (machine != kMachineX64) {
        qDebug().noquote() << QStringLiteral("File %1 Machine Value is %2 which means not 64-bit").arg(astrPath).arg(machine);
        return false;
    }
    const quint16 sectionCount = file.u16(nt + 6);
    const quint16 optionalSize = file.u16(nt + 20);
    const quint64 opt = nt + 24;
    // The test for at least 2 bytes must come before the magic is read, because has() also accepts
    // a length of 0.
    if (!file.has(opt, optionalSize) || optionalSize < 2 || file.u16(opt) != kPe32PlusMagic) {
        qDebug() << "tcWinImportTable:" << astrPath << "has no complete PE32+ optional header";
        return false;
    }
    quint32 importRva = 0;
    // In PE32+ the data directories start at 112, 8 bytes each, with their count at 108. Imports
    // are the second one, at 120, so the header must reach 128 bytes and count at least two.
    if (optionalSize >= 112 + 16 && file.u32(opt + 108) >= 2)
        importRva = file.u32(opt + 112 + 8);
    QList<tsSection> sections;
    // The section table follows the optional header at its stated size, so that size is used and
    // not a fixed one. Each section header takes 40 bytes.
    const quint64 secTable = opt + optionalSize;
    if (!file.has(secTable, quint64(sectionCount) * 40)) {
        qDebug() << "tcWinImportTable:" << astrPath << "is cut within its section table";
        return false;
    }
    for (quint16 i = 0; i < sectionCount; ++i) {
        const quint64 h = secTable + quint64(i) * 40;
        tsSection s;
        s.muiVirtualSize = file.u32(h + 8);
        s.muiAddress = file.u32(h + 12);
        s.muiRawSize = file.u32(h + 16);
        s.muiRawOffset = file.u32(h + 20);
        sections.append(s);
    }

    // Cleared only once the headers have passed, so a file refused above leaves the previous list
    // as it was.
    mlImportedLibraries.clear();
    if (importRva == 0)
        return true; // no import directory
    for (quint64 i = 0;; ++i) {
        // Import descriptors are 20 bytes each. The sum is kept in 64 bits so that it cannot wrap
        // to a low address; beyond 32 bits, or outside the sections, the walk ends even without a
        // closing descriptor.
        const quint64 rva = quint64(importRva) + i * 20;
        quint64 offset = 0, limit = 0;
        if (rva > 0xFFFFFFFFu || !rvaToOffset(sections, file, quint32(rva), 20, offset, limit))
            break;
        const quint32 nameRva = file.u32(offset + 12);
        if (nameRva == 0)
            break;
        QString strName;
        quint64 nameOffset = 0, nameLimit = 0;
        // An unreadable name costs only its own entry; the descriptors after it are still read.
        if (!rvaToOffset(sections, file, nameRva, 1, nameOffset, nameLimit) ||
            !file.text(nameOffset, nameLimit, strName)) {
            qDebug() << "tcWinImportTable:" << astrPath << "import name outside the file";
            continue;
        }
        appendPlainName(mlImportedLibraries, "tcWinImportTable:", astrPath, strName);
    }
    return true;
}

bool tcElfImportTable::readImports(const QString &astrPath)
{
    tcFileBytes file(astrPath);
    if (!file.isOpen() || !file.has(0, 64) || file.u32(0) != 0x464C457F)
        return false;
    const QString &strPath = astrPath;
    const tcFileBytes &f = file;
    // ELF64 (class 2), little-endian (data 1), this machine.
    const quint16 machine = f.u16(18);
    // Bytes 4 and 5 are read as one number: class 2 and data 1 give 0x0102, so the low half is the
    // class and the high half the byte order.
    if ((f.u16(4) & 0xFF) != 2 || (f.u16(4) >> 8) != 1 || machine != kElfMachine) {
        qDebug().noquote() << QStringLiteral("File %1 Machine Value is %2 which means not 64-bit").arg(strPath).arg(machine);
        return false;
    }
    const quint64 phoff = f.u64(32);
    const quint16 phentsize = f.u16(54);
    const quint16 phnum = f.u16(56);
    // Entries may be longer than the 56 bytes of the standard layout, so the file's own entry size
    // is the stride; a shorter one could not hold the fields read below.
    if (phentsize < 56 || !f.has(phoff, quint64(phnum) * phentsize)) {
        qDebug() << "tcElfImportTable:" << strPath << "is cut within its program headers";
        return false;
    }
    struct tsLoad
    {
        quint64 mnAddr, mnOffset, mnSize;
    };
    QList<tsLoad> loads;
    quint64 dynOffset = 0, dynSize = 0;
    for (quint16 i = 0; i < phnum; ++i) {
        const quint64 h = phoff + quint64(i) * phentsize;
        const quint32 type = f.u32(h);
        // Type 1 is a loadable segment, needed to turn addresses into file offsets; type 2 is the
        // dynamic section, which lists the needed libraries.
        if (type == 1)
            loads.append({f.u64(h + 16), f.u64(h + 8), f.u64(h + 32)});
        else if (type == 2) {
            dynOffset = f.u64(h + 8);
            dynSize = f.u64(h + 32);
        }
    }
    mlImportedLibraries.clear();
    if (dynSize == 0)
        return true; // statically linked
    if (!f.has(dynOffset, dynSize)) {
        qDebug() << "tcElfImportTable:" << strPath << "is cut within its dynamic section";
        return true;
    }
    QList<quint64> needed;
    quint64 strtabAddr = 0, strtabSize = 0;
    // Each entry is a tag and a value of 8 bytes. Tag 1 gives a needed library as an offset into
    // the string table, 5 the table's address, 10 its size, and 0 ends the list. The offsets are
    // collected first because the table's own entries may come after them.
    for (quint64 e = dynOffset; e + 16 <= dynOffset + dynSize; e += 16) {
        const quint64 tag = f.u64(e), val = f.u64(e + 8);
        if (tag == 0)
            break;
        if (tag == 1)
            needed.append(val);
        else if (tag == 5)
            strtabAddr = val;
        else if (tag == 10)
            strtabSize = val;
    }
    quint64 strtab = 0;
    bool bFound = false;
    for (const tsLoad &l : loads) {
        // The string table is given by its address in memory, so the segment that holds it
        // supplies the file offset. With a segment at address 0x2000 and offset 0x1000, a table at
        // 0x2350 lies at 0x1350. Its size is cut to the segment's bytes in the file.
        if (strtabAddr >= l.mnAddr && strtabAddr - l.mnAddr < l.mnSize) {
            strtab = l.mnOffset + (strtabAddr - l.mnAddr);
            strtabSize = qMin(strtabSize, l.mnSize - (strtabAddr - l.mnAddr));
            bFound = f.has(strtab, strtabSize);
            break;
        }
    }
    if (!bFound) {
        if (!needed.isEmpty())
            qDebug() << "tcElfImportTable:" << strPath << "string table outside the file";
        return true;
    }
    for (quint64 n : needed) {
        QString strName;
        // An offset outside the table is dropped before it is added, so the sum stays within the
        // range checked above.
        if (n >= strtabSize || !f.text(strtab + n, strtab + strtabSize, strName))
            continue;
        appendPlainName(mlImportedLibraries, "tcElfImportTable:", strPath, strName);
    }
    return true;
}

bool readProgramImports(const QString &astrPath, QStringList &alLibraries)
{
    QFile file(astrPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray abMagic = file.read(4);
    file.close();
    // One body serves both readers. The caller's list is replaced only after a successful read and
    // is otherwise left alone.
    auto readWith = [&](auto &&aReader) {
        if (!aReader.readImports(astrPath))
            return false;
        alLibraries = aReader.mlImportedLibraries;
        return true;
    };
    if (abMagic.startsWith("MZ"))
        return readWith(tcWinImportTable());
    // The literal is split because "E" is also a hex digit and would be taken into the escape
    // before it.
    if (abMagic == QByteArray("\x7f" "ELF"))
        return readWith(tcElfImportTable());
    return false;
}

QString defaultPlayerName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("cqplayer.exe");
#else
    return QStringLiteral("cqplayer");
#endif
}

QStringList copyPlayerFiles(const QString &astrExportFolder, const QString &astrSourceDir,
                            const QString &astrPlayerName)
{
    const QString strSource = astrSourceDir.isEmpty() ? QCoreApplication::applicationDirPath() : astrSourceDir;
    const QString strPlayer = astrPlayerName.isEmpty() ? defaultPlayerName() : astrPlayerName;
    const QString strTarget = QStringLiteral("%1/PlayApp").arg(astrExportFolder);
    QStringList lCopied;

    QDir dir;
    // mkdir makes a single level, so the export folder itself must exist already.
    if (!QDir(strTarget).exists())
        dir.mkdir(strTarget);
    for (const char *pSub : kPluginDirs) {
        const QString strSub = QStringLiteral("%1/%2").arg(strTarget, QLatin1String(pSub));
        if (!QDir(strSub).exists())
            dir.mkdir(strSub);
    }
    // Never overwrites: a file already present, or missing at the source, is skipped.
    auto copyOne = [&](const QString &astrFile) -> QString {
        // The returned path is empty when nothing was copied. The walk below relies on this to
        // tell new files from those already there.
        const QString strTo = QStringLiteral("%1/%2").arg(strTarget, astrFile);
        if (QFile::copy(QStringLiteral("%1/%2").arg(strSource, astrFile), strTo)) {
            lCopied.append(strTo);
            return strTo;
        }
        return QString();
    };
    copyOne(strPlayer);
    for (const char *pPlugin : kPlugins)
        copyOne(QLatin1String(pPlugin));

    QStringList lImports;
    // The player in the target folder is read, not the one in the source, so a player that was
    // there before also has its imports looked up.
    if (!readProgramImports(QStringLiteral("%1/%2").arg(strTarget, strPlayer), lImports))
        return lCopied;
    // Level by level: a library is copied, and read, once; those not in the source folder are skipped.
    QStringList lLevel;
    for (const QString &strName : qAsConst(lImports)) {
        const QString strTo = copyOne(strName);
        if (!strTo.isEmpty())
            lLevel.append(strTo);
    }
    // If the player imports A and B, and A imports C, the levels are A and B, then C, then none. A
    // library already in the target is not copied again and so does not enter a level; two
    // libraries that import each other therefore cannot keep the loop going.
    while (!lLevel.isEmpty()) {
        QStringList lNext;
        for (const QString &strPath : qAsConst(lLevel)) {
            QStringList lLibImports;
            // A library whose imports cannot be read stays copied; only its own imports are not
            // followed.
            if (!readProgramImports(strPath, lLibImports))
                continue;
            for (const QString &strName : qAsConst(lLibImports)) {
                const QString strTo = copyOne(strName);
                if (!strTo.isEmpty())
                    lNext.append(strTo);
            }
        }
        lLevel = lNext;
    }
    return lCopied;
}
