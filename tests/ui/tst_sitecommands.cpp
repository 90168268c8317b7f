// Adding, editing and removing a device: the order of layouts, database and
// connection manager, and an edit that replaces the connection without taking
// the device out of the layouts and starts its tiles again, whatever it changed,
// once the replacement is allowed.
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "deviceinfo.h"
#include "dvrecorder.h"
#include "ipinput.h"
#include "messagebox.h"
#include "serversitedlg.h"
#include "sitecommands.h"
#include "uiforms.h"
#include "uitestdb.h"

#include <QtTest>

// Runs the add, edit and remove commands against a settings database, a real Connections object
// and hooks that write each call into a string list. A dialog runner stands in for the user: it
// gets the ServerSiteDlg, fills the form and returns the dialog result. Most tests compare the
// whole list at the end, so a missing, extra or reordered call fails them. The database is opened
// before each test and closed after it, and cleanup clears the runner, so every test that opens
// the dialog must install its own runner first.
class tst_SiteCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerConnectionNodeTypes();
        // The load has to report success even for this path. A failed check in initTestCase makes
        // Qt Test skip all the test functions.
        QVERIFY(tcDeviceInfo::loadLocal(QStringLiteral("no-such-folder/device_info.txt")));
        // Every box is answered with Yes, so no modal box can halt the run. A title other than the
        // expected one is only logged; it does not fail the test by itself.
        tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
            if (r.strTitle != "Site Not Validated")
                qWarning() << "box:" << r.strTitle << r.strText;
            return QMessageBox::Yes;
        });
    }
    // Qt Test calls init and cleanup around each test function and each data row, so mpDb may be
    // used only between the two.
    void init() { mpDb = mDb.open(); }
    void cleanup()
    {
        // The runner set in editRestartsTiles captures locals of that test by reference; left
        // installed, it would hold dangling references.
        tcSiteCommands::setDialogRunner(nullptr);
        mDb.close();
    }
    void addRecorderWithChannels();
    void addRejected();
    void editRenamesAndReplaces();
    void editRefusedChangesNothing();
    void editRestartsTiles_data();
    void editRestartsTiles();
    void removeTakesOutOfLayouts();

private:
    tcTestSettingsDb mDb;
    CqlDb *mpDb = nullptr;
};

namespace {

// Fills the editor as a duke recorder named astrName and accepts it.
tcSiteCommands::tfDialogRunner acceptAs(const QString &astrName, int anChannels)
{
    // The captures are copies because the lambda is called after acceptAs has returned.
    return [=](ServerSiteDlg &dlg) {
        auto *ui = dlg.form();
        ui->cmbSiteType->setCurrentText(tnConst::kTypeDVRecorder);
        // findData returns -1 when the list has no such entry; the current model then stays
        // selected.
        if (ui->cmbModel->findData("duke") >= 0)
            ui->cmbModel->setCurrentIndex(ui->cmbModel->findData("duke"));
        ui->edtSiteName->setText(astrName);
        ui->chkUseDDNS->setChecked(false);
        // Nodes created from a default tsHostInfo get a new address through this line, so such an
        // edit changes more than the name.
        ui->frmIPAddr->setText("10.0.0.5");
        ui->edtUserID->setText("admin");
        ui->spnWebPort->setValue(80);
        dlg.accept();
        // The channels are put on the dialog's node after accept(). The cast gives null for a node
        // of another kind, which then stays as it is. With anChannels 4 the map holds c1 to c4
        // under keys 1 to 4; with 0 it is empty.
        if (auto rec = qSharedPointerDynamicCast<DVRecorder>(dlg.node())) {
            QMap<int, tpDVChannel> map;
            for (int ch = 1; ch <= anChannels; ++ch)
                map.insert(ch, tpDVChannel::create(QString("c%1").arg(ch), ch, astrName));
            rec->setChannels(map);
        }
        // Returning the dialog's own result, not a fixed Accepted, lets an accept() that the
        // dialog turned down reach the command as such.
        return dlg.result();
    };
}

} // namespace

