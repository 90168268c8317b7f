// The layout manager's device and storage commands: layouts for an added
// device, rename with and without relink, delete with its question, the
// layouts tree's menu acting on the layout it names, removed devices.
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "constants.h"
#include "cqldb.h"
#include "dvrecorder.h"
#include "layoutkeeper.h"
#include "layoutmgr.h"
#include "layouttiles.h"
#include "layoutstree.h"
#include "boxrecorder.h"
#include "videonode.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

tpVideoNode channel(const QString &parent, int ch)
{
    return QSharedPointer<DVChannel>::create(QString("c%1").arg(ch), ch, parent);
}

QStringList treeNames(const LayoutsTree &tree)
{
    QStringList out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        out << tree.topLevelItem(i)->data(0, Qt::UserRole).toString();
    out.sort();
    return out;
}

} // namespace

class tst_LayoutKeeper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerConnectionNodeTypes(); }
    void init();
    void cleanup();
    void addRecorder();
    void renameWithRelink();
    void renameNeverReplacesAnotherLayout();
    void renameFromTree_data();
    void renameFromTree();
    void deleteAsks();
    void menuActsOnNamedLayout();
    void oneMenuPerRightClick();
    void removedDevice();

private:
    // Stores a 2 x 2 layout holding the sources.
    void store(const QString &name, const QList<tpVideoNode> &sources)
    {
        QVERIFY(mpMgr->createLayout(name, 2, 2, 1));
        const tpLayoutRecord l = mpMgr->layoutByName(name);
        for (int i = 0; i < sources.size(); ++i)
            l->setSource(0, i, sources.at(i));
        QVERIFY(mpDb->saveLayout(l));
        mpTree->addLayoutItem(l);
    }

    QTemporaryDir mDir;
    int mnRun = 0;
    CqlDb *mpDb = nullptr;
    QSharedPointer<LayoutMgr> mpMgr;
    LayoutsTree *mpTree = nullptr;
    tcLayoutKeeper *mpKeeper = nullptr;
    QScopedPointer<tcBoxRecorder> mpBoxes;
};

void tst_LayoutKeeper::init()
{
    CqlDb::setDataDirOverride(mDir.filePath(QString::number(++mnRun)));
    mpDb = new CqlDb;
    mpDb->open();
    gpSettingsDb = mpDb;
    mpMgr = QSharedPointer<LayoutMgr>::create(mpDb->layoutsMap());
    mpTree = new LayoutsTree;
    mpTree->init({}, mpMgr);
    mpKeeper = new tcLayoutKeeper(mpMgr.data(), mpTree);
    mpTree->setKeeper(mpKeeper);
    mpBoxes.reset(new tcBoxRecorder(QMessageBox::Yes));
}

