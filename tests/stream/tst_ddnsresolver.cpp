// DDNS resolver against a local stand-in service reached as an HTTP proxy,
// so the resolver asks for exactly the URL it builds.
#include "ddnsresolver.h"
#include "fakehttpserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The resolver reads time through this value instead of the system clock. Tests move it by hand
// and move it back at their end, because init() leaves it alone.
qint64 gnNow = 1700000000;
qint64 fakeNow()
{
    return gnNow;
}
} // namespace

class tst_DDNSResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void requestUrl_data();
    void requestUrl();
    void answers_data();
    void answers();
    void cacheLifetime();
    void videoEntries();
    void failureKeepsOldEntry();
    void reentrantCacheRead();

private:
    // Runs one resolve and waits for its answer; returns {status, ip, port}.
    QStringList resolveOnce(tcDDNSResolver &aResolver, const QString &astrName, bool *apSync = nullptr);

    tcFakeHttpServer mServer;
    // The handler reads this and mnStatus when a request arrives, so a test picks the next answer
    // by assigning them before it calls resolve(). The location is used for status 302 alone.
    QByteArray mabLocation = "http://10.1.2.3:8554/";
    int mnStatus = 302;
};

void tst_DDNSResolver::initTestCase()
{
    // Listening comes first because the proxy set below needs the server's port.
    QVERIFY(mServer.listen());
    mServer.setHandler([this](const tsHttpRequest &) {
        if (mnStatus == 302)
            return tcFakeHttpServer::response(302, {"Location: " + mabLocation});
        return tcFakeHttpServer::response(mnStatus);
    });
    tcDDNSResolver::setServiceDomain(QStringLiteral("ddns.test"));
    tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", mServer.port()));
    tcDDNSResolver::setClock(&fakeNow);
}

// QtTest runs this before each test function and each data row. Without the cleared cache, the
// second row asking for "cam" would be answered from the first row's entry and no request would
// reach the server.
void tst_DDNSResolver::init()
{
    tcDDNSResolver::clearCache();
    mServer.requests.clear();
    mabLocation = "http://10.1.2.3:8554/";
    mnStatus = 302;
}

void tst_DDNSResolver::cleanupTestCase()
{
    tcDDNSResolver::setClock(nullptr);
}

// The spy is attached before resolve() because a cached answer is emitted inside that call. A
// timeout gives a list of one element, which cannot equal an expected triple, so the comparison in
// the caller fails with a readable text.
QStringList tst_DDNSResolver::resolveOnce(tcDDNSResolver &aResolver, const QString &astrName, bool *apSync)
{
    QSignalSpy spy(&aResolver, &tcDDNSResolver::sig_DDNS_resolved);
    aResolver.resolve(astrName);
    // One emission at this point means the answer came from within resolve(), before any event
    // loop ran.
    if (apSync)
        *apSync = spy.count() == 1;
    // The empty check has to precede wait(), which waits for a further emission and would use up
    // its ten seconds if the signal had already arrived.
    if (spy.isEmpty() && !spy.wait(10000))
        return {QStringLiteral("<timeout>")};
    const QList<QVariant> args = spy.takeFirst();
    return {args.at(0).toString(), args.at(1).toString(), args.at(2).toString()};
}

// Names of one or two parts get the service domain appended, while three parts count as a full
// host name. The video flag adds a query and leaves the host alone.
void tst_DDNSResolver::requestUrl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("url");
    QTest::newRow("one part") << "cam" << false << "http://cam.ddns.test/";
    QTest::newRow("two parts") << "cam.example" << false << "http://cam.example.ddns.test/";
    QTest::newRow("three parts") << "cam.other.net" << false << "http://cam.other.net/";
    QTest::newRow("video flag") << "cam" << true << "http://cam.ddns.test/?type=video";
}

