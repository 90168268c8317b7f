#include "playcontroller.h"

#include "appglobals.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "ericconnection.h"
#include "layoutmgr.h"
#include "layoutrecord.h"
#include "logging.h"
#include "mainwindow.h"
#include "netnode.h"
#include "playdaysearch.h"
#include "rtspstreamer.h"
#include "statusbar.h"
#include "timehelpers.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QTimerEvent>

namespace {

QString hhmmss(qint64 alMs)
{
    return QDateTime::fromMSecsSinceEpoch(alMs).toString(QStringLiteral("HH:mm:ss"));
}

bool isEric(const tpNetNode &apNode)
{
    return apNode && apNode->series() == tnConst::kFamilyEric;
}

// What a channel's tiles say while it waits for recordings after a moment, and once it has no more.
const char *const kWaitingAfter = "Waiting for recordings after ";
const char *const kNoMoreClips = "No more clips available";

QString waitingAfter(qint64 alMoment)
{
    return QLatin1String(kWaitingAfter) +
           QDateTime::fromMSecsSinceEpoch(alMoment).toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
}

int secondsOfDay(const QDateTime &adtTime)
{
    return adtTime.isValid() ? adtTime.time().msecsSinceStartOfDay() / 1000 : 0;
}

// How far ahead of a clip's end what follows it is searched.
const qint64 kAheadMs = 120000;
// How old the list of a day still being recorded must be before it is asked again: where a channel
// waits for its next clip, and ahead of a clip's end.
const qint64 kRetryMs = 10000;
const qint64 kAheadRetryMs = 30000;
// A channel whose wait left it this far behind the wall goes on at the wall's moment.
const qint64 kResyncMs = 2000;
// A stream that played its clip for less than this is not turned backwards on its session (a
// recorder turned within a clip's first second plays it from its end).
const qint64 kTurnNearStartMs = 2000;
// A stream handed a clip that starts further on than this from its moment waits for it.
const qint64 kStreamWaitMs = 500;
// A clip's session that ends this far from the clip's end was cut short by the recorder.
const qint64 kCutShortMs = 5000;
// The bar of a day still being recorded is searched again after this long.
const qint64 kBarRefreshMs = 300000;
// A channel that lost its session is set up again at once; one that loses it again within this time
// of being set up again waits kLostRetryMs, and from the third time on kLostRetryLongMs.
const qint64 kLostStreakMs = 60000;
const qint64 kLostRetryMs = 15000;
const qint64 kLostRetryLongMs = 30000;

qint64 clipEnd(const RecordingSegmentRecord &aClip)
{
    return aClip.start.toMSecsSinceEpoch() + qint64(aClip.len) * 1000;
}

// The clip that plays on from a moment: forwards the first that ends after it, backwards the
// last that starts before it; -1 when none.
int clipBeyond(const QList<RecordingSegmentRecord> &alClips, qint64 alMoment, int aiDirection)
{
    if (aiDirection < 0) {
        for (int i = alClips.size() - 1; i >= 0; --i)
            if (alClips.at(i).start.toMSecsSinceEpoch() < alMoment)
                return i;
        return -1;
    }
    for (int i = 0; i < alClips.size(); ++i)
        if (clipEnd(alClips.at(i)) > alMoment)
            return i;
    return -1;
}

// A channel by its recorder and channel key (its name, part of its full id, may change while it plays).
QString channelOf(const tpVideoNode &apChannel)
{
    return apChannel ? QStringLiteral("%1/%2").arg(apChannel->nodeName()).arg(apChannel->channelKey()) : QString();
}

QSet<QString> channelsOf(const QMap<QString, tpVideoNode> &amNodes)
{
    QSet<QString> ids;
    for (const tpVideoNode &n : amNodes)
        if (n)
            ids.insert(channelOf(n));
    return ids;
}

} // namespace

PlayController::PlayController(QWidget *apParent) : QObject(apParent), mlLastTick(QDateTime::currentMSecsSinceEpoch())
{
    ScopeTracer trace(this, QStringLiteral("PlayController"), QStringLiteral("constructor"));
    if (auto *window = qobject_cast<MainWindow *>(apParent)) {
        mpConnections = window->connections();
        mHost.currentLayout = [window] { return window->currentLayout(); };
        mHost.stopAllStreams = [window](bool abClear) { window->stopAllStreams(abClear); };
        mHost.updateRecordBar = [window] { window->updateRecordBar(); };
        mHost.showPlayTime = [window](const QDateTime &adtTime) { window->showPlayTime(adtTime); };
        // Channels a grid or page change brings onto the page are seen at once, after the change.
        if (StatusBar *bar = window->statusBarWidget()) {
            connect(bar, &StatusBar::sig_layoutClicked, this, &PlayController::slot_pageShown, Qt::QueuedConnection);
            connect(bar, &StatusBar::sig_pageChanged, this, &PlayController::slot_pageShown, Qt::QueuedConnection);
        }
    }
    mpDaySearch = new tcPlayDaySearch(this);
    mpDaySearch->canAsk = [this](const QString &astrName) {
        return mpConnections && mpConnections->getConnection(astrName);
    };
    connect(mpDaySearch, &tcPlayDaySearch::sig_settled, this, &PlayController::slot_daySettled);
}

PlayController::~PlayController()
{
    // Questions still out must not call back into a deleted listener.
    const auto disarm = [this](const tpNetNode &apNode, int anKey) {
        const tpSearchReq req = apNode ? apNode->searchRequest(anKey) : tpSearchReq();
        if (req && req->listener == this)
            req->listener = nullptr;
    };
    for (const tpNetNode &host : qAsConst(mhTimeZoneHosts))
        disarm(host, 0);
    for (const tpVideoNode &channel : qAsConst(mmPendingSearches))
        if (channel && gpSettingsDb)
            disarm(gpSettingsDb->findNode(channel->nodeName()), channel->channelKey());
}

QString PlayController::playTimesKey(const QString &astrName, int aiSiteId, int aiChannel)
{
    return QStringLiteral("%1:%2").arg(astrName).arg((qMax(aiSiteId, 0) << 8) | aiChannel);
}

bool PlayController::resolve(const tpVideoNode &apRef, tpVideoNode &arChannel, tpNetNode &arRecorder) const
{
    arChannel = gpSettingsDb && apRef ? gpSettingsDb->resolveVideoNode(apRef) : tpVideoNode();
    arRecorder = arChannel ? gpSettingsDb->findNode(arChannel->nodeName()) : tpNetNode();
    return arChannel && arRecorder;
}

void PlayController::startTimer(int aiMs)
{
    stopTimer();
    mnTimerInterval = qMax(aiMs, 1);
    mnTimerId = QObject::startTimer(mnTimerInterval, Qt::PreciseTimer);
}

void PlayController::stopTimer()
{
    if (mnTimerId)
        killTimer(mnTimerId);
    mnTimerId = 0;
}

// ---------------------------------------------------------------- start

void PlayController::startPlayback(const QDateTime &adtTime, bool abFresh)
{
    ScopeTracer trace(this, QStringLiteral("startPlayback"), adtTime.toString(QStringLiteral("HH:mm:ss")));
    if (abFresh) {
        if (!mpLayout) {
            qWarning() << "Warning:" << this << "startPlayback" << "no layout selected for playback";
            return;
        }
        mmNodes = LayoutTiles(*mpLayout).allNodes();
    }
    cancelWaits();
    if (!mbKeepRanOut) {
        mhRanOut.clear();
        mmEnded.clear();
    }
    // Every channel the page shows takes part, however it came there.
    const QMap<QString, tpVideoNode> page = startNodes();
    for (auto it = page.cbegin(); it != page.cend(); ++it)
        if (!mmNodes.contains(it.key()))
            mmNodes.insert(it.key(), it.value());
    mbPlaying = true;
    mdtPlayTime = adtTime;
    // A start plays forwards at speed 1; the wall starting again by itself keeps its way, its speed
    // and its pause.
    if (!mbKeepRanOut && !mbKeepAsked) {
        mnPlaySpeed = 1;
        mbPaused = false;
        emit sig_speedChanged(1);
    }
    mWall.setSpeed(mnPlaySpeed);
    mWall.setPaused(mbPaused, QDateTime::currentMSecsSinceEpoch());
    placeWall(mdtPlayTime);
    mStart.time = adtTime;
    mStart.fresh = abFresh;
    mStart.waiting = true;
    // The days played that the recorder has not told are searched first; their answers finish the start.
    const bool waiting = awaitDays(page, adtTime.toMSecsSinceEpoch());
    mbSettleMissed = false;
    if (!waiting)
        finishStart();
}

