// The login dialog against a settings database in a temporary folder.
#include "logindlg.h"

#include "appglobals.h"
#include "cqldb.h"
#include "passwordhash.h"
#include "uitestdb.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// init() prepares the environment but opens no database. Each test therefore calls makeDb() first,
// then stores its own settings, and constructs LoginDlg last, since the dialog takes its mode and
// its presets from what is stored by then.
class tst_LoginDlg : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstUserIsCreated();
    void validation_data();
    void validation();
    void startChoice_data();
    void startChoice();
    void storedChoicesReachTheFile();
    void typingGoesToTheFirstEmptyField_data();
    void typingGoesToTheFirstEmptyField();

private:
    // A fresh database; a user "admin"/"secret" stored as the last login when abUser.
    void makeDb(bool abUser, const QStringList &alLayouts = {});
    // Finds a child widget by type and object name. The result is null when either does not match,
    // and the tests dereference it directly, so the names must follow the form.
    template <typename T> T *w(LoginDlg &dlg, const char *apName) { return dlg.findChild<T *>(QLatin1String(apName)); }
    bool clickOk(LoginDlg &dlg);

    tcTestSettingsDb *mpEnv = nullptr;
    // Set by makeDb() and null until then. It comes from mpEnv and is not deleted here.
    CqlDb *mpDb = nullptr;
};

void tst_LoginDlg::init()
{
    mpEnv = new tcTestSettingsDb;
    // When this check fails in init(), Qt Test does not run the test function itself.
    QVERIFY(mpEnv->isValid());
}

void tst_LoginDlg::cleanup()
{
    delete mpEnv;
    mpEnv = nullptr;
    mpDb = nullptr;
}

// May be called again within a test: mpEnv stays the same, so the second call reopens what the
// first one left, and with abUser false it adds no user.
void tst_LoginDlg::makeDb(bool abUser, const QStringList &alLayouts)
{
    mpDb = mpEnv->open();
    if (abUser) {
        // A failing QVERIFY returns from makeDb() alone; the test is marked as failed, but the
        // caller goes on.
        QVERIFY(mpDb->saveUser(QStringLiteral("admin"), QStringLiteral("secret")));
        mpDb->setValue(QStringLiteral("userId"), QStringLiteral("admin"));
    }
    for (const QString &name : alLayouts)
        QVERIFY(mpDb->addLayout(LayoutRecord(2, 2, 1, name)));
}

