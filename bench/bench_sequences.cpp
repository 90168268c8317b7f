// Sequence benchmark: the main window's sequence manager cycling IP cameras served by
// GStreamer RTSP servers.
//
//   bench-sequences <cameras> <grid> <dwell s> <seconds> <rtsp port>[,<rtsp port>...]
//
// Stores <cameras> IP cameras on 127.0.0.1, spread over the ports in turn, and one sequence of all of them at
// <grid>x<grid>, plays it for <seconds>. Per showing: the time from the dwell tick until every
// cell of the page presented a frame, then stream workers, threads, sockets and resident
// memory. Prints one "SHOWING ..." line per showing and one "RESULT ..." line: first and last
// samples, the most workers seen, and the longest GUI-thread stall (start-up included).
// Serve many cameras from several peers started with --no-share: GStreamer's shared media
// can fail an assertion when dozens of sessions start at once.
#include "procstatus.h"
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "ipcamera.h"
#include "layoutmgr.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "seqmanager.h"
#include "seqregister.h"
#include "uiforms.h"
#include "videonode.h"
#include "videoviewer.h"
#include "videowidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int openSockets()
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &f : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char buf[64] = {};
        const QByteArray path = fds.filePath(f).toLocal8Bit();
        const ssize_t len = ::readlink(path.constData(), buf, sizeof(buf) - 1);
        if (len > 0 && QByteArray(buf, int(len)).startsWith("socket:"))
            ++n;
    }
    return n;
}

// Records when the manager's dwell timer fires, before the showing runs.
class tcTickWatch : public QObject
{
public:
    qint64 mnTick = 0;
    int mnTicks = 0;
    std::function<void()> mfBefore; // runs before the showing replaces the page
    bool eventFilter(QObject *, QEvent *apEvent) override
    {
        if (apEvent->type() == QEvent::Timer) {
            if (mfBefore)
                mfBefore();
            mnTick = steadyNs();
            ++mnTicks;
        }
        return false;
    }
};

