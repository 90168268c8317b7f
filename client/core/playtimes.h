#pragma once
// One playback request, passed from the playback controller to the stream workers.
#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct PlayTimes
{
    qint64 base = 0;      // epoch ms the play clock starts at; 0 keeps the stream's own clock
    qint64 start = 0;     // epoch ms, start of the clip
    qint64 stop = 0;      // epoch ms, end of the clip
    int speed = 0;        // the speed to play at, negative for reverse; never 0 from the controller
    int numChannels = 0;  // number of sources played together
    qint64 gmtOffset = 0; // recorder's offset from UTC, seconds
    qint64 endTime = 0;   // epoch ms, end of an export range
    // The wall is paused: the stream sets its session up and holds it, sending no PLAY, until it
    // is resumed at `speed`.
    bool paused = false;

    bool isZero() const { return base == 0 && start == 0 && stop == 0; }
    // Empty while base, start and stop are all 0.
    QString toString() const;

    bool operator==(const PlayTimes &o) const
    {
        return base == o.base && start == o.start && stop == o.stop && speed == o.speed &&
               numChannels == o.numChannels && gmtOffset == o.gmtOffset && endTime == o.endTime &&
               paused == o.paused;
    }
    bool operator!=(const PlayTimes &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(PlayTimes)
