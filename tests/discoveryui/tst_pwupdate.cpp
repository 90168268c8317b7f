// The password tool: bodies byte for byte, answers read, the form's checks, and
// runs against lighttpd's real Digest and the fake devices of tests/peers/pw_device_peer.py.
#include "peerskip.h"
#include <QtTest>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTcpServer>
#include <QTreeWidget>

#include "boxrecorder.h"
#include "bulkrows.h"
#include "lighttpdpeer.h"
#include "peerprocess.h"
#include "pwupdatedlg.h"
#include "pwupdaterequest.h"
#include "sitelocateitem.h"

namespace {

// Compared byte for byte, so the runs of blanks between the elements count. %1 takes the user name
// as plain text, %2 the new password in Base64.
const QByteArray kUserBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><config version=\"1.7\" xmlns=\"http://www.corvalisten.example/ver10/tankdevice\">"
    " <types>  <userType>   <enum>administrator</enum>   <enum>advance</enum>   <enum>normal</enum>  </userType> </types>"
    " <user type=\"list\" maxCount=\"16\">  <itemType>   <userType type=\"userType\" />   <userName type=\"string\" maxLen=\"15\" />"
    "   <password type=\"string\" maxLen=\"63\" />  </itemType>  <item>   <userName type=\"string\" maxLen=\"15\"><![CDATA[%1]]></userName>"
    "   <password type=\"string\" maxLen=\"63\"><![CDATA[%2]]></password>  </item> </user></config>";
// Here both markers take Base64: %1 the old password, %2 the new one.
const QByteArray kPasswordBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><config version=\"1.0\"> xmlns=\"http://www.corvalisten.example/ver10/tankdevice\""
    " <userPassword>  <oldPassword><![CDATA[%1]]></oldPassword>  <password><![CDATA[%2]]></password> </userPassword></config>";

// Fills both markers with one two-argument arg() call. Two chained calls would also replace a %2
// that came in with aab1, as in the name "a]]>b%2" tested in bodies().
QByteArray filled(QByteArray aabTemplate, const QByteArray &aab1, const QByteArray &aab2)
{
    return QString::fromUtf8(aabTemplate).arg(QString::fromUtf8(aab1), QString::fromUtf8(aab2)).toUtf8();
}

// Rows of devices on 127.0.0.1 at the given ports.
struct tsRows : tsBulkRows
{
    explicit tsRows(const QList<quint16> &alPorts) : tsBulkRows(records(alPorts)) {}
    // Static, because its result is passed to the base class constructor, before the tsRows object
    // is complete.
    static QList<tpSiteData> records(const QList<quint16> &alPorts)
    {
        QList<tpSiteData> l;
        for (quint16 nPort : alPorts) {
            auto p = tpSiteData::create();
            p->mstrIP = QStringLiteral("127.0.0.1");
            p->mnHttpPort = nPort;
            l << p;
        }
        return l;
    }
};

// Starts the fake devices (tests/peers/pw_device_peer.py) and returns their ports.
QList<quint16> startFakes(tcPeerProcess &arPeer, const QTemporaryDir &aDir, const QJsonArray &aDevices)
{
    // The configuration and the devices' log share aDir, so the directory has to outlive the peer
    // process.
    QFile cfg(aDir.filePath(QStringLiteral("cfg.json")));
    if (!cfg.open(QIODevice::WriteOnly))
        return {};
    cfg.write(QJsonDocument(QJsonObject{{"log", aDir.filePath(QStringLiteral("log"))}, {"devices", aDevices}}).toJson());
    // Closing flushes the buffered text to disk before the Python process starts and reads it.
    cfg.close();
    QList<quint16> lPorts;
    // The ready text holds the ports separated by blanks. Tests rely on their order being that of
    // aDevices. If the file can't be opened or the process doesn't start, the list is empty, which
    // callers notice by comparing its size.
    if (arPeer.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/pw_device_peer.py"), cfg.fileName()}, QStringLiteral("PORTS ")))
        for (const QString &s : arPeer.readyText().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            lPorts << s.toUShort();
    return lPorts;
}

// Tests fill this by position, so the order of the members matters: administrator name and
// password, then user, old, new and confirmation. The rows of validation_data() use the same
// order.
struct tsForm
{
    QString adminUser = QStringLiteral("admin"), adminPass, user, oldPass, newPass, confirm;
};

void fill(tcPWUpdateDlg &arDlg, const tsForm &aForm)
{
    // Finds the fields by object name, so renaming one in the dialog means renaming it here too.
    auto set = [&](const char *apName, const QString &astrText) {
        arDlg.findChild<QLineEdit *>(QLatin1String(apName))->setText(astrText);
    };
    set("edtAdminUser", aForm.adminUser);
    set("edtAdminPass", aForm.adminPass);
    set("edtUserName", aForm.user);
    set("edtOldPassword", aForm.oldPass);
    set("edtNewPassword", aForm.newPass);
    set("edtConfirmPassword", aForm.confirm);
}

// Fills, confirms and waits for the run's end.
void run(tcPWUpdateDlg &arDlg, const tsForm &aForm)
{
    // Filled again for each run, because the dialog empties password fields after a run, as
    // realDigest() checks for the old password.
    fill(arDlg, aForm);
    auto *pUpdate = arDlg.findChild<QPushButton *>(QStringLiteral("btnUpdate"));
    // The question that follows the click is answered by the caller's tcBoxRecorder, which must
    // exist by now.
    QTest::mouseClick(pUpdate, Qt::LeftButton);
    // The click returns while the run is still going on. For a second run on the same dialog, the
    // button must have dropped its earlier "Done" by then, or this wait would end at once with old
    // results.
    QTRY_COMPARE_WITH_TIMEOUT(pUpdate->text(), QStringLiteral("Done"), 120000);
}

QString result(tcPWUpdateDlg &arDlg)
{
    return arDlg.findChild<QLabel *>(QStringLiteral("lblResults"))->text();
}

} // namespace

// The tests climb from the request bodies and the answer check, over the form's own checks, to
// whole runs against servers on 127.0.0.1. In each of them the rows are declared before the
// dialog, which works on a pointer to their items and writes the status texts into them. The
// message box recorder also comes before the dialog's first click, since it supplies the answers.
class tst_PWUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        registerSiteDataType();
    }

