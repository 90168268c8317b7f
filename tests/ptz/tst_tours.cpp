// Tours of a channel: step normalisation, default names, the "ToursTable" rows
// read in any order (bad ones too) and written back, and the runner's order of
// preset commands with a shortened time unit.
#include "../ui/uitestdb.h"
#include "jsondatabase.h"
#include "ptzfakes.h"
#include "tourstore.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

typedef QVector<tsTourStep> tlSteps;
// Lets step lists be stored in a QVariant, which addColumn() and QFETCH need for the data tables
// below.
Q_DECLARE_METATYPE(tlSteps)

namespace {
// Compares member by member. The sizes are checked first, so the loop cannot read past the end of
// the shorter list.
bool sameSteps(const tlSteps &a, const tlSteps &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].preset != b[i].preset || a[i].dwell != b[i].dwell || a[i].speed != b[i].speed)
            return false;
    return true;
}

// Builds one stored row, that is one step of one tour, with the eight members that saveRows
// expects back. The defaults place it in channel Cam:0:0 with speed 50.
QJsonObject row(const QString &astrTour, int anOrder, int anPreset, int anDwell, int anSpeed = 50,
                const QString &astrSite = QStringLiteral("Cam"), int anSite = 0, int anChannel = 0)
{
    return QJsonObject{{"SiteName", astrSite}, {"SiteFKey", anSite},   {"ChannelIndex", anChannel},
                       {"TourName", astrTour}, {"OrderIndex", anOrder}, {"Preset", anPreset},
                       {"Dwell", anDwell},     {"Speed", anSpeed}};
}
} // namespace

// The store tests turn rows into a tcTourStore and look at the channels it builds, or save a
// channel and read its rows back. The runner tests use a tcSiteTours directly, with a recording
// connection in place of a real one and signal spies for the steps.
class tst_Tours : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<tlSteps>(); }
    void namesAndKeys();
    void defaultTourName_data();
    void defaultTourName();
    void setStep_data();
    void setStep();
    void loadDwell_data();
    void loadDwell();
    void loadRowsInAnyOrder();
    void loadBadRows();
    void saveRows_data();
    void saveRows();
    void saveRoundTripAndFailure();
    void waitAfterStep_data();
    void waitAfterStep();
    void runLoopAndOnce();
    void refusedRuns_data();
    void refusedRuns();
    void runWithoutConnection();
};

void tst_Tours::namesAndKeys()
{
    QCOMPARE(tcTourStore::key("Lobby", 0, 3), QString("Lobby:0:3"));
    tcSiteTours tours("Lobby", 0, 3);
    tours.addTour(makeTour("Tour_1", {}));
    tours.addTour(makeTour("beta", {}));
    tours.addTour(makeTour("Alpha", {}));
    QCOMPARE(tours.findTour("TOUR_1")->name, QString("Tour_1"));
    // The order ignores letter case: sorting by character code would put "beta" after "Tour_1".
    QCOMPARE(tours.tourNames(), (QStringList{"Alpha", "beta", "Tour_1"}));
    QVERIFY(tours.removeTour("ALPHA"));
    // The first removal matched in another letter case, so the tour is gone and a second one
    // reports false.
    QVERIFY(!tours.removeTour("alpha"));
    // The store looks channels up with the site name's letter case.
    tcTourStore store({row("T", 0, 1, 5)});
    QVERIFY(store.get("Cam", 0, 0));
    QVERIFY(!store.get("cam", 0, 0));
    // Loading rows does not count as a change; put() is what marks the store for saving.
    QVERIFY(!store.isDirty());
}

void tst_Tours::defaultTourName_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList{} << "Tour_1";
    QTest::newRow("1 and 2") << QStringList{"Tour_1", "Tour_2"} << "Tour_3";
    // The number starts at the tour count plus one and moves on while the name is taken: one tour
    // gives Tour_2, which exists, so Tour_3 follows.
    QTest::newRow("only 2") << QStringList{"Tour_2"} << "Tour_3";
    // Tours with unrelated names count too, so two of them lead to Tour_3 and not Tour_1.
    QTest::newRow("other names") << QStringList{"a", "b"} << "Tour_3";
    QTest::newRow("taken in other case") << QStringList{"TOUR_2"} << "Tour_3";
}

void tst_Tours::defaultTourName()
{
    QFETCH(QStringList, names);
    tcSiteTours tours("Cam", 0, 0);
    for (const QString &n : names)
        tours.addTour(makeTour(n, {}));
    QTEST(tours.defaultTourName(), "expected");
}

