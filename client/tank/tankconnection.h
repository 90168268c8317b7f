#pragma once
// Connection of a tank-family recorder: its XML command set over HTTP (or the
// device SDK for recorders reached by QR code), one request state machine and
// one reply dispatcher.
#include "dvconnection.h"
#include "tankhelpers.h"
#include "tankrecords.h"
#include "tankxmlbounds.h"

#include <QHash>
#include <QMap>
#include <QVector>

class QXmlStreamReader;
class TankRecorder;
class tcTankSDK;

enum teTankReqState {
    eTankIdle = 0,
    eTankDeviceInfo = 1,
    eTankPortConfig = 2,
    eTankChannelList = 3,
    eTankConnected = 4,
    eTankPresets = 5,
    eTankStreamConfig = 6,
    eTankSetConfig = 7,
    eTankStreamCaps = 8,
    eTankImageConfig = 9
};

class TankConnection : public DVConnection
{
    Q_OBJECT
public:
    explicit TankConnection(tpNetNode apNode);
    ~TankConnection() override;

    static tnTank::tmSection readXMLSectionToHash(QXmlStreamReader &aReader, bool abMerge);

    QSharedPointer<TankRecorder> recorder() const;
    QMap<int, tpDVChannel> channelMap() const { return mmapChannels; }
    int reqState() const { return mnReqState; }
    int maxChannels() const { return mnMaxChannels; }
    QHash<int, QString> presetNames() const { return mhshPresetNames; }

    // ---- stream and image settings ----
    // Each read is a request of its own: the number returned comes back with its answer (a read
    // answered at once is answered through the signals, so a queued listener has the number first).
    quint64 requestStreamCaps(int anChannel);
    // Without a number, a read of its own; with one, the second step of that read.
    quint64 requestVideoStreamConfig(int anChannel, quint64 anRead = 0);
    quint64 requestImageConfig(int anChannel);
    // The edited document is written back into the given records. Only the values the reply held
    // are written; false (nothing posted) when there is no value to write or no element to write it in.
    bool setImageConfig(tnTank::tsImageConfig &aConfig, int anChannel);
    // Sends the streams named (tnTank::teStreams): a stream left out is neither written nor
    // named in the request, and so is a value its reply did not hold. Over HTTP a stream whose
    // item cannot take its values is not sent. Returns the streams sent; 0 when nothing was sent.
    int setVideoStreamConfig(tnTank::tsStreamConfig &aMain, tnTank::tsStreamConfig &aSub, int anChannel,
                             const QString &astrChannelId, int anStreams = tnTank::eBothStreams);

    // ---- reply parsers (called by the dispatcher) ----
    // The settings parsers return false when the reply holds no settings; nothing is kept then.
    void parsePresets(const QByteArray &aabReply);
    // The capabilities are held back until the configuration of the same read has come. The
    // configuration names the channel's streams: a stream item without any value is none, and a
    // value element without a number (or a known word) is marked unread.
    bool parseStreamCaps(const QByteArray &aabReply, int anChannel, quint64 anRead = 0);
    bool parseVideoStreamConfig(const QByteArray &aabReply, int anChannel, quint64 anRead = 0);
    // A value element without a number is no value; a reply of none holds no settings.
    bool parseImageConfig(const QByteArray &aabReply, int anChannel);
    bool parseTimeInfo(const QByteArray &aabReply);
    // False when the search is not complete yet (a days reply asks the times next) or failed: a
    // reply without a list stores nothing and its listener hears the recorder's words.
    bool parseSearchBody(const tpSearchReq &apSearch, const QByteArray &aabReply);
    // The segments of a times reply, the recorder's times read in the list's order within the
    // client's day asked (aDay); apError is set when the reply holds no list at all.
    QList<RecordingSegmentRecord> parseSearchRspTank(const QString &astrText, QString *apError = nullptr,
                                                     const QDate &aDay = QDate());
    // The stream's item of the document with the record's values; apWritten tells whether they
    // were written (else the document comes back unchanged).
    static QString replaceStreamItem(const QString &astrXml, const tnTank::tsStreamConfig &aConfig,
                                     bool *apWritten = nullptr);

public slots:
    void tryConnect(bool abRetry) override;
    void disConnect() override;
    bool isActive() const override;
    void startSearch(tpSearchReq apSearch) override;
    bool isConnected() const override;
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                        int anPreset) override;
    void slot_SDKLogin(bool afSuccess);
    void slot_SDKChannelStatus(QVector<tnTank::tsChannelStatus> avctChannels);
    void slot_searchStepComplete(tpSearchReq apSearchReq, tpNetNode apNetNode, QString astrError);

