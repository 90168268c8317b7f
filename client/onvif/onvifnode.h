#pragma once
// Node of one ONVIF camera (node type 7): a device node and its own video source.
#include "netnode.h"
#include "videonode.h"
#include "onvifrecords.h"

#include <QList>
#include <QMap>
#include <QMutex>

class tcOnvifNode : public NetNode, public VideoNode
{
    Q_OBJECT
    Q_INTERFACES(VideoNode)
public:
    tcOnvifNode();
    tcOnvifNode(const QString &astrName, const tsHostInfo &aHost);
    explicit tcOnvifNode(const QJsonObject &aJson);
    ~tcOnvifNode() override;

    QJsonObject toJson() const override;
    QString typeName() const override;
    QString iconFile() const override;
    bool rtpSeqRestartsOnPlay() const override;
    bool supportsReversePlayback() const override;
    bool needsTimeInfo() const override;
    bool restoresPlaybackAfterExport() const override;
    bool hasWebPort() const override;
    bool hasStreamProfiles() const override;
    int connectTimeoutMs() const override;
    RtspStreamRecord streamRecord(bool abHighRes, int anChannel, int anSiteId) const override;
    // The learnt URI of the profile token, empty before it is known.
    QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                      const PlayTimes &aTimes) const override;
    QString searchPath(const tpVideoNode &apChannel, const QDateTime &aStart, const QDateTime &aEnd) const override;
    void getTimeZoneInfo(RecordingSearchInterface *apListener) override;
    tpVideoNode videoNode(int anSiteId, int anChannel) override;
    QMap<int, tpVideoNode> channels() const override;
    int channelCount() const override;
    tsStreamList streamList() const override;
    void setStreamList(const tsStreamList &aList) override;
    bool hasLowStream() const override;
    QList<tsStreamRef> streamChoices() const override;
    bool isSearchable() const override;
    // "Configure": the configuration dialog, usable once the camera is connected.
    void addContextMenuActions(QMenu *apMenu) override;

    using NetNode::isConnected;

    // Stream addresses by profile token. Stream threads read them while the
    // GUI thread writes them, so they are reached only through these.
    void setStreamUri(const QString &astrToken, const QString &astrUri);
    QString streamUri(const QString &astrToken) const;
    QMap<QString, QString> streamUris() const;
    void clearStreamUris();

    // Profiles by token; profile() inserts an empty record for an unknown token.
    tnOnvif::tsProfileInfo &setProfile(const QString &astrToken, const QString &astrName);
    tnOnvif::tsProfileInfo &profile(const QString &astrToken);
    bool hasEncoderOptions(const QString &astrToken) const;
    // Encoder configurations by their own token; an unknown token gives a default record.
    void setEncoderConfig(const tnOnvif::tsEncoderConfig &aConfig);
    tnOnvif::tsEncoderConfig encoderConfig(const QString &astrToken) const;
    // A configuration the camera reported under that (non-empty) token.
    bool hasEncoderConfig(const QString &astrToken) const;
    // Imaging by video source token.
    void setImagingSettings(const tnOnvif::tsImagingSettings &aSettings);
    void setImagingOptions(const QString &astrSourceToken, const tnOnvif::tsImagingOptions &aOptions);
    tnOnvif::tsImagingSettings imagingSettings(const QString &astrSourceToken) const;
    bool hasImagingOptions(const QString &astrSourceToken) const;

    // Every living ONVIF node, in creation order.
    static QList<tcOnvifNode *> allNodes();

    tsStreamList mStreamList;               // the operator's high and low stream (profile tokens)
    QMap<QString, tsStreamRef> mmStreams;   // selectable streams by sort key (ascending picture area)
    QString mstrModel;
    QString mstrFirmwareVersion;
    bool mbFirmwareUpgrade = false;
    bool mbHttpFirmwareUpgrade = false;
    QMap<QString, tnOnvif::tsProfileInfo> mmProfiles;
    QMap<QString, tnOnvif::tsEncoderConfig> mmEncoderConfigs;
    QMap<QString, tnOnvif::tsImagingSettings> mmImgSettings;
    QMap<QString, tnOnvif::tsImagingOptions> mmImgOptions;
    // Why the last query sequence could not read the encoder configurations, the imaging
    // settings or the imaging options ("GetVideoEncoderConfigurations failed: ..."); empty when
    // read or not tried.
    QString mstrEncoderReadProblem;
    QString mstrImagingReadProblem;
    QString mstrImagingOptionsReadProblem;

public slots:
    void slot_openCfgDlg();

private:
    void init();

    QMap<QString, QString> mmStreamUris;
    mutable QMutex mUriMutex; // guards mmStreamUris
};
