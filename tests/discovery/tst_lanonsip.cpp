// The ONSIP and multicast DNS locators against fake cameras, a responder of our own and
// avahi-daemon, in a private LAN that the test makes.
#include "peerskip.h"
#include <QtTest>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include "mdnsanswer.h"
#include "onsippacket.h"
#include "privatelan.h"
#include "sitelocate.h"
#include "sitelocateonsip.h"
#include "sitelocateonsipm.h"

namespace {

QStringList gLogLines;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &astrText)
{
    gLogLines << astrText;
}

QJsonArray tag(int anTag, const char *apForm, const QJsonValue &aValue)
{
    return QJsonArray{anTag, apForm, aValue};
}

// A camera's reply: mode 1 with its address, RTSP port 554, a name; more tags appended.
QJsonObject camera(const char *apMac, const char *apName, QJsonArray alExtra = {})
{
    QJsonArray lTags{tag(1, "u32", 1), tag(28, "u32", 554), tag(2, "text", apName), tag(4, "ip", "10.231.77.1"),
                     tag(3, "pair", QJsonArray{8080, 0})};
    for (const QJsonValue &v : alExtra)
        lTags << v;
    return QJsonObject{{"mac", apMac}, {"ip", "10.9.9.9"}, {"tags", lTags}};
}

struct tsReports
{
    QList<QPair<QString, tpSiteData>> ml;
    int countMac(const QString &astrMac) const
    {
        return int(std::count_if(ml.begin(), ml.end(), [&](const auto &r) { return r.second->mstrMAC == astrMac; }));
    }
    tpSiteData reported(const QString &astrMac) const
    {
        for (const auto &r : ml)
            if (r.second->mstrMAC == astrMac)
                return r.second;
        return {};
    }
};

// The datagrams the fake received from the test's address that equal the query.
QList<QJsonObject> queriesFrom(const tcLanPeer &aPeer, const QByteArray &aQuery)
{
    QList<QJsonObject> l;
    for (const QJsonObject &o : aPeer.received())
        if (o.value("src").toString() == qEnvironmentVariable("CQ_LAN_TEST_IP")
            && o.value("hex").toString().toLatin1() == aQuery.toHex())
            l << o;
    return l;
}

QJsonObject answer(const char *apMac, const char *apHost, const char *apTxt, QJsonObject aExtra = {})
{
    aExtra.insert("instance", QStringLiteral("tarvo_Cam9_%1").arg(QLatin1String(apMac)));
    aExtra.insert("host", QStringLiteral("%1.local").arg(QLatin1String(apHost)));
    aExtra.insert("ip", "10.231.77.1");
    aExtra.insert("port", 8080);
    aExtra.insert("txt", apTxt);
    return aExtra;
}


} // namespace

class tst_LanOnsip : public QObject
{
    Q_OBJECT
private:
    QtMessageHandler mfPrevious = nullptr;
    tcSiteLocate *mpLocate = nullptr;
    tsReports mReports;
    tcSiteLocateONSIP *locator() const
    {
        return qobject_cast<tcSiteLocateONSIP *>(mpLocate->locators().at(tcSiteLocate::ePlaceONSIP));
    }
    tcSiteLocateONSIPM *mdnsLocator() const
    {
        return qobject_cast<tcSiteLocateONSIPM *>(mpLocate->locators().at(tcSiteLocate::ePlaceONSIPM));
    }

private slots:
    void initTestCase()
    {
        CQ_SKIP_WITHOUT_LAN();
    }
    void init()
    {
        gLogLines.clear();
        mReports.ml.clear();
        mpLocate = new tcSiteLocate(nullptr, false);
        QObject::connect(mpLocate, &tcSiteLocate::sig_locateFoundSite, mpLocate,
                         [this](const QString &s, tpSiteData p) { mReports.ml << qMakePair(s, p); });
        mfPrevious = qInstallMessageHandler(collectLog);
    }
    void cleanup()
    {
        qInstallMessageHandler(mfPrevious);
        delete mpLocate;
    }

