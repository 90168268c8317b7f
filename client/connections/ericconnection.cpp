/*
 * Runs a recorder through one RTSP session per channel and turns the sessions' reports into
 * connection signals, channel data and search results. Channel 0's session tells the channel
 * count, further sessions open as names arrive, and the connection is up once each channel has
 * given a name and a video state; snapshot mode needs the count alone. Searches stay on an open
 * list until answered, timed out or dropped with the connection. In export mode the sessions take
 * turns, so one backup runs at a time.
 */
#include "ericconnection.h"

#include "appglobals.h"
#include "connections.h"
#include "dvrecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtEndian>

namespace {
// Null when there is no main window or its manager is of another type, so callers must check the
// result.
QSharedPointer<Connections> manager()
{
    return gpMainWindow ? qSharedPointerDynamicCast<Connections>(gpMainWindow->connectionManager())
                        : QSharedPointer<Connections>();
}
} // namespace

EricConnection::EricConnection(tpNetNode apNode) : DVConnection(std::move(apNode))
{
    ScopeTracer trace(this, QStringLiteral("EricConnection"), QStringLiteral("constructor"));
    setPtzCapabilities(true, false, true, true, true, true, true, true, 99, 99);
}

EricConnection::~EricConnection()
{
    ScopeTracer trace(this, QStringLiteral("~EricConnection"), QStringLiteral("destructor"));
}

QString EricConnection::stateName(int aeState)
{
    switch (aeState) {
    case eStateDisco:
        return QStringLiteral("eStateDisco");
    case eStateGetMaxChann:
        return QStringLiteral("eStateGetMaxChann");
    case eStateGetChannels:
        return QStringLiteral("eStateGetChannels");
    case eStateConnected:
        return QStringLiteral("eStateConnected");
    default:
        return QStringLiteral("undefined eConnState");
    }
}

// The table is indexed by the command number: command 0 gives 14 and command 13 gives 0. As 0 is a
// valid code, only -1 means that there is none.
int EricConnection::ptzCodeFor(int aeCommand)
{
    static const int codes[18] = {14, 13, 28, 8, 7, 26, 25, 5, 6, 3, 4, 1, 2, 0, 29, 30, 31, 32};
    return aeCommand >= 0 && aeCommand < 18 ? codes[aeCommand] : -1;
}

// Already true during the start-up, which is what keeps tryConnect from starting a second one.
bool EricConnection::isActive() const { return meConnState != eStateDisco; }
bool EricConnection::isConnected() const { return meConnState == eStateConnected; }

bool EricConnection::sessionPlaybackFlag() const
{
    return mbExportMode || mbSnapshotMode || Connections::playbackActive();
}

// Starting a running timer begins its time again, so the limit applies to each step of the
// start-up and not to the whole. The same timer also measures the pause before a retry;
// slot_onTimeout tells the two apart by the state.
void EricConnection::restartStartupTimer()
{
    mRetryTimer.start(mnStartupTimeoutMs);
}

void EricConnection::tryConnect(bool abRetry)
{
    ScopeTracer trace(this, QStringLiteral("tryConnect"), nodeName());
    if (isActive())
        return;
    HttpConnection::tryConnect(abRetry);
    LOG_CONN << "tryConnect" << nodeName() << "host" << (mpNode ? mpNode->hostAddress() : QString()) << "port"
             << (mpNode ? mpNode->rtspPort() : 0);
    // The state must leave eStateDisco before the first session is made, because addChannelSession
    // refuses to work in that state.
    meConnState = eStateGetMaxChann;
    mnNextChannel = 0;
    mnMaxChannels = 0;
    restartStartupTimer();
    // A failure is only reported here. The state stays at eStateGetMaxChann, and slot_onTimeout
    // later resets it and decides on a retry.
    if (!addChannelSession(0, sessionPlaybackFlag())) {
        mstrError = QStringLiteral("channel 0 session startup failure");
        qWarning() << "Warning:" << this << "tryConnect" << mstrError;
        emit sig_connError(mstrError, 0);
    }
}

