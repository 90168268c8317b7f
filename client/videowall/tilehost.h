#pragma once
// What the video tiles (and the playback parts that feed them) ask of the main
// window. MainWindow implements it; tests install a fake window. The defaults
// stand for "no such window part yet".
#include <QSharedPointer>
#include <QString>

class HttpConnection;
class LayoutMgr;
class LayoutRecord;
class QJsonObject;
class QWidget;
class RTSPStreamer;
class VideoViewer;
class tcAudioOutput;
class tcTileStreamPool;

class tcTileHost
{
public:
    virtual ~tcTileHost() = default;

    // The layout manager, null until the main window's start-up made it.
    virtual QSharedPointer<LayoutMgr> layoutManager() const { return {}; }
    // The stream-worker pool of the connection manager, as the tiles call it.
    virtual QSharedPointer<tcTileStreamPool> tileStreamPool() const { return {}; }
    virtual QSharedPointer<LayoutRecord> currentLayout() const { return {}; }
    virtual bool allowHighRes(int /*aiHeight*/, bool /*abHoldsHigh*/) { return false; }
    virtual void setDomeTarget(QSharedPointer<HttpConnection>, int /*aiSite*/, int /*aiChannel*/, bool) {}
    virtual void connectPlaybackSignals(RTSPStreamer *, VideoViewer *) {}
    virtual void selectNode(const QJsonObject &, bool /*abSelectInTree*/, bool /*abHighlight*/) {}
    virtual void toggleSingleView(const QString & /*astrSourceId*/) {}
    virtual void dropNodeOnViewer(const QSharedPointer<VideoViewer> &, const QJsonObject &) {}
    virtual QWidget *videoFrame() const { return nullptr; }
    virtual void toggleFullScreen() {}
    virtual void togglePtzDock() {}
    virtual void removeAllVideos() {}
    virtual tcAudioOutput *audioOutput() const { return nullptr; }
    // The playback controller exists and plays.
    virtual bool isPlaybackActive() const { return false; }
    // The operator paused the playing wall.
    virtual bool isPlaybackPaused() const { return false; }
    // Runs the export dialog for a recording of that stream, at the current play times.
    virtual void exportRecording(const QString & /*astrNode*/, int /*aiSite*/, int /*aiChannel*/, VideoViewer *) {}
};

// The application-wide main window as the tiles' host; null when there is none
// or it is not one.
tcTileHost *tileHost();
