#pragma once
// The login of one tank recorder to the vendor device library, and the requests
// that go through it. Each request signal is connected to the object's own slot,
// so a request is answered (result signal included) before it returns.
#include "dvrnetsdk.h"
#include "netnode.h"
#include "snapshotrequest.h"
#include "tankrecords.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>
#include <atomic>

class TankRecorder;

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
    void requestChannels(bool abRefresh);
    void setVideoConfig(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                        const QString &astrChannelId);
    void startSearch(tpSearchReq apSearch, tpNetNode apNode);
    void requestSnapshot(tsSnapshotRequest aRequest, int anChannel);

    // Sends one XML command; the reply is left in mbaReply / mnReplyLen.
    bool transparentConfig(const QString &astrCommand, const QString &astrRequestXml);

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

private:
    // The library's last error code and its text (empty when it has none).
    static quint32 lastError(QString *apText);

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
