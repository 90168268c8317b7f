/*
 * Plays the server end of RTSP for one TCP client at a time. Incoming bytes gather in a buffer,
 * from which slot_readyRead cuts whole '$' frames and requests, stores them in public lists,
 * answers each request through the handler or defaultReply, and then signals the index. Replies
 * and pushed frames all leave through writeOut, which writes at once or feeds a queue drained by a
 * timer, one byte a tick. listen() has to succeed before url() is used, because the port is known
 * only then.
 */
#include "scriptedrtsppeer.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

namespace {

QByteArray md5Hex(const QByteArray &a)
{
    return QCryptographicHash::hash(a, QCryptographicHash::Md5).toHex();
}

QString authParam(const QString &astrValue, const QString &astrName)
{
    // The name must open the value or follow a space or comma, so a search for nonce passes over
    // cnonce: in cnonce="a", nonce="b" it finds b.
    const QRegularExpression re(QStringLiteral("(?:^|[ ,])%1=(\"([^\"]*)\"|([^, ]*))").arg(astrName));
    const auto m = re.match(astrValue);
    if (!m.hasMatch())
        return QString();
    // Group 2 is null when the value stood without quotes; group 3 then holds it.
    return m.captured(2).isNull() ? m.captured(3) : m.captured(2);
}

} // namespace

tcScriptedRtspPeer::tcScriptedRtspPeer(QObject *apParent) : QObject(apParent)
{
    msdp = standardSdp();
    connect(&mServer, &QTcpServer::newConnection, this, &tcScriptedRtspPeer::slot_newConnection);
    mDribbleTimer.setInterval(0);
    connect(&mDribbleTimer, &QTimer::timeout, this, &tcScriptedRtspPeer::slot_dribble);
}

tcScriptedRtspPeer::~tcScriptedRtspPeer()
{
    // Aborting here lets the socket's last signals run while this object's members still exist.
    // The socket itself is a child of mServer and is deleted with it.
    if (mpClient)
        mpClient->abort();
}

bool tcScriptedRtspPeer::listen()
{
    // Port 0 lets the system pick a free port, so several peers can run side by side.
    return mServer.listen(QHostAddress::LocalHost, 0);
}

QString tcScriptedRtspPeer::url(const QString &astrPath) const
{
    return QStringLiteral("rtsp://127.0.0.1:%1%2").arg(port()).arg(astrPath);
}

QByteArray tcScriptedRtspPeer::standardSdp(bool abAudio, const QString &astrVideoControl)
{
    QByteArray sdp = "v=0\r\n"
                     "o=- 1 1 IN IP4 127.0.0.1\r\n"
                     "s=Scripted\r\n"
                     "t=0 0\r\n"
                     "a=control:*\r\n"
                     "m=video 0 RTP/AVP 96\r\n"
                     "a=rtpmap:96 H264/90000\r\n"
                     "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFNoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==\r\n";
    if (!astrVideoControl.isEmpty())
        sdp += "a=control:" + astrVideoControl.toLatin1() + "\r\n";
    if (abAudio)
        sdp += "m=audio 0 RTP/AVP 8\r\n"
               "a=rtpmap:8 PCMA/8000\r\n"
               "a=control:trackID=2\r\n";
    return sdp;
}

QByteArray tcScriptedRtspPeer::reply(int anStatus, int anCSeq, const QStringList &alHeaders, const QByteArray &aabBody,
                                     const QString &astrReason)
{
    QString strReason = astrReason;
    // Without a reason given, 200 becomes OK, 401 Unauthorized and any other status, 404 for
    // example, Error.
    if (strReason.isEmpty())
        strReason = anStatus == 200 ? QStringLiteral("OK") : anStatus == 401 ? QStringLiteral("Unauthorized")
                                                                             : QStringLiteral("Error");
    QByteArray out = QStringLiteral("RTSP/1.0 %1 %2\r\n").arg(anStatus).arg(strReason).toLatin1();
    if (anCSeq >= 0)
        out += "CSeq: " + QByteArray::number(anCSeq) + "\r\n";
    for (const QString &h : alHeaders)
        out += h.toLatin1() + "\r\n";
    if (!aabBody.isEmpty())
        out += "Content-Length: " + QByteArray::number(aabBody.size()) + "\r\n";
    out += "\r\n";
    out += aabBody;
    return out;
}

void tcScriptedRtspPeer::setAuth(const QString &astrScheme, const QString &astrUser, const QString &astrPassword,
                                 const QString &astrExtraChallenge)
{
    // Lower case because the later comparisons are with "basic"; any other scheme that is not
    // empty takes the Digest path.
    mstrAuthScheme = astrScheme.toLower();
    mstrAuthUser = astrUser;
    mstrAuthPassword = astrPassword;
    mstrExtraChallenge = astrExtraChallenge;
    // Derived from this object's address, so the nonce stays the same over all requests and
    // connections of one peer.
    mstrNonce = QString::fromLatin1(md5Hex(QByteArray::number(quintptr(this))).left(16));
}

