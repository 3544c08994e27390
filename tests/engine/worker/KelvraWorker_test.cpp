// Worker threads and synchronised calls: where events run, who waits for whom, and that every
// way of stopping a worker (abort, freeing it, shutting the owner down) ends its waits instead of
// deadlocking. Built twice: plain and under ThreadSanitizer.
#include "KelvraWorker.h"
#include "KelvraWorkerProgress.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvra {
namespace {

// A worker whose work is given by the test, with the two events the pause and question tests
// need, raised the way the real workers raise theirs.
class TProbeWorker : public TWorkerThread {
 public:
  using TBody = std::function<void(TProbeWorker&)>;

  TProbeWorker(TSyncQueue& queue, TBody work) : TWorkerThread(queue), body(std::move(work)) {}
  // Stop() has to be called here and not left to the base class: once this destructor is done,
  // body and the handlers are destroyed and Execute() no longer reaches this class, while the
  // thread might still be using them.
  ~TProbeWorker() override { Stop(); }

  using TWorkerThread::AskAndWait;
  using TWorkerThread::PausedTotalMs;
  using TWorkerThread::Synchronize;
  using TWorkerThread::ThrottleWait;
  using TWorkerThread::WaitWhilePaused;

  // Owner-thread data, set before Start().
  std::function<void(int askId)> onAskUser;
  // Called on the owner's thread with true when the work is held and false when it goes on.
  std::function<void(bool paused)> onPaused;

  void ReportPaused(bool paused) {
    // Capturing by reference works because Synchronize holds the worker until the call has run or
    // been given up, so paused outlives its use.
    Synchronize([&] {
      // The handler is copied before it is called, so a handler that replaces or clears the event
      // does not destroy the function that is running.
      auto handler = onPaused;
      if (handler) handler(paused);
    });
  }
  TAskReply Ask() {
    return AskAndWait([this](int askId) {
      // Stays false when no handler is set, and also when Synchronize gives up without running the
      // call. AskAndWait then has nobody to wait for and answers with stop.
      bool isHeard = false;
      Synchronize([&] {
        auto handler = onAskUser;
        if (!handler) return;
        // Set before the handler runs, because the handler may already give the answer itself.
        isHeard = true;
        handler(askId);
      });
      return isHeard;
    });
  }

 protected:
  void Execute() override { body(*this); }
  // Each event of the class has to be cleared here; one left out could still call into its owner
  // after the owner has cut the worker off.
  void DetachEvents() override {
    onAskUser = nullptr;
    onPaused = nullptr;
  }

 private:
  TBody body;
};

// Guards against a hang turning into a silent CTest time-out; never a timing assertion.
constexpr int kMaxPumpSlices = 3000;

// Owner side: pumps until the condition holds.
void PumpUntil(TSyncQueue& queue, const std::function<bool()>& condition) {
  // The condition is tested before each pump, so one that already holds costs no waiting and
  // leaves the queued calls alone.
  for (int slice = 0; !condition(); ++slice) {
    // A failing ASSERT leaves just this helper. The calling test goes on, with the failure
    // recorded.
    ASSERT_LT(slice, kMaxPumpSlices) << "the condition never came true";
    queue.Pump(TWorkerThread::kPumpSliceMs);
  }
}

// Owner side, not pumping: waits until count calls are queued.
void WaitUntilQueued(TSyncQueue& queue, std::size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Only counts the calls and runs none, so on return the worker is still held in its call; tests
  // use this to act at exactly that moment.
  while (queue.PendingCount() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the worker never queued its call";
    std::this_thread::yield();
  }
}

bool IsReadable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  // poll gives 0 on a time-out and -1 on an error, and both read as not readable. A time-out of 0
  // asks for the present state without waiting.
  return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

// ---- The queue ----

TEST(WorkerSyncQueue, EventsRunOnTheOwnerThreadInOrder) {
  TSyncQueue queue;
  const std::thread::id owner = std::this_thread::get_id();
  // Neither vector needs a lock: both are filled inside synchronised calls, which run on the
  // owner's thread, and are read there as well.
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread::id workerThread;
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    workerThread = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      self.Synchronize([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  worker.Start();
  PumpUntil(queue, [&] { return worker.Finished(); });
  // workerThread is written by the worker itself, so it may be read only after this has waited for
  // the thread to end.
  worker.WaitFor();

  ASSERT_EQ(20u, order.size());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(i, order[i]);
    EXPECT_EQ(owner, threads[i]);
  }
  EXPECT_NE(owner, workerThread);
}

TEST(WorkerSyncQueue, TheWorkerWaitsUntilTheOwnerHasRunTheCall) {
  TSyncQueue queue;
  int value = 0;  // owner's data, written only inside the call
  int seenAfterCall = -1;
  std::atomic<bool> isPastCall{false};
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    self.Synchronize([&] { value = 42; });
    // Reads the owner's plain int right after the call; 42 can be seen here only if Synchronize
    // waited for the call to finish.
    seenAfterCall = value;
    // Atomic, unlike the other two, because the owner looks at it while the worker is still alive.
    isPastCall.store(true);
  });
  EXPECT_FALSE(IsReadable(queue.WakeFd(), 0));
  worker.Start();

