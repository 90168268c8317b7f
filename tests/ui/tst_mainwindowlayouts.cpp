// The main window on a prepared settings database whose cameras are served by GStreamer's
// RTSP server with Digest: starting without connecting, editing a camera's password, editing a
// device (an IP camera, a dome, an ONVIF camera, a tank recorder) in each state of its tile
// however the tile started, adding a device under a stored layout's name, renaming or
// editing devices of every kind, deleting the current layout, removing a
// tile, swapping two tiles, deleting a device, a tile's viewer format through single view,
// Save Layout As on a grid size, the streams of a grid change, a tile the operator stopped through
// grid and page changes, its own drag, a cancelled playback date dialog and Save Layout As, and a
// camera dropped from the site tree onto another tile of its page. Each case starts a window of its
// own; a restart is a new window on the settings file the last one wrote.
#include "peerskip.h"
#include "uitestdb.h"
#include "treecommand.h"

#include "../onvif/fakeonvifcamera.h"

#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "deviceinfo.h"
#include "faketankserver.h"
#include "ipcamera.h"
#include "layoutmgr.h"
#include "layoutstree.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "peerprocess.h"
#include "registerplayback.h"
#include "serversitedlg.h"
#include "onvifnodetypes.h"
#include "serversitestree.h"
#include "seqregister.h"
#include "settingsfiles.h"
#include "sitecommands.h"
#include "storeddevices.h"
#include "tanknodetypes.h"
#include "scrolldots.h"
#include "statusbar.h"
#include "svglabelbutton.h"
#include "uiforms.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

namespace {

const QString kPassword = QStringLiteral("secret");
// A recorder model of the device-information list.
const QString kListed = QStringLiteral("(listed)");

QString title(const QString &astrLayout)
{
    return astrLayout == tnConst::kLayoutStandard ? tnConst::kProductName
                                                  : tnConst::kProductName + QStringLiteral(" - ") + astrLayout;
}

// A helper's failed check ends the test.
#define VERIFY_STEP(call)                                                                                              \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

// Every cell of every page of a grid, page by page and row by row, as its source id ("-" for none).
QStringList gridCells(const LayoutGridRecord &aGrid)
{
    QStringList out;
    for (int p = 0; p < aGrid.pages.size(); ++p)
        for (const auto &cells : aGrid.pages.at(p).rows)
            for (const LayoutCellRecord &cell : cells)
                out << QStringLiteral("p%1 %2").arg(p).arg(cell.isEmpty() ? QStringLiteral("-") : cell.sourceId());
    return out;
}

// A stored layout's base grid and its size as the settings file holds them ("absent" when it holds none).
QStringList storedInFile(const QString &astrName)
{
    CqlDb file; // a second reader of the same folder: what the next start would read
    QString fatal;
    if (!file.tryOpen(fatal))
        return {QStringLiteral("unreadable: ") + fatal};
    const tpLayoutRecord stored = file.findLayout(astrName);
    if (!stored)
        return {QStringLiteral("absent")};
    return QStringList{QStringLiteral("%1x%2").arg(stored->rowCount(0)).arg(stored->columnCount(0))} +
           gridCells(stored->grids.value(0));
}

// A stored layout's row, or a device's, as the settings file holds it (empty when it holds none).
QByteArray layoutRowInFile(const QString &astrName)
{
    CqlDb file;
    QString fatal;
    const tpLayoutRecord stored = file.tryOpen(fatal) ? file.findLayout(astrName) : tpLayoutRecord();
    return stored ? QJsonDocument(stored->toJson()).toJson(QJsonDocument::Compact) : QByteArray();
}

QByteArray deviceRowInFile(const QString &astrName)
{
    CqlDb file;
    QString fatal;
    const tpNetNode stored = file.tryOpen(fatal) ? file.findNode(astrName) : tpNetNode();
    return stored ? QJsonDocument(stored->toJson()).toJson(QJsonDocument::Compact) : QByteArray();
}

// The first camera of a device: a recorder's first channel, a server's first site's first camera,
// or a camera's own source.
tpVideoNode firstSource(const tpNetNode &apNode)
{
    const QMap<int, tpVideoNode> channels = apNode->channels();
    if (channels.isEmpty())
        return apNode->videoNode(0, 0);
    const QMap<int, tpVideoNode> inner = channels.first()->channels();
    return inner.isEmpty() ? channels.first() : inner.first();
}

// The site editor's next run takes that name (and password, when one is given) and OK.
void answerEditWith(const QString &astrName, const QString &astrPassword = QString())
{
    tcSiteCommands::setDialogRunner([astrName, astrPassword](ServerSiteDlg &dlg) {
        dlg.form()->edtSiteName->setText(astrName);
        if (!astrPassword.isNull())
            dlg.form()->edtPassword->setText(astrPassword);
        dlg.accept();
        return dlg.result();
    });
}

QStringList sorted(QStringList alList)
{
    alList.sort();
    return alList;
}

} // namespace

class tst_MainWindowLayouts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void doNotConnectKeepsStartLayout();
    void editedPasswordReachesTiles_data();
    void editedPasswordReachesTiles();
    void editedTileKeepsItsState_data();
    void editedTileKeepsItsState();
    void stoppedTileStaysStopped_data();
    void stoppedTileStaysStopped();
    void deletingCurrentLayoutKeepsWindowInStep();
    void removedTileStaysRemoved();
    void swappedTilesStaySwapped_data();
    void swappedTilesStaySwapped();
    void deletedDeviceTakesLayoutsItEmptied();
    void deletedDeviceReadsStoredBaseGrid_data();
    void deletedDeviceReadsStoredBaseGrid();
    void storedLayoutOpensAsStored();
    void viewerFormatSurvivesSingleView();
    void renamedCameraKeepsItsCells();
    void renameToLayoutNameKeepsLayout_data();
    void renameToLayoutNameKeepsLayout();
    void addUnderLayoutNameKeepsLayout_data();
    void addUnderLayoutNameKeepsLayout();
    void editedRecorderKeepsItsChannels_data();
    void editedRecorderKeepsItsChannels();
    void saveAsKeepsShownGrid();
    void gridChangeKeepsStreams();
    void droppedCameraTakesOneCell_data();
    void droppedCameraTakesOneCell();

private:
    bool startPeer(quint16 anPort, bool abAnyPath = false);
    void addCamera(const QString &astrName, const QString &astrPassword, quint16 anPort = 0);
    tpVideoNode addGate(const QString &astrFamily, quint16 anPort);
    quint16 moveGate(const QString &astrFamily);
    bool startGatePeer(const QString &astrFamily);
    void treeCommand(const QString &astrDevice, const QString &astrEntry, bool abTrigger = true);
    void storeLayout(const QString &astrName, int aiSize, const QStringList &alCameras);
    void storeSources(const QString &astrName, int aiSize, const QList<tpVideoNode> &alSources);
    tpNetNode addDevice(const QString &astrKind, const QString &astrName, const QString &astrModel = kListed);
    QStringList layoutItems() const;
    void startWindow(const QString &astrConnection, const QString &astrLoginLayout);
    void restart(const QString &astrConnection);
    void stopWindow();
    tpVideoViewer tileShowing(const QString &astrSourceId) const;
    QStringList shownSources() const;
    QStringList storedSources(const QString &astrLayout) const;
    QStringList pageCells() const;
    void waitForFrames(const QStringList &alCameras);
    void clickGrid(int aiSize);
    void dropCamera(int aiTile, const QString &astrCamera);
    void removeTile(const QString &astrSourceId);
    void saveLayoutAs(QAction *apAction, const QString &astrName);
    void openLayout(const QString &astrName);
    void deleteDevice(const QString &astrName);
    QStringList shownGrid() const;
    void verifyShownAsStored(const QString &astrName);
    int peerRequests(const QByteArray &aabMethod);
    // The peer's method lines, from the anFrom-th on.
    QString peerMethodLines(int anFrom = 0);

    tcGstRtspPeer mPeer;
    QScopedPointer<tcFakeCamera> mpOnvif;
    QScopedPointer<tcFakeTankServer> mpTank;
    QScopedPointer<tcTestSettingsDb> mpDb;
    MainWindow *mpWindow = nullptr;
};

void tst_MainWindowLayouts::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    registerConnectionNodeTypes();
    registerOnvifNodeTypes();
    registerTankNodeTypes();
    registerSequences();
    registerPlayback();
    QVERIFY(tcDeviceInfo::loadLocal(QStringLiteral("no-such-folder/device_info.txt")));
}

void tst_MainWindowLayouts::init()
{
    // Questions are answered Yes (deleting a layout, a site kept without a passed test).
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    // A peer of its own for each case, and a pipeline of its own for each session: sessions
    // that end abruptly (a window closed, a stream restarted) leave no shared media behind.
    QVERIFY(startPeer(0));
    mpDb.reset(new tcTestSettingsDb);
    QVERIFY(mpDb->open());
    for (const QString &name : {QStringLiteral("Cam1"), QStringLiteral("Cam2"), QStringLiteral("Cam3")})
        addCamera(name, kPassword);
}

void tst_MainWindowLayouts::cleanup()
{
    // A case's own answers may refer to what it kept on its stack.
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    stopWindow();
    tcSiteCommands::setDialogRunner(nullptr);
    mpDb.reset();
    mpOnvif.reset();
    mpTank.reset();
    mPeer.stop();
}

// The RTSP peer on that port (0: any free one); it logs every DESCRIBE, SETUP, PLAY, PAUSE and
// TEARDOWN. With abAnyPath it serves every address it is asked for (a recorder's).
bool tst_MainWindowLayouts::startPeer(quint16 anPort, bool abAnyPath)
{
    QStringList args{"--port", QString::number(anPort), "--path", "/StdCh1", "--also-path", "/StdCh2", "--auth",
                     "digest", "--password", kPassword, "--width", "320", "--height", "240", "--no-share",
                     "--log-methods", "--log-setup"};
    if (abAnyPath)
        args << "--any-path";
    return mPeer.start(args);
}

