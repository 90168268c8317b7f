#pragma once
// Every modal box of the client goes through here so tests can answer it.
#include <QMessageBox>
#include <functional>

namespace tnMsgBox {

struct tsBoxRequest {
    QMessageBox::Icon eIcon = QMessageBox::NoIcon;
    QWidget *pParent = nullptr;
    QString strTitle;
    QString strText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton eDefault = QMessageBox::NoButton;
};

// A hook answers instead of a real box; return the button "pressed".
using tfBoxHook = std::function<QMessageBox::StandardButton(const tsBoxRequest &)>;
void setHook(tfBoxHook afHook);
bool hasHook();

QMessageBox::StandardButton show(const tsBoxRequest &arRequest);
QMessageBox::StandardButton warning(QWidget *apParent, const QString &astrTitle, const QString &astrText,
                                    QMessageBox::StandardButtons aButtons = QMessageBox::Ok,
                                    QMessageBox::StandardButton aeDefault = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget *apParent, const QString &astrTitle, const QString &astrText,
                                     QMessageBox::StandardButtons aButtons = QMessageBox::Ok,
                                     QMessageBox::StandardButton aeDefault = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget *apParent, const QString &astrTitle, const QString &astrText,
                                     QMessageBox::StandardButtons aButtons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton aeDefault = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget *apParent, const QString &astrTitle, const QString &astrText,
                                        QMessageBox::StandardButtons aButtons = QMessageBox::Ok,
                                        QMessageBox::StandardButton aeDefault = QMessageBox::NoButton);

// A box asked for from a thread other than the GUI thread: never touches
// widgets; goes to the hook when one is set, else to standard error.
void showFromThread(const QString &astrTitle, const QString &astrText);

} // namespace tnMsgBox