  // The descriptor a main loop would watch says a call is waiting; the worker is held.
  ASSERT_TRUE(IsReadable(queue.WakeFd(), 60000));
  WaitUntilQueued(queue, 1);
  // The call is queued but nobody has run it, so a worker that went past it did not wait.
  EXPECT_FALSE(isPastCall.load());
  EXPECT_EQ(0, value);

  EXPECT_EQ(1u, queue.RunPending());
  EXPECT_FALSE(IsReadable(queue.WakeFd(), 0));  // cleared by RunPending
  worker.WaitFor();
  EXPECT_TRUE(isPastCall.load());
  EXPECT_EQ(42, seenAfterCall);
}

TEST(WorkerSyncQueue, AnExceptionOfTheCallIsRethrownOnTheWorker) {
  TSyncQueue queue;
  std::string caught;
  std::thread::id caughtOn;
  bool isLaterCallRun = false;
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
      caughtOn = std::this_thread::get_id();
    }
    // One failed call must not spoil the queue or the worker: the next one has to run as usual.
    self.Synchronize([&] { isLaterCallRun = true; });
  });
  worker.Start();
  worker.WaitFor();  // the owner's pumping does not see the exception

  EXPECT_EQ("handler failed", caught);
  EXPECT_NE(std::this_thread::get_id(), caughtOn);
  EXPECT_TRUE(isLaterCallRun);
  // The worker caught the exception in its own body, so it never left Execute and does not count
  // as a failure.
  EXPECT_FALSE(worker.ExecuteFailed());
}

TEST(WorkerSyncQueue, ACallOnTheOwnerThreadRunsAtOnce) {
  TSyncQueue queue;
  bool isRun = false;
  // Queued instead, this call would wait for the owner to pump, and the owner is the thread that
  // is waiting. It runs directly and nothing is left pending.
  EXPECT_TRUE(queue.Synchronize([&] { isRun = true; }));
  EXPECT_TRUE(isRun);
  EXPECT_EQ(0u, queue.PendingCount());

  queue.Shutdown();
  isRun = false;
  // After the shutdown the owner's own calls are dropped too, and false tells the caller so.
  EXPECT_FALSE(queue.Synchronize([&] { isRun = true; }));
  EXPECT_FALSE(isRun);
}

