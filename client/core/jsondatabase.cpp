#include "jsondatabase.h"

#include "compactjson.h"
#include "constants.h"
#include "durablefile.h"
#include "mutexlocker.h"
#include "rowcipher.h"
#include "rowtextsplitter.h"
#include "settingsintegrity.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QUuid>
#include <QWeakPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

// ---------------------------------------------------------------- tcJsonTable

static QString keyText(const QJsonObject &aRow, const QString &astrKey)
{
    const QJsonValue v = aRow.value(astrKey);
    return v.isString() ? v.toString() : QString();
}


tcJsonTable::tcJsonTable(const QJsonValue &aValue)
{
    const QJsonObject obj = aValue.toObject();
    mstrName = obj.value(QStringLiteral("name")).toString();
    mIndexes = tnConst::kTableIndexMap.value(mstrName);
    loadStoredRows(obj.value(QStringLiteral("rows")));
}

// Stored rows: a duplicate or unreadable row is skipped (and kept aside when it
// is not an object), the rows after it still load.
void tcJsonTable::loadStoredRows(const QJsonValue &aValue)
{
    clear();
    mUnreadable = QJsonArray();
    if (aValue.isUndefined() || aValue.isNull())
        return;
    if (!aValue.isArray()) {
        qWarning() << "Warning: tcJsonTable failed to initialize table:" << mstrName << "rows is not an array";
        mUnreadable.append(aValue);
        return;
    }
    bool ok = true;
    std::function<void(const QJsonArray &)> addAll = [&](const QJsonArray &arr) {
        for (const QJsonValue &v : arr) {
            if (v.isArray()) {
                addAll(v.toArray());
            } else if (v.isObject()) {
                if (!addRow(v.toObject())) {
                    // A repeated key: the earlier row stays in use, this one is kept as stored.
                    ok = false;
                    qWarning() << "Warning: tcJsonTable" << mstrName << "row" << keyText(v.toObject(), QStringLiteral("name"))
                               << "repeats the key of an earlier row; kept as stored, not used";
                    mUnreadable.append(v);
                }
            } else {
                qWarning() << "Warning: tcJsonTable unreadable row kept as stored in table" << mstrName;
                mUnreadable.append(v);
            }
        }
    };
    addAll(aValue.toArray());
    if (!ok)
        qWarning() << "Warning: tcJsonTable failed to initialize table:" << mstrName;
}

QSharedPointer<tcJsonTable> tcJsonTable::fromJson(const QJsonObject &aObject)
{
    return QSharedPointer<tcJsonTable>::create(aObject);
}

QJsonObject tcJsonTable::toJson() const
{
    QJsonArray rows;
    for (const tpJsonRow &row : mlRows)
        rows.append(*row);
    for (const QJsonValue &v : mUnreadable)
        rows.append(v);
    return QJsonObject{{QStringLiteral("name"), mstrName}, {QStringLiteral("indexes"), mIndexes},
                       {QStringLiteral("rows"), rows}};
}

bool tcJsonTable::addRow(const QJsonObject &aRow)
{
    tpJsonRow copy = tpJsonRow::create(aRow);
    // Check every index first so a refusal leaves all index maps untouched.
    for (const QJsonValue &k : qAsConst(mIndexes)) {
        const QString key = k.toString();
        const QString value = keyText(*copy, key);
        if (value.isEmpty())
            continue;
        auto mapIt = mIndexMaps.constFind(key);
        if (mapIt != mIndexMaps.constEnd() && mapIt->contains(value)) {
            qWarning() << "Warning: tcJsonTable::addRow duplicate" << key << value;
            return false;
        }
    }
    for (const QJsonValue &k : qAsConst(mIndexes)) {
        const QString key = k.toString();
        const QString value = keyText(*copy, key);
        if (!value.isEmpty())
            mIndexMaps[key].insert(value, copy);
    }
    mlRows.append(copy);
    return true;
}

bool tcJsonTable::addRows(const QJsonValue &aValue)
{
    if (aValue.isArray()) {
        for (const QJsonValue &v : aValue.toArray()) {
            if (!addRows(v))
                return false;
        }
        return true;
    }
    return addRow(aValue.toObject());
}

