// The locate dialog under a flood: fake devices in the private test LAN answer each query of a
// search, the dialog is shown (offscreen unless a display is given) and lists them. Once its window
// is open, a 5 ms timer on the GUI thread measures how long the event loop stalls: the longest gap
// between its ticks, and the gaps over 100 ms; beside it the longest pass of reading the locators'
// sockets (reading time only, which the machine's load does not lengthen). Runs: pick mode with no
// device answering (the baseline: what the window and the machine cost alone); fake tank devices
// (tests/peers/locate_peer.py) in pick mode (every locator running, recorders listed) and bulk mode
// (tank only, half cameras listed, half recorders listed hidden), answers at once and spread over
// 500 ms; and every family at once in pick mode (tank, MzSeries, ONSIP, multicast DNS and ONVIF
// fakes, each as many devices).
// Usage: bench-locatedlg [devices per family (default 10000)] [--trace (event deliveries over 40 ms)]
#include "procstatus.h"
#include "../tests/discovery/privatelan.h"
#include "locatereader.h"
#include "onvifnodetypes.h"
#include "sitelocate.h"
#include "sitelocatedlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

struct tsRun
{
    int mnReports = 0;
    int mnRows = 0;
    qint64 mnMaxStallMs = 0;
    int mnStallsOver100 = 0;
    qint64 mnSearchMs = 0;
    qint64 mnOpenMs = 0;
    tcLocateReader::tsPassTime mLongestRead;
};

// A fake of tests/peers and its configuration.
struct tsPeer
{
    const char *mpScript;
    QJsonObject mConfig;
};

QString address(int n)
{
    return QStringLiteral("10.%1.%2.%3").arg(100 + n / 62500).arg(n / 250 % 250).arg(1 + n % 250);
}

// The MAC of device n of a family, as 12 hexadecimal digits.
QString mac(int anFamily, int n)
{
    return QStringLiteral("0e4b%1%2").arg(anFamily, 2, 16, QLatin1Char('0')).arg(n, 6, 16, QLatin1Char('0'));
}

QJsonArray tankDevices(int anDevices, bool abHalfCameras)
{
    QJsonArray devices;
    for (int n = 0; n < anDevices; ++n) {
        QJsonObject d{{"name", QStringLiteral("Dev %1").arg(n)}, {"mac", mac(0x93, n)}, {"ip", address(n)},
                      {"http_port", 80}, {"model", "xNV-16cB"}};
        if (abHalfCameras && n % 2)
            d.insert(QStringLiteral("type"), 2);
        devices.append(d);
    }
    return devices;
}

// Every family's fakes, anDevices devices each, answering each query at once.
QList<tsPeer> everyFamily(int anDevices)
{
    QJsonArray lMz, lOnsip, lMdns, lOnvif;
    for (int n = 0; n < anDevices; ++n) {
        QStringList lPairs;
        const QString strMac = mac(0x94, n);
        for (int i = 0; i < 12; i += 2)
            lPairs << strMac.mid(i, 2);
        lMz << QJsonObject{{"name", QStringLiteral("NV-QRXA16 %1").arg(n)}, {"mac", lPairs.join(QLatin1Char(':'))},
                           {"ip", address(n)}};
        lOnsip << QJsonObject{{"mac", mac(0x95, n)},
                              {"tags", QJsonArray{QJsonArray{1, "u32", 1}, QJsonArray{28, "u32", 554},
                                                  QJsonArray{2, "text", QStringLiteral("Cam %1").arg(n)},
                                                  QJsonArray{4, "ip", address(n)}, QJsonArray{3, "pair", QJsonArray{80, 0}}}}};
        lMdns << QJsonObject{{"instance", QStringLiteral("tarvo_Cam9_%1").arg(mac(0x96, n))},
                             {"host", QStringLiteral("cam-%1.local").arg(n)}, {"ip", address(n)}, {"txt", "RTSPPort:554,"}};
        lOnvif << QJsonObject{{"types", "dn:NetworkVideoTransmitter tds:Device"},
                              {"scopes", QStringLiteral("onvif://www.onvif.org/hardware/IPC-B2 onvif://www.onvif.org/name/Cam%1").arg(n)},
                              {"xaddrs", QStringLiteral("http://%1/onvif/device_service").arg(address(n))}};
    }
    return {{"locate_peer.py", QJsonObject{{"tank", tankDevices(anDevices, false)},
                                           {"mzseries", QJsonObject{{"reply", "unicast"}, {"devices", lMz}}}}},
            {"onsip_peer.py", QJsonObject{{"devices", lOnsip}}},
            {"mdns_peer.py", QJsonObject{{"answers", lMdns}}},
            {"wsd_responder.py", QJsonObject{{"mode", "multicast"},
                                             {"iface_ip", qEnvironmentVariable("CQ_LAN_PEER_IP")},
                                             {"devices", lOnvif}}}};
}

