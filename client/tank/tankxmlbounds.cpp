/*
 * Scans a raw XML reply once, front to back, and refuses it for size, nesting depth or attribute
 * count without building a tree. The size test comes first and, if it fails, no byte is scanned.
 * The first breach ends the scan, and the verdict is kept for errorText(). Markup that is merely
 * cut short is not refused here.
 */
#include "tankxmlbounds.h"

namespace {
// Position just past the first occurrence of the end marker at or after anFrom; -1 when none.
int pastMarker(const QByteArray &aabData, const char *apMarker, int anMarkerLength, int anFrom)
{
    const int at = aabData.indexOf(apMarker, anFrom);
    return at < 0 ? -1 : at + anMarkerLength;
}
} // namespace

QString tcTankXmlBounds::textOf(teRefusal aeRefusal)
{
    switch (aeRefusal) {
    case eTooLarge:
        // Being static, this knows only the default cap; errorText() words an instance's own cap
        // itself.
        return QStringLiteral("XML reply larger than %1 bytes").arg(kMaxReplyBytes);
    case eTooDeep:
        return QStringLiteral("XML nested deeper than %1 levels").arg(kMaxDepth);
    case eTooManyAttributes:
        return QStringLiteral("XML element with more than %1 attributes").arg(kMaxAttributes);
    default:
        return QString();
    }
}

tcTankXmlBounds::teRefusal tcTankXmlBounds::check(const QByteArray &aabReply)
{
    ++msCounters.mlChecked;
    // Reset for each reply, so one object can check many; the counters keep adding up.
    meRefusal = eWithin;
    const int n = aabReply.size();
    const char *p = aabReply.constData();
    if (n > mlMaxBytes)
        meRefusal = eTooLarge;
    int depth = 0;
    int i = 0;
    while (meRefusal == eWithin && i < n) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        // These forms go before the tag branch because their content may hold '<', '>' or a lone
        // quote, which would upset the tag scan. Near the end, the array's terminating NUL stops
        // the comparison.
        if (qstrncmp(p + i, "<!--", 4) == 0)
            i = pastMarker(aabReply, "-->", 3, i + 4);
        else if (qstrncmp(p + i, "<![CDATA[", 9) == 0)
            i = pastMarker(aabReply, "]]>", 3, i + 9);
        else if (qstrncmp(p + i, "<?", 2) == 0)
            i = pastMarker(aabReply, "?>", 2, i + 2);
        else {
            // A tag: to its '>' outside quoted values; '=' outside quotes counts one attribute.
            const bool bEnd = i + 1 < n && p[i + 1] == '/';
            const bool bDecl = i + 1 < n && p[i + 1] == '!';
            int attributes = 0;
            char quote = 0;
            int j = i + 1;
            for (; j < n; ++j) {
                const char c = p[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n)
                break; // unterminated: the reader reports it
            // Held at zero so surplus end tags cannot offset later start tags; "<a><b/></a>" gives
            // 1, 1, 0.
            if (bEnd)
                depth = qMax(0, depth - 1);
            else if (!bDecl && p[j - 1] != '/')
                ++depth;
            // The limits themselves pass: depth 64 is accepted, 65 refused.
            if (!bDecl && attributes > kMaxAttributes)
                meRefusal = eTooManyAttributes;
            else if (depth > kMaxDepth)
                meRefusal = eTooDeep;
            i = j + 1;
        }
        // An unclosed comment, CDATA or instruction gave -1, which must not index the data.
        if (i < 0)
            break;
    }
    if (meRefusal != eWithin)
        ++msCounters.mlRefused;
    return meRefusal;
}
