#pragma once
// The site editor's one-shot connection test ("Check Site"): a server passes with
// its site list, a recorder with its channel count, a camera or ONVIF camera with
// its first decoded frame; anything else ends at the error or the time-out. One
// test at a time, on objects of its own: it registers nothing and its connection
// never reports to the registry. GUI thread only.
#include "cqserver.h"
#include "httpconnection.h"
#include "rtspstreamer.h"

#include <QObject>
#include <QSharedPointer>

class tcConnectionTest : public QObject
{
    Q_OBJECT
public:
    tcConnectionTest() = default;

    // Starts the test of the node's kind; other kinds are not tested.
    void test(const tpNetNode &apNode);
    // Ends the running test without a result.
    void cancelTest();
    bool isTestRunning() const { return mbTestRunning; }
    // Time-out of every test (0: each test's own).
    void setTestTimeoutMs(int anMs) { mnTestTimeoutMs = anMs; }

signals:
    void sig_connError(QString astrText, int anStatus);
    void sig_testComplete(QString astrText, bool abPassed);
    void sig_gotHostIp(QString astrAddress, int anPort, bool abVideo);
    void sig_gotSites(tmSites aSites);

private slots:
    void slot_gotSites(tmSites sites);
    void slot_maxChannels(int max);
    void slot_connError(QString error, int iErrorCode);
    void slot_rtspError(QString error, int iErrorCode);
    void slot_frameReady();

protected:
    void timerEvent(QTimerEvent *apEvent) override;

private:
    void testServer(const tpNetNode &apNode);
    void testRecorder(const tpNetNode &apNode);
    void testCamera(const tpNetNode &apNode);
    void testOnvif(const tpNetNode &apNode);
    void startTestStream(const tpNetNode &apNode, bool abHigh, int anPlayback);
    void startTestTimer(int anMs);
    void stopTestTimer();
    void endTest(const QString &astrText, bool abPassed);
    // The sender is the connection under test, while a test runs.
    bool fromTestConnection() const;

    bool mbTestRunning = false;
    int mnTestTimer = 0;
    tpRTSPStreamer mpTestStreamer;
    QSharedPointer<HttpConnection> mpTestConnection;
    tpNetNode mpTestNode;
    int mnTestTimeoutMs = 0;
};
