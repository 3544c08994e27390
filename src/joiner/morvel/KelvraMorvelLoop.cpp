#include "KelvraMorvelLoop.h"

namespace kelvra {

int TPumpLoop::RunDeferred() {
  int ran = 0;
  for (std::size_t pending = deferred.size(); pending > 0 && !deferred.empty(); --pending) {
    TTask task = std::move(deferred.front().second);
    deferred.pop_front();
    task();
    ++ran;
  }
  return ran;
}

void TPumpLoop::Iterate() {
  if (RunDeferred() > 0) return;
  queue.Pump(TWorkerThread::kPumpSliceMs);
}

}  // namespace kelvra
