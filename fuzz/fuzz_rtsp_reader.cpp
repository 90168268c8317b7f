// libFuzzer entry for the whole receive side of a session: a tcRTSPStream connects over loopback to a
// server played by this harness, which answers each request with the next piece of the input
// (pieces separated by @@@@, every @CSEQ@ replaced by the request's CSeq). Whatever follows the
// reply in a piece (interleaved frames, further replies, garbage) goes out with it, so the reply
// reader, the '$' framing, the set-up replies, RTCP, depacketising and decoding all see it.
// Seeds: make_reader_seeds.py (real sessions with the GStreamer peer).
#include "cameranode.h"
#include "netnode.h"
#include "rtspstream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <sys/ioctl.h>

namespace {

QCoreApplication *gpApp = nullptr;
bool gbVerbose = false; // FUZZ_READER_VERBOSE=1: one line per input about how far the session got
QTcpServer *gpServer = nullptr;

// The server side of one run.
struct tsPeer
{
    QList<QByteArray> mlPieces;
    int mnNext = 0;
    QTcpSocket *mpSocket = nullptr;
    QByteArray mabIn;

    // Answers every complete request; interleaved frames from the client (RTCP) are skipped.
    void onData()
    {
        mabIn += mpSocket->readAll();
        for (;;) {
            if (mabIn.startsWith('$')) {
                if (mabIn.size() < 4)
                    return;
                const int len = (quint8(mabIn[2]) << 8) | quint8(mabIn[3]);
                if (mabIn.size() < 4 + len)
                    return;
                mabIn.remove(0, 4 + len);
                continue;
            }
            const int end = mabIn.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = mabIn.left(end);
            int body = 0;
            const int cl = head.indexOf("Content-Length:");
            if (cl >= 0)
                body = head.mid(cl + 15, head.indexOf('\r', cl) - cl - 15).trimmed().toInt();
            if (mabIn.size() < end + 4 + body)
                return;
            mabIn.remove(0, end + 4 + body);
            QByteArray cseq;
            const int c = head.indexOf("CSeq:");
            if (c >= 0)
                cseq = head.mid(c + 5, head.indexOf('\r', c) - c - 5).trimmed();
            if (mnNext < mlPieces.size()) {
                QByteArray out = mlPieces.at(mnNext++);
                out.replace("@CSEQ@", cseq);
                mpSocket->write(out);
            }
        }
    }
};

int pendingInKernel(QTcpSocket *apSocket)
{
    int n = 0;
    if (apSocket && apSocket->socketDescriptor() >= 0)
        ioctl(int(apSocket->socketDescriptor()), FIONREAD, &n);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gbVerbose = qEnvironmentVariableIntValue("FUZZ_READER_VERBOSE") != 0;
    // Warnings about bad replies and packets are expected by the thousand.
    if (!gbVerbose)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int argc = 1;
    static char name[] = "fuzz_rtsp_reader";
    static char *argv[] = {name, nullptr};
    gpApp = new QCoreApplication(argc, argv);
    gpServer = new QTcpServer;
    gpServer->listen(QHostAddress::LocalHost, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tsPeer peer;
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    int start = 0;
    for (int i; (i = all.indexOf("@@@@", start)) >= 0; start = i + 4)
        peer.mlPieces << all.mid(start, i - start);
    peer.mlPieces << all.mid(start);

    tpNetNode node(new tcCameraNode);
    RtspStreamRecord rec;
    rec.host = QStringLiteral("127.0.0.1");
    rec.rtspPort = gpServer->serverPort();
    rec.userId = QStringLiteral("admin");
    rec.userPw = QStringLiteral("secret");
    rec.streamId = QStringLiteral("1");
    auto *stream = new tcRTSPStream(rec, node, 0, false);
    stream->setBaseUrl(QStringLiteral("rtsp://127.0.0.1:%1/test").arg(gpServer->serverPort()));
    int pictures = 0;
    QObject::connect(stream, &tcRTSPStream::sig_frameReady, [&pictures]() { ++pictures; });
    stream->slot_startup();

    QElapsedTimer clock;
    clock.start();
    int quiet = 0;
    while (clock.elapsed() < 3000) {
        gpApp->processEvents(QEventLoop::AllEvents);
        if (!peer.mpSocket && gpServer->hasPendingConnections()) {
            peer.mpSocket = gpServer->nextPendingConnection();
            QObject::connect(peer.mpSocket, &QTcpSocket::readyRead, [&peer]() { peer.onData(); });
        }
        QTcpSocket *client = stream->findChild<QTcpSocket *>();
        const bool idle = peer.mpSocket && peer.mpSocket->bytesToWrite() == 0 && pendingInKernel(peer.mpSocket) == 0 &&
                          (!client || (client->bytesAvailable() == 0 && client->bytesToWrite() == 0 &&
                                       pendingInKernel(client) == 0));
        // Done when nothing moves for a few rounds (the session waits for a reply that will not come,
        // or it closed).
        quiet = idle ? quiet + 1 : 0;
        if (quiet >= 3 && (peer.mnNext >= peer.mlPieces.size() || stream->isClosed() ||
                           stream->state() == eRtspTeardown || quiet >= 20))
            break;
    }

    if (gbVerbose)
        std::fprintf(stderr, "pieces %d, answered %d, state %s, error \"%s\", video frames %llu, pictures %d\n",
                     int(peer.mlPieces.size()), peer.mnNext, qPrintable(rtspStateName(stream->state())),
                     qPrintable(stream->errorText()), static_cast<unsigned long long>(stream->interleavedFrames(0)),
                     pictures);
    stream->slot_teardown();
    delete stream;
    delete peer.mpSocket;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gpApp->processEvents(QEventLoop::AllEvents);
    return 0;
}
