#include "lighttpdpeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {
const char *kLighttpd = "/usr/sbin/lighttpd";

// Builds the auth.require line for one socket block. The path entries go in ahead of "/", which is
// a prefix of every path, so a specific rule is met before the general one.
// requireUser("/private", "bob") becomes "/peer.py/private" with "user=bob".
QString authBlock(tcLighttpdPeer::teAuth aeAuth, const QList<QPair<QString, QString>> &alPathUsers)
{
    // Without a method the block gets no auth line at all, so the path rules do not apply on such
    // a listener either.
    if (aeAuth == tcLighttpdPeer::eAuthNone)
        return QString();
    const char *method = aeAuth == tcLighttpdPeer::eAuthDigest ? "digest" : "basic";
    const QString entry = QStringLiteral("\"%1\" => (\"method\" => \"%2\", \"algorithm\" => \"MD5\", "
                                         "\"realm\" => \"cq realm\", \"require\" => \"%3\")");
    QStringList entries;
    // Paths are matched after the rewrite to the peer script.
    for (const auto &pathUser : alPathUsers)
        entries << entry.arg(QStringLiteral("/peer.py") + pathUser.first, QLatin1String(method),
                             QStringLiteral("user=") + pathUser.second);
    // Any account of the users file passes here, so a path without an entry of its own is open to
    // each of them.
    entries << entry.arg(QStringLiteral("/"), QLatin1String(method), QStringLiteral("valid-user"));
    return QStringLiteral("  auth.require = ( %1 )\n").arg(entries.join(QStringLiteral(", ")));
}
} // namespace

QString tcLighttpdPeer::missing()
{
    for (const char *file :
         {kLighttpd, "/usr/lib/lighttpd/mod_openssl.so", "/usr/lib/lighttpd/mod_cgi.so", "/usr/bin/python3"})
        if (!QFile::exists(QLatin1String(file)))
            return QLatin1String(file);
    return QString();
}

// Ports are probed and given up again, not held, so a number can come back a second time. The call
// then starts over until the port differs from the main port and from those of the earlier
// listeners.
quint16 tcLighttpdPeer::addListener(teAuth aeAuth, const QString &astrPemFile)
{
    // lighttpd binds server.port besides the socket blocks, so it needs a number that no listener
    // has. It is drawn once and kept for the later calls.
    if (!mnMainPort)
        mnMainPort = cqFreeLoopbackPort();
    const quint16 port = cqFreeLoopbackPort();
    if (port == mnMainPort)
        return addListener(aeAuth, astrPemFile);
    for (const tsListener &l : qAsConst(mlListeners))
        if (l.port == port)
            return addListener(aeAuth, astrPemFile);
    mlListeners.append({aeAuth, astrPemFile, port});
    return port;
}

void tcLighttpdPeer::setUser(const QString &astrUser, const QString &astrPassword)
{
    mstrUser = astrUser;
    mstrPassword = astrPassword;
}

void tcLighttpdPeer::addUser(const QString &astrUser, const QString &astrPassword)
{
    mlMoreUsers.append({astrUser, astrPassword});
}

// The prefix is the path as the client asks for it, with its leading slash. The user must also be
// known through setUser() or addUser(), or no login can satisfy the rule.
void tcLighttpdPeer::requireUser(const QString &astrPathPrefix, const QString &astrUser)
{
    mlPathUsers.append({astrPathPrefix, astrUser});
}

bool tcLighttpdPeer::writeState(const QString &astrName, const QByteArray &aabData) const
{
    QFile f(QDir(mDir.path()).filePath(astrName));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(aabData) == aabData.size();
}

