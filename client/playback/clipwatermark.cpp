/*
 * Burns an image into a clip's pictures by decoding, overlaying and encoding them again as MPEG-4.
 * Packets enter through the worker, which wraps their bytes and runs them through decoder, filter
 * graph and encoder in one call. Times are 90 kHz up to the graph's sink and are then converted to
 * the encoder's own time base. The encoded frames and the failure count are what the worker shares
 * with other threads, under its mutex. open() must succeed before the first packet, and a null
 * packet drains all stages, after which no more can be encoded.
 */
#include "clipwatermark.h"

#include "mutexlocker.h"

#include <QDebug>

#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kRtpClock = 90000;

// The full-range ("J") YUV formats as their plain layouts; the range travels in the frame.
int plainYuv(int aiFormat)
{
    switch (aiFormat) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    default:
        return aiFormat;
    }
}

void releaseByteArray(void *apOpaque, uint8_t *)
{
    delete static_cast<QByteArray *>(apOpaque);
}

} // namespace

// The packet points into the array's own bytes, kept alive by a heap-held QByteArray that shares
// them. The buffer is marked read-only because other holders may share the same data. anSize must
// not exceed the array's size, and the packet must hold no buffer, since buf is overwritten
// without being released.
bool wrapBytes(AVPacket *apPacket, const QByteArray &aabData, int anSize)
{
    auto *pHold = new QByteArray(aabData);
    AVBufferRef *pBuf = av_buffer_create(reinterpret_cast<uint8_t *>(const_cast<char *>(pHold->constData())),
                                         anSize, releaseByteArray, pHold, AV_BUFFER_FLAG_READONLY);
    if (!pBuf) {
        // The release callback does not run when no buffer was made, so the holder is deleted by
        // hand.
        delete pHold;
        return false;
    }
    apPacket->buf = pBuf;
    apPacket->data = pBuf->data;
    apPacket->size = anSize;
    return true;
}

// ---------------------------------------------------------------------------
// Codecs and graph

tcClipWatermark::~tcClipWatermark()
{
    // The free functions accept null, so an object whose open() stopped halfway is destroyed the
    // same way. The filter contexts belong to the graph and go with it.
    avcodec_free_context(&mpDecoderCtx);
    avcodec_free_context(&mpEncoderCtx);
    av_frame_free(&mpSourceFrame);
    av_frame_free(&mpWatermarkFrame);
    av_frame_free(&mpFilteredFrame);
    avfilter_graph_free(&mpFilterGraph);
}

// Any failure returns at once and leaves what was already allocated to the destructor. The members
// are filled without freeing earlier ones, so an object is to be opened once.
bool tcClipWatermark::open(const tsWatermarkSettings &aSettings, AVCodecID aeSource, const tsWatermarkPicture &aPicture,
                           AVRational aFrameTime, bool abGlobalHeader)
{
    mSettings = aSettings;
    QImage image(mSettings.mstrImageFile);
    if (image.isNull()) {
        qDebug() << "tcClipExporter: failed to read watermark file";
        return false;
    }
    // This layout has the byte order of AV_PIX_FMT_RGBA and four bytes a pixel, which the row copy
    // in buildGraph() relies on.
    mImage = image.convertToFormat(QImage::Format_RGBA8888);
    const AVCodec *pDecoder = avcodec_find_decoder(aeSource);
    const AVCodec *pEncoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!pDecoder || !pEncoder) {
        qDebug() << "tcClipExporter: failed to find codecs for watermarking";
        return false;
    }
    if (!(mpSourceFrame = av_frame_alloc())) {
        qDebug() << "tcClipExporter: failed to allocate source frame for watermarking";
        return false;
    }
    mpDecoderCtx = avcodec_alloc_context3(pDecoder);
    mpEncoderCtx = avcodec_alloc_context3(pEncoder);
    if (!mpDecoderCtx || !mpEncoderCtx) {
        qDebug() << "tcClipExporter: failed to allocate codec contexts for watermarking";
        return false;
    }
    mpDecoderCtx->pkt_timebase = AVRational{1, kRtpClock};
    // The worker is the thread: the codecs start none of their own (several exports share the cores).
    mpDecoderCtx->thread_count = 1;
    if (avcodec_open2(mpDecoderCtx, pDecoder, nullptr) < 0) {
        qDebug() << "tcClipExporter: failed to open decode codec context for watermarking";
        return false;
    }
    mpEncoderCtx->width = aPicture.miWidth;
    mpEncoderCtx->height = aPicture.miHeight;
    mpEncoderCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame: with a frame time of 1/25 the encoder counts pictures 0, 1, 2 and its
    // rate is the inverse, 25/1.
    mpEncoderCtx->time_base = aFrameTime;
    mpEncoderCtx->framerate = av_inv_q(aFrameTime);
    mpEncoderCtx->sample_aspect_ratio = aPicture.mSar;
    // The setting is held within 1 to 31: 0 becomes 1 and 40 becomes 31.
    mpEncoderCtx->qmax = qBound(1, mSettings.miQuality, 31);
    mpEncoderCtx->thread_count = 1;
    if (abGlobalHeader)
        mpEncoderCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the container carries the encoder's headers
    if (avcodec_open2(mpEncoderCtx, pEncoder, nullptr) < 0) {
        qDebug() << "tcClipExporter: failed to open encode codec context for watermarking";
        return false;
    }
    return buildGraph(aPicture);
}

