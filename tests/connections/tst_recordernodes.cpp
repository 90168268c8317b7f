// Duke and eric recorder nodes: factory choice, JSON round trip, stream
// addresses, answers and the shared session ids.
#include "connectionnodetypes.h"
#include "constants.h"
#include "dukerecorder.h"
#include "ericrecorder.h"

#include <QJsonDocument>
#include <thread>
#include <QtTest>

namespace {
tsHostInfo host()
{
    tsHostInfo h;
    h.ipAddr = QStringLiteral("10.0.0.7");
    h.hostType = 0;
    h.portId = 80;
    // Differs from duke's default of 554, so the duke addresses in streamUrls_data() prove that
    // the port comes from the host record.
    h.rtspPort = 5445;
    return h;
}
} // namespace

class tst_RecorderNodes : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before the other slots; createNode() and createFromJson() need the recorder
    // types registered first.
    void initTestCase() { registerConnectionNodeTypes(); }
    void factoryAndRoundTrip_data();
    void factoryAndRoundTrip();
    void answers();
    void streamUrls_data();
    void streamUrls();
    void dukeSpanAcrossChange();
    void ericSearchPathAndMakeUrl();
    void sessionIds_data();
    void sessionIds();
    void sessionIdsFromThreads();
};

void tst_RecorderNodes::factoryAndRoundTrip_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("duke") << "duke" << QByteArray("DukeRecorder");
    QTest::newRow("eric") << "eric" << QByteArray("EricRecorder");
}

void tst_RecorderNodes::factoryAndRoundTrip()
{
    QFETCH(QString, series);
    QFETCH(QByteArray, className);
    const tpNetNode made = NetNode::createNode(eNodeDVRecorder, host(), QStringLiteral("R"), series);
    QVERIFY(made);
    // Both sides are const char *, which QCOMPARE compares as text and not by address.
    QCOMPARE(made->metaObject()->className(), className.constData());
    QCOMPARE(made->series(), series);
    QCOMPARE(made->streamList(), tsStreamList({"Main", "1"}, {"Sub", "2"}));
    qSharedPointerCast<DVRecorder>(made)->channel(2)->mbEnabled = true;
    made->setStreamList(made->streamList()); // channels made on demand carry no list until handed one
    made->setModel(QStringLiteral("M1"));

    // Full row: read back key for key.
    const QJsonObject full = made->toJson();
    const tpNetNode again = NetNode::createFromJson(full);
    QVERIFY(again);
    QCOMPARE(again->metaObject()->className(), className.constData());
    QCOMPARE(again->toJson(), full);

    // Minimal row: defaults, then stable.
    const tpNetNode minimal = NetNode::createFromJson(QJsonObject{{"series", series}, {"name", "M"}});
    QVERIFY(minimal);
    const QJsonObject written = minimal->toJson();
    QCOMPARE(written.value("series").toString(), series);
    QCOMPARE(written.value("typeId").toString(), tnConst::kTypeDVRecorder);
    // Compared with the first written form, not with the input, because writing adds the defaults;
    // a second pass must change nothing more.
    QCOMPARE(NetNode::createFromJson(written)->toJson(), written);
}

void tst_RecorderNodes::answers()
{
    const DukeRecorder duke(QStringLiteral("D"), host());
    const EricRecorder eric(QStringLiteral("E"), host());
    QVERIFY(!duke.needsTimeInfo() && eric.needsTimeInfo());
    QVERIFY(duke.hasWebPort() && !eric.hasWebPort());
    QVERIFY(duke.hasRtspPort() && eric.hasRtspPort());
    QVERIFY(!duke.usesGetParamControl() && eric.usesGetParamControl());
    QCOMPARE(duke.defaultRtspPort(), 554);
    QCOMPARE(eric.defaultRtspPort(), 5445);
    QVERIFY(duke.isRecorder() && eric.isRecorder());

    // Low stream of a list without a low id: the high pair, not high resolution.
    EricRecorder noLow(QStringLiteral("E2"), host());
    noLow.setStreamList(tsStreamList({"Main", "1"}, {"", ""}));
    // The low stream is asked for (false) but its id is empty, so id "1" of the high pair is used,
    // while highRes stays false as asked.
    const RtspStreamRecord rec = noLow.streamRecord(false, 2, 0);
    QCOMPARE(rec.streamId, QStringLiteral("1"));
    QVERIFY(!rec.highRes);
    QCOMPARE(rec.rtspPort, 5445);
    QCOMPARE(duke.streamRecord(false, 2, 0).streamId, QStringLiteral("2"));
}

