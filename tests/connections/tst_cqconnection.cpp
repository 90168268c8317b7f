// The maker's-server connection against a CGI stand-in of its API behind
// lighttpd's real Digest login: sites, day searches, time information,
// thumbnails made by ffmpeg, PTZ paths and bad replies; and the stand-in on
// its own as a dome that drops a Stop.
#include "peerskip.h"
#include "constants.h"
#include "cqconnection.h"
#include "domepeer.h"
#include "fakenodeenv.h"
#include "libczone.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"

#include <QJsonArray>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {
// CQ_SOURCE_DIR is a macro the build must define as a string literal; the compiler joins it with
// the path, so the tests find the script from any working directory.
const QString kPeer = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py");
// One fixed day serves both the searches and the thumbnails, so expected values can be written
// out: the month key is 202606 and the day is bit 9 of the month mask.
const QDate kDay(2026, 6, 10);
} // namespace

// All tests but droppedStop share one lighttpd peer, started once. Each test builds its own server
// node and connection, so what carries over between tests is on the peer's side: its request log
// and its state files. init() resets the log and the mode; the thumbnail test writes its frame
// list anew for each row.
class tst_CQConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sites();
    void searchCoverage();
    void localStartsInOrder();
    void searchesWhileDisconnected();
    void timeInfo();
    void badSiteList_data();
    void badSiteList();
    void badSearchReply_data();
    void badSearchReply();
    void thumbnails_data();
    void thumbnails();
    void ptzPaths_data();
    void ptzPaths();
    void ptzWhileSitesLoad();
    void droppedStop_data();
    void droppedStop();
    void wrongPassword();

private:
    // The default password is the one the peer's login accepts; wrongPassword() passes another to
    // be refused.
    tpCQServer makeServer(const QString &astrPassword = QStringLiteral("secret"));
    // Connects and waits for the site list.
    bool connectServer(CQConnection &arConn);
    // Returns null when the server has no channel 2 on site 1 or does not build the search, so a
    // caller can check the result before starting it.
    tpSearchReq daySearch(const tpCQServer &apServer, RecordingSearchInterface *apListener);

    tcLighttpdPeer mPeer;
    // Stays 0 until initTestCase() has added the listener; makeServer() reads it, so no server can
    // be built before that.
    quint16 mnPort = 0;
    // Paths of the sample frames in the peer's state directory. Their picture sizes all differ, so
    // the size of a thumbnail tells which frame was decoded.
    QString mstrJpeg, mstrH264, mstrPng;
};

void tst_CQConnection::initTestCase()
{
    // The peers listen on loopback, and a proxy configured on the machine could otherwise take the
    // requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    qRegisterMetaType<tmSites>("tmSites");
    // QSignalSpy stores signal arguments as QVariant, which needs the type registered;
    // thumbnails() takes its answer back out of such a variant.
    qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    // The listener is added before the start, and the port it returns is what every later
    // makeServer() call connects to.
    mnPort = mPeer.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(mPeer.start(kPeer), mPeer.output().constData());
    // One key frame of each codec, as the server would store them.
    mstrJpeg = mPeer.stateDir() + QStringLiteral("/frame.jpg");
    mstrH264 = mPeer.stateDir() + QStringLiteral("/frame.h264");
    // QProcess::execute gives ffmpeg's exit code, or a negative value when the program cannot be
    // started or crashes, so a missing ffmpeg fails here and not later as a puzzling thumbnail
    // error.
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=1",
                                          "-frames:v", "1", "-c:v", "mjpeg", "-f", "mjpeg", mstrJpeg}),
             0);
    // The test picture is RGB, from which libx264 would choose a 4:4:4 format; yuv420p gives the
    // usual kind of stream. The h264 format writes the bare stream without a container.
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=1",
                                          "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264",
                                          mstrH264}),
             0);
    mstrPng = mPeer.stateDir() + QStringLiteral("/frame.png");
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=1",
                                          "-frames:v", "1", "-c:v", "png", "-f", "image2", mstrPng}),
             0);
}