void tst_LayoutKeeper::cleanup()
{
    mpBoxes.reset();
    LayoutsTree::setNameAsker(nullptr);
    delete mpKeeper;
    delete mpTree;
    // The manager here has no page area (init() is never called), so the shown layout's page
    // widgets have no parent to take them.
    if (const tpLayoutRecord shown = mpMgr->currentLayout())
        LayoutTiles(*shown).removePageWidgets(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mpMgr.reset();
    gpSettingsDb = nullptr;
    delete mpDb;
}

void tst_LayoutKeeper::addRecorder()
{
    tsHostInfo h;
    auto rec = qSharedPointerDynamicCast<DVRecorder>(NetNode::createNode(eNodeDVRecorder, h, "NVR", "duke"));
    QMap<int, tpDVChannel> map;
    for (int ch = 1; ch <= 20; ++ch)
        map.insert(ch, tpDVChannel::create(QString("c%1").arg(ch), ch, "NVR"));
    rec->setChannels(map);
    mpKeeper->addNodeLayout(rec, false);
    QCOMPARE(treeNames(*mpTree), (QStringList{"NVR 1-16", "NVR 17-20"}));
    QCOMPARE(mpMgr->layoutByName("NVR 1-16")->rowCount(0), 4);
    QCOMPARE(mpMgr->layoutByName("NVR 17-20")->rowCount(0), 2);
    QCOMPARE(rec->mstrLayout, QStringLiteral("NVR 1-16"));
    QVERIFY(!mpMgr->layoutByName("NVR")); // no empty layout named after the device
}

void tst_LayoutKeeper::renameWithRelink()
{
    store("R", {channel("R", 1), channel("R", 2)});
    store("Other", {channel("Q", 1)});
    mpDb->setValue(tnConst::kFavoriteLayout, "R", true);
    mpDb->setValue(tnConst::kLoginLayout, "R", true);
    QStringList told;
    mpKeeper->mfRenamed = [&](const QString &a, const QString &b) { told << a + ">" + b; };
    QVERIFY(mpKeeper->renameLayout("R", "R2", true));
    QCOMPARE(told, QStringList{"R>R2"});
    QVERIFY(!mpMgr->layoutByName("R"));
    QVERIFY(mpMgr->layoutByName("R2"));
    QCOMPARE(mpDb->value(tnConst::kFavoriteLayout).toString(), QStringLiteral("R2"));
    QCOMPARE(mpDb->value(tnConst::kLoginLayout).toString(), QStringLiteral("R2"));
    QCOMPARE(treeNames(*mpTree), (QStringList{"Other", "R2"}));
    QCOMPARE(mpKeeper->relinkCells().cells("R2:1:c1").size(), 1);
    QCOMPARE(mpKeeper->relinkCells().cells("R2:2:c2").size(), 1);
    // a name that is not stored: false, but the cells of the device are still collected
    QVERIFY(!mpKeeper->renameLayout("Q", "Q2", true));
    QCOMPARE(mpKeeper->relinkCells().cells("Q2:1:c1").size(), 1);
    CqlDb again;
    again.open();
    again.loadLayouts(2);
    QVERIFY(again.findLayout("R2"));
    QVERIFY(!again.findLayout("R"));
    QCOMPARE(again.value(tnConst::kFavoriteLayout).toString(), QStringLiteral("R2"));
    QCOMPARE(again.value(tnConst::kLoginLayout).toString(), QStringLiteral("R2"));
}

// A device renamed to the name of another stored layout: its own layout keeps its name, the
// other one stays as it was, and the device's cells still wait for it under the new name.
void tst_LayoutKeeper::renameNeverReplacesAnotherLayout()
{
    store("R", {channel("R", 1)});
    store("Yard", {channel("Q", 1)});
    QStringList told;
    mpKeeper->mfRenamed = [&](const QString &a, const QString &b) { told << a + ">" + b; };
    QVERIFY(!mpKeeper->renameLayout("R", "Yard", true));
    QVERIFY(told.isEmpty());
    QCOMPARE(treeNames(*mpTree), (QStringList{"R", "Yard"}));
    QCOMPARE(mpKeeper->relinkCells().cells("Yard:1:c1").size(), 1);
    const auto first = [this](const QString &name) {
        const tpLayoutRecord l = mpMgr->layoutByName(name);
        return l ? l->grids.value(0).pages.value(0).rows.value(0).value(0).sourceId() : QStringLiteral("absent");
    };
    QCOMPARE(first("R"), QStringLiteral("R:1:c1"));
    QCOMPARE(first("Yard"), QStringLiteral("Q:1:c1"));
    CqlDb again;
    again.open();
    again.loadLayouts(2);
    QVERIFY(again.findLayout("R"));
    QVERIFY(again.findLayout("Yard"));
}

void tst_LayoutKeeper::renameFromTree_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("stored");
    QTest::newRow("new name") << "  Lobby   east " << "" << "Lobby east";
    QTest::newRow("same name") << " A " << "" << "A";
    QTest::newRow("reserved") << "@mine" << "Error: \"@mine\" is a reserved layout name" << "A";
    QTest::newRow("taken") << "B" << "Error: layout \"B\" is already defined." << "A";
}

void tst_LayoutKeeper::renameFromTree()
{
    QFETCH(QString, answer);
    QFETCH(QString, error);
    QFETCH(QString, stored);
    store("A", {channel("R", 1)});
    store("B", {channel("R", 2)});
    mpDb->setValue(tnConst::kLoginLayout, "A", true);
    QCOMPARE(mpKeeper->renameFromTree("A", answer), error);
    QVERIFY(mpMgr->layoutByName(stored));
    QVERIFY(mpTree->findLayoutItem(stored));
    QCOMPARE(mpDb->value(tnConst::kLoginLayout).toString(), stored); // the login's start layout follows
}

