#include "appglobals.h"

#include "messagebox.h"

#include <QApplication>
#include <QDebug>
#include <QThread>
#include <cstdlib>

CqlDb *gpSettingsDb = nullptr;
tcMainWindowBase *gpMainWindow = nullptr;

void fatalError(const QString &astrText)
{
    qWarning() << "Fatal error (exiting application)" << astrText;
    const QString title = QStringLiteral("Fatal Error");
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread() && qobject_cast<QApplication *>(app))
        tnMsgBox::warning(nullptr, title, astrText, QMessageBox::Ok);
    else
        tnMsgBox::showFromThread(title, astrText);
    std::exit(kFatalExitStatus);
}
