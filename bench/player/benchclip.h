#pragma once
// Shared by the player benchmarks: the 1080p25 clip (a moving test picture with light noise and a
// tone) and CPU time from getrusage.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/resource.h>

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double rusageSeconds(int anWho)
{
    rusage u{};
    getrusage(anWho, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline bool makeClip(const QString &astrPath, const QString &astrCodec, int anSeconds)
{
    QStringList args{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1,noise=alls=12:allf=t").arg(anSeconds),
                     "-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=1000:sample_rate=8000:duration=%1").arg(anSeconds), "-pix_fmt",
                     "yuv420p", "-preset", "veryfast", "-b:v", "4M", "-g", "25", "-c:a", "pcm_mulaw"};
    args << "-c:v" << (astrCodec == QLatin1String("hevc") ? "libx265" : "libx264");
    if (astrCodec == QLatin1String("hevc"))
        args << "-x265-params" << "log-level=error";
    args << astrPath;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}
