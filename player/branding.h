#pragma once
// Branding packages: a zip archive (".cqb") holding "ReplacementFiles.ini" and the files it names.
// The package is unpacked into a temporary folder; resource names resolve to the unpacked files or,
// when the package does not replace them, to the built-in defaults.
#include <QObject>
#include <QString>

#include <memory>

class QSettings;
class QTemporaryDir;

class tcBranding : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnpackedBytes = 64 * 1024 * 1024;
    static constexpr int kMaxEntries = 1024;

    static tcBranding *instance();
    // The package to use: "Corvalisten.cqb" beside the program, else the first "*.cqb" of astrDir
    // (by name, ignoring case), else an empty string.
    static QString findBrandingFile(const QString &astrDir);
    static QString defaultResourceDir();
    // True when a relative path stays inside the folder it is unpacked into.
    static bool isSafeRelativePath(const QString &astrPath);

    // Unpacks a branding package and announces its style sheet (or the default one). False, with the
    // loaded package left in force, when the archive is no branding package or cannot be unpacked.
    bool load(const QString &astrArchive, const QString &astrDefaultStyleSheet);
    // The unpacked file for a resource name, or astrDefault when no package replaces it.
    QString resolve(const QString &astrName, const QString &astrDefault) const;

    QString archivePath() const { return mstrArchive; }
    // The unpacked package's folder; empty while no package is loaded.
    QString unpackedDir() const;

    ~tcBranding() override;

signals:
    void newStyleSheet(QString acStyleSheetText);
    void newStyleSheetPath(QString acPath);

private:
    tcBranding();
    QString packagePath(const QString &astrName) const;

    std::unique_ptr<QTemporaryDir> mpTempDir;
    std::unique_ptr<QSettings> mpIni;
    QString mstrArchive;
};
