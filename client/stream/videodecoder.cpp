/*
 * Decodes the packets of one stream and publishes the pictures as images. A packet goes through
 * decodeFrame to receiveFrames, which converts each picture into a back image, swaps it to the
 * front, queues it if asked and emits sig_frameReady; readers then fetch it from whichever thread
 * they run on. Reference counts of the images decide which buffers may be written again. When a
 * CUDA decoder fails, the stream moves to the software decoder and a process-wide flag keeps later
 * openings off CUDA. A snapshot takes the same path, with announcements suppressed and at full
 * size.
 */
#include "videodecoder.h"

#include "diagnostics.h"
#include "mediatypes.h"
#include "mutexlocker.h"
#include "streamstats.h"

#include <QDebug>

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {
// Shared by every decoder in the process and never set back to false.
std::atomic<bool> gbCudaFailed{false};
// Earlier pictures kept for reuse: as many as a tile's frame buffer and surface hold in steady state.
constexpr int kSpareImages = 8;
constexpr int kAnnouncedImages = 8; // 320 ms at 25 fps, or fewer of large pictures
std::atomic<qint64> gnOverflowedAnnounced{0};

void oneTimeSetup()
{
    static bool done = false;
    // The lock also guards the flag, so decoders constructed at the same time run the set-up once.
    QMutexLocker lock(&tcVideoDecoder::ffmpegMutex());
    if (done)
        return;
    done = true;
    avdevice_register_all();
    av_log_set_level(AV_LOG_FATAL);
}
} // namespace

QRecursiveMutex &tcVideoDecoder::ffmpegMutex()
{
    // Recursive because initVideoDecoder still holds it when it falls back to openSoftwareDecoder,
    // which locks it again.
    static QRecursiveMutex mutex;
    return mutex;
}

bool tcVideoDecoder::cudaFailed()
{
    return gbCudaFailed;
}

tcVideoDecoder::tcVideoDecoder(QObject *apParent) : QObject(apParent)
{
    oneTimeSetup();
    QMutexLocker lock(&ffmpegMutex());
    mpPacket = av_packet_alloc();
    mpFrame = av_frame_alloc();
}

tcVideoDecoder::~tcVideoDecoder()
{
    freeDecoder();
    av_packet_free(&mpPacket);
    av_frame_free(&mpFrame);
    sws_freeContext(mpConvertCtx);
}

void tcVideoDecoder::freeDecoder()
{
    avcodec_free_context(&mpCodecCtx);
}

void tcVideoDecoder::resetScaler()
{
    sws_freeContext(mpConvertCtx);
    mpConvertCtx = nullptr;
    // Size 0 matches no picture, so the next one sets the scaler up from the start.
    mnPicWidth = mnPicHeight = 0;
}

void tcVideoDecoder::initVideoDecoder(const char *apCudaName)
{
    if (mnCodec == 0)
        return;
    QMutexLocker lock(&ffmpegMutex());
    const AVCodec *codec = nullptr;
    // An empty name, or an earlier CUDA failure anywhere in the process, leads straight to the
    // software decoder.
    if (!gbCudaFailed && apCudaName && *apCudaName)
        codec = avcodec_find_decoder_by_name(apCudaName);
    if (codec) {
        mbCudaInUse = true;
    } else {
        mbCudaInUse = false;
        // With the name gone, a later reopening under the stored name, as after a snapshot, goes
        // to software as well.
        mstrDecoderName.clear();
        codec = avcodec_find_decoder(AVCodecID(mnCodec));
        if (!codec) {
            qDebug() << "avcodec_find_decoder failed";
            return;
        }
    }
    avcodec_free_context(&mpCodecCtx);
    mpCodecCtx = avcodec_alloc_context3(codec);
    if (!mpCodecCtx) {
        qDebug() << "avcodec_alloc_context3 failed";
        return;
    }
    mpCodecCtx->color_range = AVCOL_RANGE_MPEG;
    mpCodecCtx->time_base = AVRational{1, 30};
    if (avcodec_open2(mpCodecCtx, codec, nullptr) >= 0)
        return;
    qDebug() << "avcodec_open2 failed";
    // A CUDA decoder that exists but does not open is replaced here at once; a software decoder
    // that does not open has no further fallback.
    if (mbCudaInUse) {
        gbCudaFailed = true;
        if (openSoftwareDecoder() >= 0)
            return;
    }
    qDebug() << "initVideoDecoder failed";
    avcodec_free_context(&mpCodecCtx); // never decode with a context that did not open
}

