// The sequence editor on a main window whose devices are IP cameras served by
// GStreamer's RTSP server, an unreachable recorder and an unreachable server.
#include "peerskip.h"
#include "seqwindow.h"

#include "boxrecorder.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "sequencedlg.h"
#include "jsondatabase.h"
#include "uiforms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWheelEvent>

namespace {

// The editor's widgets by their object names.
struct tsForm {
    // Finds every widget by object name and by the type of the member that receives it, so a
    // renamed widget or a changed class fails the test with the name in the message. QVERIFY2
    // returns from the lambda only: the remaining look-ups still run and the missed pointer stays
    // null.
    explicit tsForm(QWidget *apDlg)
    {
        // The pointer is taken by reference so that the lambda can set the member, and its type
        // picks the class to search for: a QSpinBox pointer leads to findChild<QSpinBox *>.
        auto get = [apDlg](auto *&arWidget, const char *apName) {
            arWidget = apDlg->findChild<std::remove_reference_t<decltype(*arWidget)> *>(QLatin1String(apName));
            QVERIFY2(arWidget, apName);
        };
        get(lineEdit_seqName, "lineEdit_seqName");
        get(spinBox_DwellTime, "spinBox_DwellTime");
        get(comboBox_GridSize, "comboBox_GridSize");
        get(treeWidget_layouts, "treeWidget_layouts");
        get(treeWidget_sites, "treeWidget_sites");
        get(tableWidget_SeqOrder, "tableWidget_SeqOrder");
        get(pushButton_Add, "pushButton_Add");
        get(pushButton_Remove, "pushButton_Remove");
        get(pushButton_Up, "pushButton_Up");
        get(pushButton_Down, "pushButton_Down");
        get(pushButton_RemoveAll, "pushButton_RemoveAll");
        get(pushButton_Apply, "pushButton_Apply");
        get(buttonBox, "buttonBox");
    }
    // The widgets belong to the dialog, so these pointers are valid only while that dialog exists.
    // Build a new tsForm after each openDialog().
    QLineEdit *lineEdit_seqName = nullptr;
    QSpinBox *spinBox_DwellTime = nullptr;
    QComboBox *comboBox_GridSize = nullptr;
    QTreeWidget *treeWidget_layouts = nullptr;
    QTreeWidget *treeWidget_sites = nullptr;
    QTableWidget *tableWidget_SeqOrder = nullptr;
    QPushButton *pushButton_Add = nullptr;
    QPushButton *pushButton_Remove = nullptr;
    QPushButton *pushButton_Up = nullptr;
    QPushButton *pushButton_Down = nullptr;
    QPushButton *pushButton_RemoveAll = nullptr;
    QPushButton *pushButton_Apply = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

} // namespace

// Every test starts from the same stored data: two cameras, a recorder, a server, the layouts
// "Yard" and "Gate" and the sequences "Stored" and "Other". It opens the editor with openDialog(),
// drives it through its widgets, and then checks the manager, the settings database or the
// sequence tree of the main window. Message boxes are answered and noted by a tcBoxRecorder, which
// has to exist before the click that raises one.
class tst_SequenceDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newSequence();
    void opensStoredValues_data();
    void opensStoredValues();
    void sourceTrees();
    void addCollectsChannels_data();
    void addCollectsChannels();
    void listCommands();
    void applyNames_data();
    void applyNames();
    void renameAndOverwrite();
    void closeConfirmation();
    void wheelLeavesDwell();
    void failedSaveKeepsEditorOpen();

private:
    void addDevices();
    tcSettSequenceDlg *openDialog(const QString &astrName);
    QStringList stepTexts() const;
    QTreeWidgetItem *siteItem(const QString &astrPath) const;
    QStringList treeNames() const;

    // Declared before mpDlg, so the editor is destroyed first if both go down with the test
    // object; cleanup() keeps the same order.
    tcSeqWindow mWin;
    QScopedPointer<tcSettSequenceDlg> mpDlg;
};

void tst_SequenceDlg::initTestCase()
{
    // Asked once before all tests, because the cameras of the main window are served by this peer.
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
}

