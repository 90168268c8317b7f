/*
 * Turns a SOAP reply into a flat map whose keys are lower-case element paths, with attributes
 * marked by an asterisk, and offers lookups that build the same keys. parseEnvelope() walks to the
 * response for a new document; later calls carry on in the same stream reader and return one item
 * each until mbDone is set. findChild() and flatten() both move that reader, so their order
 * matters. A failure ends in invalid(), whose map looks like a SOAP fault, so callers need to test
 * only ":fault".
 */
#include "onvifreply.h"

#include <QDebug>
#include <QVector>
#include <cmath>

namespace {
// The name after its prefix, if any: prefixes are not resolved, so one the reply never
// declares does not make it unreadable.
QStringRef localName(const QStringRef &aQualified)
{
    // "tt:Name" gives "Name"; a name without a colon is returned whole.
    const int colon = aQualified.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? aQualified : aQualified.mid(colon + 1);
}

bool sameName(const QStringRef &aName, const QString &asWanted)
{
    // An empty wanted name matches nothing, which lets findChild() take an empty second name as
    // "no alternative".
    return !asWanted.isEmpty() && aName.compare(asWanted, Qt::CaseInsensitive) == 0;
}

// Namespace declarations are no attributes of the reply.
bool isDeclaration(const QXmlStreamAttribute &aAttr)
{
    const QStringRef name = aAttr.qualifiedName();
    return name == QLatin1String("xmlns") || name.startsWith(QLatin1String("xmlns:"));
}
} // namespace

tmOnvifReply tcOnvifReplyReader::parseEnvelope(const QByteArray &aabReply, const QString &asOperation,
                                               const QString &asItem, bool abFlatten, bool abAttributes,
                                               bool abNewDocument)
{
    tmOnvifReply map;
    if (abNewDocument) {
        ++msCounters.mlDocuments;
        mlDocumentBytes = aabReply.size();
        mstrRefusal.clear();
        mReader.clear();
        // With processing on, an undeclared prefix would be an error. Off, namespace declarations
        // arrive as ordinary attributes, which is why isDeclaration() filters them.
        mReader.setNamespaceProcessing(false);
        mReader.addData(aabReply);
        mbDone = false;
        QString found;
        // The order of the calls is the descent: each match leaves the reader inside the element
        // found. For GetNodes the body must hold either Fault or GetNodesResponse.
        if (!findChild(QStringLiteral("Envelope"), QString(), nullptr) || !findChild(QStringLiteral("Body"), QString(), nullptr)
            || !findChild(QStringLiteral("Fault"), asOperation + QStringLiteral("Response"), &found))
            return invalid();
        if (found.compare(QLatin1String("Fault"), Qt::CaseInsensitive) == 0) {
            if (!flatten(map, abAttributes))
                return invalid();
            // Removing first leaves a single value even if the reply itself produced this key.
            map.remove(QStringLiteral(":fault"));
            map.insert(QStringLiteral(":fault"), QStringLiteral("true"));
            ++msCounters.mlFaults;
            mbDone = true;
            return map;
        }
        if (asItem.isEmpty()) {
            mbDone = true;
            if (abFlatten && !flatten(map, abAttributes))
                return invalid();
            return map;
        }
    }
    // Later calls start here. An empty map tells the caller that there are no more items.
    if (mbDone || asItem.isEmpty())
        return map;
    if (!findChild(asItem, QString(), nullptr)) {
        // Not finding an item is the normal end of the list unless the reader stopped on an error,
        // as it does with a truncated reply.
        if (mReader.hasError())
            return invalid();
        mbDone = true;
        return map;
    }
    if (abAttributes) {
        // The item's own attributes get keys without a path, such as "*token"; flatten() adds only
        // those of nested elements.
        for (const QXmlStreamAttribute &attr : mReader.attributes())
            if (!isDeclaration(attr))
                map.insert(QLatin1Char('*') + localName(attr.qualifiedName()).toString().toLower(),
                           attr.value().toString());
    }
    if (abFlatten) {
        if (!flatten(map, abAttributes))
            return invalid();
    } else {
        // Leaves the reader behind the item, just as flatten() does, so the next call continues
        // with its sibling.
        mReader.skipCurrentElement();
    }
    return map;
}

