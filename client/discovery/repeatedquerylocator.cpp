/*
 * Runs a timed search over sockets that the derived class supplies. startLocate opens them, keeps
 * one copy of the query and sends it at once; the timer then drives the repeats and, after the
 * last period, the shutdown. Incoming datagrams pass through the shared reader to handleDatagram,
 * where readAnswers turns them into records that are emitted as signals of the owning
 * tcSiteLocate. The mbLocating flag decides whether an answer still counts.
 */
#include "repeatedquerylocator.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "locatereader.h"
#include "sitelocate.h"

// Both strings are kept as bare pointers, so they must outlive the locator; string literals meet
// this.
tcRepeatedQueryLocator::tcRepeatedQueryLocator(tcSiteLocate *apParent, const char *apSiteType, const char *apLogPrefix)
    : tcSpecificLocator(apParent)
    , mpSiteLocate(apParent)
    , mpTimer(new QTimer)
    , mpSiteType(apSiteType)
    , mpLogPrefix(apLogPrefix)
{
    connect(mpTimer, &QTimer::timeout, this, &tcRepeatedQueryLocator::slot_timeout);
}

tcRepeatedQueryLocator::~tcRepeatedQueryLocator()
{
    qDeleteAll(mlSockets);
    // The timer was created without a parent, so nothing else would free it.
    delete mpTimer;
}

void tcRepeatedQueryLocator::startLocate(int anTries, int anPeriodMs)
{
    openSockets();
    mbaQuery = query();
    mbLocating = true;
    mnTriesLeft = anTries;
    slot_timeout();
    mpTimer->start(anPeriodMs);
}

void tcRepeatedQueryLocator::slot_timeout()
{
    // With 4 tries and a period of 1000 ms, queries leave at 0, 1, 2 and 3 s. The tick at 4 s
    // finds the counter at 0 and closes the search, so the last query also gets a full period for
    // its answers.
    if (mnTriesLeft-- <= 0) {
        mnTriesLeft = 0;
        mbLocating = false;
        mpTimer->stop();
        closeSockets();
        return;
    }
    sendQuery();
}

void tcRepeatedQueryLocator::slot_DataAvailable()
{
    tcLocateReader::instance().readSoon(qobject_cast<QUdpSocket *>(sender()),
                                        [this](const QNetworkDatagram &aDatagram) { handleDatagram(aDatagram); });
}

void tcRepeatedQueryLocator::handleDatagram(const QNetworkDatagram &aDatagram)
{
    if (!mbLocating)
        return;
    // A receiver of the signal may delete this locator. The guard is tested before each record
    // because mpSiteLocate and mpSiteType are members and would be gone.
    QPointer<tcRepeatedQueryLocator> pSelf(this);
    for (const tpSiteData &pData : readAnswers(aDatagram)) {
        if (!pSelf)
            return;
        emit mpSiteLocate->sig_locateFoundSite(QLatin1String(mpSiteType), pData);
    }
}

QList<tpSiteData> tcRepeatedQueryLocator::readAnswers(const QNetworkDatagram &aDatagram)
{
    if (const tpSiteData pData = readAnswer(aDatagram.data()))
        return {pData};
    return {};
}

void tcRepeatedQueryLocator::slot_SocketError(QAbstractSocket::SocketError acSocketError)
{
    qDebug("%sProblem with UDP connection: socket error %d", mpLogPrefix, static_cast<int>(acSocketError));
}

void tcRepeatedQueryLocator::addSocket(QUdpSocket *apSocket)
{
    setLocateReceiveBuffer(apSocket);
    mlSockets.append(apSocket);
    connect(apSocket, &QAbstractSocket::errorOccurred, this, &tcRepeatedQueryLocator::slot_SocketError);
    connect(apSocket, &QUdpSocket::readyRead, this, &tcRepeatedQueryLocator::slot_DataAvailable);
}

void tcRepeatedQueryLocator::closeSockets()
{
    for (QUdpSocket *pSocket : qAsConst(mlSockets)) {
        // abort closes the socket now, while deleteLater keeps the object alive for code that is
        // still using it further up the stack.
        pSocket->abort();
        pSocket->deleteLater();
    }
    mlSockets.clear();
}