void tst_RecorderNodes::streamUrls_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<bool>("playback");
    QTest::addColumn<bool>("exportMode");
    QTest::addColumn<QString>("url");
    QTest::newRow("duke live") << "duke" << 2 << "2" << false << false
                               << "rtsp://10.0.0.7:5445/cam/realmonitor?channel=2&subtype=2";
    // Times are on the recorder's clock: streamUrls() starts at 05:20:00 UTC plus 5 s, and one
    // hour ahead gives 06:20:05; the stop, 60 s after the base, gives 06:21:00.
    QTest::newRow("duke playback")
        << "duke" << 3 << "1" << true << false
        << "rtsp://10.0.0.7:5445/cam/playback?channel=3&starttime=2022_04_15_06_20_05&endtime=2022_04_15_06_21_00";
    QTest::newRow("eric live") << "eric" << 3 << "1" << false << false << "rtsp://10.0.0.7:5445/Live/Channel=3";
    // The export flag matters only together with playback: alone it still gives the Live address,
    // with playback it gives Backup.
    QTest::newRow("eric export flag alone") << "eric" << 3 << "1" << false << true
                                            << "rtsp://10.0.0.7:5445/Live/Channel=3";
    QTest::newRow("eric playback") << "eric" << 1 << "2" << true << false
                                   << "rtsp://10.0.0.7:5445/Playback/Channel=1";
    QTest::newRow("eric backup") << "eric" << 1 << "2" << true << true << "rtsp://10.0.0.7:5445/Backup/Channel=1";
}

void tst_RecorderNodes::streamUrls()
{
    QFETCH(QString, series);
    QFETCH(int, channel);
    QFETCH(QString, streamId);
    QFETCH(bool, playback);
    QFETCH(bool, exportMode);
    QFETCH(QString, url);
    const tpNetNode node = NetNode::createNode(eNodeDVRecorder, host(), QStringLiteral("R"), series);
    PlayTimes t;
    t.base = 1650000000000; // 2022-04-15 05:20:00 UTC
    t.start = t.base + 5000;
    t.stop = t.base + 60000;
    t.gmtOffset = 3600;
    tsRecorderZone zone; // the recorder's clock runs one hour ahead of UTC
    zone.known = true;
    zone.gmtOffset = 3600;
    node->setZone(zone);
    QCOMPARE(node->streamUrl(channel, 0, streamId, playback, exportMode, t), url);
}

void tst_RecorderNodes::dukeSpanAcrossChange()
{
    // A clip from 01:30 to 03:30 of New York's change at 02:00: each end at the offset in force then.
    const tpNetNode node = NetNode::createNode(eNodeDVRecorder, host(), QStringLiteral("R"), tnConst::kFamilyDuke);
    tsRecorderZone zone;
    zone.known = true;
    zone.dst = true;
    zone.gmtOffset = -18000;
    zone.dstOffset = -14400;
    // POSIX form of the change dates: second Sunday of March, which is 8 March in 2026, and first
    // Sunday of November, both at the default 02:00.
    zone.rule = QStringLiteral("M3.2.0,M11.1.0");
    node->setZone(zone);
    PlayTimes t;
    t.start = QDateTime(QDate(2026, 3, 8), QTime(6, 30), Qt::UTC).toMSecsSinceEpoch();
    t.base = t.start;
    // 06:30 UTC at -5 h is 01:30 and 07:30 UTC at -4 h is 03:30, so one elapsed hour spans two on
    // the clock.
    t.stop = t.start + 3600000;
    // This is the start's offset, -18000. Used for the end too it would give 02:30, a time the
    // clock skips, so streamUrl() must find the end's offset from the zone.
    t.gmtOffset = node->offsetAt(t.start);
    QCOMPARE(node->streamUrl(3, 0, QStringLiteral("1"), true, false, t),
             QStringLiteral("rtsp://10.0.0.7:5445/cam/playback?channel=3&starttime=2026_03_08_01_30_00&"
                            "endtime=2026_03_08_03_30_00"));
}

