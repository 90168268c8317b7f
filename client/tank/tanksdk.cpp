/*
 * Keeps one login to a recorder through the vendor library and runs requests on it. Public calls
 * emit a sig_req signal, the connected slot talks to the library, and a sig_rsp signal carries the
 * result back. XML commands leave their reply in shared members that the next command overwrites,
 * so a slot evaluates it before asking again. Changes of login go through setLogin, which also
 * ends the plays running on the old handle. The channel query is the exception to this pattern: it
 * runs on a worker thread and hands its result back to this object.
 */
#include "tanksdk.h"

#include "appglobals.h"
#include "blockingcall.h"
#include "cqldb.h"
#include "mutexlocker.h"
#include "recordingsearch.h"
#include "tankrecorder.h"
#include "tanksdkchannelquery.h"
#include "tanksdkrequests.h"
#include "tanksdktransport.h"
#include "tanksdkxml.h"
#include "timehelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <cstring>

const QString tcTankSDK::kNatHostKey = QStringLiteral("tank_nat_host");

namespace {
// The library is initialised once for all login objects and cleaned up after the last.
QMutex gInitMutex;
// Read and changed only with gInitMutex held.
int gnLiveObjects = 0;

} // namespace

tcTankSDK::tcTankSDK(TankRecorder *)
{
    std::memset(&msDeviceInfo, 0, sizeof(msDeviceInfo));
    std::memset(&msTimeCfg, 0, sizeof(msTimeCfg));
    // These are automatic connections: a request emitted in this object's own thread runs its slot
    // before emit returns, while one emitted from another thread is queued. Slot arguments are
    // therefore taken by value.
    connect(this, &tcTankSDK::sig_reqLogin, this, &tcTankSDK::slot_login);
    connect(this, &tcTankSDK::sig_reqLogout, this, &tcTankSDK::slot_logout);
    connect(this, &tcTankSDK::sig_reqUsers, this, &tcTankSDK::slot_getUserList);
    connect(this, &tcTankSDK::sig_reqChannels, this, &tcTankSDK::slot_Channels);
    connect(this, &tcTankSDK::sig_reqChannelStatus, this, &tcTankSDK::slot_ChannelStatus);
    connect(this, &tcTankSDK::sig_reqGroups, this, &tcTankSDK::slot_groups);
    connect(this, &tcTankSDK::sig_reqCreateUser, this, &tcTankSDK::slot_createUser);
    connect(this, &tcTankSDK::sig_reqModifyUser, this, &tcTankSDK::slot_modifyUser);
    connect(this, &tcTankSDK::sig_reqDeleteUser, this, &tcTankSDK::slot_deleteUser);
    connect(this, &tcTankSDK::sig_reqSetVidConfig, this, &tcTankSDK::slot_setVidConfig);
    connect(this, &tcTankSDK::sig_reqSnapshot, this, &tcTankSDK::slot_snapshot);
    connect(this, &tcTankSDK::sig_reqSearch, this, &tcTankSDK::slot_startSearch);
    connectAnalytics();
    // The application ends: the plays stop and the login closes while the library and Qt
    // still run, whatever outlives the event loop.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() {
            if (mnLoginHandle.load() >= 0)
                closeLogin();
            else
                setLogin(-1);
        });
    tcMutexLocker lock(&gInitMutex);
    // Initialisation happens inside the lock, so a second object created at the same time cannot
    // go on to use the library before it is ready.
    if (gnLiveObjects++ == 0)
        NET_SDK_Init();
}

// The order matters: the worker is joined first, then the login is closed, and the library is
// released last. Destroying a std::thread that is still joinable would end the program.
tcTankSDK::~tcTankSDK()
{
    // A channel query under way finishes first: it calls the library on this login.
    if (mChannelWorker.joinable())
        mChannelWorker.join();
    // The library outlives this object when others use it: an open login is closed here,
    // and the plays on it end in any case.
    if (mnLoginHandle.load() >= 0)
        closeLogin();
    else
        setLogin(-1);
    tcMutexLocker lock(&gInitMutex);
    if (--gnLiveObjects == 0)
        NET_SDK_Cleanup();
}

