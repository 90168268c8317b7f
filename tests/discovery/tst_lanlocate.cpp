// The tank and MzSeries locators against fake devices in a private LAN that the test makes.
#include <QtTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "locatereader.h"
#include "mzseriesanswer.h"
#include "peerskip.h"
#include "privatelan.h"
#include "sitelocate.h"
#include "sitelocatetank.h"
#include "tankanswer.h"

namespace {

// One emission of sig_locateFoundSite, kept whole so that a test can check the type string and the
// data together once the search is over.
struct tsReport
{
    QString mstrType;
    tpSiteData mpData;
};

// Records the reports in arrival order and keeps repeats, so the size of ml counts reports, not
// devices: one recorder that answers four probes gives four entries. It must be made before the
// search starts, since earlier reports are not caught up.
class tcReports : public QObject
{
public:
    explicit tcReports(tcSiteLocate *apLocate)
    {
        // With this object as context the connection ends when it dies. The tests declare it after
        // the tcSiteLocate, so it goes first and the lambda never writes to a list that is gone.
        connect(apLocate, &tcSiteLocate::sig_locateFoundSite, this,
                [this](const QString &s, tpSiteData p) { ml << tsReport{s, p}; });
    }
    QList<tsReport> ml;
    // The comparison is exact text, so pass the form the locator reports, in lower case with
    // colons: a fake configured with 0E4B93000001 is counted as 0e:4b:93:00:00:01.
    int countMac(const QString &astrMac) const
    {
        return int(std::count_if(ml.begin(), ml.end(), [&](const tsReport &r) { return r.mpData->mstrMAC == astrMac; }));
    }
};

// A Qt message handler is a plain function without a context pointer, so what it collects has to
// live outside any object.
QStringList gLogLines;
// Does not pass the text on to the previous handler, so messages that arrive while this is
// installed stay out of the test's output.
void collectLog(QtMsgType, const QMessageLogContext &, const QString &astrText)
{
    gLogLines << astrText;
}

QByteArray blockHex(const quint8 *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n).toHex();
}

} // namespace

// The tests with fake devices keep one order: start the fake, wait for ready(), make the locator
// and its listener, and only then search. A probe sent before the fake listens would go
// unanswered.
class tst_LanLocate : public QObject
{
    Q_OBJECT
private slots:
    // A skip or failure in initTestCase() keeps Qt Test from running the other test functions, so
    // none of them has to check for the LAN itself.
    void initTestCase()
    {
        CQ_SKIP_WITHOUT_LAN();
    }

