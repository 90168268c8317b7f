/*
 * Builds the XML requests for users and stream encoding, and turns replies into records. The
 * functions share no changing state and send nothing themselves; the caller does the exchange. The
 * builders fill named placeholders with values that are escaped or wrapped first. On the way back,
 * cleanReply prepares a raw buffer as text for the XML parsers. The channel status is different:
 * it comes as binary records, so parseChannelStatus needs the buffer as received, because removing
 * zero bytes would shift its fields.
 */
#include "tanksdkrequests.h"

#include "dvrnetsdk.h"
#include "tankhelpers.h"
#include "tanksdkxml.h"

#include <QXmlStreamReader>
#include <cstring>

namespace tnTankSdk {
namespace {

// Leaves the request element open, so whatever is built on it has to close it.
const QString kHead = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" systemType=\"NVMS-9000\" clientType=\"WEB\">");

} // namespace

QString emptyRequest() { return kHead + QStringLiteral("</request>"); }

// Some settings are fixed for a new user: enabled, with effective rights and without binding to a
// MAC address, whatever the record says about them.
QString createUserRequest(const tnTank::tsUserData &aUser)
{
    // Static, so the text is joined once, at the first call; only the filling is done per user.
    static const QString tmpl =
        kHead + QStringLiteral("<content><userName>%name%</userName><password>%password%</password>"
                               "<email>%email%</email><modifyPassword>%modify%</modifyPassword>"
                               "<authGroupId>%group%</authGroupId><bindMacSwitch>false</bindMacSwitch>"
                               "<mac><![CDATA[00:00:00:00:00:00]]></mac><enabled>true</enabled>"
                               "<authEffective>true</authEffective></content></request>");
    // The free texts go in as CDATA, so characters such as & or < in a name or password do not
    // break the markup.
    return fillNamed(tmpl, {{QStringLiteral("%name%"), tnTank::cdata(aUser.userName)},
                            {QStringLiteral("%password%"), tnTank::cdata(aUser.password)},
                            {QStringLiteral("%email%"), tnTank::cdata(aUser.email)},
                            {QStringLiteral("%modify%"), tnTank::boolText(aUser.modifyPassword)},
                            {QStringLiteral("%group%"), tnTank::cdata(aUser.authGroupId)}});
}

QString deleteUserRequest(const tnTank::tsUserData &aUser)
{
    // The declaration is written so on purpose: the device expects it.
    static const QString tmpl = QStringLiteral(
        "<?xml version: \"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" systemType=\"NVMS-9000\" "
        "clientType=\"WEB\"><condition><userIds type=\"list\"><item id=\"%id%\">%name%</item></userIds>"
        "</condition></request>");
    // The id stands in an attribute, where CDATA is not possible, so it is escaped; the name is
    // element text.
    return fillNamed(tmpl, {{QStringLiteral("%id%"), tnTank::xmlEscaped(aUser.id)},
                            {QStringLiteral("%name%"), tnTank::cdata(aUser.userName)}});
}

