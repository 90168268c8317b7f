/*
 * Runs one RTSP session over TCP, for live video, playback or export, and passes its interleaved
 * packets to the media path. The session is a loop: sig_sendCommand reaches slot_sendCommand(),
 * which writes one request; the reply comes back through slot_socketData(), consume() and
 * replyComplete() to processRTSPResponse(), which picks the next state and emits the signal again.
 * One request is outstanding at a time, marked by mePending and mnPendingCSeq, while later ones
 * wait in mqDeferred. Failures end in loseSession() for sessions that setsUpAgain() accepts,
 * mostly in Disconnect() for others. A stream with a P2P client bypasses the socket.
 */
#include "rtspstream.h"

#include "audioformat.h"
#include "ddnsresolver.h"
#include "logging.h"
#include "p2pstreamclient.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Shared by the streams of the whole process, which may live on different threads, hence atomic.
std::atomic<int> gnStreamCount{0}, gnSocketCount{0};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A decimal number, 0 when the text is not one.
int toInt(const QString &astrText)
{
    bool bOk = false;
    const int n = astrText.trimmed().toInt(&bOk);
    return bOk ? n : 0;
}

// Request method of a request state; empty for states that send no request of their own.
QString rtspMethod(int aiState)
{
    // States that share a method differ by the headers buildRequest() adds. eRtspKeepAlive has no
    // method, so slot_sendCommand() sends nothing for it unless the family supplies a body.
    switch (aiState) {
    case eRtspOptions:
        return QStringLiteral("OPTIONS");
    case eRtspDescribe:
        return QStringLiteral("DESCRIBE");
    case eRtspSetupVideo:
    case eRtspSetupAudio:
        return QStringLiteral("SETUP");
    case eRtspGetParam:
        return QStringLiteral("GET_PARAMETER");
    case eRtspPlay:
    case eRtspSpeed:
    case eRtspResume:
        return QStringLiteral("PLAY");
    case eRtspPause:
        return QStringLiteral("PAUSE");
    case eRtspTeardown:
        return QStringLiteral("TEARDOWN");
    default:
        return QString();
    }
}

} // namespace

// The state's number is the index into the table, so the names must keep the order of the enum,
// with eRtspKeepAlive last: the range check ends there.
QString rtspStateName(int aiState)
{
    static const char *const kNames[] = {"eRtspNone",     "eRtspOptions",       "eRtspDescribe", "eRtspSetupVideo",
                                         "eRtspSetupAudio", "eRtspSetupMetaData", "eRtspGetParam", "eRtspSetParam",
                                         "eRtspPlay",     "eRtspSpeed",         "eRtspPause",    "eRtspResume",
                                         "eRtspTeardown", "eRtspKeepAlive"};
    if (aiState < 0 || aiState > eRtspKeepAlive)
        return QStringLiteral("undefined teRTSPState");
    return QString::fromLatin1(kNames[aiState]);
}

QString rtspCommandName(int aiState, int aiGetState)
{
    if (aiState == eRtspGetParam)
        return QStringLiteral("eRtspGetParam ") + getParamStateName(aiGetState);
    return rtspStateName(aiState);
}

// "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=1A2B3C4D" gives channels 2 and 3 and returns
// 0x1A2B3C4D. "interleaved=4" alone gives 4 and 5, and without the key it is 0 and 1. The SSRC is
// read as hexadecimal; 0 means none or unreadable.
quint32 parseTransport(const QString &astrTransport, quint8 *apRtpChannel, quint8 *apRtcpChannel)
{
    quint32 uSsrc = 0;
    int nRtp = 0, nRtcp = 1;
    const QStringList lParts = astrTransport.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &strPart : lParts) {
        const QStringList lKv = strPart.split(QLatin1Char('='));
        if (lKv.size() < 2)
            continue;
        const QString strKey = lKv.at(0).trimmed();
        const QString strValue = lKv.at(1).trimmed();
        if (strKey.compare(QLatin1String("interleaved"), Qt::CaseInsensitive) == 0) {
            const QStringList lCh = strValue.split(QLatin1Char('-'));
            nRtp = toInt(lCh.at(0));
            nRtcp = nRtp + 1;
            if (lCh.size() > 1) {
                bool bOk = false;
                const int n = lCh.at(1).trimmed().toInt(&bOk);
                if (bOk)
                    nRtcp = n;
            }
        } else if (strKey.compare(QLatin1String("ssrc"), Qt::CaseInsensitive) == 0) {
            bool bOk = false;
            uSsrc = strValue.toUInt(&bOk, 16);
            if (!bOk)
                uSsrc = 0;
        }
    }
    if (apRtpChannel)
        *apRtpChannel = static_cast<quint8>(nRtp);
    if (apRtcpChannel)
        *apRtcpChannel = static_cast<quint8>(nRtcp);
    return uSsrc;
}

// ---------------------------------------------------------------------------
// Object, counters, connecting and closing

tcRTSPStream::tcRTSPStream(const RtspStreamRecord &aRecord, const tpNetNode &apNode, int aiPlayback,
                           bool abExportSession, QObject *apParent)
    : QObject(apParent), mstrHost(aRecord.host), mnPort(static_cast<quint16>(aRecord.rtspPort)),
      mstrUserId(aRecord.userId), mstrUserPw(aRecord.userPw), mstrStreamId(aRecord.streamId),
      mbHighRes(aRecord.highRes ? 1 : 0), mnSite(aRecord.siteId), mnChannel(aRecord.channel),
      mbPlayback(aiPlayback != 0), mpNode(apNode), mbExportSession(abExportSession), mbExportPending(abExportSession),
      mEric(this) // a child, so that it moves to the stream thread with the stream
{
    CQ_TRACE(QStringLiteral("constructor"));
    mstrLocalHost = tcRtcpSession::localHostName();
    clearMediaBlocks();
    // Own SSRC from the shared generator (never a re-seeded one).
    muSsrc = QRandomGenerator::global()->generate();

    // The one-second timer drives reply timeouts, keep-alives and receiver reports. Those belong
    // to the socket session, so a stream served by the P2P client starts no timer.
    if (mpNode && mpNode->isQrCode() && mpNode->series() == QLatin1String("tank"))
        mpP2PClient = tcP2PStreamClient::create(this, mpNode);
    else
        mnTimerId = startTimer(1000, Qt::CoarseTimer);

    mpMedia = new tcMediaReceiver(mVideo, mAudio, mDepacketizer, muSsrc, mstrLocalHost, this);
    mpMedia->setChannel(mnSite, mnChannel);
    mpFamily = makeFamily();
    mpMedia->setExportSession(mbExportSession);
    connect(mpMedia, &tcMediaReceiver::sig_frameReady, this, &tcRTSPStream::sig_frameReady);
    connect(mpMedia, &tcMediaReceiver::sig_audioReady, this, &tcRTSPStream::sig_audioReady);
    connect(mpMedia, &tcMediaReceiver::sig_exportVideoFrame, this, &tcRTSPStream::sig_exportVideoFrame);
    connect(mpMedia, &tcMediaReceiver::sig_exportAudioFrame, this, &tcRTSPStream::sig_exportAudioFrame);
    connect(mpMedia, &tcMediaReceiver::sig_reportCameraInfo, this, &tcRTSPStream::sig_reportCameraInfo);
    // A playback session is closed and reported lost. Any other only notes the reason and emits;
    // closing it is left to whoever receives the signal.
    connect(mpMedia, &tcMediaReceiver::sig_disconnected, this, [this]() {
        if (setsUpAgain())
            return loseSession(tr("No video from the recorder"));
        // The no-data rule: the text says why for whoever reports the failure.
        mstrError = tr("No data from the device for 10 seconds");
        mbNoDataTimedOut = true;
        emit sig_disconnected();
    });

    // Created without a parent: moving the stream to another thread takes its children along, but
    // not this timer.
    mpInfoTimer = new QTimer;
    connect(mpInfoTimer, &QTimer::timeout, this, &tcRTSPStream::slot_updateCameraInfo);
    mpInfoTimer->start(1000);

    connect(mpMedia, &tcMediaReceiver::sig_gotSnapshot, this, &tcRTSPStream::sig_gotSnapshot);
    connect(mpMedia, &tcMediaReceiver::sig_snapshotRequested, this,
            [this]() { emit sig_sendCommand(eRtspGetParam, eGetParam_GetKeyFrame); });
    connect(mpMedia, &tcMediaReceiver::sig_byeReceived, this, &tcRTSPStream::onGoodbye);
    // A function member instead of a signal, because the result has to return to the media path
    // within the same call.
    mpMedia->mfTrackRtpPosition = [this](tsMediaTrack &t, const tsRtpHeader &h, qint64 alNowMs) {
        return trackRtpPosition(t, h, alNowMs);
    };
    mpMedia->mfFirstFrame = [this]() { mClock.firstFrame(); };
    mpMedia->mfPlaybackElapsedMs = [this]() { return static_cast<qlonglong>(playbackElapsedMs()); };
    // Live video has no next clip: its BYE ends it as a drop does (see onGoodbye).
    mpMedia->mfLiveSession = [this]() { return !mbPlayback && !mbExportSession; };
    mpMedia->mfSenderReport = [this](quint32 auSsrc, quint64 auNtp, quint32 auRtp) {
        mClock.senderReport(auSsrc, auNtp, auRtp, mVideo, mbPlayback, mnSpeed);
    };

    // Comes after the callbacks are set and before any connection is opened, so the family joins a
    // complete media path that has not seen a packet.
    mpFamily->attach(*mpMedia);
    ++gnStreamCount;
}

