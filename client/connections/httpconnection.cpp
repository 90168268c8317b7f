/*
 * Carries a device's HTTP commands over two lanes, one for reads and one for control commands,
 * each with its own queue and network manager. A command passes from sendCommand, or from
 * submitHTTPRequest when its request is ready built, through admitControl and enqueue to sendNext
 * and transmit, which tags the reply with what a resend needs. slot_replyFinished frees the lane,
 * then resends the request or hands the reply to slot_onNetworkReply, and lets the queue go on.
 * Sequence numbers and the axis state in mhPtz decide which PTZ commands are dropped, held back or
 * aborted. DDNS lookup, retries, searches and snapshot decoding build on this.
 */
#include "httpconnection.h"

#include "appglobals.h"
#include "connectionsinterface.h"
#include "ddnsresolver.h"
#include "timehelpers.h"

#include <QIODevice>
#include <QMetaEnum>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {
// Names of the dynamic properties that carry a request's state on its reply. The cq_ prefix marks
// them as the transport's own: resendOf skips names that start with it when it copies the caller's
// properties.
const char *kPropTooLarge = "cq_tooLarge";
const char *kPropTimeoutMs = "cq_timeoutMs";
const char *kPropDropped = "cq_dropped";
const char *kPropResends = "cq_resends";
const char *kPropLane = "cq_lane";
const char *kPropFreshBody = "cq_freshBody";
const char *kPropResent = "cq_resent";
const char *kPropSeq = "cq_seq";
const char *kPropPtzKind = "cq_ptzKind";
const char *kPropPtzSite = "cq_ptzSite";
const char *kPropPtzChannel = "cq_ptzChannel";
const char *kPropPtzAxes = "cq_ptzAxes";
const char *kPropPtzEnds = "cq_ptzEnds";
const char *kPropReadOnce = "cq_readOnce";

// The recorder's clock as an answer's head dates it, read as the head arrives (a body may trickle in
// long after). A challenge or a failure may come from a front end (a proxy, a gateway) on a clock
// of its own: only the recorder's answers count.
void noteAnswerClock(const tpNetNode &apNode, QNetworkReply *apReply)
{
    // A reply without a status gives 0 here, which the range test turns away together with
    // redirects, challenges and errors.
    const int status = apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!apNode || status < 200 || status > 299 || !apReply->hasRawHeader("Date"))
        return;
    apNode->noteRecorderClock(parseHttpDate(apReply->rawHeader("Date")), QDateTime::currentMSecsSinceEpoch());
}

// Packs site and channel into one hash key, the site in the upper 32 bits. The cast to quint32
// keeps a negative channel from spreading its sign over the site. Site 1 with channel 2 gives
// 4294967298.
qint64 ptzChannelKey(int anSite, int anChannel) { return (qint64(anSite) << 32) | quint32(anChannel); }

// The axes a command moves, stops or takes to a preset.
int coveredAxes(const tsPtzTag &aTag) { return aTag.kind == ePtzOther ? 0 : aTag.axes; }

// Replies still running; the others are dropped from the list.
int liveCount(QList<QPointer<QNetworkReply>> &arOut)
{
    // A QPointer turns null when its reply is deleted, so the null entries are replies that no
    // longer exist.
    arOut.removeAll(QPointer<QNetworkReply>());
    return arOut.size();
}

