// Authorization values: published Digest examples, challenge parsing,
// field rules, and a live check against lighttpd's Digest and Basic.
#include "peerskip.h"
#include "authbuilder.h"
#include "lighttpdpeer.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Digest feeds the hex text of one hash into the next, so this helper returns lower-case hex
// rather than the raw 16 bytes.
QByteArray md5(const QByteArray &a)
{
    return QCryptographicHash::hash(a, QCryptographicHash::Md5).toHex();
}

// name="value" or name=value out of a Digest header value.
QString field(const QString &astrValue, const QString &astrName)
{
    // The name must follow the scheme at the start or a comma and space, otherwise a search for
    // nonce would also hit cnonce. Group 2 holds a quoted value without its quotes, group 3 a
    // plain one up to the next comma.
    const QRegularExpression re(QStringLiteral("(?:^Digest |, )%1=(\"([^\"]*)\"|([^,]*))").arg(astrName));
    const auto m = re.match(astrValue);
    // A missing field gets a text of its own so that the rows can tell it from a field that is
    // present but empty.
    if (!m.hasMatch())
        return QStringLiteral("<absent>");
    // An unmatched group is a null string while an empty quoted value is only empty, so isNull()
    // tells the plain form from the quoted one.
    return m.captured(2).isNull() ? m.captured(3) : m.captured(2);
}

// Expects the parameters alone: the scheme name has to be cut off first, as lighttpd() does with
// its live header.
tmAuthChallenge challenge(const QByteArray &aabText)
{
    tmAuthChallenge ch;
    parseAuthChallenge(ch, aabText);
    return ch;
}

} // namespace

// All but the last test compare with fixed texts or with hashes built by md5(), independently of
// the builder. The last one asks a real server to accept or refuse the values.
class tst_AuthBuilder : public QObject
{
    Q_OBJECT

private slots:
    void publishedExamples_data();
    void publishedExamples();
    void rfc2617WholeValue();
    void parseChallenge_data();
    void parseChallenge();
    void digestFields_data();
    void digestFields();
    void qopChoice_data();
    void qopChoice();
    void authIntHashesEntity();
    void basicAndHelpers();
    void lighttpd_data();
    void lighttpd();
};

// The first two challenges offer both auth and auth-int, and their responses hold only if auth is
// chosen. The last row has no qop, so its response is the MD5 of HA1, nonce and HA2 alone; the
// cnonce passed in must not enter the hash.
void tst_AuthBuilder::publishedExamples_data()
{
    QTest::addColumn<QByteArray>("challengeText");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("cnonce");
    QTest::addColumn<QString>("response");

    QTest::newRow("RFC 2617 3.5") << QByteArray(R"(realm="testrealm@host.com", qop="auth,auth-int", )"
                                                R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
                                                R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")")
                                  << "GET" << "/dir/index.html" << "Mufasa" << "Circle Of Life"
                                  << QByteArray("0a4f113b") << "6629fae49393a05397450978507c4ef1";
    QTest::newRow("RFC 7616 3.9.1 MD5")
        << QByteArray(R"(realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, )"
                      R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", )"
                      R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")")
        << "GET" << "/dir/index.html" << "Mufasa" << "Circle of Life"
        << QByteArray("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ") << "8ca523f5e9506fed4657c9700eebdbec";
    // RFC 2069 form (no qop), as GStreamer's server and many cameras send it.
    QTest::newRow("RFC 2069") << QByteArray(R"(realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")")
                              << "GET" << "/dir/index.html" << "Mufasa" << "CircleOfLife" << QByteArray("x")
                              << QString::fromLatin1(md5(md5("Mufasa:testrealm@host.com:CircleOfLife") +
                                                         ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" +
                                                         md5("GET:/dir/index.html")));
}

void tst_AuthBuilder::publishedExamples()
{
    QFETCH(QByteArray, challengeText);
    QFETCH(QString, method);
    QFETCH(QString, uri);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, cnonce);
    QFETCH(QString, response);
    // A count of 1 selects Digest; with 0 the same function returns a Basic value, as
    // basicAndHelpers() shows.
    const QString v = buildAuthorizationValue(1, cnonce, challenge(challengeText), method, uri, user, password);
    QCOMPARE(field(v, "response"), response);
}

