// The locate dialog with every locator against fake devices of each family in a private LAN: bursts
// of answers, and one camera found by two locators.
#include <QtTest>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>

#include "../discovery/privatelan.h"
#include "peerskip.h"
#include "onvifnodetypes.h"
#include "sitelocate.h"
#include "sitelocatedlg.h"
#include "sitelocateitem.h"

namespace {

const int kBurst = 200;

// Twelve hex digits: a fixed prefix of six, two for the family and four for the index. hex12(3,
// 10) gives 0e4b9303000a. The family digits keep MACs of different families apart.
QString hex12(int anFamily, int anIndex)
{
    return QStringLiteral("0e4b93%1%2").arg(anFamily, 2, 16, QLatin1Char('0')).arg(anIndex, 4, 16, QLatin1Char('0'));
}

// Splits the text into pairs, so 0e4b93 becomes 0e:4b:93. It expects an even number of digits; an
// odd one would leave a single digit at the end.
QString colons(const QString &astrHex)
{
    QStringList l;
    for (int n = 0; n < astrHex.size(); n += 2)
        l << astrHex.mid(n, 2);
    return l.join(QLatin1Char(':'));
}

// A camera's reply as cameras send it: the static group's addresses, texts and the model besides
// the fields the locator reads.
QJsonArray onsipTags(const QString &astrName, const QString &astrIp)
{
    // Each entry is a tag number, the kind of value and the value. The port entry with tag 28 must
    // stay second, because oneMacTwoAddresses() replaces it by its index.
    QJsonArray l{QJsonArray{1, "u32", 1}, QJsonArray{28, "u32", 554}, QJsonArray{2, "text", astrName},
                 QJsonArray{4, "ip", astrIp}, QJsonArray{3, "pair", QJsonArray{80, 0}}};
    for (int nTag = 5; nTag <= 8; ++nTag)
        l << QJsonArray{nTag, "ip", "10.231.77.254"};
    // The long texts bring the reply closer to a real one in size, which matters when 200 of them
    // arrive at once.
    l << QJsonArray{14, "text", QString(64, QLatin1Char('h'))} << QJsonArray{29, "text", QString(64, QLatin1Char('u'))}
      << QJsonArray{39, "text", "TARVO IPC-2M"} << QJsonArray{40, "text", "V5.6.14 build 220318"};
    return l;
}

// A fake (script and configuration) that makes kBurst devices of one family answer each query at once.
struct tsFamily
{
    // Points to a string literal, so it stays valid however the struct is copied.
    const char *mpScript;
    QJsonObject mConfig;
};

tsFamily burst(const QString &astrFamily)
{
    QJsonArray l;
    for (int n = 0; n < kBurst; ++n) {
        const QString strIp = QStringLiteral("10.231.%1.%2").arg(90 + n / 250).arg(1 + n % 250);
        const QString strName = QStringLiteral("%1 %2").arg(astrFamily).arg(n);
        // The fakes want their MACs in different forms: plain hex digits here and for ONSIP, pairs
        // with colons for eric, and a part of the instance name for ONSIPM.
        if (astrFamily == QLatin1String("tank"))
            l << QJsonObject{{"name", strName}, {"mac", hex12(1, n)}, {"ip", strIp}, {"http_port", 80}};
        else if (astrFamily == QLatin1String("eric"))
            l << QJsonObject{{"name", QStringLiteral("NV-QRXA16 %1").arg(n)}, {"mac", colons(hex12(2, n))}, {"ip", strIp}};
        else if (astrFamily == QLatin1String("ONSIP"))
            l << QJsonObject{{"mac", hex12(3, n)}, {"tags", onsipTags(strName, strIp)}};
        else if (astrFamily == QLatin1String("ONSIPM"))
            l << QJsonObject{{"instance", QStringLiteral("tarvo_Cam9_%1").arg(hex12(4, n))},
                             {"host", QStringLiteral("cam-%1.local").arg(n)}, {"ip", strIp}, {"txt", "RTSPPort:554,"}};
        else
            l << QJsonObject{{"types", "dn:NetworkVideoTransmitter"},
                             {"scopes", QStringLiteral("onvif://www.onvif.org/hardware/IPC-B2 onvif://www.onvif.org/name/Cam%1").arg(n)},
                             {"xaddrs", QStringLiteral("http://%1/onvif/device_service").arg(strIp)}};
    }
    if (astrFamily == QLatin1String("tank"))
        return {"locate_peer.py", QJsonObject{{"tank", l}}};
    if (astrFamily == QLatin1String("eric"))
        return {"locate_peer.py", QJsonObject{{"mzseries", QJsonObject{{"reply", "unicast"}, {"devices", l}}}}};
    if (astrFamily == QLatin1String("ONSIP"))
        return {"onsip_peer.py", QJsonObject{{"devices", l}}};
    if (astrFamily == QLatin1String("ONSIPM"))
        return {"mdns_peer.py", QJsonObject{{"answers", l}}};
    // Reached by any family not named above, which in this test is Onvif. Its devices carry no
    // MAC; the address and the name in the scopes are what differ from one to the next.
    return {"wsd_responder.py", QJsonObject{{"mode", "multicast"},
                                            {"iface_ip", qEnvironmentVariable("CQ_LAN_PEER_IP")},
                                            {"devices", l}}};
}

// Waits for the search to end (Refresh enabled again).
bool searchEnded(tcSiteLocateDlg &arDlg)
{
    // The dialog keeps Refresh disabled while it searches, so the button doubles as the sign that
    // the search is over.
    auto *pRefresh = arDlg.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
    QDeadlineTimer deadline(30000);
    // qWait() runs the event loop, without which the dialog would neither receive answers nor
    // reach the end of its search. After 30 seconds the wait is given up.
    while (!pRefresh->isEnabled() && !deadline.hasExpired())
        QTest::qWait(50);
    // Asks the button and not the deadline, so a search that ends during the last wait still
    // counts as ended.
    return pRefresh->isEnabled();
}

} // namespace

