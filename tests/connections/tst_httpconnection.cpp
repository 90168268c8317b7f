// The HTTP connection base against lighttpd's real Digest and Basic login and
// TLS, silent peers, a DDNS stand-in; the coverage map; the family factory and
// the file downloader.
#include "peerskip.h"
#include "ddnsresolver.h"
#include "dukeconnection.h"
#include "dvconnection.h"
#include "fakehttpserver.h"
#include "fakenetnode.h"
#include "fakenodeenv.h"
#include "filedownloader.h"
#include "httpconnection.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// CQ_SOURCE_DIR is pasted in at compile time, so the script is found whatever directory the test
// is started from.
const QString kPeer = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py");

// Gives a node for a listener on this machine. The name "rec" set here comes back in later checks:
// in the manager's call record in disconnect() and in the "not supported by rec" text in
// factory(). A test that needs a refused login passes another password.
QSharedPointer<tcFakeNetNode> makeNode(quint16 anPort, const QString &astrPassword = QStringLiteral("secret"))
{
    auto node = tcFakeNetNode::make(QStringLiteral("duke"), QStringLiteral("DVR / NVR"));
    node->setHostInfo(cqLoopbackHost(anPort, astrPassword));
    node->setName(QStringLiteral("rec"));
    return node;
}

// A connection whose connect sequence is one command; it records every reply it handles.
class tcProbe : public HttpConnection
{
    Q_OBJECT
public:
    // Ten seconds is long enough for the real peers. Tests about time-outs shorten it after
    // construction.
    explicit tcProbe(tpNetNode apNode) : HttpConnection(std::move(apNode)) { setRequestTimeoutMs(10000); }

    // What one reply looked like on arrival, copied out because the reply object cannot be relied
    // on once the base class has handled it.
    struct tsSeen
    {
        // The Authorization header the request was sent with, not something from the answer. Empty
        // means the request went out without a login.
        QByteArray auth;
        int status;
        // Taken from the reply's "retry" property: true for the resend that answers a challenge,
        // false for a first try and for a request that starts a new login cycle.
        bool retry;
        QByteArray body;
        QString request;
    };
    // In the order the replies were handled, which is the order sent only when a test waits for
    // each reply before sending on.
    QList<tsSeen> seen;
    QString connectPath = QStringLiteral("echo");
    int connects = 0;

    using HttpConnection::failPendingSearch;
    using HttpConnection::holdSearch;
    using HttpConnection::mbAuthRetried;
    using HttpConnection::mbTest;
    using HttpConnection::startPendingSearch;
    // Filled by startSearch() below, so pendingSearch() can see which held search was released
    // without any request being made.
    QList<tpSearchReq> started;

    // The base call comes first because it only stores the retry wish; the command is what opens
    // the connection. Tests that want the stored wish alone call HttpConnection::tryConnect() by
    // its qualified name.
    void tryConnect(bool abRetry) override
    {
        HttpConnection::tryConnect(abRetry);
        ++connects;
        sendHTTPCmd(connectPath);
    }
    void startSearch(tpSearchReq apSearch) override { started.append(apSearch); }
    void requestSnapshot(tsSnapshotRequest) override {}
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}

protected:
    void slot_onNetworkReply(QNetworkReply *apReply) override
    {
        // Recorded before the base class runs, so a challenged or failed reply is kept too.
        // readAll() empties the reply, which leaves the base class its status and headers but no
        // body.
        seen.append({apReply->request().rawHeader("Authorization"),
                     apReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     apReply->property("retry").toBool(), apReply->readAll(), apReply->property("request").toString()});
        HttpConnection::slot_onNetworkReply(apReply);
    }
};

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitUntil(const std::function<bool()> &afDone, int anTimeoutMs)
{
    QTimer wake; // processEvents must not sleep past the time-out
    // WaitForMoreEvents blocks until something happens. With a tick every 50 ms the loop looks at
    // the clock again even on a silent network, so it overruns the time-out by about one tick at
    // most.
    wake.start(50);
    QElapsedTimer timer;
    timer.start();
    while (!afDone() && timer.elapsed() < anTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asked once more, so a condition met during the last pass still counts although the time has
    // run out.
    return afDone();
}

// A server that sends the headers and a few body bytes of every answer, then nothing.
bool holdAnswers(tcFakeHttpServer &arServer)
{
    arServer.setDelivery(tcFakeHttpServer::eStall);
    // The body has to be longer than the few bytes eStall lets through. The announced length is
    // then never reached and the client goes on waiting for the rest.
    arServer.setHandler([](const tsHttpRequest &) { return tcFakeHttpServer::response(200, {}, QByteArray(100, ' ')); });
    return arServer.listen();
}

// Returns the nc field of a Digest header, such as "00000002", or an empty string when there is
// none. Comparing a Basic or missing login with a count therefore fails instead of passing by
// accident.
QString nonceCount(const QByteArray &aabAuth)
{
    const auto m = QRegularExpression(QStringLiteral("nc=([0-9a-f]+)")).match(QString::fromLatin1(aabAuth));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

// One lighttpd, started in initTestCase(), serves the tests that need a real login, TLS or the
// echo script; the others bring their own fake server. Because its request log is shared, a test
// that reads the log clears it first.
class tst_HttpConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginCycle_data();
    void loginCycle();
    void wrongPassword_data();
    void wrongPassword();
    void keptRetryEndsAtRefusalOrDisconnect();
    void challengeForms();
    void staleNonce();
    void headersAndBody_data();
    void headersAndBody();
    void tls_data();
    void tls();
    void silentPeers_data();
    void silentPeers();
    void oversizedReply();
    void brokenDeliveries_data();
    void brokenDeliveries();
    void unannouncedCloseKeepsEveryPost_data();
    void unannouncedCloseKeepsEveryPost();
    void headerOrder();
    void controlBesideUnanswered_data();
    void controlBesideUnanswered();
    void stopWaitsUntilItsMoveIsWritten();
    void fullControlLane();
    void releasedMoveNotResent();
    void droppedStopResent_data();
    void droppedStopResent();
    void disconnectDropsRequests();
    void retryBackoff();
    void disconnect();
    void ddnsDeferral();
    void ddnsFailure();
    void pendingSearch();
    void coverage_data();
    void coverage();
    void dayBits();
    void factory_data();
    void factory();
    void fileDownloader();

private:
    tcLighttpdPeer mPeer;
    // One port per listener, 0 until initTestCase() has added them. Digest and Basic ask for a
    // login; the two TLS listeners differ only in their certificate.
    quint16 mnDigest = 0, mnBasic = 0, mnPlain = 0, mnSelfSigned = 0, mnExpired = 0;
};

void tst_HttpConnection::initTestCase()
{
    // A proxy set up on the machine would otherwise be asked for the loopback addresses, and the
    // tests would measure the proxy instead of the connection.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // QSignalSpy can store a signal's argument only when its type is known to the meta-object
    // system. disconnectDropsRequests() reads this type back out of sig_gotSnapshot.
    qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    // The second argument chooses an expired certificate. Both are made up front because each is
    // handed to its listener below.
    const QString self = tcLighttpdPeer::makeCertificate(mPeer.stateDir(), false);
    const QString expired = tcLighttpdPeer::makeCertificate(mPeer.stateDir(), true);
    QVERIFY(!self.isEmpty() && !expired.isEmpty());
    // The listeners are added before start(), and each call returns the port that the tests use
    // later.
    mnDigest = mPeer.addListener(tcLighttpdPeer::eAuthDigest);
    mnBasic = mPeer.addListener(tcLighttpdPeer::eAuthBasic);
    mnPlain = mPeer.addListener(tcLighttpdPeer::eAuthNone);
    mnSelfSigned = mPeer.addListener(tcLighttpdPeer::eAuthNone, self);
    mnExpired = mPeer.addListener(tcLighttpdPeer::eAuthNone, expired);
    // On failure the peer's own output becomes the test message, which is where a configuration
    // error would show.
    QVERIFY2(mPeer.start(kPeer), mPeer.output().constData());
}

void tst_HttpConnection::loginCycle_data()
{
    QTest::addColumn<bool>("digest");
    QTest::newRow("digest qop=auth") << true;
    QTest::newRow("basic") << false;
}

// The first request is challenged, the resend carries the login, and every later
// request carries it from the start with the nonce count going up.
void tst_HttpConnection::loginCycle()
{
    QFETCH(bool, digest);
    tcProbe conn(makeNode(digest ? mnDigest : mnBasic));
    // Created before the connect so that an error in the very first exchange is counted too.
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    // Two replies make up the login: the 401 to the bare request and the answer to the resend.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 2, 10000);
    QCOMPARE(conn.seen.at(0).status, 401);
    // Nothing is known about the server yet, so the first request must not volunteer a login.
    QVERIFY(conn.seen.at(0).auth.isEmpty());
    QCOMPARE(conn.seen.at(1).status, 200);
    QVERIFY(conn.seen.at(1).retry);
    QTRY_VERIFY(conn.isConnected());
    conn.sendHTTPCmd(QStringLiteral("echo?n=2"));
    // Each reply is awaited before the next command is sent. That fixes the order, so index 2 and
    // index 3 below belong to n=2 and n=3 and their nonce counts are predictable.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 3, 10000);
    conn.sendHTTPCmd(QStringLiteral("echo?n=3"));
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 4, 10000);
    QCOMPARE(conn.seen.at(2).status, 200);
    QCOMPARE(conn.seen.at(3).status, 200);
    QCOMPARE(conn.seen.at(3).request, QStringLiteral("echo?n=3"));
    if (digest) {
        QVERIFY(conn.seen.at(1).auth.startsWith("Digest "));
        QVERIFY(conn.seen.at(1).auth.contains("qop=auth"));
        // The count starts at 1 with the first use of a nonce and goes up by one per request.
        // Three authenticated requests on one nonce give 1, 2 and 3; a repeated count could be
        // turned down by the server as a replay.
        QCOMPARE(nonceCount(conn.seen.at(1).auth), QStringLiteral("00000001"));
        QCOMPARE(nonceCount(conn.seen.at(2).auth), QStringLiteral("00000002"));
        QCOMPARE(nonceCount(conn.seen.at(3).auth), QStringLiteral("00000003"));
    } else {
        // Basic has no counter, so the header is the same in each later request: the base64 form
        // of user, colon, password.
        QCOMPARE(conn.seen.at(1).auth, "Basic " + QByteArray("admin:secret").toBase64());
        QCOMPARE(conn.seen.at(3).auth, conn.seen.at(1).auth);
    }
    // The 401 that opens a login is part of the cycle and must not reach the operator as an error.
    QCOMPARE(errors.count(), 0);
}

