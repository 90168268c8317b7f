#include "capturereport.h"

#include "appglobals.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace {

tcCaptureReport *instance()
{
    static QPointer<tcCaptureReport> s_pReport;
    if (!s_pReport) {
        s_pReport = new tcCaptureReport;
        s_pReport->setParent(QCoreApplication::instance());
    }
    return s_pReport;
}

} // namespace

void tcCaptureReport::watch(QObject *apWriter)
{
    if (!apWriter || apWriter->metaObject()->indexOfSignal("sig_exportComplete(QString,bool,QString,QString)") < 0)
        return;
    // Queued: the box never opens inside the writer's end (a worker's destruction may run it).
    connect(apWriter, SIGNAL(sig_exportComplete(QString, bool, QString, QString)), instance(),
            SLOT(slot_exportComplete(QString, bool, QString, QString)), Qt::QueuedConnection);
}

void tcCaptureReport::slot_exportComplete(QString astrSource, bool abSuccess, QString astrReason, QString)
{
    if (abSuccess)
        return;
    QString strText = QStringLiteral("The live capture of %1 ended: %2").arg(astrSource, astrReason);
    // The writer keeps a clip whose folder cannot be made in the system's temporary folder.
    if (astrReason.contains(QDir::toNativeSeparators(QDir::tempPath() + QLatin1Char('/'))))
        strText += QStringLiteral("\n\nThat folder may be emptied when the computer restarts: move the clip to keep it.");
    tnMsgBox::warning(gpMainWindow, QStringLiteral("Live Capture"), strText);
}
