// The multicast DNS locator against a responder of our own and against avahi-daemon, in a
// private LAN that the test makes.
#include <QtTest>
#include <QUdpSocket>

#include "mdnsanswer.h"
#include "privatelan.h"
#include "sitelocate.h"
#include "sitelocateonsipm.h"

namespace {

// Runs the multicast DNS locator over real sockets against a scripted peer or avahi-daemon in
// another network namespace. init() makes a new tcSiteLocate for each case, connects its signal to
// mlReports and sends all Qt messages to gLogLines; the cases then start the locator and poll
// these two lists, because answers arrive through the event loop. main() has to enter the private
// LAN before it creates the application object. cleanup() undoes init(), so no case sees another's
// reports or log lines.
QStringList gLogLines;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &astrText)
{
    gLogLines << astrText;
}

// insert() replaces a key that is already there, so aExtra can add settings such as "order" or
// "ptr_pad" but cannot override the five set here.
QJsonObject answer(const char *apMac, const char *apHost, const char *apTxt, QJsonObject aExtra = {})
{
    aExtra.insert("instance", QStringLiteral("tarvo_Cam9_%1").arg(QLatin1String(apMac)));
    aExtra.insert("host", QStringLiteral("%1.local").arg(QLatin1String(apHost)));
    aExtra.insert("ip", "10.231.77.1");
    aExtra.insert("port", 8080);
    aExtra.insert("txt", apTxt);
    return aExtra;
}

// Filters by source address, so datagrams that the peer hears from elsewhere on the LAN do not
// change the counts that the cases compare.
QList<QJsonObject> questionsFrom(const tcLanPeer &aPeer, const QString &astrSource)
{
    QList<QJsonObject> l;
    for (const QJsonObject &o : aPeer.received())
        if (o.value("src").toString() == astrSource)
            l << o;
    return l;
}

} // namespace

class tst_LanMdns : public QObject
{
    Q_OBJECT
private:
    QtMessageHandler mfPrevious = nullptr;
    tcSiteLocate *mpLocate = nullptr;
    QList<QPair<QString, tpSiteData>> mlReports;
    // Gives null when the entry at that place is of another class. The pointer comes from
    // mpLocate, which is replaced for each case, so fetch it anew and do not keep it.
    tcSiteLocateONSIPM *locator() const
    {
        return qobject_cast<tcSiteLocateONSIPM *>(mpLocate->locators().at(tcSiteLocate::ePlaceONSIPM));
    }
    // Returns the first report with this MAC, or a null pointer when there is none; check the
    // result before reading its fields.
    tpSiteData reported(const QString &astrMac) const
    {
        for (const auto &r : mlReports)
            if (r.second->mstrMAC == astrMac)
                return r.second;
        return {};
    }

private slots:
    void initTestCase()
    {
        // The variable's value is the reason shown in the skip. A skip in initTestCase() skips all
        // the cases of the class.
        if (!qEnvironmentVariableIsEmpty("CQ_LAN_SKIP"))
            QSKIP(qPrintable(QStringLiteral("no private LAN: ") + qEnvironmentVariable("CQ_LAN_SKIP")));
    }
    void init()
    {
        gLogLines.clear();
        mlReports.clear();
        mpLocate = new tcSiteLocate(nullptr, false);
        // mpLocate is also the context object, so the connection ends with it and the lambda's
        // captured this is not used after cleanup().
        QObject::connect(mpLocate, &tcSiteLocate::sig_locateFoundSite, mpLocate,
                         [this](const QString &s, tpSiteData p) { mlReports << qMakePair(s, p); });
        mfPrevious = qInstallMessageHandler(collectLog);
    }
    void cleanup()
    {
        // Restored before the delete, so whatever the locator logs while it is destroyed goes to
        // the previous handler and not into gLogLines.
        qInstallMessageHandler(mfPrevious);
        delete mpLocate;
    }

