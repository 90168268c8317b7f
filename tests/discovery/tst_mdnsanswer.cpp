// Multicast DNS for the ONSIPM locator: the question, names with compression pointers, and the
// acceptance of an answer into a located-site record.
#include <QtTest>

#include "fuzzseed.h"
#include "mdnsanswer.h"
#include "sitelocateonsipm.h"

namespace {

// Builds DNS messages byte by byte and hands them to the locator's parser without a socket. u16()
// writes numbers high byte first, as DNS needs, and tsAnswer::bytes() assembles a whole message
// from a few fields that the cases change. accepted() and rejected() check the single-record
// tcSiteLocateONSIPM::parseResponse(), while addressChoice() and twoCameras() check
// mdns_locate::parseResponses(), which returns a list. names() reads names directly, without a
// message around them. Expected log lines are part of the result for most rejected messages.
QByteArray u16(int n)
{
    return QByteArray(1, char(n >> 8)).append(char(n));
}

// Writes each label as a length byte and its UTF-8 bytes, then a zero byte: "cam.local" becomes 3
// "cam" 5 "local" 0, 11 bytes. The length counts bytes, not characters. Keep labels to 63 bytes,
// because a length byte with its top two bits set reads as a compression pointer.
QByteArray dnsName(const QString &astrDotted)
{
    QByteArray ab;
    for (const QString &s : astrDotted.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray abLabel = s.toUtf8();
        ab.append(char(abLabel.size())).append(abLabel);
    }
    return ab.append('\0');
}

// The top two bits mark a pointer and the other 14 hold an offset from the start of the message,
// so 0x3FFF is the largest. Offset 12, the first byte after the header, gives C0 0C.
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
    // 0x8400 sets the response bit and the authoritative bit, with opcode 0.
    int mnFlags = 0x8400;
    bool mbQuestion = false;
    // Works when the first camera's A record is written before the SRV record; otherwise bytes()
    // writes the target name in full.
    bool mbTargetPointer = false; // SRV target as a pointer to the A record's owner
    // The padding counts in the PTR's data length, so the message stays well formed while all
    // later records move up by this many bytes.
    int mnPtrPad = 0;             // bytes after the PTR's name in its data
    QStringList mlAddresses{QStringLiteral("10.1.2.3")}; // the first camera's A records, one each
    // Tested with isNull(), not isEmpty(): QByteArray("") is empty but not null, and so gives a
    // record with no data at all.
    QByteArray mabAData;          // the data of its A record instead, when set
    QByteArray mabSrvData;        // the data of its SRV record instead, when set

