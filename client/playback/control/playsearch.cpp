// The playback controller's recording search: time zones first, then one day
// search per pending channel; merges the answers into the day mask and the bar.
#include "playcontroller.h"

#include "appglobals.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "layoutmgr.h"
#include "layoutrecord.h"
#include "logging.h"
#include "mutexlocker.h"
#include "netnode.h"
#include "timehelpers.h"
#include "videonode.h"

namespace {
const int kBarBytes = 6000;
// This is the refresh age handed to showAgain, which compares with a strict greater-than: a stamp
// exactly 300000 ms old does not yet trigger a new search by age.
const qint64 kTodayRefreshMs = 300000;
} // namespace

// ORs the source into the target byte by byte and keeps the longer of the two lengths, so channels
// can be merged in any order. Target {1, 0} with source {0, 2, 4} gives {1, 2, 4}; a shorter
// source leaves the target's tail as it was.
void PlayController::mergeRecordBar(QByteArray &arTarget, const QByteArray &aSource)
{
    const int common = qMin(arTarget.size(), aSource.size());
    if (aSource.size() > arTarget.size())
        arTarget.append(aSource.constData() + arTarget.size(), aSource.size() - arTarget.size());
    // Taken after the append, which may move the target's buffer.
    char *out = arTarget.data();
    const char *in = aSource.constData();
    for (int i = 0; i < common; ++i)
        out[i] = char(out[i] | in[i]);
}

QStringList PlayController::pendingChannels() const
{
    tcMutexLocker lock(&mMutex);
    // keys() builds a new list, so the caller can go on using it once the lock is released.
    return mmPendingSearches.keys();
}

QStringList PlayController::timeZoneHosts() const
{
    tcMutexLocker lock(&mMutex);
    return mhTimeZoneHosts.keys();
}

// Gives each eric recorder in the played set its channel 0 as a floating viewer, unless number 0
// is already played. It runs before getRecordingInfo fills the pending map, so the added channel
// is searched in the same pass.
void PlayController::addEricChannelZero()
{
    QMap<QString, QSet<int>> groups; // eric recorder name -> channel (or site) numbers played
    QMap<QString, tpNetNode> recorders;
    for (const tpVideoNode &ref : qAsConst(mmNodes)) {
        const tpNetNode recorder = ref ? gpSettingsDb->findNode(ref->nodeName()) : tpNetNode();
        if (recorder && recorder->series() == tnConst::kFamilyEric) {
            groups[recorder->name()].insert(ref->siteId() >= 1 ? ref->siteId() : ref->channelNumber());
            recorders.insert(recorder->name(), recorder);
        }
    }
    // Walks the collected groups rather than mmNodes, because the body inserts into mmNodes.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.value().contains(0))
            continue;
        const tpVideoNode zero = gpSettingsDb->findChannel(recorders.value(it.key()), -1, 0);
        if (!zero)
            continue;
        LayoutMgr::addFloatingViewer(mpLayout, zero);
        mmNodes.insert(zero->videoUuid(), zero);
    }
}

