/*
 * Sends site list, search, snapshot and PTZ requests to the recording server and turns the replies
 * into node data and signals. A search asked for while the connection is inactive is held, and the
 * site list request goes out first; a valid list starts the held search, a bad one fails it.
 * Replies meet in slot_onNetworkReply(), which tells them apart by the "search" and "request"
 * properties of the reply and hands each one to the base class as well.
 */
#include "cqconnection.h"

#include "appglobals.h"
#include "cqldb.h"
#include "timehelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" {
#include <libavcodec/avcodec.h>
}

CQConnection::CQConnection(tpNetNode apNode) : HttpConnection(std::move(apNode))
{
    setPtzCapabilities(true, false, true, true, true, true, true, true, 99, 99);
}

CQConnection::~CQConnection() = default;

void CQConnection::tryConnect(bool abRetry)
{
    HttpConnection::tryConnect(abRetry);
    getSites();
}

void CQConnection::getSites()
{
    ScopeTracer trace(this, QStringLiteral("getSites"));
    // While the connection is active no second site list is requested, so repeated calls do not
    // stack up requests.
    if (!isActive())
        sendHTTPCmd(QStringLiteral("getsites"));
}

void CQConnection::startSearch(tpSearchReq apSearch)
{
    if (!apSearch)
        return;
    LOG_CONN << "startSearch" << apSearch->path;
    if (!isActive()) {
        // Only the newest search waits for the site list.
        holdSearch(apSearch);
        // The search must be held before this call, so that the outcome of the site list request
        // finds it and can start or fail it.
        tryConnect(false);
        return;
    }
    // The search travels with the request; slot_onNetworkReply() takes it back from the reply's
    // "search" property to know which search is answered.
    sendHTTPCmd(apSearch->path, false, apSearch);
}

void CQConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    const QNetworkReply::NetworkError error = apReply->error();
    const QString request = apReply->property("request").toString();
    // The first authentication error goes to the base class alone, before anything here treats it
    // as a failure, so a held search keeps waiting. With "retry" set, the same error takes the
    // normal path below.
    if (error == QNetworkReply::AuthenticationRequiredError && !apReply->property("retry").toBool()) {
        HttpConnection::slot_onNetworkReply(apReply);
        return;
    }
    // A reply that arrives after a disconnect is not parsed; otherwise a late site list would
    // still update the server and announce a connection.
    if (meState == eHttpDisconnected) {
        HttpConnection::slot_onNetworkReply(apReply);
        return;
    }
    LOG_CONN << "CQConnection::slot_onNetworkReply"
             << (error == QNetworkReply::NoError ? QStringLiteral("success") : replyErrorText(apReply));
    // Without the property this yields a null pointer, which leads to the branches for other
    // requests.
    const tpSearchReq search = apReply->property("search").value<tpSearchReq>();
    QString badReply;
    bool notConnected = false;
    if (search) {
        // The mode is tested as a bit mask. A failed snapshot goes the same way with abOk false,
        // so that its request is answered too.
        if (search->mode & RecordingSearch::eSnapshot)
            onSnapshotReply(search, apReply, error == QNetworkReply::NoError);
        else
            onSearchReqReply(search, apReply);
    } else if (error == QNetworkReply::NoError && request == QLatin1String("getsites")) {
        bool ok = true;
        const tmSites sites = parseSites(apReply->readAll(), &ok);
        if (ok) {
            // The order matters: the server node gets its sites first, then the signals go out,
            // then the held search starts, so each later step finds the new sites.
            if (const auto server = qSharedPointerDynamicCast<CQServer>(mpNode))
                server->updateSites(sites);
            LOG_SIG << this << "slot_onNetworkReply" << "CQConnection::sig_gotSites";
            emit sig_gotSites(sites);
            LOG_SIG << this << "slot_onNetworkReply" << "CQConnection::sig_connected";
            emit sig_connected();
            startPendingSearch();
        } else {
            // A reply that is no site list keeps the server's sites.
            badReply = QStringLiteral("getsites: the reply is not a site list");
            qWarning() << "Error:" << this << "slot_onNetworkReply" << nodeName() << badReply;
            failPendingSearch(badReply);
        }
    } else if (hasPendingSearch() && request == QLatin1String("getsites")) {
        // Only the site list's own failure fails the waiting search: a PTZ reply may come first.
        failPendingSearch(error == QNetworkReply::NoError ? QStringLiteral("No site list")
                                                          : replyErrorText(apReply));
        notConnected = true;
    }
    // The base class handles the reply before badReply is reported and the state corrected,
    // because its handling may change meState. Only an idle state is turned into disconnected; a
    // command posted meanwhile keeps its own state.
    HttpConnection::slot_onNetworkReply(apReply);
    if (!badReply.isEmpty()) {
        reportConnError(badReply);
        notConnected = true;
    }
    // Without a site list the connection does not count as connected (nor busy).
    if (notConnected && meState == eHttpIdle)
        meState = eHttpDisconnected;
}

