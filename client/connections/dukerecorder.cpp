/*
 * Describes a recorder reached over a web port and an RTSP port, and builds its stream addresses.
 * Live and playback requests differ only in the path and query after host and port, and playback
 * also carries the clip's two moments as text.
 */
#include "dukerecorder.h"

#include "constants.h"

#include <QDateTime>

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
                                const PlayTimes &aTimes) const
{
    QString path;
    if (abPlayback) {
        // The recorder takes its own local time: each moment at the offset in force then on its
        // clock (the client's zone while it has told none).
        const QString pattern = QStringLiteral("yyyy_MM_dd_HH_mm_ss");
        auto local = [&](qint64 alMs) { return toRecorderTime(alMs).toString(pattern); };
        // Channel 2 from 08:00:00 to 08:05:00 on 1 March 2024 ends in
        // starttime=2024_03_01_08_00_00&endtime=2024_03_01_08_05_00.
        path = QStringLiteral("cam/playback?channel=%1&starttime=%2&endtime=%3")
                   .arg(anChannel)
                   .arg(local(aTimes.start), local(aTimes.stop));
    } else {
        path = QStringLiteral("cam/realmonitor?channel=%1&subtype=%2").arg(anChannel).arg(astrStreamId);
    }
    // The path is put in last, so nothing inside it can be taken for a place marker.
    return QStringLiteral("rtsp://%1:%2/%3").arg(hostAddress()).arg(rtspPort()).arg(path);
}
