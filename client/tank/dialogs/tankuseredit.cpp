/*
 * A modal form for one account, empty for a new one or prefilled from an existing record. Both
 * constructors run buildForm() first, and the group list comes from setGroups(). The OK button
 * leads to accept(), which checks the fields and closes the form only when they pass; the caller
 * then reads isAccepted() and result().
 */
#include "tankuseredit.h"

#include "messagebox.h"
#include "tankconfigvalues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

tcTankUserEdit::tcTankUserEdit(QWidget *apParent) : QDialog(apParent) { buildForm(); }

tcTankUserEdit::tcTankUserEdit(QWidget *apParent, const tnTank::tsUserData &asUser,
                               const QHash<QString, tnTank::tsUserGroup> &ahshGroups)
    : QDialog(apParent)
{
    // Has to come first: the lines below write into widgets that it creates. It also sets the "Add
    // User" title, which is replaced next.
    buildForm();
    setWindowTitle(tr("Update User"));
    // The password fields stay empty, so accept() asks for a password on an update as well.
    mpUser->setText(asUser.userName);
    mpEmail->setText(asUser.email);
    mpPassMod->setChecked(asUser.modifyPassword);
    setGroups(ahshGroups);
    // The id is tried first, then the group name. The name helps when the id is empty or when
    // groupEntries() kept another group's id under the same name. With no match the combo box
    // stays on its first entry.
    int index = asUser.authGroupId.isEmpty() ? -1 : mpGroup->findData(asUser.authGroupId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = mpGroup->findText(asUser.authGroup, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        mpGroup->setCurrentIndex(index);
}

void tcTankUserEdit::buildForm()
{
    setObjectName(QStringLiteral("tcTankUserEdit"));
    setWindowTitle(tr("Add User"));
    resize(427, 211);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *top = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto edit = [this](const char *apName, bool abPassword) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(apName));
        if (abPassword)
            e->setEchoMode(QLineEdit::Password);
        return e;
    };
    mpUser = edit("lineEdit_user", false);
    mpPassword = edit("lineEdit_password", true);
    mpConfirm = edit("lineEdit_confPassword", true);
    mpPassMod = new QCheckBox(this);
    mpPassMod->setObjectName(QStringLiteral("checkBox_passMod"));
    mpEmail = edit("lineEdit_email", false);
    mpGroup = new QComboBox(this);
    mpGroup->setObjectName(QStringLiteral("comboBox_group"));
    form->addRow(tr("User:"), mpUser);
    form->addRow(tr("Password:"), mpPassword);
    form->addRow(tr("Confirm Password:"), mpConfirm);
    form->addRow(tr("Allow Password Modification:"), mpPassMod);
    form->addRow(tr("E-Mail:"), mpEmail);
    form->addRow(tr("User Group:"), mpGroup);
    top->addLayout(form);
    mpButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    mpButtons->setObjectName(QStringLiteral("buttonBox"));
    top->addWidget(mpButtons);
    connect(mpButtons, &QDialogButtonBox::accepted, this, &tcTankUserEdit::accept);
    connect(mpButtons, &QDialogButtonBox::rejected, this, &tcTankUserEdit::reject);
}

// Refills the list, which drops any selection; that is why the constructor picks the user's group
// only after this call. Each entry keeps its group id as user data for accept().
void tcTankUserEdit::setGroups(const QHash<QString, tnTank::tsUserGroup> &ahshGroups)
{
    mpGroup->clear();
    for (const auto &entry : tnTankCfg::groupEntries(ahshGroups))
        mpGroup->addItem(entry.first, entry.second);
}

void tcTankUserEdit::accept()
{
    const QString user = mpUser->text();
    const QString password = mpPassword->text();
    const QString confirm = mpConfirm->text();
    QString problem;
    // Only the first problem found is reported, so a form with no name and no password asks for
    // the name.
    if (user.isEmpty())
        problem = tr("Please provide a username.");
    else if (password.isEmpty())
        problem = tr("Please provide a password.");
    else if (confirm.isEmpty())
        problem = tr("Please confirm the password.");
    else if (password != confirm)
        problem = tr("Passwords do not match.");
    if (!problem.isEmpty()) {
        tnMsgBox::warning(this, tr("Error"), problem);
        // Returning without QDialog::accept() keeps the form open with its input, and the result
        // record stays as it was.
        return;
    }
    msResult.userName = user;
    msResult.password = password;
    msResult.email = mpEmail->text();
    msResult.modifyPassword = mpPassMod->isChecked();
    // With no groups in the list the current data is invalid and gives an empty id, and the empty
    // text gives level 4.
    msResult.authGroupId = mpGroup->currentData().toString();
    msResult.level = tnTankCfg::levelOfGroup(mpGroup->currentText());
    mbAccepted = true;
    QDialog::accept();
}
