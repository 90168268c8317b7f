#pragma once
// The record of one device found on the local network.
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

enum teSiteFeatures : qint32 { eSiteFeaturesNone = 0 };
enum teSiteCapabilities : qint32 { eSiteCapsNone = 0, eSiteCapsDefault = 1 };

struct tsSiteData
{
    qint32 mnVersion = 4;
    teSiteFeatures meFeatures = eSiteFeaturesNone;
    bool mbEnabled = true;
    qint32 mnSiteId = 0;
    QString mstrName;
    QString msNodeType;
    QString msModelType;
    QString msModelName;
    bool mbUseNS = false;
    QString mstrDDNSServer;
    QString mstrDDNSName;
    QString mstrMAC;
    QString mstrIP;
    qint32 mnHttpPort = 0;
    qint32 mnRtspPort = 0;
    qint32 mnConfigPort = 0;
    QString msPortName = QStringLiteral("Port");
    QString mstrUser;
    QString mstrPW;
    qint32 mnNumChannels = 1;
    QList<qint32> mlProfiles{1};
    qint32 mnProfileIndex = 0;
    QString msDomeControl;
    QString msSettingsFile;
    qint32 mnPreTriggerSec = 0;
    qint32 mnPostRecordSec = 1;
    QString msTimezone;
    QString mstrServicePath;
    QString msSMSKeyword;
    bool mbUseDst = true;
    bool mbHasAudio = true;
    bool mbUseAudio = false;
    bool mbRecAudio = false;
    bool mbHas2Ports = false;
    qint32 mnDebugLevel = 0;
    bool mbShowRtspPort = false;
    QString msJsonSettings;
    teSiteCapabilities meCapabilities = eSiteCapsDefault;

    // Network block, 27 packed bytes as the device sent them; only the tank family fills it.
    quint8 mabMAC[6] = {};
    quint8 mabIPv4[4] = {};
    quint8 mabMask[4] = {};
    quint8 mabGateway[4] = {};
    quint8 mabDNS1[4] = {};
    quint8 mabDNS2[4] = {};
    quint8 mbDHCP = 0;
};

typedef QSharedPointer<tsSiteData> tpSiteData;
Q_DECLARE_METATYPE(tpSiteData)

// Registers "tpSiteData" for queued signals; safe to call more than once.
void registerSiteDataType();
