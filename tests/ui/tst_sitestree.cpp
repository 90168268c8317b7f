// The site tree against a settings database in a temporary folder, a fake
// connection manager and a fake main window.
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "fakenodeenv.h"
#include "ipcamera.h"
#include "messagebox.h"
#include "serversitestree.h"
#include "uitestdb.h"

#include <QDrag>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

// The connection manager as the tree sees it: its four node signals and the calls it receives.
class tcFakeManager : public QObject, public tcSiteTreeConnections
{
    Q_OBJECT
public:
    // The signals are declared on this same object, so it is its own source. The tests emit them;
    // no method here does.
    QObject *signalSource() override { return this; }
    // Forwards to the fake connections of the main window, so the tree gets one answer whichever
    // of the two it asks. mpConnections must be set before the first call.
    bool isActive(const QString &astrName) const override { return mpConnections->isActive(astrName); }
    // Gives null for an unknown name. The context menu test takes a node out of the map to get
    // that answer.
    tpNetNode connectionNode(const QString &astrName) const override { return mmNodes.value(astrName); }
    // Only records the call, for example "setConnected Lobby 1 1"; the active state does not
    // change. Tests that need a changed state use setActive().
    void setConnected(const QString &astrName, bool abConnect, bool abRetry) override
    {
        mlCalls << QStringLiteral("setConnected %1 %2 %3").arg(astrName).arg(abConnect).arg(abRetry);
    }
    void refresh(const QString &astrName) override { mlCalls << QStringLiteral("refresh ") + astrName; }

    // Not owned: init() points it at the object held by the main window, so this manager has to go
    // before the window does.
    tcFakeConnections *mpConnections = nullptr;
    QMap<QString, tpNetNode> mmNodes;
    QStringList mlCalls;

signals:
    void sig_nodeAdded(tpNetNode);
    void sig_nodeConnected(tpNetNode, bool);
    void sig_nodeRemoved(tpNetNode);
    void sig_channelUpdate(tpNetNode, int);
};

// The main window as the tree sees it.
class tcHostWindow : public tcMainWindowBase, public tcSiteTreeHost
{
public:
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mpConnections; }
    void editNode(const QJsonObject &aNode) override { mlEdited << aNode; }
    // Notes the question before answering, so a test can tell "was not asked" from "was asked and
    // refused".
    bool mayRemoveNode(const QString &astrName) override
    {
        mlAsked << astrName;
        return mbMayRemove;
    }
    // Only records the name. No sig_nodeRemoved follows, so the tree keeps its item.
    void removeNode(const QString &astrName) override { mlRemoved << astrName; }
    void showSelectedPage() override { ++mnShowPage; }

    QSharedPointer<tcFakeConnections> mpConnections{new tcFakeConnections};
    QList<QJsonObject> mlEdited;
    QStringList mlAsked; // whether a device may be removed
    bool mbMayRemove = true;
    QStringList mlRemoved;
    int mnShowPage = 0;
};

// Keeps the drags instead of running them.
class tcTestTree : public ServerSitesTree
{
public:
    QList<QByteArray> mlDrags;
    QStringList mlDragFormats;

protected:
    // Running a real drag would block the test in its own event loop. The override takes over the
    // drag and deletes it; the mime data belongs to the drag, so its contents are copied first.
    // mlDragFormats describes the last drag only, while mlDrags grows with each one.
    void execDrag(QDrag *apDrag) override
    {
        mlDragFormats = apDrag->mimeData()->formats();
        mlDrags << apDrag->mimeData()->data(QStringLiteral("application/json"));
        delete apDrag;
    }
};

