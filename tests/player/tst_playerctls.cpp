// The transport bar: clock, speed ladder, jumps, refresh at the ends, slider, labels and volume.
#include "messagelog.h"
#include "playerappresources.h"
#include "playerctls.h"
#include "playeropening.h"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {
// Drives the transport bar with a clock that moves when a test says so. init() builds a fresh bar
// and has it take the time from mdtNow; load() gives it material that starts at kStart. A test
// then advances mdtNow, clicks buttons or moves the slider, and reads back the play time, the
// speed, the labels and the emitted signals. The refresh is triggered by hand through tick(), so
// positions can be compared to the millisecond. cleanup() deletes the bar, so no speed or position
// carries over to the next test.
const QDateTime kStart = QDateTime(QDate(2019, 5, 14), QTime(13, 0, 0));
} // namespace

class tst_PlayerCtls : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void speedLadder_data();
    void speedLadder();
    void clockFollowsSpeed();
    void clockBeforeRange();
    void jumpsClamped();
    void reverseStopsAtStart();
    void sliderReleaseAtLeftEnd();
    void sliderClickOnLongRange();
    void sliderClickWithStyleSheet_data();
    void sliderClickWithStyleSheet();
    void labels();
    void volumeAndMute();
    void lookedAt();

private:
    void load(qint64 anLengthMs);
    // Calls the refresh slot by name, which works whatever its access level and fails the test if
    // the name no longer matches. The QVERIFY returns from tick() alone, so the calling test runs
    // on after such a failure.
    void tick() { QVERIFY(QMetaObject::invokeMethod(mpBar, "slot_sliderTimer")); }
    tcPlayerCtls *mpBar = nullptr;
    QDateTime mdtNow;
};

void tst_PlayerCtls::init()
{
    tnMessageLog::install();
    mpBar = new tcPlayerCtls;
    mdtNow = QDateTime(QDate(2026, 1, 1), QTime(8, 0, 0));
    // The lambda captures the fixture and not a copy of the time, so a later assignment to mdtNow
    // is what the bar sees next.
    mpBar->setNowFunction([this] { return mdtNow; });
    mpBar->setDateFormat(QStringLiteral("yyyy-MM-dd"));
}

void tst_PlayerCtls::cleanup()
{
    delete mpBar;
    mpBar = nullptr;
}

// As the main window loads material.
void tst_PlayerCtls::load(qint64 anLengthMs)
{
    // The reset comes first because it sets the speed to 0 and blanks the time label. The range
    // then ties kStart to the present mdtNow, so a loaded bar is paused at the start.
    mpBar->resetControls();
    mpBar->setShowDate(true);
    mpBar->setTimeRange(mdtNow, kStart, 0);
    mpBar->setEndTime(kStart.addMSecs(anLengthMs));
}

void tst_PlayerCtls::speedLadder_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("to");
    // A row holds the starting speed, the speed after FF and the speed after RR. The ladder
    // doubles away from zero and halves towards it: from -4, FF gives -2 and RR gives -8. At 32
    // and -32 the outward button changes nothing.
    const QList<QVector<int>> rows{{0, 1, -1},  {1, 2, 0},      {2, 4, 1},     {4, 8, 2},    {8, 16, 4},
                                   {16, 32, 8}, {32, 32, 16},   {-1, 0, -2},   {-2, -1, -4}, {-4, -2, -8},
                                   {-8, -4, -16}, {-16, -8, -32}, {-32, -16, -32}};
    for (const QVector<int> &r : rows) {
        QTest::addRow("FF from %d", r[0]) << r[0] << "toolButton_FF" << r[1];
        QTest::addRow("RR from %d", r[0]) << r[0] << "toolButton_RR" << r[2];
        // Play toggles: it starts at x1 from a pause and pauses from any other speed in the table.
        QTest::addRow("Play from %d", r[0]) << r[0] << "toolButton_Play" << (r[0] == 0 ? 1 : 0);
    }
}

