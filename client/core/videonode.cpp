/*
 * Holds what video sources share: channel information, parent name, audio flags and streams, read
 * from JSON, written back to it and copied between nodes. Constructors that take JSON go through
 * readJson; toJson goes the other way through fillJson, which fills a copy of a key template so
 * that a subclass such as DVChannel can add keys of its own. The parent's name matters beyond
 * storage, since fullId and isConnected both depend on it. Construction also draws a serial from a
 * process-wide atomic counter, and videoUuid builds its text from that on demand.
 */
#include "videonode.h"

#include "appglobals.h"
#include "connectionsinterface.h"
#include "constants.h"

#include <QDebug>
#include <QJsonArray>
#include <QUuid>
#include <atomic>

namespace {
std::atomic<quint64> gnNextVideoSerial{1};
// 0x7fffff shifted left by 8 is 0x7fffff00, which still fits a positive 32-bit int; a larger id
// would reach the sign bit.
constexpr int kMaxSiteId = 0x7fffff; // site ids are shifted left by 8 in channel keys

// The writer stores a JSON boolean; older rows hold the text "true".
bool audioFlag(const QJsonObject &aJson, const QString &astrKey)
{
    // A missing key gives an undefined value, whose text is empty, so it reads as false; so does
    // text in another case, such as "True".
    const QJsonValue v = aJson.value(astrKey);
    return v.isBool() ? v.toBool() : v.toString() == QLatin1String("true");
}
} // namespace

// A random uuid per process would cost a random number per channel (thousands
// at every load); the process's one random uuid with a serial number in its
// last 48 bits is as unique within the process.
VideoNode::VideoNode() : mnVideoSerial(gnNextVideoSerial.fetch_add(1, std::memory_order_relaxed)) {}

QString VideoNode::videoUuid() const
{
    static const QUuid base = QUuid::createUuid();
    QUuid id = base;
    // High byte first: serial 0x0102 puts 1 in data4[6], 2 in data4[7] and 0 in the four bytes
    // before them.
    for (int i = 0; i < 6; ++i)
        id.data4[2 + i] = uchar(mnVideoSerial >> (8 * (5 - i)));
    return id.toString(QUuid::WithBraces);
}

VideoNode::VideoNode(const QJsonObject &aJson, const QString &astrNodeName) : VideoNode()
{
    readJson(aJson, astrNodeName);
}

VideoNode::~VideoNode() = default;

void VideoNode::readJson(const QJsonObject &aJson, const QString &astrNodeName, const tsChInfo *apChInfo)
{
    // The parent comes from the caller; the "parent" key that fillJson writes is not read back.
    mstrParent = astrNodeName;
    mbEnabled = aJson.value(QStringLiteral("enabled")).toBool(false);
    // A site id takes precedence, and apChInfo is then ignored. The first channel entry supplies
    // the channel information, after which the object's own name replaces the one that entry
    // carried.
    if (aJson.contains(QStringLiteral("siteid"))) {
        mnSiteId = tnNodeJson::integer(aJson, QStringLiteral("siteid"), 0, 0, kMaxSiteId);
        const QJsonArray names = aJson.value(QStringLiteral("channelnames")).toArray();
        if (!names.isEmpty())
            mChInfo = tsChInfo::fromJson(names.first().toObject());
        mChInfo.name = tnNodeJson::text(aJson, QStringLiteral("name"));
    } else if (apChInfo) {
        mChInfo = *apChInfo;
    } else if (aJson.contains(QStringLiteral("chInfo"))) {
        mChInfo = tsChInfo::fromJson(aJson.value(QStringLiteral("chInfo")).toObject());
    } else {
        // Not fatal: mChInfo keeps what it held, and the audio flags and streams are still read
        // below.
        qWarning() << "Error:" << static_cast<const void *>(this) << "VideoNode" << astrNodeName << "has bad node JSON";
    }
    setAudioIn(audioFlag(aJson, QStringLiteral("audioIn")));
    setAudioOut(audioFlag(aJson, QStringLiteral("audioOut")));
    if (aJson.contains(QStringLiteral("strmList")))
        mVideoStreams = tsStreamList::fromJson(aJson.value(QStringLiteral("strmList")).toObject());
}

QIcon VideoNode::resourceIcon(const QString &astrFile)
{
    return QIcon(QStringLiteral(":/CQClient/resources/") + astrFile);
}

void VideoNode::becomeOwnSource(const QString &astrNodeName)
{
    // With name and parent equal, fullId returns the bare name and isConnected asks about the node
    // by that same name.
    mChInfo.name = astrNodeName;
    mstrParent = astrNodeName;
    mbEnabled = true;
}

const QJsonObject &VideoNode::jsonKeys()
{
    static const QJsonObject keys =
        tnNodeJson::keyTemplate({QStringLiteral("chInfo"), QStringLiteral("parent"), QStringLiteral("enabled"),
                                 QStringLiteral("audioIn"), QStringLiteral("audioOut"), QStringLiteral("strmList")});
    return keys;
}

