// The locate dialog offscreen: merging reports into rows, columns and sorting, the two modes,
// the selection checks, the hand-off to the bulk tools and to the site editor.
#include <QtTest>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "boxrecorder.h"
#include "connectionnodetypes.h"
#include "onvifnodetypes.h"
#include "tanknodetypes.h"
#include "ipinput.h"
#include "modaldriver.h"
#include "pwupdatedlg.h"
#include "serversitedlg.h"
#include "sitelocate.h"
#include "sitelocatedlg.h"
#include "sitelocateitem.h"
#include "sitelocateregistration.h"
#include "uiforms.h"
#include "../ui/uitestdb.h"

namespace {

// "mac|ip|name|node type"
tpSiteData record(const QString &astrSpec)
{
    // QStringList::value() gives an empty string past the end of the list, so a spec may stop
    // early. "||A" has an empty MAC and an empty address, and its node type falls back to "DVR /
    // NVR", a recorder. That fallback is used only when the fourth field is absent; an empty
    // fourth field stays empty.
    const QStringList l = astrSpec.split(QLatin1Char('|'));
    auto p = tpSiteData::create();
    p->mstrMAC = l.value(0);
    p->mstrIP = l.value(1);
    p->mstrName = l.value(2);
    p->msNodeType = l.value(3, QStringLiteral("DVR / NVR"));
    p->msModelType = QStringLiteral("tank");
    p->mnHttpPort = 80;
    return p;
}

// "name|ip|MAC|stored address" per row, in list order.
QStringList rows(QTreeWidget *apTree)
{
    QStringList l;
    // A null tree gives an empty list, because the pick mode dialog has no tree before its first
    // report.
    for (int n = 0; apTree && n < apTree->topLevelItemCount(); ++n) {
        // The cast is unchecked, so this helper may run only on trees whose rows are all
        // tcSiteLocateItem. pickModeSelection() adds a plain row and therefore does not call it.
        const auto *p = static_cast<const tcSiteLocateItem *>(apTree->topLevelItem(n));
        l << QStringList{p->text(0), p->text(2), p->text(4), p->addressText()}.join(QLatin1Char('|'));
    }
    return l;
}

// What a row shows is what its record holds: both come from one report.
void verifyRowsShowTheirRecords(QTreeWidget *apTree)
{
    for (int n = 0; apTree && n < apTree->topLevelItemCount(); ++n) {
        const auto *p = static_cast<const tcSiteLocateItem *>(apTree->topLevelItem(n));
        const tpSiteData pData = p->record();
        // A failed check returns from this helper only. The test is marked as failed, but its
        // caller goes on.
        QVERIFY(pData);
        QCOMPARE(p->text(0), pData->mstrName.isEmpty() ? QStringLiteral("NoName") : pData->mstrName);
        QCOMPARE(p->text(2), pData->mstrIP);
        // The one port column holds the RTSP port when the record asks for it, else the HTTP port.
        QCOMPARE(p->text(3), QString::number(pData->mbShowRtspPort ? pData->mnRtspPort : pData->mnHttpPort));
        QCOMPARE(p->text(4), pData->mstrMAC.toUpper());
        // The column is in capitals, while macText() keeps the spelling of the record.
        QCOMPARE(p->macText(), pData->mstrMAC);
    }
}

// Keeps the offscreen dialogs off the network: the test plays every report itself.
class tcIdleLocator : public tcSpecificLocator
{
public:
    using tcSpecificLocator::tcSpecificLocator;
    void startLocate(int, int) override {}
};

// Emits the locator's own signal, so a played report takes the path of a found one. The row is
// there when the call returns, and the tests read the tree right after it. The first argument is
// "tank" for every record, so what sets a family apart here must come from the record itself.
void report(tcSiteLocateDlg &arDlg, const tpSiteData &apData)
{
    emit arDlg.locator()->sig_locateFoundSite(QStringLiteral("tank"), apData);
}

} // namespace