void tst_HttpConnection::wrongPassword_data()
{
    QTest::addColumn<bool>("digest");
    QTest::addColumn<bool>("extraResend");
    // Whether the connection may try one more login after the refused one, as some families do
    // with a differently prepared password.
    QTest::addColumn<int>("requests");
    // The request count is the bare request plus one login, so 2. The row with the extra resend
    // has one login more, so 3.
    QTest::newRow("digest") << true << false << 2;
    QTest::newRow("basic") << false << false << 2;
    QTest::newRow("digest, family with the hashed-password resend") << true << true << 3;
}

// A wrong password is reported exactly once, with status 401, and nothing stays in flight.
void tst_HttpConnection::wrongPassword()
{
    QFETCH(bool, digest);
    QFETCH(bool, extraResend);
    QFETCH(int, requests);
    tcProbe conn(makeNode(digest ? mnDigest : mnBasic, QStringLiteral("wrong")));
    // With a unit of 1 ms, a retry armed by mistake would fire after about 10 ms (the first wait
    // is 10 units). The 100 ms pause further down would then show it as a further request.
    conn.setRetryUnitMs(1);
    if (extraResend)
        conn.mbAuthRetried = false;
    // The signal's arguments are the text at index 0 and the status at index 1.
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(1).toInt(), 401);
    // Fixed at the moment of the error, and checked again after the pause.
    QCOMPARE(conn.seen.size(), requests);
    for (const auto &s : qAsConst(conn.seen))
        QCOMPARE(s.status, 401);
    // The extra resend is a login of its own: its count starts again at 1 and does not go on to 2.
    if (extraResend)
        QVERIFY(conn.seen.last().auth.contains("nc=00000001"));
    // A refused login has to leave the connection quiet: no command posted, nothing active, no
    // retry armed. Trying the same wrong password again and again could lock the account on a
    // device.
    QVERIFY(conn.state() != eHttpCommandPosted);
    QVERIFY(!conn.isActive());
    QVERIFY(!conn.isRetryArmed());
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(conn.seen.size(), requests);
}

// A connection that carries on from a retrying one (an edited device's) counts as retrying with no
// retry armed, until the operator's Disconnect or a refused login.
void tst_HttpConnection::keptRetryEndsAtRefusalOrDisconnect()
{
    tcProbe conn(makeNode(mnDigest, QStringLiteral("wrong")));
    // Short enough that a retry wrongly started here would run within the test.
    conn.setRetryUnitMs(1);
    QVERIFY(!conn.isRetrying());
    conn.keepRetrying();
    QVERIFY(conn.isRetrying());
    QVERIFY(!conn.isRetryArmed());
    // The qualified call skips the probe's override, so the wish is stored and no command is sent.
    conn.HttpConnection::tryConnect(false); // what a Disconnect stores
    QVERIFY(!conn.isRetrying());
    // Allowing retries again is not the same as retrying: the kept state was ended by the call
    // before and must not come back.
    conn.HttpConnection::tryConnect(true);
    QVERIFY(!conn.isRetrying());

    // Set again for the second way out. This time the probe's own tryConnect() sends a command,
    // and the 401 to its login ends the kept state.
    conn.keepRetrying();
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(1).toInt(), 401);
    QVERIFY(!conn.isRetrying());
}

// A Basic challenge that also offers Digest is answered with Digest; a Basic challenge to a
// request that carried Digest gets a full new cycle.
void tst_HttpConnection::challengeForms()
{
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    // One entry per request, as status, bar, challenge. The first pair is the login answered with
    // Digest, where Basic is listed first but must not win. The second pair is a later command
    // that suddenly gets a Basic challenge and is then sent with Basic.
    QList<QByteArray> script{
        "401|Basic realm=\"r\", Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"", "200|", "401|Basic realm=\"r\"",
        "200|"};
    server.setHandler([&](const tsHttpRequest &) {
        // A request beyond the script gets a 500, so a surplus resend is noticed instead of being
        // answered like the last one.
        const QByteArray step = script.isEmpty() ? QByteArray("500|") : script.takeFirst();
        // Split at the first bar: "200|" gives status 200 and an empty challenge, and then no
        // WWW-Authenticate header is added.
        const int bar = step.indexOf('|');
        const QByteArray challenge = step.mid(bar + 1);
        return tcFakeHttpServer::response(step.left(bar).toInt(),
                                          challenge.isEmpty() ? QList<QByteArray>{}
                                                              : QList<QByteArray>{"WWW-Authenticate: " + challenge});
    });
    tcProbe conn(makeNode(server.port()));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 2, 10000);
    QVERIFY(conn.seen.at(1).auth.startsWith("Digest "));
    QVERIFY(conn.seen.at(1).auth.contains("nonce=\"n1\""));
    QCOMPARE(nonceCount(conn.seen.at(1).auth), QStringLiteral("00000001"));
    conn.sendHTTPCmd(QStringLiteral("echo"));
    // The single command adds two replies, its 401 and the answer after the new login.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 4, 10000);
    // Still the nonce n1 from the first login, now in its second use.
    QCOMPARE(nonceCount(conn.seen.at(2).auth), QStringLiteral("00000002"));
    QCOMPARE(conn.seen.at(3).auth, "Basic " + QByteArray("admin:secret").toBase64());
    // Not marked as a resend: a challenge to a request that already carried a login starts over
    // with a fresh request, which leaves that request its own chance to log in.
    QVERIFY(!conn.seen.at(3).retry);
    QCOMPARE(conn.seen.at(3).status, 200);
    QCOMPARE(errors.count(), 0);
}

// apache's Digest with a nonce that goes stale after a second: the stale answer is
// met with a new login, not reported.
void tst_HttpConnection::staleNonce()
{
    const QString apache = QStringLiteral("/usr/sbin/apache2");
    const QString modules = QStringLiteral("/usr/lib/apache2/modules");
    // The Digest module is looked for as well, since the server would not start from this
    // configuration without it.
    if (!QFile::exists(apache) || !QFile::exists(modules + "/mod_auth_digest.so"))
        CQ_SKIP_PEER("apache2 is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // apache started as root serves as nobody: its files must be readable.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QVERIFY(QDir(dir.path()).mkpath("www"));
    // True only when the file opened and took the whole content. The QFile closes at the end of
    // the call, so the data is on disk before apache reads it.
    auto write = [&](const QString &astrName, const QByteArray &aabData) {
        QFile f(dir.filePath(astrName));
        return f.open(QIODevice::WriteOnly) && f.write(aabData) == aabData.size();
    };
    QVERIFY(write("www/echo", "hello\n"));
    // The format of apache's digest password file: user, realm, then the MD5 of
    // "user:realm:password". The realm has to match AuthName below letter for letter, because it
    // goes into the hash.
    QVERIFY(write("users", "admin:cq realm:" +
                               QCryptographicHash::hash("admin:cq realm:secret", QCryptographicHash::Md5).toHex() +
                               "\n"));
    // Chosen before the configuration is written, because the Listen line needs it.
    const quint16 port = cqFreeLoopbackPort();
    QString conf = QStringLiteral("ServerName 127.0.0.1\nListen 127.0.0.1:%1\nPidFile %2/httpd.pid\n"
                                  "ErrorLog %2/error.log\nDocumentRoot %2/www\n")
                       .arg(port)
                       .arg(dir.path());
    // Each name is used twice: "auth_digest" becomes the module auth_digest_module in the file
    // mod_auth_digest.so.
    for (const char *m : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
        conf += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QLatin1String(m), modules);
    // AuthDigestNonceLifetime 1 makes a nonce expire after one second, so the stale case comes
    // about within the test's short wait.
    conf += QStringLiteral("User nobody\nGroup nogroup\n<Location />\n AuthType Digest\n AuthName \"cq realm\"\n"
                           " AuthDigestProvider file\n AuthUserFile %1/users\n AuthDigestNonceLifetime 1\n"
                           " Require valid-user\n</Location>\n")
                .arg(dir.path());
    QVERIFY(write("httpd.conf", conf.toUtf8()));
    tcPeerProcess server;
    // -X keeps apache in the foreground as a single process, so the process started here is the
    // server itself and can be stopped with it.
    QVERIFY(server.start(apache, {"-X", "-f", dir.filePath("httpd.conf")}));
    QVERIFY2(server.waitForPort(port), server.output().constData());

    tcProbe conn(makeNode(port));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 2, 10000);
    QCOMPARE(conn.seen.at(1).status, 200);
    // Well past the one-second lifetime, so the nonce is stale even when the clock granularity
    // works against it.
    QTest::qWait(2500); // the nonce goes stale
    conn.sendHTTPCmd(QStringLiteral("echo"));
    // The one command adds two entries: the stale 401 and the answer to the new login.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 4, 10000);
    QCOMPARE(conn.seen.at(2).status, 401);
    // The command did go out with the old login, in its second use. The 401 is therefore about the
    // nonce and not about a missing header.
    QCOMPARE(nonceCount(conn.seen.at(2).auth), QStringLiteral("00000002"));
    QCOMPARE(conn.seen.at(3).status, 200);
    // A new nonce starts its count at 1 again; carrying on with 3 would not match what the server
    // expects.
    QCOMPARE(nonceCount(conn.seen.at(3).auth), QStringLiteral("00000001"));
    // Captures the quoted nonce value. The two logins must differ in it, or the count of 1 would
    // be a second use of the old nonce.
    const QRegularExpression nonce(QStringLiteral("nonce=\"([^\"]*)\""));
    QVERIFY(nonce.match(QString::fromLatin1(conn.seen.at(3).auth)).captured(1) !=
            nonce.match(QString::fromLatin1(conn.seen.at(1).auth)).captured(1));
    QCOMPARE(conn.seen.at(3).body, QByteArray("hello\n"));
    QCOMPARE(errors.count(), 0);
}

