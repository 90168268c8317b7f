// The WS-Discovery codec (Probe, ProbeMatches) and the ONVIF locator against a loopback responder.
#include <QtTest>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QXmlStreamReader>

#include "onvifnodetypes.h"
#include "sitelocate.h"
#include "sitelocateonvif.h"
#include "wsdiscovery.h"

namespace {

// The list that parse() hands to the parser. Its upper-case entry is matched against a lower-case
// model in one of the rows.
const QStringList kExcluded{QStringLiteral("QRT7301A-K")};

// A null argument leaves its element out altogether, while an empty but non-null one would write
// an empty element. The parser treats a missing Scopes element differently from one without useful
// items, so the two must stay apart.
QByteArray match(const QByteArray &aTypes, const QByteArray &aScopes, const QByteArray &aXAddrs)
{
    QByteArray ab = "<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:1</a:Address></a:EndpointReference>";
    if (!aTypes.isNull())
        ab += "<d:Types>" + aTypes + "</d:Types>";
    if (!aScopes.isNull())
        ab += "<d:Scopes>" + aScopes + "</d:Scopes>";
    if (!aXAddrs.isNull())
        ab += "<d:XAddrs>" + aXAddrs + "</d:XAddrs>";
    return ab + "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
}

// Declares the prefixes that the matches use. There is no default namespace, so elements without a
// prefix, as in the row of 1000 matches, belong to no namespace.
QByteArray answer(const QByteArray &aMatches)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
           "<SOAP-ENV:Header><a:RelatesTo>uuid:x</a:RelatesTo></SOAP-ENV:Header>"
           "<SOAP-ENV:Body><d:ProbeMatches>"
        + aMatches + "</d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const QByteArray kNvt = "dn:NetworkVideoTransmitter tds:Device";
// Items are separated by spaces. The name and hardware items supply "Gate" and "IPC-B2"; the type
// item must not end up in either.
const QByteArray kScopes = "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/IPC-B2 "
                           "onvif://www.onvif.org/name/Gate";
const QByteArray kXAddrs = "http://10.1.2.3/onvif/device_service";

// Returns the type without its dp0 prefix, or an empty string if there is no match. The pattern
// expects an attribute in the Types tag, which is where the prefix is declared.
QString probeTypeOf(const QByteArray &aProbe)
{
    const QRegularExpression re(QStringLiteral("<d:Types [^>]*>dp0:([A-Za-z]+)</d:Types>"));
    return re.match(QString::fromUtf8(aProbe)).captured(1);
}

} // namespace

