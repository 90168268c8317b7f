// PTZ commands, presets, and the stream and image settings of a tank connection.
#include "tankconnection.h"

#include "tankrecorder.h"
#include "tanksdk.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {
// Gives the last part of the PtzControl path. The two preset commands do not get here, since
// sendPtzCommand sends them by paths of their own; a command without a word gives "Unknown".
QString ptzWord(ePTZCmd aeCommand)
{
    switch (aeCommand) {
    case ePTZ_FocusFar:
        return QStringLiteral("Far");
    case ePTZ_FocusNear:
        return QStringLiteral("Near");
    case ePTZ_IrisOpen:
        return QStringLiteral("IrisOpen");
    case ePTZ_IrisClose:
        return QStringLiteral("IrisClose");
    case ePTZ_ZoomIn:
        return QStringLiteral("ZoomIn");
    case ePTZ_ZoomOut:
        return QStringLiteral("ZoomOut");
    case ePTZ_Up:
        return QStringLiteral("Up");
    case ePTZ_Down:
        return QStringLiteral("Down");
    case ePTZ_Left:
        return QStringLiteral("Left");
    case ePTZ_Right:
        return QStringLiteral("Right");
    case ePTZ_Stop:
        return QStringLiteral("Stop");
    case ePTZ_LeftUp:
        return QStringLiteral("LeftUp");
    case ePTZ_LeftDown:
        return QStringLiteral("LeftDown");
    case ePTZ_RightUp:
        return QStringLiteral("RightUp");
    case ePTZ_RightDown:
        return QStringLiteral("RightDown");
    default:
        return QStringLiteral("Unknown");
    }
}

// "WxH" split at "x" with empty parts dropped; -1, -1 with fewer than two parts.
void readResolution(const QString &astrText, qint32 &anWidth, qint32 &anHeight)
{
    const QStringList parts = astrText.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    anWidth = parts.size() >= 2 ? parts[0].toInt() : -1;
    anHeight = parts.size() >= 2 ? parts[1].toInt() : -1;
}

// The values of a flattened stream item. A value element without a number (or, for a word,
// without a word the client knows) holds no value: it is marked unread and keeps the parsed
// default. False when the item holds no value at all.
bool readStreamValues(const tnTank::tmSection &aSection, tnTank::tsStreamConfig &arConfig)
{
    const tnTank::tsStreamConfig defaults = tnTank::parsedStreamDefaults();
    const auto text = [&aSection](const char *apName) { return aSection.value(QLatin1String(apName)); };
    // Starts with nothing marked; each value that fails below sets its bit, and replaceStreamItem
    // later leaves out the values whose bit is set.
    arConfig.unread = 0;
    const QStringList size = text("resolution").split(QLatin1Char('x'), Qt::SkipEmptyParts);
    bool okWidth = false;
    bool okHeight = false;
    const int width = size.size() >= 2 ? size[0].trimmed().toInt(&okWidth) : 0;
    const int height = size.size() >= 2 ? size[1].trimmed().toInt(&okHeight) : 0;
    // Both halves have to be numbers, so a width from the reply is not paired with a default
    // height. "1920x" sets the resolution bit and gives both defaults.
    const bool sized = okWidth && okHeight;
    arConfig.width = sized ? width : defaults.width;
    arConfig.height = sized ? height : defaults.height;
    if (!sized)
        arConfig.unread |= tnTank::eVidResolution;
    const struct
    {
        const char *name;
        quint32 bit;
        qint32 tnTank::tsStreamConfig::*field;
    } numbers[] = {{"framerate", tnTank::eVidFrameRate, &tnTank::tsStreamConfig::frameRate},
                   {"maxbitrate", tnTank::eVidMaxBitrate, &tnTank::tsStreamConfig::maxBitrate},
                   {"gop", tnTank::eVidGop, &tnTank::tsStreamConfig::gop}};
    for (const auto &n : numbers) {
        bool ok = false;
        const int value = text(n.name).trimmed().toInt(&ok);
        arConfig.*n.field = ok ? value : defaults.*n.field;
        if (!ok)
            arConfig.unread |= n.bit;
    }
    // A word counts only when the client knows it; any other text is no value either.
    const auto word = [&](const char *apName, quint32 anBit, bool (*apKnown)(const QString &)) {
        // No word the tables know is empty, so an empty result can stand for "unread" below.
        const QString w = text(apName).trimmed();
        if (apKnown(w))
            return w;
        arConfig.unread |= anBit;
        return QString();
    };
    const QString bitrateType = word("bitratetype", tnTank::eVidBitrateType, tnTank::isBitrateTypeWord);
    arConfig.bitrateType = bitrateType.isEmpty() ? defaults.bitrateType : (tnTank::isCBR(bitrateType) ? 1 : 0);
    const QString encoding = word("encodetype", tnTank::eVidEncoding, tnTank::isEncodingWord);
    arConfig.encoding = encoding.isEmpty() ? defaults.encoding : tnTank::encodingFromText(encoding);
    const QString quality = word("quality", tnTank::eVidQuality, tnTank::isQualityWord);
    arConfig.quality = quality.isEmpty() ? defaults.quality : tnTank::qualityFromText(quality);
    return arConfig.unread != tnTank::eVidAllValues;
}

} // namespace