// Most tests build a dialog, play reports into it with report() and read the tree back. Those that
// start from the site editor arm whenModal() first, click "Site Locate", and let the callback play
// the reports and press Ok while the dialog is open. The creators set in initTestCase() and the
// locator given to ServerSiteDlg are static state shared by the tests, so a test that registers
// the editor's locator takes it away again at its end.
class tst_SiteLocateDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        registerSiteDataType();
        registerConnectionNodeTypes();
        registerTankNodeTypes();
        registerOnvifNodeTypes();
        // Every place gets an idle locator before the first dialog is built, since a dialog
        // creates its locators through these creators.
        for (int n = 0; n < tcSiteLocate::ePlaceCount; ++n)
            tcSiteLocate::setCreator(static_cast<tcSiteLocate::teLocatorPlace>(n),
                                     [](tcSiteLocate *p, bool) { return new tcIdleLocator(p); });
    }

    // Reports merge by equal MAC, else by equal address. A listed MAC at another address changes
    // only the row's stored address; a report without a MAC at any address the device was
    // reported at is that device.
    void merge_data()
    {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("expected");
        // The first report keeps the row: B arrives with the same MAC and address, and the name
        // stays A.
        QTest::newRow("same MAC, same address") << QStringList{"aa:01|10.0.0.5|A", "aa:01|10.0.0.5|B"}
                                                << QStringList{"A|10.0.0.5|AA:01|10.0.0.5"};
        QTest::newRow("same MAC, other address") << QStringList{"aa:01|10.0.0.5|A", "aa:01|10.0.0.6|A2"}
                                                 << QStringList{"A|10.0.0.5|AA:01|10.0.0.6"};
        // The stored address follows the latest report with the MAC, so it goes from .5 to .6 and
        // back to .5.
        QTest::newRow("same MAC, back again") << QStringList{"aa:01|10.0.0.5|A", "aa:01|10.0.0.6|A2", "aa:01|10.0.0.5|A"}
                                              << QStringList{"A|10.0.0.5|AA:01|10.0.0.5"};
        QTest::newRow("same MAC in capitals") << QStringList{"00:1a:2b:3c:4d:5e|10.0.0.5|A", "00:1A:2B:3C:4D:5E|10.0.0.5|B"}
                                              << QStringList{"A|10.0.0.5|00:1A:2B:3C:4D:5E|10.0.0.5"};
        // Colons, dots and hyphens are only notation: the three spellings are one MAC. The row
        // keeps the spelling of its first report and the stored address of the last, .6.
        QTest::newRow("same MAC, other separators") << QStringList{"00:1a:2b:3c:4d:5e|10.0.0.5|A", "001A.2B3C.4D5E|10.0.0.6|B", "00-1a-2b-3c-4d-5e|10.0.0.6|C"}
                                                    << QStringList{"A|10.0.0.5|00:1A:2B:3C:4D:5E|10.0.0.6"};
        // The third report has no MAC and comes from .5 while the stored address is .6, and the
        // last one comes from .6 when it is .5 again. Comparing with the stored address alone
        // would add rows B and C; the addresses reported earlier must count too.
        QTest::newRow("one MAC at two addresses, no MAC at either")
            << QStringList{"aa:01|10.0.0.5|A", "aa:01|10.0.0.6|A2", "|10.0.0.5|B", "aa:01|10.0.0.5|A", "|10.0.0.6|C"}
            << QStringList{"A|10.0.0.5|AA:01|10.0.0.5"};
        // A report without a MAC adds nothing to a row that has one: name and MAC stay.
        QTest::newRow("no MAC at a listed address") << QStringList{"aa:01|10.0.0.5|A", "|10.0.0.5|B"}
                                                    << QStringList{"A|10.0.0.5|AA:01|10.0.0.5"};
        QTest::newRow("no MAC, address a prefix of another")
            << QStringList{"|10.0.0.10|A", "|10.0.0.1|B"} << QStringList{"A|10.0.0.10||10.0.0.10", "B|10.0.0.1||10.0.0.1"};
        // The other way round from the case above: the row without a MAC gives way to the fuller
        // report, so name, MAC and record become those of B.
        QTest::newRow("MAC takes over its address") << QStringList{"|10.0.0.1|A", "bb:02|10.0.0.1|B"}
                                                    << QStringList{"B|10.0.0.1|BB:02|10.0.0.1"};
        QTest::newRow("MAC at an address prefix") << QStringList{"|10.0.0.10|A", "bb:02|10.0.0.1|B"}
                                                  << QStringList{"A|10.0.0.10||10.0.0.10", "B|10.0.0.1|BB:02|10.0.0.1"};
        // One row is left. A has nothing to be recognised by and gets no lasting row, while a MAC
        // alone is enough for B, whose two address fields stay empty.
        QTest::newRow("neither MAC nor address") << QStringList{"||A", "aa:01||B"} << QStringList{"B||AA:01|"};
        QTest::newRow("empty name") << QStringList{"cc:03|10.0.0.7|"} << QStringList{"NoName|10.0.0.7|CC:03|10.0.0.7"};
    }
    void merge()
    {
        QFETCH(QStringList, reports);
        QFETCH(QStringList, expected);
        tcSiteLocateDlg dlg(nullptr, false);
        // In this mode the tree does not exist until a report needs it, so code that runs before
        // that must cope with null.
        QVERIFY(!dlg.tree());
        for (const QString &s : qAsConst(reports))
            report(dlg, record(s));
        QCOMPARE(rows(dlg.tree()), expected);
        verifyRowsShowTheirRecords(dlg.tree());
    }

    // A camera that the ONSIP and the multicast DNS locators report at two addresses with one MAC,
    // and ONVIF at both without one, in the order they come: one row, and the editor gets the
    // device that row shows.
    void oneMacTwoAddressesFillsEditor()
    {
        // Declared before the editor, so it is also destroyed after it.
        tcTestSettingsDb db;
        db.open();
        registerSiteLocate();
        auto onsip = record(QStringLiteral("00:1a:2b:3c:4d:5e|192.168.7.25|OnsipLobby|IP Camera"));
        onsip->msModelType = QStringLiteral("ONSIP");
        onsip->msModelName = QStringLiteral("ONSIP");
        // The two ports differ from those of the mDNS record, so the port found in the editor at
        // the end tells which record was handed over.
        onsip->mnHttpPort = 8080;
        onsip->mnRtspPort = 4464;
        onsip->mbShowRtspPort = true;
        auto mdns = record(QStringLiteral("00:1A:2B:3C:4D:5E|192.168.7.26|lobbycam|IP Camera"));
        // record() fills in "tank", which would make this a recorder family's device; the report
        // names no family.
        mdns->msModelType.clear();
        mdns->msModelName = QStringLiteral("Cam9");
        mdns->mnRtspPort = 554;
        mdns->mbShowRtspPort = true;
        auto onvif = [](const char *apAddress) {
            auto p = record(QStringLiteral("|%1|Lobby|Tarvo 2.0/Onvif Camera").arg(QLatin1String(apAddress)));
            p->msModelType.clear();
            return p;
        };
        ServerSiteDlg editor(QJsonObject(), nullptr, {}, kDeviceInfo);
        auto *ui = editor.form();
        QStringList lRows;
        // The callback has to be set before the click on the button, because the click does not
        // return until the dialog is closed, and the callback is what closes it.
        whenModal<tcSiteLocateDlg>([&](tcSiteLocateDlg *pDlg) {
            // Each round stores .25 from the first report and then .26 from the second. The ONVIF
            // report comes from .26 in even rounds and from .25 in odd ones, so it meets both the
            // stored address and an earlier one. After the last round .26 is stored, and the ONVIF
            // report from .25 does not change it.
            for (int n = 0; n < 4; ++n) {
                report(*pDlg, onsip);
                report(*pDlg, mdns);
                report(*pDlg, onvif(n % 2 ? "192.168.7.25" : "192.168.7.26"));
            }
            // Copied out while the dialog is open and compared after it has closed, where a
            // failure ends the test function and not just the callback.
            lRows = rows(pDlg->tree());
            verifyRowsShowTheirRecords(pDlg->tree());
            pDlg->tree()->setCurrentItem(pDlg->tree()->topLevelItem(0));
            pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(ui->btnSiteLocate, Qt::LeftButton);
        // The locator is static and would otherwise still be set in the tests that follow.
        ServerSiteDlg::setLocator(nullptr);
        QCOMPARE(lRows, QStringList{"OnsipLobby|192.168.7.25|00:1A:2B:3C:4D:5E|192.168.7.26"});
        QCOMPARE(ui->edtSiteName->text(), QStringLiteral("OnsipLobby"));
        // The editor gets the address of the record that the row shows, .25, not the stored .26;
        // name and port come from the same record.
        QCOMPARE(ui->frmIPAddr->text(), QStringLiteral("192.168.7.25"));
        QCOMPARE(ui->spnVidPort->value(), 4464);
    }

    // Many devices answering every probe: one row each.
    void manyReports()
    {
        tcSiteLocateDlg dlg(nullptr, true);
        // The second round repeats the 2000 devices of the first and must add no row. The pair n /
        // 256 and n % 256 is different for each n: 1999 gives 7 and 207, so MAC and address both
        // end in those two numbers.
        for (int nRound = 0; nRound < 2; ++nRound)
            for (int n = 0; n < 2000; ++n)
                report(dlg, record(QStringLiteral("0e:4b:93:00:%1:%2|10.1.%1.%2|D|IP Camera").arg(n / 256).arg(n % 256)));
        QCOMPARE(dlg.tree()->topLevelItemCount(), 2000);
    }

    void columnsAndRoles()
    {
        tcSiteLocateDlg dlg(nullptr, true);
        // No name and no model name are given, which leads to the two substitute texts checked
        // below.
        auto pCamera = record(QStringLiteral("0e:4b:93:00:00:01|10.0.0.9||ip camera"));
        pCamera->mnRtspPort = 554;
        pCamera->mbShowRtspPort = true;
        report(dlg, pCamera);
        QCOMPARE(dlg.tree()->columnCount(), 6);
        QCOMPARE(dlg.tree()->headerItem()->text(5), QStringLiteral("Status"));
        const QTreeWidgetItem *p = dlg.tree()->topLevelItem(0);
        QCOMPARE(p->text(0), QStringLiteral("NoName"));
        QCOMPARE(p->text(1), QStringLiteral("Unknown"));
        QCOMPARE(p->text(3), QStringLiteral("554"));
        QCOMPARE(p->text(4), QStringLiteral("0E:4B:93:00:00:01"));
        // 256 is Qt::UserRole. The roles from there on carry the record as the same shared
        // pointer, then the MAC as it was reported, not in the capitals of column 4, then the
        // address.
        QCOMPARE(p->data(0, 256).value<tpSiteData>(), pCamera);
        QCOMPARE(p->data(0, 257).toString(), QStringLiteral("0e:4b:93:00:00:01"));
        QCOMPARE(p->data(0, 258).toString(), QStringLiteral("10.0.0.9"));
        QCOMPARE(p->data(0, 259).toBool(), true);
    }

    void sortOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("smaller");
        QTest::addColumn<QString>("larger");
        QTest::newRow("address as number") << 2 << "10.0.0.9" << "10.0.0.10";
        QTest::newRow("address octets") << 2 << "9.255.255.255" << "10.0.0.0";
        QTest::newRow("not an address: text") << 2 << "10.0.0.10" << "host";
        QTest::newRow("port as integer") << 3 << "554" << "8000";
        // As text "1" would come before "x"; as a number "x" is 0 and comes first.
        QTest::newRow("port, no number counts 0") << 3 << "x" << "1";
        // Names compare by character code, so the capital B (66) precedes a (97). An order that
        // ignores case would reverse them.
        QTest::newRow("name as text") << 0 << "B" << "a";
    }
    void sortOrder()
    {
        QFETCH(int, column);
        QFETCH(QString, smaller);
        QFETCH(QString, larger);
        QTreeWidget tree;
        tree.setColumnCount(5);
        auto *pA = new tcSiteLocateItem(&tree);
        auto *pB = new tcSiteLocateItem(&tree);
        // A sort key kept from this first text would show: in the row with "x" and "1", a leftover
        // 999 would be larger than 1.
        pA->setText(column, QStringLiteral("999"));
        pA->setText(column, smaller); // sorted by the text it has now
        pB->setText(column, larger);
        // operator< is given no column, so the items take it from the tree, and this call has to
        // come before the comparisons.
        tree.sortByColumn(column, Qt::AscendingOrder);
        QVERIFY(*pA < *pB);
        // Checked both ways, since a comparison that returns true for every pair would pass the
        // first check.
        QVERIFY(!(*pB < *pA));
        // Texts given to the constructor, and a plain row of the list, sort alike.
        QStringList lSmaller = QVector<QString>(5).toList();
        QStringList lLarger = lSmaller;
        // The list already has five empty entries, so an index of 0, 2 or 3 exists; assigning past
        // the end of a QStringList is not allowed.
        lSmaller[column] = smaller;
        lLarger[column] = larger;
        const auto *pFromList = new tcSiteLocateItem(&tree, lSmaller);
        const auto *pPlain = new QTreeWidgetItem(&tree, lLarger);
        QVERIFY(*pFromList < *pB);
        // The right side is a plain QTreeWidgetItem, so the comparison may not count on its
        // partner being a tcSiteLocateItem.
        QVERIFY(*pFromList < *pPlain);
        QVERIFY(!(*pB < *pFromList));
    }

    // The search ends on the fourth tick: list sorted by model, every row counted, Refresh enabled.
    void searchEndsAndRefresh()
    {
        tcSiteLocateDlg dlg(nullptr, true);
        auto *pRefresh = dlg.findChild<QPushButton *>(QStringLiteral("pushButton_refresh"));
        auto *pLabel = dlg.findChild<QLabel *>(QStringLiteral("label_progress"));
        // Refresh stays disabled while a search runs, so its state is the sign that the search has
        // ended.
        QVERIFY(!pRefresh->isEnabled());
        // Reported first but with the later model name. Until the search ends the list is in order
        // of arrival, so this recorder is row 0 below, and sorting by model then puts AA there.
        auto pB = record(QStringLiteral("0e:4b:93:00:00:02|10.0.0.2|Two"));
        pB->msModelName = QStringLiteral("ZZ");
        auto pA = record(QStringLiteral("0e:4b:93:00:00:03|10.0.0.3|Three|IP Camera"));
        pA->msModelName = QStringLiteral("AA");
        report(dlg, pB);
        report(dlg, pA);
        QVERIFY(dlg.tree()->topLevelItem(0)->isHidden()); // a recorder, hidden in bulk mode
        QTRY_VERIFY_WITH_TIMEOUT(pRefresh->isEnabled(), 30000);
        // The hidden recorder is counted too, so the number may be larger than the number of rows
        // in view.
        QCOMPARE(pLabel->text(), QStringLiteral("Sites found (2)"));
        QCOMPARE(dlg.tree()->topLevelItem(0)->text(1), QStringLiteral("AA"));
        // Refresh empties the list and starts a new search. The idle locators report nothing by
        // themselves, so this one ends with 0.
        QTest::mouseClick(pRefresh, Qt::LeftButton);
        QCOMPARE(dlg.tree()->topLevelItemCount(), 0);
        QCOMPARE(pLabel->text(), QStringLiteral("Locating sites, please wait..."));
        QTRY_VERIFY_WITH_TIMEOUT(pRefresh->isEnabled(), 30000);
        QCOMPARE(pLabel->text(), QStringLiteral("Sites found (0)"));
    }

    void pickModeSelection()
    {
        // Message boxes end up in this recorder, so accept() returns and their texts can be
        // checked.
        tcBoxRecorder boxes;
        tcSiteLocateDlg dlg(nullptr, false);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Site Locate"));
        QCOMPARE(dlg.size(), QSize(640, 500));
        QVERIFY(dlg.findChild<QWidget *>(QStringLiteral("wgtPasswords"))->isHidden());
        // The dialog must be shown first, or isVisible() below could not tell that a refused
        // accept() left it open.
        dlg.show();
        // Nothing has been reported, so accept() runs here without a tree.
        dlg.accept();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("No site selected"));
        QVERIFY(dlg.isVisible());

        report(dlg, record(QStringLiteral("aa:01|10.0.0.5|Door")));
        // A plain row carries no record. It is the only way here to select something that has no
        // site data, and the message takes its name from column 0.
        auto *pOdd = new QTreeWidgetItem(dlg.tree(), QStringList{QStringLiteral("Odd")});
        dlg.tree()->setCurrentItem(pOdd);
        dlg.accept();
        QCOMPARE(boxes.seen.at(1).strText, QStringLiteral("No site data for Odd"));
        QVERIFY(dlg.isVisible());

        dlg.tree()->setCurrentItem(dlg.tree()->topLevelItem(0));
        // In pick mode a double click accepts the current row, just as Ok would; in bulk mode it
        // does not end the dialog.
        dlg.slot_tree_doubleClicked(dlg.tree()->currentIndex());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.selectedSite()->mstrName, QStringLiteral("Door"));
    }

    // Bulk mode: recorders hidden until shown; only selected shown rows go to a tool, marked "---".
    void bulkModeHandOff()
    {
        tcBoxRecorder boxes;
        tcSiteLocateDlg dlg(nullptr, true);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Bulk Updates"));
        QVERIFY(dlg.findChild<QDialogButtonBox *>()->isHidden());
        // One row of each kind: the camera is in view at once, the recorder, by the default node
        // type of record(), is hidden.
        report(dlg, record(QStringLiteral("0e:4b:93:00:00:01|10.0.0.1|Cam|IP Camera")));
        report(dlg, record(QStringLiteral("0e:4b:93:00:00:02|10.0.0.2|Rec")));
        QTreeWidget *pTree = dlg.tree();
        QVERIFY(!pTree->topLevelItem(0)->isHidden());
        QVERIFY(pTree->topLevelItem(1)->isHidden());
        auto *pShowRecorders = dlg.findChild<QCheckBox *>(QStringLiteral("chkShowRecorders"));
        // The box acts on rows already in the list, not just on later reports.
        pShowRecorders->setChecked(true);
        QVERIFY(!pTree->topLevelItem(1)->isHidden());

        auto *pSelect = dlg.findChild<QPushButton *>(QStringLiteral("btnSelect"));
        QTest::mouseClick(pSelect, Qt::LeftButton);
        QCOMPARE(pSelect->text(), QStringLiteral("Deselect All"));
        QCOMPARE(pTree->selectedItems().size(), 2);
        // Hiding a row does not deselect it, so the hand-off has to look at both states. This row
        // would otherwise reach the tool although the user cannot see it.
        pShowRecorders->setChecked(false);
        QVERIFY(pTree->topLevelItem(1)->isHidden());
        QVERIFY(pTree->topLevelItem(1)->isSelected()); // selected but hidden

        dlg.slot_tree_doubleClicked(pTree->model()->index(0, 0));
        // 0 is the result of a dialog that has not been accepted.
        QCOMPARE(dlg.result(), 0);

        QStringList lStatusInTool;
        // The status is read while the tool is open, because the mark may not outlast it.
        whenModal<tcPWUpdateDlg>([&](tcPWUpdateDlg *) {
            lStatusInTool << pTree->topLevelItem(0)->text(5) << pTree->topLevelItem(1)->text(5);
        });
        QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btnUpdatePasswords")), Qt::LeftButton);
        // The camera is marked; the recorder, selected but hidden, was left out and has no status.
        QCOMPARE(lStatusInTool, (QStringList{"---", ""}));

        // The button reads "Deselect All" at this point, so the same click that selected now
        // clears the selection.
        QTest::mouseClick(pSelect, Qt::LeftButton);
        QVERIFY(!pTree->topLevelItem(0)->isSelected());
        QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btnUpdatePasswords")), Qt::LeftButton);
        QCOMPARE(pTree->topLevelItem(0)->text(5), QString()); // nothing chosen: no tool opened
    }

    // What each family's record puts into the site editor.
    void editorFilled_data()
    {
        // An empty modelShown, a web port of 0 and a video port of -1 mean that the value is not
        // checked for that row.
        QTest::addColumn<QString>("nodeType");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("modelShown");
        QTest::addColumn<int>("web");
        QTest::addColumn<int>("video");
        QTest::newRow("tank recorder") << "DVR / NVR" << "tank" << "Tank Q" << "DVR / NVR" << "Tank Q" << 8080 << 6036;
        // Each record comes with the ports 8080 and 6036. A web port of 80 here therefore shows
        // that the reported 8080 was not taken over, unlike for the recorder above.
        QTest::newRow("tank camera") << "IP Camera" << "tank" << "IPC" << "IP Camera" << "" << 80 << 6036;
        // The model name in the record is not one that the editor lists; the editor shows "Eric
        // 16", the one eric model in kDeviceInfo.
        QTest::newRow("eric") << "DVR / NVR" << "eric" << "QRXA" << "DVR / NVR" << "Eric 16" << 0 << 6036;
        QTest::newRow("ONSIP") << "IP Camera" << "ONSIP" << "ONSIP" << "IP Camera" << "" << 80 << 6036;
        QTest::newRow("ONSIPM") << "IP Camera" << "" << "X2" << "IP Camera" << "" << 80 << 6036;
        QTest::newRow("ONVIF") << "Tarvo 2.0/Onvif Camera" << "" << "HW1" << "Tarvo 2.0/Onvif Camera" << "" << 8080 << -1;
    }
    void editorFilled()
    {
        QFETCH(QString, nodeType);
        QFETCH(QString, family);
        QFETCH(QString, model);
        QFETCH(QString, type);
        QFETCH(QString, modelShown);
        QFETCH(int, web);
        QFETCH(int, video);
        tcTestSettingsDb db;
        db.open();
        tcBoxRecorder boxes;
        // Filled by hand and not by record(), which would set port 80 and the family "tank".
        auto p = tpSiteData::create();
        p->mstrName = QStringLiteral("Found");
        p->msNodeType = nodeType;
        p->msModelType = family;
        p->msModelName = model;
        p->mstrIP = QStringLiteral("10.9.8.7");
        p->mnHttpPort = 8080;
        p->mnRtspPort = 6036;
        ServerSiteDlg editor(QJsonObject(), nullptr, {}, kDeviceInfo);
        // Goes straight to the editor, so this test covers the conversion of a record without a
        // dialog or a locator.
        editor.applyLocatedSite(locatedSiteFrom(p));
        auto *ui = editor.form();
        // Filling the editor must not raise a message box for any of the families.
        QCOMPARE(boxes.titles(), QString());
        QCOMPARE(editor.typeText(), type);
        QCOMPARE(ui->edtSiteName->text(), QStringLiteral("Found"));
        QCOMPARE(ui->frmIPAddr->text(), QStringLiteral("10.9.8.7"));
        if (!modelShown.isEmpty())
            QCOMPARE(ui->cmbModel->currentText(), modelShown);
        if (web)
            QCOMPARE(ui->spnWebPort->value(), web);
        if (video > 0)
            QCOMPARE(ui->spnVidPort->value(), video);
    }

    // The registered locator: the editor's "Site Locate" opens the dialog and a picked row fills it.
    void editorThroughDialog()
    {
        tcTestSettingsDb db;
        db.open();
        registerSiteLocate();
        ServerSiteDlg editor(QJsonObject(), nullptr, {}, kDeviceInfo);
        auto *ui = editor.form();
        QVERIFY(ui->btnSiteLocate->isEnabled());
        whenModal<tcSiteLocateDlg>([](tcSiteLocateDlg *pDlg) {
            // The 8 in the name has no say in the model: the editor shows "Eric 16" for this
            // family and model name.
            auto p = record(QStringLiteral("0e:4b:93:12:34:56|10.0.0.70|NV-QRXA 8|DVR / NVR"));
            p->msModelType = QStringLiteral("eric");
            p->msModelName = QStringLiteral("QRXA");
            p->mnRtspPort = 8554;
            p->mbShowRtspPort = true;
            report(*pDlg, p);
            pDlg->tree()->setCurrentItem(pDlg->tree()->topLevelItem(0));
            pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(ui->btnSiteLocate, Qt::LeftButton);
        ServerSiteDlg::setLocator(nullptr);
        QCOMPARE(ui->edtSiteName->text(), QStringLiteral("NV-QRXA 8"));
        QCOMPARE(editor.typeText(), QStringLiteral("DVR / NVR"));
        QCOMPARE(ui->cmbModel->currentText(), QStringLiteral("Eric 16"));
        QCOMPARE(ui->frmIPAddr->text(), QStringLiteral("10.0.0.70"));
        QCOMPARE(ui->spnVidPort->value(), 8554);
    }

private:
    // The device list given to the editors. The model names that the tests expect in the combo box
    // must be listed here under their family.
    const QByteArray kDeviceInfo = R"({"recorders":[
 {"type":"eric","models":[{"name":"Eric 16"}]},
 {"type":"tank","models":[{"name":"Tank Q"}]}]})";
};

// The class with Q_OBJECT stands in a .cpp file, so the moc output has to be included below it.
QTEST_MAIN(tst_SiteLocateDlg)
#include "tst_sitelocatedlg.moc"