// Covers the codec without a socket: probe() and probeType() on the sending side,
// parseProbeMatches() on the receiving side, and at the end the locator's place in tcSiteLocate.
class tst_WsDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerOnvifNodeTypes(); }

    // The template filled; the namespaces resolve, so a namespace-aware reader finds the Probe.
    void probeMessage()
    {
        // A fixed id makes the whole message comparable. In the message it stands in lower case,
        // without the braces, after "uuid:".
        const QUuid id(QStringLiteral("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
        const QByteArray ab = tnWsDiscovery::probe(QStringLiteral("Device"), id);
        QCOMPARE(QString::fromUtf8(ab),
                 QStringLiteral(
                     "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                     "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Header>"
                     "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
                     "<a:MessageID>uuid:0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9</a:MessageID>"
                     "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
                     "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header>"
                     "<s:Body><d:Probe xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
                     "<d:Types xmlns:dp0=\"http://www.onvif.org/ver10/device/wsdl\">dp0:Device</d:Types>"
                     "</d:Probe></s:Body></s:Envelope>"));
        // These two types belong to the network namespace, while Device belongs to the device one.
        // The prefix dp0 stays the same, so its declaration has to change with the type.
        for (const char *pType : {"NetworkVideoTransmitter", "NetworkVideoDisplay"}) {
            const QByteArray abOther = tnWsDiscovery::probe(QLatin1String(pType), id);
            QVERIFY(abOther.contains("xmlns:dp0=\"http://www.onvif.org/ver10/network/wsdl\">dp0:" + QByteArray(pType)));
            QXmlStreamReader reader(abOther);
            QStringList lPath;
            // atEnd() also turns true on an error, so the loop ends on a malformed message and
            // hasError() below tells the two cases apart. An undeclared prefix counts as an error.
            while (!reader.atEnd())
                if (reader.readNext() == QXmlStreamReader::StartElement)
                    lPath << reader.namespaceUri() + QLatin1Char('#') + reader.name();
            QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
            QVERIFY(lPath.contains("http://schemas.xmlsoap.org/ws/2005/04/discovery#Probe"));
        }
    }

    // The type follows the remaining count modulo three: 0 gives the display, 2 the transmitter
    // and 1 the device. So 5 gives the same as 2, and 3 the same as 0.
    void probeTypeByCount_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("type");
        QTest::newRow("3") << 3 << "NetworkVideoDisplay";
        QTest::newRow("2") << 2 << "NetworkVideoTransmitter";
        QTest::newRow("1") << 1 << "Device";
        QTest::newRow("0") << 0 << "NetworkVideoDisplay";
        QTest::newRow("5") << 5 << "NetworkVideoTransmitter";
    }
    void probeTypeByCount()
    {
        QFETCH(int, left);
        QFETCH(QString, type);
        QCOMPARE(tnWsDiscovery::probeType(left), type);
    }

    // The columns after count describe the first site found. In rows with a count of 0 they are
    // fillers, as parse() returns before it reads them.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");

        QTest::newRow("prefixed types") << answer(match(kNvt, kScopes, kXAddrs)) << 1 << "Gate" << "IPC-B2"
                                        << "10.1.2.3" << 80 << "onvif/device_service";
        // The prefix x is not declared anywhere, and the type is in lower case. Both are accepted,
        // because the prefix is dropped and case is ignored.
        QTest::newRow("device type only, other prefix")
            << answer(match("x:device", kScopes, kXAddrs)) << 1 << "Gate" << "IPC-B2" << "10.1.2.3" << 80
            << "onvif/device_service";
        QTest::newRow("display only") << answer(match("dn:NetworkVideoDisplay", kScopes, kXAddrs)) << 0 << "" << ""
                                      << "" << 0 << "";
        // An item that does not begin a new scope continues the one before it, joined by a space.
        // So "Front%20Door" and "cam" become "Front Door cam", and the location item in between
        // takes up its own "y".
        QTest::newRow("name over two items, encoded space")
            << answer(match(kNvt,
                            "onvif://www.onvif.org/name/Front%20Door cam onvif://www.onvif.org/location/x y "
                            "onvif://www.onvif.org/hardware/IPC B2",
                            kXAddrs))
            << 1 << "Front Door cam" << "IPC B2" << "10.1.2.3" << 80 << "onvif/device_service";
        // The scope prefix is recognised in any case, but the value after it keeps its case and
        // its colon.
        QTest::newRow("colon keeps case") << answer(match(kNvt, "onvif://www.onvif.org/name/Cam:1 ONVIF://WWW.ONVIF.ORG/HARDWARE/Z9", kXAddrs))
                                          << 1 << "Cam:1" << "Z9" << "10.1.2.3" << 80 << "onvif/device_service";
        // A percent sign that does not start a valid escape comes back as %25, so "a%zz%" gives
        // "a%25zz%25". The valid escapes are read as UTF-8: three bytes make one euro sign.
        QTest::newRow("bad escapes") << answer(match(kNvt, "onvif://www.onvif.org/name/a%zz% onvif://www.onvif.org/hardware/%E2%82%AC", kXAddrs))
                                     << 1 << "a%25zz%25" << "\u20ac" << "10.1.2.3" << 80 << "onvif/device_service";
        // With a Scopes element present, a missing hardware item leaves the model empty. The
        // default name is used just when the whole element is missing, as in the row "no scopes
        // element".
        QTest::newRow("no hardware scope") << answer(match(kNvt, "onvif://www.onvif.org/name/Gate", kXAddrs)) << 1
                                           << "Gate" << "" << "10.1.2.3" << 80 << "onvif/device_service";
        // The IPv6 and the https address are passed over for the plain IPv4 one that comes last.
        // Without a port in the address, 80 is taken.
        QTest::newRow("ipv6 first, ipv4 without port")
            << answer(match(kNvt, kScopes, "http://[fe80::1]:80/onvif/device_service https://10.9.9.9/x http://10.1.2.4/onvif/device_service"))
            << 1 << "Gate" << "IPC-B2" << "10.1.2.4" << 80 << "onvif/device_service";
        QTest::newRow("port 8080") << answer(match(kNvt, kScopes, "http://10.1.2.3:8080/onvif/device_service")) << 1
                                   << "Gate" << "IPC-B2" << "10.1.2.3" << 8080 << "onvif/device_service";
        // A port that is not a number gives 0 instead of the default 80, and the site is still
        // reported.
        QTest::newRow("non-numeric port") << answer(match(kNvt, kScopes, "http://h:abc/")) << 1 << "Gate" << "IPC-B2"
                                          << "h" << 0 << "";
        // The site is kept even though no address is usable: IP and path stay empty and the port
        // stays at 80.
        QTest::newRow("ipv6 only") << answer(match(kNvt, kScopes, "http://[fe80::1]/onvif/device_service")) << 1
                                   << "Gate" << "IPC-B2" << "" << 80 << "";
        QTest::newRow("excluded model, any case")
            << answer(match(kNvt, "onvif://www.onvif.org/hardware/qrt7301a-k", kXAddrs)) << 0 << "" << "" << "" << 0 << "";
        // This model is not in kExcluded, so the parser drops it by a rule of its own, which finds
        // the text inside the model name and ignores case.
        QTest::newRow("onsip") << answer(match(kNvt, "onvif://www.onvif.org/hardware/MyOnSip-2", kXAddrs)) << 0 << ""
                               << "" << "" << 0 << "";
        QTest::newRow("tarvo") << answer(match(kNvt, "onvif://www.onvif.org/hardware/TARVO5", kXAddrs)) << 0 << ""
                               << "" << "" << 0 << "";
        // The default text contains "Tarvo" too, yet the site is reported. The rule behind the
        // "tarvo" row thus must not be applied to the name filled in for a missing Scopes element.
        QTest::newRow("no scopes element") << answer(match(kNvt, QByteArray(), kXAddrs)) << 1 << "Tarvo 2.0/Onvif Camera"
                                           << "Tarvo 2.0/Onvif Camera" << "10.1.2.3" << 80 << "onvif/device_service";
        QTest::newRow("soap 1.1 envelope")
            << answer(match(kNvt, kScopes, kXAddrs)).replace("2003/05/soap-envelope", "schemas.xmlsoap.org/soap/envelope/")
            << 1 << "Gate" << "IPC-B2" << "10.1.2.3" << 80 << "onvif/device_service";
        QTest::newRow("two matches") << answer(match(kNvt, kScopes, kXAddrs) + match(kNvt, "onvif://www.onvif.org/name/B", kXAddrs))
                                     << 2 << "Gate" << "IPC-B2" << "10.1.2.3" << 80 << "onvif/device_service";
        const QByteArray abTwo = answer(match(kNvt, kScopes, kXAddrs) + match(kNvt, kScopes, kXAddrs));
        // The opening tag has 14 characters, so 30 leaves 16 of what follows and the text breaks
        // off inside the next tag. The complete first match must survive the error.
        QTest::newRow("cut in second match") << abTwo.left(abTwo.lastIndexOf("<d:ProbeMatch>") + 30) << 1 << "Gate"
                                             << "IPC-B2" << "10.1.2.3" << 80 << "onvif/device_service";
        const QByteArray abOne = answer(match(kNvt, kScopes, kXAddrs));
        // The text ends after "device", inside the XAddrs of the sole match. A match that is never
        // closed is not reported, so no shortened path gets out.
        QTest::newRow("cut inside the address") << abOne.left(abOne.indexOf("device_service</d:XAddrs>") + 6) << 0 << ""
                                                << "" << "" << 0 << "";
        QTest::newRow("matches without match") << answer("") << 0 << "" << "" << "" << 0 << "";
        // The match stands in the Body just before the ProbeMatches element and is ignored there.
        QTest::newRow("match outside matches") << answer("").replace("<d:ProbeMatches>", match(kNvt, kScopes, kXAddrs) + "<d:ProbeMatches>")
                                               << 0 << "" << "" << "" << 0 << "";
        QTest::newRow("not xml") << QByteArray("\x01\x02garbage<<>>") << 0 << "" << "" << "" << 0 << "";
        QTest::newRow("empty") << QByteArray() << 0 << "" << "" << "" << 0 << "";
        // 8000 nested levels take 8000 * 7 = 56000 bytes. The parser has to get through that depth
        // and find nothing.
        QTest::newRow("64 KB nested") << answer(QByteArray("<x>").repeated(8000) + QByteArray("</x>").repeated(8000)) << 0
                                      << "" << "" << "" << 0 << "";
        // As many as one datagram holds.
        const QByteArray ab1000 = answer(QByteArray("<ProbeMatch><Types>Device</Types><Scopes/></ProbeMatch>").repeated(1000));
        // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of
        // UDP header. At 55 bytes per match, 1000 of them leave room for the envelope.
        QVERIFY(ab1000.size() < 65507);
        // The Scopes element is there but empty, so name and model are empty and not the default.
        // Without XAddrs the port is still 80.
        QTest::newRow("1000 matches") << ab1000 << 1000 << "" << "" << "" << 80 << "";
    }
    void parse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, count);
        const QList<tpSiteData> l = tnWsDiscovery::parseProbeMatches(datagram, kExcluded);
        QCOMPARE(l.size(), count);
        // first() must not be called on an empty list.
        if (!count)
            return;
        const tsSiteData &d = *l.first();
        QTEST(d.mstrName, "name");
        QTEST(d.msModelName, "model");
        QTEST(d.mstrIP, "ip");
        QTEST(d.mnHttpPort, "port");
        QTEST(d.mstrServicePath, "path");
        QCOMPARE(d.msNodeType, QStringLiteral("Tarvo 2.0/Onvif Camera"));
        QVERIFY(d.mbEnabled);
        QCOMPARE(d.msModelType, QString());
        QCOMPARE(d.mnRtspPort, 0);
    }

    void registeredInItsPlace()
    {
        tcSiteLocate locate(nullptr, false);
        // The locators are found by their index, so a change in their order would put another
        // class here and the cast would give null.
        QVERIFY(qobject_cast<tcSiteLocateOnvif *>(locate.locators().at(tcSiteLocate::ePlaceOnvif)));
    }
};

