// The exported calls of the device-library stand-in over its simulated recorders.
#include "dvrnetsdk.h"
#include "mutexlocker.h"
#include "sdkstandinstore.h"
#include "sdkstandinxml.h"

#include <QThread>
#include <cstring>

using namespace tnSdkStandIn;

// The recorder of a login handle; null (error set) when the handle is not open. Lock held by the caller.
tsRecorder *tnSdkStandIn::loggedIn(tsStore &arStore, int32_t anLogin)
{
    // The library check comes before the handle check, so a call made before Init or after the
    // last Cleanup reports NOT_INIT even when its handle is unknown too.
    if (arStore.counters.initialised <= 0) {
        setLastError(NET_SDK_ERR_NOT_INIT);
        return nullptr;
    }
    const auto it = arStore.logins.constFind(anLogin);
    // A login stores the index of its recorder, not a pointer, so the index is checked against the
    // list as it stands now.
    if (it == arStore.logins.constEnd() || it.value() >= arStore.recorders.size()) {
        setLastError(NET_SDK_ERR_BAD_HANDLE);
        return nullptr;
    }
    // This points into the store's own list. Use it only while the lock is held, because a change
    // to the list can move or drop the recorder.
    return &arStore.recorders[it.value()];
}

namespace {

// The delay is read under the lock but slept outside it, so a slow call does not hold up calls on
// other threads. Callers must not hold the store's lock yet.
void slowDown()
{
    int ms = 0;
    {
        tsStore &s = store();
        tcMutexLocker lock(&s.mutex);
        ms = s.faults.slowMs;
    }
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

// A held command's call waits here, outside the lock, until the faults let it go.
void waitWhileHeld(const char *apCommand)
{
    // A null command cannot be held; NET_SDK_TransparentConfig refuses it later as a bad
    // parameter.
    if (!apCommand)
        return;
    const QString command = QString::fromUtf8(apCommand);
    for (;;) {
        {
            tsStore &s = store();
            tcMutexLocker lock(&s.mutex);
            // The faults are read anew every 5 ms, and the lock is dropped between looks so that
            // another thread can change them.
            if (!s.faults.holdCommands.contains(command))
                return;
        }
        QThread::msleep(5);
    }
}

// The result is a parameter because logins fail with -1: 0 can be a valid login handle, while the
// other calls use 0 for failure.
int fail(uint32_t anCode, int anResult = 0) { return failWith(anCode, anResult); }

QString text(const char *apText) { return apText ? QString::fromLocal8Bit(apText) : QString(); }

// One call on a login: slowed as the faults say, under the store's lock, with the
// login's recorder (null, error set, when the handle is not open).
struct tsLoginScope
{
    // The order matters: slowDown takes and drops the lock itself, so it runs before mLock is
    // built, and loggedIn needs the lock held. The members must stay declared in this order, since
    // C++ initialises them by declaration and not by the list.
    explicit tsLoginScope(int32_t anLogin)
        : mrStore((slowDown(), store())), mLock(&mrStore.mutex), mpRecorder(loggedIn(mrStore, anLogin))
    {
    }
    tsStore &mrStore;
    tcMutexLocker mLock;
    tsRecorder *mpRecorder;
};

// Mode and QR id keep their defaults here; only NET_SDK_LoginEx fills them in afterwards.
tsLoginCall loginCall(const char *apFunction, const char *apHost, uint16_t anPort, const char *apUser,
                      const char *apPassword)
{
    tsLoginCall call;
    call.function = QString::fromLatin1(apFunction);
    call.host = text(apHost);
    call.port = anPort;
    call.user = text(apUser);
    call.password = text(apPassword);
    return call;
}

int32_t login(const tsLoginCall &aCall, tsSdkDeviceInfo *apDevice)
{
    slowDown();
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    // Counted and recorded before any check, so refused logins show up in the counters and in the
    // call list as well.
    ++s.counters.logins;
    s.loginCalls.append(aCall);
    if (s.counters.initialised <= 0)
        return fail(NET_SDK_ERR_NOT_INIT, -1);
    if (!apDevice)
        return fail(NET_SDK_ERR_PARAMETER, -1);
    // The function name in the record also picks the path: QR logins match by id, others by host
    // and port.
    const bool qr = aCall.function == QLatin1String("NET_SDK_LoginEx");
    if (qr && (aCall.mode != NET_SDK_LOGIN_QR || aCall.qrId.isEmpty()))
        return fail(NET_SDK_ERR_PARAMETER, -1);
    if (qr && (aCall.port != NET_SDK_NAT_PORT || aCall.host.isEmpty() ||
               (!s.natHost.isEmpty() && aCall.host != s.natHost)))
        return fail(NET_SDK_ERR_NO_DEVICE, -1);
    int index = -1;
    for (int i = 0; i < s.recorders.size() && index < 0; ++i) {
        const tsRecorder &r = s.recorders[i];
        // The first match wins. A recorder without a host cannot be reached by address, and a QR
        // id is known to be non-empty at this point.
        if (qr ? r.qrId == aCall.qrId : (!r.host.isEmpty() && r.host == aCall.host && r.port == aCall.port))
            index = i;
    }
    if (index < 0)
        return fail(NET_SDK_ERR_NO_DEVICE, -1);
    // Refusal comes after the lookup, so an unknown address still reports NO_DEVICE, and before
    // the account check, so even a right password is refused.
    if (s.faults.refuseLogin)
        return fail(NET_SDK_ERR_REFUSED, -1);
    const tsRecorder &rec = s.recorders[index];
    // The recorder's own account table decides, as edited through the library.
    bool known = false;
    for (const tsUser &u : rec.users)
        known = known || (u.name == aCall.user && u.password == aCall.password && u.enabled);
    if (!known)
        return fail(NET_SDK_ERR_PASSWORD, -1);
    int handle = 0;
    // Handle 0 is given out once and takes no number from nextLogin, so the next login gets the
    // handle the first would have had without the fault.
    if (s.faults.firstLoginZero && !s.zeroHandleUsed)
        s.zeroHandleUsed = true;
    else
        handle = s.nextLogin++;
    // Several handles may lead to the same recorder; each login is logged out by itself.
    s.logins.insert(handle, index);
    ++s.counters.openLogins;
    std::memset(apDevice, 0, sizeof(*apDevice));
    apDevice->videoChannels = uint16_t(rec.channels.size());
    setLastError(NET_SDK_ERR_NONE);
    return handle;
}

// anAsk: how many times the command was asked so far, this time included.
QByteArray padded(const QByteArray &aabReply, const tsFaults &aFaults, const QString &astrCommand, int anAsk)
{
    QByteArray out = aabReply;
    // The cut is made on the bare reply, before padding and filling, so those are added after the
    // cut end and are not shortened by it.
    if (aFaults.cutReplies > 0 && (aFaults.cutCommands.isEmpty() || aFaults.cutCommands.contains(astrCommand)))
        out.truncate(aFaults.cutReplies);
    if (aFaults.padReplies) {
        // The NULs go right after the first tag: in "<a>b" the position is 3. Without any '>'
        // indexOf gives -1, so they go to the front.
        const int at = out.indexOf('>') + 1;
        out.insert(at, QByteArray(2, '\0'));
        // The lengths are given because the literals hold NULs, at which a plain conversion would
        // stop.
        out = QByteArray(" \r\n\0\t", 5) + out + QByteArray("\0\0  \n", 5);
    }
    const bool over = aFaults.oversizeCommands.isEmpty() || aFaults.oversizeCommands.contains(astrCommand);
    int size = over ? aFaults.oversizeReplies : 0;
    // The size starts past the reply buffer and rises with every ask. With growReplies 100 and a
    // reply of 1000 bytes, the first ask aims at the buffer size plus 1100, the second at the
    // buffer size plus 1200, so a buffer sized from the last answer is again too small.
    if (over && aFaults.growReplies > 0)
        size = qMax(size, out.size() + NET_SDK_REPLY_SIZE) + aFaults.growReplies * anAsk;
    if (size > out.size()) {
        // The 7 bytes are the comment's own marks, "<!--" and "-->". Growing 100 bytes to 150
        // takes 43 fill bytes: 4 + 43 + 3 = 50. A gap under 7 still gets the bare marks and ends a
        // few bytes over the size.
        const int fill = size - out.size() - 7;
        out += "<!--" + QByteArray(qMax(0, fill), 'x') + "-->";
    }
    return out;
}

} // namespace

extern "C" {

int NET_SDK_Init(void)
{
    // Seeding comes before the lock is taken here, and before any login can look for a recorder.
    loadSeedFromEnvironment();
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    ++s.counters.init;
    ++s.counters.initialised;
    return 1;
}

int NET_SDK_Cleanup(void)
{
    {
        tsStore &s = store();
        tcMutexLocker lock(&s.mutex);
        ++s.counters.cleanup;
        if (s.counters.initialised <= 0)
            return fail(NET_SDK_ERR_NOT_INIT);
        // Init calls nest: after two of them the first Cleanup only counts down, and logins and
        // plays go on until the second.
        if (--s.counters.initialised > 0)
            return 1;
        // Logins go before the plays are stopped, so no new play can start on an old handle in
        // between.
        s.logins.clear();
        s.counters.openLogins = 0;
    }
    // The library ends: every play stops with it, its thread joined.
    stopPlaysOf(kAllLogins);
    return 1;
}

int32_t NET_SDK_Login(const char *apHost, uint16_t anPort, const char *apUser, const char *apPassword,
                      tsSdkDeviceInfo *apDevice)
{
    return login(loginCall("NET_SDK_Login", apHost, anPort, apUser, apPassword), apDevice);
}

int32_t NET_SDK_LoginEx(const char *apNatHost, uint16_t anPort, const char *apUser, const char *apPassword,
                        tsSdkDeviceInfo *apDevice, int32_t anMode, const char *apQrId)
{
    tsLoginCall call = loginCall("NET_SDK_LoginEx", apNatHost, anPort, apUser, apPassword);
    call.mode = anMode;
    call.qrId = text(apQrId);
    return login(call, apDevice);
}

int NET_SDK_Logout(int32_t anLogin)
{
    {
        // The inner block ends the scope, and with it the lock, before stopPlaysOf, which takes
        // the lock itself and waits for play threads.
        tsLoginScope scope(anLogin);
        tsStore &s = scope.mrStore;
        if (!scope.mpRecorder)
            return 0;
        s.logins.remove(anLogin);
        --s.counters.openLogins;
    }
    // Plays end with their login; none can start on it any more.
    stopPlaysOf(anLogin);
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

uint32_t NET_SDK_GetLastError(void) { return lastError(); }

const char *NET_SDK_GetErrorMsg(uint32_t *apCode)
{
    if (apCode)
        *apCode = lastError();
    return lastErrorText();
}

int NET_SDK_TransparentConfig(int32_t anLogin, const char *apRequest, const char *apCommand, char *apReply,
                              uint32_t anReplySize, uint32_t *apReplyLen)
{
    // Cleared first, so a failed call and an empty success both leave a length of 0.
    if (apReplyLen)
        *apReplyLen = 0;
    // Waiting comes before the scope because the scope holds the lock that changing the faults
    // needs. The login is looked up after the wait, so a logout in the meantime makes the call
    // fail.
    waitWhileHeld(apCommand);
    tsLoginScope scope(anLogin);
    tsStore &s = scope.mrStore;
    tsRecorder *rec = scope.mpRecorder;
    if (!rec)
        return 0;
    if (!apRequest || !apCommand || !apReply || !apReplyLen)
        return fail(NET_SDK_ERR_PARAMETER);
    const QString command = QString::fromUtf8(apCommand);
    const QString request = QString::fromUtf8(apRequest);
    ++rec->commandCounts[command];
    if (s.faults.failAllCommands || s.faults.failCommands.contains(command)) {
        // A command failed by the faults does not reach runCommand, so its request is kept here.
        // It was already counted above.
        rec->lastRequests.insert(command, request);
        return fail(NET_SDK_ERR_COMMAND);
    }
    const tsCommandResult result = runCommand(*rec, command, request);
    // Written whether or not the command succeeded.
    writeStateFile(s);
    if (result.malformed)
        ++s.counters.malformedRequests;
    if (!result.ok)
        return failWith(result.error, result.why);
    setLastError(NET_SDK_ERR_NONE);
    // The command has run by now, so its edits stand although the caller gets no reply.
    if (s.faults.emptySuccess)
        return 1;
    const QByteArray reply = padded(result.reply, s.faults, command, rec->commandCounts.value(command));
    // Copies what fits and adds no NUL. The caller sees that a reply was cut by a told length
    // above its buffer size.
    std::memcpy(apReply, reply.constData(), qMin<size_t>(size_t(reply.size()), anReplySize));
    *apReplyLen = uint32_t(reply.size()); // the whole length, even when it did not fit
    return 1;
}

int NET_SDK_UserManage(int32_t anLogin, int32_t anCommand, const char *apOldName, int32_t anLevel,
                       const char *apPassword, const char *apEmail, int32_t anChangePassword, const char *apNewName,
                       int32_t)
{
    tsLoginScope scope(anLogin);
    tsStore &s = scope.mrStore;
    tsRecorder *rec = scope.mpRecorder;
    if (!rec)
        return 0;
    ++s.counters.userManageCalls;
    tsUserManageCall call;
    call.oldName = QString::fromUtf8(apOldName);
    call.level = anLevel;
    call.password = QString::fromUtf8(apPassword);
    call.email = QString::fromUtf8(apEmail);
    call.changePassword = anChangePassword != 0;
    // Kept apart from the name itself, since a null pointer and an empty text both become an empty
    // QString.
    call.hasNewName = apNewName != nullptr;
    call.newName = QString::fromUtf8(apNewName);
    // Recorded before the checks, so refused calls can be examined too.
    s.userManageCalls.append(call);
    if (anCommand != NET_SDK_USER_MODIFY || !apOldName || !apPassword || !apEmail)
        return fail(NET_SDK_ERR_PARAMETER);
    tsUser *user = nullptr;
    for (tsUser &u : rec->users) {
        // The account's own name is tested first, so naming it the same again is no clash; the new
        // name on another account is.
        if (u.name == call.oldName)
            user = &u;
        else if (call.hasNewName && u.name == call.newName)
            return failWith(NET_SDK_ERR_USER_EXISTS, call.newName);
    }
    if (!user)
        return failWith(NET_SDK_ERR_NO_USER, call.oldName);
    if (call.hasNewName && call.newName.isEmpty())
        return failWith(NET_SDK_ERR_PARAMETER, QStringLiteral("empty user name"));
    if (call.password.isEmpty())
        return failWith(NET_SDK_ERR_PARAMETER, QStringLiteral("empty password"));
    if (!isRightsLevel(call.level))
        return failWith(NET_SDK_ERR_OUT_OF_RANGE, QStringLiteral("rights level %1").arg(call.level));
    // Every check lies above this line, so a refused call leaves the account as it was.
    if (call.hasNewName)
        user->name = call.newName;
    user->level = call.level;
    user->password = call.password;
    user->email = call.email;
    user->modifyPassword = call.changePassword;
    writeStateFile(s);
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

int NET_SDK_GetDeviceCHStatus(int32_t anLogin, tsSdkChannelStatus *apBuffer, int32_t anBufferSize, int32_t *apCount)
{
    tsLoginScope scope(anLogin);
    tsStore &s = scope.mrStore;
    const tsRecorder *rec = scope.mpRecorder;
    if (!rec)
        return 0;
    if (!apBuffer || !apCount || anBufferSize < 0)
        return fail(NET_SDK_ERR_PARAMETER);
    // Only whole records count: a buffer of two and a half records takes two.
    const int fits = anBufferSize / int(sizeof(tsSdkChannelStatus));
    int n = qMin(fits, rec->channels.size());
    if (s.faults.statusRecords >= 0)
        n = qMin(n, s.faults.statusRecords);
    for (int i = 0; i < n; ++i) {
        const tsChannel &ch = rec->channels[i];
        tsSdkChannelStatus &r = apBuffer[i];
        std::memset(&r, 0, sizeof(r));
        r.channel = uint16_t(i);
        r.online = ch.online ? 1 : 0;
        r.status = ch.status;
        const QByteArray name = ch.name.toLatin1();
        // Here the name may fill the whole field, and 'N' takes the place of the zeroes behind a
        // shorter one, so a reader must stop at the field's end.
        if (s.faults.namesWithoutNul) {
            std::memset(r.name, 'N', sizeof(r.name));
            std::memcpy(r.name, name.constData(), qMin<size_t>(size_t(name.size()), sizeof(r.name)));
        } else {
            // One byte less than the field is copied, so the zero left by memset ends even an
            // overlong name.
            std::memcpy(r.name, name.constData(), qMin<size_t>(size_t(name.size()), sizeof(r.name) - 1));
        }
    }
    *apCount = s.faults.statusCount >= 0 ? s.faults.statusCount : rec->channels.size();
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

int NET_SDK_GetDVRConfig(int32_t anLogin, uint32_t anItem, int32_t, void *apBuffer, uint32_t anBufferSize,
                         uint32_t *apSize, int32_t)
{
    tsLoginScope scope(anLogin);
    const tsRecorder *rec = scope.mpRecorder;
    if (!rec)
        return 0;
    if (scope.mrStore.faults.failTimeConfig)
        return fail(NET_SDK_ERR_COMMAND);
    if (anItem != NET_SDK_CONFIG_TIME || !apBuffer || anBufferSize < sizeof(tsSdkTimeConfig))
        return fail(NET_SDK_ERR_PARAMETER);
    // Filled in a local and copied over, so the caller's buffer needs no particular alignment.
    tsSdkTimeConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.timeZone = uint8_t(rec->timeZone);
    cfg.daylight = rec->daylight ? 1 : 0;
    std::memcpy(apBuffer, &cfg, sizeof(cfg));
    // The size is optional here, unlike the reply length of NET_SDK_TransparentConfig.
    if (apSize)
        *apSize = sizeof(cfg);
    setLastError(NET_SDK_ERR_NONE);
    return 1;
}

} // extern "C"
