#pragma once
// Constants shared by the whole client. Their texts are part of the stored data.
#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QStringList>

enum teNodeType {
    eNodeUndefined = 0,
    eNodeCQServer = 1,
    eNodeCQSite = 2,
    eNodeCQDVChannel = 3,
    eNodeIPCamera = 4,
    eNodeDVRecorder = 5,
    eNodeDVChannel = 6,
    eNodeOnvifCamera = 7
};

namespace tnConst {

// 1. Node-type names, index = teNodeType
extern const QString kTypeUndefined;
extern const QString kTypeCQServer;
extern const QString kTypeCQSite;
extern const QString kTypeCQDVChannel;
extern const QString kTypeIPCamera;
extern const QString kTypeDVRecorder;
extern const QString kTypeDVChannel;
extern const QString kTypeOnvifCamera;
extern const QStringList kNodeTypeNames;

// 2. Application definitions
extern const QString kProductName;
extern const QString kAppName;
extern const QString kVersion;
extern const QString kBuildDate;
extern const QString kVersionSuffix;
extern const QString kPlatformPrefix;
extern const QString kVersionText;
extern const QString kSettingsFileFilter;

// Device-family keys
extern const QString kFamilyNone;
extern const QString kFamilyTank;
extern const QString kFamilyDuke;
extern const QString kFamilyEric;
extern const QString kFamilyJenny;
extern const QString kFamilyOnsip;
extern const QString kFamilyOnvif;
extern const QMap<QString, int> kFamilyMap;

// Stream identifiers and names
extern const QString kStream0;
extern const QString kStream1;
extern const QString kStream2;
extern const QString kStream3;
extern const QString kProfile1;
extern const QString kProfile2;
extern const QString kStreamMain;
extern const QString kStreamSub1;
extern const QString kStreamSub2;
extern const QString kStreamSub;

// Viewer formats
extern const QString kFormatNormal;
extern const QString kFormatClipped;
extern const QString kFormatDistorted;

// General settings keys
extern const QString kShowVideoStats;
extern const QString kUseFramebuffer;
extern const QString kHiliteGridBtns;
extern const QString kRecordFrames;
extern const QString kDebugMask;
extern const QString kBulkUpdates;

// 3. Recording-segment keys and types
extern const QString kSegStart;
extern const QString kSegType;
extern const QString kSegLen;
extern const QString kSegStream;
extern const QString kSegSchedule;
extern const QString kSegMotion;

// 4. Host of the maker's DDNS service (not read by the client)
extern const QString kDdnsHost;

// 5. Viewer and layout settings keys
extern const QString kHirezMaxViewers;
extern const QString kHirezMinHeight;
extern const QString kViewerFormat;
extern const QString kViewerOverlay;
extern const QString kViewerTimeOverlay;
extern const QString kFavoriteLayout;
extern const QString kLastLayout;
extern const QString kLoginLayout;

// 6. Reserved layout names
extern const QString kLayoutStandard;
extern const QString kLayoutNull;

// 8. Connect-at-start choice
extern const QString kConnection;
extern const QString kConnectAll;
extern const QString kConnectLayout;
extern const QString kConnectNone;

// 9. Settings database tables
extern const QString kServersTable;
extern const QString kCamerasTable;
extern const QString kOnvifTable;
extern const QString kRecordersTable;
extern const QString kLayoutsTable;
extern const QString kUsersTable;
extern const QString kToursTable;
extern const QString kSeqsTable;
extern const QStringList kTableNames;
extern const QJsonArray kUuidIndex;
extern const QJsonArray kNameIndex;
extern const QMap<QString, QJsonArray> kTableIndexMap;

// 11. User manual
extern const QString kUserManual;

} // namespace tnConst

// Node type id of a type name; a name starting with "Tarvo 2.0" is first
// replaced in place by the full ONVIF camera type name.
int nodeTypeIndex(QString &typeName);
