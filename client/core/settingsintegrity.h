#pragma once
// What a settings document must be to load at all: its integrity digest and the
// structure the store writes. Pure checks over bytes and JSON; no files, no keys.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace tnSettingsIntegrity {

// The top-level member holding the digest: SHA-256, lower-case hexadecimal, of
// the document's compact text without that member. A settings file carries it
// as its last member; a backup as one more member of its document.
extern const QString kDigestKey;

QByteArray sha256Hex(const std::vector<QByteArray> &alPieces);

// Adds the digest member to a document's compact text, given in pieces (the
// last one ends with the closing brace).
void sealText(std::vector<QByteArray> &arPieces);

struct tsSealCheck {
    enum teState { eNone, eIntact, eDamaged };
    teState eState = eNone;
    QString strWhy;
};
// The digest of a file's bytes: none (a file written before digests), intact,
// or damaged (it does not match, or the digest member itself is damaged).
tsSealCheck checkText(const QByteArray &aabBytes);

// A document-level digest (backups, whose text is re-encoded).
void sealDocument(QJsonObject &arDocument);
// Takes the digest member out of the document; why it does not fit, or empty
// when it fits or there is none.
QString takeDocumentSeal(QJsonObject &arDocument);
// Why a document without a digest member still carries something like one (a
// member whose name is one character off); empty when it does not.
QString strayDigest(const QJsonObject &aDocument);

// The decrypted text of a row as the store writes it: UTF-8 without control
// characters (compact JSON escapes them).
bool isRowText(const QByteArray &aabText);

// Why the document is not shaped as the store writes it: a "version" number,
// a "tables" array of objects each with a "name" text and a "rows" array whose
// rows are texts (encrypted document) or objects (plain one), and no table of
// an unknown name while one of the store's own tables is missing. Empty when
// it is.
QString checkStructure(const QJsonObject &aDocument);

} // namespace tnSettingsIntegrity
