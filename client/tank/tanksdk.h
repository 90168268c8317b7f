#pragma once
// The login of one tank recorder to the vendor device library, and the requests
// that go through it. Each request signal is connected to the object's own slot,
// so a request is answered (result signal included) before it returns; only the
// channel query runs on a worker thread and is answered from the event loop.
#include "dvrnetsdk.h"
#include "netnode.h"
#include "snapshotrequest.h"
#include "tankrecords.h"
#include "tanksdktransport.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>
#include <QMutex>
#include <QSet>
#include <QXmlStreamReader>
#include <atomic>
#include <memory>
#include <thread>

class TankRecorder;
struct tsTankChannelQuery;

// A play running on a login (the stream client of a QR-code recorder): ended before
// the login is closed or the library cleaned up.
class tcTankSdkPlay
{
public:
    virtual ~tcTankSdkPlay() = default;
    // Stops whatever plays; called from the login's thread while the play's own may run.
    virtual void endPlay() = 0;
};

// The plays of one login and the login handle they start on; shared with the plays so
// that it outlives whichever of them and the login object goes first.
struct tsTankSdkPlays
{
    QMutex mutex; // the set; an ending holds it while it stops each play
    QSet<tcTankSdkPlay *> plays;
    std::atomic<int> login{-1};
    void add(tcTankSdkPlay *apPlay);
    void remove(tcTankSdkPlay *apPlay);
};

class tcTankSDK : public QObject
{
    Q_OBJECT
public:
    explicit tcTankSDK(TankRecorder *apRecorder = nullptr);
    ~tcTankSDK() override;

    // Settings key of the NAT-traversal host that QR-code logins go through.
    static const QString kNatHostKey;
    // Live login objects (the library is initialised while there is one).
    static int liveObjects();

    void login(TankRecorder *apRecorder);
    // With abSync the login is closed at once and nothing is emitted.
    void logout(bool abSync);
    void requestUsers();
    void requestGroups();
    void createUser(const tnTank::tsUserData &asUser);
    void modifyUser(const tnTank::tsUserData &asUser, const QString &astrOldName);
    void deleteUser(const tnTank::tsUserData &asUser);
    void requestChannelStatus(int anCount);
    // The channel list (and the catalogues it fills) is asked off the GUI thread: sig_rspChannels
    // comes from the event loop once the library answered, one per request.
    void requestChannels(bool abRefresh);
    // A channel query is under way.
    bool channelsPending() const;
    // Sends the streams named (tnTank::teStreams); a stream not named is left out of the request.
    void setVideoConfig(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                        const QString &astrChannelId, int anStreams = tnTank::eBothStreams);
    void startSearch(tpSearchReq apSearch, tpNetNode apNode);
    void requestSnapshot(tsSnapshotRequest aRequest, int anChannel);

    // Analytics of one channel (id in GUID form) and their edits; edits answer "" on success.
    void requestVFD(const QString &astrChannelId);
    void editVFD(int anType, const tnTank::tsVFDInfo &asInfo);
    void requestLPR(const QString &astrChannelId);
    void editLPR(int anType, const tnTank::tsLPRInfo &asInfo);
    void requestIntrusion(const QString &astrChannelId);
    void editIntrusion(const tnTank::tsIntrusionCfg &asCfg);
    void requestTripwire(const QString &astrChannelId);
    void editTripwire(const tnTank::tsTripwireCfg &asCfg);

    // Alarm linkage: writes its placeholders into the request (one pass, values escaped).
    void fillTriggerXml(const tnTank::tsTriggerLinks &asLinks, QString &astrXml, bool abWithNames) const;
    // The linkage placeholders' values; "%syssnap%" only when abSnap.
    QHash<QString, QString> triggerValues(const tnTank::tsTriggerLinks &asLinks, bool abWithNames,
                                          bool abSnap) const;
    // Reads a linkage section; the reader runs over that section only, for its presets.
    static void parseTrigger(QXmlStreamReader &aReader, const QHash<QString, QString> &ahshSection,
                             tnTank::tsTriggerLinks &asLinks, const QString &astrPrefix);
    // Reads the linkage section the reader stands on (flattened with repeated values joined).
    static void readTriggerSection(QXmlStreamReader &aReader, tnTank::tsTriggerLinks &asLinks,
                                   const QString &astrPrefix);
    // Reads the reply of an edit: true on "success"; otherwise a status text replaces the message.
    bool checkEditResult(QString &astrMessage) const;

