/*
 * Turns the compressed payloads of video frames into 32-bit pictures of the size the tile paints.
 * tcFileDecoder receives the frames on its thread, opens the codec that fits their format, holds
 * back frames until a key frame has come and emits the results as pixmaps. tcVideoDecoder does the
 * work with FFmpeg under mMutex: openCodec must succeed before decoding, and reset must come
 * before the next open. A negative result makes tcFileDecoder reset the decoder, and the next
 * frame opens it again. The FFmpeg setup and the record of a CUDA failure are shared by all
 * decoders of the process.
 */
#include "filedecoder.h"

#include "blockingcall.h"
#include "planehalving.h"
#include <QDebug>
#include <atomic>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {
bool gbSetupDone = false;
// Atomic because cudaAllowed and cudaAttempts read these two without taking a mutex.
std::atomic<bool> gbCudaFailed{false};
std::atomic<int> gnCudaAttempts{0};

QMutex gLogMutex;
// av_log_format_line2 keeps in this variable whether the next text begins a new line, so it must
// outlive the call and be changed only under gLogMutex.
int gnLogPrintPrefix = 1;

void ffmpegLogCallback(void *apPtr, int anLevel, const char *apFmt, va_list aVl)
{
    // FFmpeg leaves filtering by level to the callback. Lower numbers are more severe, so anything
    // above the set level is dropped.
    if (anLevel > av_log_get_level())
        return;
    char line[1024];
    {
        tcMutexLocker lock(&gLogMutex);
        av_log_format_line2(apPtr, anLevel, apFmt, aVl, line, sizeof(line), &gnLogPrintPrefix);
    }
    QString text = QString::fromUtf8(line);
    if (anLevel <= AV_LOG_FATAL)
        qDebug().noquote() << QStringLiteral("FFMPEG fatal error: %1").arg(text);
    // qDebug ends the line itself, so FFmpeg's own line ends are cut; a message of nothing else is
    // not printed here.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (!text.isEmpty())
        qDebug().noquote() << text;
}

QString errorText(int anError, int anSize)
{
    QByteArray buf(anSize, '\0');
    av_strerror(anError, buf.data(), size_t(anSize));
    return QString::fromUtf8(buf.constData());
}

const char *cudaDecoderName(int anCodecId)
{
    // A null result sends openCodec straight to the software decoder, as for MJPEG and MPEG-4.
    switch (anCodecId) {
    case AV_CODEC_ID_H264: return "h264_cuvid";
    case AV_CODEC_ID_HEVC: return "hevc_cuvid";
    default: return nullptr;
    }
}

AVPixelFormat getHwFormat(AVCodecContext *apCtx, const AVPixelFormat *apFormats)
{
    // libavcodec calls this as a plain function, so the decoder object is reached through the
    // opaque pointer that openCodec sets along with it.
    const auto *self = static_cast<const tcVideoDecoder *>(apCtx->opaque);
    if (!self)
        return AV_PIX_FMT_NONE;
    for (const AVPixelFormat *p = apFormats; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == self->hwPixelFormat())
            return *p;
    // No software format is taken instead: without the expected hardware format the offer is
    // refused as a whole.
    return AV_PIX_FMT_NONE;
}

// What swscale's block converters are given: a width of whole blocks, an even height.
QSize convertedSize(const QSize &aSize)
{
    // For example, 853x479 becomes 864x480.
    return QSize(FFALIGN(aSize.width(), 16), FFALIGN(aSize.height(), 2));
}

// A 32-bit picture whose memory holds its converted size (convertedSize): swscale's converters write
// whole blocks of pixels and pairs of rows; what lies outside the picture is not shown.
QImage pictureImage(const QSize &aSize)
{
    const QSize converted = convertedSize(aSize);
    // The stride follows the widened size while the QImage reports the true one: a picture 853
    // pixels wide has rows of 864 * 4 = 3456 bytes. The buffer belongs to the image and is freed
    // by its cleanup function when the last QImage sharing it is gone.
    const int stride = converted.width() * 4;
    auto *data = static_cast<uchar *>(av_malloc(size_t(stride) * size_t(converted.height())));
    if (!data)
        return QImage();
    return QImage(data, aSize.width(), aSize.height(), stride, QImage::Format_RGB32, [](void *p) { av_free(p); }, data);
}

