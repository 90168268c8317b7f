// Frame timing of the clip writer on its own: the interval chosen from a declared rate and the
// first gaps, and the times given to regular, lost, jumping and stepping-back frames.
#include "cliptiming.h"

#include <QtTest>

// Checks that tcClipTiming picks the right frame interval and turns 32-bit stamps, which may wrap,
// into clip times that never go back. The first table tests the static chooseInterval() alone. The
// second takes an object through its required order of calls: observe() until hasEnoughGaps(),
// then fix(), then next() for each stamp. Qt Test runs each test method once for every row its
// _data() method adds. Values are in ticks, 90000 to the second.
class tst_ClipTiming : public QObject
{
    Q_OBJECT

private slots:
    void chooseInterval_data()
    {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QVector<qint64>>("gaps");
        QTest::addColumn<qint64>("interval");
        QTest::newRow("declared, gaps agree") << qint64(3600) << QVector<qint64>{3590, 3610, 3600} << qint64(3600);
        QTest::newRow("declared, no gaps") << qint64(3003) << QVector<qint64>{} << qint64(3003);
        // A single odd gap does not outvote the declared rate: the median of 7200, 3600, 3600 is
        // still 3600.
        QTest::newRow("declared, first gap doubled") << qint64(3600) << QVector<qint64>{7200, 3600, 3600} << qint64(3600);
        // Here every gap is twice the declared 3600, so the frames overrule the declaration and
        // 7200 is expected.
        QTest::newRow("declared 25, frames at 12.5") << qint64(3600) << QVector<qint64>{7200, 7200, 7200, 7200} << qint64(7200);
        QTest::newRow("median, first gap doubled") << qint64(0) << QVector<qint64>{7200, 3600, 3600, 3600, 3600, 3600}
                                                   << qint64(3600);
        // With an even count there is no middle gap; the lower of the two candidates wins rather
        // than their mean, which would be 5400 and match neither gap.
        QTest::newRow("median of two: the smaller") << qint64(0) << QVector<qint64>{7200, 3600} << qint64(3600);
        // A declared value of 0 means no rate is known. The odd gaps stand for five seconds back
        // (-450000), a repeated stamp (0) and an hour ahead (324000000).
        QTest::newRow("median ignores steps back and jumps")
            << qint64(0) << QVector<qint64>{-450000, 0, 324000000, 3000, 3000, 3000} << qint64(3000);
        // Zero and negative gaps cannot serve as an interval, so this row must end like the one
        // with no gaps.
        QTest::newRow("nothing usable: default") << qint64(0) << QVector<qint64>{0, -5} << tcClipTiming::kDefaultInterval;
        QTest::newRow("nothing at all: default") << qint64(0) << QVector<qint64>{} << tcClipTiming::kDefaultInterval;
    }

    void chooseInterval()
    {
        QFETCH(qint64, declared);
        QFETCH(QVector<qint64>, gaps);
        QFETCH(qint64, interval);
        QCOMPARE(tcClipTiming::chooseInterval(declared, gaps), interval);
    }

