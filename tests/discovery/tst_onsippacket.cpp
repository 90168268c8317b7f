// The ONSIP discovery datagram: the query, header checks, the tag walk, and a reply read into a record.
#include <QtTest>

#include "fuzzseed.h"
#include "onsippacket.h"
#include "sitelocateonsip.h"

namespace {

// A reply datagram: a header of the given type and tags; the total length follows the size
// unless set.
struct tsOnsip
{
    // The header and the tags appended so far. The total in bytes 24 and 25 is still the one
    // toDatagram() wrote; it is corrected on conversion to QByteArray.
    QByteArray mab;
    // Negative means that the total is taken from the final size.
    int mnTotal = -1;
    explicit tsOnsip(int anType = 2)
    {
        tcOnsipPacket p;
        p.record().mnPacketType = anType;
        // The address passes through six binary bytes, so the capital A comes back as
        // 00:1a:2b:3c:4d:5e in the parsed records.
        p.record().mstrMAC = QStringLiteral("00:1A:2b:3c:4d:5e");
        p.record().mstrIP = QStringLiteral("10.1.2.3");
        mab = p.toDatagram();
    }
    // Appends one tag: its number and its length, each in two bytes with the high byte first, then
    // the value. The length is written as given and need not fit the value, which lets rows claim
    // 1000 bytes and supply none.
    tsOnsip &raw(int anTag, int anLength, const QByteArray &aValue)
    {
        mab.append(char(anTag >> 8)).append(char(anTag)).append(char(anLength >> 8)).append(char(anLength));
        mab.append(aValue);
        return *this;
    }
    tsOnsip &tag(int anTag, const QByteArray &aValue) { return raw(anTag, aValue.size(), aValue); }
    tsOnsip &u32(int anTag, quint32 n)
    {
        // The padding keeps the value at four bytes: 554 is 22a in hex, becomes 0000022a and then
        // the bytes 00 00 02 2a.
        return tag(anTag, QByteArray::fromHex(QByteArray::number(n, 16).rightJustified(8, '0')));
    }
    tsOnsip &ip(int anTag, const char *a) { return tag(anTag, ipBytes(a)); }
    tsOnsip &total(int n)
    {
        mnTotal = n;
        return *this;
    }
    // The tags every reply must carry: mode, RTSP port, name.
    tsOnsip &basics(int anMode = 1) { return u32(1, anMode).u32(28, 554).tag(2, "Gate"); }
    static QByteArray ipBytes(const char *a)
    {
        const quint32 n = QHostAddress(QLatin1String(a)).toIPv4Address();
        return QByteArray::fromHex(QByteArray::number(n, 16).rightJustified(8, '0'));
    }
    // Writes the total into a copy, so the builder can still be extended afterwards. The data rows
    // spell out QByteArray(...) because the << of a QTest row stores the type it is handed, and
    // the column holds QByteArray.
    operator QByteArray() const
    {
        QByteArray ab = mab;
        const int n = mnTotal >= 0 ? mnTotal : ab.size();
        ab[24] = char(n >> 8);
        ab[25] = char(n);
        return ab;
    }
};

// Global because a Qt message handler is a plain function pointer and cannot carry any state of
// its own.
QStringList gLogLines;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &astrText)
{
    gLogLines << astrText;
}

} // namespace