// How often a picture is halved (2x2 means) before it is scaled to the output: while the result is
// still at least the output's size. Only 4:2:0 planes whose sizes stay even at every step.
int halvingsFor(int anFormat, int anWidth, int anHeight, const QSize &aOutput)
{
    if (anFormat != AV_PIX_FMT_YUV420P && anFormat != AV_PIX_FMT_YUVJ420P)
        return 0;
    int n = 0;
    // Divisibility by 4 keeps the halved size even, so that the chroma planes, half as large
    // again, have whole sizes too. From 1920x1080 to 400x225 the steps are 960x540 and 480x270;
    // there 270 is not divisible by 4, and the result is 2.
    while (anWidth % 4 == 0 && anHeight % 4 == 0 && anWidth / 2 >= aOutput.width() && anHeight / 2 >= aOutput.height()) {
        anWidth /= 2;
        anHeight /= 2;
        ++n;
    }
    return n;
}

bool allZero(const uint8_t *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}
} // namespace

QMutex &tcVideoDecoder::setupMutex()
{
    // Created at the first call, which C++ makes thread-safe, so decoders built on different
    // threads at once share one mutex.
    static QMutex mutex;
    return mutex;
}

bool tcVideoDecoder::cudaAllowed()
{
    const QByteArray off = qgetenv("CQ_PLAYER_NO_CUDA");
    // Unset, empty or "0" leaves CUDA allowed and any other value turns it off. A failure recorded
    // by one decoder turns it off for all of them.
    return (off.isEmpty() || off == "0") && !gbCudaFailed;
}

int tcVideoDecoder::cudaAttempts()
{
    return gnCudaAttempts;
}

tcVideoDecoder::tcVideoDecoder() : mabZeroTail(AV_INPUT_BUFFER_PADDING_SIZE, '\0')
{
    initFFmpeg();
}

tcVideoDecoder::~tcVideoDecoder()
{
    // Gives up only this object's reference; an open codec context holds one of its own. The
    // FFmpeg free functions below accept null, so they may follow a reset that has already freed
    // most of these.
    av_buffer_unref(&mpHwDeviceCtx);
    if (mpCodec || mpCurrentFrame)
        reset();
    av_frame_free(&mpDecodedFrame);
    av_frame_free(&mpTransferFrame);
    avcodec_free_context(&mpCodecCtx);
    av_packet_free(&mpPacket);
    sws_freeContext(mpScaler);
    sws_freeContext(mpToRgb);
    av_frame_free(&mpScaledFrame);
    av_frame_free(&mpHalvedFrame);
}

void tcVideoDecoder::initFFmpeg()
{
    {
        // This lock ends with its block, before mMutex is taken below. openCodec takes the two in
        // the order mMutex, then setup mutex, and holding them here the other way round could
        // deadlock.
        tcMutexLocker lock(&setupMutex());
        if (!gbSetupDone) {
            avdevice_register_all();
            av_log_set_callback(ffmpegLogCallback);
            av_log_set_level(AV_LOG_PANIC);
            gbSetupDone = true;
        }
    }
    mnHwDeviceType = av_hwdevice_find_type_by_name("cuda");
    // Hardware decoding starts out enabled only if this FFmpeg knows the CUDA device type and
    // cudaAllowed agrees. openCodec and receivedLocked can only turn it off again.
    mbUseHw = mnHwDeviceType == AV_HWDEVICE_TYPE_CUDA && cudaAllowed();
    tcMutexLocker lock(&mMutex);
    mpCodec = nullptr;
    sws_freeContext(mpScaler);
    mpScaler = nullptr;
    mpCurrentFrame = nullptr;
    av_frame_free(&mpDecodedFrame);
    av_frame_free(&mpTransferFrame);
}

void tcVideoDecoder::setExpectedSize(int anWidth, int anHeight)
{
    tcMutexLocker lock(&mMutex);
    mnExpectedWidth = anWidth;
    mnExpectedHeight = anHeight;
}

void tcVideoDecoder::setOutputSize(const QSize &aSize)
{
    const bool empty = aSize.width() <= 0 || aSize.height() <= 0;
    // Width and height share one value, so a single assignment changes both: 640x360 is stored as
    // (640 << 32) | 360. Zero means no size, and pictures then keep their own. mMutex is not
    // taken, so a caller need not wait for a running decode.
    mnOutputSize = empty ? 0 : (quint64(quint32(aSize.width())) << 32) | quint32(aSize.height());
}

