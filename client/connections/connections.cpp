/*
 * Keeps the HTTP connections of the nodes, found by name or uuid, and a pool of RTSP workers filed
 * under node names. Nodes enter through addNode or load, and their connections' signals come back
 * to relay slots that update stored data and pass the node state on. Tiles get video through
 * attachViewer or getStreamer, which share a pooled worker where one fits and otherwise create
 * one, started by a queued signal that repeats until the connection is ready. A move between two
 * streams of a channel waits in mhSwaps for the new worker's first frame, so the tile keeps its
 * picture meanwhile.
 */
#include "connections.h"

#include "appglobals.h"
#include "constants.h"
#include "diagnostics.h"
#include "ericconnection.h"
#include "cqconnection.h"
#include "cqldb.h"
#include "dvconnection.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "logging.h"
#include "onsipconnection.h"
#include "rtspstream.h"

#include <QTimer>

namespace {
// The map is built at the first call, so a creator can be registered while other static objects
// are still being initialised, in whatever order that happens.
QHash<int, Connections::tfConnectionCreator> &creators()
{
    static QHash<int, Connections::tfConnectionCreator> map;
    return map;
}
// In playback a channel without its clip yet (it came onto the page meanwhile) opens no
// session: the playback controller starts it once it knows the clip.
bool waitsForClip(const PlayTimes &aTimes)
{
    // A base of 1000 with start 0 and stop 0 waits. All three at 0 does not: playStreamer takes
    // that as live and calls slot_play.
    return aTimes.base != 0 && aTimes.start == 0 && aTimes.stop == 0;
}

Connections::tsPlaybackHooks &playbackHooks()
{
    static Connections::tsPlaybackHooks hooks;
    return hooks;
}
Connections::tsTileHooks &tileHooks()
{
    static Connections::tsTileHooks hooks;
    return hooks;
}
QObject *tileObject(VideoViewer *apTile)
{
    // Null for no tile or when the object hook is unset. connectRtsp and disconnectRtsp ignore a
    // null receiver, so callers pass the result on unchecked.
    return apTile && tileHooks().object ? tileHooks().object(apTile) : nullptr;
}
// Deleter for shared pointers. Deletion waits for the event loop, so the last reference may go
// while one of the connection's own functions is still on the stack.
void deleteLaterConnection(HttpConnection *apConnection)
{
    apConnection->deleteLater();
}
// Exact match: same host, port, site, channel and stream id.
bool exactMatch(const RtspStreamRecord &a, const RtspStreamRecord &b)
{
    return a.host == b.host && a.rtspPort == b.rtspPort && a.siteId == b.siteId && a.channel == b.channel &&
           a.streamId == b.streamId;
}
// Leaves out the stream id, so a request for stream "1" also finds a worker that runs the same
// channel's stream "2".
bool channelMatch(const RtspStreamRecord &a, const RtspStreamRecord &b)
{
    return a.host == b.host && a.rtspPort == b.rtspPort && a.siteId == b.siteId && a.channel == b.channel;
}
} // namespace

Connections::Connections()
{
    // Queued connections store copies of their arguments, which needs the types registered:
    // sig_startStreamer carries a tpRTSPStreamer and the queued sig_gotSites a tmSites.
    qRegisterMetaType<tpRTSPStreamer>("tpRTSPStreamer");
    qRegisterMetaType<tmSites>("tmSites");
    qRegisterMetaType<tsCameraInfo>("tsCameraInfo");
    // Queued so that newStreamer and its caller finish filing the worker in the pool and
    // connecting its receivers before slot_startStreamer runs.
    connect(this, &Connections::sig_startStreamer, this, &Connections::slot_startStreamer, Qt::QueuedConnection);
    connect(&mTest, &tcConnectionTest::sig_connError, this, &Connections::sig_connError);
    connect(&mTest, &tcConnectionTest::sig_testComplete, this, &Connections::sig_testComplete);
    connect(&mTest, &tcConnectionTest::sig_gotHostIp, this, &Connections::sig_gotHostIp);
    connect(&mTest, &tcConnectionTest::sig_gotSites, this, &Connections::sig_gotSites);
    // These process-wide hooks capture this object. A second Connections would take them over, and
    // the destructor of either one clears them for both.
    tnServerHooks::gfConnectRtspDisco = [this](const tpRTSPStreamer &s) { connectRtspDisco(this, s); };
    tnServerHooks::gfConnectionNode = [this](const QString &astrName) {
        const auto conn = getConnection(astrName);
        return conn ? conn->node() : tpNetNode();
    };
}

Connections::~Connections()
{
    // The lambdas hold a bare this pointer, so they must not stay callable after the object is
    // gone.
    tnServerHooks::gfConnectRtspDisco = nullptr;
    tnServerHooks::gfConnectionNode = nullptr;
}

// A second creator for the same kind replaces the first. Nodes added earlier keep the connections
// they already have.
void Connections::registerConnectionCreator(int anKind, tfConnectionCreator afCreate)
{
    creators().insert(anKind, std::move(afCreate));
}

// An unregistered kind gives an empty function, which the caller has to test before calling, as
// addOnvif does.
Connections::tfConnectionCreator Connections::connectionCreator(int anKind) { return creators().value(anKind); }

// Replaces the whole set, so a hook left empty in the argument is unset even if it was set before.
void Connections::setPlaybackHooks(const tsPlaybackHooks &aHooks) { playbackHooks() = aHooks; }

