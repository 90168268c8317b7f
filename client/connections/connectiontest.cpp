/*
 * Runs one connection test at a time and reports the outcome by signal. test() picks a way by node
 * kind; each way arms the time-out, creates a connection or a streamer and wires its signals to
 * the slots here. Signals whose slots may release those objects are queued, so the emitting code
 * finishes first. Calls already queued can still arrive after a test has ended, so the slots check
 * mbTestRunning and sender() before they act.
 */
#include "connectiontest.h"

#include "connections.h"
#include "constants.h"
#include "cqconnection.h"
#include "dvconnection.h"
#include "logging.h"

#include <QTimerEvent>

void tcConnectionTest::test(const tpNetNode &apNode)
{
    switch (Connections::nodeKind(apNode)) {
    case eNodeCQServer:
        testServer(apNode);
        break;
    case eNodeDVRecorder:
        testRecorder(apNode);
        break;
    case eNodeIPCamera:
        testCamera(apNode);
        break;
    case eNodeOnvifCamera:
        testOnvif(apNode);
        break;
    default:
        break;
    }
}

void tcConnectionTest::startTestTimer(int anMs)
{
    mbTestRunning = true;
    // An earlier timer is killed first, so that mnTestTimer names the one running timer.
    if (mnTestTimer)
        killTimer(mnTestTimer);
    // A positive mnTestTimeoutMs overrides the caller's value: with 3000 set,
    // startTestTimer(10000) waits 3 seconds; with 0 it waits 10.
    mnTestTimer = startTimer(mnTestTimeoutMs > 0 ? mnTestTimeoutMs : anMs);
}

void tcConnectionTest::stopTestTimer()
{
    if (mnTestTimer)
        killTimer(mnTestTimer);
    mnTestTimer = 0;
}

void tcConnectionTest::testServer(const tpNetNode &apNode)
{
    auto *conn = new CQConnection(apNode);
    // With deleteLater as deleter, dropping the last pointer leaves the object alive until control
    // returns to the event loop, so a slot may release the connection that called it.
    mpTestConnection = QSharedPointer<HttpConnection>(conn, &QObject::deleteLater);
    connect(conn, &CQConnection::sig_gotSites, this, &tcConnectionTest::slot_gotSites, Qt::QueuedConnection);
    connect(conn, &HttpConnection::sig_gotHostIp, this, &tcConnectionTest::sig_gotHostIp);
    connect(conn, &HttpConnection::sig_connError, this, &tcConnectionTest::slot_connError, Qt::QueuedConnection);
    startTestTimer(10000);
    // The flag and the signal wiring come before tryConnect(), so that the whole attempt runs with
    // both in place.
    conn->mbTest = true;
    conn->tryConnect(false);
}

void tcConnectionTest::testRecorder(const tpNetNode &apNode)
{
    // The time-out runs first: a family without a connection class ends by it too.
    startTestTimer(apNode->requestTimeoutMs());
    const tpDVConnection conn = DVConnection::create(apNode);
    if (!conn)
        return;
    mpTestConnection = conn;
    connect(conn.data(), &DVConnection::sig_maxChannels, this, &tcConnectionTest::slot_maxChannels,
            Qt::QueuedConnection);
    // A connection error goes to slot_rtspError() and ends a recorder test at once; for a server,
    // slot_connError() only passes it on and the test keeps running.
    connect(conn.data(), &HttpConnection::sig_connError, this, &tcConnectionTest::slot_rtspError,
            Qt::QueuedConnection);
    connect(conn.data(), &HttpConnection::sig_gotHostIp, this, &tcConnectionTest::sig_gotHostIp);
    conn->mbTest = true;
    conn->tryConnect(false);
}

void tcConnectionTest::startTestStream(const tpNetNode &apNode, bool abHigh, int anPlayback)
{
    const RtspStreamRecord record = apNode->streamRecord(abHigh, -1, -1);
    mpTestStreamer = RTSPStreamer::create(record, apNode, anPlayback, false);
    // Kept because slot_frameReady() names the node in its result text.
    mpTestNode = apNode;
    connect(mpTestStreamer.data(), &RTSPStreamer::sig_frameReady, this, &tcConnectionTest::slot_frameReady,
            Qt::QueuedConnection);
    connect(mpTestStreamer.data(), &RTSPStreamer::sig_rtspError, this, &tcConnectionTest::slot_rtspError,
            Qt::QueuedConnection);
    connect(mpTestStreamer.data(), &RTSPStreamer::sig_gotHostIp, this, &tcConnectionTest::sig_gotHostIp);
    mpTestStreamer->slot_play();
}