void tst_SequenceDlg::init()
{
    QVERIFY(mWin.prepare(2));
    addDevices();
    tcSeqWindow::storeLayout("Yard", 2, {1, 2});
    tcSeqWindow::storeLayout("Gate", 1, {1});
    // The two sequences differ in every value, 7 and 3 against 4 and 1, so a test can tell whose
    // content ended up under a name. "Stored" refers to the layout "Yard", which is stored just
    // before.
    QVERIFY(mWin.start({tcSeqWindow::row("Stored", 7, 3, QJsonArray{tcSeqWindow::layoutStep("Yard")}),
                        tcSeqWindow::row("Other", 4, 1, QJsonArray{tcSeqWindow::cameraStep(1)})}));
}

void tst_SequenceDlg::cleanup()
{
    // The hook is global to the message boxes and must not reach into the next test. The editor
    // then goes before the window it works with.
    tnMsgBox::setHook(nullptr);
    mpDlg.reset();
    mWin.reset();
}

// A recorder of three channels (one unnamed) and a server with a one-channel and
// a three-channel site; both on a loopback port nobody serves.
void tst_SequenceDlg::addDevices()
{
    tsHostInfo away;
    away.ipAddr = QStringLiteral("127.0.0.1");
    away.portId = 1;
    away.rtspPort = 1;
    // The recorder is filled through the raw pointer and handed to NetNode::adopt() last; it is
    // not touched after that.
    auto *recorder = new DVRecorder(QStringLiteral("NVR"), away, tnConst::kFamilyDuke);
    for (int ch = 0; ch < 3; ++ch) {
        tpDVChannel c = recorder->channel(ch);
        // Channel 1 stays unnamed, which is where the blank entry between "Ch 0" and "Ch 2" in the
        // expected step lists comes from.
        c->mChInfo.name = ch == 1 ? QString() : QStringLiteral("Ch %1").arg(ch);
        c->setEnabled(true);
    }
    QVERIFY(gpSettingsDb->insert(NetNode::adopt(recorder)));
    auto *server = new CQServer(QStringLiteral("HQ"), away);
    for (int id = 1; id <= 2; ++id) {
        tpCQSite site(new CQSite);
        site->mChInfo.name = id == 1 ? QStringLiteral("Gate") : QStringLiteral("Dock");
        site->mnSiteId = id;
        site->mstrParent = QStringLiteral("HQ");
        site->setEnabled(true);
        // Site 1 gets channel 0 only and site 2 gets channels 0 to 2. Only number 1 is named, so
        // "Gate" has a single unnamed channel and "Dock" has a blank one, "Pump" and another blank
        // one.
        for (int ch = 0; ch < (id == 1 ? 1 : 3); ++ch)
            site->mmChannels.insert(ch, tpCQDVChannel(new CQDVChannel(
                                            tsChInfo(ch, ch == 1 ? QStringLiteral("Pump") : QString()), "HQ")));
        CQSite::tieChannels(site);
        server->mmSites.insert(id, site);
    }
    QVERIFY(gpSettingsDb->insert(NetNode::adopt(server)));
}

// Opens the editor for a stored sequence, or for a new one if the name is empty. The previous
// editor is deleted here, so pointers to it or its widgets must not be used afterwards.
tcSettSequenceDlg *tst_SequenceDlg::openDialog(const QString &astrName)
{
    mpDlg.reset(new tcSettSequenceDlg(astrName, nullptr));
    mpDlg->show();
    QApplication::setActiveWindow(mpDlg.data());
    // A missing activation only warns, since many checks do not depend on it. The list commands
    // do: listCommands() shows that a click on Remove All has no effect while another window is
    // active.
    if (!QTest::qWaitForWindowActive(mpDlg.data()))
        qWarning("editor not active");
    return mpDlg.data();
}

// Reads the steps in row order from the first column. A step without a display name gives an empty
// string, so it still counts in the comparisons.
QStringList tst_SequenceDlg::stepTexts() const
{
    QStringList out;
    QTableWidget *table = tsForm(mpDlg.data()).tableWidget_SeqOrder;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, 0)->text();
    return out;
}

