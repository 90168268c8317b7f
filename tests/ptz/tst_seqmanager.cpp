// The sequence manager in the main window, on cameras served by GStreamer's RTSP
// server: showings driven through the dwell slot, the stops, missing steps,
// layout renames, stored rows and failed saves.
#include "peerskip.h"
#include "seqwindow.h"

#include "boxrecorder.h"
#include "jsondatabase.h"
#include "statusbar.h"
#include "svglabelbutton.h"
#include "uiforms.h"

#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

QJsonArray cameras(const QList<int> &alIndices)
{
    // Keeps the order of the given numbers and any repeats, so {2, 2} would give two equal steps.
    QJsonArray out;
    for (int i : alIndices)
        out.append(tcSeqWindow::cameraStep(i));
    return out;
}

// The left array is taken by value, so the caller's array stays unchanged. This overload is also
// the exact match for two arrays; QJsonArray's own operator+ takes a single value and would nest
// the right array as one element.
QJsonArray operator+(QJsonArray aLeft, const QJsonArray &aRight)
{
    for (const QJsonValue &v : aRight)
        aLeft.append(v);
    return aLeft;
}

QJsonArray layout(const QString &astrName)
{
    // Wrapped in an array of one so that it can be joined to other steps with the operator above.
    return QJsonArray{tcSeqWindow::layoutStep(astrName)};
}

// "1 2 Yard ?": cameras by number, layouts by name, "?" a channel of no known device.
QJsonArray stepsOf(const QString &astrSpec)
{
    QJsonArray out;
    // Runs of spaces are skipped, as an empty token would otherwise become a layout step with an
    // empty name.
    for (const QString &t : astrSpec.split(' ', Qt::SkipEmptyParts)) {
        bool number = false;
        // For a token such as "Yard", toInt() returns 0 and sets number to false, so index counts
        // only when number is true. A layout whose name is all digits can't be written in this
        // notation.
        const int index = t.toInt(&number);
        if (t == "?")
            out.append(QJsonObject{{"isLayout", false}, {"idName", "{no-such-node}"}, {"siteId", 0}, {"chanId", 0},
                                   {"dispName", "Gone"}});
        else
            out.append(number ? tcSeqWindow::cameraStep(index) : tcSeqWindow::layoutStep(t));
    }
    return out;
}

QJsonArray unknownChannel()
{
    // The display name "Gone" is what missingStepsLeaveOnlyWhenTriedFirst() looks for to tell
    // which of the two unknown steps is still stored.
    return QJsonArray{QJsonObject{{"isLayout", false}, {"idName", "{no-such-node}"}, {"siteId", 0}, {"chanId", 0},
                                  {"dispName", "Gone"}}};
}

} // namespace

// Each test function stores its own rows by calling mWin.start() and then works through the real
// buttons, tree and manager of that window. Qt Test runs init() and cleanup() around every test
// function and every data row, so no row depends on the one before it.
class tst_SeqManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showings_data();
    void showings();
    void missingStepsLeaveOnlyWhenTriedFirst();
    void deletedLayoutEmptiesSequence();
    void stops_data();
    void stops();
    void playRefusals();
    void contextMenu();
    void storedRows();
    void layoutRenameReachesEverySequenceOnce();
    void failedSaveIsReported();

private:
    void play(const QString &astrName);
    QString showing() const;
    QJsonArray storedSteps(const QString &astrName) const;
    bool gridButtonsShown() const;
    QPushButton *playButton() const { return mWin.window->form()->pushButton_playSeq; }
    QPushButton *pauseButton() const { return mWin.window->form()->pushButton_pauseSeq; }
    QTreeWidget *tree() const { return mWin.window->form()->treeWidget_sequences; }

    // Shared by all the test functions; prepared in init(), started in the test itself and reset
    // in cleanup().
    tcSeqWindow mWin;
};

void tst_SeqManager::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
}

void tst_SeqManager::init()
{
    // Seven is the highest camera number that the sequences and layouts here refer to. If this
    // check fails, Qt Test doesn't run the test function.
    QVERIFY(mWin.prepare(7));
    tcSeqWindow::storeLayout("Yard", 2, {6, 7});
    tcSeqWindow::storeLayout("Gate", 1, {3});
}

