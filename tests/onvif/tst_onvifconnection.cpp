// ONVIF connection against the fake camera of tests/peers: the query sequence as the camera
// logs it, headers, media choice, service addresses, stream addresses, failures and bad
// replies, replies as cameras in the field send them, a camera that comes back, HTTP Digest in
// front of it (lighttpd) and on the camera itself, and the token where a camera wants it.
#include "peerskip.h"
#include "connections.h"
#include "constants.h"
#include "fakeonvifcamera.h"
#include "lighttpdpeer.h"
#include "logging.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "onvifnodetypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The part of the sequence that does not depend on the number of profiles, in the order of asking.
// Tests compare the camera's complete log with lists built from it, so a new, dropped or moved
// request in the connection has to be entered here.
const QStringList kHead{"GetSystemDateAndTime", "GetServices", "GetDeviceInformation", "GetProfiles",
                        "GetVideoSourceConfigurations", "GetImagingSettings", "GetOptions",
                        "GetVideoEncoderConfigurations"};

// Builds the full list of operations for a camera: the head, one options question per profile, the
// audio questions, then one address question per profile. Two profiles with audio give 8 + 2 + 2 +
// 2 = 14 entries, and without audio 13.
QStringList sequenceFor(int anProfiles, bool abAudio)
{
    QStringList ops = kHead;
    for (int i = 0; i < anProfiles; ++i)
        ops << QStringLiteral("GetVideoEncoderConfigurationOptions");
    ops << QStringLiteral("GetAudioSourceConfigurations");
    // The audio sources are asked for in either case. A camera without audio refuses that
    // question, and the question about audio encoders is then not asked.
    if (abAudio)
        ops << QStringLiteral("GetAudioEncoderConfigurations");
    for (int i = 0; i < anProfiles; ++i)
        ops << QStringLiteral("GetStreamUri");
    return ops;
}
} // namespace

class tst_OnvifConnection : public QObject
{
    Q_OBJECT
private slots:
    // Registers the node's types with Qt before the first test makes a node or a connection.
    void initTestCase() { registerOnvifNodeTypes(); }
    void fakeCameraRefuses_data();
    void fakeCameraRefuses();
    void sequence_data();
    void sequence();
    void headersAndNoSecretsInLogs();
    void equalPicturesOfferedLaterFirst();
    void escapedTextsReachCamera();
    void wrongPassword();
    void refusedRead_data();
    void refusedRead();
    void streamAddresses_data();
    void streamAddresses();
    void badReplies_data();
    void badReplies();
    void optionalReadsFail_data();
    void optionalReadsFail();
    void optionalReadNeverAnswered_data();
    void optionalReadNeverAnswered();
    void identityTextsBounded_data();
    void identityTextsBounded();
    void digestResendHasNewToken();
    void droppedResendHasNewToken_data();
    void droppedResendHasNewToken();
    void tokenWhereWanted_data();
    void tokenWhereWanted();
    void manyProfilesAreCapped();
    void cameraComesBack();
    void digestInFront();
    void siteCheck();

private:
    // The default user and password are the ones the fake camera accepts when a scenario names no
    // users. Tests of a failed login pass another password or give the camera other users.
    static QSharedPointer<tcOnvifNode> makeNode(quint16 anPort, const QString &asUser = QStringLiteral("admin"),
                                                const QString &asPassword = QStringLiteral("secret"))
    {
        return makeCameraNode(anPort, asUser, asPassword);
    }
};

// The fake is as strict as a camera, so the client is not tuned to a lenient peer.
// The token of a secured request is made just before it is sent: the camera takes one only
// within seconds of its own clock, and a loaded machine may take longer than that to start it.
void tst_OnvifConnection::fakeCameraRefuses_data()
{
    // Here requests are posted by hand and not by the connection, to prove the fake itself. The
    // first row is accepted, and the others show what it turns away, with the HTTP status and the
    // fault code.
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("age"); // of the token's Created, in seconds; -1: no Security header
    QTest::addColumn<bool>("soap11");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("subcode");
    QTest::newRow("accepted") << "GetDeviceInformation" << int(eOnvifDevice) << 0 << false << false << 200 << "";
    // The same bytes are sent twice, and it is the second answer that must be a refusal; the token
    // alone would have been accepted.
    QTest::newRow("nonce used again") << "GetDeviceInformation" << int(eOnvifDevice) << 0 << false << true << 400
                                      << "NotAuthorized";
    QTest::newRow("no Security") << "GetDeviceInformation" << int(eOnvifDevice) << -1 << false << false << 400
                                 << "NotAuthorized";
    QTest::newRow("created an hour ago") << "GetDeviceInformation" << int(eOnvifDevice) << 3600 << false << false
                                         << 400 << "NotAuthorized";
    // The request goes to the device address but has the namespace of the media service, so a
    // known operation is refused because it belongs elsewhere.
    QTest::newRow("namespace of another service")
        << "GetProfiles" << int(eOnvifMedia) << 0 << false << false << 500 << "ActionNotSupported";
    QTest::newRow("unknown operation") << "GetNothing" << int(eOnvifDevice) << 0 << false << false << 500
                                       << "ActionNotSupported";
    // This operation is asked without a token, so the refusal can only come from the envelope.
    QTest::newRow("SOAP 1.1") << "GetSystemDateAndTime" << int(eOnvifDevice) << -1 << true << false << 400
                              << "VersionMismatch";
}