void tst_PlayerCtls::speedLadder()
{
    QFETCH(int, from);
    QFETCH(QString, button);
    QFETCH(int, to);
    load(3600 * 1000);
    // Set before the spy exists, so the one signal counted below is the click's own.
    mpBar->setSpeed(from);
    QSignalSpy spy(mpBar, &tcPlayerCtls::sig_speed_time_change);
    QTest::mouseClick(mpBar->findChild<QToolButton *>(button), Qt::LeftButton);
    QCOMPARE(mpBar->speed(), to);
    // One signal is expected even at the ends of the ladder, where the speed stays as it was. Its
    // argument is false for a change of speed and true for a change of position.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toBool(), false);
    QCOMPARE(mpBar->ui().label_Speed->text(), QStringLiteral("x%1").arg(to));
}

void tst_PlayerCtls::clockFollowsSpeed()
{
    load(3600 * 1000);
    QCOMPARE(mpBar->currentPlayTime(), kStart);
    mdtNow = mdtNow.addSecs(5);
    QCOMPARE(mpBar->currentPlayTime(), kStart); // paused
    mpBar->setSpeed(1);
    // The five seconds spent paused are not made up: the clock shows 5 seconds afterwards, not 10.
    mdtNow = mdtNow.addSecs(5);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addSecs(5));
    mpBar->setSpeed(4); // no jump at the change
    QCOMPARE(mpBar->currentPlayTime(), kStart.addSecs(5));
    // Ten seconds at x4 add 40 to the 5 already played; ten more at x-2 take 20 away again.
    mdtNow = mdtNow.addSecs(10);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addSecs(45));
    mpBar->setSpeed(-2);
    mdtNow = mdtNow.addSecs(10);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addSecs(25));
    // A jump goes on playing at the same speed.
    QSignalSpy spy(mpBar, &tcPlayerCtls::sig_speed_time_change);
    // The jump is ten seconds forward in the material even while playing backwards, from 25 to 35.
    QTest::mouseClick(mpBar->ui().toolButton_JF, Qt::LeftButton);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addSecs(35));
    QCOMPARE(mpBar->speed(), -2);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toBool(), true);
}

void tst_PlayerCtls::clockBeforeRange()
{
    tnMessageLog::clear();
    // No range has been loaded since init(), so there is no play time to give.
    QVERIFY(mpBar->currentPlayTime().isNull());
    QVERIFY(tnMessageLog::count(QStringLiteral("Sync Times invalid")) >= 1);
    mpBar->setShowDate(true);
    mpBar->setDateFormat(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(mpBar->ui().label_CurrentTime->text(), QString());
}

void tst_PlayerCtls::jumpsClamped()
{
    load(60 * 1000);
    mpBar->setCurrentTime(kStart.addSecs(5));
    // Ten seconds back from 5 would be before the start, and ten forward from 55 would be 65; both
    // stop at the range's ends.
    QTest::mouseClick(mpBar->ui().toolButton_JB, Qt::LeftButton);
    QCOMPARE(mpBar->currentPlayTime(), kStart);
    mpBar->setCurrentTime(kStart.addSecs(55));
    mpBar->setSpeed(1);
    QTest::mouseClick(mpBar->ui().toolButton_JF, Qt::LeftButton);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addSecs(60));
    QCOMPARE(mpBar->ui().horizontalSlider_Time->value(), 60000);
    // The next refresh after the end pauses and returns to the start.
    mdtNow = mdtNow.addMSecs(100);
    tick();
    QCOMPARE(mpBar->speed(), 0);
    QCOMPARE(mpBar->currentPlayTime(), kStart);
    QCOMPARE(mpBar->ui().horizontalSlider_Time->value(), 0);
}

void tst_PlayerCtls::reverseStopsAtStart()
{
    load(60 * 1000);
    mpBar->setCurrentTime(kStart.addSecs(2));
    mpBar->setSpeed(-4);
    // 400 ms at x-4 go back 1.6 seconds and leave 0.4, so the bar plays on. The next 400 ms would
    // pass the start, which pauses it there.
    mdtNow = mdtNow.addMSecs(400);
    tick();
    QCOMPARE(mpBar->speed(), -4);
    mdtNow = mdtNow.addMSecs(400);
    tick();
    QCOMPARE(mpBar->speed(), 0);
    QCOMPARE(mpBar->currentPlayTime(), kStart);
}