// Fixes what the field-by-field tests leave open: the order of the fields and their quoting. qop
// and nc are written without quotes, the other fields with them, and algorithm is left out because
// the challenge names none.
void tst_AuthBuilder::rfc2617WholeValue()
{
    const auto ch = challenge(R"(realm="testrealm@host.com", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
                              R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")");
    QCOMPARE(buildAuthorizationValue(1, "0a4f113b", ch, "GET", "/dir/index.html", "Mufasa", "Circle Of Life"),
             QStringLiteral(R"(Digest username="Mufasa", realm="testrealm@host.com", )"
                            R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", )"
                            R"(opaque="5ccc069c403ebaf9f0171e9517f40e41", )"
                            R"(response="6629fae49393a05397450978507c4ef1", qop=auth, nc=00000001, cnonce="0a4f113b")"));
}

void tst_AuthBuilder::parseChallenge_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value"); // "<absent>" when not stored

    QTest::newRow("quoted") << QByteArray(R"(realm="a b", nonce="n")") << QByteArray("realm") << QByteArray("a b");
    QTest::newRow("plain") << QByteArray("algorithm=MD5-sess, qop=auth") << QByteArray("algorithm")
                           << QByteArray("MD5-sess");
    QTest::newRow("name case") << QByteArray(R"(ReAlM="r")") << QByteArray("realm") << QByteArray("r");
    QTest::newRow("later duplicate wins") << QByteArray(R"(nonce="1", nonce="2")") << QByteArray("nonce")
                                          << QByteArray("2");
    // The raw strings show the bytes as sent: a backslash makes the next character literal, so the
    // stored value holds one quote and one backslash.
    QTest::newRow("escape") << QByteArray(R"(realm="a\"b\\c")") << QByteArray("realm") << QByteArray(R"(a"b\c)");
    // A quote that never closes takes the rest of the text, comma included.
    QTest::newRow("unclosed quote") << QByteArray(R"(nonce="1", realm="open, end)") << QByteArray("realm")
                                    << QByteArray("open, end");
    // Space before the equals sign is not trimmed. It becomes part of the key, so a lookup of
    // "realm" finds nothing while "realm " with the space finds the value.
    QTest::newRow("space before =") << QByteArray(R"(realm ="r")") << QByteArray("realm") << QByteArray("<absent>");
    QTest::newRow("space before = kept in name") << QByteArray(R"(realm ="r")") << QByteArray("realm ")
                                                 << QByteArray("r");
    QTest::newRow("nothing after =") << QByteArray("nonce=") << QByteArray("nonce") << QByteArray("<absent>");
    QTest::newRow("no =") << QByteArray("garbage") << QByteArray("garbage") << QByteArray("<absent>");
    QTest::newRow("leading controls") << QByteArray("\t\r\n  qop=auth") << QByteArray("qop") << QByteArray("auth");
    // The control character ends the plain value, and the stray x after it must not keep the next
    // parameter from being found.
    QTest::newRow("plain ends at control") << QByteArray("qop=auth\r\nx, stale=true") << QByteArray("stale")
                                           << QByteArray("true");
}

void tst_AuthBuilder::parseChallenge()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    // The map starts with an entry of its own to show that parsing replaces the contents instead
    // of adding to them; otherwise fields of an earlier challenge could leak into a new one.
    tmAuthChallenge ch{{"old", "x"}};
    parseAuthChallenge(ch, text);
    QVERIFY(!ch.contains("old"));
    QCOMPARE(ch.value(name, "<absent>"), value);
}