// False covers three cases: not connecting, a session already there for the channel, and a session
// that could not be made. A channel therefore has at most one entry in mmSessions.
bool EricConnection::addChannelSession(int anChannel, bool abPlayback)
{
    LOG_CONN << "addChannelSession" << anChannel;
    if (meConnState == eStateDisco || mmSessions.contains(anChannel))
        return false;
    const tpRTSPStreamer worker = createStreamer(anChannel, abPlayback);
    if (!worker)
        return false;
    mmSessions.insert(anChannel, worker);
    return true;
}

tpRTSPStreamer EricConnection::createStreamer(int anChannel, bool abPlayback)
{
    const tpNetNode node = mpNode;
    if (!node) {
        qWarning() << "Error:" << this << "createStreamer" << "Error: recorder object not found for" << nodeName();
        return {};
    }
    const RtspStreamRecord record = node->streamRecord(false, anChannel, -1);
    const tpRTSPStreamer worker = RTSPStreamer::create(record, node, abPlayback ? 1 : 0, mbExportMode);
    if (mbTest)
        worker->setTestMode(true);
    RTSPStreamer *w = worker.data();
    // Queued delivery lets the slots run only after control is back in the event loop. By then
    // addChannelSession has put the session in mmSessions and the export turn is set, even if
    // startup() reports something at once.
    connect(w, &RTSPStreamer::sig_rtspError, this, &EricConnection::slot_rtspError, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_rtspDisco, this, &EricConnection::slot_rtspDisco, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_gotHostIp, this, &HttpConnection::sig_gotHostIp, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_maxChannels, this, &EricConnection::slot_maxChannels, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_channelName, this, &EricConnection::slot_channelName, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_videoStatus, this, &EricConnection::slot_videoStatus, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_searchResult, this, &EricConnection::slot_searchResult, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_exportReadyEric, this, &EricConnection::slot_exportReadyEric, Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_startNextExportEric, this, &EricConnection::slot_startNextExportEric,
            Qt::QueuedConnection);
    connect(w, &RTSPStreamer::sig_gotSnapshot, this, &HttpConnection::sig_gotSnapshot, Qt::QueuedConnection);
    // The first session of a channel carries its clip; a later one (a retry's) neither replaces
    // nor waits. A channel after the first opens at its turn: waiting idle for the others'
    // backups, its session would meet the no-data rule (and the recorder's session time-out).
    const bool bClip = mbExportMode && !mmExportSessions.contains(anChannel);
    // With channels 0, 1 and 2 exported, channel 0 finds no turn taken and opens at once; 1 and 2
    // are held and queued in mlExportTurns. If the earlier turns have all ended, a new channel
    // opens directly.
    const bool bHeld = bClip && mpExportTurn;
    if (bHeld)
        w->holdUntilStartup();
    else
        w->startup();
    // Only the start-up waits on its sessions; a session made again later is no start-up.
    if (meConnState == eStateGetMaxChann || meConnState == eStateGetChannels)
        restartStartupTimer();
    if (bClip) {
        mmExportSessions.insert(anChannel, worker);
        if (bHeld)
            mlExportTurns << anChannel;
        else
            mpExportTurn = worker;
    } else if (!mbExportMode) {
        // Only sessions made outside export mode are handed to the manager; without a manager the
        // session still runs.
        if (const auto mgr = manager())
            mgr->addStreamer(worker, nodeName());
    }
    return worker;
}

// Returns the channel's session, opening the connection and the session if needed, or null if that
// fails. If this call starts the connection, tryConnect has already made channel 0's session with
// sessionPlaybackFlag(), so abPlayback has no effect on that channel.
tpRTSPStreamer EricConnection::channelSession(int anChannel, bool abPlayback)
{
    if (meConnState == eStateDisco)
        tryConnect(true);
    addChannelSession(anChannel, abPlayback);
    return mmSessions.value(anChannel);
}

