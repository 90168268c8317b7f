#pragma once
// Salted, slow one-way hashes of operator passwords (PBKDF2-HMAC-SHA256).
// Stored form: "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>".
#include <QString>

namespace tnPassword {

constexpr int kDefaultIterations = 120000;

// A new hash of the text with a fresh random salt; empty on a crypto failure.
QString hash(const QString &astrPassword, int anIterations = kDefaultIterations);

// True when the stored text is in the hash form above and its fields parse.
bool isHashed(const QString &astrStored);

// Compares a typed password with a stored value in constant time. A stored
// value not in the hash form is taken as an older clear-text entry.
bool verify(const QString &astrPassword, const QString &astrStored);

} // namespace tnPassword
