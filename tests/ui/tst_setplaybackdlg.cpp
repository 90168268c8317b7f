// The playback date dialog against a scripted controller: the overlay while a
// search runs (also a search that ends before its call returns), marked days
// and the OK/EZ Search rule, month changes, slider and time edit, EZ Search.
#include "ezsearchhook.h"
#include "libczone.h"
#include "setplaybackdlg.h"
#include "slider.h"
#include "uiforms.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Answers getRecordingInfo from a script; may end the pass inside the call.
class tcScriptedSource : public QObject, public tcRecordingInfoSource
{
    Q_OBJECT
public:
    // eStored returns true, so the results are at hand. ePending returns false and leaves the pass
    // open until the test calls finish(). eEndsInside returns false as well, but the end of the
    // pass has been signalled by then.
    enum teAnswer { eStored, ePending, eEndsInside };
    teAnswer meAnswer = eStored;
    // Day n is bit n-1, as bit() builds it. The value is read afresh on every call, so a test can
    // change it between two asks.
    quint32 mnMask = 0;
    QByteArray mabBar;
    QString mstrError;
    // Every day asked for, in order and with repeats; a test clears it to look at later asks only.
    QList<QDate> mlAsked;

    // The dialog gets no more than a QObject here and cannot know this class, so the name and the
    // QString parameter of sig_searchComplete are part of the contract.
    QObject *searchNotifier() override { return this; }
    bool getRecordingInfo(const QDate &aDay, const QSharedPointer<LayoutRecord> &) override
    {
        mlAsked << aDay;
        // With a direct connection the dialog's handler runs here, before the dialog has seen the
        // return value of its own call.
        if (meAnswer == eEndsInside)
            emit sig_searchComplete(mstrError);
        return meAnswer == eStored;
    }
    quint32 dayMask() const override { return mnMask; }
    QByteArray recordBar() const override { return mabBar; }
    void finish() { emit sig_searchComplete(mstrError); }

signals:
    void sig_searchComplete(QString error);
};

QPushButton *okButton(SetPlaybackDlg &d)
{
    return d.form()->buttonBox->button(QDialogButtonBox::Ok);
}

QPushButton *cancelButton(SetPlaybackDlg &d)
{
    return d.form()->buttonBox->button(QDialogButtonBox::Cancel);
}

// Day 1 gives 0x1, day 12 gives 0x800 and day 31 gives 0x40000000, so no day reaches the top bit.
// aiDay has to be at least 1, since a shift by a negative count is undefined.
quint32 bit(int aiDay)
{
    return 1u << (aiDay - 1);
}

} // namespace

class tst_SetPlaybackDlg : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and each data row. The opener is shared by the whole process,
    // and one of the lambdas put there refers to a local of its test, which is gone once that test
    // returns.
    void cleanup() { ezSearchOpener() = nullptr; }
    void openingWithStoredResults();
    void searchBlocksAllButCancel();
    void passEndingInsideTheCallLeavesNoOverlay_data();
    void passEndingInsideTheCallLeavesNoOverlay();
    void okAndEzSearchOnlyOnMarkedDays_data();
    void okAndEzSearchOnlyOnMarkedDays();
    void storedDayOfSameMonthShowsBarAtOnce();
    void shorterMonthSelectsItsLastDay();
    void sliderAndTimeEdit_data();
    void sliderAndTimeEdit();
    void chosenTimesAreWholeSeconds();
    void chosenTimeOfChangedHour_data();
    void chosenTimeOfChangedHour();
    void ezSearchChoiceAcceptsAtItsTime();
    void ezSearchWithoutOpenerDoesNothing();
};

void tst_SetPlaybackDlg::openingWithStoredResults()
{
    tcScriptedSource src;
    const QDate today = QDate::currentDate();
    src.mnMask = bit(today.day());
    src.mabBar = QByteArray(6000, '\x01');
    SetPlaybackDlg dlg(nullptr, {}, &src);
    // The constructor itself asks, once and for today alone; that is why each test prepares the
    // source before it builds the dialog.
    QCOMPARE(src.mlAsked, QList<QDate>{today});
    QVERIFY(!dlg.overlayLabel());
    QCOMPARE(dlg.form()->label_message->text(), QStringLiteral("Please choose a start time"));
    QVERIFY(dlg.form()->calendarWidget->isMarked(today));
    QCOMPARE(dlg.form()->horizontalSlider->recordBar(), src.mabBar);
    QVERIFY(okButton(dlg)->isEnabled());
    QVERIFY(dlg.form()->pushButton_ezSearch->isEnabled());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Playback Date/Time"));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
}

