// Firmware upgrade of the ONVIF connection: HTTP upload (StartFirmwareUpgrade, then the image
// posted after the camera's delay) or MTOM upload (UpgradeSystemFirmware with an XOP attachment).
#include "onvifconnection.h"
#include "onvifnode.h"

#include <QHttpMultiPart>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QUuid>

using R = tcOnvifReplyReader;

namespace {
// Key whose presence in a parsed reply marks it as a SOAP fault.
const QString kFault = QStringLiteral(":fault");
const QString kXopNs = QStringLiteral("http://www.w3.org/2004/08/xop/include");
// Longest upload delay the client waits for.
constexpr qint64 kMaxUploadDelayMs = 60LL * 60 * 1000;
constexpr int kUploadStallMs = 60000;

// Builds the message for the dialog from the fault's reason; without a reason the text simply ends
// after the colon.
QString faultText(const tmOnvifReply &amMap)
{
    return QStringLiteral("Request failed: %1").arg(amMap.value(QStringLiteral(":reason:text")));
}
} // namespace

const char *const tcOnvifConnection::kContentIdBase = "http://corvalisten.invalid/firmware";

// Prefers the HTTP upload when the node's flags allow both ways. True means only that a request
// was handed over; the outcome comes later through sig_gotFirmwareUpdateRsp. False means there is
// no node or neither flag is set, and then no signal is emitted here.
bool tcOnvifConnection::uploadFirmware(const QByteArray &aabImage)
{
    tcOnvifNode *node = onvifNode();
    if (!node)
        return false;
    if (node->mbHttpFirmwareUpgrade) {
        // The image rides along as a property of the request, because it is needed only after the
        // camera has answered: onStartFirmwareUpgrade takes it back from the reply under the same
        // name.
        post(eOnvifDevice, eReqStartFirmwareUpgrade, QStringLiteral("StartFirmwareUpgrade"), QString(), true,
             {{QStringLiteral("firmware"), aabImage}});
        return true;
    }
    if (!node->mbFirmwareUpgrade)
        return false;

    // Two 32-bit random values form one 64-bit number for the content id. They are held as quint64
    // so that the shift by 32 keeps the upper half: h = 1 and l = 5 give 4294967301.
    const quint64 h = QRandomGenerator::global()->generate();
    const quint64 l = QRandomGenerator::global()->generate();
    const QString base = QLatin1String(kContentIdBase);
    const QString cid = QStringLiteral("%1/1/%2").arg(base).arg((h << 32) + l);
    // Must stay equal to the start parameter that buildMtomUpload writes, since that parameter
    // names the root part; both are the base followed by /0.
    const QString rid = QStringLiteral("<%1/0>").arg(base);
    // The href has to name the attachment's Content-ID without its angle brackets, otherwise the
    // receiver cannot match the Include element to the image.
    const QString body = QStringLiteral("<Firmware><xop:Include href=\"cid:%1\" xmlns:xop=\"%2\"></xop:Include></Firmware>")
                             .arg(cid, kXopNs);
    tpOnvifSOAPReq req(new tsOnvifSOAPReq);
    req->init(true, eOnvifDevice, eReqUpgradeSystemFirmware, QStringLiteral("UpgradeSystemFirmware"), body);

    const QString ns = requestNamespace(eOnvifDevice);
    QHttpPart root;
    root.setRawHeader("Content-ID", rid.toUtf8());
    root.setRawHeader("Content-Transfer-Encoding", "8bit");
    root.setHeader(QNetworkRequest::ContentTypeHeader,
                   QByteArray("application/xop+xml;charset=utf-8;type=\"application/soap+xml\""));
    root.setBody(envelopeBytes(req, ns));
    QHttpPart attachment;
    attachment.setRawHeader("Content-ID", QStringLiteral("<%1>").arg(cid).toUtf8());
    attachment.setRawHeader("Content-Transfer-Encoding", "binary");
    attachment.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    attachment.setBody(aabImage);
    buildMtomUpload(req, root, attachment);
    return true;
}

