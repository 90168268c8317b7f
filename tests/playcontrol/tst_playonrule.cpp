// Where a channel goes on from a moment: every state of a day (never told, awaited, failed, told
// while still being recorded, told after it ended and whole or not yet, not yet begun) and of the
// recorder's calendar, forwards and backwards, on the recorder's clock or with its Dates ignored.
#include "playonrule.h"

#include "libczone.h"

#include <QtTest>

namespace {

const QDate kDay(2026, 7, 14);

QDateTime at(int aiDay, const QTime &aTime) { return QDateTime(kDay.addDays(aiDay), aTime); }

// One day as the recorder told it: the day (from kDay), when asked (invalid: never stored), the
// clips (start, seconds), whether a question is out and when a question failed.
struct tsDaySeed {
    int day = 0;
    QDateTime asked;
    QList<QPair<QTime, int>> clips;
    bool pending = false;
    QDateTime failed;
};

} // namespace

Q_DECLARE_METATYPE(tsDaySeed)
Q_DECLARE_METATYPE(QList<tsDaySeed>)
Q_DECLARE_METATYPE(tsPlayOn::teStep)

class tst_PlayOnRule : public QObject
{
    Q_OBJECT
private slots:
    void next_data();
    void next();
    void onTheRecordersClock_data();
    void onTheRecordersClock();
    void dayWhole_data();
    void dayWhole();
    void dayWithoutMidnight();
    void showAgain_data();
    void showAgain();

private:
    void columns();
    void check(qint64 alClockAheadMs, bool abClockKnown = true);
};

void tst_PlayOnRule::columns()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<tsDaySeed>>("days");
    QTest::addColumn<QDateTime>("calendarRead"); // invalid: the family keeps no calendar
    QTest::addColumn<QList<int>>("listed");      // days (from kDay) the calendar lists
    QTest::addColumn<tsPlayOn::teStep>("step");
    QTest::addColumn<int>("day");           // the day asked, awaited or waited on (from kDay)
    QTest::addColumn<QDateTime>("clip");    // the clip's start (ePlay)
    QTest::addColumn<QDateTime>("retryAt"); // eWait
    QTest::addColumn<QDateTime>("position"); // where the wall is (invalid: at the moment)
}

