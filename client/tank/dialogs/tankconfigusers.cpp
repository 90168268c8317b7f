// The Users page of the site configuration dialog.
#include "messagebox.h"
#include "tankconfigdlg.h"
#include "tankconfigvalues.h"
#include "tanksdk.h"
#include "tankuseredit.h"

#include <QDebug>
#include <QTabWidget>
#include <QTreeWidget>

// Starts a refresh that runs through the answers: groups first, because a row shows its group's
// name, then users from slot_gotGroups(), and slot_gotUsers() fills the list and enables the page
// again.
void tcTankConfigDlg::slot_populateUserFields()
{
    if (!mpSDK)
        return;
    enterWait(mForm.tabUsers);
    // Groups once; again while none came.
    if (mhshGroups.isEmpty())
        mpSDK->requestGroups();
    else
        mpSDK->requestUsers();
}

void tcTankConfigDlg::slot_gotGroups(QHash<QString, tnTank::tsUserGroup> ahshGroups)
{
    // A failed query is no empty group table: the groups known stay.
    if (!mpSDK || mpSDK->lastFailure().isEmpty())
        mhshGroups = ahshGroups;
    // Users are asked for even after a failed group query, so the refresh still reaches
    // slot_gotUsers(). Rows whose group is unknown then show the account's own group name.
    if (mpSDK)
        mpSDK->requestUsers();
}

void tcTankConfigDlg::slot_gotUsers(QHash<QString, tnTank::tsUserData> ahshUsers)
{
    mRequestTimer.stop();
    if (mpSDK && !mpSDK->lastFailure().isEmpty()) {
        // The list could not be read: the one shown stays, and the operator is told why
        // (after a command its own answer tells it).
        const QString why = mpSDK->lastFailure();
        qWarning().noquote() << "tcTankConfigDlg: user list not read:" << why;
        setWaitCursor(false);
        mForm.tabUsers->setEnabled(true);
        if (!mbUserResultPending)
            tnMsgBox::warning(this, tr("Request Failed"), tr("Failed to get user information.\n%1").arg(why));
        return;
    }
    // The hash and the rows are replaced together, since currentAccount() finds a row's record in
    // this hash. clear() also deletes the old items.
    mhshUsers = ahshUsers;
    mForm.users->clear();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(mhshUsers.size());
    // QHash has no fixed order, so the rows may come in another order after a refresh.
    for (auto it = mhshUsers.constBegin(); it != mhshUsers.constEnd(); ++it) {
        auto *row = new QTreeWidgetItem;
        row->setText(0, it->userName);
        // The id, not the shown name, links the row to its record in mhshUsers.
        row->setData(0, Qt::UserRole, it->id);
        // No password is kept with the row.
        row->setText(1, it->modifyPassword ? tr("Yes") : tr("No"));
        row->setText(2, it->email);
        row->setText(3, tnTankCfg::groupDisplayName(*it, mhshGroups));
        rows.append(row);
    }
    mForm.users->addTopLevelItems(rows);
    setWaitCursor(false);
    mForm.tabUsers->setEnabled(true);
}

void tcTankConfigDlg::slot_addUser()
{
    tcTankUserEdit editor(this);
    editor.setGroups(mhshGroups);
    // The SDK pointer is tested after exec(), because the editor's event loop runs until the
    // operator closes it and only the state at that moment counts.
    if (editor.exec() != QDialog::Accepted || !editor.isAccepted() || !mpSDK)
        return;
    setWaitCursor(true);
    mpSDK->createUser(editor.result());
}

void tcTankConfigDlg::slot_userDoubleClicked(QModelIndex) { slot_modUser(); }

// Copies the record of the selected row into arAccount and leaves it untouched when it returns
// false. The copy matters: a refresh during a modal dialog may replace mhshUsers.
bool tcTankConfigDlg::currentAccount(const char *apSlot, tnTank::tsUserData &arAccount) const
{
    const QTreeWidgetItem *row = mForm.users->currentItem();
    if (!row)
        return false;
    const auto it = mhshUsers.constFind(row->data(0, Qt::UserRole).toString());
    if (it == mhshUsers.constEnd()) {
        qDebug().noquote() << QStringLiteral("tcTankConfigDlg %1: UserID not found in hash!").arg(QLatin1String(apSlot));
        return false;
    }
    arAccount = *it;
    return true;
}

void tcTankConfigDlg::slot_modUser()
{
    tnTank::tsUserData account;
    if (!currentAccount("slot_modUser", account))
        return;
    tcTankUserEdit editor(this, account, mhshGroups);
    if (editor.exec() != QDialog::Accepted || !editor.isAccepted() || !mpSDK)
        return;
    setWaitCursor(true);
    // All pages stay disabled until userResult() enables them again, so no second change starts
    // while this one is under way.
    mForm.tabWidget->setEnabled(false);
    // The editor may have changed the name, so the name the account had before goes along.
    mpSDK->modifyUser(editor.result(), account.userName);
}

void tcTankConfigDlg::slot_delUser()
{
    tnTank::tsUserData account;
    if (!currentAccount("slot_delUser", account))
        return;
    if (tnMsgBox::question(this, tr("Confirm User Deletion"),
                           tr("Are you sure you want to delete user \"%1\"?").arg(account.userName),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes ||
        !mpSDK)
        return;
    mpSDK->deleteUser(account);
}

void tcTankConfigDlg::slot_gotAddUser(QString astrResult) { userResult(astrResult); }
void tcTankConfigDlg::slot_gotModUser(QString astrResult) { userResult(astrResult); }
void tcTankConfigDlg::slot_gotDelUser(QString astrResult) { userResult(astrResult); }

// Common end of add, modify and delete: it releases the dialog, asks for the list again and then
// shows the result text. The text is a warning or a notice depending on the failure saved first.
void tcTankConfigDlg::userResult(const QString &astrResult)
{
    // Taken before the list is asked for again, which has a failure of its own.
    const bool failed = mpSDK && !mpSDK->lastFailure().isEmpty();
    setWaitCursor(false);
    mForm.tabWidget->setEnabled(true);
    mbUserResultPending = true;
    slot_populateUserFields();
    mbUserResultPending = false;
    if (failed)
        tnMsgBox::warning(this, tr("Error"), astrResult);
    else
        tnMsgBox::information(this, tr("Complete"), astrResult);
}
