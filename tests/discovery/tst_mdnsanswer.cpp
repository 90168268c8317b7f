// Multicast DNS for the ONSIPM locator: the question, names with compression pointers, and the
// acceptance of an answer into a located-site record.
#include <QtTest>

#include "mdnsanswer.h"
#include "sitelocateonsipm.h"

namespace {

QByteArray u16(int n)
{
    return QByteArray(1, char(n >> 8)).append(char(n));
}

QByteArray dnsName(const QString &astrDotted)
{
    QByteArray ab;
    for (const QString &s : astrDotted.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray abLabel = s.toUtf8();
        ab.append(char(abLabel.size())).append(abLabel);
    }
    return ab.append('\0');
}

QByteArray pointer(int anOffset)
{
    return u16(0xC000 | anOffset);
}

// One answer message, by default of the one-answer, three-additional shape, with the knobs the cases
// turn. Each section lists record kinds: PTR, SRV, TXT, A, AAAA; with a "2" (PTR2, SRV2, ...) the
// kind describes a second camera, "cam-8" at 10.1.2.4.
struct tsAnswer
{
    QString mstrInstance = QStringLiteral("tarvo_CamX_001a2b3c4d5e");
    QString mstrHost = QStringLiteral("cam-7.local");
    QString mstrAHost;            // owner of the A record; the host when empty
    QByteArray mabTxt = "RTSPPort:8554,";
    QString mstrAnswers = QStringLiteral("PTR");
    QString mstrAuthority;
    QString mstrOrder = QStringLiteral("A SRV TXT"); // the additional section
    QString mstrService = QStringLiteral("_tarvo._tcp.local");
    int mnFlags = 0x8400;
    bool mbQuestion = false;
    bool mbTargetPointer = false; // SRV target as a pointer to the A record's owner
    int mnPtrPad = 0;             // bytes after the PTR's name in its data

