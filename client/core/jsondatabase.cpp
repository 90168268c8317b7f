#include "jsondatabase.h"

#include "constants.h"
#include "mutexlocker.h"
#include "settingsintegrity.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QUuid>
#include <QWeakPointer>
#include <QHash>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <openssl/evp.h>
#ifdef Q_OS_UNIX
#include <sys/uio.h>
#include <unistd.h>
#endif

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

// ---------------------------------------------------------------- row cipher

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Value of each character below 256 as a hexadecimal digit, -1 for others.
struct tsHexTable {
    signed char value[256];
    constexpr tsHexTable() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = char(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = char(10 + i);
            value['A' + i] = char(10 + i);
        }
    }
};
constexpr tsHexTable kHexTable;

inline int hexValue(ushort u)
{
    return u < 256 ? kHexTable.value[u] : -1;
}

} // namespace

tcRowCipher::tcRowCipher(const QByteArray &aabIv, const QByteArray &aabKey)
    : mabIv(aabIv), mabKey(aabKey)
{
    if (mabIv.size() == 16 && mabKey.size() == 32)
        mpCtx = EVP_CIPHER_CTX_new();
}

tcRowCipher::~tcRowCipher()
{
    EVP_CIPHER_CTX_free(mpCtx);
}

// AES-256-CBC with standard block padding of the bytes of each range in turn;
// the output replaces arOut.
bool tcRowCipher::run(bool abEncrypt, const char *apIn, int anIn, const char *apTail, int anTail, QByteArray &arOut)
{
    if (!mpCtx)
        return false;
    const auto *key = reinterpret_cast<const uchar *>(mabKey.constData());
    const auto *iv = reinterpret_cast<const uchar *>(mabIv.constData());
    // The key schedule (one per direction) is made once; each row starts again from the IV.
    const int mode = abEncrypt ? 1 : 0;
    const int rc = mnKeyedFor == mode ? EVP_CipherInit_ex(mpCtx, nullptr, nullptr, nullptr, iv, mode)
                                      : EVP_CipherInit_ex(mpCtx, EVP_aes_256_cbc(), nullptr, key, iv, mode);
    mnKeyedFor = -1; // a context left by a failed row is set up again
    if (rc != 1)
        return false;
    arOut.resize(anIn + anTail + 16);
    auto *out = reinterpret_cast<uchar *>(arOut.data());
    int len = 0, total = 0;
    if (anIn > 0) {
        if (EVP_CipherUpdate(mpCtx, out, &len, reinterpret_cast<const uchar *>(apIn), anIn) != 1)
            return false;
        total += len;
    }
    if (anTail > 0) {
        if (EVP_CipherUpdate(mpCtx, out + total, &len, reinterpret_cast<const uchar *>(apTail), anTail) != 1)
            return false;
        total += len;
    }
    if (EVP_CipherFinal_ex(mpCtx, out + total, &len) != 1)
        return false;
    arOut.resize(total + len);
    mnKeyedFor = mode;
    return true;
}

bool tcRowCipher::encryptHex(const QByteArray &aabPlain, QByteArray &arHex)
{
    // Padded to whole blocks with the first bytes of the IV, their count in one
    // clear byte after the cipher text.
    const int rem = aabPlain.size() % 16;
    const int count = rem ? 16 - rem : 0;
    if (!run(true, aabPlain.constData(), aabPlain.size(), mabIv.constData(), count, mBuffer))
        return false;
    if (count)
        mBuffer.append(char(count));
    const int at = arHex.size();
    arHex.resize(at + 2 * mBuffer.size());
    char *out = arHex.data() + at;
    for (const char c : qAsConst(mBuffer)) {
        *out++ = kHexDigits[uchar(c) >> 4];
        *out++ = kHexDigits[uchar(c) & 0xf];
    }
    return true;
}

