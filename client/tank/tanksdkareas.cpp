// Intrusion zones and line crossing of a recorder channel through the device library.
#include "tanksdk.h"
#include "tanksdkxml.h"

#include "tankhelpers.h"

#include <QDebug>

using namespace tnTankSdk;
using tmValues = QHash<QString, QString>;

namespace {

// Both the intrusion and the line crossing query pass this text to channelQuery, so the two ask
// for the same pair of sections.
const QString kZoneQuery = QStringLiteral("<param/><trigger/>");

// Turns a comma list into numbers, so "5, 10,,20" gives 5, 10 and 20. Empty parts are dropped
// before the conversion, and text that is no number becomes 0, because toInt returns that on
// failure.
QList<qint32> holdChoices(const QString &astrText)
{
    QList<qint32> out;
    for (const QString &p : astrText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << p.trimmed().toInt();
    return out;
}

// The detection fields of a zone or a line rule under the key prefix.
void readDetection(const tmValues &h, const QString &P, tnTank::tsTargetDetection &d, tnTank::tsTriggerLinks &t)
{
    // The keys are lower case whatever the spelling of the elements, and the prefix must bring its
    // own trailing underscore, since it is joined to the name as it stands. A missing key gives an
    // empty text here and so an empty list of choices.
    d.holdTimeChoices = holdChoices(h.value(P + QStringLiteral("holdtimenote")));
    d.holdTime = number(h, P + QStringLiteral("alarmholdtime"));
    // The switch goes to the trigger links rather than to the detection record; detectionValues
    // takes it from there again when the settings are written.
    t.enabled = flag(h, P + QStringLiteral("switch"));
    d.saveSourcePicture = flag(h, P + QStringLiteral("savesourcepicture"));
    d.saveTargetPicture = flag(h, P + QStringLiteral("savetargetpicture"));
    d.triggerAudio = flag(h, P + QStringLiteral("triggeraudio"));
    d.triggerWhiteLight = flag(h, P + QStringLiteral("triggerwhitelight"));
    d.personSwitch = flag(h, P + QStringLiteral("objectfilter_person_switch"));
    d.personSensitivity = number(h, P + QStringLiteral("objectfilter_person_sensitivity"));
    d.carSwitch = flag(h, P + QStringLiteral("objectfilter_car_switch"));
    d.carSensitivity = number(h, P + QStringLiteral("objectfilter_car_sensitivity"));
    d.motorSwitch = flag(h, P + QStringLiteral("objectfilter_motor_switch"));
    d.motorSensitivity = number(h, P + QStringLiteral("objectfilter_motor_sensitivity"));
}

// The placeholders shared by the zone block and the line rule.
tmValues detectionValues(const tnTank::tsTargetDetection &d, const tnTank::tsTriggerLinks &t)
{
    // The keys are the placeholders exactly as the templates spell them, percent signs included. A
    // new detection field needs an entry here, its placeholder in the templates and a line in
    // readDetection.
    tmValues v;
    v.insert(QStringLiteral("%enable%"), tnTank::boolText(t.enabled));
    v.insert(QStringLiteral("%holdtime%"), QString::number(d.holdTime));
    v.insert(QStringLiteral("%triggeraudio%"), tnTank::boolText(d.triggerAudio));
    v.insert(QStringLiteral("%triggerwlite%"), tnTank::boolText(d.triggerWhiteLight));
    v.insert(QStringLiteral("%saveorgpic%"), tnTank::boolText(d.saveSourcePicture));
    v.insert(QStringLiteral("%savetgtpic%"), tnTank::boolText(d.saveTargetPicture));
    v.insert(QStringLiteral("%car%"), tnTank::boolText(d.carSwitch));
    v.insert(QStringLiteral("%carsense%"), QString::number(d.carSensitivity));
    v.insert(QStringLiteral("%person%"), tnTank::boolText(d.personSwitch));
    v.insert(QStringLiteral("%personsense%"), QString::number(d.personSensitivity));
    // The motor values travel under the placeholder names other and othersense, which
    // kObjectFilter puts into its motor element.
    v.insert(QStringLiteral("%other%"), tnTank::boolText(d.motorSwitch));
    v.insert(QStringLiteral("%othersense%"), QString::number(d.motorSensitivity));
    return v;
}

// Kept unfilled: buildAreaXml and editTripwire join it into their templates first, and its six
// placeholders are then filled together with the rest from detectionValues.
const QString kObjectFilter =
    QStringLiteral("\t\t<objectFilter>\n"
                   "\t\t\t<car><switch>%car%</switch><sensitivity>%carsense%</sensitivity></car>\n"
                   "\t\t\t<person><switch>%person%</switch><sensitivity>%personsense%</sensitivity></person>\n"
                   "\t\t\t<motor><switch>%other%</switch><sensitivity>%othersense%</sensitivity></motor>\n"
                   "\t\t</objectFilter>\n");

// Used for real lines and for the blanks that pad the list, so both have the same shape.
QString lineItem(const QString &astrDirection, int sx, int sy, int ex, int ey)
{
    // An arg call replaces the lowest numbered marker left, so the calls must stay in the order
    // direction, start X, start Y, end X, end Y.
    return QStringLiteral("<item><direction type=\"direction\">%1</direction><startPoint><X>%2</X><Y>%3</Y></startPoint>"
                          "<endPoint><X>%4</X><Y>%5</Y></endPoint></item>")
        .arg(astrDirection)
        .arg(sx)
        .arg(sy)
        .arg(ex)
        .arg(ey);
}

} // namespace

// ---------------------------------------------------------------- intrusion

void tcTankSDK::requestIntrusion(const QString &astrChannelId) { emit sig_reqIntrusion(astrChannelId); }

// Fetches the three zones of a channel and answers with one record. The signal goes out in either
// case, so a receiver has to look at readError to tell a failed query from zones that are at their
// defaults.
void tcTankSDK::slot_intrusion(QString astrChannelID)
{
    tnTank::tsIntrusionCfg cfg;
    cfg.channelId = astrChannelID;
    const QString doc =
        queryReply(QStringLiteral("queryIntelAreaConfig"), channelQuery(astrChannelID, kZoneQuery), cfg.readError);
    // The reply is probed for its content element only when the query itself reported nothing, so
    // an earlier reason is not overwritten.
    if (cfg.readError.isEmpty()) {
        QXmlStreamReader r(doc);
        if (!tnTank::readToElement(r, QStringLiteral("content")))
            cfg.readError = QStringLiteral("queryIntelAreaConfig: no settings in the reply");
    }
    // Each call searches the whole reply for its own zone word with fresh readers, so the order of
    // the three does not matter.
    parseArea(doc, QStringLiteral("perimeter"), cfg.perimeter);
    parseArea(doc, QStringLiteral("entry"), cfg.entry);
    parseArea(doc, QStringLiteral("leave"), cfg.leave);
    emit sig_rspIntrusion(cfg);
}

// Reads one zone in three passes: the plain settings, the areas and the trigger links. A stream
// reader only moves forward, and collecting the param section in the first pass uses up the
// boundary list inside it, hence a new reader from the top of the document for each pass. A
// section that is not found leaves its part of the zone untouched.
void tcTankSDK::parseArea(const QString &astrDoc, const QString &astrWord, tnTank::tsIntrusionZone &asZone)
{
    {
        QXmlStreamReader r(astrDoc);
        // The reader stands at the param element itself, so the keys need no prefix. The zone
        // serves as the detection record, and its own trigger member takes the switch.
        if (tnTank::readToElement(r, astrWord) && tnTank::readToElement(r, QStringLiteral("param")))
            readDetection(tnTank::readXMLSectionToHash(r, false), QString(), asZone, asZone.trigger);
    }
    {
        QXmlStreamReader r(astrDoc);
        if (tnTank::readToElement(r, astrWord) && tnTank::readToElement(r, QStringLiteral("param")) &&
            tnTank::readToElement(r, QStringLiteral("boundary"))) {
            while (tnTank::skipToItem(r)) {
                // Merging is on here, so the corners nested in an area arrive as one text per
                // axis, which parts then splits.
                const tmValues h = tnTank::readXMLSectionToHash(r, true);
                // An item without a point count is not taken as an area, and the walk ends there
                // rather than skipping it.
                if (!h.contains(QStringLiteral("point*count")))
                    break;
                tnTank::tsIntrusionArea area;
                area.sensitivity = number(h, QStringLiteral("sensitivity"));
                area.minTime = number(h, QStringLiteral("mintime"));
                area.scale = number(h, QStringLiteral("scale"));
                const QStringList xs = parts(h.value(QStringLiteral("point_item_x")), true);
                const QStringList ys = parts(h.value(QStringLiteral("point_item_y")), true);
                // Corners are taken only when there are at least three X values. With 10 X and 9 Y
                // values n is 8, the upper limit; with 5 and 4 it is 4, so no index runs past
                // either list.
                if (xs.size() >= 3 && !ys.isEmpty()) {
                    const int n = qMin(8, qMin(xs.size(), ys.size()));
                    for (int k = 0; k < n; ++k)
                        area.points[k] = qMakePair(xs.at(k).trimmed().toInt(), ys.at(k).trimmed().toInt());
                }
                // Added even when no corners were taken, so an area keeps its place in the list.
                asZone.areas.append(area);
            }
        }
    }
    {
        QXmlStreamReader r(astrDoc);
        if (tnTank::readToElement(r, astrWord) && tnTank::readToElement(r, QStringLiteral("trigger")))
            readTriggerSection(r, asZone.trigger, QString());
    }
}

// Builds the filled block of one zone, with the given word as its element name. It is the
// counterpart of parseArea, and the words have to be the same on both sides.
QString tcTankSDK::buildAreaXml(const QString &astrWord, const tnTank::tsIntrusionZone &asZone) const
{
    const QString tmpl = QStringLiteral("<%type%>\n"
                                        "\t<param>\n"
                                        "\t\t<switch>%enable%</switch>\n"
                                        "\t\t<alarmHoldTime unit=\"s\">%holdtime%</alarmHoldTime>\n"
                                        "\t\t<boundary type=\"list\" count=\"4\"><itemType><point type=\"list\"/>"
                                        "</itemType>%areas%</boundary>\n"
                                        "\t\t<triggerAudio>%triggeraudio%</triggerAudio>\n"
                                        "\t\t<triggerWhiteLight>%triggerwlite%</triggerWhiteLight>\n"
                                        "\t\t<saveSourcePicture>%saveorgpic%</saveSourcePicture>\n"
                                        "\t\t<saveTargetPicture>%savetgtpic%</saveTargetPicture>\n") +
                         kObjectFilter + QStringLiteral("\t</param>\n\t") + paramLinkage() +
                         QStringLiteral("\n</%type%>\n");
    QString areas;
    int written = 0;
    for (const tnTank::tsIntrusionArea &a : asZone.areas) {
        QString corners;
        int n = 0;
        // The corners end at the first negative coordinate or after eight. The bound is tested
        // before the array is read, and n is left holding the number written, which the count
        // attribute needs: three corners followed by -1, -1 give a count of 3.
        for (; n < 8 && a.points[n].first >= 0 && a.points[n].second >= 0; ++n)
            corners += QStringLiteral("<item><X>%1</X><Y>%2</Y></item>").arg(a.points[n].first).arg(a.points[n].second);
        areas += QStringLiteral("<item><point type=\"list\" maxCount=\"8\" count=\"%1\">").arg(n) + corners +
                 QStringLiteral("</point></item>");
        ++written;
    }
    // The template announces four entries, so the list is padded with empty ones: two areas get
    // two blanks.
    for (; written < 4; ++written)
        areas += QStringLiteral("<item><point type=\"list\" maxCount=\"8\" count=\"0\"></point></item>");
    tmValues v = detectionValues(asZone, asZone.trigger);
    v.insert(QStringLiteral("%type%"), astrWord);
    v.insert(QStringLiteral("%areas%"), areas);
    // The link values join the same table so that one pass fills the whole template, the part from
    // paramLinkage included.
    v.unite(triggerValues(asZone.trigger, true, false));
    return fillNamed(tmpl, v);
}

// Puts all three zones into one request, so the record has to be complete: a zone left at its
// defaults is sent as such. The signal carries the finished text, not the record.
void tcTankSDK::editIntrusion(const tnTank::tsIntrusionCfg &asCfg)
{
    tmValues v;
    // Escaped because the id ends up inside a quoted attribute.
    v.insert(QStringLiteral("%chlid%"), attrEscaped(asCfg.channelId));
    // The zone blocks are already filled when they become values of the outer template, which only
    // sets their order.
    v.insert(QStringLiteral("%perimeter%"), buildAreaXml(QStringLiteral("perimeter"), asCfg.perimeter));
    v.insert(QStringLiteral("%entry%"), buildAreaXml(QStringLiteral("entry"), asCfg.entry));
    v.insert(QStringLiteral("%leave%"), buildAreaXml(QStringLiteral("leave"), asCfg.leave));
    const QString xml = requestHead() +
                        fillNamed(QStringLiteral("<content><chl id=\"%chlid%\">%perimeter%%entry%%leave%</chl></content>"), v) +
                        requestClose();
    // Logged in pieces of 256 characters; mid stops at the end of the text, so 600 characters give
    // 256, 256 and 88. Without noquote the quotes in the XML would be escaped.
    for (int i = 0; i < xml.size(); i += 256)
        qDebug().noquote() << xml.mid(i, 256);
    emit sig_reqEditIntrusion(xml);
}

// Expects a complete request as editIntrusion builds it and adds nothing to it.
void tcTankSDK::slot_editIntrusion(QString astrXML)
{
    emit sig_rspEditIntrusion(
        runEdit(QStringLiteral("editIntelAreaConfig"), astrXML, QStringLiteral("Update Intrusion failed.")));
}

// ---------------------------------------------------------------- line crossing

void tcTankSDK::requestTripwire(const QString &astrChannelId) { emit sig_reqTripwire(astrChannelId); }

// Fetches the line crossing settings of a channel. Here all parsing hangs on the content element:
// without it no section is read. The signal goes out in either case, and readError is set when the
// content was missing.
void tcTankSDK::slot_tripwire(QString astrChannelID)
{
    tnTank::tsTripwireCfg cfg;
    cfg.channelId = astrChannelID;
    const QString doc =
        queryReply(QStringLiteral("queryTripwire"), channelQuery(astrChannelID, kZoneQuery), cfg.readError);
    QXmlStreamReader r(doc);
    if (!tnTank::readToElement(r, QStringLiteral("content"))) {
        // An error already set by the query is kept.
        if (cfg.readError.isEmpty())
            cfg.readError = QStringLiteral("queryTripwire: no settings in the reply");
    } else {
        // The reader stands at content, two levels above the settings, so the flattened keys start
        // with chl_param_, and the switch is found as chl_param_switch.
        readDetection(tnTank::readXMLSectionToHash(r, false), QStringLiteral("chl_param_"), cfg, cfg.trigger);
        // The first reader has moved on through the content by now, so the lines, and after them
        // the links, get a reader of their own from the top.
        QXmlStreamReader lines(doc);
        if (tnTank::readToElement(lines, QStringLiteral("content")) && tnTank::readToElement(lines, QStringLiteral("chl")) &&
            tnTank::readToElement(lines, QStringLiteral("line"))) {
            while (tnTank::skipToItem(lines)) {
                const tmValues h = tnTank::readXMLSectionToHash(lines, true);
                // An item without a direction is not taken as a line and ends the walk.
                if (!h.contains(QStringLiteral("direction")))
                    break;
                const QString word = h.value(QStringLiteral("direction")).trimmed();
                tnTank::tsTripwireLine line;
                // Case is ignored: "RightOrTop" gives 1, "leftorbottom" gives 2, and other text,
                // such as the none written for blank lines, gives 0.
                line.direction = word.compare(QLatin1String("rightortop"), Qt::CaseInsensitive) == 0     ? 1
                                 : word.compare(QLatin1String("leftorbottom"), Qt::CaseInsensitive) == 0 ? 2
                                                                                                          : 0;
                line.sensitivity = number(h, QStringLiteral("sensitivity"));
                // The coordinates sit one level down in the start and end point elements, so their
                // keys are joined from both names.
                line.startX = number(h, QStringLiteral("startpoint_x"));
                line.startY = number(h, QStringLiteral("startpoint_y"));
                line.endX = number(h, QStringLiteral("endpoint_x"));
                line.endY = number(h, QStringLiteral("endpoint_y"));
                cfg.lines.append(line);
            }
        }
        QXmlStreamReader trig(doc);
        if (tnTank::readToElement(trig, QStringLiteral("content")) && tnTank::readToElement(trig, QStringLiteral("chl")) &&
            tnTank::readToElement(trig, QStringLiteral("trigger")))
            readTriggerSection(trig, cfg.trigger, QString());
    }
    emit sig_rspTripwire(cfg);
}

void tcTankSDK::editTripwire(const tnTank::tsTripwireCfg &asCfg)
{
    // The element order differs from the zone block, with the object filter ahead of the list and
    // the target picture before the source picture, so the two templates cannot simply be shared.
    const QString tmpl =
        QStringLiteral("<content>\n"
                       "<chl id=\"%chlid%\">\n"
                       "\t<param>\n"
                       "\t\t<switch>%enable%</switch>\n"
                       "\t\t<alarmHoldTime unit=\"s\">%holdtime%</alarmHoldTime>\n") +
        kObjectFilter +
        QStringLiteral("\t\t<line type=\"list\" count=\"4\"><itemType><direction type=\"direction\"/></itemType>"
                       "%lines%</line>\n"
                       "\t\t<triggerAudio>%triggeraudio%</triggerAudio>\n"
                       "\t\t<triggerWhiteLight>%triggerwlite%</triggerWhiteLight>\n"
                       "\t\t<saveTargetPicture>%savetgtpic%</saveTargetPicture>\n"
                       "\t\t<saveSourcePicture>%saveorgpic%</saveSourcePicture>\n"
                       "\t</param>\n\t") +
        paramLinkage() + QStringLiteral("\n</chl>\n</content>\n");
    QString lines;
    int written = 0;
    for (const tnTank::tsTripwireLine &l : asCfg.lines) {
        lines += lineItem(tnTank::directionText(l.direction), l.startX, l.startY, l.endX, l.endY);
        ++written;
    }
    // Fills the list up to the four entries the template announces: one line gets three blanks,
    // with direction none and coordinates 0.
    for (; written < 4; ++written)
        lines += lineItem(QStringLiteral("none"), 0, 0, 0, 0);
    tmValues v = detectionValues(asCfg, asCfg.trigger);
    v.insert(QStringLiteral("%chlid%"), attrEscaped(asCfg.channelId));
    v.insert(QStringLiteral("%lines%"), lines);
    v.unite(triggerValues(asCfg.trigger, true, false));
    emit sig_reqEditTripwire(requestHead() + fillNamed(tmpl, v) + requestClose());
}

void tcTankSDK::slot_editTripwire(QString astrXML)
{
    emit sig_rspEditTripwire(
        runEdit(QStringLiteral("editTripwire"), astrXML, QStringLiteral("Update Line Crossing failed.")));
}
