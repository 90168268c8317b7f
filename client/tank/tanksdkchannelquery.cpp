/*
 * Fills the query record by sending commands one after another: first the catalogues that were
 * asked for, then the channel list, then the presets. The last step depends on the one before it,
 * since the channel list tells which channels have PTZ. A failed command does not stop the later
 * ones; its reason is noted in the record, and the channel list is emptied at the very end. The
 * replies are flattened into hashes, from which the entries are picked by key.
 */
#include "tanksdkchannelquery.h"

#include "tankhelpers.h"
#include "tanksdktransport.h"
#include "tanksdkxml.h"

#include <QXmlStreamReader>

namespace tnTankSdk {

namespace {
// The suffix that tells repeated elements apart in a flattened section, at least four digits wide:
// 7 gives #0007 and 12 gives #0012.
QString idx(int anIndex) { return QStringLiteral("#%1").arg(anIndex, 4, 10, QLatin1Char('0')); }

// A reply without a content element gives an empty hash, so the loops of the callers end at once.
QHash<QString, QString> contentOf(const QByteArray &aabReply, bool abMerge)
{
    QXmlStreamReader r(readableReply(aabReply));
    return tnTank::readToElement(r, QStringLiteral("content")) ? tnTank::readXMLSectionToHash(r, abMerge)
                                                               : QHash<QString, QString>();
}
} // namespace

// Expects a fresh record: the lists are appended to, and a text already in failed would be kept
// and empty the channel list at the end.
void runChannelQuery(tsTankChannelQuery &arQuery)
{
    const QString types = QStringLiteral(
        "<types><nodeType><enum>chls</enum><enum>sensors</enum><enum>alarmOuts</enum></nodeType></types>");
    // True when the reply can be read; the first that cannot is kept as the failure.
    auto ask = [&arQuery](const char *apCommand, const QString &astrRequest, tsReply *apReply) {
        *apReply = askLibrary(arQuery.login, QLatin1String(apCommand), astrRequest);
        const QString problem = replyProblem(*apReply, false);
        // Both values go into one arg call, so a percent sign in the problem text is not mistaken
        // for a marker.
        if (!problem.isEmpty() && arQuery.failed.isEmpty())
            arQuery.failed = QStringLiteral("%1: %2").arg(QLatin1String(apCommand), problem);
        return problem.isEmpty();
    };
    // Shared by all the commands below; the next ask overwrites it, so a reply has to be read
    // before that.
    tsReply reply;

    if (arQuery.askSchedules) {
        const QHash<QString, QString> h = ask("queryScheduleList", requestHead() + requestClose(), &reply)
                                              ? contentOf(reply.text, false)
                                              : QHash<QString, QString>();
        // Counts up until a number is missing. An item with id 3 and text Night becomes 3\Night in
        // the list.
        for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
            arQuery.schedules << h.value(QStringLiteral("item*id") + idx(i)) + QLatin1Char('\\') +
                                     h.value(QStringLiteral("item") + idx(i));
    }
    if (arQuery.askAlarmOuts) {
        const QString request = requestHead() + types +
                                QStringLiteral("<nodeType type=\"nodeType\">alarmOuts</nodeType>") +
                                QStringLiteral("<condition></condition>") +
                                QStringLiteral("<requireField><name/><chlIndex/><chlType/></requireField>") +
                                requestClose();
        const QHash<QString, QString> h =
            ask("queryNodeList", request, &reply) ? contentOf(reply.text, false) : QHash<QString, QString>();
        for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
            arQuery.alarmOuts << QStringList{h.value(QStringLiteral("item*id") + idx(i)),
                                             h.value(QStringLiteral("item_name") + idx(i)),
                                             h.value(QStringLiteral("item_devid") + idx(i)),
                                             h.value(QStringLiteral("item_devdesc") + idx(i))}
                                     .join(QLatin1Char('\\'));
    }
    // The command is not sent at all unless the sounds were asked for, because the flag is tested
    // first.
    if (arQuery.askAlarmAudio && ask("queryAlarmAudioCfg", requestHead() + requestClose(), &reply)) {
        QXmlStreamReader r(readableReply(reply.text));
        // Moving on to audioList makes its items the top level, so their keys carry no list name
        // in front.
        if (tnTank::readToElement(r, QStringLiteral("content")) && tnTank::readToElement(r, QStringLiteral("audioList"))) {
            const QHash<QString, QString> h = tnTank::readXMLSectionToHash(r, false);
            for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
                arQuery.alarmAudio << h.value(QStringLiteral("item*id") + idx(i)) + QLatin1Char('\\') +
                                          h.value(QStringLiteral("item_name") + idx(i));
        }
    }

    // A capability is asked for by its name in this list and read below under the same name in
    // lower case. A new one needs both, and a member in the channel record.
    static const char *const kFields[] = {
        "name",         "chlIndex",       "chlType",         "supportVfd",           "supportVehiclePlate",
        "supportAOIEntry", "supportAOILeave", "supportTripwire", "supportPea",         "supportPeaTrigger",
        "supportIpd",   "supportAvd",     "supportCdd",      "supportOsc",           "supportCpc",
        "supportPassLine", "supportAudioAlarmOut", "supportAutoTrack", "supportPtz",  "protocolType"};
    QString require;
    for (const char *f : kFields)
        require += QLatin1Char('<') + QLatin1String(f) + QStringLiteral("/>");
    const QString request = QStringLiteral("<?xml version: \"1.0\" encoding=\"utf-8\" ?>") +
                            QStringLiteral("<request version=\"1.0\" systemType=\"NVMS-9000\" clientType=\"WEB\">") +
                            types + QStringLiteral("<nodeType type=\"nodeType\">chls</nodeType><condition/>") +
                            QStringLiteral("<requireField>") + require + QStringLiteral("</requireField>") +
                            requestClose();
    QStringList ptz;
    // A reply of zero length that ask accepts leaves the channel list empty without counting as a
    // failure.
    if (ask("queryNodeList", request, &reply) && reply.length != 0) {
        QXmlStreamReader r(readableReply(reply.text));
        // Items are read one at a time as sections of their own, so the keys have no number here,
        // unlike in the catalogues.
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
            arQuery.channels.append(c);
            // Only noted here; the presets are asked for once the whole list has been read.
            if (c.supportPtz)
                ptz << c.id;
        }
    }

