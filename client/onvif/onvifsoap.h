#pragma once
// ONVIF request side: services, request types, the SOAP 1.2 envelope with its WS-Security
// UsernameToken, and XML text helpers. Pure code: no network, no node, no reply reading.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QSharedPointer>
#include <QString>

#include "xmltext.h"

enum teOnvifService : int {
    eOnvifAnalytics = 0,
    eOnvifDevice = 1,
    eOnvifDeviceIO = 2,
    eOnvifEvents = 3,
    eOnvifMedia = 4,
    eOnvifMedia2 = 5,
    eOnvifPtz = 6,
    eOnvifRecording = 7,
    eOnvifReplay = 8,
    eOnvifSearch = 9,
    eOnvifImaging = 10,
    eOnvifReceiver = 11,
    eOnvifNoService = 12
};

enum teOnvifReqType : int {
    eReqGetDeviceInformation = 1,
    eReqGetServices = 4,
    eReqGetConfigurations = 6,
    eReqGetPresets = 7,
    eReqGetProfiles = 8,
    eReqGetStreamUri = 10,
    eReqGetVideoSourceConfigurations = 13,
    eReqGetVideoEncoderConfigurations = 15,
    eReqGetAudioSourceConfigurations = 17,
    eReqGetAudioEncoderConfigurations = 19,
    eReqContinuousMove = 27,
    eReqStop = 28,
    eReqSetPreset = 29,
    eReqGotoPreset = 30,
    eReqGetNodes = 36,
    eReqGetVideoEncoderConfigurationOptions = 37,
    eReqSetVideoEncoderConfiguration = 38,
    eReqGetImagingSettings = 39,
    eReqSetImagingSettings = 40,
    eReqGetOptions = 41,
    eReqUpgradeSystemFirmware = 42,
    eReqStartFirmwareUpgrade = 43,
    eReqGetSystemDateAndTime = 0x8000
};

// One SOAP request, shared with the reply that answers it.
struct tsOnvifSOAPReq
{
    bool mbWsSecurity = false;
    int mnService = eOnvifNoService;
    int mnReqType = 0;
    QString mstrOperation;
    QString mstrBody; // XML inside the operation element; may be empty

    void init(bool abWsSecurity, int anService, int anReqType, const QString &astrOperation, const QString &astrBody);
    QString operation() const { return mstrOperation; }
    int requestType() const { return mnReqType; }
    int service() const { return mnService; }

    // The complete document; with WS-Security a fresh nonce and the current UTC time.
    QString envelope(const QString &astrNamespace, const QString &astrUser, const QString &astrPassword) const;
    // The document around a ready header (empty for none).
    QString document(const QString &astrNamespace, const QString &astrHeader) const;
};
using tpOnvifSOAPReq = QSharedPointer<tsOnvifSOAPReq>;
Q_DECLARE_METATYPE(tpOnvifSOAPReq)

namespace tnOnvif {

extern const QString kSoapEnvelopeNs;
extern const QMap<QString, int> serviceByNamespace; // the twelve namespaces, 0 to 11

// Path word and WSDL namespace of a service; empty for 11, 12 and unknown values.
QString servicePath(int anService);
QString serviceNamespace(int anService);
// "http://host:port/onvif/<path word>".
QString serviceUrl(const QString &asHost, const QString &asPort, int anService);
QString configListRequestName(int anReqType);
QString actionName(int anVerb, int anItem, bool abRequest);

// WS-Security UsernameToken.
constexpr int kNonceBytes = 22;
QByteArray makeNonce();                                 // 22 bytes from the system's random source
QString createdText(const QDateTime &aUtc);             // yyyy-MM-ddTHH:mm:ss.zzzZ
QString passwordDigest(const QByteArray &aabNonce, const QString &asCreated, const QString &asPassword);
QString securityHeader(const QString &asUser, const QString &asPassword, const QByteArray &aabNonce,
                       const QString &asCreated);

// Text made safe for XML content and double-quoted attributes: & < > " become references,
// everything else keeps its bytes.
using tnXml::xmlEscaped;

// Element texts. Contents go in unchanged (they may be markup): camera texts are passed
// through xmlEscaped first. Attribute values of xmlElementList are escaped here.
QString xmlElementText(const QString &asName, const QString &asContent);
QString xmlElement(const QString &asName, const QString &asContent, const QString &asAttributes);
QString xmlElementList(const QString &asName, const QString &asContent,
                       const QList<QPair<QString, QString>> &alAttributes);
QString xmlNumberElement(const QString &asName, double adValue, const QString &asAttributes = QString());
QString qualifiedName(const QString &asName, const QString &asContent, const QString &asPrefix);

} // namespace tnOnvif
