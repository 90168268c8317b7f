/*
 * Builds the binary command records sent to a recorder and interprets its replies, as a state
 * machine over ms.meGetState. buildGetParamBody turns the current state into a header and payload,
 * and processGetParamRsp reads the reply, sets the next state and returns the step the caller has
 * to take. A live session runs through login, channel name, query, stream type and I-frame setting
 * before play; keep-alive replies then refresh the video status and clock offset. Both directions
 * share ms and the object's key, which is XORed over the payload.
 */
#include "ericrecords.h"

#include "logging.h"
#include "mutexlocker.h"

#include <QDateTime>
#include <QMutex>
#include <QtEndian>

#include <cctype>

namespace {

// Guards the key and its flag as a pair.
QMutex gKeyMutex;
QByteArray gabKey;
// Tells a key that was set to empty from one that was not set at all; the environment is consulted
// just in the second case.
bool gbKeySet = false;

void putLe32(QByteArray &ab, int anOffset, quint32 anValue)
{
    // Writes in place, so the array must already reach at least four bytes past the offset.
    qToLittleEndian<quint32>(anValue, reinterpret_cast<uchar *>(ab.data()) + anOffset);
}

// Seconds of a millisecond time, truncated toward zero.
qint32 secsOf(qint64 alMs)
{
    return static_cast<qint32>(alMs / 1000);
}

// A local millisecond time on the device's 32-bit clock, whatever offset the device's clock gave.
quint32 deviceSecs(qint64 alMs, qint32 anClockOffset)
{
    // The offset is local time minus device time, so subtracting it leads back to the device's
    // clock: 1000000 seconds with an offset of 3600 gives 996400. The 64-bit step avoids signed
    // overflow.
    return static_cast<quint32>(qint64(secsOf(alMs)) - anClockOffset);
}

} // namespace

QString getParamStateName(int aiState)
{
    switch (aiState) {
    case eGetParam_None: return QStringLiteral("eGetParam_None");
    case eGetParam_Login: return QStringLiteral("eGetParam_Login");
    case eGetParam_Query: return QStringLiteral("eGetParam_Query");
    case eGetParam_StreamType: return QStringLiteral("eGetParam_StreamType");
    case eGetParam_IFrameOnly: return QStringLiteral("eGetParam_IFrameOnly");
    case eGetParam_StartVideo: return QStringLiteral("eGetParam_StartVideo");
    case eGetParam_StopVideo: return QStringLiteral("eGetParam_StopVideo");
    case eGetParam_StartAudio: return QStringLiteral("eGetParam_StartAudio");
    case eGetParam_StopAudio: return QStringLiteral("eGetParam_StopAudio");
    case eGetParam_KeepAlive: return QStringLiteral("eGetParam_KeepAlive");
    case eGetParam_ChannelName: return QStringLiteral("eGetParam_ChannelName");
    case eGetParam_RecordDays: return QStringLiteral("eGetParam_RecordDays");
    case eGetParam_RecordTimes: return QStringLiteral("eGetParam_RecordTimes");
    case eGetParam_PBStart: return QStringLiteral("eGetParam_PBStart");
    case eGetParam_PBStop: return QStringLiteral("eGetParam_PBStop");
    case eGetParam_PBPause: return QStringLiteral("eGetParam_PBPause");
    case eGetParam_PBSpeed: return QStringLiteral("eGetParam_PBSpeed");
    case eGetParam_Backup: return QStringLiteral("eGetParam_Backup");
    case eGetParam_PTZ: return QStringLiteral("eGetParam_PTZ");
    case eGetParam_GetKeyFrame: return QStringLiteral("eGetParam_GetKeyFrame");
    default: return QStringLiteral("undefined eGetParamState");
    }
}

