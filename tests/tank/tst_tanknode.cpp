// Tank recorder node, and the factory choice of every recorder family key.
#include "connectionnodetypes.h"
#include "constants.h"
#include "fakenodeenv.h"
#include "tanknodetypes.h"
#include "tankrecorder.h"
#include "timehelpers.h"

#include "tanksdk.h"

#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QtTest>

namespace {
tsHostInfo host(int anType = 0)
{
    tsHostInfo h;
    h.ipAddr = QStringLiteral("10.0.0.8");
    h.qrCode = QStringLiteral("QR77");
    h.hostType = anType;
    h.portId = 80;
    h.rtspPort = 554;
    return h;
}
} // namespace

class tst_TankNode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        registerConnectionNodeTypes();
        registerTankNodeTypes();
    }
    void familyChoice_data();
    void familyChoice();
    void roundTrip();
    void answers();
    void streamUrls_data();
    void streamUrls();
    void addressAcrossChange_data();
    void addressAcrossChange();
    void timeZoneRequest();
    void menuAndSdk();
};

void tst_TankNode::familyChoice_data()
{
    QTest::addColumn<QJsonValue>("series");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("tank") << QJsonValue("tank") << QByteArray("TankRecorder");
    QTest::newRow("duke") << QJsonValue("duke") << QByteArray("DukeRecorder");
    QTest::newRow("eric") << QJsonValue("eric") << QByteArray("EricRecorder");
    QTest::newRow("jenny") << QJsonValue("jenny") << QByteArray();
    QTest::newRow("none") << QJsonValue("none") << QByteArray();
    QTest::newRow("unknown") << QJsonValue("Tank") << QByteArray();
    QTest::newRow("number") << QJsonValue(1) << QByteArray();
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QByteArray();
}