// ---------------------------------------------------------------- PTZ and presets

void TankConnection::sendPtzCommand(int anSite, int anChannel, int, ePTZCmd aeCommand, int anSpeed, int anPreset)
{
    if (!mmapChannels.contains(anChannel)) {
        qDebug().noquote() << QStringLiteral("Tank: tried to send PTZ command to non-existent channel: %1").arg(anChannel);
        return;
    }
    QString path;
    QStringList lines{tnTank::xmlHeader()};
    const QString id = QStringLiteral("<id>%1</id>").arg(anPreset);
    // Picks one of three requests: go to a preset or overwrite a known one, add a preset, or send
    // a plain PTZ action. Which presets are known comes from mhshPresetNames, so parsePresets
    // should have filled it before a preset is set; with an empty table an id is sent as an added
    // one.
    if (aeCommand == ePTZ_GoToPreset ||
        (aeCommand == ePTZ_SetPreset && mhshPresetNames.contains(anPreset))) {
        path = (aeCommand == ePTZ_GoToPreset ? QStringLiteral("PtzGotoPreset/%1")
                                             : QStringLiteral("PtzModifyPresetPosition/%1"))
                   .arg(anChannel);
        lines << QStringLiteral("<presetInfo version=\"1.0\">") << id << QStringLiteral("</presetInfo>");
    } else if (aeCommand == ePTZ_SetPreset) {
        // The names in use are copied once, and the number in the name is raised until it is free,
        // while the id stays. For preset 3 with "CQP3" taken by another id, "CQP4" is tried next
        // and the id sent is still 3.
        const QList<QString> used = mhshPresetNames.values();
        int i = anPreset;
        QString name = QStringLiteral("CQP%1").arg(i);
        while (used.contains(name))
            name = QStringLiteral("CQP%1").arg(++i);
        // Filed without waiting for the reply, so setting the same preset again goes to
        // PtzModifyPresetPosition instead of adding it twice.
        mhshPresetNames.insert(anPreset, name);
        path = QStringLiteral("PtzAddPreset/%1").arg(anChannel);
        lines << QStringLiteral("<presetInfo version=\"1.0\">")
              << QStringLiteral("<name>") + tnTank::cdata(name) + QStringLiteral("</name>") << id
              << QStringLiteral("</presetInfo>");
    } else {
        // Scales a speed out of 100 to a level from 1 to 8 with integer division: 50 gives 4, 10
        // gives 0 and is raised to 1, and 100 gives 8. A speed of 0 or less still gives 1.
        const int level = qBound(1, anSpeed * 8 / 100, 8);
        path = QStringLiteral("PtzControl/%1/%2").arg(anChannel).arg(ptzWord(aeCommand));
        lines << QStringLiteral("<actionInfo version=\"1.0\">") << QStringLiteral("<speed>%1</speed>").arg(level)
              << QStringLiteral("</actionInfo>");
    }
    sendControlCmd(path, true, lines.join(QStringLiteral("\r\n")).toUtf8(), ptzTag(aeCommand, anSite, anChannel));
}

