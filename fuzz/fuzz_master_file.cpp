// libFuzzer entry for the export master file: read by the client's reader as the clip player opens
// it (the tiles of the first session, start times by master file entry and by clip name).
// Seeds: fuzz/seeds_master (the files the master-file and player-opening tests write).
#include "playeropening.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>

namespace {
// The file is written once per input: memory-backed when the system has it; removed at exit.
QTemporaryDir *gpDir = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    gpDir = QDir(QStringLiteral("/dev/shm")).exists() ? new QTemporaryDir(QStringLiteral("/dev/shm/cqfuzz-XXXXXX"))
                                                       : new QTemporaryDir;
    std::atexit([] { delete gpDir; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tnPlayerOpening;
    const QString strPath = gpDir->filePath(QStringLiteral("export.mst"));
    {
        QFile f(strPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    tsMasterFilePlan plan;
    if (!readMasterFile(strPath, nullptr, &plan))
        return 0;
    if (plan.mlTiles.size() > kMaxTiles || plan.mnLeftOut < 0)
        __builtin_trap();
    QStringList lFiles;
    for (const tsTile &tile : plan.mlTiles) {
        startTimeFromName(tile.mstrPath);
        lFiles << tile.mstrPath;
    }
    if (!lFiles.isEmpty())
        startTimeFromMasterFiles(lFiles.first());
    commonStartTime(lFiles);
    return 0;
}
