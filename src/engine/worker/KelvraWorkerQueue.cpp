// The owner-side queue of synchronised calls. A call lives on its caller's stack: the caller
// cannot leave Synchronize() before the owner has marked it ran or dropped, so the queue holds
// plain pointers.
#include "KelvraWorker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kelvra {

struct TSyncQueue::TCall {
  enum class TState { kQueued, kRunning, kRan, kDropped };

  const std::function<void()>* fn = nullptr;
  TSyncSource* source = nullptr;
  TState state = TState::kQueued;  // protected by the queue's lock
  std::exception_ptr error;        // written by the owner before kRan
};

TSyncQueue::TSyncQueue() : ownerThread(std::this_thread::get_id()) {
  wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd for synchronised calls");
  }
}

TSyncQueue::~TSyncQueue() {
  Shutdown();
  ::close(wakeFd);
}

bool TSyncQueue::IsOwnerThread() const { return std::this_thread::get_id() == ownerThread; }

bool TSyncQueue::IsShutDown() const {
  std::lock_guard<std::mutex> guard(lock);
  return isShutDown;
}

std::size_t TSyncQueue::PendingCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return pending.size();
}

bool TSyncQueue::IsRunningCallOf(const TSyncSource* source) const {
  return std::find(runningSources.begin(), runningSources.end(), source) != runningSources.end();
}

bool TSyncQueue::Synchronize(const std::function<void()>& fn, TSyncSource* source) {
  if (IsOwnerThread()) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (isShutDown || (source != nullptr && source->isClosed)) return false;
    }
    runningSources.push_back(source);
    struct TPop {
      std::vector<const TSyncSource*>& stack;
      ~TPop() { stack.pop_back(); }
    } pop{runningSources};
    fn();
    return true;
  }

  TCall call;
  call.fn = &fn;
  call.source = source;
  std::unique_lock<std::mutex> guard(lock);
  if (isShutDown || (source != nullptr && source->isClosed)) return false;
  pending.push_back(&call);
  // Written under the lock so that the descriptor cannot be closed under us; the value only
  // makes it readable, the queue itself is the record of what is pending.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
  pendingChanged.notify_one();
  callFinished.wait(guard, [&call] {
    return call.state == TCall::TState::kRan || call.state == TCall::TState::kDropped;
  });
  const bool ran = call.state == TCall::TState::kRan;
  guard.unlock();
  if (call.error) std::rethrow_exception(call.error);
  return ran;
}

bool TSyncQueue::RunOne() {
  TCall* call = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (pending.empty()) return false;
    call = pending.front();
    pending.pop_front();
    call->state = TCall::TState::kRunning;
  }
  runningSources.push_back(call->source);
  try {
    (*call->fn)();
  } catch (...) {
    call->error = std::current_exception();
  }
  runningSources.pop_back();
  std::lock_guard<std::mutex> guard(lock);
  call->state = TCall::TState::kRan;
  callFinished.notify_all();
  return true;
}

std::size_t TSyncQueue::RunPending() {
  if (!IsOwnerThread()) throw std::logic_error("synchronised calls pumped off the owner's thread");
  // Clear readiness before looking at the queue: a call queued after this read makes the
  // descriptor readable again, so a main loop never misses it.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
  std::size_t budget = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    isWakeRequested = false;
    budget = pending.size();
  }
  // Only what was pending on entry: a busy worker re-queues as soon as it is released and would
  // otherwise keep the owner here for ever.
  std::size_t ran = 0;
  while (ran < budget && RunOne()) ++ran;
  return ran;
}

std::size_t TSyncQueue::Pump(int timeoutMs) {
  std::size_t ran = RunPending();
  if (ran > 0) return ran;
  {
    std::unique_lock<std::mutex> guard(lock);
    pendingChanged.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                            [this] { return !pending.empty() || isWakeRequested; });
  }
  return RunPending();
}

void TSyncQueue::WakePump() {
  std::lock_guard<std::mutex> guard(lock);
  isWakeRequested = true;
  pendingChanged.notify_all();
}

void TSyncQueue::DropLocked(TCall* call) {
  call->state = TCall::TState::kDropped;
  callFinished.notify_all();
}

void TSyncQueue::Shutdown() {
  std::lock_guard<std::mutex> guard(lock);
  isShutDown = true;
  for (TCall* call : pending) DropLocked(call);
  pending.clear();
  pendingChanged.notify_all();
}

void TSyncQueue::CloseSource(TSyncSource* source) {
  std::lock_guard<std::mutex> guard(lock);
  source->isClosed = true;
  const auto firstDropped =
      std::stable_partition(pending.begin(), pending.end(),
                            [source](const TCall* call) { return call->source != source; });
  for (auto it = firstDropped; it != pending.end(); ++it) DropLocked(*it);
  pending.erase(firstDropped, pending.end());
}

bool TSyncSource::IsClosed() const {
  std::lock_guard<std::mutex> guard(queue.lock);
  return isClosed;
}

}  // namespace kelvra
