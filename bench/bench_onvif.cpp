// ONVIF connections against the fake camera (tests/peers/onvif_camera_peer.py) on loopback:
// "Check Site" from start to the first picture of the GStreamer peer's stream against the sum of
// the fake's own handling times (answers at once and 50 ms late), then N cameras started
// together: time until all are connected, the longest stall of the event loop meanwhile, memory.
// Usage: bench-onvif [cameras (default 64)]
#include "connections.h"
#include "constants.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "onvifnodetypes.h"
#include "procstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Holds one fake camera process and the directory it shares with this program: scenario.json goes
// in before the launch, requests.log is read back by handledMs(). The destructor body ends the
// process before the members are destroyed, so the directory is removed after the process has been
// killed and waited for.
struct tsPeer
{
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;

    // Blocks until the peer has printed something, for up to 10 s to launch and 15 s to the first
    // output. False means that the scenario could not be written, the process did not come up, or
    // its first line held no port.
    bool start(const QJsonObject &aScenario)
    {
        QFile f(dir.filePath(QStringLiteral("scenario.json")));
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(aScenario).toJson()) <= 0)
            return false;
        // Closing flushes the buffered JSON to disk, so the script finds the complete scenario
        // when it starts.
        f.close();
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/onvif_camera_peer.py"), QStringLiteral("--state"),
                       dir.path()});
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(15000))
            return false;
        // Skips five characters and parses the rest: "PORT 40123" gives 40123. Text that is no
        // number gives 0, which the return turns into a failure.
        port = quint16(process.readLine().trimmed().mid(5).toUInt());
        return port != 0;
    }
    ~tsPeer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // Expects one JSON object per line, so 12.5 and 7.5 give 20. The empty piece after the last
    // newline parses to an empty object and adds 0, as does a missing log. The log is deleted so
    // that its lines are not counted twice.
    double handledMs()
    {
        double sum = 0;
        QFile f(dir.filePath(QStringLiteral("requests.log")));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                sum += QJsonDocument::fromJson(line).object().value(QStringLiteral("handled_ms")).toDouble();
        QFile::remove(f.fileName());
        return sum;
    }
};

// Only the name depends on the index: all nodes made for one port reach the same fake camera
// process.
tpNetNode makeNode(quint16 anPort, int anIndex)
{
    tsHostInfo h;
    h.ipAddr = QStringLiteral("127.0.0.1");
    h.hostType = 0;
    h.portId = anPort;
    h.userId = QStringLiteral("admin");
    h.userPw = QStringLiteral("secret");
    return NetNode::createNode(eNodeOnvifCamera, h, QStringLiteral("Cam%1").arg(anIndex), QString());
}

