#pragma once
// Client side of one RTSP/1.0 session over TCP with interleaved RTP/RTCP:
// connecting (directly or after a DDNS lookup), the request state machine and
// the set-up replies (Transport, Session, RTP-Info). The byte stream is split by
// tcRtspReplyReader, the session description read by tcSdpReader; playback is
// tcPlaybackControl's, its clock tcPlaybackClock's; where a recorder family departs
// from plain RTSP it answers through tcRtspFamily (the eric family's in rtspstreameric.cpp).
#include "authbuilder.h"
#include "ericrecords.h"
#include "mediareceiver.h"
#include "mediatypes.h"
#include "netnode.h"
#include "noderecords.h"
#include "playbackclock.h"
#include "playbackcontrol.h"
#include "playtimes.h"
#include "ptzcommand.h"
#include "rtpdepacketizer.h"
#include "rtspfamily.h"
#include "rtspreplyreader.h"
#include "sdpreader.h"
#include "snapshotrequest.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <atomic>
#include <memory>

class QTcpSocket;
class QTimer;
class tcDDNSResolver;
class tcP2PStreamClient;

enum teRTSPState {
    eRtspNone = 0,
    eRtspOptions = 1,
    eRtspDescribe = 2,
    eRtspSetupVideo = 3,
    eRtspSetupAudio = 4,
    eRtspSetupMetaData = 5,
    eRtspGetParam = 6,
    eRtspSetParam = 7,
    eRtspPlay = 8,
    eRtspSpeed = 9,
    eRtspPause = 10,
    eRtspResume = 11,
    eRtspTeardown = 12,
    eRtspKeepAlive = 13
};

QString rtspStateName(int aiState);
QString rtspCommandName(int aiState, int aiGetState);

// Interleaved channels and SSRC of a SETUP reply's Transport value; a null
// pointer is not written. Returns the SSRC (0 when none).
quint32 parseTransport(const QString &astrTransport, quint8 *apRtpChannel, quint8 *apRtcpChannel);

class tcRTSPStream : public QObject
{
    Q_OBJECT
public:
    // Limits of what one reply may hold.
    static constexpr int kMaxLineBytes = tcRtspReplyReader::kMaxLineBytes;
    static constexpr int kMaxHeaderLines = tcRtspReplyReader::kMaxHeaderLines;
    static constexpr qint64 kMaxBodyBytes = tcRtspReplyReader::kMaxBodyBytes;

    tcRTSPStream(const RtspStreamRecord &aRecord, const tpNetNode &apNode, int aiPlayback, bool abExportSession,
                 QObject *apParent = nullptr);
    ~tcRTSPStream() override;

    // Playback control (stream thread).
    virtual void play();
    virtual void pause();
    void resume();
    // True when the clip should play now, false while the stream waits for it.
    bool setPlayback(const PlayTimes &aTimes);
    void setPlaybackSpeed(int anSpeed);
    void switchP2PStream();
    qint64 playbackElapsedMs() const;
    // Sequence and timestamp bookkeeping of one video RTP packet; false drops it.
    bool trackRtpPosition(tsMediaTrack &asTrack, const tsRtpHeader &asHeader, qint64 alNowMs);
    void startPlaybackEric(quint64 anMask);
    // Queues a snapshot request; the key frame is fetched by a GetKeyFrame command.
    void addSnapshotRequest(const tsSnapshotRequest &asRequest);

    void connectSocket(bool abOpen);
    void Disconnect(const QString &astrReason);
    void beginExport() { mbExportActive = true; }
    bool isExportActive() const { return mbExportActive; }

    // Test session: TEARDOWN after the PLAY reply.
    void setTestMode(bool abTest) { mbTest = abTest; }
    // Request URL of the stream; empty takes the node's stream address.
    void setBaseUrl(const QString &astrUrl) { mstrBaseUrl = astrUrl; }
    QString commandUrl();

    // Process-wide counters.
    static int streamCount();
    static int socketCount();
    static int receivingStreamCount();

