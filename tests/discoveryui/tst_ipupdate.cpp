// The network-settings tool offscreen: datagram bytes, the address-range checks, the form's
// checks, and runs whose datagrams and confirmations the test plays itself.
#include <QtTest>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "boxrecorder.h"
#include "bulkrows.h"
#include "ipinput.h"
#include "ipupdatedatagram.h"
#include "ipupdatedlg.h"
#include "sitelocateitem.h"

namespace {

// Gives the address as a number in host byte order, so that adding 1 moves to the next address.
// Text that does not parse gives 0.
quint32 ip(const char *apText)
{
    return QHostAddress(QLatin1String(apText)).toIPv4Address();
}

// A record as a device with old settings would announce it: 10.1.2.x in a /16 with gateway
// 10.1.0.1. The index becomes the last byte of both the MAC and the address, which makes devices
// with different indexes distinct.
tpSiteData device(int anIndex, const QString &astrMac = QString())
{
    auto p = tpSiteData::create();
    // The index is written in decimal here but stored as a byte below, so MAC text and MAC bytes
    // agree for 0 to 9 only: index 10 would read "10" in the text and be 0a in the bytes.
    p->mstrMAC = astrMac.isEmpty() ? QStringLiteral("0e:4b:93:00:00:%1").arg(anIndex, 2, 10, QLatin1Char('0')) : astrMac;
    const quint8 abMac[6] = {0x0e, 0x4b, 0x93, 0, 0, quint8(anIndex)};
    memcpy(p->mabMAC, abMac, 6);
    const quint8 abIp[4] = {10, 1, 2, quint8(anIndex)}, abMask[4] = {255, 255, 0, 0}, abGw[4] = {10, 1, 0, 1};
    memcpy(p->mabIPv4, abIp, 4);
    memcpy(p->mabMask, abMask, 4);
    memcpy(p->mabGateway, abGw, 4);
    // Only the first octet of each DNS address is set. The others are zero, and datagramDHCP()
    // expects the servers back as 08000000 and 09000000.
    p->mabDNS1[0] = 8;
    p->mabDNS2[0] = 9;
    return p;
}

// Finds the inputs by object name, so renaming one in the form breaks the tests. The user name is
// not touched.
void fill(tcIPUpdateDlg &arDlg, const QString &astrPassword, const QStringList &alAddresses)
{
    arDlg.findChild<QLineEdit *>(QStringLiteral("edtAdminPass"))->setText(astrPassword);
    const char *apNames[] = {"frmIPAddrBegin", "frmSubnetMask", "frmGateway", "frmPrefDNS", "frmAltDNS"};
    // value() returns an empty string past the end of the list, so a short list leaves the
    // remaining inputs empty. The validation rows use this to make one particular input the first
    // bad one.
    for (int n = 0; n < 5; ++n)
        arDlg.findChild<tcIpInput *>(QLatin1String(apNames[n]))->setText(alAddresses.value(n));
}

QByteArray hex(const QByteArray &aab, int anAt, int anSize)
{
    return aab.mid(anAt, anSize).toHex();
}

const QStringList kGood{"10.1.3.10", "255.255.0.0", "10.1.0.1", "10.1.0.2", "0.0.0.0"};

} // namespace