tmSites CQConnection::parseSites(const QByteArray &aabBody, bool *apOk)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(aabBody, &parseError);
    const QJsonValue sitesValue = doc.object().value(QStringLiteral("sites"));
    // An empty result alone does not show a failure: {"sites":[]} is a valid list of no sites,
    // while {} or broken text also gives an empty map but clears *apOk.
    if (apOk)
        *apOk = parseError.error == QJsonParseError::NoError && doc.isObject() && sitesValue.isArray();
    tmSites result;
    const QString serverName = nodeName();
    for (const QJsonValue &v : sitesValue.toArray()) {
        tpCQSite site = tpCQSite::create(v.toObject(), serverName);
        for (const tpCQDVChannel &ch : qAsConst(site->mmChannels)) {
            ch->setSite(site);
            // A site without a positive id lends its channel number instead: id 7 gives 7, id 0
            // with channel number 4 gives 4.
            ch->mnSiteId = site->siteId() < 1 ? site->channelNumber() : site->siteId();
        }
        // If the settings database already knows this site, the known object is refreshed and
        // returned in place of the new one, so code holding that pointer sees the new data.
        // Without a match of type CQSite the new object stays.
        if (gpSettingsDb) {
            const tpVideoNode live = gpSettingsDb->resolveVideoNode(site);
            const tpCQSite liveSite = qSharedPointerDynamicCast<CQSite>(live);
            if (liveSite) {
                liveSite->copyFrom(site);
                site = liveSite;
            }
        }
        result.insert(site->siteId(), site);
    }
    return result;
}

QList<RecordingSegmentRecord> CQConnection::parseRecordings(const QJsonObject &aJson, const QDate &aDay)
{
    QList<RecordingSegmentRecord> list;
    // One tcWallList serves the whole list because a wall time can be ambiguous by itself: when
    // clocks go back, 01:30 occurs twice in a day. Entries must therefore be read in their order.
    // Without a valid day both bounds are 0.
    tcWallList wall(tcWallClock(), aDay.isValid() ? localDayStartMs(aDay) : 0, aDay.isValid() ? localDayEndMs(aDay) : 0);
    for (const QJsonValue &v : aJson.value(QStringLiteral("recordings")).toArray()) {
        RecordingSegmentRecord rec = RecordingSegmentRecord::fromJson(v.toObject());
        // A start that is not in local time already names a fixed instant and is kept as parsed.
        if (rec.start.isValid() && rec.start.timeSpec() == Qt::LocalTime)
            rec.start = wall.next(rec.start.date(), rec.start.time(), rec.len);
        list.append(rec);
    }
    return list;
}

// The reply is not read: the node keeps the client's zone, and the result is success in each case.
// The log shows whole hours, so an offset of 19800 seconds appears as 5.
bool CQConnection::parseTimeInfoResponse(QNetworkReply *)
{
    if (mpNode) {
        mpNode->keepClientZone();
        LOG_CONN << "parseTimeInfoResponse" << "assume server is local: GMT offset" << mpNode->gmtOffset() / 3600;
    }
    return true;
}

bool CQConnection::parseSearchReply(tpSearchReq apSearch, QNetworkReply *apReply)
{
    // A search without a channel is stored under key 0.
    const int key = apSearch->channel ? apSearch->channel->channelKey() : 0;
    QByteArray coverage(6000, '\0');
    int dayMask = 0;
    // A network error leaves the stored recordings untouched; the body is read only from a
    // successful reply.
    if (apReply->error() != QNetworkReply::NoError)
        return true;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(apReply->readAll(), &parseError);
    const QJsonObject json = doc.object();
    LOG_CONN << "parseSearchReply" << "received search JSON. count:" << json.size();
    // Not a recording list: the listener hears of it, nothing is stored.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        (!json.isEmpty() && !json.value(QStringLiteral("recordings")).isArray())) {
        const QString text = QStringLiteral("search: the reply is not a recording list");
        qWarning() << "Error:" << this << "parseSearchReply" << nodeName() << text;
        failSearch(apSearch, text);
        return false;
    }
    QList<RecordingSegmentRecord> list;
    // An empty object passes the check above and means that nothing was recorded. The list stays
    // empty and dayMask 0, yet both are stored below and the search is noted like one with
    // results.
    if (!json.isEmpty()) {
        list = parseRecordings(json, apSearch->date);
        if (!list.isEmpty())
            dayMask = addPlaybackDays(coverage, list, QDateTime::fromMSecsSinceEpoch(localDayStartMs(apSearch->date)));
    }
    if (mpNode) {
        mpNode->addRecordingDays(dayMask, apSearch->month, key);
        mpNode->setRecordings(list, coverage, apSearch->month, apSearch->day, key);
        mpNode->noteDaySearch(*apSearch);
    }
    return true;
}