// The locator binds loopback and probes a responder there: no traffic leaves the machine.
class tst_WsDiscoveryLocator : public QObject
{
    Q_OBJECT
private:
    tcSiteLocate *mpLocate = nullptr;
    QUdpSocket *mpResponder = nullptr;
    QList<QPair<QString, tpSiteData>> mlReports;
    // Holds whatever reaches the responder, in order of arrival, including the marker datagrams
    // that some tests send.
    QList<QNetworkDatagram> mlProbes;
    QByteArray mbaReply; // sent back to every Probe when set

    // The locator belongs to mpLocate, so the pointer is valid just until cleanup() deletes that
    // object.
    tcSiteLocateOnvif *locator() const
    {
        return qobject_cast<tcSiteLocateOnvif *>(mpLocate->locators().at(tcSiteLocate::ePlaceOnvif));
    }

private slots:
    void initTestCase() { registerOnvifNodeTypes(); }
    // Runs before each test function, so every test starts with a new locator, a new responder and
    // empty lists. A test may still change the bind addresses before it calls startLocate().
    void init()
    {
        mlReports.clear();
        mlProbes.clear();
        mbaReply.clear();
        mpLocate = new tcSiteLocate(nullptr, false);
        connect(mpLocate, &tcSiteLocate::sig_locateFoundSite, this,
                [this](const QString &s, tpSiteData p) { mlReports << qMakePair(s, p); });
        mpResponder = new QUdpSocket(this);
        // Port 0 lets the system choose a free one. The bind therefore has to come before
        // setProbeTarget() below, which reads the port with localPort().
        QVERIFY(mpResponder->bind(QHostAddress(QHostAddress::LocalHost), 0));
        connect(mpResponder, &QUdpSocket::readyRead, this, [this] {
            // Several datagrams may be waiting for one readyRead, and the signal does not come
            // again while some are left unread, so the loop empties the queue.
            while (mpResponder->hasPendingDatagrams()) {
                const QNetworkDatagram d = mpResponder->receiveDatagram();
                mlProbes << d;
                if (!mbaReply.isEmpty())
                    mpResponder->writeDatagram(mbaReply, d.senderAddress(), quint16(d.senderPort()));
            }
        });
        // The same address twice stands for two network interfaces. Each entry gets its own socket
        // with its own port, which is how fourCycles() tells them apart.
        locator()->setBindAddresses({QHostAddress::LocalHost, QHostAddress::LocalHost});
        locator()->setProbeTarget(QHostAddress::LocalHost, mpResponder->localPort());
    }
    void cleanup()
    {
        delete mpLocate;
        // Deleting the responder by hand also takes it off the child list of this object, so it is
        // not deleted a second time.
        delete mpResponder;
    }