void tst_OnvifConnection::fakeCameraRefuses()
{
    QFETCH(QString, op);
    QFETCH(int, service);
    QFETCH(int, age);
    QFETCH(bool, soap11);
    QFETCH(bool, twice);
    QFETCH(int, status);
    QFETCH(QString, subcode);
    tcFakeCamera cam;
    QVERIFY(cam.start({}));
    // A negative age leaves the header out. Otherwise the creation time is moved back by the age:
    // 3600 makes a token one hour old, 0 a fresh one.
    const QString header = age < 0 ? QString()
                                   : tnOnvif::securityHeader(QStringLiteral("admin"), QStringLiteral("secret"),
                                                             tnOnvif::makeNonce(),
                                                             tnOnvif::createdText(QDateTime::currentDateTimeUtc().addSecs(-age)));
    tsOnvifSOAPReq r;
    // The address is the device service in each row; only the namespace given to document on the
    // next line varies with the service column.
    r.init(!header.isEmpty(), eOnvifDevice, 1, op, QString());
    QByteArray body = r.document(tnOnvif::serviceNamespace(teOnvifService(service)), header).toUtf8();
    // Changes the finished text, so the request differs from a valid one in the envelope's
    // namespace and nothing else.
    if (soap11)
        body.replace("http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/");
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/onvif/device_service").arg(cam.port())));
    request.setRawHeader("Content-Type", "application/soap+xml; charset=utf-8");
    int got = 0;
    QByteArray answer;
    // The body is built before the loop and not changed in it, so a second pass repeats the nonce
    // exactly. Status and answer are overwritten each time, and the last send is the one judged.
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
        QNetworkReply *reply = nam.post(request, body);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWaitMs);
        got = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer = reply->readAll();
        reply->deleteLater();
    }
    QCOMPARE(got, status);
    QVERIFY2(answer.contains(subcode.toUtf8()), answer.constData());
}

// The rows cover the choice of service and what follows from it. The camera offers both services,
// or one of them, and in the last row it reports addresses on a foreign host.
void tst_OnvifConnection::sequence_data()
{
    QTest::addColumn<QString>("media");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<QString>("mediaPath");
    QTest::newRow("both: media2 preferred") << "both" << true << false << "/onvif/media2";
    QTest::newRow("media only") << "media" << true << false << "/onvif/media";
    QTest::newRow("media2 only, no audio") << "media2" << false << false << "/onvif/media2";
    QTest::newRow("foreign XAddrs") << "media" << false << true << "/onvif/media";
}

void tst_OnvifConnection::sequence()
{
    QFETCH(QString, media);
    QFETCH(bool, audio);
    QFETCH(bool, foreign);
    QFETCH(QString, mediaPath);
    // Tokens in reverse order: the camera is asked in token order.
    const QJsonArray profiles{QJsonArray{"p3", "Third", 1280, 720, "H264"}, QJsonArray{"p1", "First", 320, 240, "H264"},
                              QJsonArray{"p2", "Second", 640, 480, "H265"}};
    tcFakeCamera cam;
    // The RTSP port is not the usual 554, so the addresses checked below prove that the camera's
    // port was taken over.
    QVERIFY(cam.start({{"media", media}, {"audio", audio}, {"foreign", foreign}, {"profiles", profiles},
                       {"rtsp_port", 8554}}));
    tsRun run(makeNode(cam.port()));
    // Waits for either end of the run, a connection or an error, so a failure shows up at once
    // with its text and not as a time-out.
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QVERIFY(run.conn.isActive());

    const QList<QJsonObject> log = cam.requests();
    // The whole log is compared, which also proves that nothing was asked twice and nothing extra
    // was sent.
    QCOMPARE(tcFakeCamera::ops(log), sequenceFor(3, audio));
    QStringList tokens;
    for (const QJsonObject &o : log) {
        const QString op = o.value("op").toString();
        // The first two operations go without a token and all others with one. tokenWhereWanted
        // covers cameras that want it on those two as well.
        QVERIFY2(o.value("secured").toBool() == !(op == "GetSystemDateAndTime" || op == "GetServices"), qPrintable(op));
        // Every request is accepted; only the audio question of a camera without audio is refused.
        const bool refused = !audio && op == "GetAudioSourceConfigurations";
        // Without audio the refused question has status 400, and the run still reaches the
        // addresses: a refusal there is not an error.
        QCOMPARE(o.value("status").toInt(), refused ? 400 : 200);
        // Everything asked about profiles, video, audio and addresses goes to the one chosen
        // service, never to a mix of both.
        if (op.startsWith("GetProfiles") || op.startsWith("GetStreamUri") || op.startsWith("GetVideo")
            || op.startsWith("GetAudio"))
            QCOMPARE(o.value("path").toString(), mediaPath);
        if (op == "GetImagingSettings")
            QCOMPARE(o.value("path").toString(), QStringLiteral("/onvif/imaging"));
    }
    QCOMPARE(run.conn.mediaService(), mediaPath.endsWith("2") ? int(eOnvifMedia2) : int(eOnvifMedia));
    // The camera's paths, the configured address and port.
    QCOMPARE(run.conn.serviceUrl(eOnvifImaging), QStringLiteral("http://127.0.0.1:%1/onvif/imaging").arg(cam.port()));

    // The map sorts by token, so the profiles that were given as p3, p1, p2 come out in order.
    const QMap<QString, QString> uris = run.node->streamUris();
    QCOMPARE(uris.keys(), QStringList({"p1", "p2", "p3"}));
    QCOMPARE(uris.value("p2"), QStringLiteral("rtsp://127.0.0.1:8554/p2"));
    QCOMPARE(run.node->rtspPort(), 8554);
    QStringList shown;
    for (const tsStreamRef &s : run.node->streamChoices())
        shown << s.streamDisp;
    // The choices are sorted by picture area, not by token: 76800, 307200 and 921600 pixels. Here
    // both orders happen to agree, as p1 is the smallest picture.
    QCOMPARE(shown, QStringList({"320x240 H264 / First", "640x480 H265 / Second", "1280x720 H264 / Third"}));
    QCOMPARE(run.node->mstrModel, QStringLiteral("PeerCam"));
    QVERIFY(run.node->mbFirmwareUpgrade);
    QVERIFY(!run.node->mbHttpFirmwareUpgrade);
    QCOMPARE(run.node->imagingSettings("vs1").mdBrightness, 50.0);
    // The camera reports no contrast, and -999 is the mark for a number that was not reported.
    QCOMPARE(run.node->imagingSettings("vs1").mdContrast, -999.0);
    QVERIFY(run.node->hasImagingOptions("vs1"));
    // The fake names an encoder configuration after its profile, so p3 must have led to enc_p3
    // with the size given for p3.
    QCOMPARE(run.node->encoderConfig("enc_p3").mszResolution, QSize(1280, 720));
    QVERIFY(run.node->hasEncoderOptions("p1"));
    QCOMPARE(run.node->iconFile(), QStringLiteral("dome_off.svg")); // no connection manager in this test

    // Disconnecting forgets the addresses.
    run.conn.disConnect();
    // Takes effect at once, without waiting for the event loop.
    QVERIFY(!run.conn.isActive());
    QVERIFY(run.node->streamUris().isEmpty());
}