void tst_Tours::setStep_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("dwell");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<tlSteps>("steps");
    const tsTourStep z{0, 0, 0};
    const tsTourStep a{1, 5, 50};
    // The upper limits are preset 99, dwell 86400 and speed 100. The next row stays one below each
    // of them and must pass unchanged.
    QTest::newRow("clamped") << 0 << 0 << 150 << 90000 << 250 << true << tlSteps{{99, 86400, 100}};
    QTest::newRow("edges kept") << 0 << 0 << 98 << 86399 << 99 << true << tlSteps{{98, 86399, 99}};
    // Negative values lose their sign instead of becoming 0.
    QTest::newRow("magnitudes") << 0 << 0 << -7 << -30 << -20 << true << tlSteps{{7, 30, 20}};
    // INT_MIN has no positive counterpart in an int, so plain negation would overflow. The
    // expected result is the upper limit, as for any other magnitude that is too large.
    QTest::newRow("int min") << 0 << 0 << INT_MIN << INT_MIN << INT_MIN << true << tlSteps{{99, 86400, 100}};
    // Row 5 lies past the two existing steps, but a step of zeros is no reason to add any, so the
    // list keeps its size and the call reports no change.
    QTest::newRow("all zero does not grow") << 2 << 5 << 0 << 0 << 0 << false << tlSteps{a, a};
    // Writing row 4 of a two-step tour adds blank steps at 2 and 3, so that the new step lands at
    // its own index.
    QTest::newRow("grows with blanks") << 2 << 4 << 0 << 10 << 0 << true << tlSteps{a, a, z, z, {0, 10, 0}};
    QTest::newRow("same values") << 2 << 1 << 1 << 5 << 50 << false << tlSteps{a, a};
    QTest::newRow("negative row") << 0 << -1 << 1 << 5 << 50 << false << tlSteps{};
}

void tst_Tours::setStep()
{
    QFETCH(int, before);
    QFETCH(int, row);
    QFETCH(tlSteps, steps);
    tsTour tour;
    // Starts with the given number of equal steps {1, 5, 50}, the value named a in the data table.
    tour.steps = tlSteps(before, tsTourStep{1, 5, 50});
    QFETCH(int, preset);
    QFETCH(int, dwell);
    QFETCH(int, speed);
    QTEST(tour.setStep(row, preset, dwell, speed), "changed");
    QVERIFY(sameSteps(tour.steps, steps));
}

void tst_Tours::loadDwell_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("dwell");
    QTest::newRow("plain") << 7 << false << 7;
    // A negative stored dwell marks the tour as looping, and its magnitude is the dwell: -5 means
    // loop with 5.
    QTest::newRow("negated") << -5 << true << 5;
    // Zero cannot carry a minus sign, so a looping tour whose last dwell is 0 is stored as -86401,
    // one past the longest dwell of 86400.
    QTest::newRow("loop zero") << -86401 << true << 0;
    QTest::newRow("below loop zero") << -90000 << true << 0;
    QTest::newRow("too long") << 90000 << false << 86400;
}

void tst_Tours::loadDwell()
{
    QFETCH(int, stored);
    tcTourStore store({row("T", 0, 3, stored)});
    const tpTour t = store.get("Cam", 0, 0)->findTour("T");
    QTEST(t->loop, "loop");
    QCOMPARE(t->steps.size(), 1);
    QTEST(t->steps[0].dwell, "dwell");
}

void tst_Tours::loadRowsInAnyOrder()
{
    // Position 2 before 0, a later row replacing an earlier one, a name in another case.
    tcTourStore store({row("Tour_A", 2, 3, 30), row("tour_a", 0, 1, 10), row("TOUR_A", 2, 4, 40),
                       row("Other", 0, 9, 9, 0, "Cam", 1, 0)});
    const tpSiteTours ch = store.get("Cam", 0, 0);
    QCOMPARE(ch->tourNames(), QStringList{"Tour_A"});
    // No row has position 1, so a blank step fills it. At position 2 the later row {4, 40} has
    // replaced {3, 30}.
    QVERIFY(sameSteps(ch->findTour("tour_a")->steps, tlSteps{{1, 10, 50}, {0, 0, 0}, {4, 40, 50}}));
    QCOMPARE(store.get("Cam", 1, 0)->tourNames(), QStringList{"Other"});
    // Cam:0:0 and Cam:1:0 are separate entries although the site name is the same.
    QCOMPARE(store.siteCount(), 2);
}

