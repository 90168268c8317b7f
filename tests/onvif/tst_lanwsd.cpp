// The ONVIF locator's WS-Discovery against a responder in the peer namespace of a private LAN that
// the test makes: the Probes cross the veth by multicast and nothing reaches the real network.
#include "peerskip.h"
#include <QtTest>
#include <QNetworkInterface>
#include <QUdpSocket>

#include "../discovery/privatelan.h"
#include "onvifnodetypes.h"
#include "sitelocate.h"
#include "sitelocateonvif.h"

namespace {

QJsonObject device(const QString &astrTypes, const QString &astrName, const QString &astrHardware)
{
    // Name and hardware go in with one arg() call, so the %20 of a name is not taken for a place
    // marker. The service addresses begin with an IPv6 one without a port; the locator is expected
    // to pass over it and take the IPv4 address with port 8080.
    return QJsonObject{{"types", astrTypes},
                       {"scopes", QStringLiteral("onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/%1 "
                                                 "onvif://www.onvif.org/hardware/%2")
                                      .arg(astrName, astrHardware)},
                       {"xaddrs", QStringLiteral("http://[fe80::1]/onvif/device_service http://%1:8080/onvif/device_service")
                                      .arg(qEnvironmentVariable("CQ_LAN_PEER_IP"))}};
}

// The scenario for the responder script: it answers on the peer's address of the private LAN, in
// the given manner, for the given devices.
QJsonObject responder(const QJsonArray &alDevices, const char *apBehaviour = "normal")
{
    return QJsonObject{{"mode", "multicast"},
                       {"iface_ip", qEnvironmentVariable("CQ_LAN_PEER_IP")},
                       {"behaviour", apBehaviour},
                       {"devices", alDevices}};
}

} // namespace

// Each test starts a responder, waits until it is ready, starts the ONVIF locator and compares
// what arrives in mlReports with what the responder received. init() makes a new tcSiteLocate for
// every test function and data row, and cleanup() deletes it. The addresses of both ends come from
// environment variables.
class tst_LanWsd : public QObject
{
    Q_OBJECT
private:
    tcSiteLocate *mpLocate = nullptr;
    QList<QPair<QString, tpSiteData>> mlReports;
    tcSiteLocateOnvif *locator() const
    {
        // Valid only between init() and cleanup(). The cast gives null if another kind of locator
        // sits in this place.
        return qobject_cast<tcSiteLocateOnvif *>(mpLocate->locators().at(tcSiteLocate::ePlaceOnvif));
    }

private slots:
    void initTestCase()
    {
        CQ_SKIP_WITHOUT_LAN();
        registerOnvifNodeTypes();
    }
    void init()
    {
        // The list belongs to the test object and outlives a test function, so reports of the
        // previous one must go first.
        mlReports.clear();
        mpLocate = new tcSiteLocate(nullptr, false);
        connect(mpLocate, &tcSiteLocate::sig_locateFoundSite, this,
                [this](const QString &s, tpSiteData p) { mlReports << qMakePair(s, p); });
    }
    // Deleting the object also cuts its connection, so a late answer cannot get into the list of
    // the next test.
    void cleanup() { delete mpLocate; }