    // Read-only view for the worker, tools and tests (stream thread, or after it stopped).
    int state() const { return meState; }
    int getState() const { return meGetState; }
    int pending() const { return mePending; }
    int status() const { return mnStatus; }
    QString errorText() const { return mstrError; }
    // Any thread: set once the stream got no data for ten seconds.
    bool noDataTimedOut() const { return mbNoDataTimedOut.load(); }
    // Any thread: the device ended this live session with its BYE (cleared when a session opens).
    bool endedByDevice() const { return mbEndedByDevice.load(); }
    QString host() const { return mstrHost; }
    quint16 port() const { return mnPort; }
    QString session() const { return mstrSession; }
    QString baseUrl() const { return mstrBaseUrl; }
    QString contentBase() const { return mstrContentBase; }
    // The session's control address, read from the DESCRIBE reply.
    QString controlUrl() const { return mstrControlUrl; }
    QString videoControl() const { return mstrVideoControl; }
    QString audioControl() const { return mstrAudioControl; }
    QString decoderName() const { return mstrDecoderName; }
    const tsMediaTrack &videoTrack() const { return mVideo; }
    const tsMediaTrack &audioTrack() const { return mAudio; }
    const QByteArray &sps() const { return mDepacketizer.sps(); }
    const QByteArray &pps() const { return mDepacketizer.pps(); }
    const QByteArray &vps() const { return mDepacketizer.vps(); }
    quint32 ssrc() const { return muSsrc; }
    int nonceCount() const { return mnNonceCount; }
    bool isConnected() const { return mbConnected; }
    bool isClosed() const { return mbClosed; }
    int watchers() const { return mnWatchers; }
    int sessionNo() const { return mnSessionNo; }
    const QMap<QString, QString> &replyHeaders() const { return mmHeaders; }
    tcP2PStreamClient *p2pClient() const { return mpP2PClient; }
    // Times slot_sendCommand ran, and requests that waited for a pending reply.
    quint64 dispatchCount() const { return mlDispatches; }
    quint64 deferredCount() const { return mlDeferred; }
    // Interleaved frames handed on, per channel (index 0..255), and their bytes.
    quint64 interleavedFrames(int aiChannel) const { return mlFrames[aiChannel & 0xFF]; }
    quint64 interleavedBytes() const { return mlFrameBytes; }
    tcEricCommands &ericCommands() { return mEric; }
    tcMediaReceiver &media() { return *mpMedia; }
    // The latest decoded picture (a copy; any thread).
    QImage currentImage() const { return mpMedia->decoder().currentImage(); }
    // Any thread: pictures kept per announcement, and the one the next announcement is about.
    void setQueueAnnounced(bool abOn) { mpMedia->decoder().setQueueAnnounced(abOn); }
    // A probe: the session stops at the OPTIONS answer (no DESCRIBE, no SETUP, no media). Set before startup.
    void setOptionsOnly() { mbOptionsOnly.store(true); }
    QImage takeAnnouncedImage() { return mpMedia->decoder().takeAnnouncedImage(); }
    // Any thread: the boxes the viewers paint into, and the decoded picture's own size.
    void setViewBoxes(const QVector<tsViewBox> &alBoxes) { mpMedia->decoder().setViewBoxes(alBoxes); }
    QSize pictureSize() const { return QSize(mpMedia->decoder().pictureWidth(), mpMedia->decoder().pictureHeight()); }

    // Session flags of playback control. The paused flag is also read by the worker's thread.
    std::atomic<bool> mbPaused{false};
    bool mbWaiting = false;
    // Any thread: the waiting flag as last set on the stream thread.
    bool waitsForClip() const { return mbWaitingShared.load(); }
    // The wall is paused: the session is set up and held without a PLAY until resumed.
    bool mbHold = false;
    int mnSpeed = 1;
    int mnRequestedSpeed = 1;
    bool mbPauseSent = false;
    bool mbPauseRequested = false;

