/*
 * Turns a clip file into time-stamped frames. open() prepares the FFmpeg context and one record
 * per stream; readFrame() pulls packets, stamps them relative to the start time and lets
 * assembleHevc() join split HEVC units. fillQueues() sorts the frames into a video and an audio
 * queue, and readFramesUntil() hands out the earlier of the two heads. seek() empties both queues
 * and picks its direction from the position of the last packet read. The start time must be set
 * before reading, because frame times, seek offsets and the end time are counted from it.
 */
#include "avfilereader.h"

#include <QDebug>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {
// a × b / c in 128-bit arithmetic, clamped to the int64 range; a c of 0 counts as 1.
qint64 mulDiv(qint64 a, qint64 b, qint64 c)
{
    if (c == 0)
        c = 1;
    // The product can exceed 64 bits long before the quotient does, so it is formed wide and the
    // result is clamped. The division truncates towards zero.
    const __int128 r = __int128(a) * b / c;
    if (r > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (r < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return qint64(r);
}

// Milliseconds of a timestamp in a time base.
qint64 toMs(qint64 alTimestamp, AVRational aTimeBase)
{
    // For a time base of 1/90000, timestamp 180000 gives 180000 × 1000 / 90000 = 2000 ms.
    return mulDiv(alTimestamp, qint64(aTimeBase.num) * 1000, aTimeBase.den);
}

// Matches the four-byte form 00 00 00 01 at position i; a payload too short to hold it there gives
// false.
bool isStartCode(const QByteArray &p, int i)
{
    return i + 3 < p.size() && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1;
}

// True when another Annex-B start code follows the first NAL unit's header.
bool holdsSeveralUnits(const QByteArray &p)
{
    // Byte 6 is the first one after a four-byte start code and the two-byte unit header. Looking
    // for 00 00 01 finds the four-byte form as well, since that ends in the same three bytes.
    for (int i = 6; i + 2 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return true;
    return false;
}

// Deleter for the shared pointer made in videoCodecParameters(). FFmpeg wants the address of a
// pointer to reset, and here that is the local copy.
void freeParameters(AVCodecParameters *p)
{
    avcodec_parameters_free(&p);
}
} // namespace

// Constructor and destructor are private, so a reader is made here and must be given back through
// destroy().
tcAVFileReader *tcAVFileReader::create()
{
    return new tcAVFileReader;
}

void tcAVFileReader::destroy(tcAVFileReader *apReader)
{
    delete apReader;
}

tcAVFileReader::~tcAVFileReader()
{
    close();
    // The packet is allocated in open(), so it may still be null here; av_packet_free accepts
    // that.
    av_packet_free(&mpPacket);
    mlStreams.clear();
    mbaHevcUnit.clear();
    mlVideoQueue.clear();
    mlAudioQueue.clear();
}

// Can be called again for another file, as it closes the current one first. A negative result is
// an FFmpeg error code; otherwise the result of the stream scan is returned.
int tcAVFileReader::open()
{
    close();
    // UTF-8, the encoding FFmpeg's file protocol expects on every platform.
    const QByteArray name = mstrFileName.toUtf8();
    int ret = avformat_open_input(&mpFormatCtx, name.constData(), nullptr, nullptr);
    if (ret < 0) {
        char text[128] = {};
        av_strerror(ret, text, sizeof(text));
        qCritical().noquote() << QStringLiteral("[%1] avformat_open_input: ret=%2 %3")
                                     .arg(mcIdentifier.toString())
                                     .arg(ret)
                                     .arg(QString::fromUtf8(text));
        // FFmpeg frees the context itself when opening fails, so there is nothing to close.
        mpFormatCtx = nullptr;
        return ret;
    }
    ret = avformat_find_stream_info(mpFormatCtx, nullptr);
    if (ret < 0) {
        qCritical() << "Cannot find stream information";
        return ret;
    }
    // One packet serves every read and is kept across reopening; readFrame() unreferences it after
    // use.
    if (!mpPacket)
        mpPacket = av_packet_alloc();
    qDebug() << "File Duration: " << mpFormatCtx->duration;

    mlStreams.clear();
    mnVideoWidth = mnVideoHeight = 0;
    mnVideoStream = -1;
    for (unsigned i = 0; i < mpFormatCtx->nb_streams; ++i) {
        const AVStream *st = mpFormatCtx->streams[i];
        qDebug() << "Stream: " << i << " Duration: " << st->duration;
        qDebug() << "Stream: " << i << " NUM/DEN: " << st->time_base.num << st->time_base.den;
        qDebug() << "Stream: " << i << " MS: " << toMs(st->duration, st->time_base);
        // The list runs parallel to FFmpeg's streams, so a packet's stream index finds its record.
        // Fresh records make readFrame() derive the format codes anew.
        mlStreams.append(tpReaderStream::create());
        // With several video streams the last one determines the size and the parameters handed
        // out.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            mnVideoWidth = st->codecpar->width;
            mnVideoHeight = st->codecpar->height;
            mnVideoStream = int(i);
        }
    }
    // -1 stands for "nothing read yet". A first seek then finds no position beyond its target and
    // searches forward, unless the caller asks for at or before.
    mnLastTimestamp = -1;
    mnLastMs = -1;
    return ret;
}

tpCodecParameters tcAVFileReader::videoCodecParameters() const
{
    if (!mpFormatCtx || mnVideoStream < 0 || unsigned(mnVideoStream) >= mpFormatCtx->nb_streams)
        return tpCodecParameters();
    // A copy is handed out because the stream's own parameters are freed with the context in
    // close(), while a decoder may hold on to these for longer.
    AVCodecParameters *copy = avcodec_parameters_alloc();
    if (!copy)
        return tpCodecParameters();
    if (avcodec_parameters_copy(copy, mpFormatCtx->streams[mnVideoStream]->codecpar) < 0) {
        avcodec_parameters_free(&copy);
        return tpCodecParameters();
    }
    return tpCodecParameters(copy, freeParameters);
}

// Loops until a packet yields a frame or reading fails. apFrame is replaced by a new record in
// either case, so it is not null even when the status reports an error; without an open file the
// status is EINVAL.
void tcAVFileReader::readFrame(tpAVFrame &apFrame, int &anStatus)
{
    apFrame = tpAVFrame::create();
    anStatus = AVERROR(EINVAL);
    if (!mpFormatCtx || !mpPacket)
        return;
    tsAVFrame &frame = *apFrame;
    bool first = true;
    for (;;) {
        anStatus = av_read_frame(mpFormatCtx, mpPacket);
        if (anStatus != 0) {
            if (anStatus != AVERROR_EOF)
                qWarning() << mstrFileName << "::av_read_frame ERROR " << anStatus;
            return;
        }
        const int index = mpPacket->stream_index;
        if (index < 0 || index >= mlStreams.size() || unsigned(index) >= mpFormatCtx->nb_streams) {
            // A stream that turned up after open: its packets are skipped.
            av_packet_unref(mpPacket);
            continue;
        }
        const AVStream *st = mpFormatCtx->streams[index];
        tsReaderStream &entry = *mlStreams[index];
        // Done once per stream, at its first packet; later packets reuse the stored codes.
        if (!entry.mbDerived) {
            entry.mbDerived = true;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                switch (st->codecpar->codec_id) {
                case AV_CODEC_ID_H264: entry.mnVideoFormat = eFmtH264; break;
                case AV_CODEC_ID_MJPEG: entry.mnVideoFormat = eFmtMJPEG; break;
                case AV_CODEC_ID_MPEG4: entry.mnVideoFormat = eFmtMPEG4; break;
                case AV_CODEC_ID_HEVC: entry.mnVideoFormat = eFmtHEVC; break;
                default: entry.mnVideoFormat = eFmtUnknown; break;
                }
            } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                entry.mnAudioFormat =
                    st->codecpar->codec_id == AV_CODEC_ID_PCM_MULAW ? eFmtG711Ulaw : eFmtUnknownAudio;
            }
        }
        // Set by the first accepted packet of this call. When several HEVC packets are joined into
        // one frame, it therefore keeps the time of the earliest part.
        if (first) {
            first = false;
            // Presentation time comes first, decoding time is the fallback.
            qint64 ts = mpPacket->pts;
            if (ts == AV_NOPTS_VALUE)
                ts = mpPacket->dts;
            if (ts == AV_NOPTS_VALUE)
                ts = mnLastTimestamp == std::numeric_limits<qint64>::min() ? mnLastTimestamp : mnLastTimestamp - 1;
            mnLastTimestamp = ts;
            mnLastMs = toMs(ts, st->time_base);
            frame.frameTime = mdtStartTime.addMSecs(mnLastMs);
        }
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            frame.audio = false;
            frame.format = entry.mnVideoFormat;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            frame.audio = true;
            frame.format = entry.mnAudioFormat;
        } else {
            // Streams that are neither video nor audio still produce frames. As these are not
            // marked audio, fillQueues() places them in the video queue.
            frame.audio = false;
            frame.format = eFmtUnknown;
        }
        // Copies the bytes, because the packet's buffer is released before the frame is returned.
        // A packet without data leaves the payload empty.
        QByteArray payload;
        if (mpPacket->data && mpPacket->size > 0)
            payload = QByteArray(reinterpret_cast<const char *>(mpPacket->data), mpPacket->size);
        // assembleHevc() may swap the payload for the joined unit. When it returns false it has
        // stored or discarded the data, and the loop goes on to the next packet.
        if (frame.format == eFmtHEVC && !frame.audio && !assembleHevc(payload)) {
            av_packet_unref(mpPacket);
            continue;
        }
        frame.payload = payload;
        frame.keyFrame = mbHevcKey || (mpPacket->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(mpPacket);
        return;
    }
}