// Posts the two parts as one multipart/related request and marks the reply with what its later
// handling needs. The root part must carry the content id named in the start parameter.
QNetworkReply *tcOnvifConnection::buildMtomUpload(const tpOnvifSOAPReq &apReq, QHttpPart &aRoot,
                                                  QHttpPart &aAttachment)
{
    const QString base = QLatin1String(kContentIdBase);
    // The boundary must not occur within the image, hence the fresh UUID. It contains characters
    // such as colon and equals sign, so the Content-Type below has to quote it.
    const QString boundary = QStringLiteral("uuid:%1+id=%2")
                                 .arg(QUuid::createUuid().toString())
                                 .arg(QRandomGenerator::global()->generate() % 10);
    auto *multi = new QHttpMultiPart(QHttpMultiPart::RelatedType);
    multi->setBoundary(boundary.toUtf8());
    multi->append(aRoot);
    multi->append(aAttachment);

    const QString contentType =
        QStringLiteral("multipart/related; type=\"application/xop+xml\";start=\"<%1/0>\";boundary=\"%2\";"
                       "start-info=\"application/soap+xml\"; action=\"%3/UpgradeSystemFirmware\"")
            .arg(base, boundary, tnOnvif::serviceNamespace(eOnvifDevice));
    const QString address = mmServiceUrls.value(eOnvifDevice);
    QNetworkRequest request{QUrl(address)};
    request.setRawHeader("Connection", "Close");
    // Set by hand because Qt adds its own multipart Content-Type only when the request has none,
    // and that one would lack the start, start-info and action parameters.
    request.setRawHeader("Content-Type", contentType.toUtf8());
    request.setRawHeader("Host", (mpNode ? mpNode->ipAddr() : QString()).toUtf8());
    request.setRawHeader("User-Agent", "RTSPClient");
    QNetworkReply *reply = mNetManager.post(request, multi);
    // Qt reads the parts while sending, so the multipart object must outlive the upload. As a
    // child of the reply it is deleted together with it.
    multi->setParent(reply);
    reply->setProperty("object", QVariant::fromValue(apReq));
    reply->setProperty("path", address);
    // Stamps the sequence run the upload belongs to, so that its reply can be told from one of an
    // older run.
    reply->setProperty("onvifRun", mnRun);
    meState = eHttpCommandPosted;
    return reply;
}

// The image travelled inside the request, so an answer without a fault already ends the upload. No
// downtime is read from it; the signal carries a zero duration in both cases.
bool tcOnvifConnection::onUpgradeSystemFirmware(QIODevice *apReply)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("UpgradeSystemFirmware"));
    if (map.contains(kFault)) {
        emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), false, faultText(map));
        qDebug() << kLogPrefix << "Upgrade system firmware response returned a fault";
        return false;
    }
    emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), true, QStringLiteral("Upload successful"));
    return true;
}

