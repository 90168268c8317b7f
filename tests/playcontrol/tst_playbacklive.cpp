// Playback of days the recorder is still recording, end to end: the tank recorder peer (behind
// lighttpd's Digest) records its channels up to the present moment on its own clock, and the
// stamping RTSP peer serves the recorder's clock in every picture. The client's clock is a zone made
// for the row, so that its midnight comes minutes after the start where the row needs it. Read
// from both peers' logs: what was searched when, and which spans the streams asked for.
#include "peerskip.h"
#include "playrig.h"
#include "stampwall.h"

#include "faketankserver.h"
#include "libczone.h"
#include "peerprocess.h"
#include "slider.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>

#include <functional>

using namespace tnPlayRig;

namespace {

const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// One session a stream asked for: its channel, and its span on the recorder's clock.
struct tsSpan {
    int channel = 0;
    QDateTime from; // as the recorder's wall clock, in Qt::UTC
    int seconds = 0;
};

// The RTSP peer's line of a PLAY asked backwards at normal speed.
const QRegularExpression &backScale()
{
    static const QRegularExpression re(QStringLiteral("^SCALE -1(\\.0*)? "));
    return re;
}

// The row waits for a moment of the client's clock (the event is the clock itself).
void untilClock(const QDateTime &adtMoment)
{
    const qint64 left = QDateTime::currentDateTime().msecsTo(adtMoment);
    if (left > 0)
        QTest::qWait(int(left) + 50);
}

QList<tsSpan> spansOf(const QStringList &alAddresses)
{
    static const QRegularExpression re(
        QStringLiteral("chID=(\\d+)&date=(\\d{4}-\\d\\d-\\d\\d)&time=(\\d\\d:\\d\\d:\\d\\d)&timelen=(-?\\d+)"));
    QList<tsSpan> spans;
    for (const QString &a : alAddresses) {
        const QRegularExpressionMatch m = re.match(a);
        if (!m.hasMatch())
            continue;
        tsSpan s;
        s.channel = m.captured(1).toInt();
        s.from = QDateTime(QDate::fromString(m.captured(2), Qt::ISODate), QTime::fromString(m.captured(3)), Qt::UTC);
        s.seconds = m.captured(4).toInt();
        spans << s;
    }
    return spans;
}

} // namespace

class tst_PlaybackLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void nearLivePlaysOn();
    void jumpPastKnownEnd();
    void acrossClientMidnight_data();
    void acrossClientMidnight();
    void changeAtMidnightNearLive_data();
    void changeAtMidnightNearLive();
    void dayToldBeforeItEnded_data();
    void dayToldBeforeItEnded();
    void nextRecordingDaysLater();
    void reversePlaysBack();
    void refusedNextDayIsTold();
    void recorderBehind15s();
    void recorderBehindMinute();
    void recorderBehindFiveMinutes();
    void recorderAheadMinute();
    void stoppedCameraAskedCalmly();
    void reverseAtEndOfRecordings();
    void reverseInGap();
    void reverseBeforeRecorded();
    void failedSearchKeepsList();
    void midnightOnTheRecordersClock_data();
    void midnightOnTheRecordersClock();
    void recordingComesWhilePaused();

private:
    // The client's clock for the row, until its end: a zone showing about aWanted now. Its offset
    // east of UTC.
    int clockAt(const QTime &aWanted)
    {
        const tsMadeZone zone = zoneShowing(aWanted);
        mpClock.reset(new tcLibcZone(zone.text));
        return zone.offset;
    }
    // The client's clock for the row: a zone showing about aWanted now, whose offset changes at 24:00
    // of its day: back an hour (23:00-24:00 shown twice) or forward (the next day begins at 01:00).
    // Its offset east of UTC now and its POSIX text; an empty text for a day of the year too near its
    // ends to make such a rule.
    QPair<int, QString> changingClockAt(const QTime &aWanted, bool abBack)
    {
        const int now = zoneShowing(aWanted).offset;
        const int standard = abBack ? now - 3600 : now;
        const QDate today = QDateTime::currentDateTimeUtc().addSecs(now).date();
        // Days of the year as the rule counts them (February 29 never).
        const int day = today.dayOfYear() - (QDate::isLeapYear(today.year()) && today.month() > 2 ? 1 : 0);
        if (day < 3 || day > 362)
            return {now, QString()};
        const auto west = [](int anEast) {
            return QStringLiteral("%1%2:%3")
                .arg(anEast > 0 ? QStringLiteral("-") : QString())
                .arg(qAbs(anEast) / 3600)
                .arg(qAbs(anEast) % 3600 / 60, 2, 10, QLatin1Char('0'));
        };
        // Back: daylight time from the year's start to the change; forward: from the change on.
        const QString change = QStringLiteral("J%1/24").arg(day);
        const QString text = QStringLiteral("MZS%1MZD%2,%3")
                                 .arg(west(standard), west(standard + 3600),
                                      abBack ? QStringLiteral("J1/0,") + change : change + QStringLiteral(",J1/0"));
        mpClock.reset(new tcLibcZone(text));
        return {now, text};
    }
    // The recorder's channels record from a moment (two hours ago when none) up to now on its clock
    // (its zone anRecorderOffset east of UTC; the clock itself anClockAhead seconds ahead of that
    // zone's time, negative behind), in files of five minutes; channel 3 only the clips given
    // (client moments and lengths) when there are any.
    void record(int anRecorderOffset, const QDateTime &adtLiveFrom = QDateTime(),
                const QList<QPair<QDateTime, int>> &alChannel3 = {}, int anClockAhead = 0);
    // A client moment as the recorder labels it (its zone's time; its clock may run off that).
    QString wall(const QDateTime &adtLocal) const
    {
        return adtLocal.toUTC().addSecs(mnRecorderOffset).toString(kFormat);
    }
    // The client and a stamping peer of the row's own; the wall playing from the date dialog.
    bool open(tcRig &arRig, const QDateTime &adtChosen, const QList<int> &alChannels = {1, 2, 3}, int aiGrid = 2);
    // Seconds from the status bar's moment to the picture of a channel's tile; 99999 without one.
    int pictureOff(tcRig &arRig, int anChannel) const;
    // The channel's picture follows the status bar within a few seconds (waits up to a minute).
    QPair<bool, QString> plays(tcRig &arRig, int anChannel);
    // Searches of a channel's client day as the recorder got them, with their arrival times.
    QList<double> daySearches(int anChannel, const QDate &aDay) const;
    // What no row may ever send: a span of no length, a day before 1971.
    QString badRequests();
    QString missingFrom(int anChannel, const QDateTime &adtFrom, const QDateTime &adtTo);
    // Looks at the tiles each second until aDone holds (true) or aiTimeoutMs passed (false); the
    // first message starting with "No " ends the wait too and is kept in arSaid.
    bool watch(tcRig &arRig, const QList<int> &alChannels, const std::function<bool()> &aDone, int aiTimeoutMs,
               QString &arSaid);
    // What the tiles said while watched, each change once: "HH:mm:ss channel: text" (the client's clock).
    QString told() const { return mlTold.join(QStringLiteral("; ")); }
    // Searches of a channel's client day asked after a client moment, with their arrival times.
    QList<double> daySearchesAfter(int anChannel, const QDate &aDay, const QDateTime &adtAfter) const;
    // What a list asked at a moment of the client's clock knew, as a moment the wall shows.
    QDateTime knewUpTo(double adAskedAt) const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(adAskedAt * 1000)).addSecs(mnClockAhead);
    }
    void playsAcrossDrift(int anClockAhead);

    tcFakeTankServer mTank;
    tcGstRtspPeer mRtsp;
    bool mbPeers = false;
    QString mstrNoPeer;
    int mnRecorderOffset = 0;
    int mnClockAhead = 0; // the recorder's clock ahead of its zone's time, seconds
    QStringList mlTold;
    QMap<int, QString> mmLastTold;
    MainWindow *mpWindow = nullptr;
    QScopedPointer<tcLibcZone> mpClock;
};

