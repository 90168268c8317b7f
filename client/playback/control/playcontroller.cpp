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

int secondsOfDay(const QDateTime &adtTime)
{
    return adtTime.isValid() ? adtTime.time().msecsSinceStartOfDay() / 1000 : 0;
}

// How far ahead of a clip's end the day after it is searched.
const qint64 kAheadMs = 120000;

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
        mHost.statusPlayTime = [window] {
            return window->statusBarWidget() ? window->statusBarWidget()->lastPlayTime() : QDateTime();
        };
        mHost.showPlayTime = [window](const QDateTime &adtTime) {
            if (window->statusBarWidget())
                window->statusBarWidget()->slot_playTime(adtTime);
        };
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
    if (!mbKeepRanOut)
        mhRanOut.clear();
    // Every channel the page shows takes part, however it came there.
    const QMap<QString, tpVideoNode> page = startNodes();
    for (auto it = page.cbegin(); it != page.cend(); ++it)
        if (!mmNodes.contains(it.key()))
            mmNodes.insert(it.key(), it.value());
    mbPlaying = true;
    mdtPlayTime = adtTime;
    // The moment shown, date and time, until the status bar shows the streams' own.
    mdtStatusTime = mdtPlayTime;
    mnSeconds = secondsOfDay(mdtPlayTime);
    if (mHost.showPlayTime)
        mHost.showPlayTime(mdtPlayTime);
    mnSpeed = 1;
    emit sig_speedChanged(1);
    mpDaySearch->forgetFailures();
    mStart.time = adtTime;
    mStart.fresh = abFresh;
    mStart.waiting = true;
    // The days played that were never searched are searched first; their answers finish the start.
    const bool waiting = awaitDays(page, adtTime.toMSecsSinceEpoch());
    mbSettleMissed = false;
    if (!waiting)
        finishStart();
}

void PlayController::finishStart()
{
    mStart.waiting = false;
    const qint64 start = findPlayStart(mStart.time, mmNodes);
    mdtPlayTime = mStart.fresh ? mStart.time : QDateTime::fromMSecsSinceEpoch(start);
    mdtStatusTime = mdtPlayTime;
    mnSeconds = secondsOfDay(mdtPlayTime);
    if (mdtPlayTime != mStart.time && mHost.showPlayTime)
        mHost.showPlayTime(mdtPlayTime);
    const QMap<QString, tpVideoNode> page = mpLayout ? LayoutTiles(*mpLayout).pageNodes() : QMap<QString, tpVideoNode>();
    playFirstClip(start, page);
    mhPlaced = channelsOf(page);
}

QMap<QString, tpVideoNode> PlayController::startNodes() const
{
    QMap<QString, tpVideoNode> nodes = mpLayout ? LayoutTiles(*mpLayout).pageNodes() : QMap<QString, tpVideoNode>();
    for (auto it = nodes.begin(); it != nodes.end();)
        it = mhRanOut.contains(channelOf(it.value())) ? nodes.erase(it) : it + 1;
    return nodes;
}

QDate PlayController::dayToSearch(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alMoment,
                                  int aiDirection)
{
    if (!apRecorder || !apChannel || !apRecorder->needsTimeInfo())
        return QDate();
    const qint64 ref = aiDirection < 0 ? alMoment - 1 : alMoment;
    const QDate day = QDateTime::fromMSecsSinceEpoch(ref).date();
    const auto open = [&](const QDate &aDay) {
        return !mpDaySearch->isStored(apRecorder, apChannel, aDay) && !mpDaySearch->hasFailed(apRecorder, apChannel, aDay);
    };
    if (open(day))
        return day;
    const QList<RecordingSegmentRecord> clips = apRecorder->recordingsAround(QDateTime::fromMSecsSinceEpoch(ref), apChannel);
    if (clipBeyond(clips, alMoment, aiDirection) >= 0)
        return QDate();
    const QDate next = day.addDays(aiDirection < 0 ? -1 : 1);
    return open(next) ? next : QDate();
}