void PlayController::finishStart()
{
    mStart.waiting = false;
    QMap<QString, tsPlayOn> plans;
    const qint64 start = findPlayStart(mStart.time, mmNodes, &plans);
    mdtPlayTime = mStart.fresh ? mStart.time : QDateTime::fromMSecsSinceEpoch(start);
    placeWall(mdtPlayTime);
    const QMap<QString, tpVideoNode> page = mpLayout ? LayoutTiles(*mpLayout).pageNodes() : QMap<QString, tpVideoNode>();
    playFirstClip(start, page, plans);
    mhPlaced = channelsOf(page);
}

QMap<QString, tpVideoNode> PlayController::startNodes() const
{
    QMap<QString, tpVideoNode> nodes = mpLayout ? LayoutTiles(*mpLayout).pageNodes() : QMap<QString, tpVideoNode>();
    for (auto it = nodes.begin(); it != nodes.end();)
        it = mhRanOut.contains(channelOf(it.value())) ? nodes.erase(it) : it + 1;
    return nodes;
}

tsPlayOn PlayController::planFor(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alMoment,
                                 int aiDirection, qint64 alRetryMs) const
{
    if (!apRecorder || !apChannel || !apRecorder->needsTimeInfo()) {
        // A family that takes no part in the search: its stored clips, if any.
        tsPlayOn none;
        if (apRecorder && apChannel) {
            const qint64 ref = aiDirection < 0 ? alMoment - 1 : alMoment;
            const QList<RecordingSegmentRecord> clips =
                apRecorder->recordingsAround(QDateTime::fromMSecsSinceEpoch(ref), apChannel);
            const int i = clipBeyond(clips, alMoment, aiDirection);
            if (i >= 0) {
                none.step = tsPlayOn::ePlay;
                none.clip = clips.at(i);
            }
        }
        return none;
    }
    const int key = apChannel->channelKey();
    tsPlayOnAsk ask;
    ask.moment = alMoment;
    ask.direction = aiDirection;
    ask.now = QDateTime::currentMSecsSinceEpoch();
    ask.clockAheadMs = apRecorder->clockAheadMs(ask.now);
    ask.clockKnown = apRecorder->clockKnown();
    ask.retryMs = alRetryMs;
    if (mbPlaying && !mStart.waiting)
        ask.position = wallMs();
    ask.day = [&](const QDate &aDay) { return mpDaySearch->dayState(apRecorder, apChannel, aDay); };
    ask.calendarAt = [&](const QDate &aDay) { return apRecorder->calendarReadAt(key, monthKey(aDay)); };
    ask.listed = [&](const QDate &aDay) {
        return (quint32(apRecorder->recordingDays(monthKey(aDay)).value(key, 0)) >> (aDay.day() - 1)) & 1u;
    };
    return tcPlayOnRule::next(ask);
}

tsPlayOn PlayController::askFor(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alMoment,
                                int aiDirection, qint64 alRetryMs)
{
    // A day answered (or refused) within the question may show that another is needed.
    tsPlayOn plan;
    for (int round = 0; round < 8; ++round) {
        plan = planFor(apRecorder, apChannel, alMoment, aiDirection, alRetryMs);
        if (plan.step != tsPlayOn::eAsk)
            return plan;
        if (mpDaySearch->request(apRecorder, apChannel, plan.day)) {
            plan.step = tsPlayOn::eAwait;
            return plan;
        }
    }
    return plan;
}

bool PlayController::awaitDays(const QMap<QString, tpVideoNode> &amNodes, qint64 alMoment)
{
    const bool was = mbEvaluating;
    mbEvaluating = true;
    bool waiting = false;
    for (const tpVideoNode &ref : amNodes) {
        tpVideoNode channel;
        tpNetNode recorder;
        if (resolve(ref, channel, recorder) &&
            askFor(recorder, channel, alMoment, direction(), kRetryMs).step == tsPlayOn::eAwait)
            waiting = true;
    }
    mbEvaluating = was;
    return waiting;
}

qint64 PlayController::findPlayStart(const QDateTime &adtTime, const QMap<QString, tpVideoNode> &amNodes,
                                     QMap<QString, tsPlayOn> *apPlans)
{
    const qint64 t = adtTime.toMSecsSinceEpoch();
    bool inside = false;
    qint64 next = 0;
    for (const tpVideoNode &ref : amNodes) {
        tpVideoNode channel;
        tpNetNode recorder;
        if (!resolve(ref, channel, recorder))
            continue;
        if (isEric(recorder)) {
            recorder->mlEricWaitMask = 0;
            recorder->mlEricDoneMask = 0;
            recorder->mbEricReady = false;
        }
        channel->mnCurrentSegment = -1;
        channel->mlSegments = recorder->recordingsAround(adtTime, channel);
        // The clip at the moment or the next one the way the wall plays, as far as the recorder told.
        const tsPlayOn plan = planFor(recorder, channel, t, direction(), kRetryMs);
        if (apPlans)
            apPlans->insert(channelOf(channel), plan);
        if (plan.step != tsPlayOn::ePlay)
            continue;
        noteClip(recorder, channel, plan.clip);
        const qint64 s = plan.clip.start.toMSecsSinceEpoch(), e = clipEnd(plan.clip);
        if (direction() > 0 ? s <= t && t < e : s < t && t <= e)
            inside = true;
        else if (direction() > 0 && s > t && (next == 0 || s < next))
            next = s;
        else if (direction() < 0 && e < t && (next == 0 || e > next))
            next = e;
    }
    mlLastTick = QDateTime::currentMSecsSinceEpoch();
    if (inside)
        return t;
    return next ? next : t;
}

void PlayController::noteClip(const tpNetNode &apNode, const tpVideoNode &apSource, const RecordingSegmentRecord &aClip)
{
    // The clips around the one played, and its place among them.
    apSource->mlSegments = apNode->recordingsAround(aClip.start, apSource);
    apSource->mnCurrentSegment = -1;
    for (int i = 0; i < apSource->mlSegments.size(); ++i)
        if (apSource->mlSegments.at(i).start == aClip.start) {
            apSource->mnCurrentSegment = i;
            if (apSource->mlSegments.at(i).len == aClip.len)
                break;
        }
    if (apSource->mnCurrentSegment < 0) {
        apSource->mlSegments = {aClip};
        apSource->mnCurrentSegment = 0;
    } else {
        apSource->mlSegments[apSource->mnCurrentSegment] = aClip;
    }
}