    QList<QByteArray> addressBytes() const
    {
        QList<QByteArray> l;
        for (const QString &strAddress : mlAddresses) {
            QByteArray ab;
            for (const QString &strOctet : strAddress.split(QLatin1Char('.')))
                ab.append(char(strOctet.toInt()));
            l << ab;
        }
        return l;
    }
    // Lays out owner, type, class 1 (Internet), a lifetime of 120 seconds, data length and data.
    // The length is taken from aData, so data that is too short still makes a consistent record,
    // and the parser can notice it just by what the type needs.
    static QByteArray record(const QByteArray &aOwner, int anType, const QByteArray &aData)
    {
        return aOwner + u16(anType) + u16(1) + QByteArray::fromHex("00000078") + u16(aData.size()) + aData;
    }
    // Writes the answer, authority and additional sections in that order and fills in their counts
    // afterwards. Offsets are fixed by what comes before: with the default fields the A record's
    // owner starts at 84, which is 12 for the header, 19 for the service name, 10 for the PTR's
    // fixed fields and 43 for the instance name.
    QByteArray bytes() const
    {
        const QStringList lSections{mstrAnswers, mstrAuthority, mstrOrder};
        QByteArray ab = u16(0) + u16(mnFlags) + u16(mbQuestion ? 1 : 0);
        ab += QByteArray(6, '\0'); // the sections' counts, written below
        if (mbQuestion)
            ab += dnsName(mstrService) + u16(12) + u16(1);
        // Offset of the owner name of the first camera's A record, or -1 until one is written.
        int nAOwner = -1;
        for (int nSection = 0; nSection < lSections.size(); ++nSection) {
            const int nStart = ab.size();
            int nRecords = 0;
            for (const QString &strKind : lSections.at(nSection).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const bool bSecond = strKind.endsWith(QLatin1Char('2'));
                const QString s = bSecond ? strKind.chopped(1) : strKind;
                const QString strInstance = (bSecond ? QStringLiteral("tarvo_CamY_001a2b3c4d5f") : mstrInstance)
                                            + QStringLiteral("._tarvo._tcp.local");
                const QString strHost = bSecond ? QStringLiteral("cam-8.local") : mstrHost;
                if (s == QLatin1String("PTR")) {
                    ab += record(dnsName(mstrService), 12, dnsName(strInstance) + QByteArray(mnPtrPad, '\0'));
                } else if (s == QLatin1String("A")) {
                    // The condition groups as (bSecond || empty) ? strHost : mstrAHost, so
                    // mstrAHost does not touch the second camera.
                    const QByteArray abOwner = dnsName(bSecond || mstrAHost.isEmpty() ? strHost : mstrAHost);
                    // Taken before the record is appended, when the size is still the offset at
                    // which its owner name will start.
                    if (!bSecond)
                        nAOwner = ab.size();
                    QList<QByteArray> lData{QByteArray::fromHex("0a010204")};
                    if (!bSecond && !mabAData.isNull())
                        lData = {mabAData};
                    else if (!bSecond)
                        lData = addressBytes();
                    for (const QByteArray &abData : lData)
                        ab += record(abOwner, 1, abData);
                    // One "A" in the list can write several records. The common increment below
                    // counts one of them, so this adds the rest: 2 for three addresses.
                    nRecords += lData.size() - 1;
                } else if (s == QLatin1String("AAAA")) {
                    ab += record(dnsName(strHost), 28, QByteArray::fromHex("fe800000000000000000000000000001"));
                } else if (s == QLatin1String("SRV")) {
                    const QByteArray abTarget = mbTargetPointer && nAOwner >= 0 ? pointer(nAOwner) : dnsName(strHost);
                    // mabSrvData replaces the whole data, target included. Otherwise the data is
                    // priority 0, weight 0, port 8080 and the target name.
                    ab += record(dnsName(strInstance), 33,
                                 !bSecond && !mabSrvData.isNull() ? mabSrvData : u16(0) + u16(0) + u16(8080) + abTarget);
                } else {
                    const QByteArray abTxt = bSecond ? QByteArray("RTSPPort:9554,") : mabTxt;
                    // TXT data is a single string behind one length byte, so the text must stay
                    // within 255 bytes.
                    ab += record(dnsName(strInstance), 16, QByteArray(1, char(abTxt.size())) + abTxt);
                }
                ++nRecords;
            }
            // The counts lie at offsets 6, 8 and 10. Two bytes replace two, so nothing moves and
            // pointers already written stay right. An empty section keeps the zero count from the
            // header.
            if (ab.size() > nStart)
                ab.replace(6 + 2 * nSection, 2, u16(nRecords));
        }
        return ab;
    }
};

// A message whose answer's owner name is given raw, after the 12-byte header, with room for the
// three further records it counts.
QByteArray ownerMessage(const QByteArray &aOwner)
{
    // The owner name starts at offset 12, which the pointer cases rely on. The 33 zero bytes read
    // as three empty records of 11 bytes each: root name 1, type 2, class 2, lifetime 4 and data
    // length 2. The message is thus long enough for its counts, and the name decides the outcome.
    return u16(0) + u16(0x8400) + u16(0) + u16(1) + u16(0) + u16(3) + aOwner + u16(12) + u16(1) +
           QByteArray::fromHex("000000780000") + QByteArray(33, '\0');
}

} // namespace

