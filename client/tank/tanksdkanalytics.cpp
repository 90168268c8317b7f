// Face and plate analytics of a recorder channel through the device library.
#include "tanksdk.h"
#include "tanksdkxml.h"

#include "tankhelpers.h"

#include <functional>

using namespace tnTankSdk;
using tmValues = QHash<QString, QString>;

namespace {

// The answer editVFD and editLPR give for an edit type they don't know; nothing is sent to the
// recorder in that case.
const QString kInvalid = QStringLiteral("Invalid Request");

// Suffix of the numbered keys for repeated elements in a flattened section, zero-padded to four
// digits: 0 gives "#0000", 12 gives "#0012". It must match the numbering of readXMLSectionToHash,
// or the lookups in slot_vfd find nothing.
QString idx(int i) { return QStringLiteral("#%1").arg(i, 4, 10, QLatin1Char('0')); }

// Reads forward to each name in turn.
bool readPath(QXmlStreamReader &aReader, const QStringList &alNames)
{
    // The reader only moves forward, so the names must be given from the outermost element
    // inwards. The search stops at the first name not found, and the callers then leave the reader
    // unused.
    for (const QString &n : alNames)
        if (!tnTank::readToElement(aReader, n))
            return false;
    return true;
}

// One rectangle as it goes into a regionInfo list; 0, 0, 100, 50 gives X1=0, Y1=0, X2=100, Y2=50.
// The arguments are numbers, so the chained arg() calls cannot meet a place marker in a value
// inserted earlier.
QString regionItem(int x1, int y1, int x2, int y2)
{
    return QStringLiteral("<item><X1>%1</X1><Y1>%2</Y1><X2>%3</X2><Y2>%4</Y2></item>").arg(x1).arg(y1).arg(x2).arg(y2);
}

// Linkage part of a match task. The switches of alarmOut, preset, sysRec and sysSnap are fixed to
// true, so it is the content of their lists that decides what is triggered. triggerValues supplies
// the linkage values, while matchTaskItem adds %chlid%, the channel whose video pops up.
const QString kMatchLinkage = QStringLiteral(
    "<trigger><sysAudio id='%audioid%'></sysAudio><buzzerSwitch>%buzzer%</buzzerSwitch>"
    "<popMsgSwitch>%snappop%</popMsgSwitch><emailSwitch>%email%</emailSwitch><msgPushSwitch>%push%</msgPushSwitch>"
    "<popVideo><switch>%popup%</switch><chls><item id=\"%chlid%\"></item></chls></popVideo>"
    "<alarmOut><switch>true</switch><alarmOuts type=\"list\">%alarmout%</alarmOuts></alarmOut>"
    "<preset><switch>true</switch><presets type=\"list\">%preset%</presets></preset>"
    "<sysRec><switch>true</switch><chls type=\"list\">%sysrec%</chls></sysRec>"
    "<sysSnap><switch>true</switch><chls type=\"list\">%syssnap%</chls></sysSnap></trigger>");

// Each task item of the reply (content, chl, task): pick chooses the linkage it fills
// (none skips the item), which is then read with the "trigger_" prefix.
void readTasks(const QString &astrDoc,
               const std::function<tnTank::tsTriggerLinks *(const QHash<QString, QString> &)> &afPick)
{
    // A reply without the content, chl, task path has no tasks, and the targets keep the values
    // they had.
    QXmlStreamReader r(astrDoc);
    if (!readPath(r, {QStringLiteral("content"), QStringLiteral("chl"), QStringLiteral("task")}))
        return;
    while (tnTank::skipToItem(r)) {
        // The item is captured as text because it is read twice: flattened to find its rule and
        // simple values, then by a reader of its own from which parseTrigger takes the presets.
        // That second reader cannot run on into the next item.
        const QString section = captureSection(r);
        const tmValues h = flattenSection(section, true);
        // The pick function is called once per item and may also store values of the item itself,
        // as both callers do, so it must not be called again for the same item.
        tnTank::tsTriggerLinks *target = afPick(h);
        if (!target)
            continue;
        QXmlStreamReader own(section);
        tcTankSDK::parseTrigger(own, h, *target, QStringLiteral("trigger_"));
    }
}

// The keys of a flattened section are in lower case, but the value keeps the spelling of the
// reply, hence the comparison without regard to case. An item without a rule gives an empty text,
// which matches none of the words used here.
bool isRule(const tmValues &h, const char *apWord)
{
    return h.value(QStringLiteral("param_ruletype")).compare(QLatin1String(apWord), Qt::CaseInsensitive) == 0;
}

} // namespace

