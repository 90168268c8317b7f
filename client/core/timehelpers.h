#pragma once
// Time-zone and big-endian helpers. Offsets are seconds east of UTC.
#include <QString>
#include <QStringList>
#include <QtGlobal>

qint64 utcOffsetSeconds();
QString msecsToUtcString(qint64 alMsecs);
quint32 readBigEndian32(const uchar *&apData, quint32 &anRemaining);
quint64 readBigEndian64(const uchar *&apData, quint32 &anRemaining);
qint64 parseUtcOffset(const QString &astrText);
QStringList splitAtNumber(const QString &astrText);