void EricConnection::slot_maxChannels(int max)
{
    // Zero stands for a count not yet known, so only the first usable report of a start-up is
    // taken; repeats and counts below 1 are ignored.
    if (meConnState == eStateDisco || mnMaxChannels != 0 || max < 1)
        return;
    // A recorder has at most as many channels as a channel key can carry.
    mnMaxChannels = qMin(max, tsChInfo::kMaxChannel + 1);
    // In snapshot mode the count alone completes the connection: names and video states are not
    // waited for, and sig_maxChannels is not sent.
    if (mbSnapshotMode) {
        waitRetry(false);
        meConnState = eStateConnected;
        LOG_SIG << this << "slot_maxChannels" << "EricConnection::sig_connected";
        emit sig_connected();
        return;
    }
    meConnState = eStateGetChannels;
    // Channel 0 already has its session, so channel 1 is the next to open. Each name report then
    // moves the counter on by one, opening channel 2, then 3, up to the count.
    mnNextChannel = 1;
    if (mnMaxChannels > 1)
        addChannelSession(1, mbExportMode || Connections::playbackActive());
    LOG_SIG << this << "slot_maxChannels" << "sig_maxChannels" << mnMaxChannels;
    emit sig_maxChannels(mnMaxChannels);
}

void EricConnection::slot_channelName(int ch, QString name)
{
    if (meConnState == eStateDisco)
        return;
    const auto recorder = qSharedPointerDynamicCast<DVRecorder>(mpNode);
    const tpDVChannel channel = recorder ? recorder->channel(ch) : tpDVChannel();
    if (channel)
        channel->mChInfo.name = name;
    // A channel is announced once, when both its name and its video state are known. Whichever
    // report comes second sends the signal, here or in slot_videoStatus, and the two sets keep
    // repeats quiet.
    if (msStatusChannels.contains(ch) && !msNamedChannels.contains(ch)) {
        LOG_SIG << this << "slot_channelName" << "sig_channelName" << ch << name;
        emit sig_channelName(ch, name);
    }
    // The name must be counted before the check below, which compares the sizes of the sets with
    // the channel count.
    msNamedChannels.insert(ch);
    checkStartupComplete();
    // A repeated name moves the counter too, which merely opens the next channel sooner;
    // addChannelSession refuses a channel that already has a session.
    ++mnNextChannel;
    if (mnNextChannel < mnMaxChannels)
        addChannelSession(mnNextChannel, sessionPlaybackFlag());
}

void EricConnection::slot_videoStatus(int ch, int status)
{
    // Video states count only during the start-up; once connected, a later change does not alter
    // whether the channel is enabled.
    if (meConnState != eStateGetMaxChann && meConnState != eStateGetChannels)
        return;
    const auto recorder = qSharedPointerDynamicCast<DVRecorder>(mpNode);
    const tpDVChannel channel = recorder ? recorder->channel(ch) : tpDVChannel();
    LOG_RTSP << this << "slot_videoStatus" << ch << "video state:" << (status ? "LOST" : "ACTIVE");
    if (channel)
        channel->setEnabled(status == 0);
    if (msNamedChannels.contains(ch) && !msStatusChannels.contains(ch)) {
        const QString name = channel ? channel->channelName() : QString();
        LOG_SIG << this << "slot_videoStatus" << "sig_channelName" << ch << name;
        emit sig_channelName(ch, name);
    }
    msStatusChannels.insert(ch);
    checkStartupComplete();
}

