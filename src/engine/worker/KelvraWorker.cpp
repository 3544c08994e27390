// The worker thread base: life cycle, the exception guard, pause and throttle waits, questions.
//
// Every wait of the worker (pause gate, throttle, question) sleeps on one condition variable under
// signalLock, and every owner-side change (abort, pause, resume, wake, answer) is made under that
// lock and wakes it, so no wake-up is lost between a look at a flag and the wait. The flags the
// work reads between blocks are atomics, so the hot path takes no lock.
#include "KelvraWorker.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kelvra {

// pthread_attr_setstacksize() refuses sizes below PTHREAD_STACK_MIN, so a smaller request, even 0,
// is raised to that minimum.
TWorkerThread::TWorkerThread(TSyncQueue& ownerQueue, std::size_t stackBytesWanted)
    : threadStackBytes(std::max<std::size_t>(stackBytesWanted, PTHREAD_STACK_MIN)),
      ownerSource(ownerQueue) {}

TWorkerThread::~TWorkerThread() { Stop(); }

std::int64_t TWorkerThread::TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string TWorkerThread::DescribeException(const std::exception_ptr& error) {
  if (!error) return std::string();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void TWorkerThread::Start() {
  if (isStarted) throw std::logic_error("worker thread started twice");
  // Runs before anything is created: if it throws, isStarted is still false and Start() may be
  // called again.
  OnStarting();
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attributes, threadStackBytes);
    if (rc == 0) rc = pthread_create(&threadHandle, &attributes, &TWorkerThread::ThreadMain, this);
    pthread_attr_destroy(&attributes);
  }
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a worker thread");
  // Set only after pthread_create() succeeded, so WaitFor() cannot join a handle that was never
  // filled in.
  isStarted = true;
}

void* TWorkerThread::ThreadMain(void* self) {
  static_cast<TWorkerThread*>(self)->RunGuarded();
  return nullptr;
}

void TWorkerThread::RunGuarded() {
  try {
    Execute();
  } catch (...) {
    executeFailed = true;
    try {
      executeFailure = DescribeException(std::current_exception());
    } catch (...) {
      // Out of memory for the message: the flag alone still says the run failed.
    }
  }
  // Stored after the failure fields, which are plain members: an owner that sees true here may
  // read them without a lock.
  isFinished.store(true);
  // An owner pumping in WaitFor() looks at isFinished again at once instead of after its slice.
  OwnerQueue().WakePump();
}

void TWorkerThread::Stop() {
  // The order matters. Closing the source first releases a worker blocked in a synchronised call
  // and keeps its handlers from running during the pumping in WaitFor(). Both flags are set before
  // the join, which would otherwise last as long as the work does.
  ClearEvents();
  Terminate();
  Abort();
  WaitFor();
}

void TWorkerThread::WaitFor() {
  if (!isStarted || isJoined) return;
  TSyncQueue& queue = OwnerQueue();
  if (queue.IsOwnerThread()) {
    if (queue.IsRunningCallOf(&ownerSource)) {
      // Joining here would wait for the call we are inside of: a certain deadlock.
      std::fputs("kelvra: a worker was stopped from inside its own synchronised call\n", stderr);
      std::abort();
    }
    while (!isFinished.load()) queue.Pump(kPumpSliceMs);
  }
  // On the owner's thread Execute() has already ended, so this waits only for the last steps of
  // RunGuarded(), which still use the object.
  pthread_join(threadHandle, nullptr);
  isJoined = true;
}

void TWorkerThread::ClearEvents() {
  DetachEvents();
  ownerSource.Close();
}

void TWorkerThread::Abort() {
  std::lock_guard<std::mutex> guard(signalLock);
  // AskAndWait() checks this flag under the same lock before it makes a question pending, so a
  // question either sees the abort or is found and released below.
  isAborted.store(true);
  isPaused.store(false);
  if (isAskPending) {
    askReply = TAskReply{};
    isAskPending = false;
  }
  isWakeSignalled = true;
  signalChanged.notify_all();
}

void TWorkerThread::PauseWork() {
  std::lock_guard<std::mutex> guard(signalLock);
  // Checked under the lock so that a late pause cannot close the gate again after Abort() has
  // opened it.
  if (isAborted.load() || isFinished.load()) return;
  isPaused.store(true);
  isWakeSignalled = true;
  signalChanged.notify_all();
}

void TWorkerThread::ResumeWork() {
  std::lock_guard<std::mutex> guard(signalLock);
  isPaused.store(false);
  signalChanged.notify_all();
}

