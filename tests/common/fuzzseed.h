#pragma once
// Test inputs as fuzzing seeds: when CQ_FUZZ_SEEDS names a folder, the bytes are stored there as
// <prefix>_<name>, the name being the current data row's tag (the test function's name outside a
// table) unless one is given. Nothing happens without the variable.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

inline void writeFuzzSeed(const char *apPrefix, const QByteArray &aabBytes, const QString &astrName = QString())
{
    const QString strDir = qEnvironmentVariable("CQ_FUZZ_SEEDS");
    if (strDir.isEmpty())
        return;
    QString strName = astrName;
    if (strName.isEmpty())
        strName = QString::fromLatin1(QTest::currentDataTag() ? QTest::currentDataTag() : QTest::currentTestFunction());
    strName.replace(QRegularExpression(QStringLiteral("\\W")), QStringLiteral("_"));
    QFile f(QDir(strDir).filePath(QLatin1String(apPrefix) + QLatin1Char('_') + strName));
    if (f.open(QIODevice::WriteOnly))
        f.write(aabBytes);
}

// A file a test wrote, as a seed.
inline void writeFuzzSeedFile(const char *apPrefix, const QString &astrPath, const QString &astrName = QString())
{
    if (qEnvironmentVariableIsEmpty("CQ_FUZZ_SEEDS"))
        return;
    QFile f(astrPath);
    if (f.open(QIODevice::ReadOnly))
        writeFuzzSeed(apPrefix, f.readAll(), astrName);
}