// Two buffer sources, "vid" for the pictures and "wmk" for the image, feed an overlay that ends in
// one sink. The picture is scaled back to the encoder's size and YUV 4:2:0, as the encoder was
// opened with exactly these.
bool tcClipWatermark::buildGraph(const tsWatermarkPicture &aPicture)
{
    const AVFilter *pBuffer = avfilter_get_by_name("buffer");
    const AVFilter *pSink = avfilter_get_by_name("buffersink");
    if (!pBuffer || !pSink) {
        qDebug() << "tcClipExporter: failed to find buffers for watermarking";
        return false;
    }
    mpWatermarkFrame = av_frame_alloc();
    mpFilteredFrame = av_frame_alloc();
    AVFilterInOut *pOutVid = avfilter_inout_alloc();
    AVFilterInOut *pOutWmk = avfilter_inout_alloc();
    AVFilterInOut *pIn = avfilter_inout_alloc();
    mpFilterGraph = avfilter_graph_alloc();
    bool bOk = false;
    if (!mpWatermarkFrame || !mpFilteredFrame || !pOutVid || !pOutWmk || !pIn || !mpFilterGraph) {
        qDebug() << "tcClipExporter: failed to allocate memory for watermarking objects";
    } else {
        const AVRational sar = aPicture.mSar.num > 0 && aPicture.mSar.den > 0 ? aPicture.mSar : AVRational{1, 1};
        // Pictures pushed later must match this format, so the full-range formats are mapped here
        // just as filterAndEncode() maps each frame.
        const QByteArray abVid = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=%5/%6")
                                     .arg(aPicture.miWidth)
                                     .arg(aPicture.miHeight)
                                     .arg(plainYuv(aPicture.miFormat))
                                     .arg(kRtpClock)
                                     .arg(sar.num)
                                     .arg(sar.den)
                                     .toLatin1();
        const QByteArray abWmk = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4")
                                     .arg(mImage.width())
                                     .arg(mImage.height())
                                     .arg(int(AV_PIX_FMT_RGBA))
                                     .arg(kRtpClock)
                                     .toLatin1();
        if (avfilter_graph_create_filter(&mpSrcFilter, pBuffer, "vid", abVid.constData(), nullptr, mpFilterGraph) < 0 ||
            avfilter_graph_create_filter(&mpWmkFilter, pBuffer, "wmk", abWmk.constData(), nullptr, mpFilterGraph) < 0 ||
            avfilter_graph_create_filter(&mpSinkFilter, pSink, "out", nullptr, nullptr, mpFilterGraph) < 0) {
            qDebug() << "tcClipExporter: failed to create buffers for watermarking";
        } else {
            // The names are seen from the graph text: the sources' outputs feed its open labels
            // [vid] and [wmk], and the sink's input takes its [out].
            pOutVid->name = av_strdup("vid");
            pOutVid->filter_ctx = mpSrcFilter;
            pOutVid->next = pOutWmk;
            pOutWmk->name = av_strdup("wmk");
            pOutWmk->filter_ctx = mpWmkFilter;
            pIn->name = av_strdup("out");
            pIn->filter_ctx = mpSinkFilter;
            // Height is a percentage of the picture's: 1080 at 10 percent gives 108. A picture 16
            // high would give 1, so 2 is the least. The width follows from scale=-1, which keeps
            // the image's proportions.
            const int wmkHeight = qMax(2, aPicture.miHeight * mSettings.miScalePct / 100);
            // Without left or top the offsets count from the right and bottom edges: a 200x108
            // mark on 1920x1080 with offsets of 10 lands at 1710, 962. With left or top set, the
            // offset alone is the position.
            const QByteArray abGraph =
                QStringLiteral("[wmk] scale=-1:%1 [wms]; [vid][wms] overlay=(%2%3):(%4%5) [ovl]; "
                               "[ovl] scale=%6:%7,format=yuv420p [out]")
                    .arg(wmkHeight)
                    .arg(mSettings.mbLeft ? QString() : QStringLiteral("main_w-overlay_w-"))
                    .arg(mSettings.miOffsetX)
                    .arg(mSettings.mbTop ? QString() : QStringLiteral("main_h-overlay_h-"))
                    .arg(mSettings.miOffsetY)
                    .arg(aPicture.miWidth)
                    .arg(aPicture.miHeight)
                    .toLatin1();
            qDebug() << "tcClipExporter: watermark graph" << abGraph;
            AVFilterInOut *pOutputs = pOutVid;
            AVFilterInOut *pInputs = pIn;
            // The parser takes the descriptors over and leaves any unlinked ones in pInputs and
            // pOutputs. Clearing the first pointers keeps the cleanup at the end from freeing them
            // twice.
            pOutVid = pOutWmk = pIn = nullptr;
            bOk = avfilter_graph_parse_ptr(mpFilterGraph, abGraph.constData(), &pInputs, &pOutputs, nullptr) >= 0 &&
                  avfilter_graph_config(mpFilterGraph, nullptr) >= 0;
            avfilter_inout_free(&pInputs);
            avfilter_inout_free(&pOutputs);
            if (!bOk) {
                qDebug() << "tcClipExporter: failed to initialize graph for watermarking";
            } else {
                // The watermark frame, RGBA rows copied from the image.
                mpWatermarkFrame->format = AV_PIX_FMT_RGBA;
                mpWatermarkFrame->width = mImage.width();
                mpWatermarkFrame->height = mImage.height();
                if (av_frame_get_buffer(mpWatermarkFrame, 16) < 0) {
                    qDebug() << "tcClipExporter: failed to allocate watermark frame";
                    bOk = false;
                } else {
                    const int rowBytes = mImage.width() * 4;
                    // Copied row by row because the frame's rows may be padded: 50 pixels fill 200
                    // bytes, but a multiple of 16 needs 208.
                    for (int y = 0; y < mImage.height(); ++y)
                        memcpy(mpWatermarkFrame->data[0] + y * mpWatermarkFrame->linesize[0], mImage.constScanLine(y),
                               size_t(rowBytes));
                }
            }
        }
    }
    // Descriptors not handed to the parser.
    if (pOutVid)
        pOutVid->next = nullptr;
    // Freeing a descriptor frees its whole chain, so the link to pOutWmk had to be cut before both
    // are freed here.
    avfilter_inout_free(&pOutVid);
    avfilter_inout_free(&pOutWmk);
    avfilter_inout_free(&pIn);
    return bOk;
}