void EricConnection::checkStartupComplete()
{
    CQ_LOG(eLogEnter, "enter") << "checkStartupComplete" << mnMaxChannels << msNamedChannels.size()
                               << msStatusChannels.size();
    // Sets hold a channel once, so repeated reports cannot complete the start-up early: a count of
    // 4 needs four different names and four different states.
    if (meConnState != eStateGetChannels || mnMaxChannels != msNamedChannels.size() ||
        mnMaxChannels != msStatusChannels.size())
        return;
    waitRetry(false);
    meConnState = eStateConnected;
    LOG_SIG << this << "checkStartupComplete" << "EricConnection::sig_connected";
    emit sig_connected();
    // Searches accepted during the start-up got no deadline from watchSearch, so their time begins
    // here.
    for (const tpSearchReq &search : qAsConst(mlOpenSearches))
        armSearchDeadline(search);
    if (Connections::playbackActive() && mpNode) {
        mpNode->mbEricReady = true;
        if (const auto send = Connections::playback().sendRtspPlay)
            send(nodeName());
    }
    // A search that waited for the start-up goes out now, once.
    if (mpKeptSearch) {
        // The kept search serves only as a mark that one is waiting: startSearchEric takes no
        // request. Clearing it first keeps it from being sent again after a later start-up.
        mpKeptSearch.reset();
        for (const tpRTSPStreamer &s : qAsConst(mmSessions))
            s->startSearchEric();
    }
}

void EricConnection::startSearch(tpSearchReq apSearch)
{
    ScopeTracer trace(this, QStringLiteral("startSearch"), apSearch ? apSearch->toString() : QString());
    // The search goes on the open list before any connecting, so a start-up that times out also
    // answers its listener.
    watchSearch(apSearch);
    if (!isActive()) {
        mpKeptSearch = apSearch;
        tryConnect(false);
        return;
    }
    // While active, even in the middle of the start-up, the search goes straight to the sessions
    // that exist now.
    for (const tpRTSPStreamer &s : qAsConst(mmSessions))
        s->startSearchEric();
}

void EricConnection::watchSearch(const tpSearchReq &apSearch)
{
    // A search without a listener has nobody to answer, and one already on the list must not get a
    // second deadline.
    if (!apSearch || !apSearch->listener || mlOpenSearches.contains(apSearch))
        return;
    mlOpenSearches.append(apSearch);
    // The start-up has a time-out of its own; a search's deadline runs once it is connected.
    if (isConnected())
        armSearchDeadline(apSearch);
}

void EricConnection::armSearchDeadline(const tpSearchReq &apSearch)
{
    const int deadlineMs = requestDeadlineMs();
    // The weak pointer keeps the timer from holding a finished search alive. The timer is not
    // cancelled on an answer; endSearch then finds the search no longer open and reports nothing.
    const QWeakPointer<RecordingSearch> watched = apSearch;
    QTimer::singleShot(deadlineMs, this, [this, watched, deadlineMs] {
        if (const tpSearchReq search = watched.toStrongRef())
            endSearch(search, QStringLiteral("No answer within %1 ms").arg(deadlineMs));
    });
}

void EricConnection::endSearch(const tpSearchReq &apSearch, const QString &astrError)
{
    if (!apSearch)
        return;
    // The search leaves the list and the node before its listener is called, so a listener that
    // starts a new search does not meet the old one. The pointer comparison below spares a newer
    // request stored under the same key.
    const bool open = mlOpenSearches.removeOne(apSearch);
    // Answered once: later sessions do not ask for it again.
    if (mpNode && mpNode->searchRequest(apSearch->key()) == apSearch)
        mpNode->removeSearchRequest(apSearch->key());
    // Success is passed on even for a search this connection was not watching, while an error is
    // reported only for one still open. A deadline after a failure thus stays silent.
    if (astrError.isEmpty())
        postSearchCallback(apSearch);
    else if (open)
        failSearch(apSearch, astrError);
}

void EricConnection::failOpenSearches(const QString &astrError)
{
    mpKeptSearch.reset();
    // endSearch removes entries from mlOpenSearches, so the loop needs a list of its own.
    const QList<tpSearchReq> open = mlOpenSearches;
    for (const tpSearchReq &search : open)
        endSearch(search, astrError);
}

void EricConnection::postSearchCallback(const tpSearchReq &apSearch)
{
    if (apSearch && apSearch->listener && apSearch->node)
        apSearch->listener->onSearchComplete(apSearch->node.toStrongRef(), apSearch->channel);
    else
        qWarning() << "Error:" << this << "postSearchCallback" << "search failed: bad request cache";
}