void tst_AuthBuilder::digestFields_data()
{
    QTest::addColumn<QByteArray>("challengeText");
    QTest::addColumn<int>("nc");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    // Each row extends this smallest challenge. digestFields() always answers it for GET on /x
    // with user u, password p and cnonce c, the values in the hashes below.
    const QByteArray base = R"(realm="r", nonce="n")";
    QTest::newRow("no qop: no nc") << base << 1 << "nc" << "<absent>";
    QTest::newRow("no qop: no cnonce") << base << 1 << "cnonce" << "<absent>";
    QTest::newRow("no qop: no qop") << base << 1 << "qop" << "<absent>";
    QTest::newRow("no opaque") << base << 1 << "opaque" << "<absent>";
    QTest::newRow("no algorithm") << base << 1 << "algorithm" << "<absent>";
    QTest::newRow("nc 1") << base + ", qop=auth" << 1 << "nc" << "00000001";
    // The count is written as eight lower-case hex digits, so 255 becomes 000000ff.
    QTest::newRow("nc 255") << base + ", qop=auth" << 255 << "nc" << "000000ff";
    // The algorithm is recognised in any case but sent back exactly as the server spelled it.
    QTest::newRow("algorithm echoed") << base + ", algorithm=md5-SESS" << 1 << "algorithm" << "md5-SESS";
    // A realm or nonce missing from the challenge is still sent, as an empty value, whereas opaque
    // and algorithm are left out altogether.
    QTest::newRow("empty realm") << QByteArray(R"(nonce="n")") << 1 << "realm" << "";
    QTest::newRow("empty nonce") << QByteArray(R"(realm="r")") << 1 << "nonce" << "";
    QTest::newRow("userhash false") << base + ", userhash=false" << 1 << "username" << "u";
    QTest::newRow("userhash false: no field") << base + ", userhash=false" << 1 << "userhash" << "<absent>";
    // With userhash the name travels as the MD5 of "u:r", and the flag is accepted in any case.
    QTest::newRow("userhash True") << base + ", userhash=True" << 1 << "username"
                                   << QString::fromLatin1(md5("u:r"));
    QTest::newRow("userhash true field") << base + ", userhash=true" << 1 << "userhash" << "true";
    QTest::newRow("opaque") << base + R"(, opaque="o")" << 1 << "opaque" << "o";

    // ha1 covers user, realm and password, ha2 method and URI. Without qop the response joins just
    // these two around the nonce.
    const QByteArray ha1 = md5("u:r:p");
    const QByteArray ha2 = md5("GET:/x");
    QTest::newRow("plain response") << base << 1 << "response" << QString::fromLatin1(md5(ha1 + ":n:" + ha2));
    // The session form hashes ha1 once more with nonce and cnonce. The cnonce thus affects the
    // response here even though no cnonce field is sent without qop.
    const QByteArray sess = md5(ha1 + ":n:c");
    QTest::newRow("MD5-sess any case") << base + ", algorithm=Md5-Sess" << 1 << "response"
                                       << QString::fromLatin1(md5(sess + ":n:" + ha2));
    // For this version the password is replaced by its MD5 in upper-case hex before ha1 is formed.
    // The value in the row shows that "1.1" is looked for anywhere in the text.
    const QByteArray ha1v = md5("u:r:" + md5("p").toUpper());
    QTest::newRow("authversion 1.1") << base + R"(, authversion="x1.1y")" << 1 << "response"
                                     << QString::fromLatin1(md5(ha1v + ":n:" + ha2));
    // Hashing the name changes only the username field; ha1 is still built from the plain name.
    QTest::newRow("userhash keeps plain A1") << base + ", userhash=true" << 1 << "response"
                                             << QString::fromLatin1(md5(ha1 + ":n:" + ha2));
}

void tst_AuthBuilder::digestFields()
{
    QFETCH(QByteArray, challengeText);
    QFETCH(int, nc);
    QFETCH(QString, name);
    QFETCH(QString, value);
    const QString v = buildAuthorizationValue(nc, "c", challenge(challengeText), "GET", "/x", "u", "p");
    QVERIFY(v.startsWith("Digest username="));
    QCOMPARE(field(v, name), value);
}

