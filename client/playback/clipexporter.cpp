#include "clipexporter.h"

#include "exporterregistration.h"
#include "mutexlocker.h"
#include "rtspstreamer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <atomic>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kPadding = 64; // bytes after every frame the stream delivers
constexpr int kRtpClock = 90000;
constexpr qint64 kDefaultInterval = 3600; // 25 frames per second
constexpr int kAudioRate = 8000;

QMutex gCountMutex;
std::atomic<int> gnActiveExports{0};

QString avError(int anError)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(anError, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Splits an Annex-B access unit into its NAL units: calls afUnit(type byte offset, unit start, unit end).
template <typename F> void forEachNal(const uint8_t *apData, int anSize, F afUnit)
{
    int i = 0;
    int start = -1;
    while (i + 3 <= anSize) {
        if (apData[i] == 0 && apData[i + 1] == 0 && apData[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                while (end > start && apData[end - 1] == 0)
                    --end; // the zero of a four-byte start code belongs to the next unit
                afUnit(start, end);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start >= 0 && start < anSize)
        afUnit(start, anSize);
}

struct tsUnitScan
{
    bool mbKey = false;
    int miFirstType = -1;
    QByteArray mabParamSets; // Annex-B parameter sets (H.264 SPS/PPS, H.265 VPS/SPS/PPS)
};

// A key frame holds an H.264 IDR unit or an H.265 IRAP unit, wherever it stands in the access unit.
tsUnitScan scanAccessUnit(AVCodecID aeCodec, const uint8_t *apData, int anSize)
{
    tsUnitScan scan;
    if (aeCodec == AV_CODEC_ID_MJPEG) {
        scan.mbKey = true;
        scan.miFirstType = 0;
        return scan;
    }
    static const char kStartCode[4] = {0, 0, 0, 1};
    forEachNal(apData, anSize, [&](int anStart, int anEnd) {
        if (anStart >= anEnd)
            return;
        int type = 0;
        bool bParam = false;
        if (aeCodec == AV_CODEC_ID_H264) {
            type = apData[anStart] & 0x1F;
            scan.mbKey |= type == 5;
            bParam = type == 7 || type == 8;
        } else {
            type = (apData[anStart] >> 1) & 0x3F;
            scan.mbKey |= type >= 16 && type <= 23;
            bParam = type >= 32 && type <= 34;
        }
        if (scan.miFirstType < 0)
            scan.miFirstType = type;
        if (bParam) {
            scan.mabParamSets.append(kStartCode, 4);
            scan.mabParamSets.append(reinterpret_cast<const char *>(apData) + anStart, anEnd - anStart);
        }
    });
    return scan;
}

// The picture size and format of one key frame, from a decoder of its own.
bool probePicture(AVCodecID aeCodec, const QByteArray &aabFrame, int &anWidth, int &anHeight, int &anFormat,
                  AVRational &aSar)
{
    const AVCodec *pCodec = avcodec_find_decoder(aeCodec);
    AVCodecContext *pCtx = pCodec ? avcodec_alloc_context3(pCodec) : nullptr;
    AVPacket *pPkt = av_packet_alloc();
    AVFrame *pFrame = av_frame_alloc();
    bool bOk = false;
    if (pCtx && pPkt && pFrame) {
        pCtx->thread_count = 1;
        if (avcodec_open2(pCtx, pCodec, nullptr) >= 0 &&
            av_new_packet(pPkt, aabFrame.size() - kPadding) >= 0) {
            memcpy(pPkt->data, aabFrame.constData(), size_t(pPkt->size));
            pPkt->flags |= AV_PKT_FLAG_KEY;
            if (avcodec_send_packet(pCtx, pPkt) >= 0) {
                avcodec_send_packet(pCtx, nullptr);
                if (avcodec_receive_frame(pCtx, pFrame) >= 0) {
                    anWidth = pFrame->width;
                    anHeight = pFrame->height;
                    anFormat = pFrame->format;
                    aSar = pFrame->sample_aspect_ratio;
                    bOk = anWidth > 0 && anHeight > 0;
                }
            }
            if (!bOk && pCtx->width > 0 && pCtx->height > 0) {
                anWidth = pCtx->width;
                anHeight = pCtx->height;
                anFormat = pCtx->pix_fmt;
                aSar = pCtx->sample_aspect_ratio;
                bOk = true;
            }
        }
    }
    av_frame_free(&pFrame);
    av_packet_free(&pPkt);
    avcodec_free_context(&pCtx);
    return bOk;
}

// Container by output codec and preference; an empty name for an unusable preference.
bool chooseContainer(AVCodecID aeCodec, int &aiPreference, const char *&apFormat, QString &astrExtension)
{
    apFormat = nullptr;
    astrExtension.clear();
    switch (aeCodec) {
    case AV_CODEC_ID_HEVC:
        aiPreference = 0;
        break;
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H264:
        if (aiPreference == 3)
            aiPreference = 1;
        break;
    default:
        qWarning().noquote() << QStringLiteral("tcClipExporter: unsupported output AVCodec %1").arg(int(aeCodec));
        return false;
    }
    switch (aiPreference) {
    case 0:
        apFormat = "matroska";
        astrExtension = QStringLiteral(".mkv");
        break;
    case 1:
        apFormat = "avi";
        astrExtension = QStringLiteral(".avi");
        break;
    case 2:
        apFormat = "mov";
        astrExtension = QStringLiteral(".mov");
        break;
    default:
        break;
    }
    return true;
}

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

// Frames are written in place: the packet's buffer keeps the frame's byte array alive.
void releaseByteArray(void *apOpaque, uint8_t *)
{
    delete static_cast<QByteArray *>(apOpaque);
}

bool wrapBytes(AVPacket *apPacket, const QByteArray &aabData, int anSize)
{
    auto *pHold = new QByteArray(aabData);
    AVBufferRef *pBuf = av_buffer_create(reinterpret_cast<uint8_t *>(const_cast<char *>(pHold->constData())),
                                         anSize, releaseByteArray, pHold, AV_BUFFER_FLAG_READONLY);
    if (!pBuf) {
        delete pHold;
        return false;
    }
    apPacket->buf = pBuf;
    apPacket->data = pBuf->data;
    apPacket->size = anSize;
    return true;
}

// I/O of the muxer onto the temporary file that the writer holds open.
int ioWrite(void *apOpaque, uint8_t *apBuf, int anSize)
{
    auto *pFile = static_cast<QFile *>(apOpaque);
    const qint64 n = pFile->write(reinterpret_cast<const char *>(apBuf), anSize);
    return n == anSize ? anSize : AVERROR(EIO);
}

int ioRead(void *apOpaque, uint8_t *apBuf, int anSize)
{
    auto *pFile = static_cast<QFile *>(apOpaque);
    const qint64 n = pFile->read(reinterpret_cast<char *>(apBuf), anSize);
    return n > 0 ? int(n) : (n == 0 ? AVERROR_EOF : AVERROR(EIO));
}

int64_t ioSeek(void *apOpaque, int64_t anOffset, int anWhence)
{
    auto *pFile = static_cast<QFile *>(apOpaque);
    qint64 target = 0;
    switch (anWhence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return pFile->size();
    case SEEK_SET:
        target = anOffset;
        break;
    case SEEK_CUR:
        target = pFile->pos() + anOffset;
        break;
    case SEEK_END:
        target = pFile->size() + anOffset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    return target >= 0 && pFile->seek(target) ? target : AVERROR(EIO);
}

} // namespace

// ---------------------------------------------------------------------------
// Path helpers

QString safeExportName(const QString &astrName)
{
    static const QString kReserved = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(astrName.size());
    for (const QChar c : astrName) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.isSurrogate() || c == QChar(0xFFFD) || kReserved.contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_."));
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    // A file name stays well under the usual 255-byte limit, extension and time included.
    while (out.toUtf8().size() > 160)
        out.chop(1);
    if (out.trimmed().isEmpty())
        out = QStringLiteral("_");
    return out;
}

QString exportFileStem(const QString &astrName, const QDateTime &adtTime)
{
    QString strTime = adtTime.toString(Qt::ISODate);
    strTime.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('-'));
    return safeExportName(astrName) + QLatin1Char('_') + strTime;
}

QString exportFilePath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime)
{
    return astrFolder + QLatin1Char('/') + exportFileStem(astrName, adtTime);
}

QString uniqueExportPath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime)
{
    const QString strPath = exportFilePath(astrFolder, astrName, adtTime);
    if (!QFileInfo::exists(strPath))
        return strPath;
    for (int n = 1;; ++n) {
        const QString strTry = QStringLiteral("%1(%2)").arg(strPath).arg(n);
        if (!QFileInfo::exists(strTry))
            return strTry;
    }
}

