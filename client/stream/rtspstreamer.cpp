/*
 * Runs one RTSP stream object on a thread of its own and offers callers on another thread a worker
 * to steer it by. Requests leave as queued signals or posted closures, so they run on the stream
 * thread in turn; the stream's announcements come back queued and are passed on, some through a
 * slot that filters or records first. State getters skip the queue and read the stream directly. A
 * clip writer made by a replaceable factory takes frames straight from the stream, while the
 * worker decides when a clip ends. The stream must be deleted on its own thread before that thread
 * is stopped.
 */
#include "rtspstreamer.h"

#include "blockingcall.h"
#include "diagnostics.h"
#include "logging.h"
#include "mutexlocker.h"
#include "rtspstream.h"
#include "streamthreadpriority.h"

#include <QMetaMethod>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <utility>

namespace {

const QString kCounterName = QStringLiteral("Stream Container");

// Guards the factory returned by factoryRef(); both the setter and beginExportWithProgress() hold
// it while they touch the reference.
QMutex gFactoryMutex;
RTSPStreamer::tfExporterFactory &factoryRef()
{
    // Built on first use, so a factory registered during static initialisation already finds a
    // constructed object.
    static RTSPStreamer::tfExporterFactory s_fFactory;
    return s_fFactory;
}

// Starts at 1, so the first worker gets 1 and no worker carries 0. Atomic, so two workers built at
// once get different numbers.
std::atomic<quint64> gnNextSerial{1};

// Queued connections copy their arguments into an event and need these types known to the
// meta-object system by name. It must therefore run before the first queued signal is sent; the
// static initialiser does the work once, however many workers are made.
void registerTypes()
{
    static const bool s_bDone = [] {
        qRegisterMetaType<PlayTimes>("PlayTimes");
        qRegisterMetaType<ePTZCmd>("ePTZCmd");
        qRegisterMetaType<tsCameraInfo>("tsCameraInfo");
        qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
        qRegisterMetaType<AVCodecID>("AVCodecID");
        return true;
    }();
    Q_UNUSED(s_bDone);
}

// Connects a signal to a slot by signature when both exist (the clip writer and the export
// dialog live above the stream engine and are known here only by their signatures).
void connectIfPresent(QObject *apSender, const char *apSignal, QObject *apReceiver, const char *apSlot,
                      Qt::ConnectionType aeType = Qt::AutoConnection)
{
    if (!apSender || !apReceiver)
        return;
    // SIGNAL() and SLOT() put one code character before the signature, and the + 1 skips it.
    // Normalizing then drops the spaces, so "sig_exportProgress(qint64, QString)" is looked up as
    // "sig_exportProgress(qint64,QString)".
    const QByteArray abSignal = QMetaObject::normalizedSignature(apSignal + 1);
    const QByteArray abSlot = QMetaObject::normalizedSignature(apSlot + 1);
    // A missing signal or slot gives -1 and ends quietly here; connecting anyway would print a
    // runtime warning.
    if (apSender->metaObject()->indexOfSignal(abSignal) < 0 || apReceiver->metaObject()->indexOfMethod(abSlot) < 0)
        return;
    QObject::connect(apSender, apSignal, apReceiver, apSlot, aeType);
}

} // namespace

