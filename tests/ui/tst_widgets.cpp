// The small shared widgets: image buttons and their group, page dots, list
// dialog, IP address input, camera information, hover icons, clickable label.
#include "camerainfo.h"
#include "hovericons.h"
#include "ipinput.h"
#include "listdialog.h"
#include "scrolldots.h"
#include "svglabelbutton.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
// File names are appended directly, so the closing slash has to stay.
const QString kRes = QStringLiteral(":/CQClient/resources/");

// Sends the press without a release, because the widgets here already act on the press.
void press(QWidget *apWidget, Qt::MouseButton aeButton = Qt::LeftButton)
{
    QTest::mousePress(apWidget, aeButton);
}

// Returns the picture the label has now as a QImage, since images compare by content and pixmaps
// do not.
QImage shown(const QLabel *apLabel)
{
    return apLabel->pixmap(Qt::ReturnByValue).toImage();
}
} // namespace

// Tests each small widget alone, with simulated keys and presses or direct calls, and reads the
// result from signal spies and child widgets. Two fixtures hold the repeated set-up: one links
// page dots to a scroll bar, the other shows an IP input and gives it the focus. Widgets that
// queue work need the event loop to run before a check, which the fixtures and tests do
// explicitly. Object names, image names and button indices are checked too, so renaming them
// breaks tests here.
class tst_Widgets : public QObject
{
    Q_OBJECT
private slots:
    // image buttons
    void buttonPress_data();
    void buttonPress();
    void pressedImageBetweenPressAndRelease();
    void groupChecksOneAndReportsBeforeUnchecking();
    void groupCheckIndexOutOfRange();
    // page dots
    void dotsArrowsStopAtTheEnds();
    void dotsFollowTheLinkedBar();
    void dotClickMovesTheBarOnce();
    void dotsClampWhenPagesShrink();
    void dotsIgnoreABarWithoutPageStep();
    void dotsLastPageAtTheBarsEnd();
    // list dialog
    void listDialogChecks();
    // IP input
    void ipTypingAdvances();
    void ipZerosAndDots();
    void ipNavigationKeysAnnounceNothing();
    void ipSetText_data();
    void ipSetText();
    void ipValidAddress_data();
    void ipValidAddress();
    // camera information
    void cameraInfo_data();
    void cameraInfo();
    // hover icons, clickable label
    void hoverImageFiles_data();
    void hoverImageFiles();
    void hoverIcons_data();
    void hoverIcons();
    void clickableLabel();
};

// ---------------------------------------------------------------- image buttons

void tst_Widgets::buttonPress_data()
{
    QTest::addColumn<bool>("withChecked");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("uncheckable");
    QTest::addColumn<bool>("startChecked");
    QTest::addColumn<QList<bool>>("clicked");  // sig_clicked of two presses
    QTest::addColumn<QList<bool>>("toggled");  // sig_toggled of two presses
    // Counts only changes to checked: the "toggle" row has two toggles but one sig_checked.
    QTest::addColumn<int>("groupChecked");     // sig_checked count in a group

    // Without a checked image a press never changes the state, though sig_clicked still reports
    // it, so both presses give the start value.
    QTest::newRow("no checked image") << false << true << true << false << QList<bool>{false, false}
                                      << QList<bool>{} << 0;
    QTest::newRow("no checked image, set checked") << false << true << true << true << QList<bool>{true, true}
                                                   << QList<bool>{} << 0;
    QTest::newRow("checkable only, checked") << true << true << false << true << QList<bool>{true, true}
                                             << QList<bool>{} << 0;
    // The first press checks the button and the second finds it checked with no way back, hence
    // two clicks with true but a single toggle.
    QTest::newRow("checkable only, unchecked") << true << true << false << false << QList<bool>{true, true}
                                               << QList<bool>{true} << 1;
    QTest::newRow("toggle") << true << true << true << false << QList<bool>{true, false}
                            << QList<bool>{true, false} << 1;
}

