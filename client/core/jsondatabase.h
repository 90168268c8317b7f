#pragma once
// A small table store held as one JSON document, saved as one file whose rows
// (and chosen single values) are stored AES-256-CBC encrypted.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>
#include <vector>

using tpJsonRow = QSharedPointer<QJsonObject>;

class tcJsonTable
{
public:
    explicit tcJsonTable(const QJsonValue &aValue);
    static QSharedPointer<tcJsonTable> fromJson(const QJsonObject &aObject);

    QJsonObject toJson() const;
    bool addRow(const QJsonObject &aRow);
    bool addRows(const QJsonValue &aValue);
    bool setRows(const QJsonArray &aRows);
    void clear();
    QList<tpJsonRow> findRows(const QString &astrKey, const QString &astrValue) const;
    void removeRow(const QString &astrKey, const QString &astrValue);
    bool updateRow(const QString &astrKey, const QString &astrValue, const QJsonObject &aRow);

    const QString &name() const { return mstrName; }
    const QJsonArray &indexes() const { return mIndexes; }
    QList<tpJsonRow> &rows() { return mlRows; }
    const QList<tpJsonRow> &rows() const { return mlRows; }
    // Stored rows that are not used: unreadable ones and those repeating an
    // earlier row's key. Kept as stored and written back after the rows in use.
    const QJsonArray &unreadableRows() const { return mUnreadable; }

private:
    void loadStoredRows(const QJsonValue &aValue);

    QString mstrName;
    QJsonArray mIndexes;
    QList<tpJsonRow> mlRows;
    QMap<QString, QMap<QString, tpJsonRow>> mIndexMaps;
    QJsonArray mUnreadable;
};

using tpJsonTable = QSharedPointer<tcJsonTable>;

class tcJsonDatabase
{
public:
    tcJsonDatabase();
    explicit tcJsonDatabase(const QString &astrFileName);
    ~tcJsonDatabase();
    tcJsonDatabase(const tcJsonDatabase &) = delete;
    tcJsonDatabase &operator=(const tcJsonDatabase &) = delete;

    QJsonValue value(const QString &astrKey) const;
    bool setValue(const QString &astrKey, const QJsonValue &aValue, bool abSave = false);
    void setVersion(int anVersion);
    int version() const { return mnVersion; }
    tpJsonTable table(const QString &astrName);
    QList<tpJsonRow> rows(const QString &astrTable) const;
    bool setRows(const QString &astrTable, const QJsonArray &aRows);
    static QSharedPointer<tcJsonDatabase> instance(const QString &astrFileName);

    bool load();
    bool save();
    bool writeFile();
    bool create(int anVersion, const QList<tpJsonTable> &alTables);
    QString encrypt(const QString &astrText);
    QString decrypt(const QString &astrText);
    bool setEncryptedValue(const QString &astrKey, const QString &astrText, bool abSave = false);
    QString decryptedValue(const QString &astrKey);

    // The document as the file stores it: tables refreshed, rows encrypted when
    // the database is. Used for backups.
    QJsonDocument storedDocument();
    // Decrypts the rows of a stored document in place with the keys of its own
    // "uuid" and "created"; rows that do not decrypt stay as stored. Returns the
    // number of such rows. A document without "uuid" is left as it is.
    static int decryptDocumentRows(QJsonObject &aDocument);

    // The document's compact text; the file adds its integrity digest
    // (settingsintegrity.h) as a last member.
    QByteArray serialize();
    // The same text in pieces, in order (what the file writer writes).
    std::vector<QByteArray> storedPieces();
    void decryptRows();
    void deriveKeys();

    static QByteArray deriveIv(QCryptographicHash &aHash, const QStringList &alTexts, const QString &astrClosing);
    static QByteArray deriveKey(QCryptographicHash &aHash, const QStringList &alTexts, const QString &astrClosing);
    static QString aesEncryptHex(const QByteArray &aabIv, const QByteArray &aabKey, const QString &astrText);
    static QString aesDecryptHex(const QByteArray &aabIv, const QByteArray &aabKey, const QString &astrText,
                                 bool *apbOk = nullptr);
    // Key material; settings CORVALISTEN_DB_PASSPHRASE and CORVALISTEN_DB_IVTAG.
    static QString passPhrase();
    static QString ivTag();

    // Runs afWork(begin, end) over slices of [0, anCount), on several threads
    // when there is enough work; returns when all are done.
    static void forSlices(int anCount, const std::function<void(int, int)> &afWork);

    // Test seam: called after the temporary file is written, before it replaces
    // the old file; returning false abandons the write.
    static void setCommitHook(std::function<bool(const QString &)> afHook);

    // Asked before every write of this database's file: the reason the write may not
    // happen now (it fails with that reason), or an empty text.
    void setWriteGuard(std::function<QString()> afGuard) { mfWriteGuard = std::move(afGuard); }

    // Files written from now on are dated no earlier than this (invalid: the
    // time of writing), so that they stay the newest of a folder whose other
    // files carry later times.
    void setEarliestFileTime(const QDateTime &adtEarliest) { mdtEarliestFileTime = adtEarliest; }

    // Why the last load or write failed (empty after a success).
    const QString &lastError() const { return mstrLastError; }
    // How the last load ended. A file that is damaged (not what the store
    // writes, or not matching its integrity digest) or whose encrypted rows none
    // decrypt (key material that does not fit) is not loaded in part, and the
    // database refuses to write over it.
    enum teLoad { eLoaded, eLoadUnreadable, eLoadDamaged, eLoadKeyMismatch };
    teLoad lastLoad() const { return meLastLoad; }
    bool keyMismatch() const { return meLastLoad == eLoadKeyMismatch; }
    // Encrypted rows the last load decrypted: proof that the key material fits.
    int decryptedRows() const { return mnDecryptedRows; }

    // Members (read directly by the settings database and the layout code).
    int mnVersion = 0;
    bool mbEncrypted = true;
    QByteArray mabIv;
    QByteArray mabKey;
    QString mstrCreated;
    QString mstrUuid;
    QString mstrFileName;
    QJsonDocument mDocument;
    QMap<QString, tpJsonTable> mTables;

private:
    void refreshTablesSnapshot();
    QJsonObject encryptedCopy(const QJsonObject &aDocument);
    bool writeFailed(const QString &astrWhy);
    bool loadFailed(teLoad aeHow, const QString &astrWhy);
    // Runs afRelease (freeing what it holds) on another thread while the caller goes on.
    void releaseLater(std::function<void()> afRelease);

    QString mstrLastError;
    teLoad meLastLoad = eLoaded;
    int mnDecryptedRows = 0;
    QString mstrRefusedFile;
    QString mstrRefusedWhy;
    // Stored tables that are not used (an earlier table of a name a later one
    // took), written back as stored.
    QMap<QString, QJsonArray> mmShadowedTables;
    QDateTime mdtEarliestFileTime;
    std::function<QString()> mfWriteGuard;
    // Frees what a save no longer needs (the previous snapshot's rows, the
    // written text) while the caller goes on.
    std::vector<std::future<void>> mlReleasers;
};