tcRTSPStream::~tcRTSPStream()
{
    CQ_TRACE(QStringLiteral("destructor"));
    mbClosed = 1;
    if (mpP2PClient) {
        mpP2PClient->stop(true, true);
        mpP2PClient->deleteLater();
        mpP2PClient = nullptr;
    }
    if (mpResolver) {
        mpResolver->deleteLater();
        mpResolver = nullptr;
    }
    if (mpInfoTimer) {
        mpInfoTimer->deleteLater(); // lives on the constructing thread
        mpInfoTimer = nullptr;
    }
    releaseSocket();
    // The receiving count is lowered by the media path's statistics as they go.
    --gnStreamCount;
}

int tcRTSPStream::streamCount()
{
    return gnStreamCount;
}

int tcRTSPStream::socketCount()
{
    return gnSocketCount;
}

int tcRTSPStream::receivingStreamCount()
{
    return tcStreamStats::receivingStreamCount();
}

QString tcRTSPStream::series() const
{
    return mpNode ? mpNode->series() : QString();
}

// The signals are cut before the abort, which would otherwise report the closed socket at once and
// run slot_socketDisconnected(). The pointer's deleter is deleteLater(), so the socket may be
// released from within one of its own signals. Returning early without a socket keeps
// gnSocketCount in step.
void tcRTSPStream::releaseSocket()
{
    if (!mpSocket)
        return;
    mpSocket->disconnect(this);
    mpSocket->abort();
    mpSocket.reset();
    --gnSocketCount;
}


// Opens or closes the session. Either way the deferred requests and those waiting for play times
// are dropped, as they belong to the session before. Closing leaves the state at eRtspTeardown
// with nothing pending, which the reader and the timer take as the sign to stop.
void tcRTSPStream::connectSocket(bool abOpen)
{
    CQ_TRACE(abOpen ? QStringLiteral("true") : QStringLiteral("false"));
    endToldWait();
    mqDeferred.clear();
    mqAwaitingTimes.clear();
    // The P2P client needs no RTSP handshake, so opening goes straight to the keep-alive state.
    // mbConnected makes sure that closing twice stops the client once.
    if (mpP2PClient) {
        if (abOpen) {
            meState = eRtspKeepAlive;
            mbConnected = true;
        } else if (mbConnected) {
            mbConnected = false;
            meState = eRtspTeardown;
            mpP2PClient->stop(true, true);
        }
        return;
    }

    if (!abOpen) {
        // slot_socketData() and onInterleavedPacket() may be further up the call stack; they test
        // this flag and the socket afterwards and stop.
        mbConnected = false;
        mpMedia->setConnected(false);
        // A lookup still under way would answer a closed stream (and report its failure).
        if (mpResolver) {
            mpResolver->deleteLater();
            mpResolver = nullptr;
        }
        releaseSocket();
        meState = eRtspTeardown;
        mePending = eRtspNone;
        return;
    }

    if (mstrHost.isEmpty()) {
        refuseTarget();
        return;
    }
    QHostAddress address;
    // Direct means an IPv4 address other than 0.0.0.0. Anything else, IPv6 text included, is given
    // to the resolver as a name.
    const bool bDirect = address.setAddress(mstrHost) && address.protocol() == QAbstractSocket::IPv4Protocol &&
                         address.toIPv4Address() != 0;
    // A DVR / NVR node can supply the missing port, with a negative one taken as 0. A literal
    // address still without a port is refused, because no lookup follows that could bring one.
    if (mnPort == 0) {
        if (mpNode && mpNode->typeName() == QLatin1String("DVR / NVR")) {
            mnPort = static_cast<quint16>(qMax(0, mpNode->rtspPort()));
            qWarning() << "Warning:" << this << "connectSocket" << "RTSP stream port reset to" << mnPort;
            if (mnPort == 0 && bDirect) {
                refuseTarget();
                return;
            }
        } else if (bDirect) {
            refuseTarget();
            return;
        }
        // A named host may still learn its port from the DDNS answer.
    }

    mbConnected = true;
    mbEndedByDevice = false;
    mbLost = false;
    mVideo.mlLastCommandMs = nowMs(); // the reply rule counts the connection's time too
    mpMedia->setConnected(true);
    releaseSocket();

    mnVideoStatus = -1;
    meState = eRtspOptions;
    // A message half read on the old connection would otherwise swallow the start of the first
    // reply on this one.
    mReader.reset();
    mClock.newSession();
    mnNonceCount = 0;
    mnPictureWidth = mnPictureHeight = 0;
    // The first request goes out without credentials; a 401 then brings the challenge that
    // takeChallenge() prepares the answer to.
    mbAuthorize = 0;
    mePending = eRtspNone;
    mnPendingCSeq = -1;
    // CSeq start from the shared generator (never a re-seeded one).
    mnCSeq = static_cast<qint32>(QRandomGenerator::global()->bounded(32768));
    mstrError.clear();
    mbPaused = false;
    mbSessionPlayed = false;
    mstrSessionUrl.clear();
    // Holds until the Session header of a SETUP reply names another timeout.
    mnSessionTimeoutS = 60;
    mbKeepAliveByOptions = false;

    auto *pSocket = new QTcpSocket(this);
    mpSocket = QSharedPointer<QTcpSocket>(pSocket, &QObject::deleteLater);
    connect(pSocket, &QTcpSocket::connected, this, &tcRTSPStream::slot_socketConnected, Qt::UniqueConnection);
    connect(pSocket, &QTcpSocket::readyRead, this, &tcRTSPStream::slot_socketData, Qt::UniqueConnection);
    connect(pSocket, &QTcpSocket::disconnected, this, &tcRTSPStream::slot_socketDisconnected, Qt::UniqueConnection);
    connect(pSocket, &QTcpSocket::errorOccurred, this, &tcRTSPStream::slot_socketError, Qt::UniqueConnection);

    mabRx.clear();
    mabRx.reserve(2048);
    // Queued, so that a request is sent after the slot or reply that asked for it has been
    // handled, not from within it. Unique, because this runs at each connect and a second
    // connection would send each request twice.
    connect(this, &tcRTSPStream::sig_sendCommand, this, &tcRTSPStream::slot_sendCommand,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));

    // With a name the socket is ready and wired, but connects only in slot_DDNS_resolved() once
    // the address is known.
    if (bDirect) {
        LOG_RTSP << "connectSocket" << mnChannel << "connectToHost" << mstrHost << mnPort;
        pSocket->connectToHost(address, mnPort, QIODevice::ReadWrite);
    } else {
        if (mpResolver)
            mpResolver->deleteLater();
        mpResolver = new tcDDNSResolver(this);
        mpResolver->mbVideo = mpFamily->asksDdnsForVideoPort();
        connect(mpResolver, &tcDDNSResolver::sig_DDNS_resolved, this, &tcRTSPStream::slot_DDNS_resolved);
        mpResolver->resolve(mstrHost);
    }
    mpMedia->decoder().resetScaler();
    // Counted from here, even while the name is still being looked up; releaseSocket() takes it
    // back.
    ++gnSocketCount;
}

void tcRTSPStream::refuseTarget()
{
    // Said like any failed start, so that whoever shows the stream can tell why nothing comes; a
    // resume waiting for the connection gives up.
    qWarning() << "Warning:" << this << "connectSocket" << "RTSP connect failed - host target not configured";
    mbClosed = 1;
    mstrError = tr("RTSP connect failed - host target not configured");
    emit sig_error(mstrError, 0);
}

void tcRTSPStream::slot_startup()
{
    connectSocket(true);
}

void tcRTSPStream::slot_teardown()
{
    connectSocket(false);
}