// A body the network layer reads once: a resend it would make of its own accord (the device
// closed before replying) fails instead and comes back to the connection. Given empty, it
// makes a GET that the network layer cannot send again either.
class tcBodyReadOnce : public QIODevice
{
public:
    // Opened unbuffered so that QIODevice does no reading ahead of its own: readData and reset
    // both go by pos().
    explicit tcBodyReadOnce(const QByteArray &aabData) : mabData(aabData) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    // Has to be false: QIODevice reports position 0 for a sequential device, and then reset would
    // take a body already read for an untouched one.
    bool isSequential() const override { return false; }
    qint64 size() const override { return mabData.size(); }
    // A body not read yet has not gone out; without one the request may have gone out whole.
    bool reset() override { return pos() == 0 && !mabData.isEmpty(); }

protected:
    qint64 readData(char *apData, qint64 anMax) override
    {
        // Limited to what is left after pos(): a 10-byte body at position 8, asked for 16 bytes,
        // gives 2, and at its end 0.
        const qint64 n = qBound<qint64>(0, qMin(anMax, mabData.size() - pos()), anMax);
        memcpy(apData, mabData.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray mabData;
};
} // namespace

// Wires both lanes to the same two slots. slot_replyFinished tells the lanes apart by the lane
// number that transmit puts on each reply, not by the manager that sent it.
HttpConnection::HttpConnection(tpNetNode apNode) : mpNode(std::move(apNode)), mLogObject(this)
{
    mnRetryInterval = mnRetryStep;
    LOG_HTTP << "HttpConnection" << "constructor";
    connect(&mRetryTimer, &QTimer::timeout, this, &HttpConnection::slot_onTimeout);
    // The managers must be in place before the loop below connects their signals.
    mLanes[eLaneRead].manager = &mNetManager;
    mLanes[eLaneControl].manager = &mControlNetManager;
    for (const tsLane &lane : mLanes) {
        connect(lane.manager, &QNetworkAccessManager::sslErrors, this, &HttpConnection::slot_ssl_errors);
        connect(lane.manager, &QNetworkAccessManager::finished, this, &HttpConnection::slot_replyFinished);
    }
}

HttpConnection::~HttpConnection()
{
    // Unparented first, so that QObject's destructor does not delete the resolver at once;
    // deleteLater leaves that to the event loop, after any resolver code still on the stack has
    // returned.
    if (mpDdnsResolver) {
        mpDdnsResolver->setParent(nullptr);
        mpDdnsResolver->deleteLater();
    }
    closeDecoder();
    // Both calls accept a pointer that is still null, as it is when no snapshot was decoded.
    av_frame_free(&mpFrame);
    av_packet_free(&mpPacket);
    LOG_HTTP << "~HttpConnection" << "destructor";
}

QString HttpConnection::stateName(int anState)
{
    switch (anState) {
    case eHttpDisconnected:
        return QStringLiteral("Disconnected");
    case eHttpGettingDdns:
        return QStringLiteral("Getting DDNS name");
    case eHttpCommandPosted:
        return QStringLiteral("Command posted");
    case eHttpWaitingRetry:
        return QStringLiteral("Waiting to retry");
    case eHttpIdle:
        return QStringLiteral("Idle");
    default:
        return QStringLiteral("Unknown");
    }
}

QString HttpConnection::nodeName() const { return mpNode ? mpNode->name() : QString(); }
QString HttpConnection::nodeUuid() const { return mpNode ? mpNode->uuid() : QString(); }
int HttpConnection::connectTimeoutMs() const { return mpNode ? mpNode->connectTimeoutMs() : 5000; }

// An override above 0 wins, then the node's own setting, then 10 seconds when there is no node.
// transmit uses the result as its limit on inactivity.
int HttpConnection::requestTimeoutMs() const
{
    if (mnRequestTimeoutMs > 0)
        return mnRequestTimeoutMs;
    return mpNode ? mpNode->requestTimeoutMs() : 10000;
}

// Limits the whole life of a reply, however steadily its bytes arrive. Unless it is set, it is
// three times the inactivity limit: 10000 ms gives 30000 ms.
int HttpConnection::requestDeadlineMs() const
{
    return mnRequestDeadlineMs > 0 ? mnRequestDeadlineMs : 3 * requestTimeoutMs();
}

// Counts what waits in the lanes. Requests already out, commands parked for DDNS and held Stops
// are not included.
int HttpConnection::queuedRequests() const
{
    int n = 0;
    for (const tsLane &lane : mLanes)
        n += lane.queue.size();
    return n;
}

// A lane is busy while it has a request out, a reply being handled or a command queued. Commands
// parked for DDNS and held Stops do not count. Null entries in lane.out are skipped here, since a
// const method cannot prune them.
bool HttpConnection::isBusy() const
{
    for (const tsLane &lane : mLanes) {
        if (lane.inFlight || lane.handling || !lane.queue.isEmpty())
            return true;
        for (const QPointer<QNetworkReply> &reply : lane.out)
            if (reply)
                return true;
    }
    return false;
}

// Describes a command by the axes it acts on, one bit each, and by its kind. admitControl,
// isSuperseded and wouldEndLater work from this tag and do not look at the command text.
tsPtzTag HttpConnection::ptzTag(ePTZCmd aeCommand, int anSite, int anChannel)
{
    tsPtzTag tag;
    tag.site = anSite;
    tag.channel = anChannel;
    switch (aeCommand) {
    case ePTZ_Stop:
        tag.kind = ePtzStop;
        tag.axes = ePtzAllAxes;
        break;
    case ePTZ_GoToPreset:
        tag.kind = ePtzGoto;
        tag.axes = ePtzPanTilt | ePtzZoom;
        break;
    case ePTZ_FocusFar:
    case ePTZ_FocusNear:
        tag.axes = ePtzFocus;
        break;
    case ePTZ_IrisOpen:
    case ePTZ_IrisClose:
        tag.axes = ePtzIris;
        break;
    case ePTZ_ZoomIn:
    case ePTZ_ZoomOut:
        tag.axes = ePtzZoom;
        break;
    default:
        // Whatever else stops on release is taken to be a pan or tilt; a command that does not
        // gets no axes.
        tag.axes = ptzStopsOnRelease(aeCommand) ? int(ePtzPanTilt) : 0;
        break;
    }
    // The focus, iris and zoom cases above set only the axes; they become moves here if they stop
    // on release. One that stays ePtzOther covers no axis, whatever its mask says, because
    // coveredAxes returns 0 for that kind. Stop and go-to keep the kind already set.
    if (tag.kind == ePtzOther && ptzStopsOnRelease(aeCommand))
        tag.kind = ePtzMove;
    return tag;
}

// Folds the table into a bit mask: entries other than 0 at axes 0 and 2 give 1 | 4 = 5. An entry
// holds the number of the command that set the axis moving, 0 for an axis at rest, or a plain 1
// where dropQueuedGotos restored an earlier move.
int HttpConnection::tsPtzChannel::movingAxes() const
{
    int axes = 0;
    for (int a = 0; a < kPtzAxes; ++a)
        if (moving[a])
            axes |= 1 << a;
    return axes;
}

// Stores the whole set before signalling once, so that a listener never reads a mix of old and new
// values. The signal goes out even if nothing has changed.
void HttpConnection::setPtzCapabilities(bool abPtz, bool abSpeed, bool abAutoFocus, bool abFocus, bool abIris,
                                        bool abZoom, bool abGotoPreset, bool abSetPreset, int anMaxGoto, int anMaxSet)
{
    mbPtz = abPtz;
    mbPtzSpeed = abSpeed;
    mbPtzAutoFocus = abAutoFocus;
    mbPtzFocus = abFocus;
    mbPtzIris = abIris;
    mbPtzZoom = abZoom;
    mbPtzGotoPreset = abGotoPreset;
    mbPtzSetPreset = abSetPreset;
    mnPtzMaxGoto = anMaxGoto;
    mnPtzMaxSet = anMaxSet;
    emit sig_ptzCapabilities();
}

// ---------------------------------------------------------------- virtual operations

void HttpConnection::tryConnect(bool abRetry)
{
    // Records the wish to retry and sends nothing. waitRetry and disConnect read mbRetry to decide
    // whether the timer is armed.
    mbRetry = abRetry;
    if (!abRetry)
        mbKeepRetrying = false;
}

// Waiting for the next retry counts as inactive, although the timer is running. isConnected is
// narrower still and holds in the idle state alone.
bool HttpConnection::isActive() const
{
    return meState == eHttpGettingDdns || meState == eHttpCommandPosted || meState == eHttpIdle;
}

void HttpConnection::startSearch(tpSearchReq apSearch)
{
    // A device without recordings answers at once, so its listener is not left waiting.
    failSearch(apSearch, QStringLiteral("Recording search is not supported by %1").arg(nodeName()));
}
bool HttpConnection::isConnected() const { return meState == eHttpIdle; }
void HttpConnection::tryConnectOnce() {}
// For this parser and the next, false makes onSearchReqReply return without telling the listener
// that the search is complete.
bool HttpConnection::parseTimeInfoResponse(QNetworkReply *) { return false; }
bool HttpConnection::parseSearchReply(tpSearchReq, QNetworkReply *) { return false; }
void HttpConnection::onSnapshotReply(tpSearchReq, QIODevice *, bool) {}

// Empties every list and sets the new state before it aborts a reply or tells a listener, because
// both can call back into this object. With mbRetry set it does not end disconnected: the last
// step arms the timer and moves to eHttpWaitingRetry.
void HttpConnection::disConnect()
{
    if (meState == eHttpDisconnected)
        return;
    LOG_CONN << "HttpConnection::disConnect";
    mRetryTimer.stop();
    mstrError.clear();
    const QList<tsOutgoing> pending = mlPendingCmds;
    mlPendingCmds.clear();
    // The login is forgotten with the session: buildRequest leaves its requests unsigned until a
    // new challenge sets mbAuthorize again.
    mhChallenge.clear();
    mbaCnonce.clear();
    mbAuthorize = false;
    meState = eHttpDisconnected;
    mnRetryInterval = mnRetryStep;
    mnNonceCount = 0;
    for (const tsLane &lane : mLanes)
        lane.manager->clearAccessCache();
    // Every request dropped here is told, so no listener is left waiting.
    QList<tsOutgoing> queued;
    QList<QNetworkReply *> inFlight;
    for (tsLane &lane : mLanes) {
        queued += lane.queue;
        lane.queue.clear();
        if (QNetworkReply *reply = lane.inFlight.data())
            inFlight << reply;
        lane.inFlight.clear();
        // A control reply whose body is still being written is both in inFlight and in out; the
        // check keeps it from being reported and aborted twice.
        for (const QPointer<QNetworkReply> &reply : qAsConst(lane.out))
            if (reply && !inFlight.contains(reply.data()))
                inFlight << reply.data();
        lane.out.clear();
    }
    // The camera goes on as it was told: its channels' axes are kept.
    mlHeldStops.clear();
    for (QNetworkReply *reply : qAsConst(inFlight)) {
        // The mark has to come before the abort, which emits finished at once: slot_replyFinished
        // then deletes the reply and neither resends it nor reports an error.
        reply->setProperty(kPropDropped, true);
        dropRequest(reply->property("search").value<tpSearchReq>());
        reply->abort();
    }
    for (const tsOutgoing &out : queued)
        dropRequest(out.search);
    for (const tsOutgoing &cmd : pending)
        dropRequest(cmd.search);
    // A connection with mbTest set does not touch the state that the connection manager keeps
    // under this node's name.
    if (!mbTest && gpMainWindow) {
        const auto manager = gpMainWindow->connectionManager();
        if (manager)
            manager->setConnected(nodeName(), false, mbRetry);
    }
    if (mbRetry)
        waitRetry(true);
}

// ---------------------------------------------------------------- sending

void HttpConnection::sendHTTPCmd(const QString &astrPath, bool abPost, tpSearchReq apSearch,
                                 const QByteArray &aabBody, const QVariantMap &amProperties)
{
    LOG_HTTP << "sendHTTPCmd" << astrPath << (abPost ? "true" : "false") << this;
    sendCommand(astrPath, abPost, apSearch, aabBody, eLaneRead, tsPtzTag(), amProperties);
}

void HttpConnection::sendControlCmd(const QString &astrPath, bool abPost, const QByteArray &aabBody,
                                    const tsPtzTag &aTag)
{
    LOG_HTTP << "sendControlCmd" << astrPath << (abPost ? "true" : "false") << this;
    sendCommand(astrPath, abPost, tpSearchReq(), aabBody, eLaneControl, aTag);
}

// Takes back the go-to commands of one channel that have not been sent, both from the control
// queue and from the commands parked for DDNS. Go-tos already out are left alone.
void HttpConnection::dropQueuedGotos(int anSite, int anChannel)
{
    const qint64 key = ptzChannelKey(anSite, anChannel);
    auto isGoto = [key](const tsOutgoing &aOut) {
        return aOut.lane == eLaneControl && aOut.ptz.kind == ePtzGoto &&
               ptzChannelKey(aOut.ptz.site, aOut.ptz.channel) == key;
    };
    int n = 0;
    tsPtzChannel &channel = mhPtz[key];
    // Each list is walked from its end, so that removing an entry does not shift those still to be
    // looked at.
    for (QList<tsOutgoing> *list : {&mLanes[eLaneControl].queue, &mlPendingCmds})
        for (int i = list->size() - 1; i >= 0; --i)
            if (isGoto(list->at(i))) {
                // Its axes are as they were before it (under way since before any later command).
                const tsOutgoing &g = list->at(i);
                // Only axes still credited to this go-to are put back; one claimed by a later
                // command keeps that command's number. If axes 0 and 1 both hold 7, g.seq is 7 and
                // movingBefore is 1, axis 0 becomes 1 (moving, its number unknown) and axis 1
                // becomes 0.
                for (int a = 0; a < kPtzAxes; ++a)
                    if (channel.moving[a] == g.seq)
                        channel.moving[a] = (g.movingBefore & (1 << a)) ? 1 : 0;
                list->removeAt(i);
                ++n;
            }
    if (n > 0) {
        LOG_HTTP << "dropQueuedGotos" << n << "go-to commands not sent" << this;
        // With go-tos gone, a held Stop may no longer have a later move in its way, so the held
        // ones are judged again.
        releaseHeldStops();
    }
}

// Numbers a control command, books its axes in the channel's state and works out which axes a Stop
// has to end. False means that the Stop and the waiting move it cancels both need not go, and the
// caller must not queue it. It has to run once for each new command; a second run would give a new
// number. Commands of the read lane pass untouched and get their number in enqueue.
bool HttpConnection::admitControl(tsOutgoing &arOut, QList<tsOutgoing> &arWaiting)
{
    if (arOut.lane != eLaneControl)
        return true;
    arOut.seq = ++mnSeq;
    tsPtzChannel &channel = mhPtz[ptzChannelKey(arOut.ptz.site, arOut.ptz.channel)];
    // Taken before the loop below overwrites the entries. dropQueuedGotos and the cancelling of a
    // waiting move further down both need the state as it was before this command.
    arOut.movingBefore = channel.movingAxes();
    const int axes = coveredAxes(arOut.ptz);
    // A Stop puts its axes to rest; any other command that covers axes credits them with its
    // number, which wouldEndLater later compares with that of a Stop.
    for (int a = 0; a < kPtzAxes; ++a)
        if (axes & (1 << a))
            channel.moving[a] = arOut.ptz.kind == ePtzStop ? 0 : arOut.seq;
    if (arOut.ptz.kind != ePtzStop)
        return true;
    arOut.ends = arOut.movingBefore & axes;
    // The last command of the channel still waiting: a move of axes this Stop ends, which the
    // camera has not been told of, is not sent, nor is the Stop unless it still ends another.
    const qint64 key = ptzChannelKey(arOut.ptz.site, arOut.ptz.channel);
    // Say a move of axis bit 2 waits unsent and nothing else moves: ends starts as 2, drops to 0,
    // and neither command goes. If a move of bit 1 was sent before it, ends starts as 3 and drops
    // to 1: the waiting move is removed, but the Stop still goes out for bit 1.
    for (int i = arWaiting.size() - 1; i >= 0; --i) {
        const tsOutgoing &w = arWaiting.at(i);
        if (w.lane != eLaneControl || ptzChannelKey(w.ptz.site, w.ptz.channel) != key)
            continue;
        // Anything but a move lying wholly within the Stop's axes ends the search. That command
        // will still go out, so the Stop has to follow it.
        if (w.ptz.kind != ePtzMove || (w.ptz.axes & ~axes))
            break;
        LOG_HTTP << "admitControl" << w.requestText << "let go of before it went out: not sent" << this;
        // A resend's move may have reached the camera the first time.
        if (!w.wentOut)
            arOut.ends = (arOut.ends & ~w.ptz.axes) | (w.movingBefore & w.ptz.axes & axes);
        // w refers into this list and is invalid after the removal, which is why ends is worked
        // out first.
        arWaiting.removeAt(i);
        return arOut.ends != 0;
    }
    // None known under way: whatever the camera does on its axes.
    if (!arOut.ends)
        arOut.ends = axes;
    return true;
}

// Judges a command that is to be sent again. A move or go-to gives way to any later command of its
// channel. A Stop gives way only when later commands cover each axis it was to end, since dropping
// it sooner could leave an axis running.
bool HttpConnection::isSuperseded(const tsOutgoing &aOut) const
{
    if (aOut.lane != eLaneControl || aOut.ptz.kind == ePtzOther)
        return false;
    // Later commands of the channel that went out or wait to (a dropped one does not count).
    const qint64 key = ptzChannelKey(aOut.ptz.site, aOut.ptz.channel);
    // value() gives a copy and adds no entry for a channel that is not yet known, as this const
    // method requires.
    const tsPtzChannel channel = mhPtz.value(key);
    auto later = [&](const tsOutgoing &w) {
        return w.lane == eLaneControl && w.seq > aOut.seq && ptzChannelKey(w.ptz.site, w.ptz.channel) == key;
    };
    const QList<const QList<tsOutgoing> *> waiting{&mLanes[eLaneControl].queue, &mlPendingCmds};
    if (aOut.ptz.kind != ePtzStop) {
        if (channel.lastOut > aOut.seq)
            return true;
        for (const QList<tsOutgoing> *list : waiting)
            for (const tsOutgoing &w : *list)
                if (later(w))
                    return true;
        return false;
    }
    // A Stop: each axis it is to end moved, stopped or taken to a preset since. One of no axis
    // ends nothing whatever follows.
    int left = aOut.ends;
    if (!left)
        return false;
    // With ends 3, a later command already sent on bit 1 leaves 2, so the Stop is still needed. If
    // a go-to covering bit 2 also waits in a list, the loops below bring it to 0.
    for (int a = 0; a < kPtzAxes; ++a)
        if (channel.coveredOut[a] > aOut.seq)
            left &= ~(1 << a);
    for (const QList<tsOutgoing> *list : waiting)
        for (const tsOutgoing &w : *list)
            if (later(w))
                left &= ~coveredAxes(w.ptz);
    return left == 0;
}

// Tells whether this Stop, sent now, would halt a movement ordered after it. It goes by all the
// axes the Stop acts on, not just those in ends: a Stop numbered 5 is held while any axis it
// covers shows a number above 5.
bool HttpConnection::wouldEndLater(const tsOutgoing &aOut) const
{
    if (aOut.lane != eLaneControl || aOut.ptz.kind != ePtzStop)
        return false;
    const tsPtzChannel channel = mhPtz.value(ptzChannelKey(aOut.ptz.site, aOut.ptz.channel));
    for (int a = 0; a < kPtzAxes; ++a)
        if ((aOut.ptz.axes & (1 << a)) && channel.moving[a] > aOut.seq)
            return true;
    return false;
}

// Judges the held Stops again whenever the channel state may have changed. One that is superseded
// is dropped, one that would still end a later move is kept, and the rest are sent.
void HttpConnection::releaseHeldStops()
{
    // Each goes after the command that let it go.
    const QList<tsOutgoing> held = mlHeldStops;
    // The loop puts Stops back into this list, so it runs over a copy with the list emptied first.
    mlHeldStops.clear();
    for (tsOutgoing out : held) {
        if (isSuperseded(out)) {
            LOG_HTTP << "releaseHeldStops" << out.requestText << "taken over by a later command: not sent again" << this;
        } else if (wouldEndLater(out)) {
            mlHeldStops << out;
        } else {
            LOG_HTTP << "releaseHeldStops" << out.requestText << "no later move under way: sent again" << this;
            // Its body and login as of now.
            makeCurrent(out);
            // Queued at the back like a new command, yet with its old number, since enqueue hands
            // out a number only where seq is 0. The false also skips the two tests just made here.
            enqueue(out, false);
        }
    }
}

// Leaves the request itself unbuilt: transmit calls buildRequest when the command goes out, so
// address, port and login are those of that moment and not of the call.
void HttpConnection::sendCommand(const QString &astrPath, bool abPost, const tpSearchReq &apSearch,
                                 const QByteArray &aabBody, int anLane, const tsPtzTag &aTag,
                                 const QVariantMap &amProperties)
{
    tsOutgoing cmd;
    cmd.properties = amProperties;
    cmd.requestText = astrPath;
    cmd.path = QStringLiteral("/%1").arg(astrPath);
    cmd.content = aabBody;
    cmd.post = abPost;
    cmd.search = apSearch;
    cmd.lane = anLane;
    cmd.ptz = aTag;
    if (mpNode && mpNode->isDdns()) {
        QString host;
        int port = 0;
        bool video = false;
        // With a cached address the command goes on at once. Without one it is parked, and
        // slot_DDNS_resolved posts it or fails its search.
        if (tcDDNSResolver::cachedAddress(mpNode->ddnsName(), &host, &port, &video)) {
            mpNode->setResolvedAddress(host, port);
        } else {
            // Every deferred command keeps its body, method and search until the name resolves.
            if (!admitControl(cmd, mlPendingCmds))
                return;
            // It was admitted against the parked list above, so numbers and axis state follow the
            // order in which the commands were given, not the order in which they are posted
            // later.
            mlPendingCmds.append(cmd);
            meState = eHttpGettingDdns;
            if (!mpDdnsResolver) {
                mpDdnsResolver = new tcDDNSResolver(this);
                connect(mpDdnsResolver, &tcDDNSResolver::sig_DDNS_resolved, this,
                        &HttpConnection::slot_DDNS_resolved);
            }
            // One lookup serves all parked commands; a new one starts only when none is running.
            if (!mpDdnsResolver->isPending())
                mpDdnsResolver->resolve(mpNode->ddnsName());
            return;
        }
    }
    postCommand(cmd);
}

// abAdmit is false for commands that were parked for DDNS: they were numbered when parked, and a
// second pass through admitControl would renumber them and change which axes their Stops end.
void HttpConnection::postCommand(tsOutgoing aCmd, bool abAdmit)
{
    LOG_HTTP << "submitHTTPRequest" << aCmd.requestText << "retry:" << "false";
    // A refused Stop has also cancelled the move waiting before it, which may have been what kept
    // a held Stop back.
    if (abAdmit && !admitControl(aCmd, mLanes[eLaneControl].queue)) {
        releaseHeldStops();
        return;
    }
    const bool control = aCmd.lane == eLaneControl;
    enqueue(aCmd, false);
    meState = eHttpCommandPosted;
    // The new command may have taken over a held Stop, or, being a Stop itself, may have ended the
    // move that Stop was held for.
    if (control && !mlHeldStops.isEmpty())
        releaseHeldStops();
}

// Assembles address and headers from the node and the login as they are now. Each call with a
// Digest login uses up one count, so it is to be called once for each send.
QNetworkRequest HttpConnection::buildRequest(const tsOutgoing &aCmd)
{
    const QString addr = mpNode ? mpNode->ipAddr() : QString();
    int port = mpNode ? mpNode->webPort() : 0;
    // A port below 1 counts as not set.
    if (port < 1 && mpNode)
        port = mpNode->defaultWebPort();
    const bool https = mpNode && mpNode->mbHttps;
    const QString url = QStringLiteral("%1://%2:%3%4")
                            .arg(https ? QStringLiteral("https") : QStringLiteral("http"), addr,
                                 QString::number(port), aCmd.path);
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Connection", "Close");
    // Qt replaces an empty value with the machine's languages (and moves it last); a blank one
    // stays in place and is an empty value on the wire.
    request.setRawHeader("Accept-Language", " ");
    // Setting this header by hand turns off Qt's own decompression, so a body arrives as the
    // device sent it.
    request.setRawHeader("Accept-Encoding", "*/*");
    request.setRawHeader("User-Agent", "RTSPClient");
    request.setRawHeader("Host", addr.toUtf8());
    if (mbAuthorize)
        request.setRawHeader("Authorization",
                             authorizationValue(aCmd.post ? QStringLiteral("POST") : QStringLiteral("GET"), aCmd.path)
                                 .toUtf8());
    // The type is read from the first bytes of the body: one that does not begin with an XML
    // declaration goes as plain text. A command without a body gets neither header.
    if (!aCmd.content.isEmpty()) {
        request.setRawHeader("Content-Type", aCmd.content.startsWith("<?xml") ? "text/xml" : "text/plain");
        request.setRawHeader("Content-Length", QByteArray::number(aCmd.content.size()));
    }
    return request;
}

// mnNonceCount is 0 unless a Digest login is in use, so the count moves for Digest alone. The
// answer to a challenge is signed with 1, the next request with 2, then 3, because a Digest server
// may refuse a count it has already seen.
QString HttpConnection::authorizationValue(const QString &astrMethod, const QString &astrUri,
                                           const QByteArray &aabBody)
{
    const QString value =
        buildAuthorizationValue(mnNonceCount, mbaCnonce, mhChallenge, astrMethod, astrUri,
                                mpNode ? mpNode->userId() : QString(), mpNode ? mpNode->userPw() : QString(), aabBody);
    if (mnNonceCount != 0)
        ++mnNonceCount;
    return value;
}

// The way in for requests the caller has built. The reply comes back only if the request went out
// at once. Null is not a failure: the command may be waiting in its lane, or may be a Stop that
// was no longer needed.
QNetworkReply *HttpConnection::submitHTTPRequest(QNetworkRequest aRequest, const QString &astrRequest,
                                                 const QString &astrPath, const QByteArray &aabContent, bool abRetry,
                                                 bool abPost, tpSearchReq apSearch, const QVariantMap &amProperties,
                                                 int anFlags, const tsPtzTag &aTag)
{
    LOG_HTTP << "submitHTTPRequest" << astrRequest << "retry:" << (abRetry ? "true" : "false");
    tsOutgoing out = outgoing(aRequest, astrRequest, astrPath, aabContent, abRetry, abPost, apSearch);
    out.properties = amProperties;
    out.lane = (anFlags & eSendControl) ? eLaneControl : eLaneRead;
    out.freshBody = (anFlags & eSendFreshBody) != 0;
    out.ptz = aTag;
    if (!admitControl(out, mLanes[eLaneControl].queue)) {
        releaseHeldStops();
        return nullptr;
    }
    QNetworkReply *reply = enqueue(out, false);
    if (out.lane == eLaneControl && !mlHeldStops.isEmpty())
        releaseHeldStops();
    return reply;
}

// True for the old reply, whose request resendOf has copied for another send. The reply to the
// resend does not carry this mark, as cq_ properties are not copied.
bool HttpConnection::isResent(QNetworkReply *apReply) { return apReply && apReply->property(kPropResent).toBool(); }

// Returns the body unchanged. resendOf and makeCurrent call it for requests marked freshBody, so
// an override can supply a new body before such a request is sent again.
QByteArray HttpConnection::renewBody(const QVariant &, const QVariantMap &, const QByteArray &aabBody) { return aabBody; }

// Setting built makes transmit use the given request as it stands instead of calling buildRequest.
HttpConnection::tsOutgoing HttpConnection::outgoing(const QNetworkRequest &aRequest, const QString &astrRequest,
                                                   const QString &astrPath, const QByteArray &aabContent,
                                                   bool abRetry, bool abPost, const tpSearchReq &apSearch)
{
    tsOutgoing out;
    out.built = true;
    out.request = aRequest;
    out.requestText = astrRequest;
    out.path = astrPath;
    out.content = aabContent;
    out.retry = abRetry;
    out.post = abPost;
    out.search = apSearch;
    return out;
}

// Rebuilds a command from the tags that transmit put on its reply. The old sequence number is
// kept, so that isSuperseded and wouldEndLater can compare it with the commands given since.
HttpConnection::tsOutgoing HttpConnection::resendOf(QNetworkReply *apReply)
{
    tsOutgoing out = outgoing(apReply->request(), apReply->property("request").toString(),
                              apReply->property("path").toString(), apReply->property("content").toByteArray(),
                              apReply->property("retry").toBool(),
                              apReply->operation() == QNetworkAccessManager::PostOperation,
                              apReply->property("search").value<tpSearchReq>());
    out.object = apReply->property("object");
    // An untagged reply reads as 0; the bounds keep the value a valid index into mLanes.
    out.lane = qBound(0, apReply->property(kPropLane).toInt(), eLaneCount - 1);
    out.freshBody = apReply->property(kPropFreshBody).toBool();
    out.seq = apReply->property(kPropSeq).toULongLong();
    out.ptz.kind = apReply->property(kPropPtzKind).toInt();
    out.ptz.site = apReply->property(kPropPtzSite).toInt();
    out.ptz.channel = apReply->property(kPropPtzChannel).toInt();
    out.ptz.axes = apReply->property(kPropPtzAxes).toInt();
    out.ends = apReply->property(kPropPtzEnds).toInt();
    // Tells admitControl that the camera may already have received this move, so a Stop that
    // removes it from the queue must still end its axes.
    out.wentOut = true;
    apReply->setProperty(kPropResent, true);
    // The caller's own tags ride along; the transport's are set anew.
    static const QList<QByteArray> kOwn{"request", "path", "content", "retry", "search", "object"};
    for (const QByteArray &name : apReply->dynamicPropertyNames())
        if (!name.startsWith("cq_") && !kOwn.contains(name))
            out.properties.insert(QString::fromLatin1(name), apReply->property(name.constData()));
    // Done last, because renewBody is given the object and the caller's properties gathered above.
    if (out.freshBody)
        out.content = renewBody(out.object, out.properties, out.content);
    return out;
}

// Refreshes what may have gone stale while a command waited or was held. The body comes first,
// since the login may be computed over it. A command not yet built needs nothing more:
// buildRequest signs it when it goes.
void HttpConnection::makeCurrent(tsOutgoing &arOut)
{
    if (arOut.freshBody) {
        // A first send carries its object among the properties; a resend apart.
        const QVariant object = arOut.object.isValid() ? arOut.object : arOut.properties.value(QStringLiteral("object"));
        arOut.content = renewBody(object, arOut.properties, arOut.content);
    }
    // A login signed when it was queued may name a nonce or count the device has moved past.
    if (arOut.built && mbAuthorize && arOut.request.hasRawHeader("Authorization"))
        arOut.request.setRawHeader("Authorization",
                                   authorizationValue(arOut.post ? QStringLiteral("POST") : QStringLiteral("GET"),
                                                      requestTarget(arOut.path), arOut.content)
                                       .toUtf8());
}

// Gives the part of an address that a login is computed over. An absolute address with path /a,
// query b=1 and a fragment gives /a?b=1, and one with nothing after the host gives a single slash.
// Text without a scheme comes back unchanged.
QString HttpConnection::requestTarget(const QString &astrPath)
{
    if (!astrPath.contains(QLatin1String("://")))
        return astrPath;
    const QByteArray target =
        QUrl(astrPath).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    return target.isEmpty() ? QStringLiteral("/") : QString::fromLatin1(target);
}

// Puts a command in its lane, sends what can go and returns the command's reply if it is out.
// abFirst marks a resend, which goes ahead of the queue, or is dropped or held back if later
// commands have overtaken it.
QNetworkReply *HttpConnection::enqueue(tsOutgoing aOut, bool abFirst)
{
    const int laneIndex = aOut.lane;
    tsLane &lane = mLanes[laneIndex];
    const bool control = laneIndex == eLaneControl;
    if (abFirst && isSuperseded(aOut)) {
        LOG_HTTP << "enqueue" << aOut.requestText << "taken over by a later command: not sent again" << this;
        return nullptr;
    }
    // A Stop sent again now would end a later move: it waits for the commands after it.
    if (abFirst && wouldEndLater(aOut)) {
        LOG_HTTP << "enqueue" << aOut.requestText << "would end a later move: held back" << this;
        mlHeldStops << aOut;
        return nullptr;
    }
    // Reached with 0 by new commands of the read lane; control commands got their number in
    // admitControl, and a resend brings its old one.
    if (!aOut.seq)
        aOut.seq = ++mnSeq;
    const quint64 seq = aOut.seq;
    // A resend goes out once the reply it answers is handled; anything else may wait behind a
    // slow request (a control command only behind one not yet written, or a full lane).
    const bool busy = control ? (lane.inFlight || !lane.queue.isEmpty() || liveCount(lane.out) >= kMaxControlOut)
                              : (lane.inFlight || lane.handling || !lane.queue.isEmpty());
    // Only a command that has to wait is made current again before it goes. A resend has just been
    // prepared by its caller.
    aOut.waited = !abFirst && busy;
    if (abFirst)
        lane.queue.prepend(std::move(aOut));
    else
        lane.queue.append(std::move(aOut));
    sendNext(laneIndex);
    // The command was moved into the queue, so it is traced by its number: still waiting, in
    // flight, or among the control replies. If it is in none of these, it has already finished and
    // there is no reply to give.
    for (const tsOutgoing &waiting : qAsConst(lane.queue))
        if (waiting.seq == seq)
            return nullptr;
    if (lane.inFlight && lane.inFlight->property(kPropSeq).toULongLong() == seq)
        return lane.inFlight.data();
    for (const QPointer<QNetworkReply> &reply : qAsConst(lane.out))
        if (reply && reply->property(kPropSeq).toULongLong() == seq)
            return reply.data();
    return nullptr;
}

// Sends what the lane's rules allow. The read lane has one request out at a time and none while a
// reply is handled. The control lane may have up to kMaxControlOut unanswered, but writes one body
// at a time.
void HttpConnection::sendNext(int anLane)
{
    tsLane &lane = mLanes[anLane];
    // An abort below finishes a reply at once, whose handler asks again.
    if (lane.sending)
        return;
    // Each way out below this line has to clear the flag again, or the lane would stay blocked.
    lane.sending = true;
    if (anLane != eLaneControl) {
        if (!lane.inFlight && !lane.handling && !lane.queue.isEmpty()) {
            tsOutgoing out = lane.queue.takeFirst();
            if (out.waited)
                makeCurrent(out);
            lane.inFlight = transmit(out, lane.manager);
        }
        lane.sending = false;
        return;
    }
    // Control commands go whatever the answers are doing, each once the one before it has
    // been written, so that a Stop never reaches the camera before its move.
    while (!lane.queue.isEmpty() && !lane.inFlight) {
        // In a full lane, room is made by giving up an unanswered command that later ones have
        // replaced. If there is none, the queue waits until a reply finishes and
        // slot_replyFinished calls here again.
        if (liveCount(lane.out) >= kMaxControlOut && !abortSuperseded())
            break;
        tsOutgoing out = lane.queue.takeFirst();
        if (out.waited)
            makeCurrent(out);
        QNetworkReply *reply = transmit(out, out.ownManager ? ownManager() : lane.manager);
        lane.out << reply;
        tsPtzChannel &channel = mhPtz[ptzChannelKey(out.ptz.site, out.ptz.channel)];
        // qMax matters for resends, which carry an old number: with lastOut at 9, a command
        // numbered 6 that goes again leaves it at 9. Lowering it would make commands already
        // overtaken look current.
        channel.lastOut = qMax(channel.lastOut, out.seq);
        const int axes = coveredAxes(out.ptz);
        for (int a = 0; a < kPtzAxes; ++a)
            if (axes & (1 << a))
                channel.coveredOut[a] = qMax(channel.coveredOut[a], out.seq);
        // A body is known written when its upload is complete; a request without one is
        // written by the network layer in the order it was given.
        if (out.post && !out.content.isEmpty()) {
            // Holds the lane until controlWritten is called or the reply finishes, so the next
            // command cannot overtake this body.
            lane.inFlight = reply;
            connect(reply, &QNetworkReply::uploadProgress, this, [this, reply](qint64 alSent, qint64 alTotal) {
                // Qt reports a total of -1 when it is unknown and may report 0; neither shows that
                // the body has been written.
                if (alTotal > 0 && alSent >= alTotal)
                    controlWritten(reply);
            });
        }
    }
    lane.sending = false;
}

QNetworkAccessManager *HttpConnection::ownManager()
{
    auto *manager = new QNetworkAccessManager(this);
    // These are the same two connections the lane managers have; without them the reply would not
    // reach slot_replyFinished.
    connect(manager, &QNetworkAccessManager::sslErrors, this, &HttpConnection::slot_ssl_errors);
    connect(manager, &QNetworkAccessManager::finished, this, &HttpConnection::slot_replyFinished);
    // It serves one request and goes with its reply.
    connect(manager, &QNetworkAccessManager::finished, manager, [manager](QNetworkReply *apReply) {
        // Tied to the end of the reply and not to finished, since the reply is a child of the
        // manager and is still read by handlers after that signal.
        connect(apReply, &QObject::destroyed, manager, &QObject::deleteLater);
    });
    return manager;
}

// Frees the control lane once a body is fully uploaded, although its answer is still due. Progress
// may be reported again after that, when another command holds the lane, so a reply other than the
// one in flight is ignored.
void HttpConnection::controlWritten(QNetworkReply *apReply)
{
    tsLane &lane = mLanes[eLaneControl];
    if (lane.inFlight.data() != apReply)
        return;
    lane.inFlight.clear();
    sendNext(eLaneControl);
}

// Makes room in a full control lane by giving up the oldest unanswered command whose effect later
// ones have replaced. False means that none qualifies and the caller has to wait.
bool HttpConnection::abortSuperseded()
{
    tsLane &lane = mLanes[eLaneControl];
    QNetworkReply *oldest = nullptr;
    quint64 oldestSeq = 0;
    for (const QPointer<QNetworkReply> &p : qAsConst(lane.out)) {
        QNetworkReply *reply = p.data();
        // The request still being written is passed over, so its body is not cut off midway.
        if (!reply || reply == lane.inFlight.data())
            continue;
        const quint64 seq = reply->property(kPropSeq).toULongLong();
        const tsPtzChannel channel =
            mhPtz.value(ptzChannelKey(reply->property(kPropPtzSite).toInt(), reply->property(kPropPtzChannel).toInt()));
        // A move or go-to is taken over by any later command of its channel, a Stop once each
        // axis it is to end was moved, stopped or taken to a preset by a later one; any other
        // command (a preset set) is waited for.
        bool superseded = false;
        switch (reply->property(kPropPtzKind).toInt()) {
        case ePtzMove:
        case ePtzGoto:
            superseded = channel.lastOut > seq;
            break;
        case ePtzStop: {
            int left = reply->property(kPropPtzEnds).toInt();
            for (int a = 0; a < kPtzAxes; ++a)
                if (channel.coveredOut[a] > seq)
                    left &= ~(1 << a);
            superseded = left == 0;
            break;
        }
        default:
            break;
        }
        // Age goes by number and not by place in the list, because a resend with a low number is
        // appended after newer commands.
        if (superseded && (!oldest || seq < oldestSeq)) {
            oldest = reply;
            oldestSeq = seq;
        }
    }
    if (!oldest)
        return false;
    LOG_HTTP << "abortSuperseded" << oldest->property("request").toString()
             << "unanswered, taken over by a later command: given up" << this;
    // Taken off the list and marked before the abort, which runs slot_replyFinished at once: that
    // must neither resend nor report it. Its call to sendNext returns directly, because the
    // caller's sending flag is still set.
    lane.out.removeAll(oldest);
    oldest->setProperty(kPropDropped, true);
    oldest->abort();
    return true;
}

// Turns a command into a running reply and puts three limits on it: time without activity, size,
// and total time. The tags are set before control returns to the event loop, because
// slot_replyFinished and resendOf rely on them.
QNetworkReply *HttpConnection::transmit(const tsOutgoing &aOut, QNetworkAccessManager *apManager)
{
    QNetworkRequest request = aOut.built ? aOut.request : buildRequest(aOut);
    const int timeoutMs = requestTimeoutMs();
    // A peer that accepts and never answers (or never finishes its TLS handshake) is given up.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = nullptr;
    // A control command goes out once whatever the network layer would do: the connection
    // decides whether it goes again (a later command may have taken it over).
    const bool readOnce = aOut.freshBody || aOut.lane == eLaneControl;
    if (readOnce) {
        auto *body = new tcBodyReadOnce(aOut.post ? aOut.content : QByteArray());
        reply = aOut.post ? apManager->post(request, body) : apManager->sendCustomRequest(request, "GET", body);
        // The network layer reads from the device while sending, so the body has to live as long
        // as the reply.
        body->setParent(reply);
    } else {
        reply = aOut.post ? apManager->post(request, aOut.content) : apManager->get(request);
    }
    reply->setProperty("request", aOut.requestText);
    reply->setProperty("path", aOut.path);
    reply->setProperty("content", aOut.content);
    reply->setProperty("retry", aOut.retry);
    reply->setProperty("search", QVariant::fromValue(aOut.search));
    // The caller's names come after the tags above and can replace them; the cq_ tags follow and
    // have the last word.
    for (auto it = aOut.properties.cbegin(); it != aOut.properties.cend(); ++it)
        reply->setProperty(it.key().toLatin1().constData(), it.value());
    if (aOut.object.isValid())
        reply->setProperty("object", aOut.object);
    reply->setProperty(kPropTimeoutMs, timeoutMs);
    reply->setProperty(kPropResends, aOut.resends);
    reply->setProperty(kPropLane, aOut.lane);
    reply->setProperty(kPropFreshBody, aOut.freshBody);
    reply->setProperty(kPropReadOnce, readOnce);
    reply->setProperty(kPropSeq, aOut.seq);
    reply->setProperty(kPropPtzKind, aOut.ptz.kind);
    reply->setProperty(kPropPtzSite, aOut.ptz.site);
    reply->setProperty(kPropPtzChannel, aOut.ptz.channel);
    reply->setProperty(kPropPtzAxes, aOut.ptz.axes);
    reply->setProperty(kPropPtzEnds, aOut.ends);
    // Replies are kept in memory whole: one that says or turns out to be too large is cut off.
    auto limit = [reply](qint64 alSize) {
        // The mark is set before the abort so that replyErrorText names the size and not a
        // time-out; it also stops a nested call from aborting twice.
        if (alSize > kMaxReplyBytes && !reply->property(kPropTooLarge).toBool() && reply->isRunning()) {
            reply->setProperty(kPropTooLarge, true);
            reply->abort();
        }
    };
    // A declared length is judged as soon as the headers arrive. A missing one reads as 0 and
    // passes, which leaves it to the check on readyRead to notice a body that grows too large.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, node = mpNode] {
        noteAnswerClock(node, reply);
        limit(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    // As long as nobody reads the reply before it ends, bytesAvailable is the total received so
    // far.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, limit] { limit(reply->bytesAvailable()); });
    // The inactivity time-out does not end a reply that trickles in: the deadline does.
    const int deadlineMs = requestDeadlineMs();
    // A child of the reply, so the timer goes with it and cannot fire on a deleted one.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, deadlineMs] {
        if (!reply->isRunning())
            return;
        // Replaces the inactivity limit, so that the error text names the limit that was really
        // hit.
        reply->setProperty(kPropTimeoutMs, deadlineMs);
        reply->abort();
    });
    deadline->start(deadlineMs);
    return reply;
}

