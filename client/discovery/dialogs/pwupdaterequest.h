#pragma once
// The password update's request bodies and its reading of a device's answer.
// No network access: the dialog posts what these build.
#include <QByteArray>
#include <QString>

namespace tnPWUpdate {

// The tank-family device XML namespace of both bodies.
extern const char *const kNamespace;

// Body of "/ModifyIntegrateUser": the user name in CDATA, the new password in Base64.
QByteArray userBody(const QString &astrUserName, const QString &astrNewPW64);
// Body of "/ModifyPassword": old and new password in Base64.
QByteArray passwordBody(const QString &astrOldPW64, const QString &astrNewPW64);

// The answer says ="success" (any letter case) before its first zero byte.
bool isSuccessBody(const QByteArray &aabBody);

} // namespace tnPWUpdate
