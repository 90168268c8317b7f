#pragma once
// Recorder node of the tank family.
#include "dvrecorder.h"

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

    // Own virtual operations.
    virtual int netPort() const;
    virtual void setNetPort(int anPort);

    int mnNetPort = 0; // SDK port reported by the device; 0 not yet reported
};