void tst_SiteCommands::addRecorderWithChannels()
{
    Connections conn;
    QStringList calls;
    connect(&conn, &Connections::sig_nodeAdded, this, [&](tpNetNode n) {
        // The lookup runs while the signal is being handled, so the suffix shows that the database
        // already had the node at that moment.
        calls << "manager:" + n->name() + (mpDb->findNode(n->name()) ? " (stored)" : "");
    });
    tcSiteCommands::tsLayoutHooks hooks;
    hooks.addNodeLayout = [&](const tpNetNode &n, bool open) {
        // arg() writes a bool as 0 or 1. The lookup inside the hook fixes where the layout step
        // falls relative to the database write.
        calls << QString("layout:%1 open=%2 stored=%3").arg(n->name()).arg(open).arg(bool(mpDb->findNode(n->name())));
    };
    tcSiteCommands::setDialogRunner(acceptAs("NVR", 4));
    const tpNetNode node = tcSiteCommands::addServerSite(nullptr, *mpDb, &conn, hooks);
    QVERIFY(node);
    // The layout comes first, while the node is not stored yet; then the database; the connection
    // manager is last.
    QCOMPARE(calls, (QStringList{"layout:NVR open=0 stored=0", "manager:NVR (stored)"}));
    QVERIFY(conn.getConnection("NVR"));
    // Adding registers the connection but does not make it active.
    QVERIFY(!conn.isActive("NVR"));
    // a camera-like device without channels gets no layout of its own
    calls.clear();
    tcSiteCommands::setDialogRunner(acceptAs("Empty", 0));
    QVERIFY(tcSiteCommands::addServerSite(nullptr, *mpDb, &conn, hooks));
    QCOMPARE(calls, (QStringList{"manager:Empty (stored)"}));
}

void tst_SiteCommands::addRejected()
{
    Connections conn;
    bool called = false;
    tcSiteCommands::tsLayoutHooks hooks;
    hooks.addNodeLayout = [&](const tpNetNode &, bool) { called = true; };
    // The count is compared with its own earlier value, so the test does not depend on an empty
    // database.
    const int stored = mpDb->allNodes().size();
    tcSiteCommands::setDialogRunner([](ServerSiteDlg &) { return int(QDialog::Rejected); });
    QVERIFY(!tcSiteCommands::addServerSite(nullptr, *mpDb, &conn, hooks));
    QVERIFY(!called);
    QCOMPARE(mpDb->allNodes().size(), stored);
}

void tst_SiteCommands::editRenamesAndReplaces()
{
    Connections conn;
    const tpNetNode old = NetNode::createNode(eNodeDVRecorder, tsHostInfo(), "R", "duke");
    QVERIFY(mpDb->insert(old));
    conn.addNode(old, false);
    QStringList calls;
    tcSiteCommands::tsLayoutHooks hooks;
    bool replacing = false;
    // The flag is true only between beginReplace and endReplace. The sig_nodeRemoved handler below
    // records it, which shows whether the old connection goes away inside that bracket.
    hooks.beginReplace = [&](const QString &n) { calls << "begin:" + n; replacing = true; };
    hooks.endReplace = [&](const QString &n) { calls << "end:" + n; replacing = false; };
    hooks.renameLayout = [&](const QString &a, const QString &b, bool relink) {
        calls << QString("rename:%1>%2 relink=%3").arg(a, b).arg(relink);
        return true;
    };
    // Installed so that a call would show up: the expected list has no "drop:" entry, because an
    // edit must not take the device out of its layouts.
    hooks.removeNodeFromLayouts = [&](const QString &n) { calls << "drop:" + n; };
    // The first argument is the old name, under which the tiles were running, and the node carries
    // the new one. The lookup uses the new name.
    hooks.restartNodeTiles = [&](const QString &n, const tpNetNode &node) {
        calls << QString("restart:%1 as %2 registered=%3").arg(n, node->name()).arg(bool(conn.getConnection(node->name())));
    };
    hooks.mayReplace = [&](const QString &n) {
        calls << QString("may:%1 stored=%2").arg(n).arg(bool(mpDb->findNode(n)));
        return true;
    };
    connect(&conn, &Connections::sig_nodeRemoved, this,
            [&](tpNetNode n) { calls << QString("removed:%1 replacing=%2").arg(n->name()).arg(replacing); });
    tcSiteCommands::setDialogRunner(acceptAs("R2", 0));
    const tpNetNode node = tcSiteCommands::editNode(nullptr, old->toJson(), *mpDb, &conn, hooks);
    QVERIFY(node);
    // Asked before anything changed; the address changed: the tiles restart once the new
    // connection is registered.
    QCOMPARE(calls, (QStringList{"may:R stored=1", "rename:R>R2 relink=1", "begin:R", "removed:R replacing=1",
                                 "end:R", "restart:R as R2 registered=1"}));
    // The uuid survives the rename, so the device keeps its identity although name and address
    // differ.
    QCOMPARE(node->uuid(), old->uuid());
    QVERIFY(!mpDb->findNode("R"));
    // This compares pointers: the database must hand back the very node that editNode returned.
    QCOMPARE(mpDb->findNode("R2"), node);
    QVERIFY(!conn.getConnection("R"));
    QVERIFY(conn.getConnection("R2"));
}

