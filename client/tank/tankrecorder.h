#pragma once
// Recorder node of the tank family.
#include "dvrecorder.h"

class tcTankSDK;
class TankConnection;

class TankRecorder : public DVRecorder
{
    Q_OBJECT
public:
    TankRecorder();
    TankRecorder(const QString &astrName, const tsHostInfo &aHost);
    explicit TankRecorder(const QJsonObject &aJson);
    ~TankRecorder() override;

    bool rtpSeqRestartsOnPlay() const override;
    bool restoresPlaybackAfterExport() const override;
    bool hasWebPort() const override;
    bool hasRtspPort() const override;
    int connectTimeoutMs() const override;
    int requestTimeoutMs() const override;
    QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                      const PlayTimes &aTimes) const override;
    QString searchPath(const tpVideoNode &apChannel, const QDateTime &aStart, const QDateTime &aEnd) const override;
    // Sends "GetDateAndTime" through the node's connection; the reply tells the listener.
    void getTimeZoneInfo(RecordingSearchInterface *apListener) override;
    // "Configure" and "Analytics", enabled while the node's tank connection is connected.
    void addContextMenuActions(QMenu *apMenu) override;

    // Own virtual operations.
    virtual int netPort() const;
    virtual void setNetPort(int anPort);
    // The SDK login object, made on first use; owned by the recorder.
    virtual tcTankSDK *getSDK();
    virtual void sdkLogin();
    // Logs the SDK out at once and deletes it; nothing when there is none.
    virtual void releaseSDK();
    // The node's connection found by name; null when missing or not a tank connection.
    QSharedPointer<TankConnection> tankConnection() const;

    int mnNetPort = 0;            // SDK port reported by the device; 0 not yet reported
    tcTankSDK *mpSDK = nullptr;   // owned, no Qt parent

public slots:
    void slot_openCfgDlg();
    void slot_openAnalyticsDlg();
};