namespace {
const QString kRes = QStringLiteral(":/CQClient/resources/");

// QIcon has no comparison operator, so icons are compared as rendered pixels. This function and
// resourceImage() must use the same size.
QImage iconOf(const QTreeWidgetItem *apItem)
{
    return apItem->icon(0).pixmap(16, 16).toImage();
}

QImage resourceImage(const QString &astrFile)
{
    return QIcon(kRes + astrFile).pixmap(16, 16).toImage();
}

// Lists direct children only, in tree order, so a comparison also checks their order and number.
QStringList childTexts(const QTreeWidgetItem *apItem)
{
    QStringList l;
    for (int i = 0; i < apItem->childCount(); ++i)
        l << apItem->child(i)->text(0);
    return l;
}

// A separator becomes "-", and a submenu appears by its title only, without its entries.
QStringList menuTexts(const QMenu *apMenu)
{
    QStringList l;
    for (QAction *a : apMenu->actions())
        l << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return l;
}

// Searches depth first and returns the first match, or null. An entry is tested before its
// submenu, so "Set Icon" gives the action that holds the submenu, while "Bullet" is found inside
// it.
QAction *menuAction(const QMenu *apMenu, const QString &astrText)
{
    for (QAction *a : apMenu->actions()) {
        if (a->text() == astrText)
            return a;
        if (a->menu()) {
            if (QAction *sub = menuAction(a->menu(), astrText))
                return sub;
        }
    }
    return nullptr;
}
} // namespace

class tst_SitesTree : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerConnectionNodeTypes(); }
    void init();
    void cleanup();
    void addedNodes();
    void connectionStates_data();
    void connectionStates();
    void reconnectReExpands();
    void channelUpdate();
    void removedAndUnknownNodes();
    void showInactive_data();
    void showInactive();
    void contextMenu_data();
    void contextMenu();
    void menuActions();
    void setIcon();
    void deleteNode();
    void dragCarriesJsonWithoutPassword();
    void selectNode();

private:
    tpNetNode node(const QString &astrName) const { return mpManager->mmNodes.value(astrName); }
    void announceAll();
    void setActive(const QString &astrName, bool abActive);
    // Gives null when two top-level items share the name, not just when there is none;
    // removedAndUnknownNodes relies on that.
    QTreeWidgetItem *top(const QString &astrName) const { return mpTree->findNodeItem(astrName); }

    tcTestSettingsDb *mpEnv = nullptr;
    CqlDb *mpDb = nullptr;
    tcHostWindow *mpWindow = nullptr;
    QSharedPointer<tcFakeManager> mpManager;
    tcTestTree *mpTree = nullptr;
};

// Builds everything anew for each test and data row. The three nodes are stored and known to the
// manager, but the tree stays empty until a test emits sig_nodeAdded, so node flags can still be
// set beforehand.
void tst_SitesTree::init()
{
    mpEnv = new tcTestSettingsDb;
    mpDb = mpEnv->open();
    mpWindow = new tcHostWindow;
    // Set before the tree is created and cleared after it is deleted, so no tree lives while this
    // pointer is null or stale.
    gpMainWindow = mpWindow;
    mpManager.reset(new tcFakeManager);
    mpManager->mpConnections = mpWindow->mpConnections.data();

    // a server with an enabled one-channel site and a disabled three-channel site
    tsHostInfo host;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("s3cret");
    host.ipAddr = QStringLiteral("10.0.0.5");
    auto *server = new CQServer(QStringLiteral("HQ"), host);
    for (int id = 1; id <= 2; ++id) {
        tpCQSite site(new CQSite);
        site->mChInfo.name = id == 1 ? QStringLiteral("Gate") : QStringLiteral("Yard");
        site->mnSiteId = id;
        site->mstrParent = QStringLiteral("HQ");
        site->setEnabled(id == 1);
        const int channels = id == 1 ? 1 : 3;
        // Only channel 1 gets a name. The empty names of the others let addedNodes check the
        // fallback text, "CH0" and "CH2".
        for (int ch = 0; ch < channels; ++ch)
            site->mmChannels.insert(ch, tpCQDVChannel(new CQDVChannel(
                                            tsChInfo(ch, ch == 1 ? QStringLiteral("Pump") : QString()), QStringLiteral("HQ"))));
        CQSite::tieChannels(site);
        server->mmSites.insert(id, site);
    }
    // Off by default; a test that wants children without a connection has to turn it on.
    server->mbShowAll = false;
    // a recorder: channel 0 enabled, 1 disabled, 2 enabled
    auto *recorder = new DVRecorder(QStringLiteral("NVR"), host, tnConst::kFamilyDuke);
    for (int ch = 0; ch < 3; ++ch) {
        tpDVChannel c = recorder->channel(ch);
        c->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
        c->setEnabled(ch != 1);
    }
    recorder->mbShowAll = false;
    auto *camera = new IPCamera(QStringLiteral("Lobby"), host);
    // The element type is spelled out because the three pointers have different types, from which
    // a braced list cannot deduce one. adopt() wraps each raw pointer in a tpNetNode, so nothing
    // here deletes them.
    for (NetNode *n : std::initializer_list<NetNode *>{server, recorder, camera}) {
        const tpNetNode p = NetNode::adopt(n);
        QVERIFY(mpDb->insert(p));
        mpManager->mmNodes.insert(p->name(), p);
    }
    mpTree = new tcTestTree;
    mpTree->setConnections(mpManager);
    mpTree->resize(300, 400);
}

