#pragma once
// The login of one tank recorder to the vendor device library. The library is not
// on this machine: requests go to a backend that a stand-in registers; without one
// the login fails and every request answers at once with an error.
#include "netnode.h"
#include "snapshotrequest.h"
#include "tankrecords.h"

#include <QObject>
#include <QVector>
#include <atomic>
#include <functional>

class TankRecorder;

// What the login object needs of the device library.
class tcTankSdkBackend
{
public:
    virtual ~tcTankSdkBackend() = default;
    // A login handle (negative on failure) and the device's video channel count.
    virtual int login(bool abQrCode, const QString &astrHost, int anPort, const QString &astrUser,
                      const QString &astrPass, int *apChannelCount) = 0;
    virtual void logout(int anHandle) = 0;
    virtual QVector<tnTank::tsChannelStatus> channelStatus(int anHandle, int anChannelCount) = 0;
    // Fills the node's recording days or times for the search; an error text on failure.
    virtual QString search(int anHandle, const tpSearchReq &apSearch, const tpNetNode &apNode) = 0;
    // The picture of the channel at the request's moment; null when there is none.
    virtual QImage snapshot(int anHandle, const tsSnapshotRequest &aRequest, int anChannel) = 0;
    virtual bool setVideoConfig(int anHandle, const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                                const QString &astrChannelId) = 0;

    using tfFactory = std::function<tcTankSdkBackend *()>;
    // The stand-in registers its factory; each login object makes its own backend.
    static void setFactory(const tfFactory &afFactory);
    static tcTankSdkBackend *create();
};

class tcTankSDK : public QObject
{
    Q_OBJECT
public:
    explicit tcTankSDK(TankRecorder *apRecorder);
    ~tcTankSDK() override;

    // Logs in with the recorder's QR code or address, its SDK port (6036 when unknown),
    // user and password; answers with sig_rspLogin before it returns.
    void login(TankRecorder *apRecorder);
    // With abSync the login is closed at once and nothing is emitted.
    void logout(bool abSync);
    void requestChannelStatus(int anCount);
    void startSearch(tpSearchReq apSearch, tpNetNode apNode);
    void requestSnapshot(tsSnapshotRequest aRequest, int anChannel);
    void setVideoConfig(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                        const QString &astrChannelId);

    int loginHandle() const { return mnLoginHandle.load(); }
    bool isLoggedIn() const { return mnLoginHandle.load() >= 0; }
    // Video channel count of the device record of the last login.
    int videoChannelCount() const { return mnChannelCount; }

signals:
    void sig_rspLogin(bool afSucess);
    void sig_rspLogout(bool afSuccess);
    void sig_rspChannelStatus(QVector<tnTank::tsChannelStatus> avctChannels);
    void sig_rspSetVidConfig(bool afSuccess);
    void sig_rspSnapshot(tsSnapshotRequest asSnapReq);
    void sig_searchStepComplete(tpSearchReq apSearchReq, tpNetNode apNetNode, QString astrError);

private:
    tcTankSdkBackend *mpBackend = nullptr; // owned; null when no stand-in is registered
    std::atomic<int> mnLoginHandle{-1};   // read by stream threads
    int mnChannelCount = 0;
};