// Only the low byte of aiPlayback counts, here and for the stream: 0x01 makes a playback worker,
// 0x100 masks to 0 and makes a live one. The thread is started last, after the connections are
// made, so its started signal finds the priority handler in place.
RTSPStreamer::RTSPStreamer(const RtspStreamRecord &aRecord, const tpNetNode &apNode, int aiPlayback,
                           bool abExportSession)
    : QObject(nullptr), mpNode(apNode), mRecord(aRecord), mnSerial(gnNextSerial++),
      mbPlaybackWorker((aiPlayback & 0xFF) != 0)
{
    registerTypes();
    mpLog = new LogObject(this);
    mpThread = new QThread;
    // Created without a parent, because moveToThread() refuses an object that has one. The
    // destructor has to delete it for the same reason.
    mpStream = new tcRTSPStream(mRecord, mpNode, aiPlayback & 0xFF, abExportSession);
    mpStream->setQueueAnnounced(true); // every announcement below takes its picture
    mpStream->moveToThread(mpThread);
    connect(mpThread, &QThread::finished, this, &RTSPStreamer::slot_rtspThreadFinished);

    // Named outright instead of left to the automatic choice: the receiver runs later from its own
    // event loop, never inside the sender's emit.
    const auto q = Qt::QueuedConnection;
    // Relays: the stream's announcements reach the GUI thread.
    connect(mpStream, &tcRTSPStream::sig_audioReady, this, &RTSPStreamer::slot_audioReady, q);
    connect(mpStream, &tcRTSPStream::sig_frameReady, this, &RTSPStreamer::slot_frameReady, q);
    connect(mpStream, &tcRTSPStream::sig_playTime, this, &RTSPStreamer::slot_playTime, q);
    connect(mpStream, &tcRTSPStream::sig_disconnected, this, &RTSPStreamer::slot_disconnected, q);
    connect(mpStream, &tcRTSPStream::sig_updateHttpPort, this, &RTSPStreamer::slot_updateHttpPort, q);
    // From here on most relays join signal to signal, so the worker adds nothing. The ones that
    // end in a slot filter, record or react before they pass anything on.
    connect(mpStream, &tcRTSPStream::sig_error, this, &RTSPStreamer::sig_rtspError, q);
    connect(mpStream, &tcRTSPStream::sig_gotHostIp, this, &RTSPStreamer::sig_gotHostIp, q);
    connect(mpStream, &tcRTSPStream::sig_message, this, &RTSPStreamer::sig_message, q);
    connect(mpStream, &tcRTSPStream::sig_goodbye, this, &RTSPStreamer::sig_goodbye, q);
    connect(mpStream, &tcRTSPStream::sig_playbackLost, this, &RTSPStreamer::sig_playbackLost, q);
    connect(mpStream, &tcRTSPStream::sig_maxChannels, this, &RTSPStreamer::sig_maxChannels, q);
    connect(mpStream, &tcRTSPStream::sig_channelName, this, &RTSPStreamer::sig_channelName, q);
    connect(mpStream, &tcRTSPStream::sig_videoStatus, this, &RTSPStreamer::sig_videoStatus, q);
    connect(mpStream, &tcRTSPStream::sig_searchResult, this, &RTSPStreamer::sig_searchResult, q);
    connect(mpStream, &tcRTSPStream::sig_playResponse, this, &RTSPStreamer::sig_playResponse, q);
    connect(mpStream, &tcRTSPStream::sig_rtspResponse, this, &RTSPStreamer::sig_rtspResponse, q);
    connect(mpStream, &tcRTSPStream::sig_exportReadyEric, this, &RTSPStreamer::sig_exportReadyEric, q);
    connect(mpStream, &tcRTSPStream::sig_startNextExportEric, this, &RTSPStreamer::sig_startNextExportEric, q);
    connect(mpStream, &tcRTSPStream::sig_reportCameraInfo, this, &RTSPStreamer::sig_reportCameraInfo, q);
    connect(mpStream, &tcRTSPStream::sig_gotSnapshot, this, &RTSPStreamer::sig_gotSnapshot, q);

    // Requests: each runs on the stream thread in the order sent.
    connect(this, &RTSPStreamer::sig_play, mpStream, &tcRTSPStream::slot_play, q);
    connect(this, &RTSPStreamer::sig_playback, mpStream, &tcRTSPStream::slot_playback, q);
    connect(this, &RTSPStreamer::sig_rtspPlay, mpStream, &tcRTSPStream::slot_rtspPlay, q);
    connect(this, &RTSPStreamer::sig_pause, mpStream, &tcRTSPStream::slot_pause, q);
    connect(this, &RTSPStreamer::sig_playTimer, mpStream, &tcRTSPStream::slot_playTimer, q);
    connect(this, &RTSPStreamer::sig_search, mpStream, &tcRTSPStream::slot_search, q);
    connect(this, &RTSPStreamer::sig_startup, mpStream, &tcRTSPStream::slot_startup, q);
    connect(this, &RTSPStreamer::sig_teardown, mpStream, &tcRTSPStream::slot_teardown, q);
    connect(this, &RTSPStreamer::sig_sendBackupCmdEric, mpStream, &tcRTSPStream::slot_sendBackupCmdEric, q);
    connect(this, &RTSPStreamer::sig_sendPTZCmd, mpStream, &tcRTSPStream::slot_sendCmdPTZ, q);
    connect(this, &RTSPStreamer::sig_addWatcher, mpStream, &tcRTSPStream::slot_addWatcher, q);
    connect(this, &RTSPStreamer::sig_removeWatcher, mpStream, &tcRTSPStream::slot_removeWatcher, q);

    // Emitted on the new thread: it lowers itself before it runs the stream.
    connect(mpThread, &QThread::started, mpThread, [] { tnStreamThreadPriority::lowerCurrentThread(); },
            Qt::DirectConnection);
    mpThread->start(QThread::InheritPriority);
    tnDiagnostics::objectCreated(kCounterName);
}

