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

    // The reading time of the longest pass since the last call, in microseconds (benchmarks).
    qint64 takeLongestPassUs();

private:
    explicit tcLocateReader(QObject *apParent);
    void readWaiting();
    void endPass();

    struct tsWaiting
    {
        QPointer<QUdpSocket> mpSocket;
        tfHandle mfHandle;
    };
    QVector<tsWaiting> mlWaiting;
    int mnNext = 0;            // the socket whose turn is next
    QElapsedTimer mPass;       // from the first read of the current pass; invalid between passes
    qint64 mnPassReadNs = 0;   // time spent reading in the current pass
    qint64 mnLongestPassNs = 0;
    bool mbReading = false;
};