// ---------------------------------------------------------------------------
// Writer

tcClipExporter::tcClipExporter(const QString &astrSiteName, QObject *apParent)
    : tcExportSink(apParent), mstrExportDir(exportDir()), mdtStart(QDateTime::currentDateTime()),
      mstrSiteName(astrSiteName)
{
    tcMutexLocker lock(&gCountMutex);
    ++gnActiveExports;
}

tcClipExporter::~tcClipExporter()
{
    endExport();
}

int tcClipExporter::activeExports()
{
    return gnActiveExports.load(std::memory_order_relaxed);
}

QString tcClipExporter::exportDir()
{
    return QDir::cleanPath(QStringLiteral("%1/%2/Exports")
                               .arg(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                    QCoreApplication::applicationName()));
}

QString tcClipExporter::exportSubDir(bool abCapture)
{
    return QDir::cleanPath(exportDir() + QLatin1Char('/') +
                           (abCapture ? QStringLiteral("Captures") : QStringLiteral("Recordings")));
}

void registerClipExporter()
{
    RTSPStreamer::setExporterFactory([](const QString &astrName, QObject *apParent) -> tcExportSink * {
        return new tcClipExporter(astrName, apParent);
    });
}

QString tcClipExporter::destinationDir() const
{
    return mbLiveCapture ? exportSubDir(true) : mstrExportDir;
}