void PlayController::playFirstClip(qint64 alStart, const QMap<QString, tpVideoNode> &amNodes,
                                   const QMap<QString, tsPlayOn> &amPlans)
{
    ScopeTracer trace(this, QStringLiteral("playFirstClip"), hhmmss(alStart));
    bool found = false;
    bool waits = false;
    for (const tpVideoNode &ref : amNodes) {
        tpVideoNode channel;
        tpNetNode recorder;
        if (!resolve(ref, channel, recorder))
            continue;
        const QString key = playTimesKey(recorder->name(), channel->siteId(), channel->channelNumber());
        // A request of an earlier start must not be fetched with this start's moment.
        mmPlayTimes.remove(key);
        // What the start moment's search told (a channel not in the played set: from here).
        const tsPlayOn plan = amPlans.contains(channelOf(channel))
                                  ? amPlans.value(channelOf(channel))
                                  : planFor(recorder, channel, alStart, direction(), kRetryMs);
        const int i = channel->mnCurrentSegment;
        const bool played = plan.step == tsPlayOn::ePlay && i >= 0 && i < channel->mlSegments.size() &&
                            (direction() > 0 ? alStart < clipEnd(channel->mlSegments.at(i))
                                             : channel->mlSegments.at(i).start.toMSecsSinceEpoch() < alStart);
        if (played) {
            const RecordingSegmentRecord &clip = channel->mlSegments.at(i);
            if (isEric(recorder)) {
                recorder->mlEricWaitMask |= qint64(1) << (channel->channelNumber() % 32);
                recorder->mlEricStartMs = alStart;
            }
            LOG_CONN << "found clip, ch:" << channel->channelNumber()
                     << "mask:" << QString::number(recorder->mlEricWaitMask, 2);
            PlayTimes times = requestOf(clip);
            times.base = alStart;
            times.numChannels = mmNodes.size() - (mpLayout ? LayoutTiles(*mpLayout).floatingViewerCount() : 0);
            times.gmtOffset = recorder->offsetAt(alStart);
            mmPlayTimes.insert(key, times);
            found = true;
            showWait(channel, QString());
            if (mpLayout)
                for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(channel->fullId()))
                    tile->sendStreamCommand(true, false);
            continue;
        }
        // A channel of the played set that has nothing to play says why on its tiles (one that ran
        // out of clips and left the set keeps its own message).
        bool inPlayedSet = false;
        for (const tpVideoNode &node : qAsConst(mmNodes))
            inPlayedSet = inPlayedSet || (node && node->fullId() == channel->fullId());
        if (!inPlayedSet || !mpLayout)
            continue;
        if (plan.step == tsPlayOn::eWait || plan.step == tsPlayOn::eAwait || plan.step == tsPlayOn::eAsk) {
            // Nothing told yet (a day still being recorded, a failed search): its tiles start once
            // the recorder tells of a clip.
            tsRunOut wait;
            wait.recorder = recorder;
            wait.channel = channel;
            const qint64 asked = mStart.time.isValid() ? mStart.time.toMSecsSinceEpoch() : alStart;
            wait.moment = direction() > 0 ? qMin(alStart, asked) : qMax(alStart, asked);
            wait.retryAtMs = plan.step == tsPlayOn::eWait ? plan.retryAtMs : QDateTime::currentMSecsSinceEpoch();
            mmRunOuts.insert(channelOf(channel), wait);
            showWait(channel, waitText(plan, alStart));
            waits = true;
            continue;
        }
        tsRunOut ended;
        ended.recorder = recorder;
        ended.channel = channel;
        ended.moment = alStart;
        mmEnded.insert(channelOf(channel), ended);
        showWait(channel, QString());
        // On a day its recorder still records it waits for recordings (asked again); else nothing
        // at all from the moment.
        const QString why = plan.step == tsPlayOn::eEnd && plan.retryAtMs != 0
                                ? waitingAfter(alStart)
                                : QStringLiteral("No recording at or after %1")
                                      .arg(QDateTime::fromMSecsSinceEpoch(alStart)
                                               .toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
        for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(channel->fullId()))
            tile->showMessage(why, false);
    }
    // The clock runs while anything plays or waits to play, or a channel waits on a day its recorder
    // still records.
    if (found || waits || endedAwaiting())
        startTimer(500 / qAbs(mnPlaySpeed));
}

PlayTimes PlayController::getPlayTimes(const QString &astrName, int aiSiteId, int aiChannel) const
{
    if (!mbPlaying)
        return PlayTimes();
    // The channel's clip, as the wall plays now: from its moment, its way, its speed and its pause.
    PlayTimes times = mmPlayTimes.value(playTimesKey(astrName, aiSiteId, aiChannel));
    times.base = wallMs();
    times.speed = mnPlaySpeed;
    times.paused = mbPaused;
    // A clip over before the moment would be a request of negative length: none.
    if (times.stop != 0 && (times.speed < 0 ? times.start >= times.base : times.stop <= times.base)) {
        times.start = 0;
        times.stop = 0;
    }
    return times;
}

PlayTimes PlayController::exportPlayTimes(const QString &astrName, int aiSiteId, int aiChannel)
{
    PlayTimes times = getPlayTimes(astrName, aiSiteId, aiChannel);
    // An export plays its range forwards, whatever the wall does.
    times.speed = 1;
    times.paused = false;
    const tpNetNode node = gpSettingsDb && times.stop != 0 ? gpSettingsDb->findNode(astrName) : tpNetNode();
    tpVideoNode channel = node ? node->videoNode(aiSiteId, aiChannel) : tpVideoNode();
    if (channel && gpSettingsDb && gpSettingsDb->resolveVideoNode(channel))
        channel = gpSettingsDb->resolveVideoNode(channel);
    if (!channel)
        return times;
    // A recorder's clips meet at its file boundaries and at its midnight.
    const qint64 kJoinMs = 1000;
    const QList<RecordingSegmentRecord> clips =
        node->recordingsAround(QDateTime::fromMSecsSinceEpoch(times.stop - 1), channel);
    for (bool grew = true; grew;) {
        grew = false;
        for (const RecordingSegmentRecord &clip : clips) {
            const qint64 from = clip.start.toMSecsSinceEpoch();
            if (from <= times.stop + kJoinMs && clipEnd(clip) > times.stop) {
                times.stop = clipEnd(clip);
                grew = true;
            }
        }
    }
    return times;
}

// ---------------------------------------------------------------- clip chaining

void PlayController::slot_nextClip(int siteId, int channel)
{
    ScopeTracer trace(this, QStringLiteral("slot_nextClip"));
    auto *worker = qobject_cast<RTSPStreamer *>(sender());
    const tpNetNode node = worker ? worker->mpNode : tpNetNode();
    const tpVideoNode ref = node ? node->videoNode(siteId, channel) : tpVideoNode();
    if (!ref)
        return;
    tpVideoNode source = gpSettingsDb ? gpSettingsDb->resolveVideoNode(ref) : tpVideoNode();
    if (!source)
        source = ref;
    // Only the stream a tile shows moves its channel on: one its tile replaced (a late start) ended
    // a clip that is no longer the channel's.
    if (mpLayout) {
        bool shown = false, replaced = false;
        for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(source->fullId())) {
            shown = shown || tile->streamer().data() == worker;
            replaced = replaced || !tile->streamer().isNull();
        }
        if (replaced && !shown) {
            LOG_RTSP << this << "slot_nextClip" << channel << "from a stream no tile shows: ignored";
            return;
        }
    }
    // Where the ended clip left off: the request the stream was handed last.
    const PlayTimes ended = mmPlayTimes.value(playTimesKey(node->name(), source->siteId(), source->channelNumber()));
    bool goesOn = false;
    if (mbPlaying && ended.stop != 0) {
        tsRunOut runOut;
        runOut.worker = worker;
        runOut.recorder = node;
        runOut.channel = source;
        runOut.moment = direction() > 0 ? ended.stop : ended.start;
        // A session the recorder ended well inside the clip (a session limit, a drop) goes on from where
        // its stream stopped, not past the rest of the clip.
        const qint64 stopped = worker->lastPlayTimeMs();
        if (!isEric(node) && stopped > ended.start && stopped < ended.stop &&
            (direction() > 0 ? ended.stop - stopped : stopped - ended.start) > kCutShortMs)
            runOut.moment = stopped;
        runOut.streamAt = runOut.moment;
        const bool was = mbEvaluating;
        mbEvaluating = true;
        goesOn = playOn(runOut, true);
        mbEvaluating = was;
    }
    if (!goesOn) {
        LOG_RTSP << this << "slot_nextClip" << channel << "no next clip found";
        endChannel(source, node, direction() > 0 ? ended.stop : ended.start);
    }
    restartWhenPageIdle();
    if (!mbEvaluating && mbSettleMissed)
        slot_daySettled();
}

