/*
 * Runs a Python peer as the recorder and, when authentication is asked for, lighttpd in front of
 * it. The processes and this class talk through files in one temporary directory: the
 * configuration is written here, while requests.log and access.log are read back and parsed on
 * each query. Routes and extra keys are kept in memory, and every change writes the whole
 * configuration anew. start() has to succeed before port() gives a usable number.
 */
#include "faketankserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

namespace {
const QString kLighttpd = QStringLiteral("/usr/sbin/lighttpd");
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kScript = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/tank_peer.py");

bool writeFile(const QString &astrPath, const QByteArray &aabData)
{
    QFile f(astrPath);
    // True only if every byte was accepted; a partial write counts as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(aabData) == aabData.size();
}

QByteArray readFile(const QString &astrPath)
{
    QFile f(astrPath);
    // A file that cannot be opened reads as empty, so the log queries then return empty lists.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

QString tcFakeTankServer::missing(teAuth aeAuth)
{
    // Without authentication lighttpd's place holds an empty string, which the loop skips. The
    // first absent path is returned, even if several are absent.
    for (const QString &s : {kPython, kScript, aeAuth == eNoAuth ? QString() : kLighttpd})
        if (!s.isEmpty() && !QFileInfo::exists(s))
            return s;
    return QString();
}

bool tcFakeTankServer::start(teAuth aeAuth, const QString &astrUser, const QString &astrPassword)
{
    if (!mDir.isValid() || !available(aeAuth))
        return false;
    // Configuration and log must exist before the peer starts, as their paths are handed to it on
    // the command line. Routes set before start() are included.
    writeConfig();
    writeFile(mDir.filePath("requests.log"), {});
    if (!mPeer.start(kPython,
                     {kScript, "--config", mDir.filePath("tank.json"), "--log", mDir.filePath("requests.log")},
                     QStringLiteral("PORT")))
        return false;
    // Text that is not a number converts to 0, which the next check treats as a failed start.
    const quint16 peerPort = quint16(mPeer.readyText().toUInt());
    if (!peerPort)
        return false;
    mbLighttpd = aeAuth != eNoAuth;
    if (!mbLighttpd) {
        mnPort = peerPort;
        return true;
    }
    const QString realm = QStringLiteral("tank realm");
    // An htdigest entry holds the MD5 of user:realm:password. The realm here must equal the one in
    // auth.require below, or no login can match.
    const QByteArray ha1 = QCryptographicHash::hash(QStringLiteral("%1:%2:%3").arg(astrUser, realm, astrPassword).toUtf8(),
                                                    QCryptographicHash::Md5)
                               .toHex();
    writeFile(mDir.filePath("users"), astrUser.toUtf8() + ":" + realm.toUtf8() + ":" + ha1 + "\n");
    writeFile(mDir.filePath("access.log"), {});
    QDir().mkpath(mDir.filePath("www"));
    // The port has to be known before lighttpd starts because it is written into its
    // configuration.
    mnPort = cqFreeLoopbackPort();
    const QString method = aeAuth == eDigest ? QStringLiteral("digest") : QStringLiteral("basic");
    // Each arg() call fills the lowest-numbered markers left, so the order of the calls matters:
    // directory, own port, then method and realm together, then the peer's port. The "%m %U %s" of
    // the log format has no digits and passes through untouched. Basic logins are checked against
    // the same htdigest file.
    const QString conf =
        QStringLiteral(
            "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_proxy\", \"mod_accesslog\")\n"
            "server.document-root = \"%1/www\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = %2\n"
            "server.errorlog = \"%1/error.log\"\n"
            "server.feature-flags += (\"server.h2proto\" => \"disable\")\n"
            "accesslog.filename = \"%1/access.log\"\n"
            "accesslog.format = \"%m %U %s\"\n"
            "auth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"%1/users\"\n"
            "auth.require = ( \"/\" => (\"method\" => \"%3\", \"algorithm\" => \"MD5\", "
            "\"realm\" => \"%4\", \"require\" => \"valid-user\") )\n"
            "proxy.server = ( \"\" => ( ( \"host\" => \"127.0.0.1\", \"port\" => %5 ) ) )\n")
            .arg(mDir.path())
            .arg(mnPort)
            .arg(method, realm)
            .arg(peerPort);
    writeFile(mDir.filePath("lighttpd.conf"), conf.toUtf8());
    // "-D" keeps lighttpd in the foreground, so the started process is the server itself and
    // stop() can end it.
    if (!mLighttpd.start(kLighttpd, {"-D", "-f", mDir.filePath("lighttpd.conf")}))
        return false;
    // Waiting for the port keeps a test's first request from arriving before lighttpd listens.
    return mLighttpd.waitForPort(mnPort);
}

void tcFakeTankServer::stop()
{
    mLighttpd.stop();
    mPeer.stop();
}

void tcFakeTankServer::setRoute(const QString &astrPath, int anStatus, const QByteArray &aabBody,
                                const QString &astrContentType)
{
    // JSON strings cannot carry arbitrary bytes, so the body travels as hex: "OK" becomes "4f4b".
    setRoute(astrPath, QJsonObject{{"status", anStatus},
                                   {"body_hex", QString::fromLatin1(aabBody.toHex())},
                                   {"content_type", astrContentType}});
}

void tcFakeTankServer::setRoute(const QString &astrPath, const QJsonObject &aRoute)
{
    mRoutes.insert(astrPath, aRoute);
    writeConfig();
}

void tcFakeTankServer::removeRoute(const QString &astrPath)
{
    mRoutes.remove(astrPath);
    writeConfig();
}

void tcFakeTankServer::setConfigValue(const QString &astrKey, const QJsonValue &aValue)
{
    mExtra.insert(astrKey, aValue);
    writeConfig();
}

void tcFakeTankServer::writeConfig()
{
    // The extra keys go in first, so "routes" or "default" given to setConfigValue() is
    // overwritten by the two inserts below.
    QJsonObject cfg = mExtra;
    cfg.insert("routes", mRoutes);
    cfg.insert("default", QJsonObject{{"status", 200}, {"body", "<config/>"}});
    // Written aside and renamed, so the peer never reads half a file.
    const QString tmp = mDir.filePath("tank.json.new");
    writeFile(tmp, QJsonDocument(cfg).toJson());
    ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(mDir.filePath("tank.json")).constData());
}

QList<tsTankRequest> tcFakeTankServer::requests() const
{
    QList<tsTankRequest> out;
    for (const QByteArray &line : readFile(mDir.filePath("requests.log")).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The piece after the last newline and any line that is not complete JSON parse to an
        // empty object and are dropped. Entries marked "gone" are left out of the result too.
        if (o.isEmpty() || o.value("gone").toBool())
            continue;
        tsTankRequest r;
        r.method = o.value("method").toString();
        r.path = o.value("path").toString();
        r.body = QByteArray::fromHex(o.value("body_hex").toString().toLatin1());
        r.contentType = o.value("content_type").toString();
        r.authorization = o.value("authorization").toString();
        r.time = o.value("time").toDouble();
        out << r;
    }
    return out;
}

void tcFakeTankServer::open(const QString &astrName) const { writeFile(gate(astrName), {}); }

QList<tsTankAccess> tcFakeTankServer::accessLog() const
{
    QList<tsTankAccess> out;
    if (!mbLighttpd)
        return out;
    for (const QByteArray &line : readFile(mDir.filePath("access.log")).split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // The log format writes three fields, so "GET /GetDeviceInfo 200" is taken, while the
        // empty piece after the last newline is not.
        if (parts.size() != 3)
            continue;
        // Dropping the leading "/" makes the path comparable with tsTankRequest::path.
        out << tsTankAccess{QString::fromLatin1(parts[0]), QString::fromLatin1(parts[1]).mid(1), parts[2].toInt()};
    }
    return out;
}

void tcFakeTankServer::clearLogs()
{
    writeFile(mDir.filePath("requests.log"), {});
    // access.log is created only when lighttpd runs, so it is not touched otherwise.
    if (mbLighttpd)
        writeFile(mDir.filePath("access.log"), {});
}

QByteArray tcFakeTankServer::deviceInfo(int anChannels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">\n<deviceInfo>\n"
           "<deviceName type=\"string\"><![CDATA[NVR]]></deviceName>\n<chlMaxCount type=\"uint32\">" +
           QByteArray::number(anChannels) + "</chlMaxCount>\n<softwareVersion>2.1</softwareVersion>\n"
           "</deviceInfo>\n</config>\n";
}

QByteArray tcFakeTankServer::portConfig(int anRtspPort, int anNetPort)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">\n<portConfig>\n"
           "<httpPort type=\"uint16\">80</httpPort>\n<netPort type=\"uint16\">" +
           QByteArray::number(anNetPort) + "</netPort>\n<rtspPort type=\"uint16\">" + QByteArray::number(anRtspPort) +
           "</rtspPort>\n</portConfig>\n</config>\n";
}