void tst_OnvifConnection::headersAndNoSecretsInLogs()
{
    tcFakeCamera cam;
    // The password is a string that cannot turn up in a log by chance, so finding it would prove a
    // leak. One profile is enough, since the kind of request matters and not the number.
    QVERIFY(cam.start({{"users", QJsonObject{{"admin", "Zq9-secret-pw"}}}, {"profiles", 1}}));
    const auto node = makeNode(cam.port(), QStringLiteral("admin"), QStringLiteral("Zq9-secret-pw"));
    const int mask = gnLogMask;
    // Switches on the log bits covered by 0xff, so the search below covers detailed output too.
    // The old mask is put back afterwards because it is global and the later tests share it.
    gnLogMask = 0xff;
    QStringList logged;
    {
        tsLogCapture capture;
        tcOnvifConnection conn(node);
        QSignalSpy connected(&conn, &HttpConnection::sig_connected);
        conn.tryConnect(true);
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);
        // The lines are copied while the capture still exists; the inner block then ends both the
        // capture and the connection.
        logged = tsLogCapture::lines();
    }
    gnLogMask = mask;
    const QString all = logged.join('\n');
    // The password must not appear, and neither may the token element or the envelope, whose names
    // would show that a request body was logged.
    QVERIFY(!all.contains("Zq9-secret-pw"));
    QVERIFY(!all.contains("UsernameToken"));
    QVERIFY(!all.contains("Envelope"));

    const QList<QJsonObject> log = cam.requests();
    QVERIFY(!log.isEmpty());
    QStringList names;
    QMap<QString, QString> values;
    // Names are put in lower case, so the checks do not depend on how the client spells them.
    // Values are stored under the same lower-case name.
    for (const QJsonValue &h : log.first().value("headers").toArray()) {
        names << h.toArray().at(0).toString().toLower();
        values.insert(names.last(), h.toArray().at(1).toString());
    }
    const QStringList wanted{"connection", "content-type", "host", "user-agent"};
    int last = -1;
    for (const QString &w : wanted) {
        // Checks presence and order together. A missing name gives -1, which is not greater than
        // the start value of -1, and a name out of order has an index below the one before it.
        // Other headers may stand between them.
        const int at = names.indexOf(w);
        QVERIFY2(at > last, qPrintable(names.join(',')));
        last = at;
    }
    QCOMPARE(values.value("host"), QStringLiteral("127.0.0.1"));
    QCOMPARE(values.value("user-agent"), QStringLiteral("RTSPClient"));
    // The action names the operation inside the content type, and no separate header is expected
    // for it.
    QCOMPARE(values.value("content-type"),
             QStringLiteral("application/soap+xml; charset=utf-8; "
                            "action=\"http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime\""));
}

void tst_OnvifConnection::equalPicturesOfferedLaterFirst()
{
    // Same size and encoding: the counter falls from 9 for each one, so the later one sorts first;
    // a profile without a video encoder resolution is left out.
    const QJsonArray profiles{QJsonArray{"a", "A", 320, 240, "H264"}, QJsonArray{"b", "B", 320, 240, "H264"},
                              QJsonArray{"c", "C", 320, 240, "H264"}, QJsonArray{"big", "Big", 1920, 1080, "H265"},
                              QJsonArray{"novideo", "N", QJsonValue(), QJsonValue(), "H264"}};
    tcFakeCamera cam;
    QVERIFY(cam.start({{"profiles", profiles}, {"media", "media"}}));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.connected.count(), 1, kWaitMs);
    // A key is the picture area padded to nine digits, the encoding, the counter and the token.
    // Keys sort as text, so the padding is what puts 76800 before 2073600. Profiles a, b and c get
    // the counters 9, 8 and 7, which places c first; the large picture starts again at 9.
    QCOMPARE(run.node->mmStreams.keys(), QStringList({"000076800:H264:7:c", "000076800:H264:8:b",
                                                      "000076800:H264:9:a", "002073600:H265:9:big"}));
    QCOMPARE(run.node->mmStreams.first().streamId, QStringLiteral("c"));
    // The profile is dropped from the node altogether, not only from the list of streams, so five
    // profiles leave four addresses.
    QVERIFY(!run.node->mmProfiles.contains("novideo"));
    QCOMPARE(run.node->streamUris().size(), 4);
}