QSize tcVideoDecoder::outputSize() const
{
    const quint64 packed = mnOutputSize;
    return packed ? QSize(int(packed >> 32), int(packed & 0xffffffffu)) : QSize();
}

void tcVideoDecoder::setCodecParameters(const tpCodecParameters &apParams)
{
    tcMutexLocker lock(&mMutex);
    // Used at the next openCodec; a context that is already open does not change. reset keeps
    // them, so reopening after an error finds them again.
    mpParams = apParams;
}

bool tcVideoDecoder::hasCodec() const
{
    tcMutexLocker lock(&mMutex);
    return mpCodec != nullptr;
}

bool tcVideoDecoder::usesHardware() const
{
    tcMutexLocker lock(&mMutex);
    return mbUseHw && mpCodec;
}

QString tcVideoDecoder::codecName() const
{
    tcMutexLocker lock(&mMutex);
    return mpCodec ? QString::fromLatin1(mpCodec->name) : QString();
}

const AVCodec *tcVideoDecoder::softwareCodec(int anCodecId)
{
    const AVCodec *codec = avcodec_find_decoder(AVCodecID(anCodecId));
    if (!codec)
        qWarning() << "Unable to find decoder for" << anCodecId;
    return codec;
}

bool tcVideoDecoder::setupContext(const AVCodec *apCodec, int anCodecId, bool abCuda)
{
    // openCodec may call this twice, the second time for the software decoder, so a context from
    // the first attempt is freed here.
    avcodec_free_context(&mpCodecCtx);
    mpCodecCtx = avcodec_alloc_context3(apCodec);
    if (!mpCodecCtx)
        return false;
    // The stream's own parameters first (tag, extradata); an extradata block of zeros (as in
    // Annex-B exports) carries nothing and is left out.
    if (mpParams && mpParams->codec_id == anCodecId) {
        // Fills in many fields at once, so it has to come before the single assignments below,
        // which would otherwise be overwritten. Parameters that belong to another codec are
        // ignored.
        avcodec_parameters_to_context(mpCodecCtx, mpParams.data());
        if (mpCodecCtx->extradata && allZero(mpCodecCtx->extradata, mpCodecCtx->extradata_size)) {
            av_freep(&mpCodecCtx->extradata);
            mpCodecCtx->extradata_size = 0;
        }
    }
    mpCodecCtx->codec_id = AVCodecID(anCodecId);
    mpCodecCtx->codec_type = AVMEDIA_TYPE_VIDEO;
    // Replaces the size taken from the parameters. After a reset it is 0x0 until the decoder
    // learns the size from the stream; receivedLocked refuses pictures as long as either side is
    // 0.
    mpCodecCtx->width = mnExpectedWidth;
    mpCodecCtx->height = mnExpectedHeight;
    mpCodecCtx->time_base = AVRational{1, 30};
    mpCodecCtx->color_range = AVCOL_RANGE_MPEG;
    if (abCuda)
        mpCodecCtx->thread_count = 1;
    return true;
}

