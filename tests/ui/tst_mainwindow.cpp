// The main window on a settings database whose IP cameras are served by GStreamer's RTSP
// server: start-up, grid buttons, drops of cameras and recorders on tiles, page dots, the
// high-resolution rule, the Dome Control dock in a small window, on an edited or deleted
// device and on a dome that takes a deleted dome's name, full screen and closing.
#include "peerskip.h"
#include "uitestdb.h"
#include "treecommand.h"

#include "connections.h"
#include "constants.h"
#include "domecontroldock.h"
#include "domedockmaker.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "jsondatabase.h"
#include "layoutmgr.h"
#include "lighttpdpeer.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "peerprocess.h"
#include "scrolldots.h"
#include "serversitedlg.h"
#include "serversitestree.h"
#include "sitecommands.h"
#include "tourconfig.h"
#include "tourstore.h"
#include "slider.h"
#include "statusbar.h"
#include "uiforms.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QtTest>

namespace {

// One more than a 2x2 page holds and one more than the limit of four high streams, so the same
// five cameras force a second page and give the high-resolution rule a viewer to refuse.
const int kCameras = 5;

// Turns a zero-based index into a one-based name: 0 gives "Cam1" and 4 gives "Cam5". The database
// inserts and the drops both use it, so a camera's index also finds its node.
QString camName(int i)
{
    return QStringLiteral("Cam%1").arg(i + 1);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and all of them work on one window and
// one settings database. State carries over: singleViewAndBack needs the 3x3 wall and the five
// cameras left by fifthHighStreamRefused, and closingWritesSettingsFile closes the window and so
// has to stay last. A slot that changes a size, a setting or a hook puts it back for those that
// follow.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startupOpensStandardLayoutAndSplitsOneToThree();
    void gridButtonsSwitchSizes();
    void droppedCameraShowsMovingVideo();
    void droppedRecorderFillsCellsFromDropPoint();
    void pageDotsWithTwoOrMorePages();
    void highResRules_data();
    void highResRules();
    void fifthHighStreamRefused();
    void singleViewAndBack();
    void domeDockTakesRoomFromWall();
    void domeDockFollowsEditedDevice();
    void domeTakingDeletedDomesName();
    void f11TogglesFullScreen();
    void closingWritesSettingsFile();

private:
    // Looks the tile up in the current layout on each call. A grid switch or a page change can put
    // another viewer at the same index, so callers ask again instead of keeping the result across
    // such a step.
    tpVideoViewer tileAt(int aiIndex) const;
    QJsonObject nodeJson(const QString &astrName) const;
    void dropCamera(int aiCamera, int aiCell);
    void waitForVideo(const QList<int> &alCells);
    void clickGrid(int aiSize);
    // Triggers an entry of the site tree's context menu on the device's item.
    void treeCommand(const QString &astrDevice, const QString &astrEntry);

    // The database and the peer are members, so they outlive the window, which cleanupTestCase
    // deletes explicitly.
    tcTestSettingsDb mDb;
    tcGstRtspPeer mPeer;
    // Owned here and null until the end of initTestCase. If that stops early, cleanupTestCase
    // deletes a null pointer, which does nothing.
    MainWindow *mpWindow = nullptr;
};

void tst_MainWindow::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    QVERIFY(mPeer.start({"--path", "/StdCh1", "--also-path", "/StdCh2", "--pattern", "ball", "--width", "640",
                         "--height", "360", "--no-share"}));
    // Answers each message box with No, so that no modal box can stall the run. A test that has to
    // confirm a deletion sets a Yes hook just around that step and then sets this one again.
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::No; });
    CqlDb *db = mDb.open();
    QVERIFY(db);
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.rtspPort = mPeer.port();
    host.portId = 0;
    for (int i = 0; i < kCameras; ++i)
        QVERIFY(db->insert(NetNode::adopt(new IPCamera(camName(i), host))));
    // A recorder that is never reached: its channels are placed, not played.
    tsHostInfo away;
    away.ipAddr = QStringLiteral("127.0.0.1");
    away.portId = 1;
    away.rtspPort = 1;
    auto *recorder = new DVRecorder(QStringLiteral("NVR"), away, tnConst::kFamilyDuke);
    // The channels are named "Ch 0" to "Ch 15", so that a tile's channel name tells which channel
    // landed there. Sixteen are more than the seven tiles the drop test leaves from its drop point
    // onwards.
    for (int ch = 0; ch < 16; ++ch) {
        tpDVChannel c = recorder->channel(ch);
        c->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
        c->setEnabled(true);
    }
    recorder->mbShowAll = false;
    QVERIFY(db->insert(NetNode::adopt(recorder)));
    // Stored before the window is constructed, because the first test checks the layout that
    // start-up opens.
    db->setValue(tnConst::kConnection, tnConst::kConnectLayout);

    // Comes before the window is constructed; the dome tests later look the dock up as a child of
    // that window.
    registerDomeDock();
    mpWindow = new MainWindow;
    gpMainWindow = mpWindow;
    mpWindow->resize(1280, 800);
    mpWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpWindow));
    // The helpers dereference currentLayout() without a check, so no test may start before a
    // layout is open.
    QTRY_VERIFY(mpWindow->layoutMgr() && mpWindow->currentLayout());
}