// Order matters: end the clip, cut the thread's finished signal so that slot_rtspThreadFinished()
// does not also release the thread, delete the stream, then stop the thread. The stream needs a
// running event loop for its deletion, so quit() cannot come earlier.
RTSPStreamer::~RTSPStreamer()
{
    if (mpExporter && !mpExporter->isEnded())
        emit sig_endExport(); // the clip writer is on this thread: the clip ends now

    // The stream is deleted on its own thread, then that thread is ended.
    if (mpThread)
        disconnect(mpThread, nullptr, this, nullptr);
    if (mpStream) {
        // The member is cleared before the wait, so methods that test mpStream find none while the
        // stream is being destroyed.
        tcRTSPStream *pStream = mpStream;
        mpStream = nullptr;
        if (mpThread && mpThread->isRunning())
            tnThreads::runAndWait(pStream, [pStream]() { delete pStream; });
        else
            delete pStream; // its thread is gone; nothing else runs it
    }
    if (mpThread) {
        mpThread->quit();
        // Destroying a QThread that still runs aborts the program, so the delete has to wait for
        // the thread's end.
        mpThread->wait();
        delete mpThread;
        mpThread = nullptr;
    }
    delete mpLog;
    mpLog = nullptr;
    tnDiagnostics::objectDestroyed(kCounterName);
}

QSharedPointer<RTSPStreamer> RTSPStreamer::create(const RtspStreamRecord &aRecord, const tpNetNode &apNode,
                                                  int aiPlayback, bool abExportSession)
{
    // The last reference may be dropped inside one of the worker's own signals. With deleteLater
    // the destructor runs from the event loop instead of under the code still emitting; the
    // worker's thread therefore needs a running loop.
    return QSharedPointer<RTSPStreamer>(new RTSPStreamer(aRecord, apNode, aiPlayback, abExportSession),
                                        &QObject::deleteLater);
}

// ---------------------------------------------------------------------------
// Requests

void RTSPStreamer::startup()
{
    // Ends the held phase. Startup is queued ahead of the kept play times, so the stream handles
    // them in that order, and the exchange clears the flag so that a second startup does not send
    // the old times again.
    mbHeld = false;
    emit sig_startup();
    if (std::exchange(mbHeldTimes, false))
        emit sig_playback(mHeldTimes);
}

void RTSPStreamer::setOptionsOnly()
{
    // A direct call, not a queued one: the flag is atomic and is already set when a startup
    // requested afterwards runs.
    mpStream->setOptionsOnly();
}

void RTSPStreamer::teardown()
{
    // A closed worker sends no more frames: its clip ends now, finished under its name.
    if (isExporting())
        emit sig_endExport();
    // Only queued: the session is still open when this returns.
    emit sig_teardown();
}

void RTSPStreamer::slot_play()
{
    emit sig_play(0);
    LOG_SIG << this << "slot_play" << "sig_play";
}

void RTSPStreamer::pause()
{
    // The running clip writer listens to this signal too, so a pause also ends the clip being
    // exported.
    emit sig_pause();
    LOG_SIG << this << "pause" << "sig_pause";
}

void RTSPStreamer::setPlayback(const PlayTimes &aTimes)
{
    // The position of the previous clip no longer holds; 0 stands until the stream reports a new
    // play time.
    mlLastPlayTimeMs = 0;
    // A worker created for live viewing counts as a playback one from its first play times on.
    mbPlaybackWorker = true;
    mHanded = aTimes;
    // While held, nothing reaches the stream; a later call replaces the kept times, so startup()
    // sends just the latest.
    if (mbHeld) {
        // Play times would open the session now.
        mHeldTimes = aTimes;
        mbHeldTimes = true;
        return;
    }
    emit sig_playback(aTimes);
    LOG_SIG << this << "setPlayback" << "sig_playback";
}