// Returns true when there is nothing to wait for, and false when the pass ends through
// sig_searchComplete. Requests that cannot go out fail inside this call, so the signal may be
// emitted before false is returned; a receiver has to be connected beforehand.
bool PlayController::getRecordingInfo(const QDate &aDay, const tpLayoutRecord &apLayout)
{
    ScopeTracer trace(this, QStringLiteral("getRecordingInfo"));
    mstrError.clear();
    mdSearchDate = aDay;
    mpLayout = apLayout;
    if (!mpLayout || !gpSettingsDb)
        return true;
    // The start plays every channel of the page: a running played set (which loses channels that
    // ran out) is searched together with them.
    const QMap<QString, tpVideoNode> page = LayoutTiles(*mpLayout).pageNodes();
    // A played set of fewer than two channels is replaced by the page; a larger one keeps its
    // entries and gains the missing tiles below.
    if (mmNodes.size() < 2)
        mmNodes = page;
    for (auto it = page.cbegin(); it != page.cend(); ++it)
        if (!mmNodes.contains(it.key()))
            mmNodes.insert(it.key(), it.value());
    if (mmNodes.isEmpty())
        return true;
    addEricChannelZero();

    // Held while requests go out. A failing one enters onSearchError, which locks mMutex again on
    // the same thread, so the mutex has to allow that.
    tcMutexLocker lock(&mMutex);
    mabRecordBar = QByteArray(kBarBytes, '\0');
    mnDayMask = 0;
    mmPendingSearches.clear();
    mhTimeZoneHosts.clear();
    for (const tpVideoNode &ref : qAsConst(mmNodes)) {
        const tpVideoNode channel = ref ? gpSettingsDb->resolveVideoNode(ref) : tpVideoNode();
        if (!channel) {
            qWarning() << "PlayController: Channel not found in json db while getting recording times";
            continue;
        }
        const tpNetNode recorder = gpSettingsDb->findNode(channel->nodeName());
        if (!recorder || !recorder->needsTimeInfo())
            continue;
        // An eric recorder without time info keeps the client's zone and is not asked. Others are
        // entered by name, so a recorder with several channels is asked once.
        if (!recorder->hasTimeInfo()) {
            if (recorder->series() == tnConst::kFamilyEric) {
                recorder->keepClientZone();
            } else {
                mhTimeZoneHosts.insert(recorder->name(), recorder);
            }
        }
        // A fresh held list is merged at once and needs no search. The rest are queued even while
        // their recorder's zone is unknown, because the last zone answer starts whatever is
        // pending here.
        if (!updateRecordingInfo(recorder, channel, true))
            mmPendingSearches.insert(channel->fullId(), channel);
    }
    if (!mhTimeZoneHosts.isEmpty()) {
        // Answers may come back within the call, and may end the pass: ask from a copy.
        const QList<tpNetNode> hosts = mhTimeZoneHosts.values();
        for (const tpNetNode &host : hosts)
            if (askable(host, tpVideoNode()))
                host->getTimeZoneInfo(this);
        return false;
    }
    if (!mmPendingSearches.isEmpty()) {
        startDaySearches();
        return false;
    }
    return true;
}

// Merges what the recorder object holds for the channel into the day mask and the bar; false means
// the day has to be searched. With abCheckFresh false, as after an answer, the age of the list is
// not tested.
bool PlayController::updateRecordingInfo(const tpNetNode &apNode, const tpVideoNode &apChannel, bool abCheckFresh)
{
    ScopeTracer trace(this, QStringLiteral("updateRecordingInfo"));
    if (!apNode || !apChannel)
        return false;
    const int month = monthKey(mdSearchDate);
    const int key = apChannel->channelKey();
    if (abCheckFresh) {
        // A list that is not the whole day is searched again once the day is over, and while it is
        // being recorded (or has not begun, or may still grow) after five minutes. Judged on the
        // recorder's clock, as far as its answers tell.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        tsPlayDay held;
        held.askedMs = apNode->daySearchedAt(mdSearchDate, key);
        // An asked time of 0 means no list is held, and the clips are then not read.
        held.stored = held.askedMs != 0 && apNode->dayRecordings(mdSearchDate, key, &held.clips);
        // Today's age is counted from the channel's own search stamp, other days' from when the
        // held list was asked. A stamp of 0 makes showAgain ask again unless the list is final.
        const qint64 stamp = mdSearchDate == QDate::currentDate() ? apChannel->mlTodaySearchMs : held.askedMs;
        if (tcPlayOnRule::showAgain(held, stamp, mdSearchDate, now, apNode->clockAheadMs(now), kTodayRefreshMs))
            return false;
    }
    const int mask = apNode->recordingDays(month).value(key, 0);
    if (mask == 0)
        return false;
    // Merged before the coverage test, so the month's days count even when this day still has to
    // be searched.
    mnDayMask |= quint32(mask);
    const QByteArray coverage = apNode->timelines(month).value(key).value(mdSearchDate.day());
    if (coverage.isEmpty())
        return false;
    mergeRecordBar(mabRecordBar, coverage);
    return true;
}

// A question that cannot go out is answered as failed, so the pass still ends.
bool PlayController::askable(const tpNetNode &apNode, const tpVideoNode &apChannel)
{
    if (mpConnections && mpConnections->getConnection(apNode->name()))
        return true;
    // In the time zone step apChannel is null, and onSearchError then drops all pending channels
    // of this recorder together with its zone entry.
    onSearchError(apNode, apChannel, QStringLiteral("No connection for %1").arg(apNode->name()));
    return false;
}

void PlayController::startDaySearches()
{
    // Iterates over a copy, since a failure inside the loop removes its channel from
    // mmPendingSearches.
    const QMap<QString, tpVideoNode> pending = mmPendingSearches;
    for (const tpVideoNode &channel : pending) {
        const tpNetNode recorder = gpSettingsDb ? gpSettingsDb->findNode(channel->nodeName()) : tpNetNode();
        if (!recorder) {
            onSearchError(tpNetNode(), channel, QStringLiteral("Recorder of %1 not found").arg(channel->fullId()));
            continue;
        }
        if (askable(recorder, channel))
            recorder->startDaySearch(channel, mdSearchDate, this);
    }
}