void TWorkerThread::Wake() {
  std::lock_guard<std::mutex> guard(signalLock);
  isWakeSignalled = true;
  signalChanged.notify_all();
}

bool TWorkerThread::AnswerAsk(int answeredId, int answer, const std::string& path) {
  std::lock_guard<std::mutex> guard(signalLock);
  // With question 7 pending, an answer to 6 is refused, and so is a second answer to 7, because
  // the first one cleared isAskPending.
  if (!isAskPending || answeredId != currentAskId) return false;
  askReply.answer = answer;
  askReply.path = path;
  isAskPending = false;
  signalChanged.notify_all();
  return true;
}

int TWorkerThread::PendingAskId() const {
  std::lock_guard<std::mutex> guard(signalLock);
  return isAskPending ? currentAskId : 0;
}

std::int64_t TWorkerThread::WaitWhilePaused(const TPauseReport& report) {
  if (!isPaused.load() || isAborted.load()) return 0;
  const std::int64_t start = TickMs();
  // Called without signalLock, which a handler calling ResumeWork() needs. A resume during the
  // report is not lost: the wait tests the flags before it sleeps.
  if (report) report(true);
  {
    std::unique_lock<std::mutex> guard(signalLock);
    signalChanged.wait(guard, [this] { return !isPaused.load() || isAborted.load(); });
  }
  const std::int64_t pausedMs = TickMs() - start;
  pausedTotalMs += pausedMs;
  if (report && !isAborted.load()) report(false);
  return pausedMs;
}

std::int64_t TWorkerThread::ThrottleWait(std::int64_t deadlineTickMs, const TPauseReport& report) {
  std::int64_t pausedMs = 0;
  while (!isAborted.load()) {
    if (isPaused.load()) {
      const std::int64_t waited = WaitWhilePaused(report);
      // Paused time does not count as throttle time: a deadline of 5000 becomes 5300 after a pause
      // of 300 ms.
      deadlineTickMs += waited;
      pausedMs += waited;
      continue;
    }
    const std::int64_t now = TickMs();
    if (now >= deadlineTickMs) break;
    // With 250 ms left this sleeps 100, 100 and then 50 ms.
    const std::int64_t slice = std::min(deadlineTickMs - now, kThrottleSliceMs);
    std::unique_lock<std::mutex> guard(signalLock);
    signalChanged.wait_for(guard, std::chrono::milliseconds(slice), [this] {
      return isWakeSignalled || isAborted.load() || isPaused.load();
    });
    // Consumes the wake-up, or later waits would return at once and the loop would spin. A wake-up
    // leads only to another look at the flags and the clock; it does not end the throttle.
    isWakeSignalled = false;
  }
  return pausedMs;
}

TAskReply TWorkerThread::AskAndWait(const TAskRaise& raise) {
  int id = 0;
  {
    std::lock_guard<std::mutex> guard(signalLock);
    if (isAborted.load()) return TAskReply{};
    // Restarts at 1 after INT_MAX, which avoids signed overflow and keeps 0 free to mean no
    // pending question.
    if (lastAskId == INT_MAX) lastAskId = 0;
    id = ++lastAskId;
    currentAskId = id;
    isAskPending = true;
    askReply = TAskReply{};
  }
  bool isHeard = false;
  try {
    isHeard = raise && raise(id);
  } catch (...) {
    AnswerAsk(id, 0, std::string());
    throw;
  }
  // Changes nothing if the question was already answered or aborted during raise(): the first
  // reply stands.
  if (!isHeard) AnswerAsk(id, 0, std::string());
  std::unique_lock<std::mutex> guard(signalLock);
  // The abort flag needs no test here, since Abort() itself clears isAskPending.
  signalChanged.wait(guard, [this] { return !isAskPending; });
  return askReply;
}

std::string TrimAnswer(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

TAskReply TWorkerThread::AskOwnerAndWait(const std::function<bool(int askId)>& callOwner) {
  return AskAndWait([&](int askId) {
    bool isHeard = false;
    // Blocks until the call has run or been dropped, so capturing the local by reference is sound.
    // A dropped call leaves it false, and the question ends with 0.
    Synchronize([&] { isHeard = callOwner(askId); });
    return isHeard;
  });
}

bool TWorkerThread::RunUnlessAborted(const std::function<bool()>& run,
                                     std::optional<std::string>* failure) {
  // Emptied first so that the caller can tell a false from an abort or from run() itself, with no
  // message, from an exception.
  failure->reset();
  if (Aborted()) return false;
  try {
    return run();
  } catch (...) {
    *failure = DescribeException(std::current_exception());
    return false;
  }
}

}  // namespace kelvra