bool PlayController::awaitDays(const QMap<QString, tpVideoNode> &amNodes, qint64 alMoment)
{
    const bool was = mbEvaluating;
    mbEvaluating = true;
    bool waiting = false;
    // A day answered at once may show that the next one is needed: look again until nothing moves.
    for (bool again = true; again;) {
        again = false;
        waiting = false;
        for (const tpVideoNode &ref : amNodes) {
            tpVideoNode channel;
            tpNetNode recorder;
            if (!resolve(ref, channel, recorder))
                continue;
            const QDate day = dayToSearch(recorder, channel, alMoment, 1);
            if (!day.isValid())
                continue;
            if (mpDaySearch->request(recorder, channel, day))
                waiting = true;
            else
                again = true;
        }
    }
    mbEvaluating = was;
    return waiting;
}

qint64 PlayController::findPlayStart(const QDateTime &adtTime, const QMap<QString, tpVideoNode> &amNodes)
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
        for (int i = 0; i < channel->mlSegments.size(); ++i) {
            const RecordingSegmentRecord &clip = channel->mlSegments.at(i);
            const qint64 s = clip.start.toMSecsSinceEpoch();
            if (s > t) {
                if (channel->mnCurrentSegment == -1)
                    channel->mnCurrentSegment = i;
                if (next == 0 || s < next)
                    next = s;
                break;
            }
            channel->mnCurrentSegment = i;
            if (t < s + qint64(clip.len) * 1000) {
                inside = true;
                break;
            }
        }
    }
    mlLastTick = QDateTime::currentMSecsSinceEpoch();
    if (inside)
        return t;
    return next ? next : t;
}

void PlayController::playFirstClip(qint64 alStart, const QMap<QString, tpVideoNode> &amNodes)
{
    ScopeTracer trace(this, QStringLiteral("playFirstClip"), hhmmss(alStart));
    bool found = false;
    for (const tpVideoNode &ref : amNodes) {
        tpVideoNode channel;
        tpNetNode recorder;
        if (!resolve(ref, channel, recorder))
            continue;
        bool played = false;
        for (int i = channel->mnCurrentSegment; i >= 0 && i < channel->mlSegments.size();
             i = ++channel->mnCurrentSegment) {
            const RecordingSegmentRecord &clip = channel->mlSegments.at(i);
            const qint64 end = clip.start.toMSecsSinceEpoch() + qint64(clip.len) * 1000;
            if (alStart >= end)
                continue;
            if (isEric(recorder)) {
                recorder->mlEricWaitMask |= qint64(1) << (channel->channelNumber() % 32);
                recorder->mlEricStartMs = alStart;
            }
            LOG_CONN << "found clip, ch:" << channel->channelNumber()
                     << "mask:" << QString::number(recorder->mlEricWaitMask, 2);
            PlayTimes times;
            times.base = alStart;
            times.start = clip.start.toMSecsSinceEpoch();
            times.stop = end;
            times.speed = mnSpeed;
            times.numChannels = mmNodes.size() - (mpLayout ? LayoutTiles(*mpLayout).floatingViewerCount() : 0);
            times.gmtOffset = recorder->offsetAt(alStart);
            mmPlayTimes.insert(playTimesKey(recorder->name(), channel->siteId(), channel->channelNumber()), times);
            found = true;
            played = true;
            if (mpLayout)
                for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(channel->fullId()))
                    tile->sendStreamCommand(true, false);
            break;
        }
        // A channel of the played set that has nothing to play says so on its tiles (one that ran
        // out of clips and left the set keeps its own message).
        bool inPlayedSet = false;
        for (const tpVideoNode &node : qAsConst(mmNodes))
            inPlayedSet = inPlayedSet || (node && node->fullId() == channel->fullId());
        if (!played && inPlayedSet && mpLayout)
            for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(channel->fullId()))
                tile->showMessage(QStringLiteral("No recording at or after %1")
                                      .arg(QDateTime::fromMSecsSinceEpoch(alStart)
                                               .toString(QStringLiteral("MM/dd/yy HH:mm:ss"))),
                                  false);
    }
    if (found)
        startTimer(500 / qMax(1, qAbs(mnSpeed)));
    mdtStatusTime = mdtPlayTime;
}