void tst_HttpConnection::headersAndBody_data()
{
    // The content type is expected to follow from the body: one that starts with an XML
    // declaration is text/xml, other text is text/plain, and a GET sends none.
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("get") << false << QByteArray() << QString();
    QTest::newRow("xml") << true << QByteArray("<?xml version=\"1.0\"?><a/>") << "text/xml";
    QTest::newRow("plain") << true << QByteArray("a=1") << "text/plain";
}

void tst_HttpConnection::headersAndBody()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    tcProbe conn(makeNode(mnPlain));
    // Earlier tests share this peer, and the log is compared as a whole below.
    mPeer.clearRequestLog();
    // Sent without tryConnect(): a command opens what it needs by itself.
    conn.sendHTTPCmd(QStringLiteral("echo?x=1"), post, tpSearchReq(), body);
    // Checked before the event loop runs again, so the state has to change inside sendHTTPCmd()
    // itself.
    QCOMPARE(conn.state(), eHttpCommandPosted);
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 1, 10000);
    QCOMPARE(mPeer.requestLog(), QStringList{"echo?x=1"});
    // The peer answers with its CGI environment as JSON. There a header such as User-Agent appears
    // as HTTP_USER_AGENT, while content type and length have no prefix; the request body is under
    // BODY.
    const QJsonObject env = QJsonDocument::fromJson(conn.seen.at(0).body).object();
    QCOMPARE(env.value("REQUEST_METHOD").toString(), post ? "POST" : "GET");
    QCOMPARE(env.value("HTTP_USER_AGENT").toString(), QStringLiteral("RTSPClient"));
    QCOMPARE(env.value("HTTP_ACCEPT_ENCODING").toString(), QStringLiteral("*/*"));
    // The host goes out without the port, although the listener is on a port of its own.
    QCOMPARE(env.value("HTTP_HOST").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(env.value("CONTENT_TYPE").toString(), contentType);
    QCOMPARE(env.value("BODY").toString(), QString::fromUtf8(body));
    if (!body.isEmpty())
        QCOMPARE(env.value("CONTENT_LENGTH").toString(), QString::number(body.size()));
    QCOMPARE(conn.state(), eHttpIdle);
}

void tst_HttpConnection::tls_data()
{
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("ignoreSSL");
    QTest::addColumn<bool>("works");
    // ignoreSSL covers an unknown issuer and nothing else. The only row that works is the
    // self-signed certificate with the flag set; an expired one is refused with the flag as well.
    QTest::newRow("self-signed, ignoreSSL") << false << true << true;
    QTest::newRow("self-signed") << false << false << false;
    QTest::newRow("expired, ignoreSSL") << true << true << false;
    QTest::newRow("expired") << true << false << false;
}

void tst_HttpConnection::tls()
{
    QFETCH(bool, expired);
    QFETCH(bool, ignoreSSL);
    QFETCH(bool, works);
    auto node = makeNode(expired ? mnExpired : mnSelfSigned);
    // Both switches are set on the node before the connection is built from it.
    node->mbHttps = true;
    node->mbIgnoreSSL = ignoreSSL;
    tcProbe conn(node);
    // The first retry waits 10 units, here 10 seconds, so no second attempt can disturb the counts
    // below.
    conn.setRetryUnitMs(1000);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    // A failed handshake also ends as a finished reply, so one entry is expected whether or not
    // TLS succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 1, 10000);
    if (works) {
        QCOMPARE(conn.seen.at(0).status, 200);
        QCOMPARE(errors.count(), 0);
        QVERIFY(conn.isConnected());
    } else {
        QCOMPARE(errors.count(), 1);
        // No HTTP answer exists in this case. Failures below HTTP are reported with 400, which
        // keeps them apart from the 401 of a refused login that stops retries.
        QCOMPARE(errors.at(0).at(1).toInt(), 400);
        QCOMPARE(conn.state(), eHttpWaitingRetry);
    }
}

void tst_HttpConnection::silentPeers_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("accepts and never answers") << false;
    QTest::newRow("TLS handshake never finishes") << true;
}

void tst_HttpConnection::silentPeers()
{
    QFETCH(bool, https);
    tcSilentServer server;
    QVERIFY(server.listen());
    auto node = makeNode(server.port());
    // The same silent server covers both rows: over plain HTTP the request is never answered, over
    // TLS the client's hello is not.
    node->mbHttps = https;
    node->mbIgnoreSSL = true;
    tcProbe conn(node);
    // The number comes back in the error text checked below, so the two have to be changed
    // together.
    conn.setRequestTimeoutMs(300);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("No answer within 300 ms"));
    QCOMPARE(errors.at(0).at(1).toInt(), 400);
    // Unlike a refused login, a silent device may come back, so the retry stays armed.
    QCOMPARE(conn.state(), eHttpWaitingRetry);
}

// A reply past the size limit is cut off with a clear error instead of being kept.
void tst_HttpConnection::oversizedReply()
{
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    // One MiB over the limit, so the cut does not depend on how the last chunks happen to be
    // split. It is built once and not per request.
    const QByteArray big(int(HttpConnection::kMaxReplyBytes) + 1024 * 1024, 'x');
    server.setHandler([&](const tsHttpRequest &) { return tcFakeHttpServer::response(200, {}, big); });
    tcProbe conn(makeNode(server.port()));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    // Twice the usual wait, because a body of more than the whole limit has to travel first.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
    QVERIFY2(errors.at(0).at(0).toString().startsWith(QStringLiteral("Reply larger than")),
             qPrintable(errors.at(0).at(0).toString()));
}

void tst_HttpConnection::brokenDeliveries_data()
{
    QTest::addColumn<int>("delivery");
    QTest::addColumn<int>("timeoutMs"); // without a byte
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("error"); // the start of the reported text
    // The columns hold two separate limits. timeoutMs is the time without a new byte, deadlineMs
    // the time for the whole request. Each row keeps the limits it does not test so long that they
    // cannot fire first.
    QTest::newRow("body cut after the headers") << int(tcFakeHttpServer::eCutBody) << 10000 << 60000 << QString();
    QTest::newRow("stalls after the headers")
        << int(tcFakeHttpServer::eStall) << 400 << 60000 << "No answer within 400 ms";
    // A byte arrives every 100 ms, so the 10-second silence limit never runs out. The 400-byte
    // body would take about 40 seconds at that pace, and the 1000 ms deadline ends it. The
    // reported figure is the deadline's.
    QTest::newRow("drips a byte at a time")
        << int(tcFakeHttpServer::eDrip) << 10000 << 1000 << "No answer within 1000 ms";
    // Neither time limit matters here: the reply is ended by its size.
    QTest::newRow("floods past the cap") << int(tcFakeHttpServer::eFlood) << 10000 << 60000 << "Reply larger than";
}

