#pragma once
// Stream threads run a few steps below the GUI thread, so that a machine busy decoding still
// paints, takes input and feeds the display on time. Scheduling only: nothing else changes.

namespace tnStreamThreadPriority {
// How far below the thread that created it a stream thread runs (niceness steps).
constexpr int kNiceSteps = 5;
// Lowers the calling thread by kNiceSteps (Linux: per-thread nice value); nothing elsewhere.
void lowerCurrentThread();
// The calling thread's nice value (0 where there is none).
int currentNice();
} // namespace tnStreamThreadPriority
