// Reading the tank family's "MHED" answers and the probe that asks for them.
#include <QtTest>

#include "fuzzseed.h"
#include "tankanswer.h"

namespace {

// Builds an answer for the parser. The default is the shortest accepted one, a recorder of 240
// bytes that passes in both modes, and each setter returns the object so that a row can chain just
// the changes it is about.
struct tsAnswer
{
    QByteArray mab = QByteArray(240, '\0');
    tsAnswer()
    {
        put(0, "MHED");
        put(12, QByteArray("Front door"));
        // The MAC stands at bytes 32 to 37. Its first three bytes, 0e 4b 93, are the prefix that
        // the tank-only mode insists on.
        put(32, QByteArray::fromHex("0e4b93abcdef"));
        mab[64] = 1;
        // A recorder's model is made of the capital letters after the first byte. Here Q is passed
        // over, A and B are kept, the hyphen, 1, 2 and c are dropped and D is kept, which gives
        // "ABD".
        put(196, QByteArray("QAB-12cD"));
    }
    // Overwrites as many bytes as it is given, so the length of the answer stays the same as long
    // as the text ends inside it.
    tsAnswer &put(int n, const QByteArray &a)
    {
        mab.replace(n, a.size(), a);
        return *this;
    }
    tsAnswer &type(char c) { return put(64, QByteArray(1, c)); }
    tsAnswer &mac(const char *hex) { return put(32, QByteArray::fromHex(hex)); }
    // Clears the 16-byte field first so that nothing of the default model remains behind a shorter
    // one. A longer text runs on past the field, which the rows without a NUL make use of.
    tsAnswer &model(const QByteArray &a) { return put(196, QByteArray(16, '\0')).put(196, a); }
    // Shrinking cuts the end off. Growing leaves the added bytes uninitialised, so a row that
    // grows the answer also shows that the parser does not depend on what follows the known
    // fields.
    tsAnswer &size(int n)
    {
        mab.resize(n);
        return *this;
    }
};

} // namespace

class tst_TankAnswer : public QObject
{
    Q_OBJECT
private slots:
    void probe()
    {
        const QByteArray a = tank_locate::probe();
        QCOMPARE(a.size(), 140);
        // The comparison covers all 140 bytes, so any byte set besides the tag and the three
        // values below fails the test.
        QByteArray expected(140, '\0');
        expected.replace(0, 4, "MHED");
        expected[4] = 8;
        expected[6] = 1;
        expected[8] = 1;
        QCOMPARE(a, expected);
    }

    void acceptance_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("tankOnly");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("nodeType");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");

