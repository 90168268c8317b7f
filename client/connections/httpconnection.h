#pragma once
// The base of every device connection: HTTP(S) requests to the node's web port
// on two lanes with sockets of their own. Reads and settings go one at a time in
// the order given (the next goes out when the previous reply is handled; a 401
// resend goes before the others). Control commands (PTZ) go out when given,
// beside whatever is unanswered, each once the one given before it has been
// written; a move whose Stop came before it went out is not sent, nor is that
// Stop. DDNS deferral, the 401 cycle, retry
// back-off, search replies, a single-frame decoder and the PTZ capability
// flags. A request that fails with the device closing before any reply byte
// (it answered the previous one and closed without saying so) is sent once
// more; a control command only by the rule of isSuperseded, never by the
// network layer itself. A request whose body a family makes anew for every
// send (a login token a device takes once) is never sent twice by the network
// layer either: each resend, and each send after a wait behind another
// request, asks renewBody.
// Each request has an overall deadline besides the inactivity time-out.
// Not thread-safe: GUI thread only.
#include "authbuilder.h"
#include "logging.h"
#include "netnode.h"
#include "ptzcommand.h"
#include "recordingsearch.h"
#include "snapshotrequest.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
class QIODevice;
class tcDDNSResolver;

enum teHttpConnState {
    eHttpDisconnected = 0,
    eHttpGettingDdns = 1,
    eHttpCommandPosted = 2,
    eHttpWaitingRetry = 3,
    eHttpIdle = 4
};

// What a control command does to its channel's camera, and the channel.
enum tePtzKind { ePtzOther = 0, ePtzMove, ePtzStop, ePtzGoto };
// The axes of a camera a command moves, stops or takes to a preset.
enum tePtzAxis { ePtzPanTilt = 0x1, ePtzZoom = 0x2, ePtzFocus = 0x4, ePtzIris = 0x8, ePtzAllAxes = 0xf };
struct tsPtzTag
{
    int kind = ePtzOther;
    int site = 0;
    int channel = 0;
    int axes = 0; // a move's, a go-to's, or those a Stop ends on the camera (tePtzAxis bits)
};

class HttpConnection : public QObject
{
    Q_OBJECT
public:
    explicit HttpConnection(tpNetNode apNode);
    ~HttpConnection() override;

    static QString stateName(int anState);
    teHttpConnState state() const { return meState; }
    tpNetNode node() const { return mpNode; }

    // The properties are set on its reply (and on the reply of a resend).
    void sendHTTPCmd(const QString &astrPath, bool abPost = false, tpSearchReq apSearch = tpSearchReq(),
                     const QByteArray &aabBody = QByteArray(), const QVariantMap &amProperties = QVariantMap());
    // The tag of a PTZ command for a channel: directions move pan/tilt, zoom, focus and iris
    // their own axis, a go-to pan/tilt and zoom, a Stop every axis (a family whose Stop ends
    // less, or whose other commands stop, says so in the tag it sends).
    static tsPtzTag ptzTag(ePTZCmd aeCommand, int anSite, int anChannel);
    // A control command (PTZ move, stop, preset, tour step): sent in order with the other
    // control commands, beside whatever is in flight; its tag names the channel and the kind.
    void sendControlCmd(const QString &astrPath, bool abPost = false, const QByteArray &aabBody = QByteArray(),
                        const tsPtzTag &aTag = tsPtzTag());
    // Drops the go-to commands of a channel that have not gone out (a stopped tour's).
    void dropQueuedGotos(int anSite, int anChannel);
    // How a built request goes out: on the control lane; with a body made anew for every send.
    enum teSendFlag { eSendControl = 1, eSendFreshBody = 2 };
    // Queues a built request; returns its reply when it went out at once, else null. The
    // properties are set on its reply (and on the reply of a resend).
    QNetworkReply *submitHTTPRequest(QNetworkRequest aRequest, const QString &astrRequest, const QString &astrPath,
                                     const QByteArray &aabContent, bool abRetry, bool abPost, tpSearchReq apSearch,
                                     const QVariantMap &amProperties = QVariantMap(), int anFlags = 0,
                                     const tsPtzTag &aTag = tsPtzTag());
    // Control commands out at most at a time (the network layer's sockets per host).
    static constexpr int kMaxControlOut = 6;
    // The request of this reply is on its way again (a 401 answered with a resend).
    static bool isResent(QNetworkReply *apReply);
    // The request-target of an address ("/a/b?c"); a path that is not an absolute URL stays.
    static QString requestTarget(const QString &astrPath);
    void waitRetry(bool abArm);
    bool onNetAuthRequired(QNetworkReply *apReply);
    void onSearchReqReply(tpSearchReq apSearch, QNetworkReply *apReply);
    bool openDecoder(int aeCodecId);
    bool decodePacket(AVPacket *apPacket);
    // Decodes one key frame (the decoder opened for its codec, kept for the next one of that
    // codec); null when it gives no picture.
    QImage decodeFrame(int aeCodecId, const char *apData, int anSize);

