#pragma once
// One video tile of the wall: its source, the shared stream worker it shows, the way frames
// reach its video widget, and what the operator does with it (selection, zoom and pan, drag
// and drop, border drag, context menu, captures, snapshots, messages).
#include "layoutrecord.h"
#include "mediatypes.h"

#include <QDateTime>
#include <QEnableSharedFromThis>
#include <QFrame>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVideoFrame>
#include <functional>

class LogObject;
class NetNode;
class QDialog;
class QMenu;
class RTSPStreamer;
class VideoFrames;
class VideoNode;
class VideoWidget;
class VideoWidgetSurface;
class tcTileStreamPool;
struct tcAudioDecoder;
typedef QSharedPointer<VideoNode> tpVideoNode;
typedef QSharedPointer<RTSPStreamer> tpRTSPStreamer;
typedef QSharedPointer<NetNode> tpNetNode;

// The tile's "Camera Information" dialog lives with the main window's widgets: the main
// window registers how to make and fill it.
struct tsCameraInfoHooks {
    std::function<QDialog *(QWidget *apParent)> create;
    std::function<void(QDialog *, const QString &astrSite, const QString &astrChannel)> setNames;
    std::function<void(QDialog *, const tsCameraInfo &)> setInfo;
};

class VideoViewer : public QFrame, public QEnableSharedFromThis<VideoViewer>, public tcCellTile
{
    Q_OBJECT
public:
    explicit VideoViewer(QWidget *apParent = nullptr);
    ~VideoViewer() override;

    // A tile in a shared pointer that deletes it later.
    static QSharedPointer<VideoViewer> create(QWidget *apParent = nullptr);

    // ---- source and streaming ----
    void setSource(const tpVideoNode &apSource, bool abStart);
    // A layout cell's source, handed on by the cell.
    void takeCellSource(const tpVideoNode &apSource, bool abStart, bool abClearFormat) override;
    tpVideoNode source() const { return mpSource; }
    void sendStreamCommand(bool abStart, bool abClearSurface);
    void stopStreaming(bool abClearSurface);
    void swapStreamer(const tpRTSPStreamer &apWorker);
    // Asks the pool for the high or the low stream, as the tile's size and override choose. In
    // playback a paused wall keeps its streams: the wall chooses again when it plays.
    void chooseStream();
    bool hasStream(bool abHighOnly = false) const;
    // Plays, or waits to play again.
    bool isRunning() const { return mpStreamer || mRestartTimer.isActive(); }
    // What the operator asked of the tile, whatever it does now: to play (every start, its
    // device's Connect), or to stay idle (its source given without a start, as "Do Not Connect";
    // a stop; its device's Disconnect or Disconnect All).
    bool isPlayWanted() const { return mbPlayWanted; }
    // The operator connected or disconnected the tile's device.
    void setPlayWanted(bool abWanted) { mbPlayWanted = abWanted; }
    bool useHighStream() const;
    bool isEmpty() const;
    // Plays its recording: holds a stream that did not stop for want of video.
    bool playsRecording() const { return mpStreamer && !mbPlaybackLost; }
    // Playback waits for this tile's next clip (a search, the recorder's next recordings): the tile
    // says why, over its clock, until a picture comes; empty clears.
    void showPlaybackWait(const QString &astrWhy);
    QString playbackWait() const { return mstrPlaybackWait; }
    // Plays its recording now: no wait for its next clip.
    bool playsOn() const { return playsRecording() && mstrPlaybackWait.isEmpty(); }
    QString sourceId() const;
    QString sourceName() const;
    bool isSourceNode(const tpNetNode &apNode) const;
    void playPause(bool abPlay);
    void endCapture();
    void setMessagesHidden(bool abHidden);
    void removeVideo();
    void setLoading(bool abOn);
    bool presentImage(const QImage &aImage, bool abDirect);
    bool presentFrame(const QVideoFrame &aFrame);
    tpRTSPStreamer streamer() const { return mpStreamer; }
    // The pool switched the attached worker's stream in place.
    void setHighAttached(bool abHigh) { mbHighAttached = abHigh; }

    // "normal", "clipped", "distorted", or empty for the "viewerFormat" setting.
    QString format() const { return msFormat; }
    void setFormat(const QString &astrFormat) { msFormat = astrFormat; }
    void applyFormat();
    void setOverlayText(const QString &astrText);
    QString overlayText() const { return mOverlayLabel.isHidden() ? QString() : mOverlayLabel.text(); }
    void showMessage(const QString &astrText, bool abAutoHide = false);
    // Shows why the node's connection failed, when it did and the tile has no stream.
    void showConnectionFailure(const QString &astrNodeName);
    QString messageText() const { return mMessageLabel.isHidden() ? QString() : mMessageLabel.text(); }

    // ---- operator interaction ----
    bool isSelected() const { return mbSelected; }
    void setSelected(bool abSelected);
    bool takeClicked();
    void refreshBorder();
    void applyDefaultBorder();
    void setBorderColour(const QString &astrColour);
    QString borderColour() const { return msBorderColour; }
    void saveSnapshot(const QImage &aImage);
    void openExportDialog();
    void beginLiveCapture();
    void stopLiveCapture();
    // Builds the context menu of the tile's present state (run by slot_onContextMenu).
    QMenu *buildContextMenu(QWidget *apParent);
    void setInDialog(bool abOn) { mbInDialog = abOn; }
    void setStandalone(bool abOn) { mbStandalone = abOn; }
    int streamOverride() const { return mnStreamOverride; }
    int hoveredEdge() const { return mnEdge; }
    bool isDragHover() const { return mbDragHover; }
    VideoWidget *videoWidget() const { return mpVideoWidget; }
    VideoFrames *frameBuffer() const { return mpFrames.data(); }

