/*
 * Turns the end signal of a live capture's writer into one warning box for the operator. watch()
 * connects a writer to a single report object living as long as the application, so the message
 * does not depend on the tile that started the capture. The slot runs inside the writer's signal,
 * reads the cause while the writer exists, composes the wording through text() and queues the box
 * with its own copy of that text.
 */
#include "capturereport.h"

#include "appglobals.h"
#include "exportsink.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace {

// Created on the first watch() and owned by the application object. The QPointer turns null when
// the application deletes it, so no dangling pointer is handed out.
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

void tcCaptureReport::watch(tcExportSink *apWriter)
{
    // The signal is looked up by name because a sink need not declare it; such a sink is left
    // unwatched. indexOfSignal() wants the normalized signature, without spaces after the commas.
    if (!apWriter || apWriter->metaObject()->indexOfSignal("sig_exportComplete(QString,bool,QString,QString)") < 0)
        return;
    // Direct: the writer still stands and tells why it ended; the box comes later.
    connect(apWriter, SIGNAL(sig_exportComplete(QString, bool, QString, QString)), instance(),
            SLOT(slot_exportComplete(QString, bool, QString, QString)), Qt::DirectConnection);
}

QString tcCaptureReport::text(const QString &astrSource, const QDateTime &adtEnded, const QString &astrCause,
                              bool abSuccess, const QString &astrReason, const QString &astrPath)
{
    // A saved clip alone does not silence the report: a capture that succeeded but ended by itself
    // still has a cause to tell.
    if (abSuccess && astrCause.isEmpty())
        return QString();
    const QString strWhen = adtEnded.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString strText = QStringLiteral("The live capture of %1 ended at %2: ").arg(astrSource, strWhen);
    if (astrCause.isEmpty())
        strText += astrReason;
    else if (abSuccess)
        strText += QStringLiteral("%1.\nIts clip is saved at %2").arg(astrCause, QDir::toNativeSeparators(astrPath));
    else
        strText += QStringLiteral("%1.\n%2").arg(astrCause, astrReason);
    // The writer keeps a clip whose folder cannot be made in the system's temporary folder.
    if (!abSuccess && astrReason.contains(QDir::toNativeSeparators(QDir::tempPath() + QLatin1Char('/'))))
        strText += QStringLiteral("\n\nThat folder may be emptied when the computer restarts: move the clip to keep it.");
    return strText;
}

void tcCaptureReport::slot_exportComplete(QString astrSource, bool abSuccess, QString astrReason, QString astrPath)
{
    // A sender that is no export sink gives an empty cause, which text() treats as an end on
    // request.
    const auto *pWriter = qobject_cast<const tcExportSink *>(sender());
    const QString strText = text(astrSource, QDateTime::currentDateTime(), pWriter ? pWriter->endCause() : QString(),
                                 abSuccess, astrReason, astrPath);
    if (strText.isEmpty())
        return;
    // Queued: the box never opens inside the writer's end (a worker's destruction may run it).
    QMetaObject::invokeMethod(
        this, [strText] { tnMsgBox::warning(gpMainWindow, QStringLiteral("Live Capture"), strText); },
        Qt::QueuedConnection);
}