void tst_Widgets::buttonPress()
{
    QFETCH(bool, withChecked);
    QFETCH(bool, checkable);
    QFETCH(bool, uncheckable);
    QFETCH(bool, startChecked);
    QFETCH(QList<bool>, clicked);
    QFETCH(QList<bool>, toggled);
    QFETCH(int, groupChecked);

    QWidget parent;
    auto *b = new SvgLabelButton(&parent);
    b->setImages(kRes + "circle-off.svg", withChecked ? kRes + "circle.svg" : QString(), QString());
    b->mbCheckable = checkable;
    b->mbUncheckable = uncheckable;
    // The start state is set before the spies exist, so a signal from this call is not counted.
    b->setChecked(startChecked);
    SvgButtonGroup group;
    group.addButton(b);
    QSignalSpy clicks(b, &SvgLabelButton::sig_clicked);
    QSignalSpy toggles(b, &SvgLabelButton::sig_toggled);
    QSignalSpy checks(&group, &SvgButtonGroup::sig_checked);
    QSignalSpy groupClicks(&group, &SvgButtonGroup::sig_clicked);

    // Two presses show both directions: what the first does from the start state and whether the
    // second undoes it.
    for (int i = 0; i < 2; ++i) {
        press(b);
        QTest::mouseRelease(b, Qt::LeftButton);
    }
    QList<bool> gotClicks, gotToggles;
    for (const auto &args : clicks)
        gotClicks << args.at(0).toBool();
    for (const auto &args : toggles)
        gotToggles << args.at(0).toBool();
    QCOMPARE(gotClicks, clicked);
    QCOMPARE(gotToggles, toggled);
    QCOMPARE(checks.count(), groupChecked);
    // The group passes on each press, changed state or not, and its argument is the button's index
    // in the group, not the checked flag.
    QCOMPARE(groupClicks.count(), 2);
    QCOMPARE(groupClicks.at(0).at(0).toInt(), 0);
}

void tst_Widgets::pressedImageBetweenPressAndRelease()
{
    SvgLabelButton b;
    b.setImages(kRes + "circle-off.svg", kRes + "circle.svg", kRes + "plus.svg");
    b.mbCheckable = true;
    const QImage normal = b.mNormalPixmap.toImage();
    const QImage pressed = b.mPressedPixmap.toImage();
    // If an image failed to load or both were the same, the comparisons below would prove nothing.
    QVERIFY(!normal.isNull() && !pressed.isNull() && normal != pressed);
    press(&b);
    // The state changes on the press already, but until the release the pressed image covers it.
    QVERIFY(b.isChecked());
    QCOMPARE(shown(&b), pressed);
    QTest::mouseRelease(&b, Qt::LeftButton);
    // the normal image, even though the button is checked
    QCOMPARE(shown(&b), normal);
}

void tst_Widgets::groupChecksOneAndReportsBeforeUnchecking()
{
    QWidget parent;
    SvgButtonGroup group;
    for (int i = 0; i < 3; ++i) {
        auto *b = new SvgLabelButton(&parent);
        b->setImages(kRes + "circle-off.svg", kRes + "circle.svg");
        b->mbCheckable = true;
        group.addButton(b);
    }
    // Checked before the spy is made, so only the later press is counted.
    group.checkIndex(0);
    bool firstStillCheckedAtSignal = false;
    // The lambda runs inside the emit, so it sees button 0 as it is at that very moment. It
    // captures locals by reference, which works because the group, and with it the connection,
    // ends with this function.
    connect(&group, &SvgButtonGroup::sig_checked, this,
            [&](int) { firstStillCheckedAtSignal = group.at(0)->isChecked(); });
    QSignalSpy checks(&group, &SvgButtonGroup::sig_checked);
    press(group.at(2));
    QCOMPARE(checks.count(), 1);
    QCOMPARE(checks.at(0).at(0).toInt(), 2);
    // The old button is unchecked only after the signal, so a listener can still find out which
    // one was checked before.
    QVERIFY(firstStillCheckedAtSignal);
    QVERIFY(!group.at(0)->isChecked() && !group.at(1)->isChecked() && group.at(2)->isChecked());
    // These buttons were given no pressed image, so the checked image shows at once, without a
    // release.
    QCOMPARE(shown(group.at(2)), group.at(2)->mCheckedPixmap.toImage());
    QCOMPARE(shown(group.at(0)), group.at(0)->mNormalPixmap.toImage());

    // a button outside the group reports index -1
    SvgLabelButton stranger;
    QSignalSpy clicks(&group, &SvgButtonGroup::sig_clicked);
    // Connected by hand instead of through addButton(), so the group has no index for it; the
    // click is still passed on.
    connect(&stranger, &SvgLabelButton::sig_clicked, &group, &SvgButtonGroup::slot_clicked);
    press(&stranger);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).toInt(), -1);
}

