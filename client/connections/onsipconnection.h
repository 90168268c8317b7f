#pragma once
// Connection of an IP camera: its video through one stream worker on the low
// stream (a probe when the camera is not on screen), its PTZ through ptz.cgi.
#include "httpconnection.h"
#include "rtspstreamer.h"

#include <functional>

class OnsipConnection : public HttpConnection
{
    Q_OBJECT
public:
    explicit OnsipConnection(tpNetNode apNode);
    ~OnsipConnection() override;

    static QString ptzCommandPath(ePTZCmd aeCommand, int anPreset);
    tpRTSPStreamer streamer() const { return mpStreamer; }
    bool isProbeOnly() const { return mbProbeOnly; }

    // Whether the layout on screen shows the camera (set by the layout manager; none: not shown).
    static void setLayoutHook(std::function<bool(const QString &)> afContains);

public slots:
    void tryConnect(bool abRetry) override;
    void disConnect() override;
    bool isActive() const override;
    bool isConnected() const override;
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                        int anPreset) override;

private slots:
    void slot_rtspError(QString error, int iErrorCode);
    void slot_rtspDisco(int);
    void slot_rtspResponse(int nRtspCmd);

private:
    bool mbOnsipConnected = false;
    bool mbProbeOnly = false;
    tpRTSPStreamer mpStreamer;
    bool mbTornDown = false; // the worker was torn down by this connection
};