// Serves a reader that already stands on the linkage element, so the keys carry only the prefix
// the caller names. slot_vfd passes an empty one; in readTasks the linkage lies one level deeper,
// inside the task item, and its keys start with "trigger_".
void tcTankSDK::readTriggerSection(QXmlStreamReader &aReader, tnTank::tsTriggerLinks &asLinks,
                                   const QString &astrPrefix)
{
    const QString section = captureSection(aReader);
    const tmValues h = flattenSection(section, true);
    QXmlStreamReader own(section);
    parseTrigger(own, h, asLinks, astrPrefix);
}

// Without these connections the request and edit methods emit into nothing and no answer comes. It
// must run once per object: a second run would connect each pair again, and every request would
// then be sent and answered twice.
void tcTankSDK::connectAnalytics()
{
    connect(this, &tcTankSDK::sig_reqVFD, this, &tcTankSDK::slot_vfd);
    connect(this, &tcTankSDK::sig_reqEditVFD, this, &tcTankSDK::slot_editVFD);
    connect(this, &tcTankSDK::sig_reqLPR, this, &tcTankSDK::slot_lpr);
    connect(this, &tcTankSDK::sig_reqEditLPR, this, &tcTankSDK::slot_editLPR);
    connect(this, &tcTankSDK::sig_reqIntrusion, this, &tcTankSDK::slot_intrusion);
    connect(this, &tcTankSDK::sig_reqEditIntrusion, this, &tcTankSDK::slot_editIntrusion);
    connect(this, &tcTankSDK::sig_reqTripwire, this, &tcTankSDK::slot_tripwire);
    connect(this, &tcTankSDK::sig_reqEditTripwire, this, &tcTankSDK::slot_editTripwire);
}

// The shared path of all edits that go through slot_editVFD and slot_editLPR. The result of
// transparentConfig isn't looked at here, because checkEditResult judges the stored reply and
// mstrReplyError holds the reason of a failed call.
QString tcTankSDK::runEdit(const QString &astrCommand, const QString &astrXml, const QString &astrFailure)
{
    // This must come first: it replaces the stored reply and error text that the lines below
    // evaluate.
    transparentConfig(astrCommand, astrXml);
    // Starts as the general failure text so that an unchanged message shows that no status text
    // was found in the reply. Only then is the library's reason added, for example "Update failed.
    // (reason)"; a status text from the recorder is passed on as it is.
    QString message = astrFailure;
    // A refusal of the library itself: its code and text say why.
    if (!checkEditResult(message) && message == astrFailure && !mstrReplyError.isEmpty())
        message = QStringLiteral("%1 (%2)").arg(astrFailure, mstrReplyError);
    return message;
}

// ---------------------------------------------------------------- face

void tcTankSDK::requestVFD(const QString &astrChannelId) { emit sig_reqVFD(astrChannelId); }