void tsTankSdkPlays::add(tcTankSdkPlay *apPlay)
{
    // The same mutex is held while setLogin walks the set, so a play cannot leave it halfway
    // through being ended. It also means that endPlay must not call add or remove, which would
    // lock the mutex a second time.
    tcMutexLocker lock(&mutex);
    plays.insert(apPlay);
}

void tsTankSdkPlays::remove(tcTankSdkPlay *apPlay)
{
    tcMutexLocker lock(&mutex);
    plays.remove(apPlay);
}

void tcTankSDK::setLogin(int anHandle)
{
    // Handles from 0 up are open logins and negative ones mean none. Both copies of the handle
    // change together here; the one in mpPlays is for the plays.
    mnLoginHandle = anHandle;
    mpPlays->login = anHandle;
    if (anHandle >= 0)
        return;
    // No play starts on the old handle from here on; those running end now.
    tcMutexLocker lock(&mpPlays->mutex);
    for (tcTankSdkPlay *play : qAsConst(mpPlays->plays))
        play->endPlay();
}

int tcTankSDK::closeLogin()
{
    // The handle is copied first because setLogin overwrites it. The plays are ended before the
    // logout, while their login is still valid in the library.
    const int handle = mnLoginHandle.load();
    setLogin(-1);
    return NET_SDK_Logout(handle);
}

int tcTankSDK::liveObjects()
{
    tcMutexLocker lock(&gInitMutex);
    return gnLiveObjects;
}

quint32 tcTankSDK::lastError(QString *apText) { return tnTankSdk::lastLibraryError(apText); }

// ---------------------------------------------------------------- session

void tcTankSDK::login(TankRecorder *apRecorder)
{
    if (!apRecorder)
        return;
    const bool qr = apRecorder->isQrCode();
    // A port of 0 means the device has not reported one yet, so the library's default is used.
    const int port = apRecorder->netPort() != 0 ? apRecorder->netPort() : NET_SDK_DEFAULT_PORT;
    // For a QR-code login the code travels in the host argument, and slot_login leaves the port
    // unused.
    emit sig_reqLogin(qr, qr ? apRecorder->qrCode() : apRecorder->ipAddr(), port, apRecorder->userId(),
                      apRecorder->userPw());
}

void tcTankSDK::slot_login(bool afUseQRCode, QString astrHost, int aiPort, QString astrUser, QString astrPass)
{
    // A login still open would be lost to the library: it is closed first.
    if (mnLoginHandle.load() >= 0)
        closeLogin();
    // These arrays own the bytes that the library gets as plain pointers, so they must live until
    // the login call returns.
    const QByteArray host = astrHost.toLocal8Bit();
    const QByteArray user = astrUser.toLocal8Bit();
    const QByteArray pass = astrPass.toLocal8Bit();
    std::memset(&msDeviceInfo, 0, sizeof(msDeviceInfo));
    int handle = -1;
    if (afUseQRCode) {
        // Without a settings database, or with a blank value, the host ends up empty and the login
        // is refused below without calling the library.
        const QByteArray natHost =
            gpSettingsDb ? gpSettingsDb->value(kNatHostKey).toString().trimmed().toLocal8Bit() : QByteArray();
        if (natHost.isEmpty()) {
            qWarning() << "tcTankSDK: no NAT-traversal host for QR-code logins (settings value" << kNatHostKey << ")";
            setLogin(-1);
            emit sig_rspLogin(false);
            return;
        }
        handle = NET_SDK_LoginEx(natHost.constData(), NET_SDK_NAT_PORT, user.constData(), pass.constData(),
                                 &msDeviceInfo, NET_SDK_LOGIN_QR, host.constData());
    } else {
        handle = NET_SDK_Login(host.constData(), quint16(aiPort), user.constData(), pass.constData(), &msDeviceInfo);
    }
    // Stored before sig_rspLogin goes out, so a receiver that sends a request at once already
    // works on the new login.
    setLogin(handle);
    if (handle < 0) {
        QString text;
        const quint32 code = lastError(&text);
        qDebug() << "tcTankSDK: login to" << astrHost << "failed, error" << code << text;
    }
    emit sig_rspLogin(handle >= 0);
}

void tcTankSDK::logout(bool abSync)
{
    // The asynchronous form reports its outcome through sig_rspLogout; the synchronous one closes
    // the login before returning and emits nothing.
    if (!abSync) {
        emit sig_reqLogout();
        return;
    }
    closeLogin();
}