PlayTimes PlayController::getPlayTimes(const QString &astrName, int aiSiteId, int aiChannel) const
{
    if (!mbPlaying)
        return PlayTimes();
    PlayTimes times = mmPlayTimes.value(playTimesKey(astrName, aiSiteId, aiChannel));
    times.base = mdtPlayTime.toMSecsSinceEpoch();
    return times;
}

PlayTimes PlayController::exportPlayTimes(const QString &astrName, int aiSiteId, int aiChannel)
{
    PlayTimes times = getPlayTimes(astrName, aiSiteId, aiChannel);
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
    const int step = mnSpeed < 0 ? -1 : 1;
    const int ended = source->mnCurrentSegment;
    const int index = ended + step;
    source->mnCurrentSegment = index;
    if (index >= 0 && index < source->mlSegments.size()) {
        handClip(node, source, worker, source->mlSegments.at(index));
    } else {
        // Past the days searched: the next clip is looked for in the day played into.
        bool goesOn = false;
        if (mbPlaying && ended >= 0 && ended < source->mlSegments.size()) {
            const RecordingSegmentRecord &clip = source->mlSegments.at(ended);
            tsRunOut runOut;
            runOut.worker = worker;
            runOut.recorder = node;
            runOut.channel = source;
            runOut.moment = step > 0 ? clipEnd(clip) : clip.start.toMSecsSinceEpoch();
            runOut.direction = step;
            const bool was = mbEvaluating;
            mbEvaluating = true;
            goesOn = playOnAcrossDays(runOut);
            mbEvaluating = was;
        }
        if (!goesOn) {
            LOG_RTSP << this << "slot_nextClip" << channel << "no next clip found";
            endChannel(source);
        }
    }
    restartWhenPageIdle();
    if (!mbEvaluating && mbSettleMissed)
        slot_daySettled();
}

void PlayController::handClip(const tpNetNode &apNode, const tpVideoNode &apSource, RTSPStreamer *apWorker,
                              const RecordingSegmentRecord &aClip)
{
    LOG_RTSP << this << "slot_nextClip" << apSource->channelNumber() << "found clip at"
             << aClip.start.toString(QStringLiteral("HH:mm:ss"));
    PlayTimes times;
    times.start = aClip.start.toMSecsSinceEpoch();
    times.stop = clipEnd(aClip);
    times.speed = mnSpeed;
    times.numChannels = mmNodes.size();
    times.gmtOffset = apNode->offsetAt(times.start);
    mmPlayTimes.insert(playTimesKey(apNode->name(), apSource->siteId(), apSource->channelNumber()), times);
    apWorker->setPlayback(times);
}

bool PlayController::handNextStored(const tsRunOut &aRunOut)
{
    if (!aRunOut.worker)
        return false;
    const qint64 ref = aRunOut.direction < 0 ? aRunOut.moment - 1 : aRunOut.moment;
    const QList<RecordingSegmentRecord> clips =
        aRunOut.recorder->recordingsAround(QDateTime::fromMSecsSinceEpoch(ref), aRunOut.channel);
    const int index = clipBeyond(clips, aRunOut.moment, aRunOut.direction);
    if (index < 0)
        return false;
    aRunOut.channel->mlSegments = clips;
    aRunOut.channel->mnCurrentSegment = index;
    handClip(aRunOut.recorder, aRunOut.channel, aRunOut.worker, clips.at(index));
    return true;
}