void tst_Widgets::groupCheckIndexOutOfRange()
{
    QWidget parent;
    SvgButtonGroup group;
    for (int i = 0; i < 2; ++i) {
        auto *b = new SvgLabelButton(&parent);
        b->setImages(kRes + "circle-off.svg", kRes + "circle.svg");
        group.addButton(b);
    }
    group.checkIndex(1);
    QSignalSpy checks(&group, &SvgButtonGroup::sig_checked);
    // -1 and 2 lie just outside the two valid indices. Both leave the check on button 1 and emit
    // nothing, whereas -1 in the status bar's checkLayoutButton() clears the row.
    group.checkIndex(-1);
    group.checkIndex(2);
    QVERIFY(!group.at(0)->isChecked() && group.at(1)->isChecked());
    QCOMPARE(checks.count(), 0);
}

// ---------------------------------------------------------------- page dots

namespace {
// A ScrollDots and a scroll bar linked to each other, both children of the window and destroyed
// with it. The default step of 100 makes positions easy to read: page 2 starts at 200.
struct tsDotsFixture {
    QWidget window;
    ScrollDots *dots;
    QScrollBar *bar;
    explicit tsDotsFixture(int anPages, int anStep = 100)
    {
        dots = new ScrollDots(&window);
        bar = new QScrollBar(Qt::Horizontal, &window);
        // The maximum is the start of the last page, so three pages give 0..200.
        bar->setRange(0, anStep * (anPages - 1));
        bar->setPageStep(anStep);
        dots->setScrollBar(bar);
        dots->setPageCount(anPages);
    }
    // Returns the index of the checked dot, -1 for none and -2 for several; it looks at the whole
    // row after a hit so that a second checked dot is noticed.
    int checkedDot() const
    {
        int found = -1;
        for (int i = 0; i < dots->dots().count(); ++i) {
            if (dots->dots().at(i)->isChecked()) {
                if (found >= 0)
                    return -2; // more than one
                found = i;
            }
        }
        return found;
    }
};
} // namespace

void tst_Widgets::dotsArrowsStopAtTheEnds()
{
    tsDotsFixture f(3);
    QSignalSpy pages(f.dots, &ScrollDots::sig_pageChanged);
    QCOMPARE(f.checkedDot(), 0);
    // On the first page the left arrow has nowhere to go and must stay silent.
    press(f.dots->leftArrow());
    QCOMPARE(pages.count(), 0);
    press(f.dots->rightArrow());
    press(f.dots->rightArrow());
    QCOMPARE(f.dots->value(), 2);
    QCOMPARE(f.bar->value(), 200);
    QCOMPARE(f.checkedDot(), 2);
    // A third step right from page 2 of 0..2 is ignored, so the count stays at the two real
    // changes.
    press(f.dots->rightArrow());
    QCOMPARE(pages.count(), 2);
    QCOMPARE(pages.at(1).at(0).toInt(), 2);
    press(f.dots->leftArrow());
    QCOMPARE(pages.last().at(0).toInt(), 1);
    QCOMPARE(f.bar->value(), 100);
}

void tst_Widgets::dotsFollowTheLinkedBar()
{
    tsDotsFixture f(4);
    QSignalSpy pages(f.dots, &ScrollDots::sig_pageChanged);
    // The page is the bar's value divided by the step, rounded down: 250 / 100 gives 2, and 299
    // gives 2 again, so no second signal follows.
    f.bar->setValue(250); // inside the third page
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toInt(), 2);
    QCOMPARE(f.dots->value(), 2);
    QCOMPARE(f.checkedDot(), 2);
    QCOMPARE(f.bar->value(), 250); // following does not move the bar back
    f.bar->setValue(299);          // same page
    QCOMPARE(pages.count(), 1);
}

