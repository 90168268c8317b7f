#pragma once
// The client's settings database: timestamped encrypted JSON files in the
// application-data folder, the node, layout, user, tour and sequence tables
// and the general settings values.
#include "jsondatabase.h"
#include "layoutrecord.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>

class NetNode;
class QWidget;
class CQServer;
class CQSite;
class DVRecorder;
class IPCamera;
class VideoNode;
typedef QSharedPointer<NetNode> tpNetNode;
typedef QSharedPointer<VideoNode> tpVideoNode;
typedef QSharedPointer<CQServer> tpCQServer;
typedef QSharedPointer<DVRecorder> tpDVRecorder;
typedef QSharedPointer<IPCamera> tpIPCamera;
typedef QMap<int, QSharedPointer<CQSite>> tmSites;
namespace tnFolderMark {
class tcHeldMark;
}

class CqlDb : public tcJsonDatabase
{
public:
    CqlDb();
    ~CqlDb();
    CqlDb(const CqlDb &) = delete;
    CqlDb &operator=(const CqlDb &) = delete;

    // ---- files ----
    // Loads the newest intact settings file; ends the program (fatal error)
    // when files exist and none of them loads.
    void open();
    // open() without the fatal exit: false, with the fatal error's text, when
    // no settings file loads or another client (process) uses the settings
    // folder; nothing on disk has changed then. Otherwise the folder is this
    // process's while a settings object that opened it lives (where no mark
    // can be made at the start, from its first save on; a save that cannot
    // mark it fails). Once its mark is no longer its own, it writes nothing more.
    bool tryOpen(QString &arFatal);
    static QString dataDir();
    QString newFileName();
    QStringList listDatabaseFiles() const;
    static tpJsonTable tableDefinition(const QString &astrName);
    bool createDatabase();
    bool saveTable(const QString &astrName);
    bool saveAll();
    // Prepares a backup document (plain, or with rows encrypted under its own
    // "uuid" and "created") to replace this database's document.
    bool loadFromDocument(QJsonDocument &arDocument);
    // This database's document with every table rebuilt and its rows encrypted
    // exactly as the settings file stores them: the form a backup writes.
    QJsonDocument backupDocument();
    // Tells the operator (and the log) that a save failed and why.
    void reportSaveFailure(QWidget *apParent) const;

    // ---- settings values ----
    // Default of a known settings key (undefined for other keys).
    static QJsonValue defaultValue(const QString &astrKey);
    static const QMap<QString, QJsonValue> &settingDefaults();
    // The stored value, or the key's default when none is stored.
    QJsonValue setting(const QString &astrKey) const;
    // Stores a salted one-way hash of the last login password under "userPw";
    // no reversible copy is ever kept.
    bool setLoginPassword(const QString &astrPassword, bool abSave = false);
    // "userPw" always goes through setLoginPassword; other keys as the base.
    bool setEncryptedValue(const QString &astrKey, const QString &astrText, bool abSave = false);

    // ---- node tables ----
    QList<tpCQServer> loadServers();
    QList<tpDVRecorder> loadRecorders();
    QList<tpIPCamera> loadCameras();
    QList<tpNetNode> loadOnvif();
    tpCQServer findServer(const QString &astrName) const;
    tpDVRecorder findRecorder(const QString &astrName) const;
    tpIPCamera findCamera(const QString &astrName) const;
    tpNetNode findOnvif(const QString &astrName) const;
    tpNetNode findNode(const QString &astrName) const;
    QMap<QString, tpNetNode> allNodes() const;
    bool isNameFree(const QString &astrName) const;
    QString getTableName(const QString &astrTypeName) const;
    void putNode(const tpNetNode &apNode);
    bool insert(const tpNetNode &apNode);
    bool updateCamera(const tpIPCamera &apCamera);
    bool updateRecorder(const tpDVRecorder &apRecorder);
    void setChannelName(const QString &astrRecorder, int anChannel, const QString &astrName);
    bool updateSites(const QString &astrServer, const tmSites &aSites);
    bool showAll(const QString &astrName) const;
    void setShowAll(const QString &astrName, bool abShowAll);
    bool removeNode(const QString &astrTypeName, const QString &astrName, const QString &astrUuid);
    tpVideoNode resolveVideoNode(const tpVideoNode &apReference) const;
    tpVideoNode nodeFromJson(const QJsonObject &aCell) const;
    // The name of the device a layout cell's source JSON belongs to, stored or not.
    static QString deviceNameOfCell(const QJsonObject &aCell);
    tpVideoNode findChannel(const tpNetNode &apNode, int anSite, int anChannel) const;
    QMap<QString, tpVideoNode> videoNodesOfType(int anKind) const;
    QMap<QString, tpVideoNode> nodeVideoSources(const tpNetNode &apNode) const;

