#include "appglobals.h"

#include "messagebox.h"

#include <QApplication>
#include <QDebug>
#include <QThread>
#include <cstdio>
#include <cstdlib>

CqlDb *gpSettingsDb = nullptr;
tcMainWindowBase *gpMainWindow = nullptr;

void fatalError(const QString &astrText)
{
    qWarning() << "Fatal error (exiting application)" << astrText;
    const QString title = QStringLiteral("Fatal Error");
    QCoreApplication *app = QCoreApplication::instance();
    const bool onAppThread = !app || QThread::currentThread() == app->thread();
    if (onAppThread && qobject_cast<QApplication *>(app))
        tnMsgBox::warning(nullptr, title, astrText, QMessageBox::Ok);
    else
        tnMsgBox::showFromThread(title, astrText);
    if (onAppThread)
        std::exit(kFatalExitStatus);
    // A worker thread does not run the static destructors and exit handlers while the
    // application's thread still uses what they destroy: the output is flushed, and the
    // process ends here.
    std::fflush(nullptr);
    std::_Exit(kFatalExitStatus);
}