void tst_OnvifConnection::escapedTextsReachCamera()
{
    // The camera parses each request and looks the user and the token up as they are.
    tcFakeCamera cam;
    // User, password, token and name all hold characters that XML reserves. An unescaped one would
    // break the request, and one escaped twice would reach the camera as a different name.
    QVERIFY(cam.start({{"users", QJsonObject{{"a&b<c>", "pw\"&<"}}},
                       {"profiles", QJsonArray{QJsonArray{"p\"1&", "N<&>\"", 320, 240, "H264"}}}}));
    tsRun run(makeNode(cam.port(), QStringLiteral("a&b<c>"), QStringLiteral("pw\"&<")));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    // In the address the same token is percent-coded, so the quote becomes %22 and the ampersand
    // %26. The map is still looked up with the plain token.
    QCOMPARE(run.node->streamUri("p\"1&"), QStringLiteral("rtsp://127.0.0.1:554/p%221%26"));
    // The name comes back unescaped, as it is meant to be read by a person.
    QCOMPARE(run.node->streamChoices().value(0).streamDisp, QStringLiteral("320x240 H264 / N<&>\""));
}

void tst_OnvifConnection::wrongPassword()
{
    tcFakeCamera cam;
    // The camera knows the user but with another password, so the token is well formed and simply
    // wrong.
    QVERIFY(cam.start({{"users", QJsonObject{{"admin", "other"}}}}));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.errors.count(), 1, kWaitMs);
    QCOMPARE(run.errors.first().at(0).toString(), QStringLiteral("Error response from site: Sender not authorized"));
    QVERIFY(run.connected.isEmpty());
    QVERIFY(!run.conn.isActive());
    // The third request is the first to carry a token, so a wrong password shows there, and the
    // run ends without asking anything more.
    QCOMPARE(tcFakeCamera::ops(cam.requests()),
             QStringList({"GetSystemDateAndTime", "GetServices", "GetDeviceInformation"}));
}

// A read of the sequence the login may not make ends the connection with an error, a 401 after
// its one resend.
void tst_OnvifConnection::refusedRead_data()
{
    // There are two kinds of status in a row: those the camera logs for the operation, and the
    // last column, the number the error signal hands on.
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("status");
    // A 401 may only be a challenge, so the request is sent again once. The second 401 ends the
    // run, which gives two log entries.
    QTest::newRow("profiles, 401") << "GetProfiles" << 401 << QList<int>{401, 401} << "Host requires authentication"
                                   << 401;
    // A 403 is not a challenge and gets no second send. The error carries the camera's reason and
    // the number 400, not the 403 of the reply.
    QTest::newRow("device information, 403") << "GetDeviceInformation" << 403 << QList<int>{403}
                                             << "Error response from site: Sender not authorized" << 400;
}

void tst_OnvifConnection::refusedRead()
{
    QFETCH(QString, op);
    QFETCH(int, refusal);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, error);
    QFETCH(int, status);
    tcFakeCamera cam;
    QVERIFY(cam.start({{"refuse", QJsonObject{{op, refusal}}}}));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.errors.count(), 1, kWaitMs);
    QCOMPARE(run.error(), error);
    // The second argument of the error signal is the number; the first is the text checked above.
    QCOMPARE(run.errors.first().at(1).toInt(), status);
    QVERIFY(run.connected.isEmpty());
    QVERIFY(!run.conn.isActive());
    QList<int> seen;
    for (const QJsonObject &o : cam.requests())
        if (o.value("op").toString() == op)
            seen << o.value("status").toInt();
    QCOMPARE(seen, statuses);
}

void tst_OnvifConnection::streamAddresses_data()
{
    QTest::addColumn<QJsonObject>("uri");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("connects");
    // One profile without an address does not hold up the other. Its entry stays empty, and the
    // camera counts as connected.
    QTest::newRow("fault stores empty") << QJsonObject{{"profile1", "fault"}} << "" << "rtsp://127.0.0.1:7000/profile2"
                                        << true;
    QTest::newRow("empty Uri") << QJsonObject{{"profile1", "empty"}} << "" << "rtsp://127.0.0.1:7000/profile2" << true;
    // The address has no port, and the usual one for RTSP is filled in; the 7000 of the other
    // profile is not borrowed.
    QTest::newRow("no port means 554") << QJsonObject{{"profile2", "noport"}} << "rtsp://127.0.0.1:7000/profile1"
                                       << "rtsp://127.0.0.1:554/profile2" << true;
    // Only the host is replaced by the configured one. The port 9000, the path and the query are
    // the camera's and must survive.
    QTest::newRow("other host, query kept")
        << QJsonObject{{"profile1", "rtsp://cam.example:9000/live?ch=1&s=0"}} << "rtsp://127.0.0.1:9000/live?ch=1&s=0"
        << "rtsp://127.0.0.1:7000/profile2" << true;
    // With no address left there is nothing to play, so the run fails although the requests
    // themselves were made.
    QTest::newRow("no address at all") << QJsonObject{{"profile1", "fault"}, {"profile2", "empty"}} << "" << "" << false;
}

void tst_OnvifConnection::streamAddresses()
{
    QFETCH(QJsonObject, uri);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, connects);
    tcFakeCamera cam;
    QVERIFY(cam.start({{"uri", uri}, {"rtsp_port", 7000}}));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QCOMPARE(run.connected.count(), connects ? 1 : 0);
    QCOMPARE(run.conn.isActive(), connects);
    QCOMPARE(run.node->streamUri("profile1"), first);
    QCOMPARE(run.node->streamUri("profile2"), second);
    // A camera without addresses is treated like one that cannot be reached: it is tried again
    // later.
    if (!connects)
        QVERIFY(run.conn.isRetryArmed());
}

