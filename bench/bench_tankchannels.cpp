// The channel query of a tank recorder reached by QR code, as the analytics and site configuration
// dialogs ask it when they open: schedules, alarm outputs, alarm sounds, the channel list with its
// capabilities and each PTZ channel's presets, through the device library. Against the stand-in
// library, side by side: the query's work done on the GUI thread in one call, and the client's
// request whose library calls run on a worker thread. Figures: the time to the answer, and how long
// the GUI thread is held, as the longest gap between the ticks of a 5 ms timer running beside it;
// for 64 channels (a list within the library's 64 KiB reply buffer, asked once) and 300 channels
// (beyond it: asked again with room), without and with PTZ channels, and with a delay per library
// call standing for the link.
//   bench-tankchannels [ROUNDS]   (default 20)
#include "sdkstandinrig.h"
#include "tankrecorder.h"
#include "tanksdk.h"
#include "tanksdkchannelquery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace tnSdkStandIn;

namespace {

const QString kQr = QStringLiteral("QR-BENCH300");

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

tsRecorder recorderWith(int anChannels, int anPtz)
{
    tsRecorder r;
    r.qrId = kQr;
    r.password = QStringLiteral("pw");
    r.channels.resize(anChannels);
    for (int i = 0; i < anChannels; ++i) {
        tsChannel &c = r.channels[i];
        c.name = QStringLiteral("Camera %1 of the north building").arg(i + 1);
        c.supports = QStringList{QStringLiteral("supportVfd"), QStringLiteral("supportTripwire"),
                                 QStringLiteral("supportPea")};
        if (i < anPtz) {
            c.supports << QStringLiteral("supportPtz");
            for (int p = 1; p <= 8; ++p)
                c.presets << QStringLiteral("%1\\Preset %1").arg(p);
        }
    }
    for (int i = 0; i < 8; ++i)
        r.schedules << QStringLiteral("{S%1}\\Schedule %1").arg(i);
    for (int i = 0; i < 16; ++i)
        r.alarmOuts << QStringLiteral("{A%1}\\Output %1").arg(i);
    for (int i = 0; i < 4; ++i)
        r.alarmSounds << QStringLiteral("%1\\Sound %1").arg(i);
    return r;
}

int calls()
{
    int n = 0;
    for (int c : recorder(0).commandCounts)
        n += c;
    return n;
}

struct tsRow
{
    double medianMs = 0;
    double maxMs = 0;
    qint64 maxGapMs = 0;
    int listBytes = 0;
    int libraryCalls = 0;
    int channels = 0;
};

// abOnGui: the query's work done on the GUI thread in one call, as it was before it moved to its
// worker; otherwise the client's request, answered from the event loop.
tsRow run(int anChannels, int anPtz, int anDelayMs, int anRounds, bool abOnGui)
{
    tsSdkStandInRig rig(recorderWith(anChannels, anPtz));
    tsHostInfo host;
    host.hostType = 2;
    host.qrCode = kQr;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("pw");
    TankRecorder node(QStringLiteral("Bench"), host);
    node.sdkLogin();
    tcTankSDK *sdk = node.getSDK();
    tsFaults f;
    f.slowMs = anDelayMs;
    setFaults(f);

    tsRow row;
    QList<double> times;
    bool answered = false;
    QObject::connect(sdk, &tcTankSDK::sig_rspChannels, [&](QList<tnTank::tsChannelInfo> l) {
        row.channels = l.size();
        answered = true;
    });
    for (int i = 0; i < anRounds; ++i) {
        const int before = calls();
        QElapsedTimer tick;
        QTimer monitor;
        monitor.setTimerType(Qt::PreciseTimer);
        qint64 gap = 0;
        QObject::connect(&monitor, &QTimer::timeout, [&] { gap = qMax(gap, tick.restart()); });
        answered = false;
        QElapsedTimer asked;
        QTimer::singleShot(20, [&] {
            asked.start();
            if (abOnGui) {
                tsTankChannelQuery q;
                q.login = sdk->loginHandle();
                q.askSchedules = q.askAlarmOuts = true;
                tnTankSdk::runChannelQuery(q);
                row.channels = q.channels.size();
                answered = true;
            } else {
                sdk->requestChannels(true); // as the dialogs do on opening
            }
        });
        tick.start();
        monitor.start(5);
        double ms = -1;
        QElapsedTimer settle;
        while (!settle.isValid() || settle.elapsed() < 30) {
            if (answered && !settle.isValid()) {
                ms = asked.nsecsElapsed() / 1e6;
                settle.start();
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        monitor.stop();
        times << ms;
        row.maxGapMs = qMax(row.maxGapMs, gap);
        row.libraryCalls = calls() - before;
    }
    std::sort(times.begin(), times.end());
    row.medianMs = times.at(times.size() / 2);
    row.maxMs = times.last();
    // The list's length as the library tells it.
    setFaults(tsFaults());
    QByteArray buffer(NET_SDK_REPLY_SIZE, '\0');
    uint32_t told = 0;
    NET_SDK_TransparentConfig(sdk->loginHandle(),
                              recorder(0).lastRequests.value(QStringLiteral("queryNodeList")).toUtf8().constData(),
                              "queryNodeList", buffer.data(), NET_SDK_REPLY_SIZE, &told);
    row.listBytes = int(told);
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tnTank::registerMetaTypes();
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 20;
    std::printf("load average at start: %s\n", loadAverage().constData());
    std::printf("%-7s %8s %4s %9s %11s %9s %10s %10s %12s\n", "thread", "channels", "ptz", "delay ms", "list bytes",
                "commands", "answer ms", "max ms", "max gap ms");
    struct tsCase
    {
        int channels, ptz, delay;
    };
    const tsCase cases[] = {{64, 0, 0}, {300, 0, 0}, {300, 32, 0}, {300, 300, 0}, {64, 0, 5}, {300, 0, 5}, {300, 0, 40}};
    for (const tsCase &c : cases)
        for (bool onGui : {true, false}) {
            const tsRow r = run(c.channels, c.ptz, c.delay, c.delay ? qMax(1, rounds / 4) : rounds, onGui);
            std::printf("%-7s %8d %4d %9d %11d %9d %10.1f %10.1f %12lld%s\n", onGui ? "GUI" : "worker", r.channels,
                        c.ptz, c.delay, r.listBytes, r.libraryCalls, r.medianMs, r.maxMs,
                        static_cast<long long>(r.maxGapMs), r.maxGapMs > 100 ? "  (GUI stall over 100 ms)" : "");
        }
    std::printf("load average at end: %s\n", loadAverage().constData());
    return 0;
}