void tst_RecorderNodes::ericSearchPathAndMakeUrl()
{
    const EricRecorder eric(QStringLiteral("E"), host());
    tpVideoNode ch(new DVChannel(QStringLiteral("c"), 2, QStringLiteral("E")));
    QCOMPARE(eric.searchPath(ch, {}, {}), QStringLiteral("Search?Channel=2"));
    // A site id, once set, takes the place of channel number 2 in the search path.
    ch->mnSiteId = 5;
    QCOMPARE(eric.searchPath(ch, {}, {}), QStringLiteral("Search?Channel=5"));
    QCOMPARE(eric.makeUrl(QStringLiteral("http://ignored/"), QStringLiteral("Live/Channel=1")),
             QStringLiteral("rtsp://10.0.0.7:5445/Live/Channel=1"));
}

void tst_RecorderNodes::sessionIds_data()
{
    QTest::addColumn<QStringList>("streams");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<int>>("results");
    // setSessionID() answers the id now in force for the stream: 11 is stored first, so 22 and 33
    // are dropped and 11 is returned.
    QTest::newRow("first id wins") << QStringList{"1", "1", "1"} << QList<int>{11, 22, 33} << QList<int>{11, 11, 11};
    QTest::newRow("per stream") << QStringList{"1", "2", "2"} << QList<int>{11, 22, 33} << QList<int>{11, 22, 22};
    QTest::newRow("zero clears") << QStringList{"1", "1", "1"} << QList<int>{11, 0, 33} << QList<int>{11, 0, 33};
    // Streams without a slot answer 0 and leave stream "1" free to take 14.
    QTest::newRow("other streams refused") << QStringList{"3", "0", "x", "1"} << QList<int>{11, 12, 13, 14}
                                           << QList<int>{0, 0, 0, 14};
}

void tst_RecorderNodes::sessionIds()
{
    QFETCH(QStringList, streams);
    QFETCH(QList<int>, ids);
    QFETCH(QList<int>, results);
    EricRecorder eric(QStringLiteral("E"), host());
    for (int i = 0; i < streams.size(); ++i) {
        // A 0 for a non-zero id is a refusal, which must warn; a 0 for id 0 is a clearing, where
        // no warning is expected. The expectation must be set before the call, and QtTest fails
        // the test if the message never comes.
        if (results[i] == 0 && ids[i] != 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no session slot"));
        QCOMPARE(eric.setSessionID(ids[i], streams[i]), results[i]);
    }
    QCOMPARE(DukeRecorder(QStringLiteral("D"), host()).setSessionID(5, QStringLiteral("1")), 0);
}

void tst_RecorderNodes::sessionIdsFromThreads()
{
    EricRecorder eric(QStringLiteral("E"), host());
    // Each thread appends only to its own list, so the lists need no lock and the recorder is the
    // one object they all change.
    QList<int> seen[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&eric, &seen, t] {
            for (int i = 0; i < 200; ++i)
                seen[t].append(eric.setSessionID(100 + t, QStringLiteral("2")));
        });
    }
    // Must come before the lists are read, and before the vector goes: destroying a joinable
    // std::thread ends the program.
    for (std::thread &th : threads)
        th.join();
    // Which thread comes first is not fixed, so the winner is taken from the answers: any of 100
    // to 103 will do, provided all 800 answers agree.
    const int winner = seen[0].first();
    for (const QList<int> &l : seen)
        for (int id : l)
            QCOMPARE(id, winner);
}

QTEST_MAIN(tst_RecorderNodes)
#include "tst_recordernodes.moc"