void tst_AuthBuilder::qopChoice_data()
{
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<QByteArray>("chosen");
    // auth wins wherever it stands in the list, with spaces around it ignored. If it is not
    // offered the first entry is taken, even an unknown one such as x.
    QTest::newRow("single") << QByteArray("auth") << QByteArray("auth");
    QTest::newRow("single auth-int") << QByteArray("auth-int") << QByteArray("auth-int");
    QTest::newRow("list") << QByteArray("auth,auth-int") << QByteArray("auth");
    QTest::newRow("list reversed, spaces") << QByteArray("auth-int , auth") << QByteArray("auth");
    QTest::newRow("list without auth") << QByteArray("auth-int,token") << QByteArray("auth-int");
    QTest::newRow("unknown list") << QByteArray("x,y") << QByteArray("x");
    QTest::newRow("none") << QByteArray() << QByteArray();
}

void tst_AuthBuilder::qopChoice()
{
    QFETCH(QByteArray, offered);
    QFETCH(QByteArray, chosen);
    QCOMPARE(chooseQop(offered), chosen);
    // The empty row stops at chooseQop(); the header without qop is covered by digestFields(). The
    // offer is put in quotes so that its commas do not split the challenge.
    if (!offered.isEmpty()) {
        const auto ch = challenge(R"(realm="r", nonce="n", qop=")" + offered + '"');
        QCOMPARE(field(buildAuthorizationValue(1, "c", ch, "GET", "/", "u", "p"), "qop"), QString::fromLatin1(chosen));
    }
}

void tst_AuthBuilder::authIntHashesEntity()
{
    const auto ch = challenge(R"(realm="r", nonce="n", qop="auth-int")");
    const QByteArray body = "a=1&b=2";
    // For auth-int the hash of the body becomes a third part of ha2. The count of 2 has to enter
    // the response in its padded form, 00000002, just as it is sent.
    const QByteArray ha2 = md5("POST:/x:" + md5(body));
    const QByteArray expected = md5(md5("u:r:p") + ":n:00000002:c:auth-int:" + ha2);
    QCOMPARE(field(buildAuthorizationValue(2, "c", ch, "POST", "/x", "u", "p", body), "response"),
             QString::fromLatin1(expected));
    // An empty body hashes as the MD5 of nothing, not as nothing.
    const QByteArray expectedEmpty = md5(md5("u:r:p") + ":n:00000001:c:auth-int:" + md5("GET:/x:" + md5("")));
    QCOMPARE(field(buildAuthorizationValue(1, "c", ch, "GET", "/x", "u", "p"), "response"),
             QString::fromLatin1(expectedEmpty));
}

void tst_AuthBuilder::basicAndHelpers()
{
    const auto ch = challenge(R"(realm="r", nonce="n")");
    // A count of 0 gives Basic even though this challenge carries a nonce. The name is encoded as
    // UTF-8, two bytes for this letter, and the colon in the password passes through unchanged.
    QCOMPARE(buildAuthorizationValue(0, "c", ch, "GET", "/", QString::fromUtf8("Ä"), "p:w"),
             QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("\xc3\x84:p:w").toBase64()));
    QCOMPARE(buildAuthorizationValue(0, {}, {}, "GET", "/", "Aladdin", "open sesame"),
             QStringLiteral("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));

    // A cnonce is 32 lower-case hex digits, so it contains no character that would need escaping
    // inside the quoted field. Two calls must differ.
    const QByteArray c1 = makeCnonce(), c2 = makeCnonce();
    QCOMPARE(c1.size(), 32);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromLatin1(c1)).hasMatch());
    QVERIFY(c1 != c2);

    QCOMPARE(httpMethodName(QNetworkAccessManager::PutOperation), QStringLiteral("PUT"));
    QCOMPARE(httpMethodName(QNetworkAccessManager::PostOperation), QStringLiteral("POST"));
    QCOMPARE(httpMethodName(QNetworkAccessManager::DeleteOperation), QStringLiteral("DELETE"));
    QCOMPARE(httpMethodName(QNetworkAccessManager::HeadOperation), QStringLiteral("GET"));
    QCOMPARE(httpMethodName(QNetworkAccessManager::CustomOperation), QStringLiteral("GET"));
    QCOMPARE(md5HexPair("a", "b"), md5("a:b"));
    // The arguments come as user, password, realm but are hashed as user, realm, password. The
    // result is the raw digest, not hex as from md5HexPair().
    QCOMPARE(digestHA1("u", "p", "r", false), QCryptographicHash::hash("u:r:p", QCryptographicHash::Md5));
}