    // One socket on the LAN address; four Probes by type; the camera reported, the others not.
    void search()
    {
        // The first four all offer NetworkVideoTransmitter, so the type alone cannot keep the
        // middle three out; the last lacks that type. Only the first may be reported.
        const QJsonArray lDevices{device("dn:NetworkVideoTransmitter tds:Device", "Gate%20Cam", "IPC-B2"),
                                  device("dn:NetworkVideoTransmitter", "Onsip", "ONSIP-3"),
                                  device("dn:NetworkVideoTransmitter", "Own", "Tarvo2"),
                                  device("dn:NetworkVideoTransmitter", "Excluded", "qrt7301a-k"),
                                  device("dn:NetworkVideoDisplay", "Display", "D1")};
        tcLanPeer peer(QStringLiteral("wsd_responder.py"), responder(lDevices));
        // A Probe sent before the responder listens would be lost, and the count of four below
        // would not hold.
        QVERIFY(peer.ready());

        locator()->startLocate(4, 1000);
        QCOMPARE(locator()->sockets().size(), 1);
        QCOMPARE(locator()->sockets().at(0)->localAddress(), QHostAddress(qEnvironmentVariable("CQ_LAN_TEST_IP")));
        // The locator drops its sockets when the search ends, so the empty list is the end mark.
        QTRY_VERIFY_WITH_TIMEOUT(locator()->sockets().isEmpty(), 30000);

        QStringList lTypes;
        QSet<QString> lIds;
        for (const QJsonObject &o : peer.received()) {
            QCOMPARE(o.value("src").toString(), qEnvironmentVariable("CQ_LAN_TEST_IP"));
            lTypes << o.value("type").toString();
            lIds << o.value("message_id").toString();
        }
        // The types take turns in a cycle of three, so the fourth Probe starts again with
        // NetworkVideoDisplay.
        QCOMPARE(lTypes, (QStringList{"NetworkVideoDisplay", "NetworkVideoTransmitter", "Device", "NetworkVideoDisplay"}));
        // A set drops duplicates, so a size of 4 means that each Probe had a message id of its
        // own.
        QCOMPARE(lIds.size(), 4);

        // The camera answers the NetworkVideoTransmitter and Device Probes; an answer may come after the end.
        QVERIFY2(mlReports.size() >= 1 && mlReports.size() <= 2, qPrintable(QString::number(mlReports.size())));
        for (const auto &r : qAsConst(mlReports)) {
            QCOMPARE(r.first, QStringLiteral("Onvif"));
            const tsSiteData &d = *r.second;
            // The scope carried "Gate%20Cam"; the report has it decoded.
            QCOMPARE(d.mstrName, QStringLiteral("Gate Cam"));
            QCOMPARE(d.msModelName, QStringLiteral("IPC-B2"));
            QCOMPARE(d.mstrIP, qEnvironmentVariable("CQ_LAN_PEER_IP"));
            QCOMPARE(d.mnHttpPort, 8080);
            // The path of the service address comes without its leading slash.
            QCOMPARE(d.mstrServicePath, QStringLiteral("onvif/device_service"));
            QCOMPARE(d.msNodeType, QStringLiteral("Tarvo 2.0/Onvif Camera"));
        }
    }