void tst_MainWindow::cleanupTestCase()
{
    tnMsgBox::setHook(nullptr);
    // The global pointer is cleared before the window is deleted, so code that runs during the
    // destruction finds null there and not a half-destroyed window.
    gpMainWindow = nullptr;
    delete mpWindow;
    mpWindow = nullptr;
}

tpVideoViewer tst_MainWindow::tileAt(int aiIndex) const
{
    return LayoutTiles(*mpWindow->currentLayout()).viewerAt(aiIndex);
}

// The node must exist in the settings database under this name, since the lookup result is
// dereferenced directly. The JSON is what a drop on a tile and an edit of a device take as their
// input.
QJsonObject tst_MainWindow::nodeJson(const QString &astrName) const
{
    return gpSettingsDb->findNode(astrName)->toJson();
}

// The button list is indexed by grid size, so clickGrid(3) presses the button for 3x3. A failed
// check returns from this helper only; the calling test is marked as failed but runs on.
void tst_MainWindow::clickGrid(int aiSize)
{
    SvgLabelButton *button = mpWindow->statusBarWidget()->layoutButtons()->at(aiSize);
    // Widgets added to the shown bar become visible on the next pass of the event loop.
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(mpWindow->gridDim(), aiSize);
}

// Goes through the tree's real context menu. Any dialog or message box the entry opens must have
// its runner or hook set before this call, or it would wait for a user.
void tst_MainWindow::treeCommand(const QString &astrDevice, const QString &astrEntry)
{
    QString why;
    QVERIFY2(pickTreeEntry(mpWindow->form()->treeWidget_sites, astrDevice, astrEntry, true, &why), qPrintable(why));
}

// Enters at the window's drop handler with the camera's JSON, without simulating a drag by mouse.
// The cell is an index into the current layout, and its tile must exist.
void tst_MainWindow::dropCamera(int aiCamera, int aiCell)
{
    const tpVideoViewer tile = tileAt(aiCell);
    QVERIFY(tile);
    mpWindow->dropNodeOnViewer(tile, nodeJson(camName(aiCamera)));
}

// Every tile of the cells shows frames, and keeps taking new ones.
void tst_MainWindow::waitForVideo(const QList<int> &alCells)
{
    // A failure says whether the peer is still there to serve.
    const auto peerState = [this] {
        if (cqWaitForLoopbackPort(mPeer.port(), 1000))
            return QStringLiteral("the RTSP peer still accepts connections");
        // Only the last 2000 bytes of the peer's output are kept, which is where the reason for
        // its end would stand.
        return QStringLiteral("the RTSP peer is gone: ") + QString::fromLocal8Bit(mPeer.output().right(2000));
    };
    // The cells are waited for one after the other, each with its own 15 seconds. The tile is
    // fetched anew at every poll and may be null while the layout is still being built.
    for (int cell : alCells) {
        if (!QTest::qWaitFor([&] { return tileAt(cell) && tileAt(cell)->hasStream(false); }, 15000))
            QFAIL(qPrintable(QStringLiteral("no stream in cell %1; %2").arg(cell).arg(peerState())));
    }
    // The counter is static and sums over the viewers, so the target grows with the number of
    // cells: for five cells more than 125 further frames must be presented within 20 seconds.
    const qint64 before = VideoViewer::presentedFrames();
    if (!QTest::qWaitFor([&] { return VideoViewer::presentedFrames() > before + 25 * alCells.size(); }, 20000))
        QFAIL(qPrintable(QStringLiteral("%1 frames presented; %2").arg(VideoViewer::presentedFrames() - before).arg(peerState())));
}

void tst_MainWindow::startupOpensStandardLayoutAndSplitsOneToThree()
{
    const tpLayoutRecord layout = mpWindow->currentLayout();
    QCOMPARE(layout->name, tnConst::kLayoutStandard);
    // The stored name is "@standard" followed by the grid size, so a 1x1 wall gives "@standard1".
    // The grid button test checks the same pattern for the other sizes.
    QCOMPARE(gpSettingsDb->value(tnConst::kLastLayout).toString(), QStringLiteral("@standard1"));
    const QList<int> sizes = mpWindow->form()->splitter->sizes();
    QCOMPARE(sizes.size(), 2);
    // A quarter for the trees, unless their panel needs more.
    const int quarter = qMax((sizes.at(0) + sizes.at(1)) / 4, mpWindow->form()->tabControlPanel->minimumSizeHint().width());
    // The 40 pixels leave room for rounding and style differences. With splitter sizes that add up
    // to 1276 and a panel that needs less, the quarter is 319 and a tree width from 280 to 358
    // passes.
    QVERIFY2(qAbs(sizes.at(0) - quarter) < 40, qPrintable(QStringLiteral("%1 %2").arg(sizes.at(0)).arg(sizes.at(1))));
    QCOMPARE(mpWindow->windowTitle(), tnConst::kProductName);
    // Five cameras and the recorder make six top-level items; the recorder's sixteen channels must
    // not appear at this level.
    QCOMPARE(mpWindow->form()->treeWidget_sites->topLevelItemCount(), kCameras + 1);
    QVERIFY(mpWindow->statusBarWidget()->layoutButtons()->at(1)->isChecked());
}

