#pragma once
// Reads the locators' sockets. Devices of several families answering every query at once queue
// thousands of datagrams on several sockets; they are read in passes of the event loop, and one
// pass, over every waiting socket together (a datagram from each in turn), ends soon after
// kLocateReadPassMs, so that the windows keep painting however many sockets are flooded. Sockets
// with datagrams left are read in the following passes and none is lost. Each locator handles its
// own datagrams. GUI thread only.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>

class QNetworkDatagram;
class QUdpSocket;

constexpr int kLocateReadPassMs = 20;

class tcLocateReader : public QObject
{
    Q_OBJECT
public:
    // Handles one datagram read from the socket.
    using tfHandle = std::function<void(const QNetworkDatagram &aDatagram)>;

    // The reader of the calling thread.
    static tcLocateReader &instance();

    // From a socket's readyRead(): reads it now as far as the current pass allows, else in the
    // following passes. The socket is a child of the object afHandle works on.
    void readSoon(QUdpSocket *apSocket, tfHandle afHandle);

    // Time spent reading in one pass, in microseconds: on the clock, and the thread's processor
    // time, which the machine's load does not lengthen.
    struct tsPassTime
    {
        qint64 mnWallUs = 0;
        qint64 mnCpuUs = 0;
    };
    // The longest pass since the last call, each measure on its own (benchmarks).
    tsPassTime takeLongestPass();

private:
    explicit tcLocateReader(QObject *apParent);
    void readWaiting();
    void endPass();
    void noteLongest();

    struct tsWaiting
    {
        QPointer<QUdpSocket> mpSocket;
        tfHandle mfHandle;
    };
    QVector<tsWaiting> mlWaiting;
    int mnNext = 0;            // the socket whose turn is next
    QElapsedTimer mPass;       // from the first read of the current pass; invalid between passes
    tsPassTime mPassTime;      // spent reading in the current pass
    tsPassTime mLongest;
    bool mbReading = false;
};