    QString nodeName() const;
    QString nodeUuid() const;
    int connectTimeoutMs() const;
    int requestTimeoutMs() const;

    // Marks the 15-second slots of a day's segments in the coverage map (grown as
    // needed, at most 6000 slots) and returns the day's bit of a month mask.
    static int addPlaybackDays(QByteArray &arCoverage, const QList<RecordingSegmentRecord> &alSegments,
                               const QDateTime &aDayStart);

    // The error text of a finished reply; aborted replies say why.
    static QString replyErrorText(QNetworkReply *apReply);

    // Length of one second of the retry intervals (1000 ms; tests shorten it).
    void setRetryUnitMs(int anMs) { mnRetryUnitMs = anMs > 0 ? anMs : 1000; }
    int retryInterval() const { return mnRetryInterval; }
    bool isRetryArmed() const { return mRetryTimer.isActive(); }
    // Told to try again after a failure (a Disconnect turns this off).
    bool retryWanted() const { return mbRetry; }
    // Goes on after a failure: its retry is armed, or it carries on from a connection that did
    // (keepRetrying).
    bool isRetrying() const { return isRetryArmed() || (mbRetry && mbKeepRetrying); }
    // An edited device's connection goes on as the one it replaced: a failed attempt leaves the
    // device's tiles waiting to retry, until a Disconnect or a refused login.
    void keepRetrying() { mbKeepRetrying = true; }
    int retryTimerMs() const { return mRetryTimer.interval(); }
    // Time without any bytes after which a request is given up (0: the node's request time-out).
    void setRequestTimeoutMs(int anMs) { mnRequestTimeoutMs = anMs; }
    // Time after which a request is given up however its bytes come (0: three request time-outs).
    void setRequestDeadlineMs(int anMs) { mnRequestDeadlineMs = anMs; }
    int requestDeadlineMs() const;
    // Requests waiting for the one in flight on their lane.
    int queuedRequests() const;
    // A request is in flight, being answered or waiting.
    bool isBusy() const;
    // Replies are read into memory whole; a larger one is aborted.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

    // ---- PTZ capability flags, read by the dome control ----
    bool mbPtz = false;
    bool mbPtzSpeed = false;
    bool mbPtzAutoFocus = false;
    bool mbPtzFocus = false;
    bool mbPtzIris = false;
    bool mbPtzZoom = false;
    bool mbPtzGotoPreset = false;
    bool mbPtzSetPreset = false;
    int mnPtzMaxGoto = -1;
    int mnPtzMaxSet = -1;

    // A connection test object of the connection manager, not a registered connection.
    bool mbTest = false;

    // Snapshot requests waiting for their reply, by frame time in seconds.
    int pendingSnapshots() const { return mhSnapshots.size(); }
    // A search waits for the connect.
    bool hasPendingSearch() const { return !mpPendingSearch.isNull(); }

public slots:
    virtual void tryConnect(bool abRetry);
    virtual void disConnect();
    virtual bool isActive() const;
    virtual void startSearch(tpSearchReq apSearch);
    virtual bool isConnected() const;
    virtual void tryConnectOnce();
    virtual void requestSnapshot(tsSnapshotRequest aRequest) = 0;
    virtual void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                                int anPreset) = 0;

protected slots:
    // Handles one finished reply; the next queued request goes out after it returns.
    virtual void slot_onNetworkReply(QNetworkReply *apReply);
    virtual void slot_onTimeout();
    void slot_DDNS_resolved(QString astrStatus, QString astrIPAddr, QString astrPort);
    void slot_ssl_errors(QNetworkReply *apReply, QList<QSslError> alErrors);