bool tcJsonTable::setRows(const QJsonArray &aRows)
{
    clear();
    for (const QJsonValue &v : aRows) {
        if (!addRows(v))
            return false;
    }
    return true;
}

void tcJsonTable::clear()
{
    mlRows.clear();
    mIndexMaps.clear();
}

QList<tpJsonRow> tcJsonTable::findRows(const QString &astrKey, const QString &astrValue) const
{
    QList<tpJsonRow> out;
    auto mapIt = mIndexMaps.constFind(astrKey);
    if (mapIt != mIndexMaps.constEnd()) {
        tpJsonRow row = mapIt->value(astrValue);
        if (row)
            out.append(row);
        return out;
    }
    for (const tpJsonRow &row : mlRows) {
        if (row->value(astrKey).toString() == astrValue)
            out.append(row);
    }
    return out;
}

void tcJsonTable::removeRow(const QString &astrKey, const QString &astrValue)
{
    auto mapIt = mIndexMaps.constFind(astrKey);
    if (mapIt == mIndexMaps.constEnd())
        return;
    tpJsonRow row = mapIt->value(astrValue);
    if (!row)
        return;
    mlRows.removeAll(row);
    for (const QJsonValue &k : qAsConst(mIndexes)) {
        const QString key = k.toString();
        auto it = mIndexMaps.find(key);
        if (it != mIndexMaps.end())
            it->remove(keyText(*row, key));
    }
}

bool tcJsonTable::updateRow(const QString &astrKey, const QString &astrValue, const QJsonObject &aRow)
{
    // All or nothing: a refused new row leaves the old one in place.
    tpJsonRow old;
    auto mapIt = mIndexMaps.constFind(astrKey);
    if (mapIt != mIndexMaps.constEnd())
        old = mapIt->value(astrValue);
    if (!old)
        return addRow(aRow);
    const int pos = mlRows.indexOf(old);
    removeRow(astrKey, astrValue);
    if (addRow(aRow)) {
        // Keep the row's place in the table.
        tpJsonRow added = mlRows.takeLast();
        mlRows.insert(qBound(0, pos, mlRows.size()), added);
        return true;
    }
    // Put the old row back where it was, with its index entries.
    mlRows.insert(qBound(0, pos, mlRows.size()), old);
    for (const QJsonValue &k : qAsConst(mIndexes)) {
        const QString key = k.toString();
        const QString value = keyText(*old, key);
        if (!value.isEmpty())
            mIndexMaps[key].insert(value, old);
    }
    return false;
}

