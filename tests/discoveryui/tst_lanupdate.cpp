// The bulk network update through the locate dialog against fake tank devices in a private LAN.
#include <QtTest>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUdpSocket>

#include "../discovery/privatelan.h"
#include "peerskip.h"
#include "boxrecorder.h"
#include "ipinput.h"
#include "ipupdatedlg.h"
#include "modaldriver.h"
#include "sitelocate.h"
#include "sitelocatedlg.h"
#include "sitelocatetank.h"

namespace {

// Must stay longer than 21 bytes: 28 Base64 characters hold exactly 21 bytes, so a shorter
// password would fit whole and the check at offset 84 would no longer show the cut.
const char *kPassword = "a-very-long-admin-password!"; // Base64 is 36 characters: 28 are sent

// The index ties name, MAC and address together: fake(3) has MAC 0e4b93000003 and address
// 10.231.77.53. With abRefuse the device holds another password than the one runUpdate() types, so
// its update fails.
QJsonObject fake(int anIndex, bool abRefuse = false)
{
    return QJsonObject{{"name", QStringLiteral("Cam %1").arg(anIndex)},
                       {"mac", QStringLiteral("0e4b930000%1").arg(anIndex, 2, 10, QLatin1Char('0'))},
                       {"ip", QStringLiteral("10.231.77.%1").arg(50 + anIndex)},
                       {"mask", "255.255.255.0"},
                       {"gateway", "10.231.77.254"},
                       {"type", 2},
                       {"http_port", 80},
                       {"password", abRefuse ? "another" : kPassword}};
}

// Sorted, so comparisons don't depend on the order of the rows; which row held which text is lost.
QStringList column(QTreeWidget *apTree, int anColumn)
{
    QStringList l;
    for (int n = 0; n < apTree->topLevelItemCount(); ++n)
        l << apTree->topLevelItem(n)->text(anColumn);
    l.sort();
    return l;
}

struct tsRunResult
{
    QStringList mlStatus;
    QString mstrResult;
};

// Selects every row and runs the network tool on them, filled by afFill; waits for its end.
tsRunResult runUpdate(tcSiteLocateDlg &arDlg, std::function<void(tcIPUpdateDlg *)> afFill)
{
    tsRunResult result;
    arDlg.tree()->selectAll();
    // Set up before the click that opens the tool, because the handler fills and closes the modal
    // dialog while that click is still being handled. The result is returned right after the
    // click, so it must be complete by then.
    whenModal<tcIPUpdateDlg>([&](tcIPUpdateDlg *pDlg) {
        pDlg->findChild<QLineEdit *>(QStringLiteral("edtAdminPass"))->setText(QLatin1String(kPassword));
        afFill(pDlg);
        auto *pUpdate = pDlg->findChild<QPushButton *>(QStringLiteral("btnUpdate"));
        QTest::mouseClick(pUpdate, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(pUpdate->text(), QStringLiteral("Done"), 60000);
        result.mlStatus = column(arDlg.tree(), 5);
        // The label is a child of the tool's dialog, so its text is copied before Close is
        // clicked.
        result.mstrResult = pDlg->findChild<QLabel *>(QStringLiteral("lblResults"))->text();
        QTest::mouseClick(pDlg->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    QTest::mouseClick(arDlg.findChild<QPushButton *>(QStringLiteral("btnUpdateAddresses")), Qt::LeftButton);
    return result;
}

// Picks the update datagrams out of what the peer received and keeps their order. Entry n of
// apTimes belongs to entry n of the returned list.
QList<QByteArray> updates(const tcLocatePeer &aPeer, QList<double> *apTimes = nullptr)
{
    QList<QByteArray> l;
    for (const QJsonObject &o : aPeer.received(23456)) {
        const QByteArray d = QByteArray::fromHex(o.value(QStringLiteral("hex")).toString().toLatin1());
        // The size is tested first, so that at(8) and the fixed offsets read by the tests stay
        // inside the datagram.
        if (d.size() == 140 && d.at(8) == 3) {
            l << d;
            if (apTimes)
                *apTimes << o.value(QStringLiteral("t")).toDouble();
        }
    }
    return l;
}

} // namespace

// Each test starts the peer before the dialog, so that the search has devices to find, then
// compares two sides of the run: the texts the dialogs show and the bytes the peer recorded.
class tst_LanUpdate : public QObject
{
    Q_OBJECT
private slots:
    // A skip in initTestCase makes Qt Test pass over the whole class, so one check is enough.
    void initTestCase()
    {
        CQ_SKIP_WITHOUT_LAN();
    }

    // Three devices get start+i with the entered settings, a refusing one fails; Refresh shows the moves.
    void staticAddresses()
    {
        tcLocatePeer peer(QJsonObject{{"tank", QJsonArray{fake(1), fake(2), fake(3, true)}}});
        QVERIFY(peer.ready());
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcSiteLocateDlg dlg(nullptr, true);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.tree() && dlg.tree()->topLevelItemCount() == 3, 15000);
        auto *pRefresh = dlg.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
        // Three rows don't prove that Refresh is enabled, and the click on it at the end of the
        // test would do nothing on a disabled button.
        QTRY_VERIFY_WITH_TIMEOUT(pRefresh->isEnabled(), 30000);

        const tsRunResult result = runUpdate(dlg, [](tcIPUpdateDlg *pDlg) {
            // Runs parallel to apNames: text n goes into field n. The first entry is only the
            // start, from which the devices get .100, .101 and .102.
            const QStringList l{"10.231.77.100", "255.255.255.0", "10.231.77.1", "10.231.77.2", "10.231.77.3"};
            const char *apNames[] = {"frmIPAddrBegin", "frmSubnetMask", "frmGateway", "frmPrefDNS", "frmAltDNS"};
            for (int n = 0; n < 5; ++n)
                pDlg->findChild<tcIpInput *>(QLatin1String(apNames[n]))->setText(l.at(n));
        });
        QCOMPARE(result.mstrResult, QStringLiteral("2 site(s) successfully updated."));
        QCOMPARE(result.mlStatus, (QStringList{"Failed", "Success", "Success"}));

        QList<double> lTimes;
        const QList<QByteArray> lUpdates = updates(peer, &lTimes);
        // More than three are accepted, but the first three must carry three different addresses,
        // as the sorted comparison below demands.
        QVERIFY(lUpdates.size() >= 3);
        // Starts with the address of fake(3), 50 + 3, which refuses the update and so stays where
        // it was.
        QStringList lAddresses, lMoved{QStringLiteral("10.231.77.53")};
        for (int n = 0; n < 3; ++n) {
            const QByteArray &d = lUpdates.at(n);
            QCOMPARE(d.mid(44, 8).toHex(), QByteArray("ffffff000ae74d01"));
            QCOMPARE(d.mid(112, 8).toHex(), QByteArray("0ae74d020ae74d03"));
            QCOMPARE(d.mid(84, 28), QByteArray(kPassword).toBase64().left(28));
            QCOMPARE(int(d.at(138)), 0);
            const QString strAddress = QHostAddress(qFromBigEndian<quint32>(d.constData() + 40)).toString();
            lAddresses << strAddress;
            // Which new address falls to which device isn't fixed, so the MAC at offset 32
            // decides: the address offered to the refusing device is left out of lMoved.
            if (d.mid(32, 6).toHex() != "0e4b93000003")
                lMoved << strAddress;
            if (n)
                QVERIFY2(lTimes.at(n) - lTimes.at(n - 1) >= 0.009, qPrintable(QString::number(lTimes.at(n) - lTimes.at(n - 1))));
        }
        lAddresses.sort();
        QCOMPARE(lAddresses, (QStringList{"10.231.77.100", "10.231.77.101", "10.231.77.102"}));
        lMoved.sort();

        // The tank socket stays bound after the tool; a new search finds the moved devices.
        auto *pTank = qobject_cast<tcSiteLocateTank *>(dlg.locator()->locators().at(0));
        QVERIFY(pTank->socket());
        QTest::mouseClick(pRefresh, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(column(dlg.tree(), 2), lMoved, 15000);
    }

    void dhcp()
    {
        tcLocatePeer peer(QJsonObject{{"tank", QJsonArray{fake(4)}}});
        QVERIFY(peer.ready());
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcSiteLocateDlg dlg(nullptr, true);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.tree() && dlg.tree()->topLevelItemCount() == 1, 15000);
        const tsRunResult result = runUpdate(dlg, [](tcIPUpdateDlg *pDlg) {
            pDlg->findChild<QCheckBox *>(QStringLiteral("chkEnableDHCP"))->setChecked(true);
        });
        QCOMPARE(result.mlStatus, QStringList{"Success"});
        QCOMPARE(result.mstrResult, QStringLiteral("1 site(s) successfully updated."));
        const QList<QByteArray> lUpdates = updates(peer);
        QVERIFY(!lUpdates.isEmpty());
        QCOMPARE(lUpdates.at(0).mid(40, 12).toHex(), QByteArray("0ae74d36ffffff000ae74dfe"));
        QCOMPARE(int(lUpdates.at(0).at(138)), 1);
    }
};

// Written out instead of using QTEST_MAIN, so that enterPrivateLan() runs before the application
// object exists and before a test opens a socket.
int main(int argc, char **argv)
{
    enterPrivateLan(argc, argv);
    QApplication app(argc, argv);
    tst_LanUpdate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lanupdate.moc"