// Gathers parameter sets and fragmentation units of Annex-B HEVC payloads; true when the payload
// is to be passed on.
bool tcAVFileReader::assembleHevc(QByteArray &aabPayload)
{
    // Only Annex-B payloads carry the unit header at byte 4; length-prefixed units (parameter sets
    // out of band) pass on whole and take the container's key flag.
    if (aabPayload.size() < 5 || !isStartCode(aabPayload, 0)) {
        mbHevcKey = false;
        return true;
    }
    // The unit type sits in bits 1 to 6 of the first header byte: 0x40 gives 32, a parameter set,
    // and 0x26 gives 19, an IDR picture.
    const quint8 header = quint8(aabPayload[4]);
    int type = (header & 0x7E) >> 1;
    if (type == 32 && aabPayload.size() > 64)
        return true;
    switch (type) {
    case 19:
    case 20:
        mbHevcKey = true;
        return true;
    case 32:
    case 33:
    case 34:
    case 39:
        if (holdsSeveralUnits(aabPayload)) {
            // A whole access unit that begins with a parameter set or SEI.
            mbHevcKey = false;
            return true;
        }
        // Whatever was gathered is given up when the next piece would exceed the cap, so a stream
        // that never completes a unit cannot grow the buffer without bound.
        if (mbaHevcUnit.size() + aabPayload.size() > kMaxHevcUnit)
            mbaHevcUnit.clear();
        mbaHevcUnit.append(aabPayload);
        mbHevcKey = true;
        // Parameter sets and SEI are held back here, to go out in front of the fragmented picture
        // that follows.
        return false;
    case 49: {
        if (aabPayload.size() < 7)
            return false; // no fragment header: nothing to gather
        // The fragment header follows the start code (4 bytes) and the unit header (2 bytes). 0x80
        // marks the first fragment, 0x40 the last, and the low six bits carry the real unit type.
        const quint8 fu = quint8(aabPayload[6]);
        if (mbaHevcUnit.size() + aabPayload.size() > kMaxHevcUnit)
            mbaHevcUnit.clear();
        if (fu & 0x80) {
            // Restores the header of the unsplit unit by replacing type 49 with the real type.
            // Header 0x62 with fragment header 0x93 gives (0x62 & 0x81) | 0x26 = 0x26, which is
            // type 19. The start code and both header bytes are then stored once, ahead of the
            // data.
            aabPayload[4] = char((header & 0x81) | ((fu << 1) & 0x7E));
            mbaHevcUnit.append(aabPayload.constData(), 6);
        }
        // From each fragment the data after the fragment header is taken, so the pieces join
        // without gaps.
        mbaHevcUnit.append(aabPayload.constData() + 7, aabPayload.size() - 7);
        if (!(fu & 0x40))
            return false;
        // The result holds any parameter sets gathered before plus the complete picture unit, as
        // one payload.
        aabPayload = mbaHevcUnit;
        mbaHevcUnit.clear();
        return true;
    }
    default:
        // For other unit types the container's key flag alone decides.
        mbHevcKey = false;
        return true;
    }
}

