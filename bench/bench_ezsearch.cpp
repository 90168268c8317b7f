// Thumbnail search benchmark.
//   fill: the day grid with 24 covered hours against the server stand-in answering each thumbnail
//         after 50 ms (and after 0 ms, the stand-in's own cost): fill time / summed delays;
//   revisit: requests sent when a level seen before is shown again (expect 0);
//   decode: ms per 1080p/4K H.264/H.265 key frame snapshot as the connection decodes it, against
//           `ffmpeg -i KEY -f null -` (its -benchmark real time) on the same key frame.
//   The fill runs twice: against an in-process recorder answering after the delay (the dialog's own
//   cost) and against the CGI server stand-in behind lighttpd (adds its process start-up and login).
// Usage: bench-ezsearch [--delay 50] [--decodes 10]
#include "../tests/ui/uitestdb.h"

#include "connections.h"
#include "constants.h"
#include "cqconnection.h"
#include "cqserver.h"
#include "dvconnection.h"
#include "dvrecorder.h"
#include "ezsearchdlg.h"
#include "hovericons.h"
#include "layoutrecord.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "messagebox.h"
#include "windowparts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

const QDate kDay(2026, 3, 14);

// Stands in for the playback controller the dialog expects, without playing anything. It keeps
// only the map of played nodes, so the dialog reads back what it stored and the node count follows
// from that map.
class tcBenchController : public tcPlayControllerPart
{
public:
    QObject mObject;
    QMap<QString, QSharedPointer<VideoNode>> mmNodes;
    QObject *object() override { return &mObject; }
    bool isActive() const override { return true; }
    bool isPaused() const override { return false; }
    void startPlayback(const QDateTime &, bool) override {}
    void stopPlayback() override {}
    void jumpToTime(int) override {}
    int pendingSearches() const override { return 0; }
    int playedNodeCount() const override { return mmNodes.size(); }
    QMap<QString, QSharedPointer<VideoNode>> playedNodes() const override { return mmNodes; }
    void setPlayedNodes(const QMap<QString, QSharedPointer<VideoNode>> &am) override { mmNodes = am; }
    // Returns false with the date and the byte array left as they were, and opens no window that
    // would wait for a user.
    bool runDateDialog(QWidget *, const QSharedPointer<LayoutRecord> &, QDateTime &, QByteArray &) override
    {
        return false;
    }
};

// Exposes the connection's own key-frame decoding.
class tcDecoding : public CQConnection
{
public:
    using CQConnection::CQConnection;
    using HttpConnection::decodeFrame;
};

// A recorder answering every snapshot after a fixed delay, with one picture.
class tcDelayedRecorder : public DVConnection
{
public:
    // Delay and picture are static because the registered factory passes only the node to a new
    // connection. The delay is read at each request, so changing it between fills also affects a
    // connection that already exists; the picture is read when the answer is made.
    static int snDelayMs;
    static QImage sPicture;
    using DVConnection::DVConnection;
    // The request is copied into the timer's lambda and returned with picture and done flag set,
    // its other fields unchanged. Even with a delay of 0 the answer comes from the event loop, not
    // from inside this call. Each request has its own timer, so delays add up only when requests
    // are sent one after another. Using this as the timer's context drops pending answers if the
    // connection is destroyed.
    void requestSnapshot(tsSnapshotRequest aRequest) override
    {
        QTimer::singleShot(snDelayMs, this, [this, aRequest]() {
            tsSnapshotRequest answer = aRequest;
            answer.mimgPicture = sPicture;
            answer.mbDone = true;
            emit sig_gotSnapshot(answer);
        });
    }
    void sendPtzCommand(int, int, int, ePTZCmd, int, int) override {}
};
int tcDelayedRecorder::snDelayMs = 50;
QImage tcDelayedRecorder::sPicture;

// Both conditions must hold: no label still shows the loading text, and the queue has no request
// outstanding.
bool allAnswered(tcEZSearchDlg &arDlg)
{
    for (tcClickableLabel *label : arDlg.imageLabels())
        if (label->text() == tcEZSearchDlg::kLoading)
            return false;
    return !arDlg.queue().hasOutstanding();
}

