#pragma once
// The stream worker: the only stream object the rest of the client holds. It lives on the GUI
// thread, runs one tcRTSPStream on a thread of its own, relays the stream's signals to the GUI
// thread and hands every request to the stream as a queued call.
#include "exportsink.h"
#include "mediatypes.h"
#include "netnode.h"
#include "noderecords.h"
#include "outputsize.h"
#include "playtimes.h"
#include "ptzcommand.h"
#include "snapshotrequest.h"

#include <QDateTime>
#include <QEnableSharedFromThis>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <functional>

class LogObject;
class QThread;
class tcRTSPStream;

class RTSPStreamer : public QObject, public QEnableSharedFromThis<RTSPStreamer>
{
    Q_OBJECT
public:
    RTSPStreamer(const RtspStreamRecord &aRecord, const tpNetNode &apNode, int aiPlayback, bool abExportSession);
    ~RTSPStreamer() override;

    // A worker in its shared pointer, released by deferred deletion.
    static QSharedPointer<RTSPStreamer> create(const RtspStreamRecord &aRecord, const tpNetNode &apNode,
                                               int aiPlayback, bool abExportSession);

    void startup();
    // The session opens at startup() only: play times set meanwhile are kept and go with it.
    void holdUntilStartup() { mbHeld = true; }
    bool isHeld() const { return mbHeld; }
    // A probe's worker: it stops at the camera's OPTIONS answer. Before startup().
    void setOptionsOnly();
    void teardown();
    void pause();
    void setPlayback(const PlayTimes &aTimes);
    void setPlaybackSpeed(int aiSpeed);
    void sendRtspPlay();
    void startPlaybackEric(quint64 anChannelMask);
    void startSearchEric();
    void sendBackupCmdEric();
    void sendPtzCommand(ePTZCmd aeCmd, int aiValue, int aiPreset);
    void addWatcher();
    void removeWatcher();
    // Restarts a QR-code stream's channel on its other stream.
    void switchP2PStream();

    // The picture the announcement being relayed is about; otherwise the stream's latest.
    QImage currentImage() const;
    // Each viewer says what it paints into; pictures are converted to fit them all. No box, or
    // an empty one: full size.
    void setViewBox(const void *apViewer, const tsViewBox &asBox);
    void dropViewBox(const void *apViewer);
    // The decoded picture's own size; the current image may be smaller.
    QSize pictureSize() const;
    bool isFrameReadyConnected() const;
    bool isPaused() const;
    // The stream waits for its clip to start (it does not play one).
    bool waitsForClip() const;
    // Its playback session ended unasked and was not handed its clip again since.
    bool isLost() const;
    // A PLAY went out on its session (false while one is held at its SETUP or set up).
    bool sessionPlayed() const;
    // The play request it was handed last (zero: none).
    PlayTimes handedTimes() const { return mHanded; }
    // GUI thread: the stream flagged ten seconds without data.
    bool noDataTimedOut() const;
    // The device ended the stream's live session with its BYE.
    bool endedByDevice() const;
    void setTestMode(bool abTest);
    void requestSnapshot(const tsSnapshotRequest &asRequest);

    // Clip writers: the application registers the factory (the clip writer lives above the
    // stream engine); without one no export can begin.
    using tfExporterFactory = std::function<tcExportSink *(const QString &astrFileName, QObject *apParent)>;
    static void setExporterFactory(const tfExporterFactory &afFactory);
    tcExportSink *beginExport(const QString &astrFileName);
    tcExportSink *beginExportWithProgress(const QString &astrFileName, QObject *apReceiver);
    bool isExporting() const;
    void endExport();
    tcExportSink *exporter() const { return mpExporter.data(); }

    // The stream itself, for tests and tools; it lives on the worker's thread.
    tcRTSPStream *stream() const { return mpStream; }
    QThread *streamThread() const { return mpThread; }

    // The worker plays recordings (made for playback, or handed play times since).
    bool isPlaybackWorker() const { return mbPlaybackWorker; }

