#include "tankconnection.h"

#include "appglobals.h"
#include "cqldb.h"
#include "logging.h"
#include "tankrecorder.h"
#include "tanksdk.h"
#include "timehelpers.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {
const QString kXmlHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
// Highest channel number: channel keys keep the site id above the low 8 bits.
constexpr int kMaxChannel = 255;

bool named(const QXmlStreamReader &aReader, const QString &astrName)
{
    return aReader.name().compare(astrName, Qt::CaseInsensitive) == 0;
}

// <name type="string"><![CDATA[value]]></name>
QString stringElement(const QString &astrName, const QString &astrValue)
{
    return QStringLiteral("<%1 type=\"string\">").arg(astrName) + tnTank::cdata(astrValue) +
           QStringLiteral("</%1>").arg(astrName);
}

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

// The request state a command is posted in, by its request word; 0 for commands that set none.
int stateOfRequest(const QString &astrRequest)
{
    static const QHash<QString, int> states{
        {QStringLiteral("GetDeviceInfo"), eTankDeviceInfo},
        {QStringLiteral("GetPortConfig"), eTankPortConfig},
        {QStringLiteral("GetChannelList"), eTankChannelList},
        {QStringLiteral("PtzGetPresets"), eTankPresets},
        {QStringLiteral("GetVideoStreamConfig"), eTankStreamConfig},
        {QStringLiteral("SetVideoStreamConfig"), eTankSetConfig},
        {QStringLiteral("SetImageConfig"), eTankSetConfig},
        {QStringLiteral("GetStreamCaps"), eTankStreamCaps},
        {QStringLiteral("GetImageConfig"), eTankImageConfig},
    };
    return states.value(astrRequest.section(QLatin1Char('/'), 0, 0), eTankIdle);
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

TankConnection::TankConnection(tpNetNode apNode) : DVConnection(std::move(apNode))
{
    setPtzCapabilities(true, false, false, true, true, true, true, true, 99, 99);
    // A resent request may still answer one challenge.
    mbAuthRetried = false;
}

TankConnection::~TankConnection()
{
    if (mpSDK) {
        mpSDK = nullptr;
        if (const QSharedPointer<TankRecorder> rec = recorder())
            rec->releaseSDK();
    }
}

tnTank::tmSection TankConnection::readXMLSectionToHash(QXmlStreamReader &aReader, bool abMerge)
{
    return tnTank::readXMLSectionToHash(aReader, abMerge);
}

QSharedPointer<TankRecorder> TankConnection::recorder() const { return qSharedPointerObjectCast<TankRecorder>(mpNode); }

// ---------------------------------------------------------------- connect sequence

void TankConnection::tryConnect(bool abRetry)
{
    if (isActive())
        return;
    HttpConnection::tryConnect(abRetry);
    mnReqState = eTankDeviceInfo;
    if (mpNode && mpNode->isQrCode()) {
        const QSharedPointer<TankRecorder> rec = recorder();
        if (!rec) {
            disConnect();
            return;
        }
        mpSDK = rec->getSDK();
        connect(mpSDK, &tcTankSDK::sig_rspLogin, this, &TankConnection::slot_SDKLogin, Qt::UniqueConnection);
        connect(mpSDK, &tcTankSDK::sig_searchStepComplete, this, &TankConnection::slot_searchStepComplete,
                Qt::UniqueConnection);
        rec->sdkLogin();
        return;
    }
    post(QStringLiteral("GetDeviceInfo"));
}

void TankConnection::disConnect()
{
    mnReqState = eTankIdle;
    HttpConnection::disConnect();
}

bool TankConnection::isActive() const { return mnReqState != eTankIdle; }

bool TankConnection::isConnected() const { return mnReqState > eTankChannelList; }

void TankConnection::post(const QString &astrPath, const QByteArray &aabBody, const tpSearchReq &apSearch)
{
    sendHTTPCmd(astrPath, true, apSearch, aabBody);
}

void TankConnection::sendGetPortConfig()
{
    mnReqState = eTankPortConfig;
    post(QStringLiteral("GetPortConfig"));
}

void TankConnection::sendGetChannelList()
{
    mnReqState = eTankChannelList;
    post(QStringLiteral("GetChannelList"));
}

void TankConnection::sendGetPresets()
{
    mnReqState = eTankPresets;
    post(QStringLiteral("PtzGetPresets"));
}

tpDVChannel TankConnection::newChannel(const QString &astrName, int anChannel, bool abEnabled) const
{
    tpDVChannel ch(new DVChannel(astrName, anChannel, mpNode ? mpNode->name() : QString()));
    ch->setEnabled(abEnabled);
    if (mpNode)
        ch->setStreamList(mpNode->streamList());
    return ch;
}

bool TankConnection::parseGetMaxChann(const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseGetMaxChann"));
    if (!isConfigDocument(aabReply))
        return false;
    mstrError.clear();
    mnMaxChannels = 0;
    QXmlStreamReader reader(aabReply);
    if (tnTank::readToElement(reader, QStringLiteral("chlMaxCount"))) {
        bool ok = false;
        const int n = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
        if (ok && n > 0)
            mnMaxChannels = qMin(n, kMaxChannel);
    }
    for (int i = 1; i <= mnMaxChannels; ++i)
        mmapChannels.insert(i, newChannel(QStringLiteral("IPCamera:%1").arg(i), i, false));
    return true;
}

bool TankConnection::parseGetPortConfig(const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseGetPortConfig"));
    mstrError = QStringLiteral("GetPortConfig bad response");
    if (!isConfigDocument(aabReply))
        return false;
    QXmlStreamReader reader(aabReply);
    if (reader.readNextStartElement() && reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            const bool bRtsp = named(reader, QStringLiteral("rtspPort"));
            const bool bNet = named(reader, QStringLiteral("netPort"));
            bool ok = false;
            int n = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            if (!ok || n < 1 || n > 65534)
                continue;
            if (bRtsp && mpNode) {
                mpNode->setRtspPort(n);
                mstrError.clear();
            } else if (bNet) {
                if (const QSharedPointer<TankRecorder> rec = recorder())
                    rec->setNetPort(n);
            }
        }
    }
    if (!mstrError.isEmpty())
        qWarning() << "Error:" << this << "parseGetPortConfig" << mstrError;
    return true;
}