void TankConnection::parsePresets(const QByteArray &aabReply)
{
    // The reply replaces the whole table. Clearing comes first, so a reply without the expected
    // tags leaves no presets.
    mhshPresetNames.clear();
    QXmlStreamReader reader(aabReply);
    if (!reader.readNextStartElement() || !tnTank::isNamed(reader, mstrConfig)) {
        qDebug() << "TankConnection: GetPresets response missing config tag";
        return;
    }
    if (!reader.readNextStartElement() || !tnTank::isNamed(reader, QStringLiteral("presetInfo"))) {
        qDebug() << "TankConnection: GetPresets response missing presetInfo tag";
        return;
    }
    // Visits the direct children of presetInfo and stops at its end tag. That works only if each
    // child is read to its own end, by skipCurrentElement or readElementText; otherwise the next
    // call would step into the child.
    while (reader.readNextStartElement()) {
        if (!tnTank::isNamed(reader, mstrItem)) {
            reader.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attrs = reader.attributes();
        // A missing id would read as 0 and be taken for preset 0, so its presence is checked apart
        // from its value.
        const bool bHasId = attrs.hasAttribute(QStringLiteral("id"));
        const int id = attrs.value(QStringLiteral("id")).toInt();
        const QString name = reader.readElementText(QXmlStreamReader::SkipChildElements);
        if (bHasId)
            mhshPresetNames.insert(id, name);
    }
}

// ---------------------------------------------------------------- stream and image settings

namespace {
const char *kReadProperty = "settingsRead";
}

// Starts a new read. Passing the returned number on to requestVideoStreamConfig lets
// parseVideoStreamConfig find the capabilities that parseStreamCaps filed under it.
quint64 TankConnection::requestStreamCaps(int anChannel)
{
    return requestSetting(eTankStreamCaps, QStringLiteral("GetStreamCaps"), anChannel);
}

quint64 TankConnection::requestVideoStreamConfig(int anChannel, quint64 anRead)
{
    return requestSetting(eTankStreamConfig, QStringLiteral("GetVideoStreamConfig"), anChannel, anRead);
}

quint64 TankConnection::requestImageConfig(int anChannel)
{
    return requestSetting(eTankImageConfig, QStringLiteral("GetImageConfig"), anChannel);
}

quint64 TankConnection::readOf(const QNetworkReply *apReply)
{
    return apReply ? apReply->property(kReadProperty).toULongLong() : 0;
}

// The three request functions above share this. A read is known by its number, which the signals
// of answerSetting repeat, so that a receiver can match an answer to its request.
quint64 TankConnection::requestSetting(int anState, const QString &astrCommand, int anChannel, quint64 anRead)
{
    const quint64 read = anRead ? anRead : ++mnLastRead;
    if (mpSDK) { // logged in through the device library: no settings over HTTP
        // The failure signal goes out before this returns, so a directly connected slot runs while
        // the caller does not yet have the number.
        answerSetting(anState, anChannel, read, false);
        return read;
    }
    mnReqState = anState;
    sendHTTPCmd(QStringLiteral("%1/%2").arg(astrCommand).arg(anChannel), true, tpSearchReq(), QByteArray(),
                QVariantMap{{QLatin1String(kReadProperty), read}});
    return read;
}

void TankConnection::answerSetting(int anState, int anChannel, quint64 anRead, bool abRead)
{
    if (anState == eTankImageConfig) {
        if (abRead)
            emit sig_gotImageInfo(anChannel, anRead);
        else
            emit sig_imageInfoFailed(anChannel, anRead);
        return;
    }
    if (abRead) {
        emit sig_gotStreamInfo(anChannel, anRead);
        return;
    }
    // Capabilities filed for this read wait for parseVideoStreamConfig to take them, which does
    // not happen once the read has failed.
    mhshCapsRead.remove(anRead); // the read failed as a whole
    emit sig_streamInfoFailed(anChannel, anRead);
}

// Edits the document the settings were read from and posts it whole, so elements the client does
// not know go back as they came. aConfig changes only when everything could be written. True means
// posted, not that the recorder accepted it.
bool TankConnection::setImageConfig(tnTank::tsImageConfig &aConfig, int anChannel)
{
    if (aConfig.replyXml.trimmed().isEmpty()) {
        qWarning() << "Error:" << this << "setImageConfig" << "no image settings were read: nothing to post";
        return false;
    }
    QString doc = aConfig.replyXml;
    const struct
    {
        const char *name;
        quint32 bit;
        qint32 value;
    } values[] = {{"bright", tnTank::eImgBright, aConfig.bright},
                  {"contrast", tnTank::eImgContrast, aConfig.contrast},
                  {"hue", tnTank::eImgHue, aConfig.hue},
                  {"saturation", tnTank::eImgSaturation, aConfig.saturation}};
    int written = 0;
    for (const auto &v : values) {
        if (aConfig.unread & v.bit)
            continue; // never read: never written
        // Works on the copy, so giving up after two of four values leaves aConfig.replyXml as it
        // was and sends nothing. An element that was read but cannot be matched, such as one
        // holding CDATA, ends here.
        if (tnTank::replaceElementText(doc, QLatin1String(v.name), QString::number(v.value)) == 0) {
            qWarning() << "Error:" << this << "setImageConfig" << "no element to write" << v.name << "into: nothing posted";
            return false;
        }
        ++written;
    }
    if (written == 0) {
        qWarning() << "Error:" << this << "setImageConfig" << "no image value was read: nothing to post";
        return false;
    }
    aConfig.replyXml = doc;
    mnReqState = eTankSetConfig;
    post(QStringLiteral("SetImageConfig/%1").arg(anChannel), tnTank::encodeXml(doc));
    return true;
}

// Returns the streams handed over, as a mask of eMainStream and eSubStream, which may be fewer
// than asked for; 0 means nothing was sent. The device library is used when it is logged in, and
// an edited copy of the reply over HTTP otherwise.
int TankConnection::setVideoStreamConfig(tnTank::tsStreamConfig &aMain, tnTank::tsStreamConfig &aSub, int anChannel,
                                         const QString &astrChannelId, int anStreams)
{
    const bool bMain = anStreams & tnTank::eMainStream;
    const bool bSub = anStreams & tnTank::eSubStream;
    if (!bMain && !bSub) {
        qWarning() << "Error:" << this << "setVideoStreamConfig" << "no stream to write: nothing sent";
        return 0;
    }
    const QSharedPointer<TankRecorder> rec = recorder();
    tcTankSDK *pSdk = rec ? rec->getSDK() : nullptr;
    if (pSdk && pSdk->isLoggedIn()) {
        pSdk->setVideoConfig(aMain, aSub, astrChannelId, anStreams);
        return anStreams & tnTank::eBothStreams;
    }
    // Both streams are edited in one document and go out in one post. The main stream's copy is
    // the base whenever that stream is to be written; parseVideoStreamConfig gives each stream the
    // whole reply, so the sub stream's item can be found in it too.
    QString doc = (bMain ? aMain : aSub).replyXml;
    if (doc.trimmed().isEmpty()) {
        qWarning() << "Error:" << this << "setVideoStreamConfig" << "no stream settings were read: nothing to post";
        return 0;
    }
    // Each stream goes only into an item of its own; one that cannot be written is not sent.
    int sent = 0;
    for (tnTank::tsStreamConfig *config : {&aMain, &aSub}) {
        const int stream = config == &aMain ? tnTank::eMainStream : tnTank::eSubStream;
        if (!(anStreams & stream))
            continue;
        bool written = false;
        // On failure the text comes back unchanged, so the other stream can still be written: with
        // main refused and sub written, sent is eSubStream alone.
        doc = replaceStreamItem(doc, *config, &written);
        if (written)
            sent |= stream;
        else
            qWarning() << "Error:" << this << "setVideoStreamConfig" << "stream" << config->streamId
                       << "has no item to write its values into: not sent";
    }
    if (!sent)
        return 0;
    if (sent & tnTank::eMainStream)
        aMain.replyXml = doc;
    if (sent & tnTank::eSubStream)
        aSub.replyXml = doc;
    mnReqState = eTankSetConfig;
    post(QStringLiteral("SetVideoStreamConfig/%1").arg(anChannel), tnTank::encodeXml(doc));
    return sent;
}

// Found as the reader finds the stream (an "item" start element at any depth whose id attribute
// is the stream's, outside another stream's item); each value that was read replaces the text of
// the item's child element of that name. Only whole, plain value elements are written: the item
// is left as it came when any read value lacks one.
QString TankConnection::replaceStreamItem(const QString &astrXml, const tnTank::tsStreamConfig &aConfig,
                                          bool *apWritten)
{
    if (apWritten)
        *apWritten = false;
    const struct
    {
        const char *name;
        quint32 bit;
        QString text;
    } values[] = {
        {"resolution", tnTank::eVidResolution, QStringLiteral("%1x%2").arg(aConfig.width).arg(aConfig.height)},
        {"framerate", tnTank::eVidFrameRate, QString::number(aConfig.frameRate)},
        {"bitratetype", tnTank::eVidBitrateType, tnTank::bitrateTypeText(aConfig.bitrateType)},
        {"maxbitrate", tnTank::eVidMaxBitrate, QString::number(aConfig.maxBitrate)},
        {"gop", tnTank::eVidGop, QString::number(aConfig.gop)},
        {"quality", tnTank::eVidQuality, tnTank::qualityText(aConfig.quality)},
    }; // the encoding is not written back
    // Values are escaped here because they are spliced into raw text, not passed through an XML
    // writer. Each name kept here must later turn up in the item.
    QHash<QString, QString> texts; // of the values that were read, by element name
    for (const auto &v : values)
        if (!(aConfig.unread & v.bit))
            texts.insert(QLatin1String(v.name), tnTank::xmlEscaped(v.text));
    if (texts.isEmpty())
        return astrXml;

    // The reader drops a leading byte-order mark from its count.
    const int shift = astrXml.startsWith(QChar(0xFEFF)) ? 1 : 0;
    QXmlStreamReader reader(astrXml.midRef(shift).toString());
    struct tsEdit
    {
        int from, to;
        QString text;
    };
    // Edits are only gathered while reading and are applied after the walk, so one refused value
    // leaves the item untouched. A text in why stops both loops.
    QVector<tsEdit> edits;
    QString why;
    while (why.isEmpty() && tnTank::readToElement(reader, QStringLiteral("item"))) {
        if (reader.attributes().value(QLatin1String("id")) != aConfig.streamId) {
            reader.skipCurrentElement(); // another stream, with whatever it holds
            continue;
        }
        QSet<QString> written;
        while (why.isEmpty() && reader.readNextStartElement()) {
            const QString name = reader.name().toString().toLower();
            if (!texts.contains(name)) {
                reader.skipCurrentElement();
                continue;
            }
            // The text between the start tag and the end tag, when nothing but text is there.
            const int from = int(reader.characterOffset()) + shift;
            bool plain = true;
            while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::EndElement) {
                if (reader.isStartElement()) {
                    plain = false;
                    // Reads the child with its end tag, so that the loop stops only at the value
                    // element's own end tag.
                    reader.skipCurrentElement();
                }
            }
            // characterOffset stands just behind the tag last read. For a gop element that holds
            // 50 and begins at offset 0, from is 5, to is 7 and end is 13, so characters 5 and 6
            // are replaced.
            const int end = int(reader.characterOffset()) + shift;
            const int to = astrXml.lastIndexOf(QLatin1String("</"), end - 1);
            // Checks the offsets against the raw text before anything is cut by them. The "/" test
            // turns down a self-closed element, which has no text to replace, while to may equal
            // from for an empty one with both tags. The end tag at to has to carry this element's
            // name as written.
            const bool whole = !reader.hasError() && from >= 2 && astrXml.at(from - 1) == QLatin1Char('>') &&
                               astrXml.at(from - 2) != QLatin1Char('/') && to >= from && end <= astrXml.size() &&
                               astrXml.at(end - 1) == QLatin1Char('>') &&
                               astrXml.midRef(to + 2).startsWith(reader.qualifiedName());
            if (!plain || !whole) {
                why = QStringLiteral("\"%1\" holds more than a value").arg(name);
                break;
            }
            edits.append({from, to, texts.value(name)});
            written.insert(name);
        }
        if (why.isEmpty() && reader.hasError())
            why = reader.errorString();
        // Every value that was read needs its element. If gop was read but the item has none, the
        // whole item is refused.
        for (auto it = texts.cbegin(); why.isEmpty() && it != texts.cend(); ++it)
            if (!written.contains(it.key()))
                why = QStringLiteral("no element \"%1\"").arg(it.key());
    }
    if (edits.isEmpty() && why.isEmpty())
        why = QStringLiteral("no item");
    if (!why.isEmpty()) {
        qWarning().noquote() << QStringLiteral("TankConnection: stream \"%1\" not written: %2").arg(aConfig.streamId, why);
        return astrXml;
    }
    QString out = astrXml;
    // Goes from the last edit to the first, since a new text of another length moves everything
    // behind it: putting 100 in place of 50 would shift a later edit by one.
    for (int i = edits.size() - 1; i >= 0; --i)
        out.replace(edits[i].from, edits[i].to - edits[i].from, edits[i].text);
    if (apWritten)
        *apWritten = true;
    return out;
}

