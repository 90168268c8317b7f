#pragma once
// Captured RTP streams of a known picture sequence, and ffmpeg's decoding of the same encoder output.
// The tools are waited for until they end, at most the test function's own time-out: a loaded
// machine is not given a span of its own.
#include "peerprocess.h"
#include "rtppackets.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtMath>

namespace tnMediaFixture {

struct tsCapture
{
    QString mstrRtp;   // packet file
    QString mstrEs;    // the encoder's elementary stream
    QList<QByteArray> mlPackets;
};

// Runs the capture script; an empty packet list when GStreamer is not usable.
inline tsCapture capture(const QString &astrDir, const QString &astrCodec, int anFrames, int anWidth, int anHeight)
{
    tsCapture c;
    const QString base = QStringLiteral("%1/%2_%3x%4").arg(astrDir, astrCodec).arg(anWidth).arg(anHeight);
    c.mstrRtp = base + QStringLiteral(".rtp");
    c.mstrEs = base + QStringLiteral(".es");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(CQ_SOURCE_DIR "/tests/stream/capture_rtp.py"), astrCodec, QString::number(anFrames),
             QString::number(anWidth), QString::number(anHeight), c.mstrRtp, c.mstrEs});
    if (!p.waitForFinished(cqPeerStartTimeoutMs()) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return c;
    }
    c.mlPackets = tnRtpTest::readPackets(c.mstrRtp);
    return c;
}

// ffmpeg's first picture of an input (given by its input options), as 32-bit BGRA; null when ffmpeg
// fails or has not ended within the test function's time-out, with the reason in *apWhy.
inline QImage ffmpegFirstPicture(const QStringList &alInput, int anWidth, int anHeight, QString *apWhy = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + alInput +
                                          QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                      QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                                                      QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                                      QStringLiteral("-")});
    const int nWaitMs = cqPeerStartTimeoutMs();
    if (!p.waitForFinished(nWaitMs)) {
        const bool bRan = p.state() != QProcess::NotRunning;
        p.kill();
        p.waitForFinished();
        if (apWhy)
            *apWhy = bRan ? QStringLiteral("ffmpeg gave no picture in %1 s: %2")
                                .arg(nWaitMs / 1000)
                                .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed())
                          : QStringLiteral("ffmpeg did not run: ") + p.errorString();
        return QImage();
    }
    const QByteArray raw = p.readAllStandardOutput();
    if (raw.size() != anWidth * anHeight * 4) {
        if (apWhy)
            *apWhy = QStringLiteral("ffmpeg ended (%1) with %2 bytes, not a %3x%4 picture: %5")
                         .arg(p.exitCode())
                         .arg(raw.size())
                         .arg(anWidth)
                         .arg(anHeight)
                         .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return QImage();
    }
    QImage img(anWidth, anHeight, QImage::Format_RGB32);
    for (int y = 0; y < anHeight; ++y)
        memcpy(img.scanLine(y), raw.constData() + y * anWidth * 4, size_t(anWidth) * 4);
    return img;
}

// ffmpeg's first picture of an elementary stream.
inline QImage ffmpegFirstFrame(const QString &astrEs, const QString &astrFormat, int anWidth, int anHeight)
{
    return ffmpegFirstPicture({QStringLiteral("-f"), astrFormat, QStringLiteral("-i"), astrEs}, anWidth, anHeight);
}

// PSNR over the colour channels; 100 for identical pictures, 0 when the sizes differ.
inline double psnr(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    double se = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(pa[x]) - qRed(pb[x]), dg = qGreen(pa[x]) - qGreen(pb[x]),
                      db = qBlue(pa[x]) - qBlue(pb[x]);
            se += dr * dr + dg * dg + db * db;
        }
    }
    if (se == 0)
        return 100;
    const double mse = se / (3.0 * a.width() * a.height());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace tnMediaFixture
