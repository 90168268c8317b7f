#pragma once
// Connection of one ONVIF camera: posts SOAP requests through the HTTP base (reads one at a
// time, PTZ commands when given) and runs the query sequence that fills the camera's node up
// to its stream addresses.
#include "httpconnection.h"
#include "onvifduration.h"
#include "onvifrecords.h"
#include "onvifreply.h"
#include "onvifsoap.h"

#include <QHash>
#include <QMap>
#include <QVariantMap>

class tcOnvifNode;

class tcOnvifConnection : public HttpConnection
{
    Q_OBJECT
public:
    explicit tcOnvifConnection(tpNetNode apNode);
    ~tcOnvifConnection() override;

    // Debug lines of this class begin with this.
    static const char *const kLogPrefix;

    int mediaService() const { return mnMediaService; }
    QString serviceUrl(int anService) const { return mmServiceUrls.value(anService); }
    QMap<QString, QString> profileNames() const { return mmProfileNames; }
    QString lastError() const { return mstrLastError; }
    const tsOnvifReplyCounters &replyCounters() const { return mReader.counters(); }

    // Transport.
    QNetworkReply *postRequest(const tpOnvifSOAPReq &apReq, const QVariantMap &amProperties = QVariantMap());
    QNetworkReply *sendSoap(QNetworkRequest aRequest, const QString &astrAddress, const QByteArray &aabBody,
                            const tpOnvifSOAPReq &apReq, bool abRetry, const QVariantMap &amProperties = QVariantMap());
    // The namespace a request to the service is sent in: the camera's, else the standard one.
    QString requestNamespace(int anService) const;
    // The request's document as sent, with a fresh UsernameToken when it has one.
    QByteArray envelopeBytes(const tpOnvifSOAPReq &apReq, const QString &asNamespace) const;

    // Device service.
    void sendGetSystemDateAndTime();
    void sendGetServices();
    void sendGetDeviceInformation();
    // Media service.
    void sendGetProfiles();
    void sendGetStreamUri(const QString &astrProfileToken);
    void sendGetConfigurations(int anReqType);
    void sendGetConfigurationOptions(int anReqType, const QString &astrProfileToken);
    // Imaging service (reads).
    void sendGetImagingSettings();
    void sendGetImagingOptions();

    QString profileToken(bool abHigh) const;

    // PTZ service.
    void sendGetPtzConfigurations();
    void sendGetPtzNodes();
    void sendGetPresets();
    void sendContinuousMovePanTilt(const QString &asVelocity, bool abHigh);
    void sendContinuousMoveZoom(const QString &asVelocity, bool abHigh);
    void sendStop(bool abHigh);
    void sendSetPreset(const QString &asName, bool abHigh);
    void sendGotoPreset(const QString &asName, bool abHigh);
    // "CQPreset-%1", two digits at least.
    static QString ptzPresetName(int anPreset);
    // Configuration writes and firmware.
    void sendSetVideoEncoderConfiguration2(const tnOnvif::tsEncoderConfig &asConfig);
    void sendSetVideoEncoderConfiguration(const tnOnvif::tsEncoderConfig &asConfig);
    void sendSetImagingSettings(const tnOnvif::tsImagingSettings &asSettings);
    static QString encoderConfigBody2(const tnOnvif::tsEncoderConfig &asConfig);
    static QString encoderConfigBody(const tnOnvif::tsEncoderConfig &asConfig);
    static QString imagingSettingsBody(const tnOnvif::tsImagingSettings &asSettings);
    virtual bool uploadFirmware(const QByteArray &aabImage);
    // Queues the multipart/related post of UpgradeSystemFirmware with the image attached under
    // the content id; its reply when it went out at once.
    QNetworkReply *buildMtomUpload(const tpOnvifSOAPReq &apReq, const QString &asContentId, const QByteArray &aabImage);
    // The multipart body: the root part holding the envelope, the attachment, the closing line.
    static QByteArray mtomBody(const QByteArray &aabBoundary, const QByteArray &aabEnvelope, const QString &asContentId,
                               const QByteArray &aabImage);
    QNetworkReply *postFirmwareBinary(const QString &astrUri, const QByteArray &aabImage);
    // Fixed base of the attachment content ids.
    static const char *const kContentIdBase;

public slots:
    void tryConnect(bool abRetry) override;
    void disConnect() override;
    bool isActive() const override;
    bool isConnected() const override;
    void tryConnectOnce() override;
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed, int anPreset) override;
    void slot_updateEncoderCfg(tnOnvif::tsEncoderConfig asConfig);
    void slot_updateImagingSettings(tnOnvif::tsImagingSettings asSettings);

signals:
    void sig_gotSetEncCfgRsp(tnOnvif::tsEncoderConfig asConfig, QString astrMessage, bool afSuccess);
    void sig_gotSetImgSettingsRsp(tnOnvif::tsImagingSettings asSettings, QString astrMessage, bool afSuccess);
    void sig_gotFirmwareUpdateRsp(tnOnvif::tsDuration adtDowntime, bool afSuccess, QString astrInfo);

protected slots:
    void slot_onNetworkReply(QNetworkReply *apReply) override;