    // Four Probes per socket, by type NVD, NVT, Device, NVD, alike but for their MessageIDs; then closed.
    void fourCycles()
    {
        locator()->startLocate(4, 300);
        QCOMPARE(locator()->sockets().size(), 2);
        // Waiting here runs the event loop, which the locator needs to go through its cycles.
        QTRY_VERIFY_WITH_TIMEOUT(locator()->sockets().isEmpty(), 30000);
        // Two sockets times four cycles make 8 Probes. The last ones may still be on their way
        // when the sockets are closed, hence the second wait.
        QTRY_COMPARE_WITH_TIMEOUT(mlProbes.size(), 8, 10000);
        QMap<quint16, QStringList> mTypes;
        QSet<QByteArray> lIds;
        const QRegularExpression reId(QStringLiteral("<a:MessageID>uuid:([0-9a-f-]{36})</a:MessageID>"));
        for (const QNetworkDatagram &d : qAsConst(mlProbes)) {
            const QByteArray ab = d.data();
            // Both sockets send from the same address, so the sender's port is the key. The list
            // under it keeps the order in which that socket's Probes arrived.
            mTypes[quint16(d.senderPort())] << probeTypeOf(ab);
            const QRegularExpressionMatch m = reId.match(QString::fromUtf8(ab));
            QVERIFY2(m.hasMatch(), ab.constData());
            lIds << m.captured(1).toLatin1();
            // With the id replaced by the same word on both sides, the remaining bytes must equal
            // the template for that type. QUuid() prints as zeros, which is the text replaced on
            // the expected side.
            QCOMPARE(QString::fromUtf8(ab).replace(m.captured(1), "ID"),
                     QString::fromUtf8(tnWsDiscovery::probe(probeTypeOf(ab), QUuid())).replace("00000000-0000-0000-0000-000000000000", "ID"));
        }
        QCOMPARE(lIds.size(), 4); // new per cycle, the same from every socket
        QCOMPARE(mTypes.size(), 2);
        // The order is that of probeType() for 3, 2, 1 and 0 tries left.
        for (const QStringList &l : qAsConst(mTypes))
            QCOMPARE(l, (QStringList{"NetworkVideoDisplay", "NetworkVideoTransmitter", "Device", "NetworkVideoDisplay"}));
    }