void tst_PlayerCtls::sliderReleaseAtLeftEnd()
{
    load(60 * 1000);
    mpBar->setCurrentTime(kStart.addSecs(30));
    mpBar->setSpeed(1);
    QSignalSpy spy(mpBar, &tcPlayerCtls::sig_speed_time_change);
    // setValue() alone stands for the drag; the slot called next stands for letting go, which at
    // the left end also pauses the playback.
    mpBar->ui().horizontalSlider_Time->setValue(0);
    QVERIFY(QMetaObject::invokeMethod(mpBar, "slot_SliderReleased"));
    QCOMPARE(spy.first().first().toBool(), true);
    QCOMPARE(mpBar->speed(), 0);
    QCOMPARE(mpBar->currentPlayTime(), kStart);
}

// Nine hours of material: a click near the right end lands proportionally (no 32-bit overflow).
void tst_PlayerCtls::sliderClickOnLongRange()
{
    // The length, 32400000 ms, fits an int, but multiplied by a pixel position it passes 32 bits
    // from about pixel 67 on.
    const qint64 length = 9LL * 3600 * 1000;
    load(length);
    mpBar->resize(800, 70);
    mpBar->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpBar));
    tcJumpSlider *slider = mpBar->ui().horizontalSlider_Time;
    QCOMPARE(slider->maximum(), int(length));
    const int x = slider->width() * 9 / 10;
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider->height() / 2));
    QCOMPARE(slider->value(), slider->valueAtPoint(QPoint(x, 0)));
    // The tolerance is a fortieth of the length, 13.5 minutes here.
    QVERIFY(qAbs(slider->value() - length * 9 / 10) <= length * 20 / 800);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addMSecs(slider->value()));
    // The arguments are minimum, maximum, position and span: 2000000000 * 999 / 1000, and 10 + 100
    // * 50 / 100.
    QCOMPARE(tcJumpSlider::valueAt(0, 2000000000, 999, 1000), 1998000000);
    QCOMPARE(tcJumpSlider::valueAt(10, 110, 50, 100), 60);
}

// With the shipped style sheet a click anywhere on the groove, the right end included, moves the
// handle and the clock to the same place, near the clicked fraction.
// With the shipped style sheet a click anywhere on the groove, the right end included, moves the
// handle and the clock to the same place, near the clicked fraction; so does a click beside a
// branded sheet's thin handle, which the style's own hit test misses.
void tst_PlayerCtls::sliderClickWithStyleSheet_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("permille");
    QTest::addColumn<int>("y");
    const QString shipped = QStringLiteral("shipped");
    for (int p : {10, 500, 900, 935, 950, 970, 995})
        QTest::addRow("shipped at %d permille", p) << shipped << p << 5;
    const QString thin = QStringLiteral("tcJumpSlider::groove:horizontal { height: 2px; background: gray; }"
                                        "tcJumpSlider::handle:horizontal { background: red; width: 6px; }");
    // At y 0 the click is on the slider's top edge, above the thin handle.
    for (int p : {20, 400, 970, 1000})
        QTest::addRow("thin handle, top edge, at %d permille", p) << thin << p << 0;
}

void tst_PlayerCtls::sliderClickWithStyleSheet()
{
    QFETCH(QString, sheet);
    QFETCH(int, permille);
    QFETCH(int, y);
    initPlayerAppResources();
    if (sheet == QLatin1String("shipped"))
        sheet = tnPlayerOpening::readStyleSheet(QStringLiteral(":/ctrls/Resources/dark.qss"));
    // An unreadable sheet would leave the plain style in place, and the rows would pass without
    // testing the shipped one.
    QVERIFY(!sheet.isEmpty());
    qApp->setStyleSheet(sheet);
    const qint64 length = 3600 * 1000;
    load(length);
    mpBar->resize(800, 70);
    mpBar->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpBar));
    tcJumpSlider *slider = mpBar->ui().horizontalSlider_Time;
    QSignalSpy spy(mpBar, &tcPlayerCtls::sig_speed_time_change);
    // Keeps the click inside the widget: 1000 permille would give x equal to the width, one pixel
    // too far.
    const int x = qBound(1, slider->width() * permille / 1000, slider->width() - 1);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    // Taken off before the checks, because a failing check returns at once and would leave the
    // sheet on the application for later tests.
    qApp->setStyleSheet(QString());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toBool(), true);
    QCOMPARE(mpBar->currentPlayTime(), kStart.addMSecs(slider->value()));
    QVERIFY(!slider->isSliderDown());
    // Within a handle's width of the clicked fraction.
    const qint64 expected = length * permille / 1000;
    QVERIFY2(qAbs(slider->value() - expected) <= length * 20 / 800,
             qPrintable(QStringLiteral("value %1, expected about %2").arg(slider->value()).arg(expected)));
}