// A reply that does not arrive whole is one error, never a success.
void tst_HttpConnection::brokenDeliveries()
{
    QFETCH(int, delivery);
    QFETCH(int, timeoutMs);
    QFETCH(int, deadlineMs);
    QFETCH(QString, error);
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    server.setDelivery(tcFakeHttpServer::teDelivery(delivery));
    // Has to stay well below the drip row's silence limit, or that row would end by the wrong
    // rule.
    server.mnDripMs = 100;
    server.setHandler([](const tsHttpRequest &) { return tcFakeHttpServer::response(200, {}, QByteArray(400, 'a')); });
    tcProbe conn(makeNode(server.port()));
    conn.setRequestTimeoutMs(timeoutMs);
    conn.setRequestDeadlineMs(deadlineMs);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    conn.tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    const QString text = errors.at(0).at(0).toString();
    QVERIFY2(text.startsWith(error), qPrintable(text));
    QCOMPARE(errors.at(0).at(1).toInt(), 400);
    QCOMPARE(conn.seen.size(), 1);
    // Holds for the flooding row as well, which sends far more than 400 bytes: what had arrived of
    // a reply cut for its size is not passed on as a body.
    QVERIFY(conn.seen.at(0).body.size() < 400);
    QCOMPARE(conn.state(), eHttpWaitingRetry);
    QCOMPARE(server.requests.size(), 1); // a reply that had begun is not sent again
}

void tst_HttpConnection::unannouncedCloseKeepsEveryPost_data()
{
    QTest::addColumn<QStringList>("commands");
    // One letter per command at the same index, so both columns must stay the same length.
    QTest::addColumn<QString>("lanes"); // per command: r a read, c a control command
    QTest::newRow("one lane") << QStringList{"ptz?start=left", "ptz?stop",   "preset?set=1",
                                             "ptz?start=up",   "ptz?stop",   "preset?goto=1",
                                             "ptz?zoom=in",    "ptz?stop",   "preset?goto=2"}
                              << "rrrrrrrrr";
    QTest::newRow("control beside reads") << QStringList{"ptz?start=left", "search?day=1", "ptz?stop",
                                                         "preset?set=1",   "thumb?t=1",    "ptz?start=up",
                                                         "ptz?stop",       "config?get=1", "preset?goto=2"}
                                          << "crccrccrc";
}

// A device that answers and closes without saying so: every command of nine given at once
// arrives once; reads in the order given (control commands go out without waiting for
// answers, so one the device dropped comes again after later ones); two hundred times over.
void tst_HttpConnection::unannouncedCloseKeepsEveryPost()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, lanes);
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    server.setDelivery(tcFakeHttpServer::eCloseUnannounced);
    // The close follows the answer by a millisecond. That is just the moment when the client may
    // already have put its next command on the connection it believes is open, and it is this race
    // that the many runs are meant to hit.
    server.mnCloseDelayMs = 1;
    server.setHandler([](const tsHttpRequest &) { return tcFakeHttpServer::response(200, {}, "<ok/>"); });
    tcProbe conn(makeNode(server.port()));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    constexpr int kRuns = 200;
    for (int run = 0; run < kRuns; ++run) {
        // Server log and reply list are emptied for each run, while the connection and its state
        // carry over from one run to the next.
        server.requests.clear();
        conn.seen.clear();
        for (int i = 0; i < commands.size(); ++i) {
            // The number makes equal commands distinct ("ptz?stop&n=1" and "ptz?stop&n=4") and
            // leads back to the lane of a request when it is found in the server's log.
            const QString path = commands.at(i) + QStringLiteral("&n=%1").arg(i);
            const QByteArray body = "<?xml version=\"1.0\"?><cmd/>";
            if (lanes.at(i) == 'c')
                conn.sendControlCmd(path, true, body);
            else
                conn.sendHTTPCmd(path, true, tpSearchReq(), body);
        }
        // Wakes on each event and returns as soon as the last reply is in, which matters over two
        // hundred runs.
        QVERIFY(waitUntil([&] { return conn.seen.size() == commands.size(); }, 20000));
        // Each lane in the order given; together, every command once.
        QStringList arrived[2];
        for (const tsHttpRequest &r : qAsConst(server.requests)) {
            // The target starts with a slash that the given paths do not have.
            const QString path = QString::fromLatin1(r.target.mid(1));
            // The comparison picks the list: 0 for reads, 1 for control commands. "ptz?stop&n=2"
            // gives the text after "&n=", so 2, and lanes.at(2) decides.
            arrived[lanes.at(path.section(QStringLiteral("&n="), 1).toInt()) == 'c'] << path;
        }
        QStringList expected[2];
        for (int i = 0; i < commands.size(); ++i)
            expected[lanes.at(i) == 'c'] << commands.at(i) + QStringLiteral("&n=%1").arg(i);
        // Compared unsorted: a lost read, one sent twice or one out of turn each fails here.
        QCOMPARE(arrived[0], expected[0]);
        // Sorted on both sides, since a control command that had to be sent again may arrive after
        // later ones. Losses and duplicates still show.
        arrived[1].sort();
        expected[1].sort();
        QCOMPARE(arrived[1], expected[1]);
        for (const auto &s : qAsConst(conn.seen))
            QCOMPARE(s.status, 200);
        QCOMPARE(errors.count(), 0);
    }
    QCOMPARE(conn.queuedRequests(), 0);
}

// The fixed headers in their order; Accept-Language is sent empty, not as the machine's languages.
void tst_HttpConnection::headerOrder()
{
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const tsHttpRequest &) { return tcFakeHttpServer::response(200); });
    tcProbe conn(makeNode(server.port()));
    conn.sendHTTPCmd(QStringLiteral("echo"));
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 1, 10000);
    QList<QByteArray> names;
    // A value no server would see, so a header that is absent is told apart from one that is there
    // but empty.
    QByteArray language = "missing";
    for (const QByteArray &h : server.requests.at(0).headers) {
        const int colon = h.indexOf(':');
        // Header names are not case-sensitive, so they are compared in lower case.
        names << h.left(colon).toLower();
        if (names.last() == "accept-language")
            language = h.mid(colon + 1).trimmed();
    }
    // Only the first five are fixed; whatever follows them is left open.
    QCOMPARE(names.mid(0, 5),
             (QList<QByteArray>{"connection", "accept-language", "accept-encoding", "user-agent", "host"}));
    // Qt adds an Accept-Language from the system locale when a request brings none. Exactly one,
    // and empty, shows that the connection's own header took its place.
    QCOMPARE(names.count("accept-language"), 1);
    QCOMPARE(language, QByteArray());
}

// Control commands go out when given, each on a connection opened after the one before's,
// whatever the unanswered ones do: a Stop beside its held move, the next press beside a held
// Stop, go-tos beside held go-tos, all beside a held read; with a body or without.
void tst_HttpConnection::controlBesideUnanswered_data()
{
    QTest::addColumn<QList<int>>("commands"); // ePTZCmd codes, channel 2 of site 1
    QTest::addColumn<QList<int>>("held");     // indices whose answer the device holds back
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("heldRead");
    // Two full presses. With the first move and its Stop both held, the second press must still
    // get through.
    const QList<int> pressRelease{ePTZ_Up, ePTZ_Stop, ePTZ_Left, ePTZ_Stop};
    QTest::newRow("stop beside its move, post") << QList<int>{ePTZ_Up, ePTZ_Stop} << QList<int>{0} << true << false;
    QTest::newRow("stop beside its move, get") << QList<int>{ePTZ_Up, ePTZ_Stop} << QList<int>{0} << false << false;
    QTest::newRow("next press beside a stop") << pressRelease << QList<int>{0, 1} << true << false;
    QTest::newRow("go-tos beside go-tos")
        << QList<int>{ePTZ_GoToPreset, ePTZ_GoToPreset, ePTZ_GoToPreset} << QList<int>{0, 1, 2} << true << false;
    // No control command is held here; the obstacle is a read that was sent before them and never
    // completes.
    QTest::newRow("beside a held read") << pressRelease << QList<int>{} << false << true;
}

