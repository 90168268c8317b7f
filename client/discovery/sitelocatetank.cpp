/*
 * Searches for tank devices by multicast, using one socket both for sending and for answers. A
 * search starts either from startLocate, which repeats the probe on a timer, or from sendDatagram,
 * which sends once and listens until it is stopped. mbRunning gates the reporting of answers, and
 * a null mpSocket means closed, which the other methods test for. In tank-only mode the socket
 * stays open between searches; otherwise it is dropped at the end of each one.
 */
#include "sitelocatetank.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include "locateinterfaces.h"
#include "locatereader.h"
#include "sitelocate.h"
#include "tankanswer.h"

tcSiteLocateTank::tcSiteLocateTank(tcSiteLocate *apParent, bool abTankOnly)
    : tcSpecificLocator(apParent)
    , mpParent(apParent)
    , mpTimer(new QTimer)
    , mbTankOnly(abTankOnly)
{
    connect(mpTimer, &QTimer::timeout, this, &tcSiteLocateTank::slot_timeout);
}

tcSiteLocateTank::~tcSiteLocateTank()
{
    delete mpSocket;
    delete mpTimer;
}

void tcSiteLocateTank::startLocate(int anTries, int anPeriodMs)
{
    // A start during a running search is ignored, and so is one after sendDatagram until mbRunning
    // is cleared. If no socket can be bound, the timer is not started.
    if (mbRunning || !openSocket())
        return;
    mbRunning = true;
    mnTriesLeft = anTries;
    slot_timeout();
    mpTimer->start(anPeriodMs);
}

void tcSiteLocateTank::sendDatagram(const QByteArray &aDatagram)
{
    if (!mpSocket && !openSocket())
        return;
    // Lets the answers to this datagram be reported. No timer is started here, so listening goes
    // on until stopLocate or the end of a timed search already under way.
    mbRunning = true;
    // An empty datagram stands for the standard probe.
    const QByteArray abOut = aDatagram.isEmpty() ? tank_locate::probe() : aDatagram;
    const qint64 nWritten =
        mpSocket->writeDatagram(abOut, QHostAddress(QLatin1String(tank_locate::kProbeGroup)), tank_locate::kPort);
    if (nWritten != abOut.size())
        qDebug().noquote() << QStringLiteral("tcSiteLocateTank::sendDatagram(%1) returned: %2").arg(abOut.size()).arg(nWritten);
}

void tcSiteLocateTank::stopLocate()
{
    mbRunning = false;
    if (!mbTankOnly)
        dropSocket();
}

void tcSiteLocateTank::slot_timeout()
{
    // Outside tank-only mode, stopLocate drops the socket but leaves the timer running; the next
    // tick ends up here and stops it.
    if (!mpSocket) {
        mpTimer->stop();
        return;
    }
    // With 4 tries the counter reads 4, 3, 2 and 1 on the sending passes. The fifth pass reads 0
    // and falls through to the shutdown, one period after the last probe.
    if (mnTriesLeft-- != 0) {
        const qint64 nWritten = mpSocket->writeDatagram(
            tank_locate::probe(), QHostAddress(QLatin1String(tank_locate::kProbeGroup)), tank_locate::kPort);
        if (nWritten != tank_locate::kProbeSize)
            qDebug().noquote() << QStringLiteral("tcSiteLocateTank: writeDatagram(%1) returned: %2")
                            .arg(tank_locate::kProbeSize)
                            .arg(nWritten);
        return;
    }
    // The decrement above has left the counter at -1.
    mnTriesLeft = 0;
    mbRunning = false;
    mpTimer->stop();
    if (!mbTankOnly)
        dropSocket();
}

void tcSiteLocateTank::slot_SocketError(QAbstractSocket::SocketError acSocketError)
{
    qDebug("Problem with UDP connection: socket error %d", static_cast<int>(acSocketError));
}

void tcSiteLocateTank::slot_DataAvailable()
{
    if (mpSocket)
        tcLocateReader::instance().readSoon(mpSocket, [this](const QNetworkDatagram &aDatagram) { handleDatagram(aDatagram); });
}

void tcSiteLocateTank::handleDatagram(const QNetworkDatagram &aDatagram)
{
    // Every datagram is read, also while idle in tank-only mode, so none is left to hold up the socket.
    if (!mbRunning)
        return;
    if (const tpSiteData pData = tank_locate::parseAnswer(aDatagram.data(), mbTankOnly))
        emit mpParent->sig_locateFoundSite(QStringLiteral("tank"), pData);
}

bool tcSiteLocateTank::openSocket()
{
    // Tank-only mode keeps using the bound socket; otherwise a fresh one is opened for the new
    // search.
    if (mpSocket) {
        if (mbTankOnly)
            return true;
        dropSocket();
    }
    mpSocket = new QUdpSocket(this);
    connect(mpSocket, &QUdpSocket::readyRead, this, &tcSiteLocateTank::slot_DataAvailable);
    connect(mpSocket, &QAbstractSocket::errorOccurred, this,
            &tcSiteLocateTank::slot_SocketError);

    const quint16 nPort = tank_locate::kPort;
    const QHostAddress answerGroup(QLatin1String(tank_locate::kAnswerGroup));
    // The second bind is tried only if the first fails. On Linux, binding to the group address
    // limits reception to datagrams sent to that group; some systems refuse such a bind, hence the
    // fallbacks to broadcast and then to any address.
    if (!mpSocket->bind(answerGroup, nPort, QUdpSocket::ShareAddress)
        && !mpSocket->bind(QHostAddress::Broadcast, nPort, QUdpSocket::ShareAddress)) {
        qWarning().noquote() << QStringLiteral("Tank locator unable to bind to address: 255.255.255.255:%1 / %2:%3")
                          .arg(nPort)
                          .arg(mpSocket->error())
                          .arg(mpSocket->errorString());
        if (!mpSocket->bind(QHostAddress::Any, nPort, QUdpSocket::ShareAddress)) {
            qWarning().noquote() << QStringLiteral("Tank locator unable to bind to address: 0.0.0.0:%1 / %2:%3")
                              .arg(nPort)
                              .arg(mpSocket->error())
                              .arg(mpSocket->errorString());
            delete mpSocket;
            // The null pointer makes a later sendDatagram try to open the socket again.
            mpSocket = nullptr;
            return false;
        }
    }
    // Update records carry a password: they must not leave the local link.
    mpSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    setLocateReceiveBuffer(mpSocket);
    // A failed join is only logged: the socket is kept and can still send probes.
    if (!mpSocket->joinMulticastGroup(answerGroup))
        qWarning().noquote() << QStringLiteral("Unable to multicast group: %1").arg(answerGroup.toString());
    qDebug().noquote() << QStringLiteral("Tank discovery socket bound to %1:%2").arg(mpSocket->localAddress().toString()).arg(nPort);
    return true;
}

void tcSiteLocateTank::dropSocket()
{
    if (!mpSocket)
        return;
    // The port is closed at once, but the object lives on until the event loop runs, since this
    // can be reached from a receiver of a signal. Clearing the pointer right away makes
    // slot_timeout and sendDatagram see the socket as closed.
    mpSocket->abort();
    mpSocket->deleteLater();
    mpSocket = nullptr;
}