// Polls without sleeping, so an answer is noticed at once at the price of a busy core. The state
// is checked again after the loop, so an answer arriving in the last slice before the time limit
// still counts as success.
bool waitAnswered(tcEZSearchDlg &arDlg, int anMs)
{
    QElapsedTimer t;
    t.start();
    while (!allAnswered(arDlg) && t.elapsed() < anMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return allAnswered(arDlg);
}

// Sends a plain click before the double click, as a user's mouse would. The label is looked up
// again for the second event, so that event goes to whatever label holds the index after the
// first. The index must lie within the label list.
void doubleClick(tcEZSearchDlg &arDlg, int anIndex)
{
    QTest::mouseClick(arDlg.imageLabels().at(anIndex), Qt::LeftButton);
    QTest::mouseDClick(arDlg.imageLabels().at(anIndex), Qt::LeftButton);
}

// Encodes one frame of a test pattern, which as the first of its stream is a key frame, and
// returns its path, or an empty string if ffmpeg fails or cannot start. For hevc at 1920x1080 the
// file is key_hevc_1080p.hevc; codec and height in the name keep the four cases apart.
QString makeKey(const QString &astrDir, const QString &astrCodec, int anWidth, int anHeight)
{
    const bool hevc = astrCodec == QLatin1String("hevc");
    const QString out = QStringLiteral("%1/key_%2_%3p.%2").arg(astrDir, astrCodec).arg(anHeight);
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=1").arg(anWidth).arg(anHeight), "-frames:v", "1",
                     "-pix_fmt", "yuv420p"};
    // libx265 has a logger of its own that ffmpeg's -v option does not silence, hence the extra
    // parameter.
    if (hevc)
        args << "-c:v" << "libx265" << "-x265-params" << "log-level=error";
    else
        args << "-c:v" << "libx264";
    // The codec name is also ffmpeg's name for the raw stream format, so it has to be one ffmpeg
    // knows as both.
    args << "-f" << astrCodec << out;
    return QProcess::execute("ffmpeg", args) == 0 ? out : QString();
}

