/*
 * Shows the player's file, print and message boxes, or hands the call to a replacement function.
 * Each opener first looks at its hook in the anonymous namespace: a set hook answers the call
 * alone, an empty one lets the Qt dialog run. The hooks are process-wide and stay set until their
 * setter is called again, so a test has to clear what it sets.
 */
#include "playerdialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolTip>
#include <QWidget>

namespace tnPlayerDialogs {
namespace {
tfOpenFiles gfOpenFiles;
tfOpenFile gfOpenFile;
tfDirectory gfDirectory;
tfPrint gfPrint;
tfMessage gfMessage;
tfNotify gfNotify;
} // namespace

QStringList getOpenFileNames(QWidget *apParent, const QString &astrCaption, const QString &astrDir,
                             const QString &astrFilter)
{
    if (gfOpenFiles)
        return gfOpenFiles(apParent, astrCaption, astrDir, astrFilter);
    return QFileDialog::getOpenFileNames(apParent, astrCaption, astrDir, astrFilter);
}

QString getOpenFileName(QWidget *apParent, const QString &astrCaption, const QString &astrDir, const QString &astrFilter)
{
    if (gfOpenFile)
        return gfOpenFile(apParent, astrCaption, astrDir, astrFilter);
    return QFileDialog::getOpenFileName(apParent, astrCaption, astrDir, astrFilter);
}

QString getExistingDirectory(QWidget *apParent, const QString &astrCaption, const QString &astrDir)
{
    if (gfDirectory)
        return gfDirectory(apParent, astrCaption, astrDir);
    return QFileDialog::getExistingDirectory(apParent, astrCaption, astrDir, QFileDialog::ShowDirsOnly);
}

bool execPrintDialog(QPrinter *apPrinter, QWidget *apParent)
{
    if (gfPrint)
        return gfPrint(apPrinter, apParent);
    // The dialog works on the caller's printer, so accepted settings are in apPrinter on return.
    QPrintDialog dialog(apPrinter, apParent);
    dialog.setWindowTitle(QObject::tr("Print Screenshot"));
    return dialog.exec() == QDialog::Accepted;
}

void information(QWidget *apParent, const QString &astrTitle, const QString &astrText)
{
    if (gfMessage) {
        gfMessage(apParent, astrTitle, astrText);
        return;
    }
    QMessageBox box(apParent);
    // The text is parsed as HTML, so callers have to escape '<' and '&' in plain text such as file
    // names.
    box.setTextFormat(Qt::RichText);
    box.setWindowTitle(astrTitle);
    box.setText(astrText);
    box.exec();
}

void notify(QWidget *apParent, const QString &astrText)
{
    if (gfNotify) {
        gfNotify(apParent, astrText);
        return;
    }
    // Without a widget there is no place for the note, so it is dropped; a hook still gets the
    // call.
    if (!apParent)
        return;
    const QPoint centre = apParent->mapToGlobal(apParent->rect().center());
    // Shown for 6000 ms; the empty rectangle sets no area the mouse has to stay in.
    QToolTip::showText(centre, astrText, apParent, QRect(), 6000);
}

void setOpenFilesHook(tfOpenFiles afHook)
{
    gfOpenFiles = std::move(afHook);
}
void setOpenFileHook(tfOpenFile afHook)
{
    gfOpenFile = std::move(afHook);
}
void setDirectoryHook(tfDirectory afHook)
{
    gfDirectory = std::move(afHook);
}
void setPrintHook(tfPrint afHook)
{
    gfPrint = std::move(afHook);
}
void setMessageHook(tfMessage afHook)
{
    gfMessage = std::move(afHook);
}
void setNotifyHook(tfNotify afHook)
{
    gfNotify = std::move(afHook);
}

} // namespace tnPlayerDialogs
