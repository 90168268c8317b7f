#pragma once
// The modal login dialog run before the main window: checks the operator
// against the users table (or creates the first user) and stores the start-up
// choices.
#include <QDialog>

namespace Ui {
class LoginDlg;
}

class LoginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDlg(QWidget *parent = nullptr);
    ~LoginDlg() override;

    void accept() override;
    bool validateInput();

    bool isNewUser() const { return mbNewUser; }

private:
    // The keyboard focus goes to the first empty entry field.
    void focusFirstEmptyField();

    Ui::LoginDlg *ui;
    bool mbNewUser = true;
};