void tst_LayoutKeeper::deleteAsks()
{
    store("A", {channel("R", 1)});
    mpDb->setValue(tnConst::kFavoriteLayout, "A", true);
    mpBoxes->answer = QMessageBox::No;
    QVERIFY(!mpKeeper->deleteLayout("A"));
    QCOMPARE(mpBoxes->seen.size(), 1);
    QCOMPARE(mpBoxes->seen.at(0).strTitle, QStringLiteral("Delete Layout"));
    QCOMPARE(mpBoxes->seen.at(0).strText, QStringLiteral("Are you sure you want to delete A?"));
    QCOMPARE(mpBoxes->seen.at(0).eDefault, QMessageBox::No);
    QVERIFY(mpMgr->layoutByName("A"));
    mpBoxes->answer = QMessageBox::Yes;
    QVERIFY(mpKeeper->deleteLayout("A"));
    QVERIFY(!mpMgr->layoutByName("A"));
    QVERIFY(!mpTree->findLayoutItem("A"));
    QCOMPARE(mpDb->value(tnConst::kFavoriteLayout).toString(), QString());
}

// The menu opened over a layout that is not the current one deletes and renames that layout.
void tst_LayoutKeeper::menuActsOnNamedLayout()
{
    store("Current", {channel("R", 1)});
    store("Pointed", {channel("R", 2)});
    mpTree->setCurrentItem(mpTree->findLayoutItem("Current"));
    QMenu menu;
    mpTree->fillContextMenu(&menu, mpTree->findLayoutItem("Pointed"));
    QStringList texts;
    QAction *del = nullptr;
    for (QAction *a : menu.actions()) {
        texts << a->text();
        if (a->text().startsWith("Delete"))
            del = a;
    }
    QCOMPARE(texts, (QStringList{"Create Layout", "Set Favorite", "Save Layout Pointed", "Delete Layout Pointed",
                                 "Rename Layout Pointed"}));
    QVERIFY(del);
    del->trigger();
    QCOMPARE(mpBoxes->seen.size(), 1);
    QCOMPARE(mpBoxes->seen.at(0).strText, QStringLiteral("Are you sure you want to delete Pointed?"));
    QVERIFY(!mpMgr->layoutByName("Pointed"));
    QVERIFY(mpMgr->layoutByName("Current"));

    QMenu again;
    mpTree->fillContextMenu(&again, mpTree->findLayoutItem("Current"));
    LayoutsTree::setNameAsker([](QWidget *, const QString &shown) { return shown + " 2"; });
    again.actions().last()->trigger();
    QVERIFY(mpMgr->layoutByName("Current 2"));
    QVERIFY(mpTree->findLayoutItem("Current 2"));
}

// Seen: a right click on the shown tree, delivered as the window system does, opens one menu.
void tst_LayoutKeeper::oneMenuPerRightClick()
{
    store("Lobby", {channel("R", 1)});
    mpTree->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpTree));
    int menus = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&menus] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            ++menus;
            menu->close();
        }
    });
    closer.start(20);
    const QRect rect = mpTree->visualItemRect(mpTree->findLayoutItem("Lobby"));
    const QPoint at = mpTree->viewport()->mapTo(mpTree->window(), rect.center());
    // delivered at once: each menu runs (and is closed) inside the click
    QTest::mouseClick(mpTree->window()->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(menus, 1);
    mpTree->hide();
}

void tst_LayoutKeeper::removedDevice()
{
    store("onlyR", {channel("R", 1)});
    store("mixed", {channel("R", 2), channel("Q", 1)});
    store("empty", {});
    mpKeeper->removeNodeFromLayouts("R");
    QVERIFY(!mpMgr->layoutByName("onlyR"));
    QVERIFY(!mpTree->findLayoutItem("onlyR"));
    QVERIFY(mpMgr->layoutByName("mixed"));
    QVERIFY(mpMgr->layoutByName("empty")); // empty before: never deleted by a removal
    // an edited device's connection is replaced: its cells stay
    tsHostInfo h;
    const tpNetNode q = NetNode::createNode(eNodeDVRecorder, h, "Q", "duke");
    tnLayoutUpkeep::beginReplace("Q");
    mpKeeper->slot_nodeRemoved(q);
    tnLayoutUpkeep::endReplace("Q");
    QVERIFY(mpMgr->layoutByName("mixed")->containsSourceId("Q:1:c1"));
    // a removed device's cells are cleared in every layout, which stays stored
    mpKeeper->slot_nodeRemoved(q);
    QVERIFY(!mpMgr->layoutByName("mixed")->containsSourceId("Q:1:c1"));
    QVERIFY(mpMgr->layoutByName("mixed"));
    // the main window's removal comes after that report: the layout the report emptied goes
    mpKeeper->removeNodeFromLayouts("Q");
    QVERIFY(!mpMgr->layoutByName("mixed"));
    QVERIFY(!mpTree->findLayoutItem("mixed"));
    QVERIFY(mpMgr->layoutByName("empty"));
}

QTEST_MAIN(tst_LayoutKeeper)
#include "tst_layoutkeeper.moc"