class tst_LanLocateDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase() makes Qt Test pass over all the test functions, so none
        // of them has to ask for the network again.
        CQ_SKIP_WITHOUT_LAN();
        registerSiteDataType();
        registerOnvifNodeTypes();
    }

    // Devices of one family answering each query in one burst are all listed, one row each.
    void burstListed_data()
    {
        QTest::addColumn<QString>("family");
        for (const char *p : {"tank", "eric", "ONSIP", "ONSIPM", "Onvif"})
            QTest::newRow(p) << p;
    }
    void burstListed()
    {
        QFETCH(QString, family);
        const tsFamily f = burst(family);
        // Declared before the dialog, so the fake outlives it and keeps answering through the
        // whole search.
        tcLanPeer peer(QLatin1String(f.mpScript), f.mConfig);
        // Must hold before the dialog is built. The test never starts a search itself, so queries
        // may go out as soon as the dialog exists, and a late fake would miss them.
        QVERIFY(peer.ready());
        tcSiteLocateDlg dlg(nullptr, false);
        QVERIFY(searchEnded(dlg));
        QVERIFY(dlg.tree());
        // The exact number fails both ways: a lost answer leaves a row out, and a device that
        // answers several queries must not get a second row.
        QCOMPARE(dlg.tree()->topLevelItemCount(), kBurst);
    }

    // The same camera found by the ONSIP and the multicast DNS locators, its MAC in lower case from
    // one and in capitals from the other, is one row.
    void oneCameraTwoLocators()
    {
        const QString strPeerIp = qEnvironmentVariable("CQ_LAN_PEER_IP");
        // The MAC is in small letters here and in capitals in the instance name below. A
        // comparison that minds the case would list the camera twice.
        tcLanPeer onsip(QStringLiteral("onsip_peer.py"),
                        QJsonObject{{"devices", QJsonArray{QJsonObject{{"mac", "001a2b3c4d5e"},
                                                                       {"tags", onsipTags("Gate", strPeerIp)}}}}});
        tcLanPeer mdns(QStringLiteral("mdns_peer.py"),
                       QJsonObject{{"answers", QJsonArray{QJsonObject{{"instance", "TARVO_Cam9_001A2B3C4D5E"},
                                                                      {"host", "gate.local"},
                                                                      {"ip", strPeerIp},
                                                                      {"txt", "RTSPPort:554,"}}}}});
        QVERIFY(onsip.ready());
        QVERIFY(mdns.ready());
        tcSiteLocateDlg dlg(nullptr, false);
        // Count the finds per locator. One row alone proves nothing if only one of the two
        // locators has found the camera.
        int nOnsip = 0, nMdns = 0;
        // Connected before the event loop runs again, so finds that arrive during searchEnded()
        // are all seen. Any type but ONSIP counts for multicast DNS, which is enough because no
        // third fake runs here.
        connect(dlg.locator(), &tcSiteLocate::sig_locateFoundSite, this, [&](const QString &s, const tpSiteData &) {
            ++(s == QLatin1String("ONSIP") ? nOnsip : nMdns);
        });
        QVERIFY(searchEnded(dlg));
        QVERIFY(nOnsip > 0 && nMdns > 0);
        QCOMPARE(dlg.tree()->topLevelItemCount(), 1);
        // The row shows capitals with colons, whichever of the two answers came first.
        QCOMPARE(dlg.tree()->topLevelItem(0)->text(tcSiteLocateItem::eColMAC), QStringLiteral("00:1A:2B:3C:4D:5E"));
        QCOMPARE(dlg.tree()->topLevelItem(0)->text(tcSiteLocateItem::eColIP), strPeerIp);
    }

    // One camera that the ONSIP locator finds at one address and the multicast DNS locator at
    // another, with one MAC, and that answers ONVIF Probes at the first: one row, whose texts and
    // record come from one answer, whichever came first.
    void oneMacTwoAddresses()
    {
        const QString strNet = qEnvironmentVariable("CQ_LAN_PEER_IP").section(QLatin1Char('.'), 0, 2);
        const QString strOnsipIp = strNet + QStringLiteral(".25");
        const QString strMdnsIp = strNet + QStringLiteral(".26");
        QJsonArray lTags = onsipTags("OnsipLobby", strOnsipIp);
        // Replaces the usual 554 by a port of its own. As the multicast DNS answer gives 554, the
        // port in the row tells which answer it came from.
        lTags[1] = QJsonArray{28, "u32", 4464};
        tcLanPeer onsip(QStringLiteral("onsip_peer.py"),
                        QJsonObject{{"devices", QJsonArray{QJsonObject{{"mac", "001a2b3c4d5e"}, {"tags", lTags}}}}});
        tcLanPeer mdns(QStringLiteral("mdns_peer.py"),
                       QJsonObject{{"answers", QJsonArray{QJsonObject{{"instance", "TARVO_Cam9_001A2B3C4D5E"},
                                                                      {"host", "lobbycam.local"},
                                                                      {"ip", strMdnsIp},
                                                                      {"port", 80},
                                                                      {"txt", "RTSPPort:554,"}}}}});
        // Answers for the first address but knows no MAC, so the address is all that ties this
        // find to the camera.
        tcLanPeer onvif(QStringLiteral("wsd_responder.py"),
                        QJsonObject{{"mode", "multicast"},
                                    {"iface_ip", qEnvironmentVariable("CQ_LAN_PEER_IP")},
                                    {"devices", QJsonArray{QJsonObject{
                                                    {"types", "dn:NetworkVideoTransmitter tds:Device"},
                                                    {"scopes", "onvif://www.onvif.org/hardware/IPC-B2 onvif://www.onvif.org/name/Lobby"},
                                                    {"xaddrs", QStringLiteral("http://%1/onvif/device_service").arg(strOnsipIp)}}}}});
        QVERIFY(onsip.ready());
        QVERIFY(mdns.ready());
        QVERIFY(onvif.ready());
        tcSiteLocateDlg dlg(nullptr, false);
        QSet<QString> lTypes;
        // Remembers the first record that has a MAC. The Onvif find may come earlier, but it is
        // not the one the row is expected to keep.
        tpSiteData pFirstWithMac;
        connect(dlg.locator(), &tcSiteLocate::sig_locateFoundSite, this, [&](const QString &s, const tpSiteData &p) {
            lTypes << s;
            if (!pFirstWithMac && !p->mstrMAC.isEmpty())
                pFirstWithMac = p;
        });
        QVERIFY(searchEnded(dlg));
        // All three locators must have reported the camera; otherwise the single row below would
        // not show that their finds were merged.
        QCOMPARE(lTypes, (QSet<QString>{"ONSIP", "ONSIPM", "Onvif"}));
        QCOMPARE(dlg.tree()->topLevelItemCount(), 1);
        const auto *pRow = static_cast<const tcSiteLocateItem *>(dlg.tree()->topLevelItem(0));
        const tpSiteData pData = pRow->record();
        // Compares the shared pointers, so the row must hold that very record and not another one
        // with equal contents.
        QCOMPARE(pData, pFirstWithMac);
        QCOMPARE(pRow->text(tcSiteLocateItem::eColName), pData->mstrName);
        QCOMPARE(pRow->text(tcSiteLocateItem::eColIP), pData->mstrIP);
        QCOMPARE(pRow->text(tcSiteLocateItem::eColPort), QString::number(pData->mnRtspPort));
        // Name, address and port must belong together: OnsipLobby with .25 and 4464, or lobbycam
        // with .26 and 554. Both are allowed because the order of arrival is open, but a mixture
        // of the two fails. The port 80 of the multicast DNS answer must not show up as the RTSP
        // port.
        QVERIFY2(pData->mstrName == QLatin1String("OnsipLobby") ? pData->mstrIP == strOnsipIp && pData->mnRtspPort == 4464
                                                                : pData->mstrName == QLatin1String("lobbycam")
                                                                      && pData->mstrIP == strMdnsIp && pData->mnRtspPort == 554,
                 qPrintable(pData->mstrName + QLatin1Char(' ') + pData->mstrIP));
    }
};

int main(int argc, char **argv)
{
    // Has to come before the application object is built, so that everything the application opens
    // belongs to the private network. QTEST_MAIN leaves no room for such a step, hence the main
    // function written out here.
    enterPrivateLan(argc, argv);
    QApplication app(argc, argv);
    tst_LanLocateDlg test;
    // The return value is the number of failed tests, so any failure gives an exit code other than
    // zero.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lanlocatedlg.moc"
