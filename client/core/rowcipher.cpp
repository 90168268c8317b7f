#include "rowcipher.h"

#include <openssl/evp.h>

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

// Decodes hexadecimal digits into aBuffer; other characters are skipped. The
// number of bytes, or -1 for an odd number of digits.
template <typename Ch>
static int decodeHex(const Ch *apSrc, int anSize, QByteArray &aBuffer, bool *apbDigitsOnly)
{
    aBuffer.resize(anSize / 2 + 1);
    char *out = aBuffer.data();
    // Digits only, as written: two at a time.
    int i = 0;
    if (anSize % 2 == 0) {
        for (; i < anSize; i += 2) {
            const int high = hexValue(apSrc[i]);
            const int low = hexValue(apSrc[i + 1]);
            if ((high | low) < 0)
                break;
            *out++ = char((high << 4) | low);
        }
    }
    if (apbDigitsOnly)
        *apbDigitsOnly = i == anSize;
    if (i < anSize) {
        // Anything else in the text: decoded again, one digit at a time.
        out = aBuffer.data();
        int high = -1;
        for (i = 0; i < anSize; ++i) {
            const int v = hexValue(apSrc[i]);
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
            return -1;
    }
    return int(out - aBuffer.constData());
}

bool tcRowCipher::decryptHex(const QString &astrHex, QByteArray &arPlain)
{
    return decryptDecoded(decodeHex(astrHex.utf16(), astrHex.size(), mBuffer, nullptr), arPlain);
}

bool tcRowCipher::decryptHex(const char *apHex, int anSize, QByteArray &arPlain, bool *apbDigitsOnly)
{
    return decryptDecoded(decodeHex(reinterpret_cast<const uchar *>(apHex), anSize, mBuffer, apbDigitsOnly), arPlain);
}

bool tcRowCipher::decryptDecoded(int anSize, QByteArray &arPlain)
{
    if (anSize < 0)
        return false; // an odd number of digits
    int size = anSize;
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