void tst_TankNode::familyChoice()
{
    QFETCH(QJsonValue, series);
    QFETCH(QByteArray, className);
    QJsonObject row{{"name", "R"}};
    if (!series.isUndefined())
        row.insert("series", series);
    if (className.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error: createFromJson"));
    const tpNetNode fromRow = NetNode::createFromJson(row);
    QCOMPARE(fromRow ? QByteArray(fromRow->metaObject()->className()) : QByteArray(), className);

    if (series.isString()) {
        if (className.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error: createRecorder"));
        const tpNetNode made = NetNode::createNode(eNodeDVRecorder, host(), QStringLiteral("R"), series.toString());
        QCOMPARE(made ? QByteArray(made->metaObject()->className()) : QByteArray(), className);
        if (made)
            QCOMPARE(made->series(), series.toString());
    }
}

void tst_TankNode::roundTrip()
{
    const tpNetNode made = NetNode::createNode(eNodeDVRecorder, host(2), QStringLiteral("T"), QStringLiteral("tank"));
    qSharedPointerCast<DVRecorder>(made)->channel(1);
    made->setStreamList(made->streamList());
    const QJsonObject full = made->toJson();
    QCOMPARE(NetNode::createFromJson(full)->toJson(), full);
    const QJsonObject written = NetNode::createFromJson(QJsonObject{{"series", "tank"}})->toJson();
    QCOMPARE(NetNode::createFromJson(written)->toJson(), written);
}

void tst_TankNode::answers()
{
    TankRecorder rec(QStringLiteral("T"), host(0));
    QVERIFY(rec.rtpSeqRestartsOnPlay());
    QVERIFY(!rec.restoresPlaybackAfterExport());
    QVERIFY(rec.hasWebPort() && rec.hasRtspPort());
    QCOMPARE(rec.connectTimeoutMs(), 5000);
    QCOMPARE(rec.requestTimeoutMs(), 10000);
    rec.setHostType(2); // switched to QR code: answers follow at once
    QCOMPARE(rec.connectTimeoutMs(), 20000);
    QCOMPARE(rec.requestTimeoutMs(), 25000);
    const tpVideoNode ch(new DVChannel(QStringLiteral("c"), 4, QStringLiteral("T")));
    QCOMPARE(rec.searchPath(ch, QDateTime(), QDateTime()), QStringLiteral("SearchRecordDate/4"));
    rec.setNetPort(6036);
    QCOMPARE(rec.netPort(), 6036);
}

void tst_TankNode::streamUrls_data()
{
    const qint64 base = QDateTime(QDate(2022, 3, 9), QTime(10, 0, 0)).toMSecsSinceEpoch();
    const qint64 gmt = 3600 + utcOffsetSeconds(); // device one hour ahead of this computer
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<bool>("playback");
    QTest::addColumn<bool>("exportMode");
    QTest::addColumn<PlayTimes>("times");
    QTest::addColumn<QString>("query");
    PlayTimes t;
    t.base = base;
    t.stop = base + 90500;
    t.gmtOffset = gmt;
    QTest::newRow("live main") << "1" << false << false << PlayTimes() << "chID=3&streamType=main&linkType=tcp";
    QTest::newRow("live sub") << "2" << false << false << PlayTimes() << "chID=3&streamType=sub&linkType=tcp";
    QTest::newRow("word main is sub") << "main" << false << false << PlayTimes()
                                      << "chID=3&streamType=sub&linkType=tcp";
    QTest::newRow("export flag alone") << "1" << false << true << t << "chID=3&streamType=main&linkType=tcp";
    QTest::newRow("playback to stop")
        << "1" << true << false << t << "chID=3&date=2022-03-09&time=11:00:00&timelen=91&streamType=main&action=playback";
    PlayTimes e = t;
    e.endTime = base + 30000;
    QTest::newRow("backup to export end")
        << "2" << true << true << e << "chID=3&date=2022-03-09&time=11:00:00&timelen=30&streamType=sub&action=backup";
    // A July moment: the client's offset in force then (daylight time in most zones), not today's.
    PlayTimes july;
    july.base = QDateTime(QDate(2026, 7, 15), QTime(10, 0, 0)).toMSecsSinceEpoch();
    july.stop = july.base + 60000;
    july.gmtOffset = 0; // a UTC recorder
    QTest::newRow("summer moment, UTC recorder")
        << "1" << true << false << july
        << QStringLiteral("chID=3&date=2026-07-15&time=%1&timelen=60&streamType=main&action=playback")
               .arg(QDateTime::fromMSecsSinceEpoch(july.base, Qt::UTC).toString(QStringLiteral("HH:mm:ss")));
    // The span from the address's whole second up to the end's: no second of the clip is left out.
    PlayTimes within = t;
    within.base = base + 600;
    within.stop = base + 300000;
    QTest::newRow("a base within a second")
        << "1" << true << false << within << "chID=3&date=2022-03-09&time=11:00:00&timelen=300&streamType=main&action=playback";
    // Backwards the span is the clip's part before the moment, from the clip's start; never a
    // negative length.
    PlayTimes back = t;
    back.start = base - 120000;
    back.speed = -1;
    QTest::newRow("backwards")
        << "1" << true << false << back << "chID=3&date=2022-03-09&time=10:58:00&timelen=120&streamType=main&action=playback";
    PlayTimes backup = e;
    backup.speed = -1;
    QTest::newRow("backwards, backup")
        << "2" << true << true << backup << "chID=3&date=2022-03-09&time=11:00:00&timelen=30&streamType=sub&action=backup";
    PlayTimes n = t;
    n.stop = base - 5000;
    QTest::newRow("end before base")
        << "1" << true << false << n << "chID=3&date=2022-03-09&time=11:00:00&timelen=0&streamType=main&action=playback";
}

void tst_TankNode::streamUrls()
{
    QFETCH(QString, streamId);
    QFETCH(bool, playback);
    QFETCH(bool, exportMode);
    QFETCH(PlayTimes, times);
    QFETCH(QString, query);
    TankRecorder rec(QStringLiteral("T"), host(1)); // a DDNS node: the resolved address is used
    // The recorder's clock: the row's offset all year.
    tsRecorderZone zone;
    zone.known = true;
    zone.gmtOffset = times.gmtOffset;
    rec.setZone(zone);
    rec.setDdnsName(QStringLiteral("t.example.net"));
    QCOMPARE(rec.streamUrl(3, 9, streamId, playback, exportMode, times),
             QStringLiteral("rtsp://10.0.0.8:554/") + query);
}

void tst_TankNode::addressAcrossChange_data()
{
    // A clip that spans the recorder's change of offset, handed to the stream after it: the play
    // times carry the offset of one side of the change, the address names a moment on the other
    // (forwards the moment handed, after the change; backwards the clip's start, before it).
    QTest::addColumn<QString>("rule");   // the recorder's daylight rule
    QTest::addColumn<qint64>("standard"); // its offsets, seconds east
    QTest::addColumn<qint64>("daylight");
    QTest::addColumn<QDateTime>("start"); // the clip's start and the moment handed, in UTC
    QTest::addColumn<QDateTime>("base");
    QTest::addColumn<QString>("named"); // the address's date and time
    QTest::addColumn<int>("speed");
    const QString santiago = QStringLiteral("M9.1.6/24,M4.1.6/24");
    const auto utc = [](int m, int d, int h, int mi, int s) {
        return QDateTime(QDate(2026, m, d), QTime(h, mi, s), Qt::UTC);
    };
    // 2026-09-06 begins at 01:00: a clip from 23:30 the evening before, handed at 01:04:03.
    QTest::newRow("day begun at 01:00") << santiago << qint64(-14400) << qint64(-10800) << utc(9, 6, 3, 30, 0)
                                        << utc(9, 6, 4, 4, 3) << "date=2026-09-06&time=01:04:03" << 1;
    // 2026-04-04 shows 23:00-24:00 twice: a clip from the first showing's 23:30, handed in the
    // second showing at 23:10.
    QTest::newRow("hour shown twice") << santiago << qint64(-14400) << qint64(-10800) << utc(4, 5, 2, 30, 0)
                                      << utc(4, 5, 3, 10, 0) << "date=2026-04-04&time=23:10:00" << 1;
    // New York at 02:00: a clip from 01:30, handed at 03:04:03.
    QTest::newRow("change at 02:00") << QStringLiteral("M3.2.0,M11.1.0") << qint64(-18000) << qint64(-14400)
                                     << utc(3, 8, 6, 30, 0) << utc(3, 8, 7, 4, 3) << "date=2026-03-08&time=03:04:03" << 1;
    // Played backwards from 03:04:03 (handed with the offset then): the span asked begins at the
    // clip's start, 01:30 on standard time.
    QTest::newRow("backwards across the change at 02:00")
        << QStringLiteral("M3.2.0,M11.1.0") << qint64(-18000) << qint64(-14400) << utc(3, 8, 6, 30, 0)
        << utc(3, 8, 7, 4, 3) << "date=2026-03-08&time=01:30:00" << -1;
}

void tst_TankNode::addressAcrossChange()
{
    QFETCH(QString, rule);
    QFETCH(qint64, standard);
    QFETCH(qint64, daylight);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, base);
    QFETCH(QString, named);
    QFETCH(int, speed);
    TankRecorder rec(QStringLiteral("T"), host());
    tsRecorderZone zone;
    zone.known = true;
    zone.dst = true;
    zone.gmtOffset = standard;
    zone.dstOffset = daylight;
    zone.rule = rule;
    rec.setZone(zone);
    PlayTimes t;
    t.start = start.toMSecsSinceEpoch();
    t.base = base.toMSecsSinceEpoch();
    t.stop = t.start + 3600000;
    t.speed = speed;
    t.gmtOffset = rec.offsetAt(speed < 0 ? t.base : t.start);
    const QString url = rec.streamUrl(1, 0, QStringLiteral("1"), true, false, t);
    QVERIFY2(url.contains(QStringLiteral("chID=1&") + named + QLatin1Char('&')), qPrintable(url));
}

void tst_TankNode::timeZoneRequest()
{
    const tpNetNode node = NetNode::createNode(eNodeDVRecorder, host(), QStringLiteral("T"), QStringLiteral("tank"));
    tcFakeSearchListener listener;
    {
        tcFakeNodeEnv noManager(false);
        node->getTimeZoneInfo(&listener);
        QVERIFY(node->searchRequestCount() == 0);
    }
    tcFakeNodeEnv env;
    node->getTimeZoneInfo(&listener);
    const tpSearchReq first = node->searchRequest(0);
    QVERIFY(first);
    QCOMPARE(first->mode, 0x10000);
    QCOMPARE(first->path, QStringLiteral("GetDateAndTime"));
    QCOMPARE(first->node, node);
    QVERIFY(!first->channel && !first->date.isValid());
    QCOMPARE(first->listener, static_cast<RecordingSearchInterface *>(&listener));
    QCOMPARE(env.mpConnections->mSearches.size(), 1);
    QCOMPARE(env.mpConnections->mSearches[0].second, first);
    node->getTimeZoneInfo(&listener);
    QVERIFY(node->searchRequest(0) != first);
    QVERIFY(listener.mCompleted.isEmpty()); // the reply tells the listener, not the request
    node->removeSearchRequest(-1);
    env.mpConnections->mSearches.clear();
}

void tst_TankNode::menuAndSdk()
{
    TankRecorder rec(QStringLiteral("T"), host(0));
    QMenu menu;
    rec.addContextMenuActions(&menu);
    QCOMPARE(menu.actions().size(), 2);
    QCOMPARE(menu.actions()[0]->text(), QStringLiteral("Configure"));
    QCOMPARE(menu.actions()[1]->text(), QStringLiteral("Analytics"));
    QVERIFY(!menu.actions()[0]->isEnabled() && !menu.actions()[1]->isEnabled()); // no connection
    menu.actions()[0]->trigger(); // opens nothing yet

    rec.releaseSDK(); // never made: nothing happens
    QVERIFY(!rec.mpSDK);
    tcTankSDK *pSdk = rec.getSDK();
    QVERIFY(pSdk && rec.getSDK() == pSdk);
    QCOMPARE(pSdk->loginHandle(), -1);
    // Without a device library the login answers at once with a failure.
    QSignalSpy spy(pSdk, &tcTankSDK::sig_rspLogin);
    rec.sdkLogin();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toBool(), false);
    rec.releaseSDK();
    QVERIFY(!rec.mpSDK);
}

QTEST_MAIN(tst_TankNode)
#include "tst_tanknode.moc"
