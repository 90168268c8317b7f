#pragma once
// Control of the device-library stand-in: simulated recorders, fault switches,
// counters and the requests it saw. Tests seed it here; the running client seeds
// it from the JSON file named by CQ_TANK_SDK_SEED. No network is involved.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace tnSdkStandIn {

struct tsEncode
{
    QString res = QStringLiteral("1920x1080");
    int fps = 25;
    int qoi = 4096;
    QString bitType = QStringLiteral("CBR");
    QString level = QStringLiteral("highest");
    QString enct = QStringLiteral("h264");
    int gop = 50;
    QString audio = QStringLiteral("ON"); // main stream only
};

// What a stream of a channel offers; settings outside it are refused.
struct tsEncodeCaps
{
    QStringList resolutions{QStringLiteral("3840x2160"), QStringLiteral("2560x1440"), QStringLiteral("1920x1080"),
                            QStringLiteral("1280x960"),  QStringLiteral("1280x720"),  QStringLiteral("960x576"),
                            QStringLiteral("960x480"),   QStringLiteral("704x576"),   QStringLiteral("704x480"),
                            QStringLiteral("640x480"),   QStringLiteral("640x360"),   QStringLiteral("352x288"),
                            QStringLiteral("352x240"),   QStringLiteral("320x240"),   QStringLiteral("176x144"),
                            QStringLiteral("176x120")};
    int maxFps = 30;
    int minBitrate = 32;    // kbit/s
    int maxBitrate = 16384; // kbit/s
    QStringList encodings{QStringLiteral("h264"), QStringLiteral("h265")};
};

struct tsRecording
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    int kind = 2; // 2 schedule, 4 motion
};

struct tsPicture
{
    qint64 timeMs = 0;
    QByteArray jpeg;
};

struct tsChannel
{
    QString id; // GUID-form channel id; made from the number when empty
    QString name;
    bool online = true;
    quint32 status = 1;
    quint32 caps = 0;
    QStringList presets;
    tsEncode main;
    tsEncode sub;
    bool hasSub = true; // a channel of one stream: a request naming a sub stream is refused
    tsEncodeCaps mainCaps; // the stream's own settings are always among them
    tsEncodeCaps subCaps;
    QList<tsRecording> recordings;
    QList<tsPicture> pictures;
    QHash<QString, QString> analytics; // content text by command
    QStringList supports;              // capability elements answered "true" ("supportPtz", ...)
};

struct tsUser
{
    QString id;
    QString name;
    QString password;
    QString email;
    QString groupId; // empty: the built-in administrator
    QString mac = QStringLiteral("00:00:00:00:00:00");
    bool modifyPassword = false;
    bool bindMac = false;
    bool enabled = true;
    bool authEffective = true;
    int level = 4;
};

struct tsGroup
{
    QString id;
    QString name;
    bool isDefault = false;
};

struct tsRecorder
{
    QString host;  // address logins
    int port = 6036;
    QString qrId;  // QR logins
    QString user = QStringLiteral("admin"); // the administrator of the account table
    QString password;
    QVector<tsChannel> channels;
    int timeZone = 14; // index of the device's zone table
    bool daylight = false;
    QList<tsUser> users;
    QList<tsGroup> groups;
    QStringList schedules;
    QStringList alarmOuts;
    QStringList alarmSounds;
    QStringList faceGroups;  // id\name\property\group id\alarm switch
    QStringList plateGroups; // group id\group name
    QHash<QString, QString> lastRequests; // request text by command
    QHash<QString, int> commandCounts;    // transparent commands seen, by command
    QString editStatus = QStringLiteral("success"); // status of analytics edits; empty: none
};

