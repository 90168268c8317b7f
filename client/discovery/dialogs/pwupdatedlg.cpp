/*
 * Changes one user's password on the selected sites, one site after another, with each finished
 * reply triggering the next step. updateNextSite() posts the user body, slot_requestFinished()
 * then calls postModifyPassword(), and the second reply leads to finishSite(), which records the
 * status and calls updateNextSite() again. A request refused for lack of credentials can be posted
 * again with an Authorization header before its outcome counts. mnIndex names the site in progress
 * for these methods, so it moves on only in finishSite(), after both requests are done.
 */
#include "pwupdatedlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "bulkform.h"
#include "messagebox.h"
#include "pwupdaterequest.h"
#include "sitedata.h"
#include "sitelocateitem.h"

namespace {

// Besides being a URL path, this marks a reply as belonging to the first of a site's two requests.
const QString kUserPath = QStringLiteral("/ModifyIntegrateUser");
const QString kPasswordPath = QStringLiteral("/ModifyPassword");
// Shared by every dialog of this class; a change applies to requests posted after it.
int gnRequestTimeoutMs = 15000;

QString tr(const char *apText)
{
    return QCoreApplication::translate("tcPWUpdateDlg", apText);
}

} // namespace

// The dialog's widgets.
class tcPWUpdateForm
{
public:
    void setupUi(QDialog *apDlg)
    {
        apDlg->setObjectName(QStringLiteral("tcPWUpdateDlg"));
        apDlg->setWindowTitle(tr("Password Update"));
        apDlg->resize(300, 320);
        flPWUpdate = tnBulkForm::formLayout(apDlg, QStringLiteral("flPWUpdate"));
        edtAdminUser = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtAdminUser"));
        edtAdminUser->setText(QStringLiteral("admin"));
        addRow(QStringLiteral("lblAdminUser"), "Admin User Name:", edtAdminUser);
        edtAdminPass = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtAdminPass"), true);
        addRow(QStringLiteral("lblAdminPass"), "Admin Password:", edtAdminPass);
        chkShowPasswords = new QCheckBox(tr("Show Passwords"), apDlg);
        chkShowPasswords->setObjectName(QStringLiteral("chkShowPasswords"));
        flPWUpdate->addRow(QString(), chkShowPasswords);
        edtUserName = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtUserName"));
        addRow(QStringLiteral("lblUserName"), "User To Change:", edtUserName);
        edtOldPassword = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtOldPassword"), true);
        addRow(QStringLiteral("lblOldPassword"), "Current Password:", edtOldPassword);
        edtNewPassword = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtNewPassword"), true);
        addRow(QStringLiteral("lblNewPassword"), "New Password:", edtNewPassword);
        edtConfirmPassword = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtConfirmPassword"), true);
        addRow(QStringLiteral("lblConfirmPassword"), "Confirm Password:", edtConfirmPassword);
        const tnBulkForm::tsEnd end = tnBulkForm::addEnd(flPWUpdate, apDlg, "tcPWUpdateDlg");
        progressBar = end.progressBar;
        lblResults = end.lblResults;
        hlButtons = end.hlButtons;
        btnUpdate = end.btnUpdate;
        btnClose = end.btnClose;
    }

    QFormLayout *flPWUpdate;
    QLineEdit *edtAdminUser;
    QLineEdit *edtAdminPass;
    QCheckBox *chkShowPasswords;
    QLineEdit *edtUserName;
    QLineEdit *edtOldPassword;
    QLineEdit *edtNewPassword;
    QLineEdit *edtConfirmPassword;
    QProgressBar *progressBar;
    QLabel *lblResults;
    QHBoxLayout *hlButtons;
    QPushButton *btnUpdate;
    QPushButton *btnClose;

private:
    void addRow(const QString &astrName, const char *apText, QWidget *apField)
    {
        tnBulkForm::addRow(flPWUpdate, "tcPWUpdateDlg", astrName, apText, apField);
    }
};

