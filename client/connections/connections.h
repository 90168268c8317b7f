#pragma once
// The registry of device connections: one per server, recorder, camera and
// ONVIF camera node, kept by node name and uuid; node-level signals for the
// trees, the layouts and the tiles; and the pool of stream workers shared by
// the tiles. The site editor's connection test runs in tcConnectionTest, whose
// results this class relays.
#include "connectionsinterface.h"
#include "connectiontest.h"
#include "cqserver.h"
#include "httpconnection.h"
#include "mediatypes.h"
#include "rtspstreamer.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <functional>

// A tile's move from the worker it shows to the worker of the stream it asked for,
// carried out at the new worker's first frame. Valid while all three still exist.
struct tsStreamSwapRequest
{
    QPointer<RTSPStreamer> mpOld;
    QPointer<RTSPStreamer> mpNew;
    QPointer<QObject> mpTileObject; // the tile, as the receiver of the stream signals
    VideoViewer *mpTile = nullptr;

    tsStreamSwapRequest();
    tsStreamSwapRequest(const tsStreamSwapRequest &o);
    tsStreamSwapRequest &operator=(const tsStreamSwapRequest &o) = default;
    ~tsStreamSwapRequest();
    bool isValid() const { return mpOld && mpNew && mpTileObject; }
};

class Connections : public QObject, public tcConnectionsInterface
{
    Q_OBJECT
public:
    Connections();
    ~Connections() override;

    // ---- lookups ----
    QSharedPointer<HttpConnection> getConnection(const QString &astrNodeName) const override;
    QSharedPointer<HttpConnection> getConnectionByUuid(const QString &astrUuid) const;
    // Every registered connection, by node name.
    QMap<QString, QSharedPointer<HttpConnection>> registeredConnections() const;
    bool isActive(const QString &astrNodeName) const override;
    bool ensureConnected(const QString &astrNodeName);
    // Why the node's connection last failed; empty once it connects or when it never failed.
    QString connectionFailure(const QString &astrNodeName) const { return mhFailures.value(astrNodeName); }
    void searchHost(const QString &astrNodeName, tpSearchReq apRequest) override;

    // ---- registry ----
    // 1 server, 4 IP camera, 5 recorder, 7 ONVIF camera; 0 for any other node.
    static int nodeKind(const tpNetNode &apNode);
    void addNode(tpNetNode apNode, bool abConnect);
    void addServer(tpNetNode apNode, bool abConnect);
    void addRecorder(tpNetNode apNode, bool abConnect);
    void addCamera(tpNetNode apNode, bool abConnect);
    void addOnvif(tpNetNode apNode, bool abConnect);
    void load(bool abConnect);
    void connectAll();
    void disconnectAll();
    void setConnected(const QString &astrNodeName, bool abConnect, bool abRetry) override;
    void refresh(const QString &astrNodeName);
    void remove(const QString &astrNodeName);
    // The node's connection tries again after a failure: it is to retry and its device answered
    // it, or its retry is armed.
    bool retriesAfterFailure(const QString &astrNodeName) const;
    // The node's connection retries as the one it replaced did (an edited device's).
    void keepRetrying(const QString &astrNodeName);

    // ---- connection tests ----
    void test(tpNetNode apNode);
    void cancelTest();
    bool isTestRunning() const { return mTest.isTestRunning(); }
    // Time-out of every test (0: each test's own); tests of this class shorten it.
    void setTestTimeoutMs(int anMs) { mTest.setTestTimeoutMs(anMs); }