void PlayController::slot_streamLost(int siteId, int channel, QString why)
{
    ScopeTracer trace(this, QStringLiteral("slot_streamLost"), why);
    auto *worker = qobject_cast<RTSPStreamer *>(sender());
    const tpNetNode node = worker ? worker->mpNode : tpNetNode();
    const tpVideoNode ref = node ? node->videoNode(siteId, channel) : tpVideoNode();
    if (!mbPlaying || !ref || !mpLayout)
        return;
    tpVideoNode source = gpSettingsDb ? gpSettingsDb->resolveVideoNode(ref) : tpVideoNode();
    if (!source)
        source = ref;
    // Only the stream a tile shows is set up again.
    bool shown = false;
    for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(source->fullId()))
        shown = shown || tile->streamer().data() == worker;
    if (!shown) {
        LOG_RTSP << this << "slot_streamLost" << channel << "from a stream no tile shows: ignored";
        return;
    }
    const QString id = channelOf(source);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    tsLosses &losses = mhLosses[id];
    losses.streak = losses.handedMs != 0 && now - losses.handedMs < kLostStreakMs ? losses.streak + 1 : 1;
    const qint64 wait = losses.streak <= 1 ? 0 : losses.streak == 2 ? kLostRetryMs : kLostRetryLongMs;
    tsRunOut runOut;
    runOut.worker = worker;
    runOut.recorder = node;
    runOut.channel = source;
    runOut.moment = wallMs();
    runOut.streamAt = 0; // at the wall's moment, wherever its stream's clock stopped
    runOut.retryAtMs = now + wait;
    runOut.lost = why + QStringLiteral(" - setting the session up again...");
    LOG_RTSP << this << "slot_streamLost" << channel << why << "set up again in" << wait << "ms";
    mmRunOuts.remove(id);
    if (wait > 0) {
        mmRunOuts.insert(id, runOut);
        showWait(source, runOut.lost);
        if (!mnTimerId)
            startTimer(1000 / qAbs(mnPlaySpeed));
        return;
    }
    const bool was = mbEvaluating;
    mbEvaluating = true;
    const bool goesOn = playOn(runOut);
    mbEvaluating = was;
    if (!goesOn)
        endChannel(source, node, runOut.moment);
    if (!mbEvaluating && mbSettleMissed)
        slot_daySettled();
}

void PlayController::handClip(const tpNetNode &apNode, const tpVideoNode &apSource, RTSPStreamer *apWorker,
                              const RecordingSegmentRecord &aClip, qint64 alMoment, bool abResync)
{
    LOG_RTSP << this << "slot_nextClip" << apSource->channelNumber() << "found clip at"
             << aClip.start.toString(QStringLiteral("HH:mm:ss"));
    noteClip(apNode, apSource, aClip);
    PlayTimes times = requestOf(aClip);
    // Forwards the stream keeps its clock, unless it waited while the wall went on: then it goes on at
    // the wall's moment, waiting through a gap as the others do. Backwards it goes on from the moment
    // its clip ended (or the wall's), waiting back through a gap: what it asks lies before it.
    if (abResync || direction() < 0)
        times.base = alMoment;
    // A stream whose clock ran on past the clip (a recorder that served more than it was asked)
    // goes on at the moment, not beyond the clip's end.
    else if (apWorker->lastPlayTimeMs() > times.stop - tcPlayOnRule::kMinClipMs)
        times.base = alMoment;
    times.numChannels = mmNodes.size();
    times.gmtOffset = apNode->offsetAt(times.start);
    mmPlayTimes.insert(playTimesKey(apNode->name(), apSource->siteId(), apSource->channelNumber()), times);
    showWait(apSource, QString());
    apWorker->setPlayback(times);
}

bool PlayController::startLate(const tpNetNode &apNode, const tpVideoNode &apSource, const RecordingSegmentRecord &aClip)
{
    if (!mpLayout)
        return false;
    const qint64 shown = wallMs();
    const qint64 end = clipEnd(aClip);
    if (direction() > 0 ? end < shown + tcPlayOnRule::kMinClipMs
                        : aClip.start.toMSecsSinceEpoch() > shown - tcPlayOnRule::kMinClipMs)
        return false; // the wall went past it meanwhile
    const qint64 base = shown;
    LOG_RTSP << this << "startLate" << apSource->channelNumber() << "found clip at"
             << aClip.start.toString(QStringLiteral("HH:mm:ss"));
    noteClip(apNode, apSource, aClip);
    const QString key = playTimesKey(apNode->name(), apSource->siteId(), apSource->channelNumber());
    PlayTimes times = requestOf(aClip);
    times.base = base;
    times.numChannels = mmNodes.size() - LayoutTiles(*mpLayout).floatingViewerCount();
    times.gmtOffset = apNode->offsetAt(base);
    mmPlayTimes.insert(key, times);
    showWait(apSource, QString());
    bool started = false;
    for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(apSource->fullId())) {
        tile->showMessage(QString());
        // A worker the tile holds was not started for want of a clip (or plays no more): it goes, and
        // the tile's stream starts on the clip.
        if (tile->streamer())
            tile->sendStreamCommand(false, false);
        tile->sendStreamCommand(true, false);
        started = true;
    }
    if (started && !mnTimerId)
        startTimer(1000 / qAbs(mnPlaySpeed));
    return started;
}

QString PlayController::waitText(const tsPlayOn &aPlan, qint64 alMoment) const
{
    if (aPlan.step == tsPlayOn::eWait && !aPlan.failure.isEmpty()) {
        // A tile has one line: the recorder's own words of an HTTP failure, not the address.
        QString why = aPlan.failure;
        const int said = why.lastIndexOf(QLatin1String("server replied: "));
        if (said >= 0 && said + 16 < why.size())
            why = why.mid(said + 16);
        return QStringLiteral("Recording search failed: %1").arg(why);
    }
    if (aPlan.step == tsPlayOn::eWait)
        return waitingAfter(alMoment);
    return QStringLiteral("Searching recordings of %1").arg(aPlan.day.toString(QStringLiteral("MM/dd/yy")));
}

QString PlayController::endedText(const tsPlayOn &aPlan, qint64 alMoment)
{
    if (aPlan.step == tsPlayOn::eEnd && aPlan.retryAtMs == 0)
        return QString::fromLatin1(kNoMoreClips);
    return waitingAfter(alMoment);
}

void PlayController::tellEnded(const tpVideoNode &apSource, const QString &astrWhy, bool abTurnOnly)
{
    if (!mpLayout)
        return;
    const bool waits = astrWhy.startsWith(QLatin1String(kWaitingAfter));
    for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(apSource->fullId())) {
        const QString said = tile->messageText();
        const bool turned = waits ? said == QLatin1String(kNoMoreClips) : said.startsWith(QLatin1String(kWaitingAfter));
        if (abTurnOnly ? turned : said != astrWhy)
            tile->showMessage(astrWhy, false);
    }
}

void PlayController::showWait(const tpVideoNode &apSource, const QString &astrWhy)
{
    if (mpLayout && apSource)
        for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(apSource->fullId()))
            tile->showPlaybackWait(astrWhy);
}

