#pragma once
// Binary command records of eric-family recorders, carried in RTSP GET_PARAMETER
// bodies: record layout, scrambling, request payloads and reply handling.
#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>
#include <functional>

// GET_PARAMETER sub-command of an eric session.
enum eGetParamState {
    eGetParam_None = 0,
    eGetParam_Login = 1,
    eGetParam_Query = 2,
    eGetParam_StreamType = 3,
    eGetParam_IFrameOnly = 4,
    eGetParam_StartVideo = 5,
    eGetParam_StopVideo = 6,
    eGetParam_StartAudio = 7,
    eGetParam_StopAudio = 8,
    eGetParam_KeepAlive = 9,
    eGetParam_ChannelName = 10,
    eGetParam_RecordDays = 11,
    eGetParam_RecordTimes = 12,
    eGetParam_PBStart = 13,
    eGetParam_PBStop = 14,
    eGetParam_PBPause = 15,
    eGetParam_PBResume = 16, // has no log name
    eGetParam_PBSpeed = 17,
    eGetParam_Backup = 19,
    eGetParam_PTZ = 20,
    eGetParam_GetKeyFrame = 21
};

QString getParamStateName(int aiState);

namespace tnEric {

constexpr int kHeaderSize = 16;
constexpr int kKeySize = 15;
constexpr int kStatusSize = 96;
constexpr int kLoginFieldSize = 20;
extern const char *const kKeyEnvVar; // "CQ_ERIC_KEY": 30 hex digits
extern const QString kContentType;  // "text/parameters"

// Request states of the RTSP session that reply handling returns; the values
// are those of the session's teRTSPState.
enum teNextState { eNextGetParam = 6, eNextPlay = 8, eNextTeardown = 12, eNextKeepAlive = 13 };

// The scrambling key shared with the recorders. Nothing is built in: it comes
// from setScrambleKey or, when that was never called, from the environment.
QByteArray scrambleKey();
void setScrambleKey(const QByteArray &abKey);
bool isValidKey(const QByteArray &abKey);
QByteArray keyFromHex(const QString &astrHex); // empty unless 15 valid non-zero bytes
QString missingKeyText();

// XORs len bytes with the key, starting at key byte anKeyStart.
void scramble(char *apData, int anLength, int anKeyStart, const QByteArray &abKey);

// A complete version-2 request record; session number and payload scrambled.
QByteArray buildRecord(quint8 anCode, quint8 anChannel, quint32 anSessionNo, const QByteArray &abPayload,
                       const QByteArray &abKey);

// Command code of a sub-command, -1 when none is sent for it.
int commandCode(int aiGetState);
// Device PTZ code of a PTZ command 0..17, -1 otherwise.
int ptzCodeFor(int aiPtzCmd);
// Playback mode byte for a requested speed.
int speedMode(int anSpeed);
// Local minus device clock in steps of 900 s, plus 3600 with daylight saving.
qint32 clockOffset(qint64 alLocalSecs, quint32 anDeviceSecs, bool abDst);
// The recorder's clock as UTC seconds: its device clock taken back by its zone's whole quarter hours,
// the rest being its drift (one past 7.5 minutes reads as a zone a quarter hour off).
qint64 deviceUtcSecs(qint64 alLocalSecs, quint32 anDeviceSecs);
// Text of a refused login's code.
QString loginErrorText(int anCode);

} // namespace tnEric

// What one eric session knows; the RTSP session keeps these here as their only copy.
struct tsEricSessionState {
    int meRtspState = 0;                 // the session's current request state
    int meGetState = eGetParam_None;
    int mnChannel = 0;
    quint32 mnSessionNo = 0;
    QString mstrUserId;
    QString mstrUserPw;
    QString mstrStreamId;                // "1" main stream, else the sub stream
    bool mbEricSeries = true;            // node series is "eric"
    bool mbPlayback = false;
    bool mbPlaySent = false;
    bool mbExportSession = false;
    bool mbExportPending = false;
    bool mbSnapshotsPending = false;
    int meGetCmdPtz = 13;
    int mnPtzPreset = 0;
    qint64 mlClipStartMs = 0;
    int mnRequestedSpeed = 1;
    qint64 mlPlaybackBaseMs = 0;
    qint64 mlExportEndMs = 0;
    qint64 mlSnapshotMs = 0;
    int mnSnapshotChannel = 0;
    quint64 mnChannelMask = 0;
    qint32 mnClockOffset = 0;
    qint32 mnVideoStatus = -1;
};

class tcEricCommands : public QObject
{
    Q_OBJECT
public:
    explicit tcEricCommands(QObject *apParent = nullptr);

    tsEricSessionState &state() { return ms; }
    const tsEricSessionState &state() const { return ms; }

    // Key used by this session; defaults to tnEric::scrambleKey() at construction.
    void setKey(const QByteArray &abKey) { mabKey = abKey; }
    QByteArray key() const { return mabKey; }

    // Pending day search of the node for a channel: true and its date when there is one.
    std::function<bool(int, QDate *)> mfnPendingSearch;
    // Current time in seconds since the epoch (replaceable for tests).
    std::function<qint64()> mfnNowSecs;

    // Record for meGetState into abBody and "text/parameters" into astrContentType;
    // false (nothing appended) for an unknown sub-command or a missing key.
    bool buildGetParamBody(QByteArray &abBody, QString &astrContentType);
    // Handles the reply record (payload unscrambled in place); returns the next
    // request state (tnEric::teNextState).
    int processGetParamRsp(QByteArray &abRx);

    void processEricLogin(const char *apPayload, int anLength);
    void processChannelName(const char *apPayload, int anLength);
    void processKeepAlive(const char *apPayload, int anLength);

    // Playback start with a channel mask; true when PBStart was requested.
    bool startPlaybackEric(quint64 anMask);
    // Search start for a day; false when the session is busy (retry later).
    bool startSearch(const QDate &aDate);

signals:
    void sig_maxChannels(int anCount);
    void sig_channelName(int anChannel, QString astrName);
    void sig_videoStatus(int anChannel, int anStatus);
    // The recorder's clock as its status record tells it (UTC), and when that was read here.
    void sig_deviceClock(qint64 alRecorderUtcMs, qint64 alReadMs);
    void sig_searchResult(int anChannel, QByteArray abRecord);
    void sig_error(QString astrText, int anCode);
    void sig_sendCommand(int aiRtspCmd, int aiGetCmd);
    // GetKeyFrame reply payload, for the snapshot decoder.
    void sig_keyFrame(QByteArray abPayload);
    // A Backup reply after the first: the export is complete.
    void sig_exportComplete();

private:
    QByteArray payloadFor(int aiGetState, bool *apOk) const;

    tsEricSessionState ms;
    QByteArray mabKey;
};