void tcJsonDatabase::forSlices(int anCount, const std::function<void(int, int)> &afWork)
{
    constexpr int kSlice = 16;
    const int threads = anCount < 4 * kSlice ? 1 : int(qBound(1u, std::thread::hardware_concurrency(), 8u));
    if (threads <= 1) {
        afWork(0, anCount);
        return;
    }
    std::atomic<int> next{0};
    auto drain = [&] {
        for (int at = next.fetch_add(kSlice); at < anCount; at = next.fetch_add(kSlice))
            afWork(at, qMin(at + kSlice, anCount));
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(drain);
    drain();
    for (std::thread &t : pool)
        t.join();
}

// ---------------------------------------------------------------- tcJsonDatabase

namespace {
std::function<bool(const QString &)> &commitHook()
{
    static std::function<bool(const QString &)> hook;
    return hook;
}
QMutex gRegistryMutex;
QMap<QString, QWeakPointer<tcJsonDatabase>> &registry()
{
    static QMap<QString, QWeakPointer<tcJsonDatabase>> map;
    return map;
}
const QString kTables = QStringLiteral("tables");
const QString kRows = QStringLiteral("rows");
} // namespace

tcJsonDatabase::tcJsonDatabase() = default;

tcJsonDatabase::tcJsonDatabase(const QString &astrFileName) : mstrFileName(astrFileName)
{
    load();
}

QJsonValue tcJsonDatabase::value(const QString &astrKey) const
{
    return mDocument.object().value(astrKey);
}

bool tcJsonDatabase::setValue(const QString &astrKey, const QJsonValue &aValue, bool abSave)
{
    QJsonObject obj = mDocument.object();
    obj.insert(astrKey, aValue);
    mDocument.setObject(obj);
    return abSave ? save() : true;
}

void tcJsonDatabase::setVersion(int anVersion)
{
    mnVersion = anVersion;
    setValue(QStringLiteral("version"), anVersion);
}

tpJsonTable tcJsonDatabase::table(const QString &astrName)
{
    auto it = mTables.constFind(astrName);
    if (it != mTables.constEnd())
        return it.value();
    if (!tnConst::kTableIndexMap.contains(astrName))
        return {};
    tpJsonTable t = tcJsonTable::fromJson(
        QJsonObject{{QStringLiteral("name"), astrName}, {QStringLiteral("indexes"), tnConst::kTableIndexMap.value(astrName)}});
    mTables.insert(astrName, t);
    return t;
}

QList<tpJsonRow> tcJsonDatabase::rows(const QString &astrTable) const
{
    auto it = mTables.constFind(astrTable);
    return it == mTables.constEnd() ? QList<tpJsonRow>() : it.value()->rows();
}

bool tcJsonDatabase::setRows(const QString &astrTable, const QJsonArray &aRows)
{
    auto it = mTables.constFind(astrTable);
    if (it == mTables.constEnd()) {
        qWarning() << "Warning: tcJsonDatabase::setRows failed: table" << astrTable << "not found";
        return false;
    }
    return it.value()->setRows(aRows);
}

QSharedPointer<tcJsonDatabase> tcJsonDatabase::instance(const QString &astrFileName)
{
    tcMutexLocker lock(&gRegistryMutex);
    QSharedPointer<tcJsonDatabase> db = registry().value(astrFileName).toStrongRef();
    if (db)
        return db;
    db = QSharedPointer<tcJsonDatabase>::create(astrFileName);
    registry().insert(astrFileName, db.toWeakRef());
    return db;
}

// Replaces every row of every table of a document by what afMap gives for it
// (the row, its table object and its position).
static void mapTableRows(QJsonObject &aDocument,
                         const std::function<QJsonValue(const QJsonValue &, const QJsonObject &, int)> &afMap)
{
    if (!aDocument.value(kTables).isArray())
        return;
    QJsonArray tables = aDocument.value(kTables).toArray();
    for (int t = 0; t < tables.size(); ++t) {
        QJsonObject table = tables.at(t).toObject();
        if (table.isEmpty())
            continue;
        // A new array: replacing the elements of the old one makes Qt compact
        // its text storage again and again.
        const QJsonArray rows = table.value(kRows).toArray();
        QJsonArray mapped;
        for (int r = 0; r < rows.size(); ++r)
            mapped.append(afMap(rows.at(r), table, r));
        table.insert(kRows, mapped);
        tables[t] = table;
    }
    aDocument.insert(kTables, tables);
}

// Calls afRow for every row of every table of a document, in order.
static void forEachTableRow(const QJsonObject &aDocument, const std::function<void(const QJsonValue &)> &afRow)
{
    const QJsonArray tables = aDocument.value(kTables).toArray();
    for (const QJsonValue &t : tables) {
        const QJsonArray rows = t.toObject().value(kRows).toArray();
        for (const QJsonValue &r : rows)
            afRow(r);
    }
}

// The object a decrypted row holds, or an empty document. A changed cipher
// text decrypts to a block of noise, which the store's own row text never holds.
static QJsonDocument parseRow(const QByteArray &aabPlain)
{
    if (!tnSettingsIntegrity::isRowText(aabPlain))
        return QJsonDocument();
    return QJsonDocument::fromJson(aabPlain);
}

// How the cipher rows of a document decrypted.
struct tsDecrypted {
    int nCipherRows = 0;
    int nFailed = 0;
    QString strFirstFailure; // "row N of table "X"", for the log and the operator
    // A row text cut out of the file's text was not what encryption writes:
    // the whole text must be read instead (nothing was replaced).
    bool bReadWhole = false;
};

// Replaces every cipher row of the document's tables by its object; rows that
// do not decrypt stay as stored. With apCut, the document is the skeleton of
// aabSource and its rows' texts are read from there.
static tsDecrypted decryptTableRows(QJsonObject &aDocument, const QByteArray &aabIv, const QByteArray &aabKey,
                                    const tnRowTextSplitter::tsSplit *apCut = nullptr,
                                    const QByteArray &aabSource = QByteArray())
{
    // The texts are taken out of the document on the worker threads (the
    // values share the document's storage, which they only read).
    std::vector<QJsonValue> cipher;
    forEachTableRow(aDocument, [&](const QJsonValue &aRow) {
        if (aRow.isString()) // other rows are left to the table loader
            cipher.push_back(aRow);
    });
    tsDecrypted out;
    if (apCut && apCut->rows.size() != cipher.size()) {
        out.bReadWhole = true;
        return out;
    }
    std::vector<QJsonObject> plain(cipher.size());
    std::vector<char> ok(cipher.size(), 0);
    std::atomic<bool> digitsOnly{true};
    tcJsonDatabase::forSlices(int(cipher.size()), [&](int anBegin, int anEnd) {
        tcRowCipher rowCipher(aabIv, aabKey);
        QByteArray bytes;
        for (int i = anBegin; i < anEnd; ++i) {
            if (apCut) {
                const tnRowTextSplitter::tsRowText &text = apCut->rows[size_t(i)];
                bool digits = true;
                const bool decrypted =
                    rowCipher.decryptHex(aabSource.constData() + text.nAt, int(text.nSize), bytes, &digits);
                if (!digits)
                    digitsOnly = false;
                if (!decrypted)
                    continue;
            } else if (!rowCipher.decryptHex(cipher[size_t(i)].toString(), bytes)) {
                continue;
            }
            const QJsonDocument doc = parseRow(bytes);
            if (doc.isObject()) {
                plain[size_t(i)] = doc.object();
                ok[size_t(i)] = 1;
            }
        }
    });
    if (!digitsOnly) {
        out.bReadWhole = true;
        return out;
    }
    out.nCipherRows = int(cipher.size());
    size_t next = 0;
    if (!cipher.empty()) {
        mapTableRows(aDocument, [&](const QJsonValue &aRow, const QJsonObject &aTable, int anPos) -> QJsonValue {
            if (!aRow.isString())
                return aRow;
            const size_t i = next++;
            if (ok[i])
                return plain[i];
            if (out.nFailed++ == 0)
                out.strFirstFailure = QStringLiteral("row %1 of table \"%2\"")
                                          .arg(anPos + 1)
                                          .arg(aTable.value(QStringLiteral("name")).toString());
            return aRow;
        });
    }
    return out;
}

bool tcJsonDatabase::loadFailed(teLoad aeHow, const QString &astrWhy)
{
    meLastLoad = aeHow;
    mstrLastError = astrWhy;
    mDocument = QJsonDocument();
    // What is there may be all that is left of the settings: never written over.
    mstrRefusedFile = mstrFileName;
    mstrRefusedWhy = astrWhy;
    qWarning() << "Error: tcJsonDatabase::load" << mstrFileName
               << (aeHow == eLoadDamaged ? "is damaged:" : "cannot be used:") << astrWhy;
    return false;
}

bool tcJsonDatabase::load()
{
    mnDecryptedRows = 0;
    if (mstrFileName.isEmpty())
        return false;
    QByteArray bytes;
    const QString unread = tnDurableFile::readWhole(mstrFileName, &bytes);
    if (!unread.isEmpty()) {
        meLastLoad = eLoadUnreadable;
        mstrLastError = unread;
        mDocument = QJsonDocument();
        mnVersion = 0;
        mTables.clear();
        return false;
    }
    // Nothing of a damaged file is used: it loads whole or not at all. The
    // digest is checked on another thread while the text is parsed here.
    tnSettingsIntegrity::tsSealCheck seal;
    std::future<void> sealed;
    try {
        sealed = std::async(std::launch::async, [&seal, &bytes] { seal = tnSettingsIntegrity::checkText(bytes); });
    } catch (const std::system_error &) {
        seal = tnSettingsIntegrity::checkText(bytes);
    }
    // Most of the text is row texts: they are cut out and decrypted straight
    // from the bytes read, and only the rest is parsed here.
    tnRowTextSplitter::tsSplit cut;
    const tnRowTextSplitter::tsSplit *rowTexts =
        tnRowTextSplitter::split(bytes, cut) && !cut.rows.empty() ? &cut : nullptr;
    // Keys follow from the texts the object holds when first needed; a file
    // that does not load leaves them as they were.
    const QByteArray heldIv = mabIv, heldKey = mabKey;
    const QString heldUuid = mstrUuid, heldCreated = mstrCreated;
    auto restoreKeys = [&] {
        mabIv = heldIv;
        mabKey = heldKey;
        mstrUuid = heldUuid;
        mstrCreated = heldCreated;
    };
    QJsonObject obj;
    QString uuid, created;
    for (;;) {
        const QJsonDocument doc = QJsonDocument::fromJson(rowTexts ? rowTexts->skeleton : bytes);
        if (sealed.valid())
            sealed.get();
        if (seal.eState == tnSettingsIntegrity::tsSealCheck::eDamaged)
            return loadFailed(eLoadDamaged, seal.strWhy);
        if (!doc.isObject() || doc.object().isEmpty())
            return loadFailed(eLoadDamaged, QStringLiteral("not a settings document"));
        obj = doc.object();
        uuid = obj.value(QStringLiteral("uuid")).toString();
        created = obj.value(QStringLiteral("created")).toString();
        if (rowTexts && uuid.isEmpty()) {
            // A plain document keeps text rows as stored: read whole.
            rowTexts = nullptr;
            continue;
        }
        QString why;
        // Without a digest at its end, a digest member elsewhere was carried along
        // by a writer that does not know it (an earlier version): it proves nothing.
        obj.remove(tnSettingsIntegrity::kDigestKey);
        if (seal.eState == tnSettingsIntegrity::tsSealCheck::eNone)
            why = tnSettingsIntegrity::strayDigest(obj);
        if (why.isEmpty())
            why = tnSettingsIntegrity::checkStructure(obj);
        if (!why.isEmpty())
            return loadFailed(eLoadDamaged, why);
        if (uuid.isEmpty())
            break;
        if (mabIv.isEmpty()) {
            mstrUuid = uuid;
            mstrCreated = created;
            deriveKeys();
        }
        const tsDecrypted rows = decryptTableRows(obj, mabIv, mabKey, rowTexts, bytes);
        if (rows.bReadWhole) {
            restoreKeys();
            rowTexts = nullptr;
            continue;
        }
        if (rows.nFailed > 0) {
            restoreKeys();
            if (rows.nFailed == rows.nCipherRows)
                return loadFailed(eLoadKeyMismatch, QStringLiteral("none of its %1 encrypted rows decrypts: the key "
                                                                   "material does not match the file")
                                                        .arg(rows.nCipherRows));
            return loadFailed(eLoadDamaged, QStringLiteral("%1 of its %2 encrypted rows do not decrypt (%3)")
                                                .arg(rows.nFailed)
                                                .arg(rows.nCipherRows)
                                                .arg(rows.strFirstFailure));
        }
        mnDecryptedRows = rows.nCipherRows;
        break;
    }
    meLastLoad = eLoaded;
    mstrRefusedFile.clear();
    mstrLastError.clear();
    mDocument.setObject(obj);
    mnVersion = obj.value(QStringLiteral("version")).toInt();
    mstrCreated = created;
    mstrUuid = uuid;
    mbEncrypted = !mstrUuid.isEmpty();
    mmShadowedTables.clear();
    QMap<QString, tpJsonTable> loaded;
    for (const QJsonValue &t : obj.value(kTables).toArray()) {
        tpJsonTable table = tcJsonTable::fromJson(t.toObject());
        const auto earlier = loaded.constFind(table->name());
        if (earlier != loaded.cend()) {
            // The later table of a name is used; the earlier one is kept as stored.
            qWarning() << "Warning: tcJsonDatabase::load table" << table->name()
                       << "stored twice; the later one is used, the earlier one kept as stored";
            mmShadowedTables[table->name()].append(earlier.value()->toJson());
        }
        loaded.insert(table->name(), table);
        mTables.insert(table->name(), table);
    }
    return true;
}

int tcJsonDatabase::decryptDocumentRows(QJsonObject &aDocument)
{
    const QString uuid = aDocument.value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
        return 0;
    const QString created = aDocument.value(QStringLiteral("created")).toString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray iv = deriveIv(hash, {uuid, created}, ivTag());
    const QByteArray key = deriveKey(hash, {created, uuid}, passPhrase());
    return decryptTableRows(aDocument, iv, key).nFailed;
}

void tcJsonDatabase::decryptRows()
{
    if (mabIv.isEmpty())
        deriveKeys();
    QJsonObject obj = mDocument.object();
    decryptTableRows(obj, mabIv, mabKey);
    mDocument.setObject(obj);
}

void tcJsonDatabase::refreshTablesSnapshot()
{
    QJsonArray tables;
    for (auto it = mTables.cbegin(); it != mTables.cend(); ++it) {
        // Tables kept as stored go in front of the one of their name in use,
        // so the next load again uses the same one.
        for (const QJsonValue &kept : mmShadowedTables.value(it.key()))
            tables.append(kept);
        tables.append(it.value()->toJson());
    }
    QJsonObject obj = mDocument.object();
    QJsonValue previous = obj.value(kTables);
    obj.insert(kTables, tables);
    mDocument.setObject(obj);
    obj = QJsonObject();
    // The rows the previous snapshot alone still holds are released on another
    // thread: freeing a large settings database costs as much as writing it.
    if (previous.isArray())
        releaseLater([held = std::move(previous)]() mutable { held = QJsonValue(); });
}

void tcJsonDatabase::releaseLater(std::function<void()> afRelease)
{
    // Releases still under way go on; finished ones are forgotten.
    mlReleasers.erase(std::remove_if(mlReleasers.begin(), mlReleasers.end(),
                                     [](const std::future<void> &f) {
                                         return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                     }),
                      mlReleasers.end());
    // One function object: it frees what it holds when called, on the new
    // thread or, when no thread can be had, here.
    auto job = std::make_shared<std::function<void()>>(std::move(afRelease));
    try {
        mlReleasers.push_back(std::async(std::launch::async, [job] { (*job)(); }));
    } catch (const std::system_error &) {
        (*job)();
    }
}

tcJsonDatabase::~tcJsonDatabase()
{
    for (std::future<void> &f : mlReleasers)
        f.wait();
}

bool tcJsonDatabase::save()
{
    if (mstrFileName.isEmpty())
        return false;
    refreshTablesSnapshot();
    return writeFile();
}

bool tcJsonDatabase::writeFailed(const QString &astrWhy)
{
    mstrLastError = astrWhy;
    qWarning() << "Error: tcJsonDatabase: settings file" << mstrFileName << "not written:" << astrWhy
               << "- the previous file is kept";
    return false;
}

// Written to a temporary file next to the target and moved over it only when
// every byte is on disk; any failure leaves the previous file as it was.
bool tcJsonDatabase::writeFile()
{
    if (mstrFileName.isEmpty())
        return false;
    if (!mstrRefusedFile.isEmpty() && mstrRefusedFile == mstrFileName)
        return writeFailed(QStringLiteral("the file did not load (%1); it is kept as it is").arg(mstrRefusedWhy));
    if (mfWriteGuard) {
        const QString refused = mfWriteGuard();
        if (!refused.isEmpty())
            return writeFailed(refused);
    }
    std::vector<QByteArray> pieces = storedPieces();
    tnSettingsIntegrity::sealText(pieces);
    QDateTime dated;
    if (mdtEarliestFileTime.isValid() && mdtEarliestFileTime > QDateTime::currentDateTimeUtc())
        dated = mdtEarliestFileTime;
    // Asked again just before the new file replaces the old one: what may have changed while
    // it was written.
    QString refusedAtCommit;
    auto beforeCommit = [this, &refusedAtCommit](const QString &astrPath) {
        if (mfWriteGuard)
            refusedAtCommit = mfWriteGuard();
        return refusedAtCommit.isEmpty() && (!commitHook() || commitHook()(astrPath));
    };
    const QString failure = tnDurableFile::write(mstrFileName, pieces, beforeCommit, dated);
    // Many row texts made on other threads: freed on another thread as well.
    releaseLater([held = std::move(pieces)]() mutable { std::vector<QByteArray>().swap(held); });
    if (!failure.isEmpty())
        return writeFailed(refusedAtCommit.isEmpty() ? failure : refusedAtCommit);
    mstrLastError.clear();
    return true;
}

QJsonObject tcJsonDatabase::encryptedCopy(const QJsonObject &aDocument)
{
    QJsonObject obj = aDocument;
    mapTableRows(obj, [this](const QJsonValue &aRow, const QJsonObject &, int) -> QJsonValue {
        if (!aRow.isObject())
            return aRow;
        return encrypt(QString::fromUtf8(QJsonDocument(aRow.toObject()).toJson(QJsonDocument::Compact)));
    });
    return obj;
}

QByteArray tcJsonDatabase::serialize()
{
    const std::vector<QByteArray> pieces = storedPieces();
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray out;
    out.reserve(int(qMin<qsizetype>(size, INT_MAX)));
    for (const QByteArray &piece : pieces)
        out += piece;
    return out;
}

// The document's compact JSON text, as QJsonDocument writes it, in pieces: the
// text of every row of the tables is written (and, when the database is
// encrypted, encrypted) on several threads and used as it is, without a second
// document or one joined copy.
std::vector<QByteArray> tcJsonDatabase::storedPieces()
{
    if (!mbEncrypted && mDocument.isNull())
        return {mDocument.toJson(QJsonDocument::Compact)};
    QJsonObject doc = mDocument.object();
    if (mbEncrypted) {
        // Every table object gets a "rows" array, as a rewrite of its rows gives it.
        bool rowless = false;
        for (const QJsonValue &t : doc.value(kTables).toArray()) {
            const QJsonObject table = t.toObject();
            rowless = rowless || (!table.isEmpty() && !table.value(kRows).isArray());
        }
        if (rowless)
            mapTableRows(doc, [](const QJsonValue &aRow, const QJsonObject &, int) { return aRow; });
        if (mabIv.isEmpty())
            deriveKeys();
    }
    std::vector<QJsonValue> rows;
    forEachTableRow(doc, [&rows](const QJsonValue &aRow) { rows.push_back(aRow); });
    std::vector<QByteArray> texts(rows.size());
    const bool encrypted = mbEncrypted;
    forSlices(int(rows.size()), [&](int anBegin, int anEnd) {
        tcRowCipher cipher(mabIv, mabKey);
        tnCompactJson::tcRowWriter writer;
        QByteArray plain;
        for (int i = anBegin; i < anEnd; ++i) {
            const QJsonValue &row = rows[size_t(i)];
            QByteArray &text = texts[size_t(i)];
            if (!row.isObject()) {
                text = tnCompactJson::valueText(row);
                continue;
            }
            plain.clear();
            writer.object(row.toObject(), plain);
            if (!encrypted) {
                text = plain;
                continue;
            }
            text.reserve(2 * plain.size() + 68);
            text.append('"');
            if (!cipher.encryptHex(plain, text))
                text.truncate(1);
            text.append('"');
        }
    });
    return tnCompactJson::documentPieces(doc, texts);
}

QJsonDocument tcJsonDatabase::storedDocument()
{
    refreshTablesSnapshot();
    if (!mbEncrypted)
        return mDocument;
    return QJsonDocument(encryptedCopy(mDocument.object()));
}

bool tcJsonDatabase::create(int anVersion, const QList<tpJsonTable> &alTables)
{
    QJsonArray tables;
    for (const tpJsonTable &t : alTables) {
        tables.append(t->toJson());
        mTables.insert(t->name(), t);
    }
    mnVersion = anVersion;
    // A new document: its rows go under keys of its own texts.
    mabIv.clear();
    mabKey.clear();
    mmShadowedTables.clear();
    mstrCreated = QDateTime::currentDateTime().toString(Qt::TextDate);
    QJsonObject obj{{QStringLiteral("created"), mstrCreated},
                    {QStringLiteral("version"), anVersion},
                    {kTables, tables}};
    if (mbEncrypted) {
        mstrUuid = QUuid::createUuid().toString();
        obj.insert(QStringLiteral("uuid"), mstrUuid);
    }
    mDocument.setObject(obj);
    return save();
}

void tcJsonDatabase::deriveKeys()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    mabIv = deriveIv(hash, {mstrUuid, mstrCreated}, ivTag());
    mabKey = deriveKey(hash, {mstrCreated, mstrUuid}, passPhrase());
}