void tst_MainWindow::gridButtonsSwitchSizes()
{
    // The wall starts at 1x1, so each size in this order is a real change. The last one, 4, is the
    // size the repeated click below relies on.
    for (int n : {3, 2, 4}) {
        clickGrid(n);
        const tpLayoutRecord layout = mpWindow->currentLayout();
        QCOMPARE(layout->currentGridSize(), n);
        QCOMPARE(layout->pageCellCount(layout->page, true), n * n);
        // Tile indices start at 0, so for a 3x3 wall this asks for tile 8, the last one.
        QVERIFY(tileAt(n * n - 1));
        QVERIFY(mpWindow->statusBarWidget()->layoutButtons()->at(n)->isChecked());
        QCOMPARE(gpSettingsDb->value(tnConst::kLastLayout).toString(), QStringLiteral("@standard%1").arg(n));
    }
    // The size already shown changes nothing.
    const tpVideoViewer first = tileAt(0);
    mpWindow->slot_gridClicked(4);
    // The same viewer object must still be in place. A rebuilt layout would put a new one there,
    // and running streams would be lost by a click on the active size.
    QCOMPARE(tileAt(0), first);
}

void tst_MainWindow::droppedCameraShowsMovingVideo()
{
    clickGrid(2);
    for (int i = 0; i < 4; ++i)
        dropCamera(i, i);
    // A missing tile is compared as an empty name, so it fails the check with a readable message
    // and does not crash the run.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(tileAt(i) ? tileAt(i)->sourceName() : QString(), camName(i));
    QVERIFY(mpWindow->currentLayout()->grids.value(mpWindow->currentLayout()->grid).flags & 0x4);
    waitForVideo({0, 1, 2, 3});

    // A camera dropped again on the same page moves to the target tile.
    dropCamera(0, 3);
    // Cam1 takes the place of Cam4 in tile 3 and leaves tile 0 empty. Without the second check a
    // copy of the camera in both tiles would go unnoticed.
    QCOMPARE(tileAt(3)->sourceName(), camName(0));
    QVERIFY(tileAt(0)->isEmpty());
}

void tst_MainWindow::droppedRecorderFillsCellsFromDropPoint()
{
    clickGrid(3);
    const tpLayoutRecord layout = mpWindow->currentLayout();
    mpWindow->dropNodeOnViewer(tileAt(2), nodeJson(QStringLiteral("NVR")));
    // The drop on tile 2 of nine leaves seven tiles for channels 0 to 6, in order: tile 2 shows
    // "Ch 0", tile 5 "Ch 3" and tile 8 "Ch 6".
    for (int i = 2; i < 9; ++i) {
        const tpVideoNode source = LayoutTiles(*layout).viewerAt(i)->source();
        QVERIFY2(source, qPrintable(QString::number(i)));
        QCOMPARE(source->nodeName(), QStringLiteral("NVR"));
        QCOMPARE(source->channelName(), QStringLiteral("Ch %1").arg(i - 2));
    }
    // The filling starts at the drop point and must not wrap round to the tiles before it.
    QVERIFY(!tileAt(0)->sourceName().startsWith(QLatin1String("NVR")));
    // Back to a live wall of cameras only.
    mpWindow->slot_removeAllVideos();
}

void tst_MainWindow::pageDotsWithTwoOrMorePages()
{
    // On a 4x4 wall the five cameras fit on one page, so all of them can be dropped and seen
    // playing before the smaller wall spreads them over pages.
    clickGrid(4);
    for (int i = 0; i < kCameras; ++i)
        dropCamera(i, i);
    waitForVideo({0, 1, 2, 3, 4});

    // Five sources on a 2x2 wall need two pages: the dots show and page through them.
    clickGrid(2);
    StatusBar *bar = mpWindow->statusBarWidget();
    const int pages = mpWindow->currentLayout()->grids.value(mpWindow->currentLayout()->grid).pages.size();
    QVERIFY(pages >= 2);
    QCOMPARE(bar->pageDots()->pageCount(), pages);
    QVERIFY(bar->pageDots()->isVisible());
    // The dots and the message label are not shown together; with more than one page the dots take
    // precedence.
    QVERIFY(!bar->messageLabel()->isVisible());
    // The operator clicks the second dot: the page area scrolls there and that page becomes current.
    QTest::qWait(50);
    const QList<SvgLabelButton *> buttons = bar->pageDots()->findChildren<SvgLabelButton *>();
    QCOMPARE(buttons.size(), pages + 2); // the two arrows come first
    // After the two arrows the dot of page p stands at index p + 2, so index 3 is the dot of page
    // 1, the second page.
    QTest::mouseClick(buttons.at(3), Qt::LeftButton);
    QCOMPARE(mpWindow->currentLayout()->page, 1);
    QScrollBar *area = mpWindow->layoutMgr()->scrollArea()->horizontalScrollBar();
    // One page is as wide as the visible area, so page 1 begins exactly one page step from the
    // left.
    QCOMPARE(area->value(), area->pageStep());
    QTRY_VERIFY_WITH_TIMEOUT(tileAt(0) && tileAt(0)->hasStream(false), 15000);
    // Checked again after the stream has started, because a starting video must not scroll the
    // area away from the chosen page.
    QCOMPARE(area->value(), area->pageStep());
    // Paging from code has to move the dots as a click does, and it leaves the wall on its first
    // page for the tests that follow.
    mpWindow->layoutMgr()->scrollToPage(0);
    QCOMPARE(mpWindow->currentLayout()->page, 0);
    QCOMPARE(bar->pageDots()->value(), 0);
}

