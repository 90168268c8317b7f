#pragma once
// The clip writer: stores the encoded frames of one stream (H.264, H.265, MJPEG with G.711 µ-law audio)
// in a Matroska, AVI or MOV file, optionally re-encoded with a watermark (clipwatermark.h), and moves
// the file into the export folder when the export ends. Frame times come from cliptiming.h.
#include "cliptiming.h"
#include "clipwatermark.h"
#include "exportsink.h"
#include "exportpaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
class QFile;
class QTemporaryDir;
class QThread;

class tcClipExporter : public tcExportSink
{
    Q_OBJECT
public:
    explicit tcClipExporter(const QString &astrSiteName, QObject *apParent = nullptr);
    ~tcClipExporter() override;

    bool isEnded() const override { return mbEnded || mbEnding; }
    // The output is open and its header written: the start (probed on the worker) is committed.
    bool hasStarted() const { return mbStarted; }
    // "Failed to write clip: " and the cause, once a write, the trailer or the flush failed.
    static QString writeFailureReason(const QString &astrCause);
    QString siteName() const { return mstrSiteName; }
    // The video the clip holds, on the stream's play clock from its first frame: the last frame
    // written plus one frame interval (0 before any). Final once sig_exportComplete was emitted.
    qint64 videoSpanMs() const;
    qint64 frameIntervalMs() const;

    static int activeExports();
    // Ends every running export and live capture and runs the event loop until each has finished
    // its clip (a watermarked one drains its encoder first), for at most aiWaitMs: false when some
    // had not finished by then. GUI thread.
    static bool endAll(int aiWaitMs);
    static QString exportDir();
    static QString exportSubDir(bool abCapture);

    // Settings, filled in by the creator before the first frame arrives.
    QString mstrExportDir;
    int miContainer = 3; // 0 Matroska, 1 AVI, 2 MOV, 3 default (AVI)
    QDateTime mdtStart;
    bool mbLiveCapture = true;
    bool mbWatermark = false;
    QString mstrWatermarkFile;
    int miQuality = 2; // largest quantiser of the watermark encoder
    int miWmkScalePct = 10;
    int miWmkOffsetX = 10;
    int miWmkOffsetY = 10;
    bool mbWmkLeft = false;
    bool mbWmkTop = false;
    // An export's span in ms of the stream's frame time (0: none): the clip ends at its end, whatever
    // more the recorder sends.
    qint64 mlSpanMs = 0;

public slots:
    void slot_updateVideo(QByteArray aabVideoPkt, uint auiTimestamp, AVCodecID aeAVCodec,
                          qlonglong alFrameTime) override;
    void slot_updateAudio(QByteArray aabAudio) override;
    void slot_endExport() override;

signals:
    void sig_exportProgress(qint64 alProgress, QString astrStatus);
    void sig_exportComplete(QString astrSiteName, bool abSuccess, QString astrReason, QString astrPath);

private:
    struct tsPicture : tsWatermarkPicture
    {
        AVRational mRate{0, 1}; // declared by the parameter sets
    };

    struct tsPendingFrame
    {
        QByteArray mabData;
        quint32 muiStamp = 0;
        bool mbKey = false;
        int mnNal = 0;
    };

