/*
 * Ties the client's parts together: one window object implements the host interfaces through which
 * the tiles, the site tree, the wall and the status bar call back, so a part can be handed an
 * interface instead of the whole window. Some of these overrides are one-line forwards to a slot,
 * which gives a call from a part and a signal the same path. The connection objects, the layout
 * manager, the grid dimensions and the selected node are the shared state behind them. The
 * pointers start out null, so what the accessors return depends on how far start-up has come.
 */
#pragma once
// The client's main window: site and layout trees, the video wall, the status
// bar; the start-up that creates and wires the connection manager and the
// layout manager, the live and playback modes, full screen and closing.
#include "appglobals.h"
#include "layoutmgr.h"
#include "serversitestree.h"
#include "statusbar.h"
#include "tilehost.h"

#include <QJsonObject>
#include <QPointer>

// Forward declarations suffice while this header only stores or passes pointers to these types; a
// source file that calls through such a pointer needs the full header.
class QAction;
class QMenu;
class Connections;
class tcConnectionsAdapter;
class tcConnectionsPool;
class tcDiagnosticDlg;
class tcPlayControllerPart;
class tcDomeDockPart;
class tcSequencePart;
class Ui_MainWindow;
class tcDeviceInfo;
class tcLayoutKeeper;

// Process-wide diagnostic switches the tiles read.
extern bool gbShowVideoStats;
extern bool gbUseFrameBuffer;
extern bool gbHiliteGridBtns;

// tcMainWindowBase has to stay first in the list, because moc takes the first base as the QObject
// one. The host interfaces after it must not derive from QObject, as Qt does not support
// inheriting from it twice.
class MainWindow : public tcMainWindowBase,
                   public tcTileHost,
                   public tcSiteTreeHost,
                   public tcWallHost,
                   public tcStatusBarHost
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *apParent = nullptr);
    ~MainWindow() override;

    // ---- accessors ----
    QSharedPointer<Connections> connections() const { return mpConnections; }
    QSharedPointer<LayoutMgr> layoutMgr() const { return mpLayoutMgr; }
    StatusBar *statusBarWidget() const { return mpStatusBar; }
    Ui_MainWindow *form() const { return mpUi; }
    int gridDim() const { return mnGridDim; }
    int prevGridDim() const { return mnPrevGridDim; }
    // Gives a copy: changing the returned object leaves the window's selection as it was, and a
    // kept copy does not follow later selections.
    QJsonObject selectedNode() const { return mSelectedNode; }
    QMenu *logMenu() const;
    tcDiagnosticDlg *diagnosticDlg() const;
    tcPlayControllerPart *playControllerPart() const { return mpPlayController; }
    tcDomeDockPart *domeDockPart() const { return mpDomeDock; }
    tcSequencePart *sequencePart() const { return mpSeqMgmt; }

    // ---- tcMainWindowBase ----
    QSharedPointer<tcConnectionsInterface> connectionManager() const override;

    // ---- tcTileHost ----
    QSharedPointer<LayoutMgr> layoutManager() const override { return mpLayoutMgr; }
    QSharedPointer<tcTileStreamPool> tileStreamPool() const override;
    QSharedPointer<LayoutRecord> currentLayout() const override;
    bool allowHighRes(int aiHeight, bool abHoldsHigh) override;
    void setDomeTarget(QSharedPointer<HttpConnection> apConnection, int aiSite, int aiChannel, bool abFlag) override;
    void connectPlaybackSignals(RTSPStreamer *apWorker, VideoViewer *apTile) override;
    void selectNode(const QJsonObject &aNode, bool abSelectInTree, bool abHighlight) override;
    void toggleSingleView(const QString &astrSourceId) override;
    void dropNodeOnViewer(const QSharedPointer<VideoViewer> &apTile, const QJsonObject &aNode) override;
    QWidget *videoFrame() const override;
    void toggleFullScreen() override;
    // Goes through the slot, so a tile's request and a connected signal cannot drift apart in what
    // they do.
    void togglePtzDock() override { slot_pushButtonTogglePTZDock(); }
    void removeAllVideos() override { slot_removeAllVideos(); }
    tcAudioOutput *audioOutput() const override { return mpAudio; }
    bool isPlaybackActive() const override;
    bool isPlaybackPaused() const override;
    void exportRecording(const QString &astrNode, int aiSite, int aiChannel, VideoViewer *apTile) override;

    // ---- tcSiteTreeHost ----
    void editNode(const QJsonObject &aNode) override;
    // removeNode() returns nothing, so a caller that needs a yes or no has to get it here
    // beforehand.
    bool mayRemoveNode(const QString &astrName) override;
    void removeNode(const QString &astrName) override;
    void showSelectedPage() override;

    // ---- tcWallHost ----
    void bindPageArea(QScrollBar *apBar, LayoutMgr *apMgr) override;
    void stopSequence() override;
    void handleKeyPress(QKeyEvent *apEvent) override;
    void loadLayout(const QString &astrName, bool abStartStreams) override;
    void newLayout() override { slot_newLayout(); }
    void showMessage(const QString &astrText, int aiSeconds) override;

    // ---- tcStatusBarHost ----
    QObject *playbackController() const override;
    bool sequenceRunning() const override;
    void updateRecordBar() override;

    // ---- services ----
    void setGridDisplay(int aiDim);
    void refreshGridDisplay(const QSharedPointer<LayoutRecord> &apLayout);
    void toggleGridButtons(bool abShow);
    void refreshLayout();
    void stopAllStreams(bool abClear);
    // The status bar shows the playing wall's moment.
    void showPlayTime(const QDateTime &adtTime);
    QString promptLayoutName(int aiRows, int aiCols);
    void onLayoutRenamed(const QString &astrOld, const QString &astrNew);
    bool confirmLiveSwitch(const QString &astrPrefix);
    void updateLogMenu();