// ---------------------------------------------------------------------------
// Frames

// Decodes the packet; every picture the decoder gives back is overlaid and encoded.
void tcClipWatermark::encode(const AVPacket *apPacket, QList<tsEncodedFrame> &alOut)
{
    // A null packet starts the decoder's drain. End of file is let through here so that the flush
    // below still reaches the graph and the encoder.
    int err = avcodec_send_packet(mpDecoderCtx, apPacket);
    if (err < 0 && err != AVERROR_EOF) {
        qDebug() << "tcClipExporter: failed to send packet to ffmpeg to decode for watermarking";
        ++mnFailures;
        return;
    }
    // One packet may yield no picture or several, as the decoder can hold some back. EAGAIN then
    // means it wants more input, and end of file that it is drained; other errors count as
    // failures.
    while ((err = avcodec_receive_frame(mpDecoderCtx, mpSourceFrame)) >= 0) {
        mpSourceFrame->pts = mpSourceFrame->best_effort_timestamp;
        filterAndEncode(mpSourceFrame, alOut);
        av_frame_unref(mpSourceFrame);
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
        qDebug() << "tcClipExporter: did not receive frame from ffmpeg for watermarking";
        ++mnFailures;
    }
    if (!apPacket) {
        // The graph is flushed before the encoder because it may still release pictures, and an
        // encoder already told of the end would refuse them.
        filterAndEncode(nullptr, alOut);
        encodeFrame(nullptr, alOut);
    }
}