void tcTankSDK::slot_logout() { emit sig_rspLogout(closeLogin() != 0); }

bool tcTankSDK::transparentConfig(const QString &astrCommand, const QString &astrRequestXml)
{
    // Text, length and error are kept for the caller's later checks, and the return value tells
    // only whether the command was sent. A sent command can still have been refused by the device,
    // which shows in the reply's status.
    const tnTankSdk::tsReply reply = tnTankSdk::askLibrary(mnLoginHandle.load(), astrCommand, astrRequestXml);
    mbaReply = reply.text;
    mnReplyLen = reply.length;
    mstrReplyError = reply.error;
    return reply.sent;
}

QString tcTankSDK::replyProblem(bool abStatus) const
{
    // Rebuilds a reply from the stored members, so it judges the latest command and must be called
    // before another one is sent.
    tnTankSdk::tsReply reply;
    reply.text = mbaReply;
    reply.error = mstrReplyError;
    return tnTankSdk::replyProblem(reply, abStatus);
}

void tcTankSDK::noteProblem(QString &arFirst, const QString &astrCommand) const
{
    // Only the first problem of a series of commands is kept, prefixed with the command's name;
    // later ones do not replace it.
    if (!arFirst.isEmpty())
        return;
    const QString problem = replyProblem();
    if (!problem.isEmpty())
        arFirst = QStringLiteral("%1: %2").arg(astrCommand, problem);
}

QString tcTankSDK::queryReply(const QString &astrCommand, const QString &astrRequestXml, QString &arFirst)
{
    // The send result is not checked here: a failure reaches the caller through arFirst, and the
    // text is returned even when a problem was noted.
    transparentConfig(astrCommand, astrRequestXml);
    noteProblem(arFirst, astrCommand);
    return tnTankSdk::readableReply(mbaReply);
}

// ---------------------------------------------------------------- users and groups

void tcTankSDK::requestUsers() { emit sig_reqUsers(); }
void tcTankSDK::requestGroups() { emit sig_reqGroups(); }
void tcTankSDK::createUser(const tnTank::tsUserData &asUser) { emit sig_reqCreateUser(asUser); }
void tcTankSDK::modifyUser(const tnTank::tsUserData &asUser, const QString &astrOldName)
{
    emit sig_reqModifyUser(asUser, astrOldName);
}
void tcTankSDK::deleteUser(const tnTank::tsUserData &asUser) { emit sig_reqDeleteUser(asUser); }

void tcTankSDK::slot_getUserList()
{
    transparentConfig(QStringLiteral("queryUserList"), tnTankSdk::emptyRequest());
    // Set before the signal, so that a receiver can tell a failed query from an empty user list:
    // both deliver an empty hash, but only the failure leaves text here.
    mstrFailure = replyProblem();
    emit sig_rspUsers(mstrFailure.isEmpty() ? tnTankSdk::parseUsers(mbaReply) : QHash<QString, tnTank::tsUserData>());
}

void tcTankSDK::slot_groups()
{
    transparentConfig(QStringLiteral("queryAuthGroupList"), tnTankSdk::emptyRequest());
    mstrFailure = replyProblem();
    emit sig_rspGroups(mstrFailure.isEmpty() ? tnTankSdk::parseGroups(mbaReply)
                                             : QHash<QString, tnTank::tsUserGroup>());
}

QString tcTankSDK::userCommandResult(bool abSent, const QString &astrFailedText)
{
    const QString status = tnTankSdk::firstStatus(mbaReply);
    // Success needs both a sent command and the status "success" in any letter case. Otherwise the
    // returned text is also kept as the failure, for example "Add user failed: no status in the
    // reply" when nothing else explains it.
    if (abSent && status.compare(QLatin1String("success"), Qt::CaseInsensitive) == 0) {
        mstrFailure.clear();
        return status;
    }
    const QString why = replyProblem();
    mstrFailure = QStringLiteral("%1: %2").arg(astrFailedText, why.isEmpty() ? QStringLiteral("no status in the reply") : why);
    return mstrFailure;
}