bool tcScriptedRtspPeer::authorized(const tsRtspRequest &aRequest) const
{
    if (mstrAuthScheme.isEmpty())
        return true;
    const QString strAuth = aRequest.headers.value(QStringLiteral("authorization"));
    // The whole header value is compared: user a with password b must arrive as "Basic YTpi", the
    // base64 of "a:b".
    if (mstrAuthScheme == QLatin1String("basic"))
        return strAuth == QStringLiteral("Basic ") +
                              QString::fromLatin1((mstrAuthUser + ':' + mstrAuthPassword).toUtf8().toBase64());
    if (!strAuth.startsWith(QLatin1String("Digest ")))
        return false;
    const QByteArray realm = authParam(strAuth, "realm").toLatin1();
    const QByteArray ha1 = md5Hex(mstrAuthUser.toLatin1() + ':' + realm + ':' + mstrAuthPassword.toLatin1());
    // The method of the request at hand goes into the hash, so a response computed for DESCRIBE
    // does not pass for SETUP.
    const QByteArray ha2 = md5Hex(aRequest.method.toLatin1() + ':' + authParam(strAuth, "uri").toLatin1());
    const QString qop = authParam(strAuth, "qop");
    // Without qop the digest covers ha1:nonce:ha2; with it, nc, cnonce and qop stand between the
    // nonce and ha2.
    QByteArray kd = ha1 + ':' + mstrNonce.toLatin1() + ':';
    if (!qop.isEmpty())
        kd += authParam(strAuth, "nc").toLatin1() + ':' + authParam(strAuth, "cnonce").toLatin1() + ':' +
              qop.toLatin1() + ':';
    return authParam(strAuth, "username") == mstrAuthUser && authParam(strAuth, "nonce") == mstrNonce &&
           authParam(strAuth, "response").toLatin1() == md5Hex(kd + ha2);
}

QByteArray tcScriptedRtspPeer::defaultReply(const tsRtspRequest &aRequest)
{
    const int cseq = aRequest.cseq();
    // The login is checked ahead of the method, so with setAuth() in force even OPTIONS gets a 401
    // first.
    if (!authorized(aRequest)) {
        QString strChallenge = mstrAuthScheme == QLatin1String("basic")
                                   ? QStringLiteral("Basic realm=\"scripted\"")
                                   : QStringLiteral("Digest realm=\"scripted\", nonce=\"%1\"").arg(mstrNonce);
        if (!mstrExtraChallenge.isEmpty())
            strChallenge += QStringLiteral(", ") + mstrExtraChallenge;
        return reply(401, cseq, {QStringLiteral("WWW-Authenticate: ") + strChallenge});
    }
    const QString m = aRequest.method;
    if (m == QLatin1String("OPTIONS"))
        return reply(200, cseq, {"Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER"});
    if (m == QLatin1String("DESCRIBE"))
        return reply(200, cseq, {"Content-Type: application/sdp", "Content-Base: " + url() + "/"}, msdp);
    if (m == QLatin1String("SETUP")) {
        const QString strTransport = aRequest.headers.value(QStringLiteral("transport"));
        // Accepts whatever transport the client proposed by echoing it, and adds the ssrc as eight
        // hex digits: 0x1234ABCD goes out as 1234abcd.
        return reply(200, cseq,
                     {QStringLiteral("Transport: %1;ssrc=%2;mode=\"PLAY\"").arg(strTransport).arg(muSsrc, 8, 16, QLatin1Char('0')),
                      QStringLiteral("Session: ") + mstrSession});
    }
    if (m == QLatin1String("PLAY"))
        return reply(200, cseq,
                     {QStringLiteral("Session: ") + mstrSession, "Range: npt=0.000-",
                      QStringLiteral("RTP-Info: url=%1/trackID=1;seq=%2;rtptime=0,url=%1/trackID=2;seq=7;rtptime=0")
                          .arg(url())
                          .arg(mnRtpSeq)});
    // Remaining methods, such as TEARDOWN or GET_PARAMETER, succeed with just the session header.
    return reply(200, cseq, {QStringLiteral("Session: ") + mstrSession});
}

QStringList tcScriptedRtspPeer::methods() const
{
    QStringList l;
    for (const auto &r : requests)
        l << r.method;
    return l;
}

void tcScriptedRtspPeer::slot_newConnection()
{
    while (QTcpSocket *pSocket = mServer.nextPendingConnection()) {
        // The newest connection replaces the one before. The old socket is deleted later, from the
        // event loop, since its own signals may still be running.
        if (mpClient) {
            mpClient->abort();
            mpClient->deleteLater();
        }
        ++mnConnections;
        mpClient = pSocket;
        // Half a request or an unsent reply of the previous client must not run into the new
        // connection.
        mabIn.clear();
        mabDribble.clear();
        // Turns off the joining of small writes, so dribbled bytes are not held back to travel
        // together.
        pSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(pSocket, &QTcpSocket::readyRead, this, &tcScriptedRtspPeer::slot_readyRead);
        connect(pSocket, &QTcpSocket::disconnected, this, &tcScriptedRtspPeer::clientGone);
    }
}