    // The fakes' start: one slower than the fixed 15 s once waited (a loaded machine) is waited for; one
    // that exits first fails at once and says what it wrote.
    void lanPeerStart_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("ready");
        // The sleep of 16 s lies just past the old limit. The long sleep after READY keeps the
        // process alive until the destructor of tcLanPeer kills it.
        QTest::newRow("slow to start") << QByteArray("time.sleep(16)\nprint('READY', flush=True)\ntime.sleep(600)\n")
                                       << true;
        // Python flushes its output on exit, so the line reaches the pipe without an explicit
        // flush and must turn up in the warning.
        QTest::newRow("exits first") << QByteArray("print('bad config')\nsys.exit(3)\n") << false;
    }
    void lanPeerStart()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, ready);
        QTemporaryDir dir;
        // The path is absolute, and QDir::filePath() returns such a path unchanged, so tcLanPeer
        // runs this file and not one from tests/peers.
        QFile f(dir.filePath(QStringLiteral("fake.py")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("import sys, time\n" + script);
        f.close();
        // Has to be registered before ready() writes the warning. An expected message that never
        // comes fails the test, so the reason and the captured output are checked as well as the
        // return value.
        if (!ready)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^peer .*/fake\\.py exited with status 3 before READY; it wrote: bad config$"));
        tcLanPeer peer(f.fileName(), QJsonObject{});
        QCOMPARE(peer.ready(), ready);
    }

    // Locate mode: four probes a second apart, recorders only, every answer reported with its fields.
    void tankSearch()
    {
        // Only this entry may be reported here. Its addresses and ports all differ, so two fields
        // swapped in the parser would show.
        const QJsonObject recorder{{"name", "Front door"},   {"mac", "001122aabbcc"}, {"ip", "10.231.77.50"},
                                   {"mask", "255.255.255.0"}, {"gateway", "10.231.77.254"},
                                   {"dns1", "10.231.77.253"}, {"dns2", "10.231.77.252"}, {"dhcp", 1},
                                   {"http_port", 8080},       {"config_port", 31337},  {"model", "xNV-16cB"}};
        const QJsonObject camera{{"name", "Cam"}, {"mac", "0e4b93000002"}, {"type", 2}, {"ip", "10.231.77.51"}};
        const QJsonObject hidden{{"name", "Hidden"}, {"mac", "0e4b93000005"}, {"type", 5}};
        const QJsonObject shortAnswer{{"name", "Short"}, {"mac", "0e4b93000006"}, {"size", 239}};
        tcLocatePeer peer(QJsonObject{{"tank", QJsonArray{recorder, camera, hidden, shortAnswer}}});
        QVERIFY(peer.ready());

        // False selects locate mode; the tank-only tests pass true.
        tcSiteLocate locate(nullptr, false);
        tcReports reports(&locate);
        auto *pTank = qobject_cast<tcSiteLocateTank *>(locate.locators().at(0));
        locate.locateFrom(QHostAddress(QStringLiteral("0.0.0.0")));
        QVERIFY(pTank->socket());
        // A TTL of 1 keeps the probes on the local link, as routers do not forward them.
        QCOMPARE(pTank->socket()->socketOption(QAbstractSocket::MulticastTtlOption).toInt(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(reports.ml.size(), 4, 15000);
        // In this mode the locator drops its socket when the search ends, so a null socket is the
        // sign that it is over.
        QTRY_VERIFY_WITH_TIMEOUT(!pTank->socket(), 5000);
        // The first wait stops at the fourth report; counting again after the end catches a fifth,
        // such as one from the camera or the short answer.
        QCOMPARE(reports.ml.size(), 4);

        const QList<QJsonObject> lProbes = peer.received(tank_locate::kPort);
        QCOMPARE(lProbes.size(), 4);
        for (int n = 0; n < lProbes.size(); ++n) {
            QCOMPARE(lProbes.at(n).value("hex").toString().toLatin1(), tank_locate::probe().toHex());
            if (n > 0)
                // A second apart; a timer tick late on a loaded machine shortens the next gap.
                QVERIFY(lProbes.at(n).value("t").toDouble() - lProbes.at(n - 1).value("t").toDouble() >= 0.5);
        }
        for (const tsReport &r : qAsConst(reports.ml)) {
            QCOMPARE(r.mstrType, QStringLiteral("tank"));
            const tsSiteData &d = *r.mpData;
            QCOMPARE(d.mstrName, QStringLiteral("Front door"));
            QCOMPARE(d.msNodeType, QStringLiteral("DVR / NVR"));
            // The model name is derived, not copied: the configured xNV-16cB is reported as NVB.
            QCOMPARE(d.msModelName, QStringLiteral("NVB"));
            QCOMPARE(d.mstrMAC, QStringLiteral("00:11:22:aa:bb:cc"));
            QCOMPARE(d.mstrIP, QStringLiteral("10.231.77.50"));
            QCOMPARE(d.mnHttpPort, 8080);
            QCOMPARE(d.mnConfigPort, 31337);
            QCOMPARE(blockHex(d.mabMAC, 6), QByteArray("001122aabbcc"));
            QCOMPARE(blockHex(d.mabIPv4, 4) + blockHex(d.mabMask, 4) + blockHex(d.mabGateway, 4),
                     QByteArray("0ae74d32ffffff000ae74dfe"));
            QCOMPARE(blockHex(d.mabDNS1, 4) + blockHex(d.mabDNS2, 4), QByteArray("0ae74dfd0ae74dfc"));
            QCOMPARE(int(d.mbDHCP), 1);
        }
    }

    // Tank-only mode: cameras too, the maker's prefix only, and the socket stays for later datagrams.
    void tankOnlyKeepsSocket()
    {
        const QJsonObject recorder{{"name", "Rec"}, {"mac", "0E4B93000001"}, {"ip", "10.231.77.60"},
                                   {"password", "s3cret"}};
        const QJsonObject camera{{"name", "Cam"}, {"mac", "0e4b93000002"}, {"type", 2}, {"model", "cam-X1"}};
        // Differs from the other two in the third byte of the MAC, 94 instead of 93, which is
        // enough for it to be left out.
        const QJsonObject foreign{{"name", "Other"}, {"mac", "0e4b94000003"}};
        tcLocatePeer peer(QJsonObject{{"tank", QJsonArray{recorder, camera, foreign}}});
        QVERIFY(peer.ready());

        tcSiteLocate locate(nullptr, true);
        tcReports reports(&locate);
        auto *pTank = qobject_cast<tcSiteLocateTank *>(locate.locators().at(0));
        pTank->startLocate(1, 100);
        QTRY_COMPARE_WITH_TIMEOUT(reports.ml.size(), 2, 10000);
        QCOMPARE(reports.countMac("0e:4b:93:00:00:01"), 1);
        QCOMPARE(reports.countMac("0e:4b:93:00:00:02"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.received(tank_locate::kPort).isEmpty(), 5000);
        QTest::qWait(300); // the search's last tick has passed
        QVERIFY(pTank->socket());
        QCOMPARE(pTank->socket()->state(), QAbstractSocket::BoundState);

        // Answers that reach the idle socket (another program's probe) are not reported.
        const QHostAddress answerGroup(QLatin1String(tank_locate::kAnswerGroup));
        // A second member of the answer group on the same port, so the test can tell that answers
        // have reached this host without asking the locator. It needs ShareAddress because the
        // locator already holds the port.
        QUdpSocket watcher;
        QVERIFY(watcher.bind(answerGroup, tank_locate::kPort, QUdpSocket::ShareAddress));
        QVERIFY(watcher.joinMulticastGroup(answerGroup));
        QUdpSocket prober;
        prober.writeDatagram(tank_locate::probe(), QHostAddress(QLatin1String(tank_locate::kProbeGroup)),
                             tank_locate::kPort);
        int nSeen = 0;
        // Drains the watcher and adds to a running total, because the waiting macro calls it again
        // and again and the answers may come in several batches.
        auto seen = [&] {
            for (; watcher.hasPendingDatagrams(); ++nSeen)
                watcher.receiveDatagram();
            return nSeen;
        };
        // Three answers, one for each configured device, the foreign one included. The short wait
        // after them gives the locator's socket time to handle its own copies before the count is
        // checked.
        QTRY_VERIFY_WITH_TIMEOUT(seen() >= 3, 10000);
        QTest::qWait(200);
        QCOMPARE(reports.ml.size(), 2);

        // An empty datagram makes the locator ask again. The recorder and the camera are reported
        // once more, which takes the count from 2 to 4.
        locate.sendDatagram(QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(reports.ml.size(), 4, 10000);

        // An update with the device's password is applied and announced again.
        QByteArray update(140, '\0');
        update.replace(0, 4, "MHED");
        update[4] = 8;
        update[6] = 1;
        update[8] = 3;
        // The MAC of the recorder above, which picks the device that is to take the update.
        update.replace(32, 6, QByteArray::fromHex("0e4b93000001"));
        update.replace(40, 4, QByteArray::fromHex("0ae74d3d"));
        update.replace(44, 4, QByteArray::fromHex("ffffff00"));
        // Six characters of password make exactly eight of base64, so the replacement leaves the
        // datagram at 140 bytes.
        update.replace(84, 8, QByteArray("s3cret").toBase64());
        // Installed only around the update, so that gLogLines holds what was logged from sending
        // it until the new address was announced.
        const QtMessageHandler fPrevious = qInstallMessageHandler(collectLog);
        locate.sendDatagram(update);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(reports.ml.begin(), reports.ml.end(),
                        [](const tsReport &r) { return r.mpData->mstrIP == QLatin1String("10.231.77.61"); }),
            10000);
        qInstallMessageHandler(fPrevious);
        // No logged line may show the content of the update: not the password in base64, not the
        // new address in hex, not the leading tag. Hex can be written in either case, hence the
        // case-insensitive match.
        for (const QString &line : qAsConst(gLogLines))
            QVERIFY2(!line.contains(QLatin1String("czNjcmV0")) && !line.contains(QLatin1String("0ae74d3d"), Qt::CaseInsensitive)
                         && !line.contains(QLatin1String("MHED")),
                     qPrintable(line));
        const QList<QJsonObject> lIn = peer.received(tank_locate::kPort);
        // The fake must have received the update byte for byte as it was handed in.
        QCOMPARE(lIn.last().value("hex").toString().toLatin1(), update.toHex());

        // In tank-only mode even an explicit stop leaves the socket in place.
        locate.stopAll();
        QVERIFY(pTank->socket());
    }

    // A flood of short datagrams during a search: the answers still come and the search ends.
    void tankFlood()
    {
        const QJsonObject recorder{{"name", "Rec"}, {"mac", "001122000001"}};
        tcLocatePeer peer(QJsonObject{{"tank", QJsonArray{recorder}}, {"tank_flood", 25000}});
        QVERIFY(peer.ready());
        tcSiteLocate locate(nullptr, false);
        tcReports reports(&locate);
        auto *pTank = qobject_cast<tcSiteLocateTank *>(locate.locators().at(0));
        pTank->startLocate(4, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!pTank->socket(), 20000);
        QCOMPARE(peer.received(tank_locate::kPort).size(), 4);
        // UDP does not resend, so the flood may push some answers out of the receive buffer. One
        // has to get through, and more than one for each of the four probes would be wrong.
        QVERIFY(!reports.ml.isEmpty() && reports.ml.size() <= 4);
        // Every report belongs to the recorder, so no flood datagram was taken for an answer.
        QCOMPARE(reports.countMac("00:11:22:00:00:01"), reports.ml.size());
    }

    // A slow listener makes each read pass end early: the datagrams left are read in later passes,
    // although no further datagram arrives to wake the socket.
    void slowListenerMissesNothing_data()
    {
        // The place is the index into locators(), so one test body serves both locators.
        QTest::addColumn<int>("place");
        QTest::newRow("tank") << int(tcSiteLocate::ePlaceTank);
        QTest::newRow("MzSeries") << int(tcSiteLocate::ePlaceMzSeries);
    }
    void slowListenerMissesNothing()
    {
        QFETCH(int, place);
        QJsonArray lTank, lMz;
        // Sixty different MACs, with last bytes 00 to 3b in hex. The tank fake takes bare digits,
        // the MzSeries fake takes colons.
        for (int n = 0; n < 60; ++n) {
            lTank << QJsonObject{{"name", QStringLiteral("Rec %1").arg(n)}, {"mac", QStringLiteral("0011220000%1").arg(n, 2, 16, QLatin1Char('0'))}};
            lMz << QJsonObject{{"name", "NV-LD04"}, {"mac", QStringLiteral("0e:4b:93:00:00:%1").arg(n, 2, 16, QLatin1Char('0'))}};
        }
        tcLocatePeer peer(QJsonObject{{"tank", lTank}, {"mzseries", QJsonObject{{"devices", lMz}}}});
        QVERIFY(peer.ready());
        tcSiteLocate locate(nullptr, false);
        // A set, since an MzSeries device can be reported once for each port. What counts is that
        // every device is seen at least once.
        QSet<QString> lMacs;
        connect(&locate, &tcSiteLocate::sig_locateFoundSite, this, [&](const QString &, tpSiteData p) {
            lMacs << p->mstrMAC;
            // The slot runs inside the locator's emit, so the sleep holds up its reading: sixty
            // reports cost at least 120 ms.
            QThread::msleep(2);
        });
        locate.locators().at(place)->startLocate(1, 600000); // one query, no more answers after its own
        QTRY_COMPARE_WITH_TIMEOUT(lMacs.size(), 60, 20000);
    }

    // Sockets flooded together share one read pass: with a listener slower than a whole pass, one
    // pass of the event loop reports one answer, not one for each socket (the tank socket and the
    // MzSeries' two), and the answers left are all read in the passes after.
    void onePassForAllSockets()
    {
        QCoreApplication::processEvents(); // no pass of an earlier search is open
        tcSiteLocate locate(nullptr, false);
        auto *pTank = qobject_cast<tcSiteLocateTank *>(locate.locators().at(tcSiteLocate::ePlaceTank));
        tcSpecificLocator *pMz = locate.locators().at(tcSiteLocate::ePlaceMzSeries);
        // With one query and a ten-minute interval the searches stay open for the whole test, and
        // no fake runs, so the only answers are those sent below.
        pTank->startLocate(1, 600000);
        pMz->startLocate(1, 600000);
        QList<QUdpSocket *> lSockets{pTank->socket()};
        lSockets += pMz->findChildren<QUdpSocket *>();
        // The count of reports expected at the end rests on these three sockets.
        QCOMPARE(lSockets.size(), 3);

        const int kEach = 3;
        QUdpSocket sender;
        const QHostAddress testIp(qEnvironmentVariable("CQ_LAN_TEST_IP"));
        for (int n = 0; n < kEach; ++n) {
            QByteArray abTank(tank_locate::kMinAnswerSize, '\0');
            abTank.replace(0, 4, "MHED");
            // fromHex() gives the first five bytes of the MAC and the character appended is the
            // sixth, so the answers differ from each other.
            abTank.replace(32, 6, QByteArray::fromHex("0011220000") + char(n));
            sender.writeDatagram(abTank, QHostAddress(QLatin1String(tank_locate::kAnswerGroup)), tank_locate::kPort);
            for (quint16 nPort : {mzseries_locate::kPortA, mzseries_locate::kPortB}) {
                QByteArray abMz(mzseries_locate::kAnswerSize, '\0');
                const QByteArray abMac = QStringLiteral("0e:4b:93:00:%1:%2").arg(nPort % 100).arg(n, 2, 10, QLatin1Char('0')).toLatin1();
                abMz.replace(36, abMac.size(), abMac);
                abMz[934] = 1;
                abMz[938] = 16;
                sender.writeDatagram(abMz, testIp, nPort);
            }
        }
        // Every socket holds answers before the event loop sees any of them.
        QDeadlineTimer deadline(10000);
        // Asks the sockets directly, which works without the event loop. The wait must sleep and
        // not process events, or the locators would start reading too early.
        auto allWaiting = [&] {
            return std::all_of(lSockets.begin(), lSockets.end(), [](QUdpSocket *p) { return p->hasPendingDatagrams(); });
        };
        while (!allWaiting() && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(allWaiting());

        int nReports = 0;
        connect(&locate, &tcSiteLocate::sig_locateFoundSite, this, [&] {
            ++nReports;
            // The sleep outlasts a whole read pass by 5 ms, so the first report uses up the time
            // that all the sockets share.
            QThread::msleep(kLocateReadPassMs + 5);
        });
        // As one pass of the event loop delivers them.
        for (QUdpSocket *p : qAsConst(lSockets))
            p->waitForReadyRead(0);
        // A pass for each socket would give three reports here. None at all is accepted too,
        // because the total is checked next.
        QVERIFY2(nReports <= 1, qPrintable(QString::number(nReports)));
        QTRY_COMPARE_WITH_TIMEOUT(nReports, 3 * kEach, 20000);
    }

    // With the port held exclusively no address binds: the warnings, no socket, and a later start binds.
    void noBindableAddress()
    {
        // On the heap so that the port can be released in the middle of the test.
        auto *pBlocker = new QUdpSocket;
        QVERIFY(pBlocker->bind(QHostAddress::AnyIPv4, tank_locate::kPort, QUdpSocket::DontShareAddress));
        tcSiteLocate locate(nullptr, true);
        auto *pTank = qobject_cast<tcSiteLocateTank *>(locate.locators().at(0));
        for (int n = 0; n < 2; ++n) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
                                                   "^Tank locator unable to bind to address: 255\\.255\\.255\\.255:23456 / \\d+:"));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Tank locator unable to bind to address: 0\\.0\\.0\\.0:23456 / \\d+:"));
        }
        pTank->startLocate(4, 1000);
        QVERIFY(!pTank->socket());
        pTank->sendDatagram(QByteArray());
        QVERIFY(!pTank->socket());
        delete pBlocker;
        // The failed attempts must leave the locator usable: once the port is free, the same
        // object binds.
        pTank->startLocate(1, 100);
        QVERIFY(pTank->socket());
        QCOMPARE(pTank->socket()->localAddress(), QHostAddress(QLatin1String(tank_locate::kAnswerGroup)));

        QUdpSocket mzBlocker;
        QVERIFY(mzBlocker.bind(QHostAddress::AnyIPv4, 8300, QUdpSocket::DontShareAddress));
        tcSiteLocate all(nullptr, false);
        // Nothing is checked after the start, but the function fails if this exact warning does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, "Unable to bind to local address: 0.0.0.0");
        all.locators().at(tcSiteLocate::ePlaceMzSeries)->startLocate(1, 100);
    }

    void mzSeries_data()
    {
        // Handed to the fake as its reply setting; the locator must report the same for both ways
        // of answering.
        QTest::addColumn<QString>("reply");
        QTest::newRow("unicast") << "unicast";
        QTest::newRow("broadcast") << "broadcast";
    }
    void mzSeries()
    {
        QFETCH(QString, reply);
        const QJsonObject good{{"name", "NV-QRXA16"}, {"mac", "0e:4b:93:12:34:56"}, {"ip", "10.231.77.70"},
                               {"rtsp_port", 8554}};
        // This answer of 941 bytes and the one after it with a changed marker must both be
        // dropped, so only the first device is reported.
        const QJsonObject shortOne{{"name", "NV-LD04"}, {"mac", "0e:4b:93:12:34:57"}, {"size", 941}};
        const QJsonObject badMarker{{"name", "NV-LD04"}, {"mac", "0e:4b:93:12:34:58"}, {"marker2", 15}};
        tcLocatePeer peer(QJsonObject{
            {"mzseries", QJsonObject{{"reply", reply}, {"devices", QJsonArray{good, shortOne, badMarker}}}}});
        QVERIFY(peer.ready());

        tcSiteLocate locate(nullptr, false);
        tcReports reports(&locate);
        locate.locators().at(tcSiteLocate::ePlaceMzSeries)->startLocate(1, 1500);
        // The one query has to arrive on both ports, 8300 and 8301.
        QTRY_VERIFY_WITH_TIMEOUT(peer.received(8300).size() >= 1 && peer.received(8301).size() >= 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reports.ml.size(), 2, 10000); // one answer on each port
        for (const tsReport &r : qAsConst(reports.ml)) {
            QCOMPARE(r.mstrType, QStringLiteral("eric"));
            QCOMPARE(r.mpData->mstrMAC, QStringLiteral("0e:4b:93:12:34:56"));
            // Derived like the tank's model name: the configured NV-QRXA16 is reported as QRXA.
            QCOMPARE(r.mpData->msModelName, QStringLiteral("QRXA"));
            QCOMPARE(r.mpData->mstrIP, QStringLiteral("10.231.77.70"));
            QCOMPARE(r.mpData->mnRtspPort, 8554);
        }
    }
};

int main(int argc, char **argv)
{
    // Must come before anything else is set up, because execv() replaces this process and the
    // program starts over inside the LAN, where the call returns at once. If no LAN can be made it
    // also returns, and initTestCase() then deals with the reason left in the environment.
    enterPrivateLan(argc, argv);
    QCoreApplication app(argc, argv);
    tst_LanLocate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lanlocate.moc"
