// Alarm linkage of the analytics rules and the reading of edit replies.
#include "tanksdk.h"
#include "tanksdkrequests.h"
#include "tanksdkxml.h"

#include "tankhelpers.h"

#include <QDebug>

using namespace tnTankSdk;

namespace {

// The id goes into an attribute and the name into CDATA, so each gets its own escaping. Without
// abName the item carries the id alone.
QString channelItem(const QString &astrId, const QString &astrName, bool abName)
{
    return QStringLiteral("<item id=\"") + attrEscaped(astrId) + QStringLiteral("\">") +
           (abName ? tnTank::cdata(astrName) : QString()) + QStringLiteral("</item>");
}

QString sectionText(const QByteArray &aabReply) { return readableReply(aabReply); }

} // namespace

// Turns the links into the values of a trigger template. The keys include both percent signs
// because fillNamed looks them up in that form.
QHash<QString, QString> tcTankSDK::triggerValues(const tnTank::tsTriggerLinks &asLinks, bool abWithNames,
                                                 bool abSnap) const
{
    QHash<QString, QString> v;
    v.insert(QStringLiteral("%push%"), tnTank::boolText(asLinks.msgPush));
    v.insert(QStringLiteral("%buzzer%"), tnTank::boolText(asLinks.buzzer));
    v.insert(QStringLiteral("%popup%"), tnTank::boolText(asLinks.popVideo));
    v.insert(QStringLiteral("%email%"), tnTank::boolText(asLinks.email));
    v.insert(QStringLiteral("%snappop%"), tnTank::boolText(asLinks.snapPopup));
    v.insert(QStringLiteral("%audioid%"), attrEscaped(asLinks.audioId));

    QString rec;
    for (const QString &entry : asLinks.recordChannels) {
        // Entries are id and name joined by a backslash. Empty parts are kept so that a channel
        // with a blank name still has two parts; an entry without a separator is dropped.
        const QStringList p = parts(entry, true);
        if (p.size() >= 2)
            rec += channelItem(p.at(0), p.at(1), abWithNames);
    }
    v.insert(QStringLiteral("%sysrec%"), rec);

    QString outs;
    // The links hold ids only, so names come from mlstAlarmOuts; an id not listed there yields no
    // item.
    for (const QString &key : asLinks.alarmOuts) {
        for (const QString &c : mlstAlarmOuts) {
            const QStringList p = parts(c, true);
            // The whole id, in any case: "AO1" is not "AO10".
            if (p.size() < 2 || p.at(0).compare(key, Qt::CaseInsensitive) != 0)
                continue;
            QString name = p.at(1);
            // A non-empty fourth part is put before the name: AO1\Out\x\Cam gives Cam_Out.
            if (p.size() > 3 && !p.at(3).isEmpty())
                name = p.at(3) + QLatin1Char('_') + name;
            outs += channelItem(p.at(0), name, abWithNames);
        }
    }
    v.insert(QStringLiteral("%alarmout%"), outs);

    QString presets;
    for (const QString &entry : asLinks.presets) {
        const QStringList p = parts(entry, true);
        // The parts are index, name, channel id and channel name, the order parseTrigger writes. A
        // shorter entry is skipped whole, since p.at(3) would be out of range.
        if (p.size() <= 3)
            continue;
        presets += QStringLiteral("<item><index>") + tnTank::xmlEscaped(p.at(0)) + QStringLiteral("</index><name>") +
                   tnTank::cdata(p.at(1)) + QStringLiteral("</name><chl id=\"") + attrEscaped(p.at(2)) +
                   QStringLiteral("\">") + tnTank::cdata(p.at(3)) + QStringLiteral("</chl></item>");
    }
    v.insert(QStringLiteral("%preset%"), presets);

    // Without abSnap the key is left out altogether, and fillNamed would then leave a %syssnap% in
    // the template as it stands.
    if (abSnap) {
        QString snap;
        for (const QString &entry : asLinks.snapChannels) {
            const QStringList p = parts(entry, true);
            // Unlike a record channel, an entry without a name is kept with its id alone. p.at(0)
            // exists even for an empty entry, because a split that keeps empty parts gives at
            // least one.
            snap += channelItem(p.at(0), p.value(1), abWithNames && p.size() >= 2);
        }
        v.insert(QStringLiteral("%syssnap%"), snap);
    }
    return v;
}

void tcTankSDK::fillTriggerXml(const tnTank::tsTriggerLinks &asLinks, QString &astrXml, bool abWithNames) const
{
    // The template itself decides whether snap channels are filled in; it is searched before the
    // result replaces it.
    astrXml = fillNamed(astrXml, triggerValues(asLinks, abWithNames, astrXml.contains(QLatin1String("%syssnap%"))));
}

