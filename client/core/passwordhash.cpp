/*
 * Turns a password into one text that carries its own scheme, iteration count, salt and hash, and
 * checks typed passwords against it. hash() writes the four fields and parse() reads them back, so
 * both must keep the same order and separator. verify() repeats the derivation with the stored
 * salt and count, which lets entries with different counts work side by side.
 */
#include "passwordhash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>
#include <QtDebug>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Must match exactly when read: with another text here, existing hashes no longer parse and
// verify() treats them as clear text.
const QString kScheme = QStringLiteral("pbkdf2-sha256");
// Used only for new hashes; parse() accepts a salt of any length above zero.
constexpr int kSaltBytes = 16;
// parse() demands exactly this length, so changing it makes existing hashes unreadable.
constexpr int kHashBytes = 32;
// Bounds on a stored iteration count so a crafted file cannot stall a login.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 5000000;

struct tsParsed {
    int nIterations = 0;
    QByteArray abSalt;
    QByteArray abHash;
};

// Fills arOut only when every field is good; on false it is left untouched.
bool parse(const QString &astrStored, tsParsed &arOut)
{
    const QStringList parts = astrStored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    if (!ok || iterations < kMinIterations || iterations > kMaxIterations)
        return false;
    // Without the abort flag, invalid characters would be skipped and a damaged field would decode
    // to different bytes.
    const auto opts = QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto salt = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), opts);
    const auto digest = QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), opts);
    if (!salt || !digest || salt.decoded.isEmpty() || digest.decoded.size() != kHashBytes)
        return false;
    arOut.nIterations = iterations;
    arOut.abSalt = salt.decoded;
    arOut.abHash = digest.decoded;
    return true;
}

// Returns an empty array on failure, which cannot be confused with a result, as that has
// kHashBytes bytes.
QByteArray derive(const QByteArray &abPassword, const QByteArray &abSalt, int anIterations)
{
    QByteArray out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(abPassword.constData(), abPassword.size(),
                          reinterpret_cast<const unsigned char *>(abSalt.constData()), abSalt.size(), anIterations,
                          EVP_sha256(), out.size(), reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

namespace tnPassword {

QString hash(const QString &astrPassword, int anIterations)
{
    // The same limits as in parse(), so the text written here can be read back. A count of 500
    // becomes 120000.
    if (anIterations < kMinIterations || anIterations > kMaxIterations)
        anIterations = kDefaultIterations;
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), salt.size()) != 1) {
        qWarning() << "Error: tnPassword::hash" << "no random salt available";
        return {};
    }
    const QByteArray digest = derive(astrPassword.toUtf8(), salt, anIterations);
    if (digest.isEmpty()) {
        qWarning() << "Error: tnPassword::hash" << "key derivation failed";
        return {};
    }
    // With the default count the text has 90 characters: 13 for the scheme, 6 for the count, 24
    // for the salt, 44 for the hash and 3 separators.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(anIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(digest.toBase64()));
}

bool isHashed(const QString &astrStored)
{
    tsParsed parsed;
    return parse(astrStored, parsed);
}

bool verify(const QString &astrPassword, const QString &astrStored)
{
    tsParsed parsed;
    if (parse(astrStored, parsed)) {
        const QByteArray digest = derive(astrPassword.toUtf8(), parsed.abSalt, parsed.nIterations);
        return !digest.isEmpty() && sameBytes(digest, parsed.abHash);
    }
    // Older clear-text entry: compare digests so the time does not depend on
    // where the texts differ.
    const QByteArray a = QCryptographicHash::hash(astrPassword.toUtf8(), QCryptographicHash::Sha256);
    // Both digests have 32 bytes, so texts of different lengths still reach the byte comparison.
    const QByteArray b = QCryptographicHash::hash(astrStored.toUtf8(), QCryptographicHash::Sha256);
    return sameBytes(a, b);
}

} // namespace tnPassword
