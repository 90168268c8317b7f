/*
 * Saves the settings document to a file the user names and brings one back. A backup goes from the
 * file dialog through the suffix rule and encode to the disk. A restore is read, checked and
 * completed by readBackup, confirmed by the user, and only then put in place by commitRestore. The
 * restart is just noted at that point: startPendingRestart launches the new process later from the
 * stored arguments. File dialog and restart can each be replaced by a hook, held in function-level
 * statics.
 */
#include "settingsbackup.h"

#include "constants.h"
#include "cqldb.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <utility>

namespace {
// Returns a reference to a static built on first use, so the setter assigns through it and an
// empty function means that no hook is set.
tcSettingsBackup::tfFileNameHook &fileNameHook()
{
    static tcSettingsBackup::tfFileNameHook f;
    return f;
}

tcSettingsBackup::tfRestartHook &restartHook()
{
    static tcSettingsBackup::tfRestartHook f;
    return f;
}

// The arguments of the restart a confirmed restore asked for.
QStringList &pendingRestart()
{
    static QStringList args;
    return args;
}

const QString kCaption = QStringLiteral("Backup File Name");

// The hook, when set, takes the place of both dialogs and gets the same caption, folder and
// filter. The Qt dialogs return an empty name on cancel, which the callers take as the end of the
// command.
QString askFileName(QWidget *apParent, bool abSave, QString *apSelectedFilter = nullptr)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (fileNameHook())
        return fileNameHook()(apParent, abSave, kCaption, dir, tnConst::kSettingsFileFilter, apSelectedFilter);
    return abSave ? QFileDialog::getSaveFileName(apParent, kCaption, dir, tnConst::kSettingsFileFilter,
                                                 apSelectedFilter)
                  : QFileDialog::getOpenFileName(apParent, kCaption, dir, tnConst::kSettingsFileFilter,
                                                 apSelectedFilter);
}
} // namespace

void tcSettingsBackup::setFileNameHook(tfFileNameHook afHook)
{
    fileNameHook() = std::move(afHook);
}

void tcSettingsBackup::setRestartHook(tfRestartHook afHook)
{
    restartHook() = std::move(afHook);
}

// The dot is not required: "site.JSON" and "sitejson" both count as JSON. Writing and reading both
// decide by this test, so a file renamed across it is decoded in the wrong format and refused.
bool tcSettingsBackup::isJsonName(const QString &astrFileName)
{
    return astrFileName.endsWith(QLatin1String("json"), Qt::CaseInsensitive);
}

QString tcSettingsBackup::withFilterSuffix(const QString &astrFileName, const QString &astrFilter)
{
    // Captures the first filter pattern with a single plain suffix, such as "(*.json)"; "(*.*)"
    // does not match and adds nothing.
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([A-Za-z0-9]+)\\)"));
    const QRegularExpressionMatch match = pattern.match(astrFilter);
    if (astrFileName.isEmpty() || !match.hasMatch() || !QFileInfo(astrFileName).suffix().isEmpty())
        return astrFileName;
    // "site" and "site." both become "site.json" with a json filter, while "site.v2" already has a
    // suffix and never gets here.
    const QString dot = astrFileName.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
    return astrFileName + dot + match.captured(1);
}

// Qt marks its binary JSON calls as deprecated; the warning is silenced for encode and decode
// only.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
QByteArray tcSettingsBackup::encode(const QJsonDocument &aDocument, const QString &astrFileName)
{
    return isJsonName(astrFileName) ? aDocument.toJson(QJsonDocument::Indented) : aDocument.toBinaryData();
}

QJsonDocument tcSettingsBackup::decode(const QByteArray &aabBytes, const QString &astrFileName)
{
    if (isJsonName(astrFileName))
        return QJsonDocument::fromJson(aabBytes);
    // Validate makes Qt check the structure and return a null document for bad data, which
    // readBackup then refuses because it is not an object.
    return QJsonDocument::fromBinaryData(aabBytes, QJsonDocument::Validate);
}
QT_WARNING_POP

bool tcSettingsBackup::writeBackup(CqlDb &arDb, const QString &astrFileName, QString *apError)
{
    // Opened before anything else, so a target that cannot be opened returns before saveAll
    // touches the database. An existing file is emptied at this point.
    QFile file(astrFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (apError)
            *apError = file.errorString();
        return false;
    }
    // Has to come before backupDocument, so that the tables are written into the document before
    // it is copied out.
    arDb.saveAll();
    const QByteArray bytes = encode(arDb.backupDocument(), astrFileName);
    // Catches a short write as well as the -1 of a failed one.
    if (file.write(bytes) != bytes.size()) {
        if (apError)
            *apError = file.errorString();
        return false;
    }
    file.close();
    return true;
}