protected slots:
    void slot_onNetworkReply(QNetworkReply *apReply) override;

protected:
    bool parseTimeInfoResponse(QNetworkReply *apReply) override;
    bool parseSearchReply(tpSearchReq apSearch, QNetworkReply *apReply) override;
    void onSnapshotReply(tpSearchReq apSearch, QIODevice *apReply, bool abOk) override;

signals:
    // The read of that number, of the channel, came and is in the tables.
    void sig_gotStreamInfo(int aiChan, quint64 anRead);
    void sig_gotImageInfo(int aiChan, quint64 anRead);
    // The read failed or held no settings; nothing of it was kept.
    void sig_streamInfoFailed(int aiChan, quint64 anRead);
    void sig_imageInfoFailed(int aiChan, quint64 anRead);
    void sig_gotUsers(QList<tnTank::tsUserData> alstUsers);

private:
    void post(const QString &astrPath, const QByteArray &aabBody = QByteArray(), const tpSearchReq &apSearch = {});
    void sendGetPortConfig();
    void sendGetChannelList();
    void sendGetPresets();
    // Steps of the connect sequence; false when the reply is not a whole "config" document
    // (or, for the channel list, names no channel), and then nothing is kept.
    bool parseGetMaxChann(const QByteArray &aabReply);
    bool parseGetPortConfig(const QByteArray &aabReply);
    bool parseGetChannels(const QByteArray &aabReply);
    // Reads a whole reply and checks its bounds; false (body empty, refusal set) when refused.
    bool readXmlReply(QNetworkReply *apReply, QByteArray *apBody, QString *apRefusal);
    void onConnectStepReply(QNetworkReply *apReply, int anState);
    // A failed step: nothing of the reply is kept, one error, the sequence starts over.
    void failConnectStep(QNetworkReply *apReply, int anState, const QString &astrText);
    void onSettingsReply(QNetworkReply *apReply, int anState);
    // Posts a settings request for the channel in that state (failed at once over the device
    // library); a read's number, new unless given.
    quint64 requestSetting(int anState, const QString &astrCommand, int anChannel, quint64 anRead = 0);
    // The answer to a settings read of that state, channel and number.
    void answerSetting(int anState, int anChannel, quint64 anRead, bool abRead);
    // The number of the read a reply belongs to (0: none).
    static quint64 readOf(const QNetworkReply *apReply);
    void announceChannels(const char *apFunction);
    void becomeConnected(const char *apFunction);
    // Decodes one key frame of the codec the content type names; null when none.
    QImage decodeSnapshot(const QByteArray &aabBody, const QString &astrContentType);
    tpDVChannel newChannel(const QString &astrName, int anChannel, bool abEnabled) const;

public:
    // Element names and the time format of the search replies.
    const QString mstrConfig = QStringLiteral("config");
    const QString mstrTimeSectionList = QStringLiteral("timesectionList");
    const QString mstrItem = QStringLiteral("item");
    const QString mstrStartTime = QStringLiteral("starttime");
    const QString mstrTimeZone = QStringLiteral("timeZone");
    const QString mstrDaylightSwitch = QStringLiteral("daylightSwitch");
    const QString mstrRecType = QStringLiteral("recType");
    const QString mstrSeconds = QStringLiteral("seconds");
    const QString mstrTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

    int mnReqState = eTankIdle;
    int mnMaxChannels = 0;
    QMap<int, tpDVChannel> mmapChannels;
    QHash<int, QString> mhshPresetNames;
    QHash<int, QHash<QString, tnTank::tsStreamConfig>> mhshStreamConfigs;
    QHash<int, QHash<QString, tnTank::tsStreamCaps>> mhshStreamCaps;
    QHash<int, tnTank::tsImageConfig> mhshImageConfigs;
    tcTankSDK *mpSDK = nullptr; // the recorder's, while logged in through it

private:
    // Capabilities of a stream read whose configuration has not come yet, by the read's number.
    QHash<quint64, QHash<QString, tnTank::tsStreamCaps>> mhshCapsRead;
    quint64 mnLastRead = 0;
    QObject *mpSearchRelayFor = nullptr;
    tcTankXmlBounds mXmlBounds; // SDK object whose search results reach this connection
};

typedef QSharedPointer<TankConnection> tpTankConnection;
