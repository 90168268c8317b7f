// What an RTSP session of an eric-family recorder does beyond a plain one: its command records in
// GET_PARAMETER bodies, its own request addresses, the shared session id, and playback, search,
// backup and PTZ through those records. The general session reaches it through tcEricFamily.
#include "rtspstream.h"

#include "logging.h"

#include <QDateTime>
#include <QTimer>

// The eric family's answers at the general session's decision points.
class tcEricFamily final : public tcRtspFamily
{
public:
    explicit tcEricFamily(tcRTSPStream &arStream) : mS(arStream) {}

    // Besides marking the receiver, this joins the command unit's signals to the session and
    // routes application packets to onEricAppPacket(), so records that arrive inside the media
    // stream reach the same reply handling as GET_PARAMETER answers.
    void attach(tcMediaReceiver &arMedia) override
    {
        arMedia.setEric(true);
        mS.wireEricCommands();
        QObject::connect(&arMedia, &tcMediaReceiver::sig_appPacket, &mS, &tcRTSPStream::onEricAppPacket);
    }
    bool asksDdnsForVideoPort() const override { return true; }
    bool keepsAliveByCommand() const override { return true; }
    bool dropsRepeatedPackets() const override { return true; }

    bool requestUrl(QString &astrUrl) const override
    {
        astrUrl = mS.ericCommandUrl();
        return true;
    }
    bool beforeRequest() override { return mS.ericDispatch(); }
    QString playbackRange() const override { return QStringLiteral("clock=20000105T001500Z-20000123T181343Z"); }
    // No Session header on OPTIONS, DESCRIBE and SETUP.
    bool sendsSession(int aiState) const override { return aiState > eRtspSetupMetaData; }
    bool getParameterBody(QByteArray &aabBody, QString &astrContentType) override
    {
        return mS.buildEricBody(aabBody, astrContentType);
    }

    // The state argument goes unused in these three: the next step follows from the session's own
    // flags and the command unit's answer.
    int afterSetup(int) override { return mS.ericAfterSetupState(); }
    int afterPlay(int) override { return mS.ericAfterPlayState(); }
    int afterGetParameter(QByteArray &aabBody, int) override { return mS.ericReplyState(aabBody); }

private:
    // Not owned: makeFamily() passes the session itself, so this object must not be used after
    // that session is gone.
    tcRTSPStream &mS;
};

bool tcRTSPStream::isEric() const
{
    // The comparison is case-sensitive: a series of "Eric" would get the plain family.
    return series() == QLatin1String("eric");
}

std::unique_ptr<tcRtspFamily> tcRTSPStream::makeFamily()
{
    if (isEric())
        return std::make_unique<tcEricFamily>(*this);
    return std::make_unique<tcRtspFamily>();
}

void tcRTSPStream::wireEricCommands()
{
    connect(&mEric, &tcEricCommands::sig_sendCommand, this, &tcRTSPStream::sig_sendCommand);
    connect(&mEric, &tcEricCommands::sig_error, this, &tcRTSPStream::sig_error);
    connect(&mEric, &tcEricCommands::sig_maxChannels, this, &tcRTSPStream::sig_maxChannels);
    connect(&mEric, &tcEricCommands::sig_channelName, this, &tcRTSPStream::sig_channelName);
    connect(&mEric, &tcEricCommands::sig_videoStatus, this, &tcRTSPStream::sig_videoStatus);
    connect(&mEric, &tcEricCommands::sig_searchResult, this, &tcRTSPStream::sig_searchResult);
    // The recorder's clock is what its status records say (it has no other answers to date).
    connect(&mEric, &tcEricCommands::sig_deviceClock, this, [this](qint64 alUtcMs, qint64 alReadMs) {
        if (mpNode)
            mpNode->noteRecorderClock(QDateTime::fromMSecsSinceEpoch(alUtcMs, Qt::UTC), alReadMs);
    });
    connect(&mEric, &tcEricCommands::sig_keyFrame, this, [this](QByteArray abPayload) {
        // The bytes are read in place, so abPayload has to live until the call returns. The clock
        // offset is the command unit's own; syncEricState() does not overwrite it.
        mpMedia->decoder().decodeSnapshot(reinterpret_cast<const uchar *>(abPayload.constData()), abPayload.size(),
                                          mEric.state().mnClockOffset);
    });
    // The second Backup reply: the export is complete, the clip writer gets its end mark.
    connect(&mEric, &tcEricCommands::sig_exportComplete, this, [this]() {
        emit sig_exportVideoFrame(QByteArray(), 0, AVCodecID(mVideo.meCodecId), 0);
    });
    // Answers whether a search request waits for the channel; without a node there is none. The
    // date is optional, so a caller that only wants the yes or no can pass null.
    mEric.mfnPendingSearch = [this](int anChannel, QDate *apDate) {
        const tpSearchReq pReq = mpNode ? mpNode->searchRequest(anChannel) : tpSearchReq();
        if (!pReq)
            return false;
        if (apDate)
            *apDate = pReq->date;
        return true;
    };
}