// By full id, or by node and channel key when the channel was renamed meanwhile
// (a recorder's channel names arrive while its searches run).
bool PlayController::removePending(const tpVideoNode &apChannel)
{
    // The result tells the handlers whether the answer belonged to the running pass. A late or
    // repeated one finds no entry and so cannot end the pass a second time. Both callers hold
    // mMutex.
    if (mmPendingSearches.remove(apChannel->fullId()))
        return true;
    for (auto it = mmPendingSearches.begin(); it != mmPendingSearches.end(); ++it) {
        const tpVideoNode &c = it.value();
        if (c == apChannel ||
            (c && c->nodeName() == apChannel->nodeName() && c->channelKey() == apChannel->channelKey())) {
            mmPendingSearches.erase(it);
            return true;
        }
    }
    return false;
}

// mstrError is empty when no search of the pass failed, otherwise it holds the latest error. The
// handlers call this with mMutex held, so directly connected slots run under the lock.
void PlayController::finishPass(const char *apFrom)
{
    LOG_SIG << this << apFrom << "sig_searchComplete";
    emit sig_searchComplete(mstrError);
}

// Serves both steps: a time zone answer comes without a channel and stops after the first block, a
// day answer goes on to be merged.
void PlayController::onSearchComplete(tpNetNode apNode, tpVideoNode apChannel)
{
    ScopeTracer trace(this, QStringLiteral("onSearchComplete"));
    if (!apNode)
        return;
    {
        tcMutexLocker lock(&mMutex);
        if (!mhTimeZoneHosts.isEmpty()) {
            LOG_CONN << "Got time zone information for host:" << apNode->name();
            // Only the answer that empties the host list moves the pass on. If every channel was
            // merged from held lists, the pass ends here and startDaySearches finds nothing to do.
            if (mhTimeZoneHosts.remove(apNode->name()) && mhTimeZoneHosts.isEmpty()) {
                if (mmPendingSearches.isEmpty())
                    finishPass("onSearchComplete");
                startDaySearches();
            }
        }
    }
    if (!apChannel)
        return;
    LOG_CONN << "Got recordings for:" << apNode->name()
             << "channel:" << (apChannel->siteId() >= 1 ? apChannel->siteId() : apChannel->channelNumber());
    // Merged before the pass can finish, so receivers of sig_searchComplete find this answer in
    // the bar.
    updateRecordingInfo(apNode, apChannel, false);
    apNode->removeSearchRequest(apChannel->channelKey());
    // A playing channel waiting for its next clip may find it in this answer.
    if (mbPlaying)
        QMetaObject::invokeMethod(this, &PlayController::slot_daySettled, Qt::QueuedConnection);
    tcMutexLocker lock(&mMutex);
    if (removePending(apChannel) && mmPendingSearches.isEmpty() && mhTimeZoneHosts.isEmpty())
        finishPass("onSearchComplete");
}

void PlayController::onSearchError(tpNetNode apNode, tpVideoNode apChannel, QString astrError)
{
    const QString name = apNode ? apNode->name() : QString();
    qWarning() << "Warning:" << this << "onSearchError" << "Error searching" << name << astrError;
    mstrError = astrError;
    tcMutexLocker lock(&mMutex);
    bool removed = false;
    if (apChannel) {
        removed = removePending(apChannel);
    } else {
        // Without a channel the whole recorder failed, so its searches are dropped and those of
        // other recorders stay.
        for (auto it = mmPendingSearches.begin(); it != mmPendingSearches.end();) {
            if (it.value() && it.value()->nodeName() == name) {
                it = mmPendingSearches.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    bool hostDone = false;
    if (!mhTimeZoneHosts.isEmpty() && mhTimeZoneHosts.remove(name)) {
        hostDone = mhTimeZoneHosts.isEmpty();
        // The last zone question failed, but channels of other recorders still wait for their day
        // search. Return here, because those searches end the pass themselves, even if they all
        // fail at once.
        if (hostDone && !mmPendingSearches.isEmpty()) {
            startDaySearches();
            return;
        }
    }
    // Requires that this error removed something; otherwise a stray error after the end would
    // signal completion again.
    if (mmPendingSearches.isEmpty() && mhTimeZoneHosts.isEmpty() && (removed || hostDone))
        finishPass("onSearchError");
}
