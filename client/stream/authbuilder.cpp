/*
 * Answers an authentication challenge in two steps. readAuthChallenge turns the server's header
 * value into a scheme and a map of parameters, and buildAuthorizationValue later combines that map
 * with the credentials, method and URI into one header line. In between, chooseQop settles the
 * protection level, digestHA1 hashes the credentials and digestResponse hashes everything
 * together. Nothing is remembered between calls, so the nonce count and client nonce passed in
 * decide what is sent.
 */
#include "authbuilder.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QRandomGenerator>

namespace {

// The hex is lower case, and digests built on top of it depend on that; digestHA1 converts to
// upper case where it needs the other form.
QByteArray md5Hex(const QByteArray &aabData)
{
    return QCryptographicHash::hash(aabData, QCryptographicHash::Md5).toHex();
}

// A flag counts as true by its first letter, so "true" and "T" both pass. The empty check comes
// first because at(0) needs at least one byte.
bool startsWithLetterT(const QByteArray &aabValue)
{
    return !aabValue.isEmpty() && (aabValue.at(0) == 't' || aabValue.at(0) == 'T');
}

} // namespace

QByteArray makeCnonce()
{
    // The two random numbers are written without padding, so the seed has 2 to 16 hex digits;
    // hashing it gives the fixed length.
    QRandomGenerator *pGen = QRandomGenerator::system();
    const QByteArray abSeed = QByteArray::number(pGen->generate(), 16) + QByteArray::number(pGen->generate(), 16);
    return md5Hex(abSeed);
}

QString httpMethodName(int aiOperation)
{
    switch (aiOperation) {
    case QNetworkAccessManager::PutOperation:
        return QStringLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QStringLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QStringLiteral("DELETE");
    // Operations without a case of their own, HeadOperation among them, come out as GET.
    default:
        return QStringLiteral("GET");
    }
}

// Walks the text once, one name=value pair per round. For realm="a,b", nonce=xyz the first round
// stores realm as a,b because the comma lies inside quotes, and the second stores nonce as xyz.
void parseAuthChallenge(tmAuthChallenge &achChallenge, const QByteArray &aabText)
{
    achChallenge.clear();
    const int n = aabText.size();
    const char *p = aabText.constData();
    int i = 0;
    while (i < n) {
        // The signed comparison makes bytes from 0x80 up negative, so they are skipped along with
        // blanks and control characters.
        while (i < n && static_cast<signed char>(p[i]) <= 0x20)
            ++i;
        if (i >= n)
            break;
        const int nEq = aabText.indexOf('=', i);
        if (nEq < 0)
            break;
        const QByteArray abName = aabText.mid(i, nEq - i).toLower();
        i = nEq + 1;
        if (i >= n)
            break;

        // A quoted value ends at its closing quote, a plain one at a comma or a control character;
        // a backslash takes the next character as it is in both.
        const bool bQuoted = p[i] == '"';
        // Steps over the opening quote; text that ends right there stores nothing for this name.
        if (bQuoted && ++i >= n)
            break;
        auto atEnd = [&]() {
            return bQuoted ? p[i] == '"' : (p[i] == ',' || static_cast<signed char>(p[i]) < 0x20);
        };
        QByteArray abValue;
        while (i < n && !atEnd()) {
            // Moving past the backslash first means an escaped quote is appended here and not
            // taken for the closing one.
            if (p[i] == '\\' && ++i >= n)
                break;
            abValue.append(p[i]);
            ++i;
        }
        // Skip to just past the next comma.
        while (i < n && p[i] != ',')
            ++i;
        if (i < n)
            ++i;
        // A repeated name keeps its last value, since insert overwrites.
        achChallenge.insert(abName, abValue);
    }
}

tsAuthChallenge readAuthChallenge(const QByteArray &aabHeader)
{
    tsAuthChallenge out;
    QByteArray abHeader = aabHeader;
    QByteArray abLower = abHeader.toLower();
    // Lower-casing keeps the length, so a position found in the lower-case copy also fits the
    // original, whose values must keep their case.
    const int nDigestAt = abLower.indexOf(", digest ");
    if (abLower.startsWith("basic ") && nDigestAt > 0) {
        abHeader = abHeader.mid(nDigestAt + 2);
        abLower = abHeader.toLower();
    }
    if (abLower.startsWith("digest ")) {
        abHeader = abHeader.mid(7);
    } else if (!abLower.contains("\"digest\"")) {
        if (abLower.trimmed().isEmpty() || abLower == "basic" || abLower.startsWith("basic "))
            out.meScheme = tsAuthChallenge::eBasic;
        return out;
    }
    out.meScheme = tsAuthChallenge::eDigest;
    parseAuthChallenge(out.mhParams, abHeader);
    // Overwriting the offer in the map itself lets chooseQop later see one value without a comma
    // and return it as it is.
    if (out.mhParams.contains("authversion"))
        out.mhParams.insert("qop", "auth");
    return out;
}

// The result is raw bytes; digestResponse turns it into hex. The hashed password goes in as
// upper-case hex, and the letter case changes the digest.
QByteArray digestHA1(const QByteArray &aabUser, const QByteArray &aabPassword, const QByteArray &aabRealm,
                     bool abHashPassword)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(aabUser);
    hash.addData(":", 1);
    hash.addData(aabRealm);
    hash.addData(":", 1);
    if (abHashPassword)
        hash.addData(md5Hex(aabPassword).toUpper());
    else
        hash.addData(aabPassword);
    return hash.result();
}