// Builds the face record from up to five queries: the group list, the parameters and linkage of
// detection, the match settings and the match tasks. sig_rspVFD is emitted once in every case, so
// a receiver must look at readError first: a record with an error may be partly filled.
void tcTankSDK::slot_vfd(QString astrChannelID)
{
    tnTank::tsVFDInfo info;
    info.channelId = astrChannelID;
    // Every step runs; the first that cannot be read marks the record as not read.
    if (mlstFaceGroups.isEmpty()) {
        // The group list is kept in the object and asked for only while it is empty, so later
        // channels use the same list. A recorder that has no groups is asked again with each
        // request.
        QXmlStreamReader r(queryReply(QStringLiteral("queryFacePersonnalInfoGroupList"), requestHead() + requestClose(),
                                      info.readError));
        if (tnTank::readToElement(r, QStringLiteral("content"))) {
            const tmValues h = tnTank::readXMLSectionToHash(r, false);
            // Repeated items carry numbered keys, and the first number missing ends the list. The
            // "*" stands before an attribute, the "_" before a child element: "item*id#0000" is
            // the id attribute of the first item. Each entry becomes
            // id\name\property\groupid\alarm switch.
            for (int i = 0; h.contains(QStringLiteral("item*id") + idx(i)); ++i)
                mlstFaceGroups << QStringList{h.value(QStringLiteral("item*id") + idx(i)),
                                              h.value(QStringLiteral("item_name") + idx(i)),
                                              h.value(QStringLiteral("item_property") + idx(i)),
                                              h.value(QStringLiteral("item_groupid") + idx(i)),
                                              h.value(QStringLiteral("item_enablealarmswitch") + idx(i))}
                                      .join(QLatin1Char('\\'));
        }
    }

    // The same command returns a different part depending on the element asked for. The trigger
    // form also serves the two face match queries further down.
    const QString paramQuery = channelQuery(astrChannelID, QStringLiteral("<param/>"));
    const QString triggerQuery = channelQuery(astrChannelID, QStringLiteral("<trigger/>"));
    {
        // The reply is kept as text because two readers go over it, one for the flattened
        // parameters and one for the regions.
        const QString doc = queryReply(QStringLiteral("queryVfd"), paramQuery, info.readError);
        QXmlStreamReader r(doc);
        if (readPath(r, {QStringLiteral("content"), QStringLiteral("chl"), QStringLiteral("param")})) {
            const tmValues h = tnTank::readXMLSectionToHash(r, false);
            info.detection.enabled = flag(h, QStringLiteral("switch"));
            info.saveFacePicture = flag(h, QStringLiteral("savefacepicture"));
            info.saveSourcePicture = flag(h, QStringLiteral("savesourcepicture"));
            info.triggerAudio = flag(h, QStringLiteral("triggeraudio"));
            info.triggerWhiteLight = flag(h, QStringLiteral("triggerwhitelight"));
            info.holdTime = number(h, QStringLiteral("holdtime"));
            // Interval and count are read from the "customize" branch of the mode, the same branch
            // editVFD writes them to.
            info.snapInterval = number(h, QStringLiteral("sencemode_customize_intervaltime"));
            info.snapCount = number(h, QStringLiteral("sencemode_customize_capturecycle"));
            info.minFaceFrame = number(h, QStringLiteral("minfaceframe"));
            info.maxFaceFrame = number(h, QStringLiteral("maxfaceframe"));
            // The first reader has already consumed the parameter section, so a fresh one starts
            // at the top of the reply and takes the regions item by item, each flattened on its
            // own with plain x1 to y2 keys.
            QXmlStreamReader again(doc);
            if (tnTank::readToElement(again, QStringLiteral("regioninfo"))) {
                while (tnTank::skipToItem(again)) {
                    const tmValues item = tnTank::readXMLSectionToHash(again, false);
                    tnTank::tsFaceRegion region;
                    region.x1 = number(item, QStringLiteral("x1"));
                    region.y1 = number(item, QStringLiteral("y1"));
                    region.x2 = number(item, QStringLiteral("x2"));
                    region.y2 = number(item, QStringLiteral("y2"));
                    info.regions.append(region);
                }
            }
        } else if (info.readError.isEmpty()) {
            // A reply can be well-formed and still lack the parameters; without this the default
            // values would pass for the recorder's settings. An earlier failure is kept, since the
            // first one is what readError reports.
            info.readError = QStringLiteral("queryVfd: no parameters in the reply");
        }
    }

    {
        // Linkage of the detection itself; those of hit and miss come from the match tasks at the
        // end.
        QXmlStreamReader r(queryReply(QStringLiteral("queryVfd"), triggerQuery, info.readError));
        if (tnTank::readToElement(r, QStringLiteral("trigger")))
            readTriggerSection(r, info.detection, QString());
    }

    {
        const QString doc = queryReply(QStringLiteral("queryFaceMatchConfig"), triggerQuery, info.readError);
        QXmlStreamReader r(doc);
        if (tnTank::readToElement(r, QStringLiteral("content"))) {
            const tmValues h = tnTank::readXMLSectionToHash(r, false);
            // These switches belong to the match settings and are saved with edit type 1, whereas
            // the linkage of hit and miss is saved with type 2.
            info.hit.enabled = flag(h, QStringLiteral("chl_hitenable"));
            info.miss.enabled = flag(h, QStringLiteral("chl_nothitenable"));
            info.liveDisplay = flag(h, QStringLiteral("chl_livedisplayswitch"));
            QXmlStreamReader again(doc);
            if (tnTank::readToElement(again, QStringLiteral("groupId"))) {
                while (tnTank::skipToItem(again)) {
                    const tmValues item = tnTank::readXMLSectionToHash(again, false);
                    // The order guid\name\similarity is relied on when saving: editVFD takes the
                    // guid from part 0 and the similarity from part 2, and groupGuidItems takes
                    // part 0.
                    info.groups << QStringList{item.value(QStringLiteral("item*guid")),
                                               item.value(QStringLiteral("name")),
                                               item.value(QStringLiteral("similarity"))}
                                       .join(QLatin1Char('\\'));
                }
            }
        }
    }

    const QString tasks = queryReply(QStringLiteral("queryFaceMatchAlarmParam"), triggerQuery, info.readError);
    readTasks(tasks, [&info](const tmValues &h) -> tnTank::tsTriggerLinks * {
        // Tasks with a rule other than hit or miss are skipped. The words must stay the same as
        // those editVFD passes to addTaskItems.
        tnTank::tsTriggerLinks *target = isRule(h, "hit") ? &info.hit : isRule(h, "miss") ? &info.miss : nullptr;
        // The pulse switch lies outside the linkage, so it is taken here and not by parseTrigger.
        // The key's spelling follows the pluseSwitch element that matchTaskItem writes; the two
        // must agree.
        if (target)
            target->pulse = flag(h, QStringLiteral("param_pluseswitch"));
        return target;
    });
    emit sig_rspVFD(info);
}