void tst_HttpConnection::controlBesideUnanswered()
{
    QFETCH(QList<int>, commands);
    QFETCH(QList<int>, held);
    QFETCH(bool, post);
    QFETCH(bool, heldRead);
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const tsHttpRequest &) { return tcFakeHttpServer::response(200, {}, QByteArray(100, ' ')); });
    // Index and command code together make each path unique, so the answer of one Stop can be held
    // while another with the same code is answered.
    auto path = [](int anIndex, int anCommand) { return QStringLiteral("ptz?n=%1&c=%2").arg(anIndex).arg(anCommand); };
    for (int i : held)
        server.setDeliveryFor(QByteArray("/") + path(i, commands.at(i)).toLatin1(), tcFakeHttpServer::eStall);
    server.setDeliveryFor("/search", tcFakeHttpServer::eStall);
    tcProbe conn(makeNode(server.port()));
    if (heldRead) {
        conn.sendHTTPCmd(QStringLiteral("search?day=1"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    }
    // Counts the held read when there is one, so that the commands' positions in the server's log
    // can be worked out from here.
    const int before = server.requests.size();
    for (int i = 0; i < commands.size(); ++i) {
        conn.sendControlCmd(path(i, commands.at(i)), post, post ? QByteArray("<?xml?><ptz/>") : QByteArray(),
                            HttpConnection::ptzTag(ePTZCmd(commands.at(i)), 1, 2));
        // The next command is given only after this one has arrived. A command that waited for a
        // held answer would never get here, and the wait would time out.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), before + i + 1, 10000);
    }
    QStringList arrived;
    for (int i = 0; i < commands.size(); ++i) {
        const tsHttpRequest &r = server.requests.at(before + i);
        arrived << QString::fromLatin1(r.target.mid(1));
        // The fake server's connection numbers must rise from one command to the next: no command
        // reuses an earlier connection, not even one whose answer is complete.
        if (i > 0)
            QVERIFY(r.connection > server.requests.at(before + i - 1).connection);
    }
    QStringList given;
    for (int i = 0; i < commands.size(); ++i)
        given << path(i, commands.at(i));
    QCOMPARE(arrived, given);
    // The held ones are still unanswered; the others were answered.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), commands.size() - held.size(), 10000);
    // Reads the index back out of the path: "ptz?n=1&c=5" gives "1&c" as the part after the first
    // equals sign, then "1" before the ampersand. None of the held indices may have been answered.
    for (const auto &s : qAsConst(conn.seen))
        QVERIFY2(!held.contains(s.request.section('=', 1, 1).section('&', 0, 0).toInt()), qPrintable(s.request));
}

// A device slow to take a move's body: its Stop is not sent until the move is written, and a
// press let go of meanwhile sends nothing; then the Stop follows on a connection of its own.
void tst_HttpConnection::stopWaitsUntilItsMoveIsWritten()
{
    // Declared before the server, so they outlive it: the handlers below keep references to these
    // lists.
    QList<QTcpSocket *> sockets;
    QList<QByteArray> received;
    bool reading = false;
    QTcpServer server;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        // A single newConnection signal may stand for several waiting connections, hence the loop.
        while (QTcpSocket *s = server.nextPendingConnection()) {
            const int index = sockets.size();
            sockets << s;
            received << QByteArray();
            // The first takes no more than its buffer until it is let read.
            if (index == 0)
                s->setReadBufferSize(64 * 1024);
            // The index is copied, as each socket has its own; the lists and the flag are shared
            // by reference, so setting "reading" later takes effect here.
            connect(s, &QTcpSocket::readyRead, this, [&, s, index] {
                if (index > 0 || reading)
                    received[index] += s->readAll();
            });
        }
    });
    QVERIFY(server.listen(QHostAddress::LocalHost));
    tcProbe conn(makeNode(server.serverPort()));
    // Far more than the 64 KiB read buffer and the system's socket buffers hold together. The
    // client therefore cannot finish writing the move until the server starts to read.
    const QByteArray big(32 * 1024 * 1024, 'm');
    conn.sendControlCmd(QStringLiteral("ptz?up"), true, big, HttpConnection::ptzTag(ePTZ_Up, 1, 2));
    QTRY_COMPARE_WITH_TIMEOUT(sockets.size(), 1, 10000);
    conn.sendControlCmd(QStringLiteral("ptz?stop"), true, "<s/>", HttpConnection::ptzTag(ePTZ_Stop, 1, 2));
    // The move itself is out and does not count as queued; the Stop is the one waiting.
    QCOMPARE(conn.queuedRequests(), 1);
    // Pressed and let go of before it could go out: neither the move nor its Stop is sent.
    conn.sendControlCmd(QStringLiteral("ptz?left"), true, "<l/>", HttpConnection::ptzTag(ePTZ_Left, 1, 2));
    QCOMPARE(conn.queuedRequests(), 2);
    // This Stop meets a move that was never sent, so both disappear. What stays in the queue is
    // the first Stop, which belongs to the move under way.
    conn.sendControlCmd(QStringLiteral("ptz?stop2"), true, "<s/>", HttpConnection::ptzTag(ePTZ_Stop, 1, 2));
    QCOMPARE(conn.queuedRequests(), 1);
    // Time for a wrongly early Stop to open a second connection.
    QTest::qWait(300);
    QCOMPARE(sockets.size(), 1);
    reading = true;
    // Zero lifts the limit on the buffer.
    sockets.at(0)->setReadBufferSize(0);
    // Read by hand once: the data already buffered was announced while "reading" was false, and no
    // further signal is due for it.
    received[0] += sockets.at(0)->readAll();
    // Headers come on top, so at least the body's size must arrive.
    QTRY_VERIFY_WITH_TIMEOUT(received.at(0).size() >= big.size(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sockets.size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(received.at(1).contains("<s/>"), 10000);
    QVERIFY(received.at(0).startsWith("POST /ptz?up "));
    // The blank after the path matters: it tells this Stop from "stop2", which must not be sent.
    QVERIFY(received.at(1).startsWith("POST /ptz?stop "));
    QCOMPARE(conn.queuedRequests(), 0);
    // A last pause to show that the cancelled pair does not turn up late on a third connection.
    QTest::qWait(200);
    QCOMPARE(sockets.size(), 2);
}

// Six unanswered commands fill the lane. Preset sets are waited for: a press let go of
// meanwhile sends nothing, and a stopped tour's go-to waiting there is dropped. Moves and
// Stops that later ones of their channel took over are given up for the next press, which
// goes at once.
void tst_HttpConnection::fullControlLane()
{
    tcFakeHttpServer server;
    QVERIFY(holdAnswers(server));
    tcProbe conn(makeNode(server.port()));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    // Tagged for site 1, channel 2 throughout, which is what the two dropQueuedGotos() calls are
    // measured against.
    auto give = [&conn](const QString &asPath, ePTZCmd aeCommand) {
        conn.sendControlCmd(asPath, false, QByteArray(), HttpConnection::ptzTag(aeCommand, 1, 2));
    };
    // Preset sets may not be given up in favour of a later command, so these keep their places for
    // the rest of this part.
    for (int i = 0; i < HttpConnection::kMaxControlOut; ++i)
        give(QStringLiteral("preset?set=%1").arg(i), ePTZ_SetPreset);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), HttpConnection::kMaxControlOut, 10000);
    give(QStringLiteral("ptz?up"), ePTZ_Up);
    QCOMPARE(conn.queuedRequests(), 1);
    // Cancels the queued move and is itself not queued, so the count goes from 1 back to 0.
    give(QStringLiteral("ptz?stop"), ePTZ_Stop);
    QCOMPARE(conn.queuedRequests(), 0);
    give(QStringLiteral("preset?goto=3"), ePTZ_GoToPreset);
    QCOMPARE(conn.queuedRequests(), 1);
    conn.dropQueuedGotos(1, 3); // another channel's tour
    QCOMPARE(conn.queuedRequests(), 1);
    // The right channel this time. A go-to sent after its tour was stopped would move the camera
    // on its own.
    conn.dropQueuedGotos(1, 2);
    QCOMPARE(conn.queuedRequests(), 0);
    // Neither the cancelled press nor the dropped go-to may reach the server afterwards.
    QTest::qWait(200);
    QCOMPARE(server.requests.size(), HttpConnection::kMaxControlOut);

    // The second half has its own server and connection, because the first lane stays full.
    tcFakeHttpServer held;
    QVERIFY(holdAnswers(held));
    tcProbe steer(makeNode(held.port()));
    QSignalSpy steerErrors(&steer, &HttpConnection::sig_connError);
    // Four presses with their Stops are eight commands, two more than the lane holds, and none is
    // answered. The fourth press is the seventh command and gets a place only because older,
    // superseded ones are given up.
    const QList<ePTZCmd> presses{ePTZ_Up, ePTZ_Left, ePTZ_Down, ePTZ_Right};
    for (int i = 0; i < presses.size(); ++i) {
        steer.sendControlCmd(QStringLiteral("ptz?move=%1").arg(i), false, QByteArray(),
                             HttpConnection::ptzTag(presses.at(i), 1, 2));
        // Press i is request number 2i+1 and its Stop number 2i+2, so each arrival is confirmed
        // before the next command is given.
        QTRY_COMPARE_WITH_TIMEOUT(held.requests.size(), 2 * i + 1, 10000);
        steer.sendControlCmd(QStringLiteral("ptz?stop=%1").arg(i), false, QByteArray(),
                             HttpConnection::ptzTag(ePTZ_Stop, 1, 2));
        QTRY_COMPARE_WITH_TIMEOUT(held.requests.size(), 2 * i + 2, 10000);
    }
    QCOMPARE(QString::fromLatin1(held.requests.last().target), QStringLiteral("/ptz?stop=3"));
    QCOMPARE(steer.queuedRequests(), 0);
    // Giving up a superseded command is the connection's own decision and is not reported as an
    // error.
    QCOMPARE(steerErrors.count(), 0);
    QCOMPARE(errors.count(), 0);
}

// A challenged move is not sent again once its Stop has been given: only the Stop gets its
// login and reaches the device (lighttpd's Digest).
void tst_HttpConnection::releasedMoveNotResent()
{
    tcProbe conn(makeNode(mnDigest));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    mPeer.clearRequestLog();
    // Both commands are given before the event loop runs. When the 401 to the move comes in, its
    // Stop is therefore already known.
    conn.sendControlCmd(QStringLiteral("echo?up"), true, "<?xml?><up/>", HttpConnection::ptzTag(ePTZ_Up, 1, 2));
    conn.sendControlCmd(QStringLiteral("echo?stop"), true, "<?xml?><stop/>", HttpConnection::ptzTag(ePTZ_Stop, 1, 2));
    // The log holds what got past the login, so requests that were only challenged do not appear
    // in it.
    QTRY_COMPARE_WITH_TIMEOUT(mPeer.requestLog(), QStringList{"echo?stop"}, 10000);
    // Once nothing is busy, a late resend of the move can be ruled out, and the log is compared a
    // second time.
    QTRY_VERIFY_WITH_TIMEOUT(!conn.isBusy(), 10000);
    QCOMPARE(mPeer.requestLog(), QStringList{"echo?stop"});
    // The next press goes out with the login at once.
    conn.sendControlCmd(QStringLiteral("echo?left"), true, "<?xml?><left/>", HttpConnection::ptzTag(ePTZ_Left, 1, 2));
    // Sent with the login learned by the Stop, so it adds a single entry.
    QTRY_COMPARE_WITH_TIMEOUT(mPeer.requestLog().size(), 2, 10000);
    QCOMPARE(mPeer.requestLog().last(), QStringLiteral("echo?left"));
    QCOMPARE(errors.count(), 0);
}

