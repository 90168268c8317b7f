#pragma once
// "Authorization" header values for RTSP and HTTP: Digest (MD5, MD5-sess,
// qop auth / auth-int, userhash, password-hashing variant) and Basic.
// Stateless: each caller keeps its own challenge, client nonce and nonce count.
#include <QByteArray>
#include <QHash>
#include <QString>

// Parsed WWW-Authenticate parameters: lower-case name -> unquoted value.
using tmAuthChallenge = QHash<QByteArray, QByteArray>;

// The scheme an HTTP 401's WWW-Authenticate value asks for, with Digest's parameters.
struct tsAuthChallenge
{
    enum teScheme { eBasic, eDigest, eOther } meScheme = eOther;
    tmAuthChallenge mhParams;
};

// A new client nonce: 32 lower-case hex characters.
QByteArray makeCnonce();

// HTTP method of a QNetworkAccessManager::Operation code.
QString httpMethodName(int aiOperation);

// Replaces the contents of achChallenge with the parameters of aabText
// (the challenge without its scheme word).
void parseAuthChallenge(tmAuthChallenge &achChallenge, const QByteArray &aabText);

// Reads a WWW-Authenticate value: Digest for "Digest ...", also when a "Basic ..." offer
// comes first, and for a value naming "digest" in quotes (read whole); Basic for "Basic ..."
// or an empty value; eOther for any other scheme (each caller decides how to answer it).
// A Digest challenge with "authversion" is answered with qop "auth", whatever it offered.
tsAuthChallenge readAuthChallenge(const QByteArray &aabHeader);

// Raw 16-byte MD5 of user:realm:password (or of user:realm:MD5HEX(password)).
QByteArray digestHA1(const QByteArray &aabUser, const QByteArray &aabPassword, const QByteArray &aabRealm,
                     bool abHashPassword);

// Request digest as 32 lower-case hex characters.
QByteArray digestResponse(const QByteArray &aabHa1, const QByteArray &aabAlgorithm, const QByteArray &aabNonce,
                          const QByteArray &aabNonceCount, const QByteArray &aabCnonce, const QByteArray &aabMethod,
                          const QByteArray &aabUri, const QByteArray &aabQop, const QByteArray &aabEntity);

// Lower-case hex MD5 of a:b.
QByteArray md5HexPair(const QByteArray &aabA, const QByteArray &aabB);

// The qop to answer with: a single offered value as it is; from a list,
// "auth" when offered, else "auth-int", else the first value.
QByteArray chooseQop(const QByteArray &aabOffered);

// The header value. Nonce count 0 gives Basic, 1 or more Digest. The entity
// body is only read for qop auth-int.
QString buildAuthorizationValue(int aiNonceCount, const QByteArray &aabCnonce, const tmAuthChallenge &achChallenge,
                                const QString &astrMethod, const QString &astrUri, const QString &astrUser,
                                const QString &astrPassword, const QByteArray &aabEntityBody = QByteArray());