// Searches only the direct children of the current element and skips the others with their
// content. The end tag met on the way is the parent's, so it means not found.
bool tcOnvifReplyReader::findChild(const QString &asName, const QString &asOther, QString *apFound)
{
    while (!mReader.atEnd()) {
        switch (mReader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringRef name = localName(mReader.qualifiedName());
            if (sameName(name, asName) || sameName(name, asOther)) {
                if (apFound)
                    *apFound = name.toString();
                return true;
            }
            mReader.skipCurrentElement();
            break;
        }
        case QXmlStreamReader::EndElement:
            return false;
        case QXmlStreamReader::DTD:
            // SOAP messages carry no document type; its entities are not expanded.
            mReader.raiseError(QStringLiteral("Document type declaration in a SOAP message"));
            return false;
        default:
            break;
        }
    }
    return false;
}

// Expects the reader on a start tag that was already read; the empty path stands for that element.
// Its end tag empties the stack and ends the loop. Inside Fault, the Value within Code is stored
// as ":code:value".
bool tcOnvifReplyReader::flatten(tmOnvifReply &amReply, bool abAttributes)
{
    QVector<QString> stack{QString()};
    int hidden = 0; // open elements below the depth cap
    qint64 chars = 0;
    while (!stack.isEmpty()) {
        switch (mReader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Elements below the cap are only counted, so that their end tags don't pop a path
            // that is still open.
            if (hidden > 0 || stack.size() > kMaxDepth) {
                ++hidden;
                ++msCounters.mlDeepSkipped;
                break;
            }
            const QStringRef name = localName(mReader.qualifiedName());
            // Counted before the path is built, because each path repeats its ancestors and deep
            // replies grow quickly: "Value" inside ":code" adds 5 + 1 + 5 = 11.
            chars += stack.last().size() + 1 + name.size();
            // Leaves only the switch; the check after it raises the error.
            if (chars > kMaxChars)
                break;
            const QString path = stack.last() + QLatin1Char(':') + name.toString().toLower();
            stack.append(path);
            if (abAttributes) {
                for (const QXmlStreamAttribute &attr : mReader.attributes()) {
                    if (isDeclaration(attr))
                        continue;
                    const QString key = path + QLatin1Char('*') + localName(attr.qualifiedName()).toString().toLower();
                    chars += key.size() + attr.value().size();
                    if (chars > kMaxChars)
                        break;
                    amReply.insert(key, attr.value().toString());
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (hidden > 0)
                --hidden;
            else
                stack.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (hidden == 0 && !mReader.isWhitespace()) {
                chars += mReader.text().size();
                if (chars <= kMaxChars)
                    amReply.insert(stack.last(), mReader.text().toString());
            }
            break;
        // Input that ends before the element is closed is a failure, not a short result.
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            return false;
        default:
            break;
        }
        if (chars > kMaxChars) {
            // The raised error stops further reading. mstrRefusal keeps the reason, which
            // invalid() does not put in its map, until the next document.
            mReader.raiseError(QStringLiteral("Reply too large"));
            mstrRefusal = QStringLiteral("Reply of %1 bytes holds more than %2 characters of names and texts")
                              .arg(mlDocumentBytes)
                              .arg(kMaxChars);
            return false;
        }
    }
    return true;
}

tmOnvifReply tcOnvifReplyReader::invalid()
{
    // What was read before the failure is not trusted.
    tmOnvifReply amReply;
    setInvalid(amReply);
    ++msCounters.mlInvalid;
    mbDone = true;
    return amReply;
}

void tcOnvifReplyReader::setInvalid(tmOnvifReply &amReply)
{
    // The keys are those a flattened SOAP fault has, so callers read the reason in the same way
    // for both.
    const QPair<QString, QString> entries[] = {
        {QStringLiteral(":code:value"), QStringLiteral("Fault")},
        {QStringLiteral(":code:subcode:value"), QStringLiteral("Invalid Server Response")},
        {QStringLiteral(":reason:text"), QStringLiteral("Body, Response or Fault element not found.")},
        {QStringLiteral(":fault"), QStringLiteral("true")}};
    for (const auto &entry : entries) {
        amReply.remove(entry.first);
        amReply.insert(entry.first, entry.second);
    }
}

// The path Code, Value gives ":code:value"; an empty path gives an empty key.
QString tcOnvifReplyReader::pathKey(const QStringList &alPath)
{
    QString key;
    for (const QString &part : alPath)
        key += QLatin1Char(':') + part.toLower();
    return key;
}

QString tcOnvifReplyReader::responseValue(const tmOnvifReply &amReply, const QStringList &alPath)
{
    // An absent element and one without text both give an empty string.
    return amReply.value(pathKey(alPath));
}

QString tcOnvifReplyReader::responseValue(const tmOnvifReply &amReply, const QString &asName)
{
    return responseValue(amReply, QStringList(asName));
}

QString tcOnvifReplyReader::identityText(const tmOnvifReply &amReply, const QString &asName)
{
    QString text = responseValue(amReply, asName);
    if (text.size() <= kMaxIdentityChars)
        return text;
    const int length = text.size();
    // A character outside the basic plane is not split.
    const int keep = text.at(kMaxIdentityChars - 1).isHighSurrogate() ? kMaxIdentityChars - 1 : kMaxIdentityChars;
    text.truncate(keep);
    text.squeeze();
    qWarning().noquote() << QStringLiteral("tcOnvifReplyReader: %1 of %2 characters cut to %3").arg(asName).arg(length).arg(keep);
    return text;
}

QStringList tcOnvifReplyReader::responseValues(const tmOnvifReply &amReply, const QStringList &alPath)
{
    // Qt lists the values of one key starting with the most recently inserted, so repeated
    // elements come last to first.
    return amReply.values(pathKey(alPath));
}

QString tcOnvifReplyReader::responseAttribute(const tmOnvifReply &amReply, const QStringList &alPath)
{
    if (alPath.isEmpty())
        return QString();
    // The last part names the attribute and the parts before it the element: Bounds, Width gives
    // ":bounds*width", and token alone gives "*token".
    return amReply.value(pathKey(alPath.mid(0, alPath.size() - 1)) + QLatin1Char('*') + alPath.last().toLower());
}

QString tcOnvifReplyReader::responseAttribute(const tmOnvifReply &amReply, const QString &asName)
{
    return responseAttribute(amReply, QStringList(asName));
}

// Three results: -1 for missing or empty, 1 for equal ignoring case, 0 for any other text. "True"
// against "true" gives 1.
int tcOnvifReplyReader::responseMatches(const tmOnvifReply &amReply, const QStringList &alPath, const QString &asText)
{
    const QString value = responseValue(amReply, alPath);
    if (value.isEmpty())
        return -1;
    return value.compare(asText, Qt::CaseInsensitive) == 0 ? 1 : 0;
}

double tcOnvifReplyReader::responseNumber(const tmOnvifReply &amReply, const QStringList &alPath)
{
    bool ok = false;
    const double value = responseValue(amReply, alPath).toDouble(&ok);
    return (ok && std::isfinite(value)) ? value : -999.0;
}

void tcOnvifReplyReader::responseRange(const tmOnvifReply &amReply, const QStringList &alPath, double &adMin,
                                       double &adMax)
{
    // The bounds are read separately, so one can be -999.0 while the other is valid.
    adMin = responseNumber(amReply, alPath + QStringList(QStringLiteral("Min")));
    adMax = responseNumber(amReply, alPath + QStringList(QStringLiteral("Max")));
}
