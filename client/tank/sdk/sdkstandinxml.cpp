/*
 * Runs a recorder's XML commands: a request is parsed, a handler is chosen by command name, and
 * the outcome comes back as a reply document or an error code. The list commands turn the
 * recorder's users and groups into XML, while the others change the recorder passed in. Each
 * changing handler here finishes its checks before it stores anything, so a refused request leaves
 * users and channel settings as they were. Refusals carry a reason in words; requests that cannot
 * be parsed are marked as malformed instead. Commands without a handler here are offered to the
 * analytics code before they are rejected.
 */
#include "sdkstandinxml.h"

#include "dvrnetsdk.h"

#include <QDomDocument>
#include <QRegularExpression>

namespace tnSdkStandIn {
namespace {

// A closing mark inside the text would end the section early. It is split so that its two brackets
// end one section and its angle bracket starts the next; a parser joins them back into the
// original text.
QString cdataOf(const QString &astrText)
{
    QString body = astrText;
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return QStringLiteral("<![CDATA[") + body + QStringLiteral("]]>");
}

QString boolWord(bool abValue) { return abValue ? QStringLiteral("true") : QStringLiteral("false"); }

// Both arguments go in as they are, so the content must already be well-formed XML with its values
// escaped.
QByteArray response(const QString &astrStatus, const QString &astrContent = QString())
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><status>") + astrStatus +
                   QStringLiteral("</status>");
    if (!astrContent.isNull())
        text += astrContent;
    text += QStringLiteral("</response>");
    return text.toUtf8();
}

tsCommandResult succeeded(const QString &astrContent = QString())
{
    tsCommandResult r;
    r.ok = true;
    r.reply = response(QStringLiteral("success"), astrContent);
    return r;
}

// abMalformed separates a request that could not be parsed from a command that is not supported.
// No reason text is set in either case.
tsCommandResult failed(uint32_t anError, bool abMalformed = false)
{
    tsCommandResult r;
    r.error = anError;
    r.malformed = abMalformed;
    return r;
}

// Parses a request; the declaration written "version:" is taken as the ordinary one.
bool parseRequest(const QString &astrRequest, QDomElement *apRoot)
{
    // That spelling is not valid XML and would make the parser fail. The whole declaration is
    // removed, which is harmless because a declaration is optional and the text is already
    // decoded.
    static const QRegularExpression colonDecl(QStringLiteral("^\\s*<\\?xml version:\\s*\"1\\.0\"[^?]*\\?>"));
    QString text = astrRequest;
    text.replace(colonDecl, QString());
    QDomDocument doc;
    if (!doc.setContent(text))
        return false;
    *apRoot = doc.documentElement();
    // A well-formed document with another root element is refused as well, and the caller reports
    // it as malformed.
    return apRoot->tagName() == QLatin1String("request");
}

// A missing element reads as empty text, so callers cannot tell it from an empty one.
QString childText(const QDomElement &aParent, const QString &astrName)
{
    return aParent.firstChildElement(astrName).text();
}

// The default applies only when the element is missing. One that is present but holds anything
// other than "true", such as "1" or nothing, is false.
bool childBool(const QDomElement &aParent, const QString &astrName, bool abDefault)
{
    const QDomElement e = aParent.firstChildElement(astrName);
    return e.isNull() ? abDefault : e.text().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

tsCommandResult refused(uint32_t anError, const QString &astrWhy) { return refusal(anError, astrWhy); }

// Yields 1, 2 or 4, the values isRightsLevel accepts. A group with any other name gets 4.
int levelOfGroup(const QString &astrName)
{
    if (astrName.compare(QLatin1String("Administrator"), Qt::CaseInsensitive) == 0)
        return 1;
    return astrName.compare(QLatin1String("Advanced"), Qt::CaseInsensitive) == 0 ? 2 : 4;
}

// The pointer leads into the recorder's own list, so it holds only until the groups change.
const tsGroup *groupById(const tsRecorder &aRecorder, const QString &astrId)
{
    for (const tsGroup &g : aRecorder.groups)
        if (g.id == astrId)
            return &g;
    return nullptr;
}

QString userList(const tsRecorder &aRecorder)
{
    QString items;
    for (const tsUser &u : aRecorder.users) {
        const tsGroup *group = groupById(aRecorder, u.groupId);
        // A user without a group id is the administrator, listed with that group name and no id;
        // deleteUser relies on the same mark. A group id that matches no group is still written,
        // with an empty name.
        const QString authGroup =
            u.groupId.isEmpty() ? QStringLiteral("<authGroup>%1</authGroup>").arg(cdataOf(QStringLiteral("Administrator")))
                                : QStringLiteral("<authGroup id=\"%1\">%2</authGroup>")
                                      .arg(u.groupId.toHtmlEscaped(), cdataOf(group ? group->name : QString()));
        // Ids stand in attributes and are HTML-escaped, while free text goes into CDATA sections.
        items += QStringLiteral("<item id=\"") + u.id.toHtmlEscaped() + QStringLiteral("\"><userName>") +
                 cdataOf(u.name) + QStringLiteral("</userName><email>") + cdataOf(u.email) +
                 QStringLiteral("</email>") + authGroup + QStringLiteral("<enabled>") + boolWord(u.enabled) +
                 QStringLiteral("</enabled><modifyPassword>") + boolWord(u.modifyPassword) +
                 QStringLiteral("</modifyPassword><bindMacSwitch>") + boolWord(u.bindMac) +
                 QStringLiteral("</bindMacSwitch><mac>") + cdataOf(u.mac) + QStringLiteral("</mac><authEffective>") +
                 boolWord(u.authEffective) + QStringLiteral("</authEffective></item>");
    }
    // The total is filled in before the items are joined on, so a "%1" inside a user's name is not
    // taken for a placeholder.
    return QStringLiteral("<content type=\"list\" total=\"%1\">").arg(aRecorder.users.size()) + items +
           QStringLiteral("</content>");
}

QString groupList(const tsRecorder &aRecorder)
{
    QString items;
    for (const tsGroup &g : aRecorder.groups)
        items += QStringLiteral("<item id=\"") + g.id.toHtmlEscaped() + QStringLiteral("\"><name>") + cdataOf(g.name) +
                 QStringLiteral("</name><isDefault>") + boolWord(g.isDefault) + QStringLiteral("</isDefault></item>");
    return QStringLiteral("<content type=\"list\" total=\"%1\">").arg(aRecorder.groups.size()) + items +
           QStringLiteral("</content>");
}

// Starts one above the number of users and counts on past ids in use, which deletions make
// necessary. With three users left, one of them holding number 4, the search starts at 4 and
// returns the id for 5. The number is written as eight hex digits.
QString newUserId(const tsRecorder &aRecorder)
{
    for (int n = aRecorder.users.size() + 1;; ++n) {
        const QString id = QStringLiteral("{%1-0000-0000-0000-00000000beef}").arg(n, 8, 16, QLatin1Char('0'));
        bool used = false;
        for (const tsUser &u : aRecorder.users)
            used = used || u.id == id;
        if (!used)
            return id;
    }
}

tsCommandResult createUser(tsRecorder &arRecorder, const QDomElement &aRoot)
{
    const QDomElement content = aRoot.firstChildElement(QStringLiteral("content"));
    tsUser user;
    user.name = childText(content, QStringLiteral("userName"));
    user.password = childText(content, QStringLiteral("password"));
    user.email = childText(content, QStringLiteral("email"));
    user.groupId = childText(content, QStringLiteral("authGroupId"));
    user.modifyPassword = childBool(content, QStringLiteral("modifyPassword"), false);
    user.bindMac = childBool(content, QStringLiteral("bindMacSwitch"), false);
    user.mac = childText(content, QStringLiteral("mac"));
    // A new user is enabled and has effective rights unless the request says otherwise, whereas
    // the password change and MAC binding flags above default to off.
    user.enabled = childBool(content, QStringLiteral("enabled"), true);
    user.authEffective = childBool(content, QStringLiteral("authEffective"), true);
    if (user.name.isEmpty())
        return refused(NET_SDK_ERR_PARAMETER, QStringLiteral("empty user name"));
    if (user.password.isEmpty())
        return refused(NET_SDK_ERR_PARAMETER, QStringLiteral("empty password"));
    // Names are compared with case, so "Guest" and "guest" can both exist.
    for (const tsUser &u : arRecorder.users)
        if (u.name == user.name)
            return refused(NET_SDK_ERR_USER_EXISTS, user.name);
    // The group must be found before the user is stored, because the rights level comes from its
    // name and not from the request.
    const tsGroup *group = groupById(arRecorder, user.groupId);
    if (!group)
        return refused(NET_SDK_ERR_OUT_OF_RANGE, QStringLiteral("unknown rights group \"%1\"").arg(user.groupId));
    user.level = levelOfGroup(group->name);
    // Chosen before the append, so the new user's own entry plays no part in the search for a free
    // id.
    user.id = newUserId(arRecorder);
    arRecorder.users.append(user);
    return succeeded();
}

tsCommandResult deleteUser(tsRecorder &arRecorder, const QDomElement &aRoot)
{
    // Only the first item of the list is read, so one request deletes at most one user.
    const QDomElement item = aRoot.firstChildElement(QStringLiteral("condition"))
                                 .firstChildElement(QStringLiteral("userIds"))
                                 .firstChildElement(QStringLiteral("item"));
    const QString id = item.attribute(QStringLiteral("id"));
    for (int i = 0; i < arRecorder.users.size(); ++i) {
        // A request without an id yields an empty string, which must not match a user whose id is
        // empty too.
        if (arRecorder.users[i].id == id && !id.isEmpty()) {
            if (arRecorder.users[i].groupId.isEmpty())
                return refused(NET_SDK_ERR_PARAMETER, QStringLiteral("the administrator cannot be deleted"));
            // Removing shifts the later entries down, which does no harm here because the loop is
            // left at once.
            arRecorder.users.removeAt(i);
            return succeeded();
        }
    }
    return refused(NET_SDK_ERR_NO_USER, id);
}

// One stream's settings as a request names them: an attribute left out keeps its setting.
tsEncode requested(const tsEncode &aNow, const QDomElement &aValues, const QDomElement &aCoding, const char *apGop)
{
    // Works on a copy, so the caller can check the merged settings before it stores them.
    tsEncode e = aNow;
    auto text = [](const QDomElement &aElement, const char *apName, QString &arValue) {
        if (aElement.hasAttribute(QLatin1String(apName)))
            arValue = aElement.attribute(QLatin1String(apName));
    };
    auto number = [](const QDomElement &aElement, const char *apName, int &arValue) {
        if (!aElement.hasAttribute(QLatin1String(apName)))
            return;
        bool ok = false;
        const int v = aElement.attribute(QLatin1String(apName)).toInt(&ok);
        // Text that is no number becomes -1 instead of keeping the old setting. A frame rate of
        // "abc" is thus refused by the range check in encodeProblem, not silently ignored.
        arValue = ok ? v : -1;
    };
    text(aValues, "res", e.res);
    number(aValues, "fps", e.fps);
    number(aValues, "QoI", e.qoi);
    text(aValues, "bitType", e.bitType);
    text(aValues, "level", e.level);
    text(aCoding, "enct", e.enct);
    number(aCoding, apGop, e.gop);
    if (aValues.hasAttribute(QStringLiteral("audio")))
        e.audio = aValues.attribute(QStringLiteral("audio"));
    return e;
}

// Why one stream's settings are outside the channel's capabilities; empty when they are not.
QString encodeProblem(const QString &astrStream, const tsEncodeCaps &aCaps, const tsEncode &aEncode)
{
    // Resolutions must match an offered one exactly, including case. Settings the request left out
    // are checked too, since the values here are already merged with the current ones.
    if (!aCaps.resolutions.contains(aEncode.res))
        return QStringLiteral("%1 resolution \"%2\" not offered").arg(astrStream, aEncode.res);
    if (aEncode.fps < 1 || aEncode.fps > aCaps.maxFps)
        return QStringLiteral("%1 frame rate %2 outside 1..%3").arg(astrStream).arg(aEncode.fps).arg(aCaps.maxFps);
    if (aEncode.qoi < aCaps.minBitrate || aEncode.qoi > aCaps.maxBitrate)
        return QStringLiteral("%1 bit rate %2 outside %3..%4")
            .arg(astrStream)
            .arg(aEncode.qoi)
            .arg(aCaps.minBitrate)
            .arg(aCaps.maxBitrate);
    // Only the requested name is lowered, so the capabilities must list encodings in lower case:
    // "H264" matches "h264". The stored setting keeps the spelling of the request.
    if (!aCaps.encodings.contains(aEncode.enct.toLower()) || aEncode.enct.isEmpty())
        return QStringLiteral("%1 encoding \"%2\" not offered").arg(astrStream, aEncode.enct);
    return QString();
}

tsCommandResult editEncode(tsRecorder &arRecorder, const QDomElement &aRoot)
{
    const QDomElement item =
        aRoot.firstChildElement(QStringLiteral("content")).firstChildElement(QStringLiteral("item"));
    const QString id = item.attribute(QStringLiteral("id"));
    for (tsChannel &ch : arRecorder.channels) {
        if (ch.id != id || id.isEmpty())
            continue;
        const QDomElement ae = item.firstChildElement(QStringLiteral("ae"));
        const QDomElement main = item.firstChildElement(QStringLiteral("main"));
        const QDomElement sub = item.firstChildElement(QStringLiteral("sub"));
        if (!ch.hasSub && !sub.isNull())
            return refused(NET_SDK_ERR_PARAMETER, QStringLiteral("channel has no sub stream"));
        // A request must carry each stream the channel has, even if it changes only one. Single
        // attributes may be left out, whole elements may not.
        if (ae.isNull() || main.isNull() || (ch.hasSub && sub.isNull()))
            return refused(NET_SDK_ERR_PARAMETER, QStringLiteral("incomplete settings"));
        // The main stream is spread over two elements: its values are in "ae", its encoding and
        // "aGOP" in "main". The sub stream has everything in one element, which is why that
        // element is passed twice.
        const tsEncode newMain = requested(ch.main, ae, main, "aGOP");
        const tsEncode newSub = ch.hasSub ? requested(ch.sub, sub, sub, "GOP") : ch.sub;
        QString problem = encodeProblem(QStringLiteral("main"), ch.mainCaps, newMain);
        if (problem.isEmpty() && ch.hasSub)
            problem = encodeProblem(QStringLiteral("sub"), ch.subCaps, newSub);
        if (!problem.isEmpty())
            return refused(NET_SDK_ERR_UNSUPPORTED, problem);
        // Reached only when both streams passed, so a bad sub stream also keeps the main stream
        // from changing.
        ch.main = newMain;
        if (ch.hasSub) {
            ch.sub = newSub;
            // No audio setting is kept for the sub stream, so one named in the request is dropped.
            ch.sub.audio.clear();
        }
        return succeeded();
    }
    return refused(NET_SDK_ERR_NOT_FOUND, QStringLiteral("no channel \"%1\"").arg(id));
}

} // namespace

tsCommandResult refusal(uint32_t anError, const QString &astrWhy)
{
    tsCommandResult r;
    r.error = anError;
    r.why = astrWhy;
    return r;
}

bool isRightsLevel(int anLevel) { return anLevel == 1 || anLevel == 2 || anLevel == 4; }

// Takes no lock on the recorder, which it may change, so the caller has to keep other threads away
// from it. Command names are matched with case.
tsCommandResult runCommand(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest)
{
    // Stored before parsing, so malformed and unsupported requests are kept as well. Each command
    // name holds only its latest request.
    arRecorder.lastRequests.insert(astrCommand, astrRequest);
    QDomElement root;
    if (!parseRequest(astrRequest, &root))
        return failed(NET_SDK_ERR_PARAMETER, true);
    if (astrCommand == QLatin1String("queryUserList"))
        return succeeded(userList(arRecorder));
    if (astrCommand == QLatin1String("queryAuthGroupList"))
        return succeeded(groupList(arRecorder));
    if (astrCommand == QLatin1String("createUser"))
        return createUser(arRecorder, root);
    if (astrCommand == QLatin1String("delUser"))
        return deleteUser(arRecorder, root);
    if (astrCommand == QLatin1String("editNodeEncodeInfo"))
        return editEncode(arRecorder, root);
    bool handled = false;
    // Gets the request as text, not the parsed root. The result counts only when handled was set;
    // otherwise the command is unknown and fails below without the malformed mark.
    const tsCommandResult analytics = runAnalytics(arRecorder, astrCommand, astrRequest, &handled);
    if (handled)
        return analytics;
    return failed(NET_SDK_ERR_COMMAND);
}

} // namespace tnSdkStandIn
