/*
 * Asks for a user and what to connect to, and creates a user when no known one is stored. The
 * constructor presets the fields from the settings database and decides in mbNewUser between login
 * and creation. accept runs validateInput, which checks or saves the user, then stores the choices
 * and closes with QDialog::Accepted, the result runClient needs to open the main window.
 */
#include "logindlg.h"
#include "ui_logindlg.h"

#include "appglobals.h"
#include "cqldb.h"
#include "logging.h"

namespace {

const QString kConnection = QStringLiteral("connection");
const QString kUserId = QStringLiteral("userId");
const QString kUserPw = QStringLiteral("userPw");
const QString kLoginLayout = QStringLiteral("loginLayout");
const QString kAll = QStringLiteral("all");
const QString kLayout = QStringLiteral("layout");
const QString kNone = QStringLiteral("none");
constexpr int kUserLayouts = 2;

} // namespace

LoginDlg::LoginDlg(QWidget *parent) : QDialog(parent), ui(new Ui::LoginDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Holds until a known stored user is found further down, so an early return leaves the dialog
    // set for a new user.
    mbNewUser = true;
    CqlDb *pDb = gpSettingsDb;
    if (!pDb) {
        qWarning() << "LoginDlg: no settings database";
        focusFirstEmptyField();
        return;
    }

    const QString strConnection = pDb->value(kConnection).toString();
    // Anything stored other than "all" or "layout" counts as "none".
    QString strChoice = kNone;
    if (strConnection == kAll || strConnection == kLayout)
        strChoice = strConnection;

    const tmLayouts mLayouts = pDb->loadLayouts(kUserLayouts);
    if (!mLayouts.isEmpty()) {
        for (auto it = mLayouts.cbegin(); it != mLayouts.cend(); ++it)
            ui->cmbLayouts->addItem(it.key());
        // The first of the three that names a listed layout: a last layout that was the
        // standard one (or one since deleted) must not hide the layout chosen at the last login.
        int nIndex = -1;
        // With no favourite, a last layout that is gone and a login layout at row 2, the index
        // stays -1 twice, then becomes 2 and ends the search. If none is found, row 0 is selected.
        for (const QString &key : {QStringLiteral("favoriteLayout"), QStringLiteral("lastLayout"), kLoginLayout}) {
            const QString strPreset = pDb->value(key).toString();
            if (!strPreset.isEmpty())
                nIndex = ui->cmbLayouts->findText(strPreset, Qt::MatchFixedString | Qt::MatchCaseSensitive);
            if (nIndex >= 0)
                break;
        }
        ui->cmbLayouts->setCurrentIndex(nIndex >= 0 ? nIndex : 0);
        if (strChoice == kLayout)
            ui->radConnectLayout->setChecked(true);
    } else {
        ui->cmbLayouts->addItem(tr("No Layouts Defined"));
        ui->cmbLayouts->setEnabled(false);
        ui->radConnectLayout->setEnabled(false);
        if (strChoice == kLayout) {
            // Without layouts a stored "layout" choice can't be honoured, so it is reset in the
            // settings as well as here.
            pDb->setValue(kConnection, kNone, true);
            strChoice = kNone;
        }
    }
    if (strChoice == kAll)
        ui->radConnectSites->setChecked(true);
    else if (strChoice == kNone)
        ui->radConnectNone->setChecked(true);

    QString strUser = pDb->value(kUserId).toString();
    // A null password is used here to ask only whether the name exists. A remembered user no
    // longer in the database is dropped, and the dialog then asks for a new one.
    if (!pDb->checkUser(strUser, QString()))
        strUser.clear();
    ui->edtUser->setText(strUser);
    if (!strUser.isEmpty()) {
        ui->lblConfirmPW->hide();
        ui->edtConfirmPW->hide();
        mbNewUser = false;
    } else {
        ui->lblPassword->setText(tr("New Password:"));
    }
    focusFirstEmptyField();
}

void LoginDlg::focusFirstEmptyField()
{
    for (QLineEdit *edit : {ui->edtUser, ui->edtPassword, ui->edtConfirmPW}) {
        // isHidden is true only for a field hidden explicitly. isVisible would be false for all of
        // them here, because the constructor runs before the dialog is shown.
        if (!edit->isHidden() && edit->text().isEmpty()) {
            edit->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

LoginDlg::~LoginDlg()
{
    delete ui;
}

bool LoginDlg::validateInput()
{
    auto fail = [this](const QString &astrText, QWidget *apField) {
        ui->lblMessage->setText(astrText);
        apField->setFocus();
        return false;
    };
    CqlDb *pDb = gpSettingsDb;
    // Trims the name and joins inner runs of spaces: "  ann   lee " becomes "ann lee". accept does
    // the same, so the name stored there is the one checked here.
    const QString strUser = ui->edtUser->text().simplified();
    if (strUser.isEmpty())
        return fail(tr("User name required"), ui->edtUser);
    const QString strPw = ui->edtPassword->text();
    if (strPw.isEmpty())
        return fail(tr("Password required"), ui->edtPassword);
    if (!pDb) {
        qWarning() << "LoginDlg: no settings database";
        return false;
    }

    // Creating a user needs a free name and two equal passwords; the save's own result then
    // decides whether the dialog may close.
    if (mbNewUser) {
        if (pDb->checkUser(strUser, QString()))
            return fail(tr("User name already exists"), ui->edtUser);
        if (ui->edtConfirmPW->text().isEmpty())
            return fail(tr("Confirm new password"), ui->edtConfirmPW);
        if (ui->edtConfirmPW->text() != strPw)
            return fail(tr("Passwords don't match"), ui->edtPassword);
        return pDb->saveUser(strUser, strPw);
    }
    // The name is tested alone first, so that the message and the focus point to the field that is
    // wrong.
    if (!pDb->checkUser(strUser, QString()))
        return fail(tr("User name not found"), ui->edtUser);
    if (!pDb->checkUser(strUser, strPw))
        return fail(tr("Password validation failed"), ui->edtPassword);
    return true;
}

void LoginDlg::accept()
{
    if (!validateInput())
        return;
    QString strChoice = kNone;
    // Stays empty unless the layout choice is checked, which clears the layout stored by an
    // earlier login.
    QString strLayout;
    if (ui->radConnectLayout->isChecked()) {
        strChoice = kLayout;
        strLayout = ui->cmbLayouts->currentText();
    } else if (ui->radConnectSites->isChecked()) {
        strChoice = kAll;
    }
    const QString strUser = ui->edtUser->text().simplified();
    // Not null here: validateInput fails without a database.
    CqlDb *pDb = gpSettingsDb;
    pDb->setValue(kConnection, strChoice);
    pDb->setValue(kLoginLayout, strLayout);
    pDb->setValue(kUserId, strUser);
    // stored as a salted one-way hash, with the one file write for all four
    if (!pDb->setEncryptedValue(kUserPw, ui->edtPassword->text(), true))
        pDb->reportSaveFailure(this);
    LOG_USER << strUser << "logging in. connect:" << strChoice << strLayout;
    // Reached even when the save failed; that is reported but doesn't stop the login.
    QDialog::accept();
}