void tst_MainWindowLayouts::addCamera(const QString &astrName, const QString &astrPassword, quint16 anPort)
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.rtspPort = anPort != 0 ? anPort : mPeer.port();
    host.portId = 80; // never asked: the camera's connection speaks RTSP
    host.hostType = 0;
    host.userId = QStringLiteral("admin");
    host.userPw = astrPassword;
    QVERIFY(gpSettingsDb->insert(NetNode::adopt(new IPCamera(astrName, host))));
}

// The device "Gate" of a family (see editedTileKeepsItsState_data), stored: an IP camera at that
// RTSP port, or an ONVIF camera or a recorder whose peer is started here. Its source for the tiles,
// or null.
tpVideoNode tst_MainWindowLayouts::addGate(const QString &astrFamily, quint16 anPort)
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.hostType = 0;
    host.userId = QStringLiteral("admin");
    host.userPw = kPassword;
    tpNetNode node;
    if (astrFamily == "camera" || astrFamily == "dome") {
        host.rtspPort = anPort;
        host.portId = 80; // never asked: the camera's connection speaks RTSP
        auto *camera = new IPCamera(QStringLiteral("Gate"), host);
        if (astrFamily == "dome")
            camera->setShape(1);
        node = NetNode::adopt(camera);
    } else if (astrFamily == "onvif" && startGatePeer(astrFamily)) {
        host.portId = mpOnvif->port();
        node = NetNode::createNode(eNodeOnvifCamera, host, QStringLiteral("Gate"), QString());
        // The pair as the site editor stores it, named after the camera's profiles.
        node->setStreamList(tsStreamList({"640x480 H264 / Main", "profile1"}, {"320x240 H264 / Sub", "profile2"}));
    } else if (astrFamily == "recorder" && startGatePeer(astrFamily)) {
        host.portId = mpTank->port();
        host.rtspPort = mPeer.port();
        node = NetNode::createRecorder(QStringLiteral("Gate"), host, tnConst::kFamilyTank);
        auto *recorder = qobject_cast<DVRecorder *>(node.data());
        const tpDVChannel channel = recorder->channel(1);
        channel->mChInfo.name = QStringLiteral("Door");
        channel->setEnabled(true);
        recorder->mbShowAll = false;
    }
    if (!node || !gpSettingsDb->insert(node))
        return {};
    return astrFamily == "recorder" ? node->channels().value(1) : node->videoNode(0, 0);
}

// Starts the ONVIF camera's peer (its stream addresses name the RTSP peer) or the recorder's.
bool tst_MainWindowLayouts::startGatePeer(const QString &astrFamily)
{
    if (astrFamily == "onvif") {
        mpOnvif.reset(new tcFakeCamera);
        return mpOnvif->start({{"ptz", 1},
                               {"uri", QJsonObject{{"profile1", mPeer.url("/StdCh1")},
                                                   {"profile2", mPeer.url("/StdCh2")}}}});
    }
    mpTank.reset(new tcFakeTankServer);
    mpTank->setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(1));
    mpTank->setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(mPeer.port(), 6036));
    mpTank->setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door"}));
    return mpTank->start(tcFakeTankServer::eNoAuth);
}

// The ONVIF camera's or the recorder's peer anew on another port; that port, 0 on failure.
quint16 tst_MainWindowLayouts::moveGate(const QString &astrFamily)
{
    if (!startGatePeer(astrFamily))
        return 0;
    return astrFamily == "onvif" ? mpOnvif->port() : mpTank->port();
}

// An entry of the site tree's context menu on the device's item: triggered, or only looked for.
void tst_MainWindowLayouts::treeCommand(const QString &astrDevice, const QString &astrEntry, bool abTrigger)
{
    mpWindow->form()->tabControlPanel->setCurrentIndex(0);
    QString why;
    QVERIFY2(pickTreeEntry(mpWindow->form()->treeWidget_sites, astrDevice, astrEntry, abTrigger, &why),
             qPrintable(why));
}

void tst_MainWindowLayouts::storeLayout(const QString &astrName, int aiSize, const QStringList &alCameras)
{
    QList<tpVideoNode> sources;
    for (const QString &camera : alCameras)
        sources << gpSettingsDb->findNode(camera)->videoNode(0, 0);
    storeSources(astrName, aiSize, sources);
}

void tst_MainWindowLayouts::storeSources(const QString &astrName, int aiSize, const QList<tpVideoNode> &alSources)
{
    LayoutRecord layout(aiSize, aiSize, 1, astrName);
    for (int i = 0; i < alSources.size(); ++i)
        layout.setSource(0, i, alSources.at(i));
    QVERIFY(gpSettingsDb->addLayout(layout));
}

// A stored device of that kind (tnStoredDevices) at an address where nothing answers; a recorder
// of a model the device-information list holds, unless another is given.
tpNetNode tst_MainWindowLayouts::addDevice(const QString &astrKind, const QString &astrName, const QString &astrModel)
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.hostType = 0;
    host.portId = astrKind == "eric" ? 0 : astrKind == "server" ? 9 : 80;
    host.rtspPort = 9;
    host.userId = QStringLiteral("admin");
    host.userPw = kPassword;
    const QMap<QString, QString> models{{"tank", "Tank T-Series"}, {"duke", "Duke D-Series"}, {"eric", "Eric E8"}};
    const tpNetNode node =
        tnStoredDevices::make(astrKind, astrName, host, astrModel == kListed ? models.value(astrKind) : astrModel);
    return node && gpSettingsDb->insert(node) ? node : tpNetNode();
}

// The names of the Layouts tab's items, sorted.
QStringList tst_MainWindowLayouts::layoutItems() const
{
    QStringList names;
    const LayoutsTree *tree = mpWindow->form()->treeWidget_layouts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return sorted(names);
}

void tst_MainWindowLayouts::startWindow(const QString &astrConnection, const QString &astrLoginLayout)
{
    gpSettingsDb->setValue(tnConst::kConnection, astrConnection);
    gpSettingsDb->setValue(tnConst::kLoginLayout, astrLoginLayout, true);
    mpWindow = new MainWindow;
    gpMainWindow = mpWindow;
    mpWindow->resize(1024, 700);
    mpWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpWindow));
    QTRY_VERIFY(mpWindow->layoutMgr() && mpWindow->currentLayout());
}

// Closing writes the settings file; the next window starts on a database read from it.
void tst_MainWindowLayouts::restart(const QString &astrConnection)
{
    const QString login = gpSettingsDb->value(tnConst::kLoginLayout).toString();
    stopWindow();
    QVERIFY(mpDb->open());
    startWindow(astrConnection, login);
}

void tst_MainWindowLayouts::stopWindow()
{
    if (!mpWindow)
        return;
    mpWindow->close();
    gpMainWindow = nullptr;
    delete mpWindow;
    mpWindow = nullptr;
}

tpVideoViewer tst_MainWindowLayouts::tileShowing(const QString &astrSourceId) const
{
    for (const tpVideoViewer &tile : LayoutTiles(*mpWindow->currentLayout()).allViewers())
        if (tile->sourceId() == astrSourceId)
            return tile;
    return {};
}

QStringList tst_MainWindowLayouts::shownSources() const
{
    QStringList ids;
    for (const tpVideoViewer &tile : LayoutTiles(*mpWindow->currentLayout()).allViewers())
        if (!tile->sourceId().isEmpty())
            ids << tile->sourceId();
    ids.sort();
    return ids;
}

QStringList tst_MainWindowLayouts::storedSources(const QString &astrLayout) const
{
    QStringList ids;
    const tpLayoutRecord layout = gpSettingsDb->findLayout(astrLayout);
    if (!layout)
        return {QStringLiteral("(no layout)")};
    for (const LayoutGridRecord &g : layout->grids)
        for (const LayoutPageRecord &pg : g.pages)
            for (const auto &cells : pg.rows)
                for (const LayoutCellRecord &cell : cells)
                    if (!cell.isEmpty() && !ids.contains(cell.sourceId()))
                        ids << cell.sourceId();
    ids.sort();
    return ids;
}

// The current page's cells row by row as "source/format", each checked against its tile.
QStringList tst_MainWindowLayouts::pageCells() const
{
    QStringList out;
    const tpLayoutRecord layout = mpWindow->currentLayout();
    const LayoutPageRecord pg = layout->grids.value(layout->grid).pages.value(layout->page);
    for (const auto &cells : pg.rows) {
        for (const LayoutCellRecord &cell : cells) {
            const QString shown = cell.sourceId() + QLatin1Char('/') + cell.format;
            const tpVideoViewer tile = LayoutTiles::viewerOf(cell.viewer);
            if (tile && tile->sourceId() + QLatin1Char('/') + tile->format() != shown)
                out << QStringLiteral("tile %1/%2 in cell %3").arg(tile->sourceId(), tile->format(), shown);
            else
                out << shown;
        }
    }
    return out;
}

// The cameras' tiles hold a stream, and pictures keep arriving.
void tst_MainWindowLayouts::waitForFrames(const QStringList &alCameras)
{
    // A failure says whether the peer is still there to serve.
    const auto peerState = [this] {
        if (cqWaitForLoopbackPort(mPeer.port(), 1000))
            return QStringLiteral("the RTSP peer still accepts connections");
        return QStringLiteral("the RTSP peer is gone: ") + QString::fromLocal8Bit(mPeer.output().right(2000));
    };
    for (const QString &id : alCameras) {
        const bool ok = QTest::qWaitFor([&] { return tileShowing(id) && tileShowing(id)->hasStream(false); }, 60000);
        QVERIFY2(ok, qPrintable(id + ": " + (tileShowing(id) ? tileShowing(id)->messageText() : QString()) + "; " +
                                peerState()));
    }
    const qint64 before = VideoViewer::presentedFrames();
    const bool ok = QTest::qWaitFor([&] { return VideoViewer::presentedFrames() > before + 10 * alCameras.size(); },
                                    60000);
    QVERIFY2(ok, qPrintable(QStringLiteral("%1 frames; ").arg(VideoViewer::presentedFrames() - before) + peerState()));
}

void tst_MainWindowLayouts::clickGrid(int aiSize)
{
    SvgLabelButton *button = mpWindow->statusBarWidget()->layoutButtons()->at(aiSize);
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(mpWindow->gridDim(), aiSize);
}