// Sets apError only when the file cannot be opened, and arDocument only on eReadOk; after any
// other result the caller's document is as it was.
tcSettingsBackup::teRead tcSettingsBackup::readBackup(CqlDb &arDb, const QString &astrFileName,
                                                      QJsonDocument &arDocument, QString *apError)
{
    QFile file(astrFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (apError)
            *apError = file.errorString();
        return eReadOpenFailed;
    }
    QJsonDocument doc = decode(file.readAll(), astrFileName);
    file.close();
    if (!doc.isObject() || !arDb.loadFromDocument(doc))
        return eReadInvalid;
    // A backup without a users table still keeps this installation's users.
    QJsonObject obj = doc.object();
    // Qt's JSON objects and arrays are values, so the changed array has to be put back into obj,
    // and obj into doc, to take effect. A missing "tables" entry reads as an empty array.
    QJsonArray tables = obj.value(QStringLiteral("tables")).toArray();
    bool hasUsers = false;
    for (const QJsonValue &t : qAsConst(tables))
        hasUsers = hasUsers || t.toObject().value(QStringLiteral("name")).toString() == tnConst::kUsersTable;
    if (!hasUsers) {
        const tpJsonTable users = arDb.table(tnConst::kUsersTable);
        // Takes the users table held by the database, or the bare table definition when it holds
        // none.
        tables.append(users ? users->toJson() : CqlDb::tableDefinition(tnConst::kUsersTable)->toJson());
        obj.insert(QStringLiteral("tables"), tables);
        doc.setObject(obj);
    }
    arDocument = doc;
    return eReadOk;
}

// Expects a document prepared by readBackup; nothing is checked again here.
bool tcSettingsBackup::commitRestore(CqlDb &arDb, const QJsonDocument &aDocument)
{
    arDb.mDocument = aDocument;
    // Later saves of this run rewrite the restored tables, not the old ones.
    arDb.mTables.clear();
    for (const QJsonValue &t : aDocument.object().value(QStringLiteral("tables")).toArray()) {
        const tpJsonTable table = tcJsonTable::fromJson(t.toObject());
        arDb.mTables.insert(table->name(), table);
    }
    return arDb.writeFile();
}

bool tcSettingsBackup::runBackup(QWidget *apParent, CqlDb &arDb)
{
    QString filter;
    // The filter is passed on by reference, so withFilterSuffix sees what the dialog stored in it.
    // An empty name stays empty, and the cancel test below still works.
    const QString fileName = withFilterSuffix(askFileName(apParent, true, &filter), filter);
    if (fileName.isEmpty())
        return false;
    QString error;
    if (!writeBackup(arDb, fileName, &error)) {
        tnMsgBox::information(apParent, QObject::tr("Unable to open file"), error);
        return false;
    }
    return true;
}

bool tcSettingsBackup::runRestore(QWidget *apParent, CqlDb &arDb)
{
    const QString fileName = askFileName(apParent, false);
    if (fileName.isEmpty())
        return false;
    QString error;
    QJsonDocument doc;
    switch (readBackup(arDb, fileName, doc, &error)) {
    case eReadOpenFailed:
        tnMsgBox::information(apParent, QObject::tr("Unable to open file"), error);
        return false;
    case eReadInvalid:
        tnMsgBox::critical(apParent, QObject::tr("Unable to restore file"),
                           QObject::tr("Backup is not valid Corvalisten CMS Format"));
        return false;
    case eReadOk:
        break;
    }
    const auto answer = tnMsgBox::warning(
        apParent, QObject::tr("Confirm Overwrite and Restart"),
        QObject::tr("The backup data was successfully loaded and parsed. To continue with restore, Corvalisten CMS "
                    "must be restarted.\nClick OK to restart or cancel to abort the operation."),
        QMessageBox::Ok | QMessageBox::Cancel);
    // Anything but Ok, closing the box included, ends here before commitRestore has replaced the
    // document.
    if (answer != QMessageBox::Ok)
        return false;
    commitRestore(arDb, doc);
    // Only asks the event loop to end; the lines below still run.
    QCoreApplication::quit();
    // The first entry is the program itself, the rest are its arguments; startPendingRestart
    // splits the list the same way.
    const QStringList args = QCoreApplication::arguments();
    if (restartHook())
        return restartHook()(args);
    // Started once this client has let go of the settings folder; a new one
    // started now would find it still in use.
    pendingRestart() = args;
    return true;
}

void tcSettingsBackup::startPendingRestart()
{
    // Taking the list out leaves it empty, so a second call starts nothing. It is also empty when
    // no restore was confirmed.
    const QStringList args = std::exchange(pendingRestart(), QStringList());
    if (!args.isEmpty())
        QProcess::startDetached(args.first(), args.mid(1));
}