void tst_SitesTree::cleanup()
{
    // The tree goes first because it uses the manager and the window. The manager follows, since
    // it holds a raw pointer to the window's connections. mpDb is only set to null: it came from
    // mpEnv.
    delete mpTree;
    mpTree = nullptr;
    mpManager.reset();
    gpMainWindow = nullptr;
    delete mpWindow;
    mpWindow = nullptr;
    delete mpEnv;
    mpEnv = nullptr;
    mpDb = nullptr;
    // The hook set in deleteNode captures locals of that test by reference and must not outlive
    // it.
    tnMsgBox::setHook(nullptr);
}

void tst_SitesTree::announceAll()
{
    // The order gives HQ, NVR and Lobby the top-level indexes 0, 1 and 2, which several tests
    // count on.
    for (const QString &name : {"HQ", "NVR", "Lobby"})
        emit mpManager->sig_nodeAdded(node(name));
}

// The active set changes before the signal goes out, so a handler that asks isActive() sees the
// new state. Calling this with true twice leaves the set alone but emits the signal again.
void tst_SitesTree::setActive(const QString &astrName, bool abActive)
{
    if (abActive)
        mpWindow->mpConnections->mActive.insert(astrName);
    else
        mpWindow->mpConnections->mActive.remove(astrName);
    emit mpManager->sig_nodeConnected(node(astrName), abActive);
}

void tst_SitesTree::addedNodes()
{
    // Must be set before the node is announced: here the children come from the added signal
    // alone, with no connection.
    node(QStringLiteral("HQ"))->mbShowAll = true;
    announceAll();
    QCOMPARE(mpTree->topLevelItemCount(), 3);
    QTreeWidgetItem *hq = top("HQ");
    QTreeWidgetItem *nvr = top("NVR");
    QTreeWidgetItem *lobby = top("Lobby");
    QCOMPARE(mpTree->indexOfTopLevelItem(lobby), 2);
    // The item carries the node's JSON under Qt::UserRole, which the tests for selecting and
    // dragging build on.
    QCOMPARE(hq->data(0, Qt::UserRole).toJsonObject(), node("HQ")->toJson());
    QCOMPARE(hq->foreground(0).color(), QColor(Qt::white));
    QCOMPARE(iconOf(hq), resourceImage("server_off.svg"));
    QCOMPARE(iconOf(nvr), resourceImage("client_off.svg"));
    QCOMPARE(iconOf(lobby), resourceImage("lens_off.svg"));

    // showAll before any connection: expanded with every site, disabled ones too
    QVERIFY(hq->isExpanded());
    QCOMPARE(childTexts(hq), (QStringList{"Gate", "Yard"}));
    QTreeWidgetItem *yard = hq->child(1);
    // Qt::UserRole + 1 holds the site id and Qt::UserRole + 2 the enabled state; Yard is site 2
    // and disabled.
    QCOMPARE(yard->data(0, Qt::UserRole + 1).toInt(), 2);
    QCOMPARE(yard->data(0, Qt::UserRole + 2).toBool(), false);
    QCOMPARE(hq->child(0)->childCount(), 0); // one channel: no children
    QCOMPARE(childTexts(yard), (QStringList{"CH0", "Pump", "CH2"}));
    QCOMPARE(yard->child(2)->data(0, Qt::UserRole + 1).toInt(), 2); // the site id
    // no showAll: nothing until connected
    QCOMPARE(nvr->childCount(), 0);
    QCOMPARE(lobby->childCount(), 0);
}

