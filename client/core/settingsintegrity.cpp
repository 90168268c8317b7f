/*
 * Protects a settings document with a SHA-256 digest kept inside the document itself, and judges
 * whether its JSON has the layout of a settings document. sealText and checkText work on bytes and
 * rely on the member's fixed place at the very end, while sealDocument and takeDocumentSeal work
 * on a parsed object and find the member by name. Both pairs hash the compact text as it stands
 * without the member. The checks on parsed objects return a reason as text, empty when there is
 * nothing to report. No state is kept between calls.
 */
#include "settingsintegrity.h"

#include "constants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cstring>
#include <openssl/evp.h>

namespace tnSettingsIntegrity {

const QString kDigestKey = QStringLiteral("sha256");

namespace {

constexpr int kHexDigits = 64;
const char kHead[] = "\"sha256\":\""; // the member's text up to its value
constexpr int kHeadSize = int(sizeof kHead) - 1;
// That is 10 + 64 + 2 = 76 bytes. The terminating zero that sizeof counts in kHead is already
// taken off in kHeadSize.
constexpr int kTailSize = kHeadSize + kHexDigits + 2; // name, value, '"' and the closing '}'
// A file tail this close to the digest member's form is a damaged digest, not
// a file written before digests: the closest of those, a hexadecimal value
// followed by "version", is 19 positions away.
constexpr int kNearMiss = 12;

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isDigestText(const QString &astrText)
{
    if (astrText.size() != kHexDigits)
        return false;
    // The range test comes before the narrowing to char: U+0161 would otherwise be cut to 0x61 and
    // pass as 'a'.
    for (const QChar c : astrText)
        if (c.unicode() > 0x7f || !isLowerHex(char(c.unicode())))
            return false;
    return true;
}

// Positions of a tail (with the ',' before the member) that differ from the form.
int distanceFromForm(const char *apTail)
{
    // Reads kTailSize + 1 = 77 bytes, so the caller must have that many: the comma at 0, the name
    // and opening quote at 1 to 10, the digits at 11 to 74, the closing quote at 75 and the brace
    // at 76.
    int distance = apTail[0] != ',';
    for (int i = 0; i < kHeadSize; ++i)
        distance += apTail[1 + i] != kHead[i];
    for (int i = 0; i < kHexDigits; ++i)
        distance += !isLowerHex(apTail[1 + kHeadSize + i]);
    distance += apTail[kTailSize - 1] != '"';
    distance += apTail[kTailSize] != '}';
    return distance;
}

} // namespace

// Hashes the pieces in order as if they were one text, so where the text is cut does not change
// the result. After a failing OpenSSL call the remaining steps are skipped and the result is an
// empty array.
QByteArray sha256Hex(const std::vector<QByteArray> &alPieces)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (const QByteArray &piece : alPieces)
        ok = ok && EVP_DigestUpdate(ctx, piece.constData(), size_t(piece.size())) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex() : QByteArray();
}

void sealText(std::vector<QByteArray> &arPieces)
{
    // Empty pieces at the end are passed over, since the closing brace sits in the last piece that
    // has bytes. Without such a brace the pieces stay as they are, unsealed.
    auto last = arPieces.rbegin();
    while (last != arPieces.rend() && last->isEmpty())
        ++last;
    if (last == arPieces.rend() || !last->endsWith('}'))
        return;
    qsizetype total = 0;
    for (const QByteArray &piece : arPieces)
        total += piece.size();
    const bool empty = total == 2; // "{}"
    // Taken while the closing brace is still there, because checkText puts the brace back before
    // it hashes. Chopping first would give a digest that never matches.
    const QByteArray digest = sha256Hex(arPieces);
    last->chop(1);
    if (!empty)
        last->append(',');
    last->append(kHead, kHeadSize);
    last->append(digest);
    last->append("\"}");
}

tsSealCheck checkText(const QByteArray &aabBytes)
{
    tsSealCheck out;
    const int n = aabBytes.size();
    // The shortest sealed text has 77 bytes, the 76 of the member with its closing brace and one
    // '{' before them. Anything shorter counts as having no digest.
    if (n < kTailSize + 1)
        return out;
    const int start = n - kTailSize; // where the member's name begins
    const char *tail = aabBytes.constData() + start - 1;
    const int distance = distanceFromForm(tail);
    if (distance > kNearMiss)
        return out;
    // From here the state stays eDamaged until the hash has matched, so the early returns below
    // only add the reason.
    out.eState = tsSealCheck::eDamaged;
    // A sealed "{}" has '{' where the form expects ',', which costs one position. Distance 1 is
    // therefore a perfect fit there, and 0 everywhere else.
    const bool emptyDocument = start == 1 && aabBytes.at(0) == '{';
    if (distance > (emptyDocument ? 1 : 0)) {
        out.strWhy = QStringLiteral("its integrity digest is damaged");
        return out;
    }
    // The text the digest covers: everything before the member, closed again.
    const int kept = emptyDocument ? 1 : start - 1;
    // The raw arrays point into aabBytes without copying, which holds because they are used only
    // within this call. In a 200-byte file the member starts at 124 and its comma is at 123, so
    // bytes 0 to 122 and a new '}' are hashed.
    const QByteArray stored = QByteArray::fromRawData(aabBytes.constData() + start + kHeadSize, kHexDigits);
    if (sha256Hex({QByteArray::fromRawData(aabBytes.constData(), kept), QByteArray("}")}) != stored) {
        out.strWhy = QStringLiteral("its contents do not match its integrity digest");
        return out;
    }
    out.eState = tsSealCheck::eIntact;
    return out;
}