QString tcClipExporter::clipFileName() const
{
    QString strName = mstrSiteName;
    strName.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('-'));
    return exportFileStem(strName, mdtStart) + mstrExtension;
}

// The temporary file is created exclusively in the destination folder, or in a private folder when
// the destination cannot be made, and stays open until it is renamed.
bool tcClipExporter::createTempFile()
{
    const QString strDir = destinationDir();
    QString strTemplate;
    if (QDir().mkpath(strDir)) {
        strTemplate = strDir + QStringLiteral("/.cqexport-XXXXXX.part");
    } else {
        mpPrivateDir = std::make_unique<QTemporaryDir>();
        if (!mpPrivateDir->isValid()) {
            qDebug() << "tcClipExporter: Error creating temporary file";
            return false;
        }
        strTemplate = mpPrivateDir->path() + QStringLiteral("/cqexport-XXXXXX.part");
    }
    mpTempFile = std::make_unique<QTemporaryFile>(strTemplate);
    if (!mpTempFile->open()) {
        qDebug() << "tcClipExporter: Error creating temporary file" << mpTempFile->errorString();
        mpTempFile.reset();
        return false;
    }
    return true;
}

bool tcClipExporter::initExport(AVCodecID aeCodec)
{
    meSourceCodec = aeCodec;
    meOutputCodec = mbWatermark ? AV_CODEC_ID_MPEG4 : aeCodec;
    muiAudioBytes = 0;
    int iPreference = miContainer;
    const char *pFormat = nullptr;
    if (!chooseContainer(meOutputCodec, iPreference, pFormat, mstrExtension))
        return false;
    if (!pFormat) {
        qWarning() << "tcClipExporter: Could not determine output format";
        return false;
    }
    if (!createTempFile())
        return false;
    mbNeedsInit = false;
    return true;
}

bool tcClipExporter::createOutput()
{
    int iPreference = miContainer;
    const char *pFormat = nullptr;
    if (!chooseContainer(meOutputCodec, iPreference, pFormat, mstrExtension) || !pFormat)
        return false;
    miContainer = iPreference;
    const int err = avformat_alloc_output_context2(&mpFormatCtx, nullptr, pFormat, nullptr);
    if (err < 0 || !mpFormatCtx) {
        qWarning() << "tcClipExporter: Could not allocate output format context";
        return false;
    }
    return true;
}

