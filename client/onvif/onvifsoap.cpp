/*
 * Builds the text of SOAP 1.2 requests to ONVIF services. A request is filled by init; envelope
 * then adds a WS-Security header if the request asks for one and passes it to document, which
 * picks the XML shape and places the body. The header carries a nonce, a UTC time and a digest
 * made from both and the password. The service lookups share one table whose row number is the
 * teOnvifService value. Only envelope reads the clock and draws random bytes, so document gives
 * the same text for the same request and arguments.
 */
#include "onvifsoap.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRandomGenerator>

namespace tnOnvif {

namespace {
const QString kOnvifRoot = QStringLiteral("http://www.onvif.org/");
const QString kOasisRoot = QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-");

// mpPath is the word after "onvif/" in a service URL, mpNamespace the part after kOnvifRoot. Rows
// are found by position, so a new service needs its row at the index of its enum value.
struct tsServiceRow
{
    const char *mpPath;
    const char *mpNamespace;
};
// By teOnvifService value 0 to 11.
const tsServiceRow kServices[] = {
    {"analytics", "ver20/analytics/wsdl"}, {"device_service", "ver10/device/wsdl"},
    {"deviceio", "ver10/deviceIO/wsdl"},   {"events", "ver10/events/wsdl"},
    {"media", "ver10/media/wsdl"},         {"media2", "ver20/media/wsdl"},
    {"ptz", "ver20/ptz/wsdl"},             {"recording", "ver10/recording/wsdl"},
    {"replay", "ver10/replay/wsdl"},       {"search", "ver10/search/wsdl"},
    {"imaging", "ver20/imaging/wsdl"},     {"", "ver10/receiver/wsdl"}};
constexpr int kServiceRows = int(sizeof(kServices) / sizeof(kServices[0]));

// Both tables are indexed by the caller's numbers, so reordering changes the names sent. Their
// lengths, 4 and 14, are repeated as bounds in actionName and must change with them.
const char *const kVerbs[] = {"Get", "Set", "Add", "Remove"};
const char *const kItems[] = {"WsdlUrl",          "Services",          "ServiceCapabilites",
                              "Capabilities",     "Hostname",          "HostnameFromDHCP",
                              "DNS",              "NTP",               "DynamicDNS",
                              "NetworkInterfaces", "NetworkProtocols", "NetworkDefaultGateway",
                              "ZeroConfiguration", "IPAddressFilter"};

QMap<QString, int> makeServiceMap()
{
    QMap<QString, int> map;
    for (int i = 0; i < kServiceRows; ++i)
        map.insert(kOnvifRoot + QLatin1String(kServices[i].mpNamespace), i);
    return map;
}

// The leading space lets results be joined to each other and put straight after the element name
// in xmlElement. The value is not escaped here; callers pass constants or escape it first.
QString attribute(const QString &asName, const QString &asValue)
{
    return QStringLiteral(" %1=\"%2\"").arg(asName, asValue);
}
} // namespace

const QString kSoapEnvelopeNs = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
// Must stay below kOnvifRoot and kServices: objects in one source file are initialised in order of
// definition, and makeServiceMap reads both.
const QMap<QString, int> serviceByNamespace = makeServiceMap();

QString servicePath(int anService)
{
    // The bound stops before eOnvifReceiver, whose row has a namespace but no path word;
    // serviceNamespace accepts that row too.
    return (anService >= 0 && anService < eOnvifReceiver) ? QString::fromLatin1(kServices[anService].mpPath) : QString();
}

QString serviceNamespace(int anService)
{
    return (anService >= 0 && anService < kServiceRows) ? kOnvifRoot + QLatin1String(kServices[anService].mpNamespace)
                                                        : QString();
}

QString serviceUrl(const QString &asHost, const QString &asPort, int anService)
{
    // A service without a path word gives a URL that ends in "onvif/".
    return QStringLiteral("http://%1:%2/%3%4").arg(asHost, asPort, QStringLiteral("onvif/"), servicePath(anService));
}

QString configListRequestName(int anReqType)
{
    switch (anReqType) {
    case eReqGetVideoSourceConfigurations: return QStringLiteral("GetVideoSourceConfigurations");
    case eReqGetVideoEncoderConfigurations: return QStringLiteral("GetVideoEncoderConfigurations");
    case eReqGetAudioSourceConfigurations: return QStringLiteral("GetAudioSourceConfigurations");
    case eReqGetAudioEncoderConfigurations: return QStringLiteral("GetAudioEncoderConfigurations");
    case eReqGetVideoEncoderConfigurationOptions: return QStringLiteral("GetVideoEncoderConfigurationOptions");
    default: return QString();
    }
}

QString actionName(int anVerb, int anItem, bool abRequest)
{
    // An index outside its table leaves that part empty instead of failing. For example verb 0,
    // item 4 and abRequest true give "GetHostnameRequest".
    const QString verb = (anVerb >= 0 && anVerb < 4) ? QLatin1String(kVerbs[anVerb]) : QString();
    const QString item = (anItem >= 0 && anItem < 14) ? QLatin1String(kItems[anItem]) : QString();
    return QStringLiteral("%1%2%3").arg(verb, item, abRequest ? QStringLiteral("Request") : QStringLiteral("Response"));
}

QByteArray makeNonce()
{
    QByteArray nonce(kNonceBytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    // The array starts uninitialised, so each byte has to be written here; bounded(256) yields 0
    // to 255, the full range of a byte.
    for (char &c : nonce)
        c = char(random->bounded(256));
    return nonce;
}

QString createdText(const QDateTime &aUtc)
{
    // Converted to UTC first because the Z at the end is literal text: 14:05:09.007 at two hours
    // ahead of UTC becomes 12:05:09.007Z.
    return aUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString passwordDigest(const QByteArray &aabNonce, const QString &asCreated, const QString &asPassword)
{
    // The digest is Base64(SHA-1(nonce + created + password)). The order is fixed by the
    // UsernameToken profile, and the nonce goes in as raw bytes, not as the Base64 text sent in
    // the header.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(aabNonce);
    sha1.addData(asCreated.toUtf8());
    sha1.addData(asPassword.toUtf8());
    return QString::fromLatin1(sha1.result().toBase64());
}

QString securityHeader(const QString &asUser, const QString &asPassword, const QByteArray &aabNonce,
                       const QString &asCreated)
{
    // The receiver recomputes the digest from the Nonce and Created sent here, so both must be the
    // very values that went into passwordDigest. Created declares its own default namespace
    // because it belongs to the utility schema; its siblings inherit the one set on Security.
    const QString token =
        xmlElementText(QStringLiteral("Username"), xmlEscaped(asUser)) +
        xmlElement(QStringLiteral("Password"), passwordDigest(aabNonce, asCreated, asPassword),
                   attribute(QStringLiteral("Type"), kOasisRoot + QStringLiteral("username-token-profile-1.0#PasswordDigest"))) +
        xmlElement(QStringLiteral("Nonce"), QString::fromLatin1(aabNonce.toBase64()),
                   attribute(QStringLiteral("EncodingType"),
                             kOasisRoot + QStringLiteral("soap-message-security-1.0#Base64Binary"))) +
        xmlElement(QStringLiteral("Created"), xmlEscaped(asCreated),
                   attribute(QStringLiteral("xmlns"), kOasisRoot + QStringLiteral("wssecurity-utility-1.0.xsd")));
    // The "s:" prefix is not declared here. It is bound on the Envelope by document, so this
    // header is only valid inside that envelope.
    const QString security =
        xmlElement(QStringLiteral("Security"), xmlElementText(QStringLiteral("UsernameToken"), token),
                   attribute(QStringLiteral("s:mustUnderstand"), QStringLiteral("1")) +
                       attribute(QStringLiteral("xmlns"), kOasisRoot + QStringLiteral("wssecurity-secext-1.0.xsd")));
    return xmlElementText(QStringLiteral("s:Header"), security);
}

QString xmlElementText(const QString &asName, const QString &asContent)
{
    // The two-argument form of arg replaces both markers in one pass, so a "%1" inside the content
    // stays as it is. Chained single calls would expand it.
    return QStringLiteral("<%1>%2</%1>").arg(asName, asContent);
}

QString xmlElement(const QString &asName, const QString &asContent, const QString &asAttributes)
{
    // asAttributes has to begin with a space when it is not empty, as attribute() provides;
    // otherwise it would run into the element name.
    return QStringLiteral("<%1%2>%3</%1>").arg(asName, asAttributes, asContent);
}

QString xmlElementList(const QString &asName, const QString &asContent,
                       const QList<QPair<QString, QString>> &alAttributes)
{
    QString attributes;
    for (const auto &pair : alAttributes)
        attributes += attribute(pair.first, xmlEscaped(pair.second));
    return xmlElement(asName, asContent, attributes);
}

QString xmlNumberElement(const QString &asName, double adValue, const QString &asAttributes)
{
    // -999 is the value responseNumber gives for an empty or unreadable number, so a setting the
    // camera did not report is left out of the request instead of being sent as a number.
    if (adValue <= -999.0)
        return QString();
    // Six significant digits, or as many as it takes to read back the value as given (a camera's
    // 33333.332031 goes back so, not as 33333.3).
    QString text = QString::number(adValue, 'g', 6);
    // Reading the text back shows whether six digits were enough: 0.5 gives "0.5" and stays, while
    // 33333.332031 gives "33333.3", differs, and is written again in the shortest form that reads
    // back exactly.
    if (text.toDouble() != adValue)
        text = QString::number(adValue, 'g', QLocale::FloatingPointShortest);
    return xmlElement(asName, text, asAttributes);
}

QString qualifiedName(const QString &asName, const QString &asContent, const QString &asPrefix)
{
    return xmlElementText(QStringLiteral("%1:%2").arg(asPrefix, asName), asContent);
}

} // namespace tnOnvif

void tsOnvifSOAPReq::init(bool abWsSecurity, int anService, int anReqType, const QString &astrOperation,
                          const QString &astrBody)
{
    // A static local runs its initialiser once, so the type is registered by the first init and
    // later calls cost nothing. Qt needs the registration to carry the pointer through queued
    // signals.
    static const int registered = qRegisterMetaType<tpOnvifSOAPReq>("tpOnvifSOAPReq");
    Q_UNUSED(registered)
    mbWsSecurity = abWsSecurity;
    mnService = anService;
    mnReqType = anReqType;
    mstrOperation = astrOperation;
    mstrBody = astrBody;
}

QString tsOnvifSOAPReq::envelope(const QString &astrNamespace, const QString &astrUser,
                                 const QString &astrPassword) const
{
    // Without WS-Security the user and password are ignored and no Header element is written.
    if (!mbWsSecurity)
        return document(astrNamespace, QString());
    // Each call draws a new nonce and time, so a request that is sent again should be built again
    // through envelope rather than reuse the old text.
    return document(astrNamespace,
                    tnOnvif::securityHeader(astrUser, astrPassword, tnOnvif::makeNonce(),
                                            tnOnvif::createdText(QDateTime::currentDateTimeUtc())));
}

QString tsOnvifSOAPReq::document(const QString &astrNamespace, const QString &astrHeader) const
{
    // The namespace goes into a double-quoted attribute and is escaped for that. mstrBody and the
    // header are inserted as ready markup, so texts in them must be escaped before they get here.
    const QString ns = tnOnvif::xmlEscaped(astrNamespace);
    const QString envelopeAttr = QStringLiteral("xmlns:s=\"%1\"").arg(tnOnvif::kSoapEnvelopeNs);
    const QString bodyAttrs = QStringLiteral("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                             "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"");
    // The media2 form binds trt2 to the given namespace on the Envelope and puts the prefix on the
    // operation as well, so a body written with trt2 elements resolves without declarations of its
    // own.
    if (mnService == eOnvifMedia2 && mnReqType == eReqSetVideoEncoderConfiguration) {
        return QStringLiteral("<s:Envelope %1 xmlns:trt2=\"%2\">%3<s:Body %4><trt2:%5>%6</trt2:%5></s:Body></s:Envelope>")
            .arg(envelopeAttr, ns, astrHeader, bodyAttrs, mstrOperation, mstrBody);
    }
    // Here the operation belongs to the service's namespace, set as the default, while trt2 is
    // bound to the media2 namespace for the body. Without that binding the prefixed body would not
    // be well-formed under namespaces.
    if (mnReqType == eReqSetVideoEncoderConfiguration && mstrBody.startsWith(QLatin1String("<trt2:"))) {
        // A media2-shaped configuration sent to the media service declares its own prefix.
        return QStringLiteral("<s:Envelope %1 xmlns:trt2=\"%2\">%3<s:Body %4><%5 xmlns=\"%6\">%7</%5></s:Body></s:Envelope>")
            .arg(envelopeAttr, tnOnvif::serviceNamespace(eOnvifMedia2), astrHeader, bodyAttrs, mstrOperation, ns, mstrBody);
    }
    // Unprefixed elements in the body inherit the default namespace declared on the operation
    // element.
    if (!mstrBody.isEmpty()) {
        return QStringLiteral("<s:Envelope %1>%2<s:Body %3><%4 xmlns=\"%5\">%6</%4></s:Body></s:Envelope>")
            .arg(envelopeAttr, astrHeader, bodyAttrs, mstrOperation, ns, mstrBody);
    }
    // With no parameters the operation is one self-closing element, as in a plain GetProfiles.
    return QStringLiteral("<s:Envelope %1>%2<s:Body %3><%4 xmlns=\"%5\"/></s:Body></s:Envelope>")
        .arg(envelopeAttr, astrHeader, bodyAttrs, mstrOperation, ns);
}
