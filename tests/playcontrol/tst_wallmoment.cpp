// The wall's moment: placed by a start or a jump, it goes on as the tiles play, at the wall's speed
// at most, and stands while the wall is paused or no tile plays.
#include "wallmoment.h"

#include <QtTest>

namespace {

// One step of a row: a tick at a time (ms since the placement at moment 0) with the tiles' moments
// (stream -> moment; 0: none yet), or a change of what the operator asked, then the moment expected.
struct tsStep {
    qint64 at = 0;
    QHash<quint64, qint64> tiles;
    qint64 age = 0;  // how long before the tick the tiles told their moments
    qint64 moment = 0;
    int speed = 0;   // a speed change before the tick (0: none)
    int pause = -1;  // 1 pause, 0 resume, a second before the tick (-1: none)
};

tsStep tick(qint64 alAt, const QHash<quint64, qint64> &ahTiles, qint64 alMoment)
{
    tsStep s;
    s.at = alAt;
    s.tiles = ahTiles;
    s.moment = alMoment;
    return s;
}

tsStep withSpeed(int anSpeed, tsStep aStep)
{
    aStep.speed = anSpeed;
    return aStep;
}

tsStep toldBefore(qint64 alAge, tsStep aStep)
{
    aStep.age = alAge;
    return aStep;
}

tsStep withPause(bool abPause, tsStep aStep)
{
    aStep.pause = abPause ? 1 : 0;
    return aStep;
}

const qint64 T = 1'000'000'000'000; // the moment placed

} // namespace

Q_DECLARE_METATYPE(QList<tsStep>)

class tst_WallMoment : public QObject
{
    Q_OBJECT
private slots:
    void goesOnAsTheTilesPlay_data();
    void goesOnAsTheTilesPlay();
    void placingForgetsTheTiles();
};

void tst_WallMoment::goesOnAsTheTilesPlay_data()
{
    QTest::addColumn<QList<tsStep>>("steps");
    // Stream 1's picture comes 400 ms after the start; then both play a second a tick.
    QTest::newRow("stands until a picture comes, then follows it")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}}, T), tick(2000, {{1, T + 400}, {2, T}}, T + 400),
                         tick(3000, {{1, T + 1400}, {2, T + 900}}, T + 1400),
                         tick(4000, {{1, T + 2400}, {2, T + 1900}}, T + 2400)};
    QTest::newRow("one tile hangs: the wall goes on with the other")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}}, T), tick(2000, {{1, T + 1000}, {2, T + 1000}}, T + 1000),
                         tick(3000, {{1, T + 1000}, {2, T + 2000}}, T + 2000),
                         tick(13000, {{1, T + 1000}, {2, T + 12000}}, T + 12000)};
    QTest::newRow("every tile hangs: it stands, and goes on when one plays again")
        << QList<tsStep>{tick(1000, {{1, T}}, T), tick(2000, {{1, T + 1000}}, T + 1000),
                         tick(3000, {{1, T + 1000}}, T + 1000), tick(9000, {{1, T + 1000}}, T + 1000),
                         tick(10000, {{1, T + 2000}}, T + 2000)};
    // The other one is ahead of it: the wall goes as far as the speed (and a late report) allow.
    QTest::newRow("one of two tiles served faster than the speed")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}}, T), tick(2000, {{1, T + 1000}, {2, T + 5000}}, T + 1000),
                         tick(3000, {{1, T + 1500}, {2, T + 10000}}, T + 2000),
                         tick(4000, {{1, T + 2500}, {2, T + 15000}}, T + 3000)};
    // A gap the recorder served on, a stream set on at a later moment: every tile that plays is there.
    QTest::newRow("the tiles that play are all ahead: the wall goes to the nearest")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}, {3, T}}, T),
                         tick(2000, {{1, T + 30000}, {2, T + 20000}, {3, T}}, T + 20000),
                         tick(3000, {{1, T + 31000}, {2, T + 21000}, {3, T}}, T + 21000)};
    QTest::newRow("a report a tick late is made up")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}}, T), tick(2000, {{1, T + 1000}, {2, T}}, T + 1000),
                         tick(3000, {{1, T + 1000}, {2, T}}, T + 1000), tick(4000, {{1, T + 3000}, {2, T}}, T + 3000)};
    QTest::newRow("a tile whose stream was handed a new clip counts from its next report")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}}, T), tick(2000, {{1, T + 1000}, {2, T + 1000}}, T + 1000),
                         tick(3000, {{1, 0}, {2, T + 2000}}, T + 2000),
                         tick(4000, {{1, T + 50000}, {2, T + 3000}}, T + 3000),
                         tick(5000, {{1, T + 51000}, {2, T + 4000}}, T + 4000)};
    // ... and the wall goes no further than the one tile that plays.
    QTest::newRow("a new stream is only a start") << QList<tsStep>{
        tick(1000, {{1, T}}, T), tick(2000, {{1, T + 1000}}, T + 1000), tick(3000, {{1, T + 2000}, {7, T + 1500}}, T + 2000),
        tick(4000, {{1, T + 2000}, {7, T + 2500}}, T + 2500)};
    QTest::newRow("paused: it stands; the time paused is not play time")
        << QList<tsStep>{tick(1000, {{1, T}}, T), tick(2000, {{1, T + 1000}}, T + 1000),
                         withPause(true, tick(3000, {{1, T + 1000}}, T + 1000)),
                         tick(60000, {{1, T + 1000}}, T + 1000),
                         withPause(false, tick(61500, {{1, T + 1100}}, T + 1100)),
                         tick(62500, {{1, T + 2100}}, T + 2100)};
    QTest::newRow("paused: a tile that plays on moves nothing")
        << QList<tsStep>{tick(1000, {{1, T}}, T), withPause(true, tick(2000, {{1, T + 1000}}, T)),
                         tick(3000, {{1, T + 2000}}, T), tick(4000, {{1, T + 3000}}, T)};
    // Streams tell their moments at the ticks: at a tick the one it reads was told a while before.
    QTest::newRow("moments told 200 ms before the tick, four times as fast") << QList<tsStep>{
        withSpeed(4, toldBefore(200, tick(250, {{1, T}}, T))), toldBefore(200, tick(500, {{1, T + 1000}}, T + 1800)),
        toldBefore(200, tick(750, {{1, T + 2000}}, T + 2800)), toldBefore(200, tick(1000, {{1, T + 2000}}, T + 2800))};
    QTest::newRow("four times as fast") << QList<tsStep>{
        withSpeed(4, tick(250, {{1, T}}, T)), tick(500, {{1, T + 1000}}, T + 1000), tick(750, {{1, T + 2000}}, T + 2000),
        tick(1000, {{1, T + 3000}}, T + 3000)};
    QTest::newRow("backwards, a stream still going the old way does not move it")
        << QList<tsStep>{withSpeed(-1, tick(1000, {{1, T}, {2, T}}, T)), tick(2000, {{1, T - 1000}, {2, T + 1000}}, T - 1000),
                         tick(3000, {{1, T - 1000}, {2, T + 2000}}, T - 1000),
                         tick(4000, {{1, T - 2000}, {2, T + 3000}}, T - 2000)};
    // A stream set on at a later moment plays back towards the wall: the wall waits for it there.
    QTest::newRow("backwards, the one tile that plays is behind the wall: it stands, never going on")
        << QList<tsStep>{withSpeed(-1, tick(1000, {{1, T + 5000}}, T)), tick(2000, {{1, T + 4000}}, T),
                         tick(3000, {{1, T + 3000}}, T), tick(7000, {{1, T - 1000}}, T - 1000)};
    // The recorder's clock set back seven hours, served on: the wall goes where the tiles play.
    QTest::newRow("every tile that plays steps far back: the wall goes there")
        << QList<tsStep>{tick(1000, {{1, T}, {2, T}}, T), tick(2000, {{1, T + 1000}, {2, T + 1000}}, T + 1000),
                         tick(3000, {{1, T - 25199000}, {2, T + 2000}}, T + 2000),
                         tick(4000, {{1, T - 25198000}, {2, T - 25199000}}, T - 25198000),
                         tick(5000, {{1, T - 25197000}, {2, T - 25198000}}, T - 25197000)};
    QTest::newRow("turned: it stands until a tile goes the new way")
        << QList<tsStep>{tick(1000, {{1, T}}, T), tick(2000, {{1, T + 1000}}, T + 1000),
                         withSpeed(-4, tick(2250, {{1, T + 1250}}, T + 1000)), tick(2500, {{1, T + 250}}, T + 250)};
}