    void zeroTriesSendsNothing()
    {
        locator()->startLocate(0, 100);
        QVERIFY(locator()->sockets().isEmpty());
        // Nothing having arrived proves little by itself. The marker goes to the same port, so a
        // Probe sent before it would stand in the list ahead of it.
        QUdpSocket marker;
        marker.writeDatagram("x", QHostAddress::LocalHost, mpResponder->localPort());
        QTRY_COMPARE_WITH_TIMEOUT(mlProbes.size(), 1, 10000);
        QCOMPARE(mlProbes.first().data(), QByteArray("x"));
    }

    // Answers are reported as "Onvif" once per match; after the end nothing is read.
    void answersReported()
    {
        // The second match has a model that the parser drops, so this reply leads to one report
        // and not two. The reply must be set before startLocate(), as the Probe may be answered as
        // soon as events run.
        mbaReply = answer(match(kNvt, kScopes, "http://10.1.2.3:8080/onvif/device_service")
                          + match(kNvt, "onvif://www.onvif.org/hardware/tarvo", kXAddrs));
        // With the two sockets from init() both would be answered, and the site would be reported
        // twice.
        locator()->setBindAddresses({QHostAddress::LocalHost});
        locator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(mlReports.size(), 1, 10000);
        QCOMPARE(mlReports.at(0).first, QStringLiteral("Onvif"));
        QCOMPARE(mlReports.at(0).second->mnHttpPort, 8080);
        QCOMPARE(mlReports.at(0).second->mstrName, QStringLiteral("Gate"));
    }

