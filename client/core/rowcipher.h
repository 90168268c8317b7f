#pragma once
// The row cipher of the settings store: AES-256-CBC under one key and IV, the
// plain text padded to whole blocks with the first bytes of the IV and their
// count kept in one clear byte, written as lower-case hexadecimal. Bytes in,
// bytes out: no JSON, no files, no key derivation.
#include <QByteArray>
#include <QString>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// One cipher context for many rows; one object per thread.
class tcRowCipher
{
public:
    tcRowCipher(const QByteArray &aabIv, const QByteArray &aabKey);
    ~tcRowCipher();
    tcRowCipher(const tcRowCipher &) = delete;
    tcRowCipher &operator=(const tcRowCipher &) = delete;

    // Appends the cipher form (lower-case hexadecimal) of the bytes to arHex.
    bool encryptHex(const QByteArray &aabPlain, QByteArray &arHex);
    // The plain bytes of a cipher form, up to the first zero byte.
    bool decryptHex(const QString &astrHex, QByteArray &arPlain);
    // The same from bytes; *apbDigitsOnly tells whether they were hexadecimal
    // digits only, as encryption writes them.
    bool decryptHex(const char *apHex, int anSize, QByteArray &arPlain, bool *apbDigitsOnly = nullptr);

private:
    bool decryptDecoded(int anSize, QByteArray &arPlain);
    bool run(bool abEncrypt, const char *apIn, int anIn, const char *apTail, int anTail, QByteArray &arOut);

    QByteArray mabIv;
    QByteArray mabKey;
    EVP_CIPHER_CTX *mpCtx = nullptr;
    int mnKeyedFor = -1; // direction the context's key schedule is for
    QByteArray mBuffer;
};