    // Four queries from the address socket, none from the broadcast one; every valid reply
    // reported once per answer, the others dropped with their lines.
    void search()
    {
        const QJsonArray lDevices{
            camera("001a2b3c4d01", "Static"),
            camera("001a2b3c4d02", "Dhcp", {tag(1, "u32", 4)}),
            QJsonObject{{"mac", "001a2b3c4d03"}, {"tags", QJsonArray{tag(1, "u32", 1), tag(2, "text", "NoRtsp")}}},
            camera("001a2b3c4d04", "Foreign N", {tag(39, "text", "N-Cam 3")}),
            camera("001a2b3c4d05", "Behind", {tag(28, "u32", 70000), tag(39, "text", "TARVO X")})};
        tcLanPeer peer(QStringLiteral("onsip_peer.py"), QJsonObject{{"devices", lDevices}});
        QVERIFY(peer.ready());

        locator()->startLocate(4, 1000);
        QStringList lBound;
        for (QUdpSocket *p : locator()->sockets())
            lBound << p->localAddress().toString();
        QCOMPARE(lBound, (QStringList{qEnvironmentVariable("CQ_LAN_TEST_IP"), "255.255.255.255"}));
        QTRY_VERIFY_WITH_TIMEOUT(locator()->sockets().isEmpty(), 20000);

        const QList<QJsonObject> lQueries = queriesFrom(peer, tcOnsipPacket().toDatagram());
        QCOMPARE(lQueries.size(), 4);
        for (int n = 1; n < lQueries.size(); ++n)
            // A second apart; a timer tick late on a loaded machine shortens the next gap.
            QVERIFY(lQueries.at(n).value("t").toDouble() - lQueries.at(n - 1).value("t").toDouble() >= 0.5);

        // Once per answer; answers to the last query may come after the search's end on a loaded machine.
        for (const char *pMac : {"00:1a:2b:3c:4d:01", "00:1a:2b:3c:4d:02", "00:1a:2b:3c:4d:05"})
            QVERIFY2(mReports.countMac(pMac) >= 1 && mReports.countMac(pMac) <= 4, pMac);
        QCOMPARE(mReports.countMac("00:1a:2b:3c:4d:03") + mReports.countMac("00:1a:2b:3c:4d:04"), 0);
        for (const auto &r : qAsConst(mReports.ml)) {
            QCOMPARE(r.first, QStringLiteral("ONSIP"));
            const tsSiteData &d = *r.second;
            QCOMPARE(d.msModelName, QStringLiteral("ONSIP"));
            QCOMPARE(d.mnHttpPort, 8080);
            if (d.mstrName == QLatin1String("Dhcp"))
                QCOMPARE(d.mstrIP, QString());
            else
                QCOMPARE(d.mstrIP, QStringLiteral("10.231.77.1"));
            QCOMPARE(d.mnRtspPort, d.mstrName == QLatin1String("Behind") ? 4464 : 554);
        }
        QVERIFY(!gLogLines.filter("missing some data: 1, 0, 1").isEmpty());
        QCOMPARE(gLogLines.filter("missing dhcpIP data").size(), mReports.countMac("00:1a:2b:3c:4d:02"));
        // The own query comes back on the broadcast socket and is dropped without a word.
        QCOMPARE(gLogLines.filter("invalid").size(), 0);
    }

