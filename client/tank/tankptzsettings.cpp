// PTZ commands, presets, and the stream and image settings of a tank connection.
#include "tankconnection.h"

#include "tankrecorder.h"
#include "tanksdk.h"

#include <QNetworkReply>
#include <algorithm>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {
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

// Replaces every match of the pattern by the text, which is taken literally.
QString replaceAllLiteral(const QString &astrText, const QRegularExpression &aPattern, const QString &astrWith)
{
    QString out;
    int nFrom = 0;
    QRegularExpressionMatchIterator it = aPattern.globalMatch(astrText);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += astrText.midRef(nFrom, m.capturedStart() - nFrom);
        out += astrWith;
        nFrom = m.capturedEnd();
    }
    out += astrText.midRef(nFrom);
    return out;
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
    if (aeCommand == ePTZ_GoToPreset ||
        (aeCommand == ePTZ_SetPreset && mhshPresetNames.contains(anPreset))) {
        path = (aeCommand == ePTZ_GoToPreset ? QStringLiteral("PtzGotoPreset/%1")
                                             : QStringLiteral("PtzModifyPresetPosition/%1"))
                   .arg(anChannel);
        lines << QStringLiteral("<presetInfo version=\"1.0\">") << id << QStringLiteral("</presetInfo>");
    } else if (aeCommand == ePTZ_SetPreset) {
        const QList<QString> used = mhshPresetNames.values();
        int i = anPreset;
        QString name = QStringLiteral("CQP%1").arg(i);
        while (used.contains(name))
            name = QStringLiteral("CQP%1").arg(++i);
        mhshPresetNames.insert(anPreset, name);
        path = QStringLiteral("PtzAddPreset/%1").arg(anChannel);
        lines << QStringLiteral("<presetInfo version=\"1.0\">")
              << QStringLiteral("<name>") + tnTank::cdata(name) + QStringLiteral("</name>") << id
              << QStringLiteral("</presetInfo>");
    } else {
        const int level = qBound(1, anSpeed * 8 / 100, 8);
        path = QStringLiteral("PtzControl/%1/%2").arg(anChannel).arg(ptzWord(aeCommand));
        lines << QStringLiteral("<actionInfo version=\"1.0\">") << QStringLiteral("<speed>%1</speed>").arg(level)
              << QStringLiteral("</actionInfo>");
    }
    sendControlCmd(path, true, lines.join(QStringLiteral("\r\n")).toUtf8(), ptzTag(aeCommand, anSite, anChannel));
}