void tst_Tours::loadBadRows()
{
    const QString huge(10000, QChar('x'));
    QList<QJsonObject> rows;
    rows << QJsonObject{{"TourName", "Bare"}, {"Preset", 2}}; // every other member missing
    // Every number here is unreadable as an integer, either a text or the fraction 1.5, and falls
    // back to 0.
    rows << QJsonObject{{"SiteName", "Cam"}, {"TourName", "Texts"}, {"OrderIndex", "1"}, {"Preset", "5"},
                        {"Dwell", "x"}, {"Speed", 1.5}};
    rows << row("Quote \"&' tour", 0, 1, 5) << row(huge, 0, 2, 6);
    rows << row("Far", -1, 1, 5) << row("Far", 10000, 1, 5);
    // An index like this must be refused before the step list grows to reach it; otherwise one bad
    // row would ask for a billion blank steps.
    rows << QJsonObject{{"SiteName", "Cam"}, {"TourName", "Far"}, {"OrderIndex", 1e9}, {"Preset", 1}};
    // The expected warnings are registered before the store is built, because the constructor
    // prints them. QtTest fails the test if one of them does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("tcTourStore: row of tour \"Far\" skipped: OrderIndex -1"));
    // The space at the end of the pattern matters: without it the pattern would also match the
    // warning for 1000000000.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("row of tour \"Far\" skipped: OrderIndex 10000 "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("row of tour \"Far\" skipped: OrderIndex 1000000000 "));
    tcTourStore store(rows);
    // Missing members read as an empty site name and zeros, so the tour lands in the channel with
    // the key "", 0, 0.
    QVERIFY(sameSteps(store.get("", 0, 0)->findTour("Bare")->steps, tlSteps{{2, 0, 0}}));
    // Texts read as 0: a row of zeros adds no step.
    QVERIFY(store.get("Cam", 0, 0)->findTour("Texts")->steps.isEmpty());
    QCOMPARE(store.get("Cam", 0, 0)->findTour("Quote \"&' tour")->steps.size(), 1);
    QCOMPARE(store.get("Cam", 0, 0)->findTour(huge)->steps.size(), 1);
    // With all of its rows skipped the tour is not created at all, not even an empty one.
    QVERIFY(!store.get("Cam", 0, 0)->findTour("Far"));

    // A large table: 1000 tours of 100 steps.
    QList<QJsonObject> many;
    // Steps arrive last first, so the first row already stretches the tour to 100 steps. s % 99 +
    // 1 stays within presets 1 to 99: 98 gives 99 and 99 gives 1. t % 4 spreads the tours over
    // four sites, 250 each, and puts T999 in site 3.
    for (int t = 0; t < 1000; ++t)
        for (int s = 99; s >= 0; --s)
            many << row(QString("T%1").arg(t), s, s % 99 + 1, 5, 50, "Big", t % 4, 0);
    tcTourStore big(many);
    QCOMPARE(big.siteCount(), 4);
    QCOMPARE(big.get("Big", 3, 0)->tourCount(), 250);
    QCOMPARE(big.get("Big", 3, 0)->findTour("T999")->steps.size(), 100);
}

void tst_Tours::saveRows_data()
{
    QTest::addColumn<tlSteps>("steps");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QList<int>>("dwells");
    // Just the last step carries the loop mark: dwells 5 and 7 are stored as 5 and -7.
    QTest::newRow("loop") << tlSteps{{1, 5, 0}, {2, 7, 0}} << true << QList<int>{5, -7};
    QTest::newRow("loop, last zero") << tlSteps{{1, 5, 0}, {2, 0, 0}} << true << QList<int>{5, -86401};
    QTest::newRow("once") << tlSteps{{1, 5, 0}, {2, 7, 0}} << false << QList<int>{5, 7};
    // A tour without steps still needs one row to hold its name and loop flag. Its dwell is 0, so
    // the loop is stored as -86401.
    QTest::newRow("loop, no steps") << tlSteps{} << true << QList<int>{-86401};
    QTest::newRow("once, no steps") << tlSteps{} << false << QList<int>{0};
}