void RTSPStreamer::setPlaybackSpeed(int aiSpeed)
{
    // Queued like every other request: the stream's state is touched on its own thread only.
    if (!mpStream)
        return;
    // The closure captures a copy of the pointer and touches no member of the worker, since it
    // runs later on another thread.
    tcRTSPStream *pStream = mpStream;
    tnThreads::post(pStream, [pStream, aiSpeed]() { pStream->setPlaybackSpeed(aiSpeed); });
}

void RTSPStreamer::sendRtspPlay()
{
    emit sig_rtspPlay();
    LOG_SIG << this << "sendRtspPlay" << "sig_rtspPlay";
}

void RTSPStreamer::startPlaybackEric(quint64 anChannelMask)
{
    // Shares sig_play with slot_play(), which sends mask 0.
    emit sig_play(anChannelMask);
    LOG_SIG << this << "startPlaybackEric" << "sig_play";
}

void RTSPStreamer::startSearchEric()
{
    emit sig_search();
    LOG_SIG << this << "startSearchEric" << "sig_search";
}

void RTSPStreamer::sendBackupCmdEric()
{
    emit sig_sendBackupCmdEric();
}

void RTSPStreamer::sendPtzCommand(ePTZCmd aeCmd, int aiValue, int aiPreset)
{
    emit sig_sendPTZCmd(aeCmd, aiValue, aiPreset);
}

void RTSPStreamer::addWatcher()
{
    emit sig_addWatcher();
}

void RTSPStreamer::removeWatcher()
{
    emit sig_removeWatcher();
}

void RTSPStreamer::switchP2PStream()
{
    if (!mpStream)
        return;
    tcRTSPStream *pStream = mpStream;
    tnThreads::post(pStream, [pStream]() { pStream->switchP2PStream(); });
}

QImage RTSPStreamer::currentImage() const
{
    // Set only while slot_frameReady() is emitting, so a viewer asking from that signal gets the
    // picture announced to it, even if the decoder has moved on. At other times the latest decoded
    // picture is returned.
    if (!mAnnounced.isNull())
        return mAnnounced;
    return mpStream ? mpStream->currentImage() : QImage();
}

void RTSPStreamer::setViewBox(const void *apViewer, const tsViewBox &asBox)
{
    // An unchanged box stops here, so a viewer may report its box on every repaint without the
    // list being rebuilt and sent to the decoder.
    const auto it = mhViewBoxes.constFind(apViewer);
    if (it != mhViewBoxes.constEnd() && it->mszBox == asBox.mszBox && it->mbCover == asBox.mbCover)
        return;
    mhViewBoxes.insert(apViewer, asBox);
    pushViewBoxes();
}

void RTSPStreamer::dropViewBox(const void *apViewer)
{
    if (mhViewBoxes.remove(apViewer))
        pushViewBoxes();
}

// Sends the whole list each time, so a viewer that left is simply absent from it; after the last
// one leaves the list is empty.
void RTSPStreamer::pushViewBoxes()
{
    if (mpStream)
        mpStream->setViewBoxes(mhViewBoxes.values().toVector());
}

QSize RTSPStreamer::pictureSize() const
{
    return mpStream ? mpStream->pictureSize() : QSize();
}

bool RTSPStreamer::isFrameReadyConnected() const
{
    // isSignalConnected() is protected in QObject, so outside callers can ask only through this
    // method.
    return isSignalConnected(QMetaMethod::fromSignal(&RTSPStreamer::sig_frameReady));
}

bool RTSPStreamer::isPaused() const
{
    // Reads the stream's atomic flag. Right after pause() it can still be false, because that
    // request waits in the stream's queue.
    return mpStream && mpStream->mbPaused;
}

bool RTSPStreamer::waitsForClip() const
{
    return mpStream && mpStream->waitsForClip();
}

bool RTSPStreamer::isLost() const
{
    return mpStream && mpStream->isLost();
}

bool RTSPStreamer::sessionPlayed() const
{
    return mpStream && mpStream->sessionPlayed();
}

void RTSPStreamer::setTestMode(bool abTest)
{
    if (mpStream)
        mpStream->setTestMode(abTest);
}