bool PlayController::playOn(const tsRunOut &aRunOut, bool abJustEnded)
{
    const QString id = channelOf(aRunOut.channel);
    mmRunOuts.remove(id);
    tsRunOut runOut = aRunOut;
    if (runOut.worker && !abJustEnded) {
        // Only a worker that a tile still plays goes on.
        bool shown = false;
        if (mpLayout)
            for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(runOut.channel->fullId()))
                shown = shown || tile->streamer().data() == runOut.worker;
        if (!shown)
            return true; // nothing to end either: its tile moved on
    }
    // A channel that waited goes on at the moment shown, not where it stopped, when the wall went on
    // meanwhile (one without a stream starts there). Its stream's clock is told so whenever the
    // moment lies away from where that clock stopped, also after a wait resumed earlier.
    if (!abJustEnded || !runOut.worker) {
        const qint64 shown = wallMs();
        const qint64 from = direction() > 0 ? qMax(runOut.moment, shown) : qMin(runOut.moment, shown);
        if (qAbs(from - runOut.moment) > kResyncMs || !runOut.worker)
            runOut.moment = from;
    }
    const bool resync = runOut.worker && qAbs(runOut.moment - runOut.streamAt) > kResyncMs;
    for (int round = 0; round < 4; ++round) {
        const tsPlayOn plan = askFor(runOut.recorder, runOut.channel, runOut.moment, direction(), kRetryMs);
        switch (plan.step) {
        case tsPlayOn::ePlay:
            if (runOut.worker) {
                handClip(runOut.recorder, runOut.channel, runOut.worker, plan.clip, runOut.moment, resync);
                if (!runOut.lost.isEmpty()) {
                    // Said until a picture comes.
                    mhLosses[id].handedMs = QDateTime::currentMSecsSinceEpoch();
                    showWait(runOut.channel, runOut.lost);
                }
                return true;
            }
            if (startLate(runOut.recorder, runOut.channel, plan.clip))
                return true;
            runOut.moment = wallMs();
            continue; // passed meanwhile: from the moment shown
        case tsPlayOn::eEnd:
            return false;
        default:
            // The stream waits on its last picture and says for what.
            runOut.retryAtMs = plan.step == tsPlayOn::eWait ? plan.retryAtMs : 0;
            runOut.lost.clear();
            mmRunOuts.insert(id, runOut);
            showWait(runOut.channel, waitText(plan, runOut.moment));
            return true;
        }
    }
    runOut.retryAtMs = QDateTime::currentMSecsSinceEpoch() + kRetryMs;
    mmRunOuts.insert(id, runOut);
    return true;
}

void PlayController::endChannel(const tpVideoNode &apSource, const tpNetNode &apRecorder, qint64 alMoment)
{
    apSource->mnCurrentSegment = direction() < 0 ? -1 : apSource->mlSegments.size();
    mmRunOuts.remove(channelOf(apSource));
    showWait(apSource, QString());
    for (auto it = mmNodes.begin(); it != mmNodes.end(); ++it) {
        if (!it.value() || it.value()->fullId() != apSource->fullId())
            continue;
        const tsPlayOn plan =
            apRecorder && alMoment != 0 ? planFor(apRecorder, apSource, alMoment, direction(), kRetryMs) : tsPlayOn();
        tellEnded(apSource, endedText(plan, alMoment), false);
        if (mpLayout)
            for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(apSource->fullId()))
                tile->sendStreamCommand(false, false);
        mmNodes.erase(it);
        break;
    }
    mhRanOut.insert(channelOf(apSource));
    if (apRecorder && alMoment != 0) {
        tsRunOut ended;
        ended.recorder = apRecorder;
        ended.channel = apSource;
        ended.moment = alMoment;
        mmEnded.insert(channelOf(apSource), ended);
    }
    if (mmNodes.isEmpty() && !endedAwaiting())
        stopTimer();
}

void PlayController::resumeEnded(bool abAsk)
{
    if (!mpLayout)
        return;
    const QMap<QString, tpVideoNode> page = LayoutTiles(*mpLayout).pageNodes();
    const QMap<QString, tsRunOut> ended = mmEnded;
    for (auto it = ended.cbegin(); it != ended.cend(); ++it) {
        const tsRunOut &e = it.value();
        const qint64 shown = wallMs();
        const qint64 from = direction() > 0 ? qMax(e.moment, shown) : qMin(e.moment, shown);
        QString uuid;
        for (auto p = page.cbegin(); p != page.cend(); ++p)
            if (p.value() && channelOf(p.value()) == it.key())
                uuid = p.key();
        if (uuid.isEmpty())
            continue; // not on the page shown
        const tsPlayOn plan = planFor(e.recorder, e.channel, from, direction(), kRetryMs);
        // On a day still being recorded, asked again once the wall comes to what it knew, and now
        // and then meanwhile.
        if (abAsk && (plan.step == tsPlayOn::eAsk || (plan.step == tsPlayOn::eEnd && plan.retryAtMs != 0 &&
                                                      QDateTime::currentMSecsSinceEpoch() >= plan.retryAtMs)))
            mpDaySearch->request(e.recorder, e.channel, plan.day);
        if (plan.step != tsPlayOn::ePlay) {
            tellEnded(e.channel, endedText(plan, from), true);
            continue;
        }
        // A later answer holds a recording after where it ended: it plays on.
        mmEnded.remove(it.key());
        mhRanOut.remove(it.key());
        mmNodes.insert(uuid, page.value(uuid));
        if (!startLate(e.recorder, e.channel, plan.clip))
            mmEnded.insert(it.key(), e);
    }
}

void PlayController::restartWhenPageIdle()
{
    const tpLayoutRecord current = mHost.currentLayout ? mHost.currentLayout() : mpLayout;
    if (mbPlaying && !mStart.waiting && mmRunOuts.isEmpty() &&
        (!current || LayoutTiles(*current).currentPageNodes().isEmpty()))
        jumpTo(QDateTime::fromMSecsSinceEpoch(wallMs()), true);
}

void PlayController::slot_daySettled()
{
    if (mbEvaluating) {
        mbSettleMissed = true;
        return;
    }
    do {
        mbSettleMissed = false;
        if (!mbPlaying)
            return;
        if (mStart.waiting) {
            if (!awaitDays(startNodes(), mStart.time.toMSecsSinceEpoch()))
                finishStart();
            continue;
        }
        // Channels waiting for their next clip; one whose session was lost waits for its turn.
        mbEvaluating = true;
        const QMap<QString, tsRunOut> runOuts = mmRunOuts;
        QList<tsRunOut> ended;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const tsRunOut &runOut : runOuts)
            if ((runOut.lost.isEmpty() || runOut.retryAtMs <= now) && !playOn(runOut))
                ended << runOut;
        const bool joined = !mmJoining.isEmpty() && !awaitDays(mmJoining, wallMs());
        mbEvaluating = false;
        for (const tsRunOut &runOut : qAsConst(ended)) {
            LOG_RTSP << this << "slot_nextClip" << runOut.channel->channelNumber() << "no next clip found";
            endChannel(runOut.channel, runOut.recorder, runOut.moment);
        }
        if (joined) {
            mmJoining.clear();
            jumpTo(QDateTime::fromMSecsSinceEpoch(wallMs()), true);
            continue;
        }
        resumeEnded();
        if (!ended.isEmpty())
            restartWhenPageIdle();
        if (mHost.updateRecordBar)
            mHost.updateRecordBar();
    } while (mbSettleMissed);
}

void PlayController::slot_pageShown()
{
    checkShownChannels();
}