// Qt Test runs this before every test function and again before every data row. The empty log lets
// a test compare the whole log with what it sent, and the empty mode ends the misbehaviour an
// earlier row asked for.
void tst_CQConnection::init()
{
    mPeer.clearRequestLog();
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), ""));
}

// Builds a server node that already knows sites 1 and 9, so a search for channel 2 of site 1 can
// be built before any connection. The peer's own list holds sites 1 and 2, so the keys show which
// list is in force: {1, 9} means the old one was kept, {1, 2} that the reply replaced it.
tpCQServer tst_CQConnection::makeServer(const QString &astrPassword)
{
    const tsHostInfo h = cqLoopbackHost(mnPort, astrPassword);
    auto server = qSharedPointerCast<CQServer>(NetNode::createNode(eNodeCQServer, h, QStringLiteral("Srv"), ""));
    // The sites the server had from an earlier start.
    const QJsonObject lobby{{"name", "Lobby"},
                            {"siteid", 1},
                            {"channels", 2},
                            {"channelnames", QJsonArray{QJsonObject{{"channel", 1}, {"name", "Door"}},
                                                        QJsonObject{{"channel", 2}, {"name", "Hall"}}}}};
    tmSites sites{{1, tpCQSite::create(lobby, QStringLiteral("Srv"))},
                  {9, tpCQSite::create(QJsonObject{{"name", "Kept"}, {"siteid", 9}}, QStringLiteral("Srv"))}};
    // A second pass, because tieChannels takes the finished shared pointer of a site; it runs
    // before the server is given the map.
    for (const tpCQSite &s : qAsConst(sites))
        CQSite::tieChannels(s);
    server->updateSites(sites);
    return server;
}

// Returns a bool and leaves the check to the caller, since a QVERIFY in here would only leave this
// helper and let the test run on.
bool tst_CQConnection::connectServer(CQConnection &arConn)
{
    // The spy has to exist before tryConnect, or it could miss the signal.
    QSignalSpy connected(&arConn, &HttpConnection::sig_connected);
    arConn.tryConnect(true);
    return connected.wait(10000) && arConn.isConnected();
}

// The server builds the search and keeps it under the channel's key; the second call fetches it
// from there for the test to hand to a connection.
tpSearchReq tst_CQConnection::daySearch(const tpCQServer &apServer, RecordingSearchInterface *apListener)
{
    const tpVideoNode channel = apServer->videoNode(1, 2);
    if (!channel || !apServer->buildDaySearch(channel, kDay, apListener))
        return {};
    return apServer->searchRequest(channel->channelKey());
}

void tst_CQConnection::sites()
{
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    // These are the values before any reply has come: PTZ is on, speed is off, and presets go up
    // to 99 for both go-to and set.
    QVERIFY(conn.mbPtz && !conn.mbPtzSpeed && conn.mnPtzMaxGoto == 99 && conn.mnPtzMaxSet == 99);
    QList<tmSites> gotSites;
    connect(&conn, &CQConnection::sig_gotSites, this, [&](const tmSites &aSites) { gotSites.append(aSites); });
    QVERIFY(connectServer(conn));
    QCOMPARE(gotSites.count(), 1);
    const tmSites sites = gotSites.at(0);
    // Site 9 was known before but is not in the reply, so it must be gone from both the signal's
    // map and the server's: the list is replaced, not merged.
    QCOMPARE(sites.keys(), (QList<int>{1, 2}));
    QCOMPARE(server->sites().keys(), (QList<int>{1, 2}));
    const tpCQSite lobby = server->site(1);
    QCOMPARE(lobby->channelName(), QStringLiteral("Lobby"));
    QCOMPARE(lobby->mmChannels.size(), 2);
    QCOMPARE(lobby->channel(2)->channelName(), QStringLiteral("Hall"));
    QCOMPARE(lobby->channel(2)->siteId(), 1);
    // The channel must lead back to the very site object the server now holds, not to the one from
    // before the reply.
    QCOMPARE(lobby->channel(2)->site(), lobby);
    // Connected: a second connect sends nothing.
    conn.tryConnect(true);
    QCOMPARE(conn.state(), eHttpIdle);
    // Digest login first refuses a request and has it repeated, yet one entry is expected: the log
    // is written by the CGI script, which lighttpd runs only after the login has succeeded.
    QCOMPARE(mPeer.requestLog(), QStringList{"getsites"});
}

