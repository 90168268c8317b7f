#pragma once
// One number of this process's /proc/self/status ("VmRSS:", "VmHWM:", "Threads:"), -1 when absent.
#include <QByteArray>
#include <QFile>
#include <QList>

inline long procStatusValue(const char *apKey)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key(apKey);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}
