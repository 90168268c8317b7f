#pragma once
// Recorder node of the duke family.
#include "dvrecorder.h"

class DukeRecorder : public DVRecorder
{
    Q_OBJECT
public:
    DukeRecorder();
    DukeRecorder(const QString &astrName, const tsHostInfo &aHost);
    explicit DukeRecorder(const QJsonObject &aJson);
    ~DukeRecorder() override;

    bool needsTimeInfo() const override;
    bool hasWebPort() const override;
    bool hasRtspPort() const override;
    // Live: cam/realmonitor?channel=N&subtype=ID; playback: cam/playback?channel=N&starttime=..&endtime=..
    // with the clip's start and stop as yyyy_MM_dd_HH_mm_ss in the recorder's local time.
    QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                      const PlayTimes &aTimes) const override;
};
