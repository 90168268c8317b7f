#pragma once
// The initializer of a harness whose readers warn about bad input, by the thousand when fuzzed:
// Qt's messages are dropped. Included by the one source of a target.
#include <QtGlobal>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}
