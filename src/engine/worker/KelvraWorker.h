// The base of every engine worker (split, join, checksum): a thread that reports to its owner
// only through blocking calls run on the owner's thread, and the owner-side queue those calls
// go through.
//
// The rules every worker and owner follow:
// - A worker raises an owner event with Synchronize(): the callable is queued to the owner's
//   TSyncQueue and the worker blocks until the owner's thread has run it. Events therefore reach
//   the owner in the order they were raised, and only on the owner's thread.
// - The owner drains its queue: console programs, servers and tests call Pump() in 20 ms slices
//   while they wait; a GLib main loop watches WakeFd() and calls RunPending().
// - A worker's events (its std::function members) are owner-thread data: set them before
//   Start(), detach them with ClearEvents(), and read them only inside a Synchronize() callable.
//   Call a copy of the handler there (`auto handler = onDone; if (handler) handler(...)`): a
//   handler may call ClearEvents() on its own worker, which empties the original.
// - Freeing a worker (its destructor, or Stop()) clears its events, aborts it and joins its
//   thread while the owner keeps pumping, so a worker blocked in a synchronised call never
//   deadlocks the shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvra {

class TSyncSource;

// The owner's end of the synchronised calls: one per owner thread (the thread that creates it).
// Calls are run on that thread, one at a time, first come first run. A call queued after
// Shutdown(), or through a closed TSyncSource, is not run: Synchronize() returns false at once,
// and calls already waiting are released the same way, so no caller waits on an owner that has
// stopped listening.
//
// An exception thrown by a callable is caught on the owner's thread, carried back and rethrown on
// the calling thread: the owner's loop never sees it, and the worker's own guard turns it into a
// failure.
//
// Lifetime: the queue must outlive every thread that calls it (free the workers first).
// Threads: Synchronize() and WakePump() from any thread; everything else on the owner's thread.
class TSyncQueue {
 public:
  // Creates the wake-up descriptor. Throws std::system_error when the system refuses one.
  TSyncQueue();
  // Shutdown(), then closes the descriptor.
  ~TSyncQueue();
  TSyncQueue(const TSyncQueue&) = delete;
  TSyncQueue& operator=(const TSyncQueue&) = delete;

  // Runs fn on the owner's thread and returns once it has run: true. False, without running it,
  // when the queue is shut down or the source (if any) is closed, also while waiting. Called on
  // the owner's thread itself, fn runs at once (same rules). Rethrows what fn threw.
  bool Synchronize(const std::function<void()>& fn, TSyncSource* source = nullptr);

  // Owner's thread. Runs the calls pending on entry, one at a time (a call may pump again from
  // inside; a call that frees another worker sees that worker's call still queued). Returns how
  // many ran. Never blocks beyond the calls themselves.
  std::size_t RunPending();
  // Owner's thread. Runs what is pending; when nothing was, waits up to timeoutMs for a call (or
  // WakePump()) and runs what arrived. Returns how many ran. Requires: timeoutMs >= 0.
  std::size_t Pump(int timeoutMs);
  // Readable (an eventfd) while calls may be pending; RunPending() and Pump() clear it. For a
  // GLib main loop: g_unix_fd_add(queue.WakeFd(), G_IO_IN, callback calling RunPending(), ...).
  int WakeFd() const { return wakeFd; }
  // Any thread. Ends the current or the next Pump() wait early (a worker that ends calls it, so
  // an owner waiting for it looks again at once).
  void WakePump();
  // Owner's thread. From now on no call runs: pending calls and later ones return false.
  void Shutdown();

  bool IsShutDown() const;
  bool IsOwnerThread() const;
  // Calls queued and not yet started (diagnostics and tests).
  std::size_t PendingCount() const;
  // Owner's thread: true while a call raised through source is running (a worker must not be
  // joined from inside its own call).
  bool IsRunningCallOf(const TSyncSource* source) const;

 private:
  friend class TSyncSource;
  struct TCall;

  // Pops and runs one call; false when none is pending.
  bool RunOne();
  // Marks a call as not run and wakes its caller. Requires: lock held, call removed from queue.
  void DropLocked(TCall* call);
  void CloseSource(TSyncSource* source);

  // Constant after construction.
  const std::thread::id ownerThread;
  int wakeFd = -1;

  // Protected by lock.
  mutable std::mutex lock;
  std::condition_variable pendingChanged;  // owner waits: a call arrived or WakePump()
  std::condition_variable callFinished;    // callers wait: their call ran or was dropped
  std::deque<TCall*> pending;
  bool isShutDown = false;
  bool isWakeRequested = false;

  // Owner's thread only: the sources of the calls running now (nested pumps stack them).
  std::vector<const TSyncSource*> runningSources;
};

