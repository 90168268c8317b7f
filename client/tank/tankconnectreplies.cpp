/*
 * Turns connect replies into plain numbers and names, keeping no state between calls. The device
 * and port readers parse the bytes twice: one pass proves the document whole, the next picks out
 * values. The channel list is gathered in a single pass and dropped if the parser ends in error.
 */
#include "tankconnectreplies.h"

#include "tankhelpers.h"

#include <QXmlStreamReader>

namespace {
// The element's text as a number; 0 when it is not one.
int elementNumber(QXmlStreamReader &aReader)
{
    bool ok = false;
    const int n = aReader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
    return ok ? n : 0;
}
} // namespace

namespace tnTank {

bool isConfigDocument(const QByteArray &aabReply)
{
    QXmlStreamReader reader(aabReply);
    if (!reader.readNextStartElement() || !isNamed(reader, QStringLiteral("config")))
        return false;
    // A cut document shows its error only once the parser reaches the cut, so the root's name
    // alone is not enough.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

bool readMaxChannels(const QByteArray &aabReply, int *apCount)
{
    *apCount = 0;
    if (!isConfigDocument(aabReply))
        return false;
    QXmlStreamReader reader(aabReply);
    // A count of 300 becomes 255 and -4 becomes 0; a missing element leaves 0 and still returns
    // true.
    if (readToElement(reader, QStringLiteral("chlMaxCount")))
        *apCount = qBound(0, elementNumber(reader), kMaxChannel);
    return true;
}

bool readPortConfig(const QByteArray &aabReply, int *apRtspPort, int *apNetPort)
{
    *apRtspPort = 0;
    *apNetPort = 0;
    if (!isConfigDocument(aabReply))
        return false;
    QXmlStreamReader reader(aabReply);
    // The document element, then the element that holds the ports.
    if (reader.readNextStartElement() && reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            int *pPort = isNamed(reader, QStringLiteral("rtspPort"))  ? apRtspPort
                         : isNamed(reader, QStringLiteral("netPort")) ? apNetPort
                                                                      : nullptr;
            // Read for unknown children too: this moves the reader to the child's end tag, so the
            // loop goes on to its sibling.
            const int n = elementNumber(reader);
            if (pPort && n >= 1 && n <= 65534)
                *pPort = n;
        }
    }
    return true;
}

bool readChannelList(const QByteArray &aabReply, QMap<int, QString> *apNames)
{
    apNames->clear();
    QXmlStreamReader reader(aabReply);
    if (reader.readNextStartElement() && isNamed(reader, QStringLiteral("config"))) {
        while (reader.readNextStartElement()) {
            if (!isNamed(reader, QStringLiteral("item"))) {
                reader.skipCurrentElement();
                continue;
            }
            const QString name = reader.attributes().value(QStringLiteral("name")).toString();
            const int ch = elementNumber(reader);
            if (name.isEmpty() || ch < 1 || ch > kMaxChannel)
                continue;
            // Channel 3 named "ipcamera" is kept as "ipcamera:3"; a number listed twice keeps its
            // last name.
            apNames->insert(ch, name.compare(QLatin1String("IPCamera"), Qt::CaseInsensitive) == 0
                                    ? QStringLiteral("%1:%2").arg(name).arg(ch)
                                    : name);
        }
    }
    // The loop also stops at a parse error, with the items before it already in the map.
    if (reader.hasError())
        apNames->clear();
    return !apNames->isEmpty();
}

} // namespace tnTank