void tst_SitesTree::connectionStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("showAll");
    QTest::addColumn<QString>("onIcon");
    QTest::addColumn<QString>("offIcon");
    QTest::addColumn<QStringList>("connectedChildren");
    // What remains after the connection is lost: nothing without showAll, the full list with it.
    QTest::addColumn<QStringList>("lostChildren");
    // A connected server lists disabled sites even without showAll, as Yard shows.
    QTest::newRow("server") << "HQ" << false << "server.svg" << "server_off.svg" << QStringList{"Gate", "Yard"}
                            << QStringList{};
    QTest::newRow("server showAll") << "HQ" << true << "server.svg" << "server_off.svg"
                                    << QStringList{"Gate", "Yard"} << QStringList{"Gate", "Yard"};
    // A recorder differs from a server here: disabled channel 1 stays out unless showAll is on.
    QTest::newRow("recorder") << "NVR" << false << "client-01.svg" << "client_off.svg"
                              << QStringList{"Ch 0", "Ch 2"} << QStringList{};
    QTest::newRow("recorder showAll") << "NVR" << true << "client-01.svg" << "client_off.svg"
                                      << QStringList{"Ch 0", "Ch 1", "Ch 2"} << QStringList{"Ch 0", "Ch 1", "Ch 2"};
    QTest::newRow("camera") << "Lobby" << false << "lens.svg" << "lens_off.svg" << QStringList{} << QStringList{};
}

void tst_SitesTree::connectionStates()
{
    QFETCH(QString, name);
    QFETCH(bool, showAll);
    QFETCH(QString, onIcon);
    QFETCH(QString, offIcon);
    QFETCH(QStringList, connectedChildren);
    QFETCH(QStringList, lostChildren);
    announceAll();
    // Set after the nodes were announced, so the children checked below come from the connection
    // signals and not from adding.
    node(name)->mbShowAll = showAll;
    // The item's JSON must come through the connect unchanged, although icon and children are
    // replaced.
    const QJsonObject stored = top(name)->data(0, Qt::UserRole).toJsonObject();
    setActive(name, true);
    QCOMPARE(iconOf(top(name)), resourceImage(onIcon));
    QCOMPARE(childTexts(top(name)), connectedChildren);
    QCOMPARE(top(name)->data(0, Qt::UserRole).toJsonObject(), stored);
    if (name == QLatin1String("NVR"))
        QCOMPARE(iconOf(top(name)->child(0)), resourceImage("bullet.svg"));
    setActive(name, false);
    QCOMPARE(iconOf(top(name)), resourceImage(offIcon));
    QCOMPARE(childTexts(top(name)), lostChildren);
}

void tst_SitesTree::reconnectReExpands()
{
    announceAll();
    setActive(QStringLiteral("HQ"), true);
    top("HQ")->child(1)->setExpanded(true); // Yard
    // A second connected signal with no loss in between. Yard must still be expanded afterwards,
    // and Gate must not become so. The items are looked up again each time, because a rebuild may
    // replace them and leave old pointers dangling.
    setActive(QStringLiteral("HQ"), true);
    QVERIFY(top("HQ")->child(1)->isExpanded());
    QVERIFY(!top("HQ")->child(0)->isExpanded());
    // a lost connection with showAll rebuilds the children without expanding them
    node("HQ")->mbShowAll = true;
    // Without the flag set just above, the loss would leave no children to check.
    setActive(QStringLiteral("HQ"), false);
    QCOMPARE(childTexts(top("HQ")), (QStringList{"Gate", "Yard"}));
    QVERIFY(!top("HQ")->child(1)->isExpanded());
}

