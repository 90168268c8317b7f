#include "dukerecorder.h"

#include "constants.h"

DukeRecorder::DukeRecorder() { mstrSeries = tnConst::kFamilyDuke; }

DukeRecorder::DukeRecorder(const QString &astrName, const tsHostInfo &aHost)
    : DVRecorder(astrName, aHost, tnConst::kFamilyDuke)
{
}

DukeRecorder::DukeRecorder(const QJsonObject &aJson) : DVRecorder(aJson) {}

DukeRecorder::~DukeRecorder() = default;

bool DukeRecorder::needsTimeInfo() const { return false; }
bool DukeRecorder::hasWebPort() const { return true; }
bool DukeRecorder::hasRtspPort() const { return true; }

QString DukeRecorder::streamUrl(int anChannel, int, const QString &astrStreamId, bool abPlayback, bool,
                                const PlayTimes &) const
{
    const QString path =
        abPlayback
            ? QStringLiteral("cam/playback?channel=%1&starttime=yyyy_MM_dd_HH_mm_ss&endtime=yyyy_MM_dd_HH_mm_ss")
                  .arg(anChannel)
            : QStringLiteral("cam/realmonitor?channel=%1&subtype=%2").arg(anChannel).arg(astrStreamId);
    return QStringLiteral("rtsp://%1:%2/%3").arg(hostAddress()).arg(rtspPort()).arg(path);
}
