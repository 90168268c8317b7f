#pragma once
// The about box: logo, product text and the bulk-update marker; seven presses
// on the logo switch bulk updates on or off.
#include <QDialog>

namespace Ui {
class AboutDlg;
}

class AboutDlg : public QDialog
{
    Q_OBJECT
public:
    AboutDlg(const QString &astrTitle, const QString &astrText, const QString &astrPixmap, QWidget *apParent = nullptr);
    ~AboutDlg() override;

    // The Help menu's "About": runs the box modally over the parent; returns
    // whether bulk updates are on afterwards.
    static bool showAbout(QWidget *apParent);
    static QString aboutText();

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;

private:
    Ui::AboutDlg *ui;
    int mnIconPresses = 0;
};