    static QByteArray record(const QByteArray &aOwner, int anType, const QByteArray &aData)
    {
        return aOwner + u16(anType) + u16(1) + QByteArray::fromHex("00000078") + u16(aData.size()) + aData;
    }
    QByteArray bytes() const
    {
        const QStringList lSections{mstrAnswers, mstrAuthority, mstrOrder};
        QByteArray ab = u16(0) + u16(mnFlags) + u16(mbQuestion ? 1 : 0);
        for (const QString &strSection : lSections)
            ab += u16(strSection.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        if (mbQuestion)
            ab += dnsName(mstrService) + u16(12) + u16(1);
        int nAOwner = -1;
        for (const QString &strSection : lSections)
            for (const QString &strKind : strSection.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const bool bSecond = strKind.endsWith(QLatin1Char('2'));
                const QString s = bSecond ? strKind.chopped(1) : strKind;
                const QString strInstance = (bSecond ? QStringLiteral("tarvo_CamY_001a2b3c4d5f") : mstrInstance)
                                            + QStringLiteral("._tarvo._tcp.local");
                const QString strHost = bSecond ? QStringLiteral("cam-8.local") : mstrHost;
                if (s == QLatin1String("PTR")) {
                    ab += record(dnsName(mstrService), 12, dnsName(strInstance) + QByteArray(mnPtrPad, '\0'));
                } else if (s == QLatin1String("A")) {
                    if (!bSecond)
                        nAOwner = ab.size();
                    ab += record(dnsName(bSecond || mstrAHost.isEmpty() ? strHost : mstrAHost), 1,
                                 QByteArray::fromHex(bSecond ? "0a010204" : "0a010203"));
                } else if (s == QLatin1String("AAAA")) {
                    ab += record(dnsName(strHost), 28, QByteArray::fromHex("fe800000000000000000000000000001"));
                } else if (s == QLatin1String("SRV")) {
                    const QByteArray abTarget = mbTargetPointer && nAOwner >= 0 ? pointer(nAOwner) : dnsName(strHost);
                    ab += record(dnsName(strInstance), 33, u16(0) + u16(0) + u16(8080) + abTarget);
                } else {
                    const QByteArray abTxt = bSecond ? QByteArray("RTSPPort:9554,") : mabTxt;
                    ab += record(dnsName(strInstance), 16, QByteArray(1, char(abTxt.size())) + abTxt);
                }
            }
        return ab;
    }
};

// A message whose answer's owner name is given raw, after the 12-byte header, with room for the
// three further records it counts.
QByteArray ownerMessage(const QByteArray &aOwner)
{
    return u16(0) + u16(0x8400) + u16(0) + u16(1) + u16(0) + u16(3) + aOwner + u16(12) + u16(1) +
           QByteArray::fromHex("000000780000") + QByteArray(33, '\0');
}

void seed(const QByteArray &aMessage)
{
    const QString strDir = qEnvironmentVariable("CQ_FUZZ_SEEDS");
    if (strDir.isEmpty())
        return;
    QFile f(QStringLiteral("%1/mdns_%2").arg(strDir, QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_")));
    if (f.open(QIODevice::WriteOnly))
        f.write(aMessage);
}

} // namespace

class tst_MdnsAnswer : public QObject
{
    Q_OBJECT
private slots:
    void query()
    {
        QCOMPARE(mdns_locate::query().toHex(),
                 QByteArray("000000000001000000000000065f746172766f045f746370056c6f63616c00000c0001"));
    }

    void accepted_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rtsp");
        const QString mac = QStringLiteral("00:1a:2b:3c:4d:5e");
        tsAnswer a;
        QTest::newRow("plain") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a.mstrInstance = QStringLiteral("TARVO_CamX_001A2B3C4D5E");
        QTest::newRow("capitals kept") << a.bytes() << "CamX" << "00:1A:2B:3C:4D:5E" << "cam-7" << 8554;
        a = tsAnswer();
        a.mstrInstance = QStringLiteral("Tarvo_Kämera 2_001a2b3c4d5e");
        QTest::newRow("UTF-8 label") << a.bytes() << QStringLiteral("Kämera 2") << mac << "cam-7" << 8554;
        a = tsAnswer();
        a.mabTxt = "rtspport:554,x";
        QTest::newRow("key in small letters") << a.bytes() << "CamX" << mac << "cam-7" << 554;
        a.mabTxt = "path=/,RTSPPort:554";
        QTest::newRow("no comma after the port") << a.bytes() << "CamX" << mac << "cam-7" << 0;
        a.mabTxt = "RTSPPort:x5,";
        QTest::newRow("port no number") << a.bytes() << "CamX" << mac << "cam-7" << 0;
        a.mabTxt = QByteArray("RTSPPort:7\0,", 12);
        QTest::newRow("text cut at NUL") << a.bytes() << "CamX" << mac << "cam-7" << 0;
        a = tsAnswer();
        a.mbTargetPointer = true;
        a.mnPtrPad = 300;
        QTest::newRow("target points at A owner past 256") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a = tsAnswer();
        QTest::newRow("message cut in the TXT") << a.bytes().chopped(3) << "CamX" << mac << "cam-7" << 0;
        // Records in any section and order, paired by name.
        a.mstrOrder = QStringLiteral("SRV A TXT");
        QTest::newRow("SRV A TXT") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a.mstrAnswers = QStringLiteral("PTR TXT SRV AAAA A");
        a.mstrOrder.clear();
        QTest::newRow("all in the answers, as avahi-daemon") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a.mstrAnswers = QStringLiteral("A");
        a.mstrAuthority = QStringLiteral("TXT");
        a.mstrOrder = QStringLiteral("SRV2 SRV PTR A2 PTR2 TXT2");
        QTest::newRow("spread over the sections, another camera's records between")
            << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a = tsAnswer();
        a.mstrAHost = QStringLiteral("other.local");
        QTest::newRow("one camera, lone A record of another owner") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a = tsAnswer();
        a.mstrHost = QStringLiteral("CAM-7.Local");
        a.mstrAHost = QStringLiteral("cam-7.local");
        a.mstrOrder = QStringLiteral("A2 SRV TXT A");
        QTest::newRow("A paired with the target whatever the case") << a.bytes() << "CamX" << mac << "CAM-7" << 8554;
    }
    void accepted()
    {
        QFETCH(QByteArray, message);
        seed(message);
        tpSiteData p(new tsSiteData);
        QVERIFY(tcSiteLocateONSIPM::parseResponse(message, p));
        QTEST(p->msModelName, "model");
        QTEST(p->mstrMAC, "mac");
        QTEST(p->mstrName, "name");
        QTEST(p->mnRtspPort, "rtsp");
        QCOMPARE(p->mstrIP, QStringLiteral("10.1.2.3"));
        QCOMPARE(p->mnHttpPort, 8080);
        QCOMPARE(p->msNodeType, QStringLiteral("IP Camera"));
        QVERIFY(p->msModelType.isEmpty());
    }

    void rejected_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("line");
        const QString format = QStringLiteral("Unexpected domain name format, ignore");
        const QString badName = QStringLiteral("Bad domain name, ignore");
        tsAnswer a;
        a.mbQuestion = true;
        QTest::newRow("question repeated") << a.bytes() << "Unexpected response: ignore";
        const QString missing = QStringLiteral("Unexpected additional record types, ignore");
        a = tsAnswer();
        a.mstrOrder = QStringLiteral("A TXT");
        QTest::newRow("no SRV") << a.bytes() << missing;
        a.mstrOrder = QStringLiteral("A SRV");
        QTest::newRow("no TXT") << a.bytes() << missing;
        a.mstrOrder = QStringLiteral("SRV TXT AAAA");
        QTest::newRow("no A") << a.bytes() << missing;
        a.mstrOrder = QStringLiteral("A SRV TXT A2 SRV2 TXT2");
        a.mstrAHost = QStringLiteral("other.local");
        QTest::newRow("two A records, none for the target") << a.bytes() << missing;
        a = tsAnswer();
        a.mstrAnswers = QStringLiteral("A SRV TXT");
        a.mstrOrder.clear();
        QTest::newRow("no PTR") << a.bytes() << "Answer is not for our question, ignore it";
        a = tsAnswer();
        QTest::newRow("counts beyond the message") << a.bytes().left(40) << "Unexpected response: ignore";
        a = tsAnswer();
        a.mstrInstance = QStringLiteral("tarvo_Cam_X_001a2b3c4d5e");
        QTest::newRow("fourth part") << a.bytes() << format;
        a.mstrInstance = QStringLiteral("tarvo_Cam_001a2b3c4d5");
        QTest::newRow("11-character MAC") << a.bytes() << format;
        a.mstrInstance = QStringLiteral("acme_Cam_001a2b3c4d5e");
        QTest::newRow("another maker") << a.bytes() << format;
        a = tsAnswer();
        a.mstrService = QStringLiteral("_Tarvo._tcp.local");
        QTest::newRow("other service") << a.bytes() << "Answer is not for our question, ignore it";
        a = tsAnswer();
        a.mnFlags = 0x0000;
        QTest::newRow("a question") << a.bytes() << "";
        a.mnFlags = 0x8000;
        QTest::newRow("not authoritative") << a.bytes() << "";
        a.mnFlags = 0x8c00;
        QTest::newRow("opcode 1") << a.bytes() << "";
        QTest::newRow("counts 65535") << (u16(0) + u16(0x8400) + QByteArray(8, '\xff')) << "Unexpected response: ignore";
        QTest::newRow("header only") << (u16(0) + u16(0x8400)) << "Unexpected response: ignore";
        QTest::newRow("pointer to itself") << ownerMessage(pointer(12)) << badName;
        QTest::newRow("pointers A to B to A") << ownerMessage(pointer(14) + pointer(12)) << badName;
        QTest::newRow("pointer past the end") << ownerMessage(pointer(0x3fff)) << badName;
        QByteArray abChain;
        for (int n = 0; n < 200; ++n)
            abChain += pointer(12 + 2 * (n + 1));
        QTest::newRow("200 chained pointers") << ownerMessage(abChain + dnsName(QStringLiteral("x"))) << badName;
        QStringList lLabels;
        for (int n = 0; n < 5; ++n)
            lLabels << QString(63, QLatin1Char('a'));
        const QString strLong = lLabels.join(QLatin1Char('.'));
        QTest::newRow("name over 255 bytes") << ownerMessage(dnsName(strLong)) << badName;
        a = tsAnswer();
        a.mbTargetPointer = true;
        QByteArray abLoopTarget = a.bytes();
        const int nTarget = abLoopTarget.lastIndexOf(pointer(84)); // the SRV target, pointing at the A owner
        QVERIFY(nTarget > 84);
        abLoopTarget.replace(nTarget, 2, pointer(nTarget));
        QTest::newRow("SRV target loops") << abLoopTarget << badName;
    }
    void rejected()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, line);
        seed(message);
        if (!line.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("tcSiteLocateONSIPM: ") + line));
        tpSiteData p(new tsSiteData);
        QVERIFY(!tcSiteLocateONSIPM::parseResponse(message, p));
    }

    // One message that announces two cameras gives a record for each; the locator's flags are kept.
    void twoCameras()
    {
        tsAnswer a;
        a.mstrAnswers = QStringLiteral("PTR PTR2");
        a.mstrOrder = QStringLiteral("A2 SRV2 TXT2 A SRV TXT");
        tsSiteData blank;
        blank.mbShowRtspPort = true;
        const QList<tpSiteData> l = mdns_locate::parseResponses(a.bytes(), blank);
        QCOMPARE(l.size(), 2);
        QCOMPARE(l.at(0)->mstrMAC, QStringLiteral("00:1a:2b:3c:4d:5e"));
        QCOMPARE(l.at(0)->mstrIP, QStringLiteral("10.1.2.3"));
        QCOMPARE(l.at(0)->mnRtspPort, 8554);
        QCOMPARE(l.at(1)->mstrMAC, QStringLiteral("00:1a:2b:3c:4d:5f"));
        QCOMPARE(l.at(1)->mstrName, QStringLiteral("cam-8"));
        QCOMPARE(l.at(1)->mstrIP, QStringLiteral("10.1.2.4"));
        QCOMPARE(l.at(1)->mnRtspPort, 9554);
        QVERIFY(l.at(0)->mbShowRtspPort && l.at(1)->mbShowRtspPort);
    }

    // Names read alone: pointers into the whole message from a record's own data stream.
    void names()
    {
        QByteArray msg(300, '\0');
        msg.replace(280, 12, dnsName(QStringLiteral("cam.local")));
        const QByteArray abData = dnsName(QStringLiteral("x")).chopped(1) + pointer(280);
        QDataStream s(abData);
        bool bOk = false;
        QCOMPARE(MdnsAnswerRecord::readName(msg, s, &bOk), QStringLiteral("x.cam.local"));
        QVERIFY(bOk);
        QVERIFY(s.atEnd());

        const QByteArray abCut = QByteArray("\x05" "ab", 3); // label runs past the end: cut
        QDataStream c(abCut);
        QCOMPARE(MdnsAnswerRecord::readName(msg, c, &bOk), QStringLiteral("ab"));
        QVERIFY(bOk);
    }
};

QTEST_GUILESS_MAIN(tst_MdnsAnswer)
#include "tst_mdnsanswer.moc"