TEST(WorkerSyncQueue, CallsAfterShutdownReturnWithoutRunning) {
  TSyncQueue queue;
  int callsRun = 0;
  std::vector<bool> results;  // worker's data, read after WaitFor
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    results.push_back(self.Synchronize([&] { ++callsRun; }));  // waiting when the owner shuts down
    results.push_back(self.Synchronize([&] { ++callsRun; }));  // raised afterwards
  });
  worker.Start();
  // Makes sure the first call is already waiting when the shutdown comes. Without it both calls
  // might come afterwards, and releasing a waiting one would go untested.
  WaitUntilQueued(queue, 1);
  queue.Shutdown();
  worker.WaitFor();

  EXPECT_EQ(0, callsRun);
  EXPECT_EQ((std::vector<bool>{false, false}), results);
}

// A call that frees another worker must find that worker's call still in the queue (not taken
// aside by the pump that is running it), or freeing it would wait for ever.
TEST(WorkerSyncQueue, ACallThatFreesAnotherWorkerReleasesThatWorkersCall) {
  TSyncQueue queue;
  // -1 means that the call has not returned, 1 that it was run and 0 that it was dropped.
  std::atomic<int> secondResult{-1};
  bool isSecondCallRun = false;
  auto second = std::make_unique<TProbeWorker>(queue, [&](TProbeWorker& self) {
    secondResult.store(self.Synchronize([&] { isSecondCallRun = true; }) ? 1 : 0);
  });
  // The call runs on the owner's thread, inside the pump, and there destroys the second worker,
  // whose own call is next in the queue.
  TProbeWorker first(queue, [&](TProbeWorker& self) { self.Synchronize([&] { second.reset(); }); });

  first.Start();
  // The second worker starts only once the first call is queued, which fixes the order: the call
  // that frees must come before the call that is to be released.
  WaitUntilQueued(queue, 1);
  second->Start();
  WaitUntilQueued(queue, 2);

  // Two calls were queued but one is run: the second is withdrawn while the first is still
  // running, so the pump must look at the queue afresh after each call.
  EXPECT_EQ(1u, queue.RunPending());
  EXPECT_EQ(nullptr, second.get());
  EXPECT_EQ(0, secondResult.load());
  EXPECT_FALSE(isSecondCallRun);
  first.WaitFor();
}

TEST(WorkerSyncQueue, ManyCallsFromTwoWorkersInterleavedWithPumping) {
  constexpr int kCalls = 1000;
  TSyncQueue queue;
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::pair<int, int>> log;  // (worker, sequence), owner's data
  int offOwnerThread = 0;
  auto work = [&](int index) {
    // index is captured by value because the parameter is gone once work() returns; the rest are
    // locals of the test and outlive both workers.
    return [&, index](TProbeWorker& self) {
      for (int i = 0; i < kCalls; ++i) {
        self.Synchronize([&, index, i] {
          log.emplace_back(index, i);
          if (std::this_thread::get_id() != owner) ++offOwnerThread;
        });
      }
    };
  };
  TProbeWorker a(queue, work(0));
  TProbeWorker b(queue, work(1));
  a.Start();
  b.Start();
  // Alternate the two ways an owner drains the queue.
  for (int round = 0; !(a.Finished() && b.Finished()); ++round) {
    // Pump may wait up to a slice for a call, RunPending takes what is there and returns, so calls
    // arrive both during a wait and between two drains.
    if (round % 2 == 0) {
      queue.Pump(TWorkerThread::kPumpSliceMs);
    } else {
      queue.RunPending();
    }
  }
  a.WaitFor();
  b.WaitFor();

  ASSERT_EQ(std::size_t{2 * kCalls}, log.size());
  EXPECT_EQ(0, offOwnerThread);
  // Holds the next number due from each worker. The log (0,0) (1,0) (0,1) passes, as the workers
  // may mix freely; (0,0) (0,2) fails, because worker 0 lost or swapped a call.
  int next[2] = {0, 0};
  for (const auto& [index, sequence] : log) {
    ASSERT_EQ(next[index], sequence) << "worker " << index;
    ++next[index];
  }
}

// ---- Life cycle ----