void sealDocument(QJsonObject &arDocument)
{
    // An earlier digest goes first, so sealing twice gives the same result as sealing once.
    // QJsonObject keeps its keys sorted, so the compact text does not depend on the order in which
    // members were inserted.
    arDocument.remove(kDigestKey);
    const QByteArray digest = sha256Hex({QJsonDocument(arDocument).toJson(QJsonDocument::Compact)});
    arDocument.insert(kDigestKey, QString::fromLatin1(digest));
}

QString takeDocumentSeal(QJsonObject &arDocument)
{
    if (!arDocument.contains(kDigestKey))
        return strayDigest(arDocument);
    // take() removes the member before hashing, as the digest does not cover itself. The document
    // loses it even when a reason is returned.
    const QJsonValue stored = arDocument.take(kDigestKey);
    if (!stored.isString() || !isDigestText(stored.toString()))
        return QStringLiteral("its integrity digest is damaged");
    const QByteArray digest = sha256Hex({QJsonDocument(arDocument).toJson(QJsonDocument::Compact)});
    if (stored.toString() != QLatin1String(digest))
        return QStringLiteral("its contents do not match its integrity digest");
    return QString();
}

QString strayDigest(const QJsonObject &aDocument)
{
    for (auto it = aDocument.constBegin(); it != aDocument.constEnd(); ++it) {
        const QString &key = it.key();
        if (key.size() != kDigestKey.size())
            continue;
        // Names of equal length are compared place by place: "sha356" differs in one and is
        // reported, while a name with a letter lost or added is not.
        int differ = 0;
        for (int i = 0; i < key.size(); ++i)
            differ += key.at(i) != kDigestKey.at(i);
        if (differ == 1)
            return QStringLiteral("its integrity digest is damaged (member \"%1\")").arg(key);
    }
    return QString();
}

bool isRowText(const QByteArray &aabText)
{
    const auto *p = reinterpret_cast<const uchar *>(aabText.constData());
    const auto *end = p + aabText.size();
    while (p < end) {
        // Eight ASCII characters at a time: no high bit, and each at least
        // 0x20 (adding 0x60 then sets its high bit, without a carry).
        if (end - p >= 8) {
            quint64 w;
            // Copied rather than read through a cast pointer, because p may stand at an unaligned
            // address. Byte order does not matter, as each byte gets the same test. When a word
            // fails, one character is handled below and eight are tried again after it.
            std::memcpy(&w, p, sizeof w);
            constexpr quint64 kHigh = 0x8080808080808080ULL;
            if (!(w & kHigh) && ((w + 0x6060606060606060ULL) & kHigh) == kHigh) {
                p += 8;
                continue;
            }
        }
        const uchar c = *p++;
        if (c < 0x20)
            return false;
        if (c < 0x80)
            continue;
        // A multi-byte sequence: its length, the smallest code point it may
        // hold, and continuation bytes only.
        int more;
        uint code;
        if ((c & 0xe0) == 0xc0) {
            more = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before p[i] could read past it.
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3f);
        }
        p += more;
        // Indexed by the number of continuation bytes. The bytes c0 80 decode to 0, below the 0x80
        // a two-byte sequence must reach, and are refused as an overlong form.
        static const uint kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

// Stops at the first problem and describes it, counting tables and rows from 1.
QString checkStructure(const QJsonObject &aDocument)
{
    if (!aDocument.value(QStringLiteral("version")).isDouble())
        return QStringLiteral("it has no \"version\" number");
    for (const char *key : {"uuid", "created"}) {
        const QJsonValue v = aDocument.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isString())
            return QStringLiteral("its \"%1\" is not a text").arg(QLatin1String(key));
    }
    // A non-empty "uuid" marks the document as encrypted, which decides below whether rows must be
    // strings or objects. An absent or empty one means plain.
    const bool encrypted = !aDocument.value(QStringLiteral("uuid")).toString().isEmpty();
    const QJsonValue tables = aDocument.value(QStringLiteral("tables"));
    if (!tables.isArray())
        return QStringLiteral("it has no \"tables\" array");
    QSet<QString> names;
    QString unknown;
    const QJsonArray list = tables.toArray();
    for (int t = 0; t < list.size(); ++t) {
        if (!list.at(t).isObject())
            return QStringLiteral("table %1 is not an object").arg(t + 1);
        const QJsonObject table = list.at(t).toObject();
        const QJsonValue name = table.value(QStringLiteral("name"));
        if (!name.isString() || name.toString().isEmpty())
            return QStringLiteral("table %1 has no name").arg(t + 1);
        const QJsonValue rows = table.value(QStringLiteral("rows"));
        if (!rows.isArray())
            return QStringLiteral("table \"%1\" has no \"rows\" array").arg(name.toString());
        const QJsonArray rowList = rows.toArray();
        for (int r = 0; r < rowList.size(); ++r) {
            if (encrypted ? !rowList.at(r).isString() : !rowList.at(r).isObject())
                return QStringLiteral("row %1 of table \"%2\" is not %3")
                    .arg(r + 1)
                    .arg(name.toString(), encrypted ? QStringLiteral("an encrypted text") : QStringLiteral("an object"));
        }
        names.insert(name.toString());
        // The first unknown name is kept for the message. It is no error yet, because that depends
        // on the names of all tables, complete only after the loop.
        if (unknown.isEmpty() && !tnConst::kTableIndexMap.contains(name.toString()))
            unknown = name.toString();
    }
    // An unknown table alone is accepted, and so is a missing one alone. Both together are
    // refused, since a known table whose name was damaged would look just like this.
    if (!unknown.isEmpty()) {
        for (const QString &known : tnConst::kTableNames)
            if (!names.contains(known))
                return QStringLiteral("table \"%1\" is missing and table \"%2\" has an unknown name").arg(known, unknown);
    }
    return QString();
}

} // namespace tnSettingsIntegrity