void tcTankSDK::slot_createUser(tnTank::tsUserData asUser)
{
    const bool sent = transparentConfig(QStringLiteral("createUser"), tnTankSdk::createUserRequest(asUser));
    emit sig_rspCreateUser(userCommandResult(sent, QStringLiteral("Add user failed")));
}

void tcTankSDK::slot_deleteUser(tnTank::tsUserData asUser)
{
    const bool sent = transparentConfig(QStringLiteral("delUser"), tnTankSdk::deleteUserRequest(asUser));
    emit sig_rspDeleteUser(userCommandResult(sent, QStringLiteral("Delete user failed")));
}

void tcTankSDK::slot_modifyUser(tnTank::tsUserData asUser, QString astrOldName)
{
    const QByteArray oldName = astrOldName.toUtf8();
    const QByteArray newName = asUser.userName.toUtf8();
    const QByteArray pass = asUser.password.toUtf8();
    const QByteArray email = asUser.email.toUtf8();
    // The old name identifies the account. The new name is passed only when it differs, and a null
    // pointer stands for no renaming.
    const bool renamed = asUser.userName != astrOldName;
    const bool ok = NET_SDK_UserManage(mnLoginHandle.load(), NET_SDK_USER_MODIFY, oldName.constData(), asUser.level,
                                       pass.constData(), email.constData(), asUser.modifyPassword ? 1 : 0,
                                       renamed ? newName.constData() : nullptr, 0) != 0;
    QString text;
    // The library's error is asked for only after a failure; on success the code stays 0.
    const quint32 code = ok ? 0 : lastError(&text);
    const QString message = tnTankSdk::modifyUserMessage(ok, code, text);
    mstrFailure = ok ? QString() : message;
    emit sig_rspModifyUser(message);
}

// ---------------------------------------------------------------- channels

void tcTankSDK::requestChannelStatus(int anCount) { emit sig_reqChannelStatus(anCount); }

void tcTankSDK::slot_ChannelStatus(int aiNumChannels)
{
    constexpr int kRecord = int(sizeof(tsSdkChannelStatus));
    QByteArray buffer(NET_SDK_CH_STATUS_SIZE, '\0');
    int32_t count = 0;
    QVector<tnTank::tsChannelStatus> channels;
    mnStatusUnread = 0;
    auto ask = [this](QByteArray &arBuffer, int32_t *apCount) {
        if (NET_SDK_GetDeviceCHStatus(mnLoginHandle.load(), reinterpret_cast<tsSdkChannelStatus *>(arBuffer.data()),
                                      arBuffer.size(), apCount))
            return true;
        QString text;
        const quint32 code = lastError(&text);
        qDebug() << "tcTankSDK: channel status failed, error" << code << text;
        return false;
    };
    if (ask(buffer, &count)) {
        // Compares the reported count with the number of whole records that fit the buffer. The
        // second request is capped at kMaxStatusRecords, which keeps a wild count from causing a
        // huge allocation.
        const bool cut = count > buffer.size() / kRecord;
        if (cut) {
            // More channels than the buffer holds: asked again with room for all of them. Records
            // the library leaves unwritten keep the fill, whose channel index names no channel.
            QByteArray whole(qMin(int(count), kMaxStatusRecords) * kRecord, char(0xFF));
            int32_t again = 0;
            // If the second request fails or returns nothing, the first buffer and its count stay
            // in use, so the channels already read are not lost.
            if (ask(whole, &again) && again > 0) {
                buffer = whole;
                count = again;
            }
        }
        channels = tnTankSdk::parseChannelStatus(buffer, count, aiNumChannels);
        // With 40 channels reported, 36 expected and 32 read, min(40, 36) - 32 leaves 4 unknown.
        // The outer limit of 0 keeps the number from going negative.
        if (cut)
            mnStatusUnread = qMax(0, qMin(int(count), aiNumChannels) - channels.size());
        if (mnStatusUnread > 0)
            qWarning() << "tcTankSDK: channel status count" << count << "beyond the records written;"
                       << channels.size() << "read, the other channels' status unknown";
    }
    emit sig_rspChannelStatus(channels);
}

void tcTankSDK::requestChannels(bool abRefresh)
{
    // Without a refresh, catalogues that are already filled are kept, and slot_Channels does not
    // ask for them again.
    if (abRefresh) {
        ++mnCatalogueGeneration; // a query under way keeps its catalogues to itself
        mlstAlarmOuts.clear();
        mlstSchedules.clear();
        mlstFaceGroups.clear();
        mlstPlateGroups.clear();
    }
    emit sig_reqChannels();
}