    void lateAnswerNotRead()
    {
        // mbaReply stays empty in this test, so the responder keeps silent and the answer can be
        // sent by hand once the socket is closed.
        locator()->setBindAddresses({QHostAddress::LocalHost});
        locator()->startLocate(1, 200);
        QTRY_COMPARE_WITH_TIMEOUT(mlProbes.size(), 1, 10000);
        // The Probe is kept for its sender address and port, since the closed socket can no longer
        // be asked for them.
        const QNetworkDatagram probe = mlProbes.first();
        QTRY_VERIFY_WITH_TIMEOUT(locator()->sockets().isEmpty(), 10000);
        mpResponder->writeDatagram(answer(match(kNvt, kScopes, kXAddrs)), probe.senderAddress(), quint16(probe.senderPort()));
        // A datagram to the responder itself shows the event loop has run past the late answer.
        QUdpSocket marker;
        marker.writeDatagram("x", QHostAddress::LocalHost, mpResponder->localPort());
        // The Probe and the marker make two.
        QTRY_COMPARE_WITH_TIMEOUT(mlProbes.size(), 2, 10000);
        QCOMPARE(mlReports.size(), 0);
    }

    // An address that cannot be bound falls back to the any-address.
    void bindFallback()
    {
        // The address is from a block reserved for documentation, so a machine does not normally
        // own it and the bind fails.
        locator()->setBindAddresses({QHostAddress(QStringLiteral("192.0.2.77"))});
        locator()->startLocate(1, 600000);
        // The failed address still gets its one socket; it is not left out.
        QCOMPARE(locator()->sockets().size(), 1);
        QCOMPARE(locator()->sockets().at(0)->localAddress(), QHostAddress(QHostAddress::AnyIPv4));
    }
};

// Two test classes share this program, so main() is written out instead of using the QTEST macro,
// which takes one class.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int nStatus = 0;
    {
        tst_WsDiscovery t;
        // qExec() returns 0 on success. Combining the results with OR keeps a failure of the first
        // class even if the second one passes.
        nStatus |= QTest::qExec(&t, argc, argv);
    }
    {
        tst_WsDiscoveryLocator t;
        nStatus |= QTest::qExec(&t, argc, argv);
    }
    return nStatus;
}

#include "tst_wsdiscovery.moc"
