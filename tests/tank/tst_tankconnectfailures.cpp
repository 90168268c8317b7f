// The tank connect sequence meeting replies that are cut, stalled, dripping, flooding or not
// what was asked (fake tank recorder, lighttpd's Digest for a login): what is kept, what is
// reported, and what the connection manager's test of the node hears.
#include "connectionnodetypes.h"
#include "connections.h"
#include "tanknodetypes.h"
#include "tankrig.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// Runs a tank connection's connect sequence while the peer answers one chosen step with a damaged
// or unexpected reply, and checks what is kept, reported and retried. The _data slots fill tables
// of route, reply and expected error text, and the slot of the same stem runs once per row on a
// fresh rig. brokenReplies connects with retries on, then lets the armed retry succeed against
// good replies. checkSite connects with retries off, then expects the same failure through the
// connection manager's test of the node. initTestCase registers the node types before the first
// row.
class tst_TankConnectFailures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void brokenReplies_data();
    void brokenReplies();
    void checkSite_data();
    void checkSite();
};

void tst_TankConnectFailures::initTestCase()
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
}

// A reply that is not whole, or not what was asked, at any step of the connect sequence:
// the stored channels stay, one error, the retry armed, never connected.
void tst_TankConnectFailures::brokenReplies_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("text"); // part of the error; empty: any

    // Listed in the order the connection asks for them, each with a body it would accept. The
    // damaged rows below are derived from these bodies, so a failure is due to the damage and not
    // to the content.
    const QList<QPair<QString, QByteArray>> steps{
        {"GetDeviceInfo", tcFakeTankServer::deviceInfo(6)},
        {"GetPortConfig", tcFakeTankServer::portConfig(8554, 6036)},
        {"GetChannelList", tcFakeTankServer::channelList({"Door", "Gate", "Yard"})},
        {"PtzGetPresets", kPresets}};
    // Bodies go to the peer inside a JSON route, whose strings hold text. Hex carries arbitrary
    // bytes through unchanged.
    auto hex = [](const QByteArray &aabBody) { return QString::fromLatin1(aabBody.toHex()); };
    for (const auto &step : steps) {
        const QString name = step.first;
        const QByteArray good = step.second;
        auto row = [&](const char *apWhat) -> QTestData & { return QTest::newRow(qPrintable(name + ": " + apWhat)); };
        row("cut mid-body") << name << QJsonObject{{"body_hex", hex(good)}, {"cut_after", good.size() / 2}}
                            << "";
        // Half the body arrives and the connection then stays open, so unlike the cut row nothing
        // but the request time-out can end it. That is why the error text is pinned here.
        row("stalled mid-body") << name << QJsonObject{{"body_hex", hex(good)}, {"stall_after", good.size() / 2}}
                                << "No answer within";
        // The header promises good.size() bytes but only the first 20 exist, so the reply ends
        // short however patiently it is read.
        row("dripping, then closed") << name
                                     << QJsonObject{{"body_hex", hex(good.left(20))},
                                                    {"drip_ms", 100},
                                                    {"content_length", good.size()}}
                                     << "";
        // 17 * 1024 * 1024 is 17,825,792 bytes. The error has to name a size limit, which tells
        // this row from a time-out.
        row("capped") << name << QJsonObject{{"body_hex", hex(good)}, {"flood_bytes", 17 * 1024 * 1024}}
                      << "larger than";
        if (name == "PtzGetPresets")
            continue; // anything else whole is a recorder without presets
        row("HTML") << name
                    << QJsonObject{{"body", "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>Login</title>"
                                            "</head><body><form>user <input name=u></form></body></html>"},
                                   {"content_type", "text/html"}}
                    << "bad response";
        // This body parses as XML without error, so the refusal has to come from what the document
        // is, not from the parser.
        row("well-formed XHTML") << name
                                 << QJsonObject{{"body", "<html><body><p>Login</p></body></html>"},
                                                {"content_type", "text/html"}}
                                 << "bad response";
        // The escape \x02 ends before the g, which is not a hex digit, so the body is two control
        // bytes followed by readable text.
        row("not XML") << name << QJsonObject{{"body_hex", hex("\x01\x02garbage<<")}} << "bad response";
        // 1100 * 1024 blanks are 1,126,400 bytes, far under the 17 MiB of the capped row. The
        // limit met here is therefore a separate, smaller one for XML, and it applies although the
        // document is valid and holds a usable count.
        row("XML past its own cap")
            << name
            << QJsonObject{{"body", "<config>" + QString(1100 * 1024, ' ') + "<chlMaxCount>6</chlMaxCount></config>"}}
            << "XML reply larger than";
        row("HTTP status 204") << name << QJsonObject{{"status", 204}} << "HTTP status 204";
    }
    auto list = [](const QByteArray &aabBody) { return QJsonObject{{"body_hex", QString::fromLatin1(aabBody.toHex())}}; };
    // Item A is complete before the damage. It must not be kept on its own, which brokenReplies
    // sees by the stored channel names staying as they were.
    QTest::newRow("GetChannelList: malformed at its end")
        << "GetChannelList" << list("<config><item name=\"A\">1</item><item name=\"B\">2</it") << "bad response";
    QTest::newRow("GetChannelList: not config") << "GetChannelList" << list("<list><item name=\"A\">1</item></list>")
                                                << "bad response";
    QTest::newRow("GetChannelList: no channel") << "GetChannelList"
                                                << list("<config><status>ok</status><item>1</item></config>")
                                                << "bad response";
    // The item behind the nest would be a good channel 7. The row shows that the depth limit
    // refuses the whole reply instead of skipping the nest.
    QTest::newRow("GetChannelList: 20000 levels deep")
        << "GetChannelList"
        << list("<config>" + QByteArray("<e>").repeated(20000) + "1" + QByteArray("</e>").repeated(20000) +
                "<item name=\"Z\">7</item></config>")
        << "nested deeper than 64";
    // Builds one root element with the attributes a0 to a39999, all distinct so that the document
    // stays well formed and the count alone is at fault.
    QByteArray attrs = "<config";
    for (int i = 0; i < 40000; ++i)
        attrs += " a" + QByteArray::number(i) + "=\"1\"";
    QTest::newRow("GetDeviceInfo: 40000 attributes") << "GetDeviceInfo" << list(attrs + "/>") << "more than 256";
}