void RTSPStreamer::requestSnapshot(const tsSnapshotRequest &asRequest)
{
    if (!mpStream)
        return;
    const tsSnapshotRequest sCopy = asRequest; // the copy carries a detached image
    tcRTSPStream *pStream = mpStream;
    tnThreads::post(pStream, [pStream, sCopy]() { pStream->addSnapshotRequest(sCopy); });
}

// ---------------------------------------------------------------------------
// Export

void RTSPStreamer::setExporterFactory(const tfExporterFactory &afFactory)
{
    tcMutexLocker lock(&gFactoryMutex);
    factoryRef() = afFactory;
}

// Detaches the current writer so it gets no new frames and no end signals meant for its successor.
// Only connections towards the writer are cut; its completion signal still reaches whoever listens
// to it.
void RTSPStreamer::endRunningExport()
{
    tcExportSink *pOld = mpExporter.data();
    mpExporter.clear();
    if (!pOld)
        return;
    if (mpStream)
        disconnect(mpStream, nullptr, pOld, nullptr);
    disconnect(this, nullptr, pOld, nullptr);
    // A writer that has already ended gets no second end mark.
    if (!pOld->isEnded()) {
        // The end mark first: the writer finishes its clip and then releases itself.
        pOld->slot_updateVideo(QByteArray(), 0, AV_CODEC_ID_NONE, 0);
    }
}

tcExportSink *RTSPStreamer::beginExport(const QString &astrFileName)
{
    return beginExportWithProgress(astrFileName, nullptr);
}

tcExportSink *RTSPStreamer::beginExportWithProgress(const QString &astrFileName, QObject *apReceiver)
{
    // The old clip is ended even when no new writer can be made afterwards.
    endRunningExport();
    tfExporterFactory fFactory;
    {
        // The factory is copied under the lock and called after it is released, so building a
        // writer neither blocks other users of the factory nor deadlocks if it registers one
        // itself.
        tcMutexLocker lock(&gFactoryMutex);
        fFactory = factoryRef();
    }
    tcExportSink *pSink = fFactory ? fFactory(astrFileName, this) : nullptr;
    if (!pSink) {
        qWarning() << "Warning:" << this << "beginExport" << "no clip writer available for" << astrFileName;
        return nullptr;
    }
    mpExporter = pSink;
    if (apReceiver) {
        connectIfPresent(pSink, SIGNAL(sig_exportProgress(qint64, QString)), apReceiver,
                         SLOT(slot_exportProgress(qint64, QString)));
        connectIfPresent(pSink, SIGNAL(sig_exportComplete(QString, bool, QString, QString)), apReceiver,
                         SLOT(slot_exportComplete(QString, bool, QString, QString)));
    }
    // The slot takes none of the signal's four arguments, which Qt allows. The check by signature
    // is needed because the writer's concrete class decides whether the signal exists.
    connectIfPresent(pSink, SIGNAL(sig_exportComplete(QString, bool, QString, QString)), this,
                     SLOT(slot_exportEnded()));
    if (mpStream) {
        connectIfPresent(pSink, SIGNAL(sig_exportComplete(QString, bool, QString, QString)), mpStream,
                         SLOT(slot_exportComplete()));
        // Frames go from stream to writer without passing through the worker, so the connection
        // test in slot_frameReady() does not apply to them.
        connect(mpStream, &tcRTSPStream::sig_exportVideoFrame, pSink, &tcExportSink::slot_updateVideo);
        connect(mpStream, &tcRTSPStream::sig_exportAudioFrame, pSink, &tcExportSink::slot_updateAudio);
    }
    // Three events end the clip through the same slot: an explicit end, a pause, and the loss of
    // the connection.
    connect(this, &RTSPStreamer::sig_endExport, pSink, &tcExportSink::slot_endExport);
    connect(this, &RTSPStreamer::sig_pause, pSink, &tcExportSink::slot_endExport);
    connect(this, &RTSPStreamer::sig_rtspDisco, pSink, &tcExportSink::slot_endExport);
    if (mpStream) {
        tcRTSPStream *pStream = mpStream;
        // Posted after the frame connections are made, so frames exported from then on find the
        // writer attached.
        tnThreads::post(pStream, [pStream]() { pStream->beginExport(); });
    }
    return pSink;
}

bool RTSPStreamer::isExporting() const
{
    return mpExporter && !mpExporter->isEnded();
}

