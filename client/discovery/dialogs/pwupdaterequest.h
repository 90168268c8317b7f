#pragma once
// The password update's request bodies, its reading of a device's answer and of a 401 challenge.
// No network access: the dialog posts what these build.
#include <QByteArray>
#include <QString>

#include "authbuilder.h"

namespace tnPWUpdate {

// The tank-family device XML namespace of both bodies.
extern const char *const kNamespace;

// Body of "/ModifyIntegrateUser": the user name in CDATA, the new password in Base64.
QByteArray userBody(const QString &astrUserName, const QString &astrNewPW64);
// Body of "/ModifyPassword": old and new password in Base64.
QByteArray passwordBody(const QString &astrOldPW64, const QString &astrNewPW64);

// The answer says ="success" (any letter case) before its first zero byte.
bool isSuccessBody(const QByteArray &aabBody);

// How to answer a WWW-Authenticate header.
struct tsChallenge
{
    enum teKind { eBasic, eDigest, eRefused } meKind = eRefused;
    tmAuthChallenge mhParams;
};
// Basic for a Basic challenge or a bare 401, Digest for a Digest offer ("Basic ..., Digest ..."
// included, and a quoted "digest"); any other scheme is refused and gets no credentials.
tsChallenge readChallenge(const QByteArray &aabHeader);

} // namespace tnPWUpdate