void tst_WallMoment::goesOnAsTheTilesPlay()
{
    QFETCH(QList<tsStep>, steps);
    tcWallMoment wall;
    const qint64 now = 1'700'000'000'000;
    wall.place(T, now);
    QCOMPARE(wall.moment(), T);
    int i = 0;
    for (const tsStep &s : steps) {
        if (s.speed != 0)
            wall.setSpeed(s.speed);
        if (s.pause >= 0)
            wall.setPaused(s.pause == 1, now + s.at - 1000);
        QHash<quint64, tsToldMoment> told;
        for (auto it = s.tiles.cbegin(); it != s.tiles.cend(); ++it)
            told.insert(it.key(), {it.value(), now + s.at - s.age});
        const qint64 moment = wall.tick(told, now + s.at);
        QVERIFY2(moment == s.moment, qPrintable(QStringLiteral("step %1: %2 ms from the placed moment, not %3")
                                                     .arg(i)
                                                     .arg(moment - T)
                                                     .arg(s.moment - T)));
        QCOMPARE(wall.moment(), moment);
        ++i;
    }
}

void tst_WallMoment::placingForgetsTheTiles()
{
    // A jump places the wall: the tiles' moments before it are no step from the new moment.
    tcWallMoment wall;
    wall.place(T, 0);
    const auto told = [](qint64 alMoment, qint64 alAt) { return QHash<quint64, tsToldMoment>{{1, {alMoment, alAt}}}; };
    wall.tick(told(T, 1000), 1000);
    QCOMPARE(wall.tick(told(T + 1000, 2000), 2000), T + 1000);
    wall.place(T - 60000, 2100);
    QCOMPARE(wall.tick(told(T - 59500, 3000), 3000), T - 60000);
    QCOMPARE(wall.tick(told(T - 59000, 4000), 4000), T - 59000);
    QVERIFY(wall.isPlaced());
}

QTEST_APPLESS_MAIN(tst_WallMoment)
#include "tst_wallmoment.moc"
