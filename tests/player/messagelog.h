#pragma once
// Collects every Qt message of a test program (and still prints it).
#include "mutexlocker.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace tnMessageLog {

inline QMutex &mutex()
{
    static QMutex m;
    return m;
}
inline QStringList &messages()
{
    static QStringList l;
    return l;
}
inline QtMessageHandler &previous()
{
    static QtMessageHandler h = nullptr;
    return h;
}
inline void handler(QtMsgType t, const QMessageLogContext &c, const QString &m)
{
    {
        tcMutexLocker lock(&mutex());
        messages() << m;
    }
    if (previous() && qEnvironmentVariableIsSet("CQ_TEST_VERBOSE"))
        previous()(t, c, m);
}
// A second install keeps the first one's predecessor, so the handler never calls itself.
inline void install()
{
    const QtMessageHandler old = qInstallMessageHandler(handler);
    if (old != handler)
        previous() = old;
}
inline void clear()
{
    tcMutexLocker lock(&mutex());
    messages().clear();
}
// Messages that contain the text.
inline int count(const QString &astrText)
{
    tcMutexLocker lock(&mutex());
    int n = 0;
    for (const QString &m : messages())
        n += m.contains(astrText) ? 1 : 0;
    return n;
}
inline QStringList matching(const QString &astrText)
{
    tcMutexLocker lock(&mutex());
    QStringList l;
    for (const QString &m : messages())
        if (m.contains(astrText))
            l << m;
    return l;
}

} // namespace tnMessageLog