void tst_Widgets::dotClickMovesTheBarOnce()
{
    tsDotsFixture f(3);
    QSignalSpy pages(f.dots, &ScrollDots::sig_pageChanged);
    press(f.dots->dots().at(2));
    // The dot moves the bar and the bar's change comes back to the dots; that echo must not
    // announce the page again.
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toInt(), 2);
    QCOMPARE(f.bar->value(), 200);
    QCOMPARE(f.checkedDot(), 2);
    // Pressing the current dot must not uncheck it, or no page would be marked.
    press(f.dots->dots().at(2)); // already checked
    QCOMPARE(pages.count(), 1);
    QCOMPARE(f.checkedDot(), 2);
}

void tst_Widgets::dotsClampWhenPagesShrink()
{
    tsDotsFixture f(5);
    press(f.dots->dots().at(4));
    QCOMPARE(f.bar->value(), 400);
    // Page 4 no longer exists, so the value drops to 1, the new last page, and the bar follows
    // from 400 to 100.
    f.dots->setPageCount(2);
    // Carries out pending deleteLater() calls now, as the test does not return to the event loop
    // before it counts the widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.dots->dots().count(), 2);
    QCOMPARE(f.dots->value(), 1);
    QCOMPARE(f.checkedDot(), 1);
    QCOMPARE(f.bar->value(), 100);
    // the row is left arrow, dots, right arrow
    QCOMPARE(f.dots->layout()->count(), 4);
    QCOMPARE(f.dots->layout()->itemAt(0)->widget(), f.dots->leftArrow());
    QCOMPARE(f.dots->layout()->itemAt(3)->widget(), f.dots->rightArrow());
    // With no pages the range falls back to 0..0 instead of ending at -1, and no dot is left to
    // check.
    f.dots->setPageCount(0);
    QCOMPARE(f.dots->minimum(), 0);
    QCOMPARE(f.dots->maximum(), 0);
    QCOMPARE(f.checkedDot(), -1);
}

void tst_Widgets::dotsIgnoreABarWithoutPageStep()
{
    tsDotsFixture f(3);
    QSignalSpy pages(f.dots, &ScrollDots::sig_pageChanged);
    // The page comes from dividing by the step, so 0 cannot be used; with the old step, 150 would
    // have been page 1.
    f.bar->setPageStep(0);
    f.bar->setValue(150);
    QCOMPARE(pages.count(), 0);
    QCOMPARE(f.dots->value(), 0);
}

// ---------------------------------------------------------------- list dialog

// The page area's step is a little wider than a page: its end is still the last page.
void tst_Widgets::dotsLastPageAtTheBarsEnd()
{
    tsDotsFixture f(3);
    // The bar now ends at 196, while page 2 would start at 2 * 104 = 208. The second arrow press
    // is therefore held at 196, and 196 / 104 rounds down to 1, so the end of the bar has to count
    // as the last page on its own.
    f.bar->setPageStep(104); // three pages of 100 in a view of 104
    f.bar->setRange(0, 300 - 104);
    QSignalSpy pages(f.dots, &ScrollDots::sig_pageChanged);
    press(f.dots->rightArrow());
    press(f.dots->rightArrow());
    QCOMPARE(f.bar->value(), f.bar->maximum());
    QCOMPARE(f.dots->value(), 2);
    QCOMPARE(f.checkedDot(), 2);
    QCOMPARE(pages.last().at(0).toInt(), 2);
    // the bar scrolled to its end by someone else
    f.bar->setValue(0);
    QCOMPARE(f.checkedDot(), 0);
    // The same rule must hold when the bar moves first and the dots only follow.
    f.bar->setValue(f.bar->maximum());
    QCOMPARE(f.dots->value(), 2);
    QCOMPARE(f.checkedDot(), 2);
    QCOMPARE(pages.last().at(0).toInt(), 2);
}