void tst_OnvifConnection::badReplies_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("error"); // part of the error text
    // Makes a scenario in which one operation is answered in the given bad way and the others as
    // usual.
    const auto fault = [](const char *apOp, const char *apKind) {
        return QJsonObject{{"faults", QJsonObject{{apOp, apKind}}}};
    };
    // The number in the message is the type of the request: 8 for GetProfiles here, and 1 for
    // GetDeviceInformation further down.
    QTest::newRow("not XML") << fault("GetProfiles", "junk") << "Bad response for request type 8";
    QTest::newRow("cut off") << fault("GetProfiles", "cut") << "Bad response for request type 8";
    QTest::newRow("no Body") << fault("GetProfiles", "nobody") << "Bad response for request type 8";
    QTest::newRow("fault without reason") << fault("GetProfiles", "noreason") << "Error response from site: ";
    // Some cameras answer a fault with HTTP 200: its reason all the same.
    QTest::newRow("fault in HTTP 200") << fault("GetProfiles", "fault200")
                                       << "Error response from site: Injected fault for GetProfiles";
    // There is no SOAP reason to show, so the text of the HTTP status is used together with the
    // request type.
    QTest::newRow("HTTP 500 without SOAP") << fault("GetProfiles", "http500") << "Internal Server Error : reqType=8";
    // The reply is turned away for its size, so a camera cannot make the client hold as much as it
    // cares to send.
    QTest::newRow("20 MB") << fault("GetProfiles", "huge") << "Reply larger than";
    // Deep nesting must not exhaust the reader. The reply is not refused for it, but it yields no
    // profile, and the run fails later for want of an address.
    QTest::newRow("100,000 levels") << fault("GetProfiles", "deep") << "No stream address";
    // A document type could define entities that grow when they are expanded. The reply is refused
    // as a whole.
    QTest::newRow("DOCTYPE with entities") << fault("GetDeviceInformation", "doctype") << "Bad response for request type 1";
    // Within the transfer's bound, over the reader's: the refusal names both.
    QTest::newRow("device information over the reader's bound")
        << QJsonObject{{"model", QString(int(tcOnvifReplyReader::kMaxChars) + 1000, QLatin1Char('M'))}}
        << QStringLiteral(" bytes holds more than %1 characters of names and texts").arg(tcOnvifReplyReader::kMaxChars);
    // The token is made with the local clock, which is 3600 seconds from the camera's. It is
    // refused although the camera's time was asked for earlier in the run.
    QTest::newRow("camera clock an hour ahead") << QJsonObject{{"skew", 3600}} << "Sender not authorized";
    QTest::newRow("neither media service") << QJsonObject{{"media", "neither"}} << "";
    QTest::newRow("GetServices without usable items")
        << QJsonObject{{"faults", QJsonObject{{"GetServices", "deep"}}}} << "";
    // The camera is silent for 20 seconds, well beyond the 1500 ms the run is given, so the
    // time-out of the client decides.
    QTest::newRow("silent port") << QJsonObject{{"faults", QJsonObject{{"GetDeviceInformation", "silent"}}}, {"silent_s", 20}}
                                 << "No answer within 1500 ms";
}

void tst_OnvifConnection::badReplies()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, error);
    tcFakeCamera cam;
    QVERIFY(cam.start(scenario));
    // A short time-out only where the camera stays silent.
    tsRun run(makeNode(cam.port()), 0, error.startsWith("No answer") ? 1500 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.errors.count(), 1, kWaitMs);
    // Only a part of the text is compared, as a message can hold details such as sizes that the
    // row does not fix.
    QVERIFY2(run.errors.first().at(0).toString().contains(error), qPrintable(run.errors.first().at(0).toString()));
    QVERIFY(run.connected.isEmpty());
    QVERIFY(!run.conn.isActive());
    // None of these replies is final. Whatever the camera sent, the connection has to try again
    // later.
    QVERIFY(run.conn.isRetryArmed());
}

// Reads the camera can stream without: answered with a failure, or in a shape the standard
// does not allow, they leave their fields empty and the camera still gets its addresses.
void tst_OnvifConnection::optionalReadsFail_data()
{
    // The last column tells whether encoder options survive the failure, which separates the reads
    // that supply them from those that do not. The list names questions that fall away because the
    // failed read would have supplied what they need.
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QStringList>("notAsked");
    QTest::addColumn<bool>("options"); // profile1 has encoder options to offer
    const auto faults = [](QJsonObject aFaults) { return QJsonObject{{"faults", aFaults}}; };
    // A strict parser stops at a prefix that was never declared. These replies must still be read
    // in full, so the options are there.
    QTest::newRow("options reply with undeclared prefixes")
        << QJsonObject{{"undeclared", QJsonArray{"GetVideoEncoderConfigurationOptions"}}} << QStringList() << true;
    QTest::newRow("every reply with undeclared prefixes") << QJsonObject{{"undeclared", true}} << QStringList() << true;
    QTest::newRow("options request faults")
        << faults({{"GetVideoEncoderConfigurationOptions", "fault"}}) << QStringList() << false;
    QTest::newRow("options reply not XML")
        << faults({{"GetVideoEncoderConfigurationOptions", "junk"}}) << QStringList() << false;
    QTest::newRow("encoder configurations HTTP 500")
        << faults({{"GetVideoEncoderConfigurations", "http500"}}) << QStringList() << true;
    // The imaging questions need the token of a video source. Without the list of sources there is
    // none, and both are skipped.
    QTest::newRow("video sources fault: no imaging questions")
        << faults({{"GetVideoSourceConfigurations", "fault"}}) << QStringList({"GetImagingSettings", "GetOptions"})
        << true;
    QTest::newRow("imaging settings fault, options cut off")
        << faults({{"GetImagingSettings", "fault"}, {"GetOptions", "cut"}}) << QStringList() << true;
}

