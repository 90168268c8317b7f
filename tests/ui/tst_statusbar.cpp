// The status bar's message area, modes, grid and player buttons, the speed box, and the
// timeline slider's zoom, marker colour and the calendar's marks.
#include "scrolldots.h"
#include "slider.h"
#include "statusbar.h"

#include <QLabel>
#include <QSpacerItem>
#include <QSplitter>
#include <QtTest>

// Drives a live StatusBar, and on their own the slider, the speed box and the calendar, and
// compares what they show and emit with fixed expectations. A fresh bar and a two-pane splitter
// are built for each test function and each data row, so no mode, message or checked button
// carries over. Tests act through the bar's public calls or through simulated clicks and wheel
// events, then read the child widgets back. Waits run the event loop, which the message time-outs
// depend on.
class tst_StatusBar : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void messagesAndTheirTimers();
    void playbackAndLiveModes();
    void speedChecksPlayerButton_data();
    void speedChecksPlayerButton();
    void speedBoxStepsByPowersOfTwo();
    void gridButtonsEmitOnce();
    void sliderWheelZoomAndPan_data();
    void sliderWheelZoomAndPan();
    void markerColourFollowsRecordBar();
    void calendarMarksOnce();

private:
    QSplitter *mpSplitter = nullptr;
    StatusBar *mpBar = nullptr;
};

// The splitter is sized and shown before the bar gets it, because the live-mode test compares the
// bar's left spacer with the width of the first pane. A failure here makes QtTest skip the test
// function.
void tst_StatusBar::init()
{
    mpSplitter = new QSplitter;
    mpSplitter->addWidget(new QWidget);
    mpSplitter->addWidget(new QWidget);
    mpSplitter->resize(1200, 100);
    mpSplitter->show();
    mpBar = new StatusBar;
    mpBar->resize(1200, 30);
    mpBar->init(mpSplitter);
    mpBar->show();
    // isVisible() on a child is true only when its parents are shown too, so the visibility checks
    // below need the bar on screen.
    QVERIFY(QTest::qWaitForWindowExposed(mpBar));
}

void tst_StatusBar::cleanup()
{
    // The bar goes first, since init() handed it the splitter.
    delete mpBar;
    delete mpSplitter;
}

void tst_StatusBar::messagesAndTheirTimers()
{
    // A time-out of 0 means no time-out; the 50 ms wait would let a timer of zero length fire and
    // clear the text.
    mpBar->showMessage(QStringLiteral("stays"), 0);
    QCOMPARE(mpBar->messageLabel()->text(), QStringLiteral("stays"));
    QTest::qWait(50);
    QCOMPARE(mpBar->messageLabel()->text(), QStringLiteral("stays"));
    // A second message with a time-out replaces the first and clears itself.
    mpBar->showMessage(QStringLiteral("brief"), 1);
    QCOMPARE(mpBar->messageLabel()->text(), QStringLiteral("brief"));
    // Polls and goes on as soon as the text is empty, so the 20 s are only an upper limit for slow
    // machines.
    QTRY_VERIFY_WITH_TIMEOUT(mpBar->messageLabel()->text().isEmpty(), 20000);
    // With two pages the dots take the place of the label.
    mpBar->setPageCount(2);
    QVERIFY(mpBar->pageDots()->isVisible());
    QVERIFY(!mpBar->messageLabel()->isVisible());
    mpBar->setPageCount(1);
    QVERIFY(!mpBar->pageDots()->isVisible());
}