// A pan's Stop (a GET) the device read and closed on without a reply byte goes once more only by
// the connection's rule, never by the network layer: unless a later command of its channel moved,
// stopped or took the pan to a preset, and not while that would end a later move under way.
void tst_HttpConnection::droppedStopResent_data()
{
    QTest::addColumn<int>("next");    // the command given right after the Stop
    QTest::addColumn<int>("channel"); // its channel; the Stop's is 2
    QTest::addColumn<int>("axes");    // a Stop's axes when not all, else -1
    QTest::addColumn<int>("stops");   // times the pan's Stop arrives
    // Two arrivals mean the dropped Stop was sent again; one means it was left at the first.
    QTest::newRow("nothing") << -1 << 2 << -1 << 2;
    QTest::newRow("preset set") << int(ePTZ_SetPreset) << 2 << -1 << 2;
    QTest::newRow("auto focus") << int(ePTZ_AutoFocus) << 2 << -1 << 2;
    // A Stop tagged with no axis, or with the zoom alone, does not end the pan. The dropped Stop
    // is still needed in both rows.
    QTest::newRow("Stop of no axis") << int(ePTZ_Stop) << 2 << 0 << 2;
    QTest::newRow("Stop of the zoom") << int(ePTZ_Stop) << 2 << int(ePtzZoom) << 2;
    QTest::newRow("move of another channel") << int(ePTZ_Left) << 3 << -1 << 2;
    // The new move has taken over the pan. A repeated Stop would arrive after it and halt what the
    // operator has just started.
    QTest::newRow("move") << int(ePTZ_Left) << 2 << -1 << 1;
    QTest::newRow("Stop") << int(ePTZ_Stop) << 2 << -1 << 1;
    QTest::newRow("go-to") << int(ePTZ_GoToPreset) << 2 << -1 << 1;
    // Sent again it would end the zoom too: it waits for the zoom's own Stop.
    QTest::newRow("zoom under way") << int(ePTZ_ZoomIn) << 2 << -1 << 1;
}

void tst_HttpConnection::droppedStopResent()
{
    QFETCH(int, next);
    QFETCH(int, channel);
    QFETCH(int, axes);
    QFETCH(int, stops);
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    int dropped = 0;
    server.setHandler([&dropped](const tsHttpRequest &r) {
        // An empty answer stands for the dropped reply. The counter goes up only for paths that
        // start with "/ptz?stop", so the first such request is dropped and its repeat is answered;
        // "ptz?next" is not touched even when it is a Stop.
        if (r.target.startsWith("/ptz?stop") && dropped++ == 0)
            return QByteArray();
        return tcFakeHttpServer::response(200, {}, "<ok/>");
    });
    tcProbe conn(makeNode(server.port()));
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    auto give = [&](const QString &asPath, ePTZCmd aeCommand, int anChannel, int anAxes) {
        tsPtzTag tag = HttpConnection::ptzTag(aeCommand, 1, anChannel);
        // A value of 0 is a real choice, a Stop of no axis; only a negative one leaves the axes as
        // ptzTag() set them.
        if (anAxes >= 0)
            tag.axes = anAxes;
        conn.sendControlCmd(asPath, false, QByteArray(), tag);
    };
    give(QStringLiteral("ptz?up"), ePTZ_Up, 2, -1);
    // The move must have arrived before its Stop is given: a move still waiting would be cancelled
    // together with the Stop and neither would be sent.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    give(QStringLiteral("ptz?stop"), ePTZ_Stop, 2, -1);
    // Given before the event loop runs again, so the connection does not know yet that the Stop is
    // going to be dropped.
    if (next >= 0)
        give(QStringLiteral("ptz?next"), ePTZCmd(next), channel, axes);
    // The count covers the move, the Stop and the other command if there is one. The repeat is not
    // counted in; it is isBusy() turning false that says none is still to come.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests.size() >= 2 + (next >= 0 ? 1 : 0) && !conn.isBusy(), 10000);
    QStringList arrived;
    for (const tsHttpRequest &r : qAsConst(server.requests))
        arrived << QString::fromLatin1(r.target.mid(1));
    QCOMPARE(arrived.count(QStringLiteral("ptz?stop")), stops);
    // The other command goes out exactly once, whatever happens to the Stop beside it.
    QCOMPARE(arrived.count(QStringLiteral("ptz?next")), next >= 0 ? 1 : 0);
    // Once more after the other command.
    if (stops == 2 && next >= 0)
        QVERIFY(arrived.lastIndexOf(QStringLiteral("ptz?stop")) > arrived.indexOf(QStringLiteral("ptz?next")));
    QCOMPARE(errors.count(), 0);
}

// Requests dropped by a disconnect, in flight or waiting their turn, reach their listener.
void tst_HttpConnection::disconnectDropsRequests()
{
    tcFakeHttpServer server;
    QVERIFY(holdAnswers(server));
    tcProbe conn(makeNode(server.port()));
    // Makes it a test object, which does not report to the connection manager; no fake manager is
    // set up in this test.
    conn.mbTest = true;
    QSignalSpy snapshots(&conn, &HttpConnection::sig_gotSnapshot);
    tcFakeSearchListener listener;
    auto search = [&](int anMode) {
        auto s = tpSearchReq::create();
        s->mode = anMode;
        s->listener = &listener;
        return s;
    };
    // The probe's own "echo" goes out first and is held by the server. The three commands after it
    // have to wait, which gives one request at the server and three in the queue.
    conn.tryConnect(false);
    conn.sendHTTPCmd(QStringLiteral("search?a"), false, search(RecordingSearch::eRecordingDays));
    conn.sendHTTPCmd(QStringLiteral("search?b"), false, search(RecordingSearch::eRecordingDays));
    conn.sendHTTPCmd(QStringLiteral("thumb"), false, search(RecordingSearch::eSnapshot));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QCOMPARE(conn.queuedRequests(), 3);
    conn.disConnect();
    // The two day searches fail through their listener. The snapshot search does not: it is
    // reported by sig_gotSnapshot with an empty picture, so whoever asked for it stops waiting.
    QCOMPARE(listener.mFailed.size(), 2);
    QCOMPARE(listener.mErrors, (QStringList{"Disconnected", "Disconnected"}));
    QCOMPARE(snapshots.count(), 1);
    QVERIFY(snapshots.at(0).at(0).value<tsSnapshotRequest>().mimgPicture.isNull());
    QCOMPARE(conn.queuedRequests(), 0);
    // The aborted request still winds down in the event loop. It must neither fail a search a
    // second time nor appear as a handled reply.
    QTest::qWait(100);
    QCOMPARE(listener.mFailed.size(), 2);
    QVERIFY(listener.mCompleted.isEmpty());
    QVERIFY(conn.seen.isEmpty());
    QCOMPARE(server.requests.size(), 1);
}

// Failures in a row wait 10, 30, 40, 50 units; after a success a tick ends the
// series and the next failure waits 10 again.
void tst_HttpConnection::retryBackoff()
{
    // Nothing listens on this port, so each attempt is refused at once and the series runs
    // quickly.
    const quint16 closed = cqFreeLoopbackPort();
    auto node = makeNode(closed);
    tcProbe conn(node);
    // The waits of 10, 30, 40 and 50 units become 20, 60, 80 and 100 ms; dividing by 2 below turns
    // them back into units.
    conn.setRetryUnitMs(2);
    QList<int> waits;
    connect(&conn, &HttpConnection::sig_connError, &conn, [&] {
        // Read one turn of the event loop later, when the code that sent the signal has finished
        // and the timer holds the wait for this failure.
        QTimer::singleShot(0, &conn, [&] { waits.append(conn.retryTimerMs() / 2); });
    });
    conn.tryConnect(true);
    QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 4, 10000);
    QCOMPARE(waits.mid(0, 4), (QList<int>{10, 30, 40, 50}));

    // Changed on the node while the connection keeps retrying: the next attempt has to take the
    // port from there.
    node->setWebPort(mnPlain);
    QTRY_VERIFY_WITH_TIMEOUT(conn.isConnected(), 10000);
    // A success alone leaves the timer running; its next tick finds the connection up and ends the
    // series. Without waiting for that, the next failure could still count as part of the old one.
    QTRY_VERIFY_WITH_TIMEOUT(!conn.isRetryArmed(), 10000);
    QCOMPARE(conn.retryInterval(), 10);

    node->setWebPort(closed);
    waits.clear();
    conn.sendHTTPCmd(QStringLiteral("echo"));
    QTRY_VERIFY_WITH_TIMEOUT(!waits.isEmpty(), 10000);
    // Not 30 or more: the earlier failures no longer count.
    QCOMPARE(waits.first(), 10);
}

