/*
 * Models a recording server as a tree of sites and their channels, loads and saves it as JSON, and
 * builds the RTSP addresses and search paths for a given site and channel. Loading creates each
 * site, which creates its channels, and then calls tieChannels() to give those channels a link
 * back to the site. Ownership runs downwards through shared pointers, so the links upwards are
 * weak to avoid a cycle. A stream list set on a site is pushed on to its channels.
 */
#include "cqserver.h"

#include "constants.h"
#include "timehelpers.h"

#include <QDebug>
#include <QJsonArray>

namespace tnServerHooks {
// Empty until it is set, so openStream() tests it before calling.
std::function<void(const tpRTSPStreamer &)> gfConnectRtspDisco;
std::function<tpNetNode(const QString &)> gfConnectionNode;
}

// ---------------------------------------------------------------- CQDVChannel

CQDVChannel::CQDVChannel(const tsChInfo &aInfo, const QString &astrNodeName) : DVChannel(aInfo, astrNodeName) {}

CQDVChannel::CQDVChannel(const tsChInfo &aInfo, const QSharedPointer<CQSite> &apSite)
    : DVChannel(aInfo, apSite ? apSite->channelName() : QString())
{
    setSite(apSite);
}

// A null site drops the link but keeps the parent, server name and site id from the last tie,
// which nodeName(), fullId() and toJson() fall back on.
void CQDVChannel::setSite(const QSharedPointer<CQSite> &apSite)
{
    mpSite = apSite;
    if (!apSite)
        return;
    mstrParent = apSite->channelName();
    mstrServerName = apSite->nodeName();
    mnSiteId = apSite->effectiveSiteId();
}

QString CQDVChannel::nodeName() const
{
    // The living site is asked first, so a server name it reports now wins over the one copied
    // when the channel was tied.
    if (const auto s = site())
        return s->nodeName();
    return mstrServerName.isEmpty() ? VideoNode::nodeName() : mstrServerName;
}

// Joins server, site, channel number and channel name: server "A", site "Yard", channel 3 named
// "Gate" gives "A:Yard:3:Gate".
QString CQDVChannel::fullId() const
{
    return QStringLiteral("%1:%2:%3:%4").arg(nodeName(), mstrParent).arg(mChInfo.channel).arg(mChInfo.name);
}

QJsonObject CQDVChannel::toJson() const
{
    QJsonObject json = DVChannel::toJson();
    const auto s = site();
    json.insert(QStringLiteral("typeId"), tnConst::kTypeCQDVChannel);
    json.insert(QStringLiteral("parent"), nodeName());
    // These inserts replace any value the base class wrote under the same key. Site id and name
    // come from the living site, or from the copies made by setSite() once it is gone.
    json.insert(QStringLiteral("siteid"), s ? s->effectiveSiteId() : mnSiteId);
    json.insert(QStringLiteral("site"), s ? s->channelName() : mstrParent);
    return json;
}

QString CQDVChannel::typeName() const
{
    return tnConst::kTypeCQDVChannel;
}

QIcon CQDVChannel::icon() const
{
    const auto s = site();
    // A channel has no state of its own here: without a living site, or with one that is disabled
    // or disconnected, it shows the "off" icon.
    const bool on = s && s->isEnabled() && s->isConnected();
    return resourceIcon(on ? QStringLiteral("bullet.svg") : QStringLiteral("bullet_off.svg"));
}

// ---------------------------------------------------------------- CQSite

CQSite::CQSite() = default;