void tst_SeqManager::cleanup()
{
    // A failed check returns from its test at once and can leave a hook behind that refers to a
    // local counter of that test. The hook therefore goes first, before the reset can cause a
    // commit.
    tcJsonDatabase::setCommitHook({});
    mWin.reset();
}

void tst_SeqManager::play(const QString &astrName)
{
    // Follows the user's path: select the entry, then click Play. A QVERIFY that fails here
    // returns from this helper only, so the calling test goes on to its next check.
    const QList<QTreeWidgetItem *> items = tree()->findItems(astrName, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    tree()->setCurrentItem(items.first());
    playButton()->click();
}

// The standard layout's cameras, or the name of the stored layout shown.
QString tst_SeqManager::showing() const
{
    // With no current layout the result is the camera list too. Names are joined without a space,
    // as in "Cam1,Cam2".
    const tpLayoutRecord current = mWin.window->currentLayout();
    if (current && current->name != tnConst::kLayoutStandard)
        return current->name;
    return mWin.shownCameras().join(',');
}

QJsonArray tst_SeqManager::storedSteps(const QString &astrName) const
{
    // Reads the database rather than the manager, so it shows what was really saved. A missing row
    // and a row without steps both give an empty array.
    for (const QJsonObject &row : gpSettingsDb->loadSeqs())
        if (row.value("seqName").toString() == astrName)
            return row.value("steps").toArray();
    return {};
}

bool tst_SeqManager::gridButtonsShown() const
{
    // One button stands for the group. isHidden() reports the button's own hidden state, while
    // isVisible() would also depend on whether its parents are shown.
    return !mWin.window->statusBarWidget()->layoutButtons()->at(2)->isHidden();
}

void tst_SeqManager::showings_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("grid");
    // Entry 0 is the picture right after Play; each later entry is the picture after one more
    // dwell timeout.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runningAfter");
    // A 2x2 grid has four places, so steps 1 to 4 make the first showing and 5 to 7 the second.
    // The second isn't filled up from the start of the sequence; the wrap to Cam1 comes with the
    // next showing.
    QTest::newRow("seven at 2x2 cycle")
        << "1 2 3 4 5 6 7" << 2
        << QStringList{"Cam1,Cam2,Cam3,Cam4", "Cam5,Cam6,Cam7", "Cam1,Cam2,Cam3,Cam4", "Cam5,Cam6,Cam7"} << true;
    // All steps fit in one showing, so there is nothing to change to and the sequence stops by
    // itself.
    QTest::newRow("four fill one page") << "1 2 3 4" << 2 << QStringList{"Cam1,Cam2,Cam3,Cam4"} << false;
    // A layout takes a whole showing, so the channel page ends after Cam2 although two of its four
    // places are free.
    QTest::newRow("channels then a layout") << "1 2 Yard" << 2 << QStringList{"Cam1,Cam2", "Yard", "Cam1,Cam2"}
                                            << true;
    QTest::newRow("layouts only") << "Gate Yard" << 3 << QStringList{"Gate", "Yard", "Gate"} << true;
    QTest::newRow("one layout") << "Yard" << 2 << QStringList{"Yard"} << false;
    // One place per showing, hence Cam1 and Cam2 in turn.
    QTest::newRow("grid 0 runs as 1x1") << "1 2" << 0 << QStringList{"Cam1", "Cam2", "Cam1"} << true;
    QTest::newRow("grid 100 runs as 6x6") << "1 2 3" << 100 << QStringList{"Cam1,Cam2,Cam3"} << false;
}