void tst_SetPlaybackDlg::searchBlocksAllButCancel()
{
    tcScriptedSource src;
    src.meAnswer = tcScriptedSource::ePending;
    SetPlaybackDlg dlg(nullptr, {}, &src);
    dlg.show();
    dlg.resize(700, 640);
    QVERIFY(dlg.overlayLabel());
    QCOMPARE(dlg.overlayLabel()->text(), QStringLiteral("Searching for recordings.\r\n\r\nPlease Wait..."));
    // The overlay has to follow the dialog to its new size. The window system may settle a resize
    // later, so the geometry is polled for up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.overlayLabel()->geometry(), QRect(0, 0, 700, 640), 10000);
    QVERIFY(!dlg.form()->calendarWidget->isEnabled());
    QVERIFY(!dlg.form()->timeEdit->isEnabled());
    QVERIFY(!okButton(dlg)->isEnabled());
    QVERIFY(cancelButton(dlg)->isEnabled());

    // finish() sends whatever mstrError holds at that moment, so the text is set first. A failed
    // pass still removes the overlay and unlocks the calendar; the message is what differs.
    src.mstrError = QStringLiteral("timed out");
    src.finish();
    QVERIFY(!dlg.overlayLabel());
    QVERIFY(dlg.form()->calendarWidget->isEnabled());
    QCOMPARE(dlg.form()->label_message->text(), QStringLiteral("Search complete (errors logged)"));
    QVERIFY(!okButton(dlg)->isEnabled()); // nothing recorded today
}

void tst_SetPlaybackDlg::passEndingInsideTheCallLeavesNoOverlay_data()
{
    QTest::addColumn<bool>("atConstruction");
    QTest::newRow("opening") << true;
    QTest::newRow("day clicked") << false;
}

// A recorder that answers within the asking call ends the pass before it returns.
void tst_SetPlaybackDlg::passEndingInsideTheCallLeavesNoOverlay()
{
    QFETCH(bool, atConstruction);
    tcScriptedSource src;
    // In the "day clicked" row the constructor still gets a stored answer, so the first pass to
    // end inside its call is that of the click.
    if (atConstruction)
        src.meAnswer = tcScriptedSource::eEndsInside;
    const QDate day = QDate::currentDate().addDays(-1);
    // Both day numbers are marked because yesterday can lie in the previous month: on the 1st, the
    // mask needs the bit of day 28 to 31 too for OK to be enabled at the end.
    src.mnMask = bit(day.day()) | bit(QDate::currentDate().day());
    SetPlaybackDlg dlg(nullptr, {}, &src);
    src.meAnswer = tcScriptedSource::eEndsInside;
    dlg.form()->calendarWidget->setSelectedDate(day);
    // Selecting a date from code emits no click, so the slot is called as a mouse click on that
    // day would call it.
    dlg.slot_dateClicked(day);
    QVERIFY(!dlg.overlayLabel());
    QVERIFY(dlg.form()->timeEdit->isEnabled());
    QVERIFY(dlg.form()->calendarWidget->isEnabled());
    QVERIFY(okButton(dlg)->isEnabled());
}

void tst_SetPlaybackDlg::okAndEzSearchOnlyOnMarkedDays_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<int>("day");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("marked") << (bit(3) | bit(12)) << 12 << true;
    QTest::newRow("unmarked") << (bit(3) | bit(12)) << 13 << false;
    QTest::newRow("first") << bit(1) << 1 << true;
    // The top bit belongs to no day, so the mask is not zero and still marks nothing. A check for
    // a non-zero mask would wrongly enable both buttons here.
    QTest::newRow("month searched, no days") << 0x80000000u << 5 << false;
}

void tst_SetPlaybackDlg::okAndEzSearchOnlyOnMarkedDays()
{
    QFETCH(quint32, mask);
    QFETCH(int, day);
    QFETCH(bool, enabled);
    tcScriptedSource src;
    SetPlaybackDlg dlg(nullptr, {}, &src);
    const QDate date(2026, 3, day);
    src.mnMask = mask;
    // Mask and answer are in place before the date is selected, because moving the calendar to
    // another month can itself ask the source.
    src.meAnswer = tcScriptedSource::ePending;
    dlg.form()->calendarWidget->setSelectedDate(date);
    dlg.slot_dateClicked(date);
    QVERIFY(dlg.overlayLabel());
    src.finish();
    QCOMPARE(okButton(dlg)->isEnabled(), enabled);
    QCOMPARE(dlg.form()->pushButton_ezSearch->isEnabled(), enabled);
    // Only the last ask is compared: the constructor has asked for today before, and the change of
    // month may have asked too.
    QCOMPARE(src.mlAsked.last(), date);
}

