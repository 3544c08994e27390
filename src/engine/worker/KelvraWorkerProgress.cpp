/*
 * Begin stamps the start, pauses add up beside it, and ShouldReport takes both off the current
 * time before ComputeEta turns the byte counts into figures. Begin has to run first, since the
 * start is 0 until then.
 */
#include "KelvraWorkerProgress.h"

#include <algorithm>
#include <utility>

#include "KelvraWorker.h"

namespace kelvra {

int64_t MillisecondsFor(int64_t bytes, int64_t rate) {
  // Splitting off the remainder keeps the factor 1000 away from the full byte count: 7 bytes at
  // rate 2 give 3 * 1000 + 1 * 1000 / 2 = 3500.
  return bytes / rate * 1000 + bytes % rate * 1000 / rate;
}

TSplitProgress ComputeEta(int64_t done, int64_t total, int64_t elapsedMs) {
  TSplitProgress figures;
  const int64_t elapsed = std::max<int64_t>(elapsedMs, 0);
  figures.bytesDone = done;
  figures.elapsedMs = elapsed;
  figures.totalBytes = total > 0 ? total : -1;
  // With milliseconds as the rate the same formula yields bytes per second: 3000000 bytes in 2000
  // ms give 1500000, so 9000000 remaining bytes take 6000 ms.
  figures.bytesPerSec = elapsed < 1000 || done <= 0 ? 0 : MillisecondsFor(done, elapsed);
  figures.etaMs = figures.bytesPerSec > 0 && total > 0 && total >= done
                      ? MillisecondsFor(total - done, figures.bytesPerSec)
                      : -1;
  return figures;
}

void TWorkerProgress::SetClock(TSplitClock testClock) { clock = std::move(testClock); }

int64_t TWorkerProgress::NowMs() const {
  return clock.nowMs ? clock.nowMs() : TWorkerThread::TickMs();
}

int64_t TWorkerProgress::Begin() {
  startMs = NowMs();
  pausedTotalMs = 0;
  return startMs;
}

void TWorkerProgress::AddPausedMs(int64_t pausedMs) { pausedTotalMs += pausedMs; }

int64_t TWorkerProgress::TimePause(const std::function<void()>& wait) {
  const int64_t start = NowMs();
  wait();
  const int64_t pausedMs = std::max<int64_t>(NowMs() - start, 0);
  pausedTotalMs += pausedMs;
  return pausedMs;
}

bool TWorkerProgress::ShouldReport(int32_t piecePercent, int32_t totalPercent, int64_t bytesDone,
                                   int64_t totalBytes) {
  const bool hasSent = lastPiecePercent >= 0 || lastTotalPercent >= 0;
  if (hasSent && piecePercent == lastPiecePercent && totalPercent == lastTotalPercent) return false;
  const int64_t now = NowMs();
  // A total of 100 skips the interval. A pair held back here is not remembered, so a later call
  // can still send it.
  if (hasSent && totalPercent < 100 && now - lastReportMs < kProgressIntervalMs) return false;
  lastPiecePercent = piecePercent;
  lastTotalPercent = totalPercent;
  lastReportMs = now;
  figures = ComputeEta(bytesDone, totalBytes, now - startMs - pausedTotalMs);
  return true;
}

}  // namespace kelvra
