// The library's one user-interface thread. GTK is started on it at the first dialog and every
// window of the runtime lives there; other threads hand it work with Call (waits for the result)
// or Post (returns at once). Dialog callbacks never run here: the dialog layer feeds them to the
// caller's own thread through TXrEventQueue.
//
// The thread runs until the process ends, so the library is never unloaded once it started.
// Any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kelvra::xr {

class TXrUiThread {
 public:
  // The one thread of the process.
  static TXrUiThread& Instance();

  // Starts the thread and GTK on it, once; false when GTK cannot open a display (then every
  // later call is false too).
  bool Start();
  bool IsUiThread() const;
  // Whether GTK runs (a dialog was started before).
  bool IsStarted();

  // Runs work on the UI thread and waits for it (runs it at once on the UI thread itself).
  // Requires: Start() returned true.
  void Call(const std::function<void()>& work);
  // Queues work on the UI thread without waiting.
  void Post(std::function<void()> work);

 private:
  TXrUiThread() = default;
  void Run();

  std::mutex mutex;
  std::condition_variable changed;
  enum class TState { kNotStarted, kStarting, kRunning, kFailed } state = TState::kNotStarted;
};

// Events for a dialog's caller, filled by the UI thread and taken by the caller's thread.
template <typename TEvent>
class TXrEventQueue {
 public:
  void Push(TEvent event) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(std::move(event));
    }
    arrived.notify_one();
  }
  TEvent WaitPop() {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait(lock, [this] { return !events.empty(); });
    TEvent event = std::move(events.front());
    events.pop_front();
    return event;
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<TEvent> events;
};

}  // namespace kelvra::xr