// Tells whoever waits for a request that will get no answer: a snapshot gets a null picture, any
// other search an error. A command without a search has nobody to tell.
void HttpConnection::dropRequest(const tpSearchReq &apSearch)
{
    if (!apSearch)
        return;
    if (apSearch->mode & RecordingSearch::eSnapshot)
        answerSnapshot(apSearch, QImage());
    else
        failSearch(apSearch, QStringLiteral("Disconnected"));
}

// Decides whether a failed request is quietly sent once more. It has to be a closed connection
// without any sign of an answer, and resends, which slot_replyFinished sets to 1, limits it to a
// single repeat.
bool HttpConnection::shouldResend(QNetworkReply *apReply) const
{
    // Only a request of the queues: another post (a family's own) is not known here.
    if (meState == eHttpDisconnected || !apReply->property(kPropLane).isValid() ||
        apReply->property(kPropResends).toInt() > 0)
        return false;
    const QNetworkReply::NetworkError error = apReply->error();
    // A body read once fails the network layer's own resend with a resend error.
    if (error != QNetworkReply::RemoteHostClosedError && error != QNetworkReply::UnknownNetworkError &&
        !(error == QNetworkReply::ContentReSendError && apReply->property(kPropReadOnce).toBool()))
        return false;
    // A status or a single byte of body shows that the device had begun to answer, so the request
    // is not repeated.
    return !apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && apReply->bytesAvailable() == 0;
}

