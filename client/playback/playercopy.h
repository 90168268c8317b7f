#pragma once
// The copy of the clip player into an export folder ("PlayApp"), with the readers of the library lists
// of program files: Windows PE32+ import tables and ELF64 needed entries.
#include <QObject>
#include <QStringList>

// The imported libraries of a 64-bit Windows program or library, in the order of its import
// descriptors; every offset is checked against the file.
class tcWinImportTable : public QObject
{
public:
    explicit tcWinImportTable(QObject *apParent = nullptr) : QObject(apParent) {}
    // True for a readable x64 PE file (the list then holds its imports, possibly none); false otherwise,
    // the list then unchanged.
    bool readImports(const QString &astrPath);

    QStringList mlImportedLibraries;
};

// The needed libraries (DT_NEEDED) of an ELF64 program or library of this machine, in file order.
class tcElfImportTable : public QObject
{
public:
    explicit tcElfImportTable(QObject *apParent = nullptr) : QObject(apParent) {}
    bool readImports(const QString &astrPath);

    QStringList mlImportedLibraries;
};

// The libraries a program file imports, PE or ELF by its first bytes; false when it is neither or not
// of a supported machine.
bool readProgramImports(const QString &astrPath, QStringList &alLibraries);

// True for a plain file name: no folder separators, not "." or "..", no control characters.
bool isPlainLibraryName(const QString &astrName);

// The player's file name on this platform ("cqplayer.exe" on Windows).
QString defaultPlayerName();

// Copies the player, its plug-ins and the libraries it needs that lie in the source folder (the client's
// program folder unless given) into "<export folder>/PlayApp". Never overwrites; every failure is silent.
// Returns the files copied.
QStringList copyPlayerFiles(const QString &astrExportFolder, const QString &astrSourceDir = QString(),
                            const QString &astrPlayerName = QString());