public slots:
    // The slot_ prefix does not match Qt's on_object_signal pattern, so connectSlotsByName()
    // passes these slots by and each one needs an explicit connect.
    void slot_startup();
    void slot_liveClicked(bool afChecked);
    void slot_playbackClicked(bool afChecked);
    void slot_sliderChanged(int aiValue);
    void slot_pageChanged(int aiPage);
    void slot_audioClicked(bool afChecked);
    void slot_enableFullScreen();
    void slot_disableFullScreen();
    void slot_gridClicked(int aiGridDim);
    void slot_hiliteGridBtns();
    void slot_pushButtonTogglePTZDock();
    void slot_removeAllVideos();
    void slot_clearLayout();
    void slot_newLayout();
    void slot_saveLayout();
    void slot_saveLayoutAs();
    // Menu commands.
    void slot_serverSites();
    void slot_backupData();
    void slot_restoreData();
    void slot_preferences();
    void slot_bulkUpdates();
    void slot_helpAbout();
    void slot_openExports();
    void slot_userManual();
    void slot_useFrameBuffer();
    void slot_showVideoStats();
    void slot_recordFrames();
    void slot_dumpObjects();
    void slot_saveDiagSettings();
    void slot_loggingChanged();
    void slot_openDiagnosticMonitor();
    void slot_openSeqDlg();
    void slot_gettingStarted();

protected:
    void wheelEvent(QWheelEvent *apEvent) override;
    void keyPressEvent(QKeyEvent *apEvent) override;
    // Qt lets the window close if the event stays accepted; ignoring the event keeps it open.
    void closeEvent(QCloseEvent *apEvent) override;
    // Qt delivers a show event each time the window is shown, not once per lifetime, so work meant
    // for the first one needs a flag such as mbFirstShow.
    void showEvent(QShowEvent *apEvent) override;

private:
    void dropSourceOnViewer(int aiCell, int aiCells, const QJsonObject &aNode);
    void dropServerOnViewer(int aiCell, int aiCells, const QJsonObject &aNode);
    void dropRecorderOnViewer(int aiCell, int aiCells, const QJsonObject &aNode);
    int nextUsableCell(int aiFrom, int aiCells) const;
    // The live captures that replacing or reconnecting the device's connection would end, each once.
    QList<tpRTSPStreamer> deviceCaptures(const QString &astrNodeName) const;
    // Asks before those captures end; Yes ends them (true), No keeps them (false). True without any.
    bool endDeviceCaptures(const QString &astrNodeName);
    void syncLoggingChecks();
    // Puts the bar's mode buttons back to the mode the wall is in: a press that led nowhere leaves no trace.
    void showWallMode();

    // The generated form class is not a QObject, so Qt's parent-child cleanup does not reach this
    // object, though it does reach the widgets the form points to.
    Ui_MainWindow *mpUi = nullptr;
    // -1 equals no real grid dimension, so a comparison with a requested one, say 2, differs
    // before any grid has been set. The previous dimension starts at 1, a usable value.
    int mnGridDim = -1;
    int mnPrevGridDim = 1;
    bool mbFirstShow = true;
    // Members are destroyed in reverse order of declaration: the keeper goes first, then the
    // layout manager, the pool, the adapter and last the connections, unless another holder still
    // shares one. All of them go before the base class deletes the child widgets, so a child's
    // destructor must not reach for them through the window. Keep this in mind when reordering.
    QSharedPointer<Connections> mpConnections;
    QSharedPointer<tcConnectionsAdapter> mpAdapter;
    QSharedPointer<tcConnectionsPool> mpPool;
    QSharedPointer<LayoutMgr> mpLayoutMgr;
    QJsonObject mSelectedNode;
    tcPlayControllerPart *mpPlayController = nullptr;
    StatusBar *mpStatusBar = nullptr;
    QByteArray mbaDeviceInfo;
    tcDomeDockPart *mpDomeDock = nullptr;
    tcSequencePart *mpSeqMgmt = nullptr;
    QSharedPointer<tcLayoutKeeper> mpKeeper;
    tcDeviceInfo *mpDeviceInfo = nullptr;
    tcAudioOutput *mpAudio = nullptr;
    // A QPointer turns null by itself when the dialog is destroyed, so test it before each use
    // instead of assuming that a dialog once opened still exists.
    QPointer<tcDiagnosticDlg> mpDiagnosticDlg;
    bool mbWasMaximized = false;
    QObject *mpImageOwner = nullptr;
};