void tst_SitesTree::channelUpdate()
{
    announceAll();
    setActive(QStringLiteral("NVR"), true);
    QTreeWidgetItem *nvr = top("NVR");
    // Child 1 is channel 2, because disabled channel 1 is not listed. Row and channel number
    // differ from here on.
    const QImage icon = iconOf(nvr->child(1));
    auto recorder = qSharedPointerObjectCast<DVRecorder>(node("NVR"));
    recorder->channel(2)->mChInfo.name = QStringLiteral("Loading bay");
    recorder->channel(2)->setEnabled(false);
    // The report changes the existing item: text, enabled state and JSON follow the channel and
    // the icon stays. The item is kept even though its channel is now disabled.
    emit mpManager->sig_channelUpdate(node("NVR"), 2);
    QCOMPARE(childTexts(nvr), (QStringList{"Ch 0", "Loading bay"}));
    QCOMPARE(nvr->child(1)->data(0, Qt::UserRole + 2).toBool(), false);
    QCOMPARE(nvr->child(1)->data(0, Qt::UserRole).toJsonObject(), recorder->channel(2)->toJson());
    QCOMPARE(iconOf(nvr->child(1)), icon);
    // a channel not in the tree is appended, even disabled and without showAll
    emit mpManager->sig_channelUpdate(node("NVR"), 1);
    QCOMPARE(childTexts(nvr), (QStringList{"Ch 0", "Loading bay", "Ch 1"}));
    // init() sets up channels 0 to 2 only, yet a report for channel 7 still adds a fourth item.
    emit mpManager->sig_channelUpdate(node("NVR"), 7);
    QCOMPARE(nvr->childCount(), 4);
    // only recorders take channel reports
    emit mpManager->sig_channelUpdate(node("HQ"), 1);
    // HQ was never connected and has showAll off, so it had no children before the report and must
    // have none after it.
    QCOMPARE(top("HQ")->childCount(), 0);
}

void tst_SitesTree::removedAndUnknownNodes()
{
    announceAll();
    emit mpManager->sig_nodeAdded(node("NVR")); // a second item of the same name
    QCOMPARE(mpTree->topLevelItemCount(), 4);
    // With two items called NVR the lookup is ambiguous and yields null. The connect and the
    // channel report below therefore reach neither of them, at indexes 1 and 3.
    QVERIFY(!top("NVR"));
    mpWindow->mpConnections->mActive.insert(QStringLiteral("NVR"));
    emit mpManager->sig_nodeConnected(node("NVR"), true);
    emit mpManager->sig_channelUpdate(node("NVR"), 0);
    QCOMPARE(mpTree->topLevelItem(1)->childCount(), 0);
    QCOMPARE(mpTree->topLevelItem(3)->childCount(), 0);
    // One removal takes out one item, the first match. From HQ, NVR, Lobby, NVR index 1 goes,
    // which leaves the second NVR at index 2.
    emit mpManager->sig_nodeRemoved(node("NVR"));
    QCOMPARE(mpTree->topLevelItemCount(), 3);
    QCOMPARE(mpTree->topLevelItem(2)->text(0), QStringLiteral("NVR"));
    // This node is in neither the tree nor the manager, so signals about it must change nothing.
    tpNetNode stranger = NetNode::adopt(new IPCamera(QStringLiteral("Nobody"), tsHostInfo()));
    emit mpManager->sig_nodeRemoved(stranger);
    emit mpManager->sig_nodeConnected(stranger, true);
    QCOMPARE(mpTree->topLevelItemCount(), 3);
}

void tst_SitesTree::showInactive_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    // Turning the entry off again drops disabled channel 1 while connected; without a connection
    // it drops all the children.
    QTest::newRow("connected") << true << QStringList{"Ch 0", "Ch 1", "Ch 2"} << QStringList{"Ch 0", "Ch 2"};
    QTest::newRow("disconnected") << false << QStringList{"Ch 0", "Ch 1", "Ch 2"} << QStringList{};
}

void tst_SitesTree::showInactive()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    announceAll();
    if (connected)
        setActive(QStringLiteral("NVR"), true);
    mpTree->setCurrentItem(top("NVR"));
    {
        QMenu menu;
        mpTree->fillContextMenu(&menu);
        QAction *entry = menuAction(&menu, QStringLiteral("Show Inactive Channels"));
        QVERIFY(entry && entry->isCheckable() && !entry->isChecked());
        // trigger() on a checkable action flips its check mark first, so this turns showAll on.
        entry->trigger();
    }
    QCOMPARE(childTexts(top("NVR")), shown);
    QVERIFY(top("NVR")->isExpanded());
    QVERIFY(mpDb->showAll(QStringLiteral("NVR")));
    {
        // The menu is filled afresh to see whether the new setting comes back as the check mark.
        QMenu menu;
        mpTree->fillContextMenu(&menu);
        QAction *entry = menuAction(&menu, QStringLiteral("Show Inactive Channels"));
        QVERIFY(entry->isChecked());
        entry->trigger();
    }
    QCOMPARE(childTexts(top("NVR")), hidden);
    QVERIFY(!mpDb->showAll(QStringLiteral("NVR")));
}