bool PlayController::playOnAcrossDays(const tsRunOut &aRunOut)
{
    for (;;) {
        if (handNextStored(aRunOut))
            return true;
        if (!aRunOut.worker)
            return false;
        const QDate day = dayToSearch(aRunOut.recorder, aRunOut.channel, aRunOut.moment, aRunOut.direction);
        if (!day.isValid())
            return false;
        if (mpDaySearch->request(aRunOut.recorder, aRunOut.channel, day)) {
            // The stream waits on its last picture until the day's answer.
            mmRunOuts.insert(channelOf(aRunOut.channel), aRunOut);
            return true;
        }
    }
}

void PlayController::endChannel(const tpVideoNode &apSource)
{
    apSource->mnCurrentSegment = mnSpeed < 0 ? -1 : apSource->mlSegments.size();
    for (auto it = mmNodes.begin(); it != mmNodes.end(); ++it) {
        if (!it.value() || it.value()->fullId() != apSource->fullId())
            continue;
        if (mpLayout)
            for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(apSource->fullId())) {
                tile->showMessage(QStringLiteral("No more clips available"), false);
                tile->sendStreamCommand(false, false);
            }
        mmNodes.erase(it);
        break;
    }
    mhRanOut.insert(channelOf(apSource));
    if (mmNodes.isEmpty())
        stopTimer();
}

void PlayController::restartWhenPageIdle()
{
    const tpLayoutRecord current = mHost.currentLayout ? mHost.currentLayout() : mpLayout;
    if (mbPlaying && !mStart.waiting && (!current || LayoutTiles(*current).currentPageNodes().isEmpty()))
        jumpTo(playPosition(), true);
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
        // Channels whose clip ended: on into the day that came, or no more.
        mbEvaluating = true;
        const QMap<QString, tsRunOut> runOuts = mmRunOuts;
        mmRunOuts.clear();
        QList<tpVideoNode> ended;
        for (const tsRunOut &runOut : runOuts) {
            // Only a worker that a tile still plays goes on.
            bool shown = false;
            if (runOut.worker && mpLayout)
                for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(runOut.channel->fullId()))
                    shown = shown || tile->streamer().data() == runOut.worker;
            if (shown && !playOnAcrossDays(runOut))
                ended << runOut.channel;
        }
        const bool joined = !mmJoining.isEmpty() && !awaitDays(mmJoining, playPosition().toMSecsSinceEpoch());
        mbEvaluating = false;
        for (const tpVideoNode &channel : qAsConst(ended)) {
            LOG_RTSP << this << "slot_nextClip" << channel->channelNumber() << "no next clip found";
            endChannel(channel);
        }
        if (joined) {
            mmJoining.clear();
            jumpTo(playPosition(), true);
            continue;
        }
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
    const qint64 at = position.toMSecsSinceEpoch();
    const int direction = mnSpeed < 0 ? -1 : 1;
    bool restart = false;
    mbEvaluating = true;
    // Channels come onto the page since the start (a grid or page change): their day first, then
    // the wall starts again at the moment shown.
    for (auto it = page.cbegin(); it != page.cend(); ++it)
        if (it.value() && !mhPlaced.contains(channelOf(it.value())))
            mmJoining.insert(it.key(), it.value());
    if (!mmJoining.isEmpty()) {
        restart = !awaitDays(mmJoining, at);
    } else {
        // The day shown (for the bar) and, near the end of a channel's last known clip, the day after it.
        for (const tpVideoNode &ref : page) {
            tpVideoNode channel;
            tpNetNode recorder;
            if (!resolve(ref, channel, recorder))
                continue;
            QDate day = dayToSearch(recorder, channel, at, direction);
            if (day.isValid())
                mpDaySearch->request(recorder, channel, day);
            const int i = channel->mnCurrentSegment;
            if (mhRanOut.contains(channelOf(channel)) || i < 0 || i >= channel->mlSegments.size())
                continue;
            const RecordingSegmentRecord &clip = channel->mlSegments.at(i);
            const qint64 edge = direction > 0 ? clipEnd(clip) : clip.start.toMSecsSinceEpoch();
            if (qAbs(edge - at) > kAheadMs)
                continue;
            day = dayToSearch(recorder, channel, edge, direction);
            if (day.isValid())
                mpDaySearch->request(recorder, channel, day);
        }
    }
    mbEvaluating = false;
    if (restart) {
        mmJoining.clear();
        jumpTo(position, true);
        return true;
    }
    if (mbSettleMissed)
        slot_daySettled();
    return false;
}