void tst_PlaybackLive::initTestCase()
{
    const QString strMissing = tcGstRtspPeer::available() ? tcFakeTankServer::missing(tcFakeTankServer::eDigest)
                                                          : tcGstRtspPeer::missing();
    if (!strMissing.isEmpty()) {
        mstrNoPeer = strMissing + QStringLiteral(" is missing");
        CQ_SKIP_PEER(mstrNoPeer);
    }
    QVERIFY(mTank.start(tcFakeTankServer::eDigest));
    // Sessions end at their span (the recorder's file or what a search knew); a session idle 60 s is
    // dropped and Scale 0 refused, as field recorders do.
    QVERIFY(mRtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "330",
                         "--session-timeout", "60", "--refuse-scale-zero"}));
    mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(3));
    mTank.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(mRtsp.port(), 6036));
    mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Lobby", "Yard"}));
    mbPeers = true;
}

void tst_PlaybackLive::cleanupTestCase()
{
    mRtsp.stop();
    mTank.stop();
}

void tst_PlaybackLive::cleanup()
{
    mpClock.reset();
    mlTold.clear();
    mmLastTold.clear();
}

void tst_PlaybackLive::record(int anRecorderOffset, const QDateTime &adtLiveFrom,
                              const QList<QPair<QDateTime, int>> &alChannel3, int anClockAhead)
{
    mnRecorderOffset = anRecorderOffset;
    mnClockAhead = anClockAhead;
    const QJsonArray since{wall(adtLiveFrom.isValid() ? adtLiveFrom : QDateTime::currentDateTime().addSecs(-7200)),
                           QStringLiteral("schedule")};
    QJsonObject live{{"1", since}, {"2", since}};
    QJsonArray clips;
    for (const auto &c : alChannel3)
        clips << QJsonArray{wall(c.first), c.second, QStringLiteral("motion")};
    if (clips.isEmpty())
        live.insert("3", since);
    mTank.setConfigValue("time_zone", zoneText(anRecorderOffset));
    mTank.setConfigValue("daylight", false);
    mTank.setConfigValue("wall_offset", anRecorderOffset + anClockAhead);
    mTank.setConfigValue("file_seconds", 300);
    mTank.setConfigValue("recording_since", live);
    mTank.setConfigValue("recordings", clips.isEmpty() ? QJsonObject() : QJsonObject{{"3", clips}});
    mTank.removeRoute("SearchByTime/3");
    mTank.clearLogs();
    mRtsp.forgetAddresses();
}

bool tst_PlaybackLive::open(tcRig &arRig, const QDateTime &adtChosen, const QList<int> &alChannels, int aiGrid)
{
    if (!arRig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mRtsp.port()),
                           alChannels))
        return false;
    mpWindow = arRig.window(tnConst::kConnectLayout);
    if (!mpWindow)
        return false;
    arRig.showRecorder(QStringLiteral("NVR"), aiGrid); // small tiles: no swap to the high stream
    const tsDialogSeen seen = chooseInDialog(
        mpWindow, adtChosen, QStringLiteral("live-dialog-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()).replace(' ', '_'));
    return seen.done && arRig.controller()->isActive();
}

int tst_PlaybackLive::pictureOff(tcRig &arRig, int anChannel) const
{
    const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), anChannel);
    const int stamp = tile ? stampOf(tile->grab().toImage()) : -1;
    if (stamp < 0)
        return 99999;
    const QDateTime shown = mpWindow->statusBarWidget()->lastPlayTime();
    const int wall = int(shown.toUTC().addSecs(mnRecorderOffset).time().msecsSinceStartOfDay() / 1000);
    return (stamp - wall + 86400 + 43200) % 86400 - 43200;
}

QPair<bool, QString> tst_PlaybackLive::plays(tcRig &arRig, int anChannel)
{
    QString seen;
    const bool ok = QTest::qWaitFor(
        [&] {
            QTest::qWait(250);
            const int off = pictureOff(arRig, anChannel);
            const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), anChannel);
            seen = QStringLiteral("channel %1: picture %2 s from %3, tile says \"%4\"")
                       .arg(anChannel)
                       .arg(off)
                       .arg(mpWindow->statusBarWidget()->lastPlayTime().toString(kFormat),
                            tile ? tile->messageText() : QStringLiteral("(no tile)"));
            return qAbs(off) <= 4;
        },
        60000);
    return qMakePair(ok, seen);
}

QList<double> tst_PlaybackLive::daySearches(int anChannel, const QDate &aDay) const
{
    const QString from =
        QDateTime(aDay, QTime(0, 0)).toUTC().addSecs(mnRecorderOffset).toString(kFormat);
    QList<double> at;
    for (const tsTankRequest &r : mTank.requests())
        if (r.path == QStringLiteral("SearchByTime/%1").arg(anChannel) && QString::fromUtf8(r.body).contains(from))
            at << r.time;
    return at;
}

QString tst_PlaybackLive::badRequests()
{
    QStringList bad;
    for (const tsSpan &s : spansOf(mRtsp.addresses()))
        if (s.seconds < 1 || s.from.date().year() < 1971)
            bad << QStringLiteral("channel %1 %2 for %3 s").arg(s.channel).arg(s.from.toString(kFormat)).arg(s.seconds);
    static const QRegularExpression year(QStringLiteral("CDATA\\[(\\d{4})-"));
    for (const tsTankRequest &r : mTank.requests()) {
        const QRegularExpressionMatch m = year.match(QString::fromUtf8(r.body));
        if (m.hasMatch() && m.captured(1).toInt() < 1971)
            bad << r.path + QLatin1Char(' ') + QString::fromUtf8(r.body).left(200);
    }
    return bad.join(QStringLiteral("; "));
}

QList<double> tst_PlaybackLive::daySearchesAfter(int anChannel, const QDate &aDay, const QDateTime &adtAfter) const
{
    QList<double> at;
    for (double t : daySearches(anChannel, aDay))
        if (t >= adtAfter.toMSecsSinceEpoch() / 1000.0)
            at << t;
    return at;
}

bool tst_PlaybackLive::watch(tcRig &arRig, const QList<int> &alChannels, const std::function<bool()> &aDone,
                             int aiTimeoutMs, QString &arSaid)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        for (int ch : alChannels) {
            const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), ch);
            const QString text = tile ? tile->messageText() : QString();
            // A playing tile shows its moment: only other words are kept.
            static const QRegularExpression moment(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
            const QString kept = moment.match(text).hasMatch() ? QStringLiteral("(its moment)") : text;
            if (mmLastTold.value(ch) != kept) {
                mmLastTold.insert(ch, kept);
                mlTold << QStringLiteral("%1 %2: %3").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))).arg(ch).arg(kept);
            }
            if (text.startsWith(QStringLiteral("No "))) {
                arSaid = QStringLiteral("channel %1 at %2: %3")
                             .arg(ch)
                             .arg(mpWindow->statusBarWidget()->lastPlayTime().toString(kFormat), text);
                return false;
            }
        }
        if (aDone())
            return true;
        if (waited.elapsed() > aiTimeoutMs)
            return false;
        QTest::qWait(1000);
    }
}

// Moments of a channel's span between two client moments that no session asked for (more than
// 3 s together), as "HH:mm:ss-HH:mm:ss" on the recorder's clock.
QString tst_PlaybackLive::missingFrom(int anChannel, const QDateTime &adtFrom, const QDateTime &adtTo)
{
    const QDateTime from = adtFrom.toUTC().addSecs(mnRecorderOffset);
    const QDateTime to = adtTo.toUTC().addSecs(mnRecorderOffset);
    QList<QPair<QDateTime, QDateTime>> covered;
    for (const tsSpan &s : spansOf(mRtsp.addresses()))
        if (s.channel == anChannel)
            covered << qMakePair(QDateTime(s.from.date(), s.from.time(), Qt::UTC), s.from.addSecs(s.seconds));
    std::sort(covered.begin(), covered.end());
    QStringList gaps;
    QDateTime reached = from;
    for (const auto &c : qAsConst(covered)) {
        if (c.first > reached.addSecs(3) && c.first < to)
            gaps << reached.time().toString() + QLatin1Char('-') + c.first.time().toString();
        reached = qMax(reached, c.second);
    }
    if (reached.addSecs(3) < to)
        gaps << reached.time().toString() + QStringLiteral("-") + to.time().toString();
    if (!gaps.isEmpty()) {
        // What the channel's streams asked, to read beside the gaps.
        QStringList asked;
        for (const auto &c : qAsConst(covered))
            asked << c.first.time().toString() + QLatin1Char('+') + QString::number(c.first.secsTo(c.second));
        gaps << QStringLiteral("asked: ") + asked.join(QLatin1Char(' '));
        QStringList searches;
        for (const tsTankRequest &r : mTank.requests())
            if (r.path == QStringLiteral("SearchByTime/%1").arg(anChannel))
                searches << QDateTime::fromMSecsSinceEpoch(qint64(r.time * 1000)).toString("HH:mm:ss");
        gaps << QStringLiteral("searched at: ") + searches.join(QLatin1Char(' '));
    }
    return gaps.join(QStringLiteral(", "));
}