void tst_PlayerCtls::labels()
{
    load(3600 * 1000);
    mpBar->setCurrentTime(kStart.addSecs(127));
    QCOMPARE(mpBar->ui().label_CurrentTime->text(), QStringLiteral("2019-05-14 13:02:07"));
    mpBar->setShowDate(false);
    mpBar->setCurrentTime(kStart.addSecs(249));
    // Without the date the label shows the time since the start, 249 seconds, while the end labels
    // keep the time of day.
    QCOMPARE(mpBar->ui().label_CurrentTime->text(), QStringLiteral("00:04:09"));
    QCOMPARE(mpBar->ui().label_MinTime->text(), QStringLiteral("13:00:00"));
    QCOMPARE(mpBar->ui().label_MaxTime->text(), QStringLiteral("14:00:00"));
    mpBar->resetControls();
    QCOMPARE(mpBar->ui().label_CurrentTime->text(), QStringLiteral("--:--:--"));
    QCOMPARE(mpBar->speed(), 0);
}

void tst_PlayerCtls::volumeAndMute()
{
    QSignalSpy spy(mpBar, &tcPlayerCtls::sig_volume);
    mpBar->ui().horizontalSlider->setValue(40);
    QCOMPARE(spy.size(), 1);
    // takeFirst() also empties the spy, so the next read gets the next signal.
    QCOMPARE(spy.takeFirst().first().toDouble(), 0.4);
    QTest::mouseClick(mpBar->ui().toolButton_Vol, Qt::LeftButton);
    QVERIFY(mpBar->isMuted());
    QCOMPARE(spy.takeFirst().first().toDouble(), 0.0);
    mpBar->ui().horizontalSlider->setValue(70); // muted: nothing emitted
    QCOMPARE(spy.size(), 0);
    QCOMPARE(mpBar->volume(), 70);
    QTest::mouseClick(mpBar->ui().toolButton_Vol, Qt::LeftButton);
    // Unmuting sends the value set while muted, 70, and not the 40 from before.
    QCOMPARE(spy.takeFirst().first().toDouble(), 0.7);
    // The pop-up's slider sets the volume too.
    mpBar->volumePopUp()->slider()->setValue(25);
    QCOMPARE(spy.takeFirst().first().toDouble(), 0.25);
}

// Shown as an operator sees it, at x4, with the volume pop-up opened.
void tst_PlayerCtls::lookedAt()
{
    load(3600 * 1000);
    mpBar->resize(700, 70);
    mpBar->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpBar));
    mpBar->setCurrentTime(kStart.addSecs(1500));
    // Three clicks climb from the pause through 1 and 2 to 4.
    QTest::mouseClick(mpBar->ui().toolButton_FF, Qt::LeftButton);
    QTest::mouseClick(mpBar->ui().toolButton_FF, Qt::LeftButton);
    QTest::mouseClick(mpBar->ui().toolButton_FF, Qt::LeftButton);
    QCOMPARE(mpBar->ui().label_Speed->text(), QStringLiteral("x4"));
    QVERIFY(!mpBar->grab().toImage().isNull());
    mpBar->ui().toolButton_Vol->setFocus();
    QTest::mouseClick(mpBar->ui().toolButton_Vol, Qt::RightButton);
    QMetaObject::invokeMethod(mpBar, "showPopupVolume", Q_ARG(QPoint, QPoint(5, 5)));
    QTRY_VERIFY_WITH_TIMEOUT(mpBar->volumePopUp()->isVisible(), 20000);
}

QTEST_MAIN(tst_PlayerCtls)
#include "tst_playerctls.moc"