    void questionOnEveryStart()
    {
        tcLanPeer peer(QStringLiteral("mdns_peer.py"), QJsonObject{});
        QVERIFY(peer.ready());
        const QString strTestIp = qEnvironmentVariable("CQ_LAN_TEST_IP");
        locator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(questionsFrom(peer, strTestIp).size(), 1, 10000);
        // The interval of 600000 is far longer than the 10-second waits, so the second question
        // must come from this new start and not from a timer.
        locator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(questionsFrom(peer, strTestIp).size(), 2, 10000);
        for (const QJsonObject &o : questionsFrom(peer, strTestIp))
            QCOMPARE(o.value("hex").toString().toLatin1(), mdns_locate::query().toHex());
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
            answer("001a2b3c4d06", "o", "", {{"order", "SRV A TXT"}}),
            answer("001a2b3c4d0", "m", ""),
            QJsonObject{{"instance", "tarvo_Cam_9_001a2b3c4d08"}}};
        tcLanPeer peer(QStringLiteral("mdns_peer.py"), QJsonObject{{"answers", lAnswers}});
        QVERIFY(peer.ready());
        locator()->startLocate(1, 600000);
        QTRY_COMPARE_WITH_TIMEOUT(mlReports.size(), 4, 10000);
        // Rejected answers leave nothing in mlReports, so the log is polled as well. The two lines
        // belong to the instance whose MAC has 11 digits and the one whose extra underscore gives
        // it a fourth part.
        QTRY_COMPARE_WITH_TIMEOUT(gLogLines.filter("Unexpected domain name format, ignore").size(), 2, 10000);

        // Row n belongs to the MAC that ends in n + 1. "cam-three" gets port 0 because its text
        // has no comma after 554, yet it is still reported.
        const QList<QPair<QString, int>> lExpected{{"cam-one", 8554}, {"cam-two", 554}, {"cam-three", 0}, {"cam-four", 7554}};
        for (int n = 0; n < lExpected.size(); ++n) {
            const tpSiteData p = reported(QStringLiteral("00:1a:2b:3c:4d:0%1").arg(n + 1));
            QVERIFY2(p, qPrintable(lExpected.at(n).first));
            QCOMPARE(p->mstrName, lExpected.at(n).first);
            QCOMPARE(p->mnRtspPort, lExpected.at(n).second);
            QCOMPARE(p->mstrIP, QStringLiteral("10.231.77.1"));
            QCOMPARE(p->mnHttpPort, 8080);
            QCOMPARE(p->msModelName, QStringLiteral("Cam9"));
            QVERIFY(p->mbShowRtspPort);
        }
        for (const auto &r : qAsConst(mlReports))
            QCOMPARE(r.first, QStringLiteral("ONSIPM"));
        QCOMPARE(gLogLines.filter("tcSiteLocateONSIPM: Unexpected response: ignore").size(), 1);
        QCOMPARE(gLogLines.filter("tcSiteLocateONSIPM: Unexpected additional record types, ignore").size(), 1);
    }

    // avahi-daemon answers with five answer records and no additional ones: received and rejected.
    void avahiAnswerRejected()
    {
        if (QStandardPaths::findExecutable("avahi-daemon", {"/usr/sbin", "/sbin"}).isEmpty())
            QSKIP("avahi-daemon is not installed (scripts/install-deps.sh installs it)");
        // Declared before the process, so it is destroyed after it: when a check returns early,
        // QProcess's destructor ends the process before the folder is removed.
        QTemporaryDir dir;
        QProcess avahi;
        avahi.setProcessChannelMode(QProcess::MergedChannels);
        avahi.start(QStringLiteral("ip"), {"netns", "exec", qEnvironmentVariable("CQ_LAN_PEER_NS"), "/bin/sh",
                                          CQ_SOURCE_DIR "/tests/peers/avahi_peer.sh", dir.path()});
        QByteArray abOutput;
        // Each call waits up to 100 ms and adds to the collected output. It is also true once the
        // process has ended, so a failed start does not use up the 60 seconds; the check after the
        // wait tells the two cases apart and prints the output.
        auto established = [&] {
            avahi.waitForReadyRead(100);
            abOutput += avahi.readAll();
            return abOutput.contains("successfully established") || avahi.state() == QProcess::NotRunning;
        };
        QTRY_VERIFY_WITH_TIMEOUT(established(), 60000);
        QVERIFY2(abOutput.contains("successfully established"), abOutput.constData());

        locator()->startLocate(4, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!gLogLines.filter("tcSiteLocateONSIPM: Unexpected response: ignore").isEmpty(), 20000);
        avahi.kill();
        avahi.waitForFinished(10000);
        QVERIFY(mlReports.isEmpty());
    }
};

int main(int argc, char **argv)
{
    enterPrivateLan(argc, argv);
    QCoreApplication app(argc, argv);
    tst_LanMdns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lanmdns.moc"