bool tcRowCipher::decryptHex(const QString &astrHex, QByteArray &arPlain)
{
    // Characters that are not hexadecimal digits are skipped.
    const ushort *src = astrHex.utf16();
    const int n = astrHex.size();
    mBuffer.resize(n / 2 + 1);
    char *out = mBuffer.data();
    // Digits only, as written: two at a time.
    int i = 0;
    if (n % 2 == 0) {
        for (; i < n; i += 2) {
            const int high = hexValue(src[i]);
            const int low = hexValue(src[i + 1]);
            if ((high | low) < 0)
                break;
            *out++ = char((high << 4) | low);
        }
    }
    if (i < n) {
        // Anything else in the text: decoded again, one digit at a time.
        out = mBuffer.data();
        int high = -1;
        for (i = 0; i < n; ++i) {
            const int v = hexValue(src[i]);
            if (v < 0)
                continue;
            if (high < 0) {
                high = v;
            } else {
                *out++ = char((high << 4) | v);
                high = -1;
            }
        }
        if (high >= 0)
            return false; // an odd number of digits
    }
    int size = int(out - mBuffer.constData());
    int count = 0;
    if (size % 16 == 1) {
        count = uchar(mBuffer.at(size - 1));
        --size;
        if (count < 1 || count > 15)
            return false; // never written by encryption
    }
    if (size == 0 || size % 16)
        return false;
    if (!run(false, mBuffer.constData(), size, nullptr, 0, arPlain))
        return false;
    if (count > arPlain.size())
        return false;
    arPlain.chop(count);
    const int zero = arPlain.indexOf('\0');
    if (zero >= 0)
        arPlain.truncate(zero);
    return true;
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
};