TEST(WorkerThread, CreatedSuspendedAndStartedOnce) {
  TSyncQueue queue;
  std::atomic<int> runs{0};
  {
    // The inner block frees a worker that was never started. Stop() must cope with having no
    // thread, and the body must not run then either.
    TProbeWorker never(queue, [&](TProbeWorker&) { ++runs; });
    EXPECT_FALSE(never.Started());
    never.WaitFor();  // nothing to wait for
  }  // freeing a worker that never ran
  EXPECT_EQ(0, runs.load());

  TProbeWorker worker(queue, [&](TProbeWorker&) { ++runs; });
  worker.Start();
  // The second Start has to throw without starting anything: the count below stays at 1.
  EXPECT_THROW(worker.Start(), std::logic_error);
  worker.WaitFor();
  EXPECT_EQ(1, runs.load());
  EXPECT_TRUE(worker.Finished());
}

TEST(WorkerThread, FreeingAWorkerBlockedInACallWithoutPumpingDoesNotDeadlock) {
  TSyncQueue queue;
  std::atomic<int> result{-1};
  bool isCallRun = false;
  auto worker = std::make_unique<TProbeWorker>(queue, [&](TProbeWorker& self) {
    result.store(self.Synchronize([&] { isCallRun = true; }) ? 1 : 0);
  });
  worker->Start();
  ASSERT_TRUE(IsReadable(queue.WakeFd(), 60000));  // the call waits; nobody pumps
  // The owner's thread is busy in the destructor and cannot run the call, so Stop() has to release
  // it unrun before it waits for the thread; the other order would deadlock.
  worker.reset();

  EXPECT_EQ(0, result.load());
  EXPECT_FALSE(isCallRun);
  EXPECT_FALSE(queue.IsShutDown());  // only that worker was cut off
}

TEST(WorkerThread, WaitForPumpsTheEventsRaisedAfterAnAbort) {
  TSyncQueue queue;
  const std::thread::id owner = std::this_thread::get_id();
  std::thread::id doneOn;
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    while (!self.Aborted()) self.ThrottleWait(TWorkerThread::TickMs() + 3600 * 1000);
    // An abort ends waits but leaves the events connected, so this last call still has to reach
    // the owner, unlike after ClearEvents.
    self.Synchronize([&] { doneOn = std::this_thread::get_id(); });
  });
  worker.Start();
  // It may come before or after the worker has entered its wait of an hour; in both cases the loop
  // has to end at once.
  worker.Abort();
  worker.WaitFor();  // no pumping of our own
  EXPECT_EQ(owner, doneOn);
}

TEST(WorkerThread, ClearEventsCutsTheWorkerOff) {
  TSyncQueue queue;
  std::vector<bool> results;
  bool isCallRun = false;
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    results.push_back(self.Synchronize([&] { isCallRun = true; }));  // waiting at ClearEvents
    results.push_back(self.Synchronize([&] { isCallRun = true; }));
  });
  worker.Start();
  // Puts the first call in the queue before ClearEvents, so the test covers a call being released
  // as well as one refused from the start.
  WaitUntilQueued(queue, 1);
  worker.ClearEvents();
  worker.WaitFor();
  EXPECT_EQ((std::vector<bool>{false, false}), results);
  EXPECT_FALSE(isCallRun);
}

struct TThrowCase {
  const char* label;
  std::function<void()> work;
  bool isFailure;
  // The text of a std::exception is passed on; anything else that is thrown has no text and gets a
  // fixed one.
  const char* message;
};

TEST(WorkerThread, AnExceptionLeavingExecuteBecomesAFailure) {
  const TThrowCase cases[] = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, true, "disk on fire"},
      {"anything else", [] { throw 42; }, true, "unknown error"},
      {"no exception", [] {}, false, ""},
  };
  TSyncQueue queue;
  for (const TThrowCase& c : cases) {
    SCOPED_TRACE(c.label);
    TProbeWorker worker(queue, [&](TProbeWorker&) { c.work(); });
    worker.Start();
    // An exception leaving a std::thread's function would end the whole program, so coming back
    // from here already shows that the worker caught it.
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(c.isFailure, worker.ExecuteFailed());
    EXPECT_EQ(c.message, worker.ExecuteFailure());
  }
}