// Returns 0 when the codec is open, otherwise a negative value with mpCodec or the frames missing,
// which prepareCodec treats as not prepared.
int tcVideoDecoder::openCodec(int anCodecId)
{
    tcMutexLocker lock(&mMutex);
    // Held through the whole opening, so decoders open one after the other, and one that waited
    // here sees a CUDA failure of its predecessor in the cudaAllowed test below.
    tcMutexLocker setup(&setupMutex());
    mpCodec = nullptr;
    bool cuda = false;
    if (mbUseHw && cudaAllowed() && cudaDecoderName(anCodecId)) {
        mpCodec = avcodec_find_decoder_by_name(cudaDecoderName(anCodecId));
        cuda = mpCodec != nullptr;
    }
    if (!mpCodec) {
        // Stays off for the life of this object, since only initFFmpeg turns it on: a decoder that
        // once opened MJPEG opens later H.264 in software too.
        mbUseHw = false;
        mpCodec = softwareCodec(anCodecId);
        if (!mpCodec)
            return -1;
    }
    mnHwPixFmt = -1;
    if (mbUseHw) {
        for (int i = 0;; ++i) {
            // The list ends with null. Wanted is the entry that works with a device context of the
            // CUDA type; its pixel format is how getHwFormat and receivedLocked recognise frames
            // in graphics memory.
            const AVCodecHWConfig *config = avcodec_get_hw_config(mpCodec, i);
            if (!config)
                break;
            if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
                config->device_type == AVHWDeviceType(mnHwDeviceType)) {
                mnHwPixFmt = config->pix_fmt;
                break;
            }
        }
        if (mnHwPixFmt < 0)
            mbUseHw = false;
    }
    if (!setupContext(mpCodec, anCodecId, cuda)) {
        mpCodec = nullptr;
        return AVERROR(ENOMEM);
    }
    // Replaces the CUDA decoder by the software one with a fresh context, because a context
    // allocated for one codec cannot be opened with another. Clearing cuda also keeps a failing
    // avcodec_open2 below from falling back a second time.
    auto fallBack = [&]() {
        // CUDA is not tried again by any decoder of this process.
        gbCudaFailed = true;
        av_buffer_unref(&mpHwDeviceCtx);
        mbUseHw = false;
        cuda = false;
        mpCodec = softwareCodec(anCodecId);
        return mpCodec && setupContext(mpCodec, anCodecId, false);
    };
    if (mbUseHw) {
        // The device outlives reset, so reopening the codec reuses it and makes no new attempt.
        if (!mpHwDeviceCtx) {
            ++gnCudaAttempts;
            if (av_hwdevice_ctx_create(&mpHwDeviceCtx, AVHWDeviceType(mnHwDeviceType), nullptr, nullptr, 0) < 0) {
                mpHwDeviceCtx = nullptr;
                if (!fallBack()) {
                    mpCodec = nullptr;
                    return -1;
                }
            }
        }
        if (mbUseHw && mpHwDeviceCtx) {
            mpCodecCtx->opaque = this;
            mpCodecCtx->get_format = getHwFormat;
            // The context gets a reference of its own, which it gives up when it is freed,
            // independent of mpHwDeviceCtx.
            mpCodecCtx->hw_device_ctx = av_buffer_ref(mpHwDeviceCtx);
        }
    } else if (cuda) {
        // The CUDA decoder was found but offers no matching device setup, so avcodec_open2 below
        // is the attempt being counted.
        ++gnCudaAttempts;
    }
    int ret = avcodec_open2(mpCodecCtx, mpCodec, nullptr);
    if (ret < 0 && cuda) {
        if (!fallBack()) {
            mpCodec = nullptr;
            return -1;
        }
        ret = avcodec_open2(mpCodecCtx, mpCodec, nullptr);
    }
    if (ret < 0) {
        const AVCodecDescriptor *desc = avcodec_descriptor_get(AVCodecID(anCodecId));
        const QString name = !mpCodec ? QStringLiteral("No codec")
                             : mpCodec->long_name ? QString::fromLatin1(mpCodec->long_name)
                                                  : QString::fromLatin1(mpCodec->name);
        qWarning().noquote() << "Unable to open decoder for" << anCodecId << "[" << (desc ? name : QStringLiteral("No codec"))
                             << "] rv=" << ret << errorText(ret, 200);
        mpCodec = nullptr;
        // Without a context decodeLocked and drain return at once.
        avcodec_free_context(&mpCodecCtx);
        return ret;
    }
    // These pointers are overwritten, so frames of an earlier open must have been freed by reset,
    // as prepareCodec does before a change of format.
    mpDecodedFrame = av_frame_alloc();
    mpTransferFrame = av_frame_alloc();
    if (!mpDecodedFrame || !mpTransferFrame) {
        qWarning() << "Unable to open decoder for" << anCodecId << "[" << AVERROR(ENOMEM) << "]";
        return -1;
    }
    if (!mpPacket)
        mpPacket = av_packet_alloc();
    mpPacket->pts = mpPacket->dts = AV_NOPTS_VALUE;
    return 0;
}

// Returns 1 with a picture in aImage, 0 when the decoder wants more packets first, and a negative
// value on failure, with aImage unchanged in the last two cases.
int tcVideoDecoder::decode(const QByteArray &aabPacket, QImage &aImage)
{
    tcMutexLocker lock(&mMutex);
    return decodeLocked(aabPacket, aImage, false);
}

// For a key frame without its neighbours: the decoder forgets what came before, and a picture it
// would hold back is drained out at once.
int tcVideoDecoder::decodeAlone(const QByteArray &aabPacket, QImage &aImage)
{
    tcMutexLocker lock(&mMutex);
    return decodeLocked(aabPacket, aImage, true);
}