void tcRTSPStream::slot_DDNS_resolved(QString strStatus, QString strIP, QString strPort)
{
    CQ_TRACE(strIP + QLatin1Char(':') + strPort);
    auto *pResolver = qobject_cast<tcDDNSResolver *>(sender());
    // A direct call has no sender and is accepted as the current answer.
    if (pResolver && pResolver != mpResolver)
        return; // answer of a resolver this stream no longer waits for
    if (mpResolver) {
        mpResolver->deleteLater();
        mpResolver = nullptr;
    }
    // A redirect the resolver could not read comes without status and without address: a failure too.
    // The node's address and the stream's host name are kept for the next attempt.
    const QString strFailure = !strStatus.isEmpty() ? strStatus
                               : strIP.trimmed().isEmpty() ? tr("DDNS answer without an address.")
                                                           : QString();
    if (!strFailure.isEmpty()) {
        qWarning() << "Warning:" << this << "slot_DDNS_resolved" << strFailure;
        if (setsUpAgain())
            return loseSession(strFailure);
        // Reported like any failed connection, with the resolver's text.
        Disconnect(strFailure);
        return;
    }
    // A port that is already known wins over the answer's. "8554" is taken as it is; empty,
    // unreadable, zero or above 65535 becomes 554, the standard RTSP port.
    if (mnPort == 0) {
        bool bOk = false;
        const uint uPort = strPort.toUInt(&bOk);
        mnPort = bOk && uPort <= 0xFFFF ? static_cast<quint16>(uPort) : 0;
        if (mnPort == 0)
            mnPort = 554;
    }
    emit sig_gotHostIp(strIP, mnPort, mpFamily->asksDdnsForVideoPort());
    LOG_SIG << "slot_DDNS_resolved" << "sig_gotHostIp" << strIP;
    if (mpNode)
        mpNode->setIpAddr(strIP); // the node's host fields are guarded by its own mutex
    // The address replaces the name, so a later connect with an IPv4 address here goes out
    // directly, without another lookup.
    mstrHost = strIP;
    if (mpSocket && mbConnected) {
        mpSocket->connectToHost(strIP, mnPort, QIODevice::ReadWrite);
        LOG_RTSP << "slot_DDNS_resolved" << mnChannel << "connectToHost" << strIP << mnPort;
    }
}

void tcRTSPStream::slot_socketConnected()
{
    // The chain starts with OPTIONS; from here each reply chooses the request that follows.
    meState = eRtspOptions;
    // The no-data rule counts from the connection, not from the last data of an earlier one.
    mpMedia->stats().resetDataClock(nowMs());
    emit sig_sendCommand(meState, meGetState);
    LOG_SIG << "slot_socketConnected" << "sig_sendCommand";
}

// The order decides what the closing means: a held playback session is no error, another playback
// session is lost, and the rest report sig_disconnected. An error text set earlier is kept, since
// it names the first cause.
void tcRTSPStream::slot_socketDisconnected()
{
    if (dropHeldSession())
        return;
    if (setsUpAgain())
        return loseSession(tr("Connection closed by the recorder"));
    if (mstrError.isEmpty())
        mstrError = tr("Connection closed by the device");
    emit sig_disconnected();
    LOG_SIG << "slot_socketDisconnected" << "sig_disconnected";
}

// When the other side closes, Qt reports this error before the disconnected signal. loseSession()
// cuts the socket's signals, so slot_socketDisconnected() does not report the same loss a second
// time.
void tcRTSPStream::slot_socketError(QAbstractSocket::SocketError aeError)
{
    if (dropHeldSession())
        return;
    if (setsUpAgain())
        return loseSession(aeError == QAbstractSocket::RemoteHostClosedError
                               ? tr("Connection closed by the recorder")
                               : tr("Cannot reach the recorder: %1")
                                     .arg(mpSocket ? mpSocket->errorString() : tr("Unknown socket error")));
    if (mstrError.isEmpty())
        mstrError = mpSocket ? mpSocket->errorString() : tr("Unknown socket error");
    Disconnect(QStringLiteral("on socket: ") + mstrError);
}

// Unlike connectSocket(false) this keeps the socket and its signals: aborting a connected socket
// runs slot_socketDisconnected(), which tells the listeners. An empty reason sends no sig_error.
void tcRTSPStream::Disconnect(const QString &astrReason)
{
    CQ_TRACE(QString());
    // In playback the wall sets the session up again.
    if (setsUpAgain() && !astrReason.isEmpty())
        return loseSession(astrReason);
    mbClosed = 1;
    meState = eRtspTeardown;
    mqDeferred.clear();
    mqAwaitingTimes.clear();
    // The reason first: aborting reports the closed socket at once, and whoever shows the stream
    // hears why it ended before it hears that the connection went.
    if (!astrReason.isEmpty()) {
        mstrError = astrReason;
        emit sig_error(astrReason, 0);
        LOG_RTSP << "Disconnect" << mnChannel << astrReason;
    }
    if (mpSocket) {
        mpSocket->abort();
        mpSocket->close();
    }
}

void tcRTSPStream::timerEvent(QTimerEvent *)
{
    const qint64 lNow = nowMs();
    // Checked first, because it may close the session; isHeld() and the state test below then see
    // it closed.
    checkReplyTime(lNow);
    if (isHeld())
        keepAlive(lNow);
    // Reports need a session past its SETUP. The comparison relies on OPTIONS, DESCRIBE and the
    // SETUP states standing before eRtspGetParam in the enum.
    if (!mpNode || !mpSocket || mbClosed || meState == eRtspTeardown || meState < eRtspGetParam)
        return;
    sendReceiverReports();
}

// True for playback that is no export, has no P2P client and is not of the eric family. It decides
// how failures end: such a session is closed and reported by sig_playbackLost so that its clip can
// be handed over again, while others report an error or a disconnect.
bool tcRTSPStream::setsUpAgain() const
{
    return mbPlayback && !mbExportSession && !mpP2PClient && !isEric();
}

// Held means set up but idle: paused or waiting for its clip, nothing pending, the socket
// connected and a session id known. While a reply is due no keep-alive is asked for, as it would
// only queue up behind that request.
bool tcRTSPStream::isHeld() const
{
    return setsUpAgain() && (mbPauseSent || mbWaiting) && meState == eRtspKeepAlive && mePending == eRtspNone &&
           mpSocket && mpSocket->state() == QAbstractSocket::ConnectedState && !mstrSession.isEmpty();
}

// A timeout of 60 seconds gives 60 * 500 = 30000 ms. slot_sendCommand() stamps the time of
// whatever it sends, so other requests put the keep-alive off too. The 64-bit product cannot
// overflow for a large announced timeout.
void tcRTSPStream::keepAlive(qint64 alNowMs)
{
    // Within the timeout the server announced: a request at half of it since the last one.
    if (alNowMs - mVideo.mlLastCommandMs < qint64(qMax(1, mnSessionTimeoutS)) * 500)
        return;
    emit sig_sendCommand(eRtspGetParam, eGetParam_KeepAlive);
}

// True tells the two socket slots that the closing is dealt with and needs no report. In
// eRtspTeardown and eRtspNone there is no held session to save.
bool tcRTSPStream::dropHeldSession()
{
    // A held session the server closed is set up again when its clip starts or the stream resumes.
    if (!setsUpAgain() || !(mbPauseSent || mbWaiting) || meState == eRtspTeardown || meState == eRtspNone)
        return false;
    LOG_RTSP << "dropHeldSession" << mnChannel << "held session closed by the server";
    mPlaybackControl.setUpAgain();
    return true;
}

// Called for a 454 reply. The first drop closes the session and sets it up again; mnDropsInRow
// returns to 0 only with a 200 reply in state eRtspGetParam or later, so a second 454 before that
// is not taken here.
bool tcRTSPStream::takeDroppedSession()
{
    // A second drop in a row, right after a fresh set-up, is an error.
    if (!setsUpAgain() || mnDropsInRow > 0 || meState < eRtspGetParam || meState == eRtspTeardown)
        return false;
    ++mnDropsInRow;
    LOG_RTSP << "takeDroppedSession" << mnChannel << "session dropped by the recorder:" << rtspStateName(meState);
    connectSocket(false); // nothing more is read from this connection
    // Set up again once this reply's handling is over.
    QTimer::singleShot(0, this, [this]() {
        // Tested again when the timer fires: if the stream was opened meanwhile, it must not be
        // set up a second time.
        if (meState == eRtspTeardown)
            mPlaybackControl.setUpAgain();
    });
    return true;
}

// Both limits count from mlLastCommandMs, stamped when the connection is opened and after each
// request. Past kReplyLateMs the operator gets one message, which mbWaitTold keeps from repeating
// each second; past kReplyTimeoutMs the session is lost. A socket still waiting for its name
// lookup counts as connecting.
void tcRTSPStream::checkReplyTime(qint64 alNowMs)
{
    // Every request, and a connection that never comes up.
    const bool bConnecting = mpSocket && mpSocket->state() != QAbstractSocket::ConnectedState;
    if (!setsUpAgain() || meState == eRtspNone || meState == eRtspTeardown ||
        (mePending == eRtspNone && !bConnecting))
        return;
    const qint64 lWaited = alNowMs - mVideo.mlLastCommandMs;
    if (lWaited >= kReplyTimeoutMs) {
        LOG_RTSP << "checkReplyTime" << mnChannel << "no answer to"
                 << rtspStateName(bConnecting ? eRtspNone : mePending);
        return loseSession(tr("No answer from the recorder"));
    }
    if (lWaited < kReplyLateMs || mbWaitTold)
        return;
    LOG_RTSP << "checkReplyTime" << mnChannel << "waiting for the answer to"
             << rtspStateName(bConnecting ? eRtspNone : mePending);
    mbWaitTold = true;
    emit sig_message(tr("Waiting for the recorder to answer..."));
}