// Writes the encoding settings of one channel. The bits in anStreams choose which streams appear,
// and with neither bit set the item stays empty. Values whose bit is set in a stream's unread mask
// are left out, so a default in the record is not sent as if it were a real setting.
QString encodeRequest(const tnTank::tsStreamConfig &aMain, const tnTank::tsStreamConfig &aSub,
                      const QString &astrChannelId, int anStreams)
{
    // One value's attribute; a value the reply did not hold is left out.
    auto attr = [](const tnTank::tsStreamConfig &aStream, quint32 anBit, const char *apName, const char *apKey) {
        // What comes out is still a placeholder: for the sub stream's frame rate it is
        // fps="%sfps%", filled at the end.
        return (aStream.unread & anBit) ? QString()
                                        : QStringLiteral(" %1=\"%2\"").arg(QLatin1String(apName), QLatin1String(apKey));
    };
    // The main stream is spread over two elements, ae and main, and names its GOP attribute aGOP,
    // while the sub stream has one element and uses GOP. The audio and type attributes are written
    // whatever the unread mask says.
    const QString mainPart = QStringLiteral("<ae") + attr(aMain, tnTank::eVidResolution, "res", "%mres%") +
                             attr(aMain, tnTank::eVidFrameRate, "fps", "%mfps%") +
                             attr(aMain, tnTank::eVidMaxBitrate, "QoI", "%mqoi%") +
                             QStringLiteral(" audio=\"ON\" type=\"main\"") +
                             attr(aMain, tnTank::eVidBitrateType, "bitType", "%mbit%") +
                             attr(aMain, tnTank::eVidQuality, "level", "%mlevel%") + QStringLiteral("></ae><main") +
                             attr(aMain, tnTank::eVidEncoding, "enct", "%menct%") +
                             attr(aMain, tnTank::eVidGop, "aGOP", "%mgop%") + QStringLiteral(" ></main>");
    const QString subPart = QStringLiteral("<sub") + attr(aSub, tnTank::eVidResolution, "res", "%sres%") +
                            attr(aSub, tnTank::eVidFrameRate, "fps", "%sfps%") +
                            attr(aSub, tnTank::eVidMaxBitrate, "QoI", "%sqoi%") +
                            attr(aSub, tnTank::eVidBitrateType, "bitType", "%sbit%") +
                            attr(aSub, tnTank::eVidQuality, "level", "%slevel%") +
                            attr(aSub, tnTank::eVidEncoding, "enct", "%senct%") +
                            attr(aSub, tnTank::eVidGop, "GOP", "%sgop%") + QStringLiteral("></sub>");
    const QString tmpl = kHead + QStringLiteral("<content type=\"list\" total=\"1\"><item id=\"%chlid%\">") +
                         (anStreams & tnTank::eMainStream ? mainPart : QString()) +
                         (anStreams & tnTank::eSubStream ? subPart : QString()) +
                         QStringLiteral("</item></content></request>");
    // Holds the values of both streams at once; the letter in front of the name keeps them apart.
    QHash<QString, QString> v{{QStringLiteral("%chlid%"), tnTank::xmlEscaped(astrChannelId)}};
    // The seven values of one stream, under names starting with its letter.
    auto put = [&v](QChar acStream, const tnTank::tsStreamConfig &c) {
        // With the letter s and the name fps this gives %sfps%, which must match the key passed to
        // attr above.
        auto name = [acStream](const char *apName) {
            return QLatin1Char('%') + acStream + QLatin1String(apName) + QLatin1Char('%');
        };
        v.insert(name("res"), QStringLiteral("%1x%2").arg(c.width).arg(c.height));
        v.insert(name("fps"), QString::number(c.frameRate));
        v.insert(name("qoi"), QString::number(c.maxBitrate));
        v.insert(name("bit"), tnTank::bitrateTypeText(c.bitrateType));
        v.insert(name("level"), tnTank::qualityText(c.quality));
        v.insert(name("enct"), tnTank::encodingText(c.encoding).toLower());
        v.insert(name("gop"), QString::number(c.gop));
    };
    // Both streams are entered even if only one was chosen; the values of the other then have no
    // placeholder in the template.
    put(QLatin1Char('m'), aMain);
    put(QLatin1Char('s'), aSub);
    return fillNamed(tmpl, v);
}

// Cuts the buffer to the reported length, but not beyond what it holds: a length of 5000 for a
// buffer of 4096 bytes gives 4096. Zero bytes are removed wherever they stand, not only at the
// end, and then the outer white space.
QByteArray cleanReply(const QByteArray &aabBuffer, quint32 anLength)
{
    QByteArray reply = aabBuffer.left(int(qMin<quint32>(anLength, quint32(aabBuffer.size()))));
    reply.replace('\0', QByteArray());
    return reply.trimmed();
}

// Gives the users by id; if an id occurs twice, the later item replaces the earlier one.
QHash<QString, tnTank::tsUserData> parseUsers(const QByteArray &aabReply)
{
    QHash<QString, tnTank::tsUserData> users;
    QXmlStreamReader reader(aabReply);
    // Built once ahead of the loop, since it is the same for all items. Its presence decides below
    // how the group is read.
    const QString groupIdKey = tnTank::attributeKey(QStringLiteral("authGroup"), QStringLiteral("id"));
    while (tnTank::readToElement(reader, QStringLiteral("item"))) {
        const tnTank::tmSection h = tnTank::readXMLSectionToHash(reader, false);
        // Without an id there is no key to file the user under.
        if (!h.contains(QStringLiteral("item*id")))
            continue;
        tnTank::tsUserData u;
        u.id = h.value(QStringLiteral("item*id"));
        u.userName = h.value(QStringLiteral("username"));
        u.password = h.value(QStringLiteral("password"));
        u.email = h.value(QStringLiteral("email"));
        u.mac = h.value(QStringLiteral("mac"));
        u.modifyPassword = tnTank::isTrueText(h.value(QStringLiteral("modifypassword")));
        u.bindMacSwitch = tnTank::isTrueText(h.value(QStringLiteral("bindmacswitch")));
        u.authEffective = tnTank::isTrueText(h.value(QStringLiteral("autheffective")));
        // A user that comes without a group id is entered as an administrator: enabled and level
        // 1, with authGroupId left as it was created.
        if (!h.contains(groupIdKey)) {
            u.authGroup = QStringLiteral("Administrator");
            u.enabled = true;
            u.level = 1;
        } else {
            u.authGroup = h.value(QStringLiteral("authgroup"));
            u.authGroupId = h.value(groupIdKey);
            u.enabled = tnTank::isTrueText(h.value(QStringLiteral("enabled")));
            // The level follows from the group's name, ignoring case: Administrator gives 1,
            // Advanced gives 2, and other names give 4.
            u.level = u.authGroup.compare(QLatin1String("Administrator"), Qt::CaseInsensitive) == 0 ? 1
                      : u.authGroup.compare(QLatin1String("Advanced"), Qt::CaseInsensitive) == 0    ? 2
                                                                                                     : 4;
        }
        users.insert(u.id, u);
    }
    return users;
}

