// A window program's main loop on the GLib main context: deferred calls as idle sources kept per
// owner (so that an owner that goes away drops all of its own), timers as timeout sources, and
// the workers' synchronised calls drained whenever the queue's wake-up descriptor is readable.
// Owns its sources and the synchronised-call queue. Threads: the main thread only; workers reach
// it through SyncQueue().
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <functional>

#include "KelvraWorker.h"

namespace kelvra {

class TGLibMainLoop {
 public:
  using TTask = std::function<void()>;
  // A timer's handler; returning false ends the timer.
  using TTick = std::function<bool()>;

  TGLibMainLoop();
  ~TGLibMainLoop();
  TGLibMainLoop(const TGLibMainLoop&) = delete;
  TGLibMainLoop& operator=(const TGLibMainLoop&) = delete;

  // Runs task once, later, on the main thread.
  void Defer(const void* owner, TTask task);
  // Drops every deferred call of owner that has not run yet.
  void RemoveDeferred(const void* owner);
  // Calls tick every intervalMs (at least 1) until it returns false or the timer is removed.
  // Returns the timer's id (never 0). A tick may remove its own timer.
  uint64_t AddTimer(const void* owner, int64_t intervalMs, TTick tick);
  void RemoveTimer(uint64_t timerId);
  TSyncQueue& SyncQueue() { return queue; }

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
