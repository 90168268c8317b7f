// Tank locator against 500 fake devices (tests/peers/locate_peer.py) in the private test LAN:
// devices reported against the answers a plain socket in the same namespace receives (the ceiling),
// time from the first probe to the 500th device, and peak memory; answers at once and spread over 200 ms,
// with the system's usual receive buffer and the larger one the locator asks for.
// Usage: bench-locate [devices (default 500)]
#include "procstatus.h"
#include "../tests/discovery/privatelan.h"
#include "locateinterfaces.h"
#include "sitelocate.h"
#include "sitelocatetank.h"
#include "tankanswer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Linux doubles what is asked: this gives the usual default of 212992 bytes (net.core.rmem_default).
const int kSystemDefault = 212992 / 2;

// Counts the answers that reach a plain socket joined to the answer group, on its own thread.
class tcCeiling
{
public:
    explicit tcCeiling(int anRcvBuf)
    {
        mnFd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(mnFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (anRcvBuf > 0)
            setsockopt(mnFd, SOL_SOCKET, SO_RCVBUF, &anRcvBuf, sizeof anRcvBuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(tank_locate::kPort);
        inet_pton(AF_INET, tank_locate::kAnswerGroup, &a.sin_addr);
        bind(mnFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ip_mreq m{};
        m.imr_multiaddr = a.sin_addr;
        setsockopt(mnFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        mThread = std::thread([this] {
            char buf[2048];
            while (!mbStop) {
                pollfd p{mnFd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(mnFd, buf, sizeof buf, 0) >= tank_locate::kMinAnswerSize)
                    ++mnAnswers;
            }
        });
    }
    ~tcCeiling()
    {
        mbStop = true;
        mThread.join();
        close(mnFd);
    }
    std::atomic<int> mnAnswers{0};

private:
    int mnFd;
    std::atomic<bool> mbStop{false};
    std::thread mThread;
};

struct tsRun
{
    int mnReports = 0, mnDevices = 0, mnCeiling = 0;
    qint64 mnMsTo500 = -1;
};

tsRun runOnce(int anDevices, int anSpreadMs, int anRcvBuf)
{
    QJsonArray devices;
    for (int n = 0; n < anDevices; ++n)
        devices.append(QJsonObject{{"name", QStringLiteral("Rec %1").arg(n)},
                                   {"mac", QStringLiteral("0011%1").arg(n, 8, 16, QLatin1Char('0'))},
                                   {"ip", QStringLiteral("10.231.%1.%2").arg(78 + n / 250).arg(1 + n % 250)}});
    tcLocatePeer peer(QJsonObject{{"tank", devices}, {"tank_spread_ms", anSpreadMs}});
    peer.ready();

    tsRun run;
    tcCeiling ceiling(anRcvBuf);
    tcSiteLocate locate(nullptr, false);
    auto *pTank = qobject_cast<tcSiteLocateTank *>(locate.locators().at(0));
    QSet<QString> seen;
    QElapsedTimer clock;
    QObject::connect(&locate, &tcSiteLocate::sig_locateFoundSite, [&](const QString &, tpSiteData p) {
        ++run.mnReports;
        seen.insert(p->mstrMAC);
        if (run.mnMsTo500 < 0 && seen.size() == anDevices)
            run.mnMsTo500 = clock.elapsed();
    });
    clock.start();
    pTank->startLocate(4, 1000);
    if (anRcvBuf == 0 && pTank->socket())
        pTank->socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSystemDefault);
    while (pTank->socket())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QThread::msleep(300);
    run.mnDevices = seen.size();
    run.mnCeiling = ceiling.mnAnswers;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (!enterPrivateLanOrSay(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    const int nDevices = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    std::printf("devices %d, 4 probes each; answers expected %d\n", nDevices, 4 * nDevices);
    std::printf("%-10s %-12s %8s %8s %8s %12s\n", "answers", "rcvbuf", "reports", "devices", "ceiling", "ms to all");
    for (int nSpread : {0, 200})
        for (int nBuf : {0, kLocateReceiveBuffer}) {
            const tsRun r = runOnce(nDevices, nSpread, nBuf);
            std::printf("%-10s %-12s %8d %8d %8d %12lld\n", nSpread ? "200 ms" : "at once",
                        nBuf ? "locator's" : "208 KiB", r.mnReports, r.mnDevices, r.mnCeiling,
                        static_cast<long long>(r.mnMsTo500));
        }
    std::printf("peak resident memory: %ld kB\n", procStatusValue("VmHWM:"));
    return 0;
}
