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
    }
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
    const qint64 start = findPlayStart(adtTime, mmNodes);
    mbPlaying = true;
    mdtPlayTime = abFresh ? adtTime : QDateTime::fromMSecsSinceEpoch(start);
    // The moment shown, date and time, until the status bar shows the streams' own.
    mdtStatusTime = mdtPlayTime;
    mnSeconds = secondsOfDay(mdtPlayTime);
    if (mHost.showPlayTime)
        mHost.showPlayTime(mdtPlayTime);
    mnSpeed = 1;
    emit sig_speedChanged(1);
    playFirstClip(start, mpLayout ? LayoutTiles(*mpLayout).pageNodes() : QMap<QString, tpVideoNode>());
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
    const int index = source->mnCurrentSegment + (mnSpeed < 0 ? -1 : 1);
    source->mnCurrentSegment = index;
    if (index >= 0 && index < source->mlSegments.size()) {
        const RecordingSegmentRecord &clip = source->mlSegments.at(index);
        LOG_RTSP << this << "slot_nextClip" << channel << "found clip at"
                 << clip.start.toString(QStringLiteral("HH:mm:ss"));
        PlayTimes times;
        times.start = clip.start.toMSecsSinceEpoch();
        times.stop = times.start + qint64(clip.len) * 1000;
        times.speed = mnSpeed;
        times.numChannels = mmNodes.size();
        times.gmtOffset = node->offsetAt(times.start);
        mmPlayTimes.insert(playTimesKey(node->name(), source->siteId(), source->channelNumber()), times);
        worker->setPlayback(times);
    } else {
        LOG_RTSP << this << "slot_nextClip" << channel << "no next clip found";
        for (auto it = mmNodes.begin(); it != mmNodes.end(); ++it) {
            if (!it.value() || it.value()->fullId() != source->fullId())
                continue;
            if (mpLayout)
                for (const tpVideoViewer &tile : LayoutTiles(*mpLayout).viewersShowing(source->fullId())) {
                    tile->showMessage(QStringLiteral("No more clips available"), false);
                    tile->sendStreamCommand(false, false);
                }
            mmNodes.erase(it);
            break;
        }
        if (mmNodes.isEmpty())
            stopTimer();
    }
    const tpLayoutRecord current = mHost.currentLayout ? mHost.currentLayout() : mpLayout;
    if (mbPlaying && (!current || LayoutTiles(*current).currentPageNodes().isEmpty()))
        jumpTo(playPosition());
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

void PlayController::jumpTo(const QDateTime &adtMoment)
{
    ScopeTracer trace(this, QStringLiteral("jumpToTime"), adtMoment.toString(QStringLiteral("HH:mm:ss")));
    mnSeconds = secondsOfDay(adtMoment);
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
    mdtPlayTime = adtMoment;
    if (mHost.updateRecordBar)
        mHost.updateRecordBar();
    stopTimer();
    startPlayback(mdtPlayTime, false);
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
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
    mdtResumeTime = playPosition();
}

void PlayController::resumeAfterExport()
{
    if (mHost.stopAllStreams)
        mHost.stopAllStreams(false);
    startPlayback(mdtResumeTime, true);
}

void PlayController::stopPlayback()
{
    ScopeTracer trace(this, QStringLiteral("stopPlayback"));
    stopTimer();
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
    arTime = dlg.dateTime();
    arBar = dlg.shownBar();
    return true;
}