// Where replies of the lane managers and of the managers made for one resend end up. The lane is
// freed first, because each of the paths below may send the next command.
void HttpConnection::slot_replyFinished(QNetworkReply *apReply)
{
    const int laneIndex = qBound(0, apReply->property(kPropLane).toInt(), eLaneCount - 1);
    tsLane &lane = mLanes[laneIndex];
    if (apReply == lane.inFlight.data())
        lane.inFlight.clear();
    lane.out.removeAll(apReply);
    // Given up by disConnect, which has told the listener, or by abortSuperseded. All that is left
    // is to delete the reply and let the queue go on.
    if (apReply->property(kPropDropped).toBool()) {
        apReply->deleteLater();
        sendNext(laneIndex);
        return;
    }
    if (shouldResend(apReply)) {
        LOG_HTTP << "slot_replyFinished" << "closed before any reply byte: sent once more"
                 << apReply->property("request").toString();
        tsOutgoing out = resendOf(apReply);
        out.resends = 1;
        // A Digest login counts every request it signs.
        if (mbAuthorize && mnNonceCount != 0 && out.request.hasRawHeader("Authorization"))
            out.request.setRawHeader("Authorization",
                                     authorizationValue(httpMethodName(apReply->operation()), requestTarget(out.path)).toUtf8());
        apReply->deleteLater();
        // Sockets the device may have closed meanwhile are not used for it. Control commands
        // still out keep theirs: the resend goes on a manager of its own.
        if (laneIndex == eLaneControl)
            out.ownManager = true;
        else
            lane.manager->clearConnectionCache();
        // The closed attempt is not passed to slot_onNetworkReply, so no error is reported for it.
        enqueue(out, true);
        return;
    }
    // A listener called during the handling may delete this connection; the guard keeps the lines
    // below from touching it then.
    const QPointer<HttpConnection> self(this);
    // Keeps the read lane from sending its next command meanwhile. A resend made during the
    // handling is put at the front and so goes out first.
    lane.handling = true;
    slot_onNetworkReply(apReply);
    if (!self)
        return;
    lane.handling = false;
    sendNext(laneIndex);
}

