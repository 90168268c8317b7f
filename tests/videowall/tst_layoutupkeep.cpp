// Stored layouts and devices: removing a device's sources (and which layouts
// that empties), and cells that wait for a renamed device's sources.
#include "layoutupkeep.h"
#include "videonode.h"

#include <QtTest>

namespace {

tpVideoNode channel(const QString &parent, int ch)
{
    return QSharedPointer<DVChannel>::create(QString("c%1").arg(ch), ch, parent);
}

tpLayoutRecord layout(const QString &name, const QList<tpVideoNode> &sources)
{
    auto l = tpLayoutRecord::create(2, 2, 1, name);
    for (int i = 0; i < sources.size(); ++i)
        l->setSource(0, i, sources.at(i));
    return l;
}

QStringList ids(const tpLayoutRecord &l)
{
    QStringList out;
    for (const auto &row : l->grids.value(0).pages.value(0).rows)
        for (const LayoutCellRecord &c : row)
            out << (c.source ? c.sourceId() : QString("-"));
    return out;
}

} // namespace

class tst_LayoutUpkeep : public QObject
{
    Q_OBJECT

private slots:
    void removeDevice();
    void relinkRenamedDevice();
};

void tst_LayoutUpkeep::removeDevice()
{
    tmLayouts map;
    map.insert("onlyR", layout("onlyR", {channel("R", 1), channel("R", 2)}));
    map.insert("alsoR", layout("alsoR", {channel("R", 3)}));
    map.insert("mixed", layout("mixed", {channel("R", 1), channel("Q", 1)}));
    map.insert("empty", layout("empty", {}));
    map.insert("other", layout("other", {channel("Q", 2)}));
    // last shown in a 1x1 grid that holds only R's source; its base grid also holds Q's
    const tpVideoNode r4 = channel("R", 4);
    const tpLayoutRecord single = layout("single", {channel("Q", 3), r4});
    single->setupGrid(1, 1, 1, 1);
    single->setSource(1, 0, r4);
    map.insert("single", single);
    const QStringList emptied = tnLayoutUpkeep::removeNodeFromLayouts(map, "R");
    QCOMPARE(emptied, (QStringList{"alsoR", "onlyR"}));
    QCOMPARE(ids(map.value("mixed")), (QStringList{"-", "Q:1:c1", "-", "-"}));
    QCOMPARE(ids(map.value("other")), (QStringList{"Q:2:c2", "-", "-", "-"}));
    QCOMPARE(ids(single), (QStringList{"Q:3:c3", "-", "-", "-"}));
    // a name that is only a prefix of another device's name is not that device
    QVERIFY(tnLayoutUpkeep::removeNodeFromLayouts(map, "Q:").isEmpty());
    QCOMPARE(tnLayoutUpkeep::removeNodeSources(*map.value("mixed"), "Q"), 1);
}

void tst_LayoutUpkeep::relinkRenamedDevice()
{
    tmLayouts map;
    map.insert("A", layout("A", {channel("R", 1), channel("X", 5), channel("R", 2)}));
    map.insert("B", layout("B", {channel("R", 2)}));
    map.insert("C", layout("C", {channel("R", 1)}));
    tcRelinkCells relink;
    relink.collect(map, "R", "R2");
    QCOMPARE(relink.nodeName(), QStringLiteral("R2"));
    QCOMPARE(relink.cells("R2:1:c1").size(), 2);
    QCOMPARE(relink.cells("R2:2:c2").size(), 2);
    QVERIFY(relink.cells("R:1:c1").isEmpty());
    // layout C is replaced and B deleted before R2 reports: their cells are left alone
    map.insert("C", layout("C", {channel("Z", 9)}));
    map.remove("B");
    const auto done = relink.apply(map, {channel("R2", 1), channel("R2", 2), channel("Other", 1)});
    QCOMPARE(done.size(), 2);
    QCOMPARE(ids(map.value("A")), (QStringList{"R2:1:c1", "X:5:c5", "R2:2:c2", "-"}));
    QCOMPARE(ids(map.value("C")), (QStringList{"Z:9:c9", "-", "-", "-"}));
    QVERIFY(relink.isEmpty());
    QVERIFY(relink.nodeName().isEmpty());
}

QTEST_MAIN(tst_LayoutUpkeep)
#include "tst_layoutupkeep.moc"
