// The bulk-updates window against many fake tank devices (tests/peers/locate_peer.py) in the private
// test LAN: rows listed against devices, time to list them all and the longest stall of the GUI
// thread while reports merge; then an address update of half of them: time to the last "Success".
// Usage: bench-bulkupdate [devices (default 500)] [updated (default 250)]
#include "procstatus.h"
#include "../tests/discovery/privatelan.h"
#include "../tests/discoveryui/modaldriver.h"
#include "ipinput.h"
#include "ipupdatedlg.h"
#include "messagebox.h"
#include "sitelocatedlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

namespace {

// The longest gap between the ticks of a 5 ms timer on the GUI thread.
class tcStallMeter : public QObject
{
public:
    // The clock starts before the timer, so the first tick already has a valid time to read.
    // startTimer needs a running Qt event dispatcher, so create the meter after QApplication.
    tcStallMeter()
    {
        mClock.start();
        startTimer(5, Qt::PreciseTimer);
    }
    qint64 mnLongest = 0;
    void reset()
    {
        mnLongest = 0;
        mnLast = mClock.elapsed();
    }

protected:
    // A gap includes the timer's own 5 ms, so a smooth loop reads about 5, not 0. Ticks at 100 ms
    // and 180 ms give 80. A stall counts only once the tick after it arrives.
    void timerEvent(QTimerEvent *) override
    {
        const qint64 n = mClock.elapsed();
        mnLongest = qMax(mnLongest, n - mnLast);
        mnLast = n;
    }

private:
    QElapsedTimer mClock;
    qint64 mnLast = 0;
};

// Polls the condition while the event loop runs. A timeout isn't reported, so callers must read
// the state again afterwards.
void waitFor(const std::function<bool()> &afDone, int anMs)
{
    QElapsedTimer t;
    t.start();
    while (!afDone() && t.elapsed() < anMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char **argv)
{
    if (!enterPrivateLanOrSay(argc, argv))
        return 1;
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int nDevices = argc > 1 ? atoi(argv[1]) : 500;
    // Capped at the device count, since more successes than rows could never arrive and the wait
    // would run to its limit: 100 devices and no second argument give 100, not 250.
    const int nUpdated = qMin(argc > 2 ? atoi(argv[2]) : 250, nDevices);
    QJsonArray devices;
    for (int n = 0; n < nDevices; ++n)
        devices << QJsonObject{{"name", QStringLiteral("Cam %1").arg(n)},
                               {"mac", QStringLiteral("0e4b93%1").arg(n, 6, 16, QLatin1Char('0'))},
                               {"ip", QStringLiteral("10.231.%1.%2").arg(80 + n / 250).arg(1 + n % 250)},
                               {"mask", "255.255.0.0"},
                               {"type", 2},
                               {"password", "secret"}};
    tcLocatePeer peer(QJsonObject{{"tank", devices}});
    if (!peer.ready()) {
        std::fprintf(stderr, "fake devices did not start\n");
        return 1;
    }
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });

    tcStallMeter stall;
    QElapsedTimer clock;
    // Started before the dialog is constructed, so the time to list includes building it.
    clock.start();
    stall.reset();
    tcSiteLocateDlg dlg(nullptr, true);
    waitFor([&] { return dlg.tree() && dlg.tree()->topLevelItemCount() >= nDevices; }, 20000);
    const qint64 nListMs = clock.elapsed();
    const int nRows = dlg.tree() ? dlg.tree()->topLevelItemCount() : 0;
    auto *pRefresh = dlg.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
    // The stall figure covers this wait as well, while the listing time was taken before it.
    waitFor([&] { return pRefresh->isEnabled(); }, 20000);
    std::printf("devices %d, 4 probes each: rows listed %d, ms to list all %lld, longest GUI stall %lld ms\n", nDevices,
                nRows, nListMs, stall.mnLongest);

    for (int n = 0; n < nRows; ++n)
        dlg.tree()->topLevelItem(n)->setSelected(n < nUpdated);
    qint64 nUpdateMs = -1;
    int nSuccess = 0;
    // Set up before the button is clicked below, because the handler has to be in place when the
    // dialog opens. If it never runs, the time stays at -1.
    whenModal<tcIPUpdateDlg>([&](tcIPUpdateDlg *pDlg) {
        pDlg->findChild<QLineEdit *>(QStringLiteral("edtAdminPass"))->setText(QStringLiteral("secret"));
        const QStringList l{"10.231.90.1", "255.255.255.0", "10.231.90.254", "10.231.90.253", "0.0.0.0"};
        const char *apNames[] = {"frmIPAddrBegin", "frmSubnetMask", "frmGateway", "frmPrefDNS", "frmAltDNS"};
        for (int n = 0; n < 5; ++n)
            pDlg->findChild<tcIpInput *>(QLatin1String(apNames[n]))->setText(l.at(n));
        // Counts over all rows, not just the selected ones, by the text in column 5.
        auto successes = [&] {
            int c = 0;
            for (int n = 0; n < dlg.tree()->topLevelItemCount(); ++n)
                c += dlg.tree()->topLevelItem(n)->text(5) == QLatin1String("Success");
            return c;
        };
        QElapsedTimer t;
        t.start();
        pDlg->findChild<QPushButton *>(QStringLiteral("btnUpdate"))->click();
        // After a timeout the time reads about 120,000 ms and the success count shows how many
        // rows were missing.
        waitFor([&] { return successes() >= nUpdated; }, 120000);
        nUpdateMs = t.elapsed();
        nSuccess = successes();
        auto *pUpdate = pDlg->findChild<QPushButton *>(QStringLiteral("btnUpdate"));
        // Outside the measured time: it only keeps the handler from returning before the button
        // reads "Done".
        waitFor([&] { return pUpdate->text() == QLatin1String("Done"); }, 30000);
    });
    dlg.findChild<QPushButton *>(QStringLiteral("btnUpdateAddresses"))->click();
    std::printf("updated %d of %d, ms to the last \"Success\" %lld\n", nSuccess, nUpdated, nUpdateMs);
    std::printf("peak resident memory: %ld kB\n", procStatusValue("VmHWM:"));
    tnMsgBox::setHook(nullptr);
    return 0;
}
