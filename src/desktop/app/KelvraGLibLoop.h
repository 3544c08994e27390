// The bridge's main loop in the desktop program: the GLib main loop behind the bridge's loop
// interface. Threads: the main thread only; workers reach it through SyncQueue().
#pragma once

#include "KelvraBridgeHost.h"
#include "KelvraGLibMainLoop.h"

namespace kelvra {

class TGLibLoop : public TBridgeLoop {
 public:
  void Defer(const void* owner, TTask task) override { loop.Defer(owner, std::move(task)); }
  void RemoveDeferred(const void* owner) override { loop.RemoveDeferred(owner); }
  uint64_t AddTimer(const void* owner, int64_t intervalMs, TTick tick) override {
    return loop.AddTimer(owner, intervalMs, std::move(tick));
  }
  void RemoveTimer(uint64_t timerId) override { loop.RemoveTimer(timerId); }
  TSyncQueue& SyncQueue() override { return loop.SyncQueue(); }

 private:
  TGLibMainLoop loop;
};

}  // namespace kelvra
