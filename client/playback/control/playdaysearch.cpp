/*
 * Keeps one line of questions per recorder and lets a single one out at a time. A request joins
 * its recorder's queue and pump sends the first; the answer comes back through the two listener
 * callbacks into finish, which notes success or failure, frees the queue, emits sig_settled and
 * pumps again. Answers may arrive inside the call that asks, so the queue's state is set before
 * each call and looked up afresh after it. The recordings themselves stay with the recorder; only
 * queues, open questions and failures are held here.
 */
#include "playdaysearch.h"

#include "constants.h"
#include "logging.h"
#include "netnode.h"
#include "timehelpers.h"
#include "videonode.h"

#include <QDateTime>

#include <iterator>

tcPlayDaySearch::tcPlayDaySearch(QObject *apParent) : QObject(apParent) {}

tcPlayDaySearch::~tcPlayDaySearch()
{
    // Questions still out must not call back into a deleted listener.
    dropAsked();
}

// Clearing the queues also forgets zoneDone, so a recorder still without time info is asked for
// its zone again on the next request. A late answer finds no queue in finish and is ignored there.
void tcPlayDaySearch::dropAsked()
{
    for (const auto &out : qAsConst(mlOut)) {
        const tpNetNode node = out.first.toStrongRef();
        const tpSearchReq req = node ? node->searchRequest(out.second) : tpSearchReq();
        // Only a request still answering to this object is detached; one that has another listener
        // by now keeps it.
        if (req && req->listener == this)
            req->listener = nullptr;
    }
    mlOut.clear();
    mmQueues.clear();
}

// For example Rec|3|2024-05-01. The name comes first so that request can drop a recorder's
// failures by prefix.
QString tcPlayDaySearch::entryKey(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay)
{
    return QStringLiteral("%1|%2|%3")
        .arg(apRecorder ? apRecorder->name() : QString())
        .arg(apChannel ? apChannel->channelKey() : -1)
        .arg(aDay.toString(Qt::ISODate));
}