void tst_Widgets::listDialogChecks()
{
    tcListDialog dlg(QStringLiteral("Add Record Channels"), QAbstractItemView::SingleSelection);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Add Record Channels"));
    QCOMPARE(dlg.objectName(), QStringLiteral("tcListDialogClass"));
    // The dialog drops the "?" button from its title bar.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Looked up by object name, so the name is part of what the dialog promises.
    auto *list = dlg.findChild<QListWidget *>(QStringLiteral("mpList"));
    QVERIFY(list);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);

    // Without a source list every row starts unchecked.
    dlg.setItemsFrom({"CH1", "CH2", "CH3"}, nullptr);
    QCOMPARE(list->count(), 3);
    QVERIFY(dlg.checkedItems().isEmpty());
    // The exact set matters: Qt's default flags for a list item also allow dragging, which is
    // absent here.
    QCOMPARE(list->item(0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

    // checked from a source list: exact, case-sensitive, duplicates all checked; refilling clears
    QListWidget source;
    source.addItems({"b", "x"});
    // "b" matches rows 1 and 3 but not the "B" in row 2, and "x" has no row and is ignored. The
    // three earlier rows are gone.
    dlg.setItemsFrom({"a", "b", "B", "b"}, &source);
    QCOMPARE(list->count(), 4);
    QCOMPARE(dlg.checkedItems(), (QList<int>{1, 3}));

    // rows ascending whatever the order of checking
    list->item(2)->setCheckState(Qt::Checked);
    list->item(0)->setCheckState(Qt::Checked);
    QCOMPARE(dlg.checkedItems(), (QList<int>{0, 1, 2, 3}));
}

// ---------------------------------------------------------------- IP input

namespace {
// A shown, active IP input with the focus in its first field, plus a spy on its announcements. The
// spy is built from the input, so it has to stay declared after it.
struct tsIpFixture {
    tcIpInput input;
    QSignalSpy edits{&input, &tcIpInput::textEdited};
    tsIpFixture()
    {
        input.show();
        QVERIFY(QTest::qWaitForWindowExposed(&input));
        // made active by the application: there may be no window manager to do it
        QApplication::setActiveWindow(&input);
        // Key presses go to the widget with the focus, so each test starts typing in field 0.
        input.setOctetFocus(0);
    }
    // Gives the field with the focus, or -1 when none of the four has it.
    int focused() const
    {
        for (int i = 0; i < 4; ++i) {
            if (input.octet(i)->hasFocus())
                return i;
        }
        return -1;
    }
    // Types into whichever field has the focus, letting the queued step run after each key.
    void type(const QString &astrKeys)
    {
        for (const QChar c : astrKeys) {
            // The target is looked up again for each key, because the key before may have moved
            // the focus to the next field.
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            QCoreApplication::processEvents();
        }
    }
    // For keys without a character, such as the arrows and Backspace; it also runs the queued step
    // before returning.
    void key(Qt::Key aeKey)
    {
        QTest::keyClick(QApplication::focusWidget(), aeKey);
        QCoreApplication::processEvents();
    }
    // The raw content of the four fields, which can be read even while input.text() is empty for
    // an incomplete address.
    QStringList fields() const
    {
        QStringList l;
        for (int i = 0; i < 4; ++i)
            l << input.octet(i)->text();
        return l;
    }
};
} // namespace

void tst_Widgets::ipTypingAdvances()
{
    tsIpFixture f;
    // The third digit completes a field and moves on by itself; the single "1" further down could
    // still grow, so it needs the ".".
    f.type("192");
    QCOMPARE(f.focused(), 1);
    f.type("168");
    QCOMPARE(f.focused(), 2);
    f.type("1");
    f.type(".");
    f.type("254");
    QCOMPARE(f.focused(), 3); // stays in the last field
    QCOMPARE(f.fields(), (QStringList{"192", "168", "1", "254"}));
    QCOMPARE(f.input.text(), QStringLiteral("192.168.1.254"));
    QCOMPARE(f.edits.last().at(0).toString(), QStringLiteral("192.168.1.254"));
    // a value above 255 cannot be typed
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    f.type("9");
    f.type("9");
    QCOMPARE(f.input.octet(3)->text(), QStringLiteral("29"));
}

void tst_Widgets::ipZerosAndDots()
{
    tsIpFixture f;
    // "10" waits for the ".", but a leading 0 is complete at once, so each of the two zeros moves
    // on and the 1 lands in the fourth field.
    f.type("10.001");
    QCOMPARE(f.fields(), (QStringList{"10", "0", "0", "1"}));
    // Six keys give five announcements, one per digit.
    QList<QString> announced;
    for (const auto &args : f.edits)
        announced << args.at(0).toString();
    // empty until the fourth field holds its digit; "." announces nothing
    QCOMPARE(announced, (QList<QString>{"", "", "", "", "10.0.0.1"}));
    QVERIFY(tcIpInput::isValidAddress(f.input.text()));
    // "," moves on like "."; on an empty field neither does anything
    tsIpFixture g;
    // An empty field is not skipped, so a stray separator cannot leave a gap.
    g.type(",");
    QCOMPARE(g.focused(), 0);
    g.type("7,");
    QCOMPARE(g.focused(), 1);
}

void tst_Widgets::ipNavigationKeysAnnounceNothing()
{
    tsIpFixture f;
    f.input.setText(QStringLiteral("1.2.3.4"));
    f.input.setOctetFocus(1);
    QCoreApplication::processEvents();
    // With the cursor at the start, Left crosses into the field before and lands behind its last
    // character; Right from there comes back.
    f.input.octet(1)->setCursorPosition(0);
    f.key(Qt::Key_Left);
    QCOMPARE(f.focused(), 0);
    QCOMPARE(f.input.octet(0)->cursorPosition(), 1);
    f.key(Qt::Key_Right);
    QCOMPARE(f.focused(), 1);
    // The cursor stands behind the "2", so the first Backspace deletes it and stays. Only the next
    // one, in the empty field, moves back.
    f.input.octet(1)->setCursorPosition(1);
    f.key(Qt::Key_Backspace); // empties the field: no announcement
    QCOMPARE(f.input.octet(1)->text(), QString());
    QCOMPARE(f.focused(), 1);
    f.key(Qt::Key_Backspace); // empty field: back to the first
    QCOMPARE(f.focused(), 0);
    QCOMPARE(f.edits.count(), 0);
    // One empty field is enough to make the whole text empty.
    QCOMPARE(f.input.text(), QString());
}

void tst_Widgets::ipSetText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("text");
    QTest::newRow("address") << "10.1.2.3" << QStringList{"10", "1", "2", "3"} << "10.1.2.3";
    QTest::newRow("three parts") << "10.1.2" << QStringList{"9", "9", "9", "9"} << "9.9.9.9";
    QTest::newRow("five parts") << "1.2.3.4.5" << QStringList{"9", "9", "9", "9"} << "9.9.9.9";
    QTest::newRow("not numbers") << "a.b.c.d" << QStringList{"a", "b", "c", "d"} << "a.b.c.d";
    QTest::newRow("above 255") << "1.2.3.256" << QStringList{"1", "2", "3", "256"} << "";
    QTest::newRow("negative") << "1.2.3.-1" << QStringList{"1", "2", "3", "-1"} << "";
    QTest::newRow("empty part") << "1..3.4" << QStringList{"1", "", "3", "4"} << "";
}