// The segments of the day land in the coverage map slot by slot, and the day in the month mask.
void tst_CQConnection::searchCoverage()
{
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    QVERIFY(connectServer(conn));
    tcFakeSearchListener listener;
    const tpSearchReq search = daySearch(server, &listener);
    QVERIFY(search);
    conn.startSearch(search);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mCompleted.size(), 1, 10000);
    QCOMPARE(listener.mFailed.size(), 0);
    // Coverage is kept per channel under the site number shifted by eight bits plus the channel:
    // site 1, channel 2 gives 258.
    const int key = (1 << 8) | 2;
    const int month = kDay.year() * 100 + kDay.month();
    // Bit 0 is the 1st of the month, so the 10th is bit 9, value 512. The mask leaves the 31 day
    // bits and keeps bit 31 out of the comparison.
    QCOMPARE(server->recordingDays(month).value(key) & 0x7fffffff, 1 << (kDay.day() - 1));
    const QByteArray map = server->timelines(month).value(key).value(kDay.day());
    // One byte per slot of 15 seconds: 6000 slots make 25 hours, which leaves room for a day with
    // an extra hour.
    QCOMPARE(map.size(), 6000);
    // 10 s + 20 s schedule; 1 h + 60 s motion; 2 h + 5 s of another kind.
    const QMap<int, int> expected{{0, 1}, {1, 1}, {240, 2}, {241, 2}, {242, 2}, {243, 2}, {480, 4}};
    // Every slot is compared, so a mark in the wrong place fails too. One hour is 3600 / 15 = slot
    // 240, and 60 seconds fill 240 to 243; the 5 seconds at two hours still mark the whole of slot
    // 480.
    for (int i = 0; i < map.size(); ++i)
        QCOMPARE(int(map.at(i)), expected.value(i, 0));
    QVERIFY(mPeer.requestLog().last().startsWith(QStringLiteral("search/1/2/1?source=server&start=")));
}

// Searches on a disconnected server bring up the site list first; every one is answered.
void tst_CQConnection::searchesWhileDisconnected()
{
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    tcFakeSearchListener first, second;
    const tpSearchReq a = daySearch(server, &first);
    const tpSearchReq b = daySearch(server, &second);
    // Neither search is preceded by a connect. The first has to start the login and the site list,
    // and the second has to join that wait without asking for another list.
    conn.startSearch(a);
    conn.startSearch(b);
    // The two counts are added because either search may be answered first.
    QTRY_COMPARE_WITH_TIMEOUT(first.mCompleted.size() + second.mCompleted.size(), 2, 10000);
    QCOMPARE(first.mFailed.size() + second.mFailed.size(), 0);
    const QStringList log = mPeer.requestLog();
    // One site list and two searches; a fourth entry would mean a repeated request.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.count(QStringLiteral("getsites")), 1);
    QCOMPARE(log.filter(QRegularExpression("^search/1/2/1\\?")).size(), 2);
}

void tst_CQConnection::localStartsInOrder()
{
    // Starts written without an offset are the client's wall clock: an hour shown twice (America/
    // Santiago, 2026-04-04 23:00-24:00) is told apart by the list's order; a start in UTC stays.
    const tcLibcZone client(QStringLiteral("America/Santiago"));
    QJsonArray recordings;
    // The third start lies before the second on the clock, and that step back is what marks it as
    // the second pass through the hour. The list is therefore not in clock order on purpose.
    for (const char *start : {"2026-04-04T23:00:00", "2026-04-04T23:30:00", "2026-04-04T23:00:00", "2026-04-05T03:40:00Z"})
        recordings.append(QJsonObject{{"start", start}, {"len", 600}, {"type", "schedule"}});
    QStringList got;
    for (const RecordingSegmentRecord &r : CQConnection::parseRecordings(QJsonObject{{"recordings", recordings}}))
        got << r.start.toUTC().toString(Qt::ISODate);
    // The first two are read at UTC-3, so 23:00 becomes 02:00Z. After the step back the offset is
    // UTC-4, so the same 23:00 becomes 03:00Z. The last start carries its own Z and is not
    // shifted.
    QCOMPARE(got, (QStringList{"2026-04-05T02:00:00Z", "2026-04-05T02:30:00Z", "2026-04-05T03:00:00Z",
                               "2026-04-05T03:40:00Z"}));
}

