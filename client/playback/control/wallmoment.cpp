#include "wallmoment.h"

void tcWallMoment::place(qint64 alMomentMs, qint64 alNowMs)
{
    mbPlaced = true;
    mlMoment = alMomentMs;
    mlTickAt = alNowMs;
    mlSpare = 0;
    mhSeen.clear();
}

void tcWallMoment::setSpeed(int anSpeed)
{
    if (anSpeed == 0 || anSpeed == mnSpeed)
        return;
    mnSpeed = anSpeed;
    mlSpare = 0;
}

void tcWallMoment::setPaused(bool abPaused, qint64 alNowMs)
{
    if (abPaused == mbPaused)
        return;
    mbPaused = abPaused;
    mlSpare = 0;
    // The time it stood paused is not play time.
    mlTickAt = alNowMs;
}

qint64 tcWallMoment::tick(const QHash<quint64, tsToldMoment> &ahTiles, qint64 alNowMs)
{
    const int way = mnSpeed < 0 ? -1 : 1;
    const qint64 elapsed = qMax<qint64>(0, alNowMs - mlTickAt);
    qint64 most = 0;
    bool known = false; // a tile told a moment at the tick before too
    bool playing = false;
    // Of the tiles that play, the one least far and the one farthest on the way the wall plays.
    qint64 nearest = 0, farthest = 0;
    QHash<quint64, qint64> seen;
    for (auto it = ahTiles.cbegin(); it != ahTiles.cend(); ++it) {
        const qint64 at = it->moment;
        seen.insert(it.key(), at);
        const qint64 before = mhSeen.value(it.key(), 0);
        if (at == 0 || before == 0)
            continue;
        known = true;
        const qint64 went = (at - before) * way;
        most = qMax(most, went);
        if (went <= 0)
            continue;
        // Where it plays now: as far on since it told as the speed goes.
        const qint64 since = qBound<qint64>(0, alNowMs - it->toldAt, elapsed);
        const qint64 now = at + way * since * qAbs(mnSpeed);
        if (!playing || (now - nearest) * way < 0)
            nearest = now;
        if (!playing || (now - farthest) * way > 0)
            farthest = now;
        playing = true;
    }
    mhSeen = seen;
    mlTickAt = alNowMs;
    if (!mbPlaced || mbPaused)
        return mlMoment;
    const qint64 allowed = elapsed * qAbs(mnSpeed) + mlSpare;
    const qint64 step = qBound<qint64>(0, most, allowed);
    mlSpare = known ? qMin(allowed - step, kCatchUpMs * qAbs(mnSpeed)) : 0;
    qint64 to = mlMoment + way * step;
    if (playing) {
        // Not past the farthest tile (nor back against the way), and not behind every tile.
        if ((to - farthest) * way > 0)
            to = (farthest - mlMoment) * way > 0 ? farthest : mlMoment;
        if ((nearest - to) * way > 0)
            to = nearest;
        // Every tile that plays lies far back: their recordings stepped back (a clock set back).
        if ((mlMoment - farthest) * way > kStrayMs * qAbs(mnSpeed))
            to = farthest;
    }
    mlMoment = to;
    return mlMoment;
}
