// The bridge's main loop on the GLib main context of the desktop program: deferred calls as idle
// sources kept per owner, timers as timeout sources, and the workers' synchronised calls drained
// whenever the queue's wake-up descriptor becomes readable.
// Owns its sources and the synchronised-call queue. Threads: the main thread only; workers reach
// it through SyncQueue().
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "KelvraBridgeHost.h"

namespace kelvra {

class TGLibLoop : public TBridgeLoop {
 public:
  TGLibLoop();
  ~TGLibLoop() override;
  TGLibLoop(const TGLibLoop&) = delete;
  TGLibLoop& operator=(const TGLibLoop&) = delete;

  void Defer(const void* owner, TTask task) override;
  void RemoveDeferred(const void* owner) override;
  uint64_t AddTimer(const void* owner, int64_t intervalMs, TTick tick) override;
  void RemoveTimer(uint64_t timerId) override;
  TSyncQueue& SyncQueue() override { return queue; }

 private:
  struct TSource;
  static gboolean RunDeferred(gpointer data);
  static gboolean RunTimer(gpointer data);
  void Forget(TSource* source);

  TSyncQueue queue;
  guint queueWatch = 0;
  // Live sources by GLib id; a source removes itself when it ends.
  std::map<guint, std::unique_ptr<TSource>> sources;
  uint64_t lastTimerId = 0;
};

}  // namespace kelvra
