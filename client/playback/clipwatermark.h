#pragma once
// The clip writer's watermark: decodes a stream's frames, overlays an image through a libavfilter
// graph and encodes MPEG-4 Part 2; and the worker that runs it on a thread of its own. No muxing here.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVFilterContext;
struct AVFilterGraph;

// Points the packet at the array's first anSize bytes in place; the packet's buffer keeps the array alive.
bool wrapBytes(AVPacket *apPacket, const QByteArray &aabData, int anSize);

// One encoded frame, in the encoder's time base.
struct tsEncodedFrame
{
    QByteArray mabData;
    qint64 mlPts = AV_NOPTS_VALUE;
    qint64 mlDts = AV_NOPTS_VALUE;
    bool mbKey = false;
};

struct tsWatermarkSettings
{
    QString mstrImageFile;
    int miQuality = 2; // largest quantiser
    int miScalePct = 10;
    int miOffsetX = 10;
    int miOffsetY = 10;
    bool mbLeft = false;
    bool mbTop = false;
};

struct tsWatermarkPicture
{
    int miWidth = 0, miHeight = 0, miFormat = -1;
    AVRational mSar{0, 1};
};

class tcClipWatermark
{
public:
    tcClipWatermark() = default;
    ~tcClipWatermark();
    tcClipWatermark(const tcClipWatermark &) = delete;
    tcClipWatermark &operator=(const tcClipWatermark &) = delete;

    // Decoder of aeSource, the graph and the encoder at the frame interval aFrameTime; false (logged)
    // when any part cannot be set up.
    bool open(const tsWatermarkSettings &aSettings, AVCodecID aeSource, const tsWatermarkPicture &aPicture,
              AVRational aFrameTime, bool abGlobalHeader);
    const AVCodecContext *encoder() const { return mpEncoderCtx; }

    // One source frame (90 kHz time stamps); a null packet drains decoder, graph and encoder.
    // What the encoder gives back is appended to alOut.
    void encode(const AVPacket *apPacket, QList<tsEncodedFrame> &alOut);
    qint64 failures() const { return mnFailures; }

private:
    bool buildGraph(const tsWatermarkPicture &aPicture);
    void filterAndEncode(AVFrame *apFrame, QList<tsEncodedFrame> &alOut);
    void encodeFrame(AVFrame *apFrame, QList<tsEncodedFrame> &alOut);

    tsWatermarkSettings mSettings;
    QImage mImage;
    AVCodecContext *mpDecoderCtx = nullptr;
    AVCodecContext *mpEncoderCtx = nullptr;
    AVFrame *mpSourceFrame = nullptr;
    AVFrame *mpWatermarkFrame = nullptr;
    AVFrame *mpFilteredFrame = nullptr;
    AVFilterContext *mpSrcFilter = nullptr;
    AVFilterContext *mpWmkFilter = nullptr;
    AVFilterContext *mpSinkFilter = nullptr;
    AVFilterGraph *mpFilterGraph = nullptr;
    qint64 mlLastEncodedPts = AV_NOPTS_VALUE;
    qint64 mnFailures = 0; // frames a decoder, filter or encoder step refused
};

// Runs a watermark on its own thread: frames come by queued calls, encoded frames wait in a queue
// for the writer, which hears of them through a queued signal.
class tcWatermarkWorker : public QObject
{
    Q_OBJECT
public:
    tcWatermarkWorker() = default;
    ~tcWatermarkWorker() override;

    // On the worker's thread.
    void setWatermark(std::unique_ptr<tcClipWatermark> apWatermark) { mpWatermark = std::move(apWatermark); }
    void encode(const QByteArray &aabFrame, int anSize, qint64 alPts90k, bool abKey);
    void finish(); // drains; sig_finished follows

    // On any thread.
    QList<tsEncodedFrame> takeEncoded();
    qint64 failures();

signals:
    void sig_encoded();
    void sig_finished();

private:
    std::unique_ptr<tcClipWatermark> mpWatermark;
    AVPacket *mpPacket = nullptr;
    QMutex mMutex;
    QList<tsEncodedFrame> mlEncoded; // under mMutex
    qint64 mnFailures = 0;           // under mMutex
    bool mbFinished = false;
};