        // The texts in the rows of refused answers are never compared, since acceptance() returns
        // before reaching them.
        const QString rec = QStringLiteral("DVR / NVR"), cam = QStringLiteral("IP Camera");
        QTest::newRow("recorder") << tsAnswer().mab << false << true << rec << "ABD" << "Front door";
        // One byte short of the 240 that are needed at least; everything else in it is valid.
        QTest::newRow("239 bytes") << tsAnswer().size(239).mab << false << false << rec << "" << "";
        QTest::newRow("64 KiB") << tsAnswer().size(65536).mab << false << true << rec << "ABD" << "Front door";
        QTest::newRow("mhed") << tsAnswer().put(0, "mhed").mab << false << false << rec << "" << "";
        QTest::newRow("MHEd") << tsAnswer().put(0, "MHEd").mab << true << false << rec << "" << "";
        QTest::newRow("camera, locate") << tsAnswer().type(2).mab << false << false << cam << "" << "";
        // A camera passes only in tank-only mode, and its model is taken as it stands: small
        // letters, digits and the space survive, unlike in a recorder's model.
        QTest::newRow("camera, tank only")
            << tsAnswer().type(2).model("cam-X1 v2").mab << true << true << cam << "cam-X1 v2" << "Front door";
        QTest::newRow("type 5, locate") << tsAnswer().type(5).mab << false << false << rec << "" << "";
        QTest::newRow("type 5, tank only") << tsAnswer().type(5).mab << true << false << rec << "" << "";
        QTest::newRow("type 0 is a recorder") << tsAnswer().type(0).mab << true << true << rec << "ABD" << "Front door";
        // Only the third MAC byte differs, 94 instead of 93, so all three bytes of the prefix must
        // be compared. The next row shows that the other mode accepts a foreign MAC.
        QTest::newRow("foreign MAC, tank only") << tsAnswer().mac("0e4b94abcdef").mab << true << false << rec << "" << "";
        QTest::newRow("foreign MAC, locate")
            << tsAnswer().mac("001122334455").mab << false << true << rec << "ABD" << "Front door";
        // Twenty letters are written but the field ends after 16, at P. With the first byte passed
        // over, B to P remain, and Q to T must not leak in from the bytes behind.
        QTest::newRow("recorder model without NUL")
            << tsAnswer().model("ABCDEFGHIJKLMNOPQRST").mab << false << true << rec << "BCDEFGHIJKLMNOP"
            << "Front door";
        QTest::newRow("camera model without NUL")
            << tsAnswer().type(2).model("ABCDEFGHIJKLMNOPQRST").mab << true << true << cam << "ABCDEFGHIJKLMNOP"
            << "Front door";
        QTest::newRow("model first byte passed over")
            << tsAnswer().model("Zx9-Y").mab << false << true << rec << "Y" << "Front door";
        // 22 letters from byte 12 reach byte 33 and so also overwrite the first two MAC bytes.
        // That does no harm to this row, as the MAC prefix is not checked outside tank-only mode.
        // The name is cut after 18 characters.
        QTest::newRow("18-character name")
            << tsAnswer().put(12, "ABCDEFGHIJKLMNOPQRSTUV").mab << false << true << rec << "ABD"
            << "ABCDEFGHIJKLMNOPQR";
        // The explicit length of 5 takes the NUL along, which ends the name before the " door"
        // left from the default. The byte e9 is not valid UTF-8 on its own, so the row fails if
        // the name is read as UTF-8.
        QTest::newRow("Latin-1 name") << tsAnswer().put(12, QByteArray("Caf\xe9\0", 5)).mab << false << true << rec
                                      << "ABD" << QString::fromLatin1("Caf\xe9");
    }
    void acceptance()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, tankOnly);
        QFETCH(bool, accepted);
        // Runs before parsing, so refused answers are handed over as seeds just like accepted
        // ones.
        writeFuzzSeed("tank", answer);
        const tpSiteData p = tank_locate::parseAnswer(answer, tankOnly);
        QCOMPARE(!p.isNull(), accepted);
        // A refused answer yields a null pointer, and there is no record left to compare.
        if (!p)
            return;
        QTEST(p->msNodeType, "nodeType");
        QTEST(p->msModelName, "model");
        QTEST(p->mstrName, "name");
        QCOMPARE(p->msModelType, QStringLiteral("tank"));
    }

    void fields()
    {
        tsAnswer a;
        // Ports are stored with the low byte first: 69 7a is read as 0x7a69, which is 31337. The
        // addresses below are in plain reading order instead.
        a.put(38, QByteArray::fromHex("697a"))             // configuration port 31337
            .put(40, QByteArray::fromHex("c0a8010a"))      // 192.168.1.10
            .put(44, QByteArray::fromHex("ffffff00"))
            .put(48, QByteArray::fromHex("c0a80101"))
            .put(60, QByteArray::fromHex("901f"))          // HTTP port 8080
            .put(112, QByteArray::fromHex("08080808"))
            .put(116, QByteArray::fromHex("01010101"))
            .put(138, QByteArray::fromHex("01"));
        // Tank-only mode lets this through because the default answer has a recorder type and the
        // expected MAC prefix.
        const tpSiteData p = tank_locate::parseAnswer(a.mab, true);
        QVERIFY(p);
        QCOMPARE(p->mstrMAC, QStringLiteral("0e:4b:93:ab:cd:ef"));
        QCOMPARE(p->mstrIP, QStringLiteral("192.168.1.10"));
        QCOMPARE(p->mnHttpPort, 8080);
        QCOMPARE(p->mnConfigPort, 31337);
        // The answer sets no RTSP port, so the record keeps its default of 0 and the flag for
        // showing the port stays off.
        QCOMPARE(p->mnRtspPort, 0);
        QVERIFY(!p->mbShowRtspPort);
        auto bytes = [](const quint8 *pb, int n) { return QByteArray(reinterpret_cast<const char *>(pb), n).toHex(); };
        QCOMPARE(bytes(p->mabMAC, 6), QByteArray("0e4b93abcdef"));
        QCOMPARE(bytes(p->mabIPv4, 4), QByteArray("c0a8010a"));
        QCOMPARE(bytes(p->mabMask, 4), QByteArray("ffffff00"));
        QCOMPARE(bytes(p->mabGateway, 4), QByteArray("c0a80101"));
        QCOMPARE(bytes(p->mabDNS1, 4), QByteArray("08080808"));
        QCOMPARE(bytes(p->mabDNS2, 4), QByteArray("01010101"));
        QCOMPARE(int(p->mbDHCP), 1);
    }
};

QTEST_GUILESS_MAIN(tst_TankAnswer)
#include "tst_tankanswer.moc"