void tst_PlayOnRule::next_data()
{
    columns();
    const QDateTime later = at(30, QTime(12, 0)); // long after every day of a row
    const QDateTime none;
    const auto told = [](int aiDay, const QDateTime &aAsked, const QList<QPair<QTime, int>> &aClips) {
        tsDaySeed s;
        s.day = aiDay;
        s.asked = aAsked;
        s.clips = aClips;
        return s;
    };
    const auto failed = [](int aiDay, const QDateTime &aWhen) {
        tsDaySeed s;
        s.day = aiDay;
        s.failed = aWhen;
        return s;
    };
    const auto awaited = [](int aiDay) {
        tsDaySeed s;
        s.day = aiDay;
        s.pending = true;
        return s;
    };
    const QList<QPair<QTime, int>> morning{{QTime(9, 0), 3600}, {QTime(11, 0), 600}};

    // A day told after it ended.
    QTest::newRow("inside a clip") << at(0, QTime(9, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning)}
                                   << none << QList<int>{} << tsPlayOn::ePlay << 0 << at(0, QTime(9, 0)) << none << none;
    QTest::newRow("in a gap: the next clip") << at(0, QTime(10, 30)) << 1 << later
                                             << QList<tsDaySeed>{told(0, later, morning)} << none << QList<int>{}
                                             << tsPlayOn::ePlay << 0 << at(0, QTime(11, 0)) << none << none;
    QTest::newRow("a clip with under a second left is over")
        << at(0, QTime(11, 9, 59, 500)) << 1 << later << QList<tsDaySeed>{told(0, later, morning), told(1, later, {})}
        << none << QList<int>{} << tsPlayOn::eEnd << 1 << none << none << none;
    // Never told, awaited, refused.
    QTest::newRow("never told") << at(0, QTime(9, 30)) << 1 << later << QList<tsDaySeed>{} << none << QList<int>{}
                                << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("awaited") << at(0, QTime(9, 30)) << 1 << later << QList<tsDaySeed>{awaited(0)} << none
                             << QList<int>{} << tsPlayOn::eAwait << 0 << none << none << none;
    QTest::newRow("refused a moment ago: asked again later")
        << at(0, QTime(9, 30)) << 1 << later << QList<tsDaySeed>{failed(0, later.addSecs(-5))} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << later.addSecs(25) << none;
    QTest::newRow("refused a while ago: asked again")
        << at(0, QTime(9, 30)) << 1 << later << QList<tsDaySeed>{failed(0, later.addSecs(-40))} << none
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none;

    // Today, being recorded: what its list knew up to when it was asked.
    const QDateTime now = at(0, QTime(12, 0));
    const QList<QPair<QTime, int>> upToAsked{{QTime(9, 0), 3600}, {QTime(11, 0), 57 * 60}}; // to 11:57
    QTest::newRow("today: a clip in the list") << at(0, QTime(9, 30)) << 1 << now
                                               << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), upToAsked)} << none
                                               << QList<int>{} << tsPlayOn::ePlay << 0 << at(0, QTime(9, 0)) << none << none;
    QTest::newRow("today: at the end known three minutes ago, asked again")
        << at(0, QTime(11, 57)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), upToAsked)} << none
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("today: at the end known five seconds ago, a wait")
        << at(0, QTime(11, 59, 55)) << 1 << now
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59, 55)), {{QTime(9, 0), 3 * 3600 - 5}})} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << at(0, QTime(12, 0, 5)) << none;
    QTest::newRow("today: a jump past what the list knew") << at(0, QTime(11, 58)) << 1 << now
                                                           << QList<tsDaySeed>{told(0, at(0, QTime(11, 50)), morning)}
                                                           << none << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("today: a later day listed is not looked for")
        << at(0, QTime(11, 57)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), upToAsked)}
        << at(0, QTime(8, 0)) << QList<int>{0, 1} << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("today: nothing up to what the list knew, the wall well before it")
        << at(0, QTime(11, 20)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), morning)} << none
        << QList<int>{} << tsPlayOn::eEnd << 0 << none << none << none;
    QTest::newRow("a moment still to come") << at(1, QTime(1, 0)) << 1 << now
                                            << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), upToAsked)} << none
                                            << QList<int>{} << tsPlayOn::eWait << 1 << none << at(1, QTime(0, 0)) << none;

    // A day told before it ended, now over: asked again before the next day.
    const QDateTime past = at(1, QTime(0, 1));
    const QList<QPair<QTime, int>> evening{{QTime(20, 0), 3 * 3600 + 57 * 60}}; // to 23:57
    QTest::newRow("the day ended after it was told")
        << at(0, QTime(23, 57)) << 1 << past
        << QList<tsDaySeed>{told(0, at(0, QTime(23, 57)), evening), told(1, past, {{QTime(0, 0), 60}})} << none
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("a camera stopped at 23:00, the day ended after it was told: asked at once")
        << at(0, QTime(23, 0)) << 1 << at(1, QTime(0, 0, 10))
        << QList<tsDaySeed>{told(0, at(0, QTime(23, 59, 30)), {{QTime(20, 0), 3 * 3600}})} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("the day ended after it was told, its evening")
        << at(0, QTime(21, 0)) << 1 << past << QList<tsDaySeed>{told(0, at(0, QTime(23, 57)), evening)} << none
        << QList<int>{} << tsPlayOn::ePlay << 0 << at(0, QTime(20, 0)) << none << none;
    QTest::newRow("told again after it ended: its clip goes on")
        << at(0, QTime(23, 57, 30)) << 1 << past
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 0, 30)), {{QTime(20, 0), 4 * 3600}}),
                            told(1, past, {{QTime(0, 0), 60}})}
        << none << QList<int>{} << tsPlayOn::ePlay << 0 << at(0, QTime(20, 0)) << none << none;
    QTest::newRow("backwards past midnight: the day before asked again")
        << at(1, QTime(0, 0)) << -1 << past << QList<tsDaySeed>{told(0, at(0, QTime(23, 57)), evening)} << none
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none;
    QTest::newRow("backwards: the clip before") << at(0, QTime(10, 30)) << -1 << later
                                                << QList<tsDaySeed>{told(0, later, morning)} << none << QList<int>{}
                                                << tsPlayOn::ePlay << 0 << at(0, QTime(9, 0)) << none << none;

    // Past a day with nothing more: the next day, and with a calendar the next one it lists.
    QTest::newRow("nothing more: the next day asked") << at(0, QTime(11, 30)) << 1 << later
                                                      << QList<tsDaySeed>{told(0, later, morning)} << none
                                                      << QList<int>{} << tsPlayOn::eAsk << 1 << none << none << none;
    QTest::newRow("without a calendar, one day only")
        << at(0, QTime(11, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning), told(1, later, {})} << none
        << QList<int>{} << tsPlayOn::eEnd << 1 << none << none << none;
    QTest::newRow("the calendar's next day, two on")
        << at(0, QTime(11, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning)} << later
        << QList<int>{0, 2} << tsPlayOn::eAsk << 2 << none << none << none;
    QTest::newRow("a day the calendar does not list is not asked")
        << at(1, QTime(0, 0)) << 1 << later << QList<tsDaySeed>{told(0, later, morning)} << later
        << QList<int>{0, 2} << tsPlayOn::eAsk << 2 << none << none << none;
    QTest::newRow("the calendar's next day, told")
        << at(0, QTime(11, 30)) << 1 << later
        << QList<tsDaySeed>{told(0, later, morning), told(2, later, {{QTime(6, 0), 60}})} << later << QList<int>{0, 2}
        << tsPlayOn::ePlay << 2 << at(2, QTime(6, 0)) << none << none;
    // Today, with the wall near it, is asked: the calendar cannot tell what it records after it
    // was read. With the wall far from it nothing is asked of it until the wall comes near (at
    // speed 1, a quarter of an hour before its start) unless the calendar lists it.
    QTest::newRow("the calendar lists nothing later, the wall near today: today asked")
        << at(0, QTime(11, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning)} << later << QList<int>{0}
        << tsPlayOn::eAsk << 30 << none << none << at(29, QTime(23, 50));
    const QDateTime day18 = at(18, QTime(12, 0));
    QTest::newRow("the calendar lists nothing later, the wall 18 days back: today not asked")
        << at(0, QTime(11, 30)) << 1 << day18 << QList<tsDaySeed>{told(0, day18, morning)} << day18 << QList<int>{0}
        << tsPlayOn::eEnd << 18 << none << day18.addSecs(at(0, QTime(11, 30)).secsTo(at(17, QTime(23, 45)))) << none;
    QTest::newRow("the wall 18 days back, played on to near today: today asked")
        << at(0, QTime(11, 30)) << 1 << day18 << QList<tsDaySeed>{told(0, day18, morning)} << day18 << QList<int>{0}
        << tsPlayOn::eAsk << 18 << none << none << at(17, QTime(23, 46));
    QTest::newRow("the wall 18 days back, today listed: asked")
        << at(0, QTime(11, 30)) << 1 << day18 << QList<tsDaySeed>{told(0, day18, morning)} << day18
        << QList<int>{0, 18} << tsPlayOn::eAsk << 18 << none << none << none;
    QTest::newRow("the wall 18 days back, a day between never read: asked")
        << at(0, QTime(11, 30)) << 1 << day18 << QList<tsDaySeed>{told(0, day18, morning)} << none << QList<int>{}
        << tsPlayOn::eAsk << 1 << none << none << none;
    QTest::newRow("the calendar lists nothing later, today told: no more")
        << at(0, QTime(11, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning), told(30, later, {})}
        << later << QList<int>{0} << tsPlayOn::eEnd << 30 << none << none << none;
    QTest::newRow("the wall at what today's list knew: a wait")
        << at(0, QTime(11, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning), told(30, later.addSecs(-4), {})}
        << later << QList<int>{0} << tsPlayOn::eWait << 30 << none << later.addSecs(6) << later.addSecs(-4);
    QTest::newRow("backwards: the calendar lists nothing before")
        << at(0, QTime(8, 30)) << -1 << later << QList<tsDaySeed>{told(0, later, morning)} << later << QList<int>{0}
        << tsPlayOn::eEnd << 0 << none << none << none;
    QTest::newRow("days after the calendar was read are asked")
        << at(0, QTime(11, 30)) << 1 << later << QList<tsDaySeed>{told(0, later, morning)} << at(3, QTime(8, 0))
        << QList<int>{0} << tsPlayOn::eAsk << 3 << none << none << none;
    QTest::newRow("backwards: the calendar's day before")
        << at(0, QTime(8, 30)) << -1 << later << QList<tsDaySeed>{told(0, later, morning)} << later
        << QList<int>{-3, 0} << tsPlayOn::eAsk << -3 << none << none << none;
}