void tst_SeqManager::showings()
{
    QFETCH(QString, steps);
    QFETCH(int, grid);
    QFETCH(QStringList, expected);
    QFETCH(bool, runningAfter);
    QVERIFY(mWin.start({tcSeqWindow::row("Seq", 3, grid, stepsOf(steps))}));
    tcSettSeqMgmt *mgr = mWin.manager();
    play("Seq");
    for (int i = 0; i < expected.size(); ++i) {
        // Calls the slot by name instead of waiting three seconds for the timer. The first picture
        // comes from play() and needs no timeout.
        if (i > 0)
            QMetaObject::invokeMethod(mgr, "slot_dwellTimeout");
        QCOMPARE(showing(), expected.at(i));
        // These checks apply only while another showing is expected. After the last one,
        // runningAfter decides, so a sequence with a single showing is never required to be
        // running.
        if (i + 1 < expected.size()) {
            QVERIFY(mgr->isRunning());
            // The row's dwell is in seconds and the timer's interval in milliseconds: 3 gives
            // 3000.
            QCOMPARE(mgr->timerInterval(), 3000);
            QVERIFY(playButton()->isChecked());
            QVERIFY(!gridButtonsShown());
        }
    }
    QCOMPARE(mgr->isRunning(), runningAfter);
    QCOMPARE(pauseButton()->isChecked(), !runningAfter);
    QCOMPARE(gridButtonsShown(), !runningAfter);
    // Out-of-range rows stay as stored, and no layout of an odd standard name appears.
    QCOMPARE(mgr->sequenceToJson("Seq").value("gridDim").toInt(), grid);
    for (const QString &name : gpSettingsDb->layoutsMap()->keys())
        QVERIFY2(!name.startsWith("@standard") || name == tnConst::kLayoutStandard, qPrintable(name));

    // A sequence that stopped by itself already has Pause checked, so only a running one is paused
    // here.
    if (runningAfter) {
        pauseButton()->click();
        QVERIFY(!mgr->isRunning());
        QVERIFY(pauseButton()->isChecked() && !playButton()->isChecked());
        QVERIFY(gridButtonsShown());
    }
}

void tst_SeqManager::missingStepsLeaveOnlyWhenTriedFirst()
{
    // Indices are 0 Cam1, 1 unknown, 2 to 4 Cam2 to Cam4, 5 unknown, 6 Cam5. The first showing
    // places Cam1, passes over index 1 and fills its four places with index 4. The second starts
    // at index 5, where the unknown step is the first one tried and is dropped, and then places
    // Cam5.
    const QJsonArray steps = cameras({1}) + unknownChannel() + cameras({2, 3, 4}) + unknownChannel() + cameras({5});
    QVERIFY(mWin.start({tcSeqWindow::row("Holes", 3, 2, steps)}));
    play("Holes");
    // Skipped after a placed channel, and kept.
    QCOMPARE(showing(), QString("Cam1,Cam2,Cam3,Cam4"));
    QCOMPARE(storedSteps("Holes").size(), 7);
    // The first step tried of a showing: removed and saved.
    QMetaObject::invokeMethod(mWin.manager(), "slot_dwellTimeout");
    QCOMPARE(showing(), QString("Cam5"));
    const QJsonArray stored = storedSteps("Holes");
    QCOMPARE(stored.size(), 6);
    QCOMPARE(stored.at(1).toObject().value("dispName").toString(), QString("Gone"));
    // With index 5 removed, Cam5 moves up from index 6 to 5, while the unknown step at index 1
    // remains.
    QCOMPARE(stored.at(5), steps.at(6));
    QVERIFY(mWin.manager()->isRunning());
}

void tst_SeqManager::deletedLayoutEmptiesSequence()
{
    // 10,000 steps naming unknown devices and a layout that is gone.
    QJsonArray many;
    for (int i = 0; i < 10000; ++i)
        many.append(unknownChannel().at(0));
    QVERIFY(mWin.start({tcSeqWindow::row("Lost", 5, 1, layout("Demolished")),
                        tcSeqWindow::row("Many", 5, 1, many + layout("Demolished"))}));
    for (const QString &name : {QStringLiteral("Lost"), QStringLiteral("Many")}) {
        // Created before play(), because the message box appears during the click.
        tcBoxRecorder boxes;
        int commits = 0;
        // Counts commits and lets each one through, since the result is always true. It refers to
        // the local counter and so is cleared again inside the loop.
        tcJsonDatabase::setCommitHook([&commits](const QString &) { return ++commits > 0; });
        play(name);
        tcJsonDatabase::setCommitHook({});
        QCOMPARE(boxes.titles(), QString("Empty Sequence"));
        QCOMPARE(boxes.seen.first().strText,
                 QString("No steps could be found for %1; either the sequence was empty or all of its steps have "
                         "been deleted.")
                     .arg(name));
        // However many steps are dropped, 1 or 10,001, they are saved together in one commit.
        QCOMPARE(commits, 1);
        QVERIFY(!mWin.manager()->isRunning());
        QVERIFY(pauseButton()->isChecked());
        QVERIFY(gridButtonsShown());
        // Only the steps go; the sequence keeps its list entry.
        QCOMPARE(tree()->findItems(name, Qt::MatchExactly).size(), 1);
        QVERIFY(storedSteps(name).isEmpty());
    }
    QCOMPARE(tree()->topLevelItemCount(), 2);
}