    // Bad answers pass without a report; the good answer behind them still comes.
    void badAnswers_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("reports");
        QTest::newRow("malformed") << "malformed" << 1;
        QTest::newRow("huge") << "huge" << 1;
        // The locator does not merge: its 1000 answers to one Probe are 1000 reports.
        QTest::newRow("many") << "many" << 1000;
    }
    void badAnswers()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, reports);
        // The one Probe of this test asks for NetworkVideoDisplay, so the device must have that
        // type to answer, and NetworkVideoTransmitter as well to count as a camera.
        tcLanPeer peer(QStringLiteral("wsd_responder.py"),
                       responder({device("dn:NetworkVideoDisplay dn:NetworkVideoTransmitter", "Gate", "IPC-B2")},
                                 qPrintable(behaviour)));
        QVERIFY(peer.ready());
        locator()->startLocate(1, 600000); // one NetworkVideoDisplay Probe
        QTRY_COMPARE_WITH_TIMEOUT(mlReports.size(), reports, 20000);
        // With a single Probe received, the reports counted above are all answers to that one.
        QCOMPARE(peer.received().size(), 1);
    }

    // Only the LAN's IPv4 address: not loopback, not IPv6, not a "Virtual" interface, not one that is down.
    void usableAddresses()
    {
        auto ip = [](const QStringList &l) { return QProcess::execute(QStringLiteral("ip"), l); };
        // Both extra interfaces get an IPv4 address, so nothing but the name of the first and the
        // down state of the second can keep them out.
        QCOMPARE(ip({"link", "add", "cqVirtualA", "type", "veth", "peer", "name", "cqVirtualB"}), 0);
        QCOMPARE(ip({"link", "add", "cqDownA", "type", "veth", "peer", "name", "cqDownB"}), 0);
        QCOMPARE(ip({"addr", "add", "10.231.79.2/24", "dev", "cqVirtualA"}), 0);
        QCOMPARE(ip({"addr", "add", "10.231.80.2/24", "dev", "cqDownA"}), 0);
        QCOMPARE(ip({"link", "set", "cqVirtualA", "up"}), 0);
        // A veth has a carrier only when both ends are up.
        QCOMPARE(ip({"link", "set", "cqVirtualB", "up"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QNetworkInterface::interfaceFromName("cqVirtualA").flags() & QNetworkInterface::IsUp, 10000);
        // Read before the interfaces are deleted and compared after, so a wrong list does not
        // leave them behind for the next test. Deleting one end of a veth removes the other too.
        const QList<QHostAddress> l = tcSiteLocateOnvif::interfaceAddresses();
        ip({"link", "del", "cqVirtualA"});
        ip({"link", "del", "cqDownA"});
        QCOMPARE(l, QList<QHostAddress>{QHostAddress(qEnvironmentVariable("CQ_LAN_TEST_IP"))});
    }

    // Real WS-Discovery traffic beside the camera (wsdd: Hello, Bye and its own kind of device):
    // only the camera is reported.
    void wsddBeside()
    {
        if (QStandardPaths::findExecutable("wsdd", {"/usr/sbin", "/usr/bin"}).isEmpty())
            CQ_SKIP_PEER("wsdd is not installed (scripts/install-deps.sh installs it)");
        QProcess wsdd;
        wsdd.setProcessChannelMode(QProcess::MergedChannels);
        wsdd.start(QStringLiteral("ip"), {"netns", "exec", qEnvironmentVariable("CQ_LAN_PEER_NS"),
                                         QStandardPaths::findExecutable("wsdd", {"/usr/sbin", "/usr/bin"}), "-4", "-v",
                                         "-n", "LanHost"});
        QVERIFY(wsdd.waitForStarted(10000));
        QByteArray abLog;
        // The output comes in pieces, and a searched text may be split between two of them, so
        // each call adds to abLog and searches the whole.
        auto logged = [&](const char *apText) {
            wsdd.waitForReadyRead(100);
            abLog += wsdd.readAll();
            return abLog.contains(apText);
        };
        // The search starts only after wsdd has begun to announce itself, so its traffic is really
        // there beside the camera.
        QTRY_VERIFY2_WITH_TIMEOUT(logged("scheduling Hello"), abLog.constData(), 30000);
        tcLanPeer peer(QStringLiteral("wsd_responder.py"),
                       responder({device("dn:NetworkVideoTransmitter tds:Device", "Gate", "IPC-B2")}));
        QVERIFY(peer.ready());
        locator()->startLocate(4, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(locator()->sockets().isEmpty(), 30000);
        // Without a report the loop at the end would have nothing to check and would pass.
        QTRY_VERIFY_WITH_TIMEOUT(!mlReports.isEmpty(), 10000);
        wsdd.terminate();
        // wsdd sends its Bye on the way out; waiting for it, and then for the end of the process,
        // keeps the QProcess from being destroyed while it runs.
        QTRY_VERIFY2_WITH_TIMEOUT(logged("scheduling Bye"), abLog.constData(), 30000);
        wsdd.waitForFinished(10000);
        for (const auto &r : qAsConst(mlReports))
            QCOMPARE(r.second->mstrName, QStringLiteral("Gate"));
    }
};

int main(int argc, char **argv)
{
    // This call has to come before the QCoreApplication is made, which is why the test has its own
    // main() instead of a QTest macro.
    enterPrivateLan(argc, argv);
    QCoreApplication app(argc, argv);
    tst_LanWsd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lanwsd.moc"
