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
// Deep copies for the reads: new containers and string data, nothing shared with the store.
QString detached(const QString &astrValue);
QByteArray detached(const QByteArray &aabValue);
QStringList detached(const QStringList &alValues);
QSet<QString> detached(const QSet<QString> &asetValues);
tsRecorder detached(const tsRecorder &aRecorder);
// Fills missing channel ids, users and groups of a new recorder.
void completeRecorder(tsRecorder &arRecorder);

// The calling thread's last error, with the text that says why (the code's own text when none).
void setLastError(uint32_t anCode, const QString &astrWhy = QString());
uint32_t lastError();
// The text of the calling thread's last error; null when there is none.
const char *lastErrorText();
// The recorder of a login handle; null (error set) when the handle is not open. Lock held by the caller.
tsRecorder *loggedIn(tsStore &arStore, int32_t anLogin);
// Library time records from and to epoch ms (local time); month and year bases as the call takes them.
void putTime(tsSdkTime &aTime, qint64 alMs, int anBaseYear);
qint64 timeMs(const tsSdkTime &aTime, int anBaseYear); // -1 when it is no date
// Failure result with the thread's error (and its reason) set.
int failWith(uint32_t anCode, int anResult = 0);
int failWith(uint32_t anCode, const QString &astrWhy, int anResult = 0);
// Writes the state to the file CQ_TANK_SDK_STATE names, when it names one. Lock held by the caller.
void writeStateFile(const tsStore &aStore);
// Stops every play (joining its thread) and forgets the play calls; without the store's lock.
void resetMedia();
// Stops the plays of one login, or every play when anLogin is kAllLogins; without the store's lock.
constexpr int kAllLogins = -1000;
void stopPlaysOf(int anLogin);

} // namespace tnSdkStandIn