bool PlayController::checkShownChannels()
{
    const tpLayoutRecord layout = mpLayout ? mpLayout : (mHost.currentLayout ? mHost.currentLayout() : tpLayoutRecord());
    if (!mbPlaying || mStart.waiting || mbEvaluating || !layout)
        return false;
    const QMap<QString, tpVideoNode> page = LayoutTiles(*layout).pageNodes();
    const QDateTime position = playPosition();
    const qint64 at = wallMs();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool restart = false;
    QList<tsRunOut> ended;
    forgetLeftChannels(layout, page);
    mbEvaluating = true;
    // Channels come onto the page since the start (a grid or page change): their day first, then
    // the wall starts again at the moment shown.
    for (auto it = page.cbegin(); it != page.cend(); ++it)
        if (it.value() && !mhPlaced.contains(channelOf(it.value())))
            mmJoining.insert(it.key(), it.value());
    if (!mmJoining.isEmpty()) {
        restart = !awaitDays(mmJoining, at);
    } else {
        // Waits whose time came.
        const QMap<QString, tsRunOut> runOuts = mmRunOuts;
        for (const tsRunOut &runOut : runOuts)
            if (runOut.retryAtMs != 0 && runOut.retryAtMs <= now && !playOn(runOut))
                ended << runOut;
        for (const tpVideoNode &ref : page) {
            tpVideoNode channel;
            tpNetNode recorder;
            if (!resolve(ref, channel, recorder) || !recorder->needsTimeInfo())
                continue;
            // The day shown, for the bar: searched when never told, once after it ended, and
            // every few minutes while it is being recorded or its list may still grow.
            const QDate shown = position.date();
            const tsPlayDay day = mpDaySearch->dayState(recorder, channel, shown);
            const bool failedLately = day.failedMs != 0 && now - day.failedMs < tcPlayOnRule::kFailRetryMs;
            if (!day.pending && !failedLately &&
                tcPlayOnRule::showAgain(day, day.askedMs, shown, now, recorder->clockAheadMs(now), kBarRefreshMs))
                mpDaySearch->request(recorder, channel, shown);
            // Near the end of the clip played, what follows it.
            const int i = channel->mnCurrentSegment;
            const QString id = channelOf(channel);
            if (mhRanOut.contains(id) || mmRunOuts.contains(id))
                continue;
            meetRecording(recorder, channel, at);
            if (i < 0 || i >= channel->mlSegments.size())
                continue;
            const RecordingSegmentRecord &clip = channel->mlSegments.at(i);
            const qint64 edge = direction() > 0 ? clipEnd(clip) : clip.start.toMSecsSinceEpoch();
            if (qAbs(edge - at) > kAheadMs)
                continue;
            const tsPlayOn plan = planFor(recorder, channel, edge, direction(), kAheadRetryMs);
            if (plan.step == tsPlayOn::eAsk)
                mpDaySearch->request(recorder, channel, plan.day);
        }
    }
    mbEvaluating = false;
    for (const tsRunOut &runOut : qAsConst(ended))
        endChannel(runOut.channel, runOut.recorder, runOut.moment);
    if (!restart)
        resumeEnded(true);
    if (restart) {
        mmJoining.clear();
        jumpTo(QDateTime::fromMSecsSinceEpoch(at), true);
        return true;
    }
    if (mbSettleMissed)
        slot_daySettled();
    return false;
}

void PlayController::forgetLeftChannels(const tpLayoutRecord &apLayout, const QMap<QString, tpVideoNode> &amPage)
{
    // A channel no tile shows any more keeps no session: its tiles on other pages stop (one a grid
    // change moved there still plays), and its request goes, so that a tile showing it again waits for
    // the wall, which starts it at its moment.
    const QSet<QString> shown = channelsOf(amPage);
    const QSet<QString> placed = mhPlaced;
    QSet<QString> left;
    for (const QString &id : placed)
        if (!shown.contains(id))
            left.insert(id);
    if (left.isEmpty())
        return;
    for (const tpVideoViewer &tile : LayoutTiles(*apLayout).allViewers())
        if (tile->source() && tile->hasStream() && left.contains(channelOf(tile->source())))
            tile->sendStreamCommand(false, false);
    for (const QString &id : qAsConst(left)) {
        mhPlaced.remove(id);
        mmRunOuts.remove(id);
        mhLosses.remove(id);
        for (const tpVideoNode &ref : qAsConst(mmNodes)) {
            tpVideoNode channel;
            tpNetNode recorder;
            if (!resolve(ref, channel, recorder) || channelOf(channel) != id)
                continue;
            mmPlayTimes.remove(playTimesKey(recorder->name(), channel->siteId(), channel->channelNumber()));
        }
    }
}

void PlayController::meetRecording(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alAt)
{
    // Backwards, a stream waiting for an earlier clip while the wall is past what its day's list
    // knew: the recorder may have recorded on since. The day is asked again now and then, and a
    // later recording is handed at once (the wall meets the recording where it is).
    const PlayTimes times =
        mmPlayTimes.value(playTimesKey(apRecorder->name(), apChannel->siteId(), apChannel->channelNumber()));
    // An eric recorder waits by itself and starts its channels together: left as handed. A stream
    // that plays its clip (the wall may lag it) is left to it: only one that waits is met.
    if (direction() >= 0 || times.stop == 0 || times.speed >= 0 || times.stop >= alAt - kResyncMs || !mpLayout ||
        isEric(apRecorder))
        return;
    RTSPStreamer *worker = workerOf(apChannel);
    if (!worker || !worker->waitsForClip())
        return;
    const tsPlayOn plan = planFor(apRecorder, apChannel, alAt, -1, kRetryMs);
    if (plan.step == tsPlayOn::eAsk)
        mpDaySearch->request(apRecorder, apChannel, plan.day);
    else if (plan.step == tsPlayOn::ePlay && clipEnd(plan.clip) > times.stop + kResyncMs)
        handClip(apRecorder, apChannel, worker, plan.clip, alAt, true);
}

void PlayController::cancelWaits()
{
    mStart.waiting = false;
    for (const tsRunOut &runOut : qAsConst(mmRunOuts))
        showWait(runOut.channel, QString());
    mmRunOuts.clear();
    mmJoining.clear();
}

// ---------------------------------------------------------------- speed, pause, buttons

void PlayController::setSpeed(int aiSpeed)
{
    ScopeTracer trace(this, QStringLiteral("setSpeed"));
    if (qAbs(aiSpeed) > 16 || aiSpeed == speed())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    dropSwaps();
    if (aiSpeed == 0) {
        // A pause is kept as asked: the speed to go on at stays.
        mbPaused = true;
        mWall.setPaused(true, now);
        emit sig_speedChanged(0);
        play(false);
        return;
    }
    const int was = direction();
    mbPaused = false;
    mnPlaySpeed = aiSpeed;
    mWall.setSpeed(aiSpeed);
    mWall.setPaused(false, now);
    emit sig_speedChanged(aiSpeed);
    const tpLayoutRecord layout =
        mpLayout ? mpLayout : (mHost.currentLayout ? mHost.currentLayout() : tpLayoutRecord());
    QSet<RTSPStreamer *> setUp;
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(layout, true)) {
        RTSPStreamer *worker = tile->streamer().data();
        if (!worker || setUp.contains(worker))
            continue;
        if (setUpHeldAgain(tile, was))
            setUp.insert(worker);
        else
            worker->setPlaybackSpeed(aiSpeed);
    }
    startTimer(1000 / qAbs(aiSpeed));
    if (direction() != was)
        turnAround();
    else if (!mbEvaluating && mbSettleMissed)
        slot_daySettled();
    chooseStreams();
}