// Takes the waiting message back by sending an empty text. Does nothing when none was shown, so it
// can be called at each matched reply and each connect.
void tcRTSPStream::endToldWait()
{
    if (!mbWaitTold)
        return;
    mbWaitTold = false;
    emit sig_message(QString());
}

// Closes first, so whoever handles sig_playbackLost finds the old session gone and can start the
// next. mbLost stays set until a connection is opened again.
void tcRTSPStream::loseSession(const QString &astrWhy)
{
    qWarning() << "Warning:" << this << "loseSession" << mnChannel << astrWhy;
    connectSocket(false);
    // Nothing is held or set up again here: the wall hands the clip again at its moment. What the
    // operator asked (paused, the speed) stays.
    mbPauseSent = false;
    mstrError = astrWhy;
    mbLost = true;
    emit sig_playbackLost(mnSite, mnChannel, astrWhy);
}

// A 401 is called a wrong password only if credentials had been sent. Otherwise the number and
// words are shown, such as "The recorder refused: 503 Service Unavailable".
QString tcRTSPStream::refusalText() const
{
    if (mnStatus == 401 && mbAuthorize)
        return tr("The recorder refused: 401 Incorrect username or password");
    return mstrReason.isEmpty() ? tr("The recorder refused: %1").arg(mnStatus)
                                : tr("The recorder refused: %1 %2").arg(mnStatus).arg(mstrReason);
}

void tcRTSPStream::slot_rtspPlay()
{
    emit sig_sendCommand(eRtspPlay, meGetState);
}

void tcRTSPStream::slot_addWatcher()
{
    ++mnWatchers;
}

void tcRTSPStream::slot_removeWatcher()
{
    --mnWatchers;
}

void tcRTSPStream::slot_updateCameraInfo()
{
    // A paused or waiting session expects no media; in playback neither does one whose request (or
    // connection) is still unanswered: the reply rule has that.
    const bool bAnswerDue =
        setsUpAgain() && (mePending != eRtspNone || (mpSocket && mpSocket->state() != QAbstractSocket::ConnectedState));
    mpMedia->updateCameraInfo(!mpSocket.isNull(), mbPauseSent || mbWaiting || bAnswerDue);
}

// ---------------------------------------------------------------------------
// Media-path hooks

void tcRTSPStream::onInterleavedPacket(quint8 anChannel, const char *apData, int anLength)
{
    ++mlFrames[anChannel];
    mlFrameBytes += static_cast<quint64>(anLength);
    // Must come before the packet is processed: a pending change may close the session, and the
    // packet must then not reach the media path.
    applyPendingPlayback();
    if (!mpSocket || !mbConnected)
        return; // the pending pause closed the connection
    // Passed on with each packet, so a change counts from the very next one.
    mpMedia->setPaused(mbPaused);
    mpMedia->setExportActive(mbExportActive);
    mpMedia->processRawData(apData, anLength, anChannel);
}

void tcRTSPStream::onVideoCodecKnown()
{
    // Runs when the description has been read and before any SETUP, so depacketizer and decoder
    // know the codec before media can arrive.
    mCameraInfo.codec = mVideo.meCodecId;
    mDepacketizer.setCodec(mVideo.meCodecId);
    mpMedia->initVideoDecoder(mstrDecoderName);
}

void tcRTSPStream::onParameterSetsReady()
{
    mpMedia->sendParameterSets();
}

void tcRTSPStream::sendReceiverReports()
{
    // A family kept alive by command gets a keep-alive instead, once 3 s have passed without a request.
    const bool bKeepAliveAllowed =
        meState == eRtspKeepAlive && mePending == eRtspNone && !(mbExportSession && mbExportPending);
    const tcRtcpSession::tsTickResult r =
        mpMedia->rtcp().tick(mVideo, mAudio, mpFamily->keepsAliveByCommand(), bKeepAliveAllowed, nowMs());
    if (r.mbKeepAlive) {
        emit sig_sendCommand(eRtspGetParam, eGetParam_KeepAlive);
        return;
    }
    // A failed write has closed the session, so the remaining frames are not tried.
    for (const QByteArray &abFrame : r.mlFrames)
        if (!writeAll(abFrame, "sendReceiverReport", QStringLiteral("RTCP")))
            return;
}

// ---------------------------------------------------------------------------
// Reader: '$' frames and replies

void tcRTSPStream::slot_socketData()
{
    // A closed session reads nothing more; a TEARDOWN request still gets its reply.
    if (!mpSocket || !mbConnected || (meState == eRtspTeardown && mePending != eRtspTeardown))
        return;
    // One block, kept between reads (no allocation per read); a nested call gets its own.
    QByteArray abBlock;
    // In-place payloads point into this block. A nested call reading into the same one would
    // overwrite a packet that is still being handled.
    abBlock.swap(mabReadBlock);
    // The socket is looked up again after each block, because consume() may have released it.
    for (qint64 lAvailable = mpSocket->bytesAvailable(); lAvailable > 0;
         lAvailable = mpSocket ? mpSocket->bytesAvailable() : 0) {
        const int nWant = int(qMin<qint64>(lAvailable, 4 * 1024 * 1024));
        if (abBlock.capacity() < nWant)
            abBlock.reserve(nWant); // reserved: resizing keeps the memory
        abBlock.resize(nWant);
        const qint64 lRead = mpSocket->read(abBlock.data(), nWant);
        if (lRead <= 0)
            break;
        // Replies count as data too, not only media frames.
        mpMedia->stats().noteData(nowMs());
        consume(abBlock.constData(), lRead);
        if (!mpSocket || !mbConnected)
            break;
    }
    // Given back for the next read, unless a nested call has already left its own block there; in
    // that case this one is freed.
    if (mabReadBlock.isNull())
        mabReadBlock.swap(abBlock);
}

// After an unreadable reply the start of the next message is unknown, so the connection is ended
// rather than searched for a new beginning.
void tcRTSPStream::readerFailure(const QString &astrReason)
{
    mReader.reset();
    mabRx.clear();
    mmHeaders.clear();
    qWarning() << "Warning:" << this << "slot_socketData" << mnChannel << astrReason;
    if (setsUpAgain())
        return loseSession(tr("Unreadable reply from the recorder"));
    Disconnect(astrReason);
}

// Each feed() yields one event at most, so a block with three frames takes at least three rounds.
// A payload has to be handled within its round, because it points into this block or the reader's
// buffer.
void tcRTSPStream::consume(const char *apData, qint64 alLength)
{
    while (alLength > 0) {
        if (!mpSocket || (meState == eRtspTeardown && mePending != eRtspTeardown))
            return; // the session was closed while handling the previous part
        const qint64 lUsed = mReader.feed(apData, alLength);
        apData += lUsed;
        alLength -= lUsed;
        switch (mReader.event()) {
        case tcRtspReplyReader::eFrame:
            onInterleavedPacket(mReader.channel(), mReader.payloadData(), mReader.payloadSize());
            break;
        case tcRtspReplyReader::eReply:
            mnStatus = mReader.status();
            mstrReason = mReader.reason();
            mmHeaders = mReader.headers();
            // Kept apart from the reader's own body, because the family may change this one in
            // place in afterGetParameter().
            mabRx = mReader.body();
            replyComplete();
            break;
        case tcRtspReplyReader::eFailure:
            mnStatus = mReader.status(); // the refused reply's status line, when it was read
            switch (mReader.failure()) {
            case tcRtspReplyReader::eTooManyHeaders:
                return readerFailure(tr("RTSP reply has too many header lines - disconnecting..."));
            case tcRtspReplyReader::eBodyTooLarge:
                return readerFailure(
                    tr("RTSP reply body of %1 bytes is too large - disconnecting...").arg(mReader.failureValue()));
            default:
                return readerFailure(tr("RTSP reply line too long - disconnecting..."));
            }
        case tcRtspReplyReader::eNone:
            break;
        }
    }
}

// If request 4711 is pending, a reply with CSeq 4710 or with none ends the session through
// readerFailure(). A reply while nothing is pending is only dropped.
void tcRTSPStream::replyComplete()
{
    // Replies must answer the one request outstanding, by its CSeq.
    if (mePending == eRtspNone) {
        qWarning() << "Warning:" << this << "slot_socketData" << mnChannel << "reply without a pending request dropped";
        mReader.reset();
        mabRx.clear();
        return;
    }
    const QString strCSeq = mmHeaders.value(QStringLiteral("cseq"));
    if (strCSeq.isEmpty())
        return readerFailure(tr("RTSP reply without CSeq - disconnecting..."));
    bool bOk = false;
    const int nCSeq = strCSeq.toInt(&bOk);
    if (!bOk || nCSeq != mnPendingCSeq)
        return readerFailure(
            tr("RTSP reply CSeq %1 does not match request %2 - disconnecting...").arg(strCSeq).arg(mnPendingCSeq));
    endToldWait();
    processRTSPResponse();
}

// ---------------------------------------------------------------------------
// Requests

QString tcRTSPStream::nodeUrl(const PlayTimes &aTimes) const
{
    return mpNode ? mpNode->streamUrl(mnChannel, mnSite, mstrStreamId, mbPlayback, mbExportSession, aTimes) : QString();
}

