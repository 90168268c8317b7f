// Layouts made for a new recorder or server: names, grid sizes, which source
// goes into which cell, names already stored, and the device's "layout" field.
#include "connectionnodetypes.h"
#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "devicelayouts.h"
#include "dvrecorder.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

// Sites as (name, siteid, channel count); a site's channels are 1..count.
typedef QList<std::tuple<QString, int, int>> tlSites;
// QtTest carries table values in QVariant, so the list type must be known to the meta-type system
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(tlSites)

namespace {

QSharedPointer<DVRecorder> recorder(const QString &name, int channels)
{
    tsHostInfo h;
    h.ipAddr = "10.0.0.1";
    // The factory returns a general node and the cast gives null for another type, so this helper
    // relies on the node types registered in initTestCase().
    auto rec = qSharedPointerDynamicCast<DVRecorder>(NetNode::createNode(eNodeDVRecorder, h, name, "duke"));
    QMap<int, tpDVChannel> map;
    for (int ch = 1; ch <= channels; ++ch)
        map.insert(ch, tpDVChannel::create(QString("c%1").arg(ch), ch, name));
    rec->setChannels(map);
    return rec;
}

tpCQServer server(const QString &name, const tlSites &sites)
{
    auto srv = tpCQServer::create(name, tsHostInfo());
    // Sites are keyed 1, 2, 3 in list order, whatever their site ids are. A test can thus give ids
    // that disagree with the list order and see which of the two decides.
    int key = 0;
    for (const auto &s : sites) {
        QJsonArray names;
        for (int ch = 1; ch <= std::get<2>(s); ++ch)
            names.append(QJsonObject{{"channel", ch}, {"name", QString("%1-%2").arg(std::get<0>(s)).arg(ch)}});
        // A site with a count of 0 still gets one channel name, its own, so the JSON never carries
        // an empty list.
        if (names.isEmpty())
            names.append(QJsonObject{{"channel", 1}, {"name", std::get<0>(s)}});
        const QJsonObject json{{"name", std::get<0>(s)}, {"siteid", std::get<1>(s)}, {"channels", std::get<2>(s)},
                               {"channelnames", names}};
        auto site = QSharedPointer<CQSite>::create(json, name);
        // A single camera keeps no channel entries. Its cell is then expected under the site's own
        // name, Solo and not Solo-1.
        if (std::get<2>(s) < 2)
            site->mmChannels.clear();
        srv->mmSites.insert(++key, site);
    }
    return srv;
}

// "size: names" with "-" for an empty cell.
QString describe(const tpLayoutRecord &l)
{
    // A layout that was not found becomes text, so the comparison fails with a readable difference
    // and nothing is dereferenced.
    if (!l)
        return QStringLiteral("(none)");
    QStringList names;
    for (const auto &row : l->grids.value(0).pages.value(0).rows)
        for (const LayoutCellRecord &c : row)
            names << (c.source ? c.source->channelName() : QString("-"));
    // Only empty cells at the end are dropped: two cameras in a 2x2 grid read "D B", while a gap
    // between two sources stays visible as "-". A grid without sources leaves "2x2: " with its
    // trailing space, which the expected texts must repeat.
    while (!names.isEmpty() && names.last() == "-")
        names.removeLast();
    return QString("%1x%2: %3").arg(l->rowCount(0)).arg(l->columnCount(0)).arg(names.join(' '));
}

// For example, prefix c from 17 to 20 gives "c17 c18 c19 c20"; a last below first gives an empty
// text.
QString range(const QString &prefix, int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << prefix + QString::number(i);
    return out.join(' ');
}

} // namespace

class tst_DeviceLayouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerConnectionNodeTypes();
    }
    void init()
    {
        // Runs before every test function and every data row. The counter gives each its own
        // subfolder, so layout names stored by one row cannot count as existing in the next.
        CqlDb::setDataDirOverride(mDir.filePath(QString::number(++mnRun)));
        mpDb.reset(new CqlDb);
        mpDb->open();
    }
    void gridSizes_data();
    void gridSizes();
    void recorders_data();
    void recorders();
    void servers_data();
    void servers();
    void otherTypes();

private:
    // Declared before mpDb and so destroyed after it: the last database object is gone before its
    // folder is removed.
    QTemporaryDir mDir;
    int mnRun = 0;
    QScopedPointer<CqlDb> mpDb;
};

void tst_DeviceLayouts::gridSizes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    // The size is the side of the smallest square that holds the count. Four sources fit 2x2 and
    // the fifth needs 3x3; nine fit 3x3 and the tenth needs 4x4. The rows sit on both sides of
    // these steps.
    for (auto p : QList<QPair<int, int>>{{1, 1}, {2, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {16, 4}})
        QTest::addRow("%d", p.first) << p.first << p.second;
}

void tst_DeviceLayouts::gridSizes()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QCOMPARE(tnDeviceLayouts::gridSize(count), size);
}