    // Sends one XML command; the reply is left in mbaReply / mnReplyLen. A query whose reply
    // is longer than the buffer is asked again with a buffer of that length (at most
    // kMaxReplyBytes); a reply that does not fit, or is outside the XML bounds, fails.
    bool transparentConfig(const QString &astrCommand, const QString &astrRequestXml);
    static constexpr quint32 kMaxReplyBytes = tnTankSdk::kMaxReplyBytes;
    // Why the last command's reply cannot be read as its answer: the call failed, returned
    // nothing, was cut or out of bounds, is not well-formed XML or its status is not
    // "success" (looked at only with abStatus). Empty when it can.
    QString replyProblem(bool abStatus = true) const;
    // Why the last user, group or analytics request failed; empty when it did not.
    QString lastFailure() const { return mstrFailure; }

    // The plays on this login; they are ended before it closes.
    std::shared_ptr<tsTankSdkPlays> plays() const { return mpPlays; }

    // Channels the last status query told of but found no room to describe (their status is
    // unknown, not offline); 0 when every record was read.
    int statusUnread() const { return mnStatusUnread; }
    // Status records asked for at most (the library numbers channels in 16 bits).
    static constexpr int kMaxStatusRecords = 65536;

    int loginHandle() const { return mnLoginHandle.load(); }
    bool isLoggedIn() const { return mnLoginHandle.load() >= 0; }
    // Video channel count of the device record of the last login.
    int videoChannelCount() const { return msDeviceInfo.videoChannels; }