struct tsFaults
{
    bool refuseLogin = false;
    bool firstLoginZero = false;  // the first login handle is 0
    bool failAllCommands = false;
    QSet<QString> failCommands;
    QSet<QString> holdCommands;   // calls of these wait, unanswered, until the faults no longer name them
    bool emptySuccess = false;    // transparent commands succeed with 0 bytes
    bool padReplies = false;      // NUL bytes and blanks around and inside replies
    int oversizeReplies = 0;      // replies padded to this many bytes (over the buffer: length still told)
    int growReplies = 0;          // replies past the buffer that grow by this many bytes at every ask
    QSet<QString> oversizeCommands; // the commands oversizeReplies and growReplies apply to; empty: every one
    int cutReplies = 0;           // replies cut after this many bytes, as a link that dropped mid-reply
    QSet<QString> cutCommands;    // the commands cutReplies applies to; empty: every one
    int slowMs = 0;               // every call sleeps this long
    int statusCount = -1;         // channel count told by the status call; -1: the real one
    int statusRecords = -1;       // records the status call writes at most, whatever its buffer; -1: all that fit
    bool namesWithoutNul = false; // status names fill their field without a NUL
    bool failTimeConfig = false;
    bool failDateSearch = false;
    bool failEventSearch = false;
    bool unclippedEvents = false; // events as the index holds them, not cut to the searched range
    bool endlessDates = false;    // the date search repeats its first date forever
    bool exifPictures = false;    // made pictures carry an Exif header instead of JFIF
    qint64 pictureClaim = 0;      // told picture length when above 0, whatever was copied
    bool silentMedia = false;     // plays announce their formats, then deliver nothing
    QByteArray videoFourcc;       // announced in place of the codec's own code when set
};

struct tsCounters
{
    int init = 0;
    int cleanup = 0;
    int initialised = 0; // Init calls not yet matched by Cleanup
    int logins = 0;      // login calls, successful or not
    int openLogins = 0;
    int openPlays = 0;
    int malformedRequests = 0;
    int userManageCalls = 0;
};

struct tsUserManageCall
{
    QString oldName;
    int level = 0;
    QString password;
    QString email;
    bool changePassword = false;
    bool hasNewName = false; // false: a null new name
    QString newName;
};

struct tsLoginCall
{
    QString function; // "NET_SDK_Login" or "NET_SDK_LoginEx"
    QString host;
    int port = 0;
    QString user;
    QString password;
    int mode = 0;
    QString qrId;
};

// One play call the stand-in saw: "NET_SDK_LivePlay", "NET_SDK_PlayBackByTimeEx",
// "NET_SDK_PlayBackControl", "NET_SDK_StopLivePlay" or "NET_SDK_StopPlayBack".
struct tsPlayCall
{
    QString function;
    int handle = 0;  // the play handle (the new one for a start)
    int channel = 0; // channel index of a start
    int mainStream = 0; // 1 main, 0 sub (starts)
    int command = -1;   // control calls
    int value = -1;
    qint64 fromMs = 0; // playback range
    qint64 toMs = 0;
};

QList<tsPlayCall> playCalls();
// Video frames delivered so far.
int framesDelivered();

// The id a channel (number from 1) gets when its record names none.
QString channelIdFor(int anChannel);
// Forgets every recorder, fault, counter and handle.
void reset();
// Adds a recorder; its index.
int addRecorder(const tsRecorder &aRecorder);
int recorderCount();
// Reads hand out deep copies taken under the store's lock: they share no data with the store,
// which the library's calls may change on their own threads (a login's channel query) meanwhile.
tsRecorder recorder(int anIndex);
// The recorder's last request of a command (null when it saw none) and how many it saw.
QString lastRequest(int anIndex, const QString &astrCommand);
int commandCount(int anIndex, const QString &astrCommand);
// Changes a recorder under the store's lock.
void editRecorder(int anIndex, const std::function<void(tsRecorder &)> &afEdit);
void setFaults(const tsFaults &aFaults);
tsFaults faults();
tsCounters counters();
QList<tsLoginCall> loginCalls();
QList<tsUserManageCall> userManageCalls();
// The NAT-traversal host QR logins must name; empty accepts any host but an empty one.
void setNatHost(const QString &astrHost);
// Reads recorders from a seed document; false with a reason when it is not one.
bool loadSeed(const QByteArray &aabJson, QString *apError);
// Seeds from the file CQ_TANK_SDK_SEED names, once per process; false when none or unreadable.
bool loadSeedFromEnvironment();
// The recorders as JSON: channels (id, name, "main"/"sub" settings), users and groups.
// The running client writes it to the file CQ_TANK_SDK_STATE names after every command.
QByteArray stateJson();

} // namespace tnSdkStandIn
