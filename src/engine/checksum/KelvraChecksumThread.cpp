// TChecksumThread: ComputeChecksums on a worker thread, its progress throttled before it crosses
// to the owner's thread.

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "KelvraChecksum.h"

namespace kelvra {

namespace {

// Progress goes out at most this often (and 100 % always).
constexpr int64_t kProgressIntervalMs = 100;

// done * 100 / total without overflow; 100 for an empty or unknown total, and below 100 until
// everything is done.
int PercentOf(int64_t done, int64_t total) {
  if (total <= 0 || done >= total) return 100;
  if (done <= 0) return 0;
  const int64_t percent = done <= std::numeric_limits<int64_t>::max() / 100
                              ? done * 100 / total
                              : done / (total / 100);
  return static_cast<int>(std::min<int64_t>(percent, 99));
}

}  // namespace

TChecksumThread::TChecksumThread(TSyncQueue& ownerQueue, std::string path, int64_t bufferBytes)
    : TWorkerThread(ownerQueue, kDefaultStackBytes),
      filePath(std::move(path)),
      bufferSize(bufferBytes) {}

TChecksumThread::~TChecksumThread() { Stop(); }

void TChecksumThread::Abort() {
  abortFlag.store(true);
  TWorkerThread::Abort();
}

void TChecksumThread::OnStarting() { hasProgressHandler = static_cast<bool>(OnProgress); }

void TChecksumThread::DetachEvents() {
  OnProgress = nullptr;
  OnDone = nullptr;
}

void TChecksumThread::Execute() {
  TChecksumProgress progress;
  if (hasProgressHandler) {
    progress = [this](int64_t done, int64_t total) { ReportProgress(done, total); };
  }
  try {
    ComputeChecksums(filePath, bufferSize, result, &abortFlag, progress);
  } catch (...) {
    // Only an allocation failure gets here; the computation catches the rest itself.
    result.ok = false;
    result.code = kChecksumCodeCannotRead;
    result.message = DescribeException(std::current_exception());
  }
  if (Terminated()) return;
  Synchronize([this] {
    auto handler = OnDone;
    if (handler) handler(*this, result);
  });
}

void TChecksumThread::ReportProgress(int64_t done, int64_t total) {
  const int percent = PercentOf(done, total);
  const int64_t now = TickMs();
  const bool isRecent = lastPercent >= 0 && now - lastProgressTickMs < kProgressIntervalMs;
  if (percent < 100 && (percent == lastPercent || isRecent)) return;
  lastPercent = percent;
  lastProgressTickMs = now;
  lastDone = done;
  lastTotal = total;
  Synchronize([&] {
    auto handler = OnProgress;
    if (handler) handler(*this, percent, done, total);
  });
}

}  // namespace kelvra
