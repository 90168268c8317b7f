#pragma once
// Clips made by ffmpeg for the player tests, ffprobe's packet list of a clip, and clips written the
// way the client's exports look (Annex-B video, an extradata block of 8 zero bytes, µ-law audio).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tnClipFixture {

inline bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

inline QByteArray run(const QString &astrProgram, const QStringList &alArgs, bool *apOk = nullptr)
{
    QProcess p;
    p.start(astrProgram, alArgs);
    const bool done = p.waitForFinished(180000);
    if (!done) {
        p.kill();
        p.waitForFinished();
    }
    if (apOk)
        *apOk = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

// ffmpeg -v error -y ARGS; true on success.
inline bool ffmpeg(const QStringList &alArgs)
{
    bool ok = false;
    run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + alArgs, &ok);
    return ok;
}

// A test picture (320x240, 25 fps) and a 1 kHz tone at 8 kHz, both anSeconds long.
inline QStringList sources(int anSeconds, const QString &astrSize = QStringLiteral("320x240"))
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(astrSize).arg(anSeconds),
            "-f", "lavfi", "-i", QStringLiteral("sine=frequency=1000:sample_rate=8000:duration=%1").arg(anSeconds)};
}

// Key frames every second (25 pictures).
inline QStringList gop1s(const QString &astrCodec)
{
    if (astrCodec == QLatin1String("libx265"))
        return {"-c:v", "libx265", "-x265-params", "keyint=25:min-keyint=25:scenecut=0:log-level=error"};
    if (astrCodec == QLatin1String("libx264"))
        return {"-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0"};
    return {"-c:v", astrCodec, "-g", "25"};
}

struct tsPacket
{
    int mnStream = 0;
    bool mbAudio = false;
    qint64 mnMs = 0;   // timestamp in ms of the packet's own time base
    bool mbKey = false;
};

// ffprobe's packet list, each timestamp taken as the player takes it (pts, else dts, else the
// previous one minus 1) and turned into milliseconds.
inline QList<tsPacket> probePackets(const QString &astrFile)
{
    QList<tsPacket> packets;
    const QString out = QString::fromUtf8(run(QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries", "stream=index,codec_type,time_base:packet=stream_index,pts,dts,flags", "-of",
         "compact", astrFile}));
    QHash<int, QPair<qint64, qint64>> timeBases;
    QHash<int, bool> audio;
    qint64 last = -1;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    auto fields = [](const QString &line) {
        QHash<QString, QString> f;
        for (const QString &kv : line.split(QLatin1Char('|')).mid(1)) {
            const int eq = kv.indexOf(QLatin1Char('='));
            f.insert(kv.left(eq), kv.mid(eq + 1));
        }
        return f;
    };
    // ffprobe lists the packets before the streams.
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("stream|")))
            continue;
        const QHash<QString, QString> f = fields(line);
        const QStringList tb = f.value(QStringLiteral("time_base")).split(QLatin1Char('/'));
        timeBases.insert(f.value(QStringLiteral("index")).toInt(), {tb.value(0).toLongLong(), tb.value(1).toLongLong()});
        audio.insert(f.value(QStringLiteral("index")).toInt(), f.value(QStringLiteral("codec_type")) == QLatin1String("audio"));
    }
    for (const QString &line : lines) {
        const QHash<QString, QString> f = fields(line);
        if (line.startsWith(QLatin1String("packet|"))) {
            tsPacket p;
            p.mnStream = f.value(QStringLiteral("stream_index")).toInt();
            p.mbAudio = audio.value(p.mnStream);
            bool ok = false;
            qint64 ts = f.value(QStringLiteral("pts")).toLongLong(&ok);
            if (!ok)
                ts = f.value(QStringLiteral("dts")).toLongLong(&ok);
            if (!ok)
                ts = last - 1;
            last = ts;
            const auto tb = timeBases.value(p.mnStream);
            p.mnMs = ts * tb.first * 1000 / (tb.second ? tb.second : 1);
            p.mbKey = f.value(QStringLiteral("flags")).startsWith(QLatin1Char('K'));
            packets << p;
        }
    }
    return packets;
}

// The pictures of a clip's first video stream as ffprobe decodes them (-count_frames); -1 on failure.
inline int countFrames(const QString &astrFile)
{
    bool ran = false, ok = false;
    const QByteArray out = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                          astrFile}, &ran);
    const int n = out.trimmed().toInt(&ok);
    return ran && ok ? n : -1;
}

