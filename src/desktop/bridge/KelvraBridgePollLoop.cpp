/*
 * Each turn runs the synchronised calls, then the deferred calls, then the due timers, and sleeps
 * in poll() only when none of them ran and nothing is left deferred. The queue's wake descriptor
 * is part of that poll, so a worker's call can end the sleep early. Tasks and ticks may add or
 * remove entries while the loop works through them, so neither list is walked with an iterator
 * held across a call.
 */
#include "KelvraBridgePollLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kelvra {

void TBridgePollLoop::Defer(const void* owner, TTask task) {
  deferred.push_back({owner, std::move(task)});
}

void TBridgePollLoop::RemoveDeferred(const void* owner) {
  std::erase_if(deferred, [owner](const TDeferred& call) { return call.owner == owner; });
}

uint64_t TBridgePollLoop::AddTimer(const void* owner, int64_t intervalMs, TTick tick) {
  TTimer timer;
  timer.id = ++lastTimerId;
  timer.owner = owner;
  // An interval of 0 or less would be due again on each turn, and Iterate would then never sleep.
  timer.intervalMs = std::max<int64_t>(intervalMs, 1);
  timer.dueMs = TWorkerThread::TickMs() + timer.intervalMs;
  timer.tick = std::move(tick);
  timers.push_back(std::move(timer));
  return timers.back().id;
}

void TBridgePollLoop::RemoveTimer(uint64_t timerId) {
  std::erase_if(timers, [timerId](const TTimer& timer) { return timer.id == timerId; });
}

bool TBridgePollLoop::RunDeferred() {
  // Calls queued by these calls wait for the next turn, so a call that defers itself cannot
  // starve the rest of the loop.
  std::size_t count = deferred.size();
  bool ran = false;
  // A call may remove others through RemoveDeferred, so fewer than count may be left.
  while (count > 0 && !deferred.empty()) {
    TDeferred call = std::move(deferred.front());
    deferred.pop_front();
    --count;
    ran = true;
    if (call.task) call.task();
  }
  return ran;
}

bool TBridgePollLoop::RunTimers() {
  const int64_t now = TWorkerThread::TickMs();
  std::vector<uint64_t> due;
  for (const TTimer& timer : timers) {
    if (timer.dueMs <= now) due.push_back(timer.id);
  }
  for (const uint64_t id : due) {
    // A handler may remove timers (its own included): look each one up again.
    auto it = std::find_if(timers.begin(), timers.end(),
                           [id](const TTimer& timer) { return timer.id == id; });
    if (it == timers.end()) continue;
    // Counted from this turn, so missed periods are not made up: interval 100, due at 1000, run at
    // 1250, next due at 1350.
    it->dueMs = now + it->intervalMs;
    // A copy, because the tick may remove its own timer or make the vector reallocate while it
    // runs.
    TTick tick = it->tick;
    if (!tick || !tick()) RemoveTimer(id);
  }
  return !due.empty();
}

int TBridgePollLoop::WaitBeforeNextTimer(int limitMs) const {
  int64_t wait = limitMs;
  const int64_t now = TWorkerThread::TickMs();
  // An overdue timer counts as 0, since a negative time-out would make poll() wait without end.
  for (const TTimer& timer : timers) wait = std::min(wait, std::max<int64_t>(timer.dueMs - now, 0));
  return static_cast<int>(wait);
}

bool TBridgePollLoop::Iterate(int maxWaitMs, int watchFd) {
  bool ran = queue.RunPending() > 0;
  ran = RunDeferred() || ran;
  ran = RunTimers() || ran;
  const int waitMs = ran || !deferred.empty() ? 0 : WaitBeforeNextTimer(std::max(maxWaitMs, 0));

  pollfd fds[2] = {};
  fds[0].fd = queue.WakeFd();
  fds[0].events = POLLIN;
  fds[1].fd = watchFd;
  fds[1].events = POLLIN;
  const nfds_t count = watchFd >= 0 ? 2 : 1;
  int ready = ::poll(fds, count, waitMs);
  if (ready < 0 && errno == EINTR) ready = 0;
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) queue.RunPending();
  return ready > 0 && count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void TBridgePollLoop::RunUntil(const std::function<bool()>& done, int sliceMs) {
  while (!done()) Iterate(sliceMs);
}

}  // namespace kelvra