void tst_MainWindow::highResRules_data()
{
    // In the two settings columns -1 means that the setting is left unset and the built-in default
    // applies. The minimum itself is allowed: 499 is refused and 500 passes.
    QTest::addColumn<int>("minHeight");
    QTest::addColumn<int>("maxViewers");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("holdsHigh");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("499 below the default 500") << -1 << -1 << 499 << false << false;
    QTest::newRow("500 with nobody high") << -1 << -1 << 500 << false << true;
    // The height rule comes before possession: 650 is under 700, so even a tile that already holds
    // the high stream is refused.
    QTest::newRow("below a set minimum") << 700 << 4 << 650 << true << false;
    QTest::newRow("max 0: nobody new") << 100 << 0 << 600 << false << false;
    // The maximum limits newcomers only. A tile that already has the high stream may keep it even
    // with a limit of 0.
    QTest::newRow("max 0: a holder keeps it") << 100 << 0 << 600 << true << true;
}

void tst_MainWindow::highResRules()
{
    QFETCH(int, minHeight);
    QFETCH(int, maxViewers);
    QFETCH(int, height);
    QFETCH(bool, holdsHigh);
    QFETCH(bool, allowed);
    // An empty page: no tile holds the high stream.
    mpWindow->slot_removeAllVideos();
    // Removing the videos may take effect only after some passes of the event loop, and a tile
    // still on the high stream would count towards the maximum.
    QTRY_VERIFY(!tileAt(0)->hasStream(false));
    if (minHeight >= 0)
        gpSettingsDb->setValue(tnConst::kHirezMinHeight, minHeight);
    if (maxViewers >= 0)
        gpSettingsDb->setValue(tnConst::kHirezMaxViewers, maxViewers);
    QCOMPARE(mpWindow->allowHighRes(height, holdsHigh), allowed);
    // A null value takes the setting back to unset. The rows with -1 depend on this, as would any
    // later test that expects the defaults.
    gpSettingsDb->setValue(tnConst::kHirezMinHeight, QJsonValue());
    gpSettingsDb->setValue(tnConst::kHirezMaxViewers, QJsonValue());
}

