#include "KelvraWorkerProgress.h"

#include <algorithm>

namespace kelvra {

int64_t MillisecondsFor(int64_t bytes, int64_t rate) {
  return bytes / rate * 1000 + bytes % rate * 1000 / rate;
}

TSplitProgress ComputeEta(int64_t done, int64_t total, int64_t elapsedMs) {
  TSplitProgress figures;
  const int64_t elapsed = std::max<int64_t>(elapsedMs, 0);
  figures.bytesDone = done;
  figures.elapsedMs = elapsed;
  figures.totalBytes = total > 0 ? total : -1;
  figures.bytesPerSec = elapsed < 1000 || done <= 0 ? 0 : MillisecondsFor(done, elapsed);
  figures.etaMs = figures.bytesPerSec > 0 && total > 0 && total >= done
                      ? MillisecondsFor(total - done, figures.bytesPerSec)
                      : -1;
  return figures;
}

}  // namespace kelvra