// ---- Questions ----

TEST(WorkerQuestion, AnswerAskMatchesOnlyThePendingId) {
  TSyncQueue queue;
  int askedId = 0;
  TAskReply reply;
  TProbeWorker worker(queue, [&](TProbeWorker& self) { reply = self.Ask(); });
  worker.onAskUser = [&](int id) { askedId = id; };
  EXPECT_FALSE(worker.AnswerAsk(1, 1, ""));  // nothing pending yet
  worker.Start();
  // The id arrives in the handler, which runs here on the owner's thread, so a plain int will do.
  PumpUntil(queue, [&] { return askedId != 0; });

  EXPECT_EQ(askedId, worker.PendingAskId());
  EXPECT_FALSE(worker.AnswerAsk(askedId + 1, 1, "/wrong"));
  // For a first id of 1 this tries 0, the value PendingAskId() has when nothing is asked; it must
  // not pass for an answer either.
  EXPECT_FALSE(worker.AnswerAsk(askedId - 1, 1, "/wrong"));
  EXPECT_EQ(askedId, worker.PendingAskId());  // still waiting
  EXPECT_FALSE(worker.Finished());

  // The answer gets through only now: had one of the wrong ids been accepted, the worker would
  // have received "/wrong" instead.
  EXPECT_TRUE(worker.AnswerAsk(askedId, 2, "/media/disk2"));
  EXPECT_FALSE(worker.AnswerAsk(askedId, 1, "/again"));  // a repeated answer changes nothing
  worker.WaitFor();
  EXPECT_EQ(2, reply.answer);
  EXPECT_EQ("/media/disk2", reply.path);
  EXPECT_EQ(0, worker.PendingAskId());
}

TEST(WorkerQuestion, EachQuestionGetsANewIdAndAnAnswerGivenInTheHandlerCounts) {
  TSyncQueue queue;
  std::vector<int> ids;
  std::vector<TAskReply> replies;
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    replies.push_back(self.Ask());
    replies.push_back(self.Ask());
  });
  worker.onAskUser = [&](int id) {
    ids.push_back(id);
    // The worker has not begun to wait for its answer at this point, as it is still held in the
    // call that runs this handler. The answer must be kept until it does.
    EXPECT_TRUE(worker.AnswerAsk(id, 1, "/p" + std::to_string(id)));
  };
  worker.Start();
  worker.WaitFor();
  ASSERT_EQ(2u, ids.size());
  EXPECT_NE(ids[0], ids[1]);
  ASSERT_EQ(2u, replies.size());
  EXPECT_EQ(1, replies[1].answer);
  // The path contains the id, so an answer left over from the first question would show here.
  EXPECT_EQ("/p" + std::to_string(ids[1]), replies[1].path);
}

TEST(WorkerQuestion, AbortReleasesAPendingQuestionWithStop) {
  TSyncQueue queue;
  int askedId = 0;
  // Starts with values that no stop reply has, so the checks below prove that the reply was really
  // written.
  TAskReply reply{7, "unset"};
  TProbeWorker worker(queue, [&](TProbeWorker& self) { reply = self.Ask(); });
  worker.onAskUser = [&](int id) { askedId = id; };
  worker.Start();
  PumpUntil(queue, [&] { return askedId != 0; });
  worker.Abort();
  worker.WaitFor();

  EXPECT_EQ(0, reply.answer);
  EXPECT_EQ("", reply.path);
  EXPECT_FALSE(worker.AnswerAsk(askedId, 1, ""));  // too late
}

struct TSilentCase {
  const char* label;
  bool hasHandler;
  // The handler is set first and then cut off, so that the missing question is due to ClearEvents
  // and not to a missing handler.
  bool clearEvents;  // before Start
  bool abort;        // before Start
};

