// The stand-in's analytics store: per channel, the content each analytics query
// answers; an edit whose fields are all there and in range replaces it with the
// edit's content, any other is refused. Catalogues per recorder.
#include "sdkstandinxml.h"

#include "dvrnetsdk.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTextStream>
#include <functional>

namespace tnSdkStandIn {
namespace {

// Pairs each edit command with the query whose answer it replaces. The keys decide what
// runAnalytics treats as an edit, the values what it treats as an analytics query. A new pair also
// needs a branch in factoryContent, or an unset channel answers with no content, and one in
// analyticsEditProblem, or the edit passes once it has a chl element.
const QHash<QString, QString> &queryOfEdit()
{
    // Built once on the first call, so handing out a reference stays valid between calls.
    static const QHash<QString, QString> map{
        {QStringLiteral("editVfd"), QStringLiteral("queryVfd")},
        {QStringLiteral("editFaceMatchConfig"), QStringLiteral("queryFaceMatchConfig")},
        {QStringLiteral("editFaceMatchAlarmParam"), QStringLiteral("queryFaceMatchAlarmParam")},
        {QStringLiteral("editVehicleConfig"), QStringLiteral("queryVehicleConfig")},
        {QStringLiteral("editVehicleMatchAlarm"), QStringLiteral("queryVehicleMatchAlarm")},
        {QStringLiteral("editIntelAreaConfig"), QStringLiteral("queryIntelAreaConfig")},
        {QStringLiteral("editTripwire"), QStringLiteral("queryTripwire")}};
    return map;
}

// For ids and short values placed in attributes or plain element text: quotes, ampersands and
// angle brackets become entities, so a value can't end the attribute or element it sits in.
QString esc(const QString &astrText) { return astrText.toHtmlEscaped(); }

// For free text such as names. A CDATA section ends at the first "]]>", so that sequence is cut in
// two: with the text a]]>b, the first section keeps a]] and a second one starts with >b. A parser
// joins them back to the same text.
QString cdata(const QString &astrText)
{
    QString body = astrText;
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return QStringLiteral("<![CDATA[") + body + QStringLiteral("]]>");
}

// Catalogue entries are single strings with fields parted by backslashes, so a field can't hold a
// backslash itself. Callers read the fields with value(n), which gives an empty string when the
// entry is too short: 7\Lobby has "7" at 0, "Lobby" at 1 and an empty field 2.
QStringList split(const QString &astrEntry) { return astrEntry.split(QLatin1Char('\\')); }

// Wraps content that is already XML into the response document; nothing is escaped here, so
// callers must have done it. The call counts as ok whatever the status says: a "fail" status is
// still a delivered reply with error 0. An empty status leaves the status element out altogether.
tsCommandResult answer(const QString &astrStatus, const QString &astrContent)
{
    tsCommandResult r;
    r.ok = true;
    const QString status =
        astrStatus.isEmpty() ? QString() : QStringLiteral("<status>") + astrStatus + QStringLiteral("</status>");
    r.reply = (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response>") + status + astrContent +
               QStringLiteral("</response>"))
                  .toUtf8();
    return r;
}

// A failed call without a reason text or a reply. It differs from refusal in carrying the
// malformed flag, by which the caller can tell unreadable XML from a readable request that was
// turned down.
tsCommandResult bad(uint32_t anError, bool abMalformed)
{
    tsCommandResult r;
    r.error = anError;
    r.malformed = abMalformed;
    return r;
}

// The pointer leads into the recorder's own channel list, so an edit made through it stays, and it
// holds only until that list changes. An empty id finds nothing even if a channel has an empty id.
// This matters because a request without a channel element yields an empty id, which then ends as
// a "fail" status.
tsChannel *channelById(tsRecorder &arRecorder, const QString &astrId)
{
    for (tsChannel &c : arRecorder.channels)
        if (!astrId.isEmpty() && c.id == astrId)
            return &c;
    return nullptr;
}

// Each name serves twice, as the element name in the reply and as the key looked up in the
// channel's supports. A capability set on a channel but not listed here is therefore not told to
// the client.
const char *const kSupports[] = {"supportVfd",      "supportVehiclePlate", "supportAOIEntry", "supportAOILeave",
                                 "supportTripwire", "supportPea",          "supportPeaTrigger", "supportIpd",
                                 "supportAvd",      "supportCdd",          "supportOsc",      "supportCpc",
                                 "supportPassLine", "supportAudioAlarmOut", "supportAutoTrack", "supportPtz"};

// Only the type "alarmOuts" selects the alarm outputs; any other type, an empty one included,
// lists the channels.
QString nodeList(const tsRecorder &aRecorder, const QString &astrType)
{
    QString items;
    if (astrType == QLatin1String("alarmOuts")) {
        for (const QString &e : aRecorder.alarmOuts) {
            // The fields in order are id, name, device id and device description.
            const QStringList p = split(e);
            items += QStringLiteral("<item id=\"") + esc(p.value(0)) + QStringLiteral("\"><name>") + cdata(p.value(1)) +
                     QStringLiteral("</name><devId>") + esc(p.value(2)) + QStringLiteral("</devId><devDesc>") +
                     cdata(p.value(3)) + QStringLiteral("</devDesc></item>");
        }
    } else {
        // Counts the channels from 0 in the recorder's order, so chlIndex is a position and not
        // the channel's id: reordering the channels changes it.
        int index = 0;
        for (const tsChannel &c : aRecorder.channels) {
            items += QStringLiteral("<item id=\"") + esc(c.id) + QStringLiteral("\"><name>") + cdata(c.name) +
                     QStringLiteral("</name><chlIndex>%1</chlIndex><chlType>digital</chlType>").arg(index++);
            // Capabilities the channel lacks are written out as false rather than left off, so
            // every channel item has the same set of elements.
            for (const char *s : kSupports)
                items += QStringLiteral("<%1>%2</%1>")
                             .arg(QLatin1String(s), c.supports.contains(QLatin1String(s)) ? QStringLiteral("true")
                                                                                            : QStringLiteral("false"));
            items += QStringLiteral("<protocolType>native</protocolType></item>");
        }
    }
    return QStringLiteral("<content type=\"list\">") + items + QStringLiteral("</content>");
}

// A linkage block with nothing linked; match tasks name their message switch otherwise.
QString emptyLinkage(bool abTask)
{
    // The sysRec, alarmOut and preset elements have to stay even though they are empty:
    // checkLinkage demands all three when a client sends the block back in an edit.
    return QStringLiteral("<trigger><sysRec><chls type=\"list\"/></sysRec><alarmOut><alarmOuts type=\"list\"/>"
                          "</alarmOut><preset><presets type=\"list\"/></preset>") +
           (abTask ? QStringLiteral("<popMsgSwitch>false</popMsgSwitch>") : QStringLiteral("<snapSwitch>false</snapSwitch>")) +
           QStringLiteral("<msgPushSwitch>false</msgPushSwitch><buzzerSwitch>false</buzzerSwitch>"
                          "<popVideoSwitch>false</popVideoSwitch><emailSwitch>false</emailSwitch>"
                          "<sysAudio id=\"{00000000-0000-0000-0000-000000000000}\"/></trigger>");
}

// The part of param shared by the three area zones and the tripwire. The callers write the leading
// switch element themselves. checkTargets looks up alarmHoldTime and the objectFilter paths by
// these names, so a rename has to be made in both places.
QString targetsContent()
{
    return QStringLiteral("<alarmHoldTime unit=\"s\">10</alarmHoldTime><holdTimeNote>5,10,20,30,60,120</holdTimeNote>"
                          "<triggerAudio>false</triggerAudio><triggerWhiteLight>false</triggerWhiteLight>"
                          "<saveSourcePicture>false</saveSourcePicture><saveTargetPicture>false</saveTargetPicture>"
                          "<objectFilter><car><switch>true</switch><sensitivity>50</sensitivity></car>"
                          "<person><switch>true</switch><sensitivity>50</sensitivity></person>"
                          "<motor><switch>true</switch><sensitivity>50</sensitivity></motor></objectFilter>");
}

// One task of a match alarm. The number is padded to two digits to fill up the guid's last group
// of twelve, so 3 gives a guid ending in 03 next to the plain id 3; from 100 on the group would
// grow too long. abPulse adds the pluseSwitch element, which the check asks of face match tasks
// but not of vehicle ones.
QString taskContent(const QString &astrRule, int anId, bool abPulse)
{
    return QStringLiteral("<item guid=\"{00000000-0000-0000-0000-0000000000%1}\" id=\"%2\"><param><ruleType>%3"
                          "</ruleType>")
               .arg(anId, 2, 10, QLatin1Char('0'))
               .arg(anId)
               .arg(astrRule) +
           (abPulse ? QStringLiteral("<pluseSwitch>false</pluseSwitch>") : QString()) +
           QStringLiteral("<groupId type=\"list\"/><hint><word/></hint></param>"
                          "<schedule id=\"{00000000-0000-0000-0000-000000000000}\"/>") +
           emptyLinkage(true) + QStringLiteral("</item>");
}

// What a channel whose analytics were never set answers: the recorder's factory settings.
QString factoryContent(const QString &astrQuery, const QString &astrChannel)
{
    // Opens the chl element that each branch below has to close. Every block built here also
    // passes analyticsEditProblem for its matching edit, so a client can query an unset channel
    // and send the content back unchanged. Changes to names or values should keep that true.
    const QString chl = QStringLiteral("<chl id=\"%1\">").arg(esc(astrChannel));
    if (astrQuery == QLatin1String("queryVfd"))
        return QStringLiteral("<content>") + chl +
               QStringLiteral("<param><switch>false</switch><holdTime>20</holdTime><saveFacePicture>false"
                              "</saveFacePicture><saveSourcePicture>false</saveSourcePicture><senceMode><Mode>"
                              "customize</Mode><customize><intervalTime>4000</intervalTime><captureCycle>3"
                              "</captureCycle></customize></senceMode><minFaceFrame>7</minFaceFrame><maxFaceFrame>50"
                              "</maxFaceFrame><triggerAudio>false</triggerAudio><triggerWhiteLight>false"
                              "</triggerWhiteLight><regionInfo type=\"list\"/></param>") +
               emptyLinkage(false) + QStringLiteral("</chl></content>");
    if (astrQuery == QLatin1String("queryFaceMatchConfig"))
        return QStringLiteral("<content>") + chl +
               QStringLiteral("<hitEnable>false</hitEnable><notHitEnable>false</notHitEnable><liveDisplaySwitch>true"
                              "</liveDisplaySwitch><groupId type=\"list\"/></chl></content>");
    if (astrQuery == QLatin1String("queryFaceMatchAlarmParam"))
        return QStringLiteral("<content>") + chl + QStringLiteral("<task type=\"list\">") +
               taskContent(QStringLiteral("hit"), 1, true) +
               taskContent(QStringLiteral("miss"), 2, true) + QStringLiteral("</task></chl></content>");
    if (astrQuery == QLatin1String("queryVehicleConfig"))
        return QStringLiteral("<content>") + chl +
               QStringLiteral("<param><switch>false</switch><plateSize type=\"list\"><item><MinWidth>700</MinWidth>"
                              "<MinHeight>700</MinHeight><MaxWidth>5000</MaxWidth><MaxHeight>5000</MaxHeight></item>"
                              "</plateSize><regionInfo type=\"list\"><item><X1>0</X1><Y1>0</Y1><X2>10000</X2>"
                              "<Y2>10000</Y2></item></regionInfo></param></chl></content>");
    if (astrQuery == QLatin1String("queryVehicleMatchAlarm"))
        return QStringLiteral("<content>") + chl +
               QStringLiteral("<hitEnable>false</hitEnable><notHitEnable>false</notHitEnable><task type=\"list\">") +
               taskContent(QStringLiteral("whitelist"), 3, false) +
               taskContent(QStringLiteral("stranger"), 4, false) + QStringLiteral("</task></chl></content>");
    if (astrQuery == QLatin1String("queryIntelAreaConfig")) {
        QString zones;
        // The three zones differ only in their element name. The trigger stands beside param
        // within the zone, not inside it, which is where the edit check looks for it.
        for (const char *zone : {"perimeter", "entry", "leave"})
            zones += QStringLiteral("<%1><param><switch>false</switch>").arg(QLatin1String(zone)) + targetsContent() +
                     QStringLiteral("<boundary type=\"list\" count=\"4\"/></param>") + emptyLinkage(false) +
                     QStringLiteral("</%1>").arg(QLatin1String(zone));
        return QStringLiteral("<content>") + chl + zones + QStringLiteral("</chl></content>");
    }
    if (astrQuery == QLatin1String("queryTripwire"))
        return QStringLiteral("<content>") + chl + QStringLiteral("<param><switch>false</switch>") + targetsContent() +
               QStringLiteral("<line type=\"list\" count=\"4\"/></param>") + emptyLinkage(false) +
               QStringLiteral("</chl></content>");
    // No factory settings for this query. runAnalytics asks only for the queries in queryOfEdit,
    // and each of those has a branch above.
    return QString();
}

// Checks of one edit's fields: the first problem found, with its error code.
class tcEditCheck
{
public:
    // Empty means no problem so far. ok() rests on this alone, so a reason given to fail must not
    // be empty.
    QString problem;
    uint32_t error = 0;