    // This costs one command per PTZ channel, sent in turn, so the run grows longer with their
    // number.
    for (const QString &id : qAsConst(ptz)) {
        const QString presetRequest = requestHead() + QStringLiteral("<condition><chlId>") + tnTank::xmlEscaped(id) +
                                      QStringLiteral("</chlId></condition>") + requestClose();
        // Merged reading gives the indexes as one text and the names as another, which parts
        // splits again.
        const QHash<QString, QString> h =
            ask("queryChlPresetList", presetRequest, &reply) ? contentOf(reply.text, true) : QHash<QString, QString>();
        const QStringList indexes = parts(h.value(QStringLiteral("presets_item*index")), false);
        const QStringList names = parts(h.value(QStringLiteral("presets_item")), false);
        QStringList list;
        // Index and name are paired by position, up to the shorter list: three indexes and two
        // names give two entries.
        for (int i = 0; i < qMin(indexes.size(), names.size()); ++i)
            list << indexes.at(i) + QLatin1Char('\\') + names.at(i);
        // A channel without presets gets no entry in the hash.
        if (!list.isEmpty())
            arQuery.presets.insert(id, list);
    }
    // Done last so that a failure in a preset command counts as well. Only the channels are
    // dropped; catalogues and presets read so far stay in the record.
    if (!arQuery.failed.isEmpty())
        arQuery.channels.clear();
}

} // namespace tnTankSdk