    // ---- layouts, users, tours, sequences ----
    tpLayoutRecord findLayout(const QString &astrName) const;
    // The names of the devices whose sources the stored layout's cells hold, in every grid, as
    // held and as its row names them (a cell of a device that is no longer stored reads back
    // without a source but keeps the device's name in the row); sorted, each once.
    QStringList layoutDeviceNames(const QString &astrName);
    // A stored layout of that name holds cells, all of a device of that name (also one no longer
    // stored: a removed device's own layout).
    bool isDeviceLayout(const QString &astrName);
    // Reads the stored layout of that name again from its row, its cells resolved against the
    // devices stored now: a re-added device takes back its cells. False without such a row.
    bool reloadLayout(const QString &astrName);
    void putLayout(const tpLayoutRecord &apLayout);
    tmLayouts loadLayouts(int anFlags);
    bool addLayout(const LayoutRecord &aRecord);
    bool saveLayout(const tpLayoutRecord &apLayout);
    bool saveLayouts();
    QSharedPointer<tmLayouts> layoutsMap() const { return mpLayouts; }
    bool checkUser(const QString &astrName, const QString &astrPassword);
    bool saveUser(const QString &astrName, const QString &astrPassword);
    QList<QJsonObject> loadTours();
    // Replaces the tour rows and writes the file; false when the write failed.
    bool setTours(const QList<QJsonObject> &alRows);
    QList<QJsonObject> loadSeqs();
    bool setSeqs(const QList<QJsonObject> &alRows);

    // ---- test seams ----
    // Folder used instead of the application-data one (empty: the real one).
    static void setDataDirOverride(const QString &astrDir);
    // Decides whether a settings file can be opened for reading (default: QFile::open).
    static void setReadProbe(std::function<bool(const QString &)> afProbe);
    // Damaged files moved aside ("<name>.json.bad") that are kept.
    static constexpr int kKeptBadFiles = 3;
    static constexpr int kKeptFiles = 10;

private:
    template <typename T>
    QList<QSharedPointer<T>> loadNodes(QMap<QString, QSharedPointer<T>> &amMap, int anKind, const QString &astrTable);
    static QList<QJsonObject> loadRowList(QList<QJsonObject> &arList, const tpJsonTable &apTable);
    void rebuildMemoryTables();
    bool rebuildTable(const QString &astrName);
    bool lockFolder(QString &arRefusal, bool abSaving);
    bool keepOwnOverMeanwhile(QString &arRefusal);
    QString markBeforeWrite();
    void dateAfter(const QStringList &alFiles, const QString &astrOwn);
    bool openLocked(QString &arFatal);
    void moveAside(const QString &astrPath, const QString &astrWhy);
    void secureLoadedDocument();
    void hashClearPasswords();
    void noteUnbuiltRow(const QString &astrTable, const QJsonObject &aRow);
    void keepShadowedRow(const QString &astrTable, QMap<QString, QJsonObject> &amSeen, const QString &astrName,
                         const QJsonObject &aRow);
    void warnCrossTableNames() const;

    QMap<QString, tpCQServer> mmServers;
    QMap<QString, tpDVRecorder> mmRecorders;
    QMap<QString, tpIPCamera> mmCameras;
    QMap<QString, tpNetNode> mmOnvif;
    QSharedPointer<tmLayouts> mpLayouts;
    QList<QJsonObject> mlTourRows;
    QList<QJsonObject> mlSeqRows;
    // Stored node rows that build no node (an unknown recorder family, for
    // instance) or whose name a later row took: written back unchanged so
    // nothing stored is lost.
    QMap<QString, QList<QJsonObject>> mmUnbuiltRows;
    // Marks the settings folder as this client's from a successful open on.
    QSharedPointer<tnFolderMark::tcHeldMark> mpFolderLock;
    // Opened where no mark could be made (and why): the next write marks the folder first.
    bool mbUnmarked = false;
    QString mstrUnmarkedWhy;
    // The settings files of the folder when it was opened, with their modification times: a
    // late mark tells by them what another client saved meanwhile.
    QMap<QString, QDateTime> mmFilesAtOpen;
    // Why this client writes nothing more (its mark is another's now, or the operator kept what
    // another client saved meanwhile); told to the operator once.
    QString mstrStopped;
    // The operator was told that the mark cannot be read; told again once it was read meanwhile.
    bool mbMarkUnreadTold = false;
    // Why the last write was refused, when the operator was told so as it was refused.
    QString mstrToldWhy;
};