    // Playback clock (stream thread).
    bool isPlayback() const { return mbPlayback; }
    int sourceCount() const { return mClock.mnSourceCount; }
    qint64 clipStartMs() const { return mClock.mlClipStartMs; }
    qint64 playTimeMs() const { return mClock.mlPlayTimeMs; }
    qint64 waitClockMs() const { return mClock.mlWaitClockMs; }
    qint64 waitTargetMs() const { return mClock.mlWaitTargetMs; }
    qint64 reverseWaitTargetMs() const { return mClock.mlReverseWaitTargetMs; }
    qint64 elapsedTicks() const { return mClock.mlElapsedTicks; }
    bool firstFrameSeen() const { return mClock.mbFirstFrame; }
    qint64 playbackBaseMs() const { return mClock.mlPlaybackBaseMs; }
    qint64 exportEndMs() const { return mClock.mlExportEndMs; }
    // The address the session was set up for; every request of the session names it.
    QString sessionUrl() const { return mstrSessionUrl; }
    // The timeout the server announced with the session, in seconds (60 when none).
    int sessionTimeoutS() const { return mnSessionTimeoutS; }

    // In playback a request (or a connection) not answered in kReplyLateMs is told as waited for
    // ("Waiting for the recorder to answer...", cleared when the answer comes), and one not answered
    // in kReplyTimeoutMs ends the session; this comes before the no-data rule, which waits while a
    // request is out.
    static constexpr qint64 kReplyLateMs = 10000;
    static constexpr qint64 kReplyTimeoutMs = 20000;
    // Any thread: a playback session ended without being asked to, and nothing was set up since.
    bool isLost() const { return mbLost.load(); }
    // Any thread: a PLAY (or a resume, a speed) went out on the session; false while it is held at
    // its SETUP or being set up.
    bool sessionPlayed() const { return mbSessionPlayed.load(); }
    QString streamId() const { return mstrStreamId; }

public slots:
    void slot_startup();
    void slot_teardown();
    void slot_sendCommand(int aiRtspCmd, int aiGetCmd);
    void slot_socketConnected();
    void slot_socketDisconnected();
    void slot_socketError(QAbstractSocket::SocketError aeError);
    void slot_socketData();
    void slot_DDNS_resolved(QString strStatus, QString strIP, QString strPort);
    void slot_rtspPlay();
    void slot_sendBackupCmdEric();
    void slot_exportComplete();
    void slot_sendCmdPTZ(ePTZCmd aeCmd, int aiValue, int aiPreset);
    void slot_play(qulonglong nChanMask);
    void slot_playback(PlayTimes aTimes);
    void slot_pause();
    void slot_playTimer(int iElapsed);
    void slot_search();
    void slot_addWatcher();
    void slot_removeWatcher();
    void slot_updateCameraInfo();

signals:
    void sig_sendCommand(int aiRtspCmd, int aiGetCmd);
    void sig_disconnected();
    void sig_error(QString astrText, int aiCode);
    void sig_gotHostIp(QString astrAddress, int aiPort, bool abEric);
    void sig_startNextExportEric();
    void sig_rtspResponse(int aiState);
    void sig_exportReadyEric(int aiChannel);
    void sig_updateHttpPort(int aiPort);
    void sig_playResponse(QString astrNode, int aiChannel);
    // Relayed from the media path.
    void sig_frameReady();
    void sig_audioReady(uint auCodec, uint auSampleRate, QByteArray aabPayload);
    void sig_exportVideoFrame(QByteArray aabVideo, uint auiTimestamp, AVCodecID aeAVCodec, qlonglong alFrameTime);
    void sig_exportAudioFrame(QByteArray aabAudio);
    void sig_reportCameraInfo(tsCameraInfo asCameraInfo);
    void sig_gotSnapshot(tsSnapshotRequest asRequest);
    // Playback.
    void sig_playTime(QDateTime calPBTime);
    void sig_message(QString astrText);
    void sig_goodbye(int anSite, int anChannel);
    // A playback session ended without being asked to (no data, no answer, a refusal, a closed
    // connection): the stream holds nothing and waits to be handed its clip again. astrWhy says what
    // happened, for the operator.
    void sig_playbackLost(int anSite, int anChannel, QString astrWhy);
    // Eric command replies.
    void sig_maxChannels(int anCount);
    void sig_channelName(int anChannel, QString astrName);
    void sig_videoStatus(int anChannel, int anStatus);
    void sig_searchResult(int anChannel, QByteArray aabRecord);

protected:
    void timerEvent(QTimerEvent *apEvent) override;

private:
    bool isEric() const;
    QString series() const;
    void consume(const char *apData, qint64 alLength);
    void replyComplete();
    void readerFailure(const QString &astrReason);
    void flushDeferred();