void tst_PlaybackLive::nearLivePlaysOn()
{
    // The date dialog on today three minutes behind live; the wall plays ten minutes. Each time it
    // comes to what the last search knew, today is asked again (tomorrow never), and every channel
    // plays on with no break and no "No more clips available".
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    record(offset);
    tcRig rig;
    const QDateTime chosen = QDateTime::currentDateTime().addSecs(-180);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec())));
    StatusBar *bar = mpWindow->statusBarWidget();
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    const QDateTime start = bar->lastPlayTime();
    // Ten minutes on, looked at every half minute.
    QElapsedTimer played;
    played.start();
    while (played.elapsed() < 600000) {
        QTest::qWait(30000);
        for (int ch = 1; ch <= 3; ++ch) {
            const QString text = rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
            QVERIFY2(!text.startsWith(QStringLiteral("No ")), qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(text)));
        }
    }
    shot(mpWindow, QStringLiteral("live-near-%1").arg(QTest::currentTestFunction()));
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    const QDateTime end = bar->lastPlayTime();
    QVERIFY2(start.secsTo(end) >= 560, qPrintable(start.toString(kFormat) + " .. " + end.toString(kFormat)));
    const QDate today = QDateTime::currentDateTime().date();
    for (int ch = 1; ch <= 3; ++ch) {
        // Asked again as the wall came to what it knew (about each minute or more), not at every tick.
        const int n = daySearches(ch, today).size();
        QVERIFY2(n >= 3 && n <= 40, qPrintable(QStringLiteral("channel %1: today asked %2 times").arg(ch).arg(n)));
        QVERIFY2(daySearches(ch, today.addDays(1)).isEmpty(), "tomorrow asked before it began");
        const QString gaps = missingFrom(ch, start.addSecs(5), end.addSecs(-5));
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("channel %1 never asked for %2").arg(ch).arg(gaps)));
    }
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::jumpPastKnownEnd()
{
    // A jump forward to a moment the recorder recorded after the date dialog's search: today is
    // asked again and every channel plays it, where "No recording at or after" was said before.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    record(offset);
    tcRig rig;
    const QDateTime asked = QDateTime::currentDateTime();
    QVERIFY(open(rig, asked.addSecs(-90).addMSecs(-asked.time().msec())));
    PlayController *ctl = rig.controller();
    StatusBar *bar = mpWindow->statusBarWidget();
    untilClock(asked.addSecs(45));
    emit bar->sig_playerButtonClicked(3); // pause: the jump goes from the moment shown
    const QDateTime target = ctl->playPosition().addSecs(60);
    QVERIFY2(target > asked.addSecs(3) && target < QDateTime::currentDateTime(), qPrintable(target.toString(kFormat)));
    emit bar->sig_playerButtonClicked(6);
    QCOMPARE(ctl->playTime(), target);
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
        QVERIFY2(daySearches(ch, target.date()).size() >= 2, "today not asked again");
    }
    shot(mpWindow, QStringLiteral("live-jump"));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::acrossClientMidnight_data()
{
    QTest::addColumn<int>("recorderShift"); // the recorder's offset from the client's, seconds
    QTest::newRow("one zone") << 0;
    QTest::newRow("the recorder two and a half hours behind") << -9000;
}

void tst_PlaybackLive::acrossClientMidnight()
{
    // Played 90 s behind live across the client's midnight: the day is asked again after it ended
    // (its last minutes play, none skipped), the new day only once it has begun, and every
    // channel plays on into it.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, recorderShift);
    const int offset = clockAt(QTime(23, 56, 30));
    record(offset + recorderShift);
    tcRig rig;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    QVERIFY2(now.secsTo(midnight) > 150, qPrintable(now.toString(kFormat)));
    QVERIFY(open(rig, now.addSecs(-90).addMSecs(-now.time().msec())));
    StatusBar *bar = mpWindow->statusBarWidget();
    const QDateTime start = bar->lastPlayTime();
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() >= midnight.addSecs(40), 600000);
    shot(mpWindow, QStringLiteral("live-midnight-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
        const QString text = rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
        QVERIFY2(!text.startsWith(QStringLiteral("No ")), qPrintable(text));
        const QString gaps = missingFrom(ch, start.addSecs(5), midnight.addSecs(30));
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("channel %1 never asked for %2").arg(ch).arg(gaps)));
        // The day ended after its last search: asked once more after its midnight.
        const QList<double> day = daySearches(ch, now.date());
        QVERIFY2(!day.isEmpty() && day.last() >= midnight.toMSecsSinceEpoch() / 1000.0,
                 qPrintable(QStringLiteral("channel %1: the day not asked after it ended").arg(ch)));
        for (double t : daySearches(ch, midnight.date()))
            QVERIFY2(t >= midnight.toMSecsSinceEpoch() / 1000.0 - 1, "the new day asked before it began");
    }
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::changeAtMidnightNearLive_data()
{
    QTest::addColumn<bool>("back");
    // 23:00-24:00 is shown twice; the recorder has recorded the first showing up to now.
    QTest::newRow("the first of an hour shown twice") << true;
    // The next day begins at 01:00: this day's last hour is searched and played.
    QTest::newRow("the day before a change at 24:00") << false;
}