QString tcRTSPStream::ericCommandUrl() const
{
    // The recorder's own addresses: the session description does not name them.
    auto makeUrl = [this](const QString &astrPath) {
        return mpNode ? mpNode->makeUrl(mstrContentBase, astrPath) : tnSdp::resolve(mstrContentBase, astrPath);
    };
    // OPTIONS goes to the bare host and the two SETUPs to "video" and "audio" under the content
    // base. Other requests, PLAY and GET_PARAMETER among them, use the base address.
    switch (meState) {
    case eRtspOptions:
        return QStringLiteral("rtsp://") + mstrHost;
    case eRtspSetupVideo:
        return makeUrl(QStringLiteral("video"));
    case eRtspSetupAudio:
        return makeUrl(QStringLiteral("audio"));
    default:
        return mstrBaseUrl;
    }
}

bool tcRTSPStream::ericDispatch()
{
    // With an export pending, the keep-alive turn goes to the deferred commands instead. The
    // pending mark is cleared before flushDeferred(), so they do not find this turn still
    // outstanding, and the command time is renewed as if a request had gone out.
    if (meState == eRtspKeepAlive && mbExportPending) {
        mePending = eRtspNone;
        mVideo.mlLastCommandMs = QDateTime::currentMSecsSinceEpoch();
        flushDeferred();
        return false;
    }
    // A pause is sent as a command record: PBPause in playback, StopVideo on a live stream. This
    // rewrites meState, so it has to happen before the address and body are chosen from it.
    if (meState == eRtspPause) {
        meState = eRtspGetParam;
        meGetState = mbPlayback ? eGetParam_PBPause : eGetParam_StopVideo;
    }
    return true;
}

bool tcRTSPStream::buildEricBody(QByteArray &aabBody, QString &astrContentType)
{
    syncEricState();
    // Both conditions must hold to end the session: a build that fails while the key is valid
    // still returns true.
    if (!mEric.buildGetParamBody(aabBody, astrContentType) && !tnEric::isValidKey(mEric.key())) {
        // Without the scrambling key no record can be sent: end the session now.
        Disconnect(QString());
        return false;
    }
    return true;
}

int tcRTSPStream::ericReplyState(QByteArray &aabBody)
{
    // The order matters: the command unit works on its own copy of the session's fields, so they
    // are copied in before the reply is read and its changes copied back after.
    syncEricState();
    const int nNext = mEric.processGetParamRsp(aabBody);
    takeEricState();
    return nNext;
}

int tcRTSPStream::ericAfterSetupState()
{
    // The session number must be settled before the login, because syncEricState() copies it into
    // the state the records are built from.
    checkSessionId();
    meGetState = eGetParam_Login;
    return eRtspGetParam;
}

int tcRTSPStream::ericAfterPlayState()
{
    if (mbExportSession)
        emit sig_exportReadyEric(mnChannel);
    // Pending snapshots come first, even in playback. After them, playback goes straight to
    // keep-alive, while a live stream still needs a StartVideo, or a StopVideo if it was paused
    // meanwhile.
    if (mEric.state().mbSnapshotsPending) {
        meGetState = eGetParam_Query;
        return eRtspGetParam;
    }
    if (mbPlayback)
        return eRtspKeepAlive;
    meGetState = mbPaused ? eGetParam_StopVideo : eGetParam_StartVideo;
    return eRtspGetParam;
}

void tcRTSPStream::checkSessionId()
{
    CQ_TRACE(QString());
    if (mstrSession.isEmpty() || !mpNode)
        return;
    bool bOk = false;
    // Only the part before the first semicolon counts: "1234;timeout=60" gives 1234. An id that is
    // not a number gives 0.
    int nCurr = mstrSession.section(QLatin1Char(';'), 0, 0).trimmed().toInt(&bOk);
    if (!bOk)
        nCurr = 0;
    const int nPrev = mpNode->setSessionID(nCurr, mstrStreamId);
    LOG_RTSP << "checkSessionId" << mnChannel << "stream:" << mstrStreamId << "curr/prev:" << nCurr << nPrev;
    // The session takes the number the node returns, not the one just parsed. The text form is
    // rewritten to match, which also drops parameters such as the timeout.
    mnSessionNo = nPrev;
    mstrSession = QString::number(nPrev);
}