void tst_DDNSResolver::requestUrl()
{
    QFETCH(QString, name);
    QFETCH(bool, video);
    QFETCH(QString, url);
    tcDDNSResolver resolver;
    resolver.mbVideo = video;
    resolveOnce(resolver, name);
    // Exactly one request also rules out a retry or an answer from the cache.
    QCOMPARE(mServer.requests.size(), 1);
    QCOMPARE(QString::fromLatin1(mServer.requests.at(0).target), url);
    QCOMPARE(mServer.requests.at(0).method, QByteArray("GET"));
}

// The result column is {status, ip, port} as emitted, and "cached" says whether the answer must
// leave a usable entry behind.
void tst_DDNSResolver::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<bool>("cached");

    QTest::newRow("address and port") << 302 << QByteArray("http://10.1.2.3:8554/")
                                      << QStringList{"", "10.1.2.3", "8554"} << true;
    // A missing port is reported as 80 for http and for rtsp alike when video mode is off.
    QTest::newRow("no port") << 302 << QByteArray("http://10.1.2.3/") << QStringList{"", "10.1.2.3", "80"} << true;
    QTest::newRow("rtsp, no port") << 302 << QByteArray("rtsp://10.1.2.3/") << QStringList{"", "10.1.2.3", "80"}
                                   << true;
    // Only a closing "/" is dropped: a target without one keeps its last digit.
    QTest::newRow("no closing slash") << 302 << QByteArray("http://10.1.2.3:81")
                                      << QStringList{"", "10.1.2.3", "81"} << true;
    QTest::newRow("path after address") << 302 << QByteArray("http://10.1.2.3:81/index.html")
                                        << QStringList{"", "10.1.2.3", "81"} << true;
    // A 302 can also mean failure: a redirect to the 404 page gives the same status text as a real
    // 404, and its host is not stored as an address.
    QTest::newRow("404.asp page") << 302 << QByteArray("http://ddns.test/Error/404.ASP")
                                  << QStringList{"DVR Not Found.", "", ""} << false;
    // An unusable target gives an empty status, just as success does, so a receiver has to look at
    // the address and not at the status alone.
    QTest::newRow("other scheme") << 302 << QByteArray("ftp://10.1.2.3/") << QStringList{"", "", ""} << false;
    QTest::newRow("no ://") << 302 << QByteArray("http:10.1.2.3") << QStringList{"", "", ""} << false;
    QTest::newRow("404") << 404 << QByteArray() << QStringList{"DVR Not Found.", "", ""} << false;
    QTest::newRow("500") << 500 << QByteArray()
                         << QStringList{"Unexpected Error Code from Tarvo DDNS Server. HTTP Return Code is 500.", "",
                                        ""}
                         << false;
}

void tst_DDNSResolver::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QStringList, result);
    QFETCH(bool, cached);
    mnStatus = status;
    mabLocation = location;
    tcDDNSResolver resolver;
    QCOMPARE(resolveOnce(resolver, "cam"), result);
    QCOMPARE(resolver.statusText(), result.at(0));
    QString host;
    // The port and video flag start with values no row expects, so the comparisons below prove
    // that the lookup wrote them.
    int port = -1;
    bool video = true;
    QCOMPARE(tcDDNSResolver::cachedAddress("cam", &host, &port, &video), cached);
    if (cached) {
        QCOMPARE(host, result.at(1));
        QCOMPARE(port, result.at(2).toInt());
        QVERIFY(!video);
    }
}

