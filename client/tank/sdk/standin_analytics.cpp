// The stand-in's analytics store: per channel, the content each analytics query
// answers; an edit replaces it with the edit's content. Catalogues per recorder.
#include "sdkstandinxml.h"

#include "dvrnetsdk.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTextStream>

namespace tnSdkStandIn {
namespace {

const QHash<QString, QString> &queryOfEdit()
{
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

QString esc(const QString &astrText) { return astrText.toHtmlEscaped(); }

QString cdata(const QString &astrText)
{
    QString body = astrText;
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return QStringLiteral("<![CDATA[") + body + QStringLiteral("]]>");
}

QStringList split(const QString &astrEntry) { return astrEntry.split(QLatin1Char('\\')); }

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

tsCommandResult bad(uint32_t anError, bool abMalformed)
{
    tsCommandResult r;
    r.error = anError;
    r.malformed = abMalformed;
    return r;
}

tsChannel *channelById(tsRecorder &arRecorder, const QString &astrId)
{
    for (tsChannel &c : arRecorder.channels)
        if (!astrId.isEmpty() && c.id == astrId)
            return &c;
    return nullptr;
}

const char *const kSupports[] = {"supportVfd",      "supportVehiclePlate", "supportAOIEntry", "supportAOILeave",
                                 "supportTripwire", "supportPea",          "supportPeaTrigger", "supportIpd",
                                 "supportAvd",      "supportCdd",          "supportOsc",      "supportCpc",
                                 "supportPassLine", "supportAudioAlarmOut", "supportAutoTrack", "supportPtz"};

QString nodeList(const tsRecorder &aRecorder, const QString &astrType)
{
    QString items;
    if (astrType == QLatin1String("alarmOuts")) {
        for (const QString &e : aRecorder.alarmOuts) {
            const QStringList p = split(e);
            items += QStringLiteral("<item id=\"") + esc(p.value(0)) + QStringLiteral("\"><name>") + cdata(p.value(1)) +
                     QStringLiteral("</name><devId>") + esc(p.value(2)) + QStringLiteral("</devId><devDesc>") +
                     cdata(p.value(3)) + QStringLiteral("</devDesc></item>");
        }
    } else {
        int index = 0;
        for (const tsChannel &c : aRecorder.channels) {
            items += QStringLiteral("<item id=\"") + esc(c.id) + QStringLiteral("\"><name>") + cdata(c.name) +
                     QStringLiteral("</name><chlIndex>%1</chlIndex><chlType>digital</chlType>").arg(index++);
            for (const char *s : kSupports)
                items += QStringLiteral("<%1>%2</%1>")
                             .arg(QLatin1String(s), c.supports.contains(QLatin1String(s)) ? QStringLiteral("true")
                                                                                            : QStringLiteral("false"));
            items += QStringLiteral("<protocolType>TVT</protocolType></item>");
        }
    }
    return QStringLiteral("<content type=\"list\">") + items + QStringLiteral("</content>");
}

} // namespace

tsCommandResult runAnalytics(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest,
                             bool *apHandled)
{
    *apHandled = true;
    static const QRegularExpression colonDecl(QStringLiteral("^\\s*<\\?xml version:\\s*\"1\\.0\"[^?]*\\?>"));
    QString text = astrRequest;
    text.replace(colonDecl, QString());
    QDomDocument doc;
    if (!doc.setContent(text))
        return bad(NET_SDK_ERR_PARAMETER, true);
    const QDomElement root = doc.documentElement();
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
        return answer(QStringLiteral("success"), c->analytics.value(astrCommand));
    }
    if (queryOfEdit().contains(astrCommand)) {
        const QDomElement content = root.firstChildElement(QStringLiteral("content"));
        tsChannel *c = channelById(arRecorder, content.firstChildElement(QStringLiteral("chl")).attribute(QStringLiteral("id")));
        if (!c)
            return answer(QStringLiteral("fail"), QString());
        QString stored;
        QTextStream out(&stored);
        content.save(out, -1);
        out.flush();
        c->analytics.insert(queryOfEdit().value(astrCommand), stored);
        return answer(arRecorder.editStatus, QString());
    }
    *apHandled = false;
    return tsCommandResult();
}

} // namespace tnSdkStandIn
