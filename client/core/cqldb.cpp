#include "cqldb.h"

#include "appglobals.h"
#include "constants.h"
#include "cqserver.h"
#include "durablefile.h"
#include "foldermark.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "messagebox.h"
#include "passwordhash.h"
#include "settingsintegrity.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>

namespace {

QString &dataDirOverride()
{
    static QString dir;
    return dir;
}

std::function<bool(const QString &)> &readProbe()
{
    static std::function<bool(const QString &)> probe;
    return probe;
}

// Why a settings file cannot be read (it is never waited on), or empty.
QString whyUnreadable(const QString &astrPath)
{
    if (readProbe())
        return readProbe()(astrPath) ? QString() : QStringLiteral("it cannot be opened for reading");
    return tnDurableFile::readWhole(astrPath, nullptr);
}

const QString kFailureTitle = QStringLiteral("Database Failure");
// Suffix of a damaged settings file kept for the operator; rotation and pruning skip it.
const QString kDamagedSuffix = QStringLiteral(".bad");
const QString kPassword = QStringLiteral("password");
const QString kName = QStringLiteral("name");

// Modification times closer than this count as one: a copied or touched
// folder gives its files times moments apart, in no useful order.
constexpr qint64 kOneTimeMs = 2000;

// The time a settings file's name carries ("2022-03-01T14-05-09"), or empty
// for a name of another form.
QString nameStamp(const QString &astrFileName)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d(?=\\.json)"));
    const QRegularExpressionMatch m = stamp.match(astrFileName);
    return m.hasMatch() ? m.captured() : QString();
}

// A run's file is dated at least this long after every file it supersedes, so
// that it never counts as of one time with them.
constexpr qint64 kAfterOthersMs = kOneTimeMs + 1000;

// Marks the settings folder as used by one client; never a settings generation.
const QString kLockFileName = QStringLiteral("settings.lock");

// The settings files of a folder matching the filter, newest first: by
// modification time, and among files within one time of the newest of them
// by the time their names carry (names of another form last).
QFileInfoList newestFirst(const QString &astrDir, const QString &astrFilter)
{
    QFileInfoList files = QDir(astrDir).entryInfoList(QStringList{astrFilter}, QDir::Files, QDir::Time);
    for (auto from = files.begin(); from != files.end();) {
        auto to = from + 1;
        while (to != files.end() && to->lastModified().msecsTo(from->lastModified()) < kOneTimeMs)
            ++to;
        std::stable_sort(from, to, [](const QFileInfo &a, const QFileInfo &b) {
            return nameStamp(a.fileName()) > nameStamp(b.fileName());
        });
        from = to;
    }
    return files;
}

} // namespace

CqlDb::CqlDb() : mpLayouts(QSharedPointer<tmLayouts>::create())
{
    setWriteGuard([this] { return markBeforeWrite(); });
    tnNodeHooks::gfResolveVideoNode = [](const tpVideoNode &apNode) {
        return gpSettingsDb ? gpSettingsDb->resolveVideoNode(apNode) : tpVideoNode();
    };
}

CqlDb::~CqlDb() = default;

// ---- test seams ----

void CqlDb::setDataDirOverride(const QString &astrDir)
{
    dataDirOverride() = astrDir;
}

void CqlDb::setReadProbe(std::function<bool(const QString &)> afProbe)
{
    readProbe() = std::move(afProbe);
}

// ---- files ----

QString CqlDb::dataDir()
{
    if (!dataDirOverride().isEmpty())
        return dataDirOverride();
    return QStringLiteral("%1/%2")
        .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), tnConst::kAppName);
}

QString CqlDb::newFileName()
{
    QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    stamp.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString file = QStringLiteral("%1.json").arg(stamp);
    const QString dir = dataDir();
    if (!QDir(dir).exists())
        QDir().mkpath(dir);
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable())
        fatalError(QStringLiteral("Database can not be opened for write access"));
    return QStringLiteral("%1%2%3").arg(dir, QDir::separator(), file);
}

QStringList CqlDb::listDatabaseFiles() const
{
    const QString dir = dataDir();
    QStringList out;
    for (const QFileInfo &e : newestFirst(dir, QStringLiteral("*.json")))
        out << QDir::cleanPath(QStringLiteral("%1%2%3").arg(dir, QDir::separator(), e.fileName()));
    return out;
}

void CqlDb::moveAside(const QString &astrPath, const QString &astrWhy)
{
    const QString target = astrPath + kDamagedSuffix;
    if (QFile::exists(target))
        QFile::remove(target);
    if (!QFile::rename(astrPath, target)) {
        qWarning() << "CqlDb: failed to move aside damaged settings file:" << astrPath << "-" << astrWhy;
        return;
    }
    qWarning() << "CqlDb: damaged settings file kept as" << target << "-" << astrWhy;
    const QFileInfoList bad = newestFirst(dataDir(), QStringLiteral("*.json") + kDamagedSuffix);
    for (int i = kKeptBadFiles; i < bad.size(); ++i)
        QFile::remove(bad.at(i).absoluteFilePath());
}

