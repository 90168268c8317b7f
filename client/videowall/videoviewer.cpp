#include "videoviewer.h"

#include "appglobals.h"
#include "audiodecoder.h"
#include "audiooutput.h"
#include "connections.h"
#include "connectionspool.h"
#include "constants.h"
#include "cqldb.h"
#include "diagnostics.h"
#include "layoutmgr.h"
#include "layouttiles.h"
#include "logging.h"
#include "messagebox.h"
#include "netnode.h"
#include "rtspstreamer.h"
#include "tilehost.h"
#include "tilestreampool.h"
#include "videoframes.h"
#include "videonode.h"
#include "videowidget.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QVBoxLayout>
#include <QAbstractVideoBuffer>
#include <QVideoSurfaceFormat>
#include <QtMath>

namespace {

const QString kCounterLabel = QStringLiteral("Video Container");

// Process-wide state of the tiles (GUI thread only).
tsCameraInfoHooks gCameraInfoHooks;
int gnRecordFrames = -1; // -1: not read from the settings yet
QHash<const VideoViewer *, QList<QVideoFrame>> gmRecorded;
QPointer<QTimer> gpReplayTimer;
int gnReplayTicks = 0;
int gnReplayPass = 1;
qint64 gnPresented = 0;
qint64 gnRepeated = 0;

QJsonValue setting(const QString &astrKey)
{
    return gpSettingsDb ? gpSettingsDb->setting(astrKey) : CqlDb::defaultValue(astrKey);
}

tpLayoutRecord currentLayout()
{
    return tileHost() ? tileHost()->currentLayout() : tpLayoutRecord();
}

bool playbackActive()
{
    return tileHost() && tileHost()->isPlaybackActive();
}

// Wraps a decoded image for the surface. Mapped for reading it hands out the image's own bits:
// the image is shared with the stream's last picture, and a read must not detach (copy) it.
class tcImageFrameBuffer : public QAbstractVideoBuffer
{
public:
    explicit tcImageFrameBuffer(const QImage &aImage) : QAbstractVideoBuffer(NoHandle), mImage(aImage) {}
    MapMode mapMode() const override { return meMode; }
    uchar *map(MapMode aeMode, int *apBytes, int *apBytesPerLine) override
    {
        if (meMode != NotMapped || aeMode == NotMapped || mImage.isNull())
            return nullptr;
        meMode = aeMode;
        if (apBytes)
            *apBytes = int(mImage.sizeInBytes());
        if (apBytesPerLine)
            *apBytesPerLine = mImage.bytesPerLine();
        return (aeMode & WriteOnly) ? mImage.bits() : const_cast<uchar *>(mImage.constBits());
    }
    void unmap() override { meMode = NotMapped; }

private:
    QImage mImage;
    MapMode meMode = NotMapped;
};

QVideoFrame frameOfImage(const QImage &aImage)
{
    const QVideoFrame::PixelFormat eFormat = QVideoFrame::pixelFormatFromImageFormat(aImage.format());
    if (eFormat == QVideoFrame::Format_Invalid)
        return QVideoFrame();
    return QVideoFrame(new tcImageFrameBuffer(aImage), aImage.size(), eFormat);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

VideoViewer::VideoViewer(QWidget *apParent) : QFrame(apParent)
{
    setObjectName(QStringLiteral("VideoViewer"));
    tnDiagnostics::objectCreated(kCounterLabel);
    mLogObject = new LogObject(this);

    mpVideoWidget = new VideoWidget(this);
    mpSurface = mpVideoWidget->videoSurface();
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(mpVideoWidget);
    mpVideoWidget->setLoading(false);
    // The video widget lets pointer moves and drops through to the tile.
    mpVideoWidget->setMouseTracking(true);
    mpVideoWidget->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    if (gCameraInfoHooks.create) {
        mpCameraInfo = gCameraInfoHooks.create(this);
        if (mpCameraInfo)
            mpCameraInfo->hide();
    }

    mRestartTimer.setInterval(15000);
    mRestartTimer.setSingleShot(false);
    mResizeTimer.setInterval(2000);
    mResizeTimer.setSingleShot(true);
    connect(&mResizeTimer, &QTimer::timeout, this, &VideoViewer::slot_resized);

    for (QLabel *label : {&mOverlayLabel, &mMessageLabel}) {
        label->setParent(this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        label->setStyleSheet(QStringLiteral("color: white;"));
        auto *shadow = new QGraphicsDropShadowEffect(label);
        shadow->setBlurRadius(0);
        shadow->setColor(Qt::black);
        shadow->setOffset(1, 1);
        label->setGraphicsEffect(shadow);
        label->hide();
    }
    // A message longer than the tile is wide goes on over more lines, upwards from the bottom.
    mMessageLabel.setWordWrap(true);
    mMessageLabel.setAlignment(Qt::AlignLeft | Qt::AlignBottom);

    setMouseTracking(true);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &VideoViewer::slot_onContextMenu);
    connect(this, &VideoViewer::sig_playBuffer, this, &VideoViewer::slot_playBuffer);
    connect(this, &VideoViewer::sig_removeVideo, this, &VideoViewer::slot_removeVideo);
    connect(this, &VideoViewer::sig_formatView, this, &VideoViewer::slot_formatView);
    if (gpMainWindow) {
        mpConnections = tileHost() ? tileHost()->tileStreamPool() : nullptr;
        const QSharedPointer<Connections> mgr =
            qSharedPointerDynamicCast<Connections>(gpMainWindow->connectionManager());
        if (!mpConnections && mgr)
            mpConnections = QSharedPointer<tcConnectionsPool>::create(mgr);
        // A Disconnect stops the tile and says so; a Connect starts it again.
        if (mgr)
            connect(mgr.data(), &Connections::sig_nodeConnected, this, &VideoViewer::slot_nodeConnected);
        connect(this, &VideoViewer::sig_removeAllVideos, gpMainWindow, [] {
            if (tileHost())
                tileHost()->removeAllVideos();
        });
    }
    applyDefaultBorder();
}

VideoViewer::~VideoViewer()
{
    releaseFrames();
    if (mpStreamer) {
        // A playback session no other tile shows closes with its last tile (a capture goes on).
        if (mpStreamer->isPlaybackWorker() && !mpStreamer->isExporting())
            closePlaybackWorker(mpStreamer);
        else
            releaseWorker(mpStreamer);
        mpStreamer.reset();
    }
    tcAudioDecoder::releaseDecoders(this);
    if (dragSource() == this)
        dragSourceRef() = nullptr;
    tnDiagnostics::objectDestroyed(kCounterLabel);
}

QSharedPointer<VideoViewer> VideoViewer::create(QWidget *apParent)
{
    return QSharedPointer<VideoViewer>(new VideoViewer(apParent), &QObject::deleteLater);
}

// ---------------------------------------------------------------------------
// Source

void VideoViewer::setSource(const tpVideoNode &apSource, bool abStart)
{
    if (apSource && apSource->fullId() != sourceId())
        stopStreaming(true);
    mpSource = apSource;
    mpVideoWidget->setFormat(msFormat);
    if (apSource && !apSource->channelName().isEmpty())
        LOG_INFO << "video viewer source set" << sourceId();
    setOverlayText(setting(tnConst::kViewerOverlay).toBool() ? sourceId() : QString());
    sendStreamCommand(abStart, true);
    if (mpCameraInfo && gCameraInfoHooks.setNames) {
        const QString id = sourceId();
        const int colon = id.indexOf(QLatin1Char(':'));
        gCameraInfoHooks.setNames(mpCameraInfo, sourceName(), colon < 0 ? QString() : id.mid(colon + 1));
    }
    mResizeTimer.start();
}

void VideoViewer::takeCellSource(const tpVideoNode &apSource, bool abStart, bool abClearFormat)
{
    if (abClearFormat)
        setFormat(QString());
    setSource(apSource, abStart);
}

void VideoViewer::sendStreamCommand(bool abStart, bool abClearSurface)
{
    mbPlayWanted = abStart;
    ++mnStartRequest;
    if (!mpSource)
        return;
    CQ_TRACE(QStringLiteral("stream %1").arg(abStart ? "start" : "stop"));
    if (abStart) {
        mbDead = false;
        mbPlaybackLost = false;
        slot_startStreaming(4);
    } else {
        stopStreaming(abClearSurface);
        mRestartTimer.stop(); // a stopped tile restarts nothing
    }
}

bool VideoViewer::hasStream(bool abHighOnly) const
{
    return mpStreamer && (!abHighOnly || mbHighChosen);
}

bool VideoViewer::useHighStream() const
{
    // A running capture keeps the stream it writes: a swap would close it.
    if (mpStreamer && mpStreamer->isExporting())
        return mbHighAttached;
    if (mnStreamOverride == 1)
        return true;
    if (mnStreamOverride == 2)
        return false;
    return mbHighChosen;
}

bool VideoViewer::isEmpty() const
{
    return !mpSource || mpSource->channelName().isEmpty();
}

QString VideoViewer::sourceId() const
{
    return mpSource ? mpSource->fullId() : QString();
}

QString VideoViewer::sourceName() const
{
    return mpSource ? mpSource->nodeName() : QString();
}

bool VideoViewer::isSourceNode(const tpNetNode &apNode) const
{
    return apNode && mpSource && apNode->name() == mpSource->nodeName();
}

bool VideoViewer::isVisibleOnPage()
{
    if (mbStandalone)
        return false;
    const tpLayoutRecord layout = currentLayout();
    return layout && LayoutTiles(*layout).pageContainsViewer(sharedFromThis());
}

// ---------------------------------------------------------------------------
// Streaming

void VideoViewer::slot_startStreaming(int aiRetries)
{
    if (mbMessagesHidden)
        return;
    if (mnStartTime == 0)
        CQ_LOG(eLogEnter, "Enter:") << "slot_startStreaming" << sourceId() << aiRetries;
    if (mbDead && aiRetries >= 1 && aiRetries <= 19) {
        mbDead = false;
        CQ_LOG(eLogExit, "exit ") << "slot_startStreaming" << sourceId() << "dead";
        return;
    }
    mbDead = false;
    if (isEmpty() || mpStreamer) {
        CQ_LOG(eLogExit, "exit ") << "slot_startStreaming" << sourceId()
                                  << (isEmpty() ? "empty" : "already streaming");
        return;
    }
    if (mnStartTime == 0) {
        mnStartTime = QDateTime::currentMSecsSinceEpoch();
        msStartReason = QStringLiteral("none/immediate");
    }
    const bool visible = isVisibleOnPage();
    // A retry goes on only while the start it belongs to is still what was asked.
    const int request = mnStartRequest;
    const auto retry = [this, request](int aiLeft) {
        if (request == mnStartRequest && mbPlayWanted)
            slot_startStreaming(aiLeft);
    };
    if (visible && !mbSized) {
        QTimer::singleShot(100, this, [retry, aiRetries] { retry(aiRetries); });
        msStartReason = QStringLiteral("Sync Size");
        return;
    }
    setLoading(true);
    const QString name = mpSource->nodeName();
    if (aiRetries != 0) {
        if (!mpConnections || !mpConnections->ensureConnected(name)) {
            QTimer::singleShot(250, this, [retry, aiRetries] { retry(aiRetries - 1); });
            if (aiRetries % 10 == 0) {
                const int state = mpConnections ? mpConnections->connectionState(name) : -1;
                qWarning() << "Warning:" << this << "slot_startStreaming" << sourceId()
                           << "connection not ready. state:"
                           << (state < 0 ? QStringLiteral("null object") : QString::number(state));
            }
            if (!msStartReason.startsWith(QLatin1String("getReady")))
                msStartReason = QStringLiteral("getReady %1").arg(aiRetries);
            return;
        }
    }
    CQ_LOG(eLogEnter, "Enter:") << QStringLiteral("slot_startStreaming %1 %2; reentry:%3; delay:%4")
                                        .arg(sourceId(), msStartReason, QStringLiteral("new streamer"))
                                        .arg(QDateTime::currentMSecsSinceEpoch() - mnStartTime);
    mnStartTime = 0;
    mnStreamOverride = 0;
    mbHighChosen = (visible && tileHost()) ? tileHost()->allowHighRes(height(), mbHighChosen) : false;
    if (mpConnections)
        mpStreamer = mpConnections->attachViewer(sharedFromThis(), name, mpSource->siteId(),
                                                 mpSource->channelNumber(), mbHighAttached);
    if (mpStreamer) {
        mbHighAttached = mpStreamer->mRecord.highRes;
        hookCaptureEnd();
        if (!mbStandalone && tileHost())
            tileHost()->connectPlaybackSignals(mpStreamer.data(), this);
        updateViewBox();
    } else {
        showConnectionFailure(name);
    }
    mResizeTimer.start();
    CQ_LOG(eLogExit, "exit ") << "slot_startStreaming" << sourceId();
}

void VideoViewer::releaseFrames()
{
    if (mpFrames) {
        mpFrames->clear();
        mpFrames.reset();
    }
}

void VideoViewer::releaseWorker(const tpRTSPStreamer &apWorker)
{
    // The pool counted this tile as a watcher when it hooked the stream signals to it.
    const bool hooked = QObject::disconnect(apWorker.data(), &RTSPStreamer::sig_frameReady, this,
                                            &VideoViewer::slot_frameReady);
    QObject::disconnect(apWorker.data(), nullptr, this, nullptr);
    apWorker->dropViewBox(this);
    if (hooked)
        apWorker->removeWatcher();
}

// The worker converts its pictures to the size this tile paints; a digital zoom or a pending
// snapshot wants them whole.
void VideoViewer::updateViewBox()
{
    if (!mpStreamer)
        return;
    tsViewBox box;
    if (mpVideoWidget->zoomFactor() <= 1.0 && !mbSnapshotPending) {
        box.mszBox = contentsRect().size() * devicePixelRatioF();
        const QString format = msFormat.isEmpty() ? setting(tnConst::kViewerFormat).toString() : msFormat;
        box.mbCover = format == tnConst::kFormatClipped || format == tnConst::kFormatDistorted;
    }
    mpStreamer->setViewBox(this, box);
}

void VideoViewer::hookCaptureEnd()
{
    connect(mpStreamer.data(), &RTSPStreamer::sig_exportEnded, this, &VideoViewer::slot_captureEnded,
            Qt::UniqueConnection);
}

void VideoViewer::slot_captureEnded()
{
    refreshBorder();
    // A swap held back while the capture ran is made now.
    if (mpStreamer && !mpStreamer->isExporting())
        chooseStream();
}

void VideoViewer::captureEndsBecause(const QString &astrWhy)
{
    // In playback the tile lets go of its worker without closing it: the capture goes on.
    if (mpStreamer && mpStreamer->isExporting() && !playbackActive())
        mpStreamer->exporter()->setEndCause(astrWhy);
}

void VideoViewer::closeWorker(const tpRTSPStreamer &apWorker)
{
    releaseWorker(apWorker);
    if (apWorker->isFrameReadyConnected())
        return;
    const QString type = apWorker->mpNode ? apWorker->mpNode->typeName() : QString();
    if (type == tnConst::kNodeTypeNames.value(eNodeCQServer))
        apWorker->pause();
    else
        apWorker->teardown();
}

void VideoViewer::closePlaybackWorker(const tpRTSPStreamer &apWorker)
{
    releaseWorker(apWorker);
    if (apWorker->isFrameReadyConnected())
        return; // another tile shows it
    // Out of the pool: a tile that shows the channel again starts on the wall's clip, not on this session.
    if (mpConnections)
        mpConnections->detachStreamer(sourceName(), apWorker);
    apWorker->teardown();
}

void VideoViewer::stopStreaming(bool abClearSurface)
{
    CQ_TRACE(QStringLiteral("stopStreaming"));
    releaseFrames();
    mstrStreamNote.clear(); // its stream's word goes with it
    if (abClearSurface && !mbMessagesHidden) {
        mpSurface->stop();
        setLoading(false);
    }
    if (mpStreamer) {
        const tpRTSPStreamer worker = mpStreamer;
        // A move to the other stream under way goes with it.
        if (mpConnections)
            mpConnections->dropSwap(this);
        if (playbackActive()) {
            // A capture goes on; any other session no tile shows is closed, not kept for none.
            if (worker->isExporting())
                releaseWorker(worker);
            else
                closePlaybackWorker(worker);
        } else {
            closeWorker(worker);
        }
        mpStreamer.reset();
        refreshBorder(); // a capture of the worker no longer shows here
    }
}

void VideoViewer::chooseStream()
{
    const tpLayoutRecord layout = currentLayout();
    const bool visible = layout && LayoutTiles(*layout).pageContainsViewer(sharedFromThis());
    if (!mpStreamer || !visible)
        return;
    bool choice = false;
    if (mnStreamOverride == 1)
        choice = mbHighChosen = true;
    else if (mnStreamOverride == 2)
        choice = mbHighChosen = false;
    else
        choice = mbHighChosen = tileHost() && tileHost()->allowHighRes(height(), mbHighChosen);
    // A paused playback stream is not moved: a new one would be set up for a wall that does not
    // play. The wall asks again when it plays.
    if (choice != mbHighAttached && mpConnections && !mpStreamer->isExporting() &&
        !(playbackActive() && tileHost() && tileHost()->isPlaybackPaused()))
        mpConnections->streamChange(sharedFromThis(), sourceName(), choice, mpStreamer);
}

void VideoViewer::slot_resized()
{
    chooseStream();
    mpVideoWidget->resetZoom();
    updateViewBox();
}

void VideoViewer::swapStreamer(const tpRTSPStreamer &apWorker)
{
    releaseFrames();
    // In playback the stream it leaves is closed and out of the pool unless another tile shows it.
    if (mpStreamer && mpStreamer != apWorker) {
        if (playbackActive() && mpStreamer->isPlaybackWorker() && !mpStreamer->isExporting())
            closePlaybackWorker(mpStreamer);
        else
            closeWorker(mpStreamer);
    }
    mpStreamer = apWorker;
    mbHighAttached = apWorker ? apWorker->mRecord.highRes : false;
    if (mpStreamer)
        hookCaptureEnd();
    updateViewBox();
    if (tileHost() && mpSource)
        tileHost()->setDomeTarget(mpConnections ? mpConnections->getConnection(sourceName())
                                                  : QSharedPointer<HttpConnection>(),
                                    mpSource->siteId(), mpSource->channelNumber(), mbHighAttached);
}

void VideoViewer::removeVideo()
{
    if (mpStreamer && mpStreamer->isExporting()) {
        const auto answer = tnMsgBox::question(
            this, QStringLiteral("Live Capture Active"),
            QStringLiteral("%1 is currently exporting video. Are you sure you want to remove it?").arg(sourceId()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    stopStreaming(true);
    setLoading(false);
    mbPlayWanted = false;
    ++mnStartRequest;
    mpSource.reset();
    showMessage(QString());
    mOverlayLabel.hide();
    setSelected(false);
}

void VideoViewer::slot_removeVideo()
{
    const QString id = sourceId();
    removeVideo();
    // The cell forgets the source too, so a later re-flow of the grid does not bring it back.
    if (!mpSource && !mbStandalone)
        if (const tpLayoutRecord layout = currentLayout())
            LayoutTiles(*layout).forgetViewerSource(sharedFromThis(), id);
}

void VideoViewer::setLoading(bool abOn)
{
    CQ_TRACE(QStringLiteral("setLoading %1").arg(abOn ? "true" : "false"));
    if (abOn) {
        if (!mRestartTimer.isActive()) {
            connect(&mRestartTimer, &QTimer::timeout, this, &VideoViewer::slot_timeout, Qt::UniqueConnection);
            mRestartTimer.setInterval(15000);
            mRestartTimer.start();
            showMessage(sourceId() + QStringLiteral(" loading..."));
        }
    } else {
        if ((mMessageLabel.isVisible() && mMessageLabel.text().contains(QLatin1String("loading"))) || mpStreamer)
            showMessage(QString());
        mRestartTimer.stop();
        disconnect(&mRestartTimer, &QTimer::timeout, this, &VideoViewer::slot_timeout);
    }
}

void VideoViewer::slot_timeout()
{
    // A tile stopped meanwhile (a mode change, a channel with no more to play) stays stopped.
    if (!mbPlayWanted) {
        mRestartTimer.stop();
        return;
    }
    slot_startStreaming(1);
}

void VideoViewer::playPause(bool abPlay)
{
    // A recording that stopped is neither paused nor resumed: resuming would open its ended session
    // again at the clip's old start. It keeps its reason until a new play request starts it.
    if (!mpStreamer || mbPlaybackLost)
        return;
    if (abPlay)
        mpStreamer->slot_play();
    else
        mpStreamer->pause();
}

void VideoViewer::endCapture()
{
    if (mpStreamer && mpStreamer->isExporting())
        mpStreamer->endExport();
}

void VideoViewer::setMessagesHidden(bool abHidden)
{
    mbMessagesHidden = abHidden;
    mMessageLabel.setVisible(!abHidden && mpStreamer && !mMessageLabel.text().isEmpty());
}

void VideoViewer::applyFormat()
{
    mpVideoWidget->setFormat(msFormat);
    updateViewBox();
    mResizeTimer.start();
}

void VideoViewer::setOverlayText(const QString &astrText)
{
    if (astrText.isEmpty()) {
        mOverlayLabel.hide();
        return;
    }
    mOverlayLabel.setText(astrText);
    mOverlayLabel.show();
    mOverlayLabel.raise();
}

// ---------------------------------------------------------------------------
// Frames

bool VideoViewer::presentImage(const QImage &aImage, bool abDirect)
{
    if (aImage.isNull())
        return false;
    if (aImage.cacheKey() == mnLastPictureKey)
        ++gnRepeated; // two announcements read one picture: the one between them is never shown
    mnLastPictureKey = aImage.cacheKey();
    // A snapshot is taken of a picture at its full size (when the stream knows it).
    if (mbSnapshotPending) {
        const QSize full = mpStreamer ? mpStreamer->pictureSize() : QSize();
        if (full.isEmpty() || aImage.size() == full) {
            mbSnapshotPending = false;
            saveSnapshot(aImage);
            updateViewBox();
        }
    }
    const QVideoFrame frame = frameOfImage(aImage);
    if (!frame.isValid()) {
        qWarning() << "Warning:" << this << "presentImage" << sourceId() << "invalid frame (ignored)";
        return false;
    }
    if (abDirect || !setting(tnConst::kUseFramebuffer).toBool()) {
        releaseFrames();
        return presentFrame(frame);
    }
    if (recordFrames() > 0) {
        const int n = recordFrames();
        QList<QVideoFrame> &held = gmRecorded[this];
        held.append(frame);
        if (held.size() > n) {
            setRecordFrames(0);
            emit sig_playBuffer();
            showMessage(QStringLiteral("Buffer playback: pass 1"));
        } else {
            showMessage(QStringLiteral("Recording frames: %1/%2").arg(held.size()).arg(n));
        }
        return presentFrame(frame);
    }
    if (!mpFrames)
        mpFrames = QSharedPointer<VideoFrames>::create(this);
    mpFrames->addFrame(frame);
    if (setting(tnConst::kShowVideoStats).toBool()) {
        const QSize hint = mpSurface->surfaceFormat().sizeHint();
        showMessage(QStringLiteral("buffer = %1; stream = %2; image = %3 x %4")
                        .arg(mpFrames->queued())
                        .arg(mbHighAttached ? QStringLiteral("hi rez") : QStringLiteral("low rez"))
                        .arg(hint.width())
                        .arg(hint.height()));
        mbStatsShown = true;
    } else if (mbStatsShown) {
        mbStatsShown = false;
        showMessage(QString());
    }
    return false;
}

bool VideoViewer::startSurfaceFor(const QVideoFrame &aFrame)
{
    const QVideoSurfaceFormat fmt(aFrame.size(), aFrame.pixelFormat());
    return mpSurface->start(fmt);
}

bool VideoViewer::presentFrame(const QVideoFrame &aFrame)
{
    if ((mpStreamer && mpStreamer->isPaused()) || dragSource() == this)
        return false;
    ++gnPresented;
    const QVideoSurfaceFormat fmt = mpSurface->surfaceFormat();
    if (mpSurface->isActive() && aFrame.pixelFormat() == fmt.pixelFormat() && aFrame.size() == fmt.frameSize())
        return mpSurface->present(aFrame);
    if (!startSurfaceFor(aFrame))
        return false;
    return mpSurface->present(aFrame);
}

void VideoViewer::slot_frameReady()
{
    mbPlaybackLost = false;
    if (!mstrPlaybackWait.isEmpty() || !mstrStreamNote.isEmpty()) {
        // A picture: the clip waited for plays.
        const bool said = messageText() == mstrPlaybackWait || messageText() == mstrStreamNote;
        mstrPlaybackWait.clear();
        mstrStreamNote.clear();
        if (said && !mbMessagesHidden)
            showMessage(QString());
    }
    if (mpStreamer && !mbMessagesHidden)
        presentImage(mpStreamer->currentImage(), false);
    if (mbMessagesHidden)
        return;
    if (mRestartTimer.isActive()) {
        LOG_CONN << "video frame received" << sourceId();
        setLoading(false);
    } else if (mMessageLabel.isVisible() && mMessageLabel.text().contains(QLatin1String("loading"))) {
        showMessage(QString());
    }
}

void VideoViewer::slot_rtspError(QString astrError, int aiErrorCode)
{
    qWarning() << "Warning:" << this << "slot_rtspError" << "rtsp error" << astrError << aiErrorCode << "retry in"
               << (mRestartTimer.isActive() ? mRestartTimer.remainingTime() / 1000 : 0) << "seconds";
    // A worker that failed is not handed out again: the next attempt starts from the source's record
    // as it is then (a camera's stream address may have come meanwhile).
    if (mpConnections && mpStreamer && !playbackActive())
        mpConnections->detachStreamer(sourceName(), mpStreamer);
    captureEndsBecause(QStringLiteral("the stream failed: ") + astrError);
    stopStreaming(true);
    if (!mRestartTimer.isActive())
        setLoading(true);
    // The reason stays until a picture comes or another message replaces it.
    showMessage(QStringLiteral("Error ") + astrError);
}

void VideoViewer::slot_rtspDisco(int)
{
    if (playbackActive()) {
        releaseFrames();
        mpSurface->stop();
        // A recording whose stream went silent or was closed says so instead of a frozen clock,
        // until a picture comes again.
        mbPlaybackLost = true;
        showMessage(QStringLiteral("Playback stopped: no video from the recorder"));
        return;
    }
    LOG_CONN << "RTSP disconnected - stopping stream" << sourceId();
    mbDead = true;
    const bool byDevice = mpStreamer && mpStreamer->endedByDevice();
    if (mpConnections && mpStreamer)
        mpConnections->detachStreamer(sourceName(), mpStreamer);
    stopStreaming(true);
    if (!mRestartTimer.isActive())
        setLoading(true);
    // Said until a picture comes again.
    if (byDevice)
        showMessage(sourceId() + QStringLiteral(" stream ended by the device"));
}

void VideoViewer::slot_nodeConnected(tpNetNode apNode, bool afConnected)
{
    if (!isSourceNode(apNode))
        return;
    LOG_CONN << "slot_nodeConnected" << (afConnected ? "true" : "false") << sourceId() << "host:" << apNode->name();
    if (afConnected) {
        if (!playbackActive())
            sendStreamCommand(true, true);
        return;
    }
    // Only a tile that plays or waits to play is stopped and told; one that a mode change stopped
    // before the connections went down keeps what it shows.
    if (isRunning() && mpConnections && mpConnections->connectionGaveUp(apNode->name())) {
        if (mbPlayWanted) { // not the operator's Disconnect
            const QString why = mpConnections->connectionFailure(apNode->name());
            captureEndsBecause(why.isEmpty() ? QStringLiteral("the device's connection was lost")
                                             : QStringLiteral("the device's connection was lost: ") + why);
        }
        stopStreaming(true);
        setLoading(false);
        showMessage(sourceId() + QStringLiteral(" disconnected"));
    }
    if (!mpStreamer)
        showConnectionFailure(apNode->name());
}

void VideoViewer::showConnectionFailure(const QString &astrNodeName)
{
    // Nothing streams: the connection's own reason, when it has one, stays until a picture comes.
    const QString why = mpConnections ? mpConnections->connectionFailure(astrNodeName) : QString();
    if (!why.isEmpty() && !mbMessagesHidden)
        showMessage(why);
}

void VideoViewer::slot_nodeRemoved(tpNetNode apNode)
{
    if (isSourceNode(apNode))
        removeVideo();
}

void VideoViewer::slot_playTime(QDateTime adtPlayback)
{
    // Only the worker the tile shows tells its moment; one it no longer shows but still hears does not.
    if (sender() && sender() != mpStreamer.data())
        return;
    if (mbPlaybackLost) {
        // the reason stays
    } else if (!mstrPlaybackWait.isEmpty() || !mstrStreamNote.isEmpty()) {
        // so does what the tile waits for
    } else if (setting(tnConst::kViewerTimeOverlay).toBool()) {
        showMessage(adtPlayback.toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
    } else {
        showMessage(QString());
    }
}

void VideoViewer::showPlaybackWait(const QString &astrWhy)
{
    if (astrWhy == mstrPlaybackWait)
        return;
    const bool said = !mstrPlaybackWait.isEmpty() && messageText() == mstrPlaybackWait;
    mstrPlaybackWait = astrWhy;
    if (!astrWhy.isEmpty())
        showMessage(astrWhy);
    else if (said)
        showMessage(QString());
}

void VideoViewer::slot_movieFrameChanged(int) {}

void VideoViewer::slot_message(QString astrText)
{
    CQ_TRACE(QStringLiteral("slot_message"));
    setLoading(false);
    mstrStreamNote = astrText;
    // A note taken back gives way to what the tile waits for, if anything.
    showMessage(astrText.isEmpty() ? mstrPlaybackWait : astrText);
}

void VideoViewer::slot_reportCameraInfo(tsCameraInfo asCameraInfo)
{
    if (mpCameraInfo && gCameraInfoHooks.setInfo)
        gCameraInfoHooks.setInfo(mpCameraInfo, asCameraInfo);
}

void VideoViewer::slot_formatView(QString astrFormat)
{
    msFormat = astrFormat;
    applyFormat();
    if (const tpLayoutRecord layout = currentLayout()) {
        layout->grids[layout->grid].flags |= 0x8;
        // Kept in the cells, so grid changes and saves carry it.
        if (!mbStandalone && LayoutTiles(*layout).findViewer(sharedFromThis(), layout->grid).found)
            layout->setSourceFormat(sourceId(), msFormat);
    }
}

void VideoViewer::slot_audioReady(uint aeCodecID, uint auiFrequency, QByteArray abaAudio)
{
    tcAudioOutput *out = tileHost() ? tileHost()->audioOutput() : nullptr;
    if (!mbSelected || !out || !out->isStarted())
        return;
    if (!mpAudioDecoder || mpAudioDecoder->meCodecId != int(aeCodecID) ||
        mpAudioDecoder->mnSampleRate != int(auiFrequency)) {
        mpAudioDecoder = tcAudioDecoder::decoderFor(aeCodecID, auiFrequency, this);
        // The output follows the device's own rate when it can; else the decoder resamples.
        if (mpAudioDecoder && out->sampleRate() != int(auiFrequency))
            out->setSampleRate(int(auiFrequency));
    }
    if (!mpAudioDecoder)
        return;
    QByteArray pcm;
    mpAudioDecoder->decode(abaAudio, pcm, out->sampleRate());
    if (!pcm.isEmpty())
        out->emitData(pcm);
}

// ---------------------------------------------------------------------------
// Diagnostic frame recording and replay

void VideoViewer::setRecordFrames(int anFrames)
{
    gnRecordFrames = anFrames;
}

int VideoViewer::recordFrames()
{
    if (gnRecordFrames < 0)
        gnRecordFrames = setting(tnConst::kRecordFrames).toInt();
    return gnRecordFrames;
}

qint64 VideoViewer::presentedFrames()
{
    return gnPresented;
}

qint64 VideoViewer::repeatedPictures()
{
    return gnRepeated;
}

void VideoViewer::slot_playBuffer()
{
    stopStreaming(true);
    const QList<QVideoFrame> frames = gmRecorded.value(this);
    if (frames.isEmpty())
        return;
    if (mnBufferIndex >= frames.size())
        mnBufferIndex = 0;
    presentFrame(frames.at(mnBufferIndex));
    if (++mnBufferIndex >= frames.size()) {
        mnBufferIndex = 0;
        showMessage(QStringLiteral("Buffer playback: pass %1").arg(++gnReplayPass));
    }
    if (!gpReplayTimer) {
        gpReplayTimer = new QTimer(this);
        gpReplayTimer->setInterval(11);
        QPointer<VideoViewer> self(this);
        connect(gpReplayTimer, &QTimer::timeout, this, [self] {
            if (++gnReplayTicks % 3 == 0 && self)
                emit self->sig_playBuffer();
        });
        gpReplayTimer->start();
    }
}

// ---------------------------------------------------------------------------
// Process-wide

QPointer<VideoViewer> &VideoViewer::dragSourceRef()
{
    static QPointer<VideoViewer> s_pSource;
    return s_pSource;
}

bool &VideoViewer::tileClickedRef()
{
    static bool s_bClicked = false;
    return s_bClicked;
}

VideoViewer *VideoViewer::dragSource()
{
    return dragSourceRef().data();
}

bool VideoViewer::takeTileClicked()
{
    const bool b = tileClickedRef();
    tileClickedRef() = false;
    return b;
}

void VideoViewer::setCameraInfoHooks(const tsCameraInfoHooks &aHooks)
{
    gCameraInfoHooks = aHooks;
}