void tst_SitesTree::contextMenu_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("active");
    // False takes the node out of the manager while its item stays in the tree.
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("entries");
    // These entries appear whenever there is a current item, even one whose node the manager does
    // not know.
    const QStringList common{"Disconnect All", "Collapse All", "Expand All"};
    // An active device offers Disconnect and Refresh; an idle one offers only Connect.
    QTest::newRow("server active") << "HQ" << true << true
                                   << QStringList{"Edit", "Delete", "-", "Disconnect", "Refresh", "Show Inactive Sites", "-"} + common;
    QTest::newRow("recorder idle") << "NVR" << false << true
                                   << QStringList{"Edit", "Delete", "-", "Connect", "Show Inactive Channels", "-"} + common;
    // A camera has no channels or sites to show, so it gets Set Icon in place of the Show Inactive
    // entry.
    QTest::newRow("camera") << "Lobby" << false << true
                            << QStringList{"Edit", "Delete", "-", "Connect", "-", "Set Icon", "-"} + common;
    QTest::newRow("no connection") << "NVR" << false << false << common;
    QTest::newRow("no current item") << "" << false << true << QStringList{};
}

void tst_SitesTree::contextMenu()
{
    QFETCH(QString, name);
    QFETCH(bool, active);
    QFETCH(bool, registered);
    QFETCH(QStringList, entries);
    announceAll();
    if (active)
        setActive(name, true);
    // Done after announceAll(), as the item has to exist before its node disappears from the
    // manager.
    if (!registered)
        mpManager->mmNodes.remove(name);
    if (!name.isEmpty())
        mpTree->setCurrentItem(top(name));
    QMenu menu;
    mpTree->fillContextMenu(&menu);
    QCOMPARE(menuTexts(&menu), entries);
    if (name == QLatin1String("Lobby")) {
        QMenu *icons = menuAction(&menu, QStringLiteral("Set Icon"))->menu();
        QCOMPARE(menuTexts(icons), (QStringList{"Generic", "Bullet", "Dome"}));
        QVERIFY(icons->actions().at(0)->isChecked()); // no "ptzDome": generic
        QVERIFY(!icons->actions().at(1)->isChecked() && !icons->actions().at(2)->isChecked());
    }
}

void tst_SitesTree::menuActions()
{
    announceAll();
    setActive(QStringLiteral("NVR"), true);
    // Drops whatever connecting has recorded, so that the list below starts with the refresh.
    mpManager->mlCalls.clear();
    mpTree->setCurrentItem(top("NVR")->child(1)); // a channel
    // The current item is a channel, but the call must name its recorder: "refresh NVR".
    mpTree->slot_refresh();
    mpTree->setCurrentItem(top("Lobby"));
    mpTree->slot_connect();
    mpTree->slot_disconnect();
    // Goes through the top-level items in tree order and does not skip idle ones: HQ and Lobby
    // were never active.
    mpTree->slot_disconnectAll();
    QCOMPARE(mpManager->mlCalls,
             (QStringList{"refresh NVR", "setConnected Lobby 1 1", "setConnected Lobby 0 0", "setConnected HQ 0 0",
                          "setConnected NVR 0 0", "setConnected Lobby 0 0"}));
    mpTree->slot_edit();
    QCOMPARE(mpWindow->mlEdited, QList<QJsonObject>{node("Lobby")->toJson()});
    // The signal is emitted directly, with no mouse event; it must lead to exactly one
    // showSelectedPage().
    emit mpTree->itemDoubleClicked(top("HQ"), 0);
    QCOMPARE(mpWindow->mnShowPage, 1);
    // without a current item nothing happens
    mpTree->setCurrentItem(nullptr);
    mpManager->mlCalls.clear();
    mpTree->slot_connect();
    mpTree->slot_edit();
    QVERIFY(mpManager->mlCalls.isEmpty());
    // Still the single edit from above, so slot_edit() without a current item added none.
    QCOMPARE(mpWindow->mlEdited.size(), 1);
}