// "NVR" or "HQ/Dock/CH0": an item of the sources tree by its texts.
QTreeWidgetItem *tst_SequenceDlg::siteItem(const QString &astrPath) const
{
    // Each part of the path is matched exactly against one level, and the first match wins:
    // "HQ/Dock/CH0" finds the top item HQ, its child Dock and then CH0. A part that is not found
    // ends the walk with null.
    const QStringList parts = astrPath.split('/');
    QTreeWidget *tree = tsForm(mpDlg.data()).treeWidget_sites;
    QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !item; ++i)
        if (tree->topLevelItem(i)->text(0) == parts.first())
            item = tree->topLevelItem(i);
    for (int p = 1; p < parts.size() && item; ++p) {
        QTreeWidgetItem *next = nullptr;
        for (int c = 0; c < item->childCount() && !next; ++c)
            if (item->child(c)->text(0) == parts.at(p))
                next = item->child(c);
        item = next;
    }
    return item;
}

// Reads the sequence tree of the main window, not the editor, so it shows whether a save reached
// the window and in which order the names are listed.
QStringList tst_SequenceDlg::treeNames() const
{
    QStringList out;
    QTreeWidget *tree = mWin.window->form()->treeWidget_sequences;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

void tst_SequenceDlg::newSequence()
{
    tcBoxRecorder boxes;
    tcSettSequenceDlg *dlg = openDialog(QString());
    QCOMPARE(dlg->windowTitle(), QString("Sequence Editor"));
    QCOMPARE(dlg->objectName(), QString("tcSettSequenceDlgClass"));
    QCOMPARE(tsForm(dlg).lineEdit_seqName->text(), QString("Default"));
    QCOMPARE(tsForm(dlg).spinBox_DwellTime->value(), 5);
    QCOMPARE(tsForm(dlg).comboBox_GridSize->currentText(), QString("1x1"));
    QCOMPARE(tsForm(dlg).tableWidget_SeqOrder->rowCount(), 0);
    // An untouched new sequence has nothing to apply, although its name field is already filled
    // with "Default".
    QVERIFY(!tsForm(dlg).pushButton_Apply->isEnabled());
    QVERIFY(!(dlg->windowFlags() & Qt::WindowContextHelpButtonHint));
    // OK on a list without steps is refused: the box belongs to the editor, the editor stays open,
    // and the database still has just the two rows from init().
    tsForm(dlg).buttonBox->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(boxes.titles(), QString("Empty Sequence"));
    QCOMPARE(boxes.seen.first().strText, QString("Please add sites or layouts."));
    QCOMPARE(boxes.seen.first().pParent, dlg);
    QVERIFY(dlg->isVisible());
    QCOMPARE(gpSettingsDb->loadSeqs().size(), 2);
}

void tst_SequenceDlg::opensStoredValues_data()
{
    QTest::addColumn<int>("dwell");
    QTest::addColumn<int>("grid");
    QTest::addColumn<int>("shownDwell");
    QTest::addColumn<QString>("shownGrid");
    QTest::newRow("in range") << 7 << 3 << 7 << "3x3";
    // Zero and negative values show the default 5, not the lower end of the spin box, which is 3.
    QTest::newRow("zero") << 0 << 0 << 5 << "1x1";
    QTest::newRow("negative") << -5 << -2 << 5 << "1x1";
    // The box allows less than a showing does. A dwell of 1 is valid for runDwell() but shows as
    // 3, and in the next row 1000000000 shows as 10, not as 86400.
    QTest::newRow("below the box") << 1 << 2 << 3 << "2x2";
    QTest::newRow("above") << 1000000000 << 100 << 10 << "6x6";
}

void tst_SequenceDlg::opensStoredValues()
{
    QFETCH(int, dwell);
    QFETCH(int, grid);
    auto seq = tpSequence::create();
    seq->name = "Odd";
    seq->dwell = dwell;
    seq->gridDim = grid;
    seq->steps << tsSequenceStep::layoutStep("Yard");
    // Stored through the manager, because the editor's own boxes could not produce values outside
    // their range.
    mWin.manager()->putSequence(seq);
    tcSettSequenceDlg *dlg = openDialog("Odd");
    QCOMPARE(tsForm(dlg).lineEdit_seqName->text(), QString("Odd"));
    QTEST(tsForm(dlg).spinBox_DwellTime->value(), "shownDwell");
    QTEST(tsForm(dlg).comboBox_GridSize->currentText(), "shownGrid");
    QCOMPARE(stepTexts(), QStringList{"Yard"});
    // Fitting a value into the box is not an edit. A stored dwell of 1 shows as 3, yet the editor
    // stays clean and Apply stays disabled.
    QVERIFY(!dlg->isDirty());
    QVERIFY(!tsForm(dlg).pushButton_Apply->isEnabled());
}

void tst_SequenceDlg::sourceTrees()
{
    tcSettSequenceDlg *dlg = openDialog("Stored");
    QTreeWidget *layouts = tsForm(dlg).treeWidget_layouts;
    QCOMPARE(layouts->topLevelItemCount(), 2);
    // "Yard" was stored first, so the list does not follow the order of storing.
    QCOMPARE(layouts->topLevelItem(0)->text(0), QString("Gate"));
    QCOMPARE(layouts->topLevelItem(1)->text(0), QString("Yard"));
    // The item data starts at Qt::UserRole, which is 256, and mirrors the fields of a step: 256
    // isLayout, 257 idName, 258 siteId, 259 chanId and 260 dispName. A layout is identified by its
    // name and has -1 as its site.
    QCOMPARE(layouts->topLevelItem(1)->data(0, 256).toBool(), true);
    QCOMPARE(layouts->topLevelItem(1)->data(0, 257).toString(), QString("Yard"));
    QCOMPARE(layouts->topLevelItem(1)->data(0, 258).toInt(), -1);

    // A camera is one item tagged with its own source and its node's uuid.
    QTreeWidgetItem *cam = siteItem("Cam2");
    QVERIFY(cam);
    QCOMPARE(cam->childCount(), 0);
    QCOMPARE(cam->data(0, 256).toBool(), false);
    // A device is identified by the uuid of its node and not by the text shown.
    QCOMPARE(cam->data(0, 257).toString(), gpSettingsDb->findNode("Cam2")->uuid());
    // Recorder channels are children; a server's one-channel site is one item, a larger one has its channels.
    QCOMPARE(siteItem("NVR")->childCount(), 3);
    // An item that only groups channels has no source of its own. Adding it adds the channels
    // below it instead, as addCollectsChannels() checks.
    QVERIFY(!siteItem("NVR")->data(0, 257).isValid());
    QCOMPARE(siteItem("NVR/Ch 2")->data(0, 259).toInt(), 2);
    QCOMPARE(siteItem("NVR")->child(1)->text(0), QString());
    QVERIFY(siteItem("HQ/Gate"));
    QCOMPARE(siteItem("HQ/Gate")->childCount(), 0);
    // With a single channel the site item itself is the source and carries the site id.
    QCOMPARE(siteItem("HQ/Gate")->data(0, 258).toInt(), 1);
    QVERIFY(!siteItem("HQ/Dock")->data(0, 257).isValid());
    // An unnamed channel of a server is shown as CH and its number, whereas the recorder's unnamed
    // channel above is shown blank. The shown text is not stored: role 260 stays empty, so the
    // added step has an empty name.
    QVERIFY(siteItem("HQ/Dock/CH0"));
    QVERIFY(siteItem("HQ/Dock/Pump"));
    QCOMPARE(siteItem("HQ/Dock/CH2")->data(0, 258).toInt(), 2);
    QCOMPARE(siteItem("HQ/Dock/CH2")->data(0, 259).toInt(), 2);
    QCOMPARE(siteItem("HQ/Dock/CH2")->data(0, 260).toString(), QString());
    // All channels of a server share its uuid; site id and channel number tell them apart.
    QCOMPARE(siteItem("HQ/Dock/CH2")->data(0, 257).toString(), gpSettingsDb->findNode("HQ")->uuid());
}

void tst_SequenceDlg::addCollectsChannels_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("layout") << "layout:Gate" << QStringList{"Gate"};
    QTest::newRow("camera") << "Cam1" << QStringList{"Cam1"};
    QTest::newRow("recorder") << "NVR" << QStringList{"Ch 0", "", "Ch 2"};
    // Channels are collected in tree order. "Gate" comes first under the site's name, since its
    // only channel has none, followed by the three channels of "Dock", of which only "Pump" is
    // named.
    QTest::newRow("server") << "HQ" << QStringList{"Gate", "", "Pump", ""};
    QTest::newRow("site") << "HQ/Dock" << QStringList{"", "Pump", ""};
    QTest::newRow("channel") << "HQ/Dock/Pump" << QStringList{"Pump"};
}

