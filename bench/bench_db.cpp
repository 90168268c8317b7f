// Open and save times of the settings database holding 2,000 nodes with channels
// (and 200 and 20,000).
//
// 2,000 nodes, 11.7 MB, on the shared 8-core build machine (load average about
// 21 from other builds; quietest of three runs each, mean of 5):
//   one thread, text -> object -> text rows:   open 348 ms, saveAll 344 ms
//   threaded rows, direct writer, hex tables:  open 178 ms, saveAll 173 ms
// Node JSON filled into key templates, channel stream lists and channel
// information read once, row texts taken out on the decrypting threads,
// repeated nested objects written once per writer (load average 24-31, wall
// varies by a third between runs; processor time, ranges of two runs each):
//   before:  open 183-219 ms, saveAll 209-232 ms
//   after:   open 162-175 ms, saveAll 200-209 ms
// Instructions for 200 nodes (valgrind, setup and 5 rounds): 1.54 G -> 1.36 G;
// open on the caller's thread 341 M -> 277 M.
// Nodes built from their rows on several threads, channel video ids without a
// random number each, the file written from the row texts as they are (no
// joined copy) and those texts freed on another thread (load average 2-5,
// before and after in one session, mean of 5, two runs before, three after):
//      200 nodes:  open 10-20 ->  9-11 ms   saveAll  12-19 ->  11-12 ms
//    2,000 nodes:  open 97-157 -> 61-72 ms  saveAll  72-88 ->  58-65 ms
//   20,000 nodes:  open 1,070-1,270 -> 633-640 ms  saveAll 1,070-1,150 -> 647-708 ms
// Integrity digest (SHA-256 over the file's bytes, checked while the text is
// parsed on open, one pass before the write on save), 2,000 nodes, load
// average 35-44, before and after interleaved, three runs each:
//   before:  open 662-853 ms  saveAll 496-579 ms
//   after:   open 632-809 ms  saveAll 511-637 ms;  the digest alone: 8.0 ms
// Row texts cut out of the file's text and decrypted from the bytes read, so
// the JSON reader parses only the rest (a few kilobytes, not 11.7 MB), 2,000
// nodes. Instructions (valgrind, one open of the file, --resave): on the
// opening thread 305 M -> 129 M, the whole text's parse (162 M) gone; the rows'
// work on all threads 799 M -> 725 M. Wall and processor time, load average
// 24-39 (no quiet moment that day), before and after interleaved, runs of 3:
//   before:  open 411-827 ms, processor 419-550 ms
//   after:   open 284-483 ms, processor 261-321 ms   (saveAll unchanged)
// About 40% less for the open; scaled from the 110 ms a quiet machine gave
// before, an estimate (not a measurement) of about 65 ms.
#include "cqldb.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "settingsintegrity.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

