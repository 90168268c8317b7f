// Playback's day searches: a recorder stored under the name of one deleted meanwhile is asked
// for its own days, and the old one's answers settle nothing of it; a day's list is whole by the
// list its recorder holds, whichever search stored it; questions given up (the connections went
// down) settle nothing and are asked anew.
#include "fakenetnode.h"
#include "fakenodeenv.h"
#include "playdaysearch.h"
#include "playonrule.h"
#include "timehelpers.h"
#include "videonode.h"

#include <QtTest>

class tst_PlayDaySearch : public QObject
{
    Q_OBJECT
private slots:
    void recorderStoredUnderAnOldName();
    void wholeByTheListHeld();
    void droppedQuestionsAskedAnew();
};

void tst_PlayDaySearch::recorderStoredUnderAnOldName()
{
    tcFakeNodeEnv env;
    tcFakeConnections *connections = env.mpConnections.data();
    const auto recorder = [] {
        const QSharedPointer<tcFakeNetNode> node(new tcFakeNetNode(QStringLiteral("NVR")));
        node->setTimeInfoKnown(true);
        return node;
    };
    const tpNetNode old = recorder(), renewed = recorder();
    const tpVideoNode oldChannel(new DVChannel(QStringLiteral("Door"), 1, QStringLiteral("NVR")));
    const tpVideoNode newChannel(new DVChannel(QStringLiteral("Door"), 1, QStringLiteral("NVR")));
    const QDate day(2026, 12, 9);
    const auto askedOf = [&](const tpNetNode &apNode) {
        int n = 0;
        for (const auto &s : qAsConst(connections->mSearches))
            n += s.second && s.second->node == apNode;
        return n;
    };

    tcPlayDaySearch search;
    QVERIFY(search.request(old, oldChannel, day));
    QCOMPARE(askedOf(old), 1);
    // The old recorder is deleted with its question out; another is stored under its name.
    QVERIFY(search.request(renewed, newChannel, day));
    QCOMPARE(askedOf(renewed), 1);
    QVERIFY(search.isPending(renewed, newChannel, day));
    // The old one's late answer and failure are not the new one's.
    search.onSearchError(old, oldChannel, QStringLiteral("gone"));
    search.onSearchComplete(old, oldChannel);
    QVERIFY(search.isPending(renewed, newChannel, day));
    QVERIFY(!search.hasFailed(renewed, newChannel, day));
    search.onSearchError(renewed, newChannel, QStringLiteral("refused"));
    QVERIFY(!search.isPending(renewed, newChannel, day));
    QVERIFY(search.hasFailed(renewed, newChannel, day));
}

void tst_PlayDaySearch::wholeByTheListHeld()
{
    // The day's list as the recorder answers it, asked at a given moment (the recorder's clock right):
    // before the day ended, just after it short of its end (its recordings may run behind its Date),
    // then refused. It is whole by the list the recorder holds as it stands: one asked half an hour
    // after the end by another search (the date dialog's), or one whose recordings reach the end.
    tcFakeNodeEnv env;
    const QSharedPointer<tcFakeNetNode> node(new tcFakeNetNode(QStringLiteral("NVR")));
    node->setTimeInfoKnown(true);
    const tpVideoNode channel(new DVChannel(QStringLiteral("Door"), 1, QStringLiteral("NVR")));
    const QDate day(2024, 3, 5);
    const QDateTime end(day.addDays(1), QTime(0, 0));
    const auto store = [&](const QDateTime &aAsked, const QTime &aUpTo) {
        RecordingSegmentRecord clip;
        clip.start = QDateTime(day, QTime(20, 0));
        clip.len = QTime(20, 0).secsTo(aUpTo);
        node->addRecordingDays(1 << (day.day() - 1), monthKey(day), channel->channelKey());
        node->setRecordings({clip}, QByteArray(6000, 1), monthKey(day), day.day(), channel->channelKey());
        RecordingSearch told;
        told.channel = channel;
        told.date = day;
        told.askedMs = aAsked.toMSecsSinceEpoch();
        node->noteDaySearch(told);
    };
    tcPlayDaySearch search;
    const auto answered = [&](const QDateTime &aAsked, const QTime &aUpTo) {
        if (!search.request(node, channel, day))
            return false;
        store(aAsked, aUpTo);
        search.onSearchComplete(node, channel);
        return !search.isPending(node, channel, day);
    };
    const auto whole = [&] { return tcPlayOnRule::isFinal(search.dayState(node, channel, day), day, 0); };
    QVERIFY(answered(end.addSecs(-600), QTime(23, 50)));
    QVERIFY(!whole());
    QVERIFY(answered(end.addSecs(4), QTime(23, 55)));
    QCOMPARE(search.dayState(node, channel, day).askedMs, end.addSecs(4).toMSecsSinceEpoch());
    QVERIFY(!whole());
    QVERIFY(search.request(node, channel, day));
    search.onSearchError(node, channel, QStringLiteral("refused"));
    QVERIFY(search.dayState(node, channel, day).stored);
    QVERIFY(!whole());
    store(end.addSecs(1800), QTime(23, 55)); // the date dialog's search
    QVERIFY(whole());
    store(end.addSecs(60), QTime(23, 59, 59));
    QVERIFY(whole());
}

void tst_PlayDaySearch::droppedQuestionsAskedAnew()
{
    tcFakeNodeEnv env;
    tcFakeConnections *connections = env.mpConnections.data();
    const QSharedPointer<tcFakeNetNode> node(new tcFakeNetNode(QStringLiteral("NVR")));
    node->setTimeInfoKnown(true);
    const tpVideoNode door(new DVChannel(QStringLiteral("Door"), 1, QStringLiteral("NVR")));
    const tpVideoNode yard(new DVChannel(QStringLiteral("Yard"), 2, QStringLiteral("NVR")));
    const QDate day(2026, 12, 12);
    tcPlayDaySearch search;
    QSignalSpy settled(&search, &tcPlayDaySearch::sig_settled);
    QVERIFY(search.request(node, door, day));
    QVERIFY(search.request(node, yard, day)); // waits behind the door's
    QCOMPARE(connections->mSearches.size(), 1);
    const tpSearchReq out = node->searchRequest(door->channelKey());
    QVERIFY(out && out->listener == &search);

    search.dropAsked();
    QVERIFY(!search.isPending(node, door, day));
    QVERIFY(!search.isPending(node, yard, day));
    // The connection's word that it dropped the question does not reach the search.
    QVERIFY(!out->listener);
    QVERIFY(!search.hasFailed(node, door, day));
    QCOMPARE(settled.count(), 0);
    QCOMPARE(connections->mSearches.size(), 1);
    // Asked anew, each goes out in its turn.
    QVERIFY(search.request(node, yard, day));
    QVERIFY(search.request(node, door, day));
    QCOMPARE(connections->mSearches.size(), 2);
    search.onSearchError(node, yard, QStringLiteral("refused"));
    QCOMPARE(connections->mSearches.size(), 3);
    QVERIFY(search.isPending(node, door, day));
}

QTEST_MAIN(tst_PlayDaySearch)
#include "tst_playdaysearch.moc"