// ffmpeg's own real time for decoding the key frame, in ms (median of three runs).
double ffmpegMs(const QString &astrKey)
{
    QList<double> runs;
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        p.start("ffmpeg", {"-benchmark", "-i", astrKey, "-f", "null", "-"});
        p.waitForFinished(120000);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // ffmpeg reports on standard error, in seconds: rtime=0.052s becomes 52 ms. A run without
        // such a text adds no value.
        const auto m = QRegularExpression(QStringLiteral("rtime=([0-9.]+)s")).match(err);
        if (m.hasMatch())
            runs << m.captured(1).toDouble() * 1000.0;
    }
    // With three values index 1 is the median; with two, the larger is taken. No value at all
    // gives -1.
    std::sort(runs.begin(), runs.end());
    return runs.isEmpty() ? -1 : runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Lets the request type travel through queued signal connections, which need it registered by
    // name.
    qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
    int delay = 50;
    int decodes = 10;
    const QStringList args = app.arguments();
    // Stops one short of the end, so an option given last without a value is ignored and its
    // default stays. A value that is not a number becomes 0.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--delay"))
            delay = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--decodes"))
            decodes = args.at(i + 1).toInt();
    }
    // Answers message boxes with Ok, so that none waits for a user during an unattended run.
    tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Ok; });
    if (!tcLighttpdPeer::available()) {
        std::printf("lighttpd with CGI is not installed\n");
        return 1;
    }
    tcLighttpdPeer peer;
    const quint16 port = peer.addListener(tcLighttpdPeer::eAuthDigest);
    if (!peer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py"))) {
        std::printf("peer did not start\n");
        return 1;
    }
    const QString jpeg = peer.stateDir() + QStringLiteral("/thumb.jpg");
    QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=1", "-frames:v",
                                 "1", "-c:v", "mjpeg", "-f", "mjpeg", jpeg});
    peer.writeState(QStringLiteral("frames"), "7 " + jpeg.toUtf8() + "\n");

    tcTestSettingsDb db;
    db.open();
    auto server = qSharedPointerCast<CQServer>(
        NetNode::createNode(eNodeCQServer, cqLoopbackHost(port), QStringLiteral("Server"), ""));
    const tpCQSite site = tpCQSite::create(
        QJsonObject{{"name", "Lobby"}, {"siteid", 1}, {"channels", 1},
                    {"channelnames", QJsonArray{QJsonObject{{"channel", 1}, {"name", "Door"}}}}},
        "Server");
    CQSite::tieChannels(site);
    server->updateSites({{1, site}});
    gpSettingsDb->insert(server);
    const tpVideoNode door = server->videoNode(1, 1);
    // Days are bits counted from 0: day 14 sets bit 13, which is 8192. This call and the next must
    // use the same month and channel key, so that the marked day and its recordings belong
    // together.
    server->addRecordingDays(1 << (kDay.day() - 1), monthKey(kDay), door->channelKey());
    server->setRecordings({}, QByteArray(6000, '\1'), monthKey(kDay), kDay.day(), door->channelKey());
    auto conns = QSharedPointer<Connections>::create();
    conns->addServer(server, false);
    tcBenchController controller;
    // Holds a plain pointer to the controller, which therefore has to outlive each dialog opened
    // with these services.
    tsEzSearchServices services{conns, &controller, {}};
    auto layout = QSharedPointer<LayoutRecord>::create(1, 1, 1, QStringLiteral("Bench"));
    layout->setSource(0, door);

    // The in-process recorder: family 1 is taken by no library this program registers.
    tcDelayedRecorder::sPicture.load(jpeg);
    // Registered before the recorder is handed to the connections object, so the factory is in
    // place when a connection is needed.
    DVConnection::registerFamilyConnection(1, [](const tpNetNode &n) { return new tcDelayedRecorder(n); });
    // Nothing has to listen at this address for snapshots, since tcDelayedRecorder answers them
    // within the process.
    auto fake = tpDVRecorder(new DVRecorder(QStringLiteral("Fake"), cqLoopbackHost(1), tnConst::kFamilyTank));
    fake->channel(0)->mChInfo.name = QStringLiteral("Fake");
    fake->channel(0)->setEnabled(true);
    gpSettingsDb->insert(fake);
    const tpVideoNode fakeCh = fake->channel(0);
    fake->addRecordingDays(1 << (kDay.day() - 1), monthKey(kDay), fakeCh->channelKey());
    fake->setRecordings({}, QByteArray(6000, '\1'), monthKey(kDay), kDay.day(), fakeCh->channelKey());
    conns->addRecorder(fake, false);
    auto fakeLayout = QSharedPointer<LayoutRecord>::create(1, 1, 1, QStringLiteral("Fake"));
    fakeLayout->setSource(0, fakeCh);

    // Median fill time of three openings, ms; negative when the grid did not fill.
    auto fillMs = [&](const QSharedPointer<LayoutRecord> &apLayout) {
        QList<double> runs;
        for (int run = 0; run < 3; ++run) {
            // Started before the dialog is constructed, so building and showing it count as part
            // of the fill. Each run gets a new dialog, destroyed before the next begins.
            QElapsedTimer t;
            t.start();
            tcEZSearchDlg dlg(apLayout, kDay, nullptr, services);
            dlg.show();
            // One run that does not fill within five minutes ends the measurement with -1,
            // discarding the runs before it.
            if (!waitAnswered(dlg, 300000))
                return -1.0;
            runs << double(t.elapsed());
        }
        std::sort(runs.begin(), runs.end());
        // Reaching this point means all three runs succeeded, so index 1 exists and is the median.
        return runs.at(1);
    };
    std::printf("fill: day grid, 24 covered hours, 24 requests one after another (median of 3)\n");
    // With a delay of 50 ms the 24 requests sum to 1200 ms, so a fill of 1260 ms prints as 1.050.
    // The run at 0 ms shows the cost without any delay and prints no ratio, as its sum would be
    // zero.
    for (int d : {0, delay}) {
        tcDelayedRecorder::snDelayMs = d;
        const double fill = fillMs(fakeLayout);
        std::printf("  in-process recorder answering after %d ms: %.0f ms", d, fill);
        if (d > 0)
            std::printf(" = %.3f x the summed delays (%d ms)", fill / (24.0 * d), 24 * d);
        std::printf("\n");
    }
    for (int d : {0, delay}) {
        peer.writeState(QStringLiteral("mode"), QStringLiteral("thumb_delay_ms=%1\n").arg(d).toUtf8());
        const double fill = fillMs(layout);
        std::printf("  server stand-in (CGI) answering after %d ms: %.0f ms (%.1f ms per thumbnail)", d, fill,
                    fill / 24);
        if (d > 0)
            std::printf(" = %.2f x the summed delays (%d ms)", fill / (24.0 * d), 24 * d);
        std::printf("\n");
    }

    {
        peer.writeState(QStringLiteral("mode"), "");
        tcEZSearchDlg dlg(layout, kDay, nullptr, services);
        dlg.show();
        waitAnswered(dlg, 120000);
        // Goes down one level per double click, waiting each time so that the new level is
        // complete before the next click and its requests are in the first-visit count.
        doubleClick(dlg, 10);
        waitAnswered(dlg, 120000);
        doubleClick(dlg, 4);
        waitAnswered(dlg, 120000);
        // The queue's count runs on for the life of the dialog, so the second visit is measured as
        // the difference from this value.
        const int before = dlg.queue().sentCount();
        QTest::mouseClick(dlg.previousButton(), Qt::LeftButton);
        QTest::mouseClick(dlg.previousButton(), Qt::LeftButton);
        // The same cells are opened as on the first visit, so the same levels return. The wait
        // afterwards gives any request still queued time to be sent and counted.
        doubleClick(dlg, 10);
        doubleClick(dlg, 4);
        waitAnswered(dlg, 120000);
        std::printf("revisit: day -> hour -> minutes, back to the day and down again: %d requests "
                    "(first visit %d)\n",
                    dlg.queue().sentCount() - before, before);
    }

    std::printf("decode: one key frame as a snapshot, ms (mean of %d) vs ffmpeg -benchmark rtime (median of 3)\n",
                decodes);
    tcDecoding decoder(server);
    // The name selects ffmpeg's encoder and format, the id selects the decoder; both must mean the
    // same codec in each row.
    const struct {
        const char *codec;
        int id, w, h;
    } kinds[] = {{"h264", AV_CODEC_ID_H264, 1920, 1080},
                 {"h264", AV_CODEC_ID_H264, 3840, 2160},
                 {"hevc", AV_CODEC_ID_HEVC, 1920, 1080},
                 {"hevc", AV_CODEC_ID_HEVC, 3840, 2160}};
    for (const auto &k : kinds) {
        const QString key = makeKey(peer.stateDir(), QString::fromLatin1(k.codec), k.w, k.h);
        QFile f(key);
        if (key.isEmpty() || !f.open(QIODevice::ReadOnly)) {
            std::printf("  %s %dp: no key frame\n", k.codec, k.h);
            continue;
        }
        // The file is read whole before the timer starts, so disk time stays out of the figure.
        const QByteArray data = f.readAll();
        QElapsedTimer t;
        int ok = 0;
        t.start();
        // A null image counts as a failed decode, yet its time still enters the mean. Read the
        // figure together with the picture count printed beside it.
        for (int i = 0; i < decodes; ++i)
            ok += !decoder.decodeFrame(k.id, data.constData(), data.size()).isNull();
        // Ten decodes taking 250,000,000 ns in total give 25.0 ms per snapshot.
        const double ms = double(t.nsecsElapsed()) / 1e6 / decodes;
        // ffmpeg runs here, after the decoder's time has been taken, so its processes do not
        // disturb that figure; -1.0 means it reported no time.
        std::printf("  %s %dp (%d bytes): %.1f ms per snapshot (%d/%d pictures); ffmpeg %.1f ms\n", k.codec, k.h,
                    int(data.size()), ms, ok, decodes, ffmpegMs(key));
    }
    return 0;
}