bool TankConnection::parseStreamCaps(const QByteArray &aabReply, int anChannel, quint64 anRead)
{
    // Starts from the capabilities kept for the channel, so streams this reply leaves out, and the
    // bitrate and gop ranges of the others, carry over. The result is filed under the read and
    // reaches the channel only when parseVideoStreamConfig takes it.
    QHash<QString, tnTank::tsStreamCaps> table = mhshStreamCaps.value(anChannel);
    QXmlStreamReader reader(aabReply);
    QString id;
    tnTank::tsStreamCaps current;
    QSet<QString> seen; // a stream's resolutions are listed anew by each reply
    // The items are taken in document order without regard to nesting. One with an id opens a
    // stream, and one with only maxFrameRate adds a resolution to the stream opened last.
    while (tnTank::readToElement(reader, mstrItem)) {
        const QXmlStreamAttributes attrs = reader.attributes();
        const QString itemId = attrs.value(QStringLiteral("id")).toString();
        const QString maxRate = attrs.value(QStringLiteral("maxFrameRate")).toString();
        if (!itemId.isEmpty()) {
            if (!id.isEmpty())
                table.insert(id, current);
            id = itemId;
            current = table.value(id);
            // A second item with the same id in this reply adds to the list instead of emptying it
            // again.
            if (!seen.contains(id)) {
                current.resolutions.clear();
                seen.insert(id);
            }
        } else if (!maxRate.isEmpty()) {
            tnTank::tsResolutionCap cap;
            cap.maxFrameRate = maxRate.toInt();
            // Only the token right after the start tag is looked at: "1920x1080" with maxFrameRate
            // 25 gives a 1920 by 1080 entry at 25. An empty item gives -1 for both sides.
            reader.readNext();
            readResolution(reader.isCharacters() ? reader.text().toString() : QString(), cap.width, cap.height);
            current.resolutions.append(cap);
        }
    }
    if (id.isEmpty()) {
        qWarning() << "Error:" << this << "parseStreamCaps" << "no stream in the reply";
        return false;
    }
    table.insert(id, current);
    mhshCapsRead.insert(anRead, table);
    return true;
}