// Handles both kinds of reply, told apart by byte 8: 0x22 brings the recording days of a month,
// 0x24 the recorded slots of one day. Only the day reply completes the search. The request comes
// from the node, and a reply without one is dropped.
void EricConnection::slot_searchResult(int ch, QByteArray data)
{
    const tpNetNode node = mpNode;
    if (!node) {
        qWarning() << "Warning:" << this << "slot_searchResult" << "search result discarded (recorder missing)";
        return;
    }
    const tpSearchReq request = node->searchRequest(ch);
    if (!request) {
        qWarning() << "Warning:" << this << "slot_searchResult" << "search result discarded (search record null)";
        return;
    }
    const QString failed = QStringLiteral("search result parsing failed");
    if (data.size() <= 16) {
        qWarning() << "Error:" << this << "slot_searchResult" << failed;
        // endSearch reports errors only for open searches, so a request that reached the node by
        // another way is put on the list first.
        watchSearch(request);
        endSearch(request, failed);
        return;
    }
    const int channelKey = request->key();
    const int month = request->month;
    const int day = request->day;
    const char kind = data.at(8);
    if (kind == 0x22) {
        // The day mask is the little-endian word in bytes 20 to 23; a reply too short to hold it
        // counts as no days. The search stays open after this reply.
        const quint32 mask =
            data.size() >= 24 ? qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + 20) : 0;
        LOG_CONN << channelKey << ": site/ch Adding playback days; bit mask:" << QString::number(mask, 2);
        node->addRecordingDays(int(mask), month, channelKey);
        node->noteCalendarRead(channelKey, month, request->askedMs);
        return;
    }
    if (kind != 0x24 || data.size() < 778) {
        // A short or unknown reply ends the search with an error, so its listener is not left waiting.
        qWarning() << "Error:" << this << "slot_searchResult" << failed;
        watchSearch(request);
        endSearch(request, failed);
        return;
    }
    // A day has 5760 slots of 15 seconds, together 86400 seconds. Their bits fill 720 bytes from
    // byte 28 on; the 778 bytes required above would hold 6000 bits, the size of the coverage
    // array.
    constexpr int kSlots = 5760;
    QByteArray coverage(6000, '\0');
    QList<RecordingSegmentRecord> segments;
    // Slots are the recorder's wall clock from its midnight; runs are read in order on its clock (a
    // day without a midnight begins at its change, an hour shown twice runs through both showings).
    const QDateTime midnight(request->date, QTime(0, 0), Qt::UTC);
    tcWallList wall(node->clock());
    int runStart = -1;
    // Turns the open run into a segment. Slots 4 to 7 set give a run from second 60 to 120, a
    // segment of 60 seconds from 00:01:00 on a day without a clock change. Midnight is held in
    // Qt::UTC so that adding seconds gives plain clock readings, which nextSpan turns into real
    // moments. A run that yields no time adds no segment.
    auto close = [&](int anEndSecs) {
        qint64 from = 0, to = 0;
        if (wall.nextSpan(midnight.addSecs(runStart), midnight.addSecs(anEndSecs), from, to) && to > from) {
            RecordingSegmentRecord seg;
            seg.start = QDateTime::fromMSecsSinceEpoch(from);
            seg.len = int((to - from) / 1000);
            seg.stream = 2;
            seg.type = 1;
            segments.append(seg);
        }
        runStart = -1;
    };
    for (int i = 0; i < kSlots; ++i) {
        // The lowest bit of a byte is its earliest slot: slot 10 is bit 2 of byte 29.
        const bool set = (uchar(data.at(28 + i / 8)) >> (i % 8)) & 1;
        if (set) {
            coverage[i] = 1;
            if (runStart < 0)
                runStart = i * 15;
        } else if (runStart >= 0) {
            close(i * 15);
        }
    }
    // A run lasting to the end of the day meets no clear slot that would close it.
    if (runStart >= 0)
        close(86400);
    LOG_CONN << channelKey << ": site/ch Adding clips; count:" << segments.size();
    // The recordings are stored before the search ends, because the listener's callback receives
    // only the node and the channel.
    node->setRecordings(segments, coverage, month, day, channelKey);
    node->noteDaySearch(*request);
    endSearch(request, QString());
}

