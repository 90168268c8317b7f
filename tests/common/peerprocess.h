#pragma once
// Helpers for tests that talk to a local peer process on 127.0.0.1.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A loopback port that was free a moment ago (for peers that need one in their configuration).
quint16 cqFreeLoopbackPort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool cqWaitForLoopbackPort(quint16 anPort, int aiTimeoutMs);

// How long a peer may take to start: the test function's own time-out (QTEST_FUNCTION_TIMEOUT),
// at most five minutes, so a loaded machine is waited for.
int cqPeerStartTimeoutMs();

// A peer process that the test starts and always stops again.
class tcPeerProcess
{
public:
    tcPeerProcess() = default;
    ~tcPeerProcess();
    tcPeerProcess(const tcPeerProcess &) = delete;
    tcPeerProcess &operator=(const tcPeerProcess &) = delete;

    // Starts the program; when astrReadyPrefix is not empty, waits for a stdout line
    // beginning with it and returns the rest of that line in readyText(). A peer that exits
    // first fails at once; one still running is waited for up to cqPeerStartTimeoutMs().
    bool start(const QString &astrProgram, const QStringList &alArgs, const QString &astrReadyPrefix = QString());
    // Waits until the started program accepts connections on 127.0.0.1:port; false at once
    // when it has exited.
    bool waitForPort(quint16 anPort);
    void stop();
    bool isRunning() const;
    // Stops the running program where it is (SIGSTOP), or lets it go on (SIGCONT): a device that hangs.
    bool setPaused(bool abPaused);
    QString readyText() const { return mstrReady; }
    QByteArray output();

private:
    QProcess *mpProcess = nullptr;
    bool mbPaused = false;
    QString mstrReady;
    QByteArray mabOut;
};

// The GStreamer RTSP peer of tests/peers/rtsp_peer.py.
class tcGstRtspPeer
{
public:
    // aslArgs go to the script (e.g. "--codec", "h265", "--auth", "digest").
    bool start(const QStringList &alArgs);
    void stop() { mProcess.stop(); }
    bool setPaused(bool abPaused) { return mProcess.setPaused(abPaused); }
    bool isRunning() const { return mProcess.isRunning(); }
    quint16 port() const { return mnPort; }
    QString url(const QString &astrPath = QStringLiteral("/test")) const;
    QByteArray output() { return mProcess.output(); }
    // python3, the script and GStreamer's Python bindings with its RTSP server (asked once).
    static bool available() { return missing().isEmpty(); }
    // The first of them that is missing (a program, file or package name), or empty.
    static QString missing();

    // The addresses the peer logged ("ADDR " lines) since the last forgetAddresses(), each once, in order.
    QStringList addresses();
    bool sawAddress(const QString &astrPart);
    void forgetAddresses() { mnAddrFrom = output().size(); }

private:
    tcPeerProcess mProcess;
    quint16 mnPort = 0;
    int mnAddrFrom = 0;
};