// With nobody to ask, the answer is "stop" at once: the owner answers nothing here.
TEST(WorkerQuestion, NobodyListeningMeansStopAtOnce) {
  const TSilentCase cases[] = {
      {"no handler", false, false, false},
      {"events cleared", true, true, false},
      {"already aborted", true, false, true},
  };
  TSyncQueue queue;
  for (const TSilentCase& c : cases) {
    SCOPED_TRACE(c.label);
    bool isAsked = false;
    TAskReply reply{7, "unset"};
    TProbeWorker worker(queue, [&](TProbeWorker& self) { reply = self.Ask(); });
    if (c.hasHandler) worker.onAskUser = [&](int) { isAsked = true; };
    if (c.clearEvents) worker.ClearEvents();
    if (c.abort) worker.Abort();
    worker.Start();
    // Runs calls that are queued but answers no question, so a worker that waited for an answer
    // would hang here.
    worker.WaitFor();
    EXPECT_EQ(0, reply.answer);
    EXPECT_EQ("", reply.path);
    EXPECT_FALSE(isAsked);
  }
}

// ---- Pause and throttle ----

struct TPauseCase {
  const char* label;
  bool abortInsteadOfResume;
  // The reports expected in order; true is the pause, false the resumption.
  std::vector<bool> reports;
};

TEST(WorkerPause, PauseHoldsTheWorkUntilResumeOrAbort) {
  const TPauseCase cases[] = {
      {"resume", false, {true, false}},
      {"abort", true, {true}},  // no "resumed" report after an abort
  };
  TSyncQueue queue;
  for (const TPauseCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<bool> reports;
    std::atomic<bool> isPastGate{false};
    TProbeWorker worker(queue, [&](TProbeWorker& self) {
      self.WaitWhilePaused([&self](bool paused) { self.ReportPaused(paused); });
      isPastGate.store(true);
    });
    worker.onPaused = [&](bool paused) { reports.push_back(paused); };
    // Paused before the start, so the worker is certain to find the gate closed; pausing a running
    // worker could come too late.
    worker.PauseWork();
    EXPECT_TRUE(worker.Paused());
    worker.Start();
    PumpUntil(queue, [&] { return !reports.empty(); });
    EXPECT_FALSE(isPastGate.load());  // the gate holds while the owner pumps
    // One more round without waiting: running the owner's calls must not open the gate by itself.
    queue.Pump(0);
    EXPECT_FALSE(isPastGate.load());

    if (c.abortInsteadOfResume) {
      worker.Abort();
    } else {
      worker.ResumeWork();
    }
    // Also runs the report of the resumption, which the worker raises after the gate opens and
    // which would otherwise hold it.
    worker.WaitFor();
    EXPECT_TRUE(isPastGate.load());
    EXPECT_EQ(c.reports, reports);
    // Abort has to end the pause as well, not just let the worker through.
    EXPECT_FALSE(worker.Paused());
  }
}

TEST(WorkerPause, PauseIsIgnoredAfterAbortAndAfterTheEnd) {
  TSyncQueue queue;
  TProbeWorker aborted(queue, [](TProbeWorker&) {});
  aborted.Abort();
  // A pause accepted now would never be lifted by the work, and the worker would go on showing as
  // paused.
  aborted.PauseWork();
  EXPECT_FALSE(aborted.Paused());

  TProbeWorker finished(queue, [](TProbeWorker&) {});
  finished.Start();
  finished.WaitFor();
  finished.PauseWork();
  EXPECT_FALSE(finished.Paused());
}