void tst_SetPlaybackDlg::storedDayOfSameMonthShowsBarAtOnce()
{
    tcScriptedSource src;
    SetPlaybackDlg dlg(nullptr, {}, &src);
    const QDate first(2026, 3, 10);
    src.mnMask = bit(10) | bit(11);
    src.meAnswer = tcScriptedSource::ePending;
    dlg.form()->calendarWidget->setSelectedDate(first);
    dlg.slot_dateClicked(first);
    src.finish();
    // The finished pass marks days other than the clicked one: the 10th was clicked, and the 11th
    // is marked from the same mask.
    QVERIFY(dlg.form()->calendarWidget->isMarked(QDate(2026, 3, 11)));

    // Stored results: no overlay, the new bar at once; marks are only ever added.
    src.meAnswer = tcScriptedSource::eStored;
    src.mnMask = bit(20);
    src.mabBar = QByteArray(6000, '\x02');
    const QDate second(2026, 3, 11);
    dlg.form()->calendarWidget->setSelectedDate(second);
    dlg.slot_dateClicked(second);
    QVERIFY(!dlg.overlayLabel());
    QCOMPARE(dlg.form()->horizontalSlider->recordBar(), src.mabBar);
    // The mask of the stored answer holds day 20 alone, yet the marks are still those of the
    // finished pass: 10 and 11 stay, 20 is not added.
    QVERIFY(!dlg.form()->calendarWidget->isMarked(QDate(2026, 3, 20)));
    QVERIFY(dlg.form()->calendarWidget->isMarked(QDate(2026, 3, 10)));
    // OK follows the mark the 11th got from the earlier pass, as the current mask no longer has
    // that day.
    QVERIFY(okButton(dlg)->isEnabled());
}

void tst_SetPlaybackDlg::shorterMonthSelectsItsLastDay()
{
    tcScriptedSource src;
    SetPlaybackDlg dlg(nullptr, {}, &src);
    dlg.form()->calendarWidget->setSelectedDate(QDate(2026, 1, 31));
    // Drops the asks made by the constructor and the selection, so that the one for 28 February
    // must come from the page change.
    src.mlAsked.clear();
    dlg.form()->calendarWidget->setCurrentPage(2026, 2);
    // 31 January has no counterpart in February 2026, so the selection falls back to the 28th, and
    // that day is the one searched.
    QCOMPARE(dlg.form()->calendarWidget->selectedDate(), QDate(2026, 2, 28));
    QVERIFY(src.mlAsked.contains(QDate(2026, 2, 28)));
}

void tst_SetPlaybackDlg::sliderAndTimeEdit_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("midnight") << 0 << QStringLiteral("12:00:00 AM");
    // 10 * 3600 + 25 * 60 + 7 = 37507. The last row, 86399, is one second short of 24 hours.
    QTest::newRow("10:25:07") << 37507 << QStringLiteral("10:25:07 AM");
    QTest::newRow("last second") << 86399 << QStringLiteral("11:59:59 PM");
}

void tst_SetPlaybackDlg::sliderAndTimeEdit()
{
    QFETCH(int, seconds);
    QFETCH(QString, shown);
    tcScriptedSource src;
    SetPlaybackDlg dlg(nullptr, {}, &src);
    dlg.form()->horizontalSlider->setValue(seconds);
    // Emitted by hand, so the check does not depend on which changes of the slider's value send
    // this signal.
    emit dlg.form()->horizontalSlider->sig_sliderChanged(seconds);
    QCOMPARE(dlg.form()->timeEdit->text(), shown);
    QCOMPARE(dlg.dateTime().time(), QTime(0, 0).addSecs(seconds));
    // Typing a time moves the slider.
    dlg.form()->horizontalSlider->setValue(1);
    // The slider was put on 1, a value no row uses; otherwise it would already stand on the
    // expected second and the check would pass without the slot doing anything.
    dlg.slot_timeChanged(QTime(0, 0).addSecs(seconds));
    QCOMPARE(dlg.form()->horizontalSlider->value(), seconds);
}