namespace tnEric {

const char *const kKeyEnvVar = "CQ_ERIC_KEY";
const QString kContentType = QStringLiteral("text/parameters");

bool isValidKey(const QByteArray &abKey)
{
    // A zero byte is refused because XOR with it would leave the matching data bytes unchanged.
    return abKey.size() == kKeySize && !abKey.contains('\0');
}

QByteArray keyFromHex(const QString &astrHex)
{
    const QString strHex = astrHex.trimmed();
    if (strHex.size() != 2 * kKeySize)
        return {};
    for (const QChar c : strHex) {
        // fromHex skips characters that are not hex digits. With one bad character among 30, the
        // remaining 29 digits would still decode to 15 bytes, a wrong key of the right length.
        if (!std::isxdigit(c.toLatin1()))
            return {};
    }
    const QByteArray abKey = QByteArray::fromHex(strHex.toLatin1());
    return isValidKey(abKey) ? abKey : QByteArray();
}

QByteArray scrambleKey()
{
    tcMutexLocker lock(&gKeyMutex);
    // A key set by the program wins, even an empty one. Until then the environment variable is
    // read again on every call.
    if (gbKeySet)
        return gabKey;
    return keyFromHex(QString::fromLocal8Bit(qgetenv(kKeyEnvVar)));
}

void setScrambleKey(const QByteArray &abKey)
{
    tcMutexLocker lock(&gKeyMutex);
    // An invalid key is stored as empty, and the flag still goes up, so this also switches the
    // environment variable off.
    gabKey = isValidKey(abKey) ? abKey : QByteArray();
    gbKeySet = true;
}

QString missingKeyText()
{
    return QStringLiteral("eric command key not configured: set %1 to the recorders' 15-byte key as 30 hex digits")
        .arg(QLatin1String(kKeyEnvVar));
}

// XOR undoes itself, so the same call scrambles and restores. anKeyStart is the key byte used for
// the first data byte: from 4, the byte at index 10 uses key byte 14 and the next one wraps to key
// byte 0. With an invalid key the data stays as it is, so callers check the key first.
void scramble(char *apData, int anLength, int anKeyStart, const QByteArray &abKey)
{
    if (!isValidKey(abKey) || !apData)
        return;
    for (int i = 0; i < anLength; ++i)
        apData[i] = static_cast<char>(apData[i] ^ abKey.at((anKeyStart + i) % kKeySize));
}

// The header holds the letters UMSC, the total length at 4, the command code at 8, the channel at
// 11 and the session number at 12, with numbers in little-endian order. The payload follows at
// kHeaderSize.
QByteArray buildRecord(quint8 anCode, quint8 anChannel, quint32 anSessionNo, const QByteArray &abPayload,
                       const QByteArray &abKey)
{
    QByteArray ab(kHeaderSize, '\0');
    ab[0] = 'U';
    ab[1] = 'M';
    ab[2] = 'S';
    ab[3] = 'C';
    // The length counts the header too, so a 4-byte payload gives kHeaderSize + 4.
    putLe32(ab, 4, static_cast<quint32>(kHeaderSize + abPayload.size()));
    ab[8] = static_cast<char>(anCode);
    // In replies, processGetParamRsp takes the value 2 in this byte as the mark of a scrambled
    // payload.
    ab[9] = 2;
    ab[10] = 0x11;
    ab[11] = static_cast<char>(anChannel);
    putLe32(ab, 12, anSessionNo);
    // The session number uses key bytes 0 to 3 and the payload goes on from byte 4, so the key
    // runs through both without a restart.
    scramble(ab.data() + 12, 4, 0, abKey);
    QByteArray abPay = abPayload;
    scramble(abPay.data(), abPay.size(), 4, abKey);
    return ab + abPay;
}

// States that share a code differ in their payload: start and stop video are both 0x16 and are
// told apart by the first payload byte. Every state that payloadFor accepts has a code here.
int commandCode(int aiGetState)
{
    switch (aiGetState) {
    case eGetParam_Login: return 0x10;
    case eGetParam_Query: return 0x13;
    case eGetParam_StreamType: return 0x41;
    case eGetParam_IFrameOnly: return 0x45;
    case eGetParam_StartVideo:
    case eGetParam_StopVideo: return 0x16;
    case eGetParam_StartAudio:
    case eGetParam_StopAudio: return 0x31;
    case eGetParam_KeepAlive: return 0x13;
    case eGetParam_ChannelName: return 0x37;
    case eGetParam_RecordDays: return 0x21;
    case eGetParam_RecordTimes: return 0x23;
    case eGetParam_PBStart:
    case eGetParam_PBStop:
    case eGetParam_PBPause:
    case eGetParam_PBResume:
    case eGetParam_PBSpeed: return 0x19;
    case eGetParam_Backup: return 0x27;
    case eGetParam_PTZ: return 0x25;
    case eGetParam_GetKeyFrame: return 0x43;
    default: return -1;
    }
}

int ptzCodeFor(int aiPtzCmd)
{
    static const int kCodes[18] = {14, 13, 28, 8, 7, 26, 25, 5, 6, 3, 4, 1, 2, 0, 29, 30, 31, 32};
    // The bounds match the 18 entries of the table; command 2, for example, gives 28.
    if (aiPtzCmd < 0 || aiPtzCmd > 17)
        return -1;
    return kCodes[aiPtzCmd];
}

int speedMode(int anSpeed)
{
    switch (anSpeed) {
    case 1: return 1;
    case 2: return 11;
    case 4: return 12;
    case 8: return 13;
    case -1: return 2;
    case -2: return 8;
    case -4: return 9;
    case -8: return 10;
    default: break;
    }
    // Speeds past 8 in either direction share one mode each: 16 gives 15 and -16 gives 14. What is
    // left, such as 0 or 3, falls back to mode 1, the same as speed 1.
    if (anSpeed < -8)
        return 14;
    if (anSpeed > 8)
        return 15;
    return 1;
}

// Rounds the difference between the clocks to the nearest quarter hour, so that a time zone shift
// is kept and small drift is dropped. Local 10000 and device 6300 differ by 3700, which is 4
// quarters and 100 seconds, so the offset is 3600, or 7200 with abDst. A remainder of exactly 450
// rounds down.
qint32 clockOffset(qint64 alLocalSecs, quint32 anDeviceSecs, bool abDst)
{
    const qint64 lDevice = static_cast<qint64>(anDeviceSecs);
    const qint64 lDiff = alLocalSecs >= lDevice ? alLocalSecs - lDevice : lDevice - alLocalSecs;
    qint64 q = lDiff / 900;
    if (lDiff % 900 > 450)
        ++q;
    // The size is rounded first and the sign applied afterwards, so a clock that is ahead rounds
    // the same way as one that is behind.
    qint64 lOffset = alLocalSecs >= lDevice ? q * 900 : -q * 900;
    if (abDst)
        lOffset += 3600;
    return static_cast<qint32>(lOffset);
}

qint64 deviceUtcSecs(qint64 alLocalSecs, quint32 anDeviceSecs)
{
    // Removes the zone shift and leaves the drift: device 6300 with offset 3600 gives 9900, which
    // is 100 seconds behind a local time of 10000. The result stays within 450 seconds of local
    // time.
    return qint64(anDeviceSecs) + clockOffset(alLocalSecs, anDeviceSecs, false);
}

QString loginErrorText(int anCode)
{
    switch (anCode) {
    case 249: return QStringLiteral("Client access off");
    case 250: return QStringLiteral("Remote priority user access");
    case 251: return QStringLiteral("Local priority user access");
    case 252: return QStringLiteral("Max client connection");
    case 253: return QStringLiteral("Password error");
    case 254: return QStringLiteral("ID error");
    case 255: return QStringLiteral("No permission-Unauthorized ID");
    default: return QStringLiteral("unknown login error code %1").arg(anCode);
    }
}

} // namespace tnEric

