/*
 * Builds request texts and turns reply XML into forms that are easy to look up. Requests are
 * joined from a head, a body and a close, with named placeholders filled by fillNamed. Replies are
 * rewritten by readableReply; captureSection copies out a single element through the same token
 * copier, and flattenSection makes a hash of such text for flag, number and parts to read. No
 * state is kept; only a reader passed in moves on.
 */
#include "tanksdkxml.h"

#include "tankhelpers.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace tnTankSdk {

QString requestHead()
{
    return tnTank::xmlHeader() +
           QStringLiteral("<request version=\"1.0\" systemType=\"NVMS-9000\" clientType=\"WEB\">");
}

QString requestClose() { return QStringLiteral("</request>"); }

QString channelQuery(const QString &astrChannelId, const QString &astrRequire)
{
    // The channel id is escaped here, but astrRequire goes in as it is and must already be valid
    // XML.
    return requestHead() + QStringLiteral("<condition><chlId>") + tnTank::xmlEscaped(astrChannelId) +
           QStringLiteral("</chlId></condition><requireField>") + astrRequire + QStringLiteral("</requireField>") +
           requestClose();
}

QString paramLinkage()
{
    // The names are keys that tcTankSDK::triggerValues supplies. There is no %syssnap%, so
    // fillTriggerXml leaves snap channels out for this block.
    return QStringLiteral(
        "<trigger><sysRec><chls type=\"list\">%sysrec%</chls></sysRec>"
        "<alarmOut><alarmOuts type=\"list\">%alarmout%</alarmOuts></alarmOut>"
        "<preset><presets type=\"list\">%preset%</presets></preset><snapSwitch>%snappop%</snapSwitch>"
        "<msgPushSwitch>%push%</msgPushSwitch><buzzerSwitch>%buzzer%</buzzerSwitch>"
        "<popVideoSwitch>%popup%</popVideoSwitch><emailSwitch>%email%</emailSwitch>"
        "<sysAudio id='%audioid%'></sysAudio></trigger>");
}

// One pass from left to right; inserted values are not scanned again, so a channel named %push%
// stays plain text.
QString fillNamed(const QString &astrTemplate, const QHash<QString, QString> &ahshValues)
{
    QString out;
    out.reserve(astrTemplate.size() * 2);
    const int n = astrTemplate.size();
    int i = 0;
    while (i < n) {
        const QChar c = astrTemplate.at(i);
        if (c == QLatin1Char('%')) {
            const int end = astrTemplate.indexOf(QLatin1Char('%'), i + 1);
            if (end > i + 1) {
                const QString name = astrTemplate.mid(i, end - i + 1);
                const auto it = ahshValues.constFind(name);
                if (it != ahshValues.constEnd()) {
                    out += it.value();
                    i = end + 1;
                    continue;
                }
            }
        }
        // For an unknown name only the opening percent sign is copied, so its closing one can
        // still open the next name: in "5% %push%" the %push% is filled.
        out += c;
        ++i;
    }
    return out;
}

namespace {

// Copies tokens until the depth falls back to zero (or the document ends), writing the
// pieces of one text as one.
void copyTokens(QXmlStreamReader &aReader, QXmlStreamWriter &aWriter, bool abWhole)
{
    int depth = 0;
    // Text is held back until the next other token, since the reader may deliver it in several
    // pieces.
    QString pending;
    bool hasText = false;
    while (!aReader.atEnd() && !aReader.hasError()) {
        if (aReader.isCharacters()) {
            pending += aReader.text();
            hasText = true;
        } else {
            // An empty section still marks the element's text, for positions in joined lists.
            if (hasText && pending.isEmpty())
                aWriter.writeCDATA(QString());
            else if (hasText)
                aWriter.writeCharacters(pending);
            pending.clear();
            hasText = false;
            if (aReader.isStartElement())
                ++depth;
            else if (aReader.isEndElement())
                --depth;
            // Document start and end are not written, so the output carries no XML declaration.
            if (!aReader.isStartDocument() && !aReader.isEndDocument())
                aWriter.writeCurrentToken(aReader);
            // Leaves before readNext, so the caller's reader stands on the end tag of the copied
            // element.
            if (depth == 0 && !abWhole && aReader.isEndElement())
                break;
        }
        aReader.readNext();
    }
}

} // namespace

QString readableReply(const QByteArray &aabReply)
{
    const QString doc = tnTank::decodeXml(aabReply);
    QXmlStreamReader r(doc);
    QString out;
    QXmlStreamWriter w(&out);
    // copyTokens looks at the current token first, so the reader has to be moved onto one.
    r.readNext();
    copyTokens(r, w, true);
    // Malformed input gives the decoded text instead of a copy that stops at the error.
    return r.hasError() ? doc : out;
}

QString captureSection(QXmlStreamReader &aReader)
{
    QString text;
    // Off a start element the result is empty and the reader does not move.
    if (!aReader.isStartElement())
        return text;
    QXmlStreamWriter w(&text);
    copyTokens(aReader, w, false);
    return text;
}

QHash<QString, QString> flattenSection(const QString &astrSection, bool abMerge)
{
    QXmlStreamReader r(astrSection);
    // Also ends on a parse error, where atEnd() turns true; the result is then an empty hash.
    while (!r.atEnd() && !r.isStartElement())
        r.readNext();
    return r.isStartElement() ? tnTank::readXMLSectionToHash(r, abMerge) : QHash<QString, QString>();
}

bool flag(const QHash<QString, QString> &ahsh, const QString &astrKey)
{
    // A missing key reads as false.
    return ahsh.value(astrKey).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

int number(const QHash<QString, QString> &ahsh, const QString &astrKey)
{
    // Missing or non-numeric text gives 0, which cannot be told from a real 0.
    return ahsh.value(astrKey).trimmed().toInt(nullptr, 10);
}

QStringList parts(const QString &astrText, bool abKeepEmpty)
{
    return astrText.split(QLatin1Char('\\'), abKeepEmpty ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

} // namespace tnTankSdk
