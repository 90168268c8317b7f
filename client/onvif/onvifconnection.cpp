#include "onvifconnection.h"

#include "onvifnode.h"

#include <QUrl>

using R = tcOnvifReplyReader;

namespace {
const char *const kPropRun = "onvifRun";
// The reply's "content" is an envelope of postRequest, rebuilt for a resend.
const char *const kPropEnvelope = "onvifEnvelope";

// Commands that steer the camera: on the control lane, never behind a read.
bool isControlRequest(int anType)
{
    return anType == eReqContinuousMove || anType == eReqStop || anType == eReqSetPreset || anType == eReqGotoPreset;
}

// Types whose failure still takes the next step of the sequence.
bool stepsOnAnyway(int anType)
{
    switch (anType) {
    case eReqGetPresets:
    case eReqGetAudioSourceConfigurations:
    case eReqGetAudioEncoderConfigurations:
    case eReqContinuousMove:
    case eReqStop:
    case eReqSetPreset:
    case eReqGotoPreset:
    // A refused write leaves the connected camera as it was.
    case eReqSetVideoEncoderConfiguration:
    case eReqSetImagingSettings:
    case eReqUpgradeSystemFirmware:
    case eReqStartFirmwareUpgrade:
        return true;
    default:
        return false;
    }
}

// PTZ commands and the preset read: a refusal of any kind is lost and logged, the connection
// and its video go on.
bool refusalLosesOnlyItself(int anType)
{
    return isControlRequest(anType) || anType == eReqGetPresets;
}

// Reads the camera can stream without: a failure leaves their fields empty and the
// sequence goes on.
bool isOptionalRead(int anType)
{
    switch (anType) {
    case eReqGetVideoSourceConfigurations:
    case eReqGetImagingSettings:
    case eReqGetOptions:
    case eReqGetVideoEncoderConfigurations:
    case eReqGetVideoEncoderConfigurationOptions:
        return true;
    default:
        return false;
    }
}

// A fault whose subcode is NotAuthorized, whatever its prefix or nesting.
bool isNotAuthorized(const tmOnvifReply &amMap)
{
    for (auto it = amMap.cbegin(); it != amMap.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String(":code:subcode")) || !it.key().endsWith(QLatin1String(":value")))
            continue;
        const QString value = it.value().trimmed();
        if (value.mid(value.lastIndexOf(QLatin1Char(':')) + 1).compare(QLatin1String("NotAuthorized"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

const char *const tcOnvifConnection::kLogPrefix = "tcOnvifConnection:";

tcOnvifConnection::tcOnvifConnection(tpNetNode apNode) : HttpConnection(std::move(apNode))
{
    qRegisterMetaType<tnOnvif::tsEncoderConfig>();
    qRegisterMetaType<tnOnvif::tsImagingSettings>();
    for (int s = eOnvifAnalytics; s <= eOnvifImaging; ++s)
        mmServiceUrls.insert(s, tnOnvif::serviceUrl(mpNode ? mpNode->ipAddr() : QString(),
                                                    QString::number(mpNode ? mpNode->webPort() : 0), s));
}

tcOnvifConnection::~tcOnvifConnection() = default;

tcOnvifNode *tcOnvifConnection::onvifNode() const { return qobject_cast<tcOnvifNode *>(mpNode.data()); }

// ---------------------------------------------------------------- lifecycle

void tcOnvifConnection::tryConnect(bool)
{
    // A fresh run whenever nothing is outstanding and the camera is not connected, so the
    // retry timer and the tree's "Connect" bring a camera back.
    if (mbConnected || !onvifNode())
        return;
    if (meState != eHttpDisconnected && meState != eHttpWaitingRetry && meState != eHttpIdle)
        return;
    mRetryTimer.stop();
    // A site editor's check reports once; it does not keep trying.
    mbRetry = !mbTest;
    ++mnRun;
    mnMediaService = eOnvifNoService;
    mhServices.clear();
    mmServiceUrls.clear();
    for (int s = eOnvifAnalytics; s <= eOnvifImaging; ++s)
        mmServiceUrls.insert(s, tnOnvif::serviceUrl(mpNode->ipAddr(), QString::number(mpNode->webPort()), s));
    mmProfileNames.clear();
    mmProfileEncodings.clear();
    mmVideoSources.clear();
    mmAudioSources.clear();
    mmPtzConfigs.clear();
    mmPtzNodes.clear();
    mmPresets.clear();
    mstrLastError.clear();
    mstrError.clear();
    onvifNode()->clearStreamUris();
    onvifNode()->mstrEncoderReadProblem.clear();
    onvifNode()->mstrImagingReadProblem.clear();
    onvifNode()->mstrImagingOptionsReadProblem.clear();
    nextStep(0);
}

void tcOnvifConnection::disConnect()
{
    HttpConnection::disConnect();
    if (tcOnvifNode *node = onvifNode())
        node->clearStreamUris();
    mbConnected = false;
}

bool tcOnvifConnection::isActive() const { return mbConnected; }
bool tcOnvifConnection::isConnected() const { return mbConnected; }
void tcOnvifConnection::tryConnectOnce() { tryConnect(false); }

void tcOnvifConnection::requestSnapshot(tsSnapshotRequest)
{
    qWarning() << "Onvif: Attempted to send snapshot command (not implemented)";
}

QString tcOnvifConnection::profileToken(bool abHigh) const
{
    const tsStreamList list = mpNode ? mpNode->streamList() : tsStreamList();
    if (abHigh || list.streamLo.streamId.isEmpty())
        return list.streamHi.streamId;
    return list.streamLo.streamId;
}

// ---------------------------------------------------------------- transport

QNetworkReply *tcOnvifConnection::postRequest(const tpOnvifSOAPReq &apReq, const QVariantMap &amProperties)
{
    const int service = apReq->service();
    const QString address = mmServiceUrls.value(service);
    const QString ns = requestNamespace(service);
    const QString host = mpNode ? mpNode->ipAddr() : QString();
    QNetworkRequest request{QUrl(address)};
    request.setRawHeader("Connection", "Close");
    request.setRawHeader("Content-Type", QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1/%2\"")
                                             .arg(ns, apReq->operation())
                                             .toUtf8());
    request.setRawHeader("Host", host.toUtf8());
    request.setRawHeader("User-Agent", "RTSPClient");
    // After a 401 every request carries the login, as the base's own do.
    if (mbAuthorize)
        request.setRawHeader("Authorization",
                             authorizationValue(QStringLiteral("POST"), requestTarget(address)).toUtf8());
    QVariantMap props = amProperties;
    props.insert(QLatin1String(kPropEnvelope), true);
    QNetworkReply *reply = sendSoap(request, address, envelopeBytes(apReq, ns), apReq, false, props);
    // The state is the query sequence's: a PTZ command (a running tour's, say) given while the
    // camera is not connected does not keep the next run from starting.
    if (!isControlRequest(apReq->requestType()))
        meState = eHttpCommandPosted;
    return reply;
}

QString tcOnvifConnection::requestNamespace(int anService) const
{
    const QString ns = mhServices.contains(anService)
                           ? R::responseValue(mhServices.value(anService), QStringLiteral("Namespace"))
                           : QString();
    return ns.isEmpty() ? tnOnvif::serviceNamespace(anService) : ns;
}

QByteArray tcOnvifConnection::envelopeBytes(const tpOnvifSOAPReq &apReq, const QString &asNamespace) const
{
    // With WS-Security every call makes a new Nonce and Created.
    return apReq->envelope(asNamespace, mpNode ? mpNode->userId() : QString(), mpNode ? mpNode->userPw() : QString())
        .toUtf8();
}

QNetworkReply *tcOnvifConnection::sendSoap(QNetworkRequest aRequest, const QString &astrAddress,
                                           const QByteArray &aabBody, const tpOnvifSOAPReq &apReq, bool abRetry,
                                           const QVariantMap &amProperties)
{
    QVariantMap props = amProperties;
    props.insert(QStringLiteral("object"), QVariant::fromValue(apReq));
    props.insert(QLatin1String(kPropRun), mnRun);
    // A body with a UsernameToken is made anew for every send: a camera takes a Nonce once.
    const int flags = (isControlRequest(apReq->requestType()) ? eSendControl : 0) |
                      (apReq->mbWsSecurity ? eSendFreshBody : 0);
    // The operation name stands for the request in the base's log lines, never the envelope.
    return submitHTTPRequest(aRequest, apReq->operation(), astrAddress, aabBody, abRetry, true, tpSearchReq(), props,
                             flags, isControlRequest(apReq->requestType()) ? mPtzTag : tsPtzTag());
}

QByteArray tcOnvifConnection::renewBody(const QVariant &aObject, const QVariantMap &amProperties,
                                        const QByteArray &aabBody)
{
    const tpOnvifSOAPReq req = aObject.value<tpOnvifSOAPReq>();
    if (!req || !req->mbWsSecurity)
        return aabBody;
    // Every send carries a UsernameToken of its own, its Created the time it goes out.
    const QByteArray envelope = envelopeBytes(req, requestNamespace(req->service()));
    if (amProperties.value(QLatin1String(kPropEnvelope)).toBool())
        return envelope;
    const QByteArray boundary = amProperties.value(QLatin1String(kPropMtomBoundary)).toByteArray();
    if (!boundary.isEmpty())
        return mtomWithEnvelope(aabBody, boundary, envelope);
    return aabBody;
}

void tcOnvifConnection::post(int anService, int anReqType, const QString &asOperation, const QString &asBody,
                             bool abSecure, const QVariantMap &amProperties)
{
    tpOnvifSOAPReq req(new tsOnvifSOAPReq);
    req->init(abSecure, anService, anReqType, asOperation, asBody);
    postRequest(req, amProperties);
}

tmOnvifReply tcOnvifConnection::read(QIODevice *apReply, const QString &asOperation, const QString &asItem)
{
    // An aborted reply has no body to read.
    const QByteArray body = apReply->isOpen() ? apReply->readAll() : QByteArray();
    const quint64 invalidBefore = mReader.counters().mlInvalid;
    const tmOnvifReply map = mReader.parseEnvelope(body, asOperation, asItem, true, true, true);
    // The camera's own fault, not the one made up for a reply that is no SOAP at all.
    mbLastReadFault = map.contains(QStringLiteral(":fault")) && mReader.counters().mlInvalid == invalidBefore;
    mbLastReadNotAuthorized = mbLastReadFault && isNotAuthorized(map);
    mstrLastReadReason = mbLastReadFault ? map.value(QStringLiteral(":reason:text")) : QString();
    return map;
}

tmOnvifReply tcOnvifConnection::readNext(const QString &asOperation, const QString &asItem)
{
    return mReader.parseEnvelope(QByteArray(), asOperation, asItem, true, true, false);
}

// ---------------------------------------------------------------- device service

void tcOnvifConnection::sendGetSystemDateAndTime()
{
    post(eOnvifDevice, eReqGetSystemDateAndTime, QStringLiteral("GetSystemDateAndTime"), QString(), false);
}

void tcOnvifConnection::sendGetServices()
{
    post(eOnvifDevice, eReqGetServices, QStringLiteral("GetServices"),
         tnOnvif::xmlElementText(QStringLiteral("IncludeCapability"), QStringLiteral("true")), false);
}

void tcOnvifConnection::sendGetDeviceInformation()
{
    post(eOnvifDevice, eReqGetDeviceInformation, QStringLiteral("GetDeviceInformation"), QString(), true);
}

bool tcOnvifConnection::onGetSystemDateAndTime(QIODevice *apReply)
{
    return !read(apReply, QStringLiteral("GetSystemDateAndTime")).contains(QStringLiteral(":fault"));
}

bool tcOnvifConnection::onGetServices(QIODevice *apReply)
{
    const QString op = QStringLiteral("GetServices");
    const QString item = QStringLiteral("Service");
    tmOnvifReply map = read(apReply, op, item);
    if (map.contains(QStringLiteral(":fault"))) {
        qDebug() << kLogPrefix << "Get services response returned a fault";
        return false;
    }
    mhServices.clear();
    mmServiceUrls.clear();
    const QString host = mpNode ? mpNode->ipAddr() : QString();
    const int port = mpNode ? mpNode->webPort() : 0;
    for (; !map.isEmpty(); map = readNext(op, item)) {
        const int service = tnOnvif::serviceByNamespace.value(R::responseValue(map, QStringLiteral("Namespace")), -1);
        if (service < 0)
            continue;
        QUrl url(R::responseValue(map, QStringLiteral("XAddr")).trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            qDebug() << kLogPrefix << "Skipped a service without a usable address";
            continue;
        }
        // The camera's path, scheme and query; the configured host and web port.
        url.setHost(host, QUrl::DecodedMode);
        url.setPort(port);
        mhServices.insert(service, map);
        mmServiceUrls.insert(service, url.url());
    }
    mnMediaService = mhServices.contains(eOnvifMedia2) ? eOnvifMedia2
                     : mhServices.contains(eOnvifMedia) ? eOnvifMedia
                                                        : eOnvifNoService;
    if (tcOnvifNode *node = onvifNode()) {
        const tmOnvifReply device = mhServices.value(eOnvifDevice);
        auto capability = [&device](const char *apName) {
            const QString key = QStringLiteral(":%1:%1:%2*%3")
                                    .arg(QStringLiteral("Capabilities"), QStringLiteral("System"), QLatin1String(apName))
                                    .toLower();
            return device.value(key).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        };
        node->mbHttpFirmwareUpgrade = capability("HttpFirmwareUpgrade");
        node->mbFirmwareUpgrade = capability("FirmwareUpgrade");
    }
    return true;
}

bool tcOnvifConnection::onGetDeviceInformation(QIODevice *apReply)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("GetDeviceInformation"));
    if (map.contains(QStringLiteral(":fault"))) {
        qDebug() << kLogPrefix << "Get device information response returned a fault";
        return false;
    }
    if (tcOnvifNode *node = onvifNode()) {
        node->mstrModel = R::identityText(map, QStringLiteral("Model"));
        node->mstrFirmwareVersion = R::identityText(map, QStringLiteral("FirmwareVersion"));
    }
    return true;
}

// ---------------------------------------------------------------- sequence

void tcOnvifConnection::nextStep(int anReqType)
{
    tcOnvifNode *node = onvifNode();
    if (!node)
        return;
    switch (anReqType) {
    case 0:
        sendGetSystemDateAndTime();
        break;
    case eReqGetSystemDateAndTime:
        sendGetServices();
        break;
    case eReqGetServices:
        sendGetDeviceInformation();
        break;
    case eReqGetDeviceInformation:
        sendGetProfiles();
        break;
    case eReqGetProfiles:
        sendGetConfigurations(eReqGetVideoSourceConfigurations);
        break;
    case eReqGetVideoSourceConfigurations:
        mbImagingSetPending = false;
        // Without a video source there is nothing to ask the imaging service about.
        if (mmVideoSources.isEmpty()) {
            if (node->mstrImagingReadProblem.isEmpty())
                node->mstrImagingReadProblem = QStringLiteral("the camera reports no video source");
            sendGetConfigurations(eReqGetVideoEncoderConfigurations);
        } else {
            sendGetImagingSettings();
        }
        break;
    case eReqGetImagingSettings:
        sendGetImagingOptions();
        break;
    case eReqGetOptions:
        sendGetConfigurations(eReqGetVideoEncoderConfigurations);
        break;
    case eReqGetVideoEncoderConfigurations:
    case eReqGetVideoEncoderConfigurationOptions:
        optionsLoop();
        break;
    case eReqGetAudioSourceConfigurations:
        if (!mmAudioSources.isEmpty()) {
            sendGetConfigurations(eReqGetAudioEncoderConfigurations);
            break;
        }
        node->clearStreamUris();
        addressLoop();
        break;
    case eReqGetAudioEncoderConfigurations:
        node->clearStreamUris();
        addressLoop();
        break;
    case eReqGetStreamUri:
        addressLoop();
        break;
    // PTZ queries, after connect.
    case eReqGetConfigurations:
        sendGetPtzNodes();
        break;
    case eReqGetNodes:
        sendGetPresets();
        break;
    case eReqGetPresets:
        meState = eHttpIdle;
        break;
    default:
        break;
    }
}

void tcOnvifConnection::noteUnread(int anType, const QString &astrOperation, const QString &astrWhy,
                                   bool abRestSkipped)
{
    tcOnvifNode *node = onvifNode();
    if (!node)
        return;
    const QString problem = QStringLiteral("%1 %2").arg(astrOperation, astrWhy);
    switch (anType) {
    case eReqGetVideoSourceConfigurations:
    case eReqGetImagingSettings:
        node->mstrImagingReadProblem = problem;
        break;
    case eReqGetOptions:
        node->mstrImagingOptionsReadProblem = problem;
        break;
    case eReqGetVideoEncoderConfigurations:
        node->mstrEncoderReadProblem = problem;
        return;
    default:
        break;
    }
    // The reads after one not answered are not asked: the sequence goes to the stream addresses.
    if (abRestSkipped && anType != eReqGetVideoEncoderConfigurationOptions)
        node->mstrEncoderReadProblem = QStringLiteral("not asked, as %1 was %2").arg(astrOperation, astrWhy);
}

void tcOnvifConnection::optionsLoop()
{
    tcOnvifNode *node = onvifNode();
    for (auto it = mmProfileNames.cbegin(); it != mmProfileNames.cend(); ++it) {
        tnOnvif::tsProfileInfo &profile = node->profile(it.key());
        if (!profile.mmOptions.isEmpty())
            continue;
        // Marked as asked before the answer comes.
        profile.mmOptions.insert(tnOnvif::encodingIds.value(QStringLiteral("jpeg")), tnOnvif::tsEncoderOptions());
        sendGetConfigurationOptions(eReqGetVideoEncoderConfigurationOptions, it.key());
        return;
    }
    sendGetConfigurations(eReqGetAudioSourceConfigurations);
}

void tcOnvifConnection::addressLoop()
{
    tcOnvifNode *node = onvifNode();
    const QMap<QString, QString> uris = node->streamUris();
    for (auto it = mmProfileNames.cbegin(); it != mmProfileNames.cend(); ++it) {
        if (uris.contains(it.key()))
            continue;
        node->setStreamUri(it.key(), QStringLiteral("rtsp://"));
        sendGetStreamUri(it.key());
        return;
    }
    bool any = false;
    for (const QString &uri : uris)
        any = any || !uri.isEmpty();
    if (!any) {
        // Nothing to play: not connected.
        mstrLastError = QStringLiteral("No stream address from %1").arg(nodeName());
        mstrError = mstrLastError;
        qDebug() << kLogPrefix << "No stream address received";
        reportConnError(mstrLastError);
        return;
    }
    mbConnected = true;
    LOG_SIG << "tcOnvifConnection" << "sig_connected" << nodeName();
    emit sig_connected();
    if (mbConnected && mhServices.contains(eOnvifPtz))
        sendGetPtzConfigurations();
}

// ---------------------------------------------------------------- dispatcher

bool tcOnvifConnection::runParser(int anReqType, QIODevice *apReply, QNetworkReply *apNetReply)
{
    switch (anReqType) {
    case eReqGetDeviceInformation: return onGetDeviceInformation(apReply);
    case eReqGetServices: return onGetServices(apReply);
    case eReqGetSystemDateAndTime: return onGetSystemDateAndTime(apReply);
    case eReqGetProfiles: return onGetProfiles(apReply);
    case eReqGetStreamUri: return onGetStreamUri(apReply, apNetReply->property("Token").toString());
    case eReqGetVideoSourceConfigurations:
    case eReqGetAudioSourceConfigurations:
    case eReqGetAudioEncoderConfigurations: return onGetConfigurations(anReqType, apReply);
    case eReqGetVideoEncoderConfigurations: return onGetVideoEncoderConfigurations(apReply);
    case eReqGetVideoEncoderConfigurationOptions:
        return onGetVideoEncoderConfigurationOptions(apReply, apNetReply->property("ProfileToken").toString());
    case eReqGetImagingSettings:
        return onGetImagingSettings(apReply, apNetReply->property("SourceToken").toString(),
                                    apNetReply->property("Name").toString());
    case eReqGetOptions: return onGetImagingOptions(apReply, apNetReply->property("SourceToken").toString());
    // PTZ.
    case eReqGetConfigurations: return onGetPtzConfigurations(apReply);
    case eReqGetNodes: return onGetPtzNodes(apReply);
    case eReqGetPresets: return onGetPresets(apReply);
    case eReqContinuousMove: return onContinuousMove(apReply);
    case eReqStop: return onStop(apReply);
    case eReqSetPreset: return onSetPreset(apReply);
    case eReqGotoPreset: return onGotoPreset(apReply);
    // Configuration writes and firmware.
    case eReqSetVideoEncoderConfiguration: return onSetVideoEncoderConfiguration(apReply, apNetReply);
    case eReqSetImagingSettings: return onSetImagingSettings(apReply, apNetReply);
    case eReqStartFirmwareUpgrade: return onStartFirmwareUpgrade(apReply, apNetReply);
    case eReqUpgradeSystemFirmware: return onUpgradeSystemFirmware(apReply);
    default: return false;
    }
}

void tcOnvifConnection::resendWithToken(const tpOnvifSOAPReq &apReq, QNetworkReply *apReply)
{
    // Refused for want of the token: sent once more with it. Only a refusal of a request that
    // carried it means wrong credentials.
    qDebug() << kLogPrefix << apReq->operation() << "sent again with a UsernameToken";
    tpOnvifSOAPReq secured(new tsOnvifSOAPReq(*apReq));
    secured->mbWsSecurity = true;
    apReply->deleteLater();
    postRequest(secured);
}

int tcOnvifConnection::answerFailedWrite(int anType, QNetworkReply *apReply)
{
    int type = anType;
    if (type == eReqUpgradeSystemFirmware || type == eReqStartFirmwareUpgrade)
        emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), false,
                                      QStringLiteral("Request failed: %1").arg(apReply->errorString()));
    else if (type == eReqSetVideoEncoderConfiguration)
        emit sig_gotSetEncCfgRsp(tnOnvif::tsEncoderConfig(), mstrLastError, false);
    else if (type == eReqSetImagingSettings)
        emit sig_gotSetImgSettingsRsp(tnOnvif::tsImagingSettings(), mstrLastError, false);
    else if (type == eReqGetImagingSettings && mbImagingSetPending) {
        // The write's read-back failed: the write is answered, not the connection.
        mbImagingSetPending = false;
        emit sig_gotSetImgSettingsRsp(tnOnvif::tsImagingSettings(), mstrLastError, false);
        type = eReqSetImagingSettings;
    }
    if (type == eReqSetImagingSettings)
        mbImagingSetPending = false;
    return type;
}

void tcOnvifConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    const tpOnvifSOAPReq req = apReply->property("object").value<tpOnvifSOAPReq>();
    if (!req || apReply->property(kPropRun).toInt() != mnRun || meState == eHttpDisconnected) {
        apReply->deleteLater();
        return;
    }
    int type = req->requestType();
    mstrError.clear();
    bool ok = false;
    const bool netError = apReply->error() != QNetworkReply::NoError;
    const bool challenge = apReply->error() == QNetworkReply::AuthenticationRequiredError;
    if (netError) {
        const quint64 invalidBefore = mReader.counters().mlInvalid;
        const tmOnvifReply map = read(apReply, QStringLiteral("GetDeviceInformation"));
        // A body that is no SOAP at all says nothing: the transport's own text does.
        const bool fault = map.contains(QStringLiteral(":fault")) && mReader.counters().mlInvalid == invalidBefore;
        mstrLastError = fault ? QStringLiteral("Error response from site: %1").arg(map.value(QStringLiteral(":reason:text")))
                              : QStringLiteral("%1 : reqType=%2").arg(replyErrorText(apReply)).arg(type);
        mstrError = mstrLastError;
        qDebug() << kLogPrefix << req->operation() << "failed:" << mstrLastError;
        if (fault && !challenge && !req->mbWsSecurity && isNotAuthorized(map)) {
            resendWithToken(req, apReply);
            return;
        }
        if (fault && type == eReqGetStreamUri && apReply->error() != QNetworkReply::AuthenticationRequiredError) {
            // A profile the camera will not stream: no address for it, the others go on.
            if (tcOnvifNode *node = onvifNode())
                node->setStreamUri(apReply->property("Token").toString(), QString());
            ok = true;
        }
        // PTZ: a fault with an HTTP error status is the camera's answer all the same.
        if (fault && isPtzRequest(type) && apReply->error() != QNetworkReply::AuthenticationRequiredError)
            ok = ptzFaultResult(type);
        // A 401 is answered after the base: a resend is no answer yet.
        if (!challenge)
            type = answerFailedWrite(type, apReply);
    } else {
        mstrLastError.clear();
        const bool readBack = type == eReqGetImagingSettings && mbImagingSetPending;
        mbLastReadNotAuthorized = false;
        mbLastReadFault = false;
        const quint64 documentsBefore = mReader.counters().mlDocuments;
        ok = runParser(type, apReply, apReply);
        const QString refusal = mReader.counters().mlDocuments != documentsBefore ? mReader.refusal() : QString();
        // Some cameras refuse with HTTP 200: the same refusal as with 400, and with the token the
        // same reason.
        if (!ok && !req->mbWsSecurity && mbLastReadNotAuthorized) {
            resendWithToken(req, apReply);
            return;
        }
        // A fault answered with HTTP 200 names its reason as one with an error status does.
        if (!ok && mbLastReadFault)
            mstrLastError = QStringLiteral("Error response from site: %1").arg(mstrLastReadReason);
        if (readBack && !ok) {
            mbImagingSetPending = false;
            emit sig_gotSetImgSettingsRsp(tnOnvif::tsImagingSettings(), QStringLiteral("Set imaging settings failed."),
                                          false);
        }
        if (readBack)
            type = eReqSetImagingSettings;
        if (type == eReqSetImagingSettings && !readBack) {
            mbImagingSetPending = ok;
            if (ok) {
                // The written source is read back; its answer reports the write.
                const tnOnvif::tsImagingSettings written =
                    apReply->property("ImagingSettings").value<tnOnvif::tsImagingSettings>();
                apReply->deleteLater();
                sendGetImagingSettingsFor(written.msSourceToken, written.msName);
                return;
            }
        }
        // A reply the reader refused for a bound says so; any other unusable one, its type.
        if (!ok && mstrLastError.isEmpty())
            mstrLastError = !refusal.isEmpty() ? refusal : QStringLiteral("Bad response for request type %1").arg(type);
    }
    apReply->deleteLater();
    if (ok) {
        nextStep(type);
        return;
    }
    if (stepsOnAnyway(type) && !challenge) {
        nextStep(type);
        return;
    }
    // A read the camera answered with a failure leaves its fields empty. One it did not answer
    // within its time-out goes on to the stream addresses: the reads after it would wait as
    // long again. A camera gone altogether (refused, reset) ends the run like any other.
    const bool answered = !netError || apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const bool timedOut = netError && apReply->error() == QNetworkReply::OperationCanceledError;
    if (isOptionalRead(type) && answered && !challenge) {
        qDebug() << kLogPrefix << req->operation() << "left empty, the sequence goes on";
        noteUnread(type, req->operation(), QStringLiteral("failed: %1").arg(mstrLastError), false);
        nextStep(type);
        return;
    }
    if (isOptionalRead(type) && timedOut) {
        qDebug() << kLogPrefix << req->operation() << "not answered, going on to the stream addresses";
        noteUnread(type, req->operation(), QStringLiteral("not answered (%1)").arg(replyErrorText(apReply)), true);
        if (tcOnvifNode *node = onvifNode())
            node->clearStreamUris();
        addressLoop();
        return;
    }
    if (challenge && refusalLosesOnlyItself(type)) {
        // A login that may watch but not steer: the 401 is answered once, a second one loses the
        // command, not the connection.
        if (!onNetAuthRequired(apReply)) {
            qDebug().noquote() << kLogPrefix << req->operation() << "refused, not sent again:" << mstrLastError;
            nextStep(type);
        }
        return;
    }
    if (netError) {
        // The base answers a 401 with one resend (with a new UsernameToken, renewBody), or
        // reports the failure and arms the retry.
        HttpConnection::slot_onNetworkReply(apReply);
        if (challenge && !isResent(apReply))
            answerFailedWrite(type, apReply);
        return;
    }
    // A reply the parser could not use ends the run as a failure.
    mstrError = mstrLastError;
    reportConnError(mstrLastError);
}