void tcFakeTankServer::serveChannels(int anChannels, int anRtspPort, const QJsonObject &aRecordings)
{
    // The names follow the 1-based channel numbers: two channels give C1 and C2, which
    // channelList() numbers 1 and 2.
    QStringList names;
    for (int ch = 1; ch <= anChannels; ++ch)
        names << QStringLiteral("C%1").arg(ch);
    setRoute("GetDeviceInfo", 200, deviceInfo(anChannels));
    setRoute("GetPortConfig", 200, portConfig(anRtspPort, 6036));
    setRoute("GetChannelList", 200, channelList(names));
    setConfigValue("time_zone", QStringLiteral("UTC0"));
    setConfigValue("daylight", false);
    setConfigValue("recordings", aRecordings);
    // Comes last, so the test starts counting requests from empty logs. Call it after start(),
    // which decides whether there is an access log to clear.
    clearLogs();
}

QByteArray tcFakeTankServer::channelList(const QStringList &alNames)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">\n"
                     "<status>ok</status>\n";
    // Names are escaped because they stand in an attribute: "A&B" is sent as "A&amp;B". The item's
    // text is the channel number, one more than the list index.
    for (int i = 0; i < alNames.size(); ++i)
        out += "<item name=\"" + alNames[i].toHtmlEscaped().toUtf8() + "\">" + QByteArray::number(i + 1) + "</item>\n";
    return out + "</config>\n";
}