namespace {

// One task item of a face or plate match; abPulse writes the pulse switch.
QString matchTaskItem(const tcTankSDK &aSdk, const tnTank::tsTriggerLinks &asLinks, const QString &astrChannelId,
                      const QString &astrRule, const QString &astrGroups, bool abPulse)
{
    // The pulse element is left out altogether when abPulse is false, as for plates, and the
    // %pulse% value inserted below then has no place to go.
    const QString tmpl = QStringLiteral("<item guid=\"%guid%\" id=\"%id%\">\n<param><ruleType>%rule%</ruleType>") +
                         (abPulse ? QStringLiteral("<pluseSwitch>%pulse%</pluseSwitch>") : QString()) +
                         QStringLiteral("<nameId>0</nameId><groupId>%groups%</groupId><hint><word>%prompt%</word>"
                                        "</hint></param>\n<schedule id=\"%sched%\"></schedule>\n") +
                         kMatchLinkage + QStringLiteral("</item>");
    // The last argument asks for the "%syssnap%" value, which kMatchLinkage needs. The values
    // specific to this task are added to the same hash, so that one fill serves the whole item.
    tmValues v = aSdk.triggerValues(asLinks, false, true);
    v.insert(QStringLiteral("%guid%"), attrEscaped(asLinks.taskGuid));
    v.insert(QStringLiteral("%id%"), QString::number(asLinks.taskId));
    v.insert(QStringLiteral("%rule%"), astrRule);
    v.insert(QStringLiteral("%pulse%"), tnTank::boolText(asLinks.pulse));
    // Inserted without escaping because it is finished XML from groupGuidItems; a caller must not
    // pass plain text here. The rule is likewise taken as it is and comes from fixed words.
    v.insert(QStringLiteral("%groups%"), astrGroups);
    v.insert(QStringLiteral("%prompt%"), tnTank::xmlEscaped(asLinks.prompt));
    v.insert(QStringLiteral("%sched%"), attrEscaped(asLinks.scheduleId));
    v.insert(QStringLiteral("%chlid%"), attrEscaped(astrChannelId));
    return fillNamed(tmpl, v);
}

// Guid items of the groups (part 0 of each entry).
QString groupGuidItems(const QStringList &alGroups)
{
    // Works for face and plate groups alike, since both keep the guid in front: "7\Staff\80" gives
    // an item with guid 7. No groups give an empty text and thus an empty groupId element.
    QString out;
    for (const QString &g : alGroups)
        out += QStringLiteral("<item guid=\"") + attrEscaped(parts(g, true).at(0)) + QStringLiteral("\"></item>");
    return out;
}

// The hit and miss items of a match-task request; the hit task lists every group.
void addTaskItems(tmValues &v, const tcTankSDK &aSdk, const tnTank::tsTriggerLinks &aHit,
                  const tnTank::tsTriggerLinks &aMiss, const QString &astrChannelId, const QStringList &alGroups,
                  const QString &astrHitRule, const QString &astrMissRule, bool abPulse)
{
    // Both items are complete, already filled XML and go into the outer template as the values of
    // two placeholders, so their texts were escaped beforehand and must not be escaped again.
    v.insert(QStringLiteral("%hititem%"),
             matchTaskItem(aSdk, aHit, astrChannelId, astrHitRule, groupGuidItems(alGroups), abPulse));
    // The miss task gets an empty group list, as it applies when no group matched.
    v.insert(QStringLiteral("%missitem%"), matchTaskItem(aSdk, aMiss, astrChannelId, astrMissRule, QString(), abPulse));
}

} // namespace

