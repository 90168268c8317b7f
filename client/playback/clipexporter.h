#pragma once
// The clip writer: stores the encoded frames of one stream (H.264, H.265, MJPEG with G.711 µ-law audio)
// in a Matroska, AVI or MOV file, optionally re-encoded with a watermark, and moves the file into the
// export folder when the export ends. Also the path helpers around exports.
#include "exportsink.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVFilterContext;
struct AVFilterGraph;
class QTemporaryDir;
class QTemporaryFile;

// name + "_" + the time's ISO 8601 text with " " made "_" and ":" made "-"; the name is reduced to
// characters that are safe in a file name.
QString exportFileStem(const QString &astrName, const QDateTime &adtTime);
QString exportFilePath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime);
// exportFilePath, or the same with "(n)" appended for the smallest n at which nothing exists.
QString uniqueExportPath(const QString &astrFolder, const QString &astrName, const QDateTime &adtTime);
// A device-supplied name reduced to a safe file-name alphabet: no separators, no "..", no leading dot,
// no control or reserved characters; never empty.
QString safeExportName(const QString &astrName);

class tcClipExporter : public tcExportSink
{
    Q_OBJECT
public:
    explicit tcClipExporter(const QString &astrSiteName, QObject *apParent = nullptr);
    ~tcClipExporter() override;

    bool isEnded() const override { return mbEnded; }
    QString siteName() const { return mstrSiteName; }

    static int activeExports();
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

public slots:
    void slot_updateVideo(QByteArray aabVideoPkt, uint auiTimestamp, AVCodecID aeAVCodec,
                          qlonglong alFrameTime) override;
    void slot_updateAudio(QByteArray aabAudio) override;
    void slot_endExport() override;

signals:
    void sig_exportProgress(qint64 alProgress, QString astrStatus);
    void sig_exportComplete(QString astrSiteName, bool abSuccess, QString astrReason, QString astrPath);

private:
    struct tsPicture
    {
        int miWidth = 0, miHeight = 0, miFormat = -1;
        AVRational mSar{0, 1};
    };

    bool initExport(AVCodecID aeCodec);
    bool createTempFile();
    QString destinationDir() const;
    QString clipFileName() const;
    bool startOutput();
    bool startWithPending(qint64 alInterval);
    bool createOutput();
    bool addVideoStream(const tsPicture &aPicture);
    bool addAudioStream();
    bool openOutputFile();
    void writeVideo(const QByteArray &aabFrame, qint64 alPts90k, bool abKey, int anNal);
    void writeAudio(const QByteArray &aabAudio);
    bool writePacket(AVPacket *apPacket, int anNal);

    bool openWatermarkCodecs(const tsPicture &aPicture);
    bool buildWatermarkGraph(const tsPicture &aPicture);
    void watermarkPacket(AVPacket *apPacket);
    void filterAndEncode(AVFrame *apFrame);
    void encodeFrame(AVFrame *apFrame);
    void freeWatermark();
    void endExport();
    void releaseOutput();

    QString mstrSiteName;
    QString mstrExtension;
    std::unique_ptr<QTemporaryFile> mpTempFile;
    std::unique_ptr<QTemporaryDir> mpPrivateDir;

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
    bool mbBroken = false;  // the output could not be started; frames are dropped
    qint64 mnFramesWritten = 0;

    quint32 muiBaseTimestamp = 0;
    quint32 muiLastTimestamp = 0;
    qint64 mlPts90k = 0;      // running time of the current frame, 90 kHz
    qint64 mlInterval90k = 0; // nominal frame interval
    qint64 mlLastVideoDts = AV_NOPTS_VALUE;
    qint64 mlLastAudioDts = AV_NOPTS_VALUE;
    qint64 muiAudioBytes = 0;
    qint64 mlLastFrameTime = 0;

    QByteArray mabPendingKey; // first key frame, held until the frame interval is known
    int mnPendingKeyNal = 0;
    QList<QByteArray> mlPendingAudio;
    int mnPendingAudioBytes = 0;

    AVCodecContext *mpDecoderCtx = nullptr;
    AVCodecContext *mpEncoderCtx = nullptr;
    AVFrame *mpSourceFrame = nullptr;
    AVFrame *mpWatermarkFrame = nullptr;
    AVFrame *mpFilteredFrame = nullptr;
    AVFilterContext *mpSrcFilter = nullptr;
    AVFilterContext *mpWmkFilter = nullptr;
    AVFilterContext *mpSinkFilter = nullptr;
    AVFilterGraph *mpFilterGraph = nullptr;
    QImage mWatermarkImage;
    qint64 mlLastEncodedPts = AV_NOPTS_VALUE;
};
