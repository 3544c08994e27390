// What the split and join workers report alike: the progress figures (rate, remaining time), the
// clock they are measured by, the meter that keeps the running time and paces the reports, and the
// question both may ask. The free routines are stateless; any thread may call them.
#pragma once

#include <cstdint>
#include <functional>

namespace kelvra {

// The question of both workers when a disk has too little room (OnAskUser's queryType).
inline constexpr const char* kAskNotEnoughSpace = "notEnoughSpace";

// Rate and remaining time. totalBytes is -1 when unknown; bytesPerSec is 0 until a second has
// passed; etaMs is -1 when it cannot be told.
struct TSplitProgress {
  int64_t bytesDone = 0;
  int64_t totalBytes = -1;
  int64_t elapsedMs = 0;  // running time, pauses not counted
  int64_t bytesPerSec = 0;
  int64_t etaMs = -1;
};
TSplitProgress ComputeEta(int64_t done, int64_t total, int64_t elapsedMs);

// bytes * 1000 / rate without overflow for any realistic byte count. Requires: rate > 0.
int64_t MillisecondsFor(int64_t bytes, int64_t rate);

// The clock of progress, rate throttling and ETA. Tests give their own so that nothing waits.
struct TSplitClock {
  std::function<int64_t()> nowMs;  // milliseconds of a monotonic clock
  // Waits waitMs (0 or more) of that clock, ending early on abort; returns the milliseconds
  // spent paused meanwhile (those do not count against the rate).
  std::function<int64_t(int64_t waitMs)> waitMs;
};

// A worker's run as its progress sees it: the clock (the test one when given, else the monotonic
// one), the running time less the pauses, and the pacing of progress reports: a new pair of
// percentages reaches the owner at most every kProgressIntervalMs, a total of 100 % always, an
// unchanged pair never.
// Threads: SetClock() on the owner's thread before the worker starts; the rest on the worker's
// thread; Figures() also on the owner's inside the worker's progress event.
class TWorkerProgress {
 public:
  static constexpr int64_t kProgressIntervalMs = 100;

  void SetClock(TSplitClock testClock);
  const TSplitClock& Clock() const { return clock; }
  int64_t NowMs() const;

  // The run begins now: running time counts from here, nothing paused yet. Returns the start.
  int64_t Begin();
  // Time the worker spent paused (not running time).
  void AddPausedMs(int64_t pausedMs);
  // Runs wait (a pause gate), measures it by this clock, counts it as paused and returns it.
  int64_t TimePause(const std::function<void()>& wait);

  // Whether the pair should go to the owner now. When it should, it is remembered and Figures()
  // hold the rate and remaining time of bytesDone out of totalBytes (-1 or 0: unknown).
  bool ShouldReport(int32_t piecePercent, int32_t totalPercent, int64_t bytesDone,
                    int64_t totalBytes);
  const TSplitProgress& Figures() const { return figures; }

 private:
  // Owner's thread before the worker starts; read-only afterwards.
  TSplitClock clock;

  // Worker's thread only.
  TSplitProgress figures;
  int32_t lastPiecePercent = -1;
  int32_t lastTotalPercent = -1;
  int64_t lastReportMs = 0;
  int64_t startMs = 0;
  int64_t pausedTotalMs = 0;
};

}  // namespace kelvra