void tst_OnvifConnection::optionalReadsFail()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QStringList, notAsked);
    QFETCH(bool, options);
    // Added to the row's own copy of the scenario, so each row has the same port in its addresses
    // without repeating it.
    scenario.insert("rtsp_port", 7200);
    tcFakeCamera cam;
    QVERIFY(cam.start(scenario));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    // The fake has two profiles and audio when the scenario does not say otherwise. Failed reads
    // stay in the expected list because they were asked; only those never sent are taken out.
    QStringList expected = sequenceFor(2, true);
    for (const QString &op : notAsked)
        expected.removeAll(op);
    QCOMPARE(tcFakeCamera::ops(cam.requests()), expected);
    QCOMPARE(run.node->streamUri("profile1"), QStringLiteral("rtsp://127.0.0.1:7200/profile1"));
    QCOMPARE(run.node->streamUri("profile2"), QStringLiteral("rtsp://127.0.0.1:7200/profile2"));
    bool offered = false;
    // An entry counts only if it has at least one resolution, since options without any give the
    // operator nothing to choose.
    for (const tnOnvif::tsEncoderOptions &o : run.node->mmProfiles.value("profile1").mmOptions)
        offered = offered || !o.mlResolutions.isEmpty();
    QCOMPARE(offered, options);
}

// A read the camera can stream without that it never answers: after its time-out the sequence
// goes on to the stream addresses, and the camera connects.
void tst_OnvifConnection::optionalReadNeverAnswered_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("asked"); // the camera's log up to the silent read
    // The list ends with the first options question. The one for the second profile is not
    // expected any more.
    QTest::newRow("encoder options") << "GetVideoEncoderConfigurationOptions"
                                     << (kHead + QStringList{"GetVideoEncoderConfigurationOptions"});
    // Takes the head up to and including the silent read: its index is 5, so the first six
    // entries.
    QTest::newRow("imaging settings") << "GetImagingSettings"
                                      << QStringList(kHead.mid(0, kHead.indexOf("GetImagingSettings") + 1));
    QTest::newRow("encoder configurations") << "GetVideoEncoderConfigurations" << kHead;
}

void tst_OnvifConnection::optionalReadNeverAnswered()
{
    QFETCH(QString, op);
    QFETCH(QStringList, asked);
    tcFakeCamera cam;
    // The silence of 30 seconds is much longer than the 1500 ms given to the run, so the camera
    // cannot answer in time.
    QVERIFY(cam.start({{"faults", QJsonObject{{op, "silent"}}}, {"silent_s", 30}, {"rtsp_port", 7300}}));
    tsRun run(makeNode(cam.port()), 0, 1500);
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QVERIFY(run.conn.isActive());
    QCOMPARE(run.node->streamUri("profile1"), QStringLiteral("rtsp://127.0.0.1:7300/profile1"));
    QCOMPARE(run.node->streamUri("profile2"), QStringLiteral("rtsp://127.0.0.1:7300/profile2"));
    // Nothing else waits behind the silent read (logged only once it answers, if ever).
    QStringList ops = tcFakeCamera::ops(cam.requests());
    // The silent read may or may not be in the log at this moment, so it is taken out before the
    // comparison.
    ops.removeAll(op);
    // The expected list loses its last entry, the silent read, and continues straight with the two
    // addresses. With imaging silent that means five operations, then two address questions:
    // neither the imaging options nor the encoder questions are sent after the time-out.
    QCOMPARE(ops, asked.mid(0, asked.size() - 1) + QStringList({"GetStreamUri", "GetStreamUri"}));
}

// Identity texts of absurd length are cut at the reader with a log line; real ones stay whole.
void tst_OnvifConnection::identityTextsBounded_data()
{
    const int max = tcOnvifReplyReader::kMaxIdentityChars;
    const QString huge(100000, QLatin1Char('M'));
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("field");
    // The length is counted in QChar units, so a character outside the basic plane counts as two.
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("log"); // empty: no line
    // The log line has to name the element, its full length and the length kept, so a reader of
    // the log can see what was lost.
    QTest::newRow("model") << QJsonObject{{"model", huge}} << "model" << max
                           << QStringLiteral("Model of 100000 characters cut to %1").arg(max);
    QTest::newRow("firmware") << QJsonObject{{"firmware", huge}} << "firmware" << max
                              << QStringLiteral("FirmwareVersion of 100000 characters cut to %1").arg(max);
    QTest::newRow("profile name")
        << QJsonObject{{"profiles", QJsonArray{QJsonArray{"p1", huge, 320, 240, "H264"}}}} << "profile" << max
        << QStringLiteral("Name of 100000 characters cut to %1").arg(max);
    QTest::newRow("video source name") << QJsonObject{{"source_name", huge}} << "source" << max
                                       << QStringLiteral("Name of 100000 characters cut to %1").arg(max);
    // A text of exactly the permitted length is left alone and not logged; cutting starts with one
    // character more.
    QTest::newRow("model at the bound") << QJsonObject{{"model", QString(max, QLatin1Char('M'))}} << "model" << max
                                        << QString();
    // A character outside the basic plane at the bound is not split.
    QTest::newRow("surrogate pair at the bound")
        << QJsonObject{{"model", QString(max - 1, QLatin1Char('M')) + QString::fromUtf8("\xF0\x9F\x93\xB7") + huge}}
        << "model" << max - 1 << QStringLiteral("Model of %1 characters cut to %2").arg(max + 1 + huge.size()).arg(max - 1);
}

void tst_OnvifConnection::identityTextsBounded()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, field);
    QFETCH(int, length);
    QFETCH(QString, log);
    tcFakeCamera cam;
    QVERIFY(cam.start(scenario));
    // Has to exist before the run starts, because the line is written while the reply is being
    // read.
    tsLogCapture capture;
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QString text;
    // Each field is read from where the rest of the program finds it, so the cut is shown to have
    // reached the stored value.
    if (field == "model")
        text = run.node->mstrModel;
    else if (field == "firmware")
        text = run.node->mstrFirmwareVersion;
    else if (field == "profile")
        text = run.node->mmProfiles.value("p1").msName;
    else
        text = run.node->imagingSettings(QStringLiteral("vs1")).msName;
    QCOMPARE(text.size(), length);
    QVERIFY(!text.isEmpty() && text.at(0) == QLatin1Char('M'));
    // In the surrogate row the pair begins at the last permitted place. A cut at the bound would
    // keep its first half only, so the text ends one unit earlier, at max - 1, and its last unit
    // is an ordinary letter.
    QVERIFY(!text.at(text.size() - 1).isHighSurrogate());
    // The label of the stream is put together from the profile's name, so it has to hold the cut
    // text too.
    if (field == "profile")
        QCOMPARE(run.node->streamChoices().value(0).streamDisp, QStringLiteral("320x240 H264 / ") + text);
    const QStringList cut = tsLogCapture::lines().filter(QStringLiteral("characters cut to"));
    // One cut makes one line. The end of the line is compared, which leaves the logger free to put
    // something in front.
    if (log.isEmpty())
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    else
        QVERIFY2(cut.size() == 1 && cut.at(0).endsWith(log), qPrintable(cut.join('\n')));
}