void Connections::setTileHooks(const tsTileHooks &aHooks) { tileHooks() = aHooks; }

tsStreamSwapRequest::tsStreamSwapRequest() { tnDiagnostics::objectCreated(QStringLiteral("Stream Swap Request")); }

// Written out so that a copy is counted as created too; the destructor counts each one as
// destroyed, and the two tallies would drift apart otherwise. A new member has to be added to this
// list by hand.
tsStreamSwapRequest::tsStreamSwapRequest(const tsStreamSwapRequest &o)
    : mpOld(o.mpOld), mpNew(o.mpNew), mpTileObject(o.mpTileObject), mpTile(o.mpTile)
{
    tnDiagnostics::objectCreated(QStringLiteral("Stream Swap Request"));
}

tsStreamSwapRequest::~tsStreamSwapRequest() { tnDiagnostics::objectDestroyed(QStringLiteral("Stream Swap Request")); }

Connections::tsPlaybackHooks Connections::playback() { return playbackHooks(); }

// With no hook set the answer is false, so the pool then follows its live rules.
bool Connections::playbackActive()
{
    return playbackHooks().active && playbackHooks().active();
}

// ---------------------------------------------------------------- lookups

QSharedPointer<HttpConnection> Connections::getConnection(const QString &astrNodeName) const
{
    return mhByName.value(astrNodeName);
}

QSharedPointer<HttpConnection> Connections::getConnectionByUuid(const QString &astrUuid) const
{
    return mhByUuid.value(astrUuid);
}

