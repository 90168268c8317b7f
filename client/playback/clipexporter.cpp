#include "clipexporter.h"

#include "blockingcall.h"
#include "exporterregistration.h"
#include "mutexlocker.h"
#include "rtspstreamer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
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
constexpr int kRtpClock = int(tcClipTiming::kClock);
constexpr int kAudioRate = 8000;
constexpr int kPendingAudioLimit = 10 * kAudioRate; // audio held while the frame interval is not known

QMutex gCountMutex;
std::atomic<int> gnActiveExports{0};
QSet<tcClipExporter *> gRunning; // under gCountMutex: the writers counted

QString avError(int anError)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(anError, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// A failed open of a new file found its name taken (Qt keeps the system's text of the open's error).
bool nameTaken(const QFile &aFile)
{
    return aFile.errorString() == qt_error_string(EEXIST);
}

// A new file "<stem>.part", or "<stem>.<n>.part" for the first n free: false with the system's reason.
bool openNewPart(const QString &astrStem, std::unique_ptr<QFile> &apFile, QString &astrError)
{
    for (int n = 0; n < 100; ++n) {
        const QString strName = n == 0 ? astrStem + QStringLiteral(".part")
                                       : QStringLiteral("%1.%2.part").arg(astrStem).arg(n);
        auto pFile = std::make_unique<QFile>(strName);
        // New only: the user's file mode (umask), never another writer's file.
        if (pFile->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            apFile = std::move(pFile);
            return true;
        }
        // The open's own error decides: another writer may have moved its file away since.
        astrError = pFile->errorString();
        if (!nameTaken(*pFile)) {
            qDebug() << "tcClipExporter: Error creating temporary file" << strName << astrError;
            return false;
        }
    }
    qDebug() << "tcClipExporter: Error creating temporary file" << astrStem;
    return false;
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
// aRate: the frame rate the parameter sets declare, 0/1 when they declare none.
bool probePicture(AVCodecID aeCodec, const QByteArray &aabFrame, int &anWidth, int &anHeight, int &anFormat,
                  AVRational &aSar, AVRational &aRate)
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
            aRate = pCtx->framerate.num > 0 && pCtx->framerate.den > 0 ? pCtx->framerate : AVRational{0, 1};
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

// The frame interval as a time base MPEG-4 and AVI accept.
AVRational intervalTime(qint64 alInterval90k)
{
    AVRational frameTime{int(alInterval90k), kRtpClock};
    av_reduce(&frameTime.num, &frameTime.den, frameTime.num, frameTime.den, 65535);
    return frameTime;
}

} // namespace

// ---------------------------------------------------------------------------
// Writer

tcClipExporter::tcClipExporter(const QString &astrSiteName, QObject *apParent)
    : tcExportSink(apParent), mstrExportDir(exportDir()), mdtStart(QDateTime::currentDateTime()),
      mstrSiteName(astrSiteName)
{
    tcMutexLocker lock(&gCountMutex);
    ++gnActiveExports;
    gRunning.insert(this);
}

tcClipExporter::~tcClipExporter()
{
    finishExport();
}

int tcClipExporter::activeExports()
{
    return gnActiveExports.load(std::memory_order_relaxed);
}

bool tcClipExporter::endAll(int aiWaitMs)
{
    QList<tcClipExporter *> lWriters;
    {
        tcMutexLocker lock(&gCountMutex);
        lWriters = gRunning.values();
    }
    for (tcClipExporter *pWriter : lWriters) {
        bool bRunning = false;
        {
            tcMutexLocker lock(&gCountMutex);
            bRunning = gRunning.contains(pWriter); // an earlier end may have released it
        }
        if (bRunning)
            pWriter->endExport();
    }
    // What the ends report is delivered here, also when every clip finished at once.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (activeExports() > 0) {
        QElapsedTimer waited;
        waited.start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (activeExports() <= 0 || waited.hasExpired(aiWaitMs))
                loop.quit();
        });
        poll.start(20);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (activeExports() > 0)
        qWarning().noquote() << QStringLiteral("tcClipExporter: %1 export(s) not finished after %2 ms")
                                    .arg(activeExports())
                                    .arg(aiWaitMs);
    return activeExports() <= 0;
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

qint64 tcClipExporter::frameIntervalMs() const
{
    return (mTiming.isFixed() ? mTiming.interval() : tcClipTiming::kDefaultInterval) * 1000 / kRtpClock;
}

