#include "playonrule.h"

#include "netnode.h"
#include "timehelpers.h"

#include <QDateTime>

static_assert(tcPlayOnRule::kClockDriftMs == NetNode::kClockDriftMs, "one drift bound for Dates and day lists");

namespace {

qint64 clipEndMs(const RecordingSegmentRecord &aClip)
{
    return aClip.start.toMSecsSinceEpoch() + qint64(aClip.len) * 1000;
}

// Forwards the first clip that goes on past the moment; backwards the last that began before it.
int clipFrom(const QList<RecordingSegmentRecord> &alClips, qint64 alMoment, bool abForward)
{
    if (abForward) {
        for (int i = 0; i < alClips.size(); ++i)
            if (clipEndMs(alClips.at(i)) >= alMoment + tcPlayOnRule::kMinClipMs)
                return i;
        return -1;
    }
    for (int i = alClips.size() - 1; i >= 0; --i)
        if (alClips.at(i).start.toMSecsSinceEpoch() <= alMoment - tcPlayOnRule::kMinClipMs)
            return i;
    return -1;
}

// How far a list's recordings reach into the day (its start when it holds none), at most to its last
// moment.
qint64 reachOf(const QList<RecordingSegmentRecord> &alClips, qint64 alFrom, qint64 alTo)
{
    qint64 through = alFrom;
    for (const RecordingSegmentRecord &clip : alClips)
        through = qMax(through, qMin(clipEndMs(clip), alTo - 1));
    return through;
}

tsPlayOn step(tsPlayOn::teStep aeStep, const QDate &aDay)
{
    tsPlayOn out;
    out.step = aeStep;
    out.day = aDay;
    return out;
}

tsPlayOn waitUntil(qint64 alAt, const QDate &aDay, const QString &astrFailure = QString())
{
    tsPlayOn out = step(tsPlayOn::eWait, aDay);
    out.retryAtMs = alAt;
    out.failure = astrFailure;
    return out;
}

} // namespace

qint64 tcPlayOnRule::dayStartMs(const QDate &aDay) { return localDayStartMs(aDay); }

bool tcPlayOnRule::isFinal(const tsPlayDay &aDay, const QDate &aDate, qint64 alClockAheadMs)
{
    if (!aDay.stored)
        return false;
    const qint64 from = dayStartMs(aDate), to = dayEndMs(aDate);
    return aDay.askedMs >= to + kDayDoneMs ||
           (endedWhenAsked(aDay.askedMs, aDate, alClockAheadMs) && reachOf(aDay.clips, from, to) >= to - kMinClipMs);
}