// The key is copied once here, so a later setScrambleKey affects objects created afterwards and
// not this one.
tcEricCommands::tcEricCommands(QObject *apParent) : QObject(apParent), mabKey(tnEric::scrambleKey())
{
    // processKeepAlive reads the time through this function, so replacing it changes the clock
    // used for the offset.
    mfnNowSecs = [] { return QDateTime::currentSecsSinceEpoch(); };
}

// An empty payload is valid for some commands, the query for one, so success is reported through
// apOk and not by the size of the result.
QByteArray tcEricCommands::payloadFor(int aiGetState, bool *apOk) const
{
    *apOk = true;
    switch (aiGetState) {
    case eGetParam_Login: {
        QByteArray ab(2 * tnEric::kLoginFieldSize, '\0');
        // Cut to one byte less than the field, so that at least one zero byte from the fill ends
        // the text. The limit counts UTF-8 bytes, not characters.
        const QByteArray abUser = ms.mstrUserId.toUtf8().left(tnEric::kLoginFieldSize - 1);
        const QByteArray abPw = ms.mstrUserPw.toUtf8().left(tnEric::kLoginFieldSize - 1);
        ab.replace(0, abUser.size(), abUser);
        ab.replace(tnEric::kLoginFieldSize, abPw.size(), abPw);
        return ab;
    }
    case eGetParam_Query:
    case eGetParam_KeepAlive:
    case eGetParam_ChannelName: return {};
    case eGetParam_StreamType: {
        QByteArray ab(4, '\0');
        // Stream "1" asks for the main stream and other ids send 0. processGetParamRsp switches
        // the id to "2" when the main stream is refused.
        ab[0] = ms.mstrStreamId == QLatin1String("1") ? 1 : 0;
        return ab;
    }
    case eGetParam_IFrameOnly: return QByteArray(4, '\0');
    case eGetParam_StartVideo:
    case eGetParam_StopVideo:
    case eGetParam_StartAudio:
    case eGetParam_StopAudio: {
        QByteArray ab(4, '\0');
        ab[0] = (aiGetState == eGetParam_StartVideo || aiGetState == eGetParam_StartAudio) ? 1 : 0;
        return ab;
    }
    case eGetParam_RecordDays:
    case eGetParam_RecordTimes: {
        QByteArray ab(4, '\0');
        // Search times go out without the clock offset, unlike the playback and export times
        // below.
        putLe32(ab, 0, static_cast<quint32>(secsOf(ms.mlClipStartMs)));
        return ab;
    }
    case eGetParam_PBStart:
    case eGetParam_PBStop:
    case eGetParam_PBPause:
    case eGetParam_PBResume:
    case eGetParam_PBSpeed: {
        QByteArray ab(20, '\0');
        // The other playback commands leave the start time at zero.
        if (aiGetState == eGetParam_PBStart)
            putLe32(ab, 0, deviceSecs(ms.mlClipStartMs, ms.mnClockOffset));
        // Start and resume both use mode 1, normal forward play.
        int nMode = 1;
        if (aiGetState == eGetParam_PBStop)
            nMode = 0;
        else if (aiGetState == eGetParam_PBPause)
            nMode = 16;
        else if (aiGetState == eGetParam_PBSpeed)
            nMode = tnEric::speedMode(ms.mnRequestedSpeed);
        ab[8] = static_cast<char>(nMode);
        putLe32(ab, 12, static_cast<quint32>(ms.mnChannelMask & 0xFFFFFFFFu));
        return ab;
    }
    case eGetParam_Backup: {
        QByteArray ab(16, '\0');
        // Both ends of the export range are moved to the device's clock, which is what its
        // recordings are looked up by here.
        putLe32(ab, 0, deviceSecs(ms.mlPlaybackBaseMs, ms.mnClockOffset));
        putLe32(ab, 4, deviceSecs(ms.mlExportEndMs, ms.mnClockOffset));
        putLe32(ab, 8, ms.mnSessionNo);
        // The first export request carries 1. Its reply clears the flag, so the following request
        // carries 0.
        ab[12] = ms.mbExportPending ? 1 : 0;
        return ab;
    }
    case eGetParam_PTZ: {
        QByteArray ab(4, '\0');
        ab[0] = static_cast<char>(tnEric::ptzCodeFor(ms.meGetCmdPtz) & 0xFF);
        ab[1] = static_cast<char>(ms.mnPtzPreset & 0xFF);
        return ab;
    }
    case eGetParam_GetKeyFrame: {
        QByteArray ab(8, '\0');
        putLe32(ab, 0, deviceSecs(ms.mlSnapshotMs, ms.mnClockOffset));
        ab[4] = static_cast<char>(ms.mnSnapshotChannel & 0xFF);
        return ab;
    }
    default: *apOk = false; return {};
    }
}