// Under the mutex.
int tcVideoDecoder::decodeLocked(const QByteArray &aabPacket, QImage &aImage, bool abAlone)
{
    if (!mpCodecCtx || !mpPacket || !mpDecodedFrame)
        return -1;
    if (abAlone)
        avcodec_flush_buffers(mpCodecCtx);
    // The bytes are followed by FFmpeg's zero padding, outside the packet's size.
    QByteArray bytes = aabPacket;
    // Appending detaches this copy from the caller's payload, which stays as it was. A payload of
    // 1000 bytes is still announced as 1000, with the padding readable behind it.
    bytes.append(mabZeroTail);
    mpPacket->data = reinterpret_cast<uint8_t *>(bytes.data());
    mpPacket->size = aabPacket.size();
    int ret = avcodec_send_packet(mpCodecCtx, mpPacket);
    // The packet only points into the local buffer, which is gone after this call, so the pointers
    // are cleared whether or not sending succeeded.
    mpPacket->data = nullptr;
    mpPacket->size = 0;
    if (ret < 0)
        return -1;
    ret = avcodec_receive_frame(mpCodecCtx, mpDecodedFrame);
    if (ret == AVERROR(EAGAIN) && abAlone) {
        // Drained at once, then made ready for the packets that follow.
        avcodec_send_packet(mpCodecCtx, nullptr);
        ret = avcodec_receive_frame(mpCodecCtx, mpDecodedFrame);
        // After the null packet the decoder accepts no further data until it is flushed.
        avcodec_flush_buffers(mpCodecCtx);
    }
    if (ret == AVERROR(EAGAIN))
        return 0;
    return receivedLocked(ret, aImage);
}

// Collects the pictures the decoder still holds. Returns 0 when all came out and a negative value
// when one failed; those taken before the failure stay in alImages.
int tcVideoDecoder::drain(QList<QImage> &alImages)
{
    tcMutexLocker lock(&mMutex);
    if (!mpCodecCtx || !mpPacket || !mpDecodedFrame)
        return 0;
    int result = 0;
    if (avcodec_send_packet(mpCodecCtx, nullptr) >= 0) {
        for (;;) {
            QImage image;
            result = receiveLocked(image);
            if (result <= 0)
                break;
            alImages << image;
        }
    }
    // Out of the end-of-stream state, waiting for a key frame.
    avcodec_flush_buffers(mpCodecCtx);
    return result;
}

// Under the mutex: one picture out of the decoder; 0 when none is left.
int tcVideoDecoder::receiveLocked(QImage &aImage)
{
    const int ret = avcodec_receive_frame(mpCodecCtx, mpDecodedFrame);
    // While draining, the end of the stream is the normal finish and not an error, so both codes
    // count as nothing left.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return 0;
    return receivedLocked(ret, aImage);
}