qint64 tcClipExporter::videoSpanMs() const
{
    return mnFramesWritten > 0 ? mlLastFrameTime + frameIntervalMs() : 0;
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

QString tcClipExporter::keptClipText(const QString &astrPath)
{
    return QStringLiteral(" The finished clip stays at %1").arg(QDir::toNativeSeparators(astrPath));
}

QString tcClipExporter::writeFailureReason(const QString &astrCause)
{
    return QStringLiteral("Failed to write clip: %1").arg(astrCause);
}

// The file is written under a hidden name next to where it ends up ("." + clip name + ".part"), so
// a crash leaves it there, named and readable as far as written. A private folder serves when the
// destination cannot be made. astrError: the folder and the system's reason when no file could be made.
bool tcClipExporter::createTempFile(QString &astrError)
{
    QString strDir = destinationDir();
    QString strPrefix = QStringLiteral(".");
    QString strCause;
    if (!QDir().mkpath(strDir)) {
        mpPrivateDir = std::make_unique<QTemporaryDir>();
        if (!mpPrivateDir->isValid()) {
            astrError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(QDir::tempPath()), mpPrivateDir->errorString());
            qDebug() << "tcClipExporter: Error creating temporary file" << astrError;
            return false;
        }
        strDir = mpPrivateDir->path();
        strPrefix.clear();
    }
    if (!openNewPart(strDir + QLatin1Char('/') + strPrefix + clipFileName(), mpTempFile, strCause)) {
        astrError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(strDir), strCause);
        return false;
    }
    return true;
}

