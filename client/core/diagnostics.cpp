/*
 * Keeps a process-wide count of objects per class name and offers a message log and category mask
 * beside it. Counts and messages each have their own mutex, and callers get copies, so they can
 * walk a result without holding a lock.
 */
#include "diagnostics.h"

#include "mutexlocker.h"

#include <QMutex>
#include <QVector>

namespace tnDiagnostics {
namespace {
QMutex gCountMutex;
QHash<QString, int> gCounts;
struct tsMessage {
    int nCategory;
    QString strText;
};
QMutex gMessageMutex;
QVector<tsMessage> gMessages;
int gnCategoryMask = 0;
} // namespace

void objectCreated(const QString &astrClassName)
{
    tcMutexLocker lock(&gCountMutex);
    ++gCounts[astrClassName];
}

void objectDestroyed(const QString &astrClassName)
{
    tcMutexLocker lock(&gCountMutex);
    // An unknown name is ignored and gets no entry. A count that reaches 0 stays in the hash.
    auto it = gCounts.find(astrClassName);
    if (it != gCounts.end())
        --it.value();
}

QHash<QString, int> objectCounts()
{
    tcMutexLocker lock(&gCountMutex);
    return gCounts;
}

int objectCount(const QString &astrClassName)
{
    tcMutexLocker lock(&gCountMutex);
    return gCounts.value(astrClassName, 0);
}

QStringList messages(int anMask)
{
    // log() stores nothing, so the list is empty whatever the mask.
    tcMutexLocker lock(&gMessageMutex);
    QStringList out;
    for (const tsMessage &m : qAsConst(gMessages))
        if (m.nCategory & anMask)
            out << m.strText;
    return out;
}

void log(int, const QString &)
{
    // Nothing is recorded in this client.
}

// The mask is just stored and returned; messages() filters by its own argument.
void setCategoryBits(int anBits) { gnCategoryMask |= anBits; }
void clearCategoryBits(int anBits) { gnCategoryMask &= ~anBits; }
void setCategoryMask(int anMask) { gnCategoryMask = anMask; }
int categoryMask() { return gnCategoryMask; }

bool startup() { return true; }
void shutdown() {}

} // namespace tnDiagnostics