void EricConnection::slot_rtspError(QString error, int iErrorCode)
{
    qWarning() << "Warning:" << this << "slot_rtspError" << nodeName() << "RTSP error:" << error << iErrorCode;
    // Once connected, a session's error is only logged. During the start-up it is passed on
    // without a change of state, so the time-out still decides when to give up.
    if (meConnState == eStateConnected)
        return;
    LOG_SIG << this << "slot_rtspError" << "sig_connError" << error;
    emit sig_connError(error, 0);
}

void EricConnection::slot_rtspDisco(int ch)
{
    const tpRTSPStreamer s = mmSessions.value(ch);
    // A late signal from an earlier session must not remove the one that has since taken its
    // channel, so the sender is compared. A direct call has no sender and is accepted.
    if (s && (!sender() || sender() == s.data()))
        mmSessions.remove(ch);
    // A session lost at its turn ends it: the next channel's opens.
    if (sender() && mpExportTurn && sender() == mpExportTurn.data())
        openNextExportTurn();
}

void EricConnection::slot_onTimeout()
{
    mRetryTimer.stop();
    // In eStateDisco the timer was measuring the pause before a retry, so a new attempt begins.
    // Otherwise the start-up made no progress in time and is given up below.
    if (meConnState == eStateDisco) {
        tryConnect(false);
        return;
    }
    meConnState = eStateDisco;
    mmSessions.clear();
    // Names and states left from this attempt would count towards the next one and complete it too
    // early.
    msNamedChannels.clear();
    msStatusChannels.clear();
    // The next start-up must learn the channel count again.
    mnMaxChannels = 0;
    mnNextChannel = 0;
    mstrError = QStringLiteral("connection timeout");
    if (mbRetry) {
        mstrError += QStringLiteral(" - retry in %1 seconds").arg(mnRetryMin);
        qWarning() << "Warning:" << this << "slot_onTimeout" << mstrError;
        mRetryTimer.start(mnRetryMin * mnRetryUnitMs);
    }
    LOG_SIG << this << "slot_onTimeout" << "sig_connError" << mstrError;
    emit sig_connError(mstrError, 404);
    // This also drops the kept search, so a later retry does not send a search whose listener has
    // already been told of the failure.
    failOpenSearches(QStringLiteral("connection timeout"));
}

void EricConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    ScopeTracer trace(this, QStringLiteral("slot_onNetworkReply"));
    HttpConnection::slot_onNetworkReply(apReply);
}

void EricConnection::disConnect()
{
    LOG_CONN << "EricConnection::disConnect";
    HttpConnection::disConnect();
    meConnState = eStateDisco;
    mnMaxChannels = 0;
    mnNextChannel = 0;
    msNamedChannels.clear();
    msStatusChannels.clear();
    const auto mgr = manager();
    // The loop runs over a copy, so a change to mmSessions during a teardown cannot disturb it.
    const QMap<int, tpRTSPStreamer> sessions = mmSessions;
    for (const tpRTSPStreamer &s : sessions) {
        if (mgr)
            mgr->delStreamer(s, nodeName());
        s->teardown();
    }
    // A session torn down on request reports no disconnection: it leaves the map here.
    mmSessions.clear();
    failOpenSearches(QStringLiteral("Disconnected"));
    if (mpNode) {
        // EricRecorder keeps the first session id it is given until 0 clears it. Without this, the
        // next connection's ids would be turned down in favour of the old ones.
        mpNode->setSessionID(0, QStringLiteral("2"));
        mpNode->setSessionID(0, QStringLiteral("1"));
        mpNode->removeSearchRequest(-1);
    }
    for (int i = 0; i < 50 && !mmSessions.isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!mmSessions.isEmpty()) {
        qWarning() << "Warning:" << this << "disConnect" << "timeout waiting for all streams to exit";
        mmSessions.clear();
    }
}