void tst_Tours::saveRows()
{
    QFETCH(tlSteps, steps);
    QFETCH(bool, loop);
    QFETCH(QList<int>, dwells);
    tcTestSettingsDb db;
    db.open();
    tcTourStore store({});
    tpSiteTours ch(new tcSiteTours("Cam", 2, 5));
    const tpTour tour = makeTour("Tour \"1\"", steps, loop);
    ch->addTour(tour);
    store.put(ch);
    QVERIFY(store.isDirty());
    QVERIFY(store.save());
    QVERIFY(!store.isDirty());
    const QList<QJsonObject> rows = gpSettingsDb->loadTours();
    QCOMPARE(rows.size(), dwells.size());
    for (int j = 0; j < rows.size(); ++j) {
        const QJsonObject &r = rows[j];
        QCOMPARE(r.size(), 8);
        QCOMPARE(r.value("SiteName").toString(), QString("Cam"));
        QCOMPARE(r.value("SiteFKey").toInt(), 2);
        QCOMPARE(r.value("ChannelIndex").toInt(), 5);
        QCOMPARE(r.value("TourName").toString(), QString("Tour \"1\""));
        QCOMPARE(r.value("OrderIndex").toInt(), j);
        QCOMPARE(r.value("Dwell").toInt(), dwells[j]);
    }
    // A tour saved without steps holds one blank step and comes back without any.
    QCOMPARE(tour->steps.size(), dwells.size());
    // Loads the saved rows into a second store, which proves that the loop mark and the blank row
    // are undone on reading.
    const tpTour back = tcTourStore(rows).get("Cam", 2, 5)->findTour("tour \"1\"");
    QCOMPARE(back->loop, loop);
    QVERIFY(sameSteps(back->steps, steps));
}

void tst_Tours::saveRoundTripAndFailure()
{
    tcTestSettingsDb db;
    db.open();
    QList<QJsonObject> stored{row("Kept", 0, 3, 8)};
    QVERIFY(gpSettingsDb->setTours(stored));
    {
        tcTourStore store(gpSettingsDb->loadTours());
        // Nothing put: nothing written.
        QVERIFY(store.save());
        tpSiteTours ch = store.get("Cam", 0, 0);
        ch->addTour(makeTour("New", {{4, 6, 0}}));
        store.put(ch);
        // Makes the commit fail, so that save() has to report it.
        tcJsonDatabase::setCommitHook([](const QString &) { return false; });
        QTest::ignoreMessage(QtWarningMsg, "tcTourStore: tours not saved");
        const bool saved = store.save();
        // The hook is removed before the result is checked, because a failing QVERIFY leaves the
        // function at once and would leave the hook in place for later tests.
        tcJsonDatabase::setCommitHook({});
        QVERIFY(!saved);
        // A failed save must keep the store dirty, otherwise the retry below would have nothing to
        // write.
        QVERIFY(store.isDirty());
        QVERIFY(store.save());
    }
    // Written to the file: a new database object reads both tours.
    db.open();
    tcTourStore again(gpSettingsDb->loadTours());
    QCOMPARE(again.get("Cam", 0, 0)->tourNames(), (QStringList{"Kept", "New"}));
}

void tst_Tours::waitAfterStep_data()
{
    QTest::addColumn<tlSteps>("steps");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<qint64>("ms");
    const tlSteps mixed{{1, 0, 0}, {2, 5, 0}};
    const tlSteps zeros{{1, 0, 0}, {2, 0, 0}};
    QTest::newRow("dwell") << mixed << 1 << true << qint64(5000);
    QTest::newRow("zero dwell moves on") << mixed << 0 << true << qint64(0);
    // A loop in which every dwell is 0 would run without pause, so one time unit, here 1000 ms, is
    // inserted after the last step. The first step still moves on at once, and a single run needs
    // no pause.
    QTest::newRow("zero cycle, last step, loop") << zeros << 1 << true << qint64(1000);
    QTest::newRow("zero cycle, first step") << zeros << 0 << true << qint64(0);
    QTest::newRow("zero cycle, once") << zeros << 1 << false << qint64(0);
    QTest::newRow("single zero step, loop") << tlSteps{{3, 0, 0}} << 0 << true << qint64(1000);
    QTest::newRow("longest dwell") << tlSteps{{3, 86400, 0}} << 0 << false << qint64(86400000);
}

void tst_Tours::waitAfterStep()
{
    QFETCH(tlSteps, steps);
    QFETCH(int, step);
    QFETCH(bool, loop);
    QTEST(tcSiteTours::waitAfterStep(steps, step, loop, 1000), "ms");
}