QJsonObject VideoNode::toJson() const
{
    return fillJson(jsonKeys());
}

QJsonObject VideoNode::fillJson(const QJsonObject &aKeys) const
{
    // Writing to the copy leaves the shared static template unchanged. The streams come from the
    // virtual streamList(), so a subclass's override decides what is stored.
    QJsonObject json = aKeys;
    json[QStringLiteral("chInfo")] = mChInfo.toJson();
    json[QStringLiteral("parent")] = mstrParent;
    json[QStringLiteral("enabled")] = mbEnabled;
    json[QStringLiteral("audioIn")] = bool(mnAudioFlags & 0x1);
    json[QStringLiteral("audioOut")] = bool(mnAudioFlags & 0x2);
    json[QStringLiteral("strmList")] = streamList().toJson();
    return json;
}

QString VideoNode::typeName() const { return QStringLiteral("N/A"); }
QIcon VideoNode::icon() const { return QIcon(); }
QString VideoNode::nodeName() const { return mstrParent; }

QString VideoNode::fullId() const
{
    // A source without a separate parent is known by its name alone; channel 3 "Door" of parent
    // "Rec" becomes "Rec:3:Door".
    if (mstrParent.isEmpty() || mstrParent == mChInfo.name)
        return mChInfo.name;
    return QStringLiteral("%1:%2:%3").arg(mstrParent).arg(mChInfo.channel).arg(mChInfo.name);
}

void VideoNode::copyFrom(const QSharedPointer<VideoNode> &apOther)
{
    if (!apOther) {
        qWarning() << "Error:" << static_cast<const void *>(this) << "copyFrom" << "without a source";
        return;
    }
    // The serial is not copied, so this node keeps its own videoUuid; its timelines, segments and
    // declared channel count stay as they were too.
    mChInfo = apOther->mChInfo;
    mnSiteId = apOther->mnSiteId;
    mstrParent = apOther->mstrParent;
    mbEnabled = apOther->mbEnabled;
    mlTodaySearchMs = apOther->mlTodaySearchMs;
    mnAudioFlags = apOther->mnAudioFlags;
    setStreamList(apOther->streamList());
}

QMap<int, QSharedPointer<VideoNode>> VideoNode::channels() const { return {}; }
bool VideoNode::isSearchable() const { return true; }

tsStreamList VideoNode::streamList() const
{
    return mVideoStreams.isEmpty() ? tsStreamList() : mVideoStreams;
}

void VideoNode::setStreamList(const tsStreamList &aList) { mVideoStreams = aList; }
bool VideoNode::hasLowStream() const { return !mVideoStreams.streamLo.streamId.isEmpty(); }

bool VideoNode::isConnected() const
{
    // Without a main window the manager stays null and the answer is false.
    const QSharedPointer<tcConnectionsInterface> mgr =
        gpMainWindow ? gpMainWindow->connectionManager() : QSharedPointer<tcConnectionsInterface>();
    return mgr && mgr->isActive(mstrParent.isEmpty() ? mChInfo.name : mstrParent);
}

void VideoNode::setAudioIn(bool abOn)
{
    // Changes bit 0x1 alone: flags 0x3 switched off become 0x2, so audio out stays on.
    mnAudioFlags = abOn ? (mnAudioFlags | 0x1) : (mnAudioFlags & ~0x1);
}

void VideoNode::setAudioOut(bool abOn)
{
    mnAudioFlags = abOn ? (mnAudioFlags | 0x2) : (mnAudioFlags & ~0x2);
}

// ---------------------------------------------------------------- DVChannel

DVChannel::DVChannel(const tsChInfo &aInfo, const QString &astrNodeName)
{
    // mbEnabled keeps its default of false, so icon() gives the off bullet until the channel is
    // enabled.
    mstrParent = astrNodeName;
    mChInfo = aInfo;
}

DVChannel::DVChannel(const QString &astrName, int anChannel, const QString &astrNodeName)
{
    mstrParent = astrNodeName;
    mChInfo.name = astrName;
    mChInfo.channel = anChannel;
}

DVChannel::DVChannel(const QJsonObject &aJson, const QString &astrNodeName) : VideoNode(aJson, astrNodeName) {}

DVChannel::DVChannel(const QJsonObject &aJson, const QString &astrNodeName, const tsChInfo &aChInfo)
{
    readJson(aJson, astrNodeName, &aChInfo);
}

QJsonObject DVChannel::toJson() const
{
    static const QJsonObject keys = tnNodeJson::keyTemplate(jsonKeys(), {QStringLiteral("typeId")});
    QJsonObject json = fillJson(keys);
    json[QStringLiteral("typeId")] = tnConst::kTypeDVChannel;
    return json;
}

QString DVChannel::typeName() const { return tnConst::kTypeDVChannel; }

QIcon DVChannel::icon() const
{
    return resourceIcon(mbEnabled && isConnected() ? QStringLiteral("bullet.svg") : QStringLiteral("bullet_off.svg"));
}