// A camera that remembers every Nonce it saw, also that of a request it answered with 401.
void tst_OnvifConnection::digestResendHasNewToken()
{
    tcFakeCamera cam;
    // One profile keeps the run short, and it lets the later count of address questions be exactly
    // 1.
    QVERIFY(cam.start({{"digest", true}, {"profiles", 1}}));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QList<int> statuses;
    for (const QJsonObject &o : cam.requests())
        if (o.value("op").toString() == "GetDeviceInformation")
            statuses << o.value("status").toInt();
    // The challenged request comes first, then its repetition. Had it gone out again with the same
    // nonce, the camera would have answered 400, as the row "nonce used again" shows.
    QCOMPARE(statuses, QList<int>({401, 200}));
    // One address question for one profile: after the challenge the run carried on and did not
    // start over.
    QCOMPARE(tcFakeCamera::ops(cam.requests()).count("GetStreamUri"), 1);
}

// A camera that reads a request, remembers its Nonce and closes without a reply byte: the
// request is sent once more, with a token of its own.
void tst_OnvifConnection::droppedResendHasNewToken_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    // The number is how often the camera drops the operation, so the second send gets through.
    QTest::newRow("plain") << QJsonObject{{"profiles", 1}, {"drop", QJsonObject{{"GetDeviceInformation", 1}}}};
    QTest::newRow("behind Digest")
        << QJsonObject{{"profiles", 1}, {"digest", true}, {"drop", QJsonObject{{"GetProfiles", 1}}}};
}

void tst_OnvifConnection::droppedResendHasNewToken()
{
    QFETCH(QJsonObject, scenario);
    // The operation to look for is taken from the scenario itself, so a row names it only once.
    const QString op = scenario.value("drop").toObject().keys().value(0);
    tcFakeCamera cam;
    QVERIFY(cam.start(scenario));
    tsRun run(makeNode(cam.port()));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    QList<int> statuses;
    for (const QJsonObject &o : cam.requests())
        if (o.value("op").toString() == op)
            statuses << o.value("status").toInt();
    // Status 0 marks the request that was closed without a reply. In the Digest row there is no
    // 401 in between, because the login was already known from an earlier request.
    QCOMPARE(statuses, QList<int>({0, 200}));
    QCOMPARE(tcFakeCamera::ops(cam.requests()).count("GetStreamUri"), 1);
}

// The two device reads go without the token; a camera that wants it there gets it on a second
// send, and only a refusal of that one is a wrong password.
void tst_OnvifConnection::tokenWhereWanted_data()
{
    QTest::addColumn<QJsonArray>("secure");
    QTest::addColumn<int>("refusal"); // the HTTP status the camera refuses with
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("head"); // the camera's log from the start
    QTest::addColumn<QString>("error");
    // The same three cases are run for both statuses, as some cameras send the refusal as a fault
    // with HTTP 200. The reaction must be the same, so the status must not be what decides.
    for (const int status : {400, 200}) {
        const QByteArray tag = status == 200 ? " (refused with 200)" : "";
        QTest::newRow("GetServices" + tag)
            << QJsonArray{"GetServices"} << status << "secret"
            << QStringList({"GetSystemDateAndTime", "GetServices", "GetServices", "GetDeviceInformation"}) << "";
        // Each of the two reads is repeated on its own: having to add the token to the first does
        // not make the second start with one.
        QTest::newRow("both device reads" + tag)
            << QJsonArray{"GetSystemDateAndTime", "GetServices"} << status << "secret"
            << QStringList({"GetSystemDateAndTime", "GetSystemDateAndTime", "GetServices", "GetServices",
                            "GetDeviceInformation"})
            << "";
        // The second send carries a token with the wrong password. Its refusal is final, so there
        // are two sends of GetServices and no third.
        QTest::newRow("wrong password" + tag) << QJsonArray{"GetServices"} << status << "nope"
                                              << QStringList({"GetSystemDateAndTime", "GetServices", "GetServices"})
                                              << "Error response from site: Sender not authorized";
    }
}

void tst_OnvifConnection::tokenWhereWanted()
{
    QFETCH(QJsonArray, secure);
    QFETCH(int, refusal);
    QFETCH(QString, password);
    QFETCH(QStringList, head);
    QFETCH(QString, error);
    tcFakeCamera cam;
    QVERIFY(cam.start({{"secure", secure}, {"profiles", 1}, {"refusal_status", refusal}}));
    tsRun run(makeNode(cam.port(), QStringLiteral("admin"), password));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QCOMPARE(run.error(), error);
    QCOMPARE(run.conn.isActive(), error.isEmpty());
    const QList<QJsonObject> log = cam.requests();
    // Only the start of the log is compared. A successful run goes on, and its end is proved by
    // the address question below.
    QCOMPARE(tcFakeCamera::ops(log).mid(0, head.size()), head);
    if (error.isEmpty())
        QCOMPARE(tcFakeCamera::ops(log).count("GetStreamUri"), 1);
    else
        QCOMPARE(log.size(), head.size());
    // The first send of each goes without the token, the second with it.
    for (int i = 0; i + 1 < head.size(); ++i) {
        // Two equal neighbours in the list are the two sends of one read; all other positions are
        // passed over.
        if (head.at(i) != head.at(i + 1))
            continue;
        // The note is the camera's own finding, so it tells whether a token arrived and not merely
        // whether the client meant to send one.
        QCOMPARE(log.at(i).value("note").toString(), QStringLiteral("no header"));
        QCOMPARE(log.at(i).value("status").toInt(), refusal);
        // Only the presence of the header is checked here, since with the wrong password this send
        // is refused as well.
        QVERIFY(log.at(i + 1).value("note").toString() != QLatin1String("no header"));
    }
}