class tst_MdnsAnswer : public QObject
{
    Q_OBJECT
private slots:
    void query()
    {
        // The expected bytes are written out instead of built with dnsName() and u16(), so a
        // mistake in those helpers cannot make this comparison pass.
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
        // Each row stores the finished bytes, so later changes to this object do not reach it.
        // Changes do carry over to the following rows until the object is reset with tsAnswer().
        tsAnswer a;
        QTest::newRow("plain") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        // The maker's part matches in capitals too, while the MAC is reported in the letter case
        // it came in.
        a.mstrInstance = QStringLiteral("TARVO_CamX_001A2B3C4D5E");
        QTest::newRow("capitals kept") << a.bytes() << "CamX" << "00:1A:2B:3C:4D:5E" << "cam-7" << 8554;
        a = tsAnswer();
        // The label has 27 characters but 28 bytes, because "ä" takes two in UTF-8; a reader that
        // took the length for characters would run on into the next label.
        a.mstrInstance = QStringLiteral("Tarvo_Kämera 2_001a2b3c4d5e");
        QTest::newRow("UTF-8 label") << a.bytes() << QStringLiteral("Kämera 2") << mac << "cam-7" << 8554;
        a = tsAnswer();
        a.mabTxt = "rtspport:554,x";
        QTest::newRow("key in small letters") << a.bytes() << "CamX" << mac << "cam-7" << 554;
        // The port counts just when a comma ends it. Without one the port is 0, but the camera is
        // still accepted.
        a.mabTxt = "path=/,RTSPPort:554";
        QTest::newRow("no comma after the port") << a.bytes() << "CamX" << mac << "cam-7" << 0;
        a.mabTxt = "RTSPPort:x5,";
        QTest::newRow("port no number") << a.bytes() << "CamX" << mac << "cam-7" << 0;
        // The explicit length of 12 keeps the NUL and the comma behind it in the array. The
        // parser's text ends at the NUL, so it finds no comma and gives port 0.
        a.mabTxt = QByteArray("RTSPPort:7\0,", 12);
        QTest::newRow("text cut at NUL") << a.bytes() << "CamX" << mac << "cam-7" << 0;
        a = tsAnswer();
        a.mbTargetPointer = true;
        // Moves the A owner from offset 84 to 384, so the pointer is C1 80. A reader that used the
        // low byte alone would look at 128.
        a.mnPtrPad = 300;
        QTest::newRow("target points at A owner past 256") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a = tsAnswer();
        // Removes "54," from the end of the message. What is left, "RTSPPort:85", has no comma, so
        // the port is 0 and not 85.
        QTest::newRow("message cut in the TXT") << a.bytes().chopped(3) << "CamX" << mac << "cam-7" << 0;
        // Records in any section and order, paired by name.
        a.mstrOrder = QStringLiteral("SRV A TXT");
        QTest::newRow("SRV A TXT") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a.mstrAnswers = QStringLiteral("PTR TXT SRV AAAA A");
        a.mstrOrder.clear();
        QTest::newRow("all in the answers, as avahi-daemon") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a.mstrAnswers = QStringLiteral("A");
        a.mstrAuthority = QStringLiteral("TXT");
        // SRV2 stands before SRV, but PTR before PTR2, and the row expects the camera of the first
        // PTR.
        a.mstrOrder = QStringLiteral("SRV2 SRV PTR A2 PTR2 TXT2");
        QTest::newRow("spread over the sections, another camera's records between")
            << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a = tsAnswer();
        // The only A record in a message is taken even when its owner is not the SRV target. With
        // two A records the owner has to match, as a rejected row shows.
        a.mstrAHost = QStringLiteral("other.local");
        QTest::newRow("one camera, lone A record of another owner") << a.bytes() << "CamX" << mac << "cam-7" << 8554;
        a = tsAnswer();
        a.mstrHost = QStringLiteral("CAM-7.Local");
        a.mstrAHost = QStringLiteral("cam-7.local");
        // The A2 record is there so that the lone-record rule does not apply and the names must
        // match without regard to case. The reported name keeps the SRV target's capitals.
        a.mstrOrder = QStringLiteral("A2 SRV TXT A");
        QTest::newRow("A paired with the target whatever the case") << a.bytes() << "CamX" << mac << "CAM-7" << 8554;
    }
    void accepted()
    {
        QFETCH(QByteArray, message);
        writeFuzzSeed("mdns", message);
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
        // The two owners are now other.local and cam-8.local, while the SRV target is cam-7.local.
        a.mstrAHost = QStringLiteral("other.local");
        QTest::newRow("two A records, none for the target") << a.bytes() << missing;
        // Data shorter than the type needs would give a made-up address or port.
        const QString tooShort = QStringLiteral("Record data too short, ignore");
        a = tsAnswer();
        a.mabAData = QByteArray::fromHex("0a2d");
        QTest::newRow("A record cut short (rdlength 2)") << a.bytes() << tooShort;
        a.mabAData = QByteArray("");
        QTest::newRow("A record without data") << a.bytes() << tooShort;
        a = tsAnswer();
        // Five bytes: priority and weight are whole, but just one byte of the port is there.
        a.mabSrvData = u16(0) + u16(0) + QByteArray(1, '\x1f');
        QTest::newRow("SRV record cut in its port") << a.bytes() << tooShort;
        a = tsAnswer();
        a.mstrOrder = QStringLiteral("SRV TXT A");
        // The A record comes last here, so the cut takes half of its address while its length
        // field still says 4.
        QTest::newRow("message ends inside the A record") << a.bytes().chopped(2) << tooShort;
        a = tsAnswer();
        a.mstrAnswers = QStringLiteral("A SRV TXT");
        a.mstrOrder.clear();
        QTest::newRow("no PTR") << a.bytes() << "Answer is not for our question, ignore it";
        a = tsAnswer();
        // 40 bytes end inside the PTR's data length field, which lies at offsets 39 and 40, while
        // the header still counts one answer and three additional records.
        QTest::newRow("counts beyond the message") << a.bytes().left(40) << "Unexpected response: ignore";
        a = tsAnswer();
        a.mstrInstance = QStringLiteral("tarvo_Cam_X_001a2b3c4d5e");
        QTest::newRow("fourth part") << a.bytes() << format;
        a.mstrInstance = QStringLiteral("tarvo_Cam_001a2b3c4d5");
        QTest::newRow("11-character MAC") << a.bytes() << format;
        a.mstrInstance = QStringLiteral("acme_Cam_001a2b3c4d5e");
        QTest::newRow("another maker") << a.bytes() << format;
        a = tsAnswer();
        // The service name is compared with its letter case, unlike the maker's part of the
        // instance name.
        a.mstrService = QStringLiteral("_Tarvo._tcp.local");
        QTest::newRow("other service") << a.bytes() << "Answer is not for our question, ignore it";
        a = tsAnswer();
        // This and the next two flag values each break one condition: no response bit, no
        // authoritative bit, opcode 1 instead of 0. Their line is empty, so rejected() expects no
        // particular message for them.
        a.mnFlags = 0x0000;
        QTest::newRow("a question") << a.bytes() << "";
        a.mnFlags = 0x8000;
        QTest::newRow("not authoritative") << a.bytes() << "";
        a.mnFlags = 0x8c00;
        QTest::newRow("opcode 1") << a.bytes() << "";
        QTest::newRow("counts 65535") << (u16(0) + u16(0x8400) + QByteArray(8, '\xff')) << "Unexpected response: ignore";
        // These four bytes end before the section counts.
        QTest::newRow("header only") << (u16(0) + u16(0x8400)) << "Unexpected response: ignore";
        QTest::newRow("pointer to itself") << ownerMessage(pointer(12)) << badName;
        // The name at 12 points to 14, and the one at 14 points back to 12.
        QTest::newRow("pointers A to B to A") << ownerMessage(pointer(14) + pointer(12)) << badName;
        QTest::newRow("pointer past the end") << ownerMessage(pointer(0x3fff)) << badName;
        QByteArray abChain;
        // Pointer n lies at 12 + 2n and points to its neighbour at 12 + 2(n + 1); the last one
        // leads to the name "x" at 412. There is no loop and no offset past the end, so the row
        // shows that the number of jumps is limited too.
        for (int n = 0; n < 200; ++n)
            abChain += pointer(12 + 2 * (n + 1));
        QTest::newRow("200 chained pointers") << ownerMessage(abChain + dnsName(QStringLiteral("x"))) << badName;
        QStringList lLabels;
        // Each label keeps to the limit of 63 bytes, but five of them encode to 5 * 64 + 1 = 321
        // bytes.
        for (int n = 0; n < 5; ++n)
            lLabels << QString(63, QLatin1Char('a'));
        const QString strLong = lLabels.join(QLatin1Char('.'));
        QTest::newRow("name over 255 bytes") << ownerMessage(dnsName(strLong)) << badName;
        a = tsAnswer();
        a.mbTargetPointer = true;
        QByteArray abLoopTarget = a.bytes();
        const int nTarget = abLoopTarget.lastIndexOf(pointer(84)); // the SRV target, pointing at the A owner
        QVERIFY(nTarget > 84);
        // Makes the target point to its own offset, so the loop sits in a record's data and not in
        // an owner name as in the rows above.
        abLoopTarget.replace(nTarget, 2, pointer(nTarget));
        QTest::newRow("SRV target loops") << abLoopTarget << badName;
    }
    void rejected()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, line);
        writeFuzzSeed("mdns", message);
        // This is a check as well: the test fails when the announced message does not appear. It
        // must be set before the parser runs.
        if (!line.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("tcSiteLocateONSIPM: ") + line));
        tpSiteData p(new tsSiteData);
        QVERIFY(!tcSiteLocateONSIPM::parseResponse(message, p));
    }

    // A host with several A records is listed at the one the answer came from, else at one on the
    // receiving interface's subnet, else at the first.
    void addressChoice_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("subnet");
        QTest::addColumn<QString>("listed");
        QTest::newRow("the sender's, after one on the subnet")
            << QStringList{"192.0.2.9", "10.1.2.50", "10.1.2.3"} << "10.1.2.3" << "10.1.2.1/24" << "10.1.2.3";
        QTest::newRow("on the subnet, the sender not among them")
            << QStringList{"192.0.2.9", "10.1.2.50"} << "10.1.2.3" << "10.1.2.1/24" << "10.1.2.50";
        QTest::newRow("on the subnet, by its mask")
            << QStringList{"10.1.2.50", "10.1.2.9"} << "10.1.9.9" << "10.1.2.1/28" << "10.1.2.9";
        QTest::newRow("none of them: the first")
            << QStringList{"192.0.2.9", "198.51.100.4"} << "10.1.2.3" << "10.1.2.1/24" << "192.0.2.9";
        QTest::newRow("origin unknown: the first") << QStringList{"192.0.2.9", "10.1.2.3"} << "" << "" << "192.0.2.9";
        QTest::newRow("a lone record off the subnet") << QStringList{"192.0.2.9"} << "10.1.2.3" << "10.1.2.1/24" << "192.0.2.9";
    }
    void addressChoice()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, sender);
        QFETCH(QString, subnet);
        tsAnswer a;
        a.mlAddresses = addresses;
        a.mstrAnswers = QStringLiteral("PTR PTR2");
        a.mstrOrder = QStringLiteral("A2 SRV2 TXT2 A SRV TXT"); // the other camera's address first
        writeFuzzSeed("mdns", a.bytes());
        auto number = [](const QString &astrDotted) {
            quint32 n = 0;
            for (const QString &strOctet : astrDotted.split(QLatin1Char('.')))
                n = n << 8 | quint32(strOctet.toUInt());
            return n;
        };
        mdns_locate::tsOrigin origin;
        if (!sender.isEmpty())
            origin.mnSender = number(sender);
        if (!subnet.isEmpty()) {
            const int nBits = subnet.section(QLatin1Char('/'), 1).toInt();
            // For /24 the shift is 8 and the mask 0xFFFFFF00. The prefix must be 1 to 32, since
            // shifting a 32-bit value by 32 is undefined.
            origin.mlSubnets.append({number(subnet.section(QLatin1Char('/'), 0, 0)), ~quint32(0) << (32 - nBits)});
        }
        const QList<tpSiteData> l = mdns_locate::parseResponses(a.bytes(), tsSiteData(), origin);
        QCOMPARE(l.size(), 2);
        QTEST(l.at(0)->mstrIP, "listed");
        QCOMPARE(l.at(1)->mstrIP, QStringLiteral("10.1.2.4"));
    }

    // One message that announces two cameras gives a record for each; the locator's flags are kept.
    void twoCameras()
    {
        tsAnswer a;
        a.mstrAnswers = QStringLiteral("PTR PTR2");
        a.mstrOrder = QStringLiteral("A2 SRV2 TXT2 A SRV TXT");
        // Serves as the template for the records: the flag set here must turn up in both results.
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
        // Without its closing zero the name runs on into the pointer: 01 78 C1 18, where 0x118 is
        // 280.
        const QByteArray abData = dnsName(QStringLiteral("x")).chopped(1) + pointer(280);
        QDataStream s(abData);
        bool bOk = false;
        QCOMPARE(MdnsAnswerRecord::readName(msg, s, &bOk), QStringLiteral("x.cam.local"));
        QVERIFY(bOk);
        // After a pointer the stream must stand just behind its two bytes and not at the place it
        // led to, or the fields that follow would be misread.
        QVERIFY(s.atEnd());

        // The label announces 5 bytes and 2 are left: the name is cut and still counts as read,
        // unlike a bad pointer. The literal is split because "\x05ab" would be read as one hex
        // escape.
        const QByteArray abCut = QByteArray("\x05" "ab", 3); // label runs past the end: cut
        QDataStream c(abCut);
        QCOMPARE(MdnsAnswerRecord::readName(msg, c, &bOk), QStringLiteral("ab"));
        QVERIFY(bOk);
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_MdnsAnswer)
#include "tst_mdnsanswer.moc"