void tst_SequenceDlg::addCollectsChannels()
{
    QFETCH(QString, select);
    tcSettSequenceDlg *dlg = openDialog("Stored");
    // A selection in one tree clears the other's.
    tsForm(dlg).treeWidget_sites->setCurrentItem(siteItem("Cam2"));
    // The prefix is seven characters long, so mid(7) leaves the layout name. It is needed because
    // "Gate" is both a layout and a site.
    if (select.startsWith("layout:"))
        tsForm(dlg).treeWidget_layouts->setCurrentItem(
            tsForm(dlg).treeWidget_layouts->findItems(select.mid(7), Qt::MatchExactly).first());
    else
        tsForm(dlg).treeWidget_sites->setCurrentItem(siteItem(select));
    tsForm(dlg).pushButton_Add->click();
    QFETCH(QStringList, added);
    // New steps go behind the existing ones, here behind "Yard" in row 0.
    QCOMPARE(stepTexts(), QStringList{"Yard"} + added);
    // The last added step becomes current. With "Yard" in row 0 its row equals the number added,
    // so the recorder's three channels end at row 3.
    QCOMPARE(tsForm(dlg).tableWidget_SeqOrder->currentRow(), added.size());
    QVERIFY(tsForm(dlg).treeWidget_sites->selectedItems().isEmpty());
    QVERIFY(tsForm(dlg).treeWidget_layouts->selectedItems().isEmpty());
    QVERIFY(tsForm(dlg).pushButton_Apply->isEnabled());
    // Stored as the editor built it.
    tsForm(dlg).pushButton_Apply->click();
    tpSequence seq;
    QVERIFY(mWin.manager()->findSequence("Stored", seq));
    // One more than was added, for the "Yard" step that was there before.
    QCOMPARE(seq->steps.size(), added.size() + 1);
    QCOMPARE(seq->steps.last()->dispName, added.last());
}