// The site tree's drag of a camera dropped on a tile of the current page.
void tst_MainWindowLayouts::dropCamera(int aiTile, const QString &astrCamera)
{
    ServerSitesTree *sites = mpWindow->form()->treeWidget_sites;
    QTreeWidgetItem *item = sites->findNodeItem(astrCamera);
    QVERIFY(item);
    const tpVideoViewer tile = LayoutTiles(*mpWindow->currentLayout()).viewerAt(aiTile);
    QVERIFY(tile);
    QMimeData mime;
    mime.setData(QStringLiteral("application/json"), ServerSitesTree::dragPayload(item));
    QDropEvent drop(tile->rect().center(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    static_cast<QObject *>(tile.data())->event(&drop); // straight to the tile: no drag is running
    QVERIFY(drop.isAccepted());
}

// The tile's "Remove" entry.
void tst_MainWindowLayouts::removeTile(const QString &astrSourceId)
{
    const tpVideoViewer tile = tileShowing(astrSourceId);
    QVERIFY(tile);
    QScopedPointer<QMenu> menu(tile->buildContextMenu(mpWindow));
    QAction *remove = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("Remove ") + astrSourceId)
            remove = a;
    QVERIFY(remove);
    remove->trigger();
}

// Triggers a save action and answers its name prompt.
void tst_MainWindowLayouts::saveLayoutAs(QAction *apAction, const QString &astrName)
{
    bool answered = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            dlg->setTextValue(astrName);
            dlg->accept();
            answered = true;
        }
    });
    poll.start(20);
    apAction->trigger();
    QVERIFY(answered);
}

// A click on the layout's item in the Layouts tab.
void tst_MainWindowLayouts::openLayout(const QString &astrName)
{
    LayoutsTree *tree = mpWindow->form()->treeWidget_layouts;
    mpWindow->form()->tabControlPanel->setCurrentIndex(1);
    QTreeWidgetItem *item = tree->findLayoutItem(astrName);
    QVERIFY(item);
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
    QCOMPARE(mpWindow->currentLayout()->name, astrName);
}

// The site tree's Delete on a device, answered Yes.
void tst_MainWindowLayouts::deleteDevice(const QString &astrName)
{
    ServerSitesTree *sites = mpWindow->form()->treeWidget_sites;
    mpWindow->form()->tabControlPanel->setCurrentIndex(0);
    sites->setCurrentItem(sites->findNodeItem(astrName));
    sites->setFocus();
    QTest::keyClick(sites, Qt::Key_Delete);
    QVERIFY(!gpSettingsDb->findNode(astrName));
}

// The shown grid's size and the cells of all its pages, each checked against its tile.
QStringList tst_MainWindowLayouts::shownGrid() const
{
    const tpLayoutRecord layout = mpWindow->currentLayout();
    const LayoutGridRecord grid = layout->grids.value(layout->grid);
    QStringList out{QStringLiteral("%1x%2").arg(layout->rowCount(layout->grid)).arg(layout->columnCount(layout->grid))};
    for (int p = 0; p < grid.pages.size(); ++p) {
        for (const auto &cells : grid.pages.at(p).rows) {
            for (const LayoutCellRecord &cell : cells) {
                const QString id = cell.isEmpty() ? QStringLiteral("-") : cell.sourceId();
                const tpVideoViewer tile = LayoutTiles::viewerOf(cell.viewer);
                const QString shown = tile && !tile->isEmpty() ? tile->sourceId() : QStringLiteral("-");
                out << (id == shown ? QStringLiteral("p%1 %2").arg(p).arg(id)
                                    : QStringLiteral("p%1 %2 shown in cell of %3").arg(p).arg(shown, id));
            }
        }
    }
    return out;
}

// The wall, the grid buttons, the page dots and the title show the layout as the settings file holds it.
void tst_MainWindowLayouts::verifyShownAsStored(const QString &astrName)
{
    const QStringList stored = storedInFile(astrName);
    QCOMPARE(mpWindow->currentLayout()->name, astrName);
    QCOMPARE(mpWindow->windowTitle(), title(astrName));
    QCOMPARE(mpWindow->currentLayout()->grid, 0);
    QCOMPARE(shownGrid(), stored);
    const int size = mpWindow->currentLayout()->rowCount(0);
    QCOMPARE(mpWindow->gridDim(), size);
    QVERIFY(mpWindow->statusBarWidget()->layoutButtons()->at(size)->isChecked());
    QCOMPARE(mpWindow->statusBarWidget()->pageDots()->pageCount(),
             mpWindow->currentLayout()->grids.value(0).pages.size());
}

// How many requests of that method ("PLAY") the RTSP peer was sent so far.
int tst_MainWindowLayouts::peerRequests(const QByteArray &aabMethod)
{
    int count = 0;
    for (const QByteArray &line : mPeer.output().split('\n'))
        if (line.startsWith("METHOD " + aabMethod + ' '))
            ++count;
    return count;
}

// The peer's "METHOD" lines, for a failure's message.
QString tst_MainWindowLayouts::peerMethodLines(int anFrom)
{
    QStringList out;
    for (const QByteArray &line : mPeer.output().split('\n'))
        if (line.startsWith("METHOD "))
            out << QString::fromLatin1(line);
    return out.mid(anFrom).join(QLatin1String("; "));
}

// "Do Not Connect": the start layout's tiles keep their cameras without streams, a save
// stores them, and the next start that connects plays them.
void tst_MainWindowLayouts::doNotConnectKeepsStartLayout()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2", "Cam3"});
    startWindow(tnConst::kConnectNone, "Lobby");
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Lobby"));
    QCOMPARE(shownSources(), (QStringList{"Cam1", "Cam2", "Cam3"}));
    for (const QString &id : shownSources()) {
        QVERIFY(!tileShowing(id)->hasStream(false));
        QCOMPARE(tileShowing(id)->overlayText(), id);
    }
    QVERIFY(!mpWindow->connections()->isActive("Cam1"));

    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedSources("Lobby"), (QStringList{"Cam1", "Cam2", "Cam3"}));

    restart(tnConst::kConnectLayout);
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Lobby"));
    waitForFrames({"Cam1", "Cam2", "Cam3"});
}

void tst_MainWindowLayouts::editedPasswordReachesTiles_data()
{
    QTest::addColumn<QString>("newName");
    QTest::newRow("same name") << "Gate";
    QTest::newRow("renamed too") << "Gate 2";
}

// A camera stored with a wrong password fails; once the site editor stores the right one,
// its tile plays without a disconnect in between.
void tst_MainWindowLayouts::editedPasswordReachesTiles()
{
    QFETCH(QString, newName);
    addCamera("Gate", QStringLiteral("wrong"));
    storeLayout("Yard", 1, {"Gate"});
    startWindow(tnConst::kConnectLayout, "Yard");
    QTRY_VERIFY_WITH_TIMEOUT(tileShowing("Gate") && tileShowing("Gate")->messageText().contains(
                                                        QLatin1String("Incorrect username or password")),
                             60000);

    answerEditWith(newName, kPassword);
    mpWindow->editNode(gpSettingsDb->findNode("Gate")->toJson());
    QVERIFY(gpSettingsDb->findNode(newName));
    QCOMPARE(gpSettingsDb->findNode(newName)->userPw(), kPassword);
    waitForFrames({newName});
    QVERIFY(!tileShowing(newName)->messageText().contains(QLatin1String("Incorrect")));
}

void tst_MainWindowLayouts::editedTileKeepsItsState_data()
{
    // camera: an IP camera; dome: an IP camera of the ONSIP family marked a dome; onvif: an ONVIF
    // camera whose stream addresses name the RTSP peer; recorder: a tank recorder whose channel the
    // RTSP peer serves.
    QTest::addColumn<QString>("family");
    // How the tile started: the login's start layout with "connection" "all", "layout" or "none"
    // ("Do Not Connect"); "open": the layout opened from the Layouts tab after a "none" login;
    // "drag": the device dragged from the site tree onto a tile; "sequence": a sequence's step.
    QTest::addColumn<QString>("start");
    // What the tile does when the edit comes: playing; waiting (its camera went away); gave up
    // (nothing answered at the stored port); the tree's Disconnect or Disconnect All then (and a
    // Connect that found the camera gone); idle.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("edit"); // untouched, renamed, re-addressed (another port)
    const auto row = [](const char *family, const char *start, const char *state, const char *edit) {
        QTest::addRow("%s, %s, %s, %s", family, start, state, edit) << family << start << state << edit;
    };
    // The operator has not stopped it: it plays after the edit, on a new session.
    row("onvif", "all", "playing", "untouched");
    row("onvif", "layout", "playing", "untouched");
    row("onvif", "open", "playing", "untouched");
    row("onvif", "drag", "playing", "re-addressed");
    row("camera", "all", "playing", "untouched");
    row("camera", "layout", "playing", "renamed");
    row("camera", "drag", "playing", "untouched");
    row("dome", "sequence", "playing", "untouched");
    row("dome", "open", "playing", "renamed");
    row("recorder", "layout", "playing", "untouched");
    row("recorder", "drag", "playing", "renamed");
    row("camera", "all", "waiting", "re-addressed");
    row("camera", "layout", "waiting", "renamed");
    row("camera", "all", "gave up", "re-addressed");
    row("camera", "drag", "gave up", "re-addressed");
    row("camera", "open", "playing, disconnected, connect tried", "re-addressed");
    // Stopped by the operator, whatever the tile did then: it stays idle and its device unasked.
    row("camera", "all", "gave up, disconnected all", "re-addressed");
    row("camera", "layout", "playing, disconnected", "untouched");
    row("onvif", "open", "playing, disconnected", "renamed");
    row("dome", "sequence", "waiting, disconnected all", "untouched");
    row("recorder", "drag", "playing, disconnected all", "re-addressed");
    row("camera", "none", "idle", "untouched");
    row("onvif", "none", "idle", "renamed");
}

