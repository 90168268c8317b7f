/*
 * Builds servers from JSON rows and checks the stream and search paths they produce, how they
 * read, write and update their sites, and what they ask of a connection manager. Each server test
 * makes its own object through serverFrom(), mostly from the shared kServerRow, so a change made
 * in one test does not reach the next. The connection test puts a fake main window behind the
 * global pointer and reads back what was recorded there. Expected UTC texts hold for one time zone
 * only, which is why main() sets the zone before any test runs.
 */
#include "appglobals.h"
#include "connectionsinterface.h"
#include "cqserver.h"

#include <QApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>
#include <ctime>

namespace {

// Records each search and stream request and answers with empty results, so a test sees what the
// server asked for without opening a connection.
class FakeConnections : public tcConnectionsInterface
{
public:
    bool isActive(const QString &) const override { return false; }
    void searchHost(const QString &astrNode, tpSearchReq apReq) override { searches << qMakePair(astrNode, apReq); }
    tpRTSPStreamer getStreamer(const RtspStreamRecord &aRecord, QSharedPointer<HttpConnection>, VideoViewer *,
                               bool) override
    {
        records << aRecord;
        return {};
    }
    QSharedPointer<HttpConnection> getConnection(const QString &) const override { return {}; }

    QList<QPair<QString, tpSearchReq>> searches;
    QList<RtspStreamRecord> records;
};

class FakeMainWindow : public tcMainWindowBase
{
public:
    // Hands out the same object on each call, so a test can read the recorded lists through mgr
    // afterwards.
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mgr; }
    QSharedPointer<FakeConnections> mgr = QSharedPointer<FakeConnections>::create();
};

// Each channel is named after its number (5 becomes "ch5") and carries its PTZ flag as the text
// "true", so servers built from here also exercise the reading of text flags.
QJsonObject siteJson(int id, const QString &name, const QList<int> &channels, const QJsonValue &streams = {})
{
    QJsonArray names;
    for (int c : channels)
        names.append(QJsonObject{{"channel", c}, {"name", QString("ch%1").arg(c)}, {"ptzDome", "true"}});
    QJsonObject o{{"siteid", id}, {"name", name}, {"channels", channels.size()}, {"channelnames", names}};
    if (!streams.isUndefined())
        o.insert("streams", streams);
    return o;
}

// The new server passes through NetNode::adopt() before a test sees it. The cast then gives a
// pointer of the derived type that shares ownership with the one adopt() returned.
QSharedPointer<CQServer> serverFrom(const QJsonObject &json)
{
    return qSharedPointerObjectCast<CQServer>(NetNode::adopt(new CQServer(json)));
}

// The two sites differ on purpose: site 2 has channels 5 and 6 and two streams, site 3 has one
// channel and one stream. The look-up, low-stream and connection tests rest on that difference.
const QJsonObject kServerRow{{"name", "srv"}, {"ipAddr", "10.1.1.2"}, {"hostType", 0}, {"portId", 7314},
                             {"sites", QJsonArray{siteJson(2, "Yard", {5, 6}, 2), siteJson(3, "Gate", {1}, 1)}}};

// Reads the wall clock in the process's zone, so the result is right only after main() has set TZ.
// Calling it from a static initializer would use whatever zone the machine has.
qint64 localMs(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch();
}

} // namespace

class tst_CQServer : public QObject
{
    Q_OBJECT
private slots:
    void streamUrl_data()
    {
        QTest::addColumn<bool>("playback");
        QTest::addColumn<bool>("exporting");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("stop");
        QTest::addColumn<qint64>("endTime");
        QTest::addColumn<QString>("url");
        // Clocks move forward at 02:00 on this day, so 01:30 is five hours behind UTC (06:30Z)
        // while noon is four hours behind (16:00Z). Applying one offset to the whole day would
        // fail one of the rows.
        const qint64 est = localMs(2022, 3, 13, 1, 30);  // before the switch to summer time
        const qint64 edt = localMs(2022, 3, 13, 12, 0);  // after it
        const qint64 late = localMs(2022, 3, 13, 23, 59, 59);
        const QString base = "rtsp://10.1.1.2:7314/";
        // A live address carries no times, although all four are filled in.
        QTest::newRow("live") << false << false << est << est << edt << late << base + "live/2/5/1";
        // With base at 0, playback begins at start and ends at stop; endTime is set but leaves no
        // trace in the address.
        QTest::newRow("playback from start") << true << false << qint64(0) << est << edt << late
                                             << base + "playback/2/5/1?source=server&start=2022-03-13T06:30:00Z"
                                                       "&stop=2022-03-13T16:00:00Z";
        // A base other than 0 takes the place of start: noon gives 16:00Z, and the 01:30 in start
        // is not used. The stop of 23:59:59 falls on the next day in UTC.
        QTest::newRow("playback from base") << true << false << edt << est << late << qint64(0)
                                            << base + "playback/2/5/1?source=server&start=2022-03-13T16:00:00Z"
                                                      "&stop=2022-03-14T03:59:59Z";
        // Export runs from base to endTime, not to stop: base is 01:30 (06:30Z), while start and
        // stop both hold noon and appear nowhere in the result.
        QTest::newRow("export") << true << true << est << edt << edt << late
                                << base + "export/2/5/1?source=server&start=2022-03-13T06:30:00Z"
                                          "&stop=2022-03-14T03:59:59Z";
    }
    void streamUrl()
    {
        QFETCH(bool, playback);
        QFETCH(bool, exporting);
        QFETCH(qint64, base);
        QFETCH(qint64, start);
        QFETCH(qint64, stop);
        QFETCH(qint64, endTime);
        QFETCH(QString, url);
        PlayTimes t;
        t.base = base;
        t.start = start;
        t.stop = stop;
        t.endTime = endTime;
        // The channel number is passed before the site id, but the address puts the site first:
        // (5, 2) becomes "2/5".
        QCOMPARE(serverFrom(kServerRow)->streamUrl(5, 2, "1", playback, exporting, t), url);
    }