// An entry is valid for 900 seconds: at 899 it is served without a request, at 900 it counts as
// expired.
void tst_DDNSResolver::cacheLifetime()
{
    tcDDNSResolver resolver;
    QCOMPARE(resolveOnce(resolver, "cam.example"), (QStringList{"", "10.1.2.3", "8554"}));
    QCOMPARE(mServer.requests.size(), 1);
    // The static lookup and the resolver use the same key.
    QVERIFY(tcDDNSResolver::cachedAddress("cam.example", nullptr, nullptr, nullptr));
    QVERIFY(!tcDDNSResolver::cachedAddress("cam", nullptr, nullptr, nullptr));

    const qint64 stored = gnNow;
    bool sync = false;
    gnNow = stored + 899;
    // The server would still give the same address here, so the sync flag and the unchanged
    // request count are what prove a cache hit.
    QCOMPARE(resolveOnce(resolver, "cam.example", &sync), (QStringList{"", "10.1.2.3", "8554"}));
    QVERIFY(sync);
    QCOMPARE(mServer.requests.size(), 1);
    QVERIFY(tcDDNSResolver::cachedAddress("cam.example", nullptr, nullptr, nullptr));

    gnNow = stored + 900;
    QVERIFY(!tcDDNSResolver::cachedAddress("cam.example", nullptr, nullptr, nullptr));
    // The new address shows that the expired entry was replaced by a fresh answer and not served
    // again.
    mabLocation = "http://10.9.9.9:9000/";
    QCOMPARE(resolveOnce(resolver, "cam.example", &sync), (QStringList{"", "10.9.9.9", "9000"}));
    QVERIFY(!sync);
    QCOMPARE(mServer.requests.size(), 2);
    gnNow = stored;
}

void tst_DDNSResolver::videoEntries()
{
    tcDDNSResolver resolver;
    resolver.mbVideo = true;
    // An http target in video mode is stored without a port.
    QCOMPARE(resolveOnce(resolver, "cam"), (QStringList{"", "10.1.2.3", ""}));
    QString host;
    int port = -1;
    bool video = true;
    QVERIFY(tcDDNSResolver::cachedAddress("cam", &host, &port, &video));
    QCOMPARE(port, 0);
    QVERIFY(!video);
    QCOMPARE(resolveOnce(resolver, "cam"), (QStringList{"", "10.1.2.3", "80"}));

    // A second name is needed because "cam" is still cached. With an rtsp target the port is kept
    // and the entry is marked as video.
    mabLocation = "rtsp://10.4.4.4:10554/";
    QCOMPARE(resolveOnce(resolver, "cam2"), (QStringList{"", "10.4.4.4", "10554"}));
    QVERIFY(tcDDNSResolver::cachedAddress("cam2", &host, &port, &video));
    QCOMPARE(port, 10554);
    QVERIFY(video);
}

void tst_DDNSResolver::failureKeepsOldEntry()
{
    tcDDNSResolver resolver;
    resolveOnce(resolver, "cam");
    // 1000 seconds is past the 900 second lifetime, so the next resolve goes to the server and
    // meets the 404.
    gnNow += 1000;
    mnStatus = 404;
    QCOMPARE(resolveOnce(resolver, "cam").value(0), QStringLiteral("DVR Not Found."));
    QString host;
    // The lookup returns false for the expired entry but still fills in the old host, so a failed
    // answer does not erase the entry and callers must go by the return value, not by whether the
    // host was set.
    QVERIFY(!tcDDNSResolver::cachedAddress("cam", &host, nullptr, nullptr));
    QCOMPARE(host, QStringLiteral("10.1.2.3"));
    gnNow -= 1000;
}

void tst_DDNSResolver::reentrantCacheRead()
{
    tcDDNSResolver resolver;
    // Fills the cache before the receiver is connected, so that the receiver sees just the second,
    // cached answer.
    resolveOnce(resolver, "cam");
    // A receiver reads the cache from inside the emission (same thread).
    QString seen;
    connect(&resolver, &tcDDNSResolver::sig_DDNS_resolved, this, [&seen](QString, QString, QString) {
        QString host;
        int port = 0;
        if (tcDDNSResolver::cachedAddress("cam", &host, &port, nullptr))
            seen = host + ':' + QString::number(port);
    });
    // The answer is emitted inside this call, so the receiver has run by the next line. If the
    // emission held a non-recursive lock on the cache, the lookup in the receiver would hang here.
    resolver.resolve("cam");
    QCOMPARE(seen, QStringLiteral("10.1.2.3:8554"));
    QCOMPARE(mServer.requests.size(), 1);
}

// A core application without a GUI is enough, but it is needed: sockets and QSignalSpy::wait()
// depend on an event loop.
QTEST_GUILESS_MAIN(tst_DDNSResolver)
#include "tst_ddnsresolver.moc"