// A device of the shown layout edited through the site tree in each state of its tile, however the
// tile started. A tile the operator has not stopped plays after the edit, whatever the edit changed:
// the RTSP peer is asked DESCRIBE, SETUP and PLAY again. One the operator stopped ("Do Not Connect",
// Disconnect, Disconnect All, also after its connection gave up) stays idle and its device unasked
// until the tree's "Connect".
void tst_MainWindowLayouts::editedTileKeepsItsState()
{
    QFETCH(QString, family);
    QFETCH(QString, start);
    QFETCH(QString, state);
    QFETCH(QString, edit);
    const bool stopped = state == "idle" || (state.contains("disconnected") && !state.endsWith("connect tried"));
    const QString newName = edit == "renamed" ? QStringLiteral("Gate 2") : QStringLiteral("Gate");
    if (family == "recorder") {
        mPeer.stop();
        QVERIFY(startPeer(0, true)); // the recorder's addresses
    }
    quint16 port = mPeer.port();
    if (state.startsWith("gave up")) {
        QTcpServer probe; // a port where nothing answers
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const tpVideoNode source = addGate(family, port);
    QVERIFY(source);
    const QString id = source->fullId();
    if (start == "sequence") {
        const QJsonObject step{{"isLayout", false}, {"idName", gpSettingsDb->findNode("Gate")->uuid()},
                               {"siteId", source->siteId()}, {"chanId", source->channelNumber()},
                               {"dispName", source->channelName()}};
        QVERIFY(gpSettingsDb->setSeqs({QJsonObject{{"seqName", "Seq"}, {"dwell", 600}, {"gridDim", 1},
                                                   {"steps", QJsonArray{step}}}}));
    }
    storeSources("Yard", 1, {source});
    storeLayout("Lobby", 1, {"Cam1"});
    if (family == "onvif") {
        // The camera's record holds what its connection learnt in an earlier session, as it does
        // once the client was closed and started again (what the site editor starts from).
        startWindow(tnConst::kConnectLayout, "Yard");
        VERIFY_STEP(waitForFrames({id}));
        stopWindow();
        QVERIFY(mpDb->open());
        QVERIFY(!gpSettingsDb->findNode("Gate")->toJson().value("streams").toArray().isEmpty());
    }
    const QMap<QString, QString> connection{
        {"all", tnConst::kConnectAll}, {"layout", tnConst::kConnectLayout}, {"none", tnConst::kConnectNone}};
    const bool login = connection.contains(start);
    startWindow(connection.value(start, tnConst::kConnectNone), login ? "Yard" : start == "open" ? "Lobby" : "");
    if (start == "open") {
        LayoutsTree *layouts = mpWindow->form()->treeWidget_layouts;
        mpWindow->form()->tabControlPanel->setCurrentIndex(1);
        QTreeWidgetItem *item = layouts->findLayoutItem("Yard");
        QVERIFY(item);
        QTest::mouseDClick(layouts->viewport(), Qt::LeftButton, Qt::NoModifier, layouts->visualItemRect(item).center());
        QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Yard"));
    } else if (start == "drag") {
        VERIFY_STEP(dropCamera(0, "Gate"));
    } else if (start == "sequence") {
        QTreeWidget *sequences = mpWindow->form()->treeWidget_sequences;
        QVERIFY(!sequences->findItems("Seq", Qt::MatchExactly).isEmpty());
        sequences->setCurrentItem(sequences->findItems("Seq", Qt::MatchExactly).first());
        mpWindow->form()->pushButton_playSeq->click();
    }
    QCOMPARE(shownSources(), QStringList{id});
    Connections *connections = mpWindow->connections().data();
    const tpVideoViewer tile = tileShowing(id);
    if (state.startsWith("gave up")) {
        QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), id + " disconnected", 60000);
        QVERIFY(!tile->isRunning());
    } else if (state != "idle") {
        VERIFY_STEP(waitForFrames({id}));
    }
    const quint16 oldPort = mPeer.port();
    if (state.startsWith("waiting")) {
        mPeer.stop();
        QTRY_VERIFY_WITH_TIMEOUT(tile->isRunning() && !tile->hasStream(false), 60000);
        QVERIFY2(!tile->messageText().contains(QLatin1String("disconnected")), qPrintable(tile->messageText()));
    }
    if (state.contains(", disconnected all")) {
        // A device whose connection gave up is offered "Connect" only.
        VERIFY_STEP(treeCommand("Gate", state.startsWith("gave up") ? "Connect" : "Disconnect", false));
        VERIFY_STEP(treeCommand("Gate", "Disconnect All"));
    } else if (state.contains(", disconnected")) {
        VERIFY_STEP(treeCommand("Gate", "Disconnect"));
    }
    if (state.contains("disconnected"))
        QCOMPARE(tile->messageText(), id + " disconnected");
    if (state.endsWith("connect tried")) {
        // The camera went away; the tree's Connect tries it in vain.
        mPeer.stop();
        QSignalSpy tried(connections, &Connections::sig_nodeConnected);
        VERIFY_STEP(treeCommand("Gate", "Connect"));
        QTRY_VERIFY_WITH_TIMEOUT(!tried.isEmpty() && !tried.last().at(1).toBool(), 60000);
        QVERIFY(!tile->isRunning());
    }

    // Another port: the camera's peer moves; an ONVIF camera or a recorder answers on another port.
    quint16 newPort = 0;
    if (edit == "re-addressed") {
        if (family == "onvif" || family == "recorder") {
            newPort = moveGate(family);
            QVERIFY(newPort != 0);
        } else if (state.startsWith("gave up")) {
            newPort = mPeer.port(); // corrected
        } else {
            mPeer.stop();
            QVERIFY(startPeer(0));
            newPort = mPeer.port();
        }
    }
    const QStringList sessions{"DESCRIBE", "SETUP", "PLAY"};
    QList<int> before;
    for (const QString &method : sessions)
        before << peerRequests(method.toLatin1());
    QSignalSpy reports(connections, &Connections::sig_nodeConnected);
    const QJsonObject record = gpSettingsDb->findNode("Gate")->toJson();

    tcSiteCommands::setDialogRunner([&](ServerSiteDlg &dlg) {
        if (edit == "renamed")
            dlg.form()->edtSiteName->setText(newName);
        if (newPort != 0)
            (family == "camera" || family == "dome" ? dlg.form()->spnVidPort : dlg.form()->spnWebPort)->setValue(newPort);
        dlg.accept();
        return dlg.result();
    });
    VERIFY_STEP(treeCommand("Gate", "Edit"));
    QVERIFY(gpSettingsDb->findNode(newName));
    if (edit == "untouched")
        QCOMPARE(QJsonDocument(gpSettingsDb->findNode(newName)->toJson()).toJson(QJsonDocument::Compact),
                 QJsonDocument(record).toJson(QJsonDocument::Compact));
    if (newPort != 0) {
        const tsHostInfo host = gpSettingsDb->findNode(newName)->hostInfo();
        QCOMPARE(family == "camera" || family == "dome" ? host.rtspPort : host.portId, int(newPort));
    }
    const QString newId = id.contains(':') ? newName + id.mid(id.indexOf(':')) : newName;
    QCOMPARE(shownSources(), QStringList{newId});
    QVERIFY(tileShowing(newId) == tile);
    const auto newSessions = [&] {
        QStringList out;
        for (int i = 0; i < sessions.size(); ++i)
            if (peerRequests(sessions.at(i).toLatin1()) > before.at(i))
                out << sessions.at(i);
        return out;
    };
    if (stopped) {
        QVERIFY(!tile->isRunning());
        QVERIFY(!connections->isActive(newName));
        QTest::qWait(2000); // time for a session that should not come
        QVERIFY(!tile->hasStream(false));
        QVERIFY(!tile->isRunning());
        QVERIFY2(!tile->messageText().contains(QLatin1String("loading")), qPrintable(tile->messageText()));
        QVERIFY(!connections->isActive(newName));
        QCOMPARE(newSessions(), QStringList());
        if (state.startsWith("waiting"))
            QVERIFY(startPeer(oldPort)); // the camera is back
        VERIFY_STEP(treeCommand(newName, "Connect"));
    } else if (state == "waiting" && newPort == 0) {
        // The new connection's first attempt fails and is reported; then the camera comes back.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(reports.cbegin(), reports.cend(),
                                             [&](const QList<QVariant> &r) {
                                                 return r.at(0).value<tpNetNode>()->name() == newName &&
                                                        !r.at(1).toBool();
                                             }),
                                 60000);
        QVERIFY(startPeer(oldPort));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(newSessions() == sessions, qPrintable(peerMethodLines()), 60000);
    VERIFY_STEP(waitForFrames({newId}));
    QVERIFY(!tile->messageText().contains(QLatin1String("disconnected")));
}

void tst_MainWindowLayouts::stoppedTileStaysStopped_data()
{
    // How Cam1's tile was stopped: the tree's Disconnect or Disconnect All while it played, or the
    // login's "Do Not Connect".
    QTest::addColumn<QString>("stop");
    // What the operator does then: the 3x3 grid button, a double click (single view), a page change
    // and back, a drag of the tile onto the empty cell, Playback with its date dialog cancelled, or
    // Save Layout As.
    QTest::addColumn<QString>("act");
    for (const char *stop : {"Disconnect", "Disconnect All", "Do Not Connect"})
        for (const char *act : {"grid", "double-click", "page", "drag", "playback cancelled", "save as"})
            QTest::addRow("%s, %s", stop, act) << QString(stop) << QString(act);
}

