#pragma once
// A tank recorder for the configuration dialogs: the device-library stand-in seeded
// with it (address 127.0.0.1, or a QR code through a NAT host), its node and
// connection known to a stand-in connection manager, and optionally the fake tank
// recorder (tests/peers/tank_peer.py) answering the connection's HTTP requests.
#include "appglobals.h"
#include "connectionsinterface.h"
#include "cqldb.h"
#include "faketankserver.h"
#include "loopbackpeers.h"
#include "sdkstandin.h"
#include "tankmanagerstub.h"
#include "tankconnection.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QtTest>

namespace tnDlgRig {

const QString kPassword = QStringLiteral("secret");
const QString kNat = QStringLiteral("nat.example.test");
const QString kQr = QStringLiteral("QR-DLG-0001");

using tcManager = ::tcTankManager;
using tcWindow = ::tcTankWindow;

// A stand-in recorder with channels named "Cam 1".. (ids from the stand-in's rule).
inline tnSdkStandIn::tsRecorder seedRecorder(int anChannels = 3)
{
    tnSdkStandIn::tsRecorder r;
    r.host = QStringLiteral("127.0.0.1");
    r.port = 6036;
    r.qrId = kQr;
    r.password = kPassword;
    for (int i = 1; i <= anChannels; ++i) {
        tnSdkStandIn::tsChannel ch;
        ch.name = QStringLiteral("Cam %1").arg(i);
        r.channels.append(ch);
    }
    return r;
}

struct tsRig
{
    CqlDb mDb;
    CqlDb *mpSavedDb = nullptr;
    tcMainWindowBase *mpSavedWindow = nullptr;
    tcWindow window;
    tcFakeTankServer server;
    QSharedPointer<TankRecorder> rec;
    QSharedPointer<TankConnection> conn;

    // The channel query a dialog asks answers from the event loop: waits until it did (false: it
    // did not within 20 s).
    bool waitChannels() const
    {
        return QTest::qWaitFor([this] { return !rec || !rec->getSDK()->channelsPending(); }, 20000);
    }

    explicit tsRig(const tnSdkStandIn::tsRecorder &aSeed = seedRecorder())
    {
        tnSdkStandIn::reset();
        tnSdkStandIn::addRecorder(aSeed);
        tnSdkStandIn::setNatHost(kNat);
        mDb.setValue(tcTankSDK::kNatHostKey, kNat);
        mpSavedDb = gpSettingsDb;
        gpSettingsDb = &mDb;
        mpSavedWindow = gpMainWindow;
        gpMainWindow = &window;
    }
    ~tsRig()
    {
        hold(QString(), false); // a held query would keep the SDK's worker, and its end, waiting
        if (conn) {
            conn->HttpConnection::tryConnect(false);
            conn->disConnect();
        }
        window.mpManager->mpConn.reset();
        conn.reset();
        rec.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        gpMainWindow = mpSavedWindow;
        gpSettingsDb = mpSavedDb;
    }

    // Starts the fake recorder when asked (behind lighttpd for a login; false when it cannot
    // run), then makes the node and a connected connection with those channel numbers.
    bool start(const QList<int> &alChannels = {1, 2, 3}, bool abServer = false, bool abQr = false,
               tcFakeTankServer::teAuth aeAuth = tcFakeTankServer::eNoAuth)
    {
        quint16 port = 9; // nothing listens: requests fail
        if (abServer) {
            if (!tcFakeTankServer::available(aeAuth) || !server.start(aeAuth, QStringLiteral("admin"), kPassword))
                return false;
            port = server.port();
        }
        tsHostInfo host = cqLoopbackHost(port, kPassword);
        if (abQr) {
            host.hostType = 2;
            host.qrCode = kQr;
        }
        rec.reset(new TankRecorder(QStringLiteral("T"), host));
        conn.reset(new TankConnection(rec), &QObject::deleteLater);
        conn->setRequestTimeoutMs(5000);
        for (int ch : alChannels)
            conn->mmapChannels.insert(ch, tpDVChannel(new DVChannel(QStringLiteral("Cam %1").arg(ch), ch,
                                                                    QStringLiteral("T"))));
        conn->mnReqState = eTankConnected;
        window.mpManager->mpConn = conn;
        return true;
    }