// Any abort ends as OperationCanceledError, and so does Qt's transfer time-out. The size mark
// therefore has to be looked at first; other cancelled replies are reported with the time limit
// stored on them.
QString HttpConnection::replyErrorText(QNetworkReply *apReply)
{
    if (apReply->property(kPropTooLarge).toBool())
        return QStringLiteral("Reply larger than %1 bytes").arg(kMaxReplyBytes);
    if (apReply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("No answer within %1 ms").arg(apReply->property(kPropTimeoutMs).toInt());
    return apReply->errorString();
}

// ---------------------------------------------------------------- replies

void HttpConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    // Deletion waits for the event loop, so the reply can still be read below, also by resendOf.
    apReply->deleteLater();
    if (meState == eHttpDisconnected)
        return;
    const QNetworkReply::NetworkError error = apReply->error();
    QString text = replyErrorText(apReply);
    const QVariant status = apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A request that failed before any status arrived is booked as 500.
    mnHttpStatus = status.isValid() ? status.toInt() : 500;
    if (error == QNetworkReply::NoError) {
        LOG_HTTP << "slot_onNetworkReply" << "success";
        meState = eHttpIdle;
        return;
    }
    LOG_HTTP << "slot_onNetworkReply" << "error"
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error) << text;
    const bool challenge = error == QNetworkReply::AuthenticationRequiredError;
    // A refused login is recognised by Qt's error code or by the word in the error text; any other
    // error is reported and may start the retry timer.
    if (!challenge && !text.contains(QLatin1String("unauthorized"), Qt::CaseInsensitive)) {
        reportConnError(text);
        return;
    }
    if (!challenge) {
        text = QStringLiteral("Host requires authentication");
        mnHttpStatus = 401;
    }
    // True means that the request was handed to enqueue again with a login, so nothing is reported
    // yet.
    if (!onNetAuthRequired(apReply)) {
        mbKeepRetrying = false;
        LOG_SIG << this << "slot_onNetworkReply" << "sig_connError" << text;
        emit sig_connError(text, mnHttpStatus);
        // A refused login is reported once; the connection no longer counts as busy.
        mRetryTimer.stop();
        meState = eHttpDisconnected;
    }
}

