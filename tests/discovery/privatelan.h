#pragma once
// The private test LAN (tests/peers/private_lan.sh) and the fake devices in its peer namespace.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

#include "peerprocess.h"

// Runs this program again inside a new private LAN, unless it already runs in one. When no LAN
// can be made, returns with CQ_LAN_SKIP giving the reason (CQ_LAN_MISSING: a tool is missing).
inline void enterPrivateLan(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("CQ_LAN_PEER_NS") || !qEnvironmentVariableIsEmpty("CQ_LAN_SKIP") ||
        !qEnvironmentVariableIsEmpty("CQ_LAN_MISSING"))
        return;
    static const char *const kScript = CQ_SOURCE_DIR "/tests/peers/private_lan.sh";
    QByteArray self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), size_t(self.size() - 1));
    if (n > 0) {
        self.truncate(int(n));
        std::vector<char *> args{const_cast<char *>(kScript), self.data()};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(kScript, args.data());
    }
    qputenv("CQ_LAN_SKIP", "the private LAN script could not be run");
}

// For programs that cannot do without the LAN (the benchmarks): enters it, or writes why it cannot
// be made and returns false.
inline bool enterPrivateLanOrSay(int argc, char **argv)
{
    enterPrivateLan(argc, argv);
    for (const char *reason : {"CQ_LAN_MISSING", "CQ_LAN_SKIP"})
        if (!qEnvironmentVariableIsEmpty(reason)) {
            std::fprintf(stderr, "no private LAN: %s\n", qPrintable(qEnvironmentVariable(reason)));
            return false;
        }
    return true;
}

// In a test (with peerskip.h): a missing tool is a missing peer (fails under CQ_REQUIRE_PEERS); a LAN that this
// user may not make is skipped.
#define CQ_SKIP_WITHOUT_LAN()                                                                         \
    do {                                                                                             \
        if (!qEnvironmentVariableIsEmpty("CQ_LAN_MISSING"))                                          \
            CQ_SKIP_PEER(qEnvironmentVariable("CQ_LAN_MISSING"));                                  \
        if (!qEnvironmentVariableIsEmpty("CQ_LAN_SKIP"))                                             \
            QSKIP(qPrintable(QStringLiteral("no private LAN: ") + qEnvironmentVariable("CQ_LAN_SKIP"))); \
    } while (0)

// A fake of its own (a script in tests/peers, or at an absolute path, taking a JSON configuration and
// logging like locate_peer.py), running in the peer namespace for as long as this object lives.
class tcLanPeer
{
public:
    tcLanPeer(const QString &astrScript, QJsonObject aConfig) : mstrScript(astrScript)
    {
        mstrLog = mDir.filePath(QStringLiteral("peer.log"));
        aConfig.insert(QStringLiteral("log"), mstrLog);
        const QString strConfig = mDir.filePath(QStringLiteral("peer.json"));
        QFile f(strConfig);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(aConfig).toJson());
        f.close();
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(QStringLiteral("ip"),
                       {QStringLiteral("netns"), QStringLiteral("exec"), qEnvironmentVariable("CQ_LAN_PEER_NS"),
                        QStringLiteral("/usr/bin/python3"), QDir(QStringLiteral(CQ_SOURCE_DIR "/tests/peers")).filePath(astrScript),
                        strConfig});
    }
    ~tcLanPeer()
    {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
    // Waits for the fake's "READY" while it runs, up to the test function's time-out (a loaded machine
    // may be slow to start it). One that exits first fails at once with what it wrote (its error
    // output goes straight to the test's).
    bool ready()
    {
        const QDeadlineTimer deadline(cqPeerStartTimeoutMs());
        QByteArray abSaid;
        for (;;) {
            while (mProcess.canReadLine()) {
                const QByteArray abLine = mProcess.readLine();
                if (abLine.trimmed() == "READY")
                    return true;
                abSaid += abLine;
            }
            if (mProcess.state() == QProcess::NotRunning || deadline.hasExpired())
                break;
            // An exit is noticed only inside a wait.
            if (!mProcess.waitForReadyRead(100))
                mProcess.waitForFinished(50);
        }
        abSaid += mProcess.readAll();
        QString strWhy = QStringLiteral("not READY after %1 s").arg(cqPeerStartTimeoutMs() / 1000);
        if (mProcess.error() == QProcess::FailedToStart)
            strWhy = QStringLiteral("could not be started: ") + mProcess.errorString();
        else if (mProcess.state() == QProcess::NotRunning)
            strWhy = mProcess.exitStatus() == QProcess::CrashExit
                         ? QStringLiteral("was ended by a signal before READY")
                         : QStringLiteral("exited with status %1 before READY").arg(mProcess.exitCode());
        qWarning("peer %s %s; it wrote: %s", qPrintable(mstrScript), qPrintable(strWhy), abSaid.trimmed().constData());
        return false;
    }
    // Datagrams the fake received, in arrival order.
    QList<QJsonObject> received() const
    {
        QList<QJsonObject> l;
        QFile f(mstrLog);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    l << QJsonDocument::fromJson(line).object();
        return l;
    }

private:
    QTemporaryDir mDir;
    QString mstrScript;
    QString mstrLog;
    QProcess mProcess;
};

// The fake devices of locate_peer.py.
class tcLocatePeer : public tcLanPeer
{
public:
    explicit tcLocatePeer(QJsonObject aConfig) : tcLanPeer(QStringLiteral("locate_peer.py"), std::move(aConfig)) {}
    using tcLanPeer::received;
    // Datagrams the fake received on a port, in arrival order.
    QList<QJsonObject> received(int anPort) const
    {
        QList<QJsonObject> l;
        for (const QJsonObject &o : received())
            if (o.value(QStringLiteral("port")).toInt() == anPort)
                l << o;
        return l;
    }
};