// Call this before the command unit builds or reads a record. It overwrites the unit's copies, so
// a change made there is lost at the next call unless it was copied back first.
void tcRTSPStream::syncEricState()
{
    tsEricSessionState &s = mEric.state();
    s.meRtspState = meState;
    s.meGetState = meGetState;
    s.mnChannel = mnChannel;
    s.mnSessionNo = static_cast<quint32>(mnSessionNo);
    s.mstrUserId = mstrUserId;
    s.mstrUserPw = mstrUserPw;
    s.mstrStreamId = mstrStreamId;
    s.mbEricSeries = isEric();
    s.mbPlayback = mbPlayback;
    s.mbPlaySent = mbPlaySent;
    s.mbExportSession = mbExportSession;
    s.mbExportPending = mbExportPending;
    s.meGetCmdPtz = meGetCmdPtz;
    s.mnPtzPreset = mnPtzPreset;
    s.mnRequestedSpeed = mnRequestedSpeed;
    s.mlClipStartMs = mClock.mlClipStartMs;
    s.mlPlaybackBaseMs = mClock.mlPlaybackBaseMs;
    s.mlExportEndMs = mClock.mlExportEndMs;
    s.mbSnapshotsPending = mpMedia->decoder().pendingSnapshots() > 0;
    s.mlSnapshotMs = mpMedia->decoder().snapshotMs();
    s.mnSnapshotChannel = mpMedia->decoder().snapshotChannel();
}

// What the reply handling of the command unit changed.
void tcRTSPStream::takeEricState()
{
    // Just these six fields travel back. The video status goes this way only; syncEricState() does
    // not send it.
    const tsEricSessionState &s = mEric.state();
    meGetState = s.meGetState;
    mbExportPending = s.mbExportPending;
    mnVideoStatus = s.mnVideoStatus;
    mstrStreamId = s.mstrStreamId; // a refused main stream falls back to the sub stream
    mbPlaySent = s.mbPlaySent;
    mClock.mlClipStartMs = s.mlClipStartMs;
}

void tcRTSPStream::slot_sendBackupCmdEric()
{
    emit sig_sendCommand(eRtspGetParam, eGetParam_Backup);
}

void tcRTSPStream::slot_exportComplete()
{
    // The flags are cleared before the signal, so a directly connected receiver that starts the
    // next export does not have its new flags wiped afterwards.
    mbExportActive = false;
    mbExportSession = false;
    mbExportPending = false;
    emit sig_startNextExportEric();
}

void tcRTSPStream::slot_sendCmdPTZ(ePTZCmd aeCmd, int, int aiPreset)
{
    // Kept in members because the signal carries only the command kind; syncEricState() hands them
    // over when the body is built.
    meGetCmdPtz = static_cast<qint32>(aeCmd);
    mnPtzPreset = aiPreset;
    emit sig_sendCommand(eRtspGetParam, eGetParam_PTZ);
}

void tcRTSPStream::startPlaybackEric(quint64 anMask)
{
    syncEricState();
    mEric.startPlaybackEric(anMask);
}

void tcRTSPStream::onEricAppPacket(const QByteArray &aabData)
{
    // Outside an export session these packets are ignored.
    if (!mbExportSession)
        return;
    syncEricState();
    QByteArray abRecord = aabData; // the reader's buffer still holds the rest of the frame
    // The next state it returns is dropped: this packet answers no request, so meState stays as it
    // is.
    mEric.processGetParamRsp(abRecord);
    takeEricState();
}

void tcRTSPStream::slot_search()
{
    CQ_TRACE(QStringLiteral("slot_search"));
    if (!mpNode || !mpSocket || mbClosed || meState == eRtspTeardown)
        return;
    // Looked up afresh on each retry, so a withdrawn request ends the 200 ms loop, as closing or
    // teardown does above.
    const tpSearchReq pReq = mpNode->searchRequest(mnChannel);
    if (!pReq)
        return;
    // The command unit starts it only from keep-alive; otherwise try again shortly.
    syncEricState();
    if (!mEric.startSearch(pReq->date)) {
        QTimer::singleShot(200, this, &tcRTSPStream::slot_search);
        return;
    }
    // Copied back by hand, or the next syncEricState() would put the old clip start over the one
    // the search set.
    mClock.mlClipStartMs = mEric.state().mlClipStartMs;
}