// On failure both outputs stay untouched. On success the record is appended, so existing content
// of abBody is kept in front of it.
bool tcEricCommands::buildGetParamBody(QByteArray &abBody, QString &astrContentType)
{
    ScopeTracer trace(this, QStringLiteral("buildGetParamBody"), getParamStateName(ms.meGetState));
    bool bOk = false;
    const QByteArray abPayload = payloadFor(ms.meGetState, &bOk);
    if (!bOk) {
        qWarning() << "Error:" << this << "buildGetParamBody" << "get param state not implemented";
        return false;
    }
    // Without this check scramble would do nothing and the record, login data included, would go
    // out unscrambled.
    if (!tnEric::isValidKey(mabKey)) {
        qWarning() << "Error:" << this << "buildGetParamBody" << tnEric::missingKeyText();
        emit sig_error(tnEric::missingKeyText(), 0);
        return false;
    }
    abBody.append(tnEric::buildRecord(static_cast<quint8>(tnEric::commandCode(ms.meGetState)),
                                      static_cast<quint8>(ms.mnChannel & 0xFF), ms.mnSessionNo, abPayload, mabKey));
    astrContentType = tnEric::kContentType;
    return true;
}

// The return value tells the caller what to send next, while ms.meGetState says which command a
// further GET_PARAMETER carries. The state has to be that of the request being answered, because
// most replies are interpreted by it.
int tcEricCommands::processGetParamRsp(QByteArray &abRx)
{
    using namespace tnEric;
    LOG_RTSP << "processGetParamRsp" << ms.mnChannel << getParamStateName(ms.meGetState);
    if (!ms.mbEricSeries)
        return eNextPlay;
    // At least one payload byte must follow the header, since the first one is read below as the
    // result.
    if (abRx.size() <= kHeaderSize)
        return eNextTeardown;

    const int nPayload = abRx.size() - kHeaderSize;
    if (static_cast<quint8>(abRx.at(9)) == 2) {
        if (!isValidKey(mabKey)) {
            qWarning() << "Error:" << this << "processGetParamRsp" << missingKeyText();
            emit sig_error(missingKeyText(), 0);
            return eNextTeardown;
        }
        // Restores the payload inside the caller's buffer, so sig_searchResult later passes on
        // readable data. Processing the same buffer twice would scramble it again.
        scramble(abRx.data() + kHeaderSize, nPayload, 4, mabKey);
    }
    // Taken after the step above, because the non-const data() may move the bytes to a new buffer.
    const char *pPayload = abRx.constData() + kHeaderSize;
    const quint8 nFirst = static_cast<quint8>(pPayload[0]);

    // The high bit marks a refusal. Channel names and key frames are left out because their first
    // byte is content, and a UTF-8 name may well start with a byte of 0x80 or more.
    if ((nFirst & 0x80) && ms.meGetState != eGetParam_ChannelName && ms.meGetState != eGetParam_GetKeyFrame) {
        if (ms.meGetState == eGetParam_StreamType && ms.mstrStreamId == QLatin1String("1")) {
            LOG_RTSP << "processGetParamRsp" << ms.mnChannel << "main stream not available: retrying with low";
            // The state stays at StreamType, so the same command goes out again for the lower
            // stream. A second refusal no longer matches this branch and ends as a failed command.
            ms.mstrStreamId = QStringLiteral("2");
            return eNextGetParam;
        }
        if (ms.meGetState == eGetParam_Login) {
            const QString strText = loginErrorText(nFirst);
            LOG_RTSP << "processGetParamRsp" << ms.mnChannel << "login failed" << strText;
            emit sig_error(strText, 401);
            return eNextTeardown;
        }
        // A refused camera movement does not end the session.
        if (ms.meGetState == eGetParam_PTZ) {
            LOG_RTSP << "processGetParamRsp" << ms.mnChannel << "PTZ command failed";
            return eNextKeepAlive;
        }
        LOG_RTSP << "processGetParamRsp" << ms.mnChannel << "command failed";
        emit sig_error(QStringLiteral("command failed"), 400);
        return eNextTeardown;
    }

    // A record with code 20 is handled as a status report whatever reply was awaited, and the
    // state moves to keep-alive.
    if (static_cast<quint8>(abRx.at(8)) == 20 && ms.meGetState != eGetParam_Query) {
        ms.meGetState = eGetParam_KeepAlive;
        processKeepAlive(pPayload, nPayload);
        return eNextKeepAlive;
    }

    switch (ms.meGetState) {
    case eGetParam_Login:
        processEricLogin(pPayload, nPayload);
        // Exports and snapshots skip the channel name and stream setup and go straight to play.
        if (ms.mbExportSession || ms.mbSnapshotsPending)
            return eNextPlay;
        ms.meGetState = eGetParam_ChannelName;
        return eNextGetParam;
    case eGetParam_ChannelName:
        processChannelName(pPayload, nPayload);
        ms.meGetState = eGetParam_Query;
        return eNextGetParam;
    case eGetParam_Query: {
        bool bSearch = false;
        QDate date;
        // A waiting search comes before snapshots, playback and live setup. The date it fills in
        // becomes the start time that the record-days request sends.
        if (mfnPendingSearch && mfnPendingSearch(ms.mnChannel, &date)) {
            bSearch = true;
            // Makes the record-times reply go on to play or stream setup; with the flag set it
            // would return to keep-alive.
            ms.mbPlaySent = false;
            ms.meGetState = eGetParam_RecordDays;
            ms.mlClipStartMs = date.startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
        }
        // Query and keep-alive use the same command code, and their replies are read with the same
        // layout.
        processKeepAlive(pPayload, nPayload);
        if (bSearch)
            return eNextGetParam;
        if (ms.mbSnapshotsPending) {
            ms.meGetState = eGetParam_GetKeyFrame;
            return eNextGetParam;
        }
        if (ms.mbPlayback)
            return eNextKeepAlive;
        ms.meGetState = eGetParam_StreamType;
        return eNextGetParam;
    }
    case eGetParam_StreamType:
        ms.meGetState = eGetParam_IFrameOnly;
        return eNextGetParam;
    case eGetParam_IFrameOnly: return eNextPlay;
    case eGetParam_KeepAlive: processKeepAlive(pPayload, nPayload); return eNextKeepAlive;
    case eGetParam_RecordDays:
    case eGetParam_RecordTimes: {
        const bool bDays = ms.meGetState == eGetParam_RecordDays;
        // Receivers get the whole record, header included.
        emit sig_searchResult(ms.mnChannel, abRx);
        LOG_SIG << "processGetParamRsp" << "sig_searchResult" << ms.mnChannel;
        if (bDays) {
            // Days are followed at once by the times, for the same mlClipStartMs.
            ms.meGetState = eGetParam_RecordTimes;
            return eNextGetParam;
        }
        if (ms.mbPlaySent)
            return eNextKeepAlive;
        if (ms.mbPlayback)
            return eNextPlay;
        ms.meGetState = eGetParam_StreamType;
        return eNextGetParam;
    }
    case eGetParam_Backup:
        // The first reply just ends the pending phase; the reply to the next request reports the
        // export as complete.
        if (ms.mbExportPending)
            ms.mbExportPending = false;
        else
            emit sig_exportComplete();
        return eNextKeepAlive;
    // Here the header is cut off, unlike in the search result.
    case eGetParam_GetKeyFrame: emit sig_keyFrame(abRx.mid(kHeaderSize)); return eNextKeepAlive;
    case eGetParam_StartVideo:
    case eGetParam_StopVideo:
    case eGetParam_StartAudio:
    case eGetParam_StopAudio:
    case eGetParam_PBStart:
    case eGetParam_PBStop:
    case eGetParam_PBPause:
    case eGetParam_PBResume:
    case eGetParam_PBSpeed:
    case eGetParam_PTZ: return eNextKeepAlive;
    default: return eNextTeardown;
    }
}