void tst_Widgets::ipSetText()
{
    QFETCH(QString, value);
    QFETCH(QStringList, fields);
    QFETCH(QString, text);
    tcIpInput input;
    QSignalSpy edits(&input, &tcIpInput::textEdited);
    // A known earlier address tells an ignored value apart from one that cleared the fields.
    input.setText(QStringLiteral("9.9.9.9"));
    input.setText(value);
    QStringList got;
    for (int i = 0; i < 4; ++i)
        got << input.octet(i)->text();
    QCOMPARE(got, fields);
    QCOMPARE(input.text(), text);
    // Announcements may be queued, so the loop runs once before the count; setting text from code
    // must announce none.
    QCoreApplication::processEvents();
    QCOMPARE(edits.count(), 0);
}

void tst_Widgets::ipValidAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "192.168.0.1" << true;
    QTest::newRow("zeros") << "0.0.0.0" << true;
    QTest::newRow("top") << "255.255.255.255" << true;
    QTest::newRow("256") << "255.255.255.256" << false;
    QTest::newRow("leading zero") << "01.2.3.4" << false;
    QTest::newRow("three") << "1.2.3" << false;
    QTest::newRow("letters") << "a.b.c.d" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("trailing") << "1.2.3.4 " << false;
}

void tst_Widgets::ipValidAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(tcIpInput::isValidAddress(text), valid);
}