static tsHostInfo host(int i)
{
    tsHostInfo h;
    h.userId = "admin";
    h.userPw = QString("pw-%1").arg(i);
    h.ipAddr = QString("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
    h.hostType = 0;
    h.portId = 80;
    h.rtspPort = 554;
    return h;
}

static QJsonObject siteJson(int id)
{
    QJsonArray names;
    for (int c = 1; c <= 4; ++c)
        names.append(QJsonObject{{"channel", c}, {"name", QString("Cam %1").arg(c)}, {"ptzDome", "false"}});
    return QJsonObject{{"siteid", id}, {"name", QString("Site %1").arg(id)}, {"channels", 4}, {"channelnames", names}};
}

// Builds a settings database of anNodes nodes, then opens and saves it rounds times.
static bool measure(int anNodes, int anRounds)
{
    QTemporaryDir dir;
    // CQ_BENCH_DIR keeps the settings files there (to compare files across versions).
    const QString keep = qEnvironmentVariable("CQ_BENCH_DIR");
    CqlDb::setDataDirOverride(keep.isEmpty() ? dir.filePath("CQClient") : keep);
    int channels = 0;
    {
        CqlDb db;
        db.open();
        for (int i = 0; i < anNodes; ++i) {
            const QString name = QString("Node %1").arg(i);
            if (i % 4 < 2) { // half recorders with 16 channels
                auto rec = qSharedPointerObjectCast<DVRecorder>(NetNode::createNode(5, host(i), name, "duke"));
                for (int c = 1; c <= 16; ++c)
                    rec->channel(c)->mChInfo.name = QString("Camera %1").arg(c);
                channels += 16;
                db.putNode(rec);
            } else if (i % 4 == 2) { // a quarter servers with 4 sites of 4 channels
                auto srv = qSharedPointerObjectCast<CQServer>(NetNode::createNode(1, host(i), name, QString()));
                tmSites sites;
                for (int s = 1; s <= 4; ++s) {
                    auto site = tpCQSite::create(siteJson(s), name);
                    CQSite::tieChannels(site);
                    sites.insert(s, site);
                }
                srv->updateSites(sites);
                channels += 16;
                db.putNode(srv);
            } else {
                db.putNode(NetNode::createNode(4, host(i), name, QString()));
            }
        }
        if (!db.saveAll())
            return false;
    }
    // Wall time, and the processor time of all threads (which other work on a
    // shared machine does not inflate as much).
    double openMs = 0, saveMs = 0, openCpuMs = 0, saveCpuMs = 0;
    auto cpuMs = [] { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; };
    QString file;
    for (int r = 0; r < anRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        double cpu = cpuMs();
        CqlDb db;
        db.open();
        openMs += timer.nsecsElapsed() / 1e6;
        openCpuMs += cpuMs() - cpu;
        if (db.allNodes().size() != anNodes)
            return false;
        timer.restart();
        cpu = cpuMs();
        if (!db.saveAll())
            return false;
        saveMs += timer.nsecsElapsed() / 1e6;
        saveCpuMs += cpuMs() - cpu;
        file = db.mstrFileName;
    }
    std::printf("nodes=%d channels=%d file=%lld bytes encrypted\n", anNodes, channels,
                (long long)QFileInfo(file).size());
    std::printf("CqlDb open: %.1f ms  saveAll: %.1f ms  (mean of %d)  processor: open %.1f ms  saveAll %.1f ms\n",
                openMs / anRounds, saveMs / anRounds, anRounds, openCpuMs / anRounds, saveCpuMs / anRounds);
    // The integrity digest's share: one pass over the file's bytes (quickest of the rounds).
    QFile f(file);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    double digestMs = 1e9;
    for (int r = 0; r < anRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        if (tnSettingsIntegrity::checkText(bytes).eState != tnSettingsIntegrity::tsSealCheck::eIntact)
            return false;
        digestMs = qMin(digestMs, timer.nsecsElapsed() / 1e6);
    }
    std::printf("integrity digest of the file: %.1f ms\n", digestMs);
    std::fflush(stdout);
    return true;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    NetNode::registerRecorderFamily(
        2, [](const QString &n, const tsHostInfo &h) { return NetNode::adopt(new DVRecorder(n, h, "duke")); },
        [](const QJsonObject &j) { return NetNode::adopt(new DVRecorder(j)); });
    // --resave DIR: opens the newest settings file in DIR and saves it again
    // (a file of another version must come back byte for byte).
    if (argc > 2 && QByteArray(argv[1]) == "--resave") {
        CqlDb::setDataDirOverride(QString::fromLocal8Bit(argv[2]));
        CqlDb db;
        db.open();
        const bool saved = db.saveAll();
        std::printf("%d nodes loaded, %s %s\n", int(db.allNodes().size()), saved ? "saved to" : "NOT saved to",
                    qPrintable(db.mstrFileName));
        return saved ? 0 : 1;
    }
    // --open DIR: opens the newest settings file in DIR once and saves nothing
    // (for a profiler: the open alone, on every thread).
    if (argc > 2 && QByteArray(argv[1]) == "--open") {
        CqlDb::setDataDirOverride(QString::fromLocal8Bit(argv[2]));
        QElapsedTimer timer;
        timer.start();
        CqlDb db;
        db.open();
        std::printf("%d nodes loaded in %.1f ms\n", int(db.allNodes().size()), timer.nsecsElapsed() / 1e6);
        return db.allNodes().isEmpty() ? 1 : 0;
    }
    // One size when given; otherwise 2,000 nodes and, to show the growth, 200 and 20,000.
    const QList<int> sizes = argc > 1 ? QList<int>{QByteArray(argv[1]).toInt()} : QList<int>{200, 2000, 20000};
    for (int nodes : sizes)
        if (!measure(nodes, 5))
            return 1;
    return 0;
}