protected:
    virtual bool parseTimeInfoResponse(QNetworkReply *apReply);
    virtual bool parseSearchReply(tpSearchReq apSearch, QNetworkReply *apReply);
    virtual void onSnapshotReply(tpSearchReq apSearch, QIODevice *apReply, bool abOk);
    // The body of a request sent with eSendFreshBody, made anew for a send (its object and the
    // properties it was queued with): the one given, unless the family makes it anew.
    virtual QByteArray renewBody(const QVariant &aObject, const QVariantMap &amProperties, const QByteArray &aabBody);

    // Tells a search's listener that it cannot be carried out.
    static void failSearch(const tpSearchReq &apSearch, const QString &astrText);
    // Keeps the search for when the connect is done; a search it replaces is told so.
    void holdSearch(const tpSearchReq &apSearch);
    // Starts the search kept for when the connect is done, if any.
    void startPendingSearch();
    // Fails the search kept for when the connect is done, if any.
    void failPendingSearch(const QString &astrText);
    // Keeps a snapshot request under its frame time and returns the search its reply carries.
    tpSearchReq queueSnapshot(const tsSnapshotRequest &aRequest, int anChannel, const QString &astrPath);
    // Answers the snapshot request of the search with the picture (null: none) and forgets it.
    void answerSnapshot(const tpSearchReq &apSearch, const QImage &aPicture);
    // Reports a connection error (status 400) and arms the retry.
    void reportConnError(const QString &astrText);
    // Frees the decoder context and scaler (the next frame opens a new one).
    void closeDecoder();
    // Sets the PTZ capability flags, in their order.
    // The Authorization value of the login in force, for a request sent with its own headers.
    QString authorizationValue(const QString &astrMethod, const QString &astrUri,
                               const QByteArray &aabBody = QByteArray());
    void setPtzCapabilities(bool abPtz, bool abSpeed, bool abAutoFocus, bool abFocus, bool abIris, bool abZoom,
                            bool abGotoPreset, bool abSetPreset, int anMaxGoto, int anMaxSet);

signals:
    void sig_gotHostIp(QString astrAddr, int anPort, bool abVideo);
    void sig_connError(QString astrText, int anStatus);
    void sig_connected();
    void sig_gotSnapshot(tsSnapshotRequest aRequest);
    // The PTZ capability flags were set (a camera reports them once it is connected).
    void sig_ptzCapabilities();

protected:
    // ---- members, in order ----
    teHttpConnState meState = eHttpDisconnected;
    int mnRetryStep = 10;
    int mnRetryMin = 30;
    QNetworkAccessManager mNetManager;
    tpNetNode mpNode;
    QString mstrError;
    int mnRetryInterval = 10;
    int mnHttpStatus = 0;
    QTimer mRetryTimer;
    bool mbAuthorize = false;
    bool mbAuthRetried = true;
    int mnNonceCount = 0;
    tmAuthChallenge mhChallenge;
    QByteArray mbaCnonce;
    tcDDNSResolver *mpDdnsResolver = nullptr;
    bool mbRetry = true;
    bool mbKeepRetrying = false; // see keepRetrying
    int meCodecId = 0;
    AVCodecContext *mpCodecCtx = nullptr;
    AVPacket *mpPacket = nullptr;
    AVFrame *mpFrame = nullptr;
    SwsContext *mpScaler = nullptr;
    int mnFrameWidth = 0;
    int mnFrameHeight = 0;
    QImage mImage;
    uchar *mpImageBits[4] = {nullptr, nullptr, nullptr, nullptr};
    int manLineSizes[4] = {0, 0, 0, 0};

    QHash<qint64, tsSnapshotRequest> mhSnapshots;
    tpSearchReq mpPendingSearch; // the search that waits for the connect
    LogObject mLogObject;
    int mnRetryUnitMs = 1000; // length of one second of the retry intervals

private slots:
    void slot_replyFinished(QNetworkReply *apReply);

