// libFuzzer entry for the tank family's replies. The first byte chooses what reads the rest, which
// is cut into pieces at @@@@:
//   0     an HTTP reply of the connect sequence and the settings pages (bounds, then the readers);
//   1..10 a request of the device-library login object: this harness plays the library, answering
//         each of its calls with the next piece (transparent XML replies, status and time records,
//         search dates and events). Requests that carry read values back (an analytics page read,
//         then written unchanged; a user read, then deleted) must stay well-formed XML;
//   11    the time-zone reply of the HTTP interface, then the recorder's clock read through its zone
//         and daylight rule over a year.
// Seeds: fuzz/seeds_tank (the stand-in library's replies and the HTTP test fixtures).
#include "cameranode.h"
#include "dvrnetsdk.h"
#include "quietinit.h"
#include "recordingsearch.h"
#include "tankconnection.h"
#include "tankconnectreplies.h"
#include "tankhelpers.h"
#include "tanksdk.h"
#include "tankxmlbounds.h"
#include "videonode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QXmlStreamReader>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

QList<QByteArray> glPieces;
int gnNext = 0;

bool nextPiece(QByteArray *apPiece)
{
    if (gnNext >= glPieces.size())
        return false;
    *apPiece = glPieces.at(gnNext++);
    return true;
}

// A request the client sends must be well-formed, whatever the replies before it held. The
// declaration some requests are written with on purpose is not looked at.
void checkRequest(const char *apRequest)
{
    QByteArray ab(apRequest);
    if (ab.startsWith("<?xml"))
        ab = ab.mid(ab.indexOf("?>") + 2);
    QXmlStreamReader r(ab);
    while (!r.atEnd())
        r.readNext();
    if (r.hasError()) {
        std::fprintf(stderr, "request not well-formed (%s):\n%s\n", qPrintable(r.errorString()), apRequest);
        __builtin_trap();
    }
}

// Count-prefixed records of a search piece: each call hands out the next one.
template <typename T> int32_t nextRecord(T *apRecord)
{
    static QByteArray sabPiece;
    static int snAt = 0;
    if (!apRecord) { // a new search
        snAt = 0;
        return nextPiece(&sabPiece) ? 1 : 0;
    }
    if (snAt + int(sizeof(T)) > sabPiece.size())
        return 0;
    std::memcpy(apRecord, sabPiece.constData() + snAt, sizeof(T));
    snAt += int(sizeof(T));
    return NET_SDK_ITEM_FOUND;
}

} // namespace

// ---------------------------------------------------------------- the device library played here