// A 2 s H.264 clip without audio whose decoder holds pictures back (two B-frames), key frames
// every second.
inline bool makeBFrameClip(const QString &astrFile)
{
    return ffmpeg(sources(2).mid(0, 4) + gop1s(QStringLiteral("libx264")) +
                  QStringList{"-bf", "2", "-pix_fmt", "yuv420p", astrFile});
}

// Access units of a raw Annex-B stream (ffmpeg's "h264" or "hevc" demuxer) with their key flags.
inline QList<QPair<QByteArray, bool>> readUnits(const QString &astrEs, const char *apFormat)
{
    QList<QPair<QByteArray, bool>> units;
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, astrEs.toUtf8().constData(), av_find_input_format(apFormat), nullptr) < 0)
        return units;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) == 0) {
        units.append({QByteArray(reinterpret_cast<const char *>(pkt->data), pkt->size),
                      (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return units;
}

// NAL units of an Annex-B access unit, each without its start code.
inline QList<QByteArray> splitNals(const QByteArray &aabUnit)
{
    QList<QByteArray> nals;
    QList<int> starts;
    for (int i = 0; i + 2 < aabUnit.size(); ++i)
        if (aabUnit[i] == 0 && aabUnit[i + 1] == 0 && aabUnit[i + 2] == 1) {
            starts << i + 3;
            i += 2;
        }
    for (int k = 0; k < starts.size(); ++k) {
        int end = k + 1 < starts.size() ? starts[k + 1] - 3 : aabUnit.size();
        while (k + 1 < starts.size() && end > starts[k] && aabUnit[end - 1] == 0)
            --end; // the zero of a four-byte start code
        nals << aabUnit.mid(starts[k], end - starts[k]);
    }
    return nals;
}

struct tsOutPacket
{
    QByteArray mabData;
    qint64 mnMs = 0;
    bool mbKey = false;
    bool mbAudio = false;
};

// A Matroska file as the client exports it: video and µ-law audio streams in 1/1000, H.264 video with
// an extradata block of 8 zero bytes (the muxer takes none for HEVC), packets written as given.
// Another container (apFormat) takes the packets just as well, e.g. "nut" for HEVC units that the
// Matroska muxer would rewrite.
inline bool writeExportMkv(const QString &astrOut, AVCodecID aeCodec, int anWidth, int anHeight,
                           const QList<tsOutPacket> &alPackets, const char *apFormat = "matroska")
{
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, apFormat, astrOut.toUtf8().constData()) < 0)
        return false;
    AVStream *v = avformat_new_stream(out, nullptr);
    v->time_base = AVRational{1, 1000};
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = aeCodec;
    v->codecpar->width = anWidth;
    v->codecpar->height = anHeight;
    if (aeCodec == AV_CODEC_ID_H264) {
        v->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(8 + AV_INPUT_BUFFER_PADDING_SIZE));
        v->codecpar->extradata_size = 8;
    }
    AVStream *a = avformat_new_stream(out, nullptr);
    a->time_base = AVRational{1, 1000};
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_PCM_MULAW;
    a->codecpar->sample_rate = 8000;
    av_channel_layout_default(&a->codecpar->ch_layout, 1);
    bool ok = avio_open(&out->pb, astrOut.toUtf8().constData(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(out, nullptr) >= 0;
    AVPacket *pkt = av_packet_alloc();
    for (const tsOutPacket &p : alPackets) {
        if (!ok)
            break;
        av_new_packet(pkt, p.mabData.size());
        memcpy(pkt->data, p.mabData.constData(), size_t(p.mabData.size()));
        AVStream *st = p.mbAudio ? a : v;
        pkt->stream_index = st->index;
        pkt->pts = pkt->dts = av_rescale_q(p.mnMs, AVRational{1, 1000}, st->time_base);
        pkt->flags = p.mbKey ? AV_PKT_FLAG_KEY : 0;
        ok = av_interleaved_write_frame(out, pkt) >= 0;
    }
    av_packet_free(&pkt);
    if (ok)
        ok = av_write_trailer(out) >= 0;
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// Video access units at 25 fps interleaved with 40 ms blocks of µ-law audio.
inline QList<tsOutPacket> interleave(const QList<QPair<QByteArray, bool>> &alUnits, const QByteArray &aabMulaw)
{
    QList<tsOutPacket> packets;
    for (int i = 0; i < alUnits.size(); ++i) {
        packets.append({alUnits[i].first, i * 40LL, alUnits[i].second, false});
        if (aabMulaw.size() >= (i + 1) * 320)
            packets.append({aabMulaw.mid(i * 320, 320), i * 40LL, true, true});
    }
    return packets;
}

// The clips of the player tests, in astrDir: H.264, H.265, MJPEG and MPEG-4 Part 2 video with AAC,
// µ-law and A-law audio in MKV, AVI and MOV (5 s, key frames every second), an audio-only clip,
// and a Matroska clip as the client exports it ("export_h264.mkv", no B-frames).
inline bool makeClips(const QString &astrDir)
{
    const QDir d(astrDir);
    auto clip = [&](const char *n) { return d.filePath(QString::fromLatin1(n)); };
    const QStringList src = sources(5);
    const QStringList yuv{"-pix_fmt", "yuv420p"};
    if (!ffmpeg(src + gop1s("libx264") + yuv + QStringList{"-c:a", "aac", clip("h264_aac.mkv")}) ||
        !ffmpeg(src + gop1s("libx265") + yuv + QStringList{"-c:a", "pcm_mulaw", clip("hevc_ulaw.mkv")}) ||
        !ffmpeg(src + QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-c:a", "pcm_alaw", clip("mjpeg_alaw.avi")}) ||
        !ffmpeg(src + gop1s("mpeg4") + QStringList{"-c:a", "pcm_mulaw", clip("mpeg4_ulaw.mov")}) ||
        !ffmpeg(src + gop1s("libx264") + yuv + QStringList{"-c:a", "pcm_mulaw", clip("h264_ulaw.avi")}) ||
        !ffmpeg(src + gop1s("libx265") + yuv + QStringList{"-tag:v", "hvc1", "-c:a", "aac", clip("hevc_aac.mov")}) ||
        !ffmpeg(src + gop1s("mpeg4") + QStringList{"-c:a", "pcm_alaw", clip("mpeg4_alaw.mkv")}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=2", "-c:a", "pcm_mulaw",
                 clip("audio_only.mkv")}))
        return false;
    if (!ffmpeg(src.mid(0, 4) + gop1s("libx264") + QStringList{"-bf", "0"} + yuv + QStringList{"-f", "h264", clip("v.h264")}) ||
        !ffmpeg(src.mid(4) + QStringList{"-f", "mulaw", clip("a.ulaw")}))
        return false;
    QFile a(clip("a.ulaw"));
    if (!a.open(QIODevice::ReadOnly))
        return false;
    return writeExportMkv(clip("export_h264.mkv"), AV_CODEC_ID_H264,
                          320, 240, interleave(readUnits(clip("v.h264"), "h264"), a.readAll()));
}

// HEVC as it comes from a camera, in "hevc_fu.nut" (a container that keeps the units as written):
// the parameter sets and SEI of the first access unit in packets of their own, its IDR picture in
// three fragmentation units, the other access units whole. The raw stream stays in "v.hevc".
inline bool makeHevcFragmentClip(const QString &astrDir, QByteArray *apParams, QByteArray *apIdr,
                                 QList<QPair<QByteArray, bool>> *apUnits)
{
    const QDir d(astrDir);
    if (!ffmpeg(sources(1).mid(0, 4) + gop1s("libx265") +
                QStringList{"-bf", "0", "-pix_fmt", "yuv420p", "-f", "hevc", d.filePath(QStringLiteral("v.hevc"))}))
        return false;
    const auto units = readUnits(d.filePath(QStringLiteral("v.hevc")), "hevc");
    if (units.size() < 4)
        return false;
    QList<tsOutPacket> packets;
    const QByteArray sc("\0\0\0\1", 4);
    QByteArray params, idr;
    for (const QByteArray &nal : splitNals(units[0].first)) {
        const int type = (quint8(nal[0]) >> 1) & 0x3F;
        if (type == 19 || type == 20) {
            idr = nal;
        } else {
            packets.append({sc + nal, packets.size(), true, false});
            params += sc + nal;
        }
    }
    if (idr.size() < 8)
        return false;
    const int third = (idr.size() - 2) / 3;
    for (int k = 0; k < 3; ++k) {
        QByteArray fu = sc;
        fu += char((quint8(idr[0]) & 0x81) | (49 << 1));
        fu += idr[1];
        fu += char((k == 0 ? 0x80 : 0) | (k == 2 ? 0x40 : 0) | ((quint8(idr[0]) >> 1) & 0x3F));
        fu += idr.mid(2 + k * third, k == 2 ? -1 : third);
        packets.append({fu, packets.size(), false, false});
    }
    for (int i = 1; i < units.size(); ++i)
        packets.append({units[i].first, i * 40LL, units[i].second, false});
    *apParams = params;
    *apIdr = idr;
    *apUnits = units;
    return writeExportMkv(d.filePath(QStringLiteral("hevc_fu.nut")), AV_CODEC_ID_HEVC, 320, 240, packets, "nut");
}

} // namespace tnClipFixture