    // The last play time its stream told since its last clip was handed (epoch ms; 0: none), and
    // when it came (the client's clock).
    qint64 lastPlayTimeMs() const { return mlLastPlayTimeMs; }
    qint64 lastPlayTimeAtMs() const { return mlLastPlayTimeAtMs; }

    // Workers are numbered in the order they are made, from 1, for the process's life: a number
    // names one worker, unlike its address, which a later worker may take.
    quint64 serial() const { return mnSerial; }
    // The number the next worker made will have.
    static quint64 nextSerial();

    // Read directly by the connection manager and the playback controller.
    tpNetNode mpNode;
    RtspStreamRecord mRecord;

public slots:
    void slot_play();
    // The playback controller's clock tick; the first argument is not used.
    void slot_playTimer(int, int deltaMsecs);

signals:
    void sig_audioReady(uint auCodecId, uint auSampleRate, QByteArray aabAudio);
    void sig_frameReady();
    void sig_rtspError(QString astrText, int aiCode);
    void sig_gotHostIp(QString astrAddress, int aiPort, bool abEric);
    void sig_message(QString astrText);
    void sig_goodbye(int anSite, int anChannel);
    // The playback session ended unasked; the stream waits to be handed its clip again.
    void sig_playbackLost(int anSite, int anChannel, QString astrWhy);
    void sig_rtspDisco(int anChannel);
    void sig_play(qulonglong anChannelMask);
    void sig_playback(PlayTimes aTimes);
    void sig_rtspPlay();
    void sig_pause();
    void sig_playTimer(int aiElapsed);
    void sig_playTime(QDateTime adtPlay);
    void sig_playResponse(QString astrNode, int aiChannel);
    void sig_rtspResponse(int aiState);
    void sig_maxChannels(int anCount);
    void sig_channelName(int anChannel, QString astrName);
    void sig_videoStatus(int anChannel, int anStatus);
    void sig_searchResult(int anChannel, QByteArray aabRecord);
    void sig_search();
    void sig_startup();
    void sig_teardown();
    void sig_exportReadyEric(int anChannel);
    void sig_startNextExportEric();
    void sig_sendBackupCmdEric();
    void sig_endExport();
    void sig_sendPTZCmd(ePTZCmd aeCmd, int aiValue, int aiPreset);
    void sig_reportCameraInfo(tsCameraInfo asCameraInfo);
    void sig_addWatcher();
    void sig_removeWatcher();
    void sig_gotSnapshot(tsSnapshotRequest asRequest);
    // The clip writer's export or capture has ended, however it ended.
    void sig_exportEnded();

private slots:
    void slot_audioReady(uint aeCodecID, uint auiFrequency, QByteArray abaAudio);
    void slot_frameReady();
    void slot_rtspThreadFinished();
    void slot_disconnected();
    void slot_playTime(QDateTime dtPlayback);
    void slot_updateHttpPort(int aiPort);
    void slot_exportEnded();

private:
    // Ends a running clip (its end mark first) and lets go of its writer.
    void endRunningExport();
    // The stream has ended: a running capture ends with it, and says why.
    void noteStreamEnd();
    void pushViewBoxes();

    const quint64 mnSerial;
    QThread *mpThread = nullptr;
    qint64 mlLastPlayTimeMs = 0; // GUI thread
    qint64 mlLastPlayTimeAtMs = 0;
    bool mbPlaybackWorker = false; // GUI thread
    tcRTSPStream *mpStream = nullptr;
    QPointer<tcExportSink> mpExporter; // empties itself when the writer deletes itself
    LogObject *mpLog = nullptr;
    QHash<const void *, tsViewBox> mhViewBoxes;
    QImage mAnnounced; // while an announcement is relayed: the picture it is about
    bool mbHeld = false;
    bool mbHeldTimes = false;
    PlayTimes mHeldTimes;
    PlayTimes mHanded; // GUI thread
};

typedef QSharedPointer<RTSPStreamer> tpRTSPStreamer;