void tst_MainWindow::fifthHighStreamRefused()
{
    // A minimum of 50 lets the small tiles of a 3x3 wall qualify by height, so that the limit of
    // four alone decides.
    gpSettingsDb->setValue(tnConst::kHirezMinHeight, 50);
    gpSettingsDb->setValue(tnConst::kHirezMaxViewers, 4);
    clickGrid(3);
    mpWindow->slot_removeAllVideos();
    for (int i = 0; i < kCameras; ++i)
        dropCamera(i, i);
    waitForVideo({0, 1, 2, 3, 4});
    const auto highCount = [this] {
        int n = 0;
        // A tile counts only if its stream has arrived and is the high one; a mere wish for the
        // high stream does not count.
        for (int i = 0; i < kCameras; ++i)
            n += tileAt(i)->hasStream(false) && tileAt(i)->useHighStream();
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(highCount(), 4, 15000);
    // Each of the four keeps its stream when asking again; the fifth is refused.
    QVERIFY(mpWindow->allowHighRes(300, true));
    QVERIFY(!mpWindow->allowHighRes(300, false));
    gpSettingsDb->setValue(tnConst::kHirezMinHeight, QJsonValue());
    gpSettingsDb->setValue(tnConst::kHirezMaxViewers, QJsonValue());
}

void tst_MainWindow::singleViewAndBack()
{
    // Tile 4 still shows Cam5 from the previous test. The id is read before the switch because the
    // single view is another layout with its own tiles, and the same id is needed to switch back.
    const QString id = tileAt(4)->sourceId();
    mpWindow->toggleSingleView(id);
    QCOMPARE(mpWindow->currentLayout()->currentGridSize(), 1);
    QTRY_COMPARE(LayoutTiles(*mpWindow->currentLayout()).viewerAt(0)->sourceId(), id);
    mpWindow->toggleSingleView(id);
    QCOMPARE(mpWindow->currentLayout()->currentGridSize(), 3);
}

// Opened in a window shorter than the dock's controls, the dock takes its width from the
// wall and leaves the window's size, so the status bar's controls stay in the window; closed,
// the wall gets its width back.
void tst_MainWindow::domeDockTakesRoomFromWall()
{
    // A maximised or full-screen window would not take the size asked for below. The size is
    // awaited because a window system may apply it late.
    mpWindow->showNormal();
    mpWindow->resize(1045, 508);
    QTRY_COMPARE(mpWindow->size(), QSize(1045, 508));
    QWidget *wall = mpWindow->form()->frame_videos;
    QTRY_VERIFY(wall->width() > 0);
    const int wallWidth = wall->width();
    QDockWidget *dock = mpWindow->findChild<QDockWidget *>();
    QVERIFY(dock);
    QVERIFY(dock->isHidden());

    const auto inWindow = [this](QWidget *apWidget) {
        // The widget's rectangle is mapped into window coordinates and must lie inside completely;
        // a control cut off at the edge counts as outside.
        return mpWindow->rect().contains(QRect(apWidget->mapTo(mpWindow, QPoint()), apWidget->size()));
    };
    const auto controlsInWindow = [&] {
        // Collects the names of the controls that are outside, so that a failed comparison with
        // the empty list tells which ones they are.
        QStringList outside;
        StatusBar *bar = mpWindow->statusBarWidget();
        for (int size = 1; size <= 5; ++size)
            if (!inWindow(bar->layoutButtons()->at(size)))
                outside << QStringLiteral("grid %1").arg(size);
        if (!inWindow(bar->fullScreenButton()))
            outside << QStringLiteral("full screen");
        return outside;
    };
    QCOMPARE(controlsInWindow(), QStringList());

    QTest::mouseClick(mpWindow->form()->pushButton_toggleDock, Qt::LeftButton);
    QVERIFY(dock->isVisible());
    QTRY_VERIFY(wall->width() < wallWidth);
    // Compared only after the wall has shrunk, when the dock has been laid out; a window that had
    // grown to fit the dock would show here.
    QCOMPARE(mpWindow->size(), QSize(1045, 508));
    QVERIFY(inWindow(dock));
    QCOMPARE(controlsInWindow(), QStringList());

    QTest::mouseClick(mpWindow->form()->pushButton_toggleDock, Qt::LeftButton);
    QVERIFY(dock->isHidden());
    QTRY_COMPARE(wall->width(), wallWidth);
    QCOMPARE(mpWindow->size(), QSize(1045, 508));

    // Later tests expect the usual window size again.
    mpWindow->resize(1280, 800);
    QTRY_COMPARE(mpWindow->size(), QSize(1280, 800));
}

// A dome the dock steers, with a running tour: renamed in the site editor, its tour comes along
// in the dock and in the settings file, no longer running, and the dock steers the renamed device;
// deleted while its tour runs again, it is no longer steered and the tour ends.
void tst_MainWindow::domeDockFollowsEditedDevice()
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.portId = 1;
    host.rtspPort = 1;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("secret");
    auto *camera = new IPCamera(QStringLiteral("Dome3"), host);
    camera->setShape(1);
    const tpNetNode node = NetNode::adopt(camera);
    QVERIFY(gpSettingsDb->insert(node));
    // The database and the connections are filled separately: editing finds the node by name in
    // the database, while the dock's target is taken from the connections.
    mpWindow->connections()->addNode(node, false);
    auto *dock = mpWindow->findChild<tcDomeControlDock *>();
    QVERIFY(dock);
    tpSiteTours tours(new tcSiteTours(QStringLiteral("Dome3"), 0, 0));
    tpTour tour(new tsTour);
    tour->name = QStringLiteral("Tour_1");
    tour->setStep(0, 1, 5, 0);
    tours->addTour(tour);
    // put() hands the object to the store and save() writes it out. The dock goes on to use this
    // same object, which is why the test can watch the tour through its own pointer.
    dock->tourStore()->put(tours);
    QVERIFY(dock->tourStore()->save());
    mpWindow->setDomeTarget(mpWindow->connections()->getConnection(QStringLiteral("Dome3")), 0, 0, false);
    QVERIFY(dock->isTargetReady());
    auto *list = dock->findChild<QComboBox *>(QStringLiteral("comboBox_tour"));
    QCOMPARE(list->currentText(), QStringLiteral("Tour_1"));
    auto *run = dock->findChild<QPushButton *>(QStringLiteral("pushButton_tourRunStop"));
    run->click();
    QVERIFY(tours->isRunning());

    // Stands in for the user at the site editor: it types the new name, accepts and returns the
    // dialog's result. It must be set before the edit starts and is taken away right after it.
    tcSiteCommands::setDialogRunner([](ServerSiteDlg &dlg) {
        dlg.form()->edtSiteName->setText(QStringLiteral("GateDome"));
        dlg.accept();
        return dlg.result();
    });
    mpWindow->editNode(nodeJson(QStringLiteral("Dome3")));
    tcSiteCommands::setDialogRunner(nullptr);
    const tpNetNode renamed = gpSettingsDb->findNode(QStringLiteral("GateDome"));
    QVERIFY(renamed);
    QCOMPARE(dock->channelTours()->siteName(), QStringLiteral("GateDome"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentText(), QStringLiteral("Tour_1"));
    // Renamed away, its tour ended.
    QVERIFY(!tours->isRunning());
    QCOMPARE(run->text(), QStringLiteral("Run"));
    QStringList sites;
    for (const QJsonObject &row : gpSettingsDb->loadTours())
        sites << row.value(QStringLiteral("SiteName")).toString();
    // The tour has a single step and so a single row. A row left under "Dome3" would make the list
    // longer and fail the comparison.
    QCOMPARE(sites, QStringList{"GateDome"});
    QVERIFY(dock->isTargetReady());
    QCOMPARE(dock->findChild<QWidget *>(QStringLiteral("groupBox_SiteChannel"))->toolTip(), QStringLiteral("GateDome"));

    run->click();
    QVERIFY(tours->isRunning());
    mpWindow->removeNode(QStringLiteral("GateDome"));
    QVERIFY(!tours->isRunning());
    // -1 means that no further step is scheduled, so the tour cannot wake up later and command a
    // device that is gone.
    QCOMPARE(tours->pendingTickMs(), -1);
    QVERIFY(!dock->isTargetReady());
    QVERIFY(!dock->findChild<QWidget *>(QStringLiteral("dockWidgetContents"))->isEnabled());
    // The window's removeNode() is followed by a separate removal from the database. The pointer
    // held in renamed keeps the node alive, so its type name and uuid can still be read here.
    gpSettingsDb->removeNode(renamed->typeName(), QStringLiteral("GateDome"), renamed->uuid());
}

namespace {
// The presets asked of the camera behind the peer, in ascending order.
QStringList presetsAsked(const tcLighttpdPeer &aPeer)
{
    QStringList ids;
    for (const QString &line : aPeer.requestLog())
        if (line.contains(QStringLiteral("cmd=presetgoto")))
            ids << line.section(QStringLiteral("id="), 1);
    // Sorted as numbers: 2 comes before 11, whereas a plain string sort would put "11" first.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    return ids;
}

// The tours of the newest settings file on DomeH, DomeS and DomeZ: "site tour presets…" (the
// tours of devices that earlier tests deleted stay there).
QStringList toursInSettingsFile()
{
    const QStringList sites{"DomeH", "DomeS", "DomeZ"};
    const QStringList files = gpSettingsDb->listDatabaseFiles();
    if (files.isEmpty())
        return {};
    tcJsonDatabase file(files.first());
    // Both maps sort: the outer one by "site tour", the inner one by OrderIndex. The result
    // therefore does not depend on the row order in the file, and rows with presets 11, 12 and 1
    // at rising indices become "DomeH Tour_1 11 12 1".
    QMap<QString, QMap<int, QString>> tours;
    for (const tpJsonRow &row : file.rows(QStringLiteral("ToursTable")))
        if (sites.contains(row->value(QStringLiteral("SiteName")).toString()))
            tours[row->value(QStringLiteral("SiteName")).toString() + " " + row->value(QStringLiteral("TourName")).toString()]
                .insert(row->value(QStringLiteral("OrderIndex")).toInt(),
                        QString::number(row->value(QStringLiteral("Preset")).toInt()));
    QStringList out;
    for (auto it = tours.cbegin(); it != tours.cend(); ++it)
        out << it.key() + " " + it.value().values().join(' ');
    return out;
}
} // namespace

// DomeH (Tour_1 = presets 11, 12, 1) deleted from the site tree while its tour runs, DomeS
// (Tour_1 = 21, 22, 1) renamed "DomeH" and its tile clicked: the dock shows DomeS's tour, Run
// sends its presets to DomeS's camera, and "+" adds Tour_2 beside it in the settings file.
// Renamed on to DomeZ, the dock follows with both tours.
void tst_MainWindow::domeTakingDeletedDomesName()
{
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER(tcLighttpdPeer::missing() + QStringLiteral(" is missing"));
    const QString peerScript = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py");
    // One web server for each dome, each with its own request log, so that a command sent to the
    // wrong camera can be told apart.
    tcLighttpdPeer webH;
    tcLighttpdPeer webS;
    // The listeners are added before the servers start, and the returned ports become the domes'
    // addresses further down.
    const quint16 portH = webH.addListener(tcLighttpdPeer::eAuthDigest);
    const quint16 portS = webS.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(webH.start(peerScript), webH.output().constData());
    QVERIFY2(webS.start(peerScript), webS.output().constData());

    auto *dock = mpWindow->findChild<tcDomeControlDock *>();
    QVERIFY(dock);
    const QList<QPair<QString, quint16>> domes{{"DomeH", portH}, {"DomeS", portS}};
    for (const auto &dome : domes) {
        tsHostInfo host;
        host.ipAddr = QStringLiteral("127.0.0.1");
        host.portId = dome.second;
        host.rtspPort = 1;
        host.userId = QStringLiteral("admin");
        host.userPw = QStringLiteral("secret");
        auto *camera = new IPCamera(dome.first, host);
        camera->setShape(1);
        const tpNetNode node = NetNode::adopt(camera);
        QVERIFY(gpSettingsDb->insert(node));
        mpWindow->connections()->addNode(node, false);
        tpSiteTours tours(new tcSiteTours(dome.first, 0, 0));
        tpTour tour(new tsTour);
        tour->name = QStringLiteral("Tour_1");
        // The two tours share only the final preset 1. Any 11 or 12 thus belongs to the deleted
        // dome and any 21 or 22 to the renamed one.
        const int first = dome.first == "DomeH" ? 11 : 21;
        // The current number of steps serves as the next index, so each call appends: 21 goes to
        // step 0, 22 to step 1 and 1 to step 2.
        for (int preset : {first, first + 1, 1})
            tour->setStep(tour->steps.size(), preset, 1, 0);
        tours->addTour(tour);
        dock->tourStore()->put(tours);
    }
    QVERIFY(dock->tourStore()->save());
    QCOMPARE(toursInSettingsFile(), (QStringList{"DomeH Tour_1 11 12 1", "DomeS Tour_1 21 22 1"}));

    const int grid = mpWindow->gridDim();
    clickGrid(2);
    mpWindow->dropNodeOnViewer(tileAt(0), nodeJson(QStringLiteral("DomeH")));
    mpWindow->dropNodeOnViewer(tileAt(1), nodeJson(QStringLiteral("DomeS")));
    auto *list = dock->findChild<QComboBox *>(QStringLiteral("comboBox_tour"));
    auto *table = dock->findChild<QTableWidget *>(QStringLiteral("tableWidget_tour"));
    auto *run = dock->findChild<QPushButton *>(QStringLiteral("pushButton_tourRunStop"));
    auto *loop = dock->findChild<QCheckBox *>(QStringLiteral("checkBox_tourLoop"));
    const auto shown = [table] {
        QStringList presets;
        // Reading stops at the first row without an item, so empty rows at the end of the table do
        // not count as steps.
        for (int r = 0; r < table->rowCount() && table->item(r, 0); ++r)
            presets << table->item(r, 0)->text();
        return presets.join(' ');
    };
    QTest::mouseClick(tileAt(0).data(), Qt::LeftButton);
    QVERIFY(dock->isTargetReady());
    QCOMPARE(shown(), QStringLiteral("11 12 1"));
    // This pointer keeps the tours alive after their dome is deleted, so the test can still ask
    // whether they stopped.
    const tpSiteTours deleted = dock->channelTours();
    deleted->setTimeUnitMs(200);
    // With the loop on, the tour cannot finish by itself before the deletion, however long the
    // first command takes to arrive.
    loop->setChecked(true);
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(!presetsAsked(webH).isEmpty(), 60000);

    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    treeCommand(QStringLiteral("DomeH"), QStringLiteral("Delete"));
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::No; });
    QVERIFY(!deleted->isRunning());
    QVERIFY(!dock->isTargetReady());
    QCOMPARE(list->count(), 0);

    tcSiteCommands::setDialogRunner([](ServerSiteDlg &dlg) {
        dlg.form()->edtSiteName->setText(QStringLiteral("DomeH"));
        dlg.accept();
        return dlg.result();
    });
    treeCommand(QStringLiteral("DomeS"), QStringLiteral("Edit"));
    tcSiteCommands::setDialogRunner(nullptr);
    QVERIFY(gpSettingsDb->findNode(QStringLiteral("DomeH")));
    // The rows of the deleted dome must be gone and those of DomeS moved to the freed name. If old
    // rows survived under "DomeH", 11 and 12 would show up or mix with the new presets.
    QCOMPARE(toursInSettingsFile(), QStringList{"DomeH Tour_1 21 22 1"});

    // The renamed dome's tile is clicked.
    QTest::mouseClick(tileAt(1).data(), Qt::LeftButton);
    QVERIFY(dock->isTargetReady());
    QCOMPARE(list->currentText(), QStringLiteral("Tour_1"));
    QCOMPARE(shown(), QStringLiteral("21 22 1"));
    // The dock must use the very object the store keeps under the new name, not the tours of the
    // deleted dome that had the same name.
    QCOMPARE(dock->channelTours(), dock->tourStore()->get(QStringLiteral("DomeH"), 0, 0));

    // Run: what the runner commands, and what reaches the cameras (a go-to still unanswered
    // when the next one goes is given up, the last never).
    const tpSiteTours tours = dock->channelTours();
    // Created before Run is clicked, so that the first step is not missed.
    QSignalSpy steps(tours.data(), &tcSiteTours::sig_tourGoPreset);
    tours->setTimeUnitMs(200);
    // Without the loop the tour ends after its three steps, and the button's text going back to
    // "Run" marks that end.
    loop->setChecked(false);
    run->click();
    QTRY_COMPARE_WITH_TIMEOUT(run->text(), QStringLiteral("Run"), 20000);
    QStringList commanded;
    // The third argument of the signal is the step's index in the tour; the preset is looked up
    // through it, so index 1 gives 22.
    for (const QList<QVariant> &step : qAsConst(steps))
        commanded << QString::number(tours->findTour(QStringLiteral("Tour_1"))->steps.at(step.at(2).toInt()).preset);
    QCOMPARE(commanded, (QStringList{"21", "22", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(presetsAsked(webS).contains(QStringLiteral("1")), 60000);
    for (const QString &preset : presetsAsked(webS))
        QVERIFY2(commanded.contains(preset), qPrintable(preset));
    // The old camera may have received only presets of its own tour. A 21 or 22 in its log would
    // mean that the dock still commanded the deleted device.
    for (const QString &preset : presetsAsked(webH))
        QVERIFY2(QStringList({"11", "12", "1"}).contains(preset), qPrintable(preset));

    tcDomeControlDock::setTourEditorHook([](tcTourConfig *apDlg) {
        // The zero timer fires once the editor's event loop runs, when the dialog is ready to be
        // filled in. With the dialog as context the call is dropped if the dialog is destroyed
        // first.
        QTimer::singleShot(0, apDlg, [apDlg] {
            auto *steps = apDlg->findChild<QTableWidget *>(QStringLiteral("tableWidget_tour"));
            steps->setItem(0, 0, new QTableWidgetItem(QStringLiteral("5")));
            steps->setItem(0, 1, new QTableWidgetItem(QStringLiteral("10")));
            apDlg->slot_save_clicked();
        });
    });
    QTest::mouseClick(dock->findChild<QPushButton *>(QStringLiteral("pushButton_tourNew")), Qt::LeftButton);
    tcDomeControlDock::setTourEditorHook({});
    QCOMPARE(list->currentText(), QStringLiteral("Tour_2"));
    // The new tour has the one step with preset 5, and adding it must leave the rows of Tour_1 as
    // they were.
    QCOMPARE(toursInSettingsFile(), (QStringList{"DomeH Tour_1 21 22 1", "DomeH Tour_2 5"}));

    tcSiteCommands::setDialogRunner([](ServerSiteDlg &dlg) {
        dlg.form()->edtSiteName->setText(QStringLiteral("DomeZ"));
        dlg.accept();
        return dlg.result();
    });
    treeCommand(QStringLiteral("DomeH"), QStringLiteral("Edit"));
    tcSiteCommands::setDialogRunner(nullptr);
    // No tile is clicked this time: the dome is the dock's current target while it is renamed, so
    // the dock has to follow by itself.
    QVERIFY(dock->isTargetReady());
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentText(), QStringLiteral("Tour_1"));
    QCOMPARE(shown(), QStringLiteral("21 22 1"));
    QCOMPARE(dock->channelTours(), dock->tourStore()->get(QStringLiteral("DomeZ"), 0, 0));
    QCOMPARE(toursInSettingsFile(), (QStringList{"DomeZ Tour_1 21 22 1", "DomeZ Tour_2 5"}));

    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    treeCommand(QStringLiteral("DomeZ"), QStringLiteral("Delete"));
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::No; });
    // Brings back the grid size found at the start, after the renamed dome has been deleted.
    clickGrid(grid);
}