void tst_DeviceLayouts::recorders_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("stored"); // layouts stored before
    QTest::addColumn<QStringList>("expected"); // "name = description"
    QTest::addColumn<QString>("field");
    // With one group the layout carries the plain recorder name; the channel range is added only
    // when there are several.
    QTest::newRow("4 channels") << 4 << QStringList() << QStringList{"NVR = 2x2: " + range("c", 1, 4)} << "NVR";
    QTest::newRow("20 channels") << 20 << QStringList()
                                 << QStringList{"NVR 1-16 = 4x4: " + range("c", 1, 16),
                                                "NVR 17-20 = 2x2: " + range("c", 17, 20)}
                                 << "NVR 1-16";
    // The seventeenth channel is left alone in its group, yet its name still has the form of a
    // range, 17-17.
    QTest::newRow("17 channels") << 17 << QStringList()
                                 << QStringList{"NVR 1-16 = 4x4: " + range("c", 1, 16), "NVR 17-17 = 1x1: c17"}
                                 << "NVR 1-16";
    // The stored layout has the name of the first group and is kept as the empty 2x2 it was. Only
    // the second group is made, and the recorder's field stays empty although the call made
    // something.
    QTest::newRow("first group stored") << 32 << QStringList{"NVR 1-16"}
                                        << QStringList{"NVR 1-16 = 2x2: ", "NVR 17-32 = 4x4: " + range("c", 17, 32)}
                                        << "";
    QTest::newRow("no channels") << 0 << QStringList() << QStringList() << "";
}

void tst_DeviceLayouts::recorders()
{
    QFETCH(int, channels);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);
    QFETCH(QString, field);
    for (const QString &name : stored)
        QVERIFY(mpDb->addLayout(LayoutRecord(2, 2, 1, name)));
    QStringList listed;
    // The callback notes the layouts added through the target. Those stored above went straight
    // into the database, hence the difference of the two sizes checked below.
    tcDbLayoutTarget target(*mpDb, [&](const tpLayoutRecord &l) { listed << l->name; });
    auto rec = recorder("NVR", channels);
    const bool made = tnDeviceLayouts::makeRecorderLayouts(target, rec);
    // True only if something new is expected: 2 against 1 for the stored first group, but 0
    // against 0 without channels.
    QCOMPARE(made, expected.size() > stored.size());
    QStringList got;
    for (const QString &e : expected) {
        const QString name = e.section(" = ", 0, 0);
        got << name + " = " + describe(mpDb->findLayout(name));
    }
    QCOMPARE(got, expected);
    QCOMPARE(listed.size(), expected.size() - stored.size());
    QCOMPARE(rec->mstrLayout, field);
    // stored: a second settings database object reads the same layouts back
    CqlDb again;
    again.open();
    again.loadRecorders();
    QCOMPARE(again.loadLayouts(2).size(), expected.size());
    // made twice: every name exists, nothing changes
    QVERIFY(!tnDeviceLayouts::makeRecorderLayouts(target, rec));
}

void tst_DeviceLayouts::servers_data()
{
    QTest::addColumn<tlSites>("sites");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("field");
    // A has four channels and gets a layout of its own, while B and D share one for single
    // cameras. D comes first there because its site id 3 is below 7, although B is listed earlier.
    QTest::newRow("site and two cameras")
        << tlSites{{"A", 1, 4}, {"B", 7, 1}, {"D", 3, 1}}
        << QStringList{"S: A = 2x2: A-1 A-2 A-3 A-4", "S: Cam 1-2 = 2x2: D B"} << "S: A";
    // Without a site of several channels the field holds the server's name, not the name of a
    // layout. A lone camera is numbered "Cam 1", with no range.
    QTest::newRow("one camera") << tlSites{{"Solo", 5, 1}} << QStringList{"S: Cam 1 = 1x1: Solo"} << "S";
    tlSites many;
    QStringList firstSixteen;
    for (int i = 1; i <= 18; ++i) {
        // Padding to two digits, as in k07, keeps the order by name the same as the order by id.
        many.append({QString("k%1").arg(i, 2, 10, QChar('0')), i, 1});
        if (i <= 16)
            firstSixteen << QString("k%1").arg(i, 2, 10, QChar('0'));
    }
    QTest::newRow("18 cameras") << many
                                << QStringList{"S: Cam 1-16 = 4x4: " + firstSixteen.join(' '),
                                               "S: Cam 17-18 = 2x2: k17 k18"}
                                << "S";
    // C has the lower site id, but the field still names the first layout of the big site.
    QTest::newRow("camera before a last big site")
        << tlSites{{"C", 2, 1}, {"Big", 9, 20}}
        << QStringList{"S: Big 1-16 = 4x4: " + range("Big-", 1, 16), "S: Big 17-20 = 2x2: " + range("Big-", 17, 20),
                       "S: Cam 1 = 1x1: C"}
        << "S: Big 1-16";
}

void tst_DeviceLayouts::servers()
{
    QFETCH(tlSites, sites);
    QFETCH(QStringList, expected);
    QFETCH(QString, field);
    tcDbLayoutTarget target(*mpDb);
    auto srv = server("S", sites);
    QVERIFY(tnDeviceLayouts::make(target, srv));
    QStringList got;
    for (const QString &e : expected) {
        const QString name = e.section(" = ", 0, 0);
        got << name + " = " + describe(mpDb->findLayout(name));
    }
    QCOMPARE(got, expected);
    // The lookups above go by expected name and would miss a surplus layout; the total catches it.
    QCOMPARE(mpDb->layoutsMap()->size(), expected.size());
    QCOMPARE(srv->mstrLayout, field);
    QVERIFY(!tnDeviceLayouts::make(target, srv));
    QVERIFY(!tnDeviceLayouts::make(target, server("Empty", {})));
}

void tst_DeviceLayouts::otherTypes()
{
    tcDbLayoutTarget target(*mpDb);
    tsHostInfo h;
    // Has to be set up before the call. QtTest also fails the test if the announced warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("make.*don't know how to make layout for.*Cam"));
    QVERIFY(!tnDeviceLayouts::make(target, NetNode::createNode(eNodeIPCamera, h, "Cam", {})));
    QVERIFY(mpDb->layoutsMap()->isEmpty());
}

QTEST_MAIN(tst_DeviceLayouts)
#include "tst_devicelayouts.moc"