protected:
    QByteArray renewBody(const QVariant &aObject, const QVariantMap &amProperties, const QByteArray &aabBody) override;

private:
    // Sends a request refused for want of the UsernameToken once more, with it.
    void resendWithToken(const tpOnvifSOAPReq &apReq, QNetworkReply *apReply);
    // Tells the dialog that a write (or its read-back) failed; the type the reply counts as.
    int answerFailedWrite(int anType, QNetworkReply *apReply);
    // A multipart body of mtomBody with another envelope in its root part.
    static QByteArray mtomWithEnvelope(const QByteArray &aabBody, const QByteArray &aabBoundary,
                                       const QByteArray &aabEnvelope);
    // Property of an upload's reply: the boundary of its multipart body.
    static const char *const kPropMtomBoundary;
    void nextStep(int anReqType);
    void optionsLoop();
    // Notes on the node why a read of the encoder configurations or imaging settings failed (or,
    // abRestSkipped, was not answered, so that the reads after it are not asked either).
    void noteUnread(int anType, const QString &astrOperation, const QString &astrWhy, bool abRestSkipped);
    void addressLoop();
    bool runParser(int anReqType, QIODevice *apReply, QNetworkReply *apNetReply);
    tmOnvifReply read(QIODevice *apReply, const QString &asOperation, const QString &asItem = QString());
    tmOnvifReply readNext(const QString &asOperation, const QString &asItem);
    tcOnvifNode *onvifNode() const;
    void post(int anService, int anReqType, const QString &asOperation, const QString &asBody, bool abSecure,
              const QVariantMap &amProperties = QVariantMap());
    QString firstVideoSource(QString *apName) const;

    bool onGetSystemDateAndTime(QIODevice *apReply);
    bool onGetServices(QIODevice *apReply);
    bool onGetDeviceInformation(QIODevice *apReply);
    bool onGetProfiles(QIODevice *apReply);
    bool onGetStreamUri(QIODevice *apReply, const QString &astrToken);
    bool onGetConfigurations(int anReqType, QIODevice *apReply);
    bool onGetVideoEncoderConfigurations(QIODevice *apReply);
    bool onGetVideoEncoderConfigurationOptions(QIODevice *apReply, const QString &astrToken);
    bool onGetImagingSettings(QIODevice *apReply, const QString &astrToken, const QString &astrName);
    bool onGetImagingOptions(QIODevice *apReply, const QString &astrToken);
    bool onSetVideoEncoderConfiguration(QIODevice *apReply, QNetworkReply *apNetReply);
    bool onSetImagingSettings(QIODevice *apReply, QNetworkReply *apNetReply);
    bool onStartFirmwareUpgrade(QIODevice *apReply, QNetworkReply *apNetReply);
    bool onUpgradeSystemFirmware(QIODevice *apReply);
    void sendGetImagingSettingsFor(const QString &source, const QString &name);
    // The image post's own reply: read once, then reported.
    void onFirmwarePosted(QNetworkReply *apReply, const tnOnvif::tsDuration &adtDowntime);

    // PTZ answers.
    bool onGetPtzConfigurations(QIODevice *apReply);
    bool onGetPtzNodes(QIODevice *apReply);
    bool onGetPresets(QIODevice *apReply);
    bool onContinuousMove(QIODevice *apReply);
    bool onStop(QIODevice *apReply);
    bool onSetPreset(QIODevice *apReply);
    bool onGotoPreset(QIODevice *apReply);
    bool readPtzCommand(QIODevice *apReply, int anReqType);
    static bool isPtzRequest(int anReqType);
    // Logs a PTZ answer's fault; the parser's result for it.
    static bool ptzFaultResult(int anReqType);
    bool readPtzList(QIODevice *apReply, const char *apOperation, const char *apItem,
                     QMap<QString, tmOnvifReply> &amTarget);
    void sendContinuousMove(const QString &asVector, const QString &asVelocity, bool abHigh);
    QString ptzProfileElement(bool abHigh) const;
    QString presetToken(const QString &asName) const;

    int mnMediaService = eOnvifNoService;
    bool mbConnected = false;
    bool mbPanTiltMoving = false;
    bool mbZoomMoving = false;
    bool mbImagingSetPending = false;
    QMap<int, QString> mmServiceUrls;
    QMap<QString, QString> mmProfileNames;
    QMap<QString, QString> mmProfileEncodings;
    QMap<QString, tmOnvifReply> mmVideoSources;
    QMap<QString, tmOnvifReply> mmAudioSources;
    QMap<QString, tmOnvifReply> mmPtzConfigs, mmPtzNodes, mmPresets;
    QHash<int, tmOnvifReply> mhServices;
    QString mstrLastError;
    tcOnvifReplyReader mReader;
    bool mbLastReadFault = false;         // the last reply read was a SOAP fault
    bool mbLastReadNotAuthorized = false; // a NotAuthorized one
    QString mstrLastReadReason;           // its reason text
    int mnRun = 0; // sequence runs started; replies of an older run are dropped
    tsPtzTag mPtzTag; // the channel and kind of the PTZ command being sent
};