void HttpConnection::reportConnError(const QString &astrText)
{
    mnHttpStatus = 400;
    // A failed DDNS lookup leaves its text in mstrError, which then takes the place of the given
    // one. A lookup that succeeds clears it, as does disConnect.
    const QString text = mstrError.isEmpty() ? astrText : mstrError;
    LOG_SIG << this << "slot_onNetworkReply" << "sig_connError" << text;
    emit sig_connError(text, 400);
    // Comes after the signal, so listeners hear of the error before the state changes to waiting
    // or idle.
    waitRetry(true);
}

// Answers a challenge by sending the same request again with a login. False tells the caller to
// treat the login as refused.
bool HttpConnection::onNetAuthRequired(QNetworkReply *apReply)
{
    LOG_HTTP << "onNetAuthRequired" << this;
    if (meState == eHttpDisconnected) {
        LOG_HTTP << "onNetAuthRequired" << stateName(meState) << "exiting";
        return false;
    }
    const bool wasRetry = apReply->property("retry").toBool();
    // A refused request that carries the retry tag is let through one more time, noted in
    // mbAuthRetried. While that flag is set, the next such refusal gives up, which ends the
    // exchange with a device that keeps challenging.
    if (wasRetry) {
        if (mbAuthRetried)
            return false;
        mbAuthRetried = true;
    }
    // Any scheme but Digest is answered with Basic.
    const tsAuthChallenge challenge = readAuthChallenge(apReply->rawHeader("www-authenticate"));
    bool resendRetry = true;
    if (challenge.meScheme == tsAuthChallenge::eDigest) {
        // A new challenge brings its own nonce, so the count starts again at 1 with a new client
        // nonce.
        mhChallenge = challenge.mhParams;
        mnNonceCount = 1;
        mbaCnonce = makeCnonce();
        // A challenge that names an authversion uses up the extra try at once. One without it,
        // refused on a retry, gets version 1.1 added before the signature below is made.
        if (mhChallenge.contains("authversion"))
            mbAuthRetried = true;
        else if (wasRetry)
            mhChallenge.insert("authversion", "1.1");
    } else {
        // Read before the count is cleared. A count such as 4 means that Digest was in use, so
        // this first Basic attempt is not tagged as a retry; a count of 0 tags it.
        resendRetry = mnNonceCount == 0;
        mnNonceCount = 0;
    }
    mbAuthorize = true;
    const QString method = httpMethodName(apReply->operation());
    // Comes before the signature, because it may renew the body over which the login is computed.
    tsOutgoing out = resendOf(apReply);
    out.retry = resendRetry;
    const QString value =
        buildAuthorizationValue(mnNonceCount, mbaCnonce, mhChallenge, method, requestTarget(out.path),
                                mpNode ? mpNode->userId() : QString(), mpNode ? mpNode->userPw() : QString(),
                                out.content);
    if (mnNonceCount != 0)
        ++mnNonceCount;
    // The resend answers the same command: it goes before the queued ones, with the old reply's tag.
    out.request.setRawHeader("Authorization", value.toUtf8());
    LOG_HTTP << "submitHTTPRequest" << out.requestText << "retry:" << (resendRetry ? "true" : "false");
    enqueue(out, true);
    // Also reached when enqueue dropped or held back a control command; that is not a refused
    // login.
    return true;
}