bool PlayController::setUpHeldAgain(const tpVideoViewer &apTile, int aiWayBefore)
{
    const tpRTSPStreamer worker = apTile->streamer();
    tpVideoNode channel;
    tpNetNode recorder;
    if (!mbPlaying || mStart.waiting || !worker || !worker->isPlaybackWorker() || !apTile->source() ||
        !resolve(apTile->source(), channel, recorder) || isEric(recorder) || recorder->isQrCode())
        return false;
    // A channel waiting for its clip goes on by the turn's rule; a stream that played its session
    // turns and resumes on it, unless it turns backwards at its clip's start; one that waits for its
    // clip or was lost is handed one anyway.
    const QString id = channelOf(channel);
    if (mmRunOuts.contains(id) || mhRanOut.contains(id) || worker->waitsForClip() || worker->isLost())
        return false;
    const PlayTimes handed = worker->handedTimes();
    const qint64 at = wallMs();
    if (worker->sessionPlayed()) {
        // A recorder turned backwards within a clip's first second plays it from its end: near its
        // start the part before the moment is set up instead.
        const qint64 start = handed.start > handed.base ? handed.start : handed.base;
        const qint64 told = worker->lastPlayTimeMs();
        if (aiWayBefore < 0 || direction() > 0 || handed.speed < 0 || start == 0 ||
            (told != 0 && told - start >= kTurnNearStartMs))
            return false;
    } else {
        // Its session was set up for the wall as it was when it was handed: the way, and the moment
        // (while paused the wall stood there).
        const int way = handed.speed < 0 ? -1 : handed.speed > 0 ? 1 : aiWayBefore;
        const qint64 from = handed.base != 0 ? handed.base : worker->lastPlayTimeMs();
        if (way == direction() && (from == 0 || qAbs(from - at) <= kResyncMs))
            return false;
    }
    LOG_RTSP << this << "setUpHeldAgain" << channel->channelNumber() << "handed" << handed.toString()
             << "- again at" << hhmmss(at) << (direction() < 0 ? "backwards" : "forwards");
    tsRunOut runOut;
    runOut.worker = worker.data();
    runOut.recorder = recorder;
    runOut.channel = channel;
    runOut.moment = at;
    runOut.streamAt = 0; // its stream's clock is set to the wall's moment
    const bool was = mbEvaluating;
    mbEvaluating = true;
    const bool goesOn = playOn(runOut);
    mbEvaluating = was;
    if (!goesOn)
        endChannel(channel, recorder, at);
    return true;
}

void PlayController::dropSwaps()
{
    if (mbPlaying && mpConnections)
        mpConnections->dropPlaybackSwaps();
}

void PlayController::chooseStreams()
{
    if (!mbPlaying || mbPaused)
        return;
    const tpLayoutRecord layout =
        mpLayout ? mpLayout : (mHost.currentLayout ? mHost.currentLayout() : tpLayoutRecord());
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(layout, true))
        tile->chooseStream();
}

PlayTimes PlayController::requestOf(const RecordingSegmentRecord &aClip) const
{
    PlayTimes times;
    times.start = aClip.start.toMSecsSinceEpoch();
    times.stop = clipEnd(aClip);
    times.speed = mnPlaySpeed;
    times.paused = mbPaused;
    return times;
}

RTSPStreamer *PlayController::workerOf(const tpVideoNode &apChannel) const
{
    if (mpLayout && apChannel)
        for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(apChannel->fullId()))
            if (tile->streamer())
                return tile->streamer().data();
    return nullptr;
}

void PlayController::turnAround()
{
    if (!mbPlaying || mStart.waiting || !mpLayout)
        return;
    // From the wall's moment in the new direction: every channel of the page but those whose stream
    // plays its clip on (it turns by itself, and its clip's end chains it on): those waiting for the
    // recorder, those whose stream waits for a clip the wall now moves away from, and those that had
    // no more that way.
    const qint64 at = wallMs();
    const QMap<QString, tpVideoNode> page = LayoutTiles(*mpLayout).pageNodes();
    QList<tsRunOut> turned;
    for (const tpVideoNode &ref : page) {
        tpVideoNode channel;
        tpNetNode recorder;
        if (!resolve(ref, channel, recorder))
            continue;
        const QString id = channelOf(channel);
        if (mmEnded.contains(id))
            continue; // resumeEnded looks at it the new way
        tsRunOut runOut = mmRunOuts.take(id);
        if (!runOut.channel) {
            bool played = false;
            for (const tpVideoNode &n : qAsConst(mmNodes))
                played = played || (n && n->fullId() == channel->fullId());
            const PlayTimes times =
                mmPlayTimes.value(playTimesKey(recorder->name(), channel->siteId(), channel->channelNumber()));
            // Only a stream that waits for its clip (it waited the old way, so the wall now moves
            // away from it) is handed another; one that plays its clip turns on its own session.
            RTSPStreamer *worker = workerOf(channel);
            if (!played || times.stop == 0 || !worker || !worker->waitsForClip())
                continue;
            runOut.worker = worker;
            runOut.recorder = recorder;
            runOut.channel = channel;
        }
        runOut.moment = at;
        runOut.streamAt = 0; // its stream's clock is set to the moment
        runOut.retryAtMs = 0;
        turned << runOut;
    }
    const bool was = mbEvaluating;
    mbEvaluating = true;
    QList<tsRunOut> ended;
    for (const tsRunOut &runOut : qAsConst(turned))
        if (!playOn(runOut))
            ended << runOut;
    mbEvaluating = was;
    for (const tsRunOut &runOut : qAsConst(ended))
        endChannel(runOut.channel, runOut.recorder, runOut.moment);
    resumeEnded();
    if (!mbEvaluating && mbSettleMissed)
        slot_daySettled();
}

bool PlayController::endedAwaiting() const
{
    if (!mpLayout)
        return false;
    // A channel of the page with no more for now on a day its recorder still records.
    const QSet<QString> page = channelsOf(LayoutTiles(*mpLayout).pageNodes());
    for (auto it = mmEnded.cbegin(); it != mmEnded.cend(); ++it)
        if (page.contains(it.key())) {
            const tsPlayOn plan = planFor(it->recorder, it->channel, it->moment, direction(), kRetryMs);
            if (plan.step != tsPlayOn::eEnd || plan.retryAtMs != 0)
                return true;
        }
    return false;
}

void PlayController::play(bool abResume)
{
    ScopeTracer trace(this, QStringLiteral("play"));
    // What the operator paused stays paused (an export's end resumes what it paused, nothing more).
    if (abResume && mbPlaying && mbPaused)
        return;
    const tpLayoutRecord layout =
        mpLayout ? mpLayout : (mHost.currentLayout ? mHost.currentLayout() : tpLayoutRecord());
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(layout, true))
        tile->playPause(abResume);
}

void PlayController::slot_playSpeed(int aiSpeed)
{
    setSpeed(aiSpeed);
}

void PlayController::slot_playerButtonClicked(int aiIndex)
{
    static const char *const kNames[] = {"jump back",    "fast reverse", "reverse",     "pause",
                                         "play",         "fast forward", "jump forward"};
    if (aiIndex < 0 || aiIndex > 6)
        return;
    LOG_USER << kNames[aiIndex] << "clicked";
    switch (aiIndex) {
    case 0:
        jumpTo(playPosition().addSecs(-60));
        break;
    case 1:
        setSpeed(speed() < 0 ? speed() * 2 : -2);
        break;
    case 2:
        setSpeed(-1);
        break;
    case 3:
        setSpeed(0);
        break;
    case 4:
        setSpeed(1);
        // In playback the speed change resumes; live tiles are resumed here.
        if (!(mbPlaying && !mbPaused)) {
            if (!mnTimerId)
                startTimer(1000);
            play(true);
        }
        break;
    case 5:
        setSpeed(speed() < 1 ? 2 : speed() * 2);
        break;
    case 6:
        jumpTo(playPosition().addSecs(60));
        break;
    }
}

// ---------------------------------------------------------------- jumps and clock

QDateTime PlayController::playPosition() const
{
    if (mdtStatusTime.isValid())
        return mdtStatusTime.addMSecs(-mdtStatusTime.time().msec());
    return QDateTime(QDate::currentDate(), QTime(0, 0).addSecs(mnSeconds), Qt::LocalTime);
}

