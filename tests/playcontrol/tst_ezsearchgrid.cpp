// Times of the thumbnail grid (levels, slot starts, cache keys, the moment to ask a
// picture for) and the channel list's order and entry texts.
#include "cqserver.h"
#include "ezsearchchannels.h"
#include "ipcamera.h"
#include "thumbnailgrid.h"

#include <QtTest>

namespace {
const QDate kDay(2026, 3, 14);

// Without a time spec the moment is local time, the spec that firstRecordedTime() must hand back.
QDateTime at(int h, int m, int s) { return QDateTime(kDay, QTime(h, m, s)); }

// A day recorded from 10:20 to 10:40.
QByteArray tenTwentyToTenForty()
{
    // One cell stands for 15 s: 10:20 is cell 37200 / 15 = 2480 and 10:40 is cell 2560, which
    // stays 0, so 80 cells are set. A day needs 5760 cells; the rest of the 6000 stay empty.
    QByteArray bar(6000, '\0');
    for (int cell = (10 * 3600 + 20 * 60) / 15; cell < (10 * 3600 + 40 * 60) / 15; ++cell)
        bar[cell] = 1;
    return bar;
}

// Starts are stored in UTC while the slots are local, so a start taken over as it is would come
// back in the wrong spec.
RecordingSegmentRecord segment(const QDateTime &adtStart, int anLen = 60)
{
    RecordingSegmentRecord r;
    r.start = adtStart.toUTC();
    r.len = anLen;
    return r;
}
} // namespace

class tst_EzSearchGrid : public QObject
{
    Q_OBJECT
private slots:
    void gridTimes_data();
    void gridTimes();
    void cacheKeyNamesChannelSlotAndLength();
    void firstRecordedTime_data();
    void firstRecordedTime();
    void segmentsAskedOnlyForALaterCell();
    void channelEntries();
};

void tst_EzSearchGrid::gridTimes_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("level");
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("last");
    QTest::newRow("day") << at(0, 0, 0) << 0 << at(0, 0, 0) << at(23, 0, 0);
    // From 10:20:03 to 11:17:33 are 3450 s, 23 steps of 150 s: level 1 begins exactly at the time
    // given and does not round it.
    QTest::newRow("hour from the thumbnail's time") << at(10, 20, 3) << 1 << at(10, 20, 3) << at(11, 17, 33);
    // Level 2 steps by 60 s and puts the time given at index 12: 12 minutes before 10:31:15 is
    // 10:19:15, and 23 steps later is 10:42:15.
    QTest::newRow("minutes around the time") << at(10, 31, 15) << 2 << at(10, 19, 15) << at(10, 42, 15);
    // With a step of 0 the 24 times are all the start itself, so the grid still gets its full
    // count.
    QTest::newRow("unknown level counts 0") << at(5, 0, 0) << 7 << at(5, 0, 0) << at(5, 0, 0);
}

void tst_EzSearchGrid::gridTimes()
{
    QFETCH(QDateTime, start);
    QFETCH(int, level);
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, last);
    const QList<QDateTime> times = tnThumbGrid::thumbnailTimes(start, level);
    // The count comes first: QCOMPARE leaves the function on a mismatch, so first() and last() are
    // not called on an empty list.
    QCOMPARE(times.size(), 24);
    QCOMPARE(times.first(), first);
    QCOMPARE(times.last(), last);
}

void tst_EzSearchGrid::cacheKeyNamesChannelSlotAndLength()
{
    QCOMPARE(tnThumbGrid::thumbnailKey(at(10, 0, 0), QStringLiteral("NVR:3:Door"), 3600),
             QStringLiteral("NVR:3:Door:2026-03-14T10:00:00:3600"));
    // Channel and start are equal here, so the length alone must tell a 150 s slot from a 60 s
    // slot; without it the two levels would share one cached picture.
    QVERIFY(tnThumbGrid::thumbnailKey(at(10, 0, 0), "A", 150) != tnThumbGrid::thumbnailKey(at(10, 0, 0), "A", 60));
}

