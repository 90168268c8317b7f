#include "cqldb.h"
#include "diagnostics.h"
#include "ipcamera.h"
#include "layoutrecord.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

namespace {

QStringList shownCells(const LayoutRecord &rec, int key = 0, int page = 0)
{
    QStringList out;
    for (const auto &cells : rec.grids.value(key).pages.value(page).rows)
        for (const LayoutCellRecord &c : cells)
            if (!c.isCovered())
                out << QString("%1,%2:%3x%4").arg(c.row).arg(c.col).arg(c.rowspan).arg(c.colspan);
    return out;
}

} // namespace

class tst_LayoutRecord : public QObject
{
    Q_OBJECT
private slots:
    void mergedCellsRoundTrip()
    {
        CqlDb db; // resolves cell sources; it has no file
        tpNetNode cam = NetNode::createNode(4, tsHostInfo(), "cam", QString());
        db.putNode(cam);
        const int livingBefore = tnDiagnostics::objectCount("Layout");
        {
            const tmMergedCells merged{{{0, 0}, {2, 2}}, {{0, 2}, {1, 1}}, {{1, 2}, {1, 1}}};
            LayoutRecord rec(2, 3, 1, "Hall", &merged);
            QCOMPARE(shownCells(rec), (QStringList{"0,0:2x2", "0,2:1x1", "1,2:1x1"}));
            rec.grids[0].pages[0].rows[0][2].source = cam->videoNode(0, 0);
            rec.grids[0].pages[0].rows[0][2].format = "clipped";
            rec.grids[0].pages[0].rows[1][2].format = "distorted";
            const QJsonObject json = rec.toJson();
            const QJsonArray items = json["grids"]["0"]["pages"][0]["items"].toArray();
            QCOMPARE(items.size(), 3);
            QCOMPARE(items.at(1)["json"]["format"].toString(), QString("clipped"));
            QCOMPARE(items.at(2)["json"].toObject(), (QJsonObject{{"format", "distorted"}}));
            QVERIFY(!items.at(0)["json"].toObject().contains("format"));
            const tpLayoutRecord back = LayoutRecord::fromJson(json, &db);
            QCOMPARE(shownCells(*back), shownCells(rec));
            QCOMPARE(back->grids[0].pages[0].rows[0][2].source, cam->videoNode(0, 0));
            QCOMPARE(back->grids[0].pages[0].rows[0][2].format, QString("clipped"));
            QCOMPARE(back->grids[0].pages[0].rows[1][2].format, QString("distorted"));
            QVERIFY(!back->grids[0].pages[0].rows[1][2].source);
            QCOMPARE(back->toJson(), json);
            QVERIFY(rec.isIrregular());
            QCOMPARE(rec.iconName(), QString("layout-on.svg"));
        }
        QCOMPARE(tnDiagnostics::objectCount("Layout"), livingBefore);
    }

    void gridsWritten()
    {
        LayoutRecord rec(2, 2, 1, "Two");
        rec.setupGrid(3, 0, 0, 2);
        QCOMPARE(rec.grids[3].pages[0].heights, (QVector<int>{33, 33, 33}));
        QCOMPARE(rec.toJson().value("grids").toObject().keys(), QStringList{"0"});
        QCOMPARE(rec.toJson().value("grids")["0"]["saved"].toInt(), 1);
        rec.grids[3].page = 1;
        rec.grids[3].flags = 1;
        QJsonObject json = rec.toJson();
        QCOMPARE(json.value("grids").toObject().keys(), (QStringList{"0", "3"}));
        QCOMPARE(json.value("grids")["3"]["page"].toInt(), 1);
        // Read back on the base grid; a grid without "saved" counts as saved.
        QJsonObject grids = json.value("grids").toObject();
        QJsonObject three = grids["3"].toObject();
        three.remove("saved");
        grids["3"] = three;
        json["grids"] = grids;
        const tpLayoutRecord back = LayoutRecord::fromJson(json);
        QCOMPARE(back->grid, 0);
        QCOMPARE(back->grids[3].flags, 4);
        QCOMPARE(back->gridChoices(), (QList<int>{0, 2, 0, 3}));
    }

