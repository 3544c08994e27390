// What the split and join workers report alike: the progress figures (rate, remaining time), the
// clock they are measured by, and the question both may ask. Stateless; any thread may call.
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

}  // namespace kelvra
