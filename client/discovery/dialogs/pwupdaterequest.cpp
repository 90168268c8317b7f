/*
 * Builds the two XML bodies a password change posts and decides from a device's answer whether the
 * change took. The functions keep no state: the passwords arrive already in Base64, and the bodies
 * leave as UTF-8 bytes.
 */
#include "pwupdaterequest.h"

#include "xmltext.h"

namespace tnPWUpdate {

const char *const kNamespace = "http://www.corvalisten.example/ver10/tankdevice";

QByteArray userBody(const QString &astrUserName, const QString &astrNewPW64)
{
    const QString strTemplate =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?><config version=\"1.7\" xmlns=\"")
        + QLatin1String(kNamespace)
        + QStringLiteral("\"> <types>  <userType>   <enum>administrator</enum>   <enum>advance</enum>   "
                         "<enum>normal</enum>  </userType> </types> <user type=\"list\" maxCount=\"16\">  <itemType>   "
                         "<userType type=\"userType\" />   <userName type=\"string\" maxLen=\"15\" />   "
                         "<password type=\"string\" maxLen=\"63\" />  </itemType>  <item>   "
                         "<userName type=\"string\" maxLen=\"15\">%1</userName>   "
                         "<password type=\"string\" maxLen=\"63\"><![CDATA[%2]]></password>  </item> </user></config>");
    // Both values go in with one arg call, which fills the places in a single pass: a user name
    // that contains "%2" stays as typed. Two chained calls would put the password into it.
    return strTemplate.arg(tnXml::cdata(astrUserName), astrNewPW64).toUtf8();
}

QByteArray passwordBody(const QString &astrOldPW64, const QString &astrNewPW64)
{
    // The namespace stands as text after the start tag, as the devices expect it.
    const QString strTemplate = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?><config version=\"1.0\"> xmlns=\"")
                                + QLatin1String(kNamespace)
                                + QStringLiteral("\" <userPassword>  <oldPassword><![CDATA[%1]]></oldPassword>  "
                                                 "<password><![CDATA[%2]]></password> </userPassword></config>");
    return strTemplate.arg(astrOldPW64, astrNewPW64).toUtf8();
}

bool isSuccessBody(const QByteArray &aabBody)
{
    // Bytes after the first zero are not part of the answer, so a match there must not count.
    // Without a zero byte the whole body is read; result="SUCCESS" matches after lowering,
    // result="fail" does not.
    const int nEnd = aabBody.indexOf('\0');
    const QByteArray abText = nEnd < 0 ? aabBody : aabBody.left(nEnd);
    return abText.toLower().contains("=\"success\"");
}

} // namespace tnPWUpdate
