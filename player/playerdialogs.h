#pragma once
// The player's modal platform dialogs, behind hooks that tests answer instead of a user.
#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;
class QWidget;

namespace tnPlayerDialogs {

using tfOpenFiles = std::function<QStringList(QWidget *, const QString &, const QString &, const QString &)>;
using tfOpenFile = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
using tfDirectory = std::function<QString(QWidget *, const QString &, const QString &)>;
using tfPrint = std::function<bool(QPrinter *, QWidget *)>;
using tfMessage = std::function<void(QWidget *, const QString &, const QString &)>;
using tfNotify = std::function<void(QWidget *, const QString &)>;

// Parent, caption, start folder, filter.
QStringList getOpenFileNames(QWidget *apParent, const QString &astrCaption, const QString &astrDir,
                             const QString &astrFilter);
QString getOpenFileName(QWidget *apParent, const QString &astrCaption, const QString &astrDir, const QString &astrFilter);
// Parent, caption, start folder; folders only.
QString getExistingDirectory(QWidget *apParent, const QString &astrCaption, const QString &astrDir);
// Runs the platform print dialog "Print Screenshot" on the printer; true when accepted.
bool execPrintDialog(QPrinter *apPrinter, QWidget *apParent);
// A modal rich-text information box (title, text).
void information(QWidget *apParent, const QString &astrTitle, const QString &astrText);
// A passing plain-text note over the widget that does not wait for the user.
void notify(QWidget *apParent, const QString &astrText);

// Test hooks; an empty function restores the platform dialog.
void setOpenFilesHook(tfOpenFiles afHook);
void setOpenFileHook(tfOpenFile afHook);
void setDirectoryHook(tfDirectory afHook);
void setPrintHook(tfPrint afHook);
void setMessageHook(tfMessage afHook);
void setNotifyHook(tfNotify afHook);

} // namespace tnPlayerDialogs