void tcPWUpdateDlg::setRequestTimeout(int anMs)
{
    gnRequestTimeoutMs = anMs;
}

// The list is borrowed and read by index during a run, so its rows must stay alive until the run
// ends.
tcPWUpdateDlg::tcPWUpdateDlg(QWidget *apParent, QList<QTreeWidgetItem *> *apItems)
    : QDialog(apParent)
    , mpUi(new tcPWUpdateForm)
    , mpItems(apItems)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    mpUi->setupUi(this);
    mpUi->edtAdminPass->setFocus();
    connect(mpUi->chkShowPasswords, &QCheckBox::toggled, this, &tcPWUpdateDlg::slot_showPasswords);
    connect(mpUi->btnClose, &QPushButton::clicked, this, &tcPWUpdateDlg::slot_closeClicked);
    connect(mpUi->btnUpdate, &QPushButton::clicked, this, &tcPWUpdateDlg::slot_updateClicked);
    // Listens on the manager, not on single replies, so first posts and repeats with credentials
    // arrive in the same slot.
    connect(&mNetwork, &QNetworkAccessManager::finished, this, &tcPWUpdateDlg::slot_requestFinished);
}

tcPWUpdateDlg::~tcPWUpdateDlg()
{
    // The form object is deleted by hand; the widgets it points to are children of the dialog and
    // go with it.
    delete mpUi;
}

void tcPWUpdateDlg::slot_showPasswords(bool afChecked)
{
    const auto eMode = afChecked ? QLineEdit::Normal : QLineEdit::Password;
    for (QLineEdit *p : {mpUi->edtAdminPass, mpUi->edtOldPassword, mpUi->edtNewPassword})
        p->setEchoMode(eMode);
}

void tcPWUpdateDlg::slot_closeClicked()
{
    reject();
}

