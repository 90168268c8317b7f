#pragma once
// The live clip table of the export tests: each source codec, the container index asked for, the
// codec ffprobe reads back and the file extension written.
#include <QTest>

inline void addLiveClipRows()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("container");
    QTest::addColumn<QString>("probedCodec");
    QTest::addColumn<QString>("ext");
    QTest::newRow("h264 avi") << "h264" << 1 << "h264" << ".avi";
    QTest::newRow("h265 mkv") << "h265" << 1 << "hevc" << ".mkv";
    QTest::newRow("mjpeg mov") << "mjpeg" << 2 << "mjpeg" << ".mov";
}