// An accepted edit whose replacement is refused (a capture the operator keeps) leaves the device,
// its stored record, its connection and its layouts as they were.
void tst_SiteCommands::editRefusedChangesNothing()
{
    Connections conn;
    const tpNetNode old = NetNode::createNode(eNodeDVRecorder, tsHostInfo(), "Kept", "duke");
    QVERIFY(mpDb->insert(old));
    conn.addNode(old, false);
    // Kept for the comparison at the end, since a check for non-null would also accept a new
    // connection under the old name.
    const auto connection = conn.getConnection("Kept");
    // Taken before the edit, this is both the input of editNode and the yardstick that shows
    // whether the old node was altered in place.
    const QJsonObject stored = old->toJson();
    QStringList calls;
    tcSiteCommands::tsLayoutHooks hooks;
    hooks.beginReplace = [&](const QString &n) { calls << "begin:" + n; };
    hooks.renameLayout = [&](const QString &a, const QString &, bool) {
        calls << "rename:" + a;
        return true;
    };
    hooks.restartNodeTiles = [&](const QString &n, const tpNetNode &) { calls << "restart:" + n; };
    hooks.mayReplace = [&](const QString &n) {
        calls << "may:" + n;
        return false;
    };
    connect(&conn, &Connections::sig_nodeRemoved, this, [&](tpNetNode n) { calls << "removed:" + n->name(); });
    tcSiteCommands::setDialogRunner(acceptAs("Kept 2", 0));
    // The runner accepts the dialog with a new name, so the null result comes from the refusal in
    // mayReplace.
    QVERIFY(!tcSiteCommands::editNode(nullptr, stored, *mpDb, &conn, hooks));
    QCOMPARE(calls, QStringList{"may:Kept"});
    QCOMPARE(mpDb->findNode("Kept"), old);
    QCOMPARE(old->toJson(), stored);
    QVERIFY(!mpDb->findNode("Kept 2"));
    QCOMPARE(conn.getConnection("Kept"), connection);
    QVERIFY(!conn.getConnection("Kept 2"));
}

void tst_SiteCommands::editRestartsTiles_data()
{
    // Names the host value that the runner changes; an empty string accepts the form untouched.
    QTest::addColumn<QString>("field");
    QTest::newRow("nothing") << "";
    QTest::newRow("password") << "userPw";
    QTest::newRow("video port") << "rtspPort";
}

// Every accepted edit starts the device's tiles again on its new connection, whatever it changed:
// the old connection's streams went with it.
void tst_SiteCommands::editRestartsTiles()
{
    QFETCH(QString, field);
    Connections conn;
    tsHostInfo host;
    host.ipAddr = "10.0.0.5";
    host.hostType = 0;
    host.portId = 80;
    host.rtspPort = 554;
    host.userId = "admin";
    host.userPw = "one";
    const QString name = QStringLiteral("Cam %1").arg(QTest::currentDataTag()); // a device of its own
    const tpNetNode old = NetNode::createNode(eNodeIPCamera, host, name, QString());
    QVERIFY(mpDb->insert(old));
    conn.addNode(old, false);
    QStringList calls;
    tcSiteCommands::tsLayoutHooks hooks;
    // This is the only hook set here. With mayReplace empty the edit must go ahead, and the other
    // empty hooks must not be called.
    hooks.restartNodeTiles = [&](const QString &n, const tpNetNode &node) {
        calls << QString("restart:%1 as %2 registered=%3").arg(n, node->name()).arg(bool(conn.getConnection(node->name())));
    };
    tcSiteCommands::setDialogRunner([&](ServerSiteDlg &dlg) {
        if (field == "userPw")
            dlg.form()->edtPassword->setText("two");
        else if (field == "rtspPort")
            dlg.form()->spnVidPort->setValue(8554);
        dlg.accept();
        return dlg.result();
    });
    const tpNetNode node = tcSiteCommands::editNode(nullptr, old->toJson(), *mpDb, &conn, hooks);
    QVERIFY(node);
    // Equal host data is expected exactly when no field was changed: "one" against "two" in the
    // password row gives false on both sides.
    QCOMPARE(node->hostInfo() == old->hostInfo(), field.isEmpty());
    QCOMPARE(calls, QStringList{QString("restart:%1 as %1 registered=1").arg(name)});
}

void tst_SiteCommands::removeTakesOutOfLayouts()
{
    Connections conn;
    const tpNetNode node = NetNode::createNode(eNodeDVRecorder, tsHostInfo(), "Gone", "duke");
    // The node goes into the connection manager only; removeNode takes no database argument.
    conn.addNode(node, false);
    QStringList calls;
    connect(&conn, &Connections::sig_nodeRemoved, this, [&](tpNetNode n) { calls << "removed:" + n->name(); });
    tcSiteCommands::tsLayoutHooks hooks;
    hooks.removeNodeFromLayouts = [&](const QString &n) { calls << "drop:" + n; };
    tcSiteCommands::removeNode("Gone", &conn, hooks);
    // The connection is removed first and the layouts follow.
    QCOMPARE(calls, (QStringList{"removed:Gone", "drop:Gone"}));
    QVERIFY(!conn.getConnection("Gone"));
}

QTEST_MAIN(tst_SiteCommands)
#include "tst_sitecommands.moc"
