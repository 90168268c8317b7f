#include "tanksdk.h"

#include "tankrecorder.h"

#include <QDebug>

namespace {
tcTankSdkBackend::tfFactory &backendFactory()
{
    static tcTankSdkBackend::tfFactory f;
    return f;
}
const QString kNoSdk = QStringLiteral("Device SDK not available");
} // namespace

void tcTankSdkBackend::setFactory(const tfFactory &afFactory) { backendFactory() = afFactory; }

tcTankSdkBackend *tcTankSdkBackend::create() { return backendFactory() ? backendFactory()() : nullptr; }

tcTankSDK::tcTankSDK(TankRecorder *) : mpBackend(tcTankSdkBackend::create()) {}

tcTankSDK::~tcTankSDK() { delete mpBackend; }

void tcTankSDK::login(TankRecorder *apRecorder)
{
    int nHandle = -1;
    mnChannelCount = 0;
    if (mpBackend && apRecorder) {
        const bool bQr = apRecorder->isQrCode();
        const int nPort = apRecorder->netPort() != 0 ? apRecorder->netPort() : 6036;
        nHandle = mpBackend->login(bQr, bQr ? apRecorder->qrCode() : apRecorder->ipAddr(), nPort, apRecorder->userId(),
                                   apRecorder->userPw(), &mnChannelCount);
    }
    mnLoginHandle = nHandle;
    if (nHandle < 0)
        qDebug() << "tcTankSDK: login failed" << (mpBackend ? QString() : kNoSdk);
    emit sig_rspLogin(nHandle >= 0);
}

void tcTankSDK::logout(bool abSync)
{
    if (mpBackend)
        mpBackend->logout(mnLoginHandle);
    mnLoginHandle = -1;
    if (!abSync)
        emit sig_rspLogout(mpBackend != nullptr);
}

void tcTankSDK::requestChannelStatus(int anCount)
{
    emit sig_rspChannelStatus(mpBackend ? mpBackend->channelStatus(mnLoginHandle, anCount)
                                        : QVector<tnTank::tsChannelStatus>());
}

void tcTankSDK::startSearch(tpSearchReq apSearch, tpNetNode apNode)
{
    const QString error = mpBackend ? mpBackend->search(mnLoginHandle, apSearch, apNode) : kNoSdk;
    emit sig_searchStepComplete(apSearch, apNode, error);
}

void tcTankSDK::requestSnapshot(tsSnapshotRequest aRequest, int anChannel)
{
    if (mpBackend)
        aRequest.mimgPicture = mpBackend->snapshot(mnLoginHandle, aRequest, anChannel);
    aRequest.mbDone = true;
    emit sig_rspSnapshot(aRequest);
}

void tcTankSDK::setVideoConfig(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                               const QString &astrChannelId)
{
    emit sig_rspSetVidConfig(mpBackend && mpBackend->setVideoConfig(mnLoginHandle, aMain, aSub, astrChannelId));
}
