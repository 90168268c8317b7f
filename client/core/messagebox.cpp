/*
 * Routes message boxes through one replaceable hook, so a caller can be answered without a window.
 * The four severity functions fill a request through make and pass it to show, which asks the hook
 * first and otherwise runs a real modal box. showFromThread uses the same hook but falls back to
 * standard error. The hook is shared state and is reached under gHookMutex.
 */
#include "messagebox.h"

#include "mutexlocker.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <cstdio>

namespace tnMsgBox {
namespace {
QMutex gHookMutex;
tfBoxHook &hookRef()
{
    static tfBoxHook hook;
    return hook;
}
// Returns a copy so that the hook runs after the mutex is released; a hook that itself opens a box
// or calls setHook would otherwise wait on the lock its own thread holds.
tfBoxHook currentHook()
{
    tcMutexLocker lock(&gHookMutex);
    return hookRef();
}
} // namespace

void setHook(tfBoxHook afHook)
{
    tcMutexLocker lock(&gHookMutex);
    hookRef() = std::move(afHook);
}

bool hasHook()
{
    return bool(currentHook());
}

QMessageBox::StandardButton show(const tsBoxRequest &arRequest)
{
    if (auto hook = currentHook())
        return hook(arRequest);
    QMessageBox box(arRequest.eIcon, arRequest.strTitle, arRequest.strText, arRequest.buttons, arRequest.pParent);
    // With NoButton the choice of default stays with QMessageBox.
    if (arRequest.eDefault != QMessageBox::NoButton)
        box.setDefaultButton(arRequest.eDefault);
    return QMessageBox::StandardButton(box.exec());
}

static QMessageBox::StandardButton make(QMessageBox::Icon aeIcon, QWidget *apParent, const QString &astrTitle,
                                        const QString &astrText, QMessageBox::StandardButtons aButtons,
                                        QMessageBox::StandardButton aeDefault)
{
    tsBoxRequest req;
    req.eIcon = aeIcon;
    req.pParent = apParent;
    req.strTitle = astrTitle;
    req.strText = astrText;
    req.buttons = aButtons;
    req.eDefault = aeDefault;
    return show(req);
}

QMessageBox::StandardButton warning(QWidget *p, const QString &t, const QString &s, QMessageBox::StandardButtons b,
                                    QMessageBox::StandardButton d)
{
    return make(QMessageBox::Warning, p, t, s, b, d);
}
QMessageBox::StandardButton critical(QWidget *p, const QString &t, const QString &s, QMessageBox::StandardButtons b,
                                     QMessageBox::StandardButton d)
{
    return make(QMessageBox::Critical, p, t, s, b, d);
}
QMessageBox::StandardButton question(QWidget *p, const QString &t, const QString &s, QMessageBox::StandardButtons b,
                                     QMessageBox::StandardButton d)
{
    return make(QMessageBox::Question, p, t, s, b, d);
}
QMessageBox::StandardButton information(QWidget *p, const QString &t, const QString &s,
                                        QMessageBox::StandardButtons b, QMessageBox::StandardButton d)
{
    return make(QMessageBox::Information, p, t, s, b, d);
}

void showFromThread(const QString &astrTitle, const QString &astrText)
{
    // The hook runs on the calling thread, not the GUI thread, and the button it returns is
    // dropped because nobody waits for an answer.
    if (auto hook = currentHook()) {
        tsBoxRequest req;
        req.eIcon = QMessageBox::Critical;
        req.strTitle = astrTitle;
        req.strText = astrText;
        hook(req);
        return;
    }
    const QByteArray text = (astrTitle + QStringLiteral(": ") + astrText).toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

} // namespace tnMsgBox