// Stops as soon as either queue is full: a clip without sound stops at 50 video frames with the
// audio queue empty. At the end of the file or on an error the loop ends, and the next call tries
// again.
void tcAVFileReader::fillQueues()
{
    while (mlAudioQueue.size() < kQueueLimit && mlVideoQueue.size() < kQueueLimit) {
        tpAVFrame frame;
        int status = 0;
        readFrame(frame, status);
        if (status < 0)
            break;
        if (frame->audio)
            mlAudioQueue.append(frame);
        else
            mlVideoQueue.append(frame);
    }
}

// Tops up the queues, optionally skips video that is already late, then merges both queues by
// frame time.
void tcAVFileReader::readFramesUntil(tpAVFrame &apFrame, int &anStatus, bool abDropToKeyFrame,
                                     const QDateTime &adtTarget)
{
    fillQueues();
    anStatus = 1;
    if (abDropToKeyFrame) {
        // Looks for the last queued key frame that is not later than the target. With key frames
        // at positions 0, 12 and 25 and the target falling at frame 20, key becomes 12 and the
        // twelve frames before it are dropped. Decoding can restart there, since a key frame needs
        // no earlier picture.
        int key = -1;
        for (int i = 0; i < mlVideoQueue.size(); ++i) {
            const tpAVFrame &f = mlVideoQueue.at(i);
            if (f->frameTime > adtTarget)
                continue;
            if (f->keyFrame)
                key = i;
        }
        // At 0 nothing precedes the key frame, and -1 means none was found; both leave the queue
        // as it is.
        if (key > 0) {
            mlVideoQueue.erase(mlVideoQueue.begin(), mlVideoQueue.begin() + key);
            qDebug() << "Cleared " << key << " Frames to get to newest keyframe";
        }
    }
    if (mlVideoQueue.isEmpty() && mlAudioQueue.isEmpty()) {
        anStatus = -1;
        apFrame = tpAVFrame::create();
    } else if (mlVideoQueue.isEmpty()) {
        apFrame = mlAudioQueue.takeFirst();
    } else if (mlAudioQueue.isEmpty()) {
        apFrame = mlVideoQueue.takeFirst();
    } else if (mlVideoQueue.first()->frameTime < mlAudioQueue.first()->frameTime) {
        apFrame = mlVideoQueue.takeFirst();
    } else {
        // Equal times also end up here, so audio goes ahead of video.
        apFrame = mlAudioQueue.takeFirst();
    }
}