// Moves the closed clip to its final name; the move itself refuses a name that anything holds, and
// nothing is ever copied over it. A clip in the private folder, on another file system, is first
// copied into a new hidden file beside the final name. astrKept: where the clip is when this fails;
// astrCause: the system's reason.
bool tcClipExporter::moveClip(const QString &astrDir, const QString &astrFinal, QString &astrKept, QString &astrCause)
{
    int err = moveToFreeName(astrKept, astrFinal);
    if (err == EXDEV) {
        std::unique_ptr<QFile> pStaged;
        if (!openNewPart(astrDir + QStringLiteral("/.") + clipFileName(), pStaged, astrCause))
            return false;
        err = copyFileInto(astrKept, pStaged->handle());
        pStaged->close();
        if (err != 0) {
            pStaged->remove();
            astrCause = qt_error_string(err);
            return false;
        }
        QFile::remove(astrKept);
        astrKept = pStaged->fileName();
        err = moveToFreeName(astrKept, astrFinal);
    }
    if (err != 0)
        astrCause = qt_error_string(err);
    return err == 0;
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

bool tcClipExporter::addVideoStream(const tsStart &aStart, bool abWatermark)
{
    const tsPicture &aPicture = aStart.mPicture;
    mpVideoStream = avformat_new_stream(mpFormatCtx, nullptr);
    if (!mpVideoStream) {
        qDebug() << "tcClipExporter: Could not create video stream";
        return false;
    }
    mpVideoStream->id = 0;
    const AVRational frameTime = intervalTime(mTiming.interval());
    if (miContainer == 1)
        mpVideoStream->time_base = frameTime; // AVI counts frames
    else if (miContainer == 2)
        mpVideoStream->time_base = AVRational{1, kRtpClock};
    else
        mpVideoStream->time_base = AVRational{1, 1000};
    mpVideoStream->avg_frame_rate = av_inv_q(frameTime);
    AVCodecParameters *par = mpVideoStream->codecpar;
    if (abWatermark) {
        if (avcodec_parameters_copy(par, aStart.mpParams) < 0) {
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
    const QByteArray &abParamSets = aStart.mabParamSets;
    if ((meOutputCodec == AV_CODEC_ID_H264 || meOutputCodec == AV_CODEC_ID_HEVC) && !abParamSets.isEmpty()) {
        // Annex-B parameter sets: the muxers build avcC/hvcC from them.
        par->extradata = static_cast<uint8_t *>(av_mallocz(size_t(abParamSets.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) {
            qDebug() << "tcClipExporter: Could not allocate parameters for video codec.";
            return false;
        }
        memcpy(par->extradata, abParamSets.constData(), size_t(abParamSets.size()));
        par->extradata_size = abParamSets.size();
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

// I/O of the muxer onto the temporary file; the first failed write keeps its cause.
int tcClipExporter::ioWrite(void *apOpaque, uint8_t *apBuf, int anSize)
{
    auto *pSelf = static_cast<tcClipExporter *>(apOpaque);
    qint64 done = 0;
    while (done < anSize) {
        // A short write is tried again: the second attempt tells the cause (a full disk, a size limit).
        const qint64 n = pSelf->mpTempFile->write(reinterpret_cast<const char *>(apBuf) + done, anSize - done);
        if (n <= 0) {
            if (pSelf->mstrIoError.isEmpty())
                pSelf->mstrIoError = pSelf->mpTempFile->errorString();
            return AVERROR(EIO);
        }
        done += n;
    }
    return anSize;
}

int tcClipExporter::ioRead(void *apOpaque, uint8_t *apBuf, int anSize)
{
    QFile *pFile = static_cast<tcClipExporter *>(apOpaque)->mpTempFile.get();
    const qint64 n = pFile->read(reinterpret_cast<char *>(apBuf), anSize);
    return n > 0 ? int(n) : (n == 0 ? AVERROR_EOF : AVERROR(EIO));
}

int64_t tcClipExporter::ioSeek(void *apOpaque, int64_t anOffset, int anWhence)
{
    QFile *pFile = static_cast<tcClipExporter *>(apOpaque)->mpTempFile.get();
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

// The cause of a failed muxer call: the file's own error when a write failed, else FFmpeg's text.
QString tcClipExporter::ioCause(int anError) const
{
    return mstrIoError.isEmpty() ? avError(anError) : mstrIoError;
}

bool tcClipExporter::openOutputFile()
{
    if (mpFormatCtx->oformat->flags & AVFMT_NOFILE)
        return true;
    constexpr int kIoBuffer = 1 << 16;
    auto *pBuffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    mpIo = pBuffer ? avio_alloc_context(pBuffer, kIoBuffer, 1, this, ioRead, ioWrite, ioSeek) : nullptr;
    if (!mpIo) {
        av_free(pBuffer);
        qDebug() << "tcClipExporter: Could not open file " << mpTempFile->fileName();
        return false;
    }
    mpFormatCtx->pb = mpIo;
    // Packets reach the file within a second even while one stream is silent (a capture killed
    // then keeps what it had); Matroska closes its clusters as often.
    mpFormatCtx->max_interleave_delta = AV_TIME_BASE;
    AVDictionary *pOptions = nullptr;
    if (miContainer == 0)
        av_dict_set(&pOptions, "cluster_time_limit", "1000", 0);
    int err = avformat_write_header(mpFormatCtx, &pOptions);
    av_dict_free(&pOptions);
    if (err >= 0) {
        avio_flush(mpIo);
        err = mpIo->error;
    }
    if (err < 0) {
        qDebug().noquote() << QCoreApplication::translate("tcClipExporter", "tcClipExporter: Failed to write stream header: %1")
                        .arg(ioCause(err));
        if (!mstrIoError.isEmpty())
            failWrite(mstrIoError);
        return false;
    }
    return true;
}

// Probes the first key frame (picture, declared rate), fixes the frame interval, opens the watermark's
// codecs when asked, then the output (temporary file, streams, header), and writes the held frames
// of a remux. Runs on the writer's worker thread while mbPreparing: decoding a key frame takes tens
// of milliseconds, and creating and writing files may wait on a busy disk.
void tcClipExporter::prepareStart(tsStart &aStart, const QByteArray &aabKey, const tsWatermarkSettings *apWatermark,
                                  bool abGlobalHeader)
{
    const AVCodecID aeCodec = meSourceCodec;
    aStart.mabParamSets =
        scanAccessUnit(aeCodec, reinterpret_cast<const uint8_t *>(aabKey.constData()), aabKey.size() - kPadding)
            .mabParamSets;
    tsPicture &picture = aStart.mPicture;
    if (!probePicture(aeCodec, aabKey, picture.miWidth, picture.miHeight, picture.miFormat, picture.mSar,
                      picture.mRate)) {
        qDebug() << "tcClipExporter: could not read the picture size of the first key frame";
        picture.miWidth = 640;
        picture.miHeight = 480;
        picture.miFormat = AV_PIX_FMT_YUV420P;
    }
    aStart.mlDeclared = picture.mRate.num > 0 && av_q2d(picture.mRate) >= 1 && av_q2d(picture.mRate) <= 240
                            ? av_rescale(kRtpClock, picture.mRate.den, picture.mRate.num)
                            : 0;
    mTiming.fix(aStart.mlDeclared);
    qDebug().noquote() << QStringLiteral("tcClipExporter: frame interval %1 (declared %2)")
                              .arg(mTiming.interval())
                              .arg(aStart.mlDeclared);
    if (apWatermark) {
        auto pWatermark = std::make_unique<tcClipWatermark>();
        if (pWatermark->open(*apWatermark, aeCodec, picture, intervalTime(mTiming.interval()), abGlobalHeader) &&
            (aStart.mpParams = avcodec_parameters_alloc()) &&
            avcodec_parameters_from_context(aStart.mpParams, pWatermark->encoder()) >= 0)
            aStart.mpWatermark = std::move(pWatermark);
    }
    aStart.mbOpened = startOutput(aStart, aStart.mpParams != nullptr);
}

// Writes held frames and audio of a remux (on the worker while mbPreparing).
void tcClipExporter::writeHeld(const QList<tsPendingFrame> &alFrames, const QList<QByteArray> &alAudio)
{
    for (const tsPendingFrame &f : alFrames)
        writeFrame(f.mabData, f.muiStamp, f.mbKey, f.mnNal);
    for (const QByteArray &abAudio : alAudio)
        writeAudio(abAudio);
}

// Temporary file, container, streams (real picture size, parameter sets or the watermark encoder's)
// and header.
bool tcClipExporter::startOutput(tsStart &aStart, bool abWatermark)
{
    meOutputCodec = abWatermark ? AV_CODEC_ID_MPEG4 : meSourceCodec;
    if (!createOutput())
        return false;
    if (!createTempFile(aStart.mstrOpenError))
        return false;
    if (!addVideoStream(aStart, abWatermark))
        return false;
    if (!addAudioStream()) {
        qWarning() << "tcClipExporter: error adding audio stream";
        mpAudioStream = nullptr;
    }
    return openOutputFile();
}

void tcClipExporter::startWatermarkThread()
{
    mpWatermarkWorker = new tcWatermarkWorker;
    mpWatermarkThread = new QThread;
    mpWatermarkThread->setObjectName(QStringLiteral("clip writer"));
    mpWatermarkWorker->moveToThread(mpWatermarkThread);
    connect(mpWatermarkWorker, &tcWatermarkWorker::sig_encoded, this, &tcClipExporter::takeEncoded,
            Qt::QueuedConnection);
    connect(mpWatermarkWorker, &tcWatermarkWorker::sig_finished, this, &tcClipExporter::finishExport,
            Qt::QueuedConnection);
    mpWatermarkThread->start();
}

// Muxes what the watermark worker has encoded so far.
void tcClipExporter::takeEncoded()
{
    if (!mpWatermarkWorker || !mbStarted || !mpFormatCtx)
        return;
    const QList<tsEncodedFrame> lFrames = mpWatermarkWorker->takeEncoded();
    AVPacket *pPacket = av_packet_alloc();
    for (const tsEncodedFrame &f : lFrames) {
        if (!pPacket || !mstrFailure.isEmpty())
            break;
        av_packet_unref(pPacket);
        if (!wrapBytes(pPacket, f.mabData, f.mabData.size()))
            continue;
        pPacket->pts = f.mlPts;
        pPacket->dts = f.mlDts;
        if (f.mbKey)
            pPacket->flags |= AV_PKT_FLAG_KEY;
        pPacket->stream_index = mpVideoStream->index;
        av_packet_rescale_ts(pPacket, mWatermarkTime, mpVideoStream->time_base);
        if (mlLastVideoDts != AV_NOPTS_VALUE && pPacket->dts <= mlLastVideoDts)
            pPacket->pts = pPacket->dts = mlLastVideoDts + 1;
        mlLastVideoDts = pPacket->dts;
        if (writePacket(pPacket, 0))
            ++mnFramesWritten;
    }
    av_packet_free(&pPacket);
    if (!mstrFailure.isEmpty() && !mbEnding)
        endExport();
}

// abDrain: the frames still in decoder and encoder are written first (a blocking call).
void tcClipExporter::stopWatermark(bool abDrain)
{
    if (!mpWatermarkWorker)
        return;
    tcWatermarkWorker *pWorker = mpWatermarkWorker;
    if (abDrain) {
        tnThreads::runAndWait(pWorker, [pWorker] { pWorker->finish(); });
        takeEncoded();
    }
    mnUnusable += pWorker->failures();
    mpWatermarkThread->quit();
    mpWatermarkThread->wait();
    delete mpWatermarkThread;
    mpWatermarkThread = nullptr;
    delete pWorker;
    mpWatermarkWorker = nullptr;
}

// Once the frame interval can be fixed: the start is prepared on the worker, without blocking, and
// committed when it is done. abWait: the preparation is waited for.
void tcClipExporter::startWithPending(bool abWait)
{
    if (!mbPreparing) {
        auto pStart = std::make_shared<tsStart>();
        tsWatermarkSettings settings;
        settings.mstrImageFile = mstrWatermarkFile;
        settings.miQuality = miQuality;
        settings.miScalePct = miWmkScalePct;
        settings.miOffsetX = miWmkOffsetX;
        settings.miOffsetY = miWmkOffsetY;
        settings.mbLeft = mbWmkLeft;
        settings.mbTop = mbWmkTop;
        // The encoder writes its headers once for the container when the container wants them so.
        int iPreference = miContainer;
        const char *pFormat = nullptr;
        QString strExtension;
        chooseContainer(AV_CODEC_ID_MPEG4, iPreference, pFormat, strExtension);
        const AVOutputFormat *pOutput = pFormat ? av_guess_format(pFormat, nullptr, nullptr) : nullptr;
        const bool bGlobalHeader = pOutput && (pOutput->flags & AVFMT_GLOBALHEADER);
        startWatermarkThread();
        mpStart = pStart;
        mbPreparing = true;
        tcWatermarkWorker *pWorker = mpWatermarkWorker;
        tcClipExporter *pSelf = this;
        const QByteArray abKey = mlPendingFrames.first().mabData;
        const bool bWatermark = mbWatermark;
        // A remux's held frames and audio are written there too; a watermark's go to its encoder
        // once the start is committed.
        const QList<tsPendingFrame> lFrames = bWatermark ? QList<tsPendingFrame>() : mlPendingFrames;
        const QList<QByteArray> lAudio = bWatermark ? QList<QByteArray>() : mlPendingAudio;
        mnHandedFrames = lFrames.size();
        mnHandedAudio = lAudio.size();
        tnThreads::post(pWorker, [=] {
            pSelf->prepareStart(*pStart, abKey, bWatermark ? &settings : nullptr, bGlobalHeader);
            if (pStart->mbOpened)
                pSelf->writeHeld(lFrames, lAudio);
            if (pStart->mpWatermark)
                pWorker->setWatermark(std::move(pStart->mpWatermark));
            pStart->mbReady = true;
            tnThreads::post(pSelf, [pSelf] { pSelf->startPrepared(); });
        });
    }
    if (abWait)
        waitPrepared();
}

// What came while the worker wrote goes to it as well, so that the GUI thread takes over the output
// with nothing held; a few rounds at most.
bool tcClipExporter::handOnHeld()
{
    constexpr int kMaxRounds = 4;
    if (mnHandRounds >= kMaxRounds ||
        (mlPendingFrames.size() <= mnHandedFrames && mlPendingAudio.size() <= mnHandedAudio))
        return false;
    ++mnHandRounds;
    auto pStart = std::make_shared<tsStart>();
    pStart->mbOpened = true;
    mpStart = pStart;
    mbPreparing = true;
    tcClipExporter *pSelf = this;
    const QList<tsPendingFrame> lFrames = mlPendingFrames.mid(mnHandedFrames);
    const QList<QByteArray> lAudio = mlPendingAudio.mid(mnHandedAudio);
    mnHandedFrames = mlPendingFrames.size();
    mnHandedAudio = mlPendingAudio.size();
    tnThreads::post(mpWatermarkWorker, [=] {
        pSelf->writeHeld(lFrames, lAudio);
        pStart->mbReady = true;
        tnThreads::post(pSelf, [pSelf] { pSelf->startPrepared(); });
    });
    return true;
}

// Waits until the worker has prepared the start (unless it is done already), then commits it.
// abHandOn: what came meanwhile may go to the worker in another round instead.
void tcClipExporter::waitPrepared(bool abHandOn)
{
    if (!mbPreparing)
        return;
    if (!mpStart->mbReady)
        tnThreads::runAndWait(mpWatermarkWorker, [] {});
    mbPreparing = false;
    const std::shared_ptr<tsStart> pStart = std::move(mpStart);
    if (abHandOn && pStart->mbOpened && !mbWatermark && mstrFailure.isEmpty() && handOnHeld())
        return;
    commitStart(*pStart);
}

// The worker has prepared the start: commit it, and go on with an end that came meanwhile.
void tcClipExporter::startPrepared()
{
    if (!mbPreparing)
        return;
    waitPrepared(true);
    if (mbPreparing)
        return; // another round on the worker
    if (mbEnding && mpWatermarkWorker && mstrFailure.isEmpty()) {
        tcWatermarkWorker *pWorker = mpWatermarkWorker;
        tnThreads::post(pWorker, [pWorker] { pWorker->finish(); });
    } else if (mbEnding || !mstrFailure.isEmpty()) {
        mbEnding = false;
        endExport();
    }
}

// Takes over the output the worker opened (the frame interval fixed from the rate the parameter sets
// declare, checked against the first gaps) and writes what came while it was prepared.
void tcClipExporter::commitStart(tsStart &aStart)
{
    if (mbWatermark && !aStart.mpParams) {
        stopWatermark(false);
        mbWatermark = false;
        qWarning() << "tcClipExporter: error initializing watermarking";
    }
    if (!mbWatermark)
        retireWorker(); // a remux needs the worker no longer
    mWatermarkTime = intervalTime(mTiming.interval());
    const QList<tsPendingFrame> lFrames = std::exchange(mlPendingFrames, {});
    const QList<QByteArray> lAudio = std::exchange(mlPendingAudio, {});
    mnPendingAudioBytes = 0;
    if (!aStart.mbOpened) {
        if (mstrFailure.isEmpty())
            mstrFailure = QStringLiteral("Failed to initiate export") +
                          (aStart.mstrOpenError.isEmpty() ? QString() : QStringLiteral(": ") + aStart.mstrOpenError);
        mnUnusable += lFrames.size();
        return;
    }
    mbStarted = true;
    writeHeld(lFrames.mid(mnHandedFrames), lAudio.mid(mnHandedAudio));
}

// Asks the worker's thread to end without waiting for it here; it is joined when the clip ends.
void tcClipExporter::retireWorker()
{
    if (!mpWatermarkWorker)
        return;
    joinRetiredWorker();
    mnUnusable += mpWatermarkWorker->failures();
    mpRetiredWorker = std::exchange(mpWatermarkWorker, nullptr);
    mpRetiredThread = std::exchange(mpWatermarkThread, nullptr);
    mpRetiredThread->quit();
}

void tcClipExporter::joinRetiredWorker()
{
    if (!mpRetiredThread)
        return;
    mpRetiredThread->wait();
    delete mpRetiredThread;
    mpRetiredThread = nullptr;
    delete mpRetiredWorker;
    mpRetiredWorker = nullptr;
}

// ---------------------------------------------------------------------------
// Frames

void tcClipExporter::slot_updateVideo(QByteArray aabVideoPkt, uint auiTimestamp, AVCodecID aeAVCodec,
                                      qlonglong alFrameTime)
{
    if (mbEnded || mbEnding)
        return;
    if (mbPreparing && mpStart->mbReady)
        startPrepared(); // its queued notice may come later
    if (mbNeedsInit && !initExport(aeAVCodec)) {
        endExport();
        deleteLater();
        qWarning() << "tcClipExporter: failed to initialize";
        return;
    }
    if (aabVideoPkt.isEmpty()) {
        endExport();
        if (mbEnding)
            mbDeleteWhenDone = true;
        else
            deleteLater();
        return;
    }
    if (mlSpanMs > 0 && alFrameTime >= mlSpanMs) {
        endExport(); // the recorder sends on past the span's end
        return;
    }
    if (aeAVCodec != meSourceCodec ||
        (meSourceCodec != AV_CODEC_ID_H264 && meSourceCodec != AV_CODEC_ID_HEVC && meSourceCodec != AV_CODEC_ID_MJPEG)) {
        qWarning() << "tcClipExporter: Unsupported codec ID in slot_updateVideo; was the codec changed after init?";
        ++mnUnusable;
        return;
    }
    const int nSize = aabVideoPkt.size() - kPadding;
    if (nSize <= 0) {
        qDebug() << "tcClipExporter: empty video frame dropped";
        ++mnUnusable;
        return;
    }
    const tsUnitScan scan =
        scanAccessUnit(meSourceCodec, reinterpret_cast<const uint8_t *>(aabVideoPkt.constData()), nSize);
    if (mbWaitKeyFrame) {
        if (!scan.mbKey) {
            ++mnBeforeKey;
            return;
        }
        if (meSourceCodec != AV_CODEC_ID_MJPEG && scan.mabParamSets.isEmpty()) {
            // The file's header needs the parameter sets: the clip starts at a key frame that has them.
            qDebug() << "tcClipExporter: key frame without parameter sets, waiting for the next one";
            ++mnBeforeKey;
            return;
        }
        mbWaitKeyFrame = false;
        mlKeyFrameTime = alFrameTime;
    }
    if (mbPreparing) {
        mlPendingFrames.append({aabVideoPkt, auiTimestamp, scan.mbKey, scan.miFirstType});
    } else if (!mTiming.isFixed()) {
        mlPendingFrames.append({aabVideoPkt, auiTimestamp, scan.mbKey, scan.miFirstType});
        mTiming.observe(auiTimestamp);
        if (mTiming.hasEnoughGaps())
            startWithPending(false);
    } else {
        writeFrame(aabVideoPkt, auiTimestamp, scan.mbKey, scan.miFirstType);
    }
    if (!mbPreparing && !mstrFailure.isEmpty()) {
        endExport();
        return;
    }
    if (!mbLiveCapture)
        emit sig_exportProgress(alFrameTime - mlLastFrameTime, QString());
    mlLastFrameTime = alFrameTime;
}

// Jumps and steps back of the time stamps continue at the frame interval; the first of each is logged.
void tcClipExporter::writeFrame(const QByteArray &aabFrame, quint32 auiStamp, bool abKey, int anNal)
{
    const tcClipTiming::tsCounters before = mTiming.counters();
    const qint64 lPts = mTiming.next(auiStamp);
    const tcClipTiming::tsCounters &after = mTiming.counters();
    if (before.mnJumps == 0 && after.mnJumps == 1)
        qDebug().noquote() << QStringLiteral("tcClipExporter: time stamp jumped ahead by %1 s; continuing at the frame interval")
                                  .arg(double(after.mlSkipped + mTiming.interval()) / kRtpClock, 0, 'f', 3);
    if (before.mnStepsBack == 0 && after.mnStepsBack == 1)
        qDebug() << "tcClipExporter: time stamp went back; continuing at the frame interval";
    writeVideo(aabFrame, lPts, abKey, anNal);
}

// anNal: the NAL type of a video frame (0 for MJPEG and re-encoded frames), -1 for audio. A write
// that fails on the file ends the clip; a packet the muxer refuses is counted.
bool tcClipExporter::writePacket(AVPacket *apPacket, int anNal)
{
    if (!mstrFailure.isEmpty())
        return false;
    const int err = av_interleaved_write_frame(mpFormatCtx, apPacket);
    if (err < 0) {
        if (anNal < 0)
            qDebug() << "tcClipExporter: Error while writing audio frame";
        else
            qDebug().noquote() << QStringLiteral("tcClipExporter: Error while writing video frame with NAL %1").arg(anNal);
        qDebug().noquote() << ioCause(err);
        if (!mstrIoError.isEmpty() || (mpIo && mpIo->error < 0))
            failWrite(ioCause(err));
        else if (anNal >= 0)
            ++mnRefused;
        return false;
    }
    return true;
}

void tcClipExporter::failWrite(const QString &astrCause)
{
    if (!mstrFailure.isEmpty())
        return;
    mstrFailure = writeFailureReason(astrCause);
    mbWriteFailed = true;
    qWarning().noquote() << QStringLiteral("tcClipExporter: %1: %2").arg(mstrSiteName, mstrFailure);
}

void tcClipExporter::writeVideo(const QByteArray &aabFrame, qint64 alPts90k, bool abKey, int anNal)
{
    if (!mstrFailure.isEmpty())
        return;
    if (!mpPacket && !(mpPacket = av_packet_alloc()))
        return;
    av_packet_unref(mpPacket);
    if (!wrapBytes(mpPacket, aabFrame, aabFrame.size() - kPadding))
        return;
    mpPacket->pts = mpPacket->dts = alPts90k;
    mpPacket->duration = mTiming.interval();
    mpPacket->time_base = AVRational{1, kRtpClock};
    if (abKey)
        mpPacket->flags |= AV_PKT_FLAG_KEY;
    if (mbWatermark && mpWatermarkWorker) {
        tcWatermarkWorker *pWorker = mpWatermarkWorker;
        const QByteArray abFrame = aabFrame;
        const int nSize = aabFrame.size() - kPadding;
        tnThreads::post(pWorker, [pWorker, abFrame, nSize, alPts90k, abKey] {
            pWorker->encode(abFrame, nSize, alPts90k, abKey);
        });
    } else if (!mbWatermark) {
        mpPacket->stream_index = mpVideoStream->index;
        av_packet_rescale_ts(mpPacket, AVRational{1, kRtpClock}, mpVideoStream->time_base);
        if (mlLastVideoDts != AV_NOPTS_VALUE && mpPacket->dts <= mlLastVideoDts)
            mpPacket->pts = mpPacket->dts = mlLastVideoDts + 1;
        mlLastVideoDts = mpPacket->dts;
        if (writePacket(mpPacket, qMax(0, anNal)))
            ++mnFramesWritten;
    }
    // What was written reaches the file about once a second.
    if (alPts90k - mlLastFlush90k >= kRtpClock && mstrFailure.isEmpty() && mpIo) {
        mlLastFlush90k = alPts90k;
        avio_flush(mpIo);
        if (mpIo->error < 0)
            failWrite(ioCause(mpIo->error));
    }
}

void tcClipExporter::slot_updateAudio(QByteArray aabAudio)
{
    if (mbWaitKeyFrame || mbEnded || mbEnding || aabAudio.isEmpty())
        return;
    if (mlSpanMs > 0) {
        // Sound ends with the span too, counted from the clip's first frame.
        const qint64 left = (mlSpanMs - mlKeyFrameTime) * kAudioRate / 1000 - mlAudioTaken;
        if (left <= 0)
            return;
        if (aabAudio.size() > left)
            aabAudio.truncate(int(left));
    }
    mlAudioTaken += aabAudio.size();
    if (mbPreparing || !mbStarted) {
        mlPendingAudio.append(aabAudio);
        mnPendingAudioBytes += aabAudio.size();
        // Long audio without enough video frames: the clip starts with what it has.
        if (mnPendingAudioBytes > kPendingAudioLimit && !mlPendingFrames.isEmpty() && !mbPreparing)
            startWithPending(false);
        return;
    }
    writeAudio(aabAudio);
    if (!mstrFailure.isEmpty())
        endExport();
}

// Audio time stamps count samples (one byte each), in the audio stream's own time base.
void tcClipExporter::writeAudio(const QByteArray &aabAudio)
{
    if (!mpAudioStream || !mstrFailure.isEmpty())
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
// End

void tcClipExporter::slot_endExport()
{
    endExport();
}

void tcClipExporter::releaseOutput()
{
    stopWatermark(false);
    joinRetiredWorker();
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

void tcClipExporter::logSummary() const
{
    const tcClipTiming::tsCounters &c = mTiming.counters();
    qDebug().noquote() << QStringLiteral("tcClipExporter: %1: %2 frames written; not written: %3 before the first key "
                                         "frame, %4 unusable, %5 refused by the muxer; %6 jumps ahead (%7 s left out), "
                                         "%8 steps back")
                              .arg(mstrSiteName)
                              .arg(mnFramesWritten)
                              .arg(mnBeforeKey)
                              .arg(mnUnusable)
                              .arg(mnRefused)
                              .arg(c.mnJumps)
                              .arg(double(c.mlSkipped) / kRtpClock, 0, 'f', 3)
                              .arg(c.mnStepsBack);
}

// With a watermark worker the end waits for it to prepare and drain, without blocking: it finishes on its signal.
void tcClipExporter::endExport()
{
    if (mbEnded || mbEnding)
        return;
    if (mbPreparing && !mbWatermark)
        waitPrepared(); // one key frame's probe: the remux ends at once, as its callers expect
    if (mbPreparing) {
        mbEnding = true; // goes on once the start is prepared
        return;
    }
    if (mpWatermarkWorker && mstrFailure.isEmpty()) {
        mbEnding = true;
        tcWatermarkWorker *pWorker = mpWatermarkWorker;
        tnThreads::post(pWorker, [pWorker] { pWorker->finish(); });
        return;
    }
    finishExport();
}

void tcClipExporter::finishExport()
{
    if (mbEnded)
        return;
    mbEnded = true;
    {
        tcMutexLocker lock(&gCountMutex);
        --gnActiveExports;
        gRunning.remove(this);
    }
    QString strReason;
    QString strPath;
    bool bSuccess = false;

    if (mbNeedsInit) {
        strReason = QStringLiteral("Failed to initiate export");
    } else {
        if (mbPreparing)
            waitPrepared();
        else if (!mbStarted && mstrFailure.isEmpty() && !mlPendingFrames.isEmpty())
            startWithPending(true); // a short clip: fewer gaps than the interval asks for
        if (mbStarted) {
            stopWatermark(mstrFailure.isEmpty()); // the frames still held by decoder and encoder
            if (mstrFailure.isEmpty()) {
                int err = av_write_trailer(mpFormatCtx);
                if (err >= 0 && mpIo) {
                    avio_flush(mpIo);
                    err = mpIo->error;
                }
                if (err < 0) {
                    qDebug() << "tcClipExporter: Error while writing trailer" << ioCause(err);
                    failWrite(ioCause(err));
                }
            }
        }
    }
    releaseOutput();
    logSummary();

    if (mpTempFile) {
        if (mpTempFile->isOpen() && !mpTempFile->flush())
            failWrite(mpTempFile->errorString());
        mpTempFile->close();
        const QString strWriteFailure = mbWriteFailed ? mstrFailure : QString();
        if (mnFramesWritten == 0) {
            qDebug() << "tcClipExporter: export ended without writing any frames, deleting temporary file...";
            mpTempFile->remove();
            strReason = strWriteFailure.isEmpty() ? QStringLiteral("Never received frames to write") : strWriteFailure;
        } else {
            const QString strDir = destinationDir();
            if (!QDir().mkpath(strDir)) {
                qDebug().noquote() << QStringLiteral("tcClipExporter: failed to create dir at %1; the clip stays at %2")
                                          .arg(strDir, mpTempFile->fileName());
                strReason = QStringLiteral("Failed to access export directory.") + keptClipText(mpTempFile->fileName());
                if (mpPrivateDir)
                    mpPrivateDir->setAutoRemove(false);
            } else {
                // A clip cut short by a failed write is kept under its name too; the reason tells.
                strPath = QDir::cleanPath(strDir + QLatin1Char('/') + clipFileName());
                QString strKept = mpTempFile->fileName();
                QString strCause;
                bSuccess = moveClip(strDir, strPath, strKept, strCause);
                if (!bSuccess) {
                    qDebug().noquote() << QStringLiteral("tcClipExporter: failed to move %1 to target destination: %2: %3")
                                              .arg(strKept, strPath, strCause);
                    strReason = QStringLiteral("Failed to move temporary file to export directory: %1.").arg(strCause) +
                                keptClipText(strKept);
                    if (mpPrivateDir && strKept.startsWith(mpPrivateDir->path() + QLatin1Char('/')))
                        mpPrivateDir->setAutoRemove(false);
                }
            }
            if (!strWriteFailure.isEmpty()) {
                bSuccess = false;
                strReason = strWriteFailure;
            }
        }
        mpTempFile.reset();
    } else if (strReason.isEmpty()) {
        // No output was opened: no key frame came, or the start failed.
        strReason = mstrFailure.isEmpty() ? QStringLiteral("Never received frames to write") : mstrFailure;
    }
    mpPrivateDir.reset();
    if (!bSuccess)
        qDebug().noquote() << QStringLiteral("tcClipExporter: %1 ended: %2").arg(mstrSiteName, strReason);
    emit sig_exportComplete(mstrSiteName, bSuccess, strReason, strPath);
    if (mbDeleteWhenDone)
        deleteLater();
}