void tst_SequenceDlg::listCommands()
{
    tcSettSequenceDlg *dlg = openDialog("Stored");
    const tsForm f(dlg);
    f.treeWidget_sites->setCurrentItem(siteItem("NVR"));
    f.pushButton_Add->click();
    QCOMPARE(stepTexts(), (QStringList{"Yard", "Ch 0", "", "Ch 2"}));
    f.tableWidget_SeqOrder->setCurrentCell(0, 0);
    f.pushButton_Up->click(); // first row: nothing
    QCOMPARE(stepTexts(), (QStringList{"Yard", "Ch 0", "", "Ch 2"}));
    f.pushButton_Down->click();
    QCOMPARE(stepTexts(), (QStringList{"Ch 0", "Yard", "", "Ch 2"}));
    // The current row follows the moved step, so repeated clicks keep moving the same one.
    QCOMPARE(f.tableWidget_SeqOrder->currentRow(), 1);
    f.tableWidget_SeqOrder->setCurrentCell(3, 0);
    f.pushButton_Down->click(); // last row: nothing
    // The current row is still 3 after the ignored Down, so this moves "Ch 2" up to row 2.
    f.pushButton_Up->click();
    QCOMPARE(stepTexts(), (QStringList{"Ch 0", "Yard", "Ch 2", ""}));
    // A move must take the source data along with the text, or the row would show one channel and
    // store another.
    QCOMPARE(f.tableWidget_SeqOrder->item(2, 0)->data(259).toInt(), 2);
    // Acts on the current row, which is 2 after the move, and so takes out "Ch 2".
    f.pushButton_Remove->click();
    QCOMPARE(stepTexts(), (QStringList{"Ch 0", "Yard", ""}));
    QVERIFY(dlg->isDirty());
    // Only while the editor is the active window.
    QApplication::setActiveWindow(mWin.window);
    // Activation is up to the window system and arrives later, so the test waits for it before
    // clicking.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->isActiveWindow(), 10000);
    f.pushButton_RemoveAll->click();
    QCOMPARE(stepTexts().size(), 3);
    QApplication::setActiveWindow(dlg);
    QTRY_VERIFY_WITH_TIMEOUT(dlg->isActiveWindow(), 10000);
    f.pushButton_RemoveAll->click();
    QVERIFY(stepTexts().isEmpty());
    // An empty list counts as nothing to save, even though the stored sequence still has its step.
    QVERIFY(!dlg->isDirty());
    // An empty list closes without a question.
    tcBoxRecorder boxes;
    f.buttonBox->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(!dlg->isVisible());
}