void tst_SeqManager::stops_data()
{
    QTest::addColumn<QString>("action");
    // stops() turns each action into a call: "layout" loads another layout, "grid" clicks a grid
    // size, and anything else clicks Pause.
    QTest::newRow("another layout") << "layout";
    QTest::newRow("grid size") << "grid";
    QTest::newRow("pause") << "pause";
}

void tst_SeqManager::stops()
{
    QFETCH(QString, action);
    // Seven cameras at 2x2 need two showings, so the sequence keeps running after Play and there
    // is something to stop.
    QVERIFY(mWin.start({tcSeqWindow::row("Seven", 3, 2, cameras({1, 2, 3, 4, 5, 6, 7}))}));
    tcSettSeqMgmt *mgr = mWin.manager();
    play("Seven");
    QVERIFY(mgr->isRunning());
    QVERIFY(!gridButtonsShown());
    // The sequence's own loads keep it running.
    QMetaObject::invokeMethod(mgr, "slot_dwellTimeout");
    QVERIFY(mgr->isRunning());
    if (action == "layout")
        mWin.window->layoutMgr()->load("Gate", true, true);
    else if (action == "grid")
        mWin.window->slot_gridClicked(3);
    else
        pauseButton()->click();
    QVERIFY(!mgr->isRunning());
    QVERIFY(pauseButton()->isChecked());
    QVERIFY(!playButton()->isChecked());
    QVERIFY(gridButtonsShown());
    // Playing again starts at the first step.
    play("Seven");
    QCOMPARE(showing(), QString("Cam1,Cam2,Cam3,Cam4"));
}

void tst_SeqManager::playRefusals()
{
    QVERIFY(mWin.start({tcSeqWindow::row("Real", 3, 1, cameras({1, 2}))}));
    // Yes is the answer given to the deletion question further down.
    tcBoxRecorder boxes(QMessageBox::Yes);
    tree()->setCurrentItem(nullptr);
    playButton()->click();
    QCOMPARE(boxes.titles(), QString("Error"));
    QCOMPARE(boxes.seen.first().strText, QString("No sequence selected."));
    QCOMPARE(boxes.seen.first().pParent, mWin.window);
    // The click on Play is undone when nothing can be played.
    QVERIFY(pauseButton()->isChecked());

    // An entry without its sequence is offered for deletion.
    boxes.seen.clear();
    // Added straight to the tree, so the manager has no sequence of this name. Accepting the
    // question removes the entry, so ghost must not be used after the click.
    auto *ghost = new QTreeWidgetItem(tree(), QStringList{"Ghost"});
    tree()->setCurrentItem(ghost);
    playButton()->click();
    QCOMPARE(boxes.titles(), QString("Missing Sequence"));
    QCOMPARE(boxes.seen.first().strText, QString("Sequence information not found; delete list entry?"));
    QCOMPARE(tree()->topLevelItemCount(), 1);
    QVERIFY(pauseButton()->isChecked());
    QVERIFY(gridButtonsShown());
    // Removing the stray entry leaves the stored sequence alone.
    QCOMPARE(gpSettingsDb->loadSeqs().size(), 1);
}

