// ONVIF requests: envelopes byte for byte, the UsernameToken digest against openssl, escaping
// checked by Python's own XML parser, and the service and element helpers.
#include "onvifsoap.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace tnOnvif;

namespace {
// The tests compare these texts as strings, not as parsed XML, so attribute order, quote style and
// the absence of whitespace all count. A change to the envelope that an XML reader would not
// notice still fails the rows built from them.
const QString kEnv = QStringLiteral("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">");
const QString kBody = QStringLiteral("<s:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">");
const QString kEnd = QStringLiteral("</s:Body></s:Envelope>");
const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
// The same instant that securityHeaderExact() gives to createdText() as 09:08:09.123 at two hours
// east of UTC.
const QString kCreated = QStringLiteral("2024-05-06T07:08:09.123Z");

// Counts 0, 1, 2 and so on up to kNonceBytes - 1. Known bytes keep the digest and the Base64 text
// in securityHeaderExact() constant. That text has 32 characters with two pads, so it holds 32 / 4
// * 3 - 2 = 22 bytes, the last of them 21.
QByteArray fixedNonce()
{
    QByteArray n;
    for (int i = 0; i < kNonceBytes; ++i)
        n.append(char(i));
    return n;
}

tsOnvifSOAPReq request(bool abSecure, int anService, int anType, const QString &asOp, const QString &asBody)
{
    tsOnvifSOAPReq r;
    r.init(abSecure, anService, anType, asOp, asBody);
    return r;
}

// SHA-1 and Base64 by openssl, not by this program.
QString opensslDigest(const QByteArray &aabInput)
{
    QProcess p;
    // The shell is needed for the pipe. With -binary, openssl passes the 20 raw digest bytes on to
    // base64; without it the hexadecimal text would be encoded and no digest would match.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("openssl dgst -sha1 -binary | base64")});
    // The message is returned in place of a digest, so the caller's QCOMPARE fails and prints the
    // cause.
    if (!p.waitForStarted())
        return QStringLiteral("openssl did not start");
    p.write(aabInput);
    // Closing the channel gives openssl its end of input. Without it the process would go on
    // waiting for data and waitForFinished() would run into its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    // base64 ends its output with a newline, which has to go before the comparison. The 20 digest
    // bytes leave 28 characters.
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// Reads a document with xml.dom.minidom and reports what a camera would see.
QJsonObject readWithPython(const QString &asDocument)
{
    QProcess p;
    // CQ_SOURCE_DIR has to be a string literal set by the build, because the compiler joins it to
    // the rest of the path.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CQ_SOURCE_DIR "/tests/onvif/read_envelope.py")});
    if (!p.waitForStarted())
        return {};
    p.write(asDocument.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished();
    const QByteArray err = p.readAllStandardError();
    // Errors of the script are logged but do not fail the test here; the caller notices them by
    // the values it gets back.
    if (!err.isEmpty())
        qWarning() << err;
    // Output that is not a JSON object gives an empty object, and a missing key then reads as an
    // empty string. A failed script therefore shows up as a failed check in the caller.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}
} // namespace

// QtTest runs the private slots as test functions. A slot ending in _data is not a test itself: it
// supplies the rows for the slot of the same name, which then runs once per row.
class tst_OnvifSoap : public QObject
{
    Q_OBJECT
private slots:
    void document_data();
    void document();
    void securityHeaderExact();
    void digest_data();
    void digest();
    void envelopeSecured();
    void escapedTextsReadBack();
    void services_data();
    void services();
    void elementHelpers();
};

void tst_OnvifSoap::document_data()
{
    // The enum values are cast to int in the rows because a row's value must have exactly the type
    // of its column, and QFETCH asks for that type again.
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("ns");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty body self-closes") << int(eOnvifDevice) << int(eReqGetSystemDateAndTime)
        << "GetSystemDateAndTime" << "" << kDeviceNs
        << kEnv + kBody + "<GetSystemDateAndTime xmlns=\"" + kDeviceNs + "\"/>" + kEnd;
    QTest::newRow("GetServices body") << int(eOnvifDevice) << int(eReqGetServices) << "GetServices"
        << "<IncludeCapability>true</IncludeCapability>" << kDeviceNs
        << kEnv + kBody + "<GetServices xmlns=\"" + kDeviceNs + "\"><IncludeCapability>true</IncludeCapability></GetServices>" + kEnd;
    const QString media2 = QStringLiteral("http://www.onvif.org/ver20/media/wsdl");
    // Here the operation carries the trt2 prefix instead of a default namespace, and the prefix is
    // declared on the Envelope. The body uses trt2 as well, so it would not be well-formed with
    // respect to namespaces if that declaration were missing.
    QTest::newRow("type 38 on media2: trt2 on the Envelope")
        << int(eOnvifMedia2) << int(eReqSetVideoEncoderConfiguration) << "SetVideoEncoderConfiguration"
        << "<trt2:Configuration token=\"e0\"/>" << media2
        << "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:trt2=\"" + media2 + "\">" + kBody
               + "<trt2:SetVideoEncoderConfiguration><trt2:Configuration token=\"e0\"/></trt2:SetVideoEncoderConfiguration>" + kEnd;
    const QString media = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
    // The same request type as in the row before, but for the other media service. It shows that
    // the type alone does not select the trt2 form.
    QTest::newRow("type 38 on media: ordinary form")
        << int(eOnvifMedia) << int(eReqSetVideoEncoderConfiguration) << "SetVideoEncoderConfiguration"
        << "<ForcePersistence>true</ForcePersistence>" << media
        << kEnv + kBody + "<SetVideoEncoderConfiguration xmlns=\"" + media
               + "\"><ForcePersistence>true</ForcePersistence></SetVideoEncoderConfiguration>" + kEnd;
    // The namespace ends up inside a quoted attribute, so a bare quote would close it early. The
    // ampersand, the quotes and the less-than sign become entities, while the question mark and
    // the equals sign stay.
    QTest::newRow("camera's namespace is escaped") << int(eOnvifDevice) << int(eReqGetDeviceInformation)
        << "GetDeviceInformation" << "" << "urn:x?a=1&b=\"2\"<"
        << kEnv + kBody + "<GetDeviceInformation xmlns=\"urn:x?a=1&amp;b=&quot;2&quot;&lt;\"/>" + kEnd;
}

void tst_OnvifSoap::document()
{
    QFETCH(int, service);
    QFETCH(int, type);
    QFETCH(QString, op);
    QFETCH(QString, body);
    QFETCH(QString, ns);
    QFETCH(QString, expected);
    const tsOnvifSOAPReq r = request(false, service, type, op, body);
    QCOMPARE(r.document(ns, QString()), expected);
    // Without WS-Security the envelope is the same document, with no header at all.
    QCOMPARE(r.envelope(ns, QStringLiteral("admin"), QStringLiteral("pw")), expected);
}

void tst_OnvifSoap::securityHeaderExact()
{
    const QString oasis = QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-");
    // The header uses the prefix s without declaring it, so it is valid just inside an Envelope
    // that does. The password itself does not appear, only the digest of the nonce, kCreated and
    // "secret".
    const QString expected =
        "<s:Header><Security s:mustUnderstand=\"1\" xmlns=\"" + oasis + "wssecurity-secext-1.0.xsd\"><UsernameToken>"
        "<Username>admin</Username>"
        "<Password Type=\"" + oasis + "username-token-profile-1.0#PasswordDigest\">fpwmvovNbpla2THCAjldhLKee68=</Password>"
        "<Nonce EncodingType=\"" + oasis + "soap-message-security-1.0#Base64Binary\">AAECAwQFBgcICQoLDA0ODxAREhMUFQ==</Nonce>"
        "<Created xmlns=\"" + oasis + "wssecurity-utility-1.0.xsd\">2024-05-06T07:08:09.123Z</Created>"
        "</UsernameToken></Security></s:Header>";
    const QString header = securityHeader(QStringLiteral("admin"), QStringLiteral("secret"), fixedNonce(), kCreated);
    QCOMPARE(header, expected);
    const tsOnvifSOAPReq r = request(true, eOnvifDevice, eReqGetDeviceInformation, "GetDeviceInformation", "");
    // The header goes between the opening Envelope tag and the Body, and document() inserts it
    // unchanged.
    QCOMPARE(r.document(kDeviceNs, header),
             kEnv + expected + kBody + "<GetDeviceInformation xmlns=\"" + kDeviceNs + "\"/>" + kEnd);
    // The offset is taken off before formatting: 09:08:09.123 less two hours gives 07:08:09.123Z,
    // with the milliseconds kept.
    QCOMPARE(createdText(QDateTime(QDate(2024, 5, 6), QTime(9, 8, 9, 123), Qt::OffsetFromUTC, 2 * 3600)), kCreated);
}

void tst_OnvifSoap::digest_data()
{
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QString>("password");
    QTest::newRow("fixed nonce") << fixedNonce() << "secret";
    QTest::newRow("empty password: nonce and Created alone") << fixedNonce() << "";
    // A zero byte must not end the nonce early. The password has a letter that takes two bytes in
    // UTF-8 and one in Latin-1, so the wrong encoding changes the digest, and its markup
    // characters must be hashed as they are, without escaping.
    QTest::newRow("zero bytes and UTF-8 password") << QByteArray(kNonceBytes, '\0') << QString::fromUtf8("p\xc3\xa4ss\"&<");
    // makeNonce() gives other bytes on each run, so this row can be checked just against openssl
    // and not against a stored digest.
    QTest::newRow("random nonce") << makeNonce() << "admin123";
}

void tst_OnvifSoap::digest()
{
    QFETCH(QByteArray, nonce);
    QFETCH(QString, password);
    QCOMPARE(nonce.size(), kNonceBytes);
    // The order is nonce, Created, password, and the nonce goes in as raw bytes, not as its Base64
    // text.
    QCOMPARE(passwordDigest(nonce, kCreated, password), opensslDigest(nonce + kCreated.toUtf8() + password.toUtf8()));
}

void tst_OnvifSoap::envelopeSecured()
{
    const tsOnvifSOAPReq r = request(true, eOnvifDevice, eReqGetDeviceInformation, "GetDeviceInformation", "");
    const QString a = r.envelope(kDeviceNs, QStringLiteral("admin"), QStringLiteral("secret"));
    const QString b = r.envelope(kDeviceNs, QStringLiteral("admin"), QStringLiteral("secret"));

    // Exactly 32 Base64 characters are what a 22-byte nonce takes up, padding included. Created
    // must follow the Nonce directly and carry three digits of milliseconds and a Z.
    static const QRegularExpression parts(QStringLiteral(
        "<Nonce [^>]*>([A-Za-z0-9+/=]{32})</Nonce><Created [^>]*>"
        "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z)</Created>"));
    const QRegularExpressionMatch ma = parts.match(a), mb = parts.match(b);
    QVERIFY2(ma.hasMatch() && mb.hasMatch(), qPrintable(a));
    QVERIFY(ma.captured(1) != mb.captured(1)); // a fresh nonce per envelope, same millisecond or not

    const QJsonObject seen = readWithPython(a);
    // The script reports an element as its namespace, a space and its local name, so the check
    // does not depend on the prefix.
    QCOMPARE(seen.value("root").toString(), QStringLiteral("http://www.w3.org/2003/05/soap-envelope Envelope"));
    QCOMPARE(seen.value("op").toString(), kDeviceNs + " GetDeviceInformation");
    QCOMPARE(seen.value("Username").toString(), QStringLiteral("admin"));
    // Created sets a default namespace of its own. Without that it would inherit the one of the
    // Security element around it.
    QCOMPARE(seen.value("CreatedNs").toString(),
             QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"));
    const QByteArray nonce = QByteArray::fromHex(seen.value("NonceHex").toString().toLatin1());
    QCOMPARE(nonce.size(), kNonceBytes);
    // The digest is worked out again from the nonce and the Created text that the parser found in
    // the document. This shows that the values sent are the ones that were hashed.
    QCOMPARE(seen.value("Password").toString(),
             opensslDigest(nonce + seen.value("Created").toString().toUtf8() + QByteArray("secret")));
    QVERIFY(!a.startsWith(QLatin1String("<?xml")) && !a.contains(QLatin1Char('\n')));
}

void tst_OnvifSoap::escapedTextsReadBack()
{
    const QString user = QStringLiteral("a&b<c>");
    const QString token = QStringLiteral("p\"1&");
    // The text argument is passed in already escaped, since xmlElementList() puts it in as it is,
    // whereas the attribute value is passed raw because the helper escapes it. Escaping the
    // attribute here too would make the reader see entities in place of the token.
    const QString body = xmlElementList(QStringLiteral("ProfileToken"), xmlEscaped(token), {{QStringLiteral("token"), token}});
    const tsOnvifSOAPReq r = request(true, eOnvifMedia, eReqGetStreamUri, "GetStreamUri", body);
    const QString doc = r.envelope(QStringLiteral("http://www.onvif.org/ver10/media/wsdl"), user, QStringLiteral("pw"));
    const QJsonObject seen = readWithPython(doc);
    QVERIFY2(!seen.isEmpty(), qPrintable(doc));
    QCOMPARE(seen.value("Username").toString(), user);
    QCOMPARE(seen.value("itemText").toString(), token);
    QCOMPARE(seen.value("itemAttr").toString(), token);

    // Ordinary texts keep their bytes.
    QCOMPARE(xmlEscaped(QString::fromUtf8("Main_Profile-1 'x' \xc3\xa4")), QString::fromUtf8("Main_Profile-1 'x' \xc3\xa4"));
    QCOMPARE(xmlEscaped(user), QStringLiteral("a&amp;b&lt;c&gt;"));
}

void tst_OnvifSoap::services_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ns");
    QTest::newRow("analytics") << 0 << "analytics" << "http://www.onvif.org/ver20/analytics/wsdl";
    QTest::newRow("device") << 1 << "device_service" << "http://www.onvif.org/ver10/device/wsdl";
    QTest::newRow("deviceio") << 2 << "deviceio" << "http://www.onvif.org/ver10/deviceIO/wsdl";
    QTest::newRow("media") << 4 << "media" << "http://www.onvif.org/ver10/media/wsdl";
    QTest::newRow("media2") << 5 << "media2" << "http://www.onvif.org/ver20/media/wsdl";
    QTest::newRow("ptz") << 6 << "ptz" << "http://www.onvif.org/ver20/ptz/wsdl";
    QTest::newRow("imaging") << 10 << "imaging" << "http://www.onvif.org/ver20/imaging/wsdl";
    // A service may have a namespace but no path of its own; its URL then ends in "/onvif/".
    QTest::newRow("receiver: no path") << 11 << "" << "http://www.onvif.org/ver10/receiver/wsdl";
    // The numbers 12 and -1 lie on either side of the known range and must give empty texts.
    QTest::newRow("no service") << 12 << "" << "";
    QTest::newRow("negative") << -1 << "" << "";
}

void tst_OnvifSoap::services()
{
    QFETCH(int, service);
    QFETCH(QString, path);
    QFETCH(QString, ns);
    QCOMPARE(servicePath(service), path);
    QCOMPARE(serviceNamespace(service), ns);
    // The reverse lookup must lead back to the same number. For an empty namespace it must find
    // nothing and return the default -1, so the table may not hold an empty key.
    QCOMPARE(serviceByNamespace.value(ns, -1), ns.isEmpty() ? -1 : service);
    QCOMPARE(serviceUrl(QStringLiteral("10.0.0.9"), QStringLiteral("8080"), service),
             "http://10.0.0.9:8080/onvif/" + path);
}

void tst_OnvifSoap::elementHelpers()
{
    QCOMPARE(serviceByNamespace.size(), 12);
    QCOMPARE(configListRequestName(13), QStringLiteral("GetVideoSourceConfigurations"));
    QCOMPARE(configListRequestName(37), QStringLiteral("GetVideoEncoderConfigurationOptions"));
    // A request type without a configuration list gives an empty name.
    QCOMPARE(configListRequestName(14), QString());
    QCOMPARE(actionName(0, 2, true), QStringLiteral("GetServiceCapabilitesRequest"));
    QCOMPARE(actionName(3, 13, false), QStringLiteral("RemoveIPAddressFilterResponse"));
    // With no action known for the number, just the suffix remains.
    QCOMPARE(actionName(4, 14, false), QStringLiteral("Response"));

    // The text goes in verbatim, so nested markup survives; a caller with plain text has to escape
    // it first.
    QCOMPARE(xmlElementText("Name", "<a>x</a>"), QStringLiteral("<Name><a>x</a></Name>"));
    // The attribute text is also inserted verbatim, which is why it brings its own leading space.
    QCOMPARE(xmlElement("tt:Res", "1", " w=\"2\""), QStringLiteral("<tt:Res w=\"2\">1</tt:Res>"));
    QCOMPARE(xmlElementList("V", "x", {{"a", "1"}, {"b", "<&>"}}), QStringLiteral("<V a=\"1\" b=\"&lt;&amp;&gt;\">x</V>"));
    // A value of -999 or the lower -1500 yields no element at all, not an empty one.
    QCOMPARE(xmlNumberElement("Brightness", -999.0), QString());
    QCOMPARE(xmlNumberElement("Brightness", -1500.0), QString());
    QCOMPARE(xmlNumberElement("Brightness", 1.5), QStringLiteral("<Brightness>1.5</Brightness>"));
    // Six digits where they give the value back, else as many as it takes.
    QCOMPARE(xmlNumberElement("Gain", 1234567.0), QStringLiteral("<Gain>1234567</Gain>"));
    // Six digits turn 1234567 into 1.23457e+06, which reads back as 1234570, so the row above
    // needs seven. 2000000 survives as 2e+06 and keeps the exponent form.
    QCOMPARE(xmlNumberElement("Gain", 2000000.0), QStringLiteral("<Gain>2e+06</Gain>"));
    QCOMPARE(qualifiedName("Token", "t1", "tt"), QStringLiteral("<tt:Token>t1</tt:Token>"));

    tsOnvifSOAPReq r;
    r.init(true, eOnvifPtz, eReqGotoPreset, "GotoPreset", "b");
    QCOMPARE(r.service(), int(eOnvifPtz));
    QCOMPARE(r.requestType(), int(eReqGotoPreset));
    QCOMPARE(r.operation(), QStringLiteral("GotoPreset"));
    // QMetaType::type() looks the type up by its name at run time and gives UnknownType for a name
    // that was not registered.
    QVERIFY(QMetaType::type("tpOnvifSOAPReq") != QMetaType::UnknownType);
}

QTEST_GUILESS_MAIN(tst_OnvifSoap)
#include "tst_onvifsoap.moc"