    void searchPathCoversTheLocalDay()
    {
        auto server = serverFrom(kServerRow);
        const tpVideoNode ch = server->videoNode(2, 5);
        QVERIFY(ch);
        const QDate day(2022, 3, 13);
        // Midnight is still standard time (05:00Z) and the last second is summer time (03:59:59Z),
        // so this local day spans only 23 hours. The path has no scheme or host, unlike the result
        // of streamUrl().
        QCOMPARE(server->searchPath(ch, QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59))),
                 QString("search/2/5/1?source=server&start=2022-03-13T05:00:00Z&stop=2022-03-14T03:59:59Z"));
    }

    void readingAndWritingSites()
    {
        QJsonObject row = kServerRow;
        // Covers two special cases at once: a site with id 0, and two sites sharing id 9, of which
        // the later one in the array wins.
        row.insert("sites", QJsonArray{siteJson(0, "Zero", {4, 7}), siteJson(9, "First", {1}), siteJson(9, "Later", {1})});
        auto server = serverFrom(row);
        QCOMPARE(server->rtspPort(), 7314);
        QCOMPARE(server->sites().keys(), (QList<int>{0, 9}));
        QCOMPARE(server->site(9)->channelName(), QString("Later"));
        const tpCQSite zero = server->site(0);
        QCOMPARE(zero->channel(7)->siteId(), 4); // the site's channel number stands in for id 0
        QCOMPARE(zero->channel(7)->mChInfo.ptzDome, 1);
        // The full id holds both the channel's number and its name, whereas the node id derived
        // from JSON further down leaves the number out.
        QCOMPARE(zero->channel(7)->fullId(), QString("srv:Zero:7:ch7"));
        const QJsonObject chJson = zero->channel(7)->toJson();
        QCOMPARE(chJson.value("typeId").toString(), QString("Corvalisten DVChan"));
        QCOMPARE(chJson.value("parent").toString(), QString("srv"));
        QCOMPARE(chJson.value("site").toString(), QString("Zero"));
        QCOMPARE(chJson.value("siteid").toInt(), 4);
        QCOMPARE(NetNode::nodeIdFromJson(chJson), QString("srv:Zero:ch7"));
        // Written and read back, the row is stable, PTZ flags included.
        const QJsonObject written = server->toJson();
        auto again = serverFrom(written);
        QCOMPARE(again->toJson(), written);
        // A site stored with id 0 comes back under its channel number.
        QCOMPARE(again->sites().keys(), (QList<int>{4, 9}));
        QCOMPARE(again->site(4)->channel(4)->mChInfo.ptzDome, 1);
        // Names are matched with regard to case, and a name that is not found gives a null site.
        QCOMPARE(server->siteByName("later"), tpCQSite());
        QCOMPARE(server->siteByName("Later"), server->site(9));
    }

    void sitePtzDomeRoundTrips_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("flag");
        // -1 stands for a flag nobody knows and has to survive the round trip as itself, not
        // collapse into 0.
        QTest::newRow("unknown") << QJsonValue(-1) << -1;
        QTest::newRow("no") << QJsonValue(0) << 0;
        QTest::newRow("yes") << QJsonValue(1) << 1;
        QTest::newRow("server text true") << QJsonValue("true") << 1;
        QTest::newRow("server text false") << QJsonValue("false") << 0;
        // An undefined value tells the test to leave the key out altogether; that reads as 0, not
        // as the unknown -1.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0;
    }
    void sitePtzDomeRoundTrips()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, flag);
        QJsonObject ch{{"channel", 1}, {"name", "c1"}};
        if (!stored.isUndefined())
            ch.insert("ptzDome", stored);
        QJsonObject row = kServerRow;
        row.insert("sites", QJsonArray{QJsonObject{{"siteid", 1}, {"name", "S"}, {"channels", 1},
                                                   {"channelnames", QJsonArray{ch}}}});
        auto server = serverFrom(row);
        QCOMPARE(server->site(1)->channel(1)->mChInfo.ptzDome, flag);
        auto again = serverFrom(server->toJson());
        QCOMPARE(again->site(1)->channel(1)->mChInfo.ptzDome, flag);
        if (!stored.isUndefined()) // the site's own flag is that of its first channel as the server sent it
            QCOMPARE(again->toJson(), server->toJson());
    }

    void videoNodeOfSite()
    {
        auto server = serverFrom(kServerRow);
        // Site 3 has a single channel and returns itself for the unknown number 42. Site 2 has two
        // channels, so the same number gives null there, as does a site id that does not exist.
        QCOMPARE(server->videoNode(3, 42), tpVideoNode(server->site(3)));
        QCOMPARE(server->videoNode(2, 6), tpVideoNode(server->site(2)->channel(6)));
        QVERIFY(!server->videoNode(2, 42));
        QVERIFY(!server->videoNode(8, 1));
        QCOMPARE(server->site(2)->channels().size(), 2);
        // The row holds three channels, 5, 6 and 1, yet the count is 2, which is the number of
        // sites.
        QCOMPARE(server->channelCount(), 2);
    }

    void siteStreams()
    {
        auto server = serverFrom(kServerRow);
        QVERIFY(server->site(2)->hasLowStream());
        QVERIFY(!server->site(3)->hasLowStream());
        QCOMPARE(server->site(3)->toJson().value("streams").toInt(), 1);
        // A server without a low stream takes it away from its sites and their channels.
        server->mStreams = tsStreamList(tsStreamRef("Main", "1"), tsStreamRef());
        // Handing the server its own sites is enough to pass the new stream list down to them and
        // on to their channels.
        server->updateSites(server->sites());
        QVERIFY(!server->site(2)->hasLowStream());
        QVERIFY(!server->site(2)->channel(5)->hasLowStream());
    }

    void emptySiteEntryIsDropped()
    {
        auto server = serverFrom(kServerRow);
        tmSites sites = server->sites();
        sites.insert(9, tpCQSite());
        // Has to be announced before the call that logs it; Qt Test also fails the test if the
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropping empty site 9"));
        server->updateSites(sites);
        QCOMPARE(server->sites().keys(), (QList<int>{2, 3}));
        QCOMPARE(server->toJson().value("sites").toArray().size(), 2); // writing and look-ups stay safe
        QVERIFY(!server->siteByName("nowhere"));
    }

    void copyFromFollowsTheOtherSite()
    {
        auto mine = tpCQSite::create(siteJson(2, "Yard", {1, 2}), "srv");
        // These sites are made directly, without a server around them, so the test links the
        // channels to their site itself.
        CQSite::tieChannels(mine);
        const tpCQDVChannel kept = mine->channel(2);
        auto theirs = tpCQSite::create(siteJson(2, "Yard2", {2, 3}), "srv");
        theirs->setStreamList(tsStreamList({"Main", "1"}, {}));
        mine->copyFrom(theirs);
        QCOMPARE(mine->streamList(), theirs->streamList());
        QCOMPARE(kept->streamList(), theirs->streamList()); // the channels follow the site
        QCOMPARE(mine->mmChannels.keys(), (QList<int>{2, 3}));
        // Channel 2 exists on both sides and keeps its object, so pointers held elsewhere stay
        // good. Channel 1 disappears, and channel 3 is added with this site as its owner.
        QCOMPARE(mine->channel(2), kept);
        QCOMPARE(mine->channelName(), QString("Yard2"));
        QCOMPARE(mine->channel(3)->site(), mine);
        // The source keeps its own channels; they are not moved out of it.
        QCOMPARE(theirs->mmChannels.keys(), (QList<int>{2, 3}));
    }

    void serverAsksItsConnection()
    {
        auto server = serverFrom(kServerRow);
        server->getTimeZoneInfo(nullptr); // no connection manager: nothing
        QVERIFY(!server->searchRequest(0));
        FakeMainWindow window;
        // The global points at a local object, so it is cleared again below before any comparison.
        // A failing comparison returns from the function at once and would otherwise leave the
        // pointer dangling.
        gpMainWindow = &window;
        server->getTimeZoneInfo(nullptr);
        server->openStream(nullptr, {}, 3, 1, false);
        server->openStream(nullptr, {}, 2, 5, false);
        gpMainWindow = nullptr;
        // One search only: the call made before the window was set left nothing behind.
        QCOMPARE(window.mgr->searches.size(), 1);
        const tpSearchReq req = window.mgr->searches.first().second;
        QCOMPARE(req, server->searchRequest(0));
        QCOMPARE(req->mode, 0x10000);
        QCOMPARE(req->path, QString("timezone"));
        QVERIFY(!req->channel);
        QCOMPARE(window.mgr->records.size(), 2);
        QVERIFY(window.mgr->records.at(0).highRes);  // a site without a low stream
        QVERIFY(!window.mgr->records.at(1).highRes);
        QVERIFY(server->removeSearchRequest(0)); // the request holds the server
    }
};

int main(int argc, char **argv)
{
    // Conversions to UTC are checked across a change to summer time.
    qputenv("TZ", "America/New_York");
    // Makes the C library take up the changed variable before anything converts a local time.
    tzset();
    QApplication app(argc, argv);
    tst_CQServer t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_cqserver.moc"