int tcVideoDecoder::openSoftwareDecoder()
{
    // Nested when called from initVideoDecoder, but the first lock when a running decoder is
    // switched.
    QMutexLocker lock(&ffmpegMutex());
    const AVCodec *codec = avcodec_find_decoder(AVCodecID(mnCodec));
    mbCudaInUse = false;
    if (!codec)
        return -1;
    avcodec_free_context(&mpCodecCtx);
    mpCodecCtx = avcodec_alloc_context3(codec);
    if (!mpCodecCtx) {
        qDebug() << "avcodec_alloc_context3 failed";
        return -1;
    }
    mpCodecCtx->color_range = AVCOL_RANGE_MPEG;
    mpCodecCtx->time_base = AVRational{1, 30};
    const int result = avcodec_open2(mpCodecCtx, codec, nullptr);
    if (result < 0) {
        qDebug() << "avcodec_open2 failed";
        avcodec_free_context(&mpCodecCtx);
    }
    return result;
}

bool tcVideoDecoder::switchToSoftware()
{
    gbCudaFailed = true;
    return openSoftwareDecoder() >= 0;
}

bool tcVideoDecoder::decodeAccessUnit(QByteArray &aabUnit)
{
    // The padding lies behind the data and is not part of the packet: it only lets FFmpeg read
    // past the end. A unit with nothing but padding is cleared and refused.
    const int length = aabUnit.size() - gnInputPadding;
    if (length <= 0 || !mpPacket) {
        aabUnit.resize(0);
        return false;
    }
    mpPacket->data = reinterpret_cast<uint8_t *>(aabUnit.data());
    mpPacket->size = length;
    const bool result = decodeFrame(mpPacket);
    // The packet only borrowed the unit's bytes, so it must not point at them once the unit is
    // cleared.
    mpPacket->data = nullptr;
    mpPacket->size = 0;
    aabUnit.resize(0);
    return result;
}

void tcVideoDecoder::sendPacketToFFMPEG(const QByteArray &aabData)
{
    if (!mpCodecCtx || !mpPacket || aabData.isEmpty())
        return;
    // The caller's data has no padding, so a padded copy is sent; the packet size still counts the
    // data alone.
    mabParamSet = aabData;
    mabParamSet.append(gnInputPadding, '\0');
    mpPacket->data = reinterpret_cast<uint8_t *>(mabParamSet.data());
    mpPacket->size = aabData.size();
    avcodec_send_packet(mpCodecCtx, mpPacket);
    mpPacket->data = nullptr;
    mpPacket->size = 0;
}

bool tcVideoDecoder::decodeFrame(AVPacket *apPacket)
{
    if (!mpCodecCtx)
        return false; // no decoder for this stream: packets are refused
    int ret = avcodec_send_packet(mpCodecCtx, apPacket);
    // An external error from CUDA moves the stream to software, and the same packet is sent again
    // so that it is not lost. From a software decoder the error is final for this packet.
    if (ret == AVERROR_EXTERNAL) {
        if (!mbCudaInUse || !switchToSoftware())
            return false;
        ret = avcodec_send_packet(mpCodecCtx, apPacket);
    }
    if (ret < 0)
        return false;
    return receiveFrames(apPacket);
}

bool tcVideoDecoder::drain()
{
    if (!mpCodecCtx)
        return false;
    // The null packet puts the decoder into draining, where it hands out its held pictures and
    // accepts no more packets until flushed.
    const bool result = decodeFrame(nullptr);
    // Checked again because a failed switch to software during the drain can leave no context.
    if (mpCodecCtx)
        avcodec_flush_buffers(mpCodecCtx); // leaves the end-of-stream state
    return result;
}