// One producer's door into a TSyncQueue (each worker has one). Closing it releases the
// producer's waiting call and refuses new ones, both with "not run": the way a worker being freed
// is cut off from its owner. A call already running finishes normally.
// Borrows the queue: it must outlive this object.
class TSyncSource {
 public:
  explicit TSyncSource(TSyncQueue& ownerQueue) : queue(ownerQueue) {}
  TSyncSource(const TSyncSource&) = delete;
  TSyncSource& operator=(const TSyncSource&) = delete;

  // Any thread: TSyncQueue::Synchronize() through this source.
  bool Synchronize(const std::function<void()>& fn) { return queue.Synchronize(fn, this); }
  // Any thread; final.
  void Close() { queue.CloseSource(this); }
  bool IsClosed() const;
  TSyncQueue& Queue() const { return queue; }

 private:
  friend class TSyncQueue;
  TSyncQueue& queue;
  bool isClosed = false;  // protected by queue.lock
};

// The answer to a worker's question: 1 go on or retry, 2 skip (where the question allows it),
// anything else stop; a path that replaces the folder or names the piece (empty: unchanged).
struct TAskReply {
  int answer = 0;
  std::string path;
};
// An answer as typed, without the blanks around it (space, tab, CR, LF).
std::string TrimAnswer(std::string_view text);

// A worker thread. Created suspended: no thread exists until Start(), so the owner sets the
// worker's events and settings first. Execute() runs once on the thread inside a guard that turns
// any exception into ExecuteFailed() (never a crash, never across the thread). The thread never
// frees the object; the owner frees it, and freeing it stops it (see Stop()).
//
// It also carries what split and join workers share:
// - abort and pause flags (atomics, read by the work between blocks) with a pause gate
//   (WaitWhilePaused) and an interruptible throttle wait (ThrottleWait);
// - the question machinery: one pending question with an ask id, answered by AnswerAsk() on the
//   owner's side, released with answer 0 by Abort(), answered 0 at once when nobody listens.
//
// Derived classes:
// - implement Execute(), and override DetachEvents() to reset their event members;
// - override Abort() to also stop their engine, calling TWorkerThread::Abort();
// - MUST call Stop() first thing in their own destructor: by the time the base destructor runs,
//   the derived members Execute() uses are gone and the derived Abort() no longer overrides.
//
// Threads: the owner's thread is the thread of the queue given to the constructor. Owner calls are
// marked below; "any thread" ones are safe from anywhere (not from a signal handler).
class TWorkerThread {
 public:
  static constexpr std::size_t kDefaultStackBytes = std::size_t{4} << 20;
  // Owners that are not main loops pump in slices of this length.
  static constexpr int kPumpSliceMs = 20;
  // Throttle waits sleep at most this long between looks at pause, abort and the clock.
  static constexpr std::int64_t kThrottleSliceMs = 100;

  // Owner's thread. Borrows the queue: it must outlive this worker. Creates no thread.
  explicit TWorkerThread(TSyncQueue& ownerQueue, std::size_t stackBytes = kDefaultStackBytes);
  // Stop().
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Owner's thread. Calls OnStarting(), then creates the thread, which runs Execute().
  // Throws std::logic_error when already started, std::system_error when no thread can be made.
  void Start();
  // Owner's thread. ClearEvents(), Terminate(), Abort(), WaitFor(). Idempotent.
  // Requires: not called from inside one of this worker's own synchronised calls (that call
  // cannot return while its worker is being joined; the process is ended with a message).
  void Stop();
  // Owner's thread: pumps the owner's queue until Execute() has ended, then joins the thread, so
  // events raised meanwhile (the final done event after an abort) are delivered. On any other
  // thread it only joins. Returns at once when never started. Same requirement as Stop().
  void WaitFor();
  // Owner's thread. Detaches the events (DetachEvents()) and closes this worker's way to the
  // owner: a synchronised call waiting now or raised later returns false without running, so a
  // question asked afterwards is answered 0 (stop) at once.
  void ClearEvents();

  // Any thread. Asks Execute() to skip what is left, including its final event.
  void Terminate() { isTerminated.store(true); }
  bool Terminated() const { return isTerminated.load(); }

  // Any thread. Sets the abort flag, clears pause, ends every wait of the worker: the pause gate,
  // a throttle wait and a pending question (answered 0). Overrides stop their engine too and
  // call this.
  virtual void Abort();
  bool Aborted() const { return isAborted.load(); }
  // Any thread. Ignored when aborted or once Execute() has ended (overrides add their own
  // "finished" states); otherwise closes the pause gate and wakes a throttle wait so that it
  // notices at once.
  virtual void PauseWork();
  // Any thread. Opens the pause gate.
  void ResumeWork();
  bool Paused() const { return isPaused.load(); }
  // Any thread. Interrupts a throttle wait so that it looks at its state again.
  void Wake();

  // Any thread (the owner's, normally). When a question is pending and its id is askId: stores
  // the answer and path, ends the question and releases the worker; true. Otherwise false (a
  // stale, wrong or repeated id changes nothing).
  bool AnswerAsk(int askId, int answer, const std::string& path);
  // Any thread. The id of the pending question, 0 when none.
  int PendingAskId() const;