    bool processRTSPResponse();
    void takeChallenge();
    // The next state after a 200 reply; false when the reply was refused.
    bool takeReply(int &anNext);
    bool processDescribe();
    bool processSetup(tsMediaTrack &aTrack);
    bool processPlay();
    int afterSetupState();
    int afterPlayState();
    void clearMediaBlocks();
    void refuseTarget();

    // The node's address of this stream; a playback one from the play times given.
    QString nodeUrl(const PlayTimes &aTimes) const;
    // A playback stream whose address names the moment to play, before it was given one.
    bool awaitsPlayTimes() const;
    // Request addresses: the session's control address, a track's, a path completed with host and port.
    QString aggregateUrl() const;
    QString trackUrl(const QString &astrControl) const;
    QString completeUrl(const QString &astrUrl) const;
    // Headers (and body) of the request for meState; false when the session ended instead.
    bool buildRequest(QString &astrHeaders);

    void sendRTSPCommand(const QString &astrMethod, const QString &astrUrl, const QString &astrHeaders);
    void sendRTSPCmdBytes(const QString &astrMethod, const QString &astrUrl, const QByteArray &aabBytes,
                          const QString &astrLabel);
    bool writeAll(const QByteArray &aabData, const char *apWhere, const QString &astrWhat);
    QString redacted(const QString &astrText) const;

    // Eric-family recorders (rtspstreameric.cpp).
    friend class tcEricFamily;
    std::unique_ptr<tcRtspFamily> makeFamily();
    void wireEricCommands();
    QString ericCommandUrl() const;
    bool ericDispatch(); // false: nothing to send
    bool buildEricBody(QByteArray &aabBody, QString &astrContentType);
    int ericReplyState(QByteArray &aabBody);
    int ericAfterSetupState();
    int ericAfterPlayState();
    void checkSessionId();
    void syncEricState();
    void takeEricState();
    void releaseSocket();
    void applyPendingPlayback();
    void startClip();
    void setWaiting(bool abWaiting);
    // A held session (paused, or set up and waiting for its clip) is kept alive by a request.
    bool isHeld() const;
    void keepAlive(qint64 alNowMs);
    // A held or replaying playback session is set up again by the stream itself (not eric, not QR-code).
    bool setsUpAgain() const;
    // The server closed a held session: set up again when it is needed; false for any other.
    bool dropHeldSession();
    // The recorder dropped the session (454): set up again; false when it did so right after a fresh set-up.
    bool takeDroppedSession();
    // A request (or the connection) unanswered in its time ends a playback session; a late one is told.
    void checkReplyTime(qint64 alNowMs);
    // The wait told is over (answered, or the connection closed or opened anew): its message is cleared.
    void endToldWait();
    // A playback session that ended unasked: closed, and handed back with what happened.
    void loseSession(const QString &astrWhy);
    // What the recorder's refusal said, for the operator.
    QString refusalText() const;
    void onGoodbye();
    void onEricAppPacket(const QByteArray &aabData);

    // Hooks of the media path; counted here until the media units are attached.
    void onInterleavedPacket(quint8 anChannel, const char *apData, int anLength);
    void onVideoCodecKnown();
    void onParameterSetsReady();
    void sendReceiverReports();