// A tile the operator stopped stays idle through grid changes, page changes, its own move, a
// cancelled playback and a Save Layout As: its camera is asked for no session until the tree's
// Connect plays it again, and the tiles that play go on without a new session.
void tst_MainWindowLayouts::stoppedTileStaysStopped()
{
    QFETCH(QString, stop);
    QFETCH(QString, act);
    const auto source = [](const char *astrCamera) { return gpSettingsDb->findNode(astrCamera)->videoNode(0, 0); };
    LayoutRecord lobby(2, 2, 2, "Lobby"); // page 0: Cam1, Cam2 and an empty cell; page 1: Cam3
    lobby.setSource(0, 0, source("Cam1"));
    lobby.setSource(0, 1, source("Cam2"));
    lobby.setSource(0, 4, source("Cam3"));
    QVERIFY(gpSettingsDb->addLayout(lobby));
    const bool idleAtLogin = stop == "Do Not Connect";
    startWindow(idleAtLogin ? tnConst::kConnectNone : tnConst::kConnectLayout, "Lobby");
    const tpVideoViewer tile = tileShowing("Cam1");
    QVERIFY(tile);
    if (!idleAtLogin) {
        VERIFY_STEP(waitForFrames({"Cam1", "Cam2", "Cam3"}));
        VERIFY_STEP(treeCommand("Cam1", stop));
        QCOMPARE(tile->messageText(), QStringLiteral("Cam1 disconnected"));
    }
    QVERIFY(!tile->isRunning());
    const QStringList others{"Cam2", "Cam3"};
    const QStringList sessions{"DESCRIBE", "SETUP", "PLAY"};
    QList<int> before;
    for (const QString &method : sessions)
        before << peerRequests(method.toLatin1());
    const int linesBefore = peerMethodLines().count(QLatin1String("METHOD "));
    QList<tpRTSPStreamer> workers; // of the others: those that play go on on the same ones
    for (const QString &id : others)
        workers << tileShowing(id)->streamer();

    if (act == "grid") {
        clickGrid(3);
    } else if (act == "double-click") {
        QTest::mouseDClick(tile.data(), Qt::LeftButton, Qt::NoModifier, tile->rect().center());
        QCOMPARE(mpWindow->gridDim(), 1);
    } else if (act == "page") {
        mpWindow->layoutMgr()->scrollToPage(1);
        QCOMPARE(mpWindow->currentLayout()->page, 1);
        mpWindow->layoutMgr()->scrollToPage(0);
        QCOMPARE(mpWindow->currentLayout()->page, 0);
    } else if (act == "drag") {
        // The drop on the empty cell swaps the two tiles; the drag then ends on the dragged tile
        // (the drag itself returns at once on this platform).
        const tpVideoViewer empty = LayoutTiles(*mpWindow->currentLayout()).viewerAt(2);
        QVERIFY(empty && empty->isEmpty());
        mpWindow->layoutMgr()->swapTiles(tile, empty);
        QCOMPARE(LayoutTiles(*mpWindow->currentLayout()).cellIndexOf(tile), 2);
        const QPoint from = tile->rect().center();
        const QPoint to = from + QPoint(QApplication::startDragDistance() + 5, 0);
        QTest::mousePress(tile.data(), Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, tile->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tile.data(), &move);
        QTest::mouseRelease(tile.data(), Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(!VideoViewer::dragSource());
    } else if (act == "playback cancelled") {
        bool cancelled = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dlg->reject();
                cancelled = true;
            }
        });
        answer.start(20);
        emit mpWindow->statusBarWidget()->sig_playbackClicked(true);
        QVERIFY(cancelled);
        QVERIFY(!mpWindow->isPlaybackActive());
        QVERIFY(mpWindow->statusBarWidget()->liveButton()->isChecked());
        QVERIFY(!mpWindow->statusBarWidget()->playbackButton()->isChecked());
    } else {
        saveLayoutAs(mpWindow->form()->action_saveLayoutAs, "Hall");
        QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Hall"));
        QCOMPARE(storedSources("Hall"), (QStringList{"Cam1", "Cam2", "Cam3"}));
    }
    QCOMPARE(shownSources(), (QStringList{"Cam1", "Cam2", "Cam3"}));
    QTest::qWait(2000); // time for a session that should not come
    QStringList asked;
    for (int i = 0; i < sessions.size(); ++i)
        if (peerRequests(sessions.at(i).toLatin1()) > before.at(i))
            asked << sessions.at(i);
    if (!asked.isEmpty()) {
        QStringList running;
        for (const char *id : {"Cam1", "Cam2", "Cam3"})
            running << QStringLiteral("%1 %2%3").arg(id, tileShowing(id)->isRunning() ? "runs" : "idle",
                                                     mpWindow->connections()->isActive(id) ? ", connected" : "");
        QFAIL(qPrintable(QStringLiteral("asked: %1 (%2)").arg(peerMethodLines(linesBefore), running.join(", "))));
    }
    QVERIFY(tileShowing("Cam1") == tile);
    QVERIFY(!tile->isRunning());
    QVERIFY(!tile->hasStream(false));
    QVERIFY(!mpWindow->connections()->isActive("Cam1"));
    if (!idleAtLogin)
        QCOMPARE(tile->messageText(), QStringLiteral("Cam1 disconnected"));
    // The cameras the operator did not stop play on; those stopped with it stay idle.
    for (int i = 0; i < others.size(); ++i) {
        QCOMPARE(tileShowing(others.at(i))->hasStream(false), stop == "Disconnect");
        QCOMPARE(tileShowing(others.at(i))->streamer(), workers.at(i));
    }

    VERIFY_STEP(treeCommand("Cam1", "Connect"));
    VERIFY_STEP(waitForFrames({"Cam1"}));
    QTRY_VERIFY2_WITH_TIMEOUT(peerRequests("PLAY") > before.last(), qPrintable(peerMethodLines()), 30000);
    for (const QString &id : others)
        QCOMPARE(tileShowing(id)->isRunning(), stop == "Disconnect");
}

// After the current layout is deleted, the window's title, the layouts tree, the grid
// buttons and the wall all name the layout shown.
void tst_MainWindowLayouts::deletingCurrentLayoutKeepsWindowInStep()
{
    storeLayout("Lobby", 2, {"Cam1"});
    storeLayout("Yard", 3, {"Cam2"});
    startWindow(tnConst::kConnectLayout, "Yard");
    LayoutsTree *tree = mpWindow->form()->treeWidget_layouts;
    const auto inStep = [&](const QString &astrName, int aiGrid) {
        const tpLayoutRecord shown = mpWindow->currentLayout();
        QVERIFY(shown);
        QCOMPARE(shown->name, astrName);
        QCOMPARE(mpWindow->windowTitle(), title(astrName));
        QCOMPARE(tree->currentItem() ? tree->currentItem()->data(0, Qt::UserRole).toString() : QString(),
                 astrName == tnConst::kLayoutStandard ? QString() : astrName);
        QCOMPARE(shown->currentGridSize(), aiGrid);
        QCOMPARE(mpWindow->gridDim(), aiGrid);
        QVERIFY(mpWindow->statusBarWidget()->layoutButtons()->at(aiGrid)->isChecked());
        QCOMPARE(shown->pageCellCount(shown->page, true), aiGrid * aiGrid);
    };
    inStep("Yard", 3);

    // The Delete key on the tree deletes the current layout; the one the tree moves to is shown.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    QVERIFY(!gpSettingsDb->findLayout("Yard"));
    inStep("Lobby", 2);
    QCOMPARE(shownSources(), QStringList{"Cam1"});

    // The last one leaves the standard layout of one tile.
    QTest::keyClick(tree, Qt::Key_Delete);
    QCOMPARE(tree->topLevelItemCount(), 0);
    inStep(tnConst::kLayoutStandard, 1);
}

// "Remove" on a tile holds across grid changes and pages, and the save leaves it out.
void tst_MainWindowLayouts::removedTileStaysRemoved()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2", "Cam3"});
    startWindow(tnConst::kConnectLayout, "Lobby");
    const tpVideoViewer tile = tileShowing("Cam2");
    QVERIFY(tile);
    QScopedPointer<QMenu> menu(tile->buildContextMenu(mpWindow));
    QAction *remove = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("Remove Cam2"))
            remove = a;
    QVERIFY(remove);
    remove->trigger();
    QCOMPARE(shownSources(), (QStringList{"Cam1", "Cam3"}));

    for (int size : {3, 1, 2}) {
        clickGrid(size);
        QCOMPARE(shownSources(), (QStringList{"Cam1", "Cam3"}));
    }
    // Single view pages through the two left.
    clickGrid(1);
    QCOMPARE(mpWindow->currentLayout()->grids.value(mpWindow->currentLayout()->grid).pages.size(), 2);
    mpWindow->layoutMgr()->scrollToPage(1);
    clickGrid(2);
    QCOMPARE(shownSources(), (QStringList{"Cam1", "Cam3"}));

    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedSources("Lobby"), (QStringList{"Cam1", "Cam3"}));
}

void tst_MainWindowLayouts::swappedTilesStaySwapped_data()
{
    QTest::addColumn<int>("swapGrid");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("swapped");
    QTest::addColumn<QStringList>("cells"); // back on the 2x2 grid
    QTest::addColumn<QStringList>("saved"); // shown on loading the saved layout

    const QStringList cams = {"Cam3/", "Cam2/", "Cam1/clipped", "/"};
    QTest::newRow("onto a camera") << 2 << "Cam1" << "Cam3" << cams << cams << cams;
    const QStringList empty = {"/", "Cam2/", "Cam3/", "Cam1/clipped"};
    QTest::newRow("onto the empty tile") << 2 << "Cam1" << "" << empty << empty << empty;
    // The changed 3x3 grid becomes the layout's own grid; the 2x2 one follows the swap too.
    const QStringList nine = {"Cam3/", "Cam2/", "Cam1/clipped", "/", "/", "/", "/", "/", "/"};
    QTest::newRow("on another grid") << 3 << "Cam3" << "Cam1" << nine << cams << nine;
}

// A tile dropped on another tile: both cells take what their tiles show, across grid
// changes and into the save.
void tst_MainWindowLayouts::swappedTilesStaySwapped()
{
    QFETCH(int, swapGrid);
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(QStringList, swapped);
    QFETCH(QStringList, cells);
    QFETCH(QStringList, saved);

    storeLayout("Lobby", 2, {"Cam1", "Cam2", "Cam3"});
    startWindow(tnConst::kConnectLayout, "Lobby");
    emit tileShowing("Cam1")->sig_formatView(QStringLiteral("clipped"));
    clickGrid(swapGrid);
    const tpVideoViewer from = tileShowing(dragged);
    const tpVideoViewer to = tileShowing(target);
    QVERIFY(from && to && from != to);
    // What a tile's drop does when the drag came from another tile.
    mpWindow->layoutMgr()->swapTiles(from, to);
    QCOMPARE(pageCells(), swapped);

    for (int size : {3, 1, 2})
        clickGrid(size);
    QCOMPARE(pageCells(), cells);

    mpWindow->form()->action_saveLayout->trigger();
    restart(tnConst::kConnectNone);
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Lobby"));
    QCOMPARE(pageCells(), saved);
}