// Ends a search by telling its listener of completion or failure. It stays silent when a parser
// returns false, or when a refused login may still be answered by a resend.
void HttpConnection::onSearchReqReply(tpSearchReq apSearch, QNetworkReply *apReply)
{
    if (!apSearch)
        return;
    LOG_CONN << "onSearchReqReply" << "channel:"
             << (apSearch->channel ? apSearch->channel->channelName() : QStringLiteral("null"));
    const QNetworkReply::NetworkError error = apReply->error();
    // A failed time query does not fail the search: after the log line it falls through to
    // onSearchComplete. Only a parser that returns false holds that back.
    if (apSearch->mode & RecordingSearch::eTimeInfo) {
        if (error == QNetworkReply::NoError) {
            if (!parseTimeInfoResponse(apReply))
                return;
        } else {
            LOG_CONN << "onSearchReqReply" << "Request failed, leave GMT offset at default";
        }
    } else if (error == QNetworkReply::AuthenticationRequiredError) {
        LOG_CONN << "onSearchReqReply" << "unauthorized: resend search";
        // A resend that is refused again gets no further resend: its search fails.
        if (apReply->property("retry").toBool() && mbAuthRetried)
            failSearch(apSearch, replyErrorText(apReply));
        return;
    } else if (error == QNetworkReply::NoError) {
        if (!parseSearchReply(apSearch, apReply))
            return;
    } else {
        // A search that got no recording list is not complete: its listener hears of the failure.
        failSearch(apSearch, replyErrorText(apReply));
        return;
    }
    if (apSearch->listener)
        apSearch->listener->onSearchComplete(apSearch->node.toStrongRef(), apSearch->channel);
}

void HttpConnection::failSearch(const tpSearchReq &apSearch, const QString &astrText)
{
    // The search holds its node weakly, so the listener gets a null node if that is already gone.
    if (apSearch && apSearch->listener)
        apSearch->listener->onSearchError(apSearch->node.toStrongRef(), apSearch->channel, astrText);
}

// Parks a search until startPendingSearch or failPendingSearch takes it. Holding the same search
// twice fails nothing.
void HttpConnection::holdSearch(const tpSearchReq &apSearch)
{
    // Only the newest search waits; the one it replaces is told.
    if (mpPendingSearch && mpPendingSearch != apSearch)
        failSearch(mpPendingSearch, QStringLiteral("Replaced by a newer search"));
    mpPendingSearch = apSearch;
}

void HttpConnection::startPendingSearch()
{
    if (!mpPendingSearch)
        return;
    const tpSearchReq search = mpPendingSearch;
    // Cleared before the call, so that a startSearch which holds the search again is not undone
    // afterwards.
    mpPendingSearch.reset();
    startSearch(search);
}

void HttpConnection::failPendingSearch(const QString &astrText)
{
    if (!mpPendingSearch)
        return;
    const tpSearchReq search = mpPendingSearch;
    // Cleared first, because the listener may hold a new search from within the call.
    mpPendingSearch.reset();
    failSearch(search, astrText);
}

// Files the request under its time in whole seconds and returns a search that carries the same
// number in day, by which answerSnapshot finds it again.
tpSearchReq HttpConnection::queueSnapshot(const tsSnapshotRequest &aRequest, int anChannel, const QString &astrPath)
{
    const qint64 key = aRequest.mdtSnapshot.toSecsSinceEpoch();
    mhSnapshots.insert(key, aRequest);
    auto search = tpSearchReq::create();
    // Channel and flag share one integer, so the channel number must stay clear of the eSnapshot
    // bit, which dropRequest tests.
    search->mode = anChannel | RecordingSearch::eSnapshot;
    search->day = int(key);
    search->path = astrPath;
    return search;
}

void HttpConnection::answerSnapshot(const tpSearchReq &apSearch, const QImage &aPicture)
{
    // take removes the entry, so a request is answered once. If none is filed under that number, a
    // default request goes out, marked as done. A null picture, as dropRequest passes, stands for
    // a snapshot that failed.
    tsSnapshotRequest request = mhSnapshots.take(apSearch ? qint64(apSearch->day) : 0);
    request.mbDone = true;
    request.mimgPicture = aPicture;
    emit sig_gotSnapshot(request);
}

// ---------------------------------------------------------------- retry

void HttpConnection::waitRetry(bool abArm)
{
    ScopeTracer trace(this, QStringLiteral("waitRetry"));
    // The timer is armed only if the connection wants retries and the caller asks for one.
    // Otherwise the state becomes idle, even when an error led here.
    if (mbRetry && abArm) {
        mRetryTimer.start(mnRetryInterval * mnRetryUnitMs);
        meState = eHttpWaitingRetry;
    } else {
        mRetryTimer.stop();
        meState = eHttpIdle;
    }
}

void HttpConnection::slot_onTimeout()
{
    LOG_HTTP << "timeout" << stateName(meState);
    if (meState == eHttpDisconnected)
        return;
    if (meState == eHttpWaitingRetry) {
        // Each time-out adds one step, but from the second wait on at least mnRetryMin applies.
        // With a step of 2 and a minimum of 10, the waits would be 2, 10 and 12 units.
        mnRetryInterval = qMax(mnRetryInterval + mnRetryStep, mnRetryMin);
        // Started before the attempt, so that another one follows even if this one never reports
        // back.
        mRetryTimer.start(mnRetryInterval * mnRetryUnitMs);
        tryConnect(true);
    } else {
        // The timer ran out in another state, for instance after a command was answered. The
        // series ends, and the next one begins with the shortest wait.
        mRetryTimer.stop();
        mnRetryInterval = mnRetryStep;
    }
}

// ---------------------------------------------------------------- DDNS and TLS

