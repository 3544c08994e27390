// The companion joiner's main loop as its presenters and job runner see it: deferred calls kept
// per owner (so that an owner going away removes its own), the workers' synchronised-call queue,
// and one step of the loop for the waits that must keep the windows alive. The windows run it on
// GLib (TGLibMorvelLoop); tests and the windowless paths use TPumpLoop, which only pumps.
// Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KelvraCompanionOpen.h"
#include "KelvraWorker.h"

namespace kelvra {

class TMorvelLoop {
 public:
  using TTask = std::function<void()>;
  virtual ~TMorvelLoop() = default;

  virtual TSyncQueue& SyncQueue() = 0;
  // Runs task later, on the main thread, once.
  virtual void Defer(const void* owner, TTask task) = 0;
  // Drops every deferred call of owner that has not run yet.
  virtual void RemoveDeferred(const void* owner) = 0;
  // Handles what is pending (deferred calls, synchronised calls, window events), waiting
  // briefly for something when nothing is.
  virtual void Iterate() = 0;
  // The application is ending (a stop signal): waits give up, jobs are aborted.
  virtual bool Terminating() const = 0;
  virtual void Terminate() = 0;
};

// A loop without windows: deferred calls in order, synchronised calls pumped in 20 ms slices.
class TPumpLoop : public TMorvelLoop {
 public:
  TSyncQueue& SyncQueue() override { return queue; }
  void Defer(const void* owner, TTask task) override {
    deferred.emplace_back(owner, std::move(task));
  }
  void RemoveDeferred(const void* owner) override {
    std::erase_if(deferred, [owner](const auto& entry) { return entry.first == owner; });
  }
  void Iterate() override;
  bool Terminating() const override { return terminating; }
  void Terminate() override { terminating = true; }
  // Runs the deferred calls that are pending now; how many ran.
  int RunDeferred();

 private:
  TSyncQueue queue;
  std::deque<std::pair<const void*, TTask>> deferred;
  bool terminating = false;
};

// Opens files through another opener; waiting for the started application runs the main loop
// meanwhile (the process is waited for on a helper thread), so that the windows keep drawing and
// a hidden window really goes. The wait still has no time limit and ends only with the process.
// Borrows inner and loop: both must outlive the opener and every process it hands out.
class TLoopWaitingOpener : public TFileOpener {
 public:
  TLoopWaitingOpener(TFileOpener& innerOpener, TMorvelLoop& mainLoop)
      : inner(innerOpener), loop(mainLoop) {}
  bool Open(const std::string& path, const std::vector<std::string>& params,
            const std::string& workFolder, std::unique_ptr<TOpenedProcess>* process,
            std::string* err) override;

 private:
  TFileOpener& inner;
  TMorvelLoop& loop;
};

}  // namespace kelvra