void tst_CQConnection::timeInfo()
{
    const tpCQServer server = makeServer();
    tsRecorderZone zone;
    // An offset no real zone has, so the comparison at the end cannot pass on a value left from
    // before the reply.
    zone.gmtOffset = 12345;
    server->setZone(zone);
    CQConnection conn(server);
    QVERIFY(connectServer(conn));
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create();
    // The request is filled in by hand because daySearch() only makes recording searches; the node
    // tells which server the time information belongs to.
    search->node = server;
    search->mode = RecordingSearch::eTimeInfo;
    search->path = QStringLiteral("timezone");
    search->listener = &listener;
    conn.startSearch(search);
    QTRY_COMPARE_WITH_TIMEOUT(listener.mCompleted.size(), 1, 10000);
    QVERIFY(server->hasTimeInfo());
    // The peer runs on the same machine, so the offset it reports must be the local one, in
    // seconds.
    QCOMPARE(server->gmtOffset(), QDateTime::currentDateTime().offsetFromUtc());
    QCOMPARE(mPeer.requestLog().last(), QStringLiteral("timezone"));
}

void tst_CQConnection::badSiteList_data()
{
    // A mode pairs a request with the way the peer is to misbehave on it; requests it does not
    // name are answered as usual.
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("not JSON") << QByteArray("getsites=notjson");
    QTest::newRow("sites is not an array") << QByteArray("getsites=wrongshape");
}

// A reply that is no site list keeps the sites, fails the waiting search and is reported.
void tst_CQConnection::badSiteList()
{
    QFETCH(QByteArray, mode);
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), mode));
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create();
    // This search exists only to wait for the site list. Its path must never reach the peer, which
    // the log with its single getsites entry confirms at the end.
    search->mode = RecordingSearch::eRecordingDays;
    search->path = QStringLiteral("search/9/0/1");
    search->listener = &listener;
    // Must be set before the search starts. Qt Test also fails the test if the announced warning
    // never comes, so this checks that the bad reply is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a site list"));
    conn.startSearch(search);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("getsites: the reply is not a site list"));
    QCOMPARE(errors.at(0).at(1).toInt(), 400);
    QCOMPARE(connected.count(), 0);
    // Both sites from makeServer() are still there, so a bad reply does not empty the list.
    QCOMPARE(server->sites().keys(), (QList<int>{1, 9}));
    QCOMPARE(listener.mFailed.size(), 1);
    QVERIFY(!conn.isConnected());
    QVERIFY(!conn.isActive());
    QCOMPARE(mPeer.requestLog(), QStringList{"getsites"});
}

void tst_CQConnection::badSearchReply_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("error"); // empty: the reply's own error text
    QTest::newRow("not JSON") << QByteArray("search=notjson") << "search: the reply is not a recording list";
    QTest::newRow("recordings is not an array") << QByteArray("search=wrongshape")
                                                << "search: the reply is not a recording list";
    QTest::newRow("error status") << QByteArray("search=error") << QString();
}