// Runs the event loop until every connection has answered; returns the elapsed ms.
double runUntil(std::vector<std::unique_ptr<tcOnvifConnection>> &alConns, qint64 *apStallMs)
{
    // Goes up on success and on error, so a refused connection does not hold up the wait; main()
    // tells the two apart afterwards with isActive().
    int done = 0;
    // The lambdas write to the local counter and main() runs the same connections through here
    // twice, so the links are cut before returning. A later signal would otherwise write to a dead
    // stack variable.
    QList<QMetaObject::Connection> links;
    for (auto &c : alConns) {
        c->mbTest = true;
        links << QObject::connect(c.get(), &HttpConnection::sig_connected, [&done] { ++done; });
        links << QObject::connect(c.get(), &HttpConnection::sig_connError, [&done](QString, int) { ++done; });
    }
    QElapsedTimer clock, gap;
    qint64 stall = 0;
    QTimer tick;
    // A 5 ms timer probes the loop: restart() returns the time since the previous tick, so a
    // handler that blocks for 80 ms shows up as a gap of at least 80. Even an idle loop reports
    // about 5.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        stall = qMax(stall, gap.restart());
    });
    clock.start();
    gap.start();
    tick.start(5);
    // Clock and timer already run here, so time spent inside the tryConnect() calls counts towards
    // both the total and the first gap.
    for (auto &c : alConns)
        c->tryConnect(true);
    while (done < int(alConns.size()) && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (const auto &l : links)
        QObject::disconnect(l);
    if (apStallMs)
        *apStallMs = stall;
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerOnvifNodeTypes();
    const int cameras = argc > 1 ? QByteArray(argv[1]).toInt() : 64;

    QProcess rtsp;
    rtsp.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_peer.py"),
                                                    QStringLiteral("--path"), QStringLiteral("/profile1"),
                                                    QStringLiteral("--also-path"), QStringLiteral("/profile2")});
    QByteArray rtspLine;
    // Skips other output until the port line. If the peer prints nothing for 20 s the line stays
    // empty, the port becomes 0, and the first pass of the loop below ends the program.
    while (!rtspLine.startsWith("PORT ") && rtsp.waitForReadyRead(20000))
        rtspLine = rtsp.readLine().trimmed();
    const int rtspPort = rtspLine.mid(5).toInt();
    for (int delay : {0, 50}) {
        // A new peer per delay starts with an empty request log, so the handling time belongs to
        // this pass alone.
        tsPeer peer;
        if (rtspPort <= 0 || !peer.start({{"delay_ms", delay}, {"audio", false}, {"rtsp_port", rtspPort}})) {
            std::fprintf(stderr, "peers did not start\n");
            return 1;
        }
        Connections mgr;
        bool passed = false, done = false;
        QObject::connect(&mgr, &Connections::sig_testComplete, [&](QString, bool abOk) {
            passed = abOk;
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        mgr.test(makeNode(peer.port, 0));
        while (!done && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Taken before the log is read, so parsing it is not measured. With 400 ms in total and
        // 250 ms handled by the fake, 150 ms remain for the client's side.
        const double ms = clock.nsecsElapsed() / 1e6;
        const double handled = peer.handledMs();
        std::printf("Check Site, fake delay %d ms: %s after %.1f ms, fake's own handling %.1f ms, "
                    "client, transport and stream start %.1f ms\n",
                    delay, passed ? "first picture" : "FAILED", ms, handled, ms - handled);
    }
    rtsp.kill();
    rtsp.waitForFinished(5000);

    tsPeer peer;
    if (!peer.start({{"audio", false}}))
        return 1;
    // Read before the nodes and connections exist, so the growth includes them. VmHWM, printed
    // later, is the peak since process start and also covers the Check Site passes above.
    const long rssBefore = procStatusValue("VmRSS:");
    std::vector<tpNetNode> nodes;
    std::vector<std::unique_ptr<tcOnvifConnection>> conns;
    for (int i = 0; i < cameras; ++i) {
        nodes.push_back(makeNode(peer.port, i));
        conns.emplace_back(new tcOnvifConnection(nodes.back()));
    }
    qint64 stall = 0;
    const double ms = runUntil(conns, &stall);
    int connected = 0;
    for (auto &c : conns)
        connected += c->isActive() ? 1 : 0;
    std::printf("%d cameras at once: %d connected after %.1f ms, longest event-loop stall %lld ms, "
                "RSS %ld -> %ld kB (peak %ld kB)\n",
                cameras, connected, ms, static_cast<long long>(stall), rssBefore, procStatusValue("VmRSS:"),
                procStatusValue("VmHWM:"));
    // Again on the same connections: what the first post of each network manager costs drops out.
    for (auto &c : conns)
        c->disConnect();
    qint64 stall2 = 0;
    const double ms2 = runUntil(conns, &stall2);
    int again = 0;
    for (auto &c : conns)
        again += c->isActive() ? 1 : 0;
    std::printf("the same %d cameras reconnecting: %d connected after %.1f ms, longest event-loop stall %lld ms\n",
                cameras, again, ms2, static_cast<long long>(stall2));
    return connected == cameras && again == cameras ? 0 : 1;
}