void tcTankSDK::slot_Channels()
{
    // One query at a time; one asked meanwhile runs after it, on the catalogues as they are then.
    if (mbChannelsRunning) {
        // This is a flag and not a counter: several requests made during one query lead to a
        // single further run.
        mbChannelsAgain = true;
        return;
    }
    mbChannelsRunning = true;
    // The worker fills this object and the posted answer reads it, so shared ownership keeps it
    // alive until both are done. What the query needs is copied in beforehand, which keeps the
    // worker away from members that this thread may change.
    auto query = std::make_shared<tsTankChannelQuery>();
    query->login = mnLoginHandle.load();
    query->askSchedules = mlstSchedules.isEmpty();
    query->askAlarmOuts = mlstAlarmOuts.isEmpty();
    query->askAlarmAudio = mlstAlarmAudio.isEmpty();
    // If the query starts at generation 3 and a refresh raises it to 4, takeChannels sees 3
    // against 4 and drops the fetched catalogues.
    const int generation = mnCatalogueGeneration;
    if (mChannelWorker.joinable())
        mChannelWorker.join(); // its answer was taken already
    // The library's round trips run off the GUI thread; the answer comes back to it.
    mChannelWorker = std::thread([this, query, generation] {
        tnTankSdk::runChannelQuery(*query);
        tnThreads::post(this, [this, query, generation] { takeChannels(*query, generation); });
    });
}

void tcTankSDK::takeChannels(const tsTankChannelQuery &aQuery, int anGeneration)
{
    // Cleared first, because slot_Channels at the end would otherwise only note another request
    // and start nothing.
    mbChannelsRunning = false;
    // Catalogues emptied for a refresh while the query ran are fetched by the next one.
    if (anGeneration == mnCatalogueGeneration) {
        // A list is taken only if this query asked for it and it is still empty, so a catalogue
        // filled in the meantime is not overwritten.
        if (aQuery.askSchedules && mlstSchedules.isEmpty())
            mlstSchedules = aQuery.schedules;
        if (aQuery.askAlarmOuts && mlstAlarmOuts.isEmpty())
            mlstAlarmOuts = aQuery.alarmOuts;
        if (aQuery.askAlarmAudio && mlstAlarmAudio.isEmpty())
            mlstAlarmAudio = aQuery.alarmAudio;
    }
    // Presets, failure text and channels are taken whatever the generation, since they are asked
    // for anew by each query.
    mhshPresets = aQuery.presets;
    mstrFailure = aQuery.failed;
    if (!aQuery.failed.isEmpty())
        qWarning().noquote() << "tcTankSDK: channel list not read:" << aQuery.failed;
    emit sig_rspChannels(aQuery.channels);
    if (mbChannelsAgain) {
        // Reset before the new run, so that only requests arriving during that run cause yet
        // another one.
        mbChannelsAgain = false;
        slot_Channels();
    }
}

bool tcTankSDK::channelsPending() const { return mbChannelsRunning; }

// ---------------------------------------------------------------- stream settings

void tcTankSDK::setVideoConfig(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                               const QString &astrChannelId, int anStreams)
{
    // The request text is built here in the caller's thread, so only a string has to cross to the
    // slot.
    emit sig_reqSetVidConfig(tnTankSdk::encodeRequest(aMain, aSub, astrChannelId, anStreams));
}

void tcTankSDK::slot_setVidConfig(QString astrXML)
{
    transparentConfig(QStringLiteral("editNodeEncodeInfo"), astrXML);
    // A written setting needs a reply of non-zero length whose first status is "success"; an empty
    // reply counts as a failure even if the command was sent.
    const bool ok = mnReplyLen != 0 &&
                    tnTankSdk::firstStatus(mbaReply).compare(QLatin1String("success"), Qt::CaseInsensitive) == 0;
    if (!ok)
        qWarning() << "tcTankSDK: stream settings not written:"
                   << (mnReplyLen == 0 ? QStringLiteral("no reply") : tnTankSdk::firstStatus(mbaReply));
    emit sig_rspSetVidConfig(ok);
}