    void frameTimes_data()
    {
        QTest::addColumn<QVector<quint32>>("stamps");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QVector<qint64>>("times");
        QTest::addColumn<int>("jumps");
        QTest::addColumn<int>("stepsBack");
        QTest::addColumn<qint64>("skipped");
        // b is 4294960295, so b + 3600 still fits in 32 bits while b + 7200 comes out as 199. The
        // gap must be taken modulo 2^32 to stay 3600.
        const quint32 b = 0xFFFFFFFFu - 7000u; // wraps between the second and third frame
        const quint32 hour = 3600u * 90000u;
        QTest::newRow("regular across the wrap") << QVector<quint32>{b, b + 3600, b + 7200, b + 10800, b + 14400, b + 18000, b + 21600}
                                                 << qint64(0) << QVector<qint64>{0, 3600, 7200, 10800, 14400, 18000, 21600}
                                                 << 0 << 0 << qint64(0);
        // The long first gap is kept in the times. The interval does not replace gaps that are
        // merely uneven.
        QTest::newRow("first gap doubled") << QVector<quint32>{0, 7200, 10800, 14400, 18000, 21600, 25200} << qint64(0)
                                           << QVector<qint64>{0, 7200, 10800, 14400, 18000, 21600, 25200} << 0 << 0
                                           << qint64(0);
        QTest::newRow("jitter kept") << QVector<quint32>{0, 3500, 7300, 10800, 14300, 18000, 21700} << qint64(3600)
                                     << QVector<qint64>{0, 3500, 7300, 10800, 14300, 18000, 21700} << 0 << 0 << qint64(0);
        // The gap into the seventh frame is hour + 3600. It is replaced by one interval, giving
        // 18000 + 3600 = 21600, and the remaining hour is counted as skipped. The last frame
        // follows by its real gap of 3600.
        QTest::newRow("an hour ahead, then on") << QVector<quint32>{0, 3600, 7200, 10800, 14400, 18000, 21600 + hour, 25200 + hour}
                                                << qint64(0) << QVector<qint64>{0, 3600, 7200, 10800, 14400, 18000, 21600, 25200}
                                                << 1 << 0 << qint64(hour);
        // The return from the stray frame is a step back, so it also advances by one interval, to
        // 25200. The skipped hour stays counted and is not taken off again.
        QTest::newRow("one frame an hour ahead") << QVector<quint32>{0, 3600, 7200, 10800, 14400, 18000, 21600 + hour, 25200}
                                                 << qint64(0) << QVector<qint64>{0, 3600, 7200, 10800, 14400, 18000, 21600, 25200}
                                                 << 1 << 1 << qint64(hour);
        // The last gap is 18000, exactly 5 * 3600. This pins the boundary: a gap of five intervals
        // is still kept as it is.
        QTest::newRow("five intervals is no jump") << QVector<quint32>{0, 3600, 7200, 10800, 14400, 18000, 36000}
                                                   << qint64(3600) << QVector<qint64>{0, 3600, 7200, 10800, 14400, 18000, 36000}
                                                   << 0 << 0 << qint64(0);
        // From 457200 to 3600 the stamp falls by 453600, yet the clip time moves on by one
        // interval, from 7200 to 10800. Later frames add their real gaps to that.
        QTest::newRow("back 5 s, then on") << QVector<quint32>{450000, 453600, 457200, 3600, 7200, 10800, 14400}
                                           << qint64(0) << QVector<qint64>{0, 3600, 7200, 10800, 14400, 18000, 21600}
                                           << 0 << 1 << qint64(0);
        // A gap of 0 counts as a step back, so the repeated frame gets 7200 instead of sharing
        // 3600 with the one before it.
        QTest::newRow("repeated stamp") << QVector<quint32>{0, 3600, 3600, 7200, 10800, 14400, 18000} << qint64(0)
                                        << QVector<qint64>{0, 3600, 7200, 10800, 14400, 18000, 21600} << 0 << 1
                                        << qint64(0);
    }

    // The stamps are observed while the interval is not known, then given their times.
    void frameTimes()
    {
        QFETCH(QVector<quint32>, stamps);
        QFETCH(qint64, declared);
        QFETCH(QVector<qint64>, times);
        QFETCH(int, jumps);
        QFETCH(int, stepsBack);
        QFETCH(qint64, skipped);
        tcClipTiming t;
        // Reaching kProbeGaps gaps takes one stamp more, hence the <=. Every row needs at least
        // that many stamps; the shortest rows have seven, so raising kProbeGaps above six calls
        // for longer rows.
        for (int i = 0; i <= tcClipTiming::kProbeGaps; ++i) {
            QVERIFY(!t.hasEnoughGaps());
            t.observe(stamps.at(i));
        }
        QVERIFY(t.hasEnoughGaps());
        t.fix(declared);
        QVERIFY(t.isFixed());
        QVector<qint64> out;
        // All stamps are passed again from the first one, because observing them gave no times.
        for (quint32 s : stamps)
            out << t.next(s);
        QCOMPARE(out, times);
        // Only next() may count frames. The stamps seen by observe() would otherwise be counted
        // twice.
        QCOMPARE(t.counters().mnFrames, qint64(stamps.size()));
        QCOMPARE(t.counters().mnJumps, qint64(jumps));
        QCOMPARE(t.counters().mnStepsBack, qint64(stepsBack));
        QCOMPARE(t.counters().mlSkipped, skipped);
    }
};

QTEST_GUILESS_MAIN(tst_ClipTiming)
#include "tst_cliptiming.moc"