extern "C" {
int NET_SDK_Init(void) { return 1; }
int NET_SDK_Cleanup(void) { return 1; }
int32_t NET_SDK_Login(const char *, uint16_t, const char *, const char *, tsSdkDeviceInfo *) { return -1; }
int32_t NET_SDK_LoginEx(const char *, uint16_t, const char *, const char *, tsSdkDeviceInfo *, int32_t, const char *)
{
    return -1;
}
int NET_SDK_Logout(int32_t) { return 1; }
uint32_t NET_SDK_GetLastError(void) { return NET_SDK_ERR_COMMAND; }
const char *NET_SDK_GetErrorMsg(uint32_t *apCode)
{
    if (apCode)
        *apCode = NET_SDK_ERR_COMMAND;
    return "no reply left";
}

int NET_SDK_TransparentConfig(int32_t, const char *apRequest, const char *, char *apReply, uint32_t anReplySize,
                              uint32_t *apReplyLen)
{
    checkRequest(apRequest);
    QByteArray ab;
    if (!nextPiece(&ab))
        return 0;
    std::memcpy(apReply, ab.constData(), qMin<size_t>(size_t(ab.size()), anReplySize));
    *apReplyLen = uint32_t(ab.size());
    return 1;
}

int NET_SDK_UserManage(int32_t, int32_t, const char *, int32_t, const char *, const char *, int32_t, const char *,
                       int32_t)
{
    QByteArray ab;
    return nextPiece(&ab) ? 1 : 0;
}

// The piece: a 32-bit count as the library tells it, then the records.
int NET_SDK_GetDeviceCHStatus(int32_t, tsSdkChannelStatus *apBuffer, int32_t anBufferSize, int32_t *apCount)
{
    QByteArray ab;
    if (!nextPiece(&ab) || ab.size() < 4)
        return 0;
    std::memcpy(apCount, ab.constData(), 4);
    std::memcpy(apBuffer, ab.constData() + 4, qMin<size_t>(size_t(ab.size() - 4), size_t(qMax(anBufferSize, 0))));
    return 1;
}

int NET_SDK_GetDVRConfig(int32_t, uint32_t, int32_t, void *apBuffer, uint32_t anBufferSize, uint32_t *apSize, int32_t)
{
    QByteArray ab;
    if (!nextPiece(&ab))
        return 0;
    std::memcpy(apBuffer, ab.constData(), qMin<size_t>(size_t(ab.size()), anBufferSize));
    *apSize = uint32_t(ab.size());
    return 1;
}

int32_t NET_SDK_FindRecDate(int32_t) { return nextRecord<tsSdkRecDate>(nullptr); }
int32_t NET_SDK_FindNextRecDate(int32_t, tsSdkRecDate *apDate) { return nextRecord(apDate); }
int NET_SDK_FindRecDateClose(int32_t) { return 1; }
int32_t NET_SDK_FindEvent(int32_t, int32_t, uint32_t, tsSdkTime, tsSdkTime) { return nextRecord<tsSdkEvent>(nullptr); }
int32_t NET_SDK_FindNextEvent(int32_t, tsSdkEvent *apEvent) { return nextRecord(apEvent); }
int NET_SDK_FindEventClose(int32_t) { return 1; }

// Pictures, live and playback video are not read here.
int NET_SDK_SearchPictures(int32_t, const tsSdkPictureCondition *, int32_t, tsSdkPictureRecord *, int32_t *) { return 0; }
int NET_SDK_DownLoadPicture(int32_t, const tsSdkPictureRecord *, tsSdkPictureInfo *, char *, int32_t) { return 0; }
int32_t NET_SDK_LivePlay(int32_t, const tsSdkLivePlay *, tfSdkDataCallback, void *) { return 0; }
int32_t NET_SDK_PlayBackByTimeEx(int32_t, const int32_t *, int32_t, tsSdkTime, tsSdkTime, void *, int32_t) { return 0; }
int NET_SDK_SetPlayDataCallBack(int32_t, tfSdkDataCallback, void *) { return 0; }
int NET_SDK_PlayBackControl(int32_t, int32_t, int32_t, int32_t) { return 0; }
int NET_SDK_StopLivePlay(int32_t) { return 1; }
int NET_SDK_StopPlayBack(int32_t) { return 1; }
} // extern "C"

namespace {

const QString kChannel = QStringLiteral("{C1}");

// The connect sequence's readers on a reply within bounds, then the settings pages' reading: the
// decoded text, each item and the image section flattened, values written into it and encoded back.
void readHttpReply(const QByteArray &aabReply)
{
    tcTankXmlBounds bounds;
    if (bounds.check(aabReply) != tcTankXmlBounds::eWithin)
        return;
    int nCount = 0, nRtsp = 0, nNet = 0;
    if (tnTank::readMaxChannels(aabReply, &nCount) && (nCount < 0 || nCount > tnTank::kMaxChannel))
        __builtin_trap();
    if (tnTank::readPortConfig(aabReply, &nRtsp, &nNet) && (nRtsp < 0 || nRtsp > 65534 || nNet < 0 || nNet > 65534))
        __builtin_trap();
    QMap<int, QString> mNames;
    if (tnTank::readChannelList(aabReply, &mNames))
        for (auto it = mNames.cbegin(); it != mNames.cend(); ++it)
            if (it.key() < 1 || it.key() > tnTank::kMaxChannel || it.value().isEmpty())
                __builtin_trap();

    QString strDoc = tnTank::decodeXml(aabReply);
    {
        QXmlStreamReader r(strDoc);
        while (tnTank::readToElement(r, QStringLiteral("item")))
            tnTank::readXMLSectionToHash(r, false);
    }
    {
        QXmlStreamReader r(strDoc);
        if (tnTank::readToElement(r, QStringLiteral("image")))
            tnTank::readXMLSectionToHash(r, true);
    }
    tnTank::replaceElementText(strDoc, QStringLiteral("bright"), QStringLiteral("<50&>"));
    tnTank::encodeXml(strDoc);
}

void application()
{
    static int snArgc = 1;
    static char sacName[] = "fuzz_tank_replies";
    static char *sapArgv[] = {sacName, nullptr};
    static QCoreApplication sApp(snArgc, sapArgv);
}

// The time-zone reply read into the recorder, then its clock at moments across a year: offsets
// from UTC and wall times back to UTC, through the daylight rule when the reply gave one.
void readTimeZoneReply(const QByteArray &aabReply)
{
    application();
    // One connection for the run (its network managers are not made per input).
    static const tpNetNode spNode(new tcCameraNode);
    static TankConnection *const spConn = new TankConnection(spNode);
    spConn->parseTimeInfo(aabReply);
    const qint64 jan1 = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int day = 0; day < 366; day += 7) {
        const qint64 ms = jan1 + qint64(day) * 86400000 + qint64(day % 24) * 3600000;
        const qint64 offset = spNode->offsetAt(ms);
        if (offset < -25 * 3600 || offset > 26 * 3600)
            __builtin_trap();
        spNode->toRecorderTime(ms);
        spNode->fromRecorderTime(QDate(2026, 1, 1).addDays(day), QTime(day % 24, 30));
    }
}

