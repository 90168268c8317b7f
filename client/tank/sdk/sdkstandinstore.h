#pragma once
// The stand-in's process-wide state behind its C calls and control API.
// Internal to the stand-in library.
#include "dvrnetsdk.h"
#include "sdkstandin.h"

#include <QHash>
#include <QMutex>
#include <cstdint>

namespace tnSdkStandIn {

struct tsStore
{
    QMutex mutex;
    QList<tsRecorder> recorders;
    QHash<int, int> logins; // login handle -> recorder index
    QSet<int> plays;
    int nextLogin = 1;
    bool zeroHandleUsed = false;
    int nextPlay = 1;
    QString natHost;
    tsFaults faults;
    tsCounters counters;
    QList<tsLoginCall> loginCalls;
    QList<tsUserManageCall> userManageCalls;
};

tsStore &store();
// Fills missing channel ids, users and groups of a new recorder.
void completeRecorder(tsRecorder &arRecorder);

// The calling thread's last error.
void setLastError(uint32_t anCode);
uint32_t lastError();
const char *errorText(uint32_t anCode);
// The recorder of a login handle; null (error set) when the handle is not open. Lock held by the caller.
tsRecorder *loggedIn(tsStore &arStore, int32_t anLogin);
// Library time records from and to epoch ms (local time); month and year bases as the call takes them.
void putTime(tsSdkTime &aTime, qint64 alMs, int anBaseYear);
qint64 timeMs(const tsSdkTime &aTime, int anBaseYear); // -1 when it is no date
// Failure result with the thread's error set.
int failWith(uint32_t anCode, int anResult = 0);
// Writes the state to the file CQ_TANK_SDK_STATE names, when it names one. Lock held by the caller.
void writeStateFile(const tsStore &aStore);
// Stops every play (joining its thread) and forgets the play calls; without the store's lock.
void resetMedia();

} // namespace tnSdkStandIn
