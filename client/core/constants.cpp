/*
 * Defines the texts, lists and lookup maps that the client shares, and turns a node type name into
 * its number. The definitions are initialised from top to bottom, so each list, map or joined text
 * has to stay below the constants it is built from. The order between source files is not fixed by
 * the language, so a static initialiser elsewhere cannot rely on these values being ready.
 * nodeTypeIndex reads the type list at run time and depends on the order of its entries.
 */
#include "constants.h"

namespace tnConst {

// Stands first in kNodeTypeNames, so its index 0 is also what nodeTypeIndex gives for an unknown
// name.
const QString kTypeUndefined = QStringLiteral("undefined");
const QString kTypeCQServer = QStringLiteral("Corvalisten Server");
const QString kTypeCQSite = QStringLiteral("Corvalisten Site");
const QString kTypeCQDVChannel = QStringLiteral("Corvalisten DVChan");
const QString kTypeIPCamera = QStringLiteral("IP Camera");
const QString kTypeDVRecorder = QStringLiteral("DVR / NVR");
const QString kTypeDVChannel = QStringLiteral("DVChannel");
const QString kTypeOnvifCamera = QStringLiteral("Tarvo 2.0/Onvif Camera");
// The position of a name is its teNodeType value: kTypeIPCamera is at position 4, which is
// eNodeIPCamera. A new type goes at the same place in both, and inserting one in the middle shifts
// the numbers after it.
const QStringList kNodeTypeNames{kTypeUndefined, kTypeCQServer, kTypeCQSite, kTypeCQDVChannel,
                                 kTypeIPCamera, kTypeDVRecorder, kTypeDVChannel, kTypeOnvifCamera};

const QString kProductName = QStringLiteral("Corvalisten\u00ae CMS");
const QString kAppName = QStringLiteral("CQClient");
const QString kVersion = QStringLiteral("1.4.0");
const QString kBuildDate = QStringLiteral("2022-03-01");
const QString kVersionSuffix = QStringLiteral("");
const QString kPlatformPrefix = QStringLiteral("Windows v");
// Joined once at start-up from the three constants above; with version 1.4.0 the text begins
// "Windows v1.4.0".
const QString kVersionText = kPlatformPrefix + kVersion + kVersionSuffix;
// Two semicolons separate the entries of a Qt file dialog filter, and the patterns stand in the
// parentheses.
const QString kSettingsFileFilter = QStringLiteral("JSON File (*.json);;Binary File (*.dat);;All Files (*)");

const QString kFamilyNone = QStringLiteral("none");
const QString kFamilyTank = QStringLiteral("tank");
const QString kFamilyDuke = QStringLiteral("duke");
const QString kFamilyEric = QStringLiteral("eric");
const QString kFamilyJenny = QStringLiteral("jenny");
const QString kFamilyOnsip = QStringLiteral("ONSIP");
const QString kFamilyOnvif = QStringLiteral("Onvif");
// kFamilyOnsip and kFamilyOnvif have no entry. QMap::value returns 0 for them by default, the same
// number as kFamilyNone, so only contains can tell these cases apart.
const QMap<QString, int> kFamilyMap{
    {kFamilyNone, 0}, {kFamilyTank, 1}, {kFamilyDuke, 2}, {kFamilyEric, 3}, {kFamilyJenny, 4}};

const QString kStream0 = QStringLiteral("0");
const QString kStream1 = QStringLiteral("1");
const QString kStream2 = QStringLiteral("2");
const QString kStream3 = QStringLiteral("3");
const QString kProfile1 = QStringLiteral("profile1");
const QString kProfile2 = QStringLiteral("profile2");
const QString kStreamMain = QStringLiteral("Main");
const QString kStreamSub1 = QStringLiteral("Sub1");
const QString kStreamSub2 = QStringLiteral("Sub2");
// This text is also the beginning of kStreamSub1 and kStreamSub2, so names have to be compared
// whole, not by prefix.
const QString kStreamSub = QStringLiteral("Sub");

const QString kFormatNormal = QStringLiteral("normal");
const QString kFormatClipped = QStringLiteral("clipped");
const QString kFormatDistorted = QStringLiteral("distorted");

const QString kShowVideoStats = QStringLiteral("show_videostats");
const QString kUseFramebuffer = QStringLiteral("use_framebuffer");
const QString kHiliteGridBtns = QStringLiteral("hilite_gridbtns");
// Unlike the neighbouring keys this one has a space, not an underscore; spelled otherwise it would
// be a different key.
const QString kRecordFrames = QStringLiteral("record frames");
const QString kDebugMask = QStringLiteral("debug_mask");
const QString kBulkUpdates = QStringLiteral("bulk_updates");

const QString kSegStart = QStringLiteral("start");
const QString kSegType = QStringLiteral("type");
const QString kSegLen = QStringLiteral("len");
const QString kSegStream = QStringLiteral("stream");
const QString kSegSchedule = QStringLiteral("schedule");
const QString kSegMotion = QStringLiteral("motion");

const QString kDdnsHost = QStringLiteral("");

const QString kHirezMaxViewers = QStringLiteral("hirez_maxviewers");
const QString kHirezMinHeight = QStringLiteral("hirez_minheight");
const QString kViewerFormat = QStringLiteral("viewerFormat");
const QString kViewerOverlay = QStringLiteral("viewerOverlay");
const QString kViewerTimeOverlay = QStringLiteral("viewerTimeOverlay");
const QString kFavoriteLayout = QStringLiteral("favoriteLayout");
const QString kLastLayout = QStringLiteral("lastLayout");
const QString kLoginLayout = QStringLiteral("loginLayout");

const QString kLayoutStandard = QStringLiteral("@standard");
const QString kLayoutNull = QStringLiteral("@null");

const QString kConnection = QStringLiteral("connection");
const QString kConnectAll = QStringLiteral("all");
const QString kConnectLayout = QStringLiteral("layout");
const QString kConnectNone = QStringLiteral("none");

const QString kServersTable = QStringLiteral("ServersTable");
const QString kCamerasTable = QStringLiteral("CamerasTable");
const QString kOnvifTable = QStringLiteral("OnvifTable");
const QString kRecordersTable = QStringLiteral("RecordersTable");
const QString kLayoutsTable = QStringLiteral("LayoutsTable");
const QString kUsersTable = QStringLiteral("UsersTable");
const QString kToursTable = QStringLiteral("ToursTable");
const QString kSeqsTable = QStringLiteral("SeqsTable");
// Holds the same eight names as the keys of kTableIndexMap, so a new table has to be added to
// both.
const QStringList kTableNames{kServersTable, kCamerasTable, kOnvifTable, kRecordersTable,
                              kLayoutsTable, kUsersTable, kToursTable, kSeqsTable};
const QJsonArray kUuidIndex{QStringLiteral("uuid")};
const QJsonArray kNameIndex{QStringLiteral("name")};
// The four device tables are indexed by uuid, the layouts, users, tours and sequences by name:
// kCamerasTable gives ["uuid"] and kUsersTable gives ["name"]. QMap::value gives an empty array
// for a name that is not listed.
const QMap<QString, QJsonArray> kTableIndexMap{
    {kServersTable, kUuidIndex}, {kCamerasTable, kUuidIndex}, {kOnvifTable, kUuidIndex},
    {kRecordersTable, kUuidIndex}, {kLayoutsTable, kNameIndex}, {kUsersTable, kNameIndex},
    {kToursTable, kNameIndex}, {kSeqsTable, kNameIndex}};

const QString kUserManual = QStringLiteral("Corvalisten_CMS_UserManual.pdf");

} // namespace tnConst

// The argument is changed only when it has the tested prefix, so a caller that still needs the old
// spelling has to keep a copy.
int nodeTypeIndex(QString &typeName)
{
    if (typeName.startsWith(QLatin1String("Tarvo 2.0")))
        typeName = tnConst::kTypeOnvifCamera;
    // The match is exact and case-sensitive: "IP Camera" gives 4, but "ip camera" is not found.
    const int idx = tnConst::kNodeTypeNames.indexOf(typeName);
    // indexOf returns -1 for a missing name; it becomes 0, so the result is a valid teNodeType,
    // but an unknown name looks the same as kTypeUndefined.
    return idx < 0 ? 0 : idx;
}