void tcScriptedRtspPeer::slot_readyRead()
{
    auto *pSocket = qobject_cast<QTcpSocket *>(sender());
    // Drops a late signal from a socket that has already been replaced.
    if (!pSocket || pSocket != mpClient)
        return;
    mabIn += pSocket->readAll();
    // One read may hold several messages or only part of one. Whole ones are handled in turn; a
    // partial one stays in mabIn until more bytes come.
    for (;;) {
        if (mabIn.startsWith('$')) {
            if (mabIn.size() < 4)
                return;
            // The frame header is '$', the channel and a 16-bit big-endian length: a length of 8
            // makes a frame of 12 bytes.
            const int nLen = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(mabIn.constData()) + 2);
            if (mabIn.size() < 4 + nLen)
                return;
            interleavedIn << qMakePair(static_cast<quint8>(mabIn.at(1)), mabIn.mid(4, nLen));
            mabIn.remove(0, 4 + nLen);
            emit interleavedReceived(interleavedIn.size() - 1);
            continue;
        }
        const int nEnd = mabIn.indexOf("\r\n\r\n");
        if (nEnd < 0)
            return;
        tsRtspRequest req;
        const QList<QByteArray> lLines = mabIn.left(nEnd).split('\n');
        const QList<QByteArray> lFirst = lLines.value(0).trimmed().split(' ');
        req.method = QString::fromLatin1(lFirst.value(0));
        req.url = QString::fromLatin1(lFirst.value(1));
        for (int i = 1; i < lLines.size(); ++i) {
            const int c = lLines[i].indexOf(':');
            // A line without a name before the colon is skipped. Names are stored in lower case
            // for lookups such as cseq(), and a repeated header keeps its last value.
            if (c > 0)
                req.headers.insert(QString::fromLatin1(lLines[i].left(c)).trimmed().toLower(),
                                   QString::fromLatin1(lLines[i].mid(c + 1)).trimmed());
        }
        // A missing header reads as 0, which means no body. With nEnd at 100 and a length of 20,
        // the request is complete at 124 bytes.
        const int nLen = req.headers.value(QStringLiteral("content-length")).toInt();
        if (mabIn.size() < nEnd + 4 + nLen)
            return;
        req.body = mabIn.mid(nEnd + 4, nLen);
        req.raw = mabIn.left(nEnd + 4 + nLen);
        req.connection = mnConnections;
        mabIn.remove(0, nEnd + 4 + nLen);
        // Stored before the handler runs, so a handler that looks at requests or methods() already
        // finds the current one.
        requests << req;
        const QByteArray out = mfHandler ? mfHandler(req) : defaultReply(req);
        // An empty reply sends nothing at all, the prefix included.
        if (!out.isEmpty())
            writeOut(mabPrefix + out);
        emit requestReceived(requests.size() - 1);
    }
}

void tcScriptedRtspPeer::writeOut(const QByteArray &aabData)
{
    if (!mpClient)
        return;
    if (!mbDribble) {
        mpClient->write(aabData);
        return;
    }
    // Appending keeps the order when a reply or frame is added while earlier bytes are still
    // dribbling out.
    mabDribble += aabData;
    if (!mDribbleTimer.isActive())
        mDribbleTimer.start();
}

void tcScriptedRtspPeer::slot_dribble()
{
    if (!mpClient || mabDribble.isEmpty()) {
        mDribbleTimer.stop();
        return;
    }
    mpClient->write(mabDribble.left(1));
    // Pushes this byte to the system now, before the next tick can add another to the socket's
    // buffer.
    mpClient->flush();
    mabDribble.remove(0, 1);
}

void tcScriptedRtspPeer::send(const QByteArray &aabData)
{
    writeOut(aabData);
}

void tcScriptedRtspPeer::sendInterleaved(quint8 anChannel, const QByteArray &aabPayload)
{
    QByteArray frame(4, '\0');
    frame[0] = '$';
    frame[1] = static_cast<char>(anChannel);
    // The length field has 16 bits, so the payload may be at most 65535 bytes.
    qToBigEndian<quint16>(static_cast<quint16>(aabPayload.size()), reinterpret_cast<uchar *>(frame.data()) + 2);
    writeOut(frame + aabPayload);
}

void tcScriptedRtspPeer::closeClient()
{
    // Bytes already written to the socket are still sent before it closes, whereas abortClient()
    // drops them.
    if (mpClient)
        mpClient->disconnectFromHost();
}

void tcScriptedRtspPeer::abortClient()
{
    if (mpClient)
        mpClient->abort();
}