struct tsSample {
    int workers = 0;
    long threads = 0;
    int sockets = 0;
    long rssKb = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench-sequences <cameras> <grid> <dwell s> <seconds> <port>[,<port>...]\n");
        return 2;
    }
    const int cameras = atoi(argv[1]);
    const int grid = atoi(argv[2]);
    const int dwell = atoi(argv[3]);
    const int seconds = atoi(argv[4]);
    const QStringList ports = QString::fromLocal8Bit(argv[5]).split(',', Qt::SkipEmptyParts);

    QTemporaryDir dir;
    CqlDb::setDataDirOverride(dir.path());
    auto *db = new CqlDb;
    gpSettingsDb = db;
    db->open();
    QJsonArray steps;
    for (int i = 1; i <= cameras; ++i) {
        tsHostInfo host;
        host.ipAddr = QStringLiteral("127.0.0.1");
        host.rtspPort = ports.at((i - 1) % ports.size()).toInt();
        host.portId = 80;
        host.userId = QStringLiteral("admin");
        const tpNetNode node = NetNode::adopt(new IPCamera(QStringLiteral("Cam%1").arg(i), host));
        db->insert(node);
        const tpVideoNode source = node->videoNode(-1, -1);
        steps.append(QJsonObject{{"isLayout", false}, {"idName", node->uuid()}, {"siteId", source->siteId()},
                                 {"chanId", source->channelNumber()}, {"dispName", source->channelName()}});
    }
    db->setSeqs({QJsonObject{{"seqName", "Bench"}, {"dwell", dwell}, {"gridDim", grid}, {"steps", steps}}});
    db->setValue(tnConst::kConnection, tnConst::kConnectLayout);
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(r.strTitle), qPrintable(r.strText));
        return QMessageBox::No;
    });
    registerConnectionNodeTypes();
    registerSequences();

    auto *window = new MainWindow;
    gpMainWindow = window;
    window->resize(1280, 800);
    window->show();
    QElapsedTimer wait;
    wait.start();
    while (!(window->sequencePart() && window->layoutMgr()) && wait.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 50);
    auto *mgr = dynamic_cast<tcSettSeqMgmt *>(window->sequencePart());
    if (!mgr) {
        std::fprintf(stderr, "no sequence manager\n");
        return 1;
    }

    // GUI-thread stall: the longest gap between turns of a 5 ms timer.
    qint64 last = steadyNs();
    qint64 longestStallNs = 0;
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = steadyNs();
        longestStallNs = qMax(longestStallNs, now - last - 5000000LL);
        last = now;
    });
    pulse.start(5);

    tcTickWatch watch;
    if (QTimer *dwellTimer = mgr->findChild<QTimer *>())
        dwellTimer->installEventFilter(&watch);

    QList<double> pictureMs;
    QList<tsSample> samples;
    int missed = 0; // showings whose cells did not all show a picture within the dwell
    int maxWorkers = 0;
    bool waiting = false;
    int shownTicks = -1;
    auto sample = [&] {
        tsSample s;
        for (const QString &name : window->connections()->registeredConnections().keys())
            s.workers += window->connections()->pooledStreamers(name).size();
        s.threads = procStatusValue("Threads:");
        s.sockets = openSockets();
        s.rssKb = procStatusValue("VmRSS:");
        maxWorkers = qMax(maxWorkers, s.workers);
        return s;
    };
    // Cells of the shown grid with a source, and those that presented a frame since the tick.
    auto showingCells = [&](qint64 anSince, int &arShowing) {
        arShowing = 0;
        int cells = 0;
        const tpLayoutRecord layout = window->currentLayout();
        if (!layout)
            return 0;
        for (const LayoutPageRecord &page : layout->grids.value(layout->grid).pages)
            for (const auto &row : page.rows)
                for (const LayoutCellRecord &cell : row) {
                    if (!cell.source)
                        continue;
                    ++cells;
                    const tpVideoViewer tile = LayoutTiles::viewerOf(cell.viewer);
                    if (tile && tile->videoWidget() && tile->videoWidget()->videoSurface() &&
                        tile->videoWidget()->videoSurface()->stats().mnLastPresent >= anSince)
                        ++arShowing;
                }
        return cells;
    };
    auto allShowing = [&](qint64 anSince) {
        int showing = 0;
        const int cells = showingCells(anSince, showing);
        return cells > 0 && showing == cells;
    };
    // A showing whose cells did not all present a frame before the next tick.
    watch.mfBefore = [&] {
        if (!waiting)
            return;
        waiting = false;
        ++missed;
        int showing = 0;
        const int cells = showingCells(watch.mnTick, showing);
        std::printf("MISSED showing=%d cells=%d with_picture=%d\n", pictureMs.size() + missed, cells, showing);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (watch.mnTicks != shownTicks) { // a new showing began
            shownTicks = watch.mnTicks;
            waiting = true;
        }
        if (!waiting || !allShowing(watch.mnTick))
            return;
        waiting = false;
        const double ms = (steadyNs() - watch.mnTick) / 1e6;
        pictureMs << ms;
        const tsSample s = sample();
        samples << s;
        std::printf("SHOWING n=%d picture_ms=%.0f workers=%d threads=%ld sockets=%d rss_kb=%ld\n", pictureMs.size(),
                    ms, s.workers, s.threads, s.sockets, s.rssKb);
        std::fflush(stdout);
    });
    poll.start(10);

    QTreeWidget *tree = window->form()->treeWidget_sequences;
    tree->setCurrentItem(tree->topLevelItem(0));
    watch.mnTick = steadyNs(); // the first showing runs at once, without a tick
    window->form()->pushButton_playSeq->click();

    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();

    std::sort(pictureMs.begin(), pictureMs.end());
    const double median = pictureMs.isEmpty() ? -1 : pictureMs.at(pictureMs.size() / 2);
    const double worst = pictureMs.isEmpty() ? -1 : pictureMs.last();
    const tsSample first = samples.value(0);
    const tsSample lastS = samples.isEmpty() ? tsSample() : samples.last();
    std::printf("RESULT cameras=%d grid=%d dwell_s=%d seconds=%d showings=%d missed=%d picture_median_ms=%.0f "
                "picture_max_ms=%.0f workers_first=%d workers_last=%d workers_max=%d threads_first=%ld "
                "threads_last=%ld sockets_first=%d sockets_last=%d rss_first_kb=%ld rss_last_kb=%ld "
                "longest_stall_ms=%.0f\n",
                cameras, grid, dwell, seconds, pictureMs.size(), missed, median, worst, first.workers, lastS.workers,
                maxWorkers, first.threads, lastS.threads, first.sockets, lastS.sockets, first.rssKb, lastS.rssKb,
                longestStallNs / 1e6);
    mgr->stopSequence();
    window->close();
    gpMainWindow = nullptr;
    delete window;
    gpSettingsDb = nullptr;
    delete db;
    return 0;
}