bool tcRTSPStream::awaitsPlayTimes() const
{
    if (!mbPlayback || !mpNode || !mstrBaseUrl.isEmpty())
        return false;
    // An address that changes with the play times names them.
    PlayTimes probe;
    // Only the effect of these values counts: if the node builds the same address with and without
    // them, its address carries no times and the request need not wait. Once mstrBaseUrl is set
    // the address is settled and nothing is probed.
    probe.base = probe.start = 86400000;
    probe.stop = probe.endTime = probe.start + 60000;
    probe.speed = 1;
    return nodeUrl(PlayTimes()) != nodeUrl(probe);
}

// Settles mstrBaseUrl when it is empty, then lets the family's address win. In plain RTSP, OPTIONS
// fixes the session's address, DESCRIBE and GET_PARAMETER repeat it, each SETUP names its track,
// and the remaining requests name the session as a whole.
QString tcRTSPStream::commandUrl()
{
    if (mstrBaseUrl.isEmpty() && mpNode)
        mstrBaseUrl = nodeUrl(mbPlayback ? mLastTimes : PlayTimes());
    QString strFamilyUrl;
    if (mpFamily->requestUrl(strFamilyUrl))
        return strFamilyUrl;
    switch (meState) {
    case eRtspOptions:
        // A new session: every request of it names this address.
        mstrSessionUrl = mstrBaseUrl;
        return mstrSessionUrl;
    case eRtspDescribe:
    case eRtspGetParam:
        return mstrSessionUrl.isEmpty() ? mstrBaseUrl : mstrSessionUrl;
    case eRtspSetupVideo:
        return trackUrl(mstrVideoControl);
    case eRtspSetupAudio:
        return trackUrl(mstrAudioControl);
    default:
        return aggregateUrl();
    }
}

QString tcRTSPStream::aggregateUrl() const
{
    return trackUrl(QString());
}

// An empty control or "*" stands for the base itself, which is how aggregateUrl() uses this. The
// base is the control address DESCRIBE settled, or the content base when there is none.
QString tcRTSPStream::trackUrl(const QString &astrControl) const
{
    const QString strBase = mstrControlUrl.isEmpty() ? mstrContentBase : mstrControlUrl;
    const QString strControl = astrControl.trimmed();
    if (strControl.isEmpty() || strControl == QLatin1String("*"))
        return strBase;
    return mpNode ? mpNode->makeUrl(strBase, astrControl) : tnSdp::resolve(strBase, astrControl);
}

QString tcRTSPStream::completeUrl(const QString &astrUrl) const
{
    return astrUrl.startsWith(QLatin1String("rtsp://")) ? astrUrl
                                                         : QStringLiteral("rtsp://%1:%2%3").arg(mstrHost).arg(mnPort).arg(astrUrl);
}

// Sends a request, or puts it aside. A zero argument means the current state. Without a state a
// new connection is opened instead, whose chain begins with OPTIONS; without a connected socket
// the request is dropped; behind a pending reply or without play times it is queued. Only what
// passes all four tests becomes the pending request.
void tcRTSPStream::slot_sendCommand(int aiRtspCmd, int aiGetCmd)
{
    ++mlDispatches;
    if (meState == eRtspNone) {
        connectSocket(true);
        return;
    }
    const int nCmd = aiRtspCmd ? aiRtspCmd : meState;
    const int nGet = aiGetCmd ? aiGetCmd : meGetState;
    CQ_TRACE(rtspCommandName(nCmd, nGet));
    if (!mpSocket || mpSocket->state() != QAbstractSocket::ConnectedState) {
        // Closed, or not connected yet (the connection starts with OPTIONS by itself).
        LOG_RTSP << "slot_sendCommand" << mnChannel << "no connection for" << rtspCommandName(nCmd, nGet);
        return;
    }

    if (mePending != eRtspNone) {
        // Waits for the pending reply; sent once it has been handled.
        ++mlDeferred;
        // Queued as given: a zero is resolved when the request is taken up again, against the
        // state of that moment.
        mqDeferred.enqueue(qMakePair(aiRtspCmd, aiGetCmd));
        return;
    }
    if (awaitsPlayTimes()) {
        // Its address would name no moment: sent once setPlayback gives one.
        LOG_RTSP << "slot_sendCommand" << mnChannel << "waits for its play times:" << rtspCommandName(nCmd, nGet);
        mqAwaitingTimes.enqueue(qMakePair(aiRtspCmd, aiGetCmd));
        return;
    }
    // The state moves with the request, because the address, the headers and the handling of the
    // reply are all chosen by meState.
    mePending = nCmd;
    meState = static_cast<teRTSPState>(nCmd);
    meGetState = nGet;
    LOG_RTSP << "slot_sendCommand" << mnChannel << "RTSP Send Command:" << mstrSession
             << rtspCommandName(meState, meGetState);
    if (!mpFamily->beforeRequest())
        return;

    // A server that refused GET_PARAMETER is kept alive by OPTIONS (on the session, not a new one).
    const QString strMethod = meState == eRtspGetParam && mbKeepAliveByOptions && setsUpAgain()
                                  ? QStringLiteral("OPTIONS")
                                  : rtspMethod(meState);
    const QString strUrl = commandUrl();
    QString strHeaders;
    mabBody.clear();
    if (!buildRequest(strHeaders))
        return; // the session ended
    // With a body the length must be announced, or the server could not tell where the request
    // ends. A state without a method, such as eRtspKeepAlive, then goes out as GET_PARAMETER.
    if (!mabBody.isEmpty()) {
        QByteArray abBytes = strHeaders.toUtf8();
        abBytes += QStringLiteral("%1: %2\r\n").arg(QStringLiteral("Content-Type"), mstrContentType).toUtf8();
        abBytes += QStringLiteral("%1: %2\r\n").arg(QStringLiteral("Content-Length")).arg(mabBody.size()).toUtf8();
        abBytes += "\r\n";
        abBytes += mabBody;
        sendRTSPCmdBytes(strMethod.isEmpty() ? QStringLiteral("GET_PARAMETER") : strMethod, strUrl, abBytes,
                         getParamStateName(meGetState));
    } else if (!strMethod.isEmpty()) {
        sendRTSPCommand(strMethod, strUrl, strHeaders);
    } else {
        // Nothing to send for this state: nothing is awaited either.
        mePending = eRtspNone;
    }
    // The reply timeout and the keep-alive interval both count from here.
    mVideo.mlLastCommandMs = nowMs();
    // Without a pending request no reply will come to release the queue, so it is done here.
    if (mePending == eRtspNone)
        flushDeferred();
}

// Adds the headers of the current state and sets the flags that go with sending it; the sending
// methods add CSeq and User-Agent. False means that the family ended the session and nothing may
// be sent.
bool tcRTSPStream::buildRequest(QString &astrHeaders)
{
    auto header = [&astrHeaders](const QString &astrName, const QString &astrValue) {
        astrHeaders += QStringLiteral("%1: %2\r\n").arg(astrName, astrValue);
    };
    switch (meState) {
    case eRtspOptions:
        // A new session starts: the old id and track addresses must not get into its requests. A
        // keep-alive sent as OPTIONS runs in state eRtspGetParam and so does not come here and
        // lose its session.
        mnSessionNo = 0;
        mstrSession.clear();
        mstrContentBase.clear();
        mstrControlUrl.clear();
        mstrAudioControl.clear();
        mstrVideoControl.clear();
        break;
    case eRtspDescribe:
        clearMediaBlocks();
        header(QStringLiteral("Accept"), QStringLiteral("application/sdp"));
        break;
    case eRtspSetupVideo:
        // Video asks for channels 0 and 1 and audio for 2 and 3, for RTP and RTCP each.
        // processSetup() takes over whatever numbers the reply names.
        header(QStringLiteral("Transport"), QStringLiteral("RTP/AVP/TCP;unicast;interleaved=0-1"));
        break;
    case eRtspSetupAudio:
        header(QStringLiteral("Transport"), QStringLiteral("RTP/AVP/TCP;unicast;interleaved=2-3"));
        break;
    case eRtspGetParam:
    case eRtspKeepAlive:
        if (!mpFamily->getParameterBody(mabBody, mstrContentType))
            return false;
        break;
    case eRtspPlay: {
        mbPlaySent = true;
        mbSessionPlayed = true;
        // Live asks for an open range from its start. In playback the family words the range, and
        // an empty answer leaves the header out.
        const QString strRange = mbPlayback ? mpFamily->playbackRange() : QStringLiteral("npt=0.000-");
        if (!strRange.isEmpty())
            header(QStringLiteral("Range"), strRange);
        break;
    }
    case eRtspSpeed:
        mbSessionPlayed = true;
        // A speed of 4 is sent as "Scale: 4.0"; at 0 the header is left out.
        if (mnSpeed != 0)
            header(QStringLiteral("Scale"), QStringLiteral("%1.0").arg(mnSpeed));
        break;
    case eRtspPause:
        // While this is set, isHeld() keeps the session alive, slot_updateCameraInfo() expects no
        // media and slot_play() resumes instead of starting anew.
        mbPauseSent = true;
        break;
    case eRtspResume:
        mbSessionPlayed = true;
        if (mbPlayback && mnSpeed != 0)
            header(QStringLiteral("Scale"), QStringLiteral("%1.0").arg(mnSpeed));
        break;
    default:
        break;
    }
    // Until the first SETUP reply there is no id, so OPTIONS and DESCRIBE go out without this
    // header.
    if (!mstrSession.isEmpty() && mpFamily->sendsSession(meState))
        header(QStringLiteral("Session"), mstrSession);
    return true;
}