void tst_HttpConnection::disconnect()
{
    // Takes the place of the real connection manager and records the calls made to it. It is
    // declared first so that it outlives the connections that report to it.
    tcFakeNodeEnv env;
    tcProbe conn(makeNode(mnPlain));
    conn.setRetryUnitMs(1000);
    conn.disConnect(); // already disconnected: nothing
    // The manager must not be told of a disconnect that changed nothing.
    QVERIFY(env.mpConnections->mConnectedCalls.isEmpty());
    QCOMPARE(conn.state(), eHttpDisconnected);

    conn.tryConnect(true);
    QTRY_VERIFY_WITH_TIMEOUT(conn.isConnected(), 10000);
    conn.disConnect();
    QCOMPARE(env.mpConnections->mConnectedCalls.size(), 1);
    QCOMPARE(env.mpConnections->mConnectedCalls.at(0).node, QStringLiteral("rec"));
    QVERIFY(!env.mpConnections->mConnectedCalls.at(0).connected);
    // The connection was opened with retries on, so the manager hears that it is down but will be
    // tried again.
    QVERIFY(env.mpConnections->mConnectedCalls.at(0).retry);
    QCOMPARE(conn.state(), eHttpWaitingRetry);
    // The first wait of 10 units at 1000 ms each.
    QCOMPARE(conn.retryTimerMs(), 10 * 1000);

    // A test object does not tell the manager; with retries off it stays disconnected.
    tcProbe probe(makeNode(mnPlain));
    probe.mbTest = true;
    probe.tryConnect(false);
    QTRY_VERIFY_WITH_TIMEOUT(probe.isConnected(), 10000);
    probe.disConnect();
    QCOMPARE(env.mpConnections->mConnectedCalls.size(), 1);
    QCOMPARE(probe.state(), eHttpDisconnected);
    QVERIFY(!probe.isRetryArmed());
}

namespace {
// Stands in for the DDNS service by acting as its HTTP proxy. The resolver's settings are static
// and shared by all connections, so the destructor puts them back; otherwise a later test would
// look names up through a server that is gone.
struct tsDdnsService
{
    tcFakeHttpServer server;
    // Where the redirect points. The handler reads it when a request comes in, so it may be set
    // after setUp(). Left empty, the lookup gets a 404 and fails.
    QByteArray location;
    bool setUp()
    {
        if (!server.listen())
            return false;
        server.setHandler([this](const tsHttpRequest &) {
            if (location.isEmpty())
                return tcFakeHttpServer::response(404);
            // A lookup is answered by a redirect whose target is the device's current address and
            // port.
            return tcFakeHttpServer::response(302, {"Location: " + location});
        });
        // A name cached earlier would be answered without asking this server.
        tcDDNSResolver::clearCache();
        tcDDNSResolver::setServiceDomain(QStringLiteral("ddns.test"));
        // As the proxy gets the whole request, the invented domain never has to be resolved by
        // DNS.
        tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", server.port()));
        return true;
    }
    ~tsDdnsService()
    {
        tcDDNSResolver::setServiceProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        tcDDNSResolver::clearCache();
    }
};

// A node known by its DDNS name alone. Port 0 and an empty address make sure that what the
// connection uses in the end came from the lookup.
QSharedPointer<tcFakeNetNode> ddnsNode()
{
    auto node = makeNode(0);
    node->setHostType(1);
    node->setDdnsName(QStringLiteral("cam1"));
    node->setIpAddr(QString());
    return node;
}
} // namespace

// Commands deferred behind the DDNS lookup keep their body, method and search; all go out but
// a press let go of meanwhile.
void tst_HttpConnection::ddnsDeferral()
{
    tsDdnsService ddns;
    QVERIFY(ddns.setUp());
    // Redirects to the shared lighttpd, so the deferred commands land in its request log.
    ddns.location = QStringLiteral("http://127.0.0.1:%1/").arg(mnPlain).toUtf8();
    auto node = ddnsNode();
    tcProbe conn(node);
    QSignalSpy hostIp(&conn, &HttpConnection::sig_gotHostIp);
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create();
    search->mode = RecordingSearch::eRecordingDays;
    search->listener = &listener;
    mPeer.clearRequestLog();
    conn.sendHTTPCmd(QStringLiteral("echo?first"), true, tpSearchReq(), "<?xml?><a/>");
    conn.sendHTTPCmd(QStringLiteral("echo?second"), false, search);
    // Has no PTZ tag, so the Stop given further down does not cancel it.
    conn.sendControlCmd(QStringLiteral("echo?ptz"), true, "<?xml?><p/>");
    // Pressed and let go of before the name resolved: neither the move nor its Stop goes out.
    conn.sendControlCmd(QStringLiteral("echo?up"), true, "<?xml?><u/>", HttpConnection::ptzTag(ePTZ_Up, 1, 2));
    conn.sendControlCmd(QStringLiteral("echo?stop"), true, "<?xml?><s/>", HttpConnection::ptzTag(ePTZ_Stop, 1, 2));
    // Five commands have been given and none is sent yet; the connection is waiting for the name.
    QCOMPARE(conn.state(), eHttpGettingDdns);
    QVERIFY(conn.isActive());
    // Three of five: the tagged move and its Stop have cancelled each other in the queue.
    QTRY_COMPARE_WITH_TIMEOUT(conn.seen.size(), 3, 10000);
    // One lookup serves all the commands that waited for it.
    QCOMPARE(hostIp.count(), 1);
    QCOMPARE(hostIp.at(0).at(1).toInt(), int(mnPlain));
    // The address found is written back to the node, where it was empty before.
    QCOMPARE(node->ipAddr(), QStringLiteral("127.0.0.1"));
    QStringList log = mPeer.requestLog();
    // Reads and control commands travel in separate lanes, so their order against each other is
    // not fixed.
    log.sort();
    QCOMPARE(log, (QStringList{"echo?first", "echo?ptz", "echo?second"}));
    for (const auto &s : qAsConst(conn.seen)) {
        const QJsonObject env = QJsonDocument::fromJson(s.body).object();
        if (s.request == QLatin1String("echo?first") || s.request == QLatin1String("echo?ptz")) {
            QCOMPARE(env.value("REQUEST_METHOD").toString(), QStringLiteral("POST"));
            // The two POST bodies differ, so commands that swapped their bodies while waiting
            // would be noticed.
            QCOMPARE(env.value("BODY").toString(),
                     s.request.endsWith("ptz") ? QStringLiteral("<?xml?><p/>") : QStringLiteral("<?xml?><a/>"));
        } else {
            QCOMPARE(env.value("REQUEST_METHOD").toString(), QStringLiteral("GET"));
        }
    }
    // A cached name is sent at once.
    tcProbe second(ddnsNode());
    second.sendHTTPCmd(QStringLiteral("echo?third"));
    // Straight to posted, without the wait for the name in between.
    QCOMPARE(second.state(), eHttpCommandPosted);
    QTRY_COMPARE_WITH_TIMEOUT(second.seen.size(), 1, 10000);
}

// A failed lookup fails the waiting searches, is reported and arms the retry.
void tst_HttpConnection::ddnsFailure()
{
    tsDdnsService ddns;
    // The location stays empty, so the service answers the lookup with a 404.
    QVERIFY(ddns.setUp());
    tcProbe conn(ddnsNode());
    conn.setRetryUnitMs(1000);
    QSignalSpy errors(&conn, &HttpConnection::sig_connError);
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create();
    search->mode = RecordingSearch::eRecordingDays;
    search->listener = &listener;
    // This command and the search after it both wait for the same lookup, and its failure must
    // still be one error.
    conn.tryConnect(true);
    conn.sendHTTPCmd(QStringLiteral("echo?s"), false, search);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    QCOMPARE(errors.at(0).at(1).toInt(), 400);
    QCOMPARE(listener.mFailed.size(), 1);
    // The search is failed with the same text that the connection reports, so the operator sees
    // the actual cause.
    QCOMPARE(listener.mErrors.at(0), errors.at(0).at(0).toString());
    QCOMPARE(conn.state(), eHttpWaitingRetry);
    QVERIFY(!conn.isActive());
    // Neither command ever became a request.
    QVERIFY(conn.seen.isEmpty());
}

void tst_HttpConnection::pendingSearch()
{
    // Holding, starting and failing a search touch neither the node nor the network, so a null
    // node will do.
    tcProbe conn{tpNetNode()};
    tcFakeSearchListener first, second, third;
    auto search = [](tcFakeSearchListener *apListener) {
        auto s = tpSearchReq::create();
        s->listener = apListener;
        return s;
    };
    const tpSearchReq a = search(&first), b = search(&second), c = search(&third);
    // One search at most is held. A newer one pushes out the older, whose listener has to be told
    // or it would wait for ever.
    conn.holdSearch(a);
    conn.holdSearch(a); // the same search again replaces nothing
    QVERIFY(first.mErrors.isEmpty());
    conn.holdSearch(b);
    QCOMPARE(first.mErrors, QStringList{"Replaced by a newer search"});
    conn.startPendingSearch();
    // The request that was replaced must not start, only the one held last.
    QCOMPARE(conn.started, QList<tpSearchReq>{b});
    QVERIFY(!conn.hasPendingSearch());
    conn.startPendingSearch(); // nothing waits: nothing starts
    QCOMPARE(conn.started.size(), 1);
    conn.holdSearch(c);
    conn.failPendingSearch(QStringLiteral("No site list"));
    // The first call already let go of the search, so its listener hears nothing the second time.
    conn.failPendingSearch(QStringLiteral("again"));
    QCOMPARE(third.mErrors, QStringList{"No site list"});
    QVERIFY(second.mErrors.isEmpty() && second.mCompleted.isEmpty());
    QVERIFY(!conn.hasPendingSearch());
}