// A log that does not exist reads as no requests, which is why clearRequestLog() can simply remove
// the file.
QStringList tcLighttpdPeer::requestLog() const
{
    QFile f(QDir(mDir.path()).filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tcLighttpdPeer::clearRequestLog() const
{
    QFile::remove(QDir(mDir.path()).filePath(QStringLiteral("requests.log")));
}

bool tcLighttpdPeer::start(const QString &astrPeerScript)
{
    if (!mDir.isValid() || mlListeners.isEmpty())
        return false;
    const QDir dir(mDir.path());
    const QString www = dir.filePath(QStringLiteral("www"));
    if (!QDir().mkpath(www))
        return false;
    // QFile::copy() does not overwrite, so a script left by an earlier start() has to go first.
    QFile::remove(www + QStringLiteral("/peer.py"));
    if (!QFile::copy(astrPeerScript, www + QStringLiteral("/peer.py")))
        return false;
    QByteArray users;
    QList<QPair<QString, QString>> accounts{{mstrUser, mstrPassword}};
    accounts << mlMoreUsers;
    for (const auto &account : qAsConst(accounts)) {
        // The htdigest file holds MD5(user:realm:password) in hex, not the password. The realm is
        // part of the hash, so it must stay the same text here, in the line below and in
        // authBlock(), or every login fails.
        const QByteArray ha1 = QCryptographicHash::hash((account.first + QStringLiteral(":cq realm:") + account.second).toUtf8(),
                                                        QCryptographicHash::Md5)
                                   .toHex();
        users += account.first.toUtf8() + ":cq realm:" + ha1 + "\n";
    }
    if (!writeState(QStringLiteral("users"), users))
        return false;

    // The rewrite sends each path to the script: "/a/b?x=1" becomes "/peer.py/a/b?x=1", which CGI
    // splits into PATH_INFO "/a/b" and QUERY_STRING "x=1".
    QString conf = QStringLiteral("server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\", \"mod_openssl\", \"mod_rewrite\")\n"
                                  "server.document-root = \"%1\"\n"
                                  "server.bind = \"127.0.0.1\"\n"
                                  "server.port = %2\n"
                                  "server.errorlog = \"%3/error.log\"\n"
                                  "server.feature-flags += (\"server.h2proto\" => \"disable\")\n"
                                  "auth.backend = \"htdigest\"\n"
                                  "auth.backend.htdigest.userfile = \"%3/users\"\n"
                                  "cgi.assign = ( \".py\" => \"/usr/bin/python3\" )\n"
                                  "url.rewrite-once = ( \"^/([^?]*)(\\?.*)?$\" => \"/peer.py/$1$2\" )\n")
                       .arg(www)
                       .arg(mnMainPort)
                       .arg(mDir.path());
    // Every listener has its own socket block; the main port is unused.
    for (const tsListener &l : qAsConst(mlListeners)) {
        QString block;
        if (!l.pem.isEmpty())
            block += QStringLiteral("  ssl.engine = \"enable\"\n  ssl.pemfile = \"%1\"\n").arg(l.pem);
        block += authBlock(l.auth, mlPathUsers);
        conf += QStringLiteral("$SERVER[\"socket\"] == \"127.0.0.1:%1\" {\n%2}\n").arg(l.port).arg(block);
    }
    if (!writeState(QStringLiteral("lighttpd.conf"), conf.toUtf8()))
        return false;
    // With -D lighttpd stays in the foreground, so the process held by mProcess is the server
    // itself and stop() ends it.
    if (!mProcess.start(QLatin1String(kLighttpd), {QStringLiteral("-D"), QStringLiteral("-f"),
                                                    dir.filePath(QStringLiteral("lighttpd.conf"))}))
        return false;
    // No ready line is asked for above, so accepting ports are the sign of readiness. A server
    // that exits, on a configuration it rejects for example, ends the wait early.
    for (const tsListener &l : qAsConst(mlListeners))
        if (!mProcess.waitForPort(l.port))
            return false;
    return true;
}

QString tcLighttpdPeer::makeCertificate(const QString &astrDir, bool abExpired)
{
    const QString out = QDir(astrDir).filePath(abExpired ? QStringLiteral("expired.pem") : QStringLiteral("selfsigned.pem"));
    QStringList args{QStringLiteral(CQ_SOURCE_DIR "/tests/peers/make_cert.py"), out};
    if (abExpired)
        args << QStringLiteral("--expired");
    const int rc = QProcess::execute(QStringLiteral("/usr/bin/python3"), args);
    // Both checks count: a file may remain from an earlier run although this one failed.
    return rc == 0 && QFile::exists(out) ? out : QString();
}