// ---------------------------------------------------------------- camera information

void tst_Widgets::cameraInfo_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("format");
    QTest::newRow("h264") << 27 << "H.264 AVC";
    QTest::newRow("hevc") << 173 << "H.265 HEVC";
    QTest::newRow("mjpeg") << 7 << "Motion JPEG";
    // A number without a format text is shown as "Unknown" and does not leave "Processing..."
    // standing.
    QTest::newRow("other") << 86018 << "Unknown";
}

void tst_Widgets::cameraInfo()
{
    QFETCH(int, codec);
    QFETCH(QString, format);
    QWidget tile;
    tcCameraInfo info(&tile);
    // The labels are found by object name and used without a null check, so renaming one in the
    // dialog crashes this test.
    auto label = [&](const char *name) { return info.findChild<QLabel *>(QLatin1String(name))->text(); };
    QCOMPARE(info.windowTitle(), QStringLiteral("Camera Information"));
    // This text stands until setInfo() delivers the stream's data.
    QCOMPARE(label("label_Format"), QStringLiteral("Processing..."));
    QCOMPARE(label("label_SiteName"), QString());
    info.setNames(QString(), QStringLiteral("lobby"));
    QCOMPARE(label("label_SiteName"), QString());
    QCOMPARE(label("label_ChannelName"), QStringLiteral("lobby"));

    // The order is codec, width, height, frame rate, audio rate; an audio rate of 0 is shown as
    // "0" and not left blank.
    info.setInfo(codec, 2560, 1440, 15, 0);
    QCOMPARE(label("label_Format"), format);
    QCOMPARE(label("label_VideoSize"), QStringLiteral("2560x1440"));
    QCOMPARE(label("label_FrameRate"), QStringLiteral("15"));
    QCOMPARE(label("label_AudioRate"), QStringLiteral("0"));

    info.show();
    info.findChild<QPushButton *>(QStringLiteral("pushButton_Ok"))->click();
    QVERIFY(!info.isVisible());
    // 1 is QDialog::Accepted, so the button closes the dialog as accepted and does not merely hide
    // it.
    QCOMPARE(info.result(), 1);
}

// ---------------------------------------------------------------- hover icons, clickable label

namespace {
// Base names only: each one needs both a ".svg" and an "_on.svg" file in the resources.
const QStringList kDirections{"ptzLeft",   "ptzUp",      "ptzRight",    "ptzDown",
                              "ptzLeftUp", "ptzRightUp", "ptzLeftDown", "ptzRightDown"};
}

// Every image a hover watcher of the dome dock or the export dialog swaps in is a real file.
void tst_Widgets::hoverImageFiles_data()
{
    QTest::addColumn<QString>("normal");
    QTest::addColumn<QString>("hover");
    for (const QString &name : kDirections)
        QTest::newRow(qPrintable(name)) << name + ".svg" << name + "_on.svg";
    QTest::newRow("tour new") << "plus.png" << "plus_green.png";
    QTest::newRow("tour delete") << "minus.png" << "minus_red.png";
}

