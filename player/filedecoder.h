#pragma once
// Video decoding of one playback tile: the FFmpeg decoder (CUDA first for H.264 and HEVC, software
// otherwise) with its conversion to 32-bit BGRA images, and the decoding object that lives on the
// tile's thread and turns frame records into pixmaps.
#include "avfilereader.h"
#include "avframe.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <atomic>

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVBufferRef;
struct SwsContext;

inline namespace tnPlayer {

class tcVideoDecoder
{
public:
    tcVideoDecoder();
    ~tcVideoDecoder();
    tcVideoDecoder(const tcVideoDecoder &) = delete;
    tcVideoDecoder &operator=(const tcVideoDecoder &) = delete;

    // Process-wide: serialises FFmpeg's one-time set-up and every opening of a video decoder.
    static QMutex &setupMutex();
    // False when the environment switches CUDA off (CQ_PLAYER_NO_CUDA set to anything but 0) or a
    // CUDA decoder failed to open once in this process.
    static bool cudaAllowed();
    // How often this process tried to open a CUDA decoder.
    static int cudaAttempts();

    void initFFmpeg();
    int openCodec(int anCodecId);
    // 1 a picture, 0 none yet, -1 error, -2 conversion failed, -3 size changed or hardware failure,
    // -4 hardware transfer failed.
    int decode(const QByteArray &aabPacket, QImage &aImage);
    // Decodes one key frame on its own: what was buffered before is dropped and the picture comes
    // out at once, whatever the stream's reordering delay. Results as decode.
    int decodeAlone(const QByteArray &aabPacket, QImage &aImage);
    // End of the stream: the pictures still held back, in order, then the decoder is ready for a
    // new key frame. 0 when all came out, else the first failure (results as decode).
    int drain(QList<QImage> &alImages);
    void reset();

    void setExpectedSize(int anWidth, int anHeight);
    // The size pictures are converted to (a tile's, in device pixels), from any thread; an empty size
    // keeps the picture's own.
    void setOutputSize(const QSize &aSize);
    QSize outputSize() const;
    // Parameters of the clip's stream (extradata with out-of-band parameter sets); used when the
    // codec opened is the stream's.
    void setCodecParameters(const tpCodecParameters &apParams);
    bool hasCodec() const;
    bool usesHardware() const;
    QString codecName() const;
    // Pixel format of the hardware configuration in use (-1 without one).
    int hwPixelFormat() const { return mnHwPixFmt; }

private:
    bool setupContext(const AVCodec *apCodec, int anCodecId, bool abCuda);
    int decodeLocked(const QByteArray &aabPacket, QImage &aImage, bool abAlone);
    int receiveLocked(QImage &aImage);
    int receivedLocked(int anRet, QImage &aImage);
    const AVCodec *softwareCodec(int anCodecId);

    int mnExpectedWidth = 0;
    int mnExpectedHeight = 0;
    const AVCodec *mpCodec = nullptr;
    AVCodecContext *mpCodecCtx = nullptr;
    AVPacket *mpPacket = nullptr;
    QByteArray mabZeroTail;
    AVFrame *mpDecodedFrame = nullptr;
    AVFrame *mpTransferFrame = nullptr;
    AVFrame *mpCurrentFrame = nullptr;
    SwsContext *mpScaler = nullptr;
    int mnScalerFormat = -1;
    QSize mScalerOutput;                  // what mpScaler converts to
    SwsContext *mpToRgb = nullptr;        // a scaled picture's planes to BGRA at its size
    AVFrame *mpScaledFrame = nullptr;     // the scaled planes
    int mnHalvings = 0;                   // 2x2 means taken before scaling (4:2:0 pictures of twice the output or more)
    AVFrame *mpHalvedFrame = nullptr;     // their planes
    std::atomic<quint64> mnOutputSize{0}; // width << 32 | height; 0: the picture's own size
    bool mbUseHw = false;
    int mnHwDeviceType = 0;
    AVBufferRef *mpHwDeviceCtx = nullptr;
    int mnHwPixFmt = -1;
    tpCodecParameters mpParams;
    mutable QMutex mMutex;
};

} // namespace tnPlayer

class tcFileDecoder : public QObject
{
    Q_OBJECT
public:
    explicit tcFileDecoder(QObject *apParent = nullptr);
    ~tcFileDecoder() override;

    void setVideoSize(int anWidth, int anHeight);
    void setCodecParameters(const tpCodecParameters &apParams);
    // Pictures come out at this size (the tile's, in device pixels) and in the format the tile paints
    // without conversion; any thread. An empty size keeps the clip's own.
    void setViewSize(const QSize &aSize) { mDecoder.setOutputSize(aSize); }
    // The name the decoder's warnings give the stream (the tile's file name).
    void setStreamName(const QString &astrName) { mstrStreamName = astrName; }
    tcVideoDecoder *prepareCodec(int anFormat);
    tcVideoDecoder &videoDecoder() { return mDecoder; }
    bool isPrepared() const { return mbPrepared; }
    // Frames handed over by queued signal and not yet decoded: the sender counts each one in with
    // frameQueued, decodeFrame counts it out.
    void frameQueued() { ++mnBacklog; }
    int backlog() const { return mnBacklog; }

public slots:
    void decodeFrame(tpAVFrame apFrame);

signals:
    void sig_PixmapReady(QPixmap acPixmap);

private:
    void emitPicture(QImage aImage);
    void failed();

    tcVideoDecoder mDecoder;
    bool mbPrepared = false;
    bool mbKeyFrameSeen = false;
    int mnFormat = 0;
    QString mstrStreamName;
    std::atomic<int> mnBacklog{0};
};