// Deleting a device deletes the stored layouts it emptied, also in the settings file.
void tst_MainWindowLayouts::deletedDeviceTakesLayoutsItEmptied()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2"});
    storeLayout("Only2", 1, {"Cam2"});
    storeLayout("Only2b", 2, {"Cam2"});
    storeLayout("Cam3 only", 1, {"Cam3"});
    startWindow(tnConst::kConnectLayout, "Lobby");
    waitForFrames({"Cam2"});

    // The site tree's Delete, as the operator does it.
    ServerSitesTree *sites = mpWindow->form()->treeWidget_sites;
    sites->setCurrentItem(sites->findNodeItem("Cam2"));
    sites->setFocus();
    QTest::keyClick(sites, Qt::Key_Delete);
    QCOMPARE(shownSources(), QStringList{"Cam1"});
    LayoutsTree *tree = mpWindow->form()->treeWidget_layouts;
    for (const QString &gone : {QStringLiteral("Only2"), QStringLiteral("Only2b")}) {
        QVERIFY2(!gpSettingsDb->findLayout(gone), qPrintable(gone));
        QVERIFY2(!tree->findLayoutItem(gone), qPrintable(gone));
    }
    QCOMPARE(storedSources("Lobby"), QStringList{"Cam1"});
    QCOMPARE(storedSources("Cam3 only"), QStringList{"Cam3"});

    restart(tnConst::kConnectNone);
    QVERIFY(!gpSettingsDb->findLayout("Only2"));
    QVERIFY(!gpSettingsDb->findLayout("Only2b"));
    QVERIFY(!gpSettingsDb->findNode("Cam2"));
    QCOMPARE(storedSources("Lobby"), QStringList{"Cam1"});
    QVERIFY(gpSettingsDb->findLayout("Cam3 only"));
}

void tst_MainWindowLayouts::deletedDeviceReadsStoredBaseGrid_data()
{
    QTest::addColumn<int>("size");            // Lobby as stored: 2x2, or 1x1 with a camera a page
    QTest::addColumn<QStringList>("derived"); // a saved 1x1 grid of the 2x2 Lobby, a camera a page
    QTest::addColumn<QStringList>("steps");   // what the operator does on Lobby before Save Layout

    QTest::newRow("base grid") << 2 << QStringList() << QStringList();
    QTest::newRow("derived grid with the source removed") << 2 << QStringList{"Cam2"} << QStringList();
    // The 3x3 round trip makes the 2x2 grid Lobby's own and keeps the 1x1 one beside it.
    QTest::newRow("removed and re-dropped")
        << 1 << QStringList()
        << QStringList{"grid 2", "remove Cam1", "drop Cam1", "grid 3", "grid 2", "remove Cam1", "drop Cam1"};
}

// Lobby (Cam1, Cam2) and GateOnly (its copy without Cam1): deleting Cam2 deletes the layout
// its removal emptied and keeps Lobby with Cam1, whatever grid Lobby was shown and saved in.
void tst_MainWindowLayouts::deletedDeviceReadsStoredBaseGrid()
{
    QFETCH(int, size);
    QFETCH(QStringList, derived);
    QFETCH(QStringList, steps);

    const auto source = [](const QString &astrCamera) { return gpSettingsDb->findNode(astrCamera)->videoNode(0, 0); };
    LayoutRecord lobby(size, size, 4 / (size * size), "Lobby");
    lobby.setSource(0, 0, source("Cam1"));
    lobby.setSource(0, 1, source("Cam2"));
    if (!derived.isEmpty()) {
        lobby.setupGrid(1, 1, 1, derived.size());
        for (int p = 0; p < derived.size(); ++p)
            lobby.setSource(1, p, source(derived.at(p)));
        lobby.grids[1].flags = 4;
        lobby.grid = 0;
    }
    QVERIFY(gpSettingsDb->addLayout(lobby));
    LayoutRecord gateOnly(2, 2, 1, "GateOnly");
    gateOnly.setSource(0, 1, source("Cam2"));
    QVERIFY(gpSettingsDb->addLayout(gateOnly));
    QVERIFY(mpDb->open()); // the layouts as the settings file holds them
    startWindow(tnConst::kConnectNone, "Lobby");

    for (const QString &step : steps) {
        const QString arg = step.section(QLatin1Char(' '), 1);
        if (step.startsWith(QLatin1String("grid"))) {
            clickGrid(arg.toInt());
        } else if (step.startsWith(QLatin1String("remove"))) {
            removeTile(arg);
        } else {
            const tpLayoutRecord shown = mpWindow->currentLayout();
            int empty = -1;
            for (int i = shown->pageCellCount(shown->page, true) - 1; i >= 0; --i)
                if (LayoutTiles(*shown).viewerAt(i) && LayoutTiles(*shown).viewerAt(i)->isEmpty())
                    empty = i;
            QVERIFY2(empty >= 0, qPrintable(step));
            dropCamera(empty, arg);
        }
        if (QTest::currentTestFailed())
            return;
    }
    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedInFile("Lobby"), (QStringList{"2x2", "p0 Cam1", "p0 Cam2", "p0 -", "p0 -"}));

    deleteDevice("Cam2");
    QCOMPARE(storedInFile("GateOnly"), QStringList{"absent"});
    QVERIFY(!mpWindow->form()->treeWidget_layouts->findLayoutItem("GateOnly"));
    QCOMPARE(storedInFile("Lobby"), (QStringList{"2x2", "p0 Cam1", "p0 -", "p0 -", "p0 -"}));
    QVERIFY(mpWindow->form()->treeWidget_layouts->findLayoutItem("Lobby"));
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Lobby"));
    QCOMPARE(shownSources(), QStringList{"Cam1"});
}

// On the standard wall: Cam1 and Cam2 dropped, Cam1 removed and dropped back, the grid taken
// to 3x3 and back, saved under two names, a tile dragged onto another and saved again. Each
// saved layout opened from the Layouts tab shows the base grid the settings file holds, and
// so does the layout shown after the one shown is deleted.
void tst_MainWindowLayouts::storedLayoutOpensAsStored()
{
    startWindow(tnConst::kConnectNone, QString());
    QCOMPARE(mpWindow->currentLayout()->name, tnConst::kLayoutStandard);
    QCOMPARE(mpWindow->gridDim(), 1);
    VERIFY_STEP(dropCamera(0, "Cam1"));
    clickGrid(2);
    VERIFY_STEP(dropCamera(1, "Cam2"));
    VERIFY_STEP(removeTile("Cam1"));
    VERIFY_STEP(dropCamera(0, "Cam1"));
    clickGrid(3);
    clickGrid(2);
    const QStringList both{"2x2", "p0 Cam1", "p0 Cam2", "p0 -", "p0 -"};
    QCOMPARE(shownGrid(), both);

    // The standard layout's Save asks for a name.
    saveLayoutAs(mpWindow->form()->action_saveLayout, "Lobby");
    QCOMPARE(storedInFile("Lobby"), both);
    VERIFY_STEP(verifyShownAsStored("Lobby"));
    saveLayoutAs(mpWindow->form()->action_saveLayoutAs, "Yard");
    QCOMPARE(storedInFile("Yard"), both);
    VERIFY_STEP(verifyShownAsStored("Yard"));

    // A drag from the first tile to the fourth.
    const tpLayoutRecord shown = mpWindow->currentLayout();
    mpWindow->layoutMgr()->swapTiles(LayoutTiles(*shown).viewerAt(0), LayoutTiles(*shown).viewerAt(3));
    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedInFile("Yard"), (QStringList{"2x2", "p0 -", "p0 Cam2", "p0 -", "p0 Cam1"}));

    for (const QString &name : {QStringLiteral("Lobby"), QStringLiteral("Yard"), QStringLiteral("Lobby")}) {
        VERIFY_STEP(openLayout(name));
        VERIFY_STEP(verifyShownAsStored(name));
    }

    // The Delete key on the tree deletes the shown layout; the next one shows as stored.
    LayoutsTree *tree = mpWindow->form()->treeWidget_layouts;
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    QCOMPARE(storedInFile("Lobby"), QStringList{"absent"});
    VERIFY_STEP(verifyShownAsStored("Yard"));
}

// A tile's viewer format goes with it to single view and back, and into the save.
void tst_MainWindowLayouts::viewerFormatSurvivesSingleView()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2", "Cam3"});
    startWindow(tnConst::kConnectLayout, "Lobby");
    emit tileShowing("Cam2")->sig_formatView(QStringLiteral("clipped"));
    QCOMPARE(tileShowing("Cam2")->format(), QStringLiteral("clipped"));

    mpWindow->toggleSingleView("Cam2");
    QCOMPARE(mpWindow->currentLayout()->currentGridSize(), 1);
    QTRY_VERIFY(tileShowing("Cam2"));
    QCOMPARE(tileShowing("Cam2")->format(), QStringLiteral("clipped"));
    QCOMPARE(tileShowing("Cam1")->format(), QString());
    // Changed in single view, it comes back changed.
    emit tileShowing("Cam2")->sig_formatView(QStringLiteral("distorted"));
    mpWindow->toggleSingleView("Cam2");
    QCOMPARE(mpWindow->currentLayout()->currentGridSize(), 2);
    QCOMPARE(tileShowing("Cam2")->format(), QStringLiteral("distorted"));
    QCOMPARE(tileShowing("Cam3")->format(), QString());

    mpWindow->form()->action_saveLayout->trigger();
    const tpLayoutRecord stored = gpSettingsDb->findLayout("Lobby");
    QString format;
    for (const auto &cells : stored->grids.value(0).pages.value(0).rows)
        for (const LayoutCellRecord &cell : cells)
            if (cell.sourceId() == QLatin1String("Cam2"))
                format = cell.format;
    QCOMPARE(format, QStringLiteral("distorted"));
}