void tst_PlayOnRule::next()
{
    check(0);
}

void tst_PlayOnRule::onTheRecordersClock_data()
{
    // What a recorder's list knew is judged on its own clock, here a minute or five behind the
    // client's (or ahead of it), as its lists tell; never on the client's clock.
    columns();
    QTest::addColumn<int>("ahead"); // seconds the recorder's clock runs ahead of the client's
    const QDateTime none;
    const QDateTime now = at(0, QTime(12, 0));
    const auto told = [](int aiDay, const QDateTime &aAsked, const QDateTime &aUpTo) {
        tsDaySeed s;
        s.day = aiDay;
        s.asked = aAsked;
        s.clips = {{QTime(8, 0), int(QDateTime(kDay.addDays(aiDay), QTime(8, 0)).secsTo(aUpTo))}};
        return s;
    };
    QTest::newRow("a minute behind: at the end known three minutes ago, asked again")
        << at(0, QTime(11, 56)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), at(0, QTime(11, 56)))}
        << none << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << -60;
    QTest::newRow("five minutes behind: at the end known three minutes ago, asked again")
        << at(0, QTime(11, 52)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), at(0, QTime(11, 52)))}
        << none << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << -300;
    QTest::newRow("fifteen seconds behind: at the end known a minute ago, asked again")
        << at(0, QTime(11, 58, 45)) << 1 << now
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59)), at(0, QTime(11, 58, 45)))} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none << -15;
    // A list in slots ends a little before its question, on a clock that is right.
    QTest::newRow("a list ending a slot before its question, asked again")
        << at(0, QTime(11, 59, 35)) << 1 << now
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59, 50)), at(0, QTime(11, 59, 35)))} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none << 0;
    // The moment lies ahead of what the recorder has recorded: a wait until it may have, at most a
    // minute after the question.
    QTest::newRow("five minutes behind: a moment it has not recorded yet")
        << at(0, QTime(11, 57)) << 1 << now
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59, 58)), at(0, QTime(11, 54, 58)))} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << at(0, QTime(12, 0, 58)) << none << -300;
    QTest::newRow("a minute behind: the moment recorded ten seconds from now")
        << at(0, QTime(11, 59, 10)) << 1 << now
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59, 58)), at(0, QTime(11, 58, 58)))} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << at(0, QTime(12, 0, 20)) << none << -60;
    // A camera that stopped hours ago while the recorder's other channels record on: no more for
    // now, asked again a minute after the question.
    QTest::newRow("a camera stopped hours ago: no more for now")
        << at(0, QTime(9, 0)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), at(0, QTime(8, 30)))}
        << none << QList<int>{} << tsPlayOn::eEnd << 0 << none << at(0, QTime(11, 58)) << none << -60;
    QTest::newRow("a camera stopped hours ago, the wall come to what it knew: asked again")
        << at(0, QTime(8, 30)) << 1 << now << QList<tsDaySeed>{told(0, at(0, QTime(11, 57)), at(0, QTime(8, 30)))}
        << none << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << at(0, QTime(11, 55, 30)) << -60;
    // Midnight on the recorder's clock.
    const QDateTime past = at(1, QTime(0, 3));
    QTest::newRow("five minutes behind: a day asked after the client's midnight is not whole")
        << at(0, QTime(23, 56)) << 1 << past << QList<tsDaySeed>{told(0, at(1, QTime(0, 1)), at(0, QTime(23, 56)))}
        << none << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << -300;
    QTest::newRow("five minutes behind: the new day not begun there")
        << at(1, QTime(0, 0)) << 1 << past
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 1)), at(0, QTime(23, 56)))} << none << QList<int>{}
        << tsPlayOn::eWait << 1 << none << at(1, QTime(0, 5)) << none << -300;
    QTest::newRow("a minute ahead: the new day begun there")
        << at(1, QTime(0, 0, 10)) << 1 << at(0, QTime(23, 59, 30)) << QList<tsDaySeed>{} << none << QList<int>{}
        << tsPlayOn::eAsk << 1 << none << none << none << 60;
    // The calendar knows the days before the day it was read on, on the recorder's clock.
    tsDaySeed quiet;
    quiet.day = -1;
    quiet.asked = at(0, QTime(9, 0));
    quiet.clips = {{QTime(8, 0), 7200}};
    QTest::newRow("the calendar read after the client's midnight, five minutes behind: its day asked")
        << at(-1, QTime(10, 0)) << 1 << at(1, QTime(0, 3)) << QList<tsDaySeed>{quiet} << at(1, QTime(0, 1))
        << QList<int>{-1} << tsPlayOn::eAsk << 0 << none << none << at(-1, QTime(23, 55)) << -300;
    // A calendar read before the client's midnight, on a clock five minutes ahead, tells nothing of
    // that day: it had not ended on both clocks.
    QTest::newRow("the calendar read before the client's midnight, five minutes ahead: the next day asked")
        << at(-1, QTime(10, 0)) << 1 << at(1, QTime(0, 3)) << QList<tsDaySeed>{quiet} << at(0, QTime(23, 58))
        << QList<int>{-1} << tsPlayOn::eAsk << 0 << none << none << at(-1, QTime(23, 55)) << 300;
    QTest::newRow("the calendar read before the client's midnight, five minutes ahead: a day it does not list asked")
        << at(0, QTime(12, 0)) << 1 << at(0, QTime(23, 59, 30)) << QList<tsDaySeed>{} << at(0, QTime(23, 58))
        << QList<int>{-1} << tsPlayOn::eAsk << 0 << none << none << none << 300;
    QTest::newRow("the calendar read after midnight, the clock right: the day before known, today far")
        << at(-1, QTime(10, 0)) << 1 << at(1, QTime(0, 3)) << QList<tsDaySeed>{quiet} << at(1, QTime(0, 1))
        << QList<int>{-1} << tsPlayOn::eEnd << 1 << none << at(1, QTime(0, 3)).addSecs(at(-1, QTime(23, 55)).secsTo(at(0, QTime(23, 45))))
        << at(-1, QTime(23, 55)) << 0;
    // A day is whole only once it ended on both clocks: a Date a minute ahead of the client's clock
    // does not end it.
    tsDaySeed newDay;
    newDay.day = 1;
    newDay.asked = at(1, QTime(0, 0, 20));
    newDay.clips = {{QTime(0, 0), 80}};
    QTest::newRow("a minute ahead: a day asked before the client's midnight is asked again")
        << at(0, QTime(23, 59)) << 1 << at(1, QTime(0, 0, 20))
        << QList<tsDaySeed>{told(0, at(0, QTime(23, 59, 30)), at(0, QTime(23, 59))), newDay}
        << none << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << 60;
    QTest::newRow("backwards, a minute ahead: a day asked before the client's midnight is asked again")
        << at(1, QTime(0, 0)) << -1 << at(1, QTime(0, 0, 20))
        << QList<tsDaySeed>{told(0, at(0, QTime(23, 59, 30)), at(0, QTime(23, 59)))} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none << 60;
    QTest::newRow("a minute ahead, before the client's midnight: a wait, the new day not asked")
        << at(0, QTime(23, 59, 25)) << 1 << at(0, QTime(23, 59, 35))
        << QList<tsDaySeed>{told(0, at(0, QTime(23, 59, 30)), at(0, QTime(23, 59, 25)))}
        << none << QList<int>{} << tsPlayOn::eWait << 0 << none << at(0, QTime(23, 59, 40)) << none << 60;
}