    // ---- members ----
    tcP2PStreamClient *mpP2PClient = nullptr;
    QSharedPointer<QTcpSocket> mpSocket;
    QString mstrHost;
    quint16 mnPort = 0;
    quint32 muSsrc = 0;
    qint32 mnCSeq = 0;
    QString mstrUserId, mstrUserPw;
    QString mstrLocalHost;
    QString mstrBaseUrl;
    QString mstrContentBase;
    QString mstrControlUrl;   // the session's control address
    QString mstrAudioControl, mstrVideoControl;
    QString mstrSession;
    QString mstrError;
    std::atomic<bool> mbNoDataTimedOut{false};
    std::atomic<bool> mbEndedByDevice{false};
    QString mstrDecoderName;
    QString mstrStreamId;
    quint8 mbClosed = 0;
    quint8 mbAuthorize = 0;
    quint8 mbHighRes = 0;
    qint32 mePending = eRtspNone;
    qint32 mnSite = 0, mnChannel = 0;
    qint32 mnStatus = 0;
    qint32 mnNonceCount = 0;
    qint32 mnPictureWidth = 0, mnPictureHeight = 0;
    qint32 mnVideoStatus = -1;
    teRTSPState meState = eRtspNone;
    int meGetState = eGetParam_None;
    tcRtspReplyReader mReader;
    tcSdpReader mSdpReader;
    QByteArray mabCnonce;
    QByteArray mabRx;
    QByteArray mabReadBlock; // the socket's bytes are read into it
    tsMediaTrack mAudio;
    tsMediaTrack mVideo;
    mutable tcRtpDepacketizer mDepacketizer; // holds the parameter sets and the access unit
    qint32 mnWatchers = 0;
    QByteArray mabBody;
    QString mstrContentType;
    qint32 mnSessionNo = 0;
    tmAuthChallenge mhChallenge;
    QMap<QString, QString> mmHeaders;
    tcDDNSResolver *mpResolver = nullptr;
    std::atomic<bool> mbTest{false}, mbConnected{false};
    bool mbPlaySent = false;
    bool mbPlayback = false;
    bool mbHwDecoderFailed = false;
    bool mbExportStarted = false;
    tpNetNode mpNode;
    std::atomic<bool> mbExportActive{false};
    bool mbExportSession = false, mbExportPending = false;
    std::atomic<bool> mbOptionsOnly{false};
    qint32 meGetCmdPtz = 13, mnPtzPreset = 0;
    QTimer *mpInfoTimer = nullptr;
    tsCameraInfo mCameraInfo;
    int mnTimerId = 0;

    tcEricCommands mEric;
    std::unique_ptr<tcRtspFamily> mpFamily; // plain RTSP's answers, or a recorder family's
    tcMediaReceiver *mpMedia = nullptr; // child: routing, RTCP, decoding and statistics
    QQueue<QPair<int, int>> mqDeferred; // requests waiting for the pending reply
    QQueue<QPair<int, int>> mqAwaitingTimes; // requests waiting for the play times their address names
    qint32 mnPendingCSeq = -1;
    quint64 mlDispatches = 0;
    quint64 mlDeferred = 0;
    quint64 mlFrames[256] = {};
    quint64 mlFrameBytes = 0;

    tcPlaybackClock mClock; // playback clock and position
    tcPlaybackControl mPlaybackControl{*this};
    friend class tcPlaybackControl;
    PlayTimes mLastTimes;       // the last request, its base replaced by the clip start
    bool mbResumeQueued = false; // a resume retry is scheduled
    std::atomic<bool> mbWaitingShared{false};
    QString mstrSessionUrl;          // the address of the session's OPTIONS and DESCRIBE
    int mnSessionTimeoutS = 60;      // from the SETUP reply's Session header
    std::atomic<bool> mbSessionPlayed{false}; // a PLAY went out on this connection; see sessionPlayed()
    bool mbKeepAliveByOptions = false; // the server refused GET_PARAMETER
    int mnDropsInRow = 0;            // sessions the recorder dropped since one last played
    QString mstrReason;              // the last reply's reason phrase
    std::atomic<bool> mbLost{false}; // see isLost()
    bool mbWaitTold = false;         // "Waiting for the recorder to answer..." was said
};