bool tcVideoDecoder::receiveFrames(AVPacket *apPacket)
{
    bool gotPicture = false;
    // One packet can yield no picture or several, so the loop reads until the decoder wants more
    // input or has reached its end.
    for (;;) {
        int ret = avcodec_receive_frame(mpCodecCtx, mpFrame);
        if (ret == AVERROR_EXTERNAL) {
            if (!mbCudaInUse || !switchToSoftware())
                return false;
            // The new software decoder has not seen this packet yet; without sending it again
            // there would be nothing to receive.
            if (avcodec_send_packet(mpCodecCtx, apPacket) < 0)
                return false;
            continue;
        }
        if (ret < 0) {
            if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                qDebug() << "avcodec_receive_frame()" << ret;
            break;
        }
        // Counts as a picture once decoded, even if the conversion below fails.
        gotPicture = true;
        if (mpStats)
            mpStats->addFrame();
        const bool lines = convertPicture();
        av_frame_unref(mpFrame);
        // While paused, pictures still become the current image but are neither queued nor
        // announced.
        if (lines && !mbPaused) {
            queueAnnounced();
            emit sig_frameReady();
        }
        if (manLineSizes[0] <= 0)
            break;
    }
    return gotPicture;
}

// Converts the decoded picture into the back image and swaps it in. The back buffer is reused
// only when nobody else holds it, so an image handed out is never written again.
bool tcVideoDecoder::convertPicture()
{
    const int width = mpFrame->width;
    const int height = mpFrame->height;
    if (width <= 0 || height <= 0)
        return false;
    // A new size (or pixel format, e.g. after a decoder switch) sets the scaler up again.
    if (width != mnPicWidth || height != mnPicHeight || mpFrame->format != mnPicFormat) {
        tnDiagnostics::startup();
        tnDiagnostics::log(2, QStringLiteral("Setting swscale context at %1x%2 for %3")
                                  .arg(mpCodecCtx->width)
                                  .arg(mpCodecCtx->height)
                                  .arg(mstrSourceId));
        mnPicWidth = width;
        mnPicHeight = height;
        mnPicFormat = mpFrame->format;
        // An invalid size differs from every output size, which forces the scaler set-up below;
        // the old buffers are dropped with it.
        mszOut = QSize();
        mBack = QImage();
        mlSpare.clear();
        if (av_image_fill_linesizes(manLineSizes, AV_PIX_FMT_BGRA, width) < 0) {
            tnDiagnostics::log(2, QStringLiteral("Failed to update linesizes!"));
            // Zero marks the size as unusable: the conversion stops below, and receiveFrames
            // leaves its loop.
            manLineSizes[0] = 0;
        }
        // Kept apart from mnPicWidth and mnPicHeight, which are zeroed to force a new set-up, so
        // the reported size survives that.
        mnInfoWidth = width;
        mnInfoHeight = height;
    }
    QSize out(width, height);
    // The boxes may be changed from another thread, so they are read under their mutex; a snapshot
    // ignores them.
    if (!mbFullSize) {
        tcMutexLocker lock(&mBoxMutex);
        out = tnOutputSize::forPicture(out, mlBoxes);
    }
    if (out != mszOut || !mpConvertCtx) {
        mszOut = out;
        // Full size stays exact (no filtering); smaller pictures are scaled once, here, averaging
        // the pixels each one covers (a fast bilinear scaler aliases badly at these ratios).
        const int flags = out == QSize(width, height) ? SWS_FAST_BILINEAR : SWS_AREA;
        // Hands back the same context if its parameters still fit; otherwise it frees the old one
        // and makes a new one.
        mpConvertCtx = sws_getCachedContext(mpConvertCtx, width, height, AVPixelFormat(mpFrame->format), out.width(),
                                            out.height(), AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
        if (!mpConvertCtx)
            tnDiagnostics::log(2, QStringLiteral("mpConvertCtx is null!"));
    }
    if (!mpConvertCtx || manLineSizes[0] <= 0)
        return false;
    takeBackImage(out);
    if (mBack.isNull())
        return false;
    // BGRA bytes are the memory layout of Format_RGB32 on a little-endian machine. One packed
    // plane is written, so the other entries stay empty.
    uint8_t *dest[4] = {mBack.bits(), nullptr, nullptr, nullptr};
    int destLines[4] = {int(mBack.bytesPerLine()), 0, 0, 0};
    const int lines = sws_scale(mpConvertCtx, mpFrame->data, mpFrame->linesize, 0, height, dest, destLines);
    if (lines <= 0)
        return false;
    {
        // Only the swap needs the lock; the slow scaling is already done, so readers are not held
        // up. Afterwards mBack holds the earlier front.
        tcMutexLocker lock(&mImageMutex);
        mImage.swap(mBack);
    }
    // The viewers still hold the earlier front for a while; it is reused once they let go.
    if (!mBack.isNull())
        mlSpare.append(mBack);
    mBack = QImage();
    while (mlSpare.size() > kSpareImages)
        mlSpare.removeFirst();
    return true;
}

// A back image of that size that nobody else holds: a spare one, or a new one (a new picture
// would otherwise cost an allocation and its page faults every frame).
void tcVideoDecoder::takeBackImage(const QSize &aszOut)
{
    // Applies after a conversion that failed before the swap and left its back image behind; a
    // successful one leaves mBack null.
    if (!mBack.isNull() && mBack.isDetached() && mBack.size() == aszOut)
        return;
    mBack = QImage();
    for (int i = 0; i < mlSpare.size(); ++i) {
        // isDetached is true only when the list holds the sole reference; a viewer's copy keeps
        // the image out of use.
        if (mlSpare.at(i).size() == aszOut && mlSpare.at(i).isDetached()) {
            mBack = mlSpare.takeAt(i);
            break;
        }
    }
    // Of the spares nobody holds any more, one is enough for the next picture.
    for (int i = mlSpare.size() - 1, nFree = 0; i >= 0; --i)
        if (mlSpare.at(i).isDetached() && ++nFree > 1)
            mlSpare.removeAt(i);
    if (mBack.isNull())
        mBack = QImage(aszOut, QImage::Format_RGB32);
}

void tcVideoDecoder::setViewBoxes(const QVector<tsViewBox> &alBoxes)
{
    tcMutexLocker lock(&mBoxMutex);
    mlBoxes = alBoxes;
}

QImage tcVideoDecoder::currentImage() const
{
    tcMutexLocker lock(&mImageMutex);
    // The returned image shares its pixels with the front, and that reference is what keeps the
    // buffer from being written again.
    return mImage;
}

void tcVideoDecoder::setQueueAnnounced(bool abOn, qint64 alMaxBytes)
{
    tcMutexLocker lock(&mImageMutex);
    mbQueueAnnounced = abOn;
    mlAnnouncedMaxBytes = alMaxBytes;
    // Switching off drops the waiting pictures, so takeAnnouncedImage falls back to the newest
    // one.
    if (!abOn)
        mlAnnounced.clear();
}

void tcVideoDecoder::queueAnnounced()
{
    tcMutexLocker lock(&mImageMutex);
    if (!mbQueueAnnounced)
        return;
    mlAnnounced.append(mImage);
    // At 1920x1080 an image takes 8,294,400 bytes: six fit into the default 48 MiB, a seventh
    // pushes the oldest out. The last remaining picture stays even if it alone exceeds the limit.
    qint64 bytes = 0;
    for (const QImage &image : qAsConst(mlAnnounced))
        bytes += image.sizeInBytes();
    // A reader this far behind sees the newer ones.
    while (mlAnnounced.size() > kAnnouncedImages || (mlAnnounced.size() > 1 && bytes > mlAnnouncedMaxBytes)) {
        bytes -= mlAnnounced.first().sizeInBytes();
        mlAnnounced.removeFirst();
        gnOverflowedAnnounced.fetch_add(1, std::memory_order_relaxed);
    }
}

qint64 tcVideoDecoder::overflowedAnnounced()
{
    return gnOverflowedAnnounced.load(std::memory_order_relaxed);
}

QImage tcVideoDecoder::takeAnnouncedImage()
{
    tcMutexLocker lock(&mImageMutex);
    return mlAnnounced.isEmpty() ? mImage : mlAnnounced.takeFirst();
}

void tcVideoDecoder::addSnapshotRequest(const tsSnapshotRequest &asRequest)
{
    // Only the low byte of the channel number is kept, so 257 becomes 1; a request without a node
    // gets 0.
    mnSnapshotChannel = quint8(asRequest.mpNode ? asRequest.mpNode->channelNumber() & 0xFF : 0);
    {
        tcMutexLocker lock(&mSnapshotMutex);
        // Keyed by the wanted moment: a second request for the same moment replaces the first.
        mhSnapshots.insert(asRequest.mdtSnapshot, asRequest);
    }
    // Request, channel and time are all stored before the signal, so a directly connected slot
    // finds them in place.
    mlSnapshotMs = asRequest.mdtSnapshot.toMSecsSinceEpoch();
    emit sig_snapshotRequested();
}

int tcVideoDecoder::pendingSnapshots() const
{
    tcMutexLocker lock(&mSnapshotMutex);
    return mhSnapshots.size();
}

void tcVideoDecoder::decodeSnapshot(const uchar *apPayload, int anLength, qint64 alClockOffsetSecs)
{
    tsSnapshotRequest request;
    bool found = false;
    // The header takes 12 bytes: device time in seconds at 0 and data length at 8, both
    // little-endian; the picture data follows.
    if (apPayload && anLength > 11) {
        const quint32 deviceSecs = quint32(apPayload[0]) | (quint32(apPayload[1]) << 8) |
                                   (quint32(apPayload[2]) << 16) | (quint32(apPayload[3]) << 24);
        const quint32 n = quint32(apPayload[8]) | (quint32(apPayload[9]) << 8) | (quint32(apPayload[10]) << 16) |
                          (quint32(apPayload[11]) << 24);
        // Device time 1000 with an offset of -5 looks up second 995. The key has no milliseconds,
        // so only a request stored at a whole second matches.
        const QDateTime key = QDateTime::fromSecsSinceEpoch(qint64(deviceSecs) + alClockOffsetSecs);
        tcMutexLocker lock(&mSnapshotMutex);
        // The stated length must fit exactly: 10000 bytes of data need anLength 10012. Otherwise
        // the request stays queued.
        if (mhSnapshots.contains(key) && qint64(n) + 12 == anLength) {
            request = mhSnapshots.take(key);
            found = true;
        }
    }
    if (found) {
        // Pausing keeps the snapshot from being announced to the viewers as a live picture; the
        // earlier state returns at the end.
        const bool wasPaused = mbPaused;
        mbPaused = true;
        mbFullSize = true;
        // Copied because the payload carries no padding behind its data.
        QByteArray unit(reinterpret_cast<const char *>(apPayload + 12), anLength - 12);
        unit.append(gnInputPadding, '\0');
        if (decodeAccessUnit(unit)) {
            request.mimgPicture = currentImage().copy();
        } else {
            // The decoder may hold back a single picture for reordering; draining makes it come
            // out.
            if (decodeFrame(nullptr))
                request.mimgPicture = currentImage().copy();
            else
                mnPicWidth = mnPicHeight = 0;
            // Draining leaves the decoder at its end of stream, so it is replaced by a fresh one,
            // opened under the stored name.
            freeDecoder();
            const QByteArray name = mstrDecoderName.toLatin1();
            initVideoDecoder(name.constData());
        }
        mbFullSize = false;
        mbPaused = wasPaused;
    } else {
        mnPicWidth = mnPicHeight = 0;
    }
    // An answer goes out in every case: without a match it is a default request with a null
    // picture, and after a failed decode the picture is null too.
    request.mbDone = true;
    emit sig_gotSnapshot(request);
}