    // Holds the stand-in's answers to a command back (every command's are let go with an empty name).
    static void hold(const QString &astrCommand, bool abHold)
    {
        tnSdkStandIn::tsFaults f = tnSdkStandIn::faults();
        if (abHold)
            f.holdCommands.insert(astrCommand);
        else if (astrCommand.isEmpty())
            f.holdCommands.clear();
        else
            f.holdCommands.remove(astrCommand);
        tnSdkStandIn::setFaults(f);
    }

    // Logs the recorder's SDK in as the connection of a QR-code recorder does.
    bool loginAsConnection()
    {
        rec->sdkLogin();
        if (rec->isQrCode())
            conn->mpSDK = rec->getSDK();
        return rec->getSDK()->isLoggedIn();
    }

    // Table entries of a channel as the connection keeps them; values vary with the channel.
    void putVideo(int anChannel)
    {
        auto caps = [](QList<tnTank::tsResolutionCap> alResolutions, int anMaxBitrate, int anMinBitrate, int anMaxGop) {
            tnTank::tsStreamCaps c;
            c.resolutions = alResolutions;
            c.minBitrate = anMinBitrate;
            c.maxBitrate = anMaxBitrate;
            c.minGop = 1;
            c.maxGop = anMaxGop;
            c.spareList2 = {0, 1}; // H264, H265
            return c;
        };
        const tnTank::tsStreamCaps main = caps({{25, 1920, 1080}, {30, 1280, 720}}, 8192, 64, 100);
        const tnTank::tsStreamCaps sub = caps({{30, 704, 480}, {15, 352, 240}}, 2048, 32, 60);
        // Stream id, size, frame rate, bitrate type and maximum, encoding, GOP, quality.
        auto config = [anChannel](const char *apId, QList<int> alValues) {
            tnTank::tsStreamConfig c = tnTank::parsedStreamDefaults();
            c.channel = anChannel;
            c.streamId = QLatin1String(apId);
            for (qint32 *field : {&c.width, &c.height, &c.frameRate, &c.bitrateType, &c.maxBitrate, &c.encoding,
                                  &c.gop, &c.quality})
                *field = alValues.takeFirst();
            return c;
        };
        tnTank::tsStreamConfig m = config("0", {1280, 720, 20, 1, 1000 + anChannel, 0, 50, 3});
        m.replyXml = QString::fromUtf8(tcFakeTankServer::videoStreamConfig(m.maxBitrate));
        tnTank::tsStreamConfig s = config("1", {352, 240, 10, 0, 500 + anChannel, 1, 30, 0});
        s.replyXml = m.replyXml;
        conn->mhshStreamCaps[anChannel] = {{QStringLiteral("0"), main}, {QStringLiteral("1"), sub}};
        conn->mhshStreamConfigs[anChannel] = {{QStringLiteral("0"), m}, {QStringLiteral("1"), s}};
    }
    void putImage(int anChannel, int anBright)
    {
        tnTank::tsImageConfig c;
        c.channel = -1;
        c.bright = anBright;
        c.brightMax = 255;
        c.contrast = 40;
        c.contrastMax = 100;
        c.hue = 200;
        c.hueMax = 255;
        c.saturation = 60;
        c.saturationMax = 100;
        c.replyXml = QString::fromUtf8(tcFakeTankServer::imageConfig(anBright));
        conn->mhshImageConfigs[anChannel] = c;
    }

    // The stand-in's state, deep-copied under its lock: a login's channel query may still run.
    tnSdkStandIn::tsRecorder standIn() const { return tnSdkStandIn::recorder(0); }
    QString lastRequest(const QString &astrCommand) const { return tnSdkStandIn::lastRequest(0, astrCommand); }
    int commandCount(const QString &astrCommand) const { return tnSdkStandIn::commandCount(0, astrCommand); }
    int openLogins() const { return tnSdkStandIn::counters().openLogins; }
    int logins() const { return tnSdkStandIn::counters().logins; }
    QStringList paths() const
    {
        QStringList out;
        for (const tsTankRequest &r : server.requests())
            out << r.path;
        return out;
    }
};

} // namespace tnDlgRig