tsPlayDay tcPlayDaySearch::dayState(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const
{
    tsPlayDay state;
    if (!apRecorder || !apChannel || !aDay.isValid())
        return state;
    const int month = monthKey(aDay);
    const int key = apChannel->channelKey();
    // A month never searched holds no day; a day searched holds its coverage.
    state.stored = apRecorder->recordingDays(month).value(key, 0) != 0 &&
                   !apRecorder->timelines(month).value(key).value(aDay.day()).isEmpty() &&
                   apRecorder->dayRecordings(aDay, key, &state.clips);
    // A day that fails any of the three tests must not hand out clips.
    if (!state.stored)
        state.clips.clear();
    state.askedMs = state.stored ? apRecorder->daySearchedAt(aDay, key) : 0;
    state.pending = isPending(apRecorder, apChannel, aDay);
    // A day can be stored and failed at once: asked again without success, it keeps its earlier
    // list beside the failure.
    const auto failed = mhFailed.constFind(entryKey(apRecorder, apChannel, aDay));
    if (failed != mhFailed.constEnd()) {
        state.failedMs = failed->atMs;
        state.failure = failed->text;
    }
    return state;
}

bool tcPlayDaySearch::isPending(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const
{
    if (!apRecorder || !apChannel)
        return false;
    const auto it = mmQueues.constFind(apRecorder->name());
    // A queue under the same name but of another recorder object says nothing about this one.
    if (it == mmQueues.constEnd() || it->recorder != apRecorder)
        return false;
    const auto same = [&](const tsJob &aJob) {
        return aJob.channel && aJob.channel->channelKey() == apChannel->channelKey() && aJob.day == aDay;
    };
    // While the zone question is out, current has no channel and matches nothing; the days waiting
    // behind it are found in jobs.
    if (it->busy && same(it->current))
        return true;
    for (const tsJob &job : it->jobs)
        if (same(job))
            return true;
    return false;
}

bool tcPlayDaySearch::hasFailed(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const
{
    return mhFailed.contains(entryKey(apRecorder, apChannel, aDay));
}

void tcPlayDaySearch::fail(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay,
                           const QString &astrText)
{
    tsFailure &failure = mhFailed[entryKey(apRecorder, apChannel, aDay)];
    failure.atMs = QDateTime::currentMSecsSinceEpoch();
    failure.text = astrText;
}

bool tcPlayDaySearch::request(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay)
{
    if (!apRecorder || !apChannel || !aDay.isValid() || !apRecorder->needsTimeInfo())
        return false;
    const auto known = mmQueues.find(apRecorder->name());
    if (known != mmQueues.end() && known->recorder != apRecorder) {
        // Another recorder was stored under this name: what the old one was asked is not its.
        const QString prefix = apRecorder->name() + QLatin1Char('|');
        // The new recorder starts with its own queue, neither busy nor zoneDone. The bar in the
        // prefix keeps Cam1 from also clearing the failures of Cam10.
        mmQueues.erase(known);
        for (auto f = mhFailed.begin(); f != mhFailed.end();)
            f = f.key().startsWith(prefix) ? mhFailed.erase(f) : std::next(f);
    }
    // Comes before the connection check, so a day already queued stays pending and gets no failure
    // from a second request.
    if (isPending(apRecorder, apChannel, aDay))
        return true;
    if (canAsk && !canAsk(apRecorder->name())) {
        qWarning() << "Warning:" << this << "request" << "no connection for" << apRecorder->name();
        fail(apRecorder, apChannel, aDay, QStringLiteral("No connection for %1").arg(apRecorder->name()));
        return false;
    }
    if (!apRecorder->hasTimeInfo() && apRecorder->series() == tnConst::kFamilyEric) {
        // As the date dialog's search does: the eric family keeps the computer's clock.
        apRecorder->keepClientZone();
    }
    LOG_CONN << "day search for" << apRecorder->name() << "channel:" << apChannel->channelNumber()
             << aDay.toString(Qt::ISODate);
    tsQueue &queue = mmQueues[apRecorder->name()];
    queue.recorder = apRecorder;
    queue.jobs.append({apChannel, aDay});
    pump(apRecorder->name());
    // Asked afresh because pump may have had the answer already: then the day is settled and the
    // result is false, though the question went out.
    return isPending(apRecorder, apChannel, aDay);
}

void tcPlayDaySearch::pump(const QString &astrRecorder)
{
    const auto it = mmQueues.find(astrRecorder);
    if (it == mmQueues.end() || it->busy)
        return;
    // This copy keeps the recorder alive during the calls below, even if an answer within them
    // drops the queue. For the same reason the iterator is not used after either call.
    const tpNetNode recorder = it->recorder;
    // The zone goes first, and the day jobs stay queued behind it. The empty current job and the
    // key 0 mark the question as the zone's.
    if (!recorder->hasTimeInfo() && !it->zoneDone && !it->jobs.isEmpty()) {
        it->busy = true;
        it->current = tsJob();
        mlOut.append({recorder.toWeakRef(), 0});
        recorder->getTimeZoneInfo(this); // may answer at once
        return;
    }
    if (it->jobs.isEmpty())
        return;
    const tsJob job = it->jobs.takeFirst();
    it->busy = true;
    it->current = job;
    mlOut.append({recorder.toWeakRef(), job.channel->channelKey()});
    recorder->startDaySearch(job.channel, job.day, this); // may answer at once
}

void tcPlayDaySearch::finish(const tpNetNode &apNode, const tpVideoNode &apChannel, const QString &astrError)
{
    const int key = apChannel ? apChannel->channelKey() : 0;
    // The open entry goes before any check below, so an answer from a replaced recorder is struck
    // off too.
    for (int i = 0; i < mlOut.size(); ++i)
        if (mlOut.at(i).first == apNode && mlOut.at(i).second == key) {
            mlOut.removeAt(i);
            break;
        }
    const auto it = mmQueues.find(apNode->name());
    if (it == mmQueues.end() || !it->busy || it->recorder != apNode)
        return; // nothing asked, or asked of a recorder no longer stored under this name
    const tsJob job = it->current;
    if (!apChannel) {
        // A day search is running here, so it stays busy and waits for its own answer.
        if (job.channel)
            return; // a time-zone answer asked by someone else
        // Set on failure as well: later requests then go straight to the day search instead of
        // repeating the zone question.
        it->zoneDone = true;
        if (!astrError.isEmpty()) {
            // As in the date dialog's search: the recorder's channels are not asked this time.
            for (const tsJob &waiting : qAsConst(it->jobs))
                fail(apNode, waiting.channel, waiting.day, astrError);
            it->jobs.clear();
        }
    } else {
        if (!job.channel || job.channel->channelKey() != key)
            return; // not the question this asked
        const tpSearchReq req = apNode->searchRequest(key);
        if (req && req->listener == this)
            apNode->removeSearchRequest(key);
        // An answer without an error counts as success only if the recorder now holds the day;
        // success wipes the day's earlier failure.
        if (!astrError.isEmpty())
            fail(apNode, job.channel, job.day, astrError);
        else if (!dayState(apNode, job.channel, job.day).stored)
            fail(apNode, job.channel, job.day, QStringLiteral("%1 sent no recording list").arg(apNode->name()));
        else
            mhFailed.remove(entryKey(apNode, job.channel, job.day));
    }
    // Freed before the signal, so a listener sees the day as no longer pending and may request
    // another at once. After a zone answer that succeeded, the signal comes while the day jobs are
    // still pending.
    it->busy = false;
    it->current = tsJob();
    const QString name = apNode->name();
    emit sig_settled();
    // Looks the queue up by name, as a listener may have cleared it; if a listener's request
    // already sent the next question, pump finds it busy and returns.
    pump(name);
}

void tcPlayDaySearch::onSearchComplete(tpNetNode apNode, tpVideoNode apChannel)
{
    if (!apNode)
        return;
    if (apChannel)
        LOG_CONN << "Got recordings for:" << apNode->name() << "channel:" << apChannel->channelNumber();
    finish(apNode, apChannel, QString());
}

void tcPlayDaySearch::onSearchError(tpNetNode apNode, tpVideoNode apChannel, QString astrError)
{
    qWarning() << "Warning:" << this << "onSearchError" << "Error searching" << (apNode ? apNode->name() : QString())
               << astrError;
    // An empty text would read as success in finish, hence the substitute.
    if (apNode)
        finish(apNode, apChannel, astrError.isEmpty() ? QStringLiteral("the search failed") : astrError);
}

// Unlike dropAsked, this also forgets failures, so a day that failed counts as never asked.
void tcPlayDaySearch::clear()
{
    dropAsked();
    mhFailed.clear();
}