void tcClipWatermark::filterAndEncode(AVFrame *apFrame, QList<tsEncodedFrame> &alOut)
{
    if (apFrame) {
        // The samples stay untouched; the plain format satisfies the graph's source and
        // color_range keeps the full range known.
        if (plainYuv(apFrame->format) != apFrame->format) {
            apFrame->format = plainYuv(apFrame->format);
            apFrame->color_range = AVCOL_RANGE_JPEG;
        }
        // Sharing the picture's time lets the overlay pair the two inputs. The image is pushed
        // anew with each picture.
        mpWatermarkFrame->pts = apFrame->pts;
        // KEEP_REF leaves the caller's reference in place. Without it the push would empty the
        // frame, and the watermark would have nothing left for the next picture.
        if (av_buffersrc_add_frame_flags(mpSrcFilter, apFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            qDebug() << "tcClipExporter: source buffer did not accept frame for watermarking";
            ++mnFailures;
            return;
        }
        if (av_buffersrc_add_frame_flags(mpWmkFilter, mpWatermarkFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            qDebug() << "tcClipExporter: watermark buffer did not accept frame";
            ++mnFailures;
            return;
        }
    } else {
        if (av_buffersrc_add_frame_flags(mpSrcFilter, nullptr, 0) < 0 ||
            av_buffersrc_add_frame_flags(mpWmkFilter, nullptr, 0) < 0)
            qDebug() << "tcClipExporter: watermark graph did not take the end of the frames";
    }
    int err;
    while ((err = av_buffersink_get_frame(mpSinkFilter, mpFilteredFrame)) >= 0) {
        encodeFrame(mpFilteredFrame, alOut);
        av_frame_unref(mpFilteredFrame);
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        qDebug() << "tcClipExporter: did not receive frame from sink buffer after watermarking";
}

void tcClipWatermark::encodeFrame(AVFrame *apFrame, QList<tsEncodedFrame> &alOut)
{
    if (apFrame) {
        // At 1/25, 3600 becomes tick 1, and 5000 also rounds to 1. The encoder needs rising times,
        // so the second is moved to 2.
        qint64 pts = av_rescale_q(apFrame->pts, AVRational{1, kRtpClock}, mpEncoderCtx->time_base);
        if (mlLastEncodedPts != AV_NOPTS_VALUE && pts <= mlLastEncodedPts)
            pts = mlLastEncodedPts + 1;
        mlLastEncodedPts = pts;
        apFrame->pts = pts;
        // The type left over from decoding could force the encoder's choice; clearing it lets the
        // encoder pick its own key frames.
        apFrame->pict_type = AV_PICTURE_TYPE_NONE;
    }
    if (avcodec_send_frame(mpEncoderCtx, apFrame) < 0) {
        qDebug() << "tcClipExporter: failed to send frame to ffmpeg after watermarking";
        // A refused flush loses no picture by itself, so it is logged but not counted.
        if (apFrame)
            ++mnFailures;
        return;
    }
    AVPacket *pOut = av_packet_alloc();
    while (pOut && avcodec_receive_packet(mpEncoderCtx, pOut) >= 0) {
        // The bytes are copied because the packet is released for the next round. Both times stay
        // in the encoder's time base.
        alOut.append({QByteArray(reinterpret_cast<const char *>(pOut->data), pOut->size), pOut->pts, pOut->dts,
                      (pOut->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pOut);
    }
    av_packet_free(&pOut);
}

// ---------------------------------------------------------------------------
// Worker

tcWatermarkWorker::~tcWatermarkWorker()
{
    av_packet_free(&mpPacket);
}

void tcWatermarkWorker::encode(const QByteArray &aabFrame, int anSize, qint64 alPts90k, bool abKey)
{
    // After finish() the decoder is drained and takes no more packets, so late frames are dropped;
    // without a watermark there is nothing to encode with.
    if (mbFinished || !mpWatermark)
        return;
    if (!mpPacket && !(mpPacket = av_packet_alloc()))
        return;
    // wrapBytes() overwrites the buffer pointer, so the previous frame's buffer is released first.
    // This also resets the key flag.
    av_packet_unref(mpPacket);
    if (!wrapBytes(mpPacket, aabFrame, anSize))
        return;
    mpPacket->pts = mpPacket->dts = alPts90k;
    if (abKey)
        mpPacket->flags |= AV_PKT_FLAG_KEY;
    QList<tsEncodedFrame> lOut;
    mpWatermark->encode(mpPacket, lOut);
    {
        // Coding runs outside the lock, so takeEncoded() waits for a short append at most. The
        // failure count is copied here so that readers need not touch the codecs while they work.
        tcMutexLocker lock(&mMutex);
        mlEncoded.append(lOut);
        mnFailures = mpWatermark->failures();
    }
    // Emitted after the lock is released, so a directly connected slot can call takeEncoded().
    // Frames still held in the codecs raise no signal.
    if (!lOut.isEmpty())
        emit sig_encoded();
}

// Drains once, but sig_finished is emitted on each call, even without a watermark, so whoever
// waits for it gets an answer. The last frames are stored before the signal.
void tcWatermarkWorker::finish()
{
    if (!mbFinished && mpWatermark) {
        mbFinished = true;
        QList<tsEncodedFrame> lOut;
        mpWatermark->encode(nullptr, lOut);
        tcMutexLocker lock(&mMutex);
        mlEncoded.append(lOut);
        mnFailures = mpWatermark->failures();
    }
    emit sig_finished();
}

QList<tsEncodedFrame> tcWatermarkWorker::takeEncoded()
{
    tcMutexLocker lock(&mMutex);
    // Takes the whole list in coding order and leaves an empty one, so a later sig_encoded may
    // find nothing new.
    return std::exchange(mlEncoded, {});
}

qint64 tcWatermarkWorker::failures()
{
    tcMutexLocker lock(&mMutex);
    return mnFailures;
}