void tst_PlayOnRule::onTheRecordersClock()
{
    QFETCH(int, ahead);
    check(qint64(ahead) * 1000);
}

void tst_PlayOnRule::dayWhole_data()
{
    // A list asked after its day ended on both clocks knows what it holds: whole once its
    // recordings reach the day's last second, or once asked half an hour after the end on the
    // client's clock; until then asked again a minute after each question when play goes past it.
    columns();
    QTest::addColumn<int>("ahead");   // seconds the recorder's clock runs ahead of the client's
    QTest::addColumn<bool>("known"); // false: its Dates are not its clock
    const QDateTime none;
    const auto told = [](int aiDay, const QDateTime &aAsked, const QDateTime &aUpTo) {
        tsDaySeed s;
        s.day = aiDay;
        s.asked = aAsked;
        s.clips = {{QTime(8, 0), int(QDateTime(kDay.addDays(aiDay), QTime(8, 0)).secsTo(aUpTo))}};
        return s;
    };
    tsDaySeed newDay;
    newDay.day = 1;
    newDay.asked = at(1, QTime(0, 0, 20));
    newDay.clips = {{QTime(0, 0), 80}};
    const QDateTime asked = at(1, QTime(0, 0, 30));
    // Recordings to the day's end (lists clipped to 23:59:59 as recorders answer a day's search).
    QTest::newRow("to 23:59:59, asked after midnight: whole, the new day asked")
        << at(0, QTime(23, 59, 59)) << 1 << at(1, QTime(0, 0, 40))
        << QList<tsDaySeed>{told(0, asked, at(0, QTime(23, 59, 59)))} << none << QList<int>{} << tsPlayOn::eAsk << 1
        << none << none << at(0, QTime(23, 59, 10)) << 0 << true;
    QTest::newRow("to 23:59:58, asked after midnight: a wait a minute from its question")
        << at(0, QTime(23, 59, 58)) << 1 << at(1, QTime(0, 0, 40))
        << QList<tsDaySeed>{told(0, asked, at(0, QTime(23, 59, 58)))} << none << QList<int>{} << tsPlayOn::eWait << 0
        << none << at(1, QTime(0, 1, 30)) << at(0, QTime(23, 59, 10)) << 0 << true;
    QTest::newRow("to 23:59:59, asked before the recorder's midnight (five minutes behind): asked again")
        << at(0, QTime(23, 59, 59)) << 1 << at(1, QTime(0, 6))
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 1)), at(0, QTime(23, 59, 59)))} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none << -300 << true;
    // Short of the end (a motion channel's last recording at 23:57:30, recordings five minutes
    // behind a right Date, a recorder behind the client): asked again at most once a minute.
    QTest::newRow("the last recording at 23:57:30, asked a minute ago: asked again")
        << at(0, QTime(23, 57, 30)) << 1 << at(1, QTime(0, 1, 31))
        << QList<tsDaySeed>{told(0, asked, at(0, QTime(23, 57, 30))), newDay} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << at(0, QTime(23, 59, 10)) << 0 << true;
    tsDaySeed refused = told(0, asked, at(0, QTime(23, 57, 30)));
    refused.failed = at(1, QTime(0, 1, 20));
    QTest::newRow("the last recording at 23:57:30, refused since: a wait that tells the refusal")
        << at(0, QTime(23, 57, 30)) << 1 << at(1, QTime(0, 1, 35)) << QList<tsDaySeed>{refused} << none
        << QList<int>{} << tsPlayOn::eWait << 0 << none << at(1, QTime(0, 1, 50)) << none << 0 << true;
    QTest::newRow("recordings five minutes behind a right Date, told at 00:00:04: asked again")
        << at(0, QTime(23, 55, 4)) << 1 << at(1, QTime(0, 6))
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 0, 4)), at(0, QTime(23, 55, 4))), newDay} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none << 0 << true;
    QTest::newRow("told at 00:00:04, a recording ahead in the list: played")
        << at(0, QTime(7, 0)) << 1 << at(1, QTime(0, 0, 10))
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 0, 4)), at(0, QTime(23, 55, 4)))} << none << QList<int>{}
        << tsPlayOn::ePlay << 0 << at(0, QTime(8, 0)) << none << none << 0 << true;
    // Half an hour after the end on the client's clock, whatever the recorder's.
    QTest::newRow("told at 00:29:59, the recorder a minute behind: asked again")
        << at(0, QTime(23, 50)) << 1 << at(1, QTime(0, 35))
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 29, 59)), at(0, QTime(23, 50))), newDay} << none << QList<int>{}
        << tsPlayOn::eAsk << 0 << none << none << none << -60 << true;
    QTest::newRow("told at 00:30, the recorder five minutes behind: whole, the new day plays")
        << at(0, QTime(23, 50)) << 1 << at(1, QTime(0, 35))
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 30)), at(0, QTime(23, 50))), newDay} << none << QList<int>{}
        << tsPlayOn::ePlay << 1 << at(1, QTime(0, 0)) << none << none << -300 << true;
    const QList<QPair<QTime, int>> evening{{QTime(20, 0), 3 * 3600 + 57 * 60}}; // to 23:57
    const auto evened = [&](const QDateTime &aAsked) {
        tsDaySeed s;
        s.asked = aAsked;
        s.clips = evening;
        return s;
    };
    QTest::newRow("backwards: told just after it ended, 30 s ago: a wait")
        << at(1, QTime(0, 0)) << -1 << at(1, QTime(0, 1)) << QList<tsDaySeed>{evened(asked)} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << at(1, QTime(0, 1, 30)) << none << 0 << true;
    QTest::newRow("backwards: told twenty minutes after it ended: asked again")
        << at(1, QTime(0, 0)) << -1 << at(1, QTime(0, 25)) << QList<tsDaySeed>{evened(at(1, QTime(0, 20)))} << none
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << 0 << true;
    QTest::newRow("backwards: told half an hour after it ended: its evening")
        << at(1, QTime(0, 0)) << -1 << at(1, QTime(0, 35)) << QList<tsDaySeed>{evened(at(1, QTime(0, 30)))} << none
        << QList<int>{} << tsPlayOn::ePlay << 0 << at(0, QTime(20, 0)) << none << none << 0 << true;
    // A calendar read after the end that does not list the day tells it as a list with nothing.
    QTest::newRow("the calendar read twenty minutes after the end does not list the day: the day asked")
        << at(0, QTime(22, 0)) << 1 << at(1, QTime(0, 25)) << QList<tsDaySeed>{} << at(1, QTime(0, 20))
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << 0 << true;
    // Its Dates ignored (sixteen minutes or more off): a list knows what it holds, today too.
    QTest::newRow("Dates not its clock, today: at what the list holds, a wait")
        << at(0, QTime(11, 44)) << 1 << at(0, QTime(12, 0))
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59, 55)), at(0, QTime(11, 44)))} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << at(0, QTime(12, 0, 5)) << none << 0 << false;
    QTest::newRow("Dates not its clock, today, the wall far on: asked each minute")
        << at(0, QTime(11, 44)) << 1 << at(0, QTime(12, 0))
        << QList<tsDaySeed>{told(0, at(0, QTime(11, 59, 30)), at(0, QTime(11, 44)))} << none << QList<int>{}
        << tsPlayOn::eWait << 0 << none << at(0, QTime(12, 0, 30)) << at(0, QTime(11, 58)) << 0 << false;
    QTest::newRow("Dates not its clock, after midnight: its list to 23:44:50 asked again")
        << at(0, QTime(23, 44, 50)) << 1 << at(1, QTime(0, 1, 50))
        << QList<tsDaySeed>{told(0, at(1, QTime(0, 0, 50)), at(0, QTime(23, 44, 50))), newDay} << none
        << QList<int>{} << tsPlayOn::eAsk << 0 << none << none << none << 0 << false;
}