CQSite::CQSite(const QJsonObject &aJson, const QString &astrServerName) : VideoNode(aJson, astrServerName)
{
    // Without an explicit stream list, the number of streams decides: 0 (also a missing key) or 1
    // gives a main stream and an empty second one, 2 or more gives the server defaults. No
    // channels exist yet at this point, so each one gets the list when it is created below.
    if (!aJson.contains(QStringLiteral("strmList"))) {
        const int streams = aJson.value(QStringLiteral("streams")).toInt(0);
        if (streams < 2)
            setStreamList(tsStreamList(tsStreamRef(tnConst::kStreamMain, tnConst::kStream1), tsStreamRef()));
        else
            setStreamList(NetNode::defaultStreamList(eNodeCQServer));
    }
    // The declared number is kept apart from the channels really listed: icon() and toJson() use
    // it, while channelCount() counts the map.
    mnDeclaredChannels = aJson.value(QStringLiteral("channels")).toInt(0);
    const QJsonArray names = aJson.value(QStringLiteral("channelnames")).toArray();
    for (const QJsonValue &v : names) {
        const QJsonObject o = v.toObject();
        tsChInfo info(o.value(QStringLiteral("channel")).toInt(0), o.value(QStringLiteral("name")).toString(),
                      tsChInfo::ptzDomeFlag(o.value(QStringLiteral("ptzDome")), 0));
        // An entry with an unusable number is skipped with a warning and the rest still load; the
        // declared number is not lowered for it.
        if (!tsChInfo::isValidChannel(info.channel)) {
            qWarning() << "Error:" << static_cast<const void *>(this) << "CQSite" << astrServerName
                       << "channel number out of range" << info.channel;
            continue;
        }
        // Only the site's name can be passed here, because no shared pointer to this site exists
        // during construction. tieChannels() must follow to set the real link.
        auto ch = tpCQDVChannel::create(info, mChInfo.name);
        ch->setStreamList(streamList());
        // The map is keyed by channel number, so a repeated number replaces the earlier entry.
        mmChannels.insert(info.channel, ch);
    }
}

QJsonObject CQSite::toJson() const
{
    static const QJsonObject keys = tnNodeJson::keyTemplate(
        {QStringLiteral("name"), QStringLiteral("siteid"), QStringLiteral("chInfo"), QStringLiteral("parent"),
         QStringLiteral("streams"), QStringLiteral("channels"), QStringLiteral("typeId"), QStringLiteral("strmList"),
         QStringLiteral("channelnames")});
    QJsonArray names;
    for (const tpCQDVChannel &ch : mmChannels)
        names.append(ch->mChInfo.toJson());
    QJsonObject json = keys;
    json[QStringLiteral("name")] = mChInfo.name;
    json[QStringLiteral("siteid")] = effectiveSiteId();
    json[QStringLiteral("chInfo")] = mChInfo.toJson();
    json[QStringLiteral("parent")] = nodeName();
    // Because "strmList" is written as well, the constructor does not fall back on this number
    // when it reads the object again.
    json[QStringLiteral("streams")] = hasLowStream() ? 2 : 1;
    json[QStringLiteral("channels")] = mnDeclaredChannels;
    json[QStringLiteral("typeId")] = tnConst::kTypeCQSite;
    json[QStringLiteral("strmList")] = streamList().toJson();
    json[QStringLiteral("channelnames")] = names;
    return json;
}

QString CQSite::typeName() const
{
    return tnConst::kTypeCQSite;
}

QIcon CQSite::icon() const
{
    const bool on = isConnected();
    QString file;
    if (mnDeclaredChannels < 2)
        file = on ? QStringLiteral("bullet.svg") : QStringLiteral("bullet_off.svg");
    else
        file = on ? QStringLiteral("client-01.svg") : QStringLiteral("client_off.svg");
    return resourceIcon(file);
}

// Makes this site's channels match the other's while keeping the channel objects both have, so
// pointers held elsewhere stay current. With channels 1 and 2 here and 2 and 3 there, 3 is added,
// 2 is updated in place and 1 is erased.
void CQSite::copyFrom(const QSharedPointer<VideoNode> &apOther)
{
    VideoNode::copyFrom(apOther); // its setStreamList is this site's: the channels follow
    // Null when the other node is not a site; then just the base part is copied and the channels
    // stay.
    const CQSite *other = dynamic_cast<const CQSite *>(apOther.data());
    if (!other)
        return;
    mnDeclaredChannels = other->mnDeclaredChannels;
    // Null when this site was never passed to tieChannels(); new channels then get the site's name
    // but no link.
    const tpCQSite self = mpSelf.toStrongRef();
    for (auto it = other->mmChannels.cbegin(); it != other->mmChannels.cend(); ++it) {
        tpCQDVChannel mine = mmChannels.value(it.key());
        if (!mine) {
            // A channel the other site has and this one lacks is added.
            mine = self ? tpCQDVChannel::create(it.value()->mChInfo, self)
                        : tpCQDVChannel::create(it.value()->mChInfo, mChInfo.name);
            mmChannels.insert(it.key(), mine);
        }
        mine->copyFrom(it.value());
        // Done after the copy, so that parent, server name and site id are those of this site and
        // not of the one copied from.
        if (self)
            mine->setSite(self);
    }
    for (auto it = mmChannels.begin(); it != mmChannels.end();) {
        if (other->mmChannels.contains(it.key()))
            ++it;
        else
            it = mmChannels.erase(it);
    }
}

