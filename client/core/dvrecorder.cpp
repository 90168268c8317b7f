/*
 * Holds a recorder's channels as shared pointers in a map and carries them, with the series and
 * model, to and from JSON. Channels enter the map from the JSON list, on first request by number,
 * or as a whole new set. A stream list set on the recorder is handed on to the channels it holds
 * at that moment. The map may contain null pointers, so the loops over it test each entry before
 * use.
 */
#include "dvrecorder.h"

#include "constants.h"

#include <QDebug>
#include <QJsonArray>
#include "mutexlocker.h"

DVRecorder::DVRecorder() = default;

DVRecorder::DVRecorder(const QString &astrName, const tsHostInfo &aHost, const QString &astrSeries)
    : NetNode(astrName, aHost), mstrSeries(astrSeries)
{
    DVRecorder::setStreamList(defaultStreamList(eNodeDVRecorder));
}

DVRecorder::DVRecorder(const QJsonObject &aJson) : NetNode(aJson)
{
    // The default list is only a fallback for when the base constructor left the streams empty.
    if (mStreams.isEmpty())
        mStreams = defaultStreamList(eNodeDVRecorder);
    mstrSeries = tnNodeJson::text(aJson, QStringLiteral("series"));
    mstrModel = tnNodeJson::text(aJson, QStringLiteral("model"));

    const QJsonValue list = aJson.value(QStringLiteral("chInfo"));
    // A missing list is accepted silently as a recorder without channels; a value of another type
    // is reported, and toArray() then yields an empty list, so the loop does nothing.
    if (!list.isUndefined() && !list.isArray())
        qWarning() << "Error:" << this << "DVRecorder" << mstrName << "\"chInfo\" is not a list";
    const tsStreamList streams = streamList();
    for (const QJsonValue &v : list.toArray()) {
        if (!v.isObject()) {
            qWarning() << "Error:" << this << "DVRecorder" << mstrName << "skipping channel that is not an object" << v;
            continue;
        }
        const QJsonObject obj = v.toObject();
        bool channelOk = true;
        const tsChInfo info = tsChInfo::fromJson(obj.value(QStringLiteral("chInfo")).toObject(), &channelOk);
        if (!channelOk) {
            qWarning() << "Error:" << this << "DVRecorder" << mstrName << "skipping channel with bad number" << obj;
            continue;
        }
        tpDVChannel ch(obj.contains(QStringLiteral("chInfo")) ? new DVChannel(obj, mstrName, info)
                                                              : new DVChannel(obj, mstrName));
        // A site id of 1 or more wins over the channel number: site id 3 with channel 0 is stored
        // under 3, site id 0 with channel 5 under 5. A later entry with the same key replaces the
        // earlier one.
        const int key = ch->siteId() >= 1 ? ch->siteId() : ch->channelNumber();
        mmChannels.insert(key, ch);
        ch->setStreamList(streams);
    }
}

DVRecorder::~DVRecorder() = default;

QJsonObject DVRecorder::toJson() const
{
    static const QJsonObject keys = tnNodeJson::keyTemplate(
        jsonKeys(), {QStringLiteral("series"), QStringLiteral("model"), QStringLiteral("channels"),
                     QStringLiteral("chInfo")});
    QJsonArray list;
    // The map key is not added to the list; loading derives it again from each channel's own
    // numbers.
    for (const tpDVChannel &ch : mmChannels) {
        if (ch)
            list.append(ch->toJson());
    }
    QJsonObject json = fillJson(keys);
    json[QStringLiteral("series")] = mstrSeries;
    json[QStringLiteral("model")] = mstrModel;
    json[QStringLiteral("channels")] = mmChannels.size();
    json[QStringLiteral("chInfo")] = list;
    return json;
}

QString DVRecorder::typeName() const { return tnConst::kTypeDVRecorder; }
QString DVRecorder::series() const { return mstrSeries; }
bool DVRecorder::usesGetParamControl() const { return false; }
bool DVRecorder::isRecorder() const { return true; }
void DVRecorder::setModel(const QString &astrModel) { mstrModel = astrModel; }

// The site id is ignored, and asking for a valid but missing channel creates it, as channel()
// does.
tpVideoNode DVRecorder::videoNode(int, int anChannel)
{
    return channel(anChannel);
}

QMap<int, tpVideoNode> DVRecorder::channels() const
{
    QMap<int, tpVideoNode> map;
    for (auto it = mmChannels.cbegin(); it != mmChannels.cend(); ++it) {
        if (it.value())
            map.insert(it.key(), it.value());
    }
    return map;
}

int DVRecorder::channelCount() const { return mmChannels.size(); }

void DVRecorder::setStreamList(const tsStreamList &aList)
{
    mStreams = aList;
    for (const tpDVChannel &ch : qAsConst(mmChannels)) {
        if (ch)
            ch->setStreamList(aList);
    }
}

QList<tsStreamRef> DVRecorder::streamChoices() const { return defaultStreamChoices(eNodeDVRecorder); }

tpDVChannel DVRecorder::channel(int anChannel)
{
    if (!tsChInfo::isValidChannel(anChannel)) {
        qWarning() << "Error:" << this << "channel" << mstrName << "has no channel" << anChannel;
        return tpDVChannel();
    }
    // Held across lookup and creation, so two threads asking for the same missing number get the
    // same object.
    tcMutexLocker lock(&mChannelMutex);
    // operator[] inserts a null pointer for an absent key; the reference lets the reset below fill
    // that entry in place.
    tpDVChannel &ch = mmChannels[anChannel];
    if (!ch) // absent, or an empty entry someone left in the map
        ch.reset(new DVChannel(QString(), anChannel, mstrName));
    return ch;
}

QMap<int, tpDVChannel> DVRecorder::channelMap(bool abEnabledOnly) const
{
    // The full copy keeps the stored keys and any null entries, while the filtered map is keyed
    // afresh: an enabled channel stored under 4 whose site id is now 7 comes out under 7.
    if (!abEnabledOnly)
        return mmChannels;
    QMap<int, tpDVChannel> map;
    for (const tpDVChannel &ch : mmChannels) {
        if (ch && ch->isEnabled())
            map.insert(ch->siteId() >= 1 ? ch->siteId() : ch->channelNumber(), ch);
    }
    return map;
}

void DVRecorder::setChannels(const QMap<int, tpDVChannel> &amChannels)
{
    tcMutexLocker lock(&mChannelMutex);
    // A map that still shares its data with the current one has the same contents, so there is
    // nothing to replace.
    if (&amChannels == &mmChannels || amChannels.isSharedWith(mmChannels))
        return;
    QMap<int, tpDVChannel> map;
    for (auto it = amChannels.cbegin(); it != amChannels.cend(); ++it) {
        if (it.value())
            map.insert(it.key(), it.value());
        else
            qWarning() << "Error:" << this << "setChannels" << mstrName << "dropping empty channel" << it.key();
    }
    mmChannels = map;
}