void tst_PlayOnRule::dayWhole()
{
    QFETCH(int, ahead);
    QFETCH(bool, known);
    check(qint64(ahead) * 1000, known);
}

void tst_PlayOnRule::dayWithoutMidnight()
{
    // Daylight time begins at 24:00: 2026-09-06 has no 00:00. That day begins at 01:00, and the day
    // before ends there: near live at 23:44 the day before is still being recorded.
    tcLibcZone zone(QStringLiteral("America/Santiago"));
    const QDate day(2026, 9, 6);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(tcPlayOnRule::dayStartMs(day)), QDateTime(day, QTime(1, 0)));
    QCOMPARE(tcPlayOnRule::dayEndMs(day.addDays(-1)), tcPlayOnRule::dayStartMs(day));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(tcPlayOnRule::dayStartMs(day.addDays(-1))),
             QDateTime(day.addDays(-1), QTime(0, 0)));
    QCOMPARE(tcPlayOnRule::dayEndMs(day) - tcPlayOnRule::dayStartMs(day), qint64(23) * 3600000);

    const QDate before = day.addDays(-1);
    tsPlayDay told;
    told.stored = true;
    told.askedMs = QDateTime(before, QTime(23, 44)).toMSecsSinceEpoch();
    RecordingSegmentRecord clip;
    clip.start = QDateTime(before, QTime(22, 0));
    clip.len = 104 * 60; // to 23:44
    told.clips << clip;
    QVERIFY(!tcPlayOnRule::isFinal(told, before, 0));
    tsPlayOnAsk ask;
    ask.moment = QDateTime(before, QTime(23, 44)).toMSecsSinceEpoch();
    ask.now = QDateTime(before, QTime(23, 45)).toMSecsSinceEpoch();
    ask.day = [&](const QDate &aDay) { return aDay == before ? told : tsPlayDay(); };
    ask.calendarAt = [](const QDate &) { return qint64(0); };
    ask.listed = [](const QDate &) { return false; };
    const tsPlayOn plan = tcPlayOnRule::next(ask);
    QCOMPARE(plan.step, tsPlayOn::eAsk);
    QCOMPARE(plan.day, before);
}

