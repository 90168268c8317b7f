// Alarm linkage of the analytics rules, the channel query with its catalogues and
// the reading of edit replies.
#include "tanksdk.h"
#include "tanksdkrequests.h"
#include "tanksdkxml.h"

#include "tankhelpers.h"

#include <QDebug>

using namespace tnTankSdk;

namespace {

QString channelItem(const QString &astrId, const QString &astrName, bool abName)
{
    return QStringLiteral("<item id=\"") + attrEscaped(astrId) + QStringLiteral("\">") +
           (abName ? tnTank::cdata(astrName) : QString()) + QStringLiteral("</item>");
}

QString sectionText(const QByteArray &aabReply) { return readableReply(aabReply); }

} // namespace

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
        const QStringList p = parts(entry, true);
        if (p.size() >= 2)
            rec += channelItem(p.at(0), p.at(1), abWithNames);
    }
    v.insert(QStringLiteral("%sysrec%"), rec);

    QString outs;
    for (const QString &key : asLinks.alarmOuts) {
        for (const QString &c : mlstAlarmOuts) {
            const QStringList p = parts(c, true);
            // The whole id, in any case: "AO1" is not "AO10".
            if (p.size() < 2 || p.at(0).compare(key, Qt::CaseInsensitive) != 0)
                continue;
            QString name = p.at(1);
            if (p.size() > 3 && !p.at(3).isEmpty())
                name = p.at(3) + QLatin1Char('_') + name;
            outs += channelItem(p.at(0), name, abWithNames);
        }
    }
    v.insert(QStringLiteral("%alarmout%"), outs);

    QString presets;
    for (const QString &entry : asLinks.presets) {
        const QStringList p = parts(entry, true);
        if (p.size() <= 3)
            continue;
        presets += QStringLiteral("<item><index>") + tnTank::xmlEscaped(p.at(0)) + QStringLiteral("</index><name>") +
                   tnTank::cdata(p.at(1)) + QStringLiteral("</name><chl id=\"") + attrEscaped(p.at(2)) +
                   QStringLiteral("\">") + tnTank::cdata(p.at(3)) + QStringLiteral("</chl></item>");
    }
    v.insert(QStringLiteral("%preset%"), presets);

    if (abSnap) {
        QString snap;
        for (const QString &entry : asLinks.snapChannels) {
            const QStringList p = parts(entry, true);
            snap += channelItem(p.at(0), p.value(1), abWithNames && p.size() >= 2);
        }
        v.insert(QStringLiteral("%syssnap%"), snap);
    }
    return v;
}

void tcTankSDK::fillTriggerXml(const tnTank::tsTriggerLinks &asLinks, QString &astrXml, bool abWithNames) const
{
    astrXml = fillNamed(astrXml, triggerValues(asLinks, abWithNames, astrXml.contains(QLatin1String("%syssnap%"))));
}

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
    asLinks.snapPopup = h.contains(P + QStringLiteral("snapswitch")) ? flag(h, P + QStringLiteral("snapswitch"))
                                                                    : flag(h, P + QStringLiteral("popmsgswitch"));
    asLinks.audioId = h.value(P + QStringLiteral("sysaudio*id"));
    if (h.contains(QStringLiteral("param_hint_word")))
        asLinks.prompt = h.value(QStringLiteral("param_hint_word"));
    if (h.contains(QStringLiteral("schedule*id")))
        asLinks.scheduleId = h.value(QStringLiteral("schedule*id"));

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
    asLinks.presets = presets;
}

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

