#pragma once
// Tank value records: plain copyable values that carry a recorder's configuration
// between the connection, the SDK wrapper and the configuration dialogs.
#include "tankhelpers.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace tnTank {

// Alarm linkage block carried by every analytics rule.
struct tsTriggerLinks
{
    bool enabled = false;
    bool msgPush = false;
    bool buzzer = false;
    bool popVideo = false;
    bool email = false;
    bool snapPopup = false;
    bool pulse = false;
    qint32 taskId = 0;
    QString taskGuid;
    QString prompt;
    QString audioId;
    QString scheduleId;
    QStringList recordChannels; // channel id\channel name
    QStringList alarmOuts;
    QStringList snapChannels;   // channel id\channel name
    QStringList presets;        // preset index\preset name\channel id\channel name
};

// One boundary polygon of an intrusion zone.
struct tsIntrusionArea
{
    qint32 sensitivity = 0;
    qint32 minTime = 0;
    qint32 scale = 0;
    QPair<qint32, qint32> points[8] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
                                       {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
};
// Corners of the polygon: those before the first corner with a negative coordinate.
int cornerCount(const tsIntrusionArea &aArea);

// Hold time, pictures, outputs and target classes of an intrusion zone or a tripwire.
struct tsTargetDetection
{
    QList<qint32> holdTimeChoices;
    qint32 holdTime = 0;
    bool saveSourcePicture = false;
    bool saveTargetPicture = false;
    bool triggerAudio = false;
    bool triggerWhiteLight = false;
    bool personSwitch = false;
    qint32 personSensitivity = 0;
    bool carSwitch = false;
    qint32 carSensitivity = 0;
    bool motorSwitch = false;
    qint32 motorSensitivity = 0;
};

struct tsIntrusionZone : tsTargetDetection
{
    QVector<tsIntrusionArea> areas;
    tsTriggerLinks trigger;
};

struct tsIntrusionCfg
{
    QString channelId;
    QString readError; // why the record could not be read whole; empty when it was
    tsIntrusionZone perimeter;
    tsIntrusionZone entry;
    tsIntrusionZone leave;
};

struct tsTripwireLine
{
    qint32 sensitivity = 0;
    qint32 direction = 0; // 0 none, 1 right or top, 2 left or bottom
    qint32 startX = 0;
    qint32 startY = 0;
    qint32 endX = 0;
    qint32 endY = 0;
};

struct tsTripwireCfg : tsTargetDetection
{
    QString channelId;
    QString readError; // why the record could not be read whole; empty when it was
    QVector<tsTripwireLine> lines;
    tsTriggerLinks trigger;
};

struct tsLPRInfo
{
    QString channelId;
    QString readError; // why the record could not be read whole; empty when it was
    bool enabled = false;
    qint32 minPlateSize = 3;
    qint32 maxPlateSize = 50;
    qint32 regionX1 = 0;
    qint32 regionY1 = 0;
    qint32 regionX2 = -1;
    qint32 regionY2 = -1;
    QStringList groups; // group guid\group name
    tsTriggerLinks hit;
    tsTriggerLinks miss;
};

struct tsFaceRegion
{
    qint32 x1 = 0;
    qint32 y1 = 0;
    qint32 x2 = 0;
    qint32 y2 = 0;
};

struct tsVFDInfo
{
    QString channelId;
    QString readError; // why the record could not be read whole; empty when it was
    bool liveDisplay = false;
    bool saveFacePicture = false;
    bool saveSourcePicture = false;
    bool triggerAudio = false;
    bool triggerWhiteLight = false;
    qint32 holdTime = -1;
    qint32 snapInterval = -1;
    qint32 snapCount = -1;
    qint32 minFaceFrame = -1;
    qint32 maxFaceFrame = -1;
    QStringList groups; // group guid\group name\similarity
    QList<tsFaceRegion> regions;
    tsTriggerLinks hit;
    tsTriggerLinks miss;
    tsTriggerLinks detection;
};

struct tsChannelInfo
{
    QString name;
    QString spareText1;
    QString id;
    QString spareText2;
    QString spareText3;
    QString spareText4;
    QString spareText5;
    qint32 chlIndex = -1;
    qint32 spareInt1 = -1;
    qint32 spareInt2 = -1;
    QString chlType;
    bool supportAOIEntry = false;
    bool supportAOILeave = false;
    bool supportAudioAlarmOut = false;
    bool supportAutoTrack = false;
    bool supportAvd = false;
    bool supportCdd = false;
    bool supportCpc = false;
    bool supportIpd = false;
    bool supportVehiclePlate = false;
    bool supportOsc = false;
    bool supportPassLine = false;
    bool supportPea = false;
    bool supportPeaTrigger = false;
    bool supportTripwire = false;
    bool supportVfd = false;
    bool supportPtz = false;
};

struct tsChannelStatus
{
    qint32 channel = 0; // 1-based
    bool statusFlag = false;
    bool online = false;
    QString name;
};

struct tsUserData
{
    QString id;
    QString userName;
    QString password;
    QString email;
    QString authGroup;
    QString authGroupId;
    QString mac;
    bool bindMacSwitch = false;
    bool enabled = true;
    bool modifyPassword = false;
    bool authEffective = true;
    qint32 level = 4;
};

struct tsUserGroup
{
    QString id;
    QString name;
    bool isDefault = false;
    bool spareFlag = false;
    QMap<QString, QVariant> spareMap;
    QList<QStringList> spareLists;
};

struct tsResolutionCap
{
    qint32 maxFrameRate = 0;
    qint32 width = 0;
    qint32 height = 0;
};

struct tsStreamCaps
{
    qint32 channel = 0;
    QList<tsResolutionCap> resolutions;
    QList<qint32> spareList1;
    qint32 minBitrate = 0;
    qint32 maxBitrate = 0;
    QList<qint32> spareList2;
    qint32 minGop = 0;
    qint32 maxGop = 0;
    QList<qint32> spareList3;
};

struct tsStreamConfig
{
    qint32 channel = 0;
    QString streamId;
    QString name;
    QString streamType;
    qint32 width = 0;
    qint32 height = 0;
    qint32 frameRate = 0;
    qint32 bitrateType = 0; // 1 CBR, 0 VBR
    qint32 maxBitrate = 0;
    qint32 encoding = 0;    // teVidEncoding
    qint32 gop = 0;
    qint32 quality = 0;     // 0 lowest .. 4 highest
    QString replyXml;
    quint32 unread = 0; // teStreamValue bits: values the reply did not hold (never shown or sent)
};
enum teStreamValue {
    eVidResolution = 1,
    eVidFrameRate = 2,
    eVidBitrateType = 4,
    eVidMaxBitrate = 8,
    eVidEncoding = 16,
    eVidGop = 32,
    eVidQuality = 64,
    eVidAllValues = 127
};
// The values a stream starts with when a reply is parsed.
tsStreamConfig parsedStreamDefaults();

struct tsImageConfig
{
    qint32 channel = 0;
    qint32 bright = 0;
    qint32 brightMin = 0;
    qint32 brightMax = 0;
    qint32 contrast = 0;
    qint32 contrastMin = 0;
    qint32 contrastMax = 0;
    qint32 hue = 0;
    qint32 hueMin = 0;
    qint32 hueMax = 0;
    qint32 saturation = 0;
    qint32 saturationMin = 0;
    qint32 saturationMax = 0;
    QString replyXml;
    quint32 unread = 0; // teImageValue bits: values the reply did not hold (never shown or written)
};
enum teImageValue { eImgBright = 1, eImgContrast = 2, eImgHue = 4, eImgSaturation = 8 };

// The streams a stream settings write sends.
enum teStreams { eMainStream = 1, eSubStream = 2, eBothStreams = 3 };

// Which analytics a supporting-channel request is about.
enum teAnalyticsType { eAnalyticsNone = 0, eAnalyticsVfd, eAnalyticsLpr, eAnalyticsIntrusion, eAnalyticsTripwire };

// Registers every record and container passed through signals, by its qualified name.
void registerMetaTypes();

} // namespace tnTank

Q_DECLARE_METATYPE(tnTank::teVidEncoding)
Q_DECLARE_METATYPE(tnTank::teAnalyticsType)
Q_DECLARE_METATYPE(tnTank::tsTriggerLinks)
Q_DECLARE_METATYPE(tnTank::tsIntrusionCfg)
Q_DECLARE_METATYPE(tnTank::tsTripwireCfg)
Q_DECLARE_METATYPE(tnTank::tsLPRInfo)
Q_DECLARE_METATYPE(tnTank::tsVFDInfo)
Q_DECLARE_METATYPE(tnTank::tsChannelInfo)
Q_DECLARE_METATYPE(tnTank::tsChannelStatus)
Q_DECLARE_METATYPE(tnTank::tsUserData)
Q_DECLARE_METATYPE(tnTank::tsUserGroup)
Q_DECLARE_METATYPE(tnTank::tsResolutionCap)
Q_DECLARE_METATYPE(tnTank::tsStreamCaps)
Q_DECLARE_METATYPE(tnTank::tsStreamConfig)
Q_DECLARE_METATYPE(tnTank::tsImageConfig)