// A snapshot sorted by name: later changes to the registry do not show in it, but the connections
// themselves are shared with the registry.
QMap<QString, QSharedPointer<HttpConnection>> Connections::registeredConnections() const
{
    QMap<QString, QSharedPointer<HttpConnection>> out;
    for (auto it = mhByName.cbegin(); it != mhByName.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

bool Connections::isActive(const QString &astrNodeName) const
{
    const auto conn = mhByName.value(astrNodeName);
    return conn && conn->isActive();
}

// Starts a connection that is not active, then reports the state at that moment. A connection
// still being set up gives false, so false does not mean that the attempt failed.
bool Connections::ensureConnected(const QString &astrNodeName)
{
    ScopeTracer trace(this, QStringLiteral("ensureConnected"), astrNodeName);
    const auto conn = mhByName.value(astrNodeName);
    if (!conn)
        return false;
    if (!conn->isActive())
        conn->tryConnect(true);
    return conn->isConnected();
}

void Connections::searchHost(const QString &astrNodeName, tpSearchReq apRequest)
{
    ScopeTracer trace(this, QStringLiteral("searchHost"), astrNodeName);
    const auto conn = mhByName.value(astrNodeName);
    if (conn)
        conn->startSearch(apRequest);
}

// ---------------------------------------------------------------- registry

int Connections::nodeKind(const tpNetNode &apNode)
{
    // Gives 0 for a null node and for a kind this class has no add function for; addNode then
    // returns without a signal.
    if (!apNode)
        return 0;
    QString type = apNode->typeName();
    const int kind = nodeTypeIndex(type);
    switch (kind) {
    case eNodeCQServer:
    case eNodeIPCamera:
    case eNodeDVRecorder:
    case eNodeOnvifCamera:
        return kind;
    default:
        return 0;
    }
}

void Connections::addNode(tpNetNode apNode, bool abConnect)
{
    ScopeTracer trace(this, QStringLiteral("addNode"), apNode ? apNode->name() : QString());
    switch (nodeKind(apNode)) {
    case eNodeCQServer:
        addServer(apNode, abConnect);
        break;
    case eNodeDVRecorder:
        addRecorder(apNode, abConnect);
        break;
    case eNodeIPCamera:
        addCamera(apNode, abConnect);
        break;
    case eNodeOnvifCamera:
        addOnvif(apNode, abConnect);
        break;
    default:
        return;
    }
    LOG_SIG << "add" << "sig_nodeAdded" << apNode->name();
    // Sent after the add function has run, so a receiver can already look the new connection up by
    // name. load sends the same signal before it adds the connection.
    emit sig_nodeAdded(apNode);
}

// Last step of the four add functions. A null connection registers nothing, and a failure
// remembered under the node's name is forgotten because the new connection starts afresh.
void Connections::registerConnection(const tpNetNode &apNode, const QSharedPointer<HttpConnection> &apConnection,
                                     bool abConnect, const char *apOperation)
{
    if (!apConnection)
        return;
    mhFailures.remove(apNode->name());
    if (abConnect)
        apConnection->tryConnect(true);
    // A name already in use gets the new connection. Signals that the former one still sends then
    // fail isRegistered, and the slots that test it ignore them.
    mhByName.insert(apNode->name(), apConnection);
    mhByUuid.insert(apNode->uuid(), apConnection);
    LOG_CONN << apOperation << apNode->name() << "connect:" << (abConnect ? "true" : "false");
}

void Connections::addServer(tpNetNode apNode, bool abConnect)
{
    ScopeTracer trace(this, QStringLiteral("addServer"), apNode ? apNode->name() : QString());
    if (!apNode)
        return;
    auto *conn = new CQConnection(apNode);
    // Queued, so the relay slots run from the event loop and not inside the connection's own code.
    // sender() still gives the connection there.
    connect(conn, &CQConnection::sig_gotSites, this, &Connections::slot_gotSites, Qt::QueuedConnection);
    connect(conn, &HttpConnection::sig_connected, this, &Connections::slot_connected, Qt::QueuedConnection);
    connect(conn, &HttpConnection::sig_connError, this, &Connections::slot_connError, Qt::QueuedConnection);
    registerConnection(apNode, QSharedPointer<HttpConnection>(conn), abConnect, "addServer");
}

void Connections::addRecorder(tpNetNode apNode, bool abConnect)
{
    ScopeTracer trace(this, QStringLiteral("addRecorder"), apNode ? apNode->name() : QString());
    // A node for which create returns no connection is left out of the registry.
    const tpDVConnection conn = DVConnection::create(apNode);
    if (!conn)
        return;
    connect(conn.data(), &DVConnection::sig_maxChannels, this, &Connections::slot_maxChannels);
    connect(conn.data(), &DVConnection::sig_channelName, this, &Connections::slot_channelName);
    connect(conn.data(), &HttpConnection::sig_connected, this, &Connections::slot_connected);
    registerConnection(apNode, conn, abConnect, "addRecorder");
}

void Connections::addCamera(tpNetNode apNode, bool abConnect)
{
    ScopeTracer trace(this, QStringLiteral("addCamera"), apNode ? apNode->name() : QString());
    if (!apNode)
        return;
    // Unlike the server connection, this one gets the deferred deleter, as its signals call the
    // relay slot directly.
    const QSharedPointer<HttpConnection> conn(new OnsipConnection(apNode), &deleteLaterConnection);
    connect(conn.data(), &HttpConnection::sig_connected, this, &Connections::slot_connected);
    registerConnection(apNode, conn, abConnect, "addCamera");
}

void Connections::addOnvif(tpNetNode apNode, bool abConnect)
{
    ScopeTracer trace(this, QStringLiteral("addOnvif"), apNode ? apNode->name() : QString());
    const tfConnectionCreator create = creators().value(eNodeOnvifCamera);
    // The creator is called only when one is registered and the node is not null; either one
    // missing gives a null connection and ends the function.
    const auto conn = create && apNode ? create(apNode) : QSharedPointer<HttpConnection>();
    if (!conn)
        return;
    connect(conn.data(), &HttpConnection::sig_connected, this, &Connections::slot_connected);
    // Its failure is what the camera's tiles show: they have no stream address to try.
    connect(conn.data(), &HttpConnection::sig_connError, this, &Connections::slot_connError);
    registerConnection(apNode, conn, abConnect, "addOnvif");
}

void Connections::load(bool abConnect)
{
    ScopeTracer trace(this, QStringLiteral("load"));
    // Has to come before the maps are cleared, because it finds the connections to close through
    // mhByName.
    disconnectAll();
    mhByName.clear();
    mhByUuid.clear();
    if (!gpSettingsDb)
        return;
    // Each node is announced before its connection is made, so a receiver of sig_nodeAdded cannot
    // look the connection up yet. The same order holds for the three loops below.
    for (const tpCQServer &s : gpSettingsDb->loadServers()) {
        LOG_SIG << "load" << "sig_nodeAdded server" << s->name();
        emit sig_nodeAdded(s);
        addServer(s, abConnect);
    }
    for (const tpDVRecorder &r : gpSettingsDb->loadRecorders()) {
        LOG_SIG << "load" << "sig_nodeAdded recorder" << r->name();
        emit sig_nodeAdded(r);
        addRecorder(r, abConnect);
    }
    for (const tpIPCamera &c : gpSettingsDb->loadCameras()) {
        LOG_SIG << "load" << "sig_nodeAdded camera" << c->name();
        emit sig_nodeAdded(c);
        addCamera(c, abConnect);
    }
    for (const tpNetNode &o : gpSettingsDb->loadOnvif()) {
        LOG_SIG << "load" << "sig_nodeAdded Onvif" << o->name();
        emit sig_nodeAdded(o);
        addOnvif(o, abConnect);
    }
}

void Connections::connectAll()
{
    ScopeTracer trace(this, QStringLiteral("connectAll"));
    for (const auto &conn : qAsConst(mhByName))
        conn->tryConnect(true);
}

void Connections::disconnectAll()
{
    ScopeTracer trace(this, QStringLiteral("disconnectAll"));
    // Only the pool's own references go here; no worker is torn down, so one that is still held
    // elsewhere lives on.
    mmStreamers.clear();
    mhSwaps.clear();
    // The loop runs over a copy of the list, so a slot that reacts to a disconnect may change
    // mhByName without upsetting the iteration, and the connections stay alive until the end.
    const auto all = mhByName.values();
    for (const auto &conn : all) {
        // The qualified name runs the base class's tryConnect whatever a subclass defines, here
        // with false ahead of disConnect. setConnected takes the same two steps.
        conn->HttpConnection::tryConnect(false);
        conn->disConnect();
    }
}

// Takes the node's workers out of the pool. With abTeardown false their sessions are left as they
// are, for whoever still holds them.
void Connections::dropStreamers(const QString &astrNodeName, bool abTeardown)
{
    // The list holds references of its own, so the workers outlive their removal from the pool
    // until teardown and dropSwapOf are done with them.
    const QList<tpRTSPStreamer> workers = mmStreamers.values(astrNodeName);
    mmStreamers.remove(astrNodeName);
    for (const tpRTSPStreamer &w : workers) {
        if (!w)
            continue;
        if (abTeardown)
            w->teardown();
        dropSwapOf(w.data());
    }
}

void Connections::setConnected(const QString &astrNodeName, bool abConnect, bool abRetry)
{
    ScopeTracer trace(this, QStringLiteral("setConnected"), astrNodeName);
    LOG_CONN << "setConnected" << astrNodeName << "connect:" << (abConnect ? "true" : "false")
             << "retry:" << (abRetry ? "true" : "false");
    const auto conn = mhByName.value(astrNodeName);
    if (!conn)
        return;
    // Connecting only starts the attempt; the good news comes later through slot_connected.
    // Disconnecting, below, is announced at once.
    if (abConnect) {
        conn->tryConnect(abRetry);
        return;
    }
    conn->HttpConnection::tryConnect(abRetry);
    conn->disConnect();
    LOG_SIG << "setConnected" << "sig_nodeConnected false" << astrNodeName;
    if (const tpNetNode node = conn->node())
        emit sig_nodeConnected(node, false);
    // Comes after the signal, so a receiver of sig_nodeConnected still finds the node's workers in
    // the pool.
    dropStreamers(astrNodeName, true);
}

void Connections::refresh(const QString &astrNodeName)
{
    ScopeTracer trace(this, QStringLiteral("refresh"), astrNodeName);
    setConnected(astrNodeName, false, false);
    // For a registered node the call above has already dropped the pool entries. For an unknown
    // name it returned before doing so, and this line clears what is filed under it.
    dropStreamers(astrNodeName, false);
    setConnected(astrNodeName, true, true);
}

void Connections::remove(const QString &astrNodeName)
{
    ScopeTracer trace(this, QStringLiteral("remove"), astrNodeName);
    const auto conn = mhByName.value(astrNodeName);
    if (!conn)
        return;
    // Read now because mhByUuid has no link back from the name, and the uuid is needed for the
    // removal at the end.
    const QString uuid = conn->nodeUuid();
    conn->disConnect();
    // Its pooled workers carry the removed node's record: never handed out again.
    dropStreamers(astrNodeName, false);
    LOG_SIG << "remove" << "sig_nodeRemoved" << astrNodeName;
    // Receivers are told while the node is still in both maps, so they can look its connection up
    // a last time. The local conn keeps the object alive until the function returns.
    if (const tpNetNode node = conn->node())
        emit sig_nodeRemoved(node);
    mhByName.remove(astrNodeName);
    mhByUuid.remove(uuid);
    mhFailures.remove(astrNodeName);
}

// Wanting a retry is not enough: the connection must also be active or between attempts. Wanted
// and retrying but not active gives true; wanted with neither gives false.
bool Connections::retriesAfterFailure(const QString &astrNodeName) const
{
    const auto conn = mhByName.value(astrNodeName);
    return conn && conn->retryWanted() && (conn->isActive() || conn->isRetrying());
}

void Connections::keepRetrying(const QString &astrNodeName)
{
    if (const auto conn = mhByName.value(astrNodeName))
        conn->keepRetrying();
}

// ---------------------------------------------------------------- relays

void Connections::slot_connected()
{
    // sender() is set only while a signal is being delivered. Called directly, the slot gets null
    // and returns without doing anything.
    auto *conn = qobject_cast<HttpConnection *>(sender());
    const tpNetNode node = conn ? conn->node() : tpNetNode();
    if (!node)
        return;
    LOG_SIG << "slot_connected" << "sig_nodeConnected" << node->name();
    // Only the registered connection may clear the entry; one that was replaced under the same
    // name must not wipe its successor's failure.
    if (isRegistered(conn))
        mhFailures.remove(node->name());
    emit sig_nodeConnected(node, true);
}

void Connections::slot_connError(QString error, int)
{
    auto *conn = qobject_cast<HttpConnection *>(sender());
    if (!isRegistered(conn) || !conn->node())
        return;
    // Stored before the signal goes out, so a receiver that asks for the reason finds it.
    mhFailures.insert(conn->node()->name(), error);
    emit sig_nodeConnected(conn->node(), false);
}

void Connections::slot_maxChannels(int max)
{
    auto *conn = qobject_cast<HttpConnection *>(sender());
    if (!isRegistered(conn) || !gpSettingsDb)
        return;
    // Only a recorder that the settings already hold is updated; one that was never stored is not
    // added here. The number is just logged, and what is written is the connection's own node.
    const tpDVRecorder stored = gpSettingsDb->findRecorder(conn->nodeName());
    const tpDVRecorder node = qSharedPointerDynamicCast<DVRecorder>(conn->node());
    if (stored && node) {
        LOG_CONN << max << "channels received from" << conn->nodeName();
        gpSettingsDb->updateRecorder(node);
    }
}

// Compares the object and not just the name, so late signals of a connection that was removed or
// replaced are told apart. Null gives false, which lets the slots pass a failed cast straight in.
bool Connections::isRegistered(const HttpConnection *apConnection) const
{
    return apConnection && mhByName.value(apConnection->nodeName()).data() == apConnection;
}

void Connections::slot_channelName(int ch, QString name)
{
    auto *conn = qobject_cast<DVConnection *>(sender());
    if (!isRegistered(conn))
        return;
    // Written before the signal, so a receiver that reads the settings gets the new name. Without
    // a settings database the signal still goes out.
    if (gpSettingsDb)
        gpSettingsDb->setChannelName(conn->nodeName(), ch, name);
    LOG_SIG << "slot_channelName" << "sig_channelUpdate" << conn->nodeName() << ch;
    if (const tpNetNode node = conn->node())
        emit sig_channelUpdate(node, ch);
}

void Connections::slot_gotSites(tmSites sites)
{
    auto *conn = qobject_cast<HttpConnection *>(sender());
    if (!isRegistered(conn))
        return;
    LOG_INFO << sites.size() << "sites received from" << conn->nodeName();
    if (gpSettingsDb)
        gpSettingsDb->updateSites(conn->nodeName(), sites);
}

// ---------------------------------------------------------------- tests

void Connections::test(tpNetNode apNode)
{
    ScopeTracer trace(this, QStringLiteral("test"), apNode ? apNode->name() : QString());
    mTest.test(apNode);
}

void Connections::cancelTest() { mTest.cancelTest(); }

// Ends a move between streams. getStreamer and streamChange connect the new worker to this object
// and key the request by that worker, so its first frame finds the request here. Removing the
// entry at the end makes the move happen once.
void Connections::slot_frameReady()
{
    auto *from = qobject_cast<RTSPStreamer *>(sender());
    const auto it = mhSwaps.constFind(from);
    if (!from || it == mhSwaps.constEnd())
        return;
    // A copy, because the hooks called below may change mhSwaps and leave the iterator invalid.
    const tsStreamSwapRequest request = it.value();
    LOG_CONN << "slot_frameReady" << from;
    if (request.isValid()) {
        // Shared references keep both workers alive through the disconnects and hooks that follow.
        const tpRTSPStreamer target = request.mpNew->sharedFromThis();
        const tpRTSPStreamer old = request.mpOld->sharedFromThis();
        disconnectRtsp(target, this);
        const tsTileHooks &hooks = tileHooks();
        // The tile is asked again, as its wish may have changed while the worker was starting.
        // Without the hook the worker's own flag is compared with itself, and the move goes ahead.
        const bool wanted = hooks.useHighStream ? hooks.useHighStream(request.mpTile) : target->mRecord.highRes;
        const bool offered = target->mRecord.highRes;
        if (wanted == offered) {
            LOG_CONN << "slot_frameReady" << "swapping streams";
            // The old worker is cut off first, so the tile never gets frames of both streams at
            // once.
            disconnectRtsp(old, request.mpTileObject);
            connectRtsp(target, request.mpTileObject);
            if (hooks.swapStreamer)
                hooks.swapStreamer(request.mpTile, target);
            if (playbackActive() && hooks.connectPlaybackSignals)
                hooks.connectPlaybackSignals(target, request.mpTile);
        } else if (playbackActive()) {
            // False because this object was disconnected above; a second disconnectRtsp would take
            // one watcher too many off the count.
            letGoOfTarget(target.data(), false);
        } else {
            // Live, the unwanted worker stays pooled but paused, ready for the next request for
            // its stream.
            target->pause();
        }
    } else {
        // The request is no longer complete, so no tile is switched. What is left to do is to give
        // up the new worker, if it still exists.
        if (request.mpNew) {
            disconnectRtsp(request.mpNew->sharedFromThis(), this);
            letGoOfTarget(request.mpNew, false);
        }
        LOG_CONN << "slot_frameReady" << "discarding frame";
    }
    mhSwaps.remove(from);
}

void Connections::slot_rtspDisco(int)
{
    // A new worker that ends before its first frame gives up its move, so no request is left
    // waiting for that frame.
    dropSwapOf(qobject_cast<RTSPStreamer *>(sender()));
}
// Empty on purpose: connectRtsp connects six signals by slot name to whatever receiver it gets,
// and a missing slot would make Qt print a warning and refuse that connection.
void Connections::slot_audioReady(uint, uint, QByteArray) {}
void Connections::slot_rtspError(QString, int) {}
void Connections::slot_reportCameraInfo(tsCameraInfo) {}
void Connections::slot_message(QString) {}

// ---------------------------------------------------------------- pool

tpRTSPStreamer Connections::findStreamer(const QString &astrNodeName, bool &arExact,
                                         const RtspStreamRecord &aRecord) const
{
    const QList<tpRTSPStreamer> workers = mmStreamers.values(astrNodeName);
    LOG_CONN << "findStreamer" << workers.size() << "available for" << astrNodeName;
    // The exact stream is looked for in the whole list before another stream of the channel is
    // accepted. With "2" listed ahead of "1", a request for "1" still gets "1".
    for (const tpRTSPStreamer &w : workers)
        if (w && exactMatch(w->mRecord, aRecord)) {
            // Set only on an exact match and otherwise left untouched, so callers have to pass it
            // in as false.
            arExact = true;
            LOG_CONN << "findStreamer" << aRecord.streamDisp << "stream found";
            return w;
        }
    for (const tpRTSPStreamer &w : workers)
        if (w && channelMatch(w->mRecord, aRecord))
            return w;
    return {};
}

tpRTSPStreamer Connections::newStreamer(const RtspStreamRecord &aRecord,
                                        const QSharedPointer<HttpConnection> &apConnection)
{
    const tpNetNode node = apConnection ? apConnection->node() : tpNetNode();
    const QString name = apConnection ? apConnection->nodeName() : QString();
    const tpRTSPStreamer worker = RTSPStreamer::create(aRecord, node, playbackActive() ? 1 : 0, false);
    LOG_SIG << "newStreamer" << "sig_startStreamer" << name;
    // One try per 250 ms, the delay in slot_startStreamer, so the tries last as long as the
    // connection's timeout: 5000 ms gives 20.
    const int retries = (apConnection ? apConnection->connectTimeoutMs() : 5000) / 250;
    // Sent before the worker is in the pool, which works because the slot is queued and runs after
    // the insert below.
    emit sig_startStreamer(worker, name, aRecord.siteId, aRecord.channel, retries);
    mmStreamers.insert(name, worker);
    LOG_CONN << "newStreamer" << "created a new streamer" << aRecord.streamDisp << name << worker.data();
    return worker;
}

// Picks in this order: the exact worker, another stream of the same channel, an Eric session, a
// new worker. A caller that asked for one stream may get the worker of the other, while the wanted
// one starts in the background.
tpRTSPStreamer Connections::getStreamer(const RtspStreamRecord &aRecord, QSharedPointer<HttpConnection> apConnection,
                                        VideoViewer *apViewer, bool)
{
    const QString name = apConnection ? apConnection->nodeName() : QString();
    QObject *tile = tileObject(apViewer);
    bool exact = false;
    const tpRTSPStreamer found = findStreamer(name, exact, aRecord);
    if (found && exact) {
        // Connected before it is asked to play, so the tile misses none of the signals that
        // playing brings.
        connectRtsp(found, tile);
        playStreamer(found, name, aRecord.siteId, aRecord.channel);
        return found;
    }
    // The channel runs on its other stream: show that at once, move at the wanted one's first frame. A
    // paused wall keeps it: the move is asked again when the wall plays.
    if (found && playbackActive() && playbackHooks().paused && playbackHooks().paused()) {
        connectRtsp(found, tile);
        playStreamer(found, name, aRecord.siteId, aRecord.channel);
        return found;
    }
    if (found) {
        LOG_CONN << "getStreamer" << "using available streamer; pending:" << aRecord.streamDisp;
        const tpRTSPStreamer target = newStreamer(aRecord, apConnection);
        // This object and not the tile receives the new worker's signals for now; that is what
        // leads its first frame to slot_frameReady.
        connectRtsp(target, this);
        // Has to run before the insert below, since it erases the requests that belong to this
        // tile and would take the new one with them.
        pruneSwaps(apViewer, target.data());
        tsStreamSwapRequest request;
        request.mpOld = found.data();
        request.mpNew = target.data();
        request.mpTileObject = tile;
        request.mpTile = apViewer;
        mhSwaps.insert(target.data(), request);
        connectRtsp(found, tile);
        playStreamer(found, name, aRecord.siteId, aRecord.channel);
        return found;
    }
    LOG_CONN << "getStreamer" << "no existing streamer: creating" << aRecord.streamDisp;
    const tpNetNode node = apConnection ? apConnection->node() : tpNetNode();
    // An Eric session belongs to its connection, which hands it out per channel; it is not filed
    // in the pool here. Null is returned when there is none.
    if (node && node->series() == tnConst::kFamilyEric) {
        auto *eric = qobject_cast<EricConnection *>(apConnection.data());
        const tpRTSPStreamer session = eric ? eric->channelSession(aRecord.channel, playbackActive()) : tpRTSPStreamer();
        if (session) {
            connectRtsp(session, tile);
            playStreamer(session, name, aRecord.siteId, aRecord.channel);
        }
        return session;
    }
    // Not asked to play here: slot_startStreamer does that once the connection is ready.
    const tpRTSPStreamer worker = newStreamer(aRecord, apConnection);
    connectRtsp(worker, tile);
    return worker;
}

// Drops requests that are no longer complete, and those of the given tile; a null tile drops only
// the former. The worker in apKeep loses its old request but is not let go, because the caller is
// about to file a new one for it.
void Connections::pruneSwaps(VideoViewer *apTile, RTSPStreamer *apKeep)
{
    QList<QPointer<RTSPStreamer>> targets;
    for (auto it = mhSwaps.begin(); it != mhSwaps.end();) {
        if (!it->isValid() || (apTile && it->mpTile == apTile)) {
            if (it->mpNew && it->mpNew != apKeep)
                targets << it->mpNew;
            it = mhSwaps.erase(it);
        } else {
            ++it;
        }
    }
    // Done after the loop, because letting go may tear a worker down, and signals from that may
    // change mhSwaps. The QPointer turns null if a worker was deleted in the meantime.
    for (const QPointer<RTSPStreamer> &target : qAsConst(targets))
        if (target)
            letGoOfTarget(target);
}

void Connections::dropSwap(VideoViewer *apTile)
{
    // Live, a move under way is left to its first frame, which finds out whether its tile still wants it.
    if (apTile && playbackActive())
        pruneSwaps(apTile);
}

void Connections::dropPlaybackSwaps()
{
    QList<QPointer<RTSPStreamer>> targets;
    for (const tsStreamSwapRequest &request : qAsConst(mhSwaps))
        if (request.mpNew)
            targets << request.mpNew;
    // Emptied before any worker is let go, so signals raised by a teardown find no request to act
    // on.
    mhSwaps.clear();
    for (const QPointer<RTSPStreamer> &target : qAsConst(targets))
        if (target)
            letGoOfTarget(target);
}

// Closes a playback worker that no tile will move to. abHooked tells whether this object is still
// connected to it as a swap receiver and has to disconnect first.
void Connections::letGoOfTarget(RTSPStreamer *apTarget, bool abHooked)
{
    // Live, a worker stays in the pool for the next tile that asks for its stream.
    if (!playbackActive())
        return;
    // Holds the worker through its removal from the pool, which may drop the last other reference
    // before teardown is called.
    const tpRTSPStreamer target = apTarget->sharedFromThis();
    if (!target)
        return;
    if (abHooked)
        disconnectRtsp(target, this);
    // Tested only after the disconnect above, since this object's own link to sig_frameReady would
    // otherwise count as a tile's.
    if (target->isFrameReadyConnected() || target->isExporting())
        return; // a tile shows it
    LOG_CONN << "letGoOfTarget" << target.data() << "no tile moves to it: closed";
    // Searched by value because the node name it is filed under is not known here.
    for (auto it = mmStreamers.begin(); it != mmStreamers.end();)
        it = it.value() == target ? mmStreamers.erase(it) : it + 1;
    if (tileHooks().disconnectPlayback)
        tileHooks().disconnectPlayback(target);
    // Comes last, when the pool can no longer hand the worker to another tile.
    target->teardown();
}

// A null result can mean that the node is unknown or that its stream address has not been learnt
// yet; in the second case a later call may succeed.
tpRTSPStreamer Connections::attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName,
                                         int anSite, int anChannel, bool abHigh)
{
    ScopeTracer trace(this, QStringLiteral("attachViewer"), astrNodeName);
    const auto conn = mhByName.value(astrNodeName);
    if (!conn) {
        qWarning() << "Error:" << this << "attachViewer" << astrNodeName << "not found";
        return {};
    }
    // Starts the connection and carries on without waiting. A worker made meanwhile is held back
    // by the retries of slot_startStreamer.
    if (!conn->isActive())
        conn->tryConnect(true);
    const tpNetNode node = conn->node();
    if (!node) {
        qWarning() << "Error:" << this << "attachViewer" << astrNodeName << "missing net node";
        return {};
    }
    // A camera's stream addresses come from its connection: until it has learnt them there is
    // nothing to open (a session to the default port would only fail for a reason of its own).
    if (node->hasStreamProfiles() && !conn->isConnected()) {
        LOG_CONN << "attachViewer" << astrNodeName << "no stream address yet";
        return {};
    }
    return node->openStream(apTile.data(), conn, anSite, anChannel, abHigh);
}

// Returns the current worker when nothing changes or nothing can be done, and the new one when a
// move has begun. The tile still shows the current worker until slot_frameReady switches it.
tpRTSPStreamer Connections::streamChange(VideoViewer *apTile, const QString &astrNodeName, bool abHigh,
                                         const tpRTSPStreamer &apCurrent)
{
    const tsTileHooks &hooks = tileHooks();
    const tpVideoNode source = apTile && hooks.source ? hooks.source(apTile) : tpVideoNode();
    LOG_CONN << "streamChange" << (source ? source->fullId() : QString()) << (abHigh ? "to high rez" : "to low rez");
    if (!apCurrent)
        return apCurrent;
    RtspStreamRecord record = apCurrent->mRecord;
    // Already on the wanted resolution, so no request is made.
    if (record.highRes == abHigh)
        return apCurrent;
    const auto conn = mhByName.value(astrNodeName);
    if (!conn || !source)
        return apCurrent;
    const tsStreamList list = source->streamList();
    const tsStreamRef pair = abHigh ? list.streamHi : list.lowOrHigh(false);
    record.streamDisp = pair.streamDisp;
    record.streamId = pair.streamId;
    record.highRes = abHigh;
    bool exact = false;
    const tpRTSPStreamer found = findStreamer(astrNodeName, exact, record);
    // The current worker came back from the pool: either it already runs the wanted stream, or it
    // is the first match for the channel and another worker is needed.
    if (found == apCurrent) {
        if (exact)
            return apCurrent;
        const tpNetNode node = apCurrent->mpNode;
        // This kind of node changes streams inside its one session, so there is no second worker
        // and no request in mhSwaps.
        if (node && node->series() == tnConst::kFamilyTank && node->isQrCode()) {
            apCurrent->switchP2PStream();
            // The worker and the tile now stand for the other stream, so the next change switches back.
            apCurrent->mRecord.streamDisp = record.streamDisp;
            apCurrent->mRecord.streamId = record.streamId;
            apCurrent->mRecord.highRes = abHigh;
            if (hooks.setHighStream)
                hooks.setHighStream(apTile, abHigh);
            return apCurrent;
        }
    }
    // Not even the current worker is in the pool for this channel, so there is no pooled stream to
    // start a move from.
    if (!found)
        return apCurrent;
    tpRTSPStreamer target;
    if (exact) {
        LOG_CONN << "streamChange" << "setting up for resolution swap using" << found;
        target = found;
    } else {
        target = newStreamer(record, conn);
    }
    // An earlier move of this tile is given up first, so quick changes back and forth leave just
    // the latest one waiting.
    pruneSwaps(apTile, target.data());
    tsStreamSwapRequest request;
    request.mpOld = apCurrent.data();
    request.mpNew = target.data();
    request.mpTileObject = tileObject(apTile);
    request.mpTile = apTile;
    mhSwaps.insert(target.data(), request);
    connectRtsp(target, this);
    // A new target is started (and asked to play) by slot_startStreamer; asking it here as
    // well would open its session twice.
    if (exact)
        playStreamer(target, source->nodeName(), source->siteId(), source->channelNumber());
    return target;
}

// One name may hold several workers, for instance both streams of a channel.
void Connections::addStreamer(const tpRTSPStreamer &apStreamer, const QString &astrNodeName)
{
    mmStreamers.insert(astrNodeName, apStreamer);
}

void Connections::delStreamer(const tpRTSPStreamer &apStreamer, const QString &astrNodeName)
{
    mmStreamers.remove(astrNodeName, apStreamer);
    dropSwapOf(apStreamer.data());
}

// Takes the worker out of the pool and, in playback, off the playback signals. It does not tear
// the worker down; that is left to the caller.
void Connections::detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apStreamer)
{
    delStreamer(apStreamer, astrNodeName);
    if (playbackActive() && apStreamer && tileHooks().disconnectPlayback)
        tileHooks().disconnectPlayback(apStreamer);
}