bool tcClipExporter::addVideoStream(const tsPicture &aPicture)
{
    mpVideoStream = avformat_new_stream(mpFormatCtx, nullptr);
    if (!mpVideoStream) {
        qDebug() << "tcClipExporter: Could not create video stream";
        return false;
    }
    mpVideoStream->id = 0;
    AVRational frameTime{int(mlInterval90k), kRtpClock};
    av_reduce(&frameTime.num, &frameTime.den, frameTime.num, frameTime.den, 65535);
    if (miContainer == 1)
        mpVideoStream->time_base = frameTime; // AVI counts frames
    else if (miContainer == 2)
        mpVideoStream->time_base = AVRational{1, kRtpClock};
    else
        mpVideoStream->time_base = AVRational{1, 1000};
    mpVideoStream->avg_frame_rate = av_inv_q(frameTime);
    AVCodecParameters *par = mpVideoStream->codecpar;
    if (mpEncoderCtx) {
        if (avcodec_parameters_from_context(par, mpEncoderCtx) < 0) {
            qDebug() << "tcClipExporter: Could not allocate parameters for video codec.";
            return false;
        }
        par->codec_tag = 0;
        return true;
    }
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = meOutputCodec;
    par->width = aPicture.miWidth;
    par->height = aPicture.miHeight;
    par->format = aPicture.miFormat;
    par->sample_aspect_ratio = aPicture.mSar;
    if (meOutputCodec == AV_CODEC_ID_H264 || meOutputCodec == AV_CODEC_ID_HEVC) {
        // Annex-B parameter sets: the muxers build avcC/hvcC from them.
        const tsUnitScan scan =
            scanAccessUnit(meSourceCodec, reinterpret_cast<const uint8_t *>(mabPendingKey.constData()),
                           mabPendingKey.size() - kPadding);
        if (!scan.mabParamSets.isEmpty()) {
            par->extradata =
                static_cast<uint8_t *>(av_mallocz(size_t(scan.mabParamSets.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) {
                qDebug() << "tcClipExporter: Could not allocate parameters for video codec.";
                return false;
            }
            memcpy(par->extradata, scan.mabParamSets.constData(), size_t(scan.mabParamSets.size()));
            par->extradata_size = scan.mabParamSets.size();
        }
    }
    return true;
}

bool tcClipExporter::addAudioStream()
{
    mpAudioStream = avformat_new_stream(mpFormatCtx, nullptr);
    if (!mpAudioStream) {
        qDebug() << "tcClipExporter: Could not create audio stream";
        return false;
    }
    mpAudioStream->id = 1;
    mpAudioStream->time_base = AVRational{1, kAudioRate};
    AVCodecParameters *par = mpAudioStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_MULAW;
    par->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&par->ch_layout, 1);
    par->sample_rate = kAudioRate;
    par->bit_rate = 64000;
    par->block_align = 1;
    par->bits_per_coded_sample = 8;
    return true;
}

bool tcClipExporter::openOutputFile()
{
    if (mpFormatCtx->oformat->flags & AVFMT_NOFILE)
        return true;
    constexpr int kIoBuffer = 1 << 16;
    auto *pBuffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    mpIo = pBuffer ? avio_alloc_context(pBuffer, kIoBuffer, 1, mpTempFile.get(), ioRead, ioWrite, ioSeek) : nullptr;
    if (!mpIo) {
        av_free(pBuffer);
        qDebug() << "tcClipExporter: Could not open file " << mpTempFile->fileName();
        return false;
    }
    mpFormatCtx->pb = mpIo;
    AVDictionary *pOptions = nullptr;
    const int err = avformat_write_header(mpFormatCtx, &pOptions);
    av_dict_free(&pOptions);
    if (err < 0) {
        qDebug().noquote() << QCoreApplication::translate("tcClipExporter", "tcClipExporter: Failed to write stream header: %1")
                        .arg(avError(err));
        return false;
    }
    avio_flush(mpIo);
    return true;
}

// Runs once the first key frame and the frame interval are known: watermark set-up first, then the
// container, the streams (real picture size and parameter sets) and the header.
bool tcClipExporter::startOutput()
{
    tsPicture picture;
    if (!probePicture(meSourceCodec, mabPendingKey, picture.miWidth, picture.miHeight, picture.miFormat,
                      picture.mSar)) {
        qDebug() << "tcClipExporter: could not read the picture size of the first key frame";
        picture.miWidth = 640;
        picture.miHeight = 480;
        picture.miFormat = AV_PIX_FMT_YUV420P;
    }
    if (mbWatermark && !openWatermarkCodecs(picture)) {
        mbWatermark = false;
        qWarning() << "tcClipExporter: error initializing watermarking";
    }
    meOutputCodec = mbWatermark ? AV_CODEC_ID_MPEG4 : meSourceCodec;
    if (!createOutput())
        return false;
    if (!addVideoStream(picture))
        return false;
    if (!addAudioStream()) {
        qWarning() << "tcClipExporter: error adding audio stream";
        mpAudioStream = nullptr;
    }
    if (!openOutputFile())
        return false;
    mbStarted = true;
    return true;
}

// Starts the output and writes what waited for it: the first key frame and the audio after it.
bool tcClipExporter::startWithPending(qint64 alInterval)
{
    mlInterval90k = alInterval;
    if (!startOutput()) {
        mbBroken = true;
        mabPendingKey.clear();
        mlPendingAudio.clear();
        return false;
    }
    writeVideo(mabPendingKey, 0, true, mnPendingKeyNal);
    mabPendingKey.clear();
    for (const QByteArray &abAudio : qAsConst(mlPendingAudio))
        writeAudio(abAudio);
    mlPendingAudio.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Frames

void tcClipExporter::slot_updateVideo(QByteArray aabVideoPkt, uint auiTimestamp, AVCodecID aeAVCodec,
                                      qlonglong alFrameTime)
{
    if (mbEnded)
        return;
    if (mbNeedsInit && !initExport(aeAVCodec)) {
        endExport();
        deleteLater();
        qWarning() << "tcClipExporter: failed to initialize";
        return;
    }
    if (aabVideoPkt.isEmpty()) {
        endExport();
        deleteLater();
        return;
    }
    if (aeAVCodec != meSourceCodec ||
        (meSourceCodec != AV_CODEC_ID_H264 && meSourceCodec != AV_CODEC_ID_HEVC && meSourceCodec != AV_CODEC_ID_MJPEG)) {
        qWarning() << "tcClipExporter: Unsupported codec ID in slot_updateVideo; was the codec changed after init?";
        return;
    }
    const int nSize = aabVideoPkt.size() - kPadding;
    if (nSize <= 0) {
        qDebug() << "tcClipExporter: empty video frame dropped";
        return;
    }
    const tsUnitScan scan =
        scanAccessUnit(meSourceCodec, reinterpret_cast<const uint8_t *>(aabVideoPkt.constData()), nSize);
    if (mbBroken)
        return;
    if (mbWaitKeyFrame) {
        if (!scan.mbKey)
            return;
        if (meSourceCodec != AV_CODEC_ID_MJPEG && scan.mabParamSets.isEmpty()) {
            // The file's header needs the parameter sets: the clip starts at a key frame that has them.
            qDebug() << "tcClipExporter: key frame without parameter sets, waiting for the next one";
            return;
        }
        mbWaitKeyFrame = false;
        muiBaseTimestamp = auiTimestamp;
        muiLastTimestamp = auiTimestamp;
        mlPts90k = 0;
        mabPendingKey = aabVideoPkt; // written with the header, once the frame interval is known
        mnPendingKeyNal = scan.miFirstType;
    } else {
        qint64 lDelta = qint32(auiTimestamp - muiLastTimestamp); // wraps modulo 2^32
        if (!mbStarted && !startWithPending(lDelta > 0 && lDelta <= 2 * kRtpClock ? lDelta : kDefaultInterval))
            return;
        if (lDelta <= 0) {
            qDebug() << "tcClipExporter: time stamp went back by" << -lDelta << "; continuing at the frame rate";
            lDelta = mlInterval90k;
        }
        muiLastTimestamp = auiTimestamp;
        mlPts90k += lDelta;
        writeVideo(aabVideoPkt, mlPts90k, scan.mbKey, scan.miFirstType);
    }
    if (!mbLiveCapture) {
        emit sig_exportProgress(alFrameTime - mlLastFrameTime, QString());
        mlLastFrameTime = alFrameTime;
    }
}

// anNal: the NAL type of a video frame (0 for MJPEG and re-encoded frames), -1 for audio.
bool tcClipExporter::writePacket(AVPacket *apPacket, int anNal)
{
    const int err = av_interleaved_write_frame(mpFormatCtx, apPacket);
    if (err < 0) {
        if (anNal < 0)
            qDebug() << "tcClipExporter: Error while writing audio frame";
        else
            qDebug().noquote() << QStringLiteral("tcClipExporter: Error while writing video frame with NAL %1").arg(anNal);
        qDebug().noquote() << avError(err);
        return false;
    }
    return true;
}

void tcClipExporter::writeVideo(const QByteArray &aabFrame, qint64 alPts90k, bool abKey, int anNal)
{
    if (!mpPacket && !(mpPacket = av_packet_alloc()))
        return;
    av_packet_unref(mpPacket);
    if (!wrapBytes(mpPacket, aabFrame, aabFrame.size() - kPadding))
        return;
    mpPacket->pts = mpPacket->dts = alPts90k;
    mpPacket->duration = mlInterval90k;
    mpPacket->time_base = AVRational{1, kRtpClock};
    if (abKey)
        mpPacket->flags |= AV_PKT_FLAG_KEY;
    if (mbWatermark) {
        watermarkPacket(mpPacket);
        return;
    }
    mpPacket->stream_index = mpVideoStream->index;
    av_packet_rescale_ts(mpPacket, AVRational{1, kRtpClock}, mpVideoStream->time_base);
    if (mlLastVideoDts != AV_NOPTS_VALUE && mpPacket->dts <= mlLastVideoDts)
        mpPacket->pts = mpPacket->dts = mlLastVideoDts + 1;
    mlLastVideoDts = mpPacket->dts;
    if (writePacket(mpPacket, qMax(0, anNal)))
        ++mnFramesWritten;
}

void tcClipExporter::slot_updateAudio(QByteArray aabAudio)
{
    if (mbWaitKeyFrame || mbEnded || mbBroken || aabAudio.isEmpty())
        return;
    if (!mbStarted) {
        mlPendingAudio.append(aabAudio);
        mnPendingAudioBytes += aabAudio.size();
        // Audio without a second video frame: the clip starts at the usual frame rate.
        if (mnPendingAudioBytes > 2 * kAudioRate)
            startWithPending(kDefaultInterval);
        return;
    }
    writeAudio(aabAudio);
}

// Audio time stamps count samples (one byte each), in the audio stream's own time base.
void tcClipExporter::writeAudio(const QByteArray &aabAudio)
{
    if (!mpAudioStream)
        return;
    AVPacket *pPacket = av_packet_alloc();
    if (!pPacket)
        return;
    if (wrapBytes(pPacket, aabAudio, aabAudio.size())) {
        const AVRational sampleTime{1, kAudioRate};
        pPacket->pts = av_rescale_q(muiAudioBytes, sampleTime, mpAudioStream->time_base);
        if (mlLastAudioDts != AV_NOPTS_VALUE && pPacket->pts <= mlLastAudioDts)
            pPacket->pts = mlLastAudioDts + 1;
        pPacket->dts = pPacket->pts;
        mlLastAudioDts = pPacket->dts;
        pPacket->duration = av_rescale_q(aabAudio.size(), sampleTime, mpAudioStream->time_base);
        pPacket->stream_index = mpAudioStream->index;
        muiAudioBytes += aabAudio.size();
        writePacket(pPacket, -1);
    }
    av_packet_free(&pPacket);
}

// ---------------------------------------------------------------------------
// Watermark: decode, overlay the image through a filter graph, encode as MPEG-4 Part 2

bool tcClipExporter::openWatermarkCodecs(const tsPicture &aPicture)
{
    if (mWatermarkImage.isNull()) {
        QImage image(mstrWatermarkFile);
        if (image.isNull()) {
            qDebug() << "tcClipExporter: failed to read watermark file";
            return false;
        }
        mWatermarkImage = image.convertToFormat(QImage::Format_RGBA8888);
    }
    const AVCodec *pDecoder = avcodec_find_decoder(meSourceCodec);
    const AVCodec *pEncoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!pDecoder || !pEncoder) {
        qDebug() << "tcClipExporter: failed to find codecs for watermarking";
        return false;
    }
    if (!mpSourceFrame && !(mpSourceFrame = av_frame_alloc())) {
        qDebug() << "tcClipExporter: failed to allocate source frame for watermarking";
        freeWatermark();
        return false;
    }
    if (!mpDecoderCtx) {
        mpDecoderCtx = avcodec_alloc_context3(pDecoder);
        if (mpDecoderCtx) {
            mpDecoderCtx->pkt_timebase = AVRational{1, kRtpClock};
            mpDecoderCtx->thread_count = 0;
            if (avcodec_open2(mpDecoderCtx, pDecoder, nullptr) < 0) {
                qDebug() << "tcClipExporter: failed to open decode codec context for watermarking";
                freeWatermark();
                return false;
            }
        }
    }
    mpEncoderCtx = avcodec_alloc_context3(pEncoder);
    if (!mpDecoderCtx || !mpEncoderCtx) {
        qDebug() << "tcClipExporter: failed to allocate codec contexts for watermarking";
        freeWatermark();
        return false;
    }
    AVRational frameTime{int(mlInterval90k), kRtpClock};
    av_reduce(&frameTime.num, &frameTime.den, frameTime.num, frameTime.den, 65535);
    mpEncoderCtx->width = aPicture.miWidth;
    mpEncoderCtx->height = aPicture.miHeight;
    mpEncoderCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    mpEncoderCtx->time_base = frameTime;
    mpEncoderCtx->framerate = av_inv_q(frameTime);
    mpEncoderCtx->sample_aspect_ratio = aPicture.mSar;
    mpEncoderCtx->qmax = qBound(1, miQuality, 31);
    mpEncoderCtx->thread_count = 0;
    int iPreference = miContainer;
    const char *pFormat = nullptr;
    QString strExtension;
    chooseContainer(AV_CODEC_ID_MPEG4, iPreference, pFormat, strExtension);
    const AVOutputFormat *pOutput = pFormat ? av_guess_format(pFormat, nullptr, nullptr) : nullptr;
    if (pOutput && (pOutput->flags & AVFMT_GLOBALHEADER))
        mpEncoderCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the container carries the encoder's headers
    if (avcodec_open2(mpEncoderCtx, pEncoder, nullptr) < 0) {
        qDebug() << "tcClipExporter: failed to open encode codec context for watermarking";
        freeWatermark();
        return false;
    }
    if (!mpFilterGraph && !buildWatermarkGraph(aPicture)) {
        freeWatermark();
        return false;
    }
    return true;
}

bool tcClipExporter::buildWatermarkGraph(const tsPicture &aPicture)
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
        const QByteArray abVid = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=%5/%6")
                                     .arg(aPicture.miWidth)
                                     .arg(aPicture.miHeight)
                                     .arg(plainYuv(aPicture.miFormat))
                                     .arg(kRtpClock)
                                     .arg(sar.num)
                                     .arg(sar.den)
                                     .toLatin1();
        const QByteArray abWmk = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4")
                                     .arg(mWatermarkImage.width())
                                     .arg(mWatermarkImage.height())
                                     .arg(int(AV_PIX_FMT_RGBA))
                                     .arg(kRtpClock)
                                     .toLatin1();
        if (avfilter_graph_create_filter(&mpSrcFilter, pBuffer, "vid", abVid.constData(), nullptr, mpFilterGraph) < 0 ||
            avfilter_graph_create_filter(&mpWmkFilter, pBuffer, "wmk", abWmk.constData(), nullptr, mpFilterGraph) < 0 ||
            avfilter_graph_create_filter(&mpSinkFilter, pSink, "out", nullptr, nullptr, mpFilterGraph) < 0) {
            qDebug() << "tcClipExporter: failed to create buffers for watermarking";
        } else {
            pOutVid->name = av_strdup("vid");
            pOutVid->filter_ctx = mpSrcFilter;
            pOutVid->next = pOutWmk;
            pOutWmk->name = av_strdup("wmk");
            pOutWmk->filter_ctx = mpWmkFilter;
            pIn->name = av_strdup("out");
            pIn->filter_ctx = mpSinkFilter;
            const int wmkHeight = qMax(2, aPicture.miHeight * miWmkScalePct / 100);
            const QByteArray abGraph =
                QStringLiteral("[wmk] scale=-1:%1 [wms]; [vid][wms] overlay=(%2%3):(%4%5) [ovl]; "
                               "[ovl] scale=%6:%7,format=yuv420p [out]")
                    .arg(wmkHeight)
                    .arg(mbWmkLeft ? QString() : QStringLiteral("main_w-overlay_w-"))
                    .arg(miWmkOffsetX)
                    .arg(mbWmkTop ? QString() : QStringLiteral("main_h-overlay_h-"))
                    .arg(miWmkOffsetY)
                    .arg(aPicture.miWidth)
                    .arg(aPicture.miHeight)
                    .toLatin1();
            qDebug() << "tcClipExporter: watermark graph" << abGraph;
            AVFilterInOut *pOutputs = pOutVid;
            AVFilterInOut *pInputs = pIn;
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
                mpWatermarkFrame->width = mWatermarkImage.width();
                mpWatermarkFrame->height = mWatermarkImage.height();
                if (av_frame_get_buffer(mpWatermarkFrame, 16) < 0) {
                    qDebug() << "tcClipExporter: failed to allocate watermark frame";
                    bOk = false;
                } else {
                    const int rowBytes = mWatermarkImage.width() * 4;
                    for (int y = 0; y < mWatermarkImage.height(); ++y)
                        memcpy(mpWatermarkFrame->data[0] + y * mpWatermarkFrame->linesize[0],
                               mWatermarkImage.constScanLine(y), size_t(rowBytes));
                }
            }
        }
    }
    // Descriptors not handed to the parser.
    if (pOutVid)
        pOutVid->next = nullptr;
    avfilter_inout_free(&pOutVid);
    avfilter_inout_free(&pOutWmk);
    avfilter_inout_free(&pIn);
    return bOk;
}