void tst_Widgets::hoverImageFiles()
{
    QFETCH(QString, normal);
    QFETCH(QString, hover);
    const QImage a = QImage(kRes + normal);
    const QImage b = QImage(kRes + hover);
    // A missing or unreadable file gives a null image, and the message names which of the two it
    // was.
    QVERIFY2(!a.isNull(), qPrintable(normal));
    QVERIFY2(!b.isNull(), qPrintable(hover));
    // Equal pictures would make the hover effect invisible.
    QVERIFY(a != b);
}

void tst_Widgets::hoverIcons_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kDirections)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_Widgets::hoverIcons()
{
    QFETCH(QString, name);
    QPushButton button;
    // A third picture, different from the hover image, so that the untouched state can be told
    // from the hover state.
    const QImage original = QIcon(kRes + "circle.svg").pixmap(16, 16).toImage();
    button.setIcon(QIcon(kRes + "circle.svg"));
    installHoverIcons(&button, name);
    auto icon = [&] { return button.icon().pixmap(16, 16).toImage(); };
    // installHoverIcons() leaves its watcher as a child of the button, which is how the test gets
    // at it.
    auto *watcher = button.findChild<tcButtonHoverWatcher *>();
    QVERIFY(watcher);
    QCOMPARE(watcher->mstrNormal, kRes + name + ".svg");
    QCOMPARE(watcher->mstrHover, kRes + name + "_on.svg");
    QVERIFY(QFile::exists(watcher->mstrNormal));
    QVERIFY(QFile::exists(watcher->mstrHover));
    const QImage normal = QIcon(watcher->mstrNormal).pixmap(16, 16).toImage();
    const QImage hover = QIcon(watcher->mstrHover).pixmap(16, 16).toImage();
    QVERIFY(!hover.isNull());
    QVERIFY(hover != normal && hover != original);

    QCOMPARE(icon(), original); // untouched until the pointer enters
    QEvent enter(QEvent::Enter);
    // The filter is called directly, so its return value can be checked and no real pointer is
    // needed. True means the event was handled.
    QVERIFY(watcher->eventFilter(&button, &enter));
    QCOMPARE(icon(), hover);
    // Leaving a disabled button changes nothing; the normal icon comes back only with a Leave
    // while it is enabled.
    button.setEnabled(false);
    QEvent leave(QEvent::Leave);
    QVERIFY(!watcher->eventFilter(&button, &leave));
    QCOMPARE(icon(), hover); // disabled: keeps the hover icon
    button.setEnabled(true);
    QVERIFY(watcher->eventFilter(&button, &leave));
    // Leaving shows the watcher's normal image, not the icon the button had before the watcher was
    // installed.
    QCOMPARE(icon(), normal);
    QEvent other(QEvent::MouseButtonPress);
    // Other events must pass through, or the button could no longer be pressed.
    QVERIFY(!watcher->eventFilter(&button, &other));

    // on anything that is not a push button the watcher filters nothing
    QLabel label;
    // Installing on a label still creates a watcher, but it lets Enter and Leave through, so the
    // label gets them as usual.
    installHoverIcons(&label, name);
    auto *labelWatcher = label.findChild<tcButtonHoverWatcher *>();
    QVERIFY(!labelWatcher->eventFilter(&label, &enter));
    QVERIFY(!labelWatcher->eventFilter(&label, &leave));
}

void tst_Widgets::clickableLabel()
{
    tcClickableLabel label;
    // With this attribute Qt repaints the label when the pointer enters or leaves, which a hover
    // style needs.
    QVERIFY(label.testAttribute(Qt::WA_Hover));
    QSignalSpy clicks(&label, &tcClickableLabel::clicked);
    QSignalSpy doubles(&label, &tcClickableLabel::doubleClicked);
    // A right click counts like a left one, and press and release together make one signal.
    QTest::mousePress(&label, Qt::RightButton);
    QTest::mouseRelease(&label, Qt::RightButton);
    QCOMPARE(clicks.count(), 1);
    // a double click: the first press, then the double-click press
    QTest::mouseClick(&label, Qt::LeftButton);
    QTest::mouseDClick(&label, Qt::LeftButton);
    // One from the right click and one from the plain left click; the double-click press adds only
    // to doubleClicked.
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(doubles.count(), 1);
}

QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