void EricConnection::requestSnapshot(tsSnapshotRequest aRequest)
{
    // Set before the session is asked for: tryConnect reads it through sessionPlaybackFlag(), and
    // slot_maxChannels uses it to shorten the start-up. It stays set from then on.
    mbSnapshotMode = true;
    const tpRTSPStreamer s = channelSession(0, true);
    if (s)
        s->requestSnapshot(aRequest);
}

void EricConnection::sendPtzCommand(int, int anChannel, int, ePTZCmd aeCommand, int anSpeed, int anPreset)
{
    // A command uses a session that is already there and never opens one; the site and the flag
    // play no part.
    const tpRTSPStreamer s = mmSessions.value(anChannel);
    if (!s) {
        qWarning() << "Warning:" << this << "sendPtzCommand" << nodeName() << "no session for channel" << anChannel;
        return;
    }
    s->sendPtzCommand(aeCommand, anSpeed, anPreset);
}

void EricConnection::startPlayback(quint64 anChannelMask)
{
    ScopeTracer trace(this, QStringLiteral("startPlayback"), QString::number(anChannelMask, 2));
    // Channel 0's session sends the start for the whole recorder, with the channel mask passed on
    // unchanged, so nothing starts without it.
    const tpRTSPStreamer first = mmSessions.value(0);
    if (!first)
        return;
    PlayTimes times;
    times.base = mpNode ? mpNode->mlEricStartMs : 0;
    times.start = times.base;
    times.speed = 1;
    // Outside export mode each session gets the same time base before the start goes out;
    // exporting sessions are left as they are.
    if (!mbExportMode)
        for (const tpRTSPStreamer &s : qAsConst(mmSessions))
            s->setPlayback(times);
    first->startPlaybackEric(anChannelMask);
}

// Must be called before the sessions are made, since createStreamer reads the flag to choose the
// kind of stream and the turn. An emptied mmExportSessions lets each channel take its clip again.
void EricConnection::beginExportMode()
{
    mbExportMode = true;
    mmExportSessions.clear();
    mpExportTurn.reset();
    mlExportTurns.clear();
}

// Lets go of the backup sessions and the queue; sessions in mmSessions stay until they disconnect
// or are cleared.
void EricConnection::endExportMode()
{
    mbExportMode = false;
    mmExportSessions.clear();
    mpExportTurn.reset();
    mlExportTurns.clear();
}

void EricConnection::slot_exportReadyEric(int ch)
{
    // Only the channel's own session at its turn asks for the backup: a reconnect's session of a
    // channel whose backup already ran (or waits) does not.
    const tpRTSPStreamer s = mmExportSessions.value(ch);
    const QObject *from = sender();
    if (s && s == mpExportTurn && (!from || from == s.data()))
        s->sendBackupCmdEric();
}

void EricConnection::slot_startNextExportEric()
{
    const QObject *from = sender();
    // Only the session at its turn may pass it on; another one's signal would open a second backup
    // beside the running one. A direct call, having no sender, always moves on.
    if (from && (!mpExportTurn || from != mpExportTurn.data()))
        return;
    openNextExportTurn();
}

void EricConnection::openNextExportTurn()
{
    // With an empty queue the turn stays null, which lets createStreamer open the next export
    // session at once.
    mpExportTurn.reset();
    while (!mlExportTurns.isEmpty()) {
        // With channels 1 and 2 waiting, this takes 1 and leaves 2. A channel without a stored
        // session is passed over, so it cannot block those behind it.
        const tpRTSPStreamer next = mmExportSessions.value(mlExportTurns.takeFirst());
        if (!next)
            continue;
        // The turn is given before the session opens, since slot_exportReadyEric asks for a backup
        // only from the session holding it.
        mpExportTurn = next;
        next->startup();
        return;
    }
}
