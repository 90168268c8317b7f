#include "locatereader.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <ctime>

namespace {

// More than any UDP datagram holds.
constexpr int kAnyDatagram = 65536;

// The calling thread's processor time.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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
    if (!apSocket || apSocket->state() != QAbstractSocket::BoundState)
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
        mPassTime = {};
        QMetaObject::invokeMethod(this, &tcLocateReader::endPass, Qt::QueuedConnection);
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 nCpuStart = threadCpuNs();
    mbReading = true;
    while (!mlWaiting.isEmpty() && !mPass.hasExpired(kLocateReadPassMs)) {
        if (mnNext >= mlWaiting.size())
            mnNext = 0;
        const tsWaiting w = mlWaiting.at(mnNext);
        if (!w.mpSocket || w.mpSocket->state() != QAbstractSocket::BoundState || !w.mpSocket->hasPendingDatagrams()) {
            mlWaiting.remove(mnNext);
            continue;
        }
        ++mnNext;
        w.mfHandle(w.mpSocket->receiveDatagram());
    }
    mbReading = false;
    mPassTime.mnWallUs += clock.nsecsElapsed() / 1000;
    mPassTime.mnCpuUs += (threadCpuNs() - nCpuStart) / 1000;
}

void tcLocateReader::endPass()
{
    if (mbReading) {
        QMetaObject::invokeMethod(this, &tcLocateReader::endPass, Qt::QueuedConnection);
        return;
    }
    noteLongest();
    mPass.invalidate();
    if (!mlWaiting.isEmpty())
        readWaiting();
}

void tcLocateReader::noteLongest()
{
    mLongest.mnWallUs = qMax(mLongest.mnWallUs, mPassTime.mnWallUs);
    mLongest.mnCpuUs = qMax(mLongest.mnCpuUs, mPassTime.mnCpuUs);
}

tcLocateReader::tsPassTime tcLocateReader::takeLongestPass()
{
    if (mPass.isValid())
        noteLongest();
    const tsPassTime longest = mLongest;
    mLongest = {};
    return longest;
}