bool TankConnection::parseVideoStreamConfig(const QByteArray &aabReply, int anChannel, quint64 anRead)
{
    // The streams this reply names: a stream it no longer names is not kept as the channel's.
    const QHash<QString, tnTank::tsStreamConfig> kept = mhshStreamConfigs.value(anChannel);
    QHash<QString, tnTank::tsStreamConfig> configs;
    // The capabilities of this read when they came before it, else those kept.
    QHash<QString, tnTank::tsStreamCaps> capsTable =
        mhshCapsRead.contains(anRead) ? mhshCapsRead.take(anRead) : mhshStreamCaps.value(anChannel);
    // Read as the decoded text that is kept and posted back: a byte that is invalid for the
    // declared encoding does not stop the reader.
    const QString document = tnTank::decodeXml(aabReply);
    static const QRegularExpression reType(QStringLiteral("streamType=(\\w+)"));
    QXmlStreamReader reader(document);
    bool bRead = false;
    while (tnTank::readToElement(reader, mstrItem)) {
        const QString id = reader.attributes().value(QStringLiteral("id")).toString();
        // Reads the item to its end tag, nested items included, so the search goes on behind it.
        // The keys used below are then plain names such as "gop" and "maxbitrate*min".
        const tnTank::tmSection s = readXMLSectionToHash(reader, false);
        if (id.isEmpty()) // not a stream: nothing could show or write it
            continue;
        // The kept settings supply only what this reply does not set. readStreamValues overwrites
        // each of its values with the reply's or with the default, not with the kept one.
        tnTank::tsStreamConfig config = kept.contains(id) ? kept.value(id) : tnTank::parsedStreamDefaults();
        tnTank::tsStreamCaps caps = capsTable.value(id);
        if (!readStreamValues(s, config))
            continue; // an item without a value does not report its stream
        config.channel = anChannel;
        caps.channel = anChannel;
        config.streamId = id;
        config.name = s.value(QStringLiteral("name"));
        config.streamType = reType.match(config.name).captured(1);
        // A range the reply does not give becomes 0, even if parseStreamCaps carried an older one
        // over.
        caps.minBitrate = s.value(tnTank::attributeKey("maxbitrate", "Min")).toInt();
        caps.maxBitrate = s.value(tnTank::attributeKey("maxbitrate", "Max")).toInt();
        caps.minGop = s.value(tnTank::attributeKey("gop", "Min")).toInt();
        caps.maxGop = s.value(tnTank::attributeKey("gop", "Max")).toInt();
        config.replyXml = document;
        configs.insert(id, config);
        capsTable.insert(id, caps);
        bRead = true;
    }
    // Leaving before the inserts keeps the channel's earlier settings and capabilities.
    if (!bRead) {
        qWarning() << "Error:" << this << "parseVideoStreamConfig" << "no stream in the reply";
        return false;
    }
    mhshStreamConfigs.insert(anChannel, configs);
    mhshStreamCaps.insert(anChannel, capsTable);
    return true;
}