void tcClipExporter::freeWatermark()
{
    avcodec_free_context(&mpDecoderCtx);
    avcodec_free_context(&mpEncoderCtx);
    av_frame_free(&mpSourceFrame);
    av_frame_free(&mpWatermarkFrame);
    av_frame_free(&mpFilteredFrame);
    avfilter_graph_free(&mpFilterGraph);
    mpSrcFilter = mpWmkFilter = mpSinkFilter = nullptr;
}

// Decodes the packet; every picture the decoder gives back is overlaid, encoded and written.
// A decoder that needs more input writes nothing; a null packet drains the decoder.
void tcClipExporter::watermarkPacket(AVPacket *apPacket)
{
    int err = avcodec_send_packet(mpDecoderCtx, apPacket);
    if (err < 0 && err != AVERROR_EOF) {
        qDebug() << "tcClipExporter: failed to send packet to ffmpeg to decode for watermarking";
        return;
    }
    while ((err = avcodec_receive_frame(mpDecoderCtx, mpSourceFrame)) >= 0) {
        mpSourceFrame->pts = mpSourceFrame->best_effort_timestamp;
        filterAndEncode(mpSourceFrame);
        av_frame_unref(mpSourceFrame);
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        qDebug() << "tcClipExporter: did not receive frame from ffmpeg for watermarking";
    if (!apPacket) {
        filterAndEncode(nullptr);
        encodeFrame(nullptr);
    }
}

void tcClipExporter::filterAndEncode(AVFrame *apFrame)
{
    if (apFrame) {
        if (plainYuv(apFrame->format) != apFrame->format) {
            apFrame->format = plainYuv(apFrame->format);
            apFrame->color_range = AVCOL_RANGE_JPEG;
        }
        mpWatermarkFrame->pts = apFrame->pts;
        if (av_buffersrc_add_frame_flags(mpSrcFilter, apFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            qDebug() << "tcClipExporter: source buffer did not accept frame for watermarking";
            return;
        }
        if (av_buffersrc_add_frame_flags(mpWmkFilter, mpWatermarkFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            qDebug() << "tcClipExporter: watermark buffer did not accept frame";
            return;
        }
    } else {
        if (av_buffersrc_add_frame_flags(mpSrcFilter, nullptr, 0) < 0 ||
            av_buffersrc_add_frame_flags(mpWmkFilter, nullptr, 0) < 0)
            qDebug() << "tcClipExporter: watermark graph did not take the end of the frames";
    }
    int err;
    while ((err = av_buffersink_get_frame(mpSinkFilter, mpFilteredFrame)) >= 0) {
        encodeFrame(mpFilteredFrame);
        av_frame_unref(mpFilteredFrame);
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF)
        qDebug() << "tcClipExporter: did not receive frame from sink buffer after watermarking";
}

void tcClipExporter::encodeFrame(AVFrame *apFrame)
{
    if (apFrame) {
        qint64 pts = av_rescale_q(apFrame->pts, AVRational{1, kRtpClock}, mpEncoderCtx->time_base);
        if (mlLastEncodedPts != AV_NOPTS_VALUE && pts <= mlLastEncodedPts)
            pts = mlLastEncodedPts + 1;
        mlLastEncodedPts = pts;
        apFrame->pts = pts;
        apFrame->pict_type = AV_PICTURE_TYPE_NONE;
    }
    if (avcodec_send_frame(mpEncoderCtx, apFrame) < 0) {
        qDebug() << "tcClipExporter: failed to send frame to ffmpeg after watermarking";
        return;
    }
    AVPacket *pOut = av_packet_alloc();
    int err;
    while (pOut && (err = avcodec_receive_packet(mpEncoderCtx, pOut)) >= 0) {
        pOut->stream_index = mpVideoStream->index;
        av_packet_rescale_ts(pOut, mpEncoderCtx->time_base, mpVideoStream->time_base);
        if (mlLastVideoDts != AV_NOPTS_VALUE && pOut->dts <= mlLastVideoDts)
            pOut->pts = pOut->dts = mlLastVideoDts + 1;
        mlLastVideoDts = pOut->dts;
        if (writePacket(pOut, 0))
            ++mnFramesWritten;
        av_packet_unref(pOut);
    }
    av_packet_free(&pOut);
}

// ---------------------------------------------------------------------------
// End

void tcClipExporter::slot_endExport()
{
    endExport();
}

void tcClipExporter::releaseOutput()
{
    freeWatermark();
    av_packet_free(&mpPacket);
    if (mpIo) {
        avio_flush(mpIo);
        av_freep(&mpIo->buffer);
        avio_context_free(&mpIo);
    }
    if (mpFormatCtx)
        mpFormatCtx->pb = nullptr;
    mpVideoStream = mpAudioStream = nullptr;
    avformat_free_context(mpFormatCtx);
    mpFormatCtx = nullptr;
}

void tcClipExporter::endExport()
{
    if (mbEnded)
        return;
    mbEnded = true;
    {
        tcMutexLocker lock(&gCountMutex);
        --gnActiveExports;
    }
    QString strReason;
    QString strPath;
    bool bSuccess = false;

    if (mbNeedsInit) {
        strReason = QStringLiteral("Failed to initiate export");
    } else {
        if (!mbStarted && !mbBroken && !mabPendingKey.isEmpty())
            startWithPending(kDefaultInterval); // a clip of one frame: the interval was never seen
        mabPendingKey.clear();
        mlPendingAudio.clear();
        if (mbStarted) {
            if (mbWatermark)
                watermarkPacket(nullptr); // the frames still held by decoder and encoder
            const int err = av_write_trailer(mpFormatCtx);
            if (err < 0)
                qDebug() << "tcClipExporter: Error while writing trailer" << avError(err);
        }
    }
    releaseOutput();

    if (mpTempFile) {
        if (mnFramesWritten == 0) {
            qDebug() << "tcClipExporter: export ended without writing any frames, deleting temporary file...";
            mpTempFile->remove();
            strReason = QStringLiteral("Never received frames to write");
        } else {
            mpTempFile->flush();
            const QString strDir = destinationDir();
            if (!QDir().mkpath(strDir)) {
                qDebug().noquote() << QStringLiteral("tcClipExporter: failed to create dir at %1").arg(strDir);
                strReason = QStringLiteral("Failed to access export directory.");
                mpTempFile->setAutoRemove(false);
                if (mpPrivateDir)
                    mpPrivateDir->setAutoRemove(false);
            } else {
                strPath = QDir::cleanPath(strDir + QLatin1Char('/') + clipFileName());
                const QString strTemp = mpTempFile->fileName();
                bSuccess = mpTempFile->rename(strPath);
                mpTempFile->setAutoRemove(false);
                if (!bSuccess) {
                    qDebug().noquote() << QStringLiteral("tcClipExporter: failed to move %1 to target destination: %2")
                                    .arg(strTemp, strPath);
                    strReason = QStringLiteral("Failed to move temporary file to export directory.");
                    if (mpPrivateDir)
                        mpPrivateDir->setAutoRemove(false);
                }
            }
        }
        mpTempFile.reset();
    }
    mpPrivateDir.reset();
    emit sig_exportComplete(mstrSiteName, bSuccess, strReason, strPath);
}
