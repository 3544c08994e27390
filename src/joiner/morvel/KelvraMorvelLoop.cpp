#include "KelvraMorvelLoop.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace kelvra {

int TPumpLoop::RunDeferred() {
  int ran = 0;
  for (std::size_t pending = deferred.size(); pending > 0 && !deferred.empty(); --pending) {
    TTask task = std::move(deferred.front().second);
    deferred.pop_front();
    task();
    ++ran;
  }
  return ran;
}

void TPumpLoop::Iterate() {
  if (RunDeferred() > 0) return;
  queue.Pump(TWorkerThread::kPumpSliceMs);
}

namespace {

class TLoopWaitedProcess : public TOpenedProcess {
 public:
  TLoopWaitedProcess(std::unique_ptr<TOpenedProcess> started, TMorvelLoop& mainLoop)
      : process(std::move(started)), loop(mainLoop) {}

  void WaitForExit() override {
    std::atomic<bool> ended{false};
    TSyncQueue& queue = loop.SyncQueue();
    std::thread waiter;
    try {
      waiter = std::thread([this, &ended, &queue] {
        process->WaitForExit();
        // A synchronised call wakes the main loop wherever it waits; a queue that is shut down
        // runs nothing, and the flag alone ends the wait at the next look.
        if (!queue.Synchronize([&ended] { ended = true; })) {
          ended = true;
          queue.WakePump();
        }
      });
    } catch (const std::system_error&) {
      process->WaitForExit();  // no thread to spare: wait here, as a console would
      return;
    }
    while (!ended) loop.Iterate();
    waiter.join();
  }

 private:
  std::unique_ptr<TOpenedProcess> process;
  TMorvelLoop& loop;
};

}  // namespace

bool TLoopWaitingOpener::Open(const std::string& path, const std::vector<std::string>& params,
                              const std::string& workFolder,
                              std::unique_ptr<TOpenedProcess>* process, std::string* err) {
  std::unique_ptr<TOpenedProcess> started;
  if (!inner.Open(path, params, workFolder, &started, err)) {
    process->reset();
    return false;
  }
  if (started) {
    *process = std::make_unique<TLoopWaitedProcess>(std::move(started), loop);
  } else {
    process->reset();
  }
  return true;
}

}  // namespace kelvra