tsPlayOn tcPlayOnRule::next(const tsPlayOnAsk &aAsk)
{
    const bool forward = aAsk.direction >= 0;
    // The recorder's present, on its own clock.
    const qint64 ahead = aAsk.clockAheadMs;
    const qint64 recorderNow = aAsk.now + ahead;
    const QDate today = QDateTime::fromMSecsSinceEpoch(recorderNow).date();
    const QDate first = QDateTime::fromMSecsSinceEpoch(forward ? aAsk.moment : aAsk.moment - 1).date();
    const QDate lowest = qMax(QDate(1971, 1, 1), first.addMonths(-kBackMonths));
    // Days passed whose month has no calendar: such a family is asked for one day past the moment's.
    int uncalendared = 0;
    QDate day = first;
    for (int guard = 0; guard < 1000 && day.isValid(); ++guard) {
        const qint64 from = dayStartMs(day), to = dayEndMs(day);
        if (forward && from > recorderNow)
            return waitUntil(from - ahead, day); // not begun
        tsPlayDay known = aAsk.day(day);
        if (known.pending)
            return step(tsPlayOn::eAwait, day);
        // A day the calendar read after it ended (on both clocks) does not list holds nothing.
        const qint64 read = aAsk.calendarAt(day);
        if (!known.stored && read != 0 && endedWhenAsked(read, day, ahead) && !aAsk.listed(day)) {
            known.stored = true;
            known.askedMs = read;
            known.clips.clear();
        }
        const bool failedLately = known.failedMs != 0 && aAsk.now - known.failedMs < kFailRetryMs;
        const auto ask = [&]() {
            return failedLately ? waitUntil(known.failedMs + kFailRetryMs, day, known.failure) : step(tsPlayOn::eAsk, day);
        };
        if (!known.stored)
            return ask();
        // What the list knew, on the recorder's clock: forwards the rest of the day is needed,
        // backwards the day up to the moment. Only a whole list knew all of it. One asked after the
        // day's end on both clocks knew what it holds (the recorder's recordings may run behind its
        // Date), as does one of a recorder whose Dates are not its clock; one asked before the end
        // on either clock knew up to the recorder's present then, not the end.
        const bool whole = isFinal(known, day, ahead);
        const bool ended = !whole && endedWhenAsked(known.askedMs, day, ahead);
        const qint64 need = forward ? to : qMin(aAsk.moment, to);
        qint64 through = whole ? to
                         : ended || !aAsk.clockKnown ? reachOf(known.clips, from, to)
                                                     : qMin(known.askedMs + ahead, to - 1);
        // An ended list that is not whole is asked again a minute after its question.
        const auto askEnded = [&]() {
            return aAsk.now - known.askedMs >= kEndedRetryMs ? ask() : waitUntil(known.askedMs + kEndedRetryMs, day);
        };
        if (!forward && through < need) {
            if (ended)
                return askEnded();
            if (!(to > recorderNow && aAsk.now - known.askedMs < aAsk.retryMs))
                return ask();
        }
        const int index = clipFrom(known.clips, aAsk.moment, forward);
        if (index >= 0) {
            tsPlayOn out = step(tsPlayOn::ePlay, day);
            out.clip = known.clips.at(index);
            return out;
        }
        if (forward && !whole) {
            if (ended)
                return askEnded();
            // The day ended (on both clocks) after it was asked: asked again.
            if (endedWhenAsked(aAsk.now, day, ahead))
                return ask();
            // Still being recorded. Nothing after the moment while the recorder had recorded well
            // past it: no more for now, asked again now and then and once the wall comes to it.
            const qint64 reach = qMax(aAsk.moment, aAsk.position);
            if (reach < through - kListSlackMs) {
                tsPlayOn out = step(tsPlayOn::eEnd, day);
                out.retryAtMs = qMax(known.askedMs + kEndedRetryMs, failedLately ? known.failedMs + kFailRetryMs : 0);
                return out;
            }
            // At what it knew: asked again once the recorder can have recorded past the moment, and
            // at least every so often (its clock is known only as far as its lists tell).
            const qint64 since = known.askedMs + qMax<qint64>(0, qMin(reach - through, kEndedRetryMs - aAsk.retryMs));
            if (aAsk.now - since >= aAsk.retryMs)
                return ask();
            return waitUntil(since + aAsk.retryMs, day, failedLately ? known.failure : QString());
        }
        // Nothing more on this day: the next day the recorder lists.
        if (read == 0)
            ++uncalendared;
        QDate next;
        for (QDate d = day.addDays(forward ? 1 : -1); d.isValid() && d >= lowest && d <= today;
             d = d.addDays(forward ? 1 : -1)) {
            // A day still being recorded that the calendar does not list is asked only once the wall
            // comes near it: what the recorder records meanwhile lies far ahead of the wall.
            const qint64 reach = qMax(aAsk.moment, aAsk.position);
            if (forward && dayEndMs(d) > recorderNow && !aAsk.listed(d) && reach < dayStartMs(d) - kNearDayMs) {
                tsPlayOn out = step(tsPlayOn::eEnd, d);
                out.retryAtMs = aAsk.now + (dayStartMs(d) - kNearDayMs - reach);
                return out;
            }
            const qint64 calendar = aAsk.calendarAt(d);
            if (calendar == 0) {
                if (uncalendared <= 1)
                    next = d; // asking it reads its month's calendar where the family keeps one
                break;
            }
            // A calendar tells of the days before the day it was read on (on both clocks).
            if (d >= QDateTime::fromMSecsSinceEpoch(calendar + qMin<qint64>(ahead, 0)).date() || aAsk.listed(d)) {
                next = d;
                break;
            }
        }
        if (!next.isValid())
            return step(tsPlayOn::eEnd, day);
        day = next;
    }
    return step(tsPlayOn::eEnd, day);
}
