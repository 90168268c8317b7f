#include "streamthreadpriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tnStreamThreadPriority {

int currentNice()
{
#ifdef Q_OS_LINUX
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    return errno ? 0 : nice;
#else
    return 0;
#endif
}

void lowerCurrentThread()
{
#ifdef Q_OS_LINUX
    // On Linux the nice value belongs to the thread; raising it needs no privilege.
    const int nice = qMin(19, currentNice() + kNiceSteps);
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice);
#endif
}

} // namespace tnStreamThreadPriority
