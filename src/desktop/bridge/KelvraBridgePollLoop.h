// The main loop of the headless bridge hosts (the stdio and browser test hosts): deferred calls,
// timers and the synchronised-call queue, waited on with poll() together with one descriptor of
// the host's own (its input). The desktop program uses the GLib main loop instead.
//
// Owns the synchronised-call queue. Threads: everything on the thread that created it (the
// queue's owner thread); workers reach it only through SyncQueue().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "KelvraBridgeHost.h"

namespace kelvra {

class TBridgePollLoop : public TBridgeLoop {
 public:
  TBridgePollLoop() = default;
  TBridgePollLoop(const TBridgePollLoop&) = delete;
  TBridgePollLoop& operator=(const TBridgePollLoop&) = delete;

  void Defer(const void* owner, TTask task) override;
  void RemoveDeferred(const void* owner) override;
  uint64_t AddTimer(const void* owner, int64_t intervalMs, TTick tick) override;
  void RemoveTimer(uint64_t timerId) override;
  TSyncQueue& SyncQueue() override { return queue; }

  // One turn: runs the synchronised calls, the deferred calls and the timers that are due. When
  // none of them ran, waits up to maxWaitMs (0 or more) for a synchronised call, the next timer
  // or watchFd (-1: none) to become readable, and runs what arrived. True when watchFd is
  // readable (or at its end) now.
  bool Iterate(int maxWaitMs, int watchFd = -1);
  // Turns until done() is true; done is tested before each turn.
  void RunUntil(const std::function<bool()>& done, int sliceMs = TWorkerThread::kPumpSliceMs);

 private:
  struct TDeferred {
    const void* owner = nullptr;
    TTask task;
  };
  struct TTimer {
    uint64_t id = 0;
    const void* owner = nullptr;
    int64_t intervalMs = 1;
    int64_t dueMs = 0;
    TTick tick;
  };

  // Runs the deferred calls queued before this call; true when any ran.
  bool RunDeferred();
  // Runs the timers that are due; true when any ran.
  bool RunTimers();
  // Milliseconds until the next timer is due, capped at limitMs.
  int WaitBeforeNextTimer(int limitMs) const;

  TSyncQueue queue;
  std::deque<TDeferred> deferred;
  std::vector<TTimer> timers;
  uint64_t lastTimerId = 0;
};

}  // namespace kelvra