TEST(WorkerThrottle, APauseInsideAThrottleWaitIsReportedAndAbortEndsTheWait) {
  TSyncQueue queue;
  std::vector<bool> reports;
  bool isWaiting = false;
  std::int64_t pastDeadlinePaused = -1;
  TProbeWorker worker(queue, [&](TProbeWorker& self) {
    // The deadline has already passed, so the wait returns at once with 0 ms of pause.
    pastDeadlinePaused = self.ThrottleWait(TWorkerThread::TickMs() - 1);
    // Tells the owner that the first wait is over. A pause set earlier could fall into that wait
    // and change its result.
    self.Synchronize([&] { isWaiting = true; });
    self.ThrottleWait(TWorkerThread::TickMs() + 3600 * 1000,
                      [&self](bool paused) { self.ReportPaused(paused); });
  });
  worker.onPaused = [&](bool paused) { reports.push_back(paused); };
  worker.Start();
  PumpUntil(queue, [&] { return isWaiting; });
  worker.PauseWork();
  PumpUntil(queue, [&] { return !reports.empty(); });
  // The worker is paused inside a wait of an hour here, so one Abort has to end both, and no
  // report of a resumption may follow.
  worker.Abort();
  worker.WaitFor();

  EXPECT_EQ(0, pastDeadlinePaused);
  EXPECT_EQ((std::vector<bool>{true}), reports);
}

// ---- Progress pacing and running time -------------------------------------------------------

TEST(WorkerProgress, ANewPairGoesOutAtMostEveryIntervalAndTheEndAlways) {
  int64_t nowMs = 1000;
  TWorkerProgress progress;
  // The clock reads nowMs by reference, so each step sets the time by assigning to it and the test
  // does not depend on real time.
  progress.SetClock(TSplitClock{[&nowMs] { return nowMs; }, {}});
  progress.Begin();
  struct TStep {
    const char* why;
    int64_t atMs;
    int32_t piecePercent, totalPercent;
    bool isReported;
  };
  // A refused pair does not restart the interval: 10/5 is refused at 1050, 50 ms after the pair
  // sent at 1000, and goes out at 1100, 100 ms after it. Only 100/100 may break the interval, as
  // at 1951, 50 ms after the pair sent at 1901.
  const TStep steps[] = {
      {"the first pair", 1000, 0, 0, true},
      {"too soon after the last", 1050, 10, 5, false},
      {"an interval later", 1100, 10, 5, true},
      {"an unchanged pair, however late", 1900, 10, 5, false},
      {"a new pair late enough", 1901, 20, 10, true},
      {"too soon again", 1950, 30, 99, false},
      {"the end, however soon", 1951, 100, 100, true},
      {"the end again, unchanged", 2500, 100, 100, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.why);
    nowMs = step.atMs;
    EXPECT_EQ(step.isReported,
              progress.ShouldReport(step.piecePercent, step.totalPercent, 0, -1));
  }
}

TEST(WorkerProgress, PausesDoNotCountAsRunningTime) {
  int64_t nowMs = 5000;
  TWorkerProgress progress;
  progress.SetClock(TSplitClock{[&nowMs] { return nowMs; }, {}});
  EXPECT_EQ(5000, progress.Begin());
  // TimePause runs the wait it is given and returns how long that took on the clock, adding it to
  // the paused time.
  EXPECT_EQ(700, progress.TimePause([&nowMs] { nowMs += 700; }));
  EXPECT_EQ(0, progress.TimePause([&nowMs] { nowMs -= 5; }));  // a clock going back is no pause
  // For pauses measured elsewhere; together with the 700 above, this makes 1000 ms of pause.
  progress.AddPausedMs(300);
  nowMs = 8000;  // 3000 since Begin(), 1000 of them paused
  ASSERT_TRUE(progress.ShouldReport(0, 50, 4000, 8000));
  // 3000 - 1000 = 2000 ms of work for 4000 bytes gives 2000 bytes a second, and the 4000 bytes
  // left then need another 2000 ms. Counting the pauses would give about 1333 bytes a second.
  EXPECT_EQ(2000, progress.Figures().elapsedMs);
  EXPECT_EQ(2000, progress.Figures().bytesPerSec);
  EXPECT_EQ(2000, progress.Figures().etaMs);
}

}  // namespace
}  // namespace kelvra