void CQConnection::requestSnapshot(tsSnapshotRequest aRequest)
{
    // Without a node, site and channel are both sent as 0.
    const int site = aRequest.mpNode ? aRequest.mpNode->siteId() : 0;
    const int channel = aRequest.mpNode ? aRequest.mpNode->channelNumber() : 0;
    // Converted to UTC, the ISO text ends in Z and does not depend on the client's zone: 12:00 at
    // UTC+2 is sent as 10:00 with Z.
    const QString start = aRequest.mdtSnapshot.toUTC().toString(Qt::ISODate);
    const QString path = QStringLiteral("ezsearch/%1/%2?start=%3&interval=%4&count=%5&source=server")
                             .arg(site)
                             .arg(channel)
                             .arg(start)
                             .arg(aRequest.mnInterval)
                             .arg(QStringLiteral("1"));
    sendHTTPCmd(path, false, queueSnapshot(aRequest, channel, path));
}

// The body is a 32-bit count followed by records: two 64-bit values that are skipped, a 32-bit
// codec, a 32-bit length n and n bytes of picture, all big-endian. One record with a 1000-byte
// picture makes 4 + 24 + 1000 = 1028 bytes.
void CQConnection::onSnapshotReply(tpSearchReq apSearch, QIODevice *apReply, bool abOk)
{
    QImage thumbnail;
    if (abOk) {
        const QByteArray body = apReply->readAll();
        const uchar *p = reinterpret_cast<const uchar *>(body.constData());
        quint32 left = quint32(body.size());
        const quint32 count = readBigEndian32(p, left);
        // The count comes from the server, so the loop also ends when no bytes are left.
        for (quint32 i = 0; i < count && left > 0; ++i) {
            readBigEndian64(p, left);
            readBigEndian64(p, left);
            const quint32 codec = readBigEndian32(p, left);
            const quint32 n = readBigEndian32(p, left);
            // A length beyond the remaining bytes ends the parsing. Checked before n is used, it
            // keeps the decoder inside the body and the subtractions of n from wrapping below
            // zero.
            if (n > left)
                break;
            if (n == 0)
                continue;
            if (!isThumbnailCodec(int(codec))) {
                LOG_CONN << "onSnapshotReply" << "codec not taken for a thumbnail:" << codec;
                // Stepping over the data keeps p at the start of the next record.
                p += n;
                left -= n;
                continue;
            }
            const QImage picture = decodeFrame(int(codec), reinterpret_cast<const char *>(p), int(n));
            // The last picture that decodes wins; one that fails to decode does not erase an
            // earlier one.
            if (!picture.isNull())
                thumbnail = picture;
            p += n;
            left -= n;
        }
    }
    // Reached on every path, with a null image after an error or when nothing decoded, so the
    // requester gets an answer either way.
    answerSnapshot(apSearch, thumbnail);
}

bool CQConnection::isThumbnailCodec(int aeCodecId)
{
    // The codec number in the record is compared with FFmpeg's own AVCodecID values, so both sides
    // must use that numbering.
    return aeCodecId == AV_CODEC_ID_MJPEG || aeCodecId == AV_CODEC_ID_H264 || aeCodecId == AV_CODEC_ID_HEVC;
}

// These words go into the request path as they are, so they must match what the server expects. A
// command not listed, ePTZ_Stop among them, gives an empty string.
QString CQConnection::ptzCommandName(ePTZCmd aeCommand)
{
    switch (aeCommand) {
    case ePTZ_GoToPreset:
        return QStringLiteral("gotopreset");
    case ePTZ_SetPreset:
        return QStringLiteral("setpreset");
    case ePTZ_FocusFar:
        return QStringLiteral("focusfar");
    case ePTZ_FocusNear:
        return QStringLiteral("focusnear");
    case ePTZ_IrisOpen:
        return QStringLiteral("irislarge");
    case ePTZ_IrisClose:
        return QStringLiteral("irissmall");
    case ePTZ_ZoomIn:
        return QStringLiteral("zoomtele");
    case ePTZ_ZoomOut:
        return QStringLiteral("zoomwide");
    case ePTZ_Up:
        return QStringLiteral("up");
    case ePTZ_Down:
        return QStringLiteral("down");
    case ePTZ_Left:
        return QStringLiteral("left");
    case ePTZ_Right:
        return QStringLiteral("right");
    case ePTZ_LeftUp:
        return QStringLiteral("leftup");
    case ePTZ_LeftDown:
        return QStringLiteral("leftdown");
    case ePTZ_RightUp:
        return QStringLiteral("rightup");
    case ePTZ_RightDown:
        return QStringLiteral("rightdown");
    default:
        return QString();
    }
}

void CQConnection::sendPtzCommand(int anSite, int anChannel, int, ePTZCmd aeCommand, int anSpeed, int anPreset)
{
    const QString action = aeCommand == ePTZ_Stop ? QStringLiteral("stop") : QStringLiteral("start");
    // Site 3, channel 2, ePTZ_Left at speed 5 with preset 0 becomes
    // ptzcontrol/3/2?action=start&code=left&arg1=5&arg2=0. A stop sends action=stop with an empty
    // code.
    const QString path = QStringLiteral("ptzcontrol/%1/%2?action=%3&code=%4&arg1=%5&arg2=%6")
                             .arg(anSite)
                             .arg(anChannel)
                             .arg(action, ptzCommandName(aeCommand))
                             .arg(anSpeed)
                             .arg(anPreset);
    sendControlCmd(path, false, QByteArray(), ptzTag(aeCommand, anSite, anChannel));
}
