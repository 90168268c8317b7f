// Playback clock benchmark: GUI-thread cost of one play-clock tick of the playback
// controller in the real main window, with N channels of a recorder on the wall, each
// with a day of stored recordings and a stream worker hooked to the clock.
//
//   bench-playtick <channels> <ticks>
//
// A tick is the controller's timer event (play time read, record bar rebuilt from every
// channel, clock signal) plus the delivery of the clock to every worker on the GUI thread.
// Prints "RESULT channels=.. ticks=.. tick_ms_median=.. tick_ms_p95=.. deliver_ms_median=..".
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "constants.h"
#include "cqldb.h"
#include "dvrecorder.h"
#include "mainwindow.h"
#include "playcontroller.h"
#include "registerplayback.h"
#include "rtspstreamer.h"
#include "statusbar.h"
#include "svglabelbutton.h"
#include "tanknodetypes.h"
#include "videonode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <algorithm>
#include <cstdio>

namespace {

double at(QVector<double> alValues, double adQuantile)
{
    if (alValues.isEmpty())
        return 0;
    std::sort(alValues.begin(), alValues.end());
    return alValues.at(qMin(alValues.size() - 1, int(adQuantile * alValues.size())));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int channels = argc > 1 ? atoi(argv[1]) : 64;
    const int ticks = argc > 2 ? atoi(argv[2]) : 200;
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    registerPlayback();
    qRegisterMetaType<PlayTimes>("PlayTimes");
    QTemporaryDir dir;
    CqlDb::setDataDirOverride(dir.path());
    auto *db = new CqlDb;
    gpSettingsDb = db;
    db->open();

    // A recorder nobody answers for: the wall, the stored results and the workers are real.
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.portId = 1;
    host.rtspPort = 1;
    const tpNetNode node = NetNode::createRecorder(QStringLiteral("NVR"), host, tnConst::kFamilyTank);
    auto *rec = qobject_cast<DVRecorder *>(node.data());
    const QDate day = QDate::currentDate().addDays(-1);
    for (int ch = 1; ch <= channels; ++ch) {
        rec->channel(ch)->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
        rec->channel(ch)->setEnabled(true);
        // 48 half-hour clips, alternately schedule and motion.
        QList<RecordingSegmentRecord> segs;
        QByteArray bar(6000, '\0');
        for (int i = 0; i < 48; ++i) {
            RecordingSegmentRecord r;
            r.start = QDateTime(day, QTime(0, 0).addSecs(i * 1800));
            r.len = 1800;
            r.type = 1 + i % 2;
            segs << r;
            for (int b = i * 120; b < (i + 1) * 120; ++b)
                bar[b] = char(1 << (r.type - 1));
        }
        const int key = channelKey(0, ch);
        node->addRecordingDays(1 << (day.day() - 1), monthKey(day), key);
        node->setRecordings(segs, bar, monthKey(day), day.day(), key);
    }
    rec->mbShowAll = false;
    node->setTimeInfoKnown(true);
    db->insert(node);
    db->setValue(tnConst::kConnection, tnConst::kConnectNone);

    auto *window = new MainWindow;
    gpMainWindow = window;
    window->resize(1600, 1000);
    window->show();
    QElapsedTimer wait;
    wait.start();
    while (!window->currentLayout() && wait.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 50);
    SvgButtonGroup *grids = window->statusBarWidget()->layoutButtons();
    emit window->statusBarWidget()->sig_layoutClicked(grids ? 6 : 2);
    app.processEvents();
    // Every channel on the wall, on as many pages of 6 x 6 as it takes.
    const tpLayoutRecord layout = window->currentLayout();
    for (int ch = 1; ch <= channels; ++ch)
        layout->appendSource(layout->grid, db->findChannel(node, -1, ch));
    window->refreshLayout();
    app.processEvents();

    auto *ctl = dynamic_cast<PlayController *>(window->playControllerPart());
    ctl->getRecordingInfo(day, window->currentLayout());
    ctl->startPlayback(QDateTime(day, QTime(10, 0)), true);
    QList<tpRTSPStreamer> workers;
    for (int ch = 1; ch <= channels; ++ch) {
        const tpRTSPStreamer w = RTSPStreamer::create(node->streamRecord(false, ch, -1), node, 1, false);
        QObject::connect(ctl, SIGNAL(sig_playTimer(int, int)), w.data(), SLOT(slot_playTimer(int, int)));
        workers << w;
    }
    const int played = ctl->playedNodeCount();
    QVector<double> tickMs, deliverMs;
    for (int i = 0; i < ticks && ctl->playTimerId(); ++i) {
        QTimerEvent ev(ctl->playTimerId());
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(ctl, &ev);
        tickMs << t.nsecsElapsed() / 1e6;
        t.restart();
        app.processEvents();
        deliverMs << t.nsecsElapsed() / 1e6;
    }
    std::printf("RESULT channels=%d played=%d ticks=%d tick_ms_median=%.3f tick_ms_p95=%.3f deliver_ms_median=%.3f "
                "deliver_ms_p95=%.3f\n",
                channels, played, int(tickMs.size()), at(tickMs, 0.5), at(tickMs, 0.95), at(deliverMs, 0.5),
                at(deliverMs, 0.95));
    workers.clear();
    ctl->stopPlayback();
    gpMainWindow = nullptr;
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gpSettingsDb = nullptr;
    delete db;
    return tickMs.isEmpty() ? 1 : 0;
}