// One route of a working rig is spoilt, the sequence is run into it, and then good replies are put
// back for the retry. The order matters: start() sets the good routes, so the spoilt one has to be
// set after START_RIG.
void tst_TankConnectFailures::brokenReplies()
{
    QFETCH(QString, route);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, text);
    tsRig rig;
    START_RIG(rig, tcFakeTankServer::eNoAuth);
    rig.server.setRoute(route, reply);
    rig.conn->setRetryUnitMs(1000); // the retry stays armed while the test looks
    rig.conn->setRequestTimeoutMs(4000);
    const auto recorder = qSharedPointerCast<DVRecorder>(rig.node);
    QMap<int, tpDVChannel> stored;
    for (int ch : {1, 2})
        stored.insert(ch, tpDVChannel(new DVChannel(QStringLiteral("Stored %1").arg(ch), ch, QStringLiteral("T"))));
    // Channels the node knew from earlier. Their names differ from the names in the replies, so
    // the checks can tell a kept list from one that was partly overwritten.
    recorder->setChannels(stored);
    QStringList errors;
    connect(rig.conn.data(), &HttpConnection::sig_connError, this, [&](QString astrText, int) { errors << astrText; });

    rig.conn->tryConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000); // a reply, or the 4 s request time-out
    QVERIFY2(text.isEmpty() || errors[0].contains(text), qPrintable(errors[0]));
    QVERIFY(rig.conn->isRetryArmed());
    QCOMPARE(rig.conn->reqState(), int(eTankIdle));
    QVERIFY(!rig.conn->isConnected());
    QCOMPARE(rig.connected, 0);
    const QMap<int, tpDVChannel> now = recorder->channelMap(false);
    if (route == "PtzGetPresets") {
        // Presets are the last step, so the device info and the channel list have been accepted by
        // then and the channel count was announced once.
        QCOMPARE(rig.maxChannels, QList<int>{6}); // the whole list before it was kept
    } else {
        QVERIFY(rig.maxChannels.isEmpty());
        QCOMPARE(now.keys(), stored.keys());
        QCOMPARE(now[1]->channelName(), QStringLiteral("Stored 1"));
        QCOMPARE(now[2]->channelName(), QStringLiteral("Stored 2"));
    }
    // The armed retry starts the sequence over.
    rig.server.removeRoute(route);
    // The spoilt reply was set under the name of one of the rig's own routes, so all four good
    // replies are set again. Channel 2 is now Gate, which the last check tells apart from the
    // stored name.
    rig.server.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(6));
    rig.server.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(8554, 6036));
    rig.server.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Gate"}));
    rig.server.setRoute("PtzGetPresets", 200, kPresets);
    QMetaObject::invokeMethod(rig.conn.data(), "slot_onTimeout"); // the retry's tick
    QTRY_COMPARE_WITH_TIMEOUT(rig.connected, 1, 30000);
    QCOMPARE(recorder->channelMap(false).value(2)->channelName(), QStringLiteral("Gate"));
}