  bool Started() const { return isStarted; }  // owner's thread
  bool Finished() const { return isFinished.load(); }
  // Requires: Finished(). Whether an exception left Execute(), and its message.
  bool ExecuteFailed() const { return executeFailed; }
  const std::string& ExecuteFailure() const { return executeFailure; }

  // Milliseconds of a monotonic clock: the time base of ThrottleWait() deadlines.
  static std::int64_t TickMs();
  // The message of an exception: what() for std::exception, "unknown error" otherwise.
  static std::string DescribeException(const std::exception_ptr& error);

 protected:
  // Reports the pause state to the owner: called with true before the gate waits, with false
  // after it opened (not after an abort). Normally raises OnPaused through Synchronize().
  using TPauseReport = std::function<void(bool paused)>;
  // Raises the question with the given id to the owner (through Synchronize()) and returns
  // whether anybody listens: false (no handler, or the call was not run) answers 0 at once.
  using TAskRaise = std::function<bool(int askId)>;

  // Worker's thread. The work. Exceptions are caught by the base.
  virtual void Execute() = 0;
  // Owner's thread, from ClearEvents(): reset the event members.
  virtual void DetachEvents() {}
  // Owner's thread, from Start() before the thread exists: last look at settings and events.
  virtual void OnStarting() {}

  // Worker's thread. Runs fn on the owner's thread and waits for it; false when it was not run
  // (events cleared, owner shut down). Rethrows what fn threw.
  bool Synchronize(const std::function<void()>& fn) { return ownerSource.Synchronize(fn); }
  // Worker's thread. Raises an owner event: on the owner's thread, calls a copy of event (when
  // set) with args. Same result as Synchronize().
  template <class Event, class... Args>
  bool RaiseEvent(const Event& event, Args&&... args) {
    return Synchronize([&] {
      auto handler = event;
      if (handler) handler(args...);
    });
  }
  // Worker's thread. Runs the engine's run unless the worker is already aborted (then false) and
  // returns its result; what it throws is caught: false, *failure holds its message (otherwise
  // *failure is left empty).
  bool RunUnlessAborted(const std::function<bool()>& run, std::optional<std::string>* failure);
  // Worker's thread. When paused and not aborted: report(true), wait without time-out until
  // resumed or aborted, then report(false) unless aborted. Returns the milliseconds paused
  // (0 when it did not wait), also added to PausedTotalMs().
  std::int64_t WaitWhilePaused(const TPauseReport& report = {});
  // Worker's thread. Waits until TickMs() reaches deadlineTickMs or the worker is aborted, in
  // slices of at most kThrottleSliceMs, woken early by Wake(), pause and abort. A pause inside
  // goes through WaitWhilePaused(report) and moves the deadline by its length. Returns the
  // milliseconds paused meanwhile.
  std::int64_t ThrottleWait(std::int64_t deadlineTickMs, const TPauseReport& report = {});
  // Worker's thread. Asks the owner a question and waits without time-out for its answer:
  // {0, ""} at once when aborted; otherwise the next ask id is made pending, raise(askId) runs
  // (no lock held), and the wait ends through AnswerAsk(), Abort() (answer 0) or nobody
  // listening (answer 0). If raise throws, the question is ended with 0 and the exception
  // goes on.
  TAskReply AskAndWait(const TAskRaise& raise);
  // Worker's thread. AskAndWait() with the question raised on the owner's thread: callOwner(askId)
  // runs there and returns whether a handler heard it.
  TAskReply AskOwnerAndWait(const std::function<bool(int askId)>& callOwner);
  // Worker's thread: total of WaitWhilePaused() waits so far.
  std::int64_t PausedTotalMs() const { return pausedTotalMs; }
  TSyncQueue& OwnerQueue() const { return ownerSource.Queue(); }

 private:
  static void* ThreadMain(void* self);
  void RunGuarded();

  // Constant after construction.
  const std::size_t threadStackBytes;

  // Owner's thread only.
  bool isStarted = false;
  bool isJoined = false;
  pthread_t threadHandle{};

  // Written by both threads.
  TSyncSource ownerSource;
  std::atomic<bool> isTerminated{false};
  std::atomic<bool> isAborted{false};
  std::atomic<bool> isPaused{false};
  std::atomic<bool> isFinished{false};

  // Protected by signalLock (the ask lock too; no other lock is taken while it is held).
  mutable std::mutex signalLock;
  std::condition_variable signalChanged;
  bool isWakeSignalled = false;  // consumed by the throttle wait that sees it
  int lastAskId = 0;
  int currentAskId = 0;
  bool isAskPending = false;
  TAskReply askReply;

  // Worker's thread only; readable by the owner once Finished().
  std::int64_t pausedTotalMs = 0;
  bool executeFailed = false;
  std::string executeFailure;
};

}  // namespace kelvra