// A camera shown in two stored layouts renamed in the site editor: every cell names the new
// name in the settings file at once, before the renamed camera ever reports connected, the
// shown tile follows, and the next start shows both layouts with it.
void tst_MainWindowLayouts::renamedCameraKeepsItsCells()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2"});
    storeLayout("Yard", 1, {"Cam1"});
    startWindow(tnConst::kConnectNone, "Lobby");
    QVERIFY(tileShowing("Cam1"));

    tcSiteCommands::setDialogRunner([](ServerSiteDlg &dlg) {
        dlg.form()->edtSiteName->setText(QStringLiteral("Gate"));
        dlg.accept();
        return dlg.result();
    });
    mpWindow->editNode(gpSettingsDb->findNode("Cam1")->toJson());
    QVERIFY(gpSettingsDb->findNode("Gate"));
    QCOMPARE(storedInFile("Lobby"), (QStringList{"2x2", "p0 Gate", "p0 Cam2", "p0 -", "p0 -"}));
    QCOMPARE(storedInFile("Yard"), (QStringList{"1x1", "p0 Gate"}));
    QVERIFY(!tileShowing("Cam1"));
    QVERIFY(tileShowing("Gate"));
    QCOMPARE(tileShowing("Gate")->overlayText(), QStringLiteral("Gate"));

    restart(tnConst::kConnectNone);
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Lobby"));
    QCOMPARE(shownSources(), (QStringList{"Cam2", "Gate"}));
    VERIFY_STEP(openLayout("Yard"));
    QCOMPARE(shownSources(), QStringList{"Gate"});
    // A save after the restart keeps them.
    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedInFile("Yard"), (QStringList{"1x1", "p0 Gate"}));
}

void tst_MainWindowLayouts::renameToLayoutNameKeepsLayout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ownLayout");
    const QList<QPair<const char *, const char *>> kinds{
        {"camera", "camera"}, {"recorder", "duke"}, {"ONVIF camera", "onvif"}, {"server", "server"}};
    for (const auto &k : kinds) {
        QTest::addRow("%s with its layout", k.first) << k.second << true;
        QTest::addRow("%s without a layout", k.first) << k.second << false;
    }
}

// A device renamed to the name of another stored layout, whether or not a layout of its own name
// would follow it there: the editor refuses the name and stays open, nothing is written (else that
// layout would follow the device's later renames); another name renames the device and its own
// layout, and the other layout is the same in the file, in the tree and after a restart.
void tst_MainWindowLayouts::renameToLayoutNameKeepsLayout()
{
    QFETCH(QString, kind);
    QFETCH(bool, ownLayout);
    const tpNetNode device = addDevice(kind, "Dev");
    QVERIFY(device);
    if (ownLayout)
        storeSources("Dev", 2, {firstSource(device)});
    else
        storeSources("Front", 2, {firstSource(device)});
    storeLayout("Yard", 1, {"Cam1"});
    startWindow(tnConst::kConnectNone, "Yard");
    const QString own = ownLayout ? QStringLiteral("Dev") : QStringLiteral("Front");
    QCOMPARE(layoutItems(), sorted({own, "Yard"}));
    const QByteArray yard = layoutRowInFile("Yard");
    QVERIFY(!yard.isEmpty());
    const QMap<QString, QByteArray> files = tnSettingsFiles::folderFiles(CqlDb::dataDir());

    QStringList boxes;
    tnMsgBox::setHook([&](const tnMsgBox::tsBoxRequest &r) {
        boxes << r.strTitle + ": " + r.strText;
        return QMessageBox::Ok;
    });
    bool keptOpen = false;
    QMap<QString, QByteArray> whileOpen;
    tcSiteCommands::setDialogRunner([&](ServerSiteDlg &dlg) {
        dlg.form()->edtSiteName->setText(QStringLiteral("Yard"));
        dlg.accept();
        if (dlg.result() == QDialog::Accepted)
            return dlg.result();
        keptOpen = true;
        whileOpen = tnSettingsFiles::folderFiles(CqlDb::dataDir());
        dlg.form()->edtSiteName->setText(QStringLiteral("Gate"));
        dlg.accept();
        return dlg.result();
    });
    mpWindow->editNode(device->toJson());
    QVERIFY(keptOpen);
    const QString text = ownLayout ? QStringLiteral("A layout named \"Yard\" exists already: the layout \"Dev\" cannot "
                                                    "follow this device's new name. Please provide another name.")
                                   : QStringLiteral("A layout named \"Yard\" exists already: a device cannot take "
                                                    "another layout's name. Please provide another name.");
    QCOMPARE(boxes, QStringList{"Layout Name Taken: " + text});
    QVERIFY(whileOpen == files);
    QVERIFY(gpSettingsDb->findNode("Gate"));
    QVERIFY(!gpSettingsDb->findNode("Dev"));
    const QString gate = "Gate" + firstSource(device)->fullId().mid(3);
    const QString followed = ownLayout ? QStringLiteral("Gate") : QStringLiteral("Front");
    QCOMPARE(layoutRowInFile("Yard"), yard);
    QCOMPARE(storedInFile(followed), (QStringList{"2x2", "p0 " + gate, "p0 -", "p0 -", "p0 -"}));
    QCOMPARE(layoutItems(), sorted({followed, "Yard"}));

    restart(tnConst::kConnectNone);
    QCOMPARE(layoutRowInFile("Yard"), yard);
    QCOMPARE(layoutItems(), sorted({followed, "Yard"}));
    QCOMPARE(shownSources(), QStringList{"Cam1"});
    VERIFY_STEP(openLayout(followed));
    QCOMPARE(shownSources(), QStringList{gate});
}

void tst_MainWindowLayouts::addUnderLayoutNameKeepsLayout_data()
{
    QTest::addColumn<bool>("leftover"); // "Yard" holds only cells of a removed camera "Yard"
    QTest::newRow("the operator's layout") << false;
    QTest::newRow("a removed camera's own layout") << true;
}

// An IP camera added as "Yard" while a stored layout has that name. The operator's layout (the
// favourite and the last shown) is refused with "Layout Name Taken" and the editor stays open; the
// camera added as "Gate" and renamed later leaves "Yard", its cells and both settings as they were.
// A removed camera's own layout is taken back: the camera is added, its cell holds it again, and
// the next start plays it there.
void tst_MainWindowLayouts::addUnderLayoutNameKeepsLayout()
{
    QFETCH(bool, leftover);
    if (leftover) {
        addCamera("Yard", kPassword);
        storeLayout("Yard", 1, {"Yard"});
        const tpNetNode gone = gpSettingsDb->findNode("Yard");
        QVERIFY(gpSettingsDb->removeNode(gone->typeName(), "Yard", gone->uuid()));
        QVERIFY(mpDb->open()); // as the next start reads it: the cell names a camera no longer stored
    } else {
        storeLayout("Yard", 1, {"Cam1"});
    }
    gpSettingsDb->setValue(tnConst::kFavoriteLayout, "Yard");
    startWindow(tnConst::kConnectNone, "Yard");
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Yard"));
    const QByteArray yard = layoutRowInFile("Yard");
    QVERIFY(!yard.isEmpty());
    const auto settingInFile = [](const QString &astrKey) {
        CqlDb file;
        QString fatal;
        return file.tryOpen(fatal) ? file.value(astrKey).toString() : QStringLiteral("unreadable: ") + fatal;
    };
    QCOMPARE(gpSettingsDb->value(tnConst::kLastLayout).toString(), QStringLiteral("Yard"));

    QStringList boxes;
    tnMsgBox::setHook([&](const tnMsgBox::tsBoxRequest &r) {
        if (r.eIcon == QMessageBox::Critical)
            boxes << r.strTitle + ": " + r.strText;
        return QMessageBox::Yes; // and keep a camera that was not checked
    });
    bool keptOpen = false;
    tcSiteCommands::setDialogRunner([&](ServerSiteDlg &dlg) {
        Ui::ServerSiteDlg *ui = dlg.form();
        ui->cmbSiteType->setCurrentText(tnConst::kTypeIPCamera);
        ui->edtSiteName->setText(QStringLiteral("Yard"));
        ui->frmIPAddr->setText(QStringLiteral("127.0.0.1"));
        ui->spnVidPort->setValue(mPeer.port());
        ui->edtUserID->setText(QStringLiteral("admin"));
        ui->edtPassword->setText(kPassword);
        ui->cmbLowRes->setCurrentText(QStringLiteral("Sub1")); // a stream the peer serves
        dlg.accept();
        if (dlg.result() == QDialog::Accepted)
            return dlg.result();
        keptOpen = true;
        ui->edtSiteName->setText(QStringLiteral("Gate"));
        dlg.accept();
        return dlg.result();
    });
    mpWindow->form()->action_serverSites->trigger();
    QCOMPARE(keptOpen, !leftover);
    QVERIFY(gpSettingsDb->findNode(leftover ? QStringLiteral("Yard") : QStringLiteral("Gate")));
    if (leftover) {
        QCOMPARE(boxes, QStringList());
        QCOMPARE(storedSources("Yard"), QStringList{"Yard"});
        restart(tnConst::kConnectLayout);
        QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Yard"));
        QCOMPARE(shownSources(), QStringList{"Yard"});
        VERIFY_STEP(waitForFrames({"Yard"}));
        return;
    }
    QCOMPARE(boxes, QStringList{"Layout Name Taken: A layout named \"Yard\" exists already: a device cannot take "
                                "another layout's name. Please provide another name."});
    QVERIFY(!gpSettingsDb->findNode("Yard"));

    answerEditWith("Gate 2");
    mpWindow->editNode(gpSettingsDb->findNode("Gate")->toJson());
    QVERIFY(gpSettingsDb->findNode("Gate 2"));
    QCOMPARE(layoutRowInFile("Yard"), yard);
    QVERIFY(layoutRowInFile("Gate 2").isEmpty());
    QCOMPARE(layoutItems(), QStringList{"Yard"});
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Yard"));
    QCOMPARE(settingInFile(tnConst::kFavoriteLayout), QStringLiteral("Yard"));
    QCOMPARE(gpSettingsDb->value(tnConst::kFavoriteLayout).toString(), QStringLiteral("Yard"));
    QCOMPARE(gpSettingsDb->value(tnConst::kLastLayout).toString(), QStringLiteral("Yard"));
}

