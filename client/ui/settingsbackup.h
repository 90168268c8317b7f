#pragma once
// Backup and restore of the whole settings document. A backup holds the rows
// encrypted as the settings file stores them and an integrity digest, and is
// checked as a settings file is (a damaged one is refused whole); a name
// ending in "json" (any case) is written and read as JSON text, any other as
// Qt binary JSON.
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <functional>

class CqlDb;
class QWidget;

class tcSettingsBackup
{
public:
    // Asks for a file name (save or open dialog); empty when cancelled. The filter chosen
    // goes to apSelectedFilter.
    typedef std::function<QString(QWidget *apParent, bool abSave, const QString &astrCaption,
                                  const QString &astrDir, const QString &astrFilter, QString *apSelectedFilter)>
        tfFileNameHook;
    static void setFileNameHook(tfFileNameHook afHook);
    // Starts the program again (default: a detached process of the argument
    // list, once the client has closed, see startPendingRestart).
    typedef std::function<bool(const QStringList &alArguments)> tfRestartHook;
    static void setRestartHook(tfRestartHook afHook);

    static bool isJsonName(const QString &astrFileName);
    // A name without a suffix gets the one of the chosen filter ("JSON File (*.json)" gives
    // ".json"); other names, and filters without one, leave it as it is.
    static QString withFilterSuffix(const QString &astrFileName, const QString &astrFilter);
    static QByteArray encode(const QJsonDocument &aDocument, const QString &astrFileName);
    static QJsonDocument decode(const QByteArray &aabBytes, const QString &astrFileName);

    // Rewrites every table and writes the backup file; false with the file's error text.
    static bool writeBackup(CqlDb &arDb, const QString &astrFileName, QString *apError);
    enum teRead { eReadOk, eReadOpenFailed, eReadInvalid };
    // Reads a backup and prepares it to replace the database's document
    // (this installation's login, users, "uuid" and "created" kept).
    static teRead readBackup(CqlDb &arDb, const QString &astrFileName, QJsonDocument &arDocument,
                             QString *apError);
    // Replaces the database's document with a prepared one and writes the file.
    static bool commitRestore(CqlDb &arDb, const QJsonDocument &aDocument);

    // The File menu's commands: dialogs and boxes over the parent.
    static bool runBackup(QWidget *apParent, CqlDb &arDb);
    // True when the restore was confirmed, written and the restart asked for.
    static bool runRestore(QWidget *apParent, CqlDb &arDb);
    // The default restart: started by the program entry after the settings
    // database (and with it the settings folder) was let go.
    static void startPendingRestart();
};
