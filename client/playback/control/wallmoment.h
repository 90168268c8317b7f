#pragma once
// The playback wall's moment. A start or a jump places it. It stands while the wall is paused and
// while none of its tiles plays (goes on the way the wall plays); otherwise each tick moves it on by
// the most any tile's stream went on since the tick before, never further than the wall's speed
// allows in the time that passed (and what a report a tick late brings, kCatchUpMs at most). When
// every tile that plays is ahead of it (a gap served on, a stream set on at a later moment), it goes
// to the nearest of them; it never goes past the farthest, and goes back against the way only to
// tiles that all lie far back (kStrayMs). So no one tile's hang holds it back, and it shows no
// moment that no tile plays. Pure code: the caller gives the client's clock and the tiles' moments.
#include <QHash>
#include <QtGlobal>

// What a tile's stream told last: its moment (0: none yet) and when it told it (the client's clock).
struct tsToldMoment
{
    qint64 moment = 0;
    qint64 toldAt = 0;
};

class tcWallMoment
{
public:
    // A start or a jump: the wall shows the moment; what the tiles told before is forgotten.
    void place(qint64 alMomentMs, qint64 alNowMs);
    bool isPlaced() const { return mbPlaced; }
    qint64 moment() const { return mlMoment; }
    // What the operator asked: the speed (never 0; its sign is the direction) and the pause.
    void setSpeed(int anSpeed);
    void setPaused(bool abPaused, qint64 alNowMs);
    // One tick: what the tiles' streams told last, by stream. A tile that plays is where it told, and
    // as far on as it played since (a stream tells at the ticks). The wall's moment.
    qint64 tick(const QHash<quint64, tsToldMoment> &ahTiles, qint64 alNowMs);

    // How much of the wall's own time a report that comes a tick late may make up.
    static constexpr qint64 kCatchUpMs = 1000;
    // How far, per unit of speed, every tile that plays may lie back against the way before the wall
    // goes back to them: nearer, they are streams still running the old way after a turn, or set on
    // at a moment the wall comes to; further, their recordings stepped back (the recorder's clock
    // set back), and the wall shows where they play.
    static constexpr qint64 kStrayMs = 60000;

private:
    bool mbPlaced = false;
    qint64 mlMoment = 0;
    qint64 mlTickAt = 0; // the client's clock at the last tick, placement or resume
    qint64 mlSpare = 0;  // play time allowed and not yet taken
    int mnSpeed = 1;
    bool mbPaused = false;
    QHash<quint64, qint64> mhSeen; // the tiles' moments at the last tick
};