    bool ok() const { return problem.isEmpty(); }
    // The child at the path (names separated by '/'); null and a problem when missing.
    QDomElement need(const QDomElement &aParent, const QString &astrPath)
    {
        // Takes the first child of each name, so duplicates after it go unseen. The reason names
        // the whole path whichever step is missing: without objectFilter, it reads
        // "objectFilter/car/switch missing". A null parent is allowed and simply ends in the same
        // failure, which lets callers go on after a missing element.
        QDomElement e = aParent;
        for (const QString &name : astrPath.split(QLatin1Char('/'))) {
            e = e.firstChildElement(name);
            if (e.isNull()) {
                fail(NET_SDK_ERR_PARAMETER, QStringLiteral("%1 missing").arg(astrPath));
                return e;
            }
        }
        return e;
    }
    void flag(const QDomElement &aParent, const QString &astrPath)
    {
        // The text must be exactly true or false. Unlike number and word, this neither trims nor
        // ignores case, so "True" or a value with a space around it is refused.
        const QDomElement e = need(aParent, astrPath);
        if (!e.isNull() && e.text() != QLatin1String("true") && e.text() != QLatin1String("false"))
            fail(NET_SDK_ERR_PARAMETER, QStringLiteral("%1 \"%2\" is no switch").arg(astrPath, e.text()));
    }
    void number(const QDomElement &aParent, const QString &astrPath, int anMin, int anMax)
    {
        const QDomElement e = need(aParent, astrPath);
        if (e.isNull())
            return;
        bool isNumber = false;
        // Empty or non-numeric text leaves isNumber false and gets the same out-of-range code as a
        // number beyond the limits. Both limits are allowed values: with 1..100, "100" passes
        // while "0", "101" and "abc" are refused. A missing element has already been recorded by
        // need with the parameter code.
        const int v = e.text().trimmed().toInt(&isNumber);
        if (!isNumber || v < anMin || v > anMax)
            fail(NET_SDK_ERR_OUT_OF_RANGE, QStringLiteral("%1 \"%2\" outside %3..%4").arg(astrPath, e.text()).arg(anMin).arg(anMax));
    }
    void word(const QDomElement &aParent, const QString &astrPath, const QStringList &alWords)
    {
        // Compared trimmed and without regard to case, so " Hit " counts as hit. The check changes
        // nothing in the request; the spelling the client sent is what gets stored.
        const QDomElement e = need(aParent, astrPath);
        if (!e.isNull() && !alWords.contains(e.text().trimmed(), Qt::CaseInsensitive))
            fail(NET_SDK_ERR_OUT_OF_RANGE, QStringLiteral("%1 \"%2\" unknown").arg(astrPath, e.text()));
    }
    // Every item of a list element.
    void items(const QDomElement &aList, const std::function<void(const QDomElement &)> &afCheck)
    {
        // A null or empty list has no items and passes, so a list that must be present has to be
        // fetched with need first. The loop stops after the first item that fails, and checks no
        // item at all if a problem was found earlier.
        for (QDomElement i = aList.firstChildElement(QStringLiteral("item")); ok() && !i.isNull();
             i = i.nextSiblingElement(QStringLiteral("item")))
            afCheck(i);
    }
    void fail(uint32_t anError, const QString &astrWhy)
    {
        // The first problem is kept and later ones are dropped. The checks depend on this: when
        // param is missing, the following lookups inside it fail as well, but the client is still
        // told "param missing".
        if (ok()) {
            problem = astrWhy;
            error = anError;
        }
    }
};

// Hold times in seconds, sensitivities in percent, sizes and corners in the device's 0..10000.
constexpr int kMaxHoldTime = 3600;
constexpr int kMaxCoordinate = 10000;

// Requires the three linkage parts to be there, but looks inside only one of them, the presets.
void checkLinkage(tcEditCheck &c, const QDomElement &aTrigger)
{
    // The callers fetch the trigger with need, so a missing one is already recorded as a problem
    // by now.
    if (aTrigger.isNull())
        return;
    for (const char *list : {"sysRec", "alarmOut", "preset"})
        c.need(aTrigger, QLatin1String(list));
    // Fetched without need, so a preset element without a presets list passes as having none
    // linked.
    c.items(aTrigger.firstChildElement(QStringLiteral("preset")).firstChildElement(QStringLiteral("presets")),
            [&c](const QDomElement &i) {
                c.number(i, QStringLiteral("index"), 1, 255);
                // A preset index means something only together with its channel, so each entry
                // must name one. Whether that channel exists on the recorder is not looked up
                // here.
                if (i.firstChildElement(QStringLiteral("chl")).attribute(QStringLiteral("id")).isEmpty())
                    c.fail(NET_SDK_ERR_PARAMETER, QStringLiteral("preset without its channel"));
            });
}

// Counterpart of targetsContent plus the switch its callers add. Only these fields are checked;
// others in the block, such as triggerAudio, may be absent or hold anything.
void checkTargets(tcEditCheck &c, const QDomElement &aParam)
{
    c.flag(aParam, QStringLiteral("switch"));
    c.number(aParam, QStringLiteral("alarmHoldTime"), 1, kMaxHoldTime);
    for (const char *target : {"car", "person", "motor"}) {
        c.flag(aParam, QStringLiteral("objectFilter/%1/switch").arg(QLatin1String(target)));
        c.number(aParam, QStringLiteral("objectFilter/%1/sensitivity").arg(QLatin1String(target)), 1, 100);
    }
}

// alRules holds the rule types the command allows, which keeps a face rule such as hit out of a
// vehicle task and the other way round.
void checkTask(tcEditCheck &c, const QDomElement &aItem, const QStringList &alRules)
{
    if (aItem.attribute(QStringLiteral("guid")).isEmpty())
        c.fail(NET_SDK_ERR_PARAMETER, QStringLiteral("task without its guid"));
    c.word(aItem, QStringLiteral("param/ruleType"), alRules);
    // Asks only that the id attribute exists; an empty id passes, and the id is not compared with
    // the recorder's schedules.
    if (!aItem.firstChildElement(QStringLiteral("schedule")).hasAttribute(QStringLiteral("id")))
        c.fail(NET_SDK_ERR_PARAMETER, QStringLiteral("task without its schedule"));
    checkLinkage(c, c.need(aItem, QStringLiteral("trigger")));
}

} // namespace

// Only reads the content; the caller stores it after an empty result. The chl element is needed
// for every command, and a command without a branch here is checked for nothing more. apError may
// be null, and receives 0 when there is no problem.
QString analyticsEditProblem(const QString &astrCommand, const QDomElement &aContent, uint32_t *apError)
{
    tcEditCheck c;
    const QDomElement chl = c.need(aContent, QStringLiteral("chl"));
    if (!chl.isNull()) {
        if (astrCommand == QLatin1String("editVfd")) {
            const QDomElement param = c.need(chl, QStringLiteral("param"));
            c.flag(param, QStringLiteral("switch"));
            c.number(param, QStringLiteral("holdTime"), 1, kMaxHoldTime);
            c.number(param, QStringLiteral("senceMode/customize/intervalTime"), 1, 3600000);
            c.number(param, QStringLiteral("senceMode/customize/captureCycle"), 1, 10000);
            c.number(param, QStringLiteral("minFaceFrame"), 1, 100);
            c.number(param, QStringLiteral("maxFaceFrame"), 1, 100);
            // The regions are optional here, as the list is fetched without need. If it has items,
            // each must have all four corners within 0..10000; the corners are not compared with
            // each other.
            c.items(param.firstChildElement(QStringLiteral("regionInfo")), [&c](const QDomElement &i) {
                for (const char *corner : {"X1", "Y1", "X2", "Y2"})
                    c.number(i, QLatin1String(corner), 0, kMaxCoordinate);
            });
            checkLinkage(c, c.need(chl, QStringLiteral("trigger")));
        } else if (astrCommand == QLatin1String("editFaceMatchConfig")) {
            for (const char *f : {"hitEnable", "notHitEnable", "liveDisplaySwitch"})
                c.flag(chl, QLatin1String(f));
            // The groupId list itself must be present but may be empty, which is how a channel
            // with no groups is sent.
            c.items(c.need(chl, QStringLiteral("groupId")), [&c](const QDomElement &i) {
                if (i.attribute(QStringLiteral("guid")).isEmpty())
                    c.fail(NET_SDK_ERR_PARAMETER, QStringLiteral("group without its guid"));
                c.number(i, QStringLiteral("similarity"), 0, 100);
            });
        } else if (astrCommand == QLatin1String("editFaceMatchAlarmParam")) {
            c.items(c.need(chl, QStringLiteral("task")), [&c](const QDomElement &i) {
                checkTask(c, i, {QStringLiteral("hit"), QStringLiteral("miss")});
                c.flag(i, QStringLiteral("param/pluseSwitch"));
            });
        } else if (astrCommand == QLatin1String("editVehicleConfig")) {
            const QDomElement param = c.need(chl, QStringLiteral("param"));
            c.flag(param, QStringLiteral("switch"));
            // The path leads to the first item only, so at least one plate size must be given and
            // further ones go unchecked. The same holds for the region below. Sizes start at 1
            // while corners may be 0.
            const QDomElement size = c.need(param, QStringLiteral("plateSize/item"));
            for (const char *f : {"MinWidth", "MinHeight", "MaxWidth", "MaxHeight"})
                c.number(size, QLatin1String(f), 1, kMaxCoordinate);
            const QDomElement region = c.need(param, QStringLiteral("regionInfo/item"));
            for (const char *corner : {"X1", "Y1", "X2", "Y2"})
                c.number(region, QLatin1String(corner), 0, kMaxCoordinate);
        } else if (astrCommand == QLatin1String("editVehicleMatchAlarm")) {
            c.flag(chl, QStringLiteral("hitEnable"));
            c.flag(chl, QStringLiteral("notHitEnable"));
            c.items(c.need(chl, QStringLiteral("task")), [&c](const QDomElement &i) {
                checkTask(c, i, {QStringLiteral("whitelist"), QStringLiteral("stranger")});
            });
        } else if (astrCommand == QLatin1String("editIntelAreaConfig")) {
            for (const char *zone : {"perimeter", "entry", "leave"}) {
                const QDomElement z = c.need(chl, QLatin1String(zone));
                checkTargets(c, c.need(z, QStringLiteral("param")));
                // Only the presence of the boundary is checked, not its points.
                c.need(z, QStringLiteral("param/boundary"));
                checkLinkage(c, c.need(z, QStringLiteral("trigger")));
            }
        } else if (astrCommand == QLatin1String("editTripwire")) {
            const QDomElement param = c.need(chl, QStringLiteral("param"));
            checkTargets(c, param);
            // The line list must be there but may be empty, as in the factory settings. Each line
            // that is given needs a direction and both end points.
            c.items(c.need(param, QStringLiteral("line")), [&c](const QDomElement &i) {
                c.word(i, QStringLiteral("direction"),
                       {QStringLiteral("none"), QStringLiteral("rightortop"), QStringLiteral("leftorbottom")});
                for (const char *point : {"startPoint/X", "startPoint/Y", "endPoint/X", "endPoint/Y"})
                    c.number(i, QLatin1String(point), 0, kMaxCoordinate);
            });
            checkLinkage(c, c.need(chl, QStringLiteral("trigger")));
        }
    }
    if (apError)
        *apError = c.error;
    return c.problem;
}

tsCommandResult runAnalytics(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest,
                             bool *apHandled)
{
    *apHandled = true;
    // Matches a declaration written with a colon after version, as in version:"1.0", which an XML
    // parser would reject. It is anchored to the start of the request, and a regular declaration
    // with an equals sign is left in place.
    static const QRegularExpression colonDecl(QStringLiteral("^\\s*<\\?xml version:\\s*\"1\\.0\"[^?]*\\?>"));
    QString text = astrRequest;
    text.replace(colonDecl, QString());
    QDomDocument doc;
    // Parsing comes before any look at the command, so unreadable XML is reported as handled and
    // malformed whatever the command is.
    if (!doc.setContent(text))
        return bad(NET_SDK_ERR_PARAMETER, true);
    const QDomElement root = doc.documentElement();
    // Empty when the request has no such condition, which the recorder-wide catalogues below don't
    // need. The edits take their channel from the content instead.
    const QString chlId = root.firstChildElement(QStringLiteral("condition")).firstChildElement(QStringLiteral("chlId")).text();

    if (astrCommand == QLatin1String("queryScheduleList")) {
        QString items;
        for (const QString &e : arRecorder.schedules)
            items += QStringLiteral("<item id=\"") + esc(split(e).value(0)) + QStringLiteral("\">") +
                     cdata(split(e).value(1)) + QStringLiteral("</item>");
        return answer(QStringLiteral("success"), QStringLiteral("<content type=\"list\">") + items + QStringLiteral("</content>"));
    }
    if (astrCommand == QLatin1String("queryNodeList"))
        return answer(QStringLiteral("success"),
                      nodeList(arRecorder, root.firstChildElement(QStringLiteral("nodeType")).text()));
    if (astrCommand == QLatin1String("queryAlarmAudioCfg")) {
        QString items;
        for (const QString &e : arRecorder.alarmSounds)
            items += QStringLiteral("<item id=\"") + esc(split(e).value(0)) + QStringLiteral("\"><name>") +
                     cdata(split(e).value(1)) + QStringLiteral("</name></item>");
        return answer(QStringLiteral("success"), QStringLiteral("<content><audioList type=\"list\">") + items +
                                                     QStringLiteral("</audioList></content>"));
    }
    // The one catalogue kept per channel, hence the lookup by chlId and the "fail" status when it
    // finds none.
    if (astrCommand == QLatin1String("queryChlPresetList")) {
        const tsChannel *c = channelById(arRecorder, chlId);
        if (!c)
            return answer(QStringLiteral("fail"), QString());
        QString items;
        for (const QString &e : c->presets)
            items += QStringLiteral("<item index=\"") + esc(split(e).value(0)) + QStringLiteral("\">") +
                     cdata(split(e).value(1)) + QStringLiteral("</item>");
        return answer(QStringLiteral("success"), QStringLiteral("<content><presets type=\"list\">") + items +
                                                     QStringLiteral("</presets></content>"));
    }
    if (astrCommand == QLatin1String("queryFacePersonnalInfoGroupList")) {
        QString items;
        for (const QString &e : arRecorder.faceGroups) {
            // The fields in order are id, name, property, group id and alarm switch.
            const QStringList p = split(e);
            items += QStringLiteral("<item id=\"") + esc(p.value(0)) + QStringLiteral("\"><name>") + cdata(p.value(1)) +
                     QStringLiteral("</name><property>") + esc(p.value(2)) + QStringLiteral("</property><groupId>") +
                     esc(p.value(3)) + QStringLiteral("</groupId><enableAlarmSwitch>") + esc(p.value(4)) +
                     QStringLiteral("</enableAlarmSwitch></item>");
        }
        return answer(QStringLiteral("success"), QStringLiteral("<content type=\"list\">") + items + QStringLiteral("</content>"));
    }
    if (astrCommand == QLatin1String("queryPlateLibrary")) {
        QString items;
        for (const QString &e : arRecorder.plateGroups)
            items += QStringLiteral("<item id=\"") + esc(split(e).value(0)) + QStringLiteral("\"><name>") +
                     cdata(split(e).value(1)) + QStringLiteral("</name></item>");
        return answer(QStringLiteral("success"), QStringLiteral("<content><group type=\"list\">") + items +
                                                     QStringLiteral("</group></content>"));
    }
    if (queryOfEdit().values().contains(astrCommand)) {
        tsChannel *c = channelById(arRecorder, chlId);
        if (!c)
            return answer(QStringLiteral("fail"), QString());
        // Content from an earlier edit wins; otherwise the factory settings are answered. They are
        // not written to the store, so the channel still counts as unset after a query.
        return answer(QStringLiteral("success"), c->analytics.value(astrCommand, factoryContent(astrCommand, c->id)));
    }
    if (queryOfEdit().contains(astrCommand)) {
        const QDomElement content = root.firstChildElement(QStringLiteral("content"));
        // An edit names its channel by the id attribute of content/chl. The lookup comes before
        // the field checks, so an unknown channel gets a "fail" status even if the fields are
        // wrong too.
        tsChannel *c = channelById(arRecorder, content.firstChildElement(QStringLiteral("chl")).attribute(QStringLiteral("id")));
        if (!c)
            return answer(QStringLiteral("fail"), QString());
        uint32_t error = 0;
        const QString problem = analyticsEditProblem(astrCommand, content, &error);
        // Returning before the insert below leaves the earlier settings untouched when an edit is
        // refused.
        if (!problem.isEmpty())
            return refusal(error, problem);
        QString stored;
        QTextStream out(&stored);
        // Saves the content element with its tags, since the query branch hands the string to
        // answer as it is. The indent of -1 adds no whitespace of its own.
        content.save(out, -1);
        out.flush();
        // Filed under the query's name, where the next query looks. The edit replaces the whole
        // content and isn't merged: an editVfd sent without regionInfo passes the check, and
        // queryVfd then answers without one.
        c->analytics.insert(queryOfEdit().value(astrCommand), stored);
        // The status comes from the recorder's setting and has no bearing on the store: by now the
        // edit is applied, whatever status the client is told.
        return answer(arRecorder.editStatus, QString());
    }
    *apHandled = false;
    // Neither ok nor an error code, so the caller has to look at apHandled before it reads this
    // result.
    return tsCommandResult();
}

} // namespace tnSdkStandIn