void tst_EzSearchGrid::firstRecordedTime_data()
{
    QTest::addColumn<QByteArray>("coverage");
    QTest::addColumn<QDateTime>("slot");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QList<QDateTime>>("segments");
    QTest::addColumn<QDateTime>("expected");
    const QByteArray day = tenTwentyToTenForty();
    const QList<QDateTime> none;
    // The bar knows the start only to its 15 s cell, 10:20:00; the segment list narrows it to
    // 10:20:03.
    QTest::newRow("refined to a segment start") << day << at(10, 0, 0) << 3600 << QList<QDateTime>{at(10, 20, 3)}
                                                << at(10, 20, 3);
    // This row and the next fix the edge of the cell: a start 14 s in still belongs to it, one 15
    // s in is the next cell's, and the result falls back to the cell's own start.
    QTest::newRow("segment 14 s after the cell") << day << at(10, 0, 0) << 3600
                                                 << QList<QDateTime>{at(10, 20, 14)} << at(10, 20, 14);
    QTest::newRow("segment 15 s after the cell") << day << at(10, 0, 0) << 3600
                                                 << QList<QDateTime>{at(10, 20, 15)} << at(10, 20, 0);
    // A start before the cell does not count, even 10:19:59, whose 60 s run into the cell.
    QTest::newRow("earlier segments passed over")
        << day << at(10, 0, 0) << 3600 << QList<QDateTime>{at(9, 0, 0), at(10, 19, 59), at(10, 20, 9)}
        << at(10, 20, 9);
    // The list is taken to be in ascending order: 10:30:00 lies past the cell and ends the walk,
    // so 10:20:05 behind it is not reached.
    QTest::newRow("walk stops at a later start")
        << day << at(10, 0, 0) << 3600 << QList<QDateTime>{at(10, 30, 0), at(10, 20, 5)} << at(10, 20, 0);
    QTest::newRow("no segments: the cell") << day << at(10, 0, 0) << 3600 << none << at(10, 20, 0);
    QTest::newRow("covered at the slot start") << day << at(10, 25, 0) << 150 << none << at(10, 25, 0);
    // Without coverage the slot length decides: an hour gives an invalid time, meaning no picture
    // is asked for, while the 150 s and 60 s slots below still give their start.
    QTest::newRow("uncovered hour asks nothing") << day << at(11, 0, 0) << 3600 << none << QDateTime();
    QTest::newRow("uncovered short slot asks at its start") << day << at(11, 0, 0) << 150 << none << at(11, 0, 0);
    QTest::newRow("empty coverage, level 0") << QByteArray() << at(10, 0, 0) << 3600 << none << QDateTime();
    QTest::newRow("empty coverage, level 2") << QByteArray() << at(10, 0, 0) << 60 << none << at(10, 0, 0);
    QTest::newRow("zero length") << QByteArray() << at(10, 0, 0) << 0 << none << at(10, 0, 0);
    // Ten cells reach to 00:02:30, and 23:00 would be cell 5520. A cell past the end of the bar
    // must count as uncovered and not be read.
    QTest::newRow("short bar") << QByteArray(10, '\1') << at(23, 0, 0) << 3600 << none << QDateTime();
}

void tst_EzSearchGrid::firstRecordedTime()
{
    QFETCH(QByteArray, coverage);
    QFETCH(QDateTime, slot);
    QFETCH(int, seconds);
    QFETCH(QList<QDateTime>, segments);
    QFETCH(QDateTime, expected);
    QList<RecordingSegmentRecord> list;
    for (const QDateTime &t : segments)
        list << segment(t);
    // The callback ignores the cell it is asked for and hands over the row's whole list, so
    // choosing the right segment is left to the function under test.
    const QDateTime got =
        tnThumbGrid::firstRecordedTime(coverage, slot, seconds, [&](const QDateTime &) { return list; });
    QCOMPARE(got, expected);
    // Two QDateTime values are equal when they name the same moment, whatever their spec, so a UTC
    // result would pass the comparison above.
    if (got.isValid())
        QCOMPARE(got.timeSpec(), Qt::LocalTime);
}