// Opens the tree's context menu and answers it: the texts and enabled states of its
// actions, and then the action named (none: the menu is closed).
QStringList answerMenu(QTreeWidget *apTree, const QString &astrTrigger)
{
    // The list is returned right after the signal is emitted, yet only the timer's handler fills
    // it. The timer must therefore be started first, and it fires in the event loop that runs
    // while the menu is open.
    QStringList seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The menu isn't open yet; the next tick, 20 ms later, looks again.
        if (!menu)
            return;
        // Stopped at once so that the same menu isn't read and answered twice.
        poll.stop();
        QAction *chosen = nullptr;
        for (QAction *a : menu->actions()) {
            seen << a->text() + (a->isEnabled() ? "" : " (disabled)");
            // A disabled action is listed but never chosen, even if it is the one asked for; the
            // menu is then just closed.
            if (a->text() == astrTrigger && a->isEnabled())
                chosen = a;
        }
        if (chosen)
            menu->setActiveAction(chosen);
        // Deferred so that the timer's handler returns before the menu closes. Both pointers are
        // captured by value because the handler's locals are gone by then, and with the menu as
        // context the call is dropped if the menu is destroyed first.
        QTimer::singleShot(0, menu, [menu, chosen] {
            if (chosen)
                chosen->trigger();
            menu->close();
        });
    });
    poll.start(20);
    emit apTree->customContextMenuRequested(QPoint(5, 5));
    return seen;
}

void tst_SeqManager::contextMenu()
{
    QVERIFY(mWin.start({tcSeqWindow::row("Seven", 3, 2, cameras({1, 2, 3, 4, 5, 6, 7})),
                        tcSeqWindow::row("Other", 3, 1, cameras({1}))}));
    // A double click plays the item.
    QTreeWidgetItem *seven = tree()->findItems("Seven", Qt::MatchExactly).value(0);
    // Emitting the signal by hand doesn't move the selection as a real double click would, so the
    // item is made current first.
    tree()->setCurrentItem(seven);
    emit tree()->itemDoubleClicked(seven, 0);
    QVERIFY(mWin.manager()->isRunning());
    QVERIFY(playButton()->isChecked());
    // The sequence being played can be neither edited nor deleted. The empty trigger matches
    // neither action, so the menu closes without a choice.
    QCOMPARE(answerMenu(tree(), QString()), (QStringList{"Edit (disabled)", "Delete (disabled)"}));
    QCOMPARE(tree()->topLevelItemCount(), 2);

    // Another item: Delete at once, without a question.
    tcBoxRecorder boxes;
    tree()->setCurrentItem(tree()->findItems("Other", Qt::MatchExactly).value(0));
    QCOMPARE(answerMenu(tree(), "Delete"), (QStringList{"Edit", "Delete"}));
    // Polled for up to ten seconds, so a removal that completes after the menu has closed still
    // counts.
    QTRY_COMPARE_WITH_TIMEOUT(tree()->topLevelItemCount(), 1, 10000);
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(gpSettingsDb->loadSeqs().size(), 1);
    // Deleting one sequence doesn't stop another that is playing.
    QVERIFY(mWin.manager()->isRunning());
}

void tst_SeqManager::storedRows()
{
    // Five rows give four entries: the two "Dup" rows share one, and the row without a name is
    // listed under an empty text.
    QVERIFY(mWin.start({tcSeqWindow::row("Beta", 0, 2, cameras({1, 2, 3, 4, 5})),
                        tcSeqWindow::row("Alpha", 1000000000, 1, cameras({1, 2})),
                        tcSeqWindow::row("Dup", 4, 1, cameras({1})), QJsonObject{{"dwell", "x"}},
                        tcSeqWindow::row("Dup", 6, 1, cameras({2, 3}))}));
    QStringList items;
    for (int i = 0; i < tree()->topLevelItemCount(); ++i)
        items << tree()->topLevelItem(i)->text(0);
    QCOMPARE(items, (QStringList{"Beta", "Alpha", "Dup", ""}));
    tpSequence dup;
    QVERIFY(mWin.manager()->findSequence("Dup", dup));
    // The later "Dup" row wins, with dwell 6 and two steps, though the entry keeps the place of
    // the first.
    QCOMPARE(dup->dwell, 6);
    QCOMPARE(dup->steps.size(), 2);

    // The dwell a showing runs with: 5 s for 0, a day for 10^9; the rows keep their values.
    play("Beta");
    QCOMPARE(mWin.manager()->timerInterval(), 5000);
    play("Alpha");
    // The limit also keeps the interval within an int: a day is 86,400,000 ms, while 10^9 seconds
    // would be 10^12 ms and overflow 32 bits.
    QCOMPARE(mWin.manager()->timerInterval(), 86400 * 1000);
    QCOMPARE(mWin.manager()->sequenceToJson("Alpha").value("dwell").toInt(), 1000000000);
    QCOMPARE(mWin.manager()->sequenceToJson("Beta").value("dwell").toInt(), 0);

    // A name not in the map gives an empty row.
    QTest::ignoreMessage(QtDebugMsg, "tcSettSeqMgMt: attempted to save nonexistent sequence: Nope");
    // Qt Test fails the test if the message announced above never arrives, so the text must match
    // exactly.
    QVERIFY(mWin.manager()->sequenceToJson("Nope").isEmpty());

    // A restart lists the same sequences in the same order.
    QVERIFY(mWin.manager()->saveSequences());
    QVERIFY(mWin.restart());
    // These names are sorted, with the empty one first, whereas the tree above followed the order
    // of the stored rows.
    QCOMPARE(mWin.manager()->names(), (QStringList{"", "Alpha", "Beta", "Dup"}));
    // "Alpha" was playing before the restart; playing isn't resumed.
    QVERIFY(!mWin.manager()->isRunning());
    QVERIFY(pauseButton()->isChecked());
}