void tst_SequenceDlg::applyNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("box");
    QTest::newRow("blank") << "   " << "" << "Sequence Name Required";
    QTest::newRow("empty") << "" << "" << "Sequence Name Required";
    QTest::newRow("blanks collapse") << "  Night \t  Shift  " << "Night Shift" << "";
    // Names are compared with regard to case: "stored" does not clash with "Stored", so no
    // question comes up and the sequence is simply renamed.
    QTest::newRow("letter case is another name") << "stored" << "stored" << "";
}

void tst_SequenceDlg::applyNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, box);
    // Yes would let an overwrite go through, so only the check of the titles shows that no such
    // question was asked.
    tcBoxRecorder boxes(QMessageBox::Yes);
    tcSettSequenceDlg *dlg = openDialog("Stored");
    // The old name has to go first, because typed keys are added to what the field holds.
    tsForm(dlg).lineEdit_seqName->clear();
    QTest::keyClicks(tsForm(dlg).lineEdit_seqName, typed);
    tsForm(dlg).buttonBox->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(boxes.titles(), box);
    // The box column decides the outcome as well: with a title the save was refused and the editor
    // stays open, without one it was saved and closed.
    QCOMPARE(dlg->isVisible(), !box.isEmpty());
    if (!box.isEmpty()) {
        QCOMPARE(boxes.seen.first().strText, QString("Please enter a sequence name."));
        QCOMPARE(treeNames(), (QStringList{"Stored", "Other"}));
        return;
    }
    // The old name goes; the new one is listed last and stored with the old content.
    QCOMPARE(treeNames(), (QStringList{"Other", stored}));
    tpSequence seq;
    QVERIFY(mWin.manager()->findSequence(stored, seq));
    QCOMPARE(seq->dwell, 7);
    QCOMPARE(seq->gridDim, 3);
    // A rename replaces the old row, so the number of stored sequences stays at two.
    QCOMPARE(gpSettingsDb->loadSeqs().size(), 2);
}

void tst_SequenceDlg::renameAndOverwrite()
{
    // The first Apply is answered with No, which must leave both sides as they were: the edit is
    // still pending and "Other" keeps its dwell of 4.
    tcBoxRecorder boxes(QMessageBox::No);
    tcSettSequenceDlg *dlg = openDialog("Stored");
    const tsForm f(dlg);
    f.lineEdit_seqName->clear();
    QTest::keyClicks(f.lineEdit_seqName, "Other");
    f.pushButton_Apply->click();
    QCOMPARE(boxes.titles(), QString("Duplicate Sequence"));
    QCOMPARE(boxes.seen.first().strText,
             QString("A sequence with name \"Other\" already exists. Do you want to overwrite it?"));
    QVERIFY(dlg->isDirty());
    tpSequence other;
    QVERIFY(mWin.manager()->findSequence("Other", other));
    QCOMPARE(other->dwell, 4);

    // The same recorder serves all three clicks. Its list is cleared before each one so that the
    // titles show only what that click raised.
    boxes.answer = QMessageBox::Yes;
    boxes.seen.clear();
    f.pushButton_Apply->click();
    QCOMPARE(boxes.titles(), QString("Duplicate Sequence"));
    QVERIFY(!dlg->isDirty());
    QCOMPARE(dlg->sequenceName(), QString("Other"));
    // The overwritten sequence keeps its item; the renamed one is gone.
    QCOMPARE(treeNames(), QStringList{"Other"});
    // Looked up again after the Apply, because the pointer from before need not be the object that
    // is stored now.
    QVERIFY(mWin.manager()->findSequence("Other", other));
    QCOMPARE(other->dwell, 7);
    // A second Apply under the same name asks nothing.
    boxes.seen.clear();
    // The editor now belongs to "Other", so saving under that name is no longer a clash with
    // another sequence.
    f.spinBox_DwellTime->setValue(9);
    f.pushButton_Apply->click();
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(mWin.manager()->findSequence("Other", other));
    QCOMPARE(other->dwell, 9);
    QCOMPARE(gpSettingsDb->loadSeqs().size(), 1);
    QCOMPARE(gpSettingsDb->loadSeqs().first().value("dwell").toInt(), 9);
}