void tst_StatusBar::playbackAndLiveModes()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(10, 20, 30));
    mpBar->enterPlayback(when, 2, 0);
    QVERIFY(mpBar->isPlaybackMode());
    QVERIFY(mpBar->slider()->isVisible());
    // The slider counts seconds from midnight: 10:20:30 is 36000 + 1200 + 30 = 37230.
    QCOMPARE(mpBar->slider()->value(), 10 * 3600 + 20 * 60 + 30);
    QVERIFY(mpBar->playbackButton()->isChecked());
    QVERIFY(!mpBar->liveButton()->isChecked());
    // No pending searches: reverse is not offered.
    QVERIFY(!mpBar->playerButtons()->at(1)->isVisible());
    // Index 4 is the button that the speed table below pairs with speed 1.
    QVERIFY(mpBar->playerButtons()->at(4)->isChecked());
    QCOMPARE(mpBar->leftSpacer()->sizeHint().width(), 0);
    // A message in playback hides the slider until it times out.
    mpBar->showMessage(QStringLiteral("x"), 1);
    QVERIFY(!mpBar->slider()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(mpBar->slider()->isVisible(), 20000);
    QVERIFY(!mpBar->messageLabel()->isVisible());

    mpBar->enterLive();
    QVERIFY(!mpBar->slider()->isVisible());
    QVERIFY(mpBar->liveButton()->isChecked());
    QVERIFY(!mpBar->playerButtons()->at(4)->isVisible());
    // In live mode the spacer follows the first pane less 5 pixels; in playback it shrinks to 0 to
    // leave the room to the slider.
    QCOMPARE(mpBar->leftSpacer()->sizeHint().width(), mpSplitter->sizes().first() - 5);
}

// The sign of the speed picks the direction and a size above 1 picks the fast button: -1 gives 2,
// -4 gives 1, 1 gives 4 and 8 gives 5.
void tst_StatusBar::speedChecksPlayerButton_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("button");
    QTest::newRow("pause") << 0 << 3;
    QTest::newRow("play") << 1 << 4;
    QTest::newRow("reverse") << -1 << 2;
    QTest::newRow("fast reverse") << -4 << 1;
    QTest::newRow("fast forward") << 8 << 5;
}

void tst_StatusBar::speedChecksPlayerButton()
{
    QFETCH(int, speed);
    QFETCH(int, button);
    QSignalSpy clicks(mpBar, &StatusBar::sig_playerButtonClicked);
    mpBar->setSpeed(speed);
    QCOMPARE(mpBar->speedBox()->value(), speed);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(mpBar->playerButtons()->at(i)->isChecked(), i == button);
    // Setting the speed from code must move the check mark without reporting a click, or a
    // listener that sets the speed would be called again.
    QCOMPARE(clicks.count(), 0);
}

void tst_StatusBar::speedBoxStepsByPowersOfTwo()
{
    SpinBoxPow2 box;
    box.setRange(-16, 16);
    QList<int> seen;
    // Six steps up from 0: zero goes to 1, then each step doubles, and the last one is held at the
    // maximum of 16.
    for (int i = 0; i < 6; ++i) {
        box.stepBy(1);
        seen << box.value();
    }
    QCOMPARE(seen, (QList<int>{1, 2, 4, 8, 16, 16}));
    // Going down passes through zero and then grows on the negative side: 1, 0, -1, -2.
    box.setValue(1);
    box.stepBy(-1);
    QCOMPARE(box.value(), 0);
    box.stepBy(-1);
    QCOMPARE(box.value(), -1);
    box.stepBy(-1);
    QCOMPARE(box.value(), -2);
}

void tst_StatusBar::gridButtonsEmitOnce()
{
    QSignalSpy grid(mpBar, &StatusBar::sig_layoutClicked);
    QTest::mouseClick(mpBar->layoutButtons()->at(3), Qt::LeftButton);
    // The second click hits a button that is already checked and must not ask for the same layout
    // again.
    QTest::mouseClick(mpBar->layoutButtons()->at(3), Qt::LeftButton);
    QCOMPARE(grid.count(), 1);
    QCOMPARE(grid.at(0).at(0).toInt(), 3);
    // -1 unchecks the whole row.
    mpBar->checkLayoutButton(-1);
    for (SvgLabelButton *b : *mpBar->layoutButtons())
        QVERIFY(!b->isChecked());
    // Highlighting is done by style sheet and is separate from the checked state; buttons not in
    // the list keep an empty sheet.
    mpBar->hiliteLayoutButtons({0, 2});
    QVERIFY(!mpBar->layoutButtons()->at(2)->styleSheet().isEmpty());
    QVERIFY(mpBar->layoutButtons()->at(3)->styleSheet().isEmpty());
}