// The conditions are worked out together, then the first that failed is reported and its field
// focused. Order matters: the blank checks precede the comparisons, so two empty passwords ask for
// an entry instead of being called equal. The members are set only after the confirmation.
bool tcPWUpdateDlg::takeInput()
{
    // User names are simplified; passwords are used as typed and only judged empty when blank.
    const QString strAdminUser = mpUi->edtAdminUser->text().simplified();
    const QString strAdminPW = mpUi->edtAdminPass->text();
    const QString strUserName = mpUi->edtUserName->text().simplified();
    const QString strOldPW = mpUi->edtOldPassword->text();
    const QString strNewPW = mpUi->edtNewPassword->text();
    const struct
    {
        bool bFailed;
        const char *pTitle;
        const char *pText;
        QWidget *pFocus;
    } aChecks[] = {
        {strAdminUser.isEmpty(), "Entry Required", "Please enter a user name with administrator access.", mpUi->edtAdminUser},
        {strAdminPW.simplified().isEmpty(), "Entry Required", "Please enter the password for the admin user.", mpUi->edtAdminPass},
        {strUserName.isEmpty(), "Entry Required", "Please enter a user name.", mpUi->edtUserName},
        {strOldPW.simplified().isEmpty(), "Entry Required", "Please enter the current password.", mpUi->edtOldPassword},
        {strNewPW.simplified().isEmpty(), "Entry Required", "Please enter a new password.", mpUi->edtNewPassword},
        {strNewPW == strOldPW, "Invalid Entry", "The new password must not be the same as the old password.", mpUi->edtNewPassword},
        {mpUi->edtConfirmPassword->text() != strNewPW, "Invalid Entry", "Passwords do not match.", mpUi->edtConfirmPassword},
    };
    for (const auto &check : aChecks)
        if (check.bFailed) {
            tnMsgBox::information(this, tr(check.pTitle), tr(check.pText));
            check.pFocus->setFocus();
            return false;
        }
    const QString strQuestion = mpItems->size() == 1
                                    ? tr("Are you sure you want to change the password for the selected site?")
                                    : tr("Are you sure you want to change the password for all the selected sites?");
    if (tnMsgBox::question(this, tr("Confirm Update"), strQuestion, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    mstrAdminUser = strAdminUser;
    mstrAdminPW = strAdminPW;
    mstrUserName = strUserName;
    mstrOldPW = strOldPW;
    mstrNewPW = strNewPW;
    return true;
}

void tcPWUpdateDlg::slot_updateClicked()
{
    if (mbUpdating) {
        // The device in progress still finishes; then the run ends.
        mbUpdating = false;
        mpUi->btnUpdate->setText(tr("Update"));
        return;
    }
    if (!takeInput())
        return;
    mpUi->progressBar->setRange(0, mpItems->size());
    mpUi->progressBar->setValue(0);
    mpUi->btnClose->setEnabled(false);
    mpUi->btnUpdate->setText(tr("Stop"));
    mpUi->lblResults->clear();
    mbUpdating = true;
    mnIndex = 0;
    mnSucceeded = 0;
    // The Base64 forms are made from the UTF-8 bytes (abc gives YWJj) and, like the two bodies,
    // built once because each site gets the same ones.
    mstrOldPW64 = QString::fromLatin1(mstrOldPW.toUtf8().toBase64());
    mstrNewPW64 = QString::fromLatin1(mstrNewPW.toUtf8().toBase64());
    mbaPasswordBody = tnPWUpdate::passwordBody(mstrOldPW64, mstrNewPW64);
    mbaUserBody = tnPWUpdate::userBody(mstrUserName, mstrNewPW64);
    updateNextSite();
}

// The reply carries its path and body as properties, so slot_requestFinished() can tell the two
// requests apart and post the same body again. A missing retry property reads as false there.
void tcPWUpdateDlg::postRequest(QNetworkRequest aRequest, const QString &astrPath, const QByteArray &aabBody, bool abRetry)
{
    aRequest.setTransferTimeout(gnRequestTimeoutMs);
    QNetworkReply *pReply = mNetwork.post(aRequest, aabBody);
    pReply->setProperty("path", astrPath);
    pReply->setProperty("content", aabBody);
    if (abRetry)
        pReply->setProperty("retry", true);
}

// mnIndex has to be a valid row. A row without a record gives an empty URL; that request fails and
// reaches slot_requestFinished() as an error, so the run still goes on.
void tcPWUpdateDlg::postTo(const QString &astrPath, const QByteArray &aabBody)
{
    const tpSiteData pData = mpItems->at(mnIndex)->data(tcSiteLocateItem::eColName, Qt::UserRole).value<tpSiteData>();
    const QString strUrl = pData ? QStringLiteral("http://%1:%2%3").arg(pData->mstrIP).arg(pData->mnHttpPort).arg(astrPath)
                                 : QString();
    QNetworkRequest request{QUrl(strUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
    postRequest(request, astrPath, aabBody, false);
}

void tcPWUpdateDlg::postModifyPassword()
{
    mnRequestType = 0;
    postTo(kPasswordPath, mbaPasswordBody);
}

// Starts the site at mnIndex or, when the list is used up or a stop has cleared the flag, puts the
// buttons into their end state. An empty list ends here at once.
void tcPWUpdateDlg::updateNextSite()
{
    if (mbUpdating && mnIndex < mpItems->size()) {
        mbSiteSucceeded = false;
        mstrStatus.clear();
        mnRequestType = 1;
        postTo(kUserPath, mbaUserBody);
        return;
    }
    mpUi->btnClose->setEnabled(true);
    mpUi->btnUpdate->setText(tr("Done"));
    // The blank fields make takeInput() ask for the passwords again before another run.
    mpUi->edtOldPassword->clear();
    mpUi->edtNewPassword->clear();
}

// The status is written before the index moves on, while mnIndex still names this row. Afterwards
// mnIndex equals the number of finished sites: after the second of five, the bar shows 2.
void tcPWUpdateDlg::finishSite()
{
    mpItems->at(mnIndex)->setText(tcSiteLocateItem::eColStatus, mstrStatus);
    ++mnIndex;
    mpUi->progressBar->setValue(mnIndex);
    if (mbSiteSucceeded)
        ++mnSucceeded;
    if (mnIndex >= mpItems->size()) {
        // Cleared so that the next click starts a run instead of stopping one.
        mbUpdating = false;
        mpUi->lblResults->setText(tr("%1 site(s) successfully updated.").arg(mnSucceeded));
    }
    updateNextSite();
}

// Handles the replies of both requests. For a site that wants a login, the first reply reports
// missing authentication, the request is repeated and the slot returns; the reply to the repeat
// sets the status and starts the second request, which goes the same way before finishSite() runs.
void tcPWUpdateDlg::slot_requestFinished(QNetworkReply *apReply)
{
    // The reply is still in use while its signal is handled, so the event loop deletes it
    // afterwards.
    apReply->deleteLater();
    // No site is in progress any more, and at(mnIndex) would be out of range.
    if (mnIndex >= mpItems->size())
        return;
    const QNetworkReply::NetworkError eError = apReply->error();
    const bool bSuccess = tnPWUpdate::isSuccessBody(apReply->readAll());
    const QString strPath = apReply->property("path").toString();
    const bool bUserRequest = strPath == kUserPath;
    const bool bRetried = apReply->property("retry").toBool();

    bool bLoginFailed = false;
    if (eError == QNetworkReply::AuthenticationRequiredError) {
        // A scheme other than Basic and Digest gets no credentials.
        const tsAuthChallenge challenge =
            bRetried ? tsAuthChallenge() : readAuthChallenge(apReply->rawHeader("www-authenticate"));
        if (challenge.meScheme != tsAuthChallenge::eOther) {
            // A Digest challenge is taken as a new nonce, so its use count starts at 1 with a new
            // cnonce; for Basic the count stays 0.
            mnNonceCount = 0;
            if (challenge.meScheme == tsAuthChallenge::eDigest) {
                mhChallenge = challenge.mhParams;
                mnNonceCount = 1;
                mbaCnonce = makeCnonce();
            }
            // The first request logs in as the admin, the second as the user being changed, with
            // the old password.
            const QString strUser = bUserRequest ? mstrAdminUser : mstrUserName;
            const QString strPassword = bUserRequest ? mstrAdminPW : mstrOldPW;
            const QString strValue = buildAuthorizationValue(mnNonceCount, mbaCnonce, mhChallenge,
                                                             httpMethodName(apReply->operation()), strPath, strUser,
                                                             strPassword, apReply->property("content").toByteArray());
            // Copying the request keeps its URL and content type; path and body come from the
            // reply's properties, the same values the header was computed from.
            QNetworkRequest request = apReply->request();
            request.setRawHeader("Authorization", strValue.toUtf8());
            postRequest(request, strPath, apReply->property("content").toByteArray(), true);
            return;
        }
        bLoginFailed = true;
    }

    // The first request's outcome stands for the device unless the second one succeeds.
    if (bUserRequest || !mbSiteSucceeded) {
        // Reached by the first reply, and by the second when the first did not succeed; the
        // second's status then replaces the first's, even with another failure. Success needs a
        // reply without error and a body that isSuccessBody() accepts.
        mbSiteSucceeded = !bLoginFailed && eError == QNetworkReply::NoError && bSuccess;
        if (bLoginFailed)
            mstrStatus = tr("Login Failed");
        else if (eError != QNetworkReply::NoError)
            mstrStatus = tr("Network Error");
        else
            mstrStatus = bSuccess ? tr("Success") : tr("Failed");
    }
    // The second request is posted whatever the first one's outcome was, so a site is finished
    // after the second.
    if (bUserRequest)
        postModifyPassword();
    else
        finishSite();
}