    std::atomic<int> mnLoginHandle{-1}; // read by stream threads
    tsSdkDeviceInfo msDeviceInfo;
    tsSdkTimeConfig msTimeCfg;
    QByteArray mbaReply;
    quint32 mnReplyLen = 0;
    QStringList mlstFaceGroups;
    QStringList mlstPlateGroups;
    QStringList mlstSchedules;
    QStringList mlstAlarmAudio;
    QStringList mlstAlarmOuts;
    QHash<QString, QStringList> mhshPresets;

signals:
    void sig_reqLogin(bool afUseQRCode, QString astrHost, int aiPort, QString astrUser, QString astrPass);
    void sig_reqLogout();
    void sig_reqUsers();
    void sig_reqChannels();
    void sig_reqChannelStatus(int aiNumChannels);
    void sig_reqGroups();
    void sig_reqCreateUser(tnTank::tsUserData asUser);
    void sig_reqModifyUser(tnTank::tsUserData asUser, QString astrOldName);
    void sig_reqDeleteUser(tnTank::tsUserData asUser);
    void sig_reqSetVidConfig(QString astrXML);
    void sig_reqSnapshot(tsSnapshotRequest asRequest, int aiChannel);
    void sig_reqSearch(tpSearchReq apSearchReq, tpNetNode apNetNode);
    void sig_rspLogin(bool afSucess);
    void sig_rspLogout(bool afSuccess);
    void sig_rspUsers(QHash<QString, tnTank::tsUserData> ahshUsers);
    void sig_rspChannels(QList<tnTank::tsChannelInfo> alstChannels);
    void sig_rspChannelStatus(QVector<tnTank::tsChannelStatus> avctChannels);
    void sig_rspGroups(QHash<QString, tnTank::tsUserGroup> ahshGroups);
    void sig_rspCreateUser(QString astrResult);
    void sig_rspModifyUser(QString astrResult);
    void sig_rspDeleteUser(QString astrResult);
    void sig_rspSetVidConfig(bool afSuccess);
    void sig_rspSnapshot(tsSnapshotRequest asSnapReq);
    void sig_reqVFD(QString astrChannelID);
    void sig_rspVFD(tnTank::tsVFDInfo asVFDInfo);
    void sig_reqEditVFD(QString astrPath, QString astrXML);
    void sig_rspEditVFD(QString astrError);
    void sig_reqLPR(QString astrChannelID);
    void sig_rspLPR(tnTank::tsLPRInfo asLPRInfo);
    void sig_reqEditLPR(QString astrPath, QString astrXML);
    void sig_rspEditLPR(QString astrError);
    void sig_reqIntrusion(QString astrChannelID);
    void sig_rspIntrusion(tnTank::tsIntrusionCfg asTripCfg);
    void sig_reqEditIntrusion(QString astrXML);
    void sig_rspEditIntrusion(QString astrError);
    void sig_reqTripwire(QString astrChannelID);
    void sig_rspTripwire(tnTank::tsTripwireCfg asTripCfg);
    void sig_reqEditTripwire(QString astrXML);
    void sig_rspEditTripwire(QString astrError);
    void sig_searchStepComplete(tpSearchReq apSearchReq, tpNetNode apNetNode, QString astrError);

public slots:
    void slot_logout();

private slots:
    void slot_login(bool afUseQRCode, QString astrHost, int aiPort, QString astrUser, QString astrPass);
    void slot_getUserList();
    void slot_Channels();
    void slot_ChannelStatus(int aiNumChannels);
    void slot_groups();
    void slot_createUser(tnTank::tsUserData asUser);
    void slot_modifyUser(tnTank::tsUserData asUser, QString astrOldName);
    void slot_deleteUser(tnTank::tsUserData asUser);
    void slot_setVidConfig(QString astrXML);
    void slot_snapshot(tsSnapshotRequest asRequest, int aiChannel);
    void slot_startSearch(tpSearchReq apSearchReq, tpNetNode apNetNode);
    void slot_vfd(QString astrChannelID);
    void slot_editVFD(QString astrPath, QString astrXML);
    void slot_lpr(QString astrChannelID);
    void slot_editLPR(QString astrPath, QString astrXML);
    void slot_intrusion(QString astrChannelID);
    void slot_editIntrusion(QString astrXML);
    void slot_tripwire(QString astrChannelID);
    void slot_editTripwire(QString astrXML);

private:
    // The library's last error code and its text (empty when it has none).
    static quint32 lastError(QString *apText);
    // Closes the login: the handle goes to -1 first, the plays on it end, then the library logs out.
    int closeLogin();
    void setLogin(int anHandle);
    // The reply problem of the last command, kept as the first failure of a record read.
    void noteProblem(QString &arFirst, const QString &astrCommand) const;
    // Sends one query of a record read and returns its reply as readable text; the reply's
    // problem is kept in arFirst unless an earlier one is there.
    QString queryReply(const QString &astrCommand, const QString &astrRequestXml, QString &arFirst);
    // Connects the analytics requests to their slots.
    void connectAnalytics();
    // One zone of the intrusion reply; one zone's request block.
    void parseArea(const QString &astrDoc, const QString &astrWord, tnTank::tsIntrusionZone &asZone);
    QString buildAreaXml(const QString &astrWord, const tnTank::tsIntrusionZone &asZone) const;
    // Sends an edit command; its answer text (empty on success, else the status or the failure text).
    QString runEdit(const QString &astrCommand, const QString &astrXml, const QString &astrFailure);
    // The answer of a user command: the reply's status on success, else what failed and why.
    QString userCommandResult(bool abSent, const QString &astrFailedText);

    // Takes a channel query's answer on the GUI thread.
    void takeChannels(const tsTankChannelQuery &aQuery, int anGeneration);

    QString mstrReplyError; // of the last command: the call failed, was cut or out of bounds
    QString mstrFailure;
    std::thread mChannelWorker; // the channel query's library calls
    bool mbChannelsRunning = false;
    bool mbChannelsAgain = false; // asked again while running
    int mnCatalogueGeneration = 0; // raised by every refresh of the catalogues
    int mnStatusUnread = 0;
    std::shared_ptr<tsTankSdkPlays> mpPlays = std::make_shared<tsTankSdkPlays>();

public:
    // Answers of the library searches; loops stop after kMaxSearchItems items with the error.
    static const QString kDaysFailed;
    static const QString kTimesFailed;
    static const QString kTimeCfgFailed;
    static constexpr int kMaxSearchItems = 100000;
    // GMT offset of a device time-zone index; the computer's own beyond the table.
    static qint64 zoneOffset(int anIndex);

private:
    // One search step each; an error text or empty on success.
    QString searchDays(const tpSearchReq &apSearch, const tpNetNode &apNode, int anKey);
    QString searchTimes(const tpSearchReq &apSearch, const tpNetNode &apNode, int anKey);
    // The first picture of a channel in [start, start + interval]; null when none decodes.
    QImage fetchPicture(const QDateTime &adtStart, int anInterval, int anChannel);
};
