#include "locatereader.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QThread>
#include <QUdpSocket>

namespace {

// More than any UDP datagram holds.
constexpr int kAnyDatagram = 65536;

} // namespace

tcLocateReader &tcLocateReader::instance()
{
    static thread_local QPointer<tcLocateReader> tpReader;
    if (!tpReader) {
        QCoreApplication *pApp = QCoreApplication::instance();
        tpReader = new tcLocateReader(pApp && pApp->thread() == QThread::currentThread() ? pApp : nullptr);
    }
    return *tpReader;
}

tcLocateReader::tcLocateReader(QObject *apParent)
    : QObject(apParent)
{
}

void tcLocateReader::readSoon(QUdpSocket *apSocket, tfHandle afHandle)
{
    if (!apSocket)
        return;
    if (!apSocket->hasPendingDatagrams()) {
        // A pass read this socket empty after the event loop had found it readable. Qt takes a
        // socket that signalled readyRead() for one holding a datagram, and signals no more until
        // one is read: a read that finds none, or the datagram that has just come, clears that.
        // Finding none is no error here.
        QNetworkDatagram datagram;
        {
            const QSignalBlocker quiet(apSocket);
            datagram = apSocket->receiveDatagram(kAnyDatagram);
        }
        if (datagram.isValid())
            afHandle(datagram);
        return;
    }
    const auto it = std::find_if(mlWaiting.begin(), mlWaiting.end(),
                                 [apSocket](const tsWaiting &w) { return w.mpSocket == apSocket; });
    if (it == mlWaiting.end())
        mlWaiting.append({apSocket, std::move(afHandle)});
    readWaiting();
}

void tcLocateReader::readWaiting()
{
    // A listener's nested event loop comes back here: the pass that runs reaches every socket.
    if (mbReading)
        return;
    if (!mPass.isValid()) {
        // The pass ends when the event loop has delivered what it holds now.
        mPass.start();
        mnPassReadNs = 0;
        QMetaObject::invokeMethod(this, &tcLocateReader::endPass, Qt::QueuedConnection);
    }
    QElapsedTimer clock;
    clock.start();
    mbReading = true;
    while (!mlWaiting.isEmpty() && !mPass.hasExpired(kLocateReadPassMs)) {
        if (mnNext >= mlWaiting.size())
            mnNext = 0;
        const tsWaiting w = mlWaiting.at(mnNext);
        if (!w.mpSocket || !w.mpSocket->hasPendingDatagrams()) {
            mlWaiting.remove(mnNext);
            continue;
        }
        ++mnNext;
        w.mfHandle(w.mpSocket->receiveDatagram());
    }
    mbReading = false;
    mnPassReadNs += clock.nsecsElapsed();
}

void tcLocateReader::endPass()
{
    if (mbReading) {
        QMetaObject::invokeMethod(this, &tcLocateReader::endPass, Qt::QueuedConnection);
        return;
    }
    mnLongestPassNs = qMax(mnLongestPassNs, mnPassReadNs);
    mPass.invalidate();
    if (!mlWaiting.isEmpty())
        readWaiting();
}

qint64 tcLocateReader::takeLongestPassUs()
{
    const qint64 n = qMax(mnLongestPassNs, mPass.isValid() ? mnPassReadNs : 0) / 1000;
    mnLongestPassNs = 0;
    return n;
}
