#pragma once
// Fakes of what a tile reaches above and beside it: the main window's operations and the
// connection manager's stream-worker pool. The pool can hand out real stream workers.
#include "../ui/uitestdb.h"
#include "appglobals.h"
#include "connectionsinterface.h"
#include "layoutrecord.h"
#include "netnode.h"
#include "rtspstreamer.h"
#include "tilehost.h"
#include "tilestreampool.h"
#include "videoviewer.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <functional>

class tcFakeWindow : public tcMainWindowBase, public tcTileHost
{
public:
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mpManager; }
    QSharedPointer<tcTileStreamPool> tileStreamPool() const override { return mpPool; }
    QSharedPointer<LayoutRecord> currentLayout() const override { return mpLayout; }
    // Needs both the switch and a tile height of at least 500: with mbAllowHigh set, 499 is
    // refused and 500 is allowed.
    bool allowHighRes(int aiHeight, bool) override { return mbAllowHigh && aiHeight >= 500; }
    void setDomeTarget(QSharedPointer<HttpConnection>, int aiSite, int aiChannel, bool) override
    {
        mlCalls << QStringLiteral("dome %1 %2").arg(aiSite).arg(aiChannel);
    }
    void selectNode(const QJsonObject &aNode, bool, bool) override
    {
        mlCalls << QStringLiteral("select %1").arg(aNode.value("parent").toString());
    }
    void toggleSingleView(const QString &astrId) override { mlCalls << QStringLiteral("single %1").arg(astrId); }
    void dropNodeOnViewer(const QSharedPointer<VideoViewer> &, const QJsonObject &aNode) override
    {
        // Only the node's name is recorded, so the entry does not tell which tile received the
        // drop.
        mlCalls << QStringLiteral("drop %1").arg(aNode.value("name").toString());
    }
    QWidget *videoFrame() const override { return mpVideoFrame; }
    void removeAllVideos() override { mlCalls << QStringLiteral("remove all"); }
    bool isPlaybackActive() const override { return mbPlayback; }

    QSharedPointer<tcConnectionsInterface> mpManager; // the real manager, when the fake pool is not set
    QSharedPointer<tcTileStreamPool> mpPool;
    tpLayoutRecord mpLayout;
    QWidget *mpVideoFrame = nullptr;
    bool mbAllowHigh = false;
    bool mbPlayback = false;
    QStringList mlCalls;
};

// Connects a worker's six stream signals to a tile and counts it as a watcher.
inline void hookWorker(const tpRTSPStreamer &apWorker, VideoViewer *apTile)
{
    RTSPStreamer *w = apWorker.data();
    QObject::connect(w, &RTSPStreamer::sig_audioReady, apTile, &VideoViewer::slot_audioReady);
    QObject::connect(w, &RTSPStreamer::sig_frameReady, apTile, &VideoViewer::slot_frameReady);
    QObject::connect(w, &RTSPStreamer::sig_rtspError, apTile, &VideoViewer::slot_rtspError);
    QObject::connect(w, &RTSPStreamer::sig_rtspDisco, apTile, &VideoViewer::slot_rtspDisco);
    QObject::connect(w, &RTSPStreamer::sig_message, apTile, &VideoViewer::slot_message);
    QObject::connect(w, &RTSPStreamer::sig_reportCameraInfo, apTile, &VideoViewer::slot_reportCameraInfo);
    // Each call raises the count and adds another set of connections, so hooking the same tile
    // twice would deliver every signal to it twice.
    w->addWatcher();
}

// One worker per node, site, channel and resolution, shared by every tile of that stream.
class tcFakePool : public tcTileStreamPool
{
public:
    using tfMake = std::function<tpRTSPStreamer(const QString &astrName, int aiSite, int aiChannel, bool abHigh)>;

    bool ensureConnected(const QString &astrName) override
    {
        mlCalls << QStringLiteral("ready? %1").arg(astrName);
        return mbReady;
    }
    int connectionState(const QString &) const override { return mbReady ? 2 : -1; }
    bool connectionGaveUp(const QString &) const override { return mbGaveUp; }
    QString connectionFailure(const QString &) const override { return mstrFailure; }
    QSharedPointer<HttpConnection> getConnection(const QString &) const override { return {}; }
    tpRTSPStreamer attachViewer(const QSharedPointer<VideoViewer> &apTile, const QString &astrName, int aiSite,
                                int aiChannel, bool abHigh) override
    {
        mlCalls << QStringLiteral("attach %1").arg(astrName);
        // Channel 3 of site 0 on node NVR gives NVR/0/3/1 in high and NVR/0/3/0 in low resolution,
        // so the two never share a worker.
        const QString key = QStringLiteral("%1/%2/%3/%4").arg(astrName).arg(aiSite).arg(aiChannel).arg(abHigh);
        tpRTSPStreamer w = mmWorkers.value(key);
        // Must be read before w is assigned below, as it later decides whether the worker still
        // has to be started.
        const bool fresh = !w;
        if (fresh) {
            if (!mfMake)
                return {};
            w = mfMake(astrName, aiSite, aiChannel, abHigh);
            // A null worker is not stored, so the next attach for this key asks mfMake again.
            if (!w)
                return {};
            mmWorkers.insert(key, w);
        }
        hookWorker(w, apTile.data());
        // Starting comes after hookWorker(), so the first signals already reach the tile. A shared
        // worker is started once, but told to play on each attach.
        if (mbStartWorkers) {
            if (fresh)
                w->startup();
            w->slot_play();
        }
        return w;
    }
    tpRTSPStreamer streamChange(const QSharedPointer<VideoViewer> &, const QString &astrName, bool abHigh,
                                const tpRTSPStreamer &apCurrent) override
    {
        mlCalls << QStringLiteral("change %1 %2").arg(astrName).arg(abHigh ? "high" : "low");
        return apCurrent;
    }
    void detachStreamer(const QString &astrName, const tpRTSPStreamer &apWorker) override
    {
        mlCalls << QStringLiteral("detach %1").arg(astrName);
        // The caller passes no site or channel, so entries are matched by worker and not by key.
        // The next attach for an erased key makes a new worker, even if other tiles still hold the
        // old one.
        for (auto it = mmWorkers.begin(); it != mmWorkers.end();) {
            if (it.value() == apWorker)
                it = mmWorkers.erase(it);
            else
                ++it;
        }
    }

    bool mbReady = true;
    bool mbGaveUp = false;
    QString mstrFailure;
    bool mbStartWorkers = false;
    // While this is unset, attachViewer() returns null unless mmWorkers already holds a worker
    // under the key.
    tfMake mfMake;
    QHash<QString, tpRTSPStreamer> mmWorkers;
    QStringList mlCalls;
};