void CqlDb::open()
{
    QString fatal;
    if (!tryOpen(fatal))
        fatalError(fatal);
}

// True when some encrypted settings file of the list decrypts with this key material.
static bool anyFileDecrypts(const QStringList &alFiles)
{
    for (const QString &path : alFiles) {
        if (!whyUnreadable(path).isEmpty())
            continue;
        tcJsonDatabase probe(path);
        if (probe.lastLoad() == tcJsonDatabase::eLoaded && probe.decryptedRows() > 0)
            return true;
    }
    return false;
}

// The settings folders this process has marked as in use, by lock file: a
// later settings object of the process (a reader of what was saved) shares
// the mark of the first.
static QMap<QString, QWeakPointer<tnFolderMark::tcHeldMark>> &heldFolders()
{
    static QMap<QString, QWeakPointer<tnFolderMark::tcHeldMark>> held;
    return held;
}

// Marks the settings folder as this process's. False, with the reason, when another client
// (or something that is not a file) stands in the way; at the start the reason is the fatal
// error's text, before a save the save's. A folder where no mark can be made (no free inode)
// is used unmarked until a save can mark it: nothing is written unmarked.
bool CqlDb::lockFolder(QString &arRefusal, bool abSaving)
{
    const QString dir = dataDir();
    if (!QDir(dir).exists())
        QDir().mkpath(dir);
    const QString path = QDir::cleanPath(QDir(dir).absoluteFilePath(kLockFileName));
    const QString nativeDir = QDir::toNativeSeparators(dir);
    mpFolderLock = heldFolders().value(path).toStrongRef();
    if (mpFolderLock) {
        mbUnmarked = false;
        return true;
    }
    tnFolderMark::tsResult mark = tnFolderMark::acquire(path);
    const QString owner = mark.strOwner.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(mark.strOwner);
    switch (mark.eOutcome) {
    case tnFolderMark::eOwned:
        heldFolders().insert(path, mark.pMark);
        mpFolderLock = mark.pMark;
        mark.pMark.reset();
        if (mbUnmarked) {
            // Another client may have used the folder meanwhile: what it saved is replaced
            // only when the operator says so.
            if (!keepOwnOverMeanwhile(arRefusal)) {
                mpFolderLock.reset();
                mbUnmarked = false;
                return false;
            }
            qWarning() << "CqlDb: the settings folder is marked as in use from this save on:" << dir;
        }
        mbUnmarked = false;
        return true;
    case tnFolderMark::eUnmarked:
        if (abSaving) {
            arRefusal = QStringLiteral("the settings folder %1 cannot be marked as in use (%2), and it is never "
                                       "written unmarked")
                            .arg(nativeDir, mark.strWhy);
            return false;
        }
        // A folder that cannot be written fails the write check; one without a free inode
        // runs, and its first save marks it.
        qWarning().noquote() << QStringLiteral("CqlDb: cannot mark the settings folder as in use: %1 (%2); "
                                               "nothing is saved until it is marked")
                                    .arg(dir, mark.strWhy);
        mbUnmarked = true;
        mstrUnmarkedWhy = mark.strWhy;
        return true;
    case tnFolderMark::eTakingOver:
        arRefusal = abSaving ? QStringLiteral("another Corvalisten CMS is taking over the settings folder %1 at this "
                                              "moment")
                                   .arg(nativeDir)
                             : QStringLiteral("Another Corvalisten CMS is taking over the settings folder %1 at this "
                                              "moment: wait a few seconds and start again. Nothing was changed.")
                                   .arg(nativeDir);
        return false;
    case tnFolderMark::eNotAFile:
        arRefusal = abSaving ? QStringLiteral("the settings folder %1 cannot be marked as in use: %2 is not a file "
                                              "but %3; move or delete it, then save again")
                                   .arg(nativeDir, QDir::toNativeSeparators(mark.strPath), mark.strWhat)
                             : QStringLiteral("The settings folder %1 cannot be marked as in use: %2 is not a file "
                                              "but %3. Nothing was changed.\nMove or delete it and start again.")
                                   .arg(nativeDir, QDir::toNativeSeparators(mark.strPath), mark.strWhat);
        return false;
    case tnFolderMark::eCannotTakeOver:
        arRefusal = abSaving ? QStringLiteral("the settings folder %1 holds the mark of a Corvalisten CMS that is no "
                                              "longer running%2, which cannot be taken over now: %3 cannot be made "
                                              "(%4); save again once there is room")
                                   .arg(nativeDir, owner, QDir::toNativeSeparators(mark.strPath), mark.strWhy)
                             : QStringLiteral("The settings folder %1 holds the mark of a Corvalisten CMS that is no "
                                              "longer running%2, but this start cannot take it over: %3 cannot be "
                                              "made (%4). Nothing was changed.\nDelete %5, or make room on that "
                                              "disk, and start again.")
                                   .arg(nativeDir, owner, QDir::toNativeSeparators(mark.strPath), mark.strWhy,
                                        QDir::toNativeSeparators(path));
        return false;
    case tnFolderMark::eInUse:
        break;
    }
    // A holder this start cannot look into may have ended: why that cannot be told.
    const QString unseen = mark.strUnseen.isEmpty() ? QString() : QStringLiteral(", unless it has ended: %1").arg(mark.strUnseen);
    if (abSaving) {
        arRefusal = QStringLiteral("the settings folder %1 is in use by another Corvalisten CMS%2%3, started while "
                                   "this one could not mark it; only one client at a time can use it: close the other "
                                   "one, then save again")
                        .arg(nativeDir, owner, unseen);
        return false;
    }
    arRefusal = QStringLiteral("The settings folder %1 is in use by another Corvalisten CMS%2%3. Only one client at a "
                               "time can use it: close the other one first. Nothing was changed.\n"
                               "If no other client is running, delete %4 and start again.")
                    .arg(nativeDir, owner, unseen, QDir::toNativeSeparators(path));
    return false;
}