QByteArray tcFakeTankServer::streamCaps()
{
    // The frame rate limit belongs to each resolution. The settings in videoStreamConfig() fit
    // these limits: main 1280x720 at 20 of 30, sub 352x240 at 10 of 15.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><streamCaps>"
           "<item id=\"0\"><resolution type=\"list\"><item maxFrameRate=\"25\">1920x1080</item>"
           "<item maxFrameRate=\"30\">1280x720</item></resolution></item>"
           "<item id=\"1\"><resolution type=\"list\"><item maxFrameRate=\"30\">704x480</item>"
           "<item maxFrameRate=\"15\">352x240</item></resolution></item></streamCaps></config>";
}

QByteArray tcFakeTankServer::videoStreamConfig(int anMainBitrate)
{
    // Only the main bitrate varies. It is written as given, with no check against the stated 64 to
    // 8192, so a test can also send a value out of range.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><streams type=\"list\">"
           "<item id=\"0\"><name>main streamType=main</name><resolution>1280x720</resolution><frameRate>20</frameRate>"
           "<bitrateType>CBR</bitrateType><maxBitrate Min=\"64\" Max=\"8192\">" +
           QByteArray::number(anMainBitrate) +
           "</maxBitrate><encodeType>H264</encodeType><GOP Min=\"1\" Max=\"100\">50</GOP><quality>Higher</quality>"
           "</item><item id=\"1\"><name>sub streamType=sub</name><resolution>352x240</resolution>"
           "<frameRate>10</frameRate><bitrateType>VBR</bitrateType><maxBitrate Min=\"32\" Max=\"2048\">512</maxBitrate>"
           "<encodeType>H265</encodeType><GOP Min=\"1\" Max=\"60\">30</GOP><quality>lowest</quality></item>"
           "</streams></config>";
}

QByteArray tcFakeTankServer::imageConfig(int anBright)
{
    // Scales differ: brightness and hue run to 255, contrast and saturation to 100. A client that
    // converts to percent should turn hue 200 into about 78 but leave contrast 40 as it is.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><image><bright Min=\"0\" Max=\"255\">" +
           QByteArray::number(anBright) +
           "</bright><contrast Min=\"0\" Max=\"100\">40</contrast><hue Min=\"0\" Max=\"255\">200</hue>"
           "<saturation Min=\"0\" Max=\"100\">60</saturation></image></config>";
}
