// libFuzzer target: the player's clip reader on arbitrary file contents (open, read through the
// queues with key-frame dropping, seek back and forth, duration).
#include "avfilereader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

char gszInput[64];

const char *inputPath()
{
    // Built on first use. The process id keeps fuzzers running in parallel from overwriting each
    // other's input.
    if (!gszInput[0])
        snprintf(gszInput, sizeof(gszInput), "/dev/shm/cq_fuzz_clip_%d", int(getpid()));
    return gszInput;
}

void removeInput()
{
    unlink(inputPath());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *apData, size_t anSize)
{
    // A static initialiser runs once per process, so the exit handler is not registered again for
    // each input.
    static const bool once = [] {
        qInstallMessageHandler(quiet);
        av_log_set_level(AV_LOG_QUIET);
        atexit(removeInput);
        return true;
    }();
    (void)once;
    const QString path = QString::fromUtf8(inputPath());
    FILE *f = fopen(inputPath(), "wb");
    if (!f)
        return 0;
    fwrite(apData, 1, anSize, f);
    // Closing flushes the data, so the reader sees the complete input.
    fclose(f);

    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    tcAVFileReader *reader = tcAVFileReader::create();
    reader->setFileName(path);
    reader->setStartTime(start);
    if (reader->open() >= 0) {
        int w = 0, h = 0;
        reader->videoSize(w, h);
        (void)reader->videoCodecParameters();
        int status = 1;
        for (int i = 0; i < 400 && status == 1; ++i) {
            tpAVFrame frame;
            // The requested time advances 40 ms per pass, reaching 6 s at pass 150. Every seventh
            // pass, from 0 on, sets the flag.
            reader->readFramesUntil(frame, status, i % 7 == 0, start.addMSecs(i * 40));
            // Jumps back from 6 s to 0.5 s, while the requested times continue from 6 s.
            if (i == 150)
                reader->seek(start.addMSecs(500));
            // This target lies before the clip's start time.
            if (i == 200)
                reader->seek(start.addSecs(-5));
        }
        reader->computeDuration();
        reader->endTime();
    } else {
        reader->close();
    }
    // Reached whether or not open() succeeded, so no reader outlives its input.
    tcAVFileReader::destroy(reader);
    return 0;
}