int CQSite::channelCount() const
{
    return mmChannels.size();
}

QMap<int, QSharedPointer<VideoNode>> CQSite::channels() const
{
    QMap<int, QSharedPointer<VideoNode>> out;
    for (auto it = mmChannels.cbegin(); it != mmChannels.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// Pushes the list to every channel, so a site and its channels offer the same streams after this
// call.
void CQSite::setStreamList(const tsStreamList &aList)
{
    VideoNode::setStreamList(aList);
    for (const tpCQDVChannel &ch : qAsConst(mmChannels))
        ch->setStreamList(aList);
}

tpCQDVChannel CQSite::channel(int anChannel) const
{
    return mmChannels.value(anChannel);
}

// Static and given the shared pointer, because a site cannot make one to itself. The site stores
// it weakly; a strong copy would keep the site alive for ever. Call it again after adding channels
// to the map directly.
void CQSite::tieChannels(const tpCQSite &apSelf)
{
    if (!apSelf)
        return;
    apSelf->mpSelf = apSelf;
    for (const tpCQDVChannel &ch : qAsConst(apSelf->mmChannels))
        ch->setSite(apSelf);
}

// ---------------------------------------------------------------- CQServer

CQServer::CQServer(const QString &astrName, const tsHostInfo &aHost) : NetNode(astrName, aHost)
{
    mStreams = NetNode::defaultStreamList(eNodeCQServer);
}

CQServer::CQServer(const QJsonObject &aJson) : NetNode(aJson)
{
    if (NetNode::streamList().isEmpty())
        mStreams = NetNode::defaultStreamList(eNodeCQServer);
    const QJsonArray sites = aJson.value(QStringLiteral("sites")).toArray();
    for (const QJsonValue &v : sites) {
        auto s = tpCQSite::create(v.toObject(), mstrName);
        // Must come after create() has returned, when there is a shared pointer for the channels
        // to refer to.
        CQSite::tieChannels(s);
        mmSites.insert(s->siteId(), s);
    }
    // A port of 0 counts as not set, and RTSP then shares the web port.
    if (rtspPort() == 0)
        setRtspPort(webPort());
}

CQServer::~CQServer() = default;

QJsonObject CQServer::toJson() const
{
    static const QJsonObject keys = tnNodeJson::keyTemplate(jsonKeys(), {QStringLiteral("sites")});
    QJsonArray sites;
    for (const tpCQSite &s : mmSites)
        sites.append(s->toJson());
    QJsonObject json = fillJson(keys);
    json[QStringLiteral("sites")] = sites;
    return json;
}

QString CQServer::typeName() const
{
    return tnConst::kTypeCQServer;
}

QString CQServer::iconFile() const
{
    return isConnected() ? QStringLiteral("server.svg") : QStringLiteral("server_off.svg");
}

bool CQServer::supportsReversePlayback() const
{
    return false;
}

bool CQServer::hasWebPort() const
{
    return true;
}

int CQServer::defaultWebPort() const
{
    return 7314;
}

QString CQServer::webPortLabel() const
{
    return QStringLiteral("API Port");
}

QString CQServer::streamUrl(int anChannel, int anSiteId, const QString &astrStreamId, bool abPlayback,
                            bool abExportMode, const PlayTimes &aTimes) const
{
    QString path;
    if (!abPlayback) {
        path = QStringLiteral("live/%1/%2/%3").arg(anSiteId).arg(anChannel).arg(astrStreamId);
    } else {
        const bool exporting = abExportMode;
        // An export runs from base to endTime. Playback runs to stop and starts at base, or at
        // start when base is 0: base 0, start 1000 and stop 5000 asks for 1000 to 5000, while base
        // 4000 asks for 4000 to 5000.
        const qint64 start = exporting ? aTimes.base : (aTimes.base != 0 ? aTimes.base : aTimes.start);
        const qint64 stop = exporting ? aTimes.endTime : aTimes.stop;
        // The query is a separate string with its own arguments, so its %1 and %2 do not clash
        // with those of the path.
        path = QStringLiteral("%1/%2/%3/%4?")
                   .arg(exporting ? QStringLiteral("export") : QStringLiteral("playback"))
                   .arg(anSiteId)
                   .arg(anChannel)
                   .arg(astrStreamId) +
               QStringLiteral("source=server&start=%1&stop=%2").arg(msecsToUtcString(start), msecsToUtcString(stop));
    }
    return QStringLiteral("rtsp://%1:%2/%3").arg(hostAddress()).arg(rtspPort()).arg(path);
}

QString CQServer::searchPath(const tpVideoNode &apChannel, const QDateTime &aStart, const QDateTime &aEnd) const
{
    const int site = apChannel ? apChannel->siteId() : 0;
    const int channel = apChannel ? apChannel->channelNumber() : 0;
    // arg() fills the lowest markers left, so the two times land in %4 and %5 although there is no
    // %3. A null channel searches site 0, channel 0.
    return QStringLiteral("search/%1/%2/1?source=server&start=%4&stop=%5")
        .arg(site)
        .arg(channel)
        .arg(msecsToUtcString(aStart.toMSecsSinceEpoch()), msecsToUtcString(aEnd.toMSecsSinceEpoch()));
}

void CQServer::getTimeZoneInfo(RecordingSearchInterface *apListener)
{
    sendTimeInfoRequest(QStringLiteral("timezone"), apListener);
}

// A site with fewer than two channels answers for itself whatever channel number is asked for.
// Otherwise the result is the channel, or null when the site or the channel is unknown.
tpVideoNode CQServer::videoNode(int anSiteId, int anChannel)
{
    const tpCQSite s = mmSites.value(anSiteId);
    if (!s)
        return tpVideoNode();
    if (s->mmChannels.size() < 2)
        return s;
    return s->channel(anChannel);
}

// The entries are the sites, keyed by site id, not the channels below them; channelCount() counts
// the same way.
QMap<int, tpVideoNode> CQServer::channels() const
{
    QMap<int, tpVideoNode> out;
    for (auto it = mmSites.cbegin(); it != mmSites.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

int CQServer::channelCount() const
{
    return mmSites.size();
}

tpRTSPStreamer CQServer::openStream(VideoViewer *apViewer, QSharedPointer<HttpConnection> apConnection, int anSiteId,
                                    int anChannel, bool abHighRes)
{
    const tpCQSite s = mmSites.value(anSiteId);
    // A site without a low stream is always opened in high resolution. For an unknown site the
    // caller's choice stands.
    if (s && !s->hasLowStream())
        abHighRes = true;
    tpRTSPStreamer worker = NetNode::openStream(apViewer, apConnection, anSiteId, anChannel, abHighRes);
    if (worker && tnServerHooks::gfConnectRtspDisco)
        tnServerHooks::gfConnectRtspDisco(worker);
    return worker;
}

QList<tsStreamRef> CQServer::streamChoices() const
{
    return NetNode::defaultStreamChoices(eNodeCQServer);
}

tpCQSite CQServer::site(int anSiteId) const
{
    return mmSites.value(anSiteId);
}

// The map is walked in ascending site id, so of several sites with one name the lowest id wins.
tpCQSite CQServer::siteByName(const QString &astrName) const
{
    for (const tpCQSite &s : mmSites)
        if (s->channelName() == astrName)
            return s;
    return tpCQSite();
}

void CQServer::updateSites(const tmSites &aSites)
{
    tmSites sites; // aSites may be this server's own map
    for (auto it = aSites.cbegin(); it != aSites.cend(); ++it) {
        // toJson(), siteByName() and others use the map's sites without a null check, so empty
        // ones must not get in.
        if (it.value())
            sites.insert(it.key(), it.value());
        else
            qWarning() << "Error:" << this << "updateSites" << mstrName << "dropping empty site" << it.key();
    }
    mmSites = sites;
    const tsStreamList own = NetNode::streamList();
    // If the server has a low stream, the sites keep their own lists. If not, each site that still
    // names one takes over the server's whole list, and its channels follow through
    // setStreamList(). The site objects are shared with the caller, who sees the change too.
    if (!own.streamLo.streamId.isEmpty())
        return;
    for (const tpCQSite &s : qAsConst(mmSites))
        if (!s->streamList().streamLo.streamId.isEmpty())
            s->setStreamList(own);
}