static QByteArray hashTexts(QCryptographicHash &aHash, const QStringList &alTexts, const QString &astrClosing)
{
    aHash.reset();
    for (const QString &t : alTexts) {
        aHash.addData(t.toUtf8());
        aHash.addData(":", 1);
    }
    aHash.addData(astrClosing.toUtf8());
    const QByteArray digest = aHash.result();
    aHash.reset();
    return digest;
}

QByteArray tcJsonDatabase::deriveIv(QCryptographicHash &aHash, const QStringList &alTexts, const QString &astrClosing)
{
    return hashTexts(aHash, alTexts, astrClosing).left(16);
}

QByteArray tcJsonDatabase::deriveKey(QCryptographicHash &aHash, const QStringList &alTexts, const QString &astrClosing)
{
    return hashTexts(aHash, alTexts, astrClosing);
}

QString tcJsonDatabase::passPhrase()
{
    const QByteArray env = qgetenv("CORVALISTEN_DB_PASSPHRASE");
    return env.isEmpty() ? QStringLiteral("Wq7#Lmz!Rb") : QString::fromUtf8(env);
}

QString tcJsonDatabase::ivTag()
{
    const QByteArray env = qgetenv("CORVALISTEN_DB_IVTAG");
    return env.isEmpty() ? QStringLiteral("vormtalk7e") : QString::fromUtf8(env);
}

