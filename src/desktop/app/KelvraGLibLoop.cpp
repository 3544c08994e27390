/*
 * Runs deferred calls, repeating timers and the workers' synchronised calls on the GLib main loop.
 * Deferred calls and timers are heap records held in sources under their GLib id, while GLib
 * itself holds a bare pointer to the record. A record and its GLib source must therefore end
 * together, whether by running out, by removal or with the loop.
 */
#include "KelvraGLibLoop.h"

#include <glib-unix.h>

#include <algorithm>
#include <utility>

namespace kelvra {

struct TGLibLoop::TSource {
  TGLibLoop* loop = nullptr;
  const void* owner = nullptr;
  guint glibId = 0;
  uint64_t timerId = 0;  // 0: a deferred call
  TTask task;
  TTick tick;
};

TGLibLoop::TGLibLoop() {
  queueWatch = g_unix_fd_add(
      queue.WakeFd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<TSyncQueue*>(data)->RunPending();
        return G_SOURCE_CONTINUE;
      },
      &queue);
}

TGLibLoop::~TGLibLoop() {
  g_source_remove(queueWatch);
  for (auto& [id, source] : sources) g_source_remove(id);
}

void TGLibLoop::Forget(TSource* source) { sources.erase(source->glibId); }

gboolean TGLibLoop::RunDeferred(gpointer data) {
  TSource* source = static_cast<TSource*>(data);
  TGLibLoop* loop = source->loop;
  TTask task = std::move(source->task);
  loop->Forget(source);  // frees source: the task was moved out first
  task();
  return G_SOURCE_REMOVE;
}

gboolean TGLibLoop::RunTimer(gpointer data) {
  TSource* source = static_cast<TSource*>(data);
  TGLibLoop* loop = source->loop;
  // Copied before the tick, since source may be gone when it returns.
  const guint glibId = source->glibId;
  const bool again = source->tick();
  // The tick may have removed its own timer, which freed source.
  const bool stillThere = loop->sources.count(glibId) != 0;
  if (again && stillThere) return G_SOURCE_CONTINUE;
  if (stillThere) loop->sources.erase(glibId);
  return G_SOURCE_REMOVE;
}

void TGLibLoop::Defer(const void* owner, TTask task) {
  auto source = std::make_unique<TSource>();
  source->loop = this;
  source->owner = owner;
  source->task = std::move(task);
  // Default priority puts the call level with timers instead of behind them, where GLib's usual
  // idle priority would leave it. The pointer stays good after the move below, which moves only
  // ownership.
  source->glibId = g_idle_add_full(G_PRIORITY_DEFAULT, RunDeferred, source.get(), nullptr);
  sources.emplace(source->glibId, std::move(source));
}

void TGLibLoop::RemoveDeferred(const void* owner) {
  for (auto it = sources.begin(); it != sources.end();) {
    if (it->second->owner == owner && it->second->timerId == 0) {
      g_source_remove(it->first);
      it = sources.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t TGLibLoop::AddTimer(const void* owner, int64_t intervalMs, TTick tick) {
  auto source = std::make_unique<TSource>();
  source->loop = this;
  source->owner = owner;
  // Counts from 1, keeping 0 as the mark of a deferred call.
  source->timerId = ++lastTimerId;
  source->tick = std::move(tick);
  // GLib takes an unsigned interval: 0 or -5 becomes 1 ms, and a value above G_MAXUINT is capped
  // instead of wrapping to a short one.
  const guint interval = static_cast<guint>(std::clamp<int64_t>(intervalMs, 1, G_MAXUINT));
  source->glibId = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, RunTimer, source.get(), nullptr);
  const uint64_t id = source->timerId;
  sources.emplace(source->glibId, std::move(source));
  return id;
}

void TGLibLoop::RemoveTimer(uint64_t timerId) {
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    if (it->second->timerId == timerId) {
      g_source_remove(it->first);
      sources.erase(it);
      return;
    }
  }
}

}  // namespace kelvra