// A delta of 120 is one wheel notch. Ctrl with the vertical delta zooms and Alt with the
// horizontal delta pans, an hour at a time: 0..86400 zooms in to 0..82800, and 0..7200 pans to
// 3600..10800. A step that would leave the day or go below an hour changes nothing.
void tst_StatusBar::sliderWheelZoomAndPan_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("newStart");
    QTest::addColumn<int>("newEnd");
    QTest::newRow("no modifier") << 0 << 86400 << 0 << QPoint(0, 120) << false << 0 << 86400;
    QTest::newRow("zoom out past the day") << 0 << 86400 << int(Qt::ControlModifier) << QPoint(0, -120) << false
                                           << 0 << 86400;
    QTest::newRow("zoom in") << 0 << 86400 << int(Qt::ControlModifier) << QPoint(0, 120) << true << 0 << 82800;
    QTest::newRow("not below an hour") << 0 << 3600 << int(Qt::ControlModifier) << QPoint(0, 120) << false << 0
                                       << 3600;
    QTest::newRow("pan forward") << 0 << 7200 << int(Qt::AltModifier) << QPoint(120, 0) << true << 3600 << 10800;
    QTest::newRow("pan before midnight") << 0 << 7200 << int(Qt::AltModifier) << QPoint(-120, 0) << false << 0
                                         << 7200;
}

void tst_StatusBar::sliderWheelZoomAndPan()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, modifiers);
    QFETCH(QPoint, delta);
    QFETCH(bool, accepted);
    QFETCH(int, newStart);
    QFETCH(int, newEnd);
    Slider slider;
    slider.setRange(start, end);
    slider.setValue((start + end) / 2 + 1000);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), delta, Qt::NoButton,
                      Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
    // Starts as accepted, so a false afterwards is the slider's own refusal; it has no parent to
    // pass the event on to.
    wheel.setAccepted(true);
    QApplication::sendEvent(&slider, &wheel);
    QCOMPARE(wheel.isAccepted(), accepted);
    QCOMPARE(slider.minimum(), newStart);
    QCOMPARE(slider.maximum(), newEnd);
}

void tst_StatusBar::markerColourFollowsRecordBar()
{
    Slider slider;
    slider.resize(800, 40);
    slider.setRange(0, 3600); // 240 slots over about 800 pixels: one slot per column
    QByteArray bar(240, 0);
    bar[100] = 2; // motion at 1500 s
    slider.setRecordBar(bar);
    // A slot is 15 s, so 1520 s lies in slot 101, beside the marked slot 100, and is still yellow;
    // 1540 s lies in slot 102 and is black.
    slider.setValue(1500 + 20);
    QCOMPARE(slider.markerColour(), QColor(Qt::yellow));
    slider.setValue(1500 + 40);
    QCOMPARE(slider.markerColour(), QColor(Qt::black));
    bar[100] = 7;
    slider.setRecordBar(bar);
    slider.setValue(1500);
    QCOMPARE(slider.markerColour(), QColor(Qt::red));
    // The operator's hold leaves the value alone.
    slider.setSliderDown(true);
    slider.setTime(QTime(0, 10));
    QCOMPARE(slider.value(), 1500);
}

void tst_StatusBar::calendarMarksOnce()
{
    CalendarWidget calendar;
    const QDate day(2026, 3, 4);
    QVERIFY(!calendar.isMarked(day));
    calendar.addMarkedDate(day);
    // Marking a day again must do no harm, and the next day stays unmarked.
    calendar.addMarkedDate(day);
    QVERIFY(calendar.isMarked(day));
    QVERIFY(!calendar.isMarked(day.addDays(1)));
    calendar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&calendar));
    // grab() paints the calendar, so the drawing of the mark runs as well.
    QVERIFY(!calendar.grab().isNull());
}

QTEST_MAIN(tst_StatusBar)
#include "tst_statusbar.moc"
