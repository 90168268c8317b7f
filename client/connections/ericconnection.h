#pragma once
// Connection of an eric-family recorder: no HTTP at all; one RTSP session per
// channel, opened one after another, carries names, video states, searches,
// playback, backups, snapshots and PTZ.
#include "dvconnection.h"
#include "rtspstreamer.h"

#include <QMap>
#include <QSet>

class EricConnection : public DVConnection
{
    Q_OBJECT
public:
    enum eConnState { eStateDisco = 0, eStateGetMaxChann = 1, eStateGetChannels = 2, eStateConnected = 3 };

    explicit EricConnection(tpNetNode apNode);
    ~EricConnection() override;

    static QString stateName(int aeState);
    // Device PTZ code of a command; -1 outside 0..17.
    static int ptzCodeFor(int aeCommand);

    eConnState connState() const { return meConnState; }
    tpRTSPStreamer channelSession(int anChannel, bool abPlayback);
    tpRTSPStreamer findChannelSession(int anChannel) const { return mmSessions.value(anChannel); }
    QList<int> sessionChannels() const { return mmSessions.keys(); }
    void startPlayback(quint64 anChannelMask);
    void beginExportMode();
    void endExportMode();
    bool isExportMode() const { return mbExportMode; }
    // Time without start-up progress after which the start-up is given up (10000 ms).
    void setStartupTimeoutMs(int anMs) { mnStartupTimeoutMs = anMs; }

public slots:
    void tryConnect(bool abRetry) override;
    void disConnect() override;
    bool isActive() const override;
    void startSearch(tpSearchReq apSearch) override;
    bool isConnected() const override;
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                        int anPreset) override;

protected slots:
    void slot_onNetworkReply(QNetworkReply *apReply) override;
    void slot_onTimeout() override;

private slots:
    void slot_maxChannels(int max);
    void slot_channelName(int ch, QString name);
    void slot_videoStatus(int ch, int status);
    void slot_searchResult(int ch, QByteArray data);
    void slot_rtspError(QString error, int iErrorCode);
    void slot_rtspDisco(int ch);
    void slot_exportReadyEric(int ch);
    // The session at its turn has ended its backup: the next waiting one opens.
    void slot_startNextExportEric();

private:
    bool addChannelSession(int anChannel, bool abPlayback);
    tpRTSPStreamer createStreamer(int anChannel, bool abPlayback);
    void checkStartupComplete();
    void postSearchCallback(const tpSearchReq &apSearch);
    // Searches given to this connection stay open until answered; each has a deadline once connected.
    void watchSearch(const tpSearchReq &apSearch);
    void armSearchDeadline(const tpSearchReq &apSearch);
    // Answers a search once (an empty error: complete) and takes it off the node.
    void endSearch(const tpSearchReq &apSearch, const QString &astrError);
    void failOpenSearches(const QString &astrError);
    bool sessionPlaybackFlag() const;
    void restartStartupTimer();
    void openNextExportTurn();

    int mnStartupTimeoutMs = 10000;
    eConnState meConnState = eStateDisco;
    int mnMaxChannels = 0;
    int mnNextChannel = 0;
    bool mbExportMode = false;
    bool mbSnapshotMode = false;
    QMap<int, tpRTSPStreamer> mmSessions;
    QSet<int> msNamedChannels;
    QSet<int> msStatusChannels;
    // The export's backup sessions by channel: a start-up time-out clears mmSessions, not these.
    QMap<int, tpRTSPStreamer> mmExportSessions;
    // Backups run one channel after another: the session at its turn, and the channels whose
    // sessions open after it, in order.
    tpRTSPStreamer mpExportTurn;
    QList<int> mlExportTurns;
    tpSearchReq mpKeptSearch;
    QList<tpSearchReq> mlOpenSearches;
};