QByteArray digestResponse(const QByteArray &aabHa1, const QByteArray &aabAlgorithm, const QByteArray &aabNonce,
                          const QByteArray &aabNonceCount, const QByteArray &aabCnonce, const QByteArray &aabMethod,
                          const QByteArray &aabUri, const QByteArray &aabQop, const QByteArray &aabEntity)
{
    QByteArray abHa1 = aabHa1.toHex();
    // The session variant hashes the credentials digest again with both nonces, so it changes
    // whenever either nonce does.
    if (aabAlgorithm.compare("MD5-sess", Qt::CaseInsensitive) == 0)
        abHa1 = md5Hex(abHa1 + ':' + aabNonce + ':' + aabCnonce);

    QByteArray abA2 = aabMethod + ':' + aabUri;
    if (aabQop.compare("auth-int", Qt::CaseInsensitive) == 0)
        abA2 += ':' + aabEntity;
    const QByteArray abHa2 = md5Hex(abA2);

    QByteArray abKd = abHa1 + ':' + aabNonce + ':';
    // Without a qop the digest is just HA1:nonce:HA2. With one, the count, client nonce and qop
    // must be the same text that the header carries.
    if (!aabQop.isEmpty())
        abKd += aabNonceCount + ':' + aabCnonce + ':' + aabQop + ':';
    abKd += abHa2;
    return md5Hex(abKd);
}

QByteArray md5HexPair(const QByteArray &aabA, const QByteArray &aabB)
{
    return md5Hex(aabA + ':' + aabB);
}

// "auth-int, auth" gives "auth", "x, auth-int" gives "auth-int", and "x, y" gives "x".
QByteArray chooseQop(const QByteArray &aabOffered)
{
    if (!aabOffered.contains(','))
        return aabOffered;
    QByteArray abFirst;
    bool bAuthInt = false;
    for (const QByteArray &abPart : aabOffered.split(',')) {
        const QByteArray abToken = abPart.trimmed();
        if (abToken.isEmpty())
            continue;
        if (abToken.compare("auth", Qt::CaseInsensitive) == 0)
            return abToken;
        if (abToken.compare("auth-int", Qt::CaseInsensitive) == 0)
            bAuthInt = true;
        if (abFirst.isEmpty())
            abFirst = abToken;
    }
    return bAuthInt ? QByteArray("auth-int") : abFirst;
}

QString buildAuthorizationValue(int aiNonceCount, const QByteArray &aabCnonce, const tmAuthChallenge &achChallenge,
                                const QString &astrMethod, const QString &astrUri, const QString &astrUser,
                                const QString &astrPassword, const QByteArray &aabEntityBody)
{
    if (aiNonceCount == 0) {
        const QByteArray abCred = (astrUser + QLatin1Char(':') + astrPassword).toUtf8();
        return QStringLiteral("Basic ") + QString::fromLatin1(abCred.toBase64());
    }

    const QByteArray abUser = astrUser.toLatin1();
    const QByteArray abPassword = astrPassword.toLatin1();
    const QByteArray abMethod = astrMethod.toLatin1();
    const QByteArray abUri = astrUri.toLatin1();
    // The count is sent as eight hex digits, so 10 becomes 0000000a.
    const QByteArray abNc = QByteArray::number(static_cast<uint>(aiNonceCount), 16).rightJustified(8, '0');

    const QByteArray abAlgorithm = achChallenge.value("algorithm");
    const QByteArray abQop = chooseQop(achChallenge.value("qop"));
    const QByteArray abNonce = achChallenge.value("nonce");
    const QByteArray abRealm = achChallenge.value("realm");
    const QByteArray abOpaque = achChallenge.value("opaque");
    const QByteArray abUserHash = achChallenge.value("userhash");
    const QByteArray abAuthVersion = achChallenge.value("authversion");

    const QByteArray abHa1 = digestHA1(abUser, abPassword, abRealm, abAuthVersion.contains("1.1"));
    QByteArray abEntity;
    if (abQop.compare("auth-int", Qt::CaseInsensitive) == 0)
        abEntity = md5Hex(aabEntityBody);
    const QByteArray abResponse =
        digestResponse(abHa1, abAlgorithm, abNonce, abNc, aabCnonce, abMethod, abUri, abQop, abEntity);

    // The name is hashed just for sending; the digest above is computed from the plain user name.
    const bool bHashUser = startsWithLetterT(abUserHash);
    const QByteArray abSentUser = bHashUser ? md5HexPair(abUser, abRealm) : abUser;

    QByteArray abOut("Digest ");
    auto quoted = [&abOut](const char *apName, const QByteArray &aabValue, bool abFirst = false) {
        if (!abFirst)
            abOut += ", ";
        abOut += apName;
        abOut += "=\"";
        abOut += aabValue;
        abOut += '"';
    };
    auto plain = [&abOut](const char *apName, const QByteArray &aabValue) {
        abOut += ", ";
        abOut += apName;
        abOut += '=';
        abOut += aabValue;
    };
    quoted("username", abSentUser, true);
    quoted("realm", abRealm);
    quoted("nonce", abNonce);
    quoted("uri", abUri);
    if (bHashUser)
        quoted("userhash", "true");
    if (!abOpaque.isEmpty())
        quoted("opaque", abOpaque);
    quoted("response", abResponse);
    if (!abAlgorithm.isEmpty())
        plain("algorithm", abAlgorithm);
    // These three go out together, under the same condition by which digestResponse includes them.
    if (!abQop.isEmpty()) {
        plain("qop", abQop);
        plain("nc", abNc);
        quoted("cnonce", aabCnonce);
    }
    // A zero byte in one of the values ends the header text at that point.
    const int nZero = abOut.indexOf('\0');
    if (nZero >= 0)
        abOut.truncate(nZero);
    return QString::fromUtf8(abOut);
}