    bool initExport(AVCodecID aeCodec);
    bool createTempFile(QString &astrError);
    bool moveClip(const QString &astrDir, const QString &astrFinal, QString &astrKept, QString &astrCause);
    QString destinationDir() const;
    QString clipFileName() const;
    // What the reason of a clip left outside the export folder adds: where it is.
    static QString keptClipText(const QString &astrPath);
    // The start, prepared on the worker: the first key frame's picture and declared rate, the
    // watermark's codecs, the output (temporary file, streams, header) and, for a remux, the frames
    // and audio held until then written (in further rounds too, for what came meanwhile).
    struct tsStart
    {
        tsPicture mPicture;
        qint64 mlDeclared = 0;
        QByteArray mabParamSets; // of the first key frame, Annex-B
        std::unique_ptr<tcClipWatermark> mpWatermark;
        AVCodecParameters *mpParams = nullptr; // the watermark encoder's, for the stream
        bool mbOpened = false;                 // the output is open and its header written
        QString mstrOpenError;                 // why no file could be made
        std::atomic<bool> mbReady{false};      // the worker is done with it
        ~tsStart() { avcodec_parameters_free(&mpParams); }
    };
    void prepareStart(tsStart &aStart, const QByteArray &aabKey, const tsWatermarkSettings *apWatermark,
                      bool abGlobalHeader);
    void writeHeld(const QList<tsPendingFrame> &alFrames, const QList<QByteArray> &alAudio);
    bool startOutput(tsStart &aStart, bool abWatermark);
    void startWithPending(bool abWait);
    bool handOnHeld();
    void commitStart(tsStart &aStart);
    void waitPrepared(bool abHandOn = false);
    void startPrepared();
    void retireWorker();
    void joinRetiredWorker();
    bool createOutput();
    bool addVideoStream(const tsStart &aStart, bool abWatermark);
    bool addAudioStream();
    bool openOutputFile();
    void writeFrame(const QByteArray &aabFrame, quint32 auiStamp, bool abKey, int anNal);
    void writeVideo(const QByteArray &aabFrame, qint64 alPts90k, bool abKey, int anNal);
    void writeAudio(const QByteArray &aabAudio);
    bool writePacket(AVPacket *apPacket, int anNal);
    void failWrite(const QString &astrCause);
    QString ioCause(int anError) const;
    void logSummary() const;
    static int ioWrite(void *apOpaque, uint8_t *apBuf, int anSize);
    static int ioRead(void *apOpaque, uint8_t *apBuf, int anSize);
    static int64_t ioSeek(void *apOpaque, int64_t anOffset, int anWhence);

    void startWatermarkThread();
    void takeEncoded();
    void stopWatermark(bool abDrain);
    void finishExport();
    void endExport();
    void releaseOutput();

    QString mstrSiteName;
    QString mstrExtension;
    std::unique_ptr<QFile> mpTempFile; // hidden and named after the clip, in the destination folder
    std::unique_ptr<QTemporaryDir> mpPrivateDir;
    QString mstrIoError; // the first failed write's cause

    AVFormatContext *mpFormatCtx = nullptr;
    AVIOContext *mpIo = nullptr;
    AVPacket *mpPacket = nullptr;
    AVStream *mpVideoStream = nullptr;
    AVStream *mpAudioStream = nullptr;

    AVCodecID meSourceCodec = AV_CODEC_ID_NONE;
    AVCodecID meOutputCodec = AV_CODEC_ID_NONE;
    bool mbNeedsInit = true;
    bool mbWaitKeyFrame = true;
    bool mbEnded = false;
    bool mbStarted = false; // header written
    QString mstrFailure;    // why the clip ended early; frames are no longer written
    bool mbWriteFailed = false;

    // Frames that did not reach the file, by cause (logged with the clip's end).
    qint64 mnFramesWritten = 0;
    qint64 mnBeforeKey = 0;
    qint64 mnUnusable = 0;
    qint64 mnRefused = 0;

    tcClipTiming mTiming;
    qint64 mlLastVideoDts = AV_NOPTS_VALUE;
    qint64 mlLastAudioDts = AV_NOPTS_VALUE;
    qint64 mlLastFlush90k = 0;
    qint64 muiAudioBytes = 0;
    qint64 mlLastFrameTime = 0;
    qint64 mlKeyFrameTime = 0; // frame time of the clip's first frame
    qint64 mlAudioTaken = 0;   // audio bytes accepted since it

    QList<tsPendingFrame> mlPendingFrames; // held until the frame interval is known
    QList<QByteArray> mlPendingAudio;
    int mnPendingAudioBytes = 0;

    // The start (the first key frame probed, the watermark's codecs and the output opened) is
    // prepared on a worker thread; watermark encoding then runs there too, and the writer muxes
    // what comes back. While mbPreparing the worker owns the output, the timing and the failure:
    // the GUI thread only holds frames and audio back until the start is committed.
    std::shared_ptr<tsStart> mpStart; // being prepared on the worker
    bool mbPreparing = false;
    int mnHandedFrames = 0, mnHandedAudio = 0; // held frames and audio given to the worker to write
    int mnHandRounds = 0;
    tcWatermarkWorker *mpWatermarkWorker = nullptr;
    QThread *mpWatermarkThread = nullptr;
    // A remux's worker, told to quit once its start was committed, joined when the clip ends.
    tcWatermarkWorker *mpRetiredWorker = nullptr;
    QThread *mpRetiredThread = nullptr;
    AVRational mWatermarkTime{1, 25};
    bool mbEnding = false;         // waiting for the watermark worker to drain
    bool mbDeleteWhenDone = false; // the end frame came while draining
};