bool RTSPStreamer::noDataTimedOut() const
{
    return mpStream && mpStream->noDataTimedOut();
}

bool RTSPStreamer::endedByDevice() const
{
    return mpStream && mpStream->endedByDevice();
}

void RTSPStreamer::endExport()
{
    emit sig_endExport();
}

// ---------------------------------------------------------------------------
// Relays and own slots

void RTSPStreamer::slot_audioReady(uint aeCodecID, uint auiFrequency, QByteArray abaAudio)
{
    // Audio queued before the connection closed can still arrive afterwards; it is dropped here.
    if (mpStream && mpStream->isConnected())
        emit sig_audioReady(aeCodecID, auiFrequency, abaAudio);
}

void RTSPStreamer::slot_frameReady()
{
    if (!mpStream)
        return;
    // Each announcement takes its own picture, also when none is relayed, so that the next one
    // reads the right one.
    const QImage picture = mpStream->takeAnnouncedImage();
    if (!mpStream->isConnected())
        return;
    // Kept for the length of the emit so that currentImage() returns this picture to the connected
    // viewers.
    mAnnounced = picture;
    const QPointer<RTSPStreamer> self(this); // a tile may let go of its worker here
    emit sig_frameReady();
    // The member may be cleared only if the worker survived its own signal.
    if (self)
        mAnnounced = QImage();
}

void RTSPStreamer::slot_playTime(QDateTime dtPlayback)
{
    // An invalid time is stored as 0, the same value setPlayback() leaves, but is still passed on.
    mlLastPlayTimeMs = dtPlayback.isValid() ? dtPlayback.toMSecsSinceEpoch() : 0;
    // The wall-clock moment of the report, kept beside the position it belongs to.
    mlLastPlayTimeAtMs = QDateTime::currentMSecsSinceEpoch();
    LOG_SIG << this << "slot_playTime" << "sig_playTime" << dtPlayback.toString(QStringLiteral("HH:mm:ss"));
    emit sig_playTime(dtPlayback);
}

quint64 RTSPStreamer::nextSerial()
{
    // Reads the number the next worker will get without using it up; a worker created meanwhile
    // may already have taken it.
    return gnNextSerial;
}

void RTSPStreamer::slot_playTimer(int, int deltaMsecs)
{
    // The first argument is ignored; only the elapsed milliseconds go to the stream.
    emit sig_playTimer(deltaMsecs);
}

void RTSPStreamer::noteStreamEnd()
{
    if (!isExporting())
        return;
    // The device's own goodbye takes precedence: if the no-data flag is set as well, the clip is
    // still marked as ended by the device. Without either flag the cause is a closed stream.
    if (endedByDevice())
        mpExporter->setEndCause(QStringLiteral("the device ended the stream"));
    else
        mpExporter->setEndCause(noDataTimedOut() ? QStringLiteral("no data from the device for 10 seconds")
                                                 : QStringLiteral("the stream from the device was closed"));
}

void RTSPStreamer::slot_exportEnded()
{
    emit sig_exportEnded();
}

void RTSPStreamer::slot_disconnected()
{
    noteStreamEnd(); // before the disconnect ends the capture
    emit sig_teardown();
    LOG_SIG << this << "slot_disconnected" << "sig_rtspDisco" << mRecord.channel;
    // Also reaches the writer's end slot, which is why the cause has to be noted first.
    emit sig_rtspDisco(mRecord.channel);
}

// Runs only when the thread ends while the worker lives on. With mpThread null afterwards, the
// destructor deletes the stream directly instead of waiting for a thread that is gone.
void RTSPStreamer::slot_rtspThreadFinished()
{
    if (mpThread) {
        mpThread->deleteLater();
        mpThread = nullptr;
    }
    noteStreamEnd();
    LOG_SIG << this << "slot_rtspThreadFinished" << "RTSPSTreamer::sig_rtspDisco" << mRecord.channel;
    emit sig_rtspDisco(mRecord.channel);
}

void RTSPStreamer::slot_updateHttpPort(int aiPort)
{
    // Only fills a gap: a port already set on the node is kept, and nodes of other types are left
    // alone.
    if (mpNode && mpNode->webPort() == 0 && mpNode->typeName() == QLatin1String("IP Camera"))
        mpNode->setWebPort(aiPort);
}