// Takes the switches and joined lists from the flattened section and only the presets from
// aReader, which has to stand before this section's preset element. A switch or audio id missing
// from the hash is reset, while the fields guarded by contains() keep their earlier value.
void tcTankSDK::parseTrigger(QXmlStreamReader &aReader, const QHash<QString, QString> &ahshSection,
                             tnTank::tsTriggerLinks &asLinks, const QString &astrPrefix)
{
    const auto &h = ahshSection;
    const QString &P = astrPrefix;
    asLinks.msgPush = flag(h, P + QStringLiteral("msgpushswitch"));
    asLinks.buzzer = flag(h, P + QStringLiteral("buzzerswitch"));
    asLinks.popVideo = flag(h, P + QStringLiteral("popvideoswitch"));
    asLinks.email = flag(h, P + QStringLiteral("emailswitch"));
    if (h.contains(QStringLiteral("item*guid")))
        asLinks.taskGuid = h.value(QStringLiteral("item*guid"));
    if (h.contains(QStringLiteral("item*id")))
        asLinks.taskId = number(h, QStringLiteral("item*id"));
    // The snap switch wins when the section has one; otherwise the popmsgswitch value is used.
    asLinks.snapPopup = h.contains(P + QStringLiteral("snapswitch")) ? flag(h, P + QStringLiteral("snapswitch"))
                                                                    : flag(h, P + QStringLiteral("popmsgswitch"));
    asLinks.audioId = h.value(P + QStringLiteral("sysaudio*id"));
    if (h.contains(QStringLiteral("param_hint_word")))
        asLinks.prompt = h.value(QStringLiteral("param_hint_word"));
    if (h.contains(QStringLiteral("schedule*id")))
        asLinks.scheduleId = h.value(QStringLiteral("schedule*id"));

    // Joins two parallel lists by position: ids 1\2 and names Gate\Yard give 1\Gate and 2\Yard,
    // the form triggerValues splits again. Empty parts are kept so that a blank name does not
    // shift those after it; a surplus on either side is dropped. Without the ids key the output
    // list is left alone.
    auto pairs = [&](const QString &astrIds, const QString &astrNames, QStringList &alOut) {
        if (!h.contains(astrIds))
            return;
        const QStringList ids = parts(h.value(astrIds), true);
        const QStringList names = parts(h.value(astrNames), true);
        alOut.clear();
        for (int i = 0; i < qMin(ids.size(), names.size()); ++i)
            alOut << ids.at(i) + QLatin1Char('\\') + names.at(i);
    };
    pairs(P + QStringLiteral("sysrec_chls_item*id"), P + QStringLiteral("sysrec_chls_item"), asLinks.recordChannels);
    pairs(P + QStringLiteral("syssnap_chls_item*id"), P + QStringLiteral("syssnap_chls_item"), asLinks.snapChannels);
    if (h.contains(P + QStringLiteral("alarmout_alarmouts_item*id")))
        asLinks.alarmOuts = parts(h.value(P + QStringLiteral("alarmout_alarmouts_item*id")), true);

    // Presets come from this section's own list, read item by item. A section written
    // without the switch (the parameter-block linkage has none) lists them as well.
    if (h.contains(P + QStringLiteral("preset_switch")) && !flag(h, P + QStringLiteral("preset_switch")))
        return;
    if (!tnTank::readToElement(aReader, QStringLiteral("preset")) ||
        !tnTank::readToElement(aReader, QStringLiteral("presets")))
        return;
    QStringList presets;
    while (tnTank::skipToItem(aReader)) {
        const QHash<QString, QString> item = tnTank::readXMLSectionToHash(aReader, false);
        presets << QStringList{item.value(QStringLiteral("index")), item.value(QStringLiteral("name")),
                               item.value(QStringLiteral("chl*id")), item.value(QStringLiteral("chl"))}
                       .join(QLatin1Char('\\'));
    }
    // Assigned only after the loop, so a list without items clears the earlier presets.
    asLinks.presets = presets;
}

// Judges the reply held in mbaReply; true only for a status of success in any case. The message is
// cleared on success and replaced by a non-empty failing status. Otherwise, as with no response
// element or no status, the caller's text stays, so it can be preset with a default.
bool tcTankSDK::checkEditResult(QString &astrMessage) const
{
    QXmlStreamReader r(sectionText(mbaReply));
    if (!tnTank::readToElement(r, QStringLiteral("response")))
        return false;
    const QHash<QString, QString> h = tnTank::readXMLSectionToHash(r, false);
    if (!h.contains(QStringLiteral("status")))
        return false;
    const QString status = h.value(QStringLiteral("status")).trimmed();
    if (status.compare(QLatin1String("success"), Qt::CaseInsensitive) == 0) {
        astrMessage.clear();
        return true;
    }
    if (!status.isEmpty())
        astrMessage = status;
    return false;
}
