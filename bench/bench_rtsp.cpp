// RTSP session figures:
//  1. reader throughput: a loopback server answers the set-up and then pushes
//     interleaved frames as fast as the socket takes them; the stream runs on
//     its own thread and splits them off;
//  2. a request waiting for a slow reply: how often the dispatcher runs.
// Usage: bench-rtsp [megabytes (default 512)]
#include "cameranode.h"
#include "netnode.h"
#include "rtspstream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

// CPU time summed over every thread of the process, so a difference of two readings covers the
// stream's thread as well as the server on the main thread.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Answers OPTIONS/DESCRIBE/SETUP/PLAY; after PLAY streams frames; holds back
// the DESCRIBE reply for ahold ms.
class tcBenchServer : public QObject
{
public:
    // Both counts are in bytes and include the 4-byte interleave headers. With mlTotal at 0, PLAY
    // is answered but no frames follow.
    qint64 mlTotal = 0, mlSent = 0;
    int mnHoldMs = 0;
    QByteArray mabFrame;
    QTcpSocket *mpClient = nullptr;
    // Stays invalid until PLAY is answered, which pump() uses as its sign that streaming may
    // start.
    QElapsedTimer mClock;
    QTcpServer mServer;
    QByteArray mabIn;

    tcBenchServer()
    {
        // One frame is '$', channel 0, a big-endian length and the payload: 1400 is 0x0578, so the
        // length bytes are 0x05 and 0x78.
        mabFrame = QByteArray(4 + 1400, 'x');
        mabFrame[0] = '$';
        mabFrame[1] = 0;
        mabFrame[2] = char(1400 >> 8);
        mabFrame[3] = char(1400 & 0xFF);
        // Port 0 lets the system pick a free port, which main() reads back with serverPort().
        mServer.listen(QHostAddress::LocalHost, 0);
        connect(&mServer, &QTcpServer::newConnection, this, [this]() {
            mpClient = mServer.nextPendingConnection();
            connect(mpClient, &QTcpSocket::readyRead, this, [this]() { onRequest(); });
            connect(mpClient, &QTcpSocket::bytesWritten, this, [this]() { pump(); });
        });
    }
    void onRequest()
    {
        mabIn += mpClient->readAll();
        int end;
        // One read may bring part of a request or several, so whole ones are taken off and the
        // rest stays in mabIn.
        while ((end = mabIn.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray req = mabIn.left(end);
            mabIn.remove(0, end + 4);
            const int c = req.indexOf("CSeq: ");
            // With "CSeq: " at 20 and the carriage return at 27, the length is 27 - 20 - 6 = 1
            // digit. If CSeq is the last header, its line end was cut off, indexOf() gives -1, and
            // the negative length takes the rest.
            const QByteArray cseq = req.mid(c + 6, req.indexOf('\r', c) - c - 6);
            QByteArray out = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nSession: 1\r\n";
            if (req.startsWith("DESCRIBE")) {
                const QByteArray sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n";
                out += "Content-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
                if (mnHoldMs > 0) {
                    // The reply is captured by copy because out is gone when the timer fires. The
                    // event loop keeps running during the hold.
                    QTimer::singleShot(mnHoldMs, this, [this, out]() { mpClient->write(out); });
                    continue;
                }
            } else {
                if (req.startsWith("SETUP"))
                    out += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
                out += "\r\n";
            }
            mpClient->write(out);
            if (req.startsWith("PLAY") && mlTotal > 0) {
                // Must start before pump(), which returns while the clock is invalid. Set-up time
                // thus stays out of the rate.
                mClock.start();
                pump();
            }
        }
    }
    // Called once after PLAY and then on each bytesWritten, so the socket's progress drives the
    // sending.
    void pump()
    {
        if (!mClock.isValid())
            return;
        // The 4 MiB limit keeps the whole run from being queued in memory; a batch of 64 frames
        // may overshoot it by up to 89856 bytes.
        while (mlSent < mlTotal && mpClient->bytesToWrite() < 4 * 1024 * 1024) {
            QByteArray chunk;
            chunk.reserve(64 * mabFrame.size());
            for (int i = 0; i < 64 && mlSent < mlTotal; ++i) {
                chunk += mabFrame;
                mlSent += mabFrame.size();
            }
            mpClient->write(chunk);
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 lMegabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    // Must match the size of mabFrame, header included.
    const qint64 lFrameBytes = 1404;
    tpNetNode node(new tcCameraNode);

    // 1. reader throughput
    {
        tcBenchServer server;
        // Rounded down to whole frames: 512 MB gives 382386 frames, or 536869944 bytes.
        server.mlTotal = (lMegabytes * 1024 * 1024 / lFrameBytes) * lFrameBytes;
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = server.mServer.serverPort();
        auto *pStream = new tcRTSPStream(rec, node, 0, false);
        pStream->setBaseUrl(QStringLiteral("rtsp://127.0.0.1:%1/x").arg(rec.rtspPort));
        QThread thread;
        pStream->moveToThread(&thread);
        thread.start();
        const double cpu0 = cpuSeconds();
        // Queued, so the start-up runs in the stream's own thread.
        QMetaObject::invokeMethod(pStream, "slot_startup", Qt::QueuedConnection);
        quint64 lReceived = 0;
        // Payload only, without 4 bytes per frame: 535340400 for the default size.
        const quint64 lExpected = quint64(server.mlTotal - server.mlTotal / lFrameBytes * 4);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
            // Blocking, so the counter is read in the stream's thread and lReceived is set before
            // the comparison below.
            QMetaObject::invokeMethod(pStream, [&]() { lReceived = pStream->interleavedBytes(); },
                                      Qt::BlockingQueuedConnection);
            if (lReceived >= lExpected)
                loop.quit();
        });
        poll.start(20);
        // Gives up after two minutes; the figures then cover what had arrived.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        const double secs = server.mClock.isValid() ? server.mClock.nsecsElapsed() / 1e9 : 0;
        const double cpu = cpuSeconds() - cpu0;
        std::printf("reader: %.0f MB of 1404-byte interleaved frames in %.2f s: %.0f MB/s, %.0f frames/s, "
                    "process CPU %.2f s (server and stream together)\n",
                    lReceived / 1048576.0, secs, lReceived / 1048576.0 / secs, lReceived / 1400.0 / secs, cpu);
        // Deleted in its own thread while that thread's event loop still runs, hence before
        // quit().
        QMetaObject::invokeMethod(pStream, [pStream]() { delete pStream; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    // 2. a PLAY asked for while DESCRIBE is held back for one second
    {
        tcBenchServer server;
        server.mnHoldMs = 1000;
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = server.mServer.serverPort();
        // This stream stays on the main thread and shares its event loop with the server.
        tcRTSPStream stream(rec, node, 0, false);
        stream.setBaseUrl(QStringLiteral("rtsp://127.0.0.1:%1/x").arg(rec.rtspPort));
        stream.slot_startup();
        // Runs the event loop until the state is reached or 5 s pass, and returns either way.
        auto waitFor = [&](int aiState) {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
                if (stream.state() == aiState)
                    loop.quit();
            });
            poll.start(10);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        };
        waitFor(eRtspDescribe);
        // Taken once DESCRIBE is pending, so earlier dispatches are not counted.
        const quint64 before = stream.dispatchCount();
        const double cpu0 = cpuSeconds();
        stream.slot_rtspPlay();
        waitFor(eRtspSetupVideo);
        std::printf("waiting request: %llu dispatches and %.3f s CPU while a reply took 1 s\n",
                    static_cast<unsigned long long>(stream.dispatchCount() - before), cpuSeconds() - cpu0);
    }
    return 0;
}