void tst_MainWindow::f11TogglesFullScreen()
{
    mpWindow->activateWindow();
    QTest::keyClick(mpWindow, Qt::Key_F11);
    QTRY_VERIFY(mpWindow->windowState() & Qt::WindowFullScreen);
    QVERIFY(!mpWindow->statusBarWidget()->isVisible());
    QVERIFY(!mpWindow->form()->tabControlPanel->isVisible());
    // A repeated press does nothing; the next real one returns.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(mpWindow, &repeat);
    QVERIFY(mpWindow->windowState() & Qt::WindowFullScreen);
    // Keys reaching the page area go to the window.
    QTest::keyClick(mpWindow->layoutMgr()->scrollArea(), Qt::Key_F11);
    QTRY_VERIFY(!(mpWindow->windowState() & Qt::WindowFullScreen));
    QVERIFY(mpWindow->statusBarWidget()->isVisible());
}

void tst_MainWindow::closingWritesSettingsFile()
{
    const QString dir = CqlDb::dataDir();
    const QSet<QString> before = QDir(dir).entryList({"*.json"}, QDir::Files).toSet();
    QTest::qWait(1100); // a new second, so the file written now has a new name
    // Closing does not delete the window, so its form can still be read below for comparison with
    // the stored values.
    QVERIFY(mpWindow->close());
    QVERIFY(!gpSettingsDb->value(QStringLiteral("geometry")).toString().isEmpty());
    QVERIFY(!gpSettingsDb->value(QStringLiteral("splitter")).toString().isEmpty());
    // The tab index is stored as text, so the current index is turned into a string first.
    QCOMPARE(gpSettingsDb->value(QStringLiteral("tabindex")).toString(),
             QString::number(mpWindow->form()->tabControlPanel->currentIndex()));
    const QStringList after = QDir(dir).entryList({"*.json"}, QDir::Files);
    bool found = false;
    for (const QString &name : after) {
        QFile f(QDir(dir).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // One file that holds the splitter key is enough; each file must still open for reading.
        found = found || f.readAll().contains("\"splitter\"");
    }
    QVERIFY2(found, qPrintable(after.join(' ')));
}

// Creates the QApplication the widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