    void bodies()
    {
        // The builders take passwords already encoded: bmV3 is "new" and b2xk is "old". Only the
        // user name needs protection against a CDATA end.
        QCOMPARE(tnPWUpdate::userBody(QStringLiteral("bob smith"), QStringLiteral("bmV3")),
                 filled(kUserBody, "bob smith", "bmV3"));
        QCOMPARE(tnPWUpdate::passwordBody(QStringLiteral("b2xk"), QStringLiteral("bmV3")),
                 filled(kPasswordBody, "b2xk", "bmV3"));
        // A name holding the CDATA end goes into two sections; %2 in a name is not filled in.
        QCOMPARE(tnPWUpdate::userBody(QStringLiteral("a]]>b%2"), QStringLiteral("cA==")),
                 filled(kUserBody, "a]]]]><![CDATA[>b%2", "cA=="));
    }

    // The word counts only as a quoted value, in any letter case and under any attribute name the
    // rows try; the same word as element text doesn't.
    void successBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::newRow("attribute") << QByteArray("<response status=\"success\"/>") << true;
        QTest::newRow("letter case") << QByteArray("<r s=\"SuCCess\"/>") << true;
        QTest::newRow("element text") << QByteArray("<status>success</status>") << false;
        // QByteArrayLiteral keeps the bytes behind the zero. A QByteArray built from the plain
        // string would end at "<r/>", and the row would no longer test that the search stops
        // there.
        QTest::newRow("after a zero byte") << QByteArrayLiteral("<r/>\0 s=\"success\"") << false;
        QTest::newRow("failed") << QByteArray("<response status=\"failed\"/>") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void successBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QCOMPARE(tnPWUpdate::isSuccessBody(body), success);
    }

    // Each row breaks one rule and keeps the other fields valid, so that the message and the
    // focused field point to that rule alone.
    void validation_data()
    {
        QTest::addColumn<QStringList>("fields"); // admin user, admin pw, user, old, new, confirm
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("focus");
        QTest::newRow("admin user") << QStringList{" ", "a", "u", "o", "n", "n"} << "Please enter a user name with administrator access." << "edtAdminUser";
        QTest::newRow("admin password blank") << QStringList{"admin", "  ", "u", "o", "n", "n"} << "Please enter the password for the admin user." << "edtAdminPass";
        QTest::newRow("user") << QStringList{"admin", "a", "", "o", "n", "n"} << "Please enter a user name." << "edtUserName";
        QTest::newRow("current") << QStringList{"admin", "a", "u", "", "n", "n"} << "Please enter the current password." << "edtOldPassword";
        // New password and confirmation are the same blank, so they match and only the check for a
        // blank password can refuse them.
        QTest::newRow("new") << QStringList{"admin", "a", "u", "o", " ", " "} << "Please enter a new password." << "edtNewPassword";
        QTest::newRow("same") << QStringList{"admin", "a", "u", "o", "o", "o"} << "The new password must not be the same as the old password." << "edtNewPassword";
        QTest::newRow("no confirmation") << QStringList{"admin", "a", "u", "o", "n", ""} << "Passwords do not match." << "edtConfirmPassword";
        // A password of blanks alone counts as missing, but otherwise blanks are compared as
        // typed: "n " differs from "n".
        QTest::newRow("blanks count in passwords") << QStringList{"admin", "a", "u", "o", "n ", "n"} << "Passwords do not match." << "edtConfirmPassword";
    }
    void validation()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, text);
        QFETCH(QString, focus);
        // The dialog needs a row to work on, but port 1 is never contacted, because the form is
        // refused first.
        tsRows rows({1});
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcPWUpdateDlg dlg(nullptr, &rows.items);
        fill(dlg, {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
        dlg.slot_updateClicked();
        // Exactly one box: the complaint, without the question that comes before a run.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).strText, text);
        // focusWidget() names the child that last asked for the focus, even though this dialog is
        // never shown.
        QCOMPARE(dlg.focusWidget()->objectName(), focus);
        // The text is still "Update", so no run was started.
        QCOMPARE(dlg.findChild<QPushButton *>(QStringLiteral("btnUpdate"))->text(), QStringLiteral("Update"));
    }

    void showPasswords()
    {
        tsRows rows({1});
        tcPWUpdateDlg dlg(nullptr, &rows.items);
        dlg.findChild<QCheckBox *>(QStringLiteral("chkShowPasswords"))->setChecked(true);
        for (const char *p : {"edtAdminPass", "edtOldPassword", "edtNewPassword"})
            QCOMPARE(dlg.findChild<QLineEdit *>(QLatin1String(p))->echoMode(), QLineEdit::Normal);
        // The confirmation stays masked when the other three are shown.
        QCOMPARE(dlg.findChild<QLineEdit *>(QStringLiteral("edtConfirmPassword"))->echoMode(), QLineEdit::Password);
    }

    // lighttpd's Digest, an account per path, a CGI that wants the exact bodies.
    void realDigest()
    {
        if (!tcLighttpdPeer::available())
            CQ_SKIP_PEER("lighttpd with its CGI module is not installed");
        tcLighttpdPeer peer;
        const quint16 nPort = peer.addListener(tcLighttpdPeer::eAuthDigest);
        // The leading and the doubled blank make the login fail if the dialog trims or simplifies
        // passwords.
        peer.setUser(QStringLiteral("admin"), QStringLiteral(" admin  pw"));
        peer.addUser(QStringLiteral("bob smith"), QStringLiteral("old pw"));
        // Each path accepts a single account, so a run passes only if the first request logs in as
        // the administrator and the second as the user whose password changes.
        peer.requireUser(QStringLiteral("/ModifyIntegrateUser"), QStringLiteral("admin"));
        peer.requireUser(QStringLiteral("/ModifyPassword"), QStringLiteral("bob smith"));
        // The blank in front of "new pw" is encoded with it, so trimming the new password would
        // change the expected bodies.
        const QByteArray old64 = QByteArray("old pw").toBase64(), new64 = QByteArray(" new pw").toBase64();
        QVERIFY(peer.writeState(QStringLiteral("expectModifyIntegrateUser"), filled(kUserBody, "bob smith", new64)));
        QVERIFY(peer.writeState(QStringLiteral("expectModifyPassword"), filled(kPasswordBody, old64, new64)));
        QVERIFY2(peer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/pw_update_cgi.py")), peer.output().constData());
        tcBoxRecorder boxes(QMessageBox::Yes);

        // Both requests pass (user name simplified, passwords as typed).
        tsRows rows({nPort});
        tcPWUpdateDlg dlg(nullptr, &rows.items);
        // The names are simplified before use, " bob   smith " to "bob smith", while the passwords
        // must arrive exactly as typed here.
        const tsForm form{QStringLiteral(" admin "), QStringLiteral(" admin  pw"), QStringLiteral(" bob   smith "),
                          QStringLiteral("old pw"), QStringLiteral(" new pw"), QStringLiteral(" new pw")};
        run(dlg, form);
        QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("Are you sure you want to change the password for the selected site?"));
        QCOMPARE(rows.status(), QStringList{"Success"});
        QCOMPARE(result(dlg), QStringLiteral("1 site(s) successfully updated."));
        QFile bodies(peer.stateDir() + QStringLiteral("/bodies.log"));
        QVERIFY(bodies.open(QIODevice::ReadOnly));
        // Trimmed, because the newline at the end of the log would otherwise give an empty third
        // entry.
        const QList<QByteArray> lLog = bodies.readAll().trimmed().split('\n');
        // Two entries, though Digest needs a first try without credentials: the server answers
        // that one itself, before the CGI runs.
        QCOMPARE(lLog.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lLog.at(0)).object().value("user").toString(), QStringLiteral("admin"));
        QCOMPARE(QJsonDocument::fromJson(lLog.at(1)).object().value("user").toString(), QStringLiteral("bob smith"));
        QVERIFY(dlg.findChild<QLineEdit *>(QStringLiteral("edtOldPassword"))->text().isEmpty());

        // Only the first request succeeds: still one success. Then wrong passwords: "Login Failed".
        QVERIFY(peer.writeState(QStringLiteral("failModifyPassword"), "1"));
        run(dlg, form);
        QCOMPARE(rows.status(), QStringList{"Success"});
        QCOMPARE(result(dlg), QStringLiteral("1 site(s) successfully updated."));
        // The flag for the second request is still set from the run before, so now both requests
        // fail and the row turns to "Failed".
        QVERIFY(peer.writeState(QStringLiteral("failModifyIntegrateUser"), "1"));
        run(dlg, form);
        QCOMPARE(rows.status(), QStringList{"Failed"});
        QCOMPARE(result(dlg), QStringLiteral("0 site(s) successfully updated."));
        tsForm wrong = form;
        // Both logins are wrong, the administrator's and the user's, so neither of the two
        // requests can rescue the row.
        wrong.adminPass = wrong.oldPass = QStringLiteral("admin pw"); // what simplifying would send
        // Still has to differ from the old password and match the confirmation, or the form would
        // refuse it before any login.
        wrong.newPass = wrong.confirm = QStringLiteral("x");
        run(dlg, wrong);
        QCOMPARE(rows.status(), QStringList{"Login Failed"});
    }

    // The fake devices: each challenge form, refusals, silence, bad answers; one run, in order.
    void fakeDevices()
    {
        // Declared before the peer and so destroyed after it, since the devices write their log
        // here until they end.
        QTemporaryDir dir;
        const QString strLog = dir.filePath(QStringLiteral("log"));
        // The position in this list is the index into lPorts, the status list and the log checks
        // below: 1 is "basicdigest", 4 "bare", 6 "twice", 7 "other". A new mode in the middle
        // shifts them all.
        const QStringList lModes{"basic", "basicdigest", "quoted", "authversion", "bare", "hugechallenge",
                                 "twice", "other", "silent", "open", "big", "cut"};
        QJsonArray devices;
        for (const QString &m : lModes)
            devices << QJsonObject{{"mode", m}, {"user", "admin"}, {"password", "adm pw"},
                                   {"answer", m == "open" ? "failed" : "success"}};
        tcPeerProcess peer;
        QList<quint16> lPorts = startFakes(peer, dir, devices);
        QCOMPARE(lPorts.size(), lModes.size());
        // Listening briefly yields a free port. Once closed, nothing answers there, which gives
        // the thirteenth row its "Network Error".
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        lPorts << closed.serverPort();
        closed.close(); // refuses connections from now on

        tcPWUpdateDlg::setRequestTimeout(5000); // the silent device; the others answer well within it on a loaded machine
        tsRows rows(lPorts);
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcPWUpdateDlg dlg(nullptr, &rows.items);
        run(dlg, {QStringLiteral("admin"), QStringLiteral("adm pw"), QStringLiteral("bob"), QStringLiteral("o"),
                  QStringLiteral("n"), QStringLiteral("n")});
        // The timeout is static and shared by later tests. It is put back before the comparisons,
        // because a failing QCOMPARE leaves the function at once.
        tcPWUpdateDlg::setRequestTimeout(15000);
        QCOMPARE(boxes.seen.at(0).strText,
                 QStringLiteral("Are you sure you want to change the password for all the selected sites?"));
        // In the order of lModes, with the closed port last. The first six succeed, which is the 6
        // in the result text below.
        QCOMPARE(rows.status(), (QStringList{"Success", "Success", "Success", "Success", "Success", "Success",
                                             "Login Failed", "Login Failed", "Network Error", "Failed", "Failed",
                                             "Network Error", "Network Error"}));
        QCOMPARE(result(dlg), QStringLiteral("6 site(s) successfully updated."));

        // Credentials never went to the device that offered another scheme; one challenge answered per request.
        QFile log(strLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QMap<int, QStringList> perPort;
        // Each line becomes the path, a blank and the first word of the Authorization header. A
        // request without that header therefore ends in a blank, as in "/ModifyPassword ".
        for (const QByteArray &line : log.readAll().trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            perPort[o.value("port").toInt()] << o.value("path").toString() + QLatin1Char(' ')
                                                    + o.value("authorization").toString().section(QLatin1Char(' '), 0, 0);
        }
        // Two paths without credentials: the second request is sent even though the first one
        // failed to log in.
        QCOMPARE(perPort.value(lPorts.at(7)), (QStringList{"/ModifyIntegrateUser ", "/ModifyPassword "}));
        // A second challenge after the Digest answer isn't answered again, so each path appears
        // exactly twice.
        QCOMPARE(perPort.value(lPorts.at(6)), (QStringList{"/ModifyIntegrateUser ", "/ModifyIntegrateUser Digest",
                                                           "/ModifyPassword ", "/ModifyPassword Digest"}));
        // Offered both schemes, the tool chooses Digest and never sends the password as Basic.
        QCOMPARE(perPort.value(lPorts.at(1)), (QStringList{"/ModifyIntegrateUser ", "/ModifyIntegrateUser Digest",
                                                           "/ModifyPassword ", "/ModifyPassword Digest"}));
        // value(1) returns an empty string if the request is missing, so the test fails cleanly
        // instead of reading past the list.
        QCOMPARE(perPort.value(lPorts.at(4)).value(1), QStringLiteral("/ModifyIntegrateUser Basic"));
    }

    // Stop: the device in progress finishes, the rest keep "---", no result text.
    void stop()
    {
        QTemporaryDir dir;
        // These credentials differ from those typed below, and the first row still ends in
        // "Success": an "open" device asks for no login. Without an "answer" entry it reports
        // success.
        const QJsonObject open{{"mode", "open"}, {"user", "a"}, {"password", "b"}};
        tcPeerProcess peer;
        const QList<quint16> lPorts = startFakes(peer, dir, QJsonArray{open, open, open});
        QCOMPARE(lPorts.size(), 3);
        tsRows rows(lPorts);
        tcBoxRecorder boxes(QMessageBox::Yes);
        tcPWUpdateDlg dlg(nullptr, &rows.items);
        fill(dlg, {QStringLiteral("admin"), QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("o"), QStringLiteral("n"),
                   QStringLiteral("n")});
        auto *pUpdate = dlg.findChild<QPushButton *>(QStringLiteral("btnUpdate"));
        auto *pClose = dlg.findChild<QPushButton *>(QStringLiteral("btnClose"));
        QTest::mouseClick(pUpdate, Qt::LeftButton);
        QVERIFY(!pClose->isEnabled());
        // The same button stops the run. The click follows without a wait, so that the first
        // device is still in progress.
        QTest::mouseClick(pUpdate, Qt::LeftButton);
        // The text goes back to "Update" when the stop is requested; "Done" appears only after the
        // current device has finished.
        QCOMPARE(pUpdate->text(), QStringLiteral("Update"));
        QTRY_COMPARE_WITH_TIMEOUT(pUpdate->text(), QStringLiteral("Done"), 60000);
        QVERIFY(pClose->isEnabled());
        QCOMPARE(rows.status(), (QStringList{"Success", "---", "---"}));
        QCOMPARE(result(dlg), QString());
    }
};

// No private network is needed here, so the standard main() is enough. The .moc include after it
// is required, because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_PWUpdate)
#include "tst_pwupdate.moc"