void tst_PlaybackLive::changeAtMidnightNearLive()
{
    // The client's and the recorder's clocks change at 24:00, eight minutes on; the wall plays
    // three minutes behind live: every channel plays the moment shown, none says "Next clip at"
    // (its recordings taken for another showing) or "No more clips available".
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(bool, back);
    const QPair<int, QString> clock = changingClockAt(QTime(23, 52), back);
    if (clock.second.isEmpty())
        QSKIP("no change at 24:00 can be made this near the year's ends");
    record(clock.first);
    mTank.setConfigValue("time_zone", clock.second);
    mTank.setConfigValue("daylight", true);
    tcRig rig;
    const QDateTime chosen = QDateTime::currentDateTime().addSecs(-180);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec())));
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    // Played on a while: still every channel, nothing said.
    QString said;
    QVERIFY2(!watch(rig, {1, 2, 3}, [] { return false; }, 20000, said) && said.isEmpty(), qPrintable(said));
    shot(mpWindow, QStringLiteral("live-change-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
        const QString text = rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
        QVERIFY2(!text.startsWith(QStringLiteral("Next clip at")), qPrintable(text));
    }
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::dayToldBeforeItEnded_data()
{
    QTest::addColumn<int>("act"); // 0 a jump, 1 the slider, 2 the date dialog
    QTest::newRow("jump") << 0;
    QTest::newRow("slider") << 1;
    QTest::newRow("date dialog") << 2;
}

void tst_PlaybackLive::dayToldBeforeItEnded()
{
    // The day searched before its midnight (the date dialog at 23:58); after the midnight the
    // operator goes back to the minute after that search: the day is asked again, the minute
    // plays and the bar shows it.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, act);
    const int offset = clockAt(QTime(23, 58, 0));
    record(offset);
    tcRig rig;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date();
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    QVERIFY2(now.secsTo(midnight) > 60, qPrintable(now.toString(kFormat)));
    QVERIFY(open(rig, now.addSecs(-30).addMSecs(-now.time().msec())));
    PlayController *ctl = rig.controller();
    StatusBar *bar = mpWindow->statusBarWidget();
    QVERIFY(plays(rig, 1).first);
    // After the search: a minute the recorder records before its midnight.
    const QDateTime evening = now.addSecs(45).addMSecs(-now.time().msec());
    if (act == 2)
        emit bar->sig_liveClicked(true); // live meanwhile
    else
        emit bar->sig_playerButtonClicked(3); // paused on the day
    untilClock(midnight.addSecs(15));
    if (act == 0) {
        const QDateTime from = ctl->playPosition();
        emit bar->sig_playerButtonClicked(6);
        QCOMPARE(ctl->playTime(), from.addSecs(60));
    } else if (act == 1) {
        emit bar->slider()->sig_sliderChanged(evening.time().msecsSinceStartOfDay() / 1000);
        QCOMPARE(ctl->playTime(), evening);
    } else {
        const tsDialogSeen seen = chooseInDialog(mpWindow, evening, QStringLiteral("live-evening-dialog"));
        QVERIFY(seen.done);
        const int slot = evening.time().msecsSinceStartOfDay() / 15000;
        QVERIFY2(seen.bar.size() > slot && seen.bar.at(slot) != 0, "the dialog's bar lacks the evening");
    }
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
        const QList<double> asked = daySearches(ch, day);
        QVERIFY2(!asked.isEmpty() && asked.last() >= midnight.toMSecsSinceEpoch() / 1000.0,
                 qPrintable(QStringLiteral("channel %1: the day not asked again after it ended").arg(ch)));
    }
    const QByteArray shown = bar->slider()->recordBar();
    const int slot = bar->lastPlayTime().time().msecsSinceStartOfDay() / 15000;
    QVERIFY2(bar->lastPlayTime().date() != day || (shown.size() > slot && shown.at(slot) != 0),
             "the bar lacks the evening");
    shot(mpWindow, QStringLiteral("live-evening-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::nextRecordingDaysLater()
{
    // Channel 3 records a morning two days ago, then nothing until this morning: past its last
    // clip it plays on at the next day the recorder's calendar lists (yesterday never asked), its
    // tile telling when.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate before = now.date().addDays(-2);
    const QDateTime played(before, QTime(9, 0));
    record(offset, QDateTime(before, QTime(0, 0)), {{played, 3600}, {QDateTime(now.date(), QTime(6, 0)), 600}});
    tcRig rig;
    QVERIFY(open(rig, played.addSecs(3600 - 25)));
    QVERIFY(plays(rig, 3).first);
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 3);
    const QString next = QStringLiteral("Next clip at: ") + QDateTime(now.date(), QTime(6, 0)).toString("MM/dd/yy HH:mm:ss");
    QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), next, 90000);
    QVERIFY(daySearches(3, now.date()).size() == 1);
    QVERIFY2(daySearches(3, before.addDays(1)).isEmpty(), "a day the calendar does not list was asked");
    for (int ch = 1; ch <= 2; ++ch)
        QVERIFY(plays(rig, ch).first);
    shot(mpWindow, QStringLiteral("live-next-recorded-day"));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::reversePlaysBack()
{
    // Played backwards over the recorder's files of 20 s: each channel goes on into the file before,
    // each span asked ends where the one before it began (no gap, no negative length), the wall's
    // moment goes back, and none says it has no more. (The peer serves a backwards span forward.)
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    record(offset);
    mTank.setConfigValue("file_seconds", 20);
    tcRig rig;
    const QDateTime chosen = QDateTime::currentDateTime().addSecs(-120);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec())));
    QVERIFY(plays(rig, 1).first);
    StatusBar *bar = mpWindow->statusBarWidget();
    mRtsp.forgetAddresses();
    emit bar->sig_playerButtonClicked(2);
    QCOMPARE(rig.controller()->speed(), -1);
    const QDateTime turned = bar->lastPlayTime();
    // A channel's sessions since the turn, each once (a session's stream address is its own).
    const auto asked = [this](int anChannel) {
        QList<tsSpan> spans;
        for (const tsSpan &s : spansOf(mRtsp.addresses()))
            if (s.channel == anChannel
                && (spans.isEmpty() || spans.last().from != s.from || spans.last().seconds != s.seconds))
                spans << s;
        return spans;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(1).size() >= 3 && asked(2).size() >= 3 && asked(3).size() >= 3, 180000);
    QVERIFY2(bar->lastPlayTime() < turned.addSecs(-30),
             qPrintable(turned.toString(kFormat) + " -> " + bar->lastPlayTime().toString(kFormat)));
    shot(mpWindow, QStringLiteral("live-reverse"));
    const QDateTime turnedWall = QDateTime::fromString(wall(turned), kFormat);
    for (int ch = 1; ch <= 3; ++ch) {
        const QList<tsSpan> spans = asked(ch);
        QStringList seen;
        for (const tsSpan &s : spans)
            seen << s.from.time().toString() + QLatin1Char('+') + QString::number(s.seconds);
        const QString said = QStringLiteral("channel %1 from %2: %3")
                                 .arg(ch)
                                 .arg(turnedWall.time().toString(), seen.join(QLatin1Char(' ')));
        QVERIFY2(qAbs(spans.first().from.addSecs(spans.first().seconds).secsTo(
                     QDateTime(turnedWall.date(), turnedWall.time(), Qt::UTC))) <= 2,
                 qPrintable(said));
        for (int i = 1; i < spans.size(); ++i)
            QVERIFY2(qAbs(spans[i].from.addSecs(spans[i].seconds).secsTo(spans[i - 1].from)) <= 1, qPrintable(said));
        const QString text = rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
        QVERIFY2(!text.startsWith(QStringLiteral("No ")), qPrintable(text));
    }
    QVERIFY(mRtsp.output().contains("SCALE -1"));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::refusedNextDayIsTold()
{
    // The recorder refuses channel 3's next day: its tile tells the refusal and waits; asked again
    // later, the answer's recordings play on.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date().addDays(-3);
    record(offset, QDateTime(day, QTime(0, 0)),
           {{QDateTime(day, QTime(23, 0)), 3600}, {QDateTime(day.addDays(1), QTime(0, 0)), 3600}});
    // Its next day's search is refused (its own day's is answered).
    const QString nextDay = wall(QDateTime(day.addDays(1), QTime(0, 0)));
    mTank.setRoute("SearchByTime/3", QJsonObject{{"status", 500}, {"body", "refused"},
                                                 {"body_match", QRegularExpression::escape(nextDay)}});
    tcRig rig;
    QVERIFY(open(rig, QDateTime(day, QTime(23, 59, 30))));
    QVERIFY(plays(rig, 3).first);
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 3);
    QTRY_VERIFY_WITH_TIMEOUT(tile->messageText().startsWith(QStringLiteral("Recording search failed: ")), 90000);
    shot(mpWindow, QStringLiteral("live-refused"));
    mTank.removeRoute("SearchByTime/3");
    for (int ch = 1; ch <= 3; ++ch) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    QVERIFY(daySearches(3, day.addDays(1)).size() >= 1);
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::playsAcrossDrift(int anClockAhead)
{
    // The recorder keeps the client's zone, its clock anClockAhead seconds off the client's. The date
    // dialog on today three minutes behind live (the client's clock); the wall plays past what the
    // lists knew (a list asked at Q knows up to Q + anClockAhead) twice. Every channel plays (waits
    // first where the moment is not recorded yet), none says "No ...", none leaves a second the
    // recorder holds unasked, today is asked at a bounded rate and tomorrow never. Then, paused, a
    // jump forward past what the last search knew plays too.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QList<int> channels{1, 2, 3};
    const int offset = clockAt(QTime(12, 0));
    record(offset, QDateTime(), {}, anClockAhead);
    tcRig rig;
    const QDateTime opened = QDateTime::currentDateTime();
    const QDateTime chosen = opened.addSecs(-180);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec())));
    PlayController *ctl = rig.controller();
    StatusBar *bar = mpWindow->statusBarWidget();
    QString said;
    // Every channel plays (after waiting where the moment is not recorded yet).
    const auto allPlay = [&] {
        for (int ch : channels)
            if (qAbs(pictureOff(rig, ch)) > 4)
                return false;
        return true;
    };
    QVERIFY2(watch(rig, channels, allPlay, 300000, said),
             qPrintable(said.isEmpty() ? plays(rig, 1).second + QStringLiteral("; the tiles said: ") + told() : said));
    const QDateTime playing = QDateTime::currentDateTime();
    const QDateTime start = bar->lastPlayTime();
    const QDate today = opened.date();
    // Past what the first list asked since it plays knew, which knew more than the dialog's: the
    // wall played past two lists' ends (at least three minutes).
    const auto pastTwice = [&] {
        if (playing.secsTo(QDateTime::currentDateTime()) < 180)
            return false;
        for (int ch : channels) {
            const QList<double> asked = daySearchesAfter(ch, today, playing);
            if (asked.isEmpty() || bar->lastPlayTime() < knewUpTo(asked.first()).addSecs(5))
                return false;
        }
        return true;
    };
    QVERIFY2(watch(rig, channels, pastTwice, 900000, said),
             qPrintable(said.isEmpty() ? QStringLiteral("the wall at %1").arg(bar->lastPlayTime().toString(kFormat)) : said));
    shot(mpWindow, QStringLiteral("live-drift-%1").arg(QTest::currentTestFunction()));
    for (int ch : channels) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    const QDateTime end = bar->lastPlayTime();
    const int minutes = int(opened.secsTo(QDateTime::currentDateTime()) / 60) + 1;
    for (int ch : channels) {
        const QList<double> asked = daySearches(ch, today);
        qInfo("channel %d: today asked %d times in %d minutes", ch, int(asked.size()), minutes);
        // At most a few a minute (each half minute near what the list knew), never at every tick.
        QVERIFY2(asked.size() <= 6 + 3 * minutes,
                 qPrintable(QStringLiteral("channel %1: today asked %2 times in %3 minutes").arg(ch).arg(asked.size()).arg(minutes)));
        QVERIFY2(daySearches(ch, today.addDays(1)).isEmpty(), "tomorrow asked before it began");
        const QString gaps = missingFrom(ch, start.addSecs(5), end.addSecs(-5));
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("channel %1 never asked for %2").arg(ch).arg(gaps)));
    }
    // Paused; the jump goes past what the last search knew, to a moment recorded by then.
    emit bar->sig_playerButtonClicked(3);
    // A search asked while waiting for the recorder to record the target (the bar's refresh) may
    // know past it: then the jump goes further.
    QDateTime knew = ctl->playPosition();
    QDateTime target;
    int jumps = 1;
    for (int tries = 0; tries < 4; ++tries) {
        for (int ch : channels)
            knew = qMax(knew, knewUpTo(daySearches(ch, today).last()));
        while (ctl->playPosition().addSecs(60 * jumps) < knew.addSecs(10))
            ++jumps;
        untilClock(ctl->playPosition().addSecs(60 * jumps + 15 - mnClockAhead));
        target = ctl->playPosition().addSecs(60 * jumps);
        for (int ch : channels)
            knew = qMax(knew, knewUpTo(daySearches(ch, today).last()));
        if (target > knew.addSecs(3))
            break;
    }
    QVERIFY2(target > knew.addSecs(3) && target.addSecs(5 - mnClockAhead) < QDateTime::currentDateTime(),
             qPrintable(QStringLiteral("%1 jumps to %2, the last search knew %3")
                            .arg(jumps)
                            .arg(target.toString(kFormat), knew.toString(kFormat))));
    const QDateTime jumped = QDateTime::currentDateTime();
    for (int i = 0; i < jumps; ++i)
        emit bar->sig_playerButtonClicked(6);
    QCOMPARE(ctl->playTime(), target);
    QVERIFY2(watch(rig, channels, allPlay, 120000, said), qPrintable(said.isEmpty() ? plays(rig, 1).second : said));
    for (int ch : channels)
        QVERIFY2(!daySearchesAfter(ch, today, jumped).isEmpty(),
                 qPrintable(QStringLiteral("channel %1: today not asked after the jump").arg(ch)));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::recorderBehind15s()
{
    playsAcrossDrift(-15);
}

