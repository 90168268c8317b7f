#pragma once
// FFmpeg video decoding of one stream: CUDA decoder by name first, the codec's software decoder
// otherwise; every picture is converted to a 32-bit image that the GUI thread fetches, at full
// size or, when every viewer paints it much smaller, at the size they paint.
#include "outputsize.h"
#include "snapshotrequest.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <atomic>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
class tcStreamStats;

class tcVideoDecoder : public QObject
{
    Q_OBJECT
public:
    explicit tcVideoDecoder(QObject *apParent = nullptr);
    ~tcVideoDecoder() override;

    // Serialises the one-time FFmpeg set-up and every opening of a video decoder, process-wide.
    static QRecursiveMutex &ffmpegMutex();
    // Set the first time a CUDA decoder fails; from then on no stream tries CUDA again.
    static bool cudaFailed();

    void setCodec(int anCodecId) { mnCodec = anCodecId; }
    int codec() const { return mnCodec; }
    void setDecoderName(const QString &astrName) { mstrDecoderName = astrName; }
    QString decoderName() const { return mstrDecoderName; }
    bool cudaInUse() const { return mbCudaInUse; }
    bool hasDecoder() const { return mpCodecCtx != nullptr; }

    void initVideoDecoder(const char *apCudaName);
    int openSoftwareDecoder();
    void freeDecoder();
    // Frees the scaler and forgets the picture size (a new connection).
    void resetScaler();

    // Decodes one packet (null drains); true when at least one picture came out.
    bool decodeFrame(AVPacket *apPacket);
    // End of a clip: the pictures the decoder still holds for reordering come out; then the
    // decoder takes packets of a new stream again. True when at least one picture came out.
    bool drain();
    // Decodes an access unit that carries the input padding behind its data; the unit is cleared.
    bool decodeAccessUnit(QByteArray &aabUnitWithPadding);
    // Hands a parameter set to the decoder; no picture is read.
    void sendPacketToFFMPEG(const QByteArray &aabData);

    QImage currentImage() const;
    // Announced pictures kept until their announcement is read (8 and 48 MiB at most): a reader that gets
    // two announcements after a burst takes both pictures instead of the newest twice.
    void setQueueAnnounced(bool abOn, qint64 alMaxBytes = 48LL * 1024 * 1024);
    // The oldest picture announced and not yet taken; the newest when none waits.
    QImage takeAnnouncedImage();
    // Announced pictures dropped from a full queue, by every decoder of the process (each one
    // is read as the newest picture again).
    static qint64 overflowedAnnounced();
    // The boxes the viewers paint into (any thread); none: pictures are converted at full size.
    void setViewBoxes(const QVector<tsViewBox> &alBoxes);
    int pictureWidth() const { return mnInfoWidth; }
    int pictureHeight() const { return mnInfoHeight; }

    void setPaused(bool abPaused) { mbPaused = abPaused; }
    bool isPaused() const { return mbPaused; }
    void setStats(tcStreamStats *apStats) { mpStats = apStats; }
    void setSourceId(const QString &astrId) { mstrSourceId = astrId; }

    // Snapshots: the request is queued under its frame time; the answer comes from decodeSnapshot.
    void addSnapshotRequest(const tsSnapshotRequest &asRequest);
    void decodeSnapshot(const uchar *apPayload, int anLength, qint64 alClockOffsetSecs);
    qint64 snapshotMs() const { return mlSnapshotMs; }
    quint8 snapshotChannel() const { return mnSnapshotChannel; }
    int pendingSnapshots() const;

signals:
    void sig_frameReady();
    void sig_gotSnapshot(tsSnapshotRequest asRequest);
    // A snapshot request was queued: the stream sends its GetKeyFrame command.
    void sig_snapshotRequested();

private:
    bool receiveFrames(AVPacket *apPacket);
    bool switchToSoftware();
    bool convertPicture();
    void queueAnnounced();
    void takeBackImage(const QSize &aszOut);

    int mnCodec = 0;
    QString mstrDecoderName;
    bool mbCudaInUse = false;
    AVCodecContext *mpCodecCtx = nullptr;
    AVPacket *mpPacket = nullptr;
    AVFrame *mpFrame = nullptr;
    SwsContext *mpConvertCtx = nullptr;
    int mnPicWidth = 0, mnPicHeight = 0, mnPicFormat = -1;
    QSize mszOut;          // size the scaler converts to
    bool mbFullSize = false; // a snapshot is decoded: full size whatever the viewers paint
    int manLineSizes[4] = {};
    std::atomic<int> mnInfoWidth{0}, mnInfoHeight{0};
    std::atomic<bool> mbPaused{false};
    tcStreamStats *mpStats = nullptr;
    QString mstrSourceId;
    QByteArray mabParamSet;

    mutable QMutex mImageMutex;
    QImage mImage;   // front: handed out, never written again
    QImage mBack;    // written by the scaler, swapped in under the mutex
    QList<QImage> mlSpare; // earlier fronts; written again once nobody else holds them
    bool mbQueueAnnounced = false;
    qint64 mlAnnouncedMaxBytes = 0;
    QList<QImage> mlAnnounced; // announced, not yet taken (oldest first)

    mutable QMutex mBoxMutex;
    QVector<tsViewBox> mlBoxes;

    mutable QMutex mSnapshotMutex;
    QHash<QDateTime, tsSnapshotRequest> mhSnapshots;
    std::atomic<qint64> mlSnapshotMs{0};
    std::atomic<quint8> mnSnapshotChannel{0};
};