bool TankConnection::parseGetChannels(const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseGetChannels"));
    mstrError.clear();
    // The whole list is read before anything is kept: a list that is cut or names no
    // channel changes no channel.
    QMap<int, QString> names;
    QXmlStreamReader reader(aabReply);
    if (reader.readNextStartElement() && named(reader, mstrConfig)) {
        while (reader.readNextStartElement()) {
            if (reader.name().toString().toLower() != mstrItem) {
                reader.skipCurrentElement();
                continue;
            }
            const QString name = reader.attributes().value(QStringLiteral("name")).toString();
            bool ok = false;
            const int ch = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            if (!ok || name.isEmpty() || ch < 1 || ch > kMaxChannel)
                continue;
            names.insert(ch, name.compare(QLatin1String("IPCamera"), Qt::CaseInsensitive) == 0
                                 ? QStringLiteral("%1:%2").arg(name).arg(ch)
                                 : name);
        }
    }
    if (reader.hasError() || names.isEmpty()) {
        mstrError = QStringLiteral("GetChannelList bad response");
        qWarning() << "Error:" << this << "parseGetChannels" << mstrError;
        return false;
    }
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const int ch = it.key();
        tpDVChannel channel = newChannel(it.value(), ch, true);
        if (gpSettingsDb) {
            const tpDVChannel stored = qSharedPointerDynamicCast<DVChannel>(gpSettingsDb->findChannel(mpNode, -1, ch));
            if (stored) {
                stored->copyFrom(channel);
                channel = stored;
            }
        }
        if (mpNode)
            channel->setStreamList(mpNode->streamList());
        mmapChannels.insert(ch, channel);
    }
    return true;
}

