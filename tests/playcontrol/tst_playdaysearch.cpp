// Playback's day searches: a recorder stored under the name of one deleted meanwhile is asked
// for its own days, and the old one's answers settle nothing of it.
#include "fakenetnode.h"
#include "fakenodeenv.h"
#include "playdaysearch.h"
#include "videonode.h"

#include <QtTest>

class tst_PlayDaySearch : public QObject
{
    Q_OBJECT
private slots:
    void recorderStoredUnderAnOldName();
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

QTEST_MAIN(tst_PlayDaySearch)
#include "tst_playdaysearch.moc"