void tst_PlaybackLive::recorderBehindMinute()
{
    playsAcrossDrift(-60);
}

void tst_PlaybackLive::recorderBehindFiveMinutes()
{
    playsAcrossDrift(-300);
}

void tst_PlaybackLive::recorderAheadMinute()
{
    playsAcrossDrift(60);
}

void tst_PlaybackLive::stoppedCameraAskedCalmly()
{
    // Sixteen channels on a 4x4 wall three minutes behind live; channel 16's camera stopped
    // recording hours ago while the others record on. Over ten minutes it says it waits for
    // recordings (its recorder records the day on) and its day is asked again about each minute,
    // never in a storm; the others play on.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    record(offset);
    const QDateTime now = QDateTime::currentDateTime();
    QList<int> channels, recording;
    QStringList names;
    QJsonObject live;
    const QJsonArray since{wall(now.addSecs(-4 * 3600)), QStringLiteral("schedule")};
    for (int ch = 1; ch <= 16; ++ch) {
        channels << ch;
        names << QStringLiteral("Cam %1").arg(ch);
        if (ch < 16) {
            recording << ch;
            live.insert(QString::number(ch), since);
        }
    }
    mTank.setConfigValue("recording_since", live);
    mTank.setConfigValue("recordings", QJsonObject{{"16", QJsonArray{QJsonArray{wall(now.addSecs(-6 * 3600)), 3 * 3600,
                                                                                  QStringLiteral("schedule")}}}});
    mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(16));
    mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList(names));
    const auto restore = qScopeGuard([this] {
        mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(3));
        mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Lobby", "Yard"}));
    });
    tcRig rig;
    QDateTime chosen = now.addSecs(-180);
    chosen = chosen.addMSecs(-chosen.time().msec());
    QVERIFY(open(rig, chosen, channels, 4));
    StatusBar *bar = mpWindow->statusBarWidget();
    const tpVideoViewer stopped = rig.tileOf(QStringLiteral("NVR"), 16);
    QVERIFY(stopped);
    const QString waits =
        QStringLiteral("Waiting for recordings after ") + chosen.toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
    QString said;
    const auto started = [&] {
        for (int ch : recording)
            if (qAbs(pictureOff(rig, ch)) > 4)
                return false;
        return stopped->messageText() == waits;
    };
    QVERIFY2(watch(rig, recording, started, 180000, said),
             qPrintable(said.isEmpty() ? plays(rig, 1).second + QStringLiteral("; channel 16 says ") + stopped->messageText() : said));
    const QDateTime from = QDateTime::currentDateTime();
    const QDateTime start = bar->lastPlayTime();
    QSet<QString> shown16;
    const auto tenMinutes = [&] {
        shown16 << stopped->messageText();
        return from.secsTo(QDateTime::currentDateTime()) >= 600;
    };
    QVERIFY2(watch(rig, recording, tenMinutes, 660000, said), qPrintable(said));
    shot(mpWindow, QStringLiteral("live-stopped-camera"));
    for (int ch : {1, 15}) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    const QDateTime end = bar->lastPlayTime();
    const QDateTime to = QDateTime::currentDateTime();
    QStringList saidBy16 = shown16.values();
    saidBy16.sort();
    QVERIFY2(std::all_of(saidBy16.cbegin(), saidBy16.cend(),
                         [&waits](const QString &t) { return t == waits; }),
             qPrintable(saidBy16.join(QStringLiteral(" | "))));
    // Searches over the ten minutes: channel 16's, the most of a playing channel's, all.
    const double lo = from.toMSecsSinceEpoch() / 1000.0, hi = to.toMSecsSinceEpoch() / 1000.0;
    QMap<int, int> asked;
    int all = 0, calendars = 0;
    for (const tsTankRequest &r : mTank.requests()) {
        if (r.time < lo || r.time > hi)
            continue;
        if (r.path.startsWith(QStringLiteral("SearchByTime/"))) {
            ++asked[r.path.mid(13).toInt()];
            ++all;
        } else if (r.path.startsWith(QStringLiteral("SearchRecordDate/"))) {
            ++calendars;
            ++all;
        }
    }
    int most = 0;
    for (int ch : recording)
        most = qMax(most, asked.value(ch));
    const QString counts = QStringLiteral("channel 16 asked %1 times, a playing channel at most %2, all searches %3 "
                                          "(calendars %4) in %5 s; channel 16 said: %6")
                               .arg(asked.value(16))
                               .arg(most)
                               .arg(all)
                               .arg(calendars)
                               .arg(from.secsTo(to))
                               .arg(saidBy16.join(QStringLiteral(" | ")));
    qInfo("%s", qPrintable(counts));
    QVERIFY2(asked.value(16) >= 3 && asked.value(16) <= 15, qPrintable(counts));
    QVERIFY2(most <= 40 && all <= 15 * 40 + 15 + 20, qPrintable(counts));
    for (int ch : recording) {
        const QString gaps = missingFrom(ch, start.addSecs(5), end.addSecs(-5));
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("channel %1 never asked for %2").arg(ch).arg(gaps)));
    }
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::reverseAtEndOfRecordings()
{
    // A morning two days ago ends; the next recordings are this morning's: every tile waits for them.
    // Reverse there plays the morning backwards from its end (spans asked with SCALE -1, the wall's
    // moment going back, none saying "No ..."); Forward again goes forward. (The peer serves a
    // backwards span forward from its start: the clip's end is not where its turned session ends.)
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QList<int> channels{1, 2, 3};
    const int offset = clockAt(QTime(12, 0));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate before = now.date().addDays(-2);
    const QDateTime ended(before, QTime(10, 0));
    const QDateTime morning(now.date(), QTime(6, 0));
    record(offset, QDateTime(before, QTime(0, 0)));
    const QJsonArray clips{QJsonArray{wall(ended.addSecs(-3600)), 3600, QStringLiteral("schedule")},
                           QJsonArray{wall(morning), 600, QStringLiteral("schedule")}};
    mTank.setConfigValue("recording_since", QJsonObject());
    mTank.setConfigValue("recordings", QJsonObject{{"1", clips}, {"2", clips}, {"3", clips}});
    tcRig rig;
    QVERIFY(open(rig, ended.addSecs(-25)));
    StatusBar *bar = mpWindow->statusBarWidget();
    const QString next = QStringLiteral("Next clip at: ") + morning.toString("MM/dd/yy HH:mm:ss");
    const auto texts = [&] {
        QStringList t;
        for (int ch : channels)
            t << rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
        return QStringLiteral("at %1 the tiles say: ").arg(bar->lastPlayTime().toString(kFormat)) + t.join(QStringLiteral(" | "));
    };
    const auto allWait = [&] {
        for (int ch : channels)
            if (rig.tileOf(QStringLiteral("NVR"), ch)->messageText() != next)
                return false;
        return true;
    };
    QString said;
    QVERIFY2(watch(rig, channels, allWait, 120000, said), qPrintable(said.isEmpty() ? texts() : said));
    QTest::qWait(5000); // a while at the end
    mRtsp.forgetAddresses();
    const int outFrom = mRtsp.output().size();
    const QDateTime turned = bar->lastPlayTime();
    emit bar->sig_playerButtonClicked(2);
    QCOMPARE(rig.controller()->speed(), -1);
    const auto scaled = [&] {
        QStringList lines;
        for (const QByteArray &line : mRtsp.output().mid(outFrom).split('\n'))
            if (line.startsWith("SCALE "))
                lines << QString::fromLatin1(line);
        return lines;
    };
    const auto backwards = [&](int anChannel) {
        for (const QString &line : scaled())
            if (backScale().match(line).hasMatch() && line.contains(QStringLiteral("chID=%1&").arg(anChannel)))
                return true;
        return false;
    };
    const auto goneBack = [&] {
        for (int ch : channels)
            if (!backwards(ch))
                return false;
        return bar->lastPlayTime() < ended.addSecs(-20);
    };
    QVERIFY2(watch(rig, channels, goneBack, 120000, said),
             qPrintable(said.isEmpty() ? QStringLiteral("turned at %1; ").arg(turned.toString(kFormat)) + texts() +
                                             QStringLiteral("; backwards asked: ") + scaled().join(QStringLiteral(", "))
                                       : said));
    shot(mpWindow, QStringLiteral("live-reverse-at-end"));
    const QDateTime endWall = QDateTime::fromString(wall(ended), kFormat);
    for (int ch = 1; ch <= 3; ++ch) {
        QList<tsSpan> spans;
        for (const tsSpan &s : spansOf(mRtsp.addresses()))
            if (s.channel == ch)
                spans << s;
        QVERIFY2(!spans.isEmpty(), qPrintable(QStringLiteral("channel %1 asked nothing").arg(ch)));
        // Backwards from the morning's end.
        const QDateTime to = spans.first().from.addSecs(spans.first().seconds);
        QVERIFY2(qAbs(to.secsTo(QDateTime(endWall.date(), endWall.time(), Qt::UTC))) <= 2,
                 qPrintable(QStringLiteral("channel %1 asked %2 for %3 s").arg(ch).arg(spans.first().from.toString(kFormat)).arg(spans.first().seconds)));
    }
    // Forward again: the wall goes forward to the morning's end and waits there once more.
    const QDateTime back = bar->lastPlayTime();
    emit bar->sig_playerButtonClicked(4);
    QCOMPARE(rig.controller()->speed(), 1);
    QVERIFY2(watch(rig, channels, [&] { return bar->lastPlayTime() > back.addSecs(10); }, 60000, said),
             qPrintable(said.isEmpty() ? QStringLiteral("turned forward at %1; ").arg(back.toString(kFormat)) + texts() : said));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::recordingComesWhilePaused()
{
    // Near live, channel 3 (on motion) waits for its next recording; the wall is paused and the
    // recording comes meanwhile. It waits paused, and Play plays it when the bar comes to it, with
    // no word of trouble and no Scale 0 sent.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const int offset = clockAt(QTime(12, 0));
    QDateTime now = QDateTime::currentDateTime();
    record(offset, QDateTime(), {{now.addSecs(-900), 120}});
    tcRig rig;
    const QDateTime chosen = now.addSecs(-20);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec()), {1, 2, 3}));
    const tpVideoViewer waiting = rig.tileOf(QStringLiteral("NVR"), 3);
    QVERIFY(waiting);
    QTRY_VERIFY_WITH_TIMEOUT(waiting->messageText().startsWith(QLatin1String("Waiting for recordings")), 90000);
    StatusBar *bar = mpWindow->statusBarWidget();
    emit bar->sig_playerButtonClicked(3); // pause
    const QDateTime paused = bar->lastPlayTime();
    // The camera starts recording a few seconds after the bar's moment.
    now = QDateTime::currentDateTime();
    const QDateTime starts = now.addSecs(qMax<qint64>(0, 5 - paused.secsTo(now)));
    const QJsonArray since{wall(now.addSecs(-7200)), QStringLiteral("schedule")};
    mTank.setConfigValue("recording_since",
                         QJsonObject{{"1", since}, {"2", since}, {"3", QJsonArray{wall(starts), QStringLiteral("motion")}}});
    const QDateTime changed = QDateTime::currentDateTime();
    // The recorder is asked again and lists it while the wall stands.
    QTRY_VERIFY_WITH_TIMEOUT(!daySearchesAfter(3, changed.date(), changed.addSecs(2)).isEmpty(), 120000);
    QTest::qWait(5000);
    QVERIFY(rig.controller()->isPaused());
    emit bar->sig_playerButtonClicked(4); // play
    QString said;
    QVERIFY2(watch(rig, {1, 2, 3}, [&] { return bar->lastPlayTime() > starts.addSecs(3) && qAbs(pictureOff(rig, 3)) <= 4; },
                   180000, said),
             qPrintable(said.isEmpty() ? plays(rig, 3).second : said));
    QStringList trouble;
    for (const QString &t : mlTold)
        if (t.contains(QLatin1String("Error")) || t.contains(QLatin1String("stopped")))
            trouble << t;
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble.join("; ")));
    QVERIFY2(!mRtsp.output().contains("REFUSED"), qPrintable(QString::fromLatin1(mRtsp.output().right(2000))));
    shot(mpWindow, QStringLiteral("live-recording-while-paused"));
    rig.close();
}

