#pragma once
// Reads one clip file: demultiplexes it with libavformat into frame records stamped with wall-clock
// times, keeps read-ahead queues for video and audio, seeks, and reports duration and end time.
// Used on the GUI thread of the tile that owns it; no signals, no thread of its own.
#include "avframe.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>

struct AVFormatContext;
struct AVPacket;
struct AVCodecParameters;

// Codec parameters of a stream (size, extradata...), a private copy.
using tpCodecParameters = QSharedPointer<const AVCodecParameters>;

struct tsReaderStream
{
    bool mbDerived = false;   // format codes derived from the stream's first packet
    int mnVideoFormat = eFmtUnknown;
    int mnAudioFormat = eFmtUnknownAudio;
};
using tpReaderStream = QSharedPointer<tsReaderStream>;

class tcAVFileReader
{
public:
    static constexpr int kQueueLimit = 50;
    // Fragments accumulated beyond this many bytes without an end are dropped.
    static constexpr int kMaxHevcUnit = 16 * 1024 * 1024;

    static tcAVFileReader *create();
    static void destroy(tcAVFileReader *apReader);

    void setFileName(const QString &astrFileName) { mstrFileName = astrFileName; }
    // Frame times are stamped in UTC (comparing local date-times costs a time zone look-up each).
    void setStartTime(const QDateTime &adtStart) { mdtStartTime = adtStart.toUTC(); }
    QString fileName() const { return mstrFileName; }
    QDateTime startTime() const { return mdtStartTime; }

    int open();
    // Reads the next packet as a frame; status is av_read_frame's result (0 for a frame).
    void readFrame(tpAVFrame &apFrame, int &anStatus);
    // The next frame in time from the queues; status 1 for a frame, -1 when none is left.
    void readFramesUntil(tpAVFrame &apFrame, int &anStatus, bool abDropToKeyFrame, const QDateTime &adtTarget);
    // To the first key frame at or after the target, or with abAtOrBefore to the last one at or before it.
    int seek(const QDateTime &adtTarget, bool abAtOrBefore = false);
    qint64 computeDuration();
    QDateTime endTime();
    void videoSize(int &anWidth, int &anHeight) const
    {
        anWidth = mnVideoWidth;
        anHeight = mnVideoHeight;
    }
    // Parameters of the video stream found by open (null without one): the decoder needs its
    // out-of-band parameter sets.
    tpCodecParameters videoCodecParameters() const;
    void close();

    const tcStreamIdentifier &streamIdentifier() const { return mcIdentifier; }
    int streamCount() const { return mlStreams.size(); }
    int queuedVideo() const { return mlVideoQueue.size(); }
    int queuedAudio() const { return mlAudioQueue.size(); }
    // Payload bytes held by both queues.
    qint64 queuedBytes() const;

private:
    tcAVFileReader() = default;
    ~tcAVFileReader();
    tcAVFileReader(const tcAVFileReader &) = delete;
    tcAVFileReader &operator=(const tcAVFileReader &) = delete;

    void fillQueues();
    bool assembleHevc(QByteArray &aabPayload);

    QString mstrFileName;
    AVFormatContext *mpFormatCtx = nullptr;
    AVPacket *mpPacket = nullptr;
    QList<tpReaderStream> mlStreams;
    QDateTime mdtStartTime;
    tcStreamIdentifier mcIdentifier;
    qint64 mnLastTimestamp = -1;
    qint64 mnLastMs = -1;   // position of the last packet read, in ms from the start time
    QList<tpAVFrame> mlVideoQueue;
    QList<tpAVFrame> mlAudioQueue;
    int mnVideoWidth = 0;
    int mnVideoHeight = 0;
    int mnVideoStream = -1;
    QByteArray mbaHevcUnit;
    bool mbHevcKey = false;
};