void tst_MainWindowLayouts::editedRecorderKeepsItsChannels_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("newName");
    for (const char *kind : {"tank", "duke", "eric", "server"}) {
        QTest::addRow("%s renamed", kind) << kind << kListed << "NVR2";
        QTest::addRow("%s untouched", kind) << kind << kListed << "NVR1";
    }
    // A model the editor's list does not hold (a replaced list, a row written elsewhere), or none.
    for (const char *kind : {"tank", "duke"}) {
        for (const char *model : {"", "X-9 Unlisted"}) {
            const char *what = *model ? "model not listed" : "no model";
            QTest::addRow("%s renamed, %s", kind, what) << kind << model << "NVR2";
            QTest::addRow("%s untouched, %s", kind, what) << kind << model << "NVR1";
        }
    }
}

// A recorder (a server) whose two cameras are in a stored layout, edited in "Do Not Connect":
// renamed, the file names the new name in both cells at once and keeps its channels, and the
// tiles follow; untouched, its row stays as it was. A restart shows both cells either way.
void tst_MainWindowLayouts::editedRecorderKeepsItsChannels()
{
    QFETCH(QString, kind);
    QFETCH(QString, model);
    QFETCH(QString, newName);
    const tpNetNode recorder = addDevice(kind, "NVR1", model);
    QVERIFY(recorder);
    const QStringList ids = tnStoredDevices::sourceIds(recorder).filter(QStringLiteral(":Front")) +
                            tnStoredDevices::sourceIds(recorder).filter(QStringLiteral(":Back"));
    QCOMPARE(ids.size(), 2);
    QList<tpVideoNode> sources;
    for (const tpVideoNode &channel : recorder->channels())
        sources << (channel->channels().isEmpty() ? QList<tpVideoNode>{channel} : channel->channels().values());
    storeSources("Rec", 2, sources + QList<tpVideoNode>{gpSettingsDb->findNode("Cam1")->videoNode(0, 0)});
    startWindow(tnConst::kConnectNone, "Rec");
    QCOMPARE(shownSources(), sorted(ids + QStringList{"Cam1"}));
    const QByteArray row = deviceRowInFile("NVR1");
    QVERIFY(!row.isEmpty());

    answerEditWith(newName);
    mpWindow->editNode(gpSettingsDb->findNode("NVR1")->toJson());
    QStringList now;
    for (const QString &id : ids)
        now << newName + id.mid(4);
    QCOMPARE(storedInFile("Rec"), (QStringList{"2x2", "p0 " + now.at(0), "p0 " + now.at(1), "p0 Cam1", "p0 -"}));
    QCOMPARE(shownSources(), sorted(now + QStringList{"Cam1"}));
    {
        CqlDb file;
        QString fatal;
        QVERIFY2(file.tryOpen(fatal), qPrintable(fatal));
        QCOMPARE(tnStoredDevices::sourceIds(file.findNode(newName)),
                 tnStoredDevices::sourceIds(gpSettingsDb->findNode(newName)));
        const QStringList kept = tnStoredDevices::sourceIds(file.findNode(newName));
        QCOMPARE(sorted(kept.filter(QRegularExpression(":(Front|Back)$"))), sorted(now));
        QCOMPARE(bool(file.findNode("NVR1")), newName == "NVR1");
        // Nobody picked a model: the family and the model stay.
        const QJsonObject before = QJsonDocument::fromJson(row).object();
        const QJsonObject after = file.findNode(newName)->toJson();
        for (const char *key : {"typeId", "series", "model"})
            QCOMPARE(after.value(key), before.value(key));
    }
    if (newName == "NVR1")
        QCOMPARE(deviceRowInFile("NVR1"), row);

    restart(tnConst::kConnectNone);
    QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Rec"));
    QCOMPARE(shownSources(), sorted(now + QStringList{"Cam1"}));
    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedInFile("Rec"), (QStringList{"2x2", "p0 " + now.at(0), "p0 " + now.at(1), "p0 Cam1", "p0 -"}));
}

// Save Layout As of a 2x2 layout shown at 3x3 stores the 3x3 grid as the new layout's own,
// with the 2x2 grid beside it; the new layout opens at 3x3, now and after a restart.
void tst_MainWindowLayouts::saveAsKeepsShownGrid()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2", "Cam3"});
    startWindow(tnConst::kConnectNone, "Lobby");
    clickGrid(3);
    saveLayoutAs(mpWindow->form()->action_saveLayoutAs, "Big");
    const QStringList big{"3x3", "p0 Cam1", "p0 Cam2", "p0 Cam3", "p0 -", "p0 -", "p0 -", "p0 -", "p0 -", "p0 -"};
    QCOMPARE(storedInFile("Big"), big);
    VERIFY_STEP(verifyShownAsStored("Big"));
    QCOMPARE(storedInFile("Lobby"), (QStringList{"2x2", "p0 Cam1", "p0 Cam2", "p0 Cam3", "p0 -"}));

    restart(tnConst::kConnectNone);
    VERIFY_STEP(openLayout("Big"));
    VERIFY_STEP(verifyShownAsStored("Big"));
    QCOMPARE(mpWindow->gridDim(), 3);
    QCOMPARE(gpSettingsDb->findLayout("Big")->grids.keys(), (QList<int>{0, 2}));
    clickGrid(2);
    QCOMPARE(shownGrid(), (QStringList{"2x2", "p0 Cam1", "p0 Cam2", "p0 Cam3", "p0 -"}));
}

// Grid changes move the tiles whose source stays: their streams go on, and the RTSP peer
// is asked for no new session. The sessions are counted once the tiles show pictures, then after
// each grid change.
void tst_MainWindowLayouts::gridChangeKeepsStreams()
{
    storeLayout("Lobby", 2, {"Cam1", "Cam2", "Cam3"});
    startWindow(tnConst::kConnectLayout, "Lobby");
    VERIFY_STEP(waitForFrames({"Cam1", "Cam2", "Cam3"}));
    QTRY_VERIFY2(peerRequests("PLAY") >= 3, qPrintable(peerMethodLines()));
    const int plays = peerRequests("PLAY");
    const tpVideoViewer cam2 = tileShowing("Cam2");

    for (int size : {3, 2, 3}) {
        clickGrid(size);
        QCOMPARE(shownSources(), (QStringList{"Cam1", "Cam2", "Cam3"}));
        VERIFY_STEP(waitForFrames({"Cam1", "Cam2", "Cam3"}));
        QVERIFY2(peerRequests("PLAY") == plays, qPrintable(QStringLiteral("grid %1: ").arg(size) + peerMethodLines()));
    }
    QVERIFY(tileShowing("Cam2") == cam2);
    QVERIFY(tileShowing("Cam2")->isVisible());
}

void tst_MainWindowLayouts::droppedCameraTakesOneCell_data()
{
    QTest::addColumn<int>("size");           // the grid the drop comes on (Lobby's own is 2x2)
    QTest::addColumn<int>("target");         // the tile Cam1 is dropped on
    QTest::addColumn<QStringList>("dropped"); // the grid shown after the drop, and stored by the save
    QTest::newRow("onto the empty tile") << 2 << 3 << QStringList{"2x2", "p0 -", "p0 Cam2", "p0 -", "p0 Cam1"};
    QTest::newRow("onto Cam2's tile") << 2 << 1 << QStringList{"2x2", "p0 -", "p0 Cam1", "p0 -", "p0 -"};
    QTest::newRow("onto its own tile") << 2 << 0 << QStringList{"2x2", "p0 Cam1", "p0 Cam2", "p0 -", "p0 -"};
    QStringList nine{"3x3", "p0 -", "p0 Cam2"};
    for (int i = 0; i < 6; ++i)
        nine << "p0 -";
    QTest::newRow("onto the empty tile of the 3x3 grid") << 3 << 8 << (nine << "p0 Cam1");
}

// Lobby {Cam1, Cam2 / -, -}: Cam1 dragged from the site tree onto another tile of its page leaves
// its old cell. Each cell holds what its tile shows through a grid change, Save Layout, reopening
// and a restart, with Cam1 in one cell.
void tst_MainWindowLayouts::droppedCameraTakesOneCell()
{
    QFETCH(int, size);
    QFETCH(int, target);
    QFETCH(QStringList, dropped);
    storeLayout("Lobby", 2, {"Cam1", "Cam2"});
    storeLayout("Yard", 1, {"Cam3"});
    startWindow(tnConst::kConnectNone, "Lobby");
    if (size != 2)
        clickGrid(size);
    VERIFY_STEP(dropCamera(target, "Cam1"));
    QCOMPARE(shownGrid(), dropped);

    // Another grid shows each camera of the page once, in a cell that holds it.
    const auto verifyOnce = [this, dropped](const QString &astrWhen) {
        const QStringList cells = shownGrid();
        QVERIFY2(cells.filter(QStringLiteral(" shown in cell of ")).isEmpty(), qPrintable(astrWhen + ": " + cells.join(", ")));
        QVERIFY2(cells.filter(QRegularExpression(" Cam1$")).size() == 1, qPrintable(astrWhen + ": " + cells.join(", ")));
        QVERIFY2(cells.filter(QRegularExpression(" Cam2$")).size() == (dropped.contains("p0 Cam2") ? 1 : 0),
                 qPrintable(astrWhen + ": " + cells.join(", ")));
    };
    clickGrid(size == 2 ? 3 : 2);
    VERIFY_STEP(verifyOnce("another grid"));
    clickGrid(size);
    QCOMPARE(shownGrid(), dropped);

    mpWindow->form()->action_saveLayout->trigger();
    QCOMPARE(storedInFile("Lobby"), dropped);
    VERIFY_STEP(openLayout("Yard"));
    VERIFY_STEP(openLayout("Lobby"));
    VERIFY_STEP(verifyShownAsStored("Lobby"));
    QCOMPARE(shownGrid(), dropped);

    restart(tnConst::kConnectNone);
    VERIFY_STEP(verifyShownAsStored("Lobby"));
    QCOMPARE(shownGrid(), dropped);
    clickGrid(size == 2 ? 3 : 2);
    VERIFY_STEP(verifyOnce("another grid after the restart"));
}

QTEST_MAIN(tst_MainWindowLayouts)
#include "tst_mainwindowlayouts.moc"