void tcConnectionTest::testCamera(const tpNetNode &apNode)
{
    startTestTimer(15000);
    startTestStream(apNode, false, Connections::playbackActive() ? 1 : 0);
}

void tcConnectionTest::testOnvif(const tpNetNode &apNode)
{
    // The time-out runs first: without a connection class the test ends by it.
    startTestTimer(15000);
    const Connections::tfConnectionCreator create = Connections::connectionCreator(eNodeOnvifCamera);
    const auto conn = create ? create(apNode) : QSharedPointer<HttpConnection>();
    if (!conn)
        return;
    mpTestConnection = conn;
    conn->mbTest = true;
    // An active connection gives no new sig_connected to wait for, so the stream starts right
    // away.
    if (conn->isActive()) {
        startTestStream(apNode, true, 0);
        return;
    }
    connect(conn.data(), &HttpConnection::sig_connError, this, &tcConnectionTest::slot_connError,
            Qt::QueuedConnection);
    // The connection itself is the receiver here, so disconnect(this) in cancelTest() does not
    // remove this handler; the mbTestRunning check stops it after a cancel. The streamer check
    // keeps a repeated sig_connected from replacing a stream already started.
    connect(conn.data(), &HttpConnection::sig_connected, conn.data(), [this, apNode] {
        if (mbTestRunning && !mpTestStreamer)
            startTestStream(apNode, true, 0);
    });
    conn->tryConnect(true);
}

void tcConnectionTest::endTest(const QString &astrText, bool abPassed)
{
    // Everything is released before the signal goes out, so a receiver may start the next test
    // from its handler without this call wiping the new state.
    stopTestTimer();
    cancelTest();
    emit sig_testComplete(astrText, abPassed);
}

// The timer is left alone here: after a cancel from outside it either fires and finds
// mbTestRunning false, or is replaced by the next startTestTimer().
void tcConnectionTest::cancelTest()
{
    mbTestRunning = false;
    if (mpTestStreamer) {
        // Disconnected before the teardown, so that nothing emitted while stopping reaches the
        // slots.
        mpTestStreamer->disconnect(this);
        mpTestStreamer->teardown();
        mpTestStreamer.reset();
    }
    if (mpTestConnection) {
        mpTestConnection->disconnect(this);
        mpTestConnection.reset();
    }
    mpTestNode.reset();
}

bool tcConnectionTest::fromTestConnection() const
{
    return mbTestRunning && mpTestConnection && sender() == mpTestConnection.data();
}

void tcConnectionTest::timerEvent(QTimerEvent *apEvent)
{
    // Qt timers repeat, so the timer is killed at its first event.
    killTimer(apEvent->timerId());
    if (apEvent->timerId() != mnTestTimer)
        return;
    mnTestTimer = 0;
    if (mbTestRunning)
        endTest(QStringLiteral("Timeout waiting for response"), false);
}

void tcConnectionTest::slot_gotSites(tmSites sites)
{
    if (!fromTestConnection())
        return;
    // The name is read while the connection is still held; cancelTest() drops it. The clean-up is
    // done here instead of in endTest() so that sig_gotSites can go out before sig_testComplete.
    const QString name = mpTestConnection->nodeName();
    stopTestTimer();
    cancelTest();
    emit sig_gotSites(sites);
    emit sig_testComplete(QStringLiteral("Received %1 sites from %2").arg(sites.size()).arg(name), true);
}

void tcConnectionTest::slot_maxChannels(int max)
{
    if (fromTestConnection())
        endTest(QStringLiteral("Received %1 channels from %2").arg(max).arg(mpTestConnection->nodeName()), true);
}

void tcConnectionTest::slot_connError(QString error, int iErrorCode)
{
    // Only the tested connection speaks to the test; a registered one retrying meanwhile does not.
    if (fromTestConnection())
        emit sig_connError(error, iErrorCode);
}

void tcConnectionTest::slot_rtspError(QString error, int)
{
    if (!mbTestRunning)
        return;
    QObject *from = sender();
    // Two sources are wired to this slot: the connection of a recorder test and the streamer of a
    // camera or ONVIF test.
    if (from != mpTestStreamer.data() && from != mpTestConnection.data())
        return;
    endTest(error, false);
}

void tcConnectionTest::slot_frameReady()
{
    if (!mbTestRunning || !mpTestStreamer || sender() != mpTestStreamer.data())
        return;
    stopTestTimer();
    // One frame is enough to pass, so the streamer is cut off from the slots at the first.
    mpTestStreamer->disconnect(this);
    const QString name = mpTestNode ? mpTestNode->name() : QString();
    emit sig_testComplete(QStringLiteral("Video Received from %1").arg(name), true);
    cancelTest();
}