void TankConnection::parsePresets(const QByteArray &aabReply)
{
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
    while (reader.readNextStartElement()) {
        if (!tnTank::isNamed(reader, mstrItem)) {
            reader.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attrs = reader.attributes();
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

quint64 TankConnection::requestSetting(int anState, const QString &astrCommand, int anChannel, quint64 anRead)
{
    const quint64 read = anRead ? anRead : ++mnLastRead;
    if (mpSDK) { // logged in through the device library: no settings over HTTP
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
    mhshCapsRead.remove(anRead); // the read failed as a whole
    emit sig_streamInfoFailed(anChannel, anRead);
}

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

bool TankConnection::setVideoStreamConfig(tnTank::tsStreamConfig &aMain, tnTank::tsStreamConfig &aSub, int anChannel,
                                          const QString &astrChannelId, int anStreams)
{
    const bool bMain = anStreams & tnTank::eMainStream;
    const bool bSub = anStreams & tnTank::eSubStream;
    if (!bMain && !bSub) {
        qWarning() << "Error:" << this << "setVideoStreamConfig" << "no stream to write: nothing sent";
        return false;
    }
    const QSharedPointer<TankRecorder> rec = recorder();
    tcTankSDK *pSdk = rec ? rec->getSDK() : nullptr;
    if (pSdk && pSdk->isLoggedIn()) {
        pSdk->setVideoConfig(aMain, aSub, astrChannelId, anStreams);
        return true;
    }
    QString doc = (bMain ? aMain : aSub).replyXml;
    if (doc.trimmed().isEmpty()) {
        qWarning() << "Error:" << this << "setVideoStreamConfig" << "no stream settings were read: nothing to post";
        return false;
    }
    if (bMain)
        doc = replaceStreamItem(doc, aMain);
    if (bSub)
        doc = replaceStreamItem(doc, aSub);
    if (bMain)
        aMain.replyXml = doc;
    if (bSub)
        aSub.replyXml = doc;
    mnReqState = eTankSetConfig;
    post(QStringLiteral("SetVideoStreamConfig/%1").arg(anChannel), tnTank::encodeXml(doc));
    return true;
}

QString TankConnection::replaceStreamItem(const QString &astrXml, const tnTank::tsStreamConfig &aConfig)
{
    const QRegularExpression re(
        QStringLiteral("<item id=\"%1\">[\\s\\S]*?</item>").arg(QRegularExpression::escape(aConfig.streamId)));
    const QRegularExpressionMatch m = re.match(astrXml);
    if (!m.hasMatch())
        return astrXml;
    QString item = m.captured(0);
    tnTank::replaceElementText(item, QStringLiteral("resolution"),
                               QStringLiteral("%1x%2").arg(aConfig.width).arg(aConfig.height));
    tnTank::replaceElementText(item, QStringLiteral("framerate"), QString::number(aConfig.frameRate));
    tnTank::replaceElementText(item, QStringLiteral("bitratetype"), tnTank::bitrateTypeText(aConfig.bitrateType));
    tnTank::replaceElementText(item, QStringLiteral("maxbitrate"), QString::number(aConfig.maxBitrate));
    tnTank::replaceElementText(item, QStringLiteral("gop"), QString::number(aConfig.gop));
    tnTank::replaceElementText(item, QStringLiteral("quality"), tnTank::qualityText(aConfig.quality));
    return replaceAllLiteral(astrXml, re, item);
}

bool TankConnection::parseStreamCaps(const QByteArray &aabReply, int anChannel, quint64 anRead)
{
    QHash<QString, tnTank::tsStreamCaps> table = mhshStreamCaps.value(anChannel);
    QXmlStreamReader reader(aabReply);
    QString id;
    tnTank::tsStreamCaps current;
    QSet<QString> seen; // a stream's resolutions are listed anew by each reply
    while (tnTank::readToElement(reader, mstrItem)) {
        const QXmlStreamAttributes attrs = reader.attributes();
        const QString itemId = attrs.value(QStringLiteral("id")).toString();
        const QString maxRate = attrs.value(QStringLiteral("maxFrameRate")).toString();
        if (!itemId.isEmpty()) {
            if (!id.isEmpty())
                table.insert(id, current);
            id = itemId;
            current = table.value(id);
            if (!seen.contains(id)) {
                current.resolutions.clear();
                seen.insert(id);
            }
        } else if (!maxRate.isEmpty()) {
            tnTank::tsResolutionCap cap;
            cap.maxFrameRate = maxRate.toInt();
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
        const tnTank::tmSection s = readXMLSectionToHash(reader, false);
        if (id.isEmpty()) // not a stream: nothing could show or write it
            continue;
        static const char *const kValues[] = {"resolution", "framerate",  "bitratetype", "maxbitrate",
                                              "encodetype", "gop",        "quality"};
        if (std::none_of(std::begin(kValues), std::end(kValues),
                         [&s](const char *apName) { return !s.value(QLatin1String(apName)).trimmed().isEmpty(); }))
            continue; // an item without a value does not report its stream
        tnTank::tsStreamConfig config = kept.contains(id) ? kept.value(id) : tnTank::parsedStreamDefaults();
        tnTank::tsStreamCaps caps = capsTable.value(id);
        config.channel = anChannel;
        caps.channel = anChannel;
        config.streamId = id;
        config.name = s.value(QStringLiteral("name"));
        config.streamType = reType.match(config.name).captured(1);
        readResolution(s.value(QStringLiteral("resolution")), config.width, config.height);
        config.frameRate = s.value(QStringLiteral("framerate")).toInt();
        config.bitrateType = tnTank::isCBR(s.value(QStringLiteral("bitratetype"))) ? 1 : 0;
        caps.minBitrate = s.value(tnTank::attributeKey("maxbitrate", "Min")).toInt();
        caps.maxBitrate = s.value(tnTank::attributeKey("maxbitrate", "Max")).toInt();
        config.maxBitrate = s.value(QStringLiteral("maxbitrate")).toInt();
        config.encoding = tnTank::encodingFromText(s.value(QStringLiteral("encodetype")));
        caps.minGop = s.value(tnTank::attributeKey("gop", "Min")).toInt();
        caps.maxGop = s.value(tnTank::attributeKey("gop", "Max")).toInt();
        config.gop = s.value(QStringLiteral("gop")).toInt();
        config.quality = tnTank::qualityFromText(s.value(QStringLiteral("quality")));
        config.replyXml = document;
        configs.insert(id, config);
        capsTable.insert(id, caps);
        bRead = true;
    }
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