    // ---- process-wide ----
    static VideoViewer *dragSource();
    static bool takeTileClicked();
    // Folder of the snapshots: "<documents>/<application>/Snapshots".
    static QString snapshotFolder();
    // The file name part of a snapshot taken of that source id.
    static QString snapshotName(const QString &astrSourceId);
    static void setCameraInfoHooks(const tsCameraInfoHooks &aHooks);
    // Diagnostic frame recording: frames per tile to record, 0 = off.
    static void setRecordFrames(int anFrames);
    static int recordFrames();
    // Frames made per second by the tiles' buffers and surfaces (benchmarks).
    static qint64 presentedFrames();
    // Pictures handed in again because the stream's next one was not yet read (benchmarks).
    static qint64 repeatedPictures();

signals:
    void sig_playBuffer();
    void sig_removeVideo();
    void sig_removeAllVideos();
    void sig_formatView(QString);

public slots:
    void slot_playBuffer();
    void slot_startStreaming(int aiRetries);
    void slot_removeVideo();
    void slot_formatView(QString astrFormat);
    void slot_playTime(QDateTime adtPlayback);
    void slot_movieFrameChanged(int aiFrame);
    void slot_audioReady(uint aeCodecID, uint auiFrequency, QByteArray abaAudio);
    void slot_frameReady();
    void slot_rtspError(QString astrError, int aiErrorCode);
    void slot_message(QString astrText);
    void slot_rtspDisco(int aiChan);
    void slot_timeout();
    void slot_onContextMenu(QPoint aptPos);
    void slot_nodeRemoved(tpNetNode apNode);
    void slot_nodeConnected(tpNetNode apNode, bool afConnected);
    void slot_resized();
    void slot_reportCameraInfo(tsCameraInfo asCameraInfo);

private slots:
    void slot_captureEnded();

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseReleaseEvent(QMouseEvent *apEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *apEvent) override;
    void mouseMoveEvent(QMouseEvent *apEvent) override;
    void wheelEvent(QWheelEvent *apEvent) override;
    void resizeEvent(QResizeEvent *apEvent) override;
    void dragEnterEvent(QDragEnterEvent *apEvent) override;
    void dragMoveEvent(QDragMoveEvent *apEvent) override;
    void dragLeaveEvent(QDragLeaveEvent *apEvent) override;
    void dropEvent(QDropEvent *apEvent) override;

private:
    static QPointer<VideoViewer> &dragSourceRef();
    static bool &tileClickedRef();
    bool isVisibleOnPage();
    void releaseWorker(const tpRTSPStreamer &apWorker);
    // The message label's place: the tile's bottom band, higher for a text that takes more lines.
    void placeMessage();
    void closeWorker(const tpRTSPStreamer &apWorker);
    // A playback worker the tile lets go of: closed and out of the pool unless another tile shows it.
    void closePlaybackWorker(const tpRTSPStreamer &apWorker);
    void hookCaptureEnd();
    // A capture on the worker that ends now without the operator's word says why.
    void captureEndsBecause(const QString &astrWhy);
    void trackEdgeHover(const QPoint &aptPos);
    bool isAtVideoAreaBorder(const QPoint &aptPos) const;
    void resizeCellsByEdge(const QPoint &aptPos);
    void startDrag();
    void releaseFrames();
    void updateViewBox();
    bool startSurfaceFor(const QVideoFrame &aFrame);
    void reportBox(int aeIcon, const QString &astrTitle, const QString &astrText);

    VideoWidget *mpVideoWidget = nullptr;
    VideoWidgetSurface *mpSurface = nullptr;
    QDialog *mpCameraInfo = nullptr;
    tpVideoNode mpSource;
    QTimer mRestartTimer;
    QTimer mResizeTimer;
    QLabel mOverlayLabel;
    QLabel mMessageLabel;
    QPoint mptPress;
    QString msFormat;
    QPoint mptPanAnchor;
    bool mbSized = false;
    bool mbStatsShown = false;
    bool mbHighAttached = false;
    bool mbHighChosen = false;
    bool mbEdgeDrag = false;
    bool mbSelected = false;
    bool mbDead = false;
    bool mbPlayWanted = false; // see isPlayWanted
    int mnStartRequest = 0; // counts starts and stops: a retry of an earlier start does nothing
    bool mbPlaybackLost = false; // the recording's stream went away: its message stays over the clock
    bool mbDragHover = false;
    bool mbClicked = false;
    bool mbMessagesHidden = false;
    bool mbInDialog = false;
    bool mbStandalone = false;
    bool mbSnapshotPending = false;
    qint64 mnLastPictureKey = 0; // cache key of the last picture handed in
    int mnEdge = 0;
    QSharedPointer<VideoFrames> mpFrames;
    tpRTSPStreamer mpStreamer;
    QSharedPointer<tcTileStreamPool> mpConnections;
    tcAudioDecoder *mpAudioDecoder = nullptr;
    int mnStreamOverride = 0;
    int mnBufferIndex = 0;
    LogObject *mLogObject = nullptr;
    QString msStartReason;
    qint64 mnStartTime = 0;
    QString msBorderColour;
    QString mstrPlaybackWait; // see showPlaybackWait
    QString mstrStreamNote;   // the stream's own word (its next clip's time): kept until a picture
};

typedef QSharedPointer<VideoViewer> tpVideoViewer;