// The callback counts its calls and keeps the moment it was given, as the returned time alone does
// not show whether the segments were asked for.
void tst_EzSearchGrid::segmentsAskedOnlyForALaterCell()
{
    int asked = 0;
    QDateTime askedFor;
    auto segments = [&](const QDateTime &c) {
        ++asked;
        askedFor = c;
        return QList<RecordingSegmentRecord>();
    };
    const QByteArray day = tenTwentyToTenForty();
    // Neither call needs segments: 10:25 is covered at the slot start itself, and the hour from
    // 12:00 has no covered cell.
    tnThumbGrid::firstRecordedTime(day, at(10, 25, 0), 3600, segments);
    tnThumbGrid::firstRecordedTime(day, at(12, 0, 0), 3600, segments);
    QCOMPARE(asked, 0);
    // The slot runs from 10:19:00 to 10:21:30 and its first covered cell is four cells in, so the
    // callback is asked once, with 10:20:00 and not with the slot start.
    tnThumbGrid::firstRecordedTime(day, at(10, 19, 0), 150, segments);
    QCOMPARE(asked, 1);
    QCOMPARE(askedFor, at(10, 20, 0));
}

void tst_EzSearchGrid::channelEntries()
{
    // Server "Server": site 1 Lobby with three channels, site 2 Yard with one.
    auto lookup = [](const QString &owner, int site) {
        // For an owner other than "Server" the record goes back without found set, and the NVR
        // entries then show no site name.
        tnEzChannels::tsSiteInfo info;
        if (owner != QLatin1String("Server"))
            return info;
        info.found = true;
        info.name = site == 1 ? QStringLiteral("Lobby") : QStringLiteral("Yard");
        info.channels = site == 1 ? 3 : 1;
        return info;
    };
    auto channel = [](const QString &owner, int site, int ch, const QString &name) {
        tpVideoNode node(new DVChannel(name, ch, owner));
        node->mnSiteId = site;
        return node;
    };
    // QMap walks its keys in order, so u6 comes after u5 and u7 after u3; that makes "the last one
    // taken" predictable.
    QMap<QString, tpVideoNode> nodes;
    nodes.insert("u1", channel("Server", 1, 3, "Door"));
    nodes.insert("u2", channel("Server", 1, 1, "Gate"));
    nodes.insert("u3", channel("Server", 2, 1, "Yard"));
    nodes.insert("u4", channel("NVR", 0, 0, "NVR"));
    nodes.insert("u5", channel("NVR", 0, 12, "Back"));
    nodes.insert("u6", channel("NVR", 0, 12, "Back again")); // same key: the last one taken
    // Same owner, site and channel as u3, so "Pond" replaces "Yard" as the channel name.
    nodes.insert("u7", channel("Server", 2, 1, "Pond"));
    const tpNetNode camera = NetNode::adopt(new IPCamera(QStringLiteral("Cam"), tsHostInfo()));
    nodes.insert("u8", camera.dynamicCast<VideoNode>());
    // A failed cast would put a null node in the map, and the camera would then be missing from
    // the list for the wrong reason.
    QVERIFY(nodes.value("u8"));
    const QList<tnEzChannels::tsEntry> entries = tnEzChannels::entries(nodes, lookup);
    QStringList texts;
    for (const auto &e : entries)
        texts << e.text;
    // Eight nodes give five entries: two pairs merge and the camera is left out. The order is
    // owner, site, channel, not that of the map keys, so Gate (u2) precedes Door (u1).
    QCOMPARE(texts, QStringList({" 1) NVR", " 2) NVR : 12-Back again", " 3) Server : Lobby :  1-Gate",
                                 " 4) Server : Lobby :  3-Door", " 5) Server : Yard : Pond"}));
    // Yard has a single channel, so its entry carries no channel number, in the text or in
    // shownChannel; Lobby has three and shows them.
    QCOMPARE(entries.at(4).shownChannel, 0);
    QCOMPARE(entries.at(3).shownChannel, 3);
    QCOMPARE(entries.at(3).siteId, 1);
    QCOMPARE(entries.at(3).owner, QStringLiteral("Server"));
}

QTEST_MAIN(tst_EzSearchGrid)
#include "tst_ezsearchgrid.moc"