// True when the dialog has closed with Accepted; a refused login leaves it open. It is shown
// first, because a dialog not yet shown would count as closed.
bool tst_LoginDlg::clickOk(LoginDlg &dlg)
{
    dlg.show();
    w<QDialogButtonBox>(dlg, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    return !dlg.isVisible() && dlg.result() == QDialog::Accepted;
}

void tst_LoginDlg::firstUserIsCreated()
{
    makeDb(false);
    LoginDlg dlg;
    QCOMPARE(dlg.windowTitle(), QString::fromUtf8("Corvalisten\u00ae CMS Login"));
    QVERIFY(dlg.isNewUser());
    // isHidden() also works before the dialog is shown, when isVisible() would be false for every
    // field.
    QVERIFY(!w<QLineEdit>(dlg, "edtConfirmPW")->isHidden());
    QCOMPARE(w<QLabel>(dlg, "lblPassword")->text(), QStringLiteral("New Password:"));
    QCOMPARE(w<QLineEdit>(dlg, "edtPassword")->echoMode(), QLineEdit::Password);

    // Outer blanks go and inner runs shrink to one, so "  night   shift " becomes "night shift".
    w<QLineEdit>(dlg, "edtUser")->setText(QStringLiteral("  night   shift "));
    w<QLineEdit>(dlg, "edtPassword")->setText(QStringLiteral(" pw 1 "));
    w<QLineEdit>(dlg, "edtConfirmPW")->setText(QStringLiteral(" pw 1 "));
    QVERIFY(clickOk(dlg));

    // simplified name, password exactly as typed, stored only as hashes
    QVERIFY(mpDb->checkUser(QStringLiteral("night shift"), QStringLiteral(" pw 1 ")));
    // The same password without its outer blanks must be refused, which shows that they were kept.
    QVERIFY(!mpDb->checkUser(QStringLiteral("night shift"), QStringLiteral("pw 1")));
    QCOMPARE(mpDb->value(QStringLiteral("userId")).toString(), QStringLiteral("night shift"));
    const QString strPw = mpDb->value(QStringLiteral("userPw")).toString();
    QVERIFY(tnPassword::isHashed(strPw));
    // Searching for the part without the outer blanks finds the plain text whether or not it was
    // trimmed.
    QVERIFY(!strPw.contains(QLatin1String("pw 1")));
    QVERIFY(tnPassword::verify(QStringLiteral(" pw 1 "), strPw));
}

// Every row has the user "admin" in the database; whether "lastUser" names an existing user
// decides the mode. An empty message stands for an accepted login, and the focus column is then
// not read.
void tst_LoginDlg::validation_data()
{
    QTest::addColumn<bool>("storedUser");
    QTest::addColumn<QString>("lastUser"); // "userId" as stored before the dialog opens
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    // ordinary login: "admin" is the stored last user
    QTest::newRow("no name") << true << "admin" << "   " << "secret" << "" << "User name required" << "edtUser";
    QTest::newRow("no password") << true << "admin" << "admin" << "" << "" << "Password required" << "edtPassword";
    QTest::newRow("unknown user") << true << "admin" << "guest" << "secret" << "" << "User name not found" << "edtUser";
    // The password is not trimmed, so "secret " fails, while in the next row the name " admin " is
    // accepted after simplifying.
    QTest::newRow("wrong password") << true << "admin" << "admin" << "secret " << "" << "Password validation failed" << "edtPassword";
    QTest::newRow("accepted") << true << "admin" << " admin " << "secret" << "" << "" << "";
    // the stored last user was removed: first-user mode
    QTest::newRow("name taken") << true << "gone" << "admin" << "x" << "x" << "User name already exists" << "edtUser";
    QTest::newRow("no confirmation") << true << "gone" << "new" << "x" << "" << "Confirm new password" << "edtConfirmPW";
    // The comparison regards case: "x" and "X" do not match. The focus returns to the password,
    // whereas a missing confirmation sends it to the confirmation field.
    QTest::newRow("mismatch") << true << "gone" << "new" << "x" << "X" << "Passwords don't match" << "edtPassword";
    QTest::newRow("created") << true << "gone" << "new" << "x" << "x" << "" << "";
}

void tst_LoginDlg::validation()
{
    QFETCH(bool, storedUser);
    QFETCH(QString, lastUser);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    makeDb(storedUser);
    // Must follow makeDb(), which stores "admin" under the same key and would overwrite the row's
    // value.
    mpDb->setValue(QStringLiteral("userId"), lastUser);
    LoginDlg dlg;
    const bool bNewMode = lastUser != QLatin1String("admin");
    QCOMPARE(dlg.isNewUser(), bNewMode);
    QCOMPARE(w<QLineEdit>(dlg, "edtConfirmPW")->isHidden(), !bNewMode);
    // The name is filled in just for a user that still exists; "gone" leaves the field empty.
    QCOMPARE(w<QLineEdit>(dlg, "edtUser")->text(), bNewMode ? QString() : lastUser);

    w<QLineEdit>(dlg, "edtUser")->setText(user);
    w<QLineEdit>(dlg, "edtPassword")->setText(password);
    w<QLineEdit>(dlg, "edtConfirmPW")->setText(confirm);
    // Taken before the click, so that a refused login can be shown to have left it unchanged.
    const QString strPwBefore = mpDb->value(QStringLiteral("userPw")).toString();
    const bool bAccepted = clickOk(dlg);
    QCOMPARE(bAccepted, message.isEmpty());
    QCOMPARE(w<QLabel>(dlg, "lblMessage")->text(), message);
    if (!message.isEmpty()) {
        // The dialog's own focusWidget() is used, which does not depend on the window being
        // active. The null check comes first because the next line dereferences it.
        QVERIFY(dlg.focusWidget());
        QCOMPARE(dlg.focusWidget()->objectName(), focus);
        // a refused login stores nothing
        QCOMPARE(mpDb->value(QStringLiteral("userPw")).toString(), strPwBefore);
        QCOMPARE(mpDb->value(QStringLiteral("userId")).toString(), lastUser);
    } else {
        QCOMPARE(mpDb->value(QStringLiteral("userId")).toString(), user.simplified());
        QVERIFY(mpDb->checkUser(user.simplified(), password));
    }
}

void tst_LoginDlg::startChoice_data()
{
    QTest::addColumn<QStringList>("layouts");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("lastLayout");
    QTest::addColumn<QString>("loginLayout");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("storedConnection"); // after construction

    // Deliberately not in alphabetical order: a fallback to "Alpha" shows that the first name in
    // order is taken, not the first one stored.
    const QStringList three{"Zed", "Alpha", "Lobby"};
    QTest::newRow("layout") << three << "layout" << "Lobby" << "Zed" << "radConnectLayout" << "Lobby" << "layout";
    // Layout names are matched with regard to case: "lobby" does not find "Lobby", and with no
    // login layout either, the choice falls to "Alpha".
    QTest::newRow("layout, unknown preset") << three << "layout" << "lobby" << "" << "radConnectLayout" << "Alpha" << "layout";
    // The standard layout shown last is not in the list: the login choice is.
    QTest::newRow("last was the standard layout")
        << three << "layout" << "@standard2" << "Zed" << "radConnectLayout" << "Zed" << "layout";
    QTest::newRow("login layout deleted") << three << "layout" << "" << "Gone" << "radConnectLayout" << "Alpha" << "layout";
    QTest::newRow("all") << three << "all" << "" << "" << "radConnectSites" << "Alpha" << "all";
    // The unknown value selects no connection but stays in the database as it was.
    QTest::newRow("ALL counts as none") << three << "ALL" << "" << "" << "radConnectNone" << "Alpha" << "ALL";
    QTest::newRow("missing") << three << "" << "" << "" << "radConnectNone" << "Alpha" << "";
    // Without layouts the stored "layout" cannot be honoured, so it is replaced by "none" as soon
    // as the dialog is constructed.
    QTest::newRow("layout without layouts") << QStringList() << "layout" << "" << "" << "radConnectNone" << "No Layouts Defined" << "none";
}

void tst_LoginDlg::startChoice()
{
    QFETCH(QStringList, layouts);
    QFETCH(QString, connection);
    QFETCH(QString, lastLayout);
    QFETCH(QString, loginLayout);
    QFETCH(QString, checked);
    QFETCH(QString, current);
    QFETCH(QString, storedConnection);

    makeDb(true, layouts);
    // An empty column means that the key is left out altogether; it then reads back as an empty
    // string.
    if (!connection.isEmpty())
        mpDb->setValue(QStringLiteral("connection"), connection);
    mpDb->setValue(QStringLiteral("lastLayout"), lastLayout);
    mpDb->setValue(QStringLiteral("loginLayout"), loginLayout);
    LoginDlg dlg;
    // The count catches a state with no button or several buttons checked; the comparison inside
    // the loop tells whether it is the right one.
    int nChecked = 0;
    for (const char *p : {"radConnectLayout", "radConnectSites", "radConnectNone"}) {
        if (w<QRadioButton>(dlg, p)->isChecked()) {
            ++nChecked;
            QCOMPARE(QString::fromLatin1(p), checked);
        }
    }
    QCOMPARE(nChecked, 1);
    auto *pCmb = w<QComboBox>(dlg, "cmbLayouts");
    QCOMPARE(pCmb->currentText(), current);
    QCOMPARE(pCmb->isEnabled(), !layouts.isEmpty());
    QCOMPARE(w<QRadioButton>(dlg, "radConnectLayout")->isEnabled(), !layouts.isEmpty());
    // Without layouts the box shows the "No Layouts Defined" text, so its count is not compared
    // with the empty list.
    if (!layouts.isEmpty())
        QCOMPARE(pCmb->count(), layouts.size());
    QCOMPARE(mpDb->value(QStringLiteral("connection")).toString(), storedConnection);
}

void tst_LoginDlg::storedChoicesReachTheFile()
{
    makeDb(true, {"Lobby", "Yard"});
    mpDb->setValue(QStringLiteral("loginLayout"), QStringLiteral("Yard"));
    {
        // The scope ends the first dialog before the database is opened again.
        LoginDlg dlg;
        QCOMPARE(w<QComboBox>(dlg, "cmbLayouts")->currentText(), QStringLiteral("Yard"));
        w<QRadioButton>(dlg, "radConnectLayout")->setChecked(true);
        // The name is already filled in with "admin", so the password is enough.
        w<QLineEdit>(dlg, "edtPassword")->setText(QStringLiteral("secret"));
        QVERIFY(clickOk(dlg));
    }
    // a second start reads what the first one wrote; then "all" clears the layout
    makeDb(false);
    QCOMPARE(mpDb->value(QStringLiteral("connection")).toString(), QStringLiteral("layout"));
    QCOMPARE(mpDb->value(QStringLiteral("loginLayout")).toString(), QStringLiteral("Yard"));
    QCOMPARE(mpDb->value(QStringLiteral("userId")).toString(), QStringLiteral("admin"));
    QVERIFY(tnPassword::verify(QStringLiteral("secret"), mpDb->value(QStringLiteral("userPw")).toString()));
    {
        LoginDlg dlg;
        // makeDb(false) added no user, so ordinary mode here means that "admin" was still found
        // after reopening.
        QVERIFY(!dlg.isNewUser());
        w<QRadioButton>(dlg, "radConnectSites")->setChecked(true);
        w<QLineEdit>(dlg, "edtPassword")->setText(QStringLiteral("secret"));
        QVERIFY(clickOk(dlg));
    }
    QCOMPARE(mpDb->value(QStringLiteral("connection")).toString(), QStringLiteral("all"));
    QCOMPARE(mpDb->value(QStringLiteral("loginLayout")).toString(), QString());
}

// The first field is empty on a first run; for a known user the name is filled in, which makes the
// password the first empty one.
void tst_LoginDlg::typingGoesToTheFirstEmptyField_data()
{
    QTest::addColumn<bool>("storedUser");
    QTest::addColumn<QString>("field");
    QTest::newRow("first run") << false << "edtUser";
    QTest::newRow("known user") << true << "edtPassword";
}

void tst_LoginDlg::typingGoesToTheFirstEmptyField()
{
    QFETCH(bool, storedUser);
    QFETCH(QString, field);
    makeDb(storedUser);
    LoginDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // A widget receives the keyboard focus only in the active window, so the dialog is waited for
    // and activated before the focus is read.
    QApplication::setActiveWindow(&dlg);
    auto *edit = dlg.findChild<QLineEdit *>(field);
    QCOMPARE(QApplication::focusWidget(), edit);
    // The keys go to whatever widget has the focus, as real typing would, and not to the expected
    // field directly.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    QCOMPARE(edit->text(), QStringLiteral("abc"));
}

QTEST_MAIN(tst_LoginDlg)
#include "tst_logindlg.moc"