void tst_SitesTree::setIcon()
{
    announceAll();
    mpTree->setCurrentItem(top("Lobby"));
    QMenu menu;
    mpTree->fillContextMenu(&menu);
    menuAction(&menu, QStringLiteral("Bullet"))->trigger();
    QCOMPARE(mpDb->findCamera(QStringLiteral("Lobby"))->shape(), 0);
    // The item's own JSON has to follow the change too, not just the database.
    QCOMPARE(top("Lobby")->data(0, Qt::UserRole).toJsonObject().value("ptzDome").toInt(), 0);
    QCOMPARE(iconOf(top("Lobby")), resourceImage("bullet.svg"));
    // stored in the file
    CqlDb again;
    again.open();
    // Lobby is the only camera that init() stores, so it is the one at index 0.
    QCOMPARE(again.loadCameras().value(0)->shape(), 0);
    // a name that is no IP camera changes nothing
    mpTree->setCurrentItem(top("NVR"));
    const QImage before = iconOf(top("NVR"));
    QAction dome(QStringLiteral("Dome"));
    // The menu of a recorder has no Set Icon entry, so a separate action drives the slot. It is
    // connected before setChecked(), which emits toggled; setCheckable() has to come first, or
    // setChecked() would have no effect.
    connect(&dome, &QAction::toggled, mpTree, &ServerSitesTree::slot_iconToggled);
    dome.setCheckable(true);
    dome.setChecked(true);
    QCOMPARE(iconOf(top("NVR")), before);
}

void tst_SitesTree::deleteNode()
{
    announceAll();
    setActive(QStringLiteral("NVR"), true);
    QStringList asked;
    // Captured by reference, so assigning to it later changes what the installed hook answers.
    QMessageBox::StandardButton answer = QMessageBox::No;
    tnMsgBox::setHook([&](const tnMsgBox::tsBoxRequest &r) {
        asked << r.strTitle + QStringLiteral(": ") + r.strText;
        // A wrong default button adds an extra entry, which makes the comparison of asked fail.
        if (r.eDefault != QMessageBox::No)
            asked << QStringLiteral("default is not No");
        return answer;
    });
    mpTree->show();
    mpTree->setFocus();
    // a channel: nothing asked, nothing deleted
    mpTree->setCurrentItem(top("NVR")->child(0));
    QTest::keyClick(mpTree, Qt::Key_Delete);
    QVERIFY(asked.isEmpty());
    // No keeps the node
    mpTree->setCurrentItem(top("NVR"));
    QTest::keyClick(mpTree, Qt::Key_Delete);
    QCOMPARE(asked, QStringList{"Confirm: Delete NVR?"});
    QVERIFY(mpDb->findRecorder(QStringLiteral("NVR")));
    // The main window is asked only after the operator has confirmed the box, so a No must leave
    // this list empty.
    QVERIFY(mpWindow->mlAsked.isEmpty());
    QVERIFY(mpWindow->mlRemoved.isEmpty());
    // Yes, but the main window keeps its captures (the operator's No there): nothing is removed
    answer = QMessageBox::Yes;
    mpWindow->mbMayRemove = false;
    mpTree->slot_delete();
    // The main window was asked and refused. Its answer has to come before the database delete, or
    // the record checked next would be gone.
    QCOMPARE(mpWindow->mlAsked, QStringList{"NVR"});
    QVERIFY(mpDb->findRecorder(QStringLiteral("NVR")));
    QVERIFY(mpWindow->mlRemoved.isEmpty());
    // Yes removes it from the database and through the main window; the item waits for the manager
    mpWindow->mbMayRemove = true;
    mpTree->slot_delete();
    QVERIFY(!mpDb->findRecorder(QStringLiteral("NVR")));
    QCOMPARE(mpWindow->mlRemoved, QStringList{"NVR"});
    // The fake window only records the removal. An item leaves the tree on sig_nodeRemoved, which
    // is not emitted here.
    QVERIFY(top("NVR"));
}