// Saves one part of the record per call: type 0 the detection with its linkage, 1 the match
// switches and groups, 2 the hit and miss tasks. Fields of the other parts are not sent, so a full
// save takes three calls. The command and its XML go to slot_editVFD through sig_reqEditVFD, and
// the answer comes as sig_rspEditVFD.
void tcTankSDK::editVFD(int anType, const tnTank::tsVFDInfo &asInfo)
{
    tmValues v;
    v.insert(QStringLiteral("%chlid%"), attrEscaped(asInfo.channelId));
    QString tmpl;
    QString command;
    if (anType == 0) {
        command = QStringLiteral("editVfd");
        // The mode is always written as "customize", so the interval and count of the record are
        // the ones sent. The linkage block from paramLinkage brings placeholders of its own, which
        // the triggerValues call at the end of this branch provides.
        tmpl = QStringLiteral(
                   "<content><chl id=\"%chlid%\"><param><switch>%enable%</switch><holdTime>%holdtime%</holdTime>"
                   "<saveFacePicture>%saveface%</saveFacePicture><saveSourcePicture>%savesrc%</saveSourcePicture>"
                   "<senceMode><Mode>customize</Mode><customize><intervalTime>%snapint%</intervalTime>"
                   "<captureCycle>%snapcnt%</captureCycle></customize></senceMode>"
                   "<minFaceFrame>%minfrmpcnt%</minFaceFrame><maxFaceFrame>%maxfrmpcnt%</maxFaceFrame>"
                   "<triggerAudio>%triggeraudio%</triggerAudio><triggerWhiteLight>%triggerwlite%</triggerWhiteLight>"
                   "<regionInfo type=\"list\">%regions%</regionInfo></param>") +
               paramLinkage() + QStringLiteral("</chl></content>");
        v.insert(QStringLiteral("%enable%"), tnTank::boolText(asInfo.detection.enabled));
        v.insert(QStringLiteral("%holdtime%"), QString::number(asInfo.holdTime));
        v.insert(QStringLiteral("%saveface%"), tnTank::boolText(asInfo.saveFacePicture));
        v.insert(QStringLiteral("%savesrc%"), tnTank::boolText(asInfo.saveSourcePicture));
        v.insert(QStringLiteral("%snapint%"), QString::number(asInfo.snapInterval));
        v.insert(QStringLiteral("%snapcnt%"), QString::number(asInfo.snapCount));
        v.insert(QStringLiteral("%minfrmpcnt%"), QString::number(asInfo.minFaceFrame));
        v.insert(QStringLiteral("%maxfrmpcnt%"), QString::number(asInfo.maxFaceFrame));
        v.insert(QStringLiteral("%triggeraudio%"), tnTank::boolText(asInfo.triggerAudio));
        v.insert(QStringLiteral("%triggerwlite%"), tnTank::boolText(asInfo.triggerWhiteLight));
        QString regions;
        // Without regions the list element is sent empty rather than left out.
        for (const tnTank::tsFaceRegion &r : asInfo.regions)
            regions += regionItem(r.x1, r.y1, r.x2, r.y2);
        v.insert(QStringLiteral("%regions%"), regions);
        // Asked for with names and without the "%syssnap%" value, unlike the match tasks.
        v.unite(triggerValues(asInfo.detection, true, false));
    } else if (anType == 1) {
        command = QStringLiteral("editFaceMatchConfig");
        tmpl = QStringLiteral("<content><chl id=\"%chlid%\"><hitEnable>%hit%</hitEnable>"
                              "<notHitEnable>%miss%</notHitEnable><liveDisplaySwitch>%live%</liveDisplaySwitch>"
                              "<groupId>%groups%</groupId></chl></content>");
        v.insert(QStringLiteral("%hit%"), tnTank::boolText(asInfo.hit.enabled));
        v.insert(QStringLiteral("%miss%"), tnTank::boolText(asInfo.miss.enabled));
        v.insert(QStringLiteral("%live%"), tnTank::boolText(asInfo.liveDisplay));
        QString groups;
        for (const QString &g : asInfo.groups) {
            // An entry needs all three parts because the similarity is the third; shorter ones are
            // left out of the request. "7\Staff\80" sends guid 7 with similarity 80, and the name
            // is not sent.
            const QStringList p = parts(g, true);
            if (p.size() >= 3)
                groups += QStringLiteral("<item guid=\"") + attrEscaped(p.at(0)) + QStringLiteral("\"><similarity>") +
                          tnTank::xmlEscaped(p.at(2)) + QStringLiteral("</similarity></item>");
        }
        v.insert(QStringLiteral("%groups%"), groups);
    } else if (anType == 2) {
        command = QStringLiteral("editFaceMatchAlarmParam");
        tmpl = QStringLiteral("<content><chl id=\"%chlid%\"><task>%hititem%%missitem%</task></chl></content>");
        // The hit task names all groups of the record, so asInfo must hold the complete group list
        // even when only the linkage changed.
        addTaskItems(v, *this, asInfo.hit, asInfo.miss, asInfo.channelId, asInfo.groups, QStringLiteral("hit"),
                     QStringLiteral("miss"), true);
    } else {
        // The refusal uses the normal answer signal, so a caller waiting for the result of its
        // edit still gets one.
        emit sig_rspEditVFD(kInvalid);
        return;
    }
    // Only the content is run through the placeholders; head and close are put around it
    // afterwards.
    emit sig_reqEditVFD(command, requestHead() + fillNamed(tmpl, v) + requestClose());
}