// At a late mark: whether this run's saves may supersede settings another client saved while
// this one ran unmarked. The operator is asked; a No leaves the folder as it was (this client's
// mark taken away again) and this client saves nothing more.
bool CqlDb::keepOwnOverMeanwhile(QString &arRefusal)
{
    const QStringList files = listDatabaseFiles();
    QString newest;
    for (const QString &file : files) {
        const auto found = mmFilesAtOpen.constFind(file);
        if (found == mmFilesAtOpen.cend() || found.value() != QFileInfo(file).lastModified()) {
            newest = file;
            break;
        }
    }
    if (!newest.isEmpty()) {
        const QString text =
            QStringLiteral("While this client could not mark the settings folder %1 as in use (%2), another Corvalisten "
                           "CMS saved its settings there (%3, %4). If this client saves now, the next start loads this "
                           "client's settings instead of those.\n\nSave this client's settings? With No the other "
                           "client's settings stay the newest, and this client saves nothing more.")
                .arg(QDir::toNativeSeparators(dataDir()), mstrUnmarkedWhy, QDir::toNativeSeparators(newest),
                     QFileInfo(newest).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        if (tnMsgBox::question(gpMainWindow, QStringLiteral("Settings Saved by Another Client"), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            mstrStopped = QStringLiteral("this client saves nothing more: the settings another Corvalisten CMS saved "
                                         "in %1 while this one ran are kept")
                              .arg(QDir::toNativeSeparators(dataDir()));
            qWarning().noquote() << "CqlDb:" << mstrStopped << "(" + newest + ")";
            arRefusal = mstrStopped;
            return false;
        }
        // The other's file of this run's name, if any, is kept as well.
        if (QFileInfo::exists(mstrFileName))
            mstrFileName = newFileName();
    }
    dateAfter(files, QDir::cleanPath(mstrFileName));
    return true;
}

// This run's file is dated after every generation given but its own, so that the next start
// loads it even when their times lie ahead of the clock.
void CqlDb::dateAfter(const QStringList &alFiles, const QString &astrOwn)
{
    QDateTime newest;
    for (const QString &path : alFiles)
        if (path != astrOwn)
            newest = qMax(newest, QFileInfo(path).lastModified());
    setEarliestFileTime(newest.isValid() ? newest.addMSecs(kAfterOthersMs) : QDateTime());
}

// Why this run's file may not be written now: a folder used unmarked is marked first, and a
// mark that is no longer this client's stops its writes for good, telling the operator. A mark
// that cannot be looked at (an I/O error) fails this write only; the operator is told once
// until the mark can be looked at again.
QString CqlDb::markBeforeWrite()
{
    mstrToldWhy.clear();
    if (!mstrStopped.isEmpty())
        return mstrStopped;
    QString refused;
    if (mbUnmarked)
        return lockFolder(refused, true) ? QString() : refused;
    QString holder, why;
    const QString dir = QDir::toNativeSeparators(dataDir());
    switch (tnFolderMark::stillHeld(mpFolderLock, holder, why)) {
    case tnFolderMark::eStillHeld:
        mbMarkUnreadTold = false;
        return QString();
    case tnFolderMark::eCannotTell: {
        const QString mark = QDir::toNativeSeparators(QDir(dataDir()).absoluteFilePath(kLockFileName));
        refused = QStringLiteral("this client cannot tell whether it still holds the settings folder %1: its mark %2 "
                                 "cannot be read (%3)")
                      .arg(dir, mark, why);
        qWarning().noquote() << "CqlDb:" << refused;
        if (!mbMarkUnreadTold) {
            mbMarkUnreadTold = true;
            tnMsgBox::critical(gpMainWindow, kFailureTitle,
                               QStringLiteral("This client cannot tell whether it still holds the settings folder "
                                              "%1: its mark %2 cannot be read (%3).\nThis save failed; the "
                                              "previously saved settings are kept. The next save checks the mark "
                                              "again.")
                                   .arg(dir, mark, why));
            mstrToldWhy = refused;
        }
        return refused;
    }
    case tnFolderMark::eNoLongerHeld:
        break;
    }
    const QString taken = holder.isEmpty()
                              ? QStringLiteral("its mark %1 was removed")
                                    .arg(QDir::toNativeSeparators(QDir(dataDir()).absoluteFilePath(kLockFileName)))
                              : QStringLiteral("another Corvalisten CMS (%1) took it over").arg(holder);
    mstrStopped = QStringLiteral("this client no longer holds the settings folder %1 (%2) and saves nothing more")
                      .arg(dir, taken);
    qWarning().noquote() << "CqlDb:" << mstrStopped;
    tnMsgBox::critical(gpMainWindow, kFailureTitle,
                       QStringLiteral("This client no longer holds the settings folder %1: %2 while it ran. It saves "
                                      "nothing more, so that it never writes over what another Corvalisten CMS saves "
                                      "there: changes made here from now on are not kept.\nClose this client, and "
                                      "start it again once no other client uses the folder.")
                           .arg(dir, taken));
    return mstrStopped;
}

bool CqlDb::tryOpen(QString &arFatal)
{
    if (!lockFolder(arFatal, false))
        return false;
    if (!openLocked(arFatal)) {
        mpFolderLock.reset();
        mbUnmarked = false;
        return false;
    }
    return true;
}

bool CqlDb::openLocked(QString &arFatal)
{
    QStringList files = listDatabaseFiles();
    const QStringList found = files;
    mmFilesAtOpen.clear();
    for (const QString &path : found)
        mmFilesAtOpen.insert(path, QFileInfo(path).lastModified());
    dateAfter(found, QString());
    // Newer files that did not load: path and what is wrong with it.
    QList<QPair<QString, QString>> unreadable, damaged, otherKey;
    bool loaded = false;
    while (!files.isEmpty()) {
        const QString path = files.first();
        const QString unread = whyUnreadable(path);
        if (!unread.isEmpty()) {
            // Locked, not readable or no file: left where it is for a later start.
            qWarning() << "CqlDb: cannot open database, trying an older one:" << path << "-" << unread;
            unreadable << qMakePair(path, unread);
            files.removeFirst();
            continue;
        }
        mstrFileName = path;
        if (load()) {
            loaded = true;
            break;
        }
        if (keyMismatch())
            otherKey << qMakePair(path, lastError());
        else if (lastLoad() == eLoadUnreadable)
            unreadable << qMakePair(path, lastError());
        else
            damaged << qMakePair(path, lastError());
        files.removeFirst();
    }
    // The key material fits only when some file decrypts; a file that loaded
    // without encrypted rows proves nothing.
    const bool keyProven = loaded && (decryptedRows() > 0 || otherKey.isEmpty() || anyFileDecrypts(files.mid(1)));
    if (!otherKey.isEmpty() && !keyProven) {
        if (damaged.isEmpty() && unreadable.isEmpty()) {
            // Every file fails alike: the key material, not the files.
            arFatal = QStringLiteral("The settings cannot be read: the key material (CORVALISTEN_DB_PASSPHRASE, "
                                     "CORVALISTEN_DB_IVTAG) does not match the settings file; none of its "
                                     "encrypted rows decrypts.\nJSON file: %1")
                          .arg(otherKey.first().first);
            mstrFileName.clear();
            return false;
        }
        loaded = false;
    }
    if (!loaded && !found.isEmpty()) {
        // Nothing on disk is touched: every file stays for the operator.
        QStringList lines;
        for (const QString &path : found) {
            auto what = [&path](const QList<QPair<QString, QString>> &alList) {
                for (const auto &entry : alList)
                    if (entry.first == path)
                        return entry.second;
                return QString();
            };
            if (!what(damaged).isEmpty())
                lines << QStringLiteral("%1: damaged: %2").arg(path, what(damaged));
            else if (!what(otherKey).isEmpty())
                lines << QStringLiteral("%1: the key material does not fit: none of its encrypted rows decrypts").arg(path);
            else if (!what(unreadable).isEmpty())
                lines << QStringLiteral("%1: cannot be read: %2").arg(path, what(unreadable));
            else
                lines << QStringLiteral("%1: not used: no settings file shows that the key material fits").arg(path);
        }
        arFatal = QStringLiteral("No settings file can be loaded; nothing was changed.\n%1").arg(lines.join('\n'));
        mstrFileName.clear();
        return false;
    }

    if (!loaded) {
        // A first run: no settings file at all.
        mstrFileName.clear();
        createDatabase();
    } else {
        // Newer files that are damaged (those whose rows did not decrypt while
        // an older file's do included) leave the rotation under another name.
        for (const auto &entry : qAsConst(damaged) + otherKey)
            moveAside(entry.first, entry.second);
        if (!damaged.isEmpty() || !otherKey.isEmpty() || !unreadable.isEmpty())
            tnMsgBox::critical(gpMainWindow, kFailureTitle,
                               QStringLiteral("Failed to load last saved settings; using most recent valid settings file."));
        if (mnVersion != 1 && mnVersion != 2)
            qWarning() << "CqlDb: unexpected database version" << mnVersion << "in" << mstrFileName;
        for (auto it = mTables.cbegin(); it != mTables.cend(); ++it)
            if (!tnConst::kTableIndexMap.contains(it.key()))
                qWarning() << "CqlDb: unknown table kept as stored:" << it.key();
        secureLoadedDocument();
        loadServers();
        loadRecorders();
        loadCameras();
        loadOnvif();
        warnCrossTableNames();
        loadLayouts(2);
    }

    const QString loadedFile = loaded ? mstrFileName : QString();
    const QString loadedStamp = nameStamp(QFileInfo(loadedFile).fileName());
    const QString name = newFileName();
    files.removeAll(name);
    files.prepend(name);
    mstrFileName = name;
    // Only intact files are counted. Neither the one loaded nor one whose name
    // says it was written after that one is pruned.
    for (int i = files.size() - 1; i > 0 && files.size() > kKeptFiles; --i) {
        if (files.at(i) == loadedFile || nameStamp(QFileInfo(files.at(i)).fileName()) > loadedStamp)
            continue;
        const QString oldest = files.takeAt(i);
        if (!QFile::remove(oldest))
            qDebug() << "CqlDb: failed to prune old database:" << oldest;
    }
    return true;
}

tpJsonTable CqlDb::tableDefinition(const QString &astrName)
{
    return tcJsonTable::fromJson(QJsonObject{
        {kName, astrName}, {QStringLiteral("indexes"), tnConst::kTableIndexMap.value(astrName, QJsonArray())}});
}

bool CqlDb::createDatabase()
{
    QList<tpJsonTable> tables;
    for (const QString &name : tnConst::kTableNames)
        tables << tableDefinition(name);
    return create(2, tables);
}

bool CqlDb::saveTable(const QString &astrName)
{
    if (astrName.isEmpty())
        return false;
    if (!mTables.contains(astrName))
        mTables.insert(astrName, tableDefinition(astrName));
    rebuildTable(astrName);
    return save();
}

bool CqlDb::saveAll()
{
    rebuildMemoryTables();
    return save();
}

// Every table with an in-memory source (all but the users).
void CqlDb::rebuildMemoryTables()
{
    for (const QString &name : {tnConst::kRecordersTable, tnConst::kServersTable, tnConst::kCamerasTable,
                                tnConst::kOnvifTable, tnConst::kLayoutsTable, tnConst::kToursTable,
                                tnConst::kSeqsTable})
        rebuildTable(name);
}

// The JSON of every node of a map, in the map's order. Writing a node only
// reads it, so many are written at once while the caller waits.
template <typename T>
static QList<QJsonObject> nodeRows(const QMap<QString, QSharedPointer<T>> &amNodes)
{
    const QList<QSharedPointer<T>> nodes = amNodes.values();
    QVector<QJsonObject> rows(nodes.size());
    tcJsonDatabase::forSlices(nodes.size(), [&](int anBegin, int anEnd) {
        for (int i = anBegin; i < anEnd; ++i)
            rows[i] = nodes.at(i)->toJson();
    });
    return rows.toList();
}

bool CqlDb::rebuildTable(const QString &astrName)
{
    // Users have no in-memory source and unknown tables are kept as stored.
    if (astrName == tnConst::kUsersTable || !tnConst::kTableIndexMap.contains(astrName))
        return false;
    tpJsonTable t = table(astrName);
    if (!t)
        return false;
    t->clear();
    QList<QJsonObject> rows;
    auto add = [&rows](const QJsonObject &row) { rows << row; };
    if (astrName == tnConst::kRecordersTable) {
        rows = nodeRows(mmRecorders);
    } else if (astrName == tnConst::kServersTable) {
        rows = nodeRows(mmServers);
    } else if (astrName == tnConst::kCamerasTable) {
        rows = nodeRows(mmCameras);
    } else if (astrName == tnConst::kOnvifTable) {
        rows = nodeRows(mmOnvif);
    } else if (astrName == tnConst::kLayoutsTable) {
        for (const auto &l : qAsConst(*mpLayouts))
            if (l && !l->isEmptyStandard())
                add(l->toJson());
    } else if (astrName == tnConst::kToursTable) {
        for (const auto &r : qAsConst(mlTourRows))
            add(r);
    } else if (astrName == tnConst::kSeqsTable) {
        for (const auto &r : qAsConst(mlSeqRows))
            add(r);
    }
    // Rows kept as stored go first, so that the next load again takes the later
    // row of a name, the node in use; a kept row gives way to a node's uuid.
    QSet<QString> uuids;
    for (const QJsonObject &row : qAsConst(rows))
        uuids << row.value(QStringLiteral("uuid")).toString();
    for (const QJsonObject &row : mmUnbuiltRows.value(astrName)) {
        const QString uuid = row.value(QStringLiteral("uuid")).toString();
        if (uuid.isEmpty() || !uuids.contains(uuid))
            t->addRow(row);
    }
    for (const QJsonObject &row : qAsConst(rows))
        t->addRow(row);
    return true;
}

QJsonDocument CqlDb::backupDocument()
{
    rebuildMemoryTables();
    QJsonObject doc = storedDocument().object();
    tnSettingsIntegrity::sealDocument(doc);
    return QJsonDocument(doc);
}

bool CqlDb::loadFromDocument(QJsonDocument &arDocument)
{
    QJsonObject obj = arDocument.object();
    if (!obj.contains(QStringLiteral("tables")))
        return false;
    // Checked as a settings file is: whole, or not at all.
    QString why = tnSettingsIntegrity::takeDocumentSeal(obj);
    if (why.isEmpty())
        why = tnSettingsIntegrity::checkStructure(obj);
    if (!why.isEmpty()) {
        qWarning() << "CqlDb: backup is damaged:" << why;
        return false;
    }
    // A backup stores its rows as its own settings file did.
    const int undecryptable = decryptDocumentRows(obj);
    if (undecryptable > 0) {
        qWarning() << "CqlDb: backup rows do not decrypt:" << undecryptable;
        return false;
    }
    QJsonArray tables = obj.value(QStringLiteral("tables")).toArray();
    int usersAt = -1;
    for (int i = 0; i < tables.size(); ++i)
        if (tables.at(i).toObject().value(kName).toString() == tnConst::kUsersTable)
            usersAt = i;
    for (const QString &key : {QStringLiteral("userId"), QStringLiteral("userPw"), QStringLiteral("uuid"),
                               QStringLiteral("created")})
        obj.insert(key, value(key).toString());
    if (usersAt >= 0) {
        tpJsonTable users = table(tnConst::kUsersTable);
        tables[usersAt] = users ? users->toJson() : tableDefinition(tnConst::kUsersTable)->toJson();
        obj.insert(QStringLiteral("tables"), tables);
    } else {
        obj.insert(QStringLiteral("tables"), tables);
    }
    arDocument = QJsonDocument(obj);
    return true;
}

void CqlDb::reportSaveFailure(QWidget *apParent) const
{
    const QString why = lastError().isEmpty() ? QStringLiteral("unknown error") : lastError();
    qWarning() << "Error: CqlDb: user settings not saved to" << mstrFileName << ":" << why;
    if (!mstrStopped.isEmpty() && why == mstrStopped)
        return; // the operator was told why this client saves nothing more
    if (!mstrToldWhy.isEmpty() && why == mstrToldWhy)
        return; // told as this save failed
    tnMsgBox::critical(apParent, kFailureTitle,
                       QStringLiteral("Failed to save user settings: %1\nThe previously saved settings are kept.")
                           .arg(why));
}

// ---- settings values ----

const QMap<QString, QJsonValue> &CqlDb::settingDefaults()
{
    static const QMap<QString, QJsonValue> defaults{
        {QStringLiteral("qt_style"), QStringLiteral("fusion")},
        {QStringLiteral("dark_palette"), true},
        {QStringLiteral("geometry"), QString()},
        {QStringLiteral("winstate"), QString()},
        {QStringLiteral("splitter"), QString()},
        {QStringLiteral("tabindex"), QString()},
        {tnConst::kFavoriteLayout, QString()},
        {tnConst::kLastLayout, QString()},
        {tnConst::kLoginLayout, QString()},
        {tnConst::kViewerFormat, tnConst::kFormatNormal},
        {tnConst::kViewerOverlay, true},
        {tnConst::kViewerTimeOverlay, true},
        {tnConst::kHirezMaxViewers, 4},
        {tnConst::kHirezMinHeight, 500},
        {tnConst::kBulkUpdates, false},
        {tnConst::kShowVideoStats, false},
        {tnConst::kUseFramebuffer, true},
        {tnConst::kHiliteGridBtns, false},
        {tnConst::kRecordFrames, 0},
        {tnConst::kDebugMask, 0},
        {tnConst::kConnection, tnConst::kConnectNone},
        {QStringLiteral("userId"), QString()},
        {QStringLiteral("userPw"), QString()},
    };
    return defaults;
}

QJsonValue CqlDb::defaultValue(const QString &astrKey)
{
    return settingDefaults().value(astrKey, QJsonValue(QJsonValue::Undefined));
}

QJsonValue CqlDb::setting(const QString &astrKey) const
{
    const QJsonValue v = value(astrKey);
    return v.isUndefined() ? defaultValue(astrKey) : v;
}

bool CqlDb::setLoginPassword(const QString &astrPassword, bool abSave)
{
    const QString hashed = tnPassword::hash(astrPassword);
    if (hashed.isEmpty())
        return false;
    return setValue(QStringLiteral("userPw"), hashed, abSave);
}

bool CqlDb::setEncryptedValue(const QString &astrKey, const QString &astrText, bool abSave)
{
    if (astrKey == QLatin1String("userPw"))
        return setLoginPassword(astrText, abSave);
    return tcJsonDatabase::setEncryptedValue(astrKey, astrText, abSave);
}

// ---- layouts ----

tpLayoutRecord CqlDb::findLayout(const QString &astrName) const
{
    return mpLayouts->value(astrName);
}

QStringList CqlDb::layoutDeviceNames(const QString &astrName)
{
    QStringList names;
    if (const tpLayoutRecord layout = findLayout(astrName))
        for (const LayoutGridRecord &g : qAsConst(layout->grids))
            for (const LayoutPageRecord &pg : g.pages)
                for (const auto &cells : pg.rows)
                    for (const LayoutCellRecord &cell : cells)
                        if (!cell.isEmpty())
                            names << cell.sourceName();
    if (const tpJsonTable t = table(tnConst::kLayoutsTable))
        for (const tpJsonRow &row : t->findRows(kName, astrName))
            for (const QJsonValue &grid : row->value(QStringLiteral("grids")).toObject())
                for (const QJsonValue &page : grid.toObject().value(QStringLiteral("pages")).toArray())
                    for (const QJsonValue &item : page.toObject().value(QStringLiteral("items")).toArray()) {
                        const QJsonObject cell = item.toObject().value(QStringLiteral("json")).toObject();
                        if (!cell.isEmpty())
                            names << deviceNameOfCell(cell);
                    }
    names.removeDuplicates();
    names.sort();
    return names;
}

bool CqlDb::isDeviceLayout(const QString &astrName)
{
    return findLayout(astrName) && layoutDeviceNames(astrName) == QStringList{astrName};
}

bool CqlDb::reloadLayout(const QString &astrName)
{
    const tpJsonTable t = table(tnConst::kLayoutsTable);
    const QList<tpJsonRow> rows = t ? t->findRows(kName, astrName) : QList<tpJsonRow>();
    if (rows.isEmpty() || !findLayout(astrName))
        return false;
    putLayout(LayoutRecord::fromJson(*rows.last(), this));
    return true;
}

void CqlDb::putLayout(const tpLayoutRecord &apLayout)
{
    if (apLayout)
        mpLayouts->insert(apLayout->name, apLayout);
}

tmLayouts CqlDb::loadLayouts(int anFlags)
{
    if (mpLayouts->isEmpty()) {
        if (tpJsonTable t = table(tnConst::kLayoutsTable)) {
            for (const tpJsonRow &row : t->rows()) {
                // Standard layouts are made as needed: not built (nor their sources resolved).
                if (LayoutNames::isStandardFamily(row->value(kName).toString()))
                    continue;
                putLayout(LayoutRecord::fromJson(*row, this));
            }
        }
    }
    tmLayouts out;
    if (anFlags == 0)
        return out;
    for (auto it = mpLayouts->cbegin(); it != mpLayouts->cend(); ++it) {
        const QString &name = it.key();
        bool take;
        if (LayoutNames::isStandard(name))
            take = anFlags & 1;
        else if (LayoutNames::legacyIndex(name) > 0)
            take = anFlags & 3;
        else
            take = anFlags & 2;
        if (take)
            out.insert(name, it.value());
    }
    return out;
}

bool CqlDb::addLayout(const LayoutRecord &aRecord)
{
    if (mpLayouts->contains(aRecord.name)) {
        qWarning() << "Error:" << static_cast<const void *>(this) << "addLayout"
                   << "not adding duplicate layout" << aRecord.name;
        return false;
    }
    auto rec = QSharedPointer<LayoutRecord>::create(aRecord);
    putLayout(rec);
    if (rec->isEmptyStandard())
        return true;
    tpJsonTable t = table(tnConst::kLayoutsTable);
    if (!t)
        return false;
    if (!t->findRows(kName, rec->name).isEmpty())
        return true;
    t->addRow(rec->toJson());
    return save();
}

bool CqlDb::saveLayout(const tpLayoutRecord &apLayout)
{
    putLayout(apLayout);
    return saveTable(tnConst::kLayoutsTable);
}

bool CqlDb::saveLayouts()
{
    return saveTable(tnConst::kLayoutsTable);
}

// ---- users ----

bool CqlDb::checkUser(const QString &astrName, const QString &astrPassword)
{
    tpJsonTable t = table(tnConst::kUsersTable);
    if (!t)
        fatalError(QStringLiteral("Database version out of date or corrupt - update required.\nJSON file: %1")
                       .arg(mstrFileName));
    const QList<tpJsonRow> rows = t->findRows(kName, astrName);
    if (rows.isEmpty())
        return false;
    if (astrPassword.isEmpty())
        return true;
    const tpJsonRow row = rows.first();
    const QString stored = row->value(kPassword).toString();
    if (!tnPassword::verify(astrPassword, stored))
        return false;
    if (!tnPassword::isHashed(stored)) {
        // An older clear-text entry: replaced by its hash at the next save.
        const QString hashed = tnPassword::hash(astrPassword);
        if (!hashed.isEmpty())
            row->insert(kPassword, hashed);
    }
    return true;
}

bool CqlDb::saveUser(const QString &astrName, const QString &astrPassword)
{
    tpJsonTable t = table(tnConst::kUsersTable);
    const QString hashed = tnPassword::hash(astrPassword);
    if (!t || hashed.isEmpty())
        return false;
    return t->updateRow(kName, astrName, QJsonObject{{kName, astrName}, {kPassword, hashed}});
}

void CqlDb::secureLoadedDocument()
{
    // The last login password is kept only as a one-way hash (read with the
    // keys the file was written with, before they change below).
    const QString lastPw = value(QStringLiteral("userPw")).toString();
    if (!lastPw.isEmpty() && !tnPassword::isHashed(lastPw)) {
        const QString plain = decryptedValue(QStringLiteral("userPw"));
        if (plain.isEmpty())
            setValue(QStringLiteral("userPw"), QString());
        else
            setLoginPassword(plain);
    }
    if (!mbEncrypted) {
        // Rows of a plain file hold device passwords: from now on they are
        // stored encrypted under a uuid of this database's own.
        qWarning() << "CqlDb: plain database, storing it encrypted from now on:" << mstrFileName;
        QJsonObject doc = mDocument.object();
        if (mstrCreated.isEmpty())
            mstrCreated = QDateTime::currentDateTime().toString(Qt::TextDate);
        mstrUuid = QUuid::createUuid().toString();
        doc.insert(QStringLiteral("created"), mstrCreated);
        doc.insert(QStringLiteral("uuid"), mstrUuid);
        mDocument.setObject(doc);
        mbEncrypted = true;
        mabIv.clear();
        mabKey.clear();
    }
    hashClearPasswords();
}

void CqlDb::hashClearPasswords()
{
    tpJsonTable t = mTables.value(tnConst::kUsersTable);
    if (!t)
        return;
    for (const tpJsonRow &row : t->rows()) {
        const QJsonValue stored = row->value(kPassword);
        if (!stored.isString() || tnPassword::isHashed(stored.toString()))
            continue;
        const QString hashed = tnPassword::hash(stored.toString());
        if (!hashed.isEmpty())
            row->insert(kPassword, hashed);
    }
}

// ---- tours and sequences ----

// Fills a row list from its table while the list is empty; returns a copy.
QList<QJsonObject> CqlDb::loadRowList(QList<QJsonObject> &arList, const tpJsonTable &apTable)
{
    if (arList.isEmpty() && apTable)
        for (const tpJsonRow &row : apTable->rows())
            arList << *row;
    return arList;
}

QList<QJsonObject> CqlDb::loadTours()
{
    return loadRowList(mlTourRows, table(tnConst::kToursTable));
}

bool CqlDb::setTours(const QList<QJsonObject> &alRows)
{
    mlTourRows = alRows;
    return saveTable(tnConst::kToursTable);
}

QList<QJsonObject> CqlDb::loadSeqs()
{
    return loadRowList(mlSeqRows, table(tnConst::kSeqsTable));
}

bool CqlDb::setSeqs(const QList<QJsonObject> &alRows)
{
    mlSeqRows = alRows;
    return saveTable(tnConst::kSeqsTable);
}
