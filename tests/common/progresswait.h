#pragma once
// A wait bounded by the work instead of the clock: for counts that grow while a peer encodes live
// (frames, progress reports, bytes). It goes on while the count moves and gives up only when it has
// stood still for anStallMs, or after anCapMs in all (kept under QtTest's 5 minutes a function), so a
// loaded machine that is slow but moving passes and a stuck stream fails early.
#include <QElapsedTimer>
#include <QTest>

namespace tnProgressWait {

// Waits until adone() holds; aprogress() is the moving count. False when it stalled or ran out.
template <class Done, class Progress>
bool whileMoving(Done adone, Progress aprogress, int anStallMs = 20000, int anCapMs = 240000)
{
    QElapsedTimer all, still;
    all.start();
    still.start();
    auto last = aprogress();
    while (!adone()) {
        if (still.elapsed() > anStallMs || all.elapsed() > anCapMs)
            return adone();
        QTest::qWait(20);
        const auto now = aprogress();
        if (now != last) {
            last = now;
            still.restart();
        }
    }
    return true;
}

} // namespace tnProgressWait