// astrPath holds the command name, such as "editVfd", which is why one slot can serve all three
// edit types.
void tcTankSDK::slot_editVFD(QString astrPath, QString astrXML)
{
    emit sig_rspEditVFD(runEdit(astrPath, astrXML, QStringLiteral("Update Face Detection/Recognition failed.")));
}

// ---------------------------------------------------------------- plate

void tcTankSDK::requestLPR(const QString &astrChannelId) { emit sig_reqLPR(astrChannelId); }

// Builds the plate record from the plate library, the detection parameters and the match tasks. As
// with faces, each query runs even after a failure, and the single answer carries the first
// problem in readError.
void tcTankSDK::slot_lpr(QString astrChannelID)
{
    tnTank::tsLPRInfo info;
    info.channelId = astrChannelID;
    if (mlstPlateGroups.isEmpty()) {
        QXmlStreamReader r(
            queryReply(QStringLiteral("queryPlateLibrary"), requestHead() + requestClose(), info.readError));
        if (tnTank::readToElement(r, QStringLiteral("content"))) {
            // Flattened with repeated values joined under one key, unlike the face groups with
            // their numbered keys. Ids and names therefore arrive as two lists that have to be
            // paired again.
            const tmValues h = tnTank::readXMLSectionToHash(r, true);
            if (h.contains(QStringLiteral("group_item*id")) && h.contains(QStringLiteral("group_item_name"))) {
                const QStringList ids = parts(h.value(QStringLiteral("group_item*id")), true);
                const QStringList names = parts(h.value(QStringLiteral("group_item_name")), true);
                // Pairs by position and stops at the shorter list: three ids and two names give
                // two entries of the form id\name.
                for (int i = 0; i < qMin(ids.size(), names.size()); ++i)
                    mlstPlateGroups << ids.at(i) + QLatin1Char('\\') + names.at(i);
            }
        }
    }
    const QString query = channelQuery(astrChannelID, QStringLiteral("<param/>"));

    {
        QXmlStreamReader r(queryReply(QStringLiteral("queryVehicleConfig"), query, info.readError));
        if (readPath(r, {QStringLiteral("content"), QStringLiteral("chl"), QStringLiteral("param")})) {
            const tmValues h = tnTank::readXMLSectionToHash(r, false);
            info.enabled = flag(h, QStringLiteral("switch"));
            // One number stands for width and height: the widths are read here, and editLPR writes
            // the number to both.
            info.minPlateSize = number(h, QStringLiteral("platesize_item_minwidth"));
            info.maxPlateSize = number(h, QStringLiteral("platesize_item_maxwidth"));
            info.regionX1 = number(h, QStringLiteral("regioninfo_item_x1"));
            info.regionY1 = number(h, QStringLiteral("regioninfo_item_y1"));
            info.regionX2 = number(h, QStringLiteral("regioninfo_item_x2"));
            info.regionY2 = number(h, QStringLiteral("regioninfo_item_y2"));
        } else if (info.readError.isEmpty()) {
            // Marks a readable reply without parameters as a failed read, unless an earlier
            // problem is already noted.
            info.readError = QStringLiteral("queryVehicleConfig: no parameters in the reply");
        }
    }

    {
        // Kept as text because the switches are read from it here and readTasks then goes over the
        // same reply from its start.
        const QString doc = queryReply(QStringLiteral("queryVehicleMatchAlarm"), query, info.readError);
        QXmlStreamReader r(doc);
        if (tnTank::readToElement(r, QStringLiteral("content"))) {
            const tmValues h = tnTank::readXMLSectionToHash(r, false);
            info.hit.enabled = flag(h, QStringLiteral("chl_hitenable"));
            info.miss.enabled = flag(h, QStringLiteral("chl_nothitenable"));
            // The plate rules are "whitelist" for a hit and "stranger" for a miss; tasks with
            // other rules are skipped. editLPR writes the same two words.
            readTasks(doc, [&info](const tmValues &item) -> tnTank::tsTriggerLinks * {
                if (isRule(item, "stranger"))
                    return &info.miss;
                if (!isRule(item, "whitelist"))
                    return nullptr;
                // The groups of the record come from the whitelist task alone, with the guid as
                // attribute and the name as text of each item. The guid goes in front because
                // groupGuidItems sends part 0 when the task is saved.
                const QStringList ids = parts(item.value(QStringLiteral("param_groupid_item*guid")), false);
                const QStringList names = parts(item.value(QStringLiteral("param_groupid_item")), false);
                for (int i = 0; i < qMin(ids.size(), names.size()); ++i)
                    info.groups << ids.at(i) + QLatin1Char('\\') + names.at(i);
                return &info.hit;
            });
        }
    }
    emit sig_rspLPR(info);
}

