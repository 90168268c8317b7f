#pragma once
// "Add User" / "Update User": one recorder account with its permission group.
// Checks the fields and hands back a record; it talks to nothing.
#include "tankrecords.h"

#include <QDialog>
#include <QHash>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

class tcTankUserEdit : public QDialog
{
    Q_OBJECT
public:
    explicit tcTankUserEdit(QWidget *apParent);
    tcTankUserEdit(QWidget *apParent, const tnTank::tsUserData &asUser,
                   const QHash<QString, tnTank::tsUserGroup> &ahshGroups);

    void setGroups(const QHash<QString, tnTank::tsUserGroup> &ahshGroups);
    // The record the editor filled on acceptance (default before).
    tnTank::tsUserData result() const { return msResult; }
    bool isAccepted() const { return mbAccepted; }

public slots:
    void accept() override;

private:
    void buildForm();

    QLineEdit *mpUser = nullptr;
    QLineEdit *mpPassword = nullptr;
    QLineEdit *mpConfirm = nullptr;
    QCheckBox *mpPassMod = nullptr;
    QLineEdit *mpEmail = nullptr;
    QComboBox *mpGroup = nullptr;
    QDialogButtonBox *mpButtons = nullptr;
    tnTank::tsUserData msResult;
    bool mbAccepted = false;
};