void tst_HttpConnection::coverage_data()
{
    QTest::addColumn<int>("startSecs"); // after local midnight
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mapSize"); // size of the map before
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<int>("bit");
    // A slot is 15 seconds, and 6000 of them make 25 hours. Seconds 10 to 30 touch slots 0 and 1;
    // second 30 itself would begin slot 2 and is no longer part of it.
    QTest::newRow("10 s, len 20") << 10 << 20 << 1 << 6000 << QList<int>{0, 1} << 1;
    // Ends exactly at second 15, so slot 1 stays clear. Type 2 sets the value 2 and type 3 below
    // sets 4: the types from 1 up each have a bit of their own.
    QTest::newRow("10 s, len 5") << 10 << 5 << 2 << 6000 << QList<int>{0} << 2;
    // 24:59:50 is second 89990, which falls in slot 5999. The hour that follows lies past the map
    // and is cut off.
    QTest::newRow("last slot") << 24 * 3600 + 59 * 60 + 50 << 3600 << 3 << 6000 << QList<int>{5999} << 4;
    // A segment of another clock's day reaching past the client's midnight shows from midnight on.
    QTest::newRow("begun before midnight") << -1 << 60 << 1 << 6000 << QList<int>{0, 1, 2, 3} << 1;
    // Ends at second -1, so nothing is left to show. Rounding the negative start towards zero
    // would wrongly mark slot 0.
    QTest::newRow("ended before midnight") << -61 << 60 << 1 << 6000 << QList<int>{} << 1;
    // 25 hours is second 90000, which would be slot 6000, the first one outside. The map must not
    // grow for it.
    QTest::newRow("after the map") << 25 * 3600 << 60 << 1 << 6000 << QList<int>{} << 1;
    // Seconds 60 to 90 are slots 4 and 5, so a map of 2 grows to 6. Type 0 has no bit, and the new
    // slots stay zero.
    QTest::newRow("type 0 grows a short map") << 60 << 30 << 0 << 2 << QList<int>{4, 5} << 0;
    // Starts at second 89980, in slot 5998. Start plus length does not fit into 32 bits, so the
    // end has to be limited without wrapping round to a negative value.
    QTest::newRow("huge length stops at the end") << 25 * 3600 - 20 << 0x7fffffff << 1 << 6000 << QList<int>{5998, 5999} << 1;
}

void tst_HttpConnection::coverage()
{
    QFETCH(int, startSecs);
    QFETCH(int, len);
    QFETCH(int, type);
    QFETCH(int, mapSize);
    QFETCH(QList<int>, marked);
    QFETCH(int, bit);
    const QDateTime day(QDate(2026, 6, 10), QTime(0, 0));
    RecordingSegmentRecord seg;
    seg.start = day.addSecs(startSecs);
    seg.len = len;
    seg.type = type;
    QByteArray map(mapSize, '\0');
    // The return value has one bit per day of the month, counted from 0: the 10th gives 1 << 9.
    QCOMPARE(HttpConnection::addPlaybackDays(map, {seg}, day), 1 << 9);
    // The map grows just far enough for the last marked slot and never shrinks.
    QCOMPARE(map.size(), qMax(mapSize, marked.isEmpty() ? 0 : marked.last() + 1));
    for (int i = 0; i < map.size(); ++i)
        QCOMPARE(int(map.at(i)), marked.contains(i) ? bit : 0);
}

void tst_HttpConnection::dayBits()
{
    QByteArray map(6000, '\0');
    RecordingSegmentRecord seg;
    // The day's bit is returned even when the segment has no start time or, as in the next call,
    // when there is no segment. The 1st gives bit 0 and the 31st bit 30, which still fits into an
    // int.
    QCOMPARE(HttpConnection::addPlaybackDays(map, {seg}, QDateTime(QDate(2026, 1, 1), QTime(0, 0))), 1);
    QCOMPARE(HttpConnection::addPlaybackDays(map, {}, QDateTime(QDate(2026, 1, 31), QTime(0, 0))), 1 << 30);
    QCOMPARE(map, QByteArray(6000, '\0')); // a segment without start marks nothing

    // Sub-segments are marked with their own type inside the outer one.
    const QDateTime day(QDate(2026, 6, 10), QTime(0, 0));
    RecordingSegmentRecord outer;
    outer.start = day.addSecs(60);
    outer.len = 60;
    outer.type = 1;
    // Seconds 75 to 85 lie entirely in slot 5, inside the outer segment's slots 4 to 7.
    RecordingSegmentRecord motion;
    motion.start = day.addSecs(75);
    motion.len = 10;
    motion.type = 2;
    outer.subSegments.append(motion);
    RecordingSegmentRecord copy(outer);
    // Emptied after copying, to show that the copy holds its own list of sub-segments.
    outer.subSegments.clear();
    QCOMPARE(copy.subSegments.size(), 1);
    HttpConnection::addPlaybackDays(map, {copy}, day);
    // Slots 3 to 8: clear, then 1, 3, 1, 1 for slots 4 to 7, then clear. Slot 5 holds 3 because
    // the motion bit 2 is added to the outer segment's 1 and does not replace it.
    QCOMPARE(map.mid(3, 6), QByteArray::fromHex("000103010100"));
}

void tst_HttpConnection::factory_data()
{
    QTest::addColumn<QString>("series");
    // An empty class name means that no connection may be made for the series.
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("duke") << "duke" << QByteArray("DukeConnection");
    QTest::newRow("eric") << "eric" << QByteArray("EricConnection");
    // Series names are matched with their case, so the capital letter alone makes this one
    // unknown.
    QTest::newRow("Tank (capital)") << "Tank" << QByteArray();
    QTest::newRow("none") << "none" << QByteArray();
    QTest::newRow("jenny") << "jenny" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("tank without its library") << "tank" << QByteArray();
}

void tst_HttpConnection::factory()
{
    QFETCH(QString, series);
    QFETCH(QByteArray, className);
    auto node = makeNode(mnPlain);
    node->mstrSeries = series;
    const tpDVConnection made = DVConnection::create(node);
    if (className.isEmpty()) {
        QVERIFY(!made);
        return;
    }
    QVERIFY(made);
    // Taken from the meta-object, so it names the class actually built and not the base class
    // pointer that create() returns.
    QCOMPARE(made->metaObject()->className(), className.constData());
    QCOMPARE(made->node(), tpNetNode(node));
    QCOMPARE(made->state(), eHttpDisconnected);
    if (series != QLatin1String("duke"))
        return;
    // A new connection claims no PTZ, and no preset limit, until it has heard from the device.
    QVERIFY(!made->mbPtz);
    QCOMPARE(made->mnPtzMaxGoto, -1);
    // The duke family has no recording search: nothing is sent, the listener hears so at once.
    tcFakeSearchListener listener;
    auto search = tpSearchReq::create();
    search->listener = &listener;
    made->startSearch(search);
    QCOMPARE(made->state(), eHttpDisconnected);
    QVERIFY(listener.mCompleted.isEmpty());
    // The listener gets its answer inside startSearch(), without a turn of the event loop. The
    // device is named by its node name, "rec".
    QCOMPARE(listener.mErrors, QStringList{"Recording search is not supported by rec"});
    QVERIFY(!DVConnection::create(tpNetNode()));
}

void tst_HttpConnection::fileDownloader()
{
    struct tsCase
    {
        QUrl url;
        bool hasData;
    };
    // One address that answers and one where nothing listens.
    const QList<tsCase> cases{{QUrl(QStringLiteral("http://127.0.0.1:%1/echo").arg(mnPlain)), true},
                              {QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(cqFreeLoopbackPort())), false}};
    for (const tsCase &c : cases) {
        // Starts loading on construction. The spy still misses nothing, because the result can
        // only come in once the event loop runs.
        FileDownloader loader(c.url);
        QSignalSpy loaded(&loader, &FileDownloader::sig_fileLoaded);
        // The signal comes after a failure as well; the caller tells the two apart by whether
        // there is any data.
        QVERIFY(loaded.wait(10000));
        // Leaves time for a second, unwanted signal before the count is checked.
        QTest::qWait(50);
        QCOMPARE(loaded.count(), 1);
        // The signal carries its sender, so one slot can serve several downloads.
        QCOMPARE(loaded.at(0).at(0).value<FileDownloader *>(), &loader);
        QCOMPARE(!loader.downloadedData().isEmpty(), c.hasData);
        if (c.hasData)
            QVERIFY(QJsonDocument::fromJson(loader.downloadedData()).isObject());
    }
}

// Provides main() with the application object that the event loop and the network classes need.
// The .moc file below has to be included because the Q_OBJECT classes are declared in this source
// file and not in a header.
QTEST_MAIN(tst_HttpConnection)
#include "tst_httpconnection.moc"
