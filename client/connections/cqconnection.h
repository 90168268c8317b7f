#pragma once
// Connection of the maker's recording server: sites, day searches, time
// information, thumbnails and PTZ commands over its HTTP API.
#include "cqserver.h"
#include "httpconnection.h"

#include <QHash>
#include <QJsonObject>

class CQConnection : public HttpConnection
{
    Q_OBJECT
public:
    explicit CQConnection(tpNetNode apNode);
    ~CQConnection() override;

    void getSites();
    // The sites of a "getsites" reply; *apOk is cleared when the reply is not a site list.
    tmSites parseSites(const QByteArray &aabBody, bool *apOk = nullptr);
    // The "recordings" array. Starts written without an offset are the client's wall clock, read in
    // the list's order within the client's day asked (aDay).
    static QList<RecordingSegmentRecord> parseRecordings(const QJsonObject &aJson, const QDate &aDay = QDate());
    static QString ptzCommandName(ePTZCmd aeCommand);
    // Thumbnail records are decoded only for the video codecs the server stores (MJPEG, H.264, H.265).
    static bool isThumbnailCodec(int aeCodecId);

public slots:
    void tryConnect(bool abRetry) override;
    void startSearch(tpSearchReq apSearch) override;
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                        int anPreset) override;
    void slot_onNetworkReply(QNetworkReply *apReply) override;

protected:
    bool parseTimeInfoResponse(QNetworkReply *apReply) override;
    bool parseSearchReply(tpSearchReq apSearch, QNetworkReply *apReply) override;
    void onSnapshotReply(tpSearchReq apSearch, QIODevice *apReply, bool abOk) override;

signals:
    void sig_gotSites(tmSites aSites);

};