void Connections::playStreamer(const tpRTSPStreamer &apStreamer, const QString &astrNodeName, int anSite,
                               int anChannel)
{
    if (!apStreamer)
        return;
    PlayTimes times;
    if (playbackHooks().playTimes)
        times = playbackHooks().playTimes(astrNodeName, anSite, anChannel);
    LOG_CONN << "getPlayTimes returned" << times.base;
    // No clip yet: the worker is neither played live nor given times, because either would show
    // the wrong video for a wall in playback.
    if (waitsForClip(times))
        return;
    // A single time other than 0 is enough for playback, so base 1000, start 200 and stop 900 go
    // to setPlayback. All at 0 means live.
    if (times.base != 0 || times.start != 0 || times.stop != 0)
        apStreamer->setPlayback(times);
    else
        apStreamer->slot_play();
}

void Connections::slot_startStreamer(tpRTSPStreamer streamer, QString name, int site, int ch, int retries)
{
    // A request may come round again after the worker was started by other means; a connected
    // stream is left alone, so its session is not opened twice.
    if (!streamer || (streamer->stream() && streamer->stream()->isConnected()))
        return;
    // Also ends the retries of a worker whose node was removed while it waited.
    const auto conn = mhByName.value(name);
    if (!conn)
        return;
    if (conn->isConnected()) {
        // Checked ahead of startup, because playStreamer makes the same test only when the session
        // would already be open.
        if (playbackHooks().playTimes && waitsForClip(playbackHooks().playTimes(name, site, ch))) {
            LOG_CONN << name << "channel" << ch << "has no clip yet: not started";
            return;
        }
        LOG_CONN << name << "ready: starting RTSP stream";
        streamer->startup();
        playStreamer(streamer, name, site, ch);
    } else if (retries > 0) {
        // The lambda's shared pointer keeps the worker alive during the wait, and this as context
        // cancels the call if the object is destroyed. Starting at 20 retries, the last one fires
        // after about 5 s.
        QTimer::singleShot(250, this, [this, streamer, name, site, ch, retries] {
            LOG_SIG << "slot_startStreamer" << "sig_startStream" << name;
            emit sig_startStreamer(streamer, name, site, ch, retries - 1);
        });
    } else {
        qWarning() << "Warning:" << this << "slot_startStreamer" << "timeout waiting ready - attempt to start stream now";
        playStreamer(streamer, name, site, ch);
    }
}