bool TankConnection::isConfigDocument(const QByteArray &aabReply) const
{
    QXmlStreamReader reader(aabReply);
    if (!reader.readNextStartElement() || !named(reader, mstrConfig))
        return false;
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

void TankConnection::announceChannels(const char *apFunction)
{
    if (const QSharedPointer<TankRecorder> rec = recorder())
        rec->setChannels(mmapChannels);
    const int count = mmapChannels.size();
    emit sig_maxChannels(count);
    LOG_SIG << this << apFunction << "TankConnection::sig_maxChannels" << count;
}

void TankConnection::becomeConnected(const char *apFunction)
{
    mnReqState = eTankConnected;
    emit sig_connected();
    LOG_SIG << this << apFunction << "TankConnection::sig_connected";
    startPendingSearch();
}

void TankConnection::slot_SDKLogin(bool afSuccess)
{
    if (!mpSDK)
        return;
    disconnect(mpSDK, &tcTankSDK::sig_rspLogin, this, &TankConnection::slot_SDKLogin);
    if (!afSuccess) {
        disConnect();
        // No HTTP request was made, so the base has nothing to report: the failure is
        // reported here, once, and the retry armed when it is on.
        reportConnError(QStringLiteral("Login through the device library failed"));
        return;
    }
    mnMaxChannels = qBound(0, mpSDK->videoChannelCount(), kMaxChannel);
    for (int i = 1; i <= mnMaxChannels; ++i)
        mmapChannels.insert(i, newChannel(QStringLiteral("Camera:%1").arg(i), i, false));
    connect(mpSDK, &tcTankSDK::sig_rspChannelStatus, this, &TankConnection::slot_SDKChannelStatus,
            Qt::UniqueConnection);
    mpSDK->requestChannelStatus(mnMaxChannels);
}

void TankConnection::slot_SDKChannelStatus(QVector<tnTank::tsChannelStatus> avctChannels)
{
    if (mpSDK)
        disconnect(mpSDK, &tcTankSDK::sig_rspChannelStatus, this, &TankConnection::slot_SDKChannelStatus);
    for (const tnTank::tsChannelStatus &status : avctChannels) {
        const tpDVChannel ch = mmapChannels.value(status.channel);
        if (!ch)
            continue;
        ch->mChInfo.name = status.name;
        ch->setEnabled(status.online);
    }
    announceChannels("slot_SDKChannelStatus");
    becomeConnected("slot_SDKChannelStatus");
}

// ---------------------------------------------------------------- reply dispatcher

void TankConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    const QNetworkReply::NetworkError error = apReply->error();
    if (error == QNetworkReply::AuthenticationRequiredError &&
        !(apReply->property("retry").toBool() && mbAuthRetried)) {
        HttpConnection::slot_onNetworkReply(apReply);
        return;
    }
    // A reply is handled in the request state only when it answers the request of that state:
    // a late reply of another command (a PTZ step, an earlier setting) is not taken for it.
    const int state =
        stateOfRequest(apReply->property("request").toString()) == mnReqState ? mnReqState : int(eTankIdle);
    LOG_HTTP << "slot_onNetworkReply"
             << (error == QNetworkReply::NoError ? QStringLiteral("success") : replyErrorText(apReply));

    const tpSearchReq search = apReply->property("search").value<tpSearchReq>();
    if (search) {
        if (search->mode & RecordingSearch::eSnapshot) {
            onSnapshotReply(search, apReply, error == QNetworkReply::NoError);
        } else if (error == QNetworkReply::NoError) {
            // Searches read the reply themselves: its bounds are checked on a copy.
            if (mXmlBounds.check(apReply->peek(apReply->bytesAvailable())) == tcTankXmlBounds::eWithin)
                onSearchReqReply(search, apReply);
            else
                failSearch(search, mXmlBounds.errorText());
        } else if (error == QNetworkReply::AuthenticationRequiredError) {
            onSearchReqReply(search, apReply);
        } else {
            failSearch(search, replyErrorText(apReply)); // the listener hears of the failure, not of completion
        }
    } else if (state == eTankDeviceInfo || state == eTankPortConfig || state == eTankChannelList ||
               state == eTankPresets) {
        onConnectStepReply(apReply, state);
        return;
    } else if (state == eTankStreamConfig || state == eTankStreamCaps || state == eTankImageConfig) {
        onSettingsReply(apReply, state);
    }
    HttpConnection::slot_onNetworkReply(apReply);
}

bool TankConnection::readXmlReply(QNetworkReply *apReply, QByteArray *apBody, QString *apRefusal)
{
    *apBody = apReply->readAll();
    if (mXmlBounds.check(*apBody) == tcTankXmlBounds::eWithin)
        return true;
    *apRefusal = mXmlBounds.errorText();
    qWarning() << "Error:" << this << "slot_onNetworkReply" << apReply->property("request").toString() << *apRefusal;
    apBody->clear();
    return false;
}