    // Broadcast replies reach the socket on the broadcast address; the first query leaves at once.
    void broadcastReplies()
    {
        tcLanPeer peer(QStringLiteral("onsip_peer.py"),
                       QJsonObject{{"reply", "broadcast"}, {"devices", QJsonArray{camera("001a2b3c4d11", "Bcast")}}});
        QVERIFY(peer.ready());
        locator()->startLocate(4, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(mReports.ml.size(), 1, 10000);
        QCOMPARE(mReports.ml.at(0).second->mstrMAC, QStringLiteral("00:1a:2b:3c:4d:11"));
        QCOMPARE(queriesFrom(peer, tcOnsipPacket().toDatagram()).size(), 1);
    }

    // Another maker's N-model reply is skipped and the reply queued behind it is read in the same pass.
    void skippedReplyDoesNotHoldUpTheQueue()
    {
        auto reply = [](const QByteArray &aName, const QByteArray &aModel) {
            tcOnsipPacket p;
            p.record().mnPacketType = 2;
            QByteArray ab = p.toDatagram();
            auto add = [&ab](int anTag, const QByteArray &aValue) {
                ab.append(char(0)).append(char(anTag)).append(char(0)).append(char(aValue.size())).append(aValue);
            };
            add(1, QByteArray::fromHex("00000001"));
            add(28, QByteArray::fromHex("0000022a"));
            add(2, aName);
            add(39, aModel);
            ab[24] = char(ab.size() >> 8);
            ab[25] = char(ab.size());
            return ab;
        };
        locator()->startLocate(1, 600000);
        const QHostAddress testIp(qEnvironmentVariable("CQ_LAN_TEST_IP"));
        QUdpSocket *pTarget = nullptr;
        for (QUdpSocket *p : locator()->sockets())
            if (p->localAddress() == testIp)
                pTarget = p;
        QVERIFY(pTarget);
        // Bytes the kernel holds for the socket; grows as each datagram is queued.
        auto queued = [pTarget]() -> quint32 {
            quint32 mem[SK_MEMINFO_VARS] = {};
            socklen_t n = sizeof(mem);
            if (getsockopt(int(pTarget->socketDescriptor()), SOL_SOCKET, SO_MEMINFO, mem, &n) != 0)
                return 0;
            return mem[SK_MEMINFO_RMEM_ALLOC];
        };
        auto waitQueuedAbove = [&queued](quint32 anBytes) {
            for (int n = 0; n < 2000 && queued() <= anBytes; ++n)
                QTest::qSleep(5);
            return queued();
        };
        QUdpSocket sender;
        const quint32 nEmpty = queued();
        sender.writeDatagram(reply("First N", "nx-1"), testIp, tcOnsipPacket::kPort);
        const quint32 nOne = waitQueuedAbove(nEmpty);
        sender.writeDatagram(reply("Second", "Acme 7"), testIp, tcOnsipPacket::kPort);
        QVERIFY(waitQueuedAbove(nOne) > nOne);
        // Both are queued before the first read. No further datagram comes to wake the socket: the
        // second is read in that pass, or in the next when that one runs out of its time.
        QVERIFY(pTarget->waitForReadyRead(10000));
        QTRY_COMPARE_WITH_TIMEOUT(mReports.ml.size(), 1, 10000);
        QCOMPARE(mReports.ml.at(0).second->mstrName, QStringLiteral("Second"));
        QCOMPARE(mReports.ml.at(0).second->msModelName, QStringLiteral("Acme 7"));
    }

    // A slow listener makes each read pass end early: the replies left are read in later passes,
    // although no further reply arrives to wake the socket.
    void slowListenerMissesNothing()
    {
        QJsonArray lDevices;
        for (int n = 0; n < 60; ++n)
            lDevices << camera(qPrintable(QStringLiteral("001a2b3c4e%1").arg(n, 2, 16, QLatin1Char('0'))), "Cam");
        tcLanPeer peer(QStringLiteral("onsip_peer.py"), QJsonObject{{"devices", lDevices}});
        QVERIFY(peer.ready());
        QSet<QString> lMacs;
        connect(mpLocate, &tcSiteLocate::sig_locateFoundSite, mpLocate, [&](const QString &, tpSiteData p) {
            lMacs << p->mstrMAC;
            QThread::msleep(2);
        });
        locator()->startLocate(1, 600000); // one query, no more replies after its own
        QTRY_COMPARE_WITH_TIMEOUT(lMacs.size(), 60, 20000);
    }

    // An interface named with "VIRTUAL" gets no socket or membership; the LAN's own interface does.
    void virtualInterfaceSkipped()
    {
        auto ip = [](const QStringList &l) { return QProcess::execute(QStringLiteral("ip"), l); };
        QCOMPARE(ip({"link", "add", "cqVIRTUALa", "type", "veth", "peer", "name", "cqVIRTUALb"}), 0);
        QCOMPARE(ip({"addr", "add", "10.231.78.2/24", "dev", "cqVIRTUALa"}), 0);
        QCOMPARE(ip({"link", "set", "cqVIRTUALa", "up"}), 0);
        QCOMPARE(ip({"link", "set", "cqVIRTUALb", "up"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QNetworkInterface::interfaceFromName("cqVIRTUALa").flags() & QNetworkInterface::IsUp, 10000);

        locator()->startLocate(1, 600000);
        mdnsLocator()->startLocate(1, 600000);
        QStringList lBound;
        for (QUdpSocket *p : locator()->sockets())
            lBound << p->localAddress().toString();
        ip({"link", "del", "cqVIRTUALa"});
        QCOMPARE(gLogLines.filter("Discovery socket bound to 10.231.78.2").size(), 0);
        QCOMPARE(gLogLines.filter("tcSiteLocateONSIPM: Discovery socket bound to").size(), 1);
        QVERIFY2(!lBound.contains("10.231.78.2"), qPrintable(lBound.join(' ')));
        QVERIFY2(lBound.contains(qEnvironmentVariable("CQ_LAN_TEST_IP")), qPrintable(lBound.join(' ')));
    }

    void questionOnEveryStart()
    {
        tcLanPeer peer(QStringLiteral("mdns_peer.py"), QJsonObject{});
        QVERIFY(peer.ready());
        const QString strTestIp = qEnvironmentVariable("CQ_LAN_TEST_IP");
        mdnsLocator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(queriesFrom(peer, mdns_locate::query()).size(), 1, 10000);
        mdnsLocator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(queriesFrom(peer, mdns_locate::query()).size(), 2, 10000);
        QCOMPARE(peer.received().size(), 2); // nothing else came from the test side
        QVERIFY(!gLogLines.filter(QStringLiteral("tcSiteLocateONSIPM: Discovery socket bound to %1:5353 for multicast group 224.0.0.251").arg(strTestIp)).isEmpty());
    }

    // The responder's answers: the good ones reported with their fields, the others rejected with their lines.
    void answers()
    {
        const QJsonArray lAnswers{
            answer("001a2b3c4d01", "cam-one", "RTSPPort:8554,"),
            answer("001a2b3c4d02", "cam-two", "rtspport:554,"),
            answer("001a2b3c4d03", "cam-three", "RTSPPort:554"),
            answer("001a2b3c4d04", "cam-four", "RTSPPort:7554,", {{"target_pointer", true}, {"ptr_pad", 300}}),
            answer("001a2b3c4d05", "q", "", {{"question", true}}),
            answer("001A2B3C4D06", "cam-six", "RTSPPort:6554,", {{"order", "SRV TXT A"}}),
            answer("001a2b3c4d0", "m", ""),
            QJsonObject{{"instance", "tarvo_Cam_9_001a2b3c4d08"}}};
        tcLanPeer peer(QStringLiteral("mdns_peer.py"), QJsonObject{{"answers", lAnswers}});
        QVERIFY(peer.ready());
        mdnsLocator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(mReports.ml.size(), 5, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(gLogLines.filter("Unexpected domain name format, ignore").size(), 2, 10000);
        QCOMPARE(mReports.ml.size(), 5); // each answer once

        // MAC, name, RTSP port; the MAC's letter case as the answer gave it.
        const QList<std::tuple<QString, QString, int>> lExpected{{"00:1a:2b:3c:4d:01", "cam-one", 8554},
                                                                 {"00:1a:2b:3c:4d:02", "cam-two", 554},
                                                                 {"00:1a:2b:3c:4d:03", "cam-three", 0},
                                                                 {"00:1a:2b:3c:4d:04", "cam-four", 7554},
                                                                 {"00:1A:2B:3C:4D:06", "cam-six", 6554}};
        for (const auto &[strMac, strName, nRtsp] : lExpected) {
            const tpSiteData p = mReports.reported(strMac);
            QVERIFY2(p, qPrintable(strName));
            QCOMPARE(p->mstrName, strName);
            QCOMPARE(p->mnRtspPort, nRtsp);
            QCOMPARE(p->mstrIP, QStringLiteral("10.231.77.1"));
            QCOMPARE(p->mnHttpPort, 8080);
            QCOMPARE(p->msModelName, QStringLiteral("Cam9"));
            QVERIFY(p->mbShowRtspPort);
        }
        for (const auto &r : qAsConst(mReports.ml))
            QCOMPARE(r.first, QStringLiteral("ONSIPM"));
        QCOMPARE(gLogLines.filter("tcSiteLocateONSIPM: Unexpected response: ignore").size(), 1);
    }

    // A host that gives several addresses is listed at the one it answered from, else at one on
    // the subnet of the interface the answer came in on.
    void severalAddresses()
    {
        const QString strPeerIp = qEnvironmentVariable("CQ_LAN_PEER_IP");
        const QString strOnSubnet = strPeerIp.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".77");
        const QJsonArray lAnswers{
            answer("001a2b3c4d21", "cam-src", "RTSPPort:554,", {{"ips", QJsonArray{"192.0.2.9", strOnSubnet, strPeerIp}}}),
            answer("001a2b3c4d22", "cam-net", "RTSPPort:554,", {{"ips", QJsonArray{"192.0.2.9", strOnSubnet}}}),
            answer("001a2b3c4d23", "cam-off", "RTSPPort:554,", {{"ips", QJsonArray{"192.0.2.9", "198.51.100.4"}}})};
        tcLanPeer peer(QStringLiteral("mdns_peer.py"), QJsonObject{{"answers", lAnswers}});
        QVERIFY(peer.ready());
        mdnsLocator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(mReports.ml.size(), 3, 10000);
        QCOMPARE(mReports.reported("00:1a:2b:3c:4d:21")->mstrIP, strPeerIp);
        QCOMPARE(mReports.reported("00:1a:2b:3c:4d:22")->mstrIP, strOnSubnet);
        QCOMPARE(mReports.reported("00:1a:2b:3c:4d:23")->mstrIP, QStringLiteral("192.0.2.9"));
    }

    // avahi-daemon answers with every record in the answer section: its camera is listed.
    void avahiAnnounced()
    {
        if (QStandardPaths::findExecutable("avahi-daemon", {"/usr/sbin", "/sbin"}).isEmpty())
            CQ_SKIP_PEER("avahi-daemon is not installed (scripts/install-deps.sh installs it)");
        if (!qEnvironmentVariableIsEmpty("CQ_LAN_UNSHARED"))
            QSKIP("avahi-daemon cannot hand its runtime folder to its user inside a user namespace: run as root");
        QTemporaryDir dir;
        QProcess avahi;
        avahi.setProcessChannelMode(QProcess::MergedChannels);
        avahi.start(QStringLiteral("ip"), {"netns", "exec", qEnvironmentVariable("CQ_LAN_PEER_NS"), "/bin/sh",
                                          CQ_SOURCE_DIR "/tests/peers/avahi_peer.sh", dir.path()});
        QByteArray abOutput;
        auto established = [&] {
            avahi.waitForReadyRead(100);
            abOutput += avahi.readAll();
            return abOutput.contains("successfully established") || avahi.state() == QProcess::NotRunning;
        };
        QTRY_VERIFY_WITH_TIMEOUT(established(), 60000);
        QVERIFY2(abOutput.contains("successfully established"), abOutput.constData());
        const QRegularExpressionMatch host = QRegularExpression("Host name is ([^.]+)\\.local").match(QString::fromUtf8(abOutput));
        QVERIFY2(host.hasMatch(), abOutput.constData());

        mdnsLocator()->startLocate(4, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!mReports.ml.isEmpty(), 20000);
        avahi.kill();
        avahi.waitForFinished(10000);
        const tsSiteData &d = *mReports.ml.first().second;
        QCOMPARE(mReports.ml.first().first, QStringLiteral("ONSIPM"));
        QCOMPARE(d.mstrName, host.captured(1));
        QCOMPARE(d.mstrIP, qEnvironmentVariable("CQ_LAN_PEER_IP"));
        QCOMPARE(d.mstrMAC, QStringLiteral("00:1a:2b:3c:4d:5e"));
        QCOMPARE(d.mnRtspPort, 554);
        QCOMPARE(d.mnHttpPort, 80);
        QCOMPARE(d.msModelName, QStringLiteral("CamA"));
        QVERIFY(gLogLines.filter("Unexpected response").isEmpty());
    }
};

int main(int argc, char **argv)
{
    enterPrivateLan(argc, argv);
    QCoreApplication app(argc, argv);
    tst_LanOnsip test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lanonsip.moc"