// An analytics page of the channel read, then written back as it was read.
template <typename T, typename F>
void readThenWrite(tcTankSDK &aSdk, void (tcTankSDK::*apReplied)(T), void (tcTankSDK::*apRequest)(const QString &),
                   F afWrite)
{
    T value;
    QObject::connect(&aSdk, apReplied, [&value](const T &aRead) { value = aRead; });
    (aSdk.*apRequest)(kChannel);
    afWrite(value);
}

void readLibraryReplies(int anRequest)
{
    tcTankSDK sdk;
    sdk.mnLoginHandle = 1;
    switch (anRequest) {
    case 1: { // users read, then each deleted
        QHash<QString, tnTank::tsUserData> hUsers;
        QObject::connect(&sdk, &tcTankSDK::sig_rspUsers, [&](const QHash<QString, tnTank::tsUserData> &h) { hUsers = h; });
        sdk.requestUsers();
        for (const tnTank::tsUserData &u : qAsConst(hUsers)) {
            sdk.modifyUser(u, u.userName);
            sdk.deleteUser(u);
        }
        break;
    }
    case 2: sdk.requestGroups(); break;
    case 3: {
        tnTank::tsUserData u;
        u.userName = QStringLiteral("guest");
        sdk.createUser(u);
        tnTank::tsStreamConfig main, sub;
        sdk.setVideoConfig(main, sub, kChannel);
        break;
    }
    case 4: { // the channel query runs on a worker thread and answers from the event loop
        application();
        sdk.requestChannels(true);
        while (sdk.channelsPending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        break;
    }
    case 5: sdk.requestChannelStatus(64); break;
    case 6:
        readThenWrite(sdk, &tcTankSDK::sig_rspVFD, &tcTankSDK::requestVFD, [&](const tnTank::tsVFDInfo &i) {
            for (int nType : {0, 1, 2})
                sdk.editVFD(nType, i);
        });
        break;
    case 7:
        readThenWrite(sdk, &tcTankSDK::sig_rspLPR, &tcTankSDK::requestLPR, [&](const tnTank::tsLPRInfo &i) {
            for (int nType : {0, 1})
                sdk.editLPR(nType, i);
        });
        break;
    case 8:
        readThenWrite(sdk, &tcTankSDK::sig_rspIntrusion, &tcTankSDK::requestIntrusion,
                      [&](const tnTank::tsIntrusionCfg &c) { sdk.editIntrusion(c); });
        break;
    case 9:
        readThenWrite(sdk, &tcTankSDK::sig_rspTripwire, &tcTankSDK::requestTripwire,
                      [&](const tnTank::tsTripwireCfg &c) { sdk.editTripwire(c); });
        break;
    default: { // time information, then recording days and times of one channel
        tpNetNode pNode(new tcCameraNode);
        for (const int nMode : {int(RecordingSearch::eTimeInfo), int(RecordingSearch::eRecordingDays)}) {
            tpSearchReq pSearch(new RecordingSearch);
            pSearch->node = pNode;
            pSearch->channel = tpVideoNode(new DVChannel(QStringLiteral("Gate"), 1, QStringLiteral("Recorder")));
            pSearch->mode = nMode;
            pSearch->date = QDate(2021, 5, 3);
            pSearch->month = 202105;
            pSearch->day = 3;
            sdk.startSearch(pSearch, pNode);
        }
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray abAll(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    glPieces.clear();
    gnNext = 0;
    int nStart = 0;
    for (int i; (i = abAll.indexOf("@@@@", nStart)) >= 0; nStart = i + 4)
        glPieces << abAll.mid(nStart, i - nStart);
    glPieces << abAll.mid(nStart);

    const int nChoice = data[0] % 12;
    if (nChoice == 0)
        readHttpReply(glPieces.first());
    else if (nChoice == 11)
        readTimeZoneReply(glPieces.first());
    else
        readLibraryReplies(nChoice);
    return 0;
}