// A search whose reply is no recording list fails; it is never taken for a complete one.
void tst_CQConnection::badSearchReply()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, error);
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    QVERIFY(connectServer(conn));
    // Written after the connect, as the login needs no fault here; only the search that follows
    // gets the bad reply.
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), mode));
    tcFakeSearchListener listener;
    // The error status row is left out because it is not expected to log this warning, and an
    // announced message that does not come would fail the row.
    if (!error.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a recording list"));
    conn.startSearch(daySearch(server, &listener));
    QTRY_COMPARE_WITH_TIMEOUT(listener.mFailed.size(), 1, 10000);
    QCOMPARE(listener.mCompleted.size(), 0);
    if (error.isEmpty())
        QVERIFY2(listener.mErrors.at(0).contains(QStringLiteral("Internal Server Error")),
                 qPrintable(listener.mErrors.at(0)));
    else
        QCOMPARE(listener.mErrors.at(0), error);
    // Nothing of the bad reply may show up as coverage, not even an empty entry for the month.
    QVERIFY(server->timelines(kDay.year() * 100 + kDay.month()).isEmpty());
    // Gives a second answer time to arrive: a search must be answered exactly once, either
    // completed or failed.
    QTest::qWait(50);
    QCOMPARE(listener.mFailed.size() + listener.mCompleted.size(), 1);
}

void tst_CQConnection::thumbnails_data()
{
    QTest::addColumn<QStringList>("frames"); // "jpeg", "h264" or "png", in reply order
    QTest::addColumn<QByteArray>("mode");
    // An invalid QSize, as the default constructor makes it, means that no picture is expected.
    QTest::addColumn<QSize>("size");
    QTest::newRow("jpeg") << QStringList{"jpeg"} << QByteArray() << QSize(64, 48);
    QTest::newRow("h264") << QStringList{"h264"} << QByteArray() << QSize(160, 120);
    QTest::newRow("two frames: the second wins") << QStringList{"jpeg", "h264"} << QByteArray() << QSize(160, 120);
    QTest::newRow("two frames, other order") << QStringList{"h264", "jpeg"} << QByteArray() << QSize(64, 48);
    QTest::newRow("count 0") << QStringList{"jpeg"} << QByteArray("thumb=empty") << QSize();
    // The counts and lengths in this reply claim more than it holds. The whole reply is then
    // refused, so not even one of its frames is shown.
    QTest::newRow("counts and lengths past the end") << QStringList{"jpeg", "h264"} << QByteArray("thumb=overrun")
                                                     << QSize();
    // An image codec FFmpeg could decode is still no thumbnail record.
    QTest::newRow("png: refused") << QStringList{"png"} << QByteArray() << QSize();
    QTest::newRow("png after jpeg: the jpeg stays") << QStringList{"jpeg", "png"} << QByteArray() << QSize(64, 48);
}

void tst_CQConnection::thumbnails()
{
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, mode);
    QFETCH(QSize, size);
    QByteArray list;
    // Each kind maps to FFmpeg's codec number and the sample file. The peer gets one line per
    // frame, number then path, in the order its reply is to carry them.
    const QMap<QString, QPair<int, QString>> kinds{{"jpeg", {AV_CODEC_ID_MJPEG, mstrJpeg}},
                                                   {"h264", {AV_CODEC_ID_H264, mstrH264}},
                                                   {"png", {AV_CODEC_ID_PNG, mstrPng}}};
    for (const QString &f : frames)
        list += QByteArray::number(kinds.value(f).first) + ' ' + kinds.value(f).second.toUtf8() + '\n';
    QVERIFY(mPeer.writeState(QStringLiteral("frames"), list));
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), mode));
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    QVERIFY(connectServer(conn));
    QSignalSpy snapshots(&conn, &HttpConnection::sig_gotSnapshot);
    tsSnapshotRequest request;
    request.mpNode = server->videoNode(1, 2);
    // Given in UTC so that the start in the expected path is the same in every time zone the test
    // runs in.
    request.mdtSnapshot = QDateTime(kDay, QTime(12, 0), Qt::UTC);
    request.mnInterval = 60;
    conn.requestSnapshot(request);
    QVERIFY(snapshots.wait(10000));
    const auto answer = snapshots.at(0).at(0).value<tsSnapshotRequest>();
    // A request is answered even when no picture could be made: it comes back marked done with a
    // null image, so whoever asked does not wait forever.
    QVERIFY(answer.mbDone);
    QCOMPARE(answer.mpNode, request.mpNode);
    QCOMPARE(answer.mimgPicture.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(answer.mimgPicture.size(), size);
    // Catches a picture of the right size that was never filled in. It fails only when the corner
    // and the centre are both black; if the corner is black, the centre must differ from it.
    if (size.isValid())
        QVERIFY(answer.mimgPicture.pixel(size.width() / 2, size.height() / 2) != answer.mimgPicture.pixel(0, 0) ||
                answer.mimgPicture.pixel(0, 0) != qRgb(0, 0, 0));
    // The request asks for one frame, although some rows make the peer reply with two.
    QCOMPARE(mPeer.requestLog().last(),
             QStringLiteral("ezsearch/1/2?start=2026-06-10T12:00:00Z&interval=60&count=1&source=server"));
}