void HttpConnection::slot_DDNS_resolved(QString astrStatus, QString astrIPAddr, QString astrPort)
{
    if (meState == eHttpDisconnected)
        return;
    // Copied and cleared first, since a listener told of a failure below may send a command that
    // is parked again.
    const QList<tsOutgoing> pending = mlPendingCmds;
    mlPendingCmds.clear();
    if (!astrStatus.isEmpty()) {
        mstrError = astrStatus;
        qWarning() << "Warning:" << this << "slot_DDNS_resolved" << astrStatus;
        for (const tsOutgoing &cmd : pending)
            failSearch(cmd.search, astrStatus);
        reportConnError(astrStatus);
        return;
    }
    const int port = astrPort.toInt();
    LOG_HTTP << "slot_DDNS_resolved" << astrIPAddr << ":" << port;
    mstrError.clear();
    if (mpNode)
        mpNode->setResolvedAddress(astrIPAddr, port);
    // Signalled before the parked commands are posted, when the node already has its address.
    emit sig_gotHostIp(astrIPAddr, port, false);
    // Admitted when they were given.
    for (const tsOutgoing &cmd : pending)
        postCommand(cmd, false);
}

// With mbIgnoreSSL set, waives the certificate errors listed here and no others. An expired
// certificate, for example, is not among them, and Qt then still ends the connection. Without the
// flag or without a node, nothing is waived.
void HttpConnection::slot_ssl_errors(QNetworkReply *apReply, QList<QSslError> alErrors)
{
    if (!mpNode || !mpNode->mbIgnoreSSL)
        return;
    QList<QSslError> minor;
    for (const QSslError &e : alErrors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::InvalidPurpose:
        case QSslError::HostNameMismatch:
            minor.append(e);
            break;
        default:
            break;
        }
    }
    if (!minor.isEmpty())
        apReply->ignoreSslErrors(minor);
}

// ---------------------------------------------------------------- snapshot decoder

void HttpConnection::closeDecoder()
{
    // This call sets its pointer to null by itself; sws_freeContext does not, so the scaler is
    // reset by hand. The frame and packet stay for the next decoder.
    avcodec_free_context(&mpCodecCtx);
    sws_freeContext(mpScaler);
    mpScaler = nullptr;
}

// Replaces the decoder that is open. On each failure mpCodecCtx is left null, so the next
// decodeFrame tries again; meCodecId changes only on success.
bool HttpConnection::openDecoder(int aeCodecId)
{
    closeDecoder();
    const AVCodec *codec = avcodec_find_decoder(static_cast<AVCodecID>(aeCodecId));
    if (!codec)
        return false;
    mpCodecCtx = avcodec_alloc_context3(codec);
    if (!mpCodecCtx)
        return false;
    mpCodecCtx->time_base = AVRational{1, 30};
    mpCodecCtx->color_range = AVCOL_RANGE_MPEG;
    if (avcodec_open2(mpCodecCtx, codec, nullptr) < 0) {
        avcodec_free_context(&mpCodecCtx);
        return false;
    }
    meCodecId = aeCodecId;
    return true;
}

// Feeds one packet, or null to drain the decoder, and converts each frame that comes out into
// mImage. The result tells whether the last frame was converted; no frame at all gives false.
bool HttpConnection::decodePacket(AVPacket *apPacket)
{
    if (!mpCodecCtx)
        return false;
    if (!mpFrame)
        mpFrame = av_frame_alloc();
    if (!mpFrame || avcodec_send_packet(mpCodecCtx, apPacket) < 0)
        return false;
    bool scaled = false;
    // One packet may release several frames. Each overwrites mImage, so the last one remains.
    while (avcodec_receive_frame(mpCodecCtx, mpFrame) == 0) {
        const int w = mpFrame->width;
        const int h = mpFrame->height;
        // closeDecoder leaves the scaler null, so a new decoder comes through here even if the
        // size is unchanged.
        if (!mpScaler || w != mnFrameWidth || h != mnFrameHeight) {
            mnFrameWidth = w;
            mnFrameHeight = h;
            mImage = QImage(w, h, QImage::Format_RGB32);
            // Source and target have the same size; only the pixel format changes. On a
            // little-endian machine the byte order B, G, R, A is that of QImage's Format_RGB32.
            mpScaler = sws_getCachedContext(mpScaler, w, h, static_cast<AVPixelFormat>(mpFrame->format), w, h,
                                            AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            // A row of 32-bit pixels has no padding in QImage either: 1920 pixels take 7680 bytes
            // on both sides.
            av_image_fill_linesizes(manLineSizes, AV_PIX_FMT_BGRA, w);
        }
        if (mpScaler && !mImage.isNull()) {
            // Fetched anew for each frame, because bits() may move the image to a new buffer if
            // its data is shared.
            mpImageBits[0] = mImage.bits();
            scaled = sws_scale(mpScaler, mpFrame->data, mpFrame->linesize, 0, h, mpImageBits, manLineSizes) > 0;
        } else {
            scaled = false;
        }
        av_frame_unref(mpFrame);
    }
    return scaled;
}

// Decodes one encoded picture; a null image means failure. The decoder stays open for the next
// picture of the same codec, unless it had to be drained.
QImage HttpConnection::decodeFrame(int aeCodecId, const char *apData, int anSize)
{
    if ((!mpCodecCtx || meCodecId != aeCodecId) && !openDecoder(aeCodecId))
        return QImage();
    if (!mpPacket)
        mpPacket = av_packet_alloc();
    if (!mpPacket)
        return QImage();
    // FFmpeg may read beyond the end of the data, so the bytes are copied into a buffer with
    // zeroed padding. The packet size still names the real bytes alone.
    QByteArray padded(apData, anSize);
    padded.append(QByteArray(AV_INPUT_BUFFER_PADDING_SIZE, '\0'));
    mpPacket->data = reinterpret_cast<uint8_t *>(padded.data());
    mpPacket->size = anSize;
    QImage picture;
    if (decodePacket(mpPacket)) {
        // A deep copy, since the next picture is written into the same pixels.
        picture = mImage.copy();
    } else {
        // A decoder that holds the frame back gives it when drained; it starts afresh next time.
        if (decodePacket(nullptr))
            picture = mImage.copy();
        closeDecoder();
    }
    // padded is destroyed on return, and the packet kept for reuse must not go on pointing into
    // it.
    mpPacket->data = nullptr;
    mpPacket->size = 0;
    return picture;
}

// ---------------------------------------------------------------- recordings

int HttpConnection::addPlaybackDays(QByteArray &arCoverage, const QList<RecordingSegmentRecord> &alSegments,
                                    const QDateTime &aDayStart)
{
    // A slot is 15 seconds, so a day of 86400 seconds fills slots 0 to 5759. The limit of 6000
    // reaches 90000 seconds, one hour into the next day.
    constexpr qint64 kSlots = 6000;
    const QDate day = aDayStart.date();
    // One bit for each day of the month, the 1st being bit 0: the 5th gives 16. An invalid date
    // has day 0 and is raised to 1.
    const int dayBit = 1 << (qBound(1, day.day(), 31) - 1);
    // Seconds on the day's clock (the slider's): the time of day, past 86400 on the next day.
    auto clockSeconds = [&](const QDateTime &aTime) {
        const QDateTime local = aTime.toLocalTime();
        // Half past midnight on the next day gives 86400 + 1800 = 88200; ten seconds before the
        // day begins gives -10.
        return qint64(day.daysTo(local.date())) * 86400 + local.time().msecsSinceStartOfDay() / 1000;
    };
    // True when the segment reaches into the day and was marked; one that began before the
    // day (on another clock's day) is marked from midnight on.
    auto mark = [&](const RecordingSegmentRecord &s) {
        if (!s.start.isValid())
            return false;
        const qint64 from = clockSeconds(s.start);
        const qint64 to = clockSeconds(s.start.addSecs(s.len)); // exclusive
        // Turns away a segment that ended by midnight, and one without a length that began before
        // it.
        if (to <= 0 || (from < 0 && s.len <= 0))
            return false;
        // Types 1, 2 and 3 become the bits 1, 2 and 4. Another type sets no bit, but its slots are
        // still added to the array.
        const char bit = (s.type >= 1 && s.type <= 3) ? char(1 << (s.type - 1)) : char(0);
        // The end is exclusive: a segment from second 0 to 30 gives 29 / 15 = 1, so slots 0 and 1
        // are marked and slot 2 is not. One without a length marks the slot it starts in.
        const qint64 last = s.len > 0 ? (to - 1) / 15 : qMax<qint64>(from, 0) / 15;
        for (qint64 slot = qMax<qint64>(from, 0) / 15; slot <= last && slot < kSlots; ++slot) {
            if (arCoverage.size() <= slot)
                arCoverage.append(QByteArray(int(slot + 1 - arCoverage.size()), '\0'));
            // Added to the bits already there, so segments that overlap keep both types: 1 and 4
            // give 5.
            arCoverage[int(slot)] = char(arCoverage.at(int(slot)) | bit);
        }
        return true;
    };
    for (const RecordingSegmentRecord &seg : alSegments) {
        // A segment that does not reach into the day is skipped together with its sub-segments.
        if (!mark(seg))
            continue;
        for (const RecordingSegmentRecord &sub : seg.subSegments)
            if (sub.type != 0)
                mark(sub);
    }
    // The same bit comes back whether or not a segment was marked.
    return dayBit;
}