// Takes one request only: it becomes pending, and handling its reply leads back here for the next.
// If the session's own next request gets in first, this one is deferred again.
void tcRTSPStream::flushDeferred()
{
    if (mqDeferred.isEmpty() || mePending != eRtspNone || !mpSocket || meState == eRtspTeardown)
        return;
    const QPair<int, int> next = mqDeferred.dequeue();
    emit sig_sendCommand(next.first, next.second);
}

QString tcRTSPStream::redacted(const QString &astrText) const
{
    static const QRegularExpression reAuth(QStringLiteral("(Authorization:)[^\\r\\n]*"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression reUserInfo(QStringLiteral("(rtsp://[^/@\\s:]*:)[^/@\\s]*@"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString strOut = astrText;
    strOut.replace(reAuth, QStringLiteral("\\1 <hidden>"));
    strOut.replace(reUserInfo, QStringLiteral("\\1<hidden>@"));
    // Replacing an empty text would insert the mark between all characters, so an empty password
    // is skipped.
    if (!mstrUserPw.isEmpty())
        strOut.replace(mstrUserPw, QStringLiteral("<hidden>"));
    return strOut;
}

// write() may take fewer bytes than offered, so the loop continues behind the part taken. A failed
// write closes the session, and false tells the caller to send nothing more. astrWhat serves the
// log only and is redacted there.
bool tcRTSPStream::writeAll(const QByteArray &aabData, const char *apWhere, const QString &astrWhat)
{
    qint64 lDone = 0;
    while (lDone < aabData.size()) {
        if (!mpSocket)
            return false; // socket gone: the rest is dropped
        const qint64 lWritten = mpSocket->write(aabData.constData() + lDone, aabData.size() - lDone);
        if (lWritten < 0) {
            LOG_RTSP << apWhere << mnChannel << "sendMessage returned" << -1 << mpSocket->errorString()
                     << redacted(astrWhat).simplified();
            connectSocket(false);
            return false;
        }
        lDone += lWritten;
    }
    return true;
}

// Stores the CSeq that replyComplete() will demand. Once a challenge was taken, each request
// carries its own Authorization value, computed from its method and address. A digest count starts
// at 1 and rises with each request, as its nonce count must; 0 marks the absence of a digest
// challenge and stays 0.
void tcRTSPStream::sendRTSPCommand(const QString &astrMethod, const QString &astrUrl, const QString &astrHeaders)
{
    ++mnCSeq;
    mnPendingCSeq = mnCSeq;
    QString strAuth;
    if (mbAuthorize) {
        strAuth = QStringLiteral("%1: %2\r\n")
                      .arg(QStringLiteral("Authorization"),
                           buildAuthorizationValue(mnNonceCount, mabCnonce, mhChallenge, astrMethod, astrUrl,
                                                   mstrUserId, mstrUserPw));
        if (mnNonceCount != 0)
            ++mnNonceCount;
    }
    const QString strCommon = QStringLiteral("%1: %2\r\n%3: %4\r\n%5\r\n")
                                  .arg(QStringLiteral("CSeq"))
                                  .arg(mnCSeq)
                                  .arg(QStringLiteral("User-Agent"), QStringLiteral("RTSPClient"), strAuth);
    const QString strUrl = completeUrl(astrUrl);
    const QString strRequest = QStringLiteral("%1 %2 %3/1.0\r\n%4%5")
                                   .arg(astrMethod, strUrl, QStringLiteral("RTSP"), astrHeaders, strCommon);
    LOG_RTSP << "sendRTSPCommand" << mnChannel << redacted(strRequest).simplified();
    writeAll(strRequest.toLocal8Bit(), "sendRTSPCommand", strRequest);
}

// aabBytes must hold the remaining headers, the blank line that ends them and the body; nothing is
// added behind it. The address goes out as given. The CSeq comes from the same counter as in
// sendRTSPCommand(), so both kinds of reply are matched alike.
void tcRTSPStream::sendRTSPCmdBytes(const QString &astrMethod, const QString &astrUrl, const QByteArray &aabBytes,
                                    const QString &astrLabel)
{
    ++mnCSeq;
    mnPendingCSeq = mnCSeq;
    QByteArray abOut = QStringLiteral("%1 %2 %3/1.0\r\n").arg(astrMethod, astrUrl, QStringLiteral("RTSP")).toUtf8();
    abOut += QStringLiteral("%1: %2\r\n").arg(QStringLiteral("CSeq")).arg(mnCSeq).toUtf8();
    abOut += QStringLiteral("%1: %2\r\n").arg(QStringLiteral("User-Agent"), QStringLiteral("RTSPClient")).toUtf8();
    abOut += aabBytes;
    if (meState != eRtspKeepAlive)
        LOG_RTSP << "sendRTSPCmdBytes" << mnChannel << redacted(astrUrl) << astrMethod << astrLabel;
    writeAll(abOut, "sendRTSPCmdBytes", astrMethod);
}

// ---------------------------------------------------------------------------
// Replies

int tcRTSPStream::afterSetupState()
{
    // A stream paused or waiting for its clip stays set up but idle, and PLAY follows when it is
    // wanted; the family may choose otherwise.
    return mpFamily->afterSetup((mbPaused || mbWaiting) ? eRtspKeepAlive : eRtspPlay);
}

bool tcRTSPStream::processRTSPResponse()
{
    CQ_TRACE(QString());
    LOG_RTSP << "processRTSPResponse" << mnChannel << "RTSP Response:" << rtspCommandName(meState, meGetState);
    if (meState != eRtspGetParam)
        LOG_RTSP << "processRTSPResponse" << mnChannel << "reply" << rtspStateName(meState) << mnStatus;
    // The pending marks are cleared before the status is judged, so the next request emitted below
    // is sent and not deferred.
    mReader.reset();
    mePending = eRtspNone;
    mnPendingCSeq = -1;

    // Only the first 401 is answered with credentials, by repeating the same request.
    // takeChallenge() sets mbAuthorize, so a second 401 counts as a refusal and cannot go round in
    // a circle.
    if (mnStatus == 401 && !mbAuthorize) {
        takeChallenge();
        emit sig_sendCommand(meState, meGetState);
        LOG_SIG << "processRTSPResponse" << "sig_sendCommand";
        return true;
    }
    if (mnStatus == 401 && !setsUpAgain()) {
        mstrError = tr("Incorrect username or password");
        emit sig_error(mstrError, 401);
        LOG_RTSP << "processRTSPResponse" << mnChannel << mstrError;
    } else if (mnStatus == 200) {
        int nNext = meState;
        if (!takeReply(nNext))
            return false;
        // A success past the SETUP states shows that the session works, so a later 454 may be
        // answered by a fresh set-up once more.
        if (meState >= eRtspGetParam)
            mnDropsInRow = 0;
        const int nAnswered = meState;
        emit sig_rtspResponse(nAnswered);
        LOG_SIG << "processRTSPResponse" << "sig_rtspResponse" << rtspStateName(nAnswered);
        meState = static_cast<teRTSPState>(nNext);
        // Relies on the enum's order: states up to eRtspPause, and TEARDOWN, are sent by
        // themselves, while eRtspResume and eRtspKeepAlive are not. After OPTIONS, DESCRIBE
        // follows at once; after a plain PLAY the next state is eRtspKeepAlive and the chain
        // rests.
        if (nNext <= eRtspPause || nNext == eRtspTeardown) {
            emit sig_sendCommand(nNext, meGetState);
            LOG_SIG << "processRTSPResponse" << "sig_sendCommand" << rtspStateName(nNext)
                    << (nNext == eRtspGetParam ? getParamStateName(meGetState) : QString());
        }
        flushDeferred();
        return true;
    }

    // A live stream whose resume is refused keeps its session, and listeners hear eRtspKeepAlive
    // instead of an error.
    if (!mbPlayback && meState == eRtspResume) {
        meState = eRtspKeepAlive;
        emit sig_rtspResponse(eRtspKeepAlive);
        flushDeferred();
        return true;
    }
    // 454 is RTSP's "Session Not Found". It must be tested before the rule below, which would take
    // a dropped session for a server that lacks GET_PARAMETER.
    if (mnStatus == 454 && takeDroppedSession())
        return false;
    if (meState == eRtspGetParam && setsUpAgain() && !mbKeepAliveByOptions) {
        // A server without GET_PARAMETER is kept alive by OPTIONS.
        mbKeepAliveByOptions = true;
        meState = eRtspKeepAlive;
        flushDeferred();
        return true;
    }
    if (setsUpAgain()) {
        loseSession(refusalText());
        return false;
    }
    Disconnect(tr("Network response error %1 - disconnecting...").arg(mnStatus));
    return false;
}

// The seven characters of "Digest " are cut off and the rest is parsed; the count starts at 1 with
// a fresh client nonce. Any other scheme clears the challenge and leaves the count at 0. If the
// server sends several such header lines the last one counts, because the reader keeps the last
// value of a name.
void tcRTSPStream::takeChallenge()
{
    const QString strChallenge = mmHeaders.value(QStringLiteral("www-authenticate"));
    if (strChallenge.toLower().startsWith(QLatin1String("digest "))) {
        parseAuthChallenge(mhChallenge, strChallenge.mid(7).toLatin1());
        mnNonceCount = 1;
        mabCnonce = makeCnonce();
    } else {
        mhChallenge.clear();
        mnNonceCount = 0;
    }
    mbAuthorize = 1;
}

// Handles a 200 reply to the request in meState and puts the following state into anNext. That
// comes in as the current state and stays so for states not listed. False ends the handling, and
// no further request is chosen.
bool tcRTSPStream::takeReply(int &anNext)
{
    switch (meState) {
    case eRtspOptions: {
        // A server that lists its methods without GET_PARAMETER is kept alive by OPTIONS from the
        // start. Without the header GET_PARAMETER is tried, and a refusal of it sets the flag
        // later.
        const QString strPublic = mmHeaders.value(QStringLiteral("public"));
        mbKeepAliveByOptions =
            !strPublic.isEmpty() && !strPublic.contains(QLatin1String("GET_PARAMETER"), Qt::CaseInsensitive);
        mbHwDecoderFailed = false;
        mbExportStarted = false;
        // The new session has to wait for a key frame of its own, as its first pictures cannot
        // build on those of the session before.
        mDepacketizer.setKeyFrameSeen(false);
        anNext = mbOptionsOnly.load() ? eRtspKeepAlive : eRtspDescribe;
        return true;
    }
    case eRtspDescribe:
        anNext = eRtspSetupVideo;
        return processDescribe();
    case eRtspSetupVideo:
        if (!processSetup(mVideo))
            return false;
        // A description without an audio track skips the second SETUP.
        anNext = mstrAudioControl.isEmpty() ? afterSetupState() : eRtspSetupAudio;
        return true;
    case eRtspSetupAudio:
        if (!processSetup(mAudio))
            return false;
        anNext = afterSetupState();
        return true;
    case eRtspGetParam:
        anNext = mpFamily->afterGetParameter(mabRx, eRtspKeepAlive);
        return true;
    case eRtspPlay:
        anNext = afterPlayState();
        return true;
    case eRtspSpeed:
    case eRtspResume:
        // Speed and resume are PLAY requests too, so their replies can announce new sequence
        // numbers as well.
        processPlay();
        anNext = eRtspKeepAlive;
        return true;
    case eRtspPause:
    case eRtspTeardown:
        anNext = eRtspKeepAlive;
        return true;
    default:
        return true;
    }
}

// A pause or wait asked for while PLAY was under way wins over a changed speed, which otherwise
// gets a PLAY of its own with a Scale header. The family may replace that choice, and mbTest tears
// the session down in any case.
int tcRTSPStream::afterPlayState()
{
    processPlay();
    // From here on only media keeps the session from the no-data rule.
    mpMedia->stats().expectMedia(nowMs());
    int nNext = eRtspKeepAlive;
    if (mbPaused || mbWaiting)
        nNext = eRtspPause;
    else if (mbPlayback && mnSpeed != 1)
        nNext = eRtspSpeed;
    // Cleared after the choice above. If PAUSE comes next, buildRequest() sets mbPauseSent again
    // as it goes out.
    mbPauseSent = false;
    mbPauseRequested = false;
    if (mbTest)
        nNext = eRtspTeardown;
    else
        nNext = mpFamily->afterPlay(nNext);
    if (!sps().isEmpty() && !pps().isEmpty())
        onParameterSetsReady();
    return nNext;
}

// The time of the last command outlives the reset, because the reply and keep-alive rules measure
// from it and this also runs in mid-session, when DESCRIBE is sent and when it is answered. The
// clock rates hold until processDescribe() sets the described ones.
void tcRTSPStream::clearMediaBlocks()
{
    const qint64 lLastCommand = mVideo.mlLastCommandMs;
    mVideo = tsMediaTrack::videoDefaults();
    mVideo.mlLastCommandMs = lLastCommand;
    mAudio = tsMediaTrack::audioDefaults();
    mVideo.meCodecId = 0;
    mVideo.mnClockRate = 90000;
    mAudio.meCodecId = 0;
    mAudio.mnClockRate = 8000;
}

// Moves the description into the session: addresses, parameter sets, codecs and clocks. False ends
// the request chain, so no SETUP follows.
bool tcRTSPStream::processDescribe()
{
    CQ_TRACE(QString());
    const tsSdpDescription d = mSdpReader.read(mabRx);
    if (mstrBaseUrl.isEmpty() && mpNode)
        mstrBaseUrl = nodeUrl(mbPlayback ? mLastTimes : PlayTimes());
    const QString strUrl = mstrSessionUrl.isEmpty() ? mstrBaseUrl : mstrSessionUrl;
    const QString strContentBase = mmHeaders.value(QStringLiteral("content-base"));
    // Without a Content-Base header the session's own address is the base. controlUrl() is given
    // the header's value itself, which may be empty, next to the other candidates.
    mstrContentBase = mmHeaders.contains(QStringLiteral("content-base")) ? strContentBase : strUrl;
    mstrControlUrl = tnSdp::controlUrl(d.mstrSessionControl, strContentBase,
                                       mmHeaders.value(QStringLiteral("content-location")), completeUrl(strUrl));
    mstrVideoControl = d.mstrVideoControl;
    mstrAudioControl = d.mstrAudioControl;

    mDepacketizer.clearAccessUnit();
    mDepacketizer.vps() = d.mabVps;
    mDepacketizer.sps() = d.mabSps;
    mDepacketizer.pps() = d.mabPps;
    // Comes before the new values are stored, so that nothing of an earlier description stays in
    // the tracks.
    clearMediaBlocks();
    mVideo.meCodecId = d.mnVideoCodec;
    mVideo.muPayloadType = d.muVideoPayload;
    mVideo.mnClockRate = d.mnVideoClock;
    mAudio.meCodecId = d.mnAudioCodec;
    mAudio.muPayloadType = d.muAudioPayload;
    mAudio.mnClockRate = d.mnAudioClock;
    mpMedia->setAudioFormat(d.mAudioFormat);
    for (int nPort : d.mlHttpPorts)
        emit sig_updateHttpPort(nPort); // the device's web port

    if (d.meVerdict == tsSdpDescription::eNoVideoControl) {
        LOG_RTSP << "processDescribe" << mnChannel
                 << "Error processing RTSP DESCRIBE command: a=control:video is missing" << d.mstrText;
        mstrError = tr("Video control missing.");
    } else if (d.meVerdict == tsSdpDescription::eUnsupportedVideo) {
        LOG_RTSP << "processDescribe" << mnChannel
                 << "Error processing RTSP DESCRIBE command: video stream is not H264, H265 or MJPEG" << d.mstrText;
        mstrError = tr("Payload type missing or unsupported.");
    }
    // A playback session ends here. Others report the error with code 404, which is chosen here
    // and is not the reply's status, then still pass the codec on and return false.
    if (d.meVerdict != tsSdpDescription::ePlayable) {
        if (setsUpAgain()) {
            // Nothing more comes of this session: the wall sets it up again.
            loseSession(tr("The recorder's video cannot be played: %1").arg(mstrError));
            return false;
        }
        emit sig_error(mstrError, 404);
    }
    mstrDecoderName = d.mstrDecoderName;
    onVideoCodecKnown();
    return d.meVerdict == tsSdpDescription::ePlayable;
}

// Takes the channels and SSRC for this track, and the session id if none is known yet. A reply
// without a Transport header leaves the track's channels as they were.
bool tcRTSPStream::processSetup(tsMediaTrack &aTrack)
{
    CQ_TRACE(QString());
    const auto it = mmHeaders.constFind(QStringLiteral("transport"));
    if (it != mmHeaders.constEnd()) {
        // Interleaved channels are what this session asked for; a reply
        // without them cannot carry the media.
        if (!it.value().contains(QLatin1String("interleaved"), Qt::CaseInsensitive)) {
            Disconnect(tr("SETUP reply without interleaved channels - disconnecting..."));
            return false;
        }
        const quint32 uSsrc = parseTransport(it.value(), &aTrack.muRtpChannel, &aTrack.muRtcpChannel);
        // The announced SSRC is stored big-endian in bytes 4 to 7 of an otherwise zeroed report,
        // the place where an RTCP sender report carries it, so it is there before the first real
        // report.
        if (uSsrc != 0) {
            memset(aTrack.mabLastSenderReport, 0, sizeof(aTrack.mabLastSenderReport));
            qToBigEndian<quint32>(uSsrc, aTrack.mabLastSenderReport + 4);
        }
    }
    // "AB12;timeout=30" gives the id AB12 and 30 seconds. The audio SETUP normally finds the id
    // set and changes neither. A timeout that is missing, zero or unreadable leaves the value as
    // it was.
    if (mstrSession.isEmpty()) {
        const auto itSession = mmHeaders.constFind(QStringLiteral("session"));
        if (itSession != mmHeaders.constEnd()) {
            const QStringList lParts = itSession.value().split(QLatin1Char(';'), Qt::SkipEmptyParts);
            mstrSession = lParts.value(0).trimmed();
            for (const QString &strPart : lParts.mid(1)) {
                const QString strKey = strPart.section(QLatin1Char('='), 0, 0).trimmed();
                const int nTimeout = toInt(strPart.section(QLatin1Char('='), 1));
                if (strKey.compare(QLatin1String("timeout"), Qt::CaseInsensitive) == 0 && nTimeout > 0)
                    mnSessionTimeoutS = nTimeout;
            }
        }
    }
    return true;
}

bool tcRTSPStream::processPlay()
{
    CQ_TRACE(QString());
    const auto it = mmHeaders.constFind(QStringLiteral("rtp-info"));
    if (it != mmHeaders.constEnd()) {
        const bool bRestart = mpNode && mpNode->rtpSeqRestartsOnPlay() &&
                              (meState == eRtspSpeed || meState == eRtspResume);
        for (const QString &strEntry : it.value().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList lParts = strEntry.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            if (lParts.isEmpty() || !lParts.at(0).trimmed().startsWith(QLatin1String("url="), Qt::CaseInsensitive))
                continue;
            const QString strUrl = lParts.at(0).trimmed().mid(4);
            const QStringList lSegments = strUrl.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (lSegments.isEmpty())
                continue;
            // Some replies end in a bare track number: "1" is widened to "trackID=1" so that it
            // can equal such a control.
            QString strLast = lSegments.last();
            if (strLast.size() == 1)
                strLast = QStringLiteral("trackID=%1").arg(strLast);
            auto matches = [&](const QString &astrControl) {
                // The test for an empty control is needed because any text contains the empty one:
                // without it, a missing track would match each entry.
                return !astrControl.isEmpty() && (strLast.compare(astrControl, Qt::CaseInsensitive) == 0 ||
                                                  strUrl.contains(astrControl, Qt::CaseInsensitive));
            };
            tsMediaTrack *pTrack = nullptr;
            bool bVideo = false;
            if (matches(mstrVideoControl)) {
                pTrack = &mVideo;
                bVideo = true;
            } else if (matches(mstrAudioControl)) {
                pTrack = &mAudio;
            } else {
                continue;
            }
            for (const QString &strPart : lParts) {
                const QString strKey = strPart.section(QLatin1Char('='), 0, 0).trimmed();
                if (strKey.compare(QLatin1String("seq"), Qt::CaseInsensitive) != 0)
                    continue;
                const int nSeq = toInt(strPart.section(QLatin1Char('='), 1));
                // If numbering restarts, the announced number is only noted as the resync point.
                // Otherwise the highest number seen is set one lower, so that the first packet is
                // the next in order: 5001 gives 5000 with no cycles. For 0 the unsigned
                // subtraction wraps to 0xFFFFFFFF, which gives 65535 in both fields, and one step
                // further is 0 again.
                if (bRestart) {
                    pTrack->muResyncSeq = static_cast<quint16>(nSeq);
                    if (bVideo)
                        mClock.mbVideoResync = true;
                } else {
                    const quint32 uValue = static_cast<quint32>(nSeq) - 1u;
                    pTrack->muHighestSeq = static_cast<quint16>(uValue & 0xFFFF);
                    pTrack->muSeqCycles = static_cast<quint16>(uValue >> 16);
                }
            }
        }
    }
    // While this is set, sendReceiverReports() allows no keep-alive in an export session.
    if (mbExportSession)
        mbExportPending = true;
    const QString strNode = mpNode ? mpNode->mstrName : QString();
    emit sig_playResponse(strNode, mnChannel);
    LOG_SIG << "processPlay" << "sig_playResponse" << strNode << mnChannel;
    return true;
}

// ---------------------------------------------------------------------------
// Playback control

void tcRTSPStream::play()
{
    mPlaybackControl.play();
}

void tcRTSPStream::pause()
{
    mPlaybackControl.pause();
}

void tcRTSPStream::resume()
{
    mPlaybackControl.resume();
}

// Returns whether the caller has to start the clip itself; on false the play timer does it, as
// slot_playback() shows.
bool tcRTSPStream::setPlayback(const PlayTimes &aTimes)
{
    const bool bPlayNow = mPlaybackControl.setPlayback(aTimes);
    // Requests that waited for the moment go now, at its address (a stream sent back to no state
    // opens a new connection instead).
    const QQueue<QPair<int, int>> held = mqAwaitingTimes;
    mqAwaitingTimes.clear();
    if (meState != eRtspNone)
        for (const QPair<int, int> &request : held)
            emit sig_sendCommand(request.first, request.second);
    return bPlayNow;
}

void tcRTSPStream::startClip()
{
    mPlaybackControl.startClip();
}

void tcRTSPStream::setWaiting(bool abWaiting)
{
    mbWaiting = abWaiting;
    mbWaitingShared = abWaiting;
}

void tcRTSPStream::slot_playback(PlayTimes aTimes)
{
    if (!setPlayback(aTimes))
        return; // the play timer starts the clip
    if (mpP2PClient)
        mpP2PClient->startPlayback(aTimes, mnChannel, mbHighRes);
    else
        startClip();
}

void tcRTSPStream::slot_play(qulonglong nChanMask)
{
    ScopeTracer trace(this, QStringLiteral("slot_play"), QString::number(nChanMask, 2));
    // The order of the cases counts: a P2P stream is started through its client if it is live, and
    // its playback is left to slot_playback(). Then a paused session is resumed, a channel mask
    // goes to the eric family's start, and what remains is a plain play.
    if (mpP2PClient) {
        if (!mbPlayback) {
            meState = eRtspKeepAlive;
            mbConnected = true;
            mpP2PClient->startLive(0, mnChannel, mbHighRes);
        }
        return;
    }
    if (mbPauseSent)
        resume();
    else if (nChanMask != 0)
        startPlaybackEric(nChanMask);
    else
        play();
}

void tcRTSPStream::slot_pause()
{
    ScopeTracer trace(this, QStringLiteral("slot_pause"));
    // The P2P client has no RTSP session that could be paused, so the request is ignored.
    if (!mpP2PClient)
        pause();
}

void tcRTSPStream::slot_playTimer(int iElapsed)
{
    mPlaybackControl.playTimer(iElapsed);
}

qint64 tcRTSPStream::playbackElapsedMs() const
{
    // With a P2P client the position is the last frame's time less the clip's start: 12500 and
    // 10000 give 2500. Otherwise the clock works it out from the RTP times and needs the video
    // clock rate for that.
    if (mpP2PClient)
        return mpP2PClient->lastFrameMs() - mClock.mlClipStartMs;
    return mClock.elapsedMs(mVideo.mnClockRate);
}

bool tcRTSPStream::trackRtpPosition(tsMediaTrack &t, const tsRtpHeader &h, qint64 alNowMs)
{
    // Adds what the media path does not know itself: the family's rule on repeated packets, the
    // playback mode and the speed.
    return mClock.trackRtpPosition(t, h, alNowMs, mpFamily->dropsRepeatedPackets(), mbPlayback, mnSpeed);
}

void tcRTSPStream::setPlaybackSpeed(int anSpeed)
{
    mPlaybackControl.setPlaybackSpeed(anSpeed);
}

void tcRTSPStream::applyPendingPlayback()
{
    mPlaybackControl.applyPendingPlayback();
}

void tcRTSPStream::switchP2PStream()
{
    if (mpP2PClient)
        mpP2PClient->switchStream();
}

void tcRTSPStream::onGoodbye()
{
    // A clip's BYE: the media path already sent the export's end mark, and the next clip follows.
    // A live session's BYE ends the stream like a lost connection: whoever shows it restarts it,
    // and a capture is ended by the worker, which says why.
    const bool bLive = !mbPlayback && !mbExportSession;
    // Closing this way cuts the socket's signals, so slot_socketDisconnected() will not run and a
    // live session has to emit sig_disconnected itself. The text is set before either signal, so
    // listeners can read why the stream ended.
    connectSocket(false);
    if (bLive) {
        mbEndedByDevice = true;
        mstrError = tr("Stream ended by the device");
    }
    emit sig_goodbye(mnSite, mnChannel);
    if (bLive)
        emit sig_disconnected();
}

void tcRTSPStream::addSnapshotRequest(const tsSnapshotRequest &asRequest)
{
    mpMedia->decoder().addSnapshotRequest(asRequest); // its signal asks for the key frame
}