// Replaces every cipher row of the document's tables by its object; rows that
// do not decrypt stay as stored.
static tsDecrypted decryptTableRows(QJsonObject &aDocument, const QByteArray &aabIv, const QByteArray &aabKey)
{
    // The texts are taken out of the document on the worker threads (the
    // values share the document's storage, which they only read).
    std::vector<QJsonValue> cipher;
    forEachTableRow(aDocument, [&](const QJsonValue &aRow) {
        if (aRow.isString()) // other rows are left to the table loader
            cipher.push_back(aRow);
    });
    std::vector<QJsonObject> plain(cipher.size());
    std::vector<char> ok(cipher.size(), 0);
    tcJsonDatabase::forSlices(int(cipher.size()), [&](int anBegin, int anEnd) {
        tcRowCipher rowCipher(aabIv, aabKey);
        QByteArray bytes;
        for (int i = anBegin; i < anEnd; ++i) {
            if (!rowCipher.decryptHex(cipher[size_t(i)].toString(), bytes))
                continue;
            const QJsonDocument doc = parseRow(bytes);
            if (doc.isObject()) {
                plain[size_t(i)] = doc.object();
                ok[size_t(i)] = 1;
            }
        }
    });
    tsDecrypted out;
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
    QFile file(mstrFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        meLastLoad = eLoadUnreadable;
        mstrLastError = file.errorString();
        mDocument = QJsonDocument();
        mnVersion = 0;
        mTables.clear();
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // Nothing of a damaged file is used: it loads whole or not at all. The
    // digest is checked on another thread while the text is parsed here.
    tnSettingsIntegrity::tsSealCheck seal;
    std::future<void> sealed;
    try {
        sealed = std::async(std::launch::async, [&seal, &bytes] { seal = tnSettingsIntegrity::checkText(bytes); });
    } catch (const std::system_error &) {
        seal = tnSettingsIntegrity::checkText(bytes);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (sealed.valid())
        sealed.get();
    if (seal.eState == tnSettingsIntegrity::tsSealCheck::eDamaged)
        return loadFailed(eLoadDamaged, seal.strWhy);
    if (!doc.isObject() || doc.object().isEmpty())
        return loadFailed(eLoadDamaged, QStringLiteral("not a settings document"));
    QJsonObject obj = doc.object();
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
    const QString uuid = obj.value(QStringLiteral("uuid")).toString();
    const QString created = obj.value(QStringLiteral("created")).toString();
    if (!uuid.isEmpty()) {
        // Keys follow from the texts the object holds when first needed; a
        // file that does not load leaves them as they were.
        const QByteArray iv = mabIv, key = mabKey;
        const QString heldUuid = mstrUuid, heldCreated = mstrCreated;
        if (mabIv.isEmpty()) {
            mstrUuid = uuid;
            mstrCreated = created;
            deriveKeys();
        }
        const tsDecrypted rows = decryptTableRows(obj, mabIv, mabKey);
        if (rows.nFailed > 0) {
            mabIv = iv;
            mabKey = key;
            mstrUuid = heldUuid;
            mstrCreated = heldCreated;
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

// Writes the pieces in order to the open file and forces it to disk; the
// reason of a failure, or an empty text.
static QString writeThrough(QFileDevice &arFile, const std::vector<QByteArray> &alPieces)
{
#ifdef Q_OS_UNIX
    // Unbuffered, so a short write or a full disk is seen here, with its cause.
    const int fd = arFile.handle();
    size_t next = 0;   // first piece not wholly written
    qsizetype done = 0; // bytes of it already written
    while (next < alPieces.size()) {
        iovec parts[256];
        int count = 0;
        for (size_t i = next; i < alPieces.size() && count < 256; ++i) {
            const QByteArray &piece = alPieces[i];
            const qsizetype skip = i == next ? done : 0;
            if (piece.size() == skip)
                continue;
            parts[count].iov_base = const_cast<char *>(piece.constData() + skip);
            parts[count].iov_len = size_t(piece.size() - skip);
            ++count;
        }
        if (count == 0)
            break;
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("no bytes written");
        qsizetype left = n;
        while (next < alPieces.size() && left >= alPieces[next].size() - done) {
            left -= alPieces[next].size() - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    if (::fsync(fd) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
#else
    for (const QByteArray &piece : alPieces)
        if (arFile.write(piece) != piece.size())
            return arFile.errorString();
    if (!arFile.flush())
        return arFile.errorString();
    return QString();
#endif
}

// Written to a temporary file next to the target and moved over it only when
// every byte is on disk; any failure leaves the previous file as it was.
bool tcJsonDatabase::writeFile()
{
    if (mstrFileName.isEmpty())
        return false;
    if (!mstrRefusedFile.isEmpty() && mstrRefusedFile == mstrFileName)
        return writeFailed(QStringLiteral("the file did not load (%1); it is kept as it is").arg(mstrRefusedWhy));
    std::vector<QByteArray> pieces = storedPieces();
    tnSettingsIntegrity::sealText(pieces);
    QSaveFile file(mstrFileName); // discards the temporary file unless committed
    if (!file.open(QIODevice::WriteOnly))
        return writeFailed(file.errorString());
    const QString failure = writeThrough(file, pieces);
    // Many row texts made on other threads: freed on another thread as well.
    releaseLater([held = std::move(pieces)]() mutable { std::vector<QByteArray>().swap(held); });
    if (!failure.isEmpty())
        return writeFailed(failure);
    if (commitHook() && !commitHook()(mstrFileName))
        return writeFailed(QStringLiteral("abandoned before the temporary file replaced it"));
    if (!file.commit())
        return writeFailed(file.errorString());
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

// Qt's compact JSON text of one value.
static QByteArray valueText(const QJsonValue &aValue)
{
    const QByteArray text = QJsonDocument(QJsonArray{aValue}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

namespace {

// Writes rows as QJsonDocument's compact form, faster: plain ASCII texts and
// numbers seen before are written directly, everything else as Qt writes it.
class tcRowWriter
{
public:
    void object(const QJsonObject &aObject, QByteArray &arOut)
    {
        arOut += '{';
        for (auto it = aObject.constBegin(); it != aObject.constEnd(); ++it) {
            if (it != aObject.constBegin())
                arOut += ',';
            const QString key = it.key();
            text(key, arOut);
            arOut += ':';
            const QJsonValue v = it.value();
            if (v.isObject())
                member(key, v.toObject(), arOut);
            else
                value(v, arOut);
        }
        arOut += '}';
    }

private:
    // Objects under a key often repeat from row to row (the stream list of
    // every channel): one equal to the last under that key gives the same text.
    // Keys whose objects keep changing are no longer remembered.
    struct tsLast {
        QJsonObject object;
        QByteArray text;
        int hits = 0;
        int misses = 0;
    };

    void member(const QString &astrKey, const QJsonObject &aObject, QByteArray &arOut)
    {
        tsLast &last = mmLast[astrKey];
        if (last.hits + last.misses > 0 && aObject == last.object) {
            ++last.hits;
            arOut += last.text;
            return;
        }
        const int at = arOut.size();
        object(aObject, arOut);
        if (last.hits == 0 && last.misses > 16)
            return;
        ++last.misses;
        last.object = aObject;
        last.text = arOut.mid(at);
    }

    void value(const QJsonValue &aValue, QByteArray &arOut)
    {
        switch (aValue.type()) {
        case QJsonValue::Object:
            object(aValue.toObject(), arOut);
            return;
        case QJsonValue::Array: {
            const QJsonArray array = aValue.toArray();
            arOut += '[';
            for (int i = 0; i < array.size(); ++i) {
                if (i)
                    arOut += ',';
                value(array.at(i), arOut);
            }
            arOut += ']';
            return;
        }
        case QJsonValue::String:
            text(aValue.toString(), arOut);
            return;
        case QJsonValue::Bool:
            arOut += aValue.toBool() ? "true" : "false";
            return;
        case QJsonValue::Double:
            number(aValue, arOut);
            return;
        default:
            arOut += valueText(aValue);
        }
    }

    void text(const QString &astrText, QByteArray &arOut)
    {
        const ushort *p = astrText.utf16();
        const int n = astrText.size();
        for (int i = 0; i < n; ++i) {
            if (p[i] < 0x20 || p[i] > 0x7e || p[i] == '"' || p[i] == '\\') {
                arOut += valueText(astrText); // escapes and UTF-8 as Qt writes them
                return;
            }
        }
        const int at = arOut.size();
        arOut.resize(at + n + 2);
        char *out = arOut.data() + at;
        *out++ = '"';
        for (int i = 0; i < n; ++i)
            *out++ = char(p[i]);
        *out = '"';
    }

    void number(const QJsonValue &aValue, QByteArray &arOut)
    {
        // Qt writes a number from its double value; beyond 2^53 it is left to Qt.
        const double d = aValue.toDouble();
        if (!std::isfinite(d) || std::fabs(d) >= 9007199254740992.0) {
            arOut += valueText(aValue);
            return;
        }
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        auto it = mmNumbers.constFind(bits);
        if (it == mmNumbers.constEnd()) {
            if (mmNumbers.size() > 4096)
                mmNumbers.clear();
            it = mmNumbers.insert(bits, valueText(aValue));
        }
        arOut += it.value();
    }

    QHash<quint64, QByteArray> mmNumbers;
    QHash<QString, tsLast> mmLast;
};

} // namespace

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
        tcRowWriter writer;
        QByteArray plain;
        for (int i = anBegin; i < anEnd; ++i) {
            const QJsonValue &row = rows[size_t(i)];
            QByteArray &text = texts[size_t(i)];
            if (!row.isObject()) {
                text = valueText(row);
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

    // Pieces of the document's own text between row texts.
    std::vector<QByteArray> out;
    out.reserve(2 * texts.size() + 64);
    QByteArray glue;
    auto flush = [&out, &glue] {
        if (!glue.isEmpty())
            out.push_back(std::move(glue));
        glue = QByteArray();
    };
    size_t next = 0;
    auto writeKey = [&glue](const QString &astrKey) {
        glue += valueText(astrKey);
        glue += ':';
    };
    auto writeTable = [&](const QJsonObject &aTable) {
        glue += '{';
        for (auto it = aTable.constBegin(); it != aTable.constEnd(); ++it) {
            if (it != aTable.constBegin())
                glue += ',';
            writeKey(it.key());
            if (it.key() != kRows) {
                glue += valueText(it.value());
                continue;
            }
            glue += '[';
            const int n = it.value().toArray().size();
            for (int r = 0; r < n; ++r) {
                if (r)
                    glue += ',';
                flush();
                out.push_back(std::move(texts[next++]));
            }
            glue += ']';
        }
        glue += '}';
    };
    glue += '{';
    for (auto it = doc.constBegin(); it != doc.constEnd(); ++it) {
        if (it != doc.constBegin())
            glue += ',';
        writeKey(it.key());
        if (it.key() != kTables || !it.value().isArray()) {
            glue += valueText(it.value());
            continue;
        }
        glue += '[';
        const QJsonArray tables = it.value().toArray();
        for (int t = 0; t < tables.size(); ++t) {
            if (t)
                glue += ',';
            const QJsonValue table = tables.at(t);
            if (table.isObject() && table.toObject().value(kRows).isArray())
                writeTable(table.toObject());
            else
                glue += valueText(table);
        }
        glue += ']';
    }
    glue += '}';
    flush();
    return out;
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
