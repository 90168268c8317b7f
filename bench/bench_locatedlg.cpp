// The locate dialog under a flood: fake tank devices (tests/peers/locate_peer.py) in the private test
// LAN answer each of the four probes of a search, the dialog is shown (offscreen unless a display is
// given) and lists them. Once its window is open, a 5 ms timer on the GUI thread measures how long
// the event loop stalls: the longest gap between its ticks, and the gaps over 100 ms. Pick mode (every locator running,
// recorders listed) and bulk mode (tank only, half cameras listed, half recorders listed hidden),
// answers at once and spread over 500 ms.
// Usage: bench-locatedlg [devices (default 10000)] [--trace (event deliveries over 40 ms)]
#include "procstatus.h"
#include "../tests/discovery/privatelan.h"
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

namespace {

struct tsRun
{
    int mnReports = 0;
    int mnRows = 0;
    qint64 mnMaxStallMs = 0;
    int mnStallsOver100 = 0;
    qint64 mnSearchMs = 0;
    qint64 mnOpenMs = 0;
};

tsRun runOnce(int anDevices, bool abBulk, int anSpreadMs)
{
    QJsonArray devices;
    for (int n = 0; n < anDevices; ++n) {
        QJsonObject d{{"name", QStringLiteral("Dev %1").arg(n)},
                      {"mac", QStringLiteral("0e4b93%1").arg(n, 6, 16, QLatin1Char('0'))},
                      {"ip", QStringLiteral("10.%1.%2.%3").arg(100 + n / 62500).arg(n / 250 % 250).arg(1 + n % 250)},
                      {"http_port", 80},
                      {"model", "xNV-16cB"}};
        if (abBulk && n % 2)
            d.insert(QStringLiteral("type"), 2);
        devices.append(d);
    }
    tcLocatePeer peer(QJsonObject{{"tank", devices}, {"tank_spread_ms", anSpreadMs}});
    peer.ready();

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
    run.mnRows = dlg.tree() ? dlg.tree()->topLevelItemCount() : 0;
    return run;
}

// With --trace, every event delivery over 40 ms is written with its type and receiver.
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
        const int nType = apEvent->type();
        const QByteArray abReceiver = QByteArray(apReceiver->metaObject()->className()) + ' ' + apReceiver->objectName().toUtf8();
        const bool bResult = QApplication::notify(apReceiver, apEvent);
        if (t.elapsed() > 40)
            std::fprintf(stderr, "slow event: %lld ms, type %d to %s\n", static_cast<long long>(t.elapsed()), nType,
                         abReceiver.constData());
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
    int nDevices = 10000;
    for (const QString &strArg : QCoreApplication::arguments().mid(1)) {
        if (strArg == QLatin1String("--trace"))
            app.mbTrace = true;
        else
            nDevices = strArg.toInt();
    }
    std::printf("devices %d, answering each of 4 probes (%d answers)\n", nDevices, 4 * nDevices);
    // Fonts and style are set up once per process, by the first window: not the dialog's cost.
    {
        QTreeWidget warmUp;
        warmUp.show();
        while (!warmUp.windowHandle() || !warmUp.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::processEvents();
    }
    std::printf("%-6s %-9s %9s %7s %14s %12s %10s %9s\n", "mode", "answers", "reports", "rows", "max stall ms",
                "stalls>100", "search ms", "open ms");
    for (bool bBulk : {false, true})
        for (int nSpread : {0, 500}) {
            const tsRun r = runOnce(nDevices, bBulk, nSpread);
            std::printf("%-6s %-9s %9d %7d %14lld %12d %10lld %9lld\n", bBulk ? "bulk" : "pick",
                        nSpread ? "500 ms" : "at once", r.mnReports, r.mnRows, static_cast<long long>(r.mnMaxStallMs),
                        r.mnStallsOver100, static_cast<long long>(r.mnSearchMs), static_cast<long long>(r.mnOpenMs));
        }
    std::printf("peak resident memory: %ld kB\n", procStatusValue("VmHWM:"));
    return 0;
}