// Type 0 saves the detection parameters, type 1 the match switches together with both tasks, which
// for faces are two separate commands. An unknown type is answered at once with kInvalid.
void tcTankSDK::editLPR(int anType, const tnTank::tsLPRInfo &asInfo)
{
    tmValues v;
    v.insert(QStringLiteral("%chlid%"), attrEscaped(asInfo.channelId));
    QString tmpl;
    QString command;
    if (anType == 0) {
        command = QStringLiteral("editVehicleConfig");
        // Each size placeholder appears twice, once for the width and once for the height, and
        // both places receive the same value.
        tmpl = QStringLiteral("<content><chl id=\"%chlid%\"><param><switch>%switch%</switch><plateSize type=\"list\">"
                              "<item><MinWidth>%mincxcy%</MinWidth><MinHeight>%mincxcy%</MinHeight>"
                              "<MaxWidth>%maxcxcy%</MaxWidth><MaxHeight>%maxcxcy%</MaxHeight></item></plateSize>"
                              "<regionInfo type=\"list\">%region%</regionInfo></param></chl></content>");
        v.insert(QStringLiteral("%switch%"), tnTank::boolText(asInfo.enabled));
        v.insert(QStringLiteral("%mincxcy%"), QString::number(asInfo.minPlateSize));
        v.insert(QStringLiteral("%maxcxcy%"), QString::number(asInfo.maxPlateSize));
        // The plate record has a single region, so the list always holds exactly one item.
        v.insert(QStringLiteral("%region%"),
                 regionItem(asInfo.regionX1, asInfo.regionY1, asInfo.regionX2, asInfo.regionY2));
    } else if (anType == 1) {
        command = QStringLiteral("editVehicleMatchAlarm");
        tmpl = QStringLiteral("<content><chl id=\"%chlid%\"><hitEnable>%hit%</hitEnable><notHitEnable>%miss%"
                              "</notHitEnable><task>%hititem%%missitem%</task></chl></content>");
        v.insert(QStringLiteral("%hit%"), tnTank::boolText(asInfo.hit.enabled));
        v.insert(QStringLiteral("%miss%"), tnTank::boolText(asInfo.miss.enabled));
        // Passing false leaves the pulse switch out of the plate tasks; slot_lpr doesn't read one
        // either.
        addTaskItems(v, *this, asInfo.hit, asInfo.miss, asInfo.channelId, asInfo.groups, QStringLiteral("whitelist"),
                     QStringLiteral("stranger"), false);
    } else {
        emit sig_rspEditLPR(kInvalid);
        return;
    }
    emit sig_reqEditLPR(command, requestHead() + fillNamed(tmpl, v) + requestClose());
}

// As in slot_editVFD, astrPath is the command name, and the text returned by runEdit becomes the
// answer.
void tcTankSDK::slot_editLPR(QString astrPath, QString astrXML)
{
    emit sig_rspEditLPR(runEdit(astrPath, astrXML, QStringLiteral("Update Plate Detection/Recognition failed.")));
}