void tst_OnvifConnection::manyProfilesAreCapped()
{
    tcFakeCamera cam;
    // The camera's long replies take a loaded machine far longer than a camera's: the requests
    // get time and their tokens age to fit, as the cap is what this shows.
    QVERIFY(cam.start({{"profiles", 10000}, {"window", 240}}));
    // The run gets twice the usual wait as its time-out, and the test twice that again, so the
    // client's own time-out would strike first and show its error.
    tsRun run(makeNode(cam.port()), 0, 2 * kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, 4 * kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    // Of the 10000 profiles 64 remain. The addresses and the offered streams are counted apart, so
    // neither can grow past the bound unnoticed.
    QCOMPARE(run.node->streamUris().size(), 64);
    QCOMPARE(run.node->mmStreams.size(), 64);
}

void tst_OnvifConnection::cameraComesBack()
{
    // The port is chosen in advance, because the camera has to come back at the address the node
    // already holds.
    const quint16 port = cqFreeLoopbackPort();
    tcFakeCamera cam;
    QVERIFY(cam.start({}, port));
    cam.stop();
    tsRun run(makeNode(port), 20);
    // At least one error, not exactly one: while the camera is away further attempts may fail
    // before this is looked at.
    QTRY_VERIFY_WITH_TIMEOUT(run.errors.count() >= 1, kWaitMs);
    QVERIFY(run.conn.isRetryArmed());
    // The retry starts a fresh run; a start once connected does nothing.
    QVERIFY(cam.start({}, port));
    QTRY_COMPARE_WITH_TIMEOUT(run.connected.count(), 1, kWaitMs);
    run.conn.tryConnect(true);
    // Gives a second run, if one were started by mistake, time to reach the camera. The counts
    // that follow would then be higher than 1.
    QTest::qWait(200);
    QCOMPARE(run.connected.count(), 1);
    // The restarted camera saw one first request, so the retry and the extra call together made a
    // single run.
    QCOMPARE(tcFakeCamera::ops(cam.requests()).count("GetSystemDateAndTime"), 1);
    QCOMPARE(run.node->streamUris().size(), 2);
}

void tst_OnvifConnection::digestInFront()
{
    // The test needs a web server from the system and is skipped where that is missing, as this
    // says nothing about the client.
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI is not installed");
    tcLighttpdPeer web;
    const quint16 port = web.addListener(tcLighttpdPeer::eAuthDigest);
    web.setUser(QStringLiteral("admin"), QStringLiteral("secret"));
    // The camera runs behind the web server here and not as a process of the test, so its scenario
    // is left in a file, written before the server starts.
    QVERIFY(web.writeState(QStringLiteral("scenario.json"), R"({"rtsp_port": 7100, "audio": false})"));
    QVERIFY(web.start(kPeer));
    tsRun run(makeNode(port));
    QTRY_COMPARE_WITH_TIMEOUT(run.outcomes(), 1, kWaitMs);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.error()));
    const QList<QJsonObject> log = tcFakeCamera::readLog(web.stateDir() + QStringLiteral("/requests.log"));
    // Only the resent first request and the ones signed after it got through.
    QCOMPARE(tcFakeCamera::ops(log), sequenceFor(2, false));
    QCOMPARE(run.node->streamUri("profile1"), QStringLiteral("rtsp://127.0.0.1:7100/profile1"));
}

// "Check Site": the camera's sequence, then its stream address played until a picture comes;
// a wrong password fails with the camera's reason.
void tst_OnvifConnection::siteCheck()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcGstRtspPeer rtsp;
    // The peer has to serve the paths of both of the camera's profiles, since the check may play
    // either of them.
    QVERIFY2(rtsp.start({"--path", "/profile1", "--also-path", "/profile2"}), rtsp.output().constData());
    tcFakeCamera cam;
    // Ties the two peers together: the camera's addresses point to the port on which the RTSP peer
    // really listens.
    QVERIFY(cam.start({{"rtsp_port", rtsp.port()}}));
    Connections mgr;
    // Both outcomes are watched from the start and the spies serve both checks, so an error in the
    // first one would be found as the first entry of the second.
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    QSignalSpy failed(&mgr, &Connections::sig_connError);
    const auto node = makeNode(cam.port());
    mgr.test(node);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, kWaitMs);
    // This message needs a picture, so the camera's answers, the address made from them and the
    // stream itself have all worked.
    QCOMPARE(complete.first().at(0).toString(), QStringLiteral("Video Received from Cam"));
    QVERIFY(complete.first().at(1).toBool());
    // The first choice is the smallest picture, as the streams are sorted by area.
    QCOMPARE(node->streamChoices().value(0).streamDisp, QStringLiteral("320x240 H264 / Sub"));

    const auto wrong = makeNode(cam.port(), QStringLiteral("admin"), QStringLiteral("nope"));
    // The same manager is used again, so a finished check must not stand in the way of the next
    // one.
    mgr.test(wrong);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kWaitMs);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Error response from site: Sender not authorized"));
}

QTEST_MAIN(tst_OnvifConnection)
#include "tst_onvifconnection.moc"