void tst_PlayOnRule::showAgain_data()
{
    // A day's list asked again for the bar and the date dialog: once after its day ended on the
    // recorder's clock, and while it is being recorded or may still grow once its question is five
    // minutes old; never once whole.
    QTest::addColumn<QDateTime>("asked"); // invalid: never
    QTest::addColumn<QDateTime>("upTo");  // how far its recordings reach
    QTest::addColumn<QDateTime>("stamp"); // the last question
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("ahead");       // seconds the recorder's clock runs ahead of the client's
    QTest::addColumn<bool>("again");
    const QDateTime none;
    const QDateTime noon = at(0, QTime(12, 0));
    const QDateTime end = at(0, QTime(23, 59, 59));
    QTest::newRow("never asked") << none << none << none << noon << 0 << true;
    QTest::newRow("asked after the day ended, to its end") << at(1, QTime(0, 2)) << end << at(1, QTime(0, 2))
                                                           << at(1, QTime(9, 0)) << 0 << false;
    QTest::newRow("asked after the client's midnight, the recorder five minutes behind")
        << at(1, QTime(0, 2)) << at(0, QTime(23, 57)) << at(1, QTime(0, 2)) << at(1, QTime(9, 0)) << -300 << true;
    // Whole only once ended on both clocks.
    QTest::newRow("asked before the client's midnight, the recorder a minute ahead")
        << at(0, QTime(23, 59, 30)) << at(0, QTime(23, 59, 30)) << at(0, QTime(23, 59, 30)) << at(1, QTime(9, 0))
        << 60 << true;
    QTest::newRow("asked before its end, now over") << at(0, QTime(23, 57)) << at(0, QTime(23, 57))
                                                    << at(0, QTime(23, 57)) << at(1, QTime(0, 1)) << 0 << true;
    QTest::newRow("asked before its end, over on the recorder's clock only")
        << at(0, QTime(23, 57)) << at(0, QTime(23, 57)) << at(0, QTime(23, 57)) << at(0, QTime(23, 59, 30)) << 60
        << false;
    // Asked after the end, short of it: it may still grow, asked again as a day being recorded.
    const QDateTime justAfter = at(1, QTime(0, 0, 4));
    QTest::newRow("asked just after the end, short of it, a minute ago")
        << justAfter << at(0, QTime(23, 55, 4)) << justAfter << at(1, QTime(0, 1)) << 0 << false;
    QTest::newRow("asked just after the end, short of it, six minutes ago")
        << justAfter << at(0, QTime(23, 55, 4)) << justAfter << at(1, QTime(0, 6, 10)) << 0 << true;
    QTest::newRow("asked 29 minutes after the end, short of it, hours ago")
        << at(1, QTime(0, 29)) << at(0, QTime(23, 0)) << at(1, QTime(0, 29)) << at(1, QTime(9, 0)) << 0 << true;
    QTest::newRow("asked half an hour after the end, short of it")
        << at(1, QTime(0, 30)) << at(0, QTime(23, 0)) << at(1, QTime(0, 30)) << at(1, QTime(9, 0)) << 0 << false;
    QTest::newRow("being recorded, asked a minute ago")
        << noon.addSecs(-60) << noon.addSecs(-60) << noon.addSecs(-60) << noon << 0 << false;
    QTest::newRow("being recorded, asked six minutes ago")
        << noon.addSecs(-360) << noon.addSecs(-360) << noon.addSecs(-360) << noon << 0 << true;
    QTest::newRow("being recorded, its last question a minute old")
        << noon.addSecs(-360) << noon.addSecs(-360) << noon.addSecs(-60) << noon << 0 << false;
}