void tst_AuthBuilder::lighttpd_data()
{
    QTest::addColumn<bool>("digest");
    QTest::newRow("digest qop=auth") << true;
    QTest::newRow("basic") << false;
}

void tst_AuthBuilder::lighttpd()
{
    QFETCH(bool, digest);
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");

    // Every request that passes lighttpd's own check is answered "hello".
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath("hello.py");
    {
        // The inner block closes the file, so the script is completely on disk before the server
        // is started with it.
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("import sys\n"
                "sys.stdout.write('Status: 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\nhello\\n')\n");
    }
    tcLighttpdPeer server;
    // User and listener are set up before start(). The space in the password checks that it
    // reaches both schemes unaltered.
    server.setUser("tester", "pa ss");
    const quint16 port = server.addListener(digest ? tcLighttpdPeer::eAuthDigest : tcLighttpdPeer::eAuthBasic);
    QVERIFY(port);
    QVERIFY2(server.start(script), server.output().constData());

    const QString path = QStringLiteral("/index.html");
    QNetworkAccessManager nam;
    // A proxy configured on the machine must not come between the test and the loopback address.
    nam.setProxy(QNetworkProxy::NoProxy);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
    // Makes a request synchronous: a local event loop runs until the reply finishes or ten seconds
    // pass. After a timeout there is no status attribute, toInt() gives 0 and the caller's
    // comparison fails instead of hanging.
    auto get = [&](const QByteArray &aabAuth, QByteArray *apChallenge) {
        QNetworkRequest req(url);
        // Without a value no Authorization header is sent at all; the first request depends on
        // this to provoke the challenge.
        if (!aabAuth.isEmpty())
            req.setRawHeader("Authorization", aabAuth);
        QNetworkReply *reply = nam.get(req);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (apChallenge)
            *apChallenge = reply->rawHeader("WWW-Authenticate");
        reply->deleteLater();
        return status;
    };

    QByteArray abChallenge;
    QCOMPARE(get({}, &abChallenge), 401);
    tmAuthChallenge ch;
    int nc = 0;
    // For Digest the 7 characters of the scheme and its space are cut off before parsing, and the
    // count becomes 1. For Basic the map stays empty and the count 0, which makes the builder
    // choose the Basic form.
    if (digest) {
        QVERIFY2(abChallenge.toLower().startsWith("digest "), abChallenge.constData());
        parseAuthChallenge(ch, abChallenge.mid(7));
        QCOMPARE(ch.value("qop"), QByteArray("auth"));
        nc = 1;
    }
    const QByteArray cnonce = makeCnonce();
    const QString value = buildAuthorizationValue(nc, cnonce, ch, "GET", path, "tester", "pa ss");
    QCOMPARE(get(value.toUtf8(), nullptr), 200);
    if (digest) // the next request reuses the nonce with a higher count
        QCOMPARE(get(buildAuthorizationValue(2, cnonce, ch, "GET", path, "tester", "pa ss").toUtf8(), nullptr), 200);
    // The count goes on to 3 because 1 and 2 were used with this nonce. The refusal is then due to
    // the wrong password and not to a repeated count.
    QCOMPARE(get(buildAuthorizationValue(nc ? 3 : 0, cnonce, ch, "GET", path, "tester", "wrong").toUtf8(), nullptr),
             401);
}

// No GUI application is created, so no display is needed, but the event loop that get() relies on
// is available.
QTEST_GUILESS_MAIN(tst_AuthBuilder)
#include "tst_authbuilder.moc"
