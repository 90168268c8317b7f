#pragma once
// Elementary streams made by ffmpeg at test time, split into access units as the stream engine hands
// them to an export (four-byte start codes, 64 padding bytes), and ffprobe's view of a written clip.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tnClipFixture {

inline bool run(const QString &astrProgram, const QStringList &alArgs, QByteArray *apOut = nullptr,
                QByteArray *apErr = nullptr, int anTimeoutMs = 120000)
{
    QProcess p;
    p.start(astrProgram, alArgs);
    if (!p.waitForFinished(anTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (apOut)
        *apOut = p.readAllStandardOutput();
    if (apErr)
        *apErr = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An elementary stream of testsrc: codec "h264", "hevc" or "mjpeg".
inline bool makeVideo(const QString &astrPath, const QString &astrCodec, int anWidth, int anHeight, int anFrames,
                      int anGop = 50)
{
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=25").arg(anWidth).arg(anHeight),
                     QStringLiteral("-frames:v"), QString::number(anFrames), QStringLiteral("-pix_fmt"),
                     astrCodec == QLatin1String("mjpeg") ? QStringLiteral("yuvj420p") : QStringLiteral("yuv420p")};
    if (astrCodec == QLatin1String("h264"))
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-g")
             << QString::number(anGop) << QStringLiteral("-f") << QStringLiteral("h264");
    else if (astrCodec == QLatin1String("hevc"))
        args << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-x265-params")
             << QStringLiteral("bframes=0:log-level=error:keyint=%1").arg(anGop) << QStringLiteral("-f")
             << QStringLiteral("hevc");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-q:v") << QStringLiteral("5")
             << QStringLiteral("-f") << QStringLiteral("mjpeg");
    args << astrPath;
    return run(QStringLiteral("ffmpeg"), args);
}

// G.711 µ-law, 8000 samples per second, one byte each.
inline QByteArray makeMulaw(double adSeconds)
{
    QByteArray out;
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=8000"), QStringLiteral("-t"),
         QString::number(adSeconds), QStringLiteral("-c:a"), QStringLiteral("pcm_mulaw"), QStringLiteral("-f"),
         QStringLiteral("mulaw"), QStringLiteral("-")},
        &out);
    return out;
}

// One access unit as the stream delivers it: every NAL unit behind 00 00 00 01, then 64 zero bytes.
inline QByteArray asDelivered(const uint8_t *apData, int anSize, bool abAnnexB)
{
    QByteArray out;
    out.reserve(anSize + 128);
    if (!abAnnexB) {
        out.append(reinterpret_cast<const char *>(apData), anSize);
    } else {
        int i = 0, start = -1;
        auto flush = [&](int end) {
            while (end > start && apData[end - 1] == 0)
                --end;
            out.append("\0\0\0\1", 4);
            out.append(reinterpret_cast<const char *>(apData) + start, end - start);
        };
        while (i + 3 <= anSize) {
            if (apData[i] == 0 && apData[i + 1] == 0 && apData[i + 2] == 1) {
                if (start >= 0)
                    flush(i);
                i += 3;
                start = i;
            } else {
                ++i;
            }
        }
        if (start >= 0)
            flush(anSize);
    }
    out.append(QByteArray(64, '\0'));
    return out;
}

// Reads an elementary stream file one access unit at a time, as delivered.
class tcUnitReader
{
public:
    tcUnitReader(const QString &astrPath, const char *apFormat) : mbAnnexB(qstrcmp(apFormat, "mjpeg") != 0)
    {
        if (avformat_open_input(&mpCtx, astrPath.toUtf8().constData(), av_find_input_format(apFormat), nullptr) < 0)
            mpCtx = nullptr;
        mpPkt = av_packet_alloc();
    }
    ~tcUnitReader()
    {
        av_packet_free(&mpPkt);
        avformat_close_input(&mpCtx);
    }
    tcUnitReader(const tcUnitReader &) = delete;
    tcUnitReader &operator=(const tcUnitReader &) = delete;

    bool next(QByteArray &aabUnit)
    {
        if (!mpCtx || av_read_frame(mpCtx, mpPkt) < 0)
            return false;
        aabUnit = asDelivered(mpPkt->data, mpPkt->size, mbAnnexB);
        av_packet_unref(mpPkt);
        return true;
    }

private:
    AVFormatContext *mpCtx = nullptr;
    AVPacket *mpPkt = nullptr;
    bool mbAnnexB;
};

// The access units of an elementary stream file.
inline QList<QByteArray> readUnits(const QString &astrPath, const char *apFormat)
{
    QList<QByteArray> units;
    tcUnitReader reader(astrPath, apFormat);
    QByteArray unit;
    while (reader.next(unit))
        units.append(unit);
    return units;
}

struct tsProbe
{
    QJsonObject mVideo, mAudio, mFormat;
    bool isValid() const { return !mVideo.isEmpty(); }
};

inline tsProbe probe(const QString &astrClip)
{
    tsProbe p;
    QByteArray out;
    if (!run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
              QStringLiteral("-show_entries"),
              QStringLiteral("stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,duration:"
                             "format=duration,format_name"),
              QStringLiteral("-of"), QStringLiteral("json"), astrClip},
             &out))
        return p;
    const QJsonObject js = QJsonDocument::fromJson(out).object();
    for (const QJsonValue &v : js.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
            p.mVideo = s;
        else if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            p.mAudio = s;
    }
    p.mFormat = js.value(QStringLiteral("format")).toObject();
    return p;
}

// ffmpeg's complaints about decoding the whole clip; empty for a clean clip. The frames keep the
// clip's own time base: irregular frame spacing (a live source under load) is no fault, while
// timestamps that really go back still are.
inline QByteArray decodeErrors(const QString &astrClip)
{
    QByteArray err;
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), astrClip,
              QStringLiteral("-enc_time_base"), QStringLiteral("-1"), QStringLiteral("-f"), QStringLiteral("null"),
              QStringLiteral("-")},
             nullptr, &err))
        return err.isEmpty() ? QByteArray("ffmpeg failed") : err;
    return err;
}

// What ffprobe reads of one stream ("v" or "a") packet by packet: from the first packet's time to
// the last one's end, and the packets that carry data.
struct tsSpan
{
    double mdSeconds = 0;
    int mnPackets = 0;
};

inline tsSpan packetSpan(const QString &astrClip, const char *apStream)
{
    tsSpan span;
    QByteArray out;
    if (!run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QLatin1String(apStream),
              QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,dts_time,duration_time,size"),
              QStringLiteral("-of"), QStringLiteral("json"), astrClip},
             &out))
        return span;
    double first = 1e18, last = -1e18;
    for (const QJsonValue &v : QJsonDocument::fromJson(out).object().value(QStringLiteral("packets")).toArray()) {
        const QJsonObject pkt = v.toObject();
        if (pkt.value(QStringLiteral("size")).toString().toInt() <= 0)
            continue; // a muxer's stand-in for a frame that never came
        ++span.mnPackets;
        bool ok = false;
        double t = pkt.value(QStringLiteral("pts_time")).toString().toDouble(&ok);
        if (!ok)
            t = pkt.value(QStringLiteral("dts_time")).toString().toDouble(&ok);
        if (!ok)
            continue;
        first = qMin(first, t);
        last = qMax(last, t + pkt.value(QStringLiteral("duration_time")).toString().toDouble());
    }
    span.mdSeconds = span.mnPackets > 0 && last >= first ? last - first : 0;
    return span;
}

inline double seconds(const QJsonObject &aObj, const char *apKey)
{
    return aObj.value(QLatin1String(apKey)).toString().toDouble();
}

} // namespace tnClipFixture
