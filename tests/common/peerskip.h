#pragma once
// Skips a test whose peer tool (a server, a codec tool, a daemon) is missing. The full run
// (scripts/run-tests.sh sets CQ_REQUIRE_PEERS=1) installs every peer, so there a missing
// one fails the test and names it; a partial developer run skips as before.
#include <QString>
#include <QtTest>

inline bool cqPeersRequired()
{
    return qEnvironmentVariableIntValue("CQ_REQUIRE_PEERS") != 0;
}

#define CQ_SKIP_PEER(what)                                                                           \
    do {                                                                                             \
        if (cqPeersRequired())                                                                       \
            QFAIL(qPrintable(QStringLiteral("required peer missing: ") + QString(what)));             \
        QSKIP(qPrintable(QString(what)));                                                            \
    } while (0)