class tst_IPUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerSiteDataType(); }

    void datagramStatic()
    {
        // The device's address is the start plus the index: .250 plus 5 gives .255, the ff
        // expected below. That is the broadcast address of this /24, so range checks are the
        // form's business and not done here.
        tnIPUpdate::tsAddressPlan plan{ip("192.168.1.250"), ip("255.255.255.0"), ip("192.168.1.1"), ip("8.8.8.8"), ip("1.1.1.1")};
        // 25 characters make 36 in base64, which is more than the field takes. Bytes 84 to 111
        // hold the first 28, and the DNS address at 112 must not be overwritten by the rest.
        const QByteArray pw64 = QByteArray("a-password-of-25-letters!").toBase64(); // 36 characters
        const QByteArray d = tnIPUpdate::buildDatagram(*device(7), false, plan, 5, pw64);
        QCOMPARE(d.size(), 140);
        // Same header as the locate probe except for byte 8, which is 3 here and 1 there.
        QCOMPARE(hex(d, 0, 12), QByteArray("4d4845440800010003000000"));
        QCOMPARE(hex(d, 32, 6), QByteArray("0e4b93000007"));
        QCOMPARE(hex(d, 40, 12), QByteArray("c0a801ffffffff00c0a80101"));
        QCOMPARE(d.mid(84, 28), pw64.left(28));
        QCOMPARE(hex(d, 112, 8), QByteArray("0808080801010101"));
        QCOMPARE(int(d.at(138)), 0);
        QByteArray rest = d;
        // Blanks the stretches that hold the fields looked at above. Whatever is left must be
        // zero, so a byte written to any other offset is caught.
        for (auto r : {std::make_pair(0, 10), {32, 20}, {84, 36}})
            rest.replace(r.first, r.second, QByteArray(r.second, '\0'));
        QCOMPARE(rest, QByteArray(140, '\0'));
    }

    void datagramDHCP()
    {
        const QByteArray d = tnIPUpdate::buildDatagram(*device(3), true, {}, 0, "cHc=");
        QCOMPARE(hex(d, 40, 12), QByteArray("0a010203ffff00000a010001"));
        QCOMPARE(hex(d, 112, 8), QByteArray("0800000009000000"));
        QCOMPARE(int(d.at(138)), 1);
        // A password shorter than its field is followed by a NUL.
        QCOMPARE(d.mid(84, 5), QByteArray("cHc=\0", 5));
    }

    // The form's checks, in their order; nothing is asked or sent after a failure.
    void validation_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("focus");
        const QString required = "Entry Required|";
        // Spaces alone count as no entry, for the user name here and for the password in the next
        // row.
        QTest::newRow("no user") << "  " << "pw" << kGood << 1 << "Please enter a user name with administrator access." << "edtAdminUser";
        QTest::newRow("blank password") << "admin" << "   " << kGood << 1 << "Please enter the password for the admin user." << "edtAdminPass";
        QTest::newRow("start") << "admin" << "pw" << QStringList{"10.1.3", "255.255.0.0"} << 1
                               << "Please enter a valid starting IP address." << "frmIPAddrBegin";
        QTest::newRow("mask") << "admin" << "pw" << QStringList{"10.1.3.10", ""} << 1 << "Please enter a valid subnet mask." << "frmSubnetMask";
        QTest::newRow("gateway") << "admin" << "pw" << QStringList{"10.1.3.10", "255.255.0.0"} << 1
                                 << "Please enter a valid gateway address." << "frmGateway";
        QTest::newRow("alternate DNS") << "admin" << "pw" << QStringList{"10.1.3.10", "255.255.0.0", "10.1.0.1", "10.1.0.2"} << 1
                                       << "Please enter a valid alternate DNS address or 0.0.0.0." << "frmAltDNS";
        QTest::newRow("other subnet") << "admin" << "pw"
                                      << QStringList{"192.168.1.10", "255.255.255.0", "192.168.2.1", "1.1.1.1", "0.0.0.0"} << 1
                                      << "Starting IP address and gateway address must be on the same subnet." << "frmGateway";
        // Seven sites from .250 would end at .256. The /16 mask would leave room in the next
        // block, but the range may not carry over into the third octet.
        QTest::newRow("past the last octet") << "admin" << "pw"
                                             << QStringList{"10.1.3.250", "255.255.0.0", "10.1.0.1", "1.1.1.1", "0.0.0.0"} << 7
                                             << "Starting IP address is too high for the number of sites selected." << "frmIPAddrBegin";
        // Six sites from .250 end at .255, which is the broadcast address under this mask.
        QTest::newRow("onto the broadcast") << "admin" << "pw"
                                            << QStringList{"192.168.1.250", "255.255.255.0", "192.168.1.1", "1.1.1.1", "0.0.0.0"} << 6
                                            << "Starting IP address is too high for the number of sites selected." << "frmIPAddrBegin";
        QTest::newRow("network address") << "admin" << "pw"
                                         << QStringList{"192.168.1.0", "255.255.255.0", "192.168.1.1", "1.1.1.1", "0.0.0.0"} << 2
                                         << "Please enter a valid starting IP address." << "frmIPAddrBegin";
        // Three sites take .2, .3 and .4, and .4 is the gateway. The start address itself is fine,
        // so the whole range has to be checked.
        QTest::newRow("over the gateway") << "admin" << "pw"
                                          << QStringList{"192.168.1.2", "255.255.255.0", "192.168.1.4", "1.1.1.1", "0.0.0.0"} << 3
                                          << "The address range includes the gateway address." << "frmIPAddrBegin";
    }
    void validation()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, addresses);
        QFETCH(int, rows);
        QFETCH(QString, text);
        QFETCH(QString, focus);
        QList<tpSiteData> l;
        // Each row gets a MAC of its own, since a repeated MAC would be sent only once.
        for (int n = 0; n < rows; ++n)
            l << device(n + 1);
        tsBulkRows r(l);
        // Yes is the answer that would let a run begin, so a form accepted by mistake would go on
        // to send and not stop quietly at the confirmation.
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcIPUpdateDlg dlg(nullptr, &r.items);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QSignalSpy sent(&dlg, &tcIPUpdateDlg::sig_sendDatagram);
        // Set in every row. The other tests never fill it in and still get past this check, so the
        // form comes up with a user name already in place.
        dlg.findChild<QLineEdit *>(QStringLiteral("edtAdminUser"))->setText(user);
        fill(dlg, password, addresses);
        dlg.slot_updateClicked();
        // Exactly one box: the checks stop at the first failure, and the confirmation is not
        // reached.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).strText, text);
        QCOMPARE(boxes.seen.at(0).eIcon, QMessageBox::Information);
        QWidget *pFocus = dlg.focusWidget();
        QVERIFY(pFocus);
        // An address input is made of inner widgets, and the focus may sit on one of them. The
        // name is therefore accepted on the focused widget or on its parent.
        QVERIFY2(pFocus->objectName() == focus || pFocus->parentWidget()->objectName() == focus,
                 qPrintable(pFocus->objectName()));
        QCOMPARE(sent.size(), 0);
    }

    void acceptedRanges_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("rows");
        // Six sites end at .255, which is an ordinary host address in a /16. One site more is
        // refused in validation().
        QTest::newRow(".250 with six in a /16") << QStringList{"10.1.3.250", "255.255.0.0", "10.1.0.1", "1.1.1.1", "0.0.0.0"} << 6;
        // Six sites end at .254, the last host address of the /24. Starting one higher is refused
        // in validation().
        QTest::newRow(".249 with six in a /24") << QStringList{"10.1.3.249", "255.255.255.0", "10.1.3.1", "1.1.1.1", "0.0.0.0"} << 6;
    }
    void acceptedRanges()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, rows);
        QList<tpSiteData> l;
        for (int n = 0; n < rows; ++n)
            l << device(n + 1);
        tsBulkRows r(l);
        // No ends the attempt at the confirmation, so the test sends nothing. Seeing that box at
        // all means that every check was passed.
        tcBoxRecorder boxes(QMessageBox::No);
        tcIPUpdateDlg dlg(nullptr, &r.items);
        fill(dlg, QStringLiteral("pw"), addresses);
        dlg.slot_updateClicked();
        QCOMPARE(boxes.titles(), QStringLiteral("Confirm Update"));
        QCOMPARE(boxes.seen.at(0).strText,
                 QStringLiteral("Are you sure you want to update network settings for all the selected sites?"));
    }

    // A run played by hand: one datagram per tick with the password as typed, a repeated MAC sent
    // once, confirmations by the announced block, Stop ends the run with its result.
    void runRepeatedMacAndStop()
    {
        // Four rows but three devices: the second and third row carry the same MAC.
        tsBulkRows r({device(1), device(2), device(2), device(3)});
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcIPUpdateDlg dlg(nullptr, &r.items);
        QList<QByteArray> lSent;
        connect(&dlg, &tcIPUpdateDlg::sig_sendDatagram, [&](const QByteArray &d) { lSent << d; });
        fill(dlg, QStringLiteral(" pass word "), kGood);
        dlg.slot_updateClicked();
        auto *pUpdate = dlg.findChild<QPushButton *>(QStringLiteral("btnUpdate"));
        auto *pClose = dlg.findChild<QPushButton *>(QStringLiteral("btnClose"));
        QCOMPARE(pUpdate->text(), QStringLiteral("Stop"));
        QVERIFY(!pClose->isEnabled());
        // First pass, resend pass, then probes (empty datagrams).
        QTRY_VERIFY_WITH_TIMEOUT(lSent.contains(QByteArray()), 30000);
        const int nFirstProbe = lSent.indexOf(QByteArray());
        // Three devices, sent once in the first pass and once more in the resend pass, put the
        // first probe at index 6.
        QCOMPARE(nFirstProbe, 6);
        QCOMPARE(lSent.mid(3, 3), lSent.mid(0, 3));
        QCOMPARE(hex(lSent.at(0), 32, 6), QByteArray("0e4b93000001"));
        QCOMPARE(hex(lSent.at(1), 32, 6), QByteArray("0e4b93000002"));
        // Addresses are handed out per device and not per row: the start .10 goes to the first,
        // .11 to the second and .12 to the last, so the repeated row leaves no gap.
        QCOMPARE(hex(lSent.at(1), 40, 4), QByteArray("0a01030b"));
        QCOMPARE(hex(lSent.at(2), 40, 4), QByteArray("0a01030c"));
        // The spaces around the password are part of it and are not trimmed. Its 11 characters
        // make the 16 compared here.
        QCOMPARE(lSent.at(0).mid(84, 16), QByteArray(" pass word ").toBase64());
        // Of the two rows with one MAC, the later one follows the run; the earlier keeps its "---"
        // to the end.
        QCOMPARE(r.status(), (QStringList{"Updating...", "---", "Updating...", "Updating..."}));

        // The second device announces what it was sent; another announces its old block.
        auto pMoved = device(2);
        // Copies address, mask and gateway in one go. This needs the three arrays to lie next to
        // each other in the record, in the same order as in the datagram.
        memcpy(pMoved->mabIPv4, lSent.at(1).constData() + 40, 12);
        dlg.slot_locateFoundSite(QStringLiteral("tank"), pMoved);
        dlg.slot_locateFoundSite(QStringLiteral("tank"), device(3));
        QCOMPARE(r.status().at(2), QStringLiteral("Success"));
        QCOMPARE(r.status().at(3), QStringLiteral("Updating..."));

        QTest::mouseClick(pUpdate, Qt::LeftButton); // Stop
        QCOMPARE(pUpdate->text(), QStringLiteral("Done"));
        QVERIFY(!pUpdate->isEnabled());
        QVERIFY(pClose->isEnabled());
        QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("lblResults"))->text(), QStringLiteral("1 site(s) successfully updated."));
        // Stop turns each row still waiting into "Failed", and the result line counts only the
        // confirmed ones.
        QCOMPARE(r.status(), (QStringList{"Failed", "---", "Success", "Failed"}));
        const int nSent = lSent.size();
        QTest::qWait(1500);
        QCOMPARE(lSent.size(), nSent); // nothing more after Stop

        // A late confirmation still counts for its row.
        auto pLate = device(1);
        memcpy(pLate->mabIPv4, lSent.at(0).constData() + 40, 12);
        dlg.slot_locateFoundSite(QStringLiteral("tank"), pLate);
        QCOMPARE(r.status().at(0), QStringLiteral("Success"));
    }

    // DHCP: inputs disabled and unchecked, the announced block sent back, confirmed by the DHCP flag.
    void runDHCP()
    {
        tsBulkRows r({device(4)});
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcIPUpdateDlg dlg(nullptr, &r.items);
        QList<QByteArray> lSent;
        connect(&dlg, &tcIPUpdateDlg::sig_sendDatagram, [&](const QByteArray &d) { lSent << d; });
        // With DHCP on, the address inputs are not checked: the test leaves them unfilled and
        // still reaches the confirmation.
        dlg.findChild<QCheckBox *>(QStringLiteral("chkEnableDHCP"))->setChecked(true);
        QVERIFY(!dlg.findChild<tcIpInput *>(QStringLiteral("frmGateway"))->isEnabled());
        dlg.findChild<QLineEdit *>(QStringLiteral("edtAdminPass"))->setText(QStringLiteral("pw"));
        dlg.slot_updateClicked();
        QCOMPARE(boxes.seen.at(0).strText,
                 QStringLiteral("Are you sure you want to update network settings for the selected site?"));
        // The first datagram goes out before slot_updateClicked() returns; no waiting is needed
        // here.
        QCOMPARE(lSent.size(), 1);
        QCOMPARE(int(lSent.at(0).at(138)), 1);
        QCOMPARE(hex(lSent.at(0), 40, 4), QByteArray("0a010204"));
        // The addresses are the same as before the run, so a comparison of blocks would prove
        // nothing. The DHCP flag alone makes the confirmation.
        auto pDhcp = device(4);
        pDhcp->mbDHCP = 1;
        dlg.slot_locateFoundSite(QStringLiteral("tank"), pDhcp);
        QCOMPARE(r.status(), QStringList{"Success"});
        // Nobody clicks Stop here, so the run has to finish by itself and then show its result.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.findChild<QLabel *>(QStringLiteral("lblResults"))->text(),
                                  QStringLiteral("1 site(s) successfully updated."), 30000);
    }
};

QTEST_MAIN(tst_IPUpdate)
#include "tst_ipupdate.moc"