private:
    // A request waiting its turn: a command is built when it goes out, a resend is built already.
    struct tsOutgoing
    {
        bool built = false;
        QNetworkRequest request;
        QString requestText;
        QString path;
        QByteArray content;
        bool retry = false;
        bool post = false;
        tpSearchReq search;
        QVariant object;
        QVariantMap properties;
        int resends = 0;
        int lane = 0;
        bool freshBody = false; // made anew for each send: the network layer may not resend it
        bool waited = false;    // queued behind another: its body and login are made current at send
        tsPtzTag ptz;
        quint64 seq = 0;        // order given, kept by a resend
        int movingBefore = 0;   // axes of its channel under way when it was given
        int ends = 0;           // a Stop: the axes under way that it is to end
        bool ownManager = false; // a resend that may not take a socket of the others
        bool wentOut = false;    // a resend: the request went out before
    };
    // Commands that wait for the node's DDNS name, each with its body, method, search and lane.
    QList<tsOutgoing> mlPendingCmds;
    // Reads and settings go one at a time; control commands when given, in order.
    enum teLane { eLaneRead = 0, eLaneControl = 1, eLaneCount = 2 };
    struct tsLane
    {
        QNetworkAccessManager *manager = nullptr; // its sockets are never the other lane's
        QList<tsOutgoing> queue;
        // Reads: the request out. Control: the newest one out until it has been written.
        QPointer<QNetworkReply> inFlight;
        QList<QPointer<QNetworkReply>> out; // control: every request out and unanswered
        bool handling = false; // its reply is being handled; reads wait for the handler
        bool sending = false;  // sendNext runs
    };
    // A command after the DDNS step.
    void sendCommand(const QString &astrPath, bool abPost, const tpSearchReq &apSearch, const QByteArray &aabBody,
                     int anLane, const tsPtzTag &aTag, const QVariantMap &amProperties = QVariantMap());
    // Queues one command (no DDNS step); its URL and headers are made when it goes out.
    void postCommand(tsOutgoing aCmd, bool abAdmit = true);
    QNetworkRequest buildRequest(const tsOutgoing &aCmd);
    static tsOutgoing outgoing(const QNetworkRequest &aRequest, const QString &astrRequest, const QString &astrPath,
                               const QByteArray &aabContent, bool abRetry, bool abPost, const tpSearchReq &apSearch);
    // The same request again, as the reply says it was sent, with the body of renewBody.
    tsOutgoing resendOf(QNetworkReply *apReply);
    // A request that waited: its fresh body made anew, its login signed now.
    void makeCurrent(tsOutgoing &arOut);
    // Queues a request and sends what may go; the request's reply when it went out at once.
    QNetworkReply *enqueue(tsOutgoing aOut, bool abFirst);
    // Sends the lane's queued requests that may go: a read when none is in flight, a control
    // command when the one before it has been written.
    void sendNext(int anLane);
    // A control command given: numbered; false when it is not to go out (a Stop that dropped
    // its move, which had not gone out).
    bool admitControl(tsOutgoing &arOut, QList<tsOutgoing> &arWaiting);
    // A move or go-to after which a later command of its channel was given, a Stop each of
    // whose axes to end a later move, Stop or go-to of its channel moved, stopped or took to a
    // preset: not sent again (a move let go of would start again; a preset set, or a Stop
    // or move of other axes, leaves those axes moving).
    bool isSuperseded(const tsOutgoing &aOut) const;
    // A Stop that would end a move or go-to of its channel given after it and still under way.
    bool wouldEndLater(const tsOutgoing &aOut) const;
    // Sends again or forgets the Stops held back by wouldEndLater, as later commands decide.
    void releaseHeldStops();
    // Makes room on a full control lane: gives up the oldest command out whose effect a later
    // one of its channel has taken over. False when none may be given up.
    bool abortSuperseded();
    // A manager for one request, deleted with its reply.
    QNetworkAccessManager *ownManager();
    // The control command's request has been written (or it ended): the next may go.
    void controlWritten(QNetworkReply *apReply);
    QNetworkReply *transmit(const tsOutgoing &aOut, QNetworkAccessManager *apManager);
    // A request that will not be answered: its search fails, its snapshot gets no picture.
    void dropRequest(const tpSearchReq &apSearch);
    // The device closed before any reply byte and the request was not sent again yet.
    bool shouldResend(QNetworkReply *apReply) const;

    int mnRequestTimeoutMs = 0;
    int mnRequestDeadlineMs = 0;
    QNetworkAccessManager mControlNetManager;
    tsLane mLanes[eLaneCount];
    quint64 mnSeq = 0; // numbers the requests in the order given
    // A channel's axes as its commands left them.
    static constexpr int kPtzAxes = 4;
    struct tsPtzChannel
    {
        quint64 moving[kPtzAxes] = {};  // the move or go-to under way on each axis (its number), 0: none
        quint64 coveredOut[kPtzAxes] = {}; // the last command out that moved, stopped or took the axis
        quint64 lastOut = 0;            // the last command out
        int movingAxes() const;
    };
    // By channel; what the camera was told outlives a disconnect.
    QHash<qint64, tsPtzChannel> mhPtz;
    // Stops that went unanswered and wait until sending them again ends no later move.
    QList<tsOutgoing> mlHeldStops;
};

typedef QSharedPointer<HttpConnection> tpHttpConnection;