// "Check Site" of a tank recorder hears the failure itself, retries off, not a time-out.
void tst_TankConnectFailures::checkSite_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("text");
    // An empty route means that no reply is replaced: the failure comes from the login alone.
    QTest::newRow("wrong password, Digest") << int(tcFakeTankServer::eDigest) << "wrong" << "" << QJsonObject()
                                            << "Host requires authentication";
    QTest::newRow("device info cut") << int(tcFakeTankServer::eNoAuth) << "secret" << "GetDeviceInfo"
                                     << QJsonObject{{"body", "<config><deviceInfo>"}, {"cut_after", 5},
                                                    {"content_length", 400}}
                                     << "";
    QTest::newRow("channel list HTML") << int(tcFakeTankServer::eNoAuth) << "secret" << "GetChannelList"
                                       << QJsonObject{{"body", "<html><body>Login</body></html>"}}
                                       << "GetChannelList bad response";
    QTest::newRow("port config 500") << int(tcFakeTankServer::eNoAuth) << "secret" << "GetPortConfig"
                                     << QJsonObject{{"status", 500}} << "";
}

// The same failure is heard twice, first from the rig's connection and then from the manager. The
// password is set before START_RIG because start() copies it into the host record.
void tst_TankConnectFailures::checkSite()
{
    QFETCH(int, auth);
    QFETCH(QString, password);
    QFETCH(QString, route);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, text);
    tsRig rig;
    rig.mstrPassword = password;
    START_RIG(rig, tcFakeTankServer::teAuth(auth));
    if (!route.isEmpty())
        rig.server.setRoute(route, reply);

    // The connection itself, retries off: one error, nothing armed.
    QStringList errors;
    connect(rig.conn.data(), &HttpConnection::sig_connError, this, [&](QString astrText, int) { errors << astrText; });
    rig.conn->tryConnect(false);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
    // contains() is true for an empty text, so the rows without a text check only that one error
    // came.
    QVERIFY2(errors[0].contains(text), qPrintable(errors[0]));
    QVERIFY(!rig.conn->isRetryArmed());
    QVERIFY(!rig.conn->isActive());
    QCOMPARE(rig.connected, 0);

    // The connection manager's test of the node relays that error.
    Connections mgr;
    // Five minutes is far beyond the 30 seconds waited below, so the manager's own time-out cannot
    // be what completes the test.
    mgr.setTestTimeoutMs(300000); // a time-out is not what this test may read
    QSignalSpy complete(&mgr, &Connections::sig_testComplete);
    mgr.test(rig.node);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 30000);
    QVERIFY2(complete.at(0).at(0).toString().contains(text), qPrintable(complete.at(0).at(0).toString()));
    QVERIFY(complete.at(0).at(0).toString() != QStringLiteral("Timeout waiting for response"));
    QVERIFY(!complete.at(0).at(1).toBool());
}

QTEST_MAIN(tst_TankConnectFailures)
#include "tst_tankconnectfailures.moc"
