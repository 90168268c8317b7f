// The ONSIP locator against fake cameras in a private LAN that the test makes.
#include <QtTest>
#include <QNetworkInterface>
#include <QUdpSocket>

#include "onsippacket.h"
#include "privatelan.h"
#include "sitelocate.h"
#include "sitelocateonsip.h"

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
};

QList<QJsonObject> queriesFrom(const tcLanPeer &aPeer, const QString &astrSource)
{
    QList<QJsonObject> l;
    for (const QJsonObject &o : aPeer.received())
        if (o.value("src").toString() == astrSource && o.value("hex").toString().toLatin1() == tcOnsipPacket().toDatagram().toHex())
            l << o;
    return l;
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

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsEmpty("CQ_LAN_SKIP"))
            QSKIP(qPrintable(QStringLiteral("no private LAN: ") + qEnvironmentVariable("CQ_LAN_SKIP")));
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

        const QList<QJsonObject> lQueries = queriesFrom(peer, qEnvironmentVariable("CQ_LAN_TEST_IP"));
        QCOMPARE(lQueries.size(), 4);
        for (int n = 1; n < lQueries.size(); ++n)
            QVERIFY(lQueries.at(n).value("t").toDouble() - lQueries.at(n - 1).value("t").toDouble() >= 0.9);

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
        QCOMPARE(queriesFrom(peer, qEnvironmentVariable("CQ_LAN_TEST_IP")).size(), 1);
    }

    // Another maker's N-model reply is skipped and the reply queued behind it still reported.
    void skippedReplyDoesNotHoldUpTheQueue()
    {
        const QJsonArray lDevices{camera("001a2b3c4d21", "First N", {tag(39, "text", "nx-1")}),
                                  camera("001a2b3c4d22", "Second", {tag(39, "text", "Acme 7")})};
        tcLanPeer peer(QStringLiteral("onsip_peer.py"), QJsonObject{{"devices", lDevices}});
        QVERIFY(peer.ready());
        locator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(mReports.ml.size(), 1, 10000);
        QCOMPARE(mReports.ml.at(0).second->mstrName, QStringLiteral("Second"));
        QCOMPARE(mReports.ml.at(0).second->msModelName, QStringLiteral("Acme 7"));
    }

    // An interface named with "VIRTUAL" gets no socket; the LAN's own interface does.
    void virtualInterfaceSkipped()
    {
        auto ip = [](const QStringList &l) { return QProcess::execute(QStringLiteral("ip"), l); };
        QCOMPARE(ip({"link", "add", "cqVIRTUALa", "type", "veth", "peer", "name", "cqVIRTUALb"}), 0);
        QCOMPARE(ip({"addr", "add", "10.231.78.2/24", "dev", "cqVIRTUALa"}), 0);
        QCOMPARE(ip({"link", "set", "cqVIRTUALa", "up"}), 0);
        QCOMPARE(ip({"link", "set", "cqVIRTUALb", "up"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QNetworkInterface::interfaceFromName("cqVIRTUALa").flags() & QNetworkInterface::IsUp, 10000);

        locator()->startLocate(1, 600000);
        QStringList lBound;
        for (QUdpSocket *p : locator()->sockets())
            lBound << p->localAddress().toString();
        ip({"link", "del", "cqVIRTUALa"});
        QVERIFY2(!lBound.contains("10.231.78.2"), qPrintable(lBound.join(' ')));
        QVERIFY2(lBound.contains(qEnvironmentVariable("CQ_LAN_TEST_IP")), qPrintable(lBound.join(' ')));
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
