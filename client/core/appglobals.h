#pragma once
// The two application-wide objects and the fatal-error exit.
#include <QMainWindow>
#include <QSharedPointer>

class CqlDb;
class HttpConnection;
class LayoutMgr;
class LayoutRecord;
class QJsonObject;
class RTSPStreamer;
class VideoViewer;
class tcAudioOutput;
class tcConnectionsInterface;
class tcTileStreamPool;

// What the lower subsystems need of the main window; MainWindow implements it.
class tcMainWindowBase : public QMainWindow
{
    Q_OBJECT
public:
    explicit tcMainWindowBase(QWidget *apParent = nullptr) : QMainWindow(apParent) {}
    ~tcMainWindowBase() override = default;

    // The connection manager, null until the main window's start-up made it.
    virtual QSharedPointer<tcConnectionsInterface> connectionManager() const { return {}; }
    // The layout manager (video wall), null until the main window's start-up made it.
    virtual QSharedPointer<LayoutMgr> layoutManager() const { return {}; }
    // Shows a status text for that many seconds (and logs it as a user line); nothing by default.
    virtual void showMessage(const QString &astrText, int anSeconds)
    {
        Q_UNUSED(astrText)
        Q_UNUSED(anSeconds)
    }

    // ---- what the video tiles use; defaults act as "no window part yet" ----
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
    // Runs the export dialog for a recording of that stream, at the current play times.
    virtual void exportRecording(const QString & /*astrNode*/, int /*aiSite*/, int /*aiChannel*/, VideoViewer *) {}

signals:
    void sig_dumpObjects();
};

extern CqlDb *gpSettingsDb;
extern tcMainWindowBase *gpMainWindow;

// Logs, shows a "Fatal Error" box and ends the process with a failure status.
[[noreturn]] void fatalError(const QString &astrText);

// Exit status used by fatalError.
constexpr int kFatalExitStatus = 1;