void tcTankSDK::slot_Channels()
{
    auto contentOf = [this](bool abMerge) {
        QXmlStreamReader r(sectionText(mbaReply));
        return tnTank::readToElement(r, QStringLiteral("content")) ? tnTank::readXMLSectionToHash(r, abMerge)
                                                                    : QHash<QString, QString>();
    };
    auto idx = [](int i) { return QStringLiteral("#%1").arg(i, 4, 10, QLatin1Char('0')); };
    const QString types = QStringLiteral(
        "<types><nodeType><enum>chls</enum><enum>sensors</enum><enum>alarmOuts</enum></nodeType></types>");
    // A command that failed or came back cut leaves its catalogue empty and fails the
    // whole answer: nothing read in part is offered for editing.
    QString failed;
    // True when the reply can be read.
    auto note = [this, &failed](const char *apCommand) {
        const QString problem = replyProblem(false);
        if (!problem.isEmpty() && failed.isEmpty())
            failed = QStringLiteral("%1: %2").arg(QLatin1String(apCommand), problem);
        return problem.isEmpty();
    };

    if (mlstSchedules.isEmpty()) {
        transparentConfig(QStringLiteral("queryScheduleList"), requestHead() + requestClose());
        const QHash<QString, QString> h = note("queryScheduleList") ? contentOf(false) : QHash<QString, QString>();
        for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
            mlstSchedules << h.value(QStringLiteral("item*id") + idx(i)) + QLatin1Char('\\') +
                                 h.value(QStringLiteral("item") + idx(i));
    }
    if (mlstAlarmOuts.isEmpty()) {
        transparentConfig(QStringLiteral("queryNodeList"),
                          requestHead() + types + QStringLiteral("<nodeType type=\"nodeType\">alarmOuts</nodeType>") +
                              QStringLiteral("<condition></condition>") +
                              QStringLiteral("<requireField><name/><chlIndex/><chlType/></requireField>") +
                              requestClose());
        const QHash<QString, QString> h = note("queryNodeList") ? contentOf(false) : QHash<QString, QString>();
        for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
            mlstAlarmOuts << QStringList{h.value(QStringLiteral("item*id") + idx(i)),
                                         h.value(QStringLiteral("item_name") + idx(i)),
                                         h.value(QStringLiteral("item_devid") + idx(i)),
                                         h.value(QStringLiteral("item_devdesc") + idx(i))}
                                 .join(QLatin1Char('\\'));
    }
    if (mlstAlarmAudio.isEmpty()) {
        transparentConfig(QStringLiteral("queryAlarmAudioCfg"), requestHead() + requestClose());
        QXmlStreamReader r(sectionText(mbaReply));
        if (note("queryAlarmAudioCfg") && tnTank::readToElement(r, QStringLiteral("content")) && tnTank::readToElement(r, QStringLiteral("audioList"))) {
            const QHash<QString, QString> h = tnTank::readXMLSectionToHash(r, false);
            for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
                mlstAlarmAudio << h.value(QStringLiteral("item*id") + idx(i)) + QLatin1Char('\\') +
                                      h.value(QStringLiteral("item_name") + idx(i));
        }
    }

    static const char *const kFields[] = {
        "name",         "chlIndex",       "chlType",         "supportVfd",           "supportVehiclePlate",
        "supportAOIEntry", "supportAOILeave", "supportTripwire", "supportPea",         "supportPeaTrigger",
        "supportIpd",   "supportAvd",     "supportCdd",      "supportOsc",           "supportCpc",
        "supportPassLine", "supportAudioAlarmOut", "supportAutoTrack", "supportPtz",  "protocolType"};
    QString require;
    for (const char *f : kFields)
        require += QLatin1Char('<') + QLatin1String(f) + QStringLiteral("/>");
    transparentConfig(QStringLiteral("queryNodeList"),
                      QStringLiteral("<?xml version: \"1.0\" encoding=\"utf-8\" ?>") +
                          QStringLiteral("<request version=\"1.0\" systemType=\"NVMS-9000\" clientType=\"WEB\">") +
                          types + QStringLiteral("<nodeType type=\"nodeType\">chls</nodeType><condition/>") +
                          QStringLiteral("<requireField>") + require + QStringLiteral("</requireField>") +
                          requestClose());
    QList<tnTank::tsChannelInfo> channels;
    QStringList ptz;
    if (note("queryNodeList") && mnReplyLen != 0) {
        QXmlStreamReader r(sectionText(mbaReply));
        while (tnTank::readToElement(r, QStringLiteral("item"))) {
            const QHash<QString, QString> h = tnTank::readXMLSectionToHash(r, false);
            tnTank::tsChannelInfo c;
            c.id = h.value(QStringLiteral("item*id"));
            c.name = h.value(QStringLiteral("name"));
            c.chlIndex = number(h, QStringLiteral("chlindex"));
            c.chlType = h.value(QStringLiteral("chltype"));
            auto cap = [&h](const char *k) { return flag(h, QLatin1String(k)); };
            c.supportAOIEntry = cap("supportaoientry");
            c.supportAOILeave = cap("supportaoileave");
            c.supportAudioAlarmOut = cap("supportaudioalarmout");
            c.supportAutoTrack = cap("supportautotrack");
            c.supportAvd = cap("supportavd");
            c.supportCdd = cap("supportcdd");
            c.supportCpc = cap("supportcpc");
            c.supportIpd = cap("supportipd");
            c.supportVehiclePlate = cap("supportvehicleplate");
            c.supportOsc = cap("supportosc");
            c.supportPassLine = cap("supportpassline");
            c.supportPea = cap("supportpea");
            c.supportPeaTrigger = cap("supportpeatrigger");
            c.supportTripwire = cap("supporttripwire");
            c.supportVfd = cap("supportvfd");
            c.supportPtz = cap("supportptz");
            channels.append(c);
            if (c.supportPtz)
                ptz << c.id;
        }
    }

    mhshPresets.clear();
    for (const QString &id : ptz) {
        transparentConfig(QStringLiteral("queryChlPresetList"),
                          requestHead() + QStringLiteral("<condition><chlId>") + tnTank::xmlEscaped(id) +
                              QStringLiteral("</chlId></condition>") + requestClose());
        const QHash<QString, QString> h = note("queryChlPresetList") ? contentOf(true) : QHash<QString, QString>();
        const QStringList indexes = parts(h.value(QStringLiteral("presets_item*index")), false);
        const QStringList names = parts(h.value(QStringLiteral("presets_item")), false);
        QStringList list;
        for (int i = 0; i < qMin(indexes.size(), names.size()); ++i)
            list << indexes.at(i) + QLatin1Char('\\') + names.at(i);
        if (!list.isEmpty())
            mhshPresets.insert(id, list);
    }
    mstrFailure = failed;
    if (!failed.isEmpty()) {
        qWarning().noquote() << "tcTankSDK: channel list not read:" << failed;
        channels.clear();
    }
    emit sig_rspChannels(channels);
}