void tst_SitesTree::dragCarriesJsonWithoutPassword()
{
    announceAll();
    mpTree->show();
    // The drags start from item rectangles, so the tree has to be laid out on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(mpTree));
    // One press, move and release on the viewport, with distance in pixels to the right. The move
    // event is built by hand so that it reports the left button as held. The release ends each
    // attempt, so the next one starts from a clean state.
    auto dragFrom = [&](QTreeWidgetItem *item, int distance) {
        const QPoint start = mpTree->visualItemRect(item).center();
        QTest::mousePress(mpTree->viewport(), Qt::LeftButton, Qt::NoModifier, start);
        QMouseEvent move(QEvent::MouseMove, start + QPoint(distance, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(mpTree->viewport(), &move);
        QTest::mouseRelease(mpTree->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(distance, 0));
    };
    // Read from Qt because the threshold depends on the platform's settings.
    const int far = QApplication::startDragDistance();
    // a recorder without channels cannot be dragged
    dragFrom(top("NVR"), far + 5);
    QVERIFY(mpTree->mlDrags.isEmpty());
    // a camera moved less than the start distance: no drag yet
    dragFrom(top("Lobby"), far - 1);
    QVERIFY(mpTree->mlDrags.isEmpty());
    // Exactly the start distance is enough: far - 1 gave no drag, far gives one.
    dragFrom(top("Lobby"), far);
    QCOMPARE(mpTree->mlDrags.size(), 1);
    QCOMPARE(mpTree->mlDragFormats, QStringList{"application/json"});
    const QJsonObject json = QJsonDocument::fromJson(mpTree->mlDrags.first()).object();
    QCOMPARE(json.value("name").toString(), QStringLiteral("Lobby"));
    QCOMPARE(json.value("uuid").toString(), node("Lobby")->uuid());
    QVERIFY(!json.contains("userPw"));
    // The key check above covers only the top level of the object; searching the raw bytes also
    // finds the value in nested objects.
    QVERIFY(!mpTree->mlDrags.first().contains("s3cret"));
    // a connected recorder's channel drags with its own JSON
    setActive(QStringLiteral("NVR"), true);
    // A child of a collapsed item has no visible rectangle to start a drag from.
    top("NVR")->setExpanded(true);
    dragFrom(top("NVR")->child(1), far + 2);
    QCOMPARE(mpTree->mlDrags.size(), 2);
    // For a channel the whole payload must equal the JSON stored in its item.
    QCOMPARE(QJsonDocument::fromJson(mpTree->mlDrags.last()).object(),
             top("NVR")->child(1)->data(0, Qt::UserRole).toJsonObject());
    // and the recorder itself now has children
    dragFrom(top("NVR"), far + 2);
    // The same recorder that could not be dragged at the start now can, because connecting gave it
    // children.
    QCOMPARE(mpTree->mlDrags.size(), 3);
    QVERIFY(!mpTree->mlDrags.last().contains("s3cret"));
}

void tst_SitesTree::selectNode()
{
    // With showAll on, the Yard item exists without a connection.
    node("HQ")->mbShowAll = true;
    announceAll();
    // Created after the items were added, so it counts only what selectNode() causes.
    QSignalSpy selections(mpTree, &QTreeWidget::itemSelectionChanged);
    const QJsonObject yard = top("HQ")->child(1)->data(0, Qt::UserRole).toJsonObject();
    mpTree->selectNode(yard);
    QCOMPARE(mpTree->selectedItems(), QList<QTreeWidgetItem *>{top("HQ")->child(1)});
    mpTree->selectNode(node("Lobby")->toJson());
    QCOMPARE(mpTree->selectedItems(), QList<QTreeWidgetItem *>{top("Lobby")});
    // An empty object matches no item and has to clear the selection, not keep the last one.
    mpTree->selectNode(QJsonObject());
    QVERIFY(mpTree->selectedItems().isEmpty());
    // The selection changed three times, yet no signal may come out: selecting through this method
    // has to stay silent for its listeners.
    QCOMPARE(selections.count(), 0);
}

QTEST_MAIN(tst_SitesTree)
#include "tst_sitestree.moc"