void TankConnection::onConnectStepReply(QNetworkReply *apReply, int anState)
{
    const QNetworkReply::NetworkError error = apReply->error();
    const QVariant statusValue = apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    // Only a whole reply is read. The preset list is read whatever its HTTP status (a recorder
    // without presets still connects), but not when it did not arrive whole.
    const bool statusError = error >= QNetworkReply::ContentAccessDenied &&
                             error != QNetworkReply::AuthenticationRequiredError && status >= 400;
    if (error != QNetworkReply::NoError && !(anState == eTankPresets && statusError)) {
        failConnectStep(apReply, anState, QString());
        return;
    }
    if (anState != eTankPresets && status != 200) {
        failConnectStep(apReply, anState, QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    QByteArray body;
    QString refusal;
    const bool bRead = readXmlReply(apReply, &body, &refusal);
    switch (anState) {
    case eTankDeviceInfo:
        if (!bRead || !parseGetMaxChann(body)) {
            failConnectStep(apReply, anState, bRead ? QStringLiteral("GetDeviceInfo bad response") : refusal);
            return;
        }
        sendGetPortConfig();
        break;
    case eTankPortConfig:
        if (!bRead || !parseGetPortConfig(body)) {
            failConnectStep(apReply, anState, bRead ? QStringLiteral("GetPortConfig bad response") : refusal);
            return;
        }
        sendGetChannelList();
        break;
    case eTankChannelList:
        if (!bRead || !parseGetChannels(body)) {
            failConnectStep(apReply, anState, bRead ? QStringLiteral("GetChannelList bad response") : refusal);
            return;
        }
        announceChannels("slot_onNetworkReply");
        sendGetPresets();
        break;
    default:
        parsePresets(body);
        becomeConnected("slot_onNetworkReply");
        break;
    }
    HttpConnection::slot_onNetworkReply(apReply);
}

void TankConnection::failConnectStep(QNetworkReply *apReply, int anState, const QString &astrText)
{
    // The sequence ends here; the retry (or the next connect) starts it over.
    mnReqState = eTankIdle;
    const bool bReplyFailed = apReply->error() != QNetworkReply::NoError;
    const QString text = astrText.isEmpty() ? replyErrorText(apReply) : astrText;
    const bool bSearchWaits = hasPendingSearch();
    failPendingSearch(text);
    if (!bSearchWaits && anState == eTankPortConfig && gpMainWindow)
        gpMainWindow->showMessage(QStringLiteral("Error: connecting %1 (try setting video port)").arg(nodeName()), 15);
    // A failed reply is reported once by the base (which also arms the retry); a whole one
    // that is not what was asked is reported here.
    HttpConnection::slot_onNetworkReply(apReply);
    if (!bReplyFailed) {
        mstrError.clear();
        reportConnError(text);
    }
    if (!bSearchWaits && anState == eTankPortConfig)
        disConnect();
}

void TankConnection::onSettingsReply(QNetworkReply *apReply, int anState)
{
    const int ch = tnTank::requestIdOf(apReply);
    auto answer = [this, anState](int anChannel) {
        if (anState == eTankImageConfig)
            emit sig_gotImageInfo(anChannel);
        else
            emit sig_gotStreamInfo(anChannel);
    };
    if (apReply->error() != QNetworkReply::NoError) {
        answer(-1); // the dialog stops waiting; the state stays
        return;
    }
    QByteArray body;
    QString refusal;
    const QVariant statusValue = apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusValue.toInt() != 200 || !readXmlReply(apReply, &body, &refusal)) {
        answer(-1);
        mnReqState = eTankConnected;
        return;
    }
    switch (anState) {
    case eTankStreamConfig:
        answer(parseVideoStreamConfig(body, ch) ? ch : -1);
        mnReqState = eTankConnected;
        break;
    case eTankStreamCaps:
        parseStreamCaps(body, ch);
        requestVideoStreamConfig(ch);
        break;
    default:
        parseImageConfig(body, ch);
        answer(ch);
        mnReqState = eTankConnected;
        break;
    }
}

// ---------------------------------------------------------------- PTZ and presets

void TankConnection::sendPtzCommand(int, int anChannel, int, ePTZCmd aeCommand, int anSpeed, int anPreset)
{
    if (!mmapChannels.contains(anChannel)) {
        qDebug().noquote() << QStringLiteral("Tank: tried to send PTZ command to non-existent channel: %1").arg(anChannel);
        return;
    }
    QString path;
    QStringList lines{kXmlHeader};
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
    post(path, lines.join(QStringLiteral("\r\n")).toUtf8());
}

void TankConnection::parsePresets(const QByteArray &aabReply)
{
    mhshPresetNames.clear();
    QXmlStreamReader reader(aabReply);
    if (!reader.readNextStartElement() || !named(reader, mstrConfig)) {
        qDebug() << "TankConnection: GetPresets response missing config tag";
        return;
    }
    if (!reader.readNextStartElement() || !named(reader, QStringLiteral("presetInfo"))) {
        qDebug() << "TankConnection: GetPresets response missing presetInfo tag";
        return;
    }
    while (reader.readNextStartElement()) {
        if (!named(reader, mstrItem)) {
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

void TankConnection::requestStreamCaps(int anChannel)
{
    if (mpSDK) {
        emit sig_gotStreamInfo(-1);
        return;
    }
    mnReqState = eTankStreamCaps;
    post(QStringLiteral("GetStreamCaps/%1").arg(anChannel));
}

void TankConnection::requestVideoStreamConfig(int anChannel)
{
    if (mpSDK) {
        emit sig_gotStreamInfo(-1);
        return;
    }
    mnReqState = eTankStreamConfig;
    post(QStringLiteral("GetVideoStreamConfig/%1").arg(anChannel));
}

void TankConnection::requestImageConfig(int anChannel)
{
    if (mpSDK) {
        emit sig_gotImageInfo(-1);
        return;
    }
    mnReqState = eTankImageConfig;
    post(QStringLiteral("GetImageConfig/%1").arg(anChannel));
}

void TankConnection::setImageConfig(tnTank::tsImageConfig &aConfig, int anChannel)
{
    if (aConfig.replyXml.trimmed().isEmpty()) {
        qWarning() << "Error:" << this << "setImageConfig" << "no image settings were read: nothing to post";
        return;
    }
    QString doc = aConfig.replyXml;
    tnTank::replaceElementText(doc, QStringLiteral("bright"), QString::number(aConfig.bright));
    tnTank::replaceElementText(doc, QStringLiteral("contrast"), QString::number(aConfig.contrast));
    tnTank::replaceElementText(doc, QStringLiteral("hue"), QString::number(aConfig.hue));
    tnTank::replaceElementText(doc, QStringLiteral("saturation"), QString::number(aConfig.saturation));
    aConfig.replyXml = doc;
    mnReqState = eTankSetConfig;
    post(QStringLiteral("SetImageConfig/%1").arg(anChannel), tnTank::encodeXml(doc));
}

void TankConnection::setVideoStreamConfig(tnTank::tsStreamConfig &aMain, tnTank::tsStreamConfig &aSub, int anChannel,
                                          const QString &astrChannelId)
{
    const QSharedPointer<TankRecorder> rec = recorder();
    tcTankSDK *pSdk = rec ? rec->getSDK() : nullptr;
    if (pSdk && pSdk->isLoggedIn()) {
        pSdk->setVideoConfig(aMain, aSub, astrChannelId);
        return;
    }
    if (aMain.replyXml.trimmed().isEmpty()) {
        qWarning() << "Error:" << this << "setVideoStreamConfig" << "no stream settings were read: nothing to post";
        return;
    }
    QString doc = replaceStreamItem(aMain.replyXml, aMain);
    doc = replaceStreamItem(doc, aSub);
    aMain.replyXml = doc;
    aSub.replyXml = doc;
    mnReqState = eTankSetConfig;
    post(QStringLiteral("SetVideoStreamConfig/%1").arg(anChannel), tnTank::encodeXml(doc));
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

void TankConnection::parseStreamCaps(const QByteArray &aabReply, int anChannel)
{
    QHash<QString, tnTank::tsStreamCaps> &table = mhshStreamCaps[anChannel];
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
    if (!id.isEmpty())
        table.insert(id, current);
}

bool TankConnection::parseVideoStreamConfig(const QByteArray &aabReply, int anChannel)
{
    QHash<QString, tnTank::tsStreamConfig> &configs = mhshStreamConfigs[anChannel];
    // Read as the decoded text that is kept and posted back: a byte that is invalid for the
    // declared encoding does not stop the reader.
    const QString document = tnTank::decodeXml(aabReply);
    static const QRegularExpression reType(QStringLiteral("streamType=(\\w+)"));
    QXmlStreamReader reader(document);
    bool bRead = false;
    while (tnTank::readToElement(reader, mstrItem)) {
        const QString id = reader.attributes().value(QStringLiteral("id")).toString();
        const tnTank::tmSection s = readXMLSectionToHash(reader, false);
        tnTank::tsStreamConfig config = configs.contains(id) ? configs.value(id) : tnTank::parsedStreamDefaults();
        tnTank::tsStreamCaps caps = mhshStreamCaps.value(anChannel).value(id);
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
        mhshStreamCaps[anChannel].insert(id, caps);
        bRead = true;
    }
    if (!bRead)
        qWarning() << "Error:" << this << "parseVideoStreamConfig" << "no stream in the reply";
    return bRead;
}

void TankConnection::parseImageConfig(const QByteArray &aabReply, int anChannel)
{
    tnTank::tsImageConfig config;
    for (qint32 *p : {&config.channel, &config.bright, &config.brightMin, &config.brightMax, &config.contrast,
                      &config.contrastMin, &config.contrastMax, &config.hue, &config.hueMin, &config.hueMax,
                      &config.saturation, &config.saturationMin, &config.saturationMax})
        *p = -1;
    config.replyXml = tnTank::decodeXml(aabReply);
    QXmlStreamReader reader(config.replyXml); // as the stream configuration: decoded text
    if (tnTank::readToElement(reader, QStringLiteral("image"))) {
        const tnTank::tmSection s = readXMLSectionToHash(reader, false);
        auto number = [&s](const char *apKey) { return s.value(QLatin1String(apKey)).toInt(); };
        config.bright = number("bright");
        config.brightMin = number("bright*min");
        config.brightMax = number("bright*max");
        config.contrast = number("contrast");
        config.contrastMin = number("contrast*min");
        config.contrastMax = number("contrast*max");
        config.hue = number("hue");
        config.hueMin = number("hue*min");
        config.hueMax = number("hue*max");
        config.saturation = number("saturation");
        config.saturationMin = number("saturation*min");
        config.saturationMax = number("saturation*max");
    }
    mhshImageConfigs.insert(anChannel, config);
}

// ---------------------------------------------------------------- searches

void TankConnection::startSearch(tpSearchReq apSearch)
{
    if (!apSearch)
        return;
    LOG_CONN << "startSearch" << apSearch->toString();
    if (!isActive()) {
        holdSearch(apSearch);
        tryConnect(false);
        return;
    }
    if (mpSDK) {
        mpSDK->startSearch(apSearch, mpNode);
        return;
    }
    QByteArray body;
    if ((apSearch->mode & RecordingSearch::eRecordingDays) && mpNode &&
        mpNode->recordingDays(apSearch->month).value(apSearch->key(), 0) != 0) {
        const QString start = QDateTime(apSearch->date, QTime(0, 0, 0)).toString(mstrTimeFormat);
        const QString end = QDateTime(apSearch->date, QTime(23, 59, 59)).toString(mstrTimeFormat);
        body = (kXmlHeader + QStringLiteral("<config version=\"1.0\"><search>") +
                stringElement(QStringLiteral("starttime"), start) + stringElement(QStringLiteral("endtime"), end) +
                QStringLiteral("</search></config>"))
                   .toUtf8();
        apSearch->path =
            QStringLiteral("SearchByTime/%1").arg(apSearch->channel ? apSearch->channel->channelNumber() : 0);
        apSearch->mode = RecordingSearch::eRecordTimes;
    }
    post(apSearch->path, body, apSearch);
}

void TankConnection::slot_searchStepComplete(tpSearchReq apSearchReq, tpNetNode, QString astrError)
{
    if (!apSearchReq || !apSearchReq->listener)
        return;
    if (astrError.isEmpty())
        apSearchReq->listener->onSearchComplete(apSearchReq->node.toStrongRef(), apSearchReq->channel);
    else
        apSearchReq->listener->onSearchError(apSearchReq->node.toStrongRef(), apSearchReq->channel, astrError);
}

bool TankConnection::parseTimeInfoResponse(QNetworkReply *apReply) { return parseTimeInfo(apReply->readAll()); }

bool TankConnection::parseTimeInfo(const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseTimeInfoResponse"));
    qint64 offset = utcOffsetSeconds();
    bool bDst = true;
    qint64 dstOffset = 0;
    QXmlStreamReader reader(aabReply);
    while (reader.readNextStartElement()) {
        if (named(reader, mstrDaylightSwitch)) {
            bDst = tnTank::isTrueText(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (named(reader, mstrTimeZone)) {
            const QString zone = reader.readElementText(QXmlStreamReader::SkipChildElements).section(QLatin1Char(','), 0, 0);
            const QStringList parts = splitAtNumber(zone);
            if (!parts.value(1).isEmpty())
                offset = parseUtcOffset(parts.value(1));
            if (parts.size() > 3 && !parts.value(3).isEmpty()) {
                dstOffset = parseUtcOffset(parts.value(3));
                if (dstOffset == 0)
                    dstOffset = 3600;
            }
        }
    }
    if (mpNode) {
        mpNode->mlGmtOffset = offset;
        mpNode->mlDstShift = dstOffset;
        mpNode->mbDst = bDst;
        mpNode->mbTimeInfo = true;
    }
    return true;
}

bool TankConnection::parseSearchReply(tpSearchReq apSearch, QNetworkReply *apReply)
{
    return parseSearchBody(apSearch, apReply->readAll());
}

bool TankConnection::parseSearchBody(const tpSearchReq &apSearch, const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseSearchReply"));
    if (!apSearch || !mpNode)
        return true;
    const int nZero = aabReply.indexOf('\0');
    const QString text = QString::fromLatin1(nZero < 0 ? aabReply : aabReply.left(nZero));
    QByteArray bar(6000, '\0');
    const int key = apSearch->key();
    const int shown = apSearch->channel ? (apSearch->channel->siteId() >= 1 ? apSearch->channel->siteId()
                                                                            : apSearch->channel->channelNumber())
                                        : 0;
    if (apSearch->mode == RecordingSearch::eRecordTimes) {
        const QList<RecordingSegmentRecord> segments = parseSearchRspTank(text);
        LOG_CONN << "parseSearchReply"
                 << QStringLiteral("Got %1 clips for channel %2").arg(segments.size()).arg(shown);
        if (!segments.isEmpty())
            addPlaybackDays(bar, segments, QDateTime(apSearch->date, QTime(0, 0, 0)));
        mpNode->setRecordings(segments, bar, apSearch->month, apSearch->date.day(), key);
        mpNode->noteTodaySearch(apSearch->date, apSearch->channel);
        return true;
    }

    static const QRegularExpression reLines(QStringLiteral("[\\r\\n?]+"));
    const QStringList pieces = text.split(reLines, Qt::SkipEmptyParts);
    LOG_CONN << "parseSearchReply" << QStringLiteral("Got %1 item/dates for channel %2").arg(pieces.size()).arg(shown);
    int month = 0;
    int bits = 0;
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        // Every item of the piece counts: a reply may put all its dates on one line.
        int from = 0;
        for (;;) {
            const int a = piece.indexOf(QLatin1String("<item>"), from);
            const int b = a < 0 ? -1 : piece.indexOf(QLatin1String("</item>"), a);
            if (b < 0)
                break;
            from = b + 7;
            const QDate day = QDate::fromString(piece.mid(a + 6, b - a - 6), QStringLiteral("yyyy-M-d"));
            if (!day.isValid())
                continue;
            const int dayMonth = monthKey(day);
            if (dayMonth != month) {
                if (month != 0)
                    mpNode->addRecordingDays(bits, month, key);
                month = dayMonth;
                bits = 0;
            }
            bits |= 1 << (day.day() - 1);
        }
    }
    if (month != 0)
        mpNode->addRecordingDays(bits, month, key);
    mpNode->addRecordingDays(0, apSearch->month, key);
    apSearch->mode = RecordingSearch::eRecordTimes;
    startSearch(apSearch);
    return false;
}

QList<RecordingSegmentRecord> TankConnection::parseSearchRspTank(const QString &astrText)
{
    ScopeTracer trace(this, QStringLiteral("parseSearchRspTank"));
    QList<RecordingSegmentRecord> result;
    QXmlStreamReader reader(astrText);
    if (!reader.readNextStartElement() || !named(reader, mstrConfig)) {
        qWarning() << "Error:" << this << "parseSearchRspTank" << "bad XML response format (missing config)";
        return result;
    }
    if (!reader.readNextStartElement() || !named(reader, mstrTimeSectionList)) {
        qWarning() << "Error:" << this << "parseSearchRspTank" << "bad XML response format (missing time section)";
        return result;
    }
    int previous = -1;
    while (reader.readNextStartElement()) {
        if (!named(reader, mstrItem)) {
            qWarning() << "Error:" << this << "parseSearchRspTank" << "bad XML response format (missing item)";
            break;
        }
        while (reader.readNextStartElement()) {
            if (!named(reader, mstrStartTime)) {
                reader.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes attrs = reader.attributes();
            const QString seconds = attrs.value(mstrSeconds).toString();
            const QString recType = attrs.value(mstrRecType).toString();
            const QString start = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (seconds.isEmpty() || recType.isEmpty() || start.isEmpty() || seconds.toInt() < 1)
                continue;
            RecordingSegmentRecord seg;
            seg.start = QDateTime::fromString(start, mstrTimeFormat);
            if (!seg.start.isValid())
                continue;
            seg.len = seconds.toInt();
            seg.stream = 2;
            seg.type = recType.compare(QLatin1String("schedule"), Qt::CaseInsensitive) == 0 ? 1
                       : recType.compare(QLatin1String("motion"), Qt::CaseInsensitive) == 0 ? 2
                                                                                              : 3;
            if (previous >= 0) {
                const RecordingSegmentRecord &prev = result.at(previous);
                if (prev.len - seg.len >= (prev.start.msecsTo(seg.start) + 500) / 1000) {
                    result[previous].subSegments.append(seg);
                    continue;
                }
            }
            result.append(seg);
            previous = result.size() - 1;
        }
    }
    return result;
}

// ---------------------------------------------------------------- snapshots

void TankConnection::requestSnapshot(tsSnapshotRequest aRequest)
{
    const int ch = aRequest.mpSource ? aRequest.mpSource->channelNumber() : 0;
    if (!mmapChannels.contains(ch)) {
        qDebug().noquote() << QStringLiteral("Tank: tried to send snapshot command to non-existent channel: %1").arg(ch);
        return;
    }
    if (mpSDK) {
        connect(mpSDK, &tcTankSDK::sig_rspSnapshot, this, &HttpConnection::sig_gotSnapshot, Qt::UniqueConnection);
        mpSDK->requestSnapshot(aRequest, ch);
        return;
    }
    const QString path = QStringLiteral("GetSnapshotByTime/%1").arg(ch);
    const QByteArray body = (kXmlHeader + QStringLiteral("<config version=\"1.0\"><search>") +
                             stringElement(QStringLiteral("time"), aRequest.mdtFrameTime.toString(mstrTimeFormat)) +
                             QStringLiteral("<length type=\"uint16\">10</length>") + QStringLiteral("</search></config>"))
                                .toUtf8();
    post(path, body, queueSnapshot(aRequest, ch, path));
}

void TankConnection::onSnapshotReply(tpSearchReq apSearch, QIODevice *apReply, bool abOk)
{
    QImage picture;
    if (abOk && apReply) {
        const QNetworkReply *reply = qobject_cast<QNetworkReply *>(apReply);
        const QString type = reply ? QString::fromLatin1(reply->rawHeader("Content-Type")) : QString();
        picture = decodeSnapshot(apReply->readAll(), type);
    }
    answerSnapshot(apSearch, picture);
}

QImage TankConnection::decodeSnapshot(const QByteArray &aabBody, const QString &astrContentType)
{
    int codec = 0;
    if (astrContentType.contains(QLatin1String("264")))
        codec = AV_CODEC_ID_H264;
    else if (astrContentType.contains(QLatin1String("265")))
        codec = AV_CODEC_ID_HEVC;
    if (!codec || aabBody.isEmpty())
        return QImage();
    return decodeFrame(codec, aabBody.constData(), aabBody.size());
}