void tst_PlaybackLive::reverseInGap()
{
    // Channel 3 has a gap while channels 1 and 2 record on; Reverse in the gap plays channel 3's
    // recording before the moment backwards from its end.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QList<int> channels{1, 2, 3};
    const int offset = clockAt(QTime(12, 0));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime gap = now.addSecs(-900).addMSecs(-now.time().msec()); // channel 3's clip ends
    const QDateTime after = now.addSecs(-480).addMSecs(-now.time().msec());
    record(offset, QDateTime(), {{gap.addSecs(-300), 300}, {after, 120}});
    tcRig rig;
    QVERIFY(open(rig, gap.addSecs(-20)));
    StatusBar *bar = mpWindow->statusBarWidget();
    const tpVideoViewer third = rig.tileOf(QStringLiteral("NVR"), 3);
    const QString next = QStringLiteral("Next clip at: ") + after.toString("HH:mm:ss");
    QString said;
    const auto inGap = [&] {
        return third->messageText() == next && bar->lastPlayTime() >= gap.addSecs(10) && qAbs(pictureOff(rig, 1)) <= 4 &&
               qAbs(pictureOff(rig, 2)) <= 4;
    };
    QVERIFY2(watch(rig, channels, inGap, 120000, said),
             qPrintable(said.isEmpty() ? plays(rig, 1).second + QStringLiteral("; channel 3 says ") + third->messageText() : said));
    mRtsp.forgetAddresses();
    const int outFrom = mRtsp.output().size();
    const QDateTime turned = bar->lastPlayTime();
    emit bar->sig_playerButtonClicked(2);
    // Channel 3 shows its clip's pictures (served forward by the peer) and waits no more.
    const int clipFrom = QDateTime::fromString(wall(gap.addSecs(-300)), kFormat).time().msecsSinceStartOfDay() / 1000;
    const int clipTo = clipFrom + 300;
    const auto playsBack = [&] {
        const int stamp = stampOf(third->grab().toImage());
        return !third->messageText().startsWith(QStringLiteral("Next clip")) && stamp >= clipFrom && stamp <= clipTo &&
               bar->lastPlayTime() < gap.addSecs(-5);
    };
    QVERIFY2(watch(rig, channels, playsBack, 120000, said),
             qPrintable(said.isEmpty() ? QStringLiteral("turned at %1, the wall at %2, channel 3 says \"%3\", stamp %4")
                                             .arg(turned.toString(kFormat), bar->lastPlayTime().toString(kFormat),
                                                  third->messageText())
                                             .arg(stampOf(third->grab().toImage()))
                                       : said));
    shot(mpWindow, QStringLiteral("live-reverse-in-gap"));
    QList<tsSpan> spans;
    for (const tsSpan &s : spansOf(mRtsp.addresses()))
        if (s.channel == 3)
            spans << s;
    QVERIFY(!spans.isEmpty());
    const QDateTime gapWall = QDateTime::fromString(wall(gap), kFormat);
    QVERIFY2(qAbs(spans.first().from.addSecs(spans.first().seconds).secsTo(QDateTime(gapWall.date(), gapWall.time(), Qt::UTC))) <= 2,
             qPrintable(spans.first().from.toString(kFormat) + QStringLiteral(" for %1 s").arg(spans.first().seconds)));
    bool scaled = false;
    for (const QByteArray &line : mRtsp.output().mid(outFrom).split('\n'))
        scaled = scaled || (backScale().match(QString::fromLatin1(line)).hasMatch() && line.contains("chID=3&"));
    QVERIFY2(scaled, "channel 3 not asked backwards");
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::reverseBeforeRecorded()
{
    // The recorder a minute behind; the date dialog on a moment it has not recorded yet: every tile
    // waits for it. Reverse there: the wall's moment goes back at once, through what is not recorded
    // yet (before any backwards session plays), and meets the recording where the recorder got to
    // meanwhile; each channel plays it backwards from there.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QList<int> channels{1, 2, 3};
    const int offset = clockAt(QTime(12, 0));
    record(offset, QDateTime(), {}, -60);
    tcRig rig;
    const QDateTime chosen = QDateTime::currentDateTime().addSecs(-10);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec())));
    StatusBar *bar = mpWindow->statusBarWidget();
    const auto texts = [&] {
        QStringList t;
        for (int ch : channels)
            t << rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
        return QStringLiteral("at %1 the tiles say: ").arg(bar->lastPlayTime().toString(kFormat)) + t.join(QStringLiteral(" | "));
    };
    const auto allWait = [&] {
        for (int ch : channels)
            if (!rig.tileOf(QStringLiteral("NVR"), ch)->messageText().startsWith(QStringLiteral("Waiting for recordings after ")))
                return false;
        return true;
    };
    QString said;
    QVERIFY2(watch(rig, channels, allWait, 120000, said), qPrintable(said.isEmpty() ? texts() : said));
    const int outFrom = mRtsp.output().size();
    const auto backwardsPlayed = [&](int anChannel) {
        for (const QByteArray &line : mRtsp.output().mid(outFrom).split('\n'))
            if (backScale().match(QString::fromLatin1(line)).hasMatch() && line.contains(QStringLiteral("chID=%1&").arg(anChannel).toLatin1()))
                return true;
        return false;
    };
    const QDate today = QDateTime::currentDateTime().date();
    QDateTime knew;
    for (int ch : channels)
        knew = qMax(knew, knewUpTo(daySearches(ch, today).last()));
    const QDateTime turned = bar->lastPlayTime();
    emit bar->sig_playerButtonClicked(2);
    QCOMPARE(rig.controller()->speed(), -1);
    // The recorder's present is more than a minute before the moment: the wall goes back on its own
    // before any channel's backwards session plays.
    const auto goingBack = [&] { return bar->lastPlayTime() < turned.addSecs(-5); };
    QVERIFY2(watch(rig, channels, goingBack, 60000, said),
             qPrintable(said.isEmpty() ? QStringLiteral("turned at %1; ").arg(turned.toString(kFormat)) + texts() : said));
    for (int ch : channels)
        QVERIFY2(!backwardsPlayed(ch), qPrintable(QStringLiteral("channel %1 played backwards before the wall got to its recording").arg(ch)));
    // The recorder records on while the wall goes back: they meet after what the search before the
    // turn knew (about halfway), where the first backwards session plays.
    QDateTime met;
    const auto anyBack = [&] {
        for (int ch : channels)
            if (backwardsPlayed(ch)) {
                met = bar->lastPlayTime();
                return true;
            }
        return false;
    };
    QVERIFY2(watch(rig, channels, anyBack, 180000, said), qPrintable(said.isEmpty() ? texts() : said));
    const QString where = QStringLiteral("turned at %1, the search before knew %2, met at %3; ")
                              .arg(turned.toString(kFormat), knew.toString(kFormat), met.toString(kFormat));
    QVERIFY2(met < turned.addSecs(-5) && met > knew.addSecs(10), qPrintable(where + texts()));
    const auto allBack = [&] {
        for (int ch : channels)
            if (!backwardsPlayed(ch))
                return false;
        return true;
    };
    QVERIFY2(watch(rig, channels, allBack, 60000, said), qPrintable(said.isEmpty() ? where + texts() : said));
    shot(mpWindow, QStringLiteral("live-reverse-before-recorded"));
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::failedSearchKeepsList()
{
    // Three minutes behind live, the recorder answers channels 1 and 2's day searches with its
    // failure document for a while: their tiles tell the failure (never "No more clips available"),
    // and once it lists again they play on without a file left out.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QList<int> channels{1, 2, 3};
    const int offset = clockAt(QTime(12, 0));
    record(offset);
    tcRig rig;
    const QDateTime opened = QDateTime::currentDateTime();
    const QDate today = opened.date();
    const QDateTime chosen = opened.addSecs(-180);
    QVERIFY(open(rig, chosen.addMSecs(-chosen.time().msec())));
    StatusBar *bar = mpWindow->statusBarWidget();
    QString said;
    const auto allPlay = [&] {
        for (int ch : channels)
            if (qAbs(pictureOff(rig, ch)) > 4)
                return false;
        return true;
    };
    QVERIFY2(watch(rig, channels, allPlay, 120000, said), qPrintable(said.isEmpty() ? plays(rig, 1).second : said));
    const QDateTime start = bar->lastPlayTime();
    const QByteArray refusal = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><status>failed</status>"
                               "<errorCode>1</errorCode><errorDesc>Operation failed</errorDesc></response>";
    const auto unrefuse = qScopeGuard([this] {
        mTank.removeRoute("SearchByTime/1");
        mTank.removeRoute("SearchByTime/2");
    });
    const QDateTime refused = QDateTime::currentDateTime();
    mTank.setRoute("SearchByTime/1", 200, refusal);
    mTank.setRoute("SearchByTime/2", 200, refusal);
    // Told on both tiles, and asked again meanwhile.
    const QString failure = QStringLiteral("Recording search failed: Operation failed");
    QSet<int> toldOn;
    const auto toldAndAsked = [&] {
        for (int ch : {1, 2})
            if (rig.tileOf(QStringLiteral("NVR"), ch)->messageText() == failure)
                toldOn << ch;
        return toldOn.size() == 2 && daySearchesAfter(1, today, refused).size() >= 2 &&
               daySearchesAfter(2, today, refused).size() >= 2;
    };
    QVERIFY2(watch(rig, channels, toldAndAsked, 420000, said),
             qPrintable(said.isEmpty() ? QStringLiteral("told on %1 of 2 tiles; asked %2 and %3 times; channel 1 says \"%4\"")
                                             .arg(toldOn.size())
                                             .arg(daySearchesAfter(1, today, refused).size())
                                             .arg(daySearchesAfter(2, today, refused).size())
                                             .arg(rig.tileOf(QStringLiteral("NVR"), 1)->messageText())
                                       : said));
    shot(mpWindow, QStringLiteral("live-search-failed"));
    mTank.removeRoute("SearchByTime/1");
    mTank.removeRoute("SearchByTime/2");
    const QDateTime listed = QDateTime::currentDateTime();
    QVERIFY2(watch(rig, channels, allPlay, 180000, said), qPrintable(said.isEmpty() ? plays(rig, 1).second : said));
    const QDateTime resumed = bar->lastPlayTime();
    // On past what the first list since knew.
    const auto pastList = [&] {
        for (int ch : channels) {
            const QList<double> asked = daySearchesAfter(ch, today, listed);
            if (asked.isEmpty() || bar->lastPlayTime() < knewUpTo(asked.first()).addSecs(5))
                return false;
        }
        return true;
    };
    QVERIFY2(watch(rig, channels, pastList, 600000, said), qPrintable(said));
    for (int ch : channels) {
        const auto p = plays(rig, ch);
        QVERIFY2(p.first, qPrintable(p.second));
    }
    const QDateTime end = bar->lastPlayTime();
    for (int ch : channels) {
        const QString gaps = missingFrom(ch, (ch == 3 ? start : resumed).addSecs(5), end.addSecs(-5));
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("channel %1 never asked for %2").arg(ch).arg(gaps)));
    }
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

