#pragma once
// Recorder node of the eric family: RTSP only, driven by command records in GET_PARAMETER.
#include "dvrecorder.h"

#include <QMutex>

class EricRecorder : public DVRecorder
{
    Q_OBJECT
public:
    EricRecorder();
    EricRecorder(const QString &astrName, const tsHostInfo &aHost);
    explicit EricRecorder(const QJsonObject &aJson);
    ~EricRecorder() override;

    bool usesGetParamControl() const override;
    bool hasRtspPort() const override;
    int defaultRtspPort() const override;
    // rtsp://host:port/{Live|Playback|Backup}/Channel=N
    QString streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                      const PlayTimes &aTimes) const override;
    QString searchPath(const tpVideoNode &apChannel, const QDateTime &aStart, const QDateTime &aEnd) const override;
    // The first id given for a stream wins; 0 clears it. Streams "1" and "2" only.
    int setSessionID(int anSessionId, const QString &astrStreamId) override;
    QString makeUrl(const QString &astrBase, const QString &astrPath) const override;

    int miSessionIds[2] = {0, 0}; // stream ids "1" and "2"
    QMutex mxSessionLock;         // guards miSessionIds
};