tsRun runOnce(const QList<tsPeer> &alPeers, bool abBulk)
{
    std::vector<std::unique_ptr<tcLanPeer>> lPeers;
    for (const tsPeer &p : alPeers) {
        lPeers.push_back(std::make_unique<tcLanPeer>(QLatin1String(p.mpScript), p.mConfig));
        lPeers.back()->ready();
    }

    tsRun run;
    QElapsedTimer clock;
    clock.start();
    tcSiteLocateDlg dlg(nullptr, abBulk);
    QObject::connect(dlg.locator(), &tcSiteLocate::sig_locateFoundSite, [&] { ++run.mnReports; });
    // Opening the window is timed apart: it costs the same without a single answer.
    dlg.show();
    QElapsedTimer opening;
    opening.start();
    while (!dlg.windowHandle() || !dlg.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();
    run.mnOpenMs = opening.elapsed();

    QElapsedTimer tick;
    tick.start();
    QTimer monitor;
    monitor.setTimerType(Qt::PreciseTimer);
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        const qint64 nGap = tick.restart();
        run.mnMaxStallMs = qMax(run.mnMaxStallMs, nGap);
        if (nGap > 100)
            ++run.mnStallsOver100;
    });
    monitor.start(5);
    tcLocateReader::instance().takeLongestPass();

    auto *pRefresh = dlg.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
    while (!pRefresh->isEnabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    run.mnSearchMs = clock.elapsed();
    // Let late answers and the last repaint through.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    monitor.stop();
    run.mLongestRead = tcLocateReader::instance().takeLongestPass();
    run.mnRows = dlg.tree() ? dlg.tree()->topLevelItemCount() : 0;
    return run;
}

qint64 threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// With --trace, every event delivery over 40 ms is written with its type and receiver, and the
// processor time the GUI thread spent in it.
class tcTracingApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool mbTrace = false;
    bool notify(QObject *apReceiver, QEvent *apEvent) override
    {
        if (!mbTrace)
            return QApplication::notify(apReceiver, apEvent);
        QElapsedTimer t;
        t.start();
        const qint64 nCpuStart = threadCpuUs();
        const int nType = apEvent->type();
        const QByteArray abReceiver = QByteArray(apReceiver->metaObject()->className()) + ' ' + apReceiver->objectName().toUtf8();
        const bool bResult = QApplication::notify(apReceiver, apEvent);
        if (t.elapsed() > 40)
            std::fprintf(stderr, "slow event: %lld ms (processor %.1f ms), type %d to %s\n", static_cast<long long>(t.elapsed()),
                         (threadCpuUs() - nCpuStart) / 1000.0, nType, abReceiver.constData());
        return bResult;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (!enterPrivateLanOrSay(argc, argv))
        return 1;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tcTracingApp app(argc, argv);
    registerSiteDataType();
    registerOnvifNodeTypes();
    int nDevices = 10000;
    for (const QString &strArg : QCoreApplication::arguments().mid(1)) {
        if (strArg == QLatin1String("--trace"))
            app.mbTrace = true;
        else
            nDevices = strArg.toInt();
    }
    std::printf("devices %d per family, answering each query\n", nDevices);
    // Fonts and style are set up once per process, by the first window: not the dialog's cost.
    {
        QTreeWidget warmUp;
        warmUp.show();
        while (!warmUp.windowHandle() || !warmUp.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::processEvents();
    }
    // The read pass: its longest time on the clock and its longest processor time, in ms.
    std::printf("%-6s %-22s %9s %7s %14s %12s %15s %10s %9s\n", "mode", "answers", "reports", "rows",
                "max stall ms", "stalls>100", "read pass ms", "search ms", "open ms");
    auto print = [](const char *apMode, const char *apAnswers, const tsRun &r) {
        std::printf("%-6s %-22s %9d %7d %14lld %12d %7.1f /%6.1f %10lld %9lld\n", apMode, apAnswers, r.mnReports,
                    r.mnRows, static_cast<long long>(r.mnMaxStallMs), r.mnStallsOver100, r.mLongestRead.mnWallUs / 1000.0,
                    r.mLongestRead.mnCpuUs / 1000.0, static_cast<long long>(r.mnSearchMs),
                    static_cast<long long>(r.mnOpenMs));
        std::fflush(stdout);
    };
    print("pick", "none (baseline)", runOnce({}, false));
    for (bool bBulk : {false, true})
        for (int nSpread : {0, 500}) {
            const tsPeer tank{"locate_peer.py", QJsonObject{{"tank", tankDevices(nDevices, bBulk)}, {"tank_spread_ms", nSpread}}};
            print(bBulk ? "bulk" : "pick", nSpread ? "tank, 500 ms" : "tank, at once", runOnce({tank}, bBulk));
        }
    print("pick", "every family, at once", runOnce(everyFamily(nDevices), false));
    std::printf("peak resident memory: %ld kB\n", procStatusValue("VmHWM:"));
    return 0;
}
