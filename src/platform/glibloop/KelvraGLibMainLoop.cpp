/*
 * Keeps each deferred call and timer in a heap record that GLib receives as callback data and the
 * sources map owns under the GLib id. Defer and AddTimer build a record, register it and store it;
 * the static callbacks run the work, erase the record when it ends and return G_SOURCE_REMOVE so
 * that GLib drops its side too. Removal from outside calls g_source_remove and then erases the
 * entry. Record and GLib source must end together, since a source left behind would call back with
 * a freed pointer.
 */
#include "KelvraGLibMainLoop.h"

#include <glib-unix.h>

#include <algorithm>
#include <utility>

namespace kelvra {

struct TGLibMainLoop::TSource {
  TGLibMainLoop* loop = nullptr;
  const void* owner = nullptr;
  guint glibId = 0;
  uint64_t timerId = 0;  // 0: a deferred call
  TTask task;
  TTick tick;
};

TGLibMainLoop::TGLibMainLoop() {
  queueWatch = g_unix_fd_add(
      queue.WakeFd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<TSyncQueue*>(data)->RunPending();
        return G_SOURCE_CONTINUE;
      },
      &queue);
}

TGLibMainLoop::~TGLibMainLoop() {
  // Deferred calls still pending are dropped here without being run.
  g_source_remove(queueWatch);
  for (auto& [id, source] : sources) g_source_remove(id);
}

void TGLibMainLoop::Forget(TSource* source) { sources.erase(source->glibId); }

gboolean TGLibMainLoop::RunDeferred(gpointer data) {
  TSource* source = static_cast<TSource*>(data);
  TGLibMainLoop* loop = source->loop;
  TTask task = std::move(source->task);
  loop->Forget(source);  // frees source: the task was moved out first
  task();
  return G_SOURCE_REMOVE;
}

gboolean TGLibMainLoop::RunTimer(gpointer data) {
  TSource* source = static_cast<TSource*>(data);
  TGLibMainLoop* loop = source->loop;
  const guint glibId = source->glibId;
  const bool again = source->tick();
  // The tick may have removed its own timer, which freed source.
  const bool stillThere = loop->sources.count(glibId) != 0;
  if (again && stillThere) return G_SOURCE_CONTINUE;
  if (stillThere) loop->sources.erase(glibId);
  return G_SOURCE_REMOVE;
}

void TGLibMainLoop::Defer(const void* owner, TTask task) {
  auto source = std::make_unique<TSource>();
  source->loop = this;
  source->owner = owner;
  source->task = std::move(task);
  source->glibId = g_idle_add_full(G_PRIORITY_DEFAULT, RunDeferred, source.get(), nullptr);
  sources.emplace(source->glibId, std::move(source));
}

void TGLibMainLoop::RemoveDeferred(const void* owner) {
  for (auto it = sources.begin(); it != sources.end();) {
    // Timers of the same owner stay: lastTimerId is incremented before use, so a timer's id is not
    // 0.
    if (it->second->owner == owner && it->second->timerId == 0) {
      g_source_remove(it->first);
      it = sources.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t TGLibMainLoop::AddTimer(const void* owner, int64_t intervalMs, TTick tick) {
  auto source = std::make_unique<TSource>();
  source->loop = this;
  source->owner = owner;
  source->timerId = ++lastTimerId;
  source->tick = std::move(tick);
  // Zero and negative intervals become 1, and the upper bound keeps the cast to guint from
  // wrapping.
  const guint interval = static_cast<guint>(std::clamp<int64_t>(intervalMs, 1, G_MAXUINT));
  source->glibId = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, RunTimer, source.get(), nullptr);
  const uint64_t id = source->timerId;
  sources.emplace(source->glibId, std::move(source));
  return id;
}

void TGLibMainLoop::RemoveTimer(uint64_t timerId) {
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    if (it->second->timerId == timerId) {
      g_source_remove(it->first);
      sources.erase(it);
      return;
    }
  }
}

}  // namespace kelvra