// Checks the camera's answer, waits for the delay it asks for and then posts the image. Each
// failure found here is signalled at once. Only a SOAP fault returns false; an unusable address or
// delay returns true although the upload has ended.
bool tcOnvifConnection::onStartFirmwareUpgrade(QIODevice *apReply, QNetworkReply *apNetReply)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("StartFirmwareUpgrade"));
    if (map.contains(kFault)) {
        emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), false, faultText(map));
        qDebug() << kLogPrefix << "Start firmware upgrade response returned a fault";
        return false;
    }
    const QString uri = R::responseValue(map, QStringLiteral("UploadUri")).trimmed();
    // A delay text that does not parse counts as zero, so the image is posted as soon as the event
    // loop runs the timer.
    const tnOnvif::tsDuration delay = tnOnvif::parseDuration(R::responseValue(map, QStringLiteral("UploadDelay")));
    const tnOnvif::tsDuration downtime =
        tnOnvif::parseDuration(R::responseValue(map, QStringLiteral("ExpectedDowntime")));
    const qint64 delayMs = tnOnvif::durationMsecs(delay);
    const QUrl url(uri, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (uri.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << kLogPrefix << "Start firmware upgrade answer without a usable UploadUri";
        emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), false,
                                      QStringLiteral("Request failed: %1").arg(QStringLiteral("no upload address")));
        return true;
    }
    // The upper bound also keeps the cast to int for the timer within range. PT1H gives 3600000
    // and is accepted, PT1H1S gives 3601000 and is refused.
    if (delayMs < 0 || delayMs > kMaxUploadDelayMs) {
        qDebug() << kLogPrefix << "Start firmware upgrade asked for an upload delay out of range";
        emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), false,
                                      QStringLiteral("Request failed: %1").arg(QStringLiteral("upload delay out of range")));
        return true;
    }
    // Taken out now so that the timer's lambda holds the image itself and does not depend on this
    // reply later. QByteArray shares its data, so the capture does not duplicate the image.
    const QByteArray image = apNetReply->property("firmware").toByteArray();
    // Owned by this connection: dropped with it, never run on a destroyed one.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, uri, image, downtime]() {
        timer->deleteLater();
        QNetworkReply *reply = postFirmwareBinary(uri, image);
        // Connecting after the post loses nothing, as the reply finishes from the event loop. The
        // downtime is carried along because the image post's own answer is not parsed for it.
        connect(reply, &QNetworkReply::finished, this, [this, reply, downtime]() { onFirmwarePosted(reply, downtime); });
    });
    timer->start(static_cast<int>(delayMs));
    return true;
}

QNetworkReply *tcOnvifConnection::postFirmwareBinary(const QString &astrUri, const QByteArray &aabImage)
{
    // The camera's path and query; the configured host and web port, as for its services.
    QUrl url(astrUri);
    // The scheme stays as the camera gave it. Without a node the address is used unchanged.
    if (mpNode) {
        url.setHost(mpNode->ipAddr(), QUrl::DecodedMode);
        url.setPort(mpNode->webPort());
    }
    QNetworkRequest request{url};
    request.setRawHeader("Connection", "Close");
    request.setRawHeader("Accept-Encoding", "*/*");
    request.setRawHeader("User-Agent", "RTSPClient");
    request.setRawHeader("Host", (mpNode ? mpNode->ipAddr() : QString()).toUtf8());
    request.setRawHeader("Content-Type", "application/octet-stream");
    request.setRawHeader("Content-Length", QByteArray::number(aabImage.size()));
    // With a challenge already known, the image post carries its credentials from the start. The
    // value depends on the method and the request target, so it is computed from the final
    // address.
    if (mbAuthorize && !mhChallenge.isEmpty())
        request.setRawHeader("Authorization",
                             authorizationValue(QStringLiteral("POST"), requestTarget(url.toString())).toUtf8());
    // A camera that stops taking the image ends the post after a minute without progress.
    request.setTransferTimeout(kUploadStallMs);
    return mNetManager.post(request, aabImage);
}

void tcOnvifConnection::onFirmwarePosted(QNetworkReply *apReply, const tnOnvif::tsDuration &adtDowntime)
{
    const int status = apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status is checked as well as the error, since a reply can be free of network errors
    // without being a 2xx. A missing status converts to 0 and counts as a failure.
    if (apReply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        emit sig_gotFirmwareUpdateRsp(adtDowntime, true, QStringLiteral("Upload started"));
        return;
    }
    qDebug() << kLogPrefix << "Firmware image post failed:" << apReply->errorString();
    // A failed post reports a zero duration instead of the announced downtime, since no upgrade
    // has started.
    emit sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration(), false,
                                  QStringLiteral("Request failed: %1").arg(replyErrorText(apReply)));
}