qint64 PlayController::wallMs() const
{
    return mWall.isPlaced() ? mWall.moment() : playPosition().toMSecsSinceEpoch();
}

void PlayController::placeWall(const QDateTime &adtMoment)
{
    mWall.place(adtMoment.toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch());
    // Streams made before (of an earlier start, or a floating tile's old timeline) do not move it.
    mnWallFirstStream = RTSPStreamer::nextSerial();
    mdtStatusTime = adtMoment;
    mnSeconds = secondsOfDay(adtMoment);
    if (mHost.showPlayTime)
        mHost.showPlayTime(adtMoment);
}

void PlayController::jumpToTime(int aiSeconds)
{
    // The slider and the thumbnails name a second of the day the wall shows.
    const QDate day = playPosition().date();
    const int days = aiSeconds >= 0 ? aiSeconds / 86400 : -((86399 - aiSeconds) / 86400);
    const int inDay = aiSeconds - days * 86400;
    // A time of an hour shown twice is its first showing; one a change skipped, as the clock before
    // the change reads it.
    jumpTo(localMoment(day.addDays(days), QTime(0, 0).addSecs(inDay)));
}

void PlayController::jumpTo(const QDateTime &adtMoment, bool abKeepRanOut)
{
    ScopeTracer trace(this, QStringLiteral("jumpToTime"), adtMoment.toString(QStringLiteral("HH:mm:ss")));
    // Nothing of before waits on: the streams stop now.
    cancelWaits();
    mnSeconds = secondsOfDay(adtMoment);
    stopStreams();
    mdtPlayTime = adtMoment;
    if (mHost.updateRecordBar)
        mHost.updateRecordBar();
    stopTimer();
    mbKeepRanOut = abKeepRanOut;
    startPlayback(mdtPlayTime, false);
    mbKeepRanOut = false;
}

void PlayController::timerEvent(QTimerEvent *apEvent)
{
    if (apEvent->timerId() != mnTimerId) {
        QObject::timerEvent(apEvent);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 previous = mlLastTick;
    mlLastTick = now;
    if (mbPlaying && mWall.isPlaced()) {
        // The wall goes on as its tiles play: what each one's stream told last.
        QHash<quint64, tsToldMoment> told;
        const tpLayoutRecord layout =
            mpLayout ? mpLayout : (mHost.currentLayout ? mHost.currentLayout() : tpLayoutRecord());
        for (const tpVideoViewer &tile : LayoutMgr::playingViewers(layout, true)) {
            const tpRTSPStreamer worker = tile->streamer();
            if (worker && worker->serial() >= mnWallFirstStream)
                told.insert(worker->serial(), {worker->lastPlayTimeMs(), worker->lastPlayTimeAtMs()});
        }
        mdtStatusTime = QDateTime::fromMSecsSinceEpoch(mWall.tick(told, now));
        mnSeconds = secondsOfDay(mdtStatusTime);
        if (mHost.showPlayTime)
            mHost.showPlayTime(mdtStatusTime);
    }
    if (checkShownChannels())
        return; // the wall started again
    if (mHost.updateRecordBar)
        mHost.updateRecordBar();
    const int delta = mbPaused ? 0 : int(qAbs(mnPlaySpeed) * (now - previous));
    emit sig_playTimer(mnSeconds, delta);
}

// ---------------------------------------------------------------- eric synchronised start

void PlayController::slot_playResponse(QString name, int channel)
{
    ScopeTracer trace(this, QStringLiteral("slot_playResponse"), QStringLiteral("%1 %2").arg(name).arg(channel));
    if (!mbPlaying || !gpSettingsDb)
        return;
    const tpNetNode node = gpSettingsDb->findNode(name);
    if (!isEric(node))
        return;
    const qint64 bit = qint64(1) << (channel % 32);
    node->mlEricDoneMask |= bit;
    node->mlEricWaitMask |= bit;
    LOG_CONN << "Eric play response. mask:" << QString::number(node->mlEricDoneMask, 2)
             << "wait for mask:" << QString::number(node->mlEricWaitMask, 2);
    if (node->mlEricDoneMask != node->mlEricWaitMask || !mpConnections)
        return;
    if (auto eric = mpConnections->getConnection(name).objectCast<EricConnection>())
        eric->startPlayback(quint64(node->mlEricWaitMask));
}

void PlayController::sendRtspPlay(const QString &astrName)
{
    ScopeTracer trace(this, QStringLiteral("sendRtspPlay"));
    const tpNetNode node = gpSettingsDb ? gpSettingsDb->findNode(astrName) : tpNetNode();
    const auto conn = node && mpConnections ? mpConnections->getConnection(astrName) : QSharedPointer<HttpConnection>();
    if (!node || !conn)
        return;
    QMap<int, tpRTSPStreamer> workers;
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(mpLayout, true)) {
        if (tile->sourceName() != node->name())
            continue;
        tpRTSPStreamer worker = tile->streamer();
        if (!worker && tile->source())
            worker = mpConnections->getStreamer(node->streamRecord(false, tile->source()->channelNumber(), -1), conn,
                                                tile.data(), false);
        if (!worker) {
            qWarning() << "Warning:" << this << "sendRtspPlay" << "could not send RTSP play command(s) on" << astrName;
            continue;
        }
        workers.insert(worker->mRecord.channel, worker);
    }
    if (!workers.contains(0)) {
        const auto eric = conn.objectCast<EricConnection>();
        const tpRTSPStreamer first = eric ? eric->findChannelSession(0) : tpRTSPStreamer();
        if (first)
            first->sendRtspPlay();
        else
            qWarning() << "Warning! Tried to start playback without channel 0!";
    }
    for (const tpRTSPStreamer &worker : workers)
        worker->sendRtspPlay();
}

// ---------------------------------------------------------------- export and leaving

void PlayController::stopStreams()
{
    // The connections go down with the streams: the days asked of them are asked again by the
    // start that follows, not waited for (a question held for the connect would wait for ever).
    mpDaySearch->dropAsked();
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
}

void PlayController::suspendForExport()
{
    cancelWaits();
    stopStreams();
    mdtResumeTime = playPosition();
}

void PlayController::resumeAfterExport()
{
    cancelWaits();
    stopStreams();
    // The wall goes on as it was: at its speed, paused when it was.
    mbKeepAsked = true;
    startPlayback(mdtResumeTime, true);
    mbKeepAsked = false;
}

void PlayController::stopPlayback()
{
    ScopeTracer trace(this, QStringLiteral("stopPlayback"));
    stopTimer();
    cancelWaits();
    mpDaySearch->clear();
    mhPlaced.clear();
    mhRanOut.clear();
    mmEnded.clear();
    mhLosses.clear();
    mWall = tcWallMoment();
    mdtStatusTime = QDateTime();
    mstrError.clear();
    mbPlaying = false;
    mmPlayTimes.clear();
    mmNodes.clear();
    disconnect(this, nullptr, nullptr, nullptr);
    LayoutMgr::closeFloatingViewers(mpLayout);
    mpLayout.reset();
}

int PlayController::pendingSearches() const
{
    int count = 0;
    for (const tpVideoNode &ref : mmNodes) {
        const tpVideoNode channel = gpSettingsDb && ref ? gpSettingsDb->resolveVideoNode(ref) : ref;
        if (channel && channel->siteId() <= 0)
            ++count;
    }
    return count;
}

bool PlayController::runDateDialog(QWidget *apParent, const tpLayoutRecord &apLayout, QDateTime &arTime,
                                   QByteArray &arBar)
{
    SetPlaybackDlg dlg(apParent, apLayout, this);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // The window stops the streams next: nothing of the running playback waits on.
    cancelWaits();
    arTime = dlg.dateTime();
    arBar = dlg.shownBar();
    return true;
}
