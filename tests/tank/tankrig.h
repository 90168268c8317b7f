#pragma once
// The tank connection's test rig: one recorder node behind the fake tank recorder
// (tests/peers/tank_peer.py, lighttpd in front for a login), its connection, and
// stand-ins for the main window, the connection manager and a search listener.
#include "peerskip.h"
#include "appglobals.h"
#include "constants.h"
#include "faketankserver.h"
#include "loopbackpeers.h"
#include "tankconnection.h"
#include "tankmanagerstub.h"
#include "tankrecorder.h"

#include <QtTest>

namespace {

class tcListener : public RecordingSearchInterface
{
public:
    void onSearchComplete(tpNetNode, tpVideoNode apChannel) override
    {
        mlDone << (apChannel ? apChannel->channelNumber() : 0);
    }
    void onSearchError(tpNetNode, tpVideoNode, QString astrError) override { mlErrors << astrError; }
    QList<int> mlDone;
    QStringList mlErrors;
};

const QByteArray kPresets = "<?xml version=\"1.0\"?><config><presetInfo type=\"list\">"
                            "<item id=\"1\"><![CDATA[CQP1]]></item><item id=\"2\">Gate</item></presetInfo></config>";

// One recorder node, its connection and the fake recorder.
struct tsRig
{
    tcFakeTankServer server;
    tcTankWindow window;
    tcMainWindowBase *mpSavedWindow = nullptr;
    tpNetNode node;
    QSharedPointer<TankConnection> conn;
    int connected = 0;
    QList<int> maxChannels;
    QString mstrPassword = QStringLiteral("secret");

    bool start(tcFakeTankServer::teAuth aeAuth)
    {
        if (!tcFakeTankServer::available(aeAuth))
            return false;
        server.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(6));
        server.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(8554, 6036));
        server.setRoute("GetChannelList", 200,
                        tcFakeTankServer::channelList({"Door", QString::fromUtf8("Tor Süd"), "Lobby", "x", "IPCamera"}));
        server.setRoute("PtzGetPresets", 200, kPresets);
        if (!server.start(aeAuth))
            return false;
        mpSavedWindow = gpMainWindow;
        gpMainWindow = &window;
        tsHostInfo host = cqLoopbackHost(server.port(), mstrPassword);
        host.rtspPort = 554;
        node = NetNode::createNode(eNodeDVRecorder, host, QStringLiteral("T"), QStringLiteral("tank"));
        conn.reset(new TankConnection(node), &QObject::deleteLater);
        conn->setRetryUnitMs(10);
        conn->setRequestTimeoutMs(3000);
        window.mpManager->mpConn = conn;
        QObject::connect(conn.data(), &HttpConnection::sig_connected, [this]() { ++connected; });
        QObject::connect(conn.data(), &DVConnection::sig_maxChannels, [this](int n) { maxChannels << n; });
        return true;
    }
    ~tsRig()
    {
        if (conn) {
            conn->HttpConnection::tryConnect(false); // no retry after the test
            conn->disConnect();
        }
        window.mpManager->mpConn.reset();
        conn.reset();
        if (node) // its pending searches point back at it
            node->removeSearchRequest(-1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (mpSavedWindow || gpMainWindow == &window)
            gpMainWindow = mpSavedWindow;
    }
    // A connected connection without going through the sequence (for commands only).
    void fakeConnected()
    {
        for (int ch : {1, 2})
            conn->mmapChannels.insert(ch, tpDVChannel(new DVChannel(QStringLiteral("c"), ch, QStringLiteral("T"))));
        conn->mnReqState = eTankConnected;
    }
    QStringList paths() const
    {
        QStringList out;
        for (const tsTankRequest &r : server.requests())
            out << r.path;
        return out;
    }
    bool waitRequests(int anCount) const
    {
        return QTest::qWaitFor([&]() { return server.requests().size() >= anCount; }, 10000);
    }
};

// Starts the rig, or skips when the peer (or lighttpd) is not installed.
#define START_RIG(rig, auth)                                                                                           \
    do {                                                                                                               \
        if (!tcFakeTankServer::available(auth))                                                                        \
            CQ_SKIP_PEER(tcFakeTankServer::missing(auth) + QStringLiteral(" is missing"));                             \
        QVERIFY(rig.start(auth));                                                                                      \
    } while (false)

} // namespace