void tcEricCommands::processEricLogin(const char *apPayload, int anLength)
{
    // The channel count is the fourth payload byte; a shorter reply reports 0.
    const int nCount = anLength > 3 ? static_cast<quint8>(apPayload[3]) : 0;
    emit sig_maxChannels(nCount);
    LOG_SIG << "processEricLogin" << "sig_maxChannels" << nCount;
}

void tcEricCommands::processChannelName(const char *apPayload, int anLength)
{
    QByteArray ab(apPayload, qMax(anLength, 0));
    // The name ends at the first zero byte, or fills the whole payload when there is none.
    const int nZero = ab.indexOf('\0');
    if (nZero >= 0)
        ab.truncate(nZero);
    const QString strName = QString::fromUtf8(ab);
    emit sig_channelName(ms.mnChannel, strName);
    LOG_SIG << "processChannelName" << "sig_channelName" << strName;
}

void tcEricCommands::processKeepAlive(const char *apPayload, int anLength)
{
    // A short status is padded with zeros and a long one is cut, so the fixed positions below can
    // be read whatever the length.
    QByteArray ab(tnEric::kStatusSize, '\0');
    if (anLength > 0)
        ab.replace(0, qMin(anLength, tnEric::kStatusSize), apPayload, qMin(anLength, tnEric::kStatusSize));
    const uchar *p = reinterpret_cast<const uchar *>(ab.constData());

    const qint32 nStatus = p[8];
    // The signal goes out on a change and not with every keep-alive.
    if (nStatus != ms.mnVideoStatus) {
        ms.mnVideoStatus = nStatus;
        emit sig_videoStatus(ms.mnChannel, nStatus);
        LOG_SIG << "processKeepAlive" << "sig_videoStatus, channel:" << ms.mnChannel << (nStatus == 0 ? "ACTIVE" : "LOST");
    }
    // A 1 in the first byte triggers the next export request.
    if (p[0] == 1)
        emit sig_sendCommand(tnEric::eNextGetParam, eGetParam_Backup);
    const qint64 lNow = mfnNowSecs();
    const quint32 nDevice = qFromLittleEndian<quint32>(p + 4);
    // The stored offset includes daylight saving and is used to convert times for the device,
    // while the time in the signal leaves it out. With local 10000, device 6300 and the flag set,
    // the offset is 7200 and the signal carries 9900000 and 10000000 milliseconds.
    ms.mnClockOffset = tnEric::clockOffset(lNow, nDevice, p[1] != 0);
    emit sig_deviceClock(tnEric::deviceUtcSecs(lNow, nDevice) * 1000, lNow * 1000);
}

bool tcEricCommands::startPlaybackEric(quint64 anMask)
{
    LOG_RTSP << "startPlaybackEric" << ms.mnChannel << QString::number(anMask, 2);
    // The mask is stored even when the call then returns false.
    ms.mnChannelMask = anMask;
    // Channel 0 sends the request on behalf of the others, as the mask in its payload names the
    // channels.
    if (ms.mnChannel != 0 || !ms.mbEricSeries || ms.mbExportSession)
        return false;
    emit sig_sendCommand(tnEric::eNextGetParam, eGetParam_PBStart);
    return true;
}

bool tcEricCommands::startSearch(const QDate &aDate)
{
    // A search starts just from the idle keep-alive phase, so it does not cut into a running
    // exchange.
    if (ms.meRtspState != tnEric::eNextKeepAlive)
        return false;
    ms.mlClipStartMs = QDateTime(aDate, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // The state travels with the signal and is not set here. The reply to this request leads on to
    // the record times by itself.
    emit sig_sendCommand(tnEric::eNextGetParam, eGetParam_RecordDays);
    return true;
}
