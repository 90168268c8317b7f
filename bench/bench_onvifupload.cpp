// Firmware upload by HTTP to fake ONVIF cameras (tests/peers/onvif_camera_peer.py) on loopback:
// one image to N cameras at once. Peak memory over the baseline (in image copies), throughput
// against curl --data-binary to the same upload address, and the longest stall of the event loop.
// Usage: bench-onvifupload [MB (default 64)] [cameras (default 3)]
#include "constants.h"
#include "fakeonvifcamera.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "onvifnodetypes.h"
#include "procstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mb = argc > 1 ? atoi(argv[1]) : 64;
    const int count = argc > 2 ? atoi(argv[2]) : 3;
    registerOnvifNodeTypes();

    // Members are destroyed in reverse order, so the connection and the node go before the fake
    // camera they talk to.
    struct tsCam
    {
        tcFakeCamera fake;
        QSharedPointer<tcOnvifNode> node;
        std::unique_ptr<tcOnvifConnection> conn;
    };
    std::vector<std::unique_ptr<tsCam>> cams;
    for (int i = 0; i < count; ++i) {
        auto cam = std::make_unique<tsCam>();
        if (!cam->fake.start({{"fw_http", true}, {"upload_delay", "PT0S"}})) {
            std::fprintf(stderr, "fake camera did not start\n");
            return 1;
        }
        tsHostInfo h;
        h.ipAddr = QStringLiteral("127.0.0.1");
        h.portId = cam->fake.port();
        h.userId = QStringLiteral("admin");
        h.userPw = QStringLiteral("secret");
        cam->node = qSharedPointerCast<tcOnvifNode>(
            NetNode::createNode(eNodeOnvifCamera, h, QStringLiteral("Cam%1").arg(i), QString()));
        cam->conn.reset(new tcOnvifConnection(cam->node));
        // Only starts the connection; the answers arrive while the loop below processes events, so
        // all cameras connect side by side.
        cam->conn->tryConnect(true);
        cams.push_back(std::move(cam));
    }
    QElapsedTimer wait;
    wait.start();
    auto allConnected = [&] {
        for (auto &c : cams)
            if (!c->conn->isConnected())
                return false;
        return true;
    };
    while (!allConnected() && wait.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked again because the wait ends either when all are connected or after two minutes.
    if (!allConnected()) {
        std::fprintf(stderr, "cameras did not connect\n");
        return 1;
    }

    // Serves both halves of the comparison: the client gets its contents as an array, curl opens
    // it by name. It has to exist until the last curl process has finished.
    QTemporaryFile file;
    if (!file.open())
        return 1;
    const QByteArray chunk(1024 * 1024, 'F');
    for (int i = 0; i < mb; ++i)
        file.write(chunk);
    // Pushes buffered data out to the file, since curl reads it from another process.
    file.flush();
    // Measured before the image is loaded, so the array itself is part of the reported growth and
    // one copy is the least to expect.
    const long baseKb = procStatusValue("VmRSS:");

    // As the dialog does: the file read once, one array for every upload.
    file.seek(0);
    const QByteArray image = file.readAll();
    int answered = 0;
    int ok = 0;
    // A refused upload also counts as answered, so it ends the wait early instead of running into
    // the ten-minute limit; only ok decides the exit code.
    for (auto &c : cams)
        QObject::connect(c->conn.get(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp,
                         [&](tnOnvif::tsDuration, bool abOk, QString) {
                             ++answered;
                             ok += abOk ? 1 : 0;
                         });
    qint64 longestStall = 0;
    QElapsedTimer tick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = qMax(longestStall, tick.restart());
    });
    QElapsedTimer run;
    run.start();
    // Started right before the uploads, so work done inside the uploadFirmware() calls appears in
    // the first gap.
    tick.start();
    ticker.start();
    for (auto &c : cams)
        c->conn->uploadFirmware(image);
    while (answered < count && run.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 clientMs = run.elapsed();
    ticker.stop();
    // Read before curl starts. curl's own memory would not show here in any case, because it runs
    // in separate processes.
    const long peakKb = procStatusValue("VmHWM:");

    // curl to the same upload addresses, all at once.
    QElapsedTimer curlRun;
    curlRun.start();
    std::vector<std::unique_ptr<QProcess>> curls;
    for (auto &c : cams) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "--data-binary", "@" + file.fileName(), "-H",
                                          "Content-Type: application/octet-stream",
                                          QStringLiteral("http://127.0.0.1:%1/upload").arg(c->fake.port())});
        curls.push_back(std::move(p));
    }
    // All curl processes are already running, so waiting for them one by one still measures the
    // slowest, not the sum.
    for (auto &p : curls)
        p->waitForFinished(600000);
    const qint64 curlMs = curlRun.elapsed();

    // Three cameras at 64 MB make 192 MB; in 2000 ms that is 96 MB/s. The qMax() calls below keep
    // a run of 0 ms from dividing by zero.
    const double totalMb = double(mb) * count;
    std::printf("image %d MB to %d cameras: %d/%d answered ok\n", mb, count, ok, answered);
    std::printf("client: %lld ms, %.1f MB/s; curl: %lld ms, %.1f MB/s\n", (long long)clientMs,
                totalMb * 1000.0 / qMax<qint64>(1, clientMs), (long long)curlMs, totalMb * 1000.0 / qMax<qint64>(1, curlMs));
    // The readings are in kB: growth of 131072 kB is 128 MB, which is 2.00 copies of a 64 MB
    // image.
    std::printf("peak RSS over baseline: %.1f MB (%.2f image copies)\n", (peakKb - baseKb) / 1024.0,
                (peakKb - baseKb) / 1024.0 / qMax(1, mb));
    std::printf("longest event-loop stall: %lld ms\n", (long long)longestStall);
    return ok == count ? 0 : 1;
}