void tst_PlaybackLive::midnightOnTheRecordersClock_data()
{
    QTest::addColumn<int>("clockAhead"); // seconds the recorder's clock runs ahead of its zone's time
    QTest::addColumn<bool>("motion");    // the channels' last recording at 23:57:30, the next at 00:00:10
    QTest::newRow("the recorder five minutes behind") << -300 << false;
    // Channels 1 and 2 on motion; channel 3 records on and takes the wall across their gap.
    QTest::newRow("motion channels, the last recording at 23:57:30") << 0 << true;
}

void tst_PlaybackLive::midnightOnTheRecordersClock()
{
    // Played 90 s behind live across the client's midnight, the recorder answering a day's search
    // with its recordings cut to 23:59:59 and dating its answers on its own clock (through
    // lighttpd). The day is whole once asked after it ended on the recorder's clock with recordings to
    // its end: asked at most once more after that (a motion channel's, ending earlier, once a minute),
    // and every channel goes on into the new day, no second of it unasked.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, clockAhead);
    QFETCH(bool, motion);
    const int offset = clockAt(QTime(23, 56, 30));
    record(offset, QDateTime(), {}, clockAhead);
    mTank.setConfigValue("clip_to_window", true);
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date();
    const QDateTime midnight(day.addDays(1), QTime(0, 0));
    // The new day's first recording, and when the recorder's clock passes its midnight.
    const QDateTime first = motion ? midnight.addSecs(10) : midnight;
    const QDateTime recorderMidnight = midnight.addSecs(-clockAhead);
    const QList<int> moving = motion ? QList<int>{1, 2} : QList<int>{};
    if (motion) {
        QJsonObject clips;
        QJsonObject since{{"3", QJsonArray{wall(now.addSecs(-7200)), QStringLiteral("schedule")}}};
        for (const QString ch : {"1", "2"}) {
            clips.insert(ch, QJsonArray{QJsonArray{wall(QDateTime(day, QTime(23, 30))), 1650, QStringLiteral("motion")}});
            since.insert(ch, QJsonArray{wall(first), QStringLiteral("motion")});
        }
        mTank.setConfigValue("recordings", clips);
        mTank.setConfigValue("recording_since", since);
    }
    const auto finally = qScopeGuard([this] { mTank.setConfigValue("clip_to_window", false); });
    tcRig rig;
    QVERIFY2(now.secsTo(midnight) > 150, qPrintable(now.toString(kFormat)));
    QVERIFY(open(rig, now.addSecs(-90).addMSecs(-now.time().msec())));
    StatusBar *bar = mpWindow->statusBarWidget();
    const QDateTime start = bar->lastPlayTime();
    QString said;
    const QList<int> channels{1, 2, 3};
    // On until the wall is 30 s into the new day's recordings and every channel's streams asked for
    // that far.
    const QDateTime into = first.addSecs(30);
    const QDateTime intoWall = into.toUTC().addSecs(mnRecorderOffset);
    const auto askedInto = [&](int anChannel) {
        for (const tsSpan &sp : spansOf(mRtsp.addresses()))
            if (sp.channel == anChannel && QDateTime(sp.from.date(), sp.from.time(), Qt::UTC).addSecs(sp.seconds) >= intoWall)
                return true;
        return false;
    };
    const auto intoNewDay = [&] {
        for (int ch : channels) {
            const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), ch);
            const QString text = tile ? tile->messageText() : QString();
            static const QRegularExpression moment(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
            const QString kept = moment.match(text).hasMatch() ? QStringLiteral("(its moment)") : text;
            if (mmLastTold.value(ch) != kept) {
                mmLastTold.insert(ch, kept);
                mlTold << QStringLiteral("%1 %2: %3").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))).arg(ch).arg(kept);
            }
        }
        if (bar->lastPlayTime() < into)
            return false;
        for (int ch : channels)
            if (!askedInto(ch))
                return false;
        return true;
    };
    const int waitMs = int(QDateTime::currentDateTime().msecsTo(recorderMidnight.addSecs(180))) + 180000;
    const bool went = watch(rig, {}, intoNewDay, waitMs, said);
    shot(mpWindow, QStringLiteral("live-recorder-midnight-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    if (!went) {
        QStringList seen;
        for (int ch : channels)
            seen << plays(rig, ch).second;
        QFAIL(qPrintable(QStringLiteral("the wall at %1; ").arg(bar->lastPlayTime().toString(kFormat)) +
                         seen.join(QStringLiteral("; ")) + QStringLiteral("; the tiles said: ") + told()));
    }
    for (int ch : channels) {
        qInfo("channel %d: picture %d s from the wall", ch, pictureOff(rig, ch));
        const QString text = rig.tileOf(QStringLiteral("NVR"), ch)->messageText();
        QVERIFY2(!text.startsWith(QStringLiteral("No ")), qPrintable(text));
        const QString gaps = missingFrom(ch, moving.contains(ch) ? first : start.addSecs(5), into);
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("channel %1 never asked for %2").arg(ch).arg(gaps)));
        // Asked after it ended on the recorder's clock: at most once where its recordings reach the
        // day's end (a question asked at the midnight itself may reach the recorder just after it);
        // where they end before it the list may still grow, and is asked again at most once a minute.
        const QList<double> late = daySearchesAfter(ch, day, recorderMidnight.addSecs(2));
        if (!moving.contains(ch))
            QVERIFY2(late.size() <= 1, qPrintable(QStringLiteral("channel %1: the day asked %2 times after the "
                                                                 "recorder's midnight")
                                                      .arg(ch)
                                                      .arg(late.size())));
        for (int i = 1; i < late.size(); ++i)
            QVERIFY2(late.at(i) - late.at(i - 1) >= 50,
                     qPrintable(QStringLiteral("channel %1: the day asked again %2 s after its last question")
                                    .arg(ch)
                                    .arg(late.at(i) - late.at(i - 1))));
        // The new day asked once it began on the recorder's clock.
        for (double t : daySearches(ch, midnight.date()))
            QVERIFY2(t >= recorderMidnight.toMSecsSinceEpoch() / 1000.0 - 1, "the new day asked before it began");
    }
    QVERIFY2(badRequests().isEmpty(), qPrintable(badRequests()));
    rig.close();
}

QTEST_MAIN(tst_PlaybackLive)
#include "tst_playbacklive.moc"