void tst_PlayOnRule::showAgain()
{
    QFETCH(QDateTime, asked);
    QFETCH(QDateTime, upTo);
    QFETCH(QDateTime, stamp);
    QFETCH(QDateTime, now);
    QFETCH(int, ahead);
    QFETCH(bool, again);
    const auto ms = [](const QDateTime &aWhen) { return aWhen.isValid() ? aWhen.toMSecsSinceEpoch() : qint64(0); };
    tsPlayDay day;
    day.stored = asked.isValid();
    day.askedMs = ms(asked);
    if (upTo.isValid()) {
        RecordingSegmentRecord clip;
        clip.start = QDateTime(kDay, QTime(8, 0));
        clip.len = int(clip.start.secsTo(upTo));
        day.clips << clip;
    }
    QCOMPARE(tcPlayOnRule::showAgain(day, ms(stamp), kDay, ms(now), qint64(ahead) * 1000, 300000), again);
}

void tst_PlayOnRule::check(qint64 alClockAheadMs, bool abClockKnown)
{
    QFETCH(QDateTime, moment);
    QFETCH(int, direction);
    QFETCH(QDateTime, now);
    QFETCH(QList<tsDaySeed>, days);
    QFETCH(QDateTime, calendarRead);
    QFETCH(QList<int>, listed);
    QFETCH(tsPlayOn::teStep, step);
    QFETCH(int, day);
    QFETCH(QDateTime, clip);
    QFETCH(QDateTime, retryAt);
    QFETCH(QDateTime, position);

    tsPlayOnAsk ask;
    ask.moment = moment.toMSecsSinceEpoch();
    ask.direction = direction;
    ask.now = now.toMSecsSinceEpoch();
    ask.clockAheadMs = alClockAheadMs;
    ask.clockKnown = abClockKnown;
    ask.position = position.isValid() ? position.toMSecsSinceEpoch() : 0;
    ask.day = [&days](const QDate &aDay) {
        tsPlayDay d;
        for (const tsDaySeed &s : days) {
            if (kDay.addDays(s.day) != aDay)
                continue;
            d.pending = s.pending;
            d.failedMs = s.failed.isValid() ? s.failed.toMSecsSinceEpoch() : 0;
            d.failure = s.failed.isValid() ? QStringLiteral("refused") : QString();
            d.stored = s.asked.isValid();
            d.askedMs = d.stored ? s.asked.toMSecsSinceEpoch() : 0;
            for (const auto &c : s.clips) {
                RecordingSegmentRecord r;
                r.start = QDateTime(aDay, c.first);
                r.len = c.second;
                d.clips << r;
            }
        }
        return d;
    };
    ask.calendarAt = [&calendarRead](const QDate &) {
        return calendarRead.isValid() ? calendarRead.toMSecsSinceEpoch() : qint64(0);
    };
    ask.listed = [&listed](const QDate &aDay) { return listed.contains(int(kDay.daysTo(aDay))); };

    const tsPlayOn plan = tcPlayOnRule::next(ask);
    QCOMPARE(plan.step, step);
    if (step == tsPlayOn::ePlay) {
        QCOMPARE(plan.clip.start, clip);
        return;
    }
    if (step != tsPlayOn::eEnd)
        QCOMPARE(plan.day, kDay.addDays(day));
    // No more for now on a day still being recorded: asked again then.
    if (step == tsPlayOn::eEnd && retryAt.isValid()) {
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(plan.retryAtMs), retryAt);
        QCOMPARE(plan.day, kDay.addDays(day));
    }
    if (step == tsPlayOn::eWait) {
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(plan.retryAtMs), retryAt);
        QCOMPARE(plan.failure.isEmpty(), !days.value(0).failed.isValid());
    }
}

QTEST_MAIN(tst_PlayOnRule)
#include "tst_playonrule.moc"