void tst_CQConnection::ptzPaths_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("preset");
    // The whole request is expected: arg1 carries the speed and arg2 the preset, and both are sent
    // even when the command has no use for them.
    QTest::addColumn<QString>("path");
    QTest::newRow("left") << int(ePTZ_Left) << 50 << 0 << "ptzcontrol/1/2?action=start&code=left&arg1=50&arg2=0";
    // A stop is told by its action, not by a code; the code stays empty while speed and preset are
    // still passed on.
    QTest::newRow("stop") << int(ePTZ_Stop) << 50 << 3 << "ptzcontrol/1/2?action=stop&code=&arg1=50&arg2=3";
    QTest::newRow("auto focus") << int(ePTZ_AutoFocus) << 0 << 0 << "ptzcontrol/1/2?action=start&code=&arg1=0&arg2=0";
    QTest::newRow("go to preset") << int(ePTZ_GoToPreset) << 0 << 7
                                  << "ptzcontrol/1/2?action=start&code=gotopreset&arg1=0&arg2=7";
    QTest::newRow("iris close") << int(ePTZ_IrisClose) << 20 << 0
                                << "ptzcontrol/1/2?action=start&code=irissmall&arg1=20&arg2=0";
    QTest::newRow("right-down") << int(ePTZ_RightDown) << 100 << 0
                                << "ptzcontrol/1/2?action=start&code=rightdown&arg1=100&arg2=0";
    // A number with no known command is sent with an empty code and is not turned into some other
    // movement.
    QTest::newRow("unknown code") << 42 << 10 << 0 << "ptzcontrol/1/2?action=start&code=&arg1=10&arg2=0";
}

void tst_CQConnection::ptzPaths()
{
    QFETCH(int, command);
    QFETCH(int, speed);
    QFETCH(int, preset);
    QFETCH(QString, path);
    CQConnection conn(makeServer());
    QVERIFY(connectServer(conn));
    conn.sendPtzCommand(1, 2, 1, ePTZCmd(command), speed, preset);
    // Two entries: the site list from the connect, then the command.
    QTRY_COMPARE_WITH_TIMEOUT(mPeer.requestLog().size(), 2, 10000);
    QCOMPARE(mPeer.requestLog().last(), path);
    // Waits for the reply to the command, so the connection does not end with a request still
    // under way.
    QTRY_COMPARE(conn.state(), eHttpIdle);
}

// A PTZ command given while the site list is slow goes out at once, and its reply does not
// fail the search that waits for the list.
void tst_CQConnection::ptzWhileSitesLoad()
{
    // Five seconds leave ample time to send the command and see it logged while the list is still
    // outstanding.
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), "getsites_delay_ms=5000"));
    const tpCQServer server = makeServer();
    CQConnection conn(server);
    QSignalSpy connected(&conn, &HttpConnection::sig_connected);
    tcFakeSearchListener listener;
    conn.startSearch(daySearch(server, &listener));
    // The log entry appears before the delay is over, so from here on the peer is known to be
    // holding back the list.
    QTRY_COMPARE_WITH_TIMEOUT(mPeer.requestLog(), QStringList{"getsites"}, 10000);
    conn.sendPtzCommand(1, 2, 1, ePTZ_Left, 50, 0);
    QTRY_COMPARE_WITH_TIMEOUT(mPeer.requestLog().size(), 2, 10000);
    // Still not connected although the command has reached the peer, which proves it did not wait
    // for the list.
    QCOMPARE(connected.count(), 0);
    QCOMPARE(mPeer.requestLog().last(), QStringLiteral("ptzcontrol/1/2?action=start&code=left&arg1=50&arg2=0"));
    // The longer limit covers the five seconds of delay plus the search that can only start after
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(listener.mCompleted.size(), 1, 20000);
    QCOMPARE(listener.mFailed.size(), 0);
    QCOMPARE(connected.count(), 1);
}