class tst_OnsipPacket : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each data row as well as after each plain test, so no row sees the lines of the
    // one before.
    void cleanup() { gLogLines.clear(); }

    void query()
    {
        const QByteArray a = tcOnsipPacket().toDatagram();
        // After the magic text and its NUL come version 3 in bytes 16 and 17, header length 0x30
        // in byte 20, type 1 in byte 21 and the total 0x0030 in bytes 24 and 25. Then follow the
        // MAC, the IP and twelve bytes that must be zero.
        QCOMPARE(a.toHex(), QByteArray("6943616e4950696e7374616c6c657200"
                                       "0003000030010000"
                                       "0030ffffffffffff"
                                       "ffffffff000000000000000000000000"));
        tcOnsipPacket back;
        QVERIFY(back.parse(a));
        const IpInstallerRecord &r = back.record();
        QCOMPARE(r.mnPacketType, 1);
        QCOMPARE(r.mstrMAC, QStringLiteral("ff:ff:ff:ff:ff:ff"));
        QCOMPARE(r.mstrIP, QStringLiteral("255.255.255.255"));
        // The datagram is a bare header, so no tag may have set a flag.
        QVERIFY(!r.mbHasAddrMode && !r.mbHasDevName && !r.mbHasRtspPort && !r.mbHasHttpPort && !r.mbOtherMaker);
    }

    void buildBadAddresses_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QByteArray>("addressHex");
        QTest::addColumn<QString>("line");
        QTest::newRow("five-part MAC") << "00:11:22:33:44" << "1.2.3.4" << QByteArray("00000000000001020304")
                                       << "bad MAC address, using 0";
        // Only the low byte of a MAC part is kept, so 1ff becomes ff. The bad IP turns into four
        // zero bytes without harming the MAC next to it.
        QTest::newRow("three-part IP") << "a:b:c:d:e:1ff" << "1.2.3" << QByteArray("0a0b0c0d0eff00000000")
                                       << "bad IP address, using 0";
        // Empty parts are not counted: six MAC parts and four IP parts remain, and nothing is
        // logged.
        QTest::newRow("empty parts dropped") << "::00:11:22:33:44:55" << "10..0.0.9" << QByteArray("0011223344550a000009")
                                             << "";
    }
    void buildBadAddresses()
    {
        QFETCH(QString, mac);
        QFETCH(QString, ip);
        QFETCH(QString, line);
        tcOnsipPacket p;
        p.record().mstrMAC = mac;
        p.record().mstrIP = ip;
        // ignoreMessage() also demands the message: the test fails if the line never arrives.
        if (!line.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        const QByteArray a = p.toDatagram();
        QCOMPARE(a.size(), 48);
        // Bytes 26 to 31 hold the MAC and bytes 32 to 35 the IP.
        QTEST(a.mid(26, 10).toHex(), "addressHex");
    }

    void textForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::newRow("4 bytes") << QByteArray::fromHex("c0a80114") << "192.168.1.20" << "";
        QTest::newRow("6 bytes") << QByteArray::fromHex("001a2b3c4d5e") << "" << "00:1a:2b:3c:4d:5e";
        QTest::newRow("2 bytes") << QByteArray::fromHex("c0a8") << "" << "";
    }
    void textForms()
    {
        QFETCH(QByteArray, bytes);
        // The text is compared as a whole, so it has to repeat the parser's wording to the letter.
        // The row with 2 bytes is wrong for both functions and expects both lines.
        if (bytes.size() != 4)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("bad IP addres, not the right length: %1").arg(bytes.size())));
        if (bytes.size() != 6)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("bad MAC address, not the right length: %1").arg(bytes.size())));
        QTEST(tcOnsipPacket::ipText(bytes), "ip");
        QTEST(tcOnsipPacket::macText(bytes), "mac");
    }

    void badHeader_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("line");
        const QByteArray good = tsOnsip();
        // Returns a changed copy, so each row differs from the good header in one byte.
        auto with = [&](int n, char c) { QByteArray a = good; a[n] = c; return a; };
        QTest::newRow("empty") << QByteArray() << "bad magic string: ";
        QTest::newRow("wrong magic") << QByteArray("iCanIPinstallex").append(good.mid(15)) << "bad magic string: iCanIPinstallex";
        // The NUL at byte 15 belongs to the magic. The logged text stops before it, so the line
        // looks like the right word.
        QTest::newRow("byte 15") << with(15, 'x') << "bad magic string: iCanIPinstaller";
        QTest::newRow("version 2") << with(17, 2) << "bad version: 2";
        // Byte 17 is gone and counts as zero, which gives version 0 instead of a read past the
        // end.
        QTest::newRow("version cut") << good.left(17) << "bad version: 0";
        QTest::newRow("header length 47") << with(20, 47) << "bad header length: 47";
        QTest::newRow("mbz byte") << with(40, 1) << "bad mbz bytes";
        // Every earlier check passes; the zero bytes must reach up to byte 47, and the last one is
        // absent.
        QTest::newRow("47 bytes") << good.left(47) << "bad mbz bytes";
    }
    void badHeader()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, line);
        writeFuzzSeed("onsip", datagram);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        tcOnsipPacket p;
        QVERIFY(!p.parse(datagram));
        // Each ignoreMessage() covers one message. siteFromDatagram() parses the datagram again,
        // so the parser's line is expected a second time, followed by its own.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        QTest::ignoreMessage(QtDebugMsg, "invalid datagram");
        QVERIFY(!tcSiteLocateONSIP::siteFromDatagram(datagram));
    }

    void tags_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("line");
        const QByteArray abHundred(100, 'n');
        // The tag header takes bytes 48 to 51, so a total of 52 leaves no value byte and the tag
        // is skipped. One more byte is enough, as the next row shows: the number is then read as
        // four bytes even though the length says 0 and the total ends at 53.
        QTest::newRow("total 52 reads no tag") << QByteArray(tsOnsip().u32(1, 4).total(52)) << "mode" << "-" << "";
        QTest::newRow("total 53 reads the tag")
            << QByteArray(tsOnsip().raw(1, 0, QByteArray::fromHex("00000004")).total(53)) << "mode" << "4" << "";
        // The record keeps at most 80 characters of a name.
        QTest::newRow("name of 100 bytes") << QByteArray(tsOnsip().tag(2, abHundred)) << "name" << QString(80, 'n') << "";
        QTest::newRow("name with early NUL")
            << QByteArray(tsOnsip().tag(2, QByteArray("Cam\0era", 7))) << "name" << "Cam" << "";
        QTest::newRow("Latin-1 name") << QByteArray(tsOnsip().tag(2, "Caf\xe9")) << "name" << QString::fromLatin1("Caf\xe9") << "";
        // Just two bytes are left where an address needs four. The tag still counts as seen, so
        // the value is an empty text and not the dash for an absent tag.
        QTest::newRow("last tag 4 with L 2") << QByteArray(tsOnsip().raw(4, 2, "\x0a\x01")) << "static" << ""
                                             << "bad IP addres, not the right length: 2";
        // An address is read as four bytes whatever the length says. Here these are the header of
        // the next tag, 00 01 00 04, and the walk then reads that same header as tag 1.
        QTest::newRow("tag 4 with L 0 reads the value's place")
            << QByteArray(tsOnsip().raw(4, 0, "").u32(1, 2)) << "static" << "0.1.0.4" << "";
        // The bad tag at index 48 is skipped by its four header bytes alone, so the walk goes on
        // at 52 and still finds the mode. The total is 48 + 4 + 8 = 60.
        QTest::newRow("too long, resumes 4 bytes later")
            << QByteArray(tsOnsip().raw(99, 1000, "").u32(1, 4)) << "mode" << "4"
            << "tag length is too long: total: 60, tag_index: 48 tag_length: 1000";
        // The claimed 65535 is cut to the real size, 48 + 8 + 7 = 63. The tag at 56 claims 20
        // bytes where 3 are left, so it is dropped, while the mode read before it stays.
        QTest::newRow("total beyond the datagram ends at its end")
            << QByteArray(tsOnsip().u32(1, 2).raw(2, 20, "abc").total(65535)) << "mode" << "2"
            << "tag length is too long: total: 63, tag_index: 56 tag_length: 20";
        // Missing low bytes count as zero: 01 00 00 00 is 16777216.
        QTest::newRow("number cut by the end") << QByteArray(tsOnsip().raw(1, 0, "\x01")) << "mode" << "16777216" << "";
        QTest::newRow("ports") << QByteArray(tsOnsip().tag(3, QByteArray::fromHex("1f902382"))) << "ports" << "8080 9090" << "";
        // The record keeps the full number; it is narrowed later, when the site data is filled in
        // reply().
        QTest::newRow("RTSP 70000") << QByteArray(tsOnsip().u32(28, 70000)) << "rtsp" << "70000" << "";
        // The maker word is found anywhere in the model text and in either case, so this is not
        // another maker. A reply with no model at all is not one either.
        QTest::newRow("maker word in capitals")
            << QByteArray(tsOnsip().tag(39, "Cam TARVO X")) << "maker" << "0 Cam TARVO X" << "";
        QTest::newRow("another maker") << QByteArray(tsOnsip().tag(39, "Acme N5")) << "maker" << "1 Acme N5" << "";
        QTest::newRow("no model") << QByteArray(tsOnsip()) << "maker" << "0 " << "";
        QTest::newRow("later tag wins") << QByteArray(tsOnsip().tag(2, "One").tag(2, "Two")) << "name" << "Two" << "";
        QTest::newRow("second MAC") << QByteArray(tsOnsip().tag(27, QByteArray::fromHex("a0b1c2d3e4f5"))) << "mac2"
                                    << "a0:b1:c2:d3:e4:f5" << "";
        // The text tag is cut to 16 characters, so XYZ is lost.
        QTest::newRow("DHCP group text 23 cut at 16")
            << QByteArray(tsOnsip().tag(23, "0123456789abcdefXYZ")) << "text23" << "0123456789abcdef" << "";
        QTest::newRow("unhandled tag") << QByteArray(tsOnsip().tag(31, "abc")) << "mode" << "-"
                                       << "unhandled tag: 31 data [len=3] = abc  61 62 63";
    }
    void tags()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, field);
        QFETCH(QString, line);
        writeFuzzSeed("onsip", datagram);
        if (!line.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        tcOnsipPacket p;
        QVERIFY(p.parse(datagram));
        const IpInstallerRecord &r = p.record();
        // All readable fields are gathered under short names and each row picks one. The dash
        // tells a tag that never came from one that came with an empty or zero value.
        const QMap<QString, QString> fields{
            {"mode", r.mbHasAddrMode ? QString::number(r.mnAddrMode) : QStringLiteral("-")},
            {"name", r.mstrDevName},
            {"static", r.hasText(4) ? r.mstrStaticIP() : QStringLiteral("-")},
            {"ports", r.mbHasHttpPort && r.mbHasPort2 ? QStringLiteral("%1 %2").arg(r.mnHttpPort).arg(r.mnPort2) : ""},
            {"rtsp", QString::number(r.mnRtspPort)},
            {"maker", QStringLiteral("%1 %2").arg(int(r.mbOtherMaker)).arg(r.mstrModel)},
            {"mac2", r.text(27)},
            {"text23", r.text(23)}};
        QTEST(fields.value(field), "value");
        // Checked for every row, since no tag may alter the addresses taken from the header.
        QCOMPARE(r.mstrMAC, QStringLiteral("00:1a:2b:3c:4d:5e"));
        QCOMPARE(r.mstrIP, QStringLiteral("10.1.2.3"));
    }

    void silentTags()
    {
        tsOnsip a;
        // These tags carry nothing the record needs, but they are known and must not be logged as
        // unhandled the way tag 31 is.
        for (int nTag : {25, 41, 43, 44, 49, 57})
            a.tag(nTag, "x");
        const QtMessageHandler fPrevious = qInstallMessageHandler(collectLog);
        tcOnsipPacket p;
        const bool bOk = p.parse(a);
        // The old handler goes back before any QVERIFY, because a failing check returns at once
        // and would leave collectLog installed for the tests that follow.
        qInstallMessageHandler(fPrevious);
        QVERIFY(bOk);
        QCOMPARE(gLogLines, QStringList());
    }

    void copiesShareUntilWritten()
    {
        tcOnsipPacket a;
        QVERIFY(a.parse(tsOnsip().tag(2, "Cam")));
        const tcOnsipPacket b = a;
        // The cast picks the const record(), which leaves the data shared. The writable one in the
        // next line gives the packet its own copy first, so b keeps its name.
        QCOMPARE(&b.record(), &static_cast<const tcOnsipPacket &>(a).record());
        a.record().mstrDevName = QStringLiteral("Other");
        QCOMPARE(b.record().mstrDevName, QStringLiteral("Cam"));
    }

    // Hostile datagrams: a line at most, bounded work, nothing read past the end (sanitizer builds).
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        tsOnsip thousand;
        for (int n = 0; n < 1000; ++n)
            thousand.tag(25, "ab");
        // Three tags of four bytes after the header, each claiming 65535 bytes, make 60 bytes in
        // all.
        QByteArray abPastEvery = tsOnsip();
        for (int n = 0; n < 3; ++n)
            abPastEvery.append(QByteArray::fromHex("0001ffff"));
        QTest::newRow("1000 tags") << QByteArray(thousand);
        QTest::newRow("65000-byte name") << QByteArray(tsOnsip().tag(2, QByteArray(65000, 'x')));
        // The total is set by hand because the tags are appended after the conversion, when the
        // size is no longer followed.
        QTest::newRow("L past T at every tag") << QByteArray(tsOnsip(2).total(60)).append(abPastEvery.mid(48)).left(60);
        // The datagram has 55 bytes and is filled up to 60 with ff, so the number's last byte is
        // ff and the rest looks like a tag 65535 of length 65535.
        QTest::newRow("T 65535 on 60 bytes") << QByteArray(tsOnsip().raw(28, 4, QByteArray("\0\0\x02", 3)).total(65535)).leftJustified(60, '\xff');
    }
    void hostile()
    {
        QFETCH(QByteArray, datagram);
        writeFuzzSeed("onsip", datagram);
        const QtMessageHandler fPrevious = qInstallMessageHandler(collectLog);
        tcOnsipPacket p;
        // The lines are collected, not matched, since here their number matters and not their
        // text. Both calls add to the same list, so the limit of 20 below holds for the two
        // together.
        const bool bOk = p.parse(datagram);
        const tpSiteData pData = tcSiteLocateONSIP::siteFromDatagram(datagram);
        qInstallMessageHandler(fPrevious);
        QVERIFY(bOk);
        // A good header is enough for parse(), but a site needs mode, RTSP port and name, and no
        // row has all three.
        QVERIFY(!pData);
        QVERIFY(gLogLines.size() < 20);
    }

    // A reply read into a located-site record.
    void reply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("rtsp");
        // The mode chooses the address tag: 1 takes tag 4, 2 takes tag 9 and 4 takes tag 16. The
        // extra address in this row and the next must be ignored.
        QTest::newRow("static") << QByteArray(tsOnsip().basics(1).ip(4, "10.0.0.4").ip(16, "10.0.0.16")) << true << ""
                                << "10.0.0.4" << "ONSIP" << 554;
        QTest::newRow("PPPoE") << QByteArray(tsOnsip().basics(2).ip(4, "10.0.0.4").ip(9, "10.0.0.9")) << true << ""
                               << "10.0.0.9" << "ONSIP" << 554;
        // A missing address does not drop the reply; the site is reported with an empty IP and one
        // line. Tag 4 is no substitute in this mode.
        QTest::newRow("DHCP without tag 16") << QByteArray(tsOnsip().basics(4).ip(4, "10.0.0.4")) << true
                                             << "missing dhcpIP data" << "" << "ONSIP" << 554;
        QTest::newRow("static without tag 4") << QByteArray(tsOnsip().basics(1)) << true << "missing static IP data"
                                              << "" << "ONSIP" << 554;
        // A mode without an address tag of its own gives an empty IP and no line, even though tag
        // 4 is present.
        QTest::newRow("mode 3") << QByteArray(tsOnsip().basics(3).ip(4, "10.0.0.4")) << true << "" << "" << "ONSIP" << 554;
        // The later tag 28 replaces the 554 from basics(), and the site keeps the low 16 bits:
        // 70000 - 65536 = 4464.
        QTest::newRow("RTSP 70000") << QByteArray(tsOnsip().basics(1).u32(28, 70000)) << true
                                    << "missing static IP data" << "" << "ONSIP" << 4464;
        QTest::newRow("maker word") << QByteArray(tsOnsip().basics().tag(39, "tarvo N3")) << true
                                    << "missing static IP data" << "" << "ONSIP" << 554;
        QTest::newRow("another maker") << QByteArray(tsOnsip().basics().tag(39, "Acme X5")) << true
                                       << "missing static IP data" << "" << "Acme X5" << 554;
        // A reply from another maker is dropped silently when its model begins with n or N. Only
        // the first letter counts, so Acme X5 above is reported under its own model text.
        QTest::newRow("another maker, n-model") << QByteArray(tsOnsip().basics().tag(39, "n100 Acme")) << false << ""
                                                << "" << "" << 0;
        QTest::newRow("another maker, N-model") << QByteArray(tsOnsip().basics().tag(39, "NX")) << false << "" << ""
                                                << "" << 0;
        // The middle figure stands for the RTSP port, the one tag of the three that is absent
        // here.
        QTest::newRow("no tag 28") << QByteArray(tsOnsip().u32(1, 1).tag(2, "Gate")) << false
                                   << "missing some data: 1, 0, 1" << "" << "" << 0;
        QTest::newRow("no tags") << QByteArray(tsOnsip()) << false << "missing some data: 0, 0, 0" << "" << "" << 0;
        // Type 1 is what our own query carries, so hearing it back is normal and is not logged;
        // type 3 is.
        QTest::newRow("own query") << QByteArray(tsOnsip(1).basics()) << false << "" << "" << "" << 0;
        QTest::newRow("type 3") << QByteArray(tsOnsip(3).basics()) << false << "invalid UDP packet type: 3" << ""
                                << "" << 0;
    }
    void reply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, reported);
        QFETCH(QString, line);
        writeFuzzSeed("onsip", datagram);
        if (!line.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        // Expected lines are matched by QTest's own message handler, so collectLog may replace it
        // just in the rows that expect silence.
        const QtMessageHandler fPrevious = line.isEmpty() ? qInstallMessageHandler(collectLog) : nullptr;
        const tpSiteData p = tcSiteLocateONSIP::siteFromDatagram(datagram);
        if (line.isEmpty()) {
            qInstallMessageHandler(fPrevious);
            QCOMPARE(gLogLines, QStringList()); // dropped or reported without a word
        }
        QCOMPARE(!p.isNull(), reported);
        // The other columns of a dropped reply are mere fillers and are not compared.
        if (!p)
            return;
        QTEST(p->mstrIP, "ip");
        QTEST(p->msModelName, "model");
        QTEST(p->mnRtspPort, "rtsp");
        QCOMPARE(p->mstrName, QStringLiteral("Gate"));
        QCOMPARE(p->mstrMAC, QStringLiteral("00:1a:2b:3c:4d:5e"));
        QCOMPARE(p->msNodeType, QStringLiteral("IP Camera"));
        QCOMPARE(p->msModelType, QStringLiteral("ONSIP"));
        QVERIFY(p->mbShowRtspPort);
        // Stays 0 because no row has tag 3; replyHttpPort() covers the other case.
        QCOMPARE(p->mnHttpPort, 0);
    }

    void replyHttpPort()
    {
        // The first two bytes of tag 3 are the HTTP port, 0x1f90 = 8080; the second port is left
        // at 0.
        const tpSiteData p =
            tcSiteLocateONSIP::siteFromDatagram(tsOnsip().basics().ip(4, "10.0.0.4").tag(3, QByteArray::fromHex("1f900000")));
        QVERIFY(p);
        QCOMPARE(p->mnHttpPort, 8080);
    }
};

QTEST_GUILESS_MAIN(tst_OnsipPacket)
#include "tst_onsippacket.moc"
