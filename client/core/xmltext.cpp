/*
 * Builds escaped or CDATA-wrapped XML text from a copy of the input, keeping no state.
 */
#include "xmltext.h"

namespace tnXml {

QString xmlEscaped(const QString &astrText) { return astrText.toHtmlEscaped(); }

QString attrEscaped(const QString &astrText)
{
    QString s = astrText.toHtmlEscaped();
    // Must come after the general escaping, which would otherwise escape the & of &apos; again.
    s.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return s;
}

QString cdata(const QString &astrText)
{
    QString body = astrText;
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return QStringLiteral("<![CDATA[") + body + QStringLiteral("]]>");
}

} // namespace tnXml
