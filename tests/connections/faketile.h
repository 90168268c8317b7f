#pragma once
// A tile as the stream-worker pool sees it: the pool holds tiles as opaque
// VideoViewer pointers and reaches them only through the tile hooks, so a
// stand-in is handed over under that type. Shared by the pool's tests and its
// benchmark.
#include "rtspstreamer.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

class VideoViewer;

class tcFakeTile : public QObject
{
    Q_OBJECT
public:
    bool mbHigh = false;
    tpRTSPStreamer mpStreamer;
    tpVideoNode mpSource;
    int mnFrames = 0;
    QList<RTSPStreamer *> mlFrom; // senders of the frames, in order
    QElapsedTimer mSwapClock;     // started by a benchmark before a stream change
    qint64 mlSwapMs = -1;         // when the tile was moved to the new stream
public slots:
    void slot_audioReady(uint, uint, QByteArray) {}
    void slot_frameReady()
    {
        ++mnFrames;
        auto *w = qobject_cast<RTSPStreamer *>(sender());
        if (mlFrom.isEmpty() || mlFrom.last() != w)
            mlFrom << w;
    }
    void slot_rtspError(QString, int) {}
    void slot_rtspDisco(int) {}
    void slot_message(QString) {}
    void slot_reportCameraInfo(tsCameraInfo) {}
};

// The stand-in as the opaque tile pointer of the pool, and back.
inline VideoViewer *asViewer(tcFakeTile *apTile) { return reinterpret_cast<VideoViewer *>(apTile); }
inline tcFakeTile *asTile(VideoViewer *apViewer) { return reinterpret_cast<tcFakeTile *>(apViewer); }