// Works like parseUsers, item by item, with the later of two equal ids kept.
QHash<QString, tnTank::tsUserGroup> parseGroups(const QByteArray &aabReply)
{
    QHash<QString, tnTank::tsUserGroup> groups;
    QXmlStreamReader reader(aabReply);
    while (tnTank::readToElement(reader, QStringLiteral("item"))) {
        const tnTank::tmSection h = tnTank::readXMLSectionToHash(reader, false);
        tnTank::tsUserGroup g;
        g.id = h.value(QStringLiteral("item*id"));
        g.name = h.value(QStringLiteral("name"));
        g.isDefault = tnTank::isTrueText(h.value(QStringLiteral("isdefault")));
        groups.insert(g.id, g);
    }
    return groups;
}

// The text of the first status element in the reply. An empty result can mean that there is none
// or that it is empty; text inside child elements is left out.
QString firstStatus(const QByteArray &aabReply)
{
    QXmlStreamReader reader(aabReply);
    if (!tnTank::readToElement(reader, QStringLiteral("status")))
        return QString();
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

// Reads up to anCount binary records and leaves out channels beyond anChannels.
QVector<tnTank::tsChannelStatus> parseChannelStatus(const QByteArray &aabBuffer, int anCount, int anChannels)
{
    QVector<tnTank::tsChannelStatus> out;
    // Whole division drops a partial record at the end. If ten records fit and anCount is 16, ten
    // are read; a negative count gives none.
    const int fits = aabBuffer.size() / int(sizeof(tsSdkChannelStatus));
    const int count = qBound(0, anCount, fits);
    for (int i = 0; i < count; ++i) {
        tsSdkChannelStatus rec;
        // Copied out rather than read through a cast pointer, because a byte buffer does not
        // promise the alignment the structure needs.
        std::memcpy(&rec, aabBuffer.constData() + i * int(sizeof(rec)), sizeof(rec));
        const int index = rec.channel;
        // The record counts channels from 0 and the result from 1, so with 8 channels index 7 is
        // the last one accepted.
        if (index + 1 > anChannels)
            continue;
        tnTank::tsChannelStatus s;
        s.channel = index + 1;
        s.statusFlag = rec.status == 2;
        s.online = rec.online != 0;
        // The length search stops at the size of the field, so a name that fills it without a
        // closing zero is not read past its end.
        s.name = QString::fromLatin1(rec.name, int(qstrnlen(rec.name, sizeof(rec.name))));
        // Channels without a name or with the plain name IPCamera get their number added so they
        // can be told apart: index 2 gives "Channel 3" or "IPCamera:3".
        if (s.name.isEmpty())
            s.name = QStringLiteral("Channel %1").arg(s.channel);
        else if (s.name.compare(QLatin1String("IPCamera"), Qt::CaseInsensitive) == 0)
            s.name = QStringLiteral("IPCamera:%1").arg(s.channel);
        // Puts a late record at its own place: after 0 and 2, index 1 is below the size 2 and goes
        // in between them. An index at or beyond the size is appended, so gaps are not filled and
        // a position need not equal the channel index.
        if (index < out.size())
            out.insert(index, s);
        else
            out.append(s);
    }
    return out;
}

// The code and the SDK text matter only on failure; success gives a fixed sentence.
QString modifyUserMessage(bool abOk, quint32 anCode, const QString &astrSdkText)
{
    if (abOk)
        return QStringLiteral("User updated successfully.");
    const QString message = QStringLiteral("Update user failed with error code: %1.").arg(anCode);
    // The SDK text, if there is one, follows on a second line. Both texts go into one arg call, so
    // a percent marker inside them is left alone.
    return astrSdkText.isEmpty() ? message : QStringLiteral("%1\r\n%2").arg(message, astrSdkText);
}

} // namespace tnTankSdk