    // ---- stream-worker pool ----
    tpRTSPStreamer getStreamer(const RtspStreamRecord &aRecord, QSharedPointer<HttpConnection> apConnection,
                               VideoViewer *apViewer, bool abFlag) override;
    tpRTSPStreamer findStreamer(const QString &astrNodeName, bool &arExact, const RtspStreamRecord &aRecord) const;
    tpRTSPStreamer newStreamer(const RtspStreamRecord &aRecord, const QSharedPointer<HttpConnection> &apConnection);
    void addStreamer(const tpRTSPStreamer &apStreamer, const QString &astrNodeName);
    void delStreamer(const tpRTSPStreamer &apStreamer, const QString &astrNodeName);
    void detachStreamer(const QString &astrNodeName, const tpRTSPStreamer &apStreamer);
    // The tile's worker for a source of a registered node; null without connection or node.
    tpRTSPStreamer attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrNodeName, int anSite,
                                int anChannel, bool abHigh);
    // The worker that will serve the tile at the other resolution; the tile moves at its first frame.
    tpRTSPStreamer streamChange(VideoViewer *apTile, const QString &astrNodeName, bool abHigh,
                                const tpRTSPStreamer &apCurrent);
    int pendingSwaps() const { return mhSwaps.size(); }
    // Gives up the tile's move to its other stream. In playback the worker set up for it is closed
    // and leaves the pool unless a tile shows it.
    void dropSwap(VideoViewer *apTile);
    // Every move under way (the playing wall's speed, way or pause changed: they were set up for it as it was).
    void dropPlaybackSwaps();
    void playStreamer(const tpRTSPStreamer &apStreamer, const QString &astrNodeName, int anSite, int anChannel);
    // Connects (or undoes) the worker's six stream signals to a receiver with slots of the same names.
    void connectRtsp(const tpRTSPStreamer &apStreamer, QObject *apReceiver);
    void disconnectRtsp(const tpRTSPStreamer &apStreamer, QObject *apReceiver);
    QList<tpRTSPStreamer> pooledStreamers(const QString &astrNodeName) const { return mmStreamers.values(astrNodeName); }

    // ---- what the layers above provide ----
    // Connections of node kinds whose class lives above this library (7 ONVIF camera).
    typedef std::function<QSharedPointer<HttpConnection>(const tpNetNode &)> tfConnectionCreator;
    static void registerConnectionCreator(int anKind, tfConnectionCreator afCreate);
    static tfConnectionCreator connectionCreator(int anKind);
    // The playback controller: whether playback runs, and the play times of a stream.
    struct tsPlaybackHooks
    {
        std::function<bool()> active;
        // The operator paused the playing wall.
        std::function<bool()> paused;
        std::function<PlayTimes(const QString &, int, int)> playTimes;
        // Sends the RTSP play commands of a node's streams again.
        std::function<void(const QString &)> sendRtspPlay;
    };
    static tsPlaybackHooks playback();
    static void setPlaybackHooks(const tsPlaybackHooks &aHooks);
    // What the pool needs of a tile (the video wall provides it).
    struct tsTileHooks
    {
        std::function<QObject *(VideoViewer *)> object; // receiver of the six stream slots
        std::function<bool(VideoViewer *)> useHighStream;
        std::function<void(VideoViewer *, bool)> setHighStream;
        std::function<void(VideoViewer *, const tpRTSPStreamer &)> swapStreamer;
        std::function<tpVideoNode(VideoViewer *)> source;
        // In playback: hooks a worker to the playback controller for the tile, or unhooks it.
        std::function<void(const tpRTSPStreamer &, VideoViewer *)> connectPlaybackSignals;
        std::function<void(const tpRTSPStreamer &)> disconnectPlayback;
    };
    static void setTileHooks(const tsTileHooks &aHooks);
    static bool playbackActive();

signals:
    void sig_nodeAdded(tpNetNode apNode);
    void sig_nodeRemoved(tpNetNode apNode);
    void sig_nodeConnected(tpNetNode apNode, bool abConnected);
    void sig_channelUpdate(tpNetNode apNode, int anChannel);
    void sig_connError(QString astrText, int anStatus);
    void sig_testComplete(QString astrText, bool abPassed);
    void sig_gotHostIp(QString astrAddress, int anPort, bool abVideo);
    void sig_gotSites(tmSites aSites);
    void sig_startStreamer(tpRTSPStreamer apStreamer, QString astrName, int anSite, int anChannel, int anRetries);

private slots:
    void slot_gotSites(tmSites sites);
    void slot_maxChannels(int max);
    void slot_channelName(int ch, QString name);
    void slot_connected();
    void slot_audioReady(uint aeCodecID, uint auiFrequency, QByteArray abaAudio);
    void slot_frameReady();
    void slot_connError(QString error, int iErrorCode);
    void slot_rtspError(QString error, int iErrorCode);
    void slot_rtspDisco(int channel);
    void slot_reportCameraInfo(tsCameraInfo asCameraInfo);
    void slot_message(QString text);
    void slot_startStreamer(tpRTSPStreamer streamer, QString name, int site, int ch, int retries);

private:
    void registerConnection(const tpNetNode &apNode, const QSharedPointer<HttpConnection> &apConnection,
                            bool abConnect, const char *apOperation);
    // Tears down and drops every pooled worker of the node.
    void dropStreamers(const QString &astrNodeName, bool abTeardown);
    // The connection is the one registered under its node's name.
    bool isRegistered(const HttpConnection *apConnection) const;
    // Drops invalid requests and the tile's own (but the one that keeps its new worker).
    void pruneSwaps(VideoViewer *apTile, RTSPStreamer *apKeep = nullptr);
    // A swap's new worker that no tile moves to: unhooked from the pool and, in playback, closed
    // unless a tile shows it (a session kept for no tile would be kept alive for nothing).
    void letGoOfTarget(RTSPStreamer *apTarget, bool abHooked = true);
    void dropSwapOf(RTSPStreamer *apTarget) { mhSwaps.remove(apTarget); }

    QHash<QString, QSharedPointer<HttpConnection>> mhByName;
    QHash<QString, QSharedPointer<HttpConnection>> mhByUuid;
    QMultiHash<QString, tpRTSPStreamer> mmStreamers;
    QHash<RTSPStreamer *, tsStreamSwapRequest> mhSwaps;
    QHash<QString, QString> mhFailures; // the last error each relayed connection reported, by node name
    tcConnectionTest mTest;
};

// Connects a worker's disconnect report to a receiver's slot_rtspDisco(int).
void connectRtspDisco(QObject *apReceiver, const tpRTSPStreamer &apStreamer);
