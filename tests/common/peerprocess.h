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
    // Writes to the program's standard input; false when it is not running or took not all of it.
    bool write(const QByteArray &abData);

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

// The recorder's playback RTSP server of tests/peers/stamp_playback_peer.py: every picture shows the
// recorder's clock, played forwards and backwards at the speed asked, from the asked moment at PLAY.
class tcStampPlaybackPeer
{
public:
    // Pictures are made in astrDir; a session idle (not playing) for anSessionTimeout seconds is dropped.
    bool start(const QString &astrDir, int anSessionTimeout);
    void stop() { mProcess.stop(); }
    quint16 port() const { return mnPort; }
    QByteArray output() { return mProcess.output(); }
    // python3, ffmpeg or the script when one is missing, else empty.
    static QString missing();

private:
    tcPeerProcess mProcess;
    quint16 mnPort = 0;
};

// The RTSP proxy of tests/peers/rtsp_field_proxy.py in front of a local RTSP server (the GStreamer
// peer): requests never answered or answered late, SETUP refused for a while, every session
// forgotten, a connection closed after a backwards PLAY; each request, answer and close logged.
class tcRtspFieldProxy
{
public:
    // One line the proxy logged.
    struct tsLine {
        double at = 0; // seconds since the proxy started
        QString text;  // the line without its time
        QStringList words;
    };

    // alArgs go to the script (e.g. "--swallow", "PLAY", "1", "chID=2&").
    bool start(quint16 anServerPort, const QStringList &alArgs = {});
    void stop() { mProcess.stop(); }
    quint16 port() const { return mnPort; }
    QByteArray output() { return mProcess.output(); }
    // Sends one command line ("forget", "refuse-setup 503 60", ...); true once the proxy took it,
    // false (with a warning of what it said) when it refused it or did not answer in 30 s.
    bool command(const QString &astrLine);
    // The lines logged from the anFrom-th on (0: all since the start).
    QList<tsLine> lines(int anFrom = 0);

private:
    tcPeerProcess mProcess;
    quint16 mnPort = 0;
};