void tst_Tours::runLoopAndOnce()
{
    tcPtzMainWindow window;
    tcPtzWindowScope scope(&window);
    QSharedPointer<tcRecordingConnection> conn(new tcRecordingConnection("Cam"));
    window.mpConnections->mmConnections.insert("Cam", conn);
    tcSiteTours tours("Cam", 1, 2);
    // With a unit of 5 ms the dwells 2 and 1 last 10 ms and 5 ms, so a cycle takes about 15 ms
    // instead of 3 s.
    tours.setTimeUnitMs(5);
    tours.addTour(makeTour("T", {{4, 2, 0}, {7, 1, 30}}));
    // The spies are set up before the run starts, so that its first step is recorded as well.
    QSignalSpy steps(&tours, &tcSiteTours::sig_tourGoPreset);
    QSignalSpy done(&tours, &tcSiteTours::sig_tourComplete);

    QVERIFY(tours.runTour("t", true, true));
    // Five steps cover two full cycles and the start of a third, which shows that the tour wraps
    // round.
    QTRY_VERIFY_WITH_TIMEOUT(steps.size() >= 5, 20000);
    tours.stopTour();
    QCOMPARE(tours.currentStep(), -1);
    QVERIFY(!tours.isRunning());
    // Stopping a tour by hand is not completion, so no signal is sent.
    QCOMPARE(done.size(), 0);
    // The signal carries site 1, channel 2 and the step's index, not its preset: 0, 1, 0, 1, 0.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(steps.at(i), (QVariantList{1, 2, i % 2}));
    QCOMPARE(conn->mlCalls.at(0), (tsPtzCall{1, 2, 1, ePTZ_GoToPreset, 100, 4})); // speed 0 runs as 100
    QCOMPARE(conn->mlCalls.at(1), (tsPtzCall{1, 2, 1, ePTZ_GoToPreset, 30, 7}));
    QCOMPARE(conn->mlCalls.at(2).preset, 4);

    steps.clear();
    conn->mlCalls.clear();
    QVERIFY(tours.runTour("T", false, false));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(done.at(0), (QVariantList{1, 2}));
    QCOMPARE(steps.size(), 2);
    QCOMPARE(conn->mlCalls.size(), 2);
    // The third argument of runTour() ends up as the flag of the command: 1 in the looping run
    // above, 0 here.
    QCOMPARE(conn->mlCalls.at(1).flag, 0);
    QVERIFY(!tours.isRunning());
    QCOMPARE(tours.pendingTickMs(), -1);
}

void tst_Tours::refusedRuns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<tlSteps>("steps");
    QTest::newRow("unknown name") << "Nope" << tlSteps{{1, 5, 0}};
    QTest::newRow("no steps") << "T" << tlSteps{};
    // Steps exist but none has a preset, and that counts as nothing to run, just like an empty
    // tour.
    QTest::newRow("blank steps") << "T" << tlSteps{{0, 0, 0}, {0, 0, 0}};
}

void tst_Tours::refusedRuns()
{
    QFETCH(QString, name);
    QFETCH(tlSteps, steps);
    tcPtzMainWindow window;
    tcPtzWindowScope scope(&window);
    QSharedPointer<tcRecordingConnection> conn(new tcRecordingConnection("Cam"));
    window.mpConnections->mmConnections.insert("Cam", conn);
    tcSiteTours tours("Cam", 0, 0);
    tours.addTour(makeTour("T", steps, true));
    QVERIFY(!tours.runTour(name, true, false));
    QVERIFY(!tours.isRunning());
    QCOMPARE(tours.pendingTickMs(), -1);
    // Gives a tick queued by mistake the chance to run before the recorded calls are checked.
    QCoreApplication::processEvents();
    QVERIFY(conn->mlCalls.isEmpty());
}

void tst_Tours::runWithoutConnection()
{
    tcPtzMainWindow window;
    tcPtzWindowScope scope(&window);
    // No connection is registered under "Gone", so no preset command can be delivered. The run
    // must still step through the tour and report its completion.
    tcSiteTours tours("Gone", 0, 1);
    tours.setTimeUnitMs(1);
    tours.addTour(makeTour("T", {{1, 1, 0}, {2, 0, 0}, {3, 1, 0}}));
    QSignalSpy steps(&tours, &tcSiteTours::sig_tourGoPreset);
    QSignalSpy done(&tours, &tcSiteTours::sig_tourComplete);
    QVERIFY(tours.runTour("T", false, false));
    // Removing the running tour does not stop it.
    QVERIFY(tours.removeTour("T"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(steps.size(), 3);
    // The step with dwell 0 is also announced, so the third signal carries index 2.
    QCOMPARE(steps.at(2), (QVariantList{0, 1, 2}));
}

QTEST_MAIN(tst_Tours)
#include "tst_tours.moc"