namespace {
// The six stream signals of a worker and the receiver slots of the same names.
const char *const kRtspSignals[][2] = {
    {SIGNAL(sig_audioReady(uint, uint, QByteArray)), SLOT(slot_audioReady(uint, uint, QByteArray))},
    {SIGNAL(sig_frameReady()), SLOT(slot_frameReady())},
    {SIGNAL(sig_rtspError(QString, int)), SLOT(slot_rtspError(QString, int))},
    {SIGNAL(sig_rtspDisco(int)), SLOT(slot_rtspDisco(int))},
    {SIGNAL(sig_message(QString)), SLOT(slot_message(QString))},
    {SIGNAL(sig_reportCameraInfo(tsCameraInfo)), SLOT(slot_reportCameraInfo(tsCameraInfo))}};
} // namespace

// Uses signal and slot names because the receiver is a plain QObject that only has to own the six
// slots. A second call for the same pair would deliver each signal twice, so it needs a
// disconnectRtsp in between.
void Connections::connectRtsp(const tpRTSPStreamer &apStreamer, QObject *apReceiver)
{
    if (!apStreamer || !apReceiver)
        return;
    LOG_CONN << "connectRtsp" << "sender:" << apStreamer.data() << "to receiver:" << apReceiver;
    for (const auto &pair : kRtspSignals)
        connect(apStreamer.data(), pair[0], apReceiver, pair[1]);
    // One watcher per call, so a call has to be matched by one disconnectRtsp for the count to
    // return to where it was.
    apStreamer->addWatcher();
}

void Connections::disconnectRtsp(const tpRTSPStreamer &apStreamer, QObject *apReceiver)
{
    if (!apStreamer || !apReceiver)
        return;
    LOG_CONN << "disconnectRtsp" << "sender:" << apStreamer.data() << "from receiver:" << apReceiver;
    // Removes the links between the two objects however often they were made, while the count
    // below drops by just one.
    for (const auto &pair : kRtspSignals)
        disconnect(apStreamer.data(), pair[0], apReceiver, pair[1]);
    apStreamer->removeWatcher();
}

// Passes on only the end of the stream and adds no watcher, so the receiver does not count as
// someone viewing it.
void connectRtspDisco(QObject *apReceiver, const tpRTSPStreamer &apStreamer)
{
    if (apReceiver && apStreamer)
        QObject::connect(apStreamer.data(), SIGNAL(sig_rtspDisco(int)), apReceiver, SLOT(slot_rtspDisco(int)));
}
