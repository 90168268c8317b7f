#pragma once
// Where a channel goes on from a moment in the direction of play, from what its recorder told:
// the clip to play, the day to ask (again), a wait, or the end of its recordings.
//
// A day is the client's day, searched as one span on the recorder's clock. Its stored list knows
// the recordings up to the moment it was asked, on the recorder's own clock (which may run ahead of
// or behind the client's, as the recorder dates its answers; a recorder whose Dates are too far off
// to be its clock has a list that knows what it holds). A list asked after the day ended on both
// clocks knows what it holds: it is whole once its recordings reach the day's end, or once asked
// so long after the end on the client's clock that no recorder still records that day; until then
// it is asked again, at most once a minute, when play goes past what it holds. A day still being
// recorded (or not yet begun) is asked again when play goes past what it knew. A failed question is
// asked again after a while. On a day still being recorded, a channel with nothing after its moment
// while the recorder had recorded well past it has no more for now (asked again now and then); one
// at what the list knew waits for the recorder's next recordings.
// Past a day with nothing, the next day the recorder's calendar lists is asked (a month never read
// is asked, which reads its calendar where the family keeps one); a family that keeps none is asked
// for the next day only. A day still being recorded that the calendar does not list waits until the
// wall comes near it. Pure code.
#include "recordingsearch.h"

#include <QDate>
#include <QList>
#include <QString>
#include <functional>

// What is known of one channel's day.
struct tsPlayDay
{
    bool stored = false;   // a list is held
    qint64 askedMs = 0;    // when the held list was asked (the client's clock)
    bool pending = false;  // a question is out
    qint64 failedMs = 0;   // when the last question failed (0: none since the last answer)
    QString failure;       // its text
    QList<RecordingSegmentRecord> clips; // the held list, in time order
};

struct tsPlayOnAsk
{
    qint64 moment = 0;  // epoch ms: where the channel is
    int direction = 1;  // 1 forwards, -1 backwards
    qint64 now = 0;     // epoch ms, the client's clock
    // How far the recorder's clock runs ahead of the client's (negative: behind), as it dates its answers.
    qint64 clockAheadMs = 0;
    // False when the recorder's Dates are not its clock: its lists know what they hold, not more.
    bool clockKnown = true;
    // Where the wall is (epoch ms; 0: at the moment): a day still being recorded is asked again
    // only once the wall comes near what its list knew.
    qint64 position = 0;
    // How old the list of a day still being recorded must be before play past it asks it again.
    qint64 retryMs = 10000;
    std::function<tsPlayDay(const QDate &)> day;
    // When the calendar covering the day's month was read (0: never), and whether it lists the day.
    std::function<qint64(const QDate &)> calendarAt;
    std::function<bool(const QDate &)> listed;
};

struct tsPlayOn
{
    enum teStep {
        ePlay,  // clip: the next clip
        eAsk,   // day: ask it
        eAwait, // day: its answer is awaited
        eWait,  // nothing yet: look again at retryAtMs (failure: the last question's failure)
        eEnd    // the recorder has nothing more; on a day still being recorded, for now: its day is
                // asked again at retryAtMs (0: never)
    };
    teStep step = eEnd;
    RecordingSegmentRecord clip;
    QDate day;
    qint64 retryAtMs = 0;
    QString failure;
};

class tcPlayOnRule
{
public:
    // A failed question is asked again after this long.
    static constexpr qint64 kFailRetryMs = 30000;
    // A clip plays on only with at least this much left in the direction of play.
    static constexpr qint64 kMinClipMs = 1000;
    // Backwards, months are looked through this far before the moment.
    static constexpr int kBackMonths = 12;
    // How far a channel's list may end before what its recorder had recorded when asked and still
    // count as up to date (a recorder lists its files, or slots, as it writes them).
    static constexpr qint64 kListSlackMs = 60000;
    // A channel with no more for now on a day still being recorded is asked again this often; one
    // waiting at what its list knew at least this often.
    static constexpr qint64 kEndedRetryMs = 60000;
    // A day still being recorded that the calendar does not list is asked only with the wall this
    // near its start (or past it); before, the channel has no more for now, until the wall played on
    // comes near.
    static constexpr qint64 kNearDayMs = 15 * 60000;
    // How far a recorder's clock drifts from the client's (NetNode::kClockDriftMs).
    static constexpr qint64 kClockDriftMs = 15 * 60000;
    // How far a recorder's recordings may run behind its clock (a front end that writes them late).
    static constexpr qint64 kRecordingLagMs = 15 * 60000;
    // How long after a day's end on the client's clock no recorder the client plays records that day.
    static constexpr qint64 kDayDoneMs = kClockDriftMs + kRecordingLagMs;

    static tsPlayOn next(const tsPlayOnAsk &aAsk);

    // The client's day's span in epoch ms: from its first moment to the next day's first moment.
    static qint64 dayStartMs(const QDate &aDay);
    static qint64 dayEndMs(const QDate &aDay) { return dayStartMs(aDay.addDays(1)); }
    // Whether a list asked at alAskedMs was asked after the day ended on both clocks, the client's
    // and the recorder's.
    static bool endedWhenAsked(qint64 alAskedMs, const QDate &aDate, qint64 alClockAheadMs)
    {
        return alAskedMs + qMin<qint64>(alClockAheadMs, 0) >= dayEndMs(aDate);
    }
    // Whether a held list knows all of its day: asked once the day had ended on both clocks with its
    // recordings reaching the day's last second, or asked kDayDoneMs after the day's end on the
    // client's clock.
    static bool isFinal(const tsPlayDay &aDay, const QDate &aDate, qint64 alClockAheadMs);
    // Whether a day's list is asked again for what it shows (the bar, the date dialog): never held,
    // or not whole and either its day ended on both clocks since it was asked or its last question
    // (alStampMs, 0: none) is older than alRefreshMs.
    static bool showAgain(const tsPlayDay &aDay, qint64 alStampMs, const QDate &aDate, qint64 alNowMs,
                          qint64 alClockAheadMs, qint64 alRefreshMs)
    {
        if (!aDay.stored)
            return true;
        if (isFinal(aDay, aDate, alClockAheadMs))
            return false;
        const bool endedSince =
            !endedWhenAsked(aDay.askedMs, aDate, alClockAheadMs) && endedWhenAsked(alNowMs, aDate, alClockAheadMs);
        return endedSince || alStampMs == 0 || alNowMs - alStampMs > alRefreshMs;
    }
};