void tst_SequenceDlg::closeConfirmation()
{
    tcBoxRecorder boxes(QMessageBox::No);
    tcSettSequenceDlg *dlg = openDialog("Stored");
    tsForm(dlg).spinBox_DwellTime->setValue(9);
    tsForm(dlg).comboBox_GridSize->setCurrentIndex(1);
    QVERIFY(tsForm(dlg).pushButton_Apply->isEnabled());
    dlg->close();
    QCOMPARE(boxes.titles(), QString("Sequence"));
    QCOMPARE(boxes.seen.first().strText, QString("Do you wish to apply the Sequence settings?"));
    QVERIFY(!dlg->isVisible());
    // Closing only hides the editor, which mpDlg still owns, so its widgets can be read here.
    QCOMPARE(tsForm(dlg).spinBox_DwellTime->value(), 7); // reverted
    tpSequence seq;
    QVERIFY(mWin.manager()->findSequence("Stored", seq));
    QCOMPARE(seq->dwell, 7);

    // Yes applies; a refused Apply keeps the editor open.
    boxes.answer = QMessageBox::Yes;
    boxes.seen.clear();
    // This deletes the first editor; dlg must be set anew before it is used.
    dlg = openDialog("Stored");
    tsForm(dlg).lineEdit_seqName->clear();
    QTest::keyClicks(tsForm(dlg).lineEdit_seqName, " ");
    // Cancel asks the same question as closing the window. Yes then starts an Apply, which fails
    // on the blank name, hence the two titles in this order.
    tsForm(dlg).buttonBox->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(boxes.titles(), QString("Sequence|Sequence Name Required"));
    QVERIFY(dlg->isVisible());
    // The field still holds a blank, so the text becomes " Late"; saving drops the blank and
    // stores "Late".
    QTest::keyClicks(tsForm(dlg).lineEdit_seqName, "Late");
    tsForm(dlg).spinBox_DwellTime->setValue(3);
    // The recorder still answers Yes, and with a usable name the Apply succeeds and the editor
    // closes.
    dlg->close();
    QVERIFY(!dlg->isVisible());
    QVERIFY(mWin.manager()->findSequence("Late", seq));
    QCOMPARE(seq->dwell, 3);
}

void tst_SequenceDlg::wheelLeavesDwell()
{
    tcSettSequenceDlg *dlg = openDialog("Stored");
    QSpinBox *spin = tsForm(dlg).spinBox_DwellTime;
    const QPointF at(spin->width() / 2.0, spin->height() / 2.0);
    // One notch up and two down do not cancel out: a box that reacted would end at 6, so the check
    // for 7 below cannot pass by accident.
    for (int delta : {120, -120, -120}) {
        QWheelEvent wheel(at, QPointF(spin->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Delivered at once and directly to the spin box, so the event can live on the stack and
        // the result can be checked after the loop.
        QApplication::sendEvent(spin, &wheel);
    }
    QCOMPARE(spin->value(), 7);
    QVERIFY(!dlg->isDirty());
    // The keyboard still steps it.
    QTest::keyClick(spin, Qt::Key_Up);
    QCOMPARE(spin->value(), 8);
    QVERIFY(dlg->isDirty());
}

void tst_SequenceDlg::failedSaveKeepsEditorOpen()
{
    tcBoxRecorder boxes;
    tcSettSequenceDlg *dlg = openDialog("Stored");
    tsForm(dlg).spinBox_DwellTime->setValue(9);
    // Makes every commit to the database report failure from here on.
    tcJsonDatabase::setCommitHook([](const QString &) { return false; });
    tsForm(dlg).buttonBox->button(QDialogButtonBox::Ok)->click();
    // Removed before the checks, since a failed QCOMPARE leaves the function at once and the hook
    // would then break the saves of later tests.
    tcJsonDatabase::setCommitHook({});
    QCOMPARE(boxes.titles(), QString("Database Failure"));
    QCOMPARE(boxes.seen.first().pParent, dlg);
    QVERIFY(dlg->isVisible());
    // The edit is still pending after the failure, so it is not lost and can be saved again.
    QVERIFY(dlg->isDirty());
}

// Unlike a test of plain values, this one needs the application object that QTEST_MAIN creates, as
// widgets cannot exist without it.
QTEST_MAIN(tst_SequenceDlg)
#include "tst_sequencedlg.moc"