void tst_SetPlaybackDlg::chosenTimesAreWholeSeconds()
{
    tcScriptedSource src;
    // Today has to be marked, or the EZ Search button stays disabled and the click below has no
    // effect.
    src.mnMask = bit(QDate::currentDate().day());
    SetPlaybackDlg dlg(nullptr, {}, &src);
    // Opened at "now", without its milliseconds.
    QCOMPARE(dlg.form()->timeEdit->time().msec(), 0);
    // An edited time that kept milliseconds (sections typed over "now"): the chosen moment has none.
    dlg.form()->timeEdit->setTime(QTime(8, 0, 30, 457));
    QCOMPARE(dlg.dateTime().time(), QTime(8, 0, 30));
    // A thumbnail's moment likewise.
    ezSearchOpener() = [](QWidget *, const QSharedPointer<LayoutRecord> &, const QDate &aDay, QDateTime &arChosen) {
        // 999 ms tells cutting off from rounding: a rounded time would be 10:25:08.
        arChosen = QDateTime(aDay, QTime(10, 25, 7, 999));
        return true;
    };
    QTest::mouseClick(dlg.form()->pushButton_ezSearch, Qt::LeftButton);
    QCOMPARE(dlg.dateTime(), QDateTime(QDate::currentDate(), QTime(10, 25, 7)));
}

void tst_SetPlaybackDlg::chosenTimeOfChangedHour_data()
{
    // A time chosen in an hour the client's clock shows twice is its first showing (the wall plays on
    // into the second); one a change skipped is read as the clock before the change reads it.
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("moment"); // UTC
    // The clock goes back from midnight to 23:00. The first 23:30 is still at UTC-3, which is
    // 02:30 UTC on the next day; the second would be 03:30 UTC.
    QTest::newRow("23:30 shown twice") << "America/Santiago" << QDate(2026, 4, 4) << QTime(23, 30)
                                       << "2026-04-05T02:30:00Z";
    // The clock jumps from 00:00 to 01:00. Read at UTC-4, as before the change, 00:30 is 04:30
    // UTC; the new offset of UTC-3 would give 03:30.
    QTest::newRow("00:30 skipped") << "America/Santiago" << QDate(2026, 9, 6) << QTime(0, 30) << "2026-09-06T04:30:00Z";
    QTest::newRow("01:30 shown twice, change at 02:00") << "America/New_York" << QDate(2026, 11, 1) << QTime(1, 30)
                                                        << "2026-11-01T05:30:00Z";
}

void tst_SetPlaybackDlg::chosenTimeOfChangedHour()
{
    QFETCH(QString, zone);
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(QString, moment);
    // A named object declared ahead of the dialog, so it exists before the dialog first reads the
    // clock and is destroyed after it.
    const tcLibcZone client(zone);
    tcScriptedSource src;
    src.mnMask = bit(day.day());
    SetPlaybackDlg dlg(nullptr, {}, &src);
    dlg.form()->calendarWidget->setSelectedDate(day);
    dlg.form()->timeEdit->setTime(time);
    // Compared in UTC because both showings of 01:30 read the same in local time; only the UTC
    // moment, 05:30 or 06:30, tells them apart.
    QCOMPARE(dlg.dateTime().toUTC().toString(Qt::ISODate), moment);
}

void tst_SetPlaybackDlg::ezSearchChoiceAcceptsAtItsTime()
{
    tcScriptedSource src;
    src.mnMask = bit(QDate::currentDate().day());
    QDate asked;
    ezSearchOpener() = [&asked](QWidget *, const QSharedPointer<LayoutRecord> &, const QDate &aDay,
                                QDateTime &arChosen) {
        asked = aDay;
        arChosen = QDateTime(aDay, QTime(10, 25, 7));
        return true;
    };
    SetPlaybackDlg dlg(nullptr, {}, &src);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    // Goes through the real button, so this also covers its being enabled and connected. The
    // opener's true is what makes the dialog accept.
    QTest::mouseClick(dlg.form()->pushButton_ezSearch, Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(asked, QDate::currentDate());
    // The moment comes from the opener, not from the time edit, which still holds the time of
    // opening unless the dialog updates it.
    QCOMPARE(dlg.dateTime(), QDateTime(QDate::currentDate(), QTime(10, 25, 7)));
}

void tst_SetPlaybackDlg::ezSearchWithoutOpenerDoesNothing()
{
    tcScriptedSource src;
    src.mnMask = bit(QDate::currentDate().day());
    SetPlaybackDlg dlg(nullptr, {}, &src);
    // QDialog emits finished for accept and for reject alike, so a count of 0 rules out both.
    QSignalSpy done(&dlg, &QDialog::finished);
    dlg.slot_EZSearchClicked();
    QCOMPARE(done.count(), 0);
}

QTEST_MAIN(tst_SetPlaybackDlg)
#include "tst_setplaybackdlg.moc"