int tcAVFileReader::seek(const QDateTime &adtTarget, bool abAtOrBefore)
{
    // Queued frames belong to the old position. They are gone even when the seek then fails.
    mlVideoQueue.clear();
    mlAudioQueue.clear();
    if (!mpFormatCtx || mpFormatCtx->nb_streams == 0)
        return AVERROR(EINVAL);
    qint64 offset = mdtStartTime.msecsTo(adtTarget);
    if (offset < 0)
        offset = 0;
    const AVRational tb = mpFormatCtx->streams[0]->time_base;
    // FFmpeg takes the target in units of the stream it is given, here stream 0. With a time base
    // of 1/90000, 2000 ms become 2000 × 90000 / 1000 = 180000.
    const qint64 target = mulDiv(offset, tb.den, qint64(tb.num) * 1000);
    // The two calls differ in the range they accept: 0 to target when going back or when
    // at-or-before is asked for, otherwise target to the end. After a packet at 5000 ms, a seek to
    // 2000 ms uses the first.
    int ret;
    // Both positions in milliseconds: the last packet read may belong to another stream.
    if (mnLastMs > offset || abAtOrBefore)
        ret = avformat_seek_file(mpFormatCtx, 0, 0, target, target, 0);
    else
        ret = avformat_seek_file(mpFormatCtx, 0, target, target, std::numeric_limits<qint64>::max(), 0);
    if (ret < 0)
        qWarning() << mstrFileName << "avformat_seek_file rv = " << ret;
    return ret;
}

// The container's duration is preferred, then that of stream 0; with neither known the result is
// 0.
qint64 tcAVFileReader::computeDuration()
{
    if (!mpFormatCtx)
        return 0;
    qint64 value = 0;
    // FFmpeg gives the container's duration in microseconds: 12500000 yields 12500 ms. The stream
    // fallback replaces both numbers with its own time base.
    qint64 num = 1, den = 1000000;
    if (mpFormatCtx->duration != AV_NOPTS_VALUE && mpFormatCtx->duration > 0) {
        qDebug() << "Using File Based Duration";
        value = mpFormatCtx->duration;
    } else if (mpFormatCtx->nb_streams == 0 || mpFormatCtx->streams[0]->duration == AV_NOPTS_VALUE ||
               mpFormatCtx->streams[0]->duration <= 0) {
        value = 0;
    } else {
        qDebug() << "Using Stream Based Duration";
        value = mpFormatCtx->streams[0]->duration;
        num = mpFormatCtx->streams[0]->time_base.num;
        den = mpFormatCtx->streams[0]->time_base.den;
    }
    qDebug() << " Duration:" << value;
    qDebug() << "Num:" << num;
    qDebug() << "Den:" << den;
    const qint64 ms = mulDiv(value, num * 1000, den);
    qDebug() << "ms: " << ms;
    return ms;
}

// Equals the start time while no file is open or the duration is unknown.
QDateTime tcAVFileReader::endTime()
{
    return mdtStartTime.addMSecs(computeDuration());
}

// May be called repeatedly. Queued frames stay usable, as they own their payloads.
void tcAVFileReader::close()
{
    if (mpFormatCtx)
        avformat_close_input(&mpFormatCtx);
    mpFormatCtx = nullptr;
}

// Walks both queues on each call. Entries are not null, because readFrame() creates a record for
// every frame it delivers.
qint64 tcAVFileReader::queuedBytes() const
{
    qint64 total = 0;
    for (const tpAVFrame &f : mlVideoQueue)
        total += f->payload.size();
    for (const tpAVFrame &f : mlAudioQueue)
        total += f->payload.size();
    return total;
}
