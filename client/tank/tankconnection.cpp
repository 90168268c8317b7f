// The connect sequence (over HTTP or the device library) and the reply dispatcher of a tank
// connection; PTZ and settings are in tankptzsettings.cpp, searches in tanksearch.cpp.
#include "tankconnection.h"

#include "appglobals.h"
#include "cqldb.h"
#include "logging.h"
#include "tankconnectreplies.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QNetworkReply>
#include <QSet>
#include <QXmlStreamReader>

namespace {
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

// A read of a channel's stream or image settings.
bool isSettingsRead(int anState)
{
    return anState == eTankStreamConfig || anState == eTankStreamCaps || anState == eTankImageConfig;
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
    // The device-library login goes with the connection, and the plays on it with the login;
    // the next connect logs in afresh.
    if (mpSDK && mpSDK->isLoggedIn())
        mpSDK->logout(true);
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
    int count = 0;
    if (!tnTank::readMaxChannels(aabReply, &count))
        return false;
    mstrError.clear();
    mnMaxChannels = count;
    for (int i = 1; i <= mnMaxChannels; ++i)
        mmapChannels.insert(i, newChannel(QStringLiteral("IPCamera:%1").arg(i), i, false));
    return true;
}

bool TankConnection::parseGetPortConfig(const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseGetPortConfig"));
    mstrError = QStringLiteral("GetPortConfig bad response");
    int rtsp = 0;
    int net = 0;
    if (!tnTank::readPortConfig(aabReply, &rtsp, &net))
        return false;
    if (rtsp && mpNode) {
        mpNode->setRtspPort(rtsp);
        mstrError.clear();
    }
    if (net) {
        if (const QSharedPointer<TankRecorder> rec = recorder())
            rec->setNetPort(net);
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
    if (!tnTank::readChannelList(aabReply, &names)) {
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
    if (mpSDK->videoChannelCount() > tnTank::kMaxChannel)
        qWarning() << "Warning:" << this << "slot_SDKLogin" << nodeName() << "has" << mpSDK->videoChannelCount()
                   << "channels; channels past" << tnTank::kMaxChannel << "are not offered";
    mnMaxChannels = qBound(0, mpSDK->videoChannelCount(), tnTank::kMaxChannel);
    // A login again keeps the channel objects: playback holds its clips on them, and the
    // login runs within the call that started it (a tile's start in the middle of playback's).
    for (auto it = mmapChannels.begin(); it != mmapChannels.end();)
        it = it.key() > mnMaxChannels ? mmapChannels.erase(it) : std::next(it);
    for (int i = 1; i <= mnMaxChannels; ++i)
        if (!mmapChannels.value(i))
            mmapChannels.insert(i, newChannel(QStringLiteral("Camera:%1").arg(i), i, false));
    connect(mpSDK, &tcTankSDK::sig_rspChannelStatus, this, &TankConnection::slot_SDKChannelStatus,
            Qt::UniqueConnection);
    mpSDK->requestChannelStatus(mnMaxChannels);
}

void TankConnection::slot_SDKChannelStatus(QVector<tnTank::tsChannelStatus> avctChannels)
{
    if (mpSDK)
        disconnect(mpSDK, &tcTankSDK::sig_rspChannelStatus, this, &TankConnection::slot_SDKChannelStatus);
    QSet<int> described;
    for (const tnTank::tsChannelStatus &status : avctChannels) {
        const tpDVChannel ch = mmapChannels.value(status.channel);
        if (!ch)
            continue;
        ch->mChInfo.name = status.name;
        ch->setEnabled(status.online);
        described.insert(status.channel);
    }
    // Channels the library told of but had no room to describe are not offline: they stay
    // offered as the device record lists them.
    if (mpSDK && mpSDK->statusUnread() > 0)
        for (auto it = mmapChannels.cbegin(); it != mmapChannels.cend(); ++it)
            if (it.value() && !described.contains(it.key()))
                it.value()->setEnabled(true);
    announceChannels("slot_SDKChannelStatus");
    becomeConnected("slot_SDKChannelStatus");
}

// ---------------------------------------------------------------- reply dispatcher

void TankConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    const QNetworkReply::NetworkError error = apReply->error();
    const int requestState = stateOfRequest(apReply->property("request").toString());
    if (error == QNetworkReply::AuthenticationRequiredError &&
        !(apReply->property("retry").toBool() && mbAuthRetried)) {
        HttpConnection::slot_onNetworkReply(apReply);
        // A settings read the base did not send again has failed: its page stops waiting.
        if (isSettingsRead(requestState) && !isResent(apReply))
            answerSetting(requestState, tnTank::requestIdOf(apReply), readOf(apReply), false);
        return;
    }
    // A step of the connect sequence is handled only in its own state: a late reply of another
    // command (a PTZ step, an earlier sequence) is not taken for it.
    const int state = requestState == mnReqState ? mnReqState : int(eTankIdle);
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
    } else if (isSettingsRead(requestState)) {
        // Each settings read answers for itself, whatever was asked after it.
        onSettingsReply(apReply, requestState);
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
    if (anState == eTankPresets) {
        parsePresets(body);
        becomeConnected("slot_onNetworkReply");
        HttpConnection::slot_onNetworkReply(apReply);
        return;
    }
    const bool bKept = bRead && (anState == eTankDeviceInfo   ? parseGetMaxChann(body)
                                 : anState == eTankPortConfig ? parseGetPortConfig(body)
                                                              : parseGetChannels(body));
    if (!bKept) {
        const QString request = apReply->property("request").toString();
        failConnectStep(apReply, anState, bRead ? QStringLiteral("%1 bad response").arg(request) : refusal);
        return;
    }
    if (anState == eTankDeviceInfo) {
        sendGetPortConfig();
    } else if (anState == eTankPortConfig) {
        sendGetChannelList();
    } else {
        announceChannels("slot_onNetworkReply");
        sendGetPresets();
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
    const quint64 read = readOf(apReply);
    auto answer = [this, anState, ch, read](bool abRead) { answerSetting(anState, ch, read, abRead); };
    if (apReply->error() != QNetworkReply::NoError) {
        answer(false); // the dialog stops waiting; the state stays
        return;
    }
    QByteArray body;
    QString refusal;
    const QVariant statusValue = apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Back to connected only when no request was made after this one.
    auto settle = [this, anState]() {
        if (mnReqState == anState)
            mnReqState = eTankConnected;
    };
    // A reply that is not one whole document keeps nothing: its values would be shown and its
    // text posted back.
    QString malformed;
    if (statusValue.toInt() != 200 || !readXmlReply(apReply, &body, &refusal) ||
        !tnTank::isWellFormedXml(tnTank::decodeXml(body), &malformed)) {
        if (!malformed.isEmpty())
            qWarning() << "Error:" << this << "slot_onNetworkReply" << apReply->property("request").toString()
                       << malformed;
        answer(false);
        settle();
        return;
    }
    // A reply that holds no settings (the recorder's failure document) is a failed read.
    switch (anState) {
    case eTankStreamConfig:
        answer(parseVideoStreamConfig(body, ch, read));
        settle();
        break;
    case eTankStreamCaps:
        if (parseStreamCaps(body, ch, read)) {
            requestVideoStreamConfig(ch, read);
        } else {
            answer(false);
            settle();
        }
        break;
    default:
        answer(parseImageConfig(body, ch));
        settle();
        break;
    }
}
