/*
 * Runs the main window: it turns the operator's clicks, keys and drops into calls on the layout
 * manager, the device connections, the playback controller and the status bar. The constructor
 * builds just the widgets; the first show restores the saved geometry and starts a short timer,
 * and slot_startup then creates the connections, layout manager and keeper, so methods that can
 * run earlier test those pointers. Live and playback are two modes of one wall, told apart by
 * isPlaybackActive, and a switch stops the tiles and connections of one before the other starts.
 * Steps that would end running captures ask the operator first and change nothing on No. Grid and
 * layout changes pass through refreshLayout, which brings the title, grid buttons and page count
 * back in line with the current layout.
 */
#include "mainwindow.h"

#include "aboutdlg.h"
#include "audiooutput.h"
#include "bulkupdateshook.h"
#include "camerainfo.h"
#include "clipexporter.h"
#include "connections.h"
#include "connectionsadapter.h"
#include "connectionspool.h"
#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "desktopopener.h"
#include "deviceinfo.h"
#include "diagnosticdlg.h"
#include "dvrecorder.h"
#include "exporthook.h"
#include "hscrollframe.h"
#include "layoutdlg.h"
#include "layoutkeeper.h"
#include "layoutstree.h"
#include "logging.h"
#include "messagebox.h"
#include "netnode.h"
#include "preferencesdlg.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "settingsbackup.h"
#include "sitecommands.h"
#include "slider.h"
#include "uiforms.h"
#include "videonode.h"
#include "videoviewer.h"
#include "videowidget.h"
#include "windowparts.h"

#include <QCloseEvent>
#include <QDir>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDockWidget>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

// These flags hold their initial values until slot_startup reads the stored ones. The menu slots
// change them in memory, and slot_saveDiagSettings is what writes them back, so an unsaved change
// is gone after a restart.
bool gbShowVideoStats = false;
bool gbUseFrameBuffer = true;
bool gbHiliteGridBtns = false;

// The registry is a function-local static, so it exists from the first call on, whatever the order
// in which other static objects are set up. A maker left empty means that part of the window is
// not created, which is why the window tests each part's pointer before use.
tsWindowPartMakers &windowPartMakers()
{
    static tsWindowPartMakers makers;
    return makers;
}

namespace {

const QString kResourcePrefix = QStringLiteral(":/CQClient/resources/");

// Without a settings database this gives a null JSON value. The typed readers below then fall
// through to their default, so callers need no test of their own.
QJsonValue setting(const QString &astrKey)
{
    return gpSettingsDb ? gpSettingsDb->value(astrKey) : QJsonValue();
}

// A stored text or boolean/number value read as bool.
bool settingBool(const QString &astrKey, bool abDefault)
{
    // The type decides the reading. Text counts as true when it is exactly "true" or "1"; any
    // other text, such as "yes" or "TRUE", gives false and not abDefault. The default is kept for
    // values that are neither boolean, text nor number, such as a key that was not stored.
    const QJsonValue v = setting(astrKey);
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString() == QLatin1String("true") || v.toString() == QLatin1String("1");
    // toInt gives 0 for a number with a fraction, so 2 reads as true but 0.5 as false.
    if (v.isDouble())
        return v.toInt() != 0;
    return abDefault;
}

// Accepts a number or text that is a whole number: 12 and "12" both give 12. Text such as "12px",
// a boolean or a missing key fails the parse and gives aiDefault, while a stored number with a
// fraction gives 0, since toInt falls back to 0 and not to aiDefault.
int settingInt(const QString &astrKey, int aiDefault)
{
    const QJsonValue v = setting(astrKey);
    if (v.isDouble())
        return v.toInt();
    bool ok = false;
    const int n = v.toString().toInt(&ok);
    return ok ? n : aiDefault;
}

// With exports or live captures running, asks before going on; true when none run or the answer is Yes.
bool confirmWhileExporting(QWidget *apParent, const QString &astrTitle, const QString &astrText)
{
    // The count covers the exports and captures of the whole process, not those of one device or
    // page. astrText needs a %1, which is replaced by it.
    const int active = tcClipExporter::activeExports();
    if (active <= 0)
        return true;
    // No is the default button, so pressing Enter without reading leaves the captures running.
    return tnMsgBox::warning(apParent, astrTitle, astrText.arg(active), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) == QMessageBox::Yes;
}

// How long closing waits for the clips of ended exports and captures to be finished.
constexpr int kExitWaitMs = 120000;

// Every export and live capture counted ends now, and the close waits until each clip is finished
// under its name: nothing of the process runs once the window has closed.
void endExportsForExit()
{
    // Both closeEvent and the destructor come through here. The test makes the second call return
    // at once when the first has already ended everything.
    if (tcClipExporter::activeExports() > 0)
        tcClipExporter::endAll(kExitWaitMs);
}

// The %1 is filled in two ways: confirmWhileExporting puts in the process-wide count,
// endDeviceCaptures the number of captures on one device.
const char *const kInterruptCaptures =
    "This action will interrupt %1 live capture(s) in progress. Are you sure you want to continue?";

// The reverse of what closeEvent does when it stores the window's byte arrays as base64 text. A
// missing key gives an empty array, which showEvent takes as nothing to restore.
QByteArray fromBase64Setting(const QString &astrKey)
{
    const QByteArray text = setting(astrKey).toString().toUtf8();
    return text.isEmpty() ? QByteArray() : QByteArray::fromBase64(text);
}

} // namespace

// ---------------------------------------------------------------- video area frame

HScrollFrame::HScrollFrame(QWidget *apParent) : QFrame(apParent) {}

void HScrollFrame::resizeEvent(QResizeEvent *apEvent)
{
    // The frame takes its new size first, then the layout manager fits the page area to it. No
    // manager is set before slot_startup, and the destructor takes it away again, so resizes
    // outside that span stop here.
    QFrame::resizeEvent(apEvent);
    if (mpLayoutMgr)
        mpLayoutMgr->resizePageArea(true);
}

// ---------------------------------------------------------------- construction

MainWindow::MainWindow(QWidget *apParent) : tcMainWindowBase(apParent)
{
    mpImageOwner = new QObject(this);
    // The device-information document: local or compiled-in, then the update server's when configured.
    tcDeviceInfo::loadLocal();
    mpDeviceInfo = new tcDeviceInfo(this);
    mpDeviceInfo->startDownload();
    VideoWidget::setEmptyViewRenderer(kResourcePrefix + QStringLiteral("TarvoTech_White_50pct.svg"), mpImageOwner);
    VideoWidget::setLoadingRenderer(kResourcePrefix + QStringLiteral("TarvoTech_Load.svg"), mpImageOwner);

    mpUi = new Ui_MainWindow;
    mpUi->setupUi(this);
    // Hidden until it is known whether it applies: showEvent sets it from the bulk_updates
    // setting, and slot_helpAbout sets it again from the About dialog's result.
    mpUi->action_bulkupdates->setVisible(false);

    connect(mpUi->action_serverSites, &QAction::triggered, this, &MainWindow::slot_serverSites);
    connect(mpUi->action_barGettingStarted, &QAction::triggered, this, &MainWindow::slot_gettingStarted);
    connect(mpUi->action_barLayouts, &QAction::triggered, this, &MainWindow::slot_newLayout);
    connect(mpUi->action_barNewSequence, &QAction::triggered, this, &MainWindow::slot_openSeqDlg);
    connect(mpUi->action_userManual, &QAction::triggered, this, &MainWindow::slot_userManual);
    connect(mpUi->action_openDiagnosticMonitor, &QAction::triggered, this, &MainWindow::slot_openDiagnosticMonitor);
    // An empty widget that may grow takes up the toolbar's spare width, which pushes the Getting
    // Started action and those after it to the far end.
    auto *stretch = new QWidget(mpUi->mainToolBar);
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mpUi->mainToolBar->insertWidget(mpUi->action_barGettingStarted, stretch);
    connect(mpUi->pushButton_toggleDock, &QPushButton::clicked, this, &MainWindow::slot_pushButtonTogglePTZDock);

    mpStatusBar = new StatusBar(this);
    mpUi->verticalLayout->addWidget(mpStatusBar);
    connect(mpStatusBar, &StatusBar::sig_layoutClicked, this, &MainWindow::slot_gridClicked);
    connect(mpStatusBar, &StatusBar::sig_playbackClicked, this, &MainWindow::slot_playbackClicked);
    connect(mpStatusBar, &StatusBar::sig_liveClicked, this, &MainWindow::slot_liveClicked);
    connect(mpStatusBar, &StatusBar::sig_audioClicked, this, &MainWindow::slot_audioClicked);
    connect(mpStatusBar, &StatusBar::sig_sliderChanged, this, &MainWindow::slot_sliderChanged);
    connect(mpStatusBar, &StatusBar::sig_pageChanged, this, &MainWindow::slot_pageChanged);
    connect(mpStatusBar, &StatusBar::sig_fullScreenClicked, this, &MainWindow::slot_enableFullScreen);

    connect(mpUi->action_newSequence, &QAction::triggered, this, &MainWindow::slot_openSeqDlg);
    // The menu stays out of sight until slot_gettingStarted runs with Shift and Ctrl held down.
    mpUi->menuDiagnostics->menuAction()->setVisible(false);

    // The three hooks belong together: the casts in the second and third are valid because the
    // first one creates each dialog as a tcCameraInfo. Changing the class created means changing
    // the casts as well.
    VideoViewer::setCameraInfoHooks(
        {[](QWidget *apParent) -> QDialog * { return new tcCameraInfo(apParent); },
         [](QDialog *d, const QString &site, const QString &chan) {
             static_cast<tcCameraInfo *>(d)->setNames(site, chan);
         },
         [](QDialog *d, const tsCameraInfo &i) {
             static_cast<tcCameraInfo *>(d)->setInfo(i.codec, i.width, i.height, i.frameRate, i.audioBytesPerSecond);
         }});
    tcConnectionsPool::installTileHooks();
    tcDiagnosticDlg::setStreamCounters(&tcRTSPStream::streamCount, &tcRTSPStream::socketCount,
                                       &tcRTSPStream::receivingStreamCount);
    setWindowTitle(tnConst::kProductName);
    mpAudio = tcAudioOutput::instance();
}