// Under the mutex: the result of a receive turned into a picture.
int tcVideoDecoder::receivedLocked(int anRet, QImage &aImage)
{
    if (anRet < 0) {
        // An error from a library outside FFmpeg, as the CUDA decoders report it. With mbUseHw
        // off, the openCodec that follows the caller's reset chooses the software decoder.
        if (anRet == AVERROR_EXTERNAL)
            mbUseHw = false;
        qWarning().noquote() << "Error during Receiving of frame" << errorText(anRet, 64);
        return anRet == AVERROR_EXTERNAL ? -3 : -1;
    }
    // Each exit from here on goes through this, so that the frame buffers return to the decoder
    // and mpCurrentFrame never points to a frame already given back.
    auto release = [this](int anResult) {
        av_frame_unref(mpDecodedFrame);
        av_frame_unref(mpTransferFrame);
        mpCurrentFrame = nullptr;
        return anResult;
    };
    mpCurrentFrame = mpDecodedFrame;
    // A frame in graphics memory has to be copied to main memory before swscale can read it; one
    // that is already there is used directly.
    if (mbUseHw && mpDecodedFrame->format == mnHwPixFmt) {
        if (av_hwframe_transfer_data(mpTransferFrame, mpDecodedFrame, 0) < 0)
            return release(-4);
        mpCurrentFrame = mpTransferFrame;
    }
    if (!mpCurrentFrame->data[0] || mpCurrentFrame->linesize[0] <= 0)
        return release(-1);
    if (mpCodecCtx->width == 0 || mpCodecCtx->height == 0) {
        qDebug() << "Context Size is Zero";
        return release(-1);
    }
    const int width = mpCodecCtx->width;
    const int height = mpCodecCtx->height;
    // The frame itself must be at least as large as what is converted.
    if (mpCurrentFrame->width < width || mpCurrentFrame->height < height)
        return release(-1);
    const bool sameSize = width == mnExpectedWidth && height == mnExpectedHeight;
    // A change of size in mid-stream gives -3, and tcFileDecoder then resets and waits for a key
    // frame. The first picture after opening is exempt because mpScaler is still null: its size
    // simply becomes the expected one.
    if (mpScaler && !sameSize && mnExpectedWidth && mnExpectedHeight) {
        qWarning().nospace() << "Unexpected Size - Decoder should have been reset? " << mnExpectedWidth << "x"
                             << mnExpectedHeight << " != " << width << "x" << height;
        return release(-3);
    }
    // Converted once, to the size the tile paints: the GUI thread neither scales nor converts. A
    // smaller size is scaled in the picture's own planes first, and then turned into BGRA at that size:
    // swscale's planar scaling and its unscaled conversion are much cheaper than one scaled conversion.
    // A picture twice the size or more is first halved by 2x2 means, cheaper still than swscale's
    // scaling of the whole picture, and as sharp.
    QSize output = outputSize();
    if (output.isEmpty())
        output = QSize(width, height);
    const bool scale = output != QSize(width, height);
    // The scalers and helper frames fit one combination of size, format and output, so they are
    // rebuilt only when one of these changes, for instance after the tile was resized, and reused
    // for all other pictures.
    if (!sameSize || !mpScaler || mnScalerFormat != mpCurrentFrame->format || mScalerOutput != output) {
        mnExpectedWidth = width;
        mnExpectedHeight = height;
        mnScalerFormat = mpCurrentFrame->format;
        mScalerOutput = output;
        mnHalvings = scale ? halvingsFor(mpCurrentFrame->format, width, height, output) : 0;
        av_frame_free(&mpHalvedFrame);
        if (mnHalvings > 0) {
            mpHalvedFrame = av_frame_alloc();
            if (mpHalvedFrame) {
                mpHalvedFrame->format = mpCurrentFrame->format;
                mpHalvedFrame->width = width >> 1;
                mpHalvedFrame->height = height >> 1;
                if (av_frame_get_buffer(mpHalvedFrame, 0) < 0)
                    av_frame_free(&mpHalvedFrame);
            }
            // Halving only saves time. Without the frame for it the scaler takes the whole
            // picture, so this is no error.
            if (!mpHalvedFrame)
                mnHalvings = 0;
        }
        // With 1920x1080 and two halvings the scaler is set up for 480x270.
        const int srcWidth = width >> mnHalvings, srcHeight = height >> mnHalvings;
        // Area averaging when scaling: fine detail does not alias, at no more cost than bilinear here.
        mpScaler = sws_getCachedContext(mpScaler, srcWidth, srcHeight, AVPixelFormat(mpCurrentFrame->format),
                                        output.width(), output.height(), scale ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA,
                                        scale ? SWS_AREA : SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        // Without scaling the picture goes straight to BGRA and needs no planes in between, so the
        // frame is freed and not replaced.
        av_frame_free(&mpScaledFrame);
        if (scale) {
            // Converted as a whole number of blocks (the fast path for any width); the planes' extra
            // columns and row are blank and never shown.
            const QSize converted = convertedSize(output);
            mpToRgb = sws_getCachedContext(mpToRgb, converted.width(), converted.height(), AV_PIX_FMT_YUV420P,
                                           converted.width(), converted.height(), AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR,
                                           nullptr, nullptr, nullptr);
            mpScaledFrame = av_frame_alloc();
            if (mpScaledFrame) {
                mpScaledFrame->format = AV_PIX_FMT_YUV420P;
                mpScaledFrame->width = converted.width();
                mpScaledFrame->height = converted.height();
                if (av_frame_get_buffer(mpScaledFrame, 0) < 0) {
                    av_frame_free(&mpScaledFrame);
                } else {
                    // Luma 16 and chroma 128 are black in limited-range YUV. For an output of
                    // 853x479 this defines columns 853 to 863 and row 479, which the first scaler
                    // does not write but the conversion reads.
                    for (int plane = 0; plane < 3; ++plane)
                        memset(mpScaledFrame->data[plane], plane ? 128 : 16,
                               size_t(mpScaledFrame->linesize[plane]) *
                                   size_t(plane ? converted.height() / 2 : converted.height()));
                }
            }
        }
        if (!mpScaler || (scale && (!mpToRgb || !mpScaledFrame))) {
            // A null scaler makes the next picture build everything again, even if its size and
            // format are the same.
            sws_freeContext(mpScaler);
            mpScaler = nullptr;
            qDebug() << "[] sws_scale returned a failure.";
            return release(-2);
        }
    }
    // Each picture gets memory of its own, since the previous one may still be in use on the GUI
    // thread.
    QImage image = pictureImage(output);
    if (image.isNull())
        return release(-2);
    uint8_t *dest[4] = {image.bits(), nullptr, nullptr, nullptr};
    int lines[4] = {int(image.bytesPerLine()), 0, 0, 0};
    int scaled = 0;
    if (scale) {
        const uint8_t *const *source = mpCurrentFrame->data;
        const int *sourceLines = mpCurrentFrame->linesize;
        int sourceHeight = height;
        if (mnHalvings > 0) {
            // The first halving into the halved frame, any further ones in place.
            for (int plane = 0; plane < 3; ++plane) {
                // Chroma planes start at half the size. With 1920x1080 and two halvings luma goes
                // to 960x540 and 480x270, chroma from 960x540 to 480x270 and 240x135.
                int w = width >> (plane ? 1 : 0), h = height >> (plane ? 1 : 0);
                const uint8_t *from = mpCurrentFrame->data[plane];
                int fromLine = mpCurrentFrame->linesize[plane];
                for (int step = 0; step < mnHalvings; ++step) {
                    w /= 2;
                    h /= 2;
                    tnPlaneHalving::halve(from, fromLine, mpHalvedFrame->data[plane], mpHalvedFrame->linesize[plane],
                                          w, h);
                    from = mpHalvedFrame->data[plane];
                    fromLine = mpHalvedFrame->linesize[plane];
                }
            }
            source = mpHalvedFrame->data;
            sourceLines = mpHalvedFrame->linesize;
            // The halved frame was allocated for the first step, so after further steps only its
            // upper left part is valid; this height keeps swscale within it.
            sourceHeight = height >> mnHalvings;
        }
        scaled = sws_scale(mpScaler, source, sourceLines, 0, sourceHeight, mpScaledFrame->data, mpScaledFrame->linesize);
        // Converts the full block size, blank margin included, which fits because pictureImage
        // allocates the same converted size. It is skipped after a failed first pass, so the one
        // test below covers both.
        if (scaled > 0)
            scaled = sws_scale(mpToRgb, mpScaledFrame->data, mpScaledFrame->linesize, 0, mpScaledFrame->height, dest,
                               lines);
    } else {
        scaled = sws_scale(mpScaler, mpCurrentFrame->data, mpCurrentFrame->linesize, 0, height, dest, lines);
    }
    if (scaled <= 0) {
        qDebug() << "[] sws_scale returned a failure.";
        return release(-2);
    }
    // The caller's image changes only here, after everything has succeeded.
    aImage.swap(image);
    return release(1);
}

void tcVideoDecoder::reset()
{
    tcMutexLocker lock(&mMutex);
    // With no expected size, the next stream's first picture may have any size. mbUseHw, the CUDA
    // device, the codec parameters and the output size are kept for the next openCodec.
    mnExpectedWidth = mnExpectedHeight = 0;
    av_frame_free(&mpDecodedFrame);
    av_frame_free(&mpTransferFrame);
    mpCurrentFrame = nullptr;
    avcodec_free_context(&mpCodecCtx);
    sws_freeContext(mpScaler);
    mpScaler = nullptr;
    sws_freeContext(mpToRgb);
    mpToRgb = nullptr;
    av_frame_free(&mpScaledFrame);
    av_frame_free(&mpHalvedFrame);
    mnHalvings = 0;
    mnScalerFormat = -1;
    mScalerOutput = QSize();
    mpCodec = nullptr;
    if (mpPacket) {
        mpPacket->data = nullptr;
        mpPacket->size = 0;
    }
}

tcFileDecoder::tcFileDecoder(QObject *apParent) : QObject(apParent)
{
    registerAVFrameType();
}

tcFileDecoder::~tcFileDecoder()
{
    qDebug() << "Destructor FileDecoder";
}

void tcFileDecoder::setVideoSize(int anWidth, int anHeight)
{
    mDecoder.setExpectedSize(anWidth, anHeight);
}

void tcFileDecoder::setCodecParameters(const tpCodecParameters &apParams)
{
    mDecoder.setCodecParameters(apParams);
}

tcVideoDecoder *tcFileDecoder::prepareCodec(int anFormat)
{
    // The usual way for each frame after the first: nothing is opened while the format stays the
    // same.
    if (mbPrepared && mnFormat == anFormat)
        return &mDecoder;
    if (mbPrepared) {
        // Cleared before the new attempt and set again only on success, so a failed opening is
        // tried again with the next frame.
        mbPrepared = false;
        mDecoder.reset();
    }
    mnFormat = anFormat;
    // Stays 1 when no codec fits the format, which leads to the second error branch below, just as
    // an FFmpeg error code does.
    int result = 1;
    int codecId = AV_CODEC_ID_NONE;
    switch (anFormat) {
    case eFmtH264:
    case eFmtH264Packets: codecId = AV_CODEC_ID_H264; break;
    case eFmtMJPEG:
    case eFmtMJPEGPackets: codecId = AV_CODEC_ID_MJPEG; break;
    case eFmtMPEG4: codecId = AV_CODEC_ID_MPEG4; break;
    case eFmtHEVC:
    case eFmtHEVCPackets: codecId = AV_CODEC_ID_HEVC; break;
    default: break;
    }
    if (codecId == AV_CODEC_ID_NONE) {
        mnFormat = 0;
        qWarning().noquote() << QStringLiteral("[%1:%2] Invalid stream format.").arg(mstrStreamName).arg(anFormat);
    } else {
        result = mDecoder.openCodec(codecId);
    }
    qDebug().noquote() << "Prepared Codec - Format Changed: "
                       << QStringLiteral("RecordVideoFormat - Codec: ") + recordFormatName(mnFormat) +
                              QStringLiteral(" W: %1, H: %2, FR: %3").arg(0).arg(0).arg(0);
    if (result == -1) {
        qWarning().noquote() << QStringLiteral("[%1] Error Preparing codec to %2").arg(mstrStreamName).arg(anFormat);
        return nullptr;
    }
    if (result != 0) {
        qWarning().noquote()
            << QStringLiteral("[%1] Unknown Error initializing codec to %2").arg(mstrStreamName).arg(anFormat);
        return nullptr;
    }
    mbPrepared = true;
    return &mDecoder;
}

void tcFileDecoder::decodeFrame(tpAVFrame apFrame)
{
    tnThreads::handOverAcquire();
    // Lowered before any early return, so that null frames, end marks and skipped frames also
    // leave the backlog that sendToDecoder counts up.
    if (mnBacklog > 0)
        --mnBacklog;
    if (!apFrame)
        return;
    if (apFrame->endOfStream) {
        // Without an open codec there are no held pictures to give out.
        if (!mbPrepared)
            return;
        QList<QImage> images;
        const int result = mDecoder.drain(images);
        for (QImage &image : images)
            emitPicture(std::move(image));
        if (result < 0)
            failed();
        else
            mbKeyFrameSeen = false; // the drained decoder starts again at a key frame
        return;
    }
    tcVideoDecoder *decoder = prepareCodec(apFrame->format);
    if (!decoder) {
        qDebug().noquote() << QStringLiteral("[%1:%2] unable to obtain decoder.").arg(mstrStreamName).arg(apFrame->format);
        return;
    }
    // Other frames build on earlier pictures, so after opening, draining or an error they are
    // dropped until a key frame arrives.
    if (apFrame->keyFrame)
        mbKeyFrameSeen = true;
    else if (!mbKeyFrameSeen)
        return;
    QImage image;
    // A result of 0 emits nothing: the decoder has kept the frame and gives its picture out later.
    const int result = apFrame->alone ? decoder->decodeAlone(apFrame->payload, image)
                                      : decoder->decode(apFrame->payload, image);
    if (result > 0)
        emitPicture(std::move(image));
    else if (result < 0)
        failed();
}

void tcFileDecoder::emitPicture(QImage aImage)
{
    const QPixmap pixmap = QPixmap::fromImage(std::move(aImage)); // no copy: the image is let go of
    tnThreads::handOverRelease(); // the picture crosses to the GUI thread inside Qt
    emit sig_PixmapReady(pixmap);
}

void tcFileDecoder::failed()
{
    qDebug() << "Resetting Decoder.";
    if (mbPrepared) {
        mbPrepared = false;
        mDecoder.reset();
    }
    // The reopened decoder has no earlier pictures to build on, so it must begin with a key frame.
    mbKeyFrameSeen = false;
}
