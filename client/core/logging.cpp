/*
 * Writes debug lines when a traced scope is entered or left and when a LogObject is created or
 * destroyed, each kind gated by its own bit of one shared atomic mask. The object dump prints
 * whatever the mask says.
 */
#include "logging.h"

#include "appglobals.h"

std::atomic<int> gnLogMask{0};

ScopeTracer::ScopeTracer(const QObject *apObject, const QString &astrFunction, const QString &astrText)
    : mpObject(apObject), mstrFunction(astrFunction)
{
    // Entry and exit test the mask separately, so a change in between can leave one line without
    // its partner.
    if (gnLogMask & eLogEnter) {
        if (astrText.isEmpty())
            qDebug() << logTimeText() << "Enter:" << mpObject << mstrFunction;
        else
            qDebug() << logTimeText() << "Enter:" << mpObject << mstrFunction << astrText;
    }
}

ScopeTracer::~ScopeTracer()
{
    if (gnLogMask & eLogExit)
        qDebug() << logTimeText() << "Exit:" << mpObject << mstrFunction;
}

LogObject::LogObject(QObject *apParent) : QObject(apParent)
{
    if (gpMainWindow)
        connect(gpMainWindow, &tcMainWindowBase::sig_dumpObjects, this, &LogObject::slot_dumpObject);
    if (gnLogMask & eLogInfo)
        qDebug() << logTimeText() << "INFO:" << "object created:" << parent() << "parent:"
                 << (parent() ? parent()->parent() : nullptr);
}

LogObject::~LogObject()
{
    if (gnLogMask & eLogInfo)
        qDebug() << logTimeText() << "INFO:" << "object deleted" << parent();
}

void LogObject::slot_dumpObject()
{
    qDebug() << parent();
}
