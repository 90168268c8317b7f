#pragma once
// Connection of a duke-family recorder: reads the RTSP port and the channel
// titles from the recorder's configuration CGI.
#include "dvconnection.h"

#include <QMap>

class DukeConnection : public DVConnection
{
    Q_OBJECT
public:
    explicit DukeConnection(tpNetNode apNode);

    // 0 idle, 1 RTSP-port request sent, 2 channel-title request sent, 3 connected.
    int dukeState() const { return mnDukeState; }

    // The port of the first "table.RTSP.Port=" line; 0 (and mstrError set) without a usable one.
    int parseGetRtspPort(const QByteArray &aabBody);
    // Channels from table.ChannelTitle[index].Name=title lines, channel = index + 1.
    QMap<int, tpVideoNode> parseGetChannels(const QByteArray &aabBody);

public slots:
    void tryConnect(bool abRetry) override;
    void disConnect() override;
    bool isActive() const override;
    bool isConnected() const override;
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                        int anPreset) override;

protected slots:
    void slot_onNetworkReply(QNetworkReply *apReply) override;

private:
    void requestChannelTitles();

    int mnDukeState = 0;
};