MainWindow::~MainWindow()
{
    endExportsForExit(); // a quit that did not come through closing the window (a restore's restart)
    tcAudioOutput::stopThread();
    mpAudio = nullptr;
    delete mpImageOwner;
    mpImageOwner = nullptr;
    // The tiles go before the window's widgets they sit in.
    if (mpLayoutMgr) {
        if (const tpLayoutRecord layout = mpLayoutMgr->currentLayout())
            for (const tpVideoViewer &tile : LayoutTiles(*layout).allViewers())
                LayoutMgr::parkViewer(tile);
        // The frame and the tree are handed empty pointers before the manager is reset further
        // down. Otherwise a resize during teardown would still be passed on to it by
        // HScrollFrame::resizeEvent.
        mpUi->frame_videos->setLayoutMgr({});
        mpUi->treeWidget_layouts->init({}, {});
    }
    // This frees the holder of the widget pointers, not the widgets, which are children of the
    // window and go with its base class. Setting the pointer to null makes videoFrame return null
    // from now on.
    delete mpUi;
    mpUi = nullptr;
    mbaDeviceInfo.clear();
    mSelectedNode = QJsonObject();
    // The layout manager goes first, then the adapter and the pool, and last the connections that
    // those two were created on.
    mpLayoutMgr.reset();
    mpAdapter.reset();
    mpPool.reset();
    mpConnections.reset();
    // Tiles and workers released above go now, while the window's parts still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------- show and start-up

void MainWindow::showEvent(QShowEvent *apEvent)
{
    // This runs at each show of the window. The bulk update action is refreshed every time, while
    // everything after the mbFirstShow test happens once, so hiding and showing the window again
    // does not move it or start it up twice.
    tcMainWindowBase::showEvent(apEvent);
    mpUi->action_bulkupdates->setVisible(settingBool(QStringLiteral("bulk_updates"), false));
    if (!mbFirstShow)
        return;
    const QByteArray geometry = fromBase64Setting(QStringLiteral("geometry"));
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    // The 0 is the state version and must equal the one given to saveState in closeEvent; on a
    // mismatch Qt refuses to restore the state.
    const QByteArray state = fromBase64Setting(QStringLiteral("winstate"));
    if (!state.isEmpty())
        restoreState(state, 0);
    const QByteArray splitter = fromBase64Setting(QStringLiteral("splitter"));
    if (!splitter.isEmpty()) {
        mpUi->splitter->restoreState(splitter);
    } else {
        // With no stored splitter position the left side gets a quarter of the width: a window
        // 1200 wide is split into 300 and 900.
        const int w = width() / 4;
        mpUi->splitter->setSizes({w, 3 * w});
    }
    // Geometry saved in full screen brings the full screen state back, but slot_enableFullScreen
    // has not run, so the bars are still visible and mbWasMaximized is not set. Showing the window
    // maximized avoids that half-way state.
    mbFirstShow = false;
    if (windowState() & Qt::WindowFullScreen)
        showMaximized();
    // The delay lets the event loop show the window before the start-up work begins. Until the
    // timer fires there are no connections, no layout manager and no keeper.
    QTimer::singleShot(100, this, &MainWindow::slot_startup);
}

void MainWindow::slot_startup()
{
    // The flags and the log mask are read first, then copied to the menu checks, so the menu
    // agrees with them from the start.
    gbShowVideoStats = settingBool(QStringLiteral("show_videostats"), false);
    gbUseFrameBuffer = settingBool(QStringLiteral("use_framebuffer"), true);
    gbHiliteGridBtns = settingBool(QStringLiteral("hilite_gridbtns"), false);
    VideoViewer::setRecordFrames(settingInt(QStringLiteral("record frames"), 0));
    // A mask that was already set before start-up wins; the stored one is used just when the mask
    // is still 0.
    if (gnLogMask == 0)
        gnLogMask = settingInt(tnConst::kDebugMask, 0);
    syncLoggingChecks();
    mpUi->action_showVideoStats->setChecked(gbShowVideoStats);
    mpUi->action_useFrameBuffer->setChecked(gbUseFrameBuffer);
    mpUi->action_hiliteGridBtns->setChecked(gbHiliteGridBtns);

    // The connections come first because the adapter and the pool are both created on them.
    mpConnections = QSharedPointer<Connections>::create();
    mpAdapter = QSharedPointer<tcConnectionsAdapter>::create(mpConnections);
    mpPool = QSharedPointer<tcConnectionsPool>::create(mpConnections);
    mpUi->treeWidget_sites->setConnections(mpAdapter);

    // The maker may be missing or return nothing. Playback is then unavailable for now, and
    // slot_playbackClicked tries the maker once more.
    if (windowPartMakers().playController)
        mpPlayController = windowPartMakers().playController(this);
    // Connected by name because the controller is reached through a plain QObject. The compiler
    // does not check such a pair: a signature that no longer matches shows up as a run-time
    // warning and a button that does nothing.
    if (mpPlayController)
        connect(mpStatusBar, SIGNAL(sig_playerButtonClicked(int)), mpPlayController->object(),
                SLOT(slot_playerButtonClicked(int)));
    mpStatusBar->init(mpUi->splitter);

    // The stored start choice steers two steps: the "all" mode runs connectAll further down, and
    // either mode passes true to the layout manager's init. With another value, or none stored,
    // both flags are false.
    const QString mode = setting(tnConst::kConnection).toString();
    const bool all = mode == tnConst::kConnectAll;
    const bool layoutMode = mode == tnConst::kConnectLayout;
    mpConnections->load(false);

    mpLayoutMgr = QSharedPointer<LayoutMgr>::create(gpSettingsDb ? gpSettingsDb->layoutsMap()
                                                                 : QSharedPointer<tmLayouts>());
    // The frame and the tree get the manager before init runs, as init is given both of them. The
    // keeper comes after, since it works on the manager and the tree, and it reaches back to the
    // window through its two callbacks: one for a renamed layout, one to show a layout.
    mpUi->frame_videos->setLayoutMgr(mpLayoutMgr);
    mpUi->treeWidget_layouts->init(mpConnections, mpLayoutMgr);
    mpLayoutMgr->init(mpUi->frame_videos, mpUi->treeWidget_layouts, all || layoutMode);
    mpKeeper = QSharedPointer<tcLayoutKeeper>::create(mpLayoutMgr.data(), mpUi->treeWidget_layouts);
    mpKeeper->mfRenamed = [this](const QString &a, const QString &b) { onLayoutRenamed(a, b); };
    mpKeeper->mfShow = [this](const QString &n, bool start) { loadLayout(n, start); };
    mpUi->treeWidget_layouts->setKeeper(mpKeeper.data());
    // The tree's Connect or Disconnect stays with the device's tiles: an edit starts them, or not.
    mpAdapter->mfAsked = [this](const QString &astrName, bool abConnect) {
        if (mpKeeper)
            mpKeeper->setNodeTilesWanted(astrName, abConnect);
    };
    // A Refresh takes the device's streams down: its captures end only when the operator agrees.
    mpAdapter->mfMayRefresh = [this](const QString &astrName) { return endDeviceCaptures(astrName); };
    // Hooked up before connectAll below, so the keeper also hears of a device that connects
    // straight away.
    connect(mpConnections.data(), &Connections::sig_nodeConnected, mpKeeper.data(),
            &tcLayoutKeeper::slot_nodeConnected);
    connect(mpConnections.data(), &Connections::sig_nodeRemoved, mpKeeper.data(), &tcLayoutKeeper::slot_nodeRemoved);
    // Without connecting, the start layout keeps its sources on idle tiles.
    if (all)
        mpConnections->connectAll();
    refreshLayout();

    if (windowPartMakers().domeDock)
        mpDomeDock = windowPartMakers().domeDock(this);
    if (mpDomeDock && mpDomeDock->widget()) {
        addDockWidget(Qt::RightDockWidgetArea, mpDomeDock->widget());
        // The dock starts hidden, and the arrow set on the button next is the one
        // slot_pushButtonTogglePTZDock uses for the hidden state. The two must stay in step.
        mpDomeDock->widget()->hide();
    }
    mpUi->pushButton_toggleDock->setText(QStringLiteral("\u25c4"));
    if (windowPartMakers().sequences)
        mpSeqMgmt = windowPartMakers().sequences(this);

    // With devices present, the tab saved by closeEvent is opened. Without a saved one it is tab 1
    // when there is at least one layout, else tab 0. With no devices at all, the dialog for adding
    // one is started instead.
    if (mpUi->treeWidget_sites->topLevelItemCount() > 0) {
        const QString tab = setting(QStringLiteral("tabindex")).toString();
        const int index = !tab.isEmpty() ? tab.toInt() : (mpUi->treeWidget_layouts->topLevelItemCount() > 0 ? 1 : 0);
        mpUi->tabControlPanel->setCurrentIndex(index);
    } else {
        slot_serverSites();
    }
    mpUi->treeWidget_sites->collapseAll();
    LOG_USER << tnConst::kProductName << "loaded" << QDateTime::currentDateTime();
}

// ---------------------------------------------------------------- modes

void MainWindow::slot_liveClicked(bool afChecked)
{
    // Only a change to checked switches the mode; the button going off has no effect.
    // confirmLiveSwitch calls this slot directly with true.
    if (!afChecked)
        return;
    LOG_USER << "live clicked";
    if (!isPlaybackActive()) {
        // Live already: no tile restarts, no capture ends, a stopped tile stays stopped.
        showWallMode();
        return;
    }
    showMessage(QStringLiteral("Live mode started"), 5);
    mpStatusBar->setRecordBar(QByteArray());
    mpStatusBar->enterLive();
    // The order matters. The playback streams stop first, then the controller, and only then do
    // the tiles start again: while the controller is still active, connectPlaybackSignals would
    // hook the new live workers up to it.
    stopAllStreams(false);
    if (mpPlayController)
        mpPlayController->stopPlayback();
    if (const tpLayoutRecord layout = currentLayout())
        LayoutTiles(*layout).setStreamingAll(true, true);
    // Undoes the locks slot_playbackClicked sets on both trees and on tab 2. A control locked
    // there has to be released here too.
    mpUi->treeWidget_sites->setEnabled(true);
    mpUi->treeWidget_layouts->setEnabled(true);
    mpUi->tabControlPanel->setTabEnabled(2, true);
}

// True means that the wall is live, either because it was already or because the operator agreed
// and the switch has been made before this returns. On false nothing has changed and the caller
// must give up its command.
bool MainWindow::confirmLiveSwitch(const QString &astrPrefix)
{
    if (!isPlaybackActive())
        return true;
    const auto answer = tnMsgBox::question(
        this, QStringLiteral("Switch to Live mode?"),
        astrPrefix + QStringLiteral(" will shut down playback mode and reconnect the current layout to live "
                                    "streams. Continue?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    slot_liveClicked(true);
    return true;
}

void MainWindow::slot_playbackClicked(bool afChecked)
{
    if (!afChecked)
        return;
    LOG_USER << "playback clicked";
    // This pointer keeps the layout alive through the date dialog, and the later steps work on the
    // same layout that was checked here.
    const tpLayoutRecord layout = currentLayout();
    // The first test that fails supplies the text. The last branch of the chain is no refusal: it
    // makes the controller if start-up got none, and the separate test after the chain looks at
    // the outcome.
    QString refusal;
    if (!layout)
        refusal = QStringLiteral("Select a layout to search for recordings");
    else if (LayoutTiles(*layout).pageNodes().isEmpty())
        refusal = QStringLiteral("Current Layout has no video source for playback");
    else if (!mpPlayController && windowPartMakers().playController)
        mpPlayController = windowPartMakers().playController(this);
    if (refusal.isEmpty() && !mpPlayController)
        refusal = QStringLiteral("Playback is not available in this build");
    if (!refusal.isEmpty()) {
        showMessage(refusal, 5);
        // A playback that runs goes on: the bar keeps showing it.
        if (isPlaybackActive())
            showWallMode();
        else
            mpStatusBar->enterLive();
        return;
    }
    // The captures end once playback starts: a cancelled date dialog interrupts none.
    bool endCaptures = false;
    if (tcClipExporter::activeExports() > 0) {
        if (!confirmWhileExporting(this, QStringLiteral("Active Captures Running"),
                                   QLatin1String(kInterruptCaptures))) {
            // The click has already checked the Playback button, so after a No the buttons are set
            // back to the mode that really runs.
            showWallMode();
            return;
        }
        endCaptures = true;
    }
    // Taken before the dialog opens, as it decides what a cancel means: return to live if nothing
    // was playing, or carry on with the running playback.
    const bool wasActive = mpPlayController->isActive();
    QDateTime when;
    QByteArray bar;
    if (mpPlayController->runDateDialog(this, layout, when, bar)) {
        if (wasActive)
            LOG_USER << "playback restart/time selected" << when;
        else
            LOG_USER << "playback started";
        // Everything live is taken down before startPlayback: first the captures the operator
        // agreed to end, then the sequence, the tiles and the connections. The trees and tab 2
        // stay locked until slot_liveClicked releases them.
        if (endCaptures)
            mpLayoutMgr->endCaptures();
        stopSequence();
        stopAllStreams(false);
        mpUi->treeWidget_sites->setEnabled(false);
        mpUi->treeWidget_layouts->setEnabled(false);
        mpUi->tabControlPanel->setTabEnabled(2, false);
        mpStatusBar->showMessage(QStringLiteral("Establishing Playback Connections..."), 5);
        mpPlayController->startPlayback(when, true);
        // Floating viewers are taken off the number of played nodes: 6 played nodes with 2
        // floating viewers give 4.
        mpStatusBar->enterPlayback(when,
                                   mpPlayController->playedNodeCount() - LayoutTiles(*layout).floatingViewerCount(),
                                   mpPlayController->pendingSearches());
        mpStatusBar->setRecordBar(bar);
        // Selecting the node that is selected already, without touching the tree or the highlight,
        // serves to run updateRecordBar, which can replace the bar from the dialog. It comes after
        // enterPlayback has handed over the new time, because updateRecordBar takes its day from
        // the status bar.
        selectNode(mSelectedNode, false, false);
        refreshLayout();
        // Each restart of playback passes this line again. The unique flag keeps a speed change
        // from reaching the status bar several times.
        connect(mpPlayController->object(), SIGNAL(sig_speedChanged(int)), mpStatusBar, SLOT(slot_speedChanged(int)),
                Qt::UniqueConnection);
    } else if (!wasActive) {
        // Nothing was stopped: the wall stays as it is, each tile playing or idle as the operator left it.
        LOG_USER << "playback cancelled";
        LayoutMgr::closeFloatingViewers(layout);
        mpPlayController->stopPlayback();
        mpStatusBar->setRecordBar(QByteArray());
        mpStatusBar->enterLive();
    } else {
        LOG_USER << "playback restart/time selection cancelled";
        showWallMode();
    }
}

// Brings the status bar back in line with the real mode after a refused or needless click. If the
// wall is live but the bar still shows playback, the bar makes the full change; otherwise
// correcting the checked button is enough.
void MainWindow::showWallMode()
{
    const bool playback = isPlaybackActive();
    if (!playback && mpStatusBar->isPlaybackMode())
        mpStatusBar->enterLive();
    else
        mpStatusBar->setLiveChecked(!playback);
}

void MainWindow::slot_sliderChanged(int aiValue)
{
    if (!mpPlayController)
        return;
    // The slider value is in seconds from midnight: 3661 is logged as 01:01:01.
    LOG_USER << "playback slider changed:" << QTime(0, 0).addSecs(aiValue).toString(QStringLiteral("HH:mm:ss"));
    mpPlayController->jumpToTime(aiValue);
}

void MainWindow::slot_pageChanged(int)
{
    // With nothing selected the bar covers the nodes of the whole layout, so turning a page does
    // not alter it. With a selection it depends on the nodes selected on the page.
    if (!mSelectedNode.isEmpty())
        updateRecordBar();
}

void MainWindow::slot_audioClicked(bool afChecked)
{
    if (mpAudio)
        mpAudio->setStarted(afChecked);
}

// ---------------------------------------------------------------- full screen and keys

void MainWindow::slot_enableFullScreen()
{
    // Read before showFullScreen changes the window state. slot_disableFullScreen uses it to
    // choose between a maximized and a normal window.
    mbWasMaximized = isMaximized();
    mpUi->tabControlPanel->hide();
    mpUi->mainToolBar->hide();
    mpUi->menuBar->hide();
    mpUi->pushButton_toggleDock->hide();
    mpStatusBar->hide();
    if (mpDomeDock)
        mpDomeDock->setFloatingMargins(false);
    showFullScreen();
}

void MainWindow::slot_disableFullScreen()
{
    mpUi->tabControlPanel->show();
    mpUi->mainToolBar->show();
    mpUi->menuBar->show();
    mpUi->pushButton_toggleDock->show();
    mpStatusBar->show();
    if (mpDomeDock)
        mpDomeDock->setFloatingMargins(true);
    if (mbWasMaximized)
        showMaximized();
    else
        showNormal();
}

void MainWindow::toggleFullScreen()
{
    if (windowState() & Qt::WindowFullScreen)
        slot_disableFullScreen();
    else
        slot_enableFullScreen();
}

void MainWindow::keyPressEvent(QKeyEvent *apEvent)
{
    // Repeats from a held key are not acted on, or the window would flip in and out of full screen
    // for as long as F11 is down.
    if (apEvent->key() == Qt::Key_F11 && !apEvent->isAutoRepeat()) {
        toggleFullScreen();
        return;
    }
    tcMainWindowBase::keyPressEvent(apEvent);
}

// Gives another object that received a key press a way to pass it on, so that F11 works from there
// too.
void MainWindow::handleKeyPress(QKeyEvent *apEvent)
{
    keyPressEvent(apEvent);
}

void MainWindow::wheelEvent(QWheelEvent *apEvent)
{
    apEvent->ignore();
}

// ---------------------------------------------------------------- closing

void MainWindow::closeEvent(QCloseEvent *apEvent)
{
    LOG_USER << "main window" << "closeEvent";
    if (!confirmWhileExporting(this, QStringLiteral("Active Exports Running"),
                               QStringLiteral("There are currently %1 export(s) and/or live capture(s) in progress. "
                                              "Are you sure you want to continue?"))) {
        // Ignoring the event keeps the window open. Nothing has been ended or stored at this
        // point, so the exports and captures simply go on.
        apEvent->ignore();
        return;
    }
    endExportsForExit();
    if (gpSettingsDb) {
        // Stored as text on purpose: slot_startup reads the value with toString, which gives an
        // empty string for a JSON number, and the saved tab would be passed over.
        gpSettingsDb->setValue(QStringLiteral("tabindex"), QString::number(mpUi->tabControlPanel->currentIndex()));
        gpSettingsDb->setValue(QStringLiteral("geometry"), QString::fromLatin1(saveGeometry().toBase64()));
        gpSettingsDb->setValue(QStringLiteral("winstate"), QString::fromLatin1(saveState(0).toBase64()));
        gpSettingsDb->setValue(QStringLiteral("splitter"),
                               QString::fromLatin1(mpUi->splitter->saveState().toBase64()), true);
        gpSettingsDb->saveAll();
    }
    apEvent->accept();
}

// ---------------------------------------------------------------- accessors

QSharedPointer<tcConnectionsInterface> MainWindow::connectionManager() const
{
    return mpConnections;
}

QSharedPointer<tcTileStreamPool> MainWindow::tileStreamPool() const
{
    return mpPool;
}

// Empty before slot_startup has made the layout manager and whenever the manager has no current
// layout, so callers must test it. The shared pointer they hold keeps the layout alive while a
// dialog is open or another layout is loaded.
QSharedPointer<LayoutRecord> MainWindow::currentLayout() const
{
    return mpLayoutMgr ? mpLayoutMgr->currentLayout() : QSharedPointer<LayoutRecord>();
}

QWidget *MainWindow::videoFrame() const
{
    return mpUi ? mpUi->frame_videos : nullptr;
}

// A missing controller counts as live. Code that gets true from here may use mpPlayController
// without testing it again, as isPlaybackPaused does.
bool MainWindow::isPlaybackActive() const
{
    return mpPlayController && mpPlayController->isActive();
}

bool MainWindow::isPlaybackPaused() const
{
    return isPlaybackActive() && mpPlayController->isPaused();
}

void MainWindow::exportRecording(const QString &astrNode, int aiSite, int aiChannel, VideoViewer *apTile)
{
    // The opener is a function registered elsewhere and may be empty; the request is then logged
    // and dropped.
    const tfExportOpener &open = exportOpener();
    if (!open) {
        qWarning() << "Warning:" << this << "exportRecording" << "export is not available";
        return;
    }
    open(astrNode, aiSite, aiChannel, apTile);
}

QObject *MainWindow::playbackController() const
{
    return mpPlayController ? mpPlayController->object() : nullptr;
}

bool MainWindow::sequenceRunning() const
{
    return mpSeqMgmt && mpSeqMgmt->isRunning();
}

// ---------------------------------------------------------------- services to the wall

bool MainWindow::allowHighRes(int aiHeight, bool abHoldsHigh)
{
    // Two tests decide on the high stream: the tile must be at least the minimum height, and the
    // number of tiles on the current page that use a high stream must be below the limit. Tiles on
    // other pages are not counted.
    const int minHeight = settingInt(tnConst::kHirezMinHeight, 500);
    if (aiHeight < minHeight)
        return false;
    const int maxViewers = settingInt(tnConst::kHirezMaxViewers, 4);
    int count = 0;
    const tpLayoutRecord layout = currentLayout();
    if (maxViewers != 0 && layout) {
        const int n = layout->pageCellCount(layout->page, true);
        for (int i = 0; i < n; ++i) {
            const tpVideoViewer tile = LayoutTiles(*layout).viewerAt(i);
            if (tile && tile->hasStream(false) && tile->useHighStream())
                ++count;
        }
    }
    // A tile that already holds a high stream must not count against itself. With a limit of 4 and
    // 4 tiles on high, one of those four gets 3 < 4 and keeps it, while a fifth gets 4 < 4 and is
    // refused.
    return (count - (abHoldsHigh ? 1 : 0)) < maxViewers;
}

void MainWindow::setDomeTarget(QSharedPointer<HttpConnection> apConnection, int aiSite, int aiChannel, bool abFlag)
{
    if (mpDomeDock)
        mpDomeDock->setTarget(apConnection, aiSite, aiChannel, abFlag);
}

void MainWindow::stopSequence()
{
    if (mpSeqMgmt)
        mpSeqMgmt->stopSequence();
}

void MainWindow::connectPlaybackSignals(RTSPStreamer *apWorker, VideoViewer *apTile)
{
    // In live mode there is nothing to hook up. The order in which callers start things therefore
    // matters: the controller must be active before a playback worker is started.
    if (!isPlaybackActive() || !apWorker)
        return;
    QObject *ctrl = mpPlayController->object();
    // A worker started again (a late start, a restart) is hooked up again: each tick and each clip's
    // end must reach its receiver once.
    const auto once = Qt::UniqueConnection;
    // The tile shows its stream's moment; the status bar shows the wall's, which the controller keeps.
    if (apTile)
        connect(apWorker, SIGNAL(sig_playTime(QDateTime)), apTile, SLOT(slot_playTime(QDateTime)), once);
    connect(ctrl, SIGNAL(sig_playTimer(int, int)), apWorker, SLOT(slot_playTimer(int, int)), once);
    connect(apWorker, SIGNAL(sig_goodbye(int, int)), ctrl, SLOT(slot_nextClip(int, int)), once);
    connect(apWorker, SIGNAL(sig_playbackLost(int, int, QString)), ctrl, SLOT(slot_streamLost(int, int, QString)),
            once);
    connect(apWorker, SIGNAL(sig_playResponse(QString, int)), ctrl, SLOT(slot_playResponse(QString, int)), once);
}

void MainWindow::showPlayTime(const QDateTime &adtTime)
{
    if (mpStatusBar)
        mpStatusBar->showPlayPosition(adtTime);
}

// Gives the first cell from aiFrom on that has a tile, or aiCells when there is none, so callers
// stop on a result of aiCells or more. With 4 cells and no tile in cell 1, starting from 1 gives
// 2; starting from 4 gives 4.
int MainWindow::nextUsableCell(int aiFrom, int aiCells) const
{
    const tpLayoutRecord layout = currentLayout();
    for (int i = aiFrom; layout && i < aiCells; ++i)
        if (LayoutTiles(*layout).viewerAt(i))
            return i;
    return aiCells;
}

void MainWindow::dropNodeOnViewer(const QSharedPointer<VideoViewer> &apTile, const QJsonObject &aNode)
{
    QString type = aNode.value(QStringLiteral("typeId")).toString();
    const int kind = nodeTypeIndex(type);
    const tpLayoutRecord layout = currentLayout();
    // A negative index stands for no layout or a tile that is not found among its cells; nothing
    // is placed then. Otherwise the kind picks the handler: 1 is a server, 5 a recorder, and 2, 3,
    // 4, 6 and 7 go to the handler for single sources.
    const int d = layout ? LayoutTiles(*layout).cellIndexOf(apTile) : -1;
    if (layout && d >= 0) {
        const int e = layout->pageCellCount(layout->page, true);
        LOG_USER << "drop" << aNode.value(QStringLiteral("name")).toString() << "on cell" << d;
        if (kind == 1)
            dropServerOnViewer(d, e, aNode);
        else if (kind == 5)
            dropRecorderOnViewer(d, e, aNode);
        else if (kind >= 2 && kind <= 7)
            dropSourceOnViewer(d, e, aNode);
    }
    if (layout)
        layout->grids[layout->grid].flags |= 0x4;
}

void MainWindow::dropSourceOnViewer(int aiCell, int aiCells, const QJsonObject &aNode)
{
    const tpLayoutRecord layout = currentLayout();
    if (!gpSettingsDb)
        return;
    // A site with several channels is spread over the cells from the drop point on, skipping cells
    // without a tile. Three channels dropped on cell 2 of 4 fill cells 2 and 3, and the third is
    // left out. Unlike a single camera, a channel is not looked up elsewhere in the layout first.
    if (aNode.value(QStringLiteral("channels")).toInt(0) > 1) {
        const tpCQServer server = gpSettingsDb->findServer(aNode.value(QStringLiteral("parent")).toString());
        const auto site = server ? server->siteByName(aNode.value(QStringLiteral("name")).toString()) : nullptr;
        if (!site)
            return;
        int i = aiCell;
        for (const tpVideoNode &channel : site->channels()) {
            i = nextUsableCell(i, aiCells);
            if (i >= aiCells)
                break;
            layout->setSource(i, channel);
            ++i;
        }
        return;
    }
    const tpVideoNode node = gpSettingsDb->nodeFromJson(aNode);
    if (!node)
        return;
    // A single camera is held once per grid. If it sits on another page, the drop just scrolls to
    // that page and places nothing; if it sits on this page, it moves.
    const tsCellPosition at = layout->findSource(node, layout->grid);
    if (at.found) {
        if (at.page != layout->page) {
            mpLayoutMgr->scrollToPage(at.page);
            return;
        }
        // The camera moves: its old tile lets it go (or keeps it with a capture the operator keeps,
        // and nothing moves), and its old cell forgets it with the tile.
        if (const tpVideoViewer old = LayoutTiles(*layout).viewerAtPosition(layout->grid, at.page, at.row, at.col)) {
            old->removeVideo();
            if (old->source())
                return;
        }
        // The row and column are enough to reach the old cell, because the test above has made
        // sure that it lies on the page now shown.
        if (LayoutCellRecord *cell = layout->cellRef(at.row, at.col))
            cell->clearSource();
    }
    const tpVideoViewer target = LayoutTiles(*layout).viewerAt(aiCell);
    // The drop point is turned from a cell index into a row and column, as placeSource wants them.
    // This is done after the old tile has been emptied.
    const tsCellPosition pos = LayoutTiles(*layout).findViewer(target, layout->grid);
    if (pos.found)
        layout->placeSource(pos.row, pos.col, node);
}

void MainWindow::dropServerOnViewer(int aiCell, int aiCells, const QJsonObject &aNode)
{
    const tpLayoutRecord layout = currentLayout();
    const tpCQServer server = gpSettingsDb ? gpSettingsDb->findServer(aNode.value(QStringLiteral("name")).toString())
                                           : tpCQServer();
    if (!server)
        return;
    // A list of its own, from which each placed site is taken, so the server's own collection is
    // left as it is.
    QList<QSharedPointer<CQSite>> sites = server->sites().values();
    int remaining = sites.size();
    int i = aiCell;
    while (remaining > 0 && i < aiCells) {
        // A cell without a tile is stepped over without using up a site.
        if (!LayoutTiles(*layout).viewerAt(i)) {
            if (i + 1 >= aiCells)
                return;
            ++i;
            continue;
        }
        const QSharedPointer<CQSite> site = sites.takeFirst();
        --remaining;
        // Each channel of a larger site takes a cell of its own, a smaller site takes one. With 4
        // cells, sites A (1 channel), B (2 channels) and C (1 channel) dropped on cell 0 go to 0,
        // to 1 and 2, and to 3. Whatever does not fit is left out.
        if (site && site->toJson().value(QStringLiteral("channels")).toInt() > 1) {
            for (const tpVideoNode &channel : site->channels()) {
                layout->setSource(i, channel);
                // This already moves on to the next cell with a tile, so no further step follows
                // the channel loop; a second one would leave a gap after the site.
                i = nextUsableCell(i + 1, aiCells);
                if (i >= aiCells)
                    return;
            }
        } else {
            if (site)
                layout->setSource(i, qSharedPointerCast<VideoNode>(site));
            if (i + 1 >= aiCells)
                return;
            ++i;
        }
    }
}

void MainWindow::dropRecorderOnViewer(int aiCell, int aiCells, const QJsonObject &aNode)
{
    const tpLayoutRecord layout = currentLayout();
    const QString name = aNode.value(QStringLiteral("name")).toString();
    const tpDVRecorder recorder = gpSettingsDb ? gpSettingsDb->findRecorder(name) : tpDVRecorder();
    if (!recorder)
        return;
    int i = aiCell;
    // The flag passed is true when the recorder is not set to show all its channels. The channels
    // then fill the cells from the drop point on, until either runs out.
    for (const tpDVChannel &channel : recorder->channelMap(!gpSettingsDb->showAll(name))) {
        if (i >= aiCells)
            break;
        layout->setSource(i, qSharedPointerCast<VideoNode>(channel));
        i = nextUsableCell(i + 1, aiCells);
    }
}

// ---------------------------------------------------------------- grid sizes

void MainWindow::slot_gridClicked(int aiGridDim)
{
    // A click on the size already shown ends here, before any question about captures.
    if (aiGridDim == mnGridDim)
        return;
    if (tcClipExporter::activeExports() > 0) {
        if (!confirmWhileExporting(this, QStringLiteral("Active Exports Running"), QLatin1String(kInterruptCaptures))) {
            // The grid stays: its button is checked again once the clicked button's group has
            // unchecked the others.
            refreshGridDisplay(currentLayout());
            QMetaObject::invokeMethod(
                this, [this] { refreshGridDisplay(currentLayout()); }, Qt::QueuedConnection);
            return;
        }
        if (mpLayoutMgr)
            mpLayoutMgr->endCaptures();
    }
    LOG_USER << "grid" << aiGridDim << "clicked";
    stopSequence();
    // Noted before refreshLayout stores the new size in mnGridDim; toggleSingleView returns to
    // this value.
    mnPrevGridDim = mnGridDim;
    if (!mpLayoutMgr)
        return;
    // With no layout loaded, the standard layout for the clicked size is loaded first, so that
    // there is something to set the grid on.
    if (const tpLayoutRecord layout = currentLayout())
        layout->normaliseBaseGrid();
    else
        mpLayoutMgr->load(LayoutNames::standardName(aiGridDim), false, true);
    // Painting is off while the tiles are rearranged, so the steps in between are not seen. It has
    // to be turned on again before leaving, or the window stays frozen.
    setUpdatesEnabled(false);
    mpLayoutMgr->setGridDim(aiGridDim);
    refreshLayout();
    setUpdatesEnabled(true);
    mpLayoutMgr->resetBorders();
}

void MainWindow::toggleSingleView(const QString &astrSourceId)
{
    const tpLayoutRecord layout = currentLayout();
    // Coming from grid size 9, the first call stores 9 in mnPrevGridDim and goes to 1; the next
    // call finds size 1 and goes back to 9. Both pass through slot_gridClicked, so running
    // captures are asked about each time.
    if (layout && layout->currentGridSize() == 1) {
        slot_gridClicked(mnPrevGridDim);
        return;
    }
    LOG_USER << "switching" << astrSourceId << "to single view";
    slot_gridClicked(1);
    if (mpLayoutMgr)
        mpLayoutMgr->showPageOf(astrSourceId);
}

void MainWindow::setGridDisplay(int aiDim)
{
    // slot_gridClicked compares clicks with this value, so it must be updated with every change of
    // the grid; otherwise a click on the old size would be taken as no change.
    mnGridDim = aiDim;
    mpStatusBar->checkLayoutButton(aiDim);
    const tpLayoutRecord layout = currentLayout();
    mpStatusBar->setCustomLayoutVisible(layout && layout->isIrregular());
    // An empty list is passed when highlighting is off or no layout is loaded.
    mpStatusBar->hiliteLayoutButtons(gbHiliteGridBtns && layout ? layout->gridChoices() : QList<int>());
}

// An irregular layout is shown by its grid key, a regular one by its current grid size, and no
// layout at all by 0.
void MainWindow::refreshGridDisplay(const QSharedPointer<LayoutRecord> &apLayout)
{
    if (!apLayout)
        setGridDisplay(0);
    else if (apLayout->isIrregular())
        setGridDisplay(apLayout->grid);
    else
        setGridDisplay(apLayout->currentGridSize());
}

void MainWindow::slot_hiliteGridBtns()
{
    // The flag is flipped, not read from the menu action. The two agree because slot_startup sets
    // the check from the flag. The refresh then passes the new state on to the buttons.
    gbHiliteGridBtns = !gbHiliteGridBtns;
    LOG_USER << "highlight grid buttons" << (gbHiliteGridBtns ? "true" : "false");
    refreshLayout();
}

void MainWindow::toggleGridButtons(bool abShow)
{
    if (!mpStatusBar) {
        qWarning() << "MainWindow: attempted to toggle grid buttons before creating status bar.";
        return;
    }
    mpStatusBar->setLayoutButtonsVisible(abShow, false);
    mpStatusBar->checkLayoutButton(-1);
}

void MainWindow::refreshLayout()
{
    QString title = tnConst::kProductName;
    if (const tpLayoutRecord layout = currentLayout()) {
        refreshGridDisplay(layout);
        if (layout->name != tnConst::kLayoutStandard)
            title += QStringLiteral(" - ") + layout->name;
        // constFind, unlike the index operator, does not insert an entry for a grid that is
        // missing; such a grid reports 0 pages.
        const auto it = layout->grids.constFind(layout->grid);
        mpStatusBar->setPageCount(it == layout->grids.cend() ? 0 : it->pages.size());
    }
    setWindowTitle(title);
}

void MainWindow::loadLayout(const QString &astrName, bool abStartStreams)
{
    if (!mpLayoutMgr)
        return;
    // As with a grid click, the size to return to is noted before the new layout brings its own.
    mnPrevGridDim = mnGridDim;
    setUpdatesEnabled(false);
    mpLayoutMgr->load(astrName, abStartStreams, true);
    refreshLayout();
    setUpdatesEnabled(true);
}

void MainWindow::showMessage(const QString &astrText, int aiSeconds)
{
    LOG_USER << "showMessage" << astrText;
    if (mpStatusBar)
        mpStatusBar->showMessage(astrText, aiSeconds);
}

void MainWindow::updateRecordBar()
{
    if (!isPlaybackActive())
        return;
    const tpLayoutRecord layout = currentLayout();
    if (!layout) {
        mpStatusBar->setRecordBar(QByteArray());
        return;
    }
    // The status bar's last play time decides which day's recordings are shown.
    const QDateTime date = mpStatusBar->lastPlayTime();
    // With a selection, the bar covers the nodes selected on the page. With none, or when it
    // matches no node there, it covers the nodes of the whole layout. If that is empty too, the
    // bar stays as it was.
    tmNodeMap nodes = mSelectedNode.isEmpty() ? tmNodeMap() : LayoutTiles(*layout).selectedPageNodes();
    if (nodes.isEmpty())
        nodes = LayoutTiles(*layout).allNodes();
    if (nodes.isEmpty())
        return;
    QByteArray bar;
    for (const tpVideoNode &source : nodes) {
        const auto conn = mpConnections ? mpConnections->getConnection(source->nodeName()) : nullptr;
        if (!conn || !conn->node())
            continue;
        // Called before the timeline is read on the next line. A day with no entry gives an empty
        // array, which adds nothing to the bar.
        conn->node()->recordingsAround(date, source);
        const QByteArray more = source->mmTimelines.value(date.date());
        if (bar.isEmpty()) {
            bar = more;
        } else {
            // The timelines are joined by a bitwise OR, so a moment recorded by one source is
            // marked for all. They may differ in length: with bytes 1, 2 so far and 4, 1, 8 to
            // add, the tail is appended to give 1, 2, 8 and the OR gives 5, 3, 8. The appended
            // byte meets itself and does not change.
            if (more.size() > bar.size())
                bar.append(more.mid(bar.size()));
            for (int i = 0; i < more.size(); ++i)
                bar[i] = char(bar.at(i) | more.at(i));
        }
    }
    mpStatusBar->setRecordBar(bar);
}

void MainWindow::selectNode(const QJsonObject &aNode, bool abSelectInTree, bool abHighlight)
{
    // Stored before updateRecordBar runs, as that reads the selection. In live mode the update
    // returns at once and just the selection is kept for later.
    mSelectedNode = aNode;
    if (abSelectInTree)
        mpUi->treeWidget_sites->selectNode(aNode);
    if (abHighlight && mpLayoutMgr)
        mpLayoutMgr->addNodeJson(aNode);
    updateRecordBar();
}

void MainWindow::showSelectedPage()
{
    if (mpLayoutMgr)
        mpLayoutMgr->showSelectedPage();
}

void MainWindow::bindPageArea(QScrollBar *apBar, LayoutMgr *apMgr)
{
    mpStatusBar->setPageScrollBar(apBar);
    // Each call adds one more connection, so this should run once for a given manager; after a
    // second call it would handle every page change twice.
    connect(mpStatusBar, &StatusBar::sig_pageChanged, apMgr, &LayoutMgr::slot_pageChanged);
}

void MainWindow::slot_pushButtonTogglePTZDock()
{
    if (!mpDomeDock || !mpDomeDock->widget())
        return;
    QDockWidget *dock = mpDomeDock->widget();
    if (dock->isHidden()) {
        // If the dock is opened with no target, the selected node is first handed to the layout
        // manager, just as selectNode does when asked to highlight.
        if (!mpDomeDock->hasTarget() && mpLayoutMgr) {
            mpLayoutMgr->addNodeJson(mSelectedNode);
            updateRecordBar();
        }
        mpUi->pushButton_toggleDock->setText(QStringLiteral("\u25ba"));
        dock->show();
    } else {
        mpUi->pushButton_toggleDock->setText(QStringLiteral("\u25c4"));
        dock->hide();
    }
}

void MainWindow::stopAllStreams(bool abClear)
{
    // Clearing empties the layout. Otherwise the tiles stop but keep their sources, which is what
    // lets slot_liveClicked start them again. In both cases the connections are dropped after the
    // tiles have let go of their streams.
    if (abClear) {
        if (mpLayoutMgr)
            mpLayoutMgr->clearLayout();
    } else if (const tpLayoutRecord layout = currentLayout()) {
        LayoutTiles(*layout).setStreamingAll(false, true);
    }
    if (mpConnections)
        mpConnections->disconnectAll();
    refreshLayout();
}

void MainWindow::slot_removeAllVideos()
{
    const tpLayoutRecord layout = currentLayout();
    if (!layout)
        return;
    // As a single Remove: a tile whose capture the operator keeps (No) keeps its cell too.
    bool kept = false, removed = false;
    // This works on the current page alone. Two flags record the result: kept when a tile held on
    // to its source, removed when a tile or a cell lost one.
    const int n = layout->pageCellCount(layout->page, true);
    for (int i = 0; i < n; ++i) {
        LayoutCellRecord *cell = layout->cellByIndex(i);
        if (!cell)
            continue;
        if (const tpVideoViewer tile = LayoutTiles::viewerOf(cell->viewer)) {
            // Noted before removeVideo empties the tile; afterwards a tile that was idle all along
            // could not be told from one just emptied.
            const bool shown = !tile->source().isNull();
            tile->removeVideo(); // may ask, with events running: the cell is looked up again
            if (!tile->source().isNull()) {
                kept = true;
                continue;
            }
            removed |= shown;
            if (!(cell = layout->cellByIndex(i)))
                continue;
        }
        // A cell can hold a source without a tile showing it, and emptying such a cell counts as a
        // removal too.
        removed |= !cell->source.isNull();
        cell->clearSource();
    }
    // Only No answers: the page is as it was, and so is the layout's selection.
    if (removed || !kept)
        mpUi->treeWidget_layouts->selectLayout({}, true);
}

void MainWindow::slot_clearLayout()
{
    slot_removeAllVideos();
    refreshLayout();
}

// ---------------------------------------------------------------- layout commands

void MainWindow::slot_newLayout()
{
    LOG_USER << "new layout clicked";
    if (!confirmLiveSwitch(QStringLiteral("Creating a new layout")))
        return;
    LayoutDlg dlg(QString(), this);
    if (dlg.exec() != QDialog::Accepted || !mpLayoutMgr)
        return;
    // Kept in a local because createLayout is given its address.
    const tmMergedCells merged = dlg.mergedCells();
    mpLayoutMgr->createLayout(dlg.layoutName(), dlg.gridHeight(), dlg.gridWidth(), 1, &merged);
    // The new layout is created and put in the tree before it is loaded by name, so the load finds
    // it and the tree has an entry for it.
    mpUi->treeWidget_layouts->addLayoutItem(mpLayoutMgr->layoutByName(dlg.layoutName()));
    mnPrevGridDim = mnGridDim;
    setUpdatesEnabled(false);
    mpLayoutMgr->load(dlg.layoutName(), false, true);
    refreshLayout();
    setUpdatesEnabled(true);
}

void MainWindow::slot_saveLayout()
{
    const tpLayoutRecord layout = currentLayout();
    const QString name = layout ? layout->name : QString();
    LOG_USER << "save layout" << name;
    // The standard layout is not saved under its own name; the operator is asked for a new one.
    if (name == tnConst::kLayoutStandard)
        slot_saveLayoutAs();
    else if (mpLayoutMgr)
        mpLayoutMgr->saveCurrent();
}

void MainWindow::slot_saveLayoutAs()
{
    const tpLayoutRecord layout = currentLayout();
    int rows = 0, cols = 0;
    // The size serves for the suggested name: 2 rows and 3 columns suggest "Layout 2x3". When the
    // first page is empty both stay 0.
    if (layout && !layout->isEmptyPage(layout->grid, 0)) {
        rows = layout->rowCount(layout->grid);
        cols = layout->columnCount(layout->grid);
    }
    const QString name = promptLayoutName(rows, cols);
    if (name.isEmpty() || !mpLayoutMgr)
        return;
    LOG_USER << "saving page as" << name;
    mpLayoutMgr->saveLayoutAs(name);
    mnPrevGridDim = mnGridDim;
    setUpdatesEnabled(false);
    // The saved layout is the one shown: its tiles go on as they are, none started anew.
    mpLayoutMgr->load(name, true, true, true);
    refreshLayout();
    setUpdatesEnabled(true);
}

QString MainWindow::promptLayoutName(int aiRows, int aiCols)
{
    LOG_USER << "save layout as clicked";
    if (!currentLayout())
        return QString();
    bool ok = false;
    // simplified trims the ends and joins runs of spaces, so "  Front   door " becomes "Front
    // door" and an entry of blanks becomes empty. Every way out without a usable name, be it
    // cancel, blank, reserved or a No to overwriting, returns an empty string, which the caller
    // takes as cancel.
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Save Layout As"), QStringLiteral("Enter the layout name:"),
                              QLineEdit::Normal, QStringLiteral("Layout %1x%2").arg(aiRows).arg(aiCols), &ok,
                              Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
            .simplified();
    if (!ok || name.isEmpty())
        return QString();
    if (LayoutNames::isReserved(name)) {
        tnMsgBox::critical(this, QStringLiteral("Reserved Name"), name + QStringLiteral(" is a reserved layout name."));
        return QString();
    }
    if (gpSettingsDb && gpSettingsDb->findLayout(name)) {
        const auto answer = tnMsgBox::warning(
            this, QStringLiteral("Confirm Overwrite"),
            QStringLiteral("Existing layout '%1' will be replaced... Proceed and overwrite?").arg(name),
            QMessageBox::Yes | QMessageBox::No);
        return answer == QMessageBox::Yes ? name : QString();
    }
    return name;
}

void MainWindow::onLayoutRenamed(const QString &astrOld, const QString &astrNew)
{
    const tpLayoutRecord layout = currentLayout();
    // The keeper calls this after the rename, so the current layout already carries the new name;
    // comparing it with the old one would miss it.
    if (layout && layout->name == astrNew) {
        if (gpSettingsDb)
            gpSettingsDb->setValue(tnConst::kLastLayout, astrNew, true);
        refreshLayout();
    }
    // Sequences are told of every rename, whether or not the layout is the one shown.
    if (mpSeqMgmt)
        mpSeqMgmt->renameLayout(astrOld, astrNew);
}

// ---------------------------------------------------------------- nodes

namespace {
// Bundles the calls through which the site commands change layouts. Without a keeper the four
// keeper hooks stay empty, while the begin and end of a replacement are set in any case.
// mayReplace is left unset; editNode adds it.
tcSiteCommands::tsLayoutHooks layoutHooks(const QSharedPointer<tcLayoutKeeper> &apKeeper)
{
    tcSiteCommands::tsLayoutHooks hooks;
    if (apKeeper) {
        // The hooks hold a plain pointer, which does not keep the keeper alive, so they must not
        // be stored beyond the command they are made for.
        tcLayoutKeeper *keeper = apKeeper.data();
        hooks.addNodeLayout = [keeper](const tpNetNode &n, bool open) { keeper->addNodeLayout(n, open); };
        hooks.renameLayout = [keeper](const QString &a, const QString &b, bool relink) {
            return keeper->renameLayout(a, b, relink);
        };
        hooks.removeNodeFromLayouts = [keeper](const QString &n) { keeper->removeNodeFromLayouts(n); };
        hooks.restartNodeTiles = [keeper](const QString &n, const tpNetNode &node) {
            keeper->restartNodeTiles(n, node);
        };
    }
    hooks.beginReplace = &tnLayoutUpkeep::beginReplace;
    hooks.endReplace = &tnLayoutUpkeep::endReplace;
    return hooks;
}
} // namespace

bool MainWindow::mayRemoveNode(const QString &astrName)
{
    // Removing the device ends its captures: only when the operator agrees.
    return endDeviceCaptures(astrName);
}

void MainWindow::removeNode(const QString &astrName)
{
    LOG_USER << "remove node" << astrName;
    // No question is asked at this point: mayRemoveNode is the one that asks, and has to be called
    // first. The dome dock is told after the device has been removed.
    tcSiteCommands::removeNode(astrName, mpConnections.data(), layoutHooks(mpKeeper));
    if (mpDomeDock)
        mpDomeDock->nodeRemoved(astrName);
}

QList<tpRTSPStreamer> MainWindow::deviceCaptures(const QString &astrNodeName) const
{
    QList<tpRTSPStreamer> out;
    const QSharedPointer<HttpConnection> conn = mpConnections ? mpConnections->getConnection(astrNodeName)
                                                              : QSharedPointer<HttpConnection>();
    const tpNetNode device = conn ? conn->node() : tpNetNode();
    if (!device)
        return out;
    const auto take = [&](const tpRTSPStreamer &apWorker) {
        // A worker counts when it belongs to this very device object and is exporting. The same
        // worker can turn up both in the pool and in a tile; the contains test keeps it from being
        // listed twice, which would inflate the number shown to the operator and end it twice.
        if (apWorker && apWorker->mpNode == device && apWorker->isExporting() && !out.contains(apWorker))
            out << apWorker;
    };
    // Its pooled workers (a capture may run on in a layout no longer shown), and those its tiles hold.
    for (const tpRTSPStreamer &worker : mpConnections->pooledStreamers(astrNodeName))
        take(worker);
    if (const tpLayoutRecord layout = currentLayout()) {
        QList<tpVideoViewer> tiles = LayoutTiles(*layout).allViewers();
        tiles += LayoutTiles(*layout).floatingViewers();
        for (const tpVideoViewer &tile : qAsConst(tiles))
            if (tile)
                take(tile->streamer());
    }
    return out;
}

bool MainWindow::endDeviceCaptures(const QString &astrNodeName)
{
    // Returns true when the caller may go on, either because the device has no captures or because
    // they have just been ended. On No it returns false with each capture still running.
    const QList<tpRTSPStreamer> captures = deviceCaptures(astrNodeName);
    if (captures.isEmpty())
        return true;
    if (tnMsgBox::warning(this, QStringLiteral("Active Captures Running"),
                          QString::fromLatin1(kInterruptCaptures).arg(captures.size()),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    // Ended as asked: each clip is finished and nothing blames the device.
    for (const tpRTSPStreamer &worker : captures)
        worker->endExport();
    return true;
}

void MainWindow::editNode(const QJsonObject &aNode)
{
    if (!gpSettingsDb)
        return;
    tcSiteCommands::tsLayoutHooks hooks = layoutHooks(mpKeeper);
    // Replacing the device's connection ends its captures: only when the operator agrees.
    hooks.mayReplace = [this](const QString &astrName) { return endDeviceCaptures(astrName); };
    const tpNetNode node = tcSiteCommands::editNode(this, aNode, *gpSettingsDb, mpConnections.data(), hooks);
    // The dock is told when the edit returns a device. An edit may change the name, so the old
    // name comes from aNode and the new connection is looked up by the returned device's name.
    if (node && mpDomeDock)
        mpDomeDock->nodeReplaced(aNode.value(QStringLiteral("name")).toString(),
                                 mpConnections ? mpConnections->getConnection(node->name())
                                               : QSharedPointer<HttpConnection>());
}

// ---------------------------------------------------------------- menu commands

void MainWindow::slot_serverSites()
{
    LOG_USER << "servers/sites clicked";
    if (!confirmLiveSwitch(QStringLiteral("Adding a server/site")) || !gpSettingsDb)
        return;
    tcSiteCommands::addServerSite(this, *gpSettingsDb, mpConnections.data(), layoutHooks(mpKeeper));
}

void MainWindow::slot_backupData()
{
    if (gpSettingsDb)
        tcSettingsBackup::runBackup(this, *gpSettingsDb);
}

void MainWindow::slot_restoreData()
{
    if (gpSettingsDb)
        tcSettingsBackup::runRestore(this, *gpSettingsDb);
}

void MainWindow::slot_preferences()
{
    LOG_USER << "Preferences.. clicked";
    PreferencesDlg dlg(this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The tiles on the wall are updated only if storeChanges reports true; without a layout there
    // is nothing to update.
    if (dlg.storeChanges())
        if (const tpLayoutRecord layout = currentLayout())
            LayoutTiles(*layout).applyOverlaySetting();
    LOG_USER << "preferences saved";
}

void MainWindow::slot_bulkUpdates()
{
    if (bulkUpdatesOpener())
        bulkUpdatesOpener()(this);
}

void MainWindow::slot_helpAbout()
{
    mpUi->action_bulkupdates->setVisible(AboutDlg::showAbout(this));
}

void MainWindow::slot_gettingStarted()
{
    LOG_USER << "getting started clicked";
    // This asks for the keys held at this very moment, not those known from the last event. Shift
    // and Ctrl together reveal the Diagnostics menu and the product page is not opened; one of
    // them alone counts as a plain click.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    if ((held & Qt::ShiftModifier) && (held & Qt::ControlModifier)) {
        mpUi->menuDiagnostics->menuAction()->setVisible(true);
        return;
    }
    const QString page = gpSettingsDb ? gpSettingsDb->value(tcDeviceInfo::kProductPageKey).toString() : QString();
    if (!page.isEmpty())
        QDesktopServices::openUrl(QUrl(page));
}
void MainWindow::slot_openSeqDlg()
{
    if (mpSeqMgmt)
        mpSeqMgmt->openEditor(QString());
}

void MainWindow::slot_openExports()
{
    const QString dir = tcClipExporter::exportDir();
    // mkpath also creates missing parent folders and succeeds when the folder already exists, so a
    // failure here means that the folder really cannot be used.
    if (!QDir().mkpath(dir)) {
        tnMsgBox::critical(this, QStringLiteral("Export Folder not Found"),
                           QStringLiteral("Unable to find or create export directory"));
        return;
    }
    tnDesktop::openLocal(this, dir);
}

void MainWindow::slot_userManual()
{
    tnDesktop::openLocal(this, tnDesktop::userGuidePath());
}

void MainWindow::slot_useFrameBuffer()
{
    gbUseFrameBuffer = mpUi->action_useFrameBuffer->isChecked();
}

void MainWindow::slot_showVideoStats()
{
    gbShowVideoStats = mpUi->action_showVideoStats->isChecked();
}

void MainWindow::slot_recordFrames() {}

void MainWindow::slot_dumpObjects()
{
    emit sig_dumpObjects();
}

void MainWindow::slot_saveDiagSettings()
{
    if (!gpSettingsDb)
        return;
    // load gives the plain number held in the atomic mask. The keys are the ones slot_startup
    // reads back, so a renamed key must be changed in both places.
    gpSettingsDb->setValue(tnConst::kDebugMask, gnLogMask.load());
    gpSettingsDb->setValue(QStringLiteral("show_videostats"), gbShowVideoStats);
    gpSettingsDb->setValue(QStringLiteral("use_framebuffer"), gbUseFrameBuffer);
    gpSettingsDb->setValue(QStringLiteral("hilite_gridbtns"), gbHiliteGridBtns, true);
}

namespace {
// Pairs a menu action with its log bit. The action is a pointer to a member, so the table can be
// constant and be applied to the window's own mpUi later.
struct tsLogAction {
    QAction *Ui_MainWindow::*action;
    int bit;
};
// The table is read in both directions: syncLoggingChecks sets the checks from the mask, and
// slot_loggingChanged builds the mask from the checks. A new log component needs a row here to
// take part in either.
const tsLogAction kLogActions[] = {
    {&Ui_MainWindow::action_logRTSPDiags, eLogRtsp},      {&Ui_MainWindow::action_logFuncEntry, eLogEnter},
    {&Ui_MainWindow::action_logFuncExit, eLogExit},       {&Ui_MainWindow::action_logUserActs, eLogUser},
    {&Ui_MainWindow::action_logSigSlots, eLogSignals},    {&Ui_MainWindow::action_logHTTPDiags, eLogHttp},
    {&Ui_MainWindow::action_logConnections, eLogConnections}, {&Ui_MainWindow::action_logInformation, eLogInfo}};
} // namespace

void MainWindow::syncLoggingChecks()
{
    for (const tsLogAction &a : kLogActions)
        (mpUi->*a.action)->setChecked(gnLogMask & a.bit);
}

void MainWindow::updateLogMenu()
{
    syncLoggingChecks();
}

void MainWindow::slot_loggingChanged()
{
    // The sender tells the two bulk commands from the single entries. A direct call has no sender
    // and is handled like a single entry.
    QAction *from = qobject_cast<QAction *>(sender());
    if (from == mpUi->action_logSelectAll) {
        // All bits set, including those without a row in the table.
        gnLogMask = -1;
    } else if (from == mpUi->action_logClearAll) {
        gnLogMask = 0;
    } else {
        // The mask is built anew from the checks, so a bit with no row in kLogActions is lost.
        // After Select All gives -1, unchecking one entry leaves just the bits of the other rows
        // in the table.
        int mask = 0;
        for (const tsLogAction &a : kLogActions)
            if ((mpUi->*a.action)->isChecked())
                mask |= a.bit;
        gnLogMask = mask;
    }
    syncLoggingChecks();
    LOG_USER << "logging flags changed" << gnLogMask;
}

QMenu *MainWindow::logMenu() const
{
    return mpUi->menu_loggingComponents;
}

void MainWindow::slot_openDiagnosticMonitor()
{
    // Created at first use as a child of the window, then used again, so the same dialog comes
    // back each time. Until then diagnosticDlg returns null, which its callers must expect.
    if (!mpDiagnosticDlg)
        mpDiagnosticDlg = new tcDiagnosticDlg(this);
    mpDiagnosticDlg->show();
    mpDiagnosticDlg->raise();
}

tcDiagnosticDlg *MainWindow::diagnosticDlg() const
{
    return mpDiagnosticDlg;
}