void tst_SeqManager::layoutRenameReachesEverySequenceOnce()
{
    // "Yard" occurs once in "One" and twice in "Two", so the rename has to reach several sequences
    // and repeated steps within one. "Three" must stay as it is.
    QVERIFY(mWin.start({tcSeqWindow::row("One", 3, 1, layout("Yard") + cameras({1})),
                        tcSeqWindow::row("Two", 3, 1, cameras({2}) + layout("Yard") + layout("Yard")),
                        tcSeqWindow::row("Three", 3, 1, layout("Gate"))}));
    int commits = 0;
    tcJsonDatabase::setCommitHook([&commits](const QString &) { return ++commits > 0; });
    mWin.window->onLayoutRenamed("Yard", "Court");
    // Three steps in two sequences change, but they are saved in a single commit.
    QCOMPARE(commits, 1);
    mWin.window->onLayoutRenamed("Nowhere", "Else");
    mWin.window->onLayoutRenamed("yard", "Court"); // letter case counts
    // Still 1: a rename that matches no step saves nothing.
    QCOMPARE(commits, 1);
    tcJsonDatabase::setCommitHook({});
    // Compares the whole step, so a renamed step must equal one newly built for "Court".
    QCOMPARE(storedSteps("One").at(0).toObject(), tcSeqWindow::layoutStep("Court"));
    QCOMPARE(storedSteps("Two").at(1).toObject(), tcSeqWindow::layoutStep("Court"));
    QCOMPARE(storedSteps("Two").at(2).toObject(), tcSeqWindow::layoutStep("Court"));
    QCOMPARE(storedSteps("Three").at(0).toObject(), tcSeqWindow::layoutStep("Gate"));
}

void tst_SeqManager::failedSaveIsReported()
{
    QVERIFY(mWin.start({tcSeqWindow::row("Keep", 3, 1, cameras({1})), tcSeqWindow::row("Drop", 3, 1, cameras({2}))}));
    tcBoxRecorder boxes;
    // Returning false makes every commit fail until the hook is cleared.
    tcJsonDatabase::setCommitHook([](const QString &) { return false; });
    QVERIFY(!mWin.manager()->saveSequences());
    QVERIFY(boxes.seen.isEmpty()); // the caller reports
    // Here deleteItem() is the caller that reports: its save fails and it shows the box, with the
    // main window as parent.
    mWin.manager()->deleteItem(tree()->findItems("Drop", Qt::MatchExactly).value(0));
    tcJsonDatabase::setCommitHook({});
    QCOMPARE(boxes.titles(), QString("Database Failure"));
    QCOMPARE(boxes.seen.first().pParent, mWin.window);
    // The entry leaves the list even though the save failed; only "Keep" remains.
    QCOMPARE(tree()->topLevelItemCount(), 1);
}

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration, for the test slots to be found.
QTEST_MAIN(tst_SeqManager)
#include "tst_seqmanager.moc"