void tcJsonDatabase::setCommitHook(std::function<bool(const QString &)> afHook)
{
    commitHook() = std::move(afHook);
}

QString tcJsonDatabase::aesEncryptHex(const QByteArray &aabIv, const QByteArray &aabKey, const QString &astrText)
{
    tcRowCipher cipher(aabIv, aabKey);
    QByteArray hex;
    if (!cipher.encryptHex(astrText.toUtf8(), hex))
        return QString();
    return QString::fromLatin1(hex);
}

QString tcJsonDatabase::aesDecryptHex(const QByteArray &aabIv, const QByteArray &aabKey, const QString &astrText,
                                      bool *apbOk)
{
    if (apbOk)
        *apbOk = false;
    tcRowCipher cipher(aabIv, aabKey);
    QByteArray plain;
    if (!cipher.decryptHex(astrText, plain))
        return QString();
    if (apbOk)
        *apbOk = true;
    return QString::fromUtf8(plain);
}

QString tcJsonDatabase::encrypt(const QString &astrText)
{
    if (mabIv.isEmpty())
        deriveKeys();
    return aesEncryptHex(mabIv, mabKey, astrText);
}

QString tcJsonDatabase::decrypt(const QString &astrText)
{
    if (mabIv.isEmpty())
        deriveKeys();
    return aesDecryptHex(mabIv, mabKey, astrText);
}

bool tcJsonDatabase::setEncryptedValue(const QString &astrKey, const QString &astrText, bool abSave)
{
    return setValue(astrKey, encrypt(astrText), abSave);
}

QString tcJsonDatabase::decryptedValue(const QString &astrKey)
{
    return decrypt(value(astrKey).toString());
}