    void pageSizeFromKeyIsBounded_data()
    {
        QTest::addColumn<QByteArray>("grids");
        QTest::addColumn<int>("pages");
        QTest::newRow("negative key") << QByteArray(R"({"-3":{"pages":[{}]}})") << 0;
        QTest::newRow("huge key") << QByteArray(R"({"200000":{"pages":[{}]}})") << 0;
        QTest::newRow("sizes from the key") << QByteArray(R"({"3":{"pages":[{}]}})") << 1;
        QTest::newRow("huge explicit sizes") << QByteArray(R"({"0":{"pages":[{"height":[)" +
                                                           QByteArray("1,").repeated(99999) + "1]}]}}")
                                            << 0;
    }

    // A damaged row must not make a page of millions of cells (or a negative size).
    void pageSizeFromKeyIsBounded()
    {
        QFETCH(QByteArray, grids);
        QFETCH(int, pages);
        const QJsonObject json{{"name", "Lobby"}, {"grids", QJsonDocument::fromJson(grids).object()}};
        if (!pages)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("page size out of range"));
        const tpLayoutRecord rec = LayoutRecord::fromJson(json, nullptr);
        const int key = json["grids"].toObject().keys().first().toInt();
        QCOMPARE(rec->grids.value(key).pages.size(), pages);
        if (pages)
            QCOMPARE(rec->rowCount(key), key);
    }

    void shapes()
    {
        LayoutRecord one;
        QVERIFY(one.isEmpty(false));
        QCOMPARE(one.rowCount(0), 0);
        one.setupGrid(0, 0, 0, 2);
        QCOMPARE(one.grids[0].pages.size(), 2);
        QCOMPARE(one.grids[0].pages[1].widths, QVector<int>{100});

        LayoutRecord big(8, 8, 1, "Big");
        QCOMPARE(big.iconName(), QString("layout6x6.svg"));
        LayoutRecord standard(4, 4, 1, "@standard");
        QCOMPARE(standard.displayName(), QString("Layout 4x4"));
        QVERIFY(standard.isEmptyStandard());
        standard.grids[0].pages[0].rows[1][1].source = QSharedPointer<DVChannel>::create("c", 1, "rec");
        QVERIFY(!standard.isEmptyStandard());

        LayoutRecord small(2, 2, 1, "Small");
        small.setupGrid(4, 0, 0, 1);
        small.grids[4].flags = 2;
        small.normaliseBaseGrid();
        QCOMPARE(small.grid, 0);
        QCOMPARE(small.rowCount(0), 4);
        QCOMPARE(small.rowCount(2), 2);
        QVERIFY(!small.grids.contains(4));

        small.setupGrid(3, 0, 0, 3);
        small.page = 2;
        small.grids[3].pages[2].rows[0][0].format = "clipped";
        const tpLayoutRecord part = small.copy(false);
        QCOMPARE(part->grids.keys(), QList<int>{0});
        QCOMPARE(part->rowCount(0), 0); // unnamed until the caller names it
        QCOMPARE(part->grids[0].pages.size(), 1);
        QCOMPARE(part->grids[0].pages[0].heights.size(), 3);
        QCOMPARE(part->grids[0].pages[0].rows[0][0].format, QString("clipped"));
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("standard");
        QTest::addColumn<int>("legacy");
        QTest::addColumn<QString>("base");
        QTest::newRow("@standard7") << "@standard7" << 7 << 0 << "@standard";
        QTest::newRow("@standard12") << "@standard12" << 0 << 0 << "@standard";
        QTest::newRow("layout5") << "layout5" << 0 << 5 << "layout5";
        QTest::newRow("layout0") << "layout0" << 0 << 0 << "layout0";
        QTest::newRow("Layout5") << "Layout5" << 0 << 0 << "Layout5";
        QTest::newRow("@Standard3") << "@Standard3" << 0 << 0 << "@Standard3";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(int, standard);
        QFETCH(int, legacy);
        QFETCH(QString, base);
        QCOMPARE(LayoutNames::standardIndex(name), standard);
        QCOMPARE(LayoutNames::legacyIndex(name), legacy);
        QCOMPARE(LayoutNames::baseName(name), base);
        QCOMPARE(LayoutNames::isStandardFamily(name), name.startsWith("@standard", Qt::CaseInsensitive));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_LayoutRecord t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_layoutrecord.moc"