void PlayController::cancelWaits()
{
    mStart.waiting = false;
    mmRunOuts.clear();
    mmJoining.clear();
}

// ---------------------------------------------------------------- speed, pause, buttons

void PlayController::setSpeed(int aiSpeed)
{
    ScopeTracer trace(this, QStringLiteral("setSpeed"));
    if (qAbs(aiSpeed) > 16 || aiSpeed == mnSpeed)
        return;
    mnSpeed = aiSpeed;
    emit sig_speedChanged(aiSpeed);
    if (aiSpeed == 0) {
        play(false);
        return;
    }
    const tpLayoutRecord layout =
        mpLayout ? mpLayout : (mHost.currentLayout ? mHost.currentLayout() : tpLayoutRecord());
    for (const tpVideoViewer &tile : LayoutMgr::playingViewers(layout, true))
        if (tile->streamer())
            tile->streamer()->setPlaybackSpeed(aiSpeed);
    startTimer(1000 / qAbs(aiSpeed));
}

void PlayController::play(bool abResume)
{
    ScopeTracer trace(this, QStringLiteral("play"));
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
        setSpeed(mnSpeed < 0 ? mnSpeed * 2 : -2);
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
        if (!(mbPlaying && mnSpeed != 0)) {
            if (!mnTimerId)
                startTimer(1000);
            play(true);
        }
        break;
    case 5:
        setSpeed(mnSpeed < 1 ? 2 : mnSpeed * 2);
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

void PlayController::jumpToTime(int aiSeconds)
{
    // The slider and the thumbnails name a second of the day the wall shows.
    const QDate day = playPosition().date();
    const int days = aiSeconds >= 0 ? aiSeconds / 86400 : -((86399 - aiSeconds) / 86400);
    const int inDay = aiSeconds - days * 86400;
    jumpTo(QDateTime(day.addDays(days), QTime(0, 0).addSecs(inDay), Qt::LocalTime));
}

void PlayController::jumpTo(const QDateTime &adtMoment, bool abKeepRanOut)
{
    ScopeTracer trace(this, QStringLiteral("jumpToTime"), adtMoment.toString(QStringLiteral("HH:mm:ss")));
    // Nothing of before waits on: the streams stop now.
    cancelWaits();
    mnSeconds = secondsOfDay(adtMoment);
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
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
    const QDateTime shown = mHost.statusPlayTime ? mHost.statusPlayTime() : QDateTime();
    const qint64 previous = mlLastTick;
    mlLastTick = now;
    // While the status bar shows no play time the last one shown stays the position.
    if (shown.isValid()) {
        mdtStatusTime = shown;
        mnSeconds = secondsOfDay(shown);
    }
    if (checkShownChannels())
        return; // the wall started again
    if (mHost.updateRecordBar)
        mHost.updateRecordBar();
    const int delta = int(qAbs(mnSpeed) * (now - previous));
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

void PlayController::suspendForExport()
{
    cancelWaits();
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
    mdtResumeTime = playPosition();
}

void PlayController::resumeAfterExport()
{
    cancelWaits();
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
    startPlayback(mdtResumeTime, true);
}

void PlayController::stopPlayback()
{
    ScopeTracer trace(this, QStringLiteral("stopPlayback"));
    stopTimer();
    cancelWaits();
    mpDaySearch->clear();
    mhPlaced.clear();
    mhRanOut.clear();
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