// A wrong password is reported once with 401, and the search waiting for the site list is failed.
void tst_CQConnection::wrongPassword()
{
    const tpCQServer server = makeServer(QStringLiteral("wrong"));
    CQConnection conn(server);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    tcFakeSearchListener listener;
    conn.startSearch(daySearch(server, &listener));
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(1).toInt(), 401);
    QCOMPARE(listener.mFailed.size(), 1);
    QVERIFY(!conn.isActive());
    // Time for a further attempt to show itself; the refused login must not be tried again or
    // reported twice.
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
    // lighttpd turns the request away before the script runs, so nothing is logged.
    QVERIFY(mPeer.requestLog().isEmpty());
}

// The pan's Stop the server read and closed on without a reply byte is sent again by no one but
// the connection, and only when no later command ended the pan: a release's Stop, a go-to or a
// move does; a preset set or auto focus (which steers nothing) does not. Neither a go-to nor a
// held move is ended by the old Stop.
void tst_CQConnection::droppedStop_data()
{
    // The command given after the pan's Stop; -1 stands for none.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("release"); // teRelease
    QTest::addColumn<QString>("held"); // the dome's axis of a button let go of later
    // Whether the connection is expected to send the lost Stop once more.
    QTest::addColumn<bool>("again");
    QTest::newRow("nothing") << -1 << int(eNoRelease) << "" << true;
    QTest::newRow("preset set") << int(ePTZ_SetPreset) << int(eNoRelease) << "" << true;
    QTest::newRow("auto focus") << int(ePTZ_AutoFocus) << int(eNoRelease) << "" << true;
    QTest::newRow("focus") << int(ePTZ_FocusFar) << int(eReleaseAtOnce) << "" << false;
    QTest::newRow("iris") << int(ePTZ_IrisOpen) << int(eReleaseAtOnce) << "" << false;
    QTest::newRow("zoom") << int(ePTZ_ZoomOut) << int(eReleaseAtOnce) << "" << false;
    // The same command as the row before, but with the button still down: a repeated Stop would
    // cut the zoom short, so the axis it moves is named for the check.
    QTest::newRow("zoom held") << int(ePTZ_ZoomOut) << int(eReleaseLater) << "zoom" << false;
    QTest::newRow("go-to") << int(ePTZ_GoToPreset) << int(eNoRelease) << "" << false;
    QTest::newRow("another move held") << int(ePTZ_RightDown) << int(eReleaseLater) << "pan_tilt" << false;
}

void tst_CQConnection::droppedStop()
{
    QFETCH(int, code);
    QFETCH(int, release);
    QFETCH(QString, held);
    QFETCH(bool, again);
    tcDomePeer dome;
    // Each row has a fresh dome with a hold chosen for its command and release, so no state is
    // left over from the row before.
    QVERIFY(dome.start(1, droppedStopHold(code, release)));
    CQConnection conn(qSharedPointerCast<CQServer>(
        NetNode::createNode(eNodeCQServer, cqLoopbackHost(dome.port(), QString()), QStringLiteral("Srv"), "")));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    cqDroppedStopRun(conn, dome, code, release, held, code >= 0, again);
    // A failed check inside the helper only returns from the helper; without this the test would
    // go on and add a misleading second failure.
    if (QTest::currentTestFailed())
        return;
    // The dropped Stop is dealt with inside the connection and must not surface as a connection
    // error, whether or not it is sent again.
    QCOMPARE(errors.count(), 0);
}

// Runs with a QCoreApplication: there is an event loop for the network and the signals, but no
// display is needed. The moc file is included below because the class with Q_OBJECT is declared in
// this source file.
QTEST_GUILESS_MAIN(tst_CQConnection)
#include "tst_cqconnection.moc"