bool TankConnection::parseImageConfig(const QByteArray &aabReply, int anChannel)
{
    tnTank::tsImageConfig config;
    for (qint32 *p : {&config.channel, &config.bright, &config.brightMin, &config.brightMax, &config.contrast,
                      &config.contrastMin, &config.contrastMax, &config.hue, &config.hueMin, &config.hueMax,
                      &config.saturation, &config.saturationMin, &config.saturationMax})
        *p = -1;
    config.replyXml = tnTank::decodeXml(aabReply);
    // All bits start set and are cleared one by one as numbers turn up, so a missing image element
    // leaves everything unread.
    config.unread = tnTank::eImgBright | tnTank::eImgContrast | tnTank::eImgHue | tnTank::eImgSaturation;
    QXmlStreamReader reader(config.replyXml); // as the stream configuration: decoded text
    bool bRead = false;
    if (tnTank::readToElement(reader, QStringLiteral("image"))) {
        const tnTank::tmSection s = readXMLSectionToHash(reader, false);
        const struct
        {
            const char *name;
            quint32 bit;
            qint32 *value, *min, *max;
        } fields[] = {
            {"bright", tnTank::eImgBright, &config.bright, &config.brightMin, &config.brightMax},
            {"contrast", tnTank::eImgContrast, &config.contrast, &config.contrastMin, &config.contrastMax},
            {"hue", tnTank::eImgHue, &config.hue, &config.hueMin, &config.hueMax},
            {"saturation", tnTank::eImgSaturation, &config.saturation, &config.saturationMin, &config.saturationMax},
        };
        for (const auto &f : fields) {
            const QString name = QLatin1String(f.name);
            // An element without a number (empty, blank, closed empty, other text) holds no value.
            bool ok = false;
            const int value = s.value(name).trimmed().toInt(&ok);
            if (!ok)
                continue;
            bRead = true;
            // For a bright element with text 50, min 0 and max 100, this clears eImgBright and
            // stores 50, 0 and 100. setImageConfig then writes the value; one whose bit stays set
            // is left out.
            config.unread &= ~f.bit;
            *f.value = value;
            *f.min = s.value(tnTank::attributeKey(name, QStringLiteral("Min"))).toInt();
            *f.max = s.value(tnTank::attributeKey(name, QStringLiteral("Max"))).toInt();
        }
    }
    if (!bRead) {
        qWarning() << "Error:" << this << "parseImageConfig" << "no image settings in the reply";
        return false;
    }
    mhshImageConfigs.insert(anChannel, config);
    return true;
}
